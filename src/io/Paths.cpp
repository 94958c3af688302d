#include "io/Paths.h"

#include <cstdio>
#include <cstring>

namespace qm {

bool fitsPathBuffer(const std::string& path) { return path.size() < PathBufferSize; }

size_t lastPathSeparator(const std::string& path) { return path.find_last_of(PathSeparators); }

// strchr also finds the terminating zero of the list, so '\0' is excluded first.
bool isPathSeparator(char c) { return c != '\0' && std::strchr(PathSeparators, c) != nullptr; }

std::string replaceExtension(const std::string& path, const std::string& extension, bool* fits) {
    size_t sep = lastPathSeparator(path);
    size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = path.find_last_of('.');
    std::string out;
    // A dot inside a directory name does not count: "a.b/c" with "txt" becomes "a.b/c.txt", while
    // "a/b.c" becomes "a/b.txt".
    if (dot != std::string::npos && dot >= nameStart) out = path.substr(0, dot + 1);
    else out = path + ".";
    out += extension;
    // An input path that is too long also clears `fits`, even if the result is short enough.
    bool ok = fitsPathBuffer(out) && fitsPathBuffer(path);
    if (out.size() > PathBufferSize - 1) out.resize(PathBufferSize - 1);
    if (fits) *fits = ok;
    return out;
}

std::string elapsedTimeMessage(uint32_t startTicks, uint32_t endTicks) {
    uint32_t diff = endTicks - startTicks;
    char buf[64];
    // 61005 ticks print as "61.005".
    std::snprintf(buf, sizeof buf, "elapsed time: %u.%03u sec.\n", diff / 1000, diff % 1000);
    return buf;
}

std::string directoryOf(const std::string& path) {
#ifdef _WIN32
    size_t sep = path.find_last_of('\\');
    if (sep == std::string::npos) sep = path.find_last_of('/');
#else
    size_t sep = path.find_last_of('/');
#endif
    if (sep == std::string::npos) return path;
    return path.substr(0, sep);
}

std::string pathInDirectory(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir + (isPathSeparator(dir.back()) ? "" : "/") + name;
}

}  // namespace qm
