// The experimental strategy's run: its console lines, the market range with its coin limits, the
// buy budget with the reinvest scaling, what a run leaves behind, and its errors. The range coin's
// linear trends are scripted through the trend cache, so the mean long trend is known exactly.
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/format.hpp"
#include "vtstrat_new/tests/helpers.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::new_config;
using testhelp::pair_of;
using testhelp::ts_of;

// Each pair has 30 rows. The cache keys use ts_of(kRows - 1 - len), the start of a window of len
// rows that ends at the newest row.
constexpr int kRows = 30;

class NewRun : public testhelp::NewModuleTest {
protected:
    // The setup order matters. The config is loaded with the cache on and buyshare 0.3, so each
    // budget is 0.3 * 1000 = 300. ETH/BTC is the only range coin. The time table is built before
    // any run, the results are cleared, and the range starts as "side" with no trends.
    NewRun() {
        strat.strat_loadconfigdict(new_config());
        strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"buyshare", "0.3"}});
        strat.strat_setrangecoins("ETH/BTC");
        for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"}) pairs.insert({name, pair_of(name, testhelp::mix_series(kRows))});
        strat.strat_getcrontab();
        strat.strat_clearstrat();
        strat.strat_setrange(0, "side", std::nullopt);
        set_long_trend(0.25);
    }
    // ETH/BTC's linear windows for the bounds 8 .. 16 (windows 8 and 12, the window of 12 the
    // better one) and 4 .. 8 (window 4): its long trend is `trend` (not counted when 0.0).
    void set_long_trend(double trend) {
        // The entries are written into the pair's trend cache, so the run reads these values
        // instead of fitting the candles. Window 8 carries r2 0.1, below window 12's 0.75. The
        // long trend and its r2 of 0.75 therefore come from window 12, and window 4 gives the
        // short trend -0.125 with r2 0.5.
        CoinCache& cache = strat.cache["ETH/BTC"];
        auto key = [](std::int64_t len) { return "l_" + std::to_string(ts_of(kRows - 1 - len)) + "_" + std::to_string(len); };
        cache.insert_or_assign(key(8), "9.0,0.1");
        cache.insert_or_assign(key(12), repr(trend) + ",0.75");
        cache.insert_or_assign(key(4), "-0.125,0.5");
    }
    std::string run(const std::string& strattype) {
        return console_of([&] { result = strat.strat_execute(pairs, strattype); });
    }
    static bool has_line(const std::string& out, const std::string& line) {
        // Newlines are put around both the output and the line, so only whole lines match,
        // including the first one.
        return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
    }

    TradeNewStrategy strat;
    PairDict pairs;
    std::optional<TradeOrderList> result;
};

// A long trend of 0.75 reaches the bull threshold of 0.5, so the run switches from range 0 to
// bull. The budget line shows 1000 / 5 = 200 and 0.3 * 1000 = 300.
TEST_F(NewRun, ConsoleAndLogLinesOfARun) {
    set_long_trend(0.75);
    strat.setdebug(4);
    testhelp::LogLines logs("vtstrat_new");
    const std::string out = run("sell/buy/backtest");
    EXPECT_EQ(out,
              "\nDBG  strat_execute: startup\n"
              "\n20231116_03:00 - check strategy 'new'\n"
              "\nDBG - strat_execute:\n"
              "      equity:             1000.0\n"
              "      balance_usdt:       1000.0\n"
              "      startbalance_usdt:  1000.0\n"
              "      reinvest factor:    0.0%\n"
              "\nDBG - strat_execute: calculating the trends of all range coins ...\n"
              "\nDBG  calc_rangetrends(): startup (pairdict with 3 elements)\n"
              "\nDBG - strat_execute: calculating the quad trends of all coins ...\n"
              "Switching range from 0 to bull\n"
              "Reinvest: factor  0, buybalance 200.0, new buybalance 300.0\n"
              "\nDBG - strat_execute: calculating the indicators of all coins ...\n"
              "DBG  strat_execute: checking for coin selling\n"
              "DBG  strat_execute: checking for coin buying\n"
              "DBG  strat_execute: order queue has 0 entries\n"
              "DBG  strat_execute: finished\n");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO strat_execute: startup",
                                                      "INFO strat_execute: finished with 0 orders"}));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->empty());

    // At level 1 nothing is printed.
    strat.setdebug(1);
    // The run is the same at debug level 1, but every console line needs level 2 or more.
    EXPECT_EQ(run("sell/buy/backtest"), "");
}

TEST_F(NewRun, MarketRangeAndCoinLimits) {
    // Thresholds bull 0.5, side 0.0, bear -0.5; coin limits 5, 2 and 1 of 1000 USDT, so the
    // budget line shows 1000 / maxcoins.
    struct Case {
        double trend;
        int range_before;
        int i_range;
        const char* s_range;
        const char* switch_line;  // empty: no switch
        const char* per_coin;
    };
    // A trend of exactly -0.5 counts as bear, and anything below it (-0.5000001) as badbear when
    // coming from bear. The last two cases keep their range, so the largest limit, 5, gives 200.
    const std::vector<Case> cases = {
        {0.5, 0, 1, "bull", "Switching range from 0 to bull", "200.0"},
        {0.0, 1, 0, "side", "Switching range from 1 to side", "500.0"},
        {-0.5, 0, -1, "bear", "Switching range from 0 to bear", "1000.0"},
        {-0.5000001, -1, -2, "badbear", "Switching range from -1 to badbear", "1000.0"},
        {0.25, 0, 0, "side", "", "200.0"},       // no switch: the largest limit
        {-0.75, -2, -2, "badbear", "", "200.0"},
    };
    strat.setdebug(4);
    for (const Case& c : cases) {
        newstrat::module_state().range_cur = c.range_before;
        newstrat::module_state().s_range = "before";
        set_long_trend(c.trend);
        const std::string out = run("buy/backtest");
        const std::string what = format("trend {}", c.trend);
        EXPECT_EQ(newstrat::module_state().range_cur, c.i_range) << what;
        // The range name changes only with a switch. Without one, the name set before the run
        // stays.
        EXPECT_EQ(newstrat::module_state().s_range, *c.switch_line ? c.s_range : "before") << what;
        const StratRange range = strat.strat_getrange();
        EXPECT_EQ(range.i_range, c.i_range) << what;
        EXPECT_EQ(range.s_range, newstrat::module_state().s_range) << what;
        ASSERT_TRUE(range.o_range.has_value());
        EXPECT_EQ(range.o_range->trend_all_long, c.trend) << what;
        // A trend of 0.0 is not counted, so the mean r2 is 0 for that case.
        EXPECT_EQ(range.o_range->trend_all_long_r2, c.trend == 0.0 ? 0.0 : 0.75) << what;
        EXPECT_EQ(range.o_range->trend_all_short, -0.125) << what;
        EXPECT_EQ(range.o_range->trend_all_short_r2, 0.5) << what;
        EXPECT_EQ(out.find("Switching range") != std::string::npos, *c.switch_line != '\0') << what;
        if (*c.switch_line) {
            EXPECT_TRUE(has_line(out, c.switch_line)) << what << out;
        }
        EXPECT_TRUE(has_line(out, format("Reinvest: factor  0, buybalance {}, new buybalance 300.0", c.per_coin)))
            << what << out;
    }

    // A switch into a range whose limit is 0: no budget and no budget line.
    strat.config["bull_maxcoins"] = "0";
    // Switching to bull with bull_maxcoins 0 makes the coin limit 0, so no budget line is printed.
    // The next run stays in bull without a switch and uses max(0, 2, 1) = 2, which gives 1000 / 2
    // = 500.
    newstrat::module_state().range_cur = 0;
    set_long_trend(0.75);
    EXPECT_EQ(run("buy/backtest").find("Reinvest"), std::string::npos);
    // The same range again: the largest limit (2).
    EXPECT_TRUE(has_line(run("buy/backtest"), "Reinvest: factor  0, buybalance 500.0, new buybalance 300.0"));
}

TEST_F(NewRun, BudgetWithReinvest) {
    struct Case {
        std::optional<std::string> reinvest;
        double equity;
        const char* percent;
        const char* budget;
    };
    // These cases check the reinvest fraction. It is held between 0 and 0.5, every "%" is dropped,
    // and it only changes the budget when equity differs from the start balance of 1000.
    const std::vector<Case> cases = {
        {std::nullopt, 2000.0, "0.0", "300.0"},
        {"25%", 1000.0, "25.0", "300.0"},
        {"25", 1000.0, "25.0", "300.0"},
        {"25%", 2000.0, "25.0", "356.8"},   // 300 * 2^0.25 = 356.76...
        {"80%", 2000.0, "50.0", "424.3"},   // held at 0.5: 300 * sqrt(2) = 424.26...
        {"-10%", 2000.0, "0.0", "300.0"},
        {"%1%0%", 1000.0, "10.0", "300.0"},  // every "%" dropped
    };
    strat.setdebug(4);
    for (const Case& c : cases) {
        // Removing the key gives a reinvest fraction of 0, so equity has no effect on the budget.
        if (c.reinvest)
            strat.config["reinvest"] = *c.reinvest;
        else
            strat.config.erase("reinvest");
        strat.config["equity"] = c.equity;
        const std::string out = run("buy/backtest");
        const std::string what = c.reinvest.value_or("none");
        EXPECT_TRUE(has_line(out, format("      reinvest factor:    {}%", c.percent))) << what << out;
        EXPECT_TRUE(has_line(out, format("Reinvest: factor  0, buybalance 200.0, new buybalance {}", c.budget)))
            << what << out;
    }
}

TEST_F(NewRun, WhatARunLeavesBehind) {
    pairs.at("BTC/USDT")->setamount(0.5);
    strat.config["balance_usdt"] = "750.5";

    // Neither "buy" nor "sell": no quadratic trends, but range, balance and index all the same.
    run("check");
    EXPECT_TRUE(result.has_value() && result->empty());
    EXPECT_EQ(strat.strat_getpairdata("XRP/BTC"), nullptr);
    EXPECT_FALSE(strat.strat_getpairdata("ETH/BTC")->trend_q.has_value());
    EXPECT_TRUE(strat.strat_getpairdata("ETH/BTC")->trend_l.has_value());
    EXPECT_EQ(strat.strat_getrange().s_range, "side");
    EXPECT_TRUE(strat.config.at("balance_usdt").is_number_float());
    EXPECT_EQ(strat.config.at("balance_usdt").get<double>(), 750.5);
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 0.5);
    EXPECT_EQ(strat.rangeindex.rangeidx().size(), 1u);
    // Without "backtest" the statistics are read, not stored: an entry without a value stays.
    ASSERT_TRUE(strat.stratinfo.contains("buysell"));
    // The entry exists but holds no value. The run built its own empty statistics and did not
    // store them.
    EXPECT_TRUE(info_is_none(strat.stratinfo.at("buysell")));

    // A sell run and a buy run on the same candle: two index points of that candle, the
    // quadratic trends only once.
    run("sell/backtest");
    // The sell run computed quadratic trends for every pair. Its backtest run stored the
    // statistics object, which is still empty because no orders were made.
    EXPECT_TRUE(strat.strat_getpairdata("XRP/BTC")->trend_q.has_value());
    const std::shared_ptr<BuySellStats> stats = info_buysell(strat.stratinfo.at("buysell"));
    ASSERT_NE(stats, nullptr);
    EXPECT_TRUE(stats->empty());
    const auto counters = newstrat::get_cache_stats();
    run("buy/backtest");
    // The buy run reads the statistics that the sell run stored and stores the same object again.
    // The cache's new-entry counter stays put because the quadratic fits for this candle already
    // exist.
    EXPECT_EQ(newstrat::get_cache_stats().first, counters.first) << "nothing fitted again";
    EXPECT_EQ(info_buysell(strat.stratinfo.at("buysell")), stats) << "the same statistics handed on";
    ASSERT_EQ(strat.rangeindex.rangeidx().size(), 3u);
    EXPECT_EQ(strat.rangeindex.rangeidx()[1].ts, strat.rangeindex.rangeidx()[2].ts);
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 0.5);
}

TEST_F(NewRun, RefusedBeforeAnythingChanges) {
    newstrat::module_state().range_cur = -1;
    auto expect_untouched = [&](const std::string& what) {
        EXPECT_EQ(newstrat::module_state().range_cur, -1) << what;
        EXPECT_TRUE(strat.rangeindex.rangeidx().empty()) << what;
        EXPECT_TRUE(strat.pairdata.empty()) << what;
        EXPECT_EQ(strat.strat_getrange().s_range, "side") << what;
    };

    // Only the copy loses its BTC pair, so the later cases still run against the full dictionary.
    PairDict no_btc = pairs;
    no_btc.erase("BTC/USDT");
    EXPECT_THROW(strat.strat_execute(no_btc, "buy/backtest"), std::out_of_range);
    expect_untouched("no BTC/USDT");

    strat.config["reinvest"] = "25%";
    strat.config["startbalance_usdt"] = "0";
    EXPECT_THROW(run("buy/backtest"), StratConfigError);
    expect_untouched("start balance 0 with reinvest");
    strat.config["startbalance_usdt"] = "-5";
    EXPECT_THROW(run("sell/backtest"), StratConfigError);
    // A reinvest value that does not convert is refused while the values are read, before any
    // state changes.
    strat.config["reinvest"] = "lots%";
    strat.config["startbalance_usdt"] = "1000";
    EXPECT_THROW(run("buy/backtest"), StratConfigError);
    strat.config.erase("reinvest");
    // With the key missing, the earlier read throws std::out_of_range before the range logic runs.
    strat.config.erase("market_bear_trend");
    EXPECT_THROW(run("buy/backtest"), std::out_of_range);
    strat.config["market_bear_trend"] = "-0.5";
    // A coin limit must be a whole number, so 2.5 is refused.
    strat.config["side_maxcoins"] = "2.5";
    EXPECT_THROW(run("buy/backtest"), StratConfigError);
    expect_untouched("configuration");

    // A start balance of 0 without reinvest is no error: the budget is 0.
    strat.config["side_maxcoins"] = "2";
    strat.config["startbalance_usdt"] = "0";
    strat.setdebug(4);
    // The budget is 0 * 0.3 = 0, and the line's middle value is 0 / 5 = 0.
    EXPECT_TRUE(has_line(run("buy/backtest"), "Reinvest: factor  0, buybalance  0.0, new buybalance  0.0"));
}

TEST_F(NewRun, BtcPairWithoutCandles) {
    // The BTC pair has no candles, an amount of 0 and an empty data object. The run must still
    // print its check line at time 0.
    pairs.at("BTC/USDT") = std::make_shared<VTPair>("BTC/USDT", 0, nlohmann::json::object());
    strat.setdebug(2);
    const std::string out = run("check");
    EXPECT_EQ(out.rfind("\n19700101_00:00 - check strategy 'new'\n", 0), 0u) << out;
}

}  // namespace
}  // namespace vt
