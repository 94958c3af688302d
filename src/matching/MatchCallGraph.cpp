// Pairs the unmatched callees of two matched functions with each other, and their unmatched
// callers, until nothing changes. Sound because code that calls (or is called by) the same
// function in both versions is the same code, when it is the mutual best of the few candidates
// there and clearly ahead of the rest; the threshold starts strict and is lowered step by step.
#include "matching/MatchCallGraph.h"

#include <deque>

#include "matching/ExtendedMatch.h"

namespace qm {

namespace {

constexpr double Thresholds[] = {0.8, 0.65, 0.5, 0.4};
constexpr double Margin = 0.1;
/// Neighbourhoods larger than this (the callers of a helper every function calls) are left to
/// the other steps: their candidates are too many to tell apart cheaply.
constexpr size_t MaxCandidates = 48;

/// Whether a free function one call away from `j` is more like `i` than `j` is, or one a call
/// away from `i` more like `j`. Inlining and tail calls move code along a chain of calls: where
/// one build calls B from A and C from B, the other may call C from A (B inlined, or B a jump
/// to C whose own code is cut from A's graph), and C's partner then stands among A's callees
/// beside B's. Lists longer than the neighbourhoods the step pairs in are not looked through.
bool betterOneCallAway(const ExtendedMatch& x, uint32_t i, uint32_t j, double similarity) {
    const FunctionProfile& p = x.first()[i];
    const FunctionProfile& q = x.second()[j];
    for (const std::vector<uint32_t>* list : {&q.callees, &q.callers}) {
        if (list->size() > MaxCandidates) continue;
        for (uint32_t k : *list)
            if (k != j && x.freeSecond(k) && x.similarity(i, k) > similarity) return true;
    }
    for (const std::vector<uint32_t>* list : {&p.callees, &p.callers}) {
        if (list->size() > MaxCandidates) continue;
        for (uint32_t k : *list)
            if (k != i && x.freeFirst(k) && x.similarity(k, j) > similarity) return true;
    }
    return false;
}

/// Pairs among the unmatched entries of `mine` and `theirs`; the pairs made go to `made`.
void pairAmong(ExtendedMatch& x, const std::vector<uint32_t>& mine, const std::vector<uint32_t>& theirs,
               double threshold, std::deque<std::pair<uint32_t, uint32_t>>& made) {
    std::vector<uint32_t> a, b;
    for (uint32_t i : mine)
        if (x.freeFirst(i)) a.push_back(i);
    if (a.empty() || a.size() > MaxCandidates) return;
    for (uint32_t j : theirs)
        if (x.freeSecond(j)) b.push_back(j);
    if (b.empty() || b.size() > MaxCandidates) return;
    std::vector<double> score(a.size() * b.size());
    for (size_t r = 0; r < a.size(); ++r)
        for (size_t c = 0; c < b.size(); ++c) score[r * b.size() + c] = x.similarity(a[r], b[c]);
    for (const ChosenPair& p : mutualBest(score, a.size(), b.size(), threshold, Margin)) {
        double s = score[p.row * b.size() + p.column];
        if (x.inlinedTwin(a[p.row], b[p.column], s) || betterOneCallAway(x, a[p.row], b[p.column], s)) continue;
        x.pair(a[p.row], b[p.column], "call-graph", s, pairConfidence(s, p.margin));
        made.emplace_back(a[p.row], b[p.column]);
    }
}

}  // namespace

void matchCallGraph(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    for (double threshold : Thresholds) {
        std::deque<std::pair<uint32_t, uint32_t>> queue(x.pairs().begin(), x.pairs().end());
        while (!queue.empty()) {
            auto [i, j] = queue.front();
            queue.pop_front();
            const FunctionProfile& p = x.first()[i];
            const FunctionProfile& q = x.second()[j];
            pairAmong(x, p.callees, q.callees, threshold, queue);
            pairAmong(x, p.callers, q.callers, threshold, queue);
        }
    }
    x.settle();
}

void matchCallGraphFrom(MatchRun& run, const std::vector<std::pair<uint32_t, uint32_t>>& seeds) {
    ExtendedMatch& x = extendedMatch(run);
    std::vector<std::pair<uint32_t, uint32_t>> made;
    for (double threshold : Thresholds) {
        std::deque<std::pair<uint32_t, uint32_t>> queue(seeds.begin(), seeds.end());
        queue.insert(queue.end(), made.begin(), made.end());
        while (!queue.empty()) {
            auto [i, j] = queue.front();
            queue.pop_front();
            const FunctionProfile& p = x.first()[i];
            const FunctionProfile& q = x.second()[j];
            size_t waiting = queue.size();
            pairAmong(x, p.callees, q.callees, threshold, queue);
            pairAmong(x, p.callers, q.callers, threshold, queue);
            made.insert(made.end(), queue.begin() + static_cast<std::ptrdiff_t>(waiting), queue.end());
        }
    }
    x.settle();
}

}  // namespace qm
