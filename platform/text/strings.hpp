#pragma once
// Small text helpers shared by every module.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// ASCII case mapping; other bytes stay as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The text without blanks (space, tab, line breaks, form feed, vertical tab) around it.
std::string_view strip(std::string_view text);
// Every occurrence of `from` replaced by `to` in one left-to-right pass: what a replacement
// joins together is not looked at again (removing "/BTC" from "X//BTCBTC" gives "X/BTC"). An
// empty `from` leaves the text as it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// Escapes &, < and > (and ") so that a text from outside shows as written in Telegram HTML.
std::string html_escape(std::string_view text);
// The parts of the text between the separators, in order: n separators give n + 1 parts, empty
// ones included ("a,,b" gives "a", "", "b"; "" gives one empty part). The parts view `text`.
std::vector<std::string_view> split_all(std::string_view text, char separator);
// A text as a message shows it: whole up to `limit` characters; a longer one cut to its first
// `limit` characters followed by "... (<n> characters)", so that a value of megabytes is not
// echoed whole.
std::string shown_text(std::string_view text, std::size_t limit = 64);
// The position of the first byte of `text` that is not part of well-formed UTF-8: a byte that
// begins no sequence (a stray continuation byte, 0xC0, 0xC1, 0xF5 to 0xFF), a sequence cut short,
// an overlong form, a surrogate or a code point above U+10FFFF. None for UTF-8 text (ASCII
// included).
std::optional<std::size_t> utf8_fault_at(std::string_view text);
// A text as a message shows it (shown_text), with each byte that is not part of well-formed UTF-8
// written as \xHH (upper-case hex digits), so that the message itself stays UTF-8 and shows the
// byte: "rs\xE9".
std::string shown_bytes(std::string_view text, std::size_t limit = 64);
// Words as a message lists them: "a", "a and b", "a, b and c"; `last` stands before the last
// word (" or " gives "a, b or c").
std::string listed(const std::vector<std::string>& words, std::string_view last = " and ");

// A yes/no switch of a configuration: "yes" is true, "no" is false, any other text (also "Yes",
// "true", "1" or "") is none, for the reader to refuse with the key and both words allowed.
std::optional<bool> read_yesno(std::string_view text);
// The words a yes/no switch takes, as messages name them.
inline constexpr std::string_view kYesNoWords = "yes or no";

}  // namespace vt
