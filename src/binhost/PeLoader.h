#pragma once
// The PE loader: PE32 (i386) and PE32+ (x86-64) executables and DLLs, at their image base.
#include <string>

#include "binhost/Program.h"
#include "containers/Result.h"

namespace qm::bin {

/// Builds `out` from `bytes`, the whole contents of an MZ / PE file. `name` names the program
/// in the error line. Reads:
/// - sections: every section of the section table at ImageBase + VirtualAddress, of VirtualSize
///   bytes (SizeOfRawData when that is 0), permissions from the characteristics (code or execute
///   flag: executable); discardable .debug* sections are left out; long names ("/4") are read
///   from the COFF string table;
/// - symbols: the COFF symbol table (external and static symbols in a section, but for section
///   definitions and other names beginning with "."), a function when its type is "function" or
///   it lies in an executable section; then the named exports (forwarders left out);
/// - entry points: AddressOfEntryPoint (when not 0), then the TLS callbacks;
/// - imports: every entry of the import directory, by name or as "ordinal_N", with its IAT slot,
///   and the thunk `jmp [slot]` that stands for it where there is one; each IAT slot is also a
///   relocation with isImportSlot set;
/// - relocations: the HIGHLOW and DIR64 base relocations, with the value stored in the slot as
///   target. In i386 code many of these slots are operands inside instructions.
/// On failure an Error whose text() is one line "NAME: what is wrong".
Result<Program> loadPe(const std::string& name, const std::string& bytes);

}  // namespace qm::bin
