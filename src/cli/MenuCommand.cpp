// quillmere menu DATABASE [--viewer PROGRAM]: the run entry on a terminal, with DATABASE (a host
// database or a program) as the open database: the menu "Choose operation" and the operation
// chosen in it. Forms and choosers are shown on standard error and answered from standard
// input; the output window is standard output. A failure of the chosen operation is also one
// line on standard error, and the exit status 1.
#include "browse/PairComparison.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "host/DatabaseHost.h"
#include "usecases/RunEntry.h"
#include "usecases/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

const CommandSpec& menuSpec() {
    static const CommandSpec command{
        "menu",
        "menu DATABASE [--viewer PROGRAM]",
        "The interactive menu with DATABASE as the open database: take, compare with another\n"
        "database, browse the results, compare two functions. Forms and lists are shown on\n"
        "standard error and answered on standard input.\n"
        "  --viewer PROGRAM   start PROGRAM on each graph file written",
        {{"--viewer", "", true}},
        1,
        1};
    return command;
}

int menuCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(menuSpec(), args, parsed)) return status;
    const std::string& input = parsed.positional[0];
    FailureLog failures("menu");
    Result<HostDatabase> db = openDatabase(input);
    if (!db) {
        failures.fail(db.error());
        return 1;
    }
    TerminalUi terminal;
    CommandOutput out(failures, false, &terminal);
    DatabaseHost host(std::move(db).value(), out);
    CommandPlatform platform(failures);
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, parsed.value("--viewer"), ""};
    runEntry(ws, ctx);
    return failures.finish(true);
}

}  // namespace qm::cli
