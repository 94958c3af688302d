// The JSON host database: every query answered as the database format's table says, bad files
// refused with one clear line, and a written database answering exactly as the one it came from.
#include <algorithm>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "host/DatabaseHost.h"
#include "host/JsonDatabase.h"
#include "host/PackedItems.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

using namespace qm;

namespace {

// A failed read is recorded with EXPECT rather than ASSERT, because ASSERT cannot return from a
// function that yields a value. The caller then gets an empty database, so a fixture can still
// build its host and the test fails on its answers instead of on a bad access.
HostDatabase loadFixture(const std::string& name) {
    Result<HostDatabase> db = readHostDatabaseFile(test::fixturePath(name));
    EXPECT_TRUE(db.ok()) << db.error().text();
    return db ? std::move(db).value() : HostDatabase{};
}

using Seq = std::vector<uint32_t>;

// Turns a first/next pair of queries into a list. The previous result is the argument of the next
// call, and NoAddress ends the walk. The cap of 1000 makes a "next" that keeps returning the same
// value show up as a wrong list instead of an endless loop.
template <typename First, typename Next>
Seq iterate(First first, Next next) {
    Seq out;
    for (uint32_t v = first(); v != NoAddress && out.size() < 1000; v = next(v)) out.push_back(v);
    return out;
}

// Walks the code references leaving `ea`, ordinary flow included. The host gets back just the
// address and the previous value, so where a target stands twice it must know by itself how far
// the walk has come.
Seq codeRefsFrom(HostServices& h, uint32_t ea) {
    return iterate([&] { return h.firstCodeRefFrom(ea); },
                   [&](uint32_t p) { return h.nextCodeRefFrom(ea, p); });
}
// The same walk without the ordinary flow: for an item that flows to 0x103b and jumps to 0x5000
// this gives 0x5000 alone, while codeRefsFrom gives both.
Seq jumpRefsFrom(HostServices& h, uint32_t ea) {
    return iterate([&] { return h.firstJumpRefFrom(ea); },
                   [&](uint32_t p) { return h.nextJumpRefFrom(ea, p); });
}
// Walks the items that reach `ea` by flow or by a code reference. The values are addresses of the
// referring items, not targets.
Seq codeRefsTo(HostServices& h, uint32_t ea) {
    return iterate([&] { return h.firstCodeRefTo(ea); },
                   [&](uint32_t p) { return h.nextCodeRefTo(ea, p); });
}
Seq dataRefsTo(HostServices& h, uint32_t ea) {
    return iterate([&] { return h.firstDataRefTo(ea); },
                   [&](uint32_t p) { return h.nextDataRefTo(ea, p); });
}

// A copy of what the cursor shows at one step. `code` is 1 for flow and code references and 0 for
// data references; the type number is kept beside it because the two number ranges are checked
// together in one list.
struct Ref {
    uint32_t target;
    int code;
    int type;
    bool operator==(const Ref& o) const {
        return target == o.target && code == o.code && type == o.type;
    }
};

// Collects what the cursor passes over. After the first call the address is not given again, so
// the walk goes on from the cursor alone, and its fields must be copied out before the next step
// overwrites them. The cap of 1000 again turns an endless walk into a failed comparison.
std::vector<Ref> cursorRefs(HostServices& h, uint32_t ea) {
    std::vector<Ref> out;
    RefCursor c;
    for (bool more = h.firstRefFrom(c, ea); more && out.size() < 1000; more = h.nextRefFrom(c))
        out.push_back({c.target, c.code, c.type});
    return out;
}

// The order of the members matters: the host is constructed with `ui`, so `ui` must be declared
// first to be built before the host and destroyed after it. gtest makes a new object for each
// test, so an iteration left half done in one test cannot affect another.
class FixtureHost : public ::testing::Test {
protected:
    ScriptedUi ui;
    DatabaseHost host{loadFixture("hostdb_queries.json"), ui};
};

}  // namespace

// Functions may overlap and may have several chunks, so the answer depends on list order, not on
// the nearest start. Address 0x100c lies at or after the start 0x1008 of "inner", yet belongs to
// "main", which comes earlier in the list.
TEST_F(FixtureHost, FunctionListAndFirstFunctionInListOrderHoldingAnAddress) {
    EXPECT_EQ(host.functionCount(), 4u);
    EXPECT_EQ(host.functionStartAt(0), 0x1000u);
    EXPECT_EQ(host.functionStartAt(2), 0x1008u);
    EXPECT_EQ(host.functionStartAt(3), 0x3000u);  // given as a number
    // One past the last index answers NoAddress instead of failing, so a caller may count up until
    // it sees that value.
    EXPECT_EQ(host.functionStartAt(4), NoAddress);

    EXPECT_EQ(host.functionStartContaining(0x1004), 0x1000u);
    EXPECT_EQ(host.functionStartContaining(0x100c), 0x1000u);  // "main" is listed before "inner"
    EXPECT_EQ(host.functionStartContaining(0x1012), 0x1010u);  // "helper" before "inner"
    EXPECT_EQ(host.functionStartContaining(0x2004), 0x1000u);  // second chunk
    EXPECT_EQ(host.functionStartContaining(0x2008), NoAddress);  // chunk ends are excluded
    EXPECT_EQ(host.functionStartContaining(0x0fff), NoAddress);
    EXPECT_EQ(host.functionStartContaining(0x3003), 0x3000u);
    // The name query accepts an address inside a function, not just its start, and picks the
    // function by the same list order as functionStartContaining.
    EXPECT_EQ(host.functionName(0x100c), "main");
    EXPECT_EQ(host.functionName(0x1014), "helper");
    // Two different reasons give the same empty name: at 0x3000 there is a function without a
    // name, at 0x7000 there is no function.
    EXPECT_EQ(host.functionName(0x3000), "");
    EXPECT_EQ(host.functionName(0x7000), "");
    EXPECT_EQ(host.demangledName("_Z6helperv", DemangleMask), "helper(void)");
    // A name with no demangled form gives the empty text, not the name itself, so a caller has to
    // fall back on its own.
    EXPECT_EQ(host.demangledName("main", DemangleMask), "");
    EXPECT_EQ(host.databasePath(), test::fixturePath("hostdb_queries.json"));
}

// Checks the order within the list and the difference between the code walk and the jump walk.
// Repeated targets are kept in both, since a caller counting switch cases would otherwise miss
// some.
TEST_F(FixtureHost, CodeReferencesFromAnAddressGiveOrdinaryFlowFirst) {
    // The item at 0x1036 flows on to 0x103b and also refers to 0x5000. The flow comes first in the
    // code walk and is absent from the jump walk on the next line.
    EXPECT_EQ(codeRefsFrom(host, 0x1036), (Seq{0x103b, 0x5000}));
    EXPECT_EQ(jumpRefsFrom(host, 0x1036), (Seq{0x5000}));
    // A call to the next instruction: flow and call target are the same; both are visited.
    EXPECT_EQ(codeRefsFrom(host, 0x1002), (Seq{0x1007, 0x1007}));
    // A repeated switch case is visited twice.
    EXPECT_EQ(jumpRefsFrom(host, 0x1020), (Seq{0x1010, 0x1030, 0x1010}));
    EXPECT_EQ(codeRefsFrom(host, 0x1010), Seq{});
    // References are read from the item that starts at the address, not the one holding it.
    EXPECT_EQ(codeRefsFrom(host, 0x1003), Seq{});
    // The data query skips the code targets of the same item: 0x1036 refers to 0x5000 as code, but
    // the first data target is 0x4000.
    EXPECT_EQ(host.firstDataRefFrom(0x1036), 0x4000u);
    EXPECT_EQ(host.firstDataRefFrom(0x1000), NoAddress);
}

// In this direction a referring item counts once however many times it names the target, while its
// flow and its jump count separately. The flowing item leads the list even when its address is
// higher than that of a jumping one, as 0x100e stands before 0x1007.
TEST_F(FixtureHost, CodeReferencesToAnAddressGiveTheFlowingItemFirst) {
    // 0x100e flows into 0x1010; 0x1007 and 0x1020 jump there (0x1020 twice, counted once).
    EXPECT_EQ(codeRefsTo(host, 0x1010), (Seq{0x100e, 0x1007, 0x1020}));
    // The flowing item 0x100e is left out here, so the first jump to 0x1010 comes from 0x1007.
    EXPECT_EQ(host.firstJumpRefTo(0x1010), 0x1007u);
    EXPECT_EQ(host.firstJumpRefTo(0x1002), NoAddress);
    // Only the first item flowing into an address counts.
    EXPECT_EQ(codeRefsTo(host, 0x1050), (Seq{0x1044, 0x104c}));
    // One item that both flows and calls into the next instruction stands twice.
    EXPECT_EQ(codeRefsTo(host, 0x1007), (Seq{0x1002, 0x1002}));
    // Data references come back in ascending order of the items that hold them.
    EXPECT_EQ(dataRefsTo(host, 0x4000), (Seq{0x1020, 0x1030, 0x1036}));
    EXPECT_EQ(dataRefsTo(host, 0x1000), (Seq{0x4000}));
    EXPECT_EQ(dataRefsTo(host, 0x4004), Seq{});
}

// A "next" call names just the previous value, which is ambiguous when a value stands twice. The
// host therefore has to remember the position reached for a walk, and queries made in between must
// not overwrite that memory.
TEST_F(FixtureHost, NextQueriesContinueTheirOwnIterationWhenOthersInterleave) {
    // The outer walk over references to 0x1007 holds the same value twice; an inner walk of
    // the same kind between its steps must not make it repeat or stop early.
    Seq outer;
    // The first step gives 0x1002 for the flow, the second 0x1002 for the call, the third
    // NoAddress. Going by value alone, the host would find the first 0x1002 again each time, which
    // is why the loop stops after 10 steps.
    for (uint32_t v = host.firstCodeRefTo(0x1007); v != NoAddress && outer.size() < 10;
         v = host.nextCodeRefTo(0x1007, v)) {
        outer.push_back(v);
        EXPECT_EQ(codeRefsTo(host, 0x1010), (Seq{0x100e, 0x1007, 0x1020}));
        EXPECT_EQ(codeRefsFrom(host, 0x1036), (Seq{0x103b, 0x5000}));
    }
    EXPECT_EQ(outer, (Seq{0x1002, 0x1002}));

    // A "next" without a matching earlier result continues after the value's first place.
    EXPECT_EQ(host.nextJumpRefFrom(0x1020, 0x1030), 0x1010u);
    // The call before left the position at the third entry, so nothing follows. A plain lookup of
    // 0x1010 would find the first entry and answer 0x1030.
    EXPECT_EQ(host.nextJumpRefFrom(0x1020, 0x1010), NoAddress);  // now at the last place
    EXPECT_EQ(host.nextCodeRefTo(0x1010, 0x1007), 0x1020u);
    // A value that is not in the list ends the walk instead of starting it over.
    EXPECT_EQ(host.nextCodeRefTo(0x1010, 0x9999), NoAddress);
}

// One cursor passes over the three kinds of reference in a fixed order: flow, then code, then
// data, each kind in the order of the item's own list.
TEST_F(FixtureHost, TheReferenceCursorGivesFlowThenCodeThenDataWithTheirTypes) {
    // Flow has no type in an item's list, so the cursor reports it with type 21; the others carry
    // the type given for them. After 0x103b and 0x5000 the third element drops to 0 for the two
    // data references.
    EXPECT_EQ(cursorRefs(host, 0x1036),
              (std::vector<Ref>{{0x103b, 1, 21}, {0x5000, 1, 17}, {0x4000, 0, 2}, {0x4008, 0, 1}}));
    // This item has no flow, so the walk starts with its code references, and the repeated case
    // 0x1010 is given twice.
    EXPECT_EQ(cursorRefs(host, 0x1020),
              (std::vector<Ref>{{0x1010, 1, 19}, {0x1030, 1, 19}, {0x1010, 1, 19}, {0x4000, 0, 3}}));
    EXPECT_EQ(cursorRefs(host, 0x4008), (std::vector<Ref>{{0x1010, 0, 1}}));
    EXPECT_TRUE(cursorRefs(host, 0x1010).empty());
    EXPECT_TRUE(cursorRefs(host, 0x7777).empty());
}

// Unlike the reference queries, which need the start of an item, these answer for an address
// anywhere inside one, and have a fixed answer where there is no item: boundary true, end one
// higher, byte 0.
TEST_F(FixtureHost, ItemQueriesReadTheItemHoldingTheAddress) {
    EXPECT_TRUE(host.isTableBoundary(0x1000));
    EXPECT_TRUE(host.isTableBoundary(0x1001));
    EXPECT_FALSE(host.isTableBoundary(0x1002));  // boundary defaults to false
    EXPECT_TRUE(host.isTableBoundary(0x4004));
    EXPECT_FALSE(host.isTableBoundary(0x4008));
    // The address 0x400c is 4 bytes into the item at 0x4008 and takes that item's boundary value,
    // false; the address 0x4010 just behind the item has no item and gets true.
    EXPECT_FALSE(host.isTableBoundary(0x400c));  // inner half of an 8-byte slot
    EXPECT_TRUE(host.isTableBoundary(0x4010));   // no item: true
    EXPECT_TRUE(host.isTableBoundary(0x1012));

    EXPECT_EQ(host.itemEnd(0x1002), 0x1007u);
    // Asked from the middle of the item at 0x1002, the end is still that of the whole item,
    // 0x1007.
    EXPECT_EQ(host.itemEnd(0x1003), 0x1007u);
    EXPECT_EQ(host.itemEnd(0x400c), 0x4010u);
    EXPECT_EQ(host.itemEnd(0x1011), 0x1012u);  // no item: a + 1
    // With no item at the top address the answer is a + 1 in 32 bits, which wraps to 0. A caller
    // stepping from item end to item end has to expect that.
    EXPECT_EQ(host.itemEnd(0xFFFFFFFF), 0u);

    EXPECT_EQ(host.byteAt(0x1001), 0x89);
    EXPECT_EQ(host.byteAt(0x1003), 0x00);
    EXPECT_EQ(host.byteAt(0x4008), 0x10);
    EXPECT_EQ(host.byteAt(0x4009), 0x00);  // bytes shorter than the item read 0
    EXPECT_EQ(host.byteAt(0x1030), 0x00);  // no bytes at all
    EXPECT_EQ(host.byteAt(0x1011), 0x00);  // no item
}

// Lines are raw bytes: control bytes such as \x01 and \x02 come through unchanged. In the literals
// a hex escape runs on while hex digits follow, so the characters after each escape here are
// chosen to end it.
TEST_F(FixtureHost, LinesAreBytesCutAtTheirNulAndAt255) {
    EXPECT_EQ(host.disassemblyLine(0x1000), "\x01\x05push\x02\x05 ebp");
    EXPECT_EQ(host.disassemblyLine(0x1010), "retn");  // `text` when there is no `line`
    // `line` wins over `text`; U+00E9 is one byte, U+0101 its UTF-8 form; NUL ends the text.
    EXPECT_EQ(host.disassemblyLine(0x5000), "\x01(00005000sub_5000 \"\xe9\xc4\x81\" ab");
    // The expected text is 254 x and one Y, 255 bytes in all, so both the length and the exact
    // place of the cut are checked.
    std::string cut = host.disassemblyLine(0x5001);
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut, std::string(254, 'x') + "Y");
    EXPECT_EQ(host.disassemblyLine(0x1001), "");  // only the item at the address
    EXPECT_EQ(host.disassemblyLine(0x6000), "");
}

// Each case is a whole text with the error it must give. The parts of a message fix where the
// trouble is: file, then entry index, then field, so a change to the wording or to the order of
// checks shows up here.
TEST(HostDatabaseFile, BadFilesAreRefusedWithOneLineNamingTheFileAndTheEntry) {
    // The opening of a good file, left unclosed after the comma: each case adds its own fields and
    // the closing brace, so the header cannot be the reason for the refusal.
    const std::string head = R"({"format": "quillmere-db", "version": 1, )";
    struct Case {
        std::string text;
        std::string error;  // the whole line, or its beginning when it ends in "..."
    };
    // The brackets balance and sit under an unknown key, which the reader otherwise ignores, so
    // the depth of 2000 is the one thing left to refuse.
    const std::string deep = R"({"format": "quillmere-db", "version": 1, "extra": )" +
                             std::string(2000, '[') + std::string(2000, ']') + "}";
    // Some neighbours differ by one step. An item at 0x1000 of size 2 ends at 0x1002, so one at
    // 0x1001 overlaps; an equal address is also reported as an overlap, a lower one as wrong
    // order. 4294967296 is 2^32, the first number too large for an address. Texts need the 0x
    // prefix, so "4096" is refused although the number 4096 would do.
    const std::vector<Case> cases = {
        {"", "bad.json: not valid JSON: parse error at line 1, column 1: ..."},
        {head + R"("items": [})", "bad.json: not valid JSON: parse error at line 1, column ..."},
        {head + R"("items": []} x)", "bad.json: not valid JSON: ..."},
        {"[1, 2]", "bad.json: not a quillmere-db file: the top level is not an object"},
        {"7", "bad.json: not a quillmere-db file: the top level is not an object"},
        {R"({"version": 1, "items": []})", "bad.json: not a quillmere-db file: \"format\" is missing"},
        {R"({"format": "other", "version": 1})",
         "bad.json: not a quillmere-db file: \"format\" is \"other\", not \"quillmere-db\""},
        {R"({"format": "quillmere-db"})", "bad.json: \"version\" is missing"},
        {R"({"format": "quillmere-db", "version": 2})", "bad.json: unknown version 2"},
        {R"({"format": "quillmere-db", "version": "1"})", "bad.json: unknown version \"1\""},
        {deep, "bad.json: not a quillmere-db file: nested too deeply"},
        {head + R"("items": [{"ea": 1, "size": 1}, {"ea": 2, "size": 0}]})", "bad.json: item 1: size 0"},
        {head + R"("items": [{"ea": 1}]})", "bad.json: item 0: \"size\" is missing"},
        {head + R"("items": [{"size": 1}]})", "bad.json: item 0: \"ea\" is missing"},
        {head + R"("items": [{"ea": "0x1000", "size": 2}, {"ea": "0x1001", "size": 1}]})",
         "bad.json: item 1: overlaps item 0 (ea 0x1001 is below its end 0x1002)"},
        {head + R"("items": [{"ea": "0x1000", "size": 1}, {"ea": "0xfff", "size": 1}]})",
         "bad.json: item 1: not in ascending order (ea 0xfff after 0x1000)"},
        {head + R"("items": [{"ea": "0x1000", "size": 1}, {"ea": "0x1000", "size": 1}]})",
         "bad.json: item 1: overlaps item 0 (ea 0x1000 is below its end 0x1001)"},
        {head + R"("items": [{"ea": 4294967296, "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": -1, "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": 1.5, "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": 123456789012345678901234567890, "size": 1}]})",
         "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": "0x100000000", "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": "4096", "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": "0x", "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": "0x12g", "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": true, "size": 1}]})", "bad.json: item 0: \"ea\": not a 32-bit address"},
        {head + R"("items": [{"ea": "0xffffffff", "size": 2}]})",
         "bad.json: item 0: size 0x2 at 0xffffffff runs past the end of the address space"},
        {head + R"("items": [{"ea": 1, "size": -3}]})", "bad.json: item 0: \"size\": not a 32-bit value"},
        {head + R"("items": [{"ea": 1, "size": 1, "bytes": "c"}]})", "bad.json: item 0: \"bytes\": odd number of hex digits"},
        {head + R"("items": [{"ea": 1, "size": 1, "bytes": "zz"}]})", "bad.json: item 0: \"bytes\": not hexadecimal"},
        {head + R"("items": [{"ea": 1, "size": 1, "bytes": "c3c3"}]})", "bad.json: item 0: \"bytes\": 2 bytes for size 1"},
        {head + R"("items": [{"ea": 1, "size": 1, "bytes": 195}]})", "bad.json: item 0: \"bytes\": not a text"},
        {head + R"("items": [{"ea": 1, "size": 1, "line": 5}]})", "bad.json: item 0: \"line\": not a text"},
        {head + R"("items": [{"ea": 1, "size": 1, "text": ["a"]}]})", "bad.json: item 0: \"text\": not a text"},
        {head + R"("items": [{"ea": 1, "size": 1, "flow": "next"}]})", "bad.json: item 0: \"flow\": not a 32-bit address"},
        {head + R"("items": [{"ea": 1, "size": 1, "code": {"a": 1}}]})", "bad.json: item 0: \"code\": not a list"},
        {head + R"("items": [{"ea": 1, "size": 1, "code": [["0x10"]]}]})",
         "bad.json: item 0: code entry 0: not a pair [target, type]"},
        {head + R"("items": [{"ea": 1, "size": 1, "code": [["0x10", 17], ["0x10", "near"]]}]})",
         "bad.json: item 0: code entry 1: type \"near\" is not a reference type"},
        {head + R"("items": [{"ea": 1, "size": 1, "data": [[-5, 1]]}]})",
         "bad.json: item 0: data entry 0: target: not a 32-bit address"},
        {head + R"("items": [{"ea": 1, "size": 1, "boundary": "yes"}]})",
         "bad.json: item 0: \"boundary\": not true or false"},
        {head + R"("items": [{"ea": 1, "size": 1}, 5]})", "bad.json: item 1: not an object"},
        {head + R"("items": {"ea": 1}})", "bad.json: \"items\": not a list"},
        {head + R"("items": [], "items": []})", "bad.json: \"items\" appears twice"},
        {head + R"("functions": [{"start": "0x1000", "chunks": [["0x1000", "0x1000"]]}]})",
         "bad.json: function 0: chunk 0: end 0x1000 is not above start 0x1000"},
        {head + R"("functions": [{"start": 1, "chunks": []}, {"start": 2, "chunks": [[5, 3]]}]})",
         "bad.json: function 1: chunk 0: end 0x3 is not above start 0x5"},
        {head + R"("functions": [{"name": "f"}]})", "bad.json: function 0: \"start\" is missing"},
        {head + R"("functions": [{"start": 1, "name": 7}]})", "bad.json: function 0: \"name\": not a text"},
        {head + R"("functions": [{"start": 1, "chunks": [[1, 2, 3]]}]})",
         "bad.json: function 0: chunk 0: not a pair [start, end]"},
        {head + R"("functions": [{"start": 1, "chunks": [["1", 2]]}]})",
         "bad.json: function 0: chunk 0: not a pair of 32-bit addresses"},
        {head + R"("demangled": {"a": 1}})", "bad.json: \"demangled\": the entry for \"a\" is not a text"},
        {head + R"("demangled": []})", "bad.json: \"demangled\": not an object"},
        {head + R"("functions": [{"start": 1, "names": "f"}]})", "bad.json: function 0: \"names\": not a list"},
        {head + R"("functions": [{"start": 1, "names": ["f", 2]}]})",
         "bad.json: function 0: names entry 1: not a text"},
        {head + R"("strings": ["a"]})", "bad.json: \"strings\": not an object"},
        {head + R"("strings": {"4096": "a"}})",
         "bad.json: \"strings\": the key \"4096\" is not a \"0x...\" address"},
        {head + R"("strings": {"0x100000000": "a"}})",
         "bad.json: \"strings\": the key \"0x100000000\" is not a \"0x...\" address"},
        {head + R"("strings": {"0x10": 5}})", "bad.json: \"strings\": the entry for 0x10 is not a text"},
        {std::string(R"({"format": "quillmere-db", "version": 1, "items": [{"ea": 1, "size": 1, "line": ")") +
             "\xff\xfe" + "\"}]}",
         "bad.json: not valid JSON: ..."},
    };
    for (const Case& c : cases) {
        Result<HostDatabase> db = parseHostDatabase(c.text, "bad.json");
        // ASSERT, because the lines below read the error, which exists only when the parse failed.
        ASSERT_FALSE(db.ok()) << c.text.substr(0, 200);
        std::string error = db.error().text();
        // Messages are printed as one line, so a parser's own message must not bring a line break
        // along.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // A case ending in "..." compares only what stands before the dots, since the rest is
        // wording of the JSON parser. Both sides are cut to the same length; the size test keeps
        // the subtraction from wrapping on a short text.
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0)
            EXPECT_EQ(error.substr(0, c.error.size() - 3), c.error.substr(0, c.error.size() - 3))
                << error;
        else
            EXPECT_EQ(error, c.error) << c.text.substr(0, 200);
        // The file name is also kept as a field of its own, apart from its place at the start of
        // the message.
        EXPECT_EQ(db.error().file, "bad.json");
        // A syntax error says where it was found.
        if (c.error.rfind("bad.json: not valid JSON: ", 0) == 0) {
            // Only syntax errors are checked for an offset; errors about the content name an entry
            // instead.
            EXPECT_TRUE(db.error().offset.has_value());
        }
    }
}

// Checks just the start of the message, the path and a colon, because the reason that follows is
// not fixed here.
TEST(HostDatabaseFile, AMissingFileIsRefusedNamingIt) {
    test::ScratchDir dir;
    Result<HostDatabase> db = readHostDatabaseFile(dir.file("none.json"));
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().file, dir.file("none.json"));
    EXPECT_EQ(db.error().text().rfind(dir.file("none.json") + ": ", 0), 0u) << db.error().text();
}

TEST(HostDatabaseFile, NamesAndStringLiteralsAnswerTheirQueries) {
    // 302 characters, more than the 255 at which a disassembly line is cut, to show that names are
    // not shortened that way.
    const std::string longName = "_Z" + std::string(300, 'n');
    Result<HostDatabase> read = parseHostDatabase(
        R"({"format": "quillmere-db", "version": 1,
            "functions": [{"start": "0x10", "name": "_ZN1SD1Ev", "names": ["_ZN1SD1Ev", "_ZN1SD2Ev"],
                           "chunks": [["0x10", "0x20"]]},
                          {"start": "0x20", "name": ")" + longName + R"(", "chunks": [["0x20", "0x30"]]},
                          {"start": "0x30", "chunks": [["0x30", "0x40"]]},
                          {"start": "0x40", "names": ["only_alias"], "chunks": [["0x40", "0x50"]]}],
            "strings": {"0x100": "hello\n", "0x200": "caf\u00e9", "0x300": null, "0x400": "a\u0000b"}})",
        "names.json");
    ASSERT_TRUE(read.ok()) << read.error().text();
    ScriptedUi ui;
    // The database is moved out of the result, so `read` must not be used for its contents after
    // this.
    DatabaseHost host(std::move(read).value(), ui);
    using Names = std::vector<std::string>;
    EXPECT_EQ(host.functionNames(0x10), (Names{"_ZN1SD1Ev", "_ZN1SD2Ev"}));
    EXPECT_EQ(host.functionNames(0x20), (Names{longName}));  // in full
    EXPECT_EQ(host.functionNames(0x30), Names{});
    // A function with aliases but no name answers with the aliases alone; no empty entry stands in
    // front of them.
    EXPECT_EQ(host.functionNames(0x40), (Names{"only_alias"}));
    EXPECT_EQ(host.functionNames(0x90), Names{});
    EXPECT_EQ(host.stringAt(0x100), "hello\n");
    // The character U+00E9 becomes the single byte E9, not its two UTF-8 bytes.
    EXPECT_EQ(host.stringAt(0x200), "caf\xe9");  // text bytes, as every text of the file
    // A null entry reads as no string, and the NUL in the next one ends the text after "a".
    EXPECT_EQ(host.stringAt(0x300), "");
    EXPECT_EQ(host.stringAt(0x400), "a");
    // Strings are found by their exact start: 0x101 lies inside "hello\n" but has no entry.
    EXPECT_EQ(host.stringAt(0x101), "");

    // A long literal keeps its first MaxStringLiteral bytes.
    Result<HostDatabase> big = parseHostDatabase(
        R"({"format": "quillmere-db", "version": 1, "strings": {"0x1": ")" +
            std::string(MaxStringLiteral + 10, 'x') + R"("}})",
        "big.json");
    ASSERT_TRUE(big.ok()) << big.error().text();
    // The cut is made while reading, so the database itself already holds the shortened text.
    EXPECT_EQ(big.value().strings.at(1).size(), MaxStringLiteral);

    // Many short aliases, repeating: each once, in the order first given.
    std::string aliases;
    Names expected;
    // The 60 aliases run through n0 to n16 three times and then n0 to n8 once more, so 17 distinct
    // names remain in order of first appearance.
    for (int k = 0; k < 60; ++k) {
        aliases += std::string(k ? ", " : "") + "\"n" + std::to_string(k % 17) + "\"";
        if (k < 17) expected.push_back("n" + std::to_string(k));
    }
    Result<HostDatabase> many = parseHostDatabase(
        R"({"format": "quillmere-db", "version": 1, "functions": [{"start": "0x10", "name": "n3", "names": [)" +
            aliases + R"(], "chunks": [["0x10", "0x20"]]}]})",
        "aliases.json");
    ASSERT_TRUE(many.ok()) << many.error().text();
    DatabaseHost manyHost(std::move(many).value(), ui);
    // Rotates just the first four entries: n0, n1, n2, n3 becomes n3, n0, n1, n2, and n4 onwards
    // stay. The function's own name n3 leads and is not repeated at its old place among the
    // aliases.
    std::rotate(expected.begin(), expected.begin() + 3, expected.begin() + 4);  // the name first
    EXPECT_EQ(manyHost.functionNames(0x10), expected);
}

// The database holds an alias and a string on purpose: if a query reached the DatabaseHost version
// instead of the default one, "alias" or "text" would appear in the answers.
TEST(HostServicesDefaults, AHostWithoutAliasesOrStringsAnswersWithItsNameAndNothing) {
    // A host that overrides neither query: the names are its one name, strings are unknown.
    class Minimal : public DatabaseHost {
    public:
        using DatabaseHost::DatabaseHost;
        // The qualified call skips DatabaseHost's own override and runs the base version, which
        // has to manage with the other queries of the interface.
        std::vector<std::string> functionNames(uint32_t start) override {
            return HostServices::functionNames(start);
        }
        std::string stringAt(uint32_t ea) override { return HostServices::stringAt(ea); }
    };
    HostDatabase db;
    db.functions.push_back({0x10, "main", {{0x10, 0x20}}, {"main", "alias"}});
    db.functions.push_back({0x20, "", {{0x20, 0x30}}});
    db.strings[0x10] = "text";
    ScriptedUi ui;
    Minimal host(db, ui);
    EXPECT_EQ(host.functionNames(0x10), std::vector<std::string>{"main"});
    // A function without a name gives an empty list, not a list holding one empty text.
    EXPECT_TRUE(host.functionNames(0x20).empty());
    EXPECT_EQ(host.stringAt(0x10), "");
}

// A null value counts like a missing field, and unknown keys are passed over whatever they
// contain. Addresses may be numbers or texts, with 0X as well as 0x, and hex digits may mix upper
// and lower case.
TEST(HostDatabaseFile, OptionalFieldsTakeTheirDefaults) {
    Result<HostDatabase> read = parseHostDatabase(
        R"({"format": "quillmere-db", "version": 1,
            "functions": [{"start": "0X10"}],
            "items": [{"ea": 16, "size": 3, "flow": null, "code": null, "bytes": "AbC0"}],
            "unknown": {"deep": [1, 2, {"x": null}]}})",
        "ok.json");
    ASSERT_TRUE(read.ok()) << read.error().text();
    const HostDatabase& db = read.value();
    EXPECT_EQ(db.path, "ok.json");
    ASSERT_EQ(db.functions.size(), 1u);
    EXPECT_EQ(db.functions[0].start, 0x10u);
    EXPECT_TRUE(db.functions[0].name.empty());
    // Chunks are not filled in from the start address, so this function has a start but covers no
    // address.
    EXPECT_TRUE(db.functions[0].chunks.empty());
    ASSERT_EQ(db.items.size(), 1u);
    EXPECT_FALSE(db.items[0].hasFlow);
    EXPECT_TRUE(db.items[0].code.empty());
    // Two bytes for an item of size 3 are accepted; only more bytes than the size are refused.
    EXPECT_EQ(db.items[0].bytes, "\xab\xc0");
    EXPECT_FALSE(db.items[0].boundary);
    EXPECT_TRUE(db.demangled.empty());
}

namespace {

/// Every query's answer over a range of addresses and a set of targets, as one text, so that
/// two hosts can be compared whole.
std::string allAnswers(HostServices& h, uint32_t from, uint32_t to, const std::set<uint32_t>& targets) {
    std::string out;
    // Labels each answer with the query and address, so that a difference between two texts shows
    // which query gave it.
    auto put = [&](const char* what, uint32_t a, const std::string& v) {
        out += formatText("%s %x: ", what, a) + v + "\n";
    };
    auto seq = [](const Seq& s) {
        std::string t;
        for (uint32_t v : s) t += formatText("%x ", v);
        return t;
    };
    put("count", 0, std::to_string(h.functionCount()));
    // Runs one index past the end on purpose, to compare the NoAddress answer as well.
    for (uint32_t n = 0; n <= h.functionCount(); ++n) put("start", n, formatText("%x", h.functionStartAt(n)));
    // A 64-bit counter, because with `to` at 0xffffffff a 32-bit one would wrap to 0 and never
    // pass the limit.
    for (uint64_t a = from; a <= to; ++a) {
        uint32_t ea = static_cast<uint32_t>(a);
        put("containing", ea, formatText("%x", h.functionStartContaining(ea)));
        put("name", ea, h.functionName(ea));
        put("demangled", ea, h.demangledName(h.functionName(ea), DemangleMask));
        std::string names;
        for (const std::string& n : h.functionNames(ea)) names += n + "|";
        put("names", ea, names);
        put("string", ea, h.stringAt(ea));
        put("end", ea, formatText("%x", h.itemEnd(ea)));
        put("byte", ea, formatText("%x", h.byteAt(ea)));
        put("line", ea, h.disassemblyLine(ea));
        put("boundary", ea, h.isTableBoundary(ea) ? "1" : "0");
        put("codefrom", ea, seq(codeRefsFrom(h, ea)));
        put("jumpfrom", ea, seq(jumpRefsFrom(h, ea)));
        put("datafrom", ea, formatText("%x", h.firstDataRefFrom(ea)));
        std::string refs;
        for (const Ref& r : cursorRefs(h, ea)) refs += formatText("%x/%d/%d ", r.target, r.code, r.type);
        put("cursor", ea, refs);
    }
    // Targets are asked separately because they may lie outside the range walked above, where
    // nothing would otherwise look for references to them.
    for (uint32_t t : targets) {
        put("codeto", t, seq(codeRefsTo(h, t)));
        put("jumpto", t, formatText("%x", h.firstJumpRefTo(t)));
        put("datato", t, seq(dataRefsTo(h, t)));
    }
    return out;
}

// Gathers the item starts too, so that items nobody refers to are asked for as well and must
// answer with an empty list. The set drops repeats and gives both hosts the same order.
std::set<uint32_t> targetsOf(const HostDatabase& db) {
    std::set<uint32_t> t;
    for (const HostItem& it : db.items) {
        t.insert(it.ea);
        if (it.hasFlow) t.insert(it.flow);
        for (const auto& r : it.code) t.insert(r.target);
        for (const auto& r : it.data) t.insert(r.target);
    }
    return t;
}

/// A random database over a small address range, so that references, chunks and flows
/// collide often: several items flowing to one address, repeated targets, overlapping chunks.
HostDatabase randomDatabase(std::mt19937& rng, bool wideBytes) {
    // Both bounds are included. The generator has a fixed seed in the tests, but the mapping done
    // by uniform_int_distribution is left to the library, so the databases may differ from one
    // standard library to another.
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    HostDatabase db;
    db.path = "random.json";
    uint32_t ea = 0x100 + pick(0, 4);
    std::vector<uint32_t> eas;
    // Items are made in ascending order without overlap, as the file reader demands. The last one
    // starts below 0x200 and has at most 8 bytes, so it ends at 0x207 at the latest.
    while (ea < 0x200) {
        HostItem it;
        it.ea = ea;
        it.size = pick(1, 8);
        // May be fewer bytes than the size, so that reading a missing byte as 0 is tried, but
        // never more, which the reader would refuse.
        uint32_t nbytes = pick(0, it.size);
        for (uint32_t k = 0; k < nbytes; ++k) it.bytes.push_back(static_cast<char>(pick(0, 255)));
        uint32_t nline = pick(0, 12);
        // The wide range starts at 1: a NUL would end the line when it is asked for. Values from
        // 0x80 up try the escaping of the writer.
        for (uint32_t k = 0; k < nline; ++k)
            it.line.push_back(static_cast<char>(wideBytes ? pick(1, 255) : pick(0x20, 0x7e)));
        eas.push_back(ea);
        // A gap of up to 2 addresses leaves places that no item holds.
        ea += it.size + pick(0, 2);
        db.items.push_back(std::move(it));
    }
    // Three in four targets are starts of items, so that references meet; the rest fall anywhere
    // from 0xf0 to 0x210, inside items, in gaps or outside. The list of starts is never empty, as
    // the first item always starts below 0x200. It must be complete before the first use, hence
    // the second loop over the items.
    auto target = [&]() { return pick(0, 3) == 0 ? pick(0xf0, 0x210) : eas[pick(0, static_cast<uint32_t>(eas.size() - 1))]; };
    for (HostItem& it : db.items) {
        if (pick(0, 2) != 0) {
            it.hasFlow = true;
            it.flow = target();
        }
        // Now and then a jump through a table: a long list of targets, some repeated.
        uint32_t ncode = pick(0, 30) == 0 ? pick(16, 40) : pick(0, 3);
        // About one in three references of a flowing item repeats its flow target, the case where
        // the same address stands twice in a walk.
        for (uint32_t k = 0; k < ncode; ++k)
            it.code.push_back({pick(0, 2) == 0 && it.hasFlow ? it.flow : target(), static_cast<int>(pick(16, 19))});
        uint32_t ndata = pick(0, 2);
        for (uint32_t k = 0; k < ndata; ++k) it.data.push_back({target(), static_cast<int>(pick(1, 3))});
        it.boundary = pick(0, 1) == 1;
    }
    uint32_t nf = pick(0, 12);
    for (uint32_t f = 0; f < nf; ++f) {
        HostFunction fn;
        fn.start = pick(0x100, 0x200);
        fn.name = "f" + std::to_string(f) + (wideBytes ? "\xe9\x01" : "");
        uint32_t nc = pick(0, 3);
        // The first chunk begins at the function's start; later ones begin anywhere in the range,
        // so chunks overlap within and between functions and list order decides who holds an
        // address.
        uint32_t s = fn.start;
        for (uint32_t c = 0; c < nc; ++c) {
            uint32_t e = s + pick(1, 40);
            fn.chunks.emplace_back(s, e);
            s = pick(0x100, 0x200);
        }
        // Aliases, now and then repeating the name itself.
        uint32_t na = pick(0, 3);
        for (uint32_t k = 0; k < na; ++k)
            fn.names.push_back(k == 0 && pick(0, 1) ? fn.name : Name("alias" + std::to_string(k)));
        db.functions.push_back(std::move(fn));
        // Takes the name from the stored function, because `fn` was moved from on the line before.
        if (wideBytes) db.demangled[db.functions.back().name] = "d\xff" + std::to_string(f);
    }
    uint32_t ns = pick(0, 6);
    // A repeated address replaces the earlier string, so fewer than `ns` may remain. The wide text
    // holds a high byte, a line break and a quote, which the writer has to escape.
    for (uint32_t k = 0; k < ns; ++k)
        db.strings[target()] = (wideBytes ? "s\xe9\n\"" : "text ") + std::to_string(k);
    return db;
}

// --- the table of the database format, answered by plain scans ---------------------------

const HostItem* scanItemAt(const HostDatabase& db, uint32_t a) {
    for (const HostItem& it : db.items)
        if (it.ea == a) return &it;
    return nullptr;
}
// The end is computed in 64 bits: an item at 0xfffffffe of size 2 ends at 2^32, which in 32 bits
// would be 0 and make the item hold nothing.
const HostItem* scanItemHolding(const HostDatabase& db, uint32_t a) {
    for (const HostItem& it : db.items)
        if (it.ea <= a && static_cast<uint64_t>(a) < static_cast<uint64_t>(it.ea) + it.size) return &it;
    return nullptr;
}
// The outer loop follows the function list, so the first listed function with a matching chunk
// wins, whatever the order of the chunks' addresses.
uint32_t scanContaining(const HostDatabase& db, uint32_t a) {
    for (const HostFunction& f : db.functions)
        for (const auto& c : f.chunks)
            if (c.first <= a && a < c.second) return f.start;
    return NoAddress;
}
// Two passes give the required order: first the one flowing item, then the items with a code
// reference. An item that does both is put in by each pass.
Seq scanCodeTo(const HostDatabase& db, uint32_t x) {
    Seq s;
    for (const HostItem& it : db.items)
        if (it.hasFlow && it.flow == x) {
            s.push_back(it.ea);
            // Leaves the scan after one item, since a second item flowing to the same address does
            // not count.
            break;
        }
    for (const HostItem& it : db.items)
        for (const auto& r : it.code)
            if (r.target == x) {
                s.push_back(it.ea);
                // Leaves only the references of this item, so it counts once even if it names the
                // target again; the scan goes on with the next item.
                break;
            }
    return s;
}
Seq scanDataTo(const HostDatabase& db, uint32_t x) {
    Seq s;
    for (const HostItem& it : db.items)
        for (const auto& r : it.data)
            if (r.target == x) {
                s.push_back(it.ea);
                break;
            }
    return s;
}
/// Iterations stop at the first NoAddress, as the host's callers do.
Seq untilNoAddress(Seq s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == NoAddress) {
            // Drops the NoAddress together with what follows it, because a first/next walk cannot
            // see past it.
            s.resize(i);
            break;
        }
    return s;
}

}  // namespace

/// Moves every address from `split` up by `offset`, so that the database lies in two
/// stretches far apart (the top one ending near the end of the address space).
void spreadAddresses(HostDatabase& db, uint32_t split, uint32_t offset) {
    auto move = [&](uint32_t& a) {
        // Sizes stay as they are, but a chunk that crosses the split is stretched: [0x170, 0x190)
        // moved by 0xfffffc00 becomes [0x170, 0xfffffd90) and then covers the whole gap between
        // the two stretches.
        if (a >= split) a += offset;
    };
    for (HostItem& it : db.items) {
        move(it.ea);
        move(it.flow);
        for (auto& r : it.code) move(r.target);
        for (auto& r : it.data) move(r.target);
    }
    for (HostFunction& f : db.functions) {
        move(f.start);
        for (auto& c : f.chunks) {
            move(c.first);
            move(c.second);
        }
    }
    // Map keys cannot be changed in place, so the strings go into a new map. The split keeps
    // addresses distinct, so none replaces another.
    std::map<uint32_t, std::string> strings;
    for (auto& [a, text] : db.strings) {
        uint32_t b = a;
        move(b);
        strings[b] = text;
    }
    db.strings = std::move(strings);
}

/// Compares every query at the addresses [from, to] with plain scans of the table.
void expectAnswersOfPlainScans(const HostDatabase& db, uint32_t first, uint32_t last, int round) {
    ScriptedUi ui;
    DatabaseHost host(db, ui);
    // Counts in 64 bits so that a range ending at 0xffffffff would still finish.
    for (uint64_t at64 = first; at64 <= last; ++at64) {
        uint32_t a = static_cast<uint32_t>(at64);
        {
            // A failed ASSERT leaves only this function; the tests wrap the call in
            // ASSERT_NO_FATAL_FAILURE so that they stop too.
            ASSERT_EQ(host.functionStartContaining(a), scanContaining(db, a)) << round << " " << a;
            const HostItem* held = scanItemHolding(db, a);
            ASSERT_EQ(host.itemEnd(a), held ? held->ea + held->size : a + 1);
            ASSERT_EQ(host.isTableBoundary(a), held ? held->boundary : true);
            // Zero both where no item holds the address and where the item has fewer bytes than
            // its size.
            uint8_t byte = held && a - held->ea < held->bytes.size()
                               ? static_cast<uint8_t>(held->bytes[a - held->ea]) : 0;
            ASSERT_EQ(host.byteAt(a), byte);
            const HostItem* at = scanItemAt(db, a);
            // Builds the three expected walks from one item in step: flow goes into the code list
            // and the cursor list but not into the jump list, and data goes into the cursor list
            // alone.
            Seq code, jump;
            std::vector<Ref> refs;
            if (at) {
                if (at->hasFlow) {
                    code.push_back(at->flow);
                    refs.push_back({at->flow, 1, 21});
                }
                for (const auto& r : at->code) {
                    code.push_back(r.target);
                    jump.push_back(r.target);
                    refs.push_back({r.target, 1, r.type});
                }
                for (const auto& r : at->data) refs.push_back({r.target, 0, r.type});
            }
            ASSERT_EQ(codeRefsFrom(host, a), untilNoAddress(code));
            ASSERT_EQ(jumpRefsFrom(host, a), untilNoAddress(jump));
            ASSERT_EQ(cursorRefs(host, a), refs);
            ASSERT_EQ(host.firstDataRefFrom(a), at && !at->data.empty() ? at->data[0].target : NoAddress);
            // When there is no NUL, find gives npos and substr keeps the whole line. The cut at
            // 255 need not be copied here, as generated lines have at most 12 bytes.
            ASSERT_EQ(host.disassemblyLine(a), at ? at->line.substr(0, at->line.find('\0')) : "");

            Seq to = scanCodeTo(db, a);
            ASSERT_EQ(codeRefsTo(host, a), untilNoAddress(to)) << round << " " << a;
            ASSERT_EQ(dataRefsTo(host, a), untilNoAddress(scanDataTo(db, a)));
            // NoAddress doubles as "nothing found yet", so the first match in item order is kept
            // and later ones are passed over.
            uint32_t firstJump = NoAddress;
            for (const HostItem& it : db.items)
                for (const auto& r : it.code)
                    if (r.target == a && firstJump == NoAddress) firstJump = it.ea;
            ASSERT_EQ(host.firstJumpRefTo(a), firstJump);
        }
    }
}

// The host's answers are compared with scans that go through the lists in order, so the scans
// define the right result and a change to the indexes must not alter it. Odd rounds use wide
// bytes, even rounds printable text.
TEST(DatabaseHostIndexes, AnswerAsPlainScansOfTheTableOnManyGeneratedDatabases) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 150; ++round) {
        HostDatabase db = randomDatabase(rng, round % 2 == 1);
        // The range reaches from 0xf0 to 0x210, the span from which random targets are drawn, so
        // addresses before and behind the items are asked too.
        ASSERT_NO_FATAL_FAILURE(expectAnswersOfPlainScans(db, 0xf0, 0x210, round));
    }
    // The indexes cut the address range into buckets: items, targets and chunks in two
    // stretches gigabytes apart, and references from either to the other or to nowhere,
    // are found alike.
    for (int round = 0; round < 40; ++round) {
        HostDatabase db = randomDatabase(rng, false);
        // Adding this moves 0x180 to 0xfffffd80 and 0x210 to 0xfffffe10, close to the top without
        // wrapping.
        const uint32_t offset = 0xfffffc00;
        spreadAddresses(db, 0x180, offset);
        // The two stretches are checked separately, since walking the gap of nearly 4 GB between
        // them would take far too long. The first range ends at 0x17f, the last address that was
        // not moved.
        ASSERT_NO_FATAL_FAILURE(expectAnswersOfPlainScans(db, 0xf0, 0x17f, round));
        ASSERT_NO_FATAL_FAILURE(expectAnswersOfPlainScans(db, 0x180 + offset, 0x210 + offset, round));
    }
}

TEST(DatabaseHostIndexes, TheByteSumOfARangeIsTheSumOfItsBytesOneByOne) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 100; ++round) {
        HostDatabase db = randomDatabase(rng, false);
        ScriptedUi ui;
        DatabaseHost host(db, ui);
        for (uint32_t a = 0xf0; a <= 0x210; a += 3) {
            // Runs from an empty range to one of 0x130 bytes, which from 0xf0 reaches to 0x220 and
            // so spans the whole database with its gaps.
            for (uint32_t len : {0u, 1u, 2u, 7u, 20u, 0x130u}) {
                uint32_t sum = 0;
                for (uint32_t i = 0; i < len; ++i) sum += host.byteAt(a + i);
                ASSERT_EQ(host.byteSum(a, len), sum) << round << " " << a << " " << len;
            }
        }
    }
    // A range that runs past the top of the address space goes on at address 0.
    HostDatabase db;
    HostItem top;
    top.ea = 0xfffffffe;
    top.size = 2;
    top.bytes = "\x10\x20";
    HostItem bottom;
    bottom.ea = 0;
    bottom.size = 4;
    bottom.bytes = "\x01\x02";
    // Listed in ascending order, although the sum reads the top item first.
    db.items = {bottom, top};
    ScriptedUi ui;
    DatabaseHost host(db, ui);
    // The four addresses are 0xfffffffe, 0xffffffff, 0 and 1, giving 0x10 + 0x20 + 0x01 + 0x02 =
    // 0x33. A sum that stopped at the top would give 0x30.
    EXPECT_EQ(host.byteSum(0xfffffffe, 4), 0x10u + 0x20u + 0x01u + 0x02u);
    EXPECT_EQ(host.byteSum(0xffffffff, 0), 0u);
}

// Compares answers instead of fields, because the file may differ in form from the original while
// meaning the same.
TEST(HostDatabaseFile, AWrittenDatabaseReadsBackAnsweringEveryQueryAlike) {
    std::vector<HostDatabase> dbs;
    dbs.push_back(loadFixture("hostdb_queries.json"));
    std::mt19937 rng(777);
    for (int i = 0; i < 20; ++i) dbs.push_back(randomDatabase(rng, true));
    for (const HostDatabase& original : dbs) {
        std::string text = writeHostDatabaseJson(original);
        for (char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "bytes are escaped";
        Result<HostDatabase> read = parseHostDatabase(text, original.path);
        ASSERT_TRUE(read.ok()) << read.error().text();
        const HostDatabase& back = read.value();
        ScriptedUi ui;
        DatabaseHost a(original, ui);
        DatabaseHost b(back, ui);
        std::set<uint32_t> targets = targetsOf(original);
        // Goes 16 addresses beyond both ends to include the answers where there is no item. The
        // items are in ascending order, so the front and the back give the limits.
        uint32_t from = original.items.front().ea - 16;
        uint32_t to = original.items.back().ea + original.items.back().size + 16;
        EXPECT_EQ(allAnswers(a, from, to, targets), allAnswers(b, from, to, targets));
        // Writing again gives the same text.
        EXPECT_EQ(writeHostDatabaseJson(back), text);
    }
}

// Looks for whole entries with their braces, so that an extra field in an entry would break the
// match as surely as a missing one.
TEST(HostDatabaseFile, TheWriterEscapesHighBytesAndWritesOnlyFieldsThatDifferFromDefaults) {
    HostDatabase db;
    HostItem code;
    code.ea = 0x401000;
    code.size = 1;
    code.bytes = "\xc3";
    code.line = "retn \xe9";
    code.boundary = true;
    HostItem data;
    data.ea = 0x402000;
    data.size = 4;
    db.items = {code, data};
    db.functions.push_back({0x401000, "main", {{0x401000, 0x401001}}});
    std::string text = writeHostDatabaseJson(db);
    EXPECT_NE(text.find(R"({"ea":"0x401000","size":1,"bytes":"c3","line":"retn \u00e9","boundary":true})"),
              std::string::npos) << text;
    // No bytes, no line, no references and a false boundary leave just the address and the size.
    EXPECT_NE(text.find(R"({"ea":"0x402000","size":4})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"({"start":"0x401000","name":"main","chunks":[["0x401000","0x401001"]]})"),
              std::string::npos) << text;
    // An empty map of strings leaves out its whole section.
    EXPECT_EQ(text.find("\"strings\""), std::string::npos) << text;
    db.functions[0].names = {"main", "_main"};
    db.strings[0x402000] = "ok\n\xc3\xa9";
    text = writeHostDatabaseJson(db);
    EXPECT_NE(text.find(R"({"start":"0x401000","name":"main","names":["main","_main"],"chunks":)"),
              std::string::npos) << text;
    // The bytes C3 A9 would be one character in UTF-8, but text is treated byte by byte, so two
    // escapes are written. Reading them gives back the same two bytes.
    EXPECT_NE(text.find("  \"strings\": {\n    \"0x402000\":\"ok\\n\\u00c3\\u00a9\"\n  },\n"),
              std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\n  \"format\": \"quillmere-db\",\n  \"version\": 1,\n", 0), 0u);
}

// Damages a good file at random and accepts either outcome, a database that can be queried or a
// one-line error naming the file. The seed is fixed, so a failing round can be repeated.
TEST(HostDatabaseFile, DamagedCopiesOfAGoodFileNeverCrashTheReader) {
    const std::string good = test::readFile(test::fixturePath("hostdb_queries.json"));
    // The pieces are fragments with meaning in JSON or at the edge of a value's range, which get
    // past the syntax check more often than random bytes would.
    const std::string pieces[] = {"", "0", "-1", "\"0x\"", "null", "[", "]", "{", "}", ",", "\"",
                                  "4294967296", "1e99", "\"0xffffffff\"", "true", "\\u0000", ":"};
    std::mt19937 rng(99);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            size_t at = rng() % text.size();
            // Replaces 0 to 5 characters; with 0 the piece is inserted, and an empty piece then
            // changes nothing.
            size_t len = rng() % 6;
            const std::string& with = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            text.replace(at, std::min(len, text.size() - at), with);
            // The text must not become empty, as the next edit takes a remainder by its size.
            if (text.empty()) text = "{";
        }
        Result<HostDatabase> read = parseHostDatabase(text, "damaged.json");
        if (read.ok()) {
            HostDatabase db = std::move(read).value();
            ++accepted;
            ScriptedUi ui;
            DatabaseHost host(std::move(db), ui);
            // The answers are not looked at; the point is that the queries return on whatever the
            // reader let through. The walks are bounded by their cap of 1000.
            for (uint32_t a = 0xff0; a < 0x1060; ++a) {
                codeRefsTo(host, a);
                cursorRefs(host, a);
                host.itemEnd(a);
            }
        } else {
            std::string error = read.error().text();
            EXPECT_EQ(error.rfind("damaged.json: ", 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
    // Makes sure that some damaged texts were accepted, since otherwise the host queries above
    // would never have run.
    EXPECT_GT(accepted, 0);
}

namespace {

// Compares the fields as stored, `flow` included even when `hasFlow` is false, so a store that
// drops an unused flow address is noticed. References are compared as pairs of target and type, in
// order.
bool sameItem(const HostItem& a, const HostItem& b) {
    auto refs = [](const std::vector<HostReference>& r) {
        std::vector<std::pair<uint32_t, int>> out;
        for (const HostReference& x : r) out.emplace_back(x.target, x.type);
        return out;
    };
    return a.ea == b.ea && a.size == b.size && a.bytes == b.bytes && a.line == b.line && a.hasFlow == b.hasFlow &&
           a.flow == b.flow && refs(a.code) == refs(b.code) && refs(a.data) == refs(b.data) &&
           a.boundary == b.boundary;
}

// Items with every field at its edge: no bytes, more bytes than the size, a line with a NUL,
// flow to an address without hasFlow, code only, data only, a long code list.
std::vector<HostItem> edgeItems() {
    std::vector<HostItem> items;
    items.push_back({0x1000, 1, "", "", false, 0, {}, {}, false});
    // Four bytes for a size of 2, with the length given explicitly because the literal contains a
    // NUL that would otherwise end it.
    items.push_back({0x1001, 2, std::string("\x90\x00\x41\x42", 4), "nop", true, 0x1003, {}, {}, true});
    items.push_back({0x1003, 5, "\xE8\x01\x02\x03\x04", std::string("call\0 x", 7), false, 0x1008,
                     {{0x2000, 17}}, {}, true});
    items.push_back({0x1008, 4, "abcd", "mov", true, 0x100C, {}, {{0x3000, 3}, {0x3008, 1}}, false});
    HostItem table{0x100C, 7, "\xFF\x24\xC5\x00\x10\x00\x00", "jmp", false, 0, {}, {{0x5000, 3}}, true};
    // 40 targets from 0x1000 to 0x109c, in steps of 4, for an item whose list is far longer than
    // its neighbours'.
    for (uint32_t k = 0; k < 40; ++k) table.code.push_back({0x1000 + 4 * k, 19});
    items.push_back(table);
    items.push_back({0x1013, 1, "", std::string(255, 'x'), true, 0x1014, {{0x1013, 19}}, {{0x1013, 2}}, true});
    return items;
}

}  // namespace

// Fills one store by appending and another by parts, and expects the same contents from both, read
// either through a view or as an unpacked item.
TEST(PackedItems, KeepEveryFieldOfEveryItemAppendedOrPutByParts) {
    const std::vector<HostItem> items = edgeItems();
    PackedItems appended;
    for (const HostItem& it : items) appended.append(it);
    // The same items put by parts of uneven length, one of them empty, each filling its
    // positions in its own order of work.
    PackedItems byParts;
    // The number of items has to be set before the first put, because a part writes straight to
    // the final positions of its items.
    byParts.resizeForParts(items.size());
    std::vector<PackedItems::Part> parts(4);
    // With six items this makes the parts [0, 2), [2, 2), [2, 5) and [5, 6). Each begins where the
    // one before ends, as joinParts requires.
    const size_t bounds[] = {0, 2, 2, 5, items.size()};
    for (size_t p = 0; p < parts.size(); ++p) {
        parts[p].from = bounds[p];
        parts[p].to = bounds[p + 1];
    }
    // The parts are worked through out of order, so the result must depend on the positions and
    // not on which part was filled first. Within a part the positions ascend.
    for (size_t p : {3u, 1u, 0u, 2u})
        for (size_t i = parts[p].from; i < parts[p].to; ++i) byParts.put(parts[p], i, items[i]);
    // Must come after the last put and before the store is read: the parts still hold contents
    // that this call brings into the store.
    byParts.joinParts(parts);

    for (const PackedItems* store : {&appended, &byParts}) {
        ASSERT_EQ(store->size(), items.size());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(sameItem(store->unpack(i), items[i]));
            const PackedItems::View v = (*store)[i];
            EXPECT_EQ(v.line, items[i].line);
            EXPECT_EQ(v.bytes, items[i].bytes);
            EXPECT_EQ(v.code.size(), items[i].code.size());
            EXPECT_EQ(v.data.size(), items[i].data.size());
        }
    }
    PackedItems both = appended;
    // Appends a whole store to one that already has items, so the second half must find its own
    // lines, bytes and references behind those of the first. Position 7 is compared with item 1.
    both.append(byParts);
    ASSERT_EQ(both.size(), 2 * items.size());
    for (size_t i = 0; i < both.size(); ++i) EXPECT_TRUE(sameItem(both.unpack(i), items[i % items.size()])) << i;
}

// The parts must cover the six positions without a break. The three cases leave out position 2,
// cover position 2 twice, and stop before position 5. Nothing is put into the parts, so the bounds
// alone lead to the exception.
TEST(PackedItems, PartsThatLeaveAGapOrOverlapAreRefused) {
    const std::vector<HostItem> items = edgeItems();
    for (auto bounds : {std::vector<std::pair<size_t, size_t>>{{0, 2}, {3, 6}},
                        std::vector<std::pair<size_t, size_t>>{{0, 3}, {2, 6}},
                        std::vector<std::pair<size_t, size_t>>{{0, 5}}}) {
        PackedItems store;
        store.resizeForParts(items.size());
        std::vector<PackedItems::Part> parts;
        for (auto [from, to] : bounds) parts.push_back({from, to, {}, {}, {}});
        EXPECT_THROW(store.joinParts(parts), std::logic_error);
    }
}

TEST(PackedItems, SortingByAddressKeepsTheOrderOfItemsAtOneAddress) {
    std::vector<HostItem> items = edgeItems();
    std::vector<HostItem> shuffled = {items[3], items[1], items[0], items[5], items[2], items[4]};
    HostItem twin = items[1];
    // The twin shares the address 0x1001 with items[1] but differs in line and size, so the two
    // can be told apart after sorting.
    twin.line = "first at 0x1001";
    twin.size = 3;
    shuffled.insert(shuffled.begin(), twin);  // before the other at its address
    PackedItems store;
    for (const HostItem& it : shuffled) store.append(it);
    EXPECT_FALSE(store.ascending());
    PackedItems sorted = store.sortedByAddress();
    // Two items at one address still count as ascending, since the twin and items[1] both stand at
    // 0x1001 here.
    ASSERT_TRUE(sorted.ascending());
    const std::vector<HostItem> expected = {items[0], twin, items[1], items[2], items[3], items[4], items[5]};
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(sameItem(sorted.unpack(i), expected[i])) << i;

    // A host given the same items out of order answers as from the sorted ones: the line at
    // an address is the first item's there, the item holding an address the last to start at
    // or below it.
    HostDatabase db;
    // Set directly, because the file reader refuses items that are out of order or share an
    // address.
    db.items = shuffled;
    ScriptedUi ui;
    DatabaseHost host(std::move(db), ui);
    EXPECT_EQ(host.disassemblyLine(0x1001), "first at 0x1001");
    // At or below 0x1002 the last item to start is items[1], at 0x1001 with size 2, so the end is
    // 0x1003. The twin, with size 3, would give 0x1004.
    EXPECT_EQ(host.itemEnd(0x1002), 0x1003u);
    EXPECT_EQ(host.disassemblyLine(0x1013), std::string(255, 'x'));
}
