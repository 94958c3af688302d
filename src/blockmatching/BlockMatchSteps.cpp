#include "blockmatching/BlockMatchSteps.h"

#include "blockmatching/BlockMatcher.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

namespace {

// The table. A pass of the matcher is a method of BlockMatcher; the literal form of the
// matcher in the tests has a pass of the same name for every Matcher line. A step of the
// extended pairing is a file of its own with a `size_t (ExtendedBlockPairing&)` entry point
// and one line here; these steps have no literal form (each is written once, in its plain
// form), and the literal form lists them as such. It refuses a line it does not know, so a new
// line of either kind needs its line there too.
const BlockMatchStep Steps[] = {
    // The matcher. From the two entries, two blocks that correspond (as many successors, and
    // equal instruction and byte counts, or else successors of equal checksums position by
    // position), then from each pair their successors in order and their predecessors of
    // equal byte counts (pairBlocks).
    {.name = "entry-pairing", .phase = BlockStepPhase::Matcher, .pass = [](BlockMatcher& m) { m.entryPairing(); }},
    // Unpaired blocks of the same checksum, instruction count and byte count whose
    // neighbourhoods are alike (similarity at least 50), and from each such pair on as above.
    {.name = "seed", .phase = BlockStepPhase::Matcher, .pass = [](BlockMatcher& m) { m.seedPass(); }},
    // The two entries, when both are still unpaired and their similarity is above 50.
    {.name = "entry-fallback", .phase = BlockStepPhase::Matcher, .pass = [](BlockMatcher& m) { m.entryFallback(); }},
    // Unpaired successors of pairs, position by position, by their similarity two links deep
    // (at least 50, and no lower than one link deep).
    {.name = "propagate", .phase = BlockStepPhase::Matcher, .pass = [](BlockMatcher& m) { m.propagateMatches(); }},
    // Each block of the first function left unpaired with the unpaired block of the second
    // that scores strictly above every other, above 50.
    {.name = "best-unique", .phase = BlockStepPhase::Matcher, .pass = [](BlockMatcher& m) { m.pairBestUnique(); }},

    // The extended pairing. Undoes first the matcher's pairs that the pairs around them
    // contradict, or whose contents disagree, so that no step follows them.
    {.name = "drop-matcher",
     .phase = BlockStepPhase::Before,
     .step = [](ExtendedBlockPairing& p) { return dropContradictedPairs(p, true); }},
    // What two blocks hold, again and again until it pairs nothing more: the entries (in the
    // first round; later they are paired or refused), calls, values, instruction shapes.
    {.name = "entries", .phase = BlockStepPhase::Contents, .firstRoundOnly = true, .step = pairEntries},
    {.name = "calls", .phase = BlockStepPhase::Contents, .step = pairBySameCalls},
    {.name = "values", .phase = BlockStepPhase::Contents, .step = pairBySameValues},
    {.name = "shape", .phase = BlockStepPhase::Contents, .step = pairBySameShape},
    // Only then the graph around the pairs, so that it starts from as many of those pairs as
    // there are, from the strongest evidence to the weakest: the links into clearly alike
    // blocks, the blocks held between the same pairs, the links into blocks only somewhat
    // alike, and the exits last (first round only, as the entries).
    {.name = "edges", .phase = BlockStepPhase::Graph, .step = pairAlongEdges},
    {.name = "between", .phase = BlockStepPhase::Graph, .step = pairBetweenPairs},
    {.name = "edges-loose", .phase = BlockStepPhase::Graph, .step = pairAlongEdgesLoosely},
    {.name = "exits", .phase = BlockStepPhase::Graph, .firstRoundOnly = true, .step = pairExits},
    // The pairs the final graph contradicts, all but the entries. That frees their blocks for
    // the partners the graph does lead to: the steps run once more, and this check after them.
    {.name = "cleanup",
     .phase = BlockStepPhase::Cleanup,
     .step = [](ExtendedBlockPairing& p) { return dropContradictedPairs(p, false); }},
};

}  // namespace

std::span<const BlockMatchStep> blockMatchStepTable() { return Steps; }

}  // namespace qm
