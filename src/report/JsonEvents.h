#pragma once
// A reader of the events of a JSON text (nlohmann's SAX interface) that passes over every
// event it is not given, for the readers that follow only part of a text (its nesting, one
// field of each row) without building it as a tree. A text that is not JSON stops it, with
// `problem` saying where.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace qm {

class JsonEvents : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    /// The first problem found; empty while there is none.
    std::string problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        problem = "not JSON (at byte " + std::to_string(position) + ")";
        return false;
    }
};

}  // namespace qm
