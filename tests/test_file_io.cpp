// Safe whole-file writes: temporary files that follow no link, a target replaced only by a
// complete file, no temporary file left behind, the replaced file's mode kept, read-only
// targets refused. Each case runs with unnamed temporary files (O_TMPFILE) and with named ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "io/FileIO.h"
#include "support/TestPaths.h"

using namespace qm;

namespace {

/// The names in a directory, sorted.
std::vector<std::string> entries(const test::ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

/// Temporary files made the named way or the unnamed way, with random parts taken in turn
/// from `names` when given.
TemporaryFileOptions way(bool unnamed, std::vector<std::string> names = {}) {
    TemporaryFileOptions o;
    o.unnamed = unnamed;
    if (!names.empty())
        o.randomPart = [names, next = size_t(0)]() mutable { return names[next++ % names.size()]; };
    return o;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

/// Sets a file's modification time an hour back, as a file left by a much earlier run.
void makeOld(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    timespec times[2] = {{st.st_atim.tv_sec - 3600, 0}, {st.st_mtim.tv_sec - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class SafeWrite : public ::testing::TestWithParam<bool> {
protected:
    bool unnamed() const { return GetParam(); }
};

const std::string First = "AAAAAAAAAAAA", Second = "BBBBBBBBBBBB";

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothWays, SafeWrite, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Unnamed" : "Named"; });

TEST_P(SafeWrite, ALinkPlantedAtATemporaryNameIsNotFollowedAndAnotherNameIsTaken) {
    test::ScratchDir dir;
    test::writeFile(dir.file("victim"), "precious");
    test::writeFile(dir.file("prog.dis"), "old");
    // The first name the write will try, and the predictable name of earlier versions.
    std::filesystem::create_symlink(dir.file("victim"), dir.file("prog.dis.qmtmp-" + First));
    std::filesystem::create_symlink(dir.file("victim"), dir.file("prog.dis.tmp" + std::to_string(getpid())));

    Status s = writeFileAtomically(dir.file("prog.dis"), "new", way(unnamed(), {First, Second}));
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(test::readFile(dir.file("victim")), "precious");
    EXPECT_EQ(test::readFile(dir.file("prog.dis")), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("prog.dis")));
    // The planted links stay (they are not ours), and nothing else is left.
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"prog.dis", "prog.dis.qmtmp-" + First,
                                                      "prog.dis.tmp" + std::to_string(getpid()), "victim"}));

    // With random names the same holds.
    ASSERT_TRUE(writeFileAtomically(dir.file("prog.dis"), "newer", way(unnamed())));
    EXPECT_EQ(test::readFile(dir.file("victim")), "precious");
    EXPECT_EQ(test::readFile(dir.file("prog.dis")), "newer");
    EXPECT_EQ(entries(dir).size(), 4u);
}

TEST_P(SafeWrite, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    test::ScratchDir dir;
    test::writeFile(dir.file("victim"), "precious");
    chmod(dir.file("victim").c_str(), 0600);
    std::filesystem::create_symlink(dir.file("victim"), dir.file("prog.ana"));
    ASSERT_TRUE(writeFileAtomically(dir.file("prog.ana"), "new", way(unnamed())));
    EXPECT_EQ(test::readFile(dir.file("victim")), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("prog.ana")));
    EXPECT_EQ(test::readFile(dir.file("prog.ana")), "new");
    // The link's target's mode is not taken over: a new file's mode.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(modeOf(dir.file("prog.ana")), 0666u & ~mask);
}

TEST_P(SafeWrite, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    test::ScratchDir dir;
    test::writeFile(dir.file("out"), "old");
    std::string error = dir.file("error");
    // A full disk, as a child process limited to 4 KB per file sees it.
    int status = test::runInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        Status s = writeFileAtomically(dir.file("out"), std::string(64 * 1024, 'x'), way(unnamed()));
        if (s) return 11;
        limit = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &limit);
        test::writeFile(error, s.error().text());
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test::readFile(error), dir.file("out") + ": write failed: File too large");
    std::filesystem::remove(error);
    EXPECT_EQ(test::readFile(dir.file("out")), "old");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out"});
}

TEST_P(SafeWrite, AKilledWriteLeavesNoUnnamedFileAndANamedOneIsRemovedOnceStale) {
    test::ScratchDir dir;
    test::writeFile(dir.file("out"), "old");
    // Killed in the middle of the write: SIGXFSZ ends the process at the file size limit.
    int status = test::runInChild([&] {
        rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        (void)writeFileAtomically(dir.file("out"), std::string(64 * 1024, 'x'), way(unnamed()));
        return 11;
    });
    ASSERT_EQ(status, 128 + SIGXFSZ);
    EXPECT_EQ(test::readFile(dir.file("out")), "old");
    std::vector<std::string> left = entries(dir);
    if (unnamed()) {
        EXPECT_EQ(left, std::vector<std::string>{"out"});
        return;
    }
    ASSERT_EQ(left.size(), 2u);
    std::string stale = left[0] == "out" ? left[1] : left[0];
    EXPECT_EQ(stale.rfind("out.qmtmp-", 0), 0u) << stale;

    // Written after this process started, it may belong to a writer still at work: it stays.
    ASSERT_TRUE(writeFileAtomically(dir.file("out"), "second", way(unnamed())));
    EXPECT_EQ(entries(dir).size(), 2u);
    // Older than the writing process, it is removed by the next write of the target.
    makeOld(dir.file(stale));
    ASSERT_TRUE(writeFileAtomically(dir.file("out"), "third", way(unnamed())));
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out"});
    EXPECT_EQ(test::readFile(dir.file("out")), "third");
}

/// Files left in a folder as a killed writer (or someone else) may leave them, and whether a
/// write of "t" removes each (`removed`) and whether a sweep of the whole folder does (`swept`).
struct StaleCase {
    std::string name;
    bool link, otherOwner, old, removed, swept;
};
const std::vector<StaleCase> StaleCases = {
    {"t.qmtmp-0123456789Az", false, false, true, true, true},     // ours, stale
    {"t.qmtmp-0123456789Ay", false, false, false, false, false},  // too recent
    {"t.qmtmp-0123456789Ax", true, false, true, false, false},    // a link
    {"t.qmtmp-0123456789Aw", false, true, true, false, false},    // someone else's
    {"t.qmtmp-0123456789A", false, false, true, false, false},    // one character short
    {"t.qmtmp-0123456789A-", false, false, true, false, false},   // not of the alphabet
    {"u.qmtmp-0123456789Au", false, false, true, false, true},    // another target's
    {"xt.qmtmp-0123456789AB", false, false, true, false, true},   // another target's
    {"t.tmp1234", false, false, true, false, false},              // not our pattern
    {".qmtmp-0123456789Av", false, false, true, false, false},    // no target's name
};

void leaveStaleCases(const test::ScratchDir& dir) {
    test::writeFile(dir.file("elsewhere"), "kept");
    for (const StaleCase& c : StaleCases) {
        if (c.link) {
            std::filesystem::create_symlink(dir.file("elsewhere"), dir.file(c.name));
        } else {
            test::writeFile(dir.file(c.name), "left");
        }
        if (c.otherOwner) {
            if (geteuid() != 0) continue;  // only root can give a file away
            ASSERT_EQ(chown(dir.file(c.name).c_str(), 65534, 65534), 0);
        }
        if (c.old) makeOld(dir.file(c.name));
    }
}

void expectLeft(const test::ScratchDir& dir, bool StaleCase::*gone) {
    for (const StaleCase& c : StaleCases) {
        if (c.otherOwner && geteuid() != 0) continue;
        EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.name))), c.*gone) << c.name;
    }
    EXPECT_EQ(test::readFile(dir.file("elsewhere")), "kept");
}

TEST(StaleTemporaries, OnlyRegularFilesOfOurOwnOfTheTargetsExactPatternAreRemoved) {
    test::ScratchDir dir;
    leaveStaleCases(dir);
    for (bool unnamed : {true, false}) {
        ASSERT_TRUE(writeFileAtomically(dir.file("t"), "new", way(unnamed)));
        expectLeft(dir, &StaleCase::removed);
    }
}

TEST(StaleTemporaries, AWriterOfManyFilesSweepsTheFolderOnceForEveryTargetsTemporaries) {
    test::ScratchDir dir;
    leaveStaleCases(dir);
    // Written without its own sweep, nothing else goes.
    TemporaryFileOptions quick;
    quick.sweepStale = false;
    quick.durable = false;
    ASSERT_TRUE(writeFileAtomically(dir.file("t"), "new", quick));
    EXPECT_EQ(test::readFile(dir.file("t")), "new");
    for (const StaleCase& c : StaleCases) {
        if (c.otherOwner && geteuid() != 0) continue;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(c.name)))) << c.name;
    }
    // The sweep of the folder: the stale temporaries of any target, and nothing else.
    removeStaleTemporaries(dir.path());
    expectLeft(dir, &StaleCase::swept);
    EXPECT_EQ(test::readFile(dir.file("t")), "new");
}

TEST_P(SafeWrite, AReadOnlyTargetIsRefusedAndLeftAsItWas) {
    test::ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    test::writeFile(dir.file("out"), "old");
    chmod(dir.file("out").c_str(), 0444);
    std::string error = dir.file("error");
    int status = test::runInChild([&] {
        if (!test::dropPrivileges()) return 10;
        Status s = writeFileAtomically(dir.file("out"), "new", way(unnamed()));
        if (s) return 11;
        test::writeFile(error, s.error().text());
        return 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(test::readFile(error), dir.file("out") + ": cannot replace a read-only file: Permission denied");
    std::filesystem::remove(error);
    EXPECT_EQ(test::readFile(dir.file("out")), "old");
    EXPECT_EQ(modeOf(dir.file("out")), 0444u);
    EXPECT_EQ(entries(dir), std::vector<std::string>{"out"});
}

TEST_P(SafeWrite, AReplacedFileKeepsItsModeAndGroupAndANewOneGetsTheUmasksMode) {
    test::ScratchDir dir;
    for (mode_t mode : {0640u, 0600u, 0664u, 0751u}) {
        test::writeFile(dir.file("out"), "old");
        ASSERT_EQ(chmod(dir.file("out").c_str(), mode), 0);
        // Root may set any group (and owner); another user keeps its own group.
        bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown(dir.file("out").c_str(), 65534, 12345), 0);
        }
        ASSERT_TRUE(writeFileAtomically(dir.file("out"), "new", way(unnamed())));
        EXPECT_EQ(test::readFile(dir.file("out")), "new");
        EXPECT_EQ(modeOf(dir.file("out")), mode);
        struct stat st {};
        ASSERT_EQ(stat(dir.file("out").c_str(), &st), 0);
        if (root) {
            EXPECT_EQ(st.st_gid, 12345u);
            EXPECT_EQ(st.st_uid, 65534u);
        }
        std::filesystem::remove(dir.file("out"));
    }
    for (mode_t mask : {022u, 027u, 077u, 0u}) {
        mode_t saved = umask(mask);
        Status s = writeFileAtomically(dir.file("fresh"), "x", way(unnamed()));
        umask(saved);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(modeOf(dir.file("fresh")), 0666u & ~mask) << mask;
        std::filesystem::remove(dir.file("fresh"));
    }
}

TEST_P(SafeWrite, ErrorsNameTheFileAndTheReason) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    struct Case {
        std::string target, text;
    } cases[] = {
        {dir.file("sub"), dir.file("sub") + ": cannot replace: Is a directory"},
        {dir.file("missing/out"), dir.file("missing/out") + ": cannot create: No such file or directory"},
    };
    for (const Case& c : cases) {
        Status s = writeFileAtomically(c.target, "x", way(unnamed()));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.text);
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"sub"});
    Result<std::string> read = readWholeFile(dir.file("missing/out"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), dir.file("missing/out") + ": cannot open: No such file or directory");
}

TEST(PendingFile, FilesCommittedTogetherReplaceNothingUnlessAllAreComplete) {
    test::ScratchDir dir;
    test::writeFile(dir.file("a"), "old a");
    test::writeFile(dir.file("b"), "old b");
    {
        Result<PendingFile> a = PendingFile::create(dir.file("a"));
        Result<PendingFile> b = PendingFile::create(dir.file("b"));
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(a.value().write("new a"));
        ASSERT_TRUE(a.value().complete());
        ASSERT_TRUE(b.value().write("new "));
        // Dropped before its commit: neither file changes.
    }
    EXPECT_EQ(test::readFile(dir.file("a")), "old a");
    EXPECT_EQ(test::readFile(dir.file("b")), "old b");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a", "b"}));

    Result<PendingFile> a = PendingFile::create(dir.file("a"));
    Result<PendingFile> b = PendingFile::create(dir.file("b"));
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a.value().write("new a"));
    ASSERT_TRUE(b.value().write("new b"));
    ASSERT_TRUE(PendingFile::commitTogether({&a.value(), &b.value()}));
    EXPECT_EQ(test::readFile(dir.file("a")), "new a");
    EXPECT_EQ(test::readFile(dir.file("b")), "new b");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a", "b"}));
}

// A device or a pipe cannot be replaced by a file: `--log /dev/null` or `-o /dev/stdout` must
// write into it, never rename a file over it (as root that would destroy the device node).
TEST_P(SafeWrite, APipeOrALinkToOneIsWrittenInPlaceAndStaysAPipe) {
    test::ScratchDir dir;
    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    for (const std::string& target : {fifo, link}) {
        SCOPED_TRACE(target);
        std::string got;
        std::thread reader([&] {
            int fd = ::open(fifo.c_str(), O_RDONLY);
            char buf[64];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
            ::close(fd);
        });
        Status s = writeFileAtomically(target, "through the pipe", way(unnamed()));
        reader.join();
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(got, "through the pipe");
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"link", "pipe"}));
}

// A whole-file read takes a regular file in one buffer of its size, and reads on to the end
// whatever the size says: a pipe, a file that reports no size (/proc), a file longer than a
// piece. The head of a file fails as the whole read would.
TEST(WholeFileRead, EveryKindOfFileIsReadToItsEndAndTheHeadFailsAsTheWholeReadWould) {
    test::ScratchDir dir;
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 300);
    test::writeFile(dir.file("big"), big);
    test::writeFile(dir.file("empty"), "");
    Result<std::string> read = readWholeFile(dir.file("big"));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read.value(), big);
    read = readWholeFile(dir.file("empty"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), "");
    read = readWholeFile("/proc/self/status");
    ASSERT_TRUE(read);
    EXPECT_NE(read.value().find("\nPid:"), std::string::npos);

    std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { test::writeFile(fifo, big); });
    read = readWholeFile(fifo);
    writer.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), big);

    Result<std::string> head = readFileHead(dir.file("big"), 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(head.value(), big.substr(0, 4));
    head = readFileHead(dir.file("empty"), 4);
    ASSERT_TRUE(head);
    EXPECT_EQ(head.value(), "");
    for (const std::string& bad : {dir.file("missing"), dir.path()}) {
        Result<std::string> whole = readWholeFile(bad);
        head = readFileHead(bad, 4);
        ASSERT_FALSE(whole.ok()) << bad;
        ASSERT_FALSE(head.ok()) << bad;
        EXPECT_EQ(head.error().text(), whole.error().text());
    }
}

// A view whose pages are given back still reads every byte as the file holds it, wherever the
// range falls (on pages, inside one, past the end), and again after the pages have come back.
TEST(WholeFileView, BytesGivenBackStayReadable) {
    test::ScratchDir dir;
    std::string big(5 * 65536 + 123, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 4099);
    test::writeFile(dir.file("big"), big);
    Result<FileView> view = viewWholeFile(dir.file("big"));
    ASSERT_TRUE(view) << view.error().text();
    for (size_t mark : {size_t{0}, size_t{1}, size_t{65536}, size_t{3 * 65536 + 17}, big.size(), big.size() + 9000}) {
        view.value().giveBack(0, mark);
        ASSERT_EQ(view.value().bytes(), big) << mark;
        view.value().giveBack(mark / 3, mark);
        ASSERT_EQ(view.value().bytes(), big) << mark;
    }
}
