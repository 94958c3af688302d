#pragma once
// The match lists and the one act that records a pair of functions: both records are flagged,
// point at each other, join the destination pair list and leave the lists they waited in.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

#include "analysis/Records.h"
#include "host/MessageSink.h"
#include "matching/MatchLookups.h"
#include "matching/MatchState.h"

namespace qm {

/// Kinds of `recordMatch`.
constexpr int MatchIdenticalKind = 1;
constexpr int MatchOtherKind = 0;

/// Flags both records (identicalFlag for kind 1, matchedFlag otherwise; the other flag stays),
/// makes their `partnerAddress`es name each other, and appends the pair to toFirst / toSecond.
void recordPair(int kind, FunctionRecord* first, FunctionRecord* second, RecordList& toFirst,
                RecordList& toSecond);

/// `recordPair`, then removes `first` from fromFirst and `second` from fromSecond (the entry
/// equal to each; a record stands at most once in a list). Always 1. A caller walking
/// fromFirst by index steps its index back by one afterwards.
int recordMatch(int kind, FunctionRecord* first, FunctionRecord* second, RecordList& toFirst,
                RecordList& toSecond, RecordList& fromFirst, RecordList& fromSecond);

/// A list of records that only ever loses entries after it is filled, in which removing any
/// record costs O(1) and the remaining records keep their order. Positions are the indices the
/// records had when pushed; a removed position stays, marked gone.
class PendingList {
public:
    static constexpr uint32_t None = std::numeric_limits<uint32_t>::max();

    void push(FunctionRecord* r);
    /// Marks the record gone; false when it is not (or no longer) in the list.
    bool remove(FunctionRecord* r);
    /// True while the record is in the list.
    bool contains(const FunctionRecord* r) const;
    /// Number of positions ever pushed.
    uint32_t size() const { return static_cast<uint32_t>(items_.size()); }
    /// Number of records still in the list.
    uint32_t count() const { return alive_; }
    bool waiting(uint32_t position) const { return present_[position] != 0; }
    FunctionRecord* at(uint32_t position) const { return items_[position]; }
    /// The records still in the list, in order.
    std::vector<FunctionRecord*> remaining() const;

private:
    std::vector<FunctionRecord*> items_;
    std::vector<uint8_t> present_;
    std::unordered_map<const FunctionRecord*, uint32_t> where_;
    uint32_t alive_ = 0;
};

/// The records of a PendingList under each key, in list order, with the first still waiting
/// found in amortised O(1): the positions only ever leave the list, so each key's cursor only
/// moves forward.
template <class Key, class Hash = std::hash<Key>>
class WaitingIndex {
public:
    void add(const Key& key, uint32_t position) { buckets_[key].positions.push_back(position); }

    /// The lowest position under `key` still waiting in `list`, or PendingList::None.
    uint32_t first(const Key& key, const PendingList& list) {
        auto it = buckets_.find(key);
        if (it == buckets_.end()) return PendingList::None;
        Bucket& b = it->second;
        while (b.cursor < b.positions.size() && !list.waiting(b.positions[b.cursor])) ++b.cursor;
        return b.cursor < b.positions.size() ? b.positions[b.cursor] : PendingList::None;
    }

private:
    struct Bucket {
        std::vector<uint32_t> positions;
        size_t cursor = 0;
    };
    std::unordered_map<Key, Bucket, Hash> buckets_;
};

/// A function set aside by the full-name step, and the match flag it had.
struct NamedAside {
    FunctionRecord* record = nullptr;
    int32_t matchedFlag = 0;
};
class ExtendedMatch;

/// The state of one run of the matching passes: the match state's sets and lists, where the
/// passes show their lines, the lookups, and the second version's waiting records (whose order
/// the passes keep while they take records out of its middle).
struct MatchRun {
    MatchRun(MatchState& w, MessageSink& m) : ws(w), messages(m), lookups(w, false) {}
    MatchState& ws;
    MessageSink& messages;
    MatchLookups lookups;
    PendingList pendingSecond;
    /// Functions with names that found no partner by them, set aside by the full-name step
    /// until they join the unmatched lists (leaveNamedUnmatched), with the match flag each
    /// had (while aside it is 1).
    std::vector<NamedAside> namedFirst;
    std::vector<NamedAside> namedSecond;
    /// The comparison uses the functions' names (the names pass ran).
    bool namesUsed = false;
    /// What the extended steps share, made by the first of them (ExtendedMatch.h).
    std::shared_ptr<ExtendedMatch> extended;
    /// Threads for the work of a step that is independent per pair (its result the same for
    /// any number).
    unsigned threads = 1;
};

/// The rest of the second version: every record still waiting in `pendingSecond`, in the
/// second file's order, goes to the end of `unmatchedSecond`.
void leaveRestUnmatched(MatchRun& run);

/// Replaces the contents of a list by `kept` (a subsequence of it, in order), keeping the
/// sorted flag as removals leave it.
void keepOnly(RecordList& list, std::vector<FunctionRecord*> kept);

}  // namespace qm
