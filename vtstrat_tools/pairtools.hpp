#pragma once
// Order merging, trend sorting and what the strategy runs read alike, shared by the strategies.
#include <optional>
#include <string_view>

#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/modulestate.hpp"
#include "vthelper/tradeorder.hpp"

namespace vt {

// Adds `neworder` to the order list of a strategy run, netted against the last order of the list
// when that order is for the same pair (earlier orders are not looked at):
//   same side: the last order's amount grows by the new amount;
//   other side: the larger amount wins and shrinks by the smaller, the last order taking the new
//   order's side when the new amount is larger; equal amounts (compared exactly) cancel out, and
//   the last order leaves the list.
// A merged order keeps the last order's price, costs and flags. Otherwise the new order is
// appended. With `dbg_module` 4 or more the merge is printed. Returns `orderlist`.
TradeOrderList& vt_addorder(TradeOrderList& orderlist, const TradeOrder& neworder, int dbg_module);

// The pairs of `coindict` from the strongest to the weakest quadratic trend (the trend of each
// pair's "trend_q" in `pairdata`): a stable ascending sort reversed as a whole, so pairs of equal
// trend come out in the reverse of their order in `coindict`. A trend that is not a number
// ranks below every number. A pair without pair data or without "trend_q":
// std::out_of_range. Changes neither argument.
PairList vt_sorttrends(const PairDict& coindict, const PairDataMap& pairdata);

// The BTC/USDT pair of a run's pairs. Without one: std::out_of_range naming `who`.
VTPair& btcpair_of(const PairDict& pairdict, std::string_view who);

// The reinvest factor of a strategy run: "reinvest" is a percentage ("25%" or 25; every "%" is
// dropped from a text) read as a fraction and held within 0.0 .. 0.5; 0.0 without the key. A
// value that is no number: StratConfigError.
double reinvest_fraction(const StratConfig& config);

// The market range of a mean long trend against thresholds tested from bull downwards, a trend
// equal to a threshold belonging to the higher range (the thresholds as configured, whatever
// their order): 1 "bull", 0 "side", -1 "bear", else -2 "badbear".
struct MarketRange {
    int i_range;
    const char* s_range;
};
MarketRange market_range(double trend_all, double bull_trend, double side_trend, double bear_trend);

// The range switch of a strategy run: when the range of `trend_all` differs from the module's
// range_cur, "Switching range from <old number> to <name>" is printed at debug level 2 or more
// and the range becomes the module's (range_cur and s_range). Returns whether it switched.
bool switch_market_range(StrategyModuleState& module, int dbg_module, double trend_all, double bull_trend,
                         double side_trend, double bear_trend);

// The balance lines that a strategy run prints at debug level 4 or more: equity, USDT balance,
// start balance and, when given, the reinvest factor in per cent.
void say_run_balances(int dbg_module, double equity, double balance_usdt, double startbalance_usdt,
                      std::optional<double> reinvest = std::nullopt);

// strat_getcrontab of a strategy whose time table counts len_max candles: the table from
// candle_length, check_every4buy, check_every4sell and len_max (read in this order), kept as the
// strategy's timetable with its candleseconds.
StratTimeTable strat_timetable(TradeAbstractStrategy& strat);

// Refuses the configuration of strategy `strategy_name` (MA3, QuadReg, ...) that holds the
// `faults` a config_fault found: the reason is printed and the program ends (vt::ProgramExit 1).
// No faults (empty): nothing happens.
void refuse_config_faults(std::string_view strategy_name, const std::string& faults);

}  // namespace vt
