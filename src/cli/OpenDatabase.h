#pragma once
// Turning the INPUT argument of a command into a host database.
#include <string>

#include "containers/Result.h"
#include "host/HostDatabase.h"

namespace qm::cli {

/// Reads the host database named by `input`: a program (ELF or PE, recognised by its first
/// bytes), loaded and auto-analysed with a progress bar on a terminal standard error, or a JSON
/// host database file. Its `path` is `input` as given. On failure an Error naming the file and
/// the problem; a file that is neither is refused with "<input>: not a program or host database
/// (no ELF or PE header, not JSON)".
/// `threads` bounds the threads of a program's analysis (0: as many as the process may run on).
Result<HostDatabase> openDatabase(const std::string& input, unsigned threads = 0);

/// openDatabase for the commands that take the input's analysis, refusing then an input over
/// 1 MiB with more than one function per 128 bytes (checkFunctionDensity), whose analysis
/// would need more than ten times its size in memory.
Result<HostDatabase> openDatabaseToTake(const std::string& input, unsigned threads = 0);

/// Creates the folder `dir` (and its parents) when it does not exist; nothing for an empty
/// name. An Error naming the folder when it cannot be made.
Status ensureDirectory(const std::string& dir);

}  // namespace qm::cli
