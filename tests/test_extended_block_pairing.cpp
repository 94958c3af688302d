// The extended block pairing: each step on small hand-made functions (a pairing it makes, an
// ambiguous case it refuses), the evidence taken from block texts, and the whole run after the
// block matcher on generated pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "blockmatching/BlockEvidence.h"
#include "blockmatching/BlockMatcher.h"
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {
namespace {

struct BlockSketch {
    uint32_t start;
    std::string text;  ///< instruction lines, '\n' between them
    std::vector<uint32_t> successors;
    uint32_t checksum = 0;
};

/// A record of blocks whose instruction counts and byte counts follow their texts, and its
/// evidence; every block unpaired.
struct Function {
    FunctionRecord record;
    FunctionEvidence evidence;
};

Function makeFunction(const std::vector<BlockSketch>& sketches, int side, const CalleeKeys* keys = nullptr) {
    Function f;
    std::vector<std::string> texts;
    for (const BlockSketch& s : sketches) {
        auto b = std::make_unique<BlockRecord>();
        b->startAddress = s.start;
        uint32_t lines = s.text.empty() ? 0 : 1;
        for (char c : s.text) lines += c == '\n';
        b->instructionCount = lines;
        b->byteCount = static_cast<uint32_t>(s.text.size());
        b->checksum = s.checksum ? s.checksum : s.start;
        for (uint32_t t : s.successors) b->successors.push(t);
        b->matchId = -1;
        b->matchKind = -1;
        f.record.blocks.push_back(std::move(b));
        texts.push_back(s.text);
    }
    f.record.blockCount = static_cast<uint32_t>(f.record.blocks.size());
    f.record.startAddress = sketches.empty() ? 0 : sketches[0].start;
    f.evidence = gatherEvidence(f.record, texts, side, keys);
    return f;
}

/// Pairs of (first start, second start) in the first record's block order.
std::vector<std::pair<uint32_t, uint32_t>> pairsOf(const Function& a, const Function& b) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& x : a.record.blocks) {
        if (x->matchId < 0) continue;
        for (const auto& y : b.record.blocks)
            if (y->matchId == x->matchId) out.emplace_back(x->startAddress, y->startAddress);
    }
    return out;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// ---------------------------------------------------------------------------------------------
// Evidence.

TEST(BlockEvidence, ShapesCallsAndValuesSurviveOtherRegistersAndOffsets) {
    Function a = makeFunction({{0x10,
                                "mov     eax, [rbp-0x8]\ncmp     eax, 0x1F4\ncall    printf\n"
                                "lea     rdi, [aHelloWorld]\nsub     rsp, 0x28\nmov     ecx, 0x1",
                                {}}},
                              0);
    Function b = makeFunction({{0x20,
                                "mov     edx, [rsp+0x14]\ncmp     edx, 0x1F4\ncall    printf\n"
                                "lea     rsi, [aHelloWorld]\nsub     rsp, 0x38\nmov     ecx, 0x1",
                                {}}},
                              1);
    const BlockTraits& x = a.evidence.blocks[0];
    const BlockTraits& y = b.evidence.blocks[0];
    EXPECT_EQ(x.fingerprint, y.fingerprint);
    EXPECT_NE(x.fingerprint, 0u);
    EXPECT_EQ(shapeLikeness(x, y), 1000u);
    EXPECT_EQ(x.calls, std::vector<std::string>{"n:printf"});
    // The constant of the source is kept; the frame size and the small number are not.
    EXPECT_EQ(x.values, (std::vector<std::string>{"c:1f4", "r:aHelloWorld"}));
    EXPECT_EQ(x.values, y.values);
}

TEST(BlockEvidence, ABlockWithoutTextHasNoFingerprintAndPositionsComeFromTheGraph) {
    // 0 -> 1 -> 2, 1 -> 1 (a loop on itself), 3 unreachable and without successors.
    Function f = makeFunction({{0x10, "jmp     loc_20", {0x20}},
                               {0x20, "", {0x30, 0x20}},
                               {0x30, "retn", {}},
                               {0x40, "retn", {}}},
                              0);
    EXPECT_EQ(f.evidence.blocks[1].fingerprint, 0u);
    EXPECT_EQ(f.evidence.blocks[1].lastClass, 0u);
    std::vector<std::pair<int32_t, int32_t>> positions;
    for (const BlockTraits& t : f.evidence.blocks) positions.emplace_back(t.depth, t.exitDistance);
    EXPECT_EQ(positions, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {1, 1}, {2, 0}, {-1, 0}}));
}

TEST(BlockEvidence, CalleesPairedByTheComparisonGiveTheSameKeyOnBothSides) {
    struct Keys : CalleeKeys {
        std::string keyOf(int side, uint32_t callee) const override {
            if (side == 0 && callee == 0x5000) return "p:9000";
            if (side == 1 && callee == 0x9000) return "p:9000";
            return "";
        }
    } keys;
    Function a = makeFunction({{0x10, "call    sub_5000\nretn", {}}}, 0);
    a.record.blocks[0]->callees.push(0x5000);
    Function b = makeFunction({{0x20, "call    sub_9000\nretn", {}}}, 1);
    b.record.blocks[0]->callees.push(0x9000);
    BlockTraits x = traitsOfBlock(*a.record.blocks[0], "call    sub_5000\nretn", 0, &keys);
    BlockTraits y = traitsOfBlock(*b.record.blocks[0], "call    sub_9000\nretn", 1, &keys);
    EXPECT_EQ(x.calls, std::vector<std::string>{"p:9000"});
    EXPECT_EQ(x.calls, y.calls);
}

// ---------------------------------------------------------------------------------------------
// The steps, one by one, on functions whose blocks are all unpaired.

template <typename Step>
Pairs runStep(Function& a, Function& b, Step step, size_t* made = nullptr) {
    ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
    size_t n = step(pairing);
    if (made) *made = n;
    return pairsOf(a, b);
}

TEST(ExtendedBlockPairing, EntriesArePairedWhenBothAreUnpaired) {
    Function a = makeFunction({{0x10, "push    rbx\nretn", {}}}, 0);
    Function b = makeFunction({{0x20, "sub     rsp, 0x8\nmov     eax, 0x1\nretn", {}}}, 1);
    EXPECT_EQ(runStep(a, b, pairEntries), (Pairs{{0x10, 0x20}}));
    // An entry already paired elsewhere is not paired again.
    Function c = makeFunction({{0x10, "retn", {}}}, 0);
    Function d = makeFunction({{0x20, "retn", {}}}, 1);
    d.record.blocks[0]->matchId = 7;
    size_t made = 1;
    runStep(c, d, pairEntries, &made);
    EXPECT_EQ(made, 0u);
}

TEST(ExtendedBlockPairing, ExitsArePairedByHowTheyLeaveAndTiesByPositionOnly) {
    // One return and one jump to another function on each side.
    std::vector<BlockSketch> first = {{0x10, "test    eax, eax\njz      loc_30", {0x30, 0x20}},
                               {0x20, "xor     eax, eax\nretn", {}},
                               {0x30, "jmp     abort", {}}};
    std::vector<BlockSketch> second = {{0x10, "test    ecx, ecx\njnz     loc_20", {0x20, 0x30}},
                                {0x20, "jmp     abort", {}},
                                {0x30, "mov     eax, 0x0\nretn", {}}};
    Function a = makeFunction(first, 0), b = makeFunction(second, 1);
    EXPECT_EQ(runStep(a, b, pairExits), (Pairs{{0x20, 0x30}, {0x30, 0x20}}));

    // Two returns on each side at the same depth and exit distance: nothing tells them apart.
    std::vector<BlockSketch> two = {{0x10, "test    eax, eax\njz      loc_30", {0x30, 0x20}},
                             {0x20, "xor     eax, eax\nretn", {}},
                             {0x30, "mov     eax, 0x1\nretn", {}}};
    Function c = makeFunction(two, 0), d = makeFunction(two, 1);
    EXPECT_EQ(runStep(c, d, pairExits), Pairs{});

    // The same two returns where one is deeper on both sides: the position breaks the tie.
    std::vector<BlockSketch> deeper = {{0x10, "test    eax, eax\njz      loc_30", {0x30, 0x20}},
                                {0x20, "xor     eax, eax\nretn", {}},
                                {0x30, "inc     eax", {0x40}},
                                {0x40, "mov     eax, 0x1\nretn", {}}};
    Function e = makeFunction(deeper, 0), f = makeFunction(deeper, 1);
    EXPECT_EQ(runStep(e, f, pairExits), (Pairs{{0x20, 0x20}, {0x40, 0x40}}));
}

TEST(ExtendedBlockPairing, SameShapePairsOnlyAShapeHeldOnceOnEachSide) {
    std::vector<BlockSketch> first = {{0x10, "mov     eax, [rbp-0x8]\nadd     eax, 0x3\nretn", {}},
                               {0x20, "xor     eax, eax\ninc     eax\nretn", {}}};
    std::vector<BlockSketch> second = {{0x50, "inc     edx\nxor     eax, eax\nretn", {}},
                                {0x60, "mov     ecx, [rsp+0x18]\nadd     ecx, 0x5\nretn", {}}};
    Function a = makeFunction(first, 0), b = makeFunction(second, 1);
    EXPECT_EQ(runStep(a, b, pairBySameShape), (Pairs{{0x10, 0x60}}));

    // Two blocks of that shape on the second side, in the same position: refused.
    second.push_back({0x70, "mov     esi, [rsp+0x20]\nadd     esi, 0x7\nretn", {}});
    Function c = makeFunction(first, 0), d = makeFunction(second, 1);
    EXPECT_EQ(runStep(c, d, pairBySameShape), Pairs{});

    // A single instruction is too common a shape to pair by.
    Function e = makeFunction({{0x10, "retn", {}}}, 0), f = makeFunction({{0x20, "retn", {}}}, 1);
    EXPECT_EQ(runStep(e, f, pairBySameShape), Pairs{});
}

TEST(ExtendedBlockPairing, SameCallsPairAndConflictingProposalsAreRefused) {
    std::vector<BlockSketch> first = {{0x10, "mov     edi, eax\ncall    strlen", {0x20}},
                               {0x20, "call    free\nretn", {}}};
    std::vector<BlockSketch> second = {{0x50, "call    free\nxor     eax, eax\nretn", {}},
                                {0x60, "lea     rdi, [rbx+0x8]\ncall    strlen\nmov     ebx, eax", {0x50}}};
    Function a = makeFunction(first, 0), b = makeFunction(second, 1);
    EXPECT_EQ(runStep(a, b, pairBySameCalls), (Pairs{{0x10, 0x60}, {0x20, 0x50}}));

    // A block calling strlen and free, against one block calling strlen and another calling
    // free: its two calls propose two partners, so it stays unpaired.
    std::vector<BlockSketch> both = {{0x10, "call    strlen\ncall    free\nretn", {}}};
    Function c = makeFunction(both, 0), d = makeFunction(second, 1);
    EXPECT_EQ(runStep(c, d, pairBySameCalls), Pairs{});
}

TEST(ExtendedBlockPairing, ATieBetweenBlocksOfOneKeyIsBrokenByThePairsAroundThem) {
    // Two blocks on each side call foo, at the same depth and distance to the exit, so their
    // position cannot tell them apart; each leads to a block of its own (calling bar or baz).
    // Where those are paired, they tell which foo goes with which, whichever way round the
    // second function has them; where they are not, the tie stays and nothing is paired.
    auto sketch = [](bool crossed) {
        uint32_t left = crossed ? 0x50 : 0x40, right = crossed ? 0x40 : 0x50;
        return std::vector<BlockSketch>{{0x10, "test    edi, edi\njz      loc_30", {0x30, 0x20}},
                                        {0x20, "mov     edi, ebx\ncall    foo", {left}},
                                        {0x30, "mov     edi, ebp\ncall    foo", {right}},
                                        {0x40, "call    bar\nretn", {}},
                                        {0x50, "call    baz\nretn", {}}};
    };
    struct Case {
        bool crossed;       ///< whether the second function's foo blocks lead the other way round
        bool pairedAround;  ///< whether the bar and baz blocks are paired
        Pairs expected;
    };
    const Case cases[] = {
        {false, true, {{0x20, 0x20}, {0x30, 0x30}, {0x40, 0x40}, {0x50, 0x50}}},
        {true, true, {{0x20, 0x30}, {0x30, 0x20}, {0x40, 0x40}, {0x50, 0x50}}},
        {false, false, {}},
    };
    for (const Case& c : cases) {
        Function a = makeFunction(sketch(false), 0), b = makeFunction(sketch(c.crossed), 1);
        ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
        if (c.pairedAround) {
            pairing.pair(3, 3);
            pairing.pair(4, 4);
        }
        pairing.creditTo("calls");
        // The bar and baz blocks, when unpaired, hold keys of their own; only foo is tied.
        pairByUniqueKeys(pairing, [](const ExtendedBlockPairing& p, int side, size_t i, std::vector<uint64_t>& keys) {
            if (p.traits(side, i).calls == std::vector<std::string>{"n:foo"}) keys.push_back(1);
        });
        EXPECT_EQ(pairsOf(a, b), c.expected) << (c.crossed ? "crossed" : "straight")
                                              << (c.pairedAround ? ", paired around" : "");
    }
}

TEST(ExtendedBlockPairing, SameValuesPairAConstantOrStringHeldOnceOnEachSide) {
    std::vector<BlockSketch> first = {{0x10, "cmp     eax, 0x1F4\njg      loc_30", {0x30, 0x20}},
                               {0x20, "lea     rdi, [aTooLarge]\ncall    puts", {0x30}},
                               {0x30, "retn", {}}};
    std::vector<BlockSketch> second = {{0x50, "lea     rsi, [aTooLarge]\nmov     edi, 0x1\ncall    __printf_chk", {0x70}},
                                {0x60, "cmp     ebx, 0x1F4\njle     loc_50", {0x50, 0x70}},
                                {0x70, "retn", {}}};
    Function a = makeFunction(first, 0), b = makeFunction(second, 1);
    EXPECT_EQ(runStep(a, b, pairBySameValues), (Pairs{{0x10, 0x60}, {0x20, 0x50}}));

    // The constant in two blocks of the second side at the same position: refused.
    std::vector<BlockSketch> twice = {{0x50, "cmp     ebx, 0x1F4\njle     loc_70", {0x70, 0x60}},
                               {0x60, "cmp     ecx, 0x1F4\nretn", {}},
                               {0x70, "cmp     edx, 0x1F4\nretn", {}}};
    Function c = makeFunction({{0x10, "cmp     eax, 0x1F4\njg      loc_30", {0x30, 0x20}},
                               {0x20, "mov     eax, 0x1F4\nretn", {}},
                               {0x30, "retn", {}}},
                              0);
    Function d = makeFunction(twice, 1);
    Pairs got = runStep(c, d, pairBySameValues);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](auto p) { return p.first == 0x20; }), 0);
}

TEST(ExtendedBlockPairing, EvidenceInsideTwoBlocksGivesWayToThePairsAroundThem) {
    // The two blocks with the constant 0x1F4 would pair; but the predecessor of the first is
    // paired with a block that does not lead to the second (whose own predecessor is unpaired).
    std::vector<BlockSketch> first = {{0x10, "push    rbx", {0x20}}, {0x20, "cmp     eax, 0x1F4\nretn", {}}};
    std::vector<BlockSketch> against = {{0x50, "push    rbx", {0x60}},
                                 {0x60, "retn", {}},
                                 {0x80, "nop", {0x70}},
                                 {0x70, "cmp     ebx, 0x1F4\nretn", {}}};
    std::vector<BlockSketch> along = {{0x50, "push    rbx", {0x70}}, {0x70, "cmp     ebx, 0x1F4\nretn", {}}};
    for (bool fits : {false, true}) {
        Function a = makeFunction(first, 0), b = makeFunction(fits ? along : against, 1);
        ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
        pairing.pair(0, 0);
        uint32_t agree = 0, disagree = 0;
        size_t second = fits ? 1 : 3;
        pairing.neighbourAgreement(1, second, agree, disagree);
        EXPECT_EQ(agree, fits ? 2u : 0u);
        EXPECT_EQ(disagree, fits ? 0u : 1u);
        EXPECT_EQ(pairBySameValues(pairing), fits ? 1u : 0u);
    }
}

TEST(ExtendedBlockPairing, StringsOfTheFeaturesFilePairTheBlocksThatUseThem) {
    // Two blocks of each side alike in everything but the string literal each one loads
    // (through an address the texts cannot name); the features give the literals.
    std::vector<BlockSketch> first = {{0x10, "test    eax, eax\njz      loc_30", {0x30, 0x20}},
                               {0x20, "lea     rdi, [rip+0x100]\ncall    puts", {}},
                               {0x30, "lea     rdi, [rip+0x200]\ncall    puts", {}}};
    std::vector<BlockSketch> second = {{0x50, "test    eax, eax\njz      loc_70", {0x70, 0x60}},
                                {0x60, "lea     rdi, [rip+0x300]\ncall    puts", {}},
                                {0x70, "lea     rdi, [rip+0x400]\ncall    puts", {}}};
    auto features = [](std::vector<std::string> perBlock) {
        FunctionFeatures f;
        for (std::string& s : perBlock) {
            BlockFeatures b;
            if (!s.empty()) b.strings.push_back(s);
            f.blocks.push_back(b);
        }
        return f;
    };
    Function a = makeFunction(first, 0), b = makeFunction(second, 1);
    EXPECT_EQ(runStep(a, b, pairBySameValues), Pairs{});
    Function c = makeFunction(first, 0), d = makeFunction(second, 1);
    addFeatureStrings(features({"", "usage: %s FILE", "cannot open %s"}), c.evidence);
    addFeatureStrings(features({"", "cannot open %s", "usage: %s FILE"}), d.evidence);
    EXPECT_EQ(c.evidence.blocks[1].values, std::vector<std::string>{"s:usage: %s FILE"});
    EXPECT_EQ(runStep(c, d, pairBySameValues), (Pairs{{0x20, 0x70}, {0x30, 0x60}}));
}

/// Pairs the two entries, then runs pairAlongEdges.
Pairs alongEdgesFromEntries(Function& a, Function& b) {
    ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
    pairing.pair(0, 0);
    pairAlongEdges(pairing);
    return pairsOf(a, b);
}

TEST(ExtendedBlockPairing, AlongEdgesFollowsBranchesStraightOrInvertedByTheirShapes) {
    std::vector<BlockSketch> first = {{0x10, "test    eax, eax\njz      loc_30", {0x30, 0x20}},
                               {0x20, "mov     eax, [rbx+0x8]\nadd     eax, ecx\nretn", {}},
                               {0x30, "call    abort", {0x40}},
                               {0x40, "ud2", {}}};
    // Straight: same order of the taken and fall-through links.
    std::vector<BlockSketch> straight = {{0x50, "test    edx, edx\njz      loc_70", {0x70, 0x60}},
                                  {0x60, "mov     edx, [rdi+0x10]\nadd     edx, esi\nretn", {}},
                                  {0x70, "call    abort", {0x80}},
                                  {0x80, "ud2", {}}};
    Function a = makeFunction(first, 0), b = makeFunction(straight, 1);
    EXPECT_EQ(alongEdgesFromEntries(a, b), (Pairs{{0x10, 0x50}, {0x20, 0x60}, {0x30, 0x70}, {0x40, 0x80}}));

    // Inverted condition: the taken link of one is the fall-through of the other; the shapes
    // of the four successors tell it.
    std::vector<BlockSketch> inverted = {{0x50, "test    edx, edx\njnz     loc_70", {0x70, 0x60}},
                                  {0x60, "call    abort", {0x80}},
                                  {0x70, "mov     edx, [rdi+0x10]\nadd     edx, esi\nretn", {}},
                                  {0x80, "ud2", {}}};
    Function c = makeFunction(first, 0), d = makeFunction(inverted, 1);
    EXPECT_EQ(alongEdgesFromEntries(c, d), (Pairs{{0x10, 0x50}, {0x20, 0x70}, {0x30, 0x60}, {0x40, 0x80}}));

    // Successors that look alike both ways round: no orientation is clearly best, nothing.
    std::vector<BlockSketch> alike = {{0x10, "test    eax, eax\njz      loc_30", {0x30, 0x20}},
                               {0x20, "mov     eax, 0x1\nretn", {}},
                               {0x30, "mov     eax, 0x2\nretn", {}}};
    Function e = makeFunction(alike, 0), f = makeFunction(alike, 1);
    EXPECT_EQ(alongEdgesFromEntries(e, f), (Pairs{{0x10, 0x10}}));
}

TEST(ExtendedBlockPairing, AlongEdgesPairsLonePredecessorsAndKeepsBackEdgesApart) {
    // A loop: entry -> head; head -> body, exit; body -> head (back edge).
    std::vector<BlockSketch> loop = {{0x10, "xor     ecx, ecx", {0x20}},
                              {0x20, "cmp     ecx, edx\njge     loc_40", {0x40, 0x30}},
                              {0x30, "add     eax, [rdi+rcx*4]\ninc     ecx\njmp     loc_20", {0x20}},
                              {0x40, "retn", {}}};
    std::vector<BlockSketch> other = {{0x50, "xor     r8d, r8d", {0x60}},
                               {0x60, "cmp     r8d, esi\njge     loc_80", {0x80, 0x70}},
                               {0x70, "add     eax, [rdi+r8*4]\ninc     r8d\njmp     loc_60", {0x60}},
                               {0x80, "retn", {}}};
    Function a = makeFunction(loop, 0), b = makeFunction(other, 1);
    // Pair only the exits, then propagate: the lone predecessor (the head) of each exit, then
    // the rest.
    ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
    pairing.pair(3, 3);
    pairAlongEdges(pairing);
    EXPECT_EQ(pairsOf(a, b), (Pairs{{0x10, 0x50}, {0x20, 0x60}, {0x30, 0x70}, {0x40, 0x80}}));
    EXPECT_TRUE(pairing.isBackLink(0, 2, 1));
    EXPECT_FALSE(pairing.isBackLink(0, 1, 2));

    // The head's predecessors are the entry (forward) and the body (back edge). Where the
    // second function's head has two forward predecessors and no back edge, one of them of the
    // body's very shape, the body finds no partner: it came by a back edge, they did not.
    std::vector<BlockSketch> noLoop = {{0x50, "test    esi, esi\njz      loc_90", {0x90, 0x58}},
                                {0x58, "add     eax, [rdi+r8*4]\ninc     r8d\njmp     loc_60", {0x60}},
                                {0x90, "xor     r8d, r8d", {0x60}},
                                {0x60, "cmp     r8d, esi\njge     loc_80", {0x80, 0x70}},
                                {0x70, "call    abort", {}},
                                {0x80, "retn", {}}};
    Function c = makeFunction(loop, 0), d = makeFunction(noLoop, 1);
    ExtendedBlockPairing p2(c.record, d.record, c.evidence, d.evidence, 0);
    p2.pair(1, 3);
    pairAlongEdges(p2);
    EXPECT_EQ(pairsOf(c, d), (Pairs{{0x20, 0x60}, {0x40, 0x80}}));
}

TEST(ExtendedBlockPairing, AlongEdgesFollowsClearLikenessBeforeTheOrderOfThePairs) {
    // Two pairs lead to the shared exit of the first function: (0x10, 0x50), made first, whose
    // second block leads to a block of another kind (0x70), and (0x20, 0x60), whose second
    // block leads to one calling the same function (0x80). Followed in the order of the pairs,
    // the weak likeness of the first would give the exit to 0x70; the clear likeness of the
    // common callee comes first and gives it to 0x80.
    std::vector<BlockSketch> first = {{0x10, "mov     ecx, [rdi+0x8]\njmp     loc_30", {0x30}},
                                      {0x20, "mov     ecx, [rdi+0x10]\njmp     loc_30", {0x30}},
                                      {0x30, "mov     rdi, rbx\ncall    free\nretn", {}}};
    std::vector<BlockSketch> second = {{0x50, "mov     edx, [rsi+0x8]\njmp     loc_70", {0x70}},
                                       {0x60, "mov     edx, [rsi+0x10]\njmp     loc_80", {0x80}},
                                       {0x70, "mov     eax, [rbx+0x8]\nadd     eax, ecx\nretn", {}},
                                       {0x80, "mov     rdi, r12\ncall    free\nretn", {}}};
    struct Case {
        bool pairSecond;       ///< whether (0x20, 0x60) is paired beside (0x10, 0x50)
        const char* other;     ///< the text of the block 0x70
        Pairs expected;
    };
    const Case cases[] = {
        {true, "mov     eax, [rbx+0x8]\nadd     eax, ecx\nretn", {{0x10, 0x50}, {0x20, 0x60}, {0x30, 0x80}}},
        // Without the second pair no clear likeness is there: the weaker one still pairs.
        {false, "mov     eax, [rbx+0x8]\nadd     eax, ecx\nretn", {{0x10, 0x50}, {0x30, 0x70}}},
        // Nor any likeness at all: refused.
        {false, "lea     eax, [rbx+rcx]\nshl     eax, 0x5\nud2", {{0x10, 0x50}}},
    };
    for (const Case& c : cases) {
        std::vector<BlockSketch> other = second;
        other[2].text = c.other;
        Function a = makeFunction(first, 0), b = makeFunction(other, 1);
        ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
        pairing.pair(0, 0);
        if (c.pairSecond) pairing.pair(1, 1);
        // As the table runs them: the weaker likeness only when the clear one pairs nothing.
        if (pairAlongEdges(pairing) == 0) pairAlongEdgesLoosely(pairing);
        EXPECT_EQ(pairsOf(a, b), c.expected) << c.other << (c.pairSecond ? " with both pairs" : "");
    }
}

TEST(ExtendedBlockPairing, BlocksBetweenTheSamePairsArePairedByLikenessWhenOneIsClearlyBest) {
    // The entries and the returns are paired; between them one block on the first side and
    // two on the second (split otherwise), none of them alone at a link with a like block.
    std::vector<BlockSketch> first = {{0x10, "push    rbx\ntest    edi, edi\njz      loc_40", {0x40, 0x20}},
                                      {0x20, "mov     eax, [rbx+0x8]\nimul    eax, ecx\nadd     eax, 0x7", {0x40}},
                                      {0x40, "pop     rbx\nretn", {}}};
    struct Case {
        const char* what;
        const char* one;    ///< the text of the second side's block 0x60
        const char* other;  ///< the text of its block 0x70
        Pairs expected;
    };
    const char* like = "mov     edx, [rsi+0x10]\nimul    edx, r8d\nadd     edx, 0x7";
    const char* unlike = "xor     edx, edx\ncmp     r9d, 0x3";
    const Case cases[] = {
        {"the second of the two is like it", unlike, like, {{0x10, 0x50}, {0x20, 0x70}, {0x40, 0x80}}},
        {"both are like it: no clear best", like, like, {{0x10, 0x50}, {0x40, 0x80}}},
        {"neither is like it", unlike, unlike, {{0x10, 0x50}, {0x40, 0x80}}},
    };
    for (const Case& c : cases) {
        std::vector<BlockSketch> second = {{0x50, "push    rbx\ntest    esi, esi\njz      loc_80", {0x80, 0x60}},
                                           {0x60, c.one, {0x70}},
                                           {0x70, c.other, {0x80}},
                                           {0x80, "pop     rbx\nretn", {}}};
        Function a = makeFunction(first, 0), b = makeFunction(second, 1);
        ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
        pairing.pair(0, 0);
        pairing.pair(2, 3);
        pairBetweenPairs(pairing);
        EXPECT_EQ(pairsOf(a, b), c.expected) << c.what;
    }

    // A like block that follows the entries' pair but leads to no pair of the other side's
    // (here to nothing) lies in another stretch: not paired.
    std::vector<BlockSketch> elsewhere = {{0x50, "push    rbx\ntest    esi, esi\njz      loc_80", {0x80, 0x60}},
                                          {0x60, like, {}},
                                          {0x80, "pop     rbx\nretn", {}}};
    Function a = makeFunction(first, 0), b = makeFunction(elsewhere, 1);
    ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
    pairing.pair(0, 0);
    pairing.pair(2, 2);
    EXPECT_EQ(pairBetweenPairs(pairing), 0u);
}

TEST(ExtendedBlockPairing, ContradictedPairsAreUndoneAndTheRestNumberedAnew) {
    // entry -> 0x20 -> 0x30 on both sides, and 0x40 -> 0x30 on each.
    std::vector<BlockSketch> chain = {{0x10, "push    rbx", {0x20}},
                               {0x20, "mov     eax, [rbx+0x8]\nadd     eax, ecx", {0x30}},
                               {0x30, "pop     rbx\nretn", {}},
                               {0x40, "xor     eax, eax", {0x30}}};
    // 0x40 paired with the other's 0x20: the entries' pair is against it (the second entry
    // leads to 0x20, the first not to 0x40), nothing for it. Undone; the entries, made after
    // it, then carry number 0.
    Function a = makeFunction(chain, 0), b = makeFunction(chain, 1);
    ExtendedBlockPairing pairing(a.record, b.record, a.evidence, b.evidence, 0);
    pairing.pair(3, 1);
    pairing.pair(0, 0);
    EXPECT_EQ(dropContradictedPairs(pairing, false), 1u);
    EXPECT_EQ(pairing.finish(), 1);
    EXPECT_EQ(pairsOf(a, b), (Pairs{{0x10, 0x10}}));
    EXPECT_EQ(a.record.blocks[0]->matchId, 0);
    EXPECT_EQ(a.record.blocks[3]->matchId, -1);
    EXPECT_EQ(a.record.blocks[3]->matchKind, -1);
    EXPECT_EQ(b.record.blocks[1]->matchId, -1);
    EXPECT_EQ(pairing.originsByNumber().size(), 1u);

    // The same pair once the returns are paired: both lead to the pair of returns (two for),
    // the entries' pair is against it (one): more for than against, so it is kept, wrong as
    // it is. The entries are never undone, whatever their neighbours say.
    Function c = makeFunction(chain, 0), d = makeFunction(chain, 1);
    ExtendedBlockPairing kept(c.record, d.record, c.evidence, d.evidence, 0);
    kept.pair(0, 0);
    kept.pair(2, 2);
    kept.pair(3, 1);
    kept.pair(1, 3);
    uint32_t agree = 0, disagree = 0;
    kept.neighbourAgreement(3, 1, agree, disagree);
    EXPECT_EQ(agree, 2u);
    EXPECT_EQ(disagree, 1u);
    EXPECT_EQ(dropContradictedPairs(kept, false), 0u);
    EXPECT_EQ(kept.finish(), 4);  // nothing undone: the numbers stay
}

TEST(ExtendedBlockPairing, ContradictedPairsOfTheMatcherAreUndoneBeforeTheSteps) {
    // entry -> 0x20 (calls foo) -> 0x40, entry -> 0x30 (calls bar) -> 0x50, where 0x40 and 0x50
    // end alike. The matcher (its pairs set here by hand) paired the calls rightly and 0x40 of
    // the first with 0x50 of the second by their checksums: both pairs of calls say otherwise.
    std::vector<BlockSketch> g = {{0x10, "test    edi, edi\njz      loc_30", {0x30, 0x20}},
                           {0x20, "call    foo", {0x40}},
                           {0x30, "call    bar", {0x50}},
                           {0x40, "xor     eax, eax\nretn", {}, 0x777},
                           {0x50, "xor     eax, eax\nretn", {}, 0x777}};
    Function a = makeFunction(g, 0), b = makeFunction(g, 1);
    auto matcherPair = [&](size_t x, size_t y, int32_t id) {
        a.record.blocks[x]->matchId = b.record.blocks[y]->matchId = id;
        a.record.blocks[x]->matchKind = b.record.blocks[y]->matchKind = 0;
    };
    matcherPair(0, 0, 0);
    matcherPair(1, 1, 1);
    matcherPair(2, 2, 2);
    matcherPair(3, 4, 3);
    PairOrigins origins;
    EXPECT_EQ(runExtendedBlockPairing(a.record, b.record, a.evidence, b.evidence, 4, &origins), 5);
    // Undone, and the two returns paired by their shape, which they share: the pairs of the
    // calls before them break the tie, each return going with the one after its call.
    EXPECT_EQ(pairsOf(a, b), (Pairs{{0x10, 0x10}, {0x20, 0x20}, {0x30, 0x30}, {0x40, 0x40}, {0x50, 0x50}}));
    ASSERT_EQ(origins.size(), 5u);
    EXPECT_STREQ(origins[3], "shape");
    EXPECT_STREQ(origins[4], "shape");
}

TEST(ExtendedBlockPairing, MatcherPairsWhoseContentsDisagreeAreUndoneBeforeTheSteps) {
    // entry -> 0x20, 0x30: two blocks of one instruction count that the matcher (its pairs set
    // here by hand) may pair either way. The graph cannot tell (both are successors of the
    // entries); what they hold can.
    struct Case {
        const char* name;
        const char* left;   ///< text of 0x20 (0x30 of the second function is the same)
        const char* right;  ///< text of 0x30 (0x20 of the second function is the same)
        bool crossed;       ///< whether the matcher paired them crosswise
        Pairs expected;
    };
    const Pairs straight = {{0x10, 0x10}, {0x20, 0x20}, {0x30, 0x30}};
    const Pairs crosswise = {{0x10, 0x10}, {0x20, 0x30}, {0x30, 0x20}};
    const Case cases[] = {
        {"other callees", "mov     edi, ebx\ncall    foo", "mov     edi, ebx\ncall    bar", true, straight},
        {"a call against none", "mov     edi, ebx\ncall    foo", "mov     edi, ebx\nadd     eax, ecx", true, straight},
        {"other constants", "mov     eax, 0x1F4\nretn", "mov     eax, 0x2A0\nretn", true, straight},
        {"a constant against none", "mov     eax, 0x1F4\nretn", "mov     eax, ecx\nretn", true, straight},
        // What they hold agrees (neither holds anything that tells): kept as paired.
        {"nothing to tell", "mov     eax, ecx\nretn", "mov     eax, edx\nretn", true, crosswise},
        {"the same callee", "mov     edi, ebx\ncall    foo", "mov     esi, ebx\ncall    foo", true, crosswise},
        {"paired rightly", "mov     edi, ebx\ncall    foo", "mov     edi, ebx\ncall    bar", false, straight},
    };
    for (const Case& c : cases) {
        auto sketch = [&](const char* first, const char* second) {
            bool exits = std::string(first).find("retn") != std::string::npos;
            std::vector<uint32_t> after = exits ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x40};
            std::vector<BlockSketch> g = {{0x10, "test    edi, edi\njz      loc_30", {0x30, 0x20}},
                                          {0x20, first, after},
                                          {0x30, second, after}};
            if (!exits) g.push_back({0x40, "retn", {}});
            return g;
        };
        Function a = makeFunction(sketch(c.left, c.right), 0), b = makeFunction(sketch(c.left, c.right), 1);
        auto matcherPair = [&](size_t x, size_t y, int32_t id) {
            a.record.blocks[x]->matchId = b.record.blocks[y]->matchId = id;
            a.record.blocks[x]->matchKind = b.record.blocks[y]->matchKind = 1;
        };
        matcherPair(0, 0, 0);
        matcherPair(1, c.crossed ? 2 : 1, 1);
        matcherPair(2, c.crossed ? 1 : 2, 2);
        runExtendedBlockPairing(a.record, b.record, a.evidence, b.evidence, 3);
        Pairs got = pairsOf(a, b);
        got.erase(std::remove_if(got.begin(), got.end(), [](auto p) { return p.first == 0x40; }), got.end());
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ExtendedBlockPairing, APairUndoneAfterTheStepsFreesItsBlocksForTheirPartners) {
    // The same function on both sides: entry -> 0x20 (calls foo) -> 0x40, entry -> 0x30 (calls
    // bar) -> 0x50, where 0x40 and 0x50 end alike. The matcher paired the entries, and 0x40
    // with the other's 0x50 by their checksums; before the steps nothing is against it (the
    // calls are unpaired). The calls step pairs the calls; then both pairs of calls are
    // against it, so it is undone, and the second round pairs the returns (by their common
    // shape, the pairs of the calls before them breaking the tie).
    std::vector<BlockSketch> g = {{0x10, "test    edi, edi\njz      loc_30", {0x30, 0x20}},
                           {0x20, "call    foo", {0x40}},
                           {0x30, "call    bar", {0x50}},
                           {0x40, "xor     eax, eax\nretn", {}, 0x777},
                           {0x50, "xor     eax, eax\nretn", {}, 0x777}};
    Function a = makeFunction(g, 0), b = makeFunction(g, 1);
    auto matcherPair = [&](size_t x, size_t y, int32_t id) {
        a.record.blocks[x]->matchId = b.record.blocks[y]->matchId = id;
        a.record.blocks[x]->matchKind = b.record.blocks[y]->matchKind = 0;
    };
    matcherPair(0, 0, 0);
    matcherPair(3, 4, 1);
    PairOrigins origins;
    EXPECT_EQ(runExtendedBlockPairing(a.record, b.record, a.evidence, b.evidence, 2, &origins), 5);
    EXPECT_EQ(pairsOf(a, b), (Pairs{{0x10, 0x10}, {0x20, 0x20}, {0x30, 0x30}, {0x40, 0x40}, {0x50, 0x50}}));
    std::vector<std::string> steps(origins.begin(), origins.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"matcher", "calls", "calls", "shape", "shape"}));
}

// ---------------------------------------------------------------------------------------------
// The whole run after the matcher.

TEST(ExtendedBlockPairing, KeepsTheMatchersPairsAndNumbersItsOwnAfterThem) {
    std::vector<BlockSketch> first = {{0x10, "push    rbx\ntest    edi, edi\njz      loc_30", {0x30, 0x20}, 0x111},
                               {0x20, "mov     eax, [rbx+0x8]\nadd     eax, 0x1F4\npop     rbx\nretn", {}, 0x222},
                               {0x30, "xor     eax, eax\npop     rbx\nretn", {}, 0x333}};
    std::vector<BlockSketch> second = {{0x50, "push    rbx\ntest    edi, edi\njz      loc_70", {0x70, 0x60}, 0x111},
                                {0x60, "mov     edx, [rbx+0x10]\nlea     eax, [rdx+0x1F4]\npop     rbx\nretn", {}, 0x444},
                                {0x70, "xor     ecx, ecx\nxor     eax, eax\npop     rbx\nretn", {}, 0x555}};
    Function a = makeFunction(first, 0), b = makeFunction(second, 1);
    // The byte counts follow the texts, so the matcher pairs the entries alone.
    int32_t made = 0;
    matchBlocks(a.record, b.record, &made);
    Pairs before = pairsOf(a, b);
    EXPECT_EQ(before, (Pairs{{0x10, 0x50}}));
    Function c = makeFunction(first, 0), d = makeFunction(second, 1);
    int32_t all = 0;
    PairOrigins origins;
    matchBlocksExtended(c.record, d.record, c.evidence, d.evidence, &all, &origins);
    Pairs after = pairsOf(c, d);
    ASSERT_EQ(after.size(), 3u);
    // Each pair number is credited to the step that made it, the matcher's first.
    ASSERT_EQ(origins.size(), 3u);
    EXPECT_STREQ(origins[0], "matcher");
    for (size_t i = 1; i < 3; ++i) EXPECT_STRNE(origins[i], "matcher");
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(all, 3);
    EXPECT_EQ(c.record.blocks[0]->matchId, 0);
    for (size_t i = 0; i < 3; ++i) {
        const BlockRecord& x = *c.record.blocks[i];
        const BlockRecord* y = nullptr;
        for (auto& z : d.record.blocks)
            if (z->matchId == x.matchId) y = z.get();
        ASSERT_NE(y, nullptr);
        EXPECT_EQ(x.matchKind, matchKindOf(x, *y));
    }
    EXPECT_EQ(c.record.blocks[2]->matchKind, 2);  // 3 against 4 instructions, other checksums
}

std::vector<BlockSketch> randomFunction(std::mt19937& rng, uint32_t n, uint32_t base) {
    static const char* const Lines[] = {"mov     eax, [rbx+0x8]", "add     eax, ecx", "call    malloc",
                                        "cmp     eax, 0x40",     "lea     rdi, [aName]", "xor     eax, eax",
                                        "call    free",          "shl     eax, 0x3"};
    std::vector<BlockSketch> g(n);
    for (uint32_t i = 0; i < n; ++i) {
        g[i].start = base + i * 0x10;
        uint32_t lines = 1 + rng() % 4;
        for (uint32_t k = 0; k < lines; ++k) g[i].text += std::string(k ? "\n" : "") + Lines[rng() % 8];
        uint32_t fan = i + 1 == n ? 0 : 1 + rng() % 2;
        for (uint32_t k = 0; k < fan; ++k) g[i].successors.push_back(base + (rng() % n) * 0x10);
        g[i].checksum = rng() % 7;
    }
    return g;
}

TEST(ExtendedBlockPairing, OnGeneratedPairsKeepsTheMatchersUncontradictedPairsAndPairsOneToOne) {
    std::mt19937 rng(77);
    for (int round = 0; round < 40; ++round) {
        uint32_t n = 2 + rng() % 40;
        std::vector<BlockSketch> first = randomFunction(rng, n, 0x1000);
        std::vector<BlockSketch> second = rng() % 2 ? randomFunction(rng, 2 + rng() % 40, 0x8000) : first;
        if (second.size() == first.size() && second[0].start == first[0].start)
            for (BlockSketch& s : second) {
                s.start += 0x7000;
                for (uint32_t& t : s.successors) t += 0x7000;
                if (rng() % 4 == 0) s.text += "\nnop";
            }
        Function a = makeFunction(first, 0), b = makeFunction(second, 1);
        int32_t matcherPairs = 0;
        matchBlocks(a.record, b.record, &matcherPairs);
        Pairs matcher = pairsOf(a, b);
        Function c = makeFunction(first, 0), d = makeFunction(second, 1);
        int32_t total = 0;
        matchBlocksExtended(c.record, d.record, c.evidence, d.evidence, &total);
        Pairs all = pairsOf(c, d);
        // Every pair of the matcher is still there, unless undone (then both its blocks are
        // unpaired or paired anew); when none was undone, with its number.
        std::set<std::pair<uint32_t, uint32_t>> kept(all.begin(), all.end());
        bool undone = false;
        for (auto pr : matcher) undone |= !kept.count(pr);
        if (!undone) {
            for (size_t i = 0; i < a.record.blocks.size(); ++i) {
                if (a.record.blocks[i]->matchId >= 0) {
                    EXPECT_EQ(c.record.blocks[i]->matchId, a.record.blocks[i]->matchId) << round;
                }
            }
        }
        // Each number names at most one block per side, and unpaired blocks have no kind.
        std::set<int32_t> seen1, seen2;
        for (auto& x : c.record.blocks) {
            if (x->matchId < 0) {
                EXPECT_EQ(x->matchKind, -1);
            } else {
                EXPECT_TRUE(seen1.insert(x->matchId).second) << round;
            }
            EXPECT_LT(x->matchId, total);
        }
        for (auto& y : d.record.blocks) {
            if (y->matchId >= 0) {
                EXPECT_TRUE(seen2.insert(y->matchId).second) << round;
            }
        }
        // The same inputs give the same pairs.
        Function e = makeFunction(first, 0), f = makeFunction(second, 1);
        matchBlocksExtended(e.record, f.record, e.evidence, f.evidence);
        EXPECT_EQ(pairsOf(e, f), all) << round;
    }
}

}  // namespace
}  // namespace qm
