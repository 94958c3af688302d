// quillmere menu DATABASE [--viewer PROGRAM]: the run entry on a terminal, with DATABASE (a host
// database or a program) as the open database: the menu "Choose operation" and the operation
// chosen in it. Forms and choosers are shown on standard error and answered from standard
// input; the output window is standard output.
#include "browse/PairComparison.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "shell/RunEntry.h"
#include "shell/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

int menuCommand(const Args& args) {
    const char* usage = "usage: quillmere menu DATABASE [--viewer PROGRAM]";
    std::string input;
    std::string viewer;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--viewer") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                printError("menu: --viewer needs a program");
                return 2;
            }
            viewer = args[++i];
        } else if ((a.size() > 1 && a[0] == '-') || !input.empty()) {
            printError(std::string("menu: unexpected argument ") + a + " (" + usage + ")");
            return 2;
        } else {
            input = a;
        }
    }
    if (input.empty()) {
        printError(usage);
        return 2;
    }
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
    BrowseContext ctx{ws, host, platform, viewer, ""};
    runEntry(ctx);
    return 0;
}

}  // namespace qm::cli
