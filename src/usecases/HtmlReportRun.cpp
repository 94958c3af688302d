#include "usecases/HtmlReportRun.h"

#include <filesystem>
#include <fstream>

#include "io/Paths.h"
#include "io/AnalysisNames.h"
#include "usecases/CompareWith.h"

namespace qm {

namespace {

uint32_t le16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

const char* machineName(uint32_t machine) {
    switch (machine) {
        case 3: case 0x14c: return "i386";
        case 62: case 0x8664: return "x86-64";
        default: return "other machine";
    }
}

/// The format of a program from the first bytes of its file (at most 4 KiB of them).
std::string formatOf(const std::string& head) {
    if (head.size() >= 20 && head.compare(0, 4, "\x7f" "ELF") == 0) {
        std::string bits = head[4] == 2 ? "64-bit" : head[4] == 1 ? "32-bit" : "";
        return "ELF " + bits + " " + machineName(le16(head, 18));
    }
    if (head.size() >= 0x40 && head.compare(0, 2, "MZ") == 0) {
        uint32_t pe = le32(head, 0x3c);
        if (pe <= head.size() - 26 && head.compare(pe, 4, std::string("PE\0\0", 4)) == 0) {
            uint32_t magic = le16(head, pe + 24);
            return std::string(magic == 0x20b ? "PE32+ " : "PE32 ") + machineName(le16(head, pe + 4));
        }
        return "MZ program";
    }
    size_t i = 0;
    while (i < head.size() && (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t')) ++i;
    if (i < head.size() && head[i] == '{') return "host database (JSON)";
    return "unknown format";
}

}  // namespace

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
    options.layout = request.layout;
    options.extendedBlocks = request.match.mode != MatchMode::Exact;

    // The log goes into the folder, so the folder is made before the log is opened.
    std::error_code ec;
    std::filesystem::create_directories(outcome.directory, ec);
    if (ec) {
        host.showMessage("ERROR: " + outcome.directory + ": cannot create the folder: " + ec.message() + "\n");
        return outcome;
    }
    CompareFileOptions files;
    files.outDir = request.directory;
    files.check = request.check;
    files.addOutputs = [&](ComparisonOutputs& outputs) { outputs.add(htmlReportOutput(options, &outcome.report)); };
    CompareWithOutcome compared;
    runChosenComparison(ws, host, platform, request.firstDatabase, request.secondDatabase,
                        pathInDirectory(outcome.directory, "results.txt"), request.match, {}, &compared, files);
    outcome.written = compared.ran && compared.logWritten && compared.resultsSaved && outcome.report.written;
    return outcome;
}

}  // namespace qm
