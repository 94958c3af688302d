// The scripted user interface: queued answers bound to form fields, choosers rendered through
// their callbacks, messages collected.
#include <gtest/gtest.h>

#include "ui/ScriptedUi.h"

using namespace qm;

TEST(ScriptedUi, FormAnswersBindToTheFieldsInOrder) {
    ScriptedUi ui;
    // Answers go to the fields by position. Decimal, hexadecimal and negative numbers are
    // accepted, and "bogus" stands for an answer that cannot be read.
    ui.queueForm({true, {"2", "0x401000", "results.txt", "-1", "bogus", "0xFFFFFFFF"}});
    int choice = 0;
    uint32_t address = 0;
    std::string path;
    int tick = 5;
    int untouched = 7;
    uint32_t high = 0;
    // The fields hold pointers to the locals above, which therefore have to live as long as the
    // form is used.
    std::vector<FormField> fields = {FormField::ofInteger(&choice), FormField::ofAddress(&address),
                                     FormField::ofText(&path, 8), FormField::ofInteger(&tick),
                                     FormField::ofInteger(&untouched), FormField::ofAddress(&high)};
    EXPECT_EQ(ui.askForm("Choose operation", fields), 1);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(address, 0x401000u);
    EXPECT_EQ(path, "results");  // a buffer of 8 bytes holds 7 characters
    EXPECT_EQ(tick, -1);
    EXPECT_EQ(untouched, 7);  // not a number: the field keeps its value
    EXPECT_EQ(high, 0xFFFFFFFFu);

    // A form answered with false counts as cancelled: its "9" is dropped and choice stays 2. An
    // unqueued form behaves the same, but its title is still recorded.
    ui.queueForm({false, {"9"}});
    EXPECT_EQ(ui.askForm("second", fields), 0);
    EXPECT_EQ(choice, 2);
    EXPECT_EQ(ui.askForm("unqueued", fields), 0);
    EXPECT_EQ(ui.formsShown(), (std::vector<std::string>{"Choose operation", "second", "unqueued"}));

    ui.queueFile(std::string("/tmp/other.idb"));
    EXPECT_EQ(ui.askFile(false, "*.idb", "Select the other database"), "/tmp/other.idb");
    // Each queued file answers one question, so the second finds none.
    EXPECT_FALSE(ui.askFile(false, "*.idb", "again").has_value());
}

TEST(ScriptedUi, AChooserIsRenderedRowByRowAndThePickedRowEntered) {
    ScriptedUi ui;
    std::vector<std::string> events;
    ChooserSpec chooser;
    chooser.title = "results";
    chooser.widths = {4, 10};
    // The count leaves out the heading: row 0 is the heading, and the entries are rows 1 and 2.
    chooser.rowCount = [] { return 2u; };
    chooser.rowText = [](uint32_t row, std::vector<std::string>& cells) {
        cells[0] = row == 0 ? "Category" : std::to_string(row);
        cells[1] = row == 0 ? "Name" : "sub_" + std::to_string(row);
    };
    chooser.onEnter = [&](uint32_t row) { events.push_back("enter " + std::to_string(row)); };
    chooser.onClose = [&] { events.push_back("close"); };

    ui.queueChoice(2);
    EXPECT_EQ(ui.chooseFromList(chooser), 2u);
    // Several picks are entered one after the other in a single showing, and the last one is
    // returned.
    ui.queueChoices({1, 2});
    EXPECT_EQ(ui.chooseFromList(chooser), 2u);
    ui.queueChoice(3);  // past the last row: nothing is entered
    EXPECT_EQ(ui.chooseFromList(chooser), 3u);
    EXPECT_EQ(ui.chooseFromList(chooser), 0u);  // nothing queued: cancelled
    // Each of the four showings ends with one "close", whether or not a row was entered.
    EXPECT_EQ(events, (std::vector<std::string>{"enter 2", "close", "enter 1", "enter 2", "close",
                                                "close", "close"}));
    ASSERT_EQ(ui.choosersShown().size(), 4u);
    EXPECT_EQ(ui.choosersShown()[0],
              (std::vector<std::vector<std::string>>{{"Category", "Name"}, {"1", "sub_1"}, {"2", "sub_2"}}));

    ui.showMessage("one\n");
    ui.showMessage("two\n");
    EXPECT_EQ(ui.messages(), "one\ntwo\n");
}
