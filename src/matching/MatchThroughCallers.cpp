#include "matching/MatchThroughCallers.h"

#include <vector>

#include "analysis/Lookups.h"
#include "host/HostServices.h"
#include "matching/MatchLists.h"

namespace qm {

namespace {

BlockRecord* blockAt(const FunctionRecord& record, uint32_t start, BlockLookup* blocks) {
    return blocks ? blocks->find(record, start) : blockByStart(record.blocks, start);
}

}  // namespace

bool successorsAgree(int maxDepth, int depth, const FunctionRecord& c1, const FunctionRecord& c2,
                     const BlockRecord& b1, const BlockRecord& b2, BlockLookup* blocks) {
    if (b1.checksum == b2.checksum) return true;
    if (depth == maxDepth) return false;
    if (b1.successors.count() != b2.successors.count()) return false;
    uint32_t n = b1.successors.count();
    for (uint32_t i = 0; i < n; ++i) {
        const BlockRecord* x = blockAt(c1, b1.successors.get(i), blocks);
        const BlockRecord* y = blockAt(c2, b2.successors.get(i), blocks);
        if (!x || !y) return false;
        if (!successorsAgree(maxDepth, depth + 1, c1, c2, *x, *y, blocks)) return false;
    }
    return n > 0;
}

bool branchesSwapped(const FunctionRecord& c1, const FunctionRecord& c2, const BlockRecord& b1,
                     const BlockRecord& b2, BlockLookup* blocks) {
    if (b1.checksum == b2.checksum) return false;
    if (b1.instructionCount != b2.instructionCount) return false;
    if (b1.successors.count() != 2) return false;
    if (b2.successors.count() != b1.successors.count()) return false;
    const BlockRecord* x0 = blockAt(c1, b1.successors.get(0), blocks);
    const BlockRecord* x1 = blockAt(c1, b1.successors.get(1), blocks);
    const BlockRecord* y0 = blockAt(c2, b2.successors.get(0), blocks);
    const BlockRecord* y1 = blockAt(c2, b2.successors.get(1), blocks);
    if (!x0 || !x1 || !y0 || !y1) return false;
    return x0->checksum != y0->checksum && x0->checksum == y1->checksum && x1->checksum == y0->checksum;
}

FunctionRecord* walkCallerBlocks(FunctionRecord& c1, const FunctionRecord& p, FunctionRecord& c2,
                                 MatchLookups& lookups, MessageSink& messages) {
    if (c1.blocks.empty() || c2.blocks.empty()) return nullptr;
    // Marks left by an earlier walk of the same callers, made for another callee, would block this
    // one.
    clearVisited(c1);
    clearVisited(c2);

    // One frame per block pair being walked, as the recursion would hold it: the two blocks,
    // whether their branches are crossed, and the next successor position to try.
    struct Frame {
        BlockRecord* b1;
        BlockRecord* b2;
        bool swapped;
        uint32_t next;
    };
    std::vector<Frame> stack;
    FunctionRecord* partner = nullptr;

    // Entering a block pair: mark both, test their agreement and the call position. False
    // when the walk ends here with a partner; otherwise the pair's successors are to be walked
    // when it agreed (a frame is pushed), or nothing more happens below it.
    auto enter = [&](BlockRecord* b1, BlockRecord* b2) -> bool {
        // The marks are set before any test, so a pair that fails is not tried again by another
        // path of this walk.
        b1->visited = 1;
        b2->visited = 1;
        bool swapped = false;
        if (b1->checksum != b2->checksum) {
            // The exchange is tested first because `successorsAgree` compares equal positions and
            // would refuse crossed targets. A pair that passes neither test returns true without a
            // frame: the walk goes on elsewhere but not below it.
            if (branchesSwapped(c1, c2, *b1, *b2, &lookups.blocks())) swapped = true;
            else if (!successorsAgree(1, 0, c1, c2, *b1, *b2, &lookups.blocks())) return true;
        }
        uint32_t i = 0;
        // The position of p among the first block's callees carries over only when both blocks
        // have equally many. With callees (a, p, b) against (x, y, z), `i` is 1 and the candidate
        // is y. When the counts differ, or the address names no loaded function, the walk
        // continues into the successors.
        if (b1->callees.find(p.startAddress, &i) && b1->callees.count() == b2->callees.count()) {
            FunctionRecord* q = lookups.secondByStart(b2->callees.get(i));
            if (q) {
                // A function that already has a partner is not taken a second time.
                if (q->identicalFlag == 0 && q->matchedFlag == 0) {
                    partner = q;
                    return false;
                }
                messages.print(formatText("warning: possible bad asociation %x - %x\n",
                                          p.startAddress, q->startAddress));
                return true;
            }
        }
        stack.push_back({b1, b2, swapped, 0});
        return true;
    };

    if (!enter(c1.blocks[0].get(), c2.blocks[0].get())) return partner;
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Positions run over the first block's successors, and a frame is dropped once they are
        // used up.
        if (top.next >= top.b1->successors.count()) {
            stack.pop_back();
            continue;
        }
        uint32_t i = top.next++;
        // After swapped branches position 0 goes with 1 and 1 with 0; `branchesSwapped` has made
        // sure there are exactly two.
        uint32_t j = top.swapped ? (i == 0 ? 1 : i - 1) : i;
        // A position the second block lacks has no second block and is not walked.
        if (j >= top.b2->successors.count()) continue;
        BlockRecord* next1 = lookups.block(c1, top.b1->successors.get(i));
        BlockRecord* next2 = lookups.block(c2, top.b2->successors.get(j));
        // A successor that names no block is skipped and its siblings are still walked, unlike in
        // `successorsAgree`, where it fails the whole pair.
        if (!next1 || !next2) continue;
        if (next1->visited == 0 && next2->visited == 0) {
            // `top` is not used after this: entering may push a frame.
            if (!enter(next1, next2)) return partner;
        }
    }
    return nullptr;
}

FunctionRecord* matchThroughCallers(const FunctionRecord& p, MatchLookups& lookups,
                                    MessageSink& messages) {
    for (const CallerEntry& e : p.callers) {
        FunctionRecord* c1 = e.callerRecord;
        if (!c1) continue;  // its caller is not in the loaded set
        // `partnerAddress` is used only for a caller that one of the flags marks as paired.
        if (c1->identicalFlag != 1 && c1->matchedFlag != 1) continue;
        FunctionRecord* c2 = lookups.secondByStart(c1->partnerAddress);
        if (!c2 || c1->blocks.empty() || c2->blocks.empty()) continue;
        if (FunctionRecord* q = walkCallerBlocks(*c1, p, *c2, lookups, messages)) return q;
    }
    return nullptr;
}

void matchCallersPass(MatchRun& run) {
    MatchState& ws = run.ws;
    for (FunctionRecord* p : ws.deferredFirst) {
        if (FunctionRecord* q = matchThroughCallers(*p, run.lookups, run.messages)) {
            recordPair(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second);
            run.pendingSecond.remove(q);
        } else {
            ws.unmatchedFirst.push(p);
        }
    }
    // The list is emptied after the loop, since the loop is still iterating over it.
    keepOnly(ws.deferredFirst, {});

    auto sweep = [&]() {
        uint32_t made = 0;
        std::vector<FunctionRecord*> kept;
        // Functions without a partner are gathered in their old order, and the list is replaced
        // only after the iteration. If p2 stands before its only caller p1, p2 fails in the sweep
        // that pairs p1 and gets its chance in the next.
        for (FunctionRecord* p : ws.unmatchedFirst) {
            if (FunctionRecord* q = matchThroughCallers(*p, run.lookups, run.messages)) {
                recordPair(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second);
                run.pendingSecond.remove(q);
                ++made;
            } else {
                kept.push_back(p);
            }
        }
        keepOnly(ws.unmatchedFirst, std::move(kept));
        return made;
    };
    sweep();
    // This ends because every sweep that counts a match leaves fewer unmatched functions for the
    // next.
    while (sweep() > 0) {
    }
}

}  // namespace qm
