/*
 * Configures and checks the quadratic-regression strategy, and selects the pairs to switch between
 * from each pair's stored trend_q. The module registers the strategy's name with its linear and
 * quadratic trend rules. Config checks combine a table-driven range check, a separate rule that
 * window lower bounds be at least 4, and the stop-loss checks; loading a dict or file refuses any
 * fault found. get_switch_pairs reads trend_q through trend_q_of, so the trend computation must
 * have filled every listed pair first, or the call throws std::out_of_range.
 */
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

#include <limits>
#include <stdexcept>
#include <string_view>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/trendsearch.hpp"
#include "vtstrat_quadreg/internal.hpp"

namespace vt {

namespace quadreg {

// A function-local static: one module per process, built on the first call and shared by every
// later call.
StrategyModule& module() {
    static StrategyModule the_module("vtstrat_quadreg", trendrules::quadreg_lin, trendrules::quadreg_quad);
    return the_module;
}

namespace {

// The counts the strategy reads and its thresholds (with the keys every strategy reads); the
// lower bounds of the windows are judged with their own reason in config_fault.
const ConfigTable& config_table() {
    // The lower bound of -infinity keeps this table silent on small window lengths, so
    // config_fault alone reports them. Upper bounds are capped at kMaxConfigCandles.
    constexpr double none = -std::numeric_limits<double>::infinity();
    constexpr double most = static_cast<double>(kMaxConfigCandles);
    static const ConfigTable table = with_common({
        {
            {"len_min", true, none, most, "the shortest trend window"},
            {"len_short_min", true, none, most, "the shortest short trend window"},
            {"bull_maxcoins", true, 0, most, "a number of coins"},
            {"side_maxcoins", true, 0, most, "a number of coins"},
        },
        {{"bull_trend"}, {"side_trend"}, {"bull_trend_buy"}, {"bull_trend_sell"}, {"bull_trend_min_r2"},
         {"bull_difftrend_btc"}, {"bull_difftrend_pair"}, {"side_trend_buy"}, {"side_trend_sell"},
         {"side_trend_min_r2"}, {"side_difftrend_btc"}, {"side_difftrend_pair"}, {"bear_trend_sell"}},
    });
    return table;
}

}  // namespace

// Each of the two window keys is checked in turn. A key that is missing or not a whole number is
// skipped, since the form check reports it. A value below 4 appends a message, separated by "; "
// from an earlier one; for example, len_min 3 gives "len_min is 3: …". The common faults and
// stop-loss faults are joined after these.
std::string config_fault(const StratConfig& config) {
    std::string faults;
    for (std::string_view key : {"len_min", "len_short_min"}) {
        const auto it = config.find(key);
        if (it == config.end()) continue;
        std::int64_t value = 0;
        try {
            value = cfgval_int(it->second, key);
        } catch (const StratConfigError&) {
            continue;
        }
        if (value < 4)
            faults += format("{}{} is {}: the trend windows need 4 candles or more (a shorter bound gives a window "
                             "without candles or a parabola through two points)",
                             faults.empty() ? "" : "; ", key, value);
    }
    return join_faults(join_faults(faults, common_config_faults(config, config_table())),
                       stoploss_config_faults(config));
}

// Returns a copy of the pair's trend_q. It throws std::out_of_range with the caller's name, saying
// either that the pair data or that trend_q is missing.
TrendQuad trend_q_of(const TradeAbstractStrategy& strat, const std::string& pairname, const char* who) {
    const StratPairDataPtr record = strat.strat_getpairdata(pairname);
    if (!record) throw std::out_of_range(std::string(who) + ": no pair data for " + pairname);
    if (!record->trend_q) throw std::out_of_range(std::string(who) + ": no trend_q for " + pairname);
    return *record->trend_q;
}

bool has_newest_price(const VTPair& pair) {
    const auto [ts, price_btc, price_usdt] = pair.getlastprices();
    (void)ts;
    // Both prices must be positive. Zero, a negative value or NaN fails the check.
    return price_btc > 0.0 && price_usdt > 0.0;
}

std::string date_text(std::int64_t ts) { return local_time_text(ts, "%Y%m%d_%H:%M:%S"); }

}  // namespace quadreg

// The relative default file name places the trend file in the working directory. Caching starts
// off. A stamp of 0 means no candle has been computed yet.
TradeQuadRegStrategy::TradeQuadRegStrategy() {
    csvtrendfile = "cointrends.csv";
    cache = WholeCache();
    cache_enabled = 0;
    last_trendcheck_quad = 0;
}

void TradeQuadRegStrategy::strat_clearstrat() {
    TradeAbstractStrategy::strat_clearstrat();
    // Resetting the stamp lifts the once-per-candle throttle, so the next trend computation runs
    // even at the same candle.
    last_trendcheck_quad = 0;
}

void TradeQuadRegStrategy::refuse_faulty_config() const {
    refuse_config_faults("QuadReg", quadreg::config_fault(config));
}

void TradeQuadRegStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
    TradeAbstractStrategy::strat_loadconfigdict(stratdict);
    // The balances after every candle change nothing that is judged.
    if (!only_balances(stratdict)) refuse_faulty_config();
}

// Checks the given values without loading them: their form against this strategy's keys and table,
// followed by the window-bound rule.
std::string TradeQuadRegStrategy::strat_configfault(const StratConfig& values) const {
    return join_faults(config_form_faults(values, strat_configkeys(), quadreg::config_table()),
                       quadreg::config_fault(values));
}

const ConfigKeys& TradeQuadRegStrategy::strat_configkeys() const {
    // Every run reads the limits of bull and side and the bear sell trend; the parameter file's
    // columns and the run log's listing need sl_useatr, sl_candlecount, sl_loss and sl_factor too.
    static const ConfigKeys keys = with_keys(
        in_files(TradeAbstractStrategy::strat_configkeys(), {"sl_useatr", "sl_candlecount", "sl_loss", "sl_factor"}),
        {
            {"reinvest", KeyForm::percent, KeyNeed::optional, true},
            {"bull_trend", KeyForm::decimal, KeyNeed::always},
            {"bull_maxcoins", KeyForm::whole, KeyNeed::always},
            {"bull_trend_min_r2", KeyForm::decimal, KeyNeed::always},
            {"bull_trend_buy", KeyForm::decimal, KeyNeed::always},
            {"bull_trend_sell", KeyForm::decimal, KeyNeed::always},
            {"bull_difftrend_btc", KeyForm::decimal, KeyNeed::always},
            {"bull_difftrend_pair", KeyForm::decimal, KeyNeed::always},
            {"side_trend", KeyForm::decimal, KeyNeed::always},
            {"side_maxcoins", KeyForm::whole, KeyNeed::always},
            {"side_trend_min_r2", KeyForm::decimal, KeyNeed::always},
            {"side_trend_buy", KeyForm::decimal, KeyNeed::always},
            {"side_trend_sell", KeyForm::decimal, KeyNeed::always},
            {"side_difftrend_btc", KeyForm::decimal, KeyNeed::always},
            {"side_difftrend_pair", KeyForm::decimal, KeyNeed::always},
            {"bear_trend_sell", KeyForm::decimal, KeyNeed::always},
            {"sell_all_at_dump", KeyForm::yesno, KeyNeed::optional, true},
            // Listed in the run log where present.
            {"sl_loss_bull", KeyForm::text, KeyNeed::optional},
            {"sl_takeprofit_side", KeyForm::text, KeyNeed::optional},
            // Read by the information texts and the bot.
            {"show_commontrend", KeyForm::yesno, KeyNeed::optional},
            {"show_bestpairs", KeyForm::yesno, KeyNeed::optional},
            {"show_prices", KeyForm::text, KeyNeed::optional},
            {"show_pairswitch", KeyForm::yesno, KeyNeed::optional},
            {"show_statuseachcandle", KeyForm::yesno, KeyNeed::optional},
        });
    return keys;
}

void TradeQuadRegStrategy::strat_candlereads(const StratConfig& values, CandleReads& reads) const {
    TradeAbstractStrategy::strat_candlereads(values, reads);
    // One fixed candle covers the newest prices. The four searches add line and parabola fits over
    // both the long and the short bounds, so the candle need covers the longest window any of them
    // reads.
    reads.add_fixed(1, "the run's newest prices (the sells, the switch and the buys)");
    add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::quadreg_lin, TrendFit::line,
                          "the long trend search");
    add_trend_search_read(reads, values, {"len_short_min", "len_short_max"}, trendrules::quadreg_lin, TrendFit::line,
                          "the short trend search");
    add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::quadreg_quad, TrendFit::parabola,
                          "the quadratic trend search");
    add_trend_search_read(reads, values, {"len_short_min", "len_short_max"}, trendrules::quadreg_quad,
                          TrendFit::parabola, "the short quadratic trend search");
}

std::vector<JointKeys> TradeQuadRegStrategy::strat_jointkeys() const {
    std::vector<JointKeys> groups = TradeAbstractStrategy::strat_jointkeys();
    // The base strategy's joint key groups come first, followed by the trend window groups.
    for (JointKeys& group : trend_window_jointkeys()) groups.push_back(std::move(group));
    return groups;
}

void TradeQuadRegStrategy::strat_loadconfigfile(const std::string& stratconfig) {
    TradeAbstractStrategy::strat_loadconfigfile(stratconfig);
    // Unlike strat_loadconfigdict, a file load always runs the fault check.
    refuse_faulty_config();
}

StratTimeTable TradeQuadRegStrategy::strat_getcrontab() { return strat_timetable(*this); }

PairList TradeQuadRegStrategy::get_owned_pairs(const PairList& sorted_pairs) const {
    PairList owned;
    // Keeps the pairs with an amount above zero, in their given order.
    for (const auto& onepair : sorted_pairs)
        if (onepair->getamount() > 0.0) owned.push_back(onepair);
    return owned;
}

SwitchPairs TradeQuadRegStrategy::get_switch_pairs(const PairList& sorted_pairs, double trend_buy, double trend_sell,
                                                   double trend_min_r2) const {
    // The best trend starts at trend_buy, so a buy candidate must beat it strictly.
    SwitchPairs out{nullptr, trend_sell, nullptr, trend_buy};
    for (const auto& onepair : sorted_pairs) {
        const double amount = onepair->getamount();
        // trend_q is read before the price check, so a pair without trend_q throws even if it has
        // no newest price.
        const TrendQuad trend_q = quadreg::trend_q_of(*this, onepair->getpairname(), "get_switch_pairs");
        const double trend = trend_q.trend;
        const double r2 = trend_q.r2;
        // A pair without a newest price is no candidate: its trends say nothing.
        if (!quadreg::has_newest_price(*onepair)) continue;
        // Every comparison is strict, so a trend or r2 that is not a number never qualifies.
        if (amount > 0.0) {
            if (trend > trend_sell && trend < out.badest_trend) {
                out.badest_pair = onepair;
                out.badest_trend = trend;
            }
        } else if (trend > out.best_trend && r2 > trend_min_r2 && onepair->allowbuy()) {
            out.best_pair = onepair;
            out.best_trend = trend;
        }
    }
    return out;
}

}  // namespace vt
