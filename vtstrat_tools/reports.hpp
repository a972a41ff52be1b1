#pragma once
// The report toolkit of the strategies: the information answers ("names", "buysell", "show"),
// the frame of an information run (candle time, report trend), the common-trend, best-pairs and
// price-change texts that the bot sends to Telegram, and the table-driven parameter listing that
// a backtest run log records. Each strategy hands in its own key names, limits and texts; what
// the texts look like is the same for all of them.
//
// The texts are Telegram HTML. Pair and coin names come from the exchange and the configuration,
// so they are HTML-escaped after they are padded (the padding counts the name as written).
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt::reports {

// ---------------------------------------------------------------------------------------------
// Information answers
// ---------------------------------------------------------------------------------------------

// strat_getinfo of a strategy named `names`: "names" a new StratNames; "buysell" the overview of
// the statistics stored under "buysell" (through strat_getoneinfo, which leaves a placeholder
// when there is none: then the text is the header line alone and the statistics a new empty
// map, not stored); "show" the strategy's information map itself; anything else none.
StratInfoResult strategy_info(TradeAbstractStrategy& strat, const std::string& infotype, const StratNames& names);

// ---------------------------------------------------------------------------------------------
// Frame of an information run
// ---------------------------------------------------------------------------------------------

// Start of the candle period that holds `now` (epoch seconds with fraction): now minus the
// floored remainder of now by `candleseconds`. A candle length of 0 or less (no time table
// yet): std::logic_error.
double candle_start(double now, std::int64_t candleseconds);
// candle_start(now, candleseconds) as local time "%Y%m%d_%H:%M".
std::string candle_time_text(double now, std::int64_t candleseconds);

// The trend that gives the report's market range: the short mean when it lies below the drop
// limit or its r2 is higher than the long one's (both strictly), else the long mean.
double report_trend(const RangeTrends& trends, double trend_short_drop_limit);

// The frame of a strategy's information run: the time of the current candle and the range
// coins' trends (calc_rangetrends, after the candle time) with the trend that gives the report's
// market range (report_trend).
struct InfoRun {
    std::string candletime;
    RangeTrends trends;
    double trend_all = 0.0;
};
InfoRun info_run(TradeAbstractStrategy& strat, PairDict& pairdict, double trend_short_drop_limit);

// The market range word of a trend against thresholds tested from bull downwards, a trend equal
// to a threshold belonging to the higher range: "bull", "side", "bear", else "badbear".
std::string range_word(double trend_all, double bull_trend, double side_trend, double bear_trend);

// A configuration value as a listing or a console line shows it: a text as it is, a whole
// number in digits, a decimal in its plain text form, true/false as True/False, null as None,
// lists and dictionaries in JSON.
std::string config_value_text(const ConfigValue& value);

// The switch of a report that only the text "yes" turns on. Without the key: false and no
// console line. With "yes": "- create info for: <key>" and true. Otherwise
// "- setting for <key>: <value>" and false.
bool report_switch(const StratConfig& config, const std::string& key);

// ---------------------------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------------------------

// "INFO MESSAGE" with the current market trend: the long and short means of the range coins
// (three decimals, at least six wide) and the report's range word.
std::string commontrend_text(const std::string& candletime, double trend_all_long, double trend_all_short,
                             const std::string& s_range_cur);

// The texts of an information run that every strategy makes alike, each stored when its switch
// is on: "show_commontrend" (report_switch, commontrend_text) and "show_prices" (prices_switch,
// prices_text over the pairs that the key names).
void add_commontrend_info(TradeAbstractStrategy& strat, const InfoRun& run, const std::string& s_range_cur);
void add_prices_info(TradeAbstractStrategy& strat, const PairDict& pairdict, const InfoRun& run,
                     const std::string& s_range_cur);

// What a pair must show to be listed among the best pairs: a long-window quadratic trend of 0
// or more, an r2 above trend_min_r2, a window of at least len_min candles, no negative
// curvature, buying allowed; and over the short window a trend2 of at least coin_bull_trend and
// no negative curvature. A value that is not a number fails none of the tests.
struct BestPairsLimits {
    double len_min = 0.0;
    double coin_bull_trend = 0.0;
    double trend_min_r2 = 0.8;
};
// The short-window quadratic result of a pair that passed the long-window tests, for a strategy
// that keeps no "trend_qs" (it searches it when asked).
using ShortTrendFn = std::function<TrendQuad(const VTPair& onepair)>;
// The best pairs (at most ten) of `sorted_pairs`, taken in its order, with their amount and
// long-window trend, length and r2; "--- (no pair above the min_r2 limit)" when none passes.
// Every pair looked at needs pair data with "trend_q", and one that passes the long-window tests
// also "trend_qs" (without `short_trend`; with it, its answer takes the place of "trend_qs"):
// otherwise std::out_of_range naming the pair.
std::string bestpairs_text(const std::string& candletime, const PairList& sorted_pairs, const PairDataMap& pairdata,
                           const BestPairsLimits& limits, const ShortTrendFn& short_trend = {});

// The switch of the price-change text: off without the key (no console line) and for "none" in
// any letter case ("- setting for <key>: <value>"); otherwise on ("- create info for: <key>").
// A value that is no text: StratConfigError.
bool prices_switch(const StratConfig& config, const std::string& key);

// Rows of a coin array that the price-change text reads for one pair: the candles of 24 hours
// plus the newest one (2 with daily candles). candleseconds must be above 0.
std::int64_t prices_candles_needed(std::int64_t candleseconds);
// The same when the price-change text is switched on under `key` (present, and not "none" in
// any letter case), else 0; also 0 without a time table (candleseconds 0).
std::int64_t prices_candles_wanted(const StratConfig& config, const std::string& key, std::int64_t candleseconds);

// A price as the price-change text shows it: fewer decimals the higher the price (10.0 and
// below "10.000", 0.000001 and below, zero and negative prices "{:10.8f}").
std::string price_text(double price);
// A change in percent: "+" before a change of 0 or more (so "+inf"), then one decimal ("nan"
// alone).
std::string change_text(double pricediff);

// The price-change text of the pairs named in `show_prices` (blank-separated, any letter case):
// per pair the newest price in USDT ("/USDT" names and BTC/USDT) or in BTC, its change over one
// candle labelled with `candle_length`, over 6 hours and over 24 hours where the candle length
// divides them; a name that is no pair of `pairdict`, or a pair with fewer candles than
// prices_candles_needed, is listed as missing. Ends with the range word. The label of the candle
// change is `config`'s candle_length, read for each pair found (a missing key or one that is no
// text throws there).
std::string prices_text(const std::string& candletime, const std::string& show_prices, const PairDict& pairdict,
                        std::int64_t candleseconds, const StratConfig& config, const std::string& s_range_cur);

// ---------------------------------------------------------------------------------------------
// Parameter listing
// ---------------------------------------------------------------------------------------------

// One line of a parameter listing. `line` is the whole line with its "\n"; "{}" in it stands
// for the value.
struct ParamLine {
    enum class Kind : std::uint8_t {
        text,      // written as it is (a heading, a constant line)
        key,       // the value under `source`; a missing key ends the listing
        if_found,  // the value under `source`; the line is left out when the key is missing
        fixed,     // `source` itself is the value
    };
    Kind kind;
    std::string_view line;
    std::string_view source = {};
};
constexpr ParamLine param_heading(std::string_view line) { return {ParamLine::Kind::text, line}; }
constexpr ParamLine param_key(std::string_view line, std::string_view key) { return {ParamLine::Kind::key, line, key}; }
constexpr ParamLine param_if_found(std::string_view line, std::string_view key) {
    return {ParamLine::Kind::if_found, line, key};
}
constexpr ParamLine param_fixed(std::string_view line, std::string_view value) {
    return {ParamLine::Kind::fixed, line, value};
}

// The listing made of `blocks`, one after the other.
template <std::size_t... N>
constexpr std::array<ParamLine, (N + ...)> param_lines(const std::array<ParamLine, N>&... blocks) {
    std::array<ParamLine, (N + ...)> lines{};
    std::size_t at = 0;
    ((std::copy(blocks.begin(), blocks.end(), lines.begin() + at), at += N), ...);
    return lines;
}

// Blocks that the strategies' listings share.
namespace paramblocks {
// "Base Parameters:" and the strategy's name.
constexpr std::array<ParamLine, 2> base(std::string_view strategy) {
    return {param_heading("Base Parameters:\n"), param_fixed("- strategy            = {}\n", strategy)};
}
// The trend windows and the short-trend limits.
inline constexpr std::array trend_windows{
    param_key("- len_min             = {}\n", "len_min"),
    param_key("- len_max             = {}\n", "len_max"),
    param_key("- len_short_min       = {}\n", "len_short_min"),
    param_key("- len_short_max       = {}\n", "len_short_max"),
    param_key("- trend_short_min_r2     = {}\n", "trend_short_min_r2"),
    param_key("- trend_short_drop_limit = {}\n", "trend_short_drop_limit"),
};
inline constexpr std::array skip_candles{
    param_key("- skip_candles4buy    = {}\n", "skip_candles4buy"),
    param_key("- skip_candles4sell   = {}\n", "skip_candles4sell"),
};
// "Parameters for market ranges:" with the three thresholds.
inline constexpr std::array market_ranges{
    param_heading("Parameters for market ranges:\n"),
    param_key("- market_bull_trend   : {}\n", "market_bull_trend"),
    param_key("- market_side_trend   = {}\n", "market_side_trend"),
    param_key("- market_bear_trend   = {}\n", "market_bear_trend"),
};
// "Parameters for StopLoss:" with the stop-loss and take-profit settings.
inline constexpr std::array stoploss{
    param_heading("Parameters for StopLoss:\n"),
    param_key("- sl_usage            = {}\n", "sl_usage"),
    param_key("- sl_loss             = {}\n", "sl_loss"),
    param_key("- sl_candlecount      = {}\n", "sl_candlecount"),
    param_if_found("- sl_useatr           = {}\n", "sl_useatr"),
    param_if_found("- sl_loss_bull        = {}\n", "sl_loss_bull"),
    param_if_found("- sl_takeprofit_side  = {}\n", "sl_takeprofit_side"),
};
}  // namespace paramblocks

// Writes the lines in order, one write per line, each value read just before its line
// (config_value_text). A missing required key: std::out_of_range "missing configuration key
// '<key>'", the lines before it written. A failing write: std::ios_base::failure. The file is
// neither flushed nor closed.
void write_paramlisting(std::ostream& filehandle, const StratConfig& config, std::span<const ParamLine> lines);

}  // namespace vt::reports
