#pragma once
// StratTimeTable: a strategy's candle length, its buy and sell check intervals and the number
// of candles it needs. The constructor validates the timing texts; an invalid one prints its
// error line, waits 3 seconds (through vt::current_clock()) and ends the program by throwing
// vt::ProgramExit with status 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// The seconds of a time text: a whole number followed by "m", "h" or "d" (minutes, hours, days;
// every letter like the last one is removed before the rest is read as a whole number, so "4h"
// gives 14400). None for any other text, and for one whose seconds lie beyond the whole numbers.
std::optional<std::int64_t> timetext_seconds(std::string_view text);

// Whether the text is a candle length a strategy runs with: "1m", "5m", "15m", "30m", "1h", "2h",
// "4h" or "1d" (so written).
bool is_candle_length(std::string_view text);

class StratTimeTable {
public:
    // An empty table (all texts empty, all numbers 0), to be replaced by a validated one.
    StratTimeTable() = default;
    StratTimeTable(const std::string& s_candle_length, const std::string& s_check_every4buy,
                   const std::string& s_check_every4sell, std::int64_t i_maxcandlecount);

    std::string candlelength;                 // "1m" "5m" "15m" "30m" "1h" "2h" "4h" "1d"
    std::int64_t candleseconds = 0;
    std::string checkevery4buy;               // e.g. "4h"
    std::int64_t checkeveryseconds4buy = 0;   // multiple of candleseconds
    std::string checkevery4sell;
    std::int64_t checkeveryseconds4sell = 0;  // multiple of candleseconds
    std::int64_t maxcandlecount = 0;
};

}  // namespace vt
