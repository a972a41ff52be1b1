/*
 * Turns a strategy's timing texts into seconds and checks them. A time text is "<number><m|h|d>":
 * the unit letter is stripped, the rest is read as a whole number, and the result is multiplied by
 * the unit's seconds with an overflow check. The StratTimeTable constructor checks, in order, the
 * candle length, the buy interval and the sell interval, then that each interval is a whole
 * multiple of the candle length, and ends the program at the first failure.
 */
#include "vthelper/strattimetable.hpp"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vthelper/common.hpp"
#include "vthelper/internal.hpp"

namespace vt {
namespace {

// The only candle lengths accepted, matched exactly, so "60m" or "1H" are refused even though they
// would convert.
constexpr std::array<std::string_view, 8> kCandleLengths = {"1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d"};

// Checks only the last letter, not the digits before it: "xh" passes here and its number is left
// to parse_int in timetext2seconds.
bool has_unit(const std::string& text) {
    if (text.empty()) return false;
    char u = text.back();
    return u == 'm' || u == 'h' || u == 'd';
}

// The number part of "<number><unit>" (every unit letter removed) and the seconds of one unit.
std::pair<std::string, std::int64_t> timetext_parts(std::string_view text) {
    // Text must not be empty, because back() is read unchecked. Example: "15m" gives unit 'm',
    // factor 60 and rest "15"; "4hh" also gives rest "4".
    const char unit = text.back();
    const std::int64_t factor = unit == 'm' ? 60 : unit == 'h' ? 3600 : 86400;
    std::string rest;
    rest.reserve(text.size());
    for (char c : text)
        if (c != unit) rest += c;
    return {std::move(rest), factor};
}

// "<number><unit>" to seconds: every unit letter is removed and the rest read as a whole number.
std::int64_t timetext2seconds(const std::string& text) {
    const auto [rest, factor] = timetext_parts(text);
    std::int64_t value = parse_int(rest);
    std::int64_t seconds = 0;
    // Example: "1d" is 1 × 86400 = 86400; a product beyond int64 throws std::out_of_range instead
    // of wrapping.
    if (__builtin_mul_overflow(value, factor, &seconds))
        throw std::out_of_range("time interval '" + text + "' is too large");
    return seconds;
}

// Never returns: the constructor stops at the first failed check with exit status 1 after a 3 s
// pause on the program's clock.
[[noreturn]] void end_program(const std::string& message) {
    detail::print_line(message);
    current_clock().sleep(3);
    throw ProgramExit(1, message);
}

}  // namespace

// Checking the unit first makes back() in timetext_parts safe here; a failed read or an overflow
// gives nullopt instead of throwing, e.g. "4h" gives 14400 and "4x" gives nullopt.
std::optional<std::int64_t> timetext_seconds(std::string_view text) {
    if (text.empty() || (text.back() != 'm' && text.back() != 'h' && text.back() != 'd')) return std::nullopt;
    const auto [rest, factor] = timetext_parts(text);
    const std::optional<std::int64_t> value = read_int(rest);
    std::int64_t seconds = 0;
    if (!value || __builtin_mul_overflow(*value, factor, &seconds)) return std::nullopt;
    return seconds;
}

bool is_candle_length(std::string_view text) {
    for (std::string_view length : kCandleLengths)
        if (text == length) return true;
    return false;
}

StratTimeTable::StratTimeTable(const std::string& s_candle_length, const std::string& s_check_every4buy,
                               const std::string& s_check_every4sell, std::int64_t i_maxcandlecount) {
    const bool debug = hlpr_getdebug() >= 1;
    if (debug) {
        detail::print_line("\nDBG  StratTimeTable");
        detail::print_line(format("- candlelength:     '{}'", s_candle_length));
        detail::print_line(format("- check_every4buy:  '{}'", s_check_every4buy));
        detail::print_line(format("- check_every4sell: '{}'", s_check_every4sell));
    }
    candlelength = s_candle_length;
    // The list check comes first, so candleseconds is never zero when the modulo checks below
    // divide by it.
    if (!is_candle_length(candlelength))
        end_program(format("Error in veltra config - unsupported  \"candle_length\": \"{}\"", candlelength));
    candleseconds = timetext2seconds(candlelength);

    checkevery4buy = s_check_every4buy;
    // Only the unit is checked here; the number part goes to parse_int rather than through
    // end_program.
    if (!has_unit(checkevery4buy))
        end_program(format("Error in veltra config - \"check_every4buy\": \"{}\" is in wrong format", s_check_every4buy));
    checkeveryseconds4buy = timetext2seconds(checkevery4buy);

    checkevery4sell = s_check_every4sell;
    if (!has_unit(checkevery4sell))
        end_program(format("Error in veltra config - \"check_every4sell\": \"{}\" is in wrong format", s_check_every4sell));
    checkeveryseconds4sell = timetext2seconds(checkevery4sell);

    if (debug) {
        detail::print_line(format("- candlelength in secs:     '{}'", candleseconds));
        detail::print_line(format("- check_every4buy in secs:  '{}'", checkeveryseconds4buy));
        detail::print_line(format("- check_every4sell in secs: '{}'", checkeveryseconds4sell));
    }
    // Example with candle "15m" (900 s): buy "1h" (3600) passes both checks, "10m" (600) fails
    // here, and "20m" (1200) passes here but fails the multiple check (1200 % 900 = 300).
    if (checkeveryseconds4buy < candleseconds)
        end_program(format("Error in veltra config - \"check_every4buy\": \"{}\" must be the same or bigger as \"candle_length\"",
                           s_check_every4buy));
    if (checkeveryseconds4buy % candleseconds != 0)
        end_program(format("Error in veltra config - \"check_every4buy\": \"{}\" must be a multiple of \"candle_length\"",
                           s_check_every4buy));
    if (checkeveryseconds4sell < candleseconds)
        end_program(format("Error in veltra config - \"check_every4sell\": \"{}\" must be the same or bigger as \"candle_length\"",
                           s_check_every4sell));
    if (checkeveryseconds4sell % candleseconds != 0)
        end_program(format("Error in veltra config - \"check_every4sell\": \"{}\" must be a multiple of \"candle_length\"",
                           s_check_every4sell));
    // Taken as given, with no range check.
    maxcandlecount = i_maxcandlecount;
}

}  // namespace vt
