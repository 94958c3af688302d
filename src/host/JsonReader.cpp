// Reading the JSON host database: nlohmann-json's SAX parser feeds a reader that keeps the
// heading fields, takes the two long lists ("functions", "items") one element at a time and
// hands each element to the checks (JsonChecks), so that a file of millions of items never
// stands in memory as one JSON tree. Input is hostile: nesting is bounded, and the first
// fault ends the contents while the rest of the text is still checked for its syntax.
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "io/FileIO.h"
#include "host/JsonChecks.h"
#include "host/JsonDatabase.h"

namespace qm {

namespace {

using namespace hostjson;

// Counts open objects and arrays together, including those being skipped. The outer object is
// depth 1, the "items" list 2, an item 3 and a list inside that item 4; the 257th nested opening
// is refused.
constexpr int DepthLimit = 256;

/// Builds one JSON value from parser events (used for each list element and small field).
class ValueBuilder {
public:
    bool active() const { return active_; }
    void begin() {
        active_ = true;
        done_ = false;
        root_ = json();
        stack_.clear();
    }
    bool done() const { return done_; }
    json& value() { return root_; }
    void finish() { active_ = false; }

    void scalar(json v) { place(std::move(v)); }
    // The container is placed in its parent first and the stack keeps its address there, so later
    // children are written straight into the final tree and nothing is copied on close.
    void open(json v) { stack_.push_back(place(std::move(v))); }
    void key(std::string k) { key_ = std::move(k); }
    void close() {
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
    }

private:
    // Puts a value where the next one belongs and returns its address: as the root, at the end of
    // the open array, or under the last key of the open object. Growing an array can move its
    // earlier elements, but those are closed by then; the stack holds only the chain of open
    // containers, so its pointers stay good.
    json* place(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            // A scalar root is complete at once, while a container root is complete only when
            // close() empties the stack.
            if (!root_.is_structured()) done_ = true;
            return &root_;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        // A key repeated in one object finds its existing slot again, so the last value wins.
        json& slot = top[key_];
        slot = std::move(v);
        return &slot;
    }

    bool active_ = false;
    bool done_ = false;
    json root_;
    // Points into root_, outermost container first; the last entry receives the next value.
    std::vector<json*> stack_;
    // One string is enough for all levels: a value is placed right after its key, before a nested
    // key can overwrite it.
    std::string key_;
};

/// Parser events for a whole database file. The two long lists are taken one element at a
/// time, so a file of millions of items never stands in memory as one JSON tree.
class DatabaseReader : public nlohmann::json_sax<json> {
public:
    // Keeps a reference and fills the database as parsing goes on, so `db` must outlive the reader
    // and is only partly filled when parsing stops early.
    explicit DatabaseReader(HostDatabase& db) : db_(db) {}

    std::string syntaxError;
    std::string topError;      // the top level is not an object, or nested too deeply
    std::string contentError;  // first fault in the database's contents
    std::optional<uint64_t> syntaxOffset;  // where the syntax error was found
    DatabaseHeading heading;

    bool null() override {
        // The scalar events share one pattern. Directly inside an item the value goes into its
        // slot in fields_, or is dropped if the key is unknown; anywhere else it becomes a json
        // value for scalar() to route.
        if (FieldValue* f = directField()) f->kind = FieldValue::Kind::Null;
        return inItemFields() ? true : scalar(json());
    }
    bool boolean(bool v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Bool;
            f->boolean = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    bool number_integer(number_integer_t v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Integer;
            f->integerValue = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Unsigned;
            f->unsignedValue = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    bool number_float(number_float_t v, const string_t&) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::Float;
            f->floatValue = v;
        }
        return inItemFields() ? true : scalar(json(v));
    }
    bool string(string_t& v) override {
        if (FieldValue* f = directField()) {
            f->kind = FieldValue::Kind::String;
            f->text = v;
        }
        return inItemFields() ? true : scalar(json(std::move(v)));
    }
    // JSON text has no binary values, but the parser interface requires the handler; such a value
    // would count as null.
    bool binary(binary_t&) override {
        if (FieldValue* f = directField()) f->kind = FieldValue::Kind::Null;
        return inItemFields() ? true : scalar(json());
    }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // Keys inside a skipped value must not replace key_ or itemKey_, which still belong to the
        // enclosing object.
        if (skipDepth_ > 0) return true;
        if (builder_.active()) {
            builder_.key(std::move(k));
            return true;
        }
        if (place_ == Place::Item) {
            // The name is turned into an index once, here; a negative index makes the value that
            // follows be dropped or skipped.
            itemKey_ = ItemFields::nameIndex(k);
            return true;
        }
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // The library's message begins with a bracketed exception id; only the text after "] " is
        // kept, or the whole message if there is no such prefix.
        size_t cut = what.find("] ");
        syntaxError = cut == std::string::npos ? what : what.substr(cut + 2);
        syntaxOffset = position;
        return false;
    }

private:
    // Where the parser stands outside any built or skipped value. The outer brace leads from
    // Outside to Top, the array of "functions" or "items" to List, and an object in "items" to
    // Item. A function object stays at List, because the builder collects it whole.
    enum class Place { Outside, Top, List, Item };

    /// True while the parser stands directly inside an item object (not inside one of its
    /// fields' lists): its scalar fields are taken without building a tree.
    bool inItemFields() const {
        // place_ stays Item while a field's own list is built or skipped, so the other two tests
        // are needed to keep the scalars of that list from overwriting the field.
        return place_ == Place::Item && skipDepth_ == 0 && !builder_.active();
    }
    FieldValue* directField() {
        if (!inItemFields() || itemKey_ < 0) return nullptr;
        return &fields_.values[itemKey_];
    }
    enum class ListKind { None, Functions, Items };

    // Returning false makes the parser stop at once, so unlike a content fault this leaves the
    // rest of the text unread.
    bool tooDeep() {
        topError = "nested too deeply";
        return false;
    }

    // Routes a scalar in a fixed order: dropped inside a skipped value, added to the tree being
    // built, otherwise handled by place. Scalars directly inside an item have already been taken
    // by the event handlers.
    bool scalar(json v) {
        if (skipDepth_ > 0) return true;
        if (builder_.active()) {
            builder_.scalar(std::move(v));
            return true;
        }
        switch (place_) {
            case Place::Outside:
                topError = "the top level is not an object";
                return false;
            case Place::Top: topField(v); return true;
            case Place::List: element(v); return true;
            case Place::Item: return true;
        }
        return true;
    }

    bool open(json v) {
        if (++depth_ > DepthLimit) return tooDeep();
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        if (builder_.active()) {
            builder_.open(std::move(v));
            return true;
        }
        switch (place_) {
            case Place::Outside:
                if (!v.is_object()) {
                    topError = "the top level is not an object";
                    return false;
                }
                place_ = Place::Top;
                return true;
            case Place::Top:
                if (v.is_array() && (key_ == "functions" || key_ == "items")) {
                    ListKind kind = key_ == "functions" ? ListKind::Functions : ListKind::Items;
                    bool& seen = kind == ListKind::Functions ? sawFunctions_ : sawItems_;
                    if (seen) noteContent("\"" + key_ + "\" appears twice");
                    seen = true;
                    list_ = kind;
                    place_ = Place::List;
                    return true;
                }
                if (key_ == "format" || key_ == "version" || key_ == "demangled" ||
                    key_ == "strings" || key_ == "rebased" ||
                    key_ == "functions" || key_ == "items") {
                    builder_.begin();
                    builder_.open(std::move(v));
                    return true;
                }
                skipDepth_ = 1;  // a field this reader does not know
                return true;
            case Place::List:
                if (!contentError.empty()) {
                    skipDepth_ = 1;  // the file is refused already; only its syntax matters
                    return true;
                }
                if (list_ == ListKind::Items && v.is_object()) {
                    fields_.reset();
                    itemKey_ = -1;
                    place_ = Place::Item;
                    return true;
                }
                builder_.begin();
                builder_.open(std::move(v));
                return true;
            case Place::Item:
                if (itemKey_ < 0) {
                    skipDepth_ = 1;  // a field items do not have
                    return true;
                }
                builder_.begin();
                builder_.open(std::move(v));
                return true;
        }
        return true;
    }

    bool close() {
        --depth_;
        if (skipDepth_ > 0) {
            if (--skipDepth_ == 0) {
                if (place_ == Place::List) ++index_;
            }
            return true;
        }
        if (builder_.active()) {
            builder_.close();
            if (builder_.done()) {
                builder_.finish();
                if (place_ == Place::Top) {
                    topField(builder_.value());
                } else if (place_ == Place::Item) {
                    // itemKey_ still names the field whose value has just closed, since keys
                    // inside that value went to the builder.
                    FieldValue& f = fields_.values[itemKey_];
                    f.kind = FieldValue::Kind::Tree;
                    f.tree = std::move(builder_.value());
                } else {
                    element(builder_.value());
                }
            }
            return true;
        }
        if (place_ == Place::Item) {
            // Only the item's own closing brace gets here; the closings of its nested values were
            // handled above.
            place_ = Place::List;
            item();
            return true;
        }
        if (place_ == Place::List) {
            place_ = Place::Top;
            list_ = ListKind::None;
            // Restarts the numbering, so that error messages for the next list count from 0 again.
            index_ = 0;
            return true;
        }
        if (place_ == Place::Top) place_ = Place::Outside;
        return true;
    }

    // Keeps the first fault only. Parsing goes on afterwards, so a later syntax error can still be
    // found and is reported in its place.
    void noteContent(const std::string& e) {
        if (contentError.empty()) contentError = e;
    }
    void noteContent(const Status& status) {
        if (!status) noteContent(status.error().what);
    }

    void topField(json& v) {
        if (key_ == "format") {
            heading.sawFormat = true;
            heading.format = std::move(v);
        } else if (key_ == "version") {
            heading.sawVersion = true;
            heading.version = std::move(v);
        } else if (key_ == "demangled") {
            noteContent(checkDemangled(v, db_.demangled));
        } else if (key_ == "strings") {
            if (!v.is_null()) noteContent(checkStrings(v, db_.strings));
        } else if (key_ == "rebased") {
            if (!v.is_null()) noteContent(checkOrigin(v, db_.origin));
        } else if (key_ == "functions" || key_ == "items") {
            if (!v.is_null()) noteContent("\"" + key_ + "\": not a list");
        }
    }

    void element(const json& v) {
        // Taken before any return, so the index is the element's position in the file, not the
        // number of elements kept.
        size_t index = index_++;
        if (!contentError.empty()) return;
        if (list_ == ListKind::Functions) {
            Result<HostFunction> f = checkFunction(v, index);
            if (!f) {
                noteContent(f.error().what);
                return;
            }
            db_.functions.push_back(std::move(f).value());
            return;
        }
        // Objects in "items" go through item() instead, so whatever arrives here for that list is
        // a fault: "items": [5] gives "item 0: not an object".
        noteContent("item " + std::to_string(index) + ": not an object");
    }

    /// The item object whose fields were just read.
    void item() {
        size_t index = index_++;
        if (!contentError.empty()) return;
        Result<HostItem> item = checkItem(fields_, index);
        if (!item) {
            noteContent(item.error().what);
            return;
        }
        // Comparing with the last kept item is enough to reach the direct predecessor, since after
        // a first fault no further item is added.
        if (!db_.items.empty()) {
            Status order = checkItemOrder(db_.items.back(), item.value(), index);
            if (!order) {
                noteContent(order);
                return;
            }
        }
        db_.items.push_back(std::move(item).value());
    }

    HostDatabase& db_;
    ValueBuilder builder_;
    Place place_ = Place::Outside;
    ListKind list_ = ListKind::None;
    std::string key_;
    size_t index_ = 0;
    int depth_ = 0;
    int skipDepth_ = 0;
    bool sawFunctions_ = false;
    bool sawItems_ = false;
    ItemFields fields_;
    int itemKey_ = -1;
};

}  // namespace
Result<HostDatabase> parseHostDatabase(const std::string& text, const std::string& path) {
    // Every refusal carries the path here, which is why the reader's own messages leave it out;
    // only a syntax error passes an offset.
    auto refused = [&](std::string what, std::optional<uint64_t> offset = std::nullopt) {
        return Result<HostDatabase>(Error{path, offset, std::move(what)});
    };
    HostDatabase parsed;
    parsed.path = path;
    DatabaseReader reader(parsed);
    bool ok = false;
    try {
        ok = json::sax_parse(text.data(), text.data() + text.size(), &reader);
    } catch (const std::bad_alloc&) {
        throw;  // memory running out is the command's one line, not a fault of the file
    } catch (const std::exception& e) {
        // The parser reports through the reader; what else it throws ends up here.
        return refused(std::string("cannot be read: ") + e.what());
    }
    // The order of these tests decides which fault is named. Syntax comes first, then the top
    // level, then the heading, and contents last, so a file with a wrong heading and a bad item is
    // refused for its heading.
    if (!reader.syntaxError.empty())
        return refused("not valid JSON: " + reader.syntaxError, reader.syntaxOffset);
    if (!reader.topError.empty()) return refused("not a quillmere-db file: " + reader.topError);
    if (!ok) return refused("not valid JSON");
    if (Status heading = checkHeading(reader.heading); !heading) return refused(heading.error().what);
    if (!reader.contentError.empty()) return refused(reader.contentError);
    return parsed;
}

Result<HostDatabase> readHostDatabaseFile(const std::string& path) {
    Result<std::string> text = readWholeFile(path);
    // A read failure is passed on as readWholeFile reported it; `path` is added only to faults
    // found in the text.
    if (!text) return text.error();
    return parseHostDatabase(text.value(), path);
}

}  // namespace qm
