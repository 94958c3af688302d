#pragma once
// The PE loader: PE32 (i386) and PE32+ (x86-64) executables and DLLs, at their image base.
#include <string>

#include "binhost/Program.h"

namespace qm::bin {

/// Builds `out` from `bytes`, the whole contents of an MZ / PE file. `name` names the program
/// in the error line. On failure returns false, leaves `out` unchanged and sets `error` to one
/// line "NAME: what is wrong".
bool loadPe(const std::string& name, const std::string& bytes, Program& out, std::string& error);

}  // namespace qm::bin
