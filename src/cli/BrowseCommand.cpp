// quillmere browse FIRST SECOND [-o DIR] [--viewer PROGRAM] [--stale-ok]: "compare functions
// with ..." on a terminal. The results saved by an earlier comparison of FIRST with SECOND (in
// DIR when it was written there) are shown in the results chooser; each matched pair picked is
// compared block by block (graph1.gdl and graph2.gdl in the current directory, or in DIR), with
// the extended block pairing after the block matcher unless --exact is given.
#include <filesystem>

#include "browse/PairDriver.h"
#include "cli/AnalysisArgs.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "files/AnalysisStamp.h"
#include "host/DatabaseHost.h"
#include "io/Paths.h"
#include "usecases/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

const CommandSpec& browseSpec() {
    static const CommandSpec command{
        "browse",
        "browse FIRST SECOND [-o DIR] [--json FILE] [--name-graphs] [--dot] [--svg] [--viewer PROGRAM] [--exact] [--stale-ok]",
        "Shows the saved results of an earlier compare FIRST SECOND as a list; each matched pair\n"
        "picked is compared block by block, as pair does.\n"
        "  -o, --out-dir DIR  the folder the comparison wrote its results file in (compare -o,\n"
        "                     diff -o); the graph files go there too\n"
        "  --json FILE        the JSON file of that comparison (compare --json; default: DIR's\n"
        "                     results.json, as diff writes it), for the orders by change,\n"
        "                     similarity and confidence (s change, s similarity, s confidence)\n"
        "  --name-graphs, --dot, --svg, --viewer PROGRAM, --exact   as for pair\n"
        "  --stale-ok         use an analysis older than its program, or without a stamp",
        {{"--out-dir", "-o", true},
         {"--name-graphs", "", false},
         {"--dot", "", false},
         {"--svg", "", false},
         {"--json", "", true},
         {"--viewer", "", true},
         {"--exact", "", false},
         {"--stale-ok", "", false}},
        2,
        2};
    return command;
}

int browseCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(browseSpec(), args, parsed)) return status;
    FailureLog failures("browse");
    AnalysisCheck check;
    check.staleOk = parsed.has("--stale-ok");
    AnalysisPaths first, second;
    if (!openAnalyses(failures, parsed.positional[0], parsed.positional[1], check, first, second)) return 1;
    TerminalUi terminal;
    CommandOutput out(failures, false, &terminal);
    HostDatabase none;
    none.path = parsed.positional[0];
    DatabaseHost host(std::move(none), out);
    CommandPlatform platform(failures);
    Workspace ws;
    std::string outDir = parsed.value("--out-dir");
    BrowseContext ctx{ws, ws.results, host, platform, parsed.value("--viewer"), outDir};
    ctx.resultsDirectory = outDir;
    ctx.resultsRequired = true;
    ctx.saysPickedRow = false;
    // What the comparison measured of each row, from its JSON file: the one named, else the
    // one diff writes beside the results (DIR/results.json).
    std::error_code ec;
    if (parsed.has("--json")) ctx.measuresFile = parsed.value("--json");
    else if (!outDir.empty() && std::filesystem::is_regular_file(pathInDirectory(outDir, "results.json"), ec))
        ctx.measuresFile = pathInDirectory(outDir, "results.json");
    ctx.nameGraphs = parsed.has("--name-graphs");
    ctx.dot = parsed.has("--dot");
    ctx.svg = parsed.has("--svg");
    ctx.extendedBlocks = !parsed.has("--exact");
    if (ctx.extendedBlocks) {  // the default mode shows the programs' own addresses
        ctx.firstOrigin = addressOriginOf(first);
        ctx.secondOrigin = addressOriginOf(second);
    }
    return failures.finish(runPairComparison(ctx, 1, first.ana, second.ana) == 1);
}

}  // namespace qm::cli
