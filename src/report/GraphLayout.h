#pragma once
// The layout of one flow graph by Graphviz's `dot`: the graph is handed over as boxes of fixed
// size and links between them, `dot -Tplain` places them, and its answer is read back into
// node centres and edge curves. Nothing of the text inside the boxes reaches dot, so the
// layout depends on the sizes alone and no font is needed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/Result.h"

namespace qm {

/// A link to lay out: from node `from` to node `to` (indexes), drawn in `colour`.
struct LayoutEdgeSpec {
    int32_t from = 0;
    int32_t to = 0;
    std::string colour;
};

/// What goes to dot: one box per node (width and height in points, 1/72 inch) and the links.
struct LayoutSpec {
    std::vector<double> widths;
    std::vector<double> heights;
    std::vector<LayoutEdgeSpec> edges;
};

struct LayoutPoint {
    double x = 0;
    double y = 0;
};

/// Where dot put things, in points, with y growing downwards from the top left corner.
struct GraphLayout {
    double width = 0;
    double height = 0;
    /// Centre of each node, by node index.
    std::vector<LayoutPoint> centres;
    struct Edge {
        int32_t from = 0;
        int32_t to = 0;
        std::string colour;
        /// Cubic Bézier pieces: the first point, then three points per piece.
        std::vector<LayoutPoint> points;
    };
    std::vector<Edge> edges;
};

/// How dot is run.
struct LayoutLimits {
    /// The program; looked up in PATH.
    std::string dot = "dot";
    /// Time allowed to one graph before dot is stopped.
    uint32_t timeoutMs = 20000;
};

/// The dot input of a graph: boxes of fixed size without labels, named n0, n1, ..., the
/// links in order, with the network-simplex and crossing-minimisation limits set low and
/// polyline edges (a tangled graph of hundreds of blocks takes minutes at dot's defaults).
std::string dotInput(const LayoutSpec& layout);

/// Reads the answer of `dot -Tplain` for a graph of `nodeCount` nodes named as dotInput names
/// them. Every node must be placed; the error says what in the text is wrong (a line, a count,
/// a number, a node name).
Result<GraphLayout> parsePlainLayout(std::string_view text, size_t nodeCount);

/// Runs dot on the graph. The error says why there is no layout: dot could not be started,
/// ran past the time limit, failed, or answered what parsePlainLayout refuses.
Result<GraphLayout> layOutGraph(const LayoutSpec& layout, const LayoutLimits& limits);

}  // namespace qm
