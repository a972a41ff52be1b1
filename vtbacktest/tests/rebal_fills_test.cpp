// The rebalancing strategy's orders filled by the simulated exchange, which fills a list one
// order after the other against the holdings that the orders before left: the coin buys get the
// BTC that the plan provides for them. BTC at 40000 USDT lies outside the variable coins (ETH and
// XRP, 35 % each beside USDT's 30 %) and is held only as the float of 0.0005 BTC (20 USDT); ETH
// costs 300 USDT, XRP 1 USDT, LTC (outside the list) 200 USDT; fee and spread 0.1 % each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vtbacktest/simexchange.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_rebal/tests/helpers.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

constexpr double kBtcPrice = 40000.0;

struct Holdings {
    double usdt, eth, xrp, ltc;
};

PairDict market(const Holdings& h) {
    return testhelp::portfolio({{"BTC/USDT", 0.0005, 1.0},
                                {"ETH/BTC", h.eth, testhelp::kEth},
                                {"XRP/BTC", h.xrp, testhelp::kXrp},
                                {"LTC/BTC", h.ltc, testhelp::kLtc}},
                               kBtcPrice);
}

// Fills `orders` on a fresh market of the holdings; returns the ETH held then.
double eth_after(const Holdings& h, const TradeOrderList& orders) {
    PairDict pairs = market(h);
    CoinResults results;
    for (const auto& [name, pair] : pairs) results.insert({name, CoinResult{name}});
    RunContext ctx;
    executeOrders(ctx, SimFees{0.001, 0.001}, h.usdt, pairs, orders, results, false);
    return pairs.at("ETH/BTC")->getamount();
}

TEST(RebalFills, CoinBuyGetsTheBtcOfThePlan) {
    struct Case {
        const char* what;
        Holdings holdings;
        const char* band;
        std::vector<std::string> list;  // the pairs of the order list
        const char* btc_side;           // its one BTC/USDT order
    };
    for (const Case& c : std::vector<Case>{
             // 976 USDT: USDT 281 is 11.8 below its target (0.000295 BTC sold), ETH 330 is 11.6
             // below its target (0.00029 BTC), XRP 345 inside a band of 2 %. The float pays for
             // ETH; the top-up of 0.0005 nets with the sale into a BTC/USDT buy before ETH.
             {"float only", {281.0, 1.1, 345.0, 0.0}, "2", {"BTC/USDT", "ETH/BTC"}, "buy"},
             // 1000 USDT: USDT 200 is 100 below its target (0.0025 BTC sold), ETH 330 is 20 below
             // (0.0005 BTC), XRP 364 inside a band of 5 %, LTC 86 sold (0.00215 BTC). The BTC of
             // the float and of LTC pays for ETH; the rest is sold on BTC/USDT after ETH.
             {"coin sale", {200.0, 1.1, 364.0, 0.43}, "5", {"LTC/BTC", "ETH/BTC", "BTC/USDT"}, "sell"},
         }) {
        TradeRebalStrategy strat;
        strat.strat_loadconfigdict(testhelp::rebal_config());
        strat.config["coin_stable_share"] = "30";
        strat.config["coins_max_diff"] = c.band;
        PairDict pairs = market(c.holdings);
        const SharesResult shares = strat.strat_check_shares(pairs, c.holdings.usdt, 0.0005, nullptr);
        const RebalancingResult plan =
            strat.strat_calc_rebalancing(pairs, c.holdings.usdt, shares.shares, shares.portfolio_bal, nullptr);
        // The plan sells BTC for the stable coin.
        const double sold = (plan.balance_usdt - c.holdings.usdt) / kBtcPrice;
        ASSERT_GT(sold, 0.0) << c.what;

        // One BTC/USDT order, which nets the sale and the top-up: a buy before the ETH buy, a
        // sale after it.
        std::vector<std::string> list;
        const TradeOrder* btc = nullptr;
        const TradeOrder* eth = nullptr;
        for (const TradeOrder& o : plan.orderlist) {
            list.push_back(o.orderpairname);
            if (o.orderpairname == "BTC/USDT") btc = &o;
            if (o.orderpairname == "ETH/BTC") eth = &o;
        }
        ASSERT_EQ(list, c.list) << c.what;
        EXPECT_EQ(btc->ordertype, c.btc_side) << c.what;
        EXPECT_EQ(eth->ordertype, "buy") << c.what;

        // The exchange fills the ETH buy in full (less its fee and spread).
        EXPECT_EQ(eth_after(c.holdings, plan.orderlist), c.holdings.eth + (1.0 - 0.001 - 0.001) * eth->orderamount)
            << c.what;

        // In plan order (the stable coin's sale before the coin buys, the top-up at the end) the
        // sale would take the BTC that ETH needs.
        const double topup = sold + (btc->ordertype == "buy" ? btc->orderamount : -btc->orderamount);
        TradeOrderList plan_order;
        for (const TradeOrder& o : plan.orderlist)
            if (o.ordertype == "sell" && o.orderpairname != "BTC/USDT") plan_order.push_back(o);
        plan_order.emplace_back("BTC/USDT", "sell", sold, kBtcPrice, -1, TradeOrder::NOTHING);
        plan_order.push_back(*eth);
        plan_order.emplace_back("BTC/USDT", "buy", topup, kBtcPrice, -1, TradeOrder::NOTHING);
        EXPECT_LT(eth_after(c.holdings, plan_order) - c.holdings.eth, 0.9 * eth->orderamount) << c.what;
    }
}

}  // namespace
}  // namespace vt
