// quillmere db PROGRAM [-o FILE]: the host database of a program (or of a host database file,
// read and written again) as JSON, to FILE or to standard output.
#include <cstdio>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "host/JsonDatabase.h"

namespace qm::cli {

const CommandSpec& dbSpec() {
    static const CommandSpec command{
        "db",
        "db PROGRAM [-o FILE]",
        "Writes the host database of PROGRAM (what the built-in disassembler found in it) as\n"
        "JSON, to FILE or to standard output.\n"
        "  -o FILE            write to FILE",
        {{"-o", "", true}},
        1,
        1};
    return command;
}

int dbCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(dbSpec(), args, parsed)) return status;
    FailureLog failures("db");
    Result<HostDatabase> db = openDatabase(parsed.positional[0]);
    if (!db) {
        failures.fail(db.error());
        return 1;
    }
    std::string output = parsed.value("-o");
    if (output.empty()) {
        std::string json = writeHostDatabaseJson(db.value());
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
            failures.fail("cannot write to standard output");
            return 1;
        }
        return 0;
    }
    if (Status written = writeHostDatabaseFile(db.value(), output); !written) {
        failures.fail(written.error());
        return 1;
    }
    return 0;
}

}  // namespace qm::cli
