#pragma once
// The comparison of two analysis files: check and load both, pair and classify every function
// of both versions, write the outputs.
#include <functional>
#include <string>

#include "host/HostServices.h"
#include "host/Platform.h"
#include "matching/MatchSteps.h"
#include "report/ComparisonOutputs.h"
#include "matching/MatchState.h"
#include "report/ResultRows.h"

namespace qm {

/// What `compareAnalyses` did.
struct CompareOutcome {
    /// True when the comparison ran and its outputs were written; false when the analysis files
    /// could not be loaded (either cannot be read, wrong version tag, damaged) or an output (the
    /// log file) cannot be created.
    bool result = false;
    /// The line that refused an analysis file (one that cannot be read, is of another version
    /// or is damaged); empty for the other failures.
    std::string refusal;
    /// True when an output could not be opened (it has said why).
    bool outputRefused = false;
    /// False when the log could not be written at the end (an "ERROR: " line was shown).
    bool logWritten = false;
};

/// Compares the analysis files at firstPath and secondPath into the match state's sets and
/// match lists, appends the results rows to `rows` (`fillResultLists`) and writes `outputs`. Both files are read, their version tags checked ("ERROR:
/// Different file versions, please take the analysis again\n") and their entries checked in full
/// before the outputs are opened, so a refused file leaves no log. In the default mode the
/// features file beside each analysis file (filesOfAnalysis) is read and checked against it
/// then too: a damaged one, or one of another analysis, refuses the comparison like a damaged
/// analysis file; when one is missing, "extended steps skipped: no features file %s\n" follows
/// the loading lines and the exact steps run alone. An output that cannot be
/// opened stops the comparison (the log shows the box "<log>: cannot open log file: <reason>"). Then "loading %s
/// ...\n" for each file as it joins its set, the load counts, "comparing functions ...\n", the
/// matching steps, the rows and the outputs, with `afterComparison` between the log and the
/// later outputs. Expects a fresh match state and empty rows.
CompareOutcome compareAnalyses(MatchState& ws, ResultLists& rows, HostServices& host,
                               Platform& platform, const std::string& firstPath,
                               const std::string& secondPath, ComparisonOutputs& outputs,
                               const MatchOptions& options,
                               const std::function<void()>& afterComparison = {});

/// The comparison with the log at logPath as its one output, in exact mode, its rows dropped:
/// the log's summary lines and "logued output in %s\n" end the messages.
CompareOutcome compareAnalyses(MatchState& ws, HostServices& host, Platform& platform,
                               const std::string& firstPath, const std::string& secondPath,
                               const std::string& logPath, bool useSymbols);

}  // namespace qm
