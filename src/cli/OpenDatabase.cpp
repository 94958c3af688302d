#include "cli/OpenDatabase.h"

#include <cstdio>
#include <utility>

#include "binhost/BinaryHost.h"
#include "binhost/ProgramLoader.h"
#include "host/JsonDatabase.h"
#include "ui/ProgressBar.h"

namespace qm::cli {

namespace {

// The first bytes of the file, enough to tell a program from a host database; empty when the
// file cannot be read (the JSON reader then reports why).
std::string fileHead(const std::string& path) {
    std::string head;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4];
        size_t n = std::fread(buffer, 1, sizeof buffer, f);
        head.assign(buffer, n);
        std::fclose(f);
    }
    return head;
}

}  // namespace

bool openDatabase(const std::string& input, HostDatabase& db, std::string& error) {
    if (bin::isProgramFile(fileHead(input)))
        return bin::loadProgramDatabase(input, db, error,
                                        terminalProgressBar("disassembling program"));
    Result<HostDatabase> read = readHostDatabaseFile(input);
    if (!read) {
        error = read.error().text();
        return false;
    }
    db = std::move(read).value();
    return true;
}

}  // namespace qm::cli
