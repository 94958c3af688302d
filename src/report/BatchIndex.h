#pragma once
// The index of a batch: one entry per pair of programs diffed (or failed), and the programs of
// either folder left without a partner. Written as OUT/index.json (docs/batch-index.md) and as
// the page OUT/index.html linking each pair's report; a shard of a batch writes its own part as
// OUT/shards/K-of-N.json, read back when the shards are merged.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/Result.h"

namespace qm {

/// How one pair stands after a batch run.
enum class BatchPairState {
    Compared,  ///< diffed in this run
    UpToDate,  ///< its outputs were current: not run again
    Failed,    ///< diff failed; `error` says why
};

/// One pair of a batch.
struct BatchPairEntry {
    uint32_t number = 0;     ///< 1-based place in the batch's order of pairs (by old path)
    std::string oldPath;     ///< relative to the old folder, '/' between directories
    std::string newPath;     ///< relative to the new folder
    std::string folder;      ///< its outputs, relative to OUT ("pairs/" and oldPath)
    BatchPairState state = BatchPairState::Failed;
    std::string error;       ///< the failure line(s), when Failed
    /// Rows of each category of the comparison, in the order of the results file (identical,
    /// suspicious +, suspicious ++, changed, unmatched in old, unmatched in new); absent when
    /// the pair failed.
    std::optional<std::array<uint32_t, 6>> counts;
    bool report = false;     ///< folder/report/index.html was written
    double seconds = 0;      ///< what its diff took (for an up-to-date pair: when it ran)
};

/// The whole index, or one shard's part of it.
struct BatchIndex {
    std::string oldDir;  ///< the folders as named on the command line
    std::string newDir;
    uint32_t pairCount = 0;  ///< pairs of the whole batch, in every shard
    /// For a shard's index: its number K (1-based) and the count N; 0 and 0 for the whole.
    uint32_t shard = 0;
    uint32_t shards = 0;
    std::vector<BatchPairEntry> pairs;  ///< by number
    std::vector<std::string> oldOnly;   ///< programs of the old folder without a partner
    std::vector<std::string> newOnly;
};

/// The index as JSON text (docs/batch-index.schema.json).
std::string batchIndexJson(const BatchIndex& index);

/// The deepest nesting of arrays and objects a batch's own JSON files (indexes, pair stamps)
/// are read with, as the host database's reader has it.
constexpr int BatchJsonDepthLimit = 256;

/// Checks that `text` is JSON nesting no deeper than BatchJsonDepthLimit, before it is read as
/// a tree: a text of nothing but "[" is refused at its 257th byte, having cost nothing. The
/// error names `path`.
Status checkJsonNesting(const std::string& path, std::string_view text);

/// Reads an index written by batchIndexJson. Everything is checked (types, numbers, states;
/// each pair's folder must be "pairs/" and its old path, a plain relative path, so that no link
/// of the index page leaves OUT); the error names `path`.
Result<BatchIndex> parseBatchIndex(const std::string& path, const std::string& text);

/// The index page: the folders, the totals and one row per pair linking its report.
/// `assets` is the path of the report's styles relative to the page ("assets/").
std::string batchIndexPage(const BatchIndex& index);

/// Writes OUT/index.json, OUT/index.html and the styles (OUT/assets/), each replaced when
/// complete.
Status writeBatchIndex(const std::string& outDir, const BatchIndex& index);

/// The name of a state in index.json: "compared", "up to date", "failed".
const char* batchStateName(BatchPairState state);

}  // namespace qm
