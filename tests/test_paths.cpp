// File naming, the files of an analysis, the kinds of input and the elapsed-time message.
#include <gtest/gtest.h>

#include "io/AnalysisNames.h"
#include "io/FileKind.h"
#include "io/Paths.h"

using namespace qm;

// The dot counts only when it stands after the last separator. In "/opt/app-1.2/bin/server" the
// last dot belongs to a folder, so ".ana" is appended and the folder name stays whole;
// "app.new.idb" loses only ".idb".
TEST(Paths, ReplaceExtensionReplacesOnlyTheFileNamesLastDot) {
    struct Case {
        const char* path;
        // Given without its dot, which replaceExtension puts in itself.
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

// The input is 260 characters. Dropping ".x" and adding ".ana" would make 258 + 4 = 262, so the
// result is cut to 259 and the flag tells the caller that the name is not the one asked for.
TEST(Paths, ReplaceExtensionIsBoundedToThePathBuffer) {
    std::string longPath(258, 'a');
    longPath += ".x";
    bool fits = true;
    std::string out = replaceExtension(longPath, "ana", &fits);
    EXPECT_FALSE(fits);
    EXPECT_EQ(out.size(), 259u);
    // Set to false first, so the check below proves that a fitting name writes true rather than
    // leaving the flag untouched.
    fits = false;
    replaceExtension("short.idb", "ana", &fits);
    EXPECT_TRUE(fits);
}

// A program keeps its whole name as the base, so libx.so.1 gives libx.so.1.ana; a host database or
// an analysis file loses its extension first. An analysis named without ".ana" stays as named, and
// only the other three names get their endings added.
TEST(AnalysisNames, EveryFileOfAnAnalysisByOneRule) {
    struct Case {
        AnalysisPaths paths;
        const char* base;  // the four files are base.ana, base.dis, base.fea and base.id
        const char* ana;   // unless the analysis file was named itself
    } cases[] = {
        {analysisPathsOf("/opt/libx.so.1", InputKind::Program, ""), "/opt/libx.so.1", nullptr},
        {analysisPathsOf("/opt/libx.so.1", InputKind::Program, "out"), "out/libx.so.1", nullptr},
        {analysisPathsOf("/tmp/prog.json", InputKind::HostDatabase, ""), "/tmp/prog", nullptr},
        {analysisPathsOf("/tmp/noext", InputKind::HostDatabase, ""), "/tmp/noext", nullptr},
        {analysisPathsOf("a/new.ana", InputKind::AnalysisFile, ""), "a/new", nullptr},
        {filesOfAnalysis("/opt/app-1.2/libx.so.1.ana"), "/opt/app-1.2/libx.so.1", nullptr},
        {filesOfAnalysis("/opt/app-1.2/plain"), "/opt/app-1.2/plain", "/opt/app-1.2/plain"},
    };
    for (const Case& c : cases) {
        std::string base = c.base;
        EXPECT_EQ(c.paths.ana, c.ana ? c.ana : base + ".ana") << base;
        EXPECT_EQ(c.paths.dis, base + ".dis");
        EXPECT_EQ(c.paths.features, base + ".fea");
        EXPECT_EQ(c.paths.stamp, base + ".id");
        EXPECT_TRUE(c.paths.fits);
    }
    // One flag answers for all the names: with 256 characters ".id" still makes 259, but ".ana"
    // makes 260, one past the bound.
    EXPECT_FALSE(filesOfAnalysis(std::string(256, 'a') + ".ana").fits);
    EXPECT_FALSE(analysisPathsOf(std::string(256, 'a'), InputKind::Program, "").fits);
    for (const char* name : {"x.ana", "x.dis", "x.fea", "x.id", "libx.so.1.id"}) EXPECT_TRUE(isAnalysisFileName(name)) << name;
    // The ending must come last and with its dot, so neither a bare "ana" nor "x.ana.bak" counts.
    for (const char* name : {"x", "x.json", "x.idb", "ana", "x.ana.bak"}) EXPECT_FALSE(isAnalysisFileName(name)) << name;
}

TEST(FileKind, TheFirstBytesTellTheKindAndFormat) {
    // The literal is split after \x7f because the E of "ELF" is a hex digit and would be read into
    // the escape.
    std::string elf("\x7f" "ELF\x02\x01\x01", 7);
    // Twenty bytes reach just to the end of the two-byte machine field at offset 18; the case cut
    // to 19 loses its second byte.
    elf.resize(20, '\0');
    elf[18] = 62;
    std::string pe = "MZ";
    // Room for the PE header at 0x40: a 4-byte signature, the 20-byte file header and the 2-byte
    // magic of the optional header.
    pe.resize(0x40 + 26, '\0');
    pe[0x3c] = 0x40;
    // The length is given because the signature holds zero bytes, which would end a plain literal
    // early. The machine follows, low byte first: 0x014c is i386.
    pe.replace(0x40, 6, std::string("PE\0\0\x4c\x01", 6));
    pe[0x40 + 24] = 0x0b, pe[0x40 + 25] = 0x01;
    std::string pePlus = pe;
    // Machine 0x8664 is x86-64, and magic 0x020b marks PE32+ where 0x010b marks PE32.
    pePlus[0x44] = 0x64, pePlus[0x45] = static_cast<char>(0x86), pePlus[0x40 + 24] = 0x0b, pePlus[0x40 + 25] = 0x02;
    std::string noPe = pe;
    noPe[0x3c] = 0x7f;  // the PE header would lie past the bytes given
    struct Case {
        std::string head;
        FileKind kind;
        const char* format;
    } cases[] = {
        {elf, FileKind::Program, "ELF 64-bit x86-64"},
        {elf.substr(0, 19), FileKind::Program, "unknown format"},  // a program whose header is cut short
        {pe, FileKind::Program, "PE32 i386"},
        {pePlus, FileKind::Program, "PE32+ x86-64"},
        {noPe, FileKind::Program, "MZ program"},
        {"MZ", FileKind::Program, "unknown format"},
        {std::string("\x01\x01\x1b\x10\0\0", 6), FileKind::AnalysisFile, "unknown format"},
        {" \r\n\t{\"format\": \"quillmere-db\"}", FileKind::HostDatabase, "host database (JSON)"},
        {"\xEF\xBB\xBF{}", FileKind::HostDatabase, "host database (JSON)"},
        {"[{}]", FileKind::Other, "unknown format"},
        {"   ", FileKind::Other, "unknown format"},
        {"", FileKind::Other, "unknown format"},
        {"\x7f" "EL", FileKind::Other, "unknown format"},
        {"\x01\x01\x1b", FileKind::Other, "unknown format"},
    };
    // Kind and format are checked apart, since a head can be enough for the kind and too short for
    // the format, as "MZ" alone is.
    for (const Case& c : cases) {
        EXPECT_EQ(fileKindOf(c.head), c.kind) << c.format << " " << c.head.size();
        EXPECT_EQ(formatOf(c.head), c.format) << c.head.size();
    }
}

TEST(Paths, ElapsedTimeHasThreeMillisecondDigits) {
    EXPECT_EQ(elapsedTimeMessage(1000, 1005), "elapsed time: 0.005 sec.\n");
    EXPECT_EQ(elapsedTimeMessage(0, 61000), "elapsed time: 61.000 sec.\n");
    EXPECT_EQ(elapsedTimeMessage(0, 1234), "elapsed time: 1.234 sec.\n");
    // Unsigned 32-bit subtraction carries over the wrap: 0x100 - 0xFFFFFF00 is 0x200, or 512 ms.
    EXPECT_EQ(elapsedTimeMessage(0xFFFFFF00u, 0x100u), "elapsed time: 0.512 sec.\n");  // counter wrapped
}

TEST(Paths, DirectoryOfCutsAtTheLastSeparator) {
#ifdef _WIN32
    EXPECT_EQ(directoryOf("D:\\work\\prog.idb"), "D:\\work");
#else
    EXPECT_EQ(directoryOf("/home/x\\y/prog.json"), "/home/x\\y");
    // Without a separator the whole name comes back, not an empty string or "."; here the
    // backslash is an ordinary character of the name.
    EXPECT_EQ(directoryOf("x\\y.json"), "x\\y.json");
#endif
    EXPECT_EQ(directoryOf("/home/u/prog.json"), "/home/u");
    EXPECT_EQ(directoryOf("prog.json"), "prog.json");
}
