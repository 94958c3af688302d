/*
 * Turns the raw tables of a parsed executable into a consistent Program, and supplies the message
 * and name lookups used on the way. Data flows in one direction: placeSections fills the sorted,
 * non-overlapping section list, rebaseBelow4GiB shifts the addresses of an image that reaches too
 * high, and finishProgram filters everything else against those sections. Sections must therefore
 * be placed before the other two run. Failures come back as a Status holding a one-line error,
 * whereas finishProgram drops bad entries silently.
 */
#include "binhost/LoaderSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <unordered_set>
#include <utility>

namespace qm::bin::detail {

// Formats twice: a first pass with no buffer only measures, the second writes. A negative count
// (an encoding error) or a zero count gives an empty string.
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The measuring pass consumes its va_list, so it works on a copy and leaves args intact for
    // the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // vsnprintf also writes a terminating NUL; the extra byte makes room for it and is cut off
        // again afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

// Binary search for the first NUL at or after the offset. With the bytes "ab", NUL, "cd", NUL the
// index is {2, 5}: offset 1 finds 2 and yields "b", and offset 2 yields an empty name, which still
// counts as found. The view points into the file's bytes, so both get overloads make their own
// string or Name from it.
bool StringTable::find(uint64_t offset, std::string_view& out) const {
    if (offset >= size_) return false;
    if (!indexed_) {
        // Set before the scan, so a table without a single NUL is not scanned again at each
        // lookup.
        indexed_ = true;
        const char* p = data_;
        const char* end = data_ + size_;
        while (p < end) {
            const void* hit = std::memchr(p, 0, static_cast<size_t>(end - p));
            if (!hit) break;
            const char* nul = static_cast<const char*>(hit);
            nuls_.push_back(static_cast<uint32_t>(nul - data_));
            p = nul + 1;
        }
    }
    // Offsets are below size_, which the loaders keep below 4 GiB (a file larger than that
    // would not fit the string table offsets of the formats anyway); see the callers.
    auto it = std::lower_bound(nuls_.begin(), nuls_.end(), static_cast<uint32_t>(offset));
    // Bytes after the last NUL form an unterminated name, which is refused.
    if (it == nuls_.end()) return false;
    out = std::string_view(data_ + offset, std::min<size_t>(*it - offset, MaxNameLength));
    return true;
}

bool StringTable::get(uint64_t offset, std::string& out) const {
    std::string_view text;
    if (!find(offset, text)) return false;
    out.assign(text);
    return true;
}

bool StringTable::get(uint64_t offset, Name& out) const {
    std::string_view text;
    if (!find(offset, text)) return false;
    // Without a NameTable each call builds a separate Name, so equal texts are not shared through
    // one.
    out = names_ ? names_->intern(text) : Name(std::string(text));
    return true;
}

namespace {

/// The section holding `address`, or ending exactly at it.
const Section* sectionAtOrEnd(const Program& p, uint64_t address) {
    // A section that contains the address wins over one that merely ends there, which matters when
    // two sections touch.
    if (const Section* s = findSection(p, address)) return s;
    // Guards the subtraction below, which would wrap around for address 0.
    if (address == 0) return nullptr;
    const Section* s = findSection(p, address - 1);
    return s && s->address + s->size == address ? s : nullptr;
}

bool slotInsideOneSection(const Program& p, uint64_t address, uint64_t size) {
    const Section* s = findSection(p, address);
    // Compares against the bytes left after the address instead of adding size to it, so a huge
    // size cannot wrap.
    return s && size <= s->size - (address - s->address);
}

}  // namespace

namespace {

Error above4GiB(const std::string& name, const Section& s) {
    return loadError(name, format("section %s (0x%llx, 0x%llx bytes) lies above 4 GiB; only programs "
                                  "whose image lies below 4 GiB can be analysed",
                                  s.name.c_str(), static_cast<unsigned long long>(s.address),
                                  static_cast<unsigned long long>(s.size)));
}

// True when the exclusive end exceeds 0xFFFFFFFF. At 0xFFFFF000 a size of 0xFFF passes and 0x1000
// does not. Testing the size first keeps the subtraction from wrapping.
bool endsAbove4GiB(const Section& s) { return s.size > 0xFFFFFFFFull || s.address > 0xFFFFFFFFull - s.size; }

}  // namespace

Status placeSections(const std::string& name, std::vector<PendingSection>& pending, std::string_view file,
                     Program& program, bool mayLieAbove4GiB) {
    // Empty sections go first, so they take no part in the overlap check and cannot trip the
    // limits.
    std::erase_if(pending, [](const PendingSection& p) { return p.section.size == 0; });
    uint64_t contents = 0;
    for (PendingSection& p : pending) {
        const Section& s = p.section;
        // Applies even with mayLieAbove4GiB: a single section over 4 GiB is refused, and address +
        // size must not wrap, because the overlap check below adds them.
        const bool overflows = s.size > 0xFFFFFFFFull || s.address > ~0ull - s.size;
        if (overflows || (!mayLieAbove4GiB && endsAbove4GiB(s))) return above4GiB(name, s);
        // File contents beyond the section's size in memory are ignored, so bytes never grows
        // longer than size.
        if (p.fileSize > s.size) p.fileSize = s.size;
        contents += p.fileSize;  // each term is below 4 GiB: no overflow for any real count
    }
    if (contents > file.size()) {
        return loadError(name, format("the sections claim 0x%llx bytes of contents, more than the file holds "
                                      "(0x%llx bytes)",
                                      static_cast<unsigned long long>(contents),
                                      static_cast<unsigned long long>(file.size())));
    }
    std::stable_sort(pending.begin(), pending.end(), [](const PendingSection& a, const PendingSection& b) {
        return a.section.address < b.section.address;
    });
    // After sorting, comparing neighbours is enough to find an overlap. Ends are exclusive:
    // 0x1000-0x2000 followed by a section at 0x2000 is accepted.
    for (size_t i = 1; i < pending.size(); ++i) {
        const Section& a = pending[i - 1].section;
        const Section& b = pending[i].section;
        if (a.address + a.size > b.address) {
            return loadError(name, format("sections %s (0x%llx-0x%llx) and %s (0x%llx-0x%llx) overlap",
                                          a.name.c_str(), static_cast<unsigned long long>(a.address),
                                          static_cast<unsigned long long>(a.address + a.size), b.name.c_str(),
                                          static_cast<unsigned long long>(b.address),
                                          static_cast<unsigned long long>(b.address + b.size)));
        }
    }
    if (pending.empty()) return loadError(name, "the program has no loaded sections");
    program.sections.clear();
    program.sections.reserve(pending.size());
    for (PendingSection& p : pending) {
        Section s = std::move(p.section);
        // Checked per section, since the total above says nothing about where each range starts;
        // the pointer below is formed only after this.
        if (!rangeInFile(p.fileOffset, p.fileSize, file.size())) {
            return loadError(name, format("section %s runs past the end of the file (offset 0x%llx, size 0x%llx)",
                                          s.name.c_str(), static_cast<unsigned long long>(p.fileOffset),
                                          static_cast<unsigned long long>(p.fileSize)));
        }
        const auto* data = reinterpret_cast<const uint8_t*>(file.data()) + p.fileOffset;
        // May hold fewer bytes than s.size; the tail without file contents is not stored, so
        // readers must check bytes.size().
        s.bytes.assign(data, data + p.fileSize);
        program.sections.push_back(std::move(s));
    }
    return {};
}

uint64_t baseBelow4GiB(uint64_t linkedBase, uint64_t span) {
    constexpr uint64_t Limit = 0xFFFFFFFFull;
    uint64_t low = linkedBase & Limit;
    // A base of 0x140000000 with span 0x5000 gives 0x40000000; a base of 0x100000000 has low bits
    // 0 and gets RebasedImageBase.
    uint64_t base = low != 0 && span <= Limit - low ? low : RebasedImageBase;
    return span > Limit - base ? 0 : base;
}

// Moves the whole image by one distance, so offsets between its addresses stay the same. Relies on
// the ascending section order left by placeSections.
Status rebaseBelow4GiB(const std::string& name, Program& program) {
    if (program.sections.empty()) return {};
    auto firstAbove = std::find_if(program.sections.begin(), program.sections.end(), endsAbove4GiB);
    if (firstAbove == program.sections.end()) return {};
    // The lower of the two, so that headers mapped before the first section move along and no
    // section address lies below the origin.
    const uint64_t linked = std::min(program.imageBase, program.sections.front().address);
    const Section& last = program.sections.back();
    // The last section has the highest end because sections are sorted and disjoint. An address
    // exactly at that end still moves, which keeps end-of-image symbols attached.
    const uint64_t span = last.address + last.size - linked;
    const uint64_t base = baseBelow4GiB(linked, span);
    if (base == 0) return above4GiB(name, *firstAbove);
    // An address of the linked image, moved with it; any other value stays as it is.
    auto moved = [&](uint64_t a) { return a >= linked && a - linked <= span ? a - linked + base : a; };
    for (Section& s : program.sections) s.address = moved(s.address);
    for (Symbol& sym : program.symbols) sym.address = moved(sym.address);
    for (uint64_t& a : program.entryPoints) a = moved(a);
    for (Import& imp : program.imports) {
        imp.slotAddress = moved(imp.slotAddress);
        // Zero means the import has no thunk, so it is left alone.
        if (imp.thunkAddress != 0) imp.thunkAddress = moved(imp.thunkAddress);
    }
    for (Relocation& r : program.relocations) {
        r.address = moved(r.address);
        // Unknown targets and targets outside the image keep their value, and their slot bytes
        // stay untouched.
        if (r.target == 0 || moved(r.target) == r.target) continue;
        r.target = moved(r.target);
        // The slot holds the moved target, as the system loader would write it.
        for (Section& s : program.sections) {
            if (r.address < s.address || r.address - s.address >= s.size) continue;
            uint64_t at = r.address - s.address;
            // Writes only where the slot lies wholly in stored bytes. Target 0x40001234 with size
            // 8 is written as 34 12 00 40 00 00 00 00.
            if (r.size <= 8 && at <= s.bytes.size() && r.size <= s.bytes.size() - at)
                for (unsigned i = 0; i < r.size; ++i) s.bytes[at + i] = static_cast<uint8_t>(r.target >> (8 * i));
            break;
        }
    }
    program.imageBase = moved(program.imageBase);
    program.rebasedFrom = linked;
    return {};
}

void finishProgram(Program& program) {
    // Symbols: inside a section, one per (name, address), ascending address, stable.
    {
        std::vector<Symbol> kept;
        kept.reserve(program.symbols.size());
        std::map<std::pair<uint64_t, Name>, size_t> seen;  // -> index in kept
        for (Symbol& sym : program.symbols) {
            if (sym.name.empty() || !sectionAtOrEnd(program, sym.address)) continue;
            // The index stored is the one the symbol will get if it is kept; a duplicate finds the
            // index of the first.
            auto [it, inserted] = seen.emplace(std::make_pair(sym.address, sym.name), kept.size());
            if (!inserted) {
                // Merge what the second table adds (an export flag, a size).
                Symbol& k = kept[it->second];
                k.isExported = k.isExported || sym.isExported;
                k.isFunction = k.isFunction || sym.isFunction;
                // The first nonzero size wins.
                if (k.size == 0) k.size = sym.size;
                continue;
            }
            kept.push_back(std::move(sym));
        }
        // Sorting has to wait until merging is over, because it invalidates the indices in seen.
        // Symbols at one address keep their table order.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
        program.symbols = std::move(kept);
    }

    // Entry points: inside an executable section, first occurrence kept.
    {
        std::vector<uint64_t> kept;
        std::unordered_set<uint64_t> seen;
        for (uint64_t a : program.entryPoints) {
            const Section* s = findSection(program, a);
            // Kept in the order the loader supplied, not sorted.
            if (!s || !s->executable || !seen.insert(a).second) continue;
            kept.push_back(a);
        }
        program.entryPoints = std::move(kept);
    }

    // Imports: slot inside a section; a thunk outside executable code is dropped.
    {
        std::vector<Import> kept;
        for (Import& imp : program.imports) {
            if (imp.name.empty() || !slotInsideOneSection(program, imp.slotAddress, program.pointerSize()))
                continue;
            if (imp.thunkAddress != 0) {
                const Section* s = findSection(program, imp.thunkAddress);
                // The import itself survives, just without a thunk.
                if (!s || !s->executable) imp.thunkAddress = 0;
            }
            kept.push_back(std::move(imp));
        }
        program.imports = std::move(kept);
    }

    // Relocations: slot wholly inside one section, ascending, not overlapping (first kept).
    {
        auto& relocs = program.relocations;
        std::erase_if(relocs, [&](const Relocation& r) {
            return (r.size != 4 && r.size != 8) || !slotInsideOneSection(program, r.address, r.size);
        });
        auto byAddress = [](const Relocation& a, const Relocation& b) { return a.address < b.address; };
        if (!std::is_sorted(relocs.begin(), relocs.end(), byAddress))
            std::stable_sort(relocs.begin(), relocs.end(), byAddress);
        std::vector<Relocation> kept;
        kept.reserve(relocs.size());
        for (Relocation& r : relocs) {
            // An 8-byte slot at 0x1000 drops one at 0x1004 but not one at 0x1008.
            if (!kept.empty() && kept.back().address + kept.back().size > r.address) continue;
            // A target outside the sections is reset to 0, the unknown value, while the relocation
            // stays.
            if (r.target != 0 && !sectionAtOrEnd(program, r.target)) r.target = 0;
            kept.push_back(std::move(r));
        }
        relocs = std::move(kept);
    }
}

}  // namespace qm::bin::detail
