/*
 * Implements the schedule arithmetic declared alongside it, with candle_start as the base of the
 * first check time, the next cycle start and the candle window. The two calculations whose results
 * can leave the 64-bit range check each multiplication and addition with the compiler's overflow
 * builtins and throw std::overflow_error with the offending figures.
 */
#include "vtbot/schedule.hpp"

#include <stdexcept>
#include <string>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"

namespace vt::schedule {

std::int64_t candle_start(std::int64_t t, std::int64_t candleseconds) { return t - floormod(t, candleseconds); }

std::string firststratcheck_digits(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != 'h') digits += c;
    return digits;
}

std::int64_t parse_firststratcheck(std::string_view text) { return parse_int(firststratcheck_digits(text)); }

std::int64_t first_check_time(std::int64_t nowtime, std::int64_t time_firststratcheck, std::int64_t candleseconds) {
    if (time_firststratcheck != -1) {
        std::int64_t offset = 0;
        std::int64_t t = 0;
        if (__builtin_mul_overflow(time_firststratcheck, std::int64_t{3600}, &offset) ||
            __builtin_add_overflow(nowtime - floormod(nowtime, std::int64_t{86400}), offset, &t))
            throw std::overflow_error(
                format("first strategy check at hour {} lies outside the time range", time_firststratcheck));
        // Example: nowtime 36000 (10:00 of day 0) and hour 8 give t 28800, which is before now, so
        // the result is 115200, 08:00 of the next day.
        if (t < nowtime) t += 86400;
        return t;
    }
    std::int64_t t = candle_start(nowtime, candleseconds) - 3600;
    // Example: 4h candles (14400) and nowtime 20000. The candle starts at 14400, and one hour
    // earlier is 10800, which is before now. So the result is 25200, one hour before the next
    // boundary.
    if (t < nowtime) t += candleseconds;
    return t;
}

std::int64_t next_stoploss_time(std::int64_t nowtime, std::int64_t candleseconds, std::int64_t random_wait) {
    return candle_start(nowtime, candleseconds) + candleseconds + random_wait;
}

CandleWindow candle_window(std::int64_t now, std::int64_t candleseconds, std::int64_t maxcandlecount) {
    // Example: now 5400, 3600-second candles, 48 candles: endtime 7200, starttime 7200 - 172800 =
    // -165600.
    std::int64_t endtime = candle_start(now, candleseconds) + candleseconds;
    std::int64_t span = 0;
    std::int64_t starttime = 0;
    if (__builtin_mul_overflow(candleseconds, maxcandlecount, &span) || __builtin_sub_overflow(endtime, span, &starttime))
        throw std::overflow_error(format("a window of {} candles of {} seconds lies outside the time range",
                                         maxcandlecount, candleseconds));
    return {starttime, endtime};
}

}  // namespace vt::schedule
