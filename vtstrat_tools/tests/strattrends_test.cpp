// The shared trend passes: range-coin trends with their choice of "trend_l" and their means, and
// every pair's quadratic trend with its candle throttle. The searches' results are scripted
// through the trend cache (window and search entries), so every value is known exactly; the
// searches themselves are tested on their own.
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/format.hpp"
#include "vtstrat_base/tests/test_strategy.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_tools/strattrends.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::pair_of;
using testhelp::ts_of;

// Every test pair has this many rows, so its newest row is 29 and its newest time stamp is
// ts_of(29).
constexpr int kRows = 30;

// Closes repeat the cycle start + 0, 2, 4, 1, 3 every five rows; (i * 7) % 5 gives 0, 2, 4, 1, 3
// for i = 0 .. 4, so the fits see changing prices.
std::vector<double> closes(double start) {
    std::vector<double> out;
    for (int i = 0; i < kRows; ++i) out.push_back(start + ((i * 7) % 5));
    return out;
}

// Scripts the linear windows of a pair of kRows rows for the bounds 8 .. 16 (windows 8 and 12,
// the window of 12 the better one) and 4 .. 8 (window 4): the long and the short result.
void script_lin(CoinCache& cache, double long_trend, double long_r2, double short_trend, double short_r2) {
    // A linear window key carries the time stamp of the window's first row: for len 12 that is row
    // 30 - 1 - 12 = 17, so the window covers rows 17 .. 28.
    auto key = [](std::int64_t len) { return "l_" + std::to_string(ts_of(kRows - 1 - len)) + "_" + std::to_string(len); };
    cache.insert_or_assign(key(8), "9.0,-1.0");  // an r2 below 0 is never taken
    cache.insert_or_assign(key(12), repr(long_trend) + "," + repr(long_r2));
    cache.insert_or_assign(key(4), repr(short_trend) + "," + repr(short_r2));
}

class RangeCoinTrends : public ::testing::Test {
protected:
    // Long bounds 8 .. 16 give windows 8 and 12, and short bounds 4 .. 8 give window 4. A short
    // result is taken on a drop only when its r2 is above 0.2 and its trend is below -0.3.
    RangeCoinTrends() {
        strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_min", "8"}, {"len_max", "16"},
                                    {"len_short_min", "4"}, {"len_short_max", "8"},
                                    {"trend_short_min_r2", "0.2"}, {"trend_short_drop_limit", "-0.3"}});
        // All four pairs get identical closes, so only the scripted cache entries tell their
        // trends apart.
        for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC", "LTC/BTC"}) pairs.insert({name, pair_of(name, closes(100))});
    }
    testing::TestStrategy strat;
    PairDict pairs;
    CacheStats stats;
    testhelp::LogLines logs{"strattrends_test"};
};

TEST_F(RangeCoinTrends, ChoiceOfTheStoredResult) {
    struct Case {
        const char* name;
        ShortDrop drop;
        const char* drop_limit;
        double long_trend, long_r2, short_trend, short_r2;
        bool takes_short;
    };
    // The cases show the rule. The short result wins when its r2 is strictly above the long r2, or
    // on a drop when its r2 is above the minimum. With ShortDrop::trend a drop needs a trend
    // strictly below the limit; with ShortDrop::len it needs the short window (4) strictly below
    // the limit.
    const std::vector<Case> cases = {
        {"short r2 above the long r2", ShortDrop::trend, "-0.3", 0.5, 0.8, 0.7, 0.9, true},
        {"equal r2 keeps the long result", ShortDrop::trend, "-0.3", 0.5, 0.8, 0.7, 0.8, false},
        {"short trend below the drop limit, r2 above the minimum", ShortDrop::trend, "-0.3", 0.5, 0.8, -0.5, 0.5, true},
        {"short trend at the drop limit", ShortDrop::trend, "-0.3", 0.5, 0.8, -0.3, 0.5, false},
        {"short r2 at the minimum", ShortDrop::trend, "-0.3", 0.5, 0.8, -0.5, 0.2, false},
        {"drop by length: window 4 below 5", ShortDrop::len, "5", 0.5, 0.8, 0.7, 0.5, true},
        {"drop by length: window 4 not below 4", ShortDrop::len, "4", 0.5, 0.8, -0.7, 0.5, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that no pair data or window entry from the previous case is
        // read back.
        strat.pairdata.clear();
        strat.cache.clear();
        strat.config["trend_short_drop_limit"] = c.drop_limit;
        strat.strat_setrangecoins("ETH/BTC");
        script_lin(strat.cache["ETH/BTC"], c.long_trend, c.long_r2, c.short_trend, c.short_r2);
        // Under quadreg_lin a linear result has no curr_y, which the assertion below checks.
        range_coin_trends(strat, pairs, stats, {trendrules::quadreg_lin, c.drop}, log::get_logger("strattrends_test"));
        const StratPairDataPtr pd = strat.strat_getpairdata("ETH/BTC");
        ASSERT_TRUE(pd && pd->trend_l) << c.name;
        EXPECT_EQ(pd->trend_l->trend, c.takes_short ? c.short_trend : c.long_trend) << c.name;
        EXPECT_EQ(pd->trend_l->r2, c.takes_short ? c.short_r2 : c.long_r2) << c.name;
        // 12 is the scripted long winner (window 8 lost on its negative r2), and 4 is the only
        // short window.
        EXPECT_EQ(pd->trend_l->len, c.takes_short ? 4 : 12) << c.name;
        EXPECT_FALSE(pd->trend_l->curr_y.has_value());
    }
}

TEST_F(RangeCoinTrends, MeansWarningsAndHook) {
    script_lin(strat.cache["ETH/BTC"], 0.5, 0.8, 0.7, 0.9);
    script_lin(strat.cache["XRP/BTC"], 0.0, 0.6, -0.3, 0.6);  // long trend 0: no long mean
    script_lin(strat.cache["LTC/BTC"], -0.25, 0.4, 0.0, 0.5);  // short trend 0: no short mean
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_getpairdata("ETH/BTC")->trend_q = TrendQuad{1.5, 0.9, 40, 1.6, 0.1};
    strat.setdebug(3);
    // The double space yields an empty entry, and the lower-case entry is matched as ETH/BTC.
    // MISSING/BTC is not in the pair dictionary. ETH/BTC is listed twice.
    strat.strat_setrangecoins("eth/btc  XRP/BTC MISSING/BTC LTC/BTC ETH/BTC");

    std::vector<std::string> hooked;
    RangeTrends r;
    const std::string out = console_of([&] {
        r = range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("strattrends_test"),
                              [&](const std::string& name, const VTPair& pair) {
                                  EXPECT_EQ(pair.getpairname(), name);
                                  hooked.push_back(name);
                              });
    });
    // ETH twice, LTC: long; ETH twice, XRP: short.
    EXPECT_EQ(r.trend_all_long, 0.25);
    // Zero trends drop out of the means. Long: (0.5 + 0.5 - 0.25) / 3 = 0.25 and (0.8 + 0.8 + 0.4)
    // / 3. Short: (0.7 + 0.7 - 0.3) / 3 and (0.9 + 0.9 + 0.6) / 3.
    EXPECT_EQ(r.trend_all_long_r2, 0.6666666666666666);
    EXPECT_EQ(r.trend_all_short, 0.36666666666666664);
    EXPECT_EQ(r.trend_all_short_r2, 0.7999999999999999);
    // The startup line appears only at debug level 3. Each unfound name is warned about on the
    // console and again in the log.
    EXPECT_EQ(out,
              "\nDBG  calc_rangetrends(): startup (pairdict with 4 elements)\n"
              "warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!\n"
              "warning in calc_rangetrends(): rangecoin 'MISSING/BTC' not found in exchange coin pairs!\n");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "WARNING warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!",
                                "WARNING warning in calc_rangetrends(): rangecoin 'MISSING/BTC' not found in exchange "
                                "coin pairs!"}));
    // The hook runs once for each found entry, in the order of the string, repeats included.
    EXPECT_EQ(hooked, (std::vector<std::string>{"ETH/BTC", "XRP/BTC", "LTC/BTC", "ETH/BTC"}));
    // Four found entries with three scripted windows each: 4 * 3 = 12 entries read and none
    // fitted.
    EXPECT_EQ(stats.cache_old, 12);
    EXPECT_EQ(stats.cache_new, 0);

    const StratPairDataPtr eth = strat.strat_getpairdata("ETH/BTC");
    EXPECT_EQ(eth->trend_l->r2, 0.9);
    EXPECT_TRUE(eth->trend_q.has_value()) << "other keys stay";
    // XRP's short r2 equals its long r2, and its short trend of -0.3 is not below the drop limit,
    // so the long window stays.
    EXPECT_EQ(strat.strat_getpairdata("XRP/BTC")->trend_l->len, 12) << "equal r2, no drop: long";
    // LTC's short r2 of 0.5 beats its long r2 of 0.4.
    EXPECT_EQ(strat.strat_getpairdata("LTC/BTC")->trend_l->len, 4);
    EXPECT_EQ(strat.strat_getpairdata("BTC/USDT"), nullptr) << "not a range coin";
    // The three caches are those script_lin made; neither the empty name nor MISSING/BTC got one.
    EXPECT_EQ(strat.cache.size(), 3u) << "no cache for entries that are not pairs";
}

TEST_F(RangeCoinTrends, NoRangeCoinAndNoCache) {
    // An empty string still gives one empty name, which is warned about; with no trends at all
    // every mean is 0.
    strat.strat_setrangecoins("");
    const std::string out = console_of([&] {
        const RangeTrends r = range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("x"));
        EXPECT_EQ(r.trend_all_long, 0.0);
        EXPECT_EQ(r.trend_all_long_r2, 0.0);
        EXPECT_EQ(r.trend_all_short, 0.0);
        EXPECT_EQ(r.trend_all_short_r2, 0.0);
    });
    EXPECT_EQ(out, "warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!\n");

    strat.strat_loadconfigdict({{"cache_enable", "no"}});
    strat.strat_setrangecoins("ETH/BTC");
    range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("x"));
    EXPECT_TRUE(strat.cache.empty());
    // With the cache disabled the three windows are fitted and counted as new all the same, but
    // nothing is stored.
    EXPECT_EQ(stats.cache_new, 3) << "windows 8, 12 and 4 fitted";
    EXPECT_TRUE(strat.strat_getpairdata("ETH/BTC")->trend_l.has_value());
}

TEST_F(RangeCoinTrends, Errors) {
    // Each call below fails before any pair data or cache entry is written, as the last two checks
    // confirm.
    EXPECT_THROW(range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("x")), std::logic_error)
        << "range coins never set";
    strat.strat_setrangecoins("ETH/BTC");
    strat.config["trend_short_drop_limit"] = "low";
    EXPECT_THROW(range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("x")), StratConfigError);
    strat.config.erase("len_short_max");
    // A missing bound is an out_of_range; a bound that is not a whole number, such as "8.0", is a
    // config error.
    EXPECT_THROW(range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("x")), std::out_of_range);
    strat.config["len_short_max"] = "8.0";
    EXPECT_THROW(range_coin_trends(strat, pairs, stats, rangerules::quadreg, log::get_logger("x")), StratConfigError);
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.cache.empty());
}

// ---- Every pair's quadratic trend ----

TEST(QuadTrendsDue, FifthOfACandle) {
    PairDict pairs;
    pairs.insert({"ETH/BTC", pair_of("ETH/BTC", closes(100))});  // newest candle ts_of(29)
    const std::int64_t ts = ts_of(kRows - 1);
    struct Case {
        std::int64_t candleseconds, last;
        bool due;
    };
    // Due when the last run lies more than a fifth of a candle away, in either direction: 3600 / 5
    // = 720, 60 / 5 = 12, 86400 / 5 = 17280, 300 / 5 = 60.
    const std::vector<Case> cases = {
        {3600, ts, false},        {3600, ts - 720, false}, {3600, ts - 721, true}, {3600, ts + 720, false},
        {3600, ts + 721, true},   {3600, ts + 3600, true}, {3600, 0, true},        {60, ts - 12, false},
        {60, ts - 13, true},      {86400, ts - 17280, false}, {86400, ts - 17281, true}, {300, ts - 60, false},
        {300, ts - 61, true},
    };
    for (const Case& c : cases) {
        const std::optional<std::int64_t> due = quadtrends_due(pairs, c.candleseconds, c.last);
        EXPECT_EQ(due.has_value(), c.due) << c.candleseconds << " " << ts - c.last;
        if (due) {
            // When due, the result is the newest time stamp of the dictionary's first pair.
            EXPECT_EQ(*due, ts);
        }
    }
    // A first pair without rows gives the time stamp 0.
    PairDict empty_first;
    // A pair with no rows, inserted first.
    empty_first.insert({"ETH/BTC", std::make_shared<VTPair>("ETH/BTC", 0, nlohmann::json::object())});
    empty_first.insert({"XRP/BTC", pair_of("XRP/BTC", closes(100))});
    EXPECT_FALSE(quadtrends_due(empty_first, 3600, 0).has_value());
    EXPECT_EQ(quadtrends_due(empty_first, 3600, 721).value(), 0);

    // An empty dictionary and a candle length of 0 both throw.
    EXPECT_THROW(quadtrends_due(PairDict{}, 3600, 0), std::out_of_range);
    EXPECT_THROW(quadtrends_due(pairs, 0, 0), std::logic_error) << "no time table";
}

TEST(PairsQuadTrends, StoresEveryPairsResult) {
    testing::TestStrategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    PairDict pairs;
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"}) pairs.insert({name, pair_of(name, closes(100))});
    pairs.at("ETH/BTC")->setamount(1.25);
    // The search key carries the newest row's time stamp and the bounds 8 and 20. Its fields run
    // r2, trend, trend2, len, curvature.
    const std::string sumkey = "qs_" + std::to_string(ts_of(kRows - 1)) + "_8_20";
    strat.cache["BTC/USDT"].insert_or_assign(sumkey, "0.5,-0.25,-0.5,12,0.75");
    strat.cache["ETH/BTC"].insert_or_assign(sumkey, "0.987,1.23456,1.5,16,-2.0");
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_getpairdata("ETH/BTC")->trend_l = TrendLin{0.1, 0.2, 8, std::nullopt};
    CacheStats stats;

    strat.setdebug(2);
    const std::string out =
        console_of([&] { pairs_quadtrends(strat, pairs, 8, 20, stats, trendrules::quadreg_quad); });
    // At debug level 2 only the owned pair, ETH/BTC with amount 1.25, is printed; its trend is
    // rounded to two decimals.
    EXPECT_EQ(out, "  - owning  1.2500 ETH/BTC: trend 1.23, len 16, r2 0.987 (allowed: 1)\n");
    const TrendQuad btc = *strat.strat_getpairdata("BTC/USDT")->trend_q;
    EXPECT_EQ(btc.trend, -0.25);
    EXPECT_EQ(btc.r2, 0.5);
    EXPECT_EQ(btc.len, 12);
    EXPECT_EQ(btc.trend2, -0.5);
    EXPECT_EQ(btc.curvature, 0.75);
    const StratPairDataPtr eth = strat.strat_getpairdata("ETH/BTC");
    EXPECT_EQ(eth->trend_q->trend, 1.23456);
    EXPECT_EQ(eth->trend_q->len, 16);
    EXPECT_EQ(eth->trend_l->len, 8) << "other keys stay";
    // XRP/BTC had no coin cache: it got one and its windows 8, 12, 16, 20 were fitted.
    EXPECT_TRUE(strat.cache.at("XRP/BTC").contains(sumkey));
    EXPECT_EQ(stats.cache_new, 4);
    EXPECT_EQ(stats.cache_old, 0);

    strat.setdebug(1);
    // At debug level 1 nothing is printed.
    EXPECT_EQ(console_of([&] { pairs_quadtrends(strat, pairs, 8, 20, stats, trendrules::quadreg_quad); }), "");

    testing::TestStrategy nocache;
    // The strategy has no cache_enable, so the windows are fitted without being stored. The length
    // matches that of the cached run.
    pairs_quadtrends(nocache, pairs, 8, 20, stats, trendrules::quadreg_quad);
    EXPECT_TRUE(nocache.cache.empty());
    EXPECT_EQ(nocache.strat_getpairdata("XRP/BTC")->trend_q->len, strat.strat_getpairdata("XRP/BTC")->trend_q->len);
}

}  // namespace
}  // namespace vt
