// quillmere batch OLD_DIR NEW_DIR -o OUT [-j N] [--shard K/N] and quillmere batch --merge OUT:
// diff every pair of programs of two folders, several at once, each pair's outputs in a folder
// of OUT, with an index of them all (usecases/BatchRun.h).
#include <algorithm>
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "containers/Quoting.h"
#include "host/Platform.h"
#include "usecases/BatchRun.h"

namespace qm::cli {

// Turns the command line of batch into either a merge of shard indexes or a run over two folders,
// then reports the outcome. batchCommand parses its arguments by the table in batchSpec, and for a
// run fills a BatchOptions, including two callbacks that print progress, before handing it to
// runBatch. Either way the result is a BatchIndex, from which tally makes the closing line and
// finish prints the failed pairs and derives the exit status. Wrong usage exits with 2, a failure
// with 1.
const CommandSpec& batchSpec() {
    static const CommandSpec command{
        "batch",
        "batch OLD_DIR NEW_DIR -o OUT [-j N] [--shard K/N] [--no-symbols] [--no-report] [-q]\n"
        "       quillmere batch --merge OUT",
        "Runs diff on every pair of programs of two folders: files of the same relative path, or\n"
        "of the same name without version numbers (libfoo.so.1 and libfoo.so.2). Each pair's\n"
        "outputs go to OUT/pairs/OLDPATH/; a pair whose outputs are up to date is not run again,\n"
        "so a rerun resumes. Writes OUT/index.json and OUT/index.html, which links each pair's\n"
        "report. Exits with 1 when any pair failed, listing those on standard error.\n"
        "  -o, --out-dir OUT  the folder of everything written (required)\n"
        "  -j, --jobs N       pairs diffed at once (default: the cores this process may use)\n"
        "  --shard K/N        only the pairs numbered K, K+N, K+2N, ... (1 <= K <= N), for\n"
        "                     spreading a batch over machines; writes OUT/shards/K-of-N.json\n"
        "                     instead of the index\n"
        "  --merge OUT        join the shard indexes of OUT/shards/ into OUT's index\n"
        "  --no-symbols       passed on to diff: leave out the match by name\n"
        "  --no-report        passed on to diff: write no HTML reports\n"
        "  -q, --quiet        print only the failures and the last line",
        {{"--out-dir", "-o", true},
         {"--jobs", "-j", true},
         {"--shard", "", true},
         {"--merge", "", true},
         {"--no-symbols", "", false},
         {"--no-report", "", false},
         {"--quiet", "-q", false}},
        0,
        2};
    return command;
}

namespace {

std::string secondsText(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", s);
    return buffer;
}

// The paths are left raw here: the progress line goes through shownPairName, and failure lines are
// quoted by FailureLog.
std::string pairName(const BatchPairEntry& p) {
    return p.oldPath == p.newPath ? p.oldPath : p.oldPath + " -> " + p.newPath;
}

/// A pair's name as its progress line shows it: a file name may hold a newline, which would
/// fake a line, or a terminal's control sequence.
std::string shownPairName(const BatchPairEntry& p) { return plainText(pairName(p)); }

/// Lists the failed pairs on standard error; the exit status.
int finish(FailureLog& failures, const BatchIndex& index) {
    for (const BatchPairEntry& p : index.pairs)
        if (p.state == BatchPairState::Failed) {
            std::string error = p.error;
            // An error text of several lines is joined with semicolons so that each pair stays one
            // failure line. Each pass removes one newline, which ends the loop.
            for (size_t at; (at = error.find('\n')) != std::string::npos;) error[at] = ';';
            failures.fail(pairName(p) + ": " + error);
        }
    // True does not force success: the log still returns 1 when a failure line was printed above.
    return failures.finish(true);
}

// Counts the entries by state, so six entries may read "3 compared, 2 up to date, 1 failed".
std::string tally(const BatchIndex& index) {
    uint32_t compared = 0, current = 0, failed = 0;
    for (const BatchPairEntry& p : index.pairs) {
        if (p.state == BatchPairState::Compared) ++compared;
        if (p.state == BatchPairState::UpToDate) ++current;
        if (p.state == BatchPairState::Failed) ++failed;
    }
    return std::to_string(compared) + " compared, " + std::to_string(current) + " up to date, " +
           std::to_string(failed) + " failed";
}

}  // namespace

int batchCommand(const Args& args) {
    const CommandSpec& command = batchSpec();
    ParsedArgs parsed;
    if (int status = parseArgs(command, args, parsed)) return status;
    FailureLog failures("batch");
    bool quiet = parsed.has("--quiet");

    // A merge is finished within this block, before the checks that a run needs, since it has
    // neither folders nor an -o option.
    if (parsed.has("--merge")) {
        // Options that matter only to a run are refused rather than silently ignored. --quiet is
        // not among them, and the closing line is printed with it too.
        for (const char* other : {"--out-dir", "--jobs", "--shard", "--no-symbols", "--no-report"})
            if (parsed.has(other)) return usageError(command, std::string("--merge takes no ") + other);
        if (!parsed.positional.empty()) return usageError(command, "--merge takes no folders to pair");
        std::string out = parsed.value("--merge");
        Result<BatchIndex> merged = mergeBatch(out);
        if (!merged) {
            failures.fail(merged.error().text());
            return 1;
        }
        std::printf("batch: merged %u pairs (%s) into %s/index.json and %s/index.html\n", merged.value().pairCount,
                    tally(merged.value()).c_str(), plainText(out).c_str(), plainText(out).c_str());
        // Standard output is flushed before finish writes to standard error, so the closing line
        // comes before the failures when both go to one place.
        std::fflush(stdout);
        return finish(failures, merged.value());
    }

    // The table allows no positional arguments for the sake of --merge, so parseArgs lets 0 or 1
    // through and the exact number is checked here.
    if (parsed.positional.size() != 2)
        return usageError(command, parsed.positional.empty() ? "no folders given" : "two folders are needed: OLD_DIR NEW_DIR");
    if (!parsed.has("--out-dir")) return usageError(command, "-o OUT is required");
    BatchOptions options;
    options.oldDir = parsed.positional[0];
    options.newDir = parsed.positional[1];
    options.outDir = parsed.value("--out-dir");
    // The default is one pair per usable core, which leaves each pair one thread below. On 8
    // cores, -j 3 gives each pair 8 / 3 = 2 threads, and -j 16 gives 0, raised to 1.
    options.jobs = usableCores();
    if (parsed.has("--jobs")) {
        // Anything but a number from 1 to 1024 comes back as 0 and is refused on the next line,
        // which also keeps 0 from being the divisor of the thread share.
        options.jobs = positiveNumber(parsed.value("--jobs"), 1024);
        if (!options.jobs) return usageError(command, "-j takes a number of pairs from 1 to 1024, not " + parsed.value("--jobs"));
    }
    // The cores are shared out among the pairs run at once, so that N diffs side by side do not
    // each start a thread per core.
    options.threadsPerPair = std::max(1u, usableCores() / options.jobs);
    if (parsed.has("--shard")) {
        std::string s = parsed.value("--shard");
        size_t slash = s.find('/');
        // N is read first because it is the upper limit for K. "2/5" gives n = 5 and k = 2; "6/5"
        // gives k = 0 and is refused, as is a text without a slash. In "1/2/3" the rest "2/3" is
        // no number, so n is 0.
        uint32_t n = slash == std::string::npos ? 0 : positiveNumber(s.substr(slash + 1), 1000000);
        uint32_t k = slash == std::string::npos ? 0 : positiveNumber(s.substr(0, slash), n);
        if (!k || !n) return usageError(command, "--shard takes K/N with 1 <= K <= N, not " + s);
        options.shard = k;
        // A nonzero `shards` is what the later lines test to tell a sharded run from a whole one.
        options.shards = n;
    }
    // These are handed on exactly as spelled here, so the names must remain ones that diff
    // accepts.
    for (const char* passed : {"--no-symbols", "--no-report"})
        if (parsed.has(passed)) options.diffOptions.push_back(passed);
    SystemPlatform platform;
    options.program = platform.executablePath();
    if (options.program.empty()) {
        failures.fail("cannot find the quillmere program itself to run diff");
        return 1;
    }
    options.version = QM_VERSION;
    uint32_t start = platform.tickCount();
    // Both callbacks capture this function's locals by reference, `options` among them, so they
    // must not be called after it has returned.
    options.started = [&](const BatchIndex& index, uint32_t ours) {
        if (quiet) return;
        std::string line = "batch: " + std::to_string(index.pairCount) + (index.pairCount == 1 ? " pair" : " pairs");
        if (options.shards)
            line += ", " + std::to_string(ours) + " in shard " + std::to_string(options.shard) + "/" +
                    std::to_string(options.shards);
        // The last figure is capped by the pairs there are: 8 jobs for 3 pairs read "3 at once",
        // and with no pairs it is 1, not 0.
        line += "; " + std::to_string(index.oldOnly.size()) + " only in " + plainText(options.oldDir) + ", " +
                std::to_string(index.newOnly.size()) + " only in " + plainText(options.newDir) + "; " +
                std::to_string(std::min<uint32_t>(options.jobs, std::max<uint32_t>(ours, 1))) + " at once";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    options.pairDone = [&](const BatchPairEntry& p, uint32_t finished, uint32_t total) {
        if (quiet) return;
        std::string what = p.state == BatchPairState::Failed ? "FAILED"
                           : p.state == BatchPairState::UpToDate
                               ? "up to date"
                               : "compared in " + secondsText(p.seconds);
        // The counts are optional, and a pair without them shows its state alone. Entries 1 and 2
        // are added together: {10, 4, 2, 3, 1, 0} reads "10 identical, 6 matched, 3 changed, 1/0
        // unmatched".
        if (p.counts)
            what += ": " + std::to_string((*p.counts)[0]) + " identical, " +
                    std::to_string((*p.counts)[1] + (*p.counts)[2]) + " matched, " + std::to_string((*p.counts)[3]) +
                    " changed, " + std::to_string((*p.counts)[4]) + "/" + std::to_string((*p.counts)[5]) + " unmatched";
        std::printf("[%u/%u] %s: %s\n", finished, total, shownPairName(p).c_str(), what.c_str());
        // Flushed after each pair so that progress is seen at once even when the output goes to a
        // pipe or a file.
        std::fflush(stdout);
    };
    Result<BatchIndex> ran = runBatch(options);
    // This is a failure of the run as a whole. Pairs that failed are entries of a successful
    // result and are reported by finish.
    if (!ran) {
        failures.fail(ran.error().text());
        return 1;
    }
    // The unsigned subtraction stays right when the tick counter wraps once during the run.
    uint32_t ms = platform.tickCount() - start;
    std::string written = options.shards ? options.outDir + "/" + shardIndexName(options.shard, options.shards)
                                         : options.outDir + "/index.json and " + options.outDir + "/index.html";
    // Printed whatever `quiet` says, as the help text promises the last line.
    std::printf("batch: %s in %s; written: %s\n", tally(ran.value()).c_str(), secondsText(ms / 1000.0).c_str(),
                plainText(written).c_str());
    std::fflush(stdout);
    return finish(failures, ran.value());
}

}  // namespace qm::cli
