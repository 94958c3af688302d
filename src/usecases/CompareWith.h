#pragma once
// "compare with ...": choose the other database and the log file, compare the two analysis
// files, save the results and hand them to the results browser.
#include <functional>
#include <string>

#include "files/AnalysisStamp.h"
#include "host/HostServices.h"
#include "host/Platform.h"
#include "matching/MatchSteps.h"
#include "report/ComparisonOutputs.h"
#include "usecases/Workspace.h"

namespace qm {

/// Shows the results of a finished comparison (the results chooser) for the two analysis
/// files.
using BrowseResultsHook = std::function<void(Workspace& ws, HostServices& host,
                                             const std::string& firstAnalysis,
                                             const std::string& secondAnalysis)>;

/// "results.txt" in the database's directory: on Windows the path up to its last "\" followed
/// by "\results.txt"; otherwise (and on Windows for a path without "\") up to its last "/"
/// followed by "/results.txt"; for a bare file name, "results.txt" (the current directory).
std::string defaultLogPath(const std::string& databasePath);

/// What a comparison run did, for a caller that turns it into an exit status.
struct CompareWithOutcome {
    bool ran = false;         ///< the comparison ran
    bool logWritten = false;  ///< the log file was written
    bool resultsSaved = false;  ///< the results file was written
    std::string resultsPath;    ///< where the results file was (to be) written
    std::vector<std::string> outputsWritten;  ///< the names of the outputs written, in order
    bool jsonWritten = false;   ///< the JSON file was written (when one was asked for)
};

/// Where a comparison's files are and how its analyses are judged.
struct CompareFileOptions {
    /// The folder of the results file; empty for beside the first analysis file.
    std::string outDir;
    /// How old or unstamped analyses are judged (checkAnalysisFiles).
    AnalysisCheck check;
    /// Adds outputs after the log and the results file (the reports `diff` writes into its
    /// folder); none when empty.
    std::function<void(ComparisonOutputs& outputs)> addOutputs;
    /// Where the JSON file goes; none when empty.
    std::string jsonPath;
    /// Which of the log's and the JSON file's paths quillmere chose (not the user).
    ChosenNames chosen;
};

/// The option "compare with ...": the open database is the first, the database chosen in the
/// file chooser ("*.idb", "Choose the file to compare") the second; the form "Select options to
/// compare" gives the log path and "use symbols". Cancelling the chooser prints
/// "Canceled operation\n"; cancelling the form ends silently. Then as runChosenComparison.
/// True when the comparison ran.
bool runCompareWith(Workspace& ws, HostServices& host, Platform& platform,
                    const BrowseResultsHook& browse = {}, CompareWithOutcome* outcome = nullptr);

/// The comparison once both databases and the options are known: finds their analysis files
/// (analysisPathsOf), checks them (checkAnalysisFiles, checkDistinctAnalyses: a refusal shows
/// its line in a box titled "ERROR"), compares them (a failure shows the line that refused a
/// file, or "cannot load analysis files", in the box), prints the elapsed time, fills and saves
/// the results ("saving result file ...\n"; in `files.outDir` when given) and calls `browse`
/// when given. True when the comparison ran.
bool runChosenComparison(Workspace& ws, HostServices& host, Platform& platform,
                         const std::string& firstDatabase, const std::string& secondDatabase,
                         const std::string& logPath, const MatchOptions& options,
                         const BrowseResultsHook& browse = {}, CompareWithOutcome* outcome = nullptr,
                         const CompareFileOptions& files = {});

}  // namespace qm
