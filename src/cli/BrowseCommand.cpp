// quillmere browse FIRST SECOND [--exact] [--viewer PROGRAM]: "compare functions with ..." on a
// terminal. The results saved by an earlier comparison of FIRST with SECOND are shown in the
// results chooser; each matched pair picked is compared block by block (graph1.gdl and
// graph2.gdl in the current directory), with the extended block pairing after the block
// matcher unless --exact is given.
#include "browse/PairDriver.h"
#include "cli/Commands.h"
#include "cli/ViewerArgs.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "usecases/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

int browseCommand(const Args& arguments) {
    const char* usage = "usage: quillmere browse FIRST SECOND [--exact] [--viewer PROGRAM]";
    Args args = arguments;
    bool exact = takeFlag(args, "--exact");
    std::vector<std::string> positional;
    std::string viewer;
    if (int status = splitViewerArgs("browse", usage, args, positional, viewer)) return status;
    if (positional.size() != 2) {
        printError(usage);
        return 2;
    }
    std::string firstAnalysis, secondAnalysis;
    if (!analysisPathsOf("browse", positional[0], positional[1], firstAnalysis, secondAnalysis))
        return 1;
    TerminalUi ui;
    HostDatabase none;
    none.path = positional[0];
    DatabaseHost host(std::move(none), ui);
    SystemPlatform platform;
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, viewer, ""};
    ctx.extendedBlocks = !exact;
    return runPairComparison(ctx, 1, firstAnalysis, secondAnalysis) ? 0 : 1;
}

}  // namespace qm::cli
