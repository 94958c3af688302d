// Pairs that the graph around them contradicts. A pair whose paired neighbours lead elsewhere
// (a successor of one block paired with a block that is no successor of the other, and so on)
// is most often a wrong pair: equal checksums or instruction counts of small blocks, or a
// propagation that followed a link into code the other version arranged otherwise. Such a
// pair is undone unless its neighbours speak more for it than against it (measured on the
// corpus, pairs with as many neighbours against as for are wrong more often than right). The test
// looks at all pairs at once, so the order of the pairs does not decide which are undone.
// Run on the matcher's pairs before the steps (so that they do not propagate from wrong
// pairs) and on all pairs after them; the two entries are never undone.
//
// Before the steps, a pair of the matcher is also undone when the contents of its two blocks
// disagree: one calls a function and the other calls none, or both call and share no callee
// (the same for constants and referenced data). The matcher pairs blocks by their checksums
// and instruction counts, which small blocks of different places share; a call or a constant
// of the source is kept by recompilation, so two blocks that disagree on them are most often
// different code (measured on the corpus, such pairs are right about half the time), and the
// steps that pair by calls and values then find their blocks the partners they share them
// with. The check is made in the same pass as the graph's, against all the matcher's pairs.
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

size_t dropContradictedPairs(ExtendedBlockPairing& pairing, bool matcherOnly) {
    const auto& pairs = pairing.pairs();
    size_t n = matcherOnly ? pairing.matcherPairs() : pairs.size();
    std::vector<char> drop(pairs.size(), 0);
    size_t dropped = 0;
    for (size_t k = 0; k < n; ++k) {
        auto [a, b] = pairs[k];
        if (a == 0 && b == 0) continue;
        if (matcherOnly && pairing.contentsDisagree(a, b)) {
            drop[k] = 1;
            ++dropped;
            continue;
        }
        uint32_t agree = 0, disagree = 0;
        pairing.neighbourAgreement(a, b, agree, disagree);
        if (disagree > 0 && agree <= disagree) {
            drop[k] = 1;
            ++dropped;
        }
    }
    if (dropped) pairing.dropPairs(drop);
    return dropped;
}

}  // namespace qm
