// quillmere db PROGRAM [-o FILE]: the host database of a program (or of a host database file,
// read and written again) as JSON, to FILE or to standard output.
#include <cstdio>

#include "cli/Commands.h"
#include "cli/OpenDatabase.h"
#include "host/JsonDatabase.h"

namespace qm::cli {

int dbCommand(const Args& args) {
    const char* usage = " (usage: quillmere db PROGRAM [-o FILE])";
    std::string input, output;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") {
            if (i + 1 >= args.size() || !output.empty()) {
                printError("db: -o needs one FILE" + std::string(usage));
                return 2;
            }
            output = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            printError("db: unknown option '" + a + "'" + usage);
            return 2;
        } else if (input.empty()) {
            input = a;
        } else {
            printError("db: more than one PROGRAM" + std::string(usage));
            return 2;
        }
    }
    if (input.empty()) {
        printError("db: no PROGRAM given" + std::string(usage));
        return 2;
    }
    HostDatabase db;
    std::string error;
    if (!openDatabase(input, db, error)) {
        printError(error);
        return 1;
    }
    if (output.empty()) {
        std::string json = writeHostDatabaseJson(db);
        if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0) {
            printError("db: cannot write to standard output");
            return 1;
        }
        return 0;
    }
    if (Status written = writeHostDatabaseFile(db, output); !written) {
        printError(written.error().text());
        return 1;
    }
    return 0;
}

}  // namespace qm::cli
