#pragma once
// The Markdown summary of a comparison (report.md), for a ticket or a pull request: the
// counts of the six categories, the most changed pairs with the kind of their change, and for
// each of them a compact diff of its instructions, with the differences that only follow
// relocation (moved call targets, shifted data addresses) left out. Plain CommonMark with
// tables and fenced "diff" blocks, as code hosts render it.
#include <cstddef>
#include <string>
#include <vector>

#include "report/OutputWriter.h"

namespace qm {

struct MarkdownOptions {
    /// The two programs as the user named them (the title); the analysis files when empty.
    std::string firstName;
    std::string secondName;
    /// How many of the most changed pairs are listed, each with its diff.
    size_t mostChanged = 10;
    /// The most lines of one pair's diff; the rest is counted in one line.
    size_t diffLines = 60;
};

/// The instruction lines of two functions set against each other as a unified diff: each
/// function's lines in the order of its blocks' addresses, two lines the same when they differ
/// only in what relocation changes (relocationFreeLine); every changed run with one line of
/// context around it, under a "@@ -a,n +b,m @@" head. Lines are given without line ends; the
/// context lines are the second function's. At most `most` lines, the rest counted in a last
/// line. Empty when no line differs.
std::vector<std::string> instructionDiff(const std::vector<std::string>& first, const std::vector<std::string>& firstKeys,
                                         const std::vector<std::string>& second,
                                         const std::vector<std::string>& secondKeys, size_t most);

/// The Markdown text of a finished comparison. The instruction texts come from the
/// disassembly text files of both analyses (a file that cannot be read gives no diff).
std::string comparisonMarkdown(const ComparisonResult& result, const MarkdownOptions& options);

/// The Markdown summary as an output of the comparison, written to `path` (whole or not at
/// all); it says nothing when written, one "ERROR: " line otherwise.
class MarkdownReportWriter : public OutputWriter {
public:
    static constexpr std::string_view Name = "Markdown summary";

    /// `ownName`: the path is one quillmere chose (TemporaryFileOptions::ownName).
    MarkdownReportWriter(std::string path, MarkdownOptions options, bool ownName = false)
        : path_(std::move(path)), options_(std::move(options)), ownName_(ownName) {}
    std::string_view name() const override { return Name; }
    bool write(const ComparisonResult& result, MessageSink& messages) override;

private:
    std::string path_;
    MarkdownOptions options_;
    bool ownName_ = false;
};

}  // namespace qm
