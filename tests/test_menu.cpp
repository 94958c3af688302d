// The block-level operations and the run entry: pair comparison with the viewer start, the
// results chooser, the pair driver, the menu with its forms, and the pair, browse and menu
// commands driven with piped answers.
#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "analysis/Lookups.h"
#include "browse/PairComparison.h"
#include "browse/PairDriver.h"
#include "browse/ResultsChooser.h"
#include "report/ResultsFile.h"
#include "files/AnalysisFile.h"
#include "host/DatabaseHost.h"
#include "usecases/RunEntry.h"
#include "support/TestPaths.h"
#include "ui/ScriptedUi.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

/// Records what the operations ask of the operating system.
struct FakePlatform : Platform {
    // Boxes, pauses and process starts share one list in call order, so a test can check with one
    // comparison that a pause fell between two starts.
    std::vector<std::string> events;
    // Sets what startProcess returns. The attempt is recorded before the result is given, so a
    // start made to fail still shows up in events.
    bool startSucceeds = true;
    uint32_t tickCount() override { return 1000; }
    void messageBox(const std::string& text, const std::string& title) override {
        events.push_back("box " + title + ": " + text);
    }
    void sleepMs(uint32_t ms) override { events.push_back("sleep " + std::to_string(ms)); }
    std::string executablePath() override { return "C:\\host\\host.exe"; }
    bool startProcess(const std::string& program, const std::vector<std::string>& args) override {
        // Program and arguments are joined with single blanks, so an argument that holds a blank
        // looks like two here. How real arguments are split is checked with a real script in the
        // PairCommand viewer test.
        std::string e = "start " + program;
        for (const std::string& a : args) e += " " + a;
        events.push_back(e);
        return startSucceeds;
    }
};

/// A scratch directory holding the two fixture databases a.json and b.json, both taken
/// (a.ana, a.dis, b.ana, b.dis) and, when asked, compared (results file a.b, results.txt).
struct Databases {
    test::ScratchDir dir;
    // Pass false when a test asserts that no results file exists or wants to make one itself.
    // Tests that call loadResultsFile or run browse need the default, which leaves a.b in the
    // directory.
    explicit Databases(bool compare = true) {
        test::writeFile(dir.file("a.json"), test::readFile(test::fixturePath("menu_first.json")));
        test::writeFile(dir.file("b.json"), test::readFile(test::fixturePath("menu_second.json")));
        // ASSERT macros return from the function and cannot be used in a constructor, so a failing
        // command is only recorded here. The test body still runs, and later failures may just
        // follow from this one.
        EXPECT_EQ(test::runQuillmere({"take", "a.json"}, dir.path()).status, 0);
        EXPECT_EQ(test::runQuillmere({"take", "b.json"}, dir.path()).status, 0);
        if (compare) {
            EXPECT_EQ(test::runQuillmere({"compare", "a.json", "b.json"}, dir.path()).status, 0);
        }
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    bool exists(const std::string& name) const { return fs::exists(dir.file(name)); }
};

/// One run of the system in-process: scripted answers, recorded platform, a fresh workspace.
struct Session {
    // Member order matters: host refers to ui, and ctx refers to ws, platform and the object host
    // owns. Members are destroyed in reverse, so ctx and host go before what they refer to. Keep a
    // Session where it was built, because moving it would leave ctx tied to the old members.
    ScriptedUi ui;
    FakePlatform platform;
    Workspace ws;
    std::unique_ptr<DatabaseHost> host;
    std::unique_ptr<BrowseContext> ctx;
    Session(const Databases& d, const std::string& viewer = "") {
        HostDatabase db;
        // Only the path of the current database is filled in. The analyses come from the .ana
        // files that p1 and p2 name.
        db.path = d.file("a.json");
        host = std::make_unique<DatabaseHost>(std::move(db), ui);
        // The values are matched by position: workspace, results, host, platform, viewer program,
        // graph directory. The results argument refers to the set inside ws, so rows pushed to
        // ws.results in a test are seen through ctx. An empty viewer means none is started.
        ctx = std::make_unique<BrowseContext>(BrowseContext{ws, ws.results, *host, platform, viewer, d.dir.path()});
    }
    std::string p1(const Databases& d) const { return d.file("a.ana"); }
    std::string p2(const Databases& d) const { return d.file("b.ana"); }
};

// The flag says whether the form was accepted, and the values are what was typed, one string per
// field. A radio group takes the index of the option as text, so "1" picks the second menu
// operation.
ScriptedUi::FormAnswer answer(std::vector<std::string> values) { return {true, std::move(values)}; }
ScriptedUi::FormAnswer cancelled() { return {false, {}}; }

/// The text with the figures of every "elapsed time: S.mmm sec.\n" line replaced by "T".
std::string withoutTimes(const std::string& s) {
    const std::string head = "elapsed time: ", tail = " sec.\n";
    std::string out;
    size_t at = 0;
    // Each round continues behind the line it has just replaced, so text already copied to out is
    // not searched again. With no further head the loop ends and the return adds the remainder.
    for (size_t found; (found = s.find(head, at)) != std::string::npos;) {
        size_t end = s.find(tail, found);
        // A head without its tail is left as it stands: at has not moved, so the return copies it
        // unchanged.
        if (end == std::string::npos) break;
        // For "x\nelapsed time: 0.012 sec.\ny" this appends "x\nelapsed time: T\n", and the return
        // adds "y". The " sec." goes with the figures, so expected texts must read "elapsed time:
        // T".
        out += s.substr(at, found - at) + head + "T\n";
        at = end + tail.size();
    }
    return out + s.substr(at);
}

// ---------------------------------------------------------------------------------------------

TEST(PairComparison, WritesBothGraphsThenStartsTheViewerOnEachWithAPauseBetween) {
    Databases d(false);
    Session r(d, "/usr/bin/viewer");
    // comparePairByAddress looks the functions up in the two sets of the workspace, so the
    // analyses must be loaded first. ASSERT stops the test here, since nothing after it means
    // anything with empty sets.
    ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
    EXPECT_TRUE(comparePairByAddress(*r.ctx, r.p1(d), r.p2(d), 0x1100, 0x2100));
    std::string g1 = d.file("graph1.gdl"), g2 = d.file("graph2.gdl");
    // On Linux the viewer gets the file name alone.
    EXPECT_EQ(r.platform.events, (std::vector<std::string>{"start /usr/bin/viewer " + g1, "sleep 250",
                                                           "start /usr/bin/viewer " + g2}));
    // The titles carry the side, 1 or 2, and the function name. They show that 0x1100 and 0x2100
    // were looked up each in its own set.
    EXPECT_NE(test::readFile(g1).find("title: \"quillmere - 1 - helper\""), std::string::npos);
    EXPECT_NE(test::readFile(g2).find("title: \"quillmere - 2 - helper\""), std::string::npos);
    // The single line comes from loading. A comparison that succeeds adds no message of its own.
    EXPECT_EQ(r.ui.messages(), "loading functions to compare ...\n");
}

TEST(PairComparison, WithoutAViewerNothingIsStartedAndAViewerThatFailsIsReported) {
    Databases d(false);
    {
        // Both blocks use the same directory with a new Session each, so events and messages start
        // empty while the graph files of the first block stay on disk.
        Session r(d);
        ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
        EXPECT_TRUE(comparePairByAddress(*r.ctx, r.p1(d), r.p2(d), 0x1000, 0x2000));
        EXPECT_TRUE(r.platform.events.empty());
        EXPECT_TRUE(d.exists("graph1.gdl") && d.exists("graph2.gdl"));
    }
    {
        Session r(d, "no-such-viewer");
        // The error is expected twice because a failed start does not end the pair: the viewer is
        // still tried on the second graph. The graphs themselves are written as usual.
        r.platform.startSucceeds = false;
        ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
        comparePairByAddress(*r.ctx, r.p1(d), r.p2(d), 0x1000, 0x2000);
        EXPECT_EQ(r.ui.messages(), "loading functions to compare ...\n"
                                   "ERROR: cannot start the graph viewer no-such-viewer\n"
                                   "ERROR: cannot start the graph viewer no-such-viewer\n");
    }
}

TEST(PairComparison, AGraphThatCannotBeWrittenStopsThePairBeforeTheViewer) {
    Databases d(false);
    Session r(d, "viewer");
    // The directory does not exist, so opening the first graph file fails. A viewer is set on
    // purpose: the empty event list then proves that the write error kept it from starting.
    r.ctx->graphDirectory = d.file("missing-directory");
    ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
    EXPECT_FALSE(comparePairByAddress(*r.ctx, r.p1(d), r.p2(d), 0x1000, 0x2000));
    EXPECT_TRUE(r.platform.events.empty());
    std::string m = r.ui.messages();
    // Two line ends mean that only one graph was reported, so the second is not tried after the
    // first fails. The reason after the path is left out of the check.
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 2) << m;  // loading, then one ERROR line
    EXPECT_NE(m.find("\nERROR: " + d.file("missing-directory/graph1.gdl") + ": "), std::string::npos) << m;
}

// ---------------------------------------------------------------------------------------------

TEST(ResultsChooser, RowsShowCategoryAddressesAndNamesWithDashesForTheMissingSide) {
    Databases d;
    Session r(d);
    ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
    ASSERT_TRUE(loadResultsFile(r.ws.results, *r.host, r.p1(d), r.p2(d)));
    // A row of an older results file whose functions the analyses no longer hold.
    r.ws.results.categories.push(3);
    // The three result lists are parallel and row n takes entry n of each, so a test that adds a
    // row must push to each of them once. Category 3 appears as "changed".
    r.ws.results.firstAddresses.push(0x1234);
    r.ws.results.secondAddresses.push(0x2100);
    using Row = std::vector<std::string>;
    // Entry 0 is the title row, so index n here is the row number passed to resultRowText. An
    // unmatched row has dashes for both address and name on its missing side, while the stale row
    // keeps its address 1234 and loses only the name.
    const std::vector<Row> expected = {
        {"category", "address", "name", "address", "name"},
        {"identical", "1000", "main", "2000", "main"},
        {"identical", "1300", "counter", "2300", "counter"},
        {"suspicious +", "1100", "helper", "2100", "helper"},
        {"suspicious ++", "1200", "worker", "2200", "worker"},
        {"unmatched 1", "1400", "old_only", "-", "-"},
        {"unmatched 2", "-", "-", "2400", "new_only"},
        {"changed", "1234", "-", "2100", "helper"},
    };
    // The count leaves out the title row: six rows from the results file and the one pushed above.
    // The loop below still runs eight times because it starts with the titles.
    ASSERT_EQ(resultRowCount(*r.ctx), 7u);
    for (uint32_t n = 0; n < expected.size(); ++n) {
        Row cells;
        resultRowText(*r.ctx, n, cells);
        EXPECT_EQ(cells, expected[n]) << "row " << n;
    }
}

TEST(ResultsChooser, EachPickIsComparedOrRefusedAndTheChooserReopensOnThePickedRow) {
    Databases d;
    Session r(d);
    ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
    ASSERT_TRUE(loadResultsFile(r.ws.results, *r.host, r.p1(d), r.p2(d)));
    // The stale row has a category that counts as paired, so the pick passes the unmatched check
    // and fails at the lookup. 0x1234 starts no function, while 0x2000 is main. The message names
    // both addresses even though one of them exists.
    r.ws.results.categories.push(0);
    r.ws.results.firstAddresses.push(0x1234);
    r.ws.results.secondAddresses.push(0x2000);
    // Choices are row numbers counted from 1, with 0 standing for a closed chooser. Without the
    // final 0 the loop in browseResults would ask for an answer that is not queued.
    r.ui.queueChoice(6);  // unmatched 2
    r.ui.queueChoice(4);  // worker - worker
    r.ui.queueChoice(7);  // the stale row
    r.ui.queueChoice(0);
    browseResults(*r.ctx, r.p1(d), r.p2(d));
    // "columna: N" comes before the outcome of each pick. Row 4 has no second line, since a pair
    // that compares well says nothing more.
    EXPECT_EQ(r.ui.messages(), "loading functions to compare ...\n"
                               "columna: 6\n"
                               "Don't choose unmatched functions !\n"
                               "columna: 4\n"
                               "columna: 7\n"
                               "ERROR: the function 1234 or function 2000 don't exist !\n");
    // Row 4 is the only pick that wrote graphs. The failing pick of row 7 came later and left them
    // in place.
    EXPECT_NE(test::readFile(d.file("graph2.gdl")).find("title: \"quillmere - 2 - worker\""), std::string::npos);
    // Four openings: one for each of the three picks and one that is closed. Neither a refusal nor
    // an error ends the browsing.
    ASSERT_EQ(r.ui.choosersShown().size(), 4u);
    for (const auto& rows : r.ui.choosersShown()) {
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[0][0], "category");
    }
}

TEST(ResultsChooser, TheChooserIsTheFiveColumnListTitledQuillmereResultsReopenedOnThePick) {
    Databases d;
    Session r(d);
    ASSERT_TRUE(loadPairAnalyses(*r.ctx, r.p1(d), r.p2(d)));
    ASSERT_TRUE(loadResultsFile(r.ws.results, *r.host, r.p1(d), r.p2(d)));
    // This interface keeps the whole ChooserSpec, with its default row, widths, flags and
    // callbacks, which the cell texts from ScriptedUi do not show. It also never calls onEnter, so
    // the messages of the picks can be told apart from those of the callback.
    struct Capture : UserInterface {
        std::vector<ChooserSpec> seen;
        // One answer for each expected opening: row 5 is unmatched, row 3 is the helper pair, and
        // 0 closes the list. Add an entry when a test change makes the chooser open once more.
        std::vector<uint32_t> answers{5, 3, 0};
        std::string messages;
        void showMessage(const std::string& text) override { messages += text; }
        int askForm(const std::string&, std::vector<FormField>&) override { return 0; }
        std::optional<std::string> askFile(bool, const std::string&, const std::string&) override { return {}; }
        uint32_t chooseFromList(const ChooserSpec& chooser) override {
            // The spec is stored first, so the size is already one higher than the index of the
            // answer for this opening.
            seen.push_back(chooser);
            uint32_t a = answers[seen.size() - 1];
            return a;
        }
    } capture;
    // The interface is reached through the host, so a second host around capture redirects the
    // output of browseResults. The workspace is still the one the Session filled, and the loading
    // line went to r.ui, which is why capture does not hold it.
    DatabaseHost host(HostDatabase{}, capture);
    BrowseContext ctx{r.ws, r.ws.results, host, r.platform, "", d.dir.path()};
    browseResults(ctx, r.p1(d), r.p2(d));
    ASSERT_EQ(capture.seen.size(), 3u);
    std::vector<uint32_t> defaults;
    // rowCount and onEnter are called here after browseResults has returned, so the callbacks must
    // depend on nothing local to that function. ctx and the workspace are still alive.
    for (const ChooserSpec& chooser : capture.seen) {
        defaults.push_back(chooser.defaultRow);
        EXPECT_EQ(chooser.title, "Quillmere results");
        EXPECT_EQ(chooser.widths, (std::vector<int>{14, 10, 30, 10, 30}));
        EXPECT_EQ(chooser.flags, 1u);
        EXPECT_EQ(chooser.rowCount(), 6u);
    }
    // The first opening starts on row 1 and each later one on the row picked before it: the picks
    // 5 and 3 become the defaults of the second and third openings.
    EXPECT_EQ(defaults, (std::vector<uint32_t>{1, 5, 3}));
    // This host does not call the enter callback; calling it shows the row number.
    capture.seen[0].onEnter(2);
    // The refusal belongs to the pick of row 5, and the pick of row 3 added nothing. The last line
    // comes from the direct call to onEnter, so "columna" is said by that callback and not by
    // browseResults.
    EXPECT_EQ(capture.messages, "Don't choose unmatched functions !\ncolumna: 2\n");
}

// ---------------------------------------------------------------------------------------------

TEST(PairDriver, RefusesMissingFilesAndOtherVersionsBeforeLoadingAnything) {
    struct Case {
        const char* what;
        std::string secondBytes;  // empty: no second file
        std::string message;
    };
    // The byte strings are given with an explicit length so that their size does not depend on how
    // the literal ends. Two bytes are fewer than the four-byte tag, and such a file counts as
    // another version, not as a missing one.
    const std::vector<Case> cases = {
        {"missing second analysis", "", "ERROR: analized files don't exist !\n"},
        {"older version tag", std::string("\x01\x01\x1a\x10", 4), "ERROR: Different file versions, please take the analysis again\n"},
        {"file shorter than the tag", std::string("\x01\x01", 2), "ERROR: Different file versions, please take the analysis again\n"},
    };
    for (const Case& c : cases) {
        Databases d(false);
        // The good analysis is removed first, so the case with empty bytes really has no second
        // file. The other cases then write their own bytes under the same name.
        fs::remove(d.file("b.ana"));
        if (!c.secondBytes.empty()) test::writeFile(d.file("b.ana"), c.secondBytes);
        // Mode 0 asks for typed addresses and mode 1 opens the results chooser. Both go through
        // the same checks, so both must refuse with the same message.
        for (int mode : {0, 1}) {
            Session r(d);
            // The answer names a valid pair. If the refusal failed to stop mode 0, this form would
            // be used and graph1.gdl would appear, which the last check would catch.
            r.ui.queueForm(answer({"0x1000", "0x2000"}));
            EXPECT_FALSE(runPairComparison(*r.ctx, mode, r.p1(d), r.p2(d))) << c.what;
            // The whole text is compared, so the absence of "loading functions to compare ..."
            // shows that the refusal comes before loading begins.
            EXPECT_EQ(r.ui.messages(), c.message) << c.what;
            EXPECT_EQ(r.ws.firstSet.records.count(), 0u) << c.what;
            EXPECT_FALSE(d.exists("graph1.gdl"));
        }
    }
}

// One pair is loaded from its two files with what loading both files whole says and refuses,
// in the same order (the two sides are worked out at once, read ahead or not), with the same
// record and features for each of the two starts.
TEST(PairDriver, OnePairIsLoadedWithTheLinesAndRefusalsOfLoadingBothWhole) {
    // Writes v with its lowest byte first, over four bytes that must already exist in s.
    // 0x7FFFFFFF at 556 puts FF FF FF 7F into bytes 556 to 559.
    auto putU32 = [](std::string& s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    using Damage = std::function<void(std::string& first, std::string& second)>;
    // Each damage function gets the bytes of both files and changes them in place. Changing a[3]
    // or b[3] alters the last byte of the version tag, while the other damage leaves the tag alone
    // and is met only while loading. The text "gone" is a marker for this test and is not written
    // to disk.
    const std::vector<std::pair<const char*, Damage>> cases = {
        {"sound", [](std::string&, std::string&) {}},
        {"the first damaged", [&](std::string& a, std::string&) { putU32(a, 556, 0x7FFFFFFF); }},
        {"the second damaged", [](std::string&, std::string& b) { b.resize(300); }},
        {"both damaged",
         [&](std::string& a, std::string& b) {
             a.resize(a.size() - 3);
             putU32(b, 556, 0x7FFFFFFF);
         }},
        {"the first of another version", [](std::string& a, std::string&) { a[3] = 0x11; }},
        {"the second of another version", [](std::string&, std::string& b) { b[3] = 0x11; }},
        {"the second missing", [](std::string&, std::string& b) { b = "gone"; }},
    };
    for (const auto& [what, damage] : cases) {
        // New files for each case, because the damage is written over the analyses and would
        // otherwise carry into the next one.
        Databases d(false);
        std::string a = test::readFile(d.file("a.ana")), b = test::readFile(d.file("b.ana"));
        damage(a, b);
        test::writeFile(d.file("a.ana"), a);
        if (b == "gone")
            fs::remove(d.file("b.ana"));
        else
            test::writeFile(d.file("b.ana"), b);
        for (bool extended : {false, true}) {
            SCOPED_TRACE(std::string(what) + (extended ? ", extended" : ""));
            // whole is the reference that loads both files entirely, one loads the pair from the
            // paths, and ahead loads it from a reading prepared beforehand. Separate sessions keep
            // their messages and sets apart, so they can be compared.
            Session whole(d), one(d), ahead(d);
            whole.ctx->extendedBlocks = one.ctx->extendedBlocks = ahead.ctx->extendedBlocks = extended;
            // A reading made ahead and dropped unused says nothing.
            { FunctionPairReading unused(one.p1(d), one.p2(d), 0x1100, 0x2100, extended); }
            bool loadedWhole = loadPairAnalyses(*whole.ctx, whole.p1(d), whole.p2(d));
            bool loadedOne = loadFunctionPair(*one.ctx, one.p1(d), one.p2(d), 0x1100, 0x2100);
            // The reading is made without a context, so it must be given the same extended flag
            // that was set on ahead.ctx above.
            FunctionPairReading reading(ahead.p1(d), ahead.p2(d), 0x1100, 0x2100, extended);
            EXPECT_EQ(loadFunctionPair(*ahead.ctx, reading), loadedWhole);
            // Comparing the full text also compares the order of the lines. This matters when both
            // files are damaged, where the side reported first must be the same as in whole
            // loading.
            EXPECT_EQ(ahead.ui.messages(), whole.ui.messages());
            EXPECT_EQ(ahead.ws.firstSet.records.count(), one.ws.firstSet.records.count());
            EXPECT_EQ(loadedOne, loadedWhole);
            EXPECT_EQ(one.ui.messages(), whole.ui.messages());
            EXPECT_EQ(one.platform.events, whole.platform.events);
            // For a refused pair the agreement on result, messages and events is the whole check.
            // The records looked up below exist only after a successful load.
            if (!loadedWhole) continue;
            EXPECT_EQ(one.ws.firstSet.records.count(), 1u);
            // The start address also selects the side: 0x1100 is looked up in the first sets and
            // 0x2100 in the second sets.
            for (uint32_t start : {0x1100u, 0x2100u}) {
                FunctionSet& wholeSet = start == 0x1100 ? whole.ws.firstSet : whole.ws.secondSet;
                FunctionSet& oneSet = start == 0x1100 ? one.ws.firstSet : one.ws.secondSet;
                const FunctionRecord* expected = setRecordByStart(wholeSet, start);
                const FunctionRecord* got = setRecordByStart(oneSet, start);
                ASSERT_TRUE(expected && got);
                EXPECT_EQ(got->name, expected->name);
                EXPECT_EQ(got->blocks.size(), expected->blocks.size());
                const FunctionFeatures* expectedFeatures = whole.ws.featuresOf(expected);
                const FunctionFeatures* gotFeatures = one.ws.featuresOf(got);
                // Features exist only when extended blocks were asked for, and both ways of
                // loading must agree on that. Without them the pointers are null, so the loop
                // moves on before they are used.
                ASSERT_EQ(gotFeatures != nullptr, extended);
                ASSERT_EQ(expectedFeatures != nullptr, extended);
                if (!extended) continue;
                EXPECT_EQ(gotFeatures->startAddress, start);
                EXPECT_EQ(gotFeatures->names, expectedFeatures->names);
                ASSERT_EQ(gotFeatures->blocks.size(), expectedFeatures->blocks.size());
                for (size_t k = 0; k < gotFeatures->blocks.size(); ++k)
                    EXPECT_EQ(gotFeatures->blocks[k].strings, expectedFeatures->blocks[k].strings);
            }
        }
    }
}

TEST(PairDriver, AFreeComparisonComparesEachTypedPairUntilTheFormIsCancelled) {
    Databases d(false);
    Session r(d);
    r.ui.queueForm(answer({"0x1100", "0x2100"}));
    r.ui.queueForm(answer({"0x1101", "0x2100"}));  // inside a function, not its start
    r.ui.queueForm(answer({"0x1200", "0x2200"}));
    r.ui.queueForm(answer({"0x1200", "0x2200"}));  // the same pair again
    // The cancelled form is what ends the loop. A bad address or a repeated pair only leads to the
    // next form.
    r.ui.queueForm(cancelled());
    // The result is true although one typed address was refused. It tells that the analyses could
    // be loaded, not that each pair was found.
    EXPECT_TRUE(runPairComparison(*r.ctx, 0, r.p1(d), r.p2(d)));
    // One loading line for four typed pairs: the analyses are read once, before the first form.
    // Comparing the same pair a second time is accepted without a message.
    EXPECT_EQ(r.ui.messages(), "loading functions to compare ...\n"
                               "ERROR: the function 1101 or function 2100 don't exist !\n");
    // Four answered forms and the cancelled one.
    EXPECT_EQ(r.ui.formsShown().size(), 5u);
    EXPECT_EQ(r.ui.formsShown()[0], FunctionAddressesForm);
    // Each comparison writes to the same graph names, so the file holds the last good pair,
    // worker, and no longer helper.
    EXPECT_NE(test::readFile(d.file("graph1.gdl")).find("title: \"quillmere - 1 - worker\""), std::string::npos);
    // The form text: the free-text lines between the heading and the two address fields.
    std::string form = FunctionAddressesForm;
    // rfind with position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(form.rfind("Write function addresses to compare\nquillmere v1.01b r1\n", 0), 0u);
    std::string fields = "\n\n<function1\t:$:500:16:::>\n\n<function2\t:$:500:16:::>\n\n\n";
    EXPECT_EQ(form.substr(form.size() - fields.size()), fields);
    // Two line ends belong to the heading and seven to the field part, which leaves two for the
    // free text between them. A changed line there is noticed without its wording being fixed
    // here.
    EXPECT_EQ(std::count(form.begin(), form.end(), '\n'), 11);
}

TEST(PairDriver, CancellingTheFirstFormComparesNothing) {
    Databases d(false);
    Session r(d);
    r.ui.queueForm(cancelled());
    EXPECT_TRUE(runPairComparison(*r.ctx, 0, r.p1(d), r.p2(d)));
    EXPECT_EQ(r.ui.messages(), "loading functions to compare ...\n");
    // Five functions on each side show that loading happens before the form is shown. Cancelling
    // does not unload them.
    EXPECT_EQ(r.ws.firstSet.records.count(), 5u);
    EXPECT_EQ(r.ws.secondSet.records.count(), 5u);
    EXPECT_FALSE(d.exists("graph1.gdl"));
}

// A missing results file is no error in mode 1. The chooser still opens, empty, and the run counts
// as successful once it is closed.
TEST(PairDriver, WithoutAResultsFileTheChooserOpensWithNoRows) {
    Databases d(false);
    Session r(d);
    r.ui.queueChoice(0);
    EXPECT_TRUE(runPairComparison(*r.ctx, 1, r.p1(d), r.p2(d)));
    EXPECT_EQ(r.ui.messages(), "loading functions to compare ...\n");
    ASSERT_EQ(r.ui.choosersShown().size(), 1u);
    EXPECT_EQ(r.ui.choosersShown()[0].size(), 1u);  // the title row only
}

// ---------------------------------------------------------------------------------------------

TEST(RunEntry, TheFormsCarryTheirFixedTexts) {
    std::string menu = ChooseOperationForm;
    EXPECT_EQ(menu.rfind("Choose operation\nquillmere v1.01b r1\n", 0), 0u);
    // The order of the radio entries fixes the numbers used as answers elsewhere in these tests: 0
    // takes the analysis, 1 compares, 2 browses saved results and 3 asks for addresses. Moving an
    // entry changes what those answers select.
    std::string menuTail =
        "\noptions\t<take info from this idb:R><compare with ...:R><compare functions with ...:R>"
        "<free comparison with ...:R>>\n\n\n\n\n";
    EXPECT_EQ(menu.substr(menu.size() - menuTail.size()), menuTail);
    // The tail above holds six line ends, so four come before it, two of them in the heading. The
    // form below is counted in the same way, with seven in its tail.
    EXPECT_EQ(std::count(menu.begin(), menu.end(), '\n'), 4 + 6);
    std::string take = TakeAnalysisForm;
    EXPECT_EQ(take.rfind("Take the analysis\nquillmere v1.01b r1\n", 0), 0u);
    std::string takeTail = "\n\nImportant: The analysis will be saved on the current idb path.\n\n\n"
                           "<analize undefined functions:C>>\n\n";
    EXPECT_EQ(take.substr(take.size() - takeTail.size()), takeTail);
    EXPECT_EQ(std::count(take.begin(), take.end(), '\n'), 4 + 7);
}

TEST(RunEntry, CancelledFormsAndChoosersEndTheRunWithTheirMessages) {
    // Forms and file choices are queued separately, so a case lists each kind in its own order. An
    // empty optional among the files is a cancelled file chooser.
    struct Case {
        const char* what;
        std::vector<ScriptedUi::FormAnswer> forms;
        std::vector<std::optional<std::string>> files;
        std::string messages;
    };
    // "compare with" announces its work before asking for a file, so that line appears even when
    // the chooser is cancelled. Only there does "Canceled operation" follow; cancelling the
    // options form adds nothing.
    const std::vector<Case> cases = {
        {"menu cancelled", {cancelled()}, {}, ""},
        {"take form cancelled", {answer({"0"}), cancelled()}, {}, ""},
        {"compare with: file chooser cancelled", {answer({"1"})}, {std::nullopt}, "\nworking ...\nCanceled operation\n"},
        {"compare with: options cancelled", {answer({"1"}), cancelled()}, {std::string("b.json")}, "\nworking ...\n"},
        {"compare functions: chooser cancelled", {answer({"2"})}, {std::nullopt}, ""},
        {"free comparison: chooser cancelled", {answer({"3"})}, {std::nullopt}, ""},
    };
    for (const Case& c : cases) {
        Databases d(false);
        Session r(d);
        for (const auto& f : c.forms) r.ui.queueForm(f);
        // The cases hold bare names because the scratch directory is not known until d exists. A
        // cancelled choice is passed on as it is.
        for (const auto& f : c.files) r.ui.queueFile(f ? std::optional<std::string>(d.file(*f)) : std::nullopt);
        runEntry(r.ws, *r.ctx);
        EXPECT_EQ(r.ui.messages(), c.messages) << c.what;
        EXPECT_FALSE(d.exists("graph1.gdl")) << c.what;
        EXPECT_FALSE(d.exists("results.txt")) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// The commands, with piped answers.

TEST(PairCommand, WritesBothGraphFilesAsLaidOut) {
    Databases d(false);
    // --exact: the block matcher alone, as the menu's forms pair the blocks.
    test::CommandResult r =
        test::runQuillmere({"pair", "a.json", "b.json", "0x1100", "0x2100", "--exact"}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // With --exact the output ends after the loading line. The summary of paired blocks and
    // written files appears only in the runs without it further down.
    EXPECT_EQ(r.out, "loading functions to compare ...\n");
    EXPECT_EQ(r.err, "");

    // The numbers in the nodes are those of the analysis files; the layout is the fixed one.
    ScriptedUi ui;
    // An empty database is enough here: the host is needed as an argument to load the analyses,
    // and the checksums are taken from the .ana files themselves.
    DatabaseHost host(HostDatabase{}, ui);
    FunctionSet first, second;
    std::string bytes;
    // Searches the blocks of each function in the set for one that starts at the address. If there
    // is none, 0 is returned and the expected label reads chk=0, so a wrong address in this test
    // shows up as a text difference.
    auto checksum = [](FunctionSet& set, uint32_t start) {
        for (FunctionRecord* rec : set.records)
            for (auto& b : rec->blocks)
                if (b->startAddress == start) return b->checksum;
        return 0u;
    };
    Status loaded = loadAnalysis(test::readFile(d.file("a.ana")), 4, "a.ana", first, host);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    loaded = loadAnalysis(test::readFile(d.file("b.ana")), 4, "b.ana", second, host);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    // Gives lower case digits without prefix or padding, as node titles and edges have them:
    // 0x110a becomes "110a". The "loc_110A" in a label is instruction text and keeps its own case.
    auto hex = [](uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", v);
        return std::string(buf);
    };
    auto header = [](const std::string& title) {
        return "graph:\n{\ntitle: \"" + title +
               "\"\nmanhattan_edges: yes\nlayoutalgorithm: mindepth\nfinetuning: no\nlayout_downfactor: 100\n"
               "layout_upfactor: 0\nlayout_nearfactor: 10\nxlspace: 12\nyspace: 30\n\n";
    };
    // id brings its own line end, so an unpaired block can pass "" and get no extra line. For
    // 0x1100 with "ID_0\n" the label starts with ID_0 and the next line reads "1100: chk=" and the
    // checksum.
    auto node = [&](FunctionSet& set, uint32_t start, const std::string& id, const std::string& text,
                    const char* colour, int order) {
        return "node: { title: \"" + hex(start) + "\" label: \"" + id + hex(start) + ": chk=" +
               hex(checksum(set, start)) + "\n\n" + text + "\" color: " + colour +
               " textcolor: black bordercolor: black vertical_order: " + std::to_string(order) + " }\n";
    };
    // The "xor"/"mov" exit blocks have the same instruction count but different byte counts:
    // never paired, so they are red and carry no ID_ line.
    std::string expected1 = header("quillmere - 1 - helper") +
                            node(first, 0x1100, "ID_0\n", "cmp     eax, 1\njz      short loc_110A", "white", 0) +
                            node(first, 0x110a, "ID_1\n", "inc     eax\nretn", "white", 1) +
                            node(first, 0x1105, "", "xor     eax, eax\nretn", "red", 1) + "\n" +
                            "edge: { sourcename: \"1100\" targetname: \"110a\" color: green }\n"
                            "edge: { sourcename: \"1100\" targetname: \"1105\" color: red }\n}\n";
    // Paired blocks carry the same ID in both files: ID_0 joins 1100 to 2100 and ID_1 joins 110a
    // to 210b. The green edge leads to the target of the jz and the red one to the block reached
    // when it is not taken. The jump target is listed first, so nodes are not in address order.
    std::string expected2 = header("quillmere - 2 - helper") +
                            node(second, 0x2100, "ID_0\n", "cmp     eax, 1\njz      short loc_210B", "white", 0) +
                            node(second, 0x210b, "ID_1\n", "inc     eax\nretn", "white", 1) +
                            node(second, 0x2105, "", "mov     eax, 0\nretn", "red", 1) + "\n" +
                            "edge: { sourcename: \"2100\" targetname: \"210b\" color: green }\n"
                            "edge: { sourcename: \"2100\" targetname: \"2105\" color: red }\n}\n";
    EXPECT_EQ(test::readFile(d.file("graph1.gdl")), expected1);
    EXPECT_EQ(test::readFile(d.file("graph2.gdl")), expected2);

    // Without --exact the extended pairing pairs the two exits too (the one unpaired
    // successor of each block of the entry pair, alike in shape): the same instruction count,
    // so green, numbered after the matcher's pairs. Everything else is as the matcher left it.
    r = test::runQuillmere({"pair", "a.json", "b.json", "0x1100", "0x2100"}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loading functions to compare ...\npaired 3 blocks: 3 of the 3 of helper, 3 of the 3 of helper\n"
                     "wrote graph1.gdl, graph2.gdl\n");
    // Derives the extended graph from the exact one, so the comparison also proves that nothing
    // else changed. The argument is a copy; red is the instruction text of the unpaired exit,
    // which picks out its node.
    auto extendedExit = [&](std::string expected, const std::string& red) {
        std::string from = red + "\" color: red";
        size_t at = expected.find(from);
        EXPECT_NE(at, std::string::npos);
        // Searching backwards from the colour finds the label of the same node. The 8 is the
        // length of the text searched for, so the result points at the first character inside the
        // quotes.
        size_t label = expected.rfind("label: \"", at) + 8;
        // The colour is replaced before the ID is inserted because it lies further back in the
        // text. Inserting first would shift the characters and make at point to the wrong place.
        expected.replace(at, from.size(), red + "\" color: green");
        expected.insert(label, "ID_2\n");
        return expected;
    };
    EXPECT_EQ(test::readFile(d.file("graph1.gdl")), extendedExit(expected1, "xor     eax, eax\nretn"));
    EXPECT_EQ(test::readFile(d.file("graph2.gdl")), extendedExit(expected2, "mov     eax, 0\nretn"));

    // A pair paired with kind 1 (same instruction count, other checksum) is green.
    r = test::runQuillmere({"pair", "a.json", "b.json", "1200", "2200"}, d.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(test::readFile(d.file("graph1.gdl")).find("\nretn\" color: green textcolor"), std::string::npos);
}

// Exit status 2 stands for a wrong command line and 1 for a request that is well formed but cannot
// be carried out.
TEST(PairCommand, AnAddressThatIsNoFunctionStartIsReported) {
    Databases d(false);
    test::CommandResult r = test::runQuillmere({"pair", "a.json", "b.json", "0x1101", "0x2100"}, d.dir.path());
    EXPECT_EQ(r.status, 1);
    // Standard output has the same message as the menu's free comparison, while standard error
    // names the file and only the address that is wrong.
    EXPECT_EQ(r.out, "loading functions to compare ...\nERROR: the function 1101 or function 2100 don't exist !\n");
    EXPECT_EQ(r.err, "quillmere: pair: a.ana: no function starts at 1101\n");
    EXPECT_FALSE(d.exists("graph1.gdl"));
    r = test::runQuillmere({"pair", "a.json", "b.json", "1100"}, d.dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quillmere: pair: too few arguments\nusage: quillmere " + std::string(
                         "pair FIRST SECOND FUNCTION1 FUNCTION2 [-o DIR] [--name-graphs] [--dot] [--svg] "
                         "[--viewer PROGRAM] [--exact] [--stale-ok] [-q]\n"));
    // The text starts with a digit, so it is read as an address and refused for its "g". It is not
    // looked up as a function name.
    r = test::runQuillmere({"pair", "a.json", "b.json", "1100", "21g0"}, d.dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("quillmere: pair: FUNCTION2 '21g0' is not a hexadecimal number", 0), 0u) << r.err;
    // The missing analysis is found before the loading line is printed, so standard output stays
    // empty.
    r = test::runQuillmere({"pair", "a.json", "c.json", "1100", "2100"}, d.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillmere: pair: c.ana: no analysis file; run quillmere take c.json first\n");
}

TEST(PairCommand, FunctionsAreNamedByAddressOrByNameAndAnAmbiguousNameIsRefusedWithItsCandidates) {
    Databases d(false);
    // c.json: the first version with two functions named helper and a C++ one.
    std::string c = test::readFile(test::fixturePath("menu_first.json"));
    // The search text includes the key that follows the name, so it hits the definition of the
    // function and not another mention. The counts cover the quoted name only: 8 for "worker" with
    // its quotes and 9 for "counter" below. If the fixture changes and nothing is found, replace
    // throws.
    c.replace(c.find("\"worker\", \"chunks\""), 8, "\"helper\"");
    c.replace(c.find("\"counter\", \"chunks\""), 9, "\"_ZN3Foo3barEi\"");
    // The 13 characters are the version entry with its comma. It is put back with the map from
    // mangled to readable names behind it, which the Foo::bar cases need.
    c.replace(c.find("\"version\": 1,"), 13, "\"version\": 1, \"demangled\": {\"_ZN3Foo3barEi\": \"Foo::bar(int)\"},");
    test::writeFile(d.file("c.json"), c);
    ASSERT_EQ(test::runQuillmere({"take", "c.json"}, d.dir.path()).status, 0);
    const std::string loading = "loading functions to compare ...\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    // A C++ function can be named without its parameter list or by its mangled name, and the
    // summary prints the full readable form. Unknown and ambiguous names are refused before
    // loading, so standard output is empty, whereas "add" is taken as the address 0xadd and fails
    // only after the loading line.
    const Case cases[] = {
        {{"a.json", "b.json", "helper", "helper"}, 0,
         loading + "paired 3 blocks: 3 of the 3 of helper, 3 of the 3 of helper\nwrote graph1.gdl, graph2.gdl\n", ""},
        {{"a.json", "b.json", "0x1100", "helper", "--dot"}, 0,
         loading + "paired 3 blocks: 3 of the 3 of helper, 3 of the 3 of helper\n"
                   "wrote graph1.gdl, graph2.gdl, graph1.dot, graph2.dot\n", ""},
        {{"c.json", "b.json", "Foo::bar", "counter"}, 0,
         loading + "paired 3 blocks: 3 of the 3 of Foo::bar(int), 3 of the 3 of counter\nwrote graph1.gdl, graph2.gdl\n", ""},
        {{"c.json", "b.json", "_ZN3Foo3barEi", "counter", "-q"}, 0, "", ""},
        {{"c.json", "b.json", "helper", "helper"}, 1, "",
         "quillmere: pair: c.ana: 2 functions are named helper; give the address of one: 1100 (helper), 1200 (helper)\n"},
        {{"a.json", "b.json", "main", "nosuch"}, 1, "", "quillmere: pair: b.ana: no function is named nosuch\n"},
        // Hexadecimal digits that begin with a letter and name no function: an address.
        {{"a.json", "b.json", "main", "add"}, 1, loading + "ERROR: the function 1000 or function add don't exist !\n",
         "quillmere: pair: b.ana: no function starts at add\n"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args{"pair"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        test::CommandResult r = test::runQuillmere(args, d.dir.path());
        // args[2] and args[3] are the two functions, after the two databases, so each case must
        // list at least four arguments.
        EXPECT_EQ(r.status, k.status) << k.args[2] << " " << k.args[3] << r.err;
        EXPECT_EQ(r.out, k.out) << k.args[2] << " " << k.args[3];
        EXPECT_EQ(r.err, k.err) << k.args[2] << " " << k.args[3];
    }
}

TEST(PairCommand, TheViewerIsStartedOnEachGraphWithoutAShell) {
    Databases d(false);
    // A viewer that records its arguments; a name with a blank shows that no shell splits it.
    std::string script = d.file("my viewer");
    // The script appends each argument followed by "|" and then a line end to a log beside itself.
    // One start with one argument therefore gives one line with one bar, and an argument split in
    // two would show a second bar.
    test::writeFile(script, "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/viewer.log\"\necho >> \"$(dirname \"$0\")/viewer.log\"\n");
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    test::CommandResult r =
        test::runQuillmere({"pair", "a.json", "b.json", "1000", "2000", "--viewer", script}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log;
    // The viewer may still be writing when the command has ended, so the log is polled until it
    // has two lines. After 100 rounds of 20 ms, about two seconds, the loop gives up and the check
    // below shows what arrived.
    for (int i = 0; i < 100 && std::count(log.begin(), log.end(), '\n') < 2; ++i) {
        usleep(20000);
        log = test::readFile(d.file("viewer.log"));
    }
    EXPECT_EQ(log, "graph1.gdl|\ngraph2.gdl|\n");
}

TEST(BrowseCommand, ShowsTheSavedResultsAndComparesThePickedPair) {
    Databases d;
    // Row 3 is the helper pair and row 5 is unmatched. The empty line accepts the default, which
    // is again row 5 because the list reopens on the last pick, so the refusal appears twice.
    test::CommandResult r = test::runQuillmere({"browse", "a.json", "b.json"}, d.dir.path(), "3\n5\n\nq\n");
    EXPECT_EQ(r.status, 0);
    // A pick says nothing of its row (the menu's chooser says "columna: N").
    EXPECT_EQ(r.out, "loading functions to compare ...\n"
                     "Don't choose unmatched functions !\n"
                     "Don't choose unmatched functions !\n");
    // The list and its prompts go to standard error, which keeps standard output for messages. The
    // mark ">" below shows the row the list reopened on.
    EXPECT_NE(r.err.find("== Quillmere results ==  (rows 1-6 of 6)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("> 5  unmatched 1     1400        old_only"), std::string::npos) << r.err;
    EXPECT_NE(test::readFile(d.file("graph1.gdl")).find("quillmere - 1 - helper"), std::string::npos);
}

TEST(MenuCommand, RunsEachOfTheFourOperationsFromPipedAnswers) {
    Databases d(false);
    // Databases has already taken a.json, so both files are deleted to make sure that the first
    // operation creates them.
    fs::remove(d.file("a.ana"));
    fs::remove(d.file("a.dis"));

    // 0: take info, with undefined functions.
    test::CommandResult r = test::runQuillmere({"menu", "a.json"}, d.dir.path(), "0\ny\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutTimes(r.out), "\nworking ...\ndetected functions = 5\nanalazing 0%...\nundefined functions detected = 0\n"
                                   "generating a.dis\ngenerating a.ana\nelapsed time: T\ndone\n");
    EXPECT_TRUE(d.exists("a.ana") && d.exists("a.dis"));

    // 1: compare with b.json, default log and symbols, pick the helper pair, then cancel.
    r = test::runQuillmere({"menu", "a.json"}, d.dir.path(), "1\nb.json\n\n\n3\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = withoutTimes(r.out);
    // Only the beginning and the end of the output are fixed here, since the lines between them
    // come from the comparison itself.
    EXPECT_EQ(out.rfind("\nworking ...\nloading a.ana ...\n", 0), 0u) << out;
    std::string tail = "logued output in results.txt\nelapsed time: T\nsaving result file ...\ncolumna: 3\n";
    // Guards the subtraction below: the sizes are unsigned, so a shorter output would wrap round
    // and make substr throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_TRUE(d.exists("results.txt") && d.exists("a.b"));
    EXPECT_NE(test::readFile(d.file("graph1.gdl")).find("quillmere - 1 - helper"), std::string::npos);
    // Removed so that the next check on graph1.gdl sees a file written by the following operation.
    fs::remove(d.file("graph1.gdl"));

    // 2: compare functions with b.json: the saved results, pick worker, then an unmatched row.
    r = test::runQuillmere({"menu", "a.json"}, d.dir.path(), "2\nb.json\n4\n6\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "loading functions to compare ...\ncolumna: 4\ncolumna: 6\nDon't choose unmatched functions !\n");
    EXPECT_NE(test::readFile(d.file("graph1.gdl")).find("quillmere - 1 - worker"), std::string::npos);

    // 3: free comparison: a valid pair, an address inside a function, then the form cancelled.
    // The address that names no function is a failure: exit status 1 and a line on standard error.
    r = test::runQuillmere({"menu", "a.json"}, d.dir.path(), "3\nb.json\n1300\n2300\n1301\n\ncancel\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("quillmere: menu: the function 1301 or function 2300 don't exist !\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "loading functions to compare ...\nERROR: the function 1301 or function 2300 don't exist !\n");
    EXPECT_NE(test::readFile(d.file("graph2.gdl")).find("quillmere - 2 - counter"), std::string::npos);
    EXPECT_NE(r.err.find("function1 [0x1300]: 1301"), std::string::npos) << r.err;
}

// Leaving at a prompt is not a failure, so the exit status is 0 throughout the table. The end of
// the input counts as cancelling too, both at the menu and at the address form.
TEST(MenuCommand, CancelsAtEveryStepEndTheRunQuietly) {
    Databases d(false);
    struct Case {
        const char* what;
        std::string input;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"menu cancelled", "cancel\n", ""},
        {"no input at all", "", ""},
        {"take form cancelled", "0\ncancel\n", ""},
        {"compare with: file prompt cancelled", "1\n\n", "\nworking ...\nCanceled operation\n"},
        {"compare with: options cancelled", "1\nb.json\ncancel\n", "\nworking ...\n"},
        {"compare functions: file prompt cancelled", "2\ncancel\n", ""},
        {"free comparison: input ends at the form", "3\nb.json\n", "loading functions to compare ...\n"},
        {"compare functions: chooser cancelled", "2\nb.json\nq\n", "loading functions to compare ...\n"},
    };
    // The cases share one directory, so a file wrongly left by one of them would also make the
    // cases after it fail. Look at the first failure.
    for (const Case& c : cases) {
        test::CommandResult r = test::runQuillmere({"menu", "a.json"}, d.dir.path(), c.input);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_FALSE(d.exists("graph1.gdl")) << c.what;
        EXPECT_FALSE(d.exists("results.txt")) << c.what;
    }
    // A database that cannot be read is a real failure: the status is 1, the error names the file,
    // and the queued "0" produces no output.
    test::CommandResult r = test::runQuillmere({"menu", "missing.json"}, d.dir.path(), "0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.json"), std::string::npos);
}

TEST(CompareCommand, WithBrowseOpensTheResultsChooserAfterSaving) {
    Databases d(false);
    test::CommandResult r = test::runQuillmere({"compare", "a.json", "b.json", "--browse"}, d.dir.path(), "4\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string tail = "saving result file ...\n";
    ASSERT_GE(r.out.size(), tail.size());
    // The saving line is the last one on standard output, so the pick of row 4 that follows it
    // prints nothing there.
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_NE(r.err.find("== Quillmere results ==  (rows 1-6 of 6)"), std::string::npos);
    EXPECT_TRUE(d.exists("a.b"));
    EXPECT_NE(test::readFile(d.file("graph2.gdl")).find("quillmere - 2 - worker"), std::string::npos);
    // The comparison just made orders the list by what it measured.
    r = test::runQuillmere({"compare", "a.json", "b.json", "--browse"}, d.dir.path(), "s sim\nq\n");
    EXPECT_NE(r.err.find("[by similarity, lowest first]"), std::string::npos) << r.err;
}

/// The rows of the last list shown on the chooser's screen: each row's number and the text
/// of its last column.
std::vector<std::pair<std::string, std::string>> lastListed(const std::string& screen) {
    // The screen holds a list for each time the chooser was drawn, and the last one has the order
    // asked for. With no list the result is empty, and the caller's size check reports it.
    size_t at = screen.rfind("== Quillmere results ==");
    std::vector<std::pair<std::string, std::string>> rows;
    if (at == std::string::npos) return rows;
    std::istringstream lines(screen.substr(at));
    std::string line;
    // Drops the heading line, and the next call drops the column titles, so the loop starts at the
    // first row.
    std::getline(lines, line);
    std::getline(lines, line);  // the titles
    while (std::getline(lines, line) && line.rfind("row number", 0) != 0) {
        // The first two characters are the mark column, "> " on the current row. Without cutting
        // them the mark would be read as the row number. "> 5  unmatched 1  1400  old_only" gives
        // the pair "5" and "old_only".
        std::istringstream words(line.substr(2));
        std::string number, word, last;
        words >> number;
        while (words >> word) last = word;
        rows.emplace_back(number, last);
    }
    return rows;
}

TEST(BrowseCommand, TheListOrdersByChangeSimilarityAndConfidenceAndRefusesAnUnknownCategory) {
    test::ScratchDir dir;
    for (const char* name : {"compare_first.json", "compare_second.json"})
        test::writeFile(dir.file(name), test::readFile(test::fixturePath(name)));
    // diff takes both databases and compares them in one go, leaving the analyses under out/old
    // and out/new. The browse arguments below point there and give the same output directory.
    ASSERT_EQ(test::runQuillmere({"diff", "compare_first.json", "compare_second.json", "-o", "out", "-q"}, dir.path()).status,
              0);
    const std::vector<std::string> browse = {"browse", "out/old/compare_first.ana", "out/new/compare_second.ana", "-o", "out"};
    struct Case {
        std::string key;
        bool highestFirst;
    };
    // The direction belongs to the column: change puts its largest values on top, while similarity
    // and confidence start with the lowest.
    for (const Case& c : {Case{"change", true}, Case{"similarity", false}, Case{"confidence", false}}) {
        test::CommandResult r = test::runQuillmere(browse, dir.path(), "s " + c.key + "\nq\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("[by ") + c.key + (c.highestFirst ? ", highest first]" : ", lowest first]")),
                  std::string::npos)
            << r.err;
        // Every row, in the order of its value (the last column), those without one last.
        std::vector<std::pair<std::string, std::string>> rows = lastListed(r.err);
        ASSERT_GE(rows.size(), 3u) << r.err;
        // Set at the first row without a value. A measured row after that breaks the rule that
        // such rows come last, whichever direction the order has.
        bool unmeasured = false;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].second == "-") {
                unmeasured = true;
                continue;
            }
            EXPECT_FALSE(unmeasured) << c.key << ": a measured row after one without";
            // The first row has nothing before it, and stod throws on "-", so only neighbouring
            // measured rows are compared. Equal values are allowed in either direction.
            if (i > 0 && rows[i - 1].second != "-") {
                double before = std::stod(rows[i - 1].second), now = std::stod(rows[i].second);
                EXPECT_TRUE(c.highestFirst ? before >= now : before <= now) << c.key << " " << r.err;
            }
        }
    }
    // The order is kept after a pick (the list opens again), an unknown category is refused with
    // the list of them, and the pick says nothing of its row.
    test::CommandResult r = test::runQuillmere(browse, dir.path(), "s change\n1\nc bogus\nq\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("columna"), std::string::npos) << r.out;
    size_t picked = r.err.find("row [1]: ");
    ASSERT_NE(picked, std::string::npos);
    EXPECT_NE(r.err.find("[by change, highest first]", picked), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  ? no category \"bogus\"; the categories: identical, suspicious +, suspicious ++, changed, "
                         "unmatched 1, unmatched 2\n"),
              std::string::npos)
        << r.err;
    // Without the comparison's JSON file there are no such orders; a file of other rows is said.
    test::writeFile(dir.file("other.json"), "{\"rows\": []}");
    // The copy keeps the same analyses and results and changes only the JSON file, which holds no
    // rows. The mismatch is told on standard output and the list still opens, but without the
    // measured columns, so sorting by change is refused.
    std::vector<std::string> withOther = browse;
    withOther.insert(withOther.end(), {"--json", "other.json"});
    r = test::runQuillmere(withOther, dir.path(), "s change\nq\n");
    EXPECT_NE(r.out.find("other.json: holds 0 rows, the results "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("? no column \"change\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qm
