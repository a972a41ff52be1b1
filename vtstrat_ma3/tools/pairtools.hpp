#pragma once
// Order merging, trend sorting and what the strategy runs read alike, shared by the strategies.
#include <string_view>

#include "vtstrat_base/tradeabstractstrategy.hpp"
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
VTPair& btcpair_of(PairDict& pairdict, std::string_view who);

// The reinvest factor of a strategy run: "reinvest" is a percentage ("25%" or 25; every "%" is
// dropped from a text) read as a fraction and held within 0.0 .. 0.5; 0.0 without the key. A
// value that is no number: StratConfigError.
double reinvest_fraction(const StratConfig& config);

}  // namespace vt
