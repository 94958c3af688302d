#include "report/GraphFile.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "containers/Quoting.h"
#include "host/HostServices.h"
#include "io/FileIO.h"
#include "io/AnalysisNames.h"
#include "report/HtmlText.h"
#include "report/LogFile.h"

namespace qm {

namespace {

/// The blocks of a record with each successor link resolved to the index of the first block
/// starting at its address (−1 when it names none).
struct OrderGraph {
    std::vector<BlockRecord*> blocks;
    std::vector<std::vector<int32_t>> successors;

    explicit OrderGraph(FunctionRecord& record) {
        std::unordered_map<uint32_t, int32_t> first;
        for (auto& b : record.blocks) {
            first.emplace(b->startAddress, static_cast<int32_t>(blocks.size()));
            blocks.push_back(b.get());
        }
        successors.resize(blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i)
            for (uint32_t s : blocks[i]->successors) {
                auto it = first.find(s);
                successors[i].push_back(it == first.end() ? -1 : it->second);
            }
    }
};

/// The walk: a block is entered with d when its value is below d; it is on the path while its
/// successors are walked, and a link to a block on the path is not followed. False when the
/// budget ran out before the walk ended.
bool walkPaths(OrderGraph& g, uint64_t budget) {
    struct Frame {
        int32_t block;
        int32_t d;
        uint32_t position;
    };
    std::vector<char> onPath(g.blocks.size(), 0);
    std::vector<Frame> stack;
    auto enter = [&](int32_t b, int32_t d) {
        BlockRecord* blk = g.blocks[static_cast<size_t>(b)];
        if (blk->depth >= d) return;
        blk->depth = d;
        onPath[static_cast<size_t>(b)] = 1;
        stack.push_back(Frame{b, d, 0});
    };
    enter(0, 0);
    uint64_t steps = 0;
    while (!stack.empty()) {
        if (++steps > budget) return false;
        Frame& f = stack.back();
        const std::vector<int32_t>& s = g.successors[static_cast<size_t>(f.block)];
        if (f.position < s.size()) {
            int32_t t = s[f.position++];
            int32_t d = f.d + 1;
            if (t >= 0 && !onPath[static_cast<size_t>(t)]) enter(t, d);
            continue;
        }
        onPath[static_cast<size_t>(f.block)] = 0;
        stack.pop_back();
    }
    return true;
}

/// The back links of a depth-first search from the entry block in successor order (links to a
/// block still on the search stack), per block and successor position, and the blocks in the
/// order the search finished them. True when there is at least one back link.
bool findBackLinks(const OrderGraph& g, std::vector<std::vector<char>>& back, std::vector<int32_t>& finished) {
    size_t n = g.blocks.size();
    std::vector<char> colour(n, 0);  // 0 unseen, 1 on the search stack, 2 finished
    back.assign(n, {});
    finished.clear();
    bool any = false;
    struct Frame {
        int32_t block;
        uint32_t position;
    };
    std::vector<Frame> stack;
    colour[0] = 1;
    back[0].assign(g.successors[0].size(), 0);
    stack.push_back(Frame{0, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::vector<int32_t>& s = g.successors[static_cast<size_t>(f.block)];
        if (f.position < s.size()) {
            uint32_t p = f.position++;
            int32_t t = s[p];
            if (t < 0) continue;
            if (colour[static_cast<size_t>(t)] == 1) {
                back[static_cast<size_t>(f.block)][p] = 1;
                any = true;
            } else if (colour[static_cast<size_t>(t)] == 0) {
                colour[static_cast<size_t>(t)] = 1;
                back[static_cast<size_t>(t)].assign(g.successors[static_cast<size_t>(t)].size(), 0);
                stack.push_back(Frame{t, 0});
            }
            continue;
        }
        colour[static_cast<size_t>(f.block)] = 2;
        finished.push_back(f.block);
        stack.pop_back();
    }
    return any;
}

/// Longest paths from the entry block over the links that are not back links: the reverse of
/// the finishing order is a topological order of those links.
void longestForwardPaths(OrderGraph& g, const std::vector<std::vector<char>>& back,
                         const std::vector<int32_t>& finished) {
    g.blocks[0]->depth = 0;
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        size_t u = static_cast<size_t>(*it);
        int32_t d = g.blocks[u]->depth + 1;
        const std::vector<int32_t>& s = g.successors[u];
        for (size_t p = 0; p < s.size(); ++p) {
            if (s[p] < 0 || back[u][p]) continue;
            BlockRecord* t = g.blocks[static_cast<size_t>(s[p])];
            t->depth = std::max(t->depth, d);
        }
    }
}

/// A text inside a quoted string of the graph file (a label, the title): a double quote would
/// end the string, so each becomes a single quote; control bytes are no text of an instruction
/// or a name (a damaged file's bytes, or a planted name), so each becomes '?' (in a label the
/// line breaks and tabs stay); at most GraphLabelBound - 1 characters, one fewer when the text
/// would end in an odd run of backslashes, the last of which would escape the closing quote.
std::string graphString(const std::string& text, LineBreaks lineBreaks) {
    std::string out = plainText(text, lineBreaks);
    std::replace(out.begin(), out.end(), '"', '\'');
    if (out.size() > GraphLabelBound - 1) out.resize(GraphLabelBound - 1);
    size_t run = 0;
    while (run < out.size() && out[out.size() - 1 - run] == '\\') ++run;
    if (run % 2 == 1) out.pop_back();
    return out;
}

}  // namespace

VerticalOrderMethod assignVerticalOrder(FunctionRecord& record, uint64_t stepBudget) {
    for (auto& b : record.blocks) b->depth = -1;
    if (record.blocks.empty()) return VerticalOrderMethod::Walk;
    OrderGraph g(record);
    std::vector<std::vector<char>> back;
    std::vector<int32_t> finished;
    // Without loops the walk never meets a block on its path, and the value it leaves in each
    // block is the length of the longest path to it: computed directly, in linear time.
    if (!findBackLinks(g, back, finished)) {
        longestForwardPaths(g, back, finished);
        return VerticalOrderMethod::Walk;
    }
    if (walkPaths(g, stepBudget)) return VerticalOrderMethod::Walk;
    for (BlockRecord* b : g.blocks) b->depth = -1;
    longestForwardPaths(g, back, finished);
    return VerticalOrderMethod::LongestPath;
}

std::string graphNodeLabel(const BlockRecord& block, const std::string& text, const AddressOrigin& origin) {
    char head[256];
    std::snprintf(head, sizeof head, "%llx: chk=%x", static_cast<unsigned long long>(origin.own(block.startAddress)),
                  block.checksum);
    std::string label;
    if (block.matchId != -1) {
        char id[32];
        std::snprintf(id, sizeof id, "ID_%i\n", block.matchId);
        label = id;
    }
    label += head;
    label += "\n\n";
    label.append(text, 0, text.find('\0'));
    return graphString(label, LineBreaks::Kept);
}

std::string graphFileText(const std::string& titlePrefix, const FunctionRecord& record,
                          DisassemblyReader& texts, uint32_t* unreadable, const AddressOrigin& origin) {
    if (unreadable) *unreadable = 0;
    auto hex = [&origin](uint32_t address) { return ownHexPlain(origin, address); };
    std::string out;
    out += "graph:\n{\n";
    out +=
        "title: \"" + graphString(titlePrefix + " - " + ownDisplayName(record, origin), LineBreaks::Replaced) + "\"\n";
    out +=
        "manhattan_edges: yes\n"
        "layoutalgorithm: mindepth\n"
        "finetuning: no\n"
        "layout_downfactor: 100\n"
        "layout_upfactor: 0\n"
        "layout_nearfactor: 10\n"
        "xlspace: 12\n"
        "yspace: 30\n"
        "\n";
    String text;
    for (const auto& b : record.blocks) {
        if (!texts.readBlockText(*b, text) && texts.isOpen() && unreadable) ++*unreadable;
        const char* colour = "red";
        if (b->matchId != -1) colour = b->matchKind == 2 ? "yellow" : b->matchKind == 0 ? "white" : "green";
        char attribute[64];
        std::snprintf(attribute, sizeof attribute, "vertical_order: %i ", b->depth);
        out += "node: { title: \"" + hex(b->startAddress) + "\" label: \"" + graphNodeLabel(*b, text.text(), origin) +
               "\" color: " + colour + " textcolor: black bordercolor: black " + attribute + "}\n";
    }
    out += "\n";
    for (const auto& b : record.blocks) {
        const List& s = b->successors;
        std::string from = hex(b->startAddress);
        if (s.count() == 2) {
            out += "edge: { sourcename: \"" + from + "\" targetname: \"" + hex(s.get(0)) + "\" color: green }\n";
            out += "edge: { sourcename: \"" + from + "\" targetname: \"" + hex(s.get(1)) + "\" color: red }\n";
        } else {
            for (uint32_t t : s)
                out += "edge: { sourcename: \"" + from + "\" targetname: \"" + hex(t) + "\" color: blue }\n";
        }
    }
    out += "}\n";
    return out;
}

bool writeGraphFile(MessageSink& messages, const std::string& titlePrefix, const std::string& graphPath,
                    const std::string& disassemblyPath, FunctionRecord& record, const AddressOrigin& origin) {
    assignVerticalOrder(record);
    DisassemblyReader texts;
    if (!texts.open(disassemblyPath))
        messages.print(
            formatText("ERROR: cannot open the disassembly text file %s, the graph %s has no "
                       "block text\n",
                       plainText(disassemblyPath).c_str(), plainText(graphPath).c_str()));
    uint32_t unreadable = 0;
    std::string bytes = graphFileText(titlePrefix, record, texts, &unreadable, origin);
    if (unreadable)
        messages.print(
            formatText("ERROR: the disassembly text file %s is damaged: %u of %u block texts "
                       "could not be read, the graph %s shows them empty\n",
                       plainText(disassemblyPath).c_str(), unreadable, static_cast<unsigned>(record.blocks.size()),
                       plainText(graphPath).c_str()));
    if (Status written = writeFileAtomically(graphPath, bytes); !written) {
        messages.print(formatText("ERROR: %s\n", written.error().text().c_str()));
        return false;
    }
    return true;
}

bool GraphFileWriter::write(const PairResult& result, MessageSink& messages) {
    bool first = side_ == 1;
    std::string texts = filesOfAnalysis(first ? result.firstAnalysis : result.secondAnalysis).dis;
    return writeGraphFile(messages, first ? "quillmere - 1" : "quillmere - 2", graphPath_, texts,
                          first ? result.first : result.second, first ? result.firstOrigin : result.secondOrigin);
}

}  // namespace qm
