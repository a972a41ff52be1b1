// The run of the rebalancing strategy: sell checks, buy checks with their market range,
// indicators and rebalancing orders, the remembered range of the module, its console and log
// lines, and its errors.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_rebal/tests/helpers.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_orders;
using testhelp::LogLines;
using testhelp::portfolio;
using testhelp::kBtc;
using testhelp::kEth;
using testhelp::kLtc;
using testhelp::kXrp;

class RebalRun : public ::testing::Test {
protected:
    RebalRun() {
        set_module_range(0, "side");
        strat.strat_loadconfigdict(testhelp::rebal_config());
        strat.strat_setrangecoins("ETH/BTC");
        // Out of its band both ways (see the rebalancing tests): 1650 USDT in all.
        pairs = portfolio(
            {{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 4.0, kEth}, {"XRP/BTC", 0.0, kXrp}, {"LTC/BTC", 0.5, kLtc}}, kBtc);
    }
    ~RebalRun() override { set_module_range(0, "side"); }

    static void set_module_range(int range, const char* text) {
        rebal::module_state().range_cur = range;
        rebal::module_state().s_range = text;
    }
    std::optional<TradeOrderList> run(const std::string& strattype) {
        std::optional<TradeOrderList> orders;
        console = console_of([&] { orders = strat.strat_execute(pairs, strattype, nullptr); });
        return orders;
    }

    TradeRebalStrategy strat;
    PairDict pairs;
    std::string console;
};

TEST_F(RebalRun, SellChecksPlaceNothing) {
    LogLines log("vtstrat_rebal");
    strat.setdebug(6);
    pairs.erase("BTC/USDT");  // not needed
    for (const char* type : {"sell/backtest", "sell", "stoploss/backtest"}) {
        const std::optional<TradeOrderList> orders = run(type);
        ASSERT_TRUE(orders.has_value()) << type;
        EXPECT_TRUE(orders->empty()) << type;
    }
    EXPECT_EQ(console, "\nDBG  strat_execute: startup\n");
    EXPECT_EQ(log.lines(), (std::vector<std::string>(3, "INFO strat_execute: startup")));
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty());
    EXPECT_EQ(strat.config.at("balance_usdt"), 1000.0);
    EXPECT_EQ(strat.strat_getrange().s_range, "none");

    // The USDT balance is read all the same.
    strat.config["balance_usdt"] = "lots";
    EXPECT_THROW(run("sell/backtest"), StratConfigError);
    strat.config.erase("balance_usdt");
    EXPECT_THROW(run("sell/backtest"), std::out_of_range);
}

TEST_F(RebalRun, BuyCheckRebalances) {
    LogLines log("vtstrat_rebal");
    const std::optional<TradeOrderList> orders = run("buy/backtest");
    ASSERT_TRUE(orders.has_value());
    expect_orders(*orders,
                  {{"ETH/BTC", "sell", 1.25, kEth},
                   {"LTC/BTC", "sell", 0.5, kLtc},
                   {"BTC/USDT", "buy", 0.00875 + 0.0005, kBtc},
                   {"XRP/BTC", "buy", 825.0, kXrp}},
                  "buy check");
    EXPECT_EQ(console, "");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO strat_execute: startup",
                                                     "INFO strat_execute: finished with 4 orders"}));
    // The balance that the planned orders leave.
    EXPECT_EQ(strat.config.at("balance_usdt"), 825.0);
    // "buysell" holds none.
    ASSERT_EQ(strat.stratinfo.size(), 1u);
    EXPECT_TRUE(info_is_none(strat.stratinfo.at("buysell")));
    // The range coin's trend (three candles: no window) and every pair's EMA; one index point.
    const StratPairDataPtr eth = strat.strat_getpairdata("ETH/BTC");
    ASSERT_TRUE(eth && eth->trend_l && eth->indicators);
    EXPECT_EQ(eth->trend_l->len, 0);
    EXPECT_EQ(eth->indicators->size(), 3u);
    for (const char* name : {"BTC/USDT", "XRP/BTC", "LTC/BTC"})
        EXPECT_EQ(strat.strat_getpairdata(name)->indicators->size(), 3u) << name;
    EXPECT_EQ(strat.rangeindex.rangeidx().size(), 1u);
    // No range trend counted: the market trend 0.0 is side (market_side_trend 0.0).
    const StratRange range = strat.strat_getrange();
    EXPECT_EQ(range.i_range, 0);
    EXPECT_EQ(range.s_range, "side");
    EXPECT_FALSE(range.o_range.has_value());

    // Outside a backtest no information item; the balance is taken afresh from the configuration.
    TradeRebalStrategy bot;
    bot.strat_loadconfigdict(testhelp::rebal_config());
    bot.strat_setrangecoins("ETH/BTC");
    for (const char* type : {"buy", "sell/buy"}) {
        std::optional<TradeOrderList> other;
        console_of([&] { other = bot.strat_execute(pairs, type); });
        EXPECT_EQ(other->size(), 4u) << type;
        EXPECT_TRUE(bot.stratinfo.empty()) << type;
    }
}

TEST_F(RebalRun, EmptyOrderListWhenToppingUpCancels) {
    // USDT 0 below its target while ETH stays inside its band: the BTC sold and the top-up cancel.
    strat.config["coins_var"] = "eth";
    strat.config["coins_max_diff"] = "50";
    strat.config["coin_stable_share"] = "20";
    strat.config["balance_usdt"] = 0.0;
    pairs = portfolio({{"BTC/USDT", 0.0, 1.0}, {"ETH/BTC", 2.0, kEth}}, kBtc);
    LogLines log("vtstrat_rebal");
    const std::optional<TradeOrderList> orders = run("buy/backtest");
    EXPECT_TRUE(orders->empty());
    EXPECT_EQ(strat.config.at("balance_usdt"), 60.0);
    EXPECT_EQ(log.lines().back(), "INFO strat_execute: finished with 0 orders");
}

TEST_F(RebalRun, MarketRangeThresholds) {
    // Without a counted range trend the market trend is 0.0; each threshold belongs to the
    // range above it.
    struct Case {
        double bull, side, bear;
        int range;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{0.0, -1.0, -2.0, 1, "bull"},
                                           {0.1, 0.0, -1.0, 0, "side"},
                                           {0.2, 0.1, 0.0, -1, "bear"},
                                           {0.3, 0.2, 0.1, -2, "badbear"},
                                           {0.3, 0.2, std::nan(""), -2, "badbear"}}) {
        strat.config["market_bull_trend"] = c.bull;
        strat.config["market_side_trend"] = c.side;
        strat.config["market_bear_trend"] = c.bear;
        run("buy/backtest");
        EXPECT_EQ(strat.strat_getrange().i_range, c.range) << c.text;
        EXPECT_EQ(strat.strat_getrange().s_range, c.text);
        EXPECT_EQ(rebal::module_state().range_cur, c.range) << c.text;
        EXPECT_EQ(rebal::module_state().s_range, c.text);
    }
}

// A range coin that rises steadily and then falls over its newest candles.
std::vector<double> rise_then_fall() {
    std::vector<double> closes;
    for (int i = 0; i < 60; ++i) closes.push_back(100.0 + i);
    for (int i = 0; i < 20; ++i) closes.push_back(159.0 - 1.5 * i + ((i * 7) % 5) * 0.5);
    return closes;
}

TEST_F(RebalRun, ShortTrendWhenTheMarketDrops) {
    pairs.insert_or_assign("ETH/BTC", testhelp::pair_of("ETH/BTC", rise_then_fall()));
    pairs.at("ETH/BTC")->setamount(1.0);
    const TrendLin lng = rebal::checktrend_lin(*pairs.at("ETH/BTC"), strat.config, nullptr, 20, 60);
    const TrendLin shrt = rebal::checktrend_lin(*pairs.at("ETH/BTC"), strat.config, nullptr, 8, 20);
    ASSERT_GT(lng.trend, shrt.trend);
    // The long trend makes a bull market, the short one badbear.
    strat.config["market_bull_trend"] = lng.trend;
    strat.config["market_side_trend"] = lng.trend + 1.0;
    strat.config["market_bear_trend"] = lng.trend + 2.0;

    strat.config["trend_short_drop_limit"] = shrt.trend;  // not below the limit: the long trend
    run("buy/backtest");
    EXPECT_EQ(strat.strat_getrange().s_range, "bull");
    strat.config["trend_short_drop_limit"] = std::nextafter(shrt.trend, 1.0);
    run("buy/backtest");
    EXPECT_EQ(strat.strat_getrange().s_range, "badbear");
}

TEST_F(RebalRun, MarketDropSellOff) {
    // A scripted market: BTC at 20000 USDT; the range coin ETH rises for 60 candles and then
    // falls by about 1 % a candle; LTC stays at 100 USDT. Held: 0.01 BTC, 1.0 ETH, 0.5 LTC.
    const std::vector<double> closes = rise_then_fall();
    const auto rows = static_cast<std::int64_t>(closes.size());
    testhelp::PriceGrid grid(rows, 2);
    grid.prices(0, kBtc);
    std::vector<std::pair<std::int64_t, double>> eth;
    for (std::int64_t r = 0; r < rows; ++r) eth.push_back({r, closes[static_cast<std::size_t>(r)] / kBtc});
    grid.prices(1, 0.0, eth);
    grid.prices(2, kLtc);
    pairs = PairDict{{"BTC/USDT", grid.pair("BTC/USDT", 0)},
                     {"ETH/BTC", grid.pair("ETH/BTC", 1)},
                     {"LTC/BTC", grid.pair("LTC/BTC", 2)}};
    pairs.at("BTC/USDT")->setamount(0.01);
    pairs.at("ETH/BTC")->setamount(1.0);
    pairs.at("LTC/BTC")->setamount(0.5);
    const double eth_btc = closes.back() / kBtc;

    // The fall makes the market badbear (short trend below the drop limit of -0.3 and below
    // market_bear_trend -0.2). Without the switch, and with "no", the portfolio is rebalanced.
    // Every check starts from the same USDT balance.
    const std::optional<TradeOrderList> absent = run("buy/backtest");
    EXPECT_EQ(strat.strat_getrange().i_range, -2);
    ASSERT_TRUE(absent.has_value());
    ASSERT_FALSE(absent->empty());
    EXPECT_NE(absent->front().orderpairname, "ETH/BTC");
    strat.config["use_drop_check"] = "no";
    strat.config["balance_usdt"] = 1000.0;
    const std::optional<TradeOrderList> no = run("buy/backtest");
    ASSERT_EQ(no->size(), absent->size());
    for (std::size_t i = 0; i < no->size(); ++i) {
        EXPECT_EQ((*no)[i].orderpairname, (*absent)[i].orderpairname) << i;
        EXPECT_EQ((*no)[i].ordertype, (*absent)[i].ordertype) << i;
        EXPECT_EQ((*no)[i].orderamount, (*absent)[i].orderamount) << i;
    }

    // With "yes": everything is sold, the BTC of the coins and the BTC held in one BTC/USDT sale;
    // the balance stays.
    strat.config["use_drop_check"] = "yes";
    strat.config["balance_usdt"] = 1000.0;
    const std::optional<TradeOrderList> selloff = run("buy/backtest");
    EXPECT_EQ(strat.strat_getrange().i_range, -2);
    expect_orders(*selloff,
                  {{"ETH/BTC", "sell", 1.0, eth_btc},
                   {"LTC/BTC", "sell", 0.5, kLtc},
                   {"BTC/USDT", "sell", 1.0 * eth_btc + 0.5 * kLtc + 0.01, kBtc}},
                  "sell-off");
    EXPECT_EQ(strat.config.at("balance_usdt"), 1000.0);

    // The same market judged only bear (-1): the switch changes nothing.
    strat.config["market_bear_trend"] = -100.0;
    strat.config["balance_usdt"] = 1000.0;
    const std::optional<TradeOrderList> bear = run("buy/backtest");
    EXPECT_EQ(strat.strat_getrange().i_range, -1);
    ASSERT_EQ(bear->size(), absent->size());
    EXPECT_EQ(bear->front().orderpairname, absent->front().orderpairname);
}

TEST_F(RebalRun, RememberedRangeOfTheModule) {
    strat.setdebug(2);
    strat.config["market_bull_trend"] = -1.0;  // the market trend 0.0 is bull
    run("buy/backtest");
    EXPECT_EQ(console,
              "\n20231115_00:00:00 - check strategy 'rebalance'\n"
              "Switching range from 0 to bull\n");
    run("buy/backtest");
    EXPECT_EQ(console, "\n20231115_00:00:00 - check strategy 'rebalance'\n") << "still bull: no line";

    // A new run sets the object's range to side; the module still remembers bull.
    strat.strat_clearstrat();
    strat.strat_setrange(0, "side", std::nullopt);
    TradeRebalStrategy other;
    other.strat_loadconfigdict(strat.config);
    other.strat_setrangecoins("ETH/BTC");
    other.setdebug(2);
    strat.config["market_bull_trend"] = 1.0;
    strat.config["market_side_trend"] = 0.5;
    strat.config["market_bear_trend"] = 0.1;
    run("buy/backtest");
    EXPECT_EQ(console,
              "\n20231115_00:00:00 - check strategy 'rebalance'\n"
              "Switching range from 1 to badbear\n");
    console_of([&] { other.strat_execute(pairs, "buy/backtest"); });
    EXPECT_EQ(other.strat_getrange().s_range, "bull") << "the module's range is shared, the object's is not";
    set_module_range(-2, "badbear");
    const std::string line = console_of([&] { other.strat_execute(pairs, "buy/backtest"); });
    EXPECT_NE(line.find("Switching range from -2 to bull\n"), std::string::npos) << line;
}

TEST_F(RebalRun, ConsoleLinesByDebugLevel) {
    strat.setdebug(4);
    run("buy/backtest");
    EXPECT_EQ(console,
              "\nDBG  strat_execute: startup\n"
              "\n20231115_00:00:00 - check strategy 'rebalance'\n"
              "\nDBG - strat_execute:\n"
              "      equity:             1000.0\n"
              "      balance_usdt:       1000.0\n"
              "      startbalance_usdt:  1000.0\n"
              "\nDBG - strat_execute: calculating the trends of all range coins ...\n"
              "\nDBG  calc_rangetrends(): startup (pairdict with 4 elements)\n"
              "\nDBG - strat_execute: calculating the indicators of all coins ...\n"
              "DBG  strat_execute: checking for coin selling\n"
              "DBG  strat_execute: checking for coin buying\n"
              "DBG  strat_execute: order queue has 4 entries\n"
              "DBG  strat_execute: finished\n");

    // BTC/USDT without candles: the time of epoch 0.
    testhelp::without_candles(pairs, "BTC/USDT");
    strat.setdebug(2);
    run("buy/backtest");
    EXPECT_EQ(console.substr(0, 48), "\n19700101_00:00:00 - check strategy 'rebalance'\n");
}

TEST_F(RebalRun, Errors) {
    for (const char* key : {"equity", "trend_short_drop_limit", "market_bull_trend", "market_side_trend",
                            "market_bear_trend", "startbalance_usdt", "coin_stable", "dustlimit_usdt"}) {
        TradeRebalStrategy other;
        other.strat_loadconfigdict(testhelp::rebal_config());
        other.strat_setrangecoins("ETH/BTC");
        other.config.erase(key);
        EXPECT_THROW(console_of([&] { other.strat_execute(pairs, "buy/backtest"); }), std::out_of_range) << key;
        EXPECT_EQ(other.config.at("balance_usdt"), 1000.0) << key << ": the balance changes only at the end";
    }
    pairs.erase("BTC/USDT");
    EXPECT_THROW(run("buy/backtest"), std::out_of_range);
}

}  // namespace
}  // namespace vt
