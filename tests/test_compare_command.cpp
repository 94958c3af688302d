// The command `quillmere compare FIRST SECOND [--log FILE] [--no-symbols]`.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/CompareFixture.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"

namespace qm {
namespace {

using test::readFile;
using test::runQuillmere;
using test::ScratchDir;

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Takes the analyses of the two fixture databases in a scratch directory.
void takeBoth(const ScratchDir& dir) {
    for (const char* name : {"compare_first.json", "compare_second.json"}) {
        std::filesystem::copy_file(test::fixturePath(name), dir.file(name));
        ASSERT_EQ(runQuillmere({"take", dir.file(name)}).status, 0) << name;
    }
}

TEST(CompareCommand, ComparesTwoTakenDatabasesAndWritesTheLogAndResults) {
    ScratchDir dir;
    takeBoth(dir);
    test::CommandResult r = runQuillmere({"compare", dir.file("compare_first.json"), dir.file("compare_second.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expectedStart = "\nworking ...\nloading " + dir.file("compare_first.ana") + " ...\nloading " +
                                dir.file("compare_second.ana") +
                                " ...\nloaded functions for file1: 4\nloaded functions for file2: 4\n"
                                "comparing functions ...\n";
    EXPECT_EQ(r.out.substr(0, expectedStart.size()), expectedStart);
    std::string logLine = "logued output in " + dir.file("results.txt") + "\nelapsed time: ";
    size_t at = r.out.find(logLine);
    ASSERT_NE(at, std::string::npos);
    std::string end = " sec.\nsaving result file ...\n";
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);

    std::string log = readFile(dir.file("results.txt"));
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
    for (int useSymbols : {1, 0})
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

TEST(CompareCommand, TheDefaultLogIsBesideFirstEvenForARelativePath) {
    ScratchDir dir;
    test::writeFile(dir.file("a.ana"), test::analysisImage({}));
    test::writeFile(dir.file("b.ana"), test::analysisImage({}));
    test::CommandResult r = runQuillmere({"compare", "a.json", "b.json"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.ana", "a.b", "b.ana", "results.txt"}));
    EXPECT_NE(r.out.find("logued output in results.txt\n"), std::string::npos);
}

TEST(CompareCommand, FailuresExitWithOneAndLeaveNoFiles) {
    ScratchDir dir;
    std::string good = test::analysisImage({});
    std::string oldTag = good;
    oldTag[2] = 0x1A;
    std::string damaged = good + std::string(10, '\0');
    struct Case {
        const char* what;
        std::string second;  // bytes of b.ana; empty for none
        std::vector<std::string> extra;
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
    };
    for (const Case& c : cases) {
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
        EXPECT_EQ(filesIn(dir.path()), expected) << c.what;
    }
}

TEST(CompareCommand, BadArgumentsAreRefused) {
    EXPECT_EQ(runQuillmere({"compare", "a.json"}).status, 2);
    EXPECT_EQ(runQuillmere({"compare", "a", "b", "--log"}).status, 2);
    EXPECT_EQ(runQuillmere({"compare", "a", "b", "--bogus"}).status, 2);
}

}  // namespace
}  // namespace qm
