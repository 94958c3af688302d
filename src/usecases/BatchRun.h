#pragma once
// The batch: `diff` on every pair of programs of two folders (usecases/BatchPairs.h pairs
// them), several pairs at once, each as a child process of its own so that one pair's failure
// or memory never touches another's. Each pair's outputs go to OUT/pairs/OLDPATH/ (what diff
// writes, its output as batch-output.txt, and batch-pair.json, the stamp of a finished pair);
// a pair whose stamp matches its inputs and whose outputs are there is not run again, so a
// rerun resumes where a stopped one left off. The whole batch writes OUT/index.json and
// OUT/index.html; a shard (--shard K/N: the pairs numbered K, K+N, K+2N, ...) writes only its
// own pairs' folders and OUT/shards/K-of-N.json, and mergeBatch joins the shards' indexes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/Result.h"
#include "report/BatchIndex.h"

namespace qm {

struct BatchOptions {
    std::string oldDir;
    std::string newDir;
    std::string outDir;
    /// Pairs diffed at once, at least 1.
    unsigned jobs = 1;
    /// Threads each diff may take its analyses with (its -j), 0 for diff's own default; not
    /// part of a pair's stamp, since the outputs are the same for every count.
    unsigned threadsPerPair = 0;
    /// This run's shard K of N (1 <= K <= N); 0 and 0 for the whole batch.
    uint32_t shard = 0;
    uint32_t shards = 0;
    /// The quillmere program run as `PROGRAM diff ... OLD NEW` for each pair.
    std::string program;
    /// Options passed on to each diff (--no-symbols, --no-report); part of each pair's stamp.
    std::vector<std::string> diffOptions;
    /// The version of quillmere, part of each pair's stamp: a new version runs every pair again.
    std::string version;
    /// Called once per pair as it finishes, one call at a time: the pair, how many of this
    /// run's pairs have finished, and how many it has.
    std::function<void(const BatchPairEntry& pair, uint32_t finished, uint32_t total)> pairDone;
    /// Called once the pairs are known, before any runs: the whole batch's inputs and this run's
    /// share of the pairs.
    std::function<void(const BatchIndex& index, uint32_t pairsOfThisRun)> started;
};

/// Runs the batch and writes its index (or its shard's index). The error is one that stops
/// the whole batch (a folder that cannot be read, an index that cannot be written); a pair
/// that fails is an entry of the index in the Failed state.
Result<BatchIndex> runBatch(const BatchOptions& options);

/// Joins the shard indexes of OUT/shards/ into OUT/index.json and OUT/index.html. Refused
/// unless they are of one count N, all N are there, and together they hold every pair once.
Result<BatchIndex> mergeBatch(const std::string& outDir);

/// The relative path of a shard's index: "shards/K-of-N.json".
std::string shardIndexName(uint32_t shard, uint32_t shards);

}  // namespace qm
