#include "io/FileIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace qm {

bool readWholeFile(const std::string& path, std::string& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    out.clear();
    char buf[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool bad = std::ferror(f) != 0;
    std::fclose(f);
    if (bad) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    std::string tmp = path + ".tmp" + std::to_string(static_cast<long>(getpid()));
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        error = path + ": cannot create: " + std::strerror(errno);
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fflush(f) != 0) ok = false;
    int savedErrno = errno;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::remove(tmp.c_str());
        error = path + ": write failed: " + std::strerror(savedErrno ? savedErrno : EIO);
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        savedErrno = errno;
        std::remove(tmp.c_str());
        error = path + ": cannot replace: " + std::strerror(savedErrno);
        return false;
    }
    return true;
}

}  // namespace qm
