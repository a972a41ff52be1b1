#pragma once
// TradeOrder: one order request for one pair, holding exactly what its builder gave.
// Special values (a price of 0, an amount of 0 or -1, costs of -1) are resolved by the
// executors, never here.
#include <string>
#include <utility>
#include <vector>

namespace vt {

class TradeOrder {
public:
    // Values of `flags`, compared by equality (not as bits).
    static constexpr int NOTHING = 0;
    static constexpr int IMMEDIATELY = 1;
    static constexpr int TRAILING = 8;

    TradeOrder(std::string orderpairname, std::string ordertype, double orderamount, double orderprice,
               double ordercosts, int flags)
        : orderpairname(std::move(orderpairname)),
          ordertype(std::move(ordertype)),
          orderamount(orderamount),
          orderprice(orderprice),
          ordercosts(ordercosts),
          flags(flags) {}

    // (flags, flag_value)
    std::pair<int, double> getflags() const { return {flags, flag_value}; }
    void setflags(int myflags, double myflagvalue) {
        flags = myflags;
        flag_value = myflagvalue;
    }

    std::string orderpairname;  // "XRP/BTC", "BTC/USDT"
    std::string ordertype;      // "buy" or "sell"
    double orderamount;         // base coin; sell 0 = whole holding, -1 = costs / price
    double orderprice;          // quote coin; 0 = current market price
    double ordercosts;          // quote coin; -1 = amount * price
    int flags;                  // NOTHING, IMMEDIATELY or TRAILING
    double flag_value = 0.0;
};

using TradeOrderList = std::vector<TradeOrder>;

// One-line text of an order list: "sells: XRP, ETH  buys: BTC", or "-- no orders --".
// At debug level 1 exactly (not 2 or more) it also prints each order and the result.
std::string hlp_orderlist2str(const std::vector<TradeOrder>& orderlist);

}  // namespace vt
