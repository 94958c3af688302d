#include "matching/MatchByFullName.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"

namespace qm {

bool isEvidenceName(std::string_view name) { return !name.empty() && name.compare(0, 4, "sub_") != 0; }

namespace {

bool isMatched(const FunctionRecord& r) { return r.identicalFlag == 1 || r.matchedFlag == 1; }

/// The evidence names of a function, each once, in its order.
std::vector<std::string_view> evidenceNames(const FunctionFeatures* f) {
    std::vector<std::string_view> out;
    if (!f) return out;
    for (const std::string& n : f->names) {
        if (!isEvidenceName(n)) continue;
        bool seen = false;
        for (std::string_view m : out) seen = seen || m == n;
        if (!seen) out.push_back(n);
    }
    return out;
}

void pairUp(MatchRun& run, FunctionRecord* p, FunctionRecord* q) {
    MatchState& ws = run.ws;
    if (isIdentical(*p, *q))
        recordPair(MatchIdenticalKind, p, q, ws.identicalPairs.first, ws.identicalPairs.second);
    else
        recordPair(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second);
    run.pendingSecond.remove(q);
}

using Holders = std::unordered_map<std::string_view, std::vector<FunctionRecord*>>;

void byNames(MatchRun& run) {
    MatchState& ws = run.ws;
    Holders first, second;
    for (FunctionRecord* p : ws.pendingFirst)
        for (std::string_view n : evidenceNames(ws.featuresOf(p))) first[n].push_back(p);
    for (FunctionRecord* q : run.pendingSecond.remaining())
        for (std::string_view n : evidenceNames(ws.featuresOf(q))) second[n].push_back(q);

    for (FunctionRecord* p : ws.pendingFirst) {
        for (std::string_view n : evidenceNames(ws.featuresOf(p))) {
            auto other = second.find(n);
            if (other == second.end()) continue;
            const std::vector<FunctionRecord*>& mine = first[n];
            if (mine.size() != other->second.size()) continue;
            size_t rank = 0;
            while (mine[rank] != p) ++rank;
            FunctionRecord* q = other->second[rank];
            if (isMatched(*q)) continue;
            pairUp(run, p, q);
            break;
        }
    }
}

void byDemangledForms(MatchRun& run) {
    MatchState& ws = run.ws;
    // Counted over every function of each version, paired or not: a form two functions share
    // decides nothing, even when one of them found its partner by name.
    std::unordered_map<std::string_view, uint32_t> firstCount;
    std::unordered_map<std::string_view, FunctionRecord*> secondHolder;
    std::unordered_map<std::string_view, uint32_t> secondCount;
    for (FunctionRecord* p : ws.firstSet.records)
        if (const FunctionFeatures* f = ws.featuresOf(p); f && !f->demangledName.empty())
            ++firstCount[f->demangledName];
    for (FunctionRecord* q : ws.secondSet.records)
        if (const FunctionFeatures* f = ws.featuresOf(q); f && !f->demangledName.empty()) {
            ++secondCount[f->demangledName];
            secondHolder[f->demangledName] = q;
        }
    for (FunctionRecord* p : ws.pendingFirst) {
        if (isMatched(*p)) continue;
        const FunctionFeatures* f = ws.featuresOf(p);
        if (!f || f->demangledName.empty() || firstCount[f->demangledName] != 1) continue;
        auto count = secondCount.find(f->demangledName);
        if (count == secondCount.end() || count->second != 1) continue;
        FunctionRecord* q = secondHolder[f->demangledName];
        if (isMatched(*q) || !run.pendingSecond.contains(q)) continue;
        pairUp(run, p, q);
    }
}

}  // namespace

void matchByFullName(MatchRun& run) {
    MatchState& ws = run.ws;
    if (!ws.featuresLoaded) return;
    byNames(run);
    byDemangledForms(run);
    std::vector<FunctionRecord*> kept;
    for (FunctionRecord* p : ws.pendingFirst)
        if (!isMatched(*p)) kept.push_back(p);
    keepOnly(ws.pendingFirst, std::move(kept));
}

}  // namespace qm
