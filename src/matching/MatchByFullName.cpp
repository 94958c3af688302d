#include "matching/MatchByFullName.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"

namespace qm {

bool isEvidenceName(std::string_view name) { return !name.empty() && name.compare(0, 4, "sub_") != 0; }

std::string_view comparedName(std::string_view name) {
    return name.compare(0, 3, "__Z") == 0 ? name.substr(1) : name;
}

bool isMangledName(std::string_view name) {
    return name.compare(0, 2, "_Z") == 0 || name.compare(0, 3, "__Z") == 0 || name.compare(0, 1, "?") == 0;
}

std::string_view cloneSourceName(std::string_view name) {
    for (;;) {
        size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot + 1 == name.size()) return name;
        std::string_view digits = name.substr(dot + 1);
        if (digits.find_first_not_of("0123456789") != std::string_view::npos) return name;
        std::string_view rest = name.substr(0, dot);
        bool stripped = false;
        for (std::string_view suffix : {".isra", ".constprop", ".part"})
            if (rest.size() > suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix) {
                name = rest.substr(0, rest.size() - suffix.size());
                stripped = true;
                break;
            }
        if (!stripped) return name;
    }
}

namespace {

bool isMatched(const FunctionRecord& r) { return r.identicalFlag == 1 || r.matchedFlag == 1; }

/// The evidence names of a function as they are compared, each once, in its order. An import
/// stub has none: it carries the name of the function it leads to, which the program may
/// define as well; the name pass pairs stubs with stubs.
std::vector<std::string_view> evidenceNames(const FunctionFeatures* f) {
    std::vector<std::string_view> out;
    if (!f || f->importStub) return out;
    std::unordered_set<std::string_view> seen;  // a function may carry thousands of names
    for (const std::string& full : f->names) {
        if (!isEvidenceName(full)) continue;
        std::string_view n = comparedName(full);
        if (seen.insert(n).second) out.push_back(n);
    }
    return out;
}

/// How many of p's callers are paired with a caller of q.
uint32_t agreeingCallers(const FunctionRecord& p, const FunctionRecord& q) {
    std::unordered_set<uint32_t> theirs;
    for (const CallerEntry& f : q.callers) theirs.insert(f.callerStart);
    uint32_t n = 0;
    for (const CallerEntry& e : p.callers)
        if (e.callerRecord && isMatched(*e.callerRecord) && theirs.count(e.callerRecord->partnerAddress)) ++n;
    return n;
}

class FullNames {
public:
    explicit FullNames(MatchRun& run) : run_(run), ws_(run.ws) {
        for (FunctionRecord* p : ws_.pendingFirst)
            for (std::string_view n : evidenceNames(ws_.featuresOf(p))) first_[n].push_back(p);
        for (FunctionRecord* q : run.pendingSecond.remaining())
            for (std::string_view n : evidenceNames(ws_.featuresOf(q))) second_[n].push_back(q);
    }

    void uniqueNames() {
        for (FunctionRecord* p : ws_.pendingFirst) {
            for (std::string_view n : evidenceNames(ws_.featuresOf(p))) {
                auto other = second_.find(n);
                if (other == second_.end() || other->second.size() != 1 || first_[n].size() != 1) continue;
                FunctionRecord* q = other->second.front();
                if (!run_.pendingSecond.contains(q)) continue;
                pairUp(p, q);
                break;
            }
        }
    }

    void sharedNames() {
        for (FunctionRecord* p : ws_.pendingFirst) {
            if (paired_.count(p)) continue;
            for (std::string_view n : evidenceNames(ws_.featuresOf(p))) {
                auto other = second_.find(n);
                if (other == second_.end()) continue;
                FunctionRecord* best = bestByCallers(*p, other->second);
                if (!best) continue;
                pairUp(p, best);
                break;
            }
        }
    }

    void demangledForms() {
        // Counted over every function of each version, paired or not: a form two functions
        // share decides nothing, even when one of them found its partner by name.
        std::unordered_map<std::string_view, uint32_t> firstCount, secondCount;
        std::unordered_map<std::string_view, FunctionRecord*> secondHolder;
        // Import stubs carry the form of what they lead to and are not counted.
        for (FunctionRecord* p : ws_.firstSet.records)
            if (const FunctionFeatures* f = ws_.featuresOf(p); f && !f->importStub && !f->demangledName.empty())
                ++firstCount[f->demangledName];
        for (FunctionRecord* q : ws_.secondSet.records)
            if (const FunctionFeatures* f = ws_.featuresOf(q); f && !f->importStub && !f->demangledName.empty()) {
                ++secondCount[f->demangledName];
                secondHolder[f->demangledName] = q;
            }
        for (FunctionRecord* p : ws_.pendingFirst) {
            if (paired_.count(p)) continue;
            const FunctionFeatures* f = ws_.featuresOf(p);
            if (!f || f->importStub || f->demangledName.empty() || firstCount[f->demangledName] != 1) continue;
            auto count = secondCount.find(f->demangledName);
            if (count == secondCount.end() || count->second != 1) continue;
            FunctionRecord* q = secondHolder[f->demangledName];
            if (!run_.pendingSecond.contains(q)) continue;
            pairUp(p, q);
        }
    }

    void clones() {
        // Only functions none of whose names the other version holds: those have no partner
        // by name, and a clone may be the same function under its compiler's name.
        auto keys = [](const std::vector<std::string_view>& names, const Holders& other) {
            std::vector<std::string_view> out;
            for (std::string_view n : names)
                if (other.count(n)) return std::vector<std::string_view>{};
            for (std::string_view n : names) {
                std::string_view k = cloneSourceName(n);
                bool seen = false;
                for (std::string_view m : out) seen = seen || m == k;
                if (!seen) out.push_back(k);
            }
            return out;
        };
        Holders firstBy, secondBy;
        for (FunctionRecord* p : ws_.pendingFirst)
            if (!paired_.count(p))
                for (std::string_view k : keys(evidenceNames(ws_.featuresOf(p)), second_)) firstBy[k].push_back(p);
        for (FunctionRecord* q : run_.pendingSecond.remaining())
            for (std::string_view k : keys(evidenceNames(ws_.featuresOf(q)), first_)) secondBy[k].push_back(q);
        for (FunctionRecord* p : ws_.pendingFirst) {
            if (paired_.count(p)) continue;
            for (std::string_view k : keys(evidenceNames(ws_.featuresOf(p)), second_)) {
                auto other = secondBy.find(k);
                if (other == secondBy.end() || other->second.size() != 1 || firstBy[k].size() != 1) continue;
                FunctionRecord* q = other->second.front();
                if (!run_.pendingSecond.contains(q)) continue;
                pairUp(p, q);
                break;
            }
        }
        // A source name several such functions hold (local copies of one clone in several
        // files) pairs as a shared name does: with the one whose callers agree most.
        for (FunctionRecord* p : ws_.pendingFirst) {
            if (paired_.count(p)) continue;
            for (std::string_view k : keys(evidenceNames(ws_.featuresOf(p)), second_)) {
                auto other = secondBy.find(k);
                if (other == secondBy.end()) continue;
                FunctionRecord* best = bestByCallers(*p, other->second);
                if (!best) continue;
                pairUp(p, best);
                break;
            }
        }
    }

    /// Takes the paired functions out of the first version's waiting list, and those left over
    /// with a mangled name out of both waiting lists into the run's named lists. While aside
    /// they count as matched, so that no later step pairs them (the caller walk finds a
    /// function by its flags).
    void setAsideNamed() {
        std::vector<FunctionRecord*> kept;
        for (FunctionRecord* p : ws_.pendingFirst) {
            if (paired_.count(p)) continue;
            if (!hasMangledName(p)) kept.push_back(p);
            else setAside(p, run_.namedFirst);
        }
        keepOnly(ws_.pendingFirst, std::move(kept));
        for (FunctionRecord* q : run_.pendingSecond.remaining()) {
            if (!hasMangledName(q)) continue;
            run_.pendingSecond.remove(q);
            setAside(q, run_.namedSecond);
        }
    }

private:
    /// Of `candidates` still waiting, the one whose callers are the partners of most of p's
    /// callers (the first in list order among equals); null when none waits.
    FunctionRecord* bestByCallers(const FunctionRecord& p, const std::vector<FunctionRecord*>& candidates) const {
        FunctionRecord* best = nullptr;
        uint32_t bestScore = 0;
        for (FunctionRecord* q : candidates) {
            if (!run_.pendingSecond.contains(q)) continue;
            uint32_t score = agreeingCallers(p, *q);
            if (!best || score > bestScore) {
                best = q;
                bestScore = score;
            }
        }
        return best;
    }

    bool hasMangledName(const FunctionRecord* r) const {
        for (std::string_view n : evidenceNames(ws_.featuresOf(r)))
            if (isMangledName(n)) return true;
        return false;
    }

    void setAside(FunctionRecord* r, std::vector<NamedAside>& to) {
        to.push_back({r, r->matchedFlag});
        r->matchedFlag = 1;
    }

    void pairUp(FunctionRecord* p, FunctionRecord* q) {
        paired_.insert(p);
        if (isIdentical(*p, *q))
            recordPair(MatchIdenticalKind, p, q, ws_.identicalPairs.first, ws_.identicalPairs.second);
        else
            recordPair(MatchOtherKind, p, q, ws_.changedPairs.first, ws_.changedPairs.second);
        run_.pendingSecond.remove(q);
    }

    using Holders = std::unordered_map<std::string_view, std::vector<FunctionRecord*>>;
    MatchRun& run_;
    MatchState& ws_;
    Holders first_, second_;  // the waiting holders of each name, in list order
    std::unordered_set<const FunctionRecord*> paired_;  // first-version functions paired here
};

}  // namespace

void matchByFullName(MatchRun& run) {
    if (!run.ws.featuresLoaded) return;
    FullNames step(run);
    step.uniqueNames();
    step.sharedNames();
    step.demangledForms();
    step.clones();
    step.setAsideNamed();
}

void leaveNamedUnmatched(MatchRun& run) {
    for (const NamedAside& n : run.namedFirst) {
        n.record->matchedFlag = n.matchedFlag;
        run.ws.unmatchedFirst.push(n.record);
    }
    for (const NamedAside& n : run.namedSecond) {
        n.record->matchedFlag = n.matchedFlag;
        run.ws.unmatchedSecond.push(n.record);
    }
    run.namedFirst.clear();
    run.namedSecond.clear();
}

}  // namespace qm
