#include "usecases/CompareAnalyses.h"

#include <optional>

#include "files/AnalysisFile.h"
#include "io/FileIO.h"
#include "matching/ClassifyChanged.h"
#include "matching/MatchByName.h"
#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"
#include "matching/MatchSameShape.h"
#include "matching/MatchThroughCallers.h"
#include "matching/MatchThroughTables.h"
#include "report/LogFile.h"

namespace qm {

void matchFunctions(MatchState& ws, HostServices& host, int useSymbols) {
    MatchRun run(ws, host);
    for (FunctionRecord* q : ws.pendingSecond) run.pendingSecond.push(q);
    keepOnly(ws.pendingSecond, {});

    if (useSymbols == 1) matchByName(run);
    matchIdentical(run);
    matchSameShape(run);
    matchCallersPass(run);
    matchThroughTables(run);
    // The rest of the second version, in the second file's order.
    for (FunctionRecord* q : run.pendingSecond.remaining()) ws.unmatchedSecond.push(q);
    promoteIdenticalChanged(ws);
    classifyChanged(ws);
}

namespace {

/// The log file: created at once (a temporary file beside it), so that a log that cannot be
/// created stops the comparison before anything is loaded; written and renamed over the
/// target at the end. Dropped unwritten, it leaves nothing behind.
class PendingLog {
public:
    explicit PendingLog(std::string path) : path_(std::move(path)) {}

    bool create() {
        Result<PendingFile> file = PendingFile::create(path_);
        if (!file) return false;
        file_.emplace(std::move(file).value());
        return true;
    }

    bool commit(const std::string& text, std::string& error) {
        Status written = file_->write(text);
        if (written) written = file_->commit();
        file_.reset();
        if (!written) error = written.error().text();
        return written.ok();
    }

private:
    std::string path_;
    std::optional<PendingFile> file_;
};

}  // namespace

CompareOutcome compareAnalyses(MatchState& ws, HostServices& host, Platform& platform,
                               const std::string& firstPath, const std::string& secondPath,
                               const std::string& logPath, int useSymbols) {
    CompareOutcome outcome;
    std::string firstBytes, secondBytes, error;
    Result<std::string> firstFile = readWholeFile(firstPath);
    if (!firstFile) return outcome;
    Result<std::string> secondFile = readWholeFile(secondPath);
    if (!secondFile) return outcome;
    firstBytes = std::move(firstFile).value();
    secondBytes = std::move(secondFile).value();
    if (!hasAnalysisVersionTag(firstBytes) || !hasAnalysisVersionTag(secondBytes)) {
        host.message("ERROR: Different file versions, please take the analysis again\n");
        return outcome;
    }
    // Both files are read and checked in full before the log is touched.
    Result<ParsedAnalysis> first = parseAnalysisEntries(firstBytes, 4, firstPath);
    if (!first) {
        outcome.refusal = first.error().text();
        return outcome;
    }
    Result<ParsedAnalysis> second = parseAnalysisEntries(secondBytes, 4, secondPath);
    if (!second) {
        outcome.refusal = second.error().text();
        return outcome;
    }
    firstBytes.clear();
    secondBytes.clear();

    PendingLog log(logPath);
    if (!log.create()) {
        platform.messageBox("cannot open log file", "ERROR");
        return outcome;
    }

    host.message("loading %s ...\n", firstPath.c_str());
    installAnalysis(std::move(first).value(), ws.firstSet, host);
    for (FunctionRecord* r : ws.firstSet.records) ws.pendingFirst.push(r);
    host.message("loading %s ...\n", secondPath.c_str());
    installAnalysis(std::move(second).value(), ws.secondSet, host);
    for (FunctionRecord* r : ws.secondSet.records) ws.pendingSecond.push(r);

    host.message("loaded functions for file1: %i\n", static_cast<int32_t>(ws.pendingFirst.count()));
    host.message("loaded functions for file2: %i\n", static_cast<int32_t>(ws.pendingSecond.count()));
    host.message("comparing functions ...\n");
    matchFunctions(ws, host, useSymbols);

    std::string text = writeReport(ws, host);
    outcome.result = 1;
    if (log.commit(text, error)) {
        outcome.logWritten = true;
        host.message("logued output in %s\n", logPath.c_str());
    } else {
        host.message("ERROR: %s\n", error.c_str());
    }
    return outcome;
}

}  // namespace qm
