#pragma once
// A disassembler's database as plain data: the function list, the items (instructions and data)
// with their bytes, lines and references, the demangled names, the aliases of function names and the contents of the string literals
// that code refers to. The JSON host database file
// is this model written out; the binary host builds it from a program. DatabaseHost answers
// every database query of HostServices from it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "containers/Name.h"

namespace qm {

struct HostFunction {
    uint32_t start = 0;
    Name name;
    /// Half-open ranges [first, second) that belong to the function; the first starts at `start`.
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    /// Every name the function carries, `name` first, then its aliases (other symbols at the
    /// same address); empty when `name` is its only one.
    std::vector<Name> names{};
};

struct HostReference {
    uint32_t target = 0;
    int type = 0;  ///< code: 16 call far, 17 call near, 18 jump far, 19 jump near; data: 1, 2, 3
};

struct HostItem {
    uint32_t ea = 0;
    uint32_t size = 1;             ///< >= 1; the item covers [ea, ea + size)
    std::string bytes;             ///< up to `size` raw bytes; missing bytes read 0
    std::string line;              ///< host line with colour tags, at most 255 bytes
    bool hasFlow = false;          ///< ordinary flow to `flow`
    uint32_t flow = 0;
    std::vector<HostReference> code;  ///< code references other than ordinary flow, host order
    std::vector<HostReference> data;  ///< data references, host order
    bool boundary = false;         ///< answer of isTableBoundary inside this item
};

struct HostDatabase {
    std::string path;                          ///< databasePath
    std::vector<HostFunction> functions;       ///< host order
    std::map<std::string, std::string> demangled;
    std::vector<HostItem> items;               ///< ascending ea, not overlapping
    /// Contents of the string literals at addresses that code refers to (stringAt).
    std::map<uint32_t, std::string> strings;
};

}  // namespace qm
