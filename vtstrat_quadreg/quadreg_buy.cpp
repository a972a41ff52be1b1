// The buy decision of the quadratic-regression strategy: the coins to buy and their sizes, the
// BTC top-up and the buy orders.
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_quadreg/internal.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {

namespace {

// The buy limits of the market range.
struct RangeLimits {
    // Stays 0 in RangeLimits{}, which is what bear and badbear get, so the walk stops before it
    // looks at any pair.
    std::int64_t maxcoins = 0;
    double trend_buy = 0.0;
    double trend_min_r2 = 0.0;
    // Written onto each bought pair with setbuyinfo; a bear limit never reaches that step because
    // its maxcoins is 0.
    const char* s_buyinfo = "buy_bear";
};

// One coin to buy.
struct BuyCandidate {
    std::string name;
    double amount;      // coins to buy
    double price_btc;   // last price in BTC
    double price_usdt;  // last price in USDT
    double trend_val;   // long-window trend and r2 ("trend_q")
    double trend_r2;
};

// The limits of a market range from its seven keys "<range>_trend", "<range>_maxcoins",
// "<range>_trend_sell", "<range>_trend_buy", "<range>_trend_min_r2", "<range>_difftrend_btc" and
// "<range>_difftrend_pair", read in this order.
RangeLimits read_limits(const StratConfig& config, const std::string& range, const char* s_buyinfo) {
    // The discarded reads still go through cfg_float in the listed key order, so keys that buying
    // does not use are read like the others.
    RangeLimits limits;
    (void)cfg_float(config, range + "_trend");
    limits.maxcoins = cfg_int(config, range + "_maxcoins");
    (void)cfg_float(config, range + "_trend_sell");
    limits.trend_buy = cfg_float(config, range + "_trend_buy");
    limits.trend_min_r2 = cfg_float(config, range + "_trend_min_r2");
    (void)cfg_float(config, range + "_difftrend_btc");
    (void)cfg_float(config, range + "_difftrend_pair");
    limits.s_buyinfo = s_buyinfo;
    return limits;
}

}  // namespace

// Collects candidates in vt_sorttrends order until maxcoins is reached or the budget runs low. If
// the held BTC does not cover them, it first adds one BTC/USDT top-up order, then one BTC-priced
// buy order per candidate. Only the top-up lowers the returned balance_usdt.
BuyResult TradeQuadRegStrategy::strat_execute_buy(PairDict& pairdict, double balance_usdt, double /*balance_btc*/,
                                                  double buybalance_usdt, bool flag_buy, TradeOrderList& orderlist,
                                                  std::ostream* /*logfile*/) {
    // Every key must be there and convert, also those that play no part in buying.
    const double dustlimit_usdt = cfg_float(config, "dustlimit_usdt");
    const std::int64_t len_short_min = trend_bound(config, "len_short_min");
    const std::int64_t len_short_max = trend_bound(config, "len_short_max");
    const RangeLimits bull = read_limits(config, "bull", "buy_bull");
    const RangeLimits side = read_limits(config, "side", "buy_side");
    (void)cfg_float(config, "bear_trend_sell");

    const int range_cur = i_range;
    // i_range 1 picks bull and 0 picks side; any other value, such as -1 or -2, gets the zero
    // limits and buys nothing.
    const RangeLimits limits = range_cur == 1 ? bull : range_cur == 0 ? side : RangeLimits{};
    // Without flag_buy the walk looks at no pair.
    const std::int64_t maxcoins_tmp = flag_buy ? limits.maxcoins : 0;

    VTPair& btcpair = btcpair_of(pairdict, "strat_execute_buy");
    // Used only in the log line of the BTC top-up.
    const double trend_btc = quadreg::trend_q_of(*this, "BTC/USDT", "strat_execute_buy").trend;

    // This order decides which coins get a share of the budget first.
    const PairList sorted_pairs = vt_sorttrends(pairdict, pairdata);

    std::int64_t no_coins_to_buy = 0;
    std::vector<BuyCandidate> coins_to_buy;
    double btc_needed = 0.0;

    // The budget: the USDT balance and the BTC held at 98 % of its worth.
    double balance_usdt_possible = balance_usdt + btcpair.getamount() * 0.98 * std::get<2>(btcpair.getlastprices());
    // Example: 100 USDT plus 0.01 BTC at 30000 USDT gives 100 + 0.01 * 0.98 * 30000 = 394 USDT.
    if (dbg_module >= 4)
        strat_say(format("DBG  possible usdt balance to buy: {0:8.2} usdt (max_coins: {1:d})", balance_usdt_possible,
                         maxcoins_tmp));

    for (const auto& onepair : sorted_pairs) {
        if (no_coins_to_buy >= maxcoins_tmp) break;
        if (dbg_module >= 6)
            strat_say(format("DBG   {0:10s}: amount {1:7.5f}, allow {2:b}", onepair->name(), onepair->getamount(),
                             onepair->allowbuy()));
        const std::string& name_coin = onepair->getname();
        const double amount_coin = onepair->getamount();
        const auto [ts_coin, price_coin_btc, price_coin_usdt] = onepair->getlastprices();
        (void)ts_coin;
        // A missing (-1.0), zero or unreadable price buys nothing.
        if (!(price_coin_usdt > 0.0) || !(price_coin_btc > 0.0)) continue;
        // Held (worth the dust limit or more) or not to be bought.
        if (!(amount_coin * price_coin_usdt < dustlimit_usdt) || !onepair->allowbuy()) continue;

        const TrendQuad trend_q = quadreg::trend_q_of(*this, onepair->getpairname(), "strat_execute_buy");
        const double trend_val = trend_q.trend;
        const double trend_r2 = trend_q.r2;
        const double trend_val2 = trend_q.trend2;
        if (dbg_module >= 4)
            strat_say(format("{0:s}: r2 {1:4.2f}, trend1 {2:4.2f}, trend2 {3:4.2f}, [Limits: {4:4.2f}/{5:4.2f}]",
                             name_coin, trend_r2, trend_val, trend_val2, limits.trend_buy, limits.trend_min_r2));
        // A flat price series (trend 0, perfect fit) is not a rise.
        if (trend_val == 0.0 && trend_r2 == 1.0) continue;
        if (!(trend_r2 > limits.trend_min_r2)) continue;
        // trend2 must be at least 99.95 % of trend. With trend 2.0, trend2 must be 1.999 or more.
        if (!(trend_val >= limits.trend_buy && trend_val2 >= 0.9995 * trend_val)) continue;

        CoinCache* coincache = strat_coincache(*this, name_coin);
        // The short-window trend is computed only for pairs that passed the cheaper checks. It
        // must also reach trend_buy and curve upwards.
        const TrendQuad trend_short =
            quadreg::checktrend_quad(*onepair, config, coincache, len_short_min, len_short_max);
        if (!(trend_short.trend >= limits.trend_buy) || !(trend_short.curvature > 0.0)) continue;

        // Ends the whole walk, not just this pair. With a share of 100, a remaining budget of 45
        // stops it, because 45 is not above 50.
        if (!(balance_usdt_possible > 0.5 * buybalance_usdt)) break;
        double buybalance = buybalance_usdt;
        // Example: share 100 and 80 left, so this coin gets 0.98 * 80 = 78.4 and the next coin
        // fails the half-share check above.
        if (buybalance_usdt >= balance_usdt_possible) buybalance = 0.98 * balance_usdt_possible;
        if (dbg_module >= 3)
            strat_say(format("  - trying to buy {0:s}: trend {1:4.2f}, r2 {2:4.2f} [Limits: {3:4.2f}, {4:4.2f}]",
                             name_coin, trend_val, trend_r2, limits.trend_buy, limits.trend_min_r2));
        // The buy info and range are written on the pair before any order exists; the sell step
        // later reads them back through getbuysellinfo.
        onepair->setbuyinfo(limits.s_buyinfo);
        onepair->setbuyrange(range_cur);
        // Coin units from the USDT price. The BTC cost added below is that amount times the BTC
        // price.
        const double buyamount = buybalance / price_coin_usdt;
        coins_to_buy.push_back({name_coin, buyamount, price_coin_btc, price_coin_usdt, trend_val, trend_r2});
        btc_needed = btc_needed + buyamount * price_coin_btc;
        balance_usdt_possible = balance_usdt_possible - buybalance;
        ++no_coins_to_buy;
    }

    // ---- Orders ----
    if (dbg_module >= 4)
        strat_say(format("DBG  strat_execute: need to have {} btc to buy {} coins?", btc_needed, no_coins_to_buy));
    // With no candidate, no BTC is topped up and the balance and order list come back untouched.
    if (no_coins_to_buy <= 0) return {balance_usdt, orderlist};

    const std::string need = format("- we need {0:7.5f} btc to do {1:d} buys (having {2:7.5f} btc already)",
                                    btc_needed, no_coins_to_buy, btcpair.getamount());
    if (dbg_module >= 1) strat_say("\n" + need);
    quadreg::logger().info(need);

    if (btcpair.getamount() < btc_needed) {
        const std::string name_coin = "BTC/USDT";
        // 0.5 % more than is missing. Needing 0.02 BTC with 0.005 held buys 0.015 * 1.005 =
        // 0.015075.
        double btcbuyamout = (btc_needed - btcpair.getamount()) * 1.005;
        const double btcprice_coin_usdt = std::get<2>(btcpair.getlastprices());
        if (!(btcprice_coin_usdt > 0.0)) {
            const std::string warning = format(
                "warning in strat_execute_buy(): no BTC price above 0 ({}) for the BTC top-up, no buys in this run",
                btcprice_coin_usdt);
            strat_say(warning);
            quadreg::logger().warning(warning);
            return {balance_usdt, orderlist};
        }
        // Raised to the dust limit. With a 10 USDT limit at 30000 USDT, a 6 USDT top-up becomes 10
        // / 30000 BTC.
        if (btcbuyamout * btcprice_coin_usdt < dustlimit_usdt) btcbuyamout = dustlimit_usdt / btcprice_coin_usdt;
        quadreg::vt_addorder(orderlist,
                             TradeOrder(name_coin, "buy", btcbuyamout, btcprice_coin_usdt, -1, TradeOrder::NOTHING));
        // Coin buys are paid in BTC, so only this USDT spend lowers balance_usdt.
        balance_usdt = balance_usdt - btcbuyamout * btcprice_coin_usdt;
        const std::string line = format("- [tr={0:4.2f}] buying {1:7.5f} {2:s} (price {3:8.2} usdt) at {4:6.2f} usdt",
                                        trend_btc, btcbuyamout, name_coin, btcprice_coin_usdt,
                                        btcbuyamout * btcprice_coin_usdt);
        if (dbg_module >= 1) strat_say(line + "\n");
        quadreg::logger().info(line);
    }

    if (dbg_module >= 4) strat_say(format("DBG  strat_execute: now buy {} coins", no_coins_to_buy));
    // Candidates are ordered in the sequence they were chosen, after the top-up order.
    for (const BuyCandidate& coin : coins_to_buy) {
        // BTC bought for BTC/USDT is part of the top-up.
        if (coin.name == "BTC/USDT") continue;
        // Amount -1, with the BTC to spend given as amount * price_btc, so the order is sized by
        // BTC cost rather than by coin count.
        quadreg::vt_addorder(orderlist, TradeOrder(coin.name, "buy", -1, coin.price_btc, coin.amount * coin.price_btc,
                                                   TradeOrder::NOTHING));
        const std::string line = format("- [tr={0:4.2f}/{1:4.2f}] buying {2:7.5f} {3:s} at {4:6.2f} usd",
                                        coin.trend_val, coin.trend_r2, coin.amount, coin.name,
                                        coin.amount * coin.price_usdt);
        if (dbg_module >= 1) strat_say(line);
        quadreg::logger().info(line);
    }
    return {balance_usdt, orderlist};
}

}  // namespace vt
