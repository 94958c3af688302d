// The quillmere command: takes analyses of programs and compares them.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "cli/Commands.h"

namespace {

const char* const Usage =
    "usage: quillmere COMMAND [ARGS]\n"
    "\n"
    "INPUT, FIRST, SECOND and DATABASE name a program (ELF or PE, recognised by its content)\n"
    "or a host database (.json); compare, pair and browse also take the .ana file itself.\n"
    "The analysis files sit beside them: the same name with the extensions .ana and .dis.\n"
    "\n"
    "commands:\n"
    "  take INPUT [--undefined]      analyse INPUT; writes its .dis and .ana files.\n"
    "                                --undefined also analyses code outside every function\n"
    "                                that calls or falls into one\n"
    "  compare FIRST SECOND [--log FILE] [--no-symbols] [--browse]\n"
    "                                match the functions of two taken analyses; writes the\n"
    "                                log (default results.txt beside FIRST) and the results\n"
    "                                file; --browse then opens the results chooser\n"
    "  db PROGRAM [-o FILE]          write the host database of a program as JSON\n"
    "  pair FIRST SECOND ADDRESS1 ADDRESS2 [--exact] [--viewer PROGRAM]\n"
    "                                match the blocks of two functions (hexadecimal start\n"
    "                                addresses); writes graph1.gdl and graph2.gdl here.\n"
    "                                --exact: only the blocks' checksums, counts and links\n"
    "  browse FIRST SECOND [--exact] [--viewer PROGRAM]\n"
    "                                browse the saved results of an earlier comparison\n"
    "  menu DATABASE [--viewer PROGRAM]\n"
    "                                the interactive menu, with DATABASE as the open database\n"
    "  help                          this text\n"
    "\n"
    "--viewer PROGRAM starts PROGRAM -remove graphN.gdl on each graph file written.\n"
    "Exit status: 0 done, 1 failed (one line on standard error), 2 wrong usage.\n";

/// Runs the command named by argv[1]; the process exit status.
int dispatch(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) {
    // Memory that runs out anywhere in a command ends it with one line, not an abort. The
    // files being written are left as they were: their temporary files go with the unwinding.
    try {
        return dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("quillmere: out of memory\n", stderr);
        return 1;
    }
}
