// quillmere compare FIRST SECOND [--log FILE] [--no-symbols] [--browse]
// FIRST and SECOND name the two databases as the user knows them (a host database, a program,
// or an analysis file); their analysis files are those paths with the extension "ana". FIRST
// plays the open database: the comparison needs only its path, so nothing of it is read.
// With --browse the results chooser opens on the terminal after the results file is saved.
#include <cstdio>
#include <optional>

#include "browse/ResultsChooser.h"
#include "cli/Commands.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "usecases/CompareWith.h"
#include "usecases/Workspace.h"
#include "ui/TerminalUi.h"

namespace qm::cli {

namespace {

/// The output window on standard output; the comparison asks nothing of the user here.
class StdoutUi : public UserInterface {
public:
    void showMessage(const std::string& text) override {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    int askForm(const std::string&, std::vector<FormField>&) override { return 0; }
    std::optional<std::string> askFile(bool, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    uint32_t chooseFromList(const ChooserSpec&) override { return 0; }
};

}  // namespace

int compareCommand(const Args& args) {
    std::vector<std::string> paths;
    std::optional<std::string> logPath;
    int useSymbols = 1;
    bool browse = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--log") {
            if (i + 1 >= args.size()) {
                printError("compare: --log needs a file name");
                return 2;
            }
            logPath = args[++i];
        } else if (a == "--no-symbols") {
            useSymbols = 0;
        } else if (a == "--browse") {
            browse = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            printError("compare: unknown option " + a);
            return 2;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2) {
        printError("usage: quillmere compare FIRST SECOND [--log FILE] [--no-symbols] [--browse]");
        return 2;
    }

    StdoutUi quiet;
    TerminalUi terminal;
    UserInterface& ui = browse ? static_cast<UserInterface&>(terminal) : quiet;
    HostDatabase none;
    none.path = paths[0];
    DatabaseHost host(std::move(none), ui);
    SystemPlatform platform;
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, "", ""};
    // The pairs picked in the list are compared as `browse` compares them.
    ctx.extendedBlocks = true;
    BrowseResultsHook chooser;
    if (browse)
        chooser = [&ctx](Workspace&, HostServices&, const std::string& first, const std::string& second) {
            return browseResults(ctx, first, second);
        };
    host.message("\nworking ...\n");
    CompareWithOutcome outcome;
    runChosenComparison(ws, host, platform, paths[0], paths[1],
                        logPath ? *logPath : defaultLogPath(paths[0]), useSymbols, chooser, &outcome);
    return outcome.ran && outcome.logWritten && outcome.resultsSaved ? 0 : 1;
}

}  // namespace qm::cli
