#include "blockmatching/BlockEvidence.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <string_view>
#include <unordered_map>

#include "analysis/InstructionShape.h"

namespace qm {

namespace {

bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '?' || c == '@';
}

bool isIdentifierChar(char c) {
    return isIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

/// Register names as the disassembly writes them inside brackets (base and index registers).
bool isRegisterName(std::string_view s) {
    static constexpr std::string_view Named[] = {
        "al", "ah", "ax", "eax", "rax", "bl", "bh", "bx", "ebx", "rbx", "cl", "ch", "cx", "ecx",
        "rcx", "dl", "dh", "dx", "edx", "rdx", "si", "esi", "rsi", "sil", "di", "edi", "rdi",
        "dil", "bp", "ebp", "rbp", "bpl", "sp", "esp", "rsp", "spl", "ip", "eip", "rip", "cs",
        "ds", "es", "fs", "gs", "ss"};
    for (std::string_view n : Named)
        if (s == n) return true;
    auto digitsFrom = [&](size_t i) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::string_view::npos;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        return i;
    };
    if (s.size() >= 2 && s[0] == 'r') {
        size_t end = digitsFrom(1);
        if (end != std::string_view::npos) {
            std::string_view rest = s.substr(end);
            return rest.empty() || rest == "b" || rest == "w" || rest == "d";
        }
    }
    for (std::string_view p : {std::string_view("xmm"), std::string_view("ymm"), std::string_view("zmm"),
                               std::string_view("mm"), std::string_view("st")})
        if (s.substr(0, p.size()) == p && digitsFrom(p.size()) == s.size()) return true;
    return false;
}

/// The names of data that a line references inside brackets: identifiers that are neither
/// registers, nor names standing for a bare address, nor import slots (those are calls).
void referencedNames(std::string_view line, std::vector<std::string>& out) {
    size_t open = line.find('[');
    while (open != std::string_view::npos) {
        size_t close = line.find(']', open);
        if (close == std::string_view::npos) break;
        std::string_view inner = line.substr(open + 1, close - open - 1);
        size_t i = 0;
        while (i < inner.size()) {
            if (!isIdentifierStart(inner[i])) {
                // Skip a number whole, so that the letters of 0x1F are not taken for a name.
                if (std::isdigit(static_cast<unsigned char>(inner[i]))) {
                    while (i < inner.size() && isIdentifierChar(inner[i])) ++i;
                } else {
                    ++i;
                }
                continue;
            }
            size_t begin = i;
            while (i < inner.size() && isIdentifierChar(inner[i])) ++i;
            std::string_view name = inner.substr(begin, i - begin);
            if (isRegisterName(name) || isAddressName(name)) continue;
            if (name.substr(0, 6) == "__imp_") continue;
            out.push_back("r:" + std::string(name));
        }
        open = line.find('[', close);
    }
}

/// Constants that say something about the source: not the small numbers every block uses,
/// not -1, and not the stack adjustments of a frame (which follow the register allocation).
bool isTellingConstant(uint64_t value, std::string_view line, const InstructionShape& shape) {
    if (value < 0x10 || value == ~uint64_t{0} || value == 0xFFFFFFFFu) return false;
    if (shape.mnemonic == "sub" || shape.mnemonic == "add" || shape.mnemonic == "and") {
        size_t space = line.find(' ');
        std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space);
        size_t first = rest.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            std::string_view op = rest.substr(first, 4);
            if (op.substr(0, 3) == "rsp" || op.substr(0, 3) == "esp") return false;
        }
    }
    return true;
}

std::string hex(uint64_t v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(v));
    return buffer;
}

}  // namespace

BlockTraits traitsOfBlock(const BlockRecord& block, const std::string& text, int side,
                          const CalleeKeys* keys) {
    BlockTraits t;
    std::string_view rest(text);
    uint64_t fingerprint = 0;
    bool any = false;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        InstructionShape shape = shapeOfLine(line);
        if (shape.mnemonic.empty()) continue;
        uint64_t h = shapeHash(shape);
        fingerprint = combineHash(fingerprint, h);
        any = true;
        t.shapes.push_back(h);
        t.lastClass = textHash32(shape.mnemonicClass);
        if ((shape.isCall || shape.isJump) && !shape.targetName.empty()) t.calls.push_back("n:" + shape.targetName);
        if (!shape.importSlot.empty()) t.calls.push_back("n:" + shape.importSlot);
        for (uint64_t v : shape.immediates)
            if (isTellingConstant(v, line, shape)) t.values.push_back("c:" + hex(v));
        referencedNames(line, t.values);
    }
    // A block without text keeps the fingerprint 0, which no step takes for evidence.
    t.fingerprint = any ? (fingerprint == 0 ? 1 : fingerprint) : 0;
    if (keys) {
        for (uint32_t callee : block.callees) {
            std::string key = keys->keyOf(side, callee);
            if (!key.empty()) t.calls.push_back(std::move(key));
        }
    }
    std::sort(t.shapes.begin(), t.shapes.end());
    std::sort(t.calls.begin(), t.calls.end());
    t.calls.erase(std::unique(t.calls.begin(), t.calls.end()), t.calls.end());
    std::sort(t.values.begin(), t.values.end());
    t.values.erase(std::unique(t.values.begin(), t.values.end()), t.values.end());
    return t;
}

void setPositions(const FunctionRecord& record, FunctionEvidence& evidence) {
    size_t n = record.blocks.size();
    evidence.blocks.resize(n);
    std::unordered_map<uint32_t, size_t> indexOf;
    indexOf.reserve(n * 2 + 1);
    for (size_t i = 0; i < n; ++i) indexOf.emplace(record.blocks[i]->startAddress, i);
    std::vector<std::vector<size_t>> successors(n), predecessors(n);
    for (size_t i = 0; i < n; ++i)
        for (uint32_t s : record.blocks[i]->successors) {
            auto it = indexOf.find(s);
            if (it == indexOf.end()) continue;
            successors[i].push_back(it->second);
            predecessors[it->second].push_back(i);
        }
    for (BlockTraits& t : evidence.blocks) t.depth = t.exitDistance = -1;
    auto breadthFirst = [&](std::deque<size_t> queue, const std::vector<std::vector<size_t>>& links,
                            int32_t BlockTraits::*field) {
        while (!queue.empty()) {
            size_t i = queue.front();
            queue.pop_front();
            for (size_t j : links[i]) {
                if (evidence.blocks[j].*field >= 0) continue;
                evidence.blocks[j].*field = evidence.blocks[i].*field + 1;
                queue.push_back(j);
            }
        }
    };
    if (n == 0) return;
    evidence.blocks[0].depth = 0;
    breadthFirst({0}, successors, &BlockTraits::depth);
    std::deque<size_t> exits;
    for (size_t i = 0; i < n; ++i)
        if (record.blocks[i]->successors.count() == 0) {
            evidence.blocks[i].exitDistance = 0;
            exits.push_back(i);
        }
    breadthFirst(exits, predecessors, &BlockTraits::exitDistance);
}

FunctionEvidence gatherEvidence(const FunctionRecord& record, const std::vector<std::string>& texts,
                                int side, const CalleeKeys* keys) {
    FunctionEvidence e;
    e.blocks.reserve(record.blocks.size());
    static const std::string empty;
    for (size_t i = 0; i < record.blocks.size(); ++i)
        e.blocks.push_back(traitsOfBlock(*record.blocks[i], i < texts.size() ? texts[i] : empty, side, keys));
    setPositions(record, e);
    return e;
}

void addFeatureStrings(const FunctionFeatures& features, FunctionEvidence& evidence) {
    size_t n = std::min(features.blocks.size(), evidence.blocks.size());
    for (size_t i = 0; i < n; ++i) {
        std::vector<std::string>& values = evidence.blocks[i].values;
        for (const std::string& s : features.blocks[i].strings) values.push_back("s:" + s);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
    }
}

uint32_t shapeLikeness(const BlockTraits& a, const BlockTraits& b) {
    if (a.shapes.empty() || b.shapes.empty()) return 0;
    size_t i = 0, j = 0, common = 0;
    while (i < a.shapes.size() && j < b.shapes.size()) {
        if (a.shapes[i] == b.shapes[j]) {
            ++common;
            ++i;
            ++j;
        } else if (a.shapes[i] < b.shapes[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return static_cast<uint32_t>(2000 * common / (a.shapes.size() + b.shapes.size()));
}

}  // namespace qm
