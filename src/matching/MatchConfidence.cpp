// The confidence of a pair, once every step has paired what it could. A step measures a pair
// when it makes it, against the pairs made so far; by the end most neighbours of both
// functions are paired, and whether they correspond is the best evidence there is: a pair
// whose matched callers and callees lead elsewhere is wrong far more often than its
// similarity says. So every pair that is not certain (same checksums or names) has its
// confidence weighed by the share of its matched neighbours that agree, the more so the more
// of them there are. The pairs themselves stay: undoing those left with a low confidence
// removed about as many right pairs as wrong ones on the measured programs.
//
// A function whose code other functions share byte for byte (empty virtual methods, `return
// false` stubs, one-jump wrappers) is told apart from its look-alikes by nothing in its code:
// whichever step paired it, its pair stood no way ahead of the look-alikes', so its
// confidence is that of a pair without a margin, below what a user takes as sure. The pairs
// of the table step, whose slot decided among the look-alikes, keep theirs. The same holds in
// part for near look-alikes (the instances of one template for two types, two copies of one
// helper): a pair one of whose functions is about as like another function of the other
// version (of about its size) as like its partner stood ahead by that little, whatever the
// step measured among the candidates it had.
#include "matching/MatchConfidence.h"

#include <algorithm>

#include "matching/ExtendedMatch.h"
#include "matching/LookAlikeKeys.h"

namespace qm {

namespace {

/// With this many matched neighbours or more their agreement weighs in full.
constexpr uint32_t FullWeight = 4;
/// What a pair keeps of its confidence when none of its matched neighbours agree.
constexpr double NoneAgree = 0.4;
/// The rivals looked at for a pair: the functions of the other version nearest in size to each
/// of its two, at most this many.
constexpr size_t RivalWindow = 16;

bool byName(const PairNote& note) { return note.step == "full-names" || note.step == "names"; }

/// Same names, or the same instructions (identical once the code was compared: a pair of the
/// same checksums whose instructions or strings differ is not).
bool certain(const PairNote& note, const FunctionRecord& first) { return byName(note) || first.identicalFlag == 1; }

/// Decided by the context of the functions (the slot of a table), not by their code.
bool byContext(const PairNote& note) { return note.step == "table-slots" || note.step == "tables"; }

}  // namespace

void weighConfidence(MatchRun& run) {
    ExtendedMatch& x = extendedMatch(run);
    // How many functions of both versions have each code and each shape: a pair's two
    // functions are two.
    LookAlikeCounts holders;
    for (const auto* side : {&x.first(), &x.second()})
        for (const FunctionProfile& f : *side) {
            ++holders[lookAlikeKey(*f.record, true)];
            ++holders[lookAlikeKey(*f.record, false)];
        }
    BySize firstBySize(x.first()), secondBySize(x.second());
    // How far the code of i and j stands ahead of the likeness of either to another function of
    // the other version.
    // (Once a rival is as alike as the partner, the margin is none, whatever the others.)
    auto codeMargin = [&](uint32_t i, uint32_t j) {
        double code = x.codeSimilarity(i, j), rival = 0;
        secondBySize.near(x.first()[i].instructions, RivalWindow, [&](uint32_t z) {
            if (z != j && rival < code) rival = std::max(rival, x.codeSimilarity(i, z));
        });
        firstBySize.near(x.second()[j].instructions, RivalWindow, [&](uint32_t w) {
            if (w != i && rival < code) rival = std::max(rival, x.codeSimilarity(w, j));
        });
        return code - rival;
    };
    for (auto [i, j] : x.pairs()) {
        const FunctionRecord& p = *x.first()[i].record;
        PairNote& note = run.ws.pairNotes[&p];
        bool byShape = note.step == "same-shape";
        if (!byName(note) && !byContext(note) && holders[lookAlikeKey(p, !byShape)] > 2) {
            if (note.similarity < 0) note.similarity = x.similarity(i, j, false);
            note.confidence = pairConfidence(note.similarity, 0);
            continue;
        }
        // The pairs of the exact passes are measured here, by their code whatever their names
        // (a renamed function paired by its bytes is still alike): those of the same
        // instructions or names are certain; those of the same checksums whose code differs
        // as sure as their two functions are alike; the others (made by their callers, their
        // shape or a table) somewhat surer, for what made them.
        if (note.similarity < 0) {
            note.similarity = x.similarity(i, j, false);
            if (certain(note, p)) {
                note.confidence = 1;
                continue;
            }
            note.confidence = note.step == "identical" ? note.similarity : 0.5 + 0.5 * note.similarity;
        } else if (note.confidence == 1) {
            continue;
        }
        // No margin leaves a pair 0.6 of its similarity: one already below needs no rivals.
        if (!byContext(note) && note.confidence > pairConfidence(note.similarity, 0))
            note.confidence = std::min(note.confidence, pairConfidence(note.similarity, codeMargin(i, j)));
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
