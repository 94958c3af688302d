// Functions in the gaps: code between the known functions that nothing reaches, last of the
// sources of function starts (a function reached only through a pointer the analysis cannot
// see, such as one in a table the program computes).
//
// Each gap of undecoded bytes in a code section is walked from its first byte: alignment
// fillers (no-operations of every length, int3, the 32-bit fillers lea esi,[esi+0] and
// mov edi,edi, zero bytes) are skipped, and so is a constructor or destructor list that the
// mingw runtime keeps inside .text (a pointer-size -1, the pointers, a pointer-size 0), and
// the exception tables the mingw linker puts at the end of .text with the rest of their gap. At
// the first real instruction a function starts when its code is a plausible body: followed
// in address order along ordinary flow, it decodes up to a return, an unconditional jump, a
// call that never returns or a trap other than int3 without running into undecodable bytes,
// zero words or the middle of decoded code, and its direct branches land in code. Where the
// bytes at such a place are no body, the next place tried is after the next filler: never a
// byte in the middle of what was just rejected. Nor does a function begin after an indirect
// jump whose table could not be read, up to the next known function: that code may be its
// cases. A gap inside a function the unwind table records
// belongs to that function (an unresolved jump table's cases, say) and starts none; ELF's
// import stub sections have none either.
#include <algorithm>
#include <iterator>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

// The most instructions a plausible body runs through before its first end.
constexpr size_t MaxBodyInstructions = 4096;

}  // namespace

size_t Analyser::fillerAt(uint32_t a, const SectionView& s) const {
    const size_t offset = a - s.start;
    if (s.bytes[offset] == 0) return 1;
    DecodedInstruction d;
    size_t available = std::min<size_t>(dis_.maxLength(), s.fileSize - offset);
    if (!dis_.decode(s.bytes + offset, available, a, d)) return 0;
    return dis_.isFiller(d) ? d.length : 0;
}

bool Analyser::plausibleBody(uint32_t a) const {
    DecodedInstruction d;
    for (size_t n = 0; n < MaxBodyInstructions; ++n) {
        const SectionView* s = layout_.codeSectionAt(a);
        if (!s) return false;
        if (uint32_t o = ownerAt(a)) return insns_[o - 1].ea == a && isCandidate(a);
        const size_t offset = a - s->start;
        const size_t available = std::min<size_t>(dis_.maxLength(), s->fileSize - offset);
        if (available >= 2 && s->bytes[offset] == 0 && s->bytes[offset + 1] == 0) return false;
        if (!dis_.decodeForAddresses(s->bytes + offset, available, a, d)) return false;
        for (size_t k = 1; k < d.length; ++k)
            if (ownerAt(uint64_t{a} + k)) return false;
        const bool direct = d.hasTarget;
        if (direct && (d.target > 0xFFFFFFFFull || !layout_.codeSectionAt(d.target))) return false;
        switch (d.flow) {
        case FlowKind::Return: return true;
        case FlowKind::Stop:
            // A trap such as ud2 ends a body; int3 is the filler after one, or data.
            if (!dis_.decode(s->bytes + offset, available, a, d)) return false;
            return !dis_.isFiller(d);
        case FlowKind::Jump: return true;
        case FlowKind::Call:
            if (direct && noReturn_.count(static_cast<uint32_t>(d.target))) return true;
            break;
        default: break;
        }
        a += d.length;
    }
    return false;
}

// An indirect jump through a table of its own (through memory with an index register, or
// through a register) that the jump-table stage could not read.
bool Analyser::isUnresolvedTableJump(uint32_t index) const {
    const Insn& n = insns_[index];
    if (n.kind != FlowKind::Jump || !(n.flags & FlagIndirect) || n.tableCount) return false;
    DecodedInstruction d;
    OperandView op;
    if (!decodeAt(index, d) || !dis_.operand(d, 0, op)) return false;
    return op.kind == OperandView::Kind::Register ||
           (op.kind == OperandView::Kind::Memory && op.index != NoRegister);
}

void Analyser::addGapStarts() {
    for (const SectionView& s : layout_.sections()) {
        if (!s.exec || !s.fileSize || inImportStubs(s.start)) continue;
        const uint64_t end = Layout::codeEnd(s);
        uint64_t a = s.start;
        // Only where code or a filler ends can a function begin: after bytes that are no body,
        // the walk goes on byte by byte to the next filler, never trying each byte.
        bool candidate = true;
        bool afterTableJump = false;
        const std::vector<uint32_t>& owner = owners_[s.codeIndex];
        while (a < end) {
            if (uint32_t o = owner[a - s.start]) {
                const Insn& n = insns_[o - 1];
                if (isCandidate(n.ea)) afterTableJump = false;
                if (isUnresolvedTableJump(o - 1)) afterTableJump = true;
                a = uint64_t{n.ea} + n.len;
                candidate = true;
                continue;
            }
            const uint32_t at = static_cast<uint32_t>(a);
            // Unwind data kept in code (mingw's .gcc_except_table at the end of .text): it
            // and the rest of its gap (the type tables that follow it) are data.
            auto data = std::upper_bound(codeData_.begin(), codeData_.end(),
                                         std::make_pair(at, uint32_t{0xFFFFFFFF}));
            if (data != codeData_.begin() && at < std::prev(data)->second) {
                while (a < end && !ownerAt(a)) ++a;
                continue;
            }
            // A constructor or destructor list kept in code: -1, pointers, 0.
            uint64_t word = 0;
            if (a % pointerSize_ == 0 && layout_.readValue(a, pointerSize_, word) && word == addressMask_) {
                a += pointerSize_;
                while (a + pointerSize_ <= end && !ownerAt(a) &&
                       layout_.readValue(a, pointerSize_, word)) {
                    a += pointerSize_;
                    if (word == 0) break;
                }
                candidate = true;
                continue;
            }
            if (size_t filler = fillerAt(at, s)) {
                a += filler;
                candidate = true;
                continue;
            }
            if (!candidate || afterTableJump) {
                ++a;
                continue;
            }
            candidate = false;
            if (uint32_t rangeEnd = unwindRangeEndAround(at)) {
                // Code inside a recorded function: skip to where it ends or code resumes.
                while (a < end && a < rangeEnd && !ownerAt(a)) ++a;
                candidate = true;
                continue;
            }
            if (plausibleBody(at)) {
                addStart(at);
                drain();
                if (ownerAt(a)) continue;
            }
            // Not a body: on after this instruction, never into its middle.
            DecodedInstruction d;
            const size_t offset = at - s.start;
            size_t available = std::min<size_t>(dis_.maxLength(), s.fileSize - offset);
            a += dis_.decodeForAddresses(s.bytes + offset, available, at, d) ? d.length : 1;
        }
    }
}

}  // namespace qm::bin::autoanalysis
