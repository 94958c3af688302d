#pragma once
// A user interface whose answers are queued in advance and whose messages are collected.
// Used by the tests and the benchmarks; the command line has its own interfaces.
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/HostServices.h"

namespace qm {

class ScriptedUi : public UserInterface {
public:
    /// One queued answer to a form: confirmed or not, and the values bound to its fields in
    /// order (integers and addresses as numbers, texts as given).
    struct FormAnswer {
        bool confirm = true;
        std::vector<std::string> values;
    };

    /// Messages are also written to `echo` as they arrive, when it is not null.
    explicit ScriptedUi(FILE* echo = nullptr) : echo_(echo) {}

    void queueForm(FormAnswer answer) { forms_.push_back(std::move(answer)); }
    void queueFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }
    /// A chooser answer: the row to pick (from 1), or 0 to cancel.
    void queueChoice(uint32_t row) { choices_.push_back({row}); }
    /// A chooser answer in which several rows are picked one after another before the chooser
    /// closes; the chooser returns the last of them.
    void queueChoices(std::vector<uint32_t> rows) { choices_.push_back(std::move(rows)); }

    /// Everything shown in the output window, concatenated.
    const std::string& messages() const { return messages_; }
    /// Form texts and chooser titles seen, in order.
    const std::vector<std::string>& formsShown() const { return formsShown_; }
    /// Rendered chooser rows of every chooser shown (row 0 titles first), in order.
    const std::vector<std::vector<std::vector<std::string>>>& choosersShown() const { return choosers_; }

    void showMessage(const std::string& text) override;
    /// Binds the queued values to the fields in order: integer and address fields take a
    /// decimal or 0x-hexadecimal number (a value that does not parse leaves the field as it
    /// is), text fields take the text, at most maxLength - 1 characters (a buffer of maxLength
    /// bytes). Unqueued forms are cancelled.
    int askForm(const std::string& form, std::vector<FormField>& fields) override;
    /// Unqueued file requests are cancelled.
    std::optional<std::string> askFile(bool forSaving, const std::string& defaultOrMask,
                                       const std::string& prompt) override;
    /// Renders every row through the callbacks, calls the enter callback for a picked row, and
    /// returns the queued row; unqueued choosers are cancelled (0).
    uint32_t chooseFromList(const ChooserSpec& chooser) override;

private:
    FILE* echo_;
    std::string messages_;
    std::deque<FormAnswer> forms_;
    std::deque<std::optional<std::string>> files_;
    std::deque<std::vector<uint32_t>> choices_;
    std::vector<std::string> formsShown_;
    std::vector<std::vector<std::vector<std::string>>> choosers_;
};

}  // namespace qm
