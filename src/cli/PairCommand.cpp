// quillmere pair FIRST SECOND ADDRESS1 ADDRESS2 [--exact] [--viewer PROGRAM]: the free
// comparison of one pair without forms. FIRST and SECOND name the two databases (their
// analysis files are their paths with the extension "ana"); the graph files graph1.gdl and
// graph2.gdl are written in the current directory. The blocks are paired by the block
// matcher and then by the extended block pairing, which also uses the function pairs of an
// earlier comparison of FIRST with SECOND when its results file is there; --exact keeps the
// block matcher alone.
#include <cstdio>

#include "browse/PairDriver.h"
#include "cli/Commands.h"
#include "cli/ViewerArgs.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "usecases/Workspace.h"
#include "ui/ScriptedUi.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

namespace {

const char* const PairUsage = "usage: quillmere pair FIRST SECOND ADDRESS1 ADDRESS2 [--exact] [--viewer PROGRAM]";

}  // namespace

int pairCommand(const Args& arguments) {
    Args args = arguments;
    bool exact = takeFlag(args, "--exact");
    std::vector<std::string> positional;
    std::string viewer;
    if (int status = splitViewerArgs("pair", PairUsage, args, positional, viewer)) return status;
    if (positional.size() != 4) {
        printError(PairUsage);
        return 2;
    }
    uint32_t firstStart = 0, secondStart = 0;
    if (!parseHexValue(positional[2], firstStart) || !parseHexValue(positional[3], secondStart)) {
        printError("pair: the addresses are hexadecimal numbers of at most 32 bits (" + std::string(PairUsage) + ")");
        return 2;
    }
    std::string firstAnalysis, secondAnalysis;
    if (!analysisPathsOf("pair", positional[0], positional[1], firstAnalysis, secondAnalysis))
        return 1;

    ScriptedUi ui(stdout);
    HostDatabase none;
    none.path = positional[0];
    DatabaseHost host(std::move(none), ui);
    SystemPlatform platform;
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, viewer, ""};
    ctx.extendedBlocks = !exact;
    if (!loadPairAnalyses(ctx, firstAnalysis, secondAnalysis)) return 1;
    if (ctx.extendedBlocks) useSavedFunctionPairs(ctx, firstAnalysis, secondAnalysis);
    return comparePairByAddress(ctx, firstAnalysis, secondAnalysis, firstStart, secondStart) ? 0 : 1;
}

}  // namespace qm::cli
