// Times the binary host and take on a small hostile program: an ELF of 20,000 one-byte
// functions whose symbols all name one 100 KB string (604 KB of file), with the peak memory of
// the process (target: under a second and under 200 MB). Names are cut to a fixed bound when
// read and shared by every symbol, function and feature that carries them, so memory follows
// the program's distinct names, not the count of their uses.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "binhost/AutoAnalysis.h"
#include "binhost/ProgramLoader.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "support/ProgramImages.h"
#include "ui/ScriptedUi.h"

namespace fs = std::filesystem;

namespace {

double peakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_TakeOfTwentyThousandSymbolsSharingOneLongName(benchmark::State& state) {
    fs::path path = fs::temp_directory_path() / "qmbench_long_names";
    std::string image = qm::test::sharedNameElf(20000, 100000);
    std::ofstream(path, std::ios::binary) << image;
    for (auto _ : state) {
        qm::Result<qm::bin::Program> loaded = qm::bin::loadProgram(path.string());
        if (!loaded) {
            state.SkipWithError(loaded.error().text().c_str());
            return;
        }
        qm::bin::Program program = std::move(loaded).value();
        qm::Result<qm::HostDatabase> analysed = qm::bin::analyseProgram(program);
        if (!analysed) {
            state.SkipWithError(analysed.error().text().c_str());
            return;
        }
        qm::HostDatabase db = std::move(analysed).value();
        program = qm::bin::Program{};
        db.path = path.string();
        qm::ScriptedUi ui;
        qm::DatabaseHost host(std::move(db), ui);
        qm::SystemPlatform platform;
        qm::Workspace ws;
        if (!qm::runTakeInfo(ws, host, platform, false)) state.SkipWithError("take failed");
        state.counters["functions"] = static_cast<double>(ws.analysisSet.records.count());
    }
    state.counters["file_KB"] = static_cast<double>(image.size()) / 1024.0;
    state.counters["peak_MB"] = peakMegabytes();
    {
        qm::AnalysisPaths files = qm::analysisPathsOf(path.string());
        for (const std::string* f : {&files.ana, &files.dis, &files.features, &files.stamp}) std::remove(f->c_str());
    }
    fs::remove(path);
}

}  // namespace

BENCHMARK(BM_TakeOfTwentyThousandSymbolsSharingOneLongName)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
