#include "browse/PairDriver.h"

#include "analysis/Lookups.h"
#include "browse/ResultsChooser.h"
#include "files/AnalysisFile.h"
#include "files/FeaturesFile.h"
#include "io/FileIO.h"
#include "report/ResultsFile.h"

namespace qm {

const char* const FunctionAddressesForm =
    "Write function addresses to compare\n"
    "quillmere v1.01b r1\n"
    "Give the start address of a function of this database (function1)\n"
    "and of a function of the other database (function2), in hexadecimal.\n"
    "\n\n<function1\t:$:500:16:::>\n\n<function2\t:$:500:16:::>\n\n\n";

bool loadPairAnalyses(BrowseContext& ctx, const std::string& firstAnalysis,
                      const std::string& secondAnalysis) {
    Result<std::string> firstFile = readWholeFile(firstAnalysis);
    Result<std::string> secondFile = readWholeFile(secondAnalysis);
    if (!firstFile || !secondFile) {
        ctx.host.message("ERROR: analized files don't exist !\n");
        return false;
    }
    std::string first = std::move(firstFile).value(), second = std::move(secondFile).value();
    std::string error;
    if (!hasAnalysisVersionTag(first) || !hasAnalysisVersionTag(second)) {
        ctx.host.message("ERROR: Different file versions, please take the analysis again\n");
        // The box names the file, as the comparison's does.
        ctx.platform.messageBox((hasAnalysisVersionTag(first) ? secondAnalysis : firstAnalysis) +
                                    ": an analysis file of another version; take the analysis again",
                                "ERROR");
        return false;
    }
    ctx.host.message("loading functions to compare ...\n");
    // Both files are read and checked before either is added to its set.
    Result<ParsedAnalysis> parsedFirst = parseAnalysisEntries(first, 4, firstAnalysis);
    if (!parsedFirst) {
        ctx.host.message("ERROR: %s\n", parsedFirst.error().text().c_str());
        return false;
    }
    Result<ParsedAnalysis> parsedSecond = parseAnalysisEntries(second, 4, secondAnalysis);
    if (!parsedSecond) {
        ctx.host.message("ERROR: %s\n", parsedSecond.error().text().c_str());
        return false;
    }
    // The extended block pairing also takes the string literals of each block from the
    // features files beside the analysis files, when both are there and sound; without them it
    // pairs on the block texts alone, so nothing is said about them.
    std::optional<FeatureSet> firstFeatures, secondFeatures;
    if (ctx.extendedBlocks) {
        auto read = [](const std::string& analysisPath, const ParsedAnalysis& parsed) {
            Result<std::optional<FeatureSet>> features = readFeaturesFile(featuresPathFor(analysisPath), parsed);
            return features ? std::move(features).value() : std::nullopt;
        };
        firstFeatures = read(firstAnalysis, parsedFirst.value());
        if (firstFeatures) secondFeatures = read(secondAnalysis, parsedSecond.value());
    }
    installAnalysis(std::move(parsedFirst).value(), ctx.ws.firstSet, ctx.host);
    installAnalysis(std::move(parsedSecond).value(), ctx.ws.secondSet, ctx.host);
    if (firstFeatures && secondFeatures) {
        ctx.ws.firstFeatures = std::move(*firstFeatures);
        ctx.ws.secondFeatures = std::move(*secondFeatures);
        ctx.ws.indexFeatures();
    }
    return true;
}

int comparePairByAddress(BrowseContext& ctx, const std::string& firstAnalysis,
                         const std::string& secondAnalysis, uint32_t firstStart,
                         uint32_t secondStart) {
    FunctionRecord* first = setRecordByStart(ctx.ws.firstSet, firstStart);
    FunctionRecord* second = setRecordByStart(ctx.ws.secondSet, secondStart);
    if (!first || !second) {
        ctx.host.message("ERROR: the function %x or function %x don't exist !\n", firstStart, secondStart);
        return 0;
    }
    return compareFunctionPair(ctx, firstAnalysis, secondAnalysis, *first, *second);
}

int runPairComparison(BrowseContext& ctx, int mode, const std::string& firstAnalysis,
                      const std::string& secondAnalysis) {
    if (!loadPairAnalyses(ctx, firstAnalysis, secondAnalysis)) return 0;
    if (mode == 1) {
        if (!loadResultsFile(ctx.results, ctx.host, firstAnalysis, secondAnalysis, ctx.resultsDirectory,
                             ctx.resultsRequired) &&
            ctx.resultsRequired)
            return 0;
        browseResults(ctx, firstAnalysis, secondAnalysis);
        return 1;
    }
    uint32_t firstStart = 0;
    uint32_t secondStart = 0;
    for (;;) {
        std::vector<FormField> fields{FormField::ofAddress(&firstStart), FormField::ofAddress(&secondStart)};
        if (ctx.host.askForm(FunctionAddressesForm, fields) != 1) break;
        comparePairByAddress(ctx, firstAnalysis, secondAnalysis, firstStart, secondStart);
    }
    return 1;
}

}  // namespace qm
