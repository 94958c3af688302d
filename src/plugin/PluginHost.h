#pragma once
// HostServices inside the host process: the database half through the functions of the host
// contract (HostContract.h), the user-interface half through the host's dispatcher, one call
// of it per request with the request code first, and the database path read from the host's
// memory.
#include <cstdint>
#include <string>

#include "host/HostServices.h"
#include "plugin/HostContract.h"

#if defined(_WIN32) && defined(__i386__)
#define QM_ENTRYCALL __attribute__((stdcall))
#else
#define QM_ENTRYCALL
#endif

namespace qm {

/// The host's user-interface dispatcher: a C function taking the request code and then the
/// request's arguments (a variable number, so the caller cleans the stack: cdecl), returning
/// a 32-bit value (a count, a row, or the address of a text of the host).
using HostDispatcher = intptr_t (*)(int code, ...);

/// Request codes of the dispatcher.
enum HostRequest : int {
    RequestChooser = 15,   ///< list chooser; its first argument is the chooser kind
    RequestShowMessage = 23,
    RequestAskFile = 25,
    RequestAskForm = 26,
};

/// The multi-column list chooser (the first argument of RequestChooser).
constexpr int MultiColumnChooser = 13;

/// The bytes of the host buffers that receive a chooser's cell texts.
constexpr size_t ChooserCellBytes = 260;

/// The user-interface requests, each one call of the dispatcher.
///
/// - showMessage: (23, "%s", text).
/// - askForm: (26, form text, one pointer per field in order); integer fields (radio groups,
///   check boxes) are int32_t*, text fields char buffers of at least their maximum length
///   (pre-filled with the field's text, NUL-terminated), address fields uint32_t*; confirmed
///   when the low 8 bits of the result are 1.
/// - askFile: (25, for-saving flag, default name or mask, prompt) -> the address of the
///   chosen path (a NUL-terminated text of the host), or 0 when cancelled.
/// - chooseFromList: (15, 13, flags, x0, y0, x1, y1, object, column count, column widths
///   (int32_t array), row-count callback, row-text callback, title, icon, default row, delete,
///   insert, update and edit callbacks (0), enter callback, close callback, popup names (0),
///   icon callback (0)) -> the chosen row from 1, 0 when cancelled. The callbacks are stdcall
///   and get `object` first: row count (object) -> count; row text (object, row, cells), cells
///   an array of column-count pointers to host buffers of ChooserCellBytes bytes (row 0: the
///   column titles); enter (object, row); close (object).
class DispatcherUi : public UserInterface {
public:
    explicit DispatcherUi(HostDispatcher dispatcher) : dispatcher_(dispatcher) {}

    void showMessage(const std::string& text) override;
    int askForm(const std::string& form, std::vector<FormField>& fields) override;
    std::optional<std::string> askFile(bool forSaving, const std::string& defaultOrMask,
                                       const std::string& prompt) override;
    uint32_t chooseFromList(const ChooserSpec& chooser) override;

private:
    HostDispatcher dispatcher_;
};

/// The database half of HostServices through the host contract; databasePath reads the
/// NUL-terminated path at `databasePath` (at most 259 characters).
class ContractHost : public HostServices {
public:
    ContractHost(const HostContract& contract, const char* databasePath, UserInterface& ui)
        : HostServices(ui), c_(contract), databasePath_(databasePath) {}

    uint32_t functionCount() override { return c_.functionCount(); }
    uint32_t functionStartAt(uint32_t n) override { return c_.functionStartAt(n); }
    uint32_t functionStartContaining(uint32_t ea) override { return c_.functionStartContaining(ea); }
    std::string functionName(uint32_t ea) override;
    std::string demangledName(const std::string& name, uint32_t mask) override;
    std::vector<std::string> functionNames(uint32_t start) override;
    std::string stringAt(uint32_t ea) override;
    uint32_t itemEnd(uint32_t ea) override { return c_.itemEnd(ea); }
    uint8_t byteAt(uint32_t ea) override { return static_cast<uint8_t>(c_.byteAt(ea)); }
    uint32_t byteSum(uint32_t ea, uint32_t length) override { return c_.byteSum(ea, length); }
    std::string disassemblyLine(uint32_t ea) override;
    uint32_t firstCodeRefFrom(uint32_t ea) override { return c_.firstCodeRefFrom(ea); }
    uint32_t nextCodeRefFrom(uint32_t ea, uint32_t previous) override { return c_.nextCodeRefFrom(ea, previous); }
    uint32_t firstJumpRefFrom(uint32_t ea) override { return c_.firstJumpRefFrom(ea); }
    uint32_t nextJumpRefFrom(uint32_t ea, uint32_t previous) override { return c_.nextJumpRefFrom(ea, previous); }
    uint32_t firstDataRefFrom(uint32_t ea) override { return c_.firstDataRefFrom(ea); }
    uint32_t firstCodeRefTo(uint32_t ea) override { return c_.firstCodeRefTo(ea); }
    uint32_t nextCodeRefTo(uint32_t ea, uint32_t previous) override { return c_.nextCodeRefTo(ea, previous); }
    uint32_t firstJumpRefTo(uint32_t ea) override { return c_.firstJumpRefTo(ea); }
    uint32_t firstDataRefTo(uint32_t ea) override { return c_.firstDataRefTo(ea); }
    uint32_t nextDataRefTo(uint32_t ea, uint32_t previous) override { return c_.nextDataRefTo(ea, previous); }
    bool firstRefFrom(RefCursor& cursor, uint32_t ea) override;
    bool nextRefFrom(RefCursor& cursor) override;
    bool isTableBoundary(uint32_t ea) override { return c_.isTableBoundary(ea) != 0; }
    std::string databasePath() override;

private:
    HostContract c_;
    const char* databasePath_;
};

/// The 20 bytes of a reference cursor (RefCursorBytes), and back.
void writeRefCursor(const RefCursor& cursor, uint8_t* bytes);
RefCursor readRefCursor(const uint8_t* bytes);

}  // namespace qm
