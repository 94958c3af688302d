// quillmere browse FIRST SECOND [--viewer PROGRAM]: "compare functions with ..." on a terminal.
// The results saved by an earlier comparison of FIRST with SECOND are shown in the results
// chooser; each matched pair picked is compared block by block (graph1.gdl and graph2.gdl in
// the current directory).
#include "browse/PairDriver.h"
#include "cli/Commands.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "shell/Paths.h"
#include "shell/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

int browseCommand(const Args& args) {
    const char* usage = "usage: quillmere browse FIRST SECOND [--viewer PROGRAM]";
    std::vector<std::string> positional;
    std::string viewer;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--viewer") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                printError("browse: --viewer needs a program");
                return 2;
            }
            viewer = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            printError("browse: unknown option " + a + " (" + usage + ")");
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        printError(usage);
        return 2;
    }
    bool fits1 = true, fits2 = true;
    std::string firstAnalysis = replaceExtension(positional[0], "ana", &fits1);
    std::string secondAnalysis = replaceExtension(positional[1], "ana", &fits2);
    if (!fits1 || !fits2) {
        printError("browse: the analysis file name of " + (fits1 ? positional[1] : positional[0]) +
                   " does not fit in 259 characters");
        return 1;
    }
    TerminalUi ui;
    HostDatabase none;
    none.path = positional[0];
    DatabaseHost host(std::move(none), ui);
    SystemPlatform platform;
    Workspace ws;
    BrowseContext ctx{ws, host, platform, viewer, ""};
    return runPairComparison(ctx, 1, firstAnalysis, secondAnalysis) ? 0 : 1;
}

}  // namespace qm::cli
