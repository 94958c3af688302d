#pragma once
// A loaded program as plain data: sections with addresses, permissions and bytes; symbols;
// entry points; imports; relocations. One loader per format builds it (ELF, PE); the
// auto-analysis never asks which format it came from.
#include <cstdint>
#include <string>
#include <vector>

namespace qm::bin {

enum class Format { Elf, Pe };
enum class Machine { X86, X86_64 };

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
    std::string name;         ///< as stored (mangled)
    uint64_t address = 0;
    uint64_t size = 0;
    bool isFunction = false;
    bool isExported = false;
};

struct Import {
    std::string name;         ///< imported symbol name (or "ordinal_N")
    std::string library;
    uint64_t slotAddress = 0; ///< address of the pointer slot the loader fills (GOT / IAT entry)
    uint64_t thunkAddress = 0;///< address of the code stub that jumps through the slot, 0 if unknown
};

struct Relocation {
    uint64_t address = 0;     ///< where a pointer is stored
    uint64_t target = 0;      ///< the address it points at, when known (0 otherwise)
    uint32_t size = 4;        ///< pointer size in bytes
};

struct Program {
    std::string path;
    Format format = Format::Elf;
    Machine machine = Machine::X86_64;
    bool isPositionIndependent = false;
    uint64_t imageBase = 0;
    std::vector<Section> sections;
    std::vector<Symbol> symbols;
    std::vector<uint64_t> entryPoints;
    std::vector<Import> imports;
    std::vector<Relocation> relocations;
    unsigned pointerSize() const { return machine == Machine::X86_64 ? 8u : 4u; }
};

}  // namespace qm::bin
