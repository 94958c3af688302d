// quillmere report FIRST SECOND [-o DIR] [--all-pairs] [--no-symbols] [--layout-timeout SECONDS]
// Compares the two taken analyses as `compare` does and writes the HTML report: a folder with
// the index page, a page per matched pair that is not identical (every pair with --all-pairs)
// and the log.
#include <cstdio>
#include <cstdlib>

#include "cli/Commands.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "ui/ScriptedUi.h"
#include "usecases/HtmlReportRun.h"
#include "usecases/Workspace.h"

namespace qm::cli {

namespace {

const char* const ReportUsage =
    "usage: quillmere report FIRST SECOND [-o DIR] [--all-pairs] [--no-symbols] [--layout-timeout SECONDS]";

}  // namespace

int reportCommand(const Args& args) {
    ReportRequest request;
    std::vector<std::string> paths;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--layout-timeout") {
            if (i + 1 >= args.size()) {
                printError("report: " + a + " needs a value (" + ReportUsage + ")");
                return 2;
            }
            const std::string& value = args[++i];
            if (a == "-o") {
                request.directory = value;
                continue;
            }
            char* end = nullptr;
            double seconds = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end || !(seconds > 0) || seconds > 3600) {
                printError("report: --layout-timeout takes seconds, above 0 and at most 3600");
                return 2;
            }
            request.layout.timeoutMs = static_cast<uint32_t>(seconds * 1000);
        } else if (a == "--all-pairs") {
            request.allPairs = true;
        } else if (a == "--no-symbols") {
            request.useSymbols = 0;
        } else if (a.size() > 1 && a[0] == '-') {
            printError("report: unknown option " + a + " (" + ReportUsage + ")");
            return 2;
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2) {
        printError(ReportUsage);
        return 2;
    }
    request.firstDatabase = paths[0];
    request.secondDatabase = paths[1];

    ScriptedUi ui(stdout);
    HostDatabase none;
    none.path = paths[0];
    DatabaseHost host(std::move(none), ui);
    SystemPlatform platform;
    Workspace ws;
    host.message("\nworking ...\n");
    ReportOutcome outcome = runReport(ws, host, platform, request);
    return outcome.written ? 0 : 1;
}

}  // namespace qm::cli
