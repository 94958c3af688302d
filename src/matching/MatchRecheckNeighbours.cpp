// Re-decides the pairs of the extended steps once they have all run. Each of those pairs was
// made against the pairs known at the time; by now most neighbours of both functions are
// paired, and a pair whose matched callers and callees lead elsewhere (clearly more of them
// disagree than agree) while its two functions are not much alike is, on the measured programs,
// wrong more often than right: typically a function whose real partner was inlined away in the
// other build (or exists there only), taken for the nearest look-alike among the callees of a
// pair. Such pairs are undone together (so that the order of the pairs does not decide which of
// two contradicting pairs goes), refused for good, and the call graph is followed again from
// the pairs that stay, so that their functions may still find their right partners.
#include "matching/MatchRecheckNeighbours.h"

#include <string_view>

#include "matching/ExtendedMatch.h"
#include "matching/MatchCallGraph.h"

namespace qm {

namespace {

/// A pair is contradicted when at least this many more of its matched neighbours disagree than
/// agree...
constexpr uint32_t Contradiction = 2;
/// ...and its two functions' code is less alike than this.
constexpr double Alike = 0.6;

bool extendedStep(std::string_view step) {
    return step == "anchors" || step == "call-graph" || step == "address-order";
}

}  // namespace

void recheckNeighbourPairs(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    std::vector<std::pair<uint32_t, uint32_t>> undo;
    for (auto [i, j] : x.pairs()) {
        auto note = run.ws.pairNotes.find(x.first()[i].record);
        if (note == run.ws.pairNotes.end() || !extendedStep(note->second.step)) continue;
        Neighbours n = x.neighbours(i, j);
        if (n.disagree < n.agree + Contradiction) continue;
        if (x.codeSimilarity(i, j) >= Alike) continue;
        undo.emplace_back(i, j);
    }
    if (undo.empty()) return;
    std::vector<uint32_t> firsts;
    for (auto [i, j] : undo) {
        x.refuse(i, j);
        firsts.push_back(i);
    }
    x.unpair(firsts);
    matchCallGraph(run);
}

}  // namespace qm
