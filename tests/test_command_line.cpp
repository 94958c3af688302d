// The command line as a user meets it: where analyses are written and found (whole program
// names, -o), analyses refused when stale or not of one take, a failure line on standard error
// with the file for each failure, one style of usage error, --help and version, -q, the diff
// command, and the graphs as DOT and SVG.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "files/AnalysisStamp.h"
#include "io/AnalysisNames.h"
#include "host/Platform.h"
#include "programs/TestPrograms.h"
#include "support/TestPaths.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::runQuillmere;

/// A scratch folder with the two fixture databases a.json and b.json, taken.
struct Taken {
    // The runs below get this folder as their working folder, so arguments and expected messages
    // can use bare names such as a.json, while checks made from the test itself go through file()
    // for the full path.
    test::ScratchDir dir;
    // EXPECT is used because a gtest ASSERT returns from the function, which a constructor does
    // not allow. A failed take is therefore recorded as a failure, but the test body still runs,
    // with analysis files that may be absent.
    Taken() {
        // The fixtures are copied, so a test may damage, age or replace its databases without
        // touching the shared ones, and each test that builds a Taken starts from the same state.
        test::writeFile(dir.file("a.json"), test::readFile(test::fixturePath("menu_first.json")));
        test::writeFile(dir.file("b.json"), test::readFile(test::fixturePath("menu_second.json")));
        EXPECT_EQ(runQuillmere({"take", "a.json"}, dir.path()).status, 0);
        EXPECT_EQ(runQuillmere({"take", "b.json"}, dir.path()).status, 0);
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    bool exists(const std::string& name) const { return fs::exists(dir.file(name)); }
};

/// Moves the modification time of a file `seconds` away from now.
void setAge(const std::string& path, int seconds) {
    // A positive value puts the file in the future, which makes it newer than an analysis just
    // written without any sleeping; a negative one makes it look older. Writing to the file
    // afterwards sets its time to now again, so call this after the last write.
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

// Reads the decimal number that follows the first occurrence of `label`: with the label "unmatched
// functions1: ", a line "unmatched functions1: 12" gives 12. A missing label gives -1, which stays
// apart from a count of 0 and fails a check for more than 0. A label followed by no digits gives
// 0.
long countAfter(const std::string& text, const std::string& label) {
    size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// The two names differ only after the last dot. If that part were replaced by .ana, both takes
// would write libx.so.ana and the second would overwrite the first, so the test wants the
// extension added to the whole program name.
TEST(AnalysisNames, VersionedProgramsKeepTheirOwnAnalysesAndDifferentVersionsAreCompared) {
    std::string one = test::testProgram("calc-x64"), two = test::testProgram("shapes-x64");
    // An empty path means the program was not built. The test is then skipped rather than failed,
    // since it needs real program files and not the JSON fixtures.
    if (one.empty() || two.empty()) GTEST_SKIP() << "test programs not built";
    test::ScratchDir dir;
    test::writeFile(dir.file("libx.so.1"), test::readFile(one));
    test::writeFile(dir.file("libx.so.2"), test::readFile(two));
    for (const char* v : {"libx.so.1", "libx.so.2"}) {
        test::CommandResult r = runQuillmere({"take", v}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("generating ") + v + ".ana\n"), std::string::npos) << r.out;
        for (const char* ext : {".ana", ".dis", ".id"}) EXPECT_TRUE(fs::exists(dir.file(v + std::string(ext)))) << v << ext;
    }
    // This is the name that replacing the last extension would have given to both programs.
    EXPECT_FALSE(fs::exists(dir.file("libx.so.ana")));
    test::CommandResult c = runQuillmere({"compare", "libx.so.1", "libx.so.2", "--log", "log.txt"}, dir.path());
    ASSERT_EQ(c.status, 0) << c.err;
    // Two different programs: not every function identical, some on one side only.
    std::string log = test::readFile(dir.file("log.txt"));
    // A missing label counts as -1 and fails here too. Functions left over on both sides show that
    // two different analyses were read: one analysis compared with itself would find a partner for
    // each function.
    EXPECT_GT(countAfter(log, "unmatched functions1: "), 0) << log;
    EXPECT_GT(countAfter(log, "unmatched functions2: "), 0) << log;
    // The results file of a comparison is named after both programs, joined by a dot, and keeps
    // their version endings as well.
    EXPECT_TRUE(fs::exists(dir.file("libx.so.1.libx.so.2")));
}

// Two arguments can be spelled differently and still lead to one analysis file. Comparing that
// file with itself would look like a perfect match, so the command has to stop with a message that
// shows both names as they were typed.
TEST(AnalysisNames, TwoArgumentsNamingOneAnalysisFileAreRefused) {
    Taken t;
    // Host databases keep the rule of the replaced extension: db.1 and db.2 share db.ana.
    test::writeFile(t.file("db.1"), test::readFile(t.file("a.json")));
    test::writeFile(t.file("db.2"), test::readFile(t.file("b.json")));
    // One take is enough, because db.1 and db.2 share db.ana, which now holds the analysis of
    // db.2. The first case passes --stale-ok, so the different content of db.1 is no ground for
    // refusal and the shared name is what remains.
    ASSERT_EQ(runQuillmere({"take", "db.2"}, t.dir.path()).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Three ways to reach one file: two endings replaced by the same .ana, a database together
    // with its own analysis, and two spellings of one path. The last shows that comparing the
    // argument texts is not enough, since a.json and ./a.json differ as strings.
    const Case cases[] = {
        {{"compare", "db.1", "db.2", "--stale-ok"},
         "quillmere: compare: db.ana: both db.1 and db.2 name this one analysis file; compare two different analyses\n"},
        {{"compare", "a.json", "a.ana"},
         "quillmere: compare: a.ana: both a.json and a.ana name this one analysis file; compare two different analyses\n"},
        {{"pair", "a.json", "./a.json", "1000", "1000"},
         "quillmere: pair: a.ana: both a.json and ./a.json name this one analysis file; compare two different analyses\n"},
    };
    for (const Case& c : cases) {
        test::CommandResult r = runQuillmere(c.args, t.dir.path());
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
    // results.txt is the log that compare writes when no --log is given, so its absence shows that
    // the refusal came before any output.
    EXPECT_FALSE(t.exists("results.txt"));
}

// Two signs of staleness are tried in turn, each with its own message: first the input's time,
// then its content against the stamp. The steps build on each other in one folder, so their order
// matters.
TEST(AnalysisStamp, AStaleAnalysisIsRefusedUntilTakenAgainOrAcceptedWithStaleOk) {
    Taken t;
    // One minute ahead of now is later than the analysis written a moment ago. The content is
    // unchanged, so time alone causes the first refusal.
    setAge(t.file("a.json"), 60);
    // The three commands that read a pair of analyses must refuse in the same words. args[0] is
    // put into the expected message, so the only difference allowed is the command's name.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compare", "a.json", "b.json"}, {"pair", "a.json", "b.json", "1000", "2000"},
          {"browse", "a.json", "b.json"}}) {
        test::CommandResult r = runQuillmere(args, t.dir.path());
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "quillmere: " + args[0] +
                             ": a.json: newer than its analysis a.ana; run quillmere take a.json again (or "
                             "--stale-ok to use it anyway)\n");
    }
    EXPECT_EQ(runQuillmere({"compare", "a.json", "b.json", "--stale-ok"}, t.dir.path()).status, 0);

    // Replaced by other content that looks older than the analysis: the stamp tells.
    test::writeFile(t.file("a.json"), test::readFile(t.file("b.json")));
    // The write above set the time to now, which would bring back the "newer than" message. An
    // hour in the past takes that sign away and leaves the stamp as the only thing that can tell.
    setAge(t.file("a.json"), -3600);
    test::CommandResult r = runQuillmere({"compare", "a.json", "b.json"}, t.dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillmere: compare: a.json: changed since its analysis a.ana was taken; run quillmere take "
                     "a.json again (or --stale-ok to use it anyway)\n");
    // A new take writes an analysis and a stamp that fit the present content, so the same
    // comparison now passes without --stale-ok, although the input still carries its old time.
    ASSERT_EQ(runQuillmere({"take", "a.json"}, t.dir.path()).status, 0);
    EXPECT_EQ(runQuillmere({"compare", "a.json", "b.json"}, t.dir.path()).status, 0);
}

// --stale-ok accepts an input that has moved on since its take. It does not accept analysis files
// that do not belong together, because addresses and texts from two takes would then be mixed.
TEST(AnalysisStamp, FilesOfAnotherTakeAreRefusedEvenWithStaleOk) {
    struct Case {
        const char* what;
        const char* from;  // copied over
        const char* to;
        std::string err;
    };
    // Each case copies `from` over `to`. The first two leave the stamp intact and put a file of b
    // in place of one of a; the third puts JSON where the stamp should be, so its first line
    // already fails.
    const Case cases[] = {
        {"another take's disassembly text file", "b.dis", "a.dis",
         "a.dis: does not belong to a.ana (another take's file, per a.id); run quillmere take a.json again"},
        {"another take's analysis file", "b.ana", "a.ana",
         "a.ana: not the analysis file its stamp a.id was written for (another take's file); run quillmere take "
         "a.json again"},
        {"a damaged stamp", "a.json", "a.id",
         "a.id: damaged stamp file, line 1: not a quillmere stamp; run quillmere take a.json again"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, because the damage stays in place and would otherwise add
        // to that of the next case.
        Taken t;
        test::writeFile(t.file(c.to), test::readFile(t.file(c.from)));
        for (const char* command : {"pair", "compare"}) {
            std::vector<std::string> args{command, "a.json", "b.json"};
            // pair needs two function addresses besides the two databases, here those of main in
            // each fixture. compare would reject them as surplus arguments.
            if (std::string(command) == "pair") args.insert(args.end(), {"1000", "2000"});
            args.push_back("--stale-ok");
            test::CommandResult r = runQuillmere(args, t.dir.path());
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_EQ(r.err, "quillmere: " + std::string(command) + ": " + c.err + "\n") << c.what;
        }
        // pair writes graph1.gdl on success, so its absence shows that the files were checked
        // before any graph was drawn.
        EXPECT_FALSE(t.exists("graph1.gdl")) << c.what;
    }
    // The features file is read by the default mode of compare alone: one of another take is
    // refused there, and a missing one is no failure.
    {
        Taken t;
        // a.ana, a.dis and a.id still fit each other; only the features file is foreign. The runs
        // that follow therefore differ just in whether they read that file.
        test::writeFile(t.file("a.fea"), test::readFile(t.file("b.fea")));
        test::CommandResult r = runQuillmere({"compare", "a.json", "b.json"}, t.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quillmere: compare: a.fea: does not belong to a.ana (another take's file, per a.id); run "
                         "quillmere take a.json again\n");
        EXPECT_EQ(runQuillmere({"compare", "a.json", "b.json", "--exact"}, t.dir.path()).status, 0);
        EXPECT_EQ(runQuillmere({"pair", "a.json", "b.json", "1000", "2000"}, t.dir.path()).status, 0);
        // Removed only after the --exact and pair runs, which had to succeed with the foreign file
        // still there. The default comparison then has to manage with no features file for a.
        fs::remove(t.file("a.fea"));
        EXPECT_EQ(runQuillmere({"compare", "a.json", "b.json"}, t.dir.path()).status, 0);
    }
    // An analysis without a stamp (not written by take) is used as it is.
    Taken t;
    // Without the stamp there is nothing to hold the other files against, so the analysis is
    // accepted instead of being refused as damaged.
    fs::remove(t.file("a.id"));
    EXPECT_EQ(runQuillmere({"pair", "a.json", "b.json", "1000", "2000"}, t.dir.path()).status, 0);
}

// The check of two analyses at once hashes their files together, on threads: its answers are
// those of checking each alone, whatever is wrong and whichever options, and a file of another
// take with the size of the right one is still refused by its content.
TEST(AnalysisStamp, CheckingTwoAnalysesAtOnceAnswersAsCheckingEach) {
    // Flipping the lowest bit always changes the byte and keeps the file's length, so a check of
    // sizes alone cannot notice it. The file must not be empty, since back() needs a last byte.
    auto flipLastByte = [](const std::string& path) {
        std::string bytes = test::readFile(path);
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        test::writeFile(path, bytes);
    };
    struct Case {
        const char* what;
        std::function<void(const Taken&)> damage;
        bool refusedByDefault;
    };
    // The damage falls sometimes on a and sometimes on b, so a mix-up of the two answers would
    // show. The damaged features file is not refused by default because that file is looked at
    // only when `alsoCheck` names it, and a missing stamp is accepted.
    const Case cases[] = {
        {"sound", [](const Taken&) {}, false},
        {"a text file of the same size", [&](const Taken& t) { flipLastByte(t.file("a.dis")); }, true},
        {"an analysis file of the same size", [&](const Taken& t) { flipLastByte(t.file("b.ana")); }, true},
        {"a features file of the same size", [&](const Taken& t) { flipLastByte(t.file("b.fea")); }, false},
        {"an input changed, its time kept older",
         [&](const Taken& t) {
             // The flip rewrites the file and so gives it the present time. setAge has to follow
             // it, or the case would be refused for its time and not for its content.
             flipLastByte(t.file("b.json"));
             setAge(t.file("b.json"), -3600);
         },
         true},
        {"no text file", [](const Taken& t) { fs::remove(t.file("b.dis")); }, true},
        {"no stamp", [](const Taken& t) { fs::remove(t.file("a.id")); }, false},
        {"a damaged stamp", [](const Taken& t) { test::writeFile(t.file("b.id"), "quillmere stamp 1\n"); }, true},
    };
    for (const Case& c : cases) {
        Taken t;
        c.damage(t);
        // These are calls into the library rather than runs of the command, so the paths must be
        // full: the test's own working folder is not the scratch folder.
        AnalysisPaths first = analysisPathsOf(t.file("a.json")), second = analysisPathsOf(t.file("b.json"));
        AnalysisCheck staleOk, withFeatures, mustMatch;
        staleOk.staleOk = true;
        withFeatures.alsoCheck = {"fea"};
        mustMatch.sourceMustMatch = true;
        // Four sets of options: the defaults, stale inputs accepted, the features file checked as
        // well, and the source required to match. Each is tried on every kind of damage, so the
        // joint check cannot handle one option differently from the single check.
        for (const AnalysisCheck& check : {AnalysisCheck{}, staleOk, withFeatures, mustMatch}) {
            SCOPED_TRACE(std::string(c.what) + (check.staleOk ? ", stale ok" : "") +
                         (check.alsoCheck.empty() ? "" : ", features") + (check.sourceMustMatch ? ", source" : ""));
            auto [one, two] = checkAnalysisPair(first, second, check);
            // The single checks serve as the reference. Nothing is written between the joint call
            // and these two, so all of them see the same files.
            Status alone[2] = {checkAnalysisFiles(first, check), checkAnalysisFiles(second, check)};
            const Status* together[2] = {&one, &two};
            for (int k = 0; k < 2; ++k) {
                // ASSERT is needed here: once both agree on ok(), an error in `alone` means there
                // is also one in `together`, and error() may be read from both.
                ASSERT_EQ(together[k]->ok(), alone[k].ok()) << k;
                if (!alone[k].ok()) {
                    EXPECT_EQ(together[k]->error().text(), alone[k].error().text()) << k;
                }
            }
            // `refusedByDefault` speaks for the default options only. With the other three sets
            // the test asks for agreement between joint and single checks and does not fix the
            // outcome itself.
            if (check.alsoCheck.empty() && !check.staleOk && !check.sourceMustMatch) {
                EXPECT_EQ(!one.ok() || !two.ok(), c.refusedByDefault);
            }
        }
    }
}

// A stamp is a header line followed by lines of role, size and hash, with single blanks between
// them and 16 lower-case hexadecimal digits for the hash. Reading is strict, so that a damaged
// stamp is reported with its line instead of being half understood.
TEST(AnalysisStamp, TheStampTextIsCheckedLineByLine) {
    const std::string good = "quillmere stamp 1\nana 12 00000000000000ff\ndis 3 0123456789abcdef\n";
    Result<std::vector<StampEntry>> read = parseStamp(good, "x.id");
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read.value().size(), 2u);
    EXPECT_EQ(read.value()[1].size, 3u);
    EXPECT_EQ(read.value()[1].hash, 0x0123456789abcdefull);
    // Writing back what was read must give the same bytes, which ties the writer and the reader to
    // one form.
    EXPECT_EQ(stampText(read.value()), good);
    const std::pair<std::string, std::string> bad[] = {
        {"", "line 1: empty"},
        {"quillmere stamp 2\n", "line 1: not a quillmere stamp"},
        {"quillmere stamp 1\nana 12 00000000000000ff", "line 2: no line end"},
        {"quillmere stamp 1\nana 12 ff\n", "line 2: not \"ROLE SIZE HASH\""},
        {"quillmere stamp 1\nana 99999999999999999999 00000000000000ff\n", "line 2: not \"ROLE SIZE HASH\""},
        {"quillmere stamp 1\nana -1 00000000000000ff\n", "line 2: not \"ROLE SIZE HASH\""},
        {"quillmere stamp 1\nana 1 00000000000000ff extra\n", "line 2: not \"ROLE SIZE HASH\""},
        {"quillmere stamp 1\nana 1 00000000000000fF\n", "line 2: not \"ROLE SIZE HASH\""},
        {"quillmere stamp 1\nana 1 00000000000000ff\nana 1 00000000000000ff\n", "line 3: a role named twice"},
    };
    for (const auto& [text, what] : bad) {
        Result<std::vector<StampEntry>> r = parseStamp(text, "x.id");
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().text(), "x.id: damaged stamp file, " + what) << text;
    }
}

// A failure at run time gives status 1 and a line of the form "quillmere: command: file: reason".
// Standard output is compared too, so a command that announces its work before failing has that
// text in its case.
TEST(CommandErrors, EachFailureIsOneLineOnStandardErrorWithItsFile) {
    Taken t;
    test::writeFile(t.file("notes.txt"), "just some text\n");
    test::writeFile(t.file("empty"), "");
    std::filesystem::create_directory(t.file("folder"));
    // Analyses whose version tags are damaged: the analysis file's, the features file's.
    std::string ana = test::readFile(t.file("a.ana"));
    // Only the first byte is changed. v gets no stamp, so the refusal must come from the version
    // tag in the file itself.
    test::writeFile(t.file("v.ana"), "\x02" + ana.substr(1));
    test::writeFile(t.file("w.ana"), ana);
    test::writeFile(t.file("w.dis"), test::readFile(t.file("a.dis")));
    std::string fea = test::readFile(t.file("a.fea"));
    // The first four bytes stay and the fifth becomes 3, the version the message then reports
    // against the accepted 1 to 2. The analysis and text files of w are intact copies, so the
    // features file is what stops the comparison.
    test::writeFile(t.file("w.fea"), fea.substr(0, 4) + "\x03" + fea.substr(5));
    struct Case {
        std::vector<std::string> args;
        std::string out;  // standard output, when checked
        std::string err;
    };
    // When adding names with raw bytes, mind that a C++ \x escape takes in all the hexadecimal
    // digits after it. \xe9 is followed by h and \x1b by a bracket, which end the escape. In error
    // lines such bytes come out as \x and two digits, so a newline in a name cannot split the one
    // line.
    const Case cases[] = {
        {{"compare", "nosuch", "b.json"}, "\nworking ...\n",
         "quillmere: compare: nosuch.ana: no analysis file; run quillmere take nosuch first\n"},
        {{"take", "notes.txt"}, "",
         "quillmere: take: notes.txt: not a program or host database (no ELF or PE header, not JSON)\n"},
        {{"take", "empty"}, "", "quillmere: take: empty: not a program or host database (no ELF or PE header, not JSON)\n"},
        {{"db", "notes.txt"}, "",
         "quillmere: db: notes.txt: not a program or host database (no ELF or PE header, not JSON)\n"},
        {{"compare", "a.json", "b.json", "--log", "no/such/log.txt"}, "\nworking ...\n",
         "quillmere: compare: no/such/log.txt: cannot open log file: No such file or directory\n"},
        {{"pair", "a.json", "b.json", "1000", "2000", "--viewer", "/no/such/viewer"},
         "loading functions to compare ...\nERROR: cannot start the graph viewer /no/such/viewer\n"
         "ERROR: cannot start the graph viewer /no/such/viewer\n"
         "paired 1 block: 1 of the 1 of main, 1 of the 1 of main\nwrote graph1.gdl, graph2.gdl\n",
         "quillmere: pair: cannot start the graph viewer /no/such/viewer\n"
         "quillmere: pair: cannot start the graph viewer /no/such/viewer\n"},
        {{"diff", "nosuch", "b.json", "-o", "d"}, "", "quillmere: diff: nosuch: no such file\n"},
        // A directory named as the program: the reason, not a bare failure.
        {{"diff", "folder", "b.json", "-o", "d"}, "", "quillmere: diff: folder: a directory, not a program file\n"},
        {{"take", "folder"}, "", "quillmere: take: folder: read error: Is a directory\n"},
        {{"menu", "a.json"}, "\nworking ...\n",
         "quillmere: menu: nosuch.ana: no analysis file; run quillmere take nosuch first\n"},
        {{"compare", "v.ana", "b.json"}, "\nworking ...\nERROR: Different file versions, please take the analysis again\n",
         "quillmere: compare: v.ana: an analysis file of another version; take the analysis again\n"},
        {{"compare", "w.ana", "b.json"}, "\nworking ...\n",
         "quillmere: compare: w.fea: features file of version 3, not 1 to 2: take the analysis again\n"},
        // Bytes of a name outside printable ASCII, in every line that shows it.
        {{"compare", "no\nsu\xe9h", "b.json"}, "\nworking ...\n",
         "quillmere: compare: no\\x0asu\\xe9h.ana: no analysis file; run quillmere take no\\x0asu\\xe9h first\n"},
        {{"take", "no\x1b[2Jsuch"}, "", "quillmere: take: no\\x1b[2Jsuch: cannot open: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        // menu asks for its input, so it is given the choice 1, the name nosuch and two empty
        // lines. The other commands get an empty standard input.
        std::string input = c.args[0] == "menu" ? "1\nnosuch\n\n\n" : "";
        test::CommandResult r = runQuillmere(c.args, t.dir.path(), input);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
        // For menu the expected line need only occur somewhere in standard error; for the other
        // commands it must be all there is.
        if (c.args[0] == "menu") {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // A file that take refuses must leave no analysis behind, since a later compare could pick
    // that up.
    EXPECT_FALSE(t.exists("notes.ana") || t.exists("empty.ana"));
}

// Errors in the command line itself give status 2, apart from the 1 of a failure while working.
// They print nothing on standard output and exactly two lines on standard error: the reason and
// the usage.
TEST(CommandLine, UsageErrorsNameTheOptionAndShowTheUsageLine) {
    struct Case {
        std::vector<std::string> args;
        std::string first;  // the first line on standard error
    };
    // Messages use the long name even after the short form, so -j 0 is reported as --jobs. The two
    // forms are one option: -o x followed by --out-dir=y counts as given twice. 0 and 1025 lie
    // just outside the range of threads, and 4x shows that the whole value must be a number.
    const Case cases[] = {
        {{"take", "a.json", "--bogus"}, "quillmere: take: unknown option --bogus"},
        {{"take", "a.json", "-j", "0"}, "quillmere: take: --jobs needs a number of threads from 1 to 1024"},
        {{"take", "a.json", "--jobs=4x"}, "quillmere: take: --jobs needs a number of threads from 1 to 1024"},
        {{"compare", "a", "b", "--log"}, "quillmere: compare: option --log needs a value"},
        {{"compare", "a", "b", "-o", "x", "--out-dir=y"}, "quillmere: compare: option --out-dir given twice"},
        {{"compare", "a"}, "quillmere: compare: too few arguments"},
        {{"pair", "a", "b", "1", "2", "3"}, "quillmere: pair: too many arguments (3)"},
        {{"browse", "a", "b", "--dot=yes"}, "quillmere: browse: option --dot takes no value"},
        {{"menu"}, "quillmere: menu: no arguments given"},
        {{"db", "a", "-q"}, "quillmere: db: unknown option -q"},
        {{"diff", "a"}, "quillmere: diff: too few arguments"},
        {{"diff", "a", "b", "-j", "1025"}, "quillmere: diff: --jobs needs a number of threads from 1 to 1024"},
        {{"diff", "a", "b", "--jobs=two"}, "quillmere: diff: --jobs needs a number of threads from 1 to 1024"},
        {{"version", "x"}, "quillmere: version: too many arguments (x)"},
        // The nearest option is suggested after a slip, none after a word of no option.
        {{"diff", "a", "b", "--outdir", "x"}, "quillmere: diff: unknown option --outdir (did you mean --out-dir?)"},
        {{"diff", "a", "b", "--out=x"}, "quillmere: diff: unknown option --out (did you mean --out-dir?)"},
        {{"compare", "a", "b", "--jsno", "f"}, "quillmere: compare: unknown option --jsno (did you mean --json?)"},
        {{"pair", "a", "b", "1", "2", "--stael-ok"}, "quillmere: pair: unknown option --stael-ok (did you mean --stale-ok?)"},
        {{"report", "a", "b", "--layout-timout=1"},
         "quillmere: report: unknown option --layout-timout (did you mean --layout-timeout?)"},
        {{"compare", "a", "b", "--fast"}, "quillmere: compare: unknown option --fast"},
    };
    for (const Case& c : cases) {
        // No folder is given, and the names a and b stand for no files. The arguments must
        // therefore be judged before any file is opened, or another message would come first.
        test::CommandResult r = runQuillmere(c.args);
        EXPECT_EQ(r.status, 2) << c.first;
        EXPECT_EQ(r.out, "");
        size_t end = r.err.find('\n');
        ASSERT_NE(end, std::string::npos) << c.first;
        EXPECT_EQ(r.err.substr(0, end), c.first);
        // "usage: quillmere " is 17 characters long, so 17 plus the length of the command cuts out
        // just the start of the second line: 21 characters for take. What follows on that line is
        // not checked here.
        EXPECT_EQ(r.err.substr(end + 1, 17 + c.args[0].size()), "usage: quillmere " + c.args[0]) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
}

// A near miss gets the closest command as a suggestion, also when letters are swapped (comapre) or
// two are missing at the end (bat). A word close to none points to help instead. The whole of
// standard error is compared, so no usage line may follow.
TEST(CommandLine, AnUnknownCommandIsAnsweredWithTheNearestOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"dif", "quillmere: unknown command 'dif' (did you mean diff?)\n"},
        {"comapre", "quillmere: unknown command 'comapre' (did you mean compare?)\n"},
        {"brwse", "quillmere: unknown command 'brwse' (did you mean browse?)\n"},
        {"bat", "quillmere: unknown command 'bat' (did you mean batch?)\n"},
        {"frobnicate", "quillmere: unknown command 'frobnicate' (try: quillmere help)\n"},
    };
    for (const auto& [command, err] : cases) {
        test::CommandResult r = runQuillmere({command, "a"});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.err, err);
    }
}

// The README repeats the usage lines by hand. This test takes them from the program's own --help,
// so a changed option fails here until the README is brought into line.
TEST(CommandLine, TheReadmeShowsTheUsageLinesOfEveryCommandsHelp) {
    // The path is built from the fixture folder set by the build, two levels below the folder of
    // the README, and so does not depend on where the tests are started.
    const std::string readme = test::readFile(std::string(QM_FIXTURE_DIR) + "/../../README.md");
    ASSERT_NE(readme.find("quillmere diff"), std::string::npos);
    for (const char* command : {"diff", "batch", "take", "compare", "pair", "browse", "report", "menu", "db", "version"}) {
        std::string usage = runQuillmere({command, "--help"}).out;
        // The usage line, and the further lines of a command with more than one form.
        std::string lines = usage.substr(0, usage.find("\n\n"));
        for (size_t at = 0; at < lines.size();) {
            // On the last line find gives npos, which min turns into the length of the text. `at`
            // then becomes one past that length and the loop ends.
            size_t end = std::min(lines.find('\n', at), lines.size());
            std::string line = lines.substr(at, end - at);
            at = end + 1;
            line.erase(0, line.find_first_not_of(' '));
            if (line.rfind("usage: ", 0) == 0) line.erase(0, 7);
            // The backquotes on both sides make this a match of the whole line as a code span. A
            // README line with one option more or less would not be found.
            EXPECT_NE(readme.find("`" + line + "`"), std::string::npos) << command << ": " << line;
        }
    }
}

TEST(CommandLine, HelpAndVersion) {
    for (const char* command : {"take", "compare", "diff", "pair", "browse", "menu", "db", "version"}) {
        test::CommandResult r = runQuillmere({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        // rfind with position 0 looks at the start of the text only, so this is a test for a
        // prefix and not a search.
        EXPECT_EQ(r.out.rfind("usage: quillmere " + std::string(command), 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Both name the four files take writes.
    for (const test::CommandResult& r : {runQuillmere({"take", "--help"}), runQuillmere({"help"})})
        for (const char* ext : {".ana", ".dis", ".fea", ".id"}) EXPECT_NE(r.out.find(ext), std::string::npos) << ext;
    // help lists every command with the usage line of its own --help, batch among them.
    test::CommandResult help = runQuillmere({"help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"diff", "batch", "take", "compare", "pair", "browse", "report", "menu", "db", "version"}) {
        std::string usage = runQuillmere({command, "--help"}).out;
        const std::string prefix = "usage: quillmere ";
        ASSERT_EQ(usage.rfind(prefix, 0), 0u) << command;
        // Cuts the first usage line down to what follows "usage: quillmere ". For a command with
        // several forms, help is thus held to the first one only.
        std::string line = usage.substr(prefix.size(), usage.find('\n') - prefix.size());
        // The line breaks and the two blanks around the line make sure that help shows it in full
        // and on its own, not as part of a longer one.
        EXPECT_NE(help.out.find("\n  " + line + "\n"), std::string::npos) << command << "\n" << help.out;
    }
    test::CommandResult v = runQuillmere({"--version"});
    EXPECT_EQ(v.status, 0);
    // The program version comes from the build, but the analysis file version is spelled out. A
    // change of that format has to be made here too, which keeps it from happening unnoticed.
    EXPECT_EQ(v.out, std::string("quillmere ") + QM_VERSION_FOR_TESTS + "\nanalysis file version 101b0101\n");
    EXPECT_EQ(runQuillmere({"version"}).out, v.out);
}

// The folder given with -o does not exist beforehand and must be made by the command. The two
// takes use the short and the long form of the option, and their files must end up side by side.
TEST(CommandLine, OutDirectoriesAndNamedGraphs) {
    Taken t;
    ASSERT_EQ(runQuillmere({"take", "a.json", "-o", "ana"}, t.dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"take", "b.json", "--out-dir", "ana"}, t.dir.path()).status, 0);
    for (const char* f : {"ana/a.ana", "ana/a.dis", "ana/a.id", "ana/b.ana", "ana/b.dis", "ana/b.id"})
        EXPECT_TRUE(t.exists(f)) << f;
    test::CommandResult c = runQuillmere({"compare", "ana/a.ana", "ana/b.ana", "-o", "res"}, t.dir.path());
    ASSERT_EQ(c.status, 0) << c.err;
    // compare writes the log and the results file a.b to the folder named by -o. The next check
    // makes sure that neither lands beside the analyses it read.
    EXPECT_TRUE(t.exists("res/results.txt") && t.exists("res/a.b"));
    EXPECT_FALSE(t.exists("ana/a.b") || t.exists("ana/results.txt"));
    // browse finds the results file where compare wrote it.
    test::CommandResult b = runQuillmere({"browse", "ana/a.ana", "ana/b.ana", "-o", "res"}, t.dir.path(), "q\n");
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.err.find("(rows 1-"), std::string::npos) << b.err;

    test::CommandResult p =
        runQuillmere({"pair", "a.json", "b.json", "1100", "2100", "-o", "graphs", "--name-graphs"}, t.dir.path());
    ASSERT_EQ(p.status, 0) << p.err;
    // With --name-graphs the function's name becomes part of the file name, here helper, the
    // function at 1100 and 2100. The plain graph1.gdl must not appear in the working folder.
    EXPECT_TRUE(t.exists("graphs/graph1-helper.gdl") && t.exists("graphs/graph2-helper.gdl"));
    EXPECT_FALSE(t.exists("graph1.gdl"));
}

// Three states of a.b are tried in order: absent, too short to be a results file, and well formed
// but from another comparison. Each must end with status 1 and one line, before any list is drawn.
TEST(CommandLine, BrowseRefusesAMissingUnusableOrForeignResultsFile) {
    Taken t;
    // No comparison yet: no results file.
    test::CommandResult missing = runQuillmere({"browse", "a.ana", "b.ana"}, t.dir.path(), "q\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quillmere: browse: a.b: cannot open: No such file or directory\n")
        << missing.err;
    EXPECT_EQ(missing.out.find("(rows"), std::string::npos) << missing.out;
    // A results file of the wrong size.
    test::writeFile(t.file("a.b"), "1234");
    test::CommandResult refused = runQuillmere({"browse", "a.ana", "b.ana"}, t.dir.path(), "q\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("quillmere: browse: a.b: not a usable results file", 0), 0u)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_EQ(refused.out.find("(rows"), std::string::npos) << refused.out;
    // The results file of another comparison, in the place of a.b: refused at once, before
    // any list is shown.
    test::writeFile(t.file("c.json"), test::readFile(test::fixturePath("compare_first.json")));
    test::writeFile(t.file("d.json"), test::readFile(test::fixturePath("compare_second.json")));
    for (const char* db : {"c.json", "d.json"}) ASSERT_EQ(runQuillmere({"take", db}, t.dir.path()).status, 0);
    ASSERT_EQ(runQuillmere({"compare", "c.ana", "d.ana", "-q"}, t.dir.path()).status, 0);
    // c.d is an intact results file, so its form gives no reason to refuse it. Only the analyses
    // it was made from differ, and the message has to say so.
    fs::copy_file(t.file("c.d"), t.file("a.b"), fs::copy_options::overwrite_existing);
    test::CommandResult foreign = runQuillmere({"browse", "a.ana", "b.ana"}, t.dir.path(), "1\nq\n");
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(
        foreign.err.rfind("quillmere: browse: a.b: the results of another comparison, not of a.ana with b.ana (", 0),
        0u)
        << foreign.err;
    EXPECT_EQ(std::count(foreign.err.begin(), foreign.err.end(), '\n'), 1) << foreign.err;
    // The two outputs are joined because the list may appear on either; browse draws its screen on
    // standard error in the test of output folders above.
    EXPECT_EQ((foreign.out + foreign.err).find("(rows"), std::string::npos) << foreign.out;
}

TEST(CommandLine, NamesAndPathsReachTheTerminalWithoutTheirControlBytes) {
    // A database whose file name sets the terminal's title and fakes a line, and whose
    // function "helper" is named to clear the screen and fake a count line; every message
    // that shows them shows '?' for each control byte.
    const std::string hostile = "a\x1b]0;t\x07\nidentical     99 x\x9bK.json";
    // One question mark for each control byte: the bell and the newline after the t give two, and
    // the byte 9b counts as one as well. The rest of the name stays as it is.
    const std::string plain = "a?]0;t??identical     99 x?K.json";
    // The doubled backslashes leave JSON escapes in the file, since a JSON string may not hold raw
    // control bytes. They become real ones only when the database is read.
    const std::string badName = "\\u001b[2J\\u001b]0;owned\\u0007\\nchanged functions: 7";
    test::ScratchDir dir;
    auto withName = [&](const char* fixture) {
        std::string json = test::readFile(test::fixturePath(fixture));
        // regex_replace gives a special meaning to the dollar sign in the replacement and not to
        // backslashes, so the escapes pass through unchanged. Keep dollar signs out of the name.
        return std::regex_replace(json, std::regex("\"helper\""), "\"" + badName + "\"");
    };
    test::writeFile(dir.file(hostile), withName("menu_first.json"));
    test::writeFile(dir.file("b.json"), withName("menu_second.json"));
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string shows;  // a text the output holds
    };
    // The order counts: compare reads the analyses that the first two cases take, and browse reads
    // the results that compare writes. Taking 5 off the length of `plain` removes ".json", to
    // which the analysis extension is then added.
    const std::vector<Case> cases = {
        {{"take", hostile}, "", "generating " + plain.substr(0, plain.size() - 5) + ".ana\n"},
        {{"take", "b.json"}, "", "generating b.ana\n"},
        {{"diff", hostile, "b.json", "-o", "out"}, "", plain + ": taking the analysis ("},
        {{"compare", hostile, "b.json"}, "", "loading " + plain.substr(0, plain.size() - 5) + ".ana ...\n"},
        {{"browse", hostile, "b.json"}, "q\n", "?[2J?]0;owned??changed"},
    };
    for (const Case& c : cases) {
        test::CommandResult r = runQuillmere(c.args, dir.path(), c.input);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        // Both outputs are searched for raw control bytes, whichever of them holds the expected
        // text. A message that moves from one to the other is therefore still covered.
        EXPECT_FALSE(test::holdsControlBytes(r.out)) << c.args[0] << ": " << r.out;
        EXPECT_FALSE(test::holdsControlBytes(r.err)) << c.args[0] << ": " << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos) << c.args[0] << ": " << r.out << r.err;
        // No line is made by a name.
        for (const char* faked : {"\nidentical     99", "\nchanged functions: 7"})
            EXPECT_EQ((r.out + r.err).find(faked), std::string::npos) << c.args[0] << ": " << r.out << r.err;
    }
}

// --stale-ok is passed to show that it does not lift the version check. q is given as input so
// that browse would end at once if it did start.
TEST(CommandLine, PairAndBrowseNameTheAnalysisOfAnotherVersion) {
    Taken t;
    fs::remove(t.file("a.id"));  // no stamp: the version tag is what refuses it
    std::string bytes = test::readFile(t.file("a.ana"));
    // The rest of the file stays intact and its length is unchanged, so the first byte is the only
    // thing there that can cause the refusal.
    bytes[0] = 0;
    test::writeFile(t.file("a.ana"), bytes);
    for (std::string command : {"pair", "browse"}) {
        std::vector<std::string> args{command, "a.ana", "b.ana", "--stale-ok"};
        if (command == "pair") args.insert(args.end(), {"1100", "2100"});
        test::CommandResult r = runQuillmere(args, t.dir.path(), "q\n");
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.err, "quillmere: " + command + ": a.ana: an analysis file of another version; take the analysis again\n");
    }
}

// With -q, compare prints its summary between two double rules and nothing before or after them;
// the notes on loading and elapsed time are left out. take has no summary, so -q leaves it silent.
TEST(CommandLine, QuietKeepsOnlyTheSummary) {
    Taken t;
    test::CommandResult q = runQuillmere({"compare", "a.json", "b.json", "-q"}, t.dir.path());
    ASSERT_EQ(q.status, 0) << q.err;
    std::string dashes(61, '-');
    EXPECT_EQ(q.out.rfind(dashes + "\n" + dashes + "\nidentical functions: ", 0), 0u) << q.out;
    EXPECT_EQ(q.out.find("loading"), std::string::npos) << q.out;
    EXPECT_EQ(q.out.find("elapsed"), std::string::npos) << q.out;
    // Each rule is 61 dashes and a line end, 62 characters, so the last 124 must be the closing
    // pair.
    EXPECT_EQ(q.out.substr(q.out.size() - 2 * 62), dashes + "\n" + dashes + "\n");
    EXPECT_EQ(runQuillmere({"take", "a.json", "-q"}, t.dir.path()).out, "");
}

// One folder is used for a chain of runs: a first diff, a repeat that reuses its analyses, and
// then changes to a stamp and to an input that must make a new take necessary. Each step relies on
// the files left by the one before.
TEST(DiffCommand, TheBundledExampleInOneCommand) {
    const std::string examples = std::string(QM_FIXTURE_DIR) + "/../../examples";
    test::ScratchDir dir;
    for (const char* v : {"v1", "v2"}) {
        fs::create_directory(dir.file(v));
        // The examples are compiled here, so the test needs a C compiler named cc. -fno-inline
        // keeps small functions from being merged into their callers, so they stay separate
        // functions to be matched. The quotes let the paths hold blanks.
        std::string command = "cc -O1 -fno-inline -o '" + dir.file(std::string(v) + "/inventory") + "' '" +
                              examples + "/" + v + "/inventory.c'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Both programs are called inventory. Their analyses can be kept in one output folder only
    // because diff puts them under old and new.
    test::CommandResult r = runQuillmere({"diff", "v1/inventory", "v2/inventory", "-o", "out"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* f : {"out/results.txt", "out/inventory.inventory", "out/results.json", "out/report/index.html", "out/old/inventory.ana", "out/old/inventory.dis",
                          "out/old/inventory.id", "out/new/inventory.ana", "out/new/inventory.dis", "out/new/inventory.id"})
        EXPECT_TRUE(fs::exists(dir.file(f))) << f;
    // The summary agrees with the log.
    std::string log = test::readFile(dir.file("out/results.txt"));
    // The counts are taken from the log and not written into the test, because they depend on the
    // compiler. What is checked is that the summary and the log tell the same.
    long identical = countAfter(log, "identical functions: ");
    EXPECT_NE(r.out.find("identical     " + std::to_string(identical) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nunmatched     " + std::to_string(countAfter(log, "unmatched functions1: ")) +
                         " in old only, " + std::to_string(countAfter(log, "unmatched functions2: ")) +
                         " in new only\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nlog           out/results.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nJSON          out/results.json\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nHTML report   out/report/index.html "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("v1/inventory: taking the analysis (out/old/inventory.ana) ...\n"), std::string::npos);

    // The most changed functions, most changed first, after the counts.
    EXPECT_NE(r.out.find("\nmost changed   1. run_command (code, "), std::string::npos) << r.out;
    // Again: both analyses are current; -q leaves the five lines and one for each pair that
    // is not identical (ten at most).
    test::CommandResult again =
        runQuillmere({"diff", "v1/inventory", "v2/inventory", "-o", "out", "-q", "--no-report"}, dir.path());
    ASSERT_EQ(again.status, 0) << again.err;
    // The log splits the pairs that are not identical into matched and changed ones, so both are
    // added. With 3 such pairs 5 + 3 = 8 lines are expected, and with 14 the limit of ten gives
    // 15.
    long changed = countAfter(log, "matched functions: ") + countAfter(log, "changed functions: ");
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 5 + std::min(changed, 10L)) << again.out;
    EXPECT_EQ(again.out.rfind("identical     ", 0), 0u) << again.out;
    EXPECT_NE(again.out.find("\ntime          "), std::string::npos) << again.out;
    // Taken on one thread into another folder: the same analyses and results.
    test::CommandResult single =
        runQuillmere({"diff", "v1/inventory", "v2/inventory", "-o", "one", "-q", "--no-report", "-j", "1"}, dir.path());
    ASSERT_EQ(single.status, 0) << single.err;
    // The files are compared byte for byte, so nothing in them may depend on the number of
    // threads, the output folder or the time of the run.
    for (const char* f : {"results.txt", "old/inventory.ana", "new/inventory.dis", "new/inventory.id"})
        EXPECT_EQ(test::readFile(dir.file(std::string("one/") + f)), test::readFile(dir.file(std::string("out/") + f))) << f;
    test::CommandResult reused = runQuillmere({"diff", "v1/inventory", "v2/inventory", "-o", "out"}, dir.path());
    EXPECT_NE(reused.out.find("v2/inventory: analysis up to date (out/new/inventory.ana)\n"), std::string::npos)
        << reused.out;
    // Without its stamp a kept analysis cannot be shown to be of NEW: taken again.
    fs::remove(dir.file("out/new/inventory.id"));
    test::CommandResult unstamped = runQuillmere({"diff", "v1/inventory", "v2/inventory", "-o", "out"}, dir.path());
    EXPECT_NE(unstamped.out.find("v1/inventory: analysis up to date"), std::string::npos) << unstamped.out;
    EXPECT_NE(unstamped.out.find("v2/inventory: taking the analysis"), std::string::npos) << unstamped.out;
    // Another NEW with the same name is not mistaken for the analysis kept of the first.
    test::writeFile(dir.file("v2/inventory"), test::readFile(dir.file("v1/inventory")));
    // With a time an hour back, the replaced program does not look newer than the kept analysis,
    // so its changed content has to be what leads to the new take.
    setAge(dir.file("v2/inventory"), -3600);
    test::CommandResult other = runQuillmere({"diff", "v1/inventory", "v2/inventory", "-o", "out"}, dir.path());
    ASSERT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("v2/inventory: taking the analysis"), std::string::npos) << other.out;
    // Both inputs now hold the same bytes, so no function may count as changed. A leftover
    // analysis of the earlier second program would show its differences here.
    EXPECT_NE(other.out.find("changed       0\n"), std::string::npos) << other.out;

    // C source is neither a program nor a database. It stands in the first place, so the good
    // second file must not hide the error.
    test::writeFile(dir.file("v1/inventory.c"), "int main(void) { return 0; }\n");
    test::CommandResult bad = runQuillmere({"diff", "v1/inventory.c", "v2/inventory"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "quillmere: diff: v1/inventory.c: not a program or host database (no ELF or PE header, not JSON)\n");
}

// The DOT file must carry the same drawing as the graph file: equal numbers of nodes, edges and
// labels, and the green of the block that has that colour. The exact layout of either text is left
// open.
TEST(GraphForms, DotAndSvgCarryTheColoursAndLabelsOfTheGraphFiles) {
    Taken t;
    test::CommandResult r = runQuillmere({"pair", "a.json", "b.json", "1200", "2200", "--dot"}, t.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string gdl = test::readFile(t.file("graph1.gdl")), dot = test::readFile(t.file("graph1.dot"));
    EXPECT_EQ(dot.rfind("digraph \"quillmere - 1 - ", 0), 0u) << dot;
    EXPECT_NE(gdl.find("color: green"), std::string::npos);
    EXPECT_NE(dot.find("fillcolor=green"), std::string::npos) << dot;
    EXPECT_EQ(std::count(dot.begin(), dot.end(), '\n') > 3, true);
    // One node per block and one edge per link, as in the graph file.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        // Moving on by one character after each hit would also count overlapping matches; the
        // patterns used below cannot overlap themselves, so each hit is one node, edge or label.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(dot, "fillcolor="), count(gdl, "node: {"));
    EXPECT_EQ(count(dot, " -> "), count(gdl, "edge: {"));
    EXPECT_EQ(count(dot, "ID_"), count(gdl, "ID_"));

    // Only the drawing of SVG needs the program dot. The DOT checks above have already run at this
    // point, and their failures still count.
    if (!fs::exists("/usr/bin/dot")) GTEST_SKIP() << "graphviz not installed";
    // A link planted where a drawing's temporary file could be is never followed.
    fs::create_directories(t.file("svg"));
    test::writeFile(t.file("victim"), "keep");
    // If the drawing were written through this link, the text "keep" in victim would be replaced.
    // The run has to succeed all the same and leave that file as it was.
    fs::create_symlink(t.file("victim"), t.file("svg/graph2.svg.tmp"));
    r = runQuillmere({"pair", "a.json", "b.json", "1200", "2200", "--svg", "-o", "svg"}, t.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string svg = test::readFile(t.file("svg/graph2.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    // Without --dot, the DOT text is only a step on the way to the SVG and may not remain in the
    // folder.
    EXPECT_FALSE(t.exists("svg/graph2.dot"));
    EXPECT_EQ(test::readFile(t.file("victim")), "keep");
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(t.file("svg")))
        left += entry.path().filename().string().find("qmtmp") != std::string::npos;
    EXPECT_EQ(left, 0u) << "temporary files left behind";
}

// Three endings must stay apart: a program stopped at its time limit, one that ran and failed with
// its own exit status, and one that could not be started at all.
TEST(GraphForms, AProgramThatRunsTooLongIsStopped) {
    SystemPlatform platform;
    auto start = std::chrono::steady_clock::now();
    ProcessOutcome slow = platform.runProcess("sleep", {"10"}, 200);
    EXPECT_EQ(slow.state, ProcessOutcome::State::TimedOut);
    // The sleep alone would take ten seconds, so less than five shows that it was stopped and not
    // waited for. The bound is wide to allow for a slow machine, and the steady clock is not moved
    // by changes of the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(platform.runProcess("false", {}, 5000).status, 1);
    EXPECT_EQ(platform.runProcess("/no/such/program", {}, 5000).state, ProcessOutcome::State::NotStarted);
}

}  // namespace
}  // namespace qm

// A program linked above 4 GiB is analysed rebased below it; every default-mode output shows
// its own addresses (those of objdump and the linker map), --exact the analysed ones, and pair
// takes an address in either form.
TEST(CommandLine, AProgramLinkedAbove4GiBShowsItsOwnAddresses) {
    // An address of the high program turns into the analysed one by taking off `linked` and adding
    // `loaded`: 0x140001000 becomes 0x40001000. `loaded` has 32 bits, which is enough for an
    // address below 4 GiB.
    struct Case {
        const char* high;
        const char* low;
        uint64_t linked;
        uint32_t loaded;
    };
    for (const Case& c : {Case{"calc-pe64-highbase.exe", "calc-pe64.exe", 0x140000000ull, 0x40000000u},
                          Case{"calc-x64-highbase", "calc-x64-pie", 0x520000000ull, 0x20000000u}}) {
        SCOPED_TRACE(c.high);
        std::string high = qm::test::testProgram(c.high), low = qm::test::testProgram(c.low);
        // Skipping inside the loop ends the whole test, so a missing program of the first case
        // leaves the second one untried as well.
        if (high.empty() || low.empty()) GTEST_SKIP() << "the test programs were not built";
        qm::test::ScratchDir dir;
        qm::test::CommandResult r = qm::test::runQuillmere({"diff", high, low, "-o", dir.file("d"), "--no-report"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("above 4 GiB; analysed rebased to"), std::string::npos) << r.err;
        std::string json = qm::test::readFile(dir.file("d/results.json"));
        std::string log = qm::test::readFile(dir.file("d/results.txt"));
        // The first row of the high program: its address as linked, in the JSON and the log.
        size_t at = json.find("\"first\": {\"address\": \"0x");
        ASSERT_NE(at, std::string::npos);
        // The text searched for is 24 characters long, so the digits start right behind its 0x.
        // stoull stops at the closing quote, which is why 16 characters can be taken whatever the
        // length of the address.
        uint64_t own = std::stoull(json.substr(at + 24, 16), nullptr, 16);
        EXPECT_GE(own, c.linked);
        EXPECT_LT(own, c.linked + 0x100000);
        char row[24];
        std::snprintf(row, sizeof row, "\n%llx ", static_cast<unsigned long long>(own));
        EXPECT_NE(log.find(row), std::string::npos) << row;
        // An analysed address of the high program would begin with 4000 or 2000 after the 0x, as
        // 0x40001000 does. None may appear in the default output.
        EXPECT_EQ(json.find("\"address\": \"0x" + std::string(c.loaded == 0x40000000u ? "4000" : "2000")),
                  std::string::npos);

        // pair: the own address and the analysed one name the same function.
        std::string ana = dir.file("d/old/" + std::string(c.high) + ".ana");
        std::string lowAna = dir.file("d/new/" + std::string(c.low) + ".ana");
        at = json.find("\"second\": {\"address\": \"0x", at);
        ASSERT_NE(at, std::string::npos);
        // "second" is one letter longer than "first", so position 23 is the start of the 0x, which
        // is kept: pair takes the address with that prefix. The search for the closing quote
        // begins behind it.
        std::string other = json.substr(at + 23, json.find('"', at + 25) - at - 23);
        char ownText[24], analysedText[24];
        std::snprintf(ownText, sizeof ownText, "%llx", static_cast<unsigned long long>(own));
        std::snprintf(analysedText, sizeof analysedText, "%llx",
                      static_cast<unsigned long long>(own - c.linked + c.loaded));
        // Both forms of one address are given in turn against the same second function, and each
        // must be accepted.
        for (const char* given : {ownText, analysedText}) {
            qm::test::CommandResult p = qm::test::runQuillmere({"pair", ana, lowAna, given, other, "-o", dir.file("p"), "-q"});
            EXPECT_EQ(p.status, 0) << given << ": " << p.err;
        }

        // browse: the results list shows the own addresses.
        qm::test::CommandResult b = qm::test::runQuillmere({"browse", ana, lowAna, "-o", dir.file("d")}, "", "q\n");
        EXPECT_EQ(b.status, 0) << b.err;
        char linkedPrefix[24];
        // Dropping the last four digits leaves 14000 or 52000, the common start of the addresses
        // just above the linked base. The three blanks tie it to the place of the address in a
        // row.
        std::snprintf(linkedPrefix, sizeof linkedPrefix, "   %llx", static_cast<unsigned long long>(c.linked >> 16));
        EXPECT_NE((b.out + b.err).find(linkedPrefix), std::string::npos) << b.err.substr(0, 600);  // the screen

        // --exact: the analysed addresses, as the analysis files hold them.
        qm::test::CommandResult e =
            qm::test::runQuillmere({"compare", ana, lowAna, "--exact", "-o", dir.file("e"), "--json", dir.file("e/x.json")});
        ASSERT_EQ(e.status, 0) << e.err;
        std::string exact = qm::test::readFile(dir.file("e/x.json"));
        // The first three digits, 140 or 520, are enough to recognise an address as linked; with
        // --exact none of that form may be left.
        EXPECT_EQ(exact.find("\"address\": \"0x" + std::string(ownText).substr(0, 3)), std::string::npos);
    }
}

// The pair pages of the HTML report and the graph files of pair show the blocks, the titles,
// the page and file names and the "sub_" names of a program linked above 4 GiB at its own
// addresses; --exact keeps the analysed ones.
TEST(CommandLine, PairPagesAndGraphsOfAProgramLinkedAbove4GiBShowItsOwnAddresses) {
    struct Case {
        const char* high;
        const char* other;  // a build of the same source linked below 4 GiB
        uint64_t linked;
        uint32_t loaded;
        bool stripped;  // its functions carry "sub_" names
    };
    // Addresses are shown in lower case, while "sub_" names carry capitals, hence the second
    // format. 24 characters hold the 16 digits of a full 64-bit value and the closing zero.
    auto hexOf = [](uint64_t v, const char* format = "%llx") {
        char text[24];
        std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(v));
        return std::string(text);
    };
    // The hexadecimal numbers of the first group of every match of `pattern`.
    auto numbers = [](const std::string& text, const std::string& pattern) {
        std::vector<uint64_t> out;
        // The iterator keeps a pointer to the expression, so `re` must be a named object that
        // lives as long as the loop.
        std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back(std::stoull((*it)[1].str(), nullptr, 16));
        return out;
    };
    for (const Case& c : {Case{"calc-pe64-highbase.exe", "quality-calc-pe64-O1.exe", 0x140000000ull, 0x40000000u, false},
                          Case{"calc-x64-highbase-stripped", "quality-calc-x64-gcc-O1-stripped", 0x520000000ull, 0x20000000u, true}}) {
        SCOPED_TRACE(c.high);
        std::string high = qm::test::testProgram(c.high), other = qm::test::testProgram(c.other);
        // The second program may belong to a set that testProgram does not find. It is then looked
        // for in the folder of the first, and the test is skipped only if it is missing there too.
        if (other.empty() && !high.empty()) {  // a measuring program, built beside the test programs
            std::filesystem::path beside = std::filesystem::path(high).parent_path() / c.other;
            if (std::filesystem::exists(beside)) other = beside.string();
        }
        if (high.empty() || other.empty()) GTEST_SKIP() << "the test programs were not built";
        // The window of 0x1000000 bytes starts at the linked base, far above 4 GiB. Neither an
        // analysed address nor one of the other program can fall into it.
        auto own = [&](uint64_t a) { return a >= c.linked && a < c.linked + 0x1000000; };
        auto allOwn = [&](const std::vector<uint64_t>& as) {
            // all_of is true for an empty list, so the test for emptiness is needed: a pattern
            // that no longer matches the page would otherwise pass unnoticed.
            return !as.empty() && std::all_of(as.begin(), as.end(), own);
        };
        qm::test::ScratchDir dir;
        qm::test::CommandResult r = qm::test::runQuillmere({"diff", high, other, "-o", dir.file("d"), "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string ana = dir.file("d/old/" + std::string(c.high) + ".ana");
        std::string otherAna = dir.file("d/new/" + std::string(c.other) + ".ana");
        std::string report = dir.file("d/report");

        // The pair pages: their names, titles, block heads and block links.
        std::vector<std::string> pages;
        std::string largest;  // the page of most blocks
        for (const auto& e : std::filesystem::directory_iterator(report + "/pairs")) {
            pages.push_back(e.path().filename().string());
            // File size stands in for the number of blocks. The test for an empty name comes
            // first, so the size is not asked for before there is a page to compare with.
            if (largest.empty() || e.file_size() > std::filesystem::file_size(report + "/pairs/" + largest))
                largest = pages.back();
        }
        ASSERT_FALSE(pages.empty());
        // stoull stops at the hyphen of a page name such as 140001000-401000.html, so this reads
        // the address of the first side.
        for (const std::string& page : pages) EXPECT_TRUE(own(std::stoull(page, nullptr, 16))) << page;
        std::string html = qm::test::readFile(report + "/pairs/" + largest);
        // Only the part up to the end of the heading is searched, since the blocks further down
        // carry addresses of their own. The heading has two, the first program's before the
        // second's, and the file name must join them in that order.
        std::vector<uint64_t> heads = numbers(html.substr(0, html.find("</h1>")), "<span class=\"addr\">([0-9a-f]+)</span>");
        ASSERT_EQ(heads.size(), 2u) << html.substr(0, 800);
        EXPECT_EQ(hexOf(heads[0]) + "-" + hexOf(heads[1]) + ".html", largest);
        EXPECT_TRUE(own(heads[0])) << hexOf(heads[0]);
        // The other program is linked below 4 GiB and must keep its addresses; a shift applied to
        // both sides would show here.
        EXPECT_FALSE(own(heads[1]));
        EXPECT_TRUE(allOwn(numbers(html, "data-block=\"a[0-9]+\">([0-9a-f]+)<")));
        // The blocks of the page's data, the first side's before the second's.
        size_t data = html.find("id=\"pair-data\">");
        ASSERT_NE(data, std::string::npos);
        // The text is cut where the second side's list opens. Its blocks have low addresses, which
        // would make the check of the first side fail.
        std::string firstSide = html.substr(data, html.find(",\n[\n[\"", data) - data);
        EXPECT_TRUE(allOwn(numbers(firstSide, "\n\\[\"([0-9a-f]+)\",")));
        // The pages of the neighbours are named as the pages are.
        for (uint64_t a : numbers(html, "<a href=\"([0-9a-f]+)-[0-9a-f]+\\.html\">")) EXPECT_TRUE(own(a)) << hexOf(a);
        std::string analysed = hexOf(heads[0] - c.linked + c.loaded);
        if (c.stripped) {
            // In a stripped program the name itself is made from the address, so it must follow
            // the linked one: sub_520001000 where the analysis has sub_20001000.
            EXPECT_NE(html.find("<title>sub_" + hexOf(heads[0], "%llX") + " "), std::string::npos) << html.substr(0, 300);
            std::string head = html.substr(0, html.find("</h1>"));  // the instruction texts are the .dis's
            EXPECT_EQ(head.find("sub_" + hexOf(c.loaded >> 20, "%llX")), std::string::npos);
            // The report's table names them so too.
            std::string rows = qm::test::readFile(report + "/assets/rows.js");
            // Shifting by 20 bits drops five digits: 0x520000000 gives 5200 and 0x20000000 gives
            // 200. The names must start with the first and never with the second.
            EXPECT_NE(rows.find("\"sub_" + hexOf(c.linked >> 20, "%llX")), std::string::npos);
            EXPECT_EQ(rows.find("\"sub_" + hexOf(c.loaded >> 20, "%llX")), std::string::npos);
            // And the log's rows and the JSON's names.
            for (const char* output : {"d/results.txt", "d/results.json"}) {
                std::string text = qm::test::readFile(dir.file(output));
                EXPECT_NE(text.find("sub_" + hexOf(c.linked >> 20, "%llX")), std::string::npos) << output;
                EXPECT_EQ(text.find("sub_" + hexOf(c.loaded >> 20, "%llX")), std::string::npos) << output;
            }
        }

        // pair: the graph files' names, titles, nodes and edges.
        std::string first = hexOf(heads[0]), second = hexOf(heads[1]);
        qm::test::CommandResult p =
            qm::test::runQuillmere({"pair", ana, otherAna, first, second, "--dot", "--name-graphs", "-o", dir.file("g"), "-q"});
        ASSERT_EQ(p.status, 0) << p.err;
        std::string named;
        // The function's name is not known beforehand unless the program is stripped, so the
        // folder is searched for the one graph of the first side. Its stem then leads to the GDL
        // and the DOT file alike.
        for (const auto& e : std::filesystem::directory_iterator(dir.file("g")))
            if (e.path().extension() == ".gdl" && e.path().filename().string().rfind("graph1-", 0) == 0)
                named = e.path().stem().string();
        ASSERT_FALSE(named.empty());
        if (c.stripped) {
            EXPECT_EQ(named, "graph1-sub_" + hexOf(heads[0], "%llX"));
        }
        std::string gdl = qm::test::readFile(dir.file("g/" + named + ".gdl"));
        std::string dot = qm::test::readFile(dir.file("g/" + named + ".dot"));
        // Nodes, edges and block labels are checked separately, because an edge whose source kept
        // the analysed address would point to a node that the graph does not have.
        EXPECT_TRUE(allOwn(numbers(gdl, "node: \\{ title: \"([0-9a-f]+)\"")));
        EXPECT_TRUE(allOwn(numbers(gdl, "sourcename: \"([0-9a-f]+)\"")));
        EXPECT_TRUE(allOwn(numbers(gdl, "([0-9a-f]+): chk=")));
        EXPECT_TRUE(allOwn(numbers(dot, "\n  \"([0-9a-f]+)\" ")));
        EXPECT_TRUE(allOwn(numbers(dot, "([0-9a-f]+): chk=")));
        EXPECT_NE(gdl.find(first + ": chk="), std::string::npos);
        if (c.stripped) {
            EXPECT_NE(gdl.find("title: \"quillmere - 1 - sub_" + hexOf(heads[0], "%llX") + "\""), std::string::npos);
            EXPECT_NE(dot.find("digraph \"quillmere - 1 - sub_" + hexOf(heads[0], "%llX") + "\""), std::string::npos);
        }

        // --exact: the analysed addresses, as the analysis files hold them.
        p = qm::test::runQuillmere({"pair", ana, otherAna, first, second, "--exact", "--dot", "-o", dir.file("e"), "-q"});
        ASSERT_EQ(p.status, 0) << p.err;
        for (const std::string& graph : {qm::test::readFile(dir.file("e/graph1.gdl")), qm::test::readFile(dir.file("e/graph1.dot"))}) {
            EXPECT_NE(graph.find(analysed + ": chk="), std::string::npos);
            // Addresses of this program as linked have nine digits and the analysed ones eight, so
            // a label with nine or more would be one that was still converted.
            EXPECT_TRUE(numbers(graph, "([0-9a-f]{9,}): chk=").empty());
            if (c.stripped) {
                EXPECT_NE(graph.find("quillmere - 1 - sub_" + hexOf(heads[0] - c.linked + c.loaded, "%llX")),
                          std::string::npos);
            }
        }
    }
}
