/*
 * Turns the bytes of a linked little-endian ELF file into a Program: sections, symbols,
 * relocations, imports with their stubs, and entry points. The identification bytes pick one of
 * two type sets, and a reader templated on that set runs its stages in a fixed order, stopping at
 * the first that fails. The early stages collect the headers and a sorted map from loaded
 * addresses to file offsets; the later ones follow the addresses in the dynamic section through
 * that map. The stages share the reader's members, so a stage may rely on what earlier ones stored
 * but not on later ones. Addresses stay as linked until the last stage is done, and then the whole
 * image is rebased if it needs to be.
 */
#include "binhost/ElfLoader.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "binhost/LoaderSupport.h"
#include "binhost/arch/InstructionDecoder.h"

// The structures are used as copied, with no byte swapping, and loadElf accepts only files marked
// ELFDATA2LSB, so the machine running this must have the same byte order.
static_assert(std::endian::native == std::endian::little,
              "the ELF structures are read by copying little-endian bytes");

namespace qm::bin {
namespace {

using detail::format;
using detail::PendingSection;
using detail::rangeInFile;
using detail::readStruct;
using detail::StringTable;
using detail::tableInFile;
using ull = unsigned long long;

// The 32-bit layouts and the way r_info is packed there: the symbol index above the low 8 bits,
// the type in them. An r_info of 0x507 is symbol 5, type 7.
struct Elf32Types {
    using Ehdr = Elf32_Ehdr;
    using Phdr = Elf32_Phdr;
    using Shdr = Elf32_Shdr;
    using Sym = Elf32_Sym;
    using Rel = Elf32_Rel;
    using Rela = Elf32_Rela;
    using Dyn = Elf32_Dyn;
    static constexpr unsigned pointer = 4;
    static uint32_t relSym(uint64_t info) { return ELF32_R_SYM(info); }
    static uint32_t relType(uint64_t info) { return ELF32_R_TYPE(info); }
};

// The 64-bit counterpart, with the symbol index in the upper 32 bits of r_info and the type in the
// lower 32. An r_info of 0x500000007 is symbol 5, type 7. The member names must match those of the
// 32-bit set, since the reader uses both through the same template.
struct Elf64Types {
    using Ehdr = Elf64_Ehdr;
    using Phdr = Elf64_Phdr;
    using Shdr = Elf64_Shdr;
    using Sym = Elf64_Sym;
    using Rel = Elf64_Rel;
    using Rela = Elf64_Rela;
    using Dyn = Elf64_Dyn;
    static constexpr unsigned pointer = 8;
    static uint32_t relSym(uint64_t info) { return static_cast<uint32_t>(ELF64_R_SYM(info)); }
    static uint32_t relType(uint64_t info) { return static_cast<uint32_t>(ELF64_R_TYPE(info)); }
};

/// Where a part of the address space comes from in the file.
struct Mapping {
    uint64_t address = 0;
    uint64_t memorySize = 0;
    uint64_t fileOffset = 0;
    // Addresses from this size up to the memory size are zero fill and have no file offset, so
    // lookups into the file stop here.
    uint64_t fileSize = 0;  // <= memorySize
};

/// The dynamic section's values that the loader uses (first occurrence of each tag).
struct DynamicInfo {
    // A missing tag reads as 0 through get(), so code that must tell a missing tag from a zero
    // value asks has() first.
    std::unordered_map<int64_t, uint64_t> values;
    std::unordered_map<int64_t, uint64_t> offsets;  // file offset of each tag's entry, for error lines
    uint64_t fileOffset = 0;                         // of the dynamic section
    bool has(int64_t tag) const { return values.count(tag) != 0; }
    uint64_t get(int64_t tag) const {
        auto it = values.find(tag);
        return it == values.end() ? 0 : it->second;
    }
    uint64_t offsetOf(int64_t tag) const {
        auto it = offsets.find(tag);
        return it == offsets.end() ? fileOffset : it->second;
    }
};

/// A symbol table read from the file: entries at `fileOffset`, `count` of them.
struct SymbolTable {
    bool present = false;
    uint64_t fileOffset = 0;
    uint64_t count = 0;
    // A table of unknown length may still be indexed by relocations, but it is not listed entry by
    // entry, because what follows its real end would be read as symbols.
    bool countKnown = false;  // false: `count` is only what fits the file from `fileOffset`
    StringTable strings;
    std::string label;        // for error lines: ".symtab", ".dynsym"
    std::string stringsLabel; // for error lines: ".strtab", ".dynstr"
};

// Reads one file, once: load() moves the finished program out of the reader. The name and the
// bytes are held by reference and must outlive it. The type set fixes the structure layouts and
// the pointer size for the stages.
template <class T>
class ElfReader {
public:
    ElfReader(const std::string& name, std::string_view file) : name_(name), file_(file) {}

    // The && chain is the order of the stages, and it matters. Relocations need the placed
    // sections for stored addends, the dynamic symbols for names and the versions for libraries;
    // the stub search needs the imports that relocations create; the entry points need relocation
    // targets for the initialiser arrays. A stage that returns false must have set error_ through
    // fail() or directly, since that is what is returned.
    Result<Program> load() {
        bool ok = readHeaders() && readSectionTable() && placeSections() && readDynamic() &&
                  readDynamicSymbols() && readVersions() && readSymbols() && readRelocations() &&
                  findPltStubs() && readEntryPoints();
        if (!ok) return error_;
        // A 64-bit image linked above 4 GiB is read as linked, then moved below it whole.
        if (Status rebased = detail::rebaseBelow4GiB(name_, program_); !rebased) return rebased.error();
        detail::finishProgram(program_);
        return std::move(program_);
    }

private:
    using Ehdr = typename T::Ehdr;
    using Phdr = typename T::Phdr;
    using Shdr = typename T::Shdr;
    using Sym = typename T::Sym;
    using Rel = typename T::Rel;
    using Rela = typename T::Rela;
    using Dyn = typename T::Dyn;

    // Returns false so that a stage can record its error and leave in one statement.
    bool fail(const std::string& what) {
        error_ = detail::loadError(name_, what);
        return false;
    }

    // ---- headers -------------------------------------------------------------------------

    /// The file offset of section header `index`.
    uint64_t sectionHeaderOffset(size_t index) const { return header_.e_shoff + index * sizeof(Shdr); }

    // Checks the file type and machine, copies both header tables and records the loadable
    // segments as mappings. Each table is checked against the file size before it is read, so the
    // copying loops need no checks of their own.
    bool readHeaders() {
        if (file_.size() < sizeof(Ehdr))
            return fail(format("truncated ELF header (the file ends at offset 0x%zx, the header needs 0x%zx bytes)",
                               file_.size(), sizeof(Ehdr)));
        header_ = readStruct<Ehdr>(file_, 0);
        if (header_.e_type != ET_EXEC && header_.e_type != ET_DYN) {
            if (header_.e_type == ET_REL)
                return fail(format("relocatable object files cannot be analysed, only linked programs (ELF type at "
                                   "offset 0x%zx)",
                                   offsetof(Ehdr, e_type)));
            return fail(format("not an executable or shared object (ELF type %u at offset 0x%zx)", header_.e_type,
                               offsetof(Ehdr, e_type)));
        }
        // The class byte has already chosen the type set; the machine must agree with it. An
        // x86-64 machine number in a 32-bit file is the x32 ABI, which gets its own message below.
        bool is64 = T::pointer == 8;
        if (header_.e_machine == EM_X86_64 && is64) {
            program_.machine = Machine::X86_64;
        } else if (header_.e_machine == EM_386 && !is64) {
            program_.machine = Machine::X86;
        } else if (header_.e_machine == EM_AARCH64 && is64) {
            program_.machine = Machine::Arm64;
        } else {
            if (header_.e_machine == EM_X86_64)
                return fail(format("x32 ELF programs are not supported, only x86 and x86-64 (machine at offset 0x%zx)",
                                   offsetof(Ehdr, e_machine)));
            return fail(format("unsupported machine %u for %u-bit ELF, only x86, x86-64 and AArch64 (machine at "
                               "offset 0x%zx)",
                               header_.e_machine, is64 ? 64u : 32u, offsetof(Ehdr, e_machine)));
        }
        program_.path = name_;
        program_.format = Format::Elf;

        // Section header table (read first: it can hold the real program header count).
        if (header_.e_shoff != 0) {
            // The tables are walked in steps of the structure's size, so a file with another entry
            // size would be read out of step.
            if (header_.e_shentsize != sizeof(Shdr))
                return fail(format("unexpected section header entry size %u (offset 0x%zx)", header_.e_shentsize,
                                   offsetof(Ehdr, e_shentsize)));
            // The first entry is checked by itself because the real number of entries may be
            // stored in it.
            if (!tableInFile(header_.e_shoff, 1, sizeof(Shdr), file_.size()))
                return fail(format("section header table runs past the end of the file (offset 0x%llx, %u entries)",
                                   static_cast<ull>(header_.e_shoff), header_.e_shnum));
            Shdr first = readStruct<Shdr>(file_, header_.e_shoff);
            // ELF's extended numbering: a count too large for the 16-bit header field is stored as
            // 0 there and kept in sh_size of section header 0. With e_shnum 0 and sh_size 70000,
            // 70000 headers are read.
            uint64_t count = header_.e_shnum != 0 ? header_.e_shnum : static_cast<uint64_t>(first.sh_size);
            if (!tableInFile(header_.e_shoff, count, sizeof(Shdr), file_.size()))
                return fail(format("section header table runs past the end of the file (offset 0x%llx, %llu entries)",
                                   static_cast<ull>(header_.e_shoff), static_cast<ull>(count)));
            // The count has just been checked against the file size, so a false count in the
            // header cannot ask for more memory than the file's own table justifies.
            shdrs_.reserve(count);
            for (uint64_t i = 0; i < count; ++i)
                shdrs_.push_back(readStruct<Shdr>(file_, header_.e_shoff + i * sizeof(Shdr)));
            // The same scheme for the two other 16-bit fields: the marker SHN_XINDEX sends the
            // name table index to sh_link of header 0, and PN_XNUM sends the program header count
            // to its sh_info.
            shstrndx_ = header_.e_shstrndx == SHN_XINDEX ? first.sh_link : header_.e_shstrndx;
            phnum_ = header_.e_phnum == PN_XNUM ? first.sh_info : header_.e_phnum;
        } else {
            // Without a section table there is no header 0 to hold a larger count, so the field is
            // taken as it is.
            phnum_ = header_.e_phnum;
        }

        if (phnum_ != 0) {
            if (header_.e_phentsize != sizeof(Phdr))
                return fail(format("unexpected program header entry size %u (offset 0x%zx)", header_.e_phentsize,
                                   offsetof(Ehdr, e_phentsize)));
            if (!tableInFile(header_.e_phoff, phnum_, sizeof(Phdr), file_.size()))
                return fail(format("program header table runs past the end of the file (offset 0x%llx, %llu entries)",
                                   static_cast<ull>(header_.e_phoff), static_cast<ull>(phnum_)));
            for (uint64_t i = 0; i < phnum_; ++i)
                phdrs_.push_back(readStruct<Phdr>(file_, header_.e_phoff + i * sizeof(Phdr)));
        }
        // The lowest segment address becomes the image base. The flag marks the first segment
        // seen, because 0 is itself a valid lowest address and cannot stand for "none yet".
        bool haveLoad = false;
        for (size_t i = 0; i < phdrs_.size(); ++i) {
            const Phdr& ph = phdrs_[i];
            if (ph.p_type == PT_INTERP) hasInterpreter_ = true;
            if (ph.p_type != PT_LOAD) continue;
            // File bytes beyond the memory size are never loaded. Cutting them off keeps the rule
            // of Mapping that the file part is no larger than the memory part.
            uint64_t fileSize = std::min<uint64_t>(ph.p_filesz, ph.p_memsz);
            if (!rangeInFile(ph.p_offset, fileSize, file_.size()))
                return fail(format("segment %zu runs past the end of the file (offset 0x%llx, size 0x%llx)", i,
                                   static_cast<ull>(ph.p_offset), static_cast<ull>(fileSize)));
            mappings_.push_back({ph.p_vaddr, ph.p_memsz, ph.p_offset, fileSize});
            if (!haveLoad || ph.p_vaddr < program_.imageBase) program_.imageBase = ph.p_vaddr;
            haveLoad = true;
        }
        return true;
    }

    /// The file range of section `index`, checked; false (with the error set) when it runs
    /// past the end of the file.
    bool sectionContents(size_t index, uint64_t& offset, uint64_t& size) {
        const Shdr& sh = shdrs_[index];
        offset = sh.sh_offset;
        // For a NOBITS section sh_size counts memory, not file bytes, so its file part is empty.
        size = sh.sh_type == SHT_NOBITS ? 0 : static_cast<uint64_t>(sh.sh_size);
        if (!rangeInFile(offset, size, file_.size()))
            return fail(format("section %s runs past the end of the file (offset 0x%llx, size 0x%llx)",
                               sectionNames_[index].c_str(), static_cast<ull>(offset), static_cast<ull>(size)));
        return true;
    }

    // Does not check the range: the caller must already know that it lies within the file, or the
    // table would point outside the buffer.
    StringTable stringTableAt(uint64_t offset, uint64_t size) {
        return StringTable(file_.data() + offset, static_cast<size_t>(size), &names_);
    }

    /// A name from `table`, or false with an error line that says what is wrong with it.
    template <class Text>
    bool nameAt(const StringTable& table, uint64_t offset, const std::string& tableLabel,
                const std::string& what, Text& out) {
        // The lookup decides success; the comparison below only picks the message. An offset
        // inside the table that still fails means that no terminator was found before the table's
        // end.
        if (table.get(offset, out)) return true;
        if (offset >= table.size())
            return fail(format("%s has its name outside the string table %s (offset 0x%llx, table of 0x%zx bytes)",
                               what.c_str(), tableLabel.c_str(), static_cast<ull>(offset), table.size()));
        return fail(format("%s has a name that runs past the end of the string table %s (offset 0x%llx)",
                           what.c_str(), tableLabel.c_str(), static_cast<ull>(offset)));
    }

    // Gives every section a name before any later stage runs, because the error lines of
    // sectionContents and the stub search use them. The list gets one entry per header here, so it
    // can be indexed like shdrs_.
    bool readSectionTable() {
        sectionNames_.assign(shdrs_.size(), std::string());
        if (shdrs_.empty()) return true;
        StringTable names;
        if (shstrndx_ != SHN_UNDEF) {
            if (shstrndx_ >= shdrs_.size())
                return fail(format("section name table index %llu is out of range (%zu sections; offset 0x%llx)",
                                   static_cast<ull>(shstrndx_), shdrs_.size(),
                                   static_cast<ull>(header_.e_shstrndx == SHN_XINDEX
                                                        ? sectionHeaderOffset(0) + offsetof(Shdr, sh_link)
                                                        : offsetof(Ehdr, e_shstrndx))));
            const Shdr& sh = shdrs_[shstrndx_];
            if (sh.sh_type == SHT_NOBITS)
                return fail(format("the section name table has no contents (section header at offset 0x%llx)",
                                   static_cast<ull>(sectionHeaderOffset(shstrndx_))));
            if (!rangeInFile(sh.sh_offset, sh.sh_size, file_.size()))
                return fail(format("section name table runs past the end of the file (offset 0x%llx, size 0x%llx)",
                                   static_cast<ull>(sh.sh_offset), static_cast<ull>(sh.sh_size)));
            names = stringTableAt(sh.sh_offset, sh.sh_size);
        }
        for (size_t i = 0; i < shdrs_.size(); ++i) {
            // A section without a name is called by its index, for example "section3", and so is
            // every section when there is no name table.
            if (names.empty() || shdrs_[i].sh_name == 0) {
                sectionNames_[i] = format("section%zu", i);
                continue;
            }
            if (!nameAt(names, shdrs_[i].sh_name, "of section names", format("section %zu", i), sectionNames_[i]))
                return false;
        }
        return true;
    }

    // Builds the program's sections from the section headers, or from the loadable segments when
    // no header describes loaded contents. It also completes and sorts mappings_, which the
    // address lookups of the later stages depend on.
    bool placeSections() {
        std::vector<PendingSection> pending;
        // Header 0 is the reserved null entry, so the loops over section headers start at 1.
        for (size_t i = 1; i < shdrs_.size(); ++i) {
            const Shdr& sh = shdrs_[i];
            // Without SHF_ALLOC a section (debug data, the static symbol table) is not loaded and
            // has no address to place it at.
            if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_type == SHT_NULL || sh.sh_size == 0) continue;
            // Thread-local zero-filled data occupies no address range of its own.
            if (sh.sh_type == SHT_NOBITS && (sh.sh_flags & SHF_TLS)) continue;
            PendingSection p;
            p.section.name = sectionNames_[i];
            p.section.address = sh.sh_addr;
            p.section.size = sh.sh_size;
            p.section.writable = (sh.sh_flags & SHF_WRITE) != 0;
            p.section.executable = (sh.sh_flags & SHF_EXECINSTR) != 0;
            if (!sectionContents(i, p.fileOffset, p.fileSize)) return false;
            pending.push_back(std::move(p));
        }
        if (pending.empty()) {
            // No section headers: one section per loadable segment.
            unsigned n = 0;
            // The numbers count loadable segments only, so "segment0" is the first PT_LOAD entry,
            // whatever its index in the program header table.
            for (const Phdr& ph : phdrs_) {
                if (ph.p_type != PT_LOAD) continue;
                PendingSection p;
                p.section.name = format("segment%u", n++);
                p.section.address = ph.p_vaddr;
                p.section.size = ph.p_memsz;
                p.section.readable = (ph.p_flags & PF_R) != 0;
                p.section.writable = (ph.p_flags & PF_W) != 0;
                p.section.executable = (ph.p_flags & PF_X) != 0;
                p.fileOffset = ph.p_offset;
                p.fileSize = std::min<uint64_t>(ph.p_filesz, ph.p_memsz);
                pending.push_back(std::move(p));
            }
            // The names made here say nothing about contents, so findPltStubs must search all
            // executable sections instead of choosing by name.
            sectionsFromSegments_ = true;
        }
        if (Status placed = detail::placeSections(name_, pending, file_, program_, T::pointer == 8); !placed) {
            error_ = placed.error();
            return false;
        }
        // This has to come before mappings_ is filled below: while it is empty, no PT_LOAD segment
        // has set the image base, and the first placed section supplies it.
        if (program_.imageBase == 0 && mappings_.empty()) program_.imageBase = program_.sections.front().address;
        if (mappings_.empty()) {
            // No loadable segments: the section headers say where the file's bytes are loaded.
            for (size_t i = 1; i < shdrs_.size(); ++i) {
                const Shdr& sh = shdrs_[i];
                // NOBITS sections have no bytes in the file, so they give no mapping from an
                // address to a file offset.
                if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_type == SHT_NOBITS) continue;
                // Only bytes the file holds are mapped: a section running past its end (one
                // the section table does not otherwise use) maps nothing.
                if (!rangeInFile(sh.sh_offset, sh.sh_size, file_.size())) continue;
                mappings_.push_back({sh.sh_addr, sh.sh_size, sh.sh_offset, sh.sh_size});
            }
        }
        // mappingAt searches by bisection and needs ascending addresses, while neither header
        // table is relied on to be sorted. The stable sort keeps file order among equal addresses,
        // so the result is the same on each run.
        std::stable_sort(mappings_.begin(), mappings_.end(),
                         [](const Mapping& a, const Mapping& b) { return a.address < b.address; });
        return true;
    }

    /// The file offset of the loaded range [address, address + size), which must come from the
    /// file (not zero fill) within one mapping.
    /// `mappings_` ascend by address; the one that can hold `address` is the last starting at
    /// or below it (in a hostile file whose segments overlap, that one is as good as any).
    const Mapping* mappingAt(uint64_t address) const {
        // upper_bound finds the first mapping that starts above the address, and the one before it
        // is the candidate. With mappings at 0x1000 and 0x3000, 0x2FFF gives the first, 0x3000 the
        // second and 0xFFF none. The candidate may end before the address, so callers still have
        // to compare with its size.
        auto it = std::upper_bound(mappings_.begin(), mappings_.end(), address,
                                   [](uint64_t a, const Mapping& m) { return a < m.address; });
        return it == mappings_.begin() ? nullptr : &*(it - 1);
    }

    // With a mapping at 0x2000 that has 0x300 file bytes at offset 0x1000, the range 0x2100 of
    // size 0x100 gives offset 0x1100, and size 0x201 fails. The size is compared with what
    // remains, not added to the address, so a huge size cannot wrap round and pass. An empty range
    // succeeds even right at the end of the file part.
    bool fileOffsetOf(uint64_t address, uint64_t size, uint64_t& offset) const {
        const Mapping* m = mappingAt(address);
        if (!m) return false;
        uint64_t delta = address - m->address;
        if (delta > m->fileSize || size > m->fileSize - delta) return false;
        offset = m->fileOffset + delta;
        return true;
    }

    /// How many bytes from `address` the mapping holding it has in the file (0 when none).
    uint64_t fileBytesFrom(uint64_t address) const {
        const Mapping* m = mappingAt(address);
        if (!m || address - m->address >= m->fileSize) return 0;
        return m->fileSize - (address - m->address);
    }

    // ---- dynamic section -----------------------------------------------------------------

    bool readDynamic() {
        // The PT_DYNAMIC segment is preferred because it is what the system's loader follows; the
        // section headers are a fallback for files without that segment.
        uint64_t offset = 0, size = 0;
        bool found = false;
        for (const Phdr& ph : phdrs_) {
            if (ph.p_type != PT_DYNAMIC) continue;
            offset = ph.p_offset;
            size = ph.p_filesz;
            found = true;
            break;
        }
        if (!found) {
            for (size_t i = 1; i < shdrs_.size(); ++i) {
                if (shdrs_[i].sh_type != SHT_DYNAMIC) continue;
                if (!sectionContents(i, offset, size)) return false;
                found = true;
                break;
            }
        }
        // A statically linked program may have no dynamic section. That is no error: hasDynamic_
        // stays false and the stages that need it do nothing or turn to the section headers.
        if (!found) return true;
        if (!rangeInFile(offset, size, file_.size()))
            return fail(format("dynamic section runs past the end of the file (offset 0x%llx, size 0x%llx)",
                               static_cast<ull>(offset), static_cast<ull>(size)));
        uint64_t count = size / sizeof(Dyn);
        dynamic_.fileOffset = offset;
        for (uint64_t i = 0; i < count; ++i) {
            Dyn d = readStruct<Dyn>(file_, offset + i * sizeof(Dyn));
            // DT_NULL ends the table; entries after it are padding.
            if (d.d_tag == DT_NULL) break;
            // emplace keeps the first entry of a repeated tag, and the offset is stored only when
            // the value was, so both maps describe the same entry.
            if (dynamic_.values.emplace(static_cast<int64_t>(d.d_tag), static_cast<uint64_t>(d.d_un.d_val)).second)
                dynamic_.offsets.emplace(static_cast<int64_t>(d.d_tag), offset + i * sizeof(Dyn));
        }
        hasDynamic_ = true;
        return true;
    }

    /// A range named by two dynamic tags (address, size), mapped to the file.
    bool dynamicRange(int64_t addressTag, int64_t sizeTag, const char* what, uint64_t& offset, uint64_t& size) {
        // A missing size tag gives an empty range, but the address must still fall in a mapping
        // for the call to succeed.
        uint64_t address = dynamic_.get(addressTag);
        size = dynamic_.get(sizeTag);
        if (!fileOffsetOf(address, size, offset))
            return fail(format("%s at 0x%llx (0x%llx bytes) lies outside the file", what,
                               static_cast<ull>(address), static_cast<ull>(size)));
        return true;
    }

    /// Index of the section of `type` loaded at `address`, or 0.
    size_t sectionOfTypeAt(uint32_t type, uint64_t address) const {
        // Index 0 can mean "not found" because header 0 is reserved and never examined.
        for (size_t i = 1; i < shdrs_.size(); ++i)
            if (shdrs_[i].sh_type == type && shdrs_[i].sh_addr == address) return i;
        return 0;
    }

    /// The number of dynamic symbols from the GNU hash table at `address`, if it is readable.
    std::optional<uint64_t> gnuHashSymbolCount(uint64_t address) const {
        // The GNU hash table does not store its symbol count, so it is derived. The highest symbol
        // index in the buckets starts the last chain, and that chain is followed to its end. With
        // symbolOffset 5 and buckets 5, 0 and 9, the walk starts at chain word 9 - 5 = 4; if that
        // word has its low bit set, the last symbol is 9 and the count 10.
        uint64_t offset = 0;
        if (!fileOffsetOf(address, 16, offset)) return std::nullopt;
        auto u32 = [&](uint64_t off) { return static_cast<uint32_t>(detail::readLittle(
                                           reinterpret_cast<const unsigned char*>(file_.data()) + off, 4)); };
        uint32_t buckets = u32(offset), symbolOffset = u32(offset + 4), bloomWords = u32(offset + 8);
        // The buckets follow the 16-byte header and the Bloom filter, whose words have pointer
        // size: 4 bytes in a 32-bit file, 8 in a 64-bit one.
        uint64_t bucketAddress = address + 16 + static_cast<uint64_t>(bloomWords) * T::pointer;
        uint64_t bucketOffset = 0;
        if (!fileOffsetOf(bucketAddress, static_cast<uint64_t>(buckets) * 4, bucketOffset)) return std::nullopt;
        uint32_t last = 0;
        for (uint32_t b = 0; b < buckets; ++b) last = std::max(last, u32(bucketOffset + 4ull * b));
        // With no bucket in use, just the symbols below symbolOffset exist, the ones the table
        // does not hash. Returning here also keeps the subtraction in the walk below from going
        // negative.
        if (last < symbolOffset) return symbolOffset;
        uint64_t chainAddress = bucketAddress + static_cast<uint64_t>(buckets) * 4;
        // The low bit of a chain word marks the end of its chain. A chain without such a mark
        // leaves the mapping's file part in the end, and the lookup then fails, so the loop
        // terminates.
        for (uint64_t index = last;; ++index) {
            uint64_t chainOffset = 0;
            if (!fileOffsetOf(chainAddress + 4 * (index - symbolOffset), 4, chainOffset)) return std::nullopt;
            if (u32(chainOffset) & 1) return index + 1;
        }
    }

    // Locates the dynamic symbol table and its strings. The dynamic section has priority and a
    // SHT_DYNSYM section is used only when that names no table; with neither, dynsym_.present
    // stays false.
    bool readDynamicSymbols() {
        dynsym_.label = ".dynsym";
        size_t section = 0;
        for (size_t i = 1; i < shdrs_.size(); ++i)
            if (shdrs_[i].sh_type == SHT_DYNSYM) { section = i; break; }
        if (hasDynamic_ && dynamic_.has(DT_SYMTAB)) {
            if (dynamic_.has(DT_SYMENT) && dynamic_.get(DT_SYMENT) != sizeof(Sym))
                return fail(format("unexpected dynamic symbol entry size %llu (offset 0x%llx)",
                                   static_cast<ull>(dynamic_.get(DT_SYMENT)),
                                   static_cast<ull>(dynamic_.offsetOf(DT_SYMENT))));
            uint64_t address = dynamic_.get(DT_SYMTAB);
            // The length is not known yet, so an empty range is looked up just to turn the address
            // into an offset; the length is checked once there is a count.
            if (!fileOffsetOf(address, 0, dynsym_.fileOffset))
                return fail(format("dynamic symbol table at 0x%llx lies outside the file", static_cast<ull>(address)));
            size_t atAddress = sectionOfTypeAt(SHT_DYNSYM, address);
            std::optional<uint64_t> count;
            // The dynamic section gives the table's address but not its length. A section header
            // at the same address says it exactly; otherwise the second word of the classic hash
            // table, its chain count, equals the number of symbols; otherwise the GNU hash table
            // is walked.
            if (atAddress) {
                count = shdrs_[atAddress].sh_size / sizeof(Sym);
            } else if (dynamic_.has(DT_HASH)) {
                uint64_t off = 0;
                if (fileOffsetOf(dynamic_.get(DT_HASH), 8, off))
                    count = detail::readLittle(reinterpret_cast<const unsigned char*>(file_.data()) + off + 4, 4);
            } else if (dynamic_.has(DT_GNU_HASH)) {
                count = gnuHashSymbolCount(dynamic_.get(DT_GNU_HASH));
            }
            uint64_t fits = fileBytesFrom(address) / sizeof(Sym);
            if (count) {
                if (*count > fits)
                    return fail(format("dynamic symbol table runs past the end of the file (address 0x%llx, %llu entries)",
                                       static_cast<ull>(address), static_cast<ull>(*count)));
                dynsym_.count = *count;
                dynsym_.countKnown = true;
            } else {
                dynsym_.count = fits;
            }
            uint64_t strOffset = 0, strSize = 0;
            if (!dynamic_.has(DT_STRTAB))
                return fail(format("the dynamic section names no string table (dynamic section at offset 0x%llx)",
                                   static_cast<ull>(dynamic_.fileOffset)));
            if (!dynamicRange(DT_STRTAB, DT_STRSZ, "dynamic string table", strOffset, strSize)) return false;
            dynsym_.strings = stringTableAt(strOffset, strSize);
            dynsym_.stringsLabel = ".dynstr";
            dynsym_.present = true;
        } else if (section) {
            if (!symbolTableFromSection(section, dynsym_)) return false;
        }
        return true;
    }

    bool symbolTableFromSection(size_t index, SymbolTable& table) {
        const Shdr& sh = shdrs_[index];
        table.label = sectionNames_[index];
        // Counting and indexing both use the structure's size, so the entry size stated by the
        // file has to be the same.
        if (sh.sh_entsize != sizeof(Sym))
            return fail(format("unexpected entry size %llu of symbol table %s (section header at offset 0x%llx)",
                               static_cast<ull>(sh.sh_entsize), table.label.c_str(),
                               static_cast<ull>(sectionHeaderOffset(index))));
        uint64_t offset = 0, size = 0;
        if (!sectionContents(index, offset, size)) return false;
        table.fileOffset = offset;
        table.count = size / sizeof(Sym);
        table.countKnown = true;
        // For a symbol table sh_link is the index of its string table's section. It comes from the
        // file and is checked before it indexes the headers.
        if (sh.sh_link >= shdrs_.size())
            return fail(format("symbol table %s names string table %u, which does not exist (section header at "
                               "offset 0x%llx)",
                               table.label.c_str(), sh.sh_link, static_cast<ull>(sectionHeaderOffset(index))));
        uint64_t strOffset = 0, strSize = 0;
        if (!sectionContents(sh.sh_link, strOffset, strSize)) return false;
        table.strings = stringTableAt(strOffset, strSize);
        table.stringsLabel = sectionNames_[sh.sh_link];
        table.present = true;
        return true;
    }

    // ---- symbol versions: which library each import comes from ---------------------------

    bool readVersions() {
        // Version data is optional. Without it the imports simply have no library name, so this is
        // a success.
        if (!hasDynamic_ || !dynamic_.has(DT_VERNEED) || !dynamic_.has(DT_VERSYM) || !dynsym_.present) return true;
        uint64_t address = dynamic_.get(DT_VERNEED);
        uint64_t needs = dynamic_.get(DT_VERNEEDNUM);
        // Counts entries of both loops together. The counts and the steps between records come
        // from the file, and records may overlap, so the total is capped to bound the work.
        unsigned steps = 0;
        for (uint64_t k = 0; k < needs; ++k) {
            uint64_t off = 0;
            // The 64-bit structures serve both classes, since the version records have the same
            // field sizes in 32-bit and 64-bit ELF.
            if (!fileOffsetOf(address, sizeof(Elf64_Verneed), off))
                return fail(format("version needs at 0x%llx lie outside the file", static_cast<ull>(address)));
            Elf64_Verneed need = readStruct<Elf64_Verneed>(file_, off);
            Name library;
            if (!nameAt(dynsym_.strings, need.vn_file, ".dynstr", format("version need %llu", static_cast<ull>(k)),
                        library))
                return false;
            uint64_t aux = address + need.vn_aux;
            for (unsigned j = 0; j < need.vn_cnt; ++j) {
                if (++steps > 65536)
                    return fail(format("the version needs form an endless chain (version need at offset 0x%llx)",
                                       static_cast<ull>(off)));
                uint64_t auxOff = 0;
                if (!fileOffsetOf(aux, sizeof(Elf64_Vernaux), auxOff))
                    return fail(format("version need entry at 0x%llx lies outside the file", static_cast<ull>(aux)));
                Elf64_Vernaux entry = readStruct<Elf64_Vernaux>(file_, auxOff);
                // The top bit of a version number is a flag for hidden versions, not part of the
                // number: 0x8003 and 3 both mean version 3. libraryOf masks it the same way, or
                // its lookups would miss.
                versionLibrary_.emplace(static_cast<uint16_t>(entry.vna_other & 0x7fff), library);
                // vna_next, like vn_next below, is a byte distance from the current record and not
                // an index; 0 marks the last one.
                if (entry.vna_next == 0) break;
                aux += entry.vna_next;
            }
            if (++steps > 65536)
                return fail(format("the version needs form an endless chain (version need at offset 0x%llx)",
                                   static_cast<ull>(off)));
            if (need.vn_next == 0) break;
            address += need.vn_next;
        }
        versymAddress_ = dynamic_.get(DT_VERSYM);
        return true;
    }

    // The version table runs parallel to the dynamic symbols with 2 bytes per entry, so symbol 5
    // has its version number 10 bytes in. That number leads to the library that readVersions
    // stored. An unreadable entry or an unknown version gives an empty name, not an error, because
    // the library is extra information.
    Name libraryOf(uint32_t symbolIndex) const {
        if (versionLibrary_.empty()) return {};
        uint64_t off = 0;
        if (!fileOffsetOf(versymAddress_ + 2ull * symbolIndex, 2, off)) return {};
        uint16_t version = static_cast<uint16_t>(
            detail::readLittle(reinterpret_cast<const unsigned char*>(file_.data()) + off, 2) & 0x7fff);
        auto it = versionLibrary_.find(version);
        return it == versionLibrary_.end() ? Name() : it->second;
    }

    // ---- symbols -------------------------------------------------------------------------

    static bool isDefined(const Sym& s) {
        // These reserved indices have no place in a section of this file: undefined symbols come
        // from elsewhere, absolute values are not addresses in the image, and common symbols have
        // not been allocated.
        return s.st_shndx != SHN_UNDEF && s.st_shndx != SHN_ABS && s.st_shndx != SHN_COMMON;
    }

    /// Symbol `index` of `table`, named by the entry at file offset `namedAt`.
    bool symbolAt(const SymbolTable& table, uint64_t index, Sym& out, uint64_t namedAt) {
        // For a table of unknown length the count is what fits the file, so this check also keeps
        // the read inside the buffer. Index 0 passes; callers treat it as "no symbol" before they
        // come here.
        if (index >= table.count)
            return fail(format("symbol %llu lies beyond the symbol table %s (%llu entries; named at offset 0x%llx)",
                               static_cast<ull>(index), table.label.c_str(), static_cast<ull>(table.count),
                               static_cast<ull>(namedAt)));
        out = readStruct<Sym>(file_, table.fileOffset + index * sizeof(Sym));
        return true;
    }

    bool symbolName(const SymbolTable& table, uint64_t index, const Sym& sym, Name& out) {
        // Name offset 0 means an unnamed symbol, so the string table is not consulted at all.
        if (sym.st_name == 0) {
            out = Name();
            return true;
        }
        if (table.strings.get(sym.st_name, out)) return true;  // the error text only when needed
        return nameAt(table.strings, sym.st_name, table.stringsLabel,
                      format("symbol %llu of %s", static_cast<ull>(index), table.label.c_str()), out);
    }

    // Adds the named functions and data objects that the file itself defines. Undefined symbols
    // are left out here; the ones the program uses become imports through their relocations.
    bool addSymbols(const SymbolTable& table, bool dynamic) {
        if (!table.present || !table.countKnown) return true;
        for (uint64_t i = 1; i < table.count; ++i) {
            Sym sym;
            if (!symbolAt(table, i, sym, table.fileOffset + i * sizeof(Sym))) return false;
            // The type and binding share one byte, packed alike in both classes, so the ELF32
            // macros are right for 64-bit symbols too.
            unsigned type = ELF32_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_OBJECT) continue;
            if (!isDefined(sym)) continue;
            Symbol s;
            if (!symbolName(table, i, sym, s.name)) return false;
            if (s.name.empty()) continue;
            s.address = sym.st_value;
            s.size = sym.st_size;
            s.isFunction = type != STT_OBJECT;
            unsigned bind = ELF32_ST_BIND(sym.st_info);
            unsigned visibility = ELF32_ST_VISIBILITY(sym.st_other);
            // Being exported takes three things: an entry in the dynamic table, a binding that
            // other modules can see, and a visibility that is neither hidden nor internal. A
            // symbol of the static table is therefore never marked, however global it is.
            s.isExported = dynamic && (bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE) &&
                           (visibility == STV_DEFAULT || visibility == STV_PROTECTED);
            program_.symbols.push_back(std::move(s));
        }
        return true;
    }

    // The static table is read first and the dynamic one after it. A function listed in both is
    // added twice here, and only the second entry can be marked as exported.
    bool readSymbols() {
        for (size_t i = 1; i < shdrs_.size(); ++i) {
            if (shdrs_[i].sh_type != SHT_SYMTAB) continue;
            SymbolTable table;
            if (!symbolTableFromSection(i, table) || !addSymbols(table, false)) return false;
            break;  // a file has one; more (in a hostile file) would only repeat entries
        }
        return addSymbols(dynsym_, true);
    }

    // ---- relocations ---------------------------------------------------------------------

    struct RawRelocation {
        uint64_t fileOffset;  // of the entry, for error lines
        uint64_t offset;
        uint32_t type;
        uint32_t symbol;
        // REL entries have no addend field; theirs is the value already stored in the slot, which
        // applyRelocation and addRelative fetch.
        bool hasAddend;
        int64_t addend;
    };

    /// Reads the table at [address, address + size) of RELA or REL entries; entries inside
    /// [skipFrom, skipTo) are left out (a PLT table some linkers count into DT_RELASZ).
    bool readRelocationTable(uint64_t address, uint64_t size, bool rela, const char* what, uint64_t skipFrom,
                             uint64_t skipTo, std::vector<RawRelocation>& out) {
        uint64_t offset = 0;
        if (!fileOffsetOf(address, size, offset))
            return fail(format("%s at 0x%llx (0x%llx bytes) lies outside the file", what, static_cast<ull>(address),
                               static_cast<ull>(size)));
        uint64_t entry = rela ? sizeof(Rela) : sizeof(Rel);
        // Dividing by the entry size drops an incomplete entry at the end. The whole range was
        // checked above, so the reads in the loop stay within the file.
        uint64_t count = size / entry;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t at = address + i * entry;
            // Left out here because the PLT table is read separately. With 24-byte entries, a
            // table at 0x500 of size 0x90 and a PLT range of 0x560 to 0x590, the last two of its
            // six entries are skipped. Equal limits, as passed for the PLT table itself, skip
            // nothing.
            if (at >= skipFrom && at < skipTo) continue;
            RawRelocation r{};
            if (rela) {
                Rela e = readStruct<Rela>(file_, offset + i * entry);
                r = {offset + i * entry, e.r_offset, T::relType(e.r_info), T::relSym(e.r_info), true,
                     static_cast<int64_t>(e.r_addend)};
            } else {
                Rel e = readStruct<Rel>(file_, offset + i * entry);
                r = {offset + i * entry, e.r_offset, T::relType(e.r_info), T::relSym(e.r_info), false, 0};
            }
            out.push_back(r);
        }
        return true;
    }

    /// RELR: a compact list of relative relocations (addresses and bitmaps of pointer slots).
    bool readRelrTable(uint64_t address, uint64_t size) {
        uint64_t offset = 0;
        if (!fileOffsetOf(address, size, offset))
            return fail(format("RELR relocations at 0x%llx (0x%llx bytes) lie outside the file",
                               static_cast<ull>(address), static_cast<ull>(size)));
        const auto* base = reinterpret_cast<const unsigned char*>(file_.data()) + offset;
        const unsigned word = T::pointer;
        // The first slot that the next bitmap describes; it moves on with each entry.
        uint64_t next = 0;
        for (uint64_t i = 0; i + word <= size; i += word) {
            uint64_t entry = detail::readLittle(base + i, word);
            // An even entry is the address of one slot; an odd one is a bitmap of the slots that
            // follow. In a 64-bit file the entry 0x1000 relocates 0x1000 and sets next to 0x1008.
            // A following 0xB has bits 1 and 3 set, which relocates 0x1008 and 0x1018.
            if ((entry & 1) == 0) {
                addRelative(entry, 0, false);
                next = entry + word;
            } else {
                for (unsigned bit = 1; bit < word * 8; ++bit)
                    if ((entry >> bit) & 1) addRelative(next + (bit - 1) * word, 0, false);
                // A bitmap covers one slot fewer than it has bits, as bit 0 is the marker. The
                // step is taken for unset bits too: 63 slots of 8 bytes take next from 0x1008 to
                // 0x1200.
                next += static_cast<uint64_t>(word * 8 - 1) * word;
            }
        }
        return true;
    }

    /// The value stored in the slot (the implicit addend of a REL relocation); 0 if unreadable.
    uint64_t storedValue(uint64_t address, unsigned size) const {
        // Reads through the placed sections and not the raw file, so placeSections must have run
        // before.
        uint64_t v = 0;
        if (!readProgramValue(program_, address, size, v)) return 0;
        return v;
    }

    // A relative relocation stores the load base plus its addend. Addresses are kept as linked
    // here, so the addend alone is the target.
    void addRelative(uint64_t slot, int64_t addend, bool hasAddend) {
        const unsigned size = T::pointer;
        uint64_t target = hasAddend ? static_cast<uint64_t>(addend) : storedValue(slot, size);
        // A 32-bit addend is signed and was extended to 64 bits: 0x80001000 arrives as
        // 0xFFFFFFFF80001000. The mask restores the address.
        if (size == 4) target &= 0xFFFFFFFFull;
        program_.relocations.push_back({slot, target, size, false, {}});
    }

    // Records one relocation and, if it binds a named symbol from outside or a PLT slot, an import
    // as well. The type numbers are first reduced to a few kinds, so that the rest does not depend
    // on the machine.
    bool applyRelocation(const RawRelocation& r, bool fromPlt) {
        enum class Kind { None, Relative, Absolute, Glob, Jump, Indirect } kind = Kind::None;
        unsigned size = T::pointer;
        if (program_.machine == Machine::Arm64) {
            // Type numbers have a meaning only together with the machine, hence one switch for
            // each. Types not listed, such as those for thread-local storage, keep the kind None.
            switch (r.type) {
                case R_AARCH64_RELATIVE: kind = Kind::Relative; break;
                case R_AARCH64_ABS64: kind = Kind::Absolute; break;
                case R_AARCH64_GLOB_DAT: kind = Kind::Glob; break;
                case R_AARCH64_JUMP_SLOT: kind = Kind::Jump; break;
                case R_AARCH64_IRELATIVE: kind = Kind::Indirect; break;
                default: break;
            }
        } else if (program_.machine == Machine::X86_64) {
            switch (r.type) {
                case R_X86_64_RELATIVE: case R_X86_64_RELATIVE64: kind = Kind::Relative; break;
                case R_X86_64_64: kind = Kind::Absolute; break;
                // The one type here whose slot can be smaller than a pointer: 4 bytes in a 64-bit
                // program.
                case R_X86_64_32: kind = Kind::Absolute; size = 4; break;
                case R_X86_64_GLOB_DAT: kind = Kind::Glob; break;
                case R_X86_64_JUMP_SLOT: kind = Kind::Jump; break;
                case R_X86_64_IRELATIVE: kind = Kind::Indirect; break;
                default: break;
            }
        } else {
            switch (r.type) {
                case R_386_RELATIVE: kind = Kind::Relative; break;
                case R_386_32: kind = Kind::Absolute; break;
                case R_386_GLOB_DAT: kind = Kind::Glob; break;
                case R_386_JMP_SLOT: kind = Kind::Jump; break;
                case R_386_IRELATIVE: kind = Kind::Indirect; break;
                default: break;
            }
        }
        // An unhandled type is skipped without an error, so a program that uses one still loads.
        if (kind == Kind::None) return true;
        if (kind == Kind::Relative) {
            addRelative(r.offset, r.addend, r.hasAddend);
            return true;
        }
        if (kind == Kind::Indirect) {
            // The slot receives what the resolver returns, which the file does not say.
            program_.relocations.push_back({r.offset, 0, size, false, {}});
            return true;
        }
        Sym sym{};
        Name symName;
        // Symbol index 0 means that the relocation has no symbol; sym and symName then stay empty.
        if (r.symbol != 0) {
            if (!dynsym_.present)
                return fail(format("a dynamic relocation names a symbol, but there is no dynamic symbol table "
                                   "(relocation at offset 0x%llx)",
                                   static_cast<ull>(r.fileOffset)));
            if (!symbolAt(dynsym_, r.symbol, sym, r.fileOffset) || !symbolName(dynsym_, r.symbol, sym, symName)) return false;
        }
        bool defined = r.symbol != 0 && isDefined(sym);
        // Only an absolute relocation takes an implicit addend from its slot. What a GOT or PLT
        // slot holds in the file is not an addend: a jump slot usually starts with an address in
        // the PLT, for lazy binding, and adding it would give a wrong target.
        uint64_t addend = r.hasAddend ? static_cast<uint64_t>(r.addend)
                                      : (kind == Kind::Absolute ? storedValue(r.offset, size) : 0);
        Relocation out;
        out.address = r.offset;
        out.size = size;
        out.symbol = symName;
        if (defined) {
            // For an absolute relocation, a symbol at 0x4010 with addend 8 gives the target
            // 0x4018. The other kinds point at the symbol itself, and an explicit addend is
            // ignored.
            out.target = static_cast<uint64_t>(sym.st_value) + (kind == Kind::Absolute ? addend : 0);
            if (size == 4) out.target &= 0xFFFFFFFFull;
        } else if (r.symbol != 0) {
            // The symbol is defined in another module, so the file does not say where the slot
            // will point, and no target is set.
            out.isImportSlot = true;
        } else if (kind == Kind::Absolute) {
            out.target = addend;  // symbol 0: the value is the addend itself
        }
        program_.relocations.push_back(out);

        // A GOT slot of a symbol this file defines itself (an interposable function of a shared
        // object) counts as an import only when a PLT stub jumps through it.
        bool isImport = kind == Kind::Jump || (kind == Kind::Glob && !defined);
        bool ifStub = kind == Kind::Glob && defined;
        (void)fromPlt;
        // An import is found by its name, so a slot whose symbol has none is kept just as a
        // relocation.
        if ((isImport || ifStub) && !symName.empty()) {
            Import imp;
            imp.name = symName;
            // A symbol that this file defines comes from no other library, so the name is left
            // empty even if version data exists.
            imp.library = defined ? Name() : libraryOf(r.symbol);
            imp.slotAddress = r.offset;
            program_.imports.push_back(std::move(imp));
            // Pushed together with the import so that both lists keep the same length;
            // findPltStubs reads them by the same index.
            onlyWithStub_.push_back(ifStub);
        }
        return true;
    }

    // Reads the PLT table first, because its address range is needed to leave the same entries out
    // of the general tables. Its imports also come first in the list.
    bool readRelocations() {
        if (!hasDynamic_) return true;
        std::vector<RawRelocation> plt, other;
        uint64_t pltFrom = 0, pltTo = 0;
        if (dynamic_.has(DT_JMPREL)) {
            // DT_PLTREL tells the format of the PLT table. Without it the usual one for the class
            // is assumed: RELA in 64-bit files, REL in 32-bit ones.
            bool rela = dynamic_.has(DT_PLTREL) ? dynamic_.get(DT_PLTREL) == DT_RELA : T::pointer == 8;
            pltFrom = dynamic_.get(DT_JMPREL);
            uint64_t size = dynamic_.get(DT_PLTRELSZ);
            pltTo = pltFrom + size;
            if (!readRelocationTable(pltFrom, size, rela, "PLT relocations", 0, 0, plt)) return false;
        }
        if (dynamic_.has(DT_RELA)) {
            if (dynamic_.has(DT_RELAENT) && dynamic_.get(DT_RELAENT) != sizeof(Rela))
                return fail(format("unexpected relocation entry size %llu (offset 0x%llx)",
                                   static_cast<ull>(dynamic_.get(DT_RELAENT)),
                                   static_cast<ull>(dynamic_.offsetOf(DT_RELAENT))));
            if (!readRelocationTable(dynamic_.get(DT_RELA), dynamic_.get(DT_RELASZ), true, "relocations", pltFrom,
                                     pltTo, other))
                return false;
        }
        if (dynamic_.has(DT_REL)) {
            if (dynamic_.has(DT_RELENT) && dynamic_.get(DT_RELENT) != sizeof(Rel))
                return fail(format("unexpected relocation entry size %llu (offset 0x%llx)",
                                   static_cast<ull>(dynamic_.get(DT_RELENT)),
                                   static_cast<ull>(dynamic_.offsetOf(DT_RELENT))));
            if (!readRelocationTable(dynamic_.get(DT_REL), dynamic_.get(DT_RELSZ), false, "relocations", pltFrom,
                                     pltTo, other))
                return false;
        }
        for (const RawRelocation& r : plt)
            if (!applyRelocation(r, true)) return false;
        for (const RawRelocation& r : other)
            if (!applyRelocation(r, false)) return false;
        // RELR entries are relative relocations without symbols, so they add no imports and need
        // no dynamic symbol table.
        if (dynamic_.has(DT_RELR)) {
            if (dynamic_.has(DT_RELRENT) && dynamic_.get(DT_RELRENT) != T::pointer)
                return fail(format("unexpected RELR entry size %llu (offset 0x%llx)",
                                   static_cast<ull>(dynamic_.get(DT_RELRENT)),
                                   static_cast<ull>(dynamic_.offsetOf(DT_RELRENT))));
            if (!readRelrTable(dynamic_.get(DT_RELR), dynamic_.get(DT_RELRSZ))) return false;
        }
        return true;
    }

    // ---- PLT stubs -----------------------------------------------------------------------

    /// Finds, for every import slot, the first stub that jumps through it, in the sections of
    /// import stubs (.plt, .plt.sec, .plt.got...): the decoder of the machine knows their shape.
    bool findPltStubs() {
        std::unordered_map<uint64_t, size_t> bySlot;
        // emplace keeps the first import of a slot. PLT relocations were applied first, so an
        // import from there wins over a later one for the same slot.
        for (size_t i = 0; i < program_.imports.size(); ++i) bySlot.emplace(program_.imports[i].slotAddress, i);
        // Passed on because stubs of position-independent i386 code address their slot relative to
        // the GOT base. It is 0 when the tag is missing.
        const uint64_t gotBase = dynamic_.get(DT_PLTGOT);
        std::unique_ptr<InstructionDecoder> decoder = makeDecoder(program_.machine);
        // Called by the decoder with a stub's start and the slot it jumps through. The result
        // tells whether the stub was taken: false for a slot that belongs to no import and for an
        // import that already has a stub, so the first one found stays.
        auto found = [&](uint64_t start, uint64_t slot) {
            auto it = bySlot.find(slot);
            if (it == bySlot.end() || program_.imports[it->second].thunkAddress != 0) return false;
            program_.imports[it->second].thunkAddress = start;
            return true;
        };
        for (const Section& s : program_.sections) {
            if (!s.executable) continue;
            // Matches ".plt" itself and names that begin with ".plt."; a name such as ".pltx" does
            // not count.
            if (!sectionsFromSegments_ && s.name != ".plt" && s.name.rfind(".plt.", 0) != 0) continue;
            decoder->findImportStubs(s.bytes.data(), s.bytes.size(), s.address, gotBase, found);
        }
        // Drops the imports that were kept on condition of a stub and got none. From here on
        // onlyWithStub_ no longer matches program_.imports and must not be used with it.
        std::vector<Import> kept;
        for (size_t i = 0; i < program_.imports.size(); ++i)
            if (!onlyWithStub_[i] || program_.imports[i].thunkAddress != 0) kept.push_back(std::move(program_.imports[i]));
        program_.imports = std::move(kept);
        return true;
    }

    // ---- entry points --------------------------------------------------------------------

    /// The functions of an initialiser or finaliser array: each slot's relocation target, or
    /// the value stored in it. Only the slots with file contents or a relocation can hold one
    /// (the rest read as 0), which bounds the work for an array in a huge zero-filled section.
    void addArrayEntries(uint64_t address, uint64_t size) {
        const Section* s = findSection(program_, address);
        if (!s) return;
        uint64_t offset = address - s->address;
        // The array is cut off at the end of the section that holds its start, so a false size
        // cannot lead the walk into other sections.
        uint64_t room = std::min<uint64_t>(size, s->size - offset);
        // An ordered map, because the end of the walk needs all relocated slots from a given
        // address on.
        std::map<uint64_t, uint64_t> relocated;
        for (const Relocation& r : program_.relocations)
            if (r.address >= address && r.address - address < room) relocated.emplace(r.address, r.target);
        // How many of the array's bytes are backed by file contents; slots past this would read as
        // 0.
        uint64_t stored = offset < s->bytes.size() ? std::min<uint64_t>(room, s->bytes.size() - offset) : 0;
        const uint64_t none = T::pointer == 8 ? ~0ull : 0xFFFFFFFFull;
        auto add = [&](uint64_t value) {
            // 0 and the all-ones value are empty slots or end marks, not functions. This also
            // drops relocated slots without a known target, such as those of imports.
            if (value != 0 && value != none) program_.entryPoints.push_back(value);
        };
        for (uint64_t off = 0; off + T::pointer <= room; off += T::pointer) {
            uint64_t slot = address + off;
            auto it = relocated.find(slot);
            // A relocation has priority over the stored value, because with explicit addends the
            // slot in the file often holds 0.
            if (it != relocated.end()) {
                add(it->second);
            } else if (off + T::pointer <= stored) {
                add(storedValue(slot, T::pointer));
            } else {
                // Beyond the file contents only relocated slots remain.
                for (auto r = relocated.lower_bound(slot); r != relocated.end(); ++r)
                    if ((r->first - address) % T::pointer == 0) add(r->second);
                break;
            }
        }
    }

    // Collects the addresses where the system starts running code of this file and sets the flags
    // that describe its kind. It must run after the relocations, whose targets fill the
    // initialiser arrays of position-independent files.
    bool readEntryPoints() {
        program_.entryPoints.push_back(header_.e_entry);
        if (hasDynamic_) {
            if (dynamic_.has(DT_INIT)) program_.entryPoints.push_back(dynamic_.get(DT_INIT));
            if (dynamic_.has(DT_FINI)) program_.entryPoints.push_back(dynamic_.get(DT_FINI));
            if (dynamic_.has(DT_PREINIT_ARRAY))
                addArrayEntries(dynamic_.get(DT_PREINIT_ARRAY), dynamic_.get(DT_PREINIT_ARRAYSZ));
            if (dynamic_.has(DT_INIT_ARRAY)) addArrayEntries(dynamic_.get(DT_INIT_ARRAY), dynamic_.get(DT_INIT_ARRAYSZ));
            if (dynamic_.has(DT_FINI_ARRAY)) addArrayEntries(dynamic_.get(DT_FINI_ARRAY), dynamic_.get(DT_FINI_ARRAYSZ));
        } else {
            // Without a dynamic section the arrays can be found only by their section types, as in
            // a statically linked program.
            for (uint32_t type : {SHT_PREINIT_ARRAY, SHT_INIT_ARRAY, SHT_FINI_ARRAY})
                for (size_t i = 1; i < shdrs_.size(); ++i)
                    if (shdrs_[i].sh_type == type) addArrayEntries(shdrs_[i].sh_addr, shdrs_[i].sh_size);
        }
        program_.isPositionIndependent = header_.e_type == ET_DYN;
        bool pie = (dynamic_.get(DT_FLAGS_1) & DF_1_PIE) != 0;
        // ET_DYN covers both shared objects and position-independent executables. The PIE flag
        // settles it when present; otherwise a file that asks for an interpreter counts as a
        // program, unless it has a SONAME. That exception keeps a library such as glibc's
        // libc.so.6, which has both, a library.
        program_.isLibrary = header_.e_type == ET_DYN && !pie && (!hasInterpreter_ || dynamic_.has(DT_SONAME));
        return true;
    }

    const std::string& name_;
    std::string_view file_;
    Error error_;
    Program program_;
    Ehdr header_{};
    std::vector<Shdr> shdrs_;
    std::vector<Phdr> phdrs_;
    std::vector<std::string> sectionNames_;
    // Wider than the 16-bit header fields, because under extended numbering this value and the
    // next come from 32-bit fields of section header 0.
    uint64_t shstrndx_ = 0;
    uint64_t phnum_ = 0;
    std::vector<Mapping> mappings_;
    bool hasInterpreter_ = false;
    bool sectionsFromSegments_ = false;
    bool hasDynamic_ = false;
    DynamicInfo dynamic_;
    SymbolTable dynsym_;
    // Keyed by the version number without its hidden flag. While it is empty, libraryOf returns at
    // once and versymAddress_ is not used.
    std::unordered_map<uint16_t, Name> versionLibrary_;
    // One Name per distinct text read from the file's string tables.
    NameTable names_;
    std::vector<bool> onlyWithStub_;  // parallel to program_.imports until the stubs are found
    uint64_t versymAddress_ = 0;
};

}  // namespace

// Checks the identification bytes, which have the same layout in both classes, and then lets the
// class byte choose the reader. The bytes are not copied; the reader refers to the caller's
// strings, which live until load() has returned.
Result<Program> loadElf(const std::string& name, const std::string& bytes) {
    using detail::loadError;
    // The size is tested first, so that neither the magic comparison nor the class and encoding
    // bytes below are read from a file that is too short.
    if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return loadError(name, bytes.size() < EI_NIDENT
                                   ? format("truncated ELF header (the file ends at offset 0x%zx)", bytes.size())
                                   : std::string("not an ELF file"));
    if (bytes.size() > 0xFFFFFFFFull) return loadError(name, "the file is larger than 4 GiB");
    unsigned char cls = static_cast<unsigned char>(bytes[EI_CLASS]);
    unsigned char data = static_cast<unsigned char>(bytes[EI_DATA]);
    if (data != ELFDATA2LSB)
        return loadError(name, data == ELFDATA2MSB
                                   ? format("big-endian ELF files are not supported (offset 0x%x)", EI_DATA)
                                   : format("unknown ELF data encoding %u (offset 0x%x)", data, EI_DATA));
    if (cls == ELFCLASS32) return ElfReader<Elf32Types>(name, bytes).load();
    if (cls == ELFCLASS64) return ElfReader<Elf64Types>(name, bytes).load();
    return loadError(name, format("unknown ELF class %u (offset 0x%x)", cls, EI_CLASS));
}

}  // namespace qm::bin
