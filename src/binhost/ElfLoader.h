#pragma once
// The ELF loader: 32- and 64-bit little-endian x86 / x86-64 executables, position-independent
// executables and shared objects, at their link addresses.
#include <string>

#include "binhost/Program.h"
#include "containers/Result.h"

namespace qm::bin {

/// Builds `out` from `bytes`, the whole contents of an ELF file. `name` names the program in
/// the error line. Reads:
/// - sections: the loaded (SHF_ALLOC) sections of the section header table; when the file has
///   none, one section per PT_LOAD segment, named "segment0", "segment1", ...;
/// - symbols: defined FUNC / GNU_IFUNC / OBJECT symbols of .symtab, then of the dynamic symbol
///   table, with their sizes;
/// - entry points: e_entry, DT_INIT, DT_FINI, then the functions of the pre-init, init and fini
///   arrays (from the dynamic section, or the array sections of a static program);
/// - imports: one per PLT relocation (JUMP_SLOT), then one per GLOB_DAT relocation against an
///   undefined symbol (or against a symbol the file defines, when a PLT stub jumps through its
///   slot: an interposable function of a shared object), each with its GOT slot and the PLT stub
///   (.plt, .plt.sec, .plt.got) that jumps through that slot; the library is the file named by
///   the symbol's version need, empty when the symbol has no version;
/// - relocations: the pointer-sized dynamic relocations (RELATIVE, 64 / 32, GLOB_DAT,
///   JUMP_SLOT, IRELATIVE, RELR) with their targets where the file determines them.
/// On failure an Error whose text() is one line "NAME: what is wrong".
Result<Program> loadElf(const std::string& name, const std::string& bytes);

}  // namespace qm::bin
