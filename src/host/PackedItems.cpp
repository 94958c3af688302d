#include "host/PackedItems.h"

#include "host/HostDatabase.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace qm {

PackedItems::View PackedItems::operator[](size_t i) const {
    View v;
    v.ea = ea_[i];
    v.size = size_[i];
    v.hasFlow = (flags_[i] & HasFlow) != 0;
    v.flow = flow_[i];
    v.boundary = (flags_[i] & Boundary) != 0;
    v.bytes = std::string_view(bytes_).substr(bytesBegin_[i], bytesBegin_[i + 1] - bytesBegin_[i]);
    if (!lineBegin_.empty())
        v.line = std::string_view(text_).substr(lineBegin_[i], lineBegin_[i + 1] - lineBegin_[i]);
    const HostReference* refs = refs_.data() + refBegin_[i];
    const size_t refCount = refBegin_[i + 1] - refBegin_[i];
    v.code = std::span<const HostReference>(refs, codeCount_[i]);
    v.data = std::span<const HostReference>(refs + codeCount_[i], refCount - codeCount_[i]);
    return v;
}

// Copies no text or references, so the item must outlive the view and stay unchanged while it is
// used.
PackedItems::View PackedItems::viewOf(const HostItem& item) {
    View v;
    v.ea = item.ea;
    v.size = item.size;
    v.hasFlow = item.hasFlow;
    v.flow = item.flow;
    v.boundary = item.boundary;
    v.bytes = item.bytes;
    v.line = item.line;
    v.code = item.code;
    v.data = item.data;
    return v;
}

void PackedItems::append(const HostItem& item) {
    ea_.push_back(item.ea);
    size_.push_back(item.size);
    flow_.push_back(item.flow);
    flags_.push_back(static_cast<uint8_t>((item.hasFlow ? HasFlow : 0) | (item.boundary ? Boundary : 0)));
    bytes_ += item.bytes;
    bytesBegin_.push_back(bytes_.size());
    if (!item.line.empty()) indexLines(ea_.size() - 1);
    if (!lineBegin_.empty()) {
        text_ += item.line;
        lineBegin_.push_back(text_.size());
    }
    refs_.insert(refs_.end(), item.code.begin(), item.code.end());
    refs_.insert(refs_.end(), item.data.begin(), item.data.end());
    refBegin_.push_back(refs_.size());
    codeCount_.push_back(static_cast<uint32_t>(item.code.size()));
}

void PackedItems::indexLines(size_t items) {
    if (lineBegin_.empty()) lineBegin_.assign(items + 1, 0);
}

void PackedItems::append(const PackedItems& other) {
    if (!other.lineBegin_.empty()) indexLines(size());
    const uint64_t bytesBase = bytes_.size(), textBase = text_.size(), refBase = refs_.size();
    ea_.insert(ea_.end(), other.ea_.begin(), other.ea_.end());
    size_.insert(size_.end(), other.size_.begin(), other.size_.end());
    flow_.insert(flow_.end(), other.flow_.begin(), other.flow_.end());
    flags_.insert(flags_.end(), other.flags_.begin(), other.flags_.end());
    codeCount_.insert(codeCount_.end(), other.codeCount_.begin(), other.codeCount_.end());
    bytes_ += other.bytes_;
    text_ += other.text_;
    refs_.insert(refs_.end(), other.refs_.begin(), other.refs_.end());
    for (size_t i = 1; i < other.bytesBegin_.size(); ++i) bytesBegin_.push_back(bytesBase + other.bytesBegin_[i]);
    if (!lineBegin_.empty()) {
        if (other.lineBegin_.empty())
            lineBegin_.insert(lineBegin_.end(), other.size(), textBase);
        else
            for (size_t i = 1; i < other.lineBegin_.size(); ++i) lineBegin_.push_back(textBase + other.lineBegin_[i]);
    }
    for (size_t i = 1; i < other.refBegin_.size(); ++i) refBegin_.push_back(refBase + other.refBegin_[i]);
}

void PackedItems::resizeForParts(size_t n, bool lines) {
    *this = PackedItems{};
    ea_.resize(n);
    size_.resize(n);
    flow_.resize(n);
    flags_.resize(n);
    codeCount_.resize(n);
    bytesBegin_.resize(n + 1);
    if (lines) lineBegin_.resize(n + 1);
    refBegin_.resize(n + 1);
}

void PackedItems::put(Part& part, size_t i, const HostItem& item) {
    ea_[i] = item.ea;
    size_[i] = item.size;
    flow_[i] = item.flow;
    flags_[i] = static_cast<uint8_t>((item.hasFlow ? HasFlow : 0) | (item.boundary ? Boundary : 0));
    codeCount_[i] = static_cast<uint32_t>(item.code.size());
    // The ends, within the part for now: joinParts adds where the part's buffers land.
    part.bytes += item.bytes;
    bytesBegin_[i + 1] = part.bytes.size();
    if (lineBegin_.empty()) {
        if (!item.line.empty()) throw std::logic_error("a line put in packed items made without lines");
    } else {
        part.text += item.line;
        lineBegin_[i + 1] = part.text.size();
    }
    part.refs.insert(part.refs.end(), item.code.begin(), item.code.end());
    part.refs.insert(part.refs.end(), item.data.begin(), item.data.end());
    refBegin_[i + 1] = part.refs.size();
}

void PackedItems::joinParts(std::vector<Part>& parts) {
    size_t bytes = 0, text = 0, refs = 0, at = 0;
    for (const Part& p : parts) {
        if (p.from != at || p.to < p.from) throw std::logic_error("packed item parts out of order");
        at = p.to;
        bytes += p.bytes.size();
        text += p.text.size();
        refs += p.refs.size();
    }
    if (at != size()) throw std::logic_error("packed item parts do not cover the items");
    bytes_.reserve(bytes);
    text_.reserve(text);
    refs_.reserve(refs);
    for (Part& p : parts) {
        const uint64_t bytesBase = bytes_.size(), textBase = text_.size(), refBase = refs_.size();
        for (size_t i = p.from; i < p.to; ++i) {
            bytesBegin_[i + 1] += bytesBase;
            if (!lineBegin_.empty()) lineBegin_[i + 1] += textBase;
            refBegin_[i + 1] += refBase;
        }
        bytes_ += p.bytes;
        text_ += p.text;
        refs_.insert(refs_.end(), p.refs.begin(), p.refs.end());
        p = Part{};
    }
}

void PackedItems::appendAll(std::vector<HostItem>& items) {
    for (HostItem& item : items) {
        append(item);
        item = HostItem{};
    }
    items.clear();
    items.shrink_to_fit();
}

HostItem PackedItems::unpack(size_t i) const {
    View v = (*this)[i];
    HostItem item;
    item.ea = v.ea;
    item.size = v.size;
    item.bytes.assign(v.bytes);
    item.line.assign(v.line);
    item.hasFlow = v.hasFlow;
    item.flow = v.flow;
    item.code.assign(v.code.begin(), v.code.end());
    item.data.assign(v.data.begin(), v.data.end());
    item.boundary = v.boundary;
    return item;
}

bool PackedItems::ascending() const { return std::is_sorted(ea_.begin(), ea_.end()); }

PackedItems PackedItems::sortedByAddress() const {
    // Sorts positions rather than items: addresses 30, 10, 10 give the order 1, 2, 0, and the
    // stable sort keeps the two equal ones as they were.
    std::vector<size_t> order(size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return ea_[a] < ea_[b]; });
    PackedItems sorted;
    for (size_t i : order) sorted.append(unpack(i));
    return sorted;
}

// Assigning a fresh store restores the leading 0 of the offset arrays, which emptying the vectors
// would lose.
void PackedItems::clear() { *this = PackedItems{}; }

void unpackItems(HostDatabase& db) {
    db.items.reserve(db.items.size() + db.packed.size());
    for (size_t i = 0; i < db.packed.size(); ++i) {
        db.items.push_back(db.packed.unpack(i));
        if (db.items.back().line.empty()) db.items.back().line = db.lineOf(db.packed[i]);
    }
    db.packed.clear();
    keepLines(db);
}

void keepLines(HostDatabase& db) {
    if (!db.lines) return;
    for (HostItem& item : db.items)
        if (item.line.empty()) item.line = db.lineOf(PackedItems::viewOf(item));
    if (!db.packed.empty()) {
        PackedItems filled;
        for (size_t i = 0; i < db.packed.size(); ++i) {
            HostItem item = db.packed.unpack(i);
            if (item.line.empty()) item.line = db.lineOf(db.packed[i]);
            filled.append(item);
        }
        db.packed = std::move(filled);
    }
    db.lines.reset();
}

}  // namespace qm
