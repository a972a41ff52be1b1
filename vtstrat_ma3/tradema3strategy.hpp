#pragma once
// TradeMA3Strategy ("ma3"): trades by the regression trends of the closes together with moving
// averages (MA3 and a long EMA), oscillators, Bollinger bands and a volume flow indicator.
//
// This part of the strategy: its module-wide state, the object's life cycle (construction,
// configuration with its checks, time table, clearing, trend cache), the per-pair linear trends
// and the market trend of the range coins, the per-pair quadratic trends, and the indicator pass
// that keeps one indicator record per pair and candle; the information texts and the parameter
// listing (ma3_reports.cpp); the strategy run with its sell and buy decisions (ma3_execute.cpp,
// ma3_sell.cpp, ma3_buy.cpp, and the conditions they share in ma3_conditions.hpp).
//
// One thread drives a strategy object at a time; nothing is locked.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/strategymodule.hpp"

namespace vt {

namespace ma3 {

// The module-wide state of vtstrat_ma3, shared by every TradeMA3Strategy (a backtest run on a
// worker thread works on its own copy, see modulestate.hpp), with the module's logger,
// "vtstrat_ma3", and the rules of its trend searches.
StrategyModule& module();
using ModuleState = StrategyModuleState;
inline ModuleState& module_state() { return module().state(); }
inline log::Logger& logger() { return module().logger(); }

// (cache_new, cache_old) of this module.
inline std::pair<std::int64_t, std::int64_t> get_cache_stats() { return module().cache_stats(); }

// The module functions with the module's state: order merging at the module's debug level, and
// the MA3 trend searches with the module's counters. A bound of -1 is taken from `vtconfig`
// ("len_min", "len_max").
inline TradeOrderList& vt_addorder(TradeOrderList& orderlist, const TradeOrder& neworder) {
    return module().addorder(orderlist, neworder);
}
inline TrendLin checktrend_lin(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                               std::int64_t len_min = -1, std::int64_t len_max = -1) {
    return module().trend_lin(onepair, vtconfig, coincache, len_min, len_max);
}
inline TrendQuad checktrend_quad(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                                 std::int64_t len_min = -1, std::int64_t len_max = -1) {
    return module().trend_quad(onepair, vtconfig, coincache, len_min, len_max);
}

// The configuration values that would divide by zero, read outside an array or choose no
// indicator or condition type (also a start balance not above 0 with reinvest), with the
// reason, and the counts, lengths, shares and thresholds outside the range in which they mean
// something (ConfigTable): empty when the configuration holds none. Keys that are absent or do
// not convert are not judged here (their readers report them).
std::string config_fault(const StratConfig& config);

}  // namespace ma3

class TradeMA3Strategy : public TradeAbstractStrategy {
public:
    TradeMA3Strategy();

    // ---- Life cycle ----
    // Forgets the per-pair results and information texts (base) and the check times.
    void strat_clearstrat() override;
    // Merges the values (base), then: when the configuration holds ma3_long, ma3_long, ema_long
    // and len_max must be whole numbers (std::out_of_range, StratConfigError). A configuration
    // with a value that config_fault names is refused: the reason is printed and the program
    // ends (vt::ProgramExit 1). The balances handed over after every candle are not judged again.
    void strat_loadconfigdict(const StratConfig& stratdict) override;
    // config_fault of the values, and the values of its keys that do not convert.
    std::string strat_configfault(const StratConfig& values) const override;
    // The stop loss (base), the price-jump test (coin_bull_candlecount_b and _s + 1 rows), the
    // indicator windows (bull_osc_candles, side_osc_candles and bb_sma + 1 rows: a window of n
    // is computed from row n on), the indicator records of the newest candle and the two
    // before it that the sell and buy decisions read (3 rows) and the long and short linear
    // trend searches (their shortest windows).
    void strat_candlereads(const StratConfig& values, CandleReads& reads) const override;
    // A buyshare of 2 or more: the budget of a run that starts with startbalance_usdt never
    // exceeds half such a buy balance, so no buy happens.
    std::string strat_backtestfault(const StratConfig& values) const override;
    // The keys of the MA3 section (with the stop loss's and the reports').
    const ConfigKeys& strat_configkeys() const override;
    // The stop loss's groups (base), each count of strat_candlereads with len_max, and the
    // bounds of each trend search together.
    std::vector<JointKeys> strat_jointkeys() const override;
    // The parameter file (base), then the same refusal as strat_loadconfigdict.
    void strat_loadconfigfile(const std::string& stratconfig) override;
    // Time table from candle_length, check_every4buy, check_every4sell and len_max.
    StratTimeTable strat_getcrontab() override;

    // ---- Trends ----
    // The market trend of the range coins: calc_trends_lin (with its own debug line first).
    RangeTrends calc_rangetrends(PairDict& pairdict) override;
    // Every pair's linear trends over the long and the short windows ("trend_l", "trend_s"),
    // once per newest candle of the first pair, and the mean trends and r2 of the range coins
    // (a pair counts when its name occurs in the range-coin text and its trend is not 0.0).
    // An empty pair dictionary: std::out_of_range; range coins never set: std::logic_error.
    RangeTrends calc_trends_lin(PairDict& pairdict);
    // Every pair's quadratic trends over the long and the (halved) short windows ("trend_q",
    // "trend_qs").
    void calc_trends_quad(PairDict& pairdict);

    // ---- Indicators ----
    // The indicator pass: one record per pair and candle under "indicators", computed for the
    // candles that have no complete record yet. A pair whose newest record is complete is passed
    // over; the pass goes on with the next pair. A complete record is final: after a pass the
    // next one looks up only the records that its new candles need (an indicator map that
    // changed in size since, or rows off their grid, make it look at every row again). A pass that
    // computes records drops those of the candles before the pair's first row (keeping the two
    // candles before the newest, which the sell and buy decisions read with it), so a pair keeps
    // about as many records as its coin array has rows however long the bot runs.
    void calc_indis(PairDict& pairdict);
    // The indicator pass over the full price windows before a backtest run.
    void strat_initbacktest(PairDict& pairdict) override;

    // ---- Information texts and parameter listing (ma3_reports.cpp) ----
    // "names": MA3 and its description; "buysell": the overview of the buy/sell statistics (the
    // header line alone when there are none); "show": the information map itself; else none.
    StratInfoResult strat_getinfo(const std::string& infotype) override;
    // The texts of the current candle, each when its key asks for it: "show_commontrend" (the
    // range coins' mean trends and the report's market range), "show_bestpairs" (up to ten pairs
    // by their quadratic trends, which it refreshes first; left out while len_short_min is below
    // kBestPairsShortMin, which the first such call says on the console, in the log and as the
    // text) and "show_prices" (prices and changes of the listed coins). Reads market_bull_trend, market_side_trend, market_bear_trend,
    // len_min, trend_short_drop_limit and coin_bull_trend first; needs the time table and the
    // range coins. Errors pass to the caller, the texts stored before them staying.
    void strat_createinfos(PairDict& pairdict) override;
    // The least len_short_min of the best pairs: calc_trends_quad searches the short trend over
    // half the short lengths, by windows of 4 candles.
    static constexpr std::int64_t kBestPairsShortMin = 8;
    // The candles per pair that the price changes need while show_prices is on, else 0.
    std::int64_t strat_infocandles() const override;
    // The MA3 parameter listing: seven headings and the value lines of config (a missing key
    // ends it with std::out_of_range naming the key).
    void strat_printparams(std::ostream& filehandle) override;

    // ---- Strategy run ----
    // One run: none when neither the buy nor the sell check is due (against lastcheck_buy and
    // lastcheck_sell plus the check intervals); otherwise it classifies the market range from
    // the mean long trend of the range coins (module-wide range_cur, "Switching range" line,
    // strat_setrange), works out the USDT amount of one coin buy (buyshare of the start balance,
    // scaled by the reinvest fraction, none in badbear), refreshes trends and indicators, runs
    // the sell decision when `strattype` contains "sell" and the buy decision when it contains
    // "buy", and returns their order list. The USDT balance that the decisions leave becomes
    // config["balance_usdt"]; the BTC/USDT amount is set back to its value before the
    // decisions (also when one fails); a backtest run keeps the buys-and-sells count under
    // "buysell". Errors pass to the caller.
    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream* logfile = nullptr) override;

    // The sell decision: every held coin worth more than the dust limit (BTC/USDT aside) gets a
    // coin range (moon, bull, side, bear) from its own linear trends and is sold into BTC when
    // its range rule says so, or when its oscillator and band conditions hold together; then
    // the BTC rule sells all BTC into USDT when the BTC trend is not rising, or credits the BTC
    // pair with the BTC of the sales. Sales go into `orderlist`, the count of buy and sell
    // reasons into `info_buysell`. `balance_btc` and `logfile` are not read.
    struct SellResult {
        double balance_usdt;  // increased by a BTC sale
        TradeOrderList& orderlist;
        BuySellStats& info_buysell;
    };
    SellResult strat_execute_sell(PairDict& pairdict, double balance_usdt, double balance_btc,
                                  TradeOrderList& orderlist, BuySellStats& info_buysell, std::ostream* logfile);

    // The buy decision: within the coin limits of the market range and the run's budget (free
    // USDT and 98 % of the BTC held), coins that are not held and are allowed are judged at the
    // newest BTC/USDT candle by their coin range, the oscillator filter, the range buy rule, the
    // oscillator, band and volume flow conditions; the chosen ones are sized to
    // `buybalance_usdt` each. A BTC top-up against USDT (0.5 % margin, at least the dust limit)
    // comes first when the BTC held does not cover the buys, then one buy per chosen coin, paid
    // in BTC. `balance_btc` and `logfile` are not read.
    struct BuyResult {
        double balance_usdt;  // less the USDT of the top-up
        TradeOrderList& orderlist;
    };
    BuyResult strat_execute_buy(PairDict& pairdict, double balance_usdt, double balance_btc, double buybalance_usdt,
                                TradeOrderList& orderlist, std::ostream* logfile);

    // ---- Object state ----
    std::int64_t last_trendcheck_lin = 0;  // newest candle whose linear trends were computed; 0 none
    std::int64_t lastcheck_buy = 0;        // read by the run driver
    std::int64_t lastcheck_sell = 0;

private:
    // The pair's coincache when caching is on (an empty one is added for a pair without), else
    // nullptr.
    CoinCache* coincache_for(const std::string& pairname);
    void refuse_faulty_config() const;

    // What the indicator pass knows of a pair after a pass that ended normally: its rows, evenly
    // spaced from ts_first to ts_last, all have complete records in the map (of that size).
    struct IndiMemo {
        const IndicatorMap* map = nullptr;
        std::size_t map_size = 0;
        std::int64_t ts_first = 0;
        std::int64_t ts_last = 0;
        std::int64_t spacing = 0;
    };
    std::unordered_map<std::string, IndiMemo> indi_memo_;
    // Scratch space of the indicator pass, kept so that its candle loop allocates nothing.
    std::vector<IndicatorRecord*> rows_records_;
    std::vector<double> window_values_;
    // The information texts said once why the best pairs are left out.
    bool bestpairs_leftout_said_ = false;
};

}  // namespace vt
