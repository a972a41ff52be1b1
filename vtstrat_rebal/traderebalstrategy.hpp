#pragma once
// TradeRebalStrategy ("rebal", backtester only): keeps the account near fixed target shares of
// its value. The stable coin (the USDT balance) holds coin_stable_share per cent, the variable
// coins of coins_var share the rest in equal parts, every other held coin is to be held at 0.
// At every buy check the strategy values the portfolio at the newest prices and, for every
// holding outside a tolerance band of coins_max_diff per cent around its target, makes the
// orders that bring it back to the target: coins against BTC on their own pairs, the stable
// coin through BTC/USDT, and a BTC/USDT buy that tops BTC up when the run's orders would yield
// too little. Beside this it classifies the market range from the range coins' linear trends,
// keeps a market index and a short EMA of every pair's USDT close. It places no stop-loss or
// take-profit orders, and its sell checks place nothing.
//
// BTC is the bridge coin. Held BTC is part of the portfolio (entry BTC/USDT, target 0 unless
// BTC is a variable coin), but that entry places no order of its own: its difference from its
// target only counts in the BTC that the run's other orders yield or use, so BTC reaches USDT or
// comes from it through the stable coin's BTC/USDT trades and the top-up alone. These are placed
// as one net BTC/USDT order, a buy before the coin buys that need its BTC, a sale after them.
//
// With use_drop_check "yes" a buy check in a badbear market (range -2 or lower) sells everything
// held instead of rebalancing: every coin against BTC, then all that BTC on BTC/USDT.
//
// One thread drives a strategy object at a time; nothing is locked.
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/rangeindex.hpp"
#include "vtstrat_tools/strategymodule.hpp"

namespace vt {

namespace rebal {

// The module-wide state of vtstrat_rebal, shared by every TradeRebalStrategy: the trend-cache
// counters, the remembered market range and the debug level of the order merging (1). A backtest
// run on a worker thread works on its own copy (modulestate.hpp). The module's logger is
// "vtstrat_rebal".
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

// The linear trend search of the strategy: windows in steps of 4, or of 2 when the bounds lie
// less than 10 apart, ending one candle before the newest; len_max not above len_min becomes
// len_min + 1; the line is a least-squares fit. A bound of -1 is taken from `vtconfig`
// ("len_min", "len_max").
inline TrendLin checktrend_lin(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                               std::int64_t len_min = -1, std::int64_t len_max = -1) {
    return module().trend_lin(onepair, vtconfig, coincache, len_min, len_max);
}

// The configuration values that the strategy refuses, with the reason: a stable coin other
// than USDT (the stable coin is traded through BTC/USDT), a negative ema_short and a shortest
// trend window (len_min, len_short_min) below the step of its search with the longest one
// (len_max, len_short_max), where the first window would hold no candles. Empty when the
// configuration holds none, and the lengths, shares and thresholds outside the range in which
// they mean something (ConfigTable). Keys that are absent or do not convert are not judged here
// (their readers report them).
std::string config_fault(const StratConfig& config);

// The BTC that a rebalancing leaves at least: below it the run tops BTC up on BTC/USDT.
inline constexpr double kBtcTopUp = 0.0005;

}  // namespace rebal

// One holding of the portfolio: its amount, its USDT price and its actual and target share of
// the portfolio value.
class CoinShare {
public:
    // `name_coin` a pair name ("ETH/BTC", "BTC/USDT") or, for the stable coin's entry, the
    // stable coin ("USDT"). The coin name is the name less every "/USDT", or, without one, less
    // every "/BTC"; the stable coin's entry has none.
    CoinShare(std::string name_coin, double coin_amount, double price_coin_usdt);

    // The holding's value in USDT: amount * price_usdt.
    double getbalance() const { return amount * price_usdt; }
    // Sets the target share: stable_share for the stable coin's entry (pairname equal to
    // `stablecoin`), var_share for a coin named in `portfolio_coins`, else 0.0. Sets the actual
    // share: the value over portfolio_bal (0.0 for a portfolio of 0).
    void calcshares(std::span<const std::string> portfolio_coins, std::string_view stablecoin, double portfolio_bal,
                    double stable_share, double var_share);
    // The coins to sell, 0.0 for none. A target share of 0.0: the whole amount. Otherwise, with
    // the target amount share_should * portfolio_bal / price_usdt: the amount above the target
    // when the amount is at least (1 + maxdiff) times the target, else 0.0. Without a price
    // (0.0) there is no target and nothing to sell.
    double getsellamount(double portfolio_bal, double maxdiff) const;
    // The coins to buy, 0.0 for none: the amount below the target when the amount is at most
    // (1 - maxdiff) times the target; 0.0 for a target share of 0.0 or without a price.
    double getbuyamount(double portfolio_bal, double maxdiff) const;

    std::string pairname;                 // the key of the entry in the table
    std::optional<std::string> coinname;  // none for the stable coin's entry
    double amount;                        // coins held; the USDT balance for the stable coin
    double price_usdt;                    // USDT per coin; 1.0 for the stable coin
    double share_should = 0.0;            // target share of the portfolio value (0.25 is 25 %)
    double share_is = 0.0;                // actual share of the portfolio value
};

// The coin-share table: entries in the order in which they were first set, keyed by their
// pairname.
class CoinShares {
public:
    // Stores `share` under its pairname; an entry of the same key is replaced in its place.
    void set(CoinShare share);
    // The entry under `key`, or nullptr.
    const CoinShare* find(std::string_view key) const;
    void reserve(std::size_t n) { entries_.reserve(n); }

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    std::vector<CoinShare>::iterator begin() { return entries_.begin(); }
    std::vector<CoinShare>::iterator end() { return entries_.end(); }
    std::vector<CoinShare>::const_iterator begin() const { return entries_.begin(); }
    std::vector<CoinShare>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<CoinShare> entries_;
};

// strat_check_shares: the coin-share table and the portfolio value in USDT.
struct SharesResult {
    CoinShares shares;
    double portfolio_bal = 0.0;
};

// strat_calc_rebalancing: the USDT balance that the planned BTC/USDT orders leave, and the
// orders.
struct RebalancingResult {
    double balance_usdt = 0.0;
    TradeOrderList orderlist;
};

class TradeRebalStrategy : public TradeAbstractStrategy {
public:
    TradeRebalStrategy();

    // ---- Life cycle ----
    // Forgets the per-pair results and information texts (base) and the market index (no
    // points, at most 24 kept, a moving average over 3).
    void strat_clearstrat() override;
    // "names": Rebalance and its description; "show": the information map itself; anything
    // else, "buysell" included: none (the strategy keeps no buy/sell statistics).
    StratInfoResult strat_getinfo(const std::string& infotype) override;
    // Time table from candle_length, check_every4buy, check_every4sell and len_max.
    StratTimeTable strat_getcrontab() override;
    // The parameter file (base), then the refusal of strat_loadconfigdict.
    void strat_loadconfigfile(const std::string& stratconfig) override;
    // Merges the values (base). A configuration with a value that config_fault names is
    // refused: the reason is printed and the program ends (vt::ProgramExit 1). The balances
    // handed over after every candle are not judged again.
    void strat_loadconfigdict(const StratConfig& stratdict) override;
    // config_fault of the values, and the values of its keys that do not convert.
    std::string strat_configfault(const StratConfig& values) const override;
    // The newest candle and the one before of every range coin, whose change moves the market
    // index (2 rows), and the long and short trend searches (their shortest windows); no stop
    // loss reads candles.
    void strat_candlereads(const StratConfig& values, CandleReads& reads) const override;
    // The keys of the rebalancing section: the portfolio's, and of the stop-loss keys only those
    // of its parameter file and listing.
    const ConfigKeys& strat_configkeys() const override;
    // Each trend search's bounds together, and len_max alone.
    std::vector<JointKeys> strat_jointkeys() const override;
    // Makes no information texts: stratinfo becomes a new empty map.
    void strat_createinfos(PairDict& pairdict) override;
    // The strategy's parameters into the run log: the common trend parameters, the check
    // intervals in candles, the market-range thresholds and the stop-loss settings. A missing
    // key ends the listing with std::out_of_range, the lines before it written.
    void strat_printparams(std::ostream& filehandle) override;

    // ---- Orders ----
    // No stop losses: a new empty list; the arguments are not used.
    TradeOrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                       std::ostream* logfile = nullptr) override;
    // No take profits: a new empty list; the arguments are not used.
    TradeOrderList strat_takeprofit(PairDict& pairdict, const std::string& strattype,
                                    std::ostream* logfile = nullptr);
    // One run. A run whose strattype contains "buy" classifies the market range from the range
    // coins' mean trends (the short mean below trend_short_drop_limit, else the long mean,
    // against market_bull_trend, market_side_trend and market_bear_trend) and hands it to
    // strat_setrange, brings the short EMA of every pair up to date, builds the coin shares,
    // makes the rebalancing orders and stores the USDT balance they leave as "balance_usdt";
    // in a backtest ("backtest" in strattype) it stores the information item "buysell" as none.
    // Any other run reads "balance_usdt" only and returns an empty list. Always a list.
    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream* logfile = nullptr) override;

    // ---- Portfolio ----
    // The coin-share table: the stable coin's entry first (the USDT balance at the price 1.0),
    // then, in the order of `pairdict`, every pair whose coin is a variable coin (held or not)
    // and every other pair with an amount other than 0.0, BTC/USDT included; and the portfolio
    // value, the USDT balance plus every pair entry's value. The shares of every entry are set
    // against that value. balance_btc and logfile are not used.
    SharesResult strat_check_shares(PairDict& pairdict, double balance_usdt, double balance_btc,
                                    std::ostream* logfile);
    // The orders that bring every entry outside its band back to its target: a sell pass over
    // the table (coins above their band sold against BTC, a USDT surplus turned into a BTC/USDT
    // buy), a buy pass (coins below their band bought with BTC, a USDT shortfall turned into a
    // BTC/USDT sell), each order worth more than dustlimit_usdt and merged by vt_addorder, and
    // last a BTC/USDT buy of at least kBtcTopUp when the orders would yield less BTC than that.
    // The entry BTC/USDT makes no order: BTC above its band (sell pass) adds to the BTC that the
    // orders yield, BTC below it (buy pass) takes from it, when worth more than dustlimit_usdt.
    // The stable coin's BTC/USDT orders are priced at the BTC/USDT price and move the returned
    // balance; without a BTC/USDT price (0.0) none is made. A pair without a price makes no
    // order.
    // The list is in the order in which the exchange can fill it one order after the other: the
    // coin sales, then one BTC/USDT order that nets the plan's BTC/USDT orders (stable coin and
    // top-up; at the BTC/USDT price, none when they cancel out) when it buys BTC, then the coin
    // buys, then that order when it sells BTC; sales and buys each in table order. The balance
    // and the console lines are those of the plan.
    // With use_drop_check "yes" and the strategy's range -2 or lower the run sells instead: every
    // entry but USDT that holds more than 0.0 whole against BTC (when worth more than the dust
    // limit), then that BTC and the BTC held in one BTC/USDT sale (when worth more than the dust
    // limit); no top-up, and the balance comes back as it was.
    // logfile is not used. `pairdict` must hold BTC/USDT and every pair that keys an entry
    // out of its band (std::out_of_range).
    RebalancingResult strat_calc_rebalancing(PairDict& pairdict, double balance_usdt, const CoinShares& coinshares,
                                             double portfolio_bal, std::ostream* logfile);

    // ---- Trends and indicators ----
    // One point of the market index (RangeIndex::addrangeindex).
    void addrangeindex(double ts_now, double idx_change) { rangeindex.addrangeindex(ts_now, idx_change); }
    // The range coins' trends ("trend_l" of each range coin found) and their four means; adds
    // one point to the market index, made of the range coins' mean relative change of the USDT
    // price over the newest candle, when a range coin was found.
    RangeTrends calc_rangetrends(PairDict& pairdict) override;
    // The short EMA of every pair's USDT close over ema_short candles: the "ema_short" of the
    // indicator record of each of the pair's newest ema_short candles that has none yet,
    // continued from the candle before (the oldest of them starts at its own close). An
    // ema_short of 0 fetches all candles and gives only the oldest a record, its own close. A
    // pair without candles, and every pair while ema_short is negative, is passed over.
    void calc_indis(PairDict& pairdict);

    // ---- Object state ----
    std::string csvtrendfile = "cointrends.csv";  // not used by this strategy
    RangeIndex rangeindex;                        // the market index of the range coins
};

}  // namespace vt
