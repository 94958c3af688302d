// Blocks between pairs. Another compiler splits, merges and reorders the blocks of a stretch
// of code, so the links out of a pair often lead into a short run of unpaired blocks on each
// side that the edges step cannot pair one link at a time (neither run has a lone block at
// the next link, or the blocks at the next link are not alike). Such a run is held in place
// by the pairs around it: a block whose nearest paired blocks before it (following
// predecessors through unpaired blocks, a few links back) and after it (the same through
// successors) have as partners blocks that are also nearest before and after a block of the
// other version lies in the same stretch of code as that block. Among the blocks of the
// other version that lie in the same stretch, the one most alike (instruction shapes, with
// a common callee or value counting for more, and disagreeing calls or values against) is
// paired, when it is clearly the best for this block and this block clearly the best for
// it.
#include <algorithm>
#include <unordered_map>

#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

namespace {

constexpr int32_t None = ExtendedBlockPairing::None;

/// How many links through unpaired blocks the search for the nearest pairs goes.
constexpr int Reach = 3;

/// Likeness below which a candidate is not taken (0..1000 of shapeLikeness, plus the bonus).
constexpr int32_t LeastScore = 500;

/// How much the best candidate must score above the second to be taken.
constexpr int32_t Margin = 150;

/// For each unpaired block of one side, the paired blocks reached from it within Reach links
/// through unpaired blocks, along predecessors (`backward`) or successors.
std::vector<std::vector<int32_t>> nearestPairs(const ExtendedBlockPairing& p, int side, bool backward) {
    size_t n = p.size(side);
    std::vector<std::vector<int32_t>> out(n);
    std::vector<int32_t> frontier, next;
    std::vector<int> seen(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (p.partner(side, i) != None || p.isPaired(side, i)) continue;
        frontier.assign(1, static_cast<int32_t>(i));
        seen[i] = static_cast<int>(i);
        for (int step = 0; step < Reach && !frontier.empty(); ++step) {
            next.clear();
            for (int32_t u : frontier) {
                const auto& links = backward ? p.predecessors(side, static_cast<size_t>(u))
                                             : p.successors(side, static_cast<size_t>(u));
                for (int32_t v : links) {
                    if (v == None || seen[static_cast<size_t>(v)] == static_cast<int>(i)) continue;
                    seen[static_cast<size_t>(v)] = static_cast<int>(i);
                    if (p.partner(side, static_cast<size_t>(v)) != None) out[i].push_back(v);
                    else if (!p.isPaired(side, static_cast<size_t>(v))) next.push_back(v);
                }
            }
            frontier.swap(next);
        }
        std::sort(out[i].begin(), out[i].end());
    }
    return out;
}

}  // namespace

size_t pairBetweenPairs(ExtendedBlockPairing& pairing) {
    std::vector<std::vector<int32_t>> before[2], after[2];
    for (int s = 0; s < 2; ++s) {
        before[s] = nearestPairs(pairing, s, true);
        after[s] = nearestPairs(pairing, s, false);
    }
    // Second-side blocks by the paired blocks nearest before them.
    std::unordered_map<int32_t, std::vector<int32_t>> byBefore;
    for (size_t j = 0; j < pairing.size(1); ++j)
        for (int32_t q : before[1][j]) byBefore[q].push_back(static_cast<int32_t>(j));
    // The candidates of first-side block a: second-side blocks sharing both a pair before and
    // a pair after it.
    auto sameStretch = [&](size_t a, size_t b) {
        auto mapsInto = [&](const std::vector<int32_t>& mine, const std::vector<int32_t>& theirs) {
            for (int32_t q : mine) {
                int32_t partner = pairing.partner(0, static_cast<size_t>(q));
                if (std::binary_search(theirs.begin(), theirs.end(), partner)) return true;
            }
            return false;
        };
        return mapsInto(before[0][a], before[1][b]) && mapsInto(after[0][a], after[1][b]);
    };
    constexpr size_t Nobody = static_cast<size_t>(-1);
    std::vector<size_t> bestOf[2] = {std::vector<size_t>(pairing.size(0), Nobody),
                                     std::vector<size_t>(pairing.size(1), Nobody)};
    std::vector<int32_t> bestScore[2] = {std::vector<int32_t>(pairing.size(0), 0),
                                         std::vector<int32_t>(pairing.size(1), 0)};
    std::vector<int32_t> secondScore[2] = {std::vector<int32_t>(pairing.size(0), 0),
                                           std::vector<int32_t>(pairing.size(1), 0)};
    auto offer = [&](int side, size_t x, size_t y, int32_t s) {
        if (bestOf[side][x] == y) return;
        if (bestOf[side][x] == Nobody || s > bestScore[side][x]) {
            secondScore[side][x] = bestOf[side][x] == Nobody ? 0 : bestScore[side][x];
            bestOf[side][x] = y;
            bestScore[side][x] = s;
        } else if (s > secondScore[side][x]) {
            secondScore[side][x] = s;
        }
    };
    std::vector<int32_t> candidates;
    for (size_t a = 0; a < pairing.size(0); ++a) {
        if (pairing.isPaired(0, a) || before[0][a].empty() || after[0][a].empty()) continue;
        candidates.clear();
        for (int32_t q : before[0][a]) {
            auto it = byBefore.find(pairing.partner(0, static_cast<size_t>(q)));
            if (it == byBefore.end()) continue;
            candidates.insert(candidates.end(), it->second.begin(), it->second.end());
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (int32_t c : candidates) {
            size_t b = static_cast<size_t>(c);
            if (pairing.isPaired(1, b) || !sameStretch(a, b)) continue;
            int32_t s = pairing.likenessScore(a, b);
            offer(0, a, b, s);
            offer(1, b, a, s);
        }
    }
    size_t made = 0;
    for (size_t a = 0; a < pairing.size(0); ++a) {
        size_t b = bestOf[0][a];
        if (b == Nobody || bestOf[1][b] != a) continue;
        int32_t s = bestScore[0][a];
        if (s < LeastScore || s < secondScore[0][a] + Margin || s < secondScore[1][b] + Margin) continue;
        if (pairing.isPaired(0, a) || pairing.isPaired(1, b) || !pairing.fitsNeighbours(a, b)) continue;
        pairing.pair(a, b);
        ++made;
    }
    return made;
}

}  // namespace qm
