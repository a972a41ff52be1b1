// MA3 linear trends with the market trend of the range coins, and MA3 quadratic trends.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {
namespace {

using testhelp::kHour;
using testhelp::kTs0;
using testhelp::Market;

// Builds n closes that move by `step` per candle, plus a repeating bump of 0, 2, 4, 1 or 3 percent
// of `start` taken from (i * 7) % 5, so the series is never a straight line; for start 26000 and
// step 15, the second close is 26000 + 15 + 520 = 26535.
std::vector<double> rising(int n, double start, double step) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(start + step * i + ((i * 7) % 5) * 0.01 * start);
    return out;
}

// Four markets of 200 rows, each seen through a window of 150 rows (rows 0 to 149), with ETH/BTC
// and LTC/BTC as the range coins; XRP/BTC and BTC/USDT get trends but never enter the means.
class MA3Trends : public ::testing::Test {
protected:
    MA3Trends() {
        strat.strat_loadconfigdict({{"len_min", "40"}, {"len_max", "80"}, {"len_short_min", "12"},
                                    {"len_short_max", "24"}});
        // The range coins are given in lower case, and the means still come from ETH/BTC and
        // LTC/BTC, so the matching ignores case.
        strat.strat_setrangecoins("eth/btc ltc/btc");
        add("BTC/USDT", rising(200, 26000.0, 15.0));
        add("ETH/BTC", rising(200, 1500.0, -0.5));
        add("LTC/BTC", rising(200, 70.0, 0.05));
        add("XRP/BTC", rising(200, 0.5, 0.001));
    }
    // Each Market sits behind a unique_ptr, so it keeps its address as the vector grows.
    void add(const std::string& name, const std::vector<double>& closes) {
        markets.push_back(std::make_unique<Market>(name, closes));
        pairs.insert({name, markets.back()->pair(0, 150)});
    }
    // Moves every pair's window on to end with row `end` - 1.
    void move_to(std::int64_t end) {
        // Relies on `pairs` keeping insertion order, so its i-th entry belongs to markets[i];
        // move_to(151), for example, shows rows 1 to 150.
        for (std::size_t i = 0; i < markets.size(); ++i)
            markets[i]->window(*(pairs.begin() + static_cast<std::ptrdiff_t>(i))->second, end - 150, end);
    }

    TradeMA3Strategy strat;
    std::vector<std::unique_ptr<Market>> markets;
    PairDict pairs;
};

TEST_F(MA3Trends, EveryPairGetsItsTrendsAndTheRangeCoinsMakeTheMeans) {
    const auto before = ma3::get_cache_stats();
    const RangeTrends r = strat.calc_trends_lin(pairs);
    // 4 pairs times 13 windows gives 52 windows computed, none of them read from a cache.
    EXPECT_EQ(ma3::get_cache_stats().first - before.first, 4 * (10 + 3)) << "windows 40 .. 76 and 12, 16, 20";
    for (const auto& [name, pair] : pairs) {
        const StratPairDataPtr pd = strat.strat_getpairdata(name);
        ASSERT_TRUE(pd && pd->trend_l && pd->trend_s) << name;
        EXPECT_FALSE(pd->indicators.has_value());
        EXPECT_FALSE(pd->trend_q.has_value());
        // Recomputing without a cache, over the same long bounds, must match the stored long
        // result exactly.
        const TrendLin direct = ma3::checktrend_lin(*pair, strat.config, nullptr, 40, 80);
        EXPECT_EQ(pd->trend_l->trend, direct.trend);
        EXPECT_EQ(pd->trend_l->curr_y, direct.curr_y);
    }
    const auto& eth = *strat.strat_getpairdata("ETH/BTC");
    const auto& ltc = *strat.strat_getpairdata("LTC/BTC");
    ASSERT_NE(eth.trend_l->trend, 0.0);
    // The long mean over ETH and LTC only; the ASSERT above ensures a zero ETH trend cannot make
    // this check pass trivially.
    EXPECT_EQ(r.trend_all_long, (eth.trend_l->trend + ltc.trend_l->trend) / 2.0);
    EXPECT_EQ(r.trend_all_long_r2, (eth.trend_l->r2 + ltc.trend_l->r2) / 2.0);
    EXPECT_EQ(r.trend_all_short, (eth.trend_s->trend + ltc.trend_s->trend) / 2.0);
    EXPECT_EQ(r.trend_all_short_r2, (eth.trend_s->r2 + ltc.trend_s->r2) / 2.0);
    // The newest row of the window [0, 150) is row 149, so the check is stamped at its time.
    EXPECT_EQ(strat.last_trendcheck_lin, kTs0 + 149 * kHour);
    // Caching is off unless cache_enable is set, so nothing is stored even though every window was
    // searched.
    EXPECT_TRUE(strat.get_cache().empty()) << "caching is off";

    // The same candle again: no search, the stored results averaged to the same four values.
    const auto stats = ma3::get_cache_stats();
    const TrendLin eth_long = *eth.trend_l;
    // Same newest candle as the last check: calc_rangetrends only averages the stored records, and
    // the counters stay unchanged.
    const RangeTrends again = strat.calc_rangetrends(pairs);
    EXPECT_EQ(ma3::get_cache_stats(), stats);
    EXPECT_EQ(again.trend_all_long, r.trend_all_long);
    EXPECT_EQ(again.trend_all_short_r2, r.trend_all_short_r2);
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->trend, eth_long.trend);

    // A new candle computes again.
    move_to(151);
    // The newest time stamp moves to row 150 and differs from last_trendcheck_lin, so every window
    // is searched again.
    strat.calc_trends_lin(pairs);
    EXPECT_EQ(strat.last_trendcheck_lin, kTs0 + 150 * kHour);
    EXPECT_GT(ma3::get_cache_stats().first, stats.first);
}

TEST_F(MA3Trends, MeansOfTheStoredResultsOnTheSameCandle) {
    // Stored results averaged: long trends 0.25 and 0.75 with r2 0.5 and 1.0; a long trend of
    // exactly 0.0 counts on neither side of the long means, its short result still counts.
    auto set = [&](const std::string& name, TrendLin l, TrendLin s) {
        auto pd = std::make_shared<StratPairData>();
        pd->trend_l = l;
        pd->trend_s = s;
        strat.strat_setpairdata(name, pd);
    };
    strat.strat_setrangecoins("ETH/BTC LTC/BTC XRP/BTC");
    set("ETH/BTC", {0.25, 0.5, 40, 1.0}, {1.0, 0.25, 12, 1.0});
    set("LTC/BTC", {0.75, 1.0, 40, 1.0}, {0.0, 0.75, 12, 1.0});
    set("XRP/BTC", {0.0, 0.9, 40, 1.0}, {2.0, 0.5, 12, 1.0});
    // Marking the newest candle as already checked makes calc_trends_lin average these hand-set
    // records without searching.
    strat.last_trendcheck_lin = kTs0 + 149 * kHour;
    const RangeTrends r = strat.calc_trends_lin(pairs);
    // Long means: XRP's trend of 0.0 is left out, so (0.25 + 0.75) / 2 = 0.5 and r2 (0.5 + 1.0) /
    // 2 = 0.75.
    EXPECT_EQ(r.trend_all_long, 0.5);
    EXPECT_EQ(r.trend_all_long_r2, 0.75);
    // Short means: LTC's short trend of 0.0 is left out, so (1.0 + 2.0) / 2 = 1.5 and r2 (0.25 +
    // 0.5) / 2 = 0.375.
    EXPECT_EQ(r.trend_all_short, 1.5);
    EXPECT_EQ(r.trend_all_short_r2, 0.375);
    EXPECT_FALSE(strat.strat_getpairdata("BTC/USDT")) << "nothing is computed";

    // A range coin without pair data is named; no range coin counting gives zeros.
    strat.pairdata.clear();
    // DOGE/BTC is not among the pairs, so only LTC/BTC is reported as missing; with no coin
    // counted, the means fall back to zero instead of dividing by zero.
    strat.strat_setrangecoins("LTC/BTC DOGE/BTC");
    const std::string console = testhelp::console_of([&] {
        const RangeTrends z = strat.calc_trends_lin(pairs);
        EXPECT_EQ(z.trend_all_long, 0.0);
        EXPECT_EQ(z.trend_all_short_r2, 0.0);
    });
    EXPECT_EQ(console, "   LTC/BTC - no pairdata found!\n");
}

TEST_F(MA3Trends, RangeCoinsAreFoundAsPartsOfTheText) {
    // "BETH/BTC" contains "ETH/BTC", so ETH is matched as a range coin, while LTC is not.
    strat.strat_setrangecoins("BETH/BTC");
    const RangeTrends r = strat.calc_trends_lin(pairs);
    EXPECT_EQ(r.trend_all_long, strat.strat_getpairdata("ETH/BTC")->trend_l->trend);
}

TEST_F(MA3Trends, RecordsKeepTheirOtherResultsAndTheCacheGetsEveryPair) {
    auto pd = std::make_shared<StratPairData>();
    pd->indicators.emplace();
    pd->trend_q = TrendQuad{1.0, 0.5, 40, 1.0, 2.0};
    strat.strat_setpairdata("ETH/BTC", pd);
    // Only cache_enable is loaded here; the earlier lengths stay in effect, because the search
    // below still uses them.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.calc_trends_lin(pairs);
    // The existing record is updated in place: it keeps the same pointer, its indicators and its
    // quadratic trend.
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC"), pd);
    EXPECT_TRUE(pd->indicators.has_value());
    EXPECT_EQ(pd->trend_q->trend, 1.0);
    EXPECT_TRUE(pd->trend_l.has_value());
    // The cache holds all four pairs, not just the two range coins; XRP's 13 entries are its 10
    // long and 3 short windows.
    EXPECT_EQ(strat.get_cache().size(), 4u);
    EXPECT_EQ(strat.get_cache().at("XRP/BTC").size(), 13u) << "the long and the short windows";
    // A fresh object over the same cache reads every window.
    TradeMA3Strategy second;
    second.strat_loadconfigdict(strat.config);
    // Range coins must be set, or calc_trends_lin throws logic_error, as DebugLinesAndErrors
    // shows.
    second.strat_setrangecoins("ETH/BTC");
    second.set_cache(strat.get_cache());
    const auto before = ma3::get_cache_stats();
    second.calc_trends_lin(pairs);
    EXPECT_EQ(ma3::get_cache_stats().first, before.first);
    // Nothing is computed and all 4 × 13 windows are read from the copied cache.
    EXPECT_EQ(ma3::get_cache_stats().second - before.second, 4 * 13);
}

TEST_F(MA3Trends, NoNewestCandleAfterClearing) {
    // The first pair has no rows: its newest time stamp is 0, the value after clearing, so the
    // stored results are averaged, and there are none.
    PairDict with_empty;
    with_empty.insert({"BTC/USDT", Market("BTC/USDT", {}).pair()});
    for (const auto& entry : pairs) with_empty.insert(entry);
    // Clearing resets the last check to 0, which equals the empty pair's newest time stamp.
    strat.strat_clearstrat();
    std::string console;
    // The lambda is invoked at once, so `r` can stay const while the console output is captured
    // around the call.
    const RangeTrends r = [&] {
        RangeTrends out;
        console = testhelp::console_of([&] { out = strat.calc_trends_lin(with_empty); });
        return out;
    }();
    EXPECT_EQ(console, "   ETH/BTC - no pairdata found!\n   LTC/BTC - no pairdata found!\n");
    EXPECT_EQ(r.trend_all_long, 0.0);
    EXPECT_EQ(r.trend_all_short, 0.0);
}

TEST_F(MA3Trends, DebugLinesAndErrors) {
    strat.setdebug(2);
    // At debug level 2 even a full search prints nothing.
    EXPECT_EQ(testhelp::console_of([&] { strat.calc_rangetrends(pairs); }), "");
    strat.setdebug(3);
    const std::string startup = "\nDBG  calc_trends_lin(): startup (pairdict with 4 elements)\n";
    // The candle was already checked by the call above, so only the startup line appears.
    EXPECT_EQ(testhelp::console_of([&] { strat.calc_trends_lin(pairs); }), startup) << "averaging path";
    // calc_rangetrends prints its own startup line and then calls calc_trends_lin.
    EXPECT_EQ(testhelp::console_of([&] { strat.calc_rangetrends(pairs); }),
              "\nDBG  calc_rangetrends(): startup (pairdict with 4 elements)\n" + startup);

    PairDict none;
    // An empty dictionary has no first pair from which to take the newest candle.
    EXPECT_THROW(strat.calc_trends_lin(none), std::out_of_range);
    TradeMA3Strategy no_coins;
    no_coins.strat_loadconfigdict(strat.config);
    EXPECT_THROW(no_coins.calc_trends_lin(pairs), std::logic_error);
    strat.config.erase("len_short_max");
    // The configuration is read even on a candle already checked, so a missing length still
    // throws.
    EXPECT_THROW(strat.calc_trends_lin(pairs), std::out_of_range);
}

// ---- Quadratic trends ----

// The long linear search takes a window when the rows hold its shortest one, the step beyond it
// and the newest row: 48 rows (the bot's window of len_max 48) give len_min 44 no trend, and the
// load check says so; len_min 43 starts at a window of 40.
TEST(MA3TrendRows, ASearchWithoutAWindowIsRefusedInTheBot) {
    // With a step of 4, len_min 44 needs 44 + 4 + 1 = 49 rows, one more than the 48 given, while
    // 43 needs exactly 48.
    for (const std::int64_t len_min : {43, 44}) {
        const StratConfig config = {{"len_min", std::to_string(len_min)},
                                    {"len_max", "48"},
                                    {"len_short_min", "12"},
                                    {"len_short_max", "24"}};
        TradeMA3Strategy strat;
        strat.strat_loadconfigdict(config);
        strat.strat_setrangecoins("eth/btc");
        Market market("ETH/BTC", rising(48, 1500.0, 0.5));
        PairDict pairs;
        pairs.insert({"ETH/BTC", market.pair()});
        strat.calc_trends_lin(pairs);
        // A len of 0 marks a search that found no window.
        const std::int64_t len = strat.strat_getpairdata("ETH/BTC")->trend_l->len;
        // In the bot, the candle window holds len_max rows, which is the same limit the search
        // above runs into.
        const std::string fault = strat.strat_candlefault(config, CandleHolder::bot);
        if (len_min == 43) {
            EXPECT_EQ(len, 40);
            EXPECT_EQ(fault, "");
        } else {
            EXPECT_EQ(len, 0);
            EXPECT_EQ(fault,
                      "len_min is 44: the long trend search needs 49 candles of a pair to take its shortest window, "
                      "which holds 48 in the bot (its candle window, the look-back of len_max 48), so len_min can be "
                      "43 at most");
        }
    }
}

TEST_F(MA3Trends, QuadraticWindowBounds) {
    struct Case {
        const char *short_min, *short_max, *len_min, *len_max;
        std::string long_key, short_key;  // bounds of the two search entries
    };
    // Short bounds are the short lengths halved (21..23 gives 10_11), and equal bounds are widened
    // to 10_11; a long lower bound below short_max moves to short_max + 1 (30 becomes 41), len_min
    // 40 equal to short_max stays 40, and len_max 41 is widened to 42.
    const std::vector<Case> cases = {
        {"20", "40", "30", "120", "41_120", "10_20"},
        {"20", "20", "30", "120", "30_120", "10_11"},  // searched with 10 and 10
        {"21", "23", "30", "120", "30_120", "10_11"},
        {"20", "40", "30", "41", "41_42", "10_20"},
        {"20", "40", "40", "120", "40_120", "10_20"},
    };
    // The cache keys carry the time stamp of row 149, the newest candle of the fixture windows.
    const std::string ts = std::to_string(kTs0 + 149 * kHour);
    for (const auto& c : cases) {
        TradeMA3Strategy s;
        s.strat_loadconfigdict({{"len_short_min", c.short_min}, {"len_short_max", c.short_max},
                                {"len_min", c.len_min}, {"len_max", c.len_max}, {"cache_enable", "yes"}});
        s.calc_trends_quad(pairs);
        const CoinCache& cache = s.get_cache().at("ETH/BTC");
        EXPECT_TRUE(cache.contains("qs_" + ts + "_" + c.long_key)) << c.long_key;
        EXPECT_TRUE(cache.contains("qs_" + ts + "_" + c.short_key)) << c.short_key;
        const StratPairDataPtr pd = s.strat_getpairdata("ETH/BTC");
        ASSERT_TRUE(pd && pd->trend_q && pd->trend_qs);
    }
}

TEST_F(MA3Trends, QuadraticTrendsKeepTheRecordsOtherResults) {
    // The short lengths are overridden, while len_min 40 and len_max 80 from the fixture stay in
    // effect.
    strat.strat_loadconfigdict({{"len_short_min", "20"}, {"len_short_max", "40"}});
    auto pd = std::make_shared<StratPairData>();
    pd->trend_l = TrendLin{0.5, 0.5, 40, 1.0};
    pd->indicators.emplace();
    strat.strat_setpairdata("ETH/BTC", pd);
    strat.calc_trends_quad(pairs);
    EXPECT_TRUE(pd->trend_q && pd->trend_qs && pd->trend_l && pd->indicators);
    const StratPairDataPtr fresh = strat.strat_getpairdata("LTC/BTC");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->trend_q && fresh->trend_qs);
    // A record created by the quadratic search holds only the two quadratic trends.
    EXPECT_FALSE(fresh->trend_l || fresh->indicators);
    EXPECT_TRUE(strat.get_cache().empty());
    PairDict none;
    // Unlike the linear search, an empty dictionary is accepted here.
    EXPECT_NO_THROW(strat.calc_trends_quad(none));
    strat.config.erase("len_max");
    EXPECT_THROW(strat.calc_trends_quad(pairs), std::out_of_range);
}

TEST(MA3QuadraticTrends, DebugLineForHeldPairs) {
    TradeMA3Strategy strat;
    strat.strat_loadconfigdict({{"len_min", "30"}, {"len_max", "120"}, {"len_short_min", "20"},
                                {"len_short_max", "40"}});
    PairDict pairs;
    pairs.insert({"ETH/BTC", testhelp::pair_of("ETH/BTC", std::vector<double>(200, 2.0))});
    pairs.insert({"XRP/BTC", testhelp::pair_of("XRP/BTC", std::vector<double>(200, 2.0))});
    // Only ETH/BTC is held, so XRP/BTC gets no debug line.
    pairs.at("ETH/BTC")->setamount(1.5);
    strat.setdebug(1);
    // Debug level 1 stays silent; the line for held pairs appears from level 2 on.
    EXPECT_EQ(testhelp::console_of([&] { strat.calc_trends_quad(pairs); }), "");
    strat.setdebug(2);
    // Flat closes: r2 exactly 1 in every window, so the longest (120) wins with a flat slope.
    EXPECT_EQ(testhelp::console_of([&] { strat.calc_trends_quad(pairs); }),
              "  - owning  1.5000 ETH/BTC: trend 0.00, len 120, r2 1.000 (allowed: 1)\n");
}

}  // namespace
}  // namespace vt
