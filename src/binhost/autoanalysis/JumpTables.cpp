// Jump tables: the targets of indirect jumps through switch tables.
//
// An indirect jmp is resolved once the worklist is empty, walking back from it along ordinary
// flow (or the single jump that reaches an instruction without flow predecessor):
//   jmp [table + index*P]                                P-byte absolute entries (P: pointer size)
//   mov r, [table + index*P]; jmp r                      the same through a register
//   movsxd r, dword [b + index*4 (+d)]; add r, c; jmp r  32-bit entries relative to c
//   mov r32, dword [b + index*4 (+d)]; add r, c; jmp r   unsigned 32-bit entries (image-relative)
// where b and c are registers whose value the walk finds (lea of a pc-relative or absolute
// address, mov of an immediate, add / sub of an immediate, or the return address loaded by an
// i386 pc thunk: "mov reg, [esp]; ret"). The entry count comes from the bounds check on the
// way: "cmp reg, N" followed by ja / jae falling through to the table jump (or jbe / jb jumping
// to it) gives N + 1 / N entries. Reading stops at the first entry that points outside the
// code. The jmp then has one jump reference per distinct target, in ascending address order. A
// table without a bounds check is not read: guessing its end could make data into code.
//
// The instructions are asked of the decoder at register level (operation, condition,
// operands), so the walk is the same on every architecture that has these forms.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

/// `v` cut to `bits` (0 or 64: kept whole).
uint64_t truncated(uint64_t v, unsigned bits) {
    return bits > 0 && bits < 64 ? v & ((uint64_t{1} << bits) - 1) : v;
}

}  // namespace

// Tries to read the jump table of each jump; those resolved leave `jumps`.
void Analyser::resolve(std::vector<uint32_t>& jumps) {
    std::vector<uint32_t> still;
    std::vector<uint32_t> targets;
    for (uint32_t index : jumps) {
        targets.clear();
        if (!resolveTable(index, targets)) {
            still.push_back(index);
            continue;
        }
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        if (targets.size() > 0xFFFF) targets.resize(0xFFFF);
        insns_[index].tableBegin = static_cast<uint32_t>(tableTargets_.size());
        insns_[index].tableCount = static_cast<uint16_t>(targets.size());
        tableTargets_.insert(tableTargets_.end(), targets.begin(), targets.end());
        for (uint32_t t : targets) {
            pushCode(t);
            noteJumpSource(t, index);
        }
    }
    jumps.swap(still);
}

std::vector<ChainStep> Analyser::chainBack(uint32_t index, size_t limit) const {
    std::vector<ChainStep> chain;
    uint32_t current = index;
    while (chain.size() < limit) {
        uint32_t ea = insns_[current].ea;
        uint32_t pred = None;
        bool viaTaken = false;
        if (ea > 0) {
            uint32_t o = ownerAt(ea - 1);
            if (o) {
                const Insn& p = insns_[o - 1];
                if (p.ea + p.len == ea && (p.flags & FlagFlow)) pred = o - 1;
            }
        }
        if (pred == None) {
            auto it = jumpSource_.find(ea);
            if (it != jumpSource_.end() && it->second != MultipleSources) {
                pred = it->second;
                viaTaken = true;
            }
        }
        if (pred == None) break;
        chain.push_back({pred, viaTaken});
        current = pred;
    }
    return chain;
}

// A function at `target` that loads its return address into `reg` and returns.
bool Analyser::isPcThunk(uint64_t target, RegisterId reg) const {
    const RegisterId stack = dis_.returnAddressStack();
    if (stack == NoRegister) return false;
    uint8_t bytes[MaxInstructionBytes] = {};
    const SectionView* s = layout_.codeSectionAt(target);
    if (!s) return false;
    size_t available = std::min<size_t>(dis_.maxLength(), Layout::codeEnd(*s) - target);
    layout_.readBytes(target, available, bytes);
    DecodedInstruction d;
    if (!dis_.decode(bytes, available, target, d)) return false;
    if (dis_.operation(d) != Operation::Move || d.operandCount != 2) return false;
    OperandView dst, src;
    dis_.operand(d, 0, dst);
    dis_.operand(d, 1, src);
    if (dst.kind != OperandView::Kind::Register || dst.reg != reg) return false;
    if (src.kind != OperandView::Kind::Memory || src.base != stack || src.index != NoRegister ||
        src.displacement != 0)
        return false;
    DecodedInstruction r;
    uint64_t next = target + d.length;
    if (next >= Layout::codeEnd(*s)) return false;
    available = std::min<size_t>(dis_.maxLength(), Layout::codeEnd(*s) - next);
    layout_.readBytes(next, available, bytes);
    return dis_.decode(bytes, available, next, r) && r.flow == FlowKind::Return;
}

// The first step from `from` on whose instruction sets `reg` (into d), or None. A call sets it
// when it calls a pc thunk for it, keeps it when the register is callee-saved, and otherwise
// ends the search.
size_t Analyser::writerOf(RegisterId reg, const std::vector<ChainStep>& chain, size_t from,
                          DecodedInstruction& d) const {
    for (size_t i = from; i < chain.size(); ++i) {
        if (!decodeAt(chain[i].index, d)) return None;
        if (d.flow == FlowKind::Call) {
            if (d.hasTarget && isPcThunk(d.target, reg)) return i;
            if (dis_.calleeSaved(reg)) continue;
            return None;
        }
        if (dis_.writesRegister(d, reg)) return i;
    }
    return None;
}

bool Analyser::registerValue(RegisterId reg, const std::vector<ChainStep>& chain, size_t from,
                             uint64_t& value, int depth) const {
    if (depth > 8) return false;
    DecodedInstruction d;
    size_t i = writerOf(reg, chain, from, d);
    if (i == None) return false;
    if (d.flow == FlowKind::Call) {  // an i386 pc thunk: the return address
        value = (d.address + d.length) & addressMask_;
        return true;
    }
    OperandView dst, src;
    if (d.operandCount < 2 || !dis_.operand(d, 0, dst) || dst.kind != OperandView::Kind::Register ||
        dst.reg != reg)
        return false;
    dis_.operand(d, 1, src);
    const Operation operation = dis_.operation(d);
    switch (operation) {
    case Operation::LoadAddress: {
        AddressOperand ops[MaxOperands];
        size_t n = dis_.addressOperands(d, ops);
        for (size_t k = 0; k < n; ++k)
            if (ops[k].operandIndex == 1 &&
                (ops[k].use == AddressUse::RipRelative || ops[k].use == AddressUse::Absolute)) {
                value = ops[k].value & addressMask_;
                return true;
            }
        return false;
    }
    case Operation::Move:
        if (src.kind == OperandView::Kind::Immediate) {
            value = truncated(src.immediate, dst.bits) & addressMask_;
            return true;
        }
        if (src.kind == OperandView::Kind::Register)
            return registerValue(src.reg, chain, i + 1, value, depth + 1);
        return false;
    case Operation::Add:
    case Operation::Subtract: {
        if (src.kind != OperandView::Kind::Immediate) return false;
        uint64_t before = 0;
        if (!registerValue(reg, chain, i + 1, before, depth + 1)) return false;
        uint64_t imm = src.immediate;
        value = (operation == Operation::Add ? before + imm : before - imm) & addressMask_;
        return true;
    }
    default: return false;
    }
}

// A load of a 32-bit table entry: movsxd r, dword [b + i*4 + d] (signed) or mov r32, dword
// [...] (unsigned), with the table's address known from the base (or, as unoptimised code
// writes it, from the index register when the scale is 1 and the base holds index*4). A
// sign extension (cdqe, movsxd r, r32) between the load and its use makes the entry signed.
bool Analyser::tableLoad(const DecodedInstruction& d, const std::vector<ChainStep>& chain,
                         size_t pos, uint64_t& table, bool& isSigned) const {
    if (d.operandCount < 2) return false;
    OperandView dst, src;
    dis_.operand(d, 0, dst);
    dis_.operand(d, 1, src);
    if (dst.kind != OperandView::Kind::Register) return false;
    const Operation operation = dis_.operation(d);
    if (operation == Operation::SignExtend ||
        (operation == Operation::SignExtendMove && src.kind == OperandView::Kind::Register &&
         src.reg == dst.reg)) {
        DecodedInstruction before;
        size_t k = writerOf(dst.reg, chain, pos + 1, before);
        if (k == None || !tableLoad(before, chain, k, table, isSigned)) return false;
        isSigned = true;
        return true;
    }
    if (src.kind != OperandView::Kind::Memory || src.bits != 32 || !src.accessed) return false;
    if (operation == Operation::SignExtendMove) isSigned = true;
    else if (operation == Operation::Move && dst.bits == 32) isSigned = false;
    else return false;
    if (src.index == NoRegister) return false;
    uint64_t disp = src.displacement;
    uint64_t known = 0;
    if (src.scale == 4 && src.base != NoRegister &&
        registerValue(src.base, chain, pos + 1, known, 0)) {
        table = known + disp;
    } else if (src.scale == 4 && src.base == NoRegister) {
        table = disp;
    } else if (src.scale == 1 && src.base != NoRegister &&
               registerValue(src.index, chain, pos + 1, known, 0)) {
        table = known + disp;
    } else {
        return false;
    }
    table &= addressMask_;
    return true;
}

uint32_t Analyser::tableBound(const std::vector<ChainStep>& chain) const {
    DecodedInstruction c;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!decodeAt(chain[i].index, c)) return 0;
        if (c.flow != FlowKind::ConditionalJump) continue;
        Condition m = dis_.condition(c);
        bool taken = chain[i].viaTaken;
        uint64_t extra;
        if ((m == Condition::Above && !taken) || (m == Condition::BelowOrEqual && taken)) extra = 1;
        else if ((m == Condition::AboveOrEqual && !taken) || (m == Condition::Below && taken)) extra = 0;
        else continue;
        if (i + 1 >= chain.size()) return 0;
        DecodedInstruction p;
        if (!decodeAt(chain[i + 1].index, p)) return 0;
        OperandView lhs, imm;
        if (dis_.operation(p) != Operation::Compare || p.operandCount < 2 ||
            !dis_.operand(p, 1, imm) || imm.kind != OperandView::Kind::Immediate)
            return 0;
        dis_.operand(p, 0, lhs);
        uint64_t count = truncated(imm.immediate, lhs.bits) + extra;
        return count == 0 || count > 65536 ? 0 : static_cast<uint32_t>(count);
    }
    return 0;
}

// A table of absolute entries of pointer size addressed by memory operand `op`.
bool Analyser::tableFromMemory(const OperandView& op, const std::vector<ChainStep>& chain,
                               size_t from, uint64_t& table) const {
    if (op.kind != OperandView::Kind::Memory || !op.accessed || op.threadLocal) return false;
    if (op.index == NoRegister || op.scale != pointerSize_ || op.bits != pointerSize_ * 8)
        return false;
    if (op.base == NoRegister) {
        table = op.displacement;
    } else {
        uint64_t known = 0;
        if (!registerValue(op.base, chain, from, known, 0)) return false;
        table = known + op.displacement;
    }
    table &= addressMask_;
    return true;
}

// A table of relative entries: r = base + entry, with x holding one and r the other.
bool Analyser::relativeTable(RegisterId r, RegisterId x, const std::vector<ChainStep>& chain,
                             size_t from, TableShape& shape) const {
    DecodedInstruction load;
    size_t k = writerOf(x, chain, from, load);
    bool found = k != None && tableLoad(load, chain, k, shape.table, shape.isSigned) &&
                 registerValue(r, chain, from, shape.base, 0);
    if (!found) {
        k = writerOf(r, chain, from, load);
        found = k != None && tableLoad(load, chain, k, shape.table, shape.isSigned) &&
                registerValue(x, chain, from, shape.base, 0);
    }
    return found;
}

// The table of "jmp r": r loaded from a table of absolute entries, or the sum of a relative
// entry and a base.
bool Analyser::tableThroughRegister(RegisterId r, const std::vector<ChainStep>& chain,
                                    TableShape& shape) const {
    DecodedInstruction w;
    size_t i0 = writerOf(r, chain, 0, w);
    if (i0 == None || w.flow == FlowKind::Call || w.operandCount < 2) return false;
    OperandView dst, src;
    dis_.operand(w, 0, dst);
    dis_.operand(w, 1, src);
    const Operation operation = dis_.operation(w);
    if (operation == Operation::Move && src.kind == OperandView::Kind::Memory)
        return tableFromMemory(src, chain, i0 + 1, shape.table);
    if (operation == Operation::Add && src.kind == OperandView::Kind::Register &&
        dst.kind == OperandView::Kind::Register) {
        if (!relativeTable(r, src.reg, chain, i0 + 1, shape)) return false;
        shape.relative = true;
        shape.entrySize = 4;
        return true;
    }
    return false;
}

void Analyser::readTable(const TableShape& shape, uint32_t count,
                         std::vector<uint32_t>& targets) const {
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t at = shape.table + uint64_t{k} * shape.entrySize;
        uint64_t value = 0;
        if (!layout_.readValue(at, shape.entrySize, value)) break;
        uint64_t target = value;
        if (shape.relative) {
            uint64_t entry =
                shape.isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)))
                               : value;
            target = shape.base + entry;
        }
        target &= addressMask_;
        if (!layout_.codeSectionAt(target)) break;
        targets.push_back(static_cast<uint32_t>(target));
    }
}

bool Analyser::resolveTable(uint32_t index, std::vector<uint32_t>& targets) const {
    DecodedInstruction j;
    if (!decodeAt(index, j) || j.operandCount < 1) return false;
    std::vector<ChainStep> chain = chainBack(index, 256);
    TableShape shape;
    shape.entrySize = pointerSize_;
    OperandView op;
    dis_.operand(j, 0, op);
    if (op.kind == OperandView::Kind::Memory) {
        if (!tableFromMemory(op, chain, 0, shape.table)) return false;
    } else if (op.kind == OperandView::Kind::Register) {
        if (!tableThroughRegister(op.reg, chain, shape)) return false;
    } else {
        return false;
    }
    readTable(shape, tableBound(chain), targets);
    return !targets.empty();
}

}  // namespace qm::bin::autoanalysis
