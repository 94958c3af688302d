// The HTML report: the line alignment of paired blocks, the text escaping, and the folder
// `quillmere report` writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "browse/PairDriver.h"
#include "browse/ResultsChooser.h"
#include "host/Subprocess.h"
#include "report/ResultsFile.h"
#include "report/HtmlReport.h"
#include "report/HtmlText.h"
#include "report/LineAlignment.h"
#include "support/CompareFixture.h"
#include "support/TestPaths.h"

namespace qm {
namespace {

using test::readFile;
using test::runQuillmere;
using test::ScratchDir;

// --- line alignment ----------------------------------------------------------------------

TEST(LineAlignment, AddressNamesAndLongHexNumbersAreLeftOutOfTheComparison) {
    // Two reduced lines are compared with each other instead of with a fixed text, so the test
    // leaves open what stands in for the dropped address. Only the address part differs here,
    // which is what happens when the same code moves.
    EXPECT_EQ(comparableLine("call    sub_1234"), comparableLine("call    sub_9ABC"));
    EXPECT_EQ(comparableLine("jz      loc_12B8"), comparableLine("jz      loc_13A0"));
    // A four-digit displacement such as 0x2F40 is taken for an address and dropped, while the
    // two-digit 0x40 on the next line stays significant. A change to the length limit has to keep
    // these two lines apart.
    EXPECT_EQ(comparableLine("lea     rsi, [rip+0x2F40]"), comparableLine("lea     rsi, [rip+0x3010]"));
    EXPECT_NE(comparableLine("cmp     r14d, 0x40"), comparableLine("cmp     r14d, 0x41"));  // short constants count
    EXPECT_NE(comparableLine("call    find_item"), comparableLine("call    valid_name"));  // real names count
}

/// The rows as text: "first|second|mark", a gap written "-".
std::string rowsText(const std::vector<std::string>& a, const std::vector<std::string>& b, uint64_t bound = 4'000'000) {
    // A negative index marks the side that has no line in the row. The text is fetched from the
    // original vectors, so a row whose sides differ only in an address shows both spellings and
    // still carries no "x".
    std::string out;
    for (const AlignedLine& l : alignLines(a, b, bound))
        out += (l.first < 0 ? "-" : a[static_cast<size_t>(l.first)]) + "|" +
               (l.second < 0 ? "-" : b[static_cast<size_t>(l.second)]) + (l.differs ? "|x" : "") + "\n";
    return out;
}

// In "replaced by two", a and c are common and fix the rows around the gap. Between them x faces
// y, and the longer side runs on alone, giving "x|y|x" and then "-|z|x". An empty side yields only
// gap rows, and two empty sides yield no rows.
TEST(LineAlignment, CommonLinesShareRowsAndWhatLiesBetweenFacesEachOther) {
    struct Case {
        const char* name;
        std::vector<std::string> a, b;
        const char* rows;
    } cases[] = {
        {"equal", {"push rbp", "ret"}, {"push rbp", "ret"}, "push rbp|push rbp\nret|ret\n"},
        {"moved only", {"jz loc_1000"}, {"jz loc_2000"}, "jz loc_1000|jz loc_2000\n"},
        {"inserted", {"a", "c"}, {"a", "b", "c"}, "a|a\n-|b|x\nc|c\n"},
        {"removed at the end", {"a", "b"}, {"a"}, "a|a\nb|-|x\n"},
        {"replaced", {"a", "x", "c"}, {"a", "y", "c"}, "a|a\nx|y|x\nc|c\n"},
        {"replaced by two", {"a", "x", "c"}, {"a", "y", "z", "c"}, "a|a\nx|y|x\n-|z|x\nc|c\n"},
        {"one side empty", {}, {"a"}, "-|a|x\n"},
        {"both empty", {}, {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rowsText(c.a, c.b), c.rows) << c.name;
}

TEST(LineAlignment, BeyondTheBoundTheLinesAreSetRowByRow) {
    EXPECT_EQ(rowsText({"a", "b"}, {"b"}, 1), "a|b|x\nb|-|x\n");
    EXPECT_EQ(rowsText({"a", "b"}, {"b"}), "a|-|x\nb|b\n");
}

// --- text escaping -----------------------------------------------------------------------

TEST(HtmlText, MarkupCharactersAreEscapedAndBytesThatAreNotUtf8Replaced) {
    EXPECT_EQ(htmlText("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&#39;");
    EXPECT_EQ(htmlText("operator\xE2\x86\x92"), "operator\xE2\x86\x92");  // valid UTF-8 kept
    // EF BF BD is U+FFFD, the replacement character. It stands in for FF, which can occur nowhere
    // in UTF-8, and for C3, a lead byte whose continuation is cut off by the end of the text.
    EXPECT_EQ(htmlText("x\xFFy\xC3"), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    // ED A0 80 would decode to U+D800. Each of its three bytes gets its own replacement character,
    // not one for the whole sequence.
    EXPECT_EQ(htmlText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate is not UTF-8
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // b is one. The control character is replaced, but the tab passes through unchanged.
    EXPECT_EQ(htmlText("a\x01" "b\tc"), "a\xEF\xBF\xBD" "b\tc");
}

TEST(HtmlText, ScriptStringsNeverEndTheScriptAndKeepEveryCharacter) {
    // An HTML parser ends a script element at "</script" even inside a string literal. The
    // backslash before the slash breaks up that text, and JavaScript reads "\/" as a plain "/", so
    // the value stays the same.
    EXPECT_EQ(jsString("</script>"), "\"<\\/script>\"");
    EXPECT_EQ(jsString("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
    // E2 80 A8 is U+2028, the line separator, which older JavaScript engines treat as a line end
    // inside a string literal. Writing it as an escape keeps the literal on one line.
    EXPECT_EQ(jsString("\xE2\x80\xA8"), "\"\\u2028\"");
    EXPECT_EQ(jsString("\xFF"), "\"\\ufffd\"");
}

// --- running a program -----------------------------------------------------------------

TEST(Subprocess, ALargeInputGoesInWhileTheOutputComesOut) {
    // More than a pipe holds each way, so writing and reading must take turns.
    std::string input;
    // This comes to about 2.3 MB. If all of it were written before any reading, cat would block on
    // its full output pipe and stop reading, and both sides would wait for each other.
    for (int i = 0; i < 200000; ++i) input += "line " + std::to_string(i) + "\n";
    Result<ProgramRun> r = runProgram("cat", {}, input, 20000);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r.value().timedOut);
    EXPECT_EQ(r.value().exitStatus, 0);
    EXPECT_EQ(r.value().output, input);
    // A program that reads nothing and ends: the input it leaves is no failure of ours.
    Result<ProgramRun> t = runProgram("true", {}, input, 20000);
    // The program can end while most of the input is unwritten, so the write meets a closed pipe.
    // That must neither end the test process by a signal nor turn the result into an error.
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t.value().exitStatus, 0);
}

// --- the report folder -------------------------------------------------------------------

/// Takes the analyses of the two fixture databases and writes their report.
struct ReportRun {
    ScratchDir dir;
    test::CommandResult result;

    // The result of the report command is kept unchecked, because one test expects it to fail;
    // each test checks the status itself. The checks in here are EXPECT because the ASSERT macros
    // return from the function, which does not compile in a constructor.
    explicit ReportRun(std::vector<std::string> extra = {}, const std::string& folder = "") {
        for (const char* name : {"compare_first.json", "compare_second.json"}) {
            std::filesystem::copy_file(test::fixturePath(name), dir.file(name));
            // The databases are copied first so that the files belonging to them stay in the
            // scratch folder and the fixtures are left alone. The analyses have to exist before
            // the report command is run on the pair.
            EXPECT_EQ(runQuillmere({"take", dir.file(name)}).status, 0) << name;
        }
        std::vector<std::string> args{"report", dir.file("compare_first.json"), dir.file("compare_second.json"),
                                      "-o", folder.empty() ? dir.file("report") : folder};
        args.insert(args.end(), extra.begin(), extra.end());
        result = runQuillmere(args);
    }
    // This reads below the default folder "report" only, so it is of no use to a run that was
    // given another folder.
    std::string file(const std::string& name) const { return readFile(dir.file("report/" + name)); }
};

TEST(HtmlReport, TheFolderHoldsTheIndexTheRowsThePagesOfChangedPairsAndTheLog) {
    ReportRun run;
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_NE(run.result.out.find("report: " + run.dir.file("report/index.html") + " (1 pair pages)\n"),
              std::string::npos)
        << run.result.out;
    // The log of the comparison and the results file, as compare -o writes them.
    EXPECT_NE(run.file("results.txt").find("identical functions: 2\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(run.dir.file("report/compare_first.compare_second")));

    std::string index = run.file("index.html");
    for (const char* part : {"<span class=\"label\">identical</span> <span class=\"count\" id=\"count-0\">2</span>",
                             "id=\"count-2\">1</span>", "id=\"count-3\">0</span>", "id=\"count-4\">1</span>",
                             "id=\"count-5\">1</span>", "host database (JSON)", "compared in "})
        EXPECT_NE(index.find(part), std::string::npos) << part;
    // Without scripts: the rows as a table, the matched pair linked to its page.
    EXPECT_NE(index.find("<noscript>"), std::string::npos);
    EXPECT_NE(index.find("<a href=\"pairs/1200-2200.html\">graphs</a>"), std::string::npos);
    EXPECT_NE(index.find("<td class=\"name\">old_only</td>"), std::string::npos);
    // The rows for the script: five, each side a row lacks with empty texts.
    std::string rows = run.file("assets/rows.js");
    EXPECT_NE(rows.find("[4,\"00001300\",\"old_only\","), std::string::npos) << rows;
    EXPECT_NE(rows.find("[5,\"\",\"\",-1,-1,\"00002400\",\"new_only\","), std::string::npos) << rows;
    EXPECT_NE(rows.find("\"pairs/1200-2200.html\"]"), std::string::npos);
    // How much each pair changed, the most changed first, and how each pair was made, as
    // the comparison noted it: a step named for every pair.
    EXPECT_NE(rows.find("{\"title\":\"change\",\"type\":\"number\"},{\"title\":\"kind\",\"type\":\"text\"},"
                        "{\"title\":\"step\",\"type\":\"text\"}"),
              std::string::npos);
    EXPECT_EQ(rows.find("\"rows\": [\n[2,\"00001200\",\"worker\",1,2,\"00002200\",\"worker\",1,3,5,\"code\","), rows.find("\"rows\""))
        << rows;
    std::string mainRow = "[0,\"00001000\",\"main\",1,3,\"00002000\",\"main\",1,3,0,\"addresses only\",\"";
    size_t at = rows.find(mainRow);
    ASSERT_NE(at, std::string::npos) << rows;
    EXPECT_NE(rows[at + mainRow.size()], '"') << rows;  // not an empty step
    for (const EmbeddedFile& f : htmlReportAssets())
        EXPECT_EQ(run.file(std::string("assets/") + f.name), std::string(f.data, f.size)) << f.name;

    // Only the pair that is not identical has a page; its two graphs' ids differ by side.
    std::vector<std::string> pages;
    for (const auto& e : std::filesystem::directory_iterator(run.dir.file("report/pairs")))
        pages.push_back(e.path().filename().string());
    EXPECT_EQ(pages, std::vector<std::string>{"1200-2200.html"});
    std::string page = run.file("pairs/1200-2200.html");
    // The changed blocks, each linked to its block (one here: worker's one block).
    EXPECT_NE(page.find("<aside class=\"unpaired changes\"><h3>changed blocks: 1</h3><ol>\n<li><a href=\"#a0\" "
                        "data-block=\"a0\">"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"../assets/report.css\">"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"../assets/pair.js\">"), std::string::npos);
    EXPECT_NE(page.find("<script src=\"../assets/layout.js\">"), std::string::npos);
    // The blocks as data for the page's script: the one block of each side of the changed
    // function, paired by the extended steps (other instruction counts: class 2), each naming
    // the other; the rows align "retn" and leave a gap facing the added line.
    EXPECT_NE(page.find("<script type=\"application/json\" id=\"pair-data\">{\"sides\":[[\n"
                        "[\"1200\",0,2,0,[\"mov     eax, 5\",\"retn\"],\"=_=\",[]]],\n[\n"
                        "[\"2200\",0,2,0,[\"mov     eax, 5\",\"inc     eax\",\"retn\"],\"=!=\",[]]]]}</script>"),
              std::string::npos)
        << page;
    // The callers with their partners: main calls worker in both versions, and the two mains
    // are identical (no page of their own).
    EXPECT_NE(page.find("<tr><td>main <span class=\"addr\">1000</span></td><td>main <span class=\"addr\">2000</span> "
                        "<span class=\"muted\">identical</span></td></tr>"),
              std::string::npos)
        << page;
    // The last pair page written, the index no longer says that pages are missing.
    EXPECT_EQ(index.find("id=\"pending\""), std::string::npos);
}

TEST(HtmlReport, ExactPairsTheBlocksWithTheBlockMatcherAloneAsPairExactDoes) {
    ReportRun run({"--exact"});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    // Too different for the matcher's own passes: both blocks unpaired (class 3, no partner).
    std::string page = run.file("pairs/1200-2200.html");
    EXPECT_NE(page.find("[\"1200\",-1,3,-1,["), std::string::npos) << page;
    EXPECT_NE(page.find("[\"2200\",-1,3,-1,["), std::string::npos) << page;
}

TEST(HtmlReport, AllPairsAlsoWritesThePagesOfIdenticalPairs) {
    ReportRun run({"--all-pairs"});
    ASSERT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    // The first two pages belong to the identical pairs; the third is the changed pair's page,
    // which is written without the option too.
    for (const char* page : {"pairs/1000-2000.html", "pairs/1100-2100.html", "pairs/1200-2200.html"})
        EXPECT_TRUE(std::filesystem::exists(run.dir.file(std::string("report/") + page))) << page;
}

TEST(HtmlReport, AReportStoppedWhileItsPairPagesAreWrittenOpensWithTheIndexSayingSo) {
    ScratchDir dir;
    for (const char* name : {"compare_first.json", "compare_second.json"}) {
        std::filesystem::copy_file(test::fixturePath(name), dir.file(name));
        ASSERT_EQ(runQuillmere({"take", dir.file(name)}).status, 0) << name;
    }
    // The one pair page cannot be written: a folder stands where it goes.
    std::filesystem::create_directories(dir.file("report/pairs/1200-2200.html"));
    test::CommandResult r = runQuillmere({"report", dir.file("compare_first.json"), dir.file("compare_second.json"), "-o",
                                          dir.file("report"), "--layout-timeout", "5"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The index, the rows and the assets were written before the pages.
    std::string index = readFile(dir.file("report/index.html"));
    EXPECT_NE(index.find("<p class=\"note\" id=\"pending\">The pair pages were still being written"), std::string::npos)
        << index;
    EXPECT_NE(index.find("<a href=\"pairs/1200-2200.html\">graphs</a>"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("report/assets/rows.js")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("report/rows/1.html")));
}

TEST(HtmlReport, AFolderThatCannotBeMadeStopsTheReportWithOneLine) {
    // /dev/null is a device and not a folder, so nothing can be created below it, whatever rights
    // the user has.
    ReportRun run({}, "/dev/null/report");
    EXPECT_EQ(run.result.status, 1);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the error output begins with the message.
    EXPECT_EQ(run.result.err.rfind("quillmere: report: /dev/null/report: cannot create the folder", 0), 0u)
        << run.result.err;
}

TEST(HtmlReport, TheChoosersPageActionWritesAMissingPageAndShowsItsPath) {
    ReportRun run;  // the report without identical pairs' pages, and the results file
    ASSERT_EQ(run.result.status, 0) << run.result.out;
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    test::FixedPlatform platform;  // starts no program
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, "", ""};
    ctx.resultsDirectory = run.dir.file("report");
    std::string first = run.dir.file("compare_first.ana"), second = run.dir.file("compare_second.ana");
    ASSERT_TRUE(loadPairAnalyses(ctx, first, second));
    ASSERT_TRUE(loadResultsFile(ws.results, host, first, second, ctx.resultsDirectory));
    size_t seen = ui.messages().size();
    auto shown = [&] {
        std::string out = ui.messages().substr(seen);
        seen = ui.messages().size();
        return out;
    };

    // Row 0 is the identical pair main - main: its page is written on demand.
    std::string path = openResultPage(ctx, first, second, 0);
    std::string expected = std::filesystem::absolute(run.dir.file("report/pairs/1000-2000.html")).string();
    EXPECT_EQ(path, expected);
    EXPECT_EQ(shown(), "writing the page of the pair ...\nthe pair's page: " + expected + "\n");
    EXPECT_NE(readFile(path).find("<span class=\"category c0\">identical</span>"), std::string::npos);
    // The changed pair's page is there already; an unmatched row has none.
    EXPECT_EQ(openResultPage(ctx, first, second, 2), std::filesystem::absolute(run.dir.file("report/pairs/1200-2200.html")).string());
    EXPECT_EQ(shown().find("writing"), std::string::npos);
    EXPECT_EQ(openResultPage(ctx, first, second, 3), "");
    EXPECT_EQ(shown(), "an unmatched row has no pair page\n");
}

TEST(HtmlReport, TheChoosersPageActionOpensThePagesOfTheReportDiffWrote) {
    // diff DIR: the results file in DIR, the report in DIR/report. browse -o DIR opens the
    // changed pair's page there and adds an identical pair's page to that report, whose index
    // is then one level up from it, as from every page of the report; nothing goes into DIR.
    ScratchDir dir;
    for (const char* name : {"compare_first.json", "compare_second.json"})
        std::filesystem::copy_file(test::fixturePath(name), dir.file(name));
    test::CommandResult diff =
        runQuillmere({"diff", dir.file("compare_first.json"), dir.file("compare_second.json"), "-o", dir.file("out"), "-q"});
    ASSERT_EQ(diff.status, 0) << diff.out << diff.err;
    ScriptedUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    test::FixedPlatform platform;
    Workspace ws;
    BrowseContext ctx{ws, ws.results, host, platform, "", ""};
    ctx.resultsDirectory = dir.file("out");
    std::string first = dir.file("out/old/compare_first.ana"), second = dir.file("out/new/compare_second.ana");
    ASSERT_TRUE(loadPairAnalyses(ctx, first, second));
    ASSERT_TRUE(loadResultsFile(ws.results, host, first, second, ctx.resultsDirectory));
    auto absolute = [&](const std::string& name) { return std::filesystem::absolute(dir.file(name)).string(); };
    ASSERT_TRUE(std::filesystem::exists(dir.file("out/report/index.html")));
    // A matched pair that is not identical (its page is in the report), and an identical one.
    uint32_t changedRow = UINT32_MAX, identicalRow = UINT32_MAX;
    for (uint32_t i = 0; i < ws.results.categories.count(); ++i) {
        uint32_t code = ws.results.categories.get(i);
        if (code >= ResultSuspicious && code <= ResultChanged && changedRow == UINT32_MAX) changedRow = i;
        if (code == ResultIdentical && identicalRow == UINT32_MAX) identicalRow = i;
    }
    ASSERT_TRUE(changedRow != UINT32_MAX && identicalRow != UINT32_MAX);
    std::string page = htmlPairPageName(ws.results.firstAddresses.get(changedRow), ws.results.secondAddresses.get(changedRow));
    ASSERT_TRUE(std::filesystem::exists(dir.file("out/report/" + page)));
    size_t seen = ui.messages().size();
    EXPECT_EQ(openResultPage(ctx, first, second, changedRow), absolute("out/report/" + page));
    EXPECT_EQ(ui.messages().find("writing", seen), std::string::npos) << ui.messages().substr(seen);
    std::string written = openResultPage(ctx, first, second, identicalRow);
    ASSERT_EQ(written.rfind(absolute("out/report/pairs/"), 0), 0u) << written;
    EXPECT_NE(readFile(written).find("href=\"../index.html\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/pairs")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/assets")));
}

}  // namespace
}  // namespace qm
