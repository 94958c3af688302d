// Pairs functions by the slot they fill in tables of function pointers (virtual method
// tables, tables of handlers and callbacks). Two tables of the two versions stand for each
// other when they are as long, and the functions that use them (a constructor stores its
// class's table) are paired, or the entries already paired fill the same slots, with no
// slot saying otherwise. Then a free function at a slot pairs with the free function at the
// same slot of the other table: the layout of a class's virtual methods follows its
// declaration, whatever either compiler made of their bodies. That decides what nothing else
// can: the many empty or one-instruction virtual methods, the destructors that differ only
// in the table they store, which look alike to every measure of their code.
#include "matching/MatchTableSlots.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>

#include "matching/ExtendedMatch.h"
#include "matching/MatchCallGraph.h"

namespace qm {

namespace {

constexpr uint32_t None = ExtendedMatch::None;
/// A function in more tables than this (an inherited method every class keeps, the handler
/// of an abstract slot) says little about which two tables stand for each other.
constexpr size_t CommonEntry = 32;
/// The least similarity of two functions a slot pairs: the slot decides among look-alikes, but
/// two functions that share nothing of their code are not taken on its word alone.
constexpr double SlotMinimum = 0.3;
/// Each round pairs from the pairs of the one before; a few rounds reach what there is.
constexpr int MaxRounds = 8;

/// The distinct tables of one version, each as the functions of its slots (None where a slot
/// holds no function of the set), with the functions whose blocks refer to it.
struct Tables {
    std::vector<std::vector<uint32_t>> slots;
    std::vector<std::vector<uint32_t>> users;
    /// For each function, the (table, slot) places it fills, unless it fills too many.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> places;
    /// For each function, the tables its blocks refer to.
    std::vector<std::vector<uint32_t>> used;
};

Tables tablesOf(const std::vector<FunctionProfile>& profiles) {
    std::unordered_map<uint32_t, uint32_t> byStart;
    for (uint32_t i = 0; i < profiles.size(); ++i) byStart.emplace(profiles[i].record->startAddress, i);
    Tables t;
    t.places.resize(profiles.size());
    t.used.resize(profiles.size());
    std::map<std::vector<uint32_t>, uint32_t> known;
    std::vector<uint32_t> slots;
    for (uint32_t i = 0; i < profiles.size(); ++i)
        for (const auto& b : profiles[i].record->blocks) {
            const List& targets = b->tableTargets;
            if (targets.empty()) continue;
            slots.clear();
            for (uint32_t k = 0; k < targets.count(); ++k) {
                auto at = byStart.find(targets.get(k));
                slots.push_back(at == byStart.end() ? None : at->second);
            }
            auto [it, added] = known.emplace(slots, static_cast<uint32_t>(t.slots.size()));
            if (added) {
                t.slots.push_back(slots);
                t.users.emplace_back();
            }
            std::vector<uint32_t>& users = t.users[it->second];
            if (users.empty() || users.back() != i) users.push_back(i);
            std::vector<uint32_t>& used = t.used[i];
            if (std::find(used.begin(), used.end(), it->second) == used.end()) used.push_back(it->second);
        }
    for (uint32_t n = 0; n < t.slots.size(); ++n)
        for (uint32_t k = 0; k < t.slots[n].size(); ++k) {
            uint32_t f = t.slots[n][k];
            // A slot that repeats the one before (a table of wider pointers walked in halves)
            // is the same place.
            if (f == None || (k > 0 && t.slots[n][k - 1] == f)) continue;
            t.places[f].emplace_back(n, k);
        }
    for (auto& p : t.places)
        if (p.size() > CommonEntry) p.clear();
    return t;
}

/// How far a table of the second version stands for one of the first.
struct Tie {
    int users = 0;      ///< paired users of the two
    int agree = 0;      ///< slots whose two entries are partners
    int disagree = 0;   ///< slots whose two entries are paired elsewhere
    int contested = 0;  ///< the same, where both of those pairs are among look-alikes
    int score() const { return 2 * users + agree - 2 * disagree; }
};

/// The pairs a table may overrule: those made among look-alikes (functions whose code has the
/// same size and graph as another's) by a step that could not tell the look-alikes apart.
class Contestable {
public:
    Contestable(MatchRun& run, const ExtendedMatch& x) : run_(run), x_(x) {
        std::unordered_map<std::string_view, uint32_t> counts;
        auto key = [](const FunctionProfile& p) -> std::string_view { return p.record->graphSignature; };
        for (const FunctionProfile& p : x.first()) ++counts[key(p)];
        for (const FunctionProfile& p : x.second()) ++counts[key(p)];
        lookAlike_.resize(x.first().size());
        for (uint32_t i = 0; i < x.first().size(); ++i) lookAlike_[i] = counts[key(x.first()[i])] > 2;
    }
    /// True for the pair of function i of the first version.
    bool operator()(uint32_t i) const {
        if (i == None || !lookAlike_[i] || x_.partnerOfFirst(i) == None) return false;
        auto note = run_.ws.pairNotes.find(x_.first()[i].record);
        if (note == run_.ws.pairNotes.end()) return false;
        const std::string& step = note->second.step;
        return step == "identical" || step == "same-shape" || step == "address-order" || step == "call-graph";
    }

private:
    MatchRun& run_;
    const ExtendedMatch& x_;
    std::vector<uint8_t> lookAlike_;
};

/// The tables of the second version that stand for each table of the first (None where no
/// table does clearly): the best of the equally long candidates, ahead of the second best,
/// with no slot against it, and the best for it in turn.
std::vector<uint32_t> tieTables(const ExtendedMatch& x, const Tables& a, const Tables& b,
                                const Contestable& contestable) {
    auto tie = [&](uint32_t n, uint32_t m) {
        Tie t;
        const auto& s = a.slots[n];
        const auto& r = b.slots[m];
        for (uint32_t k = 0; k < s.size(); ++k) {
            if (s[k] == None || r[k] == None || (k > 0 && s[k - 1] == s[k] && r[k - 1] == r[k])) continue;
            uint32_t partner = x.partnerOfFirst(s[k]);
            if (partner == r[k]) ++t.agree;
            else if (partner != None && x.partnerOfSecond(r[k]) != None)
                ++(contestable(s[k]) && contestable(x.partnerOfSecond(r[k])) ? t.contested : t.disagree);
        }
        for (uint32_t u : a.users[n]) {
            uint32_t v = x.partnerOfFirst(u);
            if (v != None && std::binary_search(b.users[m].begin(), b.users[m].end(), v)) ++t.users;
        }
        return t;
    };
    // Candidates: the tables that hold a partner of an entry, or that a partner of a user uses.
    auto best = [&](uint32_t n, const Tables& mine, const Tables& theirs, bool forward) {
        std::vector<uint32_t> candidates;
        for (uint32_t k = 0; k < mine.slots[n].size(); ++k) {
            uint32_t f = mine.slots[n][k];
            if (f == None) continue;
            uint32_t partner = forward ? x.partnerOfFirst(f) : x.partnerOfSecond(f);
            if (partner == None) continue;
            for (auto [m, slot] : theirs.places[partner])
                if (slot == k) candidates.push_back(m);
        }
        for (uint32_t u : mine.users[n]) {
            uint32_t v = forward ? x.partnerOfFirst(u) : x.partnerOfSecond(u);
            if (v != None) candidates.insert(candidates.end(), theirs.used[v].begin(), theirs.used[v].end());
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        uint32_t chosen = None;
        int first = 0, second = 0;
        for (uint32_t m : candidates) {
            if (theirs.slots[m].size() != mine.slots[n].size()) continue;
            Tie t = forward ? tie(n, m) : tie(m, n);
            if (t.disagree > 0 || t.score() <= 0) continue;
            if (t.score() > first) {
                second = first;
                first = t.score();
                chosen = m;
            } else if (t.score() > second) {
                second = t.score();
            }
        }
        return first > second ? chosen : None;
    };
    std::vector<uint32_t> out(a.slots.size(), None);
    for (uint32_t n = 0; n < a.slots.size(); ++n) {
        uint32_t m = best(n, a, b, true);
        if (m != None && best(m, b, a, false) == n) out[n] = m;
    }
    return out;
}

/// The pairs among look-alikes that the slots of tied tables contradict (by their functions
/// of the first version).
std::vector<uint32_t> contradicted(const ExtendedMatch& x, const Tables& a, const Tables& b,
                                   const std::vector<uint32_t>& tied, const Contestable& contestable) {
    std::vector<uint32_t> out;
    for (uint32_t n = 0; n < tied.size(); ++n) {
        if (tied[n] == None) continue;
        const auto& s = a.slots[n];
        const auto& r = b.slots[tied[n]];
        for (uint32_t k = 0; k < s.size(); ++k) {
            if (s[k] == None || r[k] == None || x.partnerOfFirst(s[k]) == r[k]) continue;
            uint32_t other = x.partnerOfSecond(r[k]);
            if (contestable(s[k]) && contestable(other)) {
                out.push_back(s[k]);
                out.push_back(other);
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

/// One round: the pairs the tied tables' slots make.
std::vector<std::pair<uint32_t, uint32_t>> slotRound(ExtendedMatch& x, const Tables& a, const Tables& b,
                                                     const Contestable& contestable) {
    std::vector<uint32_t> tied = tieTables(x, a, b, contestable);
    // The look-alike pairs the tables contradict are undone first, so that their slots pair
    // them as the tables have them.
    x.unpair(contradicted(x, a, b, tied, contestable));
    // Every slot of a tied pair of tables proposes its two free entries; a function proposed
    // two different partners is left to the other steps.
    constexpr uint32_t Ambiguous = None - 1;
    std::unordered_map<uint32_t, uint32_t> proposedFirst, proposedSecond;
    auto propose = [&](std::unordered_map<uint32_t, uint32_t>& map, uint32_t key, uint32_t value) {
        auto [it, added] = map.emplace(key, value);
        if (!added && it->second != value) it->second = Ambiguous;
    };
    std::vector<std::pair<uint32_t, uint32_t>> proposals;
    for (uint32_t n = 0; n < tied.size(); ++n) {
        if (tied[n] == None) continue;
        const auto& s = a.slots[n];
        const auto& r = b.slots[tied[n]];
        for (uint32_t k = 0; k < s.size(); ++k) {
            uint32_t i = s[k], j = r[k];
            if (i == None || j == None || !x.freeFirst(i) || !x.freeSecond(j)) continue;
            propose(proposedFirst, i, j);
            propose(proposedSecond, j, i);
            proposals.emplace_back(i, j);
        }
    }
    std::vector<std::pair<uint32_t, uint32_t>> made;
    for (auto [i, j] : proposals) {
        if (proposedFirst[i] != j || proposedSecond[j] != i || !x.freeFirst(i) || !x.freeSecond(j)) continue;
        double s = x.similarity(i, j);
        if (s < SlotMinimum) continue;
        x.pair(i, j, "table-slots", s, pairConfidence(s, 0.25));
        made.emplace_back(i, j);
    }
    return made;
}

}  // namespace

void matchTableSlots(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    Tables a = tablesOf(x.first()), b = tablesOf(x.second());
    if (a.slots.empty() || b.slots.empty()) return;
    Contestable contestable(run, x);
    for (int round = 0; round < MaxRounds; ++round) {
        std::vector<std::pair<uint32_t, uint32_t>> made = slotRound(x, a, b, contestable);
        if (made.empty()) break;
        x.settle();
        matchCallGraphFrom(run, made);
    }
    x.settle();
}

}  // namespace qm
