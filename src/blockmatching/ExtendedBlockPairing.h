#pragma once
// Block pairing beyond the block matcher's passes, for functions that were recompiled: the
// matcher starts from equal checksums and instruction counts, which another compiler or other
// options rarely keep, so a changed function often has few blocks paired or none. The steps
// here run after the matcher, on the blocks it left unpaired, and compare what survives
// recompilation (the evidence of BlockEvidence.h): equal instruction shapes, the same called
// functions, constants and referenced data, the entry and the exits, and the graph around the
// pairs already made. Each step pairs two blocks only when they are the one candidate of each
// other, or clearly the best; a tie between candidates found otherwise is broken by the pairs
// around them, and where those say nothing by the structural position of a block (its depth
// from the entry, its distance to an exit), which never pairs anything by itself.
//
// The matcher's pairs are kept, except those that the pairs around them contradict (its
// equal checksums and instruction counts also pair small blocks of different places); those
// are undone before the steps run, and so is, at the end, any pair that the final graph
// contradicts. New pairs continue the matcher's numbering and get its kinds (matchKindOf), so
// the graph files colour them as any other pair; after an undone pair all pairs are numbered
// anew, in the order they were made. `visited` is left as the matcher set it.
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/Records.h"
#include "blockmatching/BlockEvidence.h"

namespace qm {

/// Which step made each pair, by pair number ("matcher" for the matcher's): for measuring
/// the steps, never for the pairing itself.
using PairOrigins = std::vector<const char*>;

/// One run of the extended steps over a pair of records whose blocks the matcher has paired.
/// Side 0 is the first record, side 1 the second; blocks are named by their index in their
/// record's `blocks`.
class ExtendedBlockPairing {
public:
    static constexpr int32_t None = -1;

    /// `counter` is the number for the next pair (the matcher's matchCounter). The evidence
    /// holds one entry per block of its record.
    ExtendedBlockPairing(FunctionRecord& first, FunctionRecord& second,
                         const FunctionEvidence& firstEvidence,
                         const FunctionEvidence& secondEvidence, int32_t counter);

    size_t size(int side) const { return sides_[side].blocks.size(); }
    BlockRecord& block(int side, size_t i) const { return *sides_[side].blocks[i]; }
    const BlockTraits& traits(int side, size_t i) const { return sides_[side].evidence->blocks[i]; }
    /// True when block i carries a pair number (the matcher can leave a number on one side
    /// only, when its seed pass pairs a block again; such a block has no partner).
    bool isPaired(int side, size_t i) const { return block(side, i).matchId != None; }
    /// The block of the other side paired with block i, or None.
    int32_t partner(int side, size_t i) const { return partner_[side][i]; }
    /// Successor blocks of block i in successor order (None where an address names no block).
    const std::vector<int32_t>& successors(int side, size_t i) const { return sides_[side].successors[i]; }
    /// Blocks whose successors include block i, in blocks order, each once.
    const std::vector<int32_t>& predecessors(int side, size_t i) const { return sides_[side].predecessors[i]; }
    /// True when the link from block `from` to block `to` goes back to a block no farther from
    /// the entry (a loop's back edge, or a link out of unreachable code).
    bool isBackLink(int side, size_t from, size_t to) const;

    /// How far the pairs around two unpaired blocks agree with pairing them: for each paired
    /// successor and predecessor of a, whether its partner is a successor (or predecessor) of
    /// b, and the same from b's side. `agree` and `disagree` count the answers.
    void neighbourAgreement(size_t a, size_t b, uint32_t& agree, uint32_t& disagree) const;
    /// True unless the pairs around a and b say more against pairing them than for it.
    bool fitsNeighbours(size_t a, size_t b) const;
    /// True when what blocks a and b hold disagrees: one calls something and the other does
    /// not, or both call and no callee is common; the same for the constants and data they
    /// reference.
    bool contentsDisagree(size_t a, size_t b) const;
    /// How alike blocks a and b are for the steps that choose between nearby candidates:
    /// shapeLikeness (0..1000), plus 300 for a common callee or value, less 300 when their
    /// contents disagree and 100 when their numbers of successors differ; 0 when either has
    /// no instruction shapes.
    int32_t likenessScore(size_t a, size_t b) const;

    /// Records the pair (first block a, second block b) with kind matchKindOf and the next
    /// number. Both must be unpaired.
    void pair(size_t a, size_t b);
    int32_t counter() const { return counter_; }
    /// Pairs made so far by the matcher and by the steps, in the order they were made
    /// (the matcher's by pair number), as (first block, second block).
    const std::vector<std::pair<size_t, size_t>>& pairs() const { return pairs_; }
    /// How many of pairs() the matcher made (they come first).
    size_t matcherPairs() const { return matcherPairs_; }
    /// The name of the step that pair() calls are credited to from now on (for the origins
    /// that runExtendedBlockPairing can report); "steps" until set.
    void creditTo(const char* step) { step_ = step; }
    /// The step credited with each of pairs() ("matcher" for the matcher's).
    const std::vector<const char*>& origins() const { return origins_; }
    /// Undoes the pairs k of pairs() whose drop[k] is set: both blocks become unpaired. The
    /// pairs left keep their order; finish() then numbers them anew.
    void dropPairs(const std::vector<char>& drop);
    /// Gives the pairs their final numbers and returns the number for the next pair. Without
    /// dropped pairs the numbers stay as they were made. After a drop the pairs are numbered
    /// from 0 in the order of pairs(), and blocks that carry a matcher's number without a
    /// partner get the numbers after them, one each.
    int32_t finish();
    /// The step of each pair number (after finish()).
    PairOrigins originsByNumber() const;

private:
    struct Side {
        std::vector<BlockRecord*> blocks;
        const FunctionEvidence* evidence = nullptr;
        std::vector<std::vector<int32_t>> successors;
        std::vector<std::vector<int32_t>> predecessors;
    };
    Side sides_[2];
    std::vector<int32_t> partner_[2];
    std::vector<std::pair<size_t, size_t>> pairs_;
    int32_t counter_ = 0;
    size_t matcherPairs_ = 0;
    const char* step_ = "steps";
    std::vector<const char*> origins_;
    bool renumber_ = false;
};

/// True when two sorted lists have an element in common.
bool shareAny(const std::vector<std::string>& x, const std::vector<std::string>& y);

/// Keys of one block for pairByUniqueKeys; a block may hold several.
using BlockKeys = std::function<void(const ExtendedBlockPairing&, int side, size_t block, std::vector<uint64_t>& keys)>;

/// Pairs unpaired blocks through keys: a key held by exactly one unpaired block on each side
/// proposes those two. A key held by a few blocks on each side proposes the pairs that the
/// pairs around them pick (breakTiesByNeighbours), or where those pick none, the structural
/// tie-break (breakTiesByPosition). A block is paired when all its keys that
/// propose anything propose the same partner, and that partner's keys propose it back.
/// Returns the number of pairs made.
size_t pairByUniqueKeys(ExtendedBlockPairing& pairing, const BlockKeys& keysOf);

/// The tie-break by the graph between candidates: among blocks `firsts` (side 0) and
/// `seconds` (side 1) that all hold the same evidence, the pairs (a, b) where b is the only
/// candidate whose pairs around it speak most for pairing it with a (neighbourAgreement: the
/// agreeing answers less the disagreeing ones, more than none) and a the same for b.
/// Appends them.
void breakTiesByNeighbours(const ExtendedBlockPairing& pairing, const std::vector<size_t>& firsts,
                           const std::vector<size_t>& seconds,
                           std::vector<std::pair<size_t, size_t>>& out);

/// The structural tie-break between candidates: among blocks `firsts` (side 0) and `seconds`
/// (side 1) that all hold the same evidence, the pairs (a, b) where b is the only candidate
/// nearest to a in depth and exit distance and a the only one nearest to b. Appends them.
void breakTiesByPosition(const ExtendedBlockPairing& pairing, const std::vector<size_t>& firsts,
                         const std::vector<size_t>& seconds,
                         std::vector<std::pair<size_t, size_t>>& out);

// The steps, in the order of the table of BlockMatchSteps.h, which says when each runs. Each
// returns the pairs it made.

/// The two entry blocks, when both are unpaired (PairEntryAndExits.cpp).
size_t pairEntries(ExtendedBlockPairing& pairing);
/// Blocks without successors, by how they leave (PairEntryAndExits.cpp).
size_t pairExits(ExtendedBlockPairing& pairing);
/// Blocks of the same instruction-shape fingerprint (PairBySameShape.cpp).
size_t pairBySameShape(ExtendedBlockPairing& pairing);
/// Blocks that call the same functions (PairBySameCalls.cpp).
size_t pairBySameCalls(ExtendedBlockPairing& pairing);
/// Blocks that reference the same constant, string or named data (PairBySameValues.cpp).
size_t pairBySameValues(ExtendedBlockPairing& pairing);
/// Neighbours of the pairs along links of the same kind (PairAlongEdges.cpp).
size_t pairAlongEdges(ExtendedBlockPairing& pairing);
/// Unpaired blocks held between the same pairs on both sides, by likeness (PairBetweenPairs.cpp).
size_t pairBetweenPairs(ExtendedBlockPairing& pairing);
/// Neighbours of the pairs into blocks only somewhat alike (PairAlongEdges.cpp).
size_t pairAlongEdgesLoosely(ExtendedBlockPairing& pairing);
/// Undoes the pairs that the pairs around them contradict (DropContradictedPairs.cpp): those
/// of the matcher when `matcherOnly`, else all but the entries. The matcher's pairs are also
/// undone when their contents disagree (contentsDisagree). Returns the pairs undone.
size_t dropContradictedPairs(ExtendedBlockPairing& pairing, bool matcherOnly);

/// The extended steps of the table of BlockMatchSteps.h after the matcher: undoes the
/// matcher's contradicted pairs, runs the steps over and over on the blocks still unpaired
/// until a pass pairs nothing, then undoes the contradicted pairs of all; when it undid any,
/// the steps run once more on the blocks it freed, and the check with them. Returns the number
/// for the next pair. `origins`, when given, is extended to the pairs made.
int32_t runExtendedBlockPairing(FunctionRecord& first, FunctionRecord& second,
                                const FunctionEvidence& firstEvidence,
                                const FunctionEvidence& secondEvidence, int32_t counter,
                                PairOrigins* origins = nullptr);

/// The block matcher's passes, then the extended steps. `origins` (when given) receives the
/// step of each pair number.
int matchBlocksExtended(FunctionRecord& first, FunctionRecord& second,
                        const FunctionEvidence& firstEvidence,
                        const FunctionEvidence& secondEvidence, int32_t* pairsMade = nullptr,
                        PairOrigins* origins = nullptr);

}  // namespace qm
