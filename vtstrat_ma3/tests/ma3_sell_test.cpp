// The MA3 sell decision on strategy results set by hand: coin ranges, oscillator filter, range
// rule with the oscillator and band conditions, the sell orders and texts, the buys-and-sells
// count and the BTC rule.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "vtstrat_ma3/tests/run_helpers.hpp"

namespace vt {
namespace {

using testhelp::indi;
using testhelp::OrderRow;

// 16384 is 2^14, so coin prices chosen as powers of two give exact USDT values: 1/64 BTC is 256
// USDT.
constexpr double kBtcPrice = 16384.0;

// A market of three hourly candles with BTC/USDT at 16384 USDT and coins at fixed BTC prices,
// an MA3 strategy with the test configuration, and the sell decision's arguments.
class SellWorld {
public:
    // Every pair gets three equal candles. nowtime is the newest candle, and BTC starts with a
    // rising trend of 0.1.
    explicit SellWorld(const std::vector<std::pair<std::string, double>>& coins) {
        strat.strat_loadconfigdict(testhelp::ma3_config());
        strat.strat_getcrontab();
        testhelp::PriceMatrix m(std::vector<double>(3, kBtcPrice));
        for (const auto& [name, price] : coins) m.coin(name, std::vector<double>(3, price));
        pairs = m.pairs();
        nowtime = m.ts(2);
        btc_trend(0.1);
    }

    void btc_trend(double trend) {
        // BTC/USDT gets long and short trends of the given value and three neutral records, so the
        // BTC rule can read its trend.
        testhelp::set_results(strat, "BTC/USDT", {trend, 0.9, 60, 0.0}, {trend, 0.9, 20, 0.0}, nowtime,
                              {indi(0.5, 0.5), indi(0.5, 0.5), indi(0.5, 0.5)});
    }
    // A held coin with its trends and records (oldest first).
    void coin(const std::string& name, double amount, TrendLin trend_long, TrendLin trend_short,
              const std::vector<IndicatorRecord>& records) {
        // Sets the held amount on the pair, then stores the trends and records that the sell
        // decision reads.
        pairs.at(name)->setamount(amount);
        testhelp::set_results(strat, name, trend_long, trend_short, nowtime, records);
    }
    // The decision in a market range; the order list and the count start empty.
    double sell(int range_cur, double balance_usdt = 1000.0) {
        // Orders and stats are not cleared between calls on one world, so a second call appends to
        // the same list.
        strat.strat_setrange(range_cur, "", RangeTrends{});
        return strat.strat_execute_sell(pairs, balance_usdt, 0.0, orders, stats, nullptr).balance_usdt;
    }
    std::vector<std::string> infos() const {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.rfind("INFO ", 0) == 0) out.push_back(line.substr(5));
        return out;
    }

    testhelp::LogLines log{"vtstrat_ma3"};
    TradeMA3Strategy strat;
    PairDict pairs;
    std::int64_t nowtime = 0;
    TradeOrderList orders;
    BuySellStats stats;
};

// The three records of one coin with the bull and the side oscillator triples (new, old, old2).
std::vector<IndicatorRecord> records(std::vector<double> bull, std::vector<double> side, double ma3 = 1.0,
                                     double ema = 1.0, double bb_sma = 250.0, double bb_stddev = 2.5) {
    std::vector<IndicatorRecord> out;
    // Walks each triple from its last element back, so the oldest value comes first: {0.5, 0.4,
    // 0.3} gives records 0.3, 0.4, 0.5, a rising oscillator.
    for (int i = 2; i >= 0; --i)
        out.push_back(indi(bull[static_cast<std::size_t>(i)], side[static_cast<std::size_t>(i)], ma3, ema, bb_sma,
                           bb_stddev));
    return out;
}

TEST(MA3Sell, CoinRangesRulesAndConditions) {
    // ETH/BTC: 2 coins at 1/64 BTC, 256 USDT each. Thresholds: moon 1.0 (r2 0.9), bull 0.2
    // (r2 0.8), side -0.1; bull sells "below" 0.3; side bands at 10 %.
    struct Case {
        const char* what;
        int range_cur;
        double trend_long, r2_long, trend_short;
        std::vector<double> bull, side;
        double ma3, ema, bb_sma;
        StratConfig changes;
        const char* conditions;  // the conditions line of a sale, nullptr when the coin is kept
        const char* sellinfo;
    };
    const std::vector<double> low = {0.1, 0.1, 0.1};
    const std::vector<double> mid = {0.5, 0.5, 0.5};
    const std::vector<double> high = {0.9, 0.9, 0.9};
    const std::vector<double> rising = {0.5, 0.4, 0.3};
    const StratConfig side_above = {{"side_osc_sell_type", "above"}};
    // A value equal to a threshold keeps the higher range. Moon needs trend ≥ 1.0 and r2 ≥ 0.9, so
    // r2 0.85 falls to bull. ma3 equal to ema is not below it, and a band mean of 252 keeps the
    // side coin. In bear and badbear markets even a coin trend of 2.0 counts as bear.
    const std::vector<Case> cases = {
        {"moon at its thresholds", 1, 1.0, 0.9, 0.2, low, mid, 1, 1, 250, {}, nullptr, ""},
        {"moon trend without moon r2: bull, sold by its oscillator", 1, 1.0, 0.85, 0.5, low, mid, 1, 1, 250, {},
         "'coin range bull, both coin trends bull, don't sell'  OR  ('osc below fulfilled, sell'  AND  'coin not in "
         "side, doesn't matter')",
         "sell_bull"},
        {"bull, weak short trend, ma3 below ema", 1, 0.5, 0.9, 0.1, mid, mid, 0.99, 1, 250, {},
         "'coin range bull, ma3 below ema, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')", "sell_bull"},
        {"bull, weak short trend, ma3 equal to ema", 1, 0.5, 0.9, 0.1, mid, mid, 1, 1, 250, {}, nullptr, ""},
        {"bull, ma3 above ema, sold by its oscillator", 0, 0.5, 0.8, 0.1, low, mid, 1.01, 1, 250, {},
         "'coin range bull, ma3 below ema, sell'  OR  ('osc below fulfilled, sell'  AND  'coin not in side, doesn't "
         "matter')",
         "sell_bull"},
        {"side at its threshold, above the band threshold", 1, -0.1, 0.1, 0.5, low, high, 1, 1, 250, side_above,
         "'coin range side, don't sell'  OR  ('osc above fulfilled, sell'  AND  'price above side_bbhigh_sellval, "
         "buy')",
         "sell_side"},
        {"side, price at the band threshold", 0, 0.0, 0.1, 0.5, low, high, 1, 1, 252, side_above, nullptr, ""},
        {"side with the type off", 0, 0.0, 0.1, 0.5, low, high, 1, 1, 250, {}, nullptr, ""},
        {"bear coin in a bull market", 1, -0.2, 0.9, 0.5, mid, mid, 1, 1, 250, {},
         "'coin range bear, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')", "sell_bear"},
        {"bear market: moon trends are bear", -1, 2.0, 1.0, 2.0, mid, mid, 1, 1, 250, {},
         "'coin range bear, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')", "sell_bear"},
        {"badbear market, the filter cannot hold a bear coin", -2, 2.0, 1.0, 2.0, rising, rising, 1, 1, 250,
         {{"use_oscfilter", "yes"}}, "'coin range bear, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')",
         "sell_bear"},
        {"the filter holds a rising bull coin", 1, 0.5, 0.9, 0.1, rising, mid, 0.99, 1, 250,
         {{"use_oscfilter", "yes"}}, nullptr, ""},
        {"the filter compares strictly", 1, 0.5, 0.9, 0.1, {0.5, 0.4, 0.4}, mid, 0.99, 1, 250,
         {{"use_oscfilter", "yes"}},
         "'coin range bull, ma3 below ema, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')", "sell_bull"},
        {"the filter is off unless yes", 1, 0.5, 0.9, 0.1, rising, mid, 0.99, 1, 250, {{"use_oscfilter", "Yes"}},
         "'coin range bull, ma3 below ema, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')", "sell_bull"},
    };
    // Each case builds a fresh world.
    for (const Case& c : cases) {
        SellWorld w({{"ETH/BTC", 1.0 / 64}});
        // The changes are written straight into config, past the load checks.
        for (const auto& [key, value] : c.changes) w.strat.config[key] = value;
        w.coin("ETH/BTC", 2.0, {c.trend_long, c.r2_long, 40, 0.0}, {c.trend_short, 0.5, 12, 0.0},
               records(c.bull, c.side, c.ma3, c.ema, c.bb_sma));
        // The balance stays 1000: with the BTC trend at 0.1, the BTC from the sale is kept, not
        // sold for USDT.
        EXPECT_EQ(w.sell(c.range_cur), 1000.0) << c.what;
        if (!c.conditions) {
            EXPECT_TRUE(w.orders.empty()) << c.what;
            EXPECT_TRUE(w.infos().empty()) << c.what;
            EXPECT_TRUE(w.stats.empty()) << c.what;
            EXPECT_EQ(w.pairs.at("ETH/BTC")->getbuysellinfo().second, "") << c.what;
            continue;
        }
        testhelp::expect_orders(w.orders, {{"ETH/BTC", "sell", 2.0, 1.0 / 64, -1}});
        // 2 × 1/64 = 0.03125 BTC, and 0.03125 × 16384 = 512 USDT.
        const std::vector<std::string> expected = {"- selling 2.00000 ETH/BTC at 512.00, got 0.03125 btc",
                                                   std::string("  sell conditions: ") + c.conditions,
                                                   "- keeping 0.03125 btc because of btc_trend  0.10"};
        EXPECT_EQ(w.infos(), expected) << c.what;
        EXPECT_EQ(w.pairs.at("ETH/BTC")->getbuysellinfo().second, c.sellinfo) << c.what;
        // No buy info was set on the pair, so the count key is an empty buy part, a comma and the
        // sell reason.
        EXPECT_EQ(w.stats.at(std::string(",") + c.sellinfo), 1) << c.what;
    }
}

TEST(MA3Sell, DustAndBtcUsdtAreNotJudged) {
    // ETH/BTC is worth exactly the dust limit (10/256 coins at 256 USDT); XRP/BTC and BTC/USDT
    // have no strategy results at all, so judging them would fail.
    SellWorld w({{"ETH/BTC", 1.0 / 64}, {"XRP/BTC", 1.0 / 1024}});
    // 10/256 coins × 1/64 BTC × 16384 = 10 USDT. A value equal to the dust limit is not judged,
    // although the badbear range below would sell a judged coin.
    w.coin("ETH/BTC", 10.0 / 256, {-1, 1, 40, 0}, {-1, 1, 12, 0}, records({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}));
    // BTC/USDT's results are gone and nothing is held, so any read of them would throw. The empty
    // log shows that neither pair was judged.
    w.strat.pairdata.erase("BTC/USDT");
    w.pairs.at("BTC/USDT")->setamount(0.0);
    EXPECT_EQ(w.sell(-2), 1000.0);
    EXPECT_TRUE(w.orders.empty());
    EXPECT_TRUE(w.log.lines().empty());
    // BTC held far above the dust limit is left to the BTC rule.
    w.btc_trend(0.5);
    w.pairs.at("BTC/USDT")->setamount(1.0);
    w.sell(-2);
    EXPECT_TRUE(w.orders.empty());
    EXPECT_EQ(w.pairs.at("BTC/USDT")->getamount(), 1.0);
}

TEST(MA3Sell, SalesCountsAndTheBtcRule) {
    struct Case {
        const char* what;
        double btc_trend;
        double btc_held;
        std::vector<OrderRow> btc_order;  // after the two coin sales
        double balance_usdt;
        double btc_after;
        std::string last_info;
    };
    // In the falling case, (0.01 held + 0.002 from sales) × 16384 = 196.608 USDT is added to 1000.
    // In the trend 0.0 case, 0.002 × 16384 = 32.768 USDT is added.
    const std::vector<Case> cases = {
        {"rising BTC: the BTC of the sales stays", 0.1, 0.0, {}, 1000.0, 0.002,
         "- keeping 0.00200 btc because of btc_trend  0.10"},
        {"falling BTC: all BTC is sold", -0.1, 0.01, {{"BTC/USDT", "sell", 0.012, kBtcPrice, -1}}, 1196.608, 0.0,
         "- [got btc] selling 0.01200 BTC/USDT (price 16384.00 usdt) at 196.61 usdt"},
        {"a BTC trend of 0.0 counts as falling", 0.0, 0.0, {{"BTC/USDT", "sell", 0.002, kBtcPrice, -1}}, 1032.768, 0.0,
         "- [got btc] selling 0.00200 BTC/USDT (price 16384.00 usdt) at  32.77 usdt"},
    };
    for (const Case& c : cases) {
        // 0.5 ETH at 0.002 BTC and 10 XRP at 0.0001 BTC, both worth 16.384 USDT, in a bear market.
        SellWorld w({{"ETH/BTC", 0.002}, {"XRP/BTC", 0.0001}});
        w.btc_trend(c.btc_trend);
        w.pairs.at("BTC/USDT")->setamount(c.btc_held);
        // Only ETH carries a buy reason. Its sale is counted under "buy_bull,sell_bear", and XRP's
        // raises ",sell_bear" from 4 to 5.
        w.pairs.at("ETH/BTC")->setbuyinfo("buy_bull");
        const auto bear = records({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5});
        w.coin("ETH/BTC", 0.5, {-1, 1, 40, 0}, {-1, 1, 12, 0}, bear);
        w.coin("XRP/BTC", 10.0, {-1, 1, 40, 0}, {-1, 1, 12, 0}, bear);
        w.stats[",sell_bear"] = 4;  // counted before
        // Debug level 1 makes the decision print to the console as well as to the log.
        w.strat.setdebug(1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(w.sell(-1), c.balance_usdt) << c.what;
        const std::string console = testing::internal::GetCapturedStdout();

        std::vector<OrderRow> expected = {{"ETH/BTC", "sell", 0.5, 0.002, -1}, {"XRP/BTC", "sell", 10.0, 0.0001, -1}};
        expected.insert(expected.end(), c.btc_order.begin(), c.btc_order.end());
        testhelp::expect_orders(w.orders, expected);
        // The BTC from the sales is added to BTC/USDT's amount: 0 + 0.002 when kept, and nothing
        // left when all of it is sold.
        EXPECT_EQ(w.pairs.at("BTC/USDT")->getamount(), c.btc_after) << c.what;
        EXPECT_EQ(w.pairs.at("ETH/BTC")->getamount(), 0.5) << "a coin's own amount stays";
        EXPECT_EQ(w.pairs.at("XRP/BTC")->getbuysellinfo().second, "sell_bear");
        EXPECT_EQ(w.stats, (BuySellStats{{",sell_bear", 5}, {"buy_bull,sell_bear", 1}})) << c.what;

        const std::string conditions = "'coin range bear, sell'  OR  ('---'  AND  'coin not in side, doesn't matter')";
        // USDT amounts are right-aligned in six places, so 16.38 and 32.77 carry a leading space.
        const std::vector<std::string> infos = {"- selling 0.50000 ETH/BTC at  16.38, got 0.00100 btc",
                                                "  sell conditions: " + conditions,
                                                "- selling 10.00000 XRP/BTC at  16.38, got 0.00100 btc",
                                                "  sell conditions: " + conditions, c.last_info};
        EXPECT_EQ(w.infos(), infos) << c.what;
        // The console line writes "and" in lower case where the log writes "AND".
        const std::string console_conditions =
            "  sell conditions: 'coin range bear, sell'  OR  ('---'  and  'coin not in side, doesn't matter')\n";
        // When BTC is sold, the console puts a blank line before the sale line.
        const std::string last_console = c.btc_trend > 0.0 ? c.last_info + "\n\n" : "\n" + c.last_info + "\n\n";
        EXPECT_EQ(console, "- selling 0.50000 ETH/BTC at  16.38, got 0.00100 btc\n" + console_conditions +
                               "- selling 10.00000 XRP/BTC at  16.38, got 0.00100 btc\n" + console_conditions +
                               last_console)
            << c.what;
    }
}

TEST(MA3Sell, BtcRuleWithoutSales) {
    // Nothing held: the rule is not applied, not even its trend read.
    SellWorld none({});
    // With BTC/USDT's results erased, a read of its trend would throw.
    none.strat.pairdata.erase("BTC/USDT");
    EXPECT_EQ(none.sell(1), 1000.0);
    EXPECT_TRUE(none.orders.empty());
    EXPECT_TRUE(none.log.lines().empty());

    // BTC held and rising: kept as it is.
    SellWorld kept({});
    kept.pairs.at("BTC/USDT")->setamount(0.25);
    kept.sell(1);
    EXPECT_TRUE(kept.orders.empty());
    EXPECT_EQ(kept.pairs.at("BTC/USDT")->getamount(), 0.25);
    // The line reports the BTC gained from sales in this call, 0 here, not the 0.25 held.
    EXPECT_EQ(kept.infos(), std::vector<std::string>{"- keeping 0.00000 btc because of btc_trend  0.10"});

    // BTC worth exactly the dust limit and falling: nothing sold, nothing changed; the line
    // shows only at debug level 6.
    for (int level : {5, 6}) {
        SellWorld dust({});
        dust.btc_trend(-0.5);
        // 10/16384 BTC × 16384 = 10 USDT, exactly the dust limit; the line prints it as 0.00061
        // BTC.
        dust.pairs.at("BTC/USDT")->setamount(10.0 / kBtcPrice);
        dust.strat.setdebug(level);
        testing::internal::CaptureStdout();
        EXPECT_EQ(dust.sell(0), 1000.0);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(dust.orders.empty());
        EXPECT_EQ(dust.pairs.at("BTC/USDT")->getamount(), 10.0 / kBtcPrice);
        // Only debug level 6 prints the dust line; level 5 prints nothing.
        EXPECT_EQ(console, level == 6 ? "DBG  don't sell btc: btc amount  0.00061 below dustlevel\n" : "");
        EXPECT_TRUE(dust.log.lines().empty());
    }
}

TEST(MA3Sell, FilteredCoinShowsOnlyFromDebugLevel3) {
    for (int level : {2, 3}) {
        SellWorld w({{"ETH/BTC", 1.0 / 64}});
        w.strat.config["use_oscfilter"] = "yes";
        // ma3 0.99 below ema would sell this bull coin, but its bull oscillator rises 0.3, 0.4,
        // 0.5, so the filter holds it.
        w.coin("ETH/BTC", 2.0, {0.5, 0.9, 40, 0}, {0.1, 0.5, 12, 0}, records({0.5, 0.4, 0.3}, {0.5, 0.5, 0.5}, 0.99));
        w.strat.setdebug(level);
        testing::internal::CaptureStdout();
        w.sell(1);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(w.orders.empty());
        EXPECT_EQ(console.find("- keeping"), std::string::npos);
        const std::string line = local_time_text(w.nowtime, "%Y%m%d_%H:%M:%S") +
                                 " - ETH/BTC   : skipping coin sell because of osc_filter\n";
        // The skip line, stamped with nowtime in local time, shows at level 3 and not at 2. No
        // keeping line appears, as nothing was sold.
        EXPECT_EQ(console.find(line) != std::string::npos, level == 3) << console;
    }
}

TEST(MA3Sell, OscillatorKindsChooseTheRecordValues) {
    // The bull triple comes from the kind coin_bull_osc_type names: only bull_stoch is low.
    SellWorld w({{"ETH/BTC", 1.0 / 64}});
    // With "stoch" the sell test reads bull_stoch (0.1, below 0.3) and sells. With "rsi" it reads
    // 0.9 and keeps the coin.
    w.strat.config["coin_bull_osc_type"] = "stoch";
    auto recs = records({0.9, 0.9, 0.9}, {0.5, 0.5, 0.5});
    for (auto& r : recs) r.bull_stoch = 0.1;
    // Both trends are bull here, so only the oscillator can sell.
    w.coin("ETH/BTC", 2.0, {0.5, 0.9, 40, 0}, {0.5, 0.5, 12, 0}, recs);
    w.sell(1);
    testhelp::expect_orders(w.orders, {{"ETH/BTC", "sell", 2.0, 1.0 / 64, -1}});
    w.strat.config["coin_bull_osc_type"] = "rsi";
    // Orders accumulate in the world, so the list is cleared before the second call.
    w.orders.clear();
    w.sell(1);
    EXPECT_TRUE(w.orders.empty());
}

TEST(MA3Sell, Failures) {
    const auto plain = records({0.5, 0.5, 0.5}, {0.5, 0.5, 0.5});
    // A missing setting fails before any pair is looked at; the first missing one is named.
    {
        SellWorld w({});
        // Two keys are gone, but only side_osc_sell_type, the first one read, is named.
        w.strat.config.erase("side_osc_sell_type");
        w.strat.config.erase("dustlimit_usdt");
        try {
            w.sell(1);
            ADD_FAILURE();
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "missing configuration key 'side_osc_sell_type'");
        }
        w.strat.config["side_osc_sell_type"] = "off";
        // "off" as the sell type is accepted here, while "ten" as the dust limit fails to convert.
        w.strat.config["dustlimit_usdt"] = "ten";
        EXPECT_THROW(w.sell(1), StratConfigError);
    }
    // A sell type outside the table ends the program when a coin reaches its condition.
    {
        SellWorld w({{"ETH/BTC", 1.0 / 64}});
        // "Up" fails only when a coin reaches its sell condition. The program then exits with the
        // message on the console, before any order.
        w.strat.config["bull_osc_sell_type"] = "Up";
        w.coin("ETH/BTC", 2.0, {0.5, 0.9, 40, 0}, {0.5, 0.5, 12, 0}, plain);
        testing::internal::CaptureStdout();
        EXPECT_THROW(w.sell(1), ProgramExit);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown osc condition 'Up'\n");
        EXPECT_TRUE(w.orders.empty());
        EXPECT_EQ(w.sell(-1), 1000.0) << "a bear coin never reaches the type";
    }
    // An oscillator kind outside rsi, stoch, stochrsi fails even for a coin that is bull.
    {
        SellWorld w({{"ETH/BTC", 1.0 / 64}});
        // The side kind is checked for this bull coin too.
        w.strat.config["coin_side_osc_type"] = "macd";
        w.coin("ETH/BTC", 2.0, {0.5, 0.9, 40, 0}, {0.5, 0.5, 12, 0}, plain);
        EXPECT_THROW(w.sell(1), StratConfigError);
    }
    // Missing results of a coin that passes the screens.
    {
        SellWorld w({{"ETH/BTC", 1.0 / 64}});
        // The coin is held but has no trends or records, so the lookup of its pair data throws.
        w.pairs.at("ETH/BTC")->setamount(2.0);
        EXPECT_THROW(w.sell(1), std::out_of_range) << "no pair data";
        // With only two records, reading two candles back throws.
        w.coin("ETH/BTC", 2.0, {0.5, 0.9, 40, 0}, {0.5, 0.5, 12, 0}, {plain[1], plain[2]});
        EXPECT_THROW(w.sell(1), std::out_of_range) << "no record two candles back";
        auto missing = plain;
        // missing[2] is the newest record. Its band deviation is read although the long trend of
        // −0.5 makes this coin bear.
        missing[2].bb_stddev.reset();
        w.coin("ETH/BTC", 2.0, {-0.5, 0.9, 40, 0}, {0.5, 0.5, 12, 0}, missing);
        EXPECT_THROW(w.sell(1), std::out_of_range) << "every coin reads the band, also a bear one";
    }
    // No BTC/USDT among the pairs.
    {
        SellWorld w({{"ETH/BTC", 1.0 / 64}});
        // With BTC/USDT removed from the pairs, the decision throws std::out_of_range.
        w.pairs.erase("BTC/USDT");
        EXPECT_THROW(w.sell(1), std::out_of_range);
    }
}

}  // namespace
}  // namespace vt
