#pragma once
// Turning the INPUT argument of a command into a host database.
#include <string>

#include "host/HostDatabase.h"

namespace qm::cli {

/// Reads the host database named by `input`: a program (ELF or PE, recognised by its first
/// bytes), loaded and auto-analysed with a progress bar on a terminal standard error, or a JSON
/// host database file. `db.path` becomes `input` as given. False with `error` (one line naming the file and the problem).
/// A file that is neither is refused with "<input>: not a program or host database (no ELF or PE
/// header, not JSON)".
/// `threads` bounds the threads of a program's analysis (0: as many as the process may run on).
bool openDatabase(const std::string& input, HostDatabase& db, std::string& error, unsigned threads = 0);

/// Creates the folder `dir` (and its parents) when it does not exist; nothing for an empty
/// name. False with `error` when it cannot be made.
bool ensureDirectory(const std::string& dir, std::string& error);

}  // namespace qm::cli
