// quillmere menu DATABASE [--viewer PROGRAM]: the run entry on a terminal, with DATABASE (a host
// database or a program) as the open database: the menu "Choose operation" and the operation
// chosen in it. Forms and choosers are shown on standard error and answered from standard
// input; the output window is standard output.
#include "browse/PairComparison.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "cli/ViewerArgs.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "usecases/RunEntry.h"
#include "usecases/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

int menuCommand(const Args& args) {
    const char* usage = "usage: quillmere menu DATABASE [--viewer PROGRAM]";
    std::vector<std::string> positional;
    std::string viewer;
    if (int status = splitViewerArgs("menu", usage, args, positional, viewer)) return status;
    if (positional.size() != 1) {
        printError(usage);
        return 2;
    }
    const std::string& input = positional[0];
    HostDatabase db;
    std::string error;
    if (!openDatabase(input, db, error)) {
        printError(error);
        return 1;
    }
    TerminalUi ui;
    DatabaseHost host(std::move(db), ui);
    SystemPlatform platform;
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, viewer, ""};
    runEntry(ws, ctx);
    return 0;
}

}  // namespace qm::cli
