#pragma once
// Time arithmetic of the bot's run: candle boundaries, the first strategy checks, the start of
// the next cycle and the advance of the due times. All times are whole epoch seconds; candle
// boundaries and the UTC day are aligned to the epoch.
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::schedule {

// Start of the candle that contains t: t - (t mod candleseconds), floor remainder.
std::int64_t candle_start(std::int64_t t, std::int64_t candleseconds);

// The text of [common] strat_firststratcheck with every "h" removed, as the hour is read from it
// ("8h", "8" and "h8h" give "8"; "8H" stays "8H").
std::string firststratcheck_digits(std::string_view text);

// Hour of the first strategy checks from [common] strat_firststratcheck: firststratcheck_digits
// read as a strict whole number ("8h", "8" and "h8h" give 8). Throws on any other text ("8H",
// "8.0", "").
std::int64_t parse_firststratcheck(std::string_view text);

// Due time of the first buy and sell checks. With an hour (not -1): that hour of the current
// UTC day, a day later when it lies before nowtime. With -1: the start of the current candle
// minus one hour, moved one candle later when it lies before nowtime. An hour so large that the
// time does not fit in 64 bits throws std::overflow_error.
std::int64_t first_check_time(std::int64_t nowtime, std::int64_t time_firststratcheck, std::int64_t candleseconds);

// Start of the next cycle: the next candle boundary after nowtime's candle plus the random
// wait (31 to 60 seconds).
std::int64_t next_stoploss_time(std::int64_t nowtime, std::int64_t candleseconds, std::int64_t random_wait);

// Candle window of the coin arrays: [starttime, endtime), endtime the next candle boundary
// after now and starttime maxcandlecount candles before it. A window too long for 64-bit times
// throws std::overflow_error.
struct CandleWindow {
    std::int64_t starttime;
    std::int64_t endtime;
};
CandleWindow candle_window(std::int64_t now, std::int64_t candleseconds, std::int64_t maxcandlecount);

}  // namespace vt::schedule
