// Output folders as places another program may have touched: one run at a time in a folder,
// a comparison refused when its analyses were replaced while it ran, names of quillmere's own
// never written through into a pipe or a device, folders never made through a link, small
// files read back only when they are regular files of a bounded size, and the batch's merge
// bounded by what its shard folder holds.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "io/FileIO.h"
#include "io/OutputFolder.h"
#include "support/CompareFixture.h"
#include "support/RecordGenerator.h"
#include "support/TestPaths.h"
#include "usecases/CompareWith.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

/// A command that hung before it was mended ends by SIGALRM instead of holding the tests.
test::CommandResult runBounded(const std::vector<std::string>& args, const std::string& dir) {
    return test::runQuillmereWith([] { alarm(60); }, args, dir);
}

/// A scratch folder with the two fixture databases a.json and b.json.
struct Inputs {
    test::ScratchDir dir;
    Inputs() {
        test::writeFile(dir.file("a.json"), test::readFile(test::fixturePath("menu_first.json")));
        test::writeFile(dir.file("b.json"), test::readFile(test::fixturePath("menu_second.json")));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
};

bool isFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST(SmallFileRead, OnlyARegularFileWithinTheBoundIsRead) {
    test::ScratchDir dir;
    test::writeFile(dir.file("stamp"), "quillmere stamp 1\n");
    test::writeFile(dir.file("big"), std::string(65, 'x'));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("stamp").c_str(), dir.file("link").c_str()), 0);
    Result<std::string> good = readSmallFile(dir.file("stamp"), 64);
    ASSERT_TRUE(good) << good.error().text();
    EXPECT_EQ(good.value(), "quillmere stamp 1\n");
    struct Case {
        const char* name;
        const char* what;
    } cases[] = {
        {"big", "larger than 64 bytes"},
        {"fifo", "not a regular file"},      // read for ever (or waited on) before
        {"zero", "a symbolic link"},         // grew until memory ran out before
        {"link", "a symbolic link"},
        {"missing", "cannot open: No such file or directory"},
    };
    for (const Case& c : cases) {
        Result<std::string> r = readSmallFile(dir.file(c.name), 64);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().file, dir.file(c.name));
        EXPECT_NE(r.error().what.find(c.what), std::string::npos) << r.error().what;
    }
}

// A name of quillmere's own is never written in place: a pipe there is refused with one line,
// a link (to a pipe, or to a file) is replaced and the pipe or file behind it left alone. A name
// the user gave is still written in place (`--log /dev/stdout`).
TEST(OwnNames, APipeIsRefusedAndALinkIsReplacedNeverWrittenThrough) {
    test::ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    test::writeFile(dir.file("elsewhere"), "kept");
    ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("to-fifo").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), dir.file("to-file").c_str()), 0);

    Status pipe = writeOwnFile(dir.file("fifo"), "x");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().text(), dir.file("fifo") + ": not a regular file (a pipe, a device or a socket); "
                                                      "quillmere writes this name only as a regular file of its own");
    for (const char* link : {"to-fifo", "to-file"}) {
        Status s = writeOwnFile(dir.file(link), "own");
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(fs::symlink_status(dir.file(link)).type(), fs::file_type::regular) << link;
        EXPECT_EQ(test::readFile(dir.file(link)), "own");
    }
    EXPECT_TRUE(isFifo(dir.file("fifo")));
    EXPECT_EQ(test::readFile(dir.file("elsewhere")), "kept");

    Result<PendingFile> named = PendingFile::create("/dev/null");
    ASSERT_TRUE(named) << named.error().text();
    EXPECT_TRUE(named.value().write("into the device"));
    EXPECT_TRUE(named.value().commit());
}

TEST(OwnFolders, AreMadeOneComponentAtATimeNeverThroughALink) {
    test::ScratchDir dir;
    fs::create_directories(dir.file("out/pairs"));
    fs::create_directories(dir.file("etc"));
    ASSERT_EQ(symlink(dir.file("etc").c_str(), dir.file("out/pairs/sub").c_str()), 0);
    test::writeFile(dir.file("out/file"), "");
    ASSERT_EQ(symlink(dir.file("out").c_str(), dir.file("root-link").c_str()), 0);

    ASSERT_TRUE(makeFolderBelow(dir.file("out"), "pairs/lib/libx.so.1"));
    EXPECT_TRUE(fs::is_directory(dir.file("out/pairs/lib/libx.so.1")));
    // The folder the user named may be reached through a link.
    EXPECT_TRUE(makeFolderBelow(dir.file("root-link"), "report"));
    struct Case {
        const char* relative;
        const char* refused;  ///< the path the error names
        const char* what;
    } cases[] = {
        {"pairs/sub/deeper", "out/pairs/sub", "not a folder of its own (a symbolic link or a file is in its place)"},
        {"pairs/sub", "out/pairs/sub", "not a folder of its own"},
        {"file/x", "out/file", "not a folder of its own"},
        {"pairs/../../etc", "out/pairs/../../etc", "not a folder quillmere makes"},
        {"/etc", "out//etc", "not a folder quillmere makes"},
    };
    for (const Case& c : cases) {
        Status s = makeFolderBelow(dir.file("out"), c.relative);
        ASSERT_FALSE(s) << c.relative;
        EXPECT_EQ(s.error().file, dir.file(c.refused));
        EXPECT_NE(s.error().what.find(c.what), std::string::npos) << s.error().what;
    }
    EXPECT_TRUE(fs::is_empty(dir.file("etc")));
}

TEST(OutputFolderLock, ASecondHolderIsRefusedAndTheLockGoesWithItsHolder) {
    test::ScratchDir dir;
    std::string lockFile = dir.file(OutputFolderLock::FileName);
    {
        Result<OutputFolderLock> first = OutputFolderLock::take(dir.path());
        ASSERT_TRUE(first) << first.error().text();
        Result<OutputFolderLock> second = OutputFolderLock::take(dir.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text(), dir.path() + ": in use by another quillmere run (it holds " + lockFile +
                                             "); wait for it to end, or write into another folder");
    }
    EXPECT_FALSE(fs::exists(lockFile)) << "the holder removes its lock file";
    ASSERT_EQ(mkfifo(lockFile.c_str(), 0600), 0);
    Result<OutputFolderLock> fifo = OutputFolderLock::take(dir.path());
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().what.find("not a regular file"), std::string::npos) << fifo.error().what;
}

// Two diffs into one folder: the second is refused at once with one line and writes nothing,
// rather than comparing analyses the first is writing. The test holds the lock itself, as a
// first run would.
TEST(DiffCommand, ASecondRunIntoTheSameFolderIsRefusedWhileTheFirstHoldsIt) {
    Inputs in;
    fs::create_directories(in.file("out"));
    std::string lockFile = in.file("out/") + OutputFolderLock::FileName;
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    for (const char* command : {"diff", "compare"}) {
        test::CommandResult held = runBounded({command, "a.json", "b.json", "-o", "out"}, in.dir.path());
        EXPECT_EQ(held.status, 1);
        EXPECT_EQ(held.err, "quillmere: " + std::string(command) + ": out: in use by another quillmere run (it holds out/" +
                                std::string(OutputFolderLock::FileName) +
                                "); wait for it to end, or write into another folder\n");
        EXPECT_EQ(held.out, "");
        EXPECT_FALSE(fs::exists(in.file("out/results.txt")));
        EXPECT_FALSE(fs::exists(in.file("out/old")));
    }
    ::close(fd);

    test::CommandResult free = runBounded({"diff", "a.json", "b.json", "-o", "out", "--no-report"}, in.dir.path());
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_FALSE(fs::exists(lockFile)) << "a finished run leaves no lock file";
}

/// A host whose output window replaces the first analysis file with another when the matching
/// starts: after the checks and the reading of the analysis file, before the disassembly text
/// file is read, as another run's take would.
class SwappingUi : public ScriptedUi {
public:
    std::function<void()> swap;
    void showMessage(const std::string& text) override {
        ScriptedUi::showMessage(text);
        if (text == "comparing functions ...\n" && swap) std::exchange(swap, nullptr)();
    }
};

TEST(CompareWith, AnAnalysisReplacedWhileItIsComparedIsRefused) {
    test::CompareRun run;
    test::ModelVersion a, b;
    a.functions = {test::modelFunction(0, 0x1000, "f", {test::modelBlock(2, 0x10)})};
    b.functions = {test::modelFunction(0, 0x1000, "f", {test::modelBlock(2, 0x10)}),
                   test::modelFunction(1, 0x2000, "g", {test::modelBlock(3, 0x20)})};
    test::writeFile(run.firstPath, test::analysisImage(a));
    test::writeFile(run.secondPath, test::analysisImage(b));
    SwappingUi ui;
    DatabaseHost host(HostDatabase{}, ui);
    ui.swap = [&] { ASSERT_TRUE(writeFileAtomically(run.firstPath, test::analysisImage(b))); };
    EXPECT_EQ(runChosenComparison(run.ws, host, run.platform, run.firstPath, run.secondPath, run.logPath,
                                  MatchOptions{}),
              0);
    EXPECT_EQ(run.platform.boxes, std::vector<std::string>{"ERROR: " + run.firstPath +
                                                           ": changed while it was compared (another run wrote "
                                                           "it); compare again"});
    // Unchanged, the same comparison runs.
    SwappingUi still;
    DatabaseHost stillHost(HostDatabase{}, still);
    Workspace ws;
    run.platform.boxes.clear();
    EXPECT_EQ(runChosenComparison(ws, stillHost, run.platform, run.firstPath, run.secondPath, run.logPath,
                                  MatchOptions{}),
              1);
    EXPECT_TRUE(run.platform.boxes.empty());
}

// diff's own names in its folder: a pipe planted under one is refused with one line (diff
// hung on it before); a link is replaced, and what it pointed at is left alone; a folder link
// in the place of one of diff's folders is refused, nothing written behind it.
TEST(DiffCommand, PlantedPipesAndLinksInTheFolderAreNeverWrittenThrough) {
    struct Case {
        const char* name;
        std::function<void(const Inputs&)> plant;
        int status;
        const char* err;  ///< the failure line after "quillmere: diff: "; empty for none
    };
    const Case cases[] = {
        {"a pipe as results.json", [](const Inputs& in) { mkfifo(in.file("out/results.json").c_str(), 0600); }, 1,
         "out/results.json: not a regular file (a pipe, a device or a socket)"},
        {"a pipe as the log", [](const Inputs& in) { mkfifo(in.file("out/results.txt").c_str(), 0600); }, 1,
         "out/results.txt: cannot open log file: not a regular file (a pipe, a device or a socket)"},
        {"a pipe as a report page",
         [](const Inputs& in) {
             fs::create_directories(in.file("out/report"));
             mkfifo(in.file("out/report/index.html").c_str(), 0600);
         },
         1, "out/report/index.html: not a regular file (a pipe, a device or a socket)"},
        {"a link to a pipe as results.json",
         [](const Inputs& in) {
             mkfifo(in.file("fifo").c_str(), 0600);
             symlink(in.file("fifo").c_str(), in.file("out/results.json").c_str());
         },
         0, ""},
        {"a link as the report folder",
         [](const Inputs& in) {
             fs::create_directories(in.file("elsewhere"));
             symlink(in.file("elsewhere").c_str(), in.file("out/report").c_str());
         },
         1, "out/report: not a folder of its own (a symbolic link or a file is in its place)"},
        {"a link as the folder of the old analysis",
         [](const Inputs& in) {
             fs::create_directories(in.file("elsewhere"));
             symlink(in.file("elsewhere").c_str(), in.file("out/old").c_str());
         },
         1, "out/old: not a folder of its own (a symbolic link or a file is in its place)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        fs::create_directories(in.file("out"));
        c.plant(in);
        test::CommandResult r = runBounded({"diff", "a.json", "b.json", "-o", "out", "-q"}, in.dir.path());
        EXPECT_EQ(r.status, c.status) << r.err;
        if (*c.err) {
            EXPECT_EQ(r.err.rfind(std::string("quillmere: diff: ") + c.err, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        if (fs::exists(in.file("fifo"))) {
            EXPECT_TRUE(isFifo(in.file("fifo")));
        }
        if (fs::exists(in.file("elsewhere"))) {
            EXPECT_TRUE(fs::is_empty(in.file("elsewhere")));
        }
    }
}

/// Two releases of one library and the batch's folder.
struct Releases {
    test::ScratchDir dir;
    Releases() {
        fs::create_directories(dir.file("old/sub"));
        fs::create_directories(dir.file("new/sub"));
        test::writeFile(dir.file("old/sub/menu.json"), test::readFile(test::fixturePath("menu_first.json")));
        test::writeFile(dir.file("new/sub/menu.json"), test::readFile(test::fixturePath("menu_second.json")));
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    test::CommandResult batch(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{"batch", "old", "new", "-o", "out"};
        args.insert(args.end(), more.begin(), more.end());
        return runBounded(args, dir.path());
    }
};

// A planted folder link inside OUT fails that pair alone, writing nothing behind the link; a
// pair's stamp that is a link to /dev/zero or a pipe is not read (the batch aborted or hung on
// it before): the pair is run again and its stamp written anew.
TEST(BatchCommand, PlantedLinksAndPipesInOutFailOrRerunThePairNeverWriteOrReadThrough) {
    {
        Releases r;
        fs::create_directories(r.file("out/pairs"));
        fs::create_directories(r.file("etc"));
        ASSERT_EQ(symlink(r.file("etc").c_str(), r.file("out/pairs/sub").c_str()), 0);
        test::CommandResult run = r.batch();
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("quillmere: batch: sub/menu.json: out/pairs/sub: not a folder of its own"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(fs::is_empty(r.file("etc")));
        EXPECT_TRUE(fs::exists(r.file("out/index.json")));
    }
    for (const char* planted : {"zero", "fifo"}) {
        SCOPED_TRACE(planted);
        Releases r;
        ASSERT_EQ(r.batch({"-q", "--no-report"}).status, 0);
        std::string stamp = r.file("out/pairs/sub/menu.json/batch-pair.json");
        fs::remove(stamp);
        if (std::string(planted) == "zero")
            ASSERT_EQ(symlink("/dev/zero", stamp.c_str()), 0);
        else
            ASSERT_EQ(mkfifo(stamp.c_str(), 0600), 0);
        test::CommandResult run = r.batch({"--no-report"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("batch: 1 compared, 0 up to date, 0 failed"), std::string::npos) << run.out;
        EXPECT_EQ(fs::symlink_status(stamp).type(), fs::file_type::regular);
    }
}

// The merge takes its count N from file names: a name with a large N costs a bounded line, not
// a list of every shard missing (2.27 GB and a 15.9 MB line before), and a pipe named like a
// shard index is refused rather than waited on.
TEST(BatchCommand, TheMergeIsBoundedByTheShardIndexesFound) {
    Releases r;
    ASSERT_EQ(r.batch({"-q", "--no-report", "--shard", "1/2"}).status, 0);
    fs::rename(r.file("out/shards/1-of-2.json"), r.file("out/shards/1-of-20000000.json"));
    test::CommandResult merged = runBounded({"batch", "--merge", "out"}, r.dir.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.err, "quillmere: batch: out/shards/1-of-20000000.json: holds shard 1/2\n");

    std::string text = test::readFile(r.file("out/shards/1-of-20000000.json"));
    size_t at = text.find("\"count\": 2");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 10, "\"count\": 20000000");
    test::writeFile(r.file("out/shards/1-of-20000000.json"), text);
    merged = runBounded({"batch", "--merge", "out"}, r.dir.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.err,
              "quillmere: batch: out/shards: shards missing: 2/20000000, 3/20000000, 4/20000000, 5/20000000, "
              "6/20000000, 7/20000000, 8/20000000, 9/20000000, 10/20000000, 11/20000000 and 19999989 more\n");

    fs::remove(r.file("out/shards/1-of-20000000.json"));
    ASSERT_EQ(mkfifo(r.file("out/shards/1-of-1.json").c_str(), 0600), 0);
    merged = runBounded({"batch", "--merge", "out"}, r.dir.path());
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(merged.err, "quillmere: batch: out/shards/1-of-1.json: not a regular file: quillmere reads this "
                          "file only as a regular file\n");
}

}  // namespace
}  // namespace qm
