// quillmere version (and quillmere --version): the program's version and the version of the
// analysis files it reads and writes.
#include <cstdio>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "files/AnalysisFile.h"

namespace qm::cli {

const CommandSpec& versionSpec() {
    static const CommandSpec command{"version", "version",
                                  "Prints the program's version and the analysis file version.", {}, 0, 0};
    return command;
}

std::string versionText() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", AnalysisVersionTag);
    return std::string("quillmere ") + QM_VERSION + "\nanalysis file version " + tag + "\n";
}

int versionCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(versionSpec(), args, parsed)) return status;
    std::fputs(versionText().c_str(), stdout);
    return 0;
}

}  // namespace qm::cli
