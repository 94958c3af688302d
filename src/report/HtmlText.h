#pragma once
// Text put into the report's pages: names and instruction lines come from the programs and may
// hold any byte, so every text is escaped for its place and bytes that are not UTF-8 are shown
// as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>

#include "containers/AddressOrigin.h"

namespace qm {

/// `text` for HTML element content and quoted attribute values: & < > " ' escaped, control
/// characters (other than tab) and bytes that do not form UTF-8 shown as U+FFFD.
std::string htmlText(std::string_view text);

/// `text` as a JavaScript (and JSON) string literal with its double quotes; "</" is written
/// "<\/" so the text never ends a script element, and U+2028/U+2029 are escaped.
std::string jsString(std::string_view text);

/// Eight lower-case hexadecimal digits.
std::string hex8(uint32_t value);

/// Lower-case hexadecimal without leading zeros.
std::string hexPlain(uint32_t value);

/// An analysed address as its program has it (AddressOrigin::own), in lower-case hexadecimal
/// without leading zeros: hexPlain for a program analysed where it was linked.
std::string ownHexPlain(const AddressOrigin& origin, uint32_t address);

/// A byte count for people: "812 bytes", "14.2 KiB", "3.1 MiB".
std::string sizeText(int64_t bytes);

}  // namespace qm
