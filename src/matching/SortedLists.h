#pragma once
// Counting what two sorted lists share, for the similarity and change measures.
#include <cstddef>
#include <vector>

namespace qm {

/// How many elements two ascending lists share, each copy counted once (multisets).
template <class T>
size_t commonOfSorted(const std::vector<T>& a, const std::vector<T>& b) {
    size_t i = 0, j = 0, common = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) {
            ++common;
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return common;
}

}  // namespace qm
