#include "usecases/CompareWith.h"

#include "containers/Quoting.h"
#include "files/AnalysisStamp.h"
#include "io/AnalysisNames.h"
#include "io/Paths.h"
#include "report/JsonReport.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"
#include "usecases/CompareAnalyses.h"

namespace qm {

std::string defaultLogPath(const std::string& databasePath) {
#ifdef _WIN32
    // A Windows path is cut at its last backslash first, so "C:\work\a.idb" gives
    // "C:\work\results.txt". The slash search below is reached only when there is no backslash at
    // all.
    size_t sep = databasePath.find_last_of('\\');
    if (sep != std::string::npos) return databasePath.substr(0, sep) + "\\results.txt";
#else
    // Declared here too, so that the assignment after the #endif compiles on both platforms.
    size_t sep = std::string::npos;
#endif
    // "/work/a.idb" gives "/work/results.txt", while a bare "a.idb" finds no separator and falls
    // through to the plain file name.
    sep = databasePath.find_last_of('/');
    if (sep != std::string::npos) return databasePath.substr(0, sep) + "/results.txt";
    return "results.txt";
}

namespace {

// The two input fields, the log file and then the check box, are matched by position with the
// FormField list in runCompareWith, so both must keep the same order.
const char* const CompareOptionsForm =
    "Select options to compare\n"
    "quillmere v1.01b r1\n"
    "Pairs every function of this database with one of the chosen database.\n"
    "The log lists each function under its category.\n"
    "\n\n<log file\t:A:256:16::>\n\t<use symbols:C>>\n\n\n\n";

bool pathFits(HostServices& host, const std::string& path) {
    if (fitsPathBuffer(path)) return true;
    host.message("ERROR: the path %s does not fit in %zu characters\n", plainText(path).c_str(), PathBufferSize - 1);
    return false;
}

}  // namespace

bool runCompareWith(Workspace& ws, HostServices& host, Platform& platform,
                    const BrowseResultsHook& browse, CompareWithOutcome* outcome) {
    int useSymbols = 1;
    std::string first = host.databasePath();
    if (!pathFits(host, first)) return false;
    std::optional<std::string> chosen = host.askFile(false, "*.idb", "Choose the file to compare");
    if (!chosen) {
        host.message("Canceled operation\n");
        return false;
    }
    std::string logPath = defaultLogPath(first);
    std::vector<FormField> fields{FormField::ofText(&logPath, 256), FormField::ofInteger(&useSymbols)};
    if (host.askForm(CompareOptionsForm, fields) != 1) return false;
    // The menu's comparison runs the exact steps: its forms are theirs.
    MatchOptions options;
    options.useSymbols = useSymbols == 1;  // the form's check box: 1 when ticked
    return runChosenComparison(ws, host, platform, first, *chosen, logPath, options, browse,
                               outcome);
}

bool runChosenComparison(Workspace& ws, HostServices& host, Platform& platform,
                         const std::string& firstDatabase, const std::string& secondDatabase,
                         const std::string& logPath, const MatchOptions& options,
                         const BrowseResultsHook& browse, CompareWithOutcome* outcome,
                         const CompareFileOptions& files) {
    CompareWithOutcome local;
    CompareWithOutcome& out = outcome ? *outcome : local;
    uint32_t start = platform.tickCount();
    if (!pathFits(host, firstDatabase) || !pathFits(host, secondDatabase) || !pathFits(host, logPath))
        return false;
    AnalysisPaths first = analysisPathsOf(firstDatabase);
    AnalysisPaths second = analysisPathsOf(secondDatabase);
    if (!first.fits || !second.fits) {
        host.message("ERROR: the analysis file name of %s does not fit in %zu characters\n",
                     plainText(first.fits ? secondDatabase : firstDatabase).c_str(), PathBufferSize - 1);
        return false;
    }
    // Both analyses are checked before anything is read: each must exist, be no older than its
    // input and have its own disassembly text file (and features file, which the default mode
    // reads); and they must be two.
    AnalysisCheck check = files.check;
    if (options.mode == MatchMode::Default) check.alsoCheck.push_back("fea");
    // The files as they are before the checks: the comparison is refused at its end unless
    // they are still those files, so that it never reports on analyses another run replaced
    // between the checks and the reading.
    std::vector<AnalysisFileState> before = analysisFileStates(first, check);
    for (AnalysisFileState& s : analysisFileStates(second, check)) before.push_back(std::move(s));
    auto [firstChecked, secondChecked] = checkAnalysisPair(first, second, check);
    for (const Status& checked : {firstChecked, secondChecked, checkDistinctAnalyses(first, second)}) {
        if (!checked) {
            platform.messageBox(checked.error().text(), "ERROR");
            return false;
        }
    }
    const std::string& firstAnalysis = first.ana;
    const std::string& secondAnalysis = second.ana;

    // Every output path is checked before the work: the log's when it is opened, the results
    // file's here, so that a refused one leaves no file written.
    if (std::string refusal = resultsPathRefusal(firstAnalysis, secondAnalysis, firstDatabase, files.outDir);
        !refusal.empty()) {
        host.message("ERROR: %s\n", plainText(refusal).c_str());
        return false;
    }
    ComparisonOutputs outputs = comparisonOutputs(logPath, firstDatabase, files.outDir, files.jsonPath, files.chosen);
    if (files.addOutputs) files.addOutputs(outputs);
    CompareOutcome compared =
        compareAnalyses(ws, ws.results, host, platform, firstAnalysis, secondAnalysis, outputs, options,
                        [&] { host.showMessage(elapsedTimeMessage(start, platform.tickCount())); });
    if (!compared.result) {
        // An output that could not be opened has said why already.
        if (!compared.outputRefused)
            platform.messageBox(compared.refusal.empty() ? "cannot load analysis files" : compared.refusal,
                                "ERROR");
        return false;
    }
    if (Status unchanged = checkUnchangedSince(before); !unchanged) {
        platform.messageBox(unchanged.error().text(), "ERROR");
        return false;
    }
    out.ran = true;
    out.logWritten = outputs.written(LogWriter::Name);
    out.resultsSaved = outputs.written(ResultsFileWriter::Name);
    out.resultsPath = resultsFilePath(firstAnalysis, secondAnalysis, files.outDir);
    out.outputsWritten = outputs.writtenNames();
    out.jsonWritten = files.jsonPath.empty() || outputs.written(JsonReportWriter::Name);
    if (browse) browse(ws, host, firstAnalysis, secondAnalysis);
    return true;
}

}  // namespace qm
