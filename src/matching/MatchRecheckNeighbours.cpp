// Re-decides the pairs that rest on similarity (those of the callers, same-shape and extended
// steps) once every pairing step has run. Each of those pairs was made against the pairs known
// at the time; by now most neighbours of both functions are paired, and a pair whose matched
// callers and callees lead elsewhere (clearly more of them disagree than agree) while its two
// functions are not much alike is, on the measured programs, wrong more often than right:
// typically a function whose real partner was inlined away in the other build (or exists there
// only), taken for the nearest look-alike among the callees of a pair. So is such a pair when
// one of its functions is more like a function paired elsewhere than that function's own
// partner is: the two pairs cannot both be right, and the one whose neighbours agree is the
// likelier. Such pairs are undone together (so that the order of the pairs does not decide
// which of two contradicting pairs goes), refused for good, and the call graph is followed
// again from the pairs next to them, so that their functions may still find their right partners.
// Undoing a pair changes what its neighbours' neighbours say, so this repeats until a round
// undoes nothing (a few rounds at most).
#include "matching/MatchRecheckNeighbours.h"

#include <algorithm>
#include <string_view>

#include "matching/ExtendedMatch.h"
#include "matching/MatchCallGraph.h"

namespace qm {

namespace {

/// A pair is contradicted when at least this many more of its matched neighbours disagree than
/// agree, and either its two functions' code is less alike than `Alike`, or one of them is more
/// like a function paired elsewhere than that function's partner is and than its own partner.
constexpr uint32_t Contradiction = 2;
constexpr double Alike = 0.6;
/// The rivals looked at: the functions of the other set nearest in size, at most this many (so
/// that the recheck stays linear in the number of functions).
constexpr size_t Window = 64;
/// Rounds at most (the second and third still find some; later ones hardly any).
constexpr int Rounds = 4;

/// The steps whose pairs rest on similarity: not those of the same bytes, names or pointer
/// tables.
bool rechecked(std::string_view step) {
    return step == "callers" || step == "same-shape" || step == "anchors" || step == "call-graph" ||
           step == "address-order";
}

/// One round; false when it undid nothing.
bool recheckRound(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    BySize first(x.first()), second(x.second());
    // A function of the other set, paired, that i (j) is more like than its partner and than j (i).
    auto rivalled = [&](uint32_t i, uint32_t j, double code) {
        bool found = false;
        second.near(x.first()[i].instructions, Window, [&](uint32_t z) {
            if (found || z == j) return;
            uint32_t k = x.partnerOfSecond(z);
            if (k == ExtendedMatch::None) return;
            double s = x.codeSimilarity(i, z);
            if (s > code && s > x.codeSimilarity(k, z)) found = true;
        });
        first.near(x.second()[j].instructions, Window, [&](uint32_t w) {
            if (found || w == i) return;
            uint32_t m = x.partnerOfFirst(w);
            if (m == ExtendedMatch::None) return;
            double s = x.codeSimilarity(w, j);
            if (s > code && s > x.codeSimilarity(w, m)) found = true;
        });
        return found;
    };
    std::vector<std::pair<uint32_t, uint32_t>> undo;
    for (auto [i, j] : x.pairs()) {
        auto note = run.ws.pairNotes.find(x.first()[i].record);
        if (note == run.ws.pairNotes.end() || !rechecked(note->second.step)) continue;
        Neighbours n = x.neighbours(i, j);
        if (n.disagree < n.agree + Contradiction) continue;
        double code = x.codeSimilarity(i, j);
        if (code >= Alike && !rivalled(i, j, code)) continue;
        undo.emplace_back(i, j);
    }
    if (undo.empty()) return false;
    std::vector<uint32_t> firsts;
    for (auto [i, j] : undo) {
        x.refuse(i, j);
        firsts.push_back(i);
    }
    x.unpair(firsts);
    // The call graph again, from the pairs next to the functions set free (the callers and
    // callees of the other pairs are as the call graph left them) and from the pairs it makes.
    std::vector<std::pair<uint32_t, uint32_t>> seeds;
    auto seed = [&](const std::vector<uint32_t>& firstNeighbours, const std::vector<uint32_t>& secondNeighbours) {
        for (uint32_t k : firstNeighbours)
            if (uint32_t l = x.partnerOfFirst(k); l != ExtendedMatch::None) seeds.emplace_back(k, l);
        for (uint32_t l : secondNeighbours)
            if (uint32_t k = x.partnerOfSecond(l); k != ExtendedMatch::None) seeds.emplace_back(k, l);
    };
    for (auto [i, j] : undo) {
        seed(x.first()[i].callers, x.second()[j].callers);
        seed(x.first()[i].callees, x.second()[j].callees);
    }
    std::sort(seeds.begin(), seeds.end());
    seeds.erase(std::unique(seeds.begin(), seeds.end()), seeds.end());
    matchCallGraphFrom(run, seeds);
    return true;
}

}  // namespace

void recheckNeighbourPairs(MatchRun& run) {
    for (int round = 0; round < Rounds; ++round)
        if (!recheckRound(run)) break;
}

}  // namespace qm
