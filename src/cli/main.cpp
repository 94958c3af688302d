// The quillmere command: takes analyses of programs and compares them.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace {

const char* const Usage =
    "usage: quillmere COMMAND [ARGS]   (quillmere COMMAND --help for one command)\n"
    "\n"
    "OLD, NEW, INPUT, FIRST, SECOND and DATABASE name a program (ELF or PE, recognised by its\n"
    "content) or a JSON host database; compare, pair and browse also take the .ana file itself.\n"
    "A program's analysis files are its whole name with .ana, .dis, .fea and .id appended\n"
    "(libx.so.1 gives libx.so.1.ana); a host database's replace its extension (x.json: x.ana).\n"
    "\n"
    "commands:\n"
    "  diff OLD NEW [-o DIR]         take both (where needed), compare them, write the log,\n"
    "                                the results and the reports into DIR, print a summary\n"
    "  take INPUT [-o DIR] [--undefined]\n"
    "                                analyse INPUT; writes its .dis, .ana, .fea and .id files\n"
    "  compare FIRST SECOND [-o DIR] [--log FILE] [--no-symbols] [--browse]\n"
    "                                match the functions of two taken analyses; writes the\n"
    "                                log (default results.txt beside FIRST) and the results\n"
    "                                file; --browse then opens the results chooser\n"
    "  pair FIRST SECOND ADDRESS1 ADDRESS2 [-o DIR] [--name-graphs] [--dot] [--svg] [--viewer P]\n"
    "       [--exact]                match the blocks of two functions (hexadecimal start\n"
    "                                addresses); writes graph1.gdl and graph2.gdl.\n"
    "                                --exact: only the blocks' checksums, counts and links\n"
    "  browse FIRST SECOND [-o DIR] [--exact] [--viewer PROGRAM]\n"
    "                                browse the saved results of an earlier comparison;\n"
    "                                h N opens row N's page of the HTML report\n"
    "  report FIRST SECOND [-o DIR] [--all-pairs] [--layout-timeout SECONDS]\n"
    "                                compare as compare does and write the HTML report: a\n"
    "                                folder with the table of all functions, both graphs of\n"
    "                                each matched pair side by side, and the log\n"
    "  menu DATABASE [--viewer PROGRAM]\n"
    "                                the interactive menu, with DATABASE as the open database\n"
    "  db PROGRAM [-o FILE]          write the host database of a program as JSON\n"
    "  version                       the program's and the analysis file's versions\n"
    "  help                          this text\n"
    "\n"
    "--stale-ok (compare, report, pair, browse) uses an analysis older than its program; -q keeps only\n"
    "the summary. Exit status: 0 done, 1 failed (one line on standard error), 2 wrong usage.\n";

struct Entry {
    const char* name;
    int (*run)(const qm::cli::Args&);
    const qm::cli::CommandSpec& (*usage)();
};

const Entry Commands[] = {
    {"take", qm::cli::takeCommand, qm::cli::takeSpec},
    {"compare", qm::cli::compareCommand, qm::cli::compareSpec},
    {"diff", qm::cli::diffCommand, qm::cli::diffSpec},
    {"batch", qm::cli::batchCommand, qm::cli::batchSpec},
    {"pair", qm::cli::pairCommand, qm::cli::pairSpec},
    {"browse", qm::cli::browseCommand, qm::cli::browseSpec},
    {"report", qm::cli::reportCommand, qm::cli::reportSpec},
    {"menu", qm::cli::menuCommand, qm::cli::menuSpec},
    {"db", qm::cli::dbCommand, qm::cli::dbSpec},
    {"version", qm::cli::versionCommand, qm::cli::versionSpec},
};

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
    if (command == "--version") {
        std::fputs(qm::cli::versionText().c_str(), stdout);
        return 0;
    }
    for (const Entry& e : Commands) {
        if (command != e.name) continue;
        for (const std::string& a : args) {
            if (a == "--") break;
            if (a == "--help" || a == "-h") {
                std::fputs(qm::cli::helpText(e.usage()).c_str(), stdout);
                return 0;
            }
        }
        return e.run(args);
    }
    qm::cli::printError("unknown command '" + command + "' (try: quillmere help)");
    return 2;
}

}  // namespace

/// The line of memory running out, with the command's name as every failure line has it.
static int outOfMemory(int argc, char** argv) {
    std::fflush(stdout);
    const char* command = nullptr;
    for (const Entry& e : Commands)
        if (argc >= 2 && std::strcmp(argv[1], e.name) == 0) command = e.name;
    if (command) std::fprintf(stderr, "quillmere: %s: out of memory\n", command);
    else std::fputs("quillmere: out of memory\n", stderr);
    return 1;
}

int main(int argc, char** argv) {
    // Memory that runs out anywhere in a command ends it with one line, not an abort. The
    // files being written are left as they were: their temporary files go with the unwinding.
    try {
        return dispatch(argc, argv);
    } catch (const std::bad_alloc&) {
        return outOfMemory(argc, argv);
    } catch (const std::length_error&) {  // a buffer asked for more than any allocation can give
        return outOfMemory(argc, argv);
    }
}
