#include "support/LiteralMatching.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "analysis/Lookups.h"
#include "analysis/GraphSignature.h"
#include "matching/MatchAddressOrder.h"
#include "matching/MatchAnchors.h"
#include "matching/MatchByFullName.h"
#include "matching/MatchByName.h"
#include "matching/MatchCallGraph.h"
#include "matching/CodeIdentity.h"
#include "matching/MatchIdentical.h"
#include "matching/MatchLists.h"
#include "matching/MatchRecheckExact.h"
#include "matching/MatchRecheckNeighbours.h"
#include "matching/MatchSameShape.h"
#include "matching/MatchSteps.h"
#include "matching/MatchTableSlots.h"
#include "matching/MatchThroughCallers.h"
#include "report/LogFile.h"

namespace qm::test {

// Writes one "id(callees)-id(callees)," piece per edge, going through source blocks by id and
// successors by sorted id, so the text does not depend on the order in which blocks or successors
// are stored. Block 0 with two callees and successors 2 (no callees) and 1 (one callee) gives
// "0(2)-1(1),0(2)-2(0),". A block without successors appears only as a target, so a single block
// with no edges gives an empty text. The ids of the numbered blocks must run from 0 to n-1 without
// gaps, since they are looked up by counting.
std::string literalGraphSignature(const FunctionRecord& record, HostServices& host) {
    int32_t n = 0;
    for (const auto& b : record.blocks)
        if (b->blockId != -1) ++n;
    std::string text;
    List scratch;
    for (int32_t k = 0; k < n; ++k) {
        BlockRecord* b = blockById(record, k);
        scratch.clear();
        // A successor that was never numbered carries -1 through this unsigned list; the cast back
        // below restores it, and the edge is reported and still written.
        for (uint32_t a : b->successors) scratch.push(static_cast<uint32_t>(blockByStart(record.blocks, a)->blockId));
        scratch.sort();
        for (uint32_t s : scratch) {
            BlockRecord* S = blockById(record, static_cast<int32_t>(s));
            if (S->blockId == -1) host.message("bb %x = ID -1\n", S->startAddress);
            char piece[64];
            std::snprintf(piece, sizeof piece, "%i(%i)-%i(%i),", b->blockId,
                          static_cast<int32_t>(b->callees.count()), S->blockId,
                          static_cast<int32_t>(S->callees.count()));
            text += piece;
        }
    }
    return text;
}

// Ownership moves into set.owned while set.records keeps raw pointers to the same objects. starts
// and records are pushed together, so one index names the same function in both.
void literalInstall(ParsedAnalysis&& parsed, FunctionSet& set, HostServices& host) {
    for (auto& owned : parsed.records) {
        FunctionRecord* r = owned.get();
        r->graphSignature = literalGraphSignature(*r, host);
        r->hasSignature = true;
        set.owned.push_back(std::move(owned));
        set.starts.push(r->startAddress);
        set.records.push(r);
    }
    // Callers are linked in a second pass because a caller may stand later in the file than the
    // function it calls. An entry whose caller is not in the set keeps a null callerRecord, which
    // the readers below test for.
    for (FunctionRecord* r : set.records)
        for (CallerEntry& e : r->callers) {
            e.callerRecord = setRecordByStart(set, e.callerStart);
            if (!e.callerRecord) host.message("Warning: parent function %x doesn't exist\n", e.callerStart);
        }
}

namespace {

struct Literal {
    MatchState& ws;
    HostServices& host;
    /// The comparison uses names (set by `run`).
    bool namesUsed = false;

    // Either flag is enough: a function can serve as evidence for its neighbours whether its pair
    // was identical or merely changed.
    bool matched(const FunctionRecord& r) const { return r.identicalFlag == 1 || r.matchedFlag == 1; }

    // Tells whether two blocks agree, directly or through their successors, taken pairwise in
    // stored order down to maxDepth. With maxDepth 1, as walk calls it, two differing blocks agree
    // only if they have the same number of successors, at least one, and every successor pair has
    // equal checksums.
    int successorsAgree(int maxDepth, int depth, const FunctionRecord& c1, const FunctionRecord& c2,
                        const BlockRecord& b1, const BlockRecord& b2) {
        if (b1.checksum == b2.checksum) return 1;
        if (depth == maxDepth) return 0;
        if (b1.successors.count() != b2.successors.count()) return 0;
        for (uint32_t i = 0; i < b1.successors.count(); ++i) {
            BlockRecord* x = blockByStart(c1.blocks, b1.successors.get(i));
            BlockRecord* y = blockByStart(c2.blocks, b2.successors.get(i));
            if (!successorsAgree(maxDepth, depth + 1, c1, c2, *x, *y)) return 0;
        }
        // Reached only when the checksums differ, so two differing blocks without successors have
        // nothing to vouch for them and do not agree.
        return b1.successors.count() > 0 ? 1 : 0;
    }

    // Recognises a two-way branch whose targets changed places. If the successors of b1 have
    // checksums A and B, those of b2 must have B and A, with A different from B; two equal targets
    // do not count as swapped.
    int branchesSwapped(const FunctionRecord& c1, const FunctionRecord& c2, const BlockRecord& b1,
                        const BlockRecord& b2) {
        if (b1.checksum == b2.checksum) return 0;
        if (b1.instructionCount != b2.instructionCount) return 0;
        if (b1.successors.count() != 2) return 0;
        if (b2.successors.count() != b1.successors.count()) return 0;
        BlockRecord* x0 = blockByStart(c1.blocks, b1.successors.get(0));
        BlockRecord* x1 = blockByStart(c1.blocks, b1.successors.get(1));
        BlockRecord* y0 = blockByStart(c2.blocks, b2.successors.get(0));
        BlockRecord* y1 = blockByStart(c2.blocks, b2.successors.get(1));
        return x0->checksum != y0->checksum && x0->checksum == y1->checksum &&
               x1->checksum == y0->checksum;
    }

    // Walks a matched caller pair block by block in step, looking for the place where c1 calls p,
    // and returns the function that c2 calls at the same place. Null means that nothing was found
    // below this pair of blocks; the level above then goes on with its next successor.
    FunctionRecord* walk(int depth, FunctionRecord& c1, const FunctionRecord& p, BlockRecord* b1,
                         FunctionRecord& c2, BlockRecord* b2) {
        // The outermost call ignores the blocks passed in and starts from the first block of each
        // function. Flags left by an earlier walk must be cleared here, or blocks would be taken
        // as seen and skipped.
        if (depth == 0) {
            clearVisited(c1);
            clearVisited(c2);
            b1 = c1.blocks[0].get();
            b2 = c2.blocks[0].get();
        }
        b1->visited = 1;
        b2->visited = 1;
        int swapped = 0;
        if (b1->checksum != b2->checksum) {
            // The swap test has to come first: crossed targets differ pairwise, so successorsAgree
            // would reject them and the walk would end at this branch.
            if (branchesSwapped(c1, c2, *b1, *b2)) swapped = 1;
            else if (!successorsAgree(1, 0, c1, c2, *b1, *b2)) return nullptr;
        }
        uint32_t i = 0;
        // The position of p among the callees selects the partner: if p is callee 1 of 3 here, the
        // candidate is callee 1 in b2, which must also list 3. When the counts differ, or the
        // address is not in the second set, the walk goes on to the successors.
        if (b1->callees.find(p.startAddress, &i) && b1->callees.count() == b2->callees.count()) {
            FunctionRecord* q = recordByStart(ws.secondSet.records, b2->callees.get(i));
            if (q) {
                // A candidate that already has a pair is not taken away from it. The search below
                // these two blocks ends with a warning instead.
                if (q->identicalFlag == 0 && q->matchedFlag == 0) return q;
                host.message("warning: possible bad asociation %x - %x\n", p.startAddress, q->startAddress);
                return nullptr;
            }
        }
        for (uint32_t k = 0; k < b1->successors.count(); ++k) {
            // For a swapped branch k = 0 pairs with j = 1 and k = 1 with j = 0, so both sides
            // follow the targets with equal checksums.
            uint32_t j = swapped ? (k == 0 ? 1 : k - 1) : k;
            // Blocks with equal checksums skip the tests above, so their successor counts may
            // still differ; successors without a counterpart are left out.
            if (j >= b2->successors.count()) continue;
            BlockRecord* next1 = blockByStart(c1.blocks, b1->successors.get(k));
            BlockRecord* next2 = blockByStart(c2.blocks, b2->successors.get(j));
            // Both blocks must be new. This ends the recursion on loops and keeps a block from
            // being paired with two different ones in the same walk.
            if (!next1->visited && !next2->visited)
                if (FunctionRecord* q = walk(depth + 1, c1, p, next1, c2, next2)) return q;
        }
        return nullptr;
    }

    // Tries the callers of p in stored order and returns the first candidate a walk yields. Only
    // callers that already have a partner can help, so the result depends on the pairs made so far
    // and a later attempt may succeed where this one failed.
    FunctionRecord* throughCallers(const FunctionRecord& p) {
        for (const CallerEntry& e : p.callers) {
            FunctionRecord* c1 = e.callerRecord;
            if (!c1 || !matched(*c1)) continue;
            FunctionRecord* c2 = recordByStart(ws.secondSet.records, c1->partnerAddress);
            if (!c2 || c1->blocks.empty() || c2->blocks.empty()) continue;
            if (FunctionRecord* q = walk(0, *c1, p, nullptr, *c2, nullptr)) return q;
        }
        return nullptr;
    }

    // Looks for a matched function whose table holds p and whose partner has a table of the same
    // length holding q at the same index. If p is entry 2 of a table of 5, q must be entry 2 of a
    // table of 5 in some block of the partner.
    int sameTablePosition(const FunctionRecord& p, const FunctionRecord& q) {
        for (uint32_t u : p.tableUsers) {
            FunctionRecord* u1 = recordByStart(ws.firstSet.records, u);
            if (!u1 || !matched(*u1)) continue;
            FunctionRecord* u2 = recordByStart(ws.secondSet.records, u1->partnerAddress);
            if (!u2) continue;
            for (const auto& B : u1->blocks) {
                if (B->tableTargets.empty() || !B->tableTargets.contains(p.startAddress)) continue;
                uint32_t i = 0;
                B->tableTargets.find(p.startAddress, &i);
                for (const auto& C : u2->blocks)
                    if (!C->tableTargets.empty() && C->tableTargets.count() == B->tableTargets.count() &&
                        C->tableTargets.get(i) == q.startAddress)
                        return 1;
            }
        }
        return 0;
    }

    // The steps, one method each, under the names of the production table.

    /// The features of a record: the entry at its position in its set.
    const FunctionFeatures* featuresOf(const FunctionRecord* r) const {
        // The feature vectors run parallel to the records of each set. A vector shorter than its
        // set gives null for the records beyond its end.
        for (uint32_t i = 0; i < ws.firstSet.records.count(); ++i)
            if (ws.firstSet.records.get(i) == r)
                return i < ws.firstFeatures.functions.size() ? &ws.firstFeatures.functions[i] : nullptr;
        for (uint32_t i = 0; i < ws.secondSet.records.count(); ++i)
            if (ws.secondSet.records.get(i) == r)
                return i < ws.secondFeatures.functions.size() ? &ws.secondFeatures.functions[i] : nullptr;
        return nullptr;
    }

    // The names of a record that count as evidence, in the form used for comparison. Two full
    // names may reduce to the same compared form, so repeats are dropped while the order of first
    // appearance stays; fullNames tries the names in that order.
    std::vector<std::string> evidenceNames(const FunctionRecord* r) const {
        std::vector<std::string> out;
        const FunctionFeatures* f = featuresOf(r);
        if (!f) return out;
        for (const std::string& full : f->names) {
            if (!isEvidenceName(full)) continue;
            std::string n(comparedName(full));
            if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
        }
        return out;
    }

    // Files a pair found by name as identical or changed, according to isIdentical. recordMatch
    // also takes both functions off the pending lists, so loops over those lists need a copy or an
    // index correction.
    void pairByName(FunctionRecord* p, FunctionRecord* q) {
        if (isIdentical(*p, *q))
            recordMatch(1, p, q, ws.identicalPairs.first, ws.identicalPairs.second, ws.pendingFirst,
                        ws.pendingSecond);
        else
            recordMatch(0, p, q, ws.changedPairs.first, ws.changedPairs.second, ws.pendingFirst,
                        ws.pendingSecond);
    }

    /// How many of p's callers are paired with a caller of q.
    uint32_t agreeingCallers(const FunctionRecord& p, const FunctionRecord& q) const {
        uint32_t n = 0;
        for (const CallerEntry& e : p.callers) {
            if (!e.callerRecord || !matched(*e.callerRecord)) continue;
            bool found = false;
            for (const CallerEntry& f : q.callers) found = found || f.callerStart == e.callerRecord->partnerAddress;
            if (found) ++n;
        }
        return n;
    }

    static bool holds(const std::vector<std::string>& names, const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    }

    // Functions set aside by fullNames, each with the matchedFlag it had before, so that
    // namedUnmatched can put the flag back.
    std::vector<std::pair<FunctionRecord*, int32_t>> namedFirst{}, namedSecond{};

    bool waitingFirst(const FunctionRecord* r) const {
        const std::vector<FunctionRecord*>& v = ws.pendingFirst.values();
        return std::find(v.begin(), v.end(), r) != v.end();
    }
    bool waitingSecond(const FunctionRecord* r) const {
        const std::vector<FunctionRecord*>& v = ws.pendingSecond.values();
        return std::find(v.begin(), v.end(), r) != v.end();
    }

    // Pairs by full name in passes of falling certainty: names unique on both sides, shared names,
    // demangled forms, then compiler clones. What still has a mangled name afterwards is withheld
    // from the steps that follow. Without loaded features nothing is paired or set aside, and
    // namedUnmatched later has nothing to do.
    void fullNames() {
        if (!ws.featuresLoaded) return;
        // Holders of a name count among the functions waiting when the step begins.
        const std::vector<FunctionRecord*> firstWaiting = ws.pendingFirst.values();
        const std::vector<FunctionRecord*> secondWaiting = ws.pendingSecond.values();
        auto holders = [&](const std::vector<FunctionRecord*>& side, const std::string& n) {
            std::vector<FunctionRecord*> out;
            for (FunctionRecord* r : side)
                if (holds(evidenceNames(r), n)) out.push_back(r);
            return out;
        };
        // Unique names.
        for (FunctionRecord* p : firstWaiting) {
            for (const std::string& n : evidenceNames(p)) {
                std::vector<FunctionRecord*> mine = holders(firstWaiting, n), theirs = holders(secondWaiting, n);
                // Uniqueness is judged on the lists as they were at the start, so a name held by
                // two functions stays shared even after one of them is paired. The partner may
                // have been taken through another of its names, hence the separate test that it
                // still waits.
                if (mine.size() != 1 || theirs.size() != 1 || !waitingSecond(theirs[0])) continue;
                pairByName(p, theirs[0]);
                break;
            }
        }
        // Shared names.
        for (FunctionRecord* p : firstWaiting) {
            if (!waitingFirst(p)) continue;
            for (const std::string& n : evidenceNames(p)) {
                FunctionRecord* best = nullptr;
                uint32_t bestScore = 0;
                for (FunctionRecord* q : holders(secondWaiting, n)) {
                    if (!waitingSecond(q)) continue;
                    uint32_t score = agreeingCallers(*p, *q);
                    // The first candidate is accepted even with a score of 0, and only a strictly
                    // higher score replaces it, so a tie goes to the one earlier in the list.
                    // Pairs made for earlier functions raise the scores of later ones.
                    if (!best || score > bestScore) {
                        best = q;
                        bestScore = score;
                    }
                }
                if (!best) continue;
                pairByName(p, best);
                break;
            }
        }
        // Demangled forms held once on each side.
        for (FunctionRecord* p : std::vector<FunctionRecord*>(ws.pendingFirst.values())) {
            const FunctionFeatures* f = featuresOf(p);
            if (!f || f->demangledName.empty()) continue;
            uint32_t mine = 0, theirs = 0;
            FunctionRecord* q = nullptr;
            for (FunctionRecord* r : ws.firstSet.records)
                if (const FunctionFeatures* g = featuresOf(r); g && g->demangledName == f->demangledName) ++mine;
            for (FunctionRecord* r : ws.secondSet.records)
                if (const FunctionFeatures* g = featuresOf(r); g && g->demangledName == f->demangledName) {
                    ++theirs;
                    q = r;
                }
            // The counts cover the whole sets, paired functions included, so a form also held by a
            // function already paired is not unique. Testing theirs first ensures that q is set
            // before it is used.
            if (mine != 1 || theirs != 1 || !waitingSecond(q)) continue;
            pairByName(p, q);
        }
        // Compiler clones: functions none of whose names the waiting functions of the other
        // side held when the step began, paired by a source name that one such function
        // still waiting on each side holds.
        const std::vector<FunctionRecord*> firstAtClones = ws.pendingFirst.values();
        const std::vector<FunctionRecord*> secondAtClones = ws.pendingSecond.values();
        // True when the record has evidence names and none of them occurs in the other list. A
        // record without such names gives false, since it has nothing to derive a source name
        // from.
        auto unheld = [&](FunctionRecord* r, const std::vector<FunctionRecord*>& other) {
            for (const std::string& n : evidenceNames(r))
                if (!holders(other, n).empty()) return false;
            return !evidenceNames(r).empty();
        };
        // Collects the functions of one side that qualify as clones of source name k. The inner
        // break counts a function once even if several of its names lead to k, which keeps the
        // test for a single holder correct.
        auto sourceHolders = [&](const std::vector<FunctionRecord*>& side, const std::vector<FunctionRecord*>& other,
                                 std::string_view k) {
            std::vector<FunctionRecord*> out;
            for (FunctionRecord* r : side) {
                if (!unheld(r, other)) continue;
                for (const std::string& n : evidenceNames(r))
                    if (cloneSourceName(n) == k) {
                        out.push_back(r);
                        break;
                    }
            }
            return out;
        };
        for (FunctionRecord* p : firstAtClones) {
            // Checked against the list from the start of the step, not the shorter one of this
            // pass: a function whose exact name existed on the other side is no clone candidate,
            // even if that holder has since been paired.
            if (!unheld(p, secondWaiting)) continue;
            for (const std::string& n : evidenceNames(p)) {
                std::string_view k = cloneSourceName(n);
                std::vector<FunctionRecord*> mine = sourceHolders(firstAtClones, secondWaiting, k);
                std::vector<FunctionRecord*> theirs = sourceHolders(secondAtClones, firstWaiting, k);
                if (mine.size() != 1 || theirs.size() != 1 || !waitingSecond(theirs[0])) continue;
                pairByName(p, theirs[0]);
                break;
            }
        }
        // Second clone pass, for source names with several holders: the candidate with the most
        // agreeing callers wins, as with shared names above.
        for (FunctionRecord* p : firstAtClones) {
            if (!waitingFirst(p) || !unheld(p, secondWaiting)) continue;
            for (const std::string& n : evidenceNames(p)) {
                FunctionRecord* best = nullptr;
                uint32_t bestScore = 0;
                for (FunctionRecord* q : sourceHolders(secondAtClones, firstWaiting, cloneSourceName(n))) {
                    if (!waitingSecond(q)) continue;
                    uint32_t score = agreeingCallers(*p, *q);
                    if (!best || score > bestScore) {
                        best = q;
                        bestScore = score;
                    }
                }
                if (!best) continue;
                pairByName(p, best);
                break;
            }
        }
        // The functions with a mangled name left over wait aside.
        auto mangled = [&](FunctionRecord* r) {
            for (const std::string& n : evidenceNames(r))
                if (isMangledName(n)) return true;
            return false;
        };
        // Removing entry i moves the next one into its place, so i steps back. At 0 it wraps
        // around and the increment of the loop brings it back to 0.
        for (uint32_t i = 0; i < ws.pendingFirst.count(); ++i) {
            FunctionRecord* p = ws.pendingFirst.get(i);
            if (!mangled(p)) continue;
            namedFirst.push_back({p, p->matchedFlag});
            // Raising the flag keeps walk from returning this function as a partner, and taking it
            // off the pending list hides it from the steps that scan that list.
            p->matchedFlag = 1;
            ws.pendingFirst.removeAt(i--);
        }
        for (uint32_t i = 0; i < ws.pendingSecond.count(); ++i) {
            FunctionRecord* q = ws.pendingSecond.get(i);
            if (!mangled(q)) continue;
            namedSecond.push_back({q, q->matchedFlag});
            q->matchedFlag = 1;
            ws.pendingSecond.removeAt(i--);
        }
    }

    // Ends the withholding begun by fullNames: flags are restored and the functions listed as
    // unmatched. Doing this earlier would expose them to callers and tables, which search
    // unmatchedFirst. Clearing the lists makes a second call harmless.
    void namedUnmatched() {
        for (auto [p, flag] : namedFirst) {
            p->matchedFlag = flag;
            ws.unmatchedFirst.push(p);
        }
        for (auto [q, flag] : namedSecond) {
            q->matchedFlag = flag;
            ws.unmatchedSecond.push(q);
        }
        namedFirst.clear();
        namedSecond.clear();
    }

    // Pairs each named function with the first pending one that sameName accepts, in list order.
    // Empty names and names starting with "sub_" are passed over on the first side.
    void names() {
        RecordList& pf = ws.pendingFirst;
        RecordList& ps = ws.pendingSecond;
        for (uint32_t i = 0; i < pf.count(); ++i) {
            FunctionRecord* p = pf.get(i);
            if (p->name.compare(0, 4, "sub_") == 0 || p->name.empty()) continue;
            for (uint32_t j = 0; j < ps.count(); ++j) {
                FunctionRecord* q = ps.get(j);
                if (!sameName(*p, *q)) continue;
                if (isIdentical(*p, *q))
                    recordMatch(1, p, q, ws.identicalPairs.first, ws.identicalPairs.second, pf, ps);
                else
                    recordMatch(0, p, q, ws.changedPairs.first, ws.changedPairs.second, pf, ps);
                // recordMatch has removed p, so the next function now stands at index i. The
                // unsigned wrap at 0 is undone by the increment of the loop.
                --i;
                break;
            }
        }
    }

    // Empties pendingFirst: each function is either paired with the first identical one or moved
    // to deferredFirst, where the later steps look for it.
    void identical() {
        RecordList& pf = ws.pendingFirst;
        RecordList& ps = ws.pendingSecond;
        while (pf.count() > 0) {
            FunctionRecord* p = pf.get(0);
            bool done = false;
            // A single-block function whose graph checksum has its low 12 bits zero, such as
            // 0x3000, is deferred without a search. A value of 0x3001, or a second block, lets it
            // be compared.
            if (p->blockCount > 1 || (p->graphChecksum & 0xFFF) != 0) {
                for (uint32_t j = 0; j < ps.count(); ++j) {
                    FunctionRecord* q = ps.get(j);
                    if (isIdentical(*p, *q)) {
                        recordMatch(1, p, q, ws.identicalPairs.first, ws.identicalPairs.second, pf, ps);
                        done = true;
                        break;
                    }
                }
            }
            if (!done) {
                ws.deferredFirst.push(p);
                pf.removeValue(p);
            }
        }
    }

    // Gives each deferred function the first pending one of the same shape. The pair is filed as
    // changed without testing isIdentical; recheckChanged can still promote it.
    void sameShape() {
        RecordList& ps = ws.pendingSecond;
        RecordList& df = ws.deferredFirst;
        for (uint32_t i = 0; i < df.count(); ++i) {
            FunctionRecord* p = df.get(i);
            for (uint32_t j = 0; j < ps.count(); ++j) {
                FunctionRecord* q = ps.get(j);
                if (isSameShape(*p, *q)) {
                    recordMatch(0, p, q, ws.changedPairs.first, ws.changedPairs.second, df, ps);
                    --i;
                    break;
                }
            }
        }
    }

    // Empties deferredFirst into changed pairs or unmatchedFirst, then keeps searching
    // unmatchedFirst. Each new pair is a matched caller for the functions it calls, so matches can
    // spread down the call graph from sweep to sweep.
    void callers() {
        RecordList& ps = ws.pendingSecond;
        RecordList& df = ws.deferredFirst;
        while (df.count() > 0) {
            FunctionRecord* p = df.get(0);
            if (FunctionRecord* q = throughCallers(*p)) {
                recordMatch(0, p, q, ws.changedPairs.first, ws.changedPairs.second, df, ps);
            } else {
                ws.unmatchedFirst.push(p);
                df.removeValue(p);
            }
        }
        RecordList& uf = ws.unmatchedFirst;
        auto sweep = [&]() {
            int made = 0;
            for (uint32_t i = 0; i < uf.count(); ++i) {
                FunctionRecord* p = uf.get(i);
                if (FunctionRecord* q = throughCallers(*p)) {
                    recordMatch(0, p, q, ws.changedPairs.first, ws.changedPairs.second, uf, ps);
                    --i;
                    ++made;
                }
            }
            return made;
        };
        // The result of this first sweep is not looked at, so at least two sweeps run. Each sweep
        // can repeat the warnings printed by walk, so the number of sweeps shows in the messages.
        sweep();
        while (sweep() > 0) {
        }
    }

    // Works on unmatchedFirst, so it sees only functions that earlier steps have given up on, and
    // needs matched table users to say anything.
    void tables() {
        RecordList& ps = ws.pendingSecond;
        RecordList& uf = ws.unmatchedFirst;
        for (uint32_t i = 0; i < uf.count(); ++i) {
            FunctionRecord* p = uf.get(i);
            if (p->tableUsers.empty()) continue;
            for (uint32_t j = 0; j < ps.count(); ++j) {
                FunctionRecord* q = ps.get(j);
                if (!q->tableUsers.empty() && sameTablePosition(*p, *q)) {
                    recordMatch(0, p, q, ws.changedPairs.first, ws.changedPairs.second, uf, ps);
                    --i;
                    break;
                }
            }
        }
    }

    // Closes the second side, keeping the order of the list. Steps that take candidates from
    // pendingSecond find none after this.
    void restOfSecond() {
        RecordList& ps = ws.pendingSecond;
        while (ps.count() > 0) {
            ws.unmatchedSecond.push(ps.get(0));
            ps.removeAt(0);
        }
    }

    // Moves single-block pairs that are in fact identical out of the changed list. They arise
    // because identical defers some single-block functions unsearched, and sameShape, callers and
    // tables then file their pairs as changed. recordMatch is given the two changed lists as its
    // sources, so the pair leaves both and k steps back.
    void recheckChanged() {
        PairList& ch = ws.changedPairs;
        for (uint32_t k = 0; k < ch.count(); ++k) {
            FunctionRecord* p = ch.first.get(k);
            FunctionRecord* q = ch.second.get(k);
            if (p->blockCount == 1 && isIdentical(*p, *q)) {
                recordMatch(1, p, q, ws.identicalPairs.first, ws.identicalPairs.second, ch.first, ch.second);
                --k;
            }
        }
    }

    // The extended steps decide among candidates by similarity, not by list order, so each is
    // its own oracle: it runs here on a run of its own, built from the lists as they stand.
    template <void (*Step)(MatchRun&)>
    void extendedStep() {
        MatchRun run(ws, host);
        // The run is new for each step, so the setting has to be handed over every time before the
        // step starts.
        run.namesUsed = namesUsed;
        Step(run);
    }

    void recheckExtended() { recheckChanged(); }

    // Splits the changed pairs three ways: the same shape goes to suspicious, a differing shape
    // with equal graph signatures to double suspicious, and pairs with different signatures stay.
    // It relies on the signatures literalInstall stored.
    void classify() {
        PairList& ch = ws.changedPairs;
        // The index advances only when a pair stays, because a removal brings the next pair to k.
        // Both lists are cut at the same index to keep partners aligned.
        for (uint32_t k = 0; k < ch.count();) {
            FunctionRecord* p = ch.first.get(k);
            FunctionRecord* q = ch.second.get(k);
            if (isSameShape(*p, *q)) {
                ch.first.removeAt(k);
                ch.second.removeAt(k);
                ws.suspiciousPairs.first.push(p);
                ws.suspiciousPairs.second.push(q);
            } else if (p->graphSignature != q->graphSignature) {
                ++k;
            } else {
                ch.first.removeAt(k);
                ch.second.removeAt(k);
                ws.doubleSuspiciousPairs.first.push(p);
                ws.doubleSuspiciousPairs.second.push(q);
            }
        }
    }

    using Form = void (Literal::*)();

    /// The literal form of the production step of that name; an error naming the step when
    /// there is none, so a step added to the table without its literal form fails every
    /// comparison against this oracle instead of being skipped.
    static Form formOf(std::string_view name) {
        static const std::pair<std::string_view, Form> Forms[] = {
            {"full-names", &Literal::fullNames},
            {"names", &Literal::names},
            {"identical", &Literal::identical},
            {"same-shape", &Literal::sameShape},
            {"callers", &Literal::callers},
            {"tables", &Literal::tables},
            {"rest-of-second", &Literal::restOfSecond},
            {"recheck-changed", &Literal::recheckChanged},
            {"recheck-exact", &Literal::extendedStep<recheckExactPairs>},
            {"anchors", &Literal::extendedStep<matchAnchors>},
            {"call-graph", &Literal::extendedStep<matchCallGraph>},
            {"table-slots", &Literal::extendedStep<matchTableSlots>},
            {"address-order", &Literal::extendedStep<matchAddressOrder>},
            {"recheck-neighbours", &Literal::extendedStep<recheckNeighbourPairs>},
            {"recheck-extended", &Literal::recheckExtended},
            {"named-unmatched", &Literal::namedUnmatched},
            {"same-code", &Literal::extendedStep<settleIdentityByCode>},
            {"classify", &Literal::classify},
        };
        for (const auto& [n, form] : Forms)
            if (n == name) return form;
        throw std::logic_error("the literal matching has no form of the step \"" + std::string(name) + "\"");
    }

    /// The steps the production table runs for these options, in its order.
    void run(const MatchOptions& options) {
        // Looks up every step of the table before running one, so a missing form raises the error
        // even when the options leave that step out, and before any list has changed.
        for (const MatchStep& step : matchStepTable()) formOf(step.name);
        namesUsed = options.useSymbols == 1;
        for (const MatchStep* step : matchSteps(options)) {
            (this->*formOf(step->name))();
            // Called after each step, while the pairs that step added can still be told from those
            // of the next.
            notePairs(ws, step->name);
        }
    }
};

}  // namespace

void literalMatchFunctions(MatchState& ws, HostServices& host, const MatchOptions& options) {
    Literal{ws, host}.run(options);
}

std::string literalCompare(MatchState& ws, HostServices& host, const std::string& firstBytes,
                           const std::string& secondBytes, const std::string& firstName,
                           const std::string& secondName, const std::string& logPath, int useSymbols) {
    // Both images must carry the version tag; otherwise nothing is parsed and the sets stay as
    // they were.
    if (!hasAnalysisVersionTag(firstBytes) || !hasAnalysisVersionTag(secondBytes)) {
        host.message("ERROR: Different file versions, please take the analysis again\n");
        return {};
    }
    // Both images are parsed before either is installed, so a failure in the second leaves ws
    // untouched. The loading messages therefore appear only once both have parsed.
    Result<ParsedAnalysis> first = parseAnalysisEntries(firstBytes, 4, firstName);
    if (!first) return {};
    Result<ParsedAnalysis> second = parseAnalysisEntries(secondBytes, 4, secondName);
    if (!second) return {};
    host.message("loading %s ...\n", firstName.c_str());
    literalInstall(std::move(first).value(), ws.firstSet, host);
    // Every installed function starts as pending, in the order of its set. The steps scan these
    // lists from the front, so this order settles which of several equal candidates is taken. ws
    // should be empty beforehand, since functions already in the set would be queued again.
    for (FunctionRecord* r : ws.firstSet.records) ws.pendingFirst.push(r);
    host.message("loading %s ...\n", secondName.c_str());
    literalInstall(std::move(second).value(), ws.secondSet, host);
    for (FunctionRecord* r : ws.secondSet.records) ws.pendingSecond.push(r);
    host.message("loaded functions for file1: %i\n", static_cast<int32_t>(ws.pendingFirst.count()));
    host.message("loaded functions for file2: %i\n", static_cast<int32_t>(ws.pendingSecond.count()));
    host.message("comparing functions ...\n");
    MatchOptions options;
    options.useSymbols = useSymbols;
    literalMatchFunctions(ws, host, options);
    std::string log = writeReport(ws, host);
    // logPath serves only this message; the text itself goes back to the caller.
    host.message("logued output in %s\n", logPath.c_str());
    return log;
}

}  // namespace qm::test
