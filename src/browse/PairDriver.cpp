#include "browse/PairDriver.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "analysis/Lookups.h"
#include "analysis/OwnGraph.h"
#include "browse/ResultsChooser.h"
#include "files/AnalysisFile.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "host/Threads.h"
#include "io/AnalysisNames.h"
#include "io/FileIO.h"
#include "report/ResultsFile.h"

namespace qm {

const char* const FunctionAddressesForm =
    "Write function addresses to compare\n"
    "quillmere v1.01b r1\n"
    "Give the start address of a function of this database (function1)\n"
    "and of a function of the other database (function2), in hexadecimal.\n"
    "\n\n<function1\t:$:500:16:::>\n\n<function2\t:$:500:16:::>\n\n\n";

namespace {

/// The refusals of two analysis files before anything is read of them: one missing (or
/// unreadable), or either without this version's tag (the box names the file, as the
/// comparison's does). False after the message.
bool bothThereAndOfThisVersion(BrowseContext& ctx, const std::string& firstAnalysis,
                               const std::string& secondAnalysis, bool bothThere, bool firstTagged,
                               bool secondTagged) {
    if (!bothThere) {
        ctx.host.message("ERROR: analized files don't exist !\n");
        return false;
    }
    if (!firstTagged || !secondTagged) {
        ctx.host.message("ERROR: Different file versions, please take the analysis again\n");
        ctx.platform.messageBox((firstTagged ? secondAnalysis : firstAnalysis) +
                                    ": an analysis file of another version; take the analysis again",
                                "ERROR");
        return false;
    }
    return true;
}

/// Cuts the records of `set` to their own code (OwnGraph.h), as the comparison's default mode
/// does, with the block texts of the disassembly text file beside `analysis` (and `features`,
/// when given, with them). Nothing is cut when that file cannot be read: the graphs cannot show
/// the blocks' texts then either, and say so when they are drawn.
void cutToOwnCodeBeside(const std::string& analysis, FunctionSet& set, FeatureSet* features) {
    Result<FileView> texts = viewWholeFile(filesOfAnalysis(analysis).dis);
    if (!texts) return;
    std::string_view bytes = texts.value().bytes();
    cutToOwnCode(set, features, [bytes](const BlockRecord& b) { return blockTextIn(bytes, b); });
}

}  // namespace

bool loadPairAnalyses(BrowseContext& ctx, const std::string& firstAnalysis,
                      const std::string& secondAnalysis) {
    // The files are read one after the other, each let go once parsed (an analysis of a large
    // program is some hundred megabytes); the second is opened and its tag read first, so
    // that its refusals come first, as when both were read at once.
    Result<FileView> firstFile = viewWholeFile(firstAnalysis);
    Result<std::string> secondHead = readFileHead(secondAnalysis, 4);
    if (!bothThereAndOfThisVersion(ctx, firstAnalysis, secondAnalysis, firstFile && secondHead,
                                   firstFile && hasAnalysisVersionTag(firstFile.value().bytes()),
                                   secondHead && hasAnalysisVersionTag(secondHead.value())))
        return false;
    ctx.host.message("loading functions to compare ...\n");
    // Both files are read and checked before either is added to its set.
    Result<ParsedAnalysis> parsedFirst = parseAnalysisEntries(firstFile.value().bytes(), 4, firstAnalysis);
    firstFile.value().release();
    if (!parsedFirst) {
        ctx.host.message("ERROR: %s\n", parsedFirst.error().text().c_str());
        return false;
    }
    Result<FileView> secondFile = viewWholeFile(secondAnalysis);
    // Refused again when it went, or was replaced by another version, since its tag was read.
    if (!bothThereAndOfThisVersion(ctx, firstAnalysis, secondAnalysis, bool(secondFile), true,
                                   secondFile && hasAnalysisVersionTag(secondFile.value().bytes())))
        return false;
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
            Result<std::optional<FeatureSet>> features = readFeaturesFile(filesOfAnalysis(analysisPath).features, parsed);
            return features ? std::move(features).value() : std::nullopt;
        };
        firstFeatures = read(firstAnalysis, parsedFirst.value());
        if (firstFeatures) secondFeatures = read(secondAnalysis, parsedSecond.value());
    }
    installAnalysis(std::move(parsedFirst).value(), ctx.ws.firstSet, ctx.host);
    installAnalysis(std::move(parsedSecond).value(), ctx.ws.secondSet, ctx.host);
    bool features = firstFeatures && secondFeatures;
    if (features) {
        ctx.ws.firstFeatures = std::move(*firstFeatures);
        ctx.ws.secondFeatures = std::move(*secondFeatures);
        ctx.ws.indexFeatures();
    }
    // The default mode draws each function's own code, as the comparison compares it.
    if (ctx.extendedBlocks) {
        cutToOwnCodeBeside(firstAnalysis, ctx.ws.firstSet, features ? &ctx.ws.firstFeatures : nullptr);
        cutToOwnCodeBeside(secondAnalysis, ctx.ws.secondSet, features ? &ctx.ws.secondFeatures : nullptr);
    }
    return true;
}

namespace {

/// One side of loadFunctionPair: the index of its file, the record asked for and the records
/// whose signature speaks, built while the file's bytes are at hand, and the record's
/// features. Made without a word: what it says is said afterwards, in the order of the work.
struct IndexedSide {
    /// The file's view (an error when it cannot be read), and whether it begins with the
    /// version tag.
    Result<FileView> file = Error{};
    bool tagged = false;
    Result<AnalysisIndex> index = Error{};
    std::unique_ptr<FunctionRecord> record;
    uint32_t position = 0;
    std::vector<std::unique_ptr<FunctionRecord>> speaking;
    std::vector<uint32_t> missingCallers;
    /// The features of `record` (none when it has none): nothing when the features file is
    /// missing, damaged or of another analysis.
    std::optional<std::vector<FunctionFeatures>> features;
};

/// Indexes the file of the side (viewed already, or viewed here) and builds what the side
/// needs of it; the file is let go once its bytes are no longer needed.
void indexSide(const std::string& path, uint32_t start, bool withFeatures, IndexedSide& side) {
    if (!side.file) side.file = viewWholeFile(path);
    if (!side.file) return;
    FileView& view = side.file.value();
    std::string_view bytes = view.bytes();
    side.tagged = hasAnalysisVersionTag(bytes);
    if (!side.tagged) return;
    // The walk gives back what it has passed (some hundred megabytes on a large program), so
    // that both files can be walked at once.
    size_t given = 0;
    side.index = indexAnalysisEntries(bytes, 4, path, [&](size_t passed) {
        view.giveBack(given, passed);
        given = passed;
    });
    if (!side.index) return;
    const AnalysisIndex& index = side.index.value();
    auto build = [&](uint32_t i) {
        Result<std::unique_ptr<FunctionRecord>> r = parseAnalysisEntryAt(bytes, index.offsets[i], path);
        return r ? std::move(r).value() : nullptr;  // cannot fail: the walk checked the entry
    };
    if (index.starts.find(start, &side.position)) side.record = build(side.position);
    for (uint32_t i : index.speakingSignatures) side.speaking.push_back(build(i));
    // The default mode cuts the record to its own code: the functions its graph may run into
    // (those it refers to, and those whose starts are its blocks' or their links) are built
    // beside it, with all that decides the cut (the references to them, their first blocks).
    std::vector<uint32_t> positions;
    if (side.record) positions.push_back(side.position);
    std::vector<std::unique_ptr<FunctionRecord>> reached;
    if (withFeatures && side.record) {
        auto reach = [&](uint32_t address) {
            uint32_t at = 0;
            if (address == start || !index.starts.find(address, &at)) return;
            if (std::find(positions.begin(), positions.end(), at) != positions.end()) return;
            positions.push_back(at);
            reached.push_back(build(at));
        };
        for (const auto& b : side.record->blocks) {
            reach(b->startAddress);
            for (uint32_t s : b->successors) reach(s);
        }
        for (uint32_t i = 0, n = index.starts.count(); i < n; ++i) {
            auto from = index.callerStarts.begin() + static_cast<std::ptrdiff_t>(i == 0 ? 0 : index.callerEnds[i - 1]);
            auto to = index.callerStarts.begin() + static_cast<std::ptrdiff_t>(index.callerEnds[i]);
            if (std::find(from, to, start) != to) reach(index.starts.get(i));
        }
    }
    view.release();
    side.missingCallers = missingCallers(index);
    if (!withFeatures) return;
    Result<std::optional<std::vector<FunctionFeatures>>> features =
        readFeaturesOf(filesOfAnalysis(path).features, index, positions);
    if (features) side.features = std::move(features).value();
    if (!side.record) return;
    FunctionSet set;
    FunctionRecord* record = side.record.get();
    set.records.push(record);
    set.owned.push_back(std::move(side.record));
    for (auto& r : reached) {
        set.records.push(r.get());
        set.owned.push_back(std::move(r));
    }
    FeatureSet cut;
    if (side.features) cut.functions = std::move(*side.features);
    cutToOwnCodeBeside(path, set, side.features ? &cut : nullptr);
    side.record = std::move(set.owned.front());
    if (side.features) {
        cut.functions.resize(1);
        side.features = std::move(cut.functions);
    }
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

/// The two sides and what is known of the files before they are indexed.
struct FunctionPairReading::State {
    std::string firstAnalysis, secondAnalysis;
    uint32_t firstStart = 0, secondStart = 0;
    bool withFeatures = false;
    IndexedSide first, second;
    Result<std::string> secondHead = Error{};
    bool firstTagged = false, secondHeadTagged = false;

    /// Reads both files as loadFunctionPair needs them: the first viewed and the second's tag
    /// read; when both are there and tagged, both sides worked out at once, each on a thread
    /// of its own.
    void read() {
        first.file = viewWholeFile(firstAnalysis);
        secondHead = readFileHead(secondAnalysis, 4);
        if (!first.file || !secondHead) return;
        firstTagged = hasAnalysisVersionTag(first.file.value().bytes());
        secondHeadTagged = hasAnalysisVersionTag(secondHead.value());
        if (!firstTagged || !secondHeadTagged) {
            first.file.value().release();
            return;
        }
        runParts(2, [&](size_t part) {
            if (part == 0)
                indexSide(firstAnalysis, firstStart, withFeatures, first);
            else
                indexSide(secondAnalysis, secondStart, withFeatures, second);
        });
    }
};

FunctionPairReading::FunctionPairReading(const std::string& firstAnalysis, const std::string& secondAnalysis,
                                         uint32_t firstStart, uint32_t secondStart, bool withFeatures)
    : state_(std::make_unique<State>()) {
    state_->firstAnalysis = firstAnalysis;
    state_->secondAnalysis = secondAnalysis;
    state_->firstStart = firstStart;
    state_->secondStart = secondStart;
    state_->withFeatures = withFeatures;
    try {
        thread_ = std::thread([this] {
            try {
                state_->read();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    } catch (const std::system_error&) {  // no thread: wait() reads on the calling thread
    }
}

FunctionPairReading::~FunctionPairReading() {
    if (thread_.joinable()) thread_.join();
}

FunctionPairReading::State& FunctionPairReading::wait() {
    if (thread_.joinable())
        thread_.join();
    else if (!done_)
        state_->read();
    done_ = true;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return *state_;
}

bool loadFunctionPair(BrowseContext& ctx, const std::string& firstAnalysis, const std::string& secondAnalysis,
                      uint32_t firstStart, uint32_t secondStart) {
    FunctionPairReading reading(firstAnalysis, secondAnalysis, firstStart, secondStart, ctx.extendedBlocks);
    return loadFunctionPair(ctx, reading);
}

bool loadFunctionPair(BrowseContext& ctx, FunctionPairReading& reading) {
    FunctionPairReading::State& read = reading.wait();
    const std::string& firstAnalysis = read.firstAnalysis;
    const std::string& secondAnalysis = read.secondAnalysis;
    IndexedSide& first = read.first;
    IndexedSide& second = read.second;
    if (!bothThereAndOfThisVersion(ctx, firstAnalysis, secondAnalysis, first.file && read.secondHead,
                                   read.firstTagged, read.secondHeadTagged))
        return false;
    ctx.host.message("loading functions to compare ...\n");
    if (!first.index) {
        ctx.host.message("ERROR: %s\n", first.index.error().text().c_str());
        return false;
    }
    // Refused again when it went, or was replaced by another version, since its tag was read.
    if (!bothThereAndOfThisVersion(ctx, firstAnalysis, secondAnalysis, bool(second.file), true, second.tagged))
        return false;
    if (!second.index) {
        ctx.host.message("ERROR: %s\n", second.index.error().text().c_str());
        return false;
    }
    // The features of the two records, when both features files are there, sound and belong
    // to their analyses.
    bool features = ctx.extendedBlocks && first.features && second.features;
    sayInstallMessages(first.speaking, first.missingCallers, ctx.host);
    FunctionRecord* a = installSide(first, ctx.ws.firstSet);
    sayInstallMessages(second.speaking, second.missingCallers, ctx.host);
    FunctionRecord* b = installSide(second, ctx.ws.secondSet);
    if (features) {
        // Only the two records' features are kept, each linked to its record as indexFeatures
        // links record i to function i of its file.
        ctx.ws.firstFeatures.functions = std::move(*first.features);
        ctx.ws.secondFeatures.functions = std::move(*second.features);
        if (a) ctx.ws.featureIndex[a] = &ctx.ws.firstFeatures.functions.front();
        if (b) ctx.ws.featureIndex[b] = &ctx.ws.secondFeatures.functions.front();
        ctx.ws.featuresLoaded = true;
    }
    return true;
}

bool comparePairByAddress(BrowseContext& ctx, const std::string& firstAnalysis,
                          const std::string& secondAnalysis, uint32_t firstStart,
                          uint32_t secondStart) {
    FunctionRecord* first = setRecordByStart(ctx.ws.firstSet, firstStart);
    FunctionRecord* second = setRecordByStart(ctx.ws.secondSet, secondStart);
    if (!first || !second) {
        ctx.host.message("ERROR: the function %x or function %x don't exist !\n", firstStart, secondStart);
        return false;
    }
    return compareFunctionPair(ctx, firstAnalysis, secondAnalysis, *first, *second);
}

bool runPairComparison(BrowseContext& ctx, int mode, const std::string& firstAnalysis,
                       const std::string& secondAnalysis) {
    if (!loadPairAnalyses(ctx, firstAnalysis, secondAnalysis)) return false;
    if (mode == 1) {
        // Where the results are required (browse on the command line) they must be those of
        // these two analyses; the menu lists what the file holds, a row naming no function
        // with "-".
        if (ctx.resultsRequired) {
            if (!loadResultsFileOf(ctx.results, ctx.host, firstAnalysis, secondAnalysis, ctx.ws, ctx.resultsDirectory))
                return false;
        } else {
            loadResultsFile(ctx.results, ctx.host, firstAnalysis, secondAnalysis, ctx.resultsDirectory);
        }
        browseResults(ctx, firstAnalysis, secondAnalysis);
        return true;
    }
    uint32_t firstStart = 0;
    uint32_t secondStart = 0;
    for (;;) {
        std::vector<FormField> fields{FormField::ofAddress(&firstStart), FormField::ofAddress(&secondStart)};
        if (ctx.host.askForm(FunctionAddressesForm, fields) != 1) break;
        comparePairByAddress(ctx, firstAnalysis, secondAnalysis, firstStart, secondStart);
    }
    return true;
}

Result<std::vector<NamedFunction>> functionsNamed(const std::string& analysisPath, const std::string& name) {
    Result<FileView> file = viewWholeFile(analysisPath);
    if (!file) return file.error();
    std::string_view bytes = file.value().bytes();
    if (!hasAnalysisVersionTag(bytes))
        return Error{analysisPath, std::nullopt, "not an analysis file of this version; take the analysis again"};
    Result<AnalysisIndex> index = indexAnalysisEntries(bytes, 4, analysisPath);
    if (!index) return index.error();
    auto text = [&](size_t at) {
        const char* p = bytes.data() + at;
        return std::string(p, strnlen(p, NameFieldSize));
    };
    std::vector<NamedFunction> exact, withParameters;
    const AnalysisIndex& ix = index.value();
    for (size_t i = 0; i < ix.offsets.size(); ++i) {
        size_t at = ix.offsets[i];
        std::string own = text(at + FunctionImage::offsetOf<&FunctionRecord::name>());
        std::string demangled = text(at + FunctionImage::offsetOf<&FunctionRecord::demangledName>());
        NamedFunction f{ix.starts.get(static_cast<uint32_t>(i)), demangled.empty() ? own : demangled};
        if (own == name || demangled == name) exact.push_back(f);
        else if (demangled.size() > name.size() && demangled.compare(0, name.size(), name) == 0 &&
                 demangled[name.size()] == '(')
            withParameters.push_back(f);
    }
    return exact.empty() ? withParameters : exact;
}

}  // namespace qm
