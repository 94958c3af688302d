// host.exe of the stand-in host: loads the plug-in DLL as a host would and runs it on a JSON
// host database, with the user-interface requests answered from scripted answers.
//
//   host.exe PLUGIN.dll DATABASE.json [--output FILE] [--screen FILE] [--boxes FILE]
//            [--database-path TEXT] [--keep-loaded] ANSWERS...
//
// For each ANSWERS file one run: the plug-in is loaded (once for all runs with --keep-loaded,
// which is how the test shows that a run does not rely on the unload), its descriptor _PLUGIN
// is read and checked as a host checks it, its init entry is called, then its run entry, and
// it is unloaded. The answers are lines in the language of the terminal user interface
// (TerminalUi.h), which this host uses for every form, file prompt and chooser: the screen
// goes to --screen (default: nowhere), the output-window lines to --output (appended, default
// standard output). The message boxes the plug-in shows are not shown: its import of
// MessageBoxA is pointed at a recorder that appends one line per box to --boxes. The database
// path the plug-in reads is DATABASE as given, or --database-path. Exit status 0 when every
// run was made, 2 on a descriptor or setup failure (one line on standard error).
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "host/DatabaseHost.h"
#include "host/JsonDatabase.h"
#include "plugin/HostContract.h"
#include "plugin/PluginHost.h"
#include "ui/FormLanguage.h"
#include "ui/TerminalUi.h"

namespace {

/// What the host has open. The contract's functions and the dispatcher are plain functions,
/// so they find it here.
struct StandIn {
    // Replaced for each answers file, and built on the ui of the same run, so the ui has to be
    // made first.
    std::unique_ptr<qm::DatabaseHost> database;
    std::unique_ptr<qm::TerminalUi> ui;
    // Kept here because askFile hands the plug-in a bare pointer to these characters; the pointer
    // holds until the next prompt that yields a path replaces the text.
    std::string chosenPath;  ///< the text the last file prompt handed out
    FILE* boxes = nullptr;
};
// Set by main before the plug-in is first loaded and cleared after the last run. db() and the
// dispatcher use it without a null check; only recordBox tests it.
StandIn* current = nullptr;

// Returns the exit status for setup failures, so that main can report and leave in one statement.
int fail(const std::string& what) {
    std::fprintf(stderr, "host: %s\n", what.c_str());
    return 2;
}

// Copies as much of text as fits with its terminator and returns the full length, so the caller
// can tell that it was cut: "abcdef" into 4 bytes stores "abc" and returns 6. With a null buffer
// or size 0 nothing is written and only the length comes back; the size test also keeps size - 1
// from wrapping.
uint32_t putText(const std::string& text, char* buffer, uint32_t size) {
    if (buffer && size) {
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<uint32_t>(text.size());
}

// The reference is good for the current run only, since main puts a new DatabaseHost in place for
// the next one.
qm::DatabaseHost& db() { return *current->database; }

// --- the contract -------------------------------------------------------------------------------

uint32_t QM_HOSTCALL functionCount() { return db().functionCount(); }
uint32_t QM_HOSTCALL functionStartAt(uint32_t n) { return db().functionStartAt(n); }
uint32_t QM_HOSTCALL functionStartContaining(uint32_t ea) { return db().functionStartContaining(ea); }
uint32_t QM_HOSTCALL functionName(uint32_t ea, char* b, uint32_t n) { return putText(db().functionName(ea), b, n); }
uint32_t QM_HOSTCALL functionNameAt(uint32_t ea, uint32_t index, char* b, uint32_t n) {
    std::vector<std::string> names = db().functionNames(ea);
    // Past the last name the buffer is left untouched and NoAddress is returned, because 0 would
    // be read as the length of an empty name.
    if (index >= names.size()) return qm::NoAddress;
    return putText(names[index], b, n);
}
uint32_t QM_HOSTCALL demangledName(const char* name, uint32_t mask, char* b, uint32_t n) {
    return putText(db().demangledName(name, mask), b, n);
}
uint32_t QM_HOSTCALL stringAt(uint32_t ea, char* b, uint32_t n) { return putText(db().stringAt(ea), b, n); }
uint32_t QM_HOSTCALL itemEnd(uint32_t ea) { return db().itemEnd(ea); }
uint32_t QM_HOSTCALL byteAt(uint32_t ea) { return db().byteAt(ea); }
uint32_t QM_HOSTCALL byteSum(uint32_t ea, uint32_t length) { return db().byteSum(ea, length); }
uint32_t QM_HOSTCALL disassemblyLine(uint32_t ea, char* b, uint32_t n) {
    return putText(db().disassemblyLine(ea), b, n);
}
uint32_t QM_HOSTCALL firstCodeRefFrom(uint32_t ea) { return db().firstCodeRefFrom(ea); }
uint32_t QM_HOSTCALL nextCodeRefFrom(uint32_t ea, uint32_t p) { return db().nextCodeRefFrom(ea, p); }
uint32_t QM_HOSTCALL firstJumpRefFrom(uint32_t ea) { return db().firstJumpRefFrom(ea); }
uint32_t QM_HOSTCALL nextJumpRefFrom(uint32_t ea, uint32_t p) { return db().nextJumpRefFrom(ea, p); }
uint32_t QM_HOSTCALL firstDataRefFrom(uint32_t ea) { return db().firstDataRefFrom(ea); }
uint32_t QM_HOSTCALL firstCodeRefTo(uint32_t ea) { return db().firstCodeRefTo(ea); }
uint32_t QM_HOSTCALL nextCodeRefTo(uint32_t ea, uint32_t p) { return db().nextCodeRefTo(ea, p); }
uint32_t QM_HOSTCALL firstJumpRefTo(uint32_t ea) { return db().firstJumpRefTo(ea); }
uint32_t QM_HOSTCALL firstDataRefTo(uint32_t ea) { return db().firstDataRefTo(ea); }
uint32_t QM_HOSTCALL nextDataRefTo(uint32_t ea, uint32_t p) { return db().nextDataRefTo(ea, p); }
// The cursor crosses the module boundary as raw bytes: it is decoded, moved by the database and
// encoded again. It is written back even when no reference was found, so the caller's bytes match
// the state the database left.
uint32_t QM_HOSTCALL firstRefFrom(uint8_t* bytes, uint32_t ea) {
    qm::RefCursor cursor = qm::readRefCursor(bytes);
    bool found = db().firstRefFrom(cursor, ea);
    qm::writeRefCursor(cursor, bytes);
    return found ? 1 : 0;
}
// Continues from the bytes alone, so they must have been filled by firstRefFrom before; nothing
// about the walk is kept in this function.
uint32_t QM_HOSTCALL nextRefFrom(uint8_t* bytes) {
    qm::RefCursor cursor = qm::readRefCursor(bytes);
    bool found = db().nextRefFrom(cursor);
    qm::writeRefCursor(cursor, bytes);
    return found ? 1 : 0;
}
uint32_t QM_HOSTCALL isTableBoundary(uint32_t ea) { return db().isTableBoundary(ea) ? 1 : 0; }

// The exports of ida.wll call through these members without a null check, so each one needs its
// function here. A member added to HostContract needs an assignment here as well as an export
// there.
qm::HostContract contract() {
    qm::HostContract c;
    c.functionCount = &functionCount;
    c.functionStartAt = &functionStartAt;
    c.functionStartContaining = &functionStartContaining;
    c.functionName = &functionName;
    c.functionNameAt = &functionNameAt;
    c.demangledName = &demangledName;
    c.stringAt = &stringAt;
    c.itemEnd = &itemEnd;
    c.byteAt = &byteAt;
    c.byteSum = &byteSum;
    c.disassemblyLine = &disassemblyLine;
    c.firstCodeRefFrom = &firstCodeRefFrom;
    c.nextCodeRefFrom = &nextCodeRefFrom;
    c.firstJumpRefFrom = &firstJumpRefFrom;
    c.nextJumpRefFrom = &nextJumpRefFrom;
    c.firstDataRefFrom = &firstDataRefFrom;
    c.firstCodeRefTo = &firstCodeRefTo;
    c.nextCodeRefTo = &nextCodeRefTo;
    c.firstJumpRefTo = &firstJumpRefTo;
    c.firstDataRefTo = &firstDataRefTo;
    c.nextDataRefTo = &nextDataRefTo;
    c.firstRefFrom = &firstRefFrom;
    c.nextRefFrom = &nextRefFrom;
    c.isTableBoundary = &isTableBoundary;
    return c;
}

// --- the dispatcher -----------------------------------------------------------------------------

using RowCount = uint32_t(QM_ENTRYCALL*)(void*);
using RowText = void(QM_ENTRYCALL*)(void*, uint32_t, char* const*);
using RowEnter = void(QM_ENTRYCALL*)(void*, uint32_t);
using Close = void(QM_ENTRYCALL*)(void*);

/// The maximum lengths of the text fields of a form, in order ("<label:A:256:16::>").
std::vector<uint32_t> textLengths(const std::string& form) {
    // Collected in the order of the form, which askForm relies on when it counts text fields. The
    // class [^<>]* keeps a match inside one control, and the first number after ":A:" is the one
    // captured, 256 in the example above.
    std::vector<uint32_t> lengths;
    static const std::regex textField(R"(<[^<>]*:A:(\d+):)");
    for (auto it = std::sregex_iterator(form.begin(), form.end(), textField); it != std::sregex_iterator(); ++it)
        lengths.push_back(static_cast<uint32_t>(std::stoul((*it)[1].str())));
    return lengths;
}

// The form text is the only description of the variable arguments, so it is parsed first and then
// one pointer is taken per control, in control order. Integers and addresses are passed on as
// pointers to the plug-in's own variables; text goes through a string and is copied back at the
// end.
intptr_t askForm(va_list args) {
    std::string form = va_arg(args, const char*);
    qm::Result<qm::ParsedForm> parsed = qm::parseForm(form);
    // Without the controls the number and types of the arguments are unknown, so a form that does
    // not parse gets the same answer as a cancelled one.
    if (!parsed) return 0;
    std::vector<uint32_t> lengths = textLengths(form);
    size_t nextText = 0;
    std::vector<qm::FormField> fields;
    // Sized before the loop because the fields keep addresses of these strings; growing the vector
    // later would move them.
    std::vector<std::string> texts(parsed.value().controls.size());
    // Indexed by control, not by text field: a null entry marks a control that is not text and has
    // nothing to copy back.
    std::vector<char*> buffers(texts.size(), nullptr);
    std::vector<uint32_t> sizes(texts.size(), 0);
    for (size_t k = 0; k < parsed.value().controls.size(); ++k) {
        // Taken for every kind of control; leaving one out would shift all later pointers by one.
        void* ref = va_arg(args, void*);
        switch (parsed.value().controls[k].kind) {
            case qm::FormControl::Kind::RadioGroup:
            case qm::FormControl::Kind::CheckGroup:
            case qm::FormControl::Kind::DecimalNumber:
                fields.push_back(qm::FormField::ofInteger(static_cast<int*>(ref)));
                break;
            case qm::FormControl::Kind::Address:
            case qm::FormControl::Kind::HexNumber:
                fields.push_back(qm::FormField::ofAddress(static_cast<uint32_t*>(ref)));
                break;
            case qm::FormControl::Kind::Text: {
                // Counts text fields only. In a form with a radio group and then texts of 256 and
                // 64, the control k = 2 takes lengths[1], which is 64. A text field for which no
                // length was found gets 256.
                uint32_t size = nextText < lengths.size() ? lengths[nextText] : 256;
                ++nextText;
                buffers[k] = static_cast<char*>(ref);
                sizes[k] = size;
                // Reads at most size - 1 characters, so a buffer without a terminator is not read
                // past its end, and size 0 gives an empty text.
                texts[k].assign(buffers[k], strnlen(buffers[k], size ? size - 1 : 0));
                fields.push_back(qm::FormField::ofText(&texts[k], size));
                break;
            }
        }
    }
    // Any result but 1 leaves before the copy back, so the plug-in's text buffers keep what they
    // held.
    if (current->ui->askForm(form, fields) != 1) return 0;
    // putText cuts an answer that is too long to the size the form declared for that field.
    for (size_t k = 0; k < texts.size(); ++k)
        if (buffers[k]) putText(texts[k], buffers[k], sizes[k]);
    return 1;
}

intptr_t askFile(va_list args) {
    int forSaving = va_arg(args, int);
    std::string mask = va_arg(args, const char*);
    std::string prompt = va_arg(args, const char*);
    std::optional<std::string> path = current->ui->askFile(forSaving != 0, mask, prompt);
    // The 0 reaches the plug-in as a null pointer, which sets a cancelled prompt apart from an
    // empty path.
    if (!path) return 0;
    current->chosenPath = *path;
    return reinterpret_cast<intptr_t>(current->chosenPath.c_str());
}

intptr_t chooseFromList(va_list args) {
    // The argument layout read below is that of the multi-column chooser; any other kind is
    // answered with 0 and its arguments are left unread.
    if (va_arg(args, int) != qm::MultiColumnChooser) return 0;
    qm::ChooserSpec chooser;
    // Only the low byte holds the flags passed on: 0x1234 would give 0x34.
    chooser.flags = static_cast<uint32_t>(va_arg(args, int)) & 0xFF;
    // The four corners have no use on a terminal but must be consumed, or object and everything
    // after it would be read from the wrong place.
    for (int corner = 0; corner < 4; ++corner) (void)va_arg(args, int);
    void* object = va_arg(args, void*);
    int columns = va_arg(args, int);
    const int32_t* widths = va_arg(args, const int32_t*);
    RowCount rowCount = va_arg(args, RowCount);
    RowText rowText = va_arg(args, RowText);
    chooser.title = va_arg(args, const char*);
    (void)va_arg(args, int);  // icon
    chooser.defaultRow = static_cast<uint32_t>(va_arg(args, int));
    for (int unused = 0; unused < 4; ++unused) (void)va_arg(args, void*);  // delete, insert, update, edit
    RowEnter enter = va_arg(args, RowEnter);
    Close close = va_arg(args, Close);
    // Tested before widths is read and before columns is used as a count of buffers, since the
    // value comes straight from the caller.
    if (columns < 1 || columns > 64 || !widths) return 0;
    chooser.widths.assign(widths, widths + columns);
    // The callbacks capture the plug-in's pointers by value, so they do not depend on the argument
    // list. A missing row counter gives an empty list.
    chooser.rowCount = [=] { return rowCount ? rowCount(object) : 0u; };
    chooser.rowText = [=](uint32_t row, std::vector<std::string>& cells) {
        // New zero-filled buffers for each row, one per column, so a cell the plug-in does not
        // write comes out empty and not with the text of an earlier row.
        std::vector<std::vector<char>> buffers(static_cast<size_t>(columns),
                                               std::vector<char>(qm::ChooserCellBytes, '\0'));
        std::vector<char*> pointers;
        for (auto& b : buffers) pointers.push_back(b.data());
        if (rowText) rowText(object, row, pointers.data());
        cells.clear();
        // The length is bounded by the buffer, in case a cell was filled to its last byte without
        // a terminator.
        for (auto& b : buffers) cells.emplace_back(b.data(), strnlen(b.data(), qm::ChooserCellBytes));
    };
    // Left unset when the plug-in passes null, so that no null pointer is called through the
    // wrapper.
    if (enter) chooser.onEnter = [=](uint32_t row) { enter(object, row); };
    if (close) chooser.onClose = [=] { close(object); };
    return static_cast<intptr_t>(current->ui->chooseFromList(chooser));
}

// The one entry for all user-interface requests. The code decides which arguments follow, and each
// helper takes them in the fixed order of its request; a code not listed reads none and returns 0.
intptr_t dispatch(int code, ...) {
    va_list args;
    va_start(args, code);
    intptr_t result = 0;
    switch (code) {
        case qm::RequestShowMessage: {
            const char* format = va_arg(args, const char*);
            current->ui->showMessage(qm::formatTextV(format, args));
            break;
        }
        case qm::RequestAskForm: result = askForm(args); break;
        case qm::RequestAskFile: result = askFile(args); break;
        case qm::RequestChooser: result = chooseFromList(args); break;
        default: break;
    }
    // Each case ends in break so that this is reached. Once a helper has read from its copy of
    // args, the list may only be ended here, not read further.
    va_end(args);
    return result;
}

// --- message boxes ------------------------------------------------------------------------------

int WINAPI recordBox(HWND owner, LPCSTR text, LPCSTR title, UINT type) {
    // The redirected import stays in place as long as the plug-in is loaded, so a box may come
    // when there is no current host; it is then answered but not recorded.
    if (current && current->boxes) {
        std::fprintf(current->boxes, "box owner=%s type=0x%x title=%s text=%s\n", owner ? "window" : "none", type,
                     title ? title : "", text ? text : "");
        // Written out per box, so the lines are in the file even if the run ends abnormally.
        std::fflush(current->boxes);
    }
    // Answers as if the user had pressed OK, so the plug-in goes on without waiting.
    return IDOK;
}

/// Points the import `function` of `dll` in `module`'s import table at `replacement`.
bool redirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    // A module handle is the address the image is mapped at; the offsets in its headers are
    // relative to it.
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return false;
    // The descriptor array has no count; an entry with a zero Name ends it.
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
        // Compared without regard to case, because import tables spell DLL names in different
        // ways, such as USER32.dll.
        if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        // Names and slots are parallel arrays and advance together: the third name belongs to the
        // third slot. The loader has already put function addresses into the slots, so the names
        // are taken from the separate table.
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal holds a number where the others hold the offset of a name, so
            // it must not be followed.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
            DWORD old = 0;
            // The import table may lie in read-only memory; the slot is made writable for the one
            // store and then given its former protection.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) return false;
            slots->u1.Function = reinterpret_cast<uintptr_t>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}

// --- the plug-in --------------------------------------------------------------------------------

using InitEntry = int(QM_ENTRYCALL*)();
using RunEntry = void(QM_ENTRYCALL*)(int);

/// The descriptor's fields, read one by one: two 32-bit words, then seven pointers (32-bit in
/// the 32-bit host, 64-bit in the 64-bit test build), as words 2 to 8.
struct Descriptor {
    uintptr_t words[9];
    const char* text(int k) const { return reinterpret_cast<const char*>(words[k]); }
    void read(const unsigned char* bytes) {
        uint32_t head[2];
        std::memcpy(head, bytes, sizeof head);
        words[0] = head[0];
        words[1] = head[1];
        for (int k = 2; k < 9; ++k) std::memcpy(&words[k], bytes + 8 + (k - 2) * sizeof(void*), sizeof(void*));
    }
};

// Returns the first mismatch as a message, or an empty string when the descriptor is accepted.
std::string checkDescriptor(const Descriptor& d) {
    if (d.words[0] != 76) return "interface version " + std::to_string(d.words[0]) + ", not 76";
    if (d.words[1] != 8) return "flags " + std::to_string(d.words[1]) + ", not 8";
    if (!d.words[2]) return "no init entry";
    if (d.words[3]) return "a termination entry where none is expected";
    if (!d.words[4]) return "no run entry";
    if (!d.words[5] || !d.words[6]) return "comment or help not filled in at load";
    if (!d.words[7] || std::strcmp(d.text(7), "quillmere v1.01b r1") != 0) return "wanted name is not quillmere v1.01b r1";
    if (!d.words[8] || std::strcmp(d.text(8), "Ctrl-F11") != 0) return "wanted hot key is not Ctrl-F11";
    return {};
}

/// Loads the plug-in, reads and checks its descriptor, redirects its message boxes.
HMODULE loadPlugin(const std::string& path, Descriptor& d, std::string& error) {
    HMODULE plugin = LoadLibraryA(path.c_str());
    if (!plugin) {
        error = "cannot load " + path;
        return nullptr;
    }
    const void* exported = reinterpret_cast<const void*>(GetProcAddress(plugin, "_PLUGIN"));
    if (!exported) {
        error = path + " exports no _PLUGIN";
    } else {
        d.read(static_cast<const unsigned char*>(exported));
        error = checkDescriptor(d);
        if (error.empty() && !redirectImport(plugin, "user32.dll", "MessageBoxA", reinterpret_cast<void*>(&recordBox)))
            error = path + " does not import MessageBoxA";
    }
    if (!error.empty()) {
        FreeLibrary(plugin);
        return nullptr;
    }
    return plugin;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string output, screen, boxes, shownPath;
    bool keepLoaded = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 < args.size()) into = args[++i];
        };
        if (a == "--output") value(output);
        else if (a == "--screen") value(screen);
        else if (a == "--boxes") value(boxes);
        else if (a == "--database-path") value(shownPath);
        else if (a == "--keep-loaded") keepLoaded = true;
        else positional.push_back(a);
    }
    if (positional.size() < 3) return fail("usage: host.exe PLUGIN.dll DATABASE.json [options] ANSWERS...");
    const std::string pluginPath = positional[0];
    const std::string databaseFile = positional[1];
    if (shownPath.empty()) shownPath = databaseFile;

    qm::Result<qm::HostDatabase> read = qm::readHostDatabaseFile(databaseFile);
    if (!read) return fail(read.error().text());
    HMODULE kernel = LoadLibraryA("ida.wll");
    if (!kernel) return fail("cannot load ida.wll");
    using Install = int (*)(qm::HostDispatcher, const char*, const qm::HostContract*);
    auto install = reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(kernel, "qmstandin_install")));
    qm::HostContract answers = contract();
    if (!install || !install(&dispatch, shownPath.c_str(), &answers))
        return fail("ida.wll cannot place the dispatcher and the database path at their offsets");

    FILE* out = output.empty() ? stdout : std::fopen(output.c_str(), "ab");
    FILE* scr = std::fopen(screen.empty() ? "NUL" : screen.c_str(), "ab");
    StandIn host;
    host.boxes = boxes.empty() ? stderr : std::fopen(boxes.c_str(), "ab");
    if (!out || !scr || !host.boxes) return fail("cannot open the output, screen or boxes file");
    // The database's own answers; its path is the one the plug-in reads from ida.wll.
    qm::HostDatabase database = std::move(read).value();
    database.path = shownPath;
    current = &host;

    HMODULE plugin = nullptr;
    Descriptor d{};
    std::string error;
    for (size_t run = 2; run < positional.size(); ++run) {
        FILE* in = std::fopen(positional[run].c_str(), "rb");
        if (!in) return fail("cannot open " + positional[run]);
        host.ui = std::make_unique<qm::TerminalUi>(in, scr, out);
        host.database = std::make_unique<qm::DatabaseHost>(database, *host.ui);
        if (!plugin && !(plugin = loadPlugin(pluginPath, d, error))) return fail(error);
        auto init = reinterpret_cast<InitEntry>(d.words[2]);
        auto runEntry = reinterpret_cast<RunEntry>(d.words[4]);
        if (init() != 1) return fail("init did not return 1");
        runEntry(0);
        if (!keepLoaded || run + 1 == positional.size()) {
            FreeLibrary(plugin);
            plugin = nullptr;
        }
        host.ui.reset();
        std::fclose(in);
    }
    current = nullptr;
    std::fflush(out);
    return 0;
}
