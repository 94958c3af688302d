// The terminal user interface: forms in the host's form language, the file prompt and the list
// chooser, answered line by line from a pipe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/TestPaths.h"
#include "ui/FormLanguage.h"
#include "ui/TerminalUi.h"

namespace qm {
namespace {

// The first line is the title. Each button of the group is closed by ">", and the extra ">" after
// the last one closes the group. The "options" before the tab is the group's label. Buttons count
// from 0, so "compare with ..." is 1.
const char* const MenuForm =
    "Choose operation\nquillmere v1.01b r1\nfirst line\nsecond line\n"
    "\noptions\t<take info from this idb:R><compare with ...:R><compare functions with ...:R>"
    "<free comparison with ...:R>>\n\n\n\n\n";
const char* const TakeForm =
    "Take the analysis\nquillmere v1.01b r1\nfirst line\nsecond line\n"
    "\n\nImportant: The analysis will be saved on the current idb path.\n\n\n"
    "<analize undefined functions:C>>\n\n";
// Two kinds of control in one form: a text field, then a group of one check box. Fields are bound
// in this order, so callers pass an ofText followed by an ofInteger.
const char* const OptionsForm =
    "Select options to compare\nquillmere v1.01b r1\nfirst line\nsecond line\n"
    "\n\n<log file\t:A:256:16::>\n\t<use symbols:C>>\n\n\n\n";
const char* const AddressForm =
    "Write function addresses to compare\nquillmere v1.01b r1\nfirst line\nsecond line\n"
    "\n\n<function1\t:$:500:16:::>\n\n<function2\t:$:500:16:::>\n\n\n";

/// A terminal whose input is `input` and whose two output streams are kept in memory.
class Terminal {
public:
    explicit Terminal(const std::string& input, uint32_t pageSize = 20) : input_(input) {
        // fmemopen reads from input_ itself, so the string is stored in the object first and must
        // outlive in_. An empty buffer may be refused by fmemopen, so /dev/null takes its place
        // and gives the end of input at once.
        in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
        screen_ = open_memstream(&screenBuf_, &screenLen_);
        messages_ = open_memstream(&messagesBuf_, &messagesLen_);
        ui_ = std::make_unique<TerminalUi>(in_, screen_, messages_, pageSize);
    }
    ~Terminal() {
        // The user interface goes first, while its streams are still open. The buffers are freed
        // after fclose, because the streams use them until then and open_memstream leaves freeing
        // them to the caller.
        ui_.reset();
        std::fclose(in_);
        std::fclose(screen_);
        std::fclose(messages_);
        std::free(screenBuf_);
        std::free(messagesBuf_);
    }
    TerminalUi& ui() { return *ui_; }
    std::string screen() {
        // open_memstream brings the pointer and the length up to date on a flush or a close, so
        // reading them without one could miss output. The string returned is a copy and does not
        // change with later output.
        std::fflush(screen_);
        return std::string(screenBuf_, screenLen_);
    }
    std::string messages() {
        std::fflush(messages_);
        return std::string(messagesBuf_, messagesLen_);
    }

private:
    std::string input_;
    FILE* in_ = nullptr;
    FILE* screen_ = nullptr;
    FILE* messages_ = nullptr;
    char* screenBuf_ = nullptr;
    size_t screenLen_ = 0;
    char* messagesBuf_ = nullptr;
    size_t messagesLen_ = 0;
    std::unique_ptr<TerminalUi> ui_;
};

TEST(TerminalUi, ParsesTheControlsOfTheSystemsForms) {
    // kinds, labels and items run in parallel, one entry per control. items counts the buttons or
    // boxes and is 0 for text and address controls.
    struct Case {
        const char* form;
        std::string title;
        std::vector<FormControl::Kind> kinds;
        std::vector<std::string> labels;
        std::vector<size_t> items;
    };
    using K = FormControl::Kind;
    const std::vector<Case> cases = {
        {MenuForm, "Choose operation", {K::RadioGroup}, {"options"}, {4}},
        {TakeForm, "Take the analysis", {K::CheckGroup}, {""}, {1}},
        {OptionsForm, "Select options to compare", {K::Text, K::CheckGroup}, {"log file", ""}, {0, 1}},
        {AddressForm, "Write function addresses to compare", {K::Address, K::Address}, {"function1", "function2"}, {0, 0}},
    };
    for (const Case& c : cases) {
        Result<ParsedForm> read = parseForm(c.form);
        ASSERT_TRUE(read.ok()) << read.error().text();
        const ParsedForm& p = read.value();
        EXPECT_EQ(p.title, c.title);
        ASSERT_EQ(p.controls.size(), c.kinds.size()) << c.title;
        for (size_t k = 0; k < c.kinds.size(); ++k) {
            EXPECT_EQ(p.controls[k].kind, c.kinds[k]) << c.title << " control " << k;
            EXPECT_EQ(p.controls[k].label, c.labels[k]) << c.title << " control " << k;
            EXPECT_EQ(p.controls[k].items.size(), c.items[k]) << c.title << " control " << k;
        }
    }
    Result<ParsedForm> menu = parseForm(MenuForm);
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(menu.value().controls[0].items[3], "free comparison with ...");
    // Text with a "<" that opens no control stays text; an unknown one-letter type is refused.
    Result<ParsedForm> p = parseForm("T\na < b and <b>\n<x:R>>");
    // "<b>" has no colon and type letter, so it stays in the body like the lone "<", and "<x:R>>"
    // is the one control.
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value().controls.size(), 1u);
    EXPECT_NE(p.value().body.find("a < b and <b>"), std::string::npos);
    Result<ParsedForm> unknown = parseForm("T\n<x:Q>");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "unknown form control <x:Q>");
    // The offset is that of the "<" which opens the refused control: "T" is at 0, the line break
    // at 1, "<" at 2.
    EXPECT_EQ(unknown.error().offset, std::optional<uint64_t>(2));
}

TEST(TerminalUi, CheckGroupOfMoreBoxesThanItsValueHasBitsIsRefused) {
    // Box k is bit k of one int: 32 boxes fit, a 33rd once shifted an int by 32 to draw it.
    auto group = [](int boxes) {
        // Builds a single group: for two boxes the controls read "<b0:C><b1:C>>", where the last
        // ">" closes the group.
        std::string form = "T\n";
        for (int k = 0; k < boxes; ++k) form += "<b" + std::to_string(k) + ":C>";
        return form + ">";
    };
    Result<ParsedForm> fits = parseForm(group(32));
    ASSERT_TRUE(fits.ok()) << fits.error().text();
    EXPECT_EQ(fits.value().controls.at(0).items.size(), 32u);
    Result<ParsedForm> over = parseForm(group(33));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().text(), "a group of check boxes holds more than 32 boxes");
    // A form that cannot be parsed is not put to the user: askForm gives 0, the same as for a
    // cancel, although the field and the input would do for a group that fits.
    Terminal t("\n");
    int boxes = 0;
    std::vector<FormField> fields{FormField::ofInteger(&boxes)};
    EXPECT_EQ(t.ui().askForm(group(33), fields), 0);
}

TEST(TerminalUi, FormTextHoldingTheControlMarkBytesIsRefused) {
    // The body marks control k as "\x01" k "\x02"; the same bytes in the text once made the
    // terminal look up control 9 of a form that has one.
    for (std::string form : {std::string("T\n\x01" "9\x02 <x:C>>"), std::string("T\nheading \x02 <x:C>>")}) {
        // The first literal above is written in two pieces because a hexadecimal escape takes in
        // all hexadecimal digits that follow, so the 9 would become part of it. The second form
        // holds a lone 0x02: the bytes need not make up a whole mark to be refused.
        Result<ParsedForm> p = parseForm(form);
        ASSERT_FALSE(p.ok()) << form;
        EXPECT_EQ(p.error().text(), "the form text holds a byte 0x01 or 0x02");
        Terminal t("\n");
        int box = 0;
        std::vector<FormField> fields{FormField::ofInteger(&box)};
        EXPECT_EQ(t.ui().askForm(form, fields), 0);
        EXPECT_NE(t.screen().find("form \"T\": the form text holds a byte 0x01 or 0x02"), std::string::npos);
    }
}

TEST(TerminalUi, HexadecimalInputTakesPlainPrefixedAndSuffixedForms) {
    // -1 marks a text that must be refused; int64_t keeps it apart from 0xffffffff, the largest
    // value accepted. Read as hexadecimal, 100000000 is 2^32, one more than 32 bits hold, and "0x"
    // is a prefix without digits. Blanks around the number are allowed.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"401000", 0x401000}, {"0x402000", 0x402000}, {"0X1f", 0x1f}, {"403000h", 0x403000},
        {" ffffffff ", 0xffffffff}, {"100000000", -1}, {"xyz", -1}, {"", -1}, {"0x", -1}, {"-1", -1},
    };
    for (const auto& [text, expected] : cases) {
        uint32_t v = 7;
        bool ok = parseHexValue(text, v);
        EXPECT_EQ(ok, expected >= 0) << text;
        if (ok) {
            EXPECT_EQ(v, static_cast<uint32_t>(expected)) << text;
        }
    }
}

TEST(TerminalUi, ARadioGroupBindsTheIndexOfTheChosenButton) {
    struct Case {
        std::string input;
        int result;
        int value;
    };
    // In the third case 7 is outside the buttons 0 to 3 and x is no label, so both are refused
    // before 3 is taken. Input that ends before a valid answer counts as a cancel: the result is 0
    // and the value stays as it was.
    const std::vector<Case> cases = {
        {"2\n", 1, 2},
        {"\n", 1, 0},                          // Enter keeps the value shown
        {"7\nx\n3\n", 1, 3},                  // refused answers are asked again
        {"compare with ...\n", 1, 1},          // a button's label chooses it too
        {"cancel\n", 0, 0},
        {"\x1b\n", 0, 0},                        // Escape, then Enter
        {"", 0, 0},                            // end of input
        {"9\n", 0, 0},                         // refused, then the input ends
    };
    for (const Case& c : cases) {
        Terminal t(c.input);
        int option = 0;
        std::vector<FormField> fields{FormField::ofInteger(&option)};
        EXPECT_EQ(t.ui().askForm(MenuForm, fields), c.result) << c.input;
        EXPECT_EQ(option, c.value) << c.input;
        EXPECT_EQ(t.messages(), "");
    }
    Terminal t("1\n");
    int option = 0;
    std::vector<FormField> fields{FormField::ofInteger(&option)};
    t.ui().askForm(MenuForm, fields);
    std::string screen = t.screen();
    EXPECT_NE(screen.find("== Choose operation =="), std::string::npos);
    EXPECT_NE(screen.find("0 (*) take info from this idb"), std::string::npos);
    EXPECT_NE(screen.find("3 ( ) free comparison with ..."), std::string::npos);
    // The input is a memory stream that echoes nothing, so the "1" after the prompt was written by
    // the user interface. The [0] is the value Enter would keep, the one marked (*) in the list.
    EXPECT_NE(screen.find("options (0-3) [0]: 1\n"), std::string::npos) << screen;
}

TEST(TerminalUi, TextAndCheckFieldsAreBoundInOrder) {
    struct Case {
        std::string input;
        std::string log;
        int symbols;
    };
    // Enter keeps a shown value, so an empty text needs an answer of its own: a pair of quotes.
    // "maybe" is neither yes nor no, so the box is asked again and takes the "y".
    const std::vector<Case> cases = {
        {"\n\n", "/db/results.txt", 1},
        {"/tmp/other.txt\nn\n", "/tmp/other.txt", 0},
        {"\"\"\nmaybe\ny\n", "", 1},
    };
    for (const Case& c : cases) {
        Terminal t(c.input);
        std::string log = "/db/results.txt";
        int symbols = 1;
        std::vector<FormField> fields{FormField::ofText(&log, 256), FormField::ofInteger(&symbols)};
        EXPECT_EQ(t.ui().askForm(OptionsForm, fields), 1) << c.input;
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(symbols, c.symbols);
    }
    // A text longer than the field holds is cut to 255 characters.
    Terminal t(std::string(300, 'a') + "\n\n");
    std::string log;
    int symbols = 0;
    std::vector<FormField> fields{FormField::ofText(&log, 256), FormField::ofInteger(&symbols)};
    EXPECT_EQ(t.ui().askForm(OptionsForm, fields), 1);
    // The 256 given to ofText counts one place beyond the text, so 300 characters become 255.
    EXPECT_EQ(log, std::string(255, 'a'));
}

TEST(TerminalUi, AddressFieldsReadHexadecimalAndACancelLeavesThemUnchanged) {
    {
        Terminal t("401000\nzz\n0x402000\n");
        uint32_t a = 1, b = 2;
        std::vector<FormField> fields{FormField::ofAddress(&a), FormField::ofAddress(&b)};
        EXPECT_EQ(t.ui().askForm(AddressForm, fields), 1);
        EXPECT_EQ(a, 0x401000u);
        EXPECT_EQ(b, 0x402000u);
        EXPECT_NE(t.screen().find("? answer with a hexadecimal address"), std::string::npos);
    }
    {
        // The first address has been answered by the time the second is cancelled. The start
        // values 1 and 2 would show if that answer had been stored early.
        Terminal t("401000\ncancel\n");
        uint32_t a = 1, b = 2;
        std::vector<FormField> fields{FormField::ofAddress(&a), FormField::ofAddress(&b)};
        EXPECT_EQ(t.ui().askForm(AddressForm, fields), 0);
        EXPECT_EQ(a, 1u);  // nothing is bound unless the whole form is answered
        EXPECT_EQ(b, 2u);
    }
    {
        // The values shown are the fields' own.
        Terminal t("\n\n");
        uint32_t a = 0x401000, b = 0x402000;
        std::vector<FormField> fields{FormField::ofAddress(&a), FormField::ofAddress(&b)};
        EXPECT_EQ(t.ui().askForm(AddressForm, fields), 1);
        EXPECT_NE(t.screen().find("function2 [0x402000]: "), std::string::npos);
    }
}

TEST(TerminalUi, AFormWhoseFieldsDoNotFitItIsRefused) {
    // The input is a valid answer to the menu, so the 0 comes from the fields: a text where the
    // radio group needs an integer, and then no field at all for a form with one control.
    Terminal t("1\n");
    std::string text;
    std::vector<FormField> fields{FormField::ofText(&text, 256)};
    EXPECT_EQ(t.ui().askForm(MenuForm, fields), 0);
    std::vector<FormField> none;
    EXPECT_EQ(t.ui().askForm(MenuForm, none), 0);
}

TEST(TerminalUi, TheFilePromptGivesThePathOrNothing) {
    {
        Terminal t("/data/old.json\n");
        EXPECT_EQ(t.ui().askFile(false, "*.idb", "Choose the file to compare"), std::optional<std::string>("/data/old.json"));
        EXPECT_NE(t.screen().find("Choose the file to compare (*.idb)"), std::string::npos);
    }
    // Enter alone, the word cancel and the end of input all mean that no file was chosen. Unlike a
    // form field, this prompt has no earlier value for Enter to keep.
    for (std::string input : {"\n", "cancel\n", ""}) {
        Terminal t(input);
        EXPECT_EQ(t.ui().askFile(false, "*.idb", "Choose the compared idb"), std::nullopt) << input;
    }
}

TEST(TerminalUi, MessagesGoToTheirOwnStream) {
    Terminal t("");
    t.ui().showMessage("loading functions to compare ...\n");
    t.ui().showMessage("columna: 3\n");
    EXPECT_EQ(t.messages(), "loading functions to compare ...\ncolumna: 3\n");
    EXPECT_EQ(t.screen(), "");
}

TEST(TerminalUi, NamesReachTheScreenWithoutTheirControlBytes) {
    // Names read from a program, shown in the list, in a form field and in a message: none can
    // set the title, clear the screen or start a line of its own; each control byte is a '?'.
    struct Case {
        std::string name;
        std::string shown;
    };
    // Each control byte is replaced on its own, so the text keeps its length: ESC and BEL become
    // "?" and the printable rest of a sequence stays. A lone 0x9b is the one-byte form of ESC [
    // and is replaced too, while the two bytes of the UTF-8 letter in the last case pass
    // unchanged.
    const std::vector<Case> cases = {
        {"\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"},
        {"f\n  7  identical  401000  main", "f?  7  identical  401000  main"},
        {"back\rover", "back?over"},
        {"csi\x9bK", "csi?K"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        // One line is for the chooser, where Enter picks the default row, and two are for the
        // form, where Enter keeps the text and the check box.
        Terminal t("\n\n\n");
        ChooserSpec chooser;
        chooser.widths = {40};
        chooser.rowCount = [] { return 1u; };
        chooser.rowText = [&](uint32_t row, std::vector<std::string>& cells) { cells = {row ? c.name : "name"}; };
        chooser.defaultRow = 1;
        EXPECT_EQ(t.ui().chooseFromList(chooser), 1u);
        std::string field = c.name;
        int symbols = 1;
        std::vector<FormField> fields{FormField::ofText(&field, 256), FormField::ofInteger(&symbols)};
        EXPECT_EQ(t.ui().askForm(OptionsForm, fields), 1);
        std::string screen = t.screen();
        // ">" marks the default row. The line ends right after the name because the last column is
        // not padded, and a width of 40 leaves these names uncut.
        EXPECT_NE(screen.find("\n> 1  " + c.shown + "\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("log file: [" + c.shown + "]"), std::string::npos) << screen;
        EXPECT_FALSE(test::holdsControlBytes(screen)) << screen;
    }
    // A message keeps its own line breaks (the names in it are made plain where they are put
    // in); no other control byte reaches the terminal.
    Terminal t("");
    t.ui().showMessage("opening \x1b[2J\x9bm\tpage\r\n");
    EXPECT_EQ(t.messages(), "opening ?[2J?m\tpage?\n");
}

/// A chooser over `count` rows whose cells name their row; records the callbacks.
struct Rows {
    explicit Rows(uint32_t n) : count(n) {}
    uint32_t count;
    std::vector<uint32_t> entered;
    int closed = 0;
    // The callbacks hold a pointer to this object, so a Rows must outlive the choosers made from
    // it. rowText is also asked for row 0, which stands for the column titles; real rows count
    // from 1.
    ChooserSpec chooser(uint32_t defaultRow) {
        ChooserSpec s;
        s.widths = {14, 10, 30, 10, 30};
        s.title = "Quillmere results";
        s.defaultRow = defaultRow;
        s.rowCount = [this] { return count; };
        s.rowText = [](uint32_t row, std::vector<std::string>& cells) {
            if (row == 0) {
                cells = {"category", "address", "name", "address", "name"};
                return;
            }
            // Row 2 gives the address 401002 and a name of 50 characters, "function_2" and 40
            // times z. In a column of 30 that is cut to its first 28 characters and "..".
            cells = {"identical", "40" + std::to_string(1000 + row), "function_" + std::to_string(row) + std::string(40, 'z'),
                     "-", "-"};
        };
        s.onEnter = [this](uint32_t row) { entered.push_back(row); };
        s.onClose = [this] { closed++; };
        return s;
    }
};

TEST(TerminalUi, TheChooserShowsColumnsAndPicksRowsByNumberOrTheDefault) {
    struct Case {
        std::string input;
        uint32_t defaultRow;
        uint32_t result;
    };
    // 0 is not a row that can be picked: it is the result of a cancel. In a list of 5, "0" and "9"
    // are therefore refused and the 2 after them is taken.
    const std::vector<Case> cases = {
        {"3\n", 1, 3}, {"\n", 4, 4}, {"0\n9\n2\n", 1, 2}, {"q\n", 2, 0}, {"cancel\n", 2, 0}, {"", 2, 0},
    };
    for (const Case& c : cases) {
        Terminal t(c.input);
        Rows rows(5);
        EXPECT_EQ(t.ui().chooseFromList(rows.chooser(c.defaultRow)), c.result) << c.input;
        // onClose runs once however the chooser ends, onEnter just when a row was picked.
        EXPECT_EQ(rows.closed, 1);
        EXPECT_EQ(rows.entered, c.result ? std::vector<uint32_t>{c.result} : std::vector<uint32_t>{}) << c.input;
    }
    Terminal t("\n");
    Rows rows(5);
    t.ui().chooseFromList(rows.chooser(2));
    std::string screen = t.screen();
    EXPECT_NE(screen.find("== Quillmere results ==  (rows 1-5 of 5)"), std::string::npos) << screen;
    // Each cell takes its column's width: 14, 10, 30, 10 and 30 characters, two blanks apart.
    std::string titles = std::string("category") + std::string(6, ' ') + "  address   " + "  name" + std::string(26, ' ') +
                         "  address   " + "  name";
    // Titles are padded like cells: "category" is 8 letters and 6 blanks for 14, "address" 7 and 3
    // for 10, "name" 4 and 26 for 30. The last title has no padding, as the line break follows at
    // once.
    EXPECT_NE(screen.find("   " + titles + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("> 2  identical       401002    "), std::string::npos) << screen;
    // A cut name ends in "..".
    EXPECT_NE(screen.find("function_2" + std::string(18, 'z') + "..  -"), std::string::npos) << screen;
    EXPECT_NE(screen.find("row [2]: "), std::string::npos);
}

TEST(TerminalUi, TheChooserPagesThroughLongListsStartingAtTheDefaultRow) {
    // With 10 rows a page, default row 27 opens rows 21 to 30. Two times n leads to 31-40 and
    // 41-45, p goes back one page, and "g 2" shows the page holding row 2. Row 45 is then picked
    // from there: a row need not be in view to be chosen.
    Terminal t("n\nn\np\ng 2\n45\n", 10);
    Rows rows(45);
    EXPECT_EQ(t.ui().chooseFromList(rows.chooser(27)), 45u);
    std::string screen = t.screen();
    size_t first = screen.find("(rows 21-30 of 45)");
    size_t second = screen.find("(rows 31-40 of 45)");
    size_t third = screen.find("(rows 41-45 of 45)");
    // Rows 31-40 are drawn twice, so this search starts behind the last page to find the second
    // time.
    size_t back = screen.find("(rows 31-40 of 45)", third);
    size_t jump = screen.find("(rows 1-10 of 45)", back);
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(back, std::string::npos);
    EXPECT_NE(jump, std::string::npos);
    EXPECT_EQ(screen.find("function_11"), std::string::npos);  // the page of row 11 was never shown
    EXPECT_EQ(rows.entered, std::vector<uint32_t>{45});
}

TEST(TerminalUi, ASortedListOpensAtItsTopWhereverTheDefaultRowFalls) {
    // Sorted by name (function_10zz.. before function_1zz..), rows 10 to 19 come first and row
    // 27 falls on the third page; the sorted list opens at its first rows all the same, and
    // Enter still picks the default row.
    Terminal t("s name\n\n", 10);
    Rows rows(45);
    EXPECT_EQ(t.ui().chooseFromList(rows.chooser(27)), 27u);
    std::string screen = t.screen();
    size_t sorted = screen.find("(rows 1-10 of 45)  [by name]\n");
    ASSERT_NE(sorted, std::string::npos) << screen;
    // The screen holds everything drawn so far, and the unsorted page before this one includes row
    // 27. Cutting from the sorted heading to the next "row number" limits the checks to the sorted
    // page.
    std::string page = screen.substr(sorted, screen.find("row number", sorted) - sorted);
    EXPECT_NE(page.find("\n  10  identical"), std::string::npos) << page;
    EXPECT_NE(page.find("\n  19  identical"), std::string::npos) << page;
    EXPECT_EQ(page.find("function_27"), std::string::npos) << page;
    EXPECT_NE(screen.find("Enter picks row 27", sorted), std::string::npos) << screen;
}

TEST(TerminalUi, TheChooserFiltersSortsAndShowsLongNamesWhole) {
    // Rows 1 to 6 alternate between two categories; names count down, so sorting reverses them.
    ChooserSpec s;
    s.widths = {14, 10, 12};
    s.title = "Quillmere results";
    s.rowCount = [] { return 6u; };
    s.rowText = [](uint32_t row, std::vector<std::string>& cells) {
        if (row == 0) {
            cells = {"category", "address", "name"};
            return;
        }
        char address[16];
        // Addresses fall as row numbers rise: rows 1, 3 and 5 have 1500, 1300 and 1100, so sorting
        // by address gives 5, 3, 1. Row 3 is named f4_with_a_long_name, too long for its column of
        // 12.
        std::snprintf(address, sizeof address, "%x", 0x1000 + 0x100 * (6 - row));
        cells = {row % 2 ? "changed" : "identical", address, "f" + std::to_string(7 - row) + (row == 3 ? "_with_a_long_name" : "")};
    };
    // In turn: filter by category, sort by address, show names whole, filter by text, pick row 3.
    // The settings add up, as the last heading checked below lists three of them together. The 3
    // is the row's own number and not its place in the filtered list, where it is the first and
    // last row.
    Terminal t("c change\ns address\nw\nf LONG\n3\n", 10);
    EXPECT_EQ(t.ui().chooseFromList(s), 3u);
    std::string screen = t.screen();
    // The category filter keeps rows 1, 3 and 5, in their order; sorting by address reverses them.
    size_t filtered = screen.find("(rows 1-3 of 3 shown, 6 in all)  [category change]\n");
    ASSERT_NE(filtered, std::string::npos) << screen;
    size_t sorted = screen.find("[category change; by address]\n", filtered);
    ASSERT_NE(sorted, std::string::npos) << screen;
    std::string page = screen.substr(sorted, screen.find("row number", sorted) - sorted);
    size_t five = page.find("\n  5  changed"), three = page.find("\n  3  changed"), one = page.find("\n> 1  changed");
    ASSERT_NE(one, std::string::npos) << page;
    EXPECT_LT(five, three) << page;
    EXPECT_LT(three, one) << page;
    EXPECT_EQ(page.find("identical"), std::string::npos) << page;
    // Cut to 12 characters, then whole with w.
    EXPECT_NE(page.find("f4_with_a_..\n"), std::string::npos) << page;
    // The cut form ends in "..", so the full name with a line break right after it shows that w
    // took effect.
    size_t whole = screen.find("f4_with_a_long_name\n", sorted);
    EXPECT_NE(whole, std::string::npos) << screen;
    // A text filter is case-blind and works with the category filter.
    EXPECT_NE(screen.find("(rows 1-1 of 1 shown, 6 in all)  [category change; holding \"long\"; by address]"),
              std::string::npos)
        << screen;
}

TEST(TerminalUi, AChooserActionRunsOnTheNamedOrDefaultRowAndTheChooserStaysOpen) {
    Terminal t("h 3\nh\nh 9\nhx\n2\n");
    Rows rows(5);
    ChooserSpec chooser = rows.chooser(1);
    std::vector<uint32_t> acted;
    // The key and the help text become part of the prompt, with an N between them for the row
    // number. The callback receives the row, whether it was typed or is the default.
    chooser.actions.push_back(ChooserAction{"h", "opens row N's page", [&](uint32_t row) { acted.push_back(row); }});
    EXPECT_EQ(t.ui().chooseFromList(chooser), 2u);
    // "h 3" acts on row 3, which becomes the default for a bare "h"; "h 9" is no row, and
    // "hx" is no action.
    EXPECT_EQ(acted, (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(rows.entered, std::vector<uint32_t>{2});
    std::string screen = t.screen();
    EXPECT_NE(screen.find(", h N opens row N's page, q cancels"), std::string::npos) << screen;
    // The refusals differ: "h 9" names the action but no existing row, so the reply is about h,
    // while "hx" matches no action and is answered as a bad row number.
    EXPECT_NE(screen.find("? h takes a row number from 1 to 5"), std::string::npos) << screen;
    EXPECT_NE(screen.find("? give a row number from 1 to 5"), std::string::npos) << screen;
}

TEST(TerminalUi, AnEmptyChooserShowsItsTitlesAndEnterCancels) {
    Terminal t("\n");
    // Default row 1 does not exist in an empty list, so Enter has nothing to pick and gives 0, as
    // a cancel does.
    Rows rows(0);
    EXPECT_EQ(t.ui().chooseFromList(rows.chooser(1)), 0u);
    EXPECT_NE(t.screen().find("== Quillmere results ==  (no rows)"), std::string::npos);
    EXPECT_TRUE(rows.entered.empty());
}

}  // namespace
}  // namespace qm
