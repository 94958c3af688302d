// The program loaders: what they read from the test programs agrees with readelf, objdump and
// llvm-readobj; damaged files give one error line naming the program; random damage never
// crashes them.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "binhost/LoaderSupport.h"
#include "binhost/ProgramLoader.h"
#include "io/FileKind.h"
#include "programs/TestPrograms.h"
#include "support/ProgramImages.h"
#include "support/TestPaths.h"

using namespace qm::bin;
using qm::Result;
using qm::test::readFile;
using qm::test::testProgram;
using qm::test::testPrograms;

namespace {

// ---- helpers ---------------------------------------------------------------------------

std::string run(const std::string& command) {
    std::string out;
    // The shell runs the command, which is why callers wrap paths in single quotes. Standard
    // output alone is collected, and the exit status pclose returns is dropped, so a tool that
    // fails shows up as short or empty output and the caller's own checks must notice it.
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// "command -v" makes the shell exit with 0 when it can find the tool, and system() then returns 0.
// The tool itself is not run, and the redirections keep the test output free of its path.
bool haveTool(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// getline drops the newlines, so text ending in one gives no empty last line, and empty text gives
// no lines at all: "a\nb\n" becomes {"a", "b"}.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Splits at runs of blanks of whatever length, so the column positions the tools pad to do not
// matter; a blank line gives no tokens. The callers test the count before they index the result.
std::vector<std::string> tokensOf(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

// With base 16 strtoull takes the digits with or without a leading "0x", so readelf's bare
// addresses and llvm-readobj's prefixed ones both go through here. It stops at the first character
// that is not a hex digit, and text without digits gives 0.
uint64_t hex(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 16); }

/// A symbol name without its version ("puts@GLIBC_2.2.5" and "memcpy@@GLIBC_2.14" as the tools show them).
std::string unversioned(const std::string& name) { return name.substr(0, name.find('@')); }

// The literal is split because "\x7fE" would be read as one longer hex escape. A file shorter than
// four bytes simply compares unequal. The test programs for which this is false are the ones
// handed to the PE checks.
bool isElf(const std::string& path) { return readFile(path).compare(0, 4, "\x7f" "ELF") == 0; }

Program loadOrFail(const std::string& path) {
    Result<Program> p = loadProgram(path);
    // An EXPECT rather than an ASSERT, since a function that returns a value cannot use ASSERT.
    // The test goes on with an empty Program, whose missing sections then fail the ASSERTs that
    // follow. The error text is read just when the load failed.
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(p).value() : Program{};
}

/// The program loaded from `bytes`, named `name`, or a failure with its error line.
Program loadBytesOrFail(const std::string& name, const std::string& bytes) {
    Result<Program> p = loadProgramFromBytes(name, bytes);
    EXPECT_TRUE(p) << p.error().text();
    return p ? std::move(p).value() : Program{};
}

/// The error line of loading `bytes`, named `name`; empty when they load.
std::string loadError(const std::string& name, const std::string& bytes) {
    Result<Program> p = loadProgramFromBytes(name, bytes);
    return p ? std::string() : p.error().text();
}

/// The guarantees every loaded program gives the analysis (Program.h).
void expectWellFormed(const Program& p) {
    // An ASSERT leaves this function alone, not the test that called it. A caller that must stop
    // as well has to ask HasFatalFailure(), as the random damage test does.
    ASSERT_FALSE(p.sections.empty());
    for (size_t i = 0; i < p.sections.size(); ++i) {
        const Section& s = p.sections[i];
        EXPECT_GT(s.size, 0u) << s.name;
        // The end of a section must itself fit in 32 bits: address 0xFFFFF000 with size 0xFFF ends
        // at 0xFFFFFFFF and passes, while size 0x1000 ends at 0x100000000 and fails.
        EXPECT_LE(s.address + s.size, 0xFFFFFFFFull) << s.name;
        // Fewer bytes than the size are allowed, because a section such as .bss occupies addresses
        // without having contents in the file.
        EXPECT_LE(s.bytes.size(), s.size) << s.name;
        if (i > 0) {
            // Sections are in address order and do not overlap, though they may touch: one ending
            // at 0x2000 may be followed by one starting at 0x2000. Checking neighbours is enough,
            // as the order carries the rule on to the rest.
            EXPECT_LE(p.sections[i - 1].address + p.sections[i - 1].size, s.address) << s.name;
        }
    }
    // The end address counts as inside here, unlike in a plain containment test, because linkers
    // define symbols that mark the first address after a section.
    auto insideOrEnd = [&](uint64_t a) {
        for (const Section& s : p.sections)
            if (a >= s.address && a <= s.address + s.size) return true;
        return false;
    };
    for (size_t i = 0; i < p.symbols.size(); ++i) {
        EXPECT_TRUE(insideOrEnd(p.symbols[i].address)) << p.symbols[i].name;
        if (i > 0) {
            // Sorted, but equal addresses are allowed: two names for one function are two symbols
            // at the same place.
            EXPECT_LE(p.symbols[i - 1].address, p.symbols[i].address);
        }
    }
    for (uint64_t e : p.entryPoints) {
        const Section* s = findSection(p, e);
        // The null test must be an ASSERT, since the next line reads through the pointer. An entry
        // point has to lie in a section, and that section has to hold code, because analysis
        // starts disassembling there.
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(s->executable);
    }
    for (size_t i = 0; i < p.relocations.size(); ++i) {
        const Relocation& r = p.relocations[i];
        const Section* s = findSection(p, r.address);
        ASSERT_NE(s, nullptr);
        // The whole slot must lie in the section where it starts, so that its 4 or 8 bytes can be
        // read without crossing a border.
        EXPECT_LE(r.address + r.size, s->address + s->size);
        if (i > 0) {
            // Slots are sorted and disjoint: an 8-byte slot at 0x1000 forbids another before
            // 0x1008. This also means no two relocations share an address, which the address-keyed
            // map in crossCheckElf relies on.
            EXPECT_LE(p.relocations[i - 1].address + p.relocations[i - 1].size, r.address);
        }
    }
    for (const Import& imp : p.imports) EXPECT_NE(findSection(p, imp.slotAddress), nullptr) << imp.name;
}

bool skipWithoutPrograms() {
    // On true the caller returns at once, so its test ends as passed with this line in the output,
    // whereas GTEST_SKIP would report a skip.
    if (testPrograms().empty()) {
        std::printf("no test programs were built (QM_TEST_PROGRAMS=OFF or no compilers)\n");
        return true;
    }
    return false;
}

// ---- cross-checks against readelf and objdump --------------------------------------------

void crossCheckElf(const std::string& path) {
    // Adds the path to each failure message raised until this function returns, including those
    // from expectWellFormed, which does not know which file it is checking.
    SCOPED_TRACE(path);
    Program p = loadOrFail(path);
    expectWellFormed(p);
    // An address as readelf and objdump print it (as linked), where the program was loaded.
    auto linked = [&p](const std::string& text) {
        // For a program linked at 0x520000000 and loaded at 0x20000000, the printed address
        // 0x520001040 becomes 0x20001040. Values below the linked base, such as the 0 of an absent
        // address, are left alone, and so is everything when rebasedFrom is 0.
        uint64_t a = hex(text);
        return p.rebasedFrom != 0 && a >= p.rebasedFrom ? a - p.rebasedFrom + p.imageBase : a;
    };

    // Sections: every loaded section readelf lists (zero-filled TLS data aside), in address order.
    std::vector<std::tuple<std::string, uint64_t, uint64_t>> expected;
    for (const std::string& line : linesOf(run("readelf -SW '" + path + "'"))) {
        size_t close = line.find(']');
        if (line.compare(0, 3, "  [") != 0 || close == std::string::npos || line.find("[Nr]") != std::string::npos)
            continue;
        // The row is split after the bracket because "[ 1]" contains a blank and "[12]" does not.
        // From there the tokens are name, type, address, file offset, size, entry size, flags when
        // there are some, and three more numbers.
        auto t = tokensOf(line.substr(close + 1));
        if (t.size() < 9) continue;
        // A section without flags leaves its column blank, which gives nine tokens instead of ten
        // and would put the link number in t[6]. Such a section is not loaded, so the empty text
        // drops it at the 'A' test below.
        std::string flags = t.size() >= 10 ? t[6] : "";
        uint64_t size = hex(t[4]);
        if (flags.find('A') == std::string::npos || size == 0) continue;
        // Zero-filled thread data describes a template for each thread and takes no room in the
        // image; the next section may have the same address. Keeping it would break the one-to-one
        // comparison by index.
        if (t[1] == "NOBITS" && flags.find('T') != std::string::npos) continue;
        expected.emplace_back(t[0], linked(t[2]), size);
    }
    // The section table need not be in address order, while the loader's list is. The rows are
    // sorted so that the two lists can be compared position by position.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return std::get<1>(a) < std::get<1>(b); });
    // A file without section headers gives no rows. Its sections were then taken from elsewhere,
    // so there is nothing from readelf to compare them with.
    if (!expected.empty()) {
        ASSERT_EQ(p.sections.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(p.sections[i].name, std::get<0>(expected[i]));
            EXPECT_EQ(p.sections[i].address, std::get<1>(expected[i])) << std::get<0>(expected[i]);
            EXPECT_EQ(p.sections[i].size, std::get<2>(expected[i])) << std::get<0>(expected[i]);
        }
    }

    // Entry point.
    for (const std::string& line : linesOf(run("readelf -hW '" + path + "'"))) {
        if (line.find("Entry point address:") == std::string::npos) continue;
        uint64_t entry = linked(tokensOf(line).back());
        // An entry address of 0 means in ELF that the file has none, as is common for shared
        // libraries. Otherwise it must come first in entryPoints, ahead of the initialisers.
        if (entry != 0) {
            ASSERT_FALSE(p.entryPoints.empty());
            EXPECT_EQ(p.entryPoints.front(), entry);
        }
    }

    // FUNC symbols of non-zero size, from both tables: each one is a function symbol with its size.
    std::set<std::pair<std::string, uint64_t>> functions;
    std::map<std::pair<std::string, uint64_t>, uint64_t> sizes;
    for (const std::string& line : linesOf(run("readelf -sW '" + path + "'"))) {
        auto t = tokensOf(line);
        // Symbol rows start with a number and a colon, as "12:". The column heading starts with
        // "Num:" and also has eight tokens, so it gets past this test and is dropped by the next
        // one, where its t[3] is "Type".
        if (t.size() < 8 || t[0].back() != ':') continue;
        if ((t[3] != "FUNC" && t[3] != "IFUNC") || t[6] == "UND" || t[6] == "ABS") continue;
        // Base 0 reads a size written in decimal and one written with "0x" alike: "500" and
        // "0x1f4" both give 500.
        uint64_t size = std::strtoull(t[2].c_str(), nullptr, 0);
        if (size == 0) continue;
        // Name and address together form the key, so a function listed in both .dynsym and .symtab
        // counts once, with its version cut off. Two static functions of the same name at
        // different addresses stay apart.
        auto key = std::make_pair(unversioned(t[7]), linked(t[1]));
        functions.insert(key);
        sizes[key] = size;
    }
    std::map<std::pair<std::string, uint64_t>, const Symbol*> ours;
    size_t ourSizedFunctions = 0;
    for (const Symbol& s : p.symbols) {
        if (!s.isFunction || s.size == 0) continue;
        ours[{unversioned(s.name), s.address}] = &s;
    }
    for (const auto& key : functions) {
        auto it = ours.find(key);
        if (it == ours.end()) {
            ADD_FAILURE() << "FUNC symbol " << key.first << " at 0x" << std::hex << key.second << " missing";
            continue;
        }
        EXPECT_EQ(it->second->size, sizes[key]) << key.first;
    }
    // Counts the functions both sides know. A sized function that the loader has and readelf does
    // not list is not counted and does not fail here; the check goes from readelf's list to the
    // loader's.
    for (const auto& entry : ours)
        if (functions.count(entry.first)) ++ourSizedFunctions;
    EXPECT_EQ(ourSizedFunctions, functions.size());

    // Imports: every PLT relocation's slot and name; every GLOB_DAT against an undefined symbol.
    std::set<std::pair<std::string, uint64_t>> importSlots;
    // The loader's names go in as they are, while readelf's are stripped of their version before
    // the lookup. An import that kept "@GLIBC_2.2.5" in its name would therefore be reported as
    // absent.
    for (const Import& imp : p.imports) importSlots.insert({imp.name, imp.slotAddress});
    std::map<uint64_t, const Relocation*> relocAt;
    for (const Relocation& r : p.relocations) relocAt[r.address] = &r;
    size_t pltRelocations = 0;
    bool inRelr = false;
    for (const std::string& line : linesOf(run("readelf -rW '" + path + "'"))) {
        auto t = tokensOf(line);
        // The heading of each relocation section decides how the rows after it are read, until the
        // next heading. Packed relative relocations need this because their rows have no type
        // column to recognise them by.
        if (line.rfind("Relocation section", 0) == 0) inRelr = line.find("'.relr.dyn'") != std::string::npos;
        // A packed slot is printed as a lone address padded to the pointer width, 16 digits for a
        // 64-bit program and 8 for a 32-bit one. The length keeps other one-word lines out.
        if (inRelr && t.size() == 1 && t[0].size() == 2 * p.pointerSize()) {  // packed relative slots
            EXPECT_TRUE(relocAt.count(linked(t[0]))) << "RELR slot " << t[0];
            continue;
        }
        if (t.size() < 3 || (t[2].rfind("R_X86_64_", 0) != 0 && t[2].rfind("R_386_", 0) != 0 &&
                             t[2].rfind("R_AARCH64_", 0) != 0))
            continue;
        uint64_t slot = linked(t[0]);
        const std::string& type = t[2];
        // Both spellings of the i386 type are accepted. The fifth token is the symbol name, so a
        // row without one is passed over instead of being read out of range.
        if ((type == "R_X86_64_JUMP_SLOT" || type == "R_386_JUMP_SLOT" || type == "R_386_JMP_SLOT" ||
             type == "R_AARCH64_JUMP_SLOT") &&
            t.size() >= 5) {
            ++pltRelocations;
            EXPECT_TRUE(importSlots.count({unversioned(t[4]), slot})) << "PLT import " << t[4];
        }
        // The fourth token is the symbol's value. 0 means that the program does not define the
        // symbol and so imports it; a GLOB_DAT for a symbol the program defines itself need not be
        // an import and is not required to be one.
        if ((type == "R_X86_64_GLOB_DAT" || type == "R_386_GLOB_DAT" || type == "R_AARCH64_GLOB_DAT") &&
            t.size() >= 5 && hex(t[3]) == 0) {
            EXPECT_TRUE(importSlots.count({unversioned(t[4]), slot})) << "GOT import " << t[4];
        }
        // A RELATIVE row names no symbol, so its fourth token is the addend, which is the address
        // as linked that the slot will point to. It goes through linked() too, as both the slot
        // and its target move when the program is rebased.
        if ((type == "R_X86_64_RELATIVE" || type == "R_AARCH64_RELATIVE") && t.size() >= 4) {
            auto it = relocAt.find(slot);
            if (it == relocAt.end()) {
                ADD_FAILURE() << "RELATIVE slot 0x" << std::hex << slot << " missing";
                continue;
            }
            EXPECT_EQ(it->second->target, linked(t[3])) << "RELATIVE slot 0x" << std::hex << slot;
        }
        // i386 relocations keep the addend in the slot itself and readelf prints no column for it,
        // so the presence of the slot is all that can be compared here.
        if (type == "R_386_RELATIVE") {
            EXPECT_TRUE(relocAt.count(slot)) << "RELATIVE slot 0x" << std::hex << slot;
        }
    }

    // PLT stubs: objdump's "<name@plt>" labels are exactly the thunks of the imports (the
    // AArch64 ones by the cross binutils' objdump, where installed).
    const std::string objdump = p.machine == Machine::Arm64 ? "aarch64-linux-gnu-objdump" : "objdump";
    if (!haveTool(objdump)) {
        std::printf("%s not installed: the PLT stubs of %s are not checked\n", objdump.c_str(), path.c_str());
        return;
    }
    std::set<std::pair<std::string, uint64_t>> labels;
    // Just the sections that hold stubs are disassembled. A program seldom has all three, and
    // objdump complains on its error output about those it does not find, hence the redirection.
    for (const std::string& line : linesOf(run(objdump + " -d --section=.plt --section=.plt.sec --section=.plt.got '" +
                                               path + "' 2>/dev/null"))) {
        size_t at = line.find("@plt>:");
        size_t open = line.find(" <");
        if (at == std::string::npos || open == std::string::npos) continue;
        if (line.compare(open + 2, 5, "*ABS*") == 0) continue;  // IRELATIVE slots: no import
        // In "0000000000001030 <puts@plt>:" the blank before "<" is at 16 and "@plt>:" at 22, so
        // the name starts at 18 and is 22 - 16 - 2 = 4 characters long: "puts". The text before
        // the blank is the stub's address.
        labels.insert({line.substr(open + 2, at - open - 2), linked(line.substr(0, open))});
    }
    std::set<std::pair<std::string, uint64_t>> thunks;
    for (const Import& imp : p.imports)
        if (imp.thunkAddress != 0) thunks.insert({imp.name, imp.thunkAddress});
    // Equal sets, so a stub the loader missed and a thunk it made up both fail. Imports without a
    // stub, whose thunkAddress is 0, were left out above.
    EXPECT_EQ(thunks, labels);
    // Two empty sets would also be equal. A program with PLT relocations must therefore show at
    // least one label; without any, the minimum is 0 and the line holds trivially.
    EXPECT_GE(labels.size(), std::min<size_t>(pltRelocations, 1));
}

std::vector<std::string> systemElfFiles() {
    std::vector<std::string> out;
    for (const char* f : {"/bin/ls", "/usr/bin/gdb", "/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libstdc++.so.6",
                          "/usr/lib32/libc.so.6", "/lib/x86_64-linux-gnu/libm.so.6"}) {
        std::FILE* probe = std::fopen(f, "rb");
        // What is installed differs from system to system, so files that cannot be opened are left
        // out quietly. The list may come out empty, and the test using it then checks nothing and
        // passes.
        if (!probe) continue;
        std::fclose(probe);
        out.push_back(f);
    }
    return out;
}

TEST(ElfLoader, AgreesWithReadelfAndObjdumpOnEveryElfTestProgram) {
    if (skipWithoutPrograms()) return;
    if (!haveTool("readelf") || !haveTool("objdump")) GTEST_SKIP() << "readelf / objdump not installed";
    size_t checked = 0;
    for (const std::string& path : testPrograms()) {
        if (!isElf(path)) continue;
        crossCheckElf(path);
        ++checked;
    }
    // A floor on the number of programs compared, so that the test cannot pass by finding hardly
    // anything to check.
    EXPECT_GE(checked, 5u);
}

TEST(ElfLoader, AgreesWithReadelfAndObjdumpOnSystemLibrariesAndPrograms) {
    if (!haveTool("readelf") || !haveTool("objdump")) GTEST_SKIP() << "readelf / objdump not installed";
    for (const std::string& path : systemElfFiles()) crossCheckElf(path);
}

// ---- cross-checks against llvm-readobj -----------------------------------------------------

struct ReadobjField {
    // Despite the type's name this holds a whole block: each key with the text that follows ": ",
    // not yet converted to a number.
    std::map<std::string, std::string> values;
};

/// The blocks "Kind {" ... "}" of llvm-readobj output, each as its "Key: value" lines.
std::vector<ReadobjField> readobjBlocks(const std::string& text, const std::string& kind) {
    std::vector<ReadobjField> out;
    bool inside = false;
    int depth = 0;
    for (const std::string& raw : linesOf(text)) {
        // A blank line makes find_first_not_of return npos, and substr would throw on that. Taking
        // the smaller of it and the size gives an empty string instead.
        std::string line = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
        if (!inside) {
            // The whole line must match, so a list heading such as "Sections [" does not start a
            // "Section" block. While outside a block, other lines are ignored.
            if (line == kind + " {") {
                inside = true;
                depth = 1;
                out.emplace_back();
            }
            continue;
        }
        // Depth counts braces so that the "}" of a nested block does not end the outer one. Lines
        // ending in "[" do not change it, and list entries without ": " are dropped further down.
        if (line.size() >= 1 && line.back() == '{') ++depth;
        if (line == "}") {
            if (--depth == 0) inside = false;
            continue;
        }
        // Fields of nested blocks are skipped; otherwise a "Name" in an inner block could be taken
        // for the outer block's own.
        if (depth != 1) continue;
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        // A block can have several "Symbol" lines, and a map holds one value for a key. The
        // present size of the map is appended to make each key distinct: with three values stored
        // the next is "Symbol#3". For other keys emplace keeps the first value and ignores
        // repeats.
        if (key == "Symbol") {
            out.back().values["Symbol#" + std::to_string(out.back().values.size())] = line.substr(colon + 2);
        } else {
            out.back().values.emplace(key, line.substr(colon + 2));
        }
    }
    return out;
}

/// "   Key: value" anywhere in the output.
std::string readobjValue(const std::string& text, const std::string& key) {
    // Gives the first line that starts with the key after its indentation. A key that does not
    // occur gives an empty string, which hex() turns into 0.
    for (const std::string& raw : linesOf(text)) {
        std::string line = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
        if (line.compare(0, key.size() + 2, key + ": ") == 0) return line.substr(key.size() + 2);
    }
    return {};
}

void crossCheckPe(const std::string& path) {
    SCOPED_TRACE(path);
    Program p = loadOrFail(path);
    expectWellFormed(p);
    const std::string tool = "llvm-readobj-14";
    std::string headers = run(tool + " --file-headers --sections '" + path + "'");
    // An image linked above 4 GiB is loaded rebased: its addresses are those of the image as
    // loaded, each RVA from the loaded base.
    uint64_t linked = hex(readobjValue(headers, "ImageBase"));
    // A rebased program remembers the base it was linked at in rebasedFrom; for one loaded where
    // it was linked that field is 0 and imageBase is itself the linked base.
    EXPECT_EQ(p.rebasedFrom != 0 ? p.rebasedFrom : p.imageBase, linked);
    const uint64_t base = p.imageBase;
    uint64_t entry = hex(readobjValue(headers, "AddressOfEntryPoint"));
    // An entry RVA of 0 means the image has none, which a DLL may do. Otherwise the entry must be
    // the first of entryPoints, at the loaded base plus the RVA.
    if (entry != 0) {
        ASSERT_FALSE(p.entryPoints.empty());
        EXPECT_EQ(p.entryPoints.front(), base + entry);
    }

    // Sections (debugging data aside), with their permissions.
    std::vector<ReadobjField> sections = readobjBlocks(headers, "Section");
    std::map<int, uint64_t> sectionAddress;
    size_t loaded = 0;
    for (const ReadobjField& s : sections) {
        // llvm-readobj prints the name followed by its raw bytes in parentheses, as ".text (2E 74
        // ...)", so the text is cut at the first blank.
        std::string name = s.values.at("Name").substr(0, s.values.at("Name").find(' '));
        uint64_t rva = hex(s.values.at("VirtualAddress"));
        uint64_t size = hex(s.values.at("VirtualSize"));
        // Stored before the debugging sections are passed over, so that the numbers used by the
        // symbol check below resolve for them too.
        sectionAddress[std::atoi(s.values.at("Number").c_str())] = base + rva;
        if (name.rfind(".debug", 0) == 0) continue;
        ++loaded;
        const Section* ours = findSection(p, base + rva);
        ASSERT_NE(ours, nullptr) << name;
        EXPECT_EQ(ours->name, name);
        EXPECT_EQ(ours->address, base + rva);
        // A virtual size of 0 means that the raw data size gives the extent. The loader has to
        // make the same choice, or the section would have size 0, which expectWellFormed forbids.
        EXPECT_EQ(ours->size, size != 0 ? size : hex(s.values.at("RawDataSize"))) << name;
    }
    // Each listed section was found above; with equal counts the loader can have no others,
    // debugging sections among them.
    EXPECT_EQ(p.sections.size(), loaded);

    // Imports: name, library and IAT slot of every one.
    std::string importText = run(tool + " --coff-imports '" + path + "'");
    std::set<std::tuple<std::string, std::string, uint64_t>> expectedImports;
    {
        std::string library;
        uint64_t iat = 0;
        unsigned index = 0;
        for (const std::string& raw : linesOf(importText)) {
            std::string line = raw.substr(std::min(raw.find_first_not_of(' '), raw.size()));
            // The lines come in the order library name, table addresses, symbols. A new library
            // restarts the count, because each has its own import address table.
            if (line.rfind("Name: ", 0) == 0) library = line.substr(6), index = 0;
            if (line.rfind("ImportAddressTableRVA: ", 0) == 0) iat = hex(line.substr(23));
            if (line.rfind("Symbol: ", 0) == 0) {
                std::string sym = line.substr(8);
                // The number after a symbol, in " (123)", is cut off. For an import by ordinal the
                // line is "Symbol:  (12)", of which " (12)" remains after the key; the cut then
                // falls at 0 and leaves the empty name tested next.
                sym = sym.substr(0, sym.rfind(" ("));
                if (sym.empty()) {  // by ordinal: "Symbol:  (12)"
                    // From "12)" atoi reads 12 and stops at the bracket, giving "ordinal_12", the
                    // form in which the loader names such imports.
                    std::string ordinal = line.substr(line.rfind('(') + 1);
                    sym = "ordinal_" + std::to_string(std::atoi(ordinal.c_str()));
                }
                // Symbols fill the table one pointer apart. In a 64-bit image with its table at
                // RVA 0x8000 the third symbol has index 2 and its slot is at base + 0x8010.
                expectedImports.insert({sym, library, base + iat + index * p.pointerSize()});
                ++index;
            }
        }
    }
    std::set<std::tuple<std::string, std::string, uint64_t>> ourImports;
    for (const Import& imp : p.imports) ourImports.insert({imp.name, imp.library, imp.slotAddress});
    EXPECT_EQ(ourImports, expectedImports);

    // Exports: named exports are exported symbols at their addresses.
    std::set<std::pair<std::string, uint64_t>> exported;
    for (const Symbol& s : p.symbols)
        if (s.isExported) exported.insert({s.name, s.address});
    size_t namedExports = 0;
    for (const ReadobjField& e : readobjBlocks(run(tool + " --coff-exports '" + path + "'"), "Export")) {
        auto name = e.values.find("Name");
        // A function exported by ordinal alone has no name to look up. It is left out of the count
        // as well, so the comparison of the totals below still holds.
        if (name == e.values.end() || name->second.empty()) continue;
        ++namedExports;
        EXPECT_TRUE(exported.count({name->second, base + hex(e.values.at("RVA"))})) << name->second;
    }
    // Each named export was found above, so equal totals show that the loader marks nothing else
    // as exported. A name exported without being found in the list would make the left side
    // larger.
    EXPECT_EQ(exported.size(), namedExports);

    // Base relocations: every HIGHLOW / DIR64 slot, and nothing else besides the IAT slots.
    std::set<uint64_t> expectedSlots;
    for (const ReadobjField& e : readobjBlocks(run(tool + " --coff-basereloc '" + path + "'"), "Entry")) {
        const std::string& type = e.values.at("Type");
        // These are the types that relocate a full pointer, 4 bytes for HIGHLOW and 8 for DIR64.
        // Entries that merely pad a block to its alignment have another type and are dropped.
        if (type == "HIGHLOW" || type == "DIR64") expectedSlots.insert(base + hex(e.values.at("Address")));
    }
    std::set<uint64_t> ourSlots;
    for (const Relocation& r : p.relocations) {
        // The loader also lists the import address table slots as relocations, and these do not
        // come from the base relocation table, so they must be set aside before the two sets are
        // compared.
        if (r.isImportSlot) continue;
        ourSlots.insert(r.address);
        EXPECT_EQ(r.size, p.pointerSize());
    }
    EXPECT_EQ(ourSlots, expectedSlots);

    // COFF symbols: every function symbol (external or static, in a section, function type or
    // in code) is one of ours, as a function.
    std::set<std::pair<std::string, uint64_t>> ourFunctions;
    for (const Symbol& s : p.symbols)
        if (s.isFunction) ourFunctions.insert({s.name, s.address});
    std::set<std::pair<std::string, uint64_t>> expectedFunctions;
    for (const ReadobjField& s : readobjBlocks(run(tool + " --symbols '" + path + "'"), "Symbol")) {
        const std::string& name = s.values.at("Name");
        const std::string& storage = s.values.at("StorageClass");
        const std::string& section = s.values.at("Section");
        // Names starting with a dot, such as ".text", stand for sections and not for functions,
        // although they are static symbols lying in code.
        if (name.empty() || name[0] == '.') continue;
        if (storage.rfind("External", 0) != 0 && storage.rfind("Static", 0) != 0) continue;
        // The section is printed with its number in parentheses, as ".text (1)". Real sections are
        // numbered from 1; 0 and the negative numbers mark undefined, absolute and debugging
        // symbols, which have no address in the image.
        size_t open = section.rfind('(');
        int number = open == std::string::npos ? 0 : std::atoi(section.c_str() + open + 1);
        if (number < 1 || !sectionAddress.count(number)) continue;
        // The value is printed in decimal and counts from the start of the section, hence base 10
        // here and not hex(). A value of 16 in a section at 0x401000 gives 0x401010.
        uint64_t address = sectionAddress[number] + std::strtoull(s.values.at("Value").c_str(), nullptr, 10);
        const Section* in = findSection(p, address);
        // Either sign is enough: the symbol has function type, or it lies in an executable
        // section. Assembly routines and compiler helpers often lack the type.
        bool function = s.values.at("ComplexType").rfind("Function", 0) == 0 || (in && in->executable);
        if (function) expectedFunctions.insert({name, address});
    }
    for (const auto& f : expectedFunctions)
        EXPECT_TRUE(ourFunctions.count(f)) << "function symbol " << f.first;
    // The reverse direction. An exported function may be absent from the COFF symbols, or the
    // symbols may be stripped, so a name known from the export table is accepted too.
    for (const auto& f : ourFunctions)
        EXPECT_TRUE(expectedFunctions.count(f) || exported.count(f)) << "extra function symbol " << f.first;
}

TEST(PeLoader, AgreesWithLlvmReadobjOnEveryPeTestProgram) {
    if (skipWithoutPrograms()) return;
    if (!haveTool("llvm-readobj-14")) GTEST_SKIP() << "llvm-readobj-14 not installed";
    size_t checked = 0;
    for (const std::string& path : testPrograms()) {
        if (isElf(path)) continue;
        crossCheckPe(path);
        ++checked;
    }
    EXPECT_GE(checked, 3u);
}

// ---- what the analysis relies on -----------------------------------------------------------

const Symbol* symbolNamed(const Program& p, const std::string& name) {
    // Gives the first symbol of that name or null. The pointer goes into p.symbols, so the Program
    // must outlive it and its list must not change meanwhile.
    for (const Symbol& s : p.symbols)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(ProgramLoader, OperatorTablePointersAreRelocationSlotsTargetingTheOperatorFunctions) {
    if (skipWithoutPrograms()) return;
    struct Case {
        const char* program;
        const char* prefix;  // of the C names in the symbol table
    };
    // 32-bit PE programs put an underscore before C names, so the same symbols are looked up as
    // "_operators" and "_opAdd" there. The ELF programs, the i386 one included, use the plain
    // names.
    for (const Case& c : {Case{"calc-x64-pie", ""}, Case{"calc-x64-relr", ""}, Case{"calc-i386-pie", ""}, Case{"libcalc-x64.so", ""},
                          Case{"calc-pe32.exe", "_"}, Case{"calc-pe64.exe", ""}, Case{"calc-pe64.dll", ""}}) {
        std::string path = testProgram(c.program);
        if (path.empty()) continue;
        SCOPED_TRACE(path);
        Program p = loadOrFail(path);
        const Symbol* table = symbolNamed(p, std::string(c.prefix) + "operators");
        ASSERT_NE(table, nullptr);
        std::set<uint64_t> operatorFunctions;
        for (const char* op : {"opAdd", "opSub", "opMul", "opDiv", "opMod", "opMax", "opMin"}) {
            const Symbol* f = symbolNamed(p, std::string(c.prefix) + op);
            // An optimiser may merge or inline a tiny operator; those absent are not required.
            if (f) operatorFunctions.insert(f->address);
        }
        // A set of addresses, so operators merged into one body count once. Five distinct ones of
        // the seven must remain, or the comparison with the table would say little.
        ASSERT_GE(operatorFunctions.size(), 5u);
        const uint64_t entry = 2ull * p.pointerSize();  // {name, apply}
        std::set<uint64_t> targets;
        for (unsigned i = 0; i < 7; ++i) {
            // The function pointer is the second field of an entry. For entry 2 of a 64-bit
            // program the slot is at table + 2 * 16 + 8 = table + 40, and in a 32-bit one at table
            // + 2 * 8 + 4 = table + 20.
            uint64_t slot = table->address + i * entry + p.pointerSize();
            auto it = std::find_if(p.relocations.begin(), p.relocations.end(),
                                   [&](const Relocation& r) { return r.address == slot; });
            ASSERT_NE(it, p.relocations.end()) << "no relocation at the apply slot of entry " << i;
            EXPECT_EQ(it->size, p.pointerSize());
            EXPECT_FALSE(it->isImportSlot);
            targets.insert(it->target);
        }
        // Checked from the functions found to the targets and not the other way round: the table
        // still has seven slots when a symbol was dropped, and that slot's target is then unknown
        // here.
        for (uint64_t f : operatorFunctions) EXPECT_TRUE(targets.count(f)) << std::hex << f;
    }
}

TEST(ProgramLoader, ImportsNameTheirLibraryAndPltStubsCoverEveryLayout) {
    if (skipWithoutPrograms()) return;
    // calc-x64: lazy .plt; calc-x64-pie: IBT .plt.sec with -z now and .plt.got; calc-i386: absolute
    // jumps; calc-i386-pie: jumps relative to the GOT base in %ebx.
    for (const char* name : {"calc-x64", "calc-x64-pie", "calc-i386", "calc-i386-pie", "shapes-x64"}) {
        std::string path = testProgram(name);
        if (path.empty()) continue;
        SCOPED_TRACE(path);
        Program p = loadOrFail(path);
        bool sawPrintf = false;
        for (const Import& imp : p.imports) {
            if (imp.name != "printf") continue;
            sawPrintf = true;
            EXPECT_EQ(imp.library, "libc.so.6");
            EXPECT_NE(imp.thunkAddress, 0u);
            const Section* s = findSection(p, imp.thunkAddress);
            ASSERT_NE(s, nullptr);
            // A prefix test, so that .plt, .plt.sec and .plt.got are all accepted: which of them
            // holds the stub depends on how the program was linked.
            EXPECT_EQ(s->name.rfind(".plt", 0), 0u) << s->name;
        }
        // The checks in the loop run just for an import called printf, so without this line a
        // program in which none was found would pass.
        EXPECT_TRUE(sawPrintf);
        auto slot = std::find_if(p.relocations.begin(), p.relocations.end(),
                                 [](const Relocation& r) { return r.symbol == "printf"; });
        ASSERT_NE(slot, p.relocations.end());
        EXPECT_TRUE(slot->isImportSlot);
        // An import slot has no target inside the program: its address is known when the system
        // loads the library. The symbol name tells what it will point to, and the target stays 0.
        EXPECT_EQ(slot->target, 0u);
    }
}

TEST(ProgramLoader, MsvcStyleProgramsCarryMsvcMangledNames) {
    std::string lib = testProgram("msvc_lib.dll");
    std::string app = testProgram("msvc_app.exe");
    if (lib.empty() || app.empty()) GTEST_SKIP() << "MSVC-style programs not built";
    Program dll = loadOrFail(lib);
    EXPECT_TRUE(dll.isLibrary);
    EXPECT_EQ(dll.machine, Machine::X86);
    const Symbol* checksum = symbolNamed(dll, "?checksum@text@@YAIPBEI@Z");
    ASSERT_NE(checksum, nullptr);
    EXPECT_TRUE(checksum->isFunction);
    EXPECT_TRUE(checksum->isExported);
    const Symbol* step = symbolNamed(dll, "?step@LimitedCounter@@UAEHH@Z");
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->isFunction);
    const Symbol* vtable = symbolNamed(dll, "??_7LimitedCounter@@6B@");
    ASSERT_NE(vtable, nullptr);
    // A vtable lies in read-only data, so it must not be taken for code although it is a symbol
    // with a mangled name like the functions'.
    EXPECT_FALSE(vtable->isFunction);
    // The vtable's slots are base relocations pointing at the virtual methods.
    bool stepInVtable = false;
    // Looks through the first 16 bytes of the vtable, which are four slots in this 32-bit DLL, for
    // one whose relocation points at the method. The position is left open.
    for (const Relocation& r : dll.relocations)
        if (r.address >= vtable->address && r.address < vtable->address + 16 && r.target == step->address)
            stepInVtable = true;
    EXPECT_TRUE(stepInVtable);

    Program exe = loadOrFail(app);
    EXPECT_FALSE(exe.isLibrary);
    const Symbol* thunk = symbolNamed(exe, "?classify@@YAHH@Z");
    ASSERT_NE(thunk, nullptr);
    auto imp = std::find_if(exe.imports.begin(), exe.imports.end(),
                            [](const Import& i) { return i.name == "?classify@@YAHH@Z"; });
    ASSERT_NE(imp, exe.imports.end());
    EXPECT_EQ(imp->library, "msvc_lib.dll");
    // The program's own symbol for the imported function and the thunk found by the loader must be
    // the same address, so that a call to the stub can be shown as a call to the import.
    EXPECT_EQ(imp->thunkAddress, thunk->address);
    // lld-link packs the thunks of all imports one after another: each one is found.
    for (const Import& i : exe.imports) EXPECT_NE(i.thunkAddress, 0u) << i.name;
}

TEST(ProgramLoader, MingwThunksAreTheStubsNamedAfterTheirImportsAndTailCallsAreNot) {
    for (const char* name : {"calc-pe32.exe", "shapes-pe64.exe"}) {
        std::string path = testProgram(name);
        if (path.empty()) continue;
        SCOPED_TRACE(path);
        Program p = loadOrFail(path);
        std::map<uint64_t, std::set<std::string>> namesAt;
        // Several names can stand at one address, so a set is kept for each, and the import has to
        // match one of them.
        for (const Symbol& s : p.symbols) namesAt[s.address].insert(s.name);
        size_t withThunk = 0;
        for (const Import& imp : p.imports) {
            if (imp.thunkAddress == 0) continue;
            ++withThunk;
            // mingw's import libraries name each thunk after its import (i386 adds "_", stdcall
            // names carry "@N", and old names such as strdup stand for _strdup). A jump through
            // a slot at the end of a function (a tail call) carries no symbol and fails here.
            auto core = [](const std::string& n) {
                // "_ExitProcess@4" is cut at the "@" to "_ExitProcess", and the leading
                // underscores go next, leaving "ExitProcess". Both names being compared are
                // treated alike. A name made up of underscores alone becomes empty instead of
                // throwing.
                std::string c = n.substr(0, n.find('@'));
                return c.substr(std::min(c.find_first_not_of('_'), c.size()));
            };
            bool named = false;
            // Indexing the map with an address that has no symbol adds an empty set, the loop then
            // finds nothing, and the import fails below. That is how a thunk placed in the middle
            // of a function is noticed.
            for (const std::string& n : namesAt[imp.thunkAddress])
                if (core(n) == core(imp.name)) named = true;
            EXPECT_TRUE(named) << imp.name << " at 0x" << std::hex << imp.thunkAddress;
        }
        // Imports without a thunk are passed over above, so a loader that found no thunks would
        // otherwise pass.
        EXPECT_GE(withThunk, 10u);
    }
}

TEST(ProgramLoader, EntryPointsIncludeInitialisersAndTlsCallbacks) {
    if (skipWithoutPrograms()) return;
    std::string elf = testProgram("calc-x64");
    if (!elf.empty()) {
        Program p = loadOrFail(elf);
        const Symbol* start = symbolNamed(p, "_start");
        const Symbol* frameDummy = symbolNamed(p, "frame_dummy");
        const Symbol* dtors = symbolNamed(p, "__do_global_dtors_aux");
        // Checked together before use, because the lines below read their addresses.
        ASSERT_TRUE(start && frameDummy && dtors);
        ASSERT_FALSE(p.entryPoints.empty());
        EXPECT_EQ(p.entryPoints[0], start->address);
        // Exactly once: a function reached both from the header and from an initialiser table must
        // not be listed twice.
        auto has = [&](uint64_t a) { return std::count(p.entryPoints.begin(), p.entryPoints.end(), a) == 1; };
        EXPECT_TRUE(has(frameDummy->address));  // from .init_array
        EXPECT_TRUE(has(dtors->address));       // from .fini_array
        EXPECT_TRUE(has(symbolNamed(p, "_init")->address));
    }
    std::string pe = testProgram("calc-pe64.exe");
    if (!pe.empty()) {
        Program p = loadOrFail(pe);
        const Symbol* tls = symbolNamed(p, "__dyn_tls_init");
        ASSERT_NE(tls, nullptr);
        // A TLS callback runs before the entry point, called by the system and not from the
        // program's code, so it has to be found through the TLS directory. Its place in the list
        // is left open.
        EXPECT_NE(std::find(p.entryPoints.begin(), p.entryPoints.end(), tls->address), p.entryPoints.end());
    }
}

TEST(ProgramLoader, PositionIndependentProgramsKeepTheirLinkAddresses) {
    std::string pie = testProgram("calc-x64-pie");
    std::string so = testProgram("libcalc-x64.so");
    std::string exe = testProgram("calc-x64");
    if (pie.empty() || so.empty() || exe.empty()) GTEST_SKIP();
    Program a = loadOrFail(pie), b = loadOrFail(so), c = loadOrFail(exe);
    EXPECT_TRUE(a.isPositionIndependent);
    EXPECT_FALSE(a.isLibrary);
    // The base is that of the file. No load address is invented for a position-independent
    // program, so its addresses match what other tools print.
    EXPECT_EQ(a.imageBase, 0u);
    EXPECT_TRUE(b.isPositionIndependent);
    EXPECT_TRUE(b.isLibrary);
    EXPECT_FALSE(c.isPositionIndependent);
    EXPECT_EQ(c.imageBase, 0x400000u);
    // The library exports its API.
    const Symbol* run = symbolNamed(b, "calcRun");
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->isExported);
    EXPECT_TRUE(run->isFunction);
}

// ---- headers the loader must read in their rarer forms -------------------------------------

template <class T>
T get(const std::string& bytes, size_t offset) {
    // Copied out with memcpy because the offset need not be aligned for T. Nothing checks the
    // bounds: the offset plus the size of T must lie in the file, so a damage that shortens the
    // bytes must come after the reads it needs. Values are taken in the host's byte order.
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}
// The width written is that of T, so callers with a plain number name the type: put<Elf64_Half>
// changes two bytes, while a bare int literal would overwrite four and damage the next field too.
template <class T>
void put(std::string& bytes, size_t offset, T v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
}

/// Index of the section named `name` in a 64-bit ELF file.
size_t elf64Section(const std::string& bytes, const std::string& name) {
    auto eh = get<Elf64_Ehdr>(bytes, 0);
    auto strtab = get<Elf64_Shdr>(bytes, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr));
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        auto sh = get<Elf64_Shdr>(bytes, eh.e_shoff + i * sizeof(Elf64_Shdr));
        // The stored name is compared up to its terminating zero, so ".data" does not match
        // ".data.rel.ro".
        if (name == bytes.c_str() + strtab.sh_offset + sh.sh_name) return i;
    }
    ADD_FAILURE() << "no section " << name;
    // The test is already marked as failed; index 0 lets it run on with the null section's header,
    // which lies in the file.
    return 0;
}
/// File offset of the header of the section named `name` in a 64-bit ELF file.
size_t elf64SectionHeader(const std::string& bytes, const std::string& name) {
    return get<Elf64_Ehdr>(bytes, 0).e_shoff + elf64Section(bytes, name) * sizeof(Elf64_Shdr);
}

bool sameLoad(const Program& a, const Program& b) {
    // Symbols, imports and relocations are compared by number, entry points and sections by
    // content. That is enough for two readings of the same program bytes that differ in how the
    // section table is described.
    if (a.sections.size() != b.sections.size() || a.symbols.size() != b.symbols.size() ||
        a.imports.size() != b.imports.size() || a.relocations.size() != b.relocations.size() ||
        a.entryPoints != b.entryPoints)
        return false;
    for (size_t i = 0; i < a.sections.size(); ++i)
        if (a.sections[i].address != b.sections[i].address || a.sections[i].bytes != b.sections[i].bytes) return false;
    return true;
}

TEST(ElfLoader, ReadsExtendedSectionNumbering) {
    std::string path = testProgram("calc-x64");
    if (path.empty()) GTEST_SKIP();
    std::string bytes = readFile(path);
    // Read before the changes below, because the count and the name table index are copied from it
    // into section 0 and then erased in the file header.
    auto eh = get<Elf64_Ehdr>(bytes, 0);
    // The count and the name table index move into section 0, as in files of 65280+ sections.
    put<Elf64_Xword>(bytes, eh.e_shoff + offsetof(Elf64_Shdr, sh_size), eh.e_shnum);
    put<Elf64_Word>(bytes, eh.e_shoff + offsetof(Elf64_Shdr, sh_link), eh.e_shstrndx);
    put<Elf64_Half>(bytes, offsetof(Elf64_Ehdr, e_shnum), 0);
    // This value in the header says that the real index is in the sh_link field of section 0, as a
    // count of 0 says that the real count is in its sh_size.
    put<Elf64_Half>(bytes, offsetof(Elf64_Ehdr, e_shstrndx), SHN_XINDEX);
    EXPECT_TRUE(sameLoad(loadBytesOrFail("calc", bytes), loadOrFail(path)));
}

TEST(ElfLoader, WithoutSectionHeadersTakesSegmentsAndStillFindsImportsAndRelocations) {
    for (const char* name : {"calc-x64-pie", "calc-i386"}) {
        std::string path = testProgram(name);
        if (path.empty()) continue;
        SCOPED_TRACE(path);
        std::string bytes = readFile(path);
        Program full = loadOrFail(path);
        bool is64 = bytes[EI_CLASS] == ELFCLASS64;
        // Drop the section header table, as sstrip does.
        if (is64) {
            put<Elf64_Off>(bytes, offsetof(Elf64_Ehdr, e_shoff), 0);
            put<Elf64_Half>(bytes, offsetof(Elf64_Ehdr, e_shnum), 0);
            put<Elf64_Half>(bytes, offsetof(Elf64_Ehdr, e_shstrndx), 0);
        } else {
            put<Elf32_Off>(bytes, offsetof(Elf32_Ehdr, e_shoff), 0);
            put<Elf32_Half>(bytes, offsetof(Elf32_Ehdr, e_shnum), 0);
            put<Elf32_Half>(bytes, offsetof(Elf32_Ehdr, e_shstrndx), 0);
        }
        Program bare = loadBytesOrFail(name, bytes);
        expectWellFormed(bare);
        ASSERT_FALSE(bare.sections.empty());
        EXPECT_EQ(bare.sections[0].name, "segment0");
        // Entry points come from the file header and the dynamic section's initialiser tables,
        // which do not need section headers, so none may be lost.
        EXPECT_EQ(bare.entryPoints, full.entryPoints);
        // The dynamic symbols stay (counted from the hash table); the imports and their stubs too.
        ASSERT_EQ(bare.imports.size(), full.imports.size());
        // Compared by index, so the order of the imports must not depend on whether section
        // headers are present. The thunks must also be found without a section called .plt to look
        // in.
        for (size_t i = 0; i < full.imports.size(); ++i) {
            EXPECT_EQ(bare.imports[i].name, full.imports[i].name);
            EXPECT_EQ(bare.imports[i].slotAddress, full.imports[i].slotAddress);
            EXPECT_EQ(bare.imports[i].thunkAddress, full.imports[i].thunkAddress) << full.imports[i].name;
        }
        EXPECT_EQ(bare.relocations.size(), full.relocations.size());
        EXPECT_LT(bare.symbols.size(), full.symbols.size());  // .symtab is gone with the headers
    }
}

// ---- damaged files -------------------------------------------------------------------------

struct Damage {
    const char* what;
    const char* program;
    // Changes the bytes in place. It gets the undamaged program, so it may look up sections and
    // fields in it before it writes.
    std::function<void(std::string&)> apply;
    std::string expected;  // a part of the error line (after "NAME: ")
};

// The 32-bit field at 0x3c of the DOS header holds the file offset of the PE signature, from which
// the offsets in these helpers are counted.
uint32_t peHeader(const std::string& b) { return get<uint32_t>(b, 0x3c); }
// The optional header follows the 4-byte signature and the 20-byte file header, 24 bytes on.
uint32_t peOptional(const std::string& b) { return peHeader(b) + 24; }
// The section table follows the optional header, whose length varies and is given in the file
// header at offset 20 from the signature.
uint32_t peSectionTable(const std::string& b) { return peOptional(b) + get<uint16_t>(b, peHeader(b) + 20); }
uint32_t peSectionHeader(const std::string& b, const std::string& name) {
    uint16_t count = get<uint16_t>(b, peHeader(b) + 6);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = peSectionTable(b) + 40 * i;
        // A section name fills up to 8 bytes and has no terminating zero when it uses them all,
        // hence the bounded comparison.
        if (std::strncmp(b.data() + at, name.c_str(), 8) == 0) return at;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
}
/// The file offset of an RVA, through the section table.
uint32_t peOffsetOf(const std::string& b, uint32_t rva) {
    uint16_t count = get<uint16_t>(b, peHeader(b) + 6);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = peSectionTable(b) + 40 * i;
        uint32_t va = get<uint32_t>(b, at + 12), raw = get<uint32_t>(b, at + 16), ptr = get<uint32_t>(b, at + 20);
        // With a section at RVA 0x2000, 0x400 bytes of data and file offset 0x600, RVA 0x2010
        // gives 0x610. The raw size is the limit, not the virtual one, since addresses past the
        // data have no place in the file.
        if (rva >= va && rva < va + raw) return ptr + (rva - va);
    }
    ADD_FAILURE() << "rva not in the file";
    return 0;
}
uint32_t peDirectory(const std::string& b, unsigned index) {
    bool plus = get<uint16_t>(b, peOptional(b)) == 0x20b;
    // The table of directories starts at 112 in a PE32+ optional header and at 96 in a PE32 one,
    // and each entry is 8 bytes, its RVA first. The callers use index 0 for exports, 1 for imports
    // and 5 for base relocations.
    return get<uint32_t>(b, peOptional(b) + (plus ? 112 : 96) + 8 * index);
}

std::vector<Damage> damages() {
    std::vector<Damage> d;
    // ELF, 64-bit
    d.push_back({"truncated inside the identification", "calc-x64", [](std::string& b) { b.resize(12); },
                 "truncated ELF header (the file ends at offset 0xc)"});
    d.push_back({"truncated inside the header", "calc-x64", [](std::string& b) { b.resize(63); },
                 "truncated ELF header (the file ends at offset 0x3f, the header needs 0x40 bytes)"});
    d.push_back({"section count beyond the file", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shnum), 40000); },
                 "section header table runs past the end of the file (offset 0x"});
    d.push_back({"section table cut off", "calc-x64", [](std::string& b) { b.resize(b.size() - 100); },
                 "section header table runs past the end of the file"});
    // The offset becomes 0xFFFFFFFFFFFFFFF7. Adding the 64 bytes of one header wraps round to
    // 0x37, which lies well within the file, so a bounds check that adds first and compares
    // afterwards would accept it.
    d.push_back({"section table offset beyond the file", "calc-x64",
                 [](std::string& b) { put<Elf64_Off>(b, offsetof(Elf64_Ehdr, e_shoff), ~0ull - 8); },
                 "section header table runs past the end of the file"});
    d.push_back({"odd section header size", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shentsize), 12); },
                 "unexpected section header entry size 12 (offset 0x3a)"});
    d.push_back({"odd program header size", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_phentsize), 12); },
                 "unexpected program header entry size 12 (offset 0x36)"});
    d.push_back({"odd dynamic symbol size", "calc-x64",
                 [](std::string& b) {
                     // The size of a dynamic symbol is not in a header but in an entry of the
                     // dynamic section, so the entries are walked until the tag is met. 12 is half
                     // of the real 24.
                     auto dyn = get<Elf64_Shdr>(b, elf64SectionHeader(b, ".dynamic"));
                     for (size_t at = dyn.sh_offset; at < dyn.sh_offset + dyn.sh_size; at += sizeof(Elf64_Dyn))
                         if (get<Elf64_Dyn>(b, at).d_tag == DT_SYMENT)
                             put<Elf64_Xword>(b, at + offsetof(Elf64_Dyn, d_un), 12);
                 },
                 "unexpected dynamic symbol entry size 12 (offset 0x"});
    d.push_back({"section name table without contents", "calc-x64",
                 [](std::string& b) {
                     auto eh = get<Elf64_Ehdr>(b, 0);
                     put<Elf64_Word>(b, eh.e_shoff + eh.e_shstrndx * sizeof(Elf64_Shdr) + offsetof(Elf64_Shdr, sh_type),
                                     SHT_NOBITS);
                 },
                 "the section name table has no contents (section header at offset 0x"});
    d.push_back({"program header count beyond the file", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_phnum), 60000); },
                 "program header table runs past the end of the file"});
    d.push_back({"section contents beyond the file", "calc-x64",
                 [](std::string& b) {
                     // The offset is 64 KiB below 2^64, so adding a section size larger than that
                     // would wrap; the check has to hold without such a sum.
                     put<Elf64_Off>(b, elf64SectionHeader(b, ".text") + offsetof(Elf64_Shdr, sh_offset),
                                    0xFFFFFFFFFFFF0000ull);
                 },
                 "section .text runs past the end of the file"});
    d.push_back({"section name with a newline", "calc-x64",
                 [](std::string& b) {
                     // The header's offset is looked up while the section still has its name. Its
                     // 'x', at index 3, then becomes a newline, and the bad file offset brings
                     // about an error that quotes the name. The newline must come out as "\x0a",
                     // or the message would be two lines.
                     size_t at = elf64SectionHeader(b, ".text");
                     auto sh = get<Elf64_Shdr>(b, at);
                     auto names = get<Elf64_Shdr>(b, get<Elf64_Ehdr>(b, 0).e_shoff +
                                                         get<Elf64_Ehdr>(b, 0).e_shstrndx * sizeof(Elf64_Shdr));
                     b[names.sh_offset + sh.sh_name + 3] = '\n';
                     put<Elf64_Off>(b, at + offsetof(Elf64_Shdr, sh_offset), 0xFFFFFFFFFFFF0000ull);
                 },
                 "section .te\\x0at runs past the end of the file (offset 0x"});
    d.push_back({"section size beyond the file", "calc-x64",
                 [](std::string& b) {
                     put<Elf64_Xword>(b, elf64SectionHeader(b, ".rodata") + offsetof(Elf64_Shdr, sh_size), 1ull << 62);
                 },
                 "section .rodata runs past the end of the file"});
    d.push_back({"overlapping sections", "calc-x64",
                 [](std::string& b) {
                     // .data is moved to 4 bytes after the start of .text, so the ranges cross
                     // although neither section has anything wrong by itself.
                     auto text = get<Elf64_Shdr>(b, elf64SectionHeader(b, ".text"));
                     put<Elf64_Addr>(b, elf64SectionHeader(b, ".data") + offsetof(Elf64_Shdr, sh_addr), text.sh_addr + 4);
                 },
                 "overlap"});
    d.push_back({"section above 4 GiB", "calc-x64",
                 [](std::string& b) {
                     put<Elf64_Addr>(b, elf64SectionHeader(b, ".bss") + offsetof(Elf64_Shdr, sh_addr), 0x100000000ull);
                 },
                 "section .bss (0x100000000, "});
    d.push_back({"sections claiming the file many times over", "calc-x64",
                 [](std::string& b) {
                     // Every section header made a copy of .text's contents at its own address.
                     auto eh = get<Elf64_Ehdr>(b, 0);
                     auto text = get<Elf64_Shdr>(b, elf64SectionHeader(b, ".text"));
                     // From offset 0x1000 to the end of the file, so each section passes the
                     // bounds check on its own; it is the sum of them that exceeds the file. This
                     // bounds how much memory a small file can make the loader take.
                     text.sh_size = b.size() - 0x1000;
                     text.sh_offset = 0x1000;
                     for (size_t i = 1; i < eh.e_shnum; ++i) {
                         // 16 MiB apart, so the copies do not overlap and the overlap error does
                         // not come first. Section 0 is left as it is.
                         text.sh_addr = 0x1000000ull * i;
                         put(b, eh.e_shoff + i * sizeof(Elf64_Shdr), text);
                     }
                 },
                 "more than the file holds"});
    d.push_back({"section name outside the name table", "calc-x64",
                 [](std::string& b) {
                     put<Elf64_Word>(b, elf64SectionHeader(b, ".text") + offsetof(Elf64_Shdr, sh_name), 0x7fffffff);
                 },
                 "has its name outside the string table"});
    // The message contains the number of sections calc-x64 was built with. A toolchain that gives
    // it more or fewer than 30 makes this expectation fail with nothing wrong in the loader.
    d.push_back({"name table index out of range", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_shstrndx), 500); },
                 "section name table index 500 is out of range (30 sections; offset 0x3e)"});
    d.push_back({"symbol string table without its terminator", "calc-x64",
                 [](std::string& b) {
                     size_t at = elf64SectionHeader(b, ".strtab");
                     auto sh = get<Elf64_Shdr>(b, at);
                     // Cut the table inside its last name and fill the rest with letters.
                     for (size_t i = sh.sh_offset + sh.sh_size - 8; i < sh.sh_offset + sh.sh_size; ++i) b[i] = 'x';
                 },
                 "runs past the end of the string table .strtab"});
    d.push_back({"symbol names outside their table", "calc-x64",
                 [](std::string& b) {
                     // Two bytes leave offsets 0 and 1 as the only ones inside the table, so names
                     // further on are refused even though their bytes are still in the file.
                     put<Elf64_Xword>(b, elf64SectionHeader(b, ".strtab") + offsetof(Elf64_Shdr, sh_size), 2);
                 },
                 "has its name outside the string table .strtab"});
    d.push_back({"symbol table naming a missing string table", "calc-x64",
                 [](std::string& b) {
                     put<Elf64_Word>(b, elf64SectionHeader(b, ".symtab") + offsetof(Elf64_Shdr, sh_link), 999);
                 },
                 "names string table 999, which does not exist (section header at offset 0x"});
    d.push_back({"dynamic string table size beyond the file", "calc-x64",
                 [](std::string& b) {
                     auto dyn = get<Elf64_Shdr>(b, elf64SectionHeader(b, ".dynamic"));
                     for (size_t at = dyn.sh_offset; at < dyn.sh_offset + dyn.sh_size; at += sizeof(Elf64_Dyn)) {
                         auto e = get<Elf64_Dyn>(b, at);
                         if (e.d_tag == DT_STRSZ) {
                             e.d_un.d_val = 0x7fffffff;
                             put(b, at, e);
                         }
                     }
                 },
                 "dynamic string table at 0x"});
    d.push_back({"relocation naming a symbol beyond the table", "calc-x64",
                 [](std::string& b) {
                     auto rela = get<Elf64_Shdr>(b, elf64SectionHeader(b, ".rela.plt"));
                     auto r = get<Elf64_Rela>(b, rela.sh_offset);
                     // The symbol index is raised and the type kept, so that the entry is still
                     // read as an import and its symbol looked up.
                     r.r_info = ELF64_R_INFO(100000, R_X86_64_JUMP_SLOT);
                     put(b, rela.sh_offset, r);
                 },
                 "entries; named at offset 0x"});
    d.push_back({"relocatable object", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_type), ET_REL); },
                 "relocatable object files cannot be analysed, only linked programs (ELF type at offset 0x10)"});
    d.push_back({"foreign machine", "calc-x64",
                 [](std::string& b) { put<Elf64_Half>(b, offsetof(Elf64_Ehdr, e_machine), EM_RISCV); },
                 "unsupported machine 243 for 64-bit ELF, only x86, x86-64 and AArch64 (machine at offset 0x12)"});
    d.push_back({"unknown class", "calc-x64", [](std::string& b) { b[EI_CLASS] = 7; },
                 "unknown ELF class 7 (offset 0x4)"});
    d.push_back({"big-endian", "calc-x64", [](std::string& b) { b[EI_DATA] = ELFDATA2MSB; },
                 "big-endian ELF files are not supported (offset 0x5)"});
    // ELF, 32-bit
    d.push_back({"32-bit section count beyond the file", "calc-i386",
                 [](std::string& b) { put<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shnum), 5000); },
                 "section header table runs past the end of the file"});
    d.push_back({"32-bit truncated header", "calc-i386", [](std::string& b) { b.resize(40); },
                 "truncated ELF header (the file ends at offset 0x28, the header needs 0x34 bytes)"});
    d.push_back({"32-bit odd section header size", "calc-i386",
                 [](std::string& b) { put<Elf32_Half>(b, offsetof(Elf32_Ehdr, e_shentsize), 12); },
                 "unexpected section header entry size 12 (offset 0x2e)"});
    // PE
    d.push_back({"truncated DOS header", "calc-pe32.exe", [](std::string& b) { b.resize(0x30); },
                 "truncated DOS header (the file ends at offset 0x30, the header needs 0x40 bytes)"});
    d.push_back({"optional header of the other width", "msvc_app.exe",
                 [](std::string& b) { put<uint16_t>(b, peOptional(b), 0x20b); },
                 "an i386 program needs a PE32 optional header (magic 0x20b at offset 0x"});
    d.push_back({"PE header offset beyond the file", "calc-pe32.exe",
                 [](std::string& b) { put<uint32_t>(b, 0x3c, 0x7ffffff0); }, "truncated PE header"});
    d.push_back({"truncated PE header", "msvc_app.exe", [](std::string& b) { b.resize(peHeader(b) + 10); },
                 "truncated PE header"});
    d.push_back({"no PE signature", "msvc_app.exe", [](std::string& b) { b[peHeader(b)] = 'X'; }, "no PE signature"});
    d.push_back({"optional header beyond the file", "msvc_app.exe",
                 [](std::string& b) { put<uint16_t>(b, peHeader(b) + 20, 0xffff); }, "truncated optional header"});
    d.push_back({"section count beyond the file", "msvc_app.exe",
                 [](std::string& b) { put<uint16_t>(b, peHeader(b) + 6, 5000); },
                 "section table runs past the end of the file (offset 0x"});
    d.push_back({"section contents beyond the file", "calc-pe32.exe",
                 [](std::string& b) { put<uint32_t>(b, peSectionHeader(b, ".text") + 20, 0xfffff000); },
                 "section .text runs past the end of the file"});
    d.push_back({"overlapping sections", "msvc_app.exe",
                 [](std::string& b) {
                     // Field 12 of a section header is its virtual address; both sections now
                     // start at the same one.
                     put<uint32_t>(b, peSectionHeader(b, ".rdata") + 12, get<uint32_t>(b, peSectionHeader(b, ".text") + 12));
                 },
                 "overlap"});
    d.push_back({"image above 4 GiB, too large to be loaded below", "calc-pe64.exe",
                 [](std::string& b) {
                     // The image base and size are chosen together. At the base's low 32 bits the
                     // image would end at 0x40000000 + 0xF8000000 = 0x138000000, and at the fixed
                     // low base at 0x10000000 + 0xF8000000 = 0x108000000. Both are beyond 4 GiB,
                     // so no base is left and the load is refused.
                     put<uint64_t>(b, peOptional(b) + 24, 0x140000000ull);
                     put<uint32_t>(b, peOptional(b) + 56, 0xF8000000u);  // SizeOfImage
                 },
                 "lies above 4 GiB"});
    d.push_back({"foreign machine", "msvc_app.exe", [](std::string& b) { put<uint16_t>(b, peHeader(b) + 4, 0x1c0); },
                 "unsupported machine 0x1c0, only i386 and x86-64 (offset 0x"});
    // Field 16 is the number of symbols. At 18 bytes each, 0x10000000 of them take 0x120000000
    // bytes, a product that does not fit in 32 bits and would wrap to 0x20000000.
    d.push_back({"symbol table beyond the file", "calc-pe32.exe",
                 [](std::string& b) { put<uint32_t>(b, peHeader(b) + 16, 0x10000000); },
                 "symbol table runs past the end of the file"});
    d.push_back({"string table beyond the file", "calc-pe32.exe",
                 [](std::string& b) {
                     // The string table has no pointer of its own: it follows the last 18-byte
                     // symbol record, and its first four bytes give its size, which is what is
                     // changed here.
                     uint32_t symbols = get<uint32_t>(b, peHeader(b) + 12), count = get<uint32_t>(b, peHeader(b) + 16);
                     put<uint32_t>(b, symbols + 18 * count, 0x7fffffff);
                 },
                 "string table runs past the end of the file"});
    // The second field of a relocation block is its length, by which a reader steps to the next
    // block. With 0 it would stay in place for ever, so the size has to be refused.
    d.push_back({"base relocation block of size 0", "msvc_app.exe",
                 [](std::string& b) { put<uint32_t>(b, peOffsetOf(b, peDirectory(b, 5)) + 4, 0); },
                 "has a bad size (0x0 bytes)"});
    // Field 12 of the first import descriptor is the RVA of the library's name; the new value lies
    // in no section.
    d.push_back({"imported library name outside the image", "msvc_app.exe",
                 [](std::string& b) { put<uint32_t>(b, peOffsetOf(b, peDirectory(b, 1)) + 12, 0x7fff0000); },
                 "name of imported library 0 lies outside the sections"});
    // Field 24 of the export directory is the number of names. At four bytes for each the name
    // table would need 0x40000000 bytes.
    d.push_back({"export tables outside the file", "msvc_lib.dll",
                 [](std::string& b) { put<uint32_t>(b, peOffsetOf(b, peDirectory(b, 0)) + 24, 0x10000000); },
                 "lie outside the file (export directory at offset 0x"});
    return d;
}

TEST(ProgramLoader, DamagedProgramsGiveOneErrorLineNamingTheProgram) {
    if (skipWithoutPrograms()) return;
    for (const Damage& d : damages()) {
        std::string path = testProgram(d.program);
        if (path.empty()) continue;
        SCOPED_TRACE(std::string(d.program) + ": " + d.what);
        // Read anew for each case, so the damages do not add up and their order in the list does
        // not matter.
        std::string bytes = readFile(path);
        d.apply(bytes);
        std::string error = loadError("damaged.bin", bytes);
        ASSERT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.rfind("damaged.bin: ", 0), 0u) << error;
        EXPECT_NE(error.find(d.expected), std::string::npos) << error;
        // Besides the expected words the line must give a place or value in hex, so that someone
        // with a damaged file can find the spot.
        EXPECT_NE(error.find("0x"), std::string::npos) << "no place in the file: " << error;
    }
}

TEST(ElfLoader, ASectionRunningPastTheFileMapsNothing) {
    // Without program headers the sections say where bytes are loaded. The GNU hash table's
    // section is moved past the end of the file and the symbol table's type is dropped, so
    // that the symbol count must come from the hash table: it must not be read from there.
    std::string path = testProgram("calc-x64-pie");
    if (path.empty()) GTEST_SKIP();
    std::string bytes = readFile(path);
    auto eh = get<Elf64_Ehdr>(bytes, 0);
    put<Elf64_Half>(bytes, offsetof(Elf64_Ehdr, e_phnum), 0);
    bool moved = false;
    for (unsigned i = 1; i < eh.e_shnum; ++i) {
        size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
        auto sh = get<Elf64_Shdr>(bytes, at);
        if (sh.sh_type == SHT_GNU_HASH) {
            // The section no longer says that it is a hash table, but the dynamic section still
            // names the table's address. Looking that address up through the sections must not
            // lead to the offset past the end.
            put<Elf64_Word>(bytes, at + offsetof(Elf64_Shdr, sh_type), SHT_NULL);
            put<Elf64_Off>(bytes, at + offsetof(Elf64_Shdr, sh_offset), bytes.size() + 0x100);
            moved = true;
        }
        // sh is the copy taken before the writes, so this test does not depend on what the branch
        // above changed.
        if (sh.sh_type == SHT_DYNSYM) put<Elf64_Word>(bytes, at + offsetof(Elf64_Shdr, sh_type), SHT_PROGBITS);
    }
    ASSERT_TRUE(moved);
    std::string error = loadError("prog", bytes);
    // Whether the program loads or is refused is left open: an empty text passes as well. What
    // matters is that the load returns and that a message, if there is one, is a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

TEST(ProgramLoader, ErrorLinesGiveTheTableOffsetAndCount) {
    std::string path = testProgram("calc-x64");
    if (path.empty()) GTEST_SKIP();
    std::string bytes = readFile(path);
    put<Elf64_Half>(bytes, offsetof(Elf64_Ehdr, e_shnum), 40);
    // 64 bytes from the end there is room for one header, while 40 need 2560. The message has to
    // give the start of the table and the count, not the place where the file ran out.
    put<Elf64_Off>(bytes, offsetof(Elf64_Ehdr, e_shoff), bytes.size() - 64);
    std::string error = loadError("prog", bytes);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "prog: section header table runs past the end of the file (offset 0x%zx, 40 entries)",
                  bytes.size() - 64);
    EXPECT_EQ(error, expected);
}

TEST(ProgramLoader, RandomDamageNeverCrashesAndAlwaysGivesOneLine) {
    if (skipWithoutPrograms()) return;
    std::vector<std::pair<std::string, std::string>> seeds;
    for (const char* name : {"calc-x64", "calc-x64-pie", "calc-i386-pie", "libcalc-x64.so", "msvc_app.exe",
                             "msvc_lib.dll", "calc-pe64.dll"}) {
        std::string path = testProgram(name);
        if (!path.empty()) seeds.emplace_back(name, readFile(path));
    }
    ASSERT_FALSE(seeds.empty());
    // The seed is fixed, so a failing iteration comes back on the next run with the same programs.
    // Each draw shifts the ones after it: adding or removing a call to rng() changes all the
    // damage that follows.
    std::mt19937 rng(20240601);
    // Values at the edges of the integer widths, where sums, products and sign conversions tend to
    // go wrong, mixed with plausible small ones.
    const uint32_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, 0xffff, 0x7fffffff, 0x80000000u, 0xffffffffu, 0x1000};
    unsigned loaded = 0, refused = 0;
    for (int iteration = 0; iteration < 2000; ++iteration) {
        // The programs take turns, so each gets about the same share: with all seven built, 285 or
        // 286 of the 2000 iterations.
        const auto& [name, original] = seeds[static_cast<size_t>(iteration) % seeds.size()];
        std::string bytes = original;
        // 0 cuts the file short, 1 overwrites one to eight single bytes, 2 writes one to three
        // words from the list above, 3 the same with random words.
        unsigned kind = rng() % 4;
        // Most damage goes to the headers and tables: the first 4 KiB and, for ELF, the
        // section header table at the end.
        auto offset = [&]() -> size_t {
            // The three choices are equally likely: the first 4 KiB, the last 2 KiB, or anywhere.
            // In a small file the ranges shrink to its size, so the offset stays inside.
            switch (rng() % 3) {
                case 0: return rng() % std::min<size_t>(bytes.size(), 0x1000);
                case 1: return bytes.size() - 1 - rng() % std::min<size_t>(bytes.size(), 0x800);
                default: return rng() % bytes.size();
            }
        };
        if (kind == 0) {
            bytes.resize(rng() % bytes.size());
        } else if (kind == 1) {
            for (unsigned n = 1 + rng() % 8; n > 0; --n) bytes[offset()] = static_cast<char>(rng());
        } else {
            for (unsigned n = 1 + rng() % 3; n > 0; --n) {
                // Rounded down to a multiple of four, since most header and table fields are
                // aligned so; a word then replaces a whole field instead of parts of two.
                size_t at = offset() & ~size_t(3);
                uint32_t v = kind == 2 ? interesting[rng() % std::size(interesting)] : static_cast<uint32_t>(rng());
                // The file's length need not be a multiple of four, so a word at the very end may
                // stick out; it is then left unwritten.
                if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &v, 4);
            }
        }
        Result<Program> p = loadProgramFromBytes(name, bytes);
        if (p) {
            ++loaded;
            // Damage that goes unnoticed is fine, but what was loaded must still keep the rules
            // the analysis depends on, just as an intact program does.
            expectWellFormed(p.value());
        } else {
            ++refused;
            const std::string error = p.error().text();
            ASSERT_EQ(error.find('\n'), std::string::npos) << error;
            ASSERT_EQ(error.rfind(name + ": ", 0), 0u) << error;
        }
        // An ASSERT that fails in expectWellFormed returns from that function alone. Without this
        // the loop would carry on and bury the first failure under many others.
        if (HasFatalFailure()) return;
    }
    std::printf("random damage: %u loaded, %u refused\n", loaded, refused);
    // If nearly all damaged files loaded, the damage would be missing the parts the loader reads
    // and the test would prove little.
    EXPECT_GT(refused, 100u);
}

// ---- recognising and opening files ---------------------------------------------------------

TEST(ProgramLoader, RecognisesProgramsByContent) {
    auto isProgramFile = [](const std::string& bytes) { return qm::fileKindOf(bytes) == qm::FileKind::Program; };
    // The length is given because the literal is followed by bytes that are not text; six bytes
    // are enough to tell the kind, long before a header is complete.
    EXPECT_TRUE(isProgramFile(std::string("\x7f" "ELF\x02\x01", 6)));
    EXPECT_TRUE(isProgramFile("MZ\x90"));
    EXPECT_TRUE(isProgramFile("MZ"));  // damaged, but still a program: loading says what is wrong
    EXPECT_FALSE(isProgramFile("{\"format\": \"quillmere-db\"}"));
    EXPECT_FALSE(isProgramFile(""));
    // Three of the four magic bytes are not enough, in contrast to PE files, for which the two
    // letters decide.
    EXPECT_FALSE(isProgramFile("\x7f" "EL"));
    for (const std::string& path : testPrograms()) EXPECT_TRUE(isProgramFile(readFile(path))) << path;
}

TEST(ProgramLoader, NamesAreCutToTheNameBound) {
    // Symbols that all name one string longer than the bound, and one exactly as long.
    for (size_t length : {detail::MaxNameLength + 5000, detail::MaxNameLength}) {
        Program p = loadBytesOrFail("shared", qm::test::sharedNameElf(3, length));
        ASSERT_EQ(p.symbols.size(), 3u);
        // The same text is expected for both lengths: the longer name loses its last 5000
        // characters and the one exactly at the bound loses none, which would show a limit off by
        // one.
        for (const Symbol& s : p.symbols) EXPECT_EQ(s.name, std::string(detail::MaxNameLength, 'n'));
    }
}

TEST(ProgramLoader, AMissingFileGivesOneLineNamingIt) {
    Result<Program> missing = loadProgram("/nonexistent/dir/prog");
    ASSERT_FALSE(missing);
    // A prefix is compared, so whatever reason follows "cannot open" is not fixed here.
    EXPECT_EQ(missing.error().text().rfind("/nonexistent/dir/prog: cannot open", 0), 0u) << missing.error().text();
    EXPECT_EQ(loadError("notes.txt", "hello"), "notes.txt: not an ELF or PE program");
}

}  // namespace

/// Expects `high` (an image loaded rebased) and `low` (the same program linked low) to be one
/// load relative to their bases: sections, entry points and every relocated pointer, whose slot
/// holds the moved target. The number of pointers so moved.
static size_t expectOneLoadRelativeToTheBases(const Program& high, const Program& low) {
    EXPECT_EQ(high.sections.size(), low.sections.size());
    // The loop runs to the shorter list, so lists of different length fail at the count above
    // without an index running out of range.
    for (size_t i = 0; i < high.sections.size() && i < low.sections.size(); ++i) {
        EXPECT_EQ(high.sections[i].name, low.sections[i].name);
        EXPECT_EQ(high.sections[i].address - high.imageBase, low.sections[i].address - low.imageBase);
        EXPECT_EQ(high.sections[i].size, low.sections[i].size);
    }
    EXPECT_EQ(high.entryPoints.size(), low.entryPoints.size());
    for (size_t i = 0; i < high.entryPoints.size() && i < low.entryPoints.size(); ++i)
        EXPECT_EQ(high.entryPoints[i] - high.imageBase, low.entryPoints[i] - low.imageBase);
    EXPECT_EQ(high.relocations.size(), low.relocations.size());
    size_t moved = 0;
    for (size_t i = 0; i < high.relocations.size() && i < low.relocations.size(); ++i) {
        const Relocation& h = high.relocations[i];
        const Relocation& l = low.relocations[i];
        EXPECT_EQ(h.address - high.imageBase, l.address - low.imageBase);
        // Import slots have no target in the program, and a target of 0 means there is none to
        // compare; subtracting the bases from it would make up a difference.
        if (h.isImportSlot || l.target == 0) continue;
        EXPECT_EQ(h.target - high.imageBase, l.target - low.imageBase) << std::hex << h.address;
        uint64_t stored = 0;
        // Checks the bytes as well as the relocation entry: code that reads the pointer from the
        // section must find the address where the target now lies, not the one written by the
        // linker.
        EXPECT_TRUE(readProgramValue(high, h.address, h.size, stored));
        EXPECT_EQ(stored, h.target);
        // Returned so that the caller can demand a minimum; with empty relocation lists the checks
        // above would pass without having compared a pointer.
        ++moved;
    }
    return moved;
}

TEST(ElfLoader, AnImageLinkedAbove4GiBIsLoadedRebasedWithItsPointersMoved) {
    std::string highPath = testProgram("calc-x64-highbase");
    std::string lowPath = testProgram("calc-x64-pie");  // the same program linked at 0
    if (highPath.empty() || lowPath.empty()) GTEST_SKIP();
    Program high = loadOrFail(highPath), low = loadOrFail(lowPath);
    EXPECT_EQ(high.rebasedFrom, 0x520000000u);
    EXPECT_EQ(high.imageBase, 0x20000000u);  // the base's low 32 bits
    EXPECT_EQ(low.rebasedFrom, 0u);
    // One load relative to the bases, the code's bytes, symbols and imports too.
    EXPECT_GT(expectOneLoadRelativeToTheBases(high, low), 3u);
    for (size_t i = 0; i < high.sections.size() && i < low.sections.size(); ++i) {
        if (high.sections[i].executable) {
            // Code must not change when it is moved: it refers to its data relative to the
            // instruction. Data sections are left out of this comparison because the pointers in
            // them differ by the base.
            EXPECT_EQ(high.sections[i].bytes, low.sections[i].bytes);
        }
    }
    ASSERT_EQ(high.symbols.size(), low.symbols.size());
    for (size_t i = 0; i < high.symbols.size(); ++i) {
        EXPECT_EQ(high.symbols[i].name, low.symbols[i].name);
        EXPECT_EQ(high.symbols[i].address - high.imageBase, low.symbols[i].address - low.imageBase);
    }
    ASSERT_EQ(high.imports.size(), low.imports.size());
    for (size_t i = 0; i < high.imports.size(); ++i) {
        EXPECT_EQ(high.imports[i].slotAddress - high.imageBase, low.imports[i].slotAddress - low.imageBase);
        uint64_t h = high.imports[i].thunkAddress, l = low.imports[i].thunkAddress;
        // A thunk address of 0 means that there is none and must stay 0 on both sides. Taking the
        // base from it would wrap in the rebased program and give a false difference.
        EXPECT_EQ(h == 0 ? 0 : h - high.imageBase, l == 0 ? 0 : l - low.imageBase);
    }
}

TEST(PeLoader, AnImageLinkedAbove4GiBIsLoadedRebasedWithItsPointersMoved) {
    std::string highPath = testProgram("calc-pe64-highbase.exe");
    std::string lowPath = testProgram("calc-pe64.exe");  // the same program linked at 0x10000000
    if (highPath.empty() || lowPath.empty()) GTEST_SKIP();
    Program high = loadOrFail(highPath), low = loadOrFail(lowPath);
    EXPECT_EQ(high.rebasedFrom, 0x140000000u);
    EXPECT_EQ(high.imageBase, 0x40000000u);  // the base's low 32 bits
    EXPECT_EQ(low.rebasedFrom, 0u);
    EXPECT_EQ(low.imageBase, 0x10000000u);
    // Relative to their bases the two loads are one: sections, entry points, and every
    // relocated pointer, whose bytes are moved with the image as the system loader moves them.
    EXPECT_GT(expectOneLoadRelativeToTheBases(high, low), 10u);

    // The base chosen: the low 32 bits where the image fits there, else a fixed low base.
    struct Case {
        uint64_t linked, loaded, rebasedFrom;
    };
    // 0x180000000 keeps its low half, 0x80000000. The low half of 0x1FFFF0000 is 0xFFFF0000, just
    // 64 KiB below the limit, and that of 0x100000000 is 0, so both go to 0x10000000. 0x30000000
    // is already low: it stays, and rebasedFrom is 0.
    for (const Case& c : {Case{0x180000000ull, 0x80000000u, 0x180000000ull},
                          Case{0x1FFFF0000ull, 0x10000000u, 0x1FFFF0000ull},
                          Case{0x100000000ull, 0x10000000u, 0x100000000ull},
                          Case{0x30000000ull, 0x30000000u, 0}}) {
        SCOPED_TRACE(c.linked);
        std::string bytes = readFile(highPath);
        // The base in the header is all that changes; the pointers in the data still hold
        // addresses for the original base. That is why the bases and the first section's place are
        // compared here and not the relocated values.
        put<uint64_t>(bytes, peOptional(bytes) + 24, c.linked);
        Result<Program> loaded = loadProgramFromBytes("based.exe", bytes);
        ASSERT_TRUE(loaded) << loaded.error().text();
        const Program& p = loaded.value();
        EXPECT_EQ(p.imageBase, c.loaded);
        EXPECT_EQ(p.rebasedFrom, c.rebasedFrom);
        EXPECT_EQ(p.sections.front().address - p.imageBase, high.sections.front().address - high.imageBase);
    }
}

TEST(PeLoader, AStrippedImageKeepsTheLongSectionNamesItCannotResolve) {
    std::string path = testProgram("calc-pe32-stripped.exe");
    if (path.empty()) GTEST_SKIP();
    auto names = [](const Program& p) {
        std::set<std::string> out;
        for (const Section& s : p.sections) out.insert(s.name);
        return out;
    };
    // strip drops the symbols but leaves the string table behind the emptied symbol table.
    Program p = loadOrFail(path);
    EXPECT_TRUE(names(p).count(".eh_frame"));
    // With the table gone, or too short for the name, the name stays as written.
    std::string bytes = readFile(path);
    // The file header's pointer to the symbol table: 4 bytes of signature, then 8 into the header.
    // Long section names depend on it, since the string table is found behind the symbols.
    const size_t symbolTable = peHeader(bytes) + 4 + 8;
    for (bool tableKept : {false, true}) {
        SCOPED_TRACE(tableKept ? "a string table of 4 bytes" : "no string table");
        std::string damaged = bytes;
        // With no symbols left the string table begins right at the symbol table's offset,
        // starting with its own size. A size of 4 covers that field and nothing more, so the table
        // holds no names.
        if (tableKept) put<uint32_t>(damaged, get<uint32_t>(bytes, symbolTable), 4);  // its size
        else put<uint32_t>(damaged, symbolTable, 0);
        Program q = loadBytesOrFail("stripped.exe", damaged);
        // A name longer than 8 characters is stored as a slash and its decimal offset in the
        // string table. "/4" points to the first byte after the size field, which a table of 4
        // bytes no longer contains, so the loader has to keep "/4" itself instead of failing.
        EXPECT_TRUE(names(q).count("/4"));
        EXPECT_FALSE(names(q).count(".eh_frame"));
    }
}
