#include "vtstrat_ma3/tradema3strategy.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtstrat_ma3/ma3_conditions.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {

namespace ma3 {

StrategyModule& module() {
    static StrategyModule the_module("vtstrat_ma3", trendrules::ma3_lin, trendrules::ma3_quad);
    return the_module;
}

namespace {

// The counts, lengths and shares the strategy reads, and its thresholds (with the keys every
// strategy reads). The lower bounds keep a moving average, a filter, a fitted window or the
// price-jump mean from dividing by zero or reading outside an array.
const ConfigTable& config_table() {
    constexpr double most = static_cast<double>(kMaxConfigCandles);
    static const ConfigTable table = with_common({
        {
            {"len_min", true, 4, most, "the shortest trend window"},
            {"len_short_min", true, 4, most, "the shortest short trend window"},
            {"ma3_long", true, 1, most, "a moving average"},
            {"ma3_short", true, 2, most, "the MA3 weight"},
            {"ema_long", true, 1, most, "a moving average"},
            {"ar_candlecount", true, 1, most, "a moving average"},
            {"vfi_ma", true, 1, most, "a moving average"},
            {"bb_sma", true, 2, most, "the Bollinger deviation"},
            {"roof_min", true, 1, most, "the smoothing filter"},
            {"roof_max", true, 1, most, "the roofing filter"},
            {"coin_bull_candlecount_b", true, 1, most, "the price-jump mean"},
            {"coin_bull_candlecount_s", true, 1, most, "the price-jump mean"},
            {"bull_osc_candles", true, 0, most, "an oscillator window"},
            {"side_osc_candles", true, 0, most, "an oscillator window"},
            {"vfi_signal", true, 0, most, "a count of candles"},
            {"vfi_growcount", true, 0, most, "a count of candles"},
            {"bull_maxcoins", true, 0, most, "a number of coins"},
            {"side_maxcoins", true, 0, most, "a number of coins"},
            {"bear_maxcoins", true, 0, most, "a number of coins"},
            {"bull_allcoins", true, 0, most, "a number of coins"},
            {"side_allcoins", true, 0, most, "a number of coins"},
            {"bear_allcoins", true, 0, most, "a number of coins"},
            {"buyshare", false, 0, std::numeric_limits<double>::max(),
             "the share of the start balance bought per coin"},
        },
        {{"coin_moon_trend"}, {"coin_moon_min_r2"}, {"coin_bull_trend"}, {"coin_bull_min_r2"}, {"coin_side_trend"},
         {"coin_side_min_r2"}, {"coin_bull_maxatr_b"}, {"coin_bull_maxatr_s"}, {"bull_osc_buy"}, {"bull_osc_sell"},
         {"side_osc_buy"}, {"side_osc_sell"}, {"side_bblow_buyval"}, {"side_bbhigh_sellval"}, {"side_below_min"},
         {"vfi_min"}, {"vfi_max"}, {"vfi_mingrow"}},
    });
    return table;
}

}  // namespace

std::string config_fault(const StratConfig& config) {
    std::string faults;
    auto fault = [&](const std::string& text) { faults += (faults.empty() ? "" : "; ") + text; };
    for (std::string_view key : {"bull_osc_candles", "side_osc_candles"}) {
        const auto v = cfg_whole(config, key);
        if (v && *v == 1) fault(format("{} is 1: a relative strength needs 2 or more candles", key));
    }
    for (std::string_view key : {"coin_bull_osc_type", "coin_side_osc_type"}) {
        const auto it = config.find(key);
        if (it == config.end()) continue;
        const ConfigValue& v = it->second;
        // The text itself is compared: the JSON value's comparison with a C string makes a JSON
        // value of it (an allocation, in a function that may not throw).
        const std::string* text = v.get_ptr<const std::string*>();
        const bool known = text && (*text == "rsi" || *text == "stoch" || *text == "stochrsi");
        if (!known) fault(format("{} is {}: it must be rsi, stoch or stochrsi", key, shown_text(v.dump())));
    }
    for (std::string_view key : {"bull_osc_sell_type", "side_osc_sell_type", "bull_osc_buy_type", "side_osc_buy_type"}) {
        const auto it = config.find(key);
        if (it == config.end()) continue;
        const ConfigValue& v = it->second;
        if (!v.is_string() || !ma3::known_osc_type(v.get<std::string>()))
            fault(format("{} is {}: it must be one of {}", key, shown_text(v.dump()), ma3::osc_type_names()));
    }
    // With reinvest the buy balance is scaled by equity / startbalance_usdt.
    const auto start = config.find("startbalance_usdt");
    if (start != config.end()) {
        try {
            const double startbalance = cfgval_float(start->second, "startbalance_usdt");
            if (!(startbalance > 0.0) && reinvest_fraction(config) > 0.0)
                fault(format("startbalance_usdt is {}: with reinvest the buy balance is scaled by equity / "
                             "startbalance_usdt, which needs a start balance above 0",
                             startbalance));
        } catch (const StratConfigError&) {
            // A value that does not convert is reported by its reader.
        }
    }
    return join_faults(join_faults(faults, common_config_faults(config, config_table())),
                       stoploss_config_faults(config));
}

}  // namespace ma3

TradeMA3Strategy::TradeMA3Strategy() {
    cache = WholeCache();
    cache_enabled = 0;
    TradeMA3Strategy::strat_clearstrat();
}

void TradeMA3Strategy::strat_clearstrat() {
    TradeAbstractStrategy::strat_clearstrat();
    indi_memo_.clear();
    last_trendcheck_lin = 0;
    lastcheck_buy = 0;
    lastcheck_sell = 0;
}

void TradeMA3Strategy::refuse_faulty_config() const { refuse_config_faults("MA3", ma3::config_fault(config)); }

std::string TradeMA3Strategy::strat_configfault(const StratConfig& values) const {
    return join_faults(config_form_faults(values, strat_configkeys(), ma3::config_table()), ma3::config_fault(values));
}

std::string TradeMA3Strategy::strat_backtestfault(const StratConfig& values) const {
    // The buy rule walks the coins only while its budget (the free USDT and 98 % of the BTC held)
    // lies above half the buy balance, buyshare x startbalance_usdt scaled by
    // (equity / startbalance_usdt)^reinvest. A backtest run starts with startbalance_usdt in USDT
    // and nothing else, its equity equal to it: with buyshare 2 or more the first buy check finds
    // no budget, and a run that never buys keeps that equity and that budget.
    const auto it = values.find("buyshare");
    if (it == values.end()) return "";
    double buyshare = 0.0;
    try {
        buyshare = cfgval_float(it->second, "buyshare");
    } catch (const StratConfigError&) {
        return "";  // told by its form
    }
    if (!(buyshare >= 2.0) || std::isinf(buyshare)) return "";  // infinity is refused by its range
    return format("buyshare is {}: a buy needs a budget above half the buy balance (buyshare x startbalance_usdt), "
                  "and a backtest run starts with startbalance_usdt and nothing bought, so no buy can happen: "
                  "buyshare must be below 2",
                  shown_text(it->second.is_string() ? it->second.get<std::string>() : it->second.dump()));
}

const ConfigKeys& TradeMA3Strategy::strat_configkeys() const {
    // Every run reads the keys of the buy and sell rules and the indicators; the parameter file's
    // columns and the run log's listing need the stop loss's keys too, whether it runs or not.
    static const ConfigKeys keys = with_keys(
        in_files(TradeAbstractStrategy::strat_configkeys(), {"sl_candlecount", "sl_loss", "sl_side_tp", "sl_side_sl",
                                                             "sl_skipcandles", "sl_factor", "sl_useatr"}),
        {
            {"buyshare", KeyForm::decimal, KeyNeed::always},
            {"reinvest", KeyForm::percent, KeyNeed::optional, true},
            {"bull_allcoins", KeyForm::whole, KeyNeed::always},
            {"bull_maxcoins", KeyForm::whole, KeyNeed::always},
            {"side_allcoins", KeyForm::whole, KeyNeed::always},
            {"side_maxcoins", KeyForm::whole, KeyNeed::always},
            {"bear_allcoins", KeyForm::whole, KeyNeed::always},
            {"bear_maxcoins", KeyForm::whole, KeyNeed::always},
            {"ma3_long", KeyForm::whole, KeyNeed::always},
            {"ma3_short", KeyForm::whole, KeyNeed::always},
            {"ema_long", KeyForm::whole, KeyNeed::always},
            {"bb_sma", KeyForm::whole, KeyNeed::always},
            {"use_vfi", KeyForm::yesno, KeyNeed::always},
            {"coin_moon_trend", KeyForm::decimal, KeyNeed::always},
            {"coin_moon_min_r2", KeyForm::decimal, KeyNeed::always},
            {"coin_bull_trend", KeyForm::decimal, KeyNeed::always},
            {"coin_bull_min_r2", KeyForm::decimal, KeyNeed::always},
            {"coin_bull_osc_type", KeyForm::text, KeyNeed::always},
            {"bull_osc_buy", KeyForm::decimal, KeyNeed::always},
            {"bull_osc_buy_type", KeyForm::text, KeyNeed::always},
            {"bull_osc_sell", KeyForm::decimal, KeyNeed::always},
            {"bull_osc_sell_type", KeyForm::text, KeyNeed::always},
            {"bull_osc_candles", KeyForm::whole, KeyNeed::always},
            {"coin_side_trend", KeyForm::decimal, KeyNeed::always},
            {"coin_side_min_r2", KeyForm::decimal, KeyNeed::always},
            {"side_below_min", KeyForm::decimal, KeyNeed::optional, true},
            {"coin_side_osc_type", KeyForm::text, KeyNeed::always},
            {"side_bblow_buyval", KeyForm::decimal, KeyNeed::always},
            {"side_osc_buy", KeyForm::decimal, KeyNeed::always},
            {"side_osc_buy_type", KeyForm::text, KeyNeed::always},
            {"side_bbhigh_sellval", KeyForm::decimal, KeyNeed::always},
            {"side_osc_sell", KeyForm::decimal, KeyNeed::always},
            {"side_osc_sell_type", KeyForm::text, KeyNeed::always},
            {"side_osc_candles", KeyForm::whole, KeyNeed::always},
            {"roof_min", KeyForm::whole, KeyNeed::always},
            {"roof_max", KeyForm::whole, KeyNeed::always},
            {"ar_candlecount", KeyForm::whole, KeyNeed::always},
            {"vfi_ma", KeyForm::whole, KeyNeed::always},
            {"vfi_min", KeyForm::decimal, KeyNeed::always},
            {"vfi_max", KeyForm::decimal, KeyNeed::always},
            {"vfi_signal", KeyForm::whole, KeyNeed::always},
            {"vfi_mingrow", KeyForm::decimal, KeyNeed::always},
            {"vfi_growcount", KeyForm::whole, KeyNeed::always},
            {"coin_bull_candlecount_b", KeyForm::whole, KeyNeed::always},
            {"coin_bull_maxatr_b", KeyForm::decimal, KeyNeed::always},
            {"coin_bull_candlecount_s", KeyForm::whole, KeyNeed::always},
            {"coin_bull_maxatr_s", KeyForm::decimal, KeyNeed::always},
            {"use_oscfilter", KeyForm::yesno, KeyNeed::optional},
            // Listed in the run log where present.
            {"sl_loss_bull", KeyForm::text, KeyNeed::optional},
            {"sl_takeprofit_side", KeyForm::text, KeyNeed::optional},
            // Read by the information texts and the bot.
            {"show_commontrend", KeyForm::yesno, KeyNeed::optional},
            {"show_bestpairs", KeyForm::yesno, KeyNeed::optional},
            {"show_prices", KeyForm::text, KeyNeed::optional},
            {"show_statuseachcandle", KeyForm::yesno, KeyNeed::optional},
        });
    return keys;
}

void TradeMA3Strategy::strat_loadconfigdict(const StratConfig& stratdict) {
    TradeAbstractStrategy::strat_loadconfigdict(stratdict);
    if (config.find("ma3_long") != config.end()) {
        (void)cfg_int(config, "ma3_long");
        (void)cfg_int(config, "ema_long");
        (void)cfg_int(config, "len_max");
    }
    // The balances after every candle change nothing that is judged.
    if (!only_balances(stratdict)) refuse_faulty_config();
}

namespace {

// The counts that the strategy reads back from a pair's candles, each with the rows beyond it.
constexpr std::pair<std::string_view, std::string_view> kCandleCounts[] = {
    {"coin_bull_candlecount_b", "the price-jump test of a bull market"},
    {"coin_bull_candlecount_s", "the price-jump test outside a bull market"},
    {"bull_osc_candles", "the bull oscillator window"},
    {"side_osc_candles", "the side oscillator window"},
    {"bb_sma", "the Bollinger window"},
};

}  // namespace

void TradeMA3Strategy::strat_candlereads(const StratConfig& values, CandleReads& reads) const {
    TradeAbstractStrategy::strat_candlereads(values, reads);
    for (const auto& [key, reader] : kCandleCounts)
        if (const std::optional<std::int64_t> n = cfg_whole(values, key)) reads.add_count(key, *n, 1, reader);
    reads.add_fixed(3, "the indicator check of the sell and buy rules");
    add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::ma3_lin, TrendFit::line,
                          "the long trend search");
    add_trend_search_read(reads, values, {"len_short_min", "len_short_max"}, trendrules::ma3_lin, TrendFit::line,
                          "the short trend search");
}

std::vector<JointKeys> TradeMA3Strategy::strat_jointkeys() const {
    std::vector<JointKeys> groups = TradeAbstractStrategy::strat_jointkeys();
    for (const auto& [key, reader] : kCandleCounts)
        groups.push_back({{key, CandidatePick::most}, {"len_max", CandidatePick::least}});
    for (JointKeys& group : trend_window_jointkeys()) groups.push_back(std::move(group));
    return groups;
}

void TradeMA3Strategy::strat_loadconfigfile(const std::string& stratconfig) {
    TradeAbstractStrategy::strat_loadconfigfile(stratconfig);
    refuse_faulty_config();
}

StratTimeTable TradeMA3Strategy::strat_getcrontab() { return strat_timetable(*this); }

CoinCache* TradeMA3Strategy::coincache_for(const std::string& pairname) {
    if (cache_enabled == 0) return nullptr;
    return &cache[pairname];
}

}  // namespace vt
