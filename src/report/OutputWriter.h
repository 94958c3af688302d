#pragma once
// The outputs of a comparison and of a pair comparison: each file the program writes from a
// finished comparison (the log, the results file) or pair (the two graph files) is one writer.
// A new output is a new writer added to the list that `comparisonOutputs` returns.
#include <string>
#include <string_view>

#include "analysis/Records.h"
#include "containers/AddressOrigin.h"
#include "host/MessageSink.h"
#include "host/Platform.h"
#include "matching/MatchState.h"
#include "report/ResultRows.h"

namespace qm {

/// What a finished comparison hands to its outputs.
struct ComparisonResult {
    /// The sets and the match lists, every record in exactly one category list.
    const MatchState& match;
    /// The rows of the results, by category (ResultsFile.h).
    const ResultLists& rows;
    /// The two analysis files compared.
    const std::string& firstAnalysis;
    const std::string& secondAnalysis;
    /// Where each side's addresses lie in its program: the outputs show the program's own
    /// addresses (a program linked above 4 GiB is analysed rebased). Not rebased in the
    /// exact mode, whose outputs show the analysis's addresses.
    AddressOrigin firstOrigin = {};
    AddressOrigin secondOrigin = {};
};

/// When a comparison output is written, relative to the elapsed-time line of the comparison.
enum class OutputStage {
    /// As the comparison's last act, within the time it reports (the log).
    Comparison,
    /// After the comparison has reported its time (the results file and later outputs).
    Results,
};

/// One output of a comparison.
class OutputWriter {
public:
    virtual ~OutputWriter() = default;
    /// The output's name ("log", "results file").
    virtual std::string_view name() const = 0;
    virtual OutputStage stage() const { return OutputStage::Results; }
    /// Called before the comparison loads anything. An output that must not be lost at the
    /// end (the log) makes sure here that it can be written; false stops the comparison, after
    /// the writer has said why.
    virtual bool open(MessageSink& messages, Platform& platform) {
        (void)messages;
        (void)platform;
        return true;
    }
    /// Called when the matching and the outputs of the comparison stage (the log) are done,
    /// before the comparison reports its time: an output that shows the time taken reads its
    /// clock here.
    virtual void comparisonEnded() {}
    /// Writes the output; true when it was written (otherwise one line has said why).
    virtual bool write(const ComparisonResult& result, MessageSink& messages) = 0;
};

/// What a pair comparison hands to its outputs: the two functions with their blocks matched.
/// Writers may set the blocks' layout fields (`depth`).
struct PairResult {
    FunctionRecord& first;
    FunctionRecord& second;
    const std::string& firstAnalysis;
    const std::string& secondAnalysis;
    /// Where each side's addresses lie in its program: the graphs show the program's own
    /// addresses (not rebased in the exact mode).
    AddressOrigin firstOrigin = {};
    AddressOrigin secondOrigin = {};
};

/// One output of a pair comparison.
class PairOutputWriter {
public:
    virtual ~PairOutputWriter() = default;
    virtual std::string_view name() const = 0;
    /// Writes the output; true when it was written (otherwise one line has said why).
    virtual bool write(const PairResult& result, MessageSink& messages) = 0;
};

}  // namespace qm
