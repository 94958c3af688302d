// The function starts the analysis finds in stripped programs, scored against the symbols of
// their unstripped twins (tests/programs/CMakeLists.txt builds both, quality-*): at least 97% of the code
// symbols of non-zero size become function starts, and at least 98% of the starts found are
// real (a symbol starts there), per program. Split parts of functions (name.cold) are chunks
// of their function, not counted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "binhost/AutoAnalysis.h"
#include "binhost/ProgramLoader.h"
#include "programs/TestPrograms.h"
#include "support/TestPaths.h"

using namespace qm;
using namespace qm::bin;

namespace {

// The twin of a program quality-NAME-stripped[.ext]: quality-NAME[.ext] beside it.
std::string twinOf(const std::string& stripped) {
    if (stripped.compare(stripped.find_last_of('/') + 1, 8, "quality-") != 0) return {};
    std::string twin = stripped;
    size_t at = twin.rfind("-stripped");
    if (at == std::string::npos) return {};
    twin.erase(at, 9);
    return std::ifstream(twin).good() ? twin : std::string{};
}

bool inImportStubs(const Program& p, uint64_t a) {
    const Section* s = findSection(p, a);
    return s && s->name.compare(0, 4, ".plt") == 0;
}

struct Truth {
    std::set<uint64_t> functions;  // must be found
    std::set<uint64_t> starts;     // where a start is real
};

// ELF: function symbols of non-zero size in code. PE: the COFF symbols have no size; every
// function symbol in code is one, and any symbol in code (assembly routines, import thunks)
// marks a real start.
Truth truthOf(const Program& p) {
    Truth t;
    for (const Symbol& s : p.symbols) {
        const Section* sec = findSection(p, s.address);
        if (!sec || !sec->executable || inImportStubs(p, s.address)) continue;
        if (p.format == Format::Pe) {
            t.starts.insert(s.address);
            if (s.isFunction) t.functions.insert(s.address);
        } else if (s.isFunction) {
            t.starts.insert(s.address);
            // The split parts a compiler moves away from their function (name.cold) are
            // chunks of that function.
            if (s.size && s.name.str().find(".cold") == std::string::npos) t.functions.insert(s.address);
        }
    }
    return t;
}

}  // namespace

TEST(StrippedPrograms, FindTheFunctionStartsOfTheirUnstrippedTwins) {
    size_t pairs = 0;
    for (const std::string& path : test::qualityPrograms()) {
        std::string twin = twinOf(path);
        if (twin.empty()) continue;
        SCOPED_TRACE(path);
        ++pairs;
        Result<Program> loadedStripped = loadProgram(path);
        Result<Program> loadedFull = loadProgram(twin);
        if (!loadedStripped || !loadedFull) {
            ADD_FAILURE() << (loadedStripped ? loadedFull : loadedStripped).error().text();
            continue;
        }
        const Program& stripped = loadedStripped.value();
        Truth truth = truthOf(loadedFull.value());
        Result<HostDatabase> analysed = analyseProgram(stripped);
        if (!analysed) {
            ADD_FAILURE() << analysed.error().text();
            continue;
        }
        const HostDatabase& db = analysed.value();

        size_t found = 0, real = 0, counted = 0;
        std::string missed, wrong;
        std::set<uint64_t> starts;
        for (const HostFunction& f : db.functions) {
            if (inImportStubs(stripped, f.start)) continue;
            starts.insert(f.start);
            ++counted;
            if (truth.starts.count(f.start)) ++real;
            else if (wrong.size() < 200) wrong += " " + std::to_string(f.start);
        }
        for (uint64_t a : truth.functions) {
            if (starts.count(a)) ++found;
            else if (missed.size() < 200) missed += " " + std::to_string(a);
        }
        double recall = truth.functions.empty() ? 1.0 : double(found) / truth.functions.size();
        double precision = counted ? double(real) / counted : 1.0;
        std::string name = path.substr(path.find_last_of('/') + 1);
        std::printf("%-34s starts found %.3f (%zu of %zu)  real %.3f (%zu of %zu)\n", name.c_str(),
                    recall, found, truth.functions.size(), precision, real, counted);
        EXPECT_GE(recall, 0.97) << "missed:" << missed;
        EXPECT_GE(precision, 0.98) << "not a symbol:" << wrong;
    }
    if (pairs == 0) std::printf("no stripped test programs were built\n");
}

namespace {

// The function symbol names of a program by address.
std::map<uint64_t, std::set<std::string>> namesByAddress(const Program& p) {
    std::map<uint64_t, std::set<std::string>> out;
    for (const Symbol& s : p.symbols)
        if (s.isFunction) out[s.address].insert(s.name.str());
    return out;
}

uint64_t addressOf(const nlohmann::json& side) {
    return std::stoull(side.at("address").get<std::string>(), nullptr, 16);
}

}  // namespace

// Two stripped AArch64 builds of one source, by gcc and by clang, compared: the pairs made are
// scored against the symbols of their unstripped twins (a pair is right when its two functions
// share a name there; import stubs, which have no symbol, are left out). As on x86-64, most of
// the functions pair (a program this small leaves little to tell its functions apart by), and
// nearly every pair is right.
TEST(StrippedPrograms, TwoAArch64BuildsOfOneSourcePairTheirFunctions) {
    std::string first, second;
    for (const std::string& path : test::qualityPrograms()) {
        if (path.find("/quality-calc-arm64-gcc-O2-stripped") != std::string::npos) first = path;
        if (path.find("/quality-calc-arm64-clang-O2-stripped") != std::string::npos) second = path;
    }
    if (first.empty() || second.empty()) GTEST_SKIP() << "the AArch64 gcc and clang builds were not both built";
    Result<Program> truthA = loadProgram(twinOf(first)), truthB = loadProgram(twinOf(second));
    ASSERT_TRUE(truthA.ok() && truthB.ok());
    const auto namesA = namesByAddress(truthA.value()), namesB = namesByAddress(truthB.value());

    test::ScratchDir dir;
    test::writeFile(dir.file("gcc"), test::readFile(first));
    test::writeFile(dir.file("clang"), test::readFile(second));
    for (const char* name : {"gcc", "clang"}) ASSERT_EQ(test::runQuillmere({"take", name}, dir.path()).status, 0);
    test::CommandResult c = test::runQuillmere({"compare", "gcc", "clang", "--json", "out.json", "--log", "log.txt"},
                                               dir.path());
    ASSERT_EQ(c.status, 0) << c.err;
    nlohmann::json rows = nlohmann::json::parse(test::readFile(dir.file("out.json"))).at("rows");
    size_t pairs = 0, right = 0, truth = 0;
    for (const auto& [address, names] : namesA) {
        for (const auto& [other, otherNames] : namesB)
            if (std::any_of(names.begin(), names.end(), [&](const std::string& n) { return otherNames.count(n); })) {
                ++truth;
                break;
            }
    }
    for (const nlohmann::json& row : rows) {
        if (row.at("first").is_null() || row.at("second").is_null()) continue;
        // Import stubs have no symbol to score them by.
        auto a = namesA.find(addressOf(row.at("first")));
        auto b = namesB.find(addressOf(row.at("second")));
        if (a == namesA.end() || b == namesB.end()) continue;
        ++pairs;
        if (std::any_of(a->second.begin(), a->second.end(), [&](const std::string& n) { return b->second.count(n); }))
            ++right;
    }
    std::printf("calc AArch64 gcc -O2 vs clang -O2, stripped: %zu pairs, %zu right, %zu named in both\n", pairs,
                right, truth);
    EXPECT_GE(right * 10, pairs * 9);
    EXPECT_GE(right * 2, truth);
}
