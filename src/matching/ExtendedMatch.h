#pragma once
// What the extended matching steps share: a profile of every function of both sets (its
// features reduced to what a comparison needs), the similarity of two functions, the partners
// found so far, and the one act that records a pair with its note. Built once per run, on the
// first extended step, from the match state's sets and features.
#include <cstdint>
#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "matching/MatchLists.h"

namespace qm {

/// One function as the extended steps compare it. Every list of hashes is sorted.
struct FunctionProfile {
    FunctionRecord* record = nullptr;
    /// Mnemonic-class counts (class hash, count), sorted by hash, and their Euclidean norm.
    std::vector<std::pair<uint32_t, float>> histogram;
    float norm = 0;
    uint32_t instructions = 0;
    uint32_t blocks = 0;
    uint32_t edges = 0;
    /// Functions of the same set called, in call-site order, each once; and the same sorted.
    std::vector<uint32_t> callees;
    std::vector<uint32_t> calleesSorted;
    /// Functions of the same set calling this one, each once, in caller-list order; and sorted.
    std::vector<uint32_t> callers;
    std::vector<uint32_t> callersSorted;
    std::vector<uint64_t> strings;    ///< distinct string contents
    std::vector<uint64_t> imports;    ///< distinct import names
    std::vector<uint64_t> constants;  ///< distinct constants
    std::vector<uint64_t> shapes;     ///< block shapes, as a multiset
    uint64_t stringSet = 0;       ///< hash of `strings`, 0 when empty
    uint64_t importSequence = 0;  ///< hash of the import calls in order, 0 when none
    uint64_t constantSet = 0;     ///< hash of `constants`, 0 when empty
    uint64_t shapeSet = 0;        ///< hash of `shapes` with the edge count
};

/// Of the matched callers and callees of two functions (each side's, counted from both), how
/// many have their partner among the other function's callers (callees), and how many have it
/// elsewhere.
struct Neighbours {
    uint32_t agree = 0;
    uint32_t disagree = 0;
};

/// The extended steps' view of one run.
class ExtendedMatch {
public:
    static constexpr uint32_t None = std::numeric_limits<uint32_t>::max();

    explicit ExtendedMatch(MatchRun& run);

    const std::vector<FunctionProfile>& first() const { return first_; }
    const std::vector<FunctionProfile>& second() const { return second_; }
    /// The partner of a function of the first (second) set, or None.
    uint32_t partnerOfFirst(uint32_t i) const { return partnerFirst_[i]; }
    uint32_t partnerOfSecond(uint32_t j) const { return partnerSecond_[j]; }
    /// True for a function the steps may still pair: one that stood in the unmatched lists
    /// when the extended steps began and has not been paired since (functions set aside by an
    /// earlier step are not free).
    bool freeFirst(uint32_t i) const { return freeFirst_[i] != 0; }
    bool freeSecond(uint32_t j) const { return freeSecond_[j] != 0; }

    /// Similarity in [0, 1] of function i of the first set and j of the second: a weighted
    /// mean of the mnemonic-class cosine, the size ratios, the overlaps of strings, imports,
    /// constants and block shapes, and the share of their matched neighbours that correspond.
    /// 0 when the comparison uses names and the two carry different names of their own (the
    /// names pass has paired every name the two versions share, so these are two functions),
    /// unless `namesDecide` is false: a pair already made on other evidence (same bytes) is
    /// measured by its code alone, whatever its names.
    double similarity(uint32_t i, uint32_t j, bool namesDecide = true) const;

    /// The same measure of the two functions' code alone, without their neighbours (so that
    /// a candidate is not favoured for where the pairs made so far put it).
    double codeSimilarity(uint32_t i, uint32_t j) const;

    /// How the matched neighbours of function i of the first set and j of the second agree.
    Neighbours neighbours(uint32_t i, uint32_t j) const;

    /// True when function j of the second set looks rather like an unmatched caller of i into
    /// which i was inlined (or i like such a caller of j): a caller at least as like the other
    /// function as i (j) is, and whose size with i's (j's) added comes clearly nearer the
    /// other's. Inlining on one side only makes the inlined function look like its caller's
    /// twin. Functions with many callers are not taken for inlined ones.
    bool inlinedTwin(uint32_t i, uint32_t j, double similarity) const;

    /// Records the pair (i, j) as a changed pair made by `step`; both must be unmatched.
    void pair(uint32_t i, uint32_t j, std::string_view step, double similarity, double confidence);

    /// Every pair recorded, in order (those of the earlier passes first).
    const std::vector<std::pair<uint32_t, uint32_t>>& pairs() const { return pairs_; }

    /// Takes the functions paired since the last call out of the unmatched lists.
    void settle();

    /// Keeps the steps that follow from making the pair (i, j) again: its similarity is 0 from
    /// now on (its code similarity stays what the code says).
    void refuse(uint32_t i, uint32_t j);

    /// Undoes the pairs of these functions of the first set (each paired, by any step): both
    /// functions leave their pair list, lose their flags, partner and note, and join the end of
    /// the unmatched lists, free for the steps that follow.
    void unpair(const std::vector<uint32_t>& firsts);

private:
    double measure(uint32_t i, uint32_t j, bool namesDecide, bool withNeighbours) const;

    MatchRun& run_;
    bool namesUsed_ = false;
    std::vector<FunctionProfile> first_;
    std::vector<FunctionProfile> second_;
    std::vector<uint32_t> partnerFirst_;
    std::vector<uint32_t> partnerSecond_;
    std::vector<uint8_t> freeFirst_;
    std::vector<uint8_t> freeSecond_;
    std::vector<std::pair<uint32_t, uint32_t>> pairs_;
    /// Refused pairs, as i * (second set size) + j, sorted.
    std::vector<uint64_t> refused_;
    bool unsettled_ = false;
};

/// The extended view of a run, made on first use.
ExtendedMatch& extendedMatch(MatchRun& run);

/// The functions of a set by instruction count, to look up those of about one size.
class BySize {
public:
    explicit BySize(const std::vector<FunctionProfile>& profiles) {
        for (uint32_t k = 0; k < profiles.size(); ++k) order_.emplace_back(profiles[k].instructions, k);
        std::sort(order_.begin(), order_.end());
    }
    /// Calls f(k) for at most `limit` functions nearest in size to `instructions`.
    template <class F>
    void near(uint32_t instructions, size_t limit, F&& f) const {
        auto at = std::lower_bound(order_.begin(), order_.end(), std::make_pair(instructions, 0u));
        size_t right = static_cast<size_t>(at - order_.begin()), left = right;
        for (size_t seen = 0; seen < limit && (left > 0 || right < order_.size()); ++seen) {
            bool takeRight = left == 0 || (right < order_.size() &&
                                           order_[right].first - instructions <= instructions - order_[left - 1].first);
            if (takeRight) f(order_[right++].second);
            else f(order_[--left].second);
        }
    }
private:
    std::vector<std::pair<uint32_t, uint32_t>> order_;
};

/// The confidence of a pair of similarity `similarity` that stood ahead of every other
/// candidate by `margin`.
double pairConfidence(double similarity, double margin);

/// Mutual best pairs of a small candidate table: rows `a` of the first set, columns `b` of the
/// second, `score[r * b.size() + c]`. (a[r], b[c]) is chosen when it is the best of its row and
/// of its column, at least `threshold`, and ahead of every other entry of its row and column
/// by at least `margin`. Returns (row, column, margin) triples.
struct ChosenPair {
    uint32_t row;
    uint32_t column;
    double margin;
};
std::vector<ChosenPair> mutualBest(const std::vector<double>& score, size_t rows, size_t columns,
                                   double threshold, double margin);

/// 64-bit FNV-1a of a text.
uint64_t featureHash(std::string_view text);

}  // namespace qm
