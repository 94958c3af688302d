#pragma once
// The checks of the JSON host database, shared by its reader: what a function entry, an item
// and the file's heading must look like, and how their values become the HostDatabase model.
// Every check answers with the reason of its first fault, without the file name (the reader
// puts the file in front).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "containers/Result.h"
#include "host/HostDatabase.h"

namespace qm::hostjson {

using json = nlohmann::json;

/// The most bytes of an item's line.
constexpr size_t LineLimit = 255;

/// "0x..." in lower-case hexadecimal.
std::string hex32(uint64_t v);

/// A JSON value for a message, cut short when long.
std::string shortDump(const json& v);

/// A 32-bit value given as a JSON number or as a "0x..." string.
bool parseValue32(const json& v, uint32_t& out);

/// A JSON string (UTF-8) as host bytes: characters up to U+00FF become one byte each, higher
/// ones keep their UTF-8 form; a NUL ends the text; at most `limit` bytes.
std::string hostBytes(const std::string& utf8, size_t limit);

/// One field of an item as the parser gave it: a scalar kept without building a JSON tree
/// (the lists of references are kept as small trees).
struct FieldValue {
    enum class Kind { Absent, Null, Bool, Unsigned, Integer, Float, String, Tree };
    Kind kind = Kind::Absent;
    bool boolean = false;
    uint64_t unsignedValue = 0;
    int64_t integerValue = 0;
    double floatValue = 0;
    std::string text;
    json tree;

    void reset() {
        kind = Kind::Absent;
        text.clear();
        if (!tree.is_null()) tree = json();
    }
    bool is_string() const { return kind == Kind::String; }
    bool is_boolean() const { return kind == Kind::Bool; }
    template <typename T>
    const std::string& get_ref() const { return text; }
    template <typename T>
    bool get() const { return boolean; }
    /// The value as a JSON tree (scalars are made on demand: only faulty files need that).
    json asJson() const;
};

/// A 32-bit value given as a number or as a "0x..." text.
bool parseValue32(const FieldValue& v, uint32_t& out);

/// The fields of one item object, by name; other names are passed over.
struct ItemFields {
    enum Name { Ea, Size, Bytes, Line, Text, Flow, Code, Data, Boundary, Count };
    FieldValue values[Count];

    /// The index of a field name, or -1 for a name items do not have.
    static int nameIndex(const std::string& k);
    void reset() {
        for (FieldValue& v : values) v.reset();
    }
    /// The field, or null when it is missing or null.
    const FieldValue* get(Name name) const {
        const FieldValue& v = values[name];
        return v.kind == FieldValue::Kind::Absent || v.kind == FieldValue::Kind::Null ? nullptr : &v;
    }
    /// A list field as a tree for the reference reader, or null when missing or null.
    const json* list(Name name);

private:
    json scratch_;
};

/// The heading fields of a database file as the reader found them.
struct DatabaseHeading {
    bool sawFormat = false;
    bool sawVersion = false;
    json format;
    json version;
};

/// Entry `index` of "functions" as a HostFunction.
Result<HostFunction> checkFunction(const json& f, size_t index);

/// Item `index` (its fields) as a HostItem.
Result<HostItem> checkItem(ItemFields& fields, size_t index);

/// Item `index` comes after `previous`: ascending and not overlapping.
Status checkItemOrder(const HostItem& previous, const HostItem& item, size_t index);

/// The "demangled" object, each entry added to `out`.
Status checkDemangled(const json& v, std::map<std::string, std::string>& out);

/// The "strings" object ("0x..." address -> text), each entry added to `out`, each text kept
/// to MaxStringLiteral bytes.
Status checkStrings(const json& v, std::map<uint32_t, std::string>& out);

/// The "rebased" object: {"linked": "0x..." (the base the program was linked at, above 4 GiB),
/// "loaded": "0x..." (the 32-bit base its addresses were analysed at)}.
Status checkOrigin(const json& v, AddressOrigin& out);

/// The format tag and the version.
Status checkHeading(const DatabaseHeading& heading);

}  // namespace qm::hostjson
