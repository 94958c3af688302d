// Times "take info" (analysis, disassembly text file, analysis file) on large generated
// databases: many functions, and single functions of many blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/Paths.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "support/DatabaseGenerator.h"
#include "ui/ScriptedUi.h"

namespace {

/// One take per iteration (with undefined-function discovery) on a database whose host is
/// built once; the files go to the temporary directory.
void runTake(benchmark::State& state, qm::HostDatabase db, const std::string& name) {
    db.path = (std::filesystem::temp_directory_path() / ("qmbench_" + name + ".json")).string();
    // The analysis stamp records the input's size and hash: the input must exist.
    std::ofstream(db.path) << "{}\n";
    qm::ScriptedUi ui;
    qm::DatabaseHost host(std::move(db), ui);
    qm::SystemPlatform platform;
    uint64_t blocks = 0, functions = 0;
    for (auto _ : state) {
        qm::Workspace ws;
        if (qm::runTakeInfo(ws, host, platform, 1) != 1) state.SkipWithError("take failed");
        functions = ws.analysisSet.records.count();
        blocks = 0;
        for (const qm::FunctionRecord* r : ws.analysisSet.records) blocks += r->blockCount;
    }
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["blocks"] = static_cast<double>(blocks);
    for (const char* ext : {"dis", "ana", "id", "fea"}) std::remove(qm::replaceExtension(host.databasePath(), ext).c_str());
    std::remove(host.databasePath().c_str());
}

void BM_TakeFiftyThousandFunctions(benchmark::State& state) {
    qm::test::GeneratorOptions o;
    o.seed = 7;
    o.functionCount = 50000;
    o.maxInstructions = 40;
    o.tableCount = 200;
    o.shuffledPercent = state.range(0) ? 100 : 0;
    runTake(state, qm::test::generateDatabase(o), "functions");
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

}  // namespace

BENCHMARK(BM_TakeFiftyThousandFunctions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeOneFunctionOfFiftyThousandBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeDiamondChainOfFiftyThousandBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TakeTwoHundredThousandJumpsToTheNextInstruction)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
