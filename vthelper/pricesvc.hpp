#pragma once
// Client of the market-data price service (CryptoCompare): candle history of days, hours and
// minutes, per exchange or aggregated over exchanges. The key goes into the request as
// "api_key" but never into console, log or error texts (shown as "api_key=***").
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vt {

// One candle as the price service gives it: open time in whole epoch seconds, then open, high,
// low, close and the volume in the quote currency.
struct CcCandle {
    std::int64_t time = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    bool operator==(const CcCandle&) const = default;
};

// The real service, and its domain as named in messages.
inline constexpr char kPriceServiceDefaultUrl[] = "https://min-api.cryptocompare.com";

// Base URL (scheme, host, optional port; no trailing slash needed) of the price service.
// Tests point it at a local fake. Set before downloads start.
void hlpr_cc_setbaseurl(const std::string& url);
std::string hlpr_cc_getbaseurl();

// One GET of `myapi` (a complete URL; connect time-out 15 s, total 60 s). Returns the answer
// parsed as JSON, or the empty text "" when anything fails (no answer, time-out, an HTTP error
// status, a body that is not UTF-8 or not JSON); the failure is printed as
// "\ncc_getjsondata - exception:\n", its kind, its message and the URL with the key masked.
nlohmann::ordered_json hlpr_cc_getjsondata(const std::string& myapi);

// One page of `count` candles of `onecoin` in `market` ending at `ts_end`, from exchange
// `exchange` (any case; empty for the service's aggregate). `interval` is "<n><d|h|m>".
// Falls back once to the aggregate request when the first answer is unusable (waiting 60 s
// through vt::current_clock() after a rate-limit answer), repairs implausible lows and closes,
// and returns the candles in the answer's order; empty when no usable answer came. Then it warns
// that the pair was "not found" when the service refused it, or that no usable answer came (and
// why) when none could be read, and `why` (when given) receives the reason in words:
// the service's host name not resolved, no connection, no answer in time, an HTTP error status,
// an answer that is no JSON, the service's own message, or an answer without candles.
// A unit other than d, h, m prints two lines, waits 5 s and throws vt::ProgramExit(1).
// An interval without digits or of digits only throws std::invalid_argument; a malformed
// accepted answer throws std::runtime_error.
std::vector<CcCandle> hlpr_cc_getprices(const std::string& onecoin, const std::string& market,
                                        const std::string& exchange, const std::string& interval,
                                        std::int64_t count, std::int64_t ts_end, const std::string& cc_key,
                                        std::string* why = nullptr);

// Downloads `count` candles ending at `enddate2` in pages of at most 1000 (3 s pause after every
// request, through vt::current_clock()), oldest first; rows less than `period_s` after their
// predecessor are removed, larger steps are reported as gap lines and kept. May return fewer or
// more rows than `count`; empty when the first page brought none. `why` (when given) receives
// the reason why the page that ended the download brought no candle (see hlpr_cc_getprices).
std::vector<CcCandle> hlpr_cc_getallprices(const std::string& onecoin, const std::string& market,
                                           const std::string& exchange, const std::string& interval,
                                           std::int64_t count, std::int64_t enddate2, std::int64_t period_s,
                                           const std::string& cc_key, std::string* why = nullptr);

}  // namespace vt
