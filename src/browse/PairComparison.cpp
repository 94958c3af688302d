#include "browse/PairComparison.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "browse/BlockMatcher.h"
#include "browse/ExtendedBlockPairing.h"
#include "files/DisassemblyFile.h"
#include "io/Paths.h"
#include "report/GraphFile.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

/// The viewer of the host on Windows: wingraph32.exe in the host executable's directory.
std::string hostViewer(Platform& platform) {
#ifdef _WIN32
    std::string exe = platform.executablePath();
    size_t sep = exe.find_last_of('\\');
    if (sep == std::string::npos) return {};
    return exe.substr(0, sep + 1) + "wingraph32.exe";
#else
    (void)platform;
    return {};
#endif
}

std::string viewerProgram(const BrowseContext& ctx) {
    return ctx.viewer.empty() ? hostViewer(ctx.platform) : ctx.viewer;
}

std::string hexKey(uint32_t address) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "p:%x", address);
    return buffer;
}

/// Callee keys from the function pairs of the results rows (identical, suspicious and changed):
/// a paired callee is named by the start of its second function on both sides.
class ResultCalleeKeys : public CalleeKeys {
public:
    explicit ResultCalleeKeys(const ResultLists& results) {
        uint32_t n = results.categories.count();
        for (uint32_t i = 0; i < n; ++i) {
            if (results.categories.get(i) > 3) continue;
            partnerOf_.emplace(results.firstAddresses.get(i), results.secondAddresses.get(i));
            seconds_.insert(results.secondAddresses.get(i));
        }
    }
    std::string keyOf(int side, uint32_t callee) const override {
        if (side == 0) {
            auto it = partnerOf_.find(callee);
            return it == partnerOf_.end() ? std::string() : hexKey(it->second);
        }
        return seconds_.count(callee) ? hexKey(callee) : std::string();
    }

private:
    std::unordered_map<uint32_t, uint32_t> partnerOf_;
    std::unordered_set<uint32_t> seconds_;
};

FunctionEvidence evidenceOf(const FunctionRecord& record, const std::string& disassemblyPath, int side,
                            const CalleeKeys& keys) {
    std::vector<std::string> texts(record.blocks.size());
    DisassemblyReader reader;
    if (reader.open(disassemblyPath)) {
        String text;
        for (size_t i = 0; i < record.blocks.size(); ++i)
            if (reader.readBlockText(*record.blocks[i], text)) texts[i] = text.text();
    }
    return gatherEvidence(record, texts, side, &keys);
}

}  // namespace

bool useSavedFunctionPairs(BrowseContext& ctx, const std::string& firstAnalysis,
                           const std::string& secondAnalysis) {
    return readResultsQuietly(ctx.results, firstAnalysis, secondAnalysis);
}

void matchPairBlocks(const BrowseContext& ctx, const std::string& firstTexts,
                     const std::string& secondTexts, FunctionRecord& first, FunctionRecord& second) {
    if (!ctx.extendedBlocks) {
        matchBlocks(first, second);
        return;
    }
    ResultCalleeKeys keys(ctx.results);
    FunctionEvidence a = evidenceOf(first, firstTexts, 0, keys);
    FunctionEvidence b = evidenceOf(second, secondTexts, 1, keys);
    matchBlocksExtended(first, second, a, b);
}

std::string graphFilePath(const BrowseContext& ctx, const std::string& name) {
    if (ctx.graphDirectory.empty()) return name;
    char last = ctx.graphDirectory.back();
    return ctx.graphDirectory + (last == '/' || last == '\\' ? "" : "/") + name;
}

bool hasGraphViewer(const BrowseContext& ctx) { return !viewerProgram(ctx).empty(); }

bool launchGraphViewer(BrowseContext& ctx, const std::string& graphFile) {
    std::string program = viewerProgram(ctx);
    if (program.empty()) return false;
    if (ctx.platform.startProcess(program, {"-remove", graphFile})) return true;
    if (!ctx.viewer.empty()) ctx.host.message("ERROR: cannot start the graph viewer %s\n", program.c_str());
    return false;
}

int compareFunctionPair(BrowseContext& ctx, const std::string& firstAnalysis,
                        const std::string& secondAnalysis, FunctionRecord& first,
                        FunctionRecord& second) {
    matchPairBlocks(ctx, replaceExtension(firstAnalysis, "dis"), replaceExtension(secondAnalysis, "dis"),
                    first, second);
    PairResult result{first, second, firstAnalysis, secondAnalysis};
    // The outputs of a pair, in the order they are written; one that fails stops the rest.
    GraphFileWriter graph1(1, graphFilePath(ctx, "graph1.gdl"));
    GraphFileWriter graph2(2, graphFilePath(ctx, "graph2.gdl"));
    PairOutputWriter* outputs[] = {&graph1, &graph2};
    for (PairOutputWriter* output : outputs)
        if (!output->write(result, ctx.host)) return 0;
    if (hasGraphViewer(ctx)) {
        launchGraphViewer(ctx, graph1.path());
        ctx.platform.sleepMs(250);
        launchGraphViewer(ctx, graph2.path());
    }
    return 1;
}

}  // namespace qm
