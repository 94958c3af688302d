#pragma once
// Turning the INPUT argument of a command into a host database.
#include <string>

#include "host/HostDatabase.h"

namespace qm::cli {

/// Reads the host database named by `input`: a program (ELF or PE, recognised by its first
/// bytes), loaded and auto-analysed with a progress bar on a terminal standard error, or a JSON
/// host database file. `db.path` becomes `input` as given. False with `error` (one line naming the file and the problem).
bool openDatabase(const std::string& input, HostDatabase& db, std::string& error);

}  // namespace qm::cli
