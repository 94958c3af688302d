// Graph files: the GDL text of a function after block matching, its DOT form, and the vertical
// order.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/Lookups.h"
#include "blockmatching/BlockMatcher.h"
#include "containers/Quoting.h"
#include "containers/String.h"
#include "host/DatabaseHost.h"
#include "host/Platform.h"
#include "host/Subprocess.h"
#include "report/DotGraph.h"
#include "report/GraphFile.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

namespace qm {
namespace {

/// A block of a test graph and its text: its lines, each ended by "\n", as the disassembly file
/// holds them. Every block is one instruction of one byte.
struct BlockSpec {
    uint32_t start;
    uint32_t checksum;
    std::vector<uint32_t> successors;
    std::string text;
};

/// The record of the blocks, built by the shared builder.
FunctionRecord makeRecord(const std::string& name, const std::vector<BlockSpec>& specs) {
    std::vector<test::BlockShape> shapes;
    for (const BlockSpec& s : specs) shapes.push_back({s.start, 1, 1, s.checksum, s.successors});
    return test::handRecord(shapes, name);
}

/// Writes the disassembly text file of the record's blocks and sets their textOffsets.
void writeTexts(const std::string& path, FunctionRecord& r, const std::vector<BlockSpec>& specs) {
    ByteWriter out;
    for (size_t i = 0; i < specs.size(); ++i) {
        // The offset is taken before the entry is appended, so it marks the entry's first byte: 0
        // for the first block, and for each later one the total size of the entries before it.
        r.blocks[i]->textOffset = static_cast<uint32_t>(out.size());
        String s;
        // A block without text still gets an entry, that of a default-constructed String, so its
        // textOffset leads to an empty text and not to the text of the next block.
        if (!specs[i].text.empty()) s.append(specs[i].text);
        saveString(out, s);
    }
    test::writeFile(path, out.bytes());
}

// What stands before the nodes for a record named "main" and the title "quillmere - 1". A test
// that compares a whole file with it has to use both of these names.
const char* const Header =
    "graph:\n"
    "{\n"
    "title: \"quillmere - 1 - main\"\n"
    "manhattan_edges: yes\n"
    "layoutalgorithm: mindepth\n"
    "finetuning: no\n"
    "layout_downfactor: 100\n"
    "layout_upfactor: 0\n"
    "layout_nearfactor: 10\n"
    "xlspace: 12\n"
    "yspace: 30\n"
    "\n";

// Members are initialised in the order they are declared, so ui has to stand before the host that
// is built from it. The loops that write files make a new Fixture for each case, so the files and
// messages of one case cannot satisfy the checks of another.
struct Fixture {
    test::ScratchDir dir;
    ScriptedUi ui;
    DatabaseHost host{HostDatabase{}, ui};
};

TEST(GraphFile, ASingleBlockFunctionGivesOneNodeAtOrderZeroAndNoEdges) {
    Fixture f;
    std::vector<BlockSpec> g = {{0x401000, 0xc3, {}, "push ebp\nretn\n"}};
    FunctionRecord a = makeRecord("main", g), b = makeRecord("main", g);
    writeTexts(f.dir.file("a.dis"), a, g);
    matchBlocks(a, b);
    ASSERT_TRUE(writeGraphFile(f.host, "quillmere - 1", f.dir.file("graph1.gdl"), f.dir.file("a.dis"), a));
    EXPECT_EQ(test::readFile(f.dir.file("graph1.gdl")),
              std::string(Header) +
                  "node: { title: \"401000\" label: \"ID_0\n401000: chk=c3\n\npush ebp\nretn\" color: white "
                  "textcolor: black bordercolor: black vertical_order: 0 }\n"
                  "\n"
                  "}\n");
    EXPECT_EQ(f.ui.messages(), "");
}

TEST(GraphFile, NodesAreColouredByKindAndUnpairedBlocksAreRedWithoutAnId) {
    struct Case {
        int32_t matchId, matchKind;
        const char* label;
        const char* colour;
    };
    const std::vector<Case> cases = {
        {-1, -1, "10: chk=aa\n\nnop", "red"},
        {3, 0, "ID_3\n10: chk=aa\n\nnop", "white"},
        {4, 1, "ID_4\n10: chk=aa\n\nnop", "green"},
        {5, 2, "ID_5\n10: chk=aa\n\nnop", "yellow"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<BlockSpec> g = {{0x10, 0xaa, {}, "nop\n"}};
        FunctionRecord r = makeRecord("main", g);
        writeTexts(f.dir.file("a.dis"), r, g);
        // The match is set on the block directly instead of through matchBlocks, so one block is
        // enough to reach each kind. The id and the kind are independent here: the id only shows
        // in the label, the kind only in the colour.
        r.blocks[0]->matchId = c.matchId;
        r.blocks[0]->matchKind = c.matchKind;
        writeGraphFile(f.host, "quillmere - 1", f.dir.file("g.gdl"), f.dir.file("a.dis"), r);
        std::string expected = std::string("node: { title: \"10\" label: \"") + c.label + "\" color: " +
                               c.colour + " textcolor: black bordercolor: black vertical_order: 0 }\n";
        EXPECT_NE(test::readFile(f.dir.file("g.gdl")).find(expected), std::string::npos) << c.colour;
    }
}

TEST(GraphFile, TwoWayBlocksGiveGreenThenRedEdgesAndOthersBlue) {
    Fixture f;
    std::vector<BlockSpec> g = {
        {0x10, 1, {0x30, 0x20}, ""},              // two-way: green to its first, red to its second
        {0x20, 2, {0x40, 0x50, 0x60}, ""},        // a switch
        {0x30, 3, {0x40}, ""},                    // one successor
        {0x40, 4, {0x50, 0x50}, ""},              // the same successor twice: still two-way
        {0x50, 5, {}, ""},
        {0x60, 6, {}, ""},
    };
    FunctionRecord r = makeRecord("main", g);
    writeTexts(f.dir.file("a.dis"), r, g);
    ASSERT_TRUE(writeGraphFile(f.host, "quillmere - 1", f.dir.file("g.gdl"), f.dir.file("a.dis"), r));
    std::string text = test::readFile(f.dir.file("g.gdl"));
    const std::string edges =
        "\n\n"
        "edge: { sourcename: \"10\" targetname: \"30\" color: green }\n"
        "edge: { sourcename: \"10\" targetname: \"20\" color: red }\n"
        "edge: { sourcename: \"20\" targetname: \"40\" color: blue }\n"
        "edge: { sourcename: \"20\" targetname: \"50\" color: blue }\n"
        "edge: { sourcename: \"20\" targetname: \"60\" color: blue }\n"
        "edge: { sourcename: \"30\" targetname: \"40\" color: blue }\n"
        "edge: { sourcename: \"40\" targetname: \"50\" color: green }\n"
        "edge: { sourcename: \"40\" targetname: \"50\" color: red }\n"
        "}\n";
    ASSERT_GE(text.size(), edges.size());
    EXPECT_EQ(text.substr(text.size() - edges.size()), edges);
}

// The depths in the order the record holds its blocks, which need be neither the order of the walk
// nor that of the addresses.
std::vector<int32_t> orders(FunctionRecord& r) {
    std::vector<int32_t> out;
    for (auto& b : r.blocks) out.push_back(b->depth);
    return out;
}

TEST(GraphFile, VerticalOrderIsTheLongestPathWithoutRepeatedBlocks) {
    struct Case {
        const char* what;
        std::vector<BlockSpec> graph;
        std::vector<int32_t> expected;
        // Whether the graph has a cycle. It decides which method is expected when the budget is 0.
        bool loops;
    };
    const std::vector<Case> cases = {
        {"loop A -> B -> A entered at A", {{0xA, 0, {0xB}, ""}, {0xB, 0, {0xA}, ""}}, {0, 1}, true},
        {"diamond whose right branch is longer: the join takes the longer",
         {{0x1, 0, {0x2, 0x3}, ""}, {0x2, 0, {0x5}, ""}, {0x3, 0, {0x4}, ""}, {0x4, 0, {0x5}, ""}, {0x5, 0, {}, ""}},
         {0, 1, 1, 2, 3}, false},
        {"a block the entry does not reach keeps -1", {{0x1, 0, {}, ""}, {0x2, 0, {0x1}, ""}}, {0, -1}, false},
        {"a self loop is not followed", {{0x1, 0, {0x1, 0x2}, ""}, {0x2, 0, {}, ""}}, {0, 1}, true},
    };
    for (const Case& c : cases) {
        // Each method gets a record of its own, because assignVerticalOrder leaves its result in
        // the depth of the blocks.
        FunctionRecord r = makeRecord("main", c.graph);
        EXPECT_EQ(assignVerticalOrder(r), VerticalOrderMethod::Walk) << c.what;
        // In the diamond, the path 1, 2, 5 would put the join at 2 and the path 1, 3, 4, 5 puts it
        // at 3; the larger value is the one kept.
        EXPECT_EQ(orders(r), c.expected) << c.what;
        // With no budget for the walk, the longest paths over forward links agree on these
        // (graphs without loops never need the walk).
        FunctionRecord s = makeRecord("main", c.graph);
        EXPECT_EQ(assignVerticalOrder(s, 0), c.loops ? VerticalOrderMethod::LongestPath : VerticalOrderMethod::Walk)
            << c.what;
        EXPECT_EQ(orders(s), c.expected) << c.what;
    }
}

/// `count` if-else diamonds in a row whose else arm is one block longer: top k -> then k,
/// else k; then k -> top k + 1; else k -> else' k -> top k + 1. Walked in successor order,
/// every join is reached first by the shorter arm and again by the longer one, so the walk
/// doubles its work with every diamond.
std::vector<BlockSpec> diamonds(uint32_t count) {
    std::vector<BlockSpec> g;
    for (uint32_t k = 0; k < count; ++k) {
        // Tops are 0x40 apart, so top + 0x40, where both arms end, is the top of the next diamond.
        // The four blocks of a diamond take the offsets 0, 0x10, 0x20 and 0x30.
        uint32_t top = 0x1000 + 0x40 * k;
        g.push_back({top, k, {top + 0x10, top + 0x20}, ""});
        g.push_back({top + 0x10, k, {top + 0x40}, ""});
        g.push_back({top + 0x20, k, {top + 0x30}, ""});
        g.push_back({top + 0x30, k, {top + 0x40}, ""});
    }
    // The arms of the last diamond lead to this block; without it they would name a successor that
    // is not in the graph. It brings the total to 4 * count + 1 blocks.
    g.push_back({0x1000 + 0x40 * count, 0, {}, ""});
    return g;
}

/// The walk as the plain recursion, with the on-path list of start addresses.
void literalOrder(FunctionRecord& r, int32_t d, BlockRecord* b, List& onPath);

TEST(GraphFile, SixtyConsecutiveDiamondsGetTheWalksOrderQuickly) {
    FunctionRecord r = makeRecord("f", diamonds(60));
    EXPECT_EQ(assignVerticalOrder(r), VerticalOrderMethod::Walk);
    for (uint32_t k = 0; k < 60; ++k) {
        // Diamond k fills the indexes 4k to 4k + 3: top, then, else, else'. The longer arm adds
        // three levels per diamond, so top k is at 3k; for k = 2 that is block 8 at depth 6.
        EXPECT_EQ(r.blocks[4 * k]->depth, static_cast<int32_t>(3 * k));
        EXPECT_EQ(r.blocks[4 * k + 1]->depth, static_cast<int32_t>(3 * k + 1));
        EXPECT_EQ(r.blocks[4 * k + 2]->depth, static_cast<int32_t>(3 * k + 1));
        EXPECT_EQ(r.blocks[4 * k + 3]->depth, static_cast<int32_t>(3 * k + 2));
    }
    // The closing join comes after 60 diamonds of three levels each.
    EXPECT_EQ(r.blocks.back()->depth, 180);
    FunctionRecord lit = makeRecord("f", diamonds(60));
    for (auto& b : lit.blocks) b->depth = -1;
    List onPath;
    // The first visit to a top reaches the next one at two levels below, then at three. If the top
    // is entered again one level deeper, its then arm finds the next top already at that depth and
    // stops, so only the else arm goes on. That keeps the plain recursion short enough to run
    // here.
    literalOrder(lit, 0, lit.blocks[0].get(), onPath);
    EXPECT_EQ(orders(lit), orders(r));
}

TEST(GraphFile, BeyondItsBudgetTheWalkGivesWayToLongestForwardPaths) {
    // The diamonds after the first inside a loop: the last join leads back to the second top.
    std::vector<BlockSpec> g = diamonds(60);
    // Every path to the last join passes through the second top, 0x1040, which is therefore on the
    // path already when the join is reached. The new link is never followed, and the depths stay
    // those of the chain without it. The loop is still needed: a graph without one reports Walk
    // even with a budget of 0.
    g.back().successors.push_back(0x1040);
    FunctionRecord walked = makeRecord("f", g), bounded = makeRecord("f", g);
    EXPECT_EQ(assignVerticalOrder(walked), VerticalOrderMethod::Walk);
    EXPECT_EQ(assignVerticalOrder(bounded, 100), VerticalOrderMethod::LongestPath);
    EXPECT_EQ(orders(bounded), orders(walked));
    // A large function: thousands of diamonds in a loop still take well under the budget's time.
    std::vector<BlockSpec> big = diamonds(5000);
    big.back().successors.push_back(0x1040);
    FunctionRecord large = makeRecord("f", big);
    // The default budget, which was enough for 60 diamonds in a loop, runs out here, so the result
    // comes from the longest forward paths.
    EXPECT_EQ(assignVerticalOrder(large), VerticalOrderMethod::LongestPath);
    EXPECT_EQ(large.blocks.back()->depth, 15000);
}

// Raises the depth of b and of what it leads to. The caller sets each depth to -1 first and starts
// at the entry with d = 0; the function only ever raises a depth, so larger values left from an
// earlier run would stop it at once.
void literalOrder(FunctionRecord& r, int32_t d, BlockRecord* b, List& onPath) {
    if (d == 0) onPath.clear();
    // A block reached again by a path that is no longer changes nothing, and neither would the
    // blocks behind it, so the walk turns back. Only a strictly longer path goes on.
    if (b->depth >= d) return;
    b->depth = d;
    onPath.push(b->startAddress);
    // A successor already on the path is skipped, which ends cycles and self loops. The result of
    // blockByStart is used without a check, so every successor has to be the start of a block in
    // the record.
    for (uint32_t s : b->successors)
        if (!onPath.contains(s)) literalOrder(r, d + 1, blockByStart(r.blocks, s), onPath);
    // The block leaves the path once its successors are done, so that a sibling path may still go
    // through it. It is on the list at most once, as blocks on the path are not entered again, so
    // removing it by value takes the right entry.
    onPath.removeValue(b->startAddress);
}

// A graph of n blocks with up to three successors each, repeats included. Block 0 is the entry and
// starts at 0x100. For n = 5 the starts are 0x100, 0x120, 0x140, 0x110 and 0x130; as 7 is prime, i
// * 7 % n gives no value twice unless 7 divides n.
std::vector<BlockSpec> randomGraph(std::mt19937& rng, uint32_t n, bool loops) {
    std::vector<BlockSpec> g;
    // Start addresses out of order (a permutation of the indexes) unless n is a multiple of 7.
    for (uint32_t i = 0; i < n; ++i) g.push_back({0x100 + 0x10 * (n % 7 ? (i * 7) % n : i), 0, {}, ""});
    // All blocks have to exist before the links are drawn, since a link may go to a block with a
    // higher index and takes its start address from there.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t k = rng() % 4;
        for (uint32_t j = 0; j < k; ++j) {
            // With loops any block may be the target, the block itself included. Without them the
            // target has a higher index, which rules out cycles: for n = 4 and i = 1 it is 2 or 3.
            // The last block has none to choose from and gets n, which the next line drops; the
            // test also avoids a remainder by zero.
            uint32_t t = loops ? rng() % n : (i + 1 < n ? i + 1 + rng() % (n - i - 1) : n);
            if (t < n) g[i].successors.push_back(g[t].start);
        }
    }
    return g;
}

TEST(GraphFile, VerticalOrderWalkMatchesTheRecursionOnGeneratedGraphs) {
    // The fixed seed gives the same graphs on every run, so the round number in a failure message
    // is enough to find the graph again.
    std::mt19937 rng(99);
    for (int round = 0; round < 2000; ++round) {
        bool loops = round % 2 == 0;
        // Sizes run from 1 to 14, so 7 and 14, whose blocks keep ascending addresses, come up
        // along with the mixed orders.
        std::vector<BlockSpec> g = randomGraph(rng, 1 + rng() % 14, loops);
        FunctionRecord lit = makeRecord("f", g), walk = makeRecord("f", g), longest = makeRecord("f", g);
        // The recursion needs this start value, as it enters a block only when its depth is below
        // d; assignVerticalOrder is called without such a step.
        for (auto& b : lit.blocks) b->depth = -1;
        List onPath;
        literalOrder(lit, 0, lit.blocks[0].get(), onPath);
        ASSERT_EQ(assignVerticalOrder(walk), VerticalOrderMethod::Walk);
        ASSERT_EQ(orders(walk), orders(lit)) << "round " << round;
        // Without loops the longest-path method gives the walk's values.
        if (!loops) {
            assignVerticalOrder(longest, 0);
            ASSERT_EQ(orders(longest), orders(lit)) << "round " << round;
        }
    }
}

TEST(GraphFile, ALongLabelIsCutTo4095CharactersAndTheNodeLineStaysComplete) {
    struct Case {
        size_t backslashes;  // at the end of the cut
        size_t expectedLength;
    };
    // Label: "ID_0\n" (5) + "10: chk=1" (9) + "\n\n" (2) = 16 characters before the text.
    for (Case c : {Case{0, 4095}, Case{1, 4094}, Case{2, 4095}, Case{3, 4094}}) {
        Fixture f;
        // The filler is sized so that the run of backslashes ends exactly at character 4095: with
        // 3 of them, 16 + 4076 + 3. The y's after them all lie beyond the cut.
        std::string text(4095 - 16 - c.backslashes, 'x');
        text += std::string(c.backslashes, '\\');
        text += std::string(500, 'y') + "\n";
        std::vector<BlockSpec> g = {{0x10, 1, {}, text}};
        FunctionRecord a = makeRecord("main", g), b = makeRecord("main", g);
        writeTexts(f.dir.file("a.dis"), a, g);
        matchBlocks(a, b);
        writeGraphFile(f.host, "quillmere - 1", f.dir.file("g.gdl"), f.dir.file("a.dis"), a);
        std::string file = test::readFile(f.dir.file("g.gdl"));
        std::string open = "label: \"";
        std::string close = "\" color: white textcolor: black bordercolor: black vertical_order: 0 }\n\n}\n";
        size_t from = file.find(open);
        ASSERT_NE(from, std::string::npos);
        from += open.size();
        // Keeps the unsigned subtractions below from wrapping round when the file is too short.
        ASSERT_GE(file.size(), from + close.size());
        EXPECT_EQ(file.substr(file.size() - close.size()), close) << c.backslashes;
        size_t length = file.size() - close.size() - from;
        EXPECT_EQ(length, c.expectedLength) << c.backslashes;
        EXPECT_EQ(file.substr(from, 16), "ID_0\n10: chk=1\n\n");
    }
}

TEST(GraphFile, AnEmptyBlockTextEndsTheLabelWithTheHeadAndTwoLineBreaks) {
    Fixture f;
    std::vector<BlockSpec> g = {{0xabc, 0xdef, {}, ""}};
    FunctionRecord r = makeRecord("main", g);
    writeTexts(f.dir.file("a.dis"), r, g);
    // The block was never matched, hence the red colour and the missing ID line. The two line
    // breaks of the head stay even with no text after them; only a line break that ends the text
    // itself is dropped.
    writeGraphFile(f.host, "quillmere - 2", f.dir.file("g.gdl"), f.dir.file("a.dis"), r);
    EXPECT_NE(test::readFile(f.dir.file("g.gdl")).find("label: \"abc: chk=def\n\n\" color: red"), std::string::npos);
}

TEST(GraphFile, TheTitleShowsTheDisplayNameTreatedAsALabelIs) {
    // The title is a quoted string as a label is: a double quote or a last backslash would end
    // it early or escape its end; a control byte has no place in one line of text.
    struct Case {
        std::string name;
        std::string demangled;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"_Z1fv", "operator\"\"_x(char const*)", "operator''_x(char const*)"},
        {"ends_in\\", "", "ends_in"},
        {"ends_in\\\\", "", "ends_in\\\\"},
        {"f\n}\ngraph: {\x1b[2J", "", "f?}?graph: {?[2J"},
        {"tab\tcr\rdel\x7f", "", "tab?cr?del?"},
        {"csi\x9bK caf\xc3\xa9", "", "csi?K caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<BlockSpec> g = {{0x10, 1, {}, ""}};
        FunctionRecord r = makeRecord(c.name, g);
        r.demangledName = c.demangled;
        writeTexts(f.dir.file("a.dis"), r, g);
        writeGraphFile(f.host, "quillmere - 2", f.dir.file("g.gdl"), f.dir.file("a.dis"), r);
        std::string file = test::readFile(f.dir.file("g.gdl"));
        EXPECT_NE(file.find("\ntitle: \"quillmere - 2 - " + c.shown + "\"\nmanhattan_edges: yes\n"), std::string::npos)
            << file;
    }
}

TEST(DotGraph, TheTextIsUtf8WhateverBytesTheNameAndTheBlockTextsHold) {
    // Bytes that form no UTF-8 (Latin-1, a lone continuation byte, a character cut short) are
    // U+FFFD, so that the SVG drawn from the text is XML; UTF-8 characters stay.
    Fixture f;
    std::vector<BlockSpec> g = {{0x10, 1, {0x20}, "mov al, 'caf\xe9'\n"},
                                {0x20, 2, {}, "db \x9b\xe2\x80, \xe2\x80\x99\n"}};
    FunctionRecord r = makeRecord("caf\xe9_\xff\x1b[2J", g);
    writeTexts(f.dir.file("a.dis"), r, g);
    DisassemblyReader texts;
    ASSERT_TRUE(texts.open(f.dir.file("a.dis")));
    std::string dot = dotGraphText("quillmere - 1", r, texts);
    const std::string bad = "\xEF\xBF\xBD";
    EXPECT_EQ(dot.rfind("digraph \"quillmere - 1 - caf" + bad + "_" + bad + " [2J\" {\n", 0), 0u) << dot;
    EXPECT_NE(dot.find("mov al, 'caf" + bad + "'\\l"), std::string::npos) << dot;
    EXPECT_NE(dot.find("db " + bad + bad + bad + ", \xe2\x80\x99\\l"), std::string::npos) << dot;
    for (size_t i = 0; i < dot.size();) {
        size_t n = utf8SequenceLength(dot, i);
        ASSERT_NE(n, 0u) << "not UTF-8 at byte " << i;
        i += n;
    }
    // Drawn by Graphviz, it is XML that xmllint reads without a complaint.
    if (!programExists("dot") || !programExists("xmllint")) GTEST_SKIP() << "graphviz or xmllint not installed";
    test::writeFile(f.dir.file("g.dot"), dot);
    SystemPlatform platform;
    ASSERT_TRUE(renderSvg(platform, f.dir.file("g.dot"), f.dir.file("g.svg")).ok());
    ProcessOutcome lint = platform.runProcess("xmllint", {"--noout", f.dir.file("g.svg")}, 30000);
    EXPECT_EQ(lint.state, ProcessOutcome::State::Exited);
    EXPECT_EQ(lint.status, 0) << test::readFile(f.dir.file("g.svg"));
}

TEST(GraphFile, AMissingDisassemblyFileIsReportedAndTheGraphHasEmptyTexts) {
    Fixture f;
    std::vector<BlockSpec> g = {{0x10, 1, {}, "nop\n"}};
    FunctionRecord r = makeRecord("main", g);
    std::string dis = f.dir.file("missing.dis");
    std::string gdl = f.dir.file("g.gdl");
    EXPECT_TRUE(writeGraphFile(f.host, "quillmere - 1", gdl, dis, r));
    EXPECT_EQ(f.ui.messages(), "ERROR: cannot open the disassembly text file " + dis + ", the graph " + gdl +
                                   " has no block text\n");
    EXPECT_NE(test::readFile(gdl).find("label: \"10: chk=1\n\n\" color: red"), std::string::npos);
}

TEST(GraphFile, AGraphFileThatCannotBeCreatedIsReportedAndNotWritten) {
    Fixture f;
    std::vector<BlockSpec> g = {{0x10, 1, {}, "nop\n"}};
    FunctionRecord r = makeRecord("main", g);
    writeTexts(f.dir.file("a.dis"), r, g);
    std::string gdl = f.dir.file("no-such-dir/graph1.gdl");
    EXPECT_FALSE(writeGraphFile(f.host, "quillmere - 1", gdl, f.dir.file("a.dis"), r));
    EXPECT_EQ(f.ui.messages().rfind("ERROR: " + gdl + ": ", 0), 0u) << f.ui.messages();
    EXPECT_EQ(std::count(f.ui.messages().begin(), f.ui.messages().end(), '\n'), 1);
}

TEST(GraphFile, TextsTheLabelCannotHoldAreReplaced) {
    // Label: "10: chk=1\n\n" then the text; the closing quote must stay the string's end.
    struct Case {
        std::string text;
        std::string label;
    };
    // Double quotes become single ones, and control characters and 0x7f become a question mark,
    // except the tab. A lone backslash at the end is dropped and a pair is kept. In the last case
    // both rules apply: the quote is replaced and the backslash after it goes.
    const std::vector<Case> cases = {
        {"mov al, '\"'\n", "mov al, '''"},
        {"a\"b\"\n", "a'b'"},
        {"x\ry\x01z\x7f\tw\n", "x?y?z?\tw"},
        {"dec ecx \\\n", "dec ecx "},
        {"dec ecx \\\\\n", "dec ecx \\\\"},
        {"\"\\\n", "'"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<BlockSpec> g = {{0x10, 1, {}, c.text}};
        FunctionRecord r = makeRecord("main", g);
        writeTexts(f.dir.file("a.dis"), r, g);
        writeGraphFile(f.host, "quillmere - 1", f.dir.file("g.gdl"), f.dir.file("a.dis"), r);
        EXPECT_NE(test::readFile(f.dir.file("g.gdl")).find("label: \"10: chk=1\n\n" + c.label + "\" color: red"),
                  std::string::npos)
            << c.text;
        // Replacing characters is not an error and gives no message.
        EXPECT_EQ(f.ui.messages(), "");
    }
}

TEST(GraphFile, UnreadableBlockTextsAreReportedOnceForTheFile) {
    // Two blocks whose entries claim more bytes than the file holds, one intact.
    Fixture f;
    std::vector<BlockSpec> g = {{0x10, 1, {0x20}, "nop\n"}, {0x20, 2, {0x30}, "inc eax\n"}, {0x30, 3, {}, "retn\n"}};
    FunctionRecord r = makeRecord("main", g);
    std::string dis = f.dir.file("a.dis"), gdl = f.dir.file("g.gdl");
    writeTexts(dis, r, g);
    std::string bytes = test::readFile(dis);
    bytes[r.blocks[0]->textOffset] = '\x7f';
    bytes[r.blocks[2]->textOffset + 1] = '\x01';
    test::writeFile(dis, bytes);
    EXPECT_TRUE(writeGraphFile(f.host, "quillmere - 1", gdl, dis, r));
    EXPECT_EQ(f.ui.messages(), "ERROR: the disassembly text file " + dis +
                                   " is damaged: 2 of 3 block texts could not be read, the graph " + gdl +
                                   " shows them empty\n");
    std::string file = test::readFile(gdl);
    EXPECT_NE(file.find("label: \"10: chk=1\n\n\" color"), std::string::npos);
    EXPECT_NE(file.find("label: \"20: chk=2\n\ninc eax\" color"), std::string::npos);
}

TEST(GraphFile, ARecordWithoutBlocksGivesTheHeaderAndNothingElse) {
    Fixture f;
    // With no blocks there is no entry to start the vertical order from, so the writer has to
    // manage without a first block.
    FunctionRecord r = makeRecord("main", {});
    writeGraphFile(f.host, "quillmere - 1", f.dir.file("g.gdl"), f.dir.file("none.dis"), r);
    EXPECT_EQ(test::readFile(f.dir.file("g.gdl")), std::string(Header) + "\n}\n");
}

}  // namespace
}  // namespace qm
