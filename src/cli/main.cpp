// The quillmere command: takes analyses of programs and compares them.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/Commands.h"

namespace {

const char* const Usage =
    "usage: quillmere COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  take INPUT [--undefined]      analyse a program or host database (.json); writes\n"
    "                                INPUT's name with the extensions .dis and .ana\n"
    "  compare FIRST SECOND [--log FILE] [--no-symbols] [--browse]\n"
    "                                compare two analyses taken before; writes the log\n"
    "                                (default results.txt beside FIRST) and the results file\n"
    "  db PROGRAM [-o FILE]          write the host database of a program as JSON\n"
    "  pair FIRST SECOND ADDRESS1 ADDRESS2 [--viewer PROGRAM]\n"
    "                                compare the blocks of two functions; writes graph1.gdl\n"
    "                                and graph2.gdl in the current directory\n"
    "  browse FIRST SECOND           browse the saved results of an earlier comparison\n"
    "  menu DATABASE                 the interactive menu, with DATABASE as the open database\n"
    "  help                          this text\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    std::string command = argv[1];
    qm::cli::Args args(argv + 2, argv + argc);
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (command == "take") return qm::cli::takeCommand(args);
    if (command == "compare") return qm::cli::compareCommand(args);
    if (command == "db") return qm::cli::dbCommand(args);
    if (command == "pair") return qm::cli::pairCommand(args);
    if (command == "browse") return qm::cli::browseCommand(args);
    if (command == "menu") return qm::cli::menuCommand(args);
    qm::cli::printError("unknown command '" + command + "' (try: quillmere help)");
    return 2;
}
