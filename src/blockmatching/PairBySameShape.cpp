// Blocks of the same instruction shape. Another register allocation, stack layout or address
// layout changes a block's bytes and checksum but not the sequence of its mnemonics and
// operand kinds; two unpaired blocks with the same sequence and the same number of
// successors, held by no other unpaired block of either version, are the same code. Blocks of
// a single instruction (a bare jump or return) are too common to tell anything and are left
// to the other steps.
#include "analysis/InstructionShape.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

size_t pairBySameShape(ExtendedBlockPairing& pairing) {
    return pairByUniqueKeys(pairing, [](const ExtendedBlockPairing& p, int side, size_t i,
                                        std::vector<uint64_t>& keys) {
        const BlockTraits& t = p.traits(side, i);
        if (t.fingerprint == 0 || t.shapes.size() < 2) return;
        keys.push_back(combineHash(t.fingerprint, p.successors(side, i).size()));
    });
}

}  // namespace qm
