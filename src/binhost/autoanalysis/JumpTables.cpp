// Jump tables: the targets of indirect jumps through switch tables.
//
// An indirect jmp is resolved once the worklist is empty, walking back from it along ordinary
// flow or a jump that reaches the instruction; where several reach it (a loop head), along the
// one of lowest address, which is the way into the loop from the code that sets it up. On
// that walk the value of a register is followed back as c + k * x: a constant c plus a multiple
// of one unknown value x (the switch index), through moves, lea, add, sub and shl by
// constants, sign and zero extensions (movsxd, cdqe, movzx, mov r32, r32), values stored to
// and reloaded from one stack slot (as unoptimised code does), pc-relative and absolute
// addresses, and the ways i386 code finds its
// own address (a call of a "mov reg, [esp]; ret" thunk, or "call next; pop reg"). The forms
// read are then (the count from the bounds check below, or from an "and" that masks the index):
//   jmp [c + x*P]                            P-byte absolute entries (P: the pointer size)
//   r = [c + x*P]; jmp r                     the same through a register
//   r = entry [c + x*4]; r += base; jmp r    32-bit entries relative to a known base: movsxd
//                                            (signed), mov r32 (unsigned; cdqe or movsxd
//                                            after it make it signed), or add r, [c + x*4]
// however the address c + x*S is formed (a base register holding c and x in the index, the
// index scaled by shl or lea before, the table added to the scaled index...). The entry count
// comes from the bounds check on the way: an unsigned conditional jump (ja / jae falling
// through to the table jump, jbe / jb jumping to it) whose flags come from "cmp v, N" or
// "sub v, N" (moves, lea, other conditional jumps and whatever else the decoder knows to leave
// the flags alone may stand between) gives N + 1 / N entries. Reading stops at the first entry that points outside
// the code. A table without a bounds check or mask is not read: guessing its end could make
// data into code, so such a jump stays a block end without successors.
//
// The jmp then has one jump reference per distinct target, in table order (the order of the
// first entry naming each): the k-th successor of a switch is the one of its k-th case value,
// whatever the layout of the case bodies; and a read reference to the table.
//
// The instructions are asked of the decoder at register level (operation, condition,
// operands), so the walk is the same on every architecture that has these forms.
#include <algorithm>
#include <unordered_set>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

/// `v` cut to `bits` (0 or 64: kept whole).
uint64_t truncated(uint64_t v, unsigned bits) {
    return bits > 0 && bits < 64 ? v & ((uint64_t{1} << bits) - 1) : v;
}

/// `v` sign-extended from `bits`.
uint64_t signExtended(uint64_t v, unsigned bits) {
    if (bits == 0 || bits >= 64) return v;
    uint64_t sign = uint64_t{1} << (bits - 1);
    v = truncated(v, bits);
    return (v ^ sign) - sign;
}

constexpr int MaxDepth = 12;

/// The unknown that the bounds check compares.
constexpr uint64_t ComparedLeaf = ~uint64_t{0};

}  // namespace

const DecodedInstruction* Chain::at(size_t i) const {
    if (i >= steps.size()) return nullptr;
    if (i >= state.size()) {
        state.resize(i + 1, 0);
        decoded.resize(i + 1);
    }
    if (state[i] == 0) {
        state[i] = analyser.decodeAt(steps[i].index, decoded[i]) ? 1 : 2;
    }
    return state[i] == 1 ? &decoded[i] : nullptr;
}

// Tries to read the jump table of each jump; those resolved leave `jumps`.
void Analyser::resolve(std::vector<uint32_t>& jumps) {
    std::vector<uint32_t> still;
    std::vector<uint32_t> targets;
    for (uint32_t index : jumps) {
        targets.clear();
        uint64_t table = 0;
        if (!resolveTable(index, targets, table)) {
            still.push_back(index);
            continue;
        }
        // Distinct targets in the order of their first entry.
        std::unordered_set<uint32_t> seen;
        size_t w = 0;
        for (uint32_t t : targets)
            if (seen.insert(t).second) targets[w++] = t;
        targets.resize(std::min<size_t>(w, 0xFFFF));
        insns_[index].tableBegin = static_cast<uint32_t>(tableTargets_.size());
        insns_[index].tableCount = static_cast<uint16_t>(targets.size());
        tableTargets_.insert(tableTargets_.end(), targets.begin(), targets.end());
        tableAddress_[index] = static_cast<uint32_t>(table);
        for (uint32_t t : targets) {
            pushCode(t);
            noteJumpSource(t, index, insns_[index].ea);
        }
    }
    jumps.swap(still);
}

Chain Analyser::chainBack(uint32_t index, size_t limit) const {
    Chain chain(*this);
    uint32_t current = index;
    while (chain.steps.size() < limit) {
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
        // A join (a loop head) is entered where the code before it sets up the loop: of the
        // flow predecessor and the jumps, the one of lowest address.
        auto it = jumpSource_.find(ea);
        if (it != jumpSource_.end()) {
            uint32_t source = it->second;
            if (source == MultipleSources) {
                auto low = lowestJumpSource_.find(ea);
                source = low == lowestJumpSource_.end() ? None : low->second.first;
            }
            if (source != None && (pred == None || insns_[source].ea < insns_[pred].ea)) {
                pred = source;
                viaTaken = true;
            }
        }
        if (pred == None) break;
        chain.steps.push_back({pred, viaTaken});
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

// The first step from `from` on whose instruction sets `reg`, or None. A call sets it when it
// calls a pc thunk for it, keeps it when the register is callee-saved, and otherwise ends the
// search (at the call: `stop` is set).
size_t Analyser::writerOf(RegisterId reg, const Chain& chain, size_t from, bool* stop) const {
    if (stop) *stop = false;
    for (size_t i = from; i < chain.steps.size(); ++i) {
        const DecodedInstruction* d = chain.at(i);
        if (!d) break;
        if (d->flow == FlowKind::Call) {
            if (d->hasTarget && isPcThunk(d->target, reg)) return i;
            if (dis_.calleeSaved(reg)) continue;
            break;
        }
        if (dis_.writesRegister(*d, reg)) return i;
    }
    if (stop) *stop = true;
    return None;
}

// An unknown value: the register as step `at` leaves it (chain.size() when the walk found no
// writer).
LinearValue Analyser::unknown(RegisterId reg, size_t at) const {
    LinearValue v;
    v.k = 1;
    v.leaf = (static_cast<uint64_t>(at) << 16) | reg;
    return v;
}

LinearValue Analyser::sum(const LinearValue& a, const LinearValue& b, bool& ok) const {
    LinearValue v;
    if (a.k && b.k && a.leaf != b.leaf) {
        ok = false;
        return v;
    }
    v.c = (a.c + b.c) & addressMask_;
    v.k = a.k + b.k;
    v.leaf = a.k ? a.leaf : b.leaf;
    v.limit = a.k ? a.limit : b.limit;
    return v;
}

// A register operand's value as the instruction uses it: extended and shifted as the operand
// says (AArch64's "w2, sxtb #2"). An unknown survives a shift, not an extension of a part of it.
LinearValue Analyser::extended(LinearValue v, const OperandView& op, bool& ok) const {
    if (op.shift == 0xFF || op.shift > 8) {
        ok = false;
        return v;
    }
    if (op.extendBits && !v.k) {  // an unknown index is taken to fit the part extended
        v.c = (op.extendSigned ? signExtended(v.c, op.extendBits) : truncated(v.c, op.extendBits)) &
              addressMask_;
    }
    v.c = (v.c << op.shift) & addressMask_;
    v.k <<= op.shift;
    return v;
}

LinearValue Analyser::valueOf(RegisterId reg, const Chain& chain, size_t from, int depth) const {
    size_t i = writerOf(reg, chain, from);
    if (reg == chain.comparedReg && i == chain.comparedWriter) {  // the value the bounds check tests
        LinearValue v;
        v.k = 1;
        v.leaf = ComparedLeaf;
        return v;
    }
    if (i == None) return unknown(reg, chain.steps.size());
    const DecodedInstruction& d = *chain.at(i);
    if (depth > MaxDepth) return unknown(reg, i);
    LinearValue v;
    if (d.flow == FlowKind::Call) {  // an i386 pc thunk: the return address
        v.c = (d.address + d.length) & addressMask_;
        return v;
    }
    const Operation operation = dis_.operation(d);
    if (operation == Operation::SignExtend) {  // the accumulator, in place
        v = valueOf(reg, chain, i + 1, depth + 1);
        if (!v.k) v.c = signExtended(v.c, 32) & addressMask_;
        return v;
    }
    OperandView dst, src;
    if (!dis_.operand(d, 0, dst) || dst.kind != OperandView::Kind::Register || dst.reg != reg)
        return unknown(reg, i);
    if (operation == Operation::Pop) {
        // "call next; pop reg": the address of the pop.
        const DecodedInstruction* c = chain.at(i + 1);
        if (c && c->flow == FlowKind::Call && c->hasTarget && c->target == d.address &&
            c->address + c->length == d.address) {
            v.c = d.address & addressMask_;
            return v;
        }
        return unknown(reg, i);
    }
    if (d.operandCount < 2 || !dis_.operand(d, 1, src)) return unknown(reg, i);
    bool ok = true;
    switch (operation) {
    case Operation::LoadAddress: v = addressOf(d, src, chain, i + 1, depth + 1, ok); break;
    case Operation::Move:
    case Operation::SignExtendMove:
    case Operation::ZeroExtendMove:
        if (src.kind == OperandView::Kind::Immediate) {
            v.c = truncated(src.immediate, dst.bits) & addressMask_;
        } else if (src.kind == OperandView::Kind::Register) {
            v = valueOf(src.reg, chain, i + 1, depth + 1);
            if (!v.k && src.bits < dst.bits)
                v.c = (operation == Operation::SignExtendMove ? signExtended(v.c, src.bits)
                                                               : truncated(v.c, src.bits)) &
                      addressMask_;
        } else if (src.kind == OperandView::Kind::Memory && operation == Operation::Move &&
                   src.bits == dst.bits) {
            v = reloaded(src, chain, i + 1, depth + 1, reg, i);
        } else {
            ok = false;
        }
        break;
    case Operation::Add:
    case Operation::Subtract: {
        // dst op= src, or dst = src1 op src2 (three operands).
        LinearValue before;
        if (d.operandCount == 3) {
            if (src.kind != OperandView::Kind::Register || !dis_.operand(d, 2, src)) {
                ok = false;
                break;
            }
            OperandView first;
            dis_.operand(d, 1, first);
            before = valueOf(first.reg, chain, i + 1, depth + 1);
        } else {
            before = valueOf(reg, chain, i + 1, depth + 1);
        }
        LinearValue other;
        if (src.kind == OperandView::Kind::Immediate) other.c = src.immediate & addressMask_;
        else if (src.kind == OperandView::Kind::Register) other = extended(valueOf(src.reg, chain, i + 1, depth + 1), src, ok);
        else ok = false;
        if (!ok) break;
        if (operation == Operation::Subtract) {
            if (other.k) {
                ok = false;
                break;
            }
            other.c = (0 - other.c) & addressMask_;
        }
        v = sum(before, other, ok);
        break;
    }
    case Operation::ShiftLeft: {
        if (src.kind != OperandView::Kind::Immediate || src.immediate > 8) {
            ok = false;
            break;
        }
        v = valueOf(reg, chain, i + 1, depth + 1);
        v.c = (v.c << src.immediate) & addressMask_;
        v.k <<= src.immediate;
        break;
    }
    case Operation::And: {
        // "and r, 2^n - 1" bounds an index it leaves unknown (a switch over a bit field).
        v = unknown(reg, i);
        uint64_t mask = src.kind == OperandView::Kind::Immediate ? truncated(src.immediate, dst.bits) : 0;
        if (mask > 0 && mask < 65536 && (mask & (mask + 1)) == 0) v.limit = mask + 1;
        return v;
    }
    default: ok = false; break;
    }
    return ok ? v : unknown(reg, i);
}

// The address that memory operand `m` of `d` names, as a value.
LinearValue Analyser::addressOf(const DecodedInstruction& d, const OperandView& m, const Chain& chain,
                                size_t from, int depth, bool& ok) const {
    LinearValue v;
    if (m.kind != OperandView::Kind::Memory || m.threadLocal) {
        ok = false;
        return v;
    }
    AddressOperand ops[MaxOperands];
    size_t n = dis_.addressOperands(d, ops);
    for (size_t k = 0; k < n; ++k)
        if (ops[k].use == AddressUse::RipRelative || ops[k].use == AddressUse::Absolute) {
            if (m.index != NoRegister) break;
            v.c = ops[k].value & addressMask_;
            return v;
        }
    v.c = m.displacement & addressMask_;
    if (m.base != NoRegister) v = sum(v, valueOf(m.base, chain, from, depth), ok);
    if (m.index == NoRegister || !ok) return v;
    LinearValue x = valueOf(m.index, chain, from, depth);
    // An address that the walk finds constant although it has an index register is constant
    // only along the one path walked (a caller that jumps to the switch with a fixed value):
    // the index is then taken as unknown.
    if (!x.k && !v.k) x = unknown(m.index, from);
    x.c = (x.c * m.scale) & addressMask_;
    x.k *= m.scale;
    return sum(v, x, ok);
}

// A load of register `reg` (at step `at`) from memory `m`: the value last stored there, when
// the walk finds a store of a register or a constant to the same operand before any write of
// the operand's registers (a spill and its reload); otherwise an unknown named by the operand,
// so that two loads of one stack slot (an argument compared, then loaded) are the same value.
LinearValue Analyser::reloaded(const OperandView& m, const Chain& chain, size_t from, int depth,
                               RegisterId reg, size_t at) const {
    if (m.index != NoRegister || m.base == NoRegister || !m.accessed || m.threadLocal || depth > MaxDepth)
        return unknown(reg, at);
    for (size_t i = from; i < chain.steps.size(); ++i) {
        const DecodedInstruction* d = chain.at(i);
        if (!d || d->flow == FlowKind::Call) break;
        if (dis_.writesRegister(*d, m.base)) break;
        OperandView dst, src;
        // A store: mov [m], src, or (AArch64's str) the register first and the memory after it.
        const bool store = dis_.operation(*d) == Operation::Store && d->operandCount >= 2 &&
                           dis_.operand(*d, 1, dst) && dis_.operand(*d, 0, src) &&
                           dst.kind == OperandView::Kind::Memory;
        if (!store && (dis_.operation(*d) != Operation::Move || d->operandCount < 2 ||
                       !dis_.operand(*d, 0, dst) || dst.kind != OperandView::Kind::Memory))
            continue;
        if (dst.base != m.base || dst.index != NoRegister || dst.displacement != m.displacement ||
            dst.threadLocal)
            continue;
        if (dst.bits != m.bits || (!store && !dis_.operand(*d, 1, src))) break;
        LinearValue v;
        if (src.kind == OperandView::Kind::Immediate) {
            v.c = truncated(src.immediate, dst.bits) & addressMask_;
            return v;
        }
        if (src.kind == OperandView::Kind::Register) return valueOf(src.reg, chain, i + 1, depth + 1);
        break;
    }
    LinearValue v;
    v.k = 1;
    v.leaf = (uint64_t{1} << 63) | (static_cast<uint64_t>(m.base) << 40) | (m.displacement & 0xFFFFFFFFFFull);
    return v;
}

// `v` names the entries of a table of `entrySize`-byte entries indexed by one unknown: c + x*S.
// The table's first entry is fixed by the bounds check later (resolveTable).
bool Analyser::tableAt(const LinearValue& v, unsigned entrySize, TableShape& shape) const {
    if (v.k != entrySize) return false;
    shape.entries = v;
    shape.table = v.c & addressMask_;
    return true;
}

// A 32-bit table entry loaded into `reg` (looking back from step `from`): movsxd reg, dword
// [t + x*4] (signed), mov reg32, dword [...] (unsigned), either followed by a sign extension
// (cdqe, movsxd reg, reg32), which makes it signed.
bool Analyser::entryLoad(RegisterId reg, const Chain& chain, size_t from, TableShape& shape,
                         bool narrow) const {
    size_t i = writerOf(reg, chain, from);
    if (i == None) return false;
    const DecodedInstruction& d = *chain.at(i);
    if (d.flow == FlowKind::Call) return false;
    const Operation operation = dis_.operation(d);
    OperandView dst, src;
    if (operation == Operation::SignExtend) {
        if (!entryLoad(reg, chain, i + 1, shape, narrow)) return false;
        shape.isSigned = true;
        return true;
    }
    if (d.operandCount < 2 || !dis_.operand(d, 0, dst) || !dis_.operand(d, 1, src) ||
        dst.kind != OperandView::Kind::Register || dst.reg != reg)
        return false;
    if (src.kind == OperandView::Kind::Register &&
        (operation == Operation::SignExtendMove || operation == Operation::Move)) {
        if (!entryLoad(src.reg, chain, i + 1, shape, narrow)) return false;
        if (operation == Operation::SignExtendMove) shape.isSigned = true;
        return true;
    }
    // `narrow`: entries of 1 or 2 bytes as well, zero- or sign-extended by the load.
    const unsigned bytes = src.bits / 8;
    if (src.kind != OperandView::Kind::Memory || !src.accessed) return false;
    if (narrow ? (bytes != 1 && bytes != 2 && bytes != 4) : bytes != 4) return false;
    if (operation == Operation::SignExtendMove) shape.isSigned = true;
    else if (operation == Operation::Move && dst.bits == 32 && bytes == 4) shape.isSigned = false;
    else if (narrow && operation == Operation::ZeroExtendMove) shape.isSigned = false;
    else return false;
    bool ok = true;
    LinearValue at = addressOf(d, src, chain, i + 1, 0, ok);
    if (narrow) shape.entrySize = bytes;
    return ok && tableAt(at, bytes, shape);
}

// The entry count from the bounds check; the compared operand and its step go to `compared`
// and `step`.
uint32_t Analyser::tableBound(const Chain& chain, OperandView& compared, size_t& step) const {
    for (size_t i = 0; i < chain.steps.size(); ++i) {
        const DecodedInstruction* c = chain.at(i);
        if (!c) return 0;
        if (c->flow != FlowKind::ConditionalJump) continue;
        Condition m = dis_.condition(*c);
        bool taken = chain.steps[i].viaTaken;
        uint64_t extra;
        if ((m == Condition::Above && !taken) || (m == Condition::BelowOrEqual && taken)) extra = 1;
        else if ((m == Condition::AboveOrEqual && !taken) || (m == Condition::Below && taken)) extra = 0;
        else continue;
        // The instruction that set the flags: moves, address computations and other
        // conditional jumps leave them alone.
        for (size_t j = i + 1; j < chain.steps.size(); ++j) {
            const DecodedInstruction* p = chain.at(j);
            if (!p) return 0;
            const Operation operation = dis_.operation(*p);
            if (p->flow == FlowKind::ConditionalJump || operation == Operation::Move ||
                operation == Operation::LoadAddress || operation == Operation::BranchLanding ||
                dis_.keepsFlags(*p))
                continue;
            // cmp v, N or sub v, N; with three operands (AArch64's subs r, v, N) v is the second.
            OperandView lhs, imm;
            if ((operation != Operation::Compare && operation != Operation::Subtract) ||
                p->operandCount < 2 || !dis_.operand(*p, p->operandCount - 1u, imm) ||
                imm.kind != OperandView::Kind::Immediate)
                return 0;
            dis_.operand(*p, p->operandCount - 2u, lhs);
            compared = lhs;
            step = j;
            uint64_t count = truncated(imm.immediate, lhs.bits) + extra;
            return count == 0 || count > 65536 ? 0 : static_cast<uint32_t>(count);
        }
        return 0;
    }
    return 0;
}

// The table of "jmp r" (r as step `from` leaves it): r loaded from a table of absolute
// entries, a copy of such a register, or the sum of a relative entry and a base.
bool Analyser::tableThroughRegister(RegisterId r, const Chain& chain, size_t from, TableShape& shape,
                                    int depth) const {
    if (depth > 4) return false;
    size_t i = writerOf(r, chain, from);
    if (i == None) return false;
    const DecodedInstruction& w = *chain.at(i);
    if (w.flow == FlowKind::Call || w.operandCount < 2) return false;
    OperandView dst, src;
    dis_.operand(w, 0, dst);
    dis_.operand(w, 1, src);
    if (dst.kind != OperandView::Kind::Register || dst.reg != r) return false;
    const Operation operation = dis_.operation(w);
    if (operation == Operation::Add && w.operandCount == 3) return scaledEntrySum(w, chain, i + 1, shape);
    bool ok = true;
    if (operation == Operation::Move && src.kind == OperandView::Kind::Memory) {
        if (src.bits != pointerSize_ * 8 || !src.accessed) return false;
        LinearValue at = addressOf(w, src, chain, i + 1, 0, ok);
        shape.entrySize = pointerSize_;
        return ok && tableAt(at, pointerSize_, shape);
    }
    if (operation == Operation::Move && src.kind == OperandView::Kind::Register)
        return tableThroughRegister(src.reg, chain, i + 1, shape, depth + 1);
    if (operation != Operation::Add) return false;
    shape.relative = true;
    shape.entrySize = 4;
    if (src.kind == OperandView::Kind::Memory) {  // add r, dword [t + x*4]: r held the base
        if (src.bits != 32 || !src.accessed) return false;
        LinearValue at = addressOf(w, src, chain, i + 1, 0, ok);
        LinearValue base = valueOf(r, chain, i + 1, 0);
        shape.isSigned = true;
        shape.base = base.c;
        return ok && !base.k && tableAt(at, 4, shape);
    }
    if (src.kind != OperandView::Kind::Register) return false;
    LinearValue base = valueOf(r, chain, i + 1, 0);
    if (!base.k && entryLoad(src.reg, chain, i + 1, shape)) {
        shape.base = base.c;
        return true;
    }
    base = valueOf(src.reg, chain, i + 1, 0);
    if (!base.k && entryLoad(r, chain, i + 1, shape)) {
        shape.base = base.c;
        return true;
    }
    return false;
}

// r = base + (entry << shift), in three operands (AArch64: add x1, x0, w1, sxtb #2): a base
// that the walk finds constant (an adr), and an entry of 1, 2 or 4 bytes loaded from the table;
// signed when the load or the add's extension says so.
bool Analyser::scaledEntrySum(const DecodedInstruction& w, const Chain& chain, size_t from,
                              TableShape& shape) const {
    OperandView first, second;
    if (!dis_.operand(w, 1, first) || !dis_.operand(w, 2, second) ||
        first.kind != OperandView::Kind::Register || second.kind != OperandView::Kind::Register ||
        second.shift > 4)
        return false;
    LinearValue base = valueOf(first.reg, chain, from, 0);
    if (base.k) return false;
    shape.relative = true;
    if (!entryLoad(second.reg, chain, from, shape, true)) return false;
    if (second.extendBits) shape.isSigned = second.extendSigned && second.extendBits <= shape.entrySize * 8;
    shape.shift = second.shift;
    shape.base = base.c;
    return true;
}

void Analyser::readTable(const TableShape& shape, uint32_t count,
                         std::vector<uint32_t>& targets) const {
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t at = shape.table + uint64_t{k} * shape.entrySize;
        uint64_t value = 0;
        if (!layout_.readValue(at, shape.entrySize, value)) break;
        uint64_t target = value;
        if (shape.relative) {
            uint64_t entry = shape.isSigned ? signExtended(value, shape.entrySize * 8) : value;
            target = shape.base + (entry << shape.shift);
        }
        target &= addressMask_;
        if (!layout_.codeSectionAt(target)) break;
        targets.push_back(static_cast<uint32_t>(target));
    }
}

bool Analyser::resolveTable(uint32_t index, std::vector<uint32_t>& targets, uint64_t& table) const {
    DecodedInstruction j;
    if (!decodeAt(index, j) || j.operandCount < 1) return false;
    Chain chain = chainBack(index, 256);
    OperandView compared;
    size_t step = 0;
    uint32_t count = tableBound(chain, compared, step);
    // Values are followed in terms of the value the bounds check compares: entry 0 is where
    // that value is 0 (cases from 10: "x - 10" compared, "x - 10" scaled). A compared stack
    // slot is followed as any reload of it.
    LinearValue index0;
    if (compared.kind == OperandView::Kind::Register) {
        chain.comparedReg = compared.reg;
        chain.comparedWriter = writerOf(compared.reg, chain, step + 1);
        index0.k = 1;
        index0.leaf = ComparedLeaf;
    } else if (compared.kind == OperandView::Kind::Memory) {
        index0 = reloaded(compared, chain, step + 1, 0, NoRegister, step);
    }
    TableShape shape;
    shape.entrySize = pointerSize_;
    OperandView op;
    dis_.operand(j, 0, op);
    if (op.kind == OperandView::Kind::Memory) {
        if (!op.accessed || op.bits != pointerSize_ * 8) return false;
        bool ok = true;
        LinearValue at = addressOf(j, op, chain, 0, 0, ok);
        if (!ok || !tableAt(at, pointerSize_, shape)) return false;
    } else if (op.kind == OperandView::Kind::Register) {
        if (!tableThroughRegister(op.reg, chain, 0, shape, 0)) return false;
    } else {
        return false;
    }
    // The count: from a mask of the index ("and r, 3") when the walk finds one, else from the
    // bounds check. Where the walk cannot tie the table's index to the compared value, the
    // index is taken to be the compared value itself.
    if (shape.entries.limit != 0) {
        count = static_cast<uint32_t>(shape.entries.limit);
    } else if (index0.k == 1 && index0.leaf == shape.entries.leaf) {
        shape.table = (shape.entries.c - shape.entrySize * index0.c) & addressMask_;
    }
    if (count == 0) return false;
    readTable(shape, count, targets);
    table = shape.table;
    return !targets.empty();
}

}  // namespace qm::bin::autoanalysis
