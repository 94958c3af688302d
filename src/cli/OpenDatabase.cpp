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

Result<HostDatabase> openDatabase(const std::string& input, unsigned threads) {
    if (bin::isProgramFile(fileHead(input)))
        return bin::loadProgramDatabase(
            input, terminalProgressBar("disassembling program"),
            [](const std::string& line) { std::fprintf(stderr, "%s\n", quotedText(line).c_str()); }, threads);
    if (!mayBeJson(input))
        return Error{input, std::nullopt, "not a program or host database (no ELF or PE header, not JSON)"};
    return readHostDatabaseFile(input);
}

Status ensureDirectory(const std::string& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (std::filesystem::is_directory(dir, ec)) return {};
    return Error{dir, std::nullopt, "cannot create the folder" + (ec ? ": " + ec.message() : std::string())};
}

}  // namespace qm::cli
