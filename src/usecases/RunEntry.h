#pragma once
// The run entry: the menu "Choose operation" and the operation chosen in it, once per run.
#include <string>

#include "browse/PairComparison.h"
#include "usecases/Workspace.h"

namespace qm {

extern const char* const ChooseOperationForm;
extern const char* const TakeAnalysisForm;

/// Shows "Choose operation" and runs the chosen option: 0 "take info from this idb" (after the
/// form "Take the analysis"), 1 "compare with ..." (after "\nworking ...\n"; the results then
/// go to the results chooser), 2 "compare functions with ..." and 3 "free comparison with ..."
/// (runCompareFunctions with mode 1 and 0). A cancelled form ends the run silently. Returns
/// the option's result: true when it ran to its end, false when it was cancelled or failed. `ctx`
/// works on `ws` (its match state and result rows); taking the analysis uses the rest of `ws`.
bool runEntry(Workspace& ws, BrowseContext& ctx);

/// "compare functions with ..." (mode 1) and "free comparison with ..." (mode 0): asks for the
/// other database ("*.idb", "Choose the compared idb"; cancelling ends silently), then runs
/// runPairComparison on the analysis files of the open database and the chosen one
/// (analysisPathsOf; refused in a box titled "ERROR" when checkAnalysisFiles or
/// checkDistinctAnalyses refuses them). True when a database was chosen.
bool runCompareFunctions(BrowseContext& ctx, int mode);

}  // namespace qm
