#include "analysis/InstructionShape.h"

#include <array>
#include <cctype>

namespace qm {

namespace {

constexpr std::array<std::string_view, 7> AddressPrefixes = {
    "loc_", "sub_", "off_", "unk_", "asc_", "locret_", "j_"};
constexpr std::array<std::string_view, 9> SizedPrefixes = {
    "byte_", "word_", "dword_", "fword_", "qword_", "tbyte_", "xmmword_", "ymmword_", "zmmword_"};

bool isHexDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Accepts decimal or 0x-prefixed hex with an optional sign. `value` is written only on success,
// and digits beyond 64 bits wrap without an error.
bool parseNumber(std::string_view s, uint64_t& value) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t v = 0;
    // A bare "0x" fails the size test, goes to the decimal branch and is refused there at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (!isHexDigits(s.substr(2))) return false;
        for (char c : s.substr(2)) {
            int d = std::isdigit(static_cast<unsigned char>(c))
                        ? c - '0'
                        : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
            // For "0x1F", v becomes 1, then 1 * 16 + 15 = 31.
            v = v * 16 + static_cast<uint64_t>(d);
        }
    } else {
        for (char c : s) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
    }
    // Two's complement negation in unsigned arithmetic: "-8" becomes 0xFFFFFFFFFFFFFFF8.
    value = negative ? ~v + 1 : v;
    return true;
}

bool isVectorRegister(std::string_view s) {
    auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
    // The digit test keeps names such as "xmmword_10" out, since their fourth character is a
    // letter.
    if (starts("xmm") || starts("ymm") || starts("zmm")) return s.size() > 3 && std::isdigit(static_cast<unsigned char>(s[3]));
    if (starts("mm")) return s.size() > 2 && std::isdigit(static_cast<unsigned char>(s[2]));
    // Reading s[2] is in range: the text starts with "st" and its size is not 2, so it has at
    // least three characters.
    if (starts("st")) return s.size() == 2 || s[2] == '(';
    return false;
}

bool isGeneralRegister(std::string_view s) {
    static constexpr std::array<std::string_view, 52> Names = {
        "al", "ah", "ax", "eax", "rax", "bl", "bh", "bx", "ebx", "rbx", "cl", "ch", "cx",
        "ecx", "rcx", "dl", "dh", "dx", "edx", "rdx", "si", "esi", "rsi", "sil", "di", "edi",
        "rdi", "dil", "bp", "ebp", "rbp", "bpl", "sp", "esp", "rsp", "spl", "ip", "eip", "rip",
        "cs", "ds", "es", "fs", "gs", "ss", "cr0", "cr2", "cr3", "cr4", "dr0", "dr6", "dr7"};
    for (std::string_view n : Names)
        if (s == n) return true;
    // r8..r15 with their b/w/d forms.
    if (s.size() >= 2 && s[0] == 'r' && std::isdigit(static_cast<unsigned char>(s[1]))) {
        size_t i = 1;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        // For "r10d" the digits end at i = 3 and leave "d"; plain "r10" leaves nothing.
        std::string_view rest = s.substr(i);
        return rest.empty() || rest == "b" || rest == "w" || rest == "d";
    }
    return false;
}

/// Splits operands at commas outside brackets.
std::vector<std::string_view> splitOperands(std::string_view s) {
    std::vector<std::string_view> out;
    // Commas count as separators at depth 0 or below, so a stray ']' does not stop later
    // splitting.
    int depth = 0;
    size_t begin = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') ++depth;
        else if (s[i] == ']') --depth;
        else if (s[i] == ',' && depth <= 0) {
            out.push_back(trim(s.substr(begin, i - begin)));
            begin = i + 1;
        }
    }
    std::string_view last = trim(s.substr(begin));
    // Blank text gives no operands, while "a," gives "a" and an empty one, which shapeOfLine
    // skips.
    if (!last.empty() || !out.empty()) out.push_back(last);
    return out;
}

/// Drops a leading size keyword ("dword ptr ", "byte ptr ") and segment ("fs:").
std::string_view stripOperandDecorations(std::string_view op) {
    // "dword ptr [rax]" becomes "[rax]". A segment stays in the result, and shapeOfLine relies on
    // its ':' to class "fs:0x28" as memory.
    size_t ptr = op.find(" ptr ");
    if (ptr != std::string_view::npos) op = trim(op.substr(ptr + 5));
    return op;
}

}  // namespace

bool isRegisterName(std::string_view name) { return isGeneralRegister(name) || isVectorRegister(name); }

// Something must follow the prefix and be hex throughout: "sub_401000" passes, while "sub_main"
// and a bare "loc_" do not.
bool isAddressName(std::string_view name) {
    for (std::string_view p : AddressPrefixes)
        if (name.size() > p.size() && name.substr(0, p.size()) == p &&
            isHexDigits(name.substr(p.size())))
            return true;
    for (std::string_view p : SizedPrefixes)
        if (name.size() > p.size() && name.substr(0, p.size()) == p &&
            isHexDigits(name.substr(p.size())))
            return true;
    return false;
}

InstructionShape shapeOfLine(std::string_view line) {
    InstructionShape shape;
    line = trim(line);
    if (line.empty()) return shape;

    // The mnemonic is the first word; "rep"/"lock"-style prefixes join the word after them.
    size_t space = line.find(' ');
    std::string_view mnemonic = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));
    // For "rep movsb" the shape receives "rep " and then "movsb", while the local mnemonic ends as
    // "movsb" alone. A prefix with nothing after it stays as the mnemonic itself.
    while ((mnemonic == "rep" || mnemonic == "repe" || mnemonic == "repne" || mnemonic == "lock" ||
            mnemonic == "repz" || mnemonic == "repnz") &&
           !rest.empty()) {
        size_t s2 = rest.find(' ');
        std::string_view next = rest.substr(0, s2);
        shape.mnemonic.append(mnemonic).push_back(' ');
        mnemonic = next;
        rest = s2 == std::string_view::npos ? std::string_view{} : trim(rest.substr(s2));
    }
    shape.mnemonic.append(mnemonic);

    // These tests use the word after the prefixes, so "repz ret" still counts as a return.
    shape.isCall = mnemonic == "call";
    shape.isReturn = mnemonic == "ret" || mnemonic == "retn" || mnemonic == "retf";
    bool conditional = mnemonic.size() >= 2 && mnemonic[0] == 'j' && mnemonic != "jmp";
    shape.isJump = mnemonic == "jmp" || conditional;
    if (conditional) shape.mnemonicClass = "jcc";
    else if (mnemonic.substr(0, 4) == "cmov") shape.mnemonicClass = "cmovcc";
    else if (mnemonic.size() > 3 && mnemonic.substr(0, 3) == "set") shape.mnemonicClass = "setcc";
    else shape.mnemonicClass = shape.mnemonic;

    for (std::string_view raw : splitOperands(rest)) {
        std::string_view op = stripOperandDecorations(raw);
        if (op.empty()) continue;
        // Brackets are tested first, so numbers and registers inside them add no immediate or
        // operand of their own.
        if (op.find('[') != std::string_view::npos) {
            shape.operands.push_back(OperandKind::Memory);
            size_t open = op.find('[');
            size_t close = op.rfind(']');
            if (close != std::string_view::npos && close > open) {
                std::string_view inner = op.substr(open + 1, close - open - 1);
                // The slot name must open the bracket: "call [__imp_CreateFileW]" yields one
                // Memory operand, importSlot "CreateFileW" and an empty targetName.
                if (inner.substr(0, 6) == "__imp_" && inner.size() > 6)
                    shape.importSlot = std::string(inner.substr(6));
            }
            continue;
        }
        uint64_t value = 0;
        if (parseNumber(op, value)) {
            shape.operands.push_back(OperandKind::Immediate);
            shape.immediates.push_back(value);
            continue;
        }
        if (isVectorRegister(op)) {
            shape.operands.push_back(OperandKind::Vector);
            continue;
        }
        if (isGeneralRegister(op)) {
            shape.operands.push_back(OperandKind::Register);
            continue;
        }
        // A segment-prefixed operand without brackets ("fs:0x28") counts as memory.
        if (op.find(':') != std::string_view::npos) {
            shape.operands.push_back(OperandKind::Memory);
            continue;
        }
        shape.operands.push_back(OperandKind::Name);
        // Address-derived names are left out because they change when code moves between builds.
        if ((shape.isCall || shape.isJump) && !isAddressName(op)) shape.targetName = std::string(op);
    }
    return shape;
}

uint32_t textHash32(std::string_view text) {
    uint32_t h = 2166136261u;
    // Iterating as unsigned char keeps bytes above 127 from being sign-extended into the upper
    // bits of h.
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

uint64_t combineHash(uint64_t seed, uint64_t value) {
    // The 64-bit mix of splitmix, folded into the running value.
    uint64_t z = value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return seed ^ (z ^ (z >> 31));
}

uint64_t shapeHash(const InstructionShape& shape) {
    // Conditional jumps share one seed, so "jz" and "jnz" to a label hash alike, whereas "cmovz"
    // and "cmovnz" stay distinct.
    uint64_t h = textHash32(shape.mnemonicClass == "jcc" ? std::string_view("jcc") : std::string_view(shape.mnemonic));
    for (OperandKind k : shape.operands) h = combineHash(h, static_cast<uint64_t>(k) + 1);
    return h;
}

}  // namespace qm
