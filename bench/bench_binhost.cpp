// Times the binary host on the largest program under /usr/bin and /usr/lib (or the program
// named by QM_BENCH_PROGRAM): loading, the auto-analysis, and "take info" on the result, with
// the megabytes of code per second and the peak memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "binhost/AutoAnalysis.h"
#include "binhost/ProgramLoader.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "io/AnalysisNames.h"
#include "io/FileKind.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "ui/ScriptedUi.h"

namespace fs = std::filesystem;

namespace {

bool looksLikeProgram(const fs::path& path) { return qm::fileKindOf(qm::fileHead(path.string())) == qm::FileKind::Program; }

/// The largest file under the two directories that loads as a program.
std::string largestProgram() {
    if (const char* chosen = std::getenv("QM_BENCH_PROGRAM")) return chosen;
    std::vector<std::pair<uintmax_t, std::string>> files;
    for (const char* root : {"/usr/bin", "/usr/lib"}) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code e2;
            if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
            uintmax_t size = it->file_size(e2);
            if (!e2 && size > (1u << 20)) files.emplace_back(size, it->path().string());
        }
    }
    std::sort(files.rbegin(), files.rend());
    for (const auto& [size, path] : files) {
        if (!looksLikeProgram(path)) continue;
        if (qm::bin::loadProgram(path)) return path;
    }
    return {};
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Linux gives ru_maxrss in kilobytes: 204,800 becomes 200 MB. It is a high-water mark for the
    // whole process, so memory freed earlier still counts.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_TakeOfTheLargestProgram(benchmark::State& state) {
    static const std::string path = largestProgram();
    if (path.empty()) {
        state.SkipWithError("no program found under /usr/bin and /usr/lib");
        return;
    }
    std::printf("program: %s\n", path.c_str());
    double load = 0, analyse = 0, host = 0, take = 0, codeMb = 0;
    size_t functions = 0, items = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        qm::Result<qm::bin::Program> loaded = qm::bin::loadProgram(path);
        if (!loaded) {
            state.SkipWithError(loaded.error().text().c_str());
            return;
        }
        qm::bin::Program program = std::move(loaded).value();
        load = seconds(t0);
        uint64_t code = 0;
        for (const qm::bin::Section& s : program.sections)
            if (s.executable) code += s.size;
        codeMb = static_cast<double>(code) / (1024.0 * 1024.0);

        auto t1 = std::chrono::steady_clock::now();
        qm::Result<qm::HostDatabase> analysed = qm::bin::analyseProgram(program);
        if (!analysed) {
            state.SkipWithError(analysed.error().text().c_str());
            return;
        }
        qm::HostDatabase db = std::move(analysed).value();
        analyse = seconds(t1);
        functions = db.functions.size();
        items = db.items.size();
        program = qm::bin::Program{};
        db.path = (fs::temp_directory_path() / "qmbench_binhost").string();

        auto t2 = std::chrono::steady_clock::now();
        qm::ScriptedUi ui;
        qm::DatabaseHost dbHost(std::move(db), ui);
        host = seconds(t2);

        auto t3 = std::chrono::steady_clock::now();
        qm::SystemPlatform platform;
        qm::Workspace ws;
        if (!qm::runTakeInfo(ws, dbHost, platform, false)) state.SkipWithError("take failed");
        take = seconds(t3);
        {
            qm::AnalysisPaths files = qm::analysisPathsOf(dbHost.databasePath());
            for (const std::string* f : {&files.ana, &files.dis, &files.features, &files.stamp}) std::remove(f->c_str());
        }
    }
    double total = load + analyse + host + take;
    state.counters["code_MB"] = codeMb;
    state.counters["functions"] = static_cast<double>(functions);
    state.counters["items"] = static_cast<double>(items);
    state.counters["load_s"] = load;
    state.counters["autoanalysis_s"] = analyse;
    state.counters["host_index_s"] = host;
    state.counters["take_s"] = take;
    state.counters["total_s"] = total;
    state.counters["MB_per_s"] = total > 0 ? codeMb / total : 0;
    state.counters["autoanalysis_MB_per_s"] = analyse > 0 ? codeMb / analyse : 0;
    state.counters["peak_MB"] = peakMegabytes();
}

}  // namespace

BENCHMARK(BM_TakeOfTheLargestProgram)->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
