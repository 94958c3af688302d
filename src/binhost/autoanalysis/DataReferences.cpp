// Data references of instructions: which operands name data, and how.
//
// A memory operand relative to the instruction pointer always is one when it points into a
// section. An absolute memory operand, a displacement beside an index or base register, or an
// immediate of at least 32 encoded bits counts only where the program says it is an address:
// at a relocation, when the program has relocations in its code (PE with base relocations,
// i386 code with text relocations); by its value alone (pointing into a section) when the
// program is not position-independent and has none; never in position-independent code without
// code relocations, whose small constants would otherwise pass for addresses of an image
// linked at 0. An address that the code builds in several instructions (AArch64's adrp and add)
// is relative to the pc as well. lea and immediates give offset references (1), written memory write references
// (2), any other access read references (3); one reference per target and instruction, in
// operand order.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

void Analyser::collectCodeRelocations() {
    for (const Relocation& r : program_.relocations)
        if (r.address <= 0xFFFFFFFFull && layout_.codeSectionAt(r.address))
            codeRelocations_.push_back(static_cast<uint32_t>(r.address));
    std::sort(codeRelocations_.begin(), codeRelocations_.end());
}

bool Analyser::acceptData(const DecodedInstruction& d, const AddressOperand& op) const {
    if (op.use == AddressUse::Branch) return false;
    if (op.value > 0xFFFFFFFFull || !layout_.sectionAt(op.value)) return false;
    if (op.use == AddressUse::RipRelative) return true;
    if (op.encodedBits < 32) return false;
    if (!codeRelocations_.empty()) {
        uint64_t at = d.address + op.encodedOffset;
        return std::binary_search(codeRelocations_.begin(), codeRelocations_.end(), at);
    }
    return !program_.isPositionIndependent;
}

// Appends the data references of `d` to dataRefs_ (the instruction's start at refBegin): those
// of its own operands, then those of the addresses it builds from the registers `known` holds.
void Analyser::addDataRefs(const DecodedInstruction& d, uint32_t refBegin, KnownAddresses& known) {
    AddressOperand* ops = scratchOperands_;
    addDataRefs(d, refBegin, ops, dis_.addressOperands(d, ops));
    addDataRefs(d, refBegin, ops, dis_.builtAddresses(d, known, ops));
}

void Analyser::addDataRefs(const DecodedInstruction& d, uint32_t refBegin, const AddressOperand* ops,
                           size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (!acceptData(d, ops[k])) continue;
        uint32_t target = static_cast<uint32_t>(ops[k].value);
        bool seen = false;
        for (size_t r = refBegin; r < dataRefs_.size(); ++r)
            seen = seen || dataRefs_[r].target == target;
        if (seen) continue;
        uint8_t type = RefDataRead;
        if (ops[k].addressOnly || ops[k].use == AddressUse::Immediate) type = RefDataOffset;
        else if (ops[k].written) type = RefDataWrite;
        dataRefs_.push_back({target, type, ops[k].accessBits});
    }
}

}  // namespace qm::bin::autoanalysis
