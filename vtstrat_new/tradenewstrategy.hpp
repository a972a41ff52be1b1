#pragma once
// TradeNewStrategy ("new"): the experimental strategy, run by the backtester only. In every run it
// measures the market through the range coins (their long and short linear trends and a market
// index of their price changes), classifies the market range from the mean long trend, gives
// every pair its best quadratic trend and works out the buy budget; its indicator, sell and buy
// steps leave everything as they find it, so a run places no order of its own. The inherited
// stop-loss check makes the only orders of this strategy.
//
// One thread drives a strategy object at a time; nothing is locked.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "platform/log/log.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/rangeindex.hpp"
#include "vtstrat_tools/strategymodule.hpp"

namespace vt {

namespace newstrat {

// The module-wide state of vtstrat_new, shared by every TradeNewStrategy of the process and kept
// from one backtest run to the next: the trend-cache counters, the market range of the last run
// and the module functions' debug level (1). A backtest run on a worker thread works on its own
// copy (modulestate.hpp). The module's logger is "vtstrat_new".
StrategyModule& module();
using ModuleState = StrategyModuleState;
inline ModuleState& module_state() { return module().state(); }
inline log::Logger& logger() { return module().logger(); }

// (cache_new, cache_old) of this module.
inline std::pair<std::int64_t, std::int64_t> get_cache_stats() { return module().cache_stats(); }

// Order merging at the module's debug level.
inline TradeOrderList& vt_addorder(TradeOrderList& orderlist, const TradeOrder& neworder) {
    return module().addorder(orderlist, neworder);
}

// The linear trend search of the strategy: windows in steps of 4 that end one candle before the
// newest; len_max not above len_min becomes len_min + 1. A bound of -1 is taken from `vtconfig`
// ("len_min", "len_max").
inline TrendLin checktrend_lin(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                               std::int64_t len_min = -1, std::int64_t len_max = -1) {
    return module().trend_lin(onepair, vtconfig, coincache, len_min, len_max);
}
// The quadratic trend search of the strategy: windows in steps of 4 that end at the newest
// candle; len_max not above len_min becomes len_min. `vtconfig` is not read.
inline TrendQuad checktrend_quad(const VTPair& onepair, const StratConfig& /*vtconfig*/, CoinCache* coincache,
                                 std::int64_t len_min, std::int64_t len_max) {
    return module().trend_quad(onepair, coincache, len_min, len_max);
}

}  // namespace newstrat

// What the sell and the buy step hand back: the USDT balance, the run's order list and its
// buy/sell statistics.
struct NewStepResult {
    double balance_usdt;
    std::reference_wrapper<TradeOrderList> orderlist;
    std::shared_ptr<BuySellStats> info_buysell;
};

class TradeNewStrategy : public TradeAbstractStrategy {
public:
    TradeNewStrategy();

    // ---- Life cycle ----
    // Forgets the per-pair results and information texts (base), the time of the last quadratic
    // trends and the market index.
    void strat_clearstrat() override;
    // The indicator step over the full price windows before a backtest run.
    void strat_initbacktest(PairDict& pairdict) override;
    // Merges the values (base); when the configuration holds ma3_long, ma3_long, ema_long and
    // len_max must be whole numbers (std::out_of_range, StratConfigError).
    void strat_loadconfigdict(const StratConfig& stratdict) override;
    // The counts, shares and thresholds of the values outside the range in which they mean
    // something (ConfigTable), and the values of those keys that do not convert.
    std::string strat_configfault(const StratConfig& values) const override;
    // The larger of len_max and 3 * kvo_slow, as strat_getcrontab makes it.
    std::optional<CandleLookback> strat_lookback(const StratConfig& values) const override;
    // The stop loss (base), the newest candle and the one before of every range coin, whose
    // change moves the market index (2 rows), and the linear and quadratic trend searches (their
    // shortest windows).
    void strat_candlereads(const StratConfig& values, CandleReads& reads) const override;
    // The keys of the experimental strategy's section (with the stop loss's).
    const ConfigKeys& strat_configkeys() const override;
    // The stop loss's groups (base), with kvo_slow beside len_max, the look-back alone and the
    // bounds of each trend search together.
    std::vector<JointKeys> strat_jointkeys() const override;
    // Time table from candle_length, check_every4buy and check_every4sell with a candle count of
    // the larger of len_max and 3 * kvo_slow. A failing call keeps the table it had.
    StratTimeTable strat_getcrontab() override;

    // ---- Information ----
    // "names": New, "Testing new ideas"; "show": the information map; "buysell": the overview of
    // the buy/sell statistics.
    StratInfoResult strat_getinfo(const std::string& infotype) override;
    // The strategy has no information texts: stratinfo becomes empty.
    void strat_createinfos(PairDict& pairdict) override;
    // The 36 lines of the parameter listing.
    void strat_printparams(std::ostream& filehandle) override;

    // ---- Market ----
    // One point of the market index (see RangeIndex).
    void addrangeindex(double ts_now, double idx_change) { rangeindex.addrangeindex(ts_now, idx_change); }
    // The range coins' long and short linear trends ("trend_l" of each range coin: the short
    // result when its r2 is above the long one's, or when its window is shorter than
    // trend_short_drop_limit and its r2 above trend_short_min_r2), their four means, and one
    // market-index point (none when no range coin is found).
    RangeTrends calc_rangetrends(PairDict& pairdict) override;
    // Every pair's quadratic trend over len_min .. len_max ("trend_q"), at most once per fifth of
    // a candle: nothing happens unless the newest candle of the first pair lies more than that
    // from the last computation. Needs the time table (std::logic_error before it).
    void calc_trends_quad(PairDict& pairdict);

    // ---- Strategy run ----
    // One run: the range coins' trends, the pairs' quadratic trends when strattype holds "buy" or
    // "sell", the market range (kept module-wide, recorded with strat_setrange), the buy budget,
    // the indicator step and the sell and buy steps; stores balance_usdt back into the
    // configuration and, in a backtest, the buy/sell statistics. Returns the order list, which
    // this strategy's steps leave empty. No BTC/USDT pair (std::out_of_range), a missing or
    // malformed configuration value, or a start balance not above 0 with a reinvest factor above
    // 0 (StratConfigError): an error before the trends, the market index or the range change.
    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream* logfile = nullptr) override;
    // The indicator step: nothing.
    void calc_indis(PairDict& pairdict);
    // The sell and the buy step: each gives back what it was handed, unchanged.
    NewStepResult strat_execute_sell(PairDict& pairdict, double balance_usdt, double balance_btc,
                                     TradeOrderList& orderlist, std::shared_ptr<BuySellStats> info_buysell,
                                     std::ostream* logfile);
    NewStepResult strat_execute_buy(PairDict& pairdict, double balance_usdt, double balance_btc, std::int64_t maxcoins,
                                    double buybalance_usdt, TradeOrderList& orderlist,
                                    std::shared_ptr<BuySellStats> info_buysell, std::ostream* logfile);

    // ---- Object state ----
    std::string csvtrendfile = "cointrends.csv";  // kept for the strategy interface; no file here
    std::int64_t last_trendcheck_quad = 0;        // newest candle of the last quadratic trends; 0 none
    RangeIndex rangeindex;                        // the market index of the range coins
};

}  // namespace vt
