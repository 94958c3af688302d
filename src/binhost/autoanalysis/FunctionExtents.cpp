// Function extents: the host functions and their chunks.
//
// A function's chunks are the instructions reached from its start by ordinary flow, jumps and
// jump tables without entering another function's start (a jump to another start is a tail
// call: it stays a jump reference), and the landing pads the unwind table gives it and the
// split parts it jumps to, with what they reach, merged into address ranges where they touch. The chunk
// holding the start comes first, the others follow in address order. Chunks of two functions
// may overlap where both reach shared code.
#include <algorithm>

#include "binhost/Demangle.h"
#include "binhost/autoanalysis/Analyser.h"
#include "containers/Threads.h"
#include "host/Platform.h"

namespace qm::bin::autoanalysis {

std::vector<std::pair<uint32_t, uint32_t>> Analyser::chunksOf(uint32_t start, uint32_t mark,
                                                              std::vector<uint32_t>& stamp) const {
    std::vector<uint32_t> stack, body;
    auto visit = [&](uint32_t target) {
        uint32_t j = insnAt(target);
        if (j == None || stamp[j] == mark) return false;
        if ((insns_[j].flags & FlagStart) && target != start) return false;  // a tail call
        stamp[j] = mark;
        stack.push_back(j);
        return true;
    };
    // The landing pads of the function or split part that begins at `begin`.
    auto visitPads = [&](uint32_t begin) {
        auto pads = std::lower_bound(landingPads_.begin(), landingPads_.end(),
                                     std::make_pair(begin, uint32_t{0}));
        for (; pads != landingPads_.end() && pads->first == begin; ++pads) visit(pads->second);
    };
    visit(start);
    visitPads(start);
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        body.push_back(i);
        const Insn& n = insns_[i];
        if (n.flags & FlagFlow) visit(n.ea + n.len);
        if ((n.kind == FlowKind::Jump || n.kind == FlowKind::ConditionalJump) && n.target != None &&
            visit(n.target) && std::binary_search(splitParts_.begin(), splitParts_.end(), n.target))
            visitPads(n.target);
        for (uint32_t k = 0; k < n.tableCount; ++k) visit(tableTargets_[n.tableBegin + k]);
    }
    std::sort(body.begin(), body.end(),
              [&](uint32_t a, uint32_t b) { return insns_[a].ea < insns_[b].ea; });
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (uint32_t i : body) {
        const Insn& n = insns_[i];
        if (!ranges.empty() && ranges.back().second == n.ea) ranges.back().second = n.ea + n.len;
        else ranges.emplace_back(n.ea, n.ea + n.len);
    }
    auto first = std::find_if(ranges.begin(), ranges.end(),
                              [&](const auto& r) { return r.first == start; });
    if (first != ranges.end()) std::rotate(ranges.begin(), first, first + 1);
    return ranges;
}

void Analyser::buildFunctions(HostDatabase& db) {
    // Each function's chunks and demangled name depend on the function alone: threads take
    // stretches of the starts, each with stamps of its own (4 bytes per instruction, so at
    // most four threads); the demangled names go into the database in function order, as one
    // thread would put them.
    const size_t n = starts_.size();
    size_t threads = std::max<size_t>(1, std::min<size_t>(threads_ ? threads_ : usableCores(), 4));
    threads = std::min(threads, std::max<size_t>(1, n / 4096));
    db.functions.resize(n);
    std::vector<std::string> demangled(n);
    runParts(threads, [&](size_t part) {
        std::vector<uint32_t> stamp(insns_.size(), None);
        for (size_t fi = n * part / threads; fi < n * (part + 1) / threads; ++fi) {
            const uint32_t start = starts_[fi];
            HostFunction& f = db.functions[fi];
            f.start = start;
            f.name = functionNames_.at(start);
            f.chunks = chunksOf(start, static_cast<uint32_t>(fi), stamp);
            demangled[fi] = demangleShort(f.name);
        }
    });
    for (size_t fi = 0; fi < n; ++fi)
        if (!demangled[fi].empty()) db.demangled.emplace(db.functions[fi].name, std::move(demangled[fi]));
}

}  // namespace qm::bin::autoanalysis
