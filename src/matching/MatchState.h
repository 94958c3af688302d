#pragma once
// The matching layer's state for one comparison: the two function sets loaded for it and the
// match lists the passes move records between. Created fresh for each comparison, which gives
// the passes the empty start they rely on.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "analysis/FunctionFeatures.h"
#include "analysis/Records.h"
#include "containers/List.h"

namespace qm {

using RecordList = BasicList<FunctionRecord*>;

/// Two parallel lists: entry i of `first` and entry i of `second` form pair i.
struct PairList {
    RecordList first;
    RecordList second;
    uint32_t count() const { return first.count(); }
};

/// How one pair was made: the step that made it and, where the comparison measured them, the
/// similarity of the two functions and the confidence in the pair, both in [0, 1].
struct PairNote {
    PairNote() = default;
    PairNote(std::string madeBy, double similarityOf, double confidenceIn)
        : step(std::move(madeBy)), similarity(similarityOf), confidence(confidenceIn) {}
    std::string step;
    /// Negative when not measured (the exact passes alone measure nothing).
    double similarity = -1;
    double confidence = -1;
    /// How much the pair changed (ChangeMeasure.h): 0 for addresses only, higher for more;
    /// negative when not measured (the default mode measures it).
    double change = -1;
    /// "code", "constants or data" or "addresses only"; empty when not measured.
    std::string changeKind;
};

struct MatchState {
    // Function sets: the two loaded for a comparison.
    FunctionSet firstSet;
    FunctionSet secondSet;

    // Match lists.
    PairList identicalPairs;
    PairList suspiciousPairs;
    PairList doubleSuspiciousPairs;
    PairList changedPairs;
    RecordList unmatchedFirst;
    RecordList unmatchedSecond;
    RecordList pendingFirst;
    RecordList pendingSecond;
    RecordList deferredFirst;

    // Features of the two sets, from their features files, in record order: read in the
    // default mode when both files are there, empty otherwise.
    FeatureSet firstFeatures;
    FeatureSet secondFeatures;
    /// The features of each record of either set (filled by indexFeatures).
    std::unordered_map<const FunctionRecord*, const FunctionFeatures*> featureIndex;

    /// True once the features of both sets are in place (indexFeatures).
    bool featuresLoaded = false;

    /// The features of a record of either set; null when there are none.
    const FunctionFeatures* featuresOf(const FunctionRecord* r) const {
        auto it = featureIndex.find(r);
        return it == featureIndex.end() ? nullptr : it->second;
    }

    /// Links every record of both sets to its features (entry i of a set's features describes
    /// its record i); call once both sets and their features are loaded.
    void indexFeatures() {
        auto link = [this](const FunctionSet& set, const FeatureSet& features) {
            for (uint32_t i = 0; i < set.records.count() && i < features.functions.size(); ++i)
                featureIndex[set.records.get(i)] = &features.functions[i];
        };
        link(firstSet, firstFeatures);
        link(secondSet, secondFeatures);
        featuresLoaded = true;
    }
    /// Whether the extended steps ran.
    bool extendedRan = false;
    /// How each pair was made, by its record of the first set.
    std::unordered_map<const FunctionRecord*, PairNote> pairNotes;
};

}  // namespace qm
