// The comparison report (log file and output window), the results rows and the results file,
// and the names of the log and results files.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "report/ResultsFile.h"
#include "containers/Bytes.h"
#include "report/ComparisonOutputs.h"
#include "report/LogFile.h"
#include "report/MarkdownReport.h"
#include "support/TestPaths.h"
#include "usecases/CompareWith.h"
#include "support/CompareFixture.h"

namespace qm {
namespace {

using test::CompareRun;
using test::ModelBlock;
using test::ModelFunction;
using test::ModelVersion;

using test::modelBlock;
using test::modelFunction;
using test::twoBlockBody;

/// The text cut to `width` characters and filled with blanks to it.
std::string col(const std::string& text, size_t width) {
    // Both substr and resize are needed: "shape" is filled with 43 blanks at width 48, while the
    // 63 characters of LongName lose their last 15.
    std::string s = text.substr(0, width);
    s.resize(width, ' ');
    return s;
}

const std::string Sep = "-------------------------------------------------------------\n";
const std::string LongName = "a_function_name_that_is_much_longer_than_forty_eight_characters";

/// One pair of versions with a function in every category.
std::pair<ModelVersion, ModelVersion> everyCategory() {
    // Each function here is built to land in one category. The first pair shares a body but no
    // name, so only its content can pair it. The "shape" and _Z3onev pairs keep their names while
    // their blocks differ slightly.
    ModelVersion a, b;
    // The address 0x1100 stands below its neighbours on purpose: it makes the first address list
    // unsorted, which the results file test relies on.
    a.functions = {
        modelFunction(0, 0x401000, LongName, twoBlockBody(1)),                               // identical
        modelFunction(1, 0x1100, "shape", twoBlockBody(2)),                                  // suspicious +
        modelFunction(2, 0x401200, "_Z3onev", {modelBlock(2, 0x10)}, "one(void)"),                // suspicious ++
        modelFunction(3, 0x401300, "grown", twoBlockBody(4)),                                // changed
        modelFunction(4, 0x401400, "gone", twoBlockBody(5)),                                 // unmatched 1
    };
    // "grown" has three blocks here against two in the first version, which makes it changed
    // rather than matched. The ids 4 and 5 each exist on one side only, giving one unmatched
    // function per version.
    b.functions = {
        modelFunction(0, 0x501000, "renamed_but_identical", twoBlockBody(1), "ident(int)"),
        modelFunction(1, 0x501100, "shape", twoBlockBody(99)),
        modelFunction(2, 0x501200, "_Z3onev", {modelBlock(2, 0x11)}, "one(void)"),
        modelFunction(3, 0x501300, "grown", {modelBlock(3, 0x1004, {1, 2}), modelBlock(2, 0x2004), modelBlock(1, 9)}),
        modelFunction(5, 0x501500, "_Z3newv", twoBlockBody(7, 2), "fresh(void)"),           // unmatched 2
    };
    return {a, b};
}

TEST(Report, TheLogListsEveryCategoryInItsRowShape) {
    auto [a, b] = everyCategory();
    CompareRun run;
    ASSERT_TRUE(run.compare(a, b).result);
    std::string expected =
        Sep + Sep + "identical functions: 1\n" +
        "00401000 " + col(LongName, 48) + " - 00501000 " + col("ident(int)", 48) + "\n" +
        Sep + "matched functions: 2\n" +
        "[.] 00001100 " + col("shape", 48) + " - 00501100 " + col("shape", 48) + "\n" +
        "[*] 00401200 " + col("one(void)", 48) + " - 00501200 " + col("one(void)", 48) + "\n" +
        Sep + "unmatched functions1: 1\n" +
        "00401400 " + col("gone", 255) + "\n" +
        Sep + "unmatched functions2: 1\n" +
        "00501500 " + col("fresh(void)", 255) + "\n" +
        Sep + "changed functions: 1\n" +
        "[.] 00401300 " + col("grown", 48) + " - [.] 00501300 " + col("grown", 48) + "\n" +
        Sep + Sep;
    EXPECT_EQ(run.log, expected);
    // Row lengths: 117, 121, 264 and 125 characters before the line end.
    EXPECT_NE(run.log.find("\n00401000 " + col(LongName, 48) + " - 00501000 " + col("ident(int)", 48) + "\n"),
              std::string::npos);
    EXPECT_EQ(("00401000 " + col(LongName, 48) + " - 00501000 " + col("ident(int)", 48)).size(), 117u);
}

TEST(Report, TheOutputWindowShowsTheCountsAndTheLogPath) {
    auto [a, b] = everyCategory();
    CompareRun run;
    run.compare(a, b);
    std::string m = run.ui.messages();
    // The window gets the same headers and separators as the log but ends with the line naming the
    // log path. Only the tail is compared, so earlier progress messages do not matter here.
    std::string summary = Sep + Sep + "identical functions: 1\n" + Sep + "matched functions: 2\n" + Sep +
                          "unmatched functions1: 1\n" + Sep + "unmatched functions2: 1\n" + Sep +
                          "changed functions: 1\n" + Sep + Sep + "logued output in " + run.logPath + "\n";
    // This must be an ASSERT: with a shorter text the subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(m.size(), summary.size());
    EXPECT_EQ(m.substr(m.size() - summary.size()), summary);
    EXPECT_EQ(m.find("00401000"), std::string::npos);  // no rows in the window
}

TEST(Report, AnEmptyComparisonStillHasEveryHeader) {
    CompareRun run;
    run.compare(ModelVersion{}, ModelVersion{});
    // A section without functions still prints its header with a count of 0, and the double
    // separators at both ends stay.
    EXPECT_EQ(run.log, Sep + Sep + "identical functions: 0\n" + Sep + "matched functions: 0\n" + Sep +
                           "unmatched functions1: 0\n" + Sep + "unmatched functions2: 0\n" + Sep +
                           "changed functions: 0\n" + Sep + Sep);
}

TEST(Report, DisplayNamesPreferTheDemangledNameAndAreBounded) {
    FunctionRecord r;
    r.name = "sub_401000";
    // With no demangled name set, the plain name is shown.
    EXPECT_EQ(displayName(r), "sub_401000");
    r.demangledName = "ns::f(int)";
    EXPECT_EQ(displayName(r), "ns::f(int)");
    // The third argument asks for filling with blanks. The bound of 256 counts a terminator as a C
    // buffer does, so 255 characters come back.
    EXPECT_EQ(displayName(r, 256, true), col("ns::f(int)", 255));
    r.demangledName = std::string(300, 'x');
    EXPECT_EQ(displayName(r), std::string(255, 'x'));
    // The same rule at a small bound: 8 leaves room for 7 characters.
    EXPECT_EQ(displayName(r, 8), std::string(7, 'x'));
}

// --- results rows and the results file -------------------------------------------------------

uint32_t wordAt(const std::string& s, size_t at) {
    // There is no range check here: the caller must know that at + 4 lies within the string, which
    // is why the file test asserts the size before reading any word.
    return readLe32(reinterpret_cast<const unsigned char*>(s.data() + at));
}

TEST(ResultsFile, RowsComeByCategoryAndTheFileHoldsThemIn36Plus12nBytes) {
    auto [a, b] = everyCategory();
    CompareRun run;
    run.compare(a, b);
    fillResultLists(run.ws, run.ws.results);
    const ResultLists& rows = run.ws.results;
    EXPECT_EQ(rows.categories.values(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rows.firstAddresses.values(),
              (std::vector<uint32_t>{0x401000, 0x1100, 0x401200, 0x401300, 0x401400, 0}));
    EXPECT_EQ(rows.secondAddresses.values(),
              (std::vector<uint32_t>{0x501000, 0x501100, 0x501200, 0x501300, 0, 0x501500}));

    ASSERT_TRUE(saveResultsFile(run.ws.results, run.host, run.firstPath, run.secondPath));
    std::string bytes = test::readFile(run.dir.file("first.second"));
    ASSERT_EQ(bytes.size(), 36u + 12 * 6);
    EXPECT_EQ(wordAt(bytes, 0), 1u);        // codes ascend
    EXPECT_EQ(wordAt(bytes, 4), 6u);
    EXPECT_EQ(wordAt(bytes, 12 + 4 * 6), 0u);  // 0x1100 after 0x401000: not sorted
    EXPECT_EQ(wordAt(bytes, 24 + 8 * 6 + 4), 6u);
    EXPECT_EQ(wordAt(bytes, 36 + 8 * 6 + 4 * 4), 0u);  // the unmatched 1 row has no second

    Workspace again;
    ASSERT_TRUE(loadResultsFile(again.results, run.host, run.firstPath, run.secondPath));
    EXPECT_EQ(again.results.categories.values(), rows.categories.values());
    EXPECT_EQ(again.results.firstAddresses.values(), rows.firstAddresses.values());
    EXPECT_EQ(again.results.secondAddresses.values(), rows.secondAddresses.values());
    EXPECT_EQ(again.results.firstAddresses.sorted(), 0);
}

TEST(ResultsFile, AComparisonWithoutFunctionsGivesThirtySixBytes) {
    CompareRun run;
    run.compare(ModelVersion{}, ModelVersion{});
    fillResultLists(run.ws, run.ws.results);
    // The explicit length of 12 is needed because a string built from the literal alone would end
    // at the first zero byte. An empty list has the sorted word 1 and the count 0.
    EXPECT_EQ(resultsFileImage(run.ws.results), std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12) +
                                                    std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12) +
                                                    std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12));
}

TEST(ResultsFile, ABadResultsFileIsRefusedWithOneLineAndTreatedAsAbsent) {
    ResultLists one;
    one.categories.push(3);
    one.firstAddresses.push(0x10);
    one.secondAddresses.push(0x20);
    std::string good = resultsFileImage(one);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badCode = good;
    badCode[12] = 6;
    std::string badCount = good;
    badCount[16 + 4] = 2;  // the second list claims two entries
    const Case cases[] = {
        {"too short", good.substr(0, 40)},
        {"one byte more", good + "x"},
        {"a code outside 0 to 5", badCode},
        {"counts that differ", badCount},
    };
    for (const Case& c : cases) {
        CompareRun run;
        run.ws.results.categories.push(9);  // what the lists held stays
        test::writeFile(run.dir.file("first.second"), c.bytes);
        EXPECT_FALSE(loadResultsFile(run.ws.results, run.host, run.firstPath, run.secondPath)) << c.what;
        EXPECT_EQ(run.ws.results.categories.values(), std::vector<uint32_t>{9}) << c.what;
        const std::string& m = run.ui.messages();
        EXPECT_EQ(m.rfind("ERROR: ", 0), 0u) << c.what;
        EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1) << c.what;
    }
    CompareRun absent;
    EXPECT_FALSE(loadResultsFile(absent.ws.results, absent.host, absent.firstPath, absent.secondPath));
    EXPECT_EQ(absent.ui.messages(), "");
}

TEST(ResultsFile, RowsOfAnotherComparisonAreToldFromTheRowsOfTheseAnalyses) {
    // The rows of the comparison of every category: (category, first, second).
    auto [a, b] = everyCategory();
    CompareRun run;
    run.compare(a, b);
    using Rows = std::vector<std::array<uint32_t, 3>>;
    const Rows own = {{0, 0x401000, 0x501000}, {1, 0x1100, 0x501100}, {2, 0x401200, 0x501200},
                      {3, 0x401300, 0x501300}, {4, 0x401400, 0},      {5, 0, 0x501500}};
    auto with = [&](Rows rows, size_t at, std::array<uint32_t, 3> row) {
        rows[at] = row;
        return rows;
    };
    struct Case {
        Rows rows;
        std::string why;  // empty: the rows of these analyses
    };
    const std::vector<Case> cases = {
        {own, ""},
        {Rows(own.begin(), own.end() - 1), "the rows name 4 of the 5 functions of the second analysis"},
        {Rows(own.begin() + 1, own.end()), "the rows name 4 of the 5 functions of the first analysis"},
        {with(own, 0, {0, 0x401000, 0x501100}),
         "row 2 (suspicious +) names the function at 501100 of the second analysis a second time"},
        {with(own, 2, {2, 0x401210, 0x501200}),
         "row 3 (suspicious ++): no function of the first analysis starts at 401210"},
        {with(own, 5, {5, 0, 0x601500}), "row 6 (unmatched 2): no function of the second analysis starts at 601500"},
        {with(own, 4, {4, 0x401400, 0x501500}), "row 5 (unmatched 1) has a second address, 501500"},
        {with(with(own, 1, own[3]), 3, own[1]), "row 3 (suspicious ++) stands after a row of a later category"},
        {Rows{}, "the rows name 0 of the 5 functions of the first analysis"},
    };
    for (const Case& c : cases) {
        ResultLists rows;
        for (const auto& [code, first, second] : c.rows) {
            rows.categories.push(code);
            rows.firstAddresses.push(first);
            rows.secondAddresses.push(second);
        }
        EXPECT_EQ(resultsMismatch(rows, run.ws.firstSet, run.ws.secondSet), c.why) << c.why;
    }
    // Read back for browsing: the file of another comparison is one line naming it and the two
    // analyses, and the rows stay as they were.
    ResultLists other;
    other.categories.push(4);
    other.firstAddresses.push(0x401000);
    other.secondAddresses.push(0);
    test::writeFile(run.dir.file("first.second"), resultsFileImage(other));
    Workspace browsing;
    browsing.results.categories.push(9);
    size_t before = run.ui.messages().size();
    EXPECT_FALSE(loadResultsFileOf(browsing.results, run.host, run.firstPath, run.secondPath, run.ws));
    EXPECT_EQ(browsing.results.categories.values(), std::vector<uint32_t>{9});
    EXPECT_EQ(run.ui.messages().substr(before), "ERROR: " + run.dir.file("first.second") +
                                                    ": the results of another comparison, not of " + run.firstPath +
                                                    " with " + run.secondPath +
                                                    " (the rows name 1 of the 5 functions of the first analysis); "
                                                    "compare them again\n");
}

TEST(ResultsFile, NamesTakeTheOtherBaseNameAsExtension) {
    struct Case {
        const char* first;
        const char* second;
        const char* name;
    };
    // Only the last extension of a file name is cut, so app.new.ana and app.old.ana give
    // app.new.app.old. Dots in directory names do not count, and a second name without an
    // extension is used whole.
    const Case cases[] = {
#ifdef _WIN32
        {"C:\\work\\new.ana", "D:\\old\\base.ana", "C:\\work\\new.base"},
        {"C:\\old.dir\\app.new.ana", "D:\\v1.2\\app.old.ana", "C:\\old.dir\\app.new.app.old"},
#else
        // A backslash is part of a Linux file name.
        {"/a\\b/new.ana", "/c\\d/base.ana", "/a\\b/new.base"},
        {"/a/new.ana", "/c/x\\base.ana", "/a/new.x\\base"},
#endif
        {"/home/u/new.ana", "/srv/old/base.ana", "/home/u/new.base"},
        {"/opt/app-1.2/new.ana", "/opt/app-1.1/base.ana", "/opt/app-1.2/new.base"},
        {"new.ana", "base.ana", "new.base"},
        {"/x/new.ana", "/y/server", "/x/new.server"},
    };
    for (const Case& c : cases) EXPECT_EQ(resultsFileName(c.first, c.second), c.name) << c.first;
}

TEST(ResultsFile, ANameThatWouldOverwriteTheAnalysisIsRefused) {
    CompareRun run;
    // The other database is called ana.* or dis.*, or has the first database's extension.
    struct Case {
        std::string second;
        std::string database;
    };
    const Case cases[] = {{run.dir.file("ana.ana"), ""}, {run.dir.file("dis.ana"), ""},
                          {run.dir.file("json.ana"), run.dir.file("first.json")}};
    for (const Case& c : cases) {
        ScriptedUi ui;
        DatabaseHost host(HostDatabase{}, ui);
        test::writeFile(run.firstPath, "keep");
        EXPECT_FALSE(saveResultsFile(run.ws.results, host, run.firstPath, c.second, c.database)) << c.second;
        EXPECT_EQ(ui.messages().rfind("ERROR: ", 0), 0u);
        EXPECT_EQ(test::readFile(run.firstPath), "keep");
    }
}

// --- the outputs of a comparison ---------------------------------------------------------------

/// An output that records what is asked of it.
class RecordingOutput : public OutputWriter {
public:
    // All outputs of a test share one call list, which makes the order between different outputs
    // visible.
    RecordingOutput(std::string name, OutputStage stage, bool opens, bool writes,
                    std::vector<std::string>& calls)
        : name_(std::move(name)), stage_(stage), opens_(opens), writes_(writes), calls_(calls) {}
    std::string_view name() const override { return name_; }
    OutputStage stage() const override { return stage_; }
    bool open(MessageSink&, Platform&) override {
        // The call is recorded before the result is returned, so a refused opening leaves a trace
        // too.
        calls_.push_back("open " + name_);
        return opens_;
    }
    bool write(const ComparisonResult&, MessageSink&) override {
        calls_.push_back("write " + name_);
        return writes_;
    }

private:
    std::string name_;
    OutputStage stage_;
    bool opens_, writes_;
    // This is a reference: the caller's list must outlive the outputs, so the test declares it
    // before the ComparisonOutputs that owns them.
    std::vector<std::string>& calls_;
};

TEST(ComparisonOutputs, OpenInOrderAndWriteTheComparisonStageBeforeTheTimeAndTheRestAfter) {
    std::vector<std::string> calls;
    ComparisonOutputs outputs;
    // Added first but belonging to the later stage, this output shows that opening goes by order
    // of adding and writing by stage. Its write fails, to show that "json" is still written after
    // it.
    outputs.add(std::make_unique<RecordingOutput>("results", OutputStage::Results, true, false, calls));
    outputs.add(std::make_unique<RecordingOutput>("log", OutputStage::Comparison, true, true, calls));
    outputs.add(std::make_unique<RecordingOutput>("json", OutputStage::Results, true, true, calls));
    CompareRun run;
    ASSERT_TRUE(outputs.open(run.host, run.platform));
    std::string a = "a.ana", b = "b.ana";
    outputs.write(ComparisonResult{run.ws, run.ws.results, a, b}, run.host,
                  [&] { calls.push_back("time"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"open results", "open log", "open json", "write log", "time",
                                               "write results", "write json"}));
    // A failed output does not stop the later ones and is reported by name.
    EXPECT_TRUE(outputs.written("log"));
    EXPECT_FALSE(outputs.written("results"));
    EXPECT_TRUE(outputs.written("json"));
    // Asking for a name that was never added gives false rather than an error.
    EXPECT_FALSE(outputs.written("html"));

    // An output that cannot be opened stops the opening there.
    calls.clear();
    ComparisonOutputs refused;
    refused.add(std::make_unique<RecordingOutput>("log", OutputStage::Comparison, false, true, calls));
    refused.add(std::make_unique<RecordingOutput>("results", OutputStage::Results, true, true, calls));
    EXPECT_FALSE(refused.open(run.host, run.platform));
    // The second output is not even asked to open, and nothing is written.
    EXPECT_EQ(calls, std::vector<std::string>{"open log"});
}

TEST(ComparisonOutputs, TheProgramWritesTheLogThenTheResultsFile) {
    CompareRun run;
    ComparisonOutputs outputs = comparisonOutputs(run.logPath, "");
    auto [a, b] = everyCategory();
    test::writeFile(run.firstPath, test::analysisImage(a));
    test::writeFile(run.secondPath, test::analysisImage(b));
    CompareOutcome outcome =
        compareAnalyses(run.ws, run.ws.results, run.host, run.platform, run.firstPath, run.secondPath,
                        outputs, MatchOptions{}, [&] { run.host.showMessage("time\n"); });
    ASSERT_TRUE(outcome.result);
    EXPECT_TRUE(outputs.written(LogWriter::Name));
    EXPECT_TRUE(outputs.written(ResultsFileWriter::Name));
    std::string m = run.ui.messages();
    std::string end = "logued output in " + run.logPath + "\ntime\nsaving result file ...\n";
    ASSERT_GE(m.size(), end.size());
    EXPECT_EQ(m.substr(m.size() - end.size()), end);
    EXPECT_EQ(test::readFile(run.dir.file("first.second")), resultsFileImage(run.ws.results));
    EXPECT_EQ(run.ws.results.categories.count(), 6u);
}

TEST(CompareWith, TheDefaultLogIsResultsTxtInTheDatabaseDirectory) {
#ifdef _WIN32
    EXPECT_EQ(defaultLogPath("D:\\work\\prog.idb"), "D:\\work\\results.txt");
    EXPECT_EQ(defaultLogPath("C:\\a/b\\prog.idb"), "C:\\a/b\\results.txt");
#else
    // A directory named "x\y": the log goes beside the database, inside it.
    EXPECT_EQ(defaultLogPath("/w/x\\y/prog.json"), "/w/x\\y/results.txt");
    EXPECT_EQ(defaultLogPath("x\\y/prog.json"), "x\\y/results.txt");
    // On Linux this path has no directory part at all, so the log name stands alone.
    EXPECT_EQ(defaultLogPath("x\\prog.json"), "results.txt");
#endif
    EXPECT_EQ(defaultLogPath("/home/u/prog.json"), "/home/u/results.txt");
    EXPECT_EQ(defaultLogPath("/prog.json"), "/results.txt");
    EXPECT_EQ(defaultLogPath("prog.json"), "results.txt");
}

TEST(CompareWith, TheOperationAsksForTheOtherDatabaseAndTheOptions) {
    auto [a, b] = everyCategory();
    CompareRun run;
    test::writeFile(run.dir.file("first.ana"), test::analysisImage(a));
    test::writeFile(run.dir.file("second.ana"), test::analysisImage(b));
    ScriptedUi ui;
    HostDatabase db;
    db.path = run.dir.file("first.json");
    DatabaseHost host(db, ui);
    ui.queueFile(run.dir.file("second.json"));
    ui.queueForm({true, {run.dir.file("log.txt"), "0"}});
    int browsed = 0;
    BrowseResultsHook browse = [&](Workspace&, HostServices&, const std::string& p1, const std::string& p2) {
        browsed += p1 == run.firstPath && p2 == run.secondPath;
    };
    EXPECT_TRUE(runCompareWith(run.ws, host, run.platform, browse));
    EXPECT_EQ(browsed, 1);
    EXPECT_TRUE(std::filesystem::exists(run.dir.file("log.txt")));
    EXPECT_TRUE(std::filesystem::exists(run.dir.file("first.second")));
    std::string m = ui.messages();
    EXPECT_NE(m.find("elapsed time: 0.007 sec.\nsaving result file ...\n"), std::string::npos);
    ASSERT_EQ(ui.formsShown().size(), 1u);
    EXPECT_NE(ui.formsShown()[0].find("<log file\t:A:256:16::>\n\t<use symbols:C>>"), std::string::npos);
    // Without symbols the renamed "shape" pair is still found by its shape.
    EXPECT_EQ(run.ws.suspiciousPairs.count(), 1u);

    ScriptedUi cancel;
    DatabaseHost cancelHost(db, cancel);
    Workspace ws;
    EXPECT_FALSE(runCompareWith(ws, cancelHost, run.platform));
    EXPECT_EQ(cancel.messages(), "Canceled operation\n");

    ScriptedUi noForm;
    DatabaseHost noFormHost(db, noForm);
    noForm.queueFile(run.dir.file("second.json"));
    EXPECT_FALSE(runCompareWith(ws, noFormHost, run.platform));
    EXPECT_EQ(noForm.messages(), "");
}

TEST(CompareWith, AnalysisFilesThatCannotBeLoadedShowTheBox) {
    CompareRun run;
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    EXPECT_FALSE(runChosenComparison(run.ws, host, run.platform, run.dir.file("a.json"), run.dir.file("b.json"),
                                  run.logPath, MatchOptions{}));
    EXPECT_EQ(run.platform.boxes, std::vector<std::string>{"ERROR: " + run.dir.file("a.ana") +
                                                           ": no analysis file; run quillmere take " +
                                                           run.dir.file("a.json") + " first"});
    EXPECT_FALSE(std::filesystem::exists(run.logPath));
}

TEST(MarkdownSummary, TheInstructionDiffLeavesOutWhatRelocationChangesAndShowsTheRestWithContext) {
    // Lines and their keys (the lines with what relocation changes left out), as the summary
    // gives them: a line whose key is the same is the same line, whatever its text.
    struct Case {
        const char* what;
        std::vector<std::string> first, firstKeys, second, secondKeys;
        size_t most;
        std::vector<std::string> diff;
    };
    const std::vector<std::string> five = {"push rbp", "mov rbp, rsp", "call sub_1000", "pop rbp", "ret"};
    const std::vector<std::string> fiveKeys = {"push rbp", "mov rbp, rsp", "call @", "pop rbp", "ret"};
    const std::vector<Case> cases = {
        {"the same lines", five, fiveKeys, five, fiveKeys, 60, {}},
        {"a moved call target alone", five, fiveKeys,
         {"push rbp", "mov rbp, rsp", "call sub_2000", "pop rbp", "ret"}, fiveKeys, 60, {}},
        {"a changed line, with a line of context on each side", five, fiveKeys,
         {"push rbp", "mov rbp, rsp", "call sub_2000", "pop rbx", "ret"},
         {"push rbp", "mov rbp, rsp", "call @", "pop rbx", "ret"}, 60,
         {"@@ -3,3 +3,3 @@", " call sub_2000", "-pop rbp", "+pop rbx", " ret"}},
        {"an added line at the start", five, fiveKeys,
         {"endbr64", "push rbp", "mov rbp, rsp", "call sub_2000", "pop rbp", "ret"},
         {"endbr64", "push rbp", "mov rbp, rsp", "call @", "pop rbp", "ret"}, 60,
         {"@@ -1,1 +1,2 @@", "+endbr64", " push rbp"}},
        {"runs two lines apart share a hunk; a removed line", five, fiveKeys,
         {"push rbx", "mov rbp, rsp", "call sub_1000", "ret"}, {"push rbx", "mov rbp, rsp", "call @", "ret"}, 60,
         {"@@ -1,5 +1,4 @@", "-push rbp", "+push rbx", " mov rbp, rsp", " call sub_1000", "-pop rbp", " ret"}},
        {"cut at the most lines, the rest counted", five, fiveKeys,
         {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}, 4,
         {"@@ -1,5 +1,5 @@", "-push rbp", "-mov rbp, rsp", "-call sub_1000", "... 7 more lines"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(instructionDiff(c.first, c.firstKeys, c.second, c.secondKeys, c.most), c.diff) << c.what;

    // A line added in the middle of a function of 6,000 lines (more than one alignment of the
    // whole would take): one hunk, as small as in a small function.
    std::vector<std::string> big, bigger;
    for (int i = 0; i < 6000; ++i) big.push_back("add eax, " + std::to_string(i));
    bigger = big;
    bigger.insert(bigger.begin() + 3000, "nop");
    EXPECT_EQ(instructionDiff(big, big, bigger, bigger, 60),
              (std::vector<std::string>{"@@ -3000,2 +3000,3 @@", " add eax, 2999", "+nop", " add eax, 3000"}));
}

TEST(MarkdownSummary, DiffWritesTheCountsTheMostChangedPairsAndTheirInstructionDiffs) {
    test::ScratchDir dir;
    for (const char* name : {"compare_first.json", "compare_second.json"})
        test::writeFile(dir.file(name), test::readFile(test::fixturePath(name)));
    test::CommandResult r =
        test::runQuillmere({"diff", "compare_first.json", "compare_second.json", "-o", "out", "--no-report"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("summary       out/report.md\n"), std::string::npos) << r.out;
    const std::string md = test::readFile(dir.file("out/report.md"));
    const std::string log = test::readFile(dir.file("out/results.txt"));
    EXPECT_EQ(md.rfind("# `compare_first.json` \xE2\x86\x92 `compare_second.json`\n", 0), 0u) << md;
    // The counts are the log's.
    auto logCount = [&](const std::string& line) {
        size_t at = log.find("\n" + line + ": ");
        return at == std::string::npos ? std::string("?") : log.substr(at + line.size() + 3, log.find('\n', at + 1) - at - line.size() - 3);
    };
    EXPECT_NE(md.find("| identical (the same instructions) | " + logCount("identical functions") + " |\n"), std::string::npos) << md;
    EXPECT_NE(md.find("| changed (blocks or links added or removed) | " + logCount("changed functions") + " |\n"),
              std::string::npos);
    EXPECT_NE(md.find("| unmatched 1 (in the first version only) | " + logCount("unmatched functions1") + " |\n"),
              std::string::npos);
    // Each pair diff names among the most changed is in the table with its kind, and has its
    // diff under its own head; diff's own list is in the same order.
    size_t listed = 0, at = 0;
    for (size_t line = r.out.find("most changed"); line != std::string::npos && line < r.out.find("\nlog");
         line = r.out.find('\n', line + 1)) {
        size_t dot = r.out.find(". ", line);
        if (dot == std::string::npos) break;
        std::string name = r.out.substr(dot + 2, r.out.find(" (", dot) - dot - 2);
        std::string kind = r.out.substr(r.out.find(" (", dot) + 2, r.out.find(", ", r.out.find(" (", dot)) - r.out.find(" (", dot) - 2);
        ++listed;
        size_t row = md.find("| " + std::to_string(listed) + " | `" + name + "` ");
        ASSERT_NE(row, std::string::npos) << name << "\n" << md;
        EXPECT_NE(md.substr(row, md.find('\n', row) - row).find(" | " + kind + " | "), std::string::npos) << kind;
        size_t head = md.find("### " + std::to_string(listed) + ". `" + name + "`");
        ASSERT_NE(head, std::string::npos) << md;
        EXPECT_GT(head, at);
        at = head;
        size_t next = md.find("\n### ", head + 1);
        std::string section = md.substr(head, next == std::string::npos ? std::string::npos : next - head);
        bool diffed = section.find("\n```diff\n@@ -") != std::string::npos &&
                      (section.find("\n-") != std::string::npos || section.find("\n+") != std::string::npos);
        EXPECT_TRUE(diffed || section.find("The same instruction lines") != std::string::npos) << section;
    }
    EXPECT_GT(listed, 0u) << r.out;
    EXPECT_NE(md.find("## Only in the first version\n\n- `"), std::string::npos) << md;
}

}  // namespace
}  // namespace qm
