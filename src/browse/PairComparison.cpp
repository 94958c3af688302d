#include "browse/PairComparison.h"

#include <cctype>
#include <memory>
#include <vector>

#include "containers/Quoting.h"
#include "io/AnalysisNames.h"
#include "io/Paths.h"
#include "report/ComparisonBlockMatcher.h"
#include "report/DotGraph.h"
#include "report/GraphFile.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

/// The viewer of the host on Windows: wingraph32.exe in the host executable's directory.
std::string hostViewer(Platform& platform) {
#ifdef _WIN32
    std::string exe = platform.executablePath();
    size_t sep = exe.find_last_of('\\');
    // An empty result means no viewer, which hasGraphViewer reports as false.
    if (sep == std::string::npos) return {};
    return exe.substr(0, sep + 1) + "wingraph32.exe";
#else
    (void)platform;
    return {};
#endif
}

// A viewer set in the context wins over the host's; an empty string means there is none.
std::string viewerProgram(const BrowseContext& ctx) {
    return ctx.viewer.empty() ? hostViewer(ctx.platform) : ctx.viewer;
}

}  // namespace

bool useSavedFunctionPairs(BrowseContext& ctx, const std::string& firstAnalysis,
                           const std::string& secondAnalysis) {
    return readResultsQuietly(ctx.results, firstAnalysis, secondAnalysis);
}

std::string graphFilePath(const BrowseContext& ctx, const std::string& name) {
    // This test also guards back(), which must not be called on an empty string.
    if (ctx.graphDirectory.empty()) return name;
    char last = ctx.graphDirectory.back();
    return ctx.graphDirectory + (isPathSeparator(last) ? "" : "/") + name;
}

bool hasGraphViewer(const BrowseContext& ctx) { return !viewerProgram(ctx).empty(); }

bool launchGraphViewer(BrowseContext& ctx, const std::string& graphFile) {
    std::string program = viewerProgram(ctx);
    if (program.empty()) return false;
#ifdef _WIN32
    std::vector<std::string> args{"-remove", graphFile};
#else
    std::vector<std::string> args{graphFile};
#endif
    if (ctx.platform.startProcess(program, args)) return true;
    if (!ctx.viewer.empty()) ctx.host.message("ERROR: cannot start the graph viewer %s\n", plainText(program).c_str());
    return false;
}

std::string graphBaseName(const BrowseContext& ctx, int n, const FunctionRecord& record) {
    std::string base = "graph" + std::to_string(n);
    if (!ctx.nameGraphs) return base;
    const AddressOrigin& origin = n == 2 ? ctx.secondOrigin : ctx.firstOrigin;
    std::string name = ownDisplayName(record, origin);
    if (name.size() > 100) name.resize(100);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') c = '_';
    return base + "-" + (name.empty() ? std::to_string(origin.own(record.startAddress)) : name);
}

bool compareFunctionPair(BrowseContext& ctx, const std::string& firstAnalysis,
                         const std::string& secondAnalysis, FunctionRecord& first,
                         FunctionRecord& second) {
    ComparisonBlockMatcher blocks(ctx.results, filesOfAnalysis(firstAnalysis).dis,
                                  filesOfAnalysis(secondAnalysis).dis, ctx.extendedBlocks);
    blocks.useFeaturesOf(ctx.ws);
    blocks.match(first, second);
    PairResult result{first, second, firstAnalysis, secondAnalysis, ctx.firstOrigin, ctx.secondOrigin};
    std::string base[2] = {graphFilePath(ctx, graphBaseName(ctx, 1, first)),
                           graphFilePath(ctx, graphBaseName(ctx, 2, second))};
    // The outputs of a pair, in the order they are written; one that fails stops the rest. The
    // viewer is shown the last form of each graph: the SVG, else the DOT, else the graph file.
    std::vector<std::unique_ptr<PairOutputWriter>> outputs;
    std::string shown[2];
    for (int k = 0; k < 2; ++k) {
        shown[k] = base[k] + ".gdl";
        outputs.push_back(std::make_unique<GraphFileWriter>(k + 1, shown[k]));
    }
    if (ctx.dot || ctx.svg)
        for (int k = 0; k < 2; ++k) {
            shown[k] = base[k] + ".dot";
            outputs.push_back(std::make_unique<DotGraphWriter>(k + 1, shown[k]));
        }
    if (ctx.svg)
        for (int k = 0; k < 2; ++k) {
            outputs.push_back(std::make_unique<SvgGraphWriter>(ctx.platform, shown[k], base[k] + ".svg", !ctx.dot));
            shown[k] = base[k] + ".svg";
        }
    for (const auto& output : outputs)
        if (!output->write(result, ctx.host)) return false;
    if (hasGraphViewer(ctx)) {
        launchGraphViewer(ctx, shown[0]);
        ctx.platform.sleepMs(250);
        launchGraphViewer(ctx, shown[1]);
    }
    return true;
}

}  // namespace qm
