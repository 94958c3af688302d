// Blocks that reference the same constant, string or named data. A constant written in the
// source (a mask, a limit, a character code) or the address of a string literal or a global
// stays in the code whatever the optimisation; small numbers that every block uses are left
// out when the evidence is gathered. A value held by one unpaired block of each version pairs
// them; a block whose values propose different partners is left unpaired.
#include <functional>

#include "analysis/InstructionShape.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

size_t pairBySameValues(ExtendedBlockPairing& pairing) {
    return pairByUniqueKeys(pairing, [](const ExtendedBlockPairing& p, int side, size_t i,
                                        std::vector<uint64_t>& keys) {
        for (const std::string& v : p.traits(side, i).values)
            keys.push_back(combineHash(2, std::hash<std::string>{}(v)));
    });
}

}  // namespace qm
