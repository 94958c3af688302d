// Re-decides the weak pairs of the identical and same-shape passes before the extended steps
// build on them. Those passes take the first candidate of a key in list order, which is right
// when the key is rare, but a small function often has look-alikes on both sides (one-block
// stubs, getters, thin wrappers), and two functions of the same shape need not be the same
// code. A wrong pair there also misleads every later step: the call graph is followed from it
// and address order is aligned between it and its neighbours. So, in the default mode only, a
// same-shape pair, and an identical pair among look-alikes, is kept when its two functions are
// alike, its matched neighbours do not disagree, and its neighbourhood (the pairs next to it
// in address order, or agreeing callers and callees) supports it; the others are undone and
// their functions join the unmatched ones, to be paired again by the steps that weigh every
// candidate.
#include "matching/MatchRecheckExact.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "matching/ExtendedMatch.h"
#include "matching/LookAlikeKeys.h"

namespace qm {

namespace {

/// A pair this little alike is a coincidence of shape (or, for the identical pass, of code that
/// names other strings or constants).
constexpr double Minimum = 0.8;

/// How many functions of each set hold each key.
LookAlikeCounts countKeys(const std::vector<FunctionProfile>& profiles, bool identical) {
    LookAlikeCounts counts;
    for (const FunctionProfile& p : profiles) ++counts[lookAlikeKey(*p.record, identical)];
    return counts;
}

/// Where the pairs stand in address order on both sides.
class AddressNeighbours {
public:
    explicit AddressNeighbours(const ExtendedMatch& x) : x_(x) {
        for (auto [i, j] : x.pairs()) {
            first_.emplace_back(x.first()[i].record->startAddress, i);
            second_.emplace_back(x.second()[j].record->startAddress, j);
        }
        std::sort(first_.begin(), first_.end());
        std::sort(second_.begin(), second_.end());
    }

    /// 0, 1 or 2: whether the nearest pair before (after) function i of the first set is also
    /// the nearest before (after) function j of the second.
    int agree(uint32_t i, uint32_t j) const {
        auto [before1, after1] = around(first_, x_.first()[i].record->startAddress);
        auto [before2, after2] = around(second_, x_.second()[j].record->startAddress);
        // No pair before (after) either function agrees too: both stand at that end.
        auto same = [&](uint32_t a, uint32_t b) { return a == None ? b == None : b != None && x_.partnerOfFirst(a) == b; };
        return (same(before1, before2) ? 1 : 0) + (same(after1, after2) ? 1 : 0);
    }

private:
    static constexpr uint32_t None = ExtendedMatch::None;
    using Entry = std::pair<uint32_t, uint32_t>;
    static std::pair<uint32_t, uint32_t> around(const std::vector<Entry>& sorted, uint32_t address) {
        auto at = std::lower_bound(sorted.begin(), sorted.end(), Entry{address, 0});
        uint32_t before = at == sorted.begin() ? None : (at - 1)->second;
        while (at != sorted.end() && at->first == address) ++at;
        uint32_t after = at == sorted.end() ? None : at->second;
        return {before, after};
    }
    const ExtendedMatch& x_;
    std::vector<Entry> first_, second_;
};

}  // namespace

void recheckExactPairs(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    LookAlikeCounts identical1 = countKeys(x.first(), true), identical2 = countKeys(x.second(), true);
    LookAlikeCounts shape1 = countKeys(x.first(), false), shape2 = countKeys(x.second(), false);
    // The pairs re-checked: every same-shape pair, and the identical pairs with look-alikes.
    struct Weak {
        uint32_t i, j;
        bool sameShape, lookAlikes;
    };
    std::vector<Weak> weak;
    for (auto [i, j] : x.pairs()) {
        const FunctionRecord& p = *x.first()[i].record;
        const FunctionRecord& q = *x.second()[j].record;
        auto note = run.ws.pairNotes.find(&p);
        if (note == run.ws.pairNotes.end()) continue;
        const std::string& step = note->second.step;
        bool sameShape = step == "same-shape";
        if (!sameShape && step != "identical") continue;
        const LookAlikeCounts& c1 = sameShape ? shape1 : identical1;
        const LookAlikeCounts& c2 = sameShape ? shape2 : identical2;
        bool lookAlikes = c1.at(lookAlikeKey(p, !sameShape)) > 1 || c2.at(lookAlikeKey(q, !sameShape)) > 1;
        if (!sameShape && !lookAlikes) continue;
        weak.push_back({i, j, sameShape, lookAlikes});
    }
    AddressNeighbours around(x);
    // Decided on the pairs as the exact passes left them, then undone together, so the order
    // of the pairs does not decide which of two disagreeing pairs goes.
    std::vector<uint32_t> undo;
    for (const Weak& w : weak) {
        Neighbours n = x.neighbours(w.i, w.j);
        int inOrder = around.agree(w.i, w.j);
        double similarity = x.similarity(w.i, w.j, false);
        // Neighbours that disagree, or features that differ (the same code naming other
        // strings or constants), undo any of them. Otherwise a pair among look-alikes needs
        // the pairs on both sides of it in address order, or (for a same-shape pair) more
        // agreeing neighbours than disagreeing ones; a same-shape pair without look-alikes
        // needs one of the two.
        bool keep = similarity >= Minimum && n.agree >= n.disagree;
        if (keep && w.lookAlikes) keep = inOrder == 2 || (w.sameShape && n.agree > n.disagree);
        else if (keep) keep = inOrder >= 1 || n.agree > n.disagree;
        if (!keep) undo.push_back(w.i);
    }
    x.unpair(undo);
}

}  // namespace qm
