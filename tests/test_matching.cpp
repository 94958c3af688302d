// Matching two analyses: graph signatures, loading (and refusing damaged files), the passes,
// their order and tie-breaks, and the indexed passes against the literal scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "files/AnalysisFile.h"
#include "usecases/CompareAnalyses.h"
#include "analysis/GraphSignature.h"
#include "analysis/Lookups.h"
#include "matching/MatchByName.h"
#include "matching/MatchLists.h"
#include "matching/MatchSteps.h"
#include "support/CompareFixture.h"
#include "support/LiteralMatching.h"
#include "support/RecordGenerator.h"

namespace qm {
namespace {

using test::CompareRun;
using test::ModelBlock;
using test::ModelFunction;
using test::ModelVersion;
using test::pairsOf;
using test::startsOf;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using Starts = std::vector<uint32_t>;

using test::modelBlock;
using test::modelFunction;
using test::twoBlockBody;

/// Every matched pair other than identical ones (suspicious +, suspicious ++, changed), by
/// first start address.
Pairs matchedPairs(const Workspace& ws) {
    // Pairs are gathered list by list, so their raw order depends on which list took them. The
    // final sort makes the expected values independent of that. Identical pairs are left out, so a
    // test that expects them has to look at identicalPairs itself.
    Pairs all;
    for (const PairList* list : {&ws.suspiciousPairs, &ws.doubleSuspiciousPairs, &ws.changedPairs})
        for (auto p : pairsOf(*list)) all.push_back(p);
    std::sort(all.begin(), all.end());
    return all;
}

// Sets nothing but the functions. The remaining fields of the model keep their defaults, and tests
// such as the one with ghostCallers fill them in afterwards.
ModelVersion version(std::vector<ModelFunction> functions) {
    ModelVersion v;
    v.functions = std::move(functions);
    return v;
}

// --- graph signature -------------------------------------------------------------------------

struct SigBlock {
    // Successors name their targets by start address, not by block number. This lets a test give a
    // block any number, including -1 for an unnumbered one, without touching the links that lead
    // to it.
    uint32_t start;
    int32_t id;
    uint32_t calls;
    std::vector<uint32_t> successors;
};

// Builds a bare record straight in memory, with the blocks stored in the order they are listed.
// Nothing is loaded or installed on the way, so the signature tests call buildGraphSignature
// themselves and no stored signature gets in between.
FunctionRecord recordOf(const std::vector<SigBlock>& blocks) {
    FunctionRecord r;
    for (const SigBlock& s : blocks) {
        auto b = std::make_unique<BlockRecord>();
        b->startAddress = s.start;
        b->blockId = s.id;
        // The callee addresses are made up from 0x9000 upwards. The signature shows how many calls
        // a block makes, so these tests need the right number of entries and no real targets.
        for (uint32_t k = 0; k < s.calls; ++k) b->callees.push(0x9000 + k);
        b->calleeCount = s.calls;
        for (uint32_t t : s.successors) b->successors.push(t);
        r.blocks.push_back(std::move(b));
    }
    // blockCount and calleeCount are fields of their own beside the containers. Pushing entries
    // does not change them, so they are set here to agree with what was pushed.
    r.blockCount = static_cast<uint32_t>(r.blocks.size());
    return r;
}

TEST(GraphSignature, TheBranchingExampleGivesItsThreePieces) {
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    // Entry 0 (one call) branches to 1 (no call) and 2 (two calls); 1 falls through into 2.
    FunctionRecord r = recordOf({{0x10, 0, 1, {0x30, 0x20}}, {0x20, 1, 0, {0x30}}, {0x30, 2, 2, {}}});
    // Each piece reads number(calls)-number(calls) and ends with a comma. Block 0 stores its
    // successors as 0x30, 0x20, yet the link to block 1 comes first, because the links are ordered
    // by block number. Block 2 returns, so no piece starts with it.
    EXPECT_EQ(buildGraphSignature(r, host), "0(1)-1(0),0(1)-2(2),1(0)-2(2),");
    EXPECT_EQ(ui.messages(), "");
}

TEST(GraphSignature, DependsOnlyOnNumberedLinksAndCallCounts) {
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    // The text in what is printed when a case fails, since the cases share one loop and one line
    // of checks.
    struct Case {
        const char* what;
        std::vector<SigBlock> blocks;
        const char* signature;
    };
    // The order of the links follows block numbers, not addresses. In the case about successor
    // order, 0x30 has number 1 and 0x20 has number 2, so 0-1 is written before 0-2. A repeated
    // successor is not merged. An unnumbered block writes no links of its own, even where it has a
    // successor, as block 0x50 does.
    const Case cases[] = {
        {"no blocks", {}, ""},
        {"one block that returns", {{0x10, 0, 3, {}}}, ""},
        {"a successor listed twice", {{0x10, 0, 0, {0x20, 0x20}}, {0x20, 1, 0, {}}}, "0(0)-1(0),0(0)-1(0),"},
        {"a block that is its own successor", {{0x10, 0, 1, {0x10}}}, "0(1)-0(1),"},
        {"successor order does not count", {{0x10, 0, 0, {0x20, 0x30}}, {0x30, 1, 0, {}}, {0x20, 2, 0, {}}},
         "0(0)-1(0),0(0)-2(0),"},
        {"unnumbered blocks are left out", {{0x10, 0, 0, {}}, {0x50, -1, 4, {0x10}}}, ""},
        {"blocks stored in any order", {{0x30, 2, 2, {}}, {0x10, 0, 1, {0x30, 0x20}}, {0x20, 1, 0, {0x30}}},
         "0(1)-1(0),0(1)-2(2),1(0)-2(2),"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(buildGraphSignature(recordOf(c.blocks), host), c.signature) << c.what;
    // No case has a numbered block leading to an unnumbered one, which is what produces a message.
    // The unnumbered block 0x50 is not reached by a link, so it passes silently.
    EXPECT_EQ(ui.messages(), "");
}

TEST(GraphSignature, AnUnnumberedSuccessorIsReportedAndStillWritten) {
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    // Block 0x20 has no number but makes one call, and the entry block leads to it. In the
    // expected text, "--1(1)" is the dash between the two ends followed by the minus sign of -1.
    // The message gives the block's address in hexadecimal.
    FunctionRecord r = recordOf({{0x10, 0, 0, {0x20, 0x40}}, {0x40, 1, 0, {}}, {0x20, -1, 1, {}}});
    // -1 sorts after every number as an unsigned value.
    EXPECT_EQ(buildGraphSignature(r, host), "0(0)-1(0),0(0)--1(1),");
    EXPECT_EQ(ui.messages(), "bb 20 = ID -1\n");
}

TEST(GraphSignature, EqualShapesGiveEqualSignaturesWhateverTheCode) {
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    FunctionRecord a = recordOf({{0x10, 0, 1, {0x20}}, {0x20, 1, 0, {}}});
    FunctionRecord b = recordOf({{0x7000, 0, 1, {0x7100}}, {0x7100, 1, 0, {}}});
    // Checksums and instruction counts are changed straight on the records, because SigBlock has
    // no fields for them. Together with the different addresses, this leaves the numbering, the
    // links and the call counts as what the two functions share.
    b.blocks[0]->checksum = 99;
    b.blocks[1]->instructionCount = 40;
    EXPECT_EQ(buildGraphSignature(a, host), buildGraphSignature(b, host));
}

// --- loading ---------------------------------------------------------------------------------

TEST(AnalysisLoad, ALoadedSetWritesBackTheSameBytes) {
    // The even seeds, 2 and 4, store their functions out of address order, so the round trip
    // covers both kinds of start list.
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        test::GeneratorOptions o;
        o.seed = seed;
        o.shuffled = seed % 2 == 0;
        test::GeneratedPair pair = test::generatePair(o);
        std::string image = test::analysisImage(pair.first);
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        FunctionSet set;
        // The entries begin at offset 4, behind the first four bytes of the image. The loader
        // takes the position to start from as an argument, which is why 4 appears in the direct
        // calls to it.
        Status loaded = loadAnalysis(image, 4, "gen.ana", set, host);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        // Comparing whole images checks each stored field at once: a value the loader dropped or
        // altered would change some byte. The signature is checked separately, as a product of
        // loading.
        EXPECT_EQ(analysisFileImage(set), image);
        for (const FunctionRecord* r : set.records) EXPECT_TRUE(r->hasSignature);
    }
}

TEST(AnalysisLoad, CallersAreResolvedAfterTheWholeFileAndMissingOnesWarnedPerEntry) {
    // f calls g; g comes later in the file. h names a caller that is not loaded, twice.
    ModelVersion v = version({modelFunction(0, 0x3000, "f", {modelBlock(1, 1, {}, {1})}), modelFunction(1, 0x1000, "g", {modelBlock(1, 2)}),
                              modelFunction(2, 0x2000, "h", {modelBlock(1, 3)})});
    // The set is built first and then edited by hand, so that h can hold two caller entries with
    // the same start, 0x5000, that differ in the next field. The edited set, not the model, is
    // what gets written to the image.
    FunctionSet built;
    test::buildSet(v, built);
    FunctionRecord* h = built.records.get(2);
    h->callers.push_back({nullptr, 0x5000, 0x5004, 0});
    h->callers.push_back({nullptr, 0x5000, 0x5008, 0});
    // callerCount does not follow push_back, so it has to be raised by hand to the two entries
    // added above.
    h->callerCount = 2;
    std::string image = analysisFileImage(built);

    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    FunctionSet set;
    ASSERT_TRUE(loadAnalysis(image, 4, "x.ana", set, host).ok());
    EXPECT_EQ(set.starts.sorted(), 0);  // 0x3000 before 0x1000: searched linearly
    FunctionRecord* g = set.records.get(1);
    // The entry comes from the call in f's block. After loading it must point to the record this
    // set holds for f, not merely carry f's start address. The two warnings further down belong to
    // h, one for each of its entries, though both name 5000.
    ASSERT_EQ(g->callers.size(), 1u);
    EXPECT_EQ(g->callers[0].callerRecord, set.records.get(0));
    EXPECT_EQ(ui.messages(),
              "Warning: parent function 5000 doesn't exist\nWarning: parent function 5000 doesn't exist\n");
}

TEST(AnalysisLoad, ACallerStartHeldByThreeRecordsResolvesWhereHalvingLands) {
    // The start list 1100, 1100, 1100, 1200 is in order, so it is searched by halving: the
    // first probe (index 1) holds 1100 and is taken, not the first record with that start.
    ModelVersion v = version({modelFunction(0, 0x1100, "a", {modelBlock(1, 1)}), modelFunction(1, 0x1100, "b", {modelBlock(1, 2, {}, {3})}),
                              modelFunction(2, 0x1100, "c", {modelBlock(1, 3)}), modelFunction(3, 0x1200, "d", {modelBlock(1, 4)})});
    std::string image = test::analysisImage(v);
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    FunctionSet set;
    Status loaded = loadAnalysis(image, 4, "dup.ana", set, host);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    // Equal neighbours do not break the order, so a list with repeated starts still counts as
    // sorted. If it did not, the search would be linear and would return record 0 instead.
    ASSERT_EQ(set.starts.sorted(), 1);
    const FunctionRecord* d = set.records.get(3);
    // Of the three records that share the start, b alone calls d, so d has one caller entry. The
    // file stores that caller as the address 0x1100, which does not say which of the three was
    // meant; the lookup decides it.
    ASSERT_EQ(d->callers.size(), 1u);
    EXPECT_EQ(d->callers[0].callerStart, 0x1100u);
    EXPECT_EQ(d->callers[0].callerRecord, set.records.get(1));
}

/// A small valid file and the offsets of its parts:
///   4     f: record (584)        blockCount at 556, callerCount at 564
///   588   f block 0 (72), successors at 660 (16), callee at 676, tableTargets at 680 (12)
///   692   f block 1 (72), successors at 764 (12), tableTargets at 776 (12)
///   788   f tableUsers (12)
///   800   g: record (584); block at 1384 ... callers at 1480 (16); tableUsers at 1496 (12); end 1508
std::string smallImage() {
    // f's first block leads to its second and calls g, so the image holds one successor, one
    // callee and one caller entry. A list takes 12 bytes when empty and 4 more for an entry: f's
    // first successor list is 16 bytes long, its second 12.
    ModelVersion v = version({modelFunction(0, 0x1000, "f", {modelBlock(2, 5, {1}, {1}), modelBlock(1, 6)}), modelFunction(1, 0x2000, "g", {modelBlock(1, 7)})});
    return test::analysisImage(v);
}

// Overwrites four bytes in place, lowest byte first: 0x1234 becomes 34 12 00 00. The string keeps
// its length, so at + 3 must lie inside it. The cast keeps the low eight bits of each shifted
// value.
void putU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(AnalysisLoad, DamagedFilesAreRefusedWithTheOffsetWhereTheyBreak) {
    std::string good = smallImage();
    // The offsets in the cases below are written out by hand for this exact layout. If the format
    // or the small model changes, this stops the test here instead of letting the cases damage the
    // wrong bytes.
    ASSERT_EQ(good.size(), 1508u);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* message;
    };
    // The reported offset is the start of the record or list that breaks, or the field itself for
    // a bad count or block number. Cutting at 780 leaves 4 bytes of the 12-byte list at 776, so
    // 776 is named. A block's number lies 40 bytes into it, hence 588 + 40 = 628 and 692 + 40 =
    // 732. The value 0xFFFFFFFE is read as -2 and refused, while -1 is accepted as meaning
    // unnumbered.
    const Case cases[] = {
        {"ends inside a record", [](std::string& s) { s.resize(300); },
         "d.ana: damaged analysis file at byte 4: the file ends inside a function record"},
        {"ends inside a block's table targets", [](std::string& s) { s.resize(780); },
         "d.ana: damaged analysis file at byte 776: table target list runs past the end of the file"},
        {"ends inside a second entry", [](std::string& s) { s.resize(803); },
         "d.ana: damaged analysis file at byte 800: the file ends inside a function record"},
        {"ends inside the table users", [](std::string& s) { s.resize(1500); },
         "d.ana: damaged analysis file at byte 1496: table user list runs past the end of the file"},
        {"block count beyond the file", [](std::string& s) { putU32(s, 556, 0x7FFFFFFF); },
         "d.ana: damaged analysis file at byte 556: block count 2147483647 exceeds what the file holds"},
        {"callee count beyond the file", [](std::string& s) { putU32(s, 588 + 56, 1000000); },
         "d.ana: damaged analysis file at byte 644: callee count 1000000 exceeds what the file holds"},
        {"successor count beyond the file", [](std::string& s) { putU32(s, 660 + 4, 0x40000000); },
         "d.ana: damaged analysis file at byte 660: successor list runs past the end of the file"},
        {"caller count beyond the file", [](std::string& s) { putU32(s, 800 + 560, 0xFFFFFFFF); },
         "d.ana: damaged analysis file at byte 1360: caller count 4294967295 exceeds what the file holds"},
        {"a successor naming no block", [](std::string& s) { putU32(s, 660 + 12, 0x1234); },
         "d.ana: damaged analysis file at byte 660: successor 1234 names no block of the function at 1000"},
        {"a block number used twice", [](std::string& s) { putU32(s, 692 + 40, 0); },
         "d.ana: damaged analysis file at byte 732: block number 0 is used twice"},
        {"a block number out of range", [](std::string& s) { putU32(s, 692 + 40, 7); },
         "d.ana: damaged analysis file at byte 732: block number 7 is outside 0 to 1"},
        {"a negative block number", [](std::string& s) { putU32(s, 588 + 40, 0xFFFFFFFE); },
         "d.ana: damaged analysis file at byte 628: block number -2 is outside 0 to 1"},
    };
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    for (const Case& c : cases) {
        // Damage is done to a fresh copy, so one case cannot affect the next. The set is new for
        // each case as well, which gives the later check for zero records its meaning.
        std::string bytes = good;
        c.damage(bytes);
        FunctionSet set;
        Status loaded = loadAnalysis(bytes, 4, "d.ana", set, host);
        // A fatal check, because the lines after it read error(), which a successful load does not
        // have.
        ASSERT_FALSE(loaded.ok()) << c.what;
        EXPECT_EQ(loaded.error().text(), c.message) << c.what;
        EXPECT_EQ(loaded.error().file, "d.ana") << c.what;
        // The offset the text names is the one the error carries.
        ASSERT_TRUE(loaded.error().offset.has_value()) << c.what;
        // The colon at the end of the searched text matters: without it, a wrong offset of 64
        // would still be found inside "at byte 644:".
        EXPECT_NE(std::string(c.message).find("at byte " + std::to_string(*loaded.error().offset) + ":"), std::string::npos)
            << c.what;
        // A refusal has to leave the set empty. In the cases that break in g, f has already been
        // read in full by then, and it must not stay behind.
        EXPECT_EQ(set.records.count(), 0u) << c.what;
        // The walk that builds no record refuses the file with the same line.
        Result<AnalysisIndex> index = indexAnalysisEntries(bytes, 4, "d.ana");
        ASSERT_FALSE(index.ok()) << c.what;
        EXPECT_EQ(index.error().text(), c.message) << c.what;
        EXPECT_EQ(index.error().offset, loaded.error().offset) << c.what;
    }
    // The refusals travel in the returned status alone. Nothing is said to the user by the loader
    // itself, in any of the cases.
    EXPECT_EQ(ui.messages(), "");
}

TEST(AnalysisLoad, EveryCutOfAValidFileIsRefusedOrEndsAtAnEntry) {
    std::string good = smallImage();
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    // Three lengths end at an entry: 4 holds no function, 800 holds f alone, and the full 1508
    // holds both. Each length between them cuts something in two and must be refused. Shorter cuts
    // are not tried, since the walk starts at offset 4.
    for (size_t size = 4; size <= good.size(); ++size) {
        FunctionSet set;
        std::string_view cut = std::string_view(good).substr(0, size);
        Status loaded = loadAnalysis(cut, 4, "cut.ana", set, host);
        EXPECT_EQ(loaded.ok(), size == 4 || size == 800 || size == good.size()) << size;
        Result<AnalysisIndex> index = indexAnalysisEntries(cut, 4, "cut.ana");
        // The index walk has to agree with the loader on each length. The check is fatal because
        // the comparison of texts below reads both errors, and index.error() exists only if the
        // two agree that the cut is bad.
        ASSERT_EQ(index.ok(), loaded.ok()) << size;
        if (!loaded.ok()) {
            EXPECT_EQ(index.error().text(), loaded.error().text()) << size;
        }
    }
}

// The index of a file, its records built one at a time, and the messages of installing it,
// against the loader that builds them all: generated sets in and out of address order, and a
// file whose signature speaks, whose caller is missing and whose starts repeat.
TEST(AnalysisIndex, WalksAsTheLoaderDoesAndSaysWhatInstallingSays) {
    // Each image carries a label, which SCOPED_TRACE adds to failures and which later selects the
    // extra checks for the odd file.
    std::vector<std::pair<std::string, std::string>> images;
    for (bool shuffled : {false, true}) {
        test::GeneratorOptions options;
        options.seed = shuffled ? 7 : 3;
        options.functions = 80;
        options.shuffled = shuffled;
        images.emplace_back(shuffled ? "shuffled" : "in order", test::analysisImage(test::generatePair(options).first));
    }
    std::string odd = smallImage();
    // 0xFFFFFFFF is -1 as a block number. The loader takes it as unnumbered, so this file still
    // loads, whereas the -2 of the damaged files is refused.
    putU32(odd, 692 + 40, 0xFFFFFFFF);  // f's block 1 unnumbered: f's signature names it
    putU32(odd, 1480 + 4, 0x9999);      // g's caller is no function of the file
    putU32(odd, 800 + 512, 0x1000);     // g starts where f does
    images.emplace_back("odd", odd);
    for (const auto& [what, image] : images) {
        SCOPED_TRACE(what);
        // Loader and index each write to a screen of their own, so the two message texts can be
        // compared as wholes.
        ScriptedUi loadUi, indexUi;
        DatabaseHost loadHost(HostDatabase{}, loadUi), indexHost(HostDatabase{}, indexUi);
        FunctionSet set;
        ASSERT_TRUE(loadAnalysis(image, 4, "a.ana", set, loadHost).ok());
        Result<AnalysisIndex> index = indexAnalysisEntries(image, 4, "a.ana");
        ASSERT_TRUE(index.ok()) << index.error().text();
        const AnalysisIndex& ix = index.value();
        EXPECT_EQ(ix.starts.values(), set.starts.values());
        EXPECT_EQ(ix.starts.sorted(), set.starts.sorted());
        ASSERT_EQ(ix.offsets.size(), set.records.count());
        // The index lists the entries whose signature produces a message. These records alone are
        // parsed again, in the index's order, and handed to sayInstallMessages, so the same lines
        // come out without building the whole set.
        std::vector<std::unique_ptr<FunctionRecord>> speaking;
        for (uint32_t i : ix.speakingSignatures) {
            Result<std::unique_ptr<FunctionRecord>> r = parseAnalysisEntryAt(image, ix.offsets[i], "a.ana");
            ASSERT_TRUE(r.ok());
            speaking.push_back(std::move(r).value());
        }
        sayInstallMessages(ix, speaking, indexHost);
        EXPECT_EQ(indexUi.messages(), loadUi.messages());
        // Two empty texts would also compare equal. These checks make sure that the odd file
        // really causes both kinds of message.
        if (what == "odd") {
            EXPECT_NE(loadUi.messages().find(" = ID -1\n"), std::string::npos) << loadUi.messages();
            EXPECT_NE(loadUi.messages().find("parent function 9999 doesn't exist"), std::string::npos);
        }
        // The index position is looked up by start address, and the expected record comes from the
        // same kind of lookup, not from records.get(i). In the odd file f and g both start at
        // 0x1000, so one start stands for two entries, and both lookups must settle on the same
        // one. Block counts are compared by position i, because both sides keep file order.
        for (uint32_t i = 0; i < set.records.count(); ++i) {
            uint32_t start = set.starts.get(i), position = 0;
            ASSERT_TRUE(ix.starts.find(start, &position));
            Result<std::unique_ptr<FunctionRecord>> r = parseAnalysisEntryAt(image, ix.offsets[position], "a.ana");
            ASSERT_TRUE(r.ok());
            const FunctionRecord& expected = *setRecordByStart(set, start);
            const FunctionRecord& got = *r.value();
            EXPECT_EQ(ix.blockCounts[i], set.records.get(i)->blocks.size());
            EXPECT_EQ(got.name, expected.name);
            ASSERT_EQ(got.blocks.size(), expected.blocks.size());
            for (size_t k = 0; k < got.blocks.size(); ++k) {
                EXPECT_EQ(got.blocks[k]->startAddress, expected.blocks[k]->startAddress);
                EXPECT_EQ(got.blocks[k]->successors.values(), expected.blocks[k]->successors.values());
            }
            EXPECT_EQ(got.callers.size(), expected.callers.size());
        }
    }
}

// Signing records on several threads says the lines of one thread in the same order and signs
// alike: many records (enough for them to be shared out), some with unnumbered successors and
// some with callers that are no function of the set.
TEST(AnalysisInstall, OnThreadsSignsAndSaysWhatOneThreadDoes) {
    // Builds the same input anew on each call. The records are held by unique_ptr and go into the
    // set that installs them, so one result cannot serve several installs.
    auto parsed = [] {
        ParsedAnalysis p;
        for (uint32_t i = 0; i < 2500; ++i) {
            // Functions lie 0x100 apart, with blocks at +0, +0x20 and +0x40, so no two blocks
            // share an address and each line of the messages can be traced to its record.
            uint32_t at = 0x10000 + i * 0x100;
            // Each seventh record, starting with record 0, gets an unnumbered third block. Two
            // blocks lead to it, so such a record produces two lines. That is why the expected
            // text names 10040 twice before it goes on to 10740, from record 7.
            int32_t third = i % 7 == 0 ? -1 : 2;
            auto r = std::make_unique<FunctionRecord>(recordOf(
                {{at, 0, i % 3, {at + 0x40, at + 0x20}}, {at + 0x20, 1, 1, {at + 0x40}}, {at + 0x40, third, 0, {}}}));
            r->startAddress = at;
            CallerEntry e;
            // For multiples of 11 the start is 5 + i, at most 2502, which lies below the first
            // function at 0x10000 and so is missing. Otherwise i * 37 modulo 2500 picks the
            // caller: record 1 is called by record 37, at 0x12500. As 37 shares no factor with
            // 2500, different records get different callers.
            e.callerStart = i % 11 == 0 ? 0x5 + i : 0x10000 + ((i * 37) % 2500) * 0x100;
            r->callers.push_back(e);
            r->callerCount = 1;
            p.records.push_back(std::move(r));
        }
        return p;
    };
    ScriptedUi oneUi;
    DatabaseHost oneHost(HostDatabase{}, oneUi);
    FunctionSet one;
    // The run on one thread is the reference. The two checks after it pin down its messages, so
    // that the runs on several threads are not compared with an empty or wrongly ordered text.
    installAnalysis(parsed(), one, oneHost, 1);
    // rfind with position 0 tests whether the text starts this way. Record 0 also has a missing
    // caller, yet its warning does not stand between its own block lines and those of record 7:
    // the warnings about callers come later than these lines.
    ASSERT_EQ(oneUi.messages().rfind("bb 10040 = ID -1\nbb 10040 = ID -1\nbb 10740 = ID -1\n", 0), 0u);
    ASSERT_NE(oneUi.messages().find("Warning: parent function 5 doesn't exist\n"), std::string::npos);
    for (unsigned threads : {2u, 6u}) {
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        FunctionSet many;
        installAnalysis(parsed(), many, host, threads);
        EXPECT_EQ(ui.messages(), oneUi.messages()) << threads;
        ASSERT_EQ(many.records.count(), one.records.count());
        EXPECT_EQ(many.starts.values(), one.starts.values());
        for (uint32_t i = 0; i < many.records.count(); ++i) {
            const FunctionRecord& r = *many.records.get(i);
            ASSERT_TRUE(r.hasSignature);
            ASSERT_EQ(r.graphSignature, one.records.get(i)->graphSignature) << i;
            // The two sets own different records, so the pointers themselves cannot be compared.
            // What is compared is whether the caller was found.
            ASSERT_EQ(r.callers[0].callerRecord == nullptr, one.records.get(i)->callers[0].callerRecord == nullptr);
        }
    }
}

// --- the passes ------------------------------------------------------------------------------

TEST(Passes, PlaceholderNamesAreNeverMatchedByName) {
    // The same "sub_" name on both sides, different graphs: no name match, both unmatched.
    ModelVersion a = version({modelFunction(0, 0x1000, "sub_1000", twoBlockBody(1))});
    ModelVersion b = version({modelFunction(0, 0x1000, "sub_1000", twoBlockBody(2, 5))});
    CompareRun run;
    ASSERT_TRUE(run.compare(a, b).result);
    EXPECT_EQ(startsOf(run.ws.unmatchedFirst), Starts{0x1000});
    EXPECT_EQ(startsOf(run.ws.unmatchedSecond), Starts{0x1000});
    // Only the first version's name is tested: "f" matches a second "f" whatever the graphs.
    ModelVersion c = version({modelFunction(0, 0x1000, "f", twoBlockBody(1))});
    ModelVersion d = version({modelFunction(0, 0x5000, "f", twoBlockBody(2, 5))});
    CompareRun run2;
    run2.compare(c, d);
    EXPECT_EQ(matchedPairs(run2.ws), (Pairs{{0x1000, 0x5000}}));
}

TEST(Passes, NamesAreComparedDemangledWhenBothHaveOne) {
    // Raw and demangled names are set independently, so a case may combine names that a real
    // compiler would not. An empty demangled name stands for a function that has none.
    struct Case {
        const char* what;
        std::string name1, demangled1, name2, demangled2;
        bool matched;
    };
    // The first two cases show that demangled names, where both sides have them, decide alone:
    // _Z1fv and _Z1fi match through "f()", and two equal raw names do not match when the demangled
    // ones differ. With a demangled name on just one side, the raw names are compared instead.
    const Case cases[] = {
        {"both demangled and equal, raw names differ", "_Z1fv", "f()", "_Z1fi", "f()", true},
        {"both demangled and different, raw names equal", "_Z1fv", "f()", "_Z1fv", "g()", false},
        {"only the first demangled: raw names compared", "_Z1fv", "f()", "_Z1fv", "", true},
        {"only the second demangled: raw names compared", "f", "", "f", "f(void)", true},
        {"case counts", "Main", "", "main", "", false},
        {"empty names are no evidence", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        // Different graphs, so that only the name pass can pair them.
        ModelVersion a = version({modelFunction(0, 0x1000, c.name1, twoBlockBody(1), c.demangled1)});
        ModelVersion b = version({modelFunction(0, 0x2000, c.name2, twoBlockBody(2, 4), c.demangled2)});
        CompareRun run;
        run.compare(a, b);
        // Counting in matchedPairs is enough here. The graphs differ in each case, so a match by
        // name cannot end up among the identical pairs that this helper leaves out.
        EXPECT_EQ(matchedPairs(run.ws).size(), c.matched ? 1u : 0u) << c.what;
        EXPECT_EQ(run.ws.unmatchedFirst.count(), c.matched ? 0u : 1u) << c.what;
    }
}

TEST(Passes, TheEarlierOfTwoEqualNamesWinsAndIdenticalNameMatchesAreIdentical) {
    // The second f at 0x2100 has exactly the graph of the first version's f, while the one at
    // 0x2000 has not. The name pass still takes 0x2000, as it comes first, and by the time graphs
    // are compared the first version's f is gone. So 0x2100 stays unmatched.
    ModelVersion a = version({modelFunction(0, 0x1000, "f", twoBlockBody(1)), modelFunction(1, 0x1100, "g", twoBlockBody(2))});
    ModelVersion b = version({modelFunction(5, 0x2000, "f", twoBlockBody(9, 1)), modelFunction(6, 0x2100, "f", twoBlockBody(1)),
                              modelFunction(1, 0x2200, "g", twoBlockBody(2))});
    CompareRun run;
    run.compare(a, b);
    EXPECT_EQ(matchedPairs(run.ws), (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1100, 0x2200}}));
    EXPECT_EQ(startsOf(run.ws.unmatchedSecond), Starts{0x2100});
}

TEST(Passes, WithoutSymbolsOnlyGraphsAndContextsMatch) {
    ModelVersion a = version({modelFunction(0, 0x1000, "f", twoBlockBody(1)), modelFunction(1, 0x1100, "g", twoBlockBody(2))});
    ModelVersion b = version({modelFunction(0, 0x2000, "f", twoBlockBody(1, 1)), modelFunction(1, 0x2100, "other", twoBlockBody(2))});
    CompareRun run;
    // The third argument switches the use of symbols. With 0, g and other pair up through their
    // equal graphs in spite of their names, and the two functions called f stay apart because
    // their instruction counts differ.
    run.compare(a, b, 0);
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1100, 0x2100}}));
    EXPECT_EQ(startsOf(run.ws.unmatchedFirst), Starts{0x1000});
    CompareRun withSymbols;
    withSymbols.compare(a, b, 1);
    // With symbols the pair of f appears. The pair of g and other is identical in this run too and
    // is therefore absent from matchedPairs.
    EXPECT_EQ(matchedPairs(withSymbols.ws), (Pairs{{0x1000, 0x2000}}));
}

TEST(Passes, AOneBlockFunctionIsTriedAsIdenticalOnlyWithLowChecksumBits) {
    // Single blocks without successors: the graph checksum is the block's checksum.
    ModelVersion a = version({modelFunction(0, 0x1000, "sub_1000", {modelBlock(4, 0x12345001)}),
                              modelFunction(1, 0x1100, "sub_1100", {modelBlock(4, 0x12345000)})});
    ModelVersion b = version({modelFunction(0, 0x2000, "sub_2000", {modelBlock(4, 0x12345001)}),
                              modelFunction(1, 0x2100, "sub_2100", {modelBlock(4, 0x12345000)})});
    CompareRun run;
    run.compare(a, b);
    // Both functions have an exact twin in the second version. In 0x12345000 the lowest twelve
    // bits are zero and in 0x12345001 they are not, and that alone separates the pair that is
    // found from the one that is not. Placeholder names and missing callers rule out the other
    // routes.
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(startsOf(run.ws.unmatchedFirst), Starts{0x1100});
    EXPECT_EQ(startsOf(run.ws.unmatchedSecond), Starts{0x2100});
}

TEST(Passes, ACallerMatchOfAnIdenticalOneBlockFunctionIsPromotedToIdentical) {
    // x has one block whose graph checksum has no low bits: the identical pass skips it; its
    // matched caller finds it; the re-check promotes the pair, which keeps its matched flags.
    ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(3, 0xAB, {1}, {1}), modelBlock(1, 0xCD)}),
                              modelFunction(1, 0x1100, "sub_1100", {modelBlock(4, 0x7000)})});
    ModelVersion b = version({modelFunction(0, 0x2000, "main", {modelBlock(3, 0xAB, {1}, {1}), modelBlock(1, 0xCD)}),
                              modelFunction(1, 0x2100, "sub_2100", {modelBlock(4, 0x7000)})});
    CompareRun run;
    run.compare(a, b);
    // main is paired first, by name and with equal graphs. Its call then leads to 0x1100 and
    // 0x2100, which enter as a changed pair and move over in the re-check. The changed list must
    // be empty afterwards, or the pair would stand in two lists.
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1000, 0x2000}, {0x1100, 0x2100}}));
    EXPECT_EQ(run.ws.changedPairs.count(), 0u);
    // Position 1 is the promoted pair, since main's pair was added before it. Having both flags
    // set tells it apart from a pair found identical at once.
    const FunctionRecord* x = run.ws.identicalPairs.first.get(1);
    EXPECT_EQ(x->identicalFlag, 1);
    EXPECT_EQ(x->matchedFlag, 1);
    EXPECT_EQ(test::checkOutcomeInvariants(run.ws), "");
}

TEST(Passes, ChangedPairsAreSplitIntoSuspiciousPlusDoublePlusAndChanged) {
    // Equal names pair all four functions, so the test is about how the final classification sorts
    // pairs and not about how they are found.
    ModelVersion a = version({
        modelFunction(0, 0x1000, "same_shape", twoBlockBody(1)),           // checksum differs only
        modelFunction(1, 0x1100, "one_block", {modelBlock(2, 0x10)}),          // one block, changed code
        modelFunction(2, 0x1200, "count_differs", twoBlockBody(3)),        // same links, one more instruction
        modelFunction(3, 0x1300, "shape_differs", twoBlockBody(4)),        // a block more
    });
    ModelVersion b = version({
        modelFunction(0, 0x2000, "same_shape", twoBlockBody(100)),
        modelFunction(1, 0x2100, "one_block", {modelBlock(2, 0x11)}),
        modelFunction(2, 0x2200, "count_differs", twoBlockBody(3, 1)),
        modelFunction(3, 0x2300, "shape_differs", {modelBlock(3, 0x1004, {1, 2}), modelBlock(2, 0x2004), modelBlock(1, 9)}),
    });
    CompareRun run;
    run.compare(a, b);
    EXPECT_EQ(pairsOf(run.ws.suspiciousPairs), (Pairs{{0x1000, 0x2000}}));
    // One block on each side has no links to compare, so a changed checksum there counts as the
    // weaker likeness. The other pair has equal links, but one instruction more on the second
    // side. When neither the links nor the number of blocks agree, as for 0x1300, the pair stays
    // in the changed list.
    EXPECT_EQ(pairsOf(run.ws.doubleSuspiciousPairs), (Pairs{{0x1100, 0x2100}, {0x1200, 0x2200}}));
    EXPECT_EQ(pairsOf(run.ws.changedPairs), (Pairs{{0x1300, 0x2300}}));
}

TEST(Passes, AFunctionFoundOnlyThroughItsMatchedCaller) {
    // x changed its size and shape, and has a placeholder name: only main's call leads to it.
    auto versions = [](bool callerMatches) {
        ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(3, 0xAB, {1}, {1}), modelBlock(1, 0xCD)}),
                                  modelFunction(1, 0x1100, "sub_1100", twoBlockBody(5))});
        ModelVersion b = version({modelFunction(0, 0x2000, callerMatches ? "main" : "other",
                                     {modelBlock(3, 0xAB, {1}, {1}), modelBlock(callerMatches ? 1 : 4, 0xCD)}),
                                  modelFunction(1, 0x2100, "sub_2100", {modelBlock(9, 1, {1, 2}), modelBlock(1, 2), modelBlock(1, 3)})});
        return std::pair{a, b};
    };
    auto [a, b] = versions(true);
    CompareRun run;
    run.compare(a, b, 0);  // not even the caller is matched by name
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(pairsOf(run.ws.changedPairs), (Pairs{{0x1100, 0x2100}}));

    auto [c, d] = versions(false);
    CompareRun unmatchedCaller;
    unmatchedCaller.compare(c, d, 0);
    // The caller and x both stay unmatched. This shows that in the first run x was found through
    // its caller, and that its own blocks were not enough.
    EXPECT_EQ(startsOf(unmatchedCaller.ws.unmatchedFirst), (Starts{0x1000, 0x1100}));
}

TEST(Passes, TheCallPositionIsWhereHalvingFindsTheCallee) {
    // main calls x three times from one block: the callee list 1100, 1100, 1100 is in order
    // and longer than two, so x's position is the first probe, 1, not the first entry 0. The
    // partner is the function at position 1 of the second main's calls.
    ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(3, 0xAB, {}, {1, 1, 1})}),
                              modelFunction(1, 0x1100, "sub_1100", twoBlockBody(5))});
    // The three candidates share one body, so nothing about their code can prefer one of them. The
    // position in the call list has to decide.
    std::vector<ModelBlock> other = {modelBlock(9, 1, {1, 2}), modelBlock(1, 2), modelBlock(1, 3)};
    // The numbers in a call list are function numbers, the first argument of modelFunction, and
    // not places in the vector. Hence {5, 6, 7} stands for 0x2500, 0x2600 and 0x2700, and position
    // 1 is 0x2600.
    ModelVersion b = version({modelFunction(0, 0x2000, "main", {modelBlock(3, 0xAB, {}, {5, 6, 7})}),
                              modelFunction(5, 0x2500, "sub_2500", other), modelFunction(6, 0x2600, "sub_2600", other),
                              modelFunction(7, 0x2700, "sub_2700", other)});
    CompareRun run;
    run.compare(a, b);
    // The mains count as identical though they call different functions. Their checksums,
    // instruction counts and numbers of calls agree, and the targets of the calls play no part in
    // it.
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(pairsOf(run.ws.changedPairs), (Pairs{{0x1100, 0x2600}}));
    EXPECT_EQ(startsOf(run.ws.unmatchedSecond), (Starts{0x2500, 0x2700}));
}

TEST(Passes, TheCallerWalkFollowsSwappedBranchesCrosswise) {
    // main's entry branch is inverted in the second version; x is called on the branch that
    // moved from successor 0 to successor 1.
    ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(2, 0x10, {1, 2}), modelBlock(1, 0x20, {}, {1}), modelBlock(1, 0x30)}),
                              modelFunction(1, 0x1100, "sub_1100", twoBlockBody(5))});
    ModelVersion b = version({modelFunction(0, 0x2000, "main", {modelBlock(2, 0x11, {2, 1}), modelBlock(1, 0x20, {}, {1}), modelBlock(1, 0x30)}),
                              modelFunction(1, 0x2100, "sub_2100", {modelBlock(9, 1, {1, 2}), modelBlock(1, 2), modelBlock(1, 3)})});
    CompareRun run;
    run.compare(a, b);
    EXPECT_EQ(matchedPairs(run.ws), (Pairs{{0x1000, 0x2000}, {0x1100, 0x2100}}));
}

TEST(Passes, AFunctionFoundOnlyThroughAPointerTable) {
    // Two handlers in a table used by main; neither is called, both changed beyond their shape.
    ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(3, 0xAB, {}, {}, {1, 2})}),
                              modelFunction(1, 0x1100, "sub_1100", twoBlockBody(5)), modelFunction(2, 0x1200, "sub_1200", twoBlockBody(6))});
    // The last argument of modelBlock is the pointer table. The second version stores its
    // functions in the order 0, 2, 1, so a match by file order would pair them crosswise. The
    // expected pairs follow the place in the table: entry 0 is 0x1100 with 0x2100, entry 1 is
    // 0x1200 with 0x2200.
    ModelVersion b = version({modelFunction(0, 0x2000, "main", {modelBlock(3, 0xAB, {}, {}, {1, 2})}),
                              modelFunction(2, 0x2200, "sub_2200", {modelBlock(7, 1, {1}), modelBlock(8, 2)}),
                              modelFunction(1, 0x2100, "sub_2100", {modelBlock(9, 1, {1}), modelBlock(1, 2)})});
    CompareRun run;
    run.compare(a, b);
    EXPECT_EQ(matchedPairs(run.ws), (Pairs{{0x1100, 0x2100}, {0x1200, 0x2200}}));
    EXPECT_EQ(test::checkOutcomeInvariants(run.ws), "");

    // A second-version function without table users is never taken by the table pass.
    ModelVersion c = b;
    // Number 7 belongs to no function of this model, so function 2 no longer stands in a table and
    // has no table users. Its partner 0x1200 then stays unmatched, while entry 0 still pairs.
    c.functions[0].blocks[0].table = {1, 7};
    CompareRun noUsers;
    noUsers.compare(a, c);
    EXPECT_EQ(matchedPairs(noUsers.ws), (Pairs{{0x1100, 0x2100}}));
    EXPECT_EQ(startsOf(noUsers.ws.unmatchedFirst), Starts{0x1200});
}

TEST(Passes, ACallPositionNamingAMatchedFunctionWarnsAtEverySweep) {
    // main calls x then y; the second version calls y then x. y is matched by name; x is found
    // at y's position, so the candidate is refused with a warning: once when x is first tried,
    // once in the first sweep and once in the last (which makes no match).
    ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(3, 0xAB, {}, {1, 2})}),
                              modelFunction(1, 0x1100, "sub_1100", twoBlockBody(5)), modelFunction(2, 0x1200, "y", twoBlockBody(6))});
    // x has position 0 among main's calls, and position 0 in the second version is y at 0x2200. As
    // y was already taken by name, the candidate for 0x1100 is refused, which gives the addresses
    // in the warning below.
    ModelVersion b = version({modelFunction(0, 0x2000, "main", {modelBlock(3, 0xAB, {}, {2, 1})}),
                              modelFunction(1, 0x2100, "sub_2100", {modelBlock(9, 1, {1}), modelBlock(1, 2)}), modelFunction(2, 0x2200, "y", twoBlockBody(6))});
    CompareRun run;
    run.compare(a, b);
    EXPECT_EQ(startsOf(run.ws.unmatchedFirst), Starts{0x1100});
    std::string warning = "warning: possible bad asociation 1100 - 2200\n";
    const std::string& m = run.ui.messages();
    size_t count = 0;
    // Each search starts one character after the last hit, so the loop moves forward and ends at
    // npos. The exact count matters, because the warnings are part of the output that a faster
    // pass has to reproduce.
    for (size_t at = m.find(warning); at != std::string::npos; at = m.find(warning, at + 1)) ++count;
    EXPECT_EQ(count, 3u);
}

TEST(Passes, ContextsThatLeadNowhereArePassedOver) {
    // x is called from a block of main that the second main lacks (main's entry has one
    // successor less there), from a caller without blocks, and from no loaded function; and
    // it stands in a table of a function that is not loaded.
    ModelVersion a = version({modelFunction(0, 0x1000, "main", {modelBlock(3, 0xAB, {1, 2}), modelBlock(1, 1), modelBlock(1, 2, {}, {2})}),
                              modelFunction(1, 0x1100, "empty", {}), modelFunction(2, 0x1200, "sub_1200", twoBlockBody(5))});
    ModelVersion b = version({modelFunction(0, 0x2000, "main", {modelBlock(3, 0xAB, {1}), modelBlock(1, 1), modelBlock(1, 2, {}, {2})}),
                              modelFunction(1, 0x2100, "empty", {}), modelFunction(2, 0x2200, "sub_2200", twoBlockBody(6, 3))});
    // The extra contexts are put into the record by hand and the image is written from the edited
    // set. Three caller entries and one table user then lead to x, and each fails for a different
    // reason.
    FunctionSet first;
    test::buildSet(a, first);
    // 0x1100 is loaded and even matched, but has no blocks to walk. 0x7000 and the table user
    // 0xDEAD0000 are no function of this set. The entry the model itself makes, from main's third
    // block, fails because the second main's entry has just one successor.
    FunctionRecord* x = first.records.get(2);
    x->callers.push_back({nullptr, 0x1100, 0x1100, 0});
    x->callers.push_back({nullptr, 0x7000, 0x7004, 0});
    x->callerCount = static_cast<uint32_t>(x->callers.size());
    x->tableUsers.push(0xDEAD0000);
    CompareRun run;
    ASSERT_TRUE(run.compareImages(analysisFileImage(first), test::analysisImage(b)).result);
    // Two functions without blocks and with the same name are accepted as identical. The caller of
    // x is thus a matched one, and still cannot lead anywhere.
    EXPECT_EQ(pairsOf(run.ws.identicalPairs), (Pairs{{0x1100, 0x2100}}));
    EXPECT_EQ(matchedPairs(run.ws), (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(startsOf(run.ws.unmatchedFirst), Starts{0x1200});
    EXPECT_EQ(startsOf(run.ws.unmatchedSecond), Starts{0x2200});
    EXPECT_EQ(test::checkOutcomeInvariants(run.ws), "");
}

TEST(Passes, AnEmptyAnalysisLeavesTheOtherSideUnmatchedInFileOrder) {
    ModelVersion empty;
    // The starts 3000, 1000, 2000 are out of order on purpose: a result sorted by address would
    // differ from the expected file order. The test then swaps the sides, so each list of
    // unmatched functions is covered.
    ModelVersion some = version({modelFunction(0, 0x3000, "c", twoBlockBody(1)), modelFunction(1, 0x1000, "a", twoBlockBody(2)),
                                 modelFunction(2, 0x2000, "sub_2000", {modelBlock(1, 0)})});
    CompareRun firstEmpty;
    ASSERT_TRUE(firstEmpty.compare(empty, some).result);
    EXPECT_EQ(startsOf(firstEmpty.ws.unmatchedSecond), (Starts{0x3000, 0x1000, 0x2000}));
    EXPECT_EQ(firstEmpty.ws.unmatchedFirst.count(), 0u);
    CompareRun secondEmpty;
    ASSERT_TRUE(secondEmpty.compare(some, empty).result);
    EXPECT_EQ(startsOf(secondEmpty.ws.unmatchedFirst), (Starts{0x3000, 0x1000, 0x2000}));
    EXPECT_EQ(secondEmpty.ws.unmatchedSecond.count(), 0u);
}

// --- the comparison's failures ---------------------------------------------------------------

TEST(CompareAnalyses, AVersionMismatchInTheSecondFileTouchesNoLog) {
    std::string good = smallImage();
    std::string bad = good;
    // Byte 3 lies in the four bytes before the first entry. Changing it leaves the functions
    // intact, so the refusal can come from this check alone.
    bad[3] = 0x11;
    CompareRun run;
    // An old log is put in place first, to show that a refused comparison neither empties nor
    // replaces it.
    test::writeFile(run.logPath, "old log\n");
    EXPECT_FALSE(run.compareImages(good, bad).result);
    EXPECT_EQ(run.ui.messages(), "ERROR: Different file versions, please take the analysis again\n");
    EXPECT_EQ(test::readFile(run.logPath), "old log\n");
    // The first file is good, yet its functions are not loaded either: both versions are checked
    // before the workspace is filled.
    EXPECT_EQ(run.ws.firstSet.records.count(), 0u);
}

TEST(CompareAnalyses, ADamagedFileIsRefusedBeforeTheLogIsCreated) {
    std::string good = smallImage();
    std::string bad = good;
    // Offset 556 is f's block count. The damage sits in the second file, so the refusal must name
    // the second path, although the first file was read without trouble.
    putU32(bad, 556, 0x7FFFFFFF);
    CompareRun run;
    EXPECT_FALSE(run.compareImages(good, bad).result);
    EXPECT_EQ(run.outcome.refusal, run.secondPath +
                                       ": damaged analysis file at byte 556: block count 2147483647 "
                                       "exceeds what the file holds");
    // Not even the lines that announce loading are printed, so the refusal comes before the first
    // message of a comparison.
    EXPECT_EQ(run.ui.messages(), "");
    EXPECT_FALSE(std::filesystem::exists(run.logPath));
    // Only the two analysis files: no log, no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(run.dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

TEST(CompareAnalyses, AMissingFileOrLogThatCannotBeCreatedFails) {
    CompareRun missing;
    // compareAnalyses is called directly, because compareImages would write the two files first.
    // Here neither exists, and the first is the one reported. Only the start of the text is
    // compared, leaving out the reason the system gives.
    missing.outcome = compareAnalyses(missing.ws, missing.host, missing.platform, missing.firstPath,
                                      missing.secondPath, missing.logPath, 1);
    EXPECT_FALSE(missing.outcome.result);
    EXPECT_EQ(missing.outcome.refusal.rfind(missing.firstPath + ": cannot open", 0), 0u) << missing.outcome.refusal;
    EXPECT_EQ(missing.ui.messages(), "");

    CompareRun noLog;
    // The parent directories do not exist, so creating the log fails while both input files are
    // good.
    noLog.logPath = noLog.dir.file("no/such/dir/results.txt");
    CompareOutcome refused = noLog.compareImages(smallImage(), smallImage());
    EXPECT_FALSE(refused.result);
    // outputRefused tells a log that cannot be written from an input that cannot be read. This
    // failure goes to a message box of the platform, and the message window stays empty.
    EXPECT_TRUE(refused.outputRefused);
    EXPECT_EQ(noLog.platform.boxes, std::vector<std::string>{"ERROR: " + noLog.logPath +
                                                             ": cannot open log file: No such file or directory"});
    EXPECT_EQ(noLog.ui.messages(), "");
}

TEST(CompareAnalyses, PrintsLoadingCountsAndTheLogPathInOrder) {
    ModelVersion a = version({modelFunction(0, 0x1000, "f", twoBlockBody(1))});
    // Gives f a caller entry whose start belongs to no loaded function. The warning must stand
    // between the two loading lines, which shows that the first file is dealt with before the
    // second is announced.
    a.ghostCallers = {0x9000};
    CompareRun run;
    run.compare(a, version({}));
    std::string m = run.ui.messages();
    std::string expectStart = "loading " + run.firstPath + " ...\nWarning: parent function 9000 doesn't exist\n"
                              "loading " + run.secondPath + " ...\n"
                              "loaded functions for file1: 1\nloaded functions for file2: 0\n"
                              "comparing functions ...\n";
    // The beginning and the end of the messages are checked separately, so whatever the passes
    // print between them may change without touching this test.
    EXPECT_EQ(m.substr(0, expectStart.size()), expectStart);
    std::string expectEnd = "logued output in " + run.logPath + "\n";
    ASSERT_GE(m.size(), expectEnd.size());
    EXPECT_EQ(m.substr(m.size() - expectEnd.size()), expectEnd);
}

// --- the table of steps -----------------------------------------------------------------------

std::vector<std::string_view> stepNames(const MatchOptions& options) {
    std::vector<std::string_view> names;
    for (const MatchStep* step : matchSteps(options)) names.push_back(step->name);
    return names;
}

TEST(MatchSteps, TheTableRunsThePassesInTheirOrderAndExtendedStepsBeforeTheClassification) {
    using Names = std::vector<std::string_view>;
    // The expected order is written out here and not taken from the step table, so that a change
    // in the table is noticed.
    const Names passes{"names", "identical", "same-shape", "callers", "tables",
                       "rest-of-second", "recheck-changed", "classify"};
    MatchOptions exact;
    EXPECT_EQ(stepNames(exact), passes);
    MatchOptions noSymbols;
    noSymbols.useSymbols = false;
    // Switching symbols off removes the name pass and nothing else: the expected list is the same
    // one without its first entry.
    EXPECT_EQ(stepNames(noSymbols), Names(passes.begin() + 1, passes.end()));

    // The default mode runs every exact step in the same order, and its extended steps stand
    // after the re-check of the changed pairs and before the classification; the full names
    // alone decide first, before the name pass.
    MatchOptions extended;
    extended.mode = MatchMode::Default;
    Names all = stepNames(extended);
    Names withoutExtended;
    size_t recheck = 0, classify = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "recheck-changed") recheck = i;
        if (all[i] == "classify") classify = i;
    }
    // Walks the steps of the default mode once. The exact steps are collected in order and
    // compared with the plain list afterwards, while the extended ones are checked for their
    // place.
    for (const MatchStep* step : matchSteps(extended)) {
        if (!step->extended) {
            withoutExtended.push_back(step->name);
            continue;
        }
        size_t at = static_cast<size_t>(
            std::find(all.begin(), all.end(), step->name) - all.begin());
        // The one extended step that stands outside the range between re-check and classification.
        // It has to come at position 0, and it depends on symbols.
        if (step->name == "full-names") {
            EXPECT_EQ(at, 0u);
            EXPECT_TRUE(step->needsSymbols);
            continue;
        }
        EXPECT_GT(at, recheck) << step->name;
        EXPECT_LT(at, classify) << step->name;
    }
    EXPECT_EQ(withoutExtended, passes);
    // Names are unique: the literal form finds its steps by them.
    std::vector<std::string_view> table;
    for (const MatchStep& step : matchStepTable()) table.push_back(step.name);
    // adjacent_find sees equal neighbours only, so the names are sorted first. Here the whole
    // table is looked at, not a selection made by options.
    std::sort(table.begin(), table.end());
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end()), table.end());
}

/// The number of entries of each match list, by its bit.
std::vector<std::pair<MatchListBit, uint32_t>> listCounts(const MatchRun& run) {
    // The list of open second functions belongs to the run, the other lists to its workspace. The
    // entries come in a fixed order, which lets the caller compare two results index by index.
    const MatchState& ws = run.ws;
    return {{PendingFirstList, ws.pendingFirst.count()},
            {PendingSecondList, run.pendingSecond.count()},
            {DeferredFirstList, ws.deferredFirst.count()},
            {UnmatchedFirstList, ws.unmatchedFirst.count()},
            {UnmatchedSecondList, ws.unmatchedSecond.count()},
            {IdenticalPairList, ws.identicalPairs.count()},
            {ChangedPairList, ws.changedPairs.count()},
            {SuspiciousPairList, ws.suspiciousPairs.count()},
            {DoubleSuspiciousPairList, ws.doubleSuspiciousPairs.count()}};
}

TEST(MatchSteps, EveryStepTakesOnlyFromTheListsItDrainsAndAddsOnlyToThoseItFills) {
    std::set<std::pair<std::string_view, MatchListBit>> drained, filled;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // The 40 seeds vary the size from 20 to 59 functions and mix shuffled order with repeated
        // names, so that the steps meet different situations.
        test::GeneratorOptions o;
        o.seed = 500 + seed;
        o.functions = 20 + seed % 40;
        o.shuffled = seed % 3 == 0;
        o.repeatedNames = seed % 2 == 0;
        o.tables = 40;
        test::GeneratedPair pair = test::generatePair(o);
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        Workspace ws;
        ASSERT_TRUE(loadAnalysis(test::analysisImage(pair.first), 4, "first", ws.firstSet, host).ok());
        ASSERT_TRUE(loadAnalysis(test::analysisImage(pair.second), 4, "second", ws.secondSet, host).ok());
        // Prepares by hand what the steps expect to find: both sets loaded and each function
        // waiting in the open list of its side, in file order.
        for (FunctionRecord* r : ws.firstSet.records) ws.pendingFirst.push(r);
        MatchRun run(ws, host);
        for (FunctionRecord* r : ws.secondSet.records) run.pendingSecond.push(r);
        MatchOptions options;
        options.mode = MatchMode::Default;
        for (const MatchStep* step : matchSteps(options)) {
            auto before = listCounts(run);
            // Steps run one after another on the same state, so each sees what the earlier ones
            // left. The counts before and after are compared for this step alone.
            step->run(run);
            auto after = listCounts(run);
            for (size_t i = 0; i < before.size(); ++i) {
                MatchListBit list = before[i].first;
                if (after[i].second < before[i].second) {
                    // drains and fills are sets of bits, one for each list. A list that got
                    // shorter must be marked in drains, and one that grew must be marked in fills.
                    // A step may declare a list that it leaves alone in this run.
                    EXPECT_NE(step->drains & list, 0u) << step->name << " took from list bit " << list;
                    drained.insert({step->name, list});
                }
                if (after[i].second > before[i].second) {
                    EXPECT_NE(step->fills & list, 0u) << step->name << " added to list bit " << list;
                    // Remembers which step really added to which list. The check after the loop
                    // uses this, since a step that did nothing would pass the checks above.
                    filled.insert({step->name, list});
                }
            }
        }
        // The invariants are tested when the whole sequence is done, because between two steps
        // functions may still be waiting in the open lists.
        ASSERT_EQ(test::checkOutcomeInvariants(ws), "") << seed;
    }
    // The generated pairs make the main passes move records.
    for (std::string_view name : {"names", "identical", "same-shape", "rest-of-second", "classify"})
        EXPECT_TRUE(std::any_of(filled.begin(), filled.end(), [&](const auto& e) { return e.first == name; }))
            << name;
}

// --- the indexed passes against the literal scans --------------------------------------------

std::string describeOutcome(const Workspace& ws) {
    // Writes the result as one text, so a single comparison covers the lists and the records and a
    // failure shows both sides. Unlike matchedPairs it does not sort, so a different order within
    // a list counts as a difference.
    std::string s;
    auto pairs = [&](const char* name, const PairList& list) {
        s += name;
        for (auto [a, b] : pairsOf(list)) s += formatText(" %x-%x", a, b);
        s += "\n";
    };
    pairs("identical", ws.identicalPairs);
    pairs("suspicious", ws.suspiciousPairs);
    pairs("double", ws.doubleSuspiciousPairs);
    pairs("changed", ws.changedPairs);
    s += "unmatched1";
    for (uint32_t a : startsOf(ws.unmatchedFirst)) s += formatText(" %x", a);
    s += "\nunmatched2";
    for (uint32_t a : startsOf(ws.unmatchedSecond)) s += formatText(" %x", a);
    s += "\n";
    // Adds the state kept in the records themselves: start, partner and both flags, for both sets.
    // Two runs with equal lists but different marks on a function would otherwise look the same.
    for (const FunctionSet* set : {&ws.firstSet, &ws.secondSet})
        for (const FunctionRecord* r : set->records)
            s += formatText("%x:%x/%d/%d ", r->startAddress, r->partnerAddress, r->identicalFlag, r->matchedFlag);
    return s;
}

TEST(CompareAnalyses, IndexedPassesGiveWhatTheLiteralScansGive) {
    // The first three count seeds in which the outcome occurred at least once, while viaTables
    // counts records. They are checked after the loop, so that the comparison cannot pass on
    // inputs that avoid the harder cases.
    int warnings = 0, suspicious = 0, doubleSuspicious = 0, viaTables = 0;
    // The options hang on different divisors, so they also occur together: seed 60 is shuffled,
    // has repeated names and many tables. Symbols are off for multiples of 7. Sizes run from 20 to
    // 89 functions.
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        test::GeneratorOptions o;
        o.seed = seed;
        o.functions = 20 + seed % 70;
        o.shuffled = seed % 5 == 0;
        o.repeatedNames = seed % 3 == 0;
        o.tables = seed % 4 == 0 ? 60 : 15;
        bool useSymbols = seed % 7 != 0;
        test::GeneratedPair pair = test::generatePair(o);
        std::string first = test::analysisImage(pair.first);
        std::string second = test::analysisImage(pair.second);

        CompareRun fast;
        ASSERT_TRUE(fast.compareImages(first, second, useSymbols).result) << seed;
        ASSERT_EQ(test::checkOutcomeInvariants(fast.ws), "") << seed;

        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        Workspace ws;
        // The literal run gets the paths of the fast run, because the paths appear in the messages
        // and the two texts are compared in full.
        std::string log = test::literalCompare(ws, host, first, second, fast.firstPath, fast.secondPath,
                                               fast.logPath, useSymbols);
        EXPECT_EQ(fast.log, log) << seed;
        EXPECT_EQ(fast.ui.messages(), ui.messages()) << seed;
        EXPECT_EQ(describeOutcome(fast.ws), describeOutcome(ws)) << seed;

        warnings += fast.ui.messages().find("possible bad asociation") != std::string::npos;
        suspicious += fast.ws.suspiciousPairs.count() > 0;
        doubleSuspicious += fast.ws.doubleSuspiciousPairs.count() > 0;
        // Counts functions on the first side of changed pairs that stand in some table. More than
        // zero shows that tables take part in the generated matches.
        for (const FunctionRecord* r : fast.ws.changedPairs.first) viaTables += !r->tableUsers.empty();
    }
    // The generated pairs reach every kind of outcome.
    EXPECT_GT(warnings, 0);
    EXPECT_GT(suspicious, 0);
    EXPECT_GT(doubleSuspicious, 0);
    EXPECT_GT(viaTables, 0);
}

/// A generated version with what only an odd or foreign file holds: records stored with match
/// flags and partners already set, start addresses shared by two records, and table lists that
/// carry the sorted mark without being in order.
std::string oddImage(const ModelVersion& v, uint32_t seed) {
    // Starts from a regular set, spoils some of its records, and writes the result. The choices
    // depend on the seed alone, so a failing seed can be run again with the same bytes.
    FunctionSet set;
    test::buildSet(v, set);
    uint32_t k = seed;
    // A linear congruential generator. The arithmetic is unsigned and wraps at 32 bits, and k
    // keeps the state between calls. The low bits of such a generator repeat quickly, so roll is
    // taken from the upper 16.
    auto next = [&]() { return k = k * 1103515245u + 12345u; };
    for (FunctionRecord* r : set.records) {
        // One roll decides about all the changes to a record. The divisors are different primes,
        // so the changes mostly fall on different records but can meet: a roll of 0 triggers each
        // of them.
        uint32_t roll = next() >> 16;
        if (roll % 23 == 0) r->matchedFlag = 1;
        if (roll % 29 == 0) r->identicalFlag = 1;
        if (roll % 31 == 0) r->partnerAddress = set.records.get(next() % set.records.count())->startAddress;
        // The new start is read from a record of the same set, which may itself have been changed
        // already, and this can make more than two records share one start. The blocks keep their
        // addresses.
        if (roll % 37 == 0) r->startAddress = set.records.get(next() % set.records.count())->startAddress;
        // The same values are stored again, now with the mark that says they are sorted, whether
        // they are or not. A search by halving in such a list may miss an entry or land on another
        // one, and both forms of the passes have to do so in the same way.
        for (auto& b : r->blocks)
            if (b->tableTargets.count() > 2 && roll % 3 == 0)
                b->tableTargets.assign(b->tableTargets.values(), 1);
    }
    return analysisFileImage(set);
}

TEST(CompareAnalyses, IndexedPassesGiveWhatTheLiteralScansGiveOnOddFiles) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        // The seeds start at 1001, apart from those of the test above, so the odd files are not
        // made from the same generated versions.
        test::GeneratorOptions o;
        o.seed = 1000 + seed;
        o.functions = 30 + seed % 50;
        o.tables = 50;
        o.shuffled = seed % 2 == 0;
        test::GeneratedPair pair = test::generatePair(o);
        std::string first = oddImage(pair.first, seed);
        // The second side gets another seed, so that marks and shared starts do not fall on the
        // same records in both versions.
        std::string second = oddImage(pair.second, seed * 7);
        CompareRun fast;
        ASSERT_TRUE(fast.compareImages(first, second).result) << seed;
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        Workspace ws;
        std::string log = test::literalCompare(ws, host, first, second, fast.firstPath, fast.secondPath,
                                               fast.logPath, 1);
        // Log, messages and final state must agree here as well. For input like this, the literal
        // scans define what the right result is.
        EXPECT_EQ(fast.log, log) << seed;
        EXPECT_EQ(fast.ui.messages(), ui.messages()) << seed;
        EXPECT_EQ(describeOutcome(fast.ws), describeOutcome(ws)) << seed;
    }
}

}  // namespace
}  // namespace qm
