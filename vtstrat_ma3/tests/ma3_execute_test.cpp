// The MA3 strategy run: due checks, market range and its switch lines, buy balance with dust
// texts and reinvest, the order of the decisions, the buys-and-sells count, the BTC amount and
// the USDT balance after a run; and whole runs on scripted bull, side, bear and badbear markets
// with their exact order lists.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "vtstrat_ma3/tests/run_helpers.hpp"

namespace vt {
namespace {

using testhelp::OrderRow;
using testhelp::PriceMatrix;

// 100 closes ending in `last`: constant for the first 40, then a straight line over the last 60
// that changes by `pct` percent of `last` per candle.
std::vector<double> rise(double last, double pct) {
    std::vector<double> out(100);
    const double step = last * pct / 100.0;
    for (int i = 0; i < 100; ++i) out[static_cast<std::size_t>(i)] = last - step * (i < 40 ? 59 : 99 - i);
    return out;
}

// A strategy run over a scripted market with the test configuration; the range coins are ETH
// and XRP; the module's market range starts at side.
class RunWorld {
public:
    explicit RunWorld(PriceMatrix market, const StratConfig& changes = {}) : matrix(std::move(market)) {
        StratConfig config = testhelp::ma3_config();
        for (const auto& [key, value] : changes) config[key] = value;
        strat.strat_loadconfigdict(config);
        strat.strat_getcrontab();
        strat.strat_setrangecoins("ETH/BTC XRP/BTC");
        pairs = matrix.pairs();
        ma3::module_state().range_cur = 0;
        ma3::module_state().s_range = "side";
    }

    std::optional<TradeOrderList> run(const std::string& strattype = "sell/buy", int debug = 0) {
        strat.setdebug(debug);
        testing::internal::CaptureStdout();
        try {
            auto out = strat.strat_execute(pairs, strattype);
            console = testing::internal::GetCapturedStdout();
            return out;
        } catch (...) {
            console = testing::internal::GetCapturedStdout();
            throw;
        }
    }
    double trend_long(const std::string& name) const { return strat.strat_getpairdata(name)->trend_l->trend; }
    double balance() const { return cfgval_float(strat.config.at("balance_usdt")); }

    testhelp::LogLines log{"vtstrat_ma3"};
    PriceMatrix matrix;
    TradeMA3Strategy strat;
    PairDict pairs;
    std::string console;
};

// ---- Scripted markets ----
// Last prices: BTC/USDT 16384 USDT; coins at powers of two in BTC, so every amount and price of
// the orders is exact: ETH 1/64 BTC (256 USDT), XRP 1/128 (128 USDT), ADA 1/256 (64 USDT),
// LTC 1/32 (512 USDT), DOT 1/32.

// Bull: BTC rising 0.1 %, the range coins about 0.5 %, DOT 1.2 % (moon), ADA falling, LTC rising.
PriceMatrix bull_market() {
    PriceMatrix m(rise(16384, 0.1));
    m.coin("DOT/BTC", rise(1.0 / 32, 1.2))
        .coin("ETH/BTC", rise(1.0 / 64, 0.4))
        .coin("XRP/BTC", rise(1.0 / 128, 0.4))
        .coin("ADA/BTC", rise(1.0 / 256, -0.5))
        .coin("LTC/BTC", rise(1.0 / 32, 0.4));
    return m;
}

TEST(MA3Run, BullMarket) {
    // Held: ADA (bear, sold) and LTC (bull, both trends bull, kept). The BTC of the sale stays,
    // and with ADA, LTC and that BTC three of the four places are taken: one buy. DOT is moon
    // and not bought; ETH is the first bull coin; the BTC held pays for it.
    RunWorld w(bull_market());
    w.pairs.at("ADA/BTC")->setamount(4.0);
    w.pairs.at("LTC/BTC")->setamount(1.0);
    const auto orders = w.run("sell/buy", 4);
    ASSERT_TRUE(orders);
    EXPECT_GT(w.trend_long("BTC/USDT"), 0.0);
    EXPECT_GE(w.trend_long("DOT/BTC"), 1.0);
    EXPECT_GE(w.trend_long("LTC/BTC"), 0.2);
    EXPECT_LT(w.trend_long("ADA/BTC"), -0.1);
    testhelp::expect_orders(*orders, {{"ADA/BTC", "sell", 4.0, 1.0 / 256, -1},
                                      {"ETH/BTC", "buy", -1, 1.0 / 64, 0.006103515625}});
    EXPECT_EQ(w.strat.strat_getrange().i_range, 1);
    EXPECT_EQ(w.strat.strat_getrange().s_range, "bull");
    EXPECT_EQ(ma3::module_state().range_cur, 1);
    EXPECT_NE(w.console.find("Switching range from 0 to bull\n"), std::string::npos);
    EXPECT_EQ(w.balance(), 1000.0);
    EXPECT_EQ(w.pairs.at("BTC/USDT")->getamount(), 0.0) << "the BTC credited by the sale is set back";
    EXPECT_EQ(w.pairs.at("ETH/BTC")->getbuysellinfo().first, "buy_bull");
    EXPECT_EQ(w.pairs.at("ADA/BTC")->getbuysellinfo().second, "sell_bear");
    EXPECT_TRUE(info_is_none(w.strat.stratinfo.at("buysell"))) << "a bot run keeps no counts";

    // The run's own lines.
    const RangeTrends t = *w.strat.strat_getrange().o_range;
    const std::string newest = local_time_text(w.matrix.ts(99), "%Y%m%d_%H:%M:%S");
    for (const std::string& part :
         {"\nDBG  strat_execute: startup\n\n" + newest + " (newest candle) - check strategy 'ma3'\n",
          std::string("\nDBG - strat_execute:\n      equity:             1000.0\n      balance_usdt:       1000.0\n"
                      "      startbalance_usdt:  1000.0\n      reinvest factor:    0.0%\n"),
          std::string("\nDBG - strat_execute: calculating the lin trends of all range coins ...\n"),
          format("    - long trend: {0:4.2f} / r2 {1:4.2f}, short trend: {2:4.2f} / r2 {3:4.2f}\nSwitching range "
                 "from 0 to bull\nReinvest: factor  0, buybalance 100.0, new buybalance 100.0\n\nDBG - "
                 "strat_execute: calculating the indicators of all coins ...\nDBG  strat_execute_sell: checking for "
                 "coin selling\n     balance_usdt 1000.0, balance_btc 0.0\n",
                 t.trend_all_long, t.trend_all_long_r2, t.trend_all_short, t.trend_all_short_r2),
          std::string("DBG  strat_execute: order queue has 2 entries\nDBG  strat_execute: finished\n")})
        EXPECT_NE(w.console.find(part), std::string::npos) << part << "\n---\n" << w.console;
    const std::vector<std::string> log = w.log.lines();
    EXPECT_EQ(log.front(), "INFO strat_execute: startup");
    EXPECT_EQ(log.back(), "INFO strat_execute: finished with 2 orders");
}

TEST(MA3Run, SideMarket) {
    // BTC flat (trend 0): the BTC of the ADA sale is sold at once. XRP fell 5 % in its newest
    // candle, below its band; ETH stands at the top of its band; LTC is flat (side, kept). The
    // top-up for XRP nets against the BTC sale.
    PriceMatrix m(rise(16384, 0.0));
    std::vector<double> xrp = rise(1.0 / 128 * 1.05, 0.05);
    xrp.back() = 1.0 / 128;
    m.coin("ETH/BTC", rise(1.0 / 64, 0.05))
        .coin("XRP/BTC", xrp)
        .coin("ADA/BTC", rise(1.0 / 256, -0.5))
        .coin("LTC/BTC", rise(1.0 / 32, 0.0));
    RunWorld w(std::move(m));
    w.pairs.at("ADA/BTC")->setamount(4.0);
    w.pairs.at("LTC/BTC")->setamount(1.0);
    const auto orders = w.run();
    ASSERT_TRUE(orders);
    EXPECT_EQ(w.strat.strat_getrange().s_range, "side");
    // ADA brings 0.015625 BTC (256 USDT); XRP for 100 USDT costs 0.006103515625 BTC, topped up
    // by 0.5 % and netted: 0.015625 - 0.006134033203124999.
    testhelp::expect_orders(*orders, {{"ADA/BTC", "sell", 4.0, 1.0 / 256, -1},
                                      {"BTC/USDT", "sell", 0.009490966796875, 16384.0, -1},
                                      {"XRP/BTC", "buy", -1, 1.0 / 128, 0.006103515625}});
    EXPECT_EQ(w.balance(), 1155.5) << "1000 + 256 - 100.49999999999999";
    EXPECT_EQ(w.pairs.at("XRP/BTC")->getbuysellinfo().first, "buy_side");
    EXPECT_EQ(w.pairs.at("XRP/BTC")->getbuyrange(), 0);
    EXPECT_EQ(w.pairs.at("LTC/BTC")->getbuysellinfo().second, "");
}

TEST(MA3Run, BearMarket) {
    // Every held coin is sold, rising or not, and all BTC with them; no coin is bought although
    // places are free.
    PriceMatrix m(rise(16384, 0.0));
    m.coin("ETH/BTC", rise(1.0 / 64, -0.2)).coin("XRP/BTC", rise(1.0 / 128, -0.2)).coin("LTC/BTC", rise(1.0 / 32, 0.4));
    RunWorld w(std::move(m), {{"bear_allcoins", "6"}});
    w.pairs.at("ETH/BTC")->setamount(2.0);
    w.pairs.at("LTC/BTC")->setamount(1.0);
    w.pairs.at("BTC/USDT")->setamount(0.01);
    const auto orders = w.run();
    ASSERT_TRUE(orders);
    EXPECT_EQ(w.strat.strat_getrange().s_range, "bear");
    testhelp::expect_orders(*orders, {{"ETH/BTC", "sell", 2.0, 1.0 / 64, -1},
                                      {"LTC/BTC", "sell", 1.0, 1.0 / 32, -1},
                                      {"BTC/USDT", "sell", 0.0725, 16384.0, -1}});
    EXPECT_EQ(w.balance(), 2187.84);
    EXPECT_EQ(w.pairs.at("BTC/USDT")->getamount(), 0.01);
}

TEST(MA3Run, BadbearMarket) {
    // A start balance far below the dust limit: in badbear there is no buy balance and no dust
    // text; ETH and the BTC held are sold.
    PriceMatrix m(rise(16384, 0.0));
    m.coin("ETH/BTC", rise(1.0 / 64, -1.0)).coin("XRP/BTC", rise(1.0 / 128, -1.0));
    RunWorld w(std::move(m), {{"startbalance_usdt", 50.0}});
    w.pairs.at("ETH/BTC")->setamount(2.0);
    w.pairs.at("BTC/USDT")->setamount(0.01);
    const auto orders = w.run("sell/buy", 4);
    ASSERT_TRUE(orders);
    EXPECT_EQ(w.strat.strat_getrange().s_range, "badbear");
    testhelp::expect_orders(*orders,
                            {{"ETH/BTC", "sell", 2.0, 1.0 / 64, -1}, {"BTC/USDT", "sell", 0.04125, 16384.0, -1}});
    EXPECT_EQ(w.balance(), 1675.8400000000001);
    EXPECT_EQ(w.console.find("Reinvest:"), std::string::npos);
    EXPECT_EQ(w.strat.stratinfo.find("ERROR/DUSTLIMIT"), w.strat.stratinfo.end());
}

TEST(MA3Run, DueChecksAndIntervals) {
    // The run is due when the newest BTC/USDT candle reaches lastcheck plus the interval.
    struct Case {
        const char* interval;
        std::int64_t seconds;
    };
    for (const Case& c : {Case{"1d", 86400}, Case{"4h", 14400}, Case{"120m", 7200}, Case{"1dd", 86400}}) {
        RunWorld w(bull_market(), {{"check_every4buy", c.interval}, {"check_every4sell", c.interval}});
        const std::int64_t newest = std::get<0>(w.pairs.at("BTC/USDT")->getlastprices());
        w.strat.lastcheck_buy = w.strat.lastcheck_sell = newest - c.seconds + 1;
        EXPECT_FALSE(w.run()) << c.interval;
        EXPECT_TRUE(w.strat.pairdata.empty()) << "nothing computed";
        EXPECT_EQ(w.strat.strat_getrange().s_range, "none");
        w.strat.lastcheck_sell = newest - c.seconds;
        EXPECT_TRUE(w.run("sell/buy", 4)) << c.interval;
        EXPECT_NE(w.console.find("DBG  strat_execute_sell: checking for coin selling\n"), std::string::npos);
        EXPECT_EQ(w.console.find("DBG  strat_execute_buy"), std::string::npos) << "the buy check is not due";
    }
    // Texts the time table would refuse, met by the run itself.
    for (const char* bad : {"60", "4H", "h", "1.5h"}) {
        RunWorld w(bull_market());
        w.strat.config["check_every4sell"] = bad;
        EXPECT_THROW(w.run(), StratConfigError) << bad;
    }
    // BTC/USDT without candles: newest time 0, the run ends after its start lines.
    RunWorld w(bull_market());
    w.pairs.at("BTC/USDT") = std::make_shared<VTPair>("BTC/USDT", 0, nlohmann::json::object());
    w.pairs.at("ETH/BTC")->setamount(3.0);
    EXPECT_FALSE(w.run("sell/buy", 3));
    EXPECT_EQ(w.console, "\nDBG  strat_execute: startup\n\n" + local_time_text(0, "%Y%m%d_%H:%M:%S") +
                             " (newest candle) - check strategy 'ma3'\n");
    EXPECT_EQ(w.log.lines(), std::vector<std::string>{"INFO strat_execute: startup"});
    EXPECT_TRUE(w.strat.stratinfo.empty());
    EXPECT_EQ(w.balance(), 1000.0);
    EXPECT_EQ(w.pairs.at("ETH/BTC")->getamount(), 3.0);
}

TEST(MA3Run, MarketRangeAtItsThresholds) {
    // The thresholds are set to the mean long trend the run computes (cached between runs).
    RunWorld w(bull_market());
    w.run();
    const double trend_all = w.strat.strat_getrange().o_range->trend_all_long;
    struct Case {
        double bull, side, bear;
        int range;
        const char* text;
    };
    const double below = std::nextafter(trend_all, 1e9);
    const std::vector<Case> cases = {{trend_all, -1, -2, 1, "bull"},
                                     {below, trend_all, -2, 0, "side"},
                                     {9, below, trend_all, -1, "bear"},
                                     {9, 8, below, -2, "badbear"}};
    ma3::module_state().range_cur = 0;
    int previous = 0;
    for (const Case& c : cases) {
        w.strat.config["market_bull_trend"] = str(c.bull);
        w.strat.config["market_side_trend"] = str(c.side);
        w.strat.config["market_bear_trend"] = str(c.bear);
        w.run("sell", 2);
        const StratRange r = w.strat.strat_getrange();
        EXPECT_EQ(r.i_range, c.range) << c.text;
        EXPECT_EQ(r.s_range, c.text);
        EXPECT_EQ(r.o_range->trend_all_long, trend_all);
        EXPECT_NE(w.console.find(format("Switching range from {} to {}\n", previous, c.text)), std::string::npos)
            << w.console;
        previous = c.range;
    }
    // The same range again: no switch line, the range is stored all the same.
    w.strat.strat_setrange(0, "none", std::nullopt);
    w.run("sell", 2);
    EXPECT_EQ(w.console.find("Switching range"), std::string::npos);
    EXPECT_EQ(w.strat.strat_getrange().s_range, "badbear");
    EXPECT_TRUE(w.strat.strat_getrange().o_range);
}

TEST(MA3Run, BuyBalanceDustTextsAndReinvest) {
    struct Case {
        const char* what;
        StratConfig changes;
        const char* info_key;    // the dust entry, or nullptr
        const char* reinvest;    // the "Reinvest:" line
    };
    const std::vector<Case> cases = {
        {"exactly the dust limit", {{"buyshare", "0.01"}}, "ERROR/DUSTLIMIT",
         "Reinvest: factor  0, buybalance 10.0, new buybalance 10.0"},
        {"exactly 1.25 times the dust limit", {{"buyshare", "0.0125"}}, "Warning/DUSTLIMIT",
         "Reinvest: factor  0, buybalance 12.5, new buybalance 12.5"},
        {"reinvest 50 % with four times the start balance", {{"reinvest", "50%"}, {"equity", 4000.0}}, nullptr,
         "Reinvest: factor  0, buybalance 100.0, new buybalance 200.0"},
        {"reinvest 120 % acts as 50 %", {{"reinvest", "120"}, {"equity", 4000.0}}, nullptr,
         "Reinvest: factor  0, buybalance 100.0, new buybalance 200.0"},
        {"a negative reinvest acts as 0 %", {{"reinvest", "-5%"}, {"equity", 4000.0}}, nullptr,
         "Reinvest: factor  0, buybalance 100.0, new buybalance 100.0"},
        {"no reinvest", {{"equity", 4000.0}}, nullptr, "Reinvest: factor  0, buybalance 100.0, new buybalance 100.0"},
    };
    for (const Case& c : cases) {
        RunWorld w(bull_market(), c.changes);
        w.run("sell", 4);
        EXPECT_NE(w.console.find(std::string(c.reinvest) + "\n"), std::string::npos) << c.what << "\n" << w.console;
        for (const char* key : {"ERROR/DUSTLIMIT", "Warning/DUSTLIMIT"})
            EXPECT_EQ(w.strat.stratinfo.contains(key), c.info_key && std::string(key) == c.info_key) << c.what;
    }
    // The texts: printed and logged as they are, stored for Telegram with the angle brackets
    // escaped.
    RunWorld error(bull_market(), {{"buyshare", "0.01"}});
    error.run();
    const std::string text =
        "\nERROR: <startbalance_usdt> is too small for <maxcoins> - order would be below <dustlimit_usdt>!\n";
    EXPECT_EQ(error.console.rfind(text + "\n", 0), 0u) << error.console;
    EXPECT_EQ(error.log.lines().at(1), "ERROR " + text);
    EXPECT_EQ(*info_text(error.strat.stratinfo.at("ERROR/DUSTLIMIT")),
              "\nERROR: &lt;startbalance_usdt&gt; is too small for &lt;maxcoins&gt; - order would be below "
              "&lt;dustlimit_usdt&gt;!\n");
    RunWorld warning(bull_market(), {{"buyshare", "0.0125"}});
    warning.run();
    EXPECT_EQ(warning.console.rfind("Warning: <startbalance_usdt> is small for <maxcoins> - order is near "
                                    "<dustlimit_usdt>!\n",
                                    0),
              0u);
    EXPECT_EQ(*info_text(warning.strat.stratinfo.at("Warning/DUSTLIMIT")),
              "Warning: &lt;startbalance_usdt&gt; is small for &lt;maxcoins&gt; - order is near "
              "&lt;dustlimit_usdt&gt;!");
    // The buy still runs with that balance: 10 USDT of ETH.
    const auto orders = error.run("buy");
    ASSERT_TRUE(orders);
    ASSERT_FALSE(orders->empty());
    EXPECT_EQ(orders->back().ordercosts, 10.0 / 16384);
}

TEST(MA3Run, SidesCountsBalanceAndBtcAmount) {
    // Bull market with ADA held: "sell" sells ADA only; "buy" buys without the BTC of the sale.
    {
        RunWorld w(bull_market());
        w.pairs.at("ADA/BTC")->setamount(4.0);
        const auto sold = w.run("sell");
        testhelp::expect_orders(*sold, {{"ADA/BTC", "sell", 4.0, 1.0 / 256, -1}});
        EXPECT_TRUE(info_is_none(w.strat.stratinfo.at("buysell")));
        const auto bought = w.run("buy");
        // ADA still held takes a place (with BTC none is held): ETH and XRP, 2 per run.
        testhelp::expect_orders(*bought, {{"BTC/USDT", "buy", 0.012268066406249998, 16384.0, -1},
                                          {"ETH/BTC", "buy", -1, 1.0 / 64, 0.006103515625},
                                          {"XRP/BTC", "buy", -1, 1.0 / 128, 0.006103515625}});
        EXPECT_EQ(w.balance(), 799.0);
    }
    // Backtest runs keep the counts under "buysell"; a run without sales stores an empty one.
    {
        RunWorld w(bull_market());
        w.pairs.at("ADA/BTC")->setamount(4.0);
        w.run("buy/backtest");
        const auto empty = info_buysell(w.strat.stratinfo.at("buysell"));
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->empty());
        w.pairs.at("ADA/BTC")->setbuyinfo("buy_side");
        w.run("sell/backtest");
        w.run("sell/backtest");
        const auto counts = info_buysell(w.strat.stratinfo.at("buysell"));
        ASSERT_TRUE(counts);
        EXPECT_EQ(*counts, (BuySellStats{{"buy_side,sell_bear", 2}}));
    }
    // A decision that fails: the order list is lost, the balance stays, the BTC amount is set
    // back to its value before the run although the sale credited it.
    {
        RunWorld w(bull_market());
        w.pairs.at("ADA/BTC")->setamount(4.0);
        w.pairs.at("BTC/USDT")->setamount(0.5);
        w.strat.config.erase("use_vfi");
        EXPECT_THROW(w.run(), std::out_of_range);
        EXPECT_EQ(w.pairs.at("BTC/USDT")->getamount(), 0.5);
        EXPECT_EQ(w.balance(), 1000.0);
    }
}

TEST(MA3Run, RequiredSettingsAndData) {
    for (const char* key : {"equity", "buyshare", "len_min", "trend_short_drop_limit", "check_every4buy",
                            "market_bear_trend", "startbalance_usdt"}) {
        RunWorld w(bull_market());
        w.strat.config.erase(key);
        EXPECT_THROW(w.run(), std::out_of_range) << key;
    }
    RunWorld no_btc(bull_market());
    no_btc.pairs.erase("BTC/USDT");
    EXPECT_THROW(no_btc.run(), std::out_of_range);
    // A start balance of 0 with reinvest is refused when the configuration is loaded, and a run
    // that meets it anyway fails instead of dividing by zero.
    TradeMA3Strategy strat;
    testing::internal::CaptureStdout();
    EXPECT_THROW(strat.strat_loadconfigdict({{"reinvest", "20%"}, {"startbalance_usdt", 0.0}}), ProgramExit);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ma3::config_fault({{"reinvest", "20%"}, {"startbalance_usdt", -5.0}}),
              "startbalance_usdt is -5.0: with reinvest the buy balance is scaled by equity / startbalance_usdt, "
              "which needs a start balance above 0");
    EXPECT_EQ(ma3::config_fault({{"reinvest", "0"}, {"startbalance_usdt", 0.0}}), "");
    EXPECT_EQ(ma3::config_fault({{"startbalance_usdt", 0.0}}), "");
    RunWorld w(bull_market(), {{"reinvest", "20"}});
    w.strat.config["startbalance_usdt"] = 0.0;
    EXPECT_THROW(w.run(), StratConfigError);
}

TEST(MA3Run, ConditionTypesAndPriceJumpCountsAreCheckedAtLoad) {
    StratConfig config = testhelp::ma3_config();
    config["side_osc_buy_type"] = "Off";
    config["bull_osc_sell_type"] = 3;
    config["coin_bull_candlecount_s"] = "0";
    EXPECT_EQ(ma3::config_fault(config),
              "bull_osc_sell_type is 3: it must be one of up, down, crossup, crossdown, above, below, hill, valley, "
              "oscabovesma, oscbelowsma, off; side_osc_buy_type is \"Off\": it must be one of up, down, crossup, "
              "crossdown, above, below, hill, valley, oscabovesma, oscbelowsma, off; coin_bull_candlecount_s is 0: "
              "the price-jump mean needs 1 or more");
    EXPECT_EQ(ma3::config_fault(testhelp::ma3_config()), "");
}

// The loader (the bot's as well) judges sl_candlecount only where the stop loss reads it, and
// takes a buy share above 1 (a factor of the buy balance).
TEST(MA3Run, TheLoaderTakesWhatItsReadersTake) {
    struct Case {
        StratConfig values;
        std::string fault;  // empty: taken
    };
    const std::vector<Case> cases = {
        {{{"sl_usage", "no"}, {"sl_candlecount", "0"}}, ""},
        {{{"sl_usage", "no"}, {"sl_candlecount", "x"}}, ""},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "1"}}, ""},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "0"}},
         "sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more"},
        {{{"buyshare", "1.5"}}, ""},
        {{{"buyshare", "inf"}}, "buyshare is inf: the share of the start balance bought per coin needs a finite number"},
    };
    for (const Case& c : cases) {
        StratConfig config = testhelp::ma3_config();
        for (const auto& [key, value] : c.values) config.insert_or_assign(key, value);
        EXPECT_EQ(ma3::config_fault(config), c.fault) << c.fault;
        TradeMA3Strategy strat;
        testing::internal::CaptureStdout();
        if (c.fault.empty())
            EXPECT_NO_THROW(strat.strat_loadconfigdict(config)) << c.fault;
        else
            EXPECT_THROW(strat.strat_loadconfigdict(config), ProgramExit) << c.fault;
        testing::internal::GetCapturedStdout();
    }
}

// What a configuration must hold: the bot needs the keys its runs read (the stop loss's where
// it runs); a backtest also the keys of its parameter files' columns and its run logs' listing.
TEST(MA3Run, KeysTheBotAndABacktestNeed) {
    TradeMA3Strategy strat;
    StratConfig config = testhelp::ma3_config();
    config["sl_usage"] = "no";
    EXPECT_EQ(strat.strat_missingfault(config, CandleHolder::bot), "");
    EXPECT_EQ(strat.strat_missingfault(config, CandleHolder::backtest),
              "sl_candlecount, sl_loss, sl_side_tp, sl_side_sl, sl_skipcandles, sl_factor, sl_useatr and reinvest are "
              "missing: the parameter files and run logs of a backtest hold them");
    config["sl_usage"] = "yes";
    config.erase("buyshare");
    EXPECT_EQ(strat.strat_missingfault(config, CandleHolder::bot),
              "buyshare is missing: every run of the strategy reads it; sl_candlecount, sl_loss, sl_side_tp and "
              "sl_side_sl are missing: the stop loss (sl_usage yes) reads them");
}

// A backtest run starts with startbalance_usdt in USDT and nothing else: with buyshare 2 or more
// its budget never lies above half the buy balance, and no buy happens. The bot, whose balances
// come from the exchange, is not judged so.
TEST(MA3Run, BuySharesWithWhichNoBacktestBuys) {
    TradeMA3Strategy strat;
    const std::string never = ": a buy needs a budget above half the buy balance (buyshare x startbalance_usdt), and "
                              "a backtest run starts with startbalance_usdt and nothing bought, so no buy can happen: "
                              "buyshare must be below 2";
    for (const auto& [value, fault] : std::vector<std::pair<std::string, std::string>>{
             {"1.99", ""}, {"0", ""}, {"2", "buyshare is 2" + never}, {"2.5", "buyshare is 2.5" + never},
             {"abc", ""}, {"inf", ""}})  // these two are told by their form and range
        EXPECT_EQ(strat.strat_backtestfault({{"buyshare", value}}), fault) << value;
    EXPECT_EQ(strat.strat_backtestfault({{"reinvest", "50%"}}), "");
}

}  // namespace
}  // namespace vt
