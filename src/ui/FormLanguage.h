#pragma once
// The form language of the system's forms, apart from any way of showing them: the first line
// is the title; `<label:R>` and `<label:C>` make radio buttons and check boxes (consecutive ones
// form one group, a closing `>` ends it), `<label:A:...>` a text field, `<label:$:...>` an
// address, `<label:N:...>` a hexadecimal and `<label:D:...>` a decimal number. Everything else
// is text to show around the controls.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "containers/Result.h"

namespace qm {

/// One control of a form, in the order the form text gives them.
struct FormControl {
    enum class Kind {
        RadioGroup,  ///< consecutive `<label:R>` buttons up to a closing `>`: index of the choice
        CheckGroup,  ///< consecutive `<label:C>` boxes up to a closing `>`: bit k set for box k
        Text,        ///< `<label:A:length:width::>`
        Address,     ///< `<label:$:length:width:::>`, answered in hexadecimal
        HexNumber,   ///< `<label:N:...>`, answered in hexadecimal
        DecimalNumber,  ///< `<label:D:...>`
    };
    Kind kind = Kind::Text;
    std::string label;                ///< the group's heading for groups, else the field label
    std::vector<std::string> items;   ///< button or box labels of a group
};

/// A form text parsed: its title (the first line), the controls, and the text to show with
/// each control replaced by a marker "\x01<n>\x02" (n = control index, counted from 0).
struct ParsedForm {
    std::string title;
    std::vector<FormControl> controls;
    std::string body;
};

/// The title of a form text: its first line.
std::string formTitle(const std::string& form);

/// Parses a form text. The error (offset: where the control starts in the form text) names a
/// control whose type is not one of R, C, A, $, N, D.
Result<ParsedForm> parseForm(const std::string& form);

/// Walks the body of `form` in order: `text` for each run of plain text, `control(k)` where
/// control k stands.
void walkForm(const ParsedForm& form, const std::function<void(std::string_view)>& text,
              const std::function<void(size_t)>& control);

/// A number in hexadecimal ("401000", "0x401000" or "401000h"), at most 32 bits.
bool parseHexValue(const std::string& text, uint32_t& out);

/// The same for a value of at most `maxDigits` hexadecimal digits (16: any 64-bit address).
bool parseHexValue64(const std::string& text, uint64_t& out, size_t maxDigits = 16);

}  // namespace qm
