// The disassembly text file: plain lines without tags, one stored text per block in record and
// block order with the offsets the analysis file keeps, and block texts read back safely from
// any file.
#include <gtest/gtest.h>

#include <random>

#include "files/DisassemblyFile.h"
#include "host/DatabaseHost.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

using namespace qm;

namespace {

/// A host whose items are the given lines, each of `size` bytes, from `start` on.
HostDatabase linesDatabase(const std::vector<std::string>& lines, uint32_t start = 0x1000,
                           uint32_t size = 2) {
    HostDatabase db;
    uint32_t ea = start;
    for (const std::string& l : lines) {
        HostItem it;
        it.ea = ea;
        it.size = size;
        it.line = l;
        db.items.push_back(it);
        ea += size;
    }
    return db;
}

using test::addHandBlock;
using test::addHandRecord;

}  // namespace

TEST(PlainDisassemblyLine, DropsTagsTurnsDoubleQuotesAndKeepsTheBound) {
    struct Case {
        std::string line;
        uint32_t bound;
        std::string plain;
    };
    const std::vector<Case> cases = {
        {"\x01\x05mov eax\x02\x05", 256, "mov eax"},
        {"\x01(00401000sub_401000", 256, "sub_401000"},
        {"call \x01(00401000\x01\x0csub_401000\x02\x0c", 256, "call sub_401000"},
        // The address-tag test is made once per step: a second tag right after the first loses
        // only its 0x01 and "(" and keeps its eight characters.
        {"\x01(00401000\x01(00402000name", 256, "00402000name"},
        {"db \"abc\",0", 256, "db 'abc',0"},
        // Tags cut short by the end of the line are dropped and end the walk.
        {"mov\x01", 256, "mov"},
        {"mov\x02", 256, "mov"},
        {"mov\x01(0040", 256, "mov"},
        {"x\x01(", 256, "x"},
        {"ab\x01(12345678", 256, "ab"},
        // The bound counts output characters only: tags are free.
        {"\x01\x05" "0123456789abcdefghij", 16, "0123456789abcde"},
        {std::string(300, 'q'), 16, std::string(15, 'q')},
        {std::string(300, 'q'), 256, std::string(255, 'q')},
        {"mov eax, ebx", 1, ""},
        {"mov eax, ebx", 0, ""},
        {"", 256, ""},
    };
    for (const Case& c : cases) {
        ScriptedUi ui;
        DatabaseHost host(linesDatabase({c.line}), ui);
        EXPECT_EQ(plainDisassemblyLine(host, 0x1000, c.bound), c.plain) << c.line;
    }
}

namespace {

/// The tag walk as the design states it, over a zero-filled buffer large enough that the
/// walk's reads past the line's end (after a tag cut short) find zeros and stop.
std::string literalPlainLine(const std::string& line, uint32_t bound) {
    std::vector<unsigned char> buf(1024, 0);
    for (size_t k = 0; k < line.size() && k < 255 && line[k] != '\0'; ++k)
        buf[k] = static_cast<unsigned char>(line[k]);
    std::string out;
    size_t i = 0;
    uint32_t j = 0;
    while (j + 1 < bound && buf[i] != 0) {
        if (buf[i] == 0x01 && buf[i + 1] == '(') i += 10;
        unsigned char c = buf[i];
        if (c == 0x01 || c == 0x02) {
            i += 2;
        } else {
            out.push_back(c == '"' ? '\'' : static_cast<char>(c));
            ++j;
            ++i;
        }
    }
    return out.substr(0, out.find('\0'));
}

}  // namespace

TEST(PlainDisassemblyLine, AgreesWithTheLiteralWalkOnGeneratedLines) {
    std::mt19937 rng(4242);
    const char alphabet[] = {'\x01', '\x02', '(', '"', 'a', '0', ' '};
    for (int round = 0; round < 20000; ++round) {
        size_t length = round % 100 == 0 ? 250 + rng() % 20 : rng() % 24;
        std::string line;
        for (size_t k = 0; k < length; ++k) line.push_back(alphabet[rng() % sizeof alphabet]);
        uint32_t bound = round % 3 == 0 ? 256 : rng() % 20;
        ScriptedUi ui;
        DatabaseHost host(linesDatabase({line}), ui);
        ASSERT_EQ(plainDisassemblyLine(host, 0x1000, bound), literalPlainLine(line, bound))
            << testing::PrintToString(line) << " bound " << bound;
    }
}

TEST(DisassemblyFile, OffsetsFollowTheStoredTextsInRecordAndBlockOrder) {
    // Block texts of lengths 20 (one line of 19), 0, 31 (lines of 14 and 15), then a fourth.
    ScriptedUi ui;
    DatabaseHost host(linesDatabase({std::string(19, 'a'), std::string(14, 'b'),
                                     std::string(15, 'c'), "retn"}),
                      ui);
    FunctionSet set;
    FunctionRecord* first = addHandRecord(set, 0x1000);
    BlockRecord* b1 = addHandBlock(*first, {0x1000, 1});
    BlockRecord* b2 = addHandBlock(*first, {});
    FunctionRecord* second = addHandRecord(set, 0x1002);
    BlockRecord* b3 = addHandBlock(*second, {0x1002, 2});
    BlockRecord* b4 = addHandBlock(*second, {0x1006, 1});
    b1->textOffset = b2->textOffset = b3->textOffset = b4->textOffset = 0x55;

    test::ScratchDir dir;
    Status written = writeDisassemblyFile(set, host, dir.file("app.dis"));
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(b1->textOffset, 0u);
    EXPECT_EQ(b2->textOffset, 29u);
    EXPECT_EQ(b3->textOffset, 38u);
    EXPECT_EQ(b4->textOffset, 78u);

    std::string bytes = test::readFile(dir.file("app.dis"));
    ASSERT_EQ(bytes.size(), 78u + 8 + 5 + 1);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x14\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(bytes.substr(8, 21), std::string(19, 'a') + "\n" + std::string(1, '\0'));
    EXPECT_EQ(bytes.substr(29, 9), std::string(9, '\0'));  // the empty block: length 0 and a NUL
    EXPECT_EQ(bytes.substr(38, 8), std::string("\x1f\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(bytes.substr(46, 32), std::string(14, 'b') + "\n" + std::string(15, 'c') + "\n" + '\0');
    EXPECT_EQ(bytes.substr(78), std::string("\x05\0\0\0\0\0\0\0retn\n\0", 14));
}

TEST(DisassemblyFile, ABlockOfThreeInstructionsReadsBackWithTwoLineBreaks) {
    // Instructions of different sizes are walked with itemEnd; the quote becomes a single one.
    HostDatabase db;
    db.items.push_back({0x2000, 1, "", "\x01\x05push\x02\x05 ebp", false, 0, {}, {}, false});
    db.items.push_back({0x2001, 2, "", "mov ebp, esp", false, 0, {}, {}, false});
    db.items.push_back({0x2003, 5, "", "push \x01(00405000\"x\"", false, 0, {}, {}, false});
    ScriptedUi ui;
    DatabaseHost host(db, ui);
    FunctionSet set;
    FunctionRecord* r = addHandRecord(set, 0x2000);
    BlockRecord* block = addHandBlock(*r, {0x2000, 3});
    BlockRecord* gap = addHandBlock(*r, {0x2100, 2, 0x2001, 1});  // no item there: empty lines

    test::ScratchDir dir;
    Status written = writeDisassemblyFile(set, host, dir.file("f.dis"));
    ASSERT_TRUE(written.ok()) << written.error().text();
    DisassemblyReader reader;
    ASSERT_TRUE(reader.open(dir.file("f.dis")));
    String text;
    ASSERT_TRUE(reader.readBlockText(*block, text));
    EXPECT_EQ(text.text(), "push ebp\nmov ebp, esp\npush 'x'");
    ASSERT_TRUE(reader.readBlockText(*gap, text));
    EXPECT_EQ(text.text(), "\n\nmov ebp, esp");
}

TEST(DisassemblyFile, AFileThatCannotBeWrittenLeavesEveryOffsetAsItWas) {
    ScriptedUi ui;
    DatabaseHost host(linesDatabase({"nop", "retn"}), ui);
    FunctionSet set;
    FunctionRecord* r = addHandRecord(set, 0x1000);
    BlockRecord* a = addHandBlock(*r, {0x1000, 1});
    BlockRecord* b = addHandBlock(*r, {0x1002, 1});
    a->textOffset = 7;
    b->textOffset = 9;
    test::ScratchDir dir;
    Status written = writeDisassemblyFile(set, host, dir.file("missing/dir/app.dis"));
    ASSERT_FALSE(written.ok());
    std::string error = written.error().text();
    EXPECT_NE(error.find("missing/dir/app.dis"), std::string::npos) << error;
    EXPECT_EQ(written.error().file, dir.file("missing/dir/app.dis"));
    EXPECT_EQ(a->textOffset, 7u);
    EXPECT_EQ(b->textOffset, 9u);
}

TEST(DisassemblyReader, DamagedOrMissingFilesGiveEmptyTextsAndNoFailureBeyondThat) {
    test::ScratchDir dir;
    auto entry = [](uint32_t length, const std::string& chars) {
        ByteWriter w;
        w.u32(length);
        w.u32(0);
        w.raw(chars);
        return w.bytes();
    };
    // Entry at 0: "abc\n" and its NUL (13 bytes); at 13: length 0; at 22: a length that runs
    // past the end; the file ends without the last entry's terminator.
    std::string file = entry(4, std::string("abc\n", 4) + '\0') + entry(0, std::string(1, '\0'));
    const uint32_t runsPast = static_cast<uint32_t>(file.size());
    file += entry(100, "short");
    test::writeFile(dir.file("a.dis"), file);
    std::string unterminated = entry(3, "xyz!");  // the byte after the text is not NUL
    test::writeFile(dir.file("b.dis"), unterminated);
    test::writeFile(dir.file("c.dis"), entry(0xFFFFFFFF, "x") + std::string(1, '\0'));

    struct Case {
        std::string file;
        uint32_t offset;
        bool ok;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a.dis", 0, true, "abc"},
        {"a.dis", 13, true, ""},
        {"a.dis", runsPast, false, ""},
        {"a.dis", static_cast<uint32_t>(file.size()), false, ""},       // offset at the end
        {"a.dis", static_cast<uint32_t>(file.size()) - 4, false, ""},   // header cut short
        {"a.dis", 0xFFFFFFFF, false, ""},                               // far past the end
        {"a.dis", 2, false, ""},                                        // garbage length
        {"b.dis", 0, false, ""},
        {"c.dis", 0, false, ""},                                        // length 2^32 - 1
        {"none.dis", 0, false, ""},
    };
    for (const Case& c : cases) {
        DisassemblyReader reader;
        Status open = reader.open(dir.file(c.file));
        bool opened = open.ok();
        EXPECT_EQ(opened, c.file != "none.dis");
        if (!opened) {
            EXPECT_EQ(open.error().text().rfind(dir.file(c.file) + ": cannot open: ", 0), 0u);
        }
        EXPECT_EQ(reader.isOpen(), opened);
        BlockRecord block;
        block.textOffset = c.offset;
        String text;
        text.append("left over");
        EXPECT_EQ(reader.readBlockText(block, text), c.ok) << c.file << " @" << c.offset;
        EXPECT_EQ(text.text(), c.text) << c.file << " @" << c.offset;
    }
}

TEST(DisassemblyReader, TheLastCharacterIsDroppedWhateverItIs) {
    // A text written by another tool without a final line break still loses one character.
    test::ScratchDir dir;
    ByteWriter w;
    w.u32(3);
    w.u32(0);
    w.raw(std::string("abc", 3));
    w.u8(0);
    test::writeFile(dir.file("x.dis"), w.bytes());
    DisassemblyReader reader;
    ASSERT_TRUE(reader.open(dir.file("x.dis")));
    BlockRecord block;
    String text;
    ASSERT_TRUE(reader.readBlockText(block, text));
    EXPECT_EQ(text.text(), "ab");
}
