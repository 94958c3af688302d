#include "matching/CodeIdentity.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <numeric>

#include "analysis/InstructionShape.h"
#include "matching/MatchByFullName.h"
#include "matching/MatchLists.h"

namespace qm {

namespace {

bool wordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '@' || c == '.' || c == '?';
}

/// The value of a number as the disassembly text writes it ("0x1F", "31", "1Fh"); false for
/// anything else.
bool numberValue(std::string_view word, uint64_t& value) {
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    } else if (word.size() > 1 && (word.back() == 'h' || word.back() == 'H')) {
        word.remove_suffix(1);
        base = 16;
    }
    if (word.empty() || word.size() > 16) return false;
    uint64_t v = 0;
    for (char c : word) {
        int d;
        if (std::isdigit(static_cast<unsigned char>(c))) d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

bool isOperandKeyword(std::string_view word) {
    static constexpr std::string_view Words[] = {"byte", "word", "dword", "fword", "qword", "tbyte", "oword",
                                                 "xmmword", "ymmword", "zmmword", "ptr", "offset", "short",
                                                 "near", "far", "large", "small"};
    for (std::string_view w : Words)
        if (word == w) return true;
    return false;
}


bool sameImports(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (undecoratedImport(a[k]) != undecoratedImport(b[k])) return false;
    return true;
}

bool isPaired(const FunctionRecord& r) { return r.identicalFlag == 1 || r.matchedFlag == 1; }

/// Whether the function a block of p refers to at `a` and the one the block of q refers to at
/// `b` are the same function: a pair, or two functions left unpaired that carry one name.
bool sameTarget(MatchLookups& lookups, uint32_t a, uint32_t b) {
    const FunctionRecord* x = lookups.firstByStart(a);
    const FunctionRecord* y = lookups.secondByStart(b);
    if (!x || !y) return !x && !y;
    if (isPaired(*x) || isPaired(*y)) return isPaired(*x) && x->partnerAddress == b;
    return isEvidenceName(x->name) && x->name == y->name;
}

/// The positions of a record's blocks in the order of their numbers, the unnumbered ones
/// after them in block order.
std::vector<uint32_t> numberOrder(const FunctionRecord& r) {
    std::vector<uint32_t> order(r.blocks.size());
    std::iota(order.begin(), order.end(), 0u);
    auto key = [&](uint32_t k) { return r.blocks[k]->blockId < 0 ? INT32_MAX : r.blocks[k]->blockId; };
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    return order;
}

/// The numbers of a block's successors, in their stored order.
std::vector<int32_t> successorNumbers(MatchLookups& lookups, const FunctionRecord& r, const BlockRecord& b) {
    std::vector<int32_t> out;
    out.reserve(b.successors.count());
    for (uint32_t s : b.successors) {
        const BlockRecord* t = lookups.block(r, s);
        out.push_back(t ? t->blockId : INT32_MIN);
    }
    return out;
}

}  // namespace

AddressRange addressRangeOf(const FunctionSet& set) {
    AddressRange range;
    uint64_t low = UINT64_MAX, high = 0;
    for (const FunctionRecord* r : set.records) {
        low = std::min<uint64_t>(low, r->startAddress);
        for (const auto& b : r->blocks) high = std::max<uint64_t>(high, b->endAddress);
    }
    if (high == 0) return range;
    range.low = low >= 0x10000 ? low - 0x10000 : 0;
    range.high = high + 0x1000000;
    range.code = low;
    return range;
}

namespace {

/// The first word of a line and the rest after it.
std::pair<std::string_view, std::string_view> splitMnemonic(std::string_view line) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return {line, {}};
    std::string_view rest = line.substr(space);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return {line.substr(0, space), rest};
}

/// For "add REG, N" on a 32-bit register and N of at least 0x1000 (an offset across the
/// image, as from the code to its global offset table): REG; empty otherwise.
std::string_view addedRegister(std::string_view line) {
    auto [mnemonic, rest] = splitMnemonic(line);
    if (mnemonic != "add") return {};
    size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return {};
    std::string_view reg = rest.substr(0, comma);
    std::string_view value = rest.substr(comma + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    uint64_t v = 0;
    if (reg.size() != 3 || reg[0] != 'e' || !numberValue(value, v) || v < 0x1000) return {};
    return reg;
}

bool isPositionRegister(const RelocationContext& c, std::string_view word) {
    for (const std::string& r : c.positionRegisters)
        if (r == word) return true;
    return false;
}

/// The operands of a line, split at the commas outside brackets, trimmed.
std::vector<std::string_view> operandsOf(std::string_view rest) {
    std::vector<std::string_view> out;
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i < rest.size() && rest[i] == '[') ++depth;
        if (i < rest.size() && rest[i] == ']') --depth;
        if (i == rest.size() || (rest[i] == ',' && depth == 0)) {
            std::string_view op = rest.substr(from, i - from);
            while (!op.empty() && op.front() == ' ') op.remove_prefix(1);
            while (!op.empty() && op.back() == ' ') op.remove_suffix(1);
            if (!op.empty()) out.push_back(op);
            from = i + 1;
        }
    }
    return out;
}

/// The 64-bit name of an AArch64 general register ("w3" and "x3": "x3"); empty for anything
/// else.
std::string wideRegister(std::string_view op) {
    if (op.size() < 2 || op.size() > 3 || (op[0] != 'x' && op[0] != 'w')) return {};
    for (size_t i = 1; i < op.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(op[i]))) return {};
    return "x" + std::string(op.substr(1));
}

/// The registers an AArch64 line writes, as far as following page registers needs: its first
/// operand (the first two for a load of a pair), none for stores, compares and branches, and
/// the registers a callee may change for a call.
std::vector<std::string> writtenRegisters(std::string_view mnemonic, const std::vector<std::string_view>& ops) {
    std::vector<std::string> out;
    if (mnemonic == "bl" || mnemonic == "blr") {
        for (int r = 0; r <= 18; ++r) out.push_back("x" + std::to_string(r));
        out.push_back("x30");
        return out;
    }
    auto starts = [&](std::string_view p) { return mnemonic.substr(0, p.size()) == p; };
    if (starts("st") || starts("cmp") || starts("cmn") || starts("tst") || starts("ccm") || starts("b") ||
        starts("cb") || starts("tb") || starts("prfm") || mnemonic == "ret")
        return out;
    for (size_t k = 0; k < ops.size() && k < (starts("ldp") || starts("ldnp") ? 2u : 1u); ++k)
        if (std::string r = wideRegister(ops[k]); !r.empty()) out.push_back(r);
    return out;
}

/// A word of an AArch64 operand that is no name of a place: a register (general, "sp", the
/// zero registers, vector and floating-point ones), a shift or extend, a condition.
bool isAarch64OperandWord(std::string_view w) {
    static constexpr std::string_view Words[] = {
        "sp",   "wsp",  "xzr",  "wzr",  "lsl",  "lsr",  "asr",  "ror",  "msl",  "uxtb", "uxth", "uxtw", "uxtx",
        "sxtb", "sxth", "sxtw", "sxtx", "eq",   "ne",   "cs",   "hs",   "cc",   "lo",   "mi",   "pl",   "vs",
        "vc",   "hi",   "ls",   "ge",   "lt",   "gt",   "le",   "al",   "nv"};
    for (std::string_view k : Words)
        if (w == k) return true;
    if (w.size() < 2 || w.size() > 3 || std::string_view("xwvqdshb").find(w[0]) == std::string_view::npos) return false;
    for (size_t i = 1; i < w.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(w[i]))) return false;
    return std::stoi(std::string(w.substr(1))) <= 31;
}

bool isPageRegister(const RelocationContext& c, size_t index, std::string_view word) {
    if (index >= c.pagesAt.size()) return false;
    std::string wide = wideRegister(word);
    if (wide.empty()) return false;
    for (const std::string& r : c.pagesAt[index])
        if (r == wide) return true;
    return false;
}

}  // namespace

RelocationContext relocationContextOf(const AddressRange& range, const std::vector<std::string_view>& lines) {
    RelocationContext c;
    c.range = range;
    for (size_t k = 1; k < lines.size(); ++k) {
        if (splitMnemonic(lines[k - 1]).first != "call") continue;
        std::string_view reg = addedRegister(lines[k]);
        if (reg.empty() || isPositionRegister(c, reg)) continue;
        c.positionRegisters.emplace_back(reg);
    }
    // The first lines tell (x86 code has none of these; AArch64 code has them from its start).
    for (size_t k = 0; k < lines.size() && k < 16; ++k) {
        auto [mnemonic, rest] = splitMnemonic(lines[k]);
        static constexpr std::string_view Own[] = {"ldr", "str", "ldp", "stp", "bl", "adrp", "adr",
                                                   "cbz", "cbnz", "tbz", "tbnz", "br", "blr"};
        bool own = mnemonic.substr(0, 2) == "b." ||
                   std::find(std::begin(Own), std::end(Own), mnemonic) != std::end(Own);
        if (own || rest.find('#') != std::string_view::npos) {
            c.aarch64 = true;
            break;
        }
    }
    // Pages built from the code's position, followed line by line.
    std::vector<std::string> pages;
    bool any = false;
    for (size_t k = 0; k < lines.size(); ++k) {
        auto [mnemonic, rest] = splitMnemonic(lines[k]);
        if (mnemonic == "adrp") any = true;
        if (!any) continue;
        if (c.pagesAt.size() < k) c.pagesAt.resize(k);
        c.pagesAt.push_back(pages);
        std::vector<std::string_view> ops = operandsOf(rest);
        for (const std::string& w : writtenRegisters(mnemonic, ops))
            pages.erase(std::remove(pages.begin(), pages.end(), w), pages.end());
        if (mnemonic == "adrp" && !ops.empty())
            if (std::string r = wideRegister(ops[0]); !r.empty()) pages.push_back(r);
    }
    return c;
}

namespace {

/// Whether every number of the line is an address relative to the code or a part of one: the
/// page of "adrp", the address of "adr" and of a literal load ("ldr x0, #0x1234", no bracket),
/// and an add of a number to a page register ("add x0, x1, #0x1a0").
bool addsToPage(std::string_view line, const RelocationContext& context, size_t index) {
    if (!context.aarch64 && context.pagesAt.empty()) return false;
    auto [mnemonic, rest] = splitMnemonic(line);
    if (mnemonic == "adrp" || mnemonic == "adr") return true;
    std::vector<std::string_view> ops = operandsOf(rest);
    if (mnemonic.substr(0, 2) == "ld" && ops.size() == 2 && !ops[1].empty() && ops[1].front() == '#') return true;
    return mnemonic == "add" && ops.size() == 3 && isPageRegister(context, index, ops[1]);
}

}  // namespace

std::string relocationFreeLine(std::string_view line, const RelocationContext& context, size_t index) {
    std::string out;
    out.reserve(line.size());
    // Brackets that hold a position register: every number in them is an offset that moves
    // with the code. Brackets without a register hold an address (one relative to the
    // instruction, written out) where the number lies in the program, else a field offset
    // from a null pointer ("[0x218]", as a trap the compiler writes).
    std::vector<std::pair<size_t, size_t>> positional;
    for (size_t open = line.find('['); open != std::string_view::npos; open = line.find('[', open + 1)) {
        size_t close = line.find(']', open);
        if (close == std::string_view::npos) break;
        std::string_view inside = line.substr(open, close - open);
        bool registers = false, position = false;
        for (size_t i = 0; i < inside.size();) {
            if (!wordChar(inside[i])) {
                ++i;
                continue;
            }
            size_t from = i;
            while (i < inside.size() && wordChar(inside[i])) ++i;
            std::string_view word = inside.substr(from, i - from);
            registers = registers || isRegisterName(word);
            position = position || isPositionRegister(context, word) || isPageRegister(context, index, word);
        }
        uint64_t value = 0;
        bool address = !registers && numberValue(inside.substr(1), value) && value >= context.range.code &&
                       value < context.range.high;
        if (position || address) positional.emplace_back(open, close);
    }
    bool addToPosition = (!addedRegister(line).empty() && isPositionRegister(context, addedRegister(line))) ||
                         addsToPage(line, context, index);
    // The mnemonic, with the prefixes before it, is kept as it is.
    size_t i = 0;
    for (;;) {
        size_t end = line.find(' ', i);
        std::string_view word = line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        bool prefix = word == "rep" || word == "repe" || word == "repne" || word == "repz" || word == "repnz" ||
                      word == "lock" || word == "bnd" || word == "notrack";
        out += word;
        i += word.size();
        if (!prefix || end == std::string_view::npos) break;
        while (i < line.size() && line[i] == ' ') out += line[i++];
    }
    while (i < line.size()) {
        if (!wordChar(line[i])) {
            out += line[i++];
            continue;
        }
        size_t start = i;
        while (i < line.size() && wordChar(line[i])) ++i;
        std::string_view word = line.substr(start, i - start);
        uint64_t value = 0;
        if (std::isdigit(static_cast<unsigned char>(word[0]))) {
            bool inPositional = std::any_of(positional.begin(), positional.end(),
                                            [&](const auto& span) { return start > span.first && start < span.second; });
            bool isNumber = numberValue(word, value);
            if (isNumber && (inPositional || addToPosition || (value >= 0x10000 && context.range.contains(value))))
                out += '@';
            else
                out += word;
        } else if (isRegisterName(word) || isOperandKeyword(word) || (context.aarch64 && isAarch64OperandWord(word))) {
            out += word;
        } else {
            // The name of a place: a function (its calls are compared through the partners),
            // an import slot (compared by the imports' names, where both builds name them),
            // data, a string literal (compared by its contents).
            out += '@';
        }
    }
    return out;
}

std::string_view undecoratedImport(std::string_view name) {
    while (!name.empty() && name.front() == '_') name.remove_prefix(1);
    size_t at = name.rfind('@');
    if (at != std::string_view::npos && at + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<long>(at) + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        name = name.substr(0, at);
    return name;
}

std::string valueFreeLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (!wordChar(line[i])) {
            out += line[i++];
            continue;
        }
        size_t start = i;
        while (i < line.size() && wordChar(line[i])) ++i;
        if (std::isdigit(static_cast<unsigned char>(line[start]))) out += '#';
        else out += line.substr(start, i - start);
    }
    return out;
}

CodeVerdict compareCode(const MatchState& ws, MatchLookups& lookups, const FunctionRecord& p,
                        const FunctionRecord& q, bool valuesAside) {
    const FunctionFeatures* fp = ws.featuresOf(&p);
    const FunctionFeatures* fq = ws.featuresOf(&q);
    if (!fp || !fq || fp->blocks.size() != p.blocks.size() || fq->blocks.size() != q.blocks.size())
        return CodeVerdict::Unknown;
    // Two import stubs of one name lead to one import, whatever slot of the table each jumps
    // through (the slots are numbered anew when imports come or go).
    if (fp->importStub && fq->importStub && isEvidenceName(p.name) && p.name == q.name) return CodeVerdict::Same;
    if (p.blocks.size() != q.blocks.size() || p.graphSignature != q.graphSignature) return CodeVerdict::Differs;
    std::vector<uint32_t> orderP = numberOrder(p), orderQ = numberOrder(q);
    for (size_t k = 0; k < orderP.size(); ++k) {
        const BlockRecord& a = *p.blocks[orderP[k]];
        const BlockRecord& b = *q.blocks[orderQ[k]];
        const BlockFeatures& fa = fp->blocks[orderP[k]];
        const BlockFeatures& fb = fq->blocks[orderQ[k]];
        bool sameLines = valuesAside ? fa.valueFreeLines == fb.valueFreeLines : fa.code == fb.code && fa.strings == fb.strings;
        if (a.blockId != b.blockId || !sameLines || a.callees.count() != b.callees.count()) return CodeVerdict::Differs;
        // A build that does not name an import slot says nothing of the import called.
        if (!fa.imports.empty() && !fb.imports.empty() && !sameImports(fa.imports, fb.imports)) return CodeVerdict::Differs;
        for (uint32_t c = 0; c < a.callees.count(); ++c)
            if (!sameTarget(lookups, a.callees.get(c), b.callees.get(c))) return CodeVerdict::Differs;
        if (successorNumbers(lookups, p, a) != successorNumbers(lookups, q, b)) return CodeVerdict::Differs;
    }
    return CodeVerdict::Same;
}

void settleIdentityByCode(MatchRun& run) {
    MatchState& ws = run.ws;
    if (!ws.featuresLoaded) return;
    std::vector<FunctionRecord*> keptFirst, keptSecond, outFirst, outSecond;
    PairList& identical = ws.identicalPairs;
    for (uint32_t k = 0; k < identical.count(); ++k) {
        FunctionRecord* p = identical.first.get(k);
        FunctionRecord* q = identical.second.get(k);
        if (compareCode(ws, run.lookups, *p, *q) == CodeVerdict::Differs) {
            outFirst.push_back(p);
            outSecond.push_back(q);
        } else {
            keptFirst.push_back(p);
            keptSecond.push_back(q);
        }
    }
    PairList& changed = ws.changedPairs;
    std::vector<FunctionRecord*> stayFirst, staySecond, inFirst, inSecond;
    for (uint32_t k = 0; k < changed.count(); ++k) {
        FunctionRecord* p = changed.first.get(k);
        FunctionRecord* q = changed.second.get(k);
        if (compareCode(ws, run.lookups, *p, *q) == CodeVerdict::Same) {
            inFirst.push_back(p);
            inSecond.push_back(q);
        } else {
            stayFirst.push_back(p);
            staySecond.push_back(q);
        }
    }
    if (outFirst.empty() && inFirst.empty()) return;
    // Decided on the pairs as they stood, then moved: a move changes no verdict of another
    // pair (the verdicts read partners, which stay).
    for (size_t k = 0; k < inFirst.size(); ++k) {
        keptFirst.push_back(inFirst[k]);
        keptSecond.push_back(inSecond[k]);
        inFirst[k]->identicalFlag = inSecond[k]->identicalFlag = 1;
    }
    for (size_t k = 0; k < outFirst.size(); ++k) {
        stayFirst.push_back(outFirst[k]);
        staySecond.push_back(outSecond[k]);
        outFirst[k]->identicalFlag = outSecond[k]->identicalFlag = 0;
        outFirst[k]->matchedFlag = outSecond[k]->matchedFlag = 1;
    }
    keepOnly(identical.first, std::move(keptFirst));
    keepOnly(identical.second, std::move(keptSecond));
    keepOnly(changed.first, std::move(stayFirst));
    keepOnly(changed.second, std::move(staySecond));
}

}  // namespace qm
