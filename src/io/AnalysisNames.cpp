#include "io/AnalysisNames.h"

#include <sys/stat.h>

#include <cstring>

#include "io/FileKind.h"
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

/// The extensions of the files of one analysis, as AnalysisPaths holds them.
constexpr const char* AnaExtension = ".ana";
constexpr const char* DisExtension = ".dis";
constexpr const char* FeaturesExtension = ".fea";
constexpr const char* StampExtension = ".id";

/// The four files of the analysis whose files are named `base` with their extensions.
AnalysisPaths pathsWithBase(const std::string& base) {
    AnalysisPaths p;
    p.ana = base + AnaExtension;
    p.dis = base + DisExtension;
    p.features = base + FeaturesExtension;
    p.stamp = base + StampExtension;
    p.fits = fitsPathBuffer(p.ana) && fitsPathBuffer(p.dis) && fitsPathBuffer(p.features) && fitsPathBuffer(p.stamp);
    return p;
}

/// `path` without what follows the last dot of its file name (the dot too); `path` itself when
/// its file name holds no dot.
std::string withoutExtension(const std::string& path) {
    size_t nameStart = path.size() - fileNameOf(path).size();
    size_t dot = path.find_last_of('.');
    return dot != std::string::npos && dot >= nameStart ? path.substr(0, dot) : path;
}

}  // namespace

bool isAnalysisFileName(const std::string& name) {
    for (const char* ext : {AnaExtension, DisExtension, FeaturesExtension, StampExtension})
        if (endsWith(name, ext)) return true;
    return false;
}

InputKind inputKindOf(const std::string& path) {
    if (fileKindOf(fileHead(path)) == FileKind::Program) return InputKind::Program;
    if (endsWith(path, ".ana")) return InputKind::AnalysisFile;
    if (exists(path)) return InputKind::HostDatabase;
    bool databaseName = endsWith(path, ".json") || endsWith(path, ".idb") || endsWith(path, ".i64");
    return databaseName ? InputKind::HostDatabase : InputKind::Program;
}

std::string fileNameOf(const std::string& path) {
    size_t sep = lastPathSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

AnalysisPaths analysisPathsOf(const std::string& input, const std::string& outDir) {
    return analysisPathsOf(input, inputKindOf(input), outDir);
}

AnalysisPaths analysisPathsOf(const std::string& input, InputKind kind, const std::string& outDir) {
    std::string placed = outDir.empty() ? input : pathInDirectory(outDir, fileNameOf(input));
    std::string base;
    switch (kind) {
        case InputKind::Program: base = placed; break;
        case InputKind::AnalysisFile: base = placed.substr(0, placed.size() - 4); break;
        // What follows the last dot of the file name goes, as replaceExtension does.
        case InputKind::HostDatabase: base = withoutExtension(placed); break;
    }
    AnalysisPaths p = pathsWithBase(base);
    p.source = kind == InputKind::AnalysisFile ? std::string() : input;
    p.fits = p.fits && fitsPathBuffer(input) && fitsPathBuffer(placed);
    return p;
}

AnalysisPaths filesOfAnalysis(const std::string& analysisFile) {
    AnalysisPaths p = pathsWithBase(withoutExtension(analysisFile));
    p.ana = analysisFile;
    p.fits = p.fits && fitsPathBuffer(analysisFile);
    return p;
}

}  // namespace qm
