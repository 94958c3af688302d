/*
 * Holds the bookkeeping the matching passes share: flagging and linking a pair, and tracking which
 * second-version functions still wait. A removed entry is only marked absent, so positions stored
 * in an index built over the list stay valid.
 */
#include "matching/MatchLists.h"

namespace qm {

// Leaves the source lists alone; a caller walking one of them drops the functions itself, while
// recordMatch also removes them.
void recordPair(int kind, FunctionRecord* first, FunctionRecord* second, RecordList& toFirst,
                RecordList& toSecond) {
    if (kind == MatchIdenticalKind) {
        first->identicalFlag = 1;
        second->identicalFlag = 1;
    } else {
        first->matchedFlag = 1;
        second->matchedFlag = 1;
    }
    first->partnerAddress = second->startAddress;
    second->partnerAddress = first->startAddress;
    toFirst.push(first);
    toSecond.push(second);
}

int recordMatch(int kind, FunctionRecord* first, FunctionRecord* second, RecordList& toFirst,
                RecordList& toSecond, RecordList& fromFirst, RecordList& fromSecond) {
    recordPair(kind, first, second, toFirst, toSecond);
    fromFirst.removeValue(first);
    fromSecond.removeValue(second);
    return 1;
}

void PendingList::push(FunctionRecord* r) {
    // The position is taken before the vectors grow, so it is the slot the record is about to
    // fill.
    where_.emplace(r, size());
    items_.push_back(r);
    present_.push_back(1);
    ++alive_;
}

bool PendingList::remove(FunctionRecord* r) {
    auto it = where_.find(r);
    // A second removal returns false here, so alive_ drops once per entry.
    if (it == where_.end() || !present_[it->second]) return false;
    present_[it->second] = 0;
    --alive_;
    return true;
}

bool PendingList::contains(const FunctionRecord* r) const {
    auto it = where_.find(r);
    return it != where_.end() && present_[it->second];
}

// Returns a separate vector in list order, so a caller may remove entries while looping over it.
std::vector<FunctionRecord*> PendingList::remaining() const {
    std::vector<FunctionRecord*> out;
    out.reserve(alive_);
    for (size_t i = 0; i < items_.size(); ++i)
        if (present_[i]) out.push_back(items_[i]);
    return out;
}

void leaveRestUnmatched(MatchRun& run) {
    for (FunctionRecord* q : run.pendingSecond.remaining()) run.ws.unmatchedSecond.push(q);
}

void keepOnly(RecordList& list, std::vector<FunctionRecord*> kept) {
    // The list's sorted flag is read first and handed back, so replacing the contents does not
    // change it; `kept` should therefore preserve the list's order.
    int32_t flag = list.sorted();
    list.assign(std::move(kept), flag);
}

}  // namespace qm
