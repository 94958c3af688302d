#include "usecases/HtmlReportRun.h"

#include <filesystem>
#include <fstream>

#include "containers/Quoting.h"
#include "io/AnalysisNames.h"
#include "io/FileKind.h"
#include "usecases/CompareWith.h"

namespace qm {

std::unique_ptr<HtmlReportWriter> htmlReportOutput(HtmlReportOptions options, HtmlReportSummary* outcome) {
    return std::make_unique<HtmlReportWriter>(std::move(options), outcome);
}

HtmlProgram describeProgram(const std::string& path) {
    HtmlProgram p;
    p.name = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        p.format = "analysis file only";
        return p;
    }
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    p.format = formatOf(head);
    // A file shorter than 4096 bytes leaves the end and fail bits set by the read; without
    // clearing them the seek would fail and tellg would return -1 as the size.
    in.clear();
    in.seekg(0, std::ios::end);
    p.size = static_cast<int64_t>(in.tellg());
    return p;
}

ReportOutcome runReport(Workspace& ws, HostServices& host, Platform& platform, const ReportRequest& request) {
    ReportOutcome outcome;
    AnalysisPaths first = analysisPathsOf(request.firstDatabase);
    AnalysisPaths second = analysisPathsOf(request.secondDatabase);
    outcome.directory = request.directory.empty() ? defaultReportDirectory(first.ana, second.ana) : request.directory;
    HtmlReportOptions options;
    options.directory = outcome.directory;
    options.allPairs = request.allPairs;
    // An analysis file named itself has no program to describe.
    auto describe = [](const AnalysisPaths& files, const std::string& named) {
        HtmlProgram p = files.source.empty() ? HtmlProgram{named, "analysis file only", -1} : describeProgram(files.source);
        p.name = named;
        return p;
    };
    options.first = describe(first, request.firstDatabase);
    options.second = describe(second, request.secondDatabase);
    options.progress = request.progress;
    options.extendedBlocks = request.match.mode != MatchMode::Exact;

    // The log goes into the folder, so the folder is made before the log is opened.
    std::error_code ec;
    std::filesystem::create_directories(outcome.directory, ec);
    if (ec) {
        host.showMessage("ERROR: " + plainText(outcome.directory) + ": cannot create the folder: " + ec.message() +
                         "\n");
        return outcome;
    }
    CompareFileOptions files;
    files.outDir = request.directory;
    files.check = request.check;
    files.chosen.log = true;
    files.addOutputs = [&](ComparisonOutputs& outputs) { outputs.add(htmlReportOutput(options, &outcome.report)); };
    CompareWithOutcome compared;
    runChosenComparison(ws, host, platform, request.firstDatabase, request.secondDatabase,
                        pathInDirectory(outcome.directory, "results.txt"), request.match, {}, &compared, files);
    outcome.written = compared.ran && compared.logWritten && compared.resultsSaved && outcome.report.written;
    return outcome;
}

}  // namespace qm
