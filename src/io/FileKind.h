#pragma once
// What kind of file an input is, told by its first bytes: a program (ELF or PE), a host
// database (JSON), an analysis file (its version tag), or something else. take, the loaders,
// batch's folder walk and the HTML report's description of a program all ask here.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

/// The first four bytes of an analysis file, little-endian: the version of its layout.
constexpr uint32_t AnalysisVersionTag = 0x101B0101;

enum class FileKind {
    Program,       ///< begins with "\x7f" "ELF" or "MZ" (a damaged program too: loading says what is wrong)
    HostDatabase,  ///< JSON text whose first character (past a UTF-8 byte order mark and white space) opens an object
    AnalysisFile,  ///< begins with the analysis file's version tag
    Other,
};

/// The kind of a file whose first bytes are `head` (four bytes tell a program or an analysis
/// file; a host database needs the bytes up to its first "{").
FileKind fileKindOf(std::string_view head);

/// Up to `count` first bytes of the file; empty when it cannot be read.
std::string fileHead(const std::string& path, size_t count = 4);

/// The format a file's first bytes (up to 4 KiB of them) show, for people: "ELF 64-bit x86-64",
/// "PE32+ x86-64", "PE32 i386", "MZ program" (no PE header in them), "host database (JSON)", or
/// "unknown format" (also for a program's header cut short).
std::string formatOf(std::string_view head);

}  // namespace qm
