#include "matching/MatchByName.h"

#include <algorithm>
#include <functional>
#include <optional>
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
    /// Over the waiting records that `admit` admits (all when it is empty).
    explicit NameCandidates(const PendingList& list, const std::function<bool(const FunctionRecord*)>& admit = {})
        : list_(list) {
        for (uint32_t i = 0; i < list.size(); ++i) {
            if (!list.waiting(i) || (admit && !admit(list.at(i)))) continue;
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
    auto isStub = [&ws](const FunctionRecord* r) {
        const FunctionFeatures* f = ws.featuresOf(r);
        return f && f->importStub;
    };
    const bool splitStubs = ws.extendedRan && ws.featuresLoaded;
    NameCandidates candidates(run.pendingSecond,
                              splitStubs ? std::function<bool(const FunctionRecord*)>([&](const FunctionRecord* q) { return !isStub(q); })
                                         : std::function<bool(const FunctionRecord*)>{});
    std::optional<NameCandidates> stubs;
    if (splitStubs) stubs.emplace(run.pendingSecond, isStub);
    std::vector<FunctionRecord*> kept;
    for (FunctionRecord* p : ws.pendingFirst) {
        NameCandidates& among = splitStubs && isStub(p) ? *stubs : candidates;
        uint32_t at = nameCanMatch(*p) ? among.first(*p) : PendingList::None;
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
