// Configuration values of a strategy: conversions in the forms every reader uses.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

namespace {

std::string named(std::string_view key) {
    return key.empty() ? std::string("configuration value") : "configuration value '" + std::string(key) + "'";
}

const char* kind_of(const ConfigValue& value) {
    switch (value.type()) {
        case ConfigValue::value_t::null: return "null";
        case ConfigValue::value_t::boolean: return "a boolean";
        case ConfigValue::value_t::array: return "a list";
        case ConfigValue::value_t::object: return "a dictionary";
        case ConfigValue::value_t::string: return "a text";
        default: return "a number";
    }
}

const ConfigValue& lookup(const StratConfig& config, std::string_view key) {
    auto it = config.find(key);
    if (it == config.end()) throw std::out_of_range("missing configuration key '" + std::string(key) + "'");
    return it->second;
}

}  // namespace

void ConfigValue::read_text() {
    if (!is_string()) return;
    const std::string& text = get_ref<const std::string&>();
    text_int_ = read_int(text);
    text_double_ = read_double(text);
    text_seconds_ = timetext_seconds(text);
}

StratConfig to_stratconfig(const IniSection& section) {
    StratConfig out;
    out.reserve(section.size());
    for (const auto& [key, value] : section) out.insert_or_assign(key, ConfigValue(value));
    return out;
}

double cfgval_float(const ConfigValue& value, std::string_view key) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (const std::optional<double>& number = value.text_as_double()) return *number;
        throw StratConfigError(named(key) + " is not a decimal number");
    }
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a decimal number");
}

double cfgtext_float(std::string_view text, std::string_view key) {
    if (const std::optional<double> number = read_double(text)) return *number;
    throw StratConfigError(named(key) + " is not a decimal number");
}

std::int64_t cfgval_int(const ConfigValue& value, std::string_view key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw StratConfigError(named(key) + " is too large");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = std::trunc(value.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            throw StratConfigError(named(key) + " is not a whole number");
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        if (const std::optional<std::int64_t>& number = value.text_as_int()) return *number;
        throw StratConfigError(named(key) + " is not a whole number");
    }
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a whole number");
}

std::string cfgval_text(const ConfigValue& value, std::string_view key) {
    if (value.is_string()) return value.get<std::string>();
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a text");
}

bool cfgval_isyes(const ConfigValue& value) {
    return value.is_string() && value.get_ref<const std::string&>() == "yes";
}

double cfg_float(const StratConfig& config, std::string_view key) { return cfgval_float(lookup(config, key), key); }
std::int64_t cfg_int(const StratConfig& config, std::string_view key) { return cfgval_int(lookup(config, key), key); }
std::string cfg_text(const StratConfig& config, std::string_view key) { return cfgval_text(lookup(config, key), key); }

std::optional<std::int64_t> cfg_whole(const StratConfig& config, std::string_view key) {
    const auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    try {
        return cfgval_int(it->second, key);
    } catch (const StratConfigError&) {
        return std::nullopt;
    }
}

bool cfg_isyes(const StratConfig& config, std::string_view key) {
    auto it = config.find(key);
    return it != config.end() && cfgval_isyes(it->second);
}

namespace {

// A bound as the messages show it: whole numbers without a point.
std::string bound_text(double bound, bool whole) {
    if (whole) return std::to_string(static_cast<std::int64_t>(bound));
    return format("{}", bound);
}

// A value as the messages show it: a text cut when long, a number in its plain form.
std::string value_text(const ConfigValue& value) {
    if (value.is_string()) return shown_text(value.get_ref<const std::string&>());
    if (value.is_number_float()) return format("{}", value.get<double>());
    return shown_text(value.dump());
}

// With `conversions` the fault of a value that does not convert, else the fault of one that does.
std::string range_fault(const ConfigRange& range, const ConfigValue& value, bool conversions) {
    auto head = [&] { return format("{} is {}: {} needs ", range.key, value_text(value), range.meaning); };
    double number = 0.0;
    try {
        number = range.whole ? static_cast<double>(cfgval_int(value, range.key)) : cfgval_float(value, range.key);
    } catch (const StratConfigError&) {
        return conversions ? head() + (range.whole ? "a whole number" : "a number") : "";
    }
    if (conversions) return "";
    if (std::isnan(number)) return head() + "a number";
    if (number >= range.lowest && number <= range.highest) return "";
    // An upper bound at the largest count or number is no bound the user chose: it is told only
    // to a value beyond it. A lower bound at the lowest number is none at all: only -inf lies
    // below it.
    const bool open_above = range.highest >= static_cast<double>(kMaxConfigCandles);
    const bool open_below = range.lowest <= -std::numeric_limits<double>::max();
    const auto lowest = [&] { return bound_text(range.lowest, range.whole); };
    const auto highest = [&] { return bound_text(range.highest, range.whole); };
    if (number < range.lowest && open_below) return head() + "a finite number";
    if (number < range.lowest) return head() + lowest() + (open_above ? " or more" : " to " + highest());
    if (!open_above) return head() + lowest() + " to " + highest();
    return head() + (std::isinf(number) ? std::string("a finite number") : highest() + " or less");
}

void add_fault(std::string& faults, const std::string& fault) {
    if (fault.empty()) return;
    if (!faults.empty()) faults += "; ";
    faults += fault;
}

constexpr double kCandles = static_cast<double>(kMaxConfigCandles);

}  // namespace

std::string join_faults(const std::string& first, const std::string& second) {
    std::string faults = first;
    add_fault(faults, second);
    return faults;
}

namespace {

// The range faults of the keys of `config` that the table names (see range_fault).
std::string range_faults(const StratConfig& config, const ConfigTable& table, bool conversions) {
    std::string faults;
    for (const ConfigRange& range : table.ranges) {
        const auto it = config.find(range.key);
        if (it != config.end()) add_fault(faults, range_fault(range, it->second, conversions));
    }
    return faults;
}

}  // namespace

std::string config_range_faults(const StratConfig& config, const ConfigTable& table) {
    std::string faults = range_faults(config, table, false);
    for (const ConfigNumber& number : table.numbers) {
        const auto it = config.find(number.key);
        if (it == config.end()) continue;
        try {
            if (std::isnan(cfgval_float(it->second, number.key)))
                add_fault(faults, format("{} is {}: a threshold needs a number", number.key, value_text(it->second)));
        } catch (const StratConfigError&) {
        }
    }
    return faults;
}

std::string config_conversion_faults(const StratConfig& config, const ConfigTable& table) {
    return range_faults(config, table, true);
}

const ConfigTable& common_config_table() {
    static const ConfigTable table = {
        {
            {"len_min", true, 0, kCandles, "the shortest trend window in candles"},
            {"len_max", true, 0, kCandles, "the longest trend window (the look-back) in candles"},
            {"len_short_min", true, 0, kCandles, "the shortest short trend window in candles"},
            {"len_short_max", true, 0, kCandles, "the longest short trend window in candles"},
            {"sl_skipcandles", true, 0, kCandles, "the number of candles between two stop-loss checks"},
        },
        {{"trend_short_min_r2"}, {"trend_short_drop_limit"}, {"market_bull_trend"}, {"market_side_trend"},
         {"market_bear_trend"}, {"sl_loss"}, {"sl_side_sl"}, {"sl_side_tp"}, {"sl_factor"}}};
    return table;
}

ConfigTable with_common(ConfigTable own) {
    const ConfigTable& common = common_config_table();
    auto named = [&](std::string_view key) {
        for (const ConfigRange& r : own.ranges)
            if (r.key == key) return true;
        for (const ConfigNumber& n : own.numbers)
            if (n.key == key) return true;
        return false;
    };
    for (const ConfigRange& r : common.ranges)
        if (!named(r.key)) own.ranges.push_back(r);
    for (const ConfigNumber& n : common.numbers)
        if (!named(n.key)) own.numbers.push_back(n);
    return own;
}

std::string common_config_faults(const StratConfig& config, const ConfigTable& table) {
    std::string faults = config_range_faults(config, table);
    // reinvest: a per cent share ("20%" or 20) that its readers hold within 0 .. 50 %; a finite
    // value keeps that clamp, nan and infinity mean nothing.
    if (const auto it = config.find("reinvest"); it != config.end()) {
        ConfigValue value = it->second;
        if (value.is_string()) {
            std::string text = value.get<std::string>();
            std::erase(text, '%');
            value = ConfigValue(text);
        }
        try {
            if (!std::isfinite(cfgval_float(value, "reinvest")))
                add_fault(faults, format("reinvest is {}: the reinvest share needs a finite number of per cent",
                                         value_text(it->second)));
        } catch (const StratConfigError&) {
        }
    }
    return faults;
}

std::string stoploss_config_faults(const StratConfig& config) {
    // The stop loss reads sl_candlecount only when it runs, and it runs only with sl_usage "yes".
    static const ConfigTable table = {
        {{"sl_candlecount", true, 1, kCandles, "the stop loss's mean of candle-to-candle changes"}}, {}};
    const auto usage = config.find("sl_usage");
    if (usage == config.end() || !cfgval_isyes(usage->second)) return "";
    return join_faults(config_conversion_faults(config, table), config_range_faults(config, table));
}

bool only_balances(const StratConfig& stratdict) {
    for (const auto& [key, value] : stratdict)
        if (key != "equity" && key != "balance_usdt") return false;
    return true;
}

std::string TradeAbstractStrategy::strat_configfault(const StratConfig& values) const {
    return join_faults(
        join_faults(config_conversion_faults(values, common_config_table()), common_config_faults(values)),
        stoploss_config_faults(values));
}

// ---- The candles a configuration reads back ----

namespace {

// Where the rows of a pair come from, as the messages tell it; with the look-back's source, or
// without it where the message has named it.
std::string holder_text(const CandleLookback* lookback, CandleHolder holder) {
    const std::string of = lookback ? " of " + lookback->source : std::string();
    if (holder == CandleHolder::backtest)
        return format("in a backtest step (the look-back{} and the step's candle)", of);
    return format("in the bot (its candle window, the look-back{})", of);
}

// "1 candle", "2 candles".
std::string candles_text(std::int64_t n) { return format("{} candle{}", n, n == 1 ? "" : "s"); }

}  // namespace

std::int64_t held_rows(std::int64_t lookback, CandleHolder holder) {
    return holder == CandleHolder::backtest ? lookback + 1 : lookback;
}

std::optional<CandleLookback> TradeAbstractStrategy::strat_lookback(const StratConfig& values) const {
    const std::optional<std::int64_t> len_max = cfg_whole(values, "len_max");
    if (!len_max) return std::nullopt;
    return CandleLookback{*len_max, format("len_max {}", *len_max)};
}

void TradeAbstractStrategy::strat_candlereads(const StratConfig& values, std::vector<CandleRead>& reads) const {
    const auto usage = values.find("sl_usage");
    if (usage == values.end() || !cfgval_isyes(usage->second)) return;
    // The ATR and the BTC/USDT fit: sl_candlecount changes of the newest sl_candlecount + 1 rows.
    if (const std::optional<std::int64_t> n = cfg_whole(values, "sl_candlecount"))
        reads.push_back({"sl_candlecount", *n, 1, "the stop loss (sl_usage yes)", 0, {}});
}

std::string TradeAbstractStrategy::strat_candlefault(const StratConfig& values, CandleHolder holder) const {
    const std::optional<CandleLookback> lookback = strat_lookback(values);
    if (!lookback || lookback->candles < 0) return "";  // a negative look-back is refused by its range
    // Look-backs are whole numbers of at most 2^40 candles (the configuration's ranges), counts
    // as well: the sums below stay far inside the range of whole numbers.
    const std::int64_t rows = held_rows(lookback->candles, holder);
    std::vector<CandleRead> reads;
    strat_candlereads(values, reads);
    std::string faults;
    for (const CandleRead& read : reads) {
        if (read.count > kMaxConfigCandles || read.count < -kMaxConfigCandles) continue;  // refused by its range
        if (read.largest) {
            if (read.rows <= rows) continue;
            const std::optional<std::int64_t> largest = read.largest(rows);
            add_fault(faults, format("{} is {}: {} needs {} of a pair to take its shortest window, which holds {} "
                                     "{}, so {}",
                                     read.key, read.count, read.reader, candles_text(read.rows), rows,
                                     holder_text(&*lookback, holder),
                                     largest ? format("{} can be {} at most", read.key, *largest)
                                             : format("no {} takes a window with that look-back", read.key)));
            continue;
        }
        if (read.count + read.extra <= rows) continue;
        if (read.key.empty()) {
            add_fault(faults, format("the look-back of {} is too short: {} reads the newest {} candles of a pair, "
                                     "which holds {} {}, so the look-back must be {} or more",
                                     lookback->source, read.reader, read.extra, rows, holder_text(nullptr, holder),
                                     candles_text(read.extra - held_rows(0, holder))));
            continue;
        }
        add_fault(faults, format("{} is {}: {} reads {} + {} candles of a pair, which holds {} {}, so {} can be {} at "
                                 "most",
                                 read.key, read.count, read.reader, read.key, read.extra, rows,
                                 holder_text(&*lookback, holder), read.key, rows - read.extra));
    }
    return faults;
}

std::vector<JointKeys> TradeAbstractStrategy::strat_jointkeys() const {
    return {{{"sl_usage", CandidatePick::each}, {"sl_candlecount", CandidatePick::least}},
            {{"sl_usage", CandidatePick::each},
             {"sl_candlecount", CandidatePick::most},
             {"len_max", CandidatePick::least}}};
}

std::vector<JointKeys> trend_window_jointkeys() {
    return {{{"len_max", CandidatePick::least}},
            {{"len_min", CandidatePick::each}, {"len_max", CandidatePick::each}},
            {{"len_short_min", CandidatePick::each},
             {"len_short_max", CandidatePick::each},
             {"len_max", CandidatePick::least}}};
}

std::string buysell_overview_text(const BuySellStats& stats) {
    std::string text = "Overview about buys and sells:\n";
    for (const auto& [key, count] : stats) text += format("{0:s}: {1:d}\n", key, count);
    return text;
}

}  // namespace vt
