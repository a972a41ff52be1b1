// Configuration values of a strategy: conversions in the forms every reader uses.
#include <algorithm>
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

// Builds the subject of every conversion message. An empty key gives the plain phrase, so a
// message reads "configuration value is not a decimal number" instead of quoting an empty name.
std::string named(std::string_view key) {
    return key.empty() ? std::string("configuration value") : "configuration value '" + std::string(key) + "'";
}

// Names the kind of a value for messages. Every type the switch does not list falls to "a number",
// which covers integer, unsigned and floating values alike.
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

// A missing key throws std::out_of_range, not StratConfigError. A caller that catches only
// StratConfigError therefore lets a missing key through.
const ConfigValue& lookup(const StratConfig& config, std::string_view key) {
    auto it = config.find(key);
    if (it == config.end()) throw std::out_of_range("missing configuration key '" + std::string(key) + "'");
    return it->second;
}

}  // namespace

// Caches the three parses of a string value once, so the text_as_int, text_as_double and
// text_as_seconds readers below cost no new parse. A value that is not a string returns early and
// leaves the cached fields as they were.
void ConfigValue::read_text() {
    if (!is_string()) return;
    const std::string& text = get_ref<const std::string&>();
    text_int_ = read_int(text);
    text_double_ = read_double(text);
    text_seconds_ = timetext_seconds(text);
}

// Uses insert_or_assign, so when the section yields the same key twice the later value replaces
// the earlier one.
StratConfig to_stratconfig(const IniSection& section) {
    StratConfig out;
    out.reserve(section.size());
    for (const auto& [key, value] : section) out.insert_or_assign(key, ConfigValue(value));
    return out;
}

// Any number kind is widened to double. A string uses its cached decimal parse, and other kinds
// name their kind in the message. The result is not range-checked here, and nan can come out:
// config_range_faults tests for it afterwards.
double cfgval_float(const ConfigValue& value, std::string_view key) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (const std::optional<double>& number = value.text_as_double()) return *number;
        throw StratConfigError(named(key) + " is not a decimal number");
    }
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a decimal number");
}

// Parses the raw text on every call, since a plain text carries no cached parse.
double cfgtext_float(std::string_view text, std::string_view key) {
    if (const std::optional<double> number = read_double(text)) return *number;
    throw StratConfigError(named(key) + " is not a decimal number");
}

// Removes every '%' wherever it stands before parsing. "20%" and "20" both give 20, and so does
// "2%0".
std::optional<double> percent_number(std::string_view text) {
    std::string number(text);
    std::erase(number, '%');
    return read_double(number);
}

// Integers pass unchanged unless an unsigned one exceeds the int64 maximum. Floats are cut toward
// zero, so 3.9 gives 3 and -3.9 gives -3. The ±9.2e18 bounds lie just inside the int64 range,
// which keeps the cast from overflowing, and nan and infinity are refused. Strings use the cached
// integer parse.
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

// Only string values pass. A number is refused rather than turned into text.
std::string cfgval_text(const ConfigValue& value, std::string_view key) {
    if (value.is_string()) return value.get<std::string>();
    throw StratConfigError(named(key) + " is " + kind_of(value) + ", not a text");
}

// On only for the exact string "yes". Any other text, any other case spelling and every non-string
// count as off.
bool cfgval_isyes(const ConfigValue& value) {
    return value.is_string() && value.get_ref<const std::string&>() == "yes";
}

// These throw std::out_of_range for a missing key (from lookup) and StratConfigError for a value
// of the wrong form.
double cfg_float(const StratConfig& config, std::string_view key) { return cfgval_float(lookup(config, key), key); }
std::int64_t cfg_int(const StratConfig& config, std::string_view key) { return cfgval_int(lookup(config, key), key); }
std::string cfg_text(const StratConfig& config, std::string_view key) { return cfgval_text(lookup(config, key), key); }

// A missing key and a value that is no whole number both give nullopt, so a caller cannot tell
// them apart. The candle checks use this to skip judging what the form checks already tell.
std::optional<std::int64_t> cfg_whole(const StratConfig& config, std::string_view key) {
    const auto it = config.find(key);
    if (it == config.end()) return std::nullopt;
    try {
        return cfgval_int(it->second, key);
    } catch (const StratConfigError&) {
        return std::nullopt;
    }
}

// A missing key counts as off, as does any value other than "yes".
bool cfg_isyes(const StratConfig& config, std::string_view key) {
    auto it = config.find(key);
    return it != config.end() && cfgval_isyes(it->second);
}

namespace {

// A bound as the messages show it: whole numbers without a point.
std::string bound_text(double bound, bool whole) {
    // A whole bound is cut to int64 so it prints without a point. A bound of kCandles prints as
    // the plain count.
    if (whole) return std::to_string(static_cast<std::int64_t>(bound));
    return format("{}", bound);
}

// A value as the messages show it: a text cut when long, a number in its plain form.
std::string value_text(const ConfigValue& value) {
    // Strings are shown without JSON quotes and cut by shown_text. Every other non-float value is
    // shown as its dumped text.
    if (value.is_string()) return shown_text(value.get_ref<const std::string&>());
    if (value.is_number_float()) return format("{}", value.get<double>());
    return shown_text(value.dump());
}

// With `conversions` the fault of a value that does not convert, else the fault of one that does.
std::string range_fault(const ConfigRange& range, const ConfigValue& value, bool conversions) {
    // The message prefix is built only when a fault is returned. With conversions true, only a
    // value that fails to convert is told. With it false, such a value is left silent (the
    // conversion pass tells it) and nan and the bounds are judged. Whole ranges convert through
    // cfgval_int, so a float 2.7 is judged as 2, and nan is told only for decimal ranges.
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
    // A lower bound counts as open only at the most negative double or below it.
    const bool open_below = range.lowest <= -std::numeric_limits<double>::max();
    const auto lowest = [&] { return bound_text(range.lowest, range.whole); };
    const auto highest = [&] { return bound_text(range.highest, range.whole); };
    // Below an open lower bound only -inf can lie, so the message asks for a finite number rather
    // than quoting the bound.
    if (number < range.lowest && open_below) return head() + "a finite number";
    // For len_min, whose range is 0..kCandles, a value of -1 is below and the top is open, so the
    // message ends "needs 0 or more". For sl_candlecount, whose range is 1..kCandles, a value of 0
    // ends "needs 1 or more".
    if (number < range.lowest) return head() + lowest() + (open_above ? " or more" : " to " + highest());
    if (!open_above) return head() + lowest() + " to " + highest();
    // Above an open top, +inf asks for a finite number, and any finite excess is told the top as
    // "or less".
    return head() + (std::isinf(number) ? std::string("a finite number") : highest() + " or less");
}

// Skips empty faults, so the text stays "" while nothing is wrong, and separates the told faults
// with "; ".
void add_fault(std::string& faults, const std::string& fault) {
    if (fault.empty()) return;
    if (!faults.empty()) faults += "; ";
    faults += fault;
}

// The upper bound of the count ranges. Because it equals kMaxConfigCandles, range_fault treats
// every such bound as open above.
constexpr double kCandles = static_cast<double>(kMaxConfigCandles);

// A per cent value as its readers take it (a text as percent_number reads it, a number as it is),
// or StratConfigError as cfgval_float throws it.
double percent_float(const ConfigValue& value, std::string_view key) {
    // Strings go through percent_number, so "20%" is read as 20. A string that does not parse gets
    // the same wording as cfgval_float.
    if (!value.is_string()) return cfgval_float(value, key);
    if (const std::optional<double> number = percent_number(value.get_ref<const std::string&>())) return *number;
    throw StratConfigError(named(key) + " is not a decimal number");
}

// The stop loss's count, judged where the stop loss runs.
const ConfigTable& stoploss_config_table() {
    // Kept apart from the common table so stoploss_config_faults can judge it only when sl_usage
    // is "yes". form_fault also falls back to it, so sl_candlecount's conversion is told with its
    // range's meaning. The list of thresholds is empty.
    static const ConfigTable table = {
        {{"sl_candlecount", true, 1, kCandles, "the stop loss's mean of candle-to-candle changes"}}, {}};
    return table;
}

// The seconds of a candle length, or none for a text that names none.
std::optional<std::int64_t> candle_length_seconds(const ConfigValue& value) {
    // The text must first pass is_candle_length. Even then the result is the cached seconds parse,
    // which can itself be empty.
    if (!value.is_string() || !is_candle_length(value.get_ref<const std::string&>())) return std::nullopt;
    return value.text_as_seconds();
}

// A check runs every so many whole candles: its interval must be the candle length or a multiple
// of it. Judged where both keys are present and take their forms.
std::string timetable_faults(const StratConfig& config) {
    // With a candle of 3600 seconds, an interval of 1800 fails the first test, 7200 passes, and
    // 5400 fails the remainder test. Without a usable candle length nothing is judged here: its
    // form check tells it.
    const auto length = config.find("candle_length");
    if (length == config.end()) return "";
    const std::optional<std::int64_t> candle = candle_length_seconds(length->second);
    if (!candle) return "";
    std::string faults;
    for (const auto& [key, side] : {std::pair<std::string_view, std::string_view>{"check_every4buy", "buy"},
                                    std::pair<std::string_view, std::string_view>{"check_every4sell", "sell"}}) {
        const auto it = config.find(key);
        // An interval that is missing, is not a string or has no seconds parse is left to its form
        // and missing-key checks.
        if (it == config.end() || !it->second.is_string()) continue;
        const std::optional<std::int64_t> seconds = it->second.text_as_seconds();
        if (!seconds || (*seconds >= *candle && *seconds % *candle == 0)) continue;
        const std::string& length_text = length->second.get_ref<const std::string&>();
        add_fault(faults, format("{} is {}: the {} check runs every whole number of candles, so with candle_length {} "
                                 "it needs {} or a multiple of it",
                                 key, value_text(it->second), side, length_text, length_text));
    }
    return faults;
}

}  // namespace

// Either part may be empty. The result carries a "; " only between two faults that are both
// present.
std::string join_faults(const std::string& first, const std::string& second) {
    std::string faults = first;
    add_fault(faults, second);
    return faults;
}

namespace {

// The range faults of the keys of `config` that the table names (see range_fault).
std::string range_faults(const StratConfig& config, const ConfigTable& table, bool conversions) {
    // Only keys present in config are judged. A missing key is told by strat_missingfault instead.
    std::string faults;
    for (const ConfigRange& range : table.ranges) {
        const auto it = config.find(range.key);
        if (it != config.end()) add_fault(faults, range_fault(range, it->second, conversions));
    }
    return faults;
}

}  // namespace

// Range faults in range mode, then thresholds. A threshold is told here only when it converts to
// nan. A threshold that does not convert is silent here (form_fault tells it), and infinity
// passes.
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

// Only the range keys whose values fail to convert. Their bounds are judged by
// config_range_faults.
std::string config_conversion_faults(const StratConfig& config, const ConfigTable& table) {
    return range_faults(config, table, true);
}

// ---- The keys a strategy reads ----

const ConfigKeys& common_config_keys() {
    // A key that every run reads is told missing whenever it is absent. An optional key is never
    // told missing in the runs, only, in a backtest, when it is marked in_files.
    static const ConfigKeys keys = {
        {"candle_length", KeyForm::period, KeyNeed::always},
        {"check_every4buy", KeyForm::interval, KeyNeed::always},
        {"check_every4sell", KeyForm::interval, KeyNeed::always},
        {"len_min", KeyForm::whole, KeyNeed::always},
        {"len_max", KeyForm::whole, KeyNeed::always},
        {"len_short_min", KeyForm::whole, KeyNeed::always},
        {"len_short_max", KeyForm::whole, KeyNeed::always},
        {"trend_short_min_r2", KeyForm::decimal, KeyNeed::always},
        {"trend_short_drop_limit", KeyForm::decimal, KeyNeed::always},
        {"market_bull_trend", KeyForm::decimal, KeyNeed::always},
        {"market_side_trend", KeyForm::decimal, KeyNeed::always},
        {"market_bear_trend", KeyForm::decimal, KeyNeed::always},
        // The backtester decides by it whether a step checks the stop loss.
        {"sl_usage", KeyForm::yesno, KeyNeed::always},
        {"cache_enable", KeyForm::yesno, KeyNeed::optional},
    };
    return keys;
}

// A stop-loss key is told missing only while sl_usage is "yes" (see read_in_runs).
const ConfigKeys& stoploss_config_keys() {
    static const ConfigKeys keys = {
        {"sl_candlecount", KeyForm::whole, KeyNeed::stoploss},
        {"sl_loss", KeyForm::decimal, KeyNeed::stoploss},
        {"sl_side_tp", KeyForm::decimal, KeyNeed::stoploss},
        {"sl_side_sl", KeyForm::decimal, KeyNeed::stoploss},
        {"sl_skipcandles", KeyForm::whole, KeyNeed::optional},
        {"sl_factor", KeyForm::decimal, KeyNeed::optional},
        {"sl_useatr", KeyForm::yesno, KeyNeed::optional},
    };
    return keys;
}

// An own entry replaces the base entry of the same name in place, so it keeps its position. New
// entries are appended in the order of own.
ConfigKeys with_keys(ConfigKeys base, std::initializer_list<ConfigKey> own) {
    for (const ConfigKey& entry : own) {
        const auto it = std::find_if(base.begin(), base.end(), [&](const ConfigKey& k) { return k.key == entry.key; });
        if (it != base.end())
            *it = entry;
        else
            base.push_back(entry);
    }
    return base;
}

// Marks the listed keys as held in a backtest's files. A name that matches no entry is ignored.
ConfigKeys in_files(ConfigKeys keys, std::initializer_list<std::string_view> names) {
    for (ConfigKey& entry : keys)
        if (std::find(names.begin(), names.end(), entry.key) != names.end()) entry.in_files = true;
    return keys;
}

// Linear search. On duplicate names the first entry wins.
const ConfigKey* find_config_key(const ConfigKeys& keys, std::string_view key) {
    for (const ConfigKey& entry : keys)
        if (entry.key == key) return &entry;
    return nullptr;
}

namespace {

const ConfigRange* range_of(const ConfigTable& table, std::string_view key) {
    for (const ConfigRange& range : table.ranges)
        if (range.key == key) return &range;
    return nullptr;
}

bool is_number_key(const ConfigTable& table, std::string_view key) {
    for (const ConfigNumber& number : table.numbers)
        if (number.key == key) return true;
    return false;
}

// The fault of a value that does not take the form of its key; "" when it does.
std::string form_fault(const ConfigKey& entry, const ConfigValue& value, const ConfigTable& table) {
    // The given table is searched first, then the stop-loss table, so sl_candlecount keeps its
    // range even under the common table.
    const ConfigRange* range = range_of(table, entry.key);
    if (!range) range = range_of(stoploss_config_table(), entry.key);
    // A key with a range tells a value that does not convert with the range's meaning, and nan
    // with its range; a threshold tells nan itself.
    if (range) return range_fault(*range, value, true);
    const auto fault = [&](std::string_view needs) {
        return format("{} is {}: {}", entry.key, value_text(value), needs);
    };
    switch (entry.form) {
        case KeyForm::yesno:
            // Accepts whatever read_yesno reads as a switch word. The readers here still treat
            // only the exact "yes" as on.
            if (value.is_string() && read_yesno(value.get_ref<const std::string&>())) return "";
            return fault(format("a switch takes {}", kYesNoWords));
        case KeyForm::whole:
            try {
                (void)cfgval_int(value, entry.key);
                return "";
            } catch (const StratConfigError&) {
                return fault("it needs a whole number");
            }
        case KeyForm::decimal:
        case KeyForm::percent: {
            // Reinvest-style keys are read as per cent, with a '%' allowed in text. Infinite
            // values pass this check in both forms.
            const bool percent = entry.form == KeyForm::percent;
            const char* needs = percent ? "it needs a number of per cent (20% or 20)" : "it needs a number";
            double number = 0.0;
            try {
                number = percent ? percent_float(value, entry.key) : cfgval_float(value, entry.key);
            } catch (const StratConfigError&) {
                return fault(needs);
            }
            // The reinvest share and the thresholds tell nan in their own words.
            if (std::isnan(number) && !percent && !is_number_key(table, entry.key)) return fault(needs);
            return "";
        }
        case KeyForm::interval:
            // Any string with a seconds parse passes. Whether it fits the candle length is judged
            // by timetable_faults.
            if (value.is_string() && value.text_as_seconds()) return "";
            return fault("a check interval needs a whole number followed by m, h or d (30m, 4h, 1d)");
        case KeyForm::period:
            if (candle_length_seconds(value)) return "";
            return fault("a candle length is 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d");
        // Free text never faults. The return after the switch covers a form value outside the
        // listed cases.
        case KeyForm::text:
            return "";
    }
    return "";
}

}  // namespace

// Faults follow the iteration order of values. A key that the key list does not name is not judged
// here.
std::string config_form_faults(const StratConfig& values, const ConfigKeys& keys, const ConfigTable& table) {
    std::string faults;
    for (const auto& [key, value] : values)
        if (const ConfigKey* entry = find_config_key(keys, key)) add_fault(faults, form_fault(*entry, value, table));
    return faults;
}

// Acts only when the strategy reads reinvest as a per cent. A share within 0..50 and a text that
// does not parse are skipped. "-5%" lands in at_zero_ and "75" lands in at_fifty_. Duplicates are
// dropped by comparing their shown texts.
void ReinvestHeld::add(const ConfigKeys& keys, std::string_view value) {
    const ConfigKey* entry = find_config_key(keys, "reinvest");
    if (!entry || entry->form != KeyForm::percent) return;
    const std::optional<double> share = percent_number(value);
    if (!share || (*share >= 0.0 && *share <= 50.0)) return;
    std::vector<std::string>& held = *share < 0.0 ? at_zero_ : at_fifty_;
    const std::string shown = shown_text(std::string(value));
    if (std::find(held.begin(), held.end(), shown) == held.end()) held.push_back(shown);
}

// With at_zero_ {"-5%"} and at_fifty_ {"60", "75"}, the text reads "-5% is held at 0%; 60 and 75
// are held at 50%" followed by the parenthesis. With both lists empty, only the parenthesis
// remains.
std::string ReinvestHeld::text() const {
    const auto part = [](const std::vector<std::string>& held, const char* at) {
        return format("{} {} held at {}", listed(held), held.size() == 1 ? "is" : "are", at);
    };
    std::string text;
    if (!at_zero_.empty()) text = part(at_zero_, "0%");
    if (!at_fifty_.empty()) text += (text.empty() ? "" : "; ") + part(at_fifty_, "50%");
    return text + " (the reinvest share is 0 to 50 per cent)";
}

namespace {

// Whether the strategy's runs with `values` read the key.
bool read_in_runs(const ConfigKey& entry, const StratConfig& values) {
    // Optional keys are never read in runs. Stop-loss keys are read only while sl_usage is exactly
    // "yes".
    if (entry.need == KeyNeed::always) return true;
    if (entry.need != KeyNeed::stoploss) return false;
    const auto usage = values.find("sl_usage");
    return usage != values.end() && cfgval_isyes(usage->second);
}

// Edit distance with swaps of two neighbouring letters (optimal string alignment).
std::size_t edit_distance(std::string_view a, std::string_view b) {
    // Full (|a|+1)×(|b|+1) table. The swap step lets "lne_max" reach "len_max" at distance 1,
    // where plain insertions and deletions would need 2.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

// An exact match anywhere stops all suggestion. Starting at 3 means only distances 1 and 2 are
// suggested, and the distance must also be below the key's length. Ties keep the earlier
// candidate. Because the length gap is a lower bound on the distance, skipping candidates with a
// gap of best_distance or more loses no better match. "len_mx" gives "len_max".
std::optional<std::string_view> nearest_key(std::string_view key, const std::vector<std::string_view>& known) {
    std::optional<std::string_view> best;
    std::size_t best_distance = 3;
    for (std::string_view candidate : known) {
        if (candidate == key) return std::nullopt;
        // Keys of very different lengths are no near misses (and a long key is not measured).
        const std::size_t gap =
            key.size() > candidate.size() ? key.size() - candidate.size() : candidate.size() - key.size();
        if (gap >= best_distance || key.size() > 200) continue;
        const std::size_t distance = edit_distance(key, candidate);
        if (distance < best_distance && distance < key.size()) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

const ConfigTable& common_config_table() {
    // The window counts run 0..kCandles in whole numbers. The threshold list holds the decimal
    // keys whose nan is told by config_range_faults. sl_skipcandles is judged here although it is
    // an optional stop-loss key.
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

// A strategy's own entries win. A common entry is appended only when own names its key in neither
// list, so a key can change from a range to a threshold.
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

// Range and threshold faults first, then the reinvest finiteness check, then the
// interval-versus-candle faults.
std::string common_config_faults(const StratConfig& config, const ConfigTable& table) {
    std::string faults = config_range_faults(config, table);
    // reinvest: a per cent share ("20%" or 20) that its readers hold within 0 .. 50 %: a value
    // below 0 or above 50 keeps that hold, nan and infinity mean nothing.
    if (const auto it = config.find("reinvest"); it != config.end()) {
        try {
            const double reinvest = percent_float(it->second, "reinvest");
            if (!std::isfinite(reinvest))
                add_fault(faults, format("reinvest is {}: the reinvest share needs a finite number of per cent",
                                         value_text(it->second)));
        } catch (const StratConfigError&) {
            // Told by its form.
        }
    }
    add_fault(faults, timetable_faults(config));
    return faults;
}

std::string stoploss_config_faults(const StratConfig& config) {
    // The stop loss reads sl_candlecount only when it runs, and it runs only with sl_usage "yes";
    // a value that is no whole number is told by its form wherever it stands.
    const auto usage = config.find("sl_usage");
    // Without sl_usage "yes", a missing switch included, no stop-loss range is judged at all.
    if (usage == config.end() || !cfgval_isyes(usage->second)) return "";
    return config_range_faults(config, stoploss_config_table());
}

// True as well for an empty dictionary.
bool only_balances(const StratConfig& stratdict) {
    for (const auto& [key, value] : stratdict)
        if (key != "equity" && key != "balance_usdt") return false;
    return true;
}

// Faults are joined in a fixed order: forms against the common table, then the common value
// checks, then the stop-loss ranges.
std::string TradeAbstractStrategy::strat_configfault(const StratConfig& values) const {
    return join_faults(join_faults(config_form_faults(values, strat_configkeys(), common_config_table()),
                                   common_config_faults(values)),
                       stoploss_config_faults(values));
}

// The base strategy adds no backtest-only faults.
std::string TradeAbstractStrategy::strat_backtestfault(const StratConfig& /*values*/) const { return ""; }

const ConfigKeys& TradeAbstractStrategy::strat_configkeys() const {
    // Built once: the common keys followed by the stop-loss keys. The result is shared by every
    // caller of this base method.
    static const ConfigKeys keys = [] {
        ConfigKeys all = common_config_keys();
        all.insert(all.end(), stoploss_config_keys().begin(), stoploss_config_keys().end());
        return all;
    }();
    return keys;
}

namespace {

// "a", "a and b", "a, b and c"; after ten names the rest is counted ("a, ..., j and 2 more").
std::string names_text(const std::vector<std::string_view>& names) {
    constexpr std::size_t kShown = 10;
    // Eleven names are all shown, since "and 1 more" would hide no fewer words. Twelve names show
    // ten plus "2 more".
    const std::size_t shown = names.size() > kShown + 1 ? kShown : names.size();
    std::vector<std::string> words(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown));
    if (shown < names.size()) words.push_back(format("{} more", names.size() - shown));
    return listed(words);
}

}  // namespace

// Each absent key falls into one group: read in every run, read by the stop loss, or, in a
// backtest only, held by the parameter files. With sl_usage off, a missing sl_loss is not told. A
// missing len_max is told as read by every run.
std::string TradeAbstractStrategy::strat_missingfault(const StratConfig& values, CandleHolder holder) const {
    std::vector<std::string_view> always;
    std::vector<std::string_view> stoploss;
    std::vector<std::string_view> files;
    for (const ConfigKey& entry : strat_configkeys()) {
        if (values.find(entry.key) != values.end()) continue;
        if (read_in_runs(entry, values))
            (entry.need == KeyNeed::always ? always : stoploss).push_back(entry.key);
        else if (holder == CandleHolder::backtest && entry.in_files)
            files.push_back(entry.key);
    }
    std::string faults;
    const auto told = [&](const std::vector<std::string_view>& names, std::string_view reader) {
        if (names.empty()) return;
        const bool one = names.size() == 1;
        add_fault(faults,
                  format("{} {} missing: {} {}", names_text(names), one ? "is" : "are", reader, one ? "it" : "them"));
    };
    told(always, "every run of the strategy reads");
    told(stoploss, "the stop loss (sl_usage yes) reads");
    told(files, "the parameter files and run logs of a backtest hold");
    return faults;
}

// ---- The candles a configuration reads back ----

namespace {

// Where the rows of a pair come from, as the messages tell it; with the look-back's source, or
// without it where the message has named it.
std::string holder_text(const CandleLookback* lookback, CandleHolder holder) {
    // The look-back's source is added only when a look-back is passed. The empty-key message
    // passes none because it already names the source.
    const std::string of = lookback ? " of " + lookback->source : std::string();
    if (holder == CandleHolder::backtest)
        return format("in a backtest step (the look-back{} and the step's candle)", of);
    return format("in the bot (its candle window, the look-back{})", of);
}

// "1 candle", "2 candles".
std::string candles_text(std::int64_t n) { return format("{} candle{}", n, n == 1 ? "" : "s"); }

}  // namespace

// A backtest step holds its look-back plus the step's own candle, so 100 gives 101. The bot holds
// exactly its look-back.
std::int64_t held_rows(std::int64_t lookback, CandleHolder holder) {
    // The largest look-back holds as many rows as the whole numbers count, not one more.
    if (holder == CandleHolder::backtest && lookback < std::numeric_limits<std::int64_t>::max()) return lookback + 1;
    return lookback;
}

// The look-back is len_max. When len_max is missing or not whole there is none, and the candle
// checks are skipped.
std::optional<CandleLookback> TradeAbstractStrategy::strat_lookback(const StratConfig& values) const {
    const std::optional<std::int64_t> len_max = cfg_whole(values, "len_max");
    if (!len_max) return std::nullopt;
    return CandleLookback{*len_max, format("len_max {}", *len_max)};
}

// With a look-back of 100 in a backtest, the pair holds 101 rows, so a count of 100 fits (100 +
// 1). In the bot it holds 100, so sl_candlecount can be 99 at most.
void TradeAbstractStrategy::strat_candlereads(const StratConfig& values, CandleReads& reads) const {
    const auto usage = values.find("sl_usage");
    if (usage == values.end() || !cfgval_isyes(usage->second)) return;
    // The ATR and the BTC/USDT fit: sl_candlecount changes of the newest sl_candlecount + 1 rows.
    if (const std::optional<std::int64_t> n = cfg_whole(values, "sl_candlecount"))
        reads.add_count("sl_candlecount", *n, 1, "the stop loss (sl_usage yes)");
}

// Every read is compared against the rows the holder keeps. A count beyond ±kMaxConfigCandles is
// skipped, leaving it to its range check.
std::string TradeAbstractStrategy::strat_candlefault(const StratConfig& values, CandleHolder holder) const {
    const std::optional<CandleLookback> lookback = strat_lookback(values);
    // A look-back outside the range of counts is refused by its range, not judged here.
    if (!lookback || lookback->candles < 0 || lookback->candles > kMaxConfigCandles) return "";
    // Look-backs and counts are whole numbers of at most 2^40 candles here: the sums below stay
    // far inside the range of whole numbers.
    const std::int64_t rows = held_rows(lookback->candles, holder);
    CandleReads reads;
    strat_candlereads(values, reads);
    std::string faults;
    for (const CountRead& read : reads.counts) {
        if (read.count > kMaxConfigCandles || read.count < -kMaxConfigCandles) continue;  // refused by its range
        if (read.count + read.extra <= rows) continue;
        // A read without a key needs only its extra rows. The required look-back subtracts what
        // the holder adds: extra - 1 in a backtest, extra in the bot.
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
    for (const WindowRead& read : reads.windows) {
        if (read.count > kMaxConfigCandles || read.count < -kMaxConfigCandles) continue;  // refused by its range
        if (read.rows <= rows) continue;
        // A read may supply a function giving the largest count that fits the held rows. Without
        // one, or when it gives none, the message says no value fits.
        const std::optional<std::int64_t> largest = read.largest ? read.largest(rows) : std::nullopt;
        add_fault(faults, format("{} is {}: {} needs {} of a pair to take its shortest window, which holds {} {}, so "
                                 "{}",
                                 read.key, read.count, read.reader, candles_text(read.rows), rows,
                                 holder_text(&*lookback, holder),
                                 largest ? format("{} can be {} at most", read.key, *largest)
                                         : format("no {} takes a window with that look-back", read.key)));
    }
    return faults;
}

// Pairs sl_usage with sl_candlecount, and both of them with len_max, the keys that
// strat_candlefault compares. The interval pairs are then appended.
std::vector<JointKeys> TradeAbstractStrategy::strat_jointkeys() const {
    std::vector<JointKeys> groups = {{{"sl_usage", CandidatePick::each}, {"sl_candlecount", CandidatePick::least}},
                                     {{"sl_usage", CandidatePick::each},
                                      {"sl_candlecount", CandidatePick::most},
                                      {"len_max", CandidatePick::least}}};
    for (JointKeys& group : timetable_jointkeys()) groups.push_back(std::move(group));
    return groups;
}

// Each check interval is paired with candle_length, the two keys that timetable_faults compares.
std::vector<JointKeys> timetable_jointkeys() {
    return {{{"candle_length", CandidatePick::each}, {"check_every4buy", CandidatePick::each}},
            {{"candle_length", CandidatePick::each}, {"check_every4sell", CandidatePick::each}}};
}

// len_max alone, each window's minimum with its maximum, and the short window with the look-back.
std::vector<JointKeys> trend_window_jointkeys() {
    return {{{"len_max", CandidatePick::least}},
            {{"len_min", CandidatePick::each}, {"len_max", CandidatePick::each}},
            {{"len_short_min", CandidatePick::each},
             {"len_short_max", CandidatePick::each},
             {"len_max", CandidatePick::least}}};
}

// One line per entry: its key, a colon, and the count written as a whole number.
std::string buysell_overview_text(const BuySellStats& stats) {
    std::string text = "Overview about buys and sells:\n";
    for (const auto& [key, count] : stats) text += format("{0:s}: {1:d}\n", key, count);
    return text;
}

}  // namespace vt
