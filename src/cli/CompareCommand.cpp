// quillmere compare FIRST SECOND [-o DIR] [--log FILE] [--no-symbols] [--exact] [--json FILE]
//                  [--browse] [--stale-ok] [-q]
// FIRST and SECOND name the two databases as the user knows them (a program, a host database,
// or an analysis file); their analysis files are found by the naming rule (io/AnalysisNames.h).
// FIRST plays the open database: the comparison needs only its path, so nothing of it is read.
// The extended matching steps run unless --exact asks for the exact passes alone; --json writes
// every row with how its pair was made. With --browse the results chooser opens on the
// terminal after the results file is saved.
#include <cstdio>
#include <optional>
#include <utility>

#include "browse/ResultsChooser.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "files/AnalysisStamp.h"
#include "host/DatabaseHost.h"
#include "io/AnalysisNames.h"
#include "io/OutputFolder.h"
#include "usecases/CompareWith.h"
#include "usecases/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

const CommandSpec& compareSpec() {
    static const CommandSpec command{
        "compare",
        "compare FIRST SECOND [-o DIR] [--log FILE] [--no-symbols] [--exact] [--json FILE] [--browse] "
        "[--stale-ok] [-q]",
        "Matches the functions of the analyses of FIRST and SECOND (taken before with take) and\n"
        "writes the log and the results file.\n"
        "  -o, --out-dir DIR  write the log (results.txt) and the results file in DIR\n"
        "  --log FILE         the log file (default results.txt beside FIRST, or in DIR)\n"
        "  --no-symbols       leave out the match by name\n"
        "  --exact            run the exact passes alone (no features files read)\n"
        "  --json FILE        also write every row, with how its pair was made, as JSON\n"
        "  --browse           open the results list afterwards\n"
        "  --stale-ok         use an analysis older than its program, or without a stamp\n"
        "  -q, --quiet        print only the summary",
        {{"--out-dir", "-o", true},
         {"--log", "", true},
         {"--no-symbols", "", false},
         {"--exact", "", false},
         {"--json", "", true},
         {"--browse", "", false},
         {"--stale-ok", "", false},
         {"--quiet", "-q", false}},
        2,
        2};
    return command;
}

int compareCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(compareSpec(), args, parsed)) return status;
    const std::vector<std::string>& paths = parsed.positional;
    bool browse = parsed.has("--browse");
    FailureLog failures("compare");
    std::string outDir = parsed.value("--out-dir");
    if (Status made = ensureDirectory(outDir); !made) {
        failures.fail(made.error());
        return 1;
    }
    // A folder named with -o is this run's until it ends, as diff's is.
    std::optional<OutputFolderLock> lock;
    if (!outDir.empty()) {
        Result<OutputFolderLock> taken = OutputFolderLock::take(outDir);
        if (!taken) {
            failures.fail(taken.error());
            return 1;
        }
        lock.emplace(std::move(taken).value());
    }
    std::string logPath = parsed.has("--log")       ? parsed.value("--log")
                          : outDir.empty()          ? defaultLogPath(paths[0])
                                                    : pathInDirectory(outDir, "results.txt");

    TerminalUi terminal;
    CommandOutput out(failures, parsed.has("--quiet"), browse ? &terminal : nullptr);
    HostDatabase none;
    none.path = paths[0];
    DatabaseHost host(std::move(none), out);
    CommandPlatform platform(failures);
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, "", ""};
    // The pairs picked in the list are compared as `browse` compares them, and the list shows
    // the programs' own addresses as the default mode's outputs do.
    ctx.extendedBlocks = true;
    ctx.saysPickedRow = false;
    if (!parsed.has("--exact")) {
        ctx.firstOrigin = addressOriginOf(analysisPathsOf(paths[0]));
        ctx.secondOrigin = addressOriginOf(analysisPathsOf(paths[1]));
    }
    BrowseResultsHook chooser;
    if (browse)
        chooser = [&ctx](Workspace& done, HostServices&, const std::string& first, const std::string& second) {
            ctx.measures = rowMeasuresOf(done, ctx.results);
            browseResults(ctx, first, second);
        };
    host.message("\nworking ...\n");
    CompareWithOutcome outcome;
    CompareFileOptions files;
    files.outDir = outDir;
    files.check.staleOk = parsed.has("--stale-ok");
    files.jsonPath = parsed.value("--json");
    files.chosen.log = !parsed.has("--log");
    MatchOptions options;
    options.useSymbols = !parsed.has("--no-symbols");
    options.mode = parsed.has("--exact") ? MatchMode::Exact : MatchMode::Default;
    runChosenComparison(ws, host, platform, paths[0], paths[1], logPath, options, chooser, &outcome, files);
    return failures.finish(outcome.ran && outcome.logWritten && outcome.resultsSaved && outcome.jsonWritten);
}

}  // namespace qm::cli
