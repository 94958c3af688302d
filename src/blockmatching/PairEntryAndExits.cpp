// The entry and the exits. Whatever the compiler does to a function, its entry block is where
// both versions start, so two unpaired entries are paired. Blocks without successors leave
// the function; they are grouped by how they leave (the class of their last instruction: a
// return, a jump to another function, a call that does not return), and an exit of one kind
// is paired with the exit of the same kind of the other version when each is the only one
// left, or when the structural tie-break tells a few apart.
#include "analysis/InstructionShape.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

size_t pairEntries(ExtendedBlockPairing& pairing) {
    if (pairing.size(0) == 0 || pairing.size(1) == 0) return 0;
    if (pairing.isPaired(0, 0) || pairing.isPaired(1, 0)) return 0;
    pairing.pair(0, 0);
    return 1;
}

size_t pairExits(ExtendedBlockPairing& pairing) {
    return pairByUniqueKeys(pairing, [](const ExtendedBlockPairing& p, int side, size_t i,
                                        std::vector<uint64_t>& keys) {
        if (!p.successors(side, i).empty()) return;
        // A block without text still leaves the function; its kind is then unknown (0).
        keys.push_back(combineHash(0x657869747300ull, p.traits(side, i).lastClass));
    });
}

}  // namespace qm
