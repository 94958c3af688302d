// quillmere take INPUT [--undefined]: the messages on standard output, the two files beside
// INPUT, and the errors on standard error with their exit status.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/HostFeatures.h"
#include "analysis/Inventory.h"
#include "binhost/AutoAnalysis.h"
#include "binhost/ProgramLoader.h"
#include "files/AnalysisFile.h"
#include "files/DisassemblyFile.h"
#include "files/FeaturesFile.h"
#include "host/DatabaseHost.h"
#include "host/JsonDatabase.h"
#include "host/Platform.h"
#include "usecases/TakeInfo.h"
#include "usecases/Workspace.h"
#include "support/DatabaseGenerator.h"
#include "support/LiteralAnalysis.h"
#include "support/ProgramImages.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

using namespace qm;
using test::runQuillmere;

namespace {

/// Copies a fixture into a scratch directory and returns its path there.
std::string place(const test::ScratchDir& dir, const std::string& fixture, const std::string& as) {
    std::string path = dir.file(as);
    test::writeFile(path, test::readFile(test::fixturePath(fixture)));
    return path;
}

/// The output with the elapsed time ("elapsed time: S.mmm sec.") blanked out, once its form
/// is checked.
std::string withoutTime(const std::string& out) {
    const std::string head = "elapsed time: ", tail = " sec.\n";
    size_t at = out.find(head);
    // When the head is missing, end takes npos from at, so the one check below covers a missing
    // head and a missing tail alike.
    size_t end = at == std::string::npos ? at : out.find(tail, at);
    if (end == std::string::npos) {
        ADD_FAILURE() << "no elapsed time in " << out;
        return out;
    }
    std::string number = out.substr(at + head.size(), end - at - head.size());
    size_t dot = number.find('.');
    // Digits, one dot and exactly three decimals: for "1.234" the dot is at 1 and the size is 5,
    // which is 1 + 4. The allowed characters include the dot, so the last search is needed to turn
    // down "1.2.4", whose length also fits.
    bool wellFormed = dot != std::string::npos && dot > 0 && number.size() == dot + 4 &&
                      number.find_first_not_of("0123456789.") == std::string::npos &&
                      number.find('.', dot + 1) == std::string::npos;
    EXPECT_TRUE(wellFormed) << number;
    return out.substr(0, at) + head + "T\n" + out.substr(end + tail.size());
}

/// The two files the literal analysis gives for a database, computed in this process.
std::pair<std::string, std::string> expectedFiles(HostDatabase db, int undefined) {
    // The host takes the database over, so db comes by value and a caller that needs it afterwards
    // passes a copy. The texts are written once the analysis has filled ws.analysisSet and while
    // the host they read from is alive. The pair holds the .dis content first, then the .ana
    // content.
    ScriptedUi ui;
    DatabaseHost host(std::move(db), ui);
    Workspace ws;
    literal::analyseDatabase(ws, host, undefined);
    ByteWriter dis;
    for (FunctionRecord* r : ws.analysisSet.records) writeFunctionText(dis, host, *r);
    return {dis.bytes(), analysisFileImage(ws.analysisSet)};
}

// A clock for running the use case in this process: each reading is 1234 above the one before,
// modulo 2^32, so two readings in a row differ by 1234 and the printed time is 1.234 sec. however
// fast the test runs. startProcess reports that nothing was started.
class FixedClock : public Platform {
public:
    uint32_t tickCount() override { return ticks_ += 1234; }
    void messageBox(const std::string&, const std::string&) override {}
    void sleepMs(uint32_t) override {}
    std::string executablePath() override { return {}; }
    bool startProcess(const std::string&, const std::vector<std::string>&) override { return false; }

private:
    uint32_t ticks_ = 0xFFFFFC00;  // wraps between the two readings
};

}  // namespace

TEST(TakeCommand, WritesBothFilesBesideTheInputAndPrintsEveryMessage) {
    test::ScratchDir dir;
    std::string input = place(dir, "analysis_conditional.json", "prog.json");
    test::CommandResult r = runQuillmere({"take", input});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(withoutTime(r.out),
              "\nworking ...\ndetected functions = 1\nanalazing 0%...\n"
              "generating " + dir.file("prog.dis") + "\ngenerating " + dir.file("prog.ana") +
              "\nelapsed time: T\ndone\n");
    // The expected files come from the same input, analysed here by the literal analysis, so the
    // command's result is checked against a separate computation. The 0 stands for a run without
    // --undefined.
    Result<HostDatabase> db = readHostDatabaseFile(input);
    ASSERT_TRUE(db.ok()) << db.error().text();
    auto [dis, ana] = expectedFiles(std::move(db).value(), 0);
    EXPECT_EQ(test::readFile(dir.file("prog.dis")), dis);
    EXPECT_EQ(test::readFile(dir.file("prog.ana")), ana);
}

TEST(TakeCommand, UndefinedFunctionsAreDiscoveredOnRequest) {
    test::ScratchDir dir;
    place(dir, "analysis_undefined.json", "u.json");
    test::CommandResult r = runQuillmere({"take", "u.json", "--undefined"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(withoutTime(r.out),
              "\nworking ...\ndetected functions = 6\nanalazing 0%...\n"
              "undefined functions detected = 3\ngenerating u.dis\ngenerating u.ana\n"
              "elapsed time: T\ndone\n");
    std::string ana = test::readFile(dir.file("u.ana"));
    EXPECT_NE(ana.find("sub_1100_undefined"), std::string::npos);

    // This run writes over u.ana, so the check that finds the name has to read the file before it.
    // The name's absence then shows that nothing of the earlier result is carried over.
    test::CommandResult plain = runQuillmere({"take", "u.json"}, dir.path());
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.find("undefined"), std::string::npos);
    EXPECT_EQ(test::readFile(dir.file("u.ana")).find("sub_1100_undefined"), std::string::npos);
}

TEST(TakeCommand, GeneratedDatabasesGiveTheFilesOfTheLiteralAnalysis) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        test::GeneratorOptions o;
        o.seed = 1000 + seed;
        o.functionCount = 40;
        HostDatabase db = test::generateDatabase(o);
        test::ScratchDir dir;
        test::writeFile(dir.file("gen.json"), writeHostDatabaseJson(db));
        // Even seeds ask for undefined functions too. With 1 + seed % 4 threads, seeds 1, 2, 3 and
        // 4 run on 2, 3, 4 and 1 threads, so the runs with --undefined use 3 threads or 1.
        int undefined = seed % 2 == 0 ? 1 : 0;
        // Any number of threads gives the files of one.
        std::vector<std::string> args{"take", "gen.json", "-j", std::to_string(1 + seed % 4)};
        if (undefined) args.push_back("--undefined");
        test::CommandResult r = runQuillmere(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The command read the database from its JSON form, while this call uses the one in
        // memory, so equal files also require the JSON to carry everything the analysis depends
        // on.
        auto [dis, ana] = expectedFiles(db, undefined);
        EXPECT_EQ(test::readFile(dir.file("gen.dis")), dis) << "seed " << seed;
        EXPECT_EQ(test::readFile(dir.file("gen.ana")), ana) << "seed " << seed;
    }
}

TEST(TakeCommand, TakingTwiceGivesTheSameFiles) {
    test::ScratchDir dir;
    place(dir, "analysis_classify.json", "c.json");
    ASSERT_EQ(runQuillmere({"take", "c.json", "--undefined"}, dir.path()).status, 0);
    // Both results are held in memory because the second run replaces the files. That run also
    // starts with a finished pair beside its input, so writing over existing output is covered.
    std::string dis = test::readFile(dir.file("c.dis")), ana = test::readFile(dir.file("c.ana"));
    ASSERT_EQ(runQuillmere({"take", "c.json", "--undefined"}, dir.path()).status, 0);
    EXPECT_EQ(test::readFile(dir.file("c.dis")), dis);
    EXPECT_EQ(test::readFile(dir.file("c.ana")), ana);
}

TEST(TakeCommand, ABadDatabaseIsRefusedBeforeAnythingIsPrinted) {
    test::ScratchDir dir;
    test::writeFile(dir.file("bad.json"), "{\"format\": \"quillmere-db\", \"version\": 1, \"functions\": [");
    // One file breaks off inside the functions array, the other does not exist. Both must end the
    // same way: status 1, nothing on standard output and a single line on standard error that
    // holds the path.
    for (const std::string& input : {dir.file("bad.json"), dir.file("missing.json")}) {
        test::CommandResult r = runQuillmere({"take", input});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(input), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.dis")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.ana")));
}

TEST(TakeCommand, UsageErrorsExitWithTwo) {
    // No input, two inputs, an unknown option, and an option without an input. The status is 2
    // here, while an input that cannot be read gives 1, so scripts can tell the two apart.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"take"}, {"take", "a.json", "b.json"}, {"take", "a.json", "--undefine"}, {"take", "--undefined"}}) {
        test::CommandResult r = runQuillmere(args);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.out, "");
        // The option or argument at fault, then the command's usage line.
        EXPECT_EQ(r.err.rfind("quillmere: take: ", 0), 0u) << r.err;
        // One line end for the fault and one for the usage. The line break at the front of the
        // text searched for below makes sure that the usage begins a line of its own.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        EXPECT_NE(r.err.find("\nusage: quillmere take INPUT "), std::string::npos) << r.err;
    }
}

TEST(TakeCommand, AFileThatCannotBeWrittenIsAnErrorAndNoDoneFollows) {
    test::ScratchDir dir;
    place(dir, "analysis_single_ret.json", "a.json");
    place(dir, "analysis_single_ret.json", "b.json");
    // A directory where the disassembly text file should go: nothing is written.
    std::filesystem::create_directory(dir.file("a.dis"));
    test::CommandResult r = runQuillmere({"take", "a.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("done"), std::string::npos);
    EXPECT_EQ(r.out.find("generating a.ana"), std::string::npos);
    EXPECT_NE(r.out.find("\nERROR: "), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.ana")));

    // A directory where the analysis file should go: the text file is made, then the error,
    // and the text file does not stand alone beside a missing analysis file.
    std::filesystem::create_directory(dir.file("b.ana"));
    // This time the failure comes after the first file has succeeded. The message is about
    // replacing, not writing: a file cannot be renamed over a directory, so the content may be
    // complete and still not reach its name.
    r = runQuillmere({"take", "b.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("generating b.ana\nERROR: b.ana: cannot replace: Is a directory\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("done"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.dis")));
}

TEST(TakeCommand, ANameLongerThanThePathBuffersIsRefusedBeforeTheAnalysis) {
    test::ScratchDir dir;
    std::string deep = dir.path();
    while (deep.size() < 280) deep += "/" + std::string(40, 'd');
    // Each step adds 41 characters until the path has at least 280, so no name inside it fits in
    // 259. The added components have 40 characters each, which file systems accept, so the input
    // really exists and its length is the one reason for the refusal.
    std::filesystem::create_directories(deep);
    std::string input = deep + "/long.json";
    test::writeFile(input, test::readFile(test::fixturePath("analysis_single_ret.json")));
    test::CommandResult r = runQuillmere({"take", input});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // not even "working ..."
    EXPECT_EQ(r.err, "quillmere: take: the names of the analysis files for " + input + " do not fit in 259 characters\n");
    EXPECT_FALSE(std::filesystem::exists(deep + "/long.dis"));

    // A short input with an output folder whose names would not fit: the folder is not made.
    std::string folder = dir.path() + "/" + std::string(120, 'o') + "/" + std::string(140, 'o');
    // The folder adds 262 characters to the scratch path (1 + 120 + 1 + 140). It has two
    // components because one name is commonly limited to 255 bytes; this way the folder could be
    // created, and its absence at the end means something.
    test::writeFile(dir.file("s.json"), test::readFile(test::fixturePath("analysis_single_ret.json")));
    r = runQuillmere({"take", "s.json", "-o", folder}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillmere: take: the names of the analysis files for s.json do not fit in 259 characters\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// Calls the use case directly, since a started command would read the real clock. With FixedClock
// the elapsed time is known in advance, so the messages are compared whole, without withoutTime.
TEST(TakeInfo, ElapsedTimeIsMeasuredAcrossAWrapOfTheTickCounter) {
    test::ScratchDir dir;
    std::string input = place(dir, "analysis_single_ret.json", "t.json");
    Result<HostDatabase> db = readHostDatabaseFile(input);
    ASSERT_TRUE(db.ok());
    ScriptedUi ui;
    DatabaseHost host(std::move(db).value(), ui);
    Workspace ws;
    FixedClock clock;
    EXPECT_TRUE(runTakeInfo(ws, host, clock, false));
    EXPECT_EQ(ui.messages(), "\nworking ...\ndetected functions = 1\nanalazing 0%...\ngenerating " +
                                 dir.file("t.dis") + "\ngenerating " + dir.file("t.ana") +
                                 "\nelapsed time: 1.234 sec.\ndone\n");
}

namespace {

/// The names in a directory, sorted.
std::vector<std::string> entries(const test::ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // The directory iterator gives names in no fixed order. Sorted, they can be compared with a
    // plain list, and an extra file makes the comparison fail.
    std::sort(names.begin(), names.end());
    return names;
}

/// A directory holding a.json and an earlier pair of analysis files (of recognisable content).
void placeOldPair(const test::ScratchDir& dir) {
    place(dir, "analysis_conditional.json", "a.json");
    test::writeFile(dir.file("a.dis"), "old dis");
    test::writeFile(dir.file("a.ana"), "old ana");
}

}  // namespace

TEST(TakeCommand, AFailureOrAKillWritingTheAnalysisFileLeavesTheOldPairAndNoTemporaryFile) {
    // The disassembly text file of the fixture takes 98 bytes and its analysis file 896: at a
    // limit of 512 bytes per file the first is written, the second hits a full disk.
    test::ScratchDir dir;
    placeOldPair(dir);
    auto limited = [](bool ignoreSignal) {
        return [ignoreSignal] {
            // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With
            // the signal ignored the write fails with "File too large" instead, so one limit
            // serves both halves of the test: an error the command can report, and a sudden death.
            if (ignoreSignal) signal(SIGXFSZ, SIG_IGN);
            rlimit limit{512, 512};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
    };
    test::CommandResult r = test::runQuillmereWith(limited(true), {"take", "a.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The elapsed time is still printed after the error, but no "done". The new a.dis was under
    // the limit, yet the old one must be found below, so replacing either file depends on both
    // having been written.
    EXPECT_EQ(withoutTime(r.out),
              "\nworking ...\ndetected functions = 1\nanalazing 0%...\ngenerating a.dis\ngenerating a.ana\n"
              "ERROR: a.ana: write failed: File too large\nelapsed time: T\n");
    EXPECT_EQ(r.err, "quillmere: take: a.ana: write failed: File too large\n");
    EXPECT_EQ(test::readFile(dir.file("a.dis")), "old dis");
    EXPECT_EQ(test::readFile(dir.file("a.ana")), "old ana");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.ana", "a.dis", "a.json"}));

    // Killed in the middle of the analysis file (SIGXFSZ at the limit): the same.
    r = test::runQuillmereWith(limited(false), {"take", "a.json"}, dir.path());
    // 128 plus the signal number stands for death by that signal, as in shells. A process ended
    // this way gets no ordinary chance to tidy up, so the listing below also tells whether an
    // unfinished file was left under some name.
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(test::readFile(dir.file("a.dis")), "old dis");
    EXPECT_EQ(test::readFile(dir.file("a.ana")), "old ana");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.ana", "a.dis", "a.json"}));
}

TEST(TakeCommand, AReadOnlyAnalysisFileIsRefusedAndTheOldPairStays) {
    test::ScratchDir dir;
    placeOldPair(dir);
    // The directory is open to everyone, so an unprivileged process can create and rename files in
    // it, and a.dis is writable, which leaves a.ana as the one obstacle. A rename needs write
    // permission on the directory and not on the file it replaces, so the refusal has to come from
    // looking at a.ana itself.
    chmod(dir.path().c_str(), 0777);
    chmod(dir.file("a.dis").c_str(), 0666);
    chmod(dir.file("a.ana").c_str(), 0444);
    // Root is not held back by permission bits, so without dropping privileges mode 0444 would
    // have no effect when the tests run as root.
    test::CommandResult r =
        test::runQuillmereWith([] { (void)test::dropPrivileges(); }, {"take", "a.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("generating a.ana\nERROR: a.ana: cannot replace a read-only file: Permission denied\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("done"), std::string::npos);
    EXPECT_EQ(r.err, "quillmere: take: a.ana: cannot replace a read-only file: Permission denied\n");
    EXPECT_EQ(test::readFile(dir.file("a.dis")), "old dis");
    EXPECT_EQ(test::readFile(dir.file("a.ana")), "old ana");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.ana", "a.dis", "a.json"}));
}

TEST(TakeInfo, OneNameCarriedByManyFunctionsIsStoredOnce) {
    // Three functions whose symbols name one string longer than any bound: the program, the
    // host database, the features and the features read back each hold one copy of the cut
    // name, shared by all three (a copy each made a 600 KB program take gigabytes).
    Result<bin::Program> loaded = bin::loadProgramFromBytes("shared", test::sharedNameElf(3, 10000));
    ASSERT_TRUE(loaded) << loaded.error().text();
    const bin::Program& program = loaded.value();
    Result<HostDatabase> analysed = bin::analyseProgram(program);
    ASSERT_TRUE(analysed) << analysed.error().text();
    HostDatabase& db = analysed.value();
    // Asks for exactly three items, each name in the same storage as the first (equal text in
    // separate copies is not enough) and each cut to MaxFeatureText. The accessor is a parameter
    // because symbols, functions and features hold their names differently.
    auto allShare = [](const auto& items, auto name) {
        if (items.size() != 3) return false;
        for (const auto& item : items)
            if (!name(item).sameStore(name(items.front())) || name(item).size() != MaxFeatureText) return false;
        return true;
    };
    EXPECT_TRUE(allShare(program.symbols, [](const bin::Symbol& s) { return s.name; }));
    // This has to come before db is moved into the host below.
    EXPECT_TRUE(allShare(db.functions, [](const HostFunction& f) { return f.name; }));

    ScriptedUi ui;
    DatabaseHost host(std::move(db), ui);
    Workspace ws;
    analyseDatabase(ws, host, false);
    FeatureSet features = takeHostFeatures(ws.analysisSet, host);
    // A function with no name, or with several, gives an empty Name, which then fails the size
    // check in allShare.
    auto firstName = [](const FunctionFeatures& f) { return f.names.size() == 1 ? f.names[0] : Name(); };
    EXPECT_TRUE(allShare(features.functions, firstName));
    // A byte image cannot carry which names shared storage in memory, so the reader has to bring
    // equal names together again.
    Result<FeatureSet> read = parseFeaturesFile(featuresFileImage(features), "shared.fea");
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(allShare(read.value().functions, firstName));
}

TEST(TakeCommand, MemoryRunningOutIsOneLineAndExitOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#else
    // A 40 MB database under a 48 MB address space: reading it cannot get its memory.
    test::ScratchDir dir;
    // The string alone takes 41,943,040 of the 50,331,648 bytes allowed, which leaves 8 MiB for
    // the program, its libraries and any further copy. The JSON is well formed, so it is memory
    // and not syntax that fails.
    test::writeFile(dir.file("big.json"), "{\"x\": \"" + std::string(40 << 20, 'a') + "\"}");
    auto limited = [] {
        rlimit limit{48 << 20, 48 << 20};
        setrlimit(RLIMIT_AS, &limit);
    };
    test::CommandResult r = test::runQuillmereWith(limited, {"take", "big.json"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillmere: take: out of memory\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"big.json"});

    // Every other command the same way: those that read a database with the big one, those
    // that read analysis files with a 40 MB analysis file (no stamp, so it is read whole).
    place(dir, "menu_first.json", "a.json");
    place(dir, "menu_second.json", "b.json");
    // These two runs have no limit, so real analysis files exist before a.ana is padded with zero
    // bytes. The files of b stay small: in the commands with two inputs it is the first that
    // exhausts the memory.
    ASSERT_EQ(runQuillmere({"take", "a.json"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "b.json"}, dir.path()).status, 0);
    std::filesystem::remove(dir.file("a.id"));
    test::writeFile(dir.file("a.ana"), test::readFile(dir.file("a.ana")) + std::string(40 << 20, '\0'));
    const std::vector<std::vector<std::string>> commands = {
        {"db", "big.json"},
        {"menu", "big.json"},
        {"diff", "big.json", "b.json", "-o", "d"},
        {"compare", "a.json", "b.json"},
        {"pair", "a.json", "b.json", "1000", "2000"},
        {"browse", "a.json", "b.json"},
        {"report", "a.json", "b.json", "-o", "r"},
    };
    for (const auto& args : commands) {
        r = test::runQuillmereWith(limited, args, dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "quillmere: " + args[0] + ": out of memory\n");
    }
#endif
}

namespace {

/// A host database of `functions` one-byte functions (and no items), padded with spaces to
/// `bytes` bytes.
std::string tinyFunctionsDatabase(uint32_t functions, size_t bytes) {
    std::string text = "{\"format\": \"quillmere-db\", \"version\": 1, \"items\": [], \"functions\": [";
    // With six-digit addresses a record and its comma take 56 characters, so it fits the buffer,
    // and 9000 records come to about 504,000 bytes, well below the sizes they are padded to.
    char one[96];
    for (uint32_t i = 0; i < functions; ++i) {
        // Function i covers the single byte at 0x401000 + i, so neighbours touch without
        // overlapping: for i = 2 the chunk runs from 0x401002 to 0x401003, its end excluded.
        std::snprintf(one, sizeof one, "%s{\"start\":\"0x%x\",\"chunks\":[[\"0x%x\",\"0x%x\"]]}", i ? "," : "",
                      0x401000 + i, 0x401000 + i, 0x401001 + i);
        text += one;
    }
    text += "]";
    // A longer text would be cut by the resize, losing functions and breaking the JSON. Padding to
    // bytes - 1 leaves room for the final brace, so the size comes out exact; JSON allows blanks
    // at this place.
    EXPECT_LT(text.size(), bytes);
    text.resize(bytes - 1, ' ');
    return text + "}";
}

}  // namespace

TEST(TakeCommand, AnInputOverOneMebibyteWithMoreThanOneFunctionPer128BytesIsRefused) {
    const size_t mebibyte = size_t{1} << 20;
    // 1,048,704 / 128 is 8193, so 8194 functions are one too many and 8193 just fit. At exactly 1
    // MiB the quotient would be 8192, yet 9000 functions pass there, because the bound applies to
    // larger inputs alone.
    const size_t over = mebibyte + 128;  // takes at most 8193 functions
    struct Case {
        const char* what;
        std::string input;
        std::string bytes;
        bool refused;
    };
    // A program of one-byte functions each with a symbol: about 25 bytes per function.
    std::string program = test::sharedNameElf(45000, 1);
    // The program must exceed 1 MiB or the bound would not apply to it. At about 25 bytes each,
    // 45000 functions make some 1.1 million bytes, which allow roughly 8800.
    ASSERT_GT(program.size(), mebibyte);
    const std::vector<Case> cases = {
        {"one function too many", "a.json", tinyFunctionsDatabase(8194, over), true},
        {"at the bound", "a.json", tinyFunctionsDatabase(8193, over), false},
        {"1 MiB is never refused", "a.json", tinyFunctionsDatabase(9000, mebibyte), false},
        {"a program", "prog", program, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        test::writeFile(dir.file(c.input), c.bytes);
        std::string stem = c.input == "prog" ? "prog." : "a.";
        // An earlier analysis file is put in place so that a refused run can be shown to leave it
        // alone. A program without an extension gets its files by adding one: prog.ana beside
        // prog.
        test::writeFile(dir.file(stem + "ana"), "old ana");
        for (const char* command : {"take", "diff"}) {
            std::vector<std::string> args = {command, c.input};
            if (std::string(command) == "diff") args = {"diff", c.input, c.input, "-o", "d", "-q"};
            test::CommandResult r = runQuillmere(args, dir.path());
            if (!c.refused) {
                EXPECT_EQ(r.status, 0) << command << r.err;
                continue;
            }
            size_t functions = c.input == "prog" ? 45000 : 8194;
            // For the first case the line starts "a.json: 8194 functions in 1048704 bytes" and
            // ends with at most 8193, the whole-number quotient of the size by 128.
            std::string line = c.input + ": " + std::to_string(functions) + " functions in " +
                               std::to_string(c.bytes.size()) +
                               " bytes: more than one function per 128 bytes of input; quillmere analyses at most " +
                               std::to_string(c.bytes.size() / 128) + " functions for an input of this size\n";
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_EQ(r.err, "quillmere: " + std::string(command) + ": " + line);
            EXPECT_EQ(test::readFile(dir.file(stem + "ana")), "old ana");
            EXPECT_FALSE(std::filesystem::exists(dir.file(stem + "dis")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("d/old/" + stem + "ana")));
        }
    }
}
