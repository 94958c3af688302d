#include "usecases/CompareAnalyses.h"

#include "analysis/OwnGraph.h"
#include "containers/Quoting.h"
#include "files/AnalysisStamp.h"
#include "files/AnalysisFile.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "host/Threads.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "matching/FeatureExtraction.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"

namespace qm {

CompareOutcome compareAnalyses(MatchState& ws, ResultLists& rows, HostServices& host,
                               Platform& platform, const std::string& firstPath,
                               const std::string& secondPath, ComparisonOutputs& outputs,
                               const MatchOptions& options,
                               const std::function<void()>& afterComparison) {
    CompareOutcome outcome;
    // Each file is let go as it is parsed: an analysis of a large program is some hundred
    // megabytes, and the records hold all that is needed. The second file is opened and its
    // tag read first, so that its refusals come before anything of the first is parsed, as
    // when both were read at once.
    auto versionRefusal = [&](bool firstTagged) {
        host.message("ERROR: Different file versions, please take the analysis again\n");
        outcome.refusal = (firstTagged ? secondPath : firstPath) +
                          ": an analysis file of another version; take the analysis again";
    };
    Result<FileView> firstFile = viewWholeFile(firstPath);
    if (!firstFile) {
        outcome.refusal = firstFile.error().text();
        return outcome;
    }
    Result<std::string> secondHead = readFileHead(secondPath, 4);
    if (!secondHead) {
        outcome.refusal = secondHead.error().text();
        return outcome;
    }
    if (!hasAnalysisVersionTag(firstFile.value().bytes()) || !hasAnalysisVersionTag(secondHead.value())) {
        versionRefusal(hasAnalysisVersionTag(firstFile.value().bytes()));
        return outcome;
    }
    // Both files are read and checked in full before the outputs are touched. Each file's pages
    // are let go as its entries are read, so that only the records take memory; with more than
    // one thread the second file is read beside the first, and the outcome is taken in the
    // order of reading one after the other (a fault of the first wins).
    const unsigned threads = options.threads ? options.threads : usableCores();
    auto parse = [](FileView& file, const std::string& path) {
        Result<ParsedAnalysis> parsed =
            parseAnalysisEntries(file.bytes(), 4, path, [&](size_t offset) { file.giveBack(0, offset); });
        file.release();
        return parsed;
    };
    std::optional<Result<ParsedAnalysis>> first, second;
    std::optional<Result<FileView>> secondFile;
    auto readSecond = [&] {
        secondFile.emplace(viewWholeFile(secondPath));
        if (secondFile->ok() && hasAnalysisVersionTag(secondFile->value().bytes()))
            second.emplace(parse(secondFile->value(), secondPath));
    };
    if (threads > 1) {
        runParts(2, [&](size_t part) {
            if (part == 0) first.emplace(parse(firstFile.value(), firstPath));
            else readSecond();
        });
    } else {
        first.emplace(parse(firstFile.value(), firstPath));
        if (first->ok()) readSecond();
    }
    if (!first->ok()) {
        outcome.refusal = first->error().text();
        return outcome;
    }
    if (!secondFile->ok()) {
        outcome.refusal = secondFile->error().text();
        return outcome;
    }
    if (!second) {  // replaced since its tag was read
        versionRefusal(true);
        return outcome;
    }
    if (!second->ok()) {
        outcome.refusal = second->error().text();
        return outcome;
    }

    // The default mode's steps use the features files beside the analysis files; they are
    // refused like a damaged analysis file, and when one is missing the exact passes run alone.
    MatchOptions effective = options;
    std::optional<FeatureSet> firstFeatures, secondFeatures;
    std::string missingFeatures;
    if (options.mode == MatchMode::Default) {
        // Each file is read and checked on its own (side by side with more than one thread);
        // the outcome is taken in order, the first file's before the second's.
        std::string paths[2] = {filesOfAnalysis(firstPath).features, filesOfAnalysis(secondPath).features};
        const ParsedAnalysis* parsed[2] = {&first->value(), &second->value()};
        std::optional<Result<std::optional<FeatureSet>>> read[2];
        auto readOne = [&](size_t k) { read[k].emplace(readFeaturesFile(paths[k], *parsed[k])); };
        if (threads > 1) {
            runParts(2, readOne);
        } else {
            readOne(0);
            if (read[0]->ok()) readOne(1);
        }
        std::optional<FeatureSet>* out[2] = {&firstFeatures, &secondFeatures};
        for (size_t k = 0; k < 2; ++k) {
            if (!read[k]->ok()) {
                outcome.refusal = read[k]->error().text();
                return outcome;
            }
            *out[k] = std::move(*read[k]).value();
            if (!*out[k] && missingFeatures.empty()) missingFeatures = paths[k];
        }
        if (!missingFeatures.empty()) effective.mode = MatchMode::Exact;
    }

    if (!outputs.open(host, platform)) {
        outcome.outputRefused = true;
        return outcome;
    }

    host.message("loading %s ...\n", plainText(firstPath).c_str());
    installAnalysis(std::move(*first).value(), ws.firstSet, host, threads);
    for (FunctionRecord* r : ws.firstSet.records) ws.pendingFirst.push(r);
    host.message("loading %s ...\n", plainText(secondPath).c_str());
    installAnalysis(std::move(*second).value(), ws.secondSet, host, threads);
    for (FunctionRecord* r : ws.secondSet.records) ws.pendingSecond.push(r);
    if (!missingFeatures.empty()) {
        host.message("extended steps skipped: no features file %s\n", plainText(missingFeatures).c_str());
    } else if (firstFeatures && secondFeatures) {
        ws.firstFeatures = std::move(*firstFeatures);
        ws.secondFeatures = std::move(*secondFeatures);
        ws.indexFeatures();
    }

    host.message("loaded functions for file1: %i\n", static_cast<int32_t>(ws.pendingFirst.count()));
    host.message("loaded functions for file2: %i\n", static_cast<int32_t>(ws.pendingSecond.count()));
    host.message("comparing functions ...\n");
    if (effective.mode == MatchMode::Default) {
        // The extended steps read the block texts besides the features files; without them
        // the exact passes run alone, on the graphs as taken.
        std::optional<Result<FileView>> texts[2];
        std::string unreadable;
        for (size_t k = 0; k < 2; ++k) {
            texts[k].emplace(viewWholeFile(filesOfAnalysis(k == 0 ? firstPath : secondPath).dis));
            if (!*texts[k] && unreadable.empty()) unreadable = texts[k]->error().text();
        }
        if (!unreadable.empty()) {
            host.message("extended steps skipped: %s\n", unreadable.c_str());
            effective.mode = MatchMode::Exact;
        } else {
            // Each function is compared by its own code: the graphs stop at the starts of the
            // functions they jump to.
            // The two sets are cut each on its own, side by side with more than one thread.
            FunctionSet* sets[2] = {&ws.firstSet, &ws.secondSet};
            FeatureSet* features[2] = {&ws.firstFeatures, &ws.secondFeatures};
            auto cut = [&](size_t k) {
                std::string_view bytes = texts[k]->value().bytes();
                cutToOwnCode(*sets[k], features[k], [bytes](const BlockRecord& b) { return blockTextIn(bytes, b); });
            };
            if (threads > 1) {
                runParts(2, cut);
            } else {
                cut(0);
                cut(1);
            }
        }
    }
    if (effective.mode == MatchMode::Default) {
        for (auto [path, set, features] : {std::tuple{&firstPath, &ws.firstSet, &ws.firstFeatures},
                                           std::tuple{&secondPath, &ws.secondSet, &ws.secondFeatures}}) {
            Status taken = extractFeatures(*set, filesOfAnalysis(*path).dis, *features, threads);
            if (!taken) {
                host.message("extended steps skipped: %s\n", taken.error().text().c_str());
                effective.mode = MatchMode::Exact;
                break;
            }
        }
    }
    matchFunctions(ws, host, effective);
    fillResultLists(ws, rows);

    outcome.result = true;
    // The default mode's outputs show the programs' own addresses; the exact mode's show the
    // analyses' as they are.
    ComparisonResult result{ws, rows, firstPath, secondPath};
    if (options.mode == MatchMode::Default) {
        result.firstOrigin = addressOriginOf(analysisPathsOf(firstPath));
        result.secondOrigin = addressOriginOf(analysisPathsOf(secondPath));
    }
    outputs.write(result, host, afterComparison);
    outcome.logWritten = outputs.written(LogWriter::Name);
    return outcome;
}

CompareOutcome compareAnalyses(MatchState& ws, HostServices& host, Platform& platform,
                               const std::string& firstPath, const std::string& secondPath,
                               const std::string& logPath, bool useSymbols) {
    ComparisonOutputs outputs;
    outputs.add(std::make_unique<LogWriter>(logPath));
    MatchOptions options;
    options.useSymbols = useSymbols;
    ResultLists rows;
    return compareAnalyses(ws, rows, host, platform, firstPath, secondPath, outputs, options);
}

}  // namespace qm
