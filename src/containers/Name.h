#pragma once
// Names read from input (symbols, imports, function names and their aliases): immutable texts
// shared by every copy. A program may name one long string from thousands of symbols; each
// copy of its Name (in the program, the host database, the features) is one pointer, so the
// memory a run needs follows the distinct names, not the symbols that use them.
#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm {

class Name {
public:
    Name() = default;
    /// A text of its own, shared by the copies of this Name.
    Name(std::string text)
        : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
    Name(const char* text) : Name(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : emptyText(); }
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    std::string_view view() const { return str(); }

    bool empty() const { return !text_; }
    size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    char operator[](size_t i) const { return str()[i]; }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }

    /// True when both are copies of one Name (or both empty).
    bool sameStore(const Name& other) const { return text_ == other.text_; }

    friend bool operator==(const Name& a, const Name& b) { return a.text_ == b.text_ || a.str() == b.str(); }
    friend bool operator==(const Name& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const Name& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Name& a, const char* b) { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const Name& a, const Name& b) { return a.str() <=> b.str(); }
    friend std::strong_ordering operator<=>(const Name& a, const std::string& b) { return a.str() <=> b; }

    friend std::ostream& operator<<(std::ostream& out, const Name& n) { return out << n.str(); }

private:
    static const std::string& emptyText() {
        static const std::string empty;
        return empty;
    }
    std::shared_ptr<const std::string> text_;
};

/// Hands out one Name per distinct text: the second request for a text gets a copy of the
/// first Name. One table serves one reading of an input.
class NameTable {
public:
    Name intern(std::string_view text) {
        if (text.empty()) return {};
        auto it = names_.find(text);
        if (it != names_.end()) return it->second;
        Name name{std::string(text)};
        names_.emplace(name.view(), name);  // the key views the Name's own text, which never moves
        return name;
    }

private:
    std::unordered_map<std::string_view, Name> names_;
};

}  // namespace qm

template <>
struct std::hash<qm::Name> {
    size_t operator()(const qm::Name& n) const noexcept { return std::hash<std::string_view>{}(n.view()); }
};
