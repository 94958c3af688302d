// Pairs unmatched functions through a feature that exactly one unmatched function holds on each
// side: a string, a constant, the set of them, the import calls in order, or the block shapes.
// Sound because a feature unique on both sides names the same code unless the code moved into
// or out of one of them; the similarity check (>= 0.5, mutual best) catches those.
#include "matching/MatchAnchors.h"

#include <algorithm>
#include <unordered_map>

#include "matching/ExtendedMatch.h"

namespace qm {

namespace {

constexpr double AnchorThreshold = 0.5;
constexpr double AnchorMargin = 0.05;
/// Functions this small share their shapes and constants by chance.
constexpr uint32_t ShapeMinimumInstructions = 12;

enum KeyKind : uint64_t { StringSet = 1, ImportSequence, ConstantSet, ShapeSet, OneString, OneConstant };

uint64_t key(KeyKind kind, uint64_t value) { return value * 0x9E3779B97F4A7C15ull ^ (kind << 56) ^ kind; }

template <class F>
void keysOf(const FunctionProfile& p, F&& f) {
    if (p.stringSet) f(key(StringSet, p.stringSet));
    if (p.importSequence && p.imports.size() >= 2) f(key(ImportSequence, p.importSequence));
    if (p.constantSet) f(key(ConstantSet, p.constantSet));
    if (p.instructions >= ShapeMinimumInstructions) f(key(ShapeSet, p.shapeSet));
    for (uint64_t s : p.strings) f(key(OneString, s));
    for (uint64_t c : p.constants) f(key(OneConstant, c));
}

struct Holders {
    uint32_t firstCount = 0;
    uint32_t first = 0;
    uint32_t secondCount = 0;
    uint32_t second = 0;
};

/// One round over the unmatched functions; the number of pairs made.
uint32_t anchorRound(ExtendedMatch& x) {
    std::unordered_map<uint64_t, Holders> holders;
    const auto& first = x.first();
    const auto& second = x.second();
    for (uint32_t i = 0; i < first.size(); ++i) {
        if (!x.freeFirst(i)) continue;
        keysOf(first[i], [&](uint64_t k) {
            Holders& h = holders[k];
            if (h.firstCount++ == 0) h.first = i;
            else if (h.first == i) --h.firstCount;  // the same function twice
        });
    }
    for (uint32_t j = 0; j < second.size(); ++j) {
        if (!x.freeSecond(j)) continue;
        keysOf(second[j], [&](uint64_t k) {
            auto it = holders.find(k);
            if (it == holders.end()) return;
            Holders& h = it->second;
            if (h.secondCount++ == 0) h.second = j;
            else if (h.second == j) --h.secondCount;
        });
    }
    // Candidates from every key held once on each side, each pair once.
    std::vector<std::pair<uint32_t, uint32_t>> candidates;
    for (const auto& [k, h] : holders)
        if (h.firstCount == 1 && h.secondCount == 1) candidates.emplace_back(h.first, h.second);
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    // Mutual best among the candidates, clearly ahead of any other candidate of either side.
    struct Best {
        uint32_t other = ExtendedMatch::None;
        double score = -1;
        double second = 0;
    };
    std::unordered_map<uint32_t, Best> bestOfFirst, bestOfSecond;
    std::vector<double> scores(candidates.size());
    auto offer = [](Best& b, uint32_t other, double s) {
        if (s > b.score) {
            b.second = std::max(b.second, b.score);
            b.score = s;
            b.other = other;
        } else {
            b.second = std::max(b.second, s);
        }
    };
    for (size_t c = 0; c < candidates.size(); ++c) {
        auto [i, j] = candidates[c];
        scores[c] = x.similarity(i, j);
        offer(bestOfFirst[i], j, scores[c]);
        offer(bestOfSecond[j], i, scores[c]);
    }
    uint32_t made = 0;
    for (size_t c = 0; c < candidates.size(); ++c) {
        auto [i, j] = candidates[c];
        const Best& a = bestOfFirst[i];
        const Best& b = bestOfSecond[j];
        if (a.other != j || b.other != i || scores[c] < AnchorThreshold) continue;
        double margin = scores[c] - std::max(a.second, b.second);
        if (margin < AnchorMargin || x.inlinedTwin(i, j, scores[c])) continue;
        x.pair(i, j, "anchors", scores[c], pairConfidence(scores[c], std::max(margin, 0.25)));
        ++made;
    }
    return made;
}

}  // namespace

void matchAnchors(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    // Each round's pairs make other features unique among the functions left.
    for (int round = 0; round < 4; ++round)
        if (anchorRound(x) == 0) break;
    x.settle();
}

}  // namespace qm
