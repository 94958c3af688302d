// The checks of the JSON host database: every value of a function entry, an item and the
// heading is checked before it enters the model, and the first fault is named with the place
// it was found (function, item, chunk or reference index).
#include "host/JsonChecks.h"

#include <cstdio>
#include <utility>

#include "host/HostServices.h"

namespace qm::hostjson {

namespace {

/// A 32-bit value written as hexadecimal text "0x...".
/// A "0x..." text of at most `limit`.
bool parseHex(const std::string& s, uint64_t limit, uint64_t& out) {
    // At least one digit must follow the prefix, so "0x" alone fails; the prefix may be written
    // "0x" or "0X".
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint64_t value = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Tests for overflow before the digit goes in: value * 16 + d stays within `limit` exactly
        // when value is at most (limit - d) / 16. With limit 0xFFFFFFFF, 0x0FFFFFFF still takes an
        // "f" and gives 0xFFFFFFFF, while 0x10000000 takes no further digit. The length of the
        // text is not bounded, so leading zeros do no harm. `limit` must be at least 15, or limit
        // - d would wrap.
        if (value > (limit - d) / 16) return false;
        value = value * 16 + d;
    }
    // Written on success alone; after a failed parse the caller's value is unchanged.
    out = value;
    return true;
}

// The limit passed to parseHex makes the narrowing cast lossless.
bool parseHex32(const std::string& s, uint32_t& out) {
    uint64_t value = 0;
    if (!parseHex(s, 0xFFFFFFFFull, value)) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// Treats a member set to null like a missing one, so callers have a single case for "not given".
// The pointer leads into `object` and is good only while that object lives unchanged.
const json* field(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

/// A fault of the database's contents; the reader names the file.
Error fault(std::string what) { return Error{{}, std::nullopt, std::move(what)}; }

// Appends the pairs [target, type] to `out` in list order. A null `list` means the field was not
// given and counts as no references. On a fault the entries read so far stay in `out`; checkItem
// then returns the error and drops the whole item. `item` and `name` serve the messages alone.
Status checkReferences(const json* list, size_t item, const char* name,
                       std::vector<HostReference>& out) {
    // A lambda, so that the text is built when a fault is reported and not for each list that
    // passes.
    auto where = [&] { return "item " + std::to_string(item) + ": "; };
    if (!list) return {};
    if (!list->is_array()) return fault(where() + "\"" + name + "\": not a list");
    for (size_t k = 0; k < list->size(); ++k) {
        const json& r = (*list)[k];
        auto at = [&] { return where() + name + " entry " + std::to_string(k) + ": "; };
        if (!r.is_array() || r.size() != 2) return fault(at() + "not a pair [target, type]");
        HostReference ref;
        if (!parseValue32(r[0], ref.target)) return fault(at() + "target: not a 32-bit address");
        const json& type = r[1];
        // Accepts 0 to 255, whether or not RefType has a name for the number. A huge unsigned
        // value fails the second test as well: read as int64_t it is either negative or still
        // above 255.
        bool typeOk = (type.is_number_unsigned() && type.get<uint64_t>() <= 255) ||
                      (type.is_number_integer() && type.get<int64_t>() >= 0 &&
                       type.get<int64_t>() <= 255);
        if (!typeOk) return fault(at() + "type " + shortDump(type) + " is not a reference type");
        ref.type = static_cast<int>(type.get<int64_t>());
        out.push_back(ref);
    }
    return {};
}

/// The "bytes" field: an even number of hex digits, at most `size` bytes.
Status checkBytes(const FieldValue& bytes, const std::string& where, HostItem& out) {
    if (!bytes.is_string()) return fault(where + "\"bytes\": not a text");
    const std::string& hex = bytes.get_ref<const std::string&>();
    if (hex.size() % 2 != 0) return fault(where + "\"bytes\": odd number of hex digits");
    // Relies on checkItem having stored the size already. Fewer bytes than the size are accepted,
    // since missing ones read 0.
    if (hex.size() / 2 > out.size)
        return fault(where + "\"bytes\": " + std::to_string(hex.size() / 2) + " bytes for size " +
                     std::to_string(out.size));
    out.bytes.resize(hex.size() / 2);
    // Two digits make one byte, high digit first: "4a" gives 4 * 16 + 10 = 74, stored at index k /
    // 2.
    for (size_t k = 0; k < hex.size(); k += 2) {
        int v = 0;
        for (size_t d = 0; d < 2; ++d) {
            char c = hex[k + d];
            int x;
            if (c >= '0' && c <= '9') x = c - '0';
            else if (c >= 'a' && c <= 'f') x = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') x = c - 'A' + 10;
            else return fault(where + "\"bytes\": not hexadecimal");
            v = v * 16 + x;
        }
        out.bytes[k / 2] = static_cast<char>(v);
    }
    return {};
}

}  // namespace

// The widest result is "0x", 16 digits and the closing NUL, 19 characters, which fits the buffer.
// The parameter has 64 bits because the end of an item can be 0x100000000.
std::string hex32(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// The dump is on one line with non-ASCII characters escaped, so the cut cannot fall inside a UTF-8
// sequence. A long text keeps 37 characters and gains three dots, 40 in all.
std::string shortDump(const json& v) {
    std::string s = v.dump(-1, ' ', true);
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

// Unsigned numbers are tested first because is_number_integer is also true for them, and a large
// one read as int64_t could turn negative. Floating-point numbers are refused even when whole,
// such as 16.0. `out` is written only on success.
bool parseValue32(const json& v, uint32_t& out) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > 0xFFFFFFFFull) return false;
        out = static_cast<uint32_t>(u);
        return true;
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < 0 || i > 0xFFFFFFFFll) return false;
        out = static_cast<uint32_t>(i);
        return true;
    }
    if (!v.is_string()) return false;
    return parseHex32(v.get_ref<const std::string&>(), out);
}

// Follows the same rules as the overload for json, but works on the scalar the parser stored, so
// no tree is built for the ordinary item.
bool parseValue32(const FieldValue& v, uint32_t& out) {
    switch (v.kind) {
        case FieldValue::Kind::Unsigned:
            if (v.unsignedValue > 0xFFFFFFFFull) return false;
            out = static_cast<uint32_t>(v.unsignedValue);
            return true;
        case FieldValue::Kind::Integer:
            if (v.integerValue < 0 || v.integerValue > 0xFFFFFFFFll) return false;
            out = static_cast<uint32_t>(v.integerValue);
            return true;
        case FieldValue::Kind::String: return parseHex32(v.text, out);
        default: return false;
    }
}

// Decodes one UTF-8 character per round. The bytes C3 A9 decode to (3 << 6) | 0x29 = 0xE9 and come
// out as the single byte E9; E2 82 AC decodes to 0x20AC, above 0xFF, and its three bytes are
// copied unchanged.
std::string hostBytes(const std::string& utf8, size_t limit) {
    std::string out;
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n && out.size() < limit) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        // These defaults stand for ASCII and also for bytes that cannot start a sequence (0x80 to
        // 0xBF, 0xF8 and up); the test of `valid` below tells the two apart.
        size_t len = 1;
        uint32_t cp = b;
        if (b >= 0xC0 && b < 0xE0) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b < 0xF0) { len = 3; cp = b & 0x0F; }
        else if (b >= 0xF0 && b < 0xF8) { len = 4; cp = b & 0x07; }
        // For longer sequences this also keeps the loop below from reading past the end of the
        // text.
        bool valid = len == 1 ? b < 0x80 : i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(utf8[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            else cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            // The parser admits only valid UTF-8; keep any other byte as it stands.
            if (b == 0) break;
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (cp == 0) break;
        if (cp <= 0xFF) {
            out.push_back(static_cast<char>(cp));
        } else {
            // The loop condition keeps out.size() below `limit`, so the subtraction cannot wrap.
            // The limit counts bytes, not characters: with one byte of room, a three-byte
            // character contributes its first byte and the loop ends.
            size_t room = limit - out.size();
            out.append(utf8, i, len < room ? len : room);
        }
        i += len;
    }
    return out;
}

// Absent and Null both become a JSON null; a Tree is returned as a copy.
json FieldValue::asJson() const {
    switch (kind) {
        case Kind::Bool: return json(boolean);
        case Kind::Unsigned: return json(unsignedValue);
        case Kind::Integer: return json(integerValue);
        case Kind::Float: return json(floatValue);
        case Kind::String: return json(text);
        case Kind::Tree: return tree;
        default: return json();
    }
}

int ItemFields::nameIndex(const std::string& k) {
    // The order must match the enumerators of ItemFields::Name, because the position found here is
    // used as that enum's value. A new field needs its entry at the same place in both.
    static const char* const names[Count] = {"ea",   "size", "bytes", "line",    "text",
                                             "flow", "code", "data",  "boundary"};
    for (int i = 0; i < Count; ++i)
        if (k == names[i]) return i;
    return -1;
}

// Hands a stored tree out directly. A scalar is turned into json in `scratch_`, so that
// checkReferences can see it and report "not a list". That result lasts until the next call that
// needs `scratch_`; checkItem finishes with "code" before it asks for "data", so one scratch value
// is enough.
const json* ItemFields::list(Name name) {
    const FieldValue* v = get(name);
    if (!v) return nullptr;
    if (v->kind == FieldValue::Kind::Tree) return &v->tree;
    scratch_ = v->asJson();
    return &scratch_;
}

// "start" is required; "name", "names" and "chunks" may be missing or null and then leave their
// members at the defaults. The first fault ends the check and nothing of the function is returned.
Result<HostFunction> checkFunction(const json& f, size_t index) {
    std::string where = "function " + std::to_string(index) + ": ";
    if (!f.is_object()) return fault(where + "not an object");
    HostFunction out;
    const json* start = field(f, "start");
    if (!start) return fault(where + "\"start\" is missing");
    if (!parseValue32(*start, out.start)) return fault(where + "\"start\": not a 32-bit address");
    if (const json* name = field(f, "name")) {
        if (!name->is_string()) return fault(where + "\"name\": not a text");
        out.name = hostBytes(name->get_ref<const std::string&>(), std::string::npos);
    }
    if (const json* names = field(f, "names")) {
        if (!names->is_array()) return fault(where + "\"names\": not a list");
        for (size_t k = 0; k < names->size(); ++k) {
            const json& n = (*names)[k];
            if (!n.is_string())
                return fault(where + "names entry " + std::to_string(k) + ": not a text");
            out.names.push_back(hostBytes(n.get_ref<const std::string&>(), std::string::npos));
        }
    }
    if (const json* chunks = field(f, "chunks")) {
        if (!chunks->is_array()) return fault(where + "\"chunks\": not a list");
        for (size_t k = 0; k < chunks->size(); ++k) {
            const json& c = (*chunks)[k];
            std::string at = where + "chunk " + std::to_string(k) + ": ";
            uint32_t lo = 0;
            uint32_t hi = 0;
            if (!c.is_array() || c.size() != 2) return fault(at + "not a pair [start, end]");
            if (!parseValue32(c[0], lo) || !parseValue32(c[1], hi))
                return fault(at + "not a pair of 32-bit addresses");
            // Ranges are half-open, so equal ends would describe an empty chunk and are refused
            // along with reversed ones.
            if (hi <= lo) return fault(at + "end " + hex32(hi) + " is not above start " + hex32(lo));
            out.chunks.emplace_back(lo, hi);
        }
    }
    return out;
}

// Fields are read in a fixed order, whatever their order in the file: address and size come first
// because the range check and checkBytes depend on them.
Result<HostItem> checkItem(ItemFields& j, size_t index) {
    const std::string where = "item " + std::to_string(index) + ": ";
    HostItem out;
    const FieldValue* ea = j.get(ItemFields::Ea);
    if (!ea) return fault(where + "\"ea\" is missing");
    if (!parseValue32(*ea, out.ea)) return fault(where + "\"ea\": not a 32-bit address");
    const FieldValue* size = j.get(ItemFields::Size);
    if (!size) return fault(where + "\"size\" is missing");
    if (!parseValue32(*size, out.size)) return fault(where + "\"size\": not a 32-bit value");
    // An item of size 0 would cover no address, and checkItemOrder would let a second item start
    // at the same place.
    if (out.size == 0) return fault(where + "size 0");
    // Added in 64 bits, since a 32-bit sum would wrap and pass. An item may end exactly at
    // 0x100000000: ea 0xFFFFFFF0 with size 0x10 is accepted, with size 0x11 it is not.
    if (static_cast<uint64_t>(out.ea) + out.size > 0x100000000ull)
        return fault(where + "size " + hex32(out.size) + " at " + hex32(out.ea) +
                     " runs past the end of the address space");
    if (const FieldValue* bytes = j.get(ItemFields::Bytes)) {
        Status read = checkBytes(*bytes, where, out);
        if (!read) return read.error();
    }
    const FieldValue* line = j.get(ItemFields::Line);
    const FieldValue* text = j.get(ItemFields::Text);
    if (line && !line->is_string()) return fault(where + "\"line\": not a text");
    if (text && !text->is_string()) return fault(where + "\"text\": not a text");
    // "line" wins when both are given, though "text" must still be a text. The limit applies to
    // the converted bytes, not to the UTF-8 form in the file.
    if (line) out.line = hostBytes(line->get_ref<const std::string&>(), LineLimit);
    else if (text) out.line = hostBytes(text->get_ref<const std::string&>(), LineLimit);
    // The presence of the field sets `hasFlow`, so address 0 is a valid target and differs from no
    // flow at all.
    if (const FieldValue* flow = j.get(ItemFields::Flow)) {
        if (!parseValue32(*flow, out.flow)) return fault(where + "\"flow\": not a 32-bit address");
        out.hasFlow = true;
    }
    if (Status code = checkReferences(j.list(ItemFields::Code), index, "code", out.code); !code)
        return code.error();
    if (Status data = checkReferences(j.list(ItemFields::Data), index, "data", out.data); !data)
        return data.error();
    if (const FieldValue* boundary = j.get(ItemFields::Boundary)) {
        if (!boundary->is_boolean()) return fault(where + "\"boundary\": not true or false");
        out.boundary = boundary->get<bool>();
    }
    return out;
}

// Compares neighbours only, so the reader must call it for each item after the first, with `index`
// at least 1. Gaps are allowed: after an item at 0x1000 of size 4, 0x1004 or higher passes and
// 0x1003 overlaps.
Status checkItemOrder(const HostItem& prev, const HostItem& item, size_t index) {
    // Kept in 64 bits: for an item that reaches the end of the address space a 32-bit end would
    // wrap to 0, and the overlap test below could not fire.
    uint64_t prevEnd = static_cast<uint64_t>(prev.ea) + prev.size;
    std::string where = "item " + std::to_string(index) + ": ";
    // Must come before the overlap test, which would also catch this case but name the wrong
    // reason. An equal address is reported as an overlap.
    if (item.ea < prev.ea)
        return fault(where + "not in ascending order (ea " + hex32(item.ea) + " after " +
                     hex32(prev.ea) + ")");
    if (item.ea < prevEnd)
        return fault(where + "overlaps item " + std::to_string(index - 1) + " (ea " +
                     hex32(item.ea) + " is below its end " + hex32(prevEnd) + ")");
    return {};
}

// Keys go through hostBytes just as function names do in checkFunction, so both have the same byte
// form. An entry whose converted key is already in `out` replaces the earlier one.
Status checkDemangled(const json& v, std::map<std::string, std::string>& out) {
    if (!v.is_object()) return fault("\"demangled\": not an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_string())
            return fault("\"demangled\": the entry for \"" + it.key() + "\" is not a text");
        out[hostBytes(it.key(), std::string::npos)] =
            hostBytes(it->get_ref<const std::string&>(), std::string::npos);
    }
    return {};
}

Status checkStrings(const json& v, std::map<uint32_t, std::string>& out) {
    if (!v.is_object()) return fault("\"strings\": not an object");
    for (auto it = v.begin(); it != v.end(); ++it) {
        uint32_t ea = 0;
        // Keys of a JSON object are texts, so the address has to be in the "0x..." form; a decimal
        // key is a fault.
        if (!parseHex32(it.key(), ea))
            return fault("\"strings\": the key " + shortDump(json(it.key())) +
                         " is not a \"0x...\" address");
        // A null entry counts as not given, but its key has already been checked.
        if (it->is_null()) continue;
        if (!it->is_string())
            return fault("\"strings\": the entry for " + hex32(ea) + " is not a text");
        out[ea] = hostBytes(it->get_ref<const std::string&>(), MaxStringLiteral);
    }
    return {};
}

// Unlike other addresses, both bases must be texts; JSON numbers are refused. Each fault gets the
// same message, which shows the expected shape.
Status checkOrigin(const json& v, AddressOrigin& out) {
    const char* shape = "\"rebased\": not an object {\"linked\": \"0x...\", \"loaded\": \"0x...\"} with a linked "
                        "base above 4 GiB";
    if (!v.is_object()) return fault(shape);
    const json* linked = field(v, "linked");
    const json* loaded = field(v, "loaded");
    uint64_t l = 0;
    uint32_t b = 0;
    // The order matters: the pointers are tested before they are followed, and the types before
    // the texts are taken. "linked" may use all 64 bits but must exceed 0xFFFFFFFF, so
    // "0x140000000" passes and "0x400000" does not; "loaded" must fit 32 bits.
    if (!linked || !loaded || !linked->is_string() || !loaded->is_string() ||
        !parseHex(linked->get_ref<const std::string&>(), ~0ull, l) || l <= 0xFFFFFFFFull ||
        !parseHex32(loaded->get_ref<const std::string&>(), b))
        return fault(shape);
    out = AddressOrigin{l, b};
    return {};
}

// The format is judged before the version, so a file of another kind is reported as such and not
// as an unknown version.
Status checkHeading(const DatabaseHeading& heading) {
    if (!heading.sawFormat) return fault("not a quillmere-db file: \"format\" is missing");
    if (!heading.format.is_string() ||
        heading.format.get_ref<const std::string&>() != "quillmere-db")
        return fault("not a quillmere-db file: \"format\" is " + shortDump(heading.format) +
                     ", not \"quillmere-db\"");
    if (!heading.sawVersion) return fault("\"version\" is missing");
    uint32_t version = 0;
    // The number test is needed because parseValue32 would also take the text "0x1".
    if (!heading.version.is_number_integer() || !parseValue32(heading.version, version) ||
        version != 1)
        return fault("unknown version " + shortDump(heading.version));
    return {};
}

}  // namespace qm::hostjson
