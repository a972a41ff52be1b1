/*
 * Judges oscillator and Bollinger-band conditions and fetches a coin's pair data, trends,
 * indicator records and values, throwing an exception whenever one of them is missing. osc_key
 * maps an oscillator kind to its bull or side record field. records_at finds the records at the
 * newest candle time and the two candle times before it. osc_triple reads that field from the
 * three records and adds their mean. osc_condition then applies the rule named by a condition type
 * to the triple. An unknown type gives std::nullopt, and unknown_osc_condition turns that into a
 * program exit with code 1.
 */
#include "vtstrat_ma3/ma3_conditions.hpp"

#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "vtstrat_tools/console.hpp"

namespace vt::ma3 {

namespace {

// One oscillator condition type: its test and its texts on both sides. A test of nullptr is
// "off"; a text of kNoText leaves the condition's text as it was.
struct OscRule {
    // The name matched by find_rule, which takes the first entry with an equal name.
    std::string_view type;
    // Gets the configured limit and the three oscillator values and says whether the rule holds.
    bool (*test)(double limit, const OscTriple& o);
    std::string_view holds_sell, fails_sell;
    std::string_view holds_buy, fails_buy;
};

// Each condition type appears once, so the linear search in find_rule finds at most one rule. The
// order of the entries is also the order osc_type_names lists them in.
constexpr OscRule kOscRules[] = {
    {"up", [](double l, const OscTriple& o) { return o.osc_old < l && o.osc_new > l; },
     "osc up fulfilled, sell", kNoText, "osc up fulfilled, buy", "osc up NOT fulfilled"},
    {"down", [](double l, const OscTriple& o) { return o.osc_old > l && o.osc_new < l; },
     "osc down fulfilled, sell", kNoText, "osc down fulfilled, buy", "osc down NOT fulfilled"},
    {"crossup",
     [](double l, const OscTriple& o) {
         // The oldest value must be below the limit and the newest above it, with a strict rise at
         // each step. Example: limit 30 and values 25, 28, 33 hold; 25, 35, 33 fail.
         return o.osc_old2 < l && o.osc_new > l && o.osc_old2 < o.osc_old && o.osc_old < o.osc_new;
     },
     "osc crossup fulfilled, sell", kNoText, "osc crossup fulfilled, buy", "osc crossup NOT fulfilled"},
    {"crossdown",
     [](double l, const OscTriple& o) {
         return o.osc_old2 > l && o.osc_new < l && o.osc_old2 > o.osc_old && o.osc_old > o.osc_new;
     },
     "osc crossdown fulfilled, sell", kNoText, "osc crossdown fulfilled, buy", "osc crossdown NOT fulfilled"},
    {"above", [](double l, const OscTriple& o) { return o.osc_new > l; },
     "osc above fulfilled, sell", kNoText, "osc above fulfilled, buy", "osc above NOT fulfilled"},
    {"below", [](double l, const OscTriple& o) { return o.osc_new < l; },
     "osc below fulfilled, sell", kNoText, "osc below fulfilled, buy", "osc below NOT fulfilled"},
    {"hill",
     [](double l, const OscTriple& o) { return o.osc_old > l && o.osc_old2 < o.osc_old && o.osc_new < o.osc_old; },
     "osc hill fulfilled, sell", kNoText, "osc hill fulfilled, buy", "osc hill NOT fulfilled"},
    {"valley",
     [](double l, const OscTriple& o) { return o.osc_old < l && o.osc_old2 > o.osc_old && o.osc_new > o.osc_old; },
     "osc valley fulfilled, sell", kNoText, "osc valley fulfilled, buy", "osc valley NOT fulfilled"},
    {"oscabovesma",
     [](double, const OscTriple& o) { return o.osc_new > o.osc_old && o.osc_old > o.osc_old2 && o.osc_new > o.osc_sma; },
     "osc rising and above osc_sma", "oscabovesma NOT fulfilled", "osc rising and above osc_sma",
     "oscabovesma NOT fulfilled"},
    {"oscbelowsma",
     [](double, const OscTriple& o) { return o.osc_new < o.osc_old && o.osc_old < o.osc_old2 && o.osc_new < o.osc_sma; },
     "osc falling and below osc_sma", "oscbelowsma NOT fulfilled", "osc falling and below osc_sma",
     "oscbelowsma NOT fulfilled"},
    {"off", nullptr, kNoText, kNoText, "osc off always fulfilled, buy", kNoText},
};

// Compares the names in table order and gives nullptr when no type matches.
const OscRule* find_rule(std::string_view type) {
    for (const OscRule& rule : kOscRules)
        if (rule.type == type) return &rule;
    return nullptr;
}

// The oscillator values of the indicator records, by kind.
struct OscKind {
    // The text of an oscillator-type setting, compared exactly ("rsi", "stoch" or "stochrsi").
    std::string_view kind;
    IndiKey bull;
    IndiKey side;
};

// Each kind names one record field for bull coins and another for side coins, each with the key
// name used in error texts.
constexpr OscKind kOscKinds[] = {
    {"rsi", {&IndicatorRecord::bull_rsi, "bull_rsi"}, {&IndicatorRecord::side_rsi, "side_rsi"}},
    {"stoch", {&IndicatorRecord::bull_stoch, "bull_stoch"}, {&IndicatorRecord::side_stoch, "side_stoch"}},
    {"stochrsi", {&IndicatorRecord::bull_stochrsi, "bull_stochrsi"}, {&IndicatorRecord::side_stochrsi, "side_stochrsi"}},
};

}  // namespace

// Unknown types give std::nullopt instead of throwing, so the caller decides what happens. The
// text is picked by side and by the result.
std::optional<Condition> osc_condition(Side side, std::string_view type, double limit, const OscTriple& osc) {
    const OscRule* rule = find_rule(type);
    if (!rule) return std::nullopt;
    // A rule without a test ("off") holds for a buy and never for a sell.
    const bool holds = rule->test ? rule->test(limit, osc) : side == Side::buy;
    if (side == Side::sell) return Condition{holds, holds ? rule->holds_sell : rule->fails_sell};
    return Condition{holds, holds ? rule->holds_buy : rule->fails_buy};
}

bool known_osc_type(std::string_view type) { return find_rule(type) != nullptr; }

std::string osc_type_names() {
    std::string names;
    // Joins the names with ", " and puts no separator before the first one.
    for (const OscRule& rule : kOscRules) names += (names.empty() ? "" : ", ") + std::string(rule.type);
    return names;
}

// percent is a share of the band width measured from the band edge. Example: bb_hi 110, bb_lo 90
// and percent 10 give a sell threshold of 108 and a buy threshold of 92. Coins outside the side
// range always pass.
Condition band_condition(Side side, int range_coin, double price, double bb_hi, double bb_lo, double percent) {
    if (range_coin != 0) return {true, "coin not in side, doesn't matter"};
    if (side == Side::sell) {
        const double p = 0.01 * percent;
        const double threshold = bb_hi - p * (bb_hi - bb_lo);
        if (price > threshold) return {true, "price above side_bbhigh_sellval, buy"};
        return {false, kNoText};
    }
    const double p = percent * 0.01;
    const double threshold = bb_lo + p * (bb_hi - bb_lo);
    if (price < threshold) return {true, "price below side_bblow_buyval, buy"};
    return {false, "price ABOVE side_bblow_buyval"};
}

// Prints the message first, then throws ProgramExit with code 1.
void unknown_osc_condition(std::string_view type) {
    strat_say(format("unknown osc condition '{}'", type));
    throw ProgramExit(1, format("unknown osc condition '{}'", type));
}

// An unknown kind is treated as a configuration error, and setting names the faulty key in the
// message.
IndiKey osc_key(std::string_view kind, bool bull, std::string_view setting) {
    for (const OscKind& k : kOscKinds)
        if (k.kind == kind) return bull ? k.bull : k.side;
    throw StratConfigError(format("{} is '{}': it must be rsi, stoch or stochrsi", setting, kind));
}

StratPairDataPtr pairdata_of(const TradeAbstractStrategy& strat, const std::string& pairname, std::string_view who) {
    StratPairDataPtr data = strat.strat_getpairdata(pairname);
    if (!data) throw std::out_of_range(format("{}: no strategy pair data for {}", who, pairname));
    return data;
}

const TrendLin& trend_of(const std::optional<TrendLin>& trend, std::string_view entry, const std::string& pairname,
                         std::string_view who) {
    if (!trend) throw std::out_of_range(format("{}: no {} in the strategy pair data of {}", who, entry, pairname));
    return *trend;
}

TrendLin trend_long_of(const TradeAbstractStrategy& strat, const std::string& pairname, std::string_view who) {
    return trend_of(pairdata_of(strat, pairname, who)->trend_l, "trend_l", pairname, who);
}

CoinRecords records_at(const StratPairData& data, std::int64_t nowtime, std::int64_t candleseconds,
                       const std::string& pairname, std::string_view who) {
    // Without a candle length the earlier records can't be located.
    if (candleseconds <= 0) throw StratConfigError(format("{}: the candle length is unknown (no time table)", who));
    if (!data.indicators)
        throw std::out_of_range(format("{}: no indicators in the strategy pair data of {}", who, pairname));
    const IndicatorMap& indis = *data.indicators;
    auto at = [&](std::int64_t ts) {
        const auto it = indis.find(ts);
        if (it == indis.end())
            throw std::out_of_range(format("{}: no indicator record of {} at {}", who, pairname, ts));
        return &it->second;
    };
    // Time stamps before the epoch's range of whole numbers are no candles.
    std::int64_t ts1 = 0, ts2 = 0;
    // Example: nowtime 3600 and candleseconds 900 give 2700 and 1800. A subtraction that overflows
    // throws instead of wrapping.
    if (__builtin_sub_overflow(nowtime, candleseconds, &ts1) || __builtin_sub_overflow(ts1, candleseconds, &ts2))
        throw std::out_of_range(format("{}: no indicator records of {} before {}", who, pairname, nowtime));
    // All three records must exist, otherwise at throws std::out_of_range.
    return {at(nowtime), at(ts1), at(ts2)};
}

double value_of(const IndicatorRecord& record, const IndiKey& key, const std::string& pairname, std::string_view who) {
    // key.field is a pointer to member, so one function can read any indicator. A value that isn't
    // set throws, and no default value is used.
    const IndicatorValue& value = record.*key.field;
    if (!value) throw std::out_of_range(format("{}: the indicator record of {} holds no {}", who, pairname, key.name));
    return *value;
}

OscTriple osc_triple(const CoinRecords& records, const IndiKey& key, const std::string& pairname, std::string_view who) {
    OscTriple t;
    t.osc_new = value_of(*records.now, key, pairname, who);
    t.osc_old = value_of(*records.old, key, pairname, who);
    t.osc_old2 = value_of(*records.old2, key, pairname, who);
    // The mean of the three values. Example: 30, 40 and 50 give 40.
    t.osc_sma = (t.osc_new + t.osc_old + t.osc_old2) / 3.0;
    return t;
}

}  // namespace vt::ma3
