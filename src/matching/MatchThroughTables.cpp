#include "matching/MatchThroughTables.h"

#include <algorithm>

#include "matching/MatchLists.h"

namespace qm {

namespace {

/// Calls `visit` (C's entry at p's position) for every block pair the table test looks at,
/// in the test's order; stops as soon as `visit` returns true.
template <class Visit>
bool forEachTablePosition(const FunctionRecord& p, MatchLookups& lookups, Visit visit) {
    for (uint32_t u : p.tableUsers) {
        const FunctionRecord* u1 = lookups.firstByStart(u);
        if (!u1) continue;  // a table user that names no record
        if (u1->identicalFlag != 1 && u1->matchedFlag != 1) continue;
        const FunctionRecord* u2 = lookups.secondByStart(u1->partnerAddress);
        if (!u2) continue;
        for (const auto& b : u1->blocks) {
            const List& targets = b->tableTargets;
            if (targets.empty() || !targets.contains(p.startAddress)) continue;
            uint32_t i = 0;
            targets.find(p.startAddress, &i);
            for (const auto& c : u2->blocks) {
                const List& other = c->tableTargets;
                if (other.empty() || other.count() != targets.count()) continue;
                if (visit(other.get(i))) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool sameTablePosition(const FunctionRecord& p, const FunctionRecord& q, MatchLookups& lookups) {
    return forEachTablePosition(p, lookups, [&](uint32_t at) { return at == q.startAddress; });
}

void tablePartnerStarts(const FunctionRecord& p, MatchLookups& lookups, std::vector<uint32_t>& out) {
    out.clear();
    forEachTablePosition(p, lookups, [&](uint32_t at) {
        out.push_back(at);
        return false;
    });
}

uint32_t matchThroughTables(MatchRun& run) {
    MatchState& ws = run.ws;
    // Waiting second-version functions with table users, by start address, in list order.
    WaitingIndex<uint32_t> byStart;
    for (uint32_t i = 0; i < run.pendingSecond.size(); ++i) {
        if (!run.pendingSecond.waiting(i)) continue;
        const FunctionRecord* q = run.pendingSecond.at(i);
        if (!q->tableUsers.empty()) byStart.add(q->startAddress, i);
    }
    uint32_t made = 0;
    std::vector<uint32_t> starts;
    std::vector<FunctionRecord*> kept;
    for (FunctionRecord* p : ws.unmatchedFirst) {
        uint32_t at = PendingList::None;
        if (!p->tableUsers.empty()) {
            // The scan would take the earliest waiting q that passes; that is the earliest
            // position among the waiting functions at any of p's table positions.
            tablePartnerStarts(*p, run.lookups, starts);
            for (uint32_t s : starts) at = std::min(at, byStart.first(s, run.pendingSecond));
        }
        if (at == PendingList::None) {
            kept.push_back(p);
            continue;
        }
        FunctionRecord* q = run.pendingSecond.at(at);
        recordPair(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second);
        run.pendingSecond.remove(q);
        ++made;
    }
    keepOnly(ws.unmatchedFirst, std::move(kept));
    return made;
}

}  // namespace qm
