/*
 * Turns the arguments of a graph-drawing command into checked values and reports what it cannot
 * accept through printError. splitViewerArgs stops at the first bad option, so positional
 * arguments gathered before it stay in the caller's vector; how many there should be is left to
 * the caller.
 */
#include "cli/ViewerArgs.h"

#include <algorithm>

#include "io/Paths.h"

namespace qm::cli {

int splitViewerArgs(const std::string& command, const std::string& usage, const Args& args,
                    std::vector<std::string>& positional, std::string& viewer) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--viewer") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                printError(command + ": --viewer needs a program");
                return 2;
            }
            // The increment steps over the program name, so a value that starts with a dash is not
            // tested as an option. A later --viewer replaces an earlier one.
            viewer = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here: it is one character long and counts as positional.
            printError(command + ": unknown option " + a + " (" + usage + ")");
            return 2;
        } else {
            positional.push_back(a);
        }
    }
    return 0;
}

bool takeFlag(Args& args, const std::string& flag) {
    size_t before = args.size();
    std::erase(args, flag);
    return args.size() != before;
}

bool analysisPathsOf(const std::string& command, const std::string& first,
                     const std::string& second, std::string& firstAnalysis,
                     std::string& secondAnalysis) {
    bool fits1 = true, fits2 = true;
    firstAnalysis = replaceExtension(first, "ana", &fits1);
    secondAnalysis = replaceExtension(second, "ana", &fits2);
    if (fits1 && fits2) return true;
    // When neither name fits, fits1 is false and the first is the one reported.
    printError(command + ": the analysis file name of " + (fits1 ? second : first) +
               " does not fit in " + std::to_string(PathBufferSize - 1) + " characters");
    return false;
}

}  // namespace qm::cli
