// Pairs the unmatched functions between two pairs that are consecutive in address order on
// both sides, aligned in order. Sound because linkers keep the order of objects and of the
// functions within them across builds; an alignment pairs only similar functions (>= 0.55)
// that stand at the same place of both gaps.
#include "matching/MatchAddressOrder.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "matching/ExtendedMatch.h"
#include "matching/MatchCallGraph.h"

namespace qm {

namespace {

constexpr double Threshold = 0.55;
/// Where the two gaps differ in length, a pair is at least this alike.
constexpr double UnevenThreshold = 0.6;
/// Gaps wider than this on either side are not aligned (the cost grows with their product).
constexpr size_t MaxGap = 40;

/// The pairs (first index, second index) whose addresses rise on both sides, longest chain.
std::vector<std::pair<uint32_t, uint32_t>> monotoneChain(const ExtendedMatch& x) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs = x.pairs();
    auto firstStart = [&](const std::pair<uint32_t, uint32_t>& p) { return x.first()[p.first].record->startAddress; };
    auto secondStart = [&](const std::pair<uint32_t, uint32_t>& p) { return x.second()[p.second].record->startAddress; };
    std::sort(pairs.begin(), pairs.end(), [&](const auto& a, const auto& b) {
        return firstStart(a) != firstStart(b) ? firstStart(a) < firstStart(b) : secondStart(a) < secondStart(b);
    });
    // Longest strictly increasing subsequence of the second starts (patience sorting).
    std::vector<size_t> tails, previous(pairs.size(), SIZE_MAX);
    for (size_t k = 0; k < pairs.size(); ++k) {
        uint32_t v = secondStart(pairs[k]);
        auto at = std::lower_bound(tails.begin(), tails.end(), v,
                                   [&](size_t t, uint32_t value) { return secondStart(pairs[t]) < value; });
        if (at != tails.begin()) previous[k] = *(at - 1);
        if (at == tails.end()) tails.push_back(k);
        else *at = k;
    }
    std::vector<std::pair<uint32_t, uint32_t>> chain;
    for (size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = previous[k]) chain.push_back(pairs[k]);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

/// The unmatched functions of a set, by start address.
std::vector<uint32_t> unmatchedByAddress(const std::vector<FunctionProfile>& profiles,
                                         bool (ExtendedMatch::*isFree)(uint32_t) const,
                                         const ExtendedMatch& x) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < profiles.size(); ++i)
        if ((x.*isFree)(i)) out.push_back(i);
    std::stable_sort(out.begin(), out.end(), [&](uint32_t a, uint32_t b) {
        return profiles[a].record->startAddress < profiles[b].record->startAddress;
    });
    return out;
}

/// Aligns two gaps in order, maximising the summed similarity of the pairs at or above the
/// threshold, and records those of the pairs that stand where the gaps say they should: where
/// the gaps are as long, each function at the place of its twin; where one side holds functions
/// more, a pair clearly alike and no less like its partner than any other function of its row
/// and column, at the same place counted from the start or the end of the gaps, or next to
/// another pair of the alignment at the same offset (a run of functions that moved together).
/// A pair met anywhere else is as often a wrapper and the body inlined into it, or a stub and
/// the loop it jumps to, as the same function.
void alignGap(ExtendedMatch& x, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<double> score(n * m);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < m; ++c) score[r * m + c] = x.similarity(a[r], b[c]);
    // best[r][c]: the best alignment of a[r..] with b[c..].
    std::vector<double> best((n + 1) * (m + 1), 0);
    auto at = [&](size_t r, size_t c) -> double& { return best[r * (m + 1) + c]; };
    for (size_t r = n; r-- > 0;)
        for (size_t c = m; c-- > 0;) {
            double s = score[r * m + c];
            double take = s >= Threshold ? s + at(r + 1, c + 1) : -1;
            at(r, c) = std::max({take, at(r + 1, c), at(r, c + 1)});
        }
    std::vector<std::pair<size_t, size_t>> aligned;
    for (size_t r = 0, c = 0; r < n && c < m;) {
        double s = score[r * m + c];
        if (s >= Threshold && at(r, c) == s + at(r + 1, c + 1)) {
            aligned.emplace_back(r, c);
            ++r;
            ++c;
        } else if (at(r, c) == at(r + 1, c)) {
            ++r;
        } else {
            ++c;
        }
    }
    for (size_t k = 0; k < aligned.size(); ++k) {
        auto [r, c] = aligned[k];
        double s = score[r * m + c];
        // The margin: how far this pair stands ahead of the others of its row and column.
        double other = 0;
        for (size_t l = 0; l < m; ++l)
            if (l != c) other = std::max(other, score[r * m + l]);
        for (size_t l = 0; l < n; ++l)
            if (l != r) other = std::max(other, score[l * m + c]);
        bool placed;
        if (n == m) {
            placed = r == c;
        } else {
            bool run = (k > 0 && aligned[k - 1] == std::make_pair(r - 1, c - 1)) ||
                       (k + 1 < aligned.size() && aligned[k + 1] == std::make_pair(r + 1, c + 1));
            placed = s >= UnevenThreshold && s >= other && (r == c || n - r == m - c || run);
        }
        if (placed && !x.inlinedTwin(a[r], b[c], s)) x.pair(a[r], b[c], "address-order", s, pairConfidence(s, s - other));
    }
}

}  // namespace

void matchAddressOrder(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    std::vector<std::pair<uint32_t, uint32_t>> chain = monotoneChain(x);
    std::vector<uint32_t> free1 = unmatchedByAddress(x.first(), &ExtendedMatch::freeFirst, x);
    std::vector<uint32_t> free2 = unmatchedByAddress(x.second(), &ExtendedMatch::freeSecond, x);
    size_t k1 = 0, k2 = 0;
    // Gap g lies between chain[g - 1] and chain[g]. The functions before the first pair and
    // after the last are bounded on one side only (code there is added or removed as often as
    // moved), so they are left alone.
    for (size_t g = 0; g <= chain.size(); ++g) {
        uint64_t end1 = g < chain.size() ? x.first()[chain[g].first].record->startAddress : UINT64_MAX;
        uint64_t end2 = g < chain.size() ? x.second()[chain[g].second].record->startAddress : UINT64_MAX;
        std::vector<uint32_t> a, b;
        while (k1 < free1.size() && x.first()[free1[k1]].record->startAddress < end1) a.push_back(free1[k1++]);
        while (k2 < free2.size() && x.second()[free2[k2]].record->startAddress < end2) b.push_back(free2[k2++]);
        if (g == 0 || g == chain.size()) continue;
        if (a.empty() || b.empty() || a.size() > MaxGap || b.size() > MaxGap) continue;
        alignGap(x, a, b);
    }
    x.settle();
    matchCallGraph(run);
}

}  // namespace qm
