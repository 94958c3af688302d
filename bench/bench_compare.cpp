// "compare" on two generated analyses of 50,000 functions each: loading both files, the
// matching passes, the report and the log file; in the exact mode and in the default mode
// (the extended steps, reading the block texts of both versions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "report/LogFile.h"
#include "usecases/CompareAnalyses.h"
#include "usecases/Workspace.h"
#include "support/LiteralMatching.h"
#include "support/QuietUi.h"
#include "support/RecordGenerator.h"

namespace {

using qm::test::QuietUi;

struct Inputs {
    std::string dir;
    std::string first, second, log;
};

const Inputs& inputs(uint32_t functions, bool withSymbols) {
    static std::map<uint64_t, Inputs> made;
    uint64_t key = (static_cast<uint64_t>(functions) << 1) | withSymbols;
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    qm::test::GeneratorOptions o;
    o.seed = 20240;
    o.functions = functions;
    if (!withSymbols) o.placeholderNames = 100;
    qm::test::GeneratedPair pair = qm::test::generatePair(o);
    Inputs in;
    in.dir = (std::filesystem::temp_directory_path() /
              ("qmbench-" + std::to_string(functions) + (withSymbols ? "s" : "p")))
                 .string();
    std::filesystem::create_directories(in.dir);
    in.first = in.dir + "/first.ana";
    in.second = in.dir + "/second.ana";
    in.log = in.dir + "/results.txt";
    for (auto [version, name] : {std::pair{&pair.first, "first"}, std::pair{&pair.second, "second"}}) {
        qm::test::AnalysisImages images = qm::test::analysisWithTexts(*version);
        std::ofstream(in.dir + "/" + name + ".ana", std::ios::binary) << images.analysis;
        std::ofstream(in.dir + "/" + name + ".dis", std::ios::binary) << images.texts;
        std::ofstream(in.dir + "/" + name + ".fea", std::ios::binary) << images.features;
    }
    return made.emplace(key, in).first->second;
}

void compare(benchmark::State& state, bool withSymbols, qm::MatchMode mode = qm::MatchMode::Exact) {
    const Inputs& in = inputs(static_cast<uint32_t>(state.range(0)), withSymbols);
    for (auto _ : state) {
        QuietUi ui;
        qm::DatabaseHost host(qm::HostDatabase{}, ui);
        qm::SystemPlatform platform;
        qm::Workspace ws;
        qm::ComparisonOutputs outputs;
        outputs.add(std::make_unique<qm::LogWriter>(in.log));
        qm::MatchOptions options;
        options.useSymbols = true;
        options.mode = mode;
        qm::CompareOutcome out =
            qm::compareAnalyses(ws, ws.results, host, platform, in.first, in.second, outputs, options);
        if (!out.result) state.SkipWithError("comparison failed");
        state.counters["identical"] = ws.identicalPairs.count();
        state.counters["changed"] = ws.changedPairs.count() + ws.suspiciousPairs.count() +
                                    ws.doubleSuspiciousPairs.count();
        state.counters["unmatched"] = ws.unmatchedFirst.count() + ws.unmatchedSecond.count();
    }
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

/// The same comparison with every search a scan of its list, for scale.
void BM_CompareLiteralScans(benchmark::State& state) {
    const Inputs& in = inputs(static_cast<uint32_t>(state.range(0)), true);
    std::string first = slurp(in.first), second = slurp(in.second);
    for (auto _ : state) {
        QuietUi ui;
        qm::DatabaseHost host(qm::HostDatabase{}, ui);
        qm::Workspace ws;
        benchmark::DoNotOptimize(qm::test::literalCompare(ws, host, first, second, in.first, in.second, in.log, 1));
    }
}

void BM_CompareNamed(benchmark::State& state) { compare(state, true); }
void BM_CompareUnnamed(benchmark::State& state) { compare(state, false); }
void BM_CompareUnnamedDefault(benchmark::State& state) { compare(state, false, qm::MatchMode::Default); }

}  // namespace

// Named functions: most pairs come from the name pass. Unnamed ("sub_" everywhere): from the
// graph passes, callers and tables.
BENCHMARK(BM_CompareNamed)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompareUnnamed)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
// The default mode on the unnamed pair, to set against BM_CompareUnnamed (the exact mode):
// the extended steps should cost at most twice the exact passes again.
BENCHMARK(BM_CompareUnnamedDefault)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompareLiteralScans)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
