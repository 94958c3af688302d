#pragma once
// The items of a host database packed into a few flat arrays: per item its address, size,
// flow and flags, and where its bytes, line and references begin in buffers shared by all
// items. A program of millions of instructions holds its items here without a heap object
// per item (an item as HostItem costs 136 bytes plus its line and reference vectors).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostItem.h"

namespace qm {

class PackedItems {
public:
    /// One item as stored: views into the shared buffers, valid while the store is unchanged.
    struct View {
        uint32_t ea = 0;
        uint32_t size = 1;
        bool hasFlow = false;
        uint32_t flow = 0;
        bool boundary = false;
        std::string_view bytes;
        std::string_view line;
        std::span<const HostReference> code;
        std::span<const HostReference> data;
    };

    /// A HostItem seen as a stored item (views into it).
    static View viewOf(const HostItem& item);

    size_t size() const { return ea_.size(); }
    bool empty() const { return ea_.empty(); }
    uint32_t ea(size_t i) const { return ea_[i]; }
    /// Every item's address, in item order.
    const std::vector<uint32_t>& addresses() const { return ea_; }
    uint32_t itemSize(size_t i) const { return size_[i]; }
    View operator[](size_t i) const;

    /// Appends one item; its fields are copied.
    void append(const HostItem& item);
    /// Appends every item of `other`, in its order.
    void append(const PackedItems& other);

    // Filling by several threads at once: the store is sized for every item, each thread puts
    // the items of its own stretch of positions, keeping their bytes, lines and references
    // in a part of its own, and the parts are joined once all are done. Only the parts'
    // buffers are copied, never the per-item arrays.
    struct Part {
        size_t from = 0, to = 0;  ///< the positions [from, to) it fills
        std::string bytes, text;
        std::vector<HostReference> refs;
    };
    /// Empties the store and makes room for n items, to be put; with `lines` false, the items
    /// put hold no line (and take no memory for one).
    void resizeForParts(size_t n, bool lines = true);
    /// Puts item i (part.from <= i < part.to; the part's items in ascending positions).
    void put(Part& part, size_t i, const HostItem& item);
    /// Joins the parts, which cover [0, size()) in order, each put whole; they are emptied.
    void joinParts(std::vector<Part>& parts);
    /// Appends the items of `items` in their order and empties the vector, letting each
    /// item's heap storage go as it is copied.
    void appendAll(std::vector<HostItem>& items);
    /// Item i as a HostItem of its own.
    HostItem unpack(size_t i) const;
    /// True when the addresses ascend (equal neighbours allowed).
    bool ascending() const;
    /// The items in ascending address, those at one address in their present order.
    PackedItems sortedByAddress() const;
    void clear();

private:
    enum : uint8_t { HasFlow = 1, Boundary = 2 };
    /// Gives the first `items` items an empty line in lineBegin_, before the first item with a line.
    void indexLines(size_t items);
    std::vector<uint32_t> ea_, size_, flow_;
    std::vector<uint8_t> flags_;
    // Item i's bytes are bytes_[bytesBegin_[i], bytesBegin_[i + 1]), its line and its
    // references likewise; its code references come first, then its data references.
    // lineBegin_ is empty while no item has a line (the binary host's items: their lines are
    // made when asked for).
    std::vector<uint64_t> bytesBegin_{0}, lineBegin_, refBegin_{0};
    std::vector<uint32_t> codeCount_;
    std::string bytes_, text_;
    std::vector<HostReference> refs_;
};

}  // namespace qm
