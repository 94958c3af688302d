// Unwind tables: where functions start and where their exception handlers lie, as the
// compilers record them for stack unwinding. Stripped programs keep these tables, since the
// unwinder needs them at run time.
//
// - `.eh_frame` (ELF, and the DWARF unwinding of mingw): every FDE covers one function, or one
//   split part of one, from its initial location over its address range. A split part (the
//   .cold code a compiler moves away from its function) is entered by a jump with the frame
//   of its function built: its FDE changes the frame state before its first address advance.
//   It is code of the function that jumps there, no function of its own. A long section name
//   that a strip has cut from its string table ("/4") may hide the table, so a section of that
//   form is tried too: it counts only when it parses as one from its first record.
// - `.pdata` (PE32+): one entry per function (begin, end, unwind information); an entry whose
//   unwind information is chained to another one's is a part of that function, not a start.
// - The language-specific data of an FDE (`.gcc_except_table`): its call-site table gives the
//   landing pads of C++ handlers and clean-ups, code no call or jump reaches. They are decoded
//   as part of the function of the FDE. The data itself is no code, even where the mingw
//   linker puts it at the end of .text.
//
// Every read is bounds-checked; a record that does not parse ends the walk of its table (what
// was read before it stays), since the unwind table is a hint and never the only source.
#include <algorithm>

#include "binhost/autoanalysis/Analyser.h"

namespace qm::bin::autoanalysis {

namespace {

// DW_EH_PE pointer encodings.
constexpr uint8_t EncOmit = 0xFF;
constexpr uint8_t EncAbsolute = 0x00, EncUleb = 0x01, EncUdata2 = 0x02, EncUdata4 = 0x03,
                  EncUdata8 = 0x04, EncSleb = 0x09, EncSdata2 = 0x0A, EncSdata4 = 0x0B,
                  EncSdata8 = 0x0C;
constexpr uint8_t EncPcRelative = 0x10;
// Call-frame instructions that only move on to a later address.
constexpr uint8_t CfaNop = 0x00, CfaAdvanceLoc = 0x40, CfaAdvanceLoc1 = 0x02,
                  CfaAdvanceLoc2 = 0x03, CfaAdvanceLoc4 = 0x04;

// A bounds-checked reader over bytes loaded at `base`.
class Cursor {
public:
    Cursor(const uint8_t* bytes, size_t size, uint64_t base, unsigned pointerSize)
        : bytes_(bytes), size_(size), base_(base), pointerSize_(pointerSize) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t size() const { return size_; }
    uint64_t address() const { return base_ + pos_; }
    void seek(size_t p) {
        if (p > size_) ok_ = false;
        else pos_ = p;
    }

    uint64_t fixed(unsigned n) {
        if (!ok_ || n > size_ - pos_) {
            ok_ = false;
            return 0;
        }
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= uint64_t{bytes_[pos_ + i]} << (8 * i);
        pos_ += n;
        return v;
    }
    uint64_t uleb() {
        uint64_t v = 0;
        for (unsigned shift = 0; ok_; shift += 7) {
            if (pos_ >= size_ || shift > 63) {
                ok_ = false;
                break;
            }
            uint8_t b = bytes_[pos_++];
            v |= uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) break;
        }
        return v;
    }
    int64_t sleb() {
        uint64_t v = 0;
        unsigned shift = 0;
        uint8_t b = 0;
        do {
            if (pos_ >= size_ || shift > 63) {
                ok_ = false;
                return 0;
            }
            b = bytes_[pos_++];
            v |= uint64_t{b & 0x7Fu} << shift;
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(v);
    }
    /// A NUL-terminated string.
    std::string_view text() {
        size_t p = pos_;
        while (p < size_ && bytes_[p]) ++p;
        if (p >= size_) {
            ok_ = false;
            return {};
        }
        std::string_view s(reinterpret_cast<const char*>(bytes_ + pos_), p - pos_);
        pos_ = p + 1;
        return s;
    }
    /// A pointer in encoding `enc`; `applied` adds the pc-relative base (false for lengths).
    uint64_t encoded(uint8_t enc, bool applied = true) {
        const uint64_t at = address();
        uint64_t v = 0;
        switch (enc & 0x0F) {
        case EncAbsolute: v = fixed(pointerSize_); break;
        case EncUleb: v = uleb(); break;
        case EncUdata2: v = fixed(2); break;
        case EncUdata4: v = fixed(4); break;
        case EncUdata8: v = fixed(8); break;
        case EncSleb: v = static_cast<uint64_t>(sleb()); break;
        case EncSdata2: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(fixed(2)))); break;
        case EncSdata4: v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(fixed(4)))); break;
        case EncSdata8: v = fixed(8); break;
        default: ok_ = false; return 0;
        }
        if (applied) {
            switch (enc & 0x70) {
            case 0: break;
            case EncPcRelative: v += at; break;
            default: ok_ = false; return 0;  // text-, data- and function-relative: not used here
            }
            if (enc & 0x80) ok_ = false;  // indirect: a pointer to the value
        }
        if (pointerSize_ == 4) v &= 0xFFFFFFFFu;
        return v;
    }

private:
    const uint8_t* bytes_;
    size_t size_;
    uint64_t base_;
    unsigned pointerSize_;
    size_t pos_ = 0;
    bool ok_ = true;
};

struct Cie {
    uint8_t fdeEncoding = EncAbsolute;
    uint8_t lsdaEncoding = EncOmit;
    bool augmented = false;  // 'z': FDEs carry an augmentation length
};

bool parseCie(Cursor c, size_t end, unsigned pointerSize, Cie& cie) {
    uint8_t version = static_cast<uint8_t>(c.fixed(1));
    if (!c.ok() || (version != 1 && version != 3 && version != 4)) return false;
    std::string_view aug = c.text();
    if (!c.ok()) return false;
    if (aug.substr(0, 2) == "eh") c.fixed(pointerSize);
    if (version == 4) c.fixed(2);  // address and segment selector sizes
    c.uleb();                      // code alignment
    c.sleb();                      // data alignment
    if (version == 1) c.fixed(1);
    else c.uleb();                 // return address register
    if (!c.ok()) return false;
    if (aug.empty() || aug[0] != 'z') return aug.empty() || aug == "eh";
    cie.augmented = true;
    uint64_t length = c.uleb();
    size_t dataEnd = c.pos() + length;
    if (!c.ok() || length > end - c.pos()) return false;
    for (char ch : aug.substr(1)) {
        switch (ch) {
        case 'L': cie.lsdaEncoding = static_cast<uint8_t>(c.fixed(1)); break;
        case 'R': cie.fdeEncoding = static_cast<uint8_t>(c.fixed(1)); break;
        case 'P': {
            uint8_t enc = static_cast<uint8_t>(c.fixed(1));
            // The personality routine's pointer: read past it whatever its encoding applies.
            c.encoded(static_cast<uint8_t>(enc & 0x0F), false);
            break;
        }
        case 'S':
        case 'B':
        case 'G': break;
        default: c.seek(dataEnd); return c.ok();  // unknown: the length lets us skip the rest
        }
        if (!c.ok() || c.pos() > dataEnd) return false;
    }
    return true;
}

}  // namespace

bool Analyser::parseEhFrame(const Section& section, bool mustParse) {
    Cursor c(section.bytes.data(), section.bytes.size(), section.address, pointerSize_);
    std::unordered_map<size_t, Cie> cies;
    size_t records = 0;
    while (c.pos() + 4 <= c.size()) {
        const size_t recordStart = c.pos();
        uint64_t length = c.fixed(4);
        if (length == 0) break;  // the terminator
        if (length == 0xFFFFFFFFu) length = c.fixed(8);
        const size_t bodyStart = c.pos();
        if (!c.ok() || length > c.size() - bodyStart || length < 4) break;
        const size_t end = bodyStart + static_cast<size_t>(length);
        uint64_t id = c.fixed(4);
        if (id == 0) {
            Cie cie;
            if (!parseCie(c, end, pointerSize_, cie)) break;
            cies[recordStart] = cie;
        } else {
            // An FDE: `id` is the distance back to its CIE from where it is stored.
            if (id > bodyStart) break;
            auto it = cies.find(bodyStart - static_cast<size_t>(id));
            if (it == cies.end()) break;
            const Cie& cie = it->second;
            uint64_t begin = c.encoded(cie.fdeEncoding);
            uint64_t range = c.encoded(static_cast<uint8_t>(cie.fdeEncoding & 0x0F), false);
            uint64_t lsda = 0;
            if (cie.augmented) {
                uint64_t augLength = c.uleb();
                size_t augEnd = c.pos() + augLength;
                if (cie.lsdaEncoding != EncOmit && augLength > 0)
                    lsda = c.encoded(cie.lsdaEncoding);
                c.seek(std::min(augEnd, end));
            }
            if (!c.ok()) break;
            // The first call-frame instruction: a function's state at its first byte is the
            // one its CIE gives a call, so an FDE that changes it before advancing describes
            // code entered with a frame already built, a split part of another function.
            bool split = false;
            while (c.ok() && c.pos() < end) {
                uint8_t op = static_cast<uint8_t>(c.fixed(1));
                if (op == CfaNop) continue;
                split = !((op & 0xC0) == CfaAdvanceLoc || op == CfaAdvanceLoc1 ||
                          op == CfaAdvanceLoc2 || op == CfaAdvanceLoc4);
                break;
            }
            if (range != 0 && begin <= 0xFFFFFFFFull && range <= 0xFFFFFFFFull - begin &&
                layout_.codeSectionAt(begin) && !inImportStubs(static_cast<uint32_t>(begin)))
                unwindFunctions_.push_back({static_cast<uint32_t>(begin),
                                            static_cast<uint32_t>(begin + range), lsda, split});
        }
        ++records;
        c.seek(end);
        if (!c.ok()) break;
    }
    return !mustParse || records > 0;
}

// The landing pads of the call-site table at `lsda` for the function at [begin, end).
void Analyser::parseLsda(uint64_t lsda, uint32_t begin, uint32_t end) {
    const Section* s = findSection(program_, lsda);
    if (!s || lsda - s->address >= s->bytes.size()) return;
    size_t offset = static_cast<size_t>(lsda - s->address);
    Cursor c(s->bytes.data() + offset, s->bytes.size() - offset, lsda, pointerSize_);
    uint64_t lpStart = begin;
    uint8_t enc = static_cast<uint8_t>(c.fixed(1));
    if (enc != EncOmit) lpStart = c.encoded(enc);
    enc = static_cast<uint8_t>(c.fixed(1));
    if (enc != EncOmit) c.uleb();  // offset of the type table
    uint8_t siteEnc = static_cast<uint8_t>(c.fixed(1));
    uint64_t tableLength = c.uleb();
    if (!c.ok() || tableLength > c.size() - c.pos()) return;
    size_t tableEnd = c.pos() + static_cast<size_t>(tableLength);
    // The language-specific data is data, also where a linker put it inside code.
    if (layout_.codeSectionAt(lsda) && lsda + tableEnd <= 0xFFFFFFFFull)
        codeData_.emplace_back(static_cast<uint32_t>(lsda), static_cast<uint32_t>(lsda + tableEnd));
    // Call-site offsets and lengths are counted from the function's start, never pc-relative.
    const uint8_t siteFormat = static_cast<uint8_t>(siteEnc & 0x0F);
    while (c.ok() && c.pos() < tableEnd) {
        c.encoded(siteFormat, false);
        c.encoded(siteFormat, false);
        uint64_t pad = c.encoded(siteFormat, false);
        c.uleb();  // action
        if (!c.ok()) return;
        if (pad == 0) continue;
        uint64_t at = (lpStart + pad) & addressMask_;
        if (at >= begin && at < end && layout_.codeSectionAt(at))
            landingPads_.push_back({begin, static_cast<uint32_t>(at)});
    }
}

void Analyser::parsePdata(const Section& section) {
    const std::vector<uint8_t>& b = section.bytes;
    auto u32 = [&](size_t p) {
        return uint32_t{b[p]} | uint32_t{b[p + 1]} << 8 | uint32_t{b[p + 2]} << 16 |
               uint32_t{b[p + 3]} << 24;
    };
    for (size_t p = 0; p + 12 <= b.size(); p += 12) {
        uint32_t beginRva = u32(p), endRva = u32(p + 4), unwindRva = u32(p + 8);
        if (beginRva == 0 && endRva == 0) break;
        uint64_t begin = program_.imageBase + beginRva, end = program_.imageBase + endRva;
        if (endRva <= beginRva || end > 0xFFFFFFFFull || !layout_.codeSectionAt(begin)) continue;
        // Flags in the upper five bits of the unwind information's first byte; 4: chained.
        uint64_t info = 0;
        bool chained = layout_.readValue(program_.imageBase + unwindRva, 1, info) && ((info >> 3) & 4);
        unwindFunctions_.push_back(
            {static_cast<uint32_t>(begin), static_cast<uint32_t>(end), 0, chained});
    }
}

// ELF's import stubs (.plt, .plt.sec, .plt.got) are described by one FDE for the whole
// section; the stubs are functions through the imports, the rest is no function.
bool Analyser::inImportStubs(uint32_t a) const {
    for (const auto& r : stubSections_)
        if (a >= r.first && a < r.second) return true;
    return false;
}

void Analyser::collectUnwindTables() {
    for (const Section& s : program_.sections)
        if (s.executable && s.name.compare(0, 4, ".plt") == 0 && s.address <= 0xFFFFFFFFull &&
            s.size <= 0xFFFFFFFFull - s.address)
            stubSections_.emplace_back(static_cast<uint32_t>(s.address),
                                       static_cast<uint32_t>(s.address + s.size));
    bool named = false;
    for (const Section& s : program_.sections)
        if (s.name == ".eh_frame") {
            parseEhFrame(s, false);
            named = true;
        }
    if (!named)
        for (const Section& s : program_.sections)
            if (!s.executable && s.name.size() > 1 && s.name[0] == '/') {
                size_t before = unwindFunctions_.size();
                if (!parseEhFrame(s, true)) unwindFunctions_.resize(before);
            }
    if (program_.format == Format::Pe && pointerSize_ == 8)
        for (const Section& s : program_.sections)
            if (s.name == ".pdata") parsePdata(s);
    for (const UnwindFunction& f : unwindFunctions_)
        if (f.lsda) parseLsda(f.lsda, f.begin, f.end);

    for (const UnwindFunction& f : unwindFunctions_) {
        unwindRanges_.emplace_back(f.begin, f.end);
        if (f.split) splitParts_.push_back(f.begin);
    }
    std::sort(splitParts_.begin(), splitParts_.end());
    std::sort(codeData_.begin(), codeData_.end());
    std::sort(unwindRanges_.begin(), unwindRanges_.end());
    std::sort(landingPads_.begin(), landingPads_.end());
    landingPads_.erase(std::unique(landingPads_.begin(), landingPads_.end()), landingPads_.end());
}

uint32_t Analyser::unwindRangeEndAround(uint32_t a) const {
    auto it = std::upper_bound(unwindRanges_.begin(), unwindRanges_.end(),
                               std::make_pair(a, uint32_t{0xFFFFFFFF}));
    // Ranges may nest or overlap in a damaged table: look back over a few.
    for (int k = 0; k < 4 && it != unwindRanges_.begin(); ++k) {
        --it;
        if (a > it->first && a < it->second) return it->second;
        if (a == it->first) return 0;
    }
    return 0;
}

}  // namespace qm::bin::autoanalysis
