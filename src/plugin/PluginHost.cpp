/*
 * Carries requests between the program's own types and the host's plain C interface.
 * `DispatcherUi` sends messages, forms, file prompts and choosers through one variadic dispatcher,
 * copying values into local buffers before the call and back afterwards. `ContractHost` calls the
 * resolved contract functions, fetching texts through `askText` and passing reference cursors as
 * packed bytes. While a chooser is shown, the host calls back into the four chooser functions,
 * which reach the current `ChooserSpec` through the object pointer.
 */
#include "plugin/PluginHost.h"

#include <cstring>
#include <vector>

namespace qm {

namespace {

/// The longest text taken from the host through the contract; a longer one is cut.
constexpr uint32_t MaxHostText = 1u << 20;

/// A text of the contract: asked into a buffer of 256 bytes first, again into one that holds
/// the whole text when that was too small.
template <typename Ask>
std::string askText(Ask ask) {
    // A returned length equal to the buffer size already means a cut text, as the NUL needs a byte
    // too: 255 fits, 256 does not. For a text of 300 the second buffer has 301 bytes.
    std::vector<char> buffer(256);
    uint32_t length = ask(buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (length >= buffer.size()) {
        if (length > MaxHostText) length = MaxHostText;
        buffer.assign(length + 1, '\0');
        length = ask(buffer.data(), static_cast<uint32_t>(buffer.size()));
        // The second answer can still exceed the buffer, when the text passes `MaxHostText` or has
        // grown between the two calls. The length is then limited to what the buffer can hold.
        if (length >= buffer.size()) length = static_cast<uint32_t>(buffer.size() - 1);
    }
    // Stops at the first NUL, so a reported length greater than the text really written adds no
    // padding to the result.
    return std::string(buffer.data(), strnlen(buffer.data(), length));
}

// Stores the low byte first whatever the machine's own order or the alignment of `at`: 0x12345678
// becomes 78 56 34 12.
void putWord(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened to unsigned before its shift; as a plain int, a high byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t getWord(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

/// The most fields a form may have: the dispatcher is always given this many field pointers
/// (the unused ones null), which a variadic callee ignores.
constexpr size_t MaxFormFields = 8;

/// The object a chooser's callbacks get back: the chooser being shown.
struct ChooserCall {
    // Borrowed from the caller of `chooseFromList`, so it must outlive the dispatcher call.
    const ChooserSpec* chooser;
    size_t columns;
};

uint32_t QM_ENTRYCALL chooserRowCount(void* object) {
    const ChooserCall* call = static_cast<const ChooserCall*>(object);
    // A chooser without a row count callback is shown as empty.
    return call->chooser->rowCount ? call->chooser->rowCount() : 0;
}

void QM_ENTRYCALL chooserRowText(void* object, uint32_t row, char* const* cells) {
    const ChooserCall* call = static_cast<const ChooserCall*>(object);
    std::vector<std::string> texts(call->columns);
    if (call->chooser->rowText) call->chooser->rowText(row, texts);
    // The host may pass no cell array, or null for single cells; those columns are left out. The
    // size check on `texts` covers a callback that shortened the vector, and the missing cells
    // become empty.
    for (size_t k = 0; k < call->columns && cells; ++k) {
        if (!cells[k]) continue;
        const std::string& text = k < texts.size() ? texts[k] : std::string();
        // Longer texts are cut to leave room for the NUL in a cell of `ChooserCellBytes`.
        size_t n = text.size() < ChooserCellBytes - 1 ? text.size() : ChooserCellBytes - 1;
        std::memcpy(cells[k], text.data(), n);
        cells[k][n] = '\0';
    }
}

void QM_ENTRYCALL chooserEnter(void* object, uint32_t row) {
    const ChooserCall* call = static_cast<const ChooserCall*>(object);
    if (call->chooser->onEnter) call->chooser->onEnter(row);
}

void QM_ENTRYCALL chooserClose(void* object) {
    const ChooserCall* call = static_cast<const ChooserCall*>(object);
    if (call->chooser->onClose) call->chooser->onClose();
}

}  // namespace

// The offsets must match those in `readRefCursor` and add up to `RefCursorBytes`. The signed
// fields travel as their 32-bit patterns, so -1 goes out as 0xFFFFFFFF and comes back as -1.
void writeRefCursor(const RefCursor& cursor, uint8_t* bytes) {
    putWord(bytes, cursor.from);
    putWord(bytes + 4, cursor.position);
    putWord(bytes + 8, cursor.target);
    putWord(bytes + 12, static_cast<uint32_t>(cursor.code));
    putWord(bytes + 16, static_cast<uint32_t>(cursor.type));
}

RefCursor readRefCursor(const uint8_t* bytes) {
    RefCursor cursor;
    cursor.from = getWord(bytes);
    cursor.position = getWord(bytes + 4);
    cursor.target = getWord(bytes + 8);
    cursor.code = static_cast<int>(getWord(bytes + 12));
    cursor.type = static_cast<int>(getWord(bytes + 16));
    return cursor;
}

// --- user interface ---------------------------------------------------------------------------

void DispatcherUi::showMessage(const std::string& text) { dispatcher_(RequestShowMessage, "%s", text.c_str()); }

int DispatcherUi::askForm(const std::string& form, std::vector<FormField>& fields) {
    // The dispatcher call below has a fixed number of pointer arguments, so a longer form is
    // refused before anything is shown. The caller sees the same 0 as for a form that was not
    // confirmed.
    if (fields.size() > MaxFormFields) return 0;
    // All three vectors get their full size up front, because `refs` keeps pointers into them that
    // a later growth would invalidate.
    std::vector<int32_t> integers(fields.size());
    std::vector<uint32_t> addresses(fields.size());
    std::vector<std::vector<char>> texts(fields.size());
    void* refs[MaxFormFields] = {};
    for (size_t k = 0; k < fields.size(); ++k) {
        const FormField& f = fields[k];
        switch (f.kind) {
            case FormField::Kind::Integer:
                integers[k] = *f.integer;
                refs[k] = &integers[k];
                break;
            case FormField::Kind::Address:
                addresses[k] = *f.address;
                refs[k] = &addresses[k];
                break;
            case FormField::Kind::Text: {
                // A path buffer at least, so that a host writing a whole path stays inside it.
                size_t size = f.maxLength < 260 ? 260 : f.maxLength;
                texts[k].assign(size, '\0');
                // Leaves room for the NUL within `maxLength`: with a limit of 10, a text of 12
                // characters is cut to 9. A limit of 0 gives an empty start text.
                size_t n = f.text->size() < f.maxLength ? f.text->size() : (f.maxLength ? f.maxLength - 1 : 0);
                std::memcpy(texts[k].data(), f.text->data(), n);
                refs[k] = texts[k].data();
                break;
            }
        }
    }
    intptr_t result = dispatcher_(RequestAskForm, form.c_str(), refs[0], refs[1], refs[2], refs[3], refs[4],
                                  refs[5], refs[6], refs[7]);
    // Only the low byte of the answer counts, and only 1 accepts the form. On any other answer the
    // caller's fields keep their old values, since the host wrote into the local copies alone.
    if ((result & 0xFF) != 1) return 0;
    for (size_t k = 0; k < fields.size(); ++k) {
        FormField& f = fields[k];
        switch (f.kind) {
            case FormField::Kind::Integer: *f.integer = integers[k]; break;
            case FormField::Kind::Address: *f.address = addresses[k]; break;
            case FormField::Kind::Text: {
                // The buffer may be larger than the field's limit, so what the host wrote is cut
                // again here to `maxLength` - 1 characters.
                size_t limit = f.maxLength ? f.maxLength - 1 : 0;
                f.text->assign(texts[k].data(), strnlen(texts[k].data(), limit));
                break;
            }
        }
    }
    return 1;
}

std::optional<std::string> DispatcherUi::askFile(bool forSaving, const std::string& defaultOrMask,
                                                 const std::string& prompt) {
    intptr_t result = dispatcher_(RequestAskFile, forSaving ? 1 : 0, defaultOrMask.c_str(), prompt.c_str());
    // Zero means that no file was chosen, which the caller can tell apart from an empty path.
    if (result == 0) return std::nullopt;
    const char* path = reinterpret_cast<const char*>(result);
    // The path is copied at once, so the result does not depend on how long the host keeps its
    // buffer.
    return std::string(path, strnlen(path, 259));
}

uint32_t DispatcherUi::chooseFromList(const ChooserSpec& chooser) {
    std::vector<int32_t> widths(chooser.widths.begin(), chooser.widths.end());
    // At least one column is needed, since the number of widths is also the number of cells per
    // row.
    if (widths.empty()) widths.push_back(40);
    // Lives in this stack frame, so the callbacks may use it only until the dispatcher returns.
    ChooserCall call{&chooser, widths.size()};
    const int32_t none = -1;
    intptr_t result = dispatcher_(
        RequestChooser, MultiColumnChooser, static_cast<int>(chooser.flags & 0xFF), none, none, none, none,
        static_cast<void*>(&call), static_cast<int>(widths.size()), widths.data(), &chooserRowCount, &chooserRowText,
        chooser.title.c_str(), none, static_cast<int>(chooser.defaultRow), nullptr, nullptr, nullptr, nullptr,
        &chooserEnter, &chooserClose, nullptr, nullptr);
    return static_cast<uint32_t>(result);
}

// --- database ---------------------------------------------------------------------------------

std::string ContractHost::functionName(uint32_t ea) {
    return askText([&](char* b, uint32_t n) { return c_.functionName(ea, b, n); });
}

std::string ContractHost::demangledName(const std::string& name, uint32_t mask) {
    return askText([&](char* b, uint32_t n) { return c_.demangledName(name.c_str(), mask, b, n); });
}

std::vector<std::string> ContractHost::functionNames(uint32_t start) {
    std::vector<std::string> names;
    // A host answers NoAddress past its last name; a hostile one is stopped after 4096.
    for (uint32_t index = 0; index < 4096; ++index) {
        bool present = true;
        std::string name = askText([&](char* b, uint32_t n) {
            uint32_t length = c_.functionNameAt(start, index, b, n);
            if (length == NoAddress) {
                present = false;
                if (n) b[0] = '\0';
                // A length of 0 keeps `askText` from taking NoAddress for a very long text and
                // asking again. `present` is what tells the end of the list from a name that is
                // merely empty.
                return 0u;
            }
            return length;
        });
        if (!present) break;
        names.push_back(std::move(name));
    }
    return names;
}

std::string ContractHost::stringAt(uint32_t ea) {
    std::string text = askText([&](char* b, uint32_t n) { return c_.stringAt(ea, b, n); });
    // `askText` allows far longer texts in general; literals have this limit of their own.
    if (text.size() > MaxStringLiteral) text.resize(MaxStringLiteral);
    return text;
}

std::string ContractHost::disassemblyLine(uint32_t ea) {
    return askText([&](char* b, uint32_t n) { return c_.disassemblyLine(ea, b, n); });
}

bool ContractHost::firstRefFrom(RefCursor& cursor, uint32_t ea) {
    uint8_t bytes[RefCursorBytes];
    writeRefCursor(cursor, bytes);
    bool found = c_.firstRefFrom(bytes, ea) != 0;
    // The host keeps its place in the cursor bytes, so they are read back even when nothing was
    // found. `nextRefFrom` continues from what is stored here, and the caller must pass the same
    // cursor on unchanged.
    cursor = readRefCursor(bytes);
    return found;
}

bool ContractHost::nextRefFrom(RefCursor& cursor) {
    uint8_t bytes[RefCursorBytes];
    writeRefCursor(cursor, bytes);
    bool found = c_.nextRefFrom(bytes) != 0;
    cursor = readRefCursor(bytes);
    return found;
}

std::string ContractHost::databasePath() {
    // Without a path pointer the answer is an empty string. Otherwise the host's memory is read
    // anew on each call, up to 259 characters.
    if (!databasePath_) return {};
    return std::string(databasePath_, strnlen(databasePath_, 259));
}

}  // namespace qm
