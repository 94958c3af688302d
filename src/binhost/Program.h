#pragma once
// A loaded program as plain data: sections with addresses, permissions and bytes; symbols;
// entry points; imports; relocations. One loader per format builds it (ELF, PE); the
// auto-analysis never asks which format it came from.
//
// What every loader guarantees of a Program it returns:
// - every section lies below 4 GiB: address + size <= 0xFFFFFFFF, so every address of the
//   program fits 32 bits and none equals 0xFFFFFFFF (an image linked above that spans less
//   is loaded rebased below, see rebasedFrom);
// - `sections` are loaded sections only (no symbol tables, debug or other file-only data),
//   in ascending address order, each of non-zero size, none overlapping another;
// - every symbol address lies inside a section or at a section's end;
// - every entry point lies inside an executable section;
// - every relocation slot lies wholly inside a section; slots ascend and do not overlap.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/Name.h"

namespace qm::bin {

enum class Format { Elf, Pe };
enum class Machine { X86, X86_64, Arm64 };

struct Section {
    std::string name;
    uint64_t address = 0;     ///< link-time virtual address
    uint64_t size = 0;        ///< size in memory
    bool readable = true;
    bool writable = false;
    bool executable = false;
    std::vector<uint8_t> bytes;  ///< file contents; shorter than size where the rest is zero-filled
};

struct Symbol {
    Name name;                ///< as stored (mangled)
    uint64_t address = 0;
    uint64_t size = 0;        ///< 0 when the format gives none (PE)
    bool isFunction = false;
    bool isExported = false;
};

struct Import {
    Name name;                ///< imported symbol name (or "ordinal_N")
    Name library;             ///< PE: the DLL; ELF: the library of the symbol's version, or empty
    uint64_t slotAddress = 0; ///< address of the pointer slot the loader fills (GOT / IAT entry)
    uint64_t thunkAddress = 0;///< address of the code stub that jumps through the slot, 0 if unknown
    uint32_t ordinal = 0;     ///< PE import by ordinal: the ordinal; 0 otherwise
};

struct Relocation {
    uint64_t address = 0;     ///< where a pointer is stored
    uint64_t target = 0;      ///< the address it points at, when known (0 otherwise)
    uint32_t size = 4;        ///< pointer size in bytes
    bool isImportSlot = false;///< a slot the dynamic loader fills with an import (GOT, IAT)
    Name symbol;              ///< the symbol the slot is resolved against, empty when none
};

struct Program {
    std::string path;
    Format format = Format::Elf;
    Machine machine = Machine::X86_64;
    bool isPositionIndependent = false;
    bool isLibrary = false;   ///< shared object or DLL (a PIE executable is not one)
    uint64_t imageBase = 0;   ///< PE: ImageBase; ELF: lowest loaded address
    /// The image base the file was linked at when it was loaded at another one (every address
    /// of the Program, imageBase included, is then that of the image as loaded); 0 otherwise.
    /// An image linked above 4 GiB that spans less is loaded below it (PE: with its base
    /// relocations applied; ELF: moved whole, see detail::rebaseBelow4GiB).
    uint64_t rebasedFrom = 0;
    std::vector<Section> sections;
    /// Ascending address; at one address, in table order (ELF: .symtab before .dynsym;
    /// PE: COFF symbol table before exports). No two share both name and address.
    std::vector<Symbol> symbols;
    /// The format's entry point first (when it has one), then initialiser and finaliser
    /// functions and TLS callbacks; no duplicates.
    std::vector<uint64_t> entryPoints;
    std::vector<Import> imports;
    /// Pointer slots, ascending. Import slots (GOT entries of PLT and GLOB_DAT relocations,
    /// PE IAT entries) are among them with isImportSlot set and target 0.
    std::vector<Relocation> relocations;
    unsigned pointerSize() const { return machine == Machine::X86 ? 4u : 8u; }
};

/// The section holding `address` (address <= a < address + size), or nullptr.
const Section* findSection(const Program& program, uint64_t address);

/// Copies `count` bytes starting at `address` into `out`; bytes inside a section beyond its file
/// contents read as 0. False (and nothing useful in `out`) when any byte lies outside every section.
bool readProgramBytes(const Program& program, uint64_t address, void* out, size_t count);

/// A little-endian value of `size` bytes (1, 2, 4 or 8) at `address`; false as readProgramBytes.
bool readProgramValue(const Program& program, uint64_t address, unsigned size, uint64_t& value);

}  // namespace qm::bin
