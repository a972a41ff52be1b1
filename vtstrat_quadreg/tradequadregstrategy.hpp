#pragma once
// TradeQuadRegStrategy ("quadreg"): trades by the best least-squares parabola through the USDT
// closes of each pair's newest candles, and judges the market by the best straight lines through
// the closes of the range coins.
//
// The strategy: its module-wide state and module functions, the object's life cycle
// (construction, configuration with its checks, time table, clearing), its quadratic and linear
// trend searches, every pair's quadratic trend with the trend file, the range coins' trends, the
// switch candidates and the held pairs, the strategy run with its sell and buy decisions, the
// information texts and the parameter listing.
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
#include "vtstrat_tools/strategymodule.hpp"

namespace vt {

namespace quadreg {

// The module-wide state of vtstrat_quadreg, shared by every TradeQuadRegStrategy (the time of
// the last quadratic trends belongs to each object). A backtest run on a worker thread works on
// its own copy (modulestate.hpp). The module's logger is "vtstrat_quadreg".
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

// The quadratic trend search of the strategy: windows in steps of 4, or of 2 when the bounds
// lie less than 10 apart; len_max not above len_min becomes len_min; each window ends at the
// newest candle. Its windows and its result go into `coincache` (none: nothing is stored).
// A bound of -1 is taken from `vtconfig` ("len_min", "len_max").
inline TrendQuad checktrend_quad(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                                 std::int64_t len_min = -1, std::int64_t len_max = -1) {
    return module().trend_quad(onepair, vtconfig, coincache, len_min, len_max);
}
// The linear trend search of the strategy: windows in steps of 4 that end one candle before the
// newest; len_max not above len_min becomes len_min + 1.
inline TrendLin checktrend_lin(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                               std::int64_t len_min = -1, std::int64_t len_max = -1) {
    return module().trend_lin(onepair, vtconfig, coincache, len_min, len_max);
}

// Writes the trend file: "coinpair,trend,len,r2" and one line per pair of `coindict` sorted by
// pair name, from its "trend_q" in `pairdata`, as CSV with CR LF line ends. The file name is
// `filename` with every ".csv" replaced by ".<local time now as %Y%m%d_%H%M%S>.csv". The file is
// written whole under a temporary name and then renamed, so a failure leaves no partial file.
// A pair without pair data or "trend_q": std::out_of_range; a file that cannot be written:
// std::runtime_error.
void vt_writetrendfile(const PairDict& coindict, const PairDataMap& pairdata, const std::string& filename);

// The configuration values that would give a window without candles or a parabola through two
// points (a window bound below 4), with the reason, and the counts and thresholds outside the
// range in which they mean something (ConfigTable): empty when the configuration holds none.
// Keys that are absent or do not convert are not judged here (their readers report them).
std::string config_fault(const StratConfig& config);

// The market range of the information texts with the limits of the pair-switch text.
struct ReportRange {
    std::string s_range_cur;  // "bull", "side" or "bear"
    double trend_buy = 0.0;
    double trend_sell = 0.0;
    double trend_min_r2 = 0.0;
};

// The market range of the information texts from the market trend `trend_all`: while the short
// trend is not below trend_short_drop_limit, "bull" from the key bull_trend on, "side" from
// side_trend on and "bear" from market_bear_trend (`bear_trend`) on, bull with the bull limits
// and side and bear with the side limits (the keys <range>_trend_buy, <range>_trend_sell and
// <range>_trend_min_r2, read in this order); otherwise "bear" with a buy trend of 99.9, the sell
// trend bear_trend_sell and a least r2 of 1.0. bull_trend and side_trend are read first; of the
// limits only those of the range taken.
ReportRange report_range(const StratConfig& config, double trend_all, double trend_all_short,
                         double trend_short_drop_limit, double bear_trend);

// The pair-switch text: the best unowned pair and the weakest owned pair of a switch (their
// names, or "None"), and the market range.
std::string pairswitch_text(const std::string& candletime, const VTPair* best_pair, const VTPair* badest_pair,
                            const std::string& s_range_cur);

}  // namespace quadreg

// The switch candidates: the best pair not held and the weakest pair held.
struct SwitchPairs {
    std::shared_ptr<VTPair> best_pair;  // none when no pair qualifies
    double best_trend = 0.0;            // its trend, or trend_sell
    std::shared_ptr<VTPair> badest_pair;
    double badest_trend = 0.0;          // its trend, or trend_buy
};

// What the sell decision hands back: the USDT balance after a BTC sale, the run's order list and
// the buy/sell statistics (the objects that were passed in).
struct SellResult {
    double balance_usdt;
    std::reference_wrapper<TradeOrderList> orderlist;
    std::reference_wrapper<BuySellStats> info_buysell;
};

// What the buy decision hands back: the USDT balance left and the run's order list (the list
// that was passed in).
struct BuyResult {
    double balance_usdt;
    std::reference_wrapper<TradeOrderList> orderlist;
};

class TradeQuadRegStrategy : public TradeAbstractStrategy {
public:
    TradeQuadRegStrategy();

    // ---- Life cycle ----
    // Forgets the per-pair results and information texts (base) and the time of the last
    // quadratic trend computation, so that the next computation runs.
    void strat_clearstrat() override;
    // Merges the values (base). A configuration with a value that config_fault names is refused:
    // the reason is printed and the program ends (vt::ProgramExit 1). The balances handed over
    // after every candle are not judged again.
    void strat_loadconfigdict(const StratConfig& stratdict) override;
    // config_fault of the values, and the values of its keys that do not convert.
    std::string strat_configfault(const StratConfig& values) const override;
    // The stop loss (base), the newest candle that every trend search fits (1 row) and the
    // linear and quadratic trend searches over the long and the short bounds (their shortest
    // windows).
    void strat_candlereads(const StratConfig& values, CandleReads& reads) const override;
    // The keys of the quadratic-regression section (with the stop loss's and the reports').
    const ConfigKeys& strat_configkeys() const override;
    // The stop loss's groups (base), len_max alone and the bounds of each trend search together.
    std::vector<JointKeys> strat_jointkeys() const override;
    // The parameter file (base), then the same refusal as strat_loadconfigdict.
    void strat_loadconfigfile(const std::string& stratconfig) override;
    // Time table from candle_length, check_every4buy, check_every4sell and len_max.
    StratTimeTable strat_getcrontab() override;

    // ---- Trends ----
    // Every pair's quadratic trend over len_min .. len_max ("trend_q"), at most once per candle:
    // len_min and len_max are read first; then nothing happens unless the newest candle of the
    // first pair lies more than a fifth of a candle from the last computation. After a
    // computation, at debug level 7 or more, the trend file is written.
    void calc_trends_quad(PairDict& pairdict);
    // The range coins' trends ("trend_l" of each range coin) and their four means.
    RangeTrends calc_rangetrends(PairDict& pairdict) override;
    // The mean long and short linear trends of the pairs whose name occurs in the range-coin
    // text and whose long trend is not 0.0 (both over the same pairs); every pair is searched.
    std::pair<double, double> calc_trends_lin(PairDict& pairdict);

    // ---- Pairs ----
    // The pairs of `sorted_pairs` whose amount is above 0, in their order.
    PairList get_owned_pairs(const PairList& sorted_pairs) const;
    // The switch candidates of `sorted_pairs`: the held pair (amount above 0) with the lowest
    // trend strictly between trend_sell and trend_buy, and the pair not held that may be bought
    // with the highest trend above trend_sell and an r2 above trend_min_r2; the first in the
    // list wins a tie. A pair without a newest price (in BTC or USDT not above 0) is neither. A
    // pair without "trend_q": std::out_of_range.
    SwitchPairs get_switch_pairs(const PairList& sorted_pairs, double trend_buy, double trend_sell,
                                 double trend_min_r2) const;

    // ---- Strategy run ----
    // One run: the quadratic trends of all pairs and the range coins' trends; the market range
    // from the range coins' mean trend (stored with strat_setrange and in the module state); the
    // dump flag; the budget of one coin purchase (the start balance shared by the range's coin
    // limit, scaled by the account's growth to the power of the reinvest share); the sell
    // decision when strattype contains "sell", then the buy decision when it contains "buy". The
    // USDT balance is written back into config["balance_usdt"] as a number, the BTC/USDT amount
    // is put back as it was before the decisions, and a "backtest" run stores the buy/sell
    // statistics. Returns the run's order list. Errors reach the caller, and what was done
    // before stays done.
    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream* logfile = nullptr) override;

    // ---- Sell decision ----
    // Sells every held coin worth more than the dust limit (not BTC/USDT, not a coin without any
    // price movement) when flag_sell_all is set, or when its trend is at or below the range's
    // sell trend, when its trend turns below it, when the BTC trend beats it by more than the
    // BTC margin (only while BTC/USDT and the coin have a newest price), or when it is the
    // weakest held coin of a pair switch. Coin sales bring BTC; the
    // BTC held plus that BTC is sold for USDT when the BTC trend is at or below the sell trend
    // and it is worth more than the dust limit, and otherwise booked into the BTC/USDT amount.
    // Each sale is counted in `info_buysell` under "<buy text>,<sell text>". balance_btc and
    // logfile are not used.
    SellResult strat_execute_sell(PairDict& pairdict, double balance_usdt, double balance_btc,
                                  TradeOrderList& orderlist, bool flag_sell_all, BuySellStats& info_buysell,
                                  std::ostream* logfile = nullptr);

    // ---- Buy decision ----
    // Chooses the coins to buy in the order of their quadratic trend within the limits of the
    // current market range, the number of coins and the USDT budget, buys the BTC they need
    // with USDT first when the BTC held does not cover it, and adds one buy order per coin to
    // `orderlist`. Returns the USDT balance less the BTC bought and `orderlist`. balance_btc and
    // logfile are not used; with flag_buy false no coin is chosen.
    BuyResult strat_execute_buy(PairDict& pairdict, double balance_usdt, double balance_btc, double buybalance_usdt,
                                bool flag_buy, TradeOrderList& orderlist, std::ostream* logfile = nullptr);

    // ---- Information ----
    // "names": QuadReg and its description; "show": the information map; "buysell": the
    // overview of the buy/sell statistics (the header alone while none are stored).
    StratInfoResult strat_getinfo(const std::string& infotype) override;
    // The information texts of the current candle, each switched on by its key: the common trend
    // ("show_commontrend"), the best pairs ("show_bestpairs", which also sets the least r2 of the
    // pair switch to 0.8), the price changes ("show_prices") and the pair switch
    // ("show_pairswitch"). First the market: the range coins' trends, every pair's quadratic
    // trend and the market range of the texts (report_range). The short-window check of the best
    // pairs is the buy decision's short search (len_short_min .. len_short_max, through the trend
    // cache). An error ends the run; the texts stored before it stay.
    void strat_createinfos(PairDict& pairdict) override;
    // The rows of a coin array that the price-change text needs, 0 while it is off.
    std::int64_t strat_infocandles() const override;
    // The strategy's parameters, block by block, into the backtest run log.
    void strat_printparams(std::ostream& filehandle) override;

    // ---- Object state ----
    std::string csvtrendfile = "cointrends.csv";  // base name of the trend file
    std::int64_t last_trendcheck_quad = 0;        // newest candle of the last quadratic trends; 0 none

private:
    void refuse_faulty_config() const;
};

}  // namespace vt
