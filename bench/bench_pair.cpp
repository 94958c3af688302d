// "pair" on two generated analyses of about 90,000 functions each, as the command runs it: the
// stamps of both analyses checked (their files hashed), both files walked and checked whole,
// the two functions' records and features built, their blocks paired with the extended steps,
// and both graph files written. Once for two small functions, once for two functions of 5,000
// blocks (the second a recompiled copy of the first), which sit in the middle of the files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "browse/PairDriver.h"
#include "files/AnalysisStamp.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "usecases/Workspace.h"
#include "support/QuietUi.h"
#include "support/RecordGenerator.h"

namespace {

using qm::test::QuietUi;

class QuietPlatform : public qm::Platform {
public:
    uint32_t tickCount() override { return 0; }
    void messageBox(const std::string&, const std::string&) override {}
    void sleepMs(uint32_t) override {}
    std::string executablePath() override { return {}; }
    bool startProcess(const std::string&, const std::vector<std::string>&) override { return true; }
};

constexpr uint32_t Functions = 90000;
constexpr uint32_t LargeBlocks = 5000;
constexpr uint32_t LargeFirstStart = 0x10000000, LargeSecondStart = 0x10100000;

/// A function of n blocks: mostly forward links (branches and joins), some loops back, some
/// calls; in the second version most checksums change (another register allocation) and some
/// blocks gain an instruction.
qm::test::ModelFunction largeFunction(std::mt19937& rng, uint32_t id, uint32_t start, uint32_t n,
                                      const qm::test::ModelFunction* recompiledFrom) {
    qm::test::ModelFunction f;
    f.id = id;
    f.start = start;
    f.name = "large_function";
    if (recompiledFrom) {
        f.blocks = recompiledFrom->blocks;
        for (qm::test::ModelBlock& b : f.blocks) {
            if (rng() % 3 != 0) b.checksum = static_cast<uint32_t>(rng());
            if (rng() % 5 == 0) b.instructions += 1;
        }
        return f;
    }
    f.blocks.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        qm::test::ModelBlock& b = f.blocks[i];
        b.instructions = 1 + static_cast<uint32_t>(rng() % 8);
        b.checksum = static_cast<uint32_t>(rng());
        if (rng() % 13 == 0) b.callees.push_back(static_cast<uint32_t>(rng() % 1000));
        if (i + 1 == n) continue;
        uint32_t kind = static_cast<uint32_t>(rng() % 10);
        uint32_t forward = i + 1 + static_cast<uint32_t>(rng() % std::min<uint32_t>(n - i - 1, 8));
        if (kind < 5)
            b.successors = {forward, i + 1};
        else if (kind < 9)
            b.successors = {i + 1};
        else
            b.successors = {static_cast<uint32_t>(rng() % (i + 1)), i + 1};
    }
    return f;
}

struct Inputs {
    std::string dir;
    qm::AnalysisPaths first, second;
    uint32_t smallFirst = 0, smallSecond = 0;  ///< a function of a few blocks, in both
};

/// The two analyses (.ana, .dis, .fea and the stamp), made once.
const Inputs& inputs() {
    static std::map<int, Inputs> made;
    if (!made.empty()) return made.begin()->second;
    qm::test::GeneratorOptions o;
    o.seed = 9090;
    o.functions = Functions;
    qm::test::GeneratedPair pair = qm::test::generatePair(o);
    std::mt19937 rng(5000);
    uint32_t id = 2 * Functions + 10;
    qm::test::ModelFunction large = largeFunction(rng, id, LargeFirstStart, LargeBlocks, nullptr);
    qm::test::ModelFunction copy = largeFunction(rng, id, LargeSecondStart, LargeBlocks, &large);
    pair.first.functions.insert(pair.first.functions.begin() + static_cast<long>(pair.first.functions.size() / 2), large);
    pair.second.functions.insert(pair.second.functions.begin() + static_cast<long>(pair.second.functions.size() / 2), copy);
    Inputs in;
    for (const qm::test::ModelFunction& f : pair.first.functions) {
        if (f.blocks.size() < 4 || in.smallFirst) continue;
        for (const qm::test::ModelFunction& g : pair.second.functions)
            if (g.id == f.id) {
                in.smallFirst = f.start;
                in.smallSecond = g.start;
            }
    }
    in.dir = (std::filesystem::temp_directory_path() / "qmbench-pair").string();
    std::filesystem::create_directories(in.dir);
    for (auto [version, name, paths] : {std::tuple{&pair.first, "first", &in.first}, std::tuple{&pair.second, "second", &in.second}}) {
        qm::test::AnalysisImages images = qm::test::analysisWithTexts(*version);
        std::string base = in.dir + "/" + name;
        std::ofstream(base + ".ana", std::ios::binary) << images.analysis;
        std::ofstream(base + ".dis", std::ios::binary) << images.texts;
        std::ofstream(base + ".fea", std::ios::binary) << images.features;
        *paths = qm::analysisPathsOf(base + ".ana");
        qm::Result<std::string> stamp =
            qm::analysisStampText(*paths, images.analysis, images.texts, {{"fea", images.features}});
        std::ofstream(paths->stamp, std::ios::binary) << stamp.value();
    }
    return made.emplace(0, in).first->second;
}

void runPair(benchmark::State& state, bool large) {
    const Inputs& in = inputs();
    uint32_t firstStart = large ? LargeFirstStart : in.smallFirst;
    uint32_t secondStart = large ? LargeSecondStart : in.smallSecond;
    for (auto _ : state) {
        auto [firstChecked, secondChecked] = qm::checkAnalysisPair(in.first, in.second);
        if (!firstChecked || !secondChecked) state.SkipWithError("the stamps do not match");
        QuietUi ui;
        qm::DatabaseHost host(qm::HostDatabase{}, ui);
        QuietPlatform platform;
        qm::Workspace ws;
        qm::BrowseContext ctx{ws, ws.results, host, platform, "", in.dir};
        ctx.extendedBlocks = true;
        if (!qm::loadFunctionPair(ctx, in.first.ana, in.second.ana, firstStart, secondStart))
            state.SkipWithError("not loaded");
        if (!qm::comparePairByAddress(ctx, in.first.ana, in.second.ana, firstStart, secondStart))
            state.SkipWithError("not compared");
    }
}

void BM_PairSmallFunctions(benchmark::State& state) { runPair(state, false); }
void BM_PairLargeFunctions(benchmark::State& state) { runPair(state, true); }

}  // namespace

// Targets: a pair of small functions in under 0.5 s, the pair of 5,000-block functions in
// under 1 s (each including the checks and loading of both analyses).
BENCHMARK(BM_PairSmallFunctions)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PairLargeFunctions)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
