#include "report/LineAlignment.h"

#include <algorithm>
#include <cctype>

#include "analysis/InstructionShape.h"

namespace qm {

namespace {

bool identifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '@' || c == '.' || c == '?';
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

/// A number "0x" followed by hexadecimal digits, or hexadecimal digits followed by "h", with
/// four or more digits: an address or an offset that moves with the code.
bool longHexNumber(std::string_view word, size_t longDigits) {
    std::string_view digits = word;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H'))
        digits.remove_suffix(1);
    else
        return false;
    if (digits.size() < longDigits) return false;
    for (char c : digits)
        if (!isHexDigit(c)) return false;
    return true;
}

}  // namespace

std::string comparableLine(std::string_view line, size_t longDigits) {
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (!identifierChar(line[i])) {
            out += line[i++];
            continue;
        }
        size_t start = i;
        while (i < line.size() && identifierChar(line[i])) ++i;
        std::string_view word = line.substr(start, i - start);
        if (isAddressName(word) || longHexNumber(word, longDigits))
            out += '#';
        else
            out += word;
    }
    return out;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    size_t pos = 0;
    for (;;) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<AlignedLine> alignLines(const std::vector<std::string>& first,
                                    const std::vector<std::string>& second, uint64_t cellBound,
                                    size_t longDigits) {
    size_t n = first.size(), m = second.size();
    std::vector<AlignedLine> rows;
    std::vector<std::string> a, b;
    a.reserve(n);
    b.reserve(m);
    for (const auto& l : first) a.push_back(comparableLine(l, longDigits));
    for (const auto& l : second) b.push_back(comparableLine(l, longDigits));

    // The anchors: pairs (i, j) of equal lines forming a longest common subsequence; with too
    // many cells, none.
    std::vector<std::pair<size_t, size_t>> anchors;
    if (static_cast<uint64_t>(n) * m <= cellBound && n && m) {
        // lengths[i][j]: longest common subsequence of a[i..] and b[j..].
        std::vector<uint32_t> lengths((n + 1) * (m + 1), 0);
        auto at = [&](size_t i, size_t j) -> uint32_t& { return lengths[i * (m + 1) + j]; };
        for (size_t i = n; i-- > 0;)
            for (size_t j = m; j-- > 0;)
                at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        size_t i = 0, j = 0;
        while (i < n && j < m) {
            if (a[i] == b[j]) {
                anchors.emplace_back(i, j);
                ++i;
                ++j;
            } else if (at(i + 1, j) >= at(i, j + 1)) {
                ++i;
            } else {
                ++j;
            }
        }
    }
    anchors.emplace_back(n, m);  // the end, as a last anchor

    size_t i = 0, j = 0;
    for (auto [ai, aj] : anchors) {
        // Between anchors: row by row, then what one side has more.
        while (i < ai && j < aj)
            rows.push_back(AlignedLine{static_cast<int32_t>(i++), static_cast<int32_t>(j++), true});
        while (i < ai) rows.push_back(AlignedLine{static_cast<int32_t>(i++), -1, true});
        while (j < aj) rows.push_back(AlignedLine{-1, static_cast<int32_t>(j++), true});
        if (ai < n && aj < m) rows.push_back(AlignedLine{static_cast<int32_t>(i++), static_cast<int32_t>(j++), false});
    }
    return rows;
}

}  // namespace qm
