// The binary host on the real test programs: "take" of a program and of its exported host
// database write the same bytes; the host's function list holds the programs' function symbols
// and the analysis writes a record for each; a program compared with itself matches every
// function as identical; the two versions of the bundled example show their patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>

#include "binhost/AutoAnalysis.h"
#include "binhost/BinaryHost.h"
#include "binhost/arch/InstructionDecoder.h"
#include "binhost/ProgramLoader.h"
#include "files/AnalysisFile.h"
#include "programs/TestPrograms.h"
#include "support/TestPaths.h"

using namespace qm;
using namespace qm::bin;
using qm::test::readFile;
using qm::test::runQuillmere;
using qm::test::ScratchDir;
using qm::test::switchPrograms;
using qm::test::testPrograms;

namespace {

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& name) {
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool skipWithoutPrograms() {
    if (testPrograms().empty()) {
        std::printf("no test programs were built (QM_TEST_PROGRAMS=OFF or no compilers)\n");
        return true;
    }
    return false;
}

/// The function symbols a disassembler must list: of non-zero size (PE symbols have no size,
/// so there every function symbol) in an executable section, where an instruction begins. The
/// last condition leaves out the data that the mingw runtime declares as functions in its code
/// (__CTOR_LIST__ and __DTOR_LIST__ hold 0xFFFFFFFF markers, no instruction).
std::set<uint32_t> functionSymbols(const Program& p, std::set<std::string>* names = nullptr) {
    std::set<uint32_t> out;
    std::unique_ptr<InstructionDecoder> dis = makeDecoder(p.machine);
    for (const Symbol& s : p.symbols) {
        if (!s.isFunction || (s.size == 0 && p.format != Format::Pe)) continue;
        const Section* sec = findSection(p, s.address);
        if (!sec || !sec->executable) continue;
        size_t offset = s.address - sec->address;
        DecodedInstruction d;
        if (offset >= sec->bytes.size() ||
            !dis->decode(sec->bytes.data() + offset, sec->bytes.size() - offset, s.address, d))
            continue;
        out.insert(static_cast<uint32_t>(s.address));
        if (names) names->insert(s.name);
    }
    return out;
}

// True when a linear sweep of the bytes of the function symbol at `start` meets an indirect jump.
bool hasIndirectJump(const Program& p, const InstructionDecoder& dis, uint64_t start) {
    for (const Symbol& s : p.symbols) {
        if (s.address != start || !s.isFunction || s.size == 0) continue;
        const Section* sec = findSection(p, start);
        if (!sec) return false;
        for (uint64_t a = start; a < start + s.size;) {
            const uint64_t offset = a - sec->address;
            DecodedInstruction d;
            if (offset >= sec->bytes.size() ||
                !dis.decode(sec->bytes.data() + offset, sec->bytes.size() - offset, a, d))
                return false;
            if (d.indirect && d.flow == FlowKind::Jump) return true;
            a += d.length;
        }
        return false;
    }
    return false;
}

// Reads the value after `label` in a compare log ("identical functions: 35").
long countAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    if (at == std::string::npos) return -1;
    return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

}  // namespace

TEST(BinaryHost, TakeOfAProgramAndOfItsExportedDatabaseWriteTheSameFiles) {
    if (skipWithoutPrograms()) return;
    for (const std::string& path : testPrograms()) {
        SCOPED_TRACE(path);
        ScratchDir dir;
        std::string name = baseName(path);
        test::writeFile(dir.file(name), readFile(path));
        test::CommandResult take = runQuillmere({"take", name}, dir.path());
        ASSERT_EQ(take.status, 0) << take.err;
        EXPECT_NE(take.out.find("detected functions = "), std::string::npos);

        std::string json = stem(name) + "-exported.json";
        test::CommandResult db = runQuillmere({"db", name, "-o", json}, dir.path());
        ASSERT_EQ(db.status, 0) << db.err;
        EXPECT_TRUE(db.out.empty());
        test::CommandResult again = runQuillmere({"take", json}, dir.path());
        ASSERT_EQ(again.status, 0) << again.err;
        auto progress = [](const std::string& out) {  // from the function count to the file names
            size_t from = out.find("detected");
            return out.substr(from, out.find("generating") - from);
        };
        EXPECT_EQ(progress(take.out), progress(again.out));

        std::string ana = readFile(dir.file(name + ".ana"));
        std::string dis = readFile(dir.file(name + ".dis"));
        EXPECT_FALSE(ana.empty());
        EXPECT_TRUE(ana == readFile(dir.file(stem(name) + "-exported.ana")));
        EXPECT_TRUE(dis == readFile(dir.file(stem(name) + "-exported.dis")));
        std::string fea = readFile(dir.file(name + ".fea"));
        EXPECT_FALSE(fea.empty());
        EXPECT_TRUE(fea == readFile(dir.file(stem(name) + "-exported.fea")));

        // Without -o the database goes to standard output.
        test::CommandResult out = runQuillmere({"db", name}, dir.path());
        EXPECT_EQ(out.status, 0);
        EXPECT_TRUE(out.out == readFile(dir.file(json)));
    }
}

TEST(BinaryHost, ListsTheFunctionSymbolsAndTheAnalysisWritesEachOfThem) {
    if (skipWithoutPrograms()) return;
    for (const std::string& path : testPrograms()) {
        SCOPED_TRACE(path);
        Result<Program> loaded = loadProgram(path);
        ASSERT_TRUE(loaded) << loaded.error().text();
        const Program& program = loaded.value();
        std::set<std::string> names;
        std::set<uint32_t> symbols = functionSymbols(program, &names);
        Result<HostDatabase> analysed = analyseProgram(program);
        ASSERT_TRUE(analysed) << analysed.error().text();
        const HostDatabase& db = analysed.value();
        std::set<uint32_t> starts;
        for (const HostFunction& f : db.functions) starts.insert(f.start);
        size_t found = 0;
        std::string missing;
        for (uint32_t a : symbols) {
            if (starts.count(a)) ++found;
            else missing += " " + std::to_string(a);
        }
        std::printf("%-20s function symbols %zu, listed %zu (%.1f%%)%s\n", baseName(path).c_str(),
                    symbols.size(), found, symbols.empty() ? 100.0 : 100.0 * found / symbols.size(),
                    missing.c_str());
        EXPECT_GE(found * 100, symbols.size() * 99) << "missing:" << missing;

        ScratchDir dir;
        std::string name = baseName(path);
        test::writeFile(dir.file(name), readFile(path));
        ASSERT_EQ(runQuillmere({"take", name}, dir.path()).status, 0);
        std::string ana = readFile(dir.file(name + ".ana"));
        Result<ParsedAnalysis> parsed = parseAnalysisEntries(ana, 4, name);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        std::set<uint32_t> written;
        for (const auto& r : parsed.value().records) written.insert(r->startAddress);
        for (uint32_t a : symbols) {
            if (starts.count(a)) {
                EXPECT_TRUE(written.count(a)) << std::hex << a;
            }
        }
    }
}

TEST(BinaryHost, AProgramComparedWithItselfMatchesEveryFunctionAsIdentical) {
    if (skipWithoutPrograms()) return;
    for (const std::string& path : testPrograms()) {
        SCOPED_TRACE(path);
        ScratchDir dir;
        std::string bytes = readFile(path);
        test::writeFile(dir.file("first"), bytes);
        test::writeFile(dir.file("second"), bytes);
        test::CommandResult a = runQuillmere({"take", "first"}, dir.path());
        test::CommandResult b = runQuillmere({"take", "second"}, dir.path());
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        long functions = countAfter(a.out, "detected functions = ");
        test::CommandResult c = runQuillmere({"compare", "first", "second", "--log", "log.txt"}, dir.path());
        ASSERT_EQ(c.status, 0) << c.err;
        std::string log = readFile(dir.file("log.txt"));
        std::printf("%-20s self-compare: %ld functions, %ld identical\n", baseName(path).c_str(),
                    functions, countAfter(log, "identical functions: "));
        EXPECT_GT(functions, 0);
        EXPECT_EQ(countAfter(log, "identical functions: "), functions);
        EXPECT_EQ(countAfter(log, "matched functions: "), 0);
        EXPECT_EQ(countAfter(log, "changed functions: "), 0);
        EXPECT_EQ(countAfter(log, "unmatched functions1: "), 0);
        EXPECT_EQ(countAfter(log, "unmatched functions2: "), 0);
    }
}

TEST(BinaryHost, ProgramsThatCannotBeLoadedGiveOneLineNamingThem) {
    ScratchDir dir;
    test::writeFile(dir.file("broken"), std::string("\x7f" "ELF\x02\x01\x01", 7));
    for (const char* command : {"take", "db"}) {
        test::CommandResult r = runQuillmere({command, "broken"}, dir.path());
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("broken"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    Result<HostDatabase> db = loadProgramDatabase(dir.file("broken"));
    ASSERT_FALSE(db);
    EXPECT_NE(db.error().text().find("broken"), std::string::npos);
}

TEST(BinaryHost, TheDbCommandRefusesBadArguments) {
    EXPECT_EQ(runQuillmere({"db"}).status, 2);
    EXPECT_EQ(runQuillmere({"db", "a", "b"}).status, 2);
    EXPECT_EQ(runQuillmere({"db", "a", "-o"}).status, 2);
    EXPECT_EQ(runQuillmere({"db", "--bogus", "a"}).status, 2);
    test::CommandResult r = runQuillmere({"db", "/nonexistent/program"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent/program"), std::string::npos);
}

namespace {

// The rows of one section of a compare log: from its header line to the next rule.
std::string logSection(const std::string& log, const std::string& header) {
    size_t at = log.find(header);
    if (at == std::string::npos) return {};
    size_t end = log.find("\n---", at);
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

TEST(BinaryHost, TheBundledExampleShowsItsPatch) {
    const std::string examples = std::string(QM_FIXTURE_DIR) + "/../../examples";
    ScratchDir dir;
    for (const char* v : {"v1", "v2"}) {
        std::string command = "cc -O1 -fno-inline -o '" + dir.file(std::string("inventory-") + v) + "' '" +
                              examples + "/" + v + "/inventory.c'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    ASSERT_EQ(runQuillmere({"take", "inventory-v1"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "inventory-v2"}, dir.path()).status, 0);
    test::CommandResult c = runQuillmere({"compare", "inventory-v1", "inventory-v2", "--log", "log.txt"}, dir.path());
    ASSERT_EQ(c.status, 0) << c.err;
    std::string log = readFile(dir.file("log.txt"));
    // The bounds check added: set_quantity changed (or, by its graph, suspicious).
    std::string changed = logSection(log, "changed functions:") + logSection(log, "matched functions:");
    EXPECT_NE(changed.find("set_quantity"), std::string::npos) << log;
    // The function removed and the one added are left over on their side.
    EXPECT_NE(logSection(log, "unmatched functions1:").find("legacy_dump"), std::string::npos) << log;
    EXPECT_NE(logSection(log, "unmatched functions2:").find("valid_name"), std::string::npos) << log;
    // The function renamed is still found: same code, another name.
    std::string identical = logSection(log, "identical functions:");
    size_t row = identical.find("compute_tax");
    ASSERT_NE(row, std::string::npos) << log;
    EXPECT_NE(identical.substr(row, identical.find('\n', row) - row).find("apply_tax"), std::string::npos);
}

// Every switch of tests/programs/switches.c, in each build (gcc, clang and mingw; -O0 to -Os;
// x86-64, i386 and AArch64, PIE and not), is one jump through its table with a reference to every
// case target and one to the table, and its case bodies belong to its function. The function
// sw_N_shape has N cases (N + 1 targets when its name says "gap": the hole goes to the default).
// gcc for AArch64 compiles the smaller switches to compare trees: a function whose code (a
// linear sweep of its symbol's bytes) has no indirect jump has no table to find.
TEST(BinaryHost, EverySwitchOfTheSwitchProgramsIsOneJumpWithEveryCaseTarget) {
    if (switchPrograms().empty()) GTEST_SKIP() << "the switch programs were not built";
    const std::regex name("_?sw_([0-9]+)_([a-z_]+)");
    for (const std::string& path : switchPrograms()) {
        SCOPED_TRACE(path);
        Result<Program> loaded = loadProgram(path);
        ASSERT_TRUE(loaded) << loaded.error().text();
        const Program& program = loaded.value();
        Result<HostDatabase> analysed = analyseProgram(program);
        ASSERT_TRUE(analysed) << analysed.error().text();
        const HostDatabase& db = analysed.value();
        std::unique_ptr<InstructionDecoder> dis = makeDecoder(program.machine);
        std::set<uint32_t> starts;
        for (const HostFunction& f : db.functions) starts.insert(f.start);
        size_t checked = 0, tables = 0;
        for (const HostFunction& f : db.functions) {
            std::smatch m;
            if (!std::regex_match(f.name.str(), m, name)) continue;
            SCOPED_TRACE(f.name);
            ++checked;
            const size_t cases = std::stoul(m[1]) + (m[2].str().find("gap") != std::string::npos ? 1 : 0);
            auto inFunction = [&](uint32_t a) {
                return std::any_of(f.chunks.begin(), f.chunks.end(),
                                   [&](const auto& c) { return a >= c.first && a < c.second; });
            };
            std::vector<const HostItem*> jumps;  // the indirect jumps of the function
            for (const HostItem& it : db.items) {
                if (!inFunction(it.ea)) continue;
                DecodedInstruction d;
                if (dis->decode(reinterpret_cast<const uint8_t*>(it.bytes.data()), it.bytes.size(), it.ea, d) &&
                    d.indirect && d.flow == FlowKind::Jump)
                    jumps.push_back(&it);
            }
            if (jumps.empty() && !hasIndirectJump(program, *dis, f.start)) continue;
            ++tables;
            ASSERT_EQ(jumps.size(), 1u);
            const HostItem& jump = *jumps[0];
            std::set<uint32_t> targets;
            for (const HostReference& r : jump.code) {
                EXPECT_EQ(r.type, RefJumpNear);
                EXPECT_TRUE(targets.insert(r.target).second) << "target named twice";
                EXPECT_TRUE(inFunction(r.target)) << std::hex << r.target;
                EXPECT_FALSE(starts.count(r.target)) << "a case is a function: " << std::hex << r.target;
            }
            EXPECT_EQ(targets.size(), cases);
            // The table is read from data.
            bool readsTable = std::any_of(jump.data.begin(), jump.data.end(), [&](const HostReference& r) {
                const Section* s = findSection(program, r.target);
                return s && !s->executable;
            });
            EXPECT_TRUE(readsTable);
        }
        EXPECT_EQ(checked, 5u);
        std::printf("%-24s switch tables %zu of 5 functions\n", baseName(path).c_str(), tables);
        EXPECT_GE(tables, 2u);
    }
}
