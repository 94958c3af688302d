#include "binhost/ProgramLoader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binhost/ElfLoader.h"
#include "binhost/LoaderSupport.h"
#include "binhost/PeLoader.h"

namespace qm::bin {

Result<Program> loadProgramFromBytes(const std::string& name, const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return loadPe(name, bytes);
    if (bytes.size() >= 1 && bytes[0] == '\x7f') return loadElf(name, bytes);
    return detail::loadError(name, "not an ELF or PE program");
}

Result<Program> loadProgram(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return detail::loadError(path, std::string("cannot open: ") + std::strerror(errno));
    // One read of the whole file where its size is known (a regular file); else in pieces.
    std::string bytes;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0 && static_cast<unsigned long long>(size) <= 0xFFFFFFFFull) bytes.reserve(static_cast<size_t>(size));
        std::rewind(f);
    }
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.append(buffer, n);
        if (bytes.size() > 0xFFFFFFFFull) break;
    }
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) return detail::loadError(path, "cannot read the file");
    if (bytes.size() > 0xFFFFFFFFull) return detail::loadError(path, "the file is larger than 4 GiB");
    return loadProgramFromBytes(path, bytes);
}

}  // namespace qm::bin
