// quillmere pair FIRST SECOND ADDRESS1 ADDRESS2 [options]: the free comparison of one pair
// without forms. FIRST and SECOND name the two databases (their analysis files are found by the
// naming rule); the graph files graph1.gdl and graph2.gdl are written in the current directory,
// or in DIR with -o. The blocks are paired by the block matcher and then by the extended block
// pairing, which also uses the function pairs of an earlier comparison of FIRST with SECOND when
// its results file is there; --exact keeps the block matcher alone.
#include <cstdio>
#include <optional>

#include "analysis/Lookups.h"
#include "browse/PairDriver.h"
#include "cli/AnalysisArgs.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "files/AnalysisStamp.h"
#include "host/DatabaseHost.h"
#include "io/AnalysisNames.h"
#include "usecases/Workspace.h"
#include "ui/FormLanguage.h"

namespace qm::cli {

const CommandSpec& pairSpec() {
    static const CommandSpec command{
        "pair",
        "pair FIRST SECOND ADDRESS1 ADDRESS2 [-o DIR] [--name-graphs] [--dot] [--svg] [--viewer PROGRAM] "
        "[--exact] [--stale-ok] [-q]",
        "Matches the blocks of the function starting at ADDRESS1 in FIRST with those of the\n"
        "function starting at ADDRESS2 in SECOND (hexadecimal, with or without 0x) and writes\n"
        "both as graph files, graph1.gdl and graph2.gdl.\n"
        "  -o, --out-dir DIR  write the graph files in DIR instead of the current folder\n"
        "  --name-graphs      name them after the functions: graph1-NAME.gdl, graph2-NAME.gdl\n"
        "  --dot              also write them as Graphviz DOT (.dot)\n"
        "  --svg              also draw them as SVG with Graphviz's dot (.svg)\n"
        "  --viewer PROGRAM   start PROGRAM on each graph (the SVG or DOT file when written)\n"
        "  --exact            pair the blocks by their checksums, counts and links alone\n"
        "  --stale-ok         use an analysis older than its program, or without a stamp\n"
        "  -q, --quiet        print nothing but errors",
        {{"--out-dir", "-o", true},
         {"--name-graphs", "", false},
         {"--dot", "", false},
         {"--svg", "", false},
         {"--viewer", "", true},
         {"--exact", "", false},
         {"--stale-ok", "", false},
         {"--quiet", "-q", false}},
        4,
        4};
    return command;
}

int pairCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(pairSpec(), args, parsed)) return status;
    const std::vector<std::string>& positional = parsed.positional;
    // The addresses are taken as each program has them: a program analysed rebased (linked
    // above 4 GiB) is named by its own addresses, and by the analysed ones all the same.
    uint32_t starts[2] = {0, 0};
    AddressOrigin origins[2] = {addressOriginOf(analysisPathsOf(positional[0])),
                                addressOriginOf(analysisPathsOf(positional[1]))};
    for (int k = 0; k < 2; ++k) {
        const std::string& text = positional[2 + static_cast<size_t>(k)];
        uint64_t own = 0;
        std::optional<uint32_t> analysed;
        if (parseHexValue64(text, own)) analysed = origins[k].analysed(own);
        if (!analysed)
            return usageError(pairSpec(), "ADDRESS" + std::to_string(k + 1) + " '" + text +
                                              (origins[k].rebased() ? "' is not an address of the program"
                                                                    : "' is not a hexadecimal number of at most 32 bits"));
        starts[k] = *analysed;
    }
    FailureLog failures("pair");
    AnalysisCheck check;
    check.staleOk = parsed.has("--stale-ok");
    // The two functions are read from the analysis files while the stamps are checked (both
    // hash every byte of the files); nothing of the reading is said or used unless the checks
    // pass.
    FunctionPairReading reading(analysisPathsOf(positional[0]).ana, analysisPathsOf(positional[1]).ana, starts[0],
                                starts[1], !parsed.has("--exact"));
    AnalysisPaths first, second;
    if (!openAnalyses(failures, positional[0], positional[1], check, first, second)) return 1;
    std::string outDir = parsed.value("--out-dir");
    if (Status made = ensureDirectory(outDir); !made) {
        failures.fail(made.error());
        return 1;
    }

    CommandOutput out(failures, parsed.has("--quiet"));
    HostDatabase none;
    none.path = positional[0];
    DatabaseHost host(std::move(none), out);
    CommandPlatform platform(failures);
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, parsed.value("--viewer"), outDir};
    ctx.nameGraphs = parsed.has("--name-graphs");
    ctx.dot = parsed.has("--dot");
    ctx.svg = parsed.has("--svg");
    ctx.extendedBlocks = !parsed.has("--exact");
    if (!loadFunctionPair(ctx, reading)) return failures.finish(false);
    // The extended block pairing also uses the function pairs of an earlier comparison.
    if (ctx.extendedBlocks) useSavedFunctionPairs(ctx, first.ana, second.ana);
    // Which start names no function, said with its analysis file.
    const AnalysisPaths* files[2] = {&first, &second};
    FunctionSet* sets[2] = {&ws.firstSet, &ws.secondSet};
    std::string missing;
    for (int k = 0; k < 2; ++k)
        if (!setRecordByStart(*sets[k], starts[k])) {
            char at[24];
            std::snprintf(at, sizeof at, "%llx", static_cast<unsigned long long>(origins[k].own(starts[k])));
            missing += (missing.empty() ? "" : "; ") + files[k]->ana + ": no function starts at " + at;
        }
    int ok = comparePairByAddress(ctx, first.ana, second.ana, starts[0], starts[1]);
    if (!missing.empty()) failures.fail(missing);
    return failures.finish(ok == 1);
}

}  // namespace qm::cli
