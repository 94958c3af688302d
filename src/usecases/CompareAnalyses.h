#pragma once
// The comparison of two analysis files: check and load both, pair and classify every function
// of both versions, write the report.
#include <string>

#include "host/HostServices.h"
#include "host/Platform.h"
#include "matching/MatchState.h"

namespace qm {

/// Runs the matching passes in their order on the records waiting in `pendingFirst` and
/// `pendingSecond` (the loaded sets, in set order): names (only when useSymbols is 1),
/// identical graphs, same shape, matched callers, pointer tables, the rest of the second
/// version, the re-check of changed pairs and their classification. Afterwards every record
/// stands in exactly one category list and the waiting lists are empty.
void matchFunctions(MatchState& ws, HostServices& host, int useSymbols);

/// What `compareAnalyses` did.
struct CompareOutcome {
    /// 1 when the comparison ran and the report was written; 0 when the analysis files could
    /// not be loaded (either cannot be read, wrong version tag, damaged) or the log file
    /// cannot be created.
    int result = 0;
    /// The line that refused a damaged analysis file (empty for the other failures).
    std::string refusal;
    /// False when the log could not be written at the end (an "ERROR: " line was shown).
    bool logWritten = false;
};

/// Compares the analysis files at firstPath and secondPath into the match state's sets and match
/// lists and writes the log at logPath. Both files are read, their version tags checked ("ERROR:
/// Different file versions, please take the analysis again\n") and their entries checked in full
/// before the log is created, so a refused file leaves no log. A log that cannot be created
/// shows the box "cannot open log file". Then "loading %s ...\n" for each file as it joins its
/// set, the load counts, "comparing functions ...\n", the passes, the report, and
/// "logued output in %s\n". Expects a fresh match state.
CompareOutcome compareAnalyses(MatchState& ws, HostServices& host, Platform& platform,
                               const std::string& firstPath, const std::string& secondPath,
                               const std::string& logPath, int useSymbols);

}  // namespace qm
