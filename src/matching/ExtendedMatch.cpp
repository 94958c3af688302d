#include "matching/ExtendedMatch.h"
#include "matching/SortedLists.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "analysis/InstructionShape.h"
#include "containers/Threads.h"

namespace qm {

// The 64-bit FNV-1a hash. Each character goes through uint8_t, because a negative char would be
// sign-extended and flip the upper bits as well.
uint64_t featureHash(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

namespace {

/// An inliner is at least this much larger than the function inlined into it, and its size
/// with the inlined function's comes at least this much nearer (as a ratio) to the other's.
constexpr double InlinedGrowth = 1.5;
constexpr double InlinedNearer = 0.1;
/// A function with more callers than this is seldom inlined into one of them alone.
constexpr size_t InlinedCallers = 8;

// The result depends on the order of the values, so lists that stand for sets must be sorted
// before they are hashed.
uint64_t mix(uint64_t seed, uint64_t v) {
    seed ^= v + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    return seed;
}

void sortUnique(std::vector<uint64_t>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// 0 is kept to mean an empty list, so a real hash that comes out as 0 is returned as 1.
uint64_t hashOf(const std::vector<uint64_t>& v, uint64_t seed) {
    if (v.empty()) return 0;
    for (uint64_t x : v) seed = mix(seed, x);
    return seed == 0 ? 1 : seed;
}

// The smaller over the larger: 30 and 40 give 0.75. Two zeros are equal and give 1, with no
// division.
double ratio(double a, double b) {
    if (a == b) return 1;
    double hi = std::max(a, b);
    return hi <= 0 ? 1 : std::min(a, b) / hi;
}

/// |A ∩ B| / |A ∪ B| of two sorted lists (multisets count each copy).
double jaccard(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    if (a.empty() && b.empty()) return 1;
    size_t common = commonOfSorted(a, b);
    return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

bool contains(const std::vector<uint32_t>& sorted, uint32_t v) {
    return std::binary_search(sorted.begin(), sorted.end(), v);
}

// Profile i describes record i of the set, and neighbours are stored as indexes into the same set.
// Callees and callers are kept once each, in the order first met, with a sorted copy for binary
// search.
std::vector<FunctionProfile> profilesOf(const FunctionSet& set, const FeatureSet& features,
                                        const std::unordered_map<const FunctionRecord*, uint32_t>& index,
                                        const std::unordered_map<uint32_t, uint32_t>& byStart) {
    const uint32_t n = set.records.count();
    // Features are matched to records by position, so when the counts differ none are used and the
    // profiles hold only sizes and neighbours.
    bool haveFeatures = features.functions.size() == n;
    std::vector<FunctionProfile> out(n);
    // seenBy[k] == i + 1: function k is already a neighbour of function i.
    std::vector<uint32_t> calleeSeen(n, 0), callerSeen(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        FunctionRecord* r = set.records.get(i);
        FunctionProfile& p = out[i];
        p.record = r;
        p.instructions = r->instructionTotal;
        p.blocks = static_cast<uint32_t>(r->blocks.size());
        p.edges = r->edgeCount;
        for (const auto& b : r->blocks)
            for (uint32_t c = 0; c < b->callees.count(); ++c) {
                auto t = byStart.find(b->callees.get(c));
                // Calls to an address where no function of the set starts are left out.
                if (t == byStart.end() || calleeSeen[t->second] == i + 1) continue;
                // Storing i + 1 leaves 0 for "not seen yet", so the array serves all functions
                // without being cleared between them.
                calleeSeen[t->second] = i + 1;
                p.callees.push_back(t->second);
            }
        for (const CallerEntry& e : r->callers) {
            uint32_t caller = ExtendedMatch::None;
            // A caller's record decides when there is one. The address is tried only without a
            // record, never as a second chance for a record outside the set.
            if (e.callerRecord) {
                if (auto t = index.find(e.callerRecord); t != index.end()) caller = t->second;
            } else if (auto t = byStart.find(e.callerStart); t != byStart.end()) {
                caller = t->second;
            }
            if (caller == ExtendedMatch::None || callerSeen[caller] == i + 1) continue;
            callerSeen[caller] = i + 1;
            p.callers.push_back(caller);
        }
        p.calleesSorted = p.callees;
        std::sort(p.calleesSorted.begin(), p.calleesSorted.end());
        p.callersSorted = p.callers;
        std::sort(p.callersSorted.begin(), p.callersSorted.end());
        if (!haveFeatures) continue;
        const FunctionFeatures& f = features.functions[i];
        double sum = 0;
        for (const auto& [cls, count] : f.mnemonicHistogram) {
            // measure() walks two histograms side by side, which relies on mnemonicHistogram
            // giving its classes in ascending order.
            p.histogram.emplace_back(cls, static_cast<float>(count));
            sum += static_cast<double>(count) * count;
        }
        // The length of the histogram as a vector, which measure() divides by to get a cosine.
        p.norm = static_cast<float>(std::sqrt(sum));
        uint64_t sequence = 0x51ED270B27u;
        for (const BlockFeatures& b : f.blocks) {
            for (const std::string& s : b.strings) p.strings.push_back(featureHash(s));
            for (const std::string& s : b.imports) {
                uint64_t h = featureHash(s);
                p.imports.push_back(h);
                // Mixed in block order, repeats included, before the list is sorted below.
                // importSequence therefore tells apart functions that use the same imports in a
                // different order.
                sequence = mix(sequence, h);
            }
            for (uint64_t c : b.constants) p.constants.push_back(c);
            p.shapes.push_back(b.shape);
        }
        sortUnique(p.strings);
        sortUnique(p.imports);
        sortUnique(p.constants);
        // Sorted but not made unique: how often a block shape occurs counts in the comparison.
        std::sort(p.shapes.begin(), p.shapes.end());
        p.stringSet = hashOf(p.strings, 0x5757);
        p.importSequence = p.imports.empty() ? 0 : (sequence == 0 ? 1 : sequence);
        p.constantSet = hashOf(p.constants, 0xC0C0);
        // The edge count is mixed in, so equal block shapes with a different number of edges give
        // different values.
        p.shapeSet = mix(hashOf(p.shapes, 0x5A5A), p.edges);
    }
    return out;
}

}  // namespace

ExtendedMatch::ExtendedMatch(MatchRun& run) : run_(run), namesUsed_(run.namesUsed) {
    MatchState& ws = run.ws;
    auto build = [](const FunctionSet& set, const FeatureSet& features) {
        std::unordered_map<const FunctionRecord*, uint32_t> index;
        std::unordered_map<uint32_t, uint32_t> byStart;
        for (uint32_t i = 0; i < set.records.count(); ++i) {
            index.emplace(set.records.get(i), i);
            byStart.emplace(set.records.get(i)->startAddress, i);  // the first of a start wins
        }
        return std::make_tuple(profilesOf(set, features, index, byStart), index);
    };
    // The profiles of each set depend on that set alone: both are made side by side with
    // more than one thread.
    using Built = decltype(build(ws.firstSet, ws.firstFeatures));
    std::optional<Built> built[2];
    auto buildOne = [&](size_t k) {
        built[k].emplace(k == 0 ? build(ws.firstSet, ws.firstFeatures) : build(ws.secondSet, ws.secondFeatures));
    };
    if (run.threads > 1) {
        runParts(2, buildOne);
    } else {
        buildOne(0);
        buildOne(1);
    }
    auto& [first, firstIndex] = *built[0];
    auto& [second, secondIndex] = *built[1];
    first_ = std::move(first);
    second_ = std::move(second);
    partnerFirst_.assign(first_.size(), None);
    partnerSecond_.assign(second_.size(), None);
    freeFirst_.assign(first_.size(), 0);
    freeSecond_.assign(second_.size(), 0);
    for (FunctionRecord* r : ws.unmatchedFirst)
        if (auto a = firstIndex.find(r); a != firstIndex.end()) freeFirst_[a->second] = 1;
    for (FunctionRecord* r : ws.unmatchedSecond)
        if (auto b = secondIndex.find(r); b != secondIndex.end()) freeSecond_[b->second] = 1;
    for (const PairList* list : {&ws.identicalPairs, &ws.changedPairs, &ws.suspiciousPairs,
                                 &ws.doubleSuspiciousPairs})
        for (uint32_t k = 0; k < list->count(); ++k) {
            auto a = firstIndex.find(list->first.get(k));
            auto b = secondIndex.find(list->second.get(k));
            if (a == firstIndex.end() || b == secondIndex.end()) continue;
            partnerFirst_[a->second] = b->second;
            partnerSecond_[b->second] = a->second;
            pairs_.emplace_back(a->second, b->second);
        }
}

// A refused pair scores 0 whatever its likeness, so it cannot be chosen again on a positive
// threshold.
double ExtendedMatch::similarity(uint32_t i, uint32_t j, bool namesDecide) const {
    if (!refused_.empty() &&
        std::binary_search(refused_.begin(), refused_.end(), static_cast<uint64_t>(i) * second_.size() + j))
        return 0;
    return measure(i, j, namesDecide, true);
}

void ExtendedMatch::refuse(uint32_t i, uint32_t j) {
    // One number for each pair, unique because j is below second_.size(): with 100 functions in
    // the second set, (2, 5) becomes 205. similarity() has to build the key the same way.
    uint64_t key = static_cast<uint64_t>(i) * second_.size() + j;
    auto at = std::lower_bound(refused_.begin(), refused_.end(), key);
    // Inserting at the lower bound keeps the list sorted for the binary search in similarity() and
    // free of duplicates.
    if (at == refused_.end() || *at != key) refused_.insert(at, key);
}

// Leaves the neighbours out, so the value does not depend on which pairs have been made so far or
// on refusals.
double ExtendedMatch::codeSimilarity(uint32_t i, uint32_t j) const { return measure(i, j, true, false); }

// A weighted mean of several measures from 0 to 1. Evidence that neither function has adds nothing
// to the weights either, so its absence does not pull the score down.
double ExtendedMatch::measure(uint32_t i, uint32_t j, bool namesDecide, bool withNeighbours) const {
    const FunctionProfile& p = first_[i];
    const FunctionProfile& q = second_[j];
    // Two different real names settle the matter at 0. An empty name, or one that isAddressName()
    // accepts, says nothing and leaves the code to decide.
    if (namesDecide && namesUsed_ && !p.record->name.empty() && !q.record->name.empty() && p.record->name != q.record->name &&
        !isAddressName(p.record->name) && !isAddressName(q.record->name))
        return 0;
    double num = 0, den = 0;
    auto add = [&](double weight, double value) {
        num += weight * value;
        den += weight;
    };
    if (p.norm > 0 && q.norm > 0) {
        double dot = 0;
        size_t a = 0, b = 0;
        while (a < p.histogram.size() && b < q.histogram.size()) {
            if (p.histogram[a].first == q.histogram[b].first) {
                dot += static_cast<double>(p.histogram[a].second) * q.histogram[b].second;
                ++a;
                ++b;
            } else if (p.histogram[a].first < q.histogram[b].first) {
                ++a;
            } else {
                ++b;
            }
        }
        // The cosine of the two histograms: 1 when the instruction classes occur in the same
        // proportions, whatever the sizes. The size ratios below account for those.
        add(3, dot / (static_cast<double>(p.norm) * q.norm));
        add(1.5, jaccard(p.shapes, q.shapes));
    }
    add(1, ratio(p.instructions, q.instructions));
    add(1, ratio(p.blocks, q.blocks));
    add(1, ratio(p.edges, q.edges));
    add(0.5, ratio(static_cast<double>(p.callers.size()), static_cast<double>(q.callers.size())));
    add(0.5, ratio(static_cast<double>(p.callees.size()), static_cast<double>(q.callees.size())));
    // Strings, imports and constants that both functions have but share none of speak against
    // the pair more than their mean says.
    double conflict = 1;
    auto overlap = [&](const std::vector<uint64_t>& a, const std::vector<uint64_t>& b, double weight,
                       double penalty) {
        // Nothing on both sides is no evidence. Something on one side only still adds a 0 with its
        // full weight, but no penalty.
        if (a.empty() && b.empty()) return;
        double shared = jaccard(a, b);
        add(weight, shared);
        // Penalties multiply: disjoint strings and disjoint constants together scale the score by
        // 0.6 * 0.8 = 0.48.
        if (!a.empty() && !b.empty() && shared == 0) conflict *= penalty;
    };
    overlap(p.strings, q.strings, 2, 0.6);
    overlap(p.imports, q.imports, 2, 0.6);
    overlap(p.constants, q.constants, 1.5, 0.8);

    // Neighbour consistency: of the matched callees and callers on either side, the share
    // whose partner is a callee (caller) of the other function.
    Neighbours n = withNeighbours ? neighbours(i, j) : Neighbours{};
    uint32_t agree = n.agree, total = n.agree + n.disagree;
    // The weight grows by 0.5 for each count and stops at 4, so that many neighbours cannot drown
    // the code itself. With 6 agreeing and 2 not, the weight is 4 and the value 0.75.
    if (total > 0) add(0.5 * std::min<uint32_t>(total, 8), static_cast<double>(agree) / total);
    return den > 0 ? conflict * num / den : 0;
}

// Looks from both sides, so a consistent pair of neighbours counts twice, once from each function.
// A neighbour without a partner is not counted as disagreement.
Neighbours ExtendedMatch::neighbours(uint32_t i, uint32_t j) const {
    const FunctionProfile& p = first_[i];
    const FunctionProfile& q = second_[j];
    Neighbours n;
    auto count = [&](const std::vector<uint32_t>& mine, const std::vector<uint32_t>& theirsSorted,
                     const std::vector<uint32_t>& partners) {
        for (uint32_t c : mine) {
            uint32_t partner = partners[c];
            if (partner == None) continue;
            if (contains(theirsSorted, partner)) ++n.agree;
            else ++n.disagree;
        }
    };
    count(p.callees, q.calleesSorted, partnerFirst_);
    count(q.callees, p.calleesSorted, partnerSecond_);
    count(p.callers, q.callersSorted, partnerFirst_);
    count(q.callers, p.callersSorted, partnerSecond_);
    return n;
}

// Tells whether the likeness of i and j is better explained by inlining: one of them may have been
// absorbed into a caller that is the true partner. `similarity` is the score of the pair (i, j) to
// beat.
bool ExtendedMatch::inlinedTwin(uint32_t i, uint32_t j, double similarity) const {
    const FunctionProfile& p = first_[i];
    const FunctionProfile& q = second_[j];
    double alone = ratio(p.instructions, q.instructions);
    if (p.callers.size() > InlinedCallers || q.callers.size() > InlinedCallers) return false;
    // Function i inlined into a caller c, which became j: j is the larger by far, and c and i
    // together come clearly nearer its size than i alone.
    if (q.instructions >= InlinedGrowth * p.instructions)
        for (uint32_t c : p.callers) {
            // Skips a function that calls itself, and callers already paired, which cannot be the
            // partner of j.
            if (c == i || !freeFirst(c)) continue;
            // With i of 40 instructions, c of 100 and j of 138, i alone gives 0.29 while both
            // together give 140 against 138, about 0.99, so c stays a candidate.
            if (ratio(p.instructions + first_[c].instructions, q.instructions) < alone + InlinedNearer) continue;
            // The parameter hides the method of the same name, hence this->.
            if (this->similarity(c, j) >= similarity) return true;
        }
    // The same test with the sides swapped: j may have been inlined into one of its callers, which
    // became i.
    if (p.instructions >= InlinedGrowth * q.instructions)
        for (uint32_t c : q.callers) {
            if (c == j || !freeSecond(c)) continue;
            if (ratio(p.instructions, q.instructions + second_[c].instructions) < alone + InlinedNearer) continue;
            if (this->similarity(i, c) >= similarity) return true;
        }
    return false;
}

// Both functions should be free, as nothing here checks it and an earlier partner would be left
// pointing at one of them. The note is stored under the record of the first set, which is also the
// key unpair() erases.
void ExtendedMatch::pair(uint32_t i, uint32_t j, std::string_view step, double similarity,
                         double confidence) {
    FunctionRecord* p = first_[i].record;
    FunctionRecord* q = second_[j].record;
    recordPair(MatchOtherKind, p, q, run_.ws.changedPairs.first, run_.ws.changedPairs.second);
    partnerFirst_[i] = j;
    partnerSecond_[j] = i;
    freeFirst_[i] = 0;
    freeSecond_[j] = 0;
    pairs_.emplace_back(i, j);
    run_.ws.pairNotes[p] = PairNote{std::string(step), similarity, confidence};
    // The unmatched lists still hold both records. Filtering them is left to settle(), so that a
    // run of pairs costs one pass instead of one each.
    unsettled_ = true;
}

void ExtendedMatch::settle() {
    if (!unsettled_) return;
    auto unpaired = [](const RecordList& list) {
        std::vector<FunctionRecord*> kept;
        for (uint32_t k = 0; k < list.count(); ++k) {
            FunctionRecord* r = list.get(k);
            // Goes by the flags on the records, not by freeFirst_ and freeSecond_.
            if (r->matchedFlag != 1 && r->identicalFlag != 1) kept.push_back(r);
        }
        return kept;
    };
    keepOnly(run_.ws.unmatchedFirst, unpaired(run_.ws.unmatchedFirst));
    keepOnly(run_.ws.unmatchedSecond, unpaired(run_.ws.unmatchedSecond));
    unsettled_ = false;
}

// Undoes the pairs of the given functions of the first set, whichever of the four lists holds
// them. Call settle() after pair() before undoing that pair, because the records are pushed back
// to the unmatched lists here and must have left them.
void ExtendedMatch::unpair(const std::vector<uint32_t>& firsts) {
    if (firsts.empty()) return;
    MatchState& ws = run_.ws;
    std::vector<uint8_t> goneFirst(first_.size(), 0), goneSecond(second_.size(), 0);
    std::unordered_set<const FunctionRecord*> gone;
    for (uint32_t i : firsts) {
        uint32_t j = partnerFirst_[i];
        // A function without a partner or named twice is ignored, so that no record is pushed back
        // twice.
        if (j == None || goneFirst[i]) continue;
        goneFirst[i] = goneSecond[j] = 1;
        gone.insert(first_[i].record);
    }
    for (PairList* list : {&ws.identicalPairs, &ws.changedPairs, &ws.suspiciousPairs, &ws.doubleSuspiciousPairs}) {
        std::vector<FunctionRecord*> keptFirst, keptSecond;
        for (uint32_t k = 0; k < list->count(); ++k) {
            // Both halves of a pair are kept or dropped together, since the two lists of a
            // PairList belong together by position.
            if (gone.count(list->first.get(k))) continue;
            keptFirst.push_back(list->first.get(k));
            keptSecond.push_back(list->second.get(k));
        }
        if (keptFirst.size() == list->count()) continue;
        keepOnly(list->first, std::move(keptFirst));
        keepOnly(list->second, std::move(keptSecond));
    }
    auto release = [](FunctionRecord* r) {
        r->identicalFlag = 0;
        r->matchedFlag = 0;
        r->partnerAddress = NoAddress;
    };
    // In the order of the first set, so that the unmatched lists grow in a fixed order.
    for (uint32_t i = 0; i < first_.size(); ++i) {
        if (!goneFirst[i]) continue;
        // Read before the partner entries are reset at the end of this pass.
        uint32_t j = partnerFirst_[i];
        release(first_[i].record);
        release(second_[j].record);
        ws.pairNotes.erase(first_[i].record);
        ws.unmatchedFirst.push(first_[i].record);
        ws.unmatchedSecond.push(second_[j].record);
        partnerFirst_[i] = None;
        partnerSecond_[j] = None;
        freeFirst_[i] = 1;
        freeSecond_[j] = 1;
    }
    std::erase_if(pairs_, [&](const std::pair<uint32_t, uint32_t>& p) { return goneFirst[p.first] != 0; });
}

// Built on first use and then shared by the whole run, so that the pairings and refusals of one
// step are seen by the next.
ExtendedMatch& extendedMatch(MatchRun& run) {
    if (!run.extended) run.extended = std::make_shared<ExtendedMatch>(run);
    return *run.extended;
}

// The margin decides up to 40% of the confidence and counts in full from 0.25 on. A similarity of
// 0.8 with a margin of 0.1 gives 0.8 * (0.6 + 0.4 * 0.4) = 0.608.
double pairConfidence(double similarity, double margin) {
    double s = std::clamp(similarity, 0.0, 1.0);
    return s * (0.6 + 0.4 * std::min(1.0, std::max(0.0, margin) / 0.25));
}

// Chooses the cells that are the best of both their row and their column, reach the threshold and
// lead every rival by the margin. `score` is stored row by row and needs rows * columns entries.
// No row or column is chosen twice.
std::vector<ChosenPair> mutualBest(const std::vector<double>& score, size_t rows, size_t columns,
                                   double threshold, double margin) {
    std::vector<ChosenPair> out;
    if (rows == 0 || columns == 0) return out;
    // Below the lowest score of 0, so that a row of zeros still gets a best column.
    constexpr double Low = -1;
    std::vector<size_t> rowBest(rows, 0);
    std::vector<double> rowFirst(rows, Low), rowSecond(rows, Low);
    std::vector<size_t> colBest(columns, 0);
    std::vector<double> colFirst(columns, Low), colSecond(columns, Low);
    for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < columns; ++c) {
            double s = score[r * columns + c];
            // On a tie the earlier column stays best and the equal score becomes the second, so
            // the lead is 0 and a positive margin rejects the pair.
            if (s > rowFirst[r]) {
                rowSecond[r] = rowFirst[r];
                rowFirst[r] = s;
                rowBest[r] = c;
            } else if (s > rowSecond[r]) {
                rowSecond[r] = s;
            }
            if (s > colFirst[c]) {
                colSecond[c] = colFirst[c];
                colFirst[c] = s;
                colBest[c] = r;
            } else if (s > colSecond[c]) {
                colSecond[c] = s;
            }
        }
    for (size_t r = 0; r < rows; ++r) {
        size_t c = rowBest[r];
        if (colBest[c] != r) continue;
        double s = rowFirst[r];
        if (s < threshold) continue;
        // The lead over the nearest rival in the row or column: 0.9 against 0.7 and 0.8 is ahead
        // by 0.1. The 0.0 replaces the -1 of a row or column with no rival, so the lead never
        // exceeds the score itself.
        double ahead = s - std::max({rowSecond[r], colSecond[c], 0.0});
        if (ahead < margin) continue;
        out.push_back(ChosenPair{static_cast<uint32_t>(r), static_cast<uint32_t>(c), ahead});
    }
    return out;
}

}  // namespace qm
