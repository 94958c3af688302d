#pragma once
// The steps of block matching as one ordered table: first the passes of the block matcher
// (matchBlocks), then the steps of the extended block pairing (matchBlocksExtended), each
// with what it pairs. Which step runs first decides which candidate a block gets, so the
// order of the table decides the pairs. BlockMatcher::run and runExtendedBlockPairing run
// the table; the literal form of the matcher in the tests follows the same table by name.
#include <cstddef>
#include <span>

namespace qm {

class BlockMatcher;
class ExtendedBlockPairing;

/// Where a step stands, and so how often it runs.
enum class BlockStepPhase {
    /// A pass of the block matcher, on the blocks of both records just reset; each once, in
    /// order. Its pairs are all credited to "matcher".
    Matcher,
    /// The extended block pairing, once before its rounds, on the matcher's pairs.
    Before,
    /// In each pass of a round, in order. A pass whose contents steps pair something is
    /// followed by another pass.
    Contents,
    /// In a pass whose contents steps paired nothing, in order until one pairs something;
    /// then another pass follows. When none pairs anything, the round's passes end.
    Graph,
    /// At the end of each round. When it undoes nothing, or after the last round
    /// (BlockPairingRounds), the pairing ends.
    Cleanup,
};

/// The most rounds the extended block pairing runs.
constexpr int BlockPairingRounds = 2;

/// One step of block matching.
struct BlockMatchStep {
    /// The step's name (a string literal); the pairs an extended step makes are credited to it
    /// (PairOrigins).
    const char* name;
    BlockStepPhase phase;
    /// Runs in the first round only (an extended step).
    bool firstRoundOnly = false;
    /// A pass of the matcher (phase Matcher).
    void (*pass)(BlockMatcher& matcher) = nullptr;
    /// A step of the extended pairing (the other phases): the number of pairs it made, or
    /// for Before and Cleanup the number it undid.
    size_t (*step)(ExtendedBlockPairing& pairing) = nullptr;
};

/// Every step, in the order they run.
std::span<const BlockMatchStep> blockMatchStepTable();

}  // namespace qm
