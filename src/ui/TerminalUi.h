#pragma once
// The user interface on a terminal: forms, the file prompt and the list chooser are shown on
// one stream (standard error by default) and answered line by line from another (standard
// input, which may be a pipe of scripted answers); output-window messages go to a third
// (standard output), so that it carries exactly the messages. Forms are parsed by the form
// language (FormLanguage.h); this is their terminal rendering and the reading of the answers.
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
#include "ui/FormLanguage.h"

namespace qm {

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
    /// "p" show the next and previous page, "g N" the page of row N, "q" cancels. The rows
    /// shown can be narrowed and ordered: "c TEXT" keeps the rows whose first cell begins with
    /// TEXT (the category), "f TEXT" those with a cell holding TEXT (both blind to case), "s
    /// COLUMN" orders them by the column of that number or title (hexadecimal cells by value),
    /// "a" shows every row in its order again, and "w" shows cells whole instead of cut to
    /// their widths. Rows keep their numbers. "c" with a TEXT that no category of the chooser
    /// begins with is refused with the list of them; "s NAME" also orders by a sort key of the
    /// chooser, whose values are then shown in a column of their own. The filters and the
    /// order are kept for the next chooser of the same title (the results list, opened again
    /// after each pick). A pick calls the enter callback with the row; closing calls the close
    /// callback.
    uint32_t chooseFromList(const ChooserSpec& chooser) override;

private:
    enum class Read { Line, Cancel };
    Read readAnswer(std::string& line);
    void screen(const std::string& text);

    /// What a chooser showed when it closed, for the next one of its title.
    struct View {
        std::string title, categoryFilter, textFilter, sortKey;
        int sortColumn = -1;
        bool wide = false;
    };
    View view_;
    FILE* in_;
    FILE* screen_;
    FILE* messages_;
    uint32_t pageSize_;
    bool echo_;
};

}  // namespace qm
