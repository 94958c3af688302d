// Recursive descent: finding the code.
//
// A worklist of code addresses is decoded run by run (a run follows ordinary flow until an
// instruction without it). Call targets become function starts (FunctionStarts.cpp); jump
// targets are pushed. Instructions never overlap: a run that reaches the middle of an
// instruction decoded before, or bytes that do not decode, or the end of the code sections,
// ends there, and the instruction before loses its ordinary flow, so that every flow and jump
// reference names an instruction (a jump over a lock prefix into the instruction it prefixes
// makes the prefix an instruction of its own). The order of work (the seeds in order; the worklist
// last-in first-out) decides only which of two overlapping decodings wins, and is fixed.
//
// Once the worklist is empty the indirect jumps are resolved through their jump tables
// (JumpTables.cpp), whose targets are decoded in turn; jumps whose table could not be read may
// need code decoded after them and are tried again after the code reached through pointers.
// Calls of functions that never return (NoReturn.cpp) have no ordinary flow.
#include <algorithm>
#include <bit>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

void Analyser::resetPass() {
    insns_.clear();
    dataRefs_.clear();
    tableTargets_.clear();
    worklist_.clear();
    startCandidates_.clear();
    for (auto& bits : candidateBits_) std::fill(bits.begin(), bits.end(), 0);
    pending_.clear();
    failed_.clear();
    jumpSource_.clear();
    lowestJumpSource_.clear();
    tableAddress_.clear();
    starts_.clear();
    decodedBytes_ = 0;
    for (auto& o : owners_) std::fill(o.begin(), o.end(), 0);
}

void Analyser::runPass(unsigned progressFrom, unsigned progressTo) {
    resetPass();
    for (uint32_t s : seeds_)
        if (const SectionView* section = layout_.codeSectionAt(s); section && markCandidate(*section, s))
            startCandidates_.push_back(s);
    // The worklist is last-in first-out: push the seeds in reverse so that the first is done
    // first. Landing pads and split parts of functions come after all of them.
    for (size_t i = landingPads_.size(); i-- > 0;) pushCode(landingPads_[i].second);
    for (size_t i = splitParts_.size(); i-- > 0;) pushCode(splitParts_[i]);
    for (size_t i = startCandidates_.size(); i-- > 0;) worklist_.push_back(startCandidates_[i]);

    progressFrom_ = progressFrom;
    progressTo_ = progressTo;
    lastReport_ = 0;
    drain();
    // Jumps whose table could not be read may need code decoded after them: one more try.
    resolve(failed_);
    drain();
    addPointerStarts();
    resolve(failed_);
    drain();
    addGapStarts();
    resolve(failed_);
    drain();
    finishPass();
    report(progressTo);
}

void Analyser::drain() {
    const uint64_t codeBytes = layout_.codeBytes();
    for (;;) {
        while (!worklist_.empty()) {
            uint32_t a = worklist_.back();
            worklist_.pop_back();
            decodeFrom(a);
            if (codeBytes && decodedBytes_ - lastReport_ > codeBytes / 50) {
                lastReport_ = decodedBytes_;
                uint64_t share = std::min<uint64_t>(decodedBytes_, codeBytes);
                report(progressFrom_ +
                       static_cast<unsigned>((progressTo_ - progressFrom_) * share / codeBytes));
            }
        }
        if (pending_.empty()) return;
        std::vector<uint32_t> jumps;
        jumps.swap(pending_);
        resolve(jumps);
        failed_.insert(failed_.end(), jumps.begin(), jumps.end());
    }
}

void Analyser::pushCode(uint64_t a) {
    if (layout_.codeSectionAt(a)) worklist_.push_back(static_cast<uint32_t>(a));
}

void Analyser::noteJumpSource(uint32_t target, uint32_t index, uint32_t sourceEa) {
    auto [it, inserted] = jumpSource_.emplace(target, index);
    if (inserted) return;
    if (it->second != MultipleSources) {  // the second source: the first is stored already
        std::pair<uint32_t, uint32_t> first{it->second, insns_[it->second].ea};
        it->second = MultipleSources;
        lowestJumpSource_[target] = sourceEa < first.second ? std::make_pair(index, sourceEa) : first;
        return;
    }
    auto& low = lowestJumpSource_[target];
    if (sourceEa < low.second) low = {index, sourceEa};
}

// The first descent decoded most of these bytes already: reuse what it found.
bool Analyser::reuseCached(const SectionView& s, size_t offset, Insn& insn) {
    if (cacheStarts_.empty()) return false;
    const uint64_t word = cacheStarts_[s.codeIndex][offset >> 6];
    const uint64_t bit = uint64_t{1} << (offset & 63);
    if (!(word & bit)) return false;
    const Insn& c = cacheInsns_[cacheFirst_[s.codeIndex][offset >> 6] + std::popcount(word & (bit - 1))];
    runAddresses_.clear();  // what the instruction writes is not decoded again
    insn.len = c.len;
    insn.kind = c.kind;
    insn.flags = c.flags & (FlagIndirect | FlagFar | FlagCallsNoReturnSlot);
    insn.branch = c.branch;
    dataRefs_.insert(dataRefs_.end(), cacheRefs_.begin() + c.refBegin,
                     cacheRefs_.begin() + c.refBegin + c.refCount);
    return true;
}

bool Analyser::decodeInsn(const SectionView& s, size_t offset, Insn& insn) {
    DecodedInstruction& d = scratch_;
    const uint32_t a = insn.ea;
    size_t available = std::min<size_t>(dis_.maxLength(), Layout::codeEnd(s) - a);
    if (!dis_.decodeForAddresses(s.bytes + offset, available, a, d)) return false;
    insn.len = d.length;
    insn.kind = d.flow;
    if (d.indirect) insn.flags |= FlagIndirect;
    if (d.far) insn.flags |= FlagFar;
    if (d.flow == FlowKind::Call && callsNoReturnSlot(d)) insn.flags |= FlagCallsNoReturnSlot;
    if (d.hasTarget && d.target <= 0xFFFFFFFFull && layout_.codeSectionAt(d.target))
        insn.branch = static_cast<uint32_t>(d.target);
    addDataRefs(d, insn.refBegin, runAddresses_);
    return true;
}

// Where the flow goes from `insn` (instruction `index`, not yet stored): call targets become
// starts, jump targets are pushed, indirect jumps wait for their table. True when ordinary flow
// continues with the next instruction.
bool Analyser::followFlow(Insn& insn, uint32_t index) {
    const uint32_t next = insn.ea + insn.len;
    bool flow = insn.kind == FlowKind::Plain || insn.kind == FlowKind::Call ||
                insn.kind == FlowKind::ConditionalJump;
    insn.target = insn.branch;
    switch (insn.kind) {
    case FlowKind::Call:
        // A call of the next instruction loads the instruction pointer: no function there;
        // nor at a call into the middle of a function the unwind table records (i386 code
        // that loads its address by calling an instruction of its own).
        if (insn.target != None && insn.target != next) {
            if (unwindRangeEndAround(insn.target)) pushCode(insn.target);
            else addStart(insn.target);
        }
        if ((insn.target != None && noReturn_.count(insn.target)) ||
            (insn.flags & FlagCallsNoReturnSlot))
            flow = false;
        break;
    case FlowKind::Jump:
    case FlowKind::ConditionalJump:
        if (insn.target != None) {
            pushCode(insn.target);
            noteJumpSource(insn.target, index, insn.ea);
        } else if ((insn.flags & FlagIndirect) && insn.kind == FlowKind::Jump) {
            pending_.push_back(index);
        }
        break;
    default: break;
    }
    return flow;
}

void Analyser::decodeFrom(uint32_t a) {
    uint32_t previous = None;
    auto endRun = [&]() {
        if (previous != None) insns_[previous].flags &= static_cast<uint8_t>(~FlagFlow);
    };
    const SectionView* s = nullptr;
    runAddresses_.clear();
    for (;;) {
        if (!s || a < s->start || a >= Layout::codeEnd(*s)) s = layout_.codeSectionAt(a);
        if (!s) return endRun();
        std::vector<uint32_t>& owner = owners_[s->codeIndex];
        const size_t offset = a - s->start;
        if (owner[offset]) {
            if (insns_[owner[offset] - 1].ea != a) endRun();  // the middle of another instruction
            return;
        }
        uint32_t index = static_cast<uint32_t>(insns_.size());
        Insn insn;
        insn.ea = a;
        insn.refBegin = static_cast<uint32_t>(dataRefs_.size());
        if (offset + 1 < s->fileSize && owner[offset + 1] &&
            insns_[owner[offset + 1] - 1].ea == a + 1 && dis_.lonePrefix(s->bytes[offset])) {
            // A prefix before an instruction decoded on its own (reached by a jump over the
            // prefix): an instruction of one byte flowing into it.
            insn.len = 1;
            insn.flags = FlagFlow;
            owner[offset] = index + 1;
            decodedBytes_ += 1;
            insns_.push_back(insn);
            return;
        }
        if (!reuseCached(*s, offset, insn) && !decodeInsn(*s, offset, insn)) return endRun();
        if (insn.len > Layout::codeEnd(*s) - a) return endRun();
        for (size_t k = 1; k < insn.len; ++k)
            if (owner[offset + k]) {
                dataRefs_.resize(insn.refBegin);
                return endRun();
            }
        insn.refCount = static_cast<uint8_t>(dataRefs_.size() - insn.refBegin);
        for (size_t k = 0; k < insn.len; ++k) owner[offset + k] = index + 1;
        decodedBytes_ += insn.len;

        bool flow = followFlow(insn, index);
        if (flow) insn.flags |= FlagFlow;
        insns_.push_back(insn);
        if (!flow) return;
        previous = index;
        a = insn.ea + insn.len;
    }
}

// A jump to the byte after a prefix (je 1f; lock; 1: cmpxchg): the prefix becomes an
// instruction of its own that flows into the rest, so that the jump names an instruction.
void Analyser::splitJumpedPrefixes() {
    for (uint32_t i = 0, n = static_cast<uint32_t>(insns_.size()); i < n; ++i) {
        const uint32_t t = insns_[i].target;
        if (t == None || (insns_[i].kind != FlowKind::Jump && insns_[i].kind != FlowKind::ConditionalJump))
            continue;
        const uint32_t o = ownerAt(t);
        if (!o || insns_[o - 1].ea != t - 1 || insns_[o - 1].len < 2) continue;
        uint8_t byte = 0;
        if (!layout_.readBytes(t - 1, 1, &byte) || !dis_.lonePrefix(byte)) continue;
        Insn rest = insns_[o - 1];
        rest.ea = t;
        rest.len = static_cast<uint8_t>(rest.len - 1);
        Insn& prefix = insns_[o - 1];
        prefix.len = 1;
        prefix.kind = FlowKind::Plain;
        prefix.flags = static_cast<uint8_t>(FlagFlow | (prefix.flags & FlagStart));
        prefix.branch = prefix.target = None;
        prefix.refCount = 0;
        prefix.tableCount = 0;
        rest.flags &= static_cast<uint8_t>(~FlagStart);
        const uint32_t index = static_cast<uint32_t>(insns_.size());
        insns_.push_back(rest);
        const SectionView* s = layout_.codeSectionAt(t);
        for (uint32_t k = 0; k < rest.len; ++k) owners_[s->codeIndex][t - s->start + k] = index + 1;
    }
}

void Analyser::finishPass() {
    splitJumpedPrefixes();
    for (Insn& insn : insns_)
        if (insn.target != None && insnAt(insn.target) == None) insn.target = None;
    // Jump-table targets: keep those that are instructions.
    for (Insn& insn : insns_) {
        if (!insn.tableCount) continue;
        uint32_t w = insn.tableBegin;
        for (uint32_t k = insn.tableBegin; k < insn.tableBegin + insn.tableCount; ++k)
            if (insnAt(tableTargets_[k]) != None) tableTargets_[w++] = tableTargets_[k];
        insn.tableCount = static_cast<uint16_t>(w - insn.tableBegin);
    }
    markStarts();
    detectThunks();
}

void Analyser::keepFirstDecoding() {
    // The instructions the owners name at their own start, as the second descent looks them
    // up: in ascending address, so that where one starts gives its index.
    letGo(cacheInsns_);
    cacheInsns_.reserve(insns_.size());
    cacheStarts_.clear();
    cacheFirst_.clear();
    for (const SectionView& s : layout_.sections()) {
        if (!s.exec) continue;
        const std::vector<uint32_t>& owner = owners_[s.codeIndex];
        std::vector<uint64_t>& starts = cacheStarts_.emplace_back((s.fileSize + 63) / 64, 0);
        std::vector<uint32_t>& first = cacheFirst_.emplace_back(starts.size(), 0);
        size_t kept = cacheInsns_.size();
        for (size_t off = 0; off < owner.size();) {
            uint32_t o = owner[off];
            if (o && insns_[o - 1].ea == s.start + off) {
                starts[off >> 6] |= uint64_t{1} << (off & 63);
                cacheInsns_.push_back(insns_[o - 1]);
                off += insns_[o - 1].len;
            } else {
                ++off;
            }
        }
        for (size_t w = 0; w < starts.size(); ++w) {
            first[w] = static_cast<uint32_t>(kept);
            kept += static_cast<size_t>(std::popcount(starts[w]));
        }
    }
    letGo(cacheRefs_);
    cacheRefs_.swap(dataRefs_);
}

void Analyser::releaseFirstDecoding() {
    letGo(cacheInsns_);
    letGo(cacheRefs_);
    letGo(cacheStarts_);
    letGo(cacheFirst_);
}

void Analyser::releaseDescent() {
    letGo(worklist_);
    letGo(startCandidates_);
    letGo(candidateBits_);
    letGo(pending_);
    letGo(failed_);
    letGo(jumpSource_);
    letGo(lowestJumpSource_);
}

}  // namespace qm::bin::autoanalysis
