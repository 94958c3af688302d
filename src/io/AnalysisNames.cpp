#include "io/AnalysisNames.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "io/Paths.h"

namespace qm {

namespace {

bool endsWith(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool looksLikeProgram(const std::string& head) {
    if (head.size() >= 4 && std::memcmp(head.data(), "\x7f" "ELF", 4) == 0) return true;
    return head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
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

InputKind inputKindOf(const std::string& path) {
    if (looksLikeProgram(fileHead(path))) return InputKind::Program;
    if (endsWith(path, ".ana")) return InputKind::AnalysisFile;
    if (exists(path)) return InputKind::HostDatabase;
    bool databaseName = endsWith(path, ".json") || endsWith(path, ".idb") || endsWith(path, ".i64");
    return databaseName ? InputKind::HostDatabase : InputKind::Program;
}

std::string fileNameOf(const std::string& path) {
    size_t sep = lastPathSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string pathInDirectory(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return dir + (isPathSeparator(last) ? "" : "/") + name;
}

AnalysisPaths analysisPathsOf(const std::string& input, const std::string& outDir) {
    return analysisPathsOf(input, inputKindOf(input), outDir);
}

AnalysisPaths analysisPathsOf(const std::string& input, InputKind kind, const std::string& outDir) {
    AnalysisPaths p;
    std::string placed = outDir.empty() ? input : pathInDirectory(outDir, fileNameOf(input));
    std::string base;
    switch (kind) {
        case InputKind::Program: base = placed; break;
        case InputKind::AnalysisFile: base = placed.substr(0, placed.size() - 4); break;
        case InputKind::HostDatabase: {
            // What follows the last dot of the file name goes, as replaceExtension does.
            size_t nameStart = placed.size() - fileNameOf(placed).size();
            size_t dot = placed.find_last_of('.');
            base = dot != std::string::npos && dot >= nameStart ? placed.substr(0, dot) : placed;
            break;
        }
    }
    p.source = kind == InputKind::AnalysisFile ? std::string() : input;
    p.ana = base + ".ana";
    p.dis = base + ".dis";
    p.stamp = base + ".id";
    p.fits = fitsPathBuffer(input) && fitsPathBuffer(placed) && fitsPathBuffer(p.ana) && fitsPathBuffer(p.dis) &&
             fitsPathBuffer(p.stamp);
    return p;
}

}  // namespace qm
