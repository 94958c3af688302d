// The database's items: every instruction and every pointer slot, in address order, each with
// its bytes, its listing line and its references.
//
// The items hold no lines: each is formatted from the item's bytes when it is asked for
// (itemLine), which the disassembly text file does about once per instruction.
//
// Instructions carry their ordinary flow, call references (17 near, 16 far), jump references
// (19 near, 18 far; one per target of a recovered jump table) and data references; every
// instruction is a table boundary. Pointer slots are "dd" / "dq" items with an offset
// reference to their target, and are no table boundary. The items are made on several threads,
// each over its own stretch of instructions, into the item positions fixed beforehand: the
// result does not depend on the number of threads.
#include <algorithm>
#include <cstdio>

#include "binhost/ListingLine.h"
#include "binhost/autoanalysis/Analyser.h"
#include "containers/Threads.h"
#include "host/Platform.h"

namespace qm::bin::autoanalysis {

std::vector<uint32_t> Analyser::addressOrder() const {
    std::vector<uint32_t> order;
    order.reserve(insns_.size());
    for (const SectionView& s : layout_.sections()) {
        if (!s.exec) continue;
        const std::vector<uint32_t>& owner = owners_[s.codeIndex];
        for (size_t off = 0; off < owner.size();) {
            uint32_t o = owner[off];
            if (o && insns_[o - 1].ea == s.start + off) {
                order.push_back(o - 1);
                off += insns_[o - 1].len;
            } else {
                ++off;
            }
        }
    }
    return order;
}

void Analyser::noteInstructionStarts(const std::vector<uint32_t>& order) {
    instructionBits_.clear();
    for (const SectionView& s : layout_.sections())
        if (s.exec) instructionBits_.emplace_back((s.fileSize + 63) / 64, 0);
    for (uint32_t i : order) {
        const SectionView* s = layout_.codeSectionAt(insns_[i].ea);
        const size_t offset = insns_[i].ea - s->start;
        instructionBits_[s->codeIndex][offset >> 6] |= uint64_t{1} << (offset & 63);
    }
}

void Analyser::slotItem(const Slot& s, HostItem& item) const {
    item = HostItem{};
    item.ea = s.ea;
    item.size = s.size;
    uint8_t bytes[8] = {};
    layout_.readBytes(s.ea, s.size, bytes);
    item.bytes.assign(reinterpret_cast<const char*>(bytes), s.size);
    if (s.target != None) item.data.push_back({s.target, RefDataOffset});
    item.boundary = false;
}

std::string Analyser::slotLine(const Slot& s) const {
    ListingLine line;
    appendMnemonic(line, s.size == 8 ? "dq" : "dd", true);
    if (s.target != None) {
        line.coloured(ColourKeyword, "offset ");
        line.name(s.target, ColourDataName, nameText(s.target));
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "0x%llX", static_cast<unsigned long long>(s.value));
        line.coloured(ColourNumber, number);
    }
    return line.text();
}

void Analyser::instructionItem(uint32_t index, HostItem& item) const {
    const Insn& n = insns_[index];
    // The item is reused from one instruction to the next: its strings and vectors keep
    // their room.
    item.ea = n.ea;
    item.size = n.len;
    uint8_t bytes[MaxInstructionBytes] = {};
    layout_.readBytes(n.ea, n.len, bytes);
    item.bytes.assign(reinterpret_cast<const char*>(bytes), n.len);
    item.hasFlow = (n.flags & FlagFlow) != 0;
    item.flow = item.hasFlow ? n.ea + n.len : 0;
    item.code.clear();
    item.data.clear();
    bool far = (n.flags & FlagFar) != 0;
    if (n.target != None) {
        if (n.kind == FlowKind::Call)
            item.code.push_back({n.target, far ? RefCallFar : RefCallNear});
        else if (n.kind == FlowKind::Jump || n.kind == FlowKind::ConditionalJump)
            item.code.push_back({n.target, far ? RefJumpFar : RefJumpNear});
    }
    for (uint32_t t = 0; t < n.tableCount; ++t)
        item.code.push_back({tableTargets_[n.tableBegin + t], RefJumpNear});
    for (uint32_t r = n.refBegin; r < n.refBegin + n.refCount; ++r)
        item.data.push_back({dataRefs_[r].target, dataRefs_[r].type});
    if (n.tableCount) {  // the jump reads its table
        auto table = tableAddress_.find(index);
        if (table != tableAddress_.end() &&
            std::none_of(item.data.begin(), item.data.end(),
                         [&](const HostReference& r) { return r.target == table->second; }))
            item.data.push_back({table->second, RefDataRead});
    }
    item.boundary = true;
}

std::string Analyser::instructionLine(uint32_t ea, std::string_view stored) const {
    AddressNamer namer = [this](const DecodedInstruction& d, const AddressOperand& op) {
        if (op.use == AddressUse::Branch) {
            if (!d.hasTarget || op.value != d.target || op.value > 0xFFFFFFFFull) return std::string();
            uint32_t t = static_cast<uint32_t>(op.value);
            return isInstruction(t) ? nameText(t) : std::string();
        }
        if (!acceptData(d, op)) return std::string();
        return nameText(static_cast<uint32_t>(op.value));
    };
    uint8_t bytes[MaxInstructionBytes] = {};
    const size_t len = std::min(stored.size(), sizeof bytes);
    std::copy_n(stored.data(), len, bytes);
    DecodedInstruction d;
    if (dis_.decode(bytes, len, ea, d)) return dis_.formatLine(d, namer);
    if (const char* prefix = len == 1 ? dis_.lonePrefix(bytes[0]) : nullptr) {
        ListingLine line;
        appendMnemonic(line, prefix, false);
        return line.text();
    }
    return {};
}

std::string Analyser::itemLine(const PackedItems::View& item) const {
    if (item.boundary) return instructionLine(item.ea, item.bytes);
    auto slot = std::lower_bound(slots_.begin(), slots_.end(), item.ea,
                                 [](const Slot& s, uint32_t a) { return s.ea < a; });
    return slot != slots_.end() && slot->ea == item.ea ? slotLine(*slot) : std::string();
}

void Analyser::releaseInstructions() {
    letGo(insns_);
    letGo(dataRefs_);
    letGo(tableTargets_);
    letGo(tableAddress_);
    letGo(starts_);
    letGo(noReturn_);
    letGo(seeds_);
    letGo(importBySlot_);
    letGo(noReturnSlots_);
    letGo(pointerTargets_);
    letGo(unwindFunctions_);
    letGo(unwindRanges_);
    letGo(splitParts_);
    letGo(landingPads_);
    letGo(stubSections_);
    letGo(codeData_);
    letGo(thunkNames_);
    keepLineNames();
}

void Analyser::buildItems(HostDatabase& db, const std::vector<uint32_t>& order) {
    // The items in address order, each slot before the instructions at or above it. Each
    // thread packs the items of its own stretch of instructions (with the slots among them);
    // the stretches are joined in order.
    size_t threads = std::max<size_t>(1, std::min<size_t>(threads_ ? threads_ : usableCores(), 16));
    threads = std::min(threads, std::max<size_t>(1, order.size() / 20000));
    // The first slot of each stretch: the first at or above its first instruction.
    std::vector<size_t> firstSlot(threads + 1, slots_.size());
    firstSlot[0] = 0;
    for (size_t part = 1; part < threads; ++part) {
        const uint32_t ea = insns_[order[order.size() * part / threads]].ea;
        firstSlot[part] = static_cast<size_t>(
            std::lower_bound(slots_.begin(), slots_.end(), ea, [](const Slot& s, uint32_t a) { return s.ea < a; }) -
            slots_.begin());
    }
    // The stretches' positions among the items: a stretch's instructions and its slots.
    std::vector<PackedItems::Part> parts(threads);
    for (size_t part = 0, at = 0; part < threads; ++part) {
        parts[part].from = at;
        at += order.size() * (part + 1) / threads - order.size() * part / threads;
        at += firstSlot[part + 1] - firstSlot[part];
        parts[part].to = at;
    }
    db.packed.resizeForParts(order.size() + slots_.size(), false);
    auto work = [&](size_t part) {
        size_t from = order.size() * part / threads, to = order.size() * (part + 1) / threads;
        size_t si = firstSlot[part];
        const size_t slotEnd = firstSlot[part + 1];
        PackedItems::Part& out = parts[part];
        size_t at = out.from;
        HostItem item;
        for (size_t k = from; k < to; ++k) {
            for (; si < slotEnd && slots_[si].ea < insns_[order[k]].ea; ++si) {
                slotItem(slots_[si], item);
                db.packed.put(out, at++, item);
            }
            instructionItem(order[k], item);
            db.packed.put(out, at++, item);
            if (part == 0 && (k - from) % 4096 == 0 && to > from)
                report(80 + static_cast<unsigned>(20 * (k - from) / (to - from)));
        }
        for (; si < slotEnd; ++si) {
            slotItem(slots_[si], item);
            db.packed.put(out, at++, item);
        }
    };
    runParts(threads, work);
    db.packed.joinParts(parts);
}

}  // namespace qm::bin::autoanalysis
