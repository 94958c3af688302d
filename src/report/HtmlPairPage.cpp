#include "report/HtmlPairPage.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "report/LogFile.h"
#include "report/HtmlText.h"
#include "report/LineAlignment.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

// The geometry of a node, in SVG units (points): a monospace text of 12 units.
constexpr double CharWidth = 7.3;
constexpr double LineHeight = 15;
constexpr double Padding = 6;
constexpr double HeaderHeight = 20;
constexpr double Margin = 12;
/// Lines longer than this are cut in the graphs (the lists show them whole).
constexpr size_t LineBound = 72;

/// One row of a block as shown: a line of its text (−1 for a gap where the partner has a
/// line this block lacks) and whether it differs from the partner's row.
struct Row {
    int32_t line = -1;
    bool differs = false;
};

/// One function of the pair with what the page shows of each block.
struct Side {
    const FunctionRecord& record;
    char prefix;  // element ids: "a<i>" in the first graph, "b<i>" in the second
    AddressOrigin origin;  // the addresses are shown as the program has them
    std::vector<std::vector<std::string>> lines;
    std::vector<int32_t> partner;  // block index on the other side, −1 for none
    std::vector<std::vector<Row>> rows;
    std::vector<std::vector<int32_t>> successors;  // block indexes, −1 for an address of no block

    Side(const FunctionRecord& r, char p, DisassemblyReader& texts, const AddressOrigin& o)
        : record(r), prefix(p), origin(o) {
        size_t n = r.blocks.size();
        lines.resize(n);
        partner.assign(n, -1);
        rows.resize(n);
        successors.resize(n);
        String text;
        std::unordered_map<uint32_t, int32_t> byStart;
        for (size_t i = 0; i < n; ++i) {
            if (texts.isOpen() && texts.readBlockText(*r.blocks[i], text))
                lines[i] = splitLines(std::string_view(text.text()).substr(0, text.text().find('\0')));
            byStart.emplace(r.blocks[i]->startAddress, static_cast<int32_t>(i));
        }
        for (size_t i = 0; i < n; ++i)
            for (uint32_t s : r.blocks[i]->successors) {
                auto it = byStart.find(s);
                successors[i].push_back(it == byStart.end() ? -1 : it->second);
            }
    }

    const BlockRecord& block(size_t i) const { return *record.blocks[i]; }
    std::string hex(uint32_t address) const { return ownHexPlain(origin, address); }
    std::string id(int32_t i) const { return std::string(1, prefix) + std::to_string(i); }
};

/// The first block of each pair number on a side.
std::unordered_map<int32_t, int32_t> firstByPair(const Side& side) {
    std::unordered_map<int32_t, int32_t> out;
    for (size_t i = 0; i < side.record.blocks.size(); ++i)
        if (side.block(i).matchId >= 0) out.emplace(side.block(i).matchId, static_cast<int32_t>(i));
    return out;
}

/// Partners, and the rows of every block: aligned with its partner when the two name each
/// other, else its own lines.
void pairUp(Side& a, Side& b, size_t longDigits) {
    auto aByPair = firstByPair(a), bByPair = firstByPair(b);
    for (size_t i = 0; i < a.record.blocks.size(); ++i)
        if (int32_t id = a.block(i).matchId; id >= 0)
            if (auto it = bByPair.find(id); it != bByPair.end()) a.partner[i] = it->second;
    for (size_t j = 0; j < b.record.blocks.size(); ++j)
        if (int32_t id = b.block(j).matchId; id >= 0)
            if (auto it = aByPair.find(id); it != aByPair.end()) b.partner[j] = it->second;
    for (size_t i = 0; i < a.record.blocks.size(); ++i) {
        int32_t j = a.partner[i];
        if (j < 0 || b.partner[static_cast<size_t>(j)] != static_cast<int32_t>(i)) continue;
        for (const AlignedLine& l : alignLines(a.lines[i], b.lines[static_cast<size_t>(j)], 4'000'000, longDigits)) {
            a.rows[i].push_back(Row{l.first, l.differs});
            b.rows[static_cast<size_t>(j)].push_back(Row{l.second, l.differs});
        }
    }
    for (Side* s : {&a, &b})
        for (size_t i = 0; i < s->record.blocks.size(); ++i)
            if (s->rows[i].empty())
                for (size_t k = 0; k < s->lines[i].size(); ++k) s->rows[i].push_back(Row{static_cast<int32_t>(k), false});
}

const char* kindClass(const BlockRecord& b) {
    if (b.matchId < 0) return "k3";
    return b.matchKind == 0 ? "k0" : b.matchKind == 2 ? "k2" : "k1";
}

std::string headText(const Side& s, size_t i) {
    std::string head = s.hex(s.block(i).startAddress);
    if (s.block(i).matchId >= 0) head += "  pair " + std::to_string(s.block(i).matchId);
    return head;
}

std::string cut(const std::string& line) {
    if (line.size() <= LineBound) return line;
    size_t end = LineBound - 1;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;  // whole characters
    return line.substr(0, end) + "\xE2\x80\xA6";
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

double nodeWidth(const Side& s, size_t i) {
    size_t chars = headText(s, i).size();
    for (const Row& r : s.rows[i])
        if (r.line >= 0) chars = std::max(chars, std::min(s.lines[i][static_cast<size_t>(r.line)].size(), LineBound));
    return static_cast<double>(chars) * CharWidth + 2 * Padding;
}

double nodeHeight(const Side& s, size_t i) {
    return HeaderHeight + static_cast<double>(s.rows[i].size()) * LineHeight + Padding;
}

const char* edgeColour(size_t successorCount, size_t position) {
    if (successorCount == 2) return position == 0 ? "green" : "red";
    return "blue";
}

LayoutSpec layoutSpec(const Side& s) {
    LayoutSpec layout;
    for (size_t i = 0; i < s.record.blocks.size(); ++i) {
        layout.widths.push_back(nodeWidth(s, i));
        layout.heights.push_back(nodeHeight(s, i));
        const std::vector<int32_t>& succ = s.successors[i];
        for (size_t p = 0; p < succ.size(); ++p)
            if (succ[p] >= 0)
                layout.edges.push_back(LayoutEdgeSpec{static_cast<int32_t>(i), succ[p], edgeColour(succ.size(), p)});
    }
    return layout;
}

/// The attributes every block element carries: its id, class, partner and pair number.
std::string blockAttributes(const Side& s, const Side& other, size_t i, const char* element) {
    std::string out = " id=\"" + s.id(static_cast<int32_t>(i)) + "\" class=\"" + element + " " + kindClass(s.block(i)) + "\"";
    if (s.partner[i] >= 0) out += " data-partner=\"" + other.id(s.partner[i]) + "\"";
    if (s.block(i).matchId >= 0) out += " data-pair=\"" + std::to_string(s.block(i).matchId) + "\"";
    out += " tabindex=\"0\"";
    return out;
}

std::string svgGraph(const Side& s, const Side& other, const GraphLayout& layout) {
    double width = layout.width + 2 * Margin, height = layout.height + 2 * Margin;
    std::string p(1, s.prefix);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"graph\" xml:space=\"preserve\" viewBox=\"0 0 " +
                      number(width) + " " + number(height) + "\" width=\"" + number(width) + "\" height=\"" +
                      number(height) + "\" data-width=\"" + number(width) + "\" data-height=\"" + number(height) + "\">\n";
    out += "<defs>";
    for (const char* colour : {"green", "red", "blue"})
        out += std::string("<marker id=\"") + p + "-arrow-" + colour +
               "\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" orient=\"auto\">"
               "<path d=\"M0,0 L10,5 L0,10 z\" class=\"arrow " + colour + "\"/></marker>";
    out += "</defs>\n<g class=\"edges\">\n";
    for (const GraphLayout::Edge& e : layout.edges) {
        if (e.points.empty()) continue;
        std::string colour = e.colour == "green" || e.colour == "red" ? e.colour : "blue";
        std::string d = "M" + number(e.points[0].x + Margin) + "," + number(e.points[0].y + Margin);
        for (size_t k = 1; k + 2 < e.points.size(); k += 3) {
            d += " C";
            for (size_t q = 0; q < 3; ++q)
                d += (q ? " " : "") + number(e.points[k + q].x + Margin) + "," + number(e.points[k + q].y + Margin);
        }
        out += "<path class=\"edge " + colour + "\" d=\"" + d + "\" marker-end=\"url(#" + p + "-arrow-" + colour + ")\"/>\n";
    }
    out += "</g>\n<g class=\"nodes\">\n";
    for (size_t i = 0; i < s.record.blocks.size(); ++i) {
        double w = nodeWidth(s, i), h = nodeHeight(s, i);
        double x = layout.centres[i].x - w / 2 + Margin, y = layout.centres[i].y - h / 2 + Margin;
        out += "<g" + blockAttributes(s, other, i, "node") + " transform=\"translate(" + number(x) + "," + number(y) + ")\">";
        out += "<rect class=\"box\" width=\"" + number(w) + "\" height=\"" + number(h) + "\"/>";
        out += "<text class=\"head\" x=\"" + number(Padding) + "\" y=\"14\">" + htmlText(headText(s, i)) + "</text>";
        const std::vector<Row>& rows = s.rows[i];
        for (size_t r = 0; r < rows.size(); ++r) {
            double top = HeaderHeight + static_cast<double>(r) * LineHeight;
            if (rows[r].line < 0 || rows[r].differs)
                out += std::string("<rect class=\"") + (rows[r].line < 0 ? "gap" : "mark") + "\" x=\"1\" y=\"" +
                       number(top) + "\" width=\"" + number(w - 2) + "\" height=\"" + number(LineHeight) + "\"/>";
            if (rows[r].line >= 0)
                out += "<text x=\"" + number(Padding) + "\" y=\"" + number(top + 11.5) + "\"" +
                       (rows[r].differs ? " class=\"differs\"" : "") + ">" +
                       htmlText(cut(s.lines[i][static_cast<size_t>(rows[r].line)])) + "</text>";
        }
        out += "</g>\n";
    }
    out += "</g>\n</svg>\n";
    return out;
}

/// The rows of a block as preformatted text, differing lines and gaps marked.
std::string blockText(const Side& s, size_t i) {
    std::string out = "<pre>";
    for (const Row& r : s.rows[i]) {
        if (r.line < 0)
            out += "<span class=\"gap\"> </span>\n";
        else if (r.differs)
            out += "<span class=\"differs\">" + htmlText(s.lines[i][static_cast<size_t>(r.line)]) + "</span>\n";
        else
            out += htmlText(s.lines[i][static_cast<size_t>(r.line)]) + "\n";
    }
    out += "</pre>";
    return out;
}

std::string blockCell(const Side& s, const Side& other, size_t i) {
    return "<div" + blockAttributes(s, other, i, "block") + "><div class=\"head\">" + htmlText(headText(s, i)) +
           "</div>" + blockText(s, i) + "</div>";
}

/// Both functions as one table of aligned blocks: each block of the first beside its
/// partner, then the blocks of the second that no block of the first names.
std::string blockList(const Side& a, const Side& b) {
    std::string out = "<table class=\"blocklist\"><thead><tr><th>first version</th><th>second version</th></tr></thead><tbody>\n";
    std::vector<char> shown(b.record.blocks.size(), 0);
    for (size_t i = 0; i < a.record.blocks.size(); ++i) {
        out += "<tr><td>" + blockCell(a, b, i) + "</td><td>";
        int32_t j = a.partner[i];
        if (j >= 0 && !shown[static_cast<size_t>(j)]) {
            out += blockCell(b, a, static_cast<size_t>(j));
            shown[static_cast<size_t>(j)] = 1;
        }
        out += "</td></tr>\n";
    }
    for (size_t j = 0; j < b.record.blocks.size(); ++j)
        if (!shown[j]) out += "<tr><td></td><td>" + blockCell(b, a, j) + "</td></tr>\n";
    out += "</tbody></table>\n";
    return out;
}

std::string unpairedList(const Side& s) {
    std::string items;
    size_t count = 0;
    for (size_t i = 0; i < s.record.blocks.size(); ++i) {
        if (s.partner[i] >= 0) continue;
        ++count;
        items += "<li><a href=\"#" + s.id(static_cast<int32_t>(i)) + "\" data-block=\"" + s.id(static_cast<int32_t>(i)) + "\">" +
                 s.hex(s.block(i).startAddress) + "</a> " + std::to_string(s.block(i).instructionCount) +
                 " instr.</li>\n";
    }
    std::string out = "<aside class=\"unpaired\"><h3>unpaired blocks: " + std::to_string(count) + "</h3>";
    if (count) out += "<ul>\n" + items + "</ul>";
    out += "</aside>\n";
    return out;
}

/// The blocks that changed, in the first graph's order and then the second's blocks without
/// a partner, each linked to its block and to the changes before and after it: a way to step
/// from one change to the next.
std::string changeList(const Side& a, const Side& b) {
    struct Change {
        std::string block;  // the element id the entry leads to
        std::string text;
    };
    std::vector<Change> changes;
    auto link = [](const Side& s, size_t i) {
        std::string id = s.id(static_cast<int32_t>(i));
        return "<a href=\"#" + id + "\" data-block=\"" + id + "\">" + s.hex(s.block(i).startAddress) + "</a>";
    };
    for (size_t i = 0; i < a.record.blocks.size(); ++i) {
        int32_t j = a.partner[i];
        if (j < 0) {
            changes.push_back({a.id(static_cast<int32_t>(i)), link(a, i) + " first version only"});
            continue;
        }
        size_t differs = 0;
        for (const Row& r : a.rows[i]) differs += r.differs;
        for (const Row& r : b.rows[static_cast<size_t>(j)]) differs += r.line < 0;
        if (differs)
            changes.push_back({a.id(static_cast<int32_t>(i)), link(a, i) + " \xE2\x86\x94 " + link(b, static_cast<size_t>(j)) + " " +
                                                                  std::to_string(differs) + (differs == 1 ? " line differs" : " lines differ")});
    }
    for (size_t j = 0; j < b.record.blocks.size(); ++j)
        if (b.partner[j] < 0) changes.push_back({b.id(static_cast<int32_t>(j)), link(b, j) + " second version only"});
    // As a list of blocks beside the graphs: the page's script brings a block into view when
    // its entry is clicked.
    std::string out = "<aside class=\"unpaired changes\"><h3>changed blocks: " + std::to_string(changes.size()) + "</h3>";
    if (changes.empty()) return out + "</aside>\n";
    out += "<ol>\n";
    for (size_t k = 0; k < changes.size(); ++k) {
        out += "<li>" + changes[k].text;
        if (k > 0)
            out += " <a href=\"#" + changes[k - 1].block + "\" data-block=\"" + changes[k - 1].block + "\">previous</a>";
        if (k + 1 < changes.size())
            out += " <a href=\"#" + changes[k + 1].block + "\" data-block=\"" + changes[k + 1].block + "\">next</a>";
        out += "</li>\n";
    }
    return out + "</ol></aside>\n";
}

/// "; paired by STEP, similarity 0.91, confidence 0.85" (what was measured), or nothing.
std::string noteText(const PairNote* note) {
    if (!note || note->step.empty()) return "";
    std::string out = "; paired by " + htmlText(note->step);
    char buf[64];
    if (note->similarity >= 0) {
        std::snprintf(buf, sizeof buf, ", similarity %.2f", note->similarity);
        out += buf;
    }
    if (note->confidence >= 0) {
        std::snprintf(buf, sizeof buf, ", confidence %.2f", note->confidence);
        out += buf;
    }
    if (note->change >= 0) {
        std::snprintf(buf, sizeof buf, "; change %.0f (", note->change);
        out += buf + htmlText(note->changeKind) + ")";
    }
    return out;
}

std::string functionTitle(const Side& s) {
    const FunctionRecord& r = s.record;
    return htmlText(ownDisplayName(r, s.origin)) + " <span class=\"addr\">" + s.hex(r.startAddress) + "</span>";
}

std::string facts(const FunctionRecord& r) {
    return std::to_string(r.blocks.size()) + " blocks, " + std::to_string(r.instructionTotal) + " instructions";
}

}  // namespace

HtmlPage pairPageHtml(const FunctionRecord& first, const FunctionRecord& second, uint32_t category,
                      const PairNote* note, DisassemblyReader& firstTexts, DisassemblyReader& secondTexts,
                      const LayoutLimits& limits, const AddressOrigin& firstOrigin,
                      const AddressOrigin& secondOrigin) {
    Side a(first, 'a', firstTexts, firstOrigin), b(second, 'b', secondTexts, secondOrigin);
    // The default mode measures how much a pair changed: its page marks what its identity
    // test sees (a changed field offset of four hexadecimal digits as well) and lists the
    // changed blocks.
    const bool measured = note && note->change >= 0;
    pairUp(a, b, measured ? 5 : 4);
    HtmlPage page;
    Result<GraphLayout> layoutA = layOutGraph(layoutSpec(a), limits);
    Result<GraphLayout> layoutB = layoutA ? layOutGraph(layoutSpec(b), limits) : Result<GraphLayout>(layoutA.error());
    if (!layoutA || !layoutB) {
        page.listed = true;
        page.layoutProblem = (!layoutA ? layoutA.error() : layoutB.error()).text();
    }
    size_t pairs = 0;
    for (size_t i = 0; i < a.partner.size(); ++i) pairs += a.partner[i] >= 0;

    std::string name1 = ownDisplayName(first, firstOrigin), name2 = ownDisplayName(second, secondOrigin);
    std::string& out = page.html;
    out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + htmlText(name1) + " \xE2\x80\x94 " +
          htmlText(name2) + "</title>\n<link rel=\"stylesheet\" href=\"../assets/report.css\">\n</head>\n<body class=\"pair-page\">\n";
    out += "<header>\n<p class=\"back\"><a href=\"../index.html\">all functions</a></p>\n";
    out += "<h1>" + functionTitle(a) + " \xE2\x86\x92 " + functionTitle(b) + "</h1>\n";
    out += "<p class=\"facts\"><span class=\"category c" + std::to_string(category < 6 ? category : 0) + "\">" +
           categoryName(category) + "</span> first: " + facts(first) +
           "; second: " + facts(second) + "; " + std::to_string(pairs) + " block pairs" + noteText(note) + "</p>\n";
    out += "<p class=\"legend\"><span class=\"swatch k0\"></span>same checksum <span class=\"swatch k1\"></span>same "
           "instruction count <span class=\"swatch k2\"></span>paired, other <span class=\"swatch k3\"></span>unpaired "
           "<span class=\"swatch mark\"></span>line differs <span class=\"edgekey green\">taken</span> <span "
           "class=\"edgekey red\">not taken</span> <span class=\"edgekey blue\">other link</span></p>\n";
    if (measured) out += changeList(a, b);
    out += "</header>\n";
    if (page.listed) {
        out += "<p class=\"note\">The graphs could not be laid out (" + htmlText(page.layoutProblem) +
               "); the blocks are listed instead, each beside its partner.</p>\n";
        out += "<main class=\"listed\">\n" + blockList(a, b) + "<div class=\"unpaired-lists\">" + unpairedList(a) +
               unpairedList(b) + "</div>\n</main>\n";
    } else {
        out += "<main class=\"sides\">\n";
        for (const Side* s : {&a, &b}) {
            const Side& other = s == &a ? b : a;
            out += std::string("<section class=\"side side-") + s->prefix + "\">\n<h2>" +
                   (s == &a ? "first version" : "second version") + "</h2>\n";
            out += "<div class=\"body\">\n" + unpairedList(*s) + "<div class=\"pane\">\n" +
                   svgGraph(*s, other, s == &a ? layoutA.value() : layoutB.value()) + "</div>\n</div>\n</section>\n";
        }
        out += "</main>\n";
    }
    out += "<script src=\"../assets/pair.js\"></script>\n</body>\n</html>\n";
    return page;
}

}  // namespace qm
