#pragma once
// The HTML report of a comparison: the output that `report` and `diff` add to a comparison,
// with the block matcher pairing the blocks of each pair page, and `report` itself.
#include <functional>
#include <memory>
#include <string>

#include "host/HostServices.h"
#include "host/Platform.h"
#include "report/HtmlReport.h"
#include "files/AnalysisStamp.h"
#include "matching/MatchSteps.h"
#include "report/OutputWriter.h"
#include "usecases/Workspace.h"

namespace qm {

/// The one entry point for a comparison that writes an HTML report: the writer of `options`,
/// to add to the comparison's outputs (CompareFileOptions::addOutputs). `outcome`, when
/// given, receives what the write did.
std::unique_ptr<HtmlReportWriter> htmlReportOutput(HtmlReportOptions options, HtmlReportSummary* outcome = nullptr);

/// A program as the index page shows it: its name as given, its format read from its first
/// bytes ("ELF 64-bit x86-64", "PE32+ x86-64", "host database (JSON)", ...) and its size; an
/// analysis file alone where the program is gone.
HtmlProgram describeProgram(const std::string& path);

/// What `report` is asked for.
struct ReportRequest {
    std::string firstDatabase;
    std::string secondDatabase;
    /// The folder of the report, and of the log and the results file; empty for the
    /// default folder of the two analyses (defaultReportDirectory) with the results file
    /// beside the first analysis file, as compare writes it.
    std::string directory;
    bool allPairs = false;
    /// The matching, as compare is asked for it.
    MatchOptions match;
    AnalysisCheck check;
    /// Told how many pair pages are written, as HtmlReportOptions::progress.
    std::function<void(uint64_t done, uint64_t total, double share)> progress;
};

/// What `runReport` did.
struct ReportOutcome {
    bool written = false;  ///< every output: the log, the results file, the report
    std::string directory;
    HtmlReportSummary report;
};

/// Compares the two analyses as compare does (runChosenComparison: the same checks, messages,
/// log and results file) with the log ("results.txt") in the report folder and the HTML
/// report as one more output.
ReportOutcome runReport(Workspace& ws, HostServices& host, Platform& platform, const ReportRequest& request);

}  // namespace qm
