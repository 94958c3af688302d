#include "cli/OpenDatabase.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "binhost/BinaryHost.h"
#include "containers/Quoting.h"
#include "host/JsonDatabase.h"
#include "io/FileKind.h"
#include "ui/ProgressBar.h"
#include "usecases/TakeInfo.h"

namespace qm::cli {

namespace {

/// True when the file begins like a host database (fileKindOf); also for a file that cannot be
/// read, so that the reader says why.
bool mayBeJson(const std::string& path) {
    std::string head = fileHead(path, 4096);
    struct stat st{};
    if (head.empty()) return ::stat(path.c_str(), &st) != 0 || st.st_size != 0;
    return fileKindOf(head) == FileKind::HostDatabase;
}

}  // namespace

Result<HostDatabase> openDatabase(const std::string& input, unsigned threads) {
    if (fileKindOf(fileHead(input)) == FileKind::Program)
        return bin::loadProgramDatabase(
            input, terminalProgressBar("disassembling program"),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", quotedText(line).c_str()); }, threads);
    if (!mayBeJson(input))
        return Error{input, std::nullopt, "not a program or host database (no ELF or PE header, not JSON)"};
    return readHostDatabaseFile(input);
}

Result<HostDatabase> openDatabaseToTake(const std::string& input, unsigned threads) {
    Result<HostDatabase> db = openDatabase(input, threads);
    if (!db) return db;
    std::error_code ec;
    uint64_t bytes = std::filesystem::file_size(input, ec);
    if (ec) bytes = 0;  // read a moment ago; a size that cannot be had is no refusal
    if (Status dense = checkFunctionDensity(input, bytes, db.value().functions.size()); !dense) return dense.error();
    return db;
}

Status ensureDirectory(const std::string& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (std::filesystem::is_directory(dir, ec)) return {};
    return Error{dir, std::nullopt, "cannot create the folder" + (ec ? ": " + ec.message() : std::string())};
}

}  // namespace qm::cli
