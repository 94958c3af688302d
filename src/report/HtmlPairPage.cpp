#include "report/HtmlPairPage.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "report/LogFile.h"
#include "report/HtmlText.h"
#include "report/LineAlignment.h"
#include "report/ResultsFile.h"

namespace qm {

namespace {

/// One row of a block as shown: a line of its text (−1 for a gap where the partner has a
/// line this block lacks) and whether it differs from the partner's row.
struct Row {
    // An index into Side::lines of the same block, so it must be checked for −1 before use.
    int32_t line = -1;
    bool differs = false;
};

/// One function of the pair with what the page shows of each block.
struct Side {
    const FunctionRecord& record;
    char prefix;  // element ids: "a<i>" in the first graph, "b<i>" in the second
    AddressOrigin origin;  // the addresses are shown as the program has them
    // The text of each block split into lines; empty for a block whose text could not be read.
    std::vector<std::vector<std::string>> lines;
    std::vector<int32_t> partner;  // block index on the other side, −1 for none
    // Filled by pairUp. Two blocks that name each other get one row each per aligned line, so row
    // k of one stands beside row k of the other.
    std::vector<std::vector<Row>> rows;
    std::vector<std::vector<int32_t>> successors;  // block indexes, −1 for an address of no block

    Side(const FunctionRecord& r, char p, const std::vector<std::string>& texts, const AddressOrigin& o)
        : record(r), prefix(p), origin(o) {
        size_t n = r.blocks.size();
        lines.resize(n);
        partner.assign(n, -1);
        rows.resize(n);
        successors.resize(n);
        std::unordered_map<uint32_t, int32_t> byStart;
        for (size_t i = 0; i < n; ++i) {
            if (i < texts.size()) lines[i] = splitLines(std::string_view(texts[i]).substr(0, texts[i].find('\0')));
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
    // A negative matchId means unpaired and gets no entry. If a pair number occurs twice, the
    // lower block index is kept.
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

/// The colour class of a block: 0 same checksum, 1 same number of instructions, 2 paired by
/// its place, 3 unpaired.
int kindClass(const BlockRecord& b) {
    if (b.matchId < 0) return 3;
    return b.matchKind == 0 ? 0 : b.matchKind == 2 ? 2 : 1;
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

/// One side's blocks as data for the page's script: per block its start address, pair number
/// (−1 unpaired), colour class, partner's index (−1 none), lines, rows and successors (block
/// indexes, −1 for an address of no block). The rows are one character per row: "=" a line
/// as in the partner, "!" a line that differs, "_" a gap where the partner has a line; empty
/// when every line is shown once and none differs.
void appendSideData(std::string& out, const Side& s) {
    out += "[";
    for (size_t i = 0; i < s.record.blocks.size(); ++i) {
        const BlockRecord& b = s.block(i);
        out += i ? ",\n[\"" : "\n[\"";
        out += s.hex(b.startAddress) + "\"," + std::to_string(b.matchId) + "," + std::to_string(kindClass(b)) + "," +
               std::to_string(s.partner[i]) + ",[";
        for (size_t k = 0; k < s.lines[i].size(); ++k) {
            if (k) out += ',';
            out += jsString(s.lines[i][k]);
        }
        out += "],\"";
        bool plain = s.rows[i].size() == s.lines[i].size();
        for (const Row& r : s.rows[i]) plain = plain && r.line >= 0 && !r.differs;
        if (!plain)
            for (const Row& r : s.rows[i]) out += r.line < 0 ? '_' : r.differs ? '!' : '=';
        out += "\",[";
        for (size_t k = 0; k < s.successors[i].size(); ++k) {
            if (k) out += ',';
            out += std::to_string(s.successors[i][k]);
        }
        out += "]]";
    }
    out += "]";
}

/// The page's data: both sides' blocks, as a script element of type application/json, every
/// "<" written as an escape so that no text of the programs ends the element.
std::string pageData(const Side& a, const Side& b) {
    std::string data = "{\"sides\":[";
    appendSideData(data, a);
    data += ",\n";
    appendSideData(data, b);
    data += "]}";
    std::string out = "<script type=\"application/json\" id=\"pair-data\">";
    out.reserve(data.size() + out.size() + 16);
    for (char c : data) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out + "</script>\n";
}

/// Neighbours listed in one table of the page at most; the count says how many more there are.
constexpr size_t NeighbourBound = 200;

/// The functions a function calls, in the order of its blocks, each once; and those that
/// call it, in the order of its caller entries, each once.
std::vector<uint32_t> calleesOf(const FunctionRecord& r) {
    std::vector<uint32_t> out;
    std::unordered_set<uint32_t> seen;
    for (const auto& b : r.blocks)
        for (uint32_t callee : b->callees)
            if (seen.insert(callee).second) out.push_back(callee);
    return out;
}

std::vector<uint32_t> callersOf(const FunctionRecord& r) {
    std::vector<uint32_t> out;
    std::unordered_set<uint32_t> seen;
    for (const CallerEntry& c : r.callers) {
        uint32_t start = c.callerRecord ? c.callerRecord->startAddress : c.callerStart;
        if (seen.insert(start).second) out.push_back(start);
    }
    return out;
}

std::string neighbourName(const FunctionPartners::Entry* e, uint32_t start, const AddressOrigin& origin) {
    std::string address = "<span class=\"addr\">" + ownHexPlain(origin, start) + "</span>";
    if (!e || !e->record) return address;
    return htmlText(ownDisplayName(*e->record, origin)) + " " + address;
}

/// The page of a pair beside this one (in the same folder): named by the two starts as the
/// programs have them.
std::string neighbourPage(uint64_t first, uint64_t second) {
    char name[64];
    std::snprintf(name, sizeof name, "%llx-%llx.html", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second));
    return name;
}

/// One table of neighbours: each neighbour of the first function beside its partner when the
/// partner is a neighbour of the second function too, then the second's other neighbours. A
/// pair with a page links to it; a neighbour on one side only marks a call added or removed.
std::string neighbourTable(const char* title, const std::vector<uint32_t>& firsts, const std::vector<uint32_t>& seconds,
                           const FunctionPartners& partners, const AddressOrigin& firstOrigin,
                           const AddressOrigin& secondOrigin) {
    auto find = [](const std::unordered_map<uint32_t, FunctionPartners::Entry>& m, uint32_t start) {
        auto it = m.find(start);
        return it == m.end() ? nullptr : &it->second;
    };
    struct Line {
        uint32_t first = NoAddress, second = NoAddress;
    };
    std::vector<Line> lines;
    std::unordered_set<uint32_t> inSecond(seconds.begin(), seconds.end()), shown;
    for (uint32_t f : firsts) {
        const FunctionPartners::Entry* e = find(partners.first, f);
        Line l{f, NoAddress};
        if (e && e->partner && inSecond.count(e->partner->startAddress)) {
            l.second = e->partner->startAddress;
            shown.insert(l.second);
        }
        lines.push_back(l);
    }
    for (uint32_t g : seconds)
        if (!shown.count(g)) lines.push_back(Line{NoAddress, g});
    std::string out = "<table class=\"neighbours\"><thead><tr><th colspan=\"2\">" + std::string(title) + ": " +
                      std::to_string(lines.size()) + "</th></tr></thead><tbody>\n";
    for (size_t k = 0; k < lines.size() && k < NeighbourBound; ++k) {
        const Line& l = lines[k];
        const FunctionPartners::Entry* e =
            l.first != NoAddress ? find(partners.first, l.first) : find(partners.second, l.second);
        std::string cells[2];
        if (l.first != NoAddress) cells[0] = neighbourName(find(partners.first, l.first), l.first, firstOrigin);
        if (l.second != NoAddress) cells[1] = neighbourName(find(partners.second, l.second), l.second, secondOrigin);
        // The pair of the two, or of the one side and its partner elsewhere.
        std::string link;
        if (e && e->record && e->partner && e->hasPage) {
            uint32_t a = l.first != NoAddress ? l.first : e->partner->startAddress;
            uint32_t b = l.first != NoAddress ? e->partner->startAddress : l.second;
            link = " <a href=\"" + neighbourPage(firstOrigin.own(a), secondOrigin.own(b)) + "\">" +
                   categoryName(e->category) + "</a>";
        } else if (e && e->record && e->partner) {
            link = std::string(" <span class=\"muted\">") + categoryName(e->category) + "</span>";
        }
        if (l.first == NoAddress || l.second == NoAddress) {
            std::string where = l.first == NoAddress ? "second version only" : "first version only";
            std::string partner =
                e && e->partner
                    ? "; its partner: " + htmlText(ownDisplayName(*e->partner, l.first == NoAddress ? firstOrigin : secondOrigin))
                    : "";
            (l.first == NoAddress ? cells[0] : cells[1]) = "<span class=\"muted\">" + where + partner + "</span>";
        }
        out += "<tr><td>" + cells[0] + "</td><td>" + cells[1] + link + "</td></tr>\n";
    }
    if (lines.size() > NeighbourBound)
        out += "<tr><td colspan=\"2\" class=\"muted\">and " + std::to_string(lines.size() - NeighbourBound) +
               " more</td></tr>\n";
    return out + "</tbody></table>";
}

/// The callers and callees of both functions, folded away under their counts.
std::string neighbourhood(const Side& a, const Side& b, const FunctionPartners& partners) {
    const FunctionRecord &first = a.record, &second = b.record;
    std::vector<uint32_t> callers1 = callersOf(first), callers2 = callersOf(second);
    std::vector<uint32_t> callees1 = calleesOf(first), callees2 = calleesOf(second);
    std::string out = "<details class=\"neighbourhood\" id=\"neighbourhood\"><summary>callers: " +
                      std::to_string(callers1.size()) + " / " + std::to_string(callers2.size()) +
                      ", callees: " + std::to_string(callees1.size()) + " / " + std::to_string(callees2.size()) +
                      " (first / second version)</summary>\n<div class=\"neighbour-tables\">";
    out += neighbourTable("callers", callers1, callers2, partners, a.origin, b.origin);
    out += neighbourTable("callees", callees1, callees2, partners, a.origin, b.origin);
    return out + "</div></details>\n";
}

}  // namespace

std::string pairPageHtml(const FunctionRecord& first, const FunctionRecord& second, uint32_t category,
                         const PairNote* note, const std::vector<std::string>& firstTexts,
                         const std::vector<std::string>& secondTexts, const FunctionPartners& partners,
                         const AddressOrigin& firstOrigin, const AddressOrigin& secondOrigin) {
    Side a(first, 'a', firstTexts, firstOrigin), b(second, 'b', secondTexts, secondOrigin);
    // The default mode measures how much a pair changed: its page marks what its identity
    // test sees (a changed field offset of four hexadecimal digits as well) and lists the
    // changed blocks.
    const bool measured = note && note->change >= 0;
    pairUp(a, b, measured ? 5 : 4);
    size_t pairs = 0;
    for (size_t i = 0; i < a.partner.size(); ++i) pairs += a.partner[i] >= 0;

    std::string name1 = ownDisplayName(first, firstOrigin), name2 = ownDisplayName(second, secondOrigin);
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + htmlText(name1) +
                      " \xE2\x80\x94 " + htmlText(name2) +
                      "</title>\n<link rel=\"stylesheet\" href=\"../assets/report.css\">\n</head>\n<body class=\"pair-page\">\n";
    out += "<header>\n<p class=\"back\"><a href=\"../index.html\">all functions</a></p>\n";
    out += "<h1>" + functionTitle(a) + " \xE2\x86\x92 " + functionTitle(b) + "</h1>\n";
    out += "<p class=\"facts\"><span class=\"category c" + std::to_string(category < 6 ? category : 0) + "\">" +
           categoryName(category) + "</span> first: " + facts(first) + "; second: " + facts(second) + "; " +
           std::to_string(pairs) + " block pairs" + noteText(note) + "</p>\n";
    out += "<p class=\"legend\"><span class=\"swatch k0\"></span>same checksum <span class=\"swatch k1\"></span>same "
           "instruction count <span class=\"swatch k2\"></span>paired, other <span class=\"swatch k3\"></span>unpaired "
           "<span class=\"swatch mark\"></span>line differs <span class=\"edgekey green\">taken</span> <span "
           "class=\"edgekey red\">not taken</span> <span class=\"edgekey blue\">other link</span>";
    if (measured) out += " <span class=\"keys\">keys: <kbd>n</kbd> next change, <kbd>p</kbd> previous</span>";
    out += "</p>\n";
    out += neighbourhood(a, b, partners);
    if (measured) out += changeList(a, b);
    out += "</header>\n<noscript><p class=\"note\">The graphs and the blocks are drawn by the page's script: "
           "allow scripts to see them.</p></noscript>\n<main class=\"sides\" id=\"sides\">\n";
    for (const Side* s : {&a, &b}) {
        out += std::string("<section class=\"side side-") + s->prefix + "\">\n<h2>" +
               (s == &a ? "first version" : "second version") + "</h2>\n";
        out += "<div class=\"body\">\n" + unpairedList(*s) + "<div class=\"pane\" id=\"pane-" + s->prefix +
               "\"><p class=\"waiting\">laying out " + std::to_string(s->record.blocks.size()) +
               " blocks ...</p></div>\n</div>\n</section>\n";
    }
    out += "</main>\n";
    out += pageData(a, b);
    out += "<script src=\"../assets/layout.js\"></script>\n<script src=\"../assets/pair.js\"></script>\n</body>\n</html>\n";
    return out;
}

}  // namespace qm
