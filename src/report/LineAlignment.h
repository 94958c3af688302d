#pragma once
// The instruction lines of two paired blocks set side by side: the longest common run of
// equal lines in order stays on the same rows, and what lies between two such lines is set
// row by row, so a changed instruction faces the instruction it replaced. Lines are compared
// with the names of addresses ("loc_1234", "sub_1234") and long hexadecimal numbers left out,
// since code that merely moved differs in those alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// One row of two aligned texts.
struct AlignedLine {
    int32_t first = -1;   ///< line index in the first text, −1 for a gap
    int32_t second = -1;  ///< line index in the second text, −1 for a gap
    bool differs = false; ///< the two lines differ (always so when one side is a gap)
};

/// The line compared: `line` with every address name and every hexadecimal number of
/// `longDigits` or more digits replaced by "#".
std::string comparableLine(std::string_view line, size_t longDigits = 4);

/// Aligns the two texts (lines without their line ends). Every line of both appears exactly
/// once, in order. Beyond `cellBound` (the product of the two line counts) the texts are set
/// row by row without looking for common lines.
/// `longDigits` as comparableLine takes it.
std::vector<AlignedLine> alignLines(const std::vector<std::string>& first,
                                    const std::vector<std::string>& second,
                                    uint64_t cellBound = 4'000'000, size_t longDigits = 4);

/// The lines of a block text ("\n" between lines, none at the end).
std::vector<std::string> splitLines(std::string_view text);

}  // namespace qm
