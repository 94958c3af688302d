#pragma once
// The one way readers and writers fail: a value, or an error that names the file, the byte
// offset where the fault was found (when there is one) and what is wrong. Nothing throws across
// a subsystem boundary; the command line turns an error into one line on standard error.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "containers/Quoting.h"

namespace qm {

/// What went wrong, where. `offset` is a byte offset into `file` when the fault has a place.
struct Error {
    std::string file;               ///< the file concerned; empty when none
    std::optional<uint64_t> offset; ///< byte offset of the fault, when it has one
    std::string what;               ///< the problem, without the file name

    /// The one-line form: "<file>: <what>" (just `what` when no file is named), quoted as every
    /// message quotes a text from input (containers/Quoting.h). Producers that report an
    /// offset say it inside `what` ("damaged analysis file at byte 40: ...").
    std::string text() const { return quotedText(file.empty() ? what : file + ": " + what); }
};

/// A value of type T or an Error.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

/// The result of an operation that yields nothing but may fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

private:
    std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace qm
