// File naming and the elapsed-time message.
#include <gtest/gtest.h>

#include "io/Paths.h"

using namespace qm;

// The extension is passed without its dot. Only a dot after the last separator counts:
// "/opt/app-1.2/bin/server" has its dots in a directory name, so ".ana" is appended instead of
// cutting the path at "1.2".
TEST(Paths, ReplaceExtensionReplacesOnlyTheFileNamesLastDot) {
    struct Case {
        const char* path;
        const char* ext;
        const char* expected;
    } cases[] = {
        {"D:\\work\\prog.idb", "ana", "D:\\work\\prog.ana"},
        {"C:\\old.dir\\app.new.idb", "ana", "C:\\old.dir\\app.new.ana"},
        {"/opt/app-1.2/bin/server", "ana", "/opt/app-1.2/bin/server.ana"},
        {"plain", "ana", "plain.ana"},
        {"/tmp/db.json", "dis", "/tmp/db.dis"},
        {"C:\\work\\new.ana", "base", "C:\\work\\new.base"},
#ifdef _WIN32
        {"C:\\dir.x\\noext", "dis", "C:\\dir.x\\noext.dis"},
#else
        // A backslash is part of a Linux file name: the file "dir.x\noext" has an extension.
        {"/tmp/dir.x\\noext", "dis", "/tmp/dir.dis"},
        {"/tmp/x\\y/noext", "dis", "/tmp/x\\y/noext.dis"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(replaceExtension(c.path, c.ext), c.expected) << c.path;
}

TEST(Paths, ReplaceExtensionIsBoundedToThePathBuffer) {
    // 258 letters plus ".x" make 260 characters. Swapping in ".ana" would need 262, so the result
    // is cut to 259, which leaves room for a terminator in 260 bytes.
    std::string longPath(258, 'a');
    longPath += ".x";
    bool fits = true;
    std::string out = replaceExtension(longPath, "ana", &fits);
    EXPECT_FALSE(fits);
    EXPECT_EQ(out.size(), 259u);
    // Preset to the opposite value, so the check passes only if the call also writes the flag on
    // success.
    fits = false;
    replaceExtension("short.idb", "ana", &fits);
    EXPECT_TRUE(fits);
}

TEST(Paths, ElapsedTimeHasThreeMillisecondDigits) {
    EXPECT_EQ(elapsedTimeMessage(1000, 1005), "elapsed time: 0.005 sec.\n");
    EXPECT_EQ(elapsedTimeMessage(0, 61000), "elapsed time: 61.000 sec.\n");
    EXPECT_EQ(elapsedTimeMessage(0, 1234), "elapsed time: 1.234 sec.\n");
    EXPECT_EQ(elapsedTimeMessage(0xFFFFFF00u, 0x100u), "elapsed time: 0.512 sec.\n");  // counter wrapped
}

TEST(Paths, DirectoryOfCutsAtTheLastSeparator) {
#ifdef _WIN32
    EXPECT_EQ(directoryOf("D:\\work\\prog.idb"), "D:\\work");
#else
    EXPECT_EQ(directoryOf("/home/x\\y/prog.json"), "/home/x\\y");
    // Without a slash there is nothing to cut, so the whole input comes back; the backslash does
    // not count as a separator here.
    EXPECT_EQ(directoryOf("x\\y.json"), "x\\y.json");
#endif
    EXPECT_EQ(directoryOf("/home/u/prog.json"), "/home/u");
    EXPECT_EQ(directoryOf("prog.json"), "prog.json");
}
