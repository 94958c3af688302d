// Writing the JSON host database: the model as text in a fixed field order, every field whose
// value differs from its default, addresses as "0x%x" strings and host bytes escaped so that
// they read back as the same bytes. The file is written to a temporary file renamed into place.
#include <cstdio>

#include "io/FileIO.h"
#include "host/JsonChecks.h"
#include "host/JsonDatabase.h"

namespace qm {

namespace {

/// Host bytes as a quoted JSON string; every byte that is not printable ASCII is written as
/// \u00XX, which reads back as the same byte.
void putText(std::string& out, std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : bytes) {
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
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\"0x%x\"", v);
    out.append(buf, static_cast<size_t>(n));
}

void putReferences(std::string& out, const char* name, std::span<const HostReference> refs) {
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

std::string writeHostDatabaseJson(const HostDatabase& db) {
    // Each function and item is one line of compact JSON with its fields in a fixed order.
    std::string out = "{\n  \"format\": \"quillmere-db\",\n  \"version\": 1,\n";
    if (db.origin.rebased()) {
        char origin[96];
        std::snprintf(origin, sizeof origin, "  \"rebased\": {\"linked\": \"0x%llx\", \"loaded\": \"0x%x\"},\n",
                      static_cast<unsigned long long>(db.origin.linkedBase), db.origin.loadedBase);
        out += origin;
    }
    out += "  \"functions\": [";
    for (size_t i = 0; i < db.functions.size(); ++i) {
        const HostFunction& f = db.functions[i];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"start\":";
        putAddress(out, f.start);
        out += ",\"name\":";
        putText(out, f.name);
        if (!f.names.empty()) {
            out += ",\"names\":[";
            for (size_t k = 0; k < f.names.size(); ++k) {
                if (k) out.push_back(',');
                putText(out, f.names[k]);
            }
            out.push_back(']');
        }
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
    out += db.functions.empty() ? "],\n" : "\n  ],\n";

    if (!db.demangled.empty()) {
        out += "  \"demangled\": {";
        bool firstEntry = true;
        for (const auto& [name, value] : db.demangled) {
            if (!firstEntry) out.push_back(',');
            firstEntry = false;
            putText(out, name);
            out.push_back(':');
            putText(out, value);
        }
        out += "},\n";
    }

    if (!db.strings.empty()) {
        // One string literal per line, in ascending address.
        out += "  \"strings\": {";
        bool firstEntry = true;
        for (const auto& [ea, text] : db.strings) {
            out += firstEntry ? "\n    " : ",\n    ";
            firstEntry = false;
            putAddress(out, ea);
            out.push_back(':');
            putText(out, text);
        }
        out += "\n  },\n";
    }

    static const char digits[] = "0123456789abcdef";
    out += "  \"items\": [";
    const size_t itemCount = db.items.size() + db.packed.size();
    for (size_t i = 0; i < itemCount; ++i) {
        const PackedItems::View it =
            i < db.items.size() ? PackedItems::viewOf(db.items[i]) : db.packed[i - db.items.size()];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"ea\":";
        putAddress(out, it.ea);
        out += ",\"size\":";
        out += std::to_string(it.size);
        if (!it.bytes.empty()) {
            // Bytes beyond the item's size are never read; they are not written.
            size_t n = it.bytes.size() < it.size ? it.bytes.size() : it.size;
            out += ",\"bytes\":\"";
            for (size_t k = 0; k < n; ++k) {
                unsigned char b = static_cast<unsigned char>(it.bytes[k]);
                out.push_back(digits[b >> 4]);
                out.push_back(digits[b & 15]);
            }
            out.push_back('"');
        }
        if (std::string line = db.lineOf(it); !line.empty()) {
            out += ",\"line\":";
            putText(out, line);
        }
        if (it.hasFlow) {
            out += ",\"flow\":";
            putAddress(out, it.flow);
        }
        if (!it.code.empty()) putReferences(out, "code", it.code);
        if (!it.data.empty()) putReferences(out, "data", it.data);
        if (it.boundary) out += ",\"boundary\":true";
        out.push_back('}');
    }
    out += itemCount == 0 ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

Status writeHostDatabaseFile(const HostDatabase& db, const std::string& path) {
    return writeFileAtomically(path, writeHostDatabaseJson(db));
}

}  // namespace qm
