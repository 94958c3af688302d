#include "binhost/autoanalysis/Layout.h"

#include <algorithm>

namespace qm::bin::autoanalysis {

namespace {

// Indices of the non-empty sections in address order; an Error when one lies above 4 GiB.
Result<std::vector<size_t>> sortedSections(const Program& program) {
    std::vector<size_t> order;
    for (size_t i = 0; i < program.sections.size(); ++i) {
        const Section& s = program.sections[i];
        if (s.size == 0) continue;
        if (s.address > 0xFFFFFFFFull || s.size > 0xFFFFFFFFull - s.address)
            return Error{program.path, std::nullopt,
                         "section " + s.name + " lies above 4 GiB; the analysis files hold 32-bit addresses"};
        order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return program.sections[a].address < program.sections[b].address;
    });
    return order;
}

}  // namespace

Status Layout::build(const Program& program) {
    Result<std::vector<size_t>> order = sortedSections(program);
    if (!order) return order.error();
    for (size_t i : order.value()) {
        const Section& s = program.sections[i];
        SectionView v;
        v.start = static_cast<uint32_t>(s.address);
        v.end = static_cast<uint32_t>(s.address + s.size);
        // A section that overlaps the one before keeps only its part beyond it.
        if (!sections_.empty() && v.start < sections_.back().end) {
            if (v.end <= sections_.back().end) continue;
            size_t skip = sections_.back().end - v.start;
            v.start = sections_.back().end;
            v.bytes = s.bytes.size() > skip ? s.bytes.data() + skip : nullptr;
            v.fileSize = s.bytes.size() > skip ? std::min<size_t>(s.bytes.size() - skip, v.end - v.start) : 0;
        } else {
            v.bytes = s.bytes.empty() ? nullptr : s.bytes.data();
            v.fileSize = std::min<size_t>(s.bytes.size(), v.end - v.start);
        }
        v.exec = s.executable;
        if (v.exec) {
            v.codeIndex = codeSections_++;
            codeBytes_ += v.fileSize;
        }
        sections_.push_back(v);
    }
    return {};
}

const SectionView* Layout::sectionAt(uint64_t a) const {
    if (a > 0xFFFFFFFFull) return nullptr;
    // Finds the first section starting beyond a; as sections are disjoint, only the one before it
    // can hold a.
    auto it = std::upper_bound(sections_.begin(), sections_.end(), a,
                               [](uint64_t v, const SectionView& s) { return v < s.start; });
    if (it == sections_.begin()) return nullptr;
    --it;
    return a < it->end ? &*it : nullptr;
}

void Layout::forgetBytes() {
    forgotten_ = true;
    for (SectionView& s : sections_) s.bytes = nullptr;
}

bool Layout::readBytes(uint64_t a, size_t n, uint8_t* out) const {
    const SectionView* s = sectionAt(a);
    if (forgotten_ || !s || n > s->end - a) return false;
    size_t offset = a - s->start;
    for (size_t i = 0; i < n; ++i)
        out[i] = offset + i < s->fileSize ? s->bytes[offset + i] : 0;
    return true;
}

bool Layout::readValue(uint64_t a, unsigned size, uint64_t& value) const {
    uint8_t b[8] = {};
    // On failure value is left untouched.
    if (size > 8 || !readBytes(a, size, b)) return false;
    value = 0;
    for (unsigned i = 0; i < size; ++i) value |= uint64_t{b[i]} << (8 * i);
    return true;
}

}  // namespace qm::bin::autoanalysis
