#pragma once
// Look-ups shared by the parts of the quadratic-regression strategy.
#include <cstdint>
#include <string>

#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

class VTPair;

namespace quadreg {

// The pair's "trend_q". A pair without pair data or without "trend_q": std::out_of_range, the
// text beginning with `who`.
TrendQuad trend_q_of(const TradeAbstractStrategy& strat, const std::string& pairname, const char* who);

// Whether the pair's newest row has a price in BTC and in USDT above 0. A missing price (-1.0)
// would turn the sign of the pair's trends, which are divided by the newest price.
bool has_newest_price(const VTPair& pair);

// Epoch seconds as the local time text of the strategy's console lines ("%Y%m%d_%H:%M:%S").
std::string date_text(std::int64_t ts);

}  // namespace quadreg
}  // namespace vt
