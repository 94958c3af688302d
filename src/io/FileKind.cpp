#include "io/FileKind.h"

#include <cstdio>

namespace qm {

namespace {

uint32_t le16(std::string_view b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

const char* machineName(uint32_t machine) {
    switch (machine) {
        case 3: case 0x14c: return "i386";
        case 62: case 0x8664: return "x86-64";
        case 183: case 0xaa64: return "AArch64";
        default: return "other machine";
    }
}

}  // namespace

FileKind fileKindOf(std::string_view head) {
    if (startsWith(head, "\x7f" "ELF") || startsWith(head, "MZ")) return FileKind::Program;
    if (head.size() >= 4 && le32(head, 0) == AnalysisVersionTag) return FileKind::AnalysisFile;
    size_t at = startsWith(head, "\xEF\xBB\xBF") ? 3 : 0;
    at = head.find_first_not_of(" \t\r\n", at);
    return at != std::string_view::npos && head[at] == '{' ? FileKind::HostDatabase : FileKind::Other;
}

std::string fileHead(const std::string& path, size_t count) {
    std::string head;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        head.resize(count);
        head.resize(std::fread(head.data(), 1, count, f));
        std::fclose(f);
    }
    return head;
}

std::string formatOf(std::string_view head) {
    switch (fileKindOf(head)) {
        case FileKind::Program:
            if (head.size() >= 20 && startsWith(head, "\x7f" "ELF")) {
                std::string bits = head[4] == 2 ? "64-bit" : head[4] == 1 ? "32-bit" : "";
                return "ELF " + bits + " " + machineName(le16(head, 18));
            }
            if (head.size() >= 0x40 && startsWith(head, "MZ")) {
                uint32_t pe = le32(head, 0x3c);
                if (pe <= head.size() - 26 && head.substr(pe, 4) == std::string_view("PE\0\0", 4)) {
                    uint32_t magic = le16(head, pe + 24);
                    return std::string(magic == 0x20b ? "PE32+ " : "PE32 ") + machineName(le16(head, pe + 4));
                }
                return "MZ program";
            }
            return "unknown format";
        case FileKind::HostDatabase: return "host database (JSON)";
        case FileKind::AnalysisFile:
        case FileKind::Other: break;
    }
    return "unknown format";
}

}  // namespace qm
