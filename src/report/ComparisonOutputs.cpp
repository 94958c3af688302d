/*
 * Drives a comparison's output writers from one list, in the order they were added. After open,
 * write passes over the list once for the Comparison stage and once for the Results stage, keeping
 * each writer's outcome in its entry. written and writtenNames read those flags, which stay false
 * until write runs.
 */
#include "report/ComparisonOutputs.h"

#include "report/JsonReport.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"

namespace qm {

void ComparisonOutputs::add(std::unique_ptr<OutputWriter> writer) {
    entries_.push_back(Entry{std::move(writer), false});
}

bool ComparisonOutputs::open(MessageSink& messages, Platform& platform) {
    for (Entry& e : entries_)
        if (!e.writer->open(messages, platform)) return false;
    return true;
}

void ComparisonOutputs::writeStage(OutputStage stage, const ComparisonResult& result,
                                   MessageSink& messages) {
    // Entries of another stage keep their flag, so the second pass preserves the first one's
    // outcomes.
    for (Entry& e : entries_)
        if (e.writer->stage() == stage) e.written = e.writer->write(result, messages);
}

void ComparisonOutputs::write(const ComparisonResult& result, MessageSink& messages,
                              const std::function<void()>& afterComparison) {
    // Cleared up front so that afterComparison cannot see a Results flag left by an earlier write.
    for (Entry& e : entries_) e.written = false;
    writeStage(OutputStage::Comparison, result, messages);
    // Reaches every writer, whatever its stage and even if its write failed.
    for (Entry& e : entries_) e.writer->comparisonEnded();
    if (afterComparison) afterComparison();
    writeStage(OutputStage::Results, result, messages);
}

bool ComparisonOutputs::written(std::string_view name) const {
    // With duplicate names the first entry decides.
    for (const Entry& e : entries_)
        if (e.writer->name() == name) return e.written;
    return false;
}

std::vector<std::string> ComparisonOutputs::writtenNames() const {
    std::vector<std::string> names;
    for (const Entry& e : entries_)
        if (e.written) names.emplace_back(e.writer->name());
    return names;
}

ComparisonOutputs comparisonOutputs(const std::string& logPath, const std::string& databasePath,
                                    const std::string& resultsDir, const std::string& jsonPath,
                                    ChosenNames chosen) {
    ComparisonOutputs outputs;
    outputs.add(std::make_unique<LogWriter>(logPath, chosen.log));
    outputs.add(std::make_unique<ResultsFileWriter>(databasePath, resultsDir));
    if (!jsonPath.empty()) outputs.add(std::make_unique<JsonReportWriter>(jsonPath, chosen.json));
    return outputs;
}

}  // namespace qm
