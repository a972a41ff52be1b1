// The buy decision of the quadratic-regression strategy on scripted markets: each pair's last
// prices come from its candles, its long-window trend is its "trend_q" and its short-window check
// is answered by a search entry in its trend cache, so every order is known exactly (the amounts
// were worked out independently with the same double arithmetic).
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/format.hpp"
#include "vtstrat_quadreg/tests/helpers.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_orders;
using testhelp::kHour;
using testhelp::kTs0;
using testhelp::priced_pair;

constexpr int kRows = 30;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The short-window search that the buy decision runs: bounds 8 .. 20 at the newest candle.
const std::string kShortKey = "qs_" + std::to_string(kTs0 + (kRows - 1) * kHour) + "_8_20";

class QuadRegBuy : public ::testing::Test {
protected:
    QuadRegBuy() {
        strat.strat_loadconfigdict(testhelp::quadreg_config());
        strat.strat_loadconfigdict({{"cache_enable", "yes"}});
        strat.strat_setrange(1, "bull", std::nullopt);
    }
    // BTC/USDT at `price` USDT, `amount` held; by default a trend that is never bought.
    void btc(double price, double amount, TrendQuad trend_q = {-1.0, 0.9, 40, -1.0, 0.0}) {
        auto pair = priced_pair("BTC/USDT", {}, std::vector<double>(kRows, price));
        pair->setamount(amount);
        pairs.insert_or_assign("BTC/USDT", pair);
        testhelp::set_trend_q(strat, "BTC/USDT", trend_q);
    }
    // A coin whose candles close at `price_btc` BTC while BTC costs `btc_usdt`, with its long
    // result and, when given, the result (trend, curvature) of its short-window check.
    std::shared_ptr<VTPair> coin(const std::string& name, double price_btc, double btc_usdt, TrendQuad trend_q,
                                 std::optional<std::pair<double, double>> short_check = std::pair{0.5, 1.0},
                                 double amount = 0.0) {
        auto pair = priced_pair(name, std::vector<double>(kRows, price_btc), {btc_usdt});
        pair->setamount(amount);
        pairs.insert_or_assign(name, pair);
        testhelp::set_trend_q(strat, name, trend_q);
        if (short_check)
            script_short(name, short_check->first, short_check->second);
        return pair;
    }
    void script_short(const std::string& name, double trend, double curvature) {
        strat.cache[name].insert_or_assign(kShortKey, "0.9," + repr(trend) + "," + repr(trend) + ",12," +
                                                          repr(curvature));
    }
    BuyResult buy(double balance_usdt, double buybalance_usdt, bool flag_buy = true) {
        return strat.strat_execute_buy(pairs, balance_usdt, 0.0, buybalance_usdt, flag_buy, orders, nullptr);
    }

    TradeQuadRegStrategy strat;
    PairDict pairs;
    TradeOrderList orders;
};

TEST_F(QuadRegBuy, BudgetAndSizing) {
    // 100 USDT and 0.5 BTC at 200 USDT: a budget of 198; 50 USDT per coin; five coins at 0.01 BTC
    // (2 USDT), inserted weakest first.
    btc(200.0, 0.5);
    for (int i = 5; i >= 1; --i) {
        const double trend = 0.4 + 0.1 * (6 - i);  // A1 0.9 ... A5 0.5
        coin("A" + std::to_string(i) + "/BTC", 0.01, 200.0, {trend, 0.9, 40, trend, 1.0});
    }
    orders.push_back(TradeOrder("ETH/BTC", "sell", 1.0, 0.05, -1, TradeOrder::NOTHING));
    const BuyResult r = buy(100.0, 50.0);
    EXPECT_EQ(&r.orderlist.get(), &orders);
    // Budget 198 -> 148 -> 98 -> 48; the fourth coin gets 0.98 * 48 = 47.04 USDT (0.96 left),
    // the fifth ends the walk. BTC needed 0.9852, 0.5 held: 0.485200 * 1.005 BTC bought.
    expect_orders(orders, {{"ETH/BTC", "sell", 1.0, 0.05, -1},
                           {"BTC/USDT", "buy", 0.4876259999999999, 200.0, -1},
                           {"A1/BTC", "buy", -1, 0.01, 0.25},
                           {"A2/BTC", "buy", -1, 0.01, 0.25},
                           {"A3/BTC", "buy", -1, 0.01, 0.25},
                           {"A4/BTC", "buy", -1, 0.01, 0.2352}});
    EXPECT_EQ(r.balance_usdt, 2.474800000000016);
    for (int i = 1; i <= 4; ++i) {
        const VTPair& p = *pairs.at("A" + std::to_string(i) + "/BTC");
        EXPECT_EQ(p.buyinfo(), "buy_bull");
        EXPECT_EQ(p.buy_range(), 1);
    }
    EXPECT_EQ(pairs.at("A5/BTC")->buyinfo(), "");
    EXPECT_EQ(pairs.at("A5/BTC")->buy_range(), -99);
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 0.5) << "no amount changes";
}

TEST_F(QuadRegBuy, TestsOfTheWalk) {
    struct Case {
        const char* what;
        TrendQuad trend_q;
        std::optional<std::pair<double, double>> short_check;  // none: the walk must not get there
        bool bought;
        double price_btc = 0.01, btc_usdt = 200.0, last_price_btc = 0.01, last_btc_usdt = 200.0, amount = 0.0;
        bool allowbuy = true;
        const char* trend_buy = "0.2";
    };
    const std::pair<double, double> passes{0.5, 1.0};
    const std::vector<Case> cases = {
        {"every test passed", {0.5, 0.9, 40, 0.5, 1.0}, passes, true},
        {"r2 at the least r2", {0.5, 0.5, 40, 0.5, 1.0}, std::nullopt, false},
        {"r2 not a number", {0.5, kNaN, 40, 0.5, 1.0}, std::nullopt, false},
        {"trend at trend_buy", {0.2, 0.9, 40, 0.2, 1.0}, passes, true},
        {"trend below trend_buy", {0.19, 0.9, 40, 0.19, 1.0}, std::nullopt, false},
        {"trend not a number", {kNaN, 0.9, 40, kNaN, 1.0}, std::nullopt, false},
        {"trend2 exactly 0.9995 trend", {0.4, 0.9, 40, 0.39980000000000004, 1.0}, passes, true},
        {"trend2 below 0.9995 trend", {0.4, 0.9, 40, 0.3998, 1.0}, std::nullopt, false},
        {"no movement: trend 0 with r2 1", {0.0, 1.0, 40, 0.0, 0.0}, std::nullopt, false, 0.01, 200.0, 0.01, 200.0,
         0.0, true, "0.0"},
        {"short trend at trend_buy", {0.5, 0.9, 40, 0.5, 1.0}, std::pair{0.2, 0.5}, true},
        {"short trend below trend_buy", {0.5, 0.9, 40, 0.5, 1.0}, std::pair{0.19, 0.5}, false},
        {"short trend not a number", {0.5, 0.9, 40, 0.5, 1.0}, std::pair{kNaN, 0.5}, false},
        {"short curvature 0", {0.5, 0.9, 40, 0.5, 1.0}, std::pair{0.5, 0.0}, false},
        {"held worth the dust limit", {0.5, 0.9, 40, 0.5, 1.0}, std::nullopt, false, 0.01, 200.0, 0.01, 200.0, 5.0},
        {"held worth less", {0.5, 0.9, 40, 0.5, 1.0}, passes, true, 0.01, 200.0, 0.01, 200.0, 4.5},
        {"not to be bought", {0.5, 0.9, 40, 0.5, 1.0}, std::nullopt, false, 0.01, 200.0, 0.01, 200.0, 0.0, false},
        {"last price 0", {0.5, 0.9, 40, 0.5, 1.0}, std::nullopt, false, 0.01, 200.0, 0.0, 200.0},
        {"last price missing", {0.5, 0.9, 40, 0.5, 1.0}, std::nullopt, false, 0.01, 200.0, -1.0, 200.0},
        {"last BTC price missing", {0.5, 0.9, 40, 0.5, 1.0}, std::nullopt, false, 0.01, 200.0, 0.01, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TradeQuadRegStrategy s;
        s.strat_loadconfigdict(testhelp::quadreg_config());
        s.strat_loadconfigdict({{"cache_enable", "yes"}, {"bull_trend_buy", c.trend_buy}});
        s.strat_setrange(1, "bull", std::nullopt);
        PairDict market;
        auto btcpair = priced_pair("BTC/USDT", {}, std::vector<double>(kRows, 200.0));
        btcpair->setamount(100.0);  // covers every coin: no top-up
        market.insert({"BTC/USDT", btcpair});
        testhelp::set_trend_q(s, "BTC/USDT", {-1.0, 0.9, 40, -1.0, 0.0});
        std::vector<double> closes(kRows, c.price_btc);
        closes.back() = c.last_price_btc;
        std::vector<double> btc_usdt(kRows, c.btc_usdt);
        btc_usdt.back() = c.last_btc_usdt;
        auto eth = priced_pair("ETH/BTC", closes, btc_usdt);
        eth->setamount(c.amount);
        if (!c.allowbuy) testhelp::forbid_buying(*eth);
        market.insert({"ETH/BTC", eth});
        testhelp::set_trend_q(s, "ETH/BTC", c.trend_q);
        if (c.short_check)
            s.cache["ETH/BTC"].insert_or_assign(kShortKey, "0.9," + repr(c.short_check->first) + ",0.0,12," +
                                                               repr(c.short_check->second));
        TradeOrderList list;
        const BuyResult r = s.strat_execute_buy(market, 1000.0, 0.0, 50.0, true, list, nullptr);
        if (c.bought) {
            expect_orders(list, {{"ETH/BTC", "buy", -1, 0.01, 0.25}});
            EXPECT_EQ(eth->buyinfo(), "buy_bull");
        } else {
            EXPECT_TRUE(list.empty());
            EXPECT_EQ(eth->buyinfo(), "");
            EXPECT_EQ(eth->buy_range(), -99);
        }
        EXPECT_EQ(r.balance_usdt, 1000.0);
        // A coin gets a coin cache only when the walk reaches its short-window check.
        EXPECT_EQ(s.cache.count("ETH/BTC"), c.short_check ? 1u : 0u);
    }
}

TEST_F(QuadRegBuy, MarketRanges) {
    btc(200.0, 0.0);
    coin("A/BTC", 0.01, 200.0, {0.9, 0.8, 40, 0.9, 1.0});
    coin("B/BTC", 0.01, 200.0, {0.8, 0.8, 40, 0.8, 1.0});
    coin("C/BTC", 0.01, 200.0, {0.7, 0.8, 40, 0.7, 1.0});
    coin("D/BTC", 0.01, 200.0, {0.35, 0.8, 40, 0.35, 1.0});

    // Side: two coins at most, trend_buy 0.4, least r2 0.7.
    strat.strat_setrange(0, "side", std::nullopt);
    BuyResult r = buy(1000.0, 50.0);
    expect_orders(orders, {{"BTC/USDT", "buy", 0.5025, 200.0, -1},
                           {"A/BTC", "buy", -1, 0.01, 0.25},
                           {"B/BTC", "buy", -1, 0.01, 0.25}});
    EXPECT_EQ(r.balance_usdt, 899.5);
    EXPECT_EQ(pairs.at("A/BTC")->buyinfo(), "buy_side");
    EXPECT_EQ(pairs.at("A/BTC")->buy_range(), 0);
    EXPECT_EQ(pairs.at("C/BTC")->buyinfo(), "");

    // Bear and badbear look at no pair; so does a run without flag_buy.
    struct NoBuy {
        int range;
        const char* text;
        bool flag_buy;
    };
    for (const NoBuy& c : {NoBuy{-1, "bear", true}, NoBuy{-2, "badbear", true}, NoBuy{1, "bull", false}}) {
        TradeQuadRegStrategy s;
        s.strat_loadconfigdict(strat.config);
        s.pairdata = strat.pairdata;
        s.strat_setrange(c.range, c.text, std::nullopt);
        s.setdebug(6);
        testhelp::LogLines logs("vtstrat_quadreg");
        TradeOrderList list;
        const std::string out = console_of([&] {
            r = s.strat_execute_buy(pairs, 100.0, 0.0, 50.0, c.flag_buy, list, nullptr);
        });
        EXPECT_EQ(out,
                  "DBG  possible usdt balance to buy:    1e+02 usdt (max_coins: 0)\n"
                  "DBG  strat_execute: need to have 0.0 btc to buy 0 coins?\n")
            << c.text;
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(r.balance_usdt, 100.0);
        EXPECT_TRUE(logs.lines().empty());
        EXPECT_TRUE(s.cache.empty());
    }
    EXPECT_EQ(pairs.at("D/BTC")->buyinfo(), "");
}

TEST_F(QuadRegBuy, BudgetEdges) {
    btc(200.0, 0.0);
    coin("ETH/BTC", 0.01, 200.0, {0.5, 0.9, 40, 0.5, 1.0});
    // A budget of exactly half a coin's USDT ends the walk, after the short-window check.
    EXPECT_TRUE(buy(25.0, 50.0).orderlist.get().empty());
    EXPECT_EQ(pairs.at("ETH/BTC")->buyinfo(), "");
    // A budget equal to a coin's USDT: 0.98 of it.
    const BuyResult r = buy(50.0, 50.0);
    expect_orders(orders, {{"BTC/USDT", "buy", 0.24622499999999997, 200.0, -1}, {"ETH/BTC", "buy", -1, 0.01, 0.245}});
    EXPECT_EQ(r.balance_usdt, 0.7550000000000026);
}

TEST_F(QuadRegBuy, TopUp) {
    // 2.1 BTC needed, 0.1 held at 100 USDT: 2.01 BTC bought for about 201 USDT.
    btc(100.0, 0.1, {0.35, 0.1, 40, 0.35, 1.0});
    coin("ETH/BTC", 0.021, 100.0, {0.5, 0.9, 40, 0.5, 1.0});
    strat.setdebug(1);
    testhelp::LogLines logs("vtstrat_quadreg");
    BuyResult r{0.0, orders};
    const std::string out = console_of([&] { r = buy(500.0, 210.0); });
    expect_orders(orders, {{"BTC/USDT", "buy", 2.01, 100.0, -1}, {"ETH/BTC", "buy", -1, 0.021, 2.1}});
    EXPECT_EQ(r.balance_usdt, 299.0);
    EXPECT_EQ(out,
              "\n- we need 2.10000 btc to do 1 buys (having 0.10000 btc already)\n"
              "- [tr=0.35] buying 2.01000 BTC/USDT (price    1e+02 usdt) at 201.00 usdt\n\n"
              "- [tr=0.50/0.90] buying 100.00000 ETH/BTC at 210.00 usd\n");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "INFO - we need 2.10000 btc to do 1 buys (having 0.10000 btc already)",
                                "INFO - [tr=0.35] buying 2.01000 BTC/USDT (price    1e+02 usdt) at 201.00 usdt",
                                "INFO - [tr=0.50/0.90] buying 100.00000 ETH/BTC at 210.00 usd"}));

    // Below the dust limit: 0.08 BTC needed, worth 8.04 USDT with the extra half percent, so
    // 10 USDT worth (0.1 BTC) is bought. Debug level 0 prints nothing and logs the same lines.
    orders.clear();
    logs.clear();
    btc(100.0, 0.0, {0.35, 0.1, 40, 0.35, 1.0});
    coin("ETH/BTC", 0.008, 100.0, {0.5, 0.9, 40, 0.5, 1.0});
    strat.setdebug(0);
    EXPECT_EQ(console_of([&] { r = buy(500.0, 8.0); }), "");
    expect_orders(orders, {{"BTC/USDT", "buy", 0.1, 100.0, -1}, {"ETH/BTC", "buy", -1, 0.008, 0.08}});
    EXPECT_EQ(r.balance_usdt, 490.0);
    EXPECT_EQ(logs.lines().size(), 3u);
    // Worth exactly the dust limit: not raised.
    orders.clear();
    strat.config["dustlimit_usdt"] = "8.04";
    r = buy(500.0, 8.0);
    expect_orders(orders, {{"BTC/USDT", "buy", 0.0804, 100.0, -1}, {"ETH/BTC", "buy", -1, 0.008, 0.08}});
    EXPECT_EQ(r.balance_usdt, 491.96);
    strat.config["dustlimit_usdt"] = "10.0";

    // BTC held exactly as needed: no top-up.
    orders.clear();
    btc(200.0, 0.25);
    coin("ETH/BTC", 0.01, 200.0, {0.5, 0.9, 40, 0.5, 1.0});
    r = buy(500.0, 50.0);
    expect_orders(orders, {{"ETH/BTC", "buy", -1, 0.01, 0.25}});
    EXPECT_EQ(r.balance_usdt, 500.0);
}

TEST_F(QuadRegBuy, BitcoinAsACandidateAndMerging) {
    // BTC/USDT itself passes: its BTC goes into the top-up, it gets no order of its own.
    btc(200.0, 0.0, {0.5, 0.9, 40, 0.5, 1.0});
    script_short("BTC/USDT", 0.5, 1.0);
    coin("ETH/BTC", 0.01, 200.0, {0.6, 0.9, 40, 0.6, 1.0});
    BuyResult r = buy(1000.0, 50.0);
    expect_orders(orders, {{"BTC/USDT", "buy", 0.5025, 200.0, -1}, {"ETH/BTC", "buy", -1, 0.01, 0.25}});
    EXPECT_EQ(r.balance_usdt, 899.5);
    EXPECT_EQ(pairs.at("BTC/USDT")->buyinfo(), "buy_bull");

    // A sale of BTC last in the list: the top-up is netted against it.
    orders.assign({TradeOrder("BTC/USDT", "sell", 0.3, 195.0, -1, TradeOrder::NOTHING)});
    r = buy(1000.0, 50.0);
    expect_orders(orders, {{"BTC/USDT", "buy", 0.20249999999999996, 195.0, -1}, {"ETH/BTC", "buy", -1, 0.01, 0.25}});
}

TEST_F(QuadRegBuy, NoBitcoinPriceForTheTopUp) {
    // The BTC/USDT pair has no price while the coins have theirs: no top-up, no coin orders.
    btc(-1.0, 0.0);
    coin("ETH/BTC", 0.01, 200.0, {0.5, 0.9, 40, 0.5, 1.0});
    testhelp::LogLines logs("vtstrat_quadreg");
    BuyResult r{0.0, orders};
    const std::string out = console_of([&] { r = buy(1000.0, 50.0); });
    const std::string warning =
        "warning in strat_execute_buy(): no BTC price above 0 (-1.0) for the BTC top-up, no buys in this run";
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(r.balance_usdt, 1000.0);
    EXPECT_EQ(out, warning + "\n");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "INFO - we need 0.25000 btc to do 1 buys (having 0.00000 btc already)",
                                "WARNING " + warning}));
    // With the BTC held the coin orders need no top-up and are made.
    btc(-1.0, 1.0);
    r = buy(1000.0, 50.0);
    expect_orders(orders, {{"ETH/BTC", "buy", -1, 0.01, 0.25}});
}

TEST_F(QuadRegBuy, ConsoleLinesByDebugLevel) {
    btc(200.0, 0.5);
    coin("ETH/BTC", 0.01, 200.0, {0.6, 0.9, 40, 0.6, 1.0});
    coin("XRP/BTC", 0.02, 200.0, {0.3, 0.4, 40, 0.3, 1.0});  // r2 too low
    strat.setdebug(6);
    EXPECT_EQ(console_of([&] { buy(100.0, 50.0); }),
              "DBG  possible usdt balance to buy:    2e+02 usdt (max_coins: 5)\n"
              "DBG   ETH/BTC   : amount 0.00000, allow 1\n"
              "ETH/BTC: r2 0.90, trend1 0.60, trend2 0.60, [Limits: 0.20/0.50]\n"
              "  - trying to buy ETH/BTC: trend 0.60, r2 0.90 [Limits: 0.20, 0.50]\n"
              "DBG   XRP/BTC   : amount 0.00000, allow 1\n"
              "XRP/BTC: r2 0.40, trend1 0.30, trend2 0.30, [Limits: 0.20/0.50]\n"
              "DBG   BTC/USDT  : amount 0.50000, allow 1\n"
              "DBG  strat_execute: need to have 0.25 btc to buy 1 coins?\n"
              "\n- we need 0.25000 btc to do 1 buys (having 0.50000 btc already)\n"
              "DBG  strat_execute: now buy 1 coins\n"
              "- [tr=0.60/0.90] buying 25.00000 ETH/BTC at  50.00 usd\n");
    orders.clear();
    strat.setdebug(3);
    EXPECT_EQ(console_of([&] { buy(100.0, 50.0); }),
              "  - trying to buy ETH/BTC: trend 0.60, r2 0.90 [Limits: 0.20, 0.50]\n"
              "\n- we need 0.25000 btc to do 1 buys (having 0.50000 btc already)\n"
              "- [tr=0.60/0.90] buying 25.00000 ETH/BTC at  50.00 usd\n");
}

TEST_F(QuadRegBuy, Errors) {
    btc(200.0, 0.0);
    coin("ETH/BTC", 0.01, 200.0, {0.5, 0.9, 40, 0.5, 1.0});
    // Every key of the table must be there and convert, also those without a part in buying.
    for (const char* key : {"bull_difftrend_pair", "bear_trend_sell", "side_trend"}) {
        TradeQuadRegStrategy s;
        s.strat_loadconfigdict(strat.config);
        s.pairdata = strat.pairdata;
        s.config.erase(key);
        EXPECT_THROW(s.strat_execute_buy(pairs, 100.0, 0.0, 50.0, true, orders, nullptr), std::out_of_range) << key;
        s.config[key] = "x";
        EXPECT_THROW(s.strat_execute_buy(pairs, 100.0, 0.0, 50.0, true, orders, nullptr), StratConfigError) << key;
    }
    strat.config["side_maxcoins"] = "2.0";
    EXPECT_THROW(buy(100.0, 50.0), StratConfigError);
    strat.config["side_maxcoins"] = "2";

    // BTC/USDT missing, or without its trend; a pair without its trend.
    PairDict no_btc;
    no_btc.insert({"ETH/BTC", pairs.at("ETH/BTC")});
    EXPECT_THROW(strat.strat_execute_buy(no_btc, 100.0, 0.0, 50.0, true, orders, nullptr), std::out_of_range);
    coin("XRP/BTC", 0.01, 200.0, {0.5, 0.9, 40, 0.5, 1.0});
    strat.strat_getpairdata("XRP/BTC")->trend_q.reset();
    EXPECT_THROW(buy(100.0, 50.0), std::out_of_range);
    strat.strat_setpairdata("BTC/USDT", nullptr);
    EXPECT_THROW(buy(100.0, 50.0), std::out_of_range);
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(pairs.at("ETH/BTC")->buyinfo(), "");
}

}  // namespace
}  // namespace vt
