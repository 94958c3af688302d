#pragma once
// A disassembler's database as plain data: the function list, the items (instructions and data)
// with their bytes, lines and references (as HostItems, or packed), the demangled names, the
// aliases of function names and the contents of the string literals that code refers to.
// The JSON host database file
// is this model written out; the binary host builds it from a program. DatabaseHost answers
// every database query of HostServices from it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "containers/AddressOrigin.h"
#include "containers/Name.h"
#include "host/HostItem.h"
#include "host/PackedItems.h"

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

struct HostDatabase {
    std::string path;                          ///< databasePath
    std::vector<HostFunction> functions;       ///< host order
    std::map<std::string, std::string> demangled;
    std::vector<HostItem> items;               ///< ascending ea, not overlapping
    /// The same, packed (the binary host's form, and the host's once it has taken the
    /// database): a database holds its items in one of the two.
    PackedItems packed;
    /// Contents of the string literals at addresses that code refers to (stringAt).
    std::map<uint32_t, std::string> strings;
    /// Where the addresses lie in the program: a program linked above 4 GiB is analysed
    /// rebased below it ("rebased" of the JSON host database).
    AddressOrigin origin;
};

/// Moves packed items into `items` (after those already there); the packed store is emptied.
void unpackItems(HostDatabase& db);

}  // namespace qm
