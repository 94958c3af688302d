// The full-name step of the default mode: functions paired by every name they carry in full
// (destructor and constructor variants, overloads, names longer than the record's field,
// local functions sharing a name), a demangled form only where one function holds it on each
// side, and functions of mangled names that found no partner left unmatched instead of paired
// by their code. Each case also runs the literal form of the steps, which must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include "containers/Quoting.h"
#include "files/AnalysisFile.h"
#include "host/DatabaseHost.h"
#include "matching/MatchByFullName.h"
#include "matching/MatchLists.h"
#include "matching/MatchSteps.h"
#include "report/JsonReport.h"
#include "report/LogFile.h"
#include "report/ResultsFile.h"
#include "support/CompareFixture.h"
#include "support/LiteralMatching.h"
#include "support/RecordGenerator.h"
#include "ui/ScriptedUi.h"
#include "usecases/Workspace.h"

using namespace qm;
using namespace qm::test;

namespace {

/// A function of a hand-made version: its names in full (the first is the record's, cut to
/// the record's field in the analysis file), its full demangled form and the short form the
/// record keeps.
struct Fn {
    uint32_t id = 0;
    uint32_t start = 0;
    std::vector<std::string> names;
    std::string demangled;
    std::string shortDemangled;
    std::vector<ModelBlock> blocks;
};

Fn fn(uint32_t id, uint32_t start, std::vector<std::string> names, std::string demangled = "",
      std::vector<ModelBlock> blocks = {}) {
    Fn f;
    f.id = id;
    f.start = start;
    f.names = std::move(names);
    f.demangled = demangled;
    f.shortDemangled = demangled.substr(0, 255);
    f.blocks = blocks.empty() ? twoBlockBody(id) : std::move(blocks);
    return f;
}

ModelVersion model(const std::vector<Fn>& fns) {
    ModelVersion v;
    for (const Fn& f : fns)
        v.functions.push_back(modelFunction(f.id, f.start, f.names.empty() ? "" : f.names[0], f.blocks,
                                            f.shortDemangled));
    return v;
}

FeatureSet features(const std::vector<Fn>& fns, const FunctionSet& set) {
    FeatureSet out;
    for (uint32_t i = 0; i < set.records.count(); ++i) {
        FunctionFeatures f;
        f.startAddress = set.records.get(i)->startAddress;
        f.names.assign(fns[i].names.begin(), fns[i].names.end());
        f.demangledName = fns[i].demangled;
        f.blocks.resize(set.records.get(i)->blocks.size());
        out.functions.push_back(std::move(f));
    }
    return out;
}

struct Outcome {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // sorted
    std::vector<uint32_t> unmatchedFirst, unmatchedSecond;
    std::string lists;  // every list in order, for the comparison with the literal form
    bool operator==(const Outcome& o) const {
        return pairs == o.pairs && unmatchedFirst == o.unmatchedFirst && unmatchedSecond == o.unmatchedSecond;
    }
};

Outcome outcomeOf(const MatchState& ws) {
    Outcome o;
    for (const PairList* l : {&ws.identicalPairs, &ws.changedPairs, &ws.suspiciousPairs, &ws.doubleSuspiciousPairs}) {
        for (auto p : pairsOf(*l)) {
            o.pairs.push_back(p);
            o.lists += formatText("%x-%x ", p.first, p.second);
        }
        o.lists += "| ";
    }
    o.unmatchedFirst = startsOf(ws.unmatchedFirst);
    o.unmatchedSecond = startsOf(ws.unmatchedSecond);
    for (uint32_t a : o.unmatchedFirst) o.lists += formatText("%x ", a);
    o.lists += "| ";
    for (uint32_t a : o.unmatchedSecond) o.lists += formatText("%x ", a);
    std::sort(o.pairs.begin(), o.pairs.end());
    std::sort(o.unmatchedFirst.begin(), o.unmatchedFirst.end());
    std::sort(o.unmatchedSecond.begin(), o.unmatchedSecond.end());
    return o;
}

/// Loads both versions into `ws`, with their features in the default mode.
void load(Workspace& ws, DatabaseHost& host, const std::vector<Fn>& first, const std::vector<Fn>& second,
          MatchMode mode) {
    EXPECT_TRUE(loadAnalysis(analysisImage(model(first)), 4, "a.ana", ws.firstSet, host).ok());
    EXPECT_TRUE(loadAnalysis(analysisImage(model(second)), 4, "b.ana", ws.secondSet, host).ok());
    if (mode == MatchMode::Default) {
        ws.firstFeatures = features(first, ws.firstSet);
        ws.secondFeatures = features(second, ws.secondSet);
        ws.indexFeatures();
    }
    for (FunctionRecord* r : ws.firstSet.records) ws.pendingFirst.push(r);
    for (FunctionRecord* r : ws.secondSet.records) ws.pendingSecond.push(r);
}

/// Loads both versions with their features and runs the steps of `mode`, by the production
/// steps and by their literal form; the two must leave the same lists.
Outcome compareNames(const std::vector<Fn>& first, const std::vector<Fn>& second,
                     MatchMode mode = MatchMode::Default) {
    MatchOptions options;
    options.mode = mode;
    Outcome result[2];
    std::string messages[2];
    for (int literal = 0; literal < 2; ++literal) {
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        Workspace ws;
        load(ws, host, first, second, mode);
        if (literal) literalMatchFunctions(ws, host, options);
        else matchFunctions(ws, host, options);
        EXPECT_EQ(checkOutcomeInvariants(ws), "");
        result[literal] = outcomeOf(ws);
        messages[literal] = ui.messages();
    }
    EXPECT_EQ(result[0].lists, result[1].lists) << "the literal form disagrees";
    EXPECT_EQ(messages[0], messages[1]);
    return result[0];
}

/// The log and the JSON file of comparing the two versions in `mode`.
struct Reports {
    std::string log, json;
};
Reports reportsOf(const std::vector<Fn>& first, const std::vector<Fn>& second, MatchMode mode) {
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    Workspace ws;
    load(ws, host, first, second, mode);
    MatchOptions options;
    options.mode = mode;
    matchFunctions(ws, host, options);
    ResultLists rows;
    fillResultLists(ws, rows);
    const std::string firstPath = "a.ana", secondPath = "b.ana";
    return {writeReport(ws, host), comparisonJson(ComparisonResult{ws, rows, firstPath, secondPath})};
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
using Starts = std::vector<uint32_t>;

}  // namespace

TEST(FullNames, DestructorVariantsPairByTheirOwnNames) {
    // D1/D2 share one body (one function, two names); D0, the deleting destructor, is another.
    // All read "L::~L(void)". The second version lists them the other way round, and its D0 has
    // the code of the first version's D1.
    std::vector<Fn> a = {fn(1, 0x1000, {"_ZN1LD1Ev", "_ZN1LD2Ev"}, "L::~L(void)", twoBlockBody(7)),
                         fn(2, 0x1100, {"_ZN1LD0Ev"}, "L::~L(void)", twoBlockBody(8))};
    std::vector<Fn> b = {fn(2, 0x2000, {"_ZN1LD0Ev"}, "L::~L(void)", twoBlockBody(7)),
                         fn(1, 0x2100, {"_ZN1LD2Ev", "_ZN1LD1Ev"}, "L::~L(void)", twoBlockBody(8))};
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2100}, {0x1100, 0x2000}}));
    // The exact passes pair the first two of the same short form.
    Outcome exact = compareNames(a, b, MatchMode::Exact);
    EXPECT_EQ(exact.pairs, (Pairs{{0x1000, 0x2000}, {0x1100, 0x2100}}));
}

TEST(FullNames, AnAliasPairsItsFunctionOnce) {
    // The first version emits the constructor variants as one body; the second as two. The
    // function pairs by its first name; the other body is left over, not paired by its code.
    std::vector<Fn> a = {fn(1, 0x1000, {"_ZN1PC1Ei", "_ZN1PC2Ei"}, "P::P(int)")};
    std::vector<Fn> b = {fn(2, 0x2000, {"_ZN1PC2Ei"}, "P::P(int)", twoBlockBody(1)),
                         fn(1, 0x2100, {"_ZN1PC1Ei"}, "P::P(int)")};
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2100}}));
    EXPECT_EQ(o.unmatchedSecond, Starts{0x2000});
}

TEST(FullNames, OverloadsAndLongNamesAreToldApartByTheWholeName) {
    // Overloads whose short forms coincide, and two template names alike in their first 300
    // characters (the record keeps 254 of them), in another order in the second version.
    const std::string stem = "_ZN4tmpl" + std::string(300, 'x');
    std::vector<Fn> a = {fn(1, 0x1000, {"_Z1fi"}, "f(int)"), fn(2, 0x1100, {"_Z1fd"}, "f(double)"),
                         fn(3, 0x1200, {stem + "1aEv"}, "tmpl::a(void)"),
                         fn(4, 0x1300, {stem + "1bEv"}, "tmpl::b(void)")};
    for (Fn& f : a) f.shortDemangled = "f";
    std::vector<Fn> b = {fn(4, 0x2000, {stem + "1bEv"}, "tmpl::b(void)"),
                         fn(3, 0x2100, {stem + "1aEv"}, "tmpl::a(void)"),
                         fn(2, 0x2200, {"_Z1fd"}, "f(double)"), fn(1, 0x2300, {"_Z1fi"}, "f(int)")};
    for (Fn& f : b) f.shortDemangled = "f";
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2300}, {0x1100, 0x2200}, {0x1200, 0x2100}, {0x1300, 0x2000}}));
    Outcome exact = compareNames(a, b, MatchMode::Exact);
    EXPECT_NE(exact.pairs, o.pairs);
}

TEST(FullNames, ADemangledFormPairsOnlyWhereOneFunctionHoldsItOnEachSide) {
    // Mangled for another target, the names differ; the demangled forms decide where unique.
    // "S::k(void)" is held twice in the first version: those wait, and stay unmatched.
    std::vector<Fn> a = {fn(1, 0x1000, {"?h@S@@QAEXXZ"}, "S::h(void)"),
                         fn(2, 0x1100, {"?k@S@@QAEXXZ"}, "S::k(void)"),
                         fn(3, 0x1200, {"?k@S@@QBEXXZ"}, "S::k(void)")};
    std::vector<Fn> b = {fn(1, 0x2000, {"?h@S@@QEAAXXZ"}, "S::h(void)"),
                         fn(2, 0x2100, {"?k@S@@QEAAXXZ"}, "S::k(void)")};
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(o.unmatchedFirst, (Starts{0x1100, 0x1200}));
    EXPECT_EQ(o.unmatchedSecond, Starts{0x2100});
}

TEST(FullNames, ACompilerClonePairsWithItsSourceFunctionWhereNeitherHasAPartnerByName) {
    // scan became a clone in the second build and pairs with it; emit has two clones of
    // which neither is unique, and no callers to tell them apart (the first is taken); walk is in both builds, so the part split off it in the
    // second is not walk. Mangled names without a partner are never paired by their code, so
    // what is not paired here stays unmatched.
    std::vector<Fn> a = {fn(1, 0x1000, {"_ZN1S4scanEv"}, "", twoBlockBody(10)),
                         fn(2, 0x1100, {"_ZN1S4emitEv"}, "", twoBlockBody(20)),
                         fn(3, 0x1200, {"_ZN1S4walkEv"}, "", twoBlockBody(30))};
    std::vector<Fn> b = {fn(4, 0x2000, {"_ZN1S4scanEv.isra.0"}, "", twoBlockBody(11)),
                         fn(5, 0x2100, {"_ZN1S4emitEv.isra.0"}, "", twoBlockBody(21)),
                         fn(6, 0x2200, {"_ZN1S4emitEv.constprop.0"}, "", twoBlockBody(22)),
                         fn(7, 0x2300, {"_ZN1S4walkEv"}, "", twoBlockBody(31)),
                         fn(8, 0x2400, {"_ZN1S4walkEv.part.0"}, "", twoBlockBody(32))};
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2000}, {0x1100, 0x2100}, {0x1200, 0x2300}}));
    EXPECT_EQ(o.unmatchedSecond, (Starts{0x2200, 0x2400}));
    // Local copies of one clone in two files of the second build: the one whose caller is
    // the partner of the first build's caller is taken.
    std::vector<Fn> c = {fn(1, 0x1000, {"_Z4userv"}, "", {modelBlock(2, 0x11, {}, {2})}),
                         fn(2, 0x1100, {"_ZL4copyv"}, "", twoBlockBody(10))};
    std::vector<Fn> d = {fn(3, 0x2000, {"_ZL4copyv.isra.0"}, "", twoBlockBody(11)),
                         fn(1, 0x2100, {"_Z4userv"}, "", {modelBlock(2, 0x11, {}, {4})}),
                         fn(4, 0x2200, {"_ZL4copyv.isra.0"}, "", twoBlockBody(12))};
    EXPECT_EQ(compareNames(c, d).pairs, (Pairs{{0x1000, 0x2100}, {0x1100, 0x2200}}));
    EXPECT_EQ(cloneSourceName("f.constprop.0.isra.1"), "f");
    EXPECT_EQ(cloneSourceName("f.cold"), "f.cold");
    EXPECT_EQ(cloneSourceName("f.part.x"), "f.part.x");
}

TEST(FullNames, LocalFunctionsSharingANamePairThroughTheirCallers) {
    // Two files each have a local "init" (same mangled name); their callers have names of
    // their own. The second version stores the two the other way round.
    std::vector<Fn> a = {
        fn(1, 0x1000, {"_Z5firstv"}, "first(void)", {modelBlock(2, 0x11, {}, {3})}),
        fn(2, 0x1100, {"_Z6secondv"}, "second(void)", {modelBlock(2, 0x12, {}, {4})}),
        fn(3, 0x1200, {"_ZL4initv"}, "init(void)", twoBlockBody(30)),
        fn(4, 0x1300, {"_ZL4initv"}, "init(void)", twoBlockBody(40))};
    std::vector<Fn> b = {
        fn(1, 0x2000, {"_Z5firstv"}, "first(void)", {modelBlock(2, 0x11, {}, {3})}),
        fn(2, 0x2100, {"_Z6secondv"}, "second(void)", {modelBlock(2, 0x12, {}, {4})}),
        fn(4, 0x2200, {"_ZL4initv"}, "init(void)", twoBlockBody(41)),
        fn(3, 0x2300, {"_ZL4initv"}, "init(void)", twoBlockBody(31))};
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2000}, {0x1100, 0x2100}, {0x1200, 0x2300}, {0x1300, 0x2200}}));
}

TEST(FullNames, AMangledNameWithoutPartnerIsNotPairedByItsCodeButAPlainNameIs) {
    // Both pairs have the same code on both sides: the C function renamed is found by it; the
    // two template instantiations of one body are two functions.
    std::vector<Fn> a = {fn(1, 0x1000, {"compute_tax"}, "", twoBlockBody(5)),
                         fn(2, 0x1100, {"_ZN5ArrayIcED2Ev"}, "Array<char>::~Array(void)", twoBlockBody(6)),
                         fn(3, 0x1200, {"sub_1200"}, "", twoBlockBody(9))};
    std::vector<Fn> b = {fn(1, 0x2000, {"apply_tax"}, "", twoBlockBody(5)),
                         fn(2, 0x2100, {"_ZN5ArrayIPKcED2Ev"}, "Array<char const*>::~Array(void)", twoBlockBody(6)),
                         fn(3, 0x2200, {"sub_2200"}, "", twoBlockBody(9))};
    Outcome o = compareNames(a, b);
    EXPECT_EQ(o.pairs, (Pairs{{0x1000, 0x2000}, {0x1200, 0x2200}}));
    EXPECT_EQ(o.unmatchedFirst, Starts{0x1100});
    EXPECT_EQ(o.unmatchedSecond, Starts{0x2100});
    // Without symbols nothing of the names counts.
    // (The exact passes pair the instantiations by their code.)
    Outcome exact = compareNames(a, b, MatchMode::Exact);
    EXPECT_EQ(exact.pairs, (Pairs{{0x1000, 0x2000}, {0x1100, 0x2100}, {0x1200, 0x2200}}));
}

TEST(FullNames, ItaniumNamesOfI386WindowsProgramsMatchWithoutTheirExtraUnderscore) {
    std::vector<Fn> a = {fn(1, 0x1000, {"__ZN3geo6Circle4areaEv"}, "geo::Circle::area(void)")};
    std::vector<Fn> b = {fn(1, 0x2000, {"_ZN3geo6Circle4areaEv"}, "geo::Circle::area(void)")};
    EXPECT_EQ(compareNames(a, b).pairs, (Pairs{{0x1000, 0x2000}}));
    EXPECT_EQ(comparedName("__Z1fv"), "_Z1fv");
    EXPECT_EQ(comparedName("__imp_f"), "__imp_f");
    EXPECT_TRUE(isMangledName("_Z1fv") && isMangledName("__Z1fv") && isMangledName("?f@@YAXXZ"));
    EXPECT_FALSE(isMangledName("main") || isMangledName("_main") || isMangledName("_GLOBAL__sub_I_x"));
}

TEST(FullNames, GeneratedPairsGiveWhatTheLiteralFormGives) {
    // Generated versions with features: names from the records, some mangled, some with an
    // alias, some repeated; the production steps and the literal form must agree.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        GeneratorOptions o;
        o.seed = 900 + seed;
        o.functions = 20 + seed % 50;
        o.repeatedNames = seed % 2 == 0;
        o.shuffled = seed % 5 == 0;
        GeneratedPair pair = generatePair(o);
        std::mt19937 rng(seed);
        auto namesOf = [&](const ModelVersion& v) {
            std::vector<Fn> out;
            for (const ModelFunction& m : v.functions) {
                Fn f;
                f.id = m.id;
                f.start = m.start;
                f.blocks = m.blocks;
                f.shortDemangled = m.demangled;
                std::string name = m.placeholderName ? "" : m.name;
                if (!name.empty()) {
                    // The same function is mangled alike in both versions (by its id).
                    if (m.id % 3 == 0) name = "_Z" + name;
                    f.names.push_back(name);
                    if (m.id % 4 == 0) f.names.push_back(name + "_alias");
                    if (rng() % 5 == 0) f.names.push_back("shared_alias");
                    f.demangled = m.demangled.empty() ? "" : m.demangled + "(full)";
                }
                out.push_back(f);
            }
            return out;
        };
        std::vector<Fn> a = namesOf(pair.first), b = namesOf(pair.second);
        // The records of a placeholder function carry "sub_..." names; the features too.
        for (auto* side : {&a, &b})
            for (Fn& f : *side)
                if (f.names.empty()) f.names.push_back(formatText("sub_%x", f.start));
        compareNames(a, b);
    }
}

TEST(FullNames, OutputsWithoutAFixedColumnShowTheNamesWhole) {
    Workspace ws;
    FunctionRecord* r = ws.firstSet.create();
    ws.firstSet.records.push(r);
    const std::string longName = "_ZN4tmpl" + std::string(300, 'x') + "1aEv";
    r->name = longName.substr(0, 254);
    r->demangledName = ("tmpl::" + std::string(300, 'x')).substr(0, 255);
    EXPECT_EQ(wholeDisplayName(ws, *r), r->demangledName);  // no features: what the record keeps
    EXPECT_EQ(allNames(ws, *r), std::vector<Name>{r->name});

    FunctionFeatures f;
    f.names = {longName, longName + "_alias"};
    f.demangledName = "tmpl::" + std::string(300, 'x') + "::a(void)";
    ws.firstFeatures.functions.push_back(f);
    ws.indexFeatures();
    EXPECT_EQ(wholeDisplayName(ws, *r), f.demangledName);
    EXPECT_EQ(allNames(ws, *r), f.names);
    ws.firstFeatures.functions[0].demangledName = Name();
    EXPECT_EQ(wholeDisplayName(ws, *r), longName);
}

TEST(FullNames, TheLogShowsANameItsColumnCutsWholeOnTheLinesAfterTheRowAndTheJsonEveryName) {
    // A template name of 400 characters paired (identical), a short one paired, a destructor
    // whose two variants share a body, and a name of 300 characters left unmatched: what the
    // exact passes make of them too.
    const std::string args(380, 'T');
    const std::string longMangled = "_ZN4tmplIJ" + args + "EE3runEv";
    const std::string longDemangled = "tmpl<" + args + ">::run(void)";
    ASSERT_GE(longDemangled.size(), 390u);
    const std::string oldOnly = "old_only<" + std::string(290, 'o') + ">(void)";
    std::vector<Fn> a = {fn(1, 0x1000, {longMangled}, longDemangled), fn(2, 0x1100, {"_Z5shortv"}, "short(void)"),
                         fn(4, 0x1300, {"_ZN1LD2Ev", "_ZN1LD1Ev"}, "L::~L(void)"),
                         fn(3, 0x1200, {"_Z8old_onlyv"}, oldOnly)};
    std::vector<Fn> b = {fn(1, 0x2000, {longMangled}, longDemangled), fn(2, 0x2100, {"_Z5shortv"}, "short(void)"),
                         fn(4, 0x2300, {"_ZN1LD1Ev", "_ZN1LD2Ev"}, "L::~L(void)")};

    Reports exactReports = reportsOf(a, b, MatchMode::Exact);
    Reports fullReports = reportsOf(a, b, MatchMode::Default);
    const std::string& exact = exactReports.log;
    const std::string& full = fullReports.log;
    // The lines that begin with a blank, each with the address of the row before it, and the
    // similarity and confidence appended to each pair row (as the JSON file has them, to two
    // decimals); the rest is the log of the exact passes, byte for byte.
    std::vector<std::string> added, measures;
    std::string rows, previous;
    const std::regex appended(" ([01]\\.[0-9]{2}) ([01]\\.[0-9]{2})\n$");
    for (size_t at = 0; at < full.size();) {
        size_t end = full.find('\n', at) + 1;
        std::string line = full.substr(at, end - at);
        at = end;
        if (line[0] == ' ') {
            added.push_back(previous.substr(0, 8) + "|" + line);
            continue;
        }
        std::smatch m;
        if (line.find(" - ") != std::string::npos) {
            ASSERT_TRUE(std::regex_search(line, m, appended)) << line;
            measures.push_back(m[1].str() + " " + m[2].str());
            line = m.prefix().str() + "\n";
        }
        rows += line;
        previous = line;
    }
    EXPECT_EQ(rows, exact);
    EXPECT_EQ(measures.size(), 3u);
    const std::regex inJson("\"similarity\": ([0-9.]+), \"confidence\": ([0-9.]+)");
    std::vector<std::string> fromJson;
    for (auto it = std::sregex_iterator(fullReports.json.begin(), fullReports.json.end(), inJson);
         it != std::sregex_iterator(); ++it)
        fromJson.push_back(formatText("%.2f %.2f", std::stod((*it)[1].str()), std::stod((*it)[2].str())));
    EXPECT_EQ(measures, fromJson);
    EXPECT_EQ(exact.find("\n "), std::string::npos) << "the exact passes' log has no such lines";
    EXPECT_EQ(added, (std::vector<std::string>{"00001000|  1 00001000 " + longDemangled + "\n",
                                               "00001000|  2 00002000 " + longDemangled + "\n",
                                               "00001200|  1 00001200 " + oldOnly + "\n"}));
    // The rows keep their lengths: the pair row cut at 48, the unmatched row at 255.
    EXPECT_NE(exact.find("00001000 " + longDemangled.substr(0, 48) + " - 00002000 " + longDemangled.substr(0, 48) +
                         "\n"),
              std::string::npos);
    EXPECT_NE(exact.find("00001200 " + oldOnly.substr(0, 255) + "\n"), std::string::npos);

    // The JSON file has the names whole, and every name of the destructor's body.
    const std::string& json = fullReports.json;
    EXPECT_NE(json.find("\"name\": \"" + longMangled + "\", \"demangled\": \"" + longDemangled + "\""),
              std::string::npos);
    EXPECT_NE(json.find("\"address\": \"0x00001300\", \"name\": \"_ZN1LD2Ev\", \"demangled\": \"L::~L(void)\", "
                        "\"names\": [\"_ZN1LD2Ev\", \"_ZN1LD1Ev\"]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"address\": \"0x00002300\", \"name\": \"_ZN1LD1Ev\", \"demangled\": \"L::~L(void)\", "
                        "\"names\": [\"_ZN1LD1Ev\", \"_ZN1LD2Ev\"]"),
              std::string::npos);
    // Without the features, the one name of the analysis file.
    EXPECT_NE(exactReports.json.find("\"address\": \"0x00001300\", \"name\": \"_ZN1LD2Ev\", \"demangled\": "
                                     "\"L::~L(void)\", \"names\": [\"_ZN1LD2Ev\"]"),
              std::string::npos)
        << exactReports.json;
}

TEST(FullNames, ControlBytesOfNamesAreQuestionMarksInTheLogAndEveryRowKeepsItsLength) {
    // Names that would plant a count line, split a row or drive the terminal that shows the
    // log: in pair rows (one cut by its column, so also on the whole-name lines after it) and
    // in an unmatched row, in both modes.
    const std::string tail(60, 'n');
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"f\nchanged functions: 7\n", "f?changed functions: 7?"},
        {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"},
        {"cr\rtab\tdel\x7f", "cr?tab?del?"},
        {"csi\x9bK", "csi?K"},
    };
    auto column = [](std::string text, size_t width) {
        text.resize(width, ' ');
        return text;
    };
    const std::regex countLine("[a-z]+ functions[12]?: [0-9]+");
    for (const Case& c : cases) {
        std::vector<Fn> a = {fn(1, 0x1000, {c.name}), fn(2, 0x1100, {c.name + tail}),
                             fn(3, 0x1200, {"gone_" + c.name})};
        std::vector<Fn> b = {fn(1, 0x2000, {c.name}), fn(2, 0x2100, {c.name + tail})};
        for (MatchMode mode : {MatchMode::Exact, MatchMode::Default}) {
            const std::string log = reportsOf(a, b, mode).log;
            const std::string what = quotedText(c.name) + (mode == MatchMode::Exact ? " exact" : " default");
            EXPECT_FALSE(holdsControlBytes(log)) << what;
            size_t counts = 0, rows = 0, wholeNames = 0;
            for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
                std::string line = log.substr(at, end - at);
                if (line == std::string(61, '-')) continue;
                if (std::regex_match(line, countLine)) ++counts;
                else if (line.rfind("  ", 0) == 0) ++wholeNames;
                else {
                    // Identical pairs (117 characters, and the 10 of similarity and confidence
                    // in the default mode) and one unmatched function (264).
                    ++rows;
                    size_t pairRow = mode == MatchMode::Default ? 127 : 117;
                    EXPECT_TRUE(line.size() == pairRow || line.size() == 264) << what << ": " << line;
                }
            }
            EXPECT_EQ(counts, 5u) << what;
            EXPECT_EQ(rows, 3u) << what;
            EXPECT_EQ(wholeNames, mode == MatchMode::Default ? 2u : 0u) << what;
            EXPECT_NE(log.find("\n00001000 " + column(c.shown, 48) + " - 00002000 " + column(c.shown, 48) +
                               (mode == MatchMode::Default ? " 1.00 1.00\n" : "\n")),
                      std::string::npos)
                << what;
            EXPECT_NE(log.find("\n00001200 " + column("gone_" + c.shown, 255) + "\n"), std::string::npos) << what;
            if (mode == MatchMode::Default) {
                EXPECT_NE(log.find("\n  2 00002100 " + c.shown + tail + "\n"), std::string::npos) << what;
            }
        }
    }
}
