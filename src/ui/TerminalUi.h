#pragma once
// The user interface on a terminal: forms, the file prompt and the list chooser are shown on
// one stream (standard error by default) and answered line by line from another (standard
// input, which may be a pipe of scripted answers); output-window messages go to a third
// (standard output), so that it carries exactly the messages.
//
// Conventions of every prompt: Enter alone keeps the value shown in brackets; a line "cancel"
// (or one beginning with Escape), and the end of the input, cancel the form, the file prompt
// or the chooser. A line that is not a valid answer is refused with a short reason and the
// same question is asked again. When the input is not a terminal each answer read is echoed
// after its prompt, so that the screen reads as a transcript.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/HostServices.h"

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

/// Parses the form language used by the system's forms. False with `error` for a control whose
/// type is not one of R, C, A, $, N, D.
bool parseForm(const std::string& form, ParsedForm& out, std::string& error);

/// A number in hexadecimal ("401000", "0x401000" or "401000h"), at most 32 bits.
bool parseHexValue(const std::string& text, uint32_t& out);

class TerminalUi : public UserInterface {
public:
    /// `pageSize` rows are shown at a time in the list chooser.
    explicit TerminalUi(FILE* in = stdin, FILE* screen = stderr, FILE* messages = stdout,
                        uint32_t pageSize = 20);

    void showMessage(const std::string& text) override;
    /// Shows the form, then asks for each control in order; 1 when every answer was given (the
    /// fields then hold them), 0 when cancelled (the fields unchanged) or when the form and
    /// the fields do not fit together.
    int askForm(const std::string& form, std::vector<FormField>& fields) override;
    /// Asks for a path; an empty answer cancels as well.
    std::optional<std::string> askFile(bool forSaving, const std::string& defaultOrMask,
                                       const std::string& prompt) override;
    /// Shows the title, the column titles and a page of rows (the page of the default row
    /// first), then reads: a row number picks that row, Enter picks the default row, "n" and
    /// "p" show the next and previous page, "g N" the page of row N, "q" cancels. A pick calls
    /// the enter callback with the row; closing calls the close callback.
    uint32_t chooseFromList(const ChooserSpec& chooser) override;

private:
    enum class Read { Line, Cancel };
    Read readAnswer(std::string& line);
    void screen(const std::string& text);

    FILE* in_;
    FILE* screen_;
    FILE* messages_;
    uint32_t pageSize_;
    bool echo_;
};

}  // namespace qm
