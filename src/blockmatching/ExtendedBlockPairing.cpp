#include "blockmatching/ExtendedBlockPairing.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "blockmatching/BlockMatchSteps.h"
#include "blockmatching/BlockMatcher.h"

namespace qm {

namespace {

/// Largest group of blocks sharing a key on one side that the structural tie-break looks at;
/// beyond it the key is too common to say anything.
constexpr size_t TieBreakLimit = 4;

}  // namespace

ExtendedBlockPairing::ExtendedBlockPairing(FunctionRecord& first, FunctionRecord& second,
                                           const FunctionEvidence& firstEvidence,
                                           const FunctionEvidence& secondEvidence, int32_t counter)
    : counter_(counter) {
    FunctionRecord* records[2] = {&first, &second};
    const FunctionEvidence* evidence[2] = {&firstEvidence, &secondEvidence};
    std::vector<int32_t> holder[2];  // pair number -> first block carrying it
    for (int s = 0; s < 2; ++s) {
        Side& side = sides_[s];
        side.evidence = evidence[s];
        size_t n = records[s]->blocks.size();
        side.blocks.reserve(n);
        for (auto& b : records[s]->blocks) side.blocks.push_back(b.get());
        std::unordered_map<uint32_t, int32_t> indexOf;
        indexOf.reserve(n * 2 + 1);
        for (size_t i = 0; i < n; ++i) indexOf.emplace(side.blocks[i]->startAddress, static_cast<int32_t>(i));
        side.successors.resize(n);
        side.predecessors.resize(n);
        for (size_t i = 0; i < n; ++i) {
            for (uint32_t address : side.blocks[i]->successors) {
                auto it = indexOf.find(address);
                int32_t j = it == indexOf.end() ? None : it->second;
                side.successors[i].push_back(j);
                if (j == None) continue;
                std::vector<int32_t>& preds = side.predecessors[static_cast<size_t>(j)];
                if (preds.empty() || preds.back() != static_cast<int32_t>(i)) preds.push_back(static_cast<int32_t>(i));
            }
        }
        partner_[s].assign(n, None);
        for (size_t i = 0; i < n; ++i) {
            int32_t id = side.blocks[i]->matchId;
            if (id < 0) continue;
            if (holder[s].size() <= static_cast<size_t>(id)) holder[s].resize(static_cast<size_t>(id) + 1, None);
            if (holder[s][static_cast<size_t>(id)] == None) holder[s][static_cast<size_t>(id)] = static_cast<int32_t>(i);
        }
    }
    size_t ids = std::min(holder[0].size(), holder[1].size());
    for (size_t id = 0; id < ids; ++id) {
        int32_t a = holder[0][id];
        int32_t b = holder[1][id];
        if (a == None || b == None) continue;
        partner_[0][static_cast<size_t>(a)] = b;
        partner_[1][static_cast<size_t>(b)] = a;
        pairs_.emplace_back(static_cast<size_t>(a), static_cast<size_t>(b));
    }
    matcherPairs_ = pairs_.size();
    origins_.assign(matcherPairs_, "matcher");
}

bool ExtendedBlockPairing::isBackLink(int side, size_t from, size_t to) const {
    int32_t df = traits(side, from).depth;
    int32_t dt = traits(side, to).depth;
    if (df < 0) return true;
    return dt >= 0 && dt <= df;
}

void ExtendedBlockPairing::neighbourAgreement(size_t a, size_t b, uint32_t& agree, uint32_t& disagree) const {
    agree = disagree = 0;
    auto contains = [](const std::vector<int32_t>& list, int32_t v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    // One side's neighbours of one kind against the other side's neighbours of the same kind.
    auto judge = [&](int side, const std::vector<int32_t>& mine, const std::vector<int32_t>& theirs) {
        for (int32_t n : mine) {
            if (n == None) continue;
            int32_t partner = partner_[side][static_cast<size_t>(n)];
            if (partner == None) continue;
            if (contains(theirs, partner)) ++agree;
            else ++disagree;
        }
    };
    judge(0, successors(0, a), successors(1, b));
    judge(1, successors(1, b), successors(0, a));
    judge(0, predecessors(0, a), predecessors(1, b));
    judge(1, predecessors(1, b), predecessors(0, a));
}

bool ExtendedBlockPairing::fitsNeighbours(size_t a, size_t b) const {
    uint32_t agree = 0, disagree = 0;
    neighbourAgreement(a, b, agree, disagree);
    return disagree <= agree;
}

bool shareAny(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    size_t i = 0, j = 0;
    while (i < x.size() && j < y.size()) {
        if (x[i] == y[j]) return true;
        if (x[i] < y[j]) ++i;
        else ++j;
    }
    return false;
}

namespace {

/// Whether two sorted lists of evidence disagree: one is empty and the other not, or neither
/// is and they have nothing in common.
bool listsDisagree(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    if (x.empty() || y.empty()) return x.empty() != y.empty();
    return !shareAny(x, y);
}

/// What a common callee or value adds to likenessScore, and a disagreement takes away.
constexpr int32_t SharedBonus = 300;

}  // namespace

bool ExtendedBlockPairing::contentsDisagree(size_t a, size_t b) const {
    const BlockTraits& x = traits(0, a);
    const BlockTraits& y = traits(1, b);
    return listsDisagree(x.calls, y.calls) || listsDisagree(x.values, y.values);
}

int32_t ExtendedBlockPairing::likenessScore(size_t a, size_t b) const {
    const BlockTraits& x = traits(0, a);
    const BlockTraits& y = traits(1, b);
    if (x.shapes.empty() || y.shapes.empty()) return 0;
    int32_t s = static_cast<int32_t>(shapeLikeness(x, y));
    if (shareAny(x.calls, y.calls) || shareAny(x.values, y.values)) s += SharedBonus;
    if (contentsDisagree(a, b)) s -= SharedBonus;
    if (successors(0, a).size() != successors(1, b).size()) s -= 100;
    return s;
}

void ExtendedBlockPairing::pair(size_t a, size_t b) {
    BlockRecord& x = block(0, a);
    BlockRecord& y = block(1, b);
    int32_t kind = matchKindOf(x, y);
    x.matchId = counter_;
    y.matchId = counter_;
    x.matchKind = kind;
    y.matchKind = kind;
    ++counter_;
    partner_[0][a] = static_cast<int32_t>(b);
    partner_[1][b] = static_cast<int32_t>(a);
    pairs_.emplace_back(a, b);
    origins_.push_back(step_);
}

void ExtendedBlockPairing::dropPairs(const std::vector<char>& drop) {
    size_t kept = 0;
    size_t matcherKept = 0;
    for (size_t k = 0; k < pairs_.size(); ++k) {
        auto [a, b] = pairs_[k];
        if (k < drop.size() && drop[k]) {
            for (BlockRecord* r : {&block(0, a), &block(1, b)}) {
                r->matchId = None;
                r->matchKind = None;
            }
            partner_[0][a] = None;
            partner_[1][b] = None;
            renumber_ = true;
            continue;
        }
        if (k < matcherPairs_) ++matcherKept;
        pairs_[kept] = pairs_[k];
        origins_[kept] = origins_[k];
        ++kept;
    }
    pairs_.resize(kept);
    origins_.resize(kept);
    matcherPairs_ = matcherKept;
}

int32_t ExtendedBlockPairing::finish() {
    if (!renumber_) return counter_;
    int32_t next = 0;
    for (auto [a, b] : pairs_) {
        block(0, a).matchId = next;
        block(1, b).matchId = next;
        ++next;
    }
    for (int s = 0; s < 2; ++s)
        for (size_t i = 0; i < size(s); ++i)
            if (partner_[s][i] == None && block(s, i).matchId != None) block(s, i).matchId = next++;
    counter_ = next;
    renumber_ = false;
    return counter_;
}

PairOrigins ExtendedBlockPairing::originsByNumber() const {
    PairOrigins out(static_cast<size_t>(std::max(counter_, 0)), "matcher");
    for (size_t k = 0; k < pairs_.size(); ++k) {
        int32_t id = block(0, pairs_[k].first).matchId;
        if (id >= 0 && static_cast<size_t>(id) < out.size()) out[static_cast<size_t>(id)] = origins_[k];
    }
    return out;
}

void breakTiesByNeighbours(const ExtendedBlockPairing& pairing, const std::vector<size_t>& firsts,
                           const std::vector<size_t>& seconds,
                           std::vector<std::pair<size_t, size_t>>& out) {
    constexpr size_t Nobody = static_cast<size_t>(-1);
    // The one candidate of x among `others` that the pairs around speak most for, or Nobody.
    auto best = [&](size_t x, const std::vector<size_t>& others, bool xIsFirst) {
        size_t chosen = Nobody;
        int64_t bestScore = 0;
        bool tied = false;
        for (size_t o : others) {
            uint32_t agree = 0, disagree = 0;
            if (xIsFirst) pairing.neighbourAgreement(x, o, agree, disagree);
            else pairing.neighbourAgreement(o, x, agree, disagree);
            int64_t score = static_cast<int64_t>(agree) - disagree;
            if (score <= 0) continue;
            if (chosen == Nobody || score > bestScore) {
                chosen = o;
                bestScore = score;
                tied = false;
            } else if (score == bestScore) {
                tied = true;
            }
        }
        return tied ? Nobody : chosen;
    };
    for (size_t a : firsts) {
        size_t b = best(a, seconds, true);
        if (b == Nobody) continue;
        if (best(b, firsts, false) == a) out.emplace_back(a, b);
    }
}

void breakTiesByPosition(const ExtendedBlockPairing& pairing, const std::vector<size_t>& firsts,
                         const std::vector<size_t>& seconds,
                         std::vector<std::pair<size_t, size_t>>& out) {
    auto distance = [&](size_t a, size_t b) {
        const BlockTraits& x = pairing.traits(0, a);
        const BlockTraits& y = pairing.traits(1, b);
        auto part = [](int32_t u, int32_t v) -> int64_t {
            if (u < 0 || v < 0) return u == v ? 0 : 1'000'000;
            return std::abs(static_cast<int64_t>(u) - v);
        };
        return part(x.depth, y.depth) + part(x.exitDistance, y.exitDistance);
    };
    // The unique nearest candidate of x among `others`, or npos.
    auto nearest = [&](size_t x, const std::vector<size_t>& others, bool xIsFirst) {
        size_t best = static_cast<size_t>(-1);
        int64_t bestDistance = 0;
        bool tied = false;
        for (size_t o : others) {
            int64_t d = xIsFirst ? distance(x, o) : distance(o, x);
            if (best == static_cast<size_t>(-1) || d < bestDistance) {
                best = o;
                bestDistance = d;
                tied = false;
            } else if (d == bestDistance) {
                tied = true;
            }
        }
        return tied ? static_cast<size_t>(-1) : best;
    };
    for (size_t a : firsts) {
        size_t b = nearest(a, seconds, true);
        if (b == static_cast<size_t>(-1)) continue;
        if (nearest(b, firsts, false) == a) out.emplace_back(a, b);
    }
}

size_t pairByUniqueKeys(ExtendedBlockPairing& pairing, const BlockKeys& keysOf) {
    struct Holders {
        std::vector<size_t> side[2];
    };
    std::unordered_map<uint64_t, Holders> groups;
    std::vector<uint64_t> keys;
    for (int s = 0; s < 2; ++s) {
        for (size_t i = 0; i < pairing.size(s); ++i) {
            if (pairing.isPaired(s, i)) continue;
            keys.clear();
            keysOf(pairing, s, i, keys);
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            for (uint64_t k : keys) groups[k].side[s].push_back(i);
        }
    }
    // A proposal is a set of partners per block; the pairs proposed do not depend on the order
    // in which the keys are visited.
    constexpr int32_t None = ExtendedBlockPairing::None;
    constexpr int32_t Conflict = -2;
    std::vector<int32_t> proposal[2] = {std::vector<int32_t>(pairing.size(0), None),
                                        std::vector<int32_t>(pairing.size(1), None)};
    auto propose = [&](size_t a, size_t b) {
        auto note = [](int32_t& slot, size_t other) {
            if (slot == None) slot = static_cast<int32_t>(other);
            else if (slot != static_cast<int32_t>(other)) slot = Conflict;
        };
        note(proposal[0][a], b);
        note(proposal[1][b], a);
    };
    std::vector<std::pair<size_t, size_t>> ties;
    for (const auto& entry : groups) {
        const Holders& h = entry.second;
        if (h.side[0].empty() || h.side[1].empty()) continue;
        if (h.side[0].size() == 1 && h.side[1].size() == 1) {
            propose(h.side[0][0], h.side[1][0]);
            continue;
        }
        if (h.side[0].size() > TieBreakLimit || h.side[1].size() > TieBreakLimit) continue;
        // The pairs around the blocks first: a block whose neighbours' partners lead to one of
        // the candidates is that one far more often than the candidate nearest in depth and
        // exit distance, which decides only where the graph says nothing.
        ties.clear();
        breakTiesByNeighbours(pairing, h.side[0], h.side[1], ties);
        if (ties.empty()) breakTiesByPosition(pairing, h.side[0], h.side[1], ties);
        for (auto [a, b] : ties) propose(a, b);
    }
    size_t made = 0;
    for (size_t a = 0; a < pairing.size(0); ++a) {
        int32_t b = proposal[0][a];
        if (b < 0 || proposal[1][static_cast<size_t>(b)] != static_cast<int32_t>(a)) continue;
        if (pairing.isPaired(0, a) || pairing.isPaired(1, static_cast<size_t>(b))) continue;
        // Evidence inside the blocks, against the graph around them: the graph wins.
        if (!pairing.fitsNeighbours(a, static_cast<size_t>(b))) continue;
        pairing.pair(a, static_cast<size_t>(b));
        ++made;
    }
    return made;
}

int32_t runExtendedBlockPairing(FunctionRecord& first, FunctionRecord& second,
                                const FunctionEvidence& firstEvidence,
                                const FunctionEvidence& secondEvidence, int32_t counter,
                                PairOrigins* origins) {
    if (first.blocks.empty() || second.blocks.empty()) return counter;
    if (firstEvidence.blocks.size() != first.blocks.size() ||
        secondEvidence.blocks.size() != second.blocks.size())
        return counter;
    ExtendedBlockPairing pairing(first, second, firstEvidence, secondEvidence, counter);
    // The steps of one phase of the table, in order; the pairs they made (or undid).
    auto runPhase = [&](BlockStepPhase phase, bool firstRound) {
        size_t made = 0;
        for (const BlockMatchStep& step : blockMatchStepTable()) {
            if (step.phase != phase || (step.firstRoundOnly && !firstRound)) continue;
            pairing.creditTo(step.name);
            made += step.step(pairing);
            // The graph steps go from the strongest evidence to the weakest: once one pairs
            // something, the pass ends and the contents steps look at what it freed.
            if (phase == BlockStepPhase::Graph && made > 0) break;
        }
        return made;
    };
    runPhase(BlockStepPhase::Before, true);
    for (int round = 0; round < BlockPairingRounds; ++round) {
        bool firstRound = round == 0;
        for (;;) {
            if (runPhase(BlockStepPhase::Contents, firstRound) > 0) continue;
            if (runPhase(BlockStepPhase::Graph, firstRound) == 0) break;
        }
        if (runPhase(BlockStepPhase::Cleanup, firstRound) == 0) break;
    }
    int32_t next = pairing.finish();
    if (origins) *origins = pairing.originsByNumber();
    return next;
}

int matchBlocksExtended(FunctionRecord& first, FunctionRecord& second,
                        const FunctionEvidence& firstEvidence,
                        const FunctionEvidence& secondEvidence, int32_t* pairsMade,
                        PairOrigins* origins) {
    int32_t counter = 0;
    matchBlocks(first, second, &counter);
    counter = runExtendedBlockPairing(first, second, firstEvidence, secondEvidence, counter, origins);
    if (pairsMade) *pairsMade = counter;
    return 1;
}

}  // namespace qm
