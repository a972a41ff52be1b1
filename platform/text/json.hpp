#pragma once
// JSON read from outside (exchange and Bot API answers, price-service answers, strategy
// parameter and secrets files). Key order is kept. Arrays and objects nested deeper than a sane
// bound are refused while parsing, so no later copy, comparison or text of the value can run
// out of stack; a number beyond the range of a double is refused as well. Both count as an
// invalid text, like a syntax error.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vt {

// The deepest nesting of arrays and objects accepted ("[[1]]" is nested 2 levels deep).
inline constexpr int kJsonMaxDepth = 64;

// Parses `text`. Any invalid text throws nlohmann::ordered_json::parse_error.
nlohmann::ordered_json parse_json(std::string_view text, int max_depth = kJsonMaxDepth);

// The same, but an invalid text gives a discarded value (is_discarded()) instead.
nlohmann::ordered_json parse_json_or_discarded(std::string_view text, int max_depth = kJsonMaxDepth);

// The whole number of a JSON number when it lies in the 64-bit range (a fraction is cut off);
// nullopt for anything else, so that no out-of-range value is ever converted.
std::optional<std::int64_t> json_whole(const nlohmann::ordered_json& value);

}  // namespace vt
