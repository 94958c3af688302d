#pragma once
// A file of the repository compiled into the program (cmake/EmbedFiles.cmake).
#include <cstddef>

namespace qm {

struct EmbeddedFile {
    const char* name;  ///< the file name, without a directory
    const char* data;
    size_t size;
};

}  // namespace qm
