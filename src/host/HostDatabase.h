#pragma once
// A disassembler's database as plain data: the function list, the items (instructions and data)
// with their bytes, lines and references (as HostItems, or packed), the demangled names, the
// aliases of function names and the contents of the string literals that code refers to.
// The JSON host database file
// is this model written out; the binary host builds it from a program. DatabaseHost answers
// every database query of HostServices from it.
#include <cstdint>
#include <map>
#include <memory>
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

/// Makes the listing lines of a database's items when they are asked for, so that a database of
/// millions of instructions need not hold their text (the binary host formats a line from the
/// item's bytes each time; the disassembly text file asks for each line about once).
class ItemLines {
public:
    virtual ~ItemLines() = default;
    /// The line of `item`, an item of the database that holds no line of its own. Called from
    /// several threads at once.
    virtual std::string lineOf(const PackedItems::View& item) const = 0;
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
    /// When set, the items hold no lines: each is made by `lines` when asked for (lineOf).
    std::shared_ptr<const ItemLines> lines;

    /// The line of `item`, one of this database's items: its own, or the one `lines` makes.
    std::string lineOf(const PackedItems::View& item) const {
        if (!item.line.empty() || !lines) return std::string(item.line);
        return lines->lineOf(item);
    }
};

/// Moves packed items into `items` (after those already there), each with its line; the packed
/// store is emptied and `lines` let go.
void unpackItems(HostDatabase& db);
/// Gives every item its line from `lines` and lets `lines` go: the database then stands alone.
void keepLines(HostDatabase& db);

}  // namespace qm
