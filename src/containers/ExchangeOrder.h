#pragma once
// The order an exchange sort leaves, found without its quadratic work.
//
// The exchange sort ("for each i, for each j after i: exchange the two when key j is below
// key i") sorts, but it is not stable, and where keys are equal its result is the order it
// happens to leave them in. Successor lists are numbered in that order, so a faster form has to
// leave the same one.
#include <cstdint>
#include <vector>

namespace qm {

/// The positions 0 .. keys.size() - 1 in the order the exchange sort of `keys` leaves them:
/// position k of the result holds the position, before sorting, of the key that ends at k.
/// O(n log n).
///
/// Why it works: the pass for i carries the key at i along the rest of the list, putting it
/// down and picking up the key found wherever a smaller one appears. Only keys that are, at
/// that moment, below everything before them move, each to the place of the next such key.
/// Seen from one key value v, with everything smaller marked s, a pass that starts with s
/// leaves the v's where they are, and a pass that starts with a run of v's moves its first v
/// to the end of the run and removes the s after it (which joins the run to the next v's once
/// that gap is used up). So the v's end in the order got by taking them in turn, each time
/// rotating the run so far by the number of smaller keys between this v and the next (after
/// the last v: to the end) and then appending the next v.
std::vector<uint32_t> exchangeSortOrder(const std::vector<uint32_t>& keys);

}  // namespace qm
