#pragma once
// The block matcher: for one pair of functions (A of the first set, B of the second), decides
// which block of A corresponds to which block of B. Each pair gets a number, counted from 0 in
// the order the pairs are made, and a kind: 0 same checksum, 1 same instruction count, 2 other.
// The results are left in the blocks' `matchId` and `matchKind` (−1 for an unpaired block) and
// `visited` (1 for a block paired by `pairBlocks`), for the graph writer that runs next.
//
// Block lookups follow the records' own order: the block of an address is the first block in
// `blocks` order with that start, predecessors come in `blocks` order, and a pair number names
// the first block carrying it. The matcher answers them from indexes built once per pair, which
// gives the same blocks as scanning `blocks` each time. The two passes whose scans restart from
// the first block after every pair (propagateMatches, pairBestUnique) look again only at the
// blocks a pair can have changed, and still make the same pairs in the same order.
#include <cstdint>
#include <memory>

#include "analysis/Records.h"

namespace qm {

/// The three counters of `tallySimilarity`.
struct SimilarityTally {
    uint32_t agree = 0;
    uint32_t half = 0;
    uint32_t disagree = 0;
};

/// 0 when the checksums are equal; else 1 when the instruction counts are equal; else 2.
int matchKindOf(const BlockRecord& a, const BlockRecord& b);

/// Pairs the blocks of `a` (first set) and `b` (second set): resets `visited`, `matchId` and
/// `matchKind` of every block of both, then runs the matcher's passes of the table of
/// BlockMatchSteps.h: the entry pairing, the seed pass, the entry fallback, `propagateMatches`
/// and `pairBestUnique`. Nothing else in the records changes.
/// Returns 1. `pairsMade` (when given) receives the number of pairs made.
int matchBlocks(FunctionRecord& a, FunctionRecord& b, int32_t* pairsMade = nullptr);

/// The matcher's passes, one by one, over one pair of records. Blocks given to the operations
/// must belong to the record of their side (`a…` to the first record, `b…` to the second).
/// The constructor builds the lookup indexes and changes nothing; `matchBlocks` is `reset`
/// followed by `run`.
class BlockMatcher {
public:
    BlockMatcher(FunctionRecord& first, FunctionRecord& second);
    ~BlockMatcher();
    BlockMatcher(const BlockMatcher&) = delete;
    BlockMatcher& operator=(const BlockMatcher&) = delete;

    /// visited 0, matchId −1, matchKind −1 on every block of both records; the counter 0.
    void reset();
    /// The passes after the reset, as the table of BlockMatchSteps.h orders them; returns 1.
    int run();

    /// Pairs a and b when they correspond, then the pairs reachable from them: successors in
    /// successor order first, then predecessors. Runs on an explicit stack in the order of the
    /// recursive form, so any depth of pairing is safe. 1 when a and b were paired here.
    int pairBlocks(BlockRecord* a, BlockRecord* b);
    /// pairBlocks on the two entry blocks; both records must have blocks.
    void entryPairing();
    /// For each unpaired block of A in order, pairBlocks with every unpaired block of B of the
    /// same checksum, instruction count and byte count whose similarity is at least 50.
    void seedPass();
    /// Pairs the two entry blocks (kind by matchKindOf, visited unchanged) when both are still
    /// unpaired and their similarity is above 50.
    void entryFallback();
    /// Pairs unpaired successors of paired blocks by their depth-2 similarity.
    void propagateMatches();
    /// Pairs each unpaired block of A with the unpaired block of B that scores strictly above
    /// every other candidate, when that score is above 50.
    void pairBestUnique();

    /// Percentage 0..100 from the tally of the two blocks; 0 for an empty tally.
    uint32_t blockSimilarity(int32_t maxDepth, const BlockRecord* a, const BlockRecord* b) const;
    /// Adds the judgement of a and b (at `depth`, going down to `maxDepth`) to `tally`.
    void tallySimilarity(int32_t maxDepth, int32_t depth, const BlockRecord* a,
                         const BlockRecord* b, SimilarityTally& tally) const;
    /// 1 when a and b are two-way blocks whose successors are paired crosswise.
    int crossedBranches(const BlockRecord* a, const BlockRecord* b) const;

    /// The number for the next pair (the number of pairs made so far).
    int32_t matchCounter() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm
