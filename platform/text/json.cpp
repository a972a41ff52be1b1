#include "platform/text/json.hpp"

#include <string>

namespace vt {
namespace {

using json = nlohmann::ordered_json;

// Thrown from the parser's callback at the first array or object beyond the bound.
struct TooDeep {};

}  // namespace

json parse_json(std::string_view text, int max_depth) {
    // The callback sees the depth of the enclosing containers: 0 for the outermost one.
    const json::parser_callback_t bound = [max_depth](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= max_depth)
            throw TooDeep{};
        return true;
    };
    try {
        return json::parse(text, bound);
    } catch (const TooDeep&) {
        throw json::parse_error::create(
            101, 0, "syntax error: arrays and objects nested deeper than " + std::to_string(max_depth) + " levels",
            nullptr);
    } catch (const json::out_of_range& e) {
        // a number beyond the range of a double ("1e400")
        std::string what = e.what();
        if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
        throw json::parse_error::create(101, 0, "syntax error: " + what, nullptr);
    }
}

json parse_json_or_discarded(std::string_view text, int max_depth) {
    try {
        return parse_json(text, max_depth);
    } catch (const json::parse_error&) {
        return json(json::value_t::discarded);
    }
}

std::optional<std::int64_t> json_whole(const json& value) {
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // [-2^63, 2^63): the doubles whose cut whole number an int64 holds
        const double d = value.get<double>();
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace vt
