// The block matcher: which blocks of two functions correspond, their pair numbers and kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Lookups.h"
#include "blockmatching/BlockMatchSteps.h"
#include "blockmatching/BlockMatcher.h"
#include "analysis/GraphSignature.h"
#include "support/LiteralBlockMatching.h"
#include "support/RecordGenerator.h"

namespace qm {
namespace {

using test::BlockShape;
using test::handRecord;

BlockRecord* block(FunctionRecord& r, uint32_t start) { return blockByStart(r.blocks, start); }

/// (matchId, matchKind) of the block starting at `start`.
std::pair<int32_t, int32_t> pairOf(FunctionRecord& r, uint32_t start) {
    BlockRecord* b = block(r, start);
    return {b->matchId, b->matchKind};
}

TEST(BlockMatcher, IdenticalGraphsArePairedDepthFirstSuccessorsBeforePredecessorsWithKindZero) {
    // 10 -> 20, 30; 20 -> 40; 30 -> 40. From the entries: 10 (#0), its first successor 20 (#1),
    // 20's successor 40 (#2); 40's predecessors then give 30 (#3).
    std::vector<BlockShape> g = {
        {0x10, 3, 9, 0xA, {0x20, 0x30}},
        {0x20, 2, 5, 0xB, {0x40}},
        {0x30, 4, 7, 0xC, {0x40}},
        {0x40, 1, 1, 0xD, {}},
    };
    FunctionRecord a = handRecord(g), b = handRecord(g);
    int32_t pairs = -1;
    EXPECT_EQ(matchBlocks(a, b, &pairs), 1);
    EXPECT_EQ(pairs, 4);
    const std::vector<std::pair<uint32_t, int32_t>> expected = {{0x10, 0}, {0x20, 1}, {0x40, 2}, {0x30, 3}};
    for (auto [start, id] : expected) {
        EXPECT_EQ(pairOf(a, start), std::make_pair(id, 0)) << std::hex << start;
        EXPECT_EQ(pairOf(b, start), std::make_pair(id, 0)) << std::hex << start;
        EXPECT_EQ(block(a, start)->visited, 1);
    }
}

TEST(BlockMatcher, PairBlocksNeverPairsEqualInstructionCountsWithDifferentByteCounts) {
    // The successors have equal checksums, yet the byte counts of the entries differ.
    FunctionRecord a = handRecord({{0x10, 3, 10, 0x1, {0x20}}, {0x20, 1, 1, 0x7, {}}});
    FunctionRecord b = handRecord({{0x10, 3, 11, 0x1, {0x20}}, {0x20, 1, 1, 0x7, {}}});
    BlockMatcher m(a, b);
    m.reset();
    EXPECT_EQ(m.pairBlocks(a.blocks[0].get(), b.blocks[0].get()), 0);
    EXPECT_EQ(m.matchCounter(), 0);
    EXPECT_EQ(a.blocks[0]->matchId, -1);
    EXPECT_EQ(a.blocks[0]->visited, 0);

    // The whole matcher: the exit blocks score 0 (empty tally), the entries only a half (50),
    // which is not above 50 for the entry fallback or pairBestUnique. Nothing is paired.
    int32_t pairs = -1;
    matchBlocks(a, b, &pairs);
    EXPECT_EQ(pairs, 0);
    for (auto* r : {&a, &b})
        for (auto& blk : r->blocks) EXPECT_EQ(std::make_pair(blk->matchId, blk->matchKind), std::make_pair(-1, -1));
}

TEST(BlockMatcher, PairBlocksWithDifferentInstructionCountsNeedsAgreeingSuccessors) {
    struct Case {
        const char* what;
        std::vector<BlockShape> first, second;
        int32_t expectedKind;  // of the entries; -1: not paired
    };
    const std::vector<Case> cases = {
        {"successor checksums agree: kind 2",
         {{0x10, 3, 9, 0x1, {0x20}}, {0x20, 1, 1, 0x7, {}}},
         {{0x10, 4, 9, 0x2, {0x20}}, {0x20, 2, 2, 0x7, {}}}, 2},
        {"own checksums equal: kind 0",
         {{0x10, 3, 9, 0x1, {0x20}}, {0x20, 1, 1, 0x7, {}}},
         {{0x10, 4, 9, 0x1, {0x20}}, {0x20, 2, 2, 0x8, {}}}, 0},
        {"successor checksums differ: not paired",
         {{0x10, 3, 9, 0x1, {0x20}}, {0x20, 1, 1, 0x7, {}}},
         {{0x10, 4, 9, 0x2, {0x20}}, {0x20, 2, 2, 0x8, {}}}, -1},
        {"no successors, checksums differ: not paired",
         {{0x10, 3, 9, 0x1, {}}}, {{0x10, 4, 9, 0x2, {}}}, -1},
        {"different successor counts: not paired",
         {{0x10, 3, 9, 0x1, {0x20}}, {0x20, 1, 1, 0x7, {}}},
         {{0x10, 3, 9, 0x1, {}}}, -1},
    };
    for (const Case& c : cases) {
        FunctionRecord a = handRecord(c.first), b = handRecord(c.second);
        BlockMatcher m(a, b);
        m.reset();
        int paired = m.pairBlocks(a.blocks[0].get(), b.blocks[0].get());
        EXPECT_EQ(paired, c.expectedKind >= 0 ? 1 : 0) << c.what;
        EXPECT_EQ(a.blocks[0]->matchKind, c.expectedKind) << c.what;
        EXPECT_EQ(b.blocks[0]->matchKind, c.expectedKind) << c.what;
    }
}

/// Two-way blocks 10 in each function whose successors are set up by hand.
struct TwoWay {
    FunctionRecord a = handRecord({{0x10, 2, 4, 0x1, {0x20, 0x30}}, {0x20, 1, 1, 0x2, {}}, {0x30, 1, 1, 0x3, {}}});
    FunctionRecord b = handRecord({{0x10, 2, 4, 0x1, {0x20, 0x30}}, {0x20, 1, 1, 0x3, {}}, {0x30, 1, 1, 0x2, {}}});
};

TEST(BlockMatcher, CrossedBranchesScoreAsFullAgreement) {
    TwoWay t;
    BlockMatcher m(t.a, t.b);
    m.reset();
    block(t.a, 0x20)->matchId = 100;
    block(t.b, 0x30)->matchId = 100;
    block(t.a, 0x30)->matchId = 101;
    block(t.b, 0x20)->matchId = 101;
    EXPECT_EQ(m.crossedBranches(block(t.a, 0x10), block(t.b, 0x10)), 1);
    SimilarityTally tally;
    m.tallySimilarity(1, 0, block(t.a, 0x10), block(t.b, 0x10), tally);
    EXPECT_EQ(tally.agree, 1u);
    EXPECT_EQ(tally.half + tally.disagree, 0u);
    EXPECT_EQ(m.blockSimilarity(1, block(t.a, 0x10), block(t.b, 0x10)), 100u);

    // Paired straight instead of crosswise: two agreements through the successors, no cross.
    block(t.b, 0x20)->matchId = 100;
    block(t.b, 0x30)->matchId = 101;
    EXPECT_EQ(m.crossedBranches(block(t.a, 0x10), block(t.b, 0x10)), 0);
    SimilarityTally straight;
    m.tallySimilarity(1, 0, block(t.a, 0x10), block(t.b, 0x10), straight);
    EXPECT_EQ(straight.agree, 2u);
}

TEST(BlockMatcher, SimilarityTruncatesTheTwoQuotientsSeparately) {
    // Successor pairs of two unpaired blocks: agreeing (same number), disagreeing (different
    // numbers), half (both unpaired with equal successor counts at the depth limit).
    struct Case {
        std::vector<int> kinds;  // 0 agree, 1 disagree, 2 half
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {{0, 1}, 50}, {{2}, 50}, {{0, 2}, 75}, {{0, 2, 2}, 66}, {{0, 0, 1}, 66}, {{1}, 0}, {{}, 0},
    };
    for (const Case& c : cases) {
        std::vector<BlockShape> sa = {{0x10, 1, 1, 1, {}}}, sb = {{0x10, 1, 1, 1, {}}};
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            uint32_t s = 0x100 + 0x10 * static_cast<uint32_t>(i);
            sa[0].successors.push_back(s);
            sb[0].successors.push_back(s);
            sa.push_back({s, 1, 1, 1, {}});
            sb.push_back({s, 1, 1, 1, {}});
        }
        FunctionRecord a = handRecord(sa), b = handRecord(sb);
        BlockMatcher m(a, b);
        m.reset();
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            BlockRecord* x = a.blocks[i + 1].get();
            BlockRecord* y = b.blocks[i + 1].get();
            if (c.kinds[i] == 0) x->matchId = y->matchId = 200 + static_cast<int32_t>(i);
            if (c.kinds[i] == 1) { x->matchId = 300; y->matchId = 301; }
        }
        EXPECT_EQ(m.blockSimilarity(1, a.blocks[0].get(), b.blocks[0].get()), c.expected)
            << "successor pairs: " << c.kinds.size();
    }
}

TEST(BlockMatcher, TwoUnpairedExitBlocksHaveAnEmptyTallyAndScoreZero) {
    FunctionRecord a = handRecord({{0x10, 1, 1, 5, {}}});
    FunctionRecord b = handRecord({{0x10, 1, 1, 5, {}}});
    BlockMatcher m(a, b);
    m.reset();
    SimilarityTally t;
    m.tallySimilarity(1, 0, a.blocks[0].get(), b.blocks[0].get(), t);
    EXPECT_EQ(t.agree + t.half + t.disagree, 0u);
    EXPECT_EQ(m.blockSimilarity(1, a.blocks[0].get(), b.blocks[0].get()), 0u);
    // Still paired by pairBlocks from the entries.
    int32_t pairs = 0;
    matchBlocks(a, b, &pairs);
    EXPECT_EQ(pairs, 1);
    EXPECT_EQ(a.blocks[0]->matchKind, 0);
}

/// Blocks 50 (A) and 50 (B) with two successors each; successor 0 agrees and successor 1
/// disagrees (score 50), or both agree (score 100), or agree + half + half (66).
struct ScoredPair {
    FunctionRecord a, b;
    explicit ScoredPair(uint32_t bBytes = 4) {
        // The entries cannot pair with anything (no other block has three successors).
        std::vector<BlockShape> sa = {
            {0x10, 9, 9, 0x99, {0x50, 0x60, 0x70}},
            {0x50, 2, 4, 0x5, {0x60, 0x70}},
            {0x60, 1, 1, 0x6, {}},
            {0x70, 1, 1, 0x7, {}},
        };
        std::vector<BlockShape> sb = {
            {0x10, 8, 8, 0x98, {0x50}},
            {0x50, 2, bBytes, 0x5, {0x60, 0x70}},
            {0x60, 1, 1, 0x6, {}},
            {0x70, 1, 1, 0x7, {}},
        };
        a = handRecord(sa);
        b = handRecord(sb);
    }
    void mark(int variant) {
        block(a, 0x60)->matchId = block(b, 0x60)->matchId = 100;
        if (variant == 50) {
            block(a, 0x70)->matchId = 101;
            block(b, 0x70)->matchId = 102;
        } else if (variant == 100) {
            block(a, 0x70)->matchId = block(b, 0x70)->matchId = 101;
        }
    }
};

TEST(BlockMatcher, SeedPassTakesAScoreOfExactlyFifty) {
    for (int variant : {50, 100}) {
        ScoredPair p;
        BlockMatcher m(p.a, p.b);
        m.reset();
        p.mark(variant);
        ASSERT_EQ(m.blockSimilarity(1, block(p.a, 0x50), block(p.b, 0x50)), static_cast<uint32_t>(variant));
        m.seedPass();
        EXPECT_EQ(pairOf(p.a, 0x50), std::make_pair(0, 0)) << variant;
        EXPECT_EQ(block(p.a, 0x50)->visited, 1);
    }
    // A different byte count keeps the seed pass away whatever the score.
    ScoredPair q(5);
    BlockMatcher m(q.a, q.b);
    m.reset();
    q.mark(100);
    m.seedPass();
    EXPECT_EQ(block(q.a, 0x50)->matchId, -1);
}

TEST(BlockMatcher, EntryFallbackNeedsMoreThanFifty) {
    // Two-way entries with equal instruction counts but different byte counts, so that
    // pairBlocks refuses them; the scores are set by hand through their successors.
    for (int variant : {50, 100}) {
        FunctionRecord a = handRecord({{0x10, 2, 4, 0x1, {0x20, 0x30}}, {0x20, 1, 1, 2, {}}, {0x30, 1, 1, 3, {}}});
        FunctionRecord b = handRecord({{0x10, 2, 5, 0x9, {0x20, 0x30}}, {0x20, 1, 1, 2, {}}, {0x30, 1, 1, 3, {}}});
        BlockMatcher m(a, b);
        m.reset();
        block(a, 0x20)->matchId = block(b, 0x20)->matchId = 100;
        block(a, 0x30)->matchId = 101;
        block(b, 0x30)->matchId = variant == 100 ? 101 : 102;
        m.entryFallback();
        if (variant == 50) {
            EXPECT_EQ(a.blocks[0]->matchId, -1);
        } else {
            EXPECT_EQ(pairOf(a, 0x10), std::make_pair(0, 1));  // same instruction count: kind 1
            EXPECT_EQ(a.blocks[0]->visited, 0);
        }
    }
}

TEST(BlockMatcher, PropagateMatchesTakesFiftyAndNeedsDepthTwoNotBelowDepthOne) {
    // Paired entries 10 with one successor 20 each (unpaired). 20 has two successors.
    auto build = [](uint32_t deepChecksum) {
        std::vector<BlockShape> g = {
            {0x10, 1, 1, 1, {0x20}},
            {0x20, 2, 2, 2, {0x30, 0x40}},
            {0x30, 1, 1, 3, {0x50}},
            {0x40, 1, 1, 4, {0x60}},
            {0x50, 1, 1, deepChecksum, {}},
            {0x60, 1, 1, 6, {}},
        };
        return handRecord(g);
    };
    struct Case {
        const char* what;
        bool agree30;   // 30 of A and B paired together (else: paired with different numbers)
        bool agree50;   // 50 of A and B paired together (else left unpaired)
        bool paired;
    };
    // depth 1 of 20/20: 30 agree or disagree; 40 unpaired with equal counts -> half.
    // depth 2: 30 as at depth 1; 40 -> its successor 60, unpaired exit -> half at depth 2.
    const std::vector<Case> cases = {
        // s1 = 50 + 25 = 75, s2 = 75: paired.
        {"agree + half", true, false, true},
        // s1 = 0 + 25 = 25, s2 = 25: below 50.
        {"disagree + half", false, false, false},
    };
    for (const Case& c : cases) {
        FunctionRecord a = build(5), b = build(5);
        BlockMatcher m(a, b);
        m.reset();
        block(a, 0x10)->matchId = block(b, 0x10)->matchId = 100;
        block(a, 0x30)->matchId = 101;
        block(b, 0x30)->matchId = c.agree30 ? 101 : 102;
        m.propagateMatches();
        EXPECT_EQ(block(a, 0x20)->matchId != -1, c.paired) << c.what;
    }

    // Exactly 50 at both depths: one agreeing and one disagreeing successor pair.
    {
        FunctionRecord a = build(5), b = build(5);
        BlockMatcher m(a, b);
        m.reset();
        block(a, 0x10)->matchId = block(b, 0x10)->matchId = 100;
        block(a, 0x30)->matchId = block(b, 0x30)->matchId = 101;
        block(a, 0x40)->matchId = 102;
        block(b, 0x40)->matchId = 103;
        ASSERT_EQ(m.blockSimilarity(1, block(a, 0x20), block(b, 0x20)), 50u);
        ASSERT_EQ(m.blockSimilarity(2, block(a, 0x20), block(b, 0x20)), 50u);
        m.propagateMatches();
        EXPECT_EQ(pairOf(a, 0x20), std::make_pair(0, 0));
        EXPECT_EQ(block(a, 0x20)->visited, 0);
    }
    // Depth 2 below depth 1: at depth 1 both successor pairs are unpaired (two halves, 50);
    // at depth 2 one of them meets disagreeing grandchildren (half + disagree = 25).
    {
        FunctionRecord a = build(5), b = build(5);
        BlockMatcher m(a, b);
        m.reset();
        block(a, 0x10)->matchId = block(b, 0x10)->matchId = 100;
        block(a, 0x50)->matchId = 101;
        block(b, 0x50)->matchId = 102;
        ASSERT_EQ(m.blockSimilarity(1, block(a, 0x20), block(b, 0x20)), 50u);
        ASSERT_LT(m.blockSimilarity(2, block(a, 0x20), block(b, 0x20)), 50u);
        m.propagateMatches();
        EXPECT_EQ(block(a, 0x20)->matchId, -1);
    }
}

TEST(BlockMatcher, PairBestUniqueNeedsAStrictlyBestScoreAboveFifty) {
    // Block 20 of A against the unpaired blocks of B; scores set through the successors.
    struct Case {
        const char* what;
        int candidates;      // number of B candidates with the score
        int variant;         // 50 or 100
        bool paired;
    };
    const std::vector<Case> cases = {
        {"best 100, unique", 1, 100, true},
        {"best exactly 50", 1, 50, false},
        {"two candidates tied at 100", 2, 100, false},
    };
    for (const Case& c : cases) {
        std::vector<BlockShape> sa = {
            {0x10, 9, 9, 0x99, {0x20, 0x30}},  // entry: pairs nothing (different from B's)
            {0x20, 2, 4, 0x5, {0x60, 0x70}},
            {0x60, 1, 1, 0x6, {}},
            {0x70, 1, 1, 0x7, {}},
            {0x30, 1, 1, 0x31, {}},
        };
        std::vector<BlockShape> sb = {{0x10, 8, 8, 0x98, {}}, {0x60, 1, 1, 0x6, {}}, {0x70, 1, 1, 0x7, {}}};
        for (int k = 0; k < c.candidates; ++k)
            sb.push_back({0x80u + 0x10u * static_cast<uint32_t>(k), 2, 4, 0x5, {0x60, 0x70}});
        FunctionRecord a = handRecord(sa), b = handRecord(sb);
        BlockMatcher m(a, b);
        m.reset();
        // The entries, 30 and the successors are paired by hand so that only 20 competes.
        block(a, 0x10)->matchId = block(b, 0x10)->matchId = 90;
        block(a, 0x30)->matchId = 91;
        block(a, 0x60)->matchId = block(b, 0x60)->matchId = 100;
        block(a, 0x70)->matchId = 101;
        block(b, 0x70)->matchId = c.variant == 100 ? 101 : 102;
        m.pairBestUnique();
        EXPECT_EQ(block(a, 0x20)->matchId != -1, c.paired) << c.what;
        if (c.paired) {
            EXPECT_EQ(block(b, 0x80)->matchId, block(a, 0x20)->matchId);
            EXPECT_EQ(block(a, 0x20)->matchKind, 0);
        }
    }
}

TEST(BlockMatcher, ARecordWithoutBlocksOnlyResetsTheOther) {
    FunctionRecord a = handRecord({});
    FunctionRecord b = handRecord({{0x10, 1, 1, 1, {}}});
    b.blocks[0]->matchId = 5;
    b.blocks[0]->matchKind = 2;
    b.blocks[0]->visited = 1;
    int32_t pairs = -1;
    EXPECT_EQ(matchBlocks(a, b, &pairs), 1);
    EXPECT_EQ(pairs, 0);
    EXPECT_EQ(b.blocks[0]->matchId, -1);
    EXPECT_EQ(b.blocks[0]->matchKind, -1);
    EXPECT_EQ(b.blocks[0]->visited, 0);
}

TEST(BlockMatcher, AHundredThousandPairChainIsPairedWithoutExhaustingTheStack) {
    const uint32_t n = 100000;
    std::vector<BlockShape> g;
    g.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        BlockShape s{0x1000 + 4 * i, 2, 5, i * 2654435761u, {}};
        if (i + 1 < n) s.successors.push_back(0x1000 + 4 * (i + 1));
        g.push_back(std::move(s));
    }
    FunctionRecord a = handRecord(g), b = handRecord(g);
    int32_t pairs = 0;
    matchBlocks(a, b, &pairs);
    EXPECT_EQ(pairs, static_cast<int32_t>(n));
    EXPECT_EQ(a.blocks[n - 1]->matchId, static_cast<int32_t>(n - 1));
    EXPECT_EQ(b.blocks[n - 1]->matchKind, 0);

    // Reached backwards: the entry pairs, then the predecessor walk climbs the whole chain.
    std::vector<BlockShape> r;
    r.push_back({0x10, 1, 1, 1, {}});
    for (uint32_t i = 0; i < n; ++i) r.push_back({0x1000 + 4 * i, 2, 5, 7, {i == 0 ? 0x10u : 0x1000 + 4 * (i - 1)}});
    FunctionRecord c = handRecord(r), d = handRecord(r);
    matchBlocks(c, d, &pairs);
    EXPECT_EQ(pairs, static_cast<int32_t>(n + 1));
    EXPECT_EQ(c.blocks[n]->matchId, static_cast<int32_t>(n));
}

// ---------------------------------------------------------------------------------------------
// Generated pairs: the second function is the first with changes (checksums, instruction and
// byte counts, swapped branches, added and removed blocks and edges).

std::vector<BlockShape> randomGraph(std::mt19937& rng, uint32_t n) {
    std::vector<BlockShape> g;
    std::uniform_int_distribution<uint32_t> small(1, 3), succ(0, 3), pick(0, n - 1);
    for (uint32_t i = 0; i < n; ++i) g.push_back({0x400000 + 0x10 * i, small(rng), small(rng) + 1, small(rng), {}});
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t k = succ(rng);
        if (i + 1 < n && k == 0 && rng() % 2) k = 1;
        for (uint32_t j = 0; j < k; ++j) {
            // Mostly forward (structured), sometimes back (loops), rarely a duplicate.
            uint32_t t = (rng() % 4 == 0) ? pick(rng) : std::min(n - 1, i + 1 + static_cast<uint32_t>(rng() % 3));
            g[i].successors.push_back(g[t].start);
        }
    }
    return g;
}

std::vector<BlockShape> mutate(std::mt19937& rng, std::vector<BlockShape> g) {
    uint32_t changes = 1 + rng() % 4;
    for (uint32_t c = 0; c < changes; ++c) {
        BlockShape& b = g[rng() % g.size()];
        switch (rng() % 6) {
            case 0: b.checksum += 1 + rng() % 2; break;
            case 1: b.instructions += 1; break;
            case 2: b.bytes += 1; break;
            case 3:
                if (b.successors.size() == 2) std::swap(b.successors[0], b.successors[1]);
                break;
            case 4: {
                uint32_t s = g.back().start + 0x10;
                BlockShape extra{s, 1 + static_cast<uint32_t>(rng() % 3), 2, 1 + static_cast<uint32_t>(rng() % 3), {}};
                if (rng() % 2) extra.successors.push_back(g[rng() % g.size()].start);
                b.successors.push_back(s);
                g.push_back(extra);
                break;
            }
            case 5:
                if (!b.successors.empty()) b.successors.pop_back();
                break;
        }
    }
    return g;
}

/// Matches g1 against g2 with the literal form and the production matcher: the same fields.
void expectLiteralFields(const std::vector<BlockShape>& g1, const std::vector<BlockShape>& g2, int round) {
    FunctionRecord a1 = handRecord(g1), b1 = handRecord(g2);
    FunctionRecord a2 = handRecord(g1), b2 = handRecord(g2);
    literal::BlockMatcher lit{a1, b1};
    lit.run();
    int32_t pairs = -1;
    matchBlocks(a2, b2, &pairs);
    ASSERT_EQ(pairs, lit.counter) << "round " << round;
    for (auto [x, y] : {std::make_pair(&a1, &a2), std::make_pair(&b1, &b2)})
        for (size_t i = 0; i < x->blocks.size(); ++i) {
            const BlockRecord& p = *x->blocks[i];
            const BlockRecord& q = *y->blocks[i];
            ASSERT_EQ(p.matchId, q.matchId) << "round " << round << " block " << i;
            ASSERT_EQ(p.matchKind, q.matchKind) << "round " << round << " block " << i;
            ASSERT_EQ(p.visited, q.visited) << "round " << round << " block " << i;
        }
}

TEST(BlockMatchSteps, TheTableRunsTheMatchersPassesInTheirOrderThenTheExtendedStepsByPhase) {
    // The literal form follows the table by name, so the order is pinned here: the matcher's
    // passes in their order, then the extended steps, which pair by contents before they
    // follow the graph; the entries and the exits only in the first round.
    struct Row {
        std::string_view name;
        BlockStepPhase phase;
        bool firstRoundOnly;
    };
    using P = BlockStepPhase;
    const Row expected[] = {
        {"entry-pairing", P::Matcher, false}, {"seed", P::Matcher, false},
        {"entry-fallback", P::Matcher, false}, {"propagate", P::Matcher, false},
        {"best-unique", P::Matcher, false},   {"drop-matcher", P::Before, false},
        {"entries", P::Contents, true},       {"calls", P::Contents, false},
        {"values", P::Contents, false},       {"shape", P::Contents, false},
        {"edges", P::Graph, false},           {"between", P::Graph, false},
        {"edges-loose", P::Graph, false},     {"exits", P::Graph, true},
        {"cleanup", P::Cleanup, false},
    };
    std::span<const BlockMatchStep> table = blockMatchStepTable();
    ASSERT_EQ(table.size(), std::size(expected));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i].name) << i;
        EXPECT_EQ(table[i].phase, expected[i].phase) << table[i].name;
        EXPECT_EQ(table[i].firstRoundOnly, expected[i].firstRoundOnly) << table[i].name;
        // A matcher's pass runs on the matcher, every other step on the extended pairing.
        EXPECT_EQ(table[i].pass != nullptr, table[i].phase == P::Matcher) << table[i].name;
        EXPECT_EQ(table[i].step != nullptr, table[i].phase != P::Matcher) << table[i].name;
    }
}

TEST(BlockMatcher, GivesTheFieldsOfTheRecursiveScanningFormOnGeneratedPairs) {
    std::mt19937 rng(20240607);
    for (int round = 0; round < 3000; ++round) {
        uint32_t n = 1 + rng() % (round < 2000 ? 12 : 60);
        std::vector<BlockShape> g1 = randomGraph(rng, n);
        std::vector<BlockShape> g2 = (rng() % 5 == 0) ? randomGraph(rng, 1 + rng() % 12) : mutate(rng, g1);
        expectLiteralFields(g1, g2, round);
        if (HasFatalFailure()) return;
    }
}

TEST(BlockMatcher, GivesTheFieldsOfTheRecursiveScanningFormWithJumpsThroughTables) {
    // Long successor lists with repeated targets, in both functions.
    std::mt19937 rng(5151);
    for (int round = 0; round < 1500; ++round) {
        uint32_t n = 2 + rng() % 40;
        std::vector<BlockShape> g1 = randomGraph(rng, n);
        for (uint32_t t = rng() % 3; t > 0; --t) {
            BlockShape& b = g1[rng() % n];
            b.successors.clear();
            for (uint32_t k = 3 + rng() % 30; k > 0; --k) b.successors.push_back(g1[rng() % n].start);
        }
        expectLiteralFields(g1, mutate(rng, g1), round);
        if (HasFatalFailure()) return;
    }
}

TEST(BlockMatcher, GivesTheFieldsOfTheRecursiveScanningFormWhenMostBlocksAreLeftToTheLastPasses) {
    // Most byte counts and checksums changed, as by a recompilation: pairBlocks pairs little,
    // and propagateMatches and pairBestUnique make most pairs, one restart after another.
    // Small graphs show a missed rescan soonest (each way of missing one fails within the
    // first few thousand rounds); a few large ones check the scale.
    std::mt19937 rng(97);
    for (int round = 0; round < 20000; ++round) {
        std::vector<BlockShape> g1 = randomGraph(rng, round % 100 == 0 ? 50 + rng() % 150 : 3 + rng() % 25);
        std::vector<BlockShape> g2 = g1;
        for (BlockShape& b : g2) {
            if (rng() % 3 != 0) b.bytes += 1 + rng() % 2;
            if (rng() % 2) b.checksum += 1;
            if (rng() % 7 == 0 && b.successors.size() == 2) std::swap(b.successors[0], b.successors[1]);
        }
        if (rng() % 4 == 0) g2 = mutate(rng, g2);
        FunctionRecord a1 = handRecord(g1), b1 = handRecord(g2);
        FunctionRecord a2 = handRecord(g1), b2 = handRecord(g2);
        literal::BlockMatcher lit{a1, b1};
        lit.run();
        int32_t pairs = -1;
        matchBlocks(a2, b2, &pairs);
        ASSERT_EQ(pairs, lit.counter) << "round " << round;
        for (auto [x, y] : {std::make_pair(&a1, &a2), std::make_pair(&b1, &b2)})
            for (size_t i = 0; i < x->blocks.size(); ++i) {
                ASSERT_EQ(x->blocks[i]->matchId, y->blocks[i]->matchId) << "round " << round << " block " << i;
                ASSERT_EQ(x->blocks[i]->matchKind, y->blocks[i]->matchKind) << "round " << round << " block " << i;
            }
    }
}

/// A loop of n blocks: a header, then a chain of blocks that each branch back to the header
/// and on to the next; the header has n - 1 predecessors. Byte counts cycle through `sizes`.
std::vector<BlockShape> loopGraph(uint32_t n, uint32_t sizes, uint32_t salt) {
    std::vector<BlockShape> g;
    for (uint32_t i = 0; i < n; ++i) {
        BlockShape s{0x1000 + 4 * i, 2, 5 + (i * 7 + salt) % sizes, (i * 2654435761u) ^ salt % 3, {}};
        if (i > 0) s.successors.push_back(0x1000);
        if (i + 1 < n) s.successors.push_back(0x1000 + 4 * (i + 1));
        g.push_back(std::move(s));
    }
    return g;
}

TEST(BlockMatcher, ALoopHeaderWithManyPredecessorsGivesTheFieldsOfTheRecursiveScanningForm) {
    // The predecessor scan of the header meets visited blocks, blocks of other byte counts and
    // pairs that fail, in every mix.
    int round = 0;
    for (uint32_t sizes : {1u, 2u, 5u})
        for (uint32_t salt : {0u, 1u, 2u}) {
            std::vector<BlockShape> g1 = loopGraph(40, sizes, 0);
            std::vector<BlockShape> g2 = loopGraph(40, sizes, salt);
            // The chain broken in the middle, so the walk along successors stops there.
            g2[20].successors.pop_back();
            expectLiteralFields(g1, loopGraph(40, sizes, salt), round++);
            expectLiteralFields(g1, g2, round++);
            if (HasFatalFailure()) return;
        }
}

TEST(BlockMatcher, AfterMatchingEveryNumberIsUsedAndUnpairedBlocksHaveNoKind) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        std::vector<BlockShape> g1 = randomGraph(rng, 2 + rng() % 20);
        FunctionRecord a = handRecord(g1), b = handRecord(mutate(rng, g1));
        int32_t pairs = 0;
        matchBlocks(a, b, &pairs);
        std::vector<int> used(static_cast<size_t>(pairs), 0);
        for (auto& blk : b.blocks) {
            if (blk->matchId == -1) {
                EXPECT_EQ(blk->matchKind, -1);
                continue;
            }
            ASSERT_LT(blk->matchId, pairs);
            used[static_cast<size_t>(blk->matchId)]++;
        }
        for (int u : used) EXPECT_EQ(u, 1) << "round " << round;
    }
}

}  // namespace
}  // namespace qm
