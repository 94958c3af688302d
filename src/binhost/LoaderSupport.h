#pragma once
// Pieces the format loaders share: bounded views of the file, string tables that may lack
// terminators, error lines, and the final checks every Program passes before it is returned.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binhost/Program.h"
#include "containers/Name.h"
#include "containers/Result.h"

namespace qm::bin::detail {

/// printf into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// The Error of a loader refusing the program `name`: its text() is the one line
/// "<name>: <what>", quoted as every message quotes a text from input (a newline in a hostile
/// section name, a name in another encoding).
inline Error loadError(const std::string& name, std::string what) { return Error{name, std::nullopt, std::move(what)}; }

/// True when [offset, offset + size) lies inside a file of `fileSize` bytes (no overflow).
inline bool rangeInFile(uint64_t offset, uint64_t size, uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

/// True when `count` entries of `entrySize` bytes from `offset` fit a file of `fileSize` bytes.
inline bool tableInFile(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t fileSize) {
    if (offset > fileSize) return false;
    if (entrySize != 0 && count > (fileSize - offset) / entrySize) return false;
    return true;
}

/// Copies a T from `file` at `offset`; the caller has checked the range.
template <class T>
T readStruct(std::string_view file, uint64_t offset) {
    T value;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

/// A little-endian unsigned value of `size` bytes at `p`.
inline uint64_t readLittle(const unsigned char* p, unsigned size) {
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

/// Longest name the loaders hand out: a longer one is cut here. The analysis keeps 255
/// characters of a name; the host database and the features file keep this many, so that a
/// small file whose symbols all name one huge string costs memory in proportion to its size.
constexpr size_t MaxNameLength = 4096;

/// A table of NUL-terminated names inside the file. A name is valid only when its offset lies
/// inside the table and a NUL follows it inside the table. The NUL positions are found once, so
/// hostile tables (one long unterminated run named by many symbols) cost linear time.
class StringTable {
public:
    StringTable() = default;
    /// `names` hands out the Names of get(offset, Name&): one per distinct text, shared by
    /// every symbol that names it.
    StringTable(const char* data, size_t size, NameTable* names = nullptr) : data_(data), size_(size), names_(names) {}
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    /// The name at `offset`, cut to MaxNameLength characters; false when the offset lies
    /// outside or no NUL ends the name.
    bool get(uint64_t offset, std::string& out) const;
    /// As above, as the Name the table's NameTable gives that text.
    bool get(uint64_t offset, Name& out) const;

private:
    bool find(uint64_t offset, std::string_view& out) const;

    const char* data_ = nullptr;
    size_t size_ = 0;
    NameTable* names_ = nullptr;
    mutable bool indexed_ = false;
    mutable std::vector<uint32_t> nuls_;  // ascending offsets of every NUL byte
};

/// A section whose contents have not been copied yet: `fileSize` bytes from `fileOffset` (the
/// loader has checked that range against the file).
struct PendingSection {
    Section section;
    uint64_t fileOffset = 0;
    uint64_t fileSize = 0;
};

/// Checks the sections before their contents are copied, then copies them into
/// `program.sections` in ascending address order. Refuses (an error naming the program)
/// a section above 4 GiB (unless `mayLieAbove4GiB`: then only a section whose end overflows 64
/// bits, and the loader must call rebaseBelow4GiB before it returns the program), overlapping
/// sections, and sections that together claim more contents than the file holds (so a hostile
/// table cannot make the loader copy a small file many times over). Sections of size 0 are
/// dropped.
Status placeSections(const std::string& name, std::vector<PendingSection>& pending, std::string_view file,
                     Program& program, bool mayLieAbove4GiB = false);

/// Where an image linked above 4 GiB is loaded when its base's low 32 bits do not fit it.
constexpr uint64_t RebasedImageBase = 0x10000000;

/// The base below 4 GiB at which an image linked at `linkedBase` and spanning `span` bytes is
/// analysed, as a system loader would load it elsewhere: its base's low 32 bits where they are
/// not 0 and the whole image then ends at or below 0xFFFFFFFF, else RebasedImageBase; 0 when
/// the image cannot fit below 4 GiB at all.
uint64_t baseBelow4GiB(uint64_t linkedBase, uint64_t span);

/// An image some of whose sections lie above 4 GiB (placed with mayLieAbove4GiB): when it spans
/// less than 4 GiB, every address of the Program (sections, symbols, entry points, imports,
/// relocation slots and the targets inside the image, imageBase) moves by one amount to the base
/// baseBelow4GiB gives, the relocation slots' bytes are written with their moved targets (as a
/// loader applying them would), and `rebasedFrom` keeps the linked base. Refuses an image that
/// cannot fit, with the message of placeSections. Nothing changes for an image below 4 GiB.
Status rebaseBelow4GiB(const std::string& name, Program& program);

/// Sorts and checks the rest of what every loader returns (see Program.h), once the sections are
/// placed: drops symbols, entry points, imports and relocation slots that lie outside the
/// sections; orders and dedupes symbols, entry points and relocations.
void finishProgram(Program& program);

}  // namespace qm::bin::detail
