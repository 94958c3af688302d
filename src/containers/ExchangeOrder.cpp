/*
 * Rebuilds the order of equal keys that an exchange sort would leave, one group of equal keys at a
 * time from the smallest key up. MarkedPositions counts how many smaller keys lie before a
 * position, and those counts say how far RotatingSequence turns the group's run after each append.
 * The finished run goes to the output, and its positions are marked before the next group starts.
 */
#include "containers/ExchangeOrder.h"

#include <algorithm>
#include <numeric>

namespace qm {

namespace {

/// Counts of marked positions, for prefix sums.
class MarkedPositions {
public:
    explicit MarkedPositions(size_t n) : tree_(n + 1, 0) {}
    void mark(size_t position) {
        // A Fenwick tree counted from 1; i & (~i + 1) is the lowest set bit of i. With n = 8,
        // marking position 4 raises entries 5, 6 and 8, and below(5) adds entries 5 and 4.
        for (size_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
        ++total_;
    }
    /// Marked positions below `position`.
    uint32_t below(size_t position) const {
        uint32_t n = 0;
        for (size_t i = position; i > 0; i -= i & (~i + 1)) n += tree_[i];
        return n;
    }
    uint32_t total() const { return total_; }

private:
    std::vector<uint32_t> tree_;
    uint32_t total_ = 0;
};

/// A sequence that can be rotated and appended to in logarithmic time (a treap ordered by
/// position). Its shape depends on fixed priorities only, never on the values it holds.
class RotatingSequence {
public:
    explicit RotatingSequence(size_t capacity) { nodes_.reserve(capacity); }

    void append(uint32_t value) {
        nodes_.push_back({value, nextPriority(), None, None, 1});
        root_ = merge(root_, static_cast<uint32_t>(nodes_.size() - 1));
    }
    /// Moves the first `count` values to the end.
    void rotate(uint32_t count) {
        if (root_ == None) return;
        // Turning by the full length changes nothing, so just the remainder counts; the number of
        // smaller keys in a gap may exceed the run's length.
        count %= size(root_);
        if (count == 0) return;
        auto [front, back] = split(root_, count);
        root_ = merge(back, front);
    }
    void appendTo(std::vector<uint32_t>& out) const {
        // An in-order walk with its own stack: left subtree, node, right subtree gives the values
        // in sequence order.
        std::vector<uint32_t> stack;
        uint32_t n = root_;
        while (n != None || !stack.empty()) {
            while (n != None) {
                stack.push_back(n);
                n = nodes_[n].left;
            }
            n = stack.back();
            stack.pop_back();
            out.push_back(nodes_[n].value);
            n = nodes_[n].right;
        }
    }

private:
    static constexpr uint32_t None = 0xFFFFFFFF;
    struct Node {
        uint32_t value;
        uint32_t priority;
        uint32_t left, right;
        uint32_t size;
    };

    // A xorshift step, which never reaches 0 from a nonzero seed. The seed is fixed, so equal
    // input builds equal trees.
    uint32_t nextPriority() {
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_;
    }
    uint32_t size(uint32_t n) const { return n == None ? 0 : nodes_[n].size; }
    void update(uint32_t n) { nodes_[n].size = 1 + size(nodes_[n].left) + size(nodes_[n].right); }

    uint32_t merge(uint32_t a, uint32_t b) {
        if (a == None) return b;
        if (b == None) return a;
        // Everything in a stays before everything in b. The root with the higher priority stays on
        // top, which keeps the expected depth logarithmic.
        if (nodes_[a].priority > nodes_[b].priority) {
            nodes_[a].right = merge(nodes_[a].right, b);
            update(a);
            return a;
        }
        nodes_[b].left = merge(a, nodes_[b].left);
        update(b);
        return b;
    }
    /// The first `count` values, and the rest.
    std::pair<uint32_t, uint32_t> split(uint32_t n, uint32_t count) {
        if (n == None) return {None, None};
        // On equality the left subtree is exactly the first part, so n goes to the second part
        // with its right subtree.
        if (size(nodes_[n].left) >= count) {
            auto [a, b] = split(nodes_[n].left, count);
            nodes_[n].left = b;
            update(n);
            return {a, n};
        }
        // The left subtree and n itself already belong to the first part, hence the extra 1 taken
        // off.
        auto [a, b] = split(nodes_[n].right, count - size(nodes_[n].left) - 1);
        nodes_[n].right = a;
        update(n);
        return {n, b};
    }

    std::vector<Node> nodes_;
    uint32_t root_ = None;
    uint32_t seed_ = 2463534242u;
};

}  // namespace

std::vector<uint32_t> exchangeSortOrder(const std::vector<uint32_t>& keys) {
    const size_t n = keys.size();
    std::vector<uint32_t> byKey(n);
    std::iota(byKey.begin(), byKey.end(), 0u);
    // Must be stable: equal keys have to stay in ascending position, or the difference of the two
    // counts below could go negative.
    std::stable_sort(byKey.begin(), byKey.end(), [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });

    std::vector<uint32_t> out;
    out.reserve(n);
    MarkedPositions smaller(n);  // the positions of the keys below the group at hand
    for (size_t g = 0; g < n;) {
        size_t end = g;
        while (end < n && keys[byKey[end]] == keys[byKey[g]]) ++end;
        RotatingSequence run(end - g);
        for (size_t k = g; k < end; ++k) {
            uint32_t p = byKey[k];
            // For keys 2, 2, 1 the group of 2s has positions 0 and 1, with position 2 marked.
            // Position 0 rotates by 0; position 1 rotates by 1 - 0, turning 0, 1 into 1, 0. The
            // result is 2, 1, 0.
            uint32_t upTo = k + 1 < end ? smaller.below(byKey[k + 1]) : smaller.total();
            run.append(p);
            run.rotate(upTo - smaller.below(p));
        }
        run.appendTo(out);
        // Marked only after the whole group is done, so that equal keys are not counted as
        // smaller.
        for (size_t k = g; k < end; ++k) smaller.mark(byKey[k]);
        g = end;
    }
    return out;
}

}  // namespace qm
