// Pointer slots: pointers stored in data, which become data items of pointer size with one
// offset reference to their target.
//
// Every relocation of 4 or 8 bytes that does not overlap an instruction is a slot; its target
// is the relocation's target, or else the value stored in the file. A program that is not
// position-independent has no relocations for its own pointers, so there every pointer-aligned
// value in a non-executable section that equals a function start is a slot too. A slot's
// reference is there only when its target lies in a section; import slots and slots the file
// does not resolve have none. Where slots overlap, the first in address order stays.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

Slot makeSlot(const Layout& layout, uint32_t a, unsigned size, uint64_t value) {
    Slot s;
    s.ea = a;
    s.size = static_cast<uint8_t>(size);
    s.value = value;
    s.target = value <= 0xFFFFFFFFull && layout.sectionAt(value) ? static_cast<uint32_t>(value) : None;
    return s;
}

}  // namespace

void Analyser::relocationSlots(std::vector<Slot>& found) const {
    auto overlapsCode = [&](uint32_t a, unsigned size) {
        for (unsigned k = 0; k < size; ++k)
            if (ownerAt(uint64_t{a} + k)) return true;
        return false;
    };
    for (const Relocation& r : program_.relocations) {
        if ((r.size != 4 && r.size != 8) || r.address > 0xFFFFFFFFull) continue;
        const SectionView* s = layout_.sectionAt(r.address);
        if (!s || r.size > s->end - r.address) continue;
        uint32_t a = static_cast<uint32_t>(r.address);
        if (s->exec && overlapsCode(a, r.size)) continue;
        // Import slots and slots the file does not resolve (target 0) have no reference.
        uint64_t value = r.target;
        if (value == 0) {
            layout_.readValue(a, r.size, value);
            Slot slot = makeSlot(layout_, a, r.size, value);
            slot.target = None;
            found.push_back(slot);
        } else {
            found.push_back(makeSlot(layout_, a, r.size, value));
        }
    }
}

void Analyser::alignedSlots(std::vector<Slot>& found) const {
    for (const SectionView& s : layout_.sections()) {
        if (s.exec || !s.fileSize) continue;
        uint64_t a = (uint64_t{s.start} + pointerSize_ - 1) / pointerSize_ * pointerSize_;
        for (; a + pointerSize_ <= uint64_t{s.start} + s.fileSize; a += pointerSize_) {
            uint64_t value = 0;
            const uint8_t* p = s.bytes + (a - s.start);
            for (unsigned k = 0; k < pointerSize_; ++k) value |= uint64_t{p[k]} << (8 * k);
            if (value <= 0xFFFFFFFFull && isStart(static_cast<uint32_t>(value)))
                found.push_back(makeSlot(layout_, static_cast<uint32_t>(a), pointerSize_, value));
        }
    }
}

void Analyser::findSlots() {
    std::vector<Slot> found;
    relocationSlots(found);
    if (!program_.isPositionIndependent) alignedSlots(found);
    std::stable_sort(found.begin(), found.end(),
                     [](const Slot& a, const Slot& b) { return a.ea < b.ea; });
    slots_.clear();
    uint64_t end = 0;
    for (const Slot& s : found) {
        if (s.ea < end) continue;
        slots_.push_back(s);
        end = uint64_t{s.ea} + s.size;
    }
}

}  // namespace qm::bin::autoanalysis
