#pragma once
// What the remote command methods share: the HTML escape for values from outside, the balance
// fields of an exchange balance entry, and the marker of the step that runs (for the console
// line that names where a failure arose).
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/telegram_client/telegram_client.hpp"

namespace vt::remote {

// A value typed by the user or sent by the exchange, made safe for a Telegram HTML notice.
inline std::string esc(std::string_view text) { return telegram::html_escape(text); }

// An amount of a balance entry. An exchange may leave a field out: `or_zero` counts it as 0,
// `required` fails with a text naming the field.
inline double or_zero(double value) { return value; }
inline double or_zero(const std::optional<double>& value) { return value.value_or(0.0); }
inline double required(double value, const char* /*field*/) { return value; }
inline double required(const std::optional<double>& value, const char* field) {
    if (!value) throw std::out_of_range(std::string("balance entry without \"") + field + "\"");
    return *value;
}

}  // namespace vt::remote

// Marks the source line of the statement that follows, for "exception happened in line: {}".
#define VT_REMOTE_AT(line) ((line) = __LINE__)
