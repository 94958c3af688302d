// The HTML report: `quillmere report` on the largest pair of test programs (the C++ test
// program built as PE32 and as PE32+, static, so with the whole C++ runtime: the most
// functions and pair pages of the test programs), and on a generated comparison of about
// 100,000 rows (the index and its row pages alone: every pair is identical). The folders are
// kept under the temporary directory (the label says where) for tests/browser/index-timing.mjs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/RecordGenerator.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

size_t filesIn(const std::string& dir) {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

void runReport(benchmark::State& state, const std::string& first, const std::string& second, const std::string& out) {
    for (auto _ : state) {
        qm::test::CommandResult r = qm::test::runQuillmere({"report", first, second, "-o", out, "-q"});
        if (r.status != 0) {
            state.SkipWithError(("report failed: " + r.err).c_str());
            return;
        }
    }
    state.counters["pages"] = static_cast<double>(filesIn(out + "/pairs"));
    state.SetLabel(out);
}

void BM_ReportLargestTestPrograms(benchmark::State& state) {
    std::string programs = std::string(QM_BINARY_DIR) + "/tests/programs/";
    fs::path dir = fs::temp_directory_path() / "qmbench-report-programs";
    fs::create_directories(dir);
    std::string first = (dir / "shapes-pe32.exe").string(), second = (dir / "shapes-pe64.exe").string();
    std::error_code ec;
    fs::copy_file(programs + "shapes-pe32.exe", first, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::copy_file(programs + "shapes-pe64.exe", second, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        state.SkipWithError("the test programs are not built (tests/programs)");
        return;
    }
    for (const std::string& p : {first, second})
        if (qm::test::runQuillmere({"take", p, "-q"}).status != 0) {
            state.SkipWithError(("take failed on " + p).c_str());
            return;
        }
    runReport(state, first, second, (dir / "report").string());
}

void BM_ReportRows(benchmark::State& state) {
    qm::test::GeneratorOptions o;
    o.seed = 4711;
    o.functions = static_cast<uint32_t>(state.range(0));
    o.renamed = o.changedBody = o.changedCount = o.changedShape = o.swappedBranches = o.reorderedCalls = 0;
    qm::test::GeneratedPair pair = qm::test::generatePair(o);
    fs::path dir = fs::temp_directory_path() / ("qmbench-report-rows-" + std::to_string(o.functions));
    fs::create_directories(dir);
    std::string first = (dir / "first.ana").string(), second = (dir / "second.ana").string();
    std::ofstream(first, std::ios::binary) << qm::test::analysisImage(pair.first);
    std::ofstream(second, std::ios::binary) << qm::test::analysisImage(pair.second);
    runReport(state, first, second, (dir / "report").string());
}

}  // namespace

BENCHMARK(BM_ReportLargestTestPrograms)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReportRows)->Arg(95000)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
