#include "host/DatabaseHost.h"

#include <algorithm>
#include <cstdint>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace qm {

namespace {

/// A text as the host hands it out: up to its first NUL, at most `limit` bytes.
std::string hostText(std::string_view s, size_t limit) {
    size_t n = s.find('\0');
    if (n == std::string::npos) n = s.size();
    if (n > limit) n = limit;
    return std::string(s.substr(0, n));
}

/// One (target, source) reference, ordered by target and then source.
struct Edge {
    uint32_t target;
    uint32_t source;
    bool operator<(const Edge& o) const {
        return target != o.target ? target < o.target : source < o.source;
    }
    bool operator==(const Edge& o) const { return target == o.target && source == o.source; }
};

/// A stretch of addresses [start, end) whose first function in list order is `function`.
struct Segment {
    uint32_t start;
    uint64_t end;
    uint32_t function;
};

/// The sequences a "next" query walks through.
enum class Walk { CodeFrom, JumpFrom, CodeTo, DataTo, Count };

/// Where the addresses of the items fall, cut into buckets of 2^shift bytes: the same cut
/// serves the item list and the reference lists, so that a search by address looks only at
/// the entries of one bucket.
struct BucketGeometry {
    uint32_t base = 0;   // the lowest item address
    unsigned shift = 5;
    size_t buckets = 0;  // bucket k holds the addresses [base + k * 2^shift, base + (k+1) * 2^shift)

    /// Buckets of at least 32 bytes (a few instructions), and no more of them than about one per item, so that
    /// the tables stay within four bytes per item however sparse the addresses are.
    static BucketGeometry of(const std::vector<uint32_t>& starts) {
        BucketGeometry g;
        if (starts.empty()) return g;
        g.base = starts.front();
        uint64_t span = uint64_t{starts.back()} - g.base;
        uint64_t most = uint64_t{starts.size()} + 1024;
        while ((span >> g.shift) + 1 > most) ++g.shift;
        g.buckets = static_cast<size_t>((span >> g.shift) + 1);
        return g;
    }
    uint64_t bucketStart(size_t k) const { return uint64_t{base} + (uint64_t{k} << shift); }
};

/// For a list ascending by key, the first position of each bucket's keys: a search for a key
/// needs only the positions between its bucket's first and the next bucket's first, whatever
/// the list's length. Keys below the first bucket or above the last are searched among the
/// positions before or after all buckets.
class BucketIndex {
public:
    BucketIndex() = default;
    template <class KeyAt>
    BucketIndex(const BucketGeometry& g, size_t size, KeyAt keyAt) : g_(g), size_(size) {
        if (size > UINT32_MAX) return;  // searched whole
        first_.resize(g.buckets + 1);
        size_t pos = 0;
        for (size_t k = 0; k <= g.buckets; ++k) {
            uint64_t from = g.bucketStart(k);
            while (pos < size && keyAt(pos) < from) ++pos;
            first_[k] = static_cast<uint32_t>(pos);
        }
    }

    /// [lo, hi): every position before lo has a key below `key`, every one from hi a key above.
    std::pair<size_t, size_t> range(uint32_t key) const {
        if (first_.empty()) return {0, size_};
        if (key < g_.base) return {0, first_[0]};
        uint64_t k = (uint64_t{key} - g_.base) >> g_.shift;
        if (k >= g_.buckets) return {first_[g_.buckets], size_};
        return {first_[static_cast<size_t>(k)], first_[static_cast<size_t>(k) + 1]};
    }

private:
    BucketGeometry g_;
    size_t size_ = 0;
    std::vector<uint32_t> first_;
};

/// The sources of references to one address, as the last To-query found them: an
/// iteration asks for the same address again and again, and finds its range here
/// without searching the edge lists.
struct ToSequence {
    bool valid = false;
    uint32_t ea = 0;
    bool hasFlow = false;
    uint32_t flowSource = 0;
    const Edge* lo = nullptr;
    const Edge* hi = nullptr;
};

}  // namespace

/// What the iterations of one host object keep between its queries; the tables themselves
/// do not change once built, so hosts with iterations of their own can share them.
/// Code lists at least this long are searched through an index rather than scanned.
constexpr size_t LongCodeList = 16;

struct DatabaseHost::Iteration {
    ToSequence toCache[2];  // CodeTo, DataTo
    /// Per sequence kind: the position of the last result handed out for each address whose
    /// iteration is under way.
    std::unordered_map<uint32_t, uint32_t> positions[static_cast<int>(Walk::Count)];
    /// The first position of each target in the code list of the last item with a long one
    /// (a jump through a table of thousands of cases) whose targets were searched: walking
    /// such a list asks for the position of each value in turn.
    struct TargetPositions {
        size_t item = SIZE_MAX;  // the item's index
        std::unordered_map<uint32_t, uint32_t> first;
    } fromTargets;
};

struct DatabaseHost::Impl {
    HostDatabase db;                   // its items packed in `items`
    PackedItems items;                 // ascending ea
    const std::vector<uint32_t>& itemStarts;  // ea of each item, ascending
    std::vector<Segment> segments;     // disjoint, ascending
    std::vector<Edge> flowTo;          // the first (lowest) flowing source per target
    std::vector<Edge> codeTo;          // unique (target, source) pairs from `code`
    std::vector<Edge> dataTo;          // unique (target, source) pairs from `data`
    BucketGeometry geometry;
    BucketIndex itemBuckets;           // over itemStarts
    BucketIndex flowBuckets;           // over the targets of flowTo, codeTo and dataTo
    BucketIndex codeBuckets;
    BucketIndex dataBuckets;
    BucketIndex segmentBuckets;        // over the starts of `segments`
    const ToSequence& toSequence(Iteration& iter, Walk walk, uint32_t ea) const {
        ToSequence& c = iter.toCache[walk == Walk::CodeTo ? 0 : 1];
        if (c.valid && c.ea == ea) return c;
        c.valid = true;
        c.ea = ea;
        c.hasFlow = walk == Walk::CodeTo && flowSource(ea, c.flowSource);
        auto range = walk == Walk::CodeTo ? targetRange(codeTo, codeBuckets, ea)
                                          : targetRange(dataTo, dataBuckets, ea);
        c.lo = range.first == range.second ? nullptr : &*range.first;
        c.hi = c.lo ? c.lo + (range.second - range.first) : nullptr;
        return c;
    }

    /// The items of `d`, packed and in ascending address (those at one address in their order).
    static PackedItems takeItems(HostDatabase& d) {
        PackedItems all = std::move(d.packed);
        d.packed = PackedItems{};
        all.appendAll(d.items);
        return all.ascending() ? std::move(all) : all.sortedByAddress();
    }

    explicit Impl(HostDatabase d) : db(std::move(d)), items(takeItems(db)), itemStarts(items.addresses()) {
        buildSegments();
        buildReferenceIndexes();
        geometry = BucketGeometry::of(itemStarts);
        itemBuckets = BucketIndex(geometry, itemStarts.size(), [this](size_t i) { return itemStarts[i]; });
        auto targets = [this](const std::vector<Edge>& edges) {
            return BucketIndex(geometry, edges.size(), [&edges](size_t i) { return edges[i].target; });
        };
        flowBuckets = targets(flowTo);
        codeBuckets = targets(codeTo);
        dataBuckets = targets(dataTo);
        segmentBuckets = BucketIndex(geometry, segments.size(), [this](size_t i) { return segments[i].start; });
    }

    void buildSegments() {
        struct Chunk {
            uint32_t start;
            uint64_t end;
            uint32_t function;
        };
        std::vector<Chunk> chunks;
        for (size_t f = 0; f < db.functions.size(); ++f)
            for (const auto& c : db.functions[f].chunks)
                if (c.second > c.first)
                    chunks.push_back({c.first, c.second, static_cast<uint32_t>(f)});
        if (chunks.empty()) return;
        std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
            return a.start != b.start ? a.start < b.start : a.function < b.function;
        });
        std::vector<uint64_t> points;
        points.reserve(chunks.size() * 2);
        for (const Chunk& c : chunks) {
            points.push_back(c.start);
            points.push_back(c.end);
        }
        std::sort(points.begin(), points.end());
        points.erase(std::unique(points.begin(), points.end()), points.end());

        // Sweep the elementary stretches between consecutive points; the covering chunk with
        // the lowest function index names the stretch.
        using Active = std::pair<uint32_t, uint64_t>;  // function, end
        std::priority_queue<Active, std::vector<Active>, std::greater<Active>> active;
        size_t next = 0;
        for (size_t p = 0; p + 1 < points.size(); ++p) {
            uint64_t at = points[p];
            while (next < chunks.size() && chunks[next].start == at) {
                active.push({chunks[next].function, chunks[next].end});
                ++next;
            }
            while (!active.empty() && active.top().second <= at) active.pop();
            if (active.empty()) continue;
            uint32_t f = active.top().first;
            if (!segments.empty() && segments.back().function == f && segments.back().end == at)
                segments.back().end = points[p + 1];
            else
                segments.push_back({static_cast<uint32_t>(at), points[p + 1], f});
        }
    }

    void buildReferenceIndexes() {
        for (size_t i = 0; i < items.size(); ++i) {
            const PackedItems::View it = items[i];
            if (it.hasFlow) flowTo.push_back({it.flow, it.ea});
            for (const HostReference& r : it.code) codeTo.push_back({r.target, it.ea});
            for (const HostReference& r : it.data) dataTo.push_back({r.target, it.ea});
        }
        // Flow mostly goes to the next item: the list of ascending items is sorted already.
        if (!std::is_sorted(flowTo.begin(), flowTo.end())) std::sort(flowTo.begin(), flowTo.end());
        flowTo.erase(std::unique(flowTo.begin(), flowTo.end(),
                                 [](const Edge& a, const Edge& b) { return a.target == b.target; }),
                     flowTo.end());
        std::sort(codeTo.begin(), codeTo.end());
        codeTo.erase(std::unique(codeTo.begin(), codeTo.end()), codeTo.end());
        std::sort(dataTo.begin(), dataTo.end());
        dataTo.erase(std::unique(dataTo.begin(), dataTo.end()), dataTo.end());
    }

    static constexpr size_t NoItem = SIZE_MAX;

    /// The index of the (first) item that starts at ea, or NoItem.
    size_t itemIndexAt(uint32_t ea) const {
        auto [lo, hi] = itemBuckets.range(ea);
        auto end = itemStarts.begin() + static_cast<std::ptrdiff_t>(hi);
        auto it = std::lower_bound(itemStarts.begin() + static_cast<std::ptrdiff_t>(lo), end, ea);
        if (it == end || *it != ea) return NoItem;
        return static_cast<size_t>(it - itemStarts.begin());
    }
    /// The item that starts at ea, or false.
    bool itemAt(uint32_t ea, PackedItems::View& item) const {
        size_t i = itemIndexAt(ea);
        if (i == NoItem) return false;
        item = items[i];
        return true;
    }

    /// The number of items that start at or below a.
    size_t itemsUpTo(uint32_t a) const {
        auto [lo, hi] = itemBuckets.range(a);
        auto it = std::upper_bound(itemStarts.begin() + static_cast<std::ptrdiff_t>(lo),
                                   itemStarts.begin() + static_cast<std::ptrdiff_t>(hi), a);
        return static_cast<size_t>(it - itemStarts.begin());
    }

    /// The index of the item with ea <= a < ea + size (the last to start at or below a), or
    /// NoItem.
    size_t itemHolding(uint32_t a) const {
        size_t n = itemsUpTo(a);
        if (n == 0) return NoItem;
        if (static_cast<uint64_t>(a) - items.ea(n - 1) >= items.itemSize(n - 1)) return NoItem;
        return n - 1;
    }

    /// Index of the first function in list order with a chunk holding ea, or -1.
    int64_t functionHolding(uint32_t ea) const {
        auto [lo, hi] = segmentBuckets.range(ea);
        auto it = std::upper_bound(segments.begin() + static_cast<std::ptrdiff_t>(lo),
                                   segments.begin() + static_cast<std::ptrdiff_t>(hi), ea,
                                   [](uint32_t a, const Segment& s) { return a < s.start; });
        if (it == segments.begin()) return -1;
        --it;
        if (ea >= it->end) return -1;
        return it->function;
    }

    /// The edges of `edges` (bucketed by `buckets`) whose target is `target`.
    static std::pair<std::vector<Edge>::const_iterator, std::vector<Edge>::const_iterator>
    targetRange(const std::vector<Edge>& edges, const BucketIndex& buckets, uint32_t target) {
        auto [from, to] = buckets.range(target);
        auto end = edges.begin() + static_cast<std::ptrdiff_t>(to);
        auto lo = std::lower_bound(edges.begin() + static_cast<std::ptrdiff_t>(from), end, Edge{target, 0});
        auto hi = std::upper_bound(lo, end, Edge{target, 0xFFFFFFFF});
        return {lo, hi};
    }

    bool flowSource(uint32_t target, uint32_t& source) const {
        auto range = targetRange(flowTo, flowBuckets, target);
        auto it = range.first;
        if (it == range.second) return false;
        source = it->source;
        return true;
    }

    // --- the sequences ---------------------------------------------------------------------

    /// The value at `pos` of the sequence `walk` for address ea; NoAddress past its end.
    uint32_t valueAt(Iteration& iter, Walk walk, uint32_t ea, uint32_t pos) const {
        switch (walk) {
            case Walk::CodeFrom: {
                PackedItems::View item;
                if (!itemAt(ea, item)) return NoAddress;
                if (item.hasFlow) {
                    if (pos == 0) return item.flow;
                    --pos;
                }
                return pos < item.code.size() ? item.code[pos].target : NoAddress;
            }
            case Walk::JumpFrom: {
                PackedItems::View item;
                if (!itemAt(ea, item)) return NoAddress;
                return pos < item.code.size() ? item.code[pos].target : NoAddress;
            }
            case Walk::CodeTo:
            case Walk::DataTo: {
                const ToSequence& seq = toSequence(iter, walk, ea);
                if (seq.hasFlow) {
                    if (pos == 0) return seq.flowSource;
                    --pos;
                }
                return pos < static_cast<size_t>(seq.hi - seq.lo) ? seq.lo[pos].source : NoAddress;
            }
            case Walk::Count: break;
        }
        return NoAddress;
    }

    /// The position of the first occurrence of `value` in the sequence, or false.
    bool firstPosition(Iteration& iter, Walk walk, uint32_t ea, uint32_t value, uint32_t& pos) const {
        switch (walk) {
            case Walk::CodeFrom:
            case Walk::JumpFrom: {
                const size_t itemIndex = itemIndexAt(ea);
                if (itemIndex == NoItem) return false;
                const PackedItems::View item = items[itemIndex];
                uint32_t base = 0;
                if (walk == Walk::CodeFrom && item.hasFlow) {
                    if (item.flow == value) {
                        pos = 0;
                        return true;
                    }
                    base = 1;
                }
                if (item.code.size() >= LongCodeList) {
                    auto& index = iter.fromTargets;
                    if (index.item != itemIndex) {
                        index.item = itemIndex;
                        index.first.clear();
                        for (size_t i = 0; i < item.code.size(); ++i)
                            index.first.emplace(item.code[i].target, static_cast<uint32_t>(i));
                    }
                    auto at = index.first.find(value);
                    if (at == index.first.end()) return false;
                    pos = base + at->second;
                    return true;
                }
                for (size_t i = 0; i < item.code.size(); ++i)
                    if (item.code[i].target == value) {
                        pos = base + static_cast<uint32_t>(i);
                        return true;
                    }
                return false;
            }
            case Walk::CodeTo:
            case Walk::DataTo: {
                const ToSequence& seq = toSequence(iter, walk, ea);
                uint32_t base = 0;
                if (seq.hasFlow) {
                    if (seq.flowSource == value) {
                        pos = 0;
                        return true;
                    }
                    base = 1;
                }
                const Edge* it = std::lower_bound(seq.lo, seq.hi, Edge{ea, value});
                if (it == seq.hi || it->source != value) return false;
                pos = base + static_cast<uint32_t>(it - seq.lo);
                return true;
            }
            case Walk::Count: break;
        }
        return false;
    }

    /// Notes that `v` was handed out at `pos` of the sequence for ea. A position needs
    /// remembering only when an earlier position holds the same value (a call to the next
    /// instruction, a repeated switch case): otherwise the first occurrence of the value, which
    /// `next` falls back to, is that position. Keeping the map empty in the usual case keeps
    /// the queries free of hashing.
    void remember(Iteration& iter, Walk walk, uint32_t ea, uint32_t pos, uint32_t v) const {
        auto& state = iter.positions[static_cast<int>(walk)];
        uint32_t firstPos = 0;
        bool repeated = false;
        if (v != NoAddress) {
            if (walk == Walk::DataTo) {
                repeated = false;  // one source per (item, target): no value stands twice
            } else if (walk == Walk::CodeTo) {
                // Code sources are unique and ascending; only the flowing item may stand again
                // among them.
                const ToSequence& seq = toSequence(iter, walk, ea);
                repeated = pos > 0 && seq.hasFlow && seq.flowSource == v;
            } else {
                repeated = firstPosition(iter, walk, ea, v, firstPos) && firstPos != pos;
            }
        }
        if (repeated) {
            state[ea] = pos;
        } else if (!state.empty()) {
            state.erase(ea);
        }
    }

    uint32_t first(Iteration& iter, Walk walk, uint32_t ea) const {
        uint32_t v = valueAt(iter, walk, ea, 0);
        remember(iter, walk, ea, 0, v);
        return v;
    }

    /// Continues after the position of the previous result. When `previous` is not the value
    /// at the remembered position (an iteration this object did not hand out), the walk
    /// continues after the first occurrence of `previous`.
    uint32_t next(Iteration& iter, Walk walk, uint32_t ea, uint32_t previous) const {
        auto& state = iter.positions[static_cast<int>(walk)];
        uint32_t pos = 0;
        auto it = state.empty() ? state.end() : state.find(ea);
        if (it != state.end() && valueAt(iter, walk, ea, it->second) == previous) {
            pos = it->second + 1;
        } else if (firstPosition(iter, walk, ea, previous, pos)) {
            pos += 1;
        } else {
            if (it != state.end()) state.erase(it);
            return NoAddress;
        }
        uint32_t v = valueAt(iter, walk, ea, pos);
        remember(iter, walk, ea, pos, v);
        return v;
    }

    /// The reference at position `pos` of the cursor sequence of the item at ea.
    bool refAt(uint32_t ea, uint32_t pos, RefCursor& cursor) const {
        PackedItems::View item;
        if (!itemAt(ea, item)) return false;
        uint64_t p = pos;
        if (item.hasFlow) {
            if (p == 0) {
                cursor.target = item.flow;
                cursor.code = 1;
                cursor.type = RefOrdinaryFlow;
                return true;
            }
            --p;
        }
        if (p < item.code.size()) {
            cursor.target = item.code[p].target;
            cursor.code = 1;
            cursor.type = item.code[p].type;
            return true;
        }
        p -= item.code.size();
        if (p < item.data.size()) {
            cursor.target = item.data[p].target;
            cursor.code = 0;
            cursor.type = item.data[p].type;
            return true;
        }
        return false;
    }
};

DatabaseHost::DatabaseHost(HostDatabase db, UserInterface& ui)
    : HostServices(ui), impl_(std::make_shared<Impl>(std::move(db))), iter_(std::make_unique<Iteration>()) {}

DatabaseHost::DatabaseHost(std::shared_ptr<const Impl> tables, UserInterface& ui)
    : HostServices(ui), impl_(std::move(tables)), iter_(std::make_unique<Iteration>()) {}

std::unique_ptr<HostServices> DatabaseHost::concurrentView(UserInterface& ui) {
    return std::unique_ptr<HostServices>(new DatabaseHost(impl_, ui));
}

DatabaseHost::~DatabaseHost() = default;

const HostDatabase& DatabaseHost::database() const { return impl_->db; }

uint32_t DatabaseHost::functionCount() {
    return static_cast<uint32_t>(impl_->db.functions.size());
}

uint32_t DatabaseHost::functionStartAt(uint32_t n) {
    if (n >= impl_->db.functions.size()) return NoAddress;
    return impl_->db.functions[n].start;
}

uint32_t DatabaseHost::functionStartContaining(uint32_t ea) {
    int64_t f = impl_->functionHolding(ea);
    return f < 0 ? NoAddress : impl_->db.functions[static_cast<size_t>(f)].start;
}

std::string DatabaseHost::functionName(uint32_t ea) {
    int64_t f = impl_->functionHolding(ea);
    if (f < 0) return {};
    return hostText(impl_->db.functions[static_cast<size_t>(f)].name, std::string::npos);
}

std::vector<std::string> DatabaseHost::functionNames(uint32_t start) {
    int64_t f = impl_->functionHolding(start);
    if (f < 0) return {};
    const HostFunction& function = impl_->db.functions[static_cast<size_t>(f)];
    // Each name once, in the order first seen. The views in `seen` point into `out`, which
    // never reallocates (it has room for every name), so a function with many aliases is
    // checked in linear time.
    std::vector<std::string> out;
    out.reserve(1 + function.names.size());
    std::unordered_set<std::string_view> seen;
    auto add = [&out, &seen](const std::string& raw) {
        std::string name = hostText(raw, std::string::npos);
        if (name.empty() || seen.count(name)) return;
        out.push_back(std::move(name));
        seen.insert(out.back());
    };
    add(function.name);
    for (const std::string& name : function.names) add(name);
    return out;
}

std::string DatabaseHost::stringAt(uint32_t ea) {
    auto it = impl_->db.strings.find(ea);
    if (it == impl_->db.strings.end()) return {};
    return hostText(it->second, MaxStringLiteral);
}

std::string DatabaseHost::demangledName(const std::string& name, uint32_t) {
    auto it = impl_->db.demangled.find(name);
    if (it == impl_->db.demangled.end()) return {};
    return hostText(it->second, std::string::npos);
}

uint32_t DatabaseHost::itemEnd(uint32_t ea) {
    size_t i = impl_->itemHolding(ea);
    if (i == Impl::NoItem) return ea + 1;
    return impl_->items.ea(i) + impl_->items.itemSize(i);
}

uint8_t DatabaseHost::byteAt(uint32_t ea) {
    size_t i = impl_->itemHolding(ea);
    if (i == Impl::NoItem) return 0;
    const PackedItems::View item = impl_->items[i];
    size_t offset = ea - item.ea;
    return offset < item.bytes.size() ? static_cast<uint8_t>(item.bytes[offset]) : 0;
}

uint32_t DatabaseHost::byteSum(uint32_t ea, uint32_t length) {
    // Bytes outside every item and bytes an item does not store read 0, so only the stored
    // bytes inside the range count. A range past the top of the address space wraps to 0.
    const PackedItems& items = impl_->items;
    uint32_t sum = 0;
    auto add = [&](uint64_t lo, uint64_t hi) {  // [lo, hi), both within [0, 2^32]
        size_t i = impl_->itemsUpTo(static_cast<uint32_t>(lo));
        if (i > 0) --i;  // the item before may reach into the range
        for (; i < items.size() && items.ea(i) < hi; ++i) {
            const PackedItems::View item = items[i];
            uint64_t from = std::max<uint64_t>(lo, item.ea);
            uint64_t to = std::min<uint64_t>(hi, static_cast<uint64_t>(item.ea) + item.bytes.size());
            for (uint64_t a = from; a < to; ++a)
                sum += static_cast<uint8_t>(item.bytes[static_cast<size_t>(a - item.ea)]);
        }
    };
    uint64_t end = static_cast<uint64_t>(ea) + length;
    const uint64_t top = uint64_t{1} << 32;
    if (end <= top) {
        add(ea, end);
    } else {
        add(ea, top);
        add(0, end - top);
    }
    return sum;
}

std::string DatabaseHost::disassemblyLine(uint32_t ea) {
    PackedItems::View item;
    if (!impl_->itemAt(ea, item)) return {};
    if (item.line.empty() && impl_->db.lines) {
        std::string line = impl_->db.lines->lineOf(item);
        line.resize(std::min(line.find('\0'), std::min<size_t>(line.size(), 255)));
        return line;
    }
    return hostText(item.line, 255);
}

uint32_t DatabaseHost::firstCodeRefFrom(uint32_t ea) { return impl_->first(*iter_, Walk::CodeFrom, ea); }

uint32_t DatabaseHost::nextCodeRefFrom(uint32_t ea, uint32_t previous) {
    return impl_->next(*iter_, Walk::CodeFrom, ea, previous);
}

uint32_t DatabaseHost::firstJumpRefFrom(uint32_t ea) { return impl_->first(*iter_, Walk::JumpFrom, ea); }

uint32_t DatabaseHost::nextJumpRefFrom(uint32_t ea, uint32_t previous) {
    return impl_->next(*iter_, Walk::JumpFrom, ea, previous);
}

uint32_t DatabaseHost::firstDataRefFrom(uint32_t ea) {
    PackedItems::View item;
    if (!impl_->itemAt(ea, item) || item.data.empty()) return NoAddress;
    return item.data.front().target;
}

uint32_t DatabaseHost::firstCodeRefTo(uint32_t ea) { return impl_->first(*iter_, Walk::CodeTo, ea); }

uint32_t DatabaseHost::nextCodeRefTo(uint32_t ea, uint32_t previous) {
    return impl_->next(*iter_, Walk::CodeTo, ea, previous);
}

uint32_t DatabaseHost::firstJumpRefTo(uint32_t ea) {
    auto range = Impl::targetRange(impl_->codeTo, impl_->codeBuckets, ea);
    if (range.first == range.second) return NoAddress;
    return range.first->source;
}

uint32_t DatabaseHost::firstDataRefTo(uint32_t ea) { return impl_->first(*iter_, Walk::DataTo, ea); }

uint32_t DatabaseHost::nextDataRefTo(uint32_t ea, uint32_t previous) {
    return impl_->next(*iter_, Walk::DataTo, ea, previous);
}

bool DatabaseHost::firstRefFrom(RefCursor& cursor, uint32_t ea) {
    cursor.from = ea;
    cursor.position = 0;
    if (!impl_->refAt(ea, 0, cursor)) {
        cursor.target = NoAddress;
        cursor.code = 0;
        cursor.type = 0;
        return false;
    }
    cursor.position = 1;
    return true;
}

bool DatabaseHost::nextRefFrom(RefCursor& cursor) {
    if (cursor.position == 0 || !impl_->refAt(cursor.from, cursor.position, cursor)) {
        cursor.target = NoAddress;
        cursor.code = 0;
        cursor.type = 0;
        return false;
    }
    ++cursor.position;
    return true;
}

bool DatabaseHost::isTableBoundary(uint32_t ea) {
    size_t i = impl_->itemHolding(ea);
    return i == Impl::NoItem ? true : impl_->items[i].boundary;
}

std::string DatabaseHost::databasePath() { return impl_->db.path; }
AddressOrigin DatabaseHost::addressOrigin() { return impl_->db.origin; }


}  // namespace qm
