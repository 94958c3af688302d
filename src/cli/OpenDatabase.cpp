#include "cli/OpenDatabase.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "binhost/BinaryHost.h"
#include "containers/Quoting.h"
#include "binhost/ProgramLoader.h"
#include "host/JsonDatabase.h"
#include "io/AnalysisNames.h"
#include "ui/ProgressBar.h"

namespace qm::cli {

namespace {

/// True when the first character that is not white space opens a JSON value that a host
/// database can be (an object); also for a file that cannot be read, so that the reader says
/// why.
bool mayBeJson(const std::string& path) {
    std::string head = fileHead(path, 4096);
    size_t at = head.find_first_not_of(" \t\r\n");
    if (head.compare(0, 3, "\xEF\xBB\xBF") == 0) at = head.find_first_not_of(" \t\r\n", 3);
    struct stat st{};
    if (head.empty()) return ::stat(path.c_str(), &st) != 0 || st.st_size != 0;
    return at == std::string::npos || head[at] == '{';
}

}  // namespace

bool openDatabase(const std::string& input, HostDatabase& db, std::string& error, unsigned threads) {
    if (bin::isProgramFile(fileHead(input)))
        return bin::loadProgramDatabase(
            input, db, error, terminalProgressBar("disassembling program"),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", quotedText(line).c_str()); }, threads);
    if (!mayBeJson(input)) {
        error = input + ": not a program or host database (no ELF or PE header, not JSON)";
        return false;
    }
    Result<HostDatabase> read = readHostDatabaseFile(input);
    if (!read) {
        error = read.error().text();
        return false;
    }
    db = std::move(read).value();
    return true;
}

bool ensureDirectory(const std::string& dir, std::string& error) {
    if (dir.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (std::filesystem::is_directory(dir, ec)) return true;
    error = dir + ": cannot create the folder" + (ec ? ": " + ec.message() : std::string());
    return false;
}

}  // namespace qm::cli
