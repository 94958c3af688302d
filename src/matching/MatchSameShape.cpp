#include "matching/MatchSameShape.h"

#include <string_view>

#include "matching/MatchLists.h"

namespace qm {

bool isSameShape(const FunctionRecord& p, const FunctionRecord& q) {
    return p.blockCount > 1 && p.instructionTotal != 0 && p.instructionTotal == q.instructionTotal &&
           p.graphSignature == q.graphSignature;
}

namespace {

struct ShapeKey {
    uint32_t instructionTotal;
    // Borrows the record's signature text, so the records must outlive the index unchanged.
    std::string_view signature;
    bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
    size_t operator()(const ShapeKey& k) const {
        size_t h = std::hash<std::string_view>{}(k.signature);
        return h ^ ((static_cast<size_t>(k.instructionTotal) * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2));
    }
};

}  // namespace

void matchSameShape(MatchRun& run) {
    MatchState& ws = run.ws;
    WaitingIndex<ShapeKey, ShapeKeyHash> candidates;
    for (uint32_t i = 0; i < run.pendingSecond.size(); ++i) {
        if (!run.pendingSecond.waiting(i)) continue;
        const FunctionRecord* q = run.pendingSecond.at(i);
        candidates.add({q->instructionTotal, q->graphSignature}, i);
    }
    std::vector<FunctionRecord*> kept;
    for (FunctionRecord* p : ws.deferredFirst) {
        uint32_t at = PendingList::None;
        if (p->blockCount > 1 && p->instructionTotal != 0)
            at = candidates.first({p->instructionTotal, p->graphSignature}, run.pendingSecond);
        if (at == PendingList::None) {
            kept.push_back(p);
            continue;
        }
        FunctionRecord* q = run.pendingSecond.at(at);
        // Only records the pair: removing p here would disturb the loop over the deferred list,
        // which is rebuilt from kept afterwards.
        recordPair(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second);
        // Lets the key's cursor move on: with positions 3 and 7 under one key, the first p takes
        // 3, the next 7, and a third is kept.
        run.pendingSecond.remove(q);
    }
    keepOnly(ws.deferredFirst, std::move(kept));
}

}  // namespace qm
