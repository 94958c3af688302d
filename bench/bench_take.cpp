// Times "take info" (analysis, disassembly text file, analysis file) on large generated
// databases: many functions, and single functions of many blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "support/DatabaseGenerator.h"
#include "ui/ScriptedUi.h"

namespace {

/// One take per iteration (with undefined-function discovery) on a database whose host is
/// built once; the files go to the temporary directory.
void runTake(benchmark::State& state, qm::HostDatabase db, const std::string& name, unsigned threads = 1) {
    db.path = (std::filesystem::temp_directory_path() / ("qmbench_" + name + ".json")).string();
    // The analysis stamp records the input's size and hash: the input must exist.
    std::ofstream(db.path) << "{}\n";
    qm::ScriptedUi ui;
    qm::DatabaseHost host(std::move(db), ui);
    qm::SystemPlatform platform;
    uint64_t blocks = 0, functions = 0;
    for (auto _ : state) {
        qm::Workspace ws;
        if (!qm::runTakeInfo(ws, host, platform, true, {}, {}, threads)) state.SkipWithError("take failed");
        functions = ws.analysisSet.records.count();
        blocks = 0;
        for (const qm::FunctionRecord* r : ws.analysisSet.records) blocks += r->blockCount;
    }
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["blocks"] = static_cast<double>(blocks);
    {
        qm::AnalysisPaths files = qm::analysisPathsOf(host.databasePath());
        for (const std::string* f : {&files.ana, &files.dis, &files.features, &files.stamp}) std::remove(f->c_str());
    }
    std::remove(host.databasePath().c_str());
}

void BM_TakeFiftyThousandFunctions(benchmark::State& state) {
    qm::test::GeneratorOptions o;
    o.seed = 7;
    o.functionCount = 50000;
    o.maxInstructions = 40;
    o.tableCount = 200;
    o.shuffledPercent = state.range(0) ? 100 : 0;
    runTake(state, qm::test::generateDatabase(o), "functions", static_cast<unsigned>(state.range(1)));
}

/// The queries block discovery makes for every instruction, over every item of a large
/// database: each answers by address in about constant time, however many items there are.
void BM_HostQueriesAtEveryItem(benchmark::State& state) {
    qm::test::GeneratorOptions o;
    o.seed = 5;
    o.functionCount = static_cast<uint32_t>(state.range(0));
    o.maxInstructions = 40;
    qm::HostDatabase db = qm::test::generateDatabase(o);
    std::vector<uint32_t> eas;
    for (const qm::HostItem& it : db.items) eas.push_back(it.ea);
    qm::ScriptedUi ui;
    qm::DatabaseHost host(std::move(db), ui);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t ea : eas) {
            sum += host.itemEnd(ea) + host.firstCodeRefFrom(ea) + host.firstJumpRefFrom(ea) +
                   host.firstDataRefFrom(ea) + host.functionStartContaining(ea);
            uint32_t r = host.firstCodeRefTo(ea);
            if (r != qm::NoAddress) sum += host.nextCodeRefTo(ea, r);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * eas.size()));
}

void BM_TakeOneFunctionOfFiftyThousandBlocks(benchmark::State& state) {
    qm::test::GeneratorOptions o;
    o.seed = 11;
    o.functionCount = 1;
    o.minInstructions = o.maxInstructions = 168000;
    o.jumpReach = 64;
    o.orphanPercent = 0;
    o.reachableBodies = true;
    runTake(state, qm::test::generateDatabase(o), "blocks");
}

void BM_TakeDiamondChainOfFiftyThousandBlocks(benchmark::State& state) {
    runTake(state, qm::test::generateDiamondChain(25000), "chain");
}

void BM_TakeTwoHundredThousandJumpsToTheNextInstruction(benchmark::State& state) {
    runTake(state, qm::test::generateEmptyJumpChain(200000), "jumps");
}

// Skewed shapes, at n, 2n and 4n so that the growth per doubling shows: a jump through a
// table of n cases (numbering the cases sorts n successors), one function of n names, a run
// of n calls outside every function (each walked back from).
void BM_TakeJumpThroughTable(benchmark::State& state) {
    runTake(state, qm::test::generateJumpTable(static_cast<uint32_t>(state.range(0))), "table");
}

void BM_TakeFunctionOfManyNames(benchmark::State& state) {
    runTake(state, qm::test::generateManyNames(static_cast<uint32_t>(state.range(0))), "names");
}

void BM_TakeRunOfCallsOutsideFunctions(benchmark::State& state) {
    runTake(state, qm::test::generateOrphanRun(static_cast<uint32_t>(state.range(0))), "orphans");
}

}  // namespace

BENCHMARK(BM_TakeJumpThroughTable)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeFunctionOfManyNames)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeRunOfCallsOutsideFunctions)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);
// (shuffled function list, threads)
BENCHMARK(BM_TakeFiftyThousandFunctions)->Args({0, 1})->Args({1, 1})->Args({0, 4})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostQueriesAtEveryItem)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeOneFunctionOfFiftyThousandBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeDiamondChainOfFiftyThousandBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeTwoHundredThousandJumpsToTheNextInstruction)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
