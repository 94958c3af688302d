#pragma once
// Whole-file reads and safe whole-file writes.
#include <string>

namespace qm {

/// Reads a whole file. False with `error` naming the file and the reason.
bool readWholeFile(const std::string& path, std::string& out, std::string& error);

/// Writes `bytes` to a temporary file beside `path`, checks every write and the close, then
/// renames it over `path`. On failure the old file stays as it was, the temporary file is
/// removed, and `error` names the file and the reason.
bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& error);

}  // namespace qm
