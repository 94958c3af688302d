#pragma once
// Loading a program file: recognising its format by content and handing it to the loader for
// that format (ELF or PE).
#include <string>

#include "binhost/Program.h"
#include "containers/Result.h"

namespace qm::bin {

/// Reads the file at `path` and loads it with the loader for its format. On failure an Error
/// whose text() is one line that begins with the path.
Result<Program> loadProgram(const std::string& path);

/// As loadProgram, on a file's contents already read; `name` names the program in the error.
Result<Program> loadProgramFromBytes(const std::string& name, const std::string& bytes);

}  // namespace qm::bin
