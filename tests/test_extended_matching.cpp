// The extended matching steps on small hand-made analyses: each makes the pair it should and
// refuses an ambiguous case; the JSON file of a comparison follows its schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/DatabaseHost.h"
#include "files/AnalysisFile.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "matching/ExtendedMatch.h"
#include "matching/FeatureExtraction.h"
#include "matching/MatchAddressOrder.h"
#include "matching/MatchAnchors.h"
#include "matching/MatchCallGraph.h"
#include "matching/MatchConfidence.h"
#include "matching/MatchRecheckExact.h"
#include "matching/MatchRecheckNeighbours.h"
#include "matching/MatchSteps.h"
#include "matching/MatchTableSlots.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"
#include "report/JsonReport.h"
#include "report/LogFile.h"
#include "support/CompareFixture.h"
#include "ui/ScriptedUi.h"
#include "usecases/CompareAnalyses.h"
#include "usecases/Workspace.h"

namespace qm {
namespace {

using test::modelBlock;
using test::modelFunction;
using test::ModelVersion;

/// What a function looks like to the extended steps, given by hand.
struct Look {
    uint32_t classes = 1;   ///< mnemonic classes 1..classes, each `count` times
    uint32_t count = 4;
    uint64_t shape = 1;
    std::vector<std::string> strings;
    std::vector<uint64_t> constants;
};

Look look(uint32_t classes, uint32_t count = 4, uint64_t shape = 1, std::vector<std::string> strings = {}) {
    Look l;
    l.classes = classes;
    l.count = count;
    l.shape = shape;
    l.strings = std::move(strings);
    return l;
}

/// Two versions loaded as the exact passes leave them: every function unmatched, in order.
struct Extended {
    ScriptedUi ui;
    DatabaseHost host{HostDatabase{}, ui};
    Workspace ws;

    void load(const ModelVersion& a, const std::vector<Look>& looksA, const ModelVersion& b,
              const std::vector<Look>& looksB) {
        test::buildSet(a, ws.firstSet);
        test::buildSet(b, ws.secondSet);
        for (FunctionRecord* r : ws.firstSet.records) ws.unmatchedFirst.push(r);
        for (FunctionRecord* r : ws.secondSet.records) ws.unmatchedSecond.push(r);
        features(ws.firstSet, looksA, ws.firstFeatures);
        features(ws.secondSet, looksB, ws.secondFeatures);
    }

    static void features(const FunctionSet& set, const std::vector<Look>& looks, FeatureSet& out) {
        for (uint32_t i = 0; i < set.records.count(); ++i) {
            const Look& look = looks.at(i);
            FunctionFeatures f;
            f.startAddress = set.records.get(i)->startAddress;
            for (uint32_t c = 1; c <= look.classes; ++c) f.mnemonicHistogram.emplace_back(c, look.count);
            for (size_t k = 0; k < set.records.get(i)->blocks.size(); ++k) {
                BlockFeatures b;
                b.shape = look.shape + k;
                if (k == 0) {
                    b.strings = look.strings;
                    b.constants = look.constants;
                }
                f.blocks.push_back(b);
            }
            out.functions.push_back(std::move(f));
        }
    }

    /// Pairs the records at these starts as an earlier pass would have (noted as made by
    /// `step` when one is given).
    void pairAt(uint32_t first, uint32_t second, const char* step = nullptr) {
        FunctionRecord* p = recordAt(ws.firstSet, first);
        FunctionRecord* q = recordAt(ws.secondSet, second);
        recordMatch(MatchOtherKind, p, q, ws.changedPairs.first, ws.changedPairs.second, ws.unmatchedFirst,
                    ws.unmatchedSecond);
        if (step) ws.pairNotes[p] = PairNote{step, -1, -1};
    }

    static FunctionRecord* recordAt(const FunctionSet& set, uint32_t start) {
        for (FunctionRecord* r : set.records)
            if (r->startAddress == start) return r;
        return nullptr;
    }

    void run(void (*step)(MatchRun&)) {
        MatchRun run(ws, host);
        step(run);
    }

    /// The extended view of the lists as they stand (made once, on first use).
    ExtendedMatch& extendedMatch() {
        if (!view) view = std::make_unique<MatchRun>(ws, host);
        return qm::extendedMatch(*view);
    }
    std::unique_ptr<MatchRun> view;

    /// The changed pairs as start addresses, in order.
    std::vector<std::pair<uint32_t, uint32_t>> changed() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t k = 0; k < ws.changedPairs.count(); ++k)
            out.emplace_back(ws.changedPairs.first.get(k)->startAddress, ws.changedPairs.second.get(k)->startAddress);
        return out;
    }

    const PairNote& noteOf(uint32_t first) const { return ws.pairNotes.at(recordAt(ws.firstSet, first)); }
};

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

ModelVersion versionOf(std::vector<test::ModelFunction> functions) {
    ModelVersion v;
    v.functions = std::move(functions);
    return v;
}

test::ModelFunction body(uint32_t id, uint32_t start, uint32_t instructions = 5,
                         std::vector<uint32_t> callees = {}) {
    return modelFunction(id, start, "", {modelBlock(instructions, 0x100 + id, {1}, callees), modelBlock(2, 0x200 + id)});
}

TEST(ExtendedSteps, AnchorsPairTheOneFunctionOnEachSideHoldingAStringAndRefuseAStringHeldTwice) {
    Look usage = look(1, 4, 1, {"usage: %s FILE"});
    Look other = look(3, 4, 1, {"cannot open"});
    {
        Extended x;
        x.load(versionOf({body(1, 0x1000), body(2, 0x1100)}), {usage, other},
               versionOf({body(1, 0x2000, 6), body(2, 0x2100)}), {usage, look(3, 4, 1, {"other text"})});
        x.run(matchAnchors);
        EXPECT_EQ(x.changed(), (Pairs{{0x1000, 0x2000}}));
        EXPECT_EQ(x.noteOf(0x1000).step, "anchors");
        EXPECT_GE(x.noteOf(0x1000).similarity, 0.5);
        EXPECT_LE(x.noteOf(0x1000).confidence, 1.0);
        EXPECT_EQ(x.ws.unmatchedFirst.count(), 1u);
        EXPECT_EQ(x.ws.unmatchedSecond.count(), 1u);
    }
    {
        // The string stands in two functions of the second version: neither is taken.
        Extended x;
        x.load(versionOf({body(1, 0x1000)}), {usage}, versionOf({body(1, 0x2000), body(2, 0x2100)}), {usage, usage});
        x.run(matchAnchors);
        EXPECT_EQ(x.changed(), Pairs{});
    }
    {
        // Unique on both sides but nothing else alike: the similarity check refuses it.
        Extended x;
        Look unlike = look(9, 1, 77, {"usage: %s FILE"});
        x.load(versionOf({body(1, 0x1000, 3)}), {usage},
               versionOf({modelFunction(1, 0x2000, "", {modelBlock(60, 1, {1, 2}), modelBlock(9, 2, {2}), modelBlock(9, 3)})}),
               {unlike});
        x.run(matchAnchors);
        EXPECT_EQ(x.changed(), Pairs{});
    }
}

TEST(ExtendedSteps, TheCallGraphPairsTheCalleesOfAPairAndRefusesLookAlikes) {
    // 0x1000 calls 2 and 3; the callees differ in their mnemonic classes.
    Look a = look(2), b = look(6, 2, 50);
    {
        Extended x;
        x.load(versionOf({body(1, 0x1000, 5, {2, 3}), body(2, 0x1100), body(3, 0x1200, 9)}), {Look{}, a, b},
               versionOf({body(1, 0x2000, 5, {3, 2}), body(3, 0x2100, 9), body(2, 0x2200)}), {Look{}, b, a});
        x.pairAt(0x1000, 0x2000);
        x.run(matchCallGraph);
        EXPECT_EQ(x.changed(), (Pairs{{0x1000, 0x2000}, {0x1100, 0x2200}, {0x1200, 0x2100}}));
        EXPECT_EQ(x.noteOf(0x1100).step, "call-graph");
    }
    {
        // Two callees that look the same on both sides: no margin, no pair.
        Extended x;
        x.load(versionOf({body(1, 0x1000, 5, {2, 3}), body(2, 0x1100), body(3, 0x1200)}), {Look{}, a, a},
               versionOf({body(1, 0x2000, 5, {2, 3}), body(2, 0x2100), body(3, 0x2200)}), {Look{}, a, a});
        x.pairAt(0x1000, 0x2000);
        x.run(matchCallGraph);
        EXPECT_EQ(x.changed(), (Pairs{{0x1000, 0x2000}}));
    }
}

TEST(ExtendedSteps, TheCallGraphLeavesAPairWhoseBetterPartnerIsOneCallFurther) {
    // The first version's 0x1000 calls 0x1100; the second's 0x2000 calls 0x2100, which calls
    // (or jumps to) 0x2200, the twin of 0x1100: 0x1100 is alone among the callees of the pair
    // and like 0x2100, but more like 0x2200 one call further.
    Look c = look(2), b = look(3);
    for (bool inSecond : {true, false}) {
        ModelVersion one = versionOf({body(1, 0x1000, 5, {2}), body(2, 0x1100)});
        ModelVersion two = versionOf({body(1, 0x2000, 5, {2}), body(2, 0x2100, 5, {3}), body(3, 0x2200)});
        Extended x;
        if (inSecond) x.load(one, {Look{}, c}, two, {Look{}, b, c});
        else x.load(two, {Look{}, b, c}, one, {Look{}, c});
        x.pairAt(inSecond ? 0x1000 : 0x2000, inSecond ? 0x2000 : 0x1000);
        ExtendedMatch& m = x.extendedMatch();
        EXPECT_GE(m.similarity(1, 1), 0.8);  // 0x1100 and 0x2100 (either way round)
        x.run(matchCallGraph);
        EXPECT_EQ(x.changed().size(), 1u) << inSecond;
    }
}

TEST(ExtendedSteps, AFunctionInlinedIntoItsCallerOnOneSideIsNotTakenForTheCallersTwin) {
    // The first version's 0x1100 (20 instructions) is called by 0x1000 (30); in the second
    // version it was inlined into its caller, 0x2000 (50), which now holds its string too.
    Look caller = look(3, 4, 1, {"caller"}), inlined = look(2, 4, 1, {"callee"});
    Look merged = look(3, 5, 1, {"caller", "callee"});
    ModelVersion a = versionOf({body(1, 0x1000, 28, {2}), body(2, 0x1100, 18)});
    ModelVersion b = versionOf({body(1, 0x2000, 48)});
    {
        Extended x;
        x.load(a, {caller, inlined}, b, {merged});
        ExtendedMatch& m = x.extendedMatch();
        EXPECT_TRUE(m.inlinedTwin(1, 0, m.similarity(1, 0)));
        EXPECT_GE(m.similarity(0, 0), m.similarity(1, 0));
        // Told the other way round (the second version's function inlined into the caller
        // in the first), the same.
        Extended y;
        y.load(b, {merged}, a, {caller, inlined});
        EXPECT_TRUE(y.extendedMatch().inlinedTwin(0, 1, y.extendedMatch().similarity(0, 1)));
    }
    {
        // With its caller paired, or with no caller at all, the function is free to pair.
        Extended x;
        x.load(versionOf({body(1, 0x1000, 28, {2}), body(2, 0x1100, 18), body(3, 0x1200, 5)}), {caller, inlined, look(7)},
               versionOf({body(1, 0x2000, 48), body(3, 0x2100, 5)}), {merged, look(7)});
        x.pairAt(0x1000, 0x2100);
        EXPECT_FALSE(x.extendedMatch().inlinedTwin(1, 0, x.extendedMatch().similarity(1, 0)));
        Extended y;
        y.load(versionOf({body(2, 0x1100, 18)}), {inlined}, b, {merged});
        EXPECT_FALSE(y.extendedMatch().inlinedTwin(0, 0, y.extendedMatch().similarity(0, 0)));
    }
}

TEST(ExtendedSteps, AddressOrderPairsBetweenTwoPairsAndLeavesTheEndsAlone) {
    Look a = look(2), m = look(5, 4, 20);
    Extended x;
    x.load(versionOf({body(1, 0x1000), body(2, 0x1100), body(3, 0x1200), body(4, 0x1300)}), {a, m, a, m},
           versionOf({body(1, 0x2000), body(2, 0x2100), body(3, 0x2200), body(4, 0x2300)}), {a, m, a, m});
    x.pairAt(0x1000, 0x2000);
    x.pairAt(0x1200, 0x2200);
    x.run(matchAddressOrder);
    // 0x1100 lies between two pairs on both sides; 0x1300 after the last one is left alone.
    EXPECT_EQ(x.changed(), (Pairs{{0x1000, 0x2000}, {0x1200, 0x2200}, {0x1100, 0x2100}}));
    EXPECT_EQ(x.noteOf(0x1100).step, "address-order");
    EXPECT_EQ(x.ws.unmatchedFirst.count(), 1u);
}

TEST(ExtendedSteps, APairOfTheSameCodeUnderAnotherNameIsMeasuredByItsCode) {
    // A function renamed between the versions pairs by its bytes; its similarity is that of
    // its code (the same), not the 0 its differing names give a candidate.
    auto version = [](uint32_t start, const char* name) {
        return versionOf({modelFunction(1, start, name, {modelBlock(5, 0x101, {1}), modelBlock(2, 0x201)})});
    };
    Extended x;
    x.load(version(0x1000, "compute_tax"), {Look{}}, version(0x2000, "tax_of"), {Look{}});
    keepOnly(x.ws.unmatchedFirst, {});
    keepOnly(x.ws.unmatchedSecond, {});
    for (FunctionRecord* r : x.ws.firstSet.records) x.ws.pendingFirst.push(r);
    for (FunctionRecord* r : x.ws.secondSet.records) x.ws.pendingSecond.push(r);
    x.ws.indexFeatures();
    MatchOptions options;
    options.mode = MatchMode::Default;
    matchFunctions(x.ws, x.host, options);
    ASSERT_EQ(x.ws.identicalPairs.count(), 1u);
    EXPECT_EQ(x.noteOf(0x1000).step, "identical");
    EXPECT_DOUBLE_EQ(x.noteOf(0x1000).similarity, 1.0);
    EXPECT_DOUBLE_EQ(x.noteOf(0x1000).confidence, 1.0);
}

TEST(ExtendedSteps, TableSlotsDecideLookAlikesByTheSlotTheyFill) {
    // A constructor stores a table of three one-instruction methods, alike in every measure;
    // the second version lays the methods out in another order.
    auto stub = [](uint32_t id, uint32_t start) { return modelFunction(id, start, "", {modelBlock(2, 0x777)}); };
    auto user = [](uint32_t start, std::vector<uint32_t> table) {
        return modelFunction(1, start, "", {modelBlock(9, 0x111, {}, {}, std::move(table))});
    };
    std::vector<Look> looks = {look(5, 4, 30), look(1), look(1), look(1)};
    ModelVersion a = versionOf({user(0x1000, {2, 3, 4}), stub(2, 0x1100), stub(3, 0x1200), stub(4, 0x1300)});
    ModelVersion b = versionOf({user(0x2000, {2, 3, 4}), stub(3, 0x2100), stub(4, 0x2200), stub(2, 0x2300)});
    const Pairs bySlot = {{0x1100, 0x2300}, {0x1200, 0x2100}, {0x1300, 0x2200}};
    struct Case {
        const char* what;
        ModelVersion second;
        const char* stubsPairedBy;  ///< the step that paired the stubs in address order first
        Pairs made;                 ///< the stubs' pairs after the step
    };
    const Case cases[] = {
        {"free stubs", b, nullptr, bySlot},
        {"identical pairs in address order are overruled", b, "identical", bySlot},
        // A pair made on other evidence than the look of the code is not the table's to undo.
        {"anchored pairs stay", b, "anchors", {{0x1100, 0x2100}, {0x1200, 0x2200}, {0x1300, 0x2300}}},
        {"a table of another length ties nothing",
         versionOf({user(0x2000, {2, 3}), stub(3, 0x2100), stub(4, 0x2200), stub(2, 0x2300)}), nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extended x;
        x.load(a, looks, c.second, looks);
        x.pairAt(0x1000, 0x2000, "callers");
        if (c.stubsPairedBy)
            for (uint32_t k = 1; k <= 3; ++k) x.pairAt(0x1000 + 0x100 * k, 0x2000 + 0x100 * k, c.stubsPairedBy);
        x.run(matchTableSlots);
        Pairs stubs = x.changed();
        stubs.erase(stubs.begin());
        std::sort(stubs.begin(), stubs.end());
        EXPECT_EQ(stubs, c.made);
        if (!c.stubsPairedBy && !c.made.empty()) {
            EXPECT_EQ(x.noteOf(0x1100).step, "table-slots");
        }
    }
}

/// The unmatched starts of a list, in order.
std::vector<uint32_t> startsOf(const RecordList& list) {
    std::vector<uint32_t> out;
    for (const FunctionRecord* r : list) out.push_back(r->startAddress);
    return out;
}

TEST(ExtendedSteps, TheRecheckUndoesIdenticalLookAlikesOutOfAddressOrderAndKeepsThoseInOrder) {
    // Two one-block stubs alike on both sides, between two functions found once on each side.
    auto stub = [](uint32_t id, uint32_t start) { return modelFunction(id, start, "", {modelBlock(2, 0x777)}); };
    ModelVersion a = versionOf({body(1, 0x1000), stub(2, 0x1100), stub(3, 0x1200), body(4, 0x1300, 9)});
    ModelVersion b = versionOf({body(1, 0x2000), stub(2, 0x2100), stub(3, 0x2200), body(4, 0x2300, 9)});
    std::vector<Look> looks = {look(3), look(1), look(1), look(5, 4, 30)};
    for (bool swapped : {true, false}) {
        Extended x;
        x.load(a, looks, b, looks);
        x.pairAt(0x1000, 0x2000, "identical");
        x.pairAt(0x1300, 0x2300, "identical");
        x.pairAt(0x1100, swapped ? 0x2200 : 0x2100, "identical");
        x.pairAt(0x1200, swapped ? 0x2100 : 0x2200, "identical");
        x.run(recheckExactPairs);
        if (swapped) {
            // The stubs go back to the unmatched lists; the functions found once stay paired.
            EXPECT_EQ(x.changed(), (Pairs{{0x1000, 0x2000}, {0x1300, 0x2300}}));
            EXPECT_EQ(startsOf(x.ws.unmatchedFirst), (std::vector<uint32_t>{0x1100, 0x1200}));
            EXPECT_EQ(startsOf(x.ws.unmatchedSecond), (std::vector<uint32_t>{0x2200, 0x2100}));
            for (FunctionRecord* r : x.ws.unmatchedFirst) {
                EXPECT_EQ(r->matchedFlag, 0);
                EXPECT_EQ(r->partnerAddress, NoAddress);
                EXPECT_EQ(x.ws.pairNotes.count(r), 0u);
            }
        } else {
            EXPECT_EQ(x.changed().size(), 4u);
            EXPECT_EQ(x.ws.unmatchedFirst.count(), 0u);
        }
    }
}

TEST(ExtendedSteps, TheRecheckUndoesSameShapePairsThatAreUnlikeOrWhoseNeighboursDisagree) {
    // 0x1100 and 0x1200 have one shape and size, told apart by their instructions and callers.
    ModelVersion a = versionOf({body(1, 0x1000, 5, {2}), body(2, 0x1100, 7), body(3, 0x1200, 7), body(4, 0x1300, 9, {3})});
    ModelVersion b = versionOf({body(1, 0x2000, 5, {2}), body(2, 0x2100, 7), body(3, 0x2200, 7), body(4, 0x2300, 9, {3})});
    std::vector<Look> looks = {look(3), look(2), look(6, 2, 50), look(5, 4, 30)};
    struct Case {
        const char* what;
        std::vector<Look> second;
        bool crossed;  ///< 0x1100 paired with 0x2200 and 0x1200 with 0x2100
        Pairs kept;
    };
    const Case cases[] = {
        {"alike and in order", looks, false, {{0x1100, 0x2100}, {0x1200, 0x2200}}},
        {"crossed: callers disagree, looks differ", looks, true, {}},
        {"in order but unlike", {look(3), look(9, 1, 77), look(6, 2, 50), look(5, 4, 30)}, false, {{0x1200, 0x2200}}},
    };
    for (const Case& c : cases) {
        Extended x;
        x.load(a, looks, b, c.second);
        x.pairAt(0x1000, 0x2000, "callers");
        x.pairAt(0x1300, 0x2300, "callers");
        x.pairAt(0x1100, c.crossed ? 0x2200 : 0x2100, "same-shape");
        x.pairAt(0x1200, c.crossed ? 0x2100 : 0x2200, "same-shape");
        x.run(recheckExactPairs);
        Pairs kept = {{0x1000, 0x2000}, {0x1300, 0x2300}};
        kept.insert(kept.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(x.changed(), kept) << c.what;
    }
}

TEST(ExtendedSteps, TheNeighbourRecheckUndoesContradictedPairsThatAreUnlikeOrRivalledAndPairsAgain) {
    // Three callers, paired, call 0x1300 in the first version and 0x2300 in the second; the
    // second version also has 0x2400, called by none of them, larger and unlike 0x1300.
    Look callee = look(2), other = look(6, 2, 50);
    auto version = [](uint32_t base, bool extra) {
        std::vector<test::ModelFunction> f;
        for (uint32_t k = 0; k < 3; ++k) f.push_back(body(1 + k, base + 0x100 * k, 5, {4}));
        f.push_back(body(4, base + 0x300));
        if (extra) f.push_back(body(5, base + 0x400, 14));
        return versionOf(f);
    };
    auto load = [&](Extended& x) {
        x.load(version(0x1000, false), {Look{}, Look{}, Look{}, callee}, version(0x2000, true),
               {Look{}, Look{}, Look{}, callee, other});
        for (uint32_t k = 0; k < 3; ++k) x.pairAt(0x1000 + 0x100 * k, 0x2000 + 0x100 * k, "callers");
    };
    struct Case {
        const char* what;
        const char* maker;  ///< the step that paired 0x1300
        uint32_t second;    ///< with this function
        uint32_t partner;   ///< its partner after the recheck
        const char* step;   ///< the step noted for it
    };
    const Case cases[] = {
        // Every matched neighbour disagrees and the code is unlike: undone, and the call graph
        // pairs the callee of the callers instead (the refused pair is not made again).
        {"contradicted", "address-order", 0x2400, 0x2300, "call-graph"},
        {"contradicted, of the callers pass", "callers", 0x2400, 0x2300, "call-graph"},
        // A pair of the same bytes is not re-decided by its neighbours.
        {"contradicted, of the same bytes", "identical", 0x2400, 0x2400, "identical"},
        // The neighbours agree: the pair stays as it was made.
        {"supported", "address-order", 0x2300, 0x2300, "address-order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extended x;
        load(x);
        x.pairAt(0x1300, c.second, c.maker);
        x.run(recheckNeighbourPairs);
        Pairs changed = x.changed();
        auto at = std::find_if(changed.begin(), changed.end(), [](const auto& p) { return p.first == 0x1300; });
        ASSERT_NE(at, changed.end());
        EXPECT_EQ(at->second, c.partner);
        EXPECT_EQ(x.noteOf(0x1300).step, c.step);
    }
    {
        // Alike but contradicted, with a rival: 0x1300 went to 0x2400 (its look, larger), and
        // 0x2300, the callee of the callers, to 0x1400, which is unlike it. 0x1300 is more like
        // 0x2300 than 0x1400 is, so both pairs go and the callers' callees are paired.
        Extended x;
        x.load(versionOf({body(1, 0x1000, 5, {4}), body(2, 0x1100, 5, {4}), body(3, 0x1200, 5, {4}), body(4, 0x1300),
                          body(6, 0x1400, 14)}),
               {Look{}, Look{}, Look{}, callee, other},
               versionOf({body(1, 0x2000, 5, {4}), body(2, 0x2100, 5, {4}), body(3, 0x2200, 5, {4}), body(4, 0x2300),
                          body(5, 0x2400, 7)}),
               {Look{}, Look{}, Look{}, callee, callee});
        for (uint32_t k = 0; k < 3; ++k) x.pairAt(0x1000 + 0x100 * k, 0x2000 + 0x100 * k, "callers");
        x.pairAt(0x1300, 0x2400, "address-order");
        x.pairAt(0x1400, 0x2300, "anchors");
        EXPECT_GE(x.extendedMatch().codeSimilarity(3, 4), 0.6);
        x.run(recheckNeighbourPairs);
        Pairs changed = x.changed();
        EXPECT_EQ(Pairs(changed.begin() + 3, changed.end()), (Pairs{{0x1300, 0x2300}}));
    }
    {
        // Unlike but uncontradicted (no matched neighbour at all): the pair stays.
        Extended x;
        x.load(versionOf({body(4, 0x1300)}), {callee}, versionOf({body(5, 0x2400, 14)}), {other});
        x.pairAt(0x1300, 0x2400, "anchors");
        x.run(recheckNeighbourPairs);
        EXPECT_EQ(x.changed(), (Pairs{{0x1300, 0x2400}}));
    }
}

TEST(ExtendedSteps, TheConfidenceFallsWhenThePairsNeighboursLeadElsewhere) {
    // 0x1000 calls 0x1100 and 0x1200; the second version's 0x2000 calls 0x2100 and 0x2200.
    Look a = look(3);
    ModelVersion first = versionOf({body(1, 0x1000, 5, {2, 3}), body(2, 0x1100), body(3, 0x1200), body(4, 0x1300), body(5, 0x1400)});
    ModelVersion second = versionOf({body(1, 0x2000, 5, {2, 3}), body(2, 0x2100), body(3, 0x2200), body(4, 0x2300), body(5, 0x2400)});
    struct Case {
        const char* what;
        Pairs callees;
        double factor;  ///< of the confidence 0x1000 - 0x2000 was made with
    };
    const Case cases[] = {
        {"both callees agree", {{0x1100, 0x2100}, {0x1200, 0x2200}}, 1.0},
        {"one of two agrees", {{0x1100, 0x2100}, {0x1200, 0x2300}}, 0.5 + 0.5 * (0.4 + 0.6 * 0.5)},
        {"none of four agree", {{0x1100, 0x2300}, {0x1200, 0x2400}, {0x1300, 0x2100}, {0x1400, 0x2200}}, 0.4},
    };
    // The caller is like no other function, so that its confidence is its neighbours' alone.
    Look caller = look(9, 4, 77, {"caller"});
    for (const Case& c : cases) {
        Extended x;
        x.load(first, {caller, a, a, a, a}, second, {caller, a, a, a, a});
        x.pairAt(0x1000, 0x2000, "call-graph");
        x.ws.pairNotes.at(Extended::recordAt(x.ws.firstSet, 0x1000)).similarity = 0.9;
        x.ws.pairNotes.at(Extended::recordAt(x.ws.firstSet, 0x1000)).confidence = 0.8;
        for (auto [p, q] : c.callees) {
            x.pairAt(p, q, "identical");
            Extended::recordAt(x.ws.firstSet, p)->identicalFlag = 1;
        }
        x.run(weighConfidence);
        EXPECT_NEAR(x.noteOf(0x1000).confidence, 0.8 * c.factor, 1e-9) << c.what;
        EXPECT_EQ(x.noteOf(0x1100).confidence, 1.0) << "a pair of the identical pass is certain";
    }
}

TEST(ExtendedSteps, APairAmongLookAlikesIsNeverSureUnlessItsTableSlotDecidedIt) {
    // Three one-block stubs of the same code on each side, and one function found once.
    auto stub = [](uint32_t id, uint32_t start) { return modelFunction(id, start, "", {modelBlock(2, 0x777)}); };
    ModelVersion a = versionOf({body(1, 0x1000), stub(2, 0x1100), stub(3, 0x1200), stub(4, 0x1300)});
    ModelVersion b = versionOf({body(1, 0x2000), stub(2, 0x2100), stub(3, 0x2200), stub(4, 0x2300)});
    std::vector<Look> looks = {look(3), look(1), look(1), look(1)};
    Extended x;
    x.load(a, looks, b, looks);
    for (uint32_t k : {0x1000u, 0x1100u}) {
        x.pairAt(k, k + 0x1000, "identical");
        Extended::recordAt(x.ws.firstSet, k)->identicalFlag = 1;
    }
    x.pairAt(0x1200, 0x2200, "call-graph");
    x.ws.pairNotes.at(Extended::recordAt(x.ws.firstSet, 0x1200)).similarity = 1.0;
    x.ws.pairNotes.at(Extended::recordAt(x.ws.firstSet, 0x1200)).confidence = 0.95;
    x.pairAt(0x1300, 0x2300, "table-slots");
    x.ws.pairNotes.at(Extended::recordAt(x.ws.firstSet, 0x1300)).similarity = 1.0;
    x.ws.pairNotes.at(Extended::recordAt(x.ws.firstSet, 0x1300)).confidence = 0.95;
    x.run(weighConfidence);
    EXPECT_EQ(x.noteOf(0x1000).confidence, 1.0);
    EXPECT_LT(x.noteOf(0x1100).confidence, 0.7) << "identical code, but so is that of its look-alikes";
    EXPECT_LT(x.noteOf(0x1200).confidence, 0.7);
    EXPECT_EQ(x.noteOf(0x1300).confidence, 0.95);
}

TEST(ExtendedSteps, AddressOrderPairsOnlyAtTheSamePlaceOfBothGaps) {
    // Between the pairs 0x1000 - 0x2000 and 0x1900 - 0x2900, the functions of each gap.
    // m and o share nothing but their two-block graph: o is six times m's size.
    Look edge = look(9, 4, 90), m = look(5, 4, 20), o = look(1, 30, 40);
    auto version = [&](uint32_t base, const std::vector<Look>& gap) {
        std::vector<test::ModelFunction> f = {body(1, base)};
        for (uint32_t k = 0; k < gap.size(); ++k)
            f.push_back(body(2 + k, base + 0x100 * (k + 1), gap[k].classes == 1 ? 30 : 5));
        f.push_back(body(20, base + 0x900));
        return versionOf(f);
    };
    auto looksOf = [&](std::vector<Look> gap) {
        gap.insert(gap.begin(), edge);
        gap.push_back(edge);
        return gap;
    };
    struct Case {
        const char* what;
        std::vector<Look> first, second;
        Pairs made;
    };
    const Case cases[] = {
        {"as long: each at its twin's place", {m, o}, {m, o}, {{0x1100, 0x2100}, {0x1200, 0x2200}}},
        {"as long, but the like one elsewhere", {m, o}, {o, m}, {}},
        {"one more on one side: met from the end", {m}, {o, m}, {{0x1100, 0x2200}}},
        {"one more on one side, met at neither end", {m}, {o, m, o}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extended x;
        x.load(version(0x1000, c.first), looksOf(c.first), version(0x2000, c.second), looksOf(c.second));
        x.pairAt(0x1000, 0x2000);
        x.pairAt(0x1900, 0x2900);
        x.run(matchAddressOrder);
        Pairs made = x.changed();
        made.erase(made.begin(), made.begin() + 2);
        EXPECT_EQ(made, c.made);
    }
}

TEST(ExtendedSteps, MutualBestNeedsTheBestOfRowAndColumnAheadByTheMargin) {
    // rows x columns
    struct Case {
        std::vector<double> score;
        size_t rows, columns;
        std::vector<std::pair<uint32_t, uint32_t>> chosen;
    };
    const Case cases[] = {
        {{0.9, 0.2, 0.1, 0.8}, 2, 2, {{0, 0}, {1, 1}}},
        {{0.9, 0.85}, 1, 2, {}},                 // second best too close
        {{0.9, 0.2, 0.95, 0.3}, 2, 2, {}},       // row 1 is ahead of row 0 in column 0 by 0.05 only
        {{0.3}, 1, 1, {}},                       // under the threshold
    };
    for (const Case& c : cases) {
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const ChosenPair& p : mutualBest(c.score, c.rows, c.columns, 0.5, 0.1)) got.emplace_back(p.row, p.column);
        EXPECT_EQ(got, c.chosen);
    }
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ComparisonJson, TheFileOfACompareFollowsTheSchemaAndTellsHowEachPairWasMade) {
    test::ScratchDir dir;
    for (const char* name : {"compare_first.json", "compare_second.json"}) {
        std::filesystem::copy_file(test::fixturePath(name), dir.file(name));
        ASSERT_EQ(test::runQuillmere({"take", dir.file(name)}).status, 0) << name;
    }
    for (bool exact : {false, true}) {
        std::vector<std::string> args{"compare", dir.file("compare_first.json"), dir.file("compare_second.json"),
                                      "--json", dir.file("out.json")};
        if (exact) args.push_back("--exact");
        test::CommandResult r = test::runQuillmere(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string json = readText(dir.file("out.json"));
        EXPECT_NE(json.find(exact ? "\"mode\": \"exact\"" : "\"mode\": \"default\""), std::string::npos);
        EXPECT_NE(json.find("{\"category\": \"identical\", \"first\": {\"address\": \"0x00001000\", \"name\": "
                            "\"main\", \"demangled\": \"\", \"names\": [\"main\"], \"blocks\": 1, \"instructions\": 3}"),
                  std::string::npos)
            << json;
        EXPECT_NE(json.find("\"category\": \"unmatched in first\", \"first\": {\"address\": \"0x00001300\", "
                            "\"name\": \"old_only\""),
                  std::string::npos);
        EXPECT_NE(json.find(exact ? "\"step\": \"names\", \"similarity\": null, \"confidence\": null"
                                  : "\"step\": \"full-names\", \"similarity\": 1.0000, \"confidence\": 1.0000"),
                  std::string::npos)
            << json;
        std::string schema = std::string(QM_FIXTURE_DIR) + "/../../docs/comparison.schema.json";
        std::string check = "python3 -c 'import json, sys, jsonschema; "
                            "jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))' '" +
                            schema + "' '" + dir.file("out.json") + "'";
        EXPECT_EQ(std::system(check.c_str()), 0) << "the JSON file does not follow " << schema;
    }
    // A JSON file that cannot be written fails the command with the file named.
    test::CommandResult r = test::runQuillmere({"compare", dir.file("compare_first.json"),
                                                dir.file("compare_second.json"), "--json",
                                                dir.file("no/such/dir/out.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: " + dir.file("no/such/dir/out.json")), std::string::npos) << r.out;
}

// The features of a set taken from its block-text file on several threads, in several stretches
// of records, are those of one thread, entry for entry.
TEST(FeatureExtraction, OnThreadsTakesWhatOneThreadTakes) {
    test::ScratchDir dir;
    test::GeneratorOptions options;
    options.seed = 5;
    options.functions = 10000;
    options.shuffled = true;
    test::AnalysisImages images = test::analysisWithTexts(test::generatePair(options).first);
    test::writeFile(dir.file("a.dis"), images.texts);
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    FunctionSet set;
    ASSERT_TRUE(loadAnalysis(images.analysis, 4, "a.ana", set, host).ok());
    ASSERT_GT(set.records.count(), 9000u);
    auto take = [&](unsigned threads) {
        FeatureSet f;
        Status s = extractFeatures(set, dir.file("a.dis"), f, threads);
        EXPECT_TRUE(s.ok()) << s.error().text();
        return f;
    };
    FeatureSet one = take(1);
    size_t withConstants = 0;
    for (const FunctionFeatures& f : one.functions)
        for (const BlockFeatures& b : f.blocks) withConstants += !b.constants.empty();
    ASSERT_GT(withConstants, 1000u);
    for (unsigned threads : {3u, 8u}) {
        FeatureSet many = take(threads);
        ASSERT_EQ(many.functions.size(), one.functions.size());
        for (size_t i = 0; i < one.functions.size(); ++i) {
            const FunctionFeatures& a = one.functions[i];
            const FunctionFeatures& b = many.functions[i];
            ASSERT_EQ(b.startAddress, a.startAddress) << i;
            ASSERT_EQ(b.mnemonicHistogram, a.mnemonicHistogram) << i;
            ASSERT_EQ(b.blocks.size(), a.blocks.size()) << i;
            for (size_t k = 0; k < a.blocks.size(); ++k) {
                ASSERT_EQ(b.blocks[k].shape, a.blocks[k].shape) << i << " " << k;
                ASSERT_EQ(b.blocks[k].constants, a.blocks[k].constants) << i << " " << k;
                ASSERT_EQ(b.blocks[k].imports, a.blocks[k].imports) << i << " " << k;
                ASSERT_EQ(b.blocks[k].strings, a.blocks[k].strings) << i << " " << k;
            }
        }
    }
    // A file that is not there is named.
    FeatureSet none;
    Status missing = extractFeatures(set, dir.file("none.dis"), none, 2);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().text().find(dir.file("none.dis")), std::string::npos);
}

// The features of the block texts that take keeps in the features file, read back, are what
// a comparison takes from the disassembly text (the records the own-code cut changes are
// taken from the texts again: OwnGraph's test in test_code_identity.cpp).
TEST(FeatureExtraction, TheFeaturesTakeKeepsAreThoseTakenFromTheTexts) {
    test::ScratchDir dir;
    test::GeneratorOptions options;
    options.seed = 9;
    options.functions = 4000;
    test::AnalysisImages images = test::analysisWithTexts(test::generatePair(options).first);
    test::writeFile(dir.file("a.dis"), images.texts);
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    auto load = [&](FunctionSet& set) { ASSERT_TRUE(loadAnalysis(images.analysis, 4, "a.ana", set, host).ok()); };
    FunctionSet taken;
    load(taken);
    // What take keeps, the texts given in two pieces as take makes them.
    TextFeatureTaker taker(taken, 3);
    const uint32_t half = taken.records.count() / 2;
    const uint32_t split = taken.records.get(half)->blocks.empty() ? 0 : taken.records.get(half)->blocks[0]->textOffset;
    ASSERT_GT(split, 0u);
    taker.take(0, half, std::string_view(images.texts).substr(0, split), 0);
    taker.take(half, taken.records.count(), std::string_view(images.texts).substr(split), split);
    FeatureSet given;
    for (const FunctionRecord* r : taken.records) {
        FunctionFeatures& f = given.functions.emplace_back();
        f.startAddress = r->startAddress;
        f.blocks.resize(r->blocks.size());
    }
    given.textRange = taker.range();
    std::vector<std::string> parts = taker.parts();
    Result<FeatureSet> stored = parseFeaturesFile(featuresFileImage(given, &parts), "a.fea");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    size_t kept = 0;
    for (const FunctionFeatures& f : stored.value().functions) kept += f.textTaken;
    ASSERT_EQ(kept, taken.records.count());

    auto same = [](const FeatureSet& x, const FeatureSet& y) {
        ASSERT_EQ(x.functions.size(), y.functions.size());
        for (size_t i = 0; i < x.functions.size(); ++i) {
            const FunctionFeatures& a = x.functions[i];
            const FunctionFeatures& b = y.functions[i];
            ASSERT_EQ(a.startAddress, b.startAddress) << i;
            ASSERT_EQ(a.importStub, b.importStub) << i;
            ASSERT_EQ(a.mnemonicHistogram, b.mnemonicHistogram) << i;
            ASSERT_EQ(a.blocks.size(), b.blocks.size()) << i;
            for (size_t k = 0; k < a.blocks.size(); ++k) {
                const BlockFeatures& p = a.blocks[k];
                const BlockFeatures& q = b.blocks[k];
                ASSERT_TRUE(p.shape == q.shape && p.code == q.code && p.lines == q.lines &&
                            p.valueFreeLines == q.valueFreeLines && p.comparisons == q.comparisons &&
                            p.constants == q.constants && p.imports == q.imports && p.strings == q.strings)
                    << i << " " << k;
            }
        }
    };
    FunctionSet fromTexts, fromFile;
    load(fromTexts);
    load(fromFile);
    FeatureSet texts, file = stored.value();
    for (const FunctionFeatures& f : file.functions) {
        FunctionFeatures& g = texts.functions.emplace_back();
        g.startAddress = f.startAddress;
        g.blocks.resize(f.blocks.size());
    }
    ASSERT_TRUE(extractFeatures(fromTexts, dir.file("a.dis"), texts, 2).ok());
    ASSERT_TRUE(extractFeatures(fromFile, dir.file("a.dis"), file, 2).ok());
    same(file, texts);
    // Taken with another range (another set's), they are taken from the texts again.
    FeatureSet shifted = stored.value();
    shifted.textRange.high += 1;
    for (FunctionFeatures& f : shifted.functions)
        for (BlockFeatures& b : f.blocks) b.shape = 0;
    ASSERT_TRUE(extractFeatures(fromFile, dir.file("a.dis"), shifted, 2).ok());
    same(shifted, texts);
}

// Reading the two files side by side, signing records and taking features on several threads
// change nothing a comparison says or writes: a generated pair large enough for every part to
// be shared out, in both modes, and files refused alike whichever of them is at fault.
TEST(ComparisonOnThreads, SaysAndWritesWhatOneThreadDoes) {
    test::ScratchDir dir;
    test::GeneratorOptions options;
    options.seed = 41;
    options.functions = 3000;
    test::GeneratedPair pair = test::generatePair(options);
    for (auto [version, name] : {std::pair{&pair.first, "a"}, std::pair{&pair.second, "b"}}) {
        test::AnalysisImages images = test::analysisWithTexts(*version);
        test::writeFile(dir.file(std::string(name) + ".ana"), images.analysis);
        test::writeFile(dir.file(std::string(name) + ".dis"), images.texts);
        test::writeFile(dir.file(std::string(name) + ".fea"), images.features);
    }
    std::string good = readText(dir.file("a.ana"));
    test::writeFile(dir.file("cut.ana"), good.substr(0, good.size() / 2));
    test::writeFile(dir.file("cut2.ana"), good.substr(0, good.size() / 3));
    std::string oldTag = good;
    oldTag[2] = 0x1A;
    test::writeFile(dir.file("old.ana"), oldTag);
    // Good analyses whose features file is cut short, or missing.
    for (const char* ext : {".ana", ".dis"}) {
        std::filesystem::copy_file(dir.file(std::string("a") + ext), dir.file(std::string("cutfea") + ext));
        std::filesystem::copy_file(dir.file(std::string("b") + ext), dir.file(std::string("nofea") + ext));
        std::filesystem::copy_file(dir.file(std::string("b") + ext), dir.file(std::string("cutfeb") + ext));
    }
    for (const char* name : {"a", "b"}) {
        std::string features = readText(dir.file(std::string(name) + ".fea"));
        test::writeFile(dir.file(std::string("cutfe") + name + ".fea"), features.substr(0, features.size() / 2));
    }

    struct Run {
        int result = 0;
        std::string refusal, messages, log, json;
        size_t identical = 0, changed = 0;
    };
    auto run = [&](const std::string& first, const std::string& second, MatchMode mode, unsigned threads) {
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        test::FixedPlatform platform;
        Workspace ws;
        std::filesystem::remove(dir.file("log.txt"));
        std::filesystem::remove(dir.file("out.json"));
        ComparisonOutputs outputs;
        outputs.add(std::make_unique<LogWriter>(dir.file("log.txt")));
        outputs.add(std::make_unique<JsonReportWriter>(dir.file("out.json")));
        MatchOptions o;
        o.mode = mode;
        o.threads = threads;
        CompareOutcome out = compareAnalyses(ws, ws.results, host, platform, dir.file(first), dir.file(second),
                                             outputs, o);
        Run r;
        r.result = out.result;
        r.refusal = out.refusal;
        r.messages = ui.messages();
        if (std::filesystem::exists(dir.file("log.txt"))) r.log = readText(dir.file("log.txt"));
        if (std::filesystem::exists(dir.file("out.json"))) r.json = readText(dir.file("out.json"));
        r.identical = ws.identicalPairs.count();
        r.changed = ws.changedPairs.count() + ws.suspiciousPairs.count() + ws.doubleSuspiciousPairs.count();
        return r;
    };
    struct Case {
        const char* what;
        const char* first;
        const char* second;
        int result;
    };
    const Case cases[] = {
        {"two good files", "a.ana", "b.ana", 1},
        {"the first damaged", "cut.ana", "b.ana", 0},
        {"the second damaged", "a.ana", "cut.ana", 0},
        {"both damaged", "cut.ana", "cut2.ana", 0},
        {"the first damaged, the second of another version", "cut.ana", "old.ana", 0},
        {"the second missing", "a.ana", "none.ana", 0},
        {"the first's features damaged", "cutfea.ana", "b.ana", 0},
        {"the second's features missing", "a.ana", "nofea.ana", 1},
        {"the first's features missing, the second's damaged", "nofea.ana", "cutfea.ana", 0},
        {"both features damaged", "cutfea.ana", "cutfeb.ana", 0},
    };
    for (const Case& c : cases) {
        for (MatchMode mode : {MatchMode::Default, MatchMode::Exact}) {
            SCOPED_TRACE(std::string(c.what) + (mode == MatchMode::Exact ? ", exact" : ", default"));
            Run one = run(c.first, c.second, mode, 1);
            // In the exact mode no features file is read.
            int expected = mode == MatchMode::Exact && std::string(c.first).find("fea") != std::string::npos ? 1 : c.result;
            ASSERT_EQ(one.result, expected) << one.refusal;
            if (expected) {
                ASSERT_GT(one.identical, 1000u);
                ASSERT_GT(one.changed, 100u);
                ASSERT_FALSE(one.log.empty());
            } else {
                ASSERT_FALSE(one.refusal.empty());
            }
            for (unsigned threads : {2u, 5u}) {
                Run many = run(c.first, c.second, mode, threads);
                EXPECT_EQ(many.result, one.result) << threads;
                EXPECT_EQ(many.refusal, one.refusal) << threads;
                EXPECT_EQ(many.messages, one.messages) << threads;
                EXPECT_EQ(many.log, one.log) << threads;
                EXPECT_EQ(many.json, one.json) << threads;
            }
        }
    }
}

}  // namespace
}  // namespace qm
