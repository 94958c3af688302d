// The features file: what take writes beside the analysis file (names in full, the demangled
// name, the string literals of each block), read back alike, and refused with one line naming
// the file and the byte when damaged or when it belongs to another analysis.
#include <gtest/gtest.h>

#include <map>

#include "files/AnalysisFile.h"
#include "files/FeaturesFile.h"
#include "support/TestPaths.h"

using namespace qm;

namespace {

FeatureSet sample() {
    FeatureSet set;
    FunctionFeatures a;
    a.startAddress = 0x401000;
    a.names = {"_ZN1SD1Ev", "_ZN1SD2Ev"};
    a.demangledName = "S::~S(void)";
    a.blocks.resize(3);
    a.blocks[0].strings = {"hello\n", std::string("nul\0inside", 10)};
    a.blocks[2].strings = {"hello\n"};
    // The features of the block texts, as take keeps them: every kind of value, on both sides
    // of 32 bits.
    a.textTaken = true;
    a.mnemonicHistogram = {{7, 2}, {0x80000001u, 1}};
    a.blocks[0].shape = 0x123456789ABCDEF0ull;
    a.blocks[0].code = 0xC0DE;
    a.blocks[0].lines = {1, 0xFFFFFFFFu};
    a.blocks[0].valueFreeLines = {3, 4};
    a.blocks[0].comparisons = {0xFFFFFFFFu};
    a.blocks[0].constants = {0x1000, 0xFEDCBA9876543210ull};
    a.blocks[0].imports = {"malloc", std::string(300, 'i')};
    FunctionFeatures b;
    b.startAddress = 0x402000;
    b.names = {std::string(300, 'n')};
    b.blocks.resize(1);
    b.textTaken = true;
    b.importStub = true;
    b.thunkImport = "free";
    FunctionFeatures c;  // no name, no blocks
    c.startAddress = 0x403000;
    set.functions = {a, b, c};
    set.textRange = {0x3F0000, 0x1404000, 0x401000};
    return set;
}

bool same(const FeatureSet& x, const FeatureSet& y) {
    if (x.functions.size() != y.functions.size()) return false;
    for (size_t i = 0; i < x.functions.size(); ++i) {
        const FunctionFeatures& f = x.functions[i];
        const FunctionFeatures& g = y.functions[i];
        if (f.startAddress != g.startAddress || f.names != g.names || f.demangledName != g.demangledName ||
            f.blocks.size() != g.blocks.size())
            return false;
        if (f.textTaken != g.textTaken || f.importStub != g.importStub || f.thunkImport != g.thunkImport ||
            f.mnemonicHistogram != g.mnemonicHistogram)
            return false;
        for (size_t b = 0; b < f.blocks.size(); ++b) {
            const BlockFeatures& p = f.blocks[b];
            const BlockFeatures& q = g.blocks[b];
            if (p.strings != q.strings || p.shape != q.shape || p.code != q.code || p.lines != q.lines ||
                p.valueFreeLines != q.valueFreeLines || p.comparisons != q.comparisons ||
                p.constants != q.constants || p.imports != q.imports)
                return false;
        }
    }
    return true;
}

/// What a file of version 1 holds of a function, and what reading a few functions keeps of
/// each: its names and literals, no text features.
FunctionFeatures namesAndLiterals(const FunctionFeatures& f) {
    FunctionFeatures g;
    g.startAddress = f.startAddress;
    g.names = f.names;
    g.demangledName = f.demangledName;
    g.blocks.resize(f.blocks.size());
    for (size_t k = 0; k < f.blocks.size(); ++k) g.blocks[k].strings = f.blocks[k].strings;
    return g;
}

/// The image of `set` as version 1 wrote it: without the address range and the text parts.
std::string versionOneImage(const FeatureSet& set) {
    ByteWriter out;
    out.u32(FeaturesFileMagic);
    out.u32(1);
    out.u32(static_cast<uint32_t>(set.functions.size()));
    auto text = [&](const std::string& t) {
        out.u32(static_cast<uint32_t>(t.size()));
        out.raw(t);
    };
    for (const FunctionFeatures& f : set.functions) {
        out.u32(f.startAddress);
        out.u32(static_cast<uint32_t>(f.names.size()));
        for (const Name& n : f.names) text(n);
        text(f.demangledName);
        out.u32(static_cast<uint32_t>(f.blocks.size()));
        for (const BlockFeatures& b : f.blocks) {
            out.u32(static_cast<uint32_t>(b.strings.size()));
            for (const std::string& t : b.strings) text(t);
        }
    }
    return std::move(out.bytes());
}

// Overwrites four bytes in place, lowest byte first: 0x1001 at offset 4 puts 01 10 00 00 into
// bytes 4 to 7. The string is not grown, so the caller must keep at + 4 within its size.
void putU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

TEST(FeaturesFile, AnImageReadsBackAsTheSameFeatures) {
    const FeatureSet set = sample();
    std::string image = featuresFileImage(set);
    EXPECT_EQ(image.substr(0, 4), "QMFE");
    Result<FeatureSet> back = parseFeaturesFile(image, "x.fea");
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_TRUE(same(back.value(), set));
    // Writing the parsed set again must give the same bytes, which also catches a difference that
    // same() does not compare.
    EXPECT_EQ(featuresFileImage(back.value()), image);

    // Texts are kept to MaxFeatureText bytes.
    FeatureSet longer = set;
    // The name is 4101 bytes long. The reader refuses lengths above 4096, so the cut has to happen
    // while the image is written, or this file could not be read back at all.
    longer.functions[1].names[0] = std::string(MaxFeatureText + 5, 'n');
    Result<FeatureSet> cut = parseFeaturesFile(featuresFileImage(longer), "x.fea");
    ASSERT_TRUE(cut.ok()) << cut.error().text();
    EXPECT_EQ(cut.value().functions[1].names[0], std::string(MaxFeatureText, 'n'));
}

// A file of version 1 (before the features of the block texts were kept) reads as the same
// names and literals, every function without text features: a comparison takes them from the
// texts then.
TEST(FeaturesFile, AFileOfVersionOneReadsWithoutTextFeatures) {
    FeatureSet expected;
    for (const FunctionFeatures& f : sample().functions) expected.functions.push_back(namesAndLiterals(f));
    Result<FeatureSet> read = parseFeaturesFile(versionOneImage(sample()), "x.fea");
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(same(read.value(), expected));
    EXPECT_EQ(read.value().textRange, FeatureAddressRange{});
}

TEST(FeaturesFile, ADamagedFileIsRefusedWithOneLineNamingTheFileAndTheByte) {
    const std::string good = featuresFileImage(sample());
    // Offsets in `good`: heading 0..35 (the address range from 12); function 0 at 36: start
    // 36, name count 40, the first name's length at 44.
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    std::vector<Case> cases;
    auto edited = [&](size_t at, uint32_t v) {
        std::string s = good;
        putU32(s, at, v);
        return s;
    };
    cases.push_back({"empty", "", "x.fea: not a features file (its first bytes are not \"QMFE\")"});
    cases.push_back({"an analysis file", std::string("\x01\x01\x1b\x10", 4),
                     "x.fea: not a features file (its first bytes are not \"QMFE\")"});
    cases.push_back({"a later version", edited(4, 3),
                     "x.fea: features file of version 3, not 1 to 2: take the analysis again"});
    cases.push_back({"version 0", edited(4, 0),
                     "x.fea: features file of version 0, not 1 to 2: take the analysis again"});
    cases.push_back({"no count", good.substr(0, 9), "x.fea: damaged features file at byte 8: the file ends inside its heading"});
    cases.push_back({"a function count beyond the file", edited(8, 0x10000000),
                     "x.fea: damaged features file at byte 8: function count 268435456 exceeds what the file holds"});
    cases.push_back({"a range cut short", good.substr(0, 30),
                     "x.fea: damaged features file at byte 28: the file ends inside its heading"});
    cases.push_back({"a name count beyond the file", edited(40, 0xFFFFFFFF),
                     "x.fea: damaged features file at byte 40: name count 4294967295 exceeds what the file holds"});
    cases.push_back({"a name longer than any kept", edited(44, MaxFeatureText + 1),
                     "x.fea: damaged features file at byte 44: a name of 4097 bytes is longer than 4096"});
    cases.push_back({"a name beyond the file", edited(44, 4000),
                     "x.fea: damaged features file at byte 44: a name of 4000 bytes runs past the end of the file"});
    // Function 2 (no name, no blocks) ends the file with its marks: none set, or unknown ones.
    cases.push_back({"unknown marks", edited(good.size() - 4, 4),
                     "x.fea: damaged features file at byte " + std::to_string(good.size() - 4) + ": unknown marks 4"});
    cases.push_back({"a stub without text features", edited(good.size() - 4, 2),
                     "x.fea: damaged features file at byte " + std::to_string(good.size() - 4) +
                         ": marks 2 without text features"});
    // The text section's size, right before the text parts, must be what follows it.
    size_t section = 0;
    for (const FunctionFeatures& f : sample().functions) section += textPartSize(f);
    const std::string sizeAt = std::to_string(good.size() - section - 8);
    cases.push_back({"bytes after the last function", good + "x",
                     "x.fea: damaged features file at byte " + sizeAt + ": text section of " +
                         std::to_string(section) + " bytes, where " + std::to_string(section + 1) + " follow"});
    cases.push_back({"a text section cut short", good.substr(0, good.size() - 1),
                     "x.fea: damaged features file at byte " + sizeAt + ": text section of " +
                         std::to_string(section) + " bytes, where " + std::to_string(section - 1) + " follow"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<FeatureSet> read = parseFeaturesFile(c.bytes, "x.fea");
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().text(), c.error);
        EXPECT_EQ(read.error().file, "x.fea");
    }
    // Every shorter copy is refused, at an offset inside it.
    for (size_t n = 0; n < good.size(); ++n) {
        Result<FeatureSet> read = parseFeaturesFile(good.substr(0, n), "x.fea");
        ASSERT_FALSE(read.ok()) << n;
        ASSERT_TRUE(read.error().offset.has_value()) << read.error().text();
        EXPECT_LE(*read.error().offset, n) << read.error().text();
    }
}

TEST(FeaturesFile, FeaturesOfAnotherAnalysisAreRefused) {
    const FeatureSet set = sample();
    FunctionRecord r[3];
    r[0].startAddress = 0x401000;
    r[1].startAddress = 0x402000;
    r[2].startAddress = 0x403000;
    // Block counts 3, 1 and 0 mirror those of sample(). The third record gets no blocks, just as
    // the third function there has none.
    for (int k = 0; k < 3; ++k) r[0].blocks.push_back(std::make_unique<BlockRecord>());
    r[1].blocks.push_back(std::make_unique<BlockRecord>());
    std::vector<const FunctionRecord*> records{&r[0], &r[1], &r[2]};
    EXPECT_TRUE(checkFeaturesMatch(set, records, "x.fea").ok());

    const std::string tail = " (take the analysis again)";
    // Two records against three functions: the totals must be compared before any pairing by
    // index, which would run past the shorter list.
    Status fewer = checkFeaturesMatch(set, {&r[0], &r[1]}, "x.fea");
    ASSERT_FALSE(fewer.ok());
    EXPECT_EQ(fewer.error().text(),
              "x.fea: does not belong to its analysis file: 3 functions, the analysis file has 2" + tail);
    // The record is changed through the pointer already held in records, so the list need not be
    // rebuilt. The message counts functions from 0 and prints addresses in hexadecimal without a
    // prefix.
    r[1].startAddress = 0x402010;
    Status moved = checkFeaturesMatch(set, records, "x.fea");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().text(), "x.fea: does not belong to its analysis file: function 1 starts at "
                                    "402000, in the analysis file at 402010" + tail);
    // The start is put back first, so that the block count, now 2 against 3, is the single
    // difference left.
    r[1].startAddress = 0x402000;
    r[0].blocks.pop_back();
    Status blocks = checkFeaturesMatch(set, records, "x.fea");
    ASSERT_FALSE(blocks.ok());
    EXPECT_EQ(blocks.error().text(), "x.fea: does not belong to its analysis file: function 401000 has 3 "
                                     "blocks, in the analysis file 2" + tail);
}

TEST(FeaturesFile, TakeWritesTheHostsNamesAndTheStringsOfEachBlock) {
    // The mangled name comes to 310 bytes and the demangled one to 307: both exceed the 254 kept
    // in the analysis record, yet stay below the features file's own limit.
    const std::string longName = "_ZN1L" + std::to_string(300) + std::string(300, 'x') + "Ev";
    const std::string longDemangled = "L" + std::string(300, 'x') + "(void)";
    // f: a block that loads "hello" and a repeated literal, a conditional jump, and two
    // returns, one of which refers to data that holds no literal.
    const std::string db = R"J({"format": "quillmere-db", "version": 1,
 "functions": [
  {"start": "0x1000", "name": "_ZN1SD1Ev", "names": ["_ZN1SD1Ev", "_ZN1SD2Ev"], "chunks": [["0x1000", "0x1011"]]},
  {"start": "0x1020", "name": ")J" + longName + R"J(", "chunks": [["0x1020", "0x1021"]]},
  {"start": "0x1030", "chunks": [["0x1030", "0x1031"]]}],
 "demangled": {"_ZN1SD1Ev": "S::~S(void)", ")J" + longName + R"J(": ")J" + longDemangled + R"J("},
 "strings": {"0x2000": "hello", "0x2010": "two\nlines"},
 "items": [
  {"ea": "0x1000", "size": 7, "text": "lea rdi, hello", "flow": "0x1007", "data": [["0x2000", 1]], "boundary": true},
  {"ea": "0x1007", "size": 7, "text": "mov rsi, x", "flow": "0x100e", "data": [["0x2010", 3], ["0x2000", 1]], "boundary": true},
  {"ea": "0x100e", "size": 1, "text": "jz", "flow": "0x100f", "code": [["0x1010", 19]], "boundary": true},
  {"ea": "0x100f", "size": 1, "text": "retn", "data": [["0x3000", 3]], "boundary": true},
  {"ea": "0x1010", "size": 1, "text": "retn", "data": [["0x2010", 1]], "boundary": true},
  {"ea": "0x1020", "size": 1, "text": "retn", "data": [["0x2010", 1]], "boundary": true},
  {"ea": "0x1030", "size": 1, "text": "retn", "boundary": true}]})J";
    test::ScratchDir dir;
    test::writeFile(dir.file("f.json"), db);
    test::CommandResult take = test::runQuillmere({"take", "f.json"}, dir.path());
    ASSERT_EQ(take.status, 0) << take.err;
    EXPECT_EQ(take.out.find(".fea"), std::string::npos) << "take's messages stay those of the pair";

    std::string ana = test::readFile(dir.file("f.ana"));
    Result<ParsedAnalysis> parsed = parseAnalysisEntries(ana, 4, "f.ana");
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    Result<FeatureSet> read = parseFeaturesFile(test::readFile(dir.file("f.fea")), "f.fea");
    ASSERT_TRUE(read.ok()) << read.error().text();
    const FeatureSet& fea = read.value();
    std::vector<const FunctionRecord*> records;
    // These pointers borrow from parsed, which must stay alive as long as records is used.
    for (const auto& r : parsed.value().records) records.push_back(r.get());
    // Asserted before the comparisons below, because they pair functions and blocks of the two
    // files by index and rely on equal counts.
    ASSERT_TRUE(checkFeaturesMatch(fea, records, "f.fea").ok());

    const FunctionFeatures& f = fea.functions[0];
    EXPECT_EQ(f.names, (std::vector<Name>{"_ZN1SD1Ev", "_ZN1SD2Ev"}));
    EXPECT_EQ(f.demangledName, "S::~S(void)");
    // Keyed by start address, so the expectation does not depend on the order in which the record
    // lists its blocks.
    std::map<uint32_t, std::vector<std::string>> byBlock;
    for (size_t b = 0; b < records[0]->blocks.size(); ++b)
        byBlock[records[0]->blocks[b]->startAddress] = f.blocks[b].strings;
    using Texts = std::vector<std::string>;
    // The first block runs from 0x1000 through the jump at 0x100e. Its strings follow the order of
    // the references: 0x2000, then 0x2010, then 0x2000 again, so a repeated literal is listed
    // twice. 0x3000 has no entry among the strings, which leaves the block at 0x100f with an empty
    // list.
    EXPECT_EQ(byBlock, (std::map<uint32_t, Texts>{
                           {0x1000, {"hello", "two\nlines", "hello"}}, {0x100f, {}}, {0x1010, {"two\nlines"}}}));

    // Names longer than the record's field are whole here, and their demangled forms too.
    const FunctionFeatures& g = fea.functions[1];
    EXPECT_EQ(records[1]->name.size(), 254u);
    EXPECT_EQ(g.names, std::vector<Name>{longName});
    EXPECT_EQ(g.demangledName, longDemangled);
    EXPECT_EQ(g.blocks[0].strings, Texts{"two\nlines"});
    // The function at 0x1030 has no name in the database; it still has its entry, with an empty
    // list, so indexes stay in step with the analysis.
    EXPECT_TRUE(fea.functions[2].names.empty());
}

// Reading a few functions of a file passes over the others but checks them as reading all
// does: every damage of a small file, wherever it lies, gives the same answer and the same
// line whichever functions are kept, and the kept ones are those of the whole reading. The
// text section alone, which reading a few functions does not use, is passed over whole (only
// its size is checked): damage inside it refuses only the whole reading.
TEST(FeaturesFile, ReadingAFewFunctionsRefusesWhatReadingAllRefuses) {
    const std::string good = featuresFileImage(sample());
    size_t section = 0;
    for (const FunctionFeatures& f : sample().functions) section += textPartSize(f);
    const size_t partsStart = good.size() - section;
    auto insideTheParts = [&](const std::string& bytes) {
        if (bytes.size() != good.size()) return false;
        size_t first = 0;
        while (first < bytes.size() && bytes[first] == good[first]) ++first;
        return first < bytes.size() && first >= partsStart;
    };
    std::vector<std::pair<std::string, std::string>> images{{"sound", good}, {"longer", good + "xy"}};
    for (size_t at = 0; at + 4 <= good.size(); ++at)
        for (uint32_t v : {0u, 1u, 7u, 0x41u, uint32_t(MaxFeatureText + 1), 0xFFFFFFFFu}) {
            std::string s = good;
            putU32(s, at, v);
            images.emplace_back("u32 " + std::to_string(v) + " at " + std::to_string(at), s);
        }
    for (size_t n = 0; n < good.size(); ++n) images.emplace_back("cut to " + std::to_string(n), good.substr(0, n));
    const std::vector<std::vector<uint32_t>> keeps{{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}, {5}};
    for (const auto& [what, bytes] : images) {
        Result<FeatureSet> all = parseFeaturesFile(bytes, "x.fea");
        for (const std::vector<uint32_t>& wanted : keeps) {
            SCOPED_TRACE(what + ", keeping " + std::to_string(wanted.size()));
            Result<SomeFeatures> some = parseSomeFeatures(bytes, "x.fea", wanted);
            if (insideTheParts(bytes)) {
                EXPECT_TRUE(some.ok());
                continue;
            }
            ASSERT_EQ(some.ok(), all.ok());
            if (!all.ok()) {
                EXPECT_EQ(some.error().text(), all.error().text());
                EXPECT_EQ(some.error().offset, all.error().offset);
                continue;
            }
            const std::vector<FunctionFeatures>& functions = all.value().functions;
            ASSERT_EQ(some.value().starts.size(), functions.size());
            FeatureSet kept, expected;
            for (size_t i = 0; i < functions.size(); ++i) {
                EXPECT_EQ(some.value().starts[i], functions[i].startAddress);
                EXPECT_EQ(some.value().blockCounts[i], functions[i].blocks.size());
                if (std::find(wanted.begin(), wanted.end(), i) != wanted.end())
                    expected.functions.push_back(namesAndLiterals(functions[i]));
            }
            kept.functions = some.value().kept;
            EXPECT_TRUE(same(kept, expected));
        }
    }
}

// The features of a few functions of the analysis beside them: nothing without a file, the
// refusals of reading the file whole, and each function asked for, in the order asked.
TEST(FeaturesFile, TheFeaturesOfAFewRecordsAreThoseOfTheWholeFile) {
    test::ScratchDir dir;
    const std::string path = dir.file("x.fea");
    AnalysisIndex index;
    for (const FunctionFeatures& f : sample().functions) {
        index.starts.push(f.startAddress);
        index.blockCounts.push_back(static_cast<uint32_t>(f.blocks.size()));
    }
    Result<std::optional<std::vector<FunctionFeatures>>> none = readFeaturesOf(path, index, {0});
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());

    test::writeFile(path, featuresFileImage(sample()));
    Result<std::optional<std::vector<FunctionFeatures>>> two = readFeaturesOf(path, index, {2, 0});
    ASSERT_TRUE(two.ok()) << two.error().text();
    ASSERT_TRUE(two.value().has_value());
    FeatureSet got, expected;
    got.functions = *two.value();
    expected.functions = {namesAndLiterals(sample().functions[2]), namesAndLiterals(sample().functions[0])};
    EXPECT_TRUE(same(got, expected));

    // Another analysis: the line of matching the whole file.
    AnalysisIndex other = index;
    other.blockCounts[1] = 4;
    Result<std::optional<FeatureSet>> whole = readFeaturesFile(path, other);
    Result<std::optional<std::vector<FunctionFeatures>>> some = readFeaturesOf(path, other, {0});
    ASSERT_FALSE(whole.ok());
    ASSERT_FALSE(some.ok());
    EXPECT_EQ(some.error().text(), whole.error().text());
    EXPECT_EQ(some.error().text(), path + ": does not belong to its analysis file: function 402000 has 1 blocks, "
                                          "in the analysis file 4 (take the analysis again)");
    // A damaged file: the line of parsing it whole.
    std::string damaged = featuresFileImage(sample());
    putU32(damaged, 44, MaxFeatureText + 1);
    test::writeFile(path, damaged);
    some = readFeaturesOf(path, index, {2});
    ASSERT_FALSE(some.ok());
    EXPECT_EQ(some.error().text(), path + ": damaged features file at byte 44: a name of 4097 bytes is longer than 4096");
}
