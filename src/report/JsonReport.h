#pragma once
// The comparison as JSON: one row per result row, with both functions' addresses, names and
// sizes, and how the pair was made (step, similarity, confidence). The format is described in
// docs/comparison-json.md and docs/comparison.schema.json.
#include <string>
#include <string_view>

#include "containers/Result.h"
#include "report/OutputWriter.h"

namespace qm {

/// The JSON text of a finished comparison.
std::string comparisonJson(const ComparisonResult& result);

/// Writes comparisonJson(result) to `path` (atomically; `ownName` as TemporaryFileOptions has
/// it); the error names the file.
Status writeComparisonJson(const ComparisonResult& result, const std::string& path, bool ownName = false);

/// The JSON file as an output of the comparison.
class JsonReportWriter : public OutputWriter {
public:
    static constexpr std::string_view Name = "JSON file";

    /// `ownName`: the path is one quillmere chose (TemporaryFileOptions::ownName).
    explicit JsonReportWriter(std::string path, bool ownName = false) : path_(std::move(path)), ownName_(ownName) {}
    std::string_view name() const override { return Name; }
    bool write(const ComparisonResult& result, MessageSink& messages) override;

private:
    std::string path_;
    bool ownName_ = false;
};

}  // namespace qm
