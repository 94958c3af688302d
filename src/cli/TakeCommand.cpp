// quillmere take INPUT [-o DIR] [--undefined] [-q]: the operation "take info from this idb" on
// a program or host database, writing its analysis files beside it or in DIR.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "ui/ProgressBar.h"

namespace qm::cli {

const CommandSpec& takeSpec() {
    static const CommandSpec command{
        "take",
        "take INPUT [-o DIR] [--undefined] [-j N] [-q]",
        "Analyses INPUT (an ELF or PE program, or a JSON host database) and writes its analysis\n"
        "file (.ana), disassembly text file (.dis), features file (.fea) and their stamp (.id)\n"
        "beside it, or in DIR with -o. A program's files are its whole name with the extension\n"
        "appended (libx.so.1 gives libx.so.1.ana); a host database's replace its extension\n"
        "(prog.json gives prog.ana).\n"
        "  -o, --out-dir DIR  write the analysis files in DIR\n"
        "  --undefined        also analyse code outside every function that calls or falls into one\n"
        "  -j, --jobs N       use at most N threads (default: the cores this process may run on);\n"
        "                     the files and messages are the same for every N\n"
        "  -q, --quiet        print nothing but errors",
        {{"--out-dir", "-o", true}, {"--undefined", "", false}, {"--jobs", "-j", true}, {"--quiet", "-q", false}},
        1,
        1};
    return command;
}

int takeCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(takeSpec(), args, parsed)) return status;
    const std::string& input = parsed.positional[0];
    unsigned threads = usableCores();
    if (parsed.has("--jobs") && !(threads = threadCount(parsed.value("--jobs"))))
        return usageError(takeSpec(), "--jobs needs a number of threads from 1 to " + std::to_string(MaxThreads));
    FailureLog failures("take");

    // The output names are checked first, then the database is read, and refused when bad,
    // before anything is printed.
    if (!analysisPathsOf(input, parsed.value("--out-dir")).fits) {
        failures.fail(analysisNamesTooLong(input));
        return 1;
    }
    Result<HostDatabase> db = openDatabaseToTake(input, threads);
    if (!db) {
        failures.fail(db.error());
        return 1;
    }
    if (Status made = ensureDirectory(parsed.value("--out-dir")); !made) {
        failures.fail(made.error());
        return 1;
    }
    bool quiet = parsed.has("--quiet");
    CommandOutput out(failures, quiet);
    DatabaseHost host(std::move(db).value(), out);
    CommandPlatform platform(failures);
    Workspace ws;
    // The progress lines go to standard output with the other messages. When that output goes
    // to a file or a pipe, a terminal on standard error gets a live bar instead (on one terminal
    // the bar would break the lines).
    ProgressCallback bar = quiet || isatty(STDOUT_FILENO) ? ProgressCallback{} : terminalProgressBar("analysing");
    Status taken = runTakeInfo(ws, host, platform, parsed.has("--undefined"), bar, parsed.value("--out-dir"), threads);
    std::fflush(stdout);
    if (!taken) {
        failures.fail(taken.error());
        return 1;
    }
    return failures.finish(true);
}

}  // namespace qm::cli
