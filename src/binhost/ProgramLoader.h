#pragma once
// Loading a program file: recognising its format by content and handing it to the loader for
// that format (ELF or PE).
#include <string>

#include "binhost/Program.h"

namespace qm::bin {

/// True when `bytes` (a file's contents, or at least its first four bytes) begin like an ELF
/// ("\x7f" "ELF") or an MZ / PE ("MZ") file. A host database (JSON text) never does. A damaged
/// program is still recognised, so that loading it reports what is wrong with it.
bool isProgramFile(const std::string& bytes);

/// Reads the file at `path` and loads it with the loader for its format. On failure returns
/// false, leaves `out` unchanged and sets `error` to one line that begins with the path.
bool loadProgram(const std::string& path, Program& out, std::string& error);

/// As loadProgram, on a file's contents already read; `name` names the program in the error.
bool loadProgramFromBytes(const std::string& name, const std::string& bytes, Program& out, std::string& error);

}  // namespace qm::bin
