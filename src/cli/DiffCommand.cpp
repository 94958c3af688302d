// quillmere diff OLD NEW [-o DIR] [--no-symbols] [-q] [-v]: from two programs to the compared
// results in one command. The analyses are kept in DIR/old/ and DIR/new/ and taken again only
// when missing, stale or not of that program; then the two are compared and the log, the
// results file, the JSON file (results.json), the Markdown summary (report.md) and the HTML
// report (DIR/report/) go into DIR; a five-line summary and the files are printed.
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "report/ResultsFile.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "containers/Quoting.h"
#include "files/AnalysisStamp.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "io/FileKind.h"
#include "io/OutputFolder.h"
#include "io/Paths.h"
#include "analysis/Lookups.h"
#include "matching/ChangeMeasure.h"
#include "report/HtmlReport.h"
#include "report/LogFile.h"
#include "report/MarkdownReport.h"
#include "usecases/CompareWith.h"
#include "usecases/HtmlReportRun.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "ui/ProgressBar.h"

namespace qm::cli {

const CommandSpec& diffSpec() {
    static const CommandSpec command{
        "diff",
        "diff OLD NEW [-o DIR] [--no-symbols] [--no-report] [-j N] [-q] [-v]",
        "Compares two programs (or host databases) in one go: takes the analysis of each where it\n"
        "is missing or out of date (kept in DIR/old/ and DIR/new/), compares them, writes the\n"
        "log, the results file, the JSON file, the Markdown summary (report.md) and the HTML\n"
        "report into DIR, and prints a summary.\n"
        "  -o, --out-dir DIR  the folder of everything written (default: quillmere-diff)\n"
        "  --no-symbols       leave out the match by name\n"
        "  --no-report        write no HTML report (its pair pages take most of the time)\n"
        "  -j, --jobs N       take each analysis with at most N threads (default: the cores this\n"
        "                     process may run on); the outputs are the same for every N\n"
        "  -q, --quiet        print only the summary\n"
        "  -v, --verbose      also print the messages of take and compare",
        {{"--out-dir", "-o", true},
         {"--no-symbols", "", false},
         {"--no-report", "", false},
         {"--jobs", "-j", true},
         {"--quiet", "-q", false},
         {"--verbose", "-v", false}},
        2,
        2};
    return command;
}

namespace {

namespace fs = std::filesystem;

// Settings and the failure log shared by both analysisOf calls. diffCommand fills it by position,
// so the order of the fields matters.
struct DiffRun {
    FailureLog& failures;
    Shown shown;
    bool quiet;
    unsigned threads;

    // Flushes even when quiet, so that progress lines reach a pipe or file before the long step
    // that follows them.
    void say(const std::string& line) const {
        if (!quiet) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

/// The analysis of one side, taken into `root`/`side` unless a current one is there already.
/// False after a failure line.
bool analysisOf(DiffRun& run, const std::string& input, const std::string& root, const char* side,
                AnalysisPaths& files) {
    const std::string dir = pathInDirectory(root, side);
    if (inputKindOf(input) == InputKind::AnalysisFile) {
        files = analysisPathsOf(input);
        Status checked = checkAnalysisFiles(files);
        if (!checked) run.failures.fail(checked.error());
        return checked.ok();
    }
    files = analysisPathsOf(input, dir);
    if (!files.fits) {
        run.failures.fail("the analysis file names for " + input + " do not fit in " +
                          std::to_string(PathBufferSize - 1) + " characters");
        return false;
    }
    AnalysisCheck current;
    current.sourceMustMatch = true;
    if (checkAnalysisFiles(files, current)) {
        run.say(plainText(input) + ": analysis up to date (" + plainText(files.ana) + ")");
        return true;
    }
    if (fileHead(input, 1).empty() && !fs::is_regular_file(input)) {
        std::error_code ec;
        bool there = fs::exists(input, ec);
        bool folder = there && fs::is_directory(input, ec);
        run.failures.fail(input + (folder ? ": a directory, not a program file" : there ? ": cannot read it" : ": no such file"));
        return false;
    }
    if (Status made = makeFolderBelow(root, side); !made) {
        run.failures.fail(made.error());
        return false;
    }
    run.say(plainText(input) + ": taking the analysis (" + plainText(files.ana) + ") ...");
    Result<HostDatabase> db = openDatabaseToTake(input);
    if (!db) {
        run.failures.fail(db.error());
        return false;
    }
    CommandOutput out(run.failures, run.shown);
    DatabaseHost host(std::move(db).value(), out);
    CommandPlatform platform(run.failures);
    Workspace ws;
    ProgressCallback bar = run.quiet || run.shown == Shown::All ? ProgressCallback{} : terminalProgressBar("analysing");
    if (Status taken = runTakeInfo(ws, host, platform, false, bar, dir, run.threads); !taken) {
        run.failures.fail(taken.error());
        return false;
    }
    return true;
}

// Fills the label up to 14 columns: "identical" (9 characters) gets 5 spaces. A label of 14 or
// more still gets one space, and an empty label gives 14 blanks for a continuation line.
std::string padded(const std::string& label) { return label + std::string(label.size() < 14 ? 14 - label.size() : 1, ' '); }

/// The ten most changed pairs, where the comparison measured how much each changed: one line
/// each, the most changed first (among equals the first version's address order).
void printMostChanged(const Workspace& ws) {
    std::vector<ChangedPair> changed = mostChangedPairs(ws, 10);
    for (size_t k = 0; k < changed.size(); ++k) {
        const ChangedPair& e = changed[k];
        const FunctionRecord* second = setRecordByStart(ws.secondSet, e.first->partnerAddress);
        std::string names = displayName(*e.first, 256, false);
        if (second && second->name != e.first->name) names += " -> " + displayName(*second, 256, false);
        std::printf("%s%2zu. %s (%s, %.0f)\n", padded(k == 0 ? "most changed" : "").c_str(), k + 1,
                    plainText(names).c_str(),
                    e.note->changeKind.c_str(), e.note->change);
    }
}

}  // namespace

int diffCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(diffSpec(), args, parsed)) return status;
    const std::string& oldInput = parsed.positional[0];
    const std::string& newInput = parsed.positional[1];
    FailureLog failures("diff");
    std::string dir = parsed.has("--out-dir") ? parsed.value("--out-dir") : "quillmere-diff";
    bool quiet = parsed.has("--quiet");
    unsigned threads = usableCores();
    if (parsed.has("--jobs") && !(threads = threadCount(parsed.value("--jobs"))))
        return usageError(diffSpec(), "--jobs needs a number of threads from 1 to " + std::to_string(MaxThreads));
    DiffRun run{failures, parsed.has("--verbose") && !quiet ? Shown::All : Shown::None, quiet, threads};
    if (Status made = ensureDirectory(dir); !made) {
        failures.fail(made.error());
        return 1;
    }
    // The folder is this run's until it ends: a second diff into it is refused at once, so
    // that neither compares analyses the other is writing.
    Result<OutputFolderLock> lock = OutputFolderLock::take(dir.empty() ? "." : dir);
    if (!lock) {
        failures.fail(lock.error());
        return 1;
    }
    SystemPlatform clock;
    uint32_t start = clock.tickCount();

    AnalysisPaths oldFiles, newFiles;
    if (!analysisOf(run, oldInput, dir, "old", oldFiles)) return 1;
    if (!analysisOf(run, newInput, dir, "new", newFiles)) return 1;

    bool html = !parsed.has("--no-report");
    run.say(html ? "comparing and writing the reports ..." : "comparing ...");
    CommandOutput out(failures, run.shown);
    HostDatabase none;
    none.path = oldFiles.ana;
    DatabaseHost host(std::move(none), out);
    CommandPlatform platform(failures);
    Workspace ws;
    CompareWithOutcome outcome;
    CompareFileOptions files;
    files.outDir = dir;
    files.jsonPath = pathInDirectory(dir, "results.json");
    files.chosen = ChosenNames{true, true};
    // The reports diff writes into its folder besides the log and the results file: each one
    // more writer of the comparison's outputs.
    HtmlReportOptions report;
    report.directory = diffReportDirectory(dir);
    report.within = dir;
    auto describe = [](const AnalysisPaths& side, const std::string& named) {
        HtmlProgram p = side.source.empty() ? HtmlProgram{named, "analysis file only", -1} : describeProgram(side.source);
        p.name = named;
        return p;
    };
    report.first = describe(oldFiles, oldInput);
    report.second = describe(newFiles, newInput);
    if (!quiet) report.progress = terminalCountProgress("writing the pair pages");
    HtmlReportSummary reportSummary;
    // The Markdown summary, for a ticket or a pull request: small, so written with or without
    // the HTML report.
    std::string markdownPath = pathInDirectory(dir, "report.md");
    MarkdownOptions markdown;
    markdown.firstName = oldInput;
    markdown.secondName = newInput;
    files.addOutputs = [&](ComparisonOutputs& outputs) {
        outputs.add(std::make_unique<MarkdownReportWriter>(markdownPath, markdown, true));
        if (html) outputs.add(htmlReportOutput(report, &reportSummary));
    };
    std::string logPath = pathInDirectory(dir, "results.txt");
    MatchOptions options;
    options.useSymbols = !parsed.has("--no-symbols");
    options.mode = MatchMode::Default;
    runChosenComparison(ws, host, platform, oldFiles.ana, newFiles.ana, logPath, options, {}, &outcome, files);
    if (!(outcome.ran && outcome.logWritten && outcome.resultsSaved)) return failures.finish(false);
    bool markdownWritten = std::find(outcome.outputsWritten.begin(), outcome.outputsWritten.end(),
                                     MarkdownReportWriter::Name) != outcome.outputsWritten.end();
    bool allWritten = outcome.jsonWritten && markdownWritten && (!html || reportSummary.written);

    uint32_t count[6] = {0, 0, 0, 0, 0, 0};
    for (uint32_t code : ws.results.categories)
        if (code < 6) ++count[code];
    uint32_t ms = clock.tickCount() - start;
    char time[32];
    std::snprintf(time, sizeof time, "%u.%03u s", ms / 1000, ms % 1000);
    std::printf("%s%u\n", padded("identical").c_str(), count[ResultIdentical]);
    std::printf("%s%u (suspicious + %u, suspicious ++ %u)\n", padded("matched").c_str(),
                count[ResultSuspicious] + count[ResultDoubleSuspicious], count[ResultSuspicious],
                count[ResultDoubleSuspicious]);
    std::printf("%s%u\n", padded("changed").c_str(), count[ResultChanged]);
    std::printf("%s%u in old only, %u in new only\n", padded("unmatched").c_str(), count[ResultUnmatchedFirst],
                count[ResultUnmatchedSecond]);
    std::printf("%s%s\n", padded("time").c_str(), time);
    printMostChanged(ws);
    if (!quiet) {
        std::printf("\n%s%s\n", padded("log").c_str(), plainText(logPath).c_str());
        std::printf("%s%s\n", padded("results file").c_str(), plainText(outcome.resultsPath).c_str());
        if (outcome.jsonWritten) std::printf("%s%s\n", padded("JSON").c_str(), plainText(files.jsonPath).c_str());
        if (markdownWritten) std::printf("%s%s\n", padded("summary").c_str(), plainText(markdownPath).c_str());
        if (reportSummary.written)
            std::printf("%s%s (open it in a web browser)\n", padded("HTML report").c_str(),
                        plainText(pathInDirectory(report.directory, "index.html")).c_str());
        std::printf("%s%s, %s\n", padded("analyses").c_str(), plainText(oldFiles.ana).c_str(),
                    plainText(newFiles.ana).c_str());
        std::printf("%squillmere browse %s %s -o %s\n", padded("browse").c_str(), plainText(oldFiles.ana).c_str(),
                    plainText(newFiles.ana).c_str(), plainText(dir).c_str());
    }
    std::fflush(stdout);
    return failures.finish(allWritten);
}

}  // namespace qm::cli
