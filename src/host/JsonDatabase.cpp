/*
 * Turns the text of a JSON host database into a HostDatabase and writes one back as JSON.
 * parseHostDatabase runs the parser with a DatabaseReader, which receives events, collects an
 * item's fields in ItemFields or a small tree in ValueBuilder, and passes complete elements to the
 * convert functions. Faults in the contents are remembered while parsing goes on, so that errors
 * of syntax, format and version can be reported ahead of them. The caller's database is replaced
 * only after all checks have passed. The writer emits forms that this reader accepts.
 */
#include "host/JsonDatabase.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "io/FileIO.h"

namespace qm {

namespace {

using json = nlohmann::json;

// Counted in host bytes after conversion, not in characters of the JSON text; convertItem applies
// it to "line" and "text" alike.
constexpr size_t LineLimit = 255;
// Containers open at one time, the top object included and skipped fields too: the 256th is
// accepted and the 257th ends the parse.
constexpr int DepthLimit = 256;

std::string hex32(uint64_t v) {
    // Room for "0x", the 16 digits of the largest 64-bit value and the closing NUL. An end address
    // can be 0x100000000, which is why the parameter is wider than an address.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

/// A JSON value for a message, cut short when long.
std::string shortDump(const json& v) {
    // The third argument escapes non-ASCII characters, so every character of `s` is one byte and
    // the cut falls between characters.
    std::string s = v.dump(-1, ' ', true);
    if (s.size() > 40) s = s.substr(0, 37) + "...";
    return s;
}

/// A 32-bit value written as hexadecimal text "0x...".
bool parseHex32(const std::string& s, uint32_t& out) {
    // Both "0x" and "0X" are taken, but the prefix is required: "401000" is refused, since it
    // could be meant as decimal.
    if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint64_t value = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = value * 16 + d;
        // Stops at the first digit that leaves the 32-bit range, before the 64-bit sum could ever
        // wrap. "0xffffffff" passes and "0x100000000" does not.
        if (value > 0xFFFFFFFFull) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

/// A 32-bit value given as a JSON number or as a "0x..." string.
bool parseValue32(const json& v, uint32_t& out) {
    // Asked first because the library counts unsigned numbers as integers as well, and a large one
    // read as int64_t could come out negative.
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
    // What is left besides texts, such as a boolean or the number 16.0, is no 32-bit value here.
    if (!v.is_string()) return false;
    return parseHex32(v.get_ref<const std::string&>(), out);
}

/// A JSON string (UTF-8) as host bytes: characters up to U+00FF become one byte each, higher
/// ones keep their UTF-8 form; a NUL ends the text; at most `limit` bytes.
std::string hostBytes(const std::string& utf8, size_t limit) {
    std::string out;
    size_t i = 0;
    const size_t n = utf8.size();
    while (i < n && out.size() < limit) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        size_t len = 1;
        uint32_t cp = b;
        // The lead byte gives the length and the first payload bits; each continuation byte adds
        // six more. For E2 82 AC: 2, then (2 << 6) | 2 = 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
        if (b >= 0xC0 && b < 0xE0) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b < 0xF0) { len = 3; cp = b & 0x0F; }
        else if (b >= 0xF0 && b < 0xF8) { len = 4; cp = b & 0x07; }
        // A lone byte must be ASCII, and a longer sequence must fit in the text before its other
        // bytes are looked at.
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
        // The text ends at a NUL, and whatever follows it is dropped, also when `limit` would
        // leave room.
        if (cp == 0) break;
        // The example 0x20AC is above 0xFF, so its three bytes are copied unchanged, while U+00E9
        // shrinks from two bytes to the one byte E9.
        if (cp <= 0xFF) {
            out.push_back(static_cast<char>(cp));
        } else {
            // At least 1, as the loop condition has just shown. For callers passing npos the room
            // is practically unlimited and nothing is cut.
            size_t room = limit - out.size();
            out.append(utf8, i, len < room ? len : room);
        }
        i += len;
    }
    return out;
}

// Missing and null are one case for the callers. The result points into `object`, so it must not
// outlive it.
const json* field(const json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

/// Converts one entry of `functions`; false with the reason (without the file name).
bool convertFunction(const json& f, size_t index, HostFunction& out, std::string& error) {
    std::string where = "function " + std::to_string(index) + ": ";
    if (!f.is_object()) {
        error = where + "not an object";
        return false;
    }
    const json* start = field(f, "start");
    if (!start) {
        error = where + "\"start\" is missing";
        return false;
    }
    if (!parseValue32(*start, out.start)) {
        error = where + "\"start\": not a 32-bit address";
        return false;
    }
    // An absent name is accepted and leaves out.name as it was; only a name of another kind is a
    // fault.
    if (const json* name = field(f, "name")) {
        if (!name->is_string()) {
            error = where + "\"name\": not a text";
            return false;
        }
        out.name = hostBytes(name->get_ref<const std::string&>(), std::string::npos);
    }
    if (const json* chunks = field(f, "chunks")) {
        if (!chunks->is_array()) {
            error = where + "\"chunks\": not a list";
            return false;
        }
        for (size_t k = 0; k < chunks->size(); ++k) {
            const json& c = (*chunks)[k];
            std::string at = where + "chunk " + std::to_string(k) + ": ";
            uint32_t lo = 0;
            uint32_t hi = 0;
            if (!c.is_array() || c.size() != 2) {
                error = at + "not a pair [start, end]";
                return false;
            }
            if (!parseValue32(c[0], lo) || !parseValue32(c[1], hi)) {
                error = at + "not a pair of 32-bit addresses";
                return false;
            }
            // An empty or reversed range is refused, so each stored chunk covers at least one
            // address.
            if (hi <= lo) {
                error = at + "end " + hex32(hi) + " is not above start " + hex32(lo);
                return false;
            }
            out.chunks.emplace_back(lo, hi);
        }
    }
    return true;
}

// A null `list` means the field was not given and is a success. Entries are appended as they pass,
// so after a failure `out` holds the ones before the faulty entry; the reader throws that item
// away.
bool convertReferences(const json* list, size_t item, const char* name,
                       std::vector<HostReference>& out, std::string& error) {
    auto where = [&] { return "item " + std::to_string(item) + ": "; };
    if (!list) return true;
    if (!list->is_array()) {
        error = where() + "\"" + name + "\": not a list";
        return false;
    }
    for (size_t k = 0; k < list->size(); ++k) {
        const json& r = (*list)[k];
        auto at = [&] { return where() + name + " entry " + std::to_string(k) + ": "; };
        if (!r.is_array() || r.size() != 2) {
            error = at() + "not a pair [target, type]";
            return false;
        }
        HostReference ref;
        if (!parseValue32(r[0], ref.target)) {
            error = at() + "target: not a 32-bit address";
            return false;
        }
        const json& type = r[1];
        // get() throws on a value that is not a number, so the kind is tested before each use of
        // it. Accepted are whole numbers from 0 to 255.
        bool typeOk = (type.is_number_unsigned() && type.get<uint64_t>() <= 255) ||
                      (type.is_number_integer() && type.get<int64_t>() >= 0 &&
                       type.get<int64_t>() <= 255);
        if (!typeOk) {
            error = at() + "type " + shortDump(type) + " is not a reference type";
            return false;
        }
        ref.type = static_cast<int>(type.get<int64_t>());
        out.push_back(ref);
    }
    return true;
}

/// One field of an item as the parser gave it: a scalar kept without building a JSON tree
/// (the lists of references are kept as small trees).
struct FieldValue {
    // `kind` decides which of the members below holds the value. Absent is a field not seen in
    // this item, Null one given as null; ItemFields::get treats the two alike.
    enum class Kind { Absent, Null, Bool, Unsigned, Integer, Float, String, Tree };
    Kind kind = Kind::Absent;
    bool boolean = false;
    uint64_t unsignedValue = 0;
    int64_t integerValue = 0;
    double floatValue = 0;
    std::string text;
    json tree;

    // Numbers and the boolean may keep old values, because nothing reads them unless `kind` says
    // so. The text is cleared in place, and a tree is replaced only if the last item left one,
    // which keeps the work per item small.
    void reset() {
        kind = Kind::Absent;
        text.clear();
        if (!tree.is_null()) tree = json();
    }
    bool is_string() const { return kind == Kind::String; }
    bool is_boolean() const { return kind == Kind::Bool; }
    // Spelled like the json methods so the converting code reads the same for both types. T is
    // ignored and the kind is not checked: call is_string() first, or is_boolean() for `get`.
    template <typename T>
    const std::string& get_ref() const { return text; }
    template <typename T>
    bool get() const { return boolean; }
    /// The value as a JSON tree (scalars are made on demand: only faulty files need that).
    json asJson() const {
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
};

// The counterpart of the json overload for fields stored without a tree; both must agree on what
// an address looks like. `Integer` is checked for negative values, `Unsigned` only for its upper
// bound.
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

/// The fields of one item object, by name; other names are passed over.
struct ItemFields {
    // Count is not a field but the length of `values` and of the name table. The order must match
    // the strings in nameIndex, since its result indexes `values`.
    enum Name { Ea, Size, Bytes, Line, Text, Flow, Code, Data, Boundary, Count };
    FieldValue values[Count];

    static int nameIndex(const std::string& k) {
        static const char* const names[Count] = {"ea",   "size", "bytes", "line",    "text",
                                                 "flow", "code", "data",  "boundary"};
        for (int i = 0; i < Count; ++i)
            if (k == names[i]) return i;
        // The reader takes -1 as the sign to pass over the field's value, whether that is a scalar
        // or a whole tree.
        return -1;
    }
    void reset() {
        for (FieldValue& v : values) v.reset();
    }
    /// The field, or null when it is missing or null.
    const FieldValue* get(Name name) const {
        const FieldValue& v = values[name];
        return v.kind == FieldValue::Kind::Absent || v.kind == FieldValue::Kind::Null ? nullptr : &v;
    }
    /// A list field as a tree for the reference reader, or null when missing or null.
    const json* list(Name name) {
        const FieldValue* v = get(name);
        if (!v) return nullptr;
        if (v->kind == FieldValue::Kind::Tree) return &v->tree;
        // Only a field that should be a list but is a scalar gets here; as a JSON value it reaches
        // convertReferences and is refused there. A later call may overwrite scratch_, so use one
        // result before asking for the next.
        scratch_ = v->asJson();
        return &scratch_;
    }

private:
    json scratch_;
};

// Checks in a fixed order and stops at the first fault, with its reason in `error`. `out` may be
// partly filled by then and must not be used.
bool convertItem(ItemFields& j, size_t index, HostItem& out, std::string& error) {
    auto where = [&] { return "item " + std::to_string(index) + ": "; };
    const FieldValue* ea = j.get(ItemFields::Ea);
    if (!ea) {
        error = where() + "\"ea\" is missing";
        return false;
    }
    if (!parseValue32(*ea, out.ea)) {
        error = where() + "\"ea\": not a 32-bit address";
        return false;
    }
    const FieldValue* size = j.get(ItemFields::Size);
    if (!size) {
        error = where() + "\"size\" is missing";
        return false;
    }
    if (!parseValue32(*size, out.size)) {
        error = where() + "\"size\": not a 32-bit value";
        return false;
    }
    if (out.size == 0) {
        error = where() + "size 0";
        return false;
    }
    // The sum needs 64 bits: 0xfffffff0 + 0x20 is 0x100000010 and is refused, but would wrap to
    // 0x10 in 32 bits. Ending exactly at 0x100000000 is allowed.
    if (static_cast<uint64_t>(out.ea) + out.size > 0x100000000ull) {
        error = where() + "size " + hex32(out.size) + " at " + hex32(out.ea) +
                " runs past the end of the address space";
        return false;
    }
    if (const FieldValue* bytes = j.get(ItemFields::Bytes)) {
        if (!bytes->is_string()) {
            error = where() + "\"bytes\": not a text";
            return false;
        }
        const std::string& hex = bytes->get_ref<const std::string&>();
        if (hex.size() % 2 != 0) {
            error = where() + "\"bytes\": odd number of hex digits";
            return false;
        }
        // Needs the size checked above. An item may give fewer bytes than its size, or none at
        // all.
        if (hex.size() / 2 > out.size) {
            error = where() + "\"bytes\": " + std::to_string(hex.size() / 2) +
                    " bytes for size " + std::to_string(out.size);
            return false;
        }
        out.bytes.resize(hex.size() / 2);
        for (size_t k = 0; k < hex.size(); k += 2) {
            int v = 0;
            for (size_t d = 0; d < 2; ++d) {
                char c = hex[k + d];
                int x;
                if (c >= '0' && c <= '9') x = c - '0';
                else if (c >= 'a' && c <= 'f') x = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') x = c - 'A' + 10;
                else {
                    error = where() + "\"bytes\": not hexadecimal";
                    return false;
                }
                v = v * 16 + x;
            }
            // Two digits make one byte, so the digits at k = 4 and 5 fill byte 2. For "c3" the
            // value is 12 * 16 + 3 = 195.
            out.bytes[k / 2] = static_cast<char>(v);
        }
    }
    const FieldValue* line = j.get(ItemFields::Line);
    const FieldValue* text = j.get(ItemFields::Text);
    if (line && !line->is_string()) {
        error = where() + "\"line\": not a text";
        return false;
    }
    if (text && !text->is_string()) {
        error = where() + "\"text\": not a text";
        return false;
    }
    // "text" is used only when "line" is missing or null, yet a "text" of the wrong kind is
    // refused in either case by the tests above.
    if (line) out.line = hostBytes(line->get_ref<const std::string&>(), LineLimit);
    else if (text) out.line = hostBytes(text->get_ref<const std::string&>(), LineLimit);
    if (const FieldValue* flow = j.get(ItemFields::Flow)) {
        if (!parseValue32(*flow, out.flow)) {
            error = where() + "\"flow\": not a 32-bit address";
            return false;
        }
        // Separates a flow address of 0 from no flow address; the writer relies on it to decide
        // whether the field is written.
        out.hasFlow = true;
    }
    if (!convertReferences(j.list(ItemFields::Code), index, "code", out.code, error)) return false;
    if (!convertReferences(j.list(ItemFields::Data), index, "data", out.data, error)) return false;
    if (const FieldValue* boundary = j.get(ItemFields::Boundary)) {
        if (!boundary->is_boolean()) {
            error = where() + "\"boundary\": not true or false";
            return false;
        }
        out.boundary = boundary->get<bool>();
    }
    return true;
}

/// Builds one JSON value from parser events (used for each list element and small field).
class ValueBuilder {
public:
    bool active() const { return active_; }
    // Must come before the first event of a value, as it drops the root and the open containers of
    // the previous one. The root stays readable after finish() until the next begin().
    void begin() {
        active_ = true;
        done_ = false;
        root_ = json();
        stack_.clear();
    }
    bool done() const { return done_; }
    json& value() { return root_; }
    size_t depth() const { return stack_.size(); }
    void finish() { active_ = false; }

    void scalar(json v) { place(std::move(v)); }
    // The stack holds pointers into root_. They stay good because only the innermost open
    // container is changed: its parents do not grow, and so do not move their elements, until it
    // is closed.
    void open(json v) { stack_.push_back(place(std::move(v))); }
    void key(std::string k) { key_ = std::move(k); }
    void close() {
        stack_.pop_back();
        // The root container has just closed, so the value is complete. The reader sees this in
        // done(), calls finish() and takes the value.
        if (stack_.empty()) done_ = true;
    }

private:
    json* place(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            // A scalar at the root is complete at once, while a list or object is done only when
            // close() empties the stack.
            if (!root_.is_structured()) done_ = true;
            return &root_;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            // Growing the list may move its earlier elements, but those are all closed and no
            // pointer on the stack leads to them.
            top.push_back(std::move(v));
            return &top.back();
        }
        // A key given twice in one object ends with its last value.
        json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }

    bool active_ = false;
    bool done_ = false;
    json root_;
    std::vector<json*> stack_;
    std::string key_;
};

/// Parser events for a whole database file. The two long lists are taken one element at a
/// time, so a file of millions of items never stands in memory as one JSON tree.
class DatabaseReader : public nlohmann::json_sax<json> {
public:
    // Keeps a reference, so `db` must outlive the reader. It fills up during the parse and is
    // incomplete if any of the three error texts is set at the end.
    explicit DatabaseReader(HostDatabase& db) : db_(db) {}

    std::string syntaxError;
    std::string topError;      // the top level is not an object, or nested too deeply
    std::string contentError;  // first fault in the database's contents
    // Needed besides the value because "format": null was seen but is wrong, and a missing field
    // gets another message. The same holds for sawVersion.
    bool sawFormat = false;
    bool sawVersion = false;
    json format;
    json version;

    bool null() override {
        // Each scalar event has the same two steps: store the value if an item field with a known
        // name is waiting for it, then stop if the parser stands directly in an item, known name
        // or not. Otherwise `scalar` decides where the value goes.
        if (FieldValue* f = directField()) f->kind = FieldValue::Kind::Null;
        return inItemFields() ? true : scalar(json());
    }
    bool boolean(bool v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Bool;
            f->boolean = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    // The parser sends negative numbers here and other whole numbers to number_unsigned.
    bool number_integer(number_integer_t v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Integer;
            f->integerValue = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Unsigned;
            f->unsignedValue = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    // A number with a fraction or an exponent comes as a float even when it is whole, such as 1e3,
    // and is then refused wherever an address is expected.
    bool number_float(number_float_t v, const string_t&) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Float;
            f->floatValue = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    bool string(string_t& v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::String;
            // Copied, not moved, so the field's own buffer can be used again. The move below
            // happens only when no item field took the value.
            f->text = v;
        }
        return inItemFields() ? true : scalar(json(std::move(v)));
    }
    // JSON text has no binary values; the parser interface demands the method, and a value here
    // would count as null.
    bool binary(binary_t&) override {
        if (FieldValue* f = directField()) f->kind = FieldValue::Kind::Null;
        return inItemFields() ? true : scalar(json());
    }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skipDepth_ > 0) return true;
        // While a tree is being built, its keys go to the builder only. key_ and itemKey_ thus
        // still name the field the tree belongs to when `close` delivers it.
        if (builder_.active()) {
            builder_.key(std::move(k));
            return true;
        }
        if (place_ == Place::Item) {
            itemKey_ = ItemFields::nameIndex(k);
            return true;
        }
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // The library puts its own tag in brackets before the reason; only the words after "] "
        // are kept for the message.
        size_t cut = what.find("] ");
        syntaxError = cut == std::string::npos ? what : what.substr(cut + 2);
        // Ends the parse. Reading does not resume after a syntax error.
        return false;
    }

private:
    // Where the parser stands, leaving out skipped values and trees being built: Outside the top
    // object, directly in it, in "functions" or "items" between elements, or in one item. `open`
    // moves inward and `close` moves back out.
    enum class Place { Outside, Top, List, Item };

    /// True while the parser stands directly inside an item object (not inside one of its
    /// fields' lists): its scalar fields are taken without building a tree.
    bool inItemFields() const {
        return place_ == Place::Item && skipDepth_ == 0 && !builder_.active();
    }
    // Null when the scalar belongs elsewhere or the item's key is not a known one. A key that
    // appears twice in an item writes the same slot, so the last value counts.
    FieldValue* directField() {
        if (!inItemFields() || itemKey_ < 0) return nullptr;
        return &fields_.values[itemKey_];
    }
    enum class ListKind { None, Functions, Items };

    bool tooDeep() {
        topError = "nested too deeply";
        return false;
    }

    // The order of the tests matters: a skipped value is dropped first, then a tree under
    // construction takes the scalar, and only then does the reader's own place count. Returning
    // false stops the parser.
    bool scalar(json v) {
        if (skipDepth_ > 0) return true;
        if (builder_.active()) {
            builder_.scalar(std::move(v));
            return true;
        }
        switch (place_) {
            case Place::Outside:
                topError = "the top level is not an object";
                return false;
            case Place::Top: topField(v); return true;
            case Place::List: element(v); return true;
            case Place::Item: return true;
        }
        return true;
    }

    bool open(json v) {
        // Counted before anything else so that skipped containers are limited as well; `close`
        // takes one off in every case.
        if (++depth_ > DepthLimit) return tooDeep();
        if (skipDepth_ > 0) {
            // Counts containers inside the skipped value. For a skipped [[1], 2] it goes 1, 2, 1,
            // 0, and normal reading resumes after the last step.
            ++skipDepth_;
            return true;
        }
        if (builder_.active()) {
            builder_.open(std::move(v));
            return true;
        }
        switch (place_) {
            case Place::Outside:
                if (!v.is_object()) {
                    topError = "the top level is not an object";
                    return false;
                }
                place_ = Place::Top;
                return true;
            case Place::Top:
                // The list itself is not built; `v` is dropped and only the place changes. An
                // object under one of these names does not match here and is built below, so that
                // topField can refuse it.
                if (v.is_array() && (key_ == "functions" || key_ == "items")) {
                    ListKind kind = key_ == "functions" ? ListKind::Functions : ListKind::Items;
                    bool& seen = kind == ListKind::Functions ? sawFunctions_ : sawItems_;
                    // Noted even if the first list was empty. As it is a content fault, the
                    // elements of the second list are skipped and not added to the first.
                    if (seen) noteContent("\"" + key_ + "\" appears twice");
                    seen = true;
                    list_ = kind;
                    place_ = Place::List;
                    return true;
                }
                if (key_ == "format" || key_ == "version" || key_ == "demangled" ||
                    key_ == "functions" || key_ == "items") {
                    builder_.begin();
                    builder_.open(std::move(v));
                    return true;
                }
                skipDepth_ = 1;  // a field this reader does not know
                return true;
            case Place::List:
                if (!contentError.empty()) {
                    skipDepth_ = 1;  // the file is refused already; only its syntax matters
                    return true;
                }
                if (list_ == ListKind::Items && v.is_object()) {
                    // One set of fields serves all items. Without the reset, a field missing in
                    // this item would show the value of an earlier one.
                    fields_.reset();
                    itemKey_ = -1;
                    place_ = Place::Item;
                    return true;
                }
                // A function entry of any container kind, or a list standing among the items. Both
                // are built whole and given to `element`, which converts or refuses them.
                builder_.begin();
                builder_.open(std::move(v));
                return true;
            case Place::Item:
                if (itemKey_ < 0) {
                    skipDepth_ = 1;  // a field items do not have
                    return true;
                }
                // A known field with a nested value, usually a list of references. The item goes
                // on after the tree closes, since place_ does not change.
                builder_.begin();
                builder_.open(std::move(v));
                return true;
        }
        return true;
    }

    bool close() {
        --depth_;
        if (skipDepth_ > 0) {
            if (--skipDepth_ == 0) {
                // A skipped element still has its position in the list. Skipped fields elsewhere
                // have no index to count.
                if (place_ == Place::List) ++index_;
            }
            return true;
        }
        if (builder_.active()) {
            builder_.close();
            if (builder_.done()) {
                builder_.finish();
                if (place_ == Place::Top) {
                    topField(builder_.value());
                } else if (place_ == Place::Item) {
                    // itemKey_ is at least 0 here, because `open` starts the builder inside an
                    // item only for a known field.
                    FieldValue& f = fields_.values[itemKey_];
                    f.kind = FieldValue::Kind::Tree;
                    f.tree = std::move(builder_.value());
                } else {
                    element(builder_.value());
                }
            }
            return true;
        }
        if (place_ == Place::Item) {
            place_ = Place::List;
            item();
            return true;
        }
        if (place_ == Place::List) {
            place_ = Place::Top;
            list_ = ListKind::None;
            // Each list counts its elements from 0, so the index in a message is the position
            // within that list.
            index_ = 0;
            return true;
        }
        if (place_ == Place::Top) place_ = Place::Outside;
        return true;
    }

    void noteContent(const std::string& e) {
        // The first fault wins and parsing goes on, because a syntax error further down has to be
        // reported instead of it.
        if (contentError.empty()) contentError = e;
    }

    void topField(json& v) {
        if (key_ == "format") {
            sawFormat = true;
            // If the field appears twice, the last value is the one judged after the parse.
            format = std::move(v);
        } else if (key_ == "version") {
            sawVersion = true;
            version = std::move(v);
        } else if (key_ == "demangled") {
            if (!v.is_object()) {
                noteContent("\"demangled\": not an object");
                return;
            }
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!it->is_string()) {
                    noteContent("\"demangled\": the entry for \"" + it.key() + "\" is not a text");
                    return;
                }
                db_.demangled[hostBytes(it.key(), std::string::npos)] =
                    hostBytes(it->get_ref<const std::string&>(), std::string::npos);
            }
        } else if (key_ == "functions" || key_ == "items") {
            // A null list is accepted and means the same as a missing one. Proper lists never get
            // here, as `open` reads them element by element.
            if (!v.is_null()) noteContent("\"" + key_ + "\": not a list");
        }
    }

    void element(const json& v) {
        // Taken before the test for an earlier fault, so the count moves on in any case.
        size_t index = index_++;
        if (!contentError.empty()) return;
        std::string error;
        if (list_ == ListKind::Functions) {
            HostFunction f;
            if (!convertFunction(v, index, f, error)) {
                noteContent(error);
                return;
            }
            db_.functions.push_back(std::move(f));
            return;
        }
        // Item objects go through `item`, so what arrives here for the items list is a scalar or a
        // nested list.
        noteContent("item " + std::to_string(index) + ": not an object");
    }

    /// The item object whose fields were just read.
    void item() {
        size_t index = index_++;
        if (!contentError.empty()) return;
        std::string error;
        HostItem item;
        if (!convertItem(fields_, index, item, error)) {
            noteContent(error);
            return;
        }
        if (!db_.items.empty()) {
            // This is item index - 1, as the message says: every item before this one was added,
            // or a fault would have returned above.
            const HostItem& prev = db_.items.back();
            // In 64 bits because an item may end at 0x100000000. Size 0x10 at 0xfffffff0 would
            // otherwise end at 0, and an overlap with it would go unnoticed.
            uint64_t prevEnd = static_cast<uint64_t>(prev.ea) + prev.size;
            std::string where = "item " + std::to_string(index) + ": ";
            if (item.ea < prev.ea) {
                noteContent(where + "not in ascending order (ea " + hex32(item.ea) +
                            " after " + hex32(prev.ea) + ")");
                return;
            }
            // An item may start exactly at the previous end. One at the same address as the
            // previous item is an overlap and not an error of order.
            if (item.ea < prevEnd) {
                noteContent(where + "overlaps item " + std::to_string(index - 1) + " (ea " +
                            hex32(item.ea) + " is below its end " + hex32(prevEnd) + ")");
                return;
            }
        }
        db_.items.push_back(std::move(item));
    }

    HostDatabase& db_;
    ValueBuilder builder_;
    Place place_ = Place::Outside;
    ListKind list_ = ListKind::None;
    // The last key seen directly in the top object; it still names the list while its elements are
    // being read.
    std::string key_;
    size_t index_ = 0;
    int depth_ = 0;
    // The number of open containers within a value being passed over; 0 means nothing is being
    // skipped.
    int skipDepth_ = 0;
    bool sawFunctions_ = false;
    bool sawItems_ = false;
    ItemFields fields_;
    int itemKey_ = -1;
};

}  // namespace

bool parseHostDatabase(const std::string& text, const std::string& path, HostDatabase& db,
                       std::string& error) {
    // Filled in place of `db`, so a file refused at any point leaves the caller's database as it
    // was.
    HostDatabase parsed;
    parsed.path = path;
    DatabaseReader reader(parsed);
    bool ok = false;
    try {
        ok = json::sax_parse(text.data(), text.data() + text.size(), &reader);
    } catch (const std::exception& e) {
        // The parser reports through the reader; anything else (memory) ends up here.
        error = path + ": cannot be read: " + e.what();
        return false;
    }
    // The order of these tests is the order of importance: broken JSON, wrong top level, wrong
    // format, unknown version, and last a fault in the contents. A file with a strange tag and a
    // bad item is therefore reported for its tag.
    if (!reader.syntaxError.empty()) {
        error = path + ": not valid JSON: " + reader.syntaxError;
        return false;
    }
    if (!reader.topError.empty()) {
        error = path + ": not a quillmere-db file: " + reader.topError;
        return false;
    }
    // The parser was stopped without either message above having been set.
    if (!ok) {
        error = path + ": not valid JSON";
        return false;
    }
    if (!reader.sawFormat) {
        error = path + ": not a quillmere-db file: \"format\" is missing";
        return false;
    }
    if (!reader.format.is_string() || reader.format.get_ref<const std::string&>() != "quillmere-db") {
        error = path + ": not a quillmere-db file: \"format\" is " + shortDump(reader.format) +
                ", not \"quillmere-db\"";
        return false;
    }
    if (!reader.sawVersion) {
        error = path + ": \"version\" is missing";
        return false;
    }
    uint32_t version = 0;
    // is_number_integer() keeps out the text "0x1", which parseValue32 alone would accept as 1.
    if (!reader.version.is_number_integer() || !parseValue32(reader.version, version) ||
        version != 1) {
        error = path + ": unknown version " + shortDump(reader.version);
        return false;
    }
    if (!reader.contentError.empty()) {
        error = path + ": " + reader.contentError;
        return false;
    }
    db = std::move(parsed);
    return true;
}

bool readHostDatabaseFile(const std::string& path, HostDatabase& db, std::string& error) {
    std::string text;
    // Without the whole text nothing is parsed, and `db` stays untouched.
    if (!readWholeFile(path, text, error)) return false;
    return parseHostDatabase(text, path, db, error);
}

namespace {

/// Host bytes as a quoted JSON string; every byte that is not printable ASCII is written as
/// \u00XX, which reads back as the same byte.
void putText(std::string& out, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
        // Unsigned, because a plain char may be negative from 0x80 up and b >> 4 would then be a
        // wrong index into `digits`.
        unsigned char b = static_cast<unsigned char>(ch);
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20 || b >= 0x7f) {
                    out += "\\u00";
                    out.push_back(digits[b >> 4]);
                    out.push_back(digits[b & 15]);
                } else {
                    out.push_back(static_cast<char>(b));
                }
        }
    }
    out.push_back('"');
}

void putAddress(std::string& out, uint32_t v) {
    // Two quotes, "0x", up to 8 digits and the NUL need 13 characters, so `n` is also the number
    // of characters in the buffer.
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\"0x%x\"", v);
    out.append(buf, static_cast<size_t>(n));
}

void putReferences(std::string& out, const char* name, const std::vector<HostReference>& refs) {
    // The leading comma relies on earlier fields in the same object; an item always has "ea" and
    // "size" before this. A result looks like ,"code":[["0x401000",16]].
    out += ",\"";
    out += name;
    out += "\":[";
    for (size_t k = 0; k < refs.size(); ++k) {
        if (k) out.push_back(',');
        out.push_back('[');
        putAddress(out, refs[k].target);
        out.push_back(',');
        out += std::to_string(refs[k].type);
        out.push_back(']');
    }
    out.push_back(']');
}

}  // namespace

// Writes only; the database is not checked against the reader's rules, such as ascending items or
// sizes above 0. Optional parts are left out when empty, which the reader takes as missing.
std::string writeHostDatabaseJson(const HostDatabase& db) {
    // Each function and item is one line of compact JSON with its fields in a fixed order.
    std::string out = "{\n  \"format\": \"quillmere-db\",\n  \"version\": 1,\n";
    out += "  \"functions\": [";
    for (size_t i = 0; i < db.functions.size(); ++i) {
        const HostFunction& f = db.functions[i];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"start\":";
        putAddress(out, f.start);
        out += ",\"name\":";
        putText(out, f.name);
        // Written even when there are no chunks, as [], and the name likewise as an empty text.
        out += ",\"chunks\":[";
        for (size_t k = 0; k < f.chunks.size(); ++k) {
            if (k) out.push_back(',');
            out.push_back('[');
            putAddress(out, f.chunks[k].first);
            out.push_back(',');
            putAddress(out, f.chunks[k].second);
            out.push_back(']');
        }
        out += "]}";
    }
    // An empty list closes on the line where it opened; otherwise the bracket goes on a line of
    // its own after the last entry.
    out += db.functions.empty() ? "],\n" : "\n  ],\n";

    if (!db.demangled.empty()) {
        out += "  \"demangled\": {";
        bool firstEntry = true;
        for (const auto& [name, value] : db.demangled) {
            // A flag instead of an index, since the entries are walked without a counter. Names
            // and values both go through putText and so survive a round trip byte by byte.
            if (!firstEntry) out.push_back(',');
            firstEntry = false;
            putText(out, name);
            out.push_back(':');
            putText(out, value);
        }
        out += "},\n";
    }

    static const char digits[] = "0123456789abcdef";
    out += "  \"items\": [";
    for (size_t i = 0; i < db.items.size(); ++i) {
        const HostItem& it = db.items[i];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"ea\":";
        putAddress(out, it.ea);
        out += ",\"size\":";
        // Decimal without quotes, unlike the addresses; parseValue32 accepts both forms.
        out += std::to_string(it.size);
        if (!it.bytes.empty()) {
            // Bytes beyond the item's size are never read; they are not written.
            size_t n = it.bytes.size() < it.size ? it.bytes.size() : it.size;
            out += ",\"bytes\":\"";
            for (size_t k = 0; k < n; ++k) {
                unsigned char b = static_cast<unsigned char>(it.bytes[k]);
                // High half first, matching the order in which convertItem puts the digits
                // together: byte 0x4f is written as "4f".
                out.push_back(digits[b >> 4]);
                out.push_back(digits[b & 15]);
            }
            out.push_back('"');
        }
        if (!it.line.empty()) {
            out += ",\"line\":";
            putText(out, it.line);
        }
        // Tests the flag and not the address, so a flow address of 0 is written as well.
        if (it.hasFlow) {
            out += ",\"flow\":";
            putAddress(out, it.flow);
        }
        if (!it.code.empty()) putReferences(out, "code", it.code);
        if (!it.data.empty()) putReferences(out, "data", it.data);
        // Written only when true; a missing field leaves the item's default on reading.
        if (it.boundary) out += ",\"boundary\":true";
        out.push_back('}');
    }
    out += db.items.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace qm
