#pragma once
// TradeAbstractStrategy: the base of every trading strategy. It fixes the interface through
// which the bot and the backtester drive a strategy without knowing which one it is, and holds
// what every strategy shares: the configuration, the per-pair results (strategy pair data), the
// market range, the information texts with the buy/sell statistics, the debug level, and the
// stop-loss checks that the strategies inherit.
//
// A strategy derives from it, implements the six pure virtual operations and may extend
// strat_clearstrat, strat_initbacktest, strat_loadconfigdict, strat_loadconfigfile and
// strat_checkstoploss (an override of strat_loadconfigdict runs the base version first).
// All operations run on one thread; nothing is locked.
//
// Run kind (`strattype`): the text that tells a run what it is for. The bot passes "sell",
// "buy", "sell/buy" and "stoploss/bot", the backtester "sell/backtest", "buy/backtest" and
// "stoploss/backtest". Receivers only test whether it contains "sell", "buy" or "backtest"
// (strattype_has).
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tsl/ordered_map.h>

#include "platform/ini/ini.hpp"
#include "platform/text/format.hpp"
#include "vthelper/strattimetable.hpp"
#include "vtstrat_base/coincache.hpp"
#include "vtstrat_base/recycling.hpp"
#include "vthelper/tradeorder.hpp"

namespace vt {

class VTPair;  // vtpairs/vtpair.hpp

// ---------------------------------------------------------------------------------------------
// Pairs as the callers hand them over
// ---------------------------------------------------------------------------------------------

// The pair dictionary: pair name to pair, in the bot's (exchange's) or the backtester's order.
using PairDict = tsl::ordered_map<std::string, std::shared_ptr<VTPair>>;
// A list of pairs, such as the owned-pairs list of the stop-loss check: the held pairs plus
// "BTC/USDT" whatever its amount, in the order of the pair dictionary.
using PairList = std::vector<std::shared_ptr<VTPair>>;

// ---------------------------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------------------------

// One configuration value as the caller handed it over: a text from an INI section, a number
// handed over at run time (equity, balances, skip counts, a loss level), or whatever a strategy
// parameter file holds (texts, numbers, true/false, null, lists, objects). It is that JSON value
// as it was given (a text stays the text the user wrote, for listings and files), and it carries
// what the readers convert a text to: the whole number and the decimal that the text reads as
// are worked out once, when the value is made, and copied with it, so that a value read at every
// check costs the same whatever the length of its text. A value is changed by assigning a new
// one; a text is never edited in place.
class ConfigValue : public nlohmann::ordered_json {
public:
    ConfigValue() = default;
    ConfigValue(const ConfigValue&) = default;
    ConfigValue(ConfigValue&&) noexcept = default;
    ConfigValue& operator=(const ConfigValue&) = default;
    ConfigValue& operator=(ConfigValue&&) noexcept = default;
    ~ConfigValue() = default;
    // From anything a JSON value is made from: a text, a number, a JSON value.
    template <typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, ConfigValue> &&
                 std::is_constructible_v<nlohmann::ordered_json, T &&>)
    ConfigValue(T&& value) : nlohmann::ordered_json(std::forward<T>(value)) {
        read_text();
    }

    // A text value read as a whole number (parse_int), as a decimal (parse_double) and as a time
    // text in seconds (timetext_seconds: "4h" gives 14400); none where the text does not read
    // so, and for a value that is no text.
    const std::optional<std::int64_t>& text_as_int() const { return text_int_; }
    const std::optional<double>& text_as_double() const { return text_double_; }
    const std::optional<std::int64_t>& text_as_seconds() const { return text_seconds_; }

    // A text changes only with an assignment, which reads it anew: of the JSON value's ways to
    // reach its text only the reading ones are offered, and none that edits it in place.
    template <typename ReferenceType>
    ReferenceType get_ref() const {
        return nlohmann::ordered_json::get_ref<ReferenceType>();
    }
    template <typename PointerType>
    auto get_ptr() const noexcept {
        return nlohmann::ordered_json::get_ptr<PointerType>();
    }
    void clear() = delete;
    template <typename... Args>
    void swap(Args&&...) = delete;

private:
    void read_text();

    std::optional<std::int64_t> text_int_;
    std::optional<double> text_double_;
    std::optional<std::int64_t> text_seconds_;
};
// Hash of a configuration key, for texts of any kind, so that a key is looked up without a
// text made of it (the strategies look up their keys at every check).
struct ConfigKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// The strategy's configuration: key to value, insertion order kept.
using StratConfig = tsl::ordered_map<std::string, ConfigValue, ConfigKeyHash, std::equal_to<>>;

// The texts of an INI section as a configuration dictionary (values stay texts).
StratConfig to_stratconfig(const IniSection& section);

// A configuration value that does not take the form its reader needs.
class StratConfigError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Conversions of one value, as every reader of the configuration makes them. `key` only names
// the value in the error text. Each throws StratConfigError when the value does not convert.
// Floating point: a number, or a text holding a decimal number (blanks around, sign, fraction,
// exponent, nan, inf).
double cfgval_float(const ConfigValue& value, std::string_view key = {});
// A text read as cfgval_float reads a text value, without making a value of it.
double cfgtext_float(std::string_view text, std::string_view key = {});
// A per cent text as its readers take it ("20%" or "20", every "%" dropped) read as cfgtext_float
// reads it; none for a text that holds no number.
std::optional<double> percent_number(std::string_view text);
// Whole number: a whole number, a floating-point number cut toward zero, or a text of digits
// with an optional sign and blanks around ("4.0" and "4x" do not convert).
std::int64_t cfgval_int(const ConfigValue& value, std::string_view key = {});
// Text: a text value as it is (no other kind converts).
std::string cfgval_text(const ConfigValue& value, std::string_view key = {});
// True only for the text "yes" exactly (not "Yes", not a JSON true, not 1).
bool cfgval_isyes(const ConfigValue& value);

// The same by key. A missing key throws std::out_of_range ("missing configuration key 'x'").
double cfg_float(const StratConfig& config, std::string_view key);
std::int64_t cfg_int(const StratConfig& config, std::string_view key);
std::string cfg_text(const StratConfig& config, std::string_view key);
// Present and the text "yes"; false when the key is missing.
bool cfg_isyes(const StratConfig& config, std::string_view key);
// The whole number under `key`, or none when the key is absent or its value does not convert
// (judging a value that does not convert is left to its reader).
std::optional<std::int64_t> cfg_whole(const StratConfig& config, std::string_view key);

// ---- Ranges in which configuration values mean something ----

// The most candles a count or window length of the configuration may name (2^40, far beyond any
// market's history), so that the arithmetic on counts stays inside the range of whole numbers.
inline constexpr std::int64_t kMaxConfigCandles = std::int64_t{1} << 40;

// A key whose value is a count, a length, a share or a threshold, with the range in which it
// means something (both bounds included). A whole-number key must convert as cfgval_int does, a
// decimal key as cfgval_float does; no decimal may be nan, and one with a finite bound no
// infinity either. `meaning` names what the value is, for the message ("a trend window").
struct ConfigRange {
    std::string_view key;
    bool whole;
    double lowest;
    double highest;
    std::string_view meaning;
};

// Decimal keys that may hold any number but nan (thresholds compared with trends and r2): what
// the strategy reads there is a number, and nan would fail every comparison without a word.
struct ConfigNumber {
    std::string_view key;
};

// A strategy's table of such keys.
struct ConfigTable {
    std::vector<ConfigRange> ranges;
    std::vector<ConfigNumber> numbers;
};

// The faults of the keys of `config` that the table names, joined by "; " in table order ("" when
// none): "len_max is -5: the longest trend window (the look-back) in candles needs 0 or more". A
// key the configuration lacks, and a value that does not convert (its reader reports it), are no
// fault here. A text is shown cut when it is long (shown_text).
std::string config_range_faults(const StratConfig& config, const ConfigTable& table);
// The values of range keys that do not convert at all ("len_max is abc: ... needs a whole
// number"): judged where a value must be refused before anything runs on it.
std::string config_conversion_faults(const StratConfig& config, const ConfigTable& table);

// The keys that every strategy reads alike: the trend windows, the stop-loss counts and levels,
// the market thresholds.
const ConfigTable& common_config_table();
// `own` followed by the entries of the common table whose keys `own` does not name.
ConfigTable with_common(ConfigTable own);
// The range faults of `table` (a strategy's own table made with with_common, or the common one),
// of reinvest (a per cent share whose readers hold it within 0 .. 50 %: nan and infinity are
// refused), and of the check intervals, which must be the candle length or a
// multiple of it where both are present.
std::string common_config_faults(const StratConfig& config, const ConfigTable& table = common_config_table());
// Two fault texts joined by "; " (either may be empty).
std::string join_faults(const std::string& first, const std::string& second);

// The range of the stop loss's count that the MA3, quadratic-regression and experimental
// strategies inherit, judged only where the stop loss reads it: sl_candlecount of 1 or more when
// `config` holds sl_usage "yes"; nothing without sl_usage or with any other sl_usage (a value that
// is no whole number is told by its form, config_form_faults). Joined by "; ", "" when none.
std::string stoploss_config_faults(const StratConfig& config);

// Where a strategy runs: in a backtest or in the bot. It decides the rows of a pair's candle array
// for a look-back of L candles (the time table's maxcandlecount): L + 1 in a backtest step (the
// look-back and the step's candle), L in the bot (its candle window of L candles); and the keys
// a configuration must hold (a backtest's files hold some that the runs do not read).
enum class CandleHolder { backtest, bot };

// ---- The keys a strategy reads ----

// The form in which a key's value is read.
enum class KeyForm {
    yesno,     // a switch: exactly "yes" or "no" (read_yesno)
    whole,     // a whole number, as cfgval_int reads it
    decimal,   // a number, as cfgval_float reads it, but not nan
    percent,   // a number of per cent, written with or without "%" (20% or 20), not nan
    interval,  // a check interval: a whole number followed by m, h or d (30m, 4h, 1d)
    period,    // a candle length: 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d
    text,      // a text as it stands (where it must be one of some words, its reader's check says so)
};

// When the key is read, and so whether a configuration must hold it.
enum class KeyNeed {
    always,    // in every run, or wherever the run's parameter file or run log is written
    stoploss,  // whenever the stop loss runs (sl_usage yes)
    optional,  // where it is present; its absence has a meaning of its own
};

// A key of a strategy's section that something reads: the strategy, its stop loss, its reports
// and parameter listing, the backtester (its parameter file's columns, sl_usage, cache_enable) or
// the bot (show_statuseachcandle). `need` tells when the strategy's runs read it; `in_files`
// that a backtest also needs it for its parameter files' columns or its run logs' listing.
struct ConfigKey {
    std::string_view key;
    KeyForm form;
    KeyNeed need;
    bool in_files = false;
};
using ConfigKeys = std::vector<ConfigKey>;

// The keys of every strategy's section: the candle length and check intervals, the trend
// windows and short-trend limits, the market thresholds, sl_usage and cache_enable.
const ConfigKeys& common_config_keys();
// The keys of the stop loss that the MA3, quadratic-regression and experimental strategies
// inherit: sl_candlecount, sl_loss, sl_side_tp and sl_side_sl where it runs, sl_skipcandles,
// sl_factor and sl_useatr where they are present.
const ConfigKeys& stoploss_config_keys();
// `base` with the entries of `own`: an entry whose key `base` holds replaces that entry, the
// others are appended in their order.
ConfigKeys with_keys(ConfigKeys base, std::initializer_list<ConfigKey> own);
// `keys` with in_files set on the entries of `names`, where they stand (their form and need as
// they are); a name that `keys` does not hold adds nothing.
ConfigKeys in_files(ConfigKeys keys, std::initializer_list<std::string_view> names);
// The entry of `key`, or nullptr.
const ConfigKey* find_config_key(const ConfigKeys& keys, std::string_view key);

// The faults of the values of `values` whose keys `keys` names and that do not take their form,
// joined by "; " in the order of `values` ("" when none): "sl_usage is true: a switch takes yes or
// no". A key that `table` gives a range is told with its range's meaning ("len_max is abc: the
// longest trend window ... needs a whole number"), as config_conversion_faults tells it. A key
// that `keys` does not name is no fault here.
std::string config_form_faults(const StratConfig& values, const ConfigKeys& keys, const ConfigTable& table);

// The known key nearest to `key` by edit distance (insertions, deletions, replacements and swaps
// of two neighbouring letters), where it is at most 2 and below the length of `key`; none
// otherwise, and for a key that is known itself.
std::optional<std::string_view> nearest_key(std::string_view key, const std::vector<std::string_view>& known);

// The reinvest values that the readers hold within 0 .. 50 per cent, for one warning line: a value
// below 0 per cent is held at 0, one above 50 at 50, where `keys` give reinvest a per cent share.
// Each value as written, once, in the order added.
class ReinvestHeld {
public:
    void add(const ConfigKeys& keys, std::string_view value);
    bool empty() const { return at_zero_.empty() && at_fifty_.empty(); }
    // "-5% is held at 0%; 80% and 90 are held at 50% (the reinvest share is 0 to 50 per cent)"
    std::string text() const;

private:
    std::vector<std::string> at_zero_, at_fifty_;
};

// True for the dictionary that the backtest engine hands over after every candle: nothing but
// "equity" and "balance_usdt". A loader need not judge the configuration again for it.
bool only_balances(const StratConfig& stratdict);

// ---- The candles a configuration reads back ----

// The rows a pair holds with the look-back `lookback` in `holder` (the largest whole number stays
// itself).
std::int64_t held_rows(std::int64_t lookback, CandleHolder holder);

// The look-back of a configuration: the time table's maxcandlecount as strat_getcrontab makes
// it, and where it comes from as a message shows it ("len_max 120").
struct CandleLookback {
    std::int64_t candles = 0;
    std::string source;
};

// A read of a strategy back into a pair's candle array of a number of rows that follows a
// key's value: the newest `count` + `extra` rows, `count` being the value of `key`. A read of a
// fixed number of rows has no key (count 0, `extra` the rows). `reader` names what reads them
// ("the stop loss (sl_usage yes)").
struct CountRead {
    std::string_view key;
    std::int64_t count = 0;
    std::int64_t extra = 0;
    std::string_view reader;
};

// A read whose rows do not follow its key's value one by one: a trend search, which takes a
// window when the rows hold its shortest one. It needs `rows` rows with the value `count` of
// `key`; `largest` gives the largest value of `key` with which it needs no more than the given
// rows (none when no value does).
struct WindowRead {
    std::string_view key;
    std::int64_t count = 0;
    std::int64_t rows = 0;
    std::string_view reader;
    std::function<std::optional<std::int64_t>(std::int64_t held)> largest;
};

// The reads of a strategy back into a pair's candle array, judged in this order: the counts,
// then the windows.
struct CandleReads {
    std::vector<CountRead> counts;
    std::vector<WindowRead> windows;

    // The newest `count` + `extra` rows, `count` being the value of `key`.
    void add_count(std::string_view key, std::int64_t count, std::int64_t extra, std::string_view reader) {
        counts.push_back({key, count, extra, reader});
    }
    // The newest `rows` rows, whatever the configuration.
    void add_fixed(std::int64_t rows, std::string_view reader) { counts.push_back({{}, 0, rows, reader}); }
    void add_window(WindowRead read) { windows.push_back(std::move(read)); }
};

// How the optimizer's candidates of a key are tried when keys are judged together: the candidate
// that makes the judgement hardest where there is one (`most` the largest whole number, `least`
// the smallest; a candidate that is no whole number before either, so that its reader tells it),
// or `each` candidate.
enum class CandidatePick { most, least, each };
struct JointKey {
    std::string_view key;
    CandidatePick pick;
};
// Keys whose values are judged together (a count against the look-back, sl_candlecount under
// sl_usage, a trend bound against the other one): any combination of their candidates can be
// drawn into one parameter set.
using JointKeys = std::vector<JointKey>;
// The groups of the trend windows that every trend search reads: the look-back alone, each
// bound of the trend window against the other, and the short window against the look-back.
std::vector<JointKeys> trend_window_jointkeys();
// The check intervals, each against the candle length.
std::vector<JointKeys> timetable_jointkeys();

// ---------------------------------------------------------------------------------------------
// Strategy pair data: the per-pair results of a strategy
// ---------------------------------------------------------------------------------------------

// Linear trend result: (trend, r2, len) and, from the MA3 strategy's search only, curr_y.
struct TrendLin {
    double trend = 0.0;              // slope in percent of the window's last price per candle
    double r2 = 0.0;                 // 0 ... 1
    std::int64_t len = 0;            // window length in candles
    std::optional<double> curr_y;    // fitted price at the window's end, USDT (MA3 only)
};

// Quadratic trend result (trend, r2, len, trend2, curvature).
struct TrendQuad {
    double trend = 0.0;      // slope at the newest candle, percent of the newest price per candle
    double r2 = 0.0;         // 0 ... 1
    std::int64_t len = 0;    // window length in candles; 0 when no window was taken
    double trend2 = 0.0;     // the same slope one candle later
    double curvature = 0.0;  // 200 * a of the fitted a x^2 + b x + c, USDT per candle^2
};

// An indicator value, or none, in the eight bytes of a double (a std::optional<double> takes 16):
// none is a signalling NaN, which no computation yields (arithmetic on a signalling NaN gives a
// quiet one). A value given with that very pattern is kept as the quiet NaN, which nothing tells
// apart from it. Read as std::optional<double> is: value() throws std::bad_optional_access for none.
class IndicatorValue {
public:
    constexpr IndicatorValue() noexcept = default;
    constexpr IndicatorValue(std::nullopt_t) noexcept {}
    constexpr IndicatorValue(double value) noexcept : bits_(bits_of(value)) {}
    constexpr IndicatorValue& operator=(std::nullopt_t) noexcept {
        bits_ = kNone;
        return *this;
    }
    constexpr IndicatorValue& operator=(double value) noexcept {
        bits_ = bits_of(value);
        return *this;
    }

    constexpr void reset() noexcept { bits_ = kNone; }

    constexpr bool has_value() const noexcept { return bits_ != kNone; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr double value() const {
        if (!has_value()) throw std::bad_optional_access();
        return std::bit_cast<double>(bits_);
    }
    // The value; undefined for none, as for std::optional.
    constexpr double operator*() const noexcept { return std::bit_cast<double>(bits_); }
    constexpr double value_or(double other) const noexcept { return has_value() ? **this : other; }
    constexpr std::optional<double> optional() const noexcept {
        return has_value() ? std::optional<double>(**this) : std::nullopt;
    }

    // As optionals compare: none equals none only, a value compares as a double.
    friend constexpr bool operator==(const IndicatorValue& a, const IndicatorValue& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
    }
    friend constexpr bool operator==(const IndicatorValue& a, double b) noexcept { return a.has_value() && *a == b; }
    friend constexpr bool operator==(const IndicatorValue& a, std::nullopt_t) noexcept { return !a.has_value(); }

private:
    static constexpr std::uint64_t kNone = 0x7ff0'0000'0000'0001ULL;
    static constexpr std::uint64_t kQuiet = 0x0008'0000'0000'0000ULL;
    static constexpr std::uint64_t bits_of(double value) noexcept {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        return bits == kNone ? bits | kQuiet : bits;
    }
    std::uint64_t bits_ = kNone;
};

// Indicator record of one pair and one candle. A value is absent until a computation sets it;
// the MA3 indicator pass sets all of its nineteen values in a finished candle step, the
// rebalancing strategy only ema_short.
struct IndicatorRecord {
    IndicatorValue ma3_ma1, ma3_ma2, ma3_ma3, ema_long, ar_close;
    IndicatorValue vfi_vol, vfi, vfi_signal;
    IndicatorValue bull_rsi, bull_stoch, bull_stochrsi, side_rsi, side_stoch, side_stochrsi;
    IndicatorValue bb_sma, bb_stddev, je_hp, je_close, lp_close;
    IndicatorValue ema_short;
    // Complete once it holds ma3_ma3.
    bool complete() const { return ma3_ma3.has_value(); }
};

// Candle time stamp (epoch seconds) to indicator record. Its nodes are recycled per thread (see
// RecyclingAllocator): a backtest run makes one per candle and pair and frees them all at its end.
using IndicatorMap = std::map<std::int64_t, IndicatorRecord, std::less<std::int64_t>,
                              RecyclingAllocator<std::pair<const std::int64_t, IndicatorRecord>>>;

// The results of one pair. A member without a value is a key the strategy has not set.
struct StratPairData {
    std::optional<TrendLin> trend_l;       // linear trend, long windows
    std::optional<TrendLin> trend_s;       // linear trend, short windows
    std::optional<TrendQuad> trend_q;      // quadratic trend, long windows
    std::optional<TrendQuad> trend_qs;     // quadratic trend, short windows
    std::optional<IndicatorMap> indicators;
};

// Shared, so that strat_getpairdata hands out the stored data itself: a change made through
// the pointer changes the stored data. A null pointer stands for "none".
using StratPairDataPtr = std::shared_ptr<StratPairData>;
using PairDataMap = tsl::ordered_map<std::string, StratPairDataPtr>;

// ---------------------------------------------------------------------------------------------
// Market range
// ---------------------------------------------------------------------------------------------

// The four means that calc_rangetrends returns: mean trend and mean r2 of the range coins over
// the long and over the short regression windows.
struct RangeTrends {
    double trend_all_long = 0.0;
    double trend_all_long_r2 = 0.0;
    double trend_all_short = 0.0;
    double trend_all_short_r2 = 0.0;
};

// The market range as strat_getrange returns it: i_range 1 bull, 0 side, -1 bear, -2 badbear
// with its text s_range ("bull", "side", "bear", "badbear"; 0 and "none" before the first
// run), and o_range, the range trends that the last run handed over, or none.
struct StratRange {
    int i_range = 0;
    std::string s_range = "none";
    std::optional<RangeTrends> o_range;
};

// ---------------------------------------------------------------------------------------------
// Information texts and buy/sell statistics
// ---------------------------------------------------------------------------------------------

// Buy/sell statistics: "<buy reason>,<sell reason>" (e.g. "buy_bull,sell_sl") to the number of
// such sells, in the order in which the keys were first added.
using BuySellStats = tsl::ordered_map<std::string, std::int64_t>;

// One information entry: none (a placeholder), a text (Telegram HTML), or, under "buysell",
// the statistics (shared, so that counting through a fetched entry counts in place).
using StratInfoValue = std::variant<NoneType, std::string, std::shared_ptr<BuySellStats>>;
// Information name to entry, in the order in which the entries were added.
using StratInfoMap = tsl::ordered_map<std::string, StratInfoValue>;

inline bool info_is_none(const StratInfoValue& value) { return std::holds_alternative<NoneType>(value); }
// The text of an entry, or nullptr when it holds none or statistics.
inline const std::string* info_text(const StratInfoValue& value) { return std::get_if<std::string>(&value); }
// The statistics of an entry, or nullptr.
inline std::shared_ptr<BuySellStats> info_buysell(const StratInfoValue& value) {
    const auto* p = std::get_if<std::shared_ptr<BuySellStats>>(&value);
    return p ? *p : nullptr;
}

// "Overview about buys and sells:\n" followed by "<key>: <count>\n" per entry, in order.
std::string buysell_overview_text(const BuySellStats& stats);

// strat_getinfo("names"): the strategy's short name and a one-line description.
struct StratNames {
    std::string name;     // "MA3"
    std::string details;  // "Trading by Moving Averages V3"
};

// strat_getinfo("buysell"): the overview text and the statistics themselves.
struct BuySellOverview {
    std::string text;
    std::shared_ptr<BuySellStats> buysell;
};

// The answer of strat_getinfo(infotype): none, the names ("names"), the information map
// itself ("show"), or the buy/sell overview ("buysell").
class StratInfoResult {
public:
    StratInfoResult() = default;  // none
    StratInfoResult(StratNames names) : value_(std::move(names)) {}
    StratInfoResult(StratInfoMap& show) : value_(&show) {}
    StratInfoResult(BuySellOverview overview) : value_(std::move(overview)) {}

    bool is_none() const { return std::holds_alternative<NoneType>(value_); }
    // Each answers nullptr when the result is of another kind.
    const StratNames* names() const { return std::get_if<StratNames>(&value_); }
    StratInfoMap* show() const {
        const auto* p = std::get_if<StratInfoMap*>(&value_);
        return p ? *p : nullptr;
    }
    const BuySellOverview* buysell() const { return std::get_if<BuySellOverview>(&value_); }

private:
    std::variant<NoneType, StratNames, StratInfoMap*, BuySellOverview> value_;
};

// ---------------------------------------------------------------------------------------------
// Trend cache
// ---------------------------------------------------------------------------------------------

// One pair's trend cache (coincache) is vt::CoinCache (vtstrat_base/coincache.hpp).
// The cache of all pairs (wholecache): pair name to coincache.
using WholeCache = std::map<std::string, CoinCache>;

// True when the run kind text contains `part` ("sell", "buy", "backtest").
inline bool strattype_has(std::string_view strattype, std::string_view part) {
    return strattype.find(part) != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// The strategy base
// ---------------------------------------------------------------------------------------------

class TradeAbstractStrategy {
public:
    TradeAbstractStrategy() = default;
    virtual ~TradeAbstractStrategy() = default;
    TradeAbstractStrategy(const TradeAbstractStrategy&) = delete;
    TradeAbstractStrategy& operator=(const TradeAbstractStrategy&) = delete;

    // ---- Debug level ----
    // dbg_module becomes 0, then the whole number that `debug` denotes (a text of digits or a
    // number); a value that does not convert throws StratConfigError and leaves 0.
    void setdebug(const ConfigValue& debug);
    int getdebug() const { return dbg_module; }

    // ---- Information texts ----
    // stratinfo becomes a new empty map.
    void strat_clearinfo();
    // "names": StratNames; "show": stratinfo itself; "buysell": none or the overview of the
    // statistics stored in backtest runs; anything else: none.
    virtual StratInfoResult strat_getinfo(const std::string& infotype) = 0;
    // The entry under `infotype`; a missing one is first stored as none. The statistics come
    // back as the shared object, so counting through it counts in place.
    StratInfoValue strat_getoneinfo(const std::string& infotype);
    // Stores `infotext` under `infotype`, replacing an earlier entry.
    void strat_addinfo(const std::string& infotype, StratInfoValue infotext);
    // Fills stratinfo with the information texts of the current candles (through
    // strat_addinfo), or leaves it empty. The bot calls it every cycle after strat_clearinfo.
    virtual void strat_createinfos(PairDict& pairdict) = 0;
    // The number of candles per pair that the information texts need with the current
    // configuration and time table, 0 when they need none. The bot warns at start-up when it
    // keeps fewer.
    virtual std::int64_t strat_infocandles() const { return 0; }

    // ---- Time table and configuration ----
    // Builds the StratTimeTable from the configuration (candle_length, check_every4buy,
    // check_every4sell and a candle count of at least len_max), keeps it in `timetable`, copies
    // its candleseconds into `candleseconds` and returns it.
    virtual StratTimeTable strat_getcrontab() = 0;
    // Replaces `config` by a strategy parameter file (JSON with "#" comments), with secret
    // placeholders substituted when it holds use_secrets 1 (from the JSON file file_secrets);
    // use_secrets converts like a whole number, and true counts as 1, false as 0.
    // Any failure prints the error, waits 5 seconds and ends the program (vt::ProgramExit 1);
    // `config` then stays as it was.
    virtual void strat_loadconfigfile(const std::string& stratconfig);
    // Merges `stratdict` into `config` (values unchanged, a present key takes the new value)
    // and derives cache_enabled: 1 when config holds cache_enable "yes", else 0. An override
    // calls this first, then derives its own values. An INI section goes in through
    // to_stratconfig(section).
    virtual void strat_loadconfigdict(const StratConfig& stratdict);
    // The faults of configuration values as this strategy reads them, joined by "; "; "" when
    // none: a value that does not take the form of its key (config_form_faults: a switch other
    // than yes or no, a number that is none, wherever it stands), and counts, lengths, shares and
    // thresholds outside the range in which they mean something. Judges only the keys that
    // `values` holds, so a single candidate value can be judged alone; a judgement that needs
    // several keys (sl_candlecount under sl_usage, a check interval against the candle length) is
    // made when all of them are there. The base judges the keys that every strategy reads
    // (common_config_faults) and those of the inherited stop loss (stoploss_config_faults). The
    // bot and the backtester run it at load.
    virtual std::string strat_configfault(const StratConfig& values) const;
    // The look-back of `values` as strat_getcrontab would make it; none when a key it needs is
    // missing or does not convert. The base: len_max.
    virtual std::optional<CandleLookback> strat_lookback(const StratConfig& values) const;
    // Appends the reads back into a pair's candle array that the strategy makes with `values`;
    // a read whose key is missing or does not convert is left out. The base: the stop loss it
    // gives the strategies, sl_candlecount + 1 rows when sl_usage is exactly "yes".
    virtual void strat_candlereads(const StratConfig& values, CandleReads& reads) const;
    // The reads of strat_candlereads that do not fit into the rows a pair holds in `holder` with
    // the look-back of `values`, each with its key, its value and the largest value that fits
    // (a read of a fixed number of rows: the look-back it needs), joined by "; "; "" when all
    // fit or the look-back is unknown.
    std::string strat_candlefault(const StratConfig& values, CandleHolder holder) const;
    // The faults of values with which a backtest run can never trade, joined by "; " ("" when
    // none): a backtest run starts with startbalance_usdt in USDT and holds nothing else, so a
    // rule that asks for more than that never lets a buy happen. Judges the keys that `values`
    // holds, as strat_configfault does. The base: none.
    virtual std::string strat_backtestfault(const StratConfig& values) const;
    // The groups of keys that strat_configfault and strat_candlefault judge together. The base:
    // those of its stop loss, and the check intervals with the candle length.
    virtual std::vector<JointKeys> strat_jointkeys() const;
    // Every key of the strategy's section that something reads, with its form and when it is
    // read. The base: common_config_keys and stoploss_config_keys.
    virtual const ConfigKeys& strat_configkeys() const;
    // The keys of strat_configkeys that the strategy needs with `values` where it runs (`holder`:
    // a backtest or the bot) and `values` lacks, told as a fault in the order of strat_configkeys:
    // those read always, those of the stop loss when `values` holds sl_usage "yes", and in a
    // backtest those of its files ("buyshare and bb_sma are missing: every run of the strategy
    // reads them"); "" when none is missing.
    std::string strat_missingfault(const StratConfig& values, CandleHolder holder) const;
    // Writes the strategy's parameter listing into the open text file.
    virtual void strat_printparams(std::ostream& filehandle) = 0;
    // Stores the text upper-cased in `rangecoins`, and its entries (split at every single blank,
    // empty and repeated ones kept) in `rangecoin_list`, once, for the runs that walk them.
    void strat_setrangecoins(const std::string& rangecoins_text);
    // Whether `pairname` stands in the range-coin text (as a part of it, the text's own test).
    // Each name is looked up in the text once per text set, so a long text costs nothing per run.
    // The range coins must be set (std::logic_error otherwise).
    bool rangecoins_contain(const std::string& pairname) const;

    // ---- Market range ----
    void strat_setrange(int i_range_new, const std::string& s_range_new, std::optional<RangeTrends> data);
    StratRange strat_getrange() const { return {i_range, s_range, o_range}; }

    // ---- Run state ----
    // pairdata becomes a new empty map, then strat_clearinfo(). An override calls this first.
    virtual void strat_clearstrat();
    // Called by the backtest engine once per run while every pair holds its full candles.
    // Does nothing here.
    virtual void strat_initbacktest(PairDict& pairdict);
    // The trends of the range coins named in `rangecoins`, kept in the strategy pair data.
    virtual RangeTrends calc_rangetrends(PairDict& pairdict) = 0;

    // ---- Stop loss ----
    // The stop-loss check: runs strat_checkstoploss_old. Returns immediate sell orders, the
    // coins first in list order and a "BTC/USDT" sell last whenever any coin is sold; empty
    // when sl_usage is not "yes". `ownedpairs` must hold "BTC/USDT"; without it the check
    // prints an internal error and ends the program (vt::ProgramExit 1). `logfile` is the
    // backtest run log or nullptr.
    virtual TradeOrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                               std::ostream* logfile = nullptr);
    // Stop below a share (or a number of ATRs) of the all-time high, widened in a bull market,
    // a side stop and a side take-profit for coins bought in a side market, BTC sold on its own
    // stop or a falling parabola.
    TradeOrderList strat_checkstoploss_old(const PairList& ownedpairs, const std::string& strattype,
                                           std::ostream* logfile = nullptr);
    // Variant whose loss level is graded by each pair's own trend; not used by the programs.
    TradeOrderList strat_checkstoploss_new(const PairList& ownedpairs, const std::string& strattype,
                                           std::ostream* logfile = nullptr);

    // ---- Strategy run ----
    // One run: decides and stores the market range, runs the sell side when strattype contains
    // "sell" and the buy side when it contains "buy", stores the buy/sell statistics when it
    // contains "backtest". Returns the order list, or none (nothing to report or execute).
    virtual std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                        std::ostream* logfile = nullptr) = 0;

    // ---- Strategy pair data ----
    // Stores `data` (null for none) under the pair name, replacing an earlier entry.
    void strat_setpairdata(const std::string& pairname, StratPairDataPtr data);
    // The stored data itself, or null when the pair has no entry (nothing is stored then).
    StratPairDataPtr strat_getpairdata(const std::string& pairname) const;
    PairDataMap& strat_getallpairdata() { return pairdata; }

    // ---- Trend cache (backtester) ----
    WholeCache& get_cache() { return cache; }
    void set_cache(WholeCache wholecache) { cache = std::move(wholecache); }

    // ---- Shared state (read directly by the strategies; the bot reads `timetable`) ----
    StratConfig config;            // configuration section and run-time values
    PairDataMap pairdata;          // pair name to strategy pair data
    int dbg_module = 0;            // debug level
    StratInfoMap stratinfo;        // information texts and statistics
    int i_range = 0;               // market range: 1 bull, 0 side, -1 bear, -2 badbear
    std::string s_range = "none";  // its text
    std::optional<RangeTrends> o_range;  // range trends of the last run, or none

    int cache_enabled = 0;                  // 1 while config holds cache_enable "yes"
    std::optional<std::string> rangecoins;  // upper-cased range coins; none until set
    std::vector<std::string> rangecoin_list;  // its entries, set with it
    WholeCache cache;                       // trend cache
    StratTimeTable timetable;               // set by strat_getcrontab
    std::int64_t candleseconds = 0;         // timetable.candleseconds, set by strat_getcrontab

private:
    mutable std::map<std::string, bool, std::less<>> rangecoin_memo_;  // pair name -> in rangecoins
};

}  // namespace vt
