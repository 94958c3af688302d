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
    // The files are read one after the other, each let go once parsed (an analysis of a large
    // program is some hundred megabytes); the second is opened and its tag read first, so
    // that its refusals come first, as when both were read at once.
    Result<FileView> firstFile = viewWholeFile(firstAnalysis);
    Result<std::string> secondHead = readFileHead(secondAnalysis, 4);
    if (!firstFile || !secondHead) {
        ctx.host.message("ERROR: analized files don't exist !\n");
        return false;
    }
    auto versionRefusal = [&](bool firstTagged) {
        ctx.host.message("ERROR: Different file versions, please take the analysis again\n");
        // The box names the file, as the comparison's does.
        ctx.platform.messageBox((firstTagged ? secondAnalysis : firstAnalysis) +
                                    ": an analysis file of another version; take the analysis again",
                                "ERROR");
    };
    if (!hasAnalysisVersionTag(firstFile.value().bytes()) || !hasAnalysisVersionTag(secondHead.value())) {
        versionRefusal(hasAnalysisVersionTag(firstFile.value().bytes()));
        return false;
    }
    ctx.host.message("loading functions to compare ...\n");
    // Both files are read and checked before either is added to its set.
    Result<ParsedAnalysis> parsedFirst = parseAnalysisEntries(firstFile.value().bytes(), 4, firstAnalysis);
    firstFile.value().release();
    if (!parsedFirst) {
        ctx.host.message("ERROR: %s\n", parsedFirst.error().text().c_str());
        return false;
    }
    Result<FileView> secondFile = viewWholeFile(secondAnalysis);
    if (!secondFile) {
        ctx.host.message("ERROR: analized files don't exist !\n");
        return false;
    }
    if (!hasAnalysisVersionTag(secondFile.value().bytes())) {  // replaced since its tag was read
        versionRefusal(true);
        return false;
    }
    Result<ParsedAnalysis> parsedSecond = parseAnalysisEntries(secondFile.value().bytes(), 4, secondAnalysis);
    secondFile.value().release();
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

namespace {

/// One side of loadFunctionPair: the index of its file, the record asked for and the records
/// whose signature speaks, built while the file's bytes are at hand.
struct IndexedSide {
    AnalysisIndex index;
    std::unique_ptr<FunctionRecord> record;
    uint32_t position = 0;
    std::vector<std::unique_ptr<FunctionRecord>> speaking;
};

/// Indexes `bytes` and builds what the side needs of it; the error line is shown as
/// loadPairAnalyses shows it.
bool indexSide(BrowseContext& ctx, std::string_view bytes, const std::string& path, uint32_t start,
               IndexedSide& side) {
    Result<AnalysisIndex> index = indexAnalysisEntries(bytes, 4, path);
    if (!index) {
        ctx.host.message("ERROR: %s\n", index.error().text().c_str());
        return false;
    }
    side.index = std::move(index).value();
    auto build = [&](uint32_t i) {
        Result<std::unique_ptr<FunctionRecord>> r = parseAnalysisEntryAt(bytes, side.index.offsets[i], path);
        return r ? std::move(r).value() : nullptr;  // cannot fail: the walk checked the entry
    };
    if (side.index.starts.find(start, &side.position)) side.record = build(side.position);
    for (uint32_t i : side.index.speakingSignatures) side.speaking.push_back(build(i));
    return true;
}

/// Puts the side's record, when it has one, alone into `set`.
FunctionRecord* installSide(IndexedSide& side, FunctionSet& set) {
    if (!side.record) return nullptr;
    FunctionRecord* r = side.record.get();
    set.owned.push_back(std::move(side.record));
    set.starts.push(r->startAddress);
    set.records.push(r);
    return r;
}

}  // namespace

bool loadFunctionPair(BrowseContext& ctx, const std::string& firstAnalysis, const std::string& secondAnalysis,
                      uint32_t firstStart, uint32_t secondStart) {
    Result<FileView> firstFile = viewWholeFile(firstAnalysis);
    Result<std::string> secondHead = readFileHead(secondAnalysis, 4);
    if (!firstFile || !secondHead) {
        ctx.host.message("ERROR: analized files don't exist !\n");
        return false;
    }
    auto versionRefusal = [&](bool firstTagged) {
        ctx.host.message("ERROR: Different file versions, please take the analysis again\n");
        ctx.platform.messageBox((firstTagged ? secondAnalysis : firstAnalysis) +
                                    ": an analysis file of another version; take the analysis again",
                                "ERROR");
    };
    if (!hasAnalysisVersionTag(firstFile.value().bytes()) || !hasAnalysisVersionTag(secondHead.value())) {
        versionRefusal(hasAnalysisVersionTag(firstFile.value().bytes()));
        return false;
    }
    ctx.host.message("loading functions to compare ...\n");
    IndexedSide first, second;
    bool indexed = indexSide(ctx, firstFile.value().bytes(), firstAnalysis, firstStart, first);
    firstFile.value().release();
    if (!indexed) return false;
    Result<FileView> secondFile = viewWholeFile(secondAnalysis);
    if (!secondFile) {
        ctx.host.message("ERROR: analized files don't exist !\n");
        return false;
    }
    if (!hasAnalysisVersionTag(secondFile.value().bytes())) {
        versionRefusal(true);
        return false;
    }
    indexed = indexSide(ctx, secondFile.value().bytes(), secondAnalysis, secondStart, second);
    secondFile.value().release();
    if (!indexed) return false;

    // The features of the two records alone, when both files are there, sound and belong to
    // their analyses (each file is still read and checked whole).
    std::optional<std::vector<FunctionFeatures>> firstFeatures, secondFeatures;
    if (ctx.extendedBlocks) {
        auto read = [](const std::string& analysisPath, const IndexedSide& side) {
            std::vector<uint32_t> positions;
            if (side.record) positions.push_back(side.position);
            Result<std::optional<std::vector<FunctionFeatures>>> features =
                readFeaturesOf(featuresPathFor(analysisPath), side.index, positions);
            return features ? std::move(features).value() : std::nullopt;
        };
        firstFeatures = read(firstAnalysis, first);
        if (firstFeatures) secondFeatures = read(secondAnalysis, second);
    }
    sayInstallMessages(first.index, first.speaking, ctx.host);
    FunctionRecord* a = installSide(first, ctx.ws.firstSet);
    sayInstallMessages(second.index, second.speaking, ctx.host);
    FunctionRecord* b = installSide(second, ctx.ws.secondSet);
    if (firstFeatures && secondFeatures) {
        // Only the two records' features are kept, each linked to its record as indexFeatures
        // links record i to function i of its file.
        ctx.ws.firstFeatures.functions = std::move(*firstFeatures);
        ctx.ws.secondFeatures.functions = std::move(*secondFeatures);
        if (a) ctx.ws.featureIndex[a] = &ctx.ws.firstFeatures.functions.front();
        if (b) ctx.ws.featureIndex[b] = &ctx.ws.secondFeatures.functions.front();
        ctx.ws.featuresLoaded = true;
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
