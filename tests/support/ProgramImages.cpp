/*
 * Builds in memory a small 64-bit ELF executable for x86-64 in which any number of one-byte
 * functions share a single symbol name. sharedNameElf lays out the code, symbol table and string
 * tables one after another, notes their offsets, and then fills in the headers that point to them
 * through put.
 */
#include "support/ProgramImages.h"

namespace qm::test {

namespace {

// Writes the low bytes of v in little-endian order, growing the buffer with zeros if needed:
// 0x1234 in 2 bytes becomes 34 12.
void put(std::string& out, size_t at, uint64_t v, size_t bytes) {
    if (out.size() < at + bytes) out.resize(at + bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

// The name is stored once and every symbol refers to it, so the file stays small while the names
// add up: 1000 functions with a name of 10000 characters need a string table of only 10002 bytes.
std::string sharedNameElf(uint32_t functions, size_t nameLength) {
    const uint64_t textAddress = 0x401000;
    std::string text(static_cast<size_t>(functions), '\xc3');  // each function one ret
    std::string strtab = std::string(1, '\0') + std::string(nameLength, 'n') + std::string(1, '\0');
    // The explicit length keeps the embedded zeros; without it the string would end at the first
    // one and be empty.
    std::string shstrtab = std::string("\0.text\0.symtab\0.strtab\0.shstrtab\0", 33);
    // One entry of 24 bytes more than there are functions, because ELF reserves symbol 0, which
    // stays all zero.
    std::string symtab(24 * (static_cast<size_t>(functions) + 1), '\0');
    for (uint32_t i = 0; i < functions; ++i) {
        size_t at = 24 * (static_cast<size_t>(i) + 1);
        put(symtab, at, 1, 4);              // st_name: the one name
        put(symtab, at + 4, 0x12, 1);       // STB_GLOBAL, STT_FUNC
        put(symtab, at + 6, 1, 2);          // st_shndx: .text
        put(symtab, at + 8, textAddress + i, 8);
        put(symtab, at + 16, 1, 8);
    }
    std::string out(64 + 56, '\0');
    // File offset and load address agree modulo the segment alignment of 0x1000, as a loadable
    // segment requires.
    size_t textOffset = 0x1000;
    out.resize(textOffset, '\0');
    out += text;
    size_t symOffset = out.size();
    out += symtab;
    size_t strOffset = out.size();
    out += strtab;
    size_t shstrOffset = out.size();
    out += shstrtab;
    while (out.size() % 8) out += '\0';
    size_t shOffset = out.size();
    // Five headers of 64 bytes; number 0 stays zero as the reserved null section.
    out.resize(shOffset + 5 * 64, '\0');
    // ELF header.
    out.replace(0, 4, "\x7f" "ELF");
    put(out, 4, 2, 1);  // 64-bit
    put(out, 5, 1, 1);  // little-endian
    put(out, 6, 1, 1);
    put(out, 16, 2, 2);   // ET_EXEC
    put(out, 18, 62, 2);  // x86-64
    put(out, 20, 1, 4);
    put(out, 24, textAddress, 8);
    put(out, 32, 64, 8);  // e_phoff
    put(out, 40, shOffset, 8);
    put(out, 52, 64, 2);
    put(out, 54, 56, 2);
    put(out, 56, 1, 2);
    put(out, 58, 64, 2);
    put(out, 60, 5, 2);
    put(out, 62, 4, 2);  // e_shstrndx
    // One loadable segment for the code.
    put(out, 64, 1, 4);      // PT_LOAD
    put(out, 68, 5, 4);      // R X
    put(out, 72, textOffset, 8);
    put(out, 80, textAddress, 8);
    put(out, 88, textAddress, 8);
    put(out, 96, text.size(), 8);
    put(out, 104, text.size(), 8);
    put(out, 112, 0x1000, 8);
    auto section = [&](int index, uint32_t name, uint32_t type, uint64_t flags, uint64_t address, size_t offset,
                       size_t size, uint32_t link, uint32_t info, uint64_t entsize) {
        size_t at = shOffset + 64 * static_cast<size_t>(index);
        put(out, at, name, 4);
        put(out, at + 4, type, 4);
        put(out, at + 8, flags, 8);
        put(out, at + 16, address, 8);
        put(out, at + 24, offset, 8);
        put(out, at + 32, size, 8);
        put(out, at + 40, link, 4);
        put(out, at + 44, info, 4);
        // Alignment 1, since the tables follow the code without padding and may start at any
        // offset.
        put(out, at + 48, 1, 8);
        put(out, at + 56, entsize, 8);
    };
    section(1, 1, 1, 6, textAddress, textOffset, text.size(), 0, 0, 0);  // .text: PROGBITS, AX
    // Link 3 names .strtab as the source of the symbol names, and info 1 is the index of the first
    // symbol that is not local.
    section(2, 7, 2, 0, 0, symOffset, symtab.size(), 3, 1, 24);           // .symtab
    section(3, 15, 3, 0, 0, strOffset, strtab.size(), 0, 0, 0);           // .strtab
    section(4, 23, 3, 0, 0, shstrOffset, shstrtab.size(), 0, 0, 0);       // .shstrtab
    return out;
}

}  // namespace qm::test
