#pragma once
// The one interface through which the system reads the disassembler's database and uses its
// user interface. Addresses are 32-bit unsigned; NoAddress means "none" and ends every
// reference iteration.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/AddressOrigin.h"
#include "host/MessageSink.h"

// printf-style checking of the formats given to message() and formatText(): on Windows the
// formats of the C99 printf that the build selects (__USE_MINGW_ANSI_STDIO), not Microsoft's.
#ifdef _WIN32
#define QM_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define QM_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

namespace qm {

constexpr uint32_t NoAddress = 0xFFFFFFFF;

/// Longest contents of a string literal the host hands out (stringAt).
constexpr size_t MaxStringLiteral = 4096;

/// Mask under which names are demangled to their short form.
constexpr uint32_t DemangleMask = 0x0EA3BE67;

/// Reference types as the host reports them.
enum RefType : int {
    RefDataOffset = 1,
    RefDataWrite = 2,
    RefDataRead = 3,
    RefCallFar = 16,
    RefCallNear = 17,
    RefJumpFar = 18,
    RefJumpNear = 19,
    RefOrdinaryFlow = 21,
};

/// One reference from an address, as the cursor of firstRefFrom / nextRefFrom yields it.
struct RefCursor {
    uint32_t from = NoAddress;  ///< the address the references are taken from
    uint32_t position = 0;      ///< host-private position of the next reference
    uint32_t target = NoAddress;
    int code = 0;  ///< 1 for a code reference, 0 for a data reference
    int type = 0;  ///< one of RefType
};

/// One field of a form, bound in order to the form's fields.
struct FormField {
    enum class Kind { Integer, Text, Address };
    Kind kind = Kind::Integer;
    int* integer = nullptr;        ///< radio group index or check box value (1 ticked)
    std::string* text = nullptr;   ///< text field
    uint32_t* address = nullptr;   ///< address field
    uint32_t maxLength = 256;      ///< for text fields

    static FormField ofInteger(int* v) { FormField f; f.kind = Kind::Integer; f.integer = v; return f; }
    static FormField ofText(std::string* v, uint32_t max) {
        FormField f; f.kind = Kind::Text; f.text = v; f.maxLength = max; return f;
    }
    static FormField ofAddress(uint32_t* v) { FormField f; f.kind = Kind::Address; f.address = v; return f; }
};

/// Something a list chooser can do with a row besides picking it, without closing: the
/// terminal chooser runs it on "KEY N" (row N) or "KEY" alone (the default row).
struct ChooserAction {
    std::string key;          ///< a word that is no row number ("h")
    std::string description;  ///< for the chooser's help line ("opens the row's HTML page")
    std::function<void(uint32_t row)> run;
};

/// An order a list chooser can show its rows in besides the order of a column: a number of
/// each row (below 0 when the row has none; such rows come last).
struct ChooserSortKey {
    std::string name;         ///< the word that asks for it ("similarity")
    bool highestFirst = false;
    int decimals = 2;  ///< of the values shown
    std::function<double(uint32_t row)> value;
};

/// A multi-column list chooser. Row numbers given to the callbacks count from 1; row 0 asks
/// for the column titles.
struct ChooserSpec {
    uint32_t flags = 1;
    std::vector<int> widths;
    std::function<uint32_t()> rowCount;
    std::function<void(uint32_t row, std::vector<std::string>& cells)> rowText;
    std::string title;
    uint32_t defaultRow = 1;
    std::function<void(uint32_t row)> onEnter;
    std::function<void()> onClose;
    /// Actions on a row that leave the chooser open; a chooser that cannot offer them ignores
    /// them.
    std::vector<ChooserAction> actions;
    /// The texts the first column can hold (the categories), for a chooser that filters its
    /// rows by them; empty when it has none.
    std::vector<std::string> categories;
    /// Orders besides the columns'; a chooser that cannot sort ignores them.
    std::vector<ChooserSortKey> sortKeys;
};

/// The user-interface half of the host: output window, forms, file chooser, list chooser.
class UserInterface {
public:
    virtual ~UserInterface() = default;
    /// A text for the output window (already formatted).
    virtual void showMessage(const std::string& text) = 0;
    /// Shows a form in the host's form language; 1 when confirmed (fields then hold answers).
    virtual int askForm(const std::string& form, std::vector<FormField>& fields) = 0;
    /// A path, or nothing when cancelled.
    virtual std::optional<std::string> askFile(bool forSaving, const std::string& defaultOrMask,
                                               const std::string& prompt) = 0;
    /// The chosen row (from 1), or 0 when cancelled.
    virtual uint32_t chooseFromList(const ChooserSpec& chooser) = 0;
};

/// Everything the system asks of the host. The database half answers from the open database;
/// the user-interface half is forwarded to a UserInterface. As a MessageSink it shows lines in
/// the output window.
class HostServices : public MessageSink {
public:
    explicit HostServices(UserInterface& ui) : ui_(&ui) {}
    virtual ~HostServices() = default;

    // --- database -------------------------------------------------------------------------
    virtual uint32_t functionCount() = 0;
    /// Start of the n-th function (0 <= n < count) in the host's order.
    virtual uint32_t functionStartAt(uint32_t n) = 0;
    /// Start of the function holding ea, or NoAddress.
    virtual uint32_t functionStartContaining(uint32_t ea) = 0;
    /// The host's name of the function holding ea; empty when none.
    virtual std::string functionName(uint32_t ea) = 0;
    /// Short demangled form of a name under the mask; empty when it is not mangled.
    virtual std::string demangledName(const std::string& name, uint32_t mask) = 0;
    /// Every name the function starting at `start` carries, in full: the host's name first
    /// (functionName), then the other names at the same address (aliases, such as the
    /// variants of a constructor or destructor that share one body). A host that knows no
    /// aliases answers with the host's name alone; empty when the function has no name.
    virtual std::vector<std::string> functionNames(uint32_t start) {
        std::string name = functionName(start);
        if (name.empty()) return {};
        return {std::move(name)};
    }
    /// The contents of the string literal at ea: a C string of printable or UTF-8 text of at
    /// least two characters, at most MaxStringLiteral bytes of it; empty when there is none
    /// (or the host does not know string literals).
    virtual std::string stringAt(uint32_t ea) {
        (void)ea;
        return {};
    }
    /// Address after the item holding ea.
    virtual uint32_t itemEnd(uint32_t ea) = 0;
    virtual uint8_t byteAt(uint32_t ea) = 0;
    /// Sum of byteAt over [ea, ea + length), wrapping. A host that knows which bytes it
    /// stores answers without asking for each one (an item of a hostile database may be
    /// gigabytes long).
    virtual uint32_t byteSum(uint32_t ea, uint32_t length) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum += byteAt(ea + i);
        return sum;
    }
    /// The host's line for the item at ea, with colour tags, at most 255 characters.
    virtual std::string disassemblyLine(uint32_t ea) = 0;

    /// Code references from ea, ordinary flow first.
    virtual uint32_t firstCodeRefFrom(uint32_t ea) = 0;
    virtual uint32_t nextCodeRefFrom(uint32_t ea, uint32_t previous) = 0;
    /// Code references from ea other than ordinary flow.
    virtual uint32_t firstJumpRefFrom(uint32_t ea) = 0;
    virtual uint32_t nextJumpRefFrom(uint32_t ea, uint32_t previous) = 0;
    virtual uint32_t firstDataRefFrom(uint32_t ea) = 0;
    /// Sources of code references to ea, ordinary flow included.
    virtual uint32_t firstCodeRefTo(uint32_t ea) = 0;
    virtual uint32_t nextCodeRefTo(uint32_t ea, uint32_t previous) = 0;
    /// First source of a code reference to ea other than ordinary flow.
    virtual uint32_t firstJumpRefTo(uint32_t ea) = 0;
    virtual uint32_t firstDataRefTo(uint32_t ea) = 0;
    virtual uint32_t nextDataRefTo(uint32_t ea, uint32_t previous) = 0;
    /// Every reference from ea: ordinary flow (code 1, type 21), code refs, then data refs.
    /// True while a reference was put into the cursor.
    virtual bool firstRefFrom(RefCursor& cursor, uint32_t ea) = 0;
    virtual bool nextRefFrom(RefCursor& cursor) = 0;
    /// Nonzero where a walk over a table of function pointers stops.
    virtual bool isTableBoundary(uint32_t ea) = 0;
    /// Full path of the open database.
    virtual std::string databasePath() = 0;
    /// Where the database's addresses lie in the program (a program linked above 4 GiB is
    /// analysed rebased below it); not rebased unless the host knows otherwise.
    virtual AddressOrigin addressOrigin() { return {}; }
    /// A host answering every database query as this one does, from the same database, for
    /// use on another thread while this host and its other views are used on theirs: each
    /// keeps its own iterations (first/next). Its messages go to `ui`. Null when the host
    /// offers none; work that would spread over threads then stays on one.
    virtual std::unique_ptr<HostServices> concurrentView(UserInterface& ui) {
        (void)ui;
        return nullptr;
    }

    // --- user interface -------------------------------------------------------------------
    /// printf-style text for the output window.
    void message(const char* format, ...) QM_PRINTF_FORMAT(2, 3);
    void showMessage(const std::string& text) { ui_->showMessage(text); }
    void print(const std::string& text) override { ui_->showMessage(text); }
    int askForm(const std::string& form, std::vector<FormField>& fields) {
        return ui_->askForm(form, fields);
    }
    std::optional<std::string> askFile(bool forSaving, const std::string& defaultOrMask,
                                       const std::string& prompt) {
        return ui_->askFile(forSaving, defaultOrMask, prompt);
    }
    uint32_t chooseFromList(const ChooserSpec& chooser) { return ui_->chooseFromList(chooser); }
    UserInterface& ui() { return *ui_; }

private:
    UserInterface* ui_;
};

/// printf into a std::string.
std::string formatText(const char* format, ...) QM_PRINTF_FORMAT(1, 2);
std::string formatTextV(const char* format, va_list args);

}  // namespace qm
