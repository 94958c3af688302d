/*
 * Turns the bytes of a PE file into a Program: sections at their loaded addresses, symbols, entry
 * points, imports with their thunks, and relocations. loadPe checks the signature and size, then
 * PeReader::load runs a fixed chain of steps that share the reader's fields and stop at the first
 * failure. The header step fills the offsets, counts and directories; section placement then fills
 * program_.sections, and the later steps read that loaded image by address instead of the raw
 * file. Symbols come after exports, and the thunk search comes last because it needs imports,
 * symbols and relocated bytes.
 */
#include "binhost/PeLoader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "binhost/LoaderSupport.h"

namespace qm::bin {
namespace {

using detail::format;
using detail::PendingSection;
using detail::rangeInFile;
using detail::readLittle;
using detail::StringTable;
using detail::tableInFile;
using ull = unsigned long long;

// The layout of the PE/COFF headers, as offsets of the fields this loader reads.
namespace pe {
constexpr uint32_t DosHeaderSize = 0x40;
constexpr uint32_t DosNewHeaderOffset = 0x3c;     // e_lfanew
constexpr uint32_t FileHeaderSize = 20;           // after the 4-byte "PE\0\0" signature
constexpr uint16_t MachineI386 = 0x014c;
constexpr uint16_t MachineAmd64 = 0x8664;
constexpr uint16_t CharacteristicDll = 0x2000;
constexpr uint16_t MagicPe32 = 0x10b;
constexpr uint16_t MagicPe32Plus = 0x20b;
constexpr uint16_t DllDynamicBase = 0x0040;
constexpr uint32_t SectionHeaderSize = 40;
constexpr uint32_t SymbolSize = 18;
constexpr uint32_t ScnCode = 0x00000020;
constexpr uint32_t ScnDiscardable = 0x02000000;
constexpr uint32_t ScnExecute = 0x20000000;
constexpr uint32_t ScnRead = 0x40000000;
constexpr uint32_t ScnWrite = 0x80000000;
constexpr unsigned DirExport = 0;
constexpr unsigned DirImport = 1;
constexpr unsigned DirBaseReloc = 5;
constexpr unsigned DirTls = 9;
constexpr unsigned DirectoryCount = 16;
constexpr unsigned RelAbsolute = 0;
constexpr unsigned RelHighLow = 3;
constexpr unsigned RelDir64 = 10;
constexpr uint8_t ClassExternal = 2;
constexpr uint8_t ClassStatic = 3;
constexpr uint16_t TypeFunction = 0x20;  // complex type "function" in bits 4-5
}  // namespace pe

// One entry of the optional header's data directory. Entries past the count the file declares keep
// their zeros, and the readers take an rva of 0 as "this table is absent".
struct Directory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

// The fields kept from a 40-byte section header. rawName has no terminating NUL when the name
// fills all 8 bytes, so it must be read with a length limit.
struct SectionHeader {
    char rawName[8];
    uint32_t virtualSize, virtualAddress, rawSize, rawOffset, characteristics;
};

// Holds the state of one load. The steps append to program_ and load() moves it out at the end, so
// an instance serves for a single call.
class PeReader {
public:
    // Keeps a reference to the name and a view of the bytes, not copies: both must outlive the
    // call to load().
    PeReader(const std::string& name, std::string_view file) : name_(name), file_(file) {}

    // The && chain fixes the order and skips the remaining steps once one returns false; by then
    // that step has set error_. Moving a step needs care: string tables must exist before section
    // names are resolved, sections before anything is looked up by address, and exports before
    // readSymbols appends them.
    Result<Program> load() {
        bool ok = readHeaders() && readSymbolStrings() && placeSections() && readExports() && readImports() &&
                  readBaseRelocations() && readTls() && readSymbols() && findThunks();
        if (!ok) return error_;
        detail::finishProgram(program_);
        // program_ is a member, so returning it without std::move would copy it.
        return std::move(program_);
    }

private:
    // Returns false so that a step can record its error and stop in one statement, `return
    // fail(...)`.
    bool fail(const std::string& what) {
        error_ = detail::loadError(name_, what);
        return false;
    }

    // Does no bounds check. Callers first establish that the range lies in the file, with
    // rangeInFile or tableInFile, and only then use at() or the u16, u32 and u64 readers built on
    // it.
    const unsigned char* at(uint64_t offset) const {
        return reinterpret_cast<const unsigned char*>(file_.data()) + offset;
    }
    uint64_t u16(uint64_t offset) const { return readLittle(at(offset), 2); }
    uint64_t u32(uint64_t offset) const { return readLittle(at(offset), 4); }
    uint64_t u64(uint64_t offset) const { return readLittle(at(offset), 8); }

    // ---- headers -------------------------------------------------------------------------

    bool readHeaders() {
        if (file_.size() < pe::DosHeaderSize)
            return fail(format("truncated DOS header (the file ends at offset 0x%zx, the header needs 0x%llx bytes)",
                               file_.size(), static_cast<ull>(pe::DosHeaderSize)));
        uint64_t peOffset = u32(pe::DosNewHeaderOffset);
        // The 4 signature bytes and the 20-byte file header are checked together, so the
        // fixed-offset reads from fh below need no further test.
        if (!rangeInFile(peOffset, 4 + pe::FileHeaderSize, file_.size()))
            return fail(format("truncated PE header (the PE header at 0x%llx lies past the end of the file)",
                               static_cast<ull>(peOffset)));
        if (std::memcmp(at(peOffset), "PE\0\0", 4) != 0)
            return fail(format("no PE signature at 0x%llx (an MS-DOS program?)", static_cast<ull>(peOffset)));
        uint64_t fh = peOffset + 4;
        uint16_t machine = static_cast<uint16_t>(u16(fh));
        sectionCount_ = static_cast<uint32_t>(u16(fh + 2));
        symbolTableOffset_ = u32(fh + 8);
        symbolCount_ = u32(fh + 12);
        uint64_t optionalSize = u16(fh + 16);
        uint16_t characteristics = static_cast<uint16_t>(u16(fh + 18));
        uint64_t oh = fh + pe::FileHeaderSize;
        // At least 2 bytes are needed because the magic is read before its value tells which full
        // size to demand.
        if (!rangeInFile(oh, optionalSize, file_.size()) || optionalSize < 2)
            return fail(format("truncated optional header (0x%llx bytes at 0x%llx)", static_cast<ull>(optionalSize),
                               static_cast<ull>(oh)));
        uint16_t magic = static_cast<uint16_t>(u16(oh));
        // The machine and the magic must agree, because the magic alone decides the field offsets
        // and pointer width used from here on.
        if (machine == pe::MachineI386) {
            program_.machine = Machine::X86;
            if (magic != pe::MagicPe32)
                return fail(format("an i386 program needs a PE32 optional header (magic 0x%x at offset 0x%llx)", magic,
                                   static_cast<ull>(oh)));
        } else if (machine == pe::MachineAmd64) {
            program_.machine = Machine::X86_64;
            if (magic != pe::MagicPe32Plus)
                return fail(format("an x86-64 program needs a PE32+ optional header (magic 0x%x at offset 0x%llx)",
                                   magic, static_cast<ull>(oh)));
        } else {
            return fail(format("unsupported machine 0x%x, only i386 and x86-64 (offset 0x%llx)", machine,
                               static_cast<ull>(fh)));
        }
        const bool plus = magic == pe::MagicPe32Plus;
        // Size of the fixed part of the optional header. Requiring it in full covers the reads up
        // to the directory count, which is the last 4 bytes before the directories: offset 108 for
        // PE32+, 92 for PE32.
        const uint64_t directoriesAt = plus ? 112 : 96;
        if (optionalSize < directoriesAt)
            return fail(format("truncated optional header (0x%llx bytes at 0x%llx, at least 0x%llx needed)",
                               static_cast<ull>(optionalSize), static_cast<ull>(oh), static_cast<ull>(directoriesAt)));
        entryRva_ = u32(oh + 16);
        // PE32+ has an 8-byte base at offset 24; PE32 has a 4-byte base at 28, after a field that
        // PE32+ lacks. The fields read at 16, 56 and 70 sit at the same offsets in both layouts.
        imageBase_ = plus ? u64(oh + 24) : u32(oh + 28);
        imageSize_ = u32(oh + 56);
        // Must come after both imageBase_ and imageSize_ are read and before program_.imageBase is
        // set below, which is to receive the loaded base and not the linked one.
        chooseBase();
        uint16_t dllCharacteristics = static_cast<uint16_t>(u16(oh + 70));
        uint64_t directoryCount = u32(oh + directoriesAt - 4);
        // The declared count is capped by the array size and by what the header has room for. A
        // PE32+ header of 240 bytes leaves (240 - 112) / 8 = 16 entries; one of 128 bytes leaves
        // 2, whatever count it declares.
        directoryCount = std::min<uint64_t>({directoryCount, pe::DirectoryCount, (optionalSize - directoriesAt) / 8});
        for (uint64_t i = 0; i < directoryCount; ++i) {
            directories_[i].rva = static_cast<uint32_t>(u32(oh + directoriesAt + 8 * i));
            directories_[i].size = static_cast<uint32_t>(u32(oh + directoriesAt + 8 * i + 4));
        }
        // The section table follows the optional header at its declared size, not at the size of
        // the fields read here.
        sectionTableOffset_ = oh + optionalSize;
        if (!tableInFile(sectionTableOffset_, sectionCount_, pe::SectionHeaderSize, file_.size()))
            return fail(format("section table runs past the end of the file (offset 0x%llx, %u entries)",
                               static_cast<ull>(sectionTableOffset_), sectionCount_));

        program_.path = name_;
        program_.format = Format::Pe;
        program_.imageBase = imageBase_;
        program_.isLibrary = (characteristics & pe::CharacteristicDll) != 0;
        program_.isPositionIndependent = (dllCharacteristics & pe::DllDynamicBase) != 0;
        pointer_ = plus ? 8 : 4;
        return true;
    }

    /// Addresses in the analysis are 32-bit. An image linked above 4 GiB (64-bit Windows
    /// programs at 0x140000000, DLLs at 0x180000000) that spans less than that is loaded as the
    /// system loader would load it at another base: at its base's low 32 bits where the whole
    /// image then stays below 0xFFFFFFFF, else at detail::RebasedImageBase. The base relocations are
    /// applied to the loaded bytes (readBaseRelocations), and the linked base is kept in
    /// Program::rebasedFrom.
    void chooseBase() {
        constexpr uint64_t Limit = 0xFFFFFFFFull;
        // Comparing against Limit - imageBase_ avoids adding two file-supplied values. The first
        // test must stand first, or that subtraction would wrap for a base above the limit.
        if (imageBase_ <= Limit && imageSize_ <= Limit - imageBase_) return;  // fits as linked
        uint64_t base = detail::baseBelow4GiB(imageBase_, imageSize_);
        if (base == 0) return;  // cannot fit: placeSections refuses it
        // linkedBase_ and rebasedFrom are set only on this path, so a rebasedFrom of 0 tells the
        // later steps that no address has to be moved.
        linkedBase_ = imageBase_;
        imageBase_ = base;
        program_.rebasedFrom = linkedBase_;
    }

    /// An address read from the image as linked, moved with the image when it was rebased; an
    /// address outside the linked image stays as it is.
    uint64_t loadedAddress(uint64_t linked) const {
        if (program_.rebasedFrom == 0 || linked < linkedBase_ || linked - linkedBase_ >= imageSize_)
            return linked;
        return linked - linkedBase_ + imageBase_;
    }

    /// The COFF string table (after the symbol table), which also holds long section names.
    /// strip leaves it behind an empty symbol table (the header's pointer kept, the count 0).
    bool readSymbolStrings() {
        if (symbolTableOffset_ == 0) return true;
        if (!tableInFile(symbolTableOffset_, symbolCount_, pe::SymbolSize, file_.size()))
            return fail(format("symbol table runs past the end of the file (offset 0x%llx, %llu entries)",
                               static_cast<ull>(symbolTableOffset_), static_cast<ull>(symbolCount_)));
        uint64_t strings = symbolTableOffset_ + symbolCount_ * pe::SymbolSize;
        if (!rangeInFile(strings, 4, file_.size())) return true;  // no string table: short names only
        // The size field counts its own 4 bytes, and name offsets are measured from its start. The
        // first usable offset is therefore 4, and a size below 4 is treated as no table.
        uint64_t size = u32(strings);
        if (size < 4) return true;
        if (!rangeInFile(strings, size, file_.size()))
            return fail(format("string table runs past the end of the file (offset 0x%llx, size 0x%llx)",
                               static_cast<ull>(strings), static_cast<ull>(size)));
        strings_ = StringTable(file_.data() + strings, static_cast<size_t>(size), &names_);
        return true;
    }

    template <class Text>
    bool longName(uint64_t offset, const std::string& what, Text& out) {
        if (strings_.get(offset, out) && offset >= 4) return true;
        if (offset < 4 || offset >= strings_.size())
            return fail(format("%s has its name outside the string table (offset 0x%llx, table of 0x%zx bytes)",
                               what.c_str(), static_cast<ull>(offset), strings_.size()));
        return fail(format("%s has a name that runs past the end of the string table (offset 0x%llx)", what.c_str(),
                           static_cast<ull>(offset)));
    }

    // Reads each section header, collects the sections to load in `pending`, and hands them to
    // detail::placeSections together with the file. Later steps find their data through the
    // sections this puts in program_.
    bool placeSections() {
        std::vector<PendingSection> pending;
        headers_.resize(sectionCount_);
        for (uint32_t i = 0; i < sectionCount_; ++i) {
            uint64_t sh = sectionTableOffset_ + static_cast<uint64_t>(i) * pe::SectionHeaderSize;
            // headers_ gets an entry for every header, including sections that are not loaded,
            // because COFF symbols refer to sections by their position in this table.
            SectionHeader& h = headers_[i];
            std::memcpy(h.rawName, at(sh), 8);
            h.virtualSize = static_cast<uint32_t>(u32(sh + 8));
            h.virtualAddress = static_cast<uint32_t>(u32(sh + 12));
            h.rawSize = static_cast<uint32_t>(u32(sh + 16));
            h.rawOffset = static_cast<uint32_t>(u32(sh + 20));
            h.characteristics = static_cast<uint32_t>(u32(sh + 36));

            // A long name ("/4") is an offset into the string table. strip removes the table
            // (or leaves it where the header no longer points) but keeps the names: a name the
            // table cannot give stays as written, as other readers of such files show it.
            std::string secName(h.rawName, strnlen(h.rawName, 8));
            // "/12" gives 1 * 10 + 2 = offset 12. At most seven digits fit after the slash, so the
            // sum cannot overflow; a character that is no digit leaves the name as written.
            if (secName.size() > 1 && secName[0] == '/') {
                uint64_t offset = 0;
                bool digits = true;
                for (size_t k = 1; k < secName.size(); ++k) {
                    if (secName[k] < '0' || secName[k] > '9') digits = false;
                    else offset = offset * 10 + static_cast<uint64_t>(secName[k] - '0');
                }
                std::string full;
                if (digits && offset >= 4 && strings_.get(offset, full)) secName = full;
            }
            sectionNames_.push_back(secName);
            // Debugging data is discarded by the loader and never addressed by the code.
            if ((h.characteristics & pe::ScnDiscardable) && secName.rfind(".debug", 0) == 0) continue;

            PendingSection p;
            p.section.name = secName;
            p.section.address = imageBase_ + h.virtualAddress;
            // A virtual size of 0 falls back to the raw size, so the section still covers its file
            // contents.
            p.section.size = h.virtualSize != 0 ? h.virtualSize : h.rawSize;
            p.section.readable = (h.characteristics & pe::ScnRead) != 0;
            p.section.writable = (h.characteristics & pe::ScnWrite) != 0;
            p.section.executable = (h.characteristics & (pe::ScnExecute | pe::ScnCode)) != 0;
            if (h.rawOffset != 0 && h.rawSize != 0) {
                p.fileOffset = h.rawOffset;
                // Raw sizes are usually rounded up to the file alignment, so padding beyond the
                // section's size is cut: raw 0x200 with virtual 0x1a4 takes 0x1a4 bytes. With
                // virtual 0x1000 all 0x200 bytes are taken, and the rest of the section has no
                // file contents.
                p.fileSize = std::min<uint64_t>(h.rawSize, p.section.size);
                if (!rangeInFile(p.fileOffset, p.fileSize, file_.size()))
                    return fail(format("section %s runs past the end of the file (offset 0x%llx, size 0x%llx)",
                                       secName.c_str(), static_cast<ull>(p.fileOffset), static_cast<ull>(p.fileSize)));
            }
            pending.push_back(std::move(p));
        }
        Status placed = detail::placeSections(name_, pending, file_, program_);
        if (!placed) error_ = placed.error();
        return placed.ok();
    }

    // ---- reading the loaded image by RVA -------------------------------------------------

    uint64_t va(uint64_t rva) const { return imageBase_ + rva; }

    /// The file-backed bytes [address, address + size) of one section, or nullptr.
    /// The file offset of the bytes at `rva`, for error lines: through the section whose file
    /// contents hold it (the headers map to themselves), or 0 when none does.
    uint64_t rawOffsetOf(uint64_t rva) const {
        // Compares with rawSize, not the virtual size, since only that part has a place in the
        // file. With a section at RVA 0x1000 and raw offset 0x400, RVA 0x1010 gives 0x410.
        for (const SectionHeader& h : headers_)
            if (rva >= h.virtualAddress && rva - h.virtualAddress < h.rawSize) return h.rawOffset + (rva - h.virtualAddress);
        return rva < file_.size() ? rva : 0;
    }

    // Returns the file-backed bytes [address, address + size) when they lie within one section,
    // else nullptr; the zero-filled end of a section does not count. The pointer refers into
    // Section::bytes, so it stays valid while those vectors are not resized. Relocation only
    // overwrites bytes in place.
    const uint8_t* contents(uint64_t address, uint64_t size) const {
        const Section* s = findSection(program_, address);
        if (!s) return nullptr;
        uint64_t offset = address - s->address;
        // The offset is tested first so that the subtraction cannot wrap; adding offset and size
        // instead could overflow with a large size from the file.
        if (offset > s->bytes.size() || size > s->bytes.size() - offset) return nullptr;
        return s->bytes.data() + offset;
    }

    /// A NUL-terminated name in the image. A name that runs into the zero-filled end of its
    /// section ends there; one that runs to the end of the section is refused.
    bool imageName(uint64_t address, const std::string& what, Name& out) {
        const Section* s = findSection(program_, address);
        if (!s)
            return fail(format("%s lies outside the sections (0x%llx)", what.c_str(), static_cast<ull>(address)));
        uint64_t offset = address - s->address;
        // String tables are built on first use and kept per section, keyed by its index in
        // program_.sections. They are given the section's own bytes, so sections must not be
        // reordered or resized while names are still being read.
        size_t index = static_cast<size_t>(s - program_.sections.data());
        auto found = sectionStrings_.find(index);
        if (found == sectionStrings_.end())
            found = sectionStrings_
                        .emplace(index, StringTable(reinterpret_cast<const char*>(s->bytes.data()), s->bytes.size(),
                                                    &names_))
                        .first;
        if (found->second.get(offset, out)) return true;
        if (s->bytes.size() < s->size) {  // the rest of the section reads as zeros
            // Clamping handles a name that starts in the zero-filled end: no bytes are left and
            // the name is empty. With 0x200 bytes in a section of size 0x1000, an unterminated
            // name at offset 0x1f8 yields its 8 stored characters.
            size_t from = static_cast<size_t>(std::min<uint64_t>(offset, s->bytes.size()));
            out = names_.intern(std::string_view(reinterpret_cast<const char*>(s->bytes.data()) + from,
                                                 std::min(s->bytes.size() - from, detail::MaxNameLength)));
            return true;
        }
        return fail(format("%s at 0x%llx runs past the end of section %s", what.c_str(), static_cast<ull>(address),
                           s->name.c_str()));
    }

    // ---- exports -------------------------------------------------------------------------

    bool readExports() {
        const Directory& d = directories_[pe::DirExport];
        if (d.rva == 0 || d.size == 0) return true;
        const uint8_t* dir = contents(va(d.rva), 40);
        if (!dir) return fail(format("export directory at 0x%llx lies outside the file", static_cast<ull>(va(d.rva))));
        uint64_t functionCount = readLittle(dir + 20, 4);
        uint64_t nameCount = readLittle(dir + 24, 4);
        uint64_t functionsRva = readLittle(dir + 28, 4);
        uint64_t namesRva = readLittle(dir + 32, 4);
        uint64_t ordinalsRva = readLittle(dir + 36, 4);
        const uint8_t* functions = contents(va(functionsRva), functionCount * 4);
        const uint8_t* names = contents(va(namesRva), nameCount * 4);
        const uint8_t* ordinals = contents(va(ordinalsRva), nameCount * 2);
        // A null pointer is an error only when the matching count is not 0, since an empty table
        // may have any RVA.
        if ((functionCount && !functions) || (nameCount && (!names || !ordinals)))
            return fail(format("export tables (%llu functions, %llu names) lie outside the file (export directory at "
                               "offset 0x%llx)",
                               static_cast<ull>(functionCount), static_cast<ull>(nameCount),
                               static_cast<ull>(rawOffsetOf(d.rva))));
        for (uint64_t i = 0; i < nameCount; ++i) {
            // Names and ordinals are parallel arrays, and the ordinal entry is a zero-based index
            // into the function table. If entry 2 of the ordinals holds 5, name 2 belongs to
            // function 5.
            uint64_t index = readLittle(ordinals + 2 * i, 2);
            if (index >= functionCount) continue;
            uint64_t rva = readLittle(functions + 4 * index, 4);
            if (rva == 0) continue;
            // An RVA that points back into the export directory refers to a forwarder string, not
            // to code or data.
            if (rva >= d.rva && rva - d.rva < d.size) continue;  // forwarded to another DLL
            Symbol s;
            if (!imageName(va(readLittle(names + 4 * i, 4)), format("export name %llu", static_cast<ull>(i)), s.name))
                return false;
            s.address = va(rva);
            const Section* sec = findSection(program_, s.address);
            s.isFunction = sec && sec->executable;
            s.isExported = true;
            exports_.push_back(std::move(s));
        }
        return true;
    }

    // ---- imports -------------------------------------------------------------------------

    bool readImports() {
        const Directory& d = directories_[pe::DirImport];
        if (d.rva == 0) return true;
        // The count runs over all libraries together and includes each table's closing zero.
        // Descriptors could point at the same entries again and again, and this bound limits the
        // work: a 4096-byte PE32 file may have at most 4096 / 4 = 1024.
        const uint64_t limit = file_.size() / pointer_;  // a real file holds every entry once
        uint64_t entries = 0;
        for (uint64_t k = 0;; ++k) {
            const uint8_t* desc = contents(va(d.rva + 20 * k), 20);
            if (!desc)
                return fail(format("import directory entry %llu at 0x%llx lies outside the file", static_cast<ull>(k),
                                   static_cast<ull>(va(d.rva + 20 * k))));
            uint64_t lookupRva = readLittle(desc, 4);
            uint64_t nameRva = readLittle(desc + 12, 4);
            uint64_t slotsRva = readLittle(desc + 16, 4);
            if (lookupRva == 0 && nameRva == 0 && slotsRva == 0) break;
            Name library;
            if (!imageName(va(nameRva), format("name of imported library %llu", static_cast<ull>(k)), library))
                return false;
            // The lookup table is preferred because the address table of a bound image may already
            // hold addresses instead of name references. Without a lookup table, the address table
            // serves for both.
            uint64_t tableRva = lookupRva != 0 ? lookupRva : slotsRva;
            for (uint64_t i = 0;; ++i) {
                if (++entries > limit)
                    return fail(format("the import tables hold more entries than the file has room for (import "
                                       "directory entry %llu at offset 0x%llx)",
                                       static_cast<ull>(k), static_cast<ull>(rawOffsetOf(d.rva + 20 * k))));
                const uint8_t* entry = contents(va(tableRva + i * pointer_), pointer_);
                if (!entry)
                    return fail(format("import table of %s runs past the end of its section (import directory entry "
                                       "%llu at offset 0x%llx)",
                                       library.c_str(), static_cast<ull>(k), static_cast<ull>(rawOffsetOf(d.rva + 20 * k))));
                uint64_t value = readLittle(entry, pointer_);
                if (value == 0) break;
                Import imp;
                imp.library = library;
                // The slot is in the address table even when the name came from the lookup table,
                // because code jumps and calls through it. Both tables use the same index: entry 3
                // of a PE32+ image is at slotsRva + 24.
                imp.slotAddress = va(slotsRva + i * pointer_);
                // The top bit of an entry, at the pointer's width, marks an import by ordinal,
                // with the number in the low 16 bits.
                uint64_t ordinalFlag = pointer_ == 8 ? 1ull << 63 : 1ull << 31;
                if (value & ordinalFlag) {
                    imp.ordinal = static_cast<uint32_t>(value & 0xffff);
                    imp.name = format("ordinal_%u", imp.ordinal);
                } else if (!imageName(va((value & 0x7fffffff) + 2),
                                      format("imported name %llu of %s", static_cast<ull>(i), library.c_str()),
                                      imp.name)) {
                    return false;
                }
                Relocation slot;
                slot.address = imp.slotAddress;
                slot.size = pointer_;
                slot.isImportSlot = true;
                slot.symbol = imp.name;
                program_.relocations.push_back(std::move(slot));
                program_.imports.push_back(std::move(imp));
            }
        }
        return true;
    }

    // ---- base relocations ----------------------------------------------------------------

    bool readBaseRelocations() {
        const Directory& d = directories_[pe::DirBaseReloc];
        if (d.rva == 0 || d.size == 0) return true;
        const uint8_t* table = contents(va(d.rva), d.size);
        if (!table)
            return fail(format("base relocations at 0x%llx (0x%x bytes) lie outside the file",
                               static_cast<ull>(va(d.rva)), d.size));
        uint64_t pos = 0;
        while (pos + 8 <= d.size) {
            uint64_t page = readLittle(table + pos, 4);
            uint64_t blockSize = readLittle(table + pos + 4, 4);
            // A block's size includes its 8-byte header. Refusing smaller sizes guarantees that
            // pos advances, and the upper bound keeps the entry loop inside the table.
            if (blockSize < 8 || blockSize > d.size - pos)
                return fail(format("base relocation block at 0x%llx has a bad size (0x%llx bytes)",
                                   static_cast<ull>(va(d.rva) + pos), static_cast<ull>(blockSize)));
            for (uint64_t e = pos + 8; e + 2 <= pos + blockSize; e += 2) {
                uint64_t entry = readLittle(table + e, 2);
                // The high 4 bits are the type and the low 12 the offset in the page. Entry 0xa018
                // in the block for page 0x3000 is type 10, an 8-byte pointer at RVA 0x3018.
                unsigned type = static_cast<unsigned>(entry >> 12);
                // Absolute entries are padding that keeps blocks aligned to 4 bytes.
                if (type == pe::RelAbsolute) continue;
                unsigned size = type == pe::RelHighLow ? 4 : type == pe::RelDir64 ? 8 : 0;
                if (size == 0) continue;
                Relocation r;
                r.address = va(page + (entry & 0xfff));
                r.size = size;
                uint64_t value = 0;
                // A slot whose value cannot be read is still recorded below, but without a target
                // assigned here.
                if (readProgramValue(program_, r.address, size, value)) {
                    if (program_.rebasedFrom != 0) {
                        value = moved(value, size);
                        storeLoaded(r.address, size, value);
                    }
                    r.target = value;
                }
                program_.relocations.push_back(r);
            }
            pos += blockSize;
        }
        return true;
    }

    /// A relocated pointer of `size` bytes moved by the difference of the bases, as the system
    /// loader moves it (modulo the pointer's width).
    uint64_t moved(uint64_t value, unsigned size) const {
        uint64_t v = value - linkedBase_ + imageBase_;
        return size == 8 ? v : v & 0xFFFFFFFFull;
    }

    /// Writes `value` over the file contents at `address` (nothing where the bytes lie in the
    /// zero-filled end of a section, which no relocation of a real image addresses).
    void storeLoaded(uint64_t address, unsigned size, uint64_t value) {
        for (Section& s : program_.sections) {
            if (address < s.address || address - s.address >= s.bytes.size()) continue;
            uint64_t offset = address - s.address;
            // A pointer that would cross the end of the stored bytes is left alone as a whole,
            // never written in part.
            if (size > s.bytes.size() - offset) return;
            // Low byte first, as x86 stores it: 0x40002010 is written as 10 20 00 40.
            for (unsigned k = 0; k < size; ++k) s.bytes[offset + k] = static_cast<uint8_t>(value >> (8 * k));
            return;
        }
    }

    // ---- entry point and TLS callbacks ---------------------------------------------------

    bool readTls() {
        if (entryRva_ != 0) program_.entryPoints.push_back(va(entryRva_));
        const Directory& d = directories_[pe::DirTls];
        if (d.rva == 0) return true;
        const uint8_t* dir = contents(va(d.rva), 4ull * pointer_);
        if (!dir) return true;  // not fatal: the callbacks are only extra entry points
        // The callback table is the fourth pointer of the directory, at offset 24 for PE32+ and 12
        // for PE32. It is an absolute address, not an RVA. Base relocations may have moved it
        // already; loadedAddress brings the value to the loaded image if they did not.
        uint64_t callbacks = loadedAddress(readLittle(dir + 3 * pointer_, pointer_));
        // The list ends at a null pointer. An unreadable slot or 1024 entries also end it, so a
        // list without a terminator still stops.
        for (unsigned i = 0; callbacks != 0 && i < 1024; ++i) {
            const uint8_t* slot = contents(callbacks + static_cast<uint64_t>(i) * pointer_, pointer_);
            if (!slot) break;
            uint64_t fn = readLittle(slot, pointer_);
            if (fn == 0) break;
            fn = loadedAddress(fn);
            program_.entryPoints.push_back(fn);
        }
        return true;
    }

    // ---- COFF symbol table ---------------------------------------------------------------

    bool readSymbols() {
        if (symbolTableOffset_ != 0 && symbolCount_ != 0) {
            for (uint64_t i = 0; i < symbolCount_; ++i) {
                uint64_t rec = symbolTableOffset_ + i * pe::SymbolSize;
                uint64_t value = u32(rec + 8);
                int16_t section = static_cast<int16_t>(u16(rec + 12));
                uint16_t type = static_cast<uint16_t>(u16(rec + 14));
                uint8_t storage = *at(rec + 16);
                uint8_t aux = *at(rec + 17);
                // Kept for the error message, because i moves on before the name is read.
                uint64_t index = i;
                // Auxiliary records occupy slots of the same size and count as table entries, but
                // are not symbols. The skip must come before the `continue` statements below, or
                // they would be parsed as symbols.
                i += aux;
                if (storage != pe::ClassExternal && storage != pe::ClassStatic) continue;
                // Section numbers start at 1. Zero and negative values stand for undefined,
                // absolute and debugging symbols, which have no address in the image.
                if (section < 1 || static_cast<uint32_t>(section) > sectionCount_) continue;
                Name symName;
                // Four zero bytes mean that the next four hold a string table offset. Otherwise
                // the 8 bytes are the name itself, NUL-padded but without a terminator when all 8
                // are used.
                if (u32(rec) == 0) {
                    uint64_t offset = u32(rec + 4);
                    if ((offset < 4 || !strings_.get(offset, symName)) &&
                        !longName(offset, format("symbol %llu", static_cast<ull>(index)), symName))
                        return false;
                } else {
                    const char* p = reinterpret_cast<const char*>(at(rec));
                    symName = names_.intern(std::string_view(p, strnlen(p, 8)));
                }
                // Section definitions (".text", ".rdata$zzz") and other dot names are not symbols of the program.
                if (symName.empty() || symName[0] == '.') continue;
                const SectionHeader& h = headers_[static_cast<size_t>(section) - 1];
                Symbol s;
                s.name = std::move(symName);
                // The value is an offset within the section: 0x20 in a section at RVA 0x1000 of an
                // image at 0x400000 is 0x401020.
                s.address = va(static_cast<uint64_t>(h.virtualAddress) + value);
                const Section* sec = findSection(program_, s.address);
                bool inCode = sec && sec->executable;
                s.isFunction = (type & 0x30) == pe::TypeFunction || inCode;
                program_.symbols.push_back(std::move(s));
            }
        }
        for (Symbol& s : exports_) program_.symbols.push_back(std::move(s));
        return true;
    }

    // ---- import thunks -------------------------------------------------------------------

    /// Finds the thunks `jmp [slot]` that stand for imports (x86-64: RIP-relative; i386:
    /// absolute). A thunk starts a code section, follows another thunk, follows padding or a
    /// return (0x90, 0xcc, 0x00, 0xc3), or carries a symbol; a jump through a slot in the middle
    /// of a function (a tail call) is none of these.
    bool findThunks() {
        if (program_.imports.empty()) return true;
        std::unordered_map<uint64_t, size_t> bySlot;
        // If two imports share a slot address, emplace keeps the first, and the thunk is credited
        // to that one.
        for (size_t i = 0; i < program_.imports.size(); ++i) bySlot.emplace(program_.imports[i].slotAddress, i);
        std::unordered_set<uint64_t> symbolAt;
        for (const Symbol& s : program_.symbols) symbolAt.insert(s.address);
        const bool x64 = program_.machine == Machine::X86_64;
        for (const Section& s : program_.sections) {
            if (!s.executable) continue;
            const std::vector<uint8_t>& b = s.bytes;
            // A value no index reaches, so nothing counts as following a thunk until one is found
            // in this section.
            uint64_t lastThunkEnd = ~0ull;
            for (size_t i = 0; i + 6 <= b.size(); ++i) {
                if (b[i] != 0xff || b[i + 1] != 0x25) continue;
                uint64_t disp = readLittle(&b[i + 2], 4);
                // In 64-bit code the displacement is signed and counts from the end of the 6-byte
                // instruction: at 0x401000 with 0x2ffa the slot is 0x401000 + 6 + 0x2ffa =
                // 0x404000. The cast through int32_t makes slots below the code work too.
                uint64_t slot = x64 ? s.address + i + 6 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(disp)))
                                    : disp;
                auto it = bySlot.find(slot);
                if (it == bySlot.end()) continue;
                uint64_t address = s.address + i;
                // The i == 0 test must come first, because the later ones read the byte before the
                // jump.
                bool standsAlone = i == 0 || i == lastThunkEnd || b[i - 1] == 0x90 || b[i - 1] == 0xcc ||
                                   b[i - 1] == 0x00 || b[i - 1] == 0xc3 || symbolAt.count(address);
                if (!standsAlone) continue;
                lastThunkEnd = i + 6;
                Import& imp = program_.imports[it->second];
                // Several thunks can jump through the same slot; the one found first is kept.
                if (imp.thunkAddress == 0) imp.thunkAddress = address;
                // Together with the loop's own ++i this passes over all 6 bytes, so the
                // displacement is not scanned for another jump and i lands on lastThunkEnd, where
                // an adjacent thunk would begin.
                i += 5;
            }
        }
        return true;
    }

    const std::string& name_;
    std::string_view file_;
    Error error_;
    Program program_;
    uint32_t sectionCount_ = 0;
    uint64_t sectionTableOffset_ = 0;
    uint64_t symbolTableOffset_ = 0;
    uint64_t symbolCount_ = 0;
    uint64_t entryRva_ = 0;
    uint64_t imageBase_ = 0;   ///< the base the image is loaded at
    uint64_t linkedBase_ = 0;  ///< the base it was linked at, when that differs
    uint64_t imageSize_ = 0;
    // Bytes per pointer, 4 or 8, set at the end of readHeaders. It gives the entry size of the
    // import and TLS tables.
    unsigned pointer_ = 4;
    Directory directories_[pe::DirectoryCount];
    // Indexed by section number minus 1, with the sections that were not loaded included.
    std::vector<SectionHeader> headers_;
    std::vector<std::string> sectionNames_;
    // One Name per distinct text of the string table and the export and import names.
    NameTable names_;
    StringTable strings_;
    std::unordered_map<size_t, StringTable> sectionStrings_;
    // Named exports held back by readExports so that they follow the COFF symbols in
    // program_.symbols.
    std::vector<Symbol> exports_;
};

}  // namespace

Result<Program> loadPe(const std::string& name, const std::string& bytes) {
    // The size test comes first so that the two characters can be read from a very short input.
    if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') return detail::loadError(name, "not a PE file");
    // File offsets in PE headers are 32-bit, so they could not reach the contents beyond this
    // size.
    if (bytes.size() > 0xFFFFFFFFull) return detail::loadError(name, "the file is larger than 4 GiB");
    return PeReader(name, bytes).load();
}

}  // namespace qm::bin
