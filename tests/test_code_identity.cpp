// What "identical" means in the default mode: the same instructions, whatever the byte sums of
// the blocks; operands that only follow relocation may differ, a changed string may not.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/FeaturesFile.h"
#include "host/HostServices.h"
#include "matching/CodeIdentity.h"
#include "support/TestPaths.h"

namespace qm {
namespace {

using test::runQuillmere;
using test::ScratchDir;

/// One instruction of a hand-made database: its text and bytes, and what it refers to.
struct Line {
    std::string text;
    std::string bytes;
    std::string refs;  ///< extra JSON fields (code or data references), empty for none
};

/// A database of functions made of straight lines, one after the other from `base`; each
/// function's last line is a return. `strings` are literals at their addresses.
std::string database(uint32_t base, const std::vector<std::pair<std::string, std::vector<Line>>>& functions,
                     const std::map<uint32_t, std::string>& strings = {}) {
    std::string fns, items;
    uint32_t at = base;
    for (const auto& [name, lines] : functions) {
        uint32_t start = at;
        for (size_t k = 0; k < lines.size(); ++k) {
            uint32_t size = static_cast<uint32_t>(lines[k].bytes.size() / 2);
            bool last = k + 1 == lines.size();
            items += formatText("%s{\"ea\": \"0x%x\", \"size\": %u, \"bytes\": \"%s\", \"text\": \"%s\"%s%s, \"boundary\": true}",
                                items.empty() ? "" : ", ", at, size, lines[k].bytes.c_str(), lines[k].text.c_str(),
                                last ? "" : formatText(", \"flow\": \"0x%x\"", at + size).c_str(),
                                lines[k].refs.empty() ? "" : (", " + lines[k].refs).c_str());
            at += size;
        }
        fns += formatText("%s{\"start\": \"0x%x\", \"name\": \"%s\", \"chunks\": [[\"0x%x\", \"0x%x\"]]}",
                          fns.empty() ? "" : ", ", start, name.c_str(), start, at);
        at = (at + 0x10) & ~0xFu;
    }
    std::string lits;
    for (const auto& [address, text] : strings)
        lits += formatText("%s\"0x%x\": \"%s\"", lits.empty() ? "" : ", ", address, text.c_str());
    return "{\"format\": \"quillmere-db\", \"version\": 1, \"functions\": [" + fns + "], \"strings\": {" + lits +
           "}, \"items\": [" + items + "]}";
}

/// The functions of both versions. The second version lies 0x1000 higher, with its data
/// 0x800 higher; `patched` gives the second version's lines where they differ.
std::vector<std::pair<std::string, std::vector<Line>>> program(bool patched, uint32_t base) {
    const Line ret{"retn", "c3", ""};
    uint32_t data = base + 0x2000 + (patched ? 0x800 : 0);
    std::vector<std::pair<std::string, std::vector<Line>>> f;
    // Two displacements that changed by +8 and -8: the byte sums of the block cancel
    // (0xb8 + 0x44 = 0xc0 + 0x3c).
    f.push_back({"getter",
                 {patched ? Line{"mov     rax, [rdi+0xC0]", "488b87c0000000", ""} : Line{"mov     rax, [rdi+0xB8]", "488b87b8000000", ""},
                  patched ? Line{"movzx   eax, byte ptr [rax+0x233C]", "0fb6803c230000", ""}
                          : Line{"movzx   eax, byte ptr [rax+0x2344]", "0fb68044230000", ""},
                  ret}});
    // Two instructions swapped: the same bytes in another order.
    Line zero{"xor     eax, eax", "31c0", ""}, step{"inc     ecx", "ffc1", ""};
    f.push_back({"swapped", {patched ? step : zero, patched ? zero : step, ret}});
    // A string literal whose contents changed: the line reads the same.
    f.push_back({"greet",
                 {Line{formatText("lea     rdi, aHello"), "488d3d00000000", formatText("\"data\": [[\"0x%x\", 1]]", data)},
                  ret}});
    // Moved code: the data address it loads and the function it calls lie elsewhere.
    f.push_back({"moved",
                 {Line{formatText("mov     eax, 0x%X", data + 0x40), "b800000000", formatText("\"data\": [[\"0x%x\", 3]]", data + 0x40)},
                  Line{"call    getter", "e800000000", formatText("\"code\": [[\"0x%x\", 17]]", base)},
                  ret}});
    return f;
}

/// The lines of the log's rows without their marks ("[.] ", "[*] "), with the section each
/// stands in: "identical", "changed" (any other matched category) or "unmatched".
std::vector<std::pair<std::string, std::string>> sectionLines(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string section;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.rfind("[.] ", 0) == 0 || line.rfind("[*] ", 0) == 0) line = line.substr(4);
        if (line.rfind("identical functions", 0) == 0) section = "identical";
        else if (line.rfind("matched functions", 0) == 0 || line.rfind("changed functions", 0) == 0) section = "changed";
        else if (line.rfind("unmatched", 0) == 0) section = "unmatched";
        else if (line.size() > 9 && line[8] == ' ' && std::isxdigit(static_cast<unsigned char>(line[0])))
            out.emplace_back(section, line);
    }
    return out;
}

/// The category of each function's row in the log, by name.
std::map<std::string, std::string> categories(const std::string& log) {
    std::map<std::string, std::string> out;
    for (const auto& [section, line] : sectionLines(log)) {
        size_t end = line.find(' ', 9);
        out[line.substr(9, end - 9)] = section;
    }
    return out;
}

/// The two start addresses of each row of the log, in order (the second empty for a
/// function of the first version alone).
std::vector<std::pair<std::string, std::string>> rowsOf(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [section, line] : sectionLines(log)) {
        size_t dash = line.find(" - ");
        out.emplace_back(line.substr(0, 8), section == "unmatched" || dash == std::string::npos ? "" : line.substr(dash + 3, 8));
    }
    return out;
}

/// The "change" and "changeKind" fields of the JSON row whose function is named `name`, as
/// they stand in the text; empty when there is no such row or field.
std::string changeFields(const std::string& json, const std::string& name) {
    size_t at = json.find("\"name\": \"" + name + "\"");
    size_t change = json.find("\"change\": ", at);
    size_t end = json.find('}', change);
    return at == std::string::npos || change == std::string::npos ? std::string() : json.substr(change, end - change);
}

TEST(CodeIdentity, IdenticalMeansTheSameInstructionsAndStringsWhateverTheByteSumsOrTheAddresses) {
    ScratchDir dir;
    test::writeFile(dir.file("old.json"), database(0x10000, program(false, 0x10000), {{0x12000, "hello"}}));
    test::writeFile(dir.file("new.json"), database(0x11000, program(true, 0x11000), {{0x13800, "hullo"}}));
    ASSERT_EQ(runQuillmere({"take", "old.json", "-q"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "new.json", "-q"}, dir.path()).status, 0);
    auto compare = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"compare", "old.json", "new.json", "--log", "log.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::CommandResult r = runQuillmere(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return categories(test::readFile(dir.file("log.txt")));
    };
    using Categories = std::map<std::string, std::string>;
    EXPECT_EQ(compare({}), (Categories{{"getter", "changed"}, {"swapped", "changed"}, {"greet", "changed"},
                                       {"moved", "identical"}}));
    // How much each changed, and how: the JSON rows carry it in the default mode alone.
    ASSERT_EQ(runQuillmere({"compare", "old.json", "new.json", "--log", "log.txt", "--json", "rows.json"}, dir.path()).status, 0);
    std::string json = test::readFile(dir.file("rows.json"));
    auto changeOf = [&](const std::string& name) { return changeFields(json, name); };
    // getter: two changed displacements: 2 instructions, and its block on each side (2 x 2).
    EXPECT_EQ(changeOf("getter"), "\"change\": 6.0000, \"changeKind\": \"constants or data\"");
    // swapped: the same instructions in another order: its block on each side (2 x 2).
    EXPECT_EQ(changeOf("swapped"), "\"change\": 4.0000, \"changeKind\": \"code\"");
    // greet: the same line, another string (one on each side, 2 x 4).
    EXPECT_EQ(changeOf("greet"), "\"change\": 8.0000, \"changeKind\": \"constants or data\"");
    EXPECT_EQ(changeOf("moved"), "\"change\": 0.0000, \"changeKind\": \"addresses only\"");
    ASSERT_EQ(runQuillmere({"compare", "old.json", "new.json", "--log", "log.txt", "--json", "rows.json", "--exact"}, dir.path()).status, 0);
    EXPECT_EQ(test::readFile(dir.file("rows.json")).find("\"change\""), std::string::npos);
    // The exact passes keep the checksums, which see none of the three changes.
    EXPECT_EQ(compare({"--exact"}), (Categories{{"getter", "identical"}, {"swapped", "identical"},
                                                {"greet", "identical"}, {"moved", "identical"}}));
}

TEST(ChangeMeasure, ValuesThatAllMovedByOneAmountAreARenumberingAndWeighLeast) {
    // numbered passes two line numbers to an error report, both 0x15 higher in the second
    // version (lines added above it); bound changed one of its two values, and limits
    // changed both, by different amounts.
    auto version = [](uint32_t base, bool patched) {
        const Line ret{"retn", "c3", ""};
        auto mov = [](const char* reg, uint8_t code, uint32_t v) {
            return Line{formatText("mov     %s, 0x%X", reg, v),
                        formatText("%02x%02x%02x0000", code, v & 0xFF, (v >> 8) & 0xFF), ""};
        };
        uint32_t shift = patched ? 0x15 : 0;
        return database(base, {{"numbered", {mov("esi", 0xbe, 0x1F4 + shift), mov("edx", 0xba, 0x2A0 + shift), ret}},
                               {"bound", {mov("esi", 0xbe, 0x1F4 + shift), mov("edx", 0xba, 0x2A0), ret}},
                               {"limits", {mov("esi", 0xbe, 0x1F4 + shift), mov("edx", 0xba, 0x2A0 + 2 * shift), ret}}});
    };
    ScratchDir dir;
    test::writeFile(dir.file("old.json"), version(0x400000, false));
    test::writeFile(dir.file("new.json"), version(0x401000, true));
    ASSERT_EQ(runQuillmere({"take", "old.json", "-q"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "new.json", "-q"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"compare", "old.json", "new.json", "--log", "log.txt", "--json", "rows.json"}, dir.path()).status, 0);
    std::string json = test::readFile(dir.file("rows.json"));
    auto changeOf = [&](const std::string& name) { return changeFields(json, name); };
    // The renumbering alone: the least a change can be. One value changed: its line (1), its
    // block on each side (2 x 2) and the value on each side (2 x 3); two by different amounts:
    // 2 + 4 + 4 x 3.
    EXPECT_EQ(changeOf("numbered"), "\"change\": 1.0000, \"changeKind\": \"constants or data\"");
    EXPECT_EQ(changeOf("bound"), "\"change\": 11.0000, \"changeKind\": \"constants or data\"");
    EXPECT_EQ(changeOf("limits"), "\"change\": 18.0000, \"changeKind\": \"constants or data\"");
}

TEST(CodeIdentity, ALineLosesOnlyWhatRelocationChanges) {
    AddressRange range{0x3F0000, 0x1500000, 0x400000};
    RelocationContext plain{range, {}, {}};
    struct Case {
        const char* line;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"jz      short loc_401234", "jz      short @"},
             {"mov     edi, 0x404068", "mov     edi, @"},          // an address of the program
             {"mov     rax, [rdi+0xB8]", "mov     rax, [rdi+0xB8]"},  // a field offset stays
             {"lea     rdi, [0x404068]", "lea     rdi, [@]"},         // an address
             {"mov     rax, [0x218]", "mov     rax, [0x218]"},       // a field of a null pointer
             {"and     rsp, 0xFFFFFFFFFFFFFFF0", "and     rsp, 0xFFFFFFFFFFFFFFF0"},
             {"mov     eax, 0x2344", "mov     eax, 0x2344"},      // below 0x10000: a constant
             {"mov     edi, offset aUsage_1", "mov     edi, offset @"},
             {"cmp     byte ptr [completed.0], 0x0", "cmp     byte ptr [@], 0x0"},
             {"call    [__imp_malloc]", "call    [@]"},
             {"call    deregister_tm_clones", "call    @"},
             {"call    qword_402040", "call    @"},
             {"rep movsd", "rep movsd"},
             {"movsd   xmm0, qword ptr [rsp+0x8]", "movsd   xmm0, qword ptr [rsp+0x8]"},
         })
        EXPECT_EQ(relocationFreeLine(c.line, plain), c.expected) << c.line;

    // i386 position-independent code: the register a call and an add set to the code's place,
    // and the offsets from it, move with the code.
    std::vector<std::string_view> lines{"call    __x86.get_pc_thunk.bx", "add     ebx, 0x2FEB",
                                        "lea     eax, [ebx-0x1FCB]", "mov     eax, [esi+0x100]"};
    RelocationContext pic = relocationContextOf(range, lines);
    ASSERT_EQ(pic.positionRegisters, std::vector<std::string>{"ebx"});
    EXPECT_EQ(relocationFreeLine(lines[1], pic), "add     ebx, @");
    EXPECT_EQ(relocationFreeLine(lines[2], pic), "lea     eax, [ebx-@]");
    EXPECT_EQ(relocationFreeLine(lines[3], pic), "mov     eax, [esi+0x100]");

    // AArch64: the page adrp builds and the low bits added to it move with the code, from the
    // adrp to the next write of its register (a call writes the registers a callee may change);
    // the offsets from other registers stay.
    std::vector<std::string_view> a64{"adrp    x1, #0x3000",       "add     x0, x1, #0x1a0", "ldr     w2, [x1, #0x58]",
                                      "ldr     x3, [x0, #0x10]",    "bl      sub_401000",     "ldr     x4, [x1, #0x58]",
                                      "adrp    x5, #0x13000",       "mov     w5, #0x18",      "add     x6, x5, #0x20",
                                      "adr     x7, #0x400120",      "ldr     x8, #0x1f30"};
    RelocationContext pages = relocationContextOf(range, a64);
    std::vector<std::string> got;
    for (size_t k = 0; k < a64.size(); ++k) got.push_back(relocationFreeLine(a64[k], pages, k));
    EXPECT_EQ(got, (std::vector<std::string>{"adrp    x1, #@", "add     x0, x1, #@", "ldr     w2, [x1, #@]",
                                             "ldr     x3, [x0, #0x10]", "bl      @", "ldr     x4, [x1, #0x58]",
                                             "adrp    x5, #@", "mov     w5, #0x18", "add     x6, x5, #0x20", "adr     x7, #@",
                                             "ldr     x8, #@"}));
    // Without the places of the lines, nothing is known of the pages.
    EXPECT_EQ(relocationFreeLine(a64[2], pages), "ldr     w2, [x1, #0x58]");
    // The registers, shifts, extends and conditions of AArch64 code are its own.
    EXPECT_EQ(relocationFreeLine("csel    w1, w3, w1, ne", pages), "csel    w1, w3, w1, ne");
    EXPECT_EQ(relocationFreeLine("ldr     w4, [x9, x3, lsl #2]", pages), "ldr     w4, [x9, x3, lsl #2]");
    EXPECT_NE(relocationFreeLine("add     x23, x21, x20", pages), relocationFreeLine("add     x23, x20, x21", pages));
}


TEST(ImportStubs, AStubAndADefinitionOfOneNameAreNeverPairedByNameInTheDefaultMode) {
    // A library that calls its own exported function through its import table: the stub
    // carries the function's name. The first version lists the definition first, the second
    // the stub first, so a first-come name match pairs the definition with the stub. The stub
    // is an x86 jump through the slot, or an AArch64 PLT entry (the slot's page built, the slot
    // loaded, its address completed, the jump through the loaded register).
    const Line ret{"retn", "c3", ""};
    const std::vector<Line> definition{{"mov     eax, [rdi+0x10]", "8b4710", ""}, ret};
    using Stub = std::function<std::vector<Line>(uint32_t)>;
    const Stub x86 = [](uint32_t slot) {
        return std::vector<Line>{{"jmp     [__imp_get_data]", "ff2500000000", formatText("\"data\": [[\"0x%x\", 3]]", slot)}};
    };
    const Stub plt = [](uint32_t slot) {
        return std::vector<Line>{{formatText("adrp    x16, #0x%x", slot & ~0xFFFu), "10000090", ""},
                                 {"ldr     x17, [x16, #0x18]", "110e40f9", formatText("\"data\": [[\"0x%x\", 3]]", slot)},
                                 {"add     x16, x16, #0x18", "10620091", ""},
                                 {"br      x17", "20021fd6", ""}};
    };
    for (const Stub& stub : {x86, plt}) {
        SCOPED_TRACE(stub(0).front().text);
        ScratchDir dir;
        test::writeFile(dir.file("old.json"), database(0x10000, {{"get_data", definition}, {"get_data", stub(0x13000)}}));
        test::writeFile(dir.file("new.json"), database(0x20000, {{"get_data", stub(0x23000)}, {"get_data", definition}}));
        ASSERT_EQ(runQuillmere({"take", "old.json", "-q"}, dir.path()).status, 0);
        ASSERT_EQ(runQuillmere({"take", "new.json", "-q"}, dir.path()).status, 0);
        auto pairs = [&](std::vector<std::string> extra) {
            std::vector<std::string> args{"compare", "old.json", "new.json", "--log", "log.txt"};
            args.insert(args.end(), extra.begin(), extra.end());
            EXPECT_EQ(runQuillmere(args, dir.path()).status, 0);
            std::string out;
            for (const auto& [first, second] : rowsOf(test::readFile(dir.file("log.txt"))))
                if (!second.empty()) out += first + "-" + second + " ";
            return out;
        };
        // The definition follows the stub in the second version.
        size_t stubBytes = 0;
        for (const Line& l : stub(0)) stubBytes += l.bytes.size() / 2;
        std::string definition2 = formatText("%08x", static_cast<unsigned>((0x20000 + stubBytes + 0x10) & ~0xFu));
        EXPECT_EQ(pairs({}), "00010000-" + definition2 + " 00010010-00020000 ");
        // The exact name pass takes the first function of the name, whatever it is.
        EXPECT_EQ(pairs({"--exact"}), "00010000-00020000 00010010-" + definition2 + " ");
    }
}

TEST(OwnGraph, AFunctionIsItsOwnCodeAJumpToAnotherFunctionEndsItLikeACall) {
    // entry ends in a jump to worker; check jumps to worker on one branch. Only worker
    // changed between the versions.
    auto version = [](uint32_t base, bool patched) {
        const Line ret{"retn", "c3", ""};
        uint32_t worker = base + 0x30;  // after entry, check and pad
        std::vector<std::pair<std::string, std::vector<Line>>> f;
        f.push_back({"entry", {{"endbr64", "f30f1efa", ""},
                               {"jmp     worker", "e900000000", formatText("\"code\": [[\"0x%x\", 19]]", worker)}}});
        f.push_back({"check", {{"test    edi, edi", "85ff", ""},
                               {"jz      worker", "7400", formatText("\"code\": [[\"0x%x\", 19]]", worker)},
                               {"mov     eax, 0x1", "b801000000", ""},
                               ret}});
        f.push_back({"pad", {ret}});
        f.push_back({"worker", {{patched ? "mov     eax, 0x3" : "mov     eax, 0x2", patched ? "b803000000" : "b802000000", ""}, ret}});
        return database(base, f);
    };
    ScratchDir dir;
    test::writeFile(dir.file("old.json"), version(0x10000, false));
    test::writeFile(dir.file("new.json"), version(0x20000, true));
    ASSERT_EQ(runQuillmere({"take", "old.json", "-q"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "new.json", "-q"}, dir.path()).status, 0);
    auto compare = [&](std::vector<std::string> extra) {
        std::vector<std::string> args{"compare", "old.json", "new.json", "--log", "log.txt", "--json", "rows.json"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(runQuillmere(args, dir.path()).status, 0);
        return categories(test::readFile(dir.file("log.txt")));
    };
    using Categories = std::map<std::string, std::string>;
    EXPECT_EQ(compare({}), (Categories{{"entry", "identical"}, {"check", "identical"}, {"pad", "identical"},
                                       {"worker", "changed"}}));
    // The own graph of entry: one block of one instruction (the jump is not counted).
    std::string json = test::readFile(dir.file("rows.json"));
    EXPECT_NE(json.find("\"name\": \"entry\", \"demangled\": \"\", \"names\": [\"entry\"], \"blocks\": 1, \"instructions\": 1}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"name\": \"check\", \"demangled\": \"\", \"names\": [\"check\"], \"blocks\": 2, \"instructions\": 4}"),
              std::string::npos) << json;
    // pair and browse draw entry's own code: its block of one instruction, without worker's
    // (a changed line of worker would show as a change of entry); --exact draws the graph as
    // discovered.
    auto drawn = [&](std::vector<std::string> args, const std::string& input = "") {
        test::CommandResult r = runQuillmere(args, dir.path(), input);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string graph = test::readFile(dir.file("graph1.gdl"));
        EXPECT_NE(graph.find("entry"), std::string::npos) << r.err;
        std::filesystem::remove(dir.file("graph1.gdl"));
        return graph.find("mov     eax, 0x2") != std::string::npos;
    };
    EXPECT_FALSE(drawn({"pair", "old.json", "new.json", "10000", "20000"}));
    EXPECT_TRUE(drawn({"pair", "old.json", "new.json", "10000", "20000", "--exact"}));
    EXPECT_FALSE(drawn({"browse", "old.json", "new.json"}, "1\nq\n"));
    // take keeps the features of the block texts of the functions a comparison cannot cut;
    // the others take theirs from the texts. Without any kept (a features file of an analysis
    // without them, and no stamp to tie it), the same comparison.
    std::string log = test::readFile(dir.file("log.txt"));
    for (const char* name : {"old", "new"}) {
        std::string path = dir.file(std::string(name) + ".fea");
        Result<FeatureSet> kept = parseFeaturesFile(test::readFile(path), path);
        ASSERT_TRUE(kept.ok()) << kept.error().text();
        size_t taken = 0;
        for (FunctionFeatures& f : kept.value().functions) {
            taken += f.textTaken;
            f.textTaken = false;
        }
        EXPECT_EQ(taken, 2u);  // pad and worker: entry and check may be cut, and are
        test::writeFile(path, featuresFileImage(kept.value()));
        std::filesystem::remove(dir.file(std::string(name) + ".id"));
    }
    EXPECT_EQ(compare({}), (Categories{{"entry", "identical"}, {"check", "identical"}, {"pad", "identical"},
                                       {"worker", "changed"}}));
    EXPECT_EQ(test::readFile(dir.file("log.txt")), log);
    EXPECT_EQ(test::readFile(dir.file("rows.json")), json);
    // The exact passes keep the graphs as discovered: entry and check hold worker's code.
    EXPECT_EQ(compare({"--exact"}), (Categories{{"entry", "changed"}, {"check", "changed"}, {"pad", "identical"},
                                                {"worker", "changed"}}));
    EXPECT_TRUE(drawn({"browse", "old.json", "new.json", "--exact"}, "3\nq\n"));
}

}  // namespace
}  // namespace qm
