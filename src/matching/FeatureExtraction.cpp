#include "matching/FeatureExtraction.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <map>
#include <string_view>
#include <unordered_map>

#include "analysis/InstructionShape.h"
#include "analysis/OwnGraph.h"
#include "containers/String.h"
#include "containers/Threads.h"
#include "files/FeaturesFile.h"
#include "host/Platform.h"
#include "io/FileIO.h"
#include "matching/CodeIdentity.h"
#include "matching/ExtendedMatch.h"

namespace qm {

namespace {

/// The lines of a block text.
template <class F>
void forEachLine(std::string_view text, F&& f) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) f(line);
        at = end + 1;
    }
}

/// The mnemonic and the operands of a line, split at blanks and commas ("ldr x17, [x16, #8]":
/// "ldr", "x17", "[x16", "#8]").
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == ',')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != ',') ++end;
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

/// The lines are a PLT entry of AArch64: the page of the slot built into a register, the
/// slot loaded from it into another, its address completed and the jump through the loaded
/// one ("adrp x16, #P; ldr x17, [x16, #O]; add x16, x16, #O; br x17"), after landing pads
/// ("bti") and padding.
bool isPageSlotJump(const std::vector<std::string_view>& lines) {
    size_t first = 0;
    while (first < lines.size() && (lines[first].substr(0, 3) == "bti" || lines[first].substr(0, 3) == "nop")) ++first;
    if (lines.size() - first != 4) return false;
    std::vector<std::string_view> page = wordsOf(lines[first]), load = wordsOf(lines[first + 1]),
                                  add = wordsOf(lines[first + 2]), jump = wordsOf(lines[first + 3]);
    if (page.size() != 3 || page[0] != "adrp" || load.size() < 3 || load[0] != "ldr" || add.size() != 4 ||
        add[0] != "add" || jump.size() != 2 || jump[0] != "br")
        return false;
    std::string_view base = page[1], target = load[1];
    return load[2].substr(0, 1) == "[" && load[2].substr(1, base.size()) == base &&
           load[2].size() >= base.size() + 1 && add[1] == base && add[2] == base && jump[1] == target && target != base;
}

/// The lines of a function's one block are an import stub: a jump through memory (an import
/// slot, or a slot of the global offset table as i386 position-independent code reaches it,
/// "jmp [ebx+0xC]"), with nothing before it but end-branch markers and padding; or the jump
/// through a slot whose page is built first (isPageSlotJump).
bool isImportStub(const std::vector<std::string_view>& lines) {
    if (lines.empty()) return false;
    if (isPageSlotJump(lines)) return true;
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        std::string_view m = lines[k].substr(0, lines[k].find(' '));
        if (m != "endbr64" && m != "endbr32" && m != "nop") return false;
    }
    std::string_view last = lines.back();
    if (last.substr(0, 4) == "bnd ") last.remove_prefix(4);
    InstructionShape s = shapeOfLine(last);
    return s.mnemonic == "jmp" && s.operands.size() == 1 && s.operands[0] == OperandKind::Memory;
}

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

/// The names made up for string literals ("aCannotOpenS", "aUsage_1") that the line names, with
/// the suffix that made them unique removed.
void stringNamesOf(std::string_view line, std::vector<std::string>& out) {
    size_t ops = line.find(' ');
    if (ops == std::string_view::npos) return;
    for (size_t i = ops; i + 2 < line.size(); ++i) {
        if (line[i] != 'a' || isIdentChar(line[i - 1])) continue;
        char next = line[i + 1];
        if (!(std::isupper(static_cast<unsigned char>(next)) || std::isdigit(static_cast<unsigned char>(next))))
            continue;
        size_t end = i + 1;
        while (end < line.size() && isIdentChar(line[end])) ++end;
        std::string_view name = line.substr(i, end - i);
        size_t under = name.rfind('_');
        if (under != std::string_view::npos && under + 1 < name.size() &&
            std::all_of(name.begin() + static_cast<long>(under) + 1, name.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            name = name.substr(0, under);
        bool alnum = std::all_of(name.begin(), name.end(),
                                 [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
        if (alnum) out.emplace_back(name.substr(0, MaxFeatureText));
        i = end;
    }
}

/// Values that are plainly not constants of the code: small numbers (counts, offsets, flags
/// that every function has), small negative numbers, and anything inside the program's
/// address range.
struct ConstantFilter {
    AddressRange range;
    bool keep(uint64_t v) const {
        if (v < 0x100 || v > 0xFFFFFFFFFFFFFF00ull) return false;
        if (v >= 0xFFFFFF00u && v <= 0xFFFFFFFFu) return false;  // small negative 32-bit forms
        return !range.contains(v);
    }
};

/// The features of one record taken from its block texts into `f`: each block's shape, code,
/// lines, comparisons, constants and the imports its own instructions name, the mnemonic
/// histogram and the stub and thunk marks. The string literals `f` holds for its blocks are
/// kept when it holds one entry per block (`keepStrings`); otherwise the names made up for
/// literals stand for them. `textOf(block, scratch)` gives a block's text.
template <class TextOf>
void takeTextFeatures(const FunctionRecord& r, const TextOf& textOf, const ConstantFilter& filter,
                      FunctionFeatures& f, bool keepStrings) {
    f.startAddress = r.startAddress;
    std::string scratch;
    // Stubs and thunks: one block. A thunk is one line, a jump through an import slot; import
    // stubs are those with an end-branch marker or padding before the jump too (PLT entries of
    // code built for control-flow protection).
    f.importStub = false;
    f.thunkImport.clear();
    if (r.blocks.size() == 1) {
        std::string_view text = textOf(*r.blocks[0], scratch);
        std::vector<std::string_view> lines;
        forEachLine(text, [&](std::string_view l) { lines.push_back(l); });
        f.importStub = isImportStub(lines);
        if (lines.size() == 1) {
            InstructionShape s = shapeOfLine(lines[0]);
            if (s.mnemonic == "jmp" && !s.importSlot.empty()) f.thunkImport = s.importSlot;
        }
    }
    std::vector<std::vector<std::string>> givenStrings;
    bool haveGiven = keepStrings && f.blocks.size() == r.blocks.size();
    if (haveGiven)
        for (BlockFeatures& b : f.blocks) givenStrings.push_back(std::move(b.strings));
    f.blocks.assign(r.blocks.size(), BlockFeatures{});
    std::map<uint32_t, uint32_t> histogram;
    // What relocation changes is learnt from the whole function first (a register set to
    // the code's position in one block is used in others).
    RelocationContext relocation;
    {
        std::vector<std::string> texts;
        std::vector<std::string_view> lines;
        for (const auto& block : r.blocks) texts.emplace_back(textOf(*block, scratch));
        for (const std::string& t : texts) forEachLine(t, [&](std::string_view l) { lines.push_back(l); });
        relocation = relocationContextOf(filter.range, lines);
    }
    size_t lineIndex = 0;  // the place of each line among those the context was learnt from
    for (size_t k = 0; k < r.blocks.size(); ++k) {
        BlockFeatures& b = f.blocks[k];
        uint64_t shape = 0x9E3779B97F4A7C15ull;
        uint64_t code = 0xC0DEull;
        std::string_view text = textOf(*r.blocks[k], scratch);
        forEachLine(text, [&](std::string_view line) {
            std::string kept = relocationFreeLine(line, relocation, lineIndex++);
            uint64_t key = featureHash(kept);
            code = combineHash(code, key);
            b.lines.push_back(static_cast<uint32_t>(key));
            b.valueFreeLines.push_back(static_cast<uint32_t>(featureHash(valueFreeLine(kept))));
            if (line.compare(0, 4, "cmp ") == 0 || line.compare(0, 5, "test ") == 0)
                b.comparisons.push_back(static_cast<uint32_t>(key));
            InstructionShape s = shapeOfLine(line);
            if (s.mnemonic.empty()) return;
            shape = combineHash(shape, shapeHash(s));
            histogram[textHash32(s.mnemonicClass)] += 1;
            for (uint64_t v : s.immediates)
                if (filter.keep(v)) b.constants.push_back(v);
            if (!s.importSlot.empty() && (s.isCall || s.mnemonic == "jmp"))
                b.imports.push_back(s.importSlot.substr(0, MaxFeatureText));
            if (!haveGiven) stringNamesOf(line, b.strings);
        });
        b.shape = shape;
        b.code = code;
        if (haveGiven) b.strings = std::move(givenStrings[k]);
    }
    f.mnemonicHistogram.assign(histogram.begin(), histogram.end());
    f.textTaken = true;
}

FeatureAddressRange storedRange(const AddressRange& range) { return {range.low, range.high, range.code}; }

/// Runs `one(i)` for every i below n on up to `threads` threads, in stretches: `passed(end)`,
/// when given, is told on the calling thread as each stretch is done. A stretch holds many runs
/// for each thread, so that few threads wait at its end.
template <class One>
void forEachRecord(uint32_t n, unsigned threads, const One& one, const std::function<void(uint32_t)>& passed = {},
                   uint32_t Run = 256) {
    const uint32_t Stretch = std::max<uint32_t>(8192, std::min(threads, 64u) * Run * 8);
    for (uint32_t begin = 0; begin < n; begin += std::min(Stretch, n - begin)) {
        const uint32_t end = begin + std::min(Stretch, n - begin);
        if (threads <= 1 || n < 8 * Run) {
            for (uint32_t i = begin; i < end; ++i) one(i);
        } else {
            std::atomic<uint32_t> next{begin};
            runOnThreads(
                threads,
                [&] {
                    for (uint32_t from = next.fetch_add(Run); from < end; from = next.fetch_add(Run))
                        for (uint32_t i = from; i < std::min(end, from + Run); ++i) one(i);
                },
                [&] { next = end; });
        }
        if (passed) passed(end);
    }
}

/// `textOf(block, scratch)` gives the text of a block (empty when it has none), held in
/// `scratch` or in storage that outlives the extraction; it is called from `threads` threads
/// at once when that is more than 1, and only for records whose text features are not in
/// `features` already (those take wrote, for a record the comparison did not cut, taken with
/// the range of this set). `passed(i)`, when given, is called on the calling thread now and
/// then with the record that the walk over the records has reached: the texts of the records
/// before it are not read again.
template <class TextOf>
void extractWith(const FunctionSet& set, const TextOf& textOf, FeatureSet& features, unsigned threads,
                 const std::function<void(uint32_t)>& passed = {}) {
    const uint32_t n = set.records.count();
    bool keepGiven = features.functions.size() == n;
    if (!keepGiven) features.functions.assign(n, FunctionFeatures{});
    const ConstantFilter filter{addressRangeOf(set)};
    const bool storedHold = keepGiven && features.textRange == storedRange(filter.range);
    features.textRange = storedRange(filter.range);
    forEachRecord(
        n, threads,
        [&](uint32_t i) {
            const FunctionRecord* r = set.records.get(i);
            FunctionFeatures& f = features.functions[i];
            if (storedHold && f.textTaken && f.startAddress == r->startAddress && f.blocks.size() == r->blocks.size())
                return;
            takeTextFeatures(*r, textOf, filter, f, keepGiven);
        },
        passed);
    // Calls to a thunk count its import among the calling block's, after the block's own.
    std::unordered_map<uint32_t, std::string> thunkImport;
    for (uint32_t i = 0; i < n; ++i)
        if (!features.functions[i].thunkImport.empty())
            thunkImport.emplace(set.records.get(i)->startAddress, features.functions[i].thunkImport);
    if (thunkImport.empty()) return;
    forEachRecord(n, threads, [&](uint32_t i) {
        const FunctionRecord* r = set.records.get(i);
        FunctionFeatures& f = features.functions[i];
        for (size_t k = 0; k < r->blocks.size(); ++k)
            for (uint32_t c = 0; c < r->blocks[k]->callees.count(); ++c) {
                auto t = thunkImport.find(r->blocks[k]->callees.get(c));
                if (t != thunkImport.end()) f.blocks[k].imports.push_back(t->second.substr(0, MaxFeatureText));
            }
    });
}

}  // namespace

void extractFeatures(const FunctionSet& set, DisassemblyReader& texts, FeatureSet& features) {
    extractWith(
        set,
        [&](const BlockRecord& b, std::string& scratch) -> std::string_view {
            String text;
            scratch.clear();
            if (texts.readBlockText(b, text)) scratch = text.text();
            return scratch;
        },
        features, 1);
}

Status extractFeatures(const FunctionSet& set, const std::string& disPath, FeatureSet& features,
                       unsigned threads) {
    // The whole file at once, mapped where it can be: no seek per block, and each block's text
    // is read where it lies (blockTextIn), the lines that are the block's own.
    Result<FileView> file = viewWholeFile(disPath);
    if (!file) return file.error();
    std::string_view bytes = file.value().bytes();
    // The lowest text offset of the records from each one on: what lies below it when those
    // records are left is not read again, and its memory is let go.
    const uint32_t n = set.records.count();
    std::vector<uint32_t> lowestFrom(static_cast<size_t>(n) + 1, UINT32_MAX);
    for (uint32_t i = n; i-- > 0;) {
        uint32_t low = lowestFrom[i + 1];
        for (const auto& b : set.records.get(i)->blocks) low = std::min(low, b->textOffset);
        lowestFrom[i] = low;
    }
    extractWith(
        set,
        [&](const BlockRecord& b, std::string&) -> std::string_view {
            std::string_view text = blockTextIn(bytes, b);
            return text.substr(0, ownTextLength(text, b.ownLines));
        },
        features, threads ? threads : usableCores(),
        [&](uint32_t reached) { file.value().giveBack(0, lowestFrom[reached]); });
    return Status{};
}

}  // namespace qm

namespace qm {

TextFeatureTaker::TextFeatureTaker(const FunctionSet& set, unsigned threads)
    : set_(set), threads_(threads ? threads : usableCores()), range_(storedRange(addressRangeOf(set))),
      parts_(set.records.count()), cut_(mayBeCutToOwnCode(set)) {}

void TextFeatureTaker::take(size_t from, size_t to, std::string_view piece, uint64_t base) {
    const ConstantFilter filter{AddressRange{range_.low, range_.high, range_.code}};
    // A comparison reads each text at the 32-bit offset the analysis file keeps.
    if (base + piece.size() > UINT32_MAX) return;
    auto textOf = [&](const BlockRecord& b, std::string&) -> std::string_view {
        return b.textOffset < base ? std::string_view() : blockTextAt(piece, b.textOffset - base);
    };
    // A piece holds a few hundred records: shared out in short runs.
    forEachRecord(static_cast<uint32_t>(to - from), threads_, [&](uint32_t k) {
        const FunctionRecord* r = set_.records.get(static_cast<uint32_t>(from + k));
        // A record the comparison may cut to its own code takes its features from the texts
        // there again.
        if (!r || cut_[from + k] || r->blocks.size() != r->blockCount) return;
        for (const auto& b : r->blocks)
            if (!b) return;
        FunctionFeatures f;
        f.blocks.resize(r->blocks.size());
        takeTextFeatures(*r, textOf, filter, f, true);
        ByteWriter out;
        out.reserve(textPartSize(f));
        appendTextFeatures(out, f);
        parts_[from + k] = std::move(out.bytes());
    }, {}, 8);
}

std::vector<std::string> TextFeatureTaker::parts() {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < set_.records.count(); ++i)
        if (set_.records.get(i)) out.push_back(std::move(parts_[i]));
    return out;
}

}  // namespace qm
