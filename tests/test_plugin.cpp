// The plug-in's side of the host binding, on Linux: the user-interface requests as calls of a
// dispatcher (arguments in the order the host reads them), the reference cursor's bytes, and
// the resolution of the host contract. The DLL itself runs under wine (tests/winhost/run).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/HostContract.h"
#include "plugin/PluginHost.h"

namespace qm {
namespace {

/// What the fake host saw of each request, and how it answers.
struct FakeHost {
    std::vector<std::string> calls;
    intptr_t formResult = 1;
    const char* chosenFile = nullptr;
    uint32_t pickRow = 0;
};
// The dispatcher is a plain function with no context argument, so it reaches the current test's
// host through this pointer. The fixture sets it before each test; a request made while it is null
// would crash.
FakeHost* fake = nullptr;

// Stands in for the host: the request code decides how the variable arguments are read. Types and
// order here must match what DispatcherUi passes, because a mismatched va_arg is undefined
// behaviour, not a clean test failure. A code without a branch returns 0.
intptr_t fakeDispatcher(int code, ...) {
    va_list args;
    va_start(args, code);
    intptr_t result = 0;
    if (code == RequestShowMessage) {
        const char* format = va_arg(args, const char*);
        // Expanding the format records the text a user would see, not the raw format string.
        fake->calls.push_back("message " + formatTextV(format, args));
    } else if (code == RequestAskForm) {
        fake->calls.push_back(std::string("form ") + va_arg(args, const char*));
        // The fields of the form under test: an integer, a text, an address.
        int32_t* integer = va_arg(args, int32_t*);
        char* text = va_arg(args, char*);
        uint32_t* address = va_arg(args, uint32_t*);
        // The initial values are recorded before the answers below overwrite them. The pointer
        // after the last field must be null, which marks the end of the field list.
        fake->calls.push_back("fields " + std::to_string(*integer) + " [" + text + "] " + std::to_string(*address) +
                              (va_arg(args, void*) == nullptr ? " then null" : " then more"));
        *integer = 3;
        std::strcpy(text, "C:\\db\\log.txt");
        *address = 0x401000;
        // The answers have been written through the pointers even when this result means
        // cancelled, so the test can tell whether the caller discards them.
        result = fake->formResult;
    } else if (code == RequestAskFile) {
        int forSaving = va_arg(args, int);
        std::string mask = va_arg(args, const char*);
        std::string prompt = va_arg(args, const char*);
        fake->calls.push_back("file " + std::to_string(forSaving) + " " + mask + " " + prompt);
        // The path travels back as an integer; a null pointer becomes 0, the answer for no file
        // chosen.
        result = reinterpret_cast<intptr_t>(fake->chosenFile);
    } else if (code == RequestChooser) {
        using RowCount = uint32_t (*)(void*);
        using RowText = void (*)(void*, uint32_t, char* const*);
        using RowEnter = void (*)(void*, uint32_t);
        using Close = void (*)(void*);
        int kind = va_arg(args, int);
        int flags = va_arg(args, int);
        std::string corners;
        // One va_arg per statement keeps the reading order fixed; several in one expression could
        // be evaluated in any order.
        for (int k = 0; k < 4; ++k) corners += std::to_string(va_arg(args, int)) + ",";
        void* object = va_arg(args, void*);
        int columns = va_arg(args, int);
        const int32_t* widths = va_arg(args, const int32_t*);
        RowCount rowCount = va_arg(args, RowCount);
        RowText rowText = va_arg(args, RowText);
        std::string title = va_arg(args, const char*);
        int icon = va_arg(args, int);
        int defaultRow = va_arg(args, int);
        // Four pointer slots lie between the default row and the enter callback. They must be read
        // even though they are null, or the two callbacks after them would be taken from the wrong
        // position.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(va_arg(args, void*), nullptr);
        RowEnter enter = va_arg(args, RowEnter);
        Close close = va_arg(args, Close);
        fake->calls.push_back("chooser " + std::to_string(kind) + " " + std::to_string(flags) + " " + corners + " " +
                              std::to_string(columns) + " w" + std::to_string(widths[0]) + "," +
                              std::to_string(widths[columns - 1]) + " " + title + " " + std::to_string(icon) + " " +
                              std::to_string(defaultRow) + " rows " + std::to_string(rowCount(object)));
        // Filling the cells with a non-zero byte means any terminator found later was written by
        // the row callback.
        std::vector<std::vector<char>> cells(static_cast<size_t>(columns), std::vector<char>(ChooserCellBytes, 'x'));
        std::vector<char*> pointers;
        for (auto& c : cells) pointers.push_back(c.data());
        // The callback gets one buffer pointer per column and the same object pointer as the other
        // callbacks, which is how a plain function finds its ChooserSpec.
        rowText(object, 1, pointers.data());
        fake->calls.push_back(std::string("row 1 [") + pointers[0] + "] [" + pointers[1] + "] cut to " +
                              std::to_string(std::strlen(pointers[1])));
        // Row 0 stands for no choice, so enter is skipped then. Close is called in either case,
        // and after enter.
        if (fake->pickRow) enter(object, fake->pickRow);
        close(object);
        result = fake->pickRow;
    }
    va_end(args);
    return result;
}

// Each test gets a fresh fixture, so recorded calls never leak from one test to the next, and the
// host outlives every request made through ui.
struct Dispatching : ::testing::Test {
    FakeHost host;
    DispatcherUi ui{&fakeDispatcher};
    void SetUp() override { fake = &host; }
    void TearDown() override { fake = nullptr; }
};

// Passed as the format itself, "100% done" would have "% d" read as an integer conversion with no
// argument behind it.
TEST_F(Dispatching, AMessageIsPassedAsTheArgumentOfAPercentSFormat) {
    ui.showMessage("100% done\n");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"message 100% done\n"}));
}

TEST_F(Dispatching, AFormGetsOnePointerPerFieldAndTheAnswersOnlyWhenConfirmed) {
    // 0x101 has a low byte of 1 and must come back as exactly 1; 0 is the cancelled case, in which
    // all three variables keep their starting values.
    for (intptr_t result : {intptr_t{0x101}, intptr_t{0}}) {
        // The host is shared by both rounds, so old entries must go before calls[1] is checked
        // again.
        host.calls.clear();
        host.formResult = result;
        int integer = 1;
        std::string text = "results.txt";
        uint32_t address = 7;
        std::vector<FormField> fields{FormField::ofInteger(&integer), FormField::ofText(&text, 256),
                                      FormField::ofAddress(&address)};
        int confirmed = ui.askForm("Title\n", fields);
        // Stops the test before calls[1] is indexed if the form request was not recorded as two
        // entries.
        ASSERT_EQ(host.calls.size(), 2u);
        EXPECT_EQ(host.calls[1], "fields 1 [results.txt] 7 then null");
        if (result == 0x101) {  // only the low 8 bits say "confirmed"
            EXPECT_EQ(confirmed, 1);
            EXPECT_EQ(integer, 3);
            EXPECT_EQ(text, "C:\\db\\log.txt");
            EXPECT_EQ(address, 0x401000u);
        } else {
            EXPECT_EQ(confirmed, 0);
            EXPECT_EQ(integer, 1);
            EXPECT_EQ(text, "results.txt");
            EXPECT_EQ(address, 7u);
        }
    }
}

TEST_F(Dispatching, TheFileChooserGivesThePathOrNothing) {
    EXPECT_FALSE(ui.askFile(false, "*.idb", "Choose the compared idb").has_value());
    host.chosenFile = "C:\\work\\prog.idb";
    EXPECT_EQ(ui.askFile(false, "*.idb", "Choose the compared idb"), "C:\\work\\prog.idb");
    // This entry comes from the first, cancelled request: false arrives as 0, then the mask, then
    // the prompt.
    EXPECT_EQ(host.calls[0], "file 0 *.idb Choose the compared idb");
}

TEST_F(Dispatching, TheChooserIsCalledWithItsArgumentsInOrderAndItsCallbacksReachTheSpec) {
    std::vector<std::string> events;
    ChooserSpec chooser;
    chooser.widths = {14, 10, 30, 10, 30};
    chooser.title = "Quillmere results";
    chooser.defaultRow = 2;
    chooser.rowCount = [] { return 6u; };
    chooser.rowText = [](uint32_t row, std::vector<std::string>& cells) {
        // Only the first two of the five cells are filled, and these are the two the fake host
        // records.
        cells[0] = "row" + std::to_string(row);
        cells[1] = std::string(400, 'n');  // longer than the host's buffer
    };
    chooser.onEnter = [&](uint32_t row) { events.push_back("enter " + std::to_string(row)); };
    chooser.onClose = [&] { events.push_back("close"); };
    host.pickRow = 4;
    EXPECT_EQ(ui.chooseFromList(chooser), 4u);
    // The widths show as the first and last of the five. The 400-character cell arrives as 259
    // characters plus its terminator, and the row count of 6 comes from calling back into the
    // spec.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"chooser 13 1 -1,-1,-1,-1, 5 w14,30 Quillmere results -1 2 rows 6",
                                                    "row 1 [row1] [" + std::string(259, 'n') + "] cut to 259"}));
    // Enter must reach the spec before close, with the same row number that chooseFromList
    // returns.
    EXPECT_EQ(events, (std::vector<std::string>{"enter 4", "close"}));
}

TEST(HostContract, TheCursorIsFiveLittleEndianWordsAndEveryMissingNameIsReported) {
    RefCursor cursor;
    cursor.from = 0x11223344;
    cursor.position = 2;
    cursor.target = 0xFFFFFFFF;
    cursor.code = 1;
    cursor.type = 17;
    uint8_t bytes[RefCursorBytes];
    writeRefCursor(cursor, bytes);
    // The bytes are spelled out so the layout does not depend on the machine's byte order:
    // 0x11223344 is stored as 44 33 22 11.
    const uint8_t expected[RefCursorBytes] = {0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 0xFF, 0xFF,
                                              0xFF, 0xFF, 1,    0,    0, 0, 17, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    RefCursor back = readRefCursor(bytes);
    EXPECT_EQ(back.from, cursor.from);
    EXPECT_EQ(back.target, cursor.target);
    EXPECT_EQ(back.type, 17);

    // Any non-null address counts as resolved, and nothing is called through it. Being static, it
    // needs no capture in the lambda below.
    static int anything = 0;
    HostContract contract;
    std::vector<std::string> missing = resolveHostContract(contract, [](const char* name) -> void* {
        // Converting to a string makes the comparisons below look at the characters, not at
        // pointer values.
        std::string n = name;
        return n == "qmhost_byte_sum" || n == "qmhost_next_ref_from" ? nullptr : &anything;
    });
    // A missing name does not stop the resolution: both are reported, in this order, and the other
    // 22 of the 24 are still looked up.
    EXPECT_EQ(missing, (std::vector<std::string>{"qmhost_byte_sum", "qmhost_next_ref_from"}));
    EXPECT_EQ(hostContractNames().size(), 24u);
    EXPECT_NE(contract.isTableBoundary, nullptr);
    // An unresolved entry stays null, so it can be told apart from a resolved one.
    EXPECT_EQ(contract.byteSum, nullptr);
}

}  // namespace
}  // namespace qm
