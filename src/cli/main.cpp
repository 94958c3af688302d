// The quillmere command: takes analyses of programs and compares them.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace {

/// One command: its name, what runs it, its usage and options, and the line `quillmere help`
/// gives it.
struct Entry {
    const char* name;
    int (*run)(const qm::cli::Args&);
    const qm::cli::CommandSpec& (*usage)();
    const char* brief;
};

const Entry Commands[] = {
    {"diff", qm::cli::diffCommand, qm::cli::diffSpec,
     "take both (where needed), compare them, write the log, the results and the reports\n"
     "(HTML, Markdown) into DIR, print a summary"},
    {"batch", qm::cli::batchCommand, qm::cli::batchSpec,
     "diff every pair of programs of two folders into OUT, with an index of all pairs"},
    {"take", qm::cli::takeCommand, qm::cli::takeSpec, "analyse INPUT; writes its .dis, .ana, .fea and .id files"},
    {"compare", qm::cli::compareCommand, qm::cli::compareSpec,
     "match the functions of two taken analyses; writes the log (default results.txt beside\n"
     "FIRST) and the results file; --browse then opens the results chooser"},
    {"pair", qm::cli::pairCommand, qm::cli::pairSpec,
     "match the blocks of two functions (by start address or by name); writes graph1.gdl and\n"
     "graph2.gdl. --exact: only the blocks' checksums, counts and links"},
    {"browse", qm::cli::browseCommand, qm::cli::browseSpec,
     "browse the saved results of an earlier comparison; h N opens row N's page of the HTML\n"
     "report"},
    {"report", qm::cli::reportCommand, qm::cli::reportSpec,
     "compare as compare does and write the HTML report: a folder with the table of all\n"
     "functions, both graphs of each matched pair side by side, and the log"},
    {"menu", qm::cli::menuCommand, qm::cli::menuSpec, "the interactive menu, with DATABASE as the open database"},
    {"db", qm::cli::dbCommand, qm::cli::dbSpec, "write the host database of a program as JSON"},
    {"version", qm::cli::versionCommand, qm::cli::versionSpec, "the program's and the analysis file's versions"},
};

/// The text of `quillmere help`: what the arguments name, then every command of the table with
/// its usage line and its line of help.
std::string usageText() {
    std::string out =
        "usage: quillmere COMMAND [ARGS]   (quillmere COMMAND --help for one command)\n"
        "\n"
        "OLD, NEW, INPUT, FIRST, SECOND and DATABASE name a program (ELF or PE, recognised by its\n"
        "content) or a JSON host database; compare, pair and browse also take the .ana file itself.\n"
        "A program's analysis files are its whole name with .ana, .dis, .fea and .id appended\n"
        "(libx.so.1 gives libx.so.1.ana); a host database's replace its extension (x.json: x.ana).\n"
        "\n"
        "commands:\n";
    // Each line of `text`, without the indent and the "quillmere " a usage line of --help has
    // after its first, preceded by `indent`.
    auto lines = [&out](const std::string& text, const char* indent) {
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            line.erase(0, line.find_first_not_of(' '));
            if (line.rfind("quillmere ", 0) == 0) line.erase(0, 10);
            out += indent + line + "\n";
            at = end + 1;
        }
    };
    auto add = [&lines](const std::string& usage, const std::string& brief) {
        lines(usage, "  ");
        lines(brief, "      ");
    };
    for (const Entry& e : Commands) add(e.usage().usage, e.brief);
    add("help", "this text");
    out +=
        "\n"
        "--stale-ok (compare, report, pair, browse) uses an analysis older than its program; -q keeps only\n"
        "the summary. Exit status: 0 done, 1 failed (one line on standard error), 2 wrong usage.\n";
    return out;
}

/// Runs the command named by argv[1]; the process exit status.
int dispatch(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usageText().c_str(), stderr);
        return 2;
    }
    std::string command = argv[1];
    qm::cli::Args args(argv + 2, argv + argc);
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(usageText().c_str(), stdout);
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
    std::vector<std::string> names{"help"};
    for (const Entry& e : Commands) names.push_back(e.name);
    std::string near = qm::cli::nearestName(command, names);
    qm::cli::printError("unknown command '" + command + "' (" + (near.empty() ? "try: quillmere help" : "did you mean " + near + "?") + ")");
    return 2;
}

}  // namespace

/// The line of memory running out, with the command's name as every failure line has it.
static int outOfMemory(int argc, char** argv) {
    // Flushed first, so that output already printed comes before the error line when both streams
    // go to the same place.
    std::fflush(stdout);
    // Stays null when argv[1] is absent or names no entry, which selects the line without a
    // command name. The search uses strcmp and the table's own text because building a std::string
    // here could throw again, outside the try block that led here.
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
        // By now the stack below main has been unwound, so the memory held by the command's local
        // objects has been given back before the message is printed.
        return outOfMemory(argc, argv);
    } catch (const std::length_error&) {  // a buffer asked for more than any allocation can give
        return outOfMemory(argc, argv);
    }
}
