// The analysis of a host database: block discovery and block checksums, normalisation of the
// block graph, metrics and record assembly, the inventory and undefined-function discovery,
// and the analysis file it gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/BlockDiscovery.h"
#include "analysis/FunctionAnalysis.h"
#include "analysis/HostFeatures.h"
#include "analysis/Inventory.h"
#include "analysis/Lookups.h"
#include "files/AnalysisFile.h"
#include "files/AnalysisStamp.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "host/DatabaseHost.h"
#include "host/JsonDatabase.h"
#include "usecases/Workspace.h"
#include "support/DatabaseGenerator.h"
#include "support/LiteralAnalysis.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

using namespace qm;

namespace {

HostDatabase fixture(const std::string& name) {
    Result<HostDatabase> db = readHostDatabaseFile(test::fixturePath(name));
    EXPECT_TRUE(db.ok()) << db.error().text();
    return db ? std::move(db).value() : HostDatabase{};
}

/// Everything a take gives: both file images and the messages.
struct Take {
    std::string ana;
    std::string dis;
    std::string messages;
};

/// An analysed database, kept open for inspection.
struct Analysed {
    ScriptedUi ui;
    std::unique_ptr<DatabaseHost> host;
    Workspace ws;

    explicit Analysed(HostDatabase db, int undefined = 0, bool literal = false, unsigned threads = 1) {
        host = std::make_unique<DatabaseHost>(std::move(db), ui);
        if (literal) literal::analyseDatabase(ws, *host, undefined);
        else analyseDatabase(ws, *host, undefined, {}, threads);
    }
    FunctionRecord& record(size_t i) { return *ws.analysisSet.records.get(static_cast<uint32_t>(i)); }
    const std::string& messages() const { return ui.messages(); }
    Take take() {
        Take t;
        ByteWriter dis;
        for (FunctionRecord* r : ws.analysisSet.records) writeFunctionText(dis, *host, *r);
        t.dis = dis.bytes();
        t.ana = analysisFileImage(ws.analysisSet);
        t.messages = ui.messages();
        return t;
    }
};

std::vector<uint32_t> values(const List& l) { return l.values(); }

HostItem item(uint32_t ea, uint32_t size, std::string bytes, std::string text) {
    HostItem it;
    it.ea = ea;
    it.size = size;
    it.bytes = std::move(bytes);
    it.line = std::move(text);
    it.boundary = true;
    return it;
}

HostItem flowing(HostItem it) {
    it.hasFlow = true;
    it.flow = it.ea + it.size;
    return it;
}

/// n functions of one return instruction each.
HostDatabase returns(uint32_t n) {
    HostDatabase db;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = 0x1000 + 0x10 * i;
        db.items.push_back(item(a, 1, "\xc3", "retn"));
        db.functions.push_back({a, "", {{a, a + 1}}});
    }
    return db;
}

/// The texts of a record's blocks as the disassembly text file holds them.
std::vector<std::string> blockTexts(Analysed& a, FunctionRecord& r) {
    ByteWriter out;
    writeFunctionText(out, *a.host, r);
    std::vector<std::string> texts;
    ByteReader in(out.bytes());
    while (!in.atEnd()) {
        String s;
        if (!loadString(in, s)) break;
        texts.push_back(s.text());
    }
    return texts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The faster forms against the literal ones.

TEST(AnalysisForms, FastAndLiteralAnalysesGiveTheSameFilesAndMessagesOnGeneratedDatabases) {
    int compared = 0;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        test::GeneratorOptions o;
        o.seed = seed;
        o.functionCount = 1 + static_cast<uint32_t>(seed % 23);
        o.maxInstructions = 5 + static_cast<uint32_t>(seed % 60);
        o.jumpReach = seed % 3 == 0 ? 4 : 0;
        o.orphanPercent = seed % 4 == 0 ? 70 : 30;
        HostDatabase db = test::generateDatabase(o);
        int undefined = seed % 2 == 0 ? 1 : 0;
        Take fast = Analysed(db, undefined).take();
        Take slow = Analysed(db, undefined, true).take();
        Take threaded = Analysed(db, undefined, false, 3).take();
        ASSERT_EQ(fast.messages, slow.messages) << "seed " << seed;
        ASSERT_EQ(fast.ana, slow.ana) << "seed " << seed;
        ASSERT_EQ(fast.dis, slow.dis) << "seed " << seed;
        ASSERT_EQ(threaded.messages, slow.messages) << "seed " << seed;
        ASSERT_EQ(threaded.ana, slow.ana) << "seed " << seed;
        ASSERT_EQ(threaded.dis, slow.dis) << "seed " << seed;
        ++compared;
    }
    EXPECT_EQ(compared, 400);
}

TEST(AnalysisForms, ThreadsGiveTheFilesAndMessagesOfOneOverManyBatchesOfFunctions) {
    // Thousands of functions, so that the threaded analysis takes several batches; orphan
    // sites shared by many functions and undefined functions found from them, whose order
    // comes from the order in which the functions found them.
    for (uint64_t seed : {3u, 8u}) {
        test::GeneratorOptions o;
        o.seed = seed;
        o.functionCount = 5000;
        o.maxInstructions = 12;
        o.jumpReach = 4;
        o.orphanPercent = 60;
        o.tableCount = 20;
        o.shuffledPercent = seed == 8 ? 100 : 0;
        HostDatabase db = test::generateDatabase(o);
        Take one = Analysed(db, 1).take();
        for (unsigned threads : {2u, 7u}) {
            Take many = Analysed(db, 1, false, threads).take();
            ASSERT_EQ(many.messages, one.messages) << seed << " " << threads;
            ASSERT_EQ(many.ana, one.ana) << seed << " " << threads;
            ASSERT_EQ(many.dis, one.dis) << seed << " " << threads;
        }
    }
}

namespace {

/// A random block graph straight into the work blocks: unique starts, some blocks empty (one
/// successor, the jump target), successors drawn from the starts (repeats allowed).
void randomWorkBlocks(Workspace& ws, uint64_t seed) {
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state](uint32_t n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state % n);
    };
    ws.workBlocks.clear();
    uint32_t n = 1 + next(40);
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < n; ++i) starts.push_back(0x1000 + 0x10 * i);
    // Shuffle the addresses so that list order and address order differ.
    for (uint32_t i = n; i > 1; --i) std::swap(starts[i - 1], starts[next(i)]);
    for (uint32_t i = 0; i < n; ++i) {
        auto b = std::make_unique<BlockRecord>();
        b->startAddress = starts[i];
        b->endAddress = starts[i] + 1 + next(8);
        bool empty = next(100) < 25;
        b->instructionCount = empty ? 0 : 1 + next(4);
        b->byteCount = b->instructionCount * 2;
        b->checksum = next(0x10000) * 0x10001u;
        uint32_t callees = empty ? 0 : next(3);
        for (uint32_t k = 0; k < callees; ++k) b->callees.push(0x9000 + next(4) * 0x10);
        b->calleeCount = callees;
        // Some blocks jump through a table: lists long enough for the numbering's faster
        // sort, with many repeated targets and so many equal weights.
        uint32_t spread = empty ? 0 : next(100);
        uint32_t succ = empty ? 1 : spread < 15 ? 3 + next(3) : spread < 18 ? 16 + next(48) : next(3);
        for (uint32_t k = 0; k < succ; ++k) b->successors.push(starts[next(n)]);
        b->pieces.push(b->startAddress);
        b->pieces.push(b->instructionCount);
        ws.workBlocks.push_back(std::move(b));
    }
}

std::string describe(const BlockSequence& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        out += formatText("%x ic=%u ck=%x cc=%u d=%d x=%x w=%x id=%d s%d:", b->startAddress,
                          b->instructionCount, b->checksum, b->calleeCount, b->depth,
                          b->exitDistance, b->weight, b->blockId, b->successors.sorted());
        for (uint32_t v : b->successors) out += formatText(" %x", v);
        out += formatText(" p%d:", b->pieces.sorted());
        for (uint32_t v : b->pieces) out += formatText(" %x", v);
        out += " c:";
        for (uint32_t v : b->callees) out += formatText(" %x", v);
        out += "\n";
    }
    return out;
}

}  // namespace

TEST(AnalysisForms, FastAndLiteralNormalisationAndMetricsAgreeOnRandomBlockGraphs) {
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    for (uint64_t seed = 1; seed <= 3000; ++seed) {
        Workspace fast, slow;
        randomWorkBlocks(fast, seed);
        randomWorkBlocks(slow, seed);
        removeEmptyBlocks(fast);
        removeDanglingSuccessors(fast);
        mergeBlocks(fast);
        literal::removeEmptyBlocks(slow);
        literal::removeDanglingSuccessors(slow);
        literal::mergeBlocks(slow);
        ASSERT_EQ(describe(fast.workBlocks), describe(slow.workBlocks)) << "seed " << seed;

        FunctionRecord rf, rs;
        computeGraphChecksums(fast.workBlocks, rf);
        literal::computeGraphChecksums(slow, rs);
        ASSERT_EQ(rf.graphChecksum, rs.graphChecksum);
        ASSERT_EQ(rf.checksumTotal, rs.checksumTotal);
        rf.blocks = std::move(fast.workBlocks);
        rs.blocks = std::move(slow.workBlocks);
        if (rf.blocks.empty()) continue;
        computeDepth(rf);
        literal::computeDepth(0, rs, rs.blocks[0].get());
        computeExitDistance(rf);
        literal::computeExitDistance(rs);
        uint32_t wf = computeWeight(host, rf);
        uint32_t wsl = literal::computeWeight(host, 0, rs, rs.blocks[0].get());
        ASSERT_EQ(wf, wsl);
        numberBlocks(rf, fast.lastBlockId);
        literal::numberBlocks(slow, 0, rs, rs.blocks[0].get());
        ASSERT_EQ(fast.lastBlockId, slow.lastBlockId);
        ASSERT_EQ(describe(rf.blocks), describe(rs.blocks)) << "seed " << seed;
    }
}

// ---------------------------------------------------------------------------------------------
// Block discovery and block checksums.

TEST(BlockDiscovery, ASingleReturnIsOneBlockWhoseChecksumIsItsByte) {
    Analysed a(fixture("analysis_single_ret.json"));
    FunctionRecord& r = a.record(0);
    EXPECT_EQ(r.name, "main");
    ASSERT_EQ(r.blockCount, 1u);
    const BlockRecord& b = *r.blocks[0];
    EXPECT_EQ(b.startAddress, 0x401000u);
    EXPECT_EQ(b.endAddress, 0x401001u);
    EXPECT_EQ(b.instructionCount, 1u);
    EXPECT_EQ(b.byteCount, 1u);
    EXPECT_EQ(b.checksum, 0xC3u);
    EXPECT_TRUE(b.successors.empty());
    EXPECT_EQ(values(b.pieces), (std::vector<uint32_t>{0x401000, 1}));
    EXPECT_EQ(b.depth, 0);
    EXPECT_EQ(b.exitDistance, 0u);
    EXPECT_EQ(b.blockId, 0);
    EXPECT_EQ(r.entryWeight, 1u);  // its one instruction, nothing else
    EXPECT_EQ(r.graphChecksum, 0xC3u);
    EXPECT_EQ(r.partnerAddress, NoAddress);
    EXPECT_EQ(r.identicalFlag, 0);
    EXPECT_EQ(r.matchedFlag, 0);
    EXPECT_FALSE(r.hasSignature);
    EXPECT_EQ(a.messages(), "detected functions = 1\nanalazing 0%...\n");
}

TEST(BlockDiscovery, AConditionalJumpAddsItsMnemonicLettersAndTheirCount) {
    Analysed a(fixture("analysis_conditional.json"));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 3u);
    const BlockRecord& head = *r.blocks[0];
    // cmp eax, 1 gives its bytes 83 F8 01; jz gives 'j' + 'z' = 0xE4 and 2, not its 6 bytes.
    EXPECT_EQ(head.checksum, 0x83u + 0xF8 + 0x01 + 0xE4);
    EXPECT_EQ(head.byteCount, 3u + 2);
    EXPECT_EQ(head.instructionCount, 2u);
    EXPECT_EQ(head.endAddress, 0x1009u);
    // The jump target first, then the fall-through; the target was created first.
    EXPECT_EQ(values(head.successors), (std::vector<uint32_t>{0x100C, 0x1009}));
    EXPECT_EQ(r.blocks[1]->startAddress, 0x100Cu);
    EXPECT_EQ(r.blocks[2]->startAddress, 0x1009u);
    uint32_t target = 0x40 + 0xC3, fall = 0x31 + 0xC0 + 0xC3;
    EXPECT_EQ(r.blocks[1]->checksum, target);
    EXPECT_EQ(r.blocks[2]->checksum, fall);
    EXPECT_EQ(r.graphChecksum, target * 10 + fall * 100 + head.checksum + target + fall);
    EXPECT_EQ(r.checksumTotal, head.checksum + target + fall);
    EXPECT_EQ(r.edgeCount, 2u);
    EXPECT_EQ(r.instructionTotal, 6u);
    // Each leaf: one code reference, depth 1, two instructions.
    EXPECT_EQ(r.blocks[1]->weight, 0x10000u + 0x10 + 2);
    EXPECT_EQ(r.blocks[2]->weight, 0x10000u + 0x10 + 2);
    // The head: two successors, one link from an exit, two instructions, and both leaves.
    EXPECT_EQ(r.entryWeight, 0x2000u + 0x100 + 2 + 2 * (0x10000 + 0x10 + 2));
    // Equal weights keep their stored order.
    EXPECT_EQ(r.blocks[1]->blockId, 1);
    EXPECT_EQ(r.blocks[2]->blockId, 2);
}

TEST(BlockDiscovery, EachKindOfReferenceAddsItsOwnContribution) {
    Analysed a(fixture("analysis_classify.json"));
    FunctionRecord& f = a.record(0);
    ASSERT_EQ(f.blockCount, 1u);
    const BlockRecord& b = *f.blocks[0];
    // call g: 0x100000 and a callee; call into g's body: 0xF0000; call eax (no reference):
    // its bytes FF D0; offset g: 0x80000 and a callee; offset of a pointer table: 0x10000;
    // other data: 0x10000; retn: C3.
    EXPECT_EQ(b.checksum, 0x100000u + 0xF0000 + 0xFF + 0xD0 + 0x80000 + 0x10000 + 0x10000 + 0xC3);
    EXPECT_EQ(b.instructionCount, 7u);
    EXPECT_EQ(b.byteCount, 28u);
    EXPECT_EQ(b.calleeCount, 2u);
    EXPECT_EQ(values(b.callees), (std::vector<uint32_t>{0x3000, 0x3000}));
    // The table holds g, nothing (repeats g), h, then a slot that something references.
    EXPECT_EQ(values(b.tableTargets), (std::vector<uint32_t>{0x3000, 0x3000, 0x4000}));
    EXPECT_TRUE(b.successors.empty());
    EXPECT_EQ(f.calleeTotal, 2u);

    FunctionRecord& h = a.record(2);
    EXPECT_EQ(values(h.blocks[0]->tableTargets), (std::vector<uint32_t>{0x3000}));
    EXPECT_EQ(h.blocks[0]->checksum, 0x10000u + 0xC3);
    FunctionRecord& k = a.record(3);
    EXPECT_EQ(values(k.blocks[0]->tableTargets), (std::vector<uint32_t>{0x3000, 0x3000, 0x4000}));

    // g is called and its address loaded by f; the table slots lie in no function.
    FunctionRecord& g = a.record(1);
    ASSERT_EQ(g.callerCount, 2u);
    EXPECT_EQ(g.callers[0].callerStart, 0x2000u);
    EXPECT_EQ(g.callers[0].siteAddress, 0x2000u);
    EXPECT_EQ(g.callers[1].siteAddress, 0x200Cu);
    EXPECT_EQ(g.callers[0].callerRecord, nullptr);
    // f's block [0x2000, 0x201C) holds both sites.
    EXPECT_EQ(g.callers[0].siteFingerprint, 0x1Cu * 10000 + b.checksum);
    EXPECT_EQ(g.callers[1].siteFingerprint, 0x1Cu * 10000 + b.checksum);
    // Table users: f and k reference the head of the table holding g, h the slot at 0x500C.
    EXPECT_EQ(values(g.tableUsers), (std::vector<uint32_t>{0x2000, 0x4800, 0x4000}));
    // h stands in the third slot; the walk back passes the empty second slot to the head.
    EXPECT_EQ(values(h.tableUsers), (std::vector<uint32_t>{0x2000, 0x4800}));
    EXPECT_TRUE(a.ws.orphanSites.empty());  // data references from outside add nothing
}

TEST(BlockDiscovery, TableUsersOfLargePointerTablesAreThoseOfTheLiteralWalk) {
    // Functions in large tables, listed out of table order: a table cut by a slot that holds
    // no pointer in a boundary item, empty slots that do not end it, a table right after
    // another one (its head referenced), slots referenced from the middle, and one function
    // whose slot lies inside a huge data item no walk gets through within the slot limit.
    const uint32_t functions = 0x1000, tables = 0x100000, huge = 0x800000;
    HostDatabase db;
    const uint32_t n = 700;
    auto slotOf = [&](uint32_t i) { return tables + 4 * i; };
    std::vector<HostItem> data;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t f = functions + 0x10 * i;
        db.items.push_back(item(f, 1, "\xc3", "retn"));
        uint32_t k = (i * 379) % n;  // the function's slot
        db.functions.push_back({f, "f", {{f, f + 1}}});
        HostItem slot = item(slotOf(k), 4, "", "dd offset f");
        slot.data.push_back({f, 1});
        slot.boundary = false;
        data.push_back(slot);
    }
    for (HostItem& d : data) {
        // Emptied slots 100 and 101 keep the table going; 350 ends the walk from the slots
        // after it (its first reference is no function), yet its function's own walk from it
        // goes on to the head.
        if (d.ea == slotOf(100) || d.ea == slotOf(101)) d.data.clear();
        if (d.ea == slotOf(350)) {
            d.data.insert(d.data.begin(), HostReference{0x9999, 1});
            d.boundary = true;
        }
    }
    const uint32_t user = functions + 0x10 * n;
    HostItem lea = flowing(item(user, 7, "", "lea     rax, table"));
    for (uint32_t head : {0u, 200u, 500u}) lea.data.push_back({slotOf(head), 1});
    db.items.push_back(lea);
    db.items.push_back(item(user + 7, 1, "\xc3", "retn"));
    db.functions.push_back({user, "user", {{user, user + 8}}});
    std::sort(data.begin(), data.end(), [](const HostItem& a, const HostItem& b) { return a.ea < b.ea; });
    for (HostItem& d : data) db.items.push_back(d);
    HostItem blob = item(huge, 5 * (1u << 20), "", "db 0");
    blob.boundary = false;
    db.items.push_back(blob);
    HostItem last = item(huge + 5 * (1u << 20), 4, "", "dd offset g");
    last.data.push_back({user + 0x10, 1});
    last.boundary = false;
    db.items.push_back(last);
    db.items.push_back(item(user + 0x10, 1, "\xc3", "retn"));
    db.functions.push_back({user + 0x10, "g", {{user + 0x10, user + 0x11}}});
    std::stable_sort(db.items.begin(), db.items.end(), [](const HostItem& a, const HostItem& b) { return a.ea < b.ea; });

    Analysed fast(db), slow(db, 0, true);
    ASSERT_EQ(fast.ws.analysisSet.records.count(), slow.ws.analysisSet.records.count());
    size_t withUsers = 0;
    for (uint32_t i = 0; i < fast.ws.analysisSet.records.count(); ++i) {
        const FunctionRecord& x = fast.record(i);
        const FunctionRecord& y = slow.record(i);
        ASSERT_EQ(values(x.tableUsers), values(y.tableUsers)) << std::hex << x.startAddress;
        withUsers += !x.tableUsers.empty();
    }
    EXPECT_GT(withUsers, n / 2);  // the tables were walked to their heads
    EXPECT_EQ(fast.take().ana, slow.take().ana);
}

TEST(BlockDiscovery, AJumpTargetInsideARunStartsABlockAndASelfJumpStaysCounted) {
    Analysed a(fixture("analysis_no_merge.json"));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 2u);
    const BlockRecord& run = *r.blocks[0];
    const BlockRecord& spin = *r.blocks[1];
    EXPECT_EQ(values(run.successors), (std::vector<uint32_t>{0x1001}));
    EXPECT_EQ(run.instructionCount, 1u);
    EXPECT_EQ(spin.startAddress, 0x1001u);
    EXPECT_EQ(spin.instructionCount, 1u);
    EXPECT_EQ(spin.byteCount, 2u);
    EXPECT_EQ(spin.checksum, 0u);
    EXPECT_EQ(values(spin.successors), (std::vector<uint32_t>{0x1001}));
    // Neither merges: the loop is its own successor, and it has two predecessors.
    EXPECT_EQ(values(run.pieces), (std::vector<uint32_t>{0x1000, 1}));
    // No exit is reachable: 0xFFFFFFFF contributes 0xFFFFFF00 to the weight.
    EXPECT_EQ(spin.exitDistance, 0xFFFFFFFFu);
    EXPECT_EQ(run.exitDistance, 0xFFFFFFFFu);
    uint32_t spinOwn = 0x20000u + 0x1000 + 0xFFFFFF00u + 0x10 + 1;
    // Its own successor, visited and in progress, adds the partial weight it holds.
    EXPECT_EQ(spin.weight, spinOwn + spinOwn);
    EXPECT_EQ(r.entryWeight, 0x1000u + 0xFFFFFF00u + 1 + spin.weight);
}

TEST(BlockDiscovery, ACallThatDoesNotReturnEndsTheBlockWithoutSuccessors) {
    HostDatabase db;
    HostItem call = item(0x1000, 5, "\xe8\x00\x00\x00\x00", "call    exit");
    call.code.push_back({0x2000, 17});
    db.items.push_back(call);
    db.items.push_back(item(0x1005, 1, "\xc3", "retn"));
    db.items.push_back(item(0x2000, 1, "\xf4", "hlt"));
    db.functions.push_back({0x1000, "caller", {{0x1000, 0x1006}}});
    db.functions.push_back({0x2000, "exit", {{0x2000, 0x2001}}});
    Analysed a(std::move(db));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 1u);
    EXPECT_TRUE(r.blocks[0]->successors.empty());
    EXPECT_EQ(r.blocks[0]->checksum, 0x100000u);
    EXPECT_EQ(values(r.blocks[0]->callees), (std::vector<uint32_t>{0x2000}));
}

TEST(BlockDiscovery, ChecksumsWrapAfterManyCallsToFunctionStarts) {
    HostDatabase db;
    const uint32_t calls = 4097;  // 4097 * 0x100000 wraps to 0x100000
    for (uint32_t i = 0; i < calls; ++i) {
        HostItem call = flowing(item(0x10000 + 5 * i, 5, "\xe8\x00\x00\x00\x00", "call    f"));
        call.code.push_back({0x1000, 17});
        db.items.push_back(call);
    }
    db.items.insert(db.items.begin(), item(0x1000, 1, "\xc3", "retn"));
    db.items.push_back(item(0x10000 + 5 * calls, 1, "\xc3", "retn"));
    db.functions.push_back({0x1000, "f", {{0x1000, 0x1001}}});
    db.functions.push_back({0x10000, "many", {{0x10000, 0x10000 + 5 * calls + 1}}});
    Analysed a(std::move(db));
    const BlockRecord& b = *a.record(1).blocks[0];
    EXPECT_EQ(b.checksum, 0x100000u + 0xC3);
    EXPECT_EQ(b.calleeCount, calls);
    EXPECT_EQ(a.record(0).callerCount, calls);
}

// ---------------------------------------------------------------------------------------------
// Normalisation of the block graph.

TEST(GraphNormalisation, AnEntryBlockHoldingOnlyAJumpIsRemoved) {
    Analysed a(fixture("analysis_empty_entry.json"));
    FunctionRecord& r = a.record(0);
    EXPECT_EQ(r.startAddress, 0x1000u);
    ASSERT_EQ(r.blockCount, 1u);
    EXPECT_EQ(r.blocks[0]->startAddress, 0x1010u);
    EXPECT_EQ(r.blocks[0]->blockId, 0);
    EXPECT_EQ(r.blocks[0]->depth, 0);
    EXPECT_EQ(blockTexts(a, r), (std::vector<std::string>{"inc     eax\nretn\n"}));
}

TEST(GraphNormalisation, ABlockAbsorbsItsOnlySuccessorWithItsPieces) {
    Analysed a(fixture("analysis_merge.json"));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 1u);
    const BlockRecord& b = *r.blocks[0];
    EXPECT_EQ(values(b.pieces), (std::vector<uint32_t>{0x1000, 1, 0x1020, 3}));
    EXPECT_EQ(b.instructionCount, 4u);
    EXPECT_EQ(b.checksum, 0x55u + 0x5D + 0x40 + 0xC3);
    // The end and byte count stay those of the first run (the left-out jump included).
    EXPECT_EQ(b.endAddress, 0x1006u);
    EXPECT_EQ(b.byteCount, 1u);
    EXPECT_TRUE(b.successors.empty());
    EXPECT_EQ(blockTexts(a, r),
              (std::vector<std::string>{"push    ebp\npop     ebp\ninc     eax\nretn\n"}));
}

TEST(GraphNormalisation, TheEntryBlockIsNeverMergedIntoALoopLatch) {
    Analysed a(fixture("analysis_loop_entry.json"));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 3u);
    EXPECT_EQ(r.blocks[0]->startAddress, 0x1000u);
    EXPECT_EQ(r.blocks[1]->startAddress, 0x1010u);
    EXPECT_EQ(r.blocks[2]->startAddress, 0x1004u);
    EXPECT_EQ(values(r.blocks[2]->successors), (std::vector<uint32_t>{0x1000}));
    EXPECT_EQ(r.blocks[2]->exitDistance, 2u);
    // The latch is heavier than the return (its link back to the shallower entry not
    // counted), so the return is numbered first.
    EXPECT_EQ(r.blocks[1]->weight, 0x10000u + 0x10 + 1);
    EXPECT_EQ(r.blocks[2]->weight, 0x10000u + 0x1000 + 0x200 + 0x10 + 1);
    EXPECT_EQ(r.blocks[0]->blockId, 0);
    EXPECT_EQ(r.blocks[1]->blockId, 1);
    EXPECT_EQ(r.blocks[2]->blockId, 2);
    EXPECT_EQ(r.entryWeight, 0x10000u + 0x2000 + 0x100 + 2 + r.blocks[1]->weight + r.blocks[2]->weight);
}

TEST(GraphNormalisation, JumpsAmongThemselvesLeaveNoLinkToARemovedBlock) {
    Analysed a(fixture("analysis_jump_cycle.json"));
    // Every block of the first function was a jump to the other: the record stays, empty.
    FunctionRecord& bounce = a.record(0);
    EXPECT_EQ(bounce.blockCount, 0u);
    EXPECT_TRUE(bounce.blocks.empty());
    EXPECT_EQ(bounce.entryWeight, 0u);
    EXPECT_EQ(bounce.instructionTotal, 0u);
    EXPECT_EQ(bounce.edgeCount, 0u);
    EXPECT_EQ(bounce.callerCount, 1u);  // the jump back to its start, from inside it
    // In the second, the conditional jump led into a cycle of two jumps: that link goes, and
    // the fall-through merges into the head.
    FunctionRecord& stuck = a.record(1);
    ASSERT_EQ(stuck.blockCount, 1u);
    EXPECT_EQ(values(stuck.blocks[0]->pieces), (std::vector<uint32_t>{0x2000, 2, 0x2005, 1}));
    EXPECT_TRUE(stuck.blocks[0]->successors.empty());
    EXPECT_EQ(stuck.blocks[0]->blockId, 0);
    Take t = a.take();
    EXPECT_EQ(t.ana.size(), 4u + (584 + 16 + 12) + (584 + 72 + 12 + 12 + 12));
    EXPECT_EQ(a.messages().find("funcion"), std::string::npos);
}

TEST(GraphNormalisation, GraphChecksumWeightsEachSuccessorLinkByAPowerOfTen) {
    // Blocks in the order A, C, B; A's successors C then B, B's successor C.
    const uint32_t A = 0x11111111, B = 0x2345, C = 0x6789AB;
    BlockSequence blocks;
    auto add = [&blocks](uint32_t start, uint32_t checksum, std::vector<uint32_t> succ) {
        auto b = std::make_unique<BlockRecord>();
        b->startAddress = start;
        b->checksum = checksum;
        for (uint32_t s : succ) b->successors.push(s);
        blocks.push_back(std::move(b));
    };
    add(0xA0, A, {0xC0, 0xB0});
    add(0xC0, C, {});
    add(0xB0, B, {0xC0});
    FunctionRecord r;
    computeGraphChecksums(blocks, r);
    EXPECT_EQ(r.graphChecksum, A + 101 * B + 1011 * C);
    EXPECT_EQ(r.checksumTotal, A + B + C);

    // From the 32nd link on the factor is 0; the 31st carries 0x80000000.
    BlockSequence many;
    auto b = std::make_unique<BlockRecord>();
    b->startAddress = 0x10;
    b->checksum = 1;
    for (int i = 0; i < 40; ++i) b->successors.push(0x10);
    many.push_back(std::move(b));
    FunctionRecord m;
    computeGraphChecksums(many, m);
    uint32_t expected = 1, factor = 10;
    for (int i = 0; i < 40; ++i) {
        expected += factor;
        factor *= 10;
    }
    EXPECT_EQ(m.graphChecksum, expected);
}

TEST(GraphMetrics, OwnWeightCombinesCalleesReferencesLinksDistancesAndCount) {
    HostDatabase db;
    for (uint32_t s : {0x100u, 0x200u}) {
        HostItem j = item(s, 2, "\xeb\x00", "jmp     loc_1000");
        j.code.push_back({0x1000, 19});
        db.items.push_back(j);
    }
    ScriptedUi ui;
    DatabaseHost host(std::move(db), ui);
    BlockRecord b;
    b.startAddress = 0x1000;
    b.callees.push(0x5000);
    b.calleeCount = 1;
    b.successors.push(0x2000);
    b.exitDistance = 2;
    b.depth = 3;
    b.instructionCount = 5;
    EXPECT_EQ(ownWeight(host, b), 0x100000u + 0x20000 + 0x1000 + 0x200 + 0x30 + 5);
    b.exitDistance = 0xFFFFFFFF;
    EXPECT_EQ(ownWeight(host, b), 0x100000u + 0x20000 + 0x1000 + 0xFFFFFF00u + 0x30 + 5);
}

TEST(GraphMetrics, SuccessorsAreNumberedFromTheLightestAndInStoredOrderWhenEqual) {
    struct Case {
        std::vector<uint32_t> weights;  // of the successors, in stored order
        std::vector<int32_t> ids;       // the numbers they get
    };
    const std::vector<Case> cases = {
        {{5, 5}, {1, 2}},
        {{9, 3}, {2, 1}},
        {{7, 2, 7}, {2, 1, 3}},
        {{4, 4, 1}, {3, 2, 1}},  // the exchange sort is not stable: the equal pair turns round
    };
    for (const Case& c : cases) {
        FunctionRecord r;
        auto entry = std::make_unique<BlockRecord>();
        entry->startAddress = 0x100;
        r.blocks.push_back(std::move(entry));
        for (size_t i = 0; i < c.weights.size(); ++i) {
            auto s = std::make_unique<BlockRecord>();
            s->startAddress = 0x200 + 0x10 * static_cast<uint32_t>(i);
            s->weight = c.weights[i];
            r.blocks[0]->successors.push(s->startAddress);
            r.blocks.push_back(std::move(s));
        }
        int32_t last = -5;
        numberBlocks(r, last);
        EXPECT_EQ(r.blocks[0]->blockId, 0);
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_EQ(r.blocks[i + 1]->blockId, c.ids[i]) << "case " << c.weights.size() << " block " << i;
        EXPECT_EQ(last, static_cast<int32_t>(c.weights.size()));
    }
}

// ---------------------------------------------------------------------------------------------
// The inventory.

TEST(Inventory, ProgressLinesCountTenthsOfTheInterval) {
    struct Case {
        uint32_t functions;
        std::vector<int> printed;
    };
    std::vector<int> twentyFive{0};
    for (int k = 2; k <= 24; k += 2) twentyFive.push_back(k / 2 * 10);
    std::vector<int> hundred{0};
    for (int k = 10; k <= 100; k += 10) hundred.push_back(k);
    const std::vector<Case> cases = {
        {0, {}}, {1, {0}}, {9, {0}}, {10, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {25, twentyFive}, {100, hundred},
    };
    for (const Case& c : cases) {
        Analysed a(returns(c.functions));
        std::string expected = formatText("detected functions = %u\n", c.functions);
        for (int p : c.printed) expected += formatText("analazing %i%%...\n", p);
        EXPECT_EQ(a.messages(), expected) << c.functions << " functions";
        EXPECT_EQ(a.ws.analysisSet.records.count(), c.functions);
    }
}

TEST(Inventory, NoFunctionsGiveAnAnalysisFileOfFourBytes) {
    Analysed a(HostDatabase{}, 1);
    EXPECT_EQ(a.messages(), "detected functions = 0\nundefined functions detected = 0\n");
    Take t = a.take();
    EXPECT_EQ(t.ana, std::string("\x01\x01\x1b\x10", 4));
    EXPECT_TRUE(t.dis.empty());
}

TEST(Inventory, OneMinimalFunctionTakes692Bytes) {
    Analysed a(fixture("analysis_single_ret.json"));
    Take t = a.take();
    EXPECT_EQ(t.ana.size(), 4u + 692);
    EXPECT_EQ(t.dis, std::string("\x05\0\0\0\0\0\0\0retn\n\0", 14));
}

TEST(Inventory, UndefinedFunctionsAreFoundByWalkingBackFromOrphanSites) {
    Analysed off(fixture("analysis_undefined.json"), 0);
    Analysed on(fixture("analysis_undefined.json"), 1);
    // Code references to analysed starts from outside every function, once each, in the
    // order found: G's, H3's, then F's two.
    const std::vector<uint32_t> sites{0x1001, 0x1205, 0x1101, 0x1200};
    EXPECT_EQ(values(off.ws.orphanSites), sites);
    EXPECT_EQ(values(on.ws.orphanSites), sites);  // H3, analysed again, adds no repeat
    EXPECT_EQ(off.messages().find("undefined"), std::string::npos);
    EXPECT_EQ(off.ws.analysisSet.records.count(), 6u);

    // 0x1000: nothing leads into it, and it falls into G. 0x2200: called, but a host
    // function already. 0x1100: called from two sites, found once.
    EXPECT_EQ(values(on.ws.undefinedStarts), (std::vector<uint32_t>{0x1000, 0x2200, 0x1100}));
    EXPECT_NE(on.messages().find("undefined functions detected = 3\n"), std::string::npos);
    ASSERT_EQ(on.ws.analysisSet.records.count(), 8u);
    EXPECT_EQ(on.ws.analysisSet.starts.count(), 6u);
    FunctionRecord& first = on.record(6);
    FunctionRecord& second = on.record(7);
    EXPECT_EQ(first.name, "sub_1000_undefined");
    EXPECT_EQ(first.startAddress, 0x1000u);
    ASSERT_EQ(first.blockCount, 1u);
    EXPECT_EQ(first.blocks[0]->checksum, 0x55u + 0x8B + 0xEC + 0xC3);  // runs on into G
    EXPECT_EQ(first.blocks[0]->endAddress, 0x1004u);
    EXPECT_EQ(second.name, "sub_1100_undefined");
    ASSERT_EQ(second.callerCount, 2u);
    EXPECT_EQ(second.callers[0].callerStart, 0x2000u);
    EXPECT_EQ(second.callers[1].callerStart, 0x2100u);
    // H1's block [0x2000, 0x2006): a call to no function start, and a return.
    EXPECT_EQ(second.callers[0].siteFingerprint, 6u * 10000 + 0xF0000 + 0xC3);
    // H3 jumps into the orphan code and takes it in.
    FunctionRecord& h3 = on.record(3);
    EXPECT_EQ(values(h3.blocks[0]->callees), (std::vector<uint32_t>{0x3000, 0x2200}));
}

TEST(Inventory, FindUndefinedStartsGivesOneStartPerCallSite) {
    ScriptedUi ui;
    DatabaseHost host(fixture("analysis_undefined.json"), ui);
    Workspace ws;
    List out;
    out.push(0xDEAD);
    EXPECT_TRUE(findUndefinedStarts(ws, host, 0, 0x1101, out));
    EXPECT_EQ(values(out), (std::vector<uint32_t>{0x1100, 0x1100}));
    EXPECT_EQ(values(ws.walkVisited), (std::vector<uint32_t>{0x1100}));
    EXPECT_TRUE(findUndefinedStarts(ws, host, 0, 0x1205, out));
    EXPECT_EQ(values(out), (std::vector<uint32_t>{0x2200, 0x2200}));
    EXPECT_EQ(values(ws.walkVisited), (std::vector<uint32_t>{0x1200, 0x2201, 0x2200}));
    List refs;
    EXPECT_TRUE(codeRefsTo(host, 0x1100, refs));
    EXPECT_EQ(values(refs), (std::vector<uint32_t>{0x2000, 0x2100}));
    EXPECT_FALSE(codeRefsTo(host, 0x1000, refs));
    EXPECT_TRUE(refs.empty());
}

TEST(Inventory, AWalkBackOverFlowThatRunsInACircleEnds) {
    HostDatabase db;
    // Two items outside every function flowing into each other; the second calls f.
    HostItem a = item(0x100, 1, "\x90", "nop");
    a.hasFlow = true;
    a.flow = 0x101;
    HostItem b = item(0x101, 5, "\xe8\x00\x00\x00\x00", "call    f");
    b.hasFlow = true;
    b.flow = 0x100;
    b.code.push_back({0x1000, 17});
    db.items = {a, b, item(0x1000, 1, "\xc3", "retn")};
    db.functions.push_back({0x1000, "f", {{0x1000, 0x1001}}});
    Analysed on(std::move(db), 1);
    EXPECT_EQ(values(on.ws.orphanSites), (std::vector<uint32_t>{0x101}));
    EXPECT_TRUE(on.ws.undefinedStarts.empty());
}

TEST(Inventory, SiteFingerprintIsTheBlockSizeTimesTenThousandPlusItsChecksum) {
    FunctionSet set;
    FunctionRecord* caller = set.create();
    caller->startAddress = 0x100;
    auto block = [](uint32_t s, uint32_t e, uint32_t ck) {
        auto b = std::make_unique<BlockRecord>();
        b->startAddress = s;
        b->endAddress = e;
        b->checksum = ck;
        return b;
    };
    caller->blocks.push_back(block(0x100, 0x10C, 7));
    caller->blocks.push_back(block(0x104, 0x114, 9));   // overlaps the first
    caller->blocks.push_back(block(0x120, 0x118, 5));   // end below start: holds nothing
    caller->blockCount = 3;
    set.starts.push(0x100);
    set.records.push(caller);
    struct Case {
        uint32_t site;
        uint32_t fingerprint;
    };
    const std::vector<Case> cases = {
        {0x100, 12 * 10000 + 7}, {0x10B, 16 * 10000 + 9}, {0x104, 16 * 10000 + 9},
        {0x10C, 16 * 10000 + 9}, {0x114, 0}, {0x0FF, 0}, {0x119, 0},
    };
    FunctionRecord callee;
    for (const Case& c : cases) {
        CallerEntry e;
        e.callerStart = 0x100;
        e.siteAddress = c.site;
        callee.callers.push_back(e);
    }
    FunctionRecord copy;
    copy.callers = callee.callers;
    fillSiteFingerprints(set, callee);
    literal::fillSiteFingerprints(set, copy);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(callee.callers[i].siteFingerprint, cases[i].fingerprint) << std::hex << cases[i].site;
        EXPECT_EQ(copy.callers[i].siteFingerprint, cases[i].fingerprint) << std::hex << cases[i].site;
    }
}

// ---------------------------------------------------------------------------------------------
// Long functions.

TEST(LongFunctions, AChainOfAHundredThousandBlocksIsAnalysedOnExplicitStacks) {
    const uint32_t steps = 50000;
    Analysed a(test::generateDiamondChain(steps));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 2 * steps + 1);
    EXPECT_EQ(r.blocks[0]->depth, 0);
    EXPECT_EQ(r.blocks[0]->exitDistance, steps);
    // Discovery order: the jump targets all the way down, then the fall-throughs back up.
    EXPECT_EQ(r.blocks[steps]->startAddress, 0x1000u + 6 * steps);
    EXPECT_EQ(r.blocks[steps]->depth, static_cast<int32_t>(steps));
    EXPECT_EQ(r.blocks[steps + 1]->startAddress, 0x1000u + 6 * (steps - 1) + 5);
    std::vector<bool> seen(r.blockCount, false);
    for (const auto& b : r.blocks) {
        ASSERT_GE(b->blockId, 0);
        ASSERT_LT(static_cast<uint32_t>(b->blockId), r.blockCount);
        ASSERT_FALSE(seen[static_cast<size_t>(b->blockId)]);
        seen[static_cast<size_t>(b->blockId)] = true;
    }
    EXPECT_EQ(r.edgeCount, 3 * steps);
}

TEST(LongFunctions, AChainOfAHundredThousandJumpsMergesIntoOneBlock) {
    const uint32_t runs = 100000;
    Analysed a(test::generateJumpChain(runs));
    FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 1u);
    const BlockRecord& b = *r.blocks[0];
    EXPECT_EQ(b.instructionCount, runs + 1);
    EXPECT_EQ(b.pieces.count(), 2 * runs);
    EXPECT_EQ(b.pieces.get(2 * runs - 2), 0x100000u + 8);
    EXPECT_EQ(b.pieces.get(2 * runs - 1), 2u);
    EXPECT_EQ(b.byteCount, 1u);
}

TEST(LongFunctions, ARunOfJumpsToTheNextInstructionAnalysesAsItsLiteralForm) {
    // Every jump is a block of its own with nothing but the jump, each redirected onto the
    // next: the redirections form one long chain.
    HostDatabase db = test::generateEmptyJumpChain(300);
    Analysed fast(db);
    Analysed slow(db, 0, true);
    Take f = fast.take(), s = slow.take();
    EXPECT_EQ(f.ana, s.ana);
    EXPECT_EQ(f.dis, s.dis);
    EXPECT_EQ(f.messages, s.messages);
}

// ---------------------------------------------------------------------------------------------
// The analysis file read back.

namespace {

/// Reads the entries of an analysis file back with the record readers, and writes every
/// image again: the bytes must be those that were written.
void expectImagesReadBack(const std::string& file, const FunctionSet& set) {
    ByteReader in(file);
    uint32_t tag = 0;
    ASSERT_TRUE(in.u32(tag));
    ASSERT_EQ(tag, AnalysisVersionTag);
    for (const FunctionRecord* written : set.records) {
        FunctionRecord r;
        ASSERT_TRUE(readFunctionImage(in, r));
        ByteWriter a, b;
        writeFunctionImage(a, *written);
        writeFunctionImage(b, r);
        ASSERT_EQ(a.bytes(), b.bytes());
        EXPECT_EQ(r.name, written->name);
        EXPECT_EQ(r.demangledName, written->demangledName);
        EXPECT_EQ(r.startAddress, written->startAddress);
        EXPECT_EQ(r.partnerAddress, NoAddress);
        EXPECT_EQ(r.graphChecksum, written->graphChecksum);
        EXPECT_EQ(r.entryWeight, written->entryWeight);
        ASSERT_EQ(r.blockCount, written->blocks.size());
        for (const auto& wb : written->blocks) {
            BlockRecord blk;
            ASSERT_TRUE(readBlockImage(in, blk));
            ByteWriter x, y;
            writeBlockImage(x, *wb);
            writeBlockImage(y, blk);
            ASSERT_EQ(x.bytes(), y.bytes());
            EXPECT_EQ(blk.textOffset, wb->textOffset);
            EXPECT_EQ(blk.weight, wb->weight);
            EXPECT_EQ(blk.blockId, wb->blockId);
            List succ, targets;
            ASSERT_TRUE(loadList(in, succ));
            EXPECT_EQ(succ.values(), wb->successors.values());
            EXPECT_EQ(succ.sorted(), wb->successors.sorted());
            ASSERT_EQ(blk.calleeCount, wb->callees.count());
            for (uint32_t j = 0; j < blk.calleeCount; ++j) {
                uint32_t v = 0;
                ASSERT_TRUE(in.u32(v));
                EXPECT_EQ(v, wb->callees.get(j));
            }
            ASSERT_TRUE(loadList(in, targets));
            EXPECT_EQ(targets.values(), wb->tableTargets.values());
            EXPECT_EQ(targets.sorted(), wb->tableTargets.sorted());
        }
        ASSERT_EQ(r.callerCount, written->callers.size());
        for (const CallerEntry& we : written->callers) {
            CallerEntry e;
            ASSERT_TRUE(readCallerImage(in, e));
            EXPECT_EQ(e.callerStart, we.callerStart);
            EXPECT_EQ(e.siteAddress, we.siteAddress);
            EXPECT_EQ(e.siteFingerprint, we.siteFingerprint);
        }
        List users;
        ASSERT_TRUE(loadList(in, users));
        EXPECT_EQ(users.values(), written->tableUsers.values());
        EXPECT_EQ(users.sorted(), written->tableUsers.sorted());
    }
    EXPECT_TRUE(in.atEnd());
}

}  // namespace

TEST(AnalysisFile, EveryRecordImageReadsBackAsItWasWritten) {
    for (const char* name : {"analysis_classify.json", "analysis_undefined.json",
                             "analysis_jump_cycle.json", "analysis_merge.json"}) {
        SCOPED_TRACE(name);
        Analysed a(fixture(name), 1);
        Take t = a.take();  // sets the text offsets first
        expectImagesReadBack(t.ana, a.ws.analysisSet);
    }
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        test::GeneratorOptions o;
        o.seed = seed;
        o.functionCount = 15;
        Analysed a(test::generateDatabase(o), 1);
        Take t = a.take();
        expectImagesReadBack(t.ana, a.ws.analysisSet);
    }
}

TEST(BlockDiscovery, OrdinaryFlowRunningBackIntoItsOwnBlockEndsTheBlockThere) {
    // x flows into y, y into z, z back into y: the host counts one flow reference per
    // target, so y never looks like the target of two references.
    HostDatabase db;
    HostItem x = item(0x100, 1, "\x90", "nop");
    HostItem y = item(0x101, 1, "\x40", "inc     eax");
    HostItem z = item(0x102, 1, "\x48", "dec     eax");
    x.hasFlow = y.hasFlow = z.hasFlow = true;
    x.flow = 0x101;
    y.flow = 0x102;
    z.flow = 0x101;
    db.items = {x, y, z};
    db.functions.push_back({0x100, "circle", {{0x100, 0x103}}});
    Analysed fast(db);
    Analysed slow(db, 0, true);
    EXPECT_EQ(fast.take().ana, slow.take().ana);
    FunctionRecord& r = fast.record(0);
    ASSERT_EQ(r.blockCount, 2u);
    EXPECT_EQ(values(r.blocks[0]->pieces), (std::vector<uint32_t>{0x100, 3}));
    EXPECT_EQ(values(r.blocks[0]->successors), (std::vector<uint32_t>{0x101}));
    EXPECT_EQ(r.blocks[1]->startAddress, 0x101u);
    EXPECT_EQ(values(r.blocks[1]->successors), (std::vector<uint32_t>{0x101}));
}

TEST(BlockDiscovery, APointerTableWalkEndsWithinItsBound) {
    // A slot holding a function start at the head of one huge data item that is no boundary.
    HostDatabase db;
    HostItem load = flowing(item(0x1000, 5, "\xb8\x00\x00\x01\x00", "mov     eax, offset table"));
    load.data.push_back({0x10000, 1});
    db.items = {load, item(0x1005, 1, "\xc3", "retn")};
    HostItem slot = item(0x10000, 0x10000000, "", "dd offset f");
    slot.boundary = false;
    slot.data.push_back({0x1000, 1});
    db.items.push_back(slot);
    db.functions.push_back({0x1000, "f", {{0x1000, 0x1006}}});
    Analysed a(std::move(db));
    EXPECT_EQ(a.record(0).blocks[0]->tableTargets.count(), MaxTableSlots);
}

TEST(BlockDiscovery, AnItemOfNearlyFourGigabytesAddsOnlyTheBytesItStores) {
    // Read one by one, the bytes of this item would take billions of host queries; the
    // bytes it does not store read 0 and add nothing.
    Analysed a(fixture("analysis_huge_item.json"));
    const FunctionRecord& r = a.record(0);
    ASSERT_EQ(r.blockCount, 1u);
    const BlockRecord& b = *r.blocks[0];
    EXPECT_EQ(b.instructionCount, 2u);
    EXPECT_EQ(b.byteCount, 1u + 0xFFFFEFFFu);
    EXPECT_EQ(b.checksum, 0x90u + 0x01u + 0x02u + 0xFFu);
    EXPECT_EQ(b.endAddress, 0u);  // 0x1001 + 0xFFFFEFFF wraps
}

TEST(StreamedFiles, PiecesOnAnyNumberOfThreadsMakeTheImagesAndTheirOffsets) {
    // More records than one piece holds, one record listed twice (its offsets are those of its
    // last place) and one listed without blocks.
    test::GeneratorOptions o;
    o.seed = 21;
    o.functionCount = 1300;
    o.maxInstructions = 20;
    Analysed a(test::generateDatabase(o), 1);
    FunctionSet& set = a.ws.analysisSet;
    set.records.push(set.records.get(7));
    FunctionRecord* bare = set.create();
    bare->startAddress = 0x10;
    set.records.push(bare);

    std::string dis = disassemblyFileImage(set, *a.host);
    std::vector<uint32_t> offsets = saveTextOffsets(set);
    std::string ana = analysisFileImage(set);
    for (unsigned threads : {1u, 3u}) {
        restoreTextOffsets(set, std::vector<uint32_t>(offsets.size(), 0));
        std::string streamed;
        size_t pieces = 0;
        StampHasher hash;
        Status s = streamDisassemblyText(set, *a.host, threads, [&](std::string_view bytes) {
            streamed += bytes;
            hash.add(bytes);
            ++pieces;
            return Status{};
        });
        ASSERT_TRUE(s.ok());
        EXPECT_GT(pieces, 1u);
        EXPECT_EQ(streamed, dis) << threads;
        EXPECT_EQ(saveTextOffsets(set), offsets) << threads;
        StampEntry whole = stampEntryOfBytes("dis", dis), pieced = hash.entry("dis");
        EXPECT_EQ(pieced.size, whole.size);
        EXPECT_EQ(pieced.hash, whole.hash);
    }
    std::string streamedAna;
    ASSERT_TRUE(streamAnalysisFile(set, [&](std::string_view bytes) {
                    streamedAna += bytes;
                    return Status{};
                }).ok());
    EXPECT_EQ(streamedAna, ana);
    EXPECT_EQ(featuresFileImage(takeHostFeatures(set, *a.host, 3)), featuresFileImage(takeHostFeatures(set, *a.host)));

    // The first piece refused ends the writing with its error.
    size_t calls = 0;
    Status refused = streamDisassemblyText(set, *a.host, 2, [&](std::string_view) {
        ++calls;
        return Status(Error{"x.dis", std::nullopt, "disk full"});
    });
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(calls, 1u);
}
