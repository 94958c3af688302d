// The database's items: every instruction and every pointer slot, in address order, each with
// its bytes, its listing line and its references.
//
// Instructions carry their ordinary flow, call references (17 near, 16 far), jump references
// (19 near, 18 far; one per target of a recovered jump table) and data references; every
// instruction is a table boundary. Pointer slots are "dd" / "dq" items with an offset
// reference to their target, and are no table boundary. The lines are formatted on several
// threads, each over its own stretch of instructions, into the item positions fixed
// beforehand: the result does not depend on the number of threads.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "binhost/ListingLine.h"
#include "binhost/autoanalysis/Analyser.h"
#include "host/Platform.h"

namespace qm::bin::autoanalysis {

namespace {

// Runs work(0) to work(parts - 1): part 0 on this thread, the others each on a thread of its
// own, or on this thread where no more threads can be started. What a part throws (memory
// running out) is kept and thrown on this thread once every thread has ended, so that it
// reaches the command as it would without threads.
template <class Work>
void runParts(size_t parts, const Work& work) {
    std::vector<std::exception_ptr> thrown(parts);
    auto guarded = [&](size_t part) {
        try {
            work(part);
        } catch (...) {
            thrown[part] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    std::vector<size_t> inline_;  // parts for which no thread could be started
    pool.reserve(parts);
    inline_.reserve(parts);
    for (size_t part = 1; part < parts; ++part) {
        try {
            pool.emplace_back(guarded, part);
        } catch (const std::exception&) {  // no thread (system_error) or no memory for one
            inline_.push_back(part);
        }
    }
    guarded(0);
    for (size_t part : inline_) guarded(part);
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

}  // namespace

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

HostItem Analyser::slotItem(const Slot& s) const {
    HostItem item;
    item.ea = s.ea;
    item.size = s.size;
    uint8_t bytes[8] = {};
    layout_.readBytes(s.ea, s.size, bytes);
    item.bytes.assign(reinterpret_cast<const char*>(bytes), s.size);
    ListingLine line;
    appendMnemonic(line, s.size == 8 ? "dq" : "dd", true);
    if (s.target != None) {
        line.coloured(ColourKeyword, "offset ");
        line.name(s.target, ColourDataName, nameOf(s.target));
        item.data.push_back({s.target, RefDataOffset});
    } else {
        char number[32];
        std::snprintf(number, sizeof number, "0x%llX", static_cast<unsigned long long>(s.value));
        line.coloured(ColourNumber, number);
    }
    item.line = line.text();
    item.boundary = false;
    return item;
}

HostItem Analyser::instructionItem(uint32_t index, const AddressNamer& namer) const {
    const Insn& n = insns_[index];
    HostItem item;
    item.ea = n.ea;
    item.size = n.len;
    uint8_t bytes[MaxInstructionBytes] = {};
    layout_.readBytes(n.ea, n.len, bytes);
    item.bytes.assign(reinterpret_cast<const char*>(bytes), n.len);
    DecodedInstruction d;
    if (dis_.decode(bytes, n.len, n.ea, d)) {
        item.line = dis_.formatLine(d, namer);
    } else if (const char* prefix = n.len == 1 ? dis_.lonePrefix(bytes[0]) : nullptr) {
        ListingLine line;
        appendMnemonic(line, prefix, false);
        item.line = line.text();
    }
    if (n.flags & FlagFlow) {
        item.hasFlow = true;
        item.flow = n.ea + n.len;
    }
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
    return item;
}

void Analyser::buildItems(HostDatabase& db, const std::vector<uint32_t>& order) {
    AddressNamer namer = [this](const DecodedInstruction& d, const AddressOperand& op) {
        if (op.use == AddressUse::Branch) {
            if (!d.hasTarget || op.value != d.target || op.value > 0xFFFFFFFFull) return std::string();
            uint32_t t = static_cast<uint32_t>(op.value);
            return insnAt(t) == None ? std::string() : nameOf(t).str();
        }
        if (!acceptData(d, op)) return std::string();
        return nameOf(static_cast<uint32_t>(op.value)).str();
    };
    // The slots' items in place; the instructions' positions kept for the threads.
    db.items.resize(order.size() + slots_.size());
    std::vector<size_t> position(order.size());
    size_t si = 0, at = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        while (si < slots_.size() && slots_[si].ea < insns_[order[k]].ea) db.items[at++] = slotItem(slots_[si++]);
        position[k] = at++;
    }
    while (si < slots_.size()) db.items[at++] = slotItem(slots_[si++]);

    size_t threads = std::max<size_t>(1, std::min<size_t>(threads_ ? threads_ : usableCores(), 16));
    threads = std::min(threads, std::max<size_t>(1, order.size() / 20000));
    auto work = [&](size_t part) {
        size_t from = order.size() * part / threads, to = order.size() * (part + 1) / threads;
        for (size_t k = from; k < to; ++k) {
            db.items[position[k]] = instructionItem(order[k], namer);
            if (part == 0 && (k - from) % 4096 == 0 && to > from)
                report(80 + static_cast<unsigned>(20 * (k - from) / (to - from)));
        }
    };
    runParts(threads, work);
}

}  // namespace qm::bin::autoanalysis
