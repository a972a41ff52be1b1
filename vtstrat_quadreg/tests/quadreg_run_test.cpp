// The strategy run of the quadratic-regression strategy on scripted markets: the pairs' quadratic
// trends and the range coin's linear trends are answered by entries of the trend cache, so the
// market range, the buy budget and every order are known exactly (worked out independently).
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_quadreg/tests/helpers.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_orders;
using testhelp::priced_pair;

constexpr int kRows = 70;  // the newest candle: 20231117_19:00:00 UTC

// Fixture for whole strategy runs: 10 BTC held at 200 USDT, the unheld range coin ETH/BTC, and a
// bull market by default, since the long trend 0.6 has the better fit and is at least the bull
// trend 0.5.
class QuadRegRun : public ::testing::Test {
protected:
    QuadRegRun() {
        // The range lives in quadreg::module_state(), apart from the strategy object, so it is
        // reset here and in the destructor to make each test's first run a switch from 0.
        quadreg::module_state().range_cur = 0;
        quadreg::module_state().s_range = "side";
        strat.strat_loadconfigdict(testhelp::quadreg_config());
        // Loaded over the shared test config. The range thresholds are binary fractions, so the
        // cases meet them exactly. Equity equals the start balance, so there is no growth and the
        // budget stays 1000 / 5 coins = 200 USDT.
        strat.strat_loadconfigdict({{"cache_enable", "yes"},
                                    {"market_bull_trend", "0.5"},
                                    {"market_side_trend", "0.0"},
                                    {"market_bear_trend", "-0.5"},
                                    {"trend_short_drop_limit", "-0.75"},
                                    {"equity", 1000.0},
                                    {"balance_usdt", 500.0},
                                    {"startbalance_usdt", 1000.0}});
        strat.strat_getcrontab();
        // ETH/BTC is the range coin, and its linear trends, scripted by market(), decide the
        // market range.
        strat.strat_setrangecoins("ETH/BTC");
        // 10 BTC with trend 0.1, r2 0.5 and length 40 give the "owning 10.0000 BTC/USDT" line and
        // the "btc trend 0.10 (len 40)" part of every range line.
        btc(10.0, {0.1, 0.5, 40, 0.1, 0.0});
        add("ETH/BTC", 0.05, 0.0, {0.0, 0.0, 40, 0.0, 0.0});
        market(0.6, 0.9, 0.1, 0.5);
    }
    ~QuadRegRun() override {
        quadreg::module_state().range_cur = 0;
        quadreg::module_state().s_range = "side";
    }
    // A pair at `price_btc` BTC (BTC at 200 USDT) with its long quadratic trend.
    std::shared_ptr<VTPair> add(const std::string& name, double price_btc, double amount, const TrendQuad& trend_q) {
        // Every row has the same BTC price, with BTC/USDT at 200, so a coin at 0.01 BTC is worth 2
        // USDT.
        auto pair = priced_pair(name, std::vector<double>(kRows, price_btc), {200.0});
        pair->setamount(amount);
        // insert_or_assign lets a later call replace a pair of the same name, amount included.
        pairs.insert_or_assign(name, pair);
        // The long quadratic trend is scripted for the 20 to 60 window; buyable() also scripts the
        // 8 to 20 short window.
        testhelp::script_quad(strat, *pair, 20, 60, trend_q);
        return pair;
    }
    void btc(double amount, const TrendQuad& trend_q) {
        auto pair = priced_pair("BTC/USDT", {}, std::vector<double>(kRows, 200.0));
        pair->setamount(amount);
        pairs.insert_or_assign("BTC/USDT", pair);
        testhelp::script_quad(strat, *pair, 20, 60, trend_q);
        // Zeroing the time of the last quadratic trend check makes the next run's check due, so
        // the newly scripted BTC trend is used.
        strat.last_trendcheck_quad = 0;
    }
    // The range coin's long and short linear trends.
    void market(double long_trend, double long_r2, double short_trend, double short_r2) {
        // at() needs the range coin, which the constructor adds before calling market().
        const VTPair& eth = *pairs.at("ETH/BTC");
        testhelp::script_lin(strat, eth, 20, 60, long_trend, long_r2);
        testhelp::script_lin(strat, eth, 8, 20, short_trend, short_r2);
    }
    // A coin that the buy decision takes: its long trend and its short-window check pass.
    std::shared_ptr<VTPair> buyable(const std::string& name) {
        // At 0.01 BTC = 2 USDT per coin, the long trend 0.5 with r2 0.9 and the same short-window
        // values make the buy decision take this coin.
        auto pair = add(name, 0.01, 0.0, {0.5, 0.9, 40, 0.5, 1.0});
        testhelp::script_quad(strat, *pair, 8, 20, {0.5, 0.9, 12, 0.5, 1.0});
        return pair;
    }
    // A held coin worth 200 USDT whose trend is `trend`.
    std::shared_ptr<VTPair> held(const std::string& name, double trend) {
        // 100 coins at 0.01 BTC are 1.0 BTC, that is 200 USDT.
        return add(name, 0.01, 100.0, {trend, 0.9, 40, trend, 0.0});
    }
    // A run that returns no order list counts as a failed expectation, and an empty list is
    // returned so the caller's checks still run.
    TradeOrderList run(const std::string& strattype) {
        std::optional<TradeOrderList> orders = strat.strat_execute(pairs, strattype);
        EXPECT_TRUE(orders.has_value());
        return orders ? *orders : TradeOrderList{};
    }

    TradeQuadRegStrategy strat;
    PairDict pairs;
};

TEST_F(QuadRegRun, MarketRange) {
    struct Case {
        const char* what;
        double long_trend, long_r2, short_trend, short_r2;
        double trend_all;
        int range;
        const char* s_range;
    };
    // The long trend is used unless the short one fits strictly better. Then at least 0.5 is bull,
    // at least 0.0 side, at least -0.5 bear, and lower is badbear. A short trend strictly below
    // the drop limit -0.75 forces badbear. Example: long 0.25 with r2 0.5 against short 0.75 with
    // r2 0.8 picks 0.75, which is bull.
    const std::vector<Case> cases = {
        {"long trend above the bull trend", 0.6, 0.9, 0.1, 0.5, 0.6, 1, "bull"},
        {"long trend at the bull trend", 0.5, 0.9, 0.1, 0.5, 0.5, 1, "bull"},
        {"short trend with the better fit", 0.25, 0.5, 0.75, 0.8, 0.75, 1, "bull"},
        {"equal fits take the long trend", 0.6, 0.8, 0.25, 0.8, 0.6, 1, "bull"},
        {"short trend at the drop limit", 0.6, 0.9, -0.75, 0.25, 0.6, 1, "bull"},
        {"short trend below the drop limit", 0.6, 0.9, -0.875, 0.25, -0.875, -2, "badbear"},
        {"side", 0.25, 0.9, 0.1, 0.5, 0.25, 0, "side"},
        {"at the side trend", 0.0, 0.0, -0.25, 0.0, 0.0, 0, "side"},
        {"bear at its trend", -0.5, 0.9, 0.1, 0.5, -0.5, -1, "bear"},
        {"badbear", -0.625, 0.9, 0.1, 0.5, -0.625, -2, "badbear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the range coin's trends are rescripted between cases; the previous case's range
        // stays in the module state.
        market(c.long_trend, c.long_r2, c.short_trend, c.short_r2);
        // A check run works out the range but places no orders.
        EXPECT_TRUE(run("check").empty());
        const StratRange range = strat.strat_getrange();
        EXPECT_EQ(range.i_range, c.range);
        EXPECT_EQ(range.s_range, c.s_range);
        ASSERT_TRUE(range.o_range.has_value());
        // A trend of 0.0 does not count: its means are 0.0.
        EXPECT_EQ(range.o_range->trend_all_long, c.long_trend);
        EXPECT_EQ(range.o_range->trend_all_long_r2, c.long_trend == 0.0 ? 0.0 : c.long_r2);
        EXPECT_EQ(range.o_range->trend_all_short, c.short_trend);
        EXPECT_EQ(range.o_range->trend_all_short_r2, c.short_r2);
        // The module state mirrors the range that strat_getrange() returns.
        EXPECT_EQ(quadreg::module_state().range_cur, c.range);
        EXPECT_EQ(quadreg::module_state().s_range, c.s_range);
        strat.setdebug(2);
        // A second check run at debug level 2 prints the range line. Its first figure is the
        // chosen trend, the second the short trend.
        const std::string out = console_of([&] { run("check"); });
        strat.setdebug(0);
        EXPECT_NE(out.find(format("--- range {0:s}, all trend {1:4.2f}/{2:4.2f}, btc trend 0.10 (len 40) ---",
                                  c.s_range, c.trend_all, c.short_trend)),
                  std::string::npos)
            << out;
    }
}

TEST_F(QuadRegRun, ConsoleAndLogByDebugLevel) {
    const std::string date = "\n20231117_19:00:00 - check strategy 'quadreg'\n";
    const std::string owning = "  - owning 10.0000 BTC/USDT: trend 0.10, len 40, r2 0.500 (allowed: 1)\n";
    const std::string rangeline = "--- range bull, all trend 0.60/0.10, btc trend 0.10 (len 40) --------------------\n";
    struct Case {
        int level;
        std::string out;
    };
    // Each level adds to the one below it. Levels 0 and 1 print nothing. Level 2 adds the date,
    // the owning line, the switch and the range line; level 3 adds the DBG trace; level 4 adds the
    // config figures and the reinvest line, whose 200.0 is 1000 / 5 coins.
    const std::vector<Case> cases = {
        {0, ""},
        {1, ""},
        {2, date + owning + "Switching range from 0 to bull\n" + rangeline},
        {3, "\nDBG  strat_execute: startup\n" + date + owning +
                "\nDBG  calc_rangetrends(): startup (pairdict with 2 elements)\n"
                "Switching range from 0 to bull\n" +
                rangeline +
                "DBG  strat_execute: order queue has 0 entries\n"
                "DBG  strat_execute: finished\n"},
        {4, "\nDBG  strat_execute: startup\n" + date +
                "\nDBG - strat_excute:\n"
                "      strat_type:         check\n"
                "      equity:             1000.0\n"
                "      balance_usdt:       500.0\n"
                "      startbalance_usdt:  1000.0\n"
                "      reinvest factor:    0.0%\n"
                "\nDBG - strat_execute: calculating the trends of all coins ...\n" +
                owning + "\nDBG  calc_rangetrends(): startup (pairdict with 2 elements)\n"
                "Switching range from 0 to bull\n" +
                rangeline +
                "Reinvest: factor  0, buybalance 200.0, new buybalance 200.0\n"
                "DBG  strat_execute: order queue has 0 entries\n"
                "DBG  strat_execute: finished\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Resetting the range and the trend check time makes every level start like a first run,
        // with a switch from 0 and the owning line.
        quadreg::module_state().range_cur = 0;
        strat.last_trendcheck_quad = 0;
        strat.setdebug(c.level);
        // Only the two INFO lines reach the log, the same at every debug level.
        testhelp::LogLines logs("vtstrat_quadreg");
        EXPECT_EQ(console_of([&] { run("check"); }), c.out);
        EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO strat_execute: startup",
                                                          "INFO strat_execute: finished with 0 orders"}));
    }
    // The same range again: no switch message.
    strat.setdebug(2);
    // The trend check time is not reset here, so the owning line is missing as well as the switch.
    EXPECT_EQ(console_of([&] { run("check"); }), date + rangeline);
    // A first run in side switches nothing; the next in bear names side's 0.
    quadreg::module_state().range_cur = 0;
    // Side is range 0, the same as range_cur after the reset, so no switch is reported.
    market(0.25, 0.9, 0.1, 0.5);
    EXPECT_EQ(console_of([&] { run("check"); }).find("Switching"), std::string::npos);
    market(-0.5, 0.9, 0.1, 0.5);
    // The old range is printed as its number and the new one by name.
    EXPECT_NE(console_of([&] { run("check"); }).find("Switching range from 0 to bear\n"), std::string::npos);
    market(-0.625, 0.9, 0.1, 0.5);
    // -1 is the bear range stored by the run before.
    EXPECT_NE(console_of([&] { run("check"); }).find("Switching range from -1 to badbear\n"), std::string::npos);
}

TEST_F(QuadRegRun, BuyBudget) {
    // Bull with 5 coins of a start balance of 1000: one buy of A/BTC at 2 USDT shows the budget
    // in its costs (budget / 2 USDT * 0.01 BTC).
    struct Case {
        const char* what;
        std::optional<std::string> reinvest;
        double equity;
        double costs;
    };
    // The costs match budget = 200 × (equity / 1000) ^ share, with the share capped at 50% and a
    // negative share read as 0. At 50% and equity 1500 the budget is 200 × √1.5 = 244.9 USDT, so
    // the cost is 244.9 / 2 × 0.01 = 1.2247 BTC. A share of 12.5 gives a factor of 1.5^0.125 =
    // 1.052, and equity 0 gives a budget of 0.
    const std::vector<Case> cases = {
        {"no reinvest key", std::nullopt, 1500.0, 1.0},
        {"80% is limited to 50%", "80%", 1500.0, 1.224744871391589},
        {"50%", "50%", 1500.0, 1.224744871391589},
        {"-5% is no reinvest", "-5%", 1500.0, 1.0},
        {"12.5 without a percent sign", "12.5", 1500.0, 1.0519895055086441},
        {"no growth", "50%", 1000.0, 1.0},
        {"equity 0", "10%", 0.0, 0.0},
    };
    buyable("A/BTC");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Erasing the key first keeps a case without a reinvest key free of the previous case's
        // value.
        strat.config.erase("reinvest");
        if (c.reinvest) strat.config["reinvest"] = *c.reinvest;
        strat.config["equity"] = c.equity;
        // A buy row has -1 where a sell row has the amount, and the BTC costs where a sell row has
        // -1.
        expect_orders(run("buy"), {{"A/BTC", "buy", -1, 0.01, c.costs}});
    }
    // The reinvest line shows the plain share and the scaled budget.
    strat.config["reinvest"] = "12.5";
    strat.config["equity"] = 1500.0;
    strat.setdebug(4);
    const std::string out = console_of([&] { run("check"); });
    EXPECT_NE(out.find("      reinvest factor:    12.5%\n"), std::string::npos);
    // 200 × 1.5^0.125 = 210.4; the factor is printed as the whole number 12.
    EXPECT_NE(out.find("Reinvest: factor 12, buybalance 200.0, new buybalance 210.4\n"), std::string::npos);

    // No coin limit, bear and badbear: a budget of 0.0, nothing bought, no reinvest line.
    strat.config["bull_maxcoins"] = "0";
    const std::string none = console_of([&] { EXPECT_TRUE(run("buy").empty()); });
    EXPECT_EQ(none.find("Reinvest:"), std::string::npos);
    strat.config["bull_maxcoins"] = "5";
    strat.setdebug(0);
    // A long trend of -0.5 is bear, where nothing is bought.
    market(-0.5, 0.9, 0.1, 0.5);
    EXPECT_TRUE(run("buy").empty());
}

TEST_F(QuadRegRun, KindsOfRun) {
    // H/BTC's falling trend -1.0 gets it sold by a sell decision, and A/BTC is taken by a buy
    // decision.
    held("H/BTC", -1.0);
    buyable("A/BTC");
    struct Case {
        const char* strattype;
        std::vector<testhelp::OrderRow> orders;
        bool stats_stored;
    };
    const testhelp::OrderRow sale{"H/BTC", "sell", 100.0, 0.01, -1};
    const testhelp::OrderRow buy{"A/BTC", "buy", -1, 0.01, 1.0};
    // The run type joins its steps with '/'. "sell" and "buy" run those decisions, "backtest" also
    // stores the buy/sell statistics, and "stoploss/bot" gives no orders.
    const std::vector<Case> cases = {
        {"sell", {sale}, false},
        {"buy", {buy}, false},
        {"sell/buy", {sale, buy}, false},
        {"sell/backtest", {sale}, true},
        {"buy/backtest", {buy}, true},
        {"stoploss/bot", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strattype);
        // Clearing the info keeps one case's statistics out of the next.
        strat.strat_clearinfo();
        strat.config["balance_usdt"] = "500.0";
        testhelp::LogLines logs("vtstrat_quadreg");
        expect_orders(run(c.strattype), c.orders);
        // The balance comes back as a number; the BTC kept by the sale is put back.
        EXPECT_TRUE(strat.config.at("balance_usdt").is_number_float());
        // The BTC trend 0.1 keeps the sale's BTC rather than selling it for USDT, so the balance
        // stays at 500.0.
        EXPECT_EQ(strat.config.at("balance_usdt").get<double>(), 500.0);
        EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 10.0);
        EXPECT_EQ(logs.lines().back(), format("INFO strat_execute: finished with {} orders", c.orders.size()));
        const StratInfoValue stats = strat.stratinfo.at("buysell");
        if (!c.stats_stored) {
            EXPECT_TRUE(info_is_none(stats));
            continue;
        }
        ASSERT_NE(info_buysell(stats), nullptr);
        // H/BTC has no buy info, so its sale counts under ",sell_bull", with nothing before the
        // comma; a buy adds no entry.
        const BuySellStats want =
            c.orders.empty() || c.orders[0].type == "buy" ? BuySellStats{} : BuySellStats{{",sell_bull", 1}};
        EXPECT_EQ(*info_buysell(stats), want);
    }
    // Backtest runs add up their statistics.
    strat.strat_clearinfo();
    // Each backtest run adds to the stored count: 1 + 1 = 2.
    run("sell/backtest");
    run("sell/backtest");
    EXPECT_EQ(info_buysell(strat.stratinfo.at("buysell"))->at(",sell_bull"), 2);
}

TEST_F(QuadRegRun, DumpSellsEverything) {
    held("H/BTC", 1.0);  // rising: sold only in a dump
    struct Case {
        const char* what;
        const char* drop_limit;
        double short_trend;
        std::optional<std::string> sell_all;
        bool sold;
    };
    // A long trend of -0.625 is badbear. A dump needs the short trend strictly below the drop
    // limit and "sell_all_at_dump" equal to exactly "yes". The short trend 0.0 is below the limit
    // 0.25, but a trend of exactly 0.0 does not count, so it makes no dump.
    const std::vector<Case> cases = {
        {"dump", "-0.75", -0.875, "yes", true},
        {"capital Y", "-0.75", -0.875, "Yes", false},
        {"trailing blank", "-0.75", -0.875, "yes ", false},
        {"key absent", "-0.75", -0.875, std::nullopt, false},
        {"market trend exactly 0.0", "0.25", 0.0, "yes", false},
        {"short trend at the drop limit", "-0.75", -0.75, "yes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        strat.config["trend_short_drop_limit"] = c.drop_limit;
        strat.config.erase("sell_all_at_dump");
        if (c.sell_all) strat.config["sell_all_at_dump"] = *c.sell_all;
        market(-0.625, 0.9, c.short_trend, 0.25);
        const TradeOrderList orders = run("sell");
        if (c.sold)
            expect_orders(orders, {{"H/BTC", "sell", 100.0, 0.01, -1}});
        else
            EXPECT_TRUE(orders.empty());
    }
}

TEST_F(QuadRegRun, SellThenBuyWithTheBitcoinOfTheSales) {
    // BTC falls: the coin sale's 1.0 BTC and the 1.0 held go to USDT (balance 900); the buy then
    // tops up 1.005 BTC against that sale, which leaves 0.995 BTC to sell, and 699 USDT.
    btc(1.0, {-0.5, 0.9, 40, -0.5, 0.0});
    held("H/BTC", -1.0);
    buyable("A/BTC");
    // Level 1 prints each order line, and the log gets the startup and finished lines around them.
    strat.setdebug(1);
    testhelp::LogLines logs("vtstrat_quadreg");
    TradeOrderList orders;
    const std::string out = console_of([&] { orders = run("sell/buy"); });
    // The 2.0 BTC sale and the 1.005 BTC top-up come out as one sell of their difference; in
    // floating point that is 0.9950000000000001.
    expect_orders(orders, {{"H/BTC", "sell", 100.0, 0.01, -1},
                           {"BTC/USDT", "sell", 0.9950000000000001, 200.0, -1},
                           {"A/BTC", "buy", -1, 0.01, 1.0}});
    // The 900 USDT from the BTC sale less the 201 USDT top-up leaves 699.
    EXPECT_EQ(strat.config.at("balance_usdt").get<double>(), 699.0);
    // The amount booked during the run is set back to the 1.0 held before it.
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 1.0);
    EXPECT_EQ(out,
              "- [tr=-1.00] selling 100.00000 H/BTC at 200.00, got 1.00000 btc\n"
              "\n- [tr=-0.50] [got btc] selling 2.00000 BTC/USDT (price   200.00 usdt) at 400.00 usdt\n\n"
              "\n- we need 1.00000 btc to do 1 buys (having 0.00000 btc already)\n"
              "- [tr=-0.50] buying 1.00500 BTC/USDT (price    2e+02 usdt) at 201.00 usdt\n\n"
              "- [tr=0.50/0.90] buying 100.00000 A/BTC at 200.00 usd\n");
    EXPECT_EQ(logs.lines().front(), "INFO strat_execute: startup");
    EXPECT_EQ(logs.lines().back(), "INFO strat_execute: finished with 3 orders");
}

TEST_F(QuadRegRun, Errors) {
    // A start balance of 0 or a negative growth cannot scale the budget.
    strat.config["reinvest"] = "10%";
    strat.config["startbalance_usdt"] = 0.0;
    // With a reinvest share set, a start balance of 0 and a negative equity both throw
    // std::domain_error from the budget scaling.
    EXPECT_THROW(run("check"), std::domain_error);
    strat.config["startbalance_usdt"] = 1000.0;
    strat.config["equity"] = -5.0;
    EXPECT_THROW(run("check"), std::domain_error);
    strat.config["equity"] = 1000.0;
    strat.config["reinvest"] = "ten%";
    // A reinvest value that does not parse as a number, with or without '%', throws
    // StratConfigError.
    EXPECT_THROW(run("check"), StratConfigError);
    strat.config["reinvest"] = "%";
    EXPECT_THROW(run("check"), StratConfigError);
    strat.config.erase("reinvest");

    // Each of these keys is required: without it the run throws std::out_of_range. The saved value
    // is then put back so the next key is tried alone.
    for (const char* key : {"equity", "balance_usdt", "trend_short_drop_limit", "side_maxcoins", "market_bear_trend",
                            "startbalance_usdt"}) {
        const ConfigValue value = strat.config.at(key);
        strat.config.erase(key);
        EXPECT_THROW(run("check"), std::out_of_range) << key;
        strat.config[key] = value;
    }
    // A coin limit must be a whole number, so "2.5" is a config error.
    strat.config["bull_maxcoins"] = "2.5";
    EXPECT_THROW(run("check"), StratConfigError);
    strat.config["bull_maxcoins"] = "5";
    PairDict no_btc;
    no_btc.insert({"ETH/BTC", pairs.at("ETH/BTC")});
    // The run needs BTC/USDT in the pair dictionary and throws std::out_of_range without it.
    EXPECT_THROW(strat.strat_execute(no_btc, "check"), std::out_of_range);

    // An error in the buy decision: the balance is not written back and the sell decision's
    // booking into BTC/USDT stays; no statistics are stored.
    held("H/BTC", -1.0);
    strat.last_trendcheck_quad = 0;  // its trend is due
    // Without bull_trend, the buy decision throws after the sell decision has run.
    strat.config.erase("bull_trend");
    strat.config["balance_usdt"] = "500.0";
    strat.strat_clearinfo();
    EXPECT_THROW(run("sell/buy/backtest"), std::out_of_range);
    // The balance keeps its string form because it is not written back.
    EXPECT_EQ(strat.config.at("balance_usdt"), "500.0");
    // The 10 BTC held plus the 1.0 BTC from the H/BTC sale stay booked as 11.
    EXPECT_EQ(pairs.at("BTC/USDT")->getamount(), 11.0);
    EXPECT_TRUE(info_is_none(strat.stratinfo.at("buysell")));
}

}  // namespace
}  // namespace vt
