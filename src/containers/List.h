#pragma once
// The value list: a growable array that remembers whether its values are in ascending order.
// List order decides every tie in the system, so every operation keeps the exact order of
// work described with it (the probe order of `find`, the exchange order of `sort`).
#include <cstdint>
#include <functional>
#include <vector>

#include "containers/Bytes.h"

namespace qm {

/// A list of values of type T (32-bit values, or references to records compared by identity
/// and ordered by their position in memory). Indices are 32-bit unsigned, counted from 0.
/// Invariant: when `sorted()` is 1 the values are in ascending order (equal neighbours allowed).
template <typename T>
class BasicList {
public:
    /// 1 when the values are known to be in ascending order, 0 otherwise.
    int32_t sorted() const { return sorted_; }
    uint32_t count() const { return static_cast<uint32_t>(items_.size()); }
    bool empty() const { return items_.empty(); }

    /// Appends; clears the sorted flag when the value before is greater. Returns the new index.
    uint32_t push(T value) {
        items_.push_back(value);
        if (items_.size() >= 2 && less(value, items_[items_.size() - 2])) sorted_ = 0;
        return count() - 1;
    }
    /// The value at index; a zero value when index >= count.
    T get(uint32_t index) const { return index < items_.size() ? items_[index] : T{}; }
    /// Overwrites the value at index and clears the sorted flag; outside the list nothing
    /// changes. Always 1.
    int set(uint32_t index, T value) {
        if (index < items_.size()) {
            items_[index] = value;
            sorted_ = 0;
        }
        return 1;
    }
    /// Binary search when sorted and longer than two values (the first index probed that holds
    /// the value wins), else the lowest index holding it.
    bool find(T value, uint32_t* index = nullptr) const {
        if (sorted_ == 1 && items_.size() > 2) {
            int32_t low = 0;
            int32_t high = static_cast<int32_t>(items_.size()) - 1;
            while (high >= low) {
                int32_t middle = (low + high) / 2;
                const T& m = items_[static_cast<size_t>(middle)];
                if (m == value) {
                    if (index) *index = static_cast<uint32_t>(middle);
                    return true;
                }
                if (less(m, value)) low = middle + 1;
                else high = middle - 1;
            }
            return false;
        }
        for (size_t i = 0; i < items_.size(); ++i) {
            if (items_[i] == value) {
                if (index) *index = static_cast<uint32_t>(i);
                return true;
            }
        }
        return false;
    }
    bool contains(T value) const { return find(value); }
    /// Removes the value at index, moving later values down; the sorted flag is unchanged.
    int removeAt(uint32_t index) {
        if (index >= items_.size()) return 0;
        items_.erase(items_.begin() + index);
        if (items_.empty()) items_.shrink_to_fit();
        return 1;
    }
    /// `find`, then `removeAt` of the found index.
    int removeValue(T value) {
        uint32_t index = 0;
        if (!find(value, &index)) return 0;
        return removeAt(index);
    }
    /// Empties the list and sets the sorted flag. Always 1.
    int clear() {
        items_.clear();
        items_.shrink_to_fit();
        sorted_ = 1;
        return 1;
    }
    /// `push` of every value of the other list, in its order.
    void appendAll(const BasicList& other) {
        // Copy first: the other list may be this one.
        std::vector<T> values = other.items_;
        for (const T& v : values) push(v);
    }
    /// Exchanges two values through `set` (so the sorted flag becomes 0); 0 outside the list.
    int swap(uint32_t a, uint32_t b) {
        if (a >= items_.size() || b >= items_.size()) return 0;
        T va = items_[a];
        T vb = items_[b];
        set(a, vb);
        set(b, va);
        return 1;
    }
    /// Exchange sort into ascending order; a list of fewer than two values is left alone,
    /// sorted flag included.
    void sort() {
        if (items_.size() < 2) return;
        for (size_t i = 0; i + 1 < items_.size(); ++i)
            for (size_t j = i + 1; j < items_.size(); ++j)
                if (less(items_[j], items_[i])) std::swap(items_[i], items_[j]);
        sorted_ = 1;
    }

    const std::vector<T>& values() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    /// Replaces contents and flag at once (used by readers of stored lists).
    void assign(std::vector<T> values, int32_t sortedFlag) {
        items_ = std::move(values);
        sorted_ = sortedFlag;
    }

private:
    static bool less(const T& a, const T& b) { return std::less<T>{}(a, b); }
    int32_t sorted_ = 1;
    std::vector<T> items_;
};

/// The list of 32-bit values; the only kind that is ever stored in a file.
using List = BasicList<uint32_t>;

/// The header of a stored list: sorted flag, count, a reserved word 0; the values follow.
constexpr size_t StoredListHeaderSize = 12;

/// Writes the stored form of a list: sorted flag, count, a reserved word 0, the values.
/// 12 + 4 * count bytes.
void saveList(ByteWriter& out, const List& list);

/// A stored list where it lies in the input, not copied.
struct StoredList {
    int32_t sortedFlag = 0;
    uint32_t count = 0;
    const unsigned char* values = nullptr;  ///< `count` little-endian values
    uint32_t value(size_t i) const { return readLe32(values + 4 * i); }
};

/// Passes over a stored list, keeping where it lies. A count larger than what is left in the
/// input is refused: false, and the reader marked failed at the offset of the list's header.
inline bool viewList(ByteReader& in, StoredList& out) {
    const size_t start = in.offset();
    const unsigned char* header = in.take(StoredListHeaderSize);
    if (header && static_cast<uint64_t>(readLe32(header + 4)) * 4 <= in.remaining()) {
        out.sortedFlag = static_cast<int32_t>(readLe32(header));
        out.count = readLe32(header + 4);
        out.values = in.take(4 * static_cast<size_t>(out.count));
        return true;
    }
    in.failAt(start);
    return false;
}

/// Replaces the list's contents and flag with the stored list's.
void assignList(List& list, const StoredList& stored);

/// Reads a stored list, replacing the list's contents and flag. A count larger than what is
/// left in the input is refused before anything is allocated: false, the list unchanged, and
/// the reader marked failed at the offset of the list's header.
bool loadList(ByteReader& in, List& list);

}  // namespace qm
