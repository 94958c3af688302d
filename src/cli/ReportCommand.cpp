// quillmere report FIRST SECOND [-o DIR] [--all-pairs] [--no-symbols] [--exact]
//                  [--layout-timeout SECONDS] [--stale-ok] [-q]
// Compares the two taken analyses as `compare` does and writes the HTML report: a folder with
// the index page, a page per matched pair that is not identical (every pair with --all-pairs)
// and the log.
#include <cstdlib>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "host/DatabaseHost.h"
#include "ui/ProgressBar.h"
#include "usecases/HtmlReportRun.h"
#include "usecases/Workspace.h"

namespace qm::cli {

const CommandSpec& reportSpec() {
    static const CommandSpec command{
        "report",
        "report FIRST SECOND [-o DIR] [--all-pairs] [--no-symbols] [--exact] [--layout-timeout SECONDS] "
        "[--stale-ok] [-q]",
        "Compares the analyses of FIRST and SECOND as compare does and writes the HTML report: a\n"
        "folder that opens in a browser, with the table of all functions and, for each matched\n"
        "pair that is not identical, both flow graphs side by side; the log goes into it too.\n"
        "  -o, --out-dir DIR         the folder; the results file goes into it as well (default:\n"
        "                            the results file's name followed by -report, beside FIRST's\n"
        "                            analysis, and the results file beside that analysis)\n"
        "  --all-pairs               also a page for each identical pair\n"
        "  --no-symbols              leave out the match by name\n"
        "  --exact                   run the exact passes alone, as compare --exact\n"
        "  --layout-timeout SECONDS  accepted for older scripts and left unused: each page lays\n"
        "                            out its graphs in the browser when it is opened\n"
        "  --stale-ok                use an analysis older than its program, or without a stamp\n"
        "  -q, --quiet               print only the summary",
        {{"--out-dir", "-o", true},
         {"--all-pairs", "", false},
         {"--no-symbols", "", false},
         {"--exact", "", false},
         {"--layout-timeout", "", true},
         {"--stale-ok", "", false},
         {"--quiet", "-q", false}},
        2,
        2};
    return command;
}

int reportCommand(const Args& args) {
    ParsedArgs parsed;
    if (int status = parseArgs(reportSpec(), args, parsed)) return status;
    ReportRequest request;
    request.firstDatabase = parsed.positional[0];
    request.secondDatabase = parsed.positional[1];
    request.directory = parsed.value("--out-dir");
    request.allPairs = parsed.has("--all-pairs");
    request.match.useSymbols = !parsed.has("--no-symbols");
    request.match.mode = parsed.has("--exact") ? MatchMode::Exact : MatchMode::Default;
    request.check.staleOk = parsed.has("--stale-ok");
    if (parsed.has("--layout-timeout")) {
        std::string value = parsed.value("--layout-timeout");
        char* end = nullptr;
        double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !(seconds > 0) || seconds > 3600)
            return usageError(reportSpec(), "--layout-timeout takes seconds, above 0 and at most 3600");
    }

    FailureLog failures("report");
    CommandOutput out(failures, parsed.has("--quiet"));
    HostDatabase none;
    none.path = request.firstDatabase;
    DatabaseHost host(std::move(none), out);
    CommandPlatform platform(failures);
    Workspace ws;
    if (!parsed.has("--quiet")) request.progress = terminalCountProgress("writing the pair pages");
    host.message("\nworking ...\n");
    ReportOutcome outcome = runReport(ws, host, platform, request);
    return failures.finish(outcome.written);
}

}  // namespace qm::cli
