// quillmere take INPUT [--undefined]: the operation "take info from this idb" on a host
// database, writing INPUT's name with the extensions .dis and .ana beside it.
#include <unistd.h>

#include <cstdio>

#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "ui/ProgressBar.h"
#include "ui/ScriptedUi.h"

namespace qm::cli {

int takeCommand(const Args& args) {
    std::string input;
    int undefined = 0;
    for (const std::string& a : args) {
        if (a == "--undefined") {
            undefined = 1;
        } else if (!a.empty() && a[0] == '-') {
            printError("take: unknown option '" + a + "' (usage: quillmere take INPUT [--undefined])");
            return 2;
        } else if (input.empty()) {
            input = a;
        } else {
            printError("take: more than one INPUT (usage: quillmere take INPUT [--undefined])");
            return 2;
        }
    }
    if (input.empty()) {
        printError("take: no INPUT given (usage: quillmere take INPUT [--undefined])");
        return 2;
    }

    // The database is read, and refused when bad, before anything is printed.
    HostDatabase db;
    std::string error;
    if (!openDatabase(input, db, error)) {
        printError(error);
        return 1;
    }
    ScriptedUi ui(stdout);
    DatabaseHost host(std::move(db), ui);
    SystemPlatform platform;
    Workspace ws;
    // The progress lines go to standard output with the other messages. When that output goes
    // to a file or a pipe, a terminal on standard error gets a live bar instead (on one terminal
    // the bar would break the lines).
    ProgressCallback bar = isatty(STDOUT_FILENO) ? ProgressCallback{} : terminalProgressBar("analysing");
    int ok = runTakeInfo(ws, host, platform, undefined, &error, bar);
    std::fflush(stdout);
    if (!ok) {
        printError("take: " + error);
        return 1;
    }
    return 0;
}

}  // namespace qm::cli
