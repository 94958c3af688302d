// Function starts: where the descent begins and which of the code it finds are functions.
//
// The seeds, in this order: the entry points, the exported symbols, the symbol-table
// functions, the import thunks the loader names, each in the program's order, then the
// functions of the unwind table (UnwindTables.cpp) in its order. The descent adds
// every call target (Descent.cpp). Once the worklist is empty, code whose address is taken
// (lea or an immediate offset in code, a pointer slot in data) and that nothing has reached
// starts a function too: one reached through pointers, such as main, a callback or a virtual
// method; but not an address inside a function the unwind table records (a label in it, such
// as a computed goto's). Last come the gaps between functions (Gaps.cpp). Each candidate whose
// first instruction decodes is a function; the list is ascending.
//
// Import thunks: the loader names some (PLT entries); any other function that is a single
// indirect jump through an import's slot (after an endbr) is one too and takes the import's
// name.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

void Analyser::collectImportSlots() {
    for (size_t i = 0; i < program_.imports.size(); ++i) {
        const Import& imp = program_.imports[i];
        if (imp.slotAddress == 0 || imp.slotAddress > 0xFFFFFFFFull) continue;
        importBySlot_.emplace(static_cast<uint32_t>(imp.slotAddress), i);
    }
}

void Analyser::collectPointerTargets() {
    for (const Relocation& r : program_.relocations) {
        const SectionView* s = layout_.sectionAt(r.address);
        if (s && !s->exec && r.target && layout_.codeSectionAt(r.target))
            pointerTargets_.push_back(static_cast<uint32_t>(r.target));
    }
}

void Analyser::collectSeeds() {
    auto seed = [&](uint64_t a) {
        if (a <= 0xFFFFFFFFull && layout_.codeSectionAt(a)) seeds_.push_back(static_cast<uint32_t>(a));
    };
    for (uint64_t e : program_.entryPoints) seed(e);
    for (const Symbol& s : program_.symbols)
        if (s.isExported) seed(s.address);
    for (const Symbol& s : program_.symbols)
        if (s.isFunction) seed(s.address);
    for (const Import& imp : program_.imports)
        if (imp.thunkAddress) seed(imp.thunkAddress);
    for (const UnwindFunction& f : unwindFunctions_)
        if (!f.split) seed(f.begin);
}

void Analyser::addStart(uint64_t a) {
    const SectionView* s = layout_.codeSectionAt(a);
    if (!s) return;
    uint32_t v = static_cast<uint32_t>(a);
    if (markCandidate(*s, v)) startCandidates_.push_back(v);
    worklist_.push_back(v);
}

// One at a time, each followed to the end, so that code reached from one such function is not
// started again as another.
void Analyser::addPointerStarts() {
    size_t refCursor = 0, slotCursor = 0;
    for (;;) {
        uint32_t next = None;
        while (next == None && refCursor < dataRefs_.size()) {
            const DataRef& r = dataRefs_[refCursor++];
            if (r.type == RefDataOffset && mayStartCode(r.target)) next = r.target;
        }
        while (next == None && slotCursor < pointerTargets_.size()) {
            uint32_t t = pointerTargets_[slotCursor++];
            if (mayStartCode(t)) next = t;
        }
        if (next == None) return;
        addStart(next);
        drain();
    }
}

// Code nothing has reached yet, and not zero bytes: data kept in a code section (the
// constructor lists of the mingw runtime, for one) is addressed too, and zeros decode as
// "add [eax], al".
bool Analyser::mayStartCode(uint32_t a) const {
    if (!layout_.codeSectionAt(a) || ownerAt(a) || unwindRangeEndAround(a)) return false;
    uint8_t b[2] = {};
    return layout_.readBytes(a, 2, b) && (b[0] != 0 || b[1] != 0);
}

void Analyser::markStarts() {
    for (uint32_t c : startCandidates_) {
        uint32_t i = insnAt(c);
        if (i == None) continue;
        insns_[i].flags |= FlagStart;
        starts_.push_back(c);
    }
    std::sort(starts_.begin(), starts_.end());
}

// The import whose slot the function at `start` jumps through as its first instruction (after
// an endbr), or nullptr.
const Import* Analyser::thunkImport(uint32_t start) const {
    DecodedInstruction d;
    uint32_t i = insnAt(start);
    if (!decodeAt(i, d)) return nullptr;
    if (dis_.operation(d) == Operation::BranchLanding) {
        if (!(insns_[i].flags & FlagFlow)) return nullptr;
        i = insnAt(start + insns_[i].len);
        if (i == None || !decodeAt(i, d)) return nullptr;
    }
    OperandView target;
    if (d.flow != FlowKind::Jump || !d.indirect || !dis_.operand(d, 0, target) ||
        target.kind != OperandView::Kind::Memory)
        return nullptr;
    AddressOperand ops[MaxOperands];
    size_t n = dis_.addressOperands(d, ops);
    for (size_t k = 0; k < n; ++k) {
        if (ops[k].operandIndex != 0 || ops[k].value > 0xFFFFFFFFull) continue;
        if (ops[k].use != AddressUse::RipRelative && ops[k].use != AddressUse::Absolute) continue;
        auto it = importBySlot_.find(static_cast<uint32_t>(ops[k].value));
        if (it != importBySlot_.end()) return &program_.imports[it->second];
    }
    return nullptr;
}

void Analyser::detectThunks() {
    thunkNames_.clear();
    for (const Import& imp : program_.imports)
        if (imp.thunkAddress <= 0xFFFFFFFFull && isStart(static_cast<uint32_t>(imp.thunkAddress)))
            thunkNames_.emplace(static_cast<uint32_t>(imp.thunkAddress), imp.name);
    if (importBySlot_.empty()) return;
    for (uint32_t s : starts_) {
        if (thunkNames_.count(s)) continue;
        if (const Import* imp = thunkImport(s)) thunkNames_.emplace(s, imp->name);
    }
}

}  // namespace qm::bin::autoanalysis
