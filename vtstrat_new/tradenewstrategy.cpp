/*
 * Implements the experimental strategy on top of the abstract strategy: a single module record
 * pairs the logger name with the linear and quadratic window rules used by the searches below.
 * Loading and checking configuration, the candle look-back and the time table all use the larger
 * of len_max and three times kvo_slow. The range trends and the quadratic trends go to shared
 * search helpers together with the module state's cache. calc_trends_quad works from the candle
 * seconds that strat_getcrontab stores, so the time table must be built first. The indicator, sell
 * and buy steps change nothing and hand back what they are given.
 */
#include "vtstrat_new/tradenewstrategy.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {

namespace newstrat {

// Built on first use and shared by every object.
StrategyModule& module() {
    static StrategyModule the_module("vtstrat_new", trendrules::new_lin, trendrules::new_quad);
    return the_module;
}

}  // namespace newstrat

// The cache is set up before the reset, and clearing keeps it; the qualified call runs this
// class's reset, which also zeroes the quadratic throttle stamp and the range index.
TradeNewStrategy::TradeNewStrategy() {
    csvtrendfile = "cointrends.csv";
    cache_enabled = 0;
    cache = WholeCache();
    TradeNewStrategy::strat_clearstrat();
}

// ---- Life cycle ----

void TradeNewStrategy::strat_clearstrat() {
    // After the base reset, a stamp of 0 makes the next quadratic check due, and the emptied index
    // starts again from 100 at its next point.
    TradeAbstractStrategy::strat_clearstrat();
    last_trendcheck_quad = 0;
    rangeindex.clear();
}

// The indicator step is empty, so starting a backtest leaves the pairs and the pair data as they
// were.
void TradeNewStrategy::strat_initbacktest(PairDict& pairdict) { calc_indis(pairdict); }

namespace newstrat {

namespace {

// The counts and shares the strategy reads and its thresholds (with the keys every strategy
// reads). Of the indicator keys only kvo_slow is read (three times it widens the candle count);
// the others are only listed in the run log, where any value means what it says.
const ConfigTable& config_table() {
    // The candle limit as a double, to serve as the upper bound for the coin and candle counts.
    constexpr double most = static_cast<double>(kMaxConfigCandles);
    static const ConfigTable table = with_common({
        {
            {"buyshare", false, 0, std::numeric_limits<double>::max(),
             "the share of the start balance bought per coin"},
            {"bull_maxcoins", true, 0, most, "a number of coins"},
            {"side_maxcoins", true, 0, most, "a number of coins"},
            {"bear_maxcoins", true, 0, most, "a number of coins"},
            {"kvo_slow", true, 0, most, "a count of candles"},
        },
        {},
    });
    return table;
}

}  // namespace

}  // namespace newstrat

// The merge happens first, so a value that fails the checks below is still stored; cfg_int throws
// std::out_of_range for a missing key and StratConfigError for one that is not whole.
void TradeNewStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
    TradeAbstractStrategy::strat_loadconfigdict(stratdict);
    if (config.find("ma3_long") != config.end()) {
        (void)cfg_int(config, "ma3_long");
        (void)cfg_int(config, "ema_long");
        (void)cfg_int(config, "len_max");
    }
}

std::string TradeNewStrategy::strat_configfault(const StratConfig& values) const {
    // The linear and the quadratic search over len_min .. len_max step alike, by 4 candles.
    const std::string faults = join_faults(
        trend_step_fault(values, {"len_min", "len_max"}, trendrules::new_lin, "trend windows"),
        trend_step_fault(values, {"len_short_min", "len_short_max"}, trendrules::new_lin, "short trend windows"));
    // Faults come in this order: key forms, window steps, common rules, stop-loss rules.
    return join_faults(join_faults(join_faults(config_form_faults(values, strat_configkeys(), newstrat::config_table()),
                                               faults),
                                   common_config_faults(values, newstrat::config_table())),
                       stoploss_config_faults(values));
}

const ConfigKeys& TradeNewStrategy::strat_configkeys() const {
    // The indicator keys are only listed in the run log (kvo_slow also widens the candle count):
    // any text stands there.
    static const ConfigKeys keys = with_keys(
        TradeAbstractStrategy::strat_configkeys(),
        {
            {"buyshare", KeyForm::decimal, KeyNeed::always},
            {"reinvest", KeyForm::percent, KeyNeed::optional, true},
            {"bull_maxcoins", KeyForm::whole, KeyNeed::always},
            {"side_maxcoins", KeyForm::whole, KeyNeed::always},
            {"bear_maxcoins", KeyForm::whole, KeyNeed::always},
            {"kvo_slow", KeyForm::whole, KeyNeed::always},
            {"roof_min", KeyForm::text, KeyNeed::optional, true},
            {"roof_max", KeyForm::text, KeyNeed::optional, true},
            {"ema_use", KeyForm::text, KeyNeed::optional, true},
            {"ema_fast", KeyForm::text, KeyNeed::optional, true},
            {"ema_slow", KeyForm::text, KeyNeed::optional, true},
            {"osc_type", KeyForm::text, KeyNeed::optional, true},
            {"osc_candles", KeyForm::text, KeyNeed::optional, true},
            {"kvo_fast_factor", KeyForm::text, KeyNeed::optional, true},
            {"kvo_signal", KeyForm::text, KeyNeed::optional, true},
            {"kvo_mindiff", KeyForm::text, KeyNeed::optional, true},
            {"bb_sma", KeyForm::text, KeyNeed::optional, true},
            {"bb_minwidth", KeyForm::text, KeyNeed::optional, true},
            {"bb_sma_trend_bull", KeyForm::text, KeyNeed::optional, true},
            {"bb_sma_trend_bear", KeyForm::text, KeyNeed::optional, true},
            {"bb_sma_trend_candlecount", KeyForm::text, KeyNeed::optional, true},
            // Read when ma3_long is present (the MA3 strategy's loader rule).
            {"ma3_long", KeyForm::whole, KeyNeed::optional},
            {"ema_long", KeyForm::whole, KeyNeed::optional},
        });
    return keys;
}

// The same look-back as strat_getcrontab, but any bound that is not a whole number, or an overflow
// of three times kvo_slow, gives no look-back instead of throwing. For example, len_max 16 and
// kvo_slow 5 give 16, since 15 is smaller.
std::optional<CandleLookback> TradeNewStrategy::strat_lookback(const StratConfig& values) const {
    const std::optional<std::int64_t> len_max = cfg_whole(values, "len_max");
    const std::optional<std::int64_t> kvo_slow = cfg_whole(values, "kvo_slow");
    std::int64_t kvo_candles = 0;
    if (!len_max || !kvo_slow || __builtin_mul_overflow(*kvo_slow, 3, &kvo_candles)) return std::nullopt;
    return CandleLookback{std::max(*len_max, kvo_candles),
                          format("len_max {} and kvo_slow {} (the larger of len_max and 3 times kvo_slow)", *len_max,
                                 *kvo_slow)};
}

void TradeNewStrategy::strat_candlereads(const StratConfig& values, CandleReads& reads) const {
    TradeAbstractStrategy::strat_candlereads(values, reads);
    // Two fixed candles for the market index, on top of what the base needs.
    reads.add_fixed(2, "the market index");
    add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::new_lin, TrendFit::line,
                          "the long trend search");
    add_trend_search_read(reads, values, {"len_short_min", "len_short_max"}, trendrules::new_lin, TrendFit::line,
                          "the short trend search");
    // The quadratic read lets the upper bound be no shorter than the shortest window, matching
    // calc_trends_quad, which raises len_max to len_min.
    add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::new_quad, TrendFit::parabola,
                          "the quadratic trend search", UpperBound::at_least_shortest);
}

std::vector<JointKeys> TradeNewStrategy::strat_jointkeys() const {
    std::vector<JointKeys> groups = TradeAbstractStrategy::strat_jointkeys();
    for (JointKeys& group : trend_window_jointkeys()) groups.push_back(std::move(group));
    // The look-back is the larger of len_max and 3 kvo_slow: wherever len_max is judged, so is kvo_slow.
    for (JointKeys& group : groups)
        if (std::any_of(group.begin(), group.end(), [](const JointKey& joint) { return joint.key == "len_max"; }))
            group.push_back({"kvo_slow", CandidatePick::least});
    return groups;
}

StratTimeTable TradeNewStrategy::strat_getcrontab() {
    // Both counts are read before anything is assigned, so a missing or malformed key throws with
    // the old table intact.
    const std::int64_t kvo_long_slow = cfg_int(config, "kvo_slow");
    std::int64_t len_max = cfg_int(config, "len_max");
    std::int64_t kvo_candles = 0;
    // For example, 2^62 times 3 exceeds the 64-bit range and is refused here.
    if (__builtin_mul_overflow(kvo_long_slow, 3, &kvo_candles))
        throw StratConfigError(format("kvo_slow is {}: three times it is too many candles", kvo_long_slow));
    if (kvo_candles > len_max) len_max = kvo_candles;
    const std::string candle_length = cfg_text(config, "candle_length");
    const std::string check_every4buy = cfg_text(config, "check_every4buy");
    const std::string check_every4sell = cfg_text(config, "check_every4sell");
    StratTimeTable table(candle_length, check_every4buy, check_every4sell, len_max);
    // The object's table and candle seconds change only after every key has been read and the
    // table built.
    timetable = std::move(table);
    candleseconds = timetable.candleseconds;
    return timetable;
}

// ---- Information ----

void TradeNewStrategy::strat_createinfos(PairDict& /*pairdict*/) { stratinfo = StratInfoMap(); }

// ---- Market ----

RangeTrends TradeNewStrategy::calc_rangetrends(PairDict& pairdict) {
    // The shared helper gets this object, the module state's cache, the module's range rules and
    // logger, and this object's index, which gains one point per pass in which a range coin is
    // found.
    return range_trends_indexed(*this, pairdict, newstrat::module_state().cache, rangerules::newstrat,
                                newstrat::logger(), rangeindex);
}

void TradeNewStrategy::calc_trends_quad(PairDict& pairdict) {
    // Gives the newest time stamp only when a check is due; otherwise the call returns with
    // nothing changed.
    const std::optional<std::int64_t> ts_now = quadtrends_due(pairdict, timetable.candleseconds, last_trendcheck_quad);
    if (!ts_now) return;
    // The bounds are read only after the throttle, so a throttled call never fails on them.
    const std::int64_t len_min = trend_bound(config, "len_min");
    const std::int64_t len_max = std::max(trend_bound(config, "len_max"), len_min);
    pairs_quadtrends(*this, pairdict, len_min, len_max, newstrat::module_state().cache, trendrules::new_quad);
    // The stamp is stored only after every pair has been searched, so a throwing call leaves it
    // unchanged and the next call tries again.
    last_trendcheck_quad = *ts_now;
}

// ---- Indicator, sell and buy steps ----

void TradeNewStrategy::calc_indis(PairDict& /*pairdict*/) {}

NewStepResult TradeNewStrategy::strat_execute_sell(PairDict& /*pairdict*/, double balance_usdt, double /*balance_btc*/,
                                                   TradeOrderList& orderlist,
                                                   std::shared_ptr<BuySellStats> info_buysell,
                                                   std::ostream* /*logfile*/) {
    // The order list goes back by reference and the statistics pointer is moved back; the balance
    // is unchanged.
    return {balance_usdt, orderlist, std::move(info_buysell)};
}

NewStepResult TradeNewStrategy::strat_execute_buy(PairDict& /*pairdict*/, double balance_usdt, double /*balance_btc*/,
                                                  std::int64_t /*maxcoins*/, double /*buybalance_usdt*/,
                                                  TradeOrderList& orderlist,
                                                  std::shared_ptr<BuySellStats> info_buysell,
                                                  std::ostream* /*logfile*/) {
    // The coin limit, the buy balance and the BTC balance are ignored.
    return {balance_usdt, orderlist, std::move(info_buysell)};
}

}  // namespace vt
