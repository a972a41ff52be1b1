// The stop-loss checks: stops hit and not hit, the side stop and take-profit, ATR mode, the
// falling-BTC test, the order list, the bull-market skip, statistics of backtest runs, and
// the explicit errors for a configuration or pair list the check cannot work with.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/exit.hpp"
#include "platform/log/log.hpp"
#include "platform/text/format.hpp"
#include "vtstrat_base/tests/test_strategy.hpp"

namespace {

using vt::PairList;
using vt::StratConfig;
using vt::TradeOrderList;
using vt::testing::make_pair;
using vt::testing::TestStrategy;

// A candle time that is a multiple of 4 hours: 2023-11-15 00:00:00 UTC.
constexpr std::int64_t kNow = 1700006400;

// Epoch seconds as "%Y%m%d_%H:%M:%S" in UTC.
std::string utc_text(std::int64_t t) {
    // The conversion goes through gmtime_r, so the text is UTC whatever TZ holds; a 32-byte buffer
    // fits the 17 characters the format yields, and kNow gives the stamp that DebugLinesOfAStopHit
    // expects.
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H:%M:%S", &tm);
    return buf;
}

// Five rows by default is what sl_candlecount 4 asks for: the short-array error reports an
// expectation of 5 rows for that setting.
std::vector<double> flat(double price, int rows = 5) { return std::vector<double>(rows, price); }

// `rows` prices on a straight line with slope `slope` per candle, ending at `last`.
std::vector<double> line(double last, double slope, int rows = 5) {
    // Row i lies (rows - 1 - i) steps before the last one, so line(29000, -500, 2) gives {29500,
    // 29000} and line(30000, 10) gives 29960 up to 30000.
    std::vector<double> out;
    for (int i = 0; i < rows; ++i) out.push_back(last - slope * (rows - 1 - i));
    return out;
}

// Only the name and price differ between stop-loss orders; summary checks the other fields.
struct Order {
    std::string pair;
    double price;
};

// EXPECT rather than ASSERT, so a wrong field is reported and the order is still recorded; the
// result keeps the order of the list the check returned.
std::vector<Order> summary(const TradeOrderList& orders) {
    std::vector<Order> out;
    for (const auto& o : orders) {
        // Every stop-loss order is an immediate sell of the whole holding at the given price.
        EXPECT_EQ(o.ordertype, "sell");
        EXPECT_EQ(o.orderamount, 0.0);
        EXPECT_EQ(o.ordercosts, -1.0);
        EXPECT_EQ(o.flags, vt::TradeOrder::IMMEDIATELY);
        out.push_back({o.orderpairname, o.orderprice});
    }
    return out;
}

// Used only for failure messages; each entry ends in a space, so the text has a trailing one.
std::string describe(const std::vector<Order>& orders) {
    std::string text;
    for (const auto& o : orders) text += o.pair + "@" + vt::repr(o.price) + " ";
    return text;
}

// Each test gets a fresh strategy loaded with the settings below: ATH stop at -10 %, side stop at
// -5 %, side take-profit at +4 %, BTC drop limit -0.5, dust limit 1 USDT and 1-hour candles.
class StopLoss : public ::testing::Test {
protected:
    // TZ is pinned to UTC so any local-time text the strategy prints agrees with utc_text.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        set({{"sl_usage", "yes"},
             {"dustlimit_usdt", 1.0},
             {"trend_short_drop_limit", "-0.5"},
             {"sl_candlecount", "4"},
             {"sl_side_tp", "4"},
             {"sl_loss", "-10"},
             {"sl_side_sl", "-5"},
             {"candle_length", "1h"},
             {"check_every4buy", "1h"},
             {"check_every4sell", "1h"},
             {"len_max", "10"}});
        // Reading the time table is what gives the bull-market skip its candle length;
        // ConfigurationTheCheckCannotUse shows the error when a strategy never calls it.
        strat.strat_getcrontab();
        // 0.01 BTC at 30000 is worth 300 USDT, well above the dust limit, and its flat prices keep
        // the falling-BTC test quiet.
        btc = make_pair("BTC/USDT", flat(30000.0), 0.01, kNow);
    }

    // Each call loads only the given keys and leaves earlier ones in place, so a test can change
    // one setting; removing a key needs strat.config.erase.
    void set(std::initializer_list<std::pair<const char*, vt::ConfigValue>> values) {
        StratConfig dict;
        for (const auto& [key, value] : values) dict[key] = value;
        strat.strat_loadconfigdict(dict);
    }

    // A held coin bought at no price in a bull market unless told otherwise.
    std::shared_ptr<vt::VTPair> coin(const std::string& name, std::vector<double> prices, double ath,
                                     int buyrange = 1, std::int64_t t_end = kNow) {
        // The amount of 10 makes the holding worth 10 x price, above the 1.0 dust limit for any
        // price over 0.1.
        auto pair = make_pair(name, prices, 10.0, t_end);
        // buyrange 1 marks a coin bought in a bull market, 0 one bought in a side market, -1 and
        // -99 other ranges; the side stop and take-profit only apply to coins not bought in a bull
        // market.
        pair->setath(ath);
        pair->setbuyrange(buyrange);
        return pair;
    }

    // graded picks strat_checkstoploss_new instead of the main check; everything printed to stdout
    // during the call ends up in console.
    TradeOrderList check(const PairList& pairs, const std::string& strattype = "stoploss/bot",
                         std::ostream* logfile = nullptr, bool graded = false) {
        ::testing::internal::CaptureStdout();
        TradeOrderList orders;
        try {
            orders = graded ? strat.strat_checkstoploss_new(pairs, strattype, logfile)
                            : strat.strat_checkstoploss(pairs, strattype, logfile);
        } catch (...) {
            console = ::testing::internal::GetCapturedStdout();
            throw;
        }
        console = ::testing::internal::GetCapturedStdout();
        return orders;
    }

    // Kept across cases of a test, so tests that loop reset the range, keys and statistics they
    // depend on.
    TestStrategy strat;
    std::shared_ptr<vt::VTPair> btc;
    std::string console;
};

// Only the exact lower-case "yes" turns the check on; with it off, an empty list without BTC/USDT
// returns no orders and throws nothing.
TEST_F(StopLoss, DisabledCheckNeedsNoOtherKey) {
    for (const char* usage : {"no", "Yes", "YES", ""}) {
        TestStrategy bare;
        StratConfig dict;
        dict["sl_usage"] = usage;
        bare.strat_loadconfigdict(dict);
        // Not even BTC/USDT is needed when the check is off.
        EXPECT_TRUE(bare.strat_checkstoploss({}, "stoploss/bot").empty()) << usage;
    }
    // A strategy with no configuration at all has no sl_usage key, and looking it up throws
    // out_of_range.
    TestStrategy missing;
    EXPECT_THROW(missing.strat_checkstoploss({btc}, "stoploss/bot"), std::out_of_range);
}

// ATH 100 with sl_loss -10 gives a stop at 90, and a sale needs a price strictly below it. The
// bull factor widens -10 to -15 (stop 85); sl_factor 2 widens it to -20 (stop 80). The side stop
// at 95 is kept for coins with buyrange 0 or -99.
TEST_F(StopLoss, PercentStopsOfAllTimeHigh) {
    struct Case {
        std::string name;
        int market;
        std::optional<std::string> sl_factor;
        int buyrange;
        double price;
        bool sold;
    };
    // ATH 100, sl_loss -10 %, sl_side_sl -5 %.
    const std::vector<Case> cases = {
        {"side, price at the stop", 0, {}, 1, 90.0, false},
        {"side, price below the stop", 0, {}, 1, 89.99, true},
        {"side stop ignored for a coin bought in a bull market", 0, {}, 1, 94.0, false},
        {"side stop of a coin bought in a side market", 0, {}, 0, 94.99, true},
        {"side stop of a coin never bought", 0, {}, -99, 94.99, true},
        {"side stop of a coin bought in a side market, at the side stop", 0, {}, 0, 95.0, false},
        {"bull widens the loss by 1.5", 1, {}, 1, 86.0, false},
        {"bull, below the widened stop", 1, {}, 1, 84.99, true},
        {"bull with sl_factor 1", 1, std::string("1"), 1, 89.99, true},
        {"bull with sl_factor 2", 1, std::string("2"), 1, 80.5, false},
        {"bull does not widen the side stop", 1, {}, 0, 94.99, true},
        {"bear", -1, {}, 1, 89.99, true},
    };
    for (const auto& c : cases) {
        // With sl_factor erased the bull market still widens by 1.5, as the "bull widens the loss
        // by 1.5" case shows.
        if (c.sl_factor) set({{"sl_factor", *c.sl_factor}});
        else strat.config.erase("sl_factor");
        // Only the market range is set here; the empty name and nullopt leave the rest to the
        // strategy.
        strat.strat_setrange(c.market, "", std::nullopt);
        auto xrp = coin("XRP/BTC", flat(c.price), 100.0, c.buyrange);
        // BTC/USDT goes first and is flat, so any order comes from the coin, followed by the
        // BTC/USDT sell at price 0.
        const auto orders = summary(check({btc, xrp}));
        if (c.sold) {
            ASSERT_EQ(orders.size(), 2u) << c.name << ": " << describe(orders);
            EXPECT_EQ(orders[0].pair, "XRP/BTC");
            EXPECT_EQ(orders[0].price, c.price);
            EXPECT_EQ(orders[1].pair, "BTC/USDT") << "a coin sell takes the BTC along";
            EXPECT_EQ(orders[1].price, 0.0) << "at the bid";
            // The sell reason is written back to the pair, so a coin that was not sold must keep
            // an empty reason.
            EXPECT_EQ(xrp->getbuysellinfo().second, "sell_sl") << c.name;
        } else {
            EXPECT_TRUE(orders.empty()) << c.name << ": " << describe(orders);
            EXPECT_EQ(xrp->getbuysellinfo().second, "") << c.name;
        }
    }
}

// The stop is ATH + sl_loss x ATR = 110 - 3 x 2 = 104, and price 100 is below it. Both log lines
// go to the given stream at debug level 4.
TEST_F(StopLoss, AtrModeStopsAtMultiplesOfTheAverageChange) {
    // Changes of 2 USDT per candle: ATR 2.0.
    const std::vector<double> prices = {100.0, 102.0, 100.0, 102.0, 100.0};
    set({{"sl_useatr", "yes"}, {"sl_loss", "-3"}});
    // The expected log stream below holds both lines written at this debug level.
    strat.setdebug(4);
    std::ostringstream log;
    auto xrp = coin("XRP/BTC", prices, 110.0);
    const auto orders = summary(check({btc, xrp}, "stoploss/bot", &log));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].pair, "XRP/BTC");
    EXPECT_EQ(log.str(),
              "- XRP/BTC   : market range 0, coin range 1\n"
              "- sl'ing XRP/BTC: ATH 110.0, SL 104.0 (ATR 2.0, sl -3.0), price 100.0\n");

    set({{"sl_loss", "-5"}});  // stop at 110 - 10 = 100: the price is not below it
    // Again strictly below is needed: 100 equals the stop of 110 - 5 x 2.
    EXPECT_TRUE(check({btc, coin("XRP/BTC", prices, 110.0)}).empty());
}

// Buy price 100 plus sl_side_tp 4 % gives the take-profit at 104, reached at or above it; the
// prices stay above both stops, 105 x 0.9 = 94.5 and 105 x 0.95 = 99.75. A bull market, a coin
// bought in a bull market and a buy price of 0 each prevent it.
TEST_F(StopLoss, SideTakeProfit) {
    struct Case {
        std::string name;
        int market;
        int buyrange;
        double buyprice;
        double price;
        bool sold;
    };
    // Bought at 100 in a side market, ATH 105: stops at 94.5 and 99.75, take-profit at 104.
    const std::vector<Case> cases = {
        {"gain of exactly sl_side_tp", 0, 0, 100.0, 104.0, true},
        {"gain just short of it", 0, 0, 100.0, 103.9, false},
        {"bear market", -2, -1, 100.0, 104.5, true},
        {"market bull", 1, 0, 100.0, 104.5, false},
        {"coin bought in a bull market", 0, 1, 100.0, 104.5, false},
        {"no buy price", 0, 0, 0.0, 104.5, false},
    };
    for (const auto& c : cases) {
        strat.strat_setrange(c.market, "", std::nullopt);
        auto xrp = coin("XRP/BTC", flat(c.price), 105.0, c.buyrange);
        xrp->setbuyprice(c.buyprice);
        xrp->setbuyinfo("buy_side");
        // Statistics are cleared so each sold case counts exactly one buy_side,sell_side_tp pair.
        strat.strat_clearinfo();
        // A backtest run, since only such runs store the buy/sell statistics.
        const auto orders = summary(check({btc, xrp}, "stoploss/backtest"));
        if (c.sold) {
            ASSERT_EQ(orders.size(), 2u) << c.name;
            EXPECT_EQ(orders[0].price, c.price) << c.name;
            EXPECT_EQ(xrp->getbuysellinfo().second, "sell_side_tp") << c.name;
            auto stats = vt::info_buysell(strat.stratinfo.at("buysell"));
            ASSERT_NE(stats, nullptr);
            // Statistics are keyed by the buy reason and the sell reason joined by a comma.
            EXPECT_EQ(stats->at("buy_side,sell_side_tp"), 1) << c.name;
        } else {
            EXPECT_TRUE(orders.empty()) << c.name << ": " << describe(orders);
        }
    }
}

// Bot run log of a take-profit at 104: the side-market line with buy price, coin price and the
// 94.5 stop, then a sell line whose SL is 1.001 x the price with sl -0.1.
TEST_F(StopLoss, RunLogOfTheSideTakeProfit) {
    strat.setdebug(4);
    auto xrp = coin("XRP/BTC", flat(104.0), 105.0, 0);
    xrp->setbuyprice(100.0);
    std::ostringstream log;
    ASSERT_EQ(check({btc, xrp}, "stoploss/bot", &log).size(), 2u);
    EXPECT_EQ(log.str(), "- XRP/BTC   : market range 0, coin range 0\n"
                         "-           : buyprice 100.000000, coinprice 104.000000, sl 94.500000\n"
                         "- sl'ing XRP/BTC: ATH 105.0, SL " +
                             vt::repr(1.001 * 104.0) + " (ATR 0.0, sl -0.1), price 104.0\n");
}

// The BTC trend is 100 x the fitted slope at the newest candle, 2a x 3 + b: for a = -0.0001 that
// is -0.03 with b = 0.0003 and -0.02 with b = 0.0004. In a bull market a = -0.001 gives -0.6,
// below the -0.5 limit, and a = -0.0001 gives -0.06. Only concave fits are sold.
TEST_F(StopLoss, FallingBtcIsSoldOnItsOwn) {
    struct Case {
        std::string name;
        int market;
        std::vector<double> prices;
        double amount;
        bool sold;
    };
    // The fit takes the newest 4 of 5 prices, at x = 0..3.
    auto parabola = [](double a, double b, double c) {
        // Value of the parabola at x = -1, a - b + c.
        std::vector<double> out = {c - b + a};  // x = -1, the row the fit leaves out
        for (int x = 0; x < 4; ++x) out.push_back(a * x * x + b * x + c);
        return out;
    };
    // Dust case: the newest price is -90 - 60 + 30000 = 29850, and 0.00003 x 29850 = 0.8955 is
    // below the 1.0 limit.
    const std::vector<Case> cases = {
        {"concave and falling fast", 0, parabola(-10.0, -20.0, 30000.0), 0.01, true},
        {"worth less than the dust limit", 0, parabola(-10.0, -20.0, 30000.0), 0.00003, false},
        {"concave, trend -0.03 outside a bull market", 0, parabola(-0.0001, 0.0003, 30000.0), 0.01, true},
        {"concave, trend -0.02 outside a bull market", 0, parabola(-0.0001, 0.0004, 30000.0), 0.01, false},
        {"convex and falling", -1, parabola(10.0, -100.0, 30000.0), 0.01, false},
        {"bull, trend below the drop limit", 1, parabola(-0.001, 0.0, 30000.0), 0.01, true},
        {"bull, trend above the drop limit", 1, parabola(-0.0001, 0.0, 30000.0), 0.01, false},
        {"flat", 0, flat(30000.0), 0.01, false},
    };
    for (const auto& c : cases) {
        strat.strat_setrange(c.market, "", std::nullopt);
        // BTC/USDT alone in the list, so a sale gives a single order at its newest price, not at
        // the bid.
        auto pair = make_pair("BTC/USDT", c.prices, c.amount, kNow);
        const auto orders = summary(check({pair}));
        if (c.sold) {
            ASSERT_EQ(orders.size(), 1u) << c.name;
            EXPECT_EQ(orders[0].pair, "BTC/USDT");
            EXPECT_EQ(orders[0].price, c.prices.back()) << "at its own price";
        } else {
            EXPECT_TRUE(orders.empty()) << c.name << ": " << describe(orders);
        }
    }
}

// ATH 30000 with -10 % puts the BTC stop at 27000, so 26000 is below it.
TEST_F(StopLoss, BtcStopAndBtcWithoutHolding) {
    // BTC/USDT below its own stop but holding nothing: no order of its own...
    auto empty_btc = make_pair("BTC/USDT", flat(26000.0), 0.0, kNow);
    empty_btc->setath(30000.0);
    EXPECT_TRUE(check({empty_btc}).empty());
    // ...yet it is examined: with a coin sold, the BTC/USDT sell carries its price.
    const auto orders = summary(check({empty_btc, coin("XRP/BTC", flat(80.0), 100.0)}));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].pair, "BTC/USDT");
    EXPECT_EQ(orders[1].price, 26000.0);
}

// ETH at 95 stays above its 90 stop and is bought in a bull market, so no side stop applies; XRP
// and ADA are sold in list order even though BTC/USDT is given last.
TEST_F(StopLoss, BtcFirstCoinsInListOrderBtcSellLast) {
    strat.setdebug(6);
    auto xrp = coin("XRP/BTC", flat(80.0), 100.0);
    auto eth = coin("ETH/BTC", flat(95.0), 100.0);
    auto ada = coin("ADA/BTC", flat(50.0), 100.0);
    const auto orders = summary(check({xrp, eth, ada, btc}));
    ASSERT_EQ(orders.size(), 3u) << describe(orders);
    EXPECT_EQ(orders[0].pair, "XRP/BTC");
    EXPECT_EQ(orders[1].pair, "ADA/BTC");
    EXPECT_EQ(orders[2].pair, "BTC/USDT");
    // Debug level 6 prints a line per examined pair, so the positions in console give the order of
    // examination.
    const auto btc_line = console.find("coin BTC/USDT");
    ASSERT_NE(btc_line, std::string::npos);
    EXPECT_LT(btc_line, console.find("coin XRP/BTC")) << "BTC/USDT is examined first";
    EXPECT_NE(console.find("\nDBG  btc trend "), std::string::npos);
}

// Both a list without BTC/USDT and an empty list lead to the same message and a ProgramExit with
// status 1.
TEST_F(StopLoss, WithoutBtcTheProgramIsAskedToEnd) {
    for (const PairList& pairs : {PairList{coin("XRP/BTC", flat(80.0), 100.0)}, PairList{}}) {
        try {
            check(pairs);
            FAIL() << "no exit request";
        } catch (const vt::ProgramExit& e) {
            EXPECT_EQ(e.status(), 1);
        }
        EXPECT_EQ(console, "\nInternal error - didn't get BTC/USDT in the list 'ownedpairs'\n\n");
    }
}

// 0.1001 x 10 = 1.001 is above the limit, so the pair is examined and sold at 10, far below its
// stop of 90.
TEST_F(StopLoss, DustIsPassedOver) {
    // Worth exactly the dust limit (0.1 * 10 = 1.0): not examined, although far below its stop.
    auto dust = make_pair("XRP/BTC", flat(10.0), 0.1, kNow);
    dust->setath(100.0);
    EXPECT_TRUE(check({btc, dust}).empty());
    dust->setamount(0.1001);
    EXPECT_EQ(check({btc, dust}).size(), 2u);
}

// Log records at INFO are collected in memory to compare with the console lines. The 4-hour grid
// of 1-hour candles with sl_skipcandles 3 is the step (3 + 1) x 3600 = 14400 s, and kNow divided
// by 14400 is a whole number.
TEST_F(StopLoss, BullMarketChecksOnlyEverySkipCandles) {
    auto memory = std::make_shared<vt::log::MemoryHandler>();
    vt::log::add_handler(memory);
    vt::log::get_logger("vtstrat_base").set_level(vt::log::INFO);
    strat.setdebug(4);
    struct Case {
        std::string name;
        int market;
        std::optional<std::string> skip;
        std::int64_t time;
        bool runs;
    };
    // 1-hour candles and sl_skipcandles 3: a bull-market check runs every 4 hours.
    const std::vector<Case> cases = {
        {"bull, on the 4-hour grid", 1, "3", kNow, true},
        {"bull, off the grid", 1, "3", kNow - 3600, false},
        {"bull, three hours later", 1, "3", kNow + 3 * 3600, false},
        {"side, off the grid", 0, "3", kNow - 3600, true},
        {"bull without sl_skipcandles", 1, {}, kNow - 3600, true},
        {"bull, sl_skipcandles 0", 1, "0", kNow - 3600, true},
    };
    for (const auto& c : cases) {
        if (c.skip) set({{"sl_skipcandles", *c.skip}});
        else strat.config.erase("sl_skipcandles");
        strat.strat_setrange(c.market, "", std::nullopt);
        // Records of the previous case are dropped so each case compares only its own messages.
        memory->clear();
        // The time of the check is the newest candle of the first pair of the list.
        auto xrp = coin("XRP/BTC", flat(50.0), 100.0, 1, c.time);
        auto btc_now = make_pair("BTC/USDT", flat(30000.0), 0.01, c.time);
        const auto orders = check({xrp, btc_now});
        const bool skipped = console.find("skip sl check") != std::string::npos;
        EXPECT_EQ(!orders.empty(), c.runs) << c.name;
        EXPECT_EQ(skipped, !c.runs) << c.name;
        // A skipped check prints only the startup, time, skip and finished lines; the log records
        // hold only the startup and skip messages.
        if (!c.runs) {
            EXPECT_EQ(console, "\nDBG  strat_checkstoploss: startup\n\n" + utc_text(c.time) +
                                   " - check stoploss\n"
                                   "DBG  strat_checkstoploss: skip sl check because of range bull\n"
                               "DBG  strat_checkstoploss: finished\n")
                << c.name;
            std::vector<std::string> messages;
            for (const auto& r : memory->records()) messages.push_back(r.message);
            EXPECT_EQ(messages, (std::vector<std::string>{"strat_checkstoploss: startup",
                                                          "strat_checkstoploss: skip sl check because of range bull"}))
                << c.name;
        }
    }
    // The handler is removed so later tests do not write into this test's memory log.
    vt::log::remove_handler(memory);
}

TEST_F(StopLoss, SkipCountsBeyondAnyTimeStampSkipEveryCandle) {
    // (sl_skipcandles + 1) x 3600 exceeds the range of whole numbers: no candle time stamp but 0
    // is a multiple of such a step.
    strat.strat_setrange(1, "bull", std::nullopt);
    strat.setdebug(4);
    for (const char* skip : {"9223372036854775807", "4611686018427387903", "2562047788015215"}) {
        set({{"sl_skipcandles", skip}});
        EXPECT_TRUE(check({btc, coin("XRP/BTC", flat(50.0), 100.0)}).empty()) << skip;
        EXPECT_NE(console.find("skip sl check"), std::string::npos) << skip;
    }
    // A step that still fits is tested as usual: kNow is no multiple of 2562047788015 x 3600.
    set({{"sl_skipcandles", "2562047788014"}});
    EXPECT_TRUE(check({btc, coin("XRP/BTC", flat(50.0), 100.0)}).empty());
    set({{"sl_skipcandles", "3"}});
    EXPECT_EQ(check({btc, coin("XRP/BTC", flat(50.0), 100.0)}).size(), 2u);
}

// The expected count is printed as the configured number itself, and XRP at 50, which would
// otherwise be sold below its stop of 90, produces no order.
TEST_F(StopLoss, CandleCountBeyondAnyArrayPassesThePairsOver) {
    set({{"sl_candlecount", "9223372036854775807"}});
    EXPECT_TRUE(summary(check({btc, coin("XRP/BTC", flat(50.0), 100.0)})).empty());
    EXPECT_NE(console.find("strat_checkstoploss: got only 5 last candles from expected 9223372036854775807 for pair "
                           "XRP/BTC!"),
              std::string::npos)
        << console;
}

// A null entry is rejected wherever it stands, before or after BTC/USDT.
TEST_F(StopLoss, EmptyEntryInThePairListIsAnError) {
    EXPECT_THROW(check({btc, nullptr}), std::invalid_argument);
    EXPECT_THROW(check({nullptr, btc}), std::invalid_argument);
}

// XRP at 80 and ETH at 70 are both below the 90 stop, so each run sells both along with BTC/USDT.
TEST_F(StopLoss, StatisticsAreStoredInBacktestRunsOnly) {
    auto make = [this] {
        auto xrp = coin("XRP/BTC", flat(80.0), 100.0);
        auto eth = coin("ETH/BTC", flat(70.0), 100.0);
        xrp->setbuyinfo("buy_bull");
        eth->setbuyinfo("buy_bull");
        return PairList{btc, xrp, eth};
    };
    ASSERT_EQ(check(make(), "stoploss/bot").size(), 3u);
    ASSERT_EQ(strat.stratinfo.count("buysell"), 1u);
    // A bot run still leaves a buysell entry, but one holding no value.
    EXPECT_TRUE(vt::info_is_none(strat.stratinfo.at("buysell"))) << "the bot keeps no statistics";

    ASSERT_EQ(check(make(), "stoploss/backtest").size(), 3u);
    auto stats = vt::info_buysell(strat.stratinfo.at("buysell"));
    ASSERT_NE(stats, nullptr);
    // Both sells share the reasons buy_bull and sell_sl, so they fall under one key with count 2.
    EXPECT_EQ(stats->size(), 1u);
    EXPECT_EQ(stats->at("buy_bull,sell_sl"), 2);
    const vt::StratInfoResult overview = strat.strat_getinfo("buysell");
    ASSERT_NE(overview.buysell(), nullptr);
    EXPECT_EQ(overview.buysell()->text, "Overview about buys and sells:\nbuy_bull,sell_sl: 2\n");

    // Held statistics are counted up in place, also in a run that does not store them.
    check(make(), "stoploss/bot");
    EXPECT_EQ(stats->at("buy_bull,sell_sl"), 4);
}

// XRP with 3 rows is passed over with the error lines, while ETH with 5 rows is examined and sold.
TEST_F(StopLoss, ShortCandleArraysArePassedOver) {
    auto short_coin = coin("XRP/BTC", flat(50.0, 3), 100.0);
    auto eth = coin("ETH/BTC", flat(50.0), 100.0);
    const auto orders = summary(check({btc, short_coin, eth}));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].pair, "ETH/BTC");
    EXPECT_EQ(console, "\nError:\n\n"
                       "strat_checkstoploss: got only 3 last candles from expected 5 for pair XRP/BTC!\n\n");
    // A short BTC/USDT is passed over too: no BTC test, but the coin sells still end with it.
    auto short_btc = make_pair("BTC/USDT", line(29000.0, -500.0, 2), 1.0, kNow);
    const auto orders2 = summary(check({short_btc, eth}));
    ASSERT_EQ(orders2.size(), 2u);
    EXPECT_EQ(orders2[1].price, 0.0);
}

// Each bad value goes into a fresh strategy that holds the fixture's settings plus that one key: a
// candle count of zero, a negative or non-integer one, a negative skip count, or a percent sign in
// sl_loss for the main check.
TEST_F(StopLoss, ConfigurationTheCheckCannotUse) {
    struct Case {
        std::string key;
        std::string value;
    };
    for (const Case& c : std::vector<Case>{{"sl_candlecount", "0"}, {"sl_candlecount", "-2"},
                                           {"sl_skipcandles", "-1"}, {"sl_candlecount", "4.0"},
                                           {"sl_loss", "-10%"}}) {
        TestStrategy s;
        s.strat_loadconfigdict(strat.config);
        StratConfig bad;
        bad[c.key] = c.value;
        s.strat_loadconfigdict(bad);
        EXPECT_THROW(s.strat_checkstoploss({btc}, "stoploss/bot"), vt::StratConfigError) << c.key << c.value;
    }
    // The bull-market skip needs the candle length of the time table.
    TestStrategy no_table;
    no_table.strat_loadconfigdict(strat.config);
    no_table.strat_setrange(1, "bull", std::nullopt);
    EXPECT_THROW(no_table.strat_checkstoploss({btc}, "stoploss/bot"), vt::StratConfigError);
    // A key that is absent, rather than invalid, throws out_of_range instead of StratConfigError.
    strat.config.erase("sl_side_tp");
    EXPECT_THROW(strat.strat_checkstoploss({btc}, "stoploss/bot"), std::out_of_range);
}

// Without cache_enable the check leaves the cache empty; with it, BTC/USDT gets an entry that is
// empty.
TEST_F(StopLoss, CacheEntryForBtcWhenCachingIsOn) {
    check({btc});
    EXPECT_TRUE(strat.cache.empty());
    set({{"cache_enable", "yes"}});
    check({btc});
    ASSERT_EQ(strat.cache.count("BTC/USDT"), 1u);
    EXPECT_TRUE(strat.cache.at("BTC/USDT").empty());
}

// 89.99 is just below the stop of 100 x (1 - 0.10) = 90.
TEST_F(StopLoss, DebugLinesOfAStopHit) {
    strat.setdebug(4);
    check({btc, coin("XRP/BTC", flat(89.99), 100.0)});
    EXPECT_EQ(console, "\nDBG  strat_checkstoploss: startup\n"
                       "\n20231115_00:00:00 - check stoploss\n"
                       "\nDBG  20231115_00:00:00 - coin XRP/BTC   :\n"
                       "- price 89.99000 below price_sl 90.00000 (sl limit -0.10, ath 100.00000)\n"
                       "DBG  strat_checkstoploss: order queue has 2 entries\n"
                       "DBG  strat_checkstoploss: finished\n");
}

// ---- The trend-graded variant ----

class GradedStopLoss : public StopLoss {
protected:
    // The graded check has no side stop, so sl_side_sl is removed; it also accepts the percent
    // form of sl_loss. The trend window is 4 candles with grades moon from 5 and bull from 1.
    void SetUp() override {
        StopLoss::SetUp();
        strat.config.erase("sl_side_sl");
        set({{"len_short_min", "4"},
             {"sl_trendcheckcandles", "4"},
             {"sl_trendcheck_moon", "5"},
             {"sl_trendcheck_bull", "1"},
             {"sl_loss", "-10%"},
             {"sl_factor", "1.5"}});
        // A rising BTC/USDT: the BTC test stays quiet.
        btc = make_pair("BTC/USDT", line(30000.0, 10.0), 0.01, kNow);
    }
};

// The loss is -10 % scaled by sl_factor 1.5 once per grade step: moon -22.5 (stop 77.5), bull -15
// (85), side -10 (90), bear -10 / 1.5 (93.33). The slopes give trends of 10, 2, 0.5 and -5.
TEST_F(GradedStopLoss, LossIsGradedByTheCoinsOwnTrend) {
    struct Case {
        std::string name;
        double slope;  // USDT per candle; trend = 100 x slope
        double price;
        bool sold;
    };
    // ATH 100, sl_loss -10 %, sl_factor 1.5: moon stop 77.5, bull 85, side 90, bear 93.33.
    // A falling coin's trend is 100 x its slope; with the intercept added it would grade moon.
    const std::vector<Case> cases = {
        {"moon, above its stop", 0.1, 77.6, false},   {"moon, below its stop", 0.1, 77.4, true},
        {"bull, above its stop", 0.02, 85.1, false},  {"bull, below its stop", 0.02, 84.9, true},
        {"side, above its stop", 0.005, 90.1, false}, {"side, below its stop", 0.005, 89.9, true},
        {"bear, above its stop", -0.05, 93.4, false}, {"bear, below its stop", -0.05, 93.3, true},
    };
    for (const auto& c : cases) {
        auto xrp = coin("XRP/BTC", line(c.price, c.slope), 100.0);
        const auto orders = summary(check({btc, xrp}, "stoploss/bot", nullptr, true));
        EXPECT_EQ(orders.size(), c.sold ? 2u : 0u) << c.name << ": " << describe(orders);
    }
}

// The debug line gives the grade, the trend of -5 from slope -0.05, the window length 4 and the
// bear loss -0.1 / 1.5.
TEST_F(GradedStopLoss, DebugLineNamesGradeAndTrend) {
    strat.setdebug(6);
    check({btc, coin("XRP/BTC", line(95.0, -0.05), 100.0)}, "stoploss/bot", nullptr, true);
    const std::string head = "\nDBG  XRP/BTC - range -1, trend ";
    const auto at = console.find(head);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_NEAR(std::stod(console.substr(at + head.size())), -5.0, 1e-9) << "100 x the slope, not the intercept";
    EXPECT_NE(console.find(", len 4, sl_coinloss " + vt::repr(-0.1 / 1.5) + "\n"), std::string::npos) << console;
}

// Same bear grade from a slope of -0.05; 89 is below even the side stop, so the coin is sold.
TEST_F(GradedStopLoss, TrendWindowOfAllTheRowsThereAre) {
    // Windows of 5 candles over arrays of 5 rows: the newest 5 rows are the whole array, and
    // the ATR has the 5 rows it needs.
    set({{"sl_trendcheckcandles", "5"}, {"len_short_min", "5"}});
    strat.setdebug(6);
    auto xrp = coin("XRP/BTC", line(89.0, -0.05), 100.0);
    const auto orders = summary(check({btc, xrp}, "stoploss/bot", nullptr, true));
    ASSERT_EQ(orders.size(), 2u) << describe(orders) << console;
    EXPECT_EQ(orders[0].pair, "XRP/BTC");
    EXPECT_EQ(console.find("Error"), std::string::npos) << console;
    const std::string head = "\nDBG  XRP/BTC - range -1, trend ";
    const auto at = console.find(head);
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_NEAR(std::stod(console.substr(at + head.size())), -5.0, 1e-9);
    EXPECT_NE(console.find(", len 5, sl_coinloss "), std::string::npos) << console;

    // A falling BTC/USDT over all its 5 rows is sold on its own outside a bull market.
    const auto falling = make_pair("BTC/USDT", line(29000.0, -10.0), 0.01, kNow);
    const auto btc_orders = summary(check({falling}, "stoploss/bot", nullptr, true));
    ASSERT_EQ(btc_orders.size(), 1u) << console;
    EXPECT_EQ(btc_orders[0].pair, "BTC/USDT");

    // A window longer than the array: the error lines, and the pair is passed over.
    set({{"sl_trendcheckcandles", "6"}});
    strat.setdebug(0);
    EXPECT_TRUE(check({btc, coin("XRP/BTC", line(80.0, -0.05), 100.0)}, "stoploss/bot", nullptr, true).empty());
    EXPECT_EQ(console, "\nError:\n\n"
                       "strat_checkstoploss: got only 5 last candles from expected 6 for pair XRP/BTC!\n\n");
}

// All four ways of writing -10 % give the same side stop at 90; only the ATR mode rejects the
// percent form.
TEST_F(GradedStopLoss, LossLevelForms) {
    for (const vt::ConfigValue& loss : {vt::ConfigValue("-10%"), vt::ConfigValue("-10"), vt::ConfigValue(-10.0),
                                        vt::ConfigValue("%-10%")}) {
        set({{"sl_loss", loss}});
        // Slightly rising coins: graded side, stop at 90 % of the ATH.
        EXPECT_EQ(check({btc, coin("XRP/BTC", line(89.9, 0.001), 100.0)}, "stoploss/bot", nullptr, true).size(), 2u)
            << loss.dump();
        EXPECT_TRUE(check({btc, coin("XRP/BTC", line(90.1, 0.001), 100.0)}, "stoploss/bot", nullptr, true).empty())
            << loss.dump();
    }
    set({{"sl_useatr", "yes"}, {"sl_loss", "-10%"}});
    EXPECT_THROW(check({btc}, "stoploss/bot", nullptr, true), vt::StratConfigError);
}

TEST_F(GradedStopLoss, NoSideStopNoBullSkipAndItsOwnBtcTest) {
    // A coin bought in a side market below 95 % of its ATH: no side stop here.
    EXPECT_TRUE(check({btc, coin("XRP/BTC", line(94.0, 0.001), 100.0, 0)}, "stoploss/bot", nullptr, true).empty());

    // Bull market off the 4-hour grid with sl_skipcandles 3: still checked.
    set({{"sl_skipcandles", "3"}});
    strat.strat_setrange(1, "bull", std::nullopt);
    auto late_btc = make_pair("BTC/USDT", flat(30000.0), 0.01, kNow - 3600);
    EXPECT_EQ(check({late_btc, coin("XRP/BTC", flat(70.0), 100.0, 1, kNow - 3600)}, "stoploss/bot", nullptr, true)
                  .size(),
              2u);

    struct Case {
        std::string name;
        int market;
        std::vector<double> prices;
        bool sold;
    };
    // BTC trend: 100 x the slope of the parabola at the newest candle, curvature not asked.
    const std::vector<Case> cases = {
        {"side, falling", 0, line(29000.0, -10.0), true},
        {"side, convex but falling at the end", 0, {30000.0, 29900.0, 29820.0, 29760.0, 29720.0}, true},
        {"side, rising", 0, line(29000.0, 10.0), false},
        {"bull, falling faster than the drop limit", 1, line(29000.0, -0.01), true},
        {"bull, falling slower than the drop limit", 1, line(29000.0, -0.004), false},
    };
    for (const auto& c : cases) {
        strat.strat_setrange(c.market, "", std::nullopt);
        const auto orders = summary(check({make_pair("BTC/USDT", c.prices, 0.01, kNow)}, "stoploss/bot", nullptr, true));
        if (c.sold) {
            ASSERT_EQ(orders.size(), 1u) << c.name;
            EXPECT_EQ(orders[0].price, c.prices.back());
        } else {
            EXPECT_TRUE(orders.empty()) << c.name << ": " << describe(orders);
        }
    }
}

// XRP at 104 reaches its take-profit from a buy price of 100, and ETH at 50 is below its stop, so
// each reason pair is counted once.
TEST_F(GradedStopLoss, StatisticsAndSideTakeProfit) {
    auto xrp = coin("XRP/BTC", flat(104.0), 105.0, 0);
    xrp->setbuyprice(100.0);
    xrp->setbuyinfo("buy_side");
    auto eth = coin("ETH/BTC", flat(50.0), 100.0);
    eth->setbuyinfo("buy_bull");
    const auto orders = summary(check({btc, xrp, eth}, "stoploss/backtest", nullptr, true));
    ASSERT_EQ(orders.size(), 3u);
    auto stats = vt::info_buysell(strat.stratinfo.at("buysell"));
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(vt::buysell_overview_text(*stats),
              "Overview about buys and sells:\nbuy_side,sell_side_tp: 1\nbuy_bull,sell_sl: 1\n");
}

// The graded check rejects a zero sl_factor, a zero len_short_min, a negative trend window and a
// zero candle count; an absent sl_factor throws out_of_range, and a list without BTC/USDT ends the
// program.
TEST_F(GradedStopLoss, ConfigurationTheCheckCannotUse) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"sl_factor", "0"}, {"len_short_min", "0"}, {"sl_trendcheckcandles", "-1"}, {"sl_candlecount", "0"}}) {
        TestStrategy s;
        s.strat_loadconfigdict(strat.config);
        StratConfig bad;
        bad[key] = value;
        s.strat_loadconfigdict(bad);
        EXPECT_THROW(s.strat_checkstoploss_new({btc}, "stoploss/bot"), vt::StratConfigError) << key;
    }
    strat.config.erase("sl_factor");
    EXPECT_THROW(strat.strat_checkstoploss_new({btc}, "stoploss/bot"), std::out_of_range);
    // Without BTC/USDT the program is asked to end, as in the main check.
    set({{"sl_factor", "1.5"}});
    EXPECT_THROW(check({coin("XRP/BTC", flat(80.0), 100.0)}, "stoploss/bot", nullptr, true), vt::ProgramExit);
}

}  // namespace
