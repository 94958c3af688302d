#pragma once
// The one place where a comparison's outputs are opened and written, in a fixed order. The
// comparison opens them before it loads anything and writes them when the matching is done.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "report/OutputWriter.h"

namespace qm {

class ComparisonOutputs {
public:
    /// Adds an output after those already added.
    void add(std::unique_ptr<OutputWriter> writer);

    /// Opens the outputs in order; false at the first that cannot be opened (it has said why).
    bool open(MessageSink& messages, Platform& platform);

    /// Writes the outputs in order: those of the comparison stage, then `afterComparison`
    /// (when given; the comparison reports its time there), then those of the results stage.
    /// An output that fails does not stop the others.
    void write(const ComparisonResult& result, MessageSink& messages,
               const std::function<void()>& afterComparison = {});

    /// True when the output of that name was written by the last `write`.
    bool written(std::string_view name) const;

    /// The names of the outputs the last `write` wrote, in their order.
    std::vector<std::string> writtenNames() const;

private:
    struct Entry {
        std::unique_ptr<OutputWriter> writer;
        bool written = false;
    };
    void writeStage(OutputStage stage, const ComparisonResult& result, MessageSink& messages);

    std::vector<Entry> entries_;
};

/// Which paths given to comparisonOutputs are names quillmere chose (diff's folder, compare's
/// default log): those are written only as regular files of their own (TemporaryFileOptions::
/// ownName); a name the user gave is written in place when it is a device or a pipe.
struct ChosenNames {
    bool log = false;
    bool json = false;
};

/// The outputs of a comparison of the program, in the order they are written: the log at
/// `logPath`, then the results file (never over `databasePath`, the first database), then the
/// JSON file at `jsonPath` when one is given. A new output (an HTML report, an export) is one
/// more line here. The results file goes into `resultsDir` when it is not empty.
ComparisonOutputs comparisonOutputs(const std::string& logPath, const std::string& databasePath,
                                    const std::string& resultsDir = "", const std::string& jsonPath = "",
                                    ChosenNames chosen = {});

}  // namespace qm
