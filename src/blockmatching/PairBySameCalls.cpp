// Blocks that call the same functions. Calls survive recompilation (unless inlined): a block
// calling a function that no other unpaired block of its version calls, paired with the one
// block of the other version calling the same function, is the same call site. A callee is
// the same on both sides when the comparison paired it, or when both versions call it by the
// same name (an import or a named function). The whole set of a block's calls is a key too,
// so that two blocks calling the same two common functions still find each other; a block
// whose keys propose different partners is left unpaired.
#include <functional>

#include "analysis/InstructionShape.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

size_t pairBySameCalls(ExtendedBlockPairing& pairing) {
    return pairByUniqueKeys(pairing, [](const ExtendedBlockPairing& p, int side, size_t i,
                                        std::vector<uint64_t>& keys) {
        const BlockTraits& t = p.traits(side, i);
        if (t.calls.empty()) return;
        uint64_t whole = 0x63616c6c73ull;
        for (const std::string& c : t.calls) {
            uint64_t h = std::hash<std::string>{}(c);
            keys.push_back(combineHash(1, h));
            whole = combineHash(whole, h);
        }
        if (t.calls.size() > 1) keys.push_back(whole);
    });
}

}  // namespace qm
