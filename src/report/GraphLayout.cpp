/*
 * Computes the positions of a graph's nodes and edges by running dot once. layOutGraph feeds the
 * text of dotInput to the program and gives its "plain" output to parsePlainLayout. Nodes travel
 * under the names n0, n1 and so on, their index in the spec's widths, which is how the positions
 * find their way back. Sizes and positions are points on our side and inches on dot's, and y is
 * turned round to grow downwards. A malformed line or an unplaced node gives an Error instead of a
 * partial layout.
 */
#include "report/GraphLayout.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/Subprocess.h"

namespace qm {

namespace {

constexpr double PointsPerInch = 72.0;

// Four decimals keep steps of 0.0072 points; 54 points become "0.7500".
std::string inches(double points) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", points / PointsPerInch);
    return buf;
}

/// The words of one line, split at blanks; a word in double quotes is kept whole (dot quotes
/// labels, which are empty here).
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        size_t start = i;
        if (line[i] == '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // word. That step can pass the end of the line, which the clamp after the loop
            // corrects. An empty label still counts as a word, its two quotes, and later words
            // keep their positions.
            ++i;
            while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
            i = i < line.size() ? i + 1 : line.size();
        } else {
            while (i < line.size() && line[i] != ' ') ++i;
        }
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole word must be a number, so "12x" fails. from_chars also accepts "inf" and "nan", hence
// the isfinite test. On false, `value` may already have been overwritten.
bool number(std::string_view word, double& value) {
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && std::isfinite(value) &&
           std::fabs(value) < 1e7;
}

// With 20 nodes "n12" gives 12 and "n20" is refused, so callers can index by the result without
// another check. `index` is written only on success.
bool nodeIndex(std::string_view word, size_t nodeCount, int32_t& index) {
    if (word.size() < 2 || word[0] != 'n') return false;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(word.data() + 1, word.data() + word.size(), v);
    if (ec != std::errc() || end != word.data() + word.size() || v >= nodeCount) return false;
    index = static_cast<int32_t>(v);
    return true;
}

Error plainError(size_t lineNumber, const std::string& what) {
    return Error{"dot", std::nullopt, "layout line " + std::to_string(lineNumber) + ": " + what};
}

}  // namespace

std::string dotInput(const LayoutSpec& layout) {
    std::string out =
        "digraph g {\n"
        "graph [nslimit=1, nslimit1=1, mclimit=0.3, splines=polyline, nodesep=0.25, ranksep=0.35, "
        "searchsize=10, remincross=false];\n"
        "node [shape=box, fixedsize=true, label=\"\"];\n";
    // widths and heights are parallel: heights needs an entry for each width.
    for (size_t i = 0; i < layout.widths.size(); ++i)
        out += "n" + std::to_string(i) + " [width=" + inches(layout.widths[i]) +
               ", height=" + inches(layout.heights[i]) + "];\n";
    // An edge index beyond the widths would make dot create a further node, whose name nodeIndex
    // then refuses when the output is read.
    for (const LayoutEdgeSpec& e : layout.edges)
        out += "n" + std::to_string(e.from) + " -> n" + std::to_string(e.to) + " [color=\"" + e.colour + "\"];\n";
    out += "}\n";
    return out;
}

Result<GraphLayout> parsePlainLayout(std::string_view text, size_t nodeCount) {
    GraphLayout layout;
    layout.centres.assign(nodeCount, LayoutPoint{});
    std::vector<char> placed(nodeCount, 0);
    size_t placedCount = 0;
    bool haveGraph = false, stopped = false;
    double graphHeight = 0;
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size() && !stopped) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // After a last line without a line break this lies beyond the text, and the loop condition
        // ends the parse.
        pos = end + 1;
        ++lineNumber;
        // Otherwise the carriage return would stick to the last word, and "stop" would be an
        // unknown statement.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::vector<std::string_view> w = words(line);
        if (w.empty()) continue;
        if (w[0] == "graph") {
            double scale = 0, width = 0, height = 0;
            if (w.size() != 4 || !number(w[1], scale) || !number(w[2], width) || !number(w[3], height) ||
                width < 0 || height < 0)
                return plainError(lineNumber, "a graph line needs a scale, a width and a height");
            layout.width = width * PointsPerInch;
            layout.height = height * PointsPerInch;
            // Kept in inches, since y is subtracted from it before the conversion to points; this
            // is why the graph line must precede nodes and edges.
            graphHeight = height;
            haveGraph = true;
        } else if (w[0] == "node") {
            int32_t index = 0;
            double x = 0, y = 0;
            if (!haveGraph) return plainError(lineNumber, "a node before the graph line");
            if (w.size() < 4 || !nodeIndex(w[1], nodeCount, index) || !number(w[2], x) || !number(w[3], y))
                return plainError(lineNumber, "a node line needs a known node and its position");
            // A node listed twice counts once, so it cannot hide a missing one in the final count;
            // its last position stands.
            if (!placed[static_cast<size_t>(index)]) ++placedCount;
            placed[static_cast<size_t>(index)] = 1;
            // dot measures y from the bottom edge: with a graph height of 2 and y = 0.5 the centre
            // lies (2 - 0.5) * 72 = 108 points from the top.
            layout.centres[static_cast<size_t>(index)] =
                LayoutPoint{x * PointsPerInch, (graphHeight - y) * PointsPerInch};
        } else if (w[0] == "edge") {
            GraphLayout::Edge edge;
            if (!haveGraph) return plainError(lineNumber, "an edge before the graph line");
            uint32_t n = 0;
            if (w.size() < 4 || !nodeIndex(w[1], nodeCount, edge.from) || !nodeIndex(w[2], nodeCount, edge.to))
                return plainError(lineNumber, "an edge line needs two known nodes");
            // A spline has a start point and three more per curve, so 4 and 7 points pass and 5
            // does not. Four points need 4 + 2 * 4 = 12 words, which keeps the indexing below
            // within the line; from 14 words on, the last one is the colour.
            auto [e, ec] = std::from_chars(w[3].data(), w[3].data() + w[3].size(), n);
            if (ec != std::errc() || e != w[3].data() + w[3].size() || n < 1 || (n - 1) % 3 != 0 ||
                w.size() < 4 + 2 * static_cast<size_t>(n))
                return plainError(lineNumber, "an edge line needs 3k+1 points");
            for (uint32_t i = 0; i < n; ++i) {
                double x = 0, y = 0;
                if (!number(w[4 + 2 * i], x) || !number(w[5 + 2 * i], y))
                    return plainError(lineNumber, "an edge point is not a number");
                edge.points.push_back(LayoutPoint{x * PointsPerInch, (graphHeight - y) * PointsPerInch});
            }
            // After the points: an optional label and position, then the style and the colour.
            if (w.size() >= 6 + 2 * static_cast<size_t>(n)) edge.colour = std::string(w.back());
            // Edges keep the order in which dot lists them; only `from` and `to` tie them to the
            // spec.
            layout.edges.push_back(std::move(edge));
        } else if (w[0] == "stop") {
            stopped = true;
        } else {
            return plainError(lineNumber, "unknown statement");
        }
    }
    if (!haveGraph) return Error{"dot", std::nullopt, "layout without a graph line"};
    if (placedCount != nodeCount)
        return Error{"dot", std::nullopt, "layout places " + std::to_string(placedCount) + " of " +
                                              std::to_string(nodeCount) + " nodes"};
    return layout;
}

Result<GraphLayout> layOutGraph(const LayoutSpec& layout, const LayoutLimits& limits) {
    Result<ProgramRun> run = runProgram(limits.dot, {"-Tplain"}, dotInput(layout), limits.timeoutMs);
    if (!run) return run.error();
    // Checked before the exit status, so a run that was cut off is reported as a timeout; 2500 ms
    // reads as "2.5 s".
    if (run.value().timedOut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", limits.timeoutMs / 1000.0);
        return Error{limits.dot, std::nullopt, std::string("layout took longer than ") + seconds + " s"};
    }
    if (run.value().exitStatus != 0)
        return Error{limits.dot, std::nullopt, "layout failed (exit status " + std::to_string(run.value().exitStatus) + ")"};
    // The count must be that of the widths, from which dotInput numbered the nodes.
    return parsePlainLayout(run.value().output, layout.widths.size());
}

}  // namespace qm
