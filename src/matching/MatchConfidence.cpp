// The confidence of a pair, once every step has paired what it could. A step measures a pair
// when it makes it, against the pairs made so far; by the end most neighbours of both
// functions are paired, and whether they correspond is the best evidence there is: a pair
// whose matched callers and callees lead elsewhere is wrong far more often than its
// similarity says. So every pair that is not certain (same checksums or names) has its
// confidence weighed by the share of its matched neighbours that agree, the more so the more
// of them there are. The pairs themselves stay: undoing those left with a low confidence
// removed about as many right pairs as wrong ones on the measured programs.
#include "matching/MatchConfidence.h"

#include <algorithm>

#include "matching/ExtendedMatch.h"

namespace qm {

namespace {

/// With this many matched neighbours or more their agreement weighs in full.
constexpr uint32_t FullWeight = 4;
/// What a pair keeps of its confidence when none of its matched neighbours agree.
constexpr double NoneAgree = 0.4;

bool certain(const PairNote& note, const FunctionRecord& first) {
    return note.step == "full-names" || note.step == "names" || note.step == "identical" ||
           first.identicalFlag == 1;
}

}  // namespace

void weighConfidence(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    for (auto [i, j] : x.pairs()) {
        const FunctionRecord& p = *x.first()[i].record;
        PairNote& note = run.ws.pairNotes[&p];
        // The pairs of the exact passes are measured here, by their code whatever their names
        // (a renamed function paired by its bytes is still alike): those of the same
        // checksums or names are certain, the others as sure as their two functions are alike.
        if (note.similarity < 0) {
            note.similarity = x.similarity(i, j, false);
            if (certain(note, p)) {
                note.confidence = 1;
                continue;
            }
            note.confidence = 0.5 + 0.5 * note.similarity;
        } else if (note.confidence == 1) {
            continue;
        }
        Neighbours n = x.neighbours(i, j);
        uint32_t total = n.agree + n.disagree;
        if (total > 0) {
            double weight = static_cast<double>(std::min(total, FullWeight)) / FullWeight;
            double agree = static_cast<double>(n.agree) / total;
            note.confidence *= (1 - weight) + weight * (NoneAgree + (1 - NoneAgree) * agree);
        }
    }
}

}  // namespace qm
