#pragma once
// What the fuzz targets share: a host that answers from an empty database and keeps its
// messages, a check of the one-line error form every reader promises, and a scratch file for
// the readers that take a path.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "containers/Result.h"
#include "host/DatabaseHost.h"
#include "ui/ScriptedUi.h"

namespace qm::fuzz {

/// A host with no functions whose output-window messages are collected, not shown.
struct QuietHost {
    ScriptedUi ui;
    DatabaseHost host{HostDatabase{}, ui};
};

/// Stops the target (an abort the driver and libFuzzer report) when `error` is not one line
/// that begins with "NAME: ".
inline void checkErrorLine(const std::string& error, const std::string& name) {
    if (error.find('\n') != std::string::npos || error.rfind(name + ": ", 0) != 0) {
        std::fprintf(stderr, "reader error is not one line naming %s: %s\n", name.c_str(), error.c_str());
        __builtin_trap();
    }
}

/// A directory of this process, made on first use and removed at exit, for inputs that the
/// reader must find in a file: in memory (/dev/shm) where the system has it, since a file is
/// written for every input, else under the temporary directory.
inline const std::filesystem::path& scratchDirectory() {
    struct Scratch {
        std::filesystem::path dir = (access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm")
                                                                  : std::filesystem::temp_directory_path()) /
                                    ("qm-fuzz-" + std::to_string(getpid()));
        Scratch() { std::filesystem::create_directories(dir); }
        ~Scratch() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static const Scratch scratch;
    return scratch.dir;
}

/// Writes `size` bytes at `data` to `path`, replacing it.
inline void writeScratchFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) __builtin_trap();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) __builtin_trap();
    std::fclose(f);
}

/// The same for a reader that fails with an Error: its one-line form names the file.
inline void checkError(const Error& error, const std::string& name) { checkErrorLine(error.text(), name); }

}  // namespace qm::fuzz
