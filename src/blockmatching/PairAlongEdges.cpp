// Propagation along the graph. The successors of two paired blocks correspond when the links
// to them are of the same kind: for a two-way branch, the taken and the fall-through links
// (or, when the compiler inverted the condition, taken with fall-through, which is told by a
// successor already paired crosswise or by the shapes of the four blocks, when one way round
// is clearly better than the other); for a block with
// one successor, that successor; for a switch, the targets position by position. A link back
// to a block no farther from the entry (a loop's back edge) only pairs with a back edge. The
// same holds for predecessors: the one unpaired predecessor of each block of a pair, reached
// by links of the same kind, are paired. A proposed pair must also look alike (the same
// number of successors with some shared instruction shapes, or many shared shapes), and the
// pairs around the two blocks must not speak against it (fitsNeighbours).
//
// Which pair is followed first decides where a block goes when two pairs lead to it, so the
// step first follows the links only into blocks that are clearly alike (a common callee or
// value, or the same fan-out and mostly the same instruction shapes); only when that finds
// nothing more does it take the weaker likeness above. The pairs made from clear likeness
// then constrain the weaker ones through fitsNeighbours, instead of the order of the pairs
// deciding (measured on the corpus, this gives slightly more pairs and fewer wrong ones,
// most of all between compilers, whose block layouts differ most).
#include "blockmatching/ExtendedBlockPairing.h"

namespace qm {

namespace {

constexpr int32_t None = ExtendedBlockPairing::None;

/// How much better (in shape likeness, 0..2000 for the two pairs, plus 500 for links of the
/// same kinds) one orientation of a two-way branch must be than the other to be taken: a
/// small difference between two alike successors is no evidence.
constexpr uint64_t OrientationMargin = 300;

/// Likeness of the shapes (0..1000) from which two blocks of the same fan-out are clearly
/// alike without a common callee or value.
constexpr uint32_t ClearLikeness = 700;

/// Whether two blocks are alike enough for the graph around them to pair them; with
/// `clearOnly`, only when they are clearly alike.
bool compatible(const ExtendedBlockPairing& p, size_t a, size_t b, bool clearOnly) {
    const BlockTraits& x = p.traits(0, a);
    const BlockTraits& y = p.traits(1, b);
    bool sameFanOut = p.successors(0, a).size() == p.successors(1, b).size();
    if (clearOnly) {
        if (shareAny(x.calls, y.calls) || shareAny(x.values, y.values)) return true;
        return sameFanOut && shapeLikeness(x, y) >= ClearLikeness;
    }
    if (x.shapes.empty() || y.shapes.empty()) return sameFanOut;
    uint32_t like = shapeLikeness(x, y);
    return like >= 400 || (sameFanOut && like >= 150);
}

bool tryPair(ExtendedBlockPairing& p, int32_t a, int32_t b, bool clearOnly) {
    if (a == None || b == None) return false;
    size_t x = static_cast<size_t>(a), y = static_cast<size_t>(b);
    if (p.isPaired(0, x) || p.isPaired(1, y)) return false;
    if (!compatible(p, x, y, clearOnly) || !p.fitsNeighbours(x, y)) return false;
    p.pair(x, y);
    return true;
}

uint32_t likeness(const ExtendedBlockPairing& p, int32_t a, int32_t b) {
    if (a == None || b == None) return 0;
    return shapeLikeness(p.traits(0, static_cast<size_t>(a)), p.traits(1, static_cast<size_t>(b)));
}

bool backLink(const ExtendedBlockPairing& p, int side, size_t from, int32_t to) {
    return to != None && p.isBackLink(side, from, static_cast<size_t>(to));
}

/// Pairs the one unpaired block of `xs` (side 0) with the one of `ys` (side 1) for each kind
/// of link (forward, back), as told by `isBack`.
template <typename Back0, typename Back1>
size_t pairLoneByKind(ExtendedBlockPairing& p, const std::vector<int32_t>& xs, const std::vector<int32_t>& ys,
                      Back0 isBack0, Back1 isBack1, bool clearOnly) {
    size_t made = 0;
    for (int kind = 0; kind < 2; ++kind) {
        int32_t x = None, y = None;
        int nx = 0, ny = 0;
        for (int32_t v : xs)
            if (v != None && !p.isPaired(0, static_cast<size_t>(v)) && isBack0(v) == (kind == 1)) {
                if (v != x) ++nx;
                x = v;
            }
        for (int32_t v : ys)
            if (v != None && !p.isPaired(1, static_cast<size_t>(v)) && isBack1(v) == (kind == 1)) {
                if (v != y) ++ny;
                y = v;
            }
        if (nx == 1 && ny == 1 && tryPair(p, x, y, clearOnly)) ++made;
    }
    return made;
}

size_t followSuccessors(ExtendedBlockPairing& p, size_t a, size_t b, bool clearOnly) {
    const std::vector<int32_t>& sa = p.successors(0, a);
    const std::vector<int32_t>& sb = p.successors(1, b);
    if (sa.empty() || sb.empty()) return 0;
    auto back0 = [&](int32_t v) { return backLink(p, 0, a, v); };
    auto back1 = [&](int32_t v) { return backLink(p, 1, b, v); };
    if (sa.size() == 2 && sb.size() == 2) {
        auto partnerIs = [&](int32_t x, int32_t y) {
            return x != None && y != None && p.partner(0, static_cast<size_t>(x)) == y;
        };
        bool straight = partnerIs(sa[0], sb[0]) || partnerIs(sa[1], sb[1]);
        bool crossed = partnerIs(sa[0], sb[1]) || partnerIs(sa[1], sb[0]);
        if (straight == crossed) {
            // Neither or both told by earlier pairs: the shapes and the kinds of the links
            // decide, and only clearly.
            uint64_t s = uint64_t{likeness(p, sa[0], sb[0])} + likeness(p, sa[1], sb[1]);
            uint64_t c = uint64_t{likeness(p, sa[0], sb[1])} + likeness(p, sa[1], sb[0]);
            if (back0(sa[0]) == back1(sb[0]) && back0(sa[1]) == back1(sb[1])) s += 500;
            if (back0(sa[0]) == back1(sb[1]) && back0(sa[1]) == back1(sb[0])) c += 500;
            if (s < c + OrientationMargin && c < s + OrientationMargin) return 0;
            straight = s > c;
            crossed = !straight;
        }
        size_t made = 0;
        int32_t y0 = straight ? sb[0] : sb[1];
        int32_t y1 = straight ? sb[1] : sb[0];
        if (back0(sa[0]) == back1(y0) && tryPair(p, sa[0], y0, clearOnly)) ++made;
        if (back0(sa[1]) == back1(y1) && tryPair(p, sa[1], y1, clearOnly)) ++made;
        return made;
    }
    if (sa.size() == sb.size() && sa.size() > 2) {
        size_t made = 0;
        for (size_t i = 0; i < sa.size(); ++i)
            if (back0(sa[i]) == back1(sb[i]) && tryPair(p, sa[i], sb[i], clearOnly)) ++made;
        return made;
    }
    return pairLoneByKind(p, sa, sb, back0, back1, clearOnly);
}

size_t followPredecessors(ExtendedBlockPairing& p, size_t a, size_t b, bool clearOnly) {
    const std::vector<int32_t>& pa = p.predecessors(0, a);
    const std::vector<int32_t>& pb = p.predecessors(1, b);
    if (pa.empty() || pb.empty()) return 0;
    auto back0 = [&](int32_t v) { return p.isBackLink(0, static_cast<size_t>(v), a); };
    auto back1 = [&](int32_t v) { return p.isBackLink(1, static_cast<size_t>(v), b); };
    return pairLoneByKind(p, pa, pb, back0, back1, clearOnly);
}

/// Follows every pair once, the pairs made here included: first the pairs of the extended
/// steps, which rest on evidence of their own, and those found from them; then the
/// matcher's, which rest on checksums and the graph alone, and those found from them.
size_t followAllPairs(ExtendedBlockPairing& pairing, bool clearOnly) {
    size_t made = 0;
    auto follow = [&](size_t next) {
        auto [a, b] = pairing.pairs()[next];
        made += followSuccessors(pairing, a, b, clearOnly);
        made += followPredecessors(pairing, a, b, clearOnly);
    };
    size_t fromMatcher = pairing.matcherPairs();
    for (size_t next = fromMatcher; next < pairing.pairs().size(); ++next) follow(next);
    size_t later = pairing.pairs().size();
    for (size_t next = 0; next < fromMatcher; ++next) follow(next);
    for (size_t next = later; next < pairing.pairs().size(); ++next) follow(next);
    return made;
}

}  // namespace

// The clear pairs are one step and the weaker likeness another, later in the table: the
// steps between them run on what the clear pairs leave, so the weaker likeness is taken only
// once no clear pair and nothing else is left.
size_t pairAlongEdges(ExtendedBlockPairing& pairing) { return followAllPairs(pairing, true); }

size_t pairAlongEdgesLoosely(ExtendedBlockPairing& pairing) { return followAllPairs(pairing, false); }

}  // namespace qm
