#pragma once
// The HTML report of a comparison: the output that `report` and `diff` add to a comparison,
// with the block matcher pairing the blocks of each pair page, and `report` itself.
#include <memory>
#include <string>

#include "host/HostServices.h"
#include "host/Platform.h"
#include "report/HtmlReport.h"
#include "report/OutputWriter.h"
#include "usecases/Workspace.h"

namespace qm {

/// The one entry point for a comparison that writes an HTML report: the writer of `options`
/// (its `pairBlocks` set to the block matcher when empty), to add to the comparison's outputs.
std::unique_ptr<HtmlReportWriter> htmlReportOutput(HtmlReportOptions options);

/// A program as the index page shows it: its name as given, its format read from its first
/// bytes ("ELF 64-bit x86-64", "PE32+ x86-64", "host database (JSON)", ...) and its size; an
/// analysis file alone where the program is gone.
HtmlProgram describeProgram(const std::string& path);

/// What `report` is asked for.
struct ReportRequest {
    std::string firstDatabase;
    std::string secondDatabase;
    /// The folder; empty for defaultReportDirectory.
    std::string directory;
    bool allPairs = false;
    int useSymbols = 1;
    LayoutLimits layout;
};

/// What `runReport` did.
struct ReportOutcome {
    bool compared = false;
    bool written = false;  ///< every output: the log in the folder, the results file, the report
    std::string directory;
};

/// Compares the two analysis files as `compare` does and writes, besides the results file, the
/// log ("log.txt") and the HTML report into the folder. Shows the comparison's messages, the
/// elapsed time and the report's lines.
ReportOutcome runReport(Workspace& ws, HostServices& host, Platform& platform, const ReportRequest& request);

}  // namespace qm
