// Data references relative to a base register: position-independent i386 code addresses its
// data as [reg + offset] from a register that holds a known address (the GOT's, as gcc and
// clang set it up), so the offset alone names no address and the descent gives it none.
//
// The base is set up in one of two forms: a call of a pc thunk (mov reg, [esp]; ret) followed
// by add reg, imm (reg = the add's address + imm), or call next; pop reg; add reg, imm (reg =
// the pop's address + imm). From there, in address order up to the next function start, every
// memory operand based on that register with a displacement of 32 bits is a data reference to
// base + displacement where that lies in a section. A register the calling convention keeps
// across calls (ebx, esi, edi, ebp) holds the base for the rest of the function, whatever
// restores it on the way out; another register only up to the instruction that writes it.
// The import stubs in ELF's .plt sections are entered with the address of .got.plt in a
// register (the caller's GOT base): there every operand [reg + offset] names .got.plt + offset.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

// The register and immediate of `add reg, imm`, or false.
bool addImmediate(const InstructionDecoder& dis, const DecodedInstruction& d, RegisterId& reg,
                  uint64_t& imm) {
    if (dis.operation(d) != Operation::Add || d.operandCount != 2) return false;
    OperandView dst, src;
    if (!dis.operand(d, 0, dst) || !dis.operand(d, 1, src)) return false;
    if (dst.kind != OperandView::Kind::Register || src.kind != OperandView::Kind::Immediate)
        return false;
    reg = dst.reg;
    imm = src.immediate;
    return true;
}

}  // namespace

void Analyser::addBaseRelativeRefs() {
    if (dis_.returnAddressStack() == NoRegister || !program_.isPositionIndependent ||
        !codeRelocations_.empty())
        return;
    std::vector<uint32_t> order(insns_.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return insns_[a].ea < insns_[b].ea; });

    // The import stubs of ELF's .plt address the GOT from a register the caller set: the
    // address of .got.plt.
    uint64_t stubBase = 0;
    for (const Section& s : program_.sections)
        if (s.name == ".got.plt") stubBase = s.address;

    std::vector<std::pair<uint32_t, DataRef>> added;  // (instruction, reference)
    RegisterId baseReg = NoRegister;
    uint64_t base = 0;
    DecodedInstruction d, before;
    AddressOperand ops[MaxOperands];
    for (size_t k = 0; k < order.size(); ++k) {
        const uint32_t i = order[k];
        const Insn& n = insns_[i];
        if (n.flags & FlagStart) baseReg = NoRegister;
        // Only instructions with a 32-bit displacement or an add can matter: decode those.
        if (!decodeAt(i, d)) continue;
        RegisterId reg = NoRegister;
        uint64_t imm = 0;
        if (k > 0 && addImmediate(dis_, d, reg, imm)) {
            const Insn& p = insns_[order[k - 1]];
            bool setup = false;
            uint64_t at = 0;
            if (p.ea + p.len == n.ea && p.kind == FlowKind::Call && p.branch != None &&
                isPcThunk(p.branch, reg)) {
                setup = true;
                at = n.ea;
            } else if (k > 1 && p.ea + p.len == n.ea && decodeAt(order[k - 1], before) &&
                       dis_.writesRegister(before, reg)) {
                const Insn& c = insns_[order[k - 2]];
                if (c.kind == FlowKind::Call && c.branch == p.ea && c.ea + c.len == p.ea) {
                    setup = true;
                    at = p.ea;
                }
            }
            if (setup) {
                baseReg = reg;
                base = (at + imm) & addressMask_;
                continue;
            }
        }
        const bool stub = stubBase && inImportStubs(n.ea);
        if (baseReg == NoRegister && !stub) continue;
        size_t count = dis_.addressOperands(d, ops);
        for (size_t o = 0; o < count; ++o) {
            const AddressOperand& op = ops[o];
            if (op.use != AddressUse::Displacement || !op.hasBase) continue;
            OperandView view;
            if (!dis_.operand(d, op.operandIndex, view)) continue;
            if (!stub && (op.encodedBits < 32 || view.base != baseReg)) continue;
            uint64_t target = ((stub ? stubBase : base) + op.value) & addressMask_;
            if (!layout_.sectionAt(target)) continue;
            uint8_t type = RefDataRead;
            if (op.addressOnly) type = RefDataOffset;
            else if (op.written) type = RefDataWrite;
            added.push_back({i, {static_cast<uint32_t>(target), type, op.accessBits}});
        }
        if (baseReg != NoRegister && !dis_.calleeSaved(baseReg) && dis_.writesRegister(d, baseReg))
            baseReg = NoRegister;
    }
    if (added.empty()) return;

    // The references of each instruction stay together, in instruction order; the new ones
    // follow those the descent gave, one per target.
    std::stable_sort(added.begin(), added.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DataRef> refs;
    refs.reserve(dataRefs_.size() + added.size());
    size_t next = 0;
    for (uint32_t i = 0; i < insns_.size(); ++i) {
        Insn& n = insns_[i];
        const size_t begin = refs.size();
        refs.insert(refs.end(), dataRefs_.begin() + n.refBegin,
                    dataRefs_.begin() + n.refBegin + n.refCount);
        for (; next < added.size() && added[next].first == i; ++next) {
            bool seen = false;
            for (size_t r = begin; r < refs.size(); ++r) seen = seen || refs[r].target == added[next].second.target;
            if (!seen && refs.size() - begin < 255) refs.push_back(added[next].second);
        }
        n.refBegin = static_cast<uint32_t>(begin);
        n.refCount = static_cast<uint8_t>(refs.size() - begin);
    }
    dataRefs_.swap(refs);
}

}  // namespace qm::bin::autoanalysis
