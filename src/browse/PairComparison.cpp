#include "browse/PairComparison.h"

#include "browse/BlockMatcher.h"
#include "io/Paths.h"
#include "report/GraphFile.h"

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

}  // namespace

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
    matchBlocks(first, second);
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
