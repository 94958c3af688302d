// Fuzz target for the form language and its terminal rendering: the input is a form text, then
// (after the first NUL byte, when there is one) the answer lines typed at the terminal. A form
// that parses is asked with fields of the kinds its controls need.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ui/FormLanguage.h"
#include "ui/TerminalUi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string form = input.substr(0, split);
    std::string answers = split == std::string::npos ? "" : input.substr(split + 1);

    qm::Result<qm::ParsedForm> read = qm::parseForm(form);
    if (!read) return 0;
    const qm::ParsedForm& parsed = read.value();

    std::vector<int> integers(parsed.controls.size(), 0);
    std::vector<std::string> texts(parsed.controls.size(), "default");
    std::vector<uint32_t> addresses(parsed.controls.size(), 0x401000);
    std::vector<qm::FormField> fields;
    for (size_t k = 0; k < parsed.controls.size(); ++k) {
        switch (parsed.controls[k].kind) {
            case qm::FormControl::Kind::Text: fields.push_back(qm::FormField::ofText(&texts[k], 256)); break;
            case qm::FormControl::Kind::Address: fields.push_back(qm::FormField::ofAddress(&addresses[k])); break;
            default: fields.push_back(qm::FormField::ofInteger(&integers[k])); break;
        }
    }

    // fmemopen cannot open an empty buffer for reading: give it at least the final line break.
    answers += '\n';
    FILE* in = fmemopen(answers.data(), answers.size(), "r");
    FILE* screen = std::fopen("/dev/null", "w");
    if (!in || !screen) __builtin_trap();
    {
        qm::TerminalUi ui(in, screen, screen);
        ui.askForm(form, fields);
    }
    std::fclose(in);
    std::fclose(screen);
    return 0;
}
