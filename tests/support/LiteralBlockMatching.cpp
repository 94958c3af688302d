#include "support/LiteralBlockMatching.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GraphSignature.h"
#include "analysis/Lookups.h"
#include "blockmatching/BlockMatchSteps.h"
#include "matching/MatchThroughCallers.h"

namespace qm::literal {

namespace {

using Form = void (BlockMatcher::*)();

/// The literal form of the step of that name: a pass of the matcher, or null for a step of the
/// extended pairing (written once, with no faster form to check). An error naming the step when
/// it is not known, so a step added to the table without its literal form (or without saying
/// it has none) fails every comparison against this oracle instead of being skipped.
Form formOf(std::string_view name) {
    static const std::pair<std::string_view, Form> Forms[] = {
        {"entry-pairing", &BlockMatcher::entryPairing},
        {"seed", &BlockMatcher::seed},
        {"entry-fallback", &BlockMatcher::entryFallback},
        {"propagate", &BlockMatcher::propagate},
        {"best-unique", &BlockMatcher::bestUnique},
        {"drop-matcher", nullptr},
        {"entries", nullptr},
        {"calls", nullptr},
        {"values", nullptr},
        {"shape", nullptr},
        {"edges", nullptr},
        {"between", nullptr},
        {"edges-loose", nullptr},
        {"exits", nullptr},
        {"cleanup", nullptr},
    };
    for (const auto& [n, form] : Forms)
        if (n == name) return form;
    throw std::logic_error("the literal block matcher has no form of the step \"" + std::string(name) + "\"");
}

}  // namespace

BlockRecord* BlockMatcher::successorBlock(FunctionRecord& r, const BlockRecord* x, uint32_t i) {
    return blockByStart(r.blocks, x->successors.get(i));
}

void BlockMatcher::record(BlockRecord* a, BlockRecord* b, int32_t kind) {
    a->matchId = counter;
    b->matchId = counter;
    a->matchKind = kind;
    b->matchKind = kind;
    ++counter;
}

int BlockMatcher::kindOf(const BlockRecord* a, const BlockRecord* b) {
    if (a->checksum == b->checksum) return 0;
    if (a->instructionCount == b->instructionCount) return 1;
    return 2;
}

int BlockMatcher::pairBlocks(BlockRecord* a, BlockRecord* b) {
    if (a->successors.count() != b->successors.count()) return 0;
    if (a->instructionCount == b->instructionCount) {
        if (a->byteCount != b->byteCount) return 0;
        record(a, b, a->checksum == b->checksum ? 0 : 1);
    } else {
        if (!successorsAgree(1, 0, A, B, *a, *b)) return 0;
        record(a, b, kindOf(a, b));
    }
    a->visited = 1;
    b->visited = 1;
    for (uint32_t i = 0; i < a->successors.count(); ++i) {
        BlockRecord* x = successorBlock(A, a, i);
        BlockRecord* y = successorBlock(B, b, i);
        if (!x->visited && !y->visited) pairBlocks(x, y);
    }
    std::vector<BlockRecord*> pa, pb;
    blockPredecessors(A, *a, pa);
    blockPredecessors(B, *b, pb);
    for (BlockRecord* x : pa)
        for (BlockRecord* y : pb)
            if (x->byteCount == y->byteCount && !x->visited && !y->visited) pairBlocks(x, y);
    return 1;
}

int BlockMatcher::crossed(BlockRecord* a, BlockRecord* b) {
    if (a->successors.count() != 2 || b->successors.count() != 2) return 0;
    BlockRecord* a0 = successorBlock(A, a, 0);
    BlockRecord* a1 = successorBlock(A, a, 1);
    BlockRecord* b0 = successorBlock(B, b, 0);
    BlockRecord* b1 = successorBlock(B, b, 1);
    if (a0->matchId == -1 || a1->matchId == -1 || b0->matchId == -1 || b1->matchId == -1) return 0;
    return a0->matchId == b1->matchId && a1->matchId == b0->matchId;
}

void BlockMatcher::tally(int maxDepth, int depth, BlockRecord* a, BlockRecord* b, SimilarityTally& t) {
    if (a->matchId != -1 && a->matchId == b->matchId) {
        t.agree++;
        return;
    }
    if (crossed(a, b)) {
        t.agree++;
        return;
    }
    if (a->matchId != b->matchId) {
        t.disagree++;
        return;
    }
    if (a->successors.count() != b->successors.count()) {
        t.disagree++;
        return;
    }
    if (depth == maxDepth) {
        t.half++;
        return;
    }
    for (uint32_t i = 0; i < a->successors.count(); ++i)
        tally(maxDepth, depth + 1, successorBlock(A, a, i), successorBlock(B, b, i), t);
}

uint32_t BlockMatcher::similarity(int maxDepth, BlockRecord* a, BlockRecord* b) {
    SimilarityTally t;
    tally(maxDepth, 0, a, b, t);
    uint32_t total = t.agree + t.half + t.disagree;
    if (total == 0) return 0;
    return (t.agree * 100) / total + ((t.half * 100) / 2) / total;
}

void BlockMatcher::entryPairing() { pairBlocks(A.blocks[0].get(), B.blocks[0].get()); }

void BlockMatcher::seed() {
    for (auto& ua : A.blocks) {
        BlockRecord* a = ua.get();
        if (a->matchId != -1) continue;
        for (auto& ub : B.blocks) {
            BlockRecord* b = ub.get();
            if (b->matchId == -1 && b->checksum == a->checksum && b->instructionCount == a->instructionCount &&
                b->byteCount == a->byteCount && similarity(1, a, b) >= 50)
                pairBlocks(a, b);
        }
    }
}

void BlockMatcher::entryFallback() {
    BlockRecord* ea = A.blocks[0].get();
    BlockRecord* eb = B.blocks[0].get();
    if (ea->matchId == -1 && eb->matchId == -1 && similarity(1, ea, eb) > 50) record(ea, eb, kindOf(ea, eb));
}

void BlockMatcher::propagate() {
    uint32_t i = 0;
    while (i < A.blockCount) {
        BlockRecord* a = A.blocks[i].get();
        if (a->matchId == -1) {
            ++i;
            continue;
        }
        BlockRecord* b = blockByMatchId(B, a->matchId);
        if (a->successors.count() != b->successors.count()) {
            ++i;
            continue;
        }
        bool restart = false;
        for (uint32_t j = 0; j < a->successors.count() && !restart; ++j) {
            BlockRecord* sa = successorBlock(A, a, j);
            BlockRecord* sb = successorBlock(B, b, j);
            if (sa->matchId == -1 && sb->matchId == -1) {
                uint32_t s1 = similarity(1, sa, sb);
                uint32_t s2 = similarity(2, sa, sb);
                if (s2 >= s1 && s2 >= 50) {
                    record(sa, sb, kindOf(sa, sb));
                    restart = true;
                }
            }
        }
        i = restart ? 0 : i + 1;
    }
}

void BlockMatcher::bestUnique() {
    uint32_t i = 0;
    while (i < A.blockCount) {
        BlockRecord* a = A.blocks[i].get();
        if (a->matchId != -1) {
            ++i;
            continue;
        }
        BlockRecord* best = nullptr;
        uint32_t bestScore = 0, ties = 0;
        for (auto& ub : B.blocks) {
            BlockRecord* b = ub.get();
            if (b->matchId != -1) continue;
            uint32_t s = similarity(1, a, b);
            if (s > bestScore) {
                best = b;
                bestScore = s;
                ties = 1;
            } else if (s == bestScore) ties++;
        }
        if (best && bestScore > 50 && ties == 1) {
            record(a, best, kindOf(a, best));
            i = 0;
        } else {
            ++i;
        }
    }
}

void BlockMatcher::run() {
    for (const BlockMatchStep& step : blockMatchStepTable()) formOf(step.name);
    for (auto* r : {&A, &B})
        for (auto& b : r->blocks) {
            b->visited = 0;
            b->matchId = -1;
            b->matchKind = -1;
        }
    counter = 0;
    if (A.blocks.empty() || B.blocks.empty()) return;
    for (const BlockMatchStep& step : blockMatchStepTable()) {
        if (step.phase != BlockStepPhase::Matcher) continue;
        Form form = formOf(step.name);
        if (!form) throw std::logic_error(std::string("the literal block matcher has no pass \"") + step.name + "\"");
        (this->*form)();
    }
}

}  // namespace qm::literal
