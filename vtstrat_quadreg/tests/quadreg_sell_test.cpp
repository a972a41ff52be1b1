// The sell decision of the quadratic-regression strategy on scripted markets: each pair's last
// prices come from its candles and its trend is its "trend_q", so every order, amount and text is
// known exactly. The thresholds are binary fractions, so that the edge cases meet them exactly.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vtstrat_quadreg/tests/helpers.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_orders;
using testhelp::priced_pair;

constexpr int kRows = 30;  // the newest candle: 20231116_03:00:00 UTC

// Thresholds that the edge cases can meet exactly.
const StratConfig kExact = {
    {"dustlimit_usdt", "10.0"},       {"bull_maxcoins", "3"},           {"bull_trend_sell", "-0.25"},
    {"bull_trend_buy", "0.5"},        {"bull_trend_min_r2", "0.5"},     {"bull_difftrend_btc", "0.25"},
    {"bull_difftrend_pair", "0.25"},  {"side_maxcoins", "2"},           {"side_trend_sell", "-0.5"},
    {"side_trend_buy", "1.0"},        {"side_trend_min_r2", "0.75"},    {"side_difftrend_btc", "0.5"},
    {"side_difftrend_pair", "0.5"},   {"bear_trend_sell", "-1.0"}};

const char* range_text(int range) {
    switch (range) {
        case 1: return "bull";
        case 0: return "side";
        case -1: return "bear";
        default: return "badbear";
    }
}

class QuadRegSell : public ::testing::Test {
protected:
    QuadRegSell() {
        strat.strat_loadconfigdict(testhelp::quadreg_config());
        strat.strat_loadconfigdict(kExact);
        strat.strat_setrange(1, "bull", std::nullopt);
    }
    // BTC/USDT at `price` USDT with `amount` held and its trend and r2.
    std::shared_ptr<VTPair> btc(double price, double amount, double trend = -2.0, double r2 = 0.0) {
        auto pair = priced_pair("BTC/USDT", {}, std::vector<double>(kRows, price));
        pair->setamount(amount);
        pairs.insert_or_assign("BTC/USDT", pair);
        testhelp::set_trend_q(strat, "BTC/USDT", {trend, r2, 40, trend, 0.0});
        return pair;
    }
    // A coin at `price_btc` BTC while BTC costs 200 USDT.
    std::shared_ptr<VTPair> coin(const std::string& name, double price_btc, double amount, TrendQuad trend_q,
                                 const std::string& buyinfo = "") {
        auto pair = priced_pair(name, std::vector<double>(kRows, price_btc), {200.0});
        pair->setamount(amount);
        pair->setbuyinfo(buyinfo);
        pairs.insert_or_assign(name, pair);
        testhelp::set_trend_q(strat, name, trend_q);
        return pair;
    }
    SellResult sell(double balance_usdt, bool flag_sell_all = false) {
        return strat.strat_execute_sell(pairs, balance_usdt, 0.0, orders, flag_sell_all, stats, nullptr);
    }

    TradeQuadRegStrategy strat;
    PairDict pairs;
    TradeOrderList orders;
    BuySellStats stats;
};

TEST_F(QuadRegSell, RulesOfOneCoin) {
    struct Case {
        const char* what;
        int range;
        TrendQuad trend_q;
        double btc_trend, btc_r2;
        bool sold;
        double amount = 100.0;  // at 0.01 BTC = 2 USDT
        bool dump = false;
    };
    const std::vector<Case> cases = {
        {"trend at the sell trend", 1, {-0.25, 0.9, 40, -0.25, 0.0}, -2.0, 0.0, true},
        {"trend above, second value below the sell trend", 1, {0.25, 0.9, 40, -0.5, 0.0}, -2.0, 0.0, true},
        {"second value at the sell trend", 1, {0.25, 0.9, 40, -0.25, 0.0}, -2.0, 0.0, false},
        {"both above the sell trend", 1, {0.25, 0.9, 40, 0.25, 0.0}, -2.0, 0.0, false},
        {"btc switch with the btc r2 at the least r2", 1, {0.0, 0.9, 40, 0.0, 0.0}, 0.5, 0.5, true},
        {"btc switch margin met exactly", 1, {0.25, 0.9, 40, 0.25, 0.0}, 0.5, 0.9, false},
        {"btc r2 below the least r2", 1, {0.0, 0.9, 40, 0.0, 0.0}, 0.5, 0.25, false},
        {"dump sells a rising coin", 1, {1.0, 0.9, 40, 1.0, 0.0}, -2.0, 0.0, true, 100.0, true},
        {"dump spares a price without movement", 1, {0.0, 1.0, 40, 0.0, 0.0}, -2.0, 0.0, false, 100.0, true},
        {"trend 0 with r2 0.99 is judged", 1, {0.0, 0.99, 40, 0.0, 0.0}, -2.0, 0.0, true, 100.0, true},
        {"worth exactly the dust limit", 1, {-1.0, 0.9, 40, -1.0, 0.0}, -2.0, 0.0, false, 5.0, true},
        {"worth a little more", 1, {-1.0, 0.9, 40, -1.0, 0.0}, -2.0, 0.0, true, 5.5},
        {"not held", 1, {-1.0, 0.9, 40, -1.0, 0.0}, -2.0, 0.0, false, 0.0, true},
        {"side: at its sell trend", 0, {-0.5, 0.9, 40, -0.5, 0.0}, -2.0, 0.0, true},
        {"side: above its sell trend", 0, {-0.25, 0.9, 40, -0.25, 0.0}, -2.0, 0.0, false},
        {"side: btc switch needs its r2", 0, {0.0, 0.9, 40, 0.0, 0.0}, 0.75, 0.5, false},
        {"bear: at the bear sell trend", -1, {-1.0, 0.9, 40, -1.0, 0.0}, -2.0, 0.0, true},
        {"bear: above it", -1, {-0.75, 0.9, 40, -0.75, 0.0}, -2.0, 0.0, false},
        {"badbear: btc switch at any fit", -2, {0.0, 0.9, 40, 0.0, 0.0}, 0.75, 0.0, true},
        {"badbear: side margin met exactly", -2, {0.25, 0.9, 40, 0.25, 0.0}, 0.75, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        orders.clear();
        stats.clear();
        strat.strat_setrange(c.range, range_text(c.range), std::nullopt);
        btc(200.0, 0.0, c.btc_trend, c.btc_r2);
        auto x = coin("X/BTC", 0.01, c.amount, c.trend_q);
        const std::string sellinfo = c.range == 1 ? "sell_bull" : c.range == 0 ? "sell_side" : "sell_bear";
        const SellResult r = sell(1000.0, c.dump);
        EXPECT_EQ(&r.orderlist.get(), &orders);
        EXPECT_EQ(&r.info_buysell.get(), &stats);
        if (!c.sold) {
            EXPECT_TRUE(orders.empty());
            EXPECT_TRUE(stats.empty());
            EXPECT_EQ(x->sellinfo(), "");
            EXPECT_EQ(r.balance_usdt, 1000.0);
            continue;
        }
        ASSERT_FALSE(orders.empty());
        expect_orders({orders[0]}, {{"X/BTC", "sell", c.amount, 0.01, -1}});
        EXPECT_EQ(x->sellinfo(), sellinfo);
        EXPECT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats.at("," + sellinfo), 1);
        EXPECT_EQ(x->getamount(), c.amount) << "the sold amount is not booked";
        // The coin's BTC goes on to USDT when the BTC trend is at or below the sell trend.
        const double btc_got = c.amount * 0.01;
        if (c.btc_trend == -2.0) {
            ASSERT_EQ(orders.size(), 2u);
            expect_orders({orders[1]}, {{"BTC/USDT", "sell", btc_got, 200.0, -1}});
            EXPECT_EQ(r.balance_usdt, 1000.0 + btc_got * 200.0);
        } else {
            EXPECT_EQ(orders.size(), 1u);
            EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), btc_got);
        }
    }
}

TEST_F(QuadRegSell, SalesInPairOrderWithTheirBitcoin) {
    btc(200.0, 0.5);
    coin("A/BTC", 0.01, 100.0, {-1.0, 0.9, 40, -1.0, 0.0}, "buy_bull");
    coin("B/BTC", 0.02, 50.0, {1.0, 0.9, 40, 1.0, 0.0}, "buy_bull");
    coin("C/BTC", 0.03, 10.0, {-1.0, 0.9, 40, -1.0, 0.0});
    stats.insert({"buy_side,sell_bull", 4});
    stats.insert({"buy_bull,sell_bull", 2});
    strat.setdebug(1);
    testhelp::LogLines logs("vtstrat_quadreg");
    SellResult r{0.0, orders, stats};
    const std::string out = console_of([&] { r = sell(1000.0); });
    // 1.0 + 0.3 BTC from the coins and 0.5 held: 1.8 BTC at 200 USDT.
    expect_orders(orders, {{"A/BTC", "sell", 100.0, 0.01, -1},
                           {"C/BTC", "sell", 10.0, 0.03, -1},
                           {"BTC/USDT", "sell", 1.8, 200.0, -1}});
    EXPECT_EQ(r.balance_usdt, 1360.0);
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 0.0);
    EXPECT_EQ(pairs.at("A/BTC")->getamount(), 100.0);
    EXPECT_EQ(pairs.at("B/BTC")->sellinfo(), "");
    EXPECT_EQ(out,
              "- [tr=-1.00] selling 100.00000 A/BTC at 200.00, got 1.00000 btc\n"
              "- [tr=-1.00] selling 10.00000 C/BTC at  60.00, got 0.30000 btc\n"
              "\n- [tr=-2.00] [got btc] selling 1.80000 BTC/USDT (price   200.00 usdt) at 360.00 usdt\n\n");
    const std::vector<std::string> lines = {
        "INFO - [tr=-1.00] selling 100.00000 A/BTC at 200.00, got 1.00000 btc",
        "INFO - [tr=-1.00] selling 10.00000 C/BTC at  60.00, got 0.30000 btc",
        "INFO - [tr=-2.00] [got btc] selling 1.80000 BTC/USDT (price   200.00 usdt) at 360.00 usdt"};
    EXPECT_EQ(logs.lines(), lines);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats.begin()->first, "buy_side,sell_bull");
    EXPECT_EQ(stats.at("buy_side,sell_bull"), 4);
    EXPECT_EQ(stats.at("buy_bull,sell_bull"), 3);
    EXPECT_EQ(stats.at(",sell_bull"), 1);

    // Level 0: nothing on the console, the same log lines.
    orders.clear();
    logs.clear();
    pairs.at("BTC/USDT")->setamount(0.5);
    strat.setdebug(0);
    EXPECT_EQ(console_of([&] { sell(1000.0); }), "");
    EXPECT_EQ(logs.lines(), lines);
    EXPECT_EQ(stats.at("buy_bull,sell_bull"), 4);
}

TEST_F(QuadRegSell, BitcoinExit) {
    coin("X/BTC", 0.01, 100.0, {0.25, 0.9, 40, 0.25, 0.0});  // held, kept
    strat.setdebug(1);

    // No coin sold and no BTC: the exit does not run.
    auto btcpair = btc(200.0, 0.0);
    EXPECT_EQ(console_of([&] { EXPECT_EQ(sell(1000.0).balance_usdt, 1000.0); }), "");
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(btcpair->getamount(), 0.0);

    // BTC held, its trend at the sell trend: exactly the held amount is sold.
    btcpair = btc(200.0, 0.5, -0.25);
    EXPECT_EQ(console_of([&] { EXPECT_EQ(sell(1000.0).balance_usdt, 1100.0); }),
              "\n- [tr=-0.25] [got btc] selling 0.50000 BTC/USDT (price   200.00 usdt) at 100.00 usdt\n\n");
    expect_orders(orders, {{"BTC/USDT", "sell", 0.5, 200.0, -1}});
    EXPECT_EQ(btcpair->getamount(), 0.0);

    // Worth exactly the dust limit: not sold, the amount stays.
    orders.clear();
    strat.setdebug(1);
    btcpair = btc(200.0, 0.05);
    EXPECT_EQ(console_of([&] { EXPECT_EQ(sell(1000.0).balance_usdt, 1000.0); }), "");
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(btcpair->getamount(), 0.05);
    strat.setdebug(6);
    const std::string out = console_of([&] { sell(1000.0); });
    const std::string dust = "DBG  don't sell btc: btc amount     0.05 below dustlevel\n";
    ASSERT_GE(out.size(), dust.size());
    EXPECT_EQ(out.substr(out.size() - dust.size()), dust);

    // BTC/USDT without price rows is worth 0: too small to sell.
    strat.setdebug(0);
    auto bare = std::make_shared<VTPair>("BTC/USDT", 0, nlohmann::json::object());
    bare->setamount(3.0);
    pairs.insert_or_assign("BTC/USDT", bare);
    sell(1000.0);
    EXPECT_TRUE(orders.empty());
    EXPECT_EQ(bare->getamount(), 3.0);

    // BTC kept above the sell trend: nothing sold reports 0; coin sales are booked into it.
    strat.setdebug(1);
    btcpair = btc(200.0, 0.5, 0.5, 0.0);
    testhelp::LogLines logs("vtstrat_quadreg");
    EXPECT_EQ(console_of([&] { sell(1000.0); }), "- keeping 0.00000 btc because of btc_trend  0.50\n\n");
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO - keeping 0.00000 btc because of btc_trend  0.50"});
    EXPECT_EQ(btcpair->getamount(), 0.5);
    coin("Y/BTC", 0.01, 40.0, {-1.0, 0.9, 40, -1.0, 0.0});
    EXPECT_EQ(console_of([&] { EXPECT_EQ(sell(1000.0).balance_usdt, 1000.0); }),
              "- [tr=-1.00] selling 40.00000 Y/BTC at  80.00, got 0.40000 btc\n"
              "- keeping 0.40000 btc because of btc_trend  0.50\n\n");
    expect_orders(orders, {{"Y/BTC", "sell", 40.0, 0.01, -1}});
    EXPECT_EQ(btcpair->getamount(), 0.9);
}

TEST_F(QuadRegSell, PairSwitch) {
    // Side with a coin limit of 0: the weakest held coin X (0.0, between -0.5 and 1.0) gives way
    // to the best unowned coin Z (0.75 by more than 0.5); W may not be bought.
    strat.strat_loadconfigdict({{"side_maxcoins", "0"}});
    strat.strat_setrange(0, "side", std::nullopt);
    btc(200.0, 0.0, 0.0, 0.0);
    coin("X/BTC", 0.01, 100.0, {0.0, 0.9, 40, 0.0, 0.0});
    coin("Y/BTC", 0.01, 100.0, {0.5, 0.9, 40, 0.5, 0.0});
    coin("Z/BTC", 0.01, 0.0, {0.75, 0.9, 40, 0.75, 0.0});
    testhelp::forbid_buying(*coin("W/BTC", 0.01, 0.0, {0.9, 0.9, 24, 0.9, 0.0}));
    strat.setdebug(4);
    const std::string listing =
        "\nDBG  20231116_03:00:00 - range side - Best 10 pairs:\n"
        "DBG  - W/BTC     :  trend  0.90, len  24, r2  0.90  (amount 0.000000, allow False)\n"
        "DBG  - Z/BTC     :  trend  0.75, len  40, r2  0.90  (amount 0.000000, allow True)\n"
        "DBG  - Y/BTC     :  trend  0.50, len  40, r2  0.90  (amount 100.000000, allow True)\n"
        "DBG  - X/BTC     :  trend  0.00, len  40, r2  0.90  (amount 100.000000, allow True)\n"
        "DBG  - BTC/USDT  :  trend  0.00, len  40, r2  0.00  (amount 0.000000, allow True)\n"
        "\n\n";
    EXPECT_EQ(console_of([&] { sell(1000.0); }),
              "\nPossible Pairs Switch?\n"
              "best of unowned pairs (Z/BTC    ): trend 0.75, amount 0.000000\n"
              "lowest of owned pairs (X/BTC    ): trend 0.00, amount 100.000000\n" +
                  listing +
                  "- pair switch (sell X/BTC, buy Z/BTC)!\n"
                  "- [tr=0.00] selling 100.00000 X/BTC at 200.00, got 1.00000 btc\n"
                  "- keeping 1.00000 btc because of btc_trend  0.00\n\n");
    expect_orders(orders, {{"X/BTC", "sell", 100.0, 0.01, -1}});
    EXPECT_EQ(stats.at(",sell_side"), 1);

    // A coin limit above 0: no switch is searched. (The decision booked the BTC of the sale into
    // BTC/USDT; the run driver would put it back.)
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 1.0);
    pairs.at("BTC/USDT")->setamount(0.0);
    orders.clear();
    strat.strat_loadconfigdict({{"side_maxcoins", "2"}});
    EXPECT_EQ(console_of([&] { sell(1000.0); }),
              "\nPossible Pairs Switch?\n"
              "best of unowned pairs (---): trend ---, amount 0.000000\n"
              "lowest of owned pairs (---): trend ---, amount 0.000000\n" +
                  listing);
    EXPECT_TRUE(orders.empty());

    // Bull with a coin limit of 0 searches too (margin 0.25; Y at the buy trend is no candidate).
    strat.strat_loadconfigdict({{"bull_maxcoins", "0"}});
    strat.strat_setrange(1, "bull", std::nullopt);
    strat.setdebug(0);
    sell(1000.0);
    expect_orders(orders, {{"X/BTC", "sell", 100.0, 0.01, -1}});
    EXPECT_EQ(stats.at(",sell_bull"), 1);

    // Bear: no search, no switch trace, but the listing.
    pairs.at("BTC/USDT")->setamount(0.0);
    orders.clear();
    strat.strat_setrange(-1, "bear", std::nullopt);
    strat.setdebug(2);
    std::string bear_listing = listing;
    bear_listing.replace(bear_listing.find("range side"), 10, "range bear");
    EXPECT_EQ(console_of([&] { sell(1000.0); }), bear_listing);
    EXPECT_TRUE(orders.empty());
}

// A missing newest price (-1.0) turns the sign of a pair's trends: no switch acts on such a pair.
TEST_F(QuadRegSell, SwitchesPassOverPairsWithoutANewestPrice) {
    struct Coin {
        const char* name;
        double amount;
        double trend;
        bool priced = true;
    };
    struct Case {
        const char* what;
        int range;
        bool btc_priced;
        double btc_trend;
        std::vector<Coin> coins;
        std::vector<testhelp::OrderRow> expected;
    };
    // Side with a coin limit of 0 (switch margin 0.5, sell and buy trends -0.5 and 1.0); bull
    // with a BTC margin of 0.25.
    const std::vector<Case> cases = {
        {"an unowned pair without a price is no switch target", 0, true, 0.0,
         {{"X/BTC", 100.0, 0.0}, {"Z/BTC", 0.0, 0.75, false}}, {}},
        {"a held pair without a price does not stand for the weakest", 0, true, 0.0,
         {{"X/BTC", 100.0, 0.0}, {"V/BTC", 100.0, -0.25, false}, {"Z/BTC", 0.0, 0.75}},
         {{"X/BTC", "sell", 100.0, 0.01, -1}}},
        {"BTC without a price switches nothing", 1, false, 0.5, {{"Q/BTC", 100.0, 0.0}}, {}},
        {"with its price it does", 1, true, 0.5, {{"Q/BTC", 100.0, 0.0}}, {{"Q/BTC", "sell", 100.0, 0.01, -1}}},
    };
    strat.strat_loadconfigdict({{"side_maxcoins", "0"}});
    for (const Case& c : cases) {
        strat.strat_clearstrat();
        pairs.clear();
        orders.clear();
        strat.strat_setrange(c.range, range_text(c.range), std::nullopt);
        std::vector<double> btc_prices(kRows, 200.0);
        if (!c.btc_priced) btc_prices.back() = -1.0;
        pairs.insert_or_assign("BTC/USDT", priced_pair("BTC/USDT", {}, btc_prices));
        testhelp::set_trend_q(strat, "BTC/USDT", {c.btc_trend, 0.9, 40, c.btc_trend, 0.0});
        for (const Coin& k : c.coins) {
            std::vector<double> prices(kRows, 0.01);
            if (!k.priced) prices.back() = -1.0;
            auto pair = priced_pair(k.name, prices, {200.0});
            pair->setamount(k.amount);
            pairs.insert_or_assign(k.name, pair);
            testhelp::set_trend_q(strat, k.name, {k.trend, 0.9, 40, k.trend, 0.0});
        }
        sell(1000.0);
        expect_orders(orders, c.expected, c.what);
    }
}

TEST_F(QuadRegSell, BitcoinSwitchLineAndTheListingOfTen) {
    // BTC at 0.5 with r2 0.9 beats both coins by more than 0.25; P also meets the sell trend,
    // so only Q gets the switch line.
    strat.strat_setrange(1, "bull", std::nullopt);
    btc(200.0, 0.0, 0.5, 0.9);
    coin("P/BTC", 0.01, 100.0, {-0.25, 0.9, 40, -0.25, 0.0});
    coin("Q/BTC", 0.01, 100.0, {0.0, 0.9, 40, -0.5, 0.0});
    for (int i = 0; i < 10; ++i) coin("N" + std::to_string(i) + "/BTC", 0.01, 0.0, {1.0, 0.9, 40, 1.0, 0.0});
    strat.setdebug(4);
    const std::string out = console_of([&] { sell(1000.0); });
    EXPECT_EQ(out.find("- btc switch with pair P/BTC!"), std::string::npos);
    EXPECT_NE(out.find("- btc switch with pair Q/BTC!\n- [tr=0.00] selling 100.00000 Q/BTC"), std::string::npos);
    expect_orders(orders, {{"P/BTC", "sell", 100.0, 0.01, -1}, {"Q/BTC", "sell", 100.0, 0.01, -1}});
    // Thirteen pairs: ten are listed, the last one N0 (equal trends stand in reverse order).
    std::size_t listed = 0;
    for (std::size_t pos = 0; (pos = out.find("DBG  - ", pos)) != std::string::npos; ++pos) ++listed;
    EXPECT_EQ(listed, 10u);
    EXPECT_NE(out.find("DBG  - N0/BTC    :"), std::string::npos);
    EXPECT_EQ(out.find("DBG  - P/BTC"), std::string::npos);
}

TEST_F(QuadRegSell, Errors) {
    btc(200.0, 0.0);
    coin("X/BTC", 0.01, 100.0, {-1.0, 0.9, 40, -1.0, 0.0});
    for (const char* key : {"dustlimit_usdt", "bull_difftrend_pair", "side_trend_buy", "bear_trend_sell"}) {
        TradeQuadRegStrategy s;
        s.strat_loadconfigdict(strat.config);
        s.pairdata = strat.pairdata;
        s.config.erase(key);
        EXPECT_THROW(s.strat_execute_sell(pairs, 0.0, 0.0, orders, false, stats, nullptr), std::out_of_range) << key;
        s.config[key] = "x";
        EXPECT_THROW(s.strat_execute_sell(pairs, 0.0, 0.0, orders, false, stats, nullptr), StratConfigError) << key;
    }
    strat.config["side_maxcoins"] = "2.5";
    EXPECT_THROW(sell(0.0), StratConfigError);
    strat.config["side_maxcoins"] = 2;  // a number converts alike
    EXPECT_NO_THROW(sell(0.0));
    orders.clear();
    stats.clear();

    PairDict no_btc;
    no_btc.insert({"X/BTC", pairs.at("X/BTC")});
    EXPECT_THROW(strat.strat_execute_sell(no_btc, 0.0, 0.0, orders, false, stats, nullptr), std::out_of_range);
    // A pair without its trend fails the sort, before any order.
    coin("Y/BTC", 0.01, 0.0, {0.0, 0.9, 40, 0.0, 0.0});
    strat.strat_getpairdata("Y/BTC")->trend_q.reset();
    EXPECT_THROW(sell(0.0), std::out_of_range);
    strat.strat_setpairdata("BTC/USDT", nullptr);
    EXPECT_THROW(sell(0.0), std::out_of_range);
    EXPECT_TRUE(orders.empty());
    EXPECT_TRUE(stats.empty());
}

}  // namespace
}  // namespace vt
