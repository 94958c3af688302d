// The command `quillmere compare FIRST SECOND [--log FILE] [--no-symbols] [--exact]`.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "support/CompareFixture.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"

namespace qm {
namespace {

using test::readFile;
using test::runQuillmere;
using test::ScratchDir;

// Runs the compare command as a user would and checks its exit status, its two output streams and
// the files it leaves behind. Tests put databases or ready analysis images into a scratch
// directory, start the program there, then read back the log, the results file and the directory
// listing. Success cases match addresses and counts, or compare the output with the same
// comparison run in this process. Failure cases demand exact messages and that neither log nor
// results file appears. Listings are sorted here because directory iteration has no fixed order.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Takes the analyses of the two fixture databases in a scratch directory.
void takeBoth(const ScratchDir& dir) {
    // The databases are copied first, so that what the take run writes next to them stays in the
    // scratch directory and not among the fixtures.
    for (const char* name : {"compare_first.json", "compare_second.json"}) {
        std::filesystem::copy_file(test::fixturePath(name), dir.file(name));
        // A failed ASSERT returns from this helper only; the calling test goes on and will fail
        // again at its own checks.
        ASSERT_EQ(runQuillmere({"take", dir.file(name)}).status, 0) << name;
    }
}

// Four functions load on each side: three are paired and one is left over, which is what the log
// counts and the size of the results file must agree with.
TEST(CompareCommand, ComparesTwoTakenDatabasesAndWritesTheLogAndResults) {
    ScratchDir dir;
    takeBoth(dir);
    test::CommandResult r = runQuillmere({"compare", dir.file("compare_first.json"), dir.file("compare_second.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The start is compared as one string, so the order of the progress lines is fixed too, not
    // just their presence.
    std::string expectedStart = "\nworking ...\nloading " + dir.file("compare_first.ana") + " ...\nloading " +
                                dir.file("compare_second.ana") +
                                " ...\nloaded functions for file1: 4\nloaded functions for file2: 4\n"
                                "comparing functions ...\n";
    EXPECT_EQ(r.out.substr(0, expectedStart.size()), expectedStart);
    // The elapsed time differs from run to run, so the text is matched up to the number here and
    // from behind the number below.
    std::string logLine = "logued output in " + dir.file("results.txt") + "\nelapsed time: ";
    size_t at = r.out.find(logLine);
    ASSERT_NE(at, std::string::npos);
    std::string end = " sec.\nsaving result file ...\n";
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);

    std::string log = readFile(dir.file("results.txt"));
    // Each search string spans the count line and the row after it, which ties the count to the
    // right section and shows that the section starts with that function.
    EXPECT_NE(log.find("identical functions: 2\n00001000 main "), std::string::npos);
    EXPECT_NE(log.find("unmatched functions1: 1\n00001300 old_only "), std::string::npos);
    EXPECT_NE(log.find("unmatched functions2: 1\n00002400 new_only "), std::string::npos);
    // Three pairs and one function on each side only: five rows.
    EXPECT_EQ(readFile(dir.file("compare_first.compare_second")).size(), 36u + 12 * 5);
}

TEST(CompareCommand, AnalysisFilesAreComparedWithoutTheirDatabasesAndNoSymbolsSkipsNames) {
    test::GeneratorOptions o;
    o.seed = 77;
    o.functions = 80;
    test::GeneratedPair pair = test::generatePair(o);
    for (bool useSymbols : {true, false})
    for (bool exact : {true, false}) {
        ScratchDir dir;
        test::writeFile(dir.file("a.ana"), test::analysisImage(pair.first));
        test::writeFile(dir.file("b.ana"), test::analysisImage(pair.second));
        std::vector<std::string> args{"compare", dir.file("a.ana"), dir.file("b.ana"), "--log", dir.file("out.log")};
        if (!useSymbols) args.push_back("--no-symbols");
        if (exact) args.push_back("--exact");
        test::CommandResult r = runQuillmere(args);
        EXPECT_EQ(r.status, 0) << r.err;

        // The same comparison in this process.
        test::CompareRun run;
        run.firstPath = dir.file("a.ana");
        run.secondPath = dir.file("b.ana");
        run.logPath = dir.file("again.log");
        run.compareImages(test::analysisImage(pair.first), test::analysisImage(pair.second), useSymbols);
        EXPECT_EQ(readFile(dir.file("out.log")), run.log) << useSymbols;
        std::string m = run.ui.messages();
        m = m.substr(0, m.rfind("logued output in "));
        // Without features files the default mode says that it runs the exact passes alone,
        // and then does just that.
        if (!exact)
            m.insert(m.find("loaded functions for file1"),
                     "extended steps skipped: no features file " + dir.file("a.fea") + "\n");
        EXPECT_EQ(r.out.substr(0, 13 + m.size()), "\nworking ...\n" + m);
        EXPECT_TRUE(std::filesystem::exists(dir.file("a.b")));
    }
}

// Neither a.json nor b.json exists: the command replaces the extension and reads a.ana and b.ana.
// Running inside the scratch directory makes the names relative, so the default log has to come
// out as plain results.txt, with no folder in front.
TEST(CompareCommand, TheDefaultLogIsBesideFirstEvenForARelativePath) {
    ScratchDir dir;
    test::writeFile(dir.file("a.ana"), test::analysisImage({}));
    test::writeFile(dir.file("b.ana"), test::analysisImage({}));
    test::CommandResult r = runQuillmere({"compare", "a.json", "b.json"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.ana", "a.b", "b.ana", "results.txt"}));
    EXPECT_NE(r.out.find("logued output in results.txt\n"), std::string::npos);
}

// Both halves make the results file impossible in a different way and then list the directory: a
// log file there would mean that the log was opened before the results path was checked.
TEST(CompareCommand, ARefusedResultsFileIsRefusedBeforeTheLogIsWritten) {
    ScratchDir dir;
    std::string good = test::analysisImage({});
    test::writeFile(dir.file("a.ana"), good);
    test::writeFile(dir.file("b.ana"), good);
    // The results file's name taken by a folder.
    std::filesystem::create_directory(dir.file("a.b"));
    test::CommandResult r = runQuillmere({"compare", dir.file("a.idb"), dir.file("b.idb")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmere: compare: " + dir.file("a.b") + ": cannot replace: Is a directory\n");
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.ana", "a.b", "b.ana"}));
    // The folder has to go, or the second half would meet it in its listing.
    std::filesystem::remove(dir.file("a.b"));

    // A results file whose path in the -o folder does not fit 259 characters; the log elsewhere.
    std::string folder = dir.path() + "/" + std::string(120, 'o') + "/";
    // Fills the folder path up to 257 characters: the folder itself still fits in 259, but a
    // separator and "a.b" bring it to 261. Two nested names are used since file systems commonly
    // limit one name to 255 bytes. The subtraction is unsigned, so the scratch path may have at
    // most 135 characters.
    folder += std::string(259 - folder.size() - 2, 'o');
    r = runQuillmere({"compare", dir.file("a.idb"), dir.file("b.idb"), "-o", folder, "--log", dir.file("log.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmere: compare: the results file name for " + dir.file("a.ana") + " and " +
                         dir.file("b.ana") + " does not fit in 259 characters\n");
    // The outer folder of the -o path is expected to exist after the refusal, while log.txt is
    // not.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.ana", "b.ana", std::string(120, 'o')}));
}

// Each case spoils one thing and leaves the rest valid, so the message can come from that one
// cause only.
TEST(CompareCommand, FailuresExitWithOneAndLeaveNoFiles) {
    ScratchDir dir;
    std::string good = test::analysisImage({});
    std::string oldTag = good;
    // Changing this one byte at the start of the image is enough to make it count as another
    // version instead of as damaged.
    oldTag[2] = 0x1A;
    // Ten more bytes look like the beginning of another function record but are too few for one;
    // the expected message gives byte 4 as the place.
    std::string damaged = good + std::string(10, '\0');
    struct Case {
        const char* what;
        std::string second;  // bytes of b.ana; empty for none
        std::vector<std::string> extra;
        // The whole standard output, not a part of it: the "loading" lines must not show up before
        // a failure.
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"missing analysis file", "", {}, "\nworking ...\n",
         "quillmere: compare: " + dir.file("b.ana") + ": no analysis file; run quillmere take " + dir.file("b.idb") +
             " first\n"},
        {"version mismatch", oldTag, {}, "\nworking ...\nERROR: Different file versions, please take the analysis again\n",
         "quillmere: compare: " + dir.file("b.ana") + ": an analysis file of another version; take the analysis again\n"},
        {"damaged file", damaged, {}, "\nworking ...\n",
         "quillmere: compare: " + dir.file("b.ana") +
             ": damaged analysis file at byte 4: the file ends inside a function record\n"},
        {"log that cannot be created", good, {"--log", dir.file("none/x.txt")}, "\nworking ...\n",
         "quillmere: compare: " + dir.file("none/x.txt") + ": cannot open log file: No such file or directory\n"},
        {"log that is a folder", good, {"--log", dir.path()}, "\nworking ...\n",
         "quillmere: compare: " + dir.path() + ": cannot open log file: Is a directory\n"},
    };
    for (const Case& c : cases) {
        // Drops the file of the previous case, so that the cases do not depend on their order.
        // Removing a file that is not there is no error.
        std::filesystem::remove(dir.file("b.ana"));
        test::writeFile(dir.file("a.ana"), good);
        if (!c.second.empty()) test::writeFile(dir.file("b.ana"), c.second);
        std::vector<std::string> args{"compare", dir.file("a.idb"), dir.file("b.idb")};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        test::CommandResult r = runQuillmere(args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        std::vector<std::string> expected{"a.ana"};
        if (!c.second.empty()) expected.push_back("b.ana");
        // Just the inputs may remain: no results.txt, no a.b and no log.
        EXPECT_EQ(filesIn(dir.path()), expected) << c.what;
    }
}

namespace {

/// A host database of one-instruction functions: (start, names, demangled form of the first).
std::string namedDatabase(const std::vector<std::tuple<uint32_t, std::vector<std::string>, std::string>>& fns) {
    std::string functions, demangled, items;
    for (const auto& [start, names, dem] : fns) {
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
        // The end of a chunk is exclusive: a function at 0x1000 with its single byte c3 gets the
        // chunk 0x1000 to 0x1001.
        functions += formatText("%s{\"start\": \"0x%x\", \"name\": \"%s\", \"names\": [%s], \"chunks\": [[\"0x%x\", \"0x%x\"]]}",
                                functions.empty() ? "" : ", ", start, names[0].c_str(), list.c_str(), start, start + 1);
        demangled += formatText("%s\"%s\": \"%s\"", demangled.empty() ? "" : ", ", names[0].c_str(), dem.c_str());
        items += formatText("%s{\"ea\": \"0x%x\", \"size\": 1, \"bytes\": \"c3\", \"text\": \"retn\", \"boundary\": true}",
                            items.empty() ? "" : ", ", start);
    }
    return "{\"format\": \"quillmere-db\", \"version\": 1, \"functions\": [" + functions + "], \"demangled\": {" +
           demangled + "}, \"items\": [" + items + "]}";
}

}  // namespace

// Equal code and equal demangled names leave only the mangled names to tell the two functions
// apart. The rest of the test replaces or removes b.fea step by step, and each step builds on the
// files left by the one before.
TEST(CompareCommand, TheDefaultModePairsByTheNamesOfTheFeaturesFilesAndRefusesADamagedOne) {
    ScratchDir dir;
    // The complete destructor (with the base one as its alias) and the deleting destructor, in
    // another order in the second version; all read "L::~L(void)" and have the same code.
    test::writeFile(dir.file("a.json"), namedDatabase({{0x1000, {"_ZN1LD1Ev", "_ZN1LD2Ev"}, "L::~L(void)"},
                                                       {0x1010, {"_ZN1LD0Ev"}, "L::~L(void)"}}));
    test::writeFile(dir.file("b.json"), namedDatabase({{0x2000, {"_ZN1LD0Ev"}, "L::~L(void)"},
                                                       {0x2010, {"_ZN1LD2Ev", "_ZN1LD1Ev"}, "L::~L(void)"}}));
    ASSERT_EQ(runQuillmere({"take", "a.json"}, dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "b.json"}, dir.path()).status, 0);
    // Runs a comparison and returns the address pairs of its log as one string, such as
    // "00001000-00002010 " for one row.
    auto identicalRows = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args{"compare", "a.json", "b.json", "--log", "log.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        test::CommandResult r = runQuillmere(args, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("extended steps skipped"), std::string::npos) << r.out;
        std::string log = readFile(dir.file("log.txt"));
        std::string rows;
        // Finds the lines that begin with an eight-digit address below 0x10000, which holds for
        // all functions here. The second address is read after the next " - ", and at + 1 steps
        // past the newline just matched.
        for (size_t at = log.find("\n0000"); at != std::string::npos; at = log.find("\n0000", at + 1))
            rows += log.substr(at + 1, 8) + "-" + log.substr(log.find(" - ", at) + 3, 8) + " ";
        return rows;
    };
    // 1000 and 2010 list their names in opposite order, so their first names differ; they pair
    // because the alias counts as well.
    EXPECT_EQ(identicalRows({}), "00001000-00002010 00001010-00002000 ");
    // The exact passes see no difference between the candidates and pair them in address order.
    EXPECT_EQ(identicalRows({"--exact"}), "00001000-00002000 00001010-00002010 ");

    // A damaged features file is refused, with the line naming it, before any output; the
    // exact passes do not read it. (Without the stamps, which would refuse any features file
    // that is not the take's own before it is read: the reader's checks are seen here.)
    std::filesystem::remove(dir.file("a.id"));
    std::filesystem::remove(dir.file("b.id"));
    const std::string good = readFile(dir.file("b.fea"));
    // The comparisons above left a log.txt, which would make the check for its absence fail.
    std::filesystem::remove(dir.file("log.txt"));
    test::writeFile(dir.file("b.fea"), good.substr(0, good.size() - 2));
    test::CommandResult r = runQuillmere({"compare", "a.json", "b.json", "--log", "log.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 tests for a prefix; the byte offset after it is left open.
    EXPECT_EQ(r.err.rfind("quillmere: compare: b.fea: damaged features file at byte ", 0), 0u) << r.err;
    // The first newline is also the last character, so the message is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("log.txt")));
    EXPECT_EQ(runQuillmere({"compare", "a.json", "b.json", "--log", "log.txt", "--exact"}, dir.path()).status, 0);

    // The features file of another analysis is refused alike.
    test::writeFile(dir.file("b.fea"), readFile(dir.file("a.fea")));
    r = runQuillmere({"compare", "a.json", "b.json", "--log", "log.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmere: compare: b.fea: does not belong to its analysis file: function 0 starts at 1000, in the "
                     "analysis file at 2000 (take the analysis again)\n");

    // Without it the exact passes run, and one line says so.
    std::filesystem::remove(dir.file("b.fea"));
    r = runQuillmere({"compare", "a.json", "b.json", "--log", "log.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nextended steps skipped: no features file b.fea\n"), std::string::npos) << r.out;
}

// Wrong usage ends with status 2, whereas a comparison that fails ends with 1. None of the named
// files has to exist for this: a missing second name, a --log without its value and an unknown
// option are each refused as usage errors.
TEST(CompareCommand, BadArgumentsAreRefused) {
    EXPECT_EQ(runQuillmere({"compare", "a.json"}).status, 2);
    EXPECT_EQ(runQuillmere({"compare", "a", "b", "--log"}).status, 2);
    EXPECT_EQ(runQuillmere({"compare", "a", "b", "--bogus"}).status, 2);
}

}  // namespace
}  // namespace qm
