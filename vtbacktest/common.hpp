#pragma once
// What the parts of the backtester share: the module's debug level and the rule by which pair
// names become parts of file names.
#include <concepts>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt {

// Debug level of the backtester (0 until set). A text is read as a decimal whole number (blanks
// around and a sign allowed); anything else throws vt::ParseError and leaves the level as it was.
void vt_setdebug(std::string_view debug);
inline void vt_setdebug(const std::string& debug) { vt_setdebug(std::string_view(debug)); }
inline void vt_setdebug(const char* debug) { vt_setdebug(std::string_view(debug)); }
void vt_setdebug(std::int64_t debug);
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>)
void vt_setdebug(T debug) { vt_setdebug(static_cast<std::int64_t>(debug)); }
int vt_getdebug();

// A candle's time stamp as messages show it: the epoch seconds and their date in UTC,
// "1767225600 (2026-01-01 00:00 UTC)".
std::string candle_time_text(std::int64_t epoch_seconds);

// A pair name that cannot become part of a file name. Only "BTC/USDT" and "<COIN>/BTC", the
// coin being ASCII letters and digits, name candle and cache files, so no configured name can
// reach outside the data and cache directories.
class PairNameError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The coin of `pairname` when it is `btc_pair` ("BTC/USDT" in the case the caller compares in)
// or a coin of letters and digits followed by `btc_suffix` ("/BTC"): the empty text for the
// BTC pair, else the coin as written. Throws PairNameError for any other name.
std::string file_coin(std::string_view pairname, std::string_view btc_pair, std::string_view btc_suffix);

}  // namespace vt
