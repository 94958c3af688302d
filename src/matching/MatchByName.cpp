#include "matching/MatchByName.h"

#include <algorithm>
#include <string_view>

#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"

namespace qm {

bool sameName(const FunctionRecord& p, const FunctionRecord& q) {
    if (!p.demangledName.empty() && !q.demangledName.empty()) return p.demangledName == q.demangledName;
    return p.name == q.name;
}

bool nameCanMatch(const FunctionRecord& p) {
    return !p.name.empty() && p.name.compare(0, 4, "sub_") != 0;
}

namespace {

/// The first waiting second-version function with `sameName` for a given first-version one.
/// A record q passes `sameName` (p, q) exactly when
///   p has a demangled name: q's demangled name equals it, or q has none and its raw name
///   equals p's raw name;
///   p has none: q's raw name equals p's raw name.
/// so three indexes, each in list order, give the first candidate.
class NameCandidates {
public:
    explicit NameCandidates(const PendingList& list) : list_(list) {
        for (uint32_t i = 0; i < list.size(); ++i) {
            if (!list.waiting(i)) continue;
            const FunctionRecord* q = list.at(i);
            byName_.add(q->name, i);
            if (q->demangledName.empty()) byNameWithoutDemangled_.add(q->name, i);
            else byDemangled_.add(q->demangledName, i);
        }
    }

    uint32_t first(const FunctionRecord& p) {
        if (p.demangledName.empty()) return byName_.first(p.name, list_);
        return std::min(byDemangled_.first(p.demangledName, list_),
                        byNameWithoutDemangled_.first(p.name, list_));
    }

private:
    const PendingList& list_;
    WaitingIndex<std::string_view> byName_;
    WaitingIndex<std::string_view> byNameWithoutDemangled_;
    WaitingIndex<std::string_view> byDemangled_;
};

}  // namespace

void matchByName(MatchRun& run) {
    MatchState& ws = run.ws;
    NameCandidates candidates(run.pendingSecond);
    std::vector<FunctionRecord*> kept;
    for (FunctionRecord* p : ws.pendingFirst) {
        uint32_t at = nameCanMatch(*p) ? candidates.first(*p) : PendingList::None;
        if (at == PendingList::None) {
            kept.push_back(p);
            continue;
        }
        FunctionRecord* q = run.pendingSecond.at(at);
        if (isIdentical(*p, *q))
            recordPair(MatchIdenticalKind, p, q, ws.identicalPairs.first, ws.identicalPairs.second);
        else
            recordPair(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second);
        run.pendingSecond.remove(q);
    }
    keepOnly(ws.pendingFirst, std::move(kept));
}

}  // namespace qm
