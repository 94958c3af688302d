/*
 * Pairs functions whose instruction total, graph checksum and graph signature all agree. One pass
 * indexes the waiting second-version records by these values and looks up the first-version
 * records there, pairing or deferring them. Another applies the same equality to pairs already
 * recorded as changed.
 */
#include "matching/MatchIdentical.h"

#include <string_view>

#include "matching/MatchLists.h"

namespace qm {

bool isIdentical(const FunctionRecord& p, const FunctionRecord& q) {
    return p.instructionTotal == q.instructionTotal && p.graphChecksum == q.graphChecksum &&
           p.graphSignature == q.graphSignature;
}

bool identicalCanMatch(const FunctionRecord& p) {
    // A lone block with checksum 0x5000 is refused, as 0x5000 & 0xFFF is 0; 0x5001 passes.
    return p.blockCount > 1 || (p.graphChecksum & 0xFFF) != 0;
}

namespace {

// Holds the fields isIdentical compares, so lookup and test agree; the signature is a view into
// the record.
struct IdenticalKey {
    uint32_t instructionTotal;
    uint32_t graphChecksum;
    std::string_view signature;
    bool operator==(const IdenticalKey&) const = default;
};

struct IdenticalKeyHash {
    size_t operator()(const IdenticalKey& k) const {
        size_t h = std::hash<std::string_view>{}(k.signature);
        h ^= (static_cast<size_t>(k.instructionTotal) * 0x9E3779B97F4A7C15ull) + (h << 6) + (h >> 2);
        h ^= (static_cast<size_t>(k.graphChecksum) * 0xC2B2AE3D27D4EB4Full) + (h << 6) + (h >> 2);
        return h;
    }
};

IdenticalKey keyOf(const FunctionRecord& r) {
    return {r.instructionTotal, r.graphChecksum, r.graphSignature};
}

}  // namespace

void matchIdentical(MatchRun& run) {
    MatchState& ws = run.ws;
    WaitingIndex<IdenticalKey, IdenticalKeyHash> candidates;
    for (uint32_t i = 0; i < run.pendingSecond.size(); ++i)
        if (run.pendingSecond.waiting(i)) candidates.add(keyOf(*run.pendingSecond.at(i)), i);
    for (FunctionRecord* p : ws.pendingFirst) {
        uint32_t at = identicalCanMatch(*p) ? candidates.first(keyOf(*p), run.pendingSecond)
                                            : PendingList::None;
        if (at == PendingList::None) {
            ws.deferredFirst.push(p);
            continue;
        }
        FunctionRecord* q = run.pendingSecond.at(at);
        recordPair(MatchIdenticalKind, p, q, ws.identicalPairs.first, ws.identicalPairs.second);
        // Once q is gone, a later first-version duplicate gets the next equal record, not q again.
        run.pendingSecond.remove(q);
    }
    keepOnly(ws.pendingFirst, {});
}

void promoteIdenticalChanged(MatchState& ws) {
    PairList& changed = ws.changedPairs;
    std::vector<FunctionRecord*> keptFirst, keptSecond;
    for (uint32_t k = 0; k < changed.count(); ++k) {
        FunctionRecord* p = changed.first.get(k);
        FunctionRecord* q = changed.second.get(k);
        // Skips identicalCanMatch, so a one-block pair whose low 12 checksum bits are zero can
        // still move.
        if (p->blockCount == 1 && isIdentical(*p, *q)) {
            recordPair(MatchIdenticalKind, p, q, ws.identicalPairs.first, ws.identicalPairs.second);
        } else {
            keptFirst.push_back(p);
            keptSecond.push_back(q);
        }
    }
    // Both lists lose the same positions, so one index still names one pair.
    keepOnly(changed.first, std::move(keptFirst));
    keepOnly(changed.second, std::move(keptSecond));
}

}  // namespace qm
