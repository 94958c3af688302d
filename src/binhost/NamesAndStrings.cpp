// Aliases and string literals. A C++ compiler emits the variants of a constructor or a
// destructor with one body (C1/C2, D1/D2) as several symbols at one address, and links
// same-body aliases the same way; the host names the function by one of them, the others are
// its aliases. The string literals are read where code refers to data, as the text a reverse
// engineer sees at the reference.
#include "binhost/NamesAndStrings.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "host/HostServices.h"

namespace qm::bin {

namespace {

/// Length of the well-formed UTF-8 sequence starting at bytes[i] (2 to 4), or 0.
size_t utf8Sequence(const std::vector<uint8_t>& bytes, size_t i, size_t end) {
    uint8_t b = bytes[i];
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;  // no overlong forms
        if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + len > end) return 0;
    if (bytes[i + 1] < lo || bytes[i + 1] > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return 0;
    return len;
}

bool isTextByte(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void addFunctionAliases(const Program& program, HostDatabase& db) {
    std::unordered_map<uint32_t, std::vector<const Name*>> at;
    for (const Symbol& s : program.symbols) {
        if (s.name.empty() || s.name[0] == '.' || s.address > 0xFFFFFFFFull ||
            !findSection(program, s.address))
            continue;
        at[static_cast<uint32_t>(s.address)].push_back(&s.name);
    }
    for (HostFunction& f : db.functions) {
        auto it = at.find(f.start);
        if (it == at.end()) continue;
        std::vector<Name> names{f.name};
        for (const Name* name : it->second)
            if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
        if (names.size() > 1) f.names = std::move(names);
    }
}

std::string stringLiteralAt(const Program& program, uint64_t address) {
    const Section* s = findSection(program, address);
    if (!s || s->executable) return {};
    // A table of pointers whose first bytes happen to be printable ("* @" for 0x40202a) is
    // no literal: neither a slot the loader relocates nor a value that points into the program.
    auto slot = std::lower_bound(program.relocations.begin(), program.relocations.end(), address,
                                 [](const Relocation& r, uint64_t a) { return r.address < a; });
    if (slot != program.relocations.end() && slot->address == address) return {};
    uint64_t pointer = 0;
    if (readProgramValue(program, address, program.pointerSize(), pointer) &&
        findSection(program, pointer))
        return {};
    // Bytes beyond the file contents read as zero: a literal ends there at the latest.
    const size_t end = s->bytes.size();
    size_t i = static_cast<size_t>(address - s->address);
    std::string text;
    size_t characters = 0;
    while (true) {
        if (i >= end) {
            if (end >= s->size) return {};  // the section ends before any zero byte
            break;
        }
        if (s->bytes[i] == 0) break;
        if (text.size() == MaxStringLiteral) break;  // long: its first bytes are kept
        uint8_t c = s->bytes[i];
        size_t len = isTextByte(c) ? 1 : utf8Sequence(s->bytes, i, end);
        if (len == 0) return {};
        if (text.size() + len > MaxStringLiteral) break;
        text.append(reinterpret_cast<const char*>(s->bytes.data() + i), len);
        i += len;
        ++characters;
    }
    return characters >= 2 ? text : std::string();
}

void addStringLiterals(const Program& program, HostDatabase& db) {
    const Section* code = nullptr;
    std::unordered_set<uint32_t> tried;
    for (size_t i = 0; i < db.items.size() + db.packed.size(); ++i) {
        const PackedItems::View item =
            i < db.items.size() ? PackedItems::viewOf(db.items[i]) : db.packed[i - db.items.size()];
        if (item.data.empty()) continue;
        if (!code || item.ea < code->address || item.ea - code->address >= code->size)
            code = findSection(program, item.ea);
        if (!code || !code->executable) continue;
        for (const HostReference& r : item.data) {
            if (!tried.insert(r.target).second) continue;
            std::string text = stringLiteralAt(program, r.target);
            if (!text.empty()) db.strings.emplace(r.target, std::move(text));
        }
    }
}

}  // namespace qm::bin
