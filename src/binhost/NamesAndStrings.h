#pragma once
// What the binary host knows of a program beyond its listing: every name a function carries
// (the aliases that share its start) and the contents of the string literals that code refers
// to. Both go into the host database, so that its JSON export answers alike.
#include <string>

#include "binhost/Program.h"
#include "host/HostDatabase.h"

namespace qm::bin {

/// Gives each function of `db` whose start carries more than its own name the list of all of
/// them: the function's name first, then the other symbols at its start in symbol-table order
/// (the symbols the auto-analysis names addresses with: not empty, not beginning with ".",
/// inside a section), each name once.
void addFunctionAliases(const Program& program, HostDatabase& db);

/// The C string at `address`: at least two characters of printable ASCII (tab, line feed and
/// carriage return included) or well-formed UTF-8, ended by a zero byte, in a section that is
/// not executable; at most MaxStringLiteral bytes of it (cut before a character that would
/// not fit whole). Pointers are not taken for text: an address the loader relocates, or whose
/// pointer-sized value points into the program, holds none. Empty when there is none.
std::string stringLiteralAt(const Program& program, uint64_t address);

/// Fills `db.strings` with the string literal at every target of a data reference from an item
/// in an executable section (the code), where there is one.
void addStringLiterals(const Program& program, HostDatabase& db);

}  // namespace qm::bin
