#pragma once
// The plain text of one instruction: the host's disassembly line with its colour and address
// tags taken out. Block discovery reads it to recognise instructions by their text; the
// disassembly text file stores it.
#include <cstdint>
#include <string>

#include "host/HostServices.h"

namespace qm {

/// The host's line for the instruction at `ea` without colour and address tags, double quotes
/// turned into single quotes, at most bound - 1 characters.
std::string plainDisassemblyLine(HostServices& host, uint32_t ea, uint32_t bound);

}  // namespace qm
