// The experimental strategy's trends: its quadratic search, the range coins' trends with the
// market index, and every pair's quadratic trend with the throttle of a fifth of a candle. Known
// answers come from an independent computation (exact rational least squares with the
// strategy's window rules).
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_new/tests/helpers.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_near_rel;
using testhelp::Market;
using testhelp::new_config;
using testhelp::pair_of;
using testhelp::stored_lengths;
using testhelp::ts_of;

class NewTrends : public testhelp::NewModuleTest {};

TEST_F(NewTrends, QuadraticSearchKnownAnswers) {
    const auto hump = pair_of("ETH/BTC", testhelp::hump_series(120));
    CoinCache cache;
    // Bounds less than 10 apart still step by 4: windows 8 and 12.
    const TrendQuad q = newstrat::checktrend_quad(*hump, StratConfig{}, &cache, 8, 12);
    expect_near_rel(q.trend, -0.9885393781871137, "trend");
    expect_near_rel(q.r2, 0.9996816139431681, "r2");
    EXPECT_EQ(q.len, 12);
    expect_near_rel(q.trend2, -1.0084252355999301, "trend2");
    expect_near_rel(q.curvature, -31.11888111888112, "curvature");
    EXPECT_EQ(stored_lengths(cache, "q"), (std::vector<std::int64_t>{8, 12}));
    // The window of 8 covers rows 112 .. 119; its key carries the time stamp of row 111.
    EXPECT_TRUE(cache.contains("q_" + std::to_string(ts_of(111)) + "_8"));
    EXPECT_TRUE(cache.contains("qs_" + std::to_string(ts_of(119)) + "_8_12"));

    // len_max below len_min becomes len_min: one window.
    const TrendQuad one = newstrat::checktrend_quad(*hump, StratConfig{}, &cache, 48, 20);
    expect_near_rel(one.trend, -0.960108442752585, "trend");
    expect_near_rel(one.r2, 0.9999384335337007, "r2");
    EXPECT_EQ(one.len, 48);
    expect_near_rel(one.curvature, -25.072849213691025, "curvature");
    EXPECT_TRUE(cache.contains("qs_" + std::to_string(ts_of(119)) + "_48_48"));

    // len_min off the step: the first window is shorter than it; the key keeps the bounds.
    CoinCache mixcache;
    const TrendQuad mix = newstrat::checktrend_quad(*pair_of("XRP/BTC", testhelp::mix_series(200)), {}, &mixcache, 26, 50);
    expect_near_rel(mix.trend, 0.04327148596923889, "trend");
    expect_near_rel(mix.r2, 0.4313491316741851, "r2");
    EXPECT_EQ(mix.len, 48);
    EXPECT_EQ(stored_lengths(mixcache, "q"), (std::vector<std::int64_t>{24, 28, 32, 36, 40, 44, 48}));
    EXPECT_TRUE(mixcache.contains("qs_" + std::to_string(ts_of(199)) + "_26_50"));

    // Too few rows for any window: the empty result is stored, nothing is counted.
    const auto before = newstrat::get_cache_stats();
    CoinCache shortcache;
    const TrendQuad none = newstrat::checktrend_quad(*pair_of("LTC/BTC", testhelp::mix_series(30)), {}, &shortcache, 48, 96);
    EXPECT_EQ(none.trend, 0.0);
    EXPECT_EQ(none.r2, 0.0);
    EXPECT_EQ(none.len, 0);
    EXPECT_EQ(shortcache.size(), 1u);
    EXPECT_EQ(shortcache.at("qs_" + std::to_string(ts_of(29)) + "_48_28"), "0.0,0.0,0.0,0,0.0");
    EXPECT_EQ(newstrat::get_cache_stats(), before);

    // The same search again answers from its search entry; another search shares the windows.
    const TrendQuad again = newstrat::checktrend_quad(*hump, StratConfig{}, &cache, 8, 12);
    EXPECT_EQ(again.trend, q.trend);
    EXPECT_EQ(newstrat::get_cache_stats(), before);
    newstrat::checktrend_quad(*hump, StratConfig{}, &cache, 8, 16);
    EXPECT_EQ(newstrat::get_cache_stats().first, before.first + 1) << "window 16 fitted";
    EXPECT_EQ(newstrat::get_cache_stats().second, before.second + 2) << "windows 8 and 12 read";

    // A first window without rows fails.
    EXPECT_THROW(newstrat::checktrend_quad(*hump, StratConfig{}, nullptr, 3, 12), std::invalid_argument);
}

class NewRangeTrends : public testhelp::NewModuleTest {
protected:
    NewRangeTrends() {
        StratConfig config = new_config();
        config["len_min"] = "20";
        config["len_max"] = "60";
        config["len_short_min"] = "4";
        config["len_short_max"] = "12";
        config["trend_short_min_r2"] = "0.25";
        config["trend_short_drop_limit"] = "9";
        strat.strat_loadconfigdict(config);
        pairs.insert({"BTC/USDT", pair_of("BTC/USDT", testhelp::mix_series(100))});
        pairs.insert({"ETH/BTC", pair_of("ETH/BTC", testhelp::wave_series(100))});
        pairs.insert({"XRP/BTC", pair_of("XRP/BTC", testhelp::mix_series(100))});
        pairs.insert({"LTC/BTC", pair_of("LTC/BTC", testhelp::hump_series(100))});
        strat.strat_setrangecoins("ETH/BTC XRP/BTC LTC/BTC");
    }
    RangeTrends run() {
        RangeTrends r;
        console_of([&] { r = strat.calc_rangetrends(pairs); });
        return r;
    }
    TradeNewStrategy strat;
    PairDict pairs;
};

TEST_F(NewRangeTrends, MeansChoiceAndIndex) {
    // Long windows 20 .. 56 and short windows 4 .. 8, each ending one row before the newest:
    //   ETH/BTC long (-0.17398799, r2 0.73137, 56), short (-0.45530, r2 0.28352, 8)
    //   XRP/BTC long (0.04461084, r2 0.51382, 56), short (-0.51465, r2 0.53346, 4)
    //   LTC/BTC long (-0.39376058, r2 0.99099, 20), short (-0.52899, r2 0.99987, 4)
    const RangeTrends r = run();
    expect_near_rel(r.trend_all_long, -0.17437924105604027, "long trend");
    expect_near_rel(r.trend_all_long_r2, 0.7453961672782271, "long r2");
    expect_near_rel(r.trend_all_short, -0.49964834510240513, "short trend");
    expect_near_rel(r.trend_all_short_r2, 0.6056123891393778, "short r2");

    // ETH's short window of 8 lies below the drop limit of 9 with an r2 above 0.25: short,
    // although its r2 is below the long one's. The others: the higher r2.
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->len, 8);
    EXPECT_EQ(strat.strat_getpairdata("XRP/BTC")->trend_l->len, 4);
    EXPECT_EQ(strat.strat_getpairdata("LTC/BTC")->trend_l->len, 4);
    EXPECT_EQ(strat.strat_getpairdata("BTC/USDT"), nullptr) << "not a range coin";

    // The drop limit compares the window length, not the trend: 8 is not below 8.
    strat.config["trend_short_drop_limit"] = "8";
    run();
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->len, 56);
    // A negative limit never applies; the r2 decides.
    strat.config["trend_short_drop_limit"] = "-0.5";
    strat.config["trend_short_min_r2"] = "0.0";
    run();
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->len, 56);

    // One index point per pass: (0.0 change first), then the mean one-candle change
    // ((431.75 - 444.5) / 431.75 + (1059 - 1049.25) / 1059 + (1812.875 - 1819.5) / 1812.875) / 3.
    ASSERT_EQ(strat.rangeindex.rangeidx().size(), 3u);
    const RangeIndexPoint& p = strat.rangeindex.rangeidx()[1];
    EXPECT_EQ(p.ts, static_cast<double>(ts_of(99)));
    EXPECT_EQ(p.change, -0.00799286534545513);
    EXPECT_EQ(p.index, 100.0 * (1.0 + -0.00799286534545513));
    EXPECT_TRUE(strat.cache.empty()) << "cache off";
}

TEST_F(NewRangeTrends, CacheMissingCoinsAndErrors) {
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.strat_setrangecoins("eth/btc MISSING/BTC");
    strat.setdebug(3);
    std::string out;
    testhelp::LogLines logs("vtstrat_new");
    out = console_of([&] { strat.calc_rangetrends(pairs); });
    EXPECT_EQ(out,
              "\nDBG  calc_rangetrends(): startup (pairdict with 4 elements)\n"
              "warning in calc_rangetrends(): rangecoin 'MISSING/BTC' not found in exchange coin pairs!\n");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "WARNING warning in calc_rangetrends(): rangecoin 'MISSING/BTC' not found in exchange "
                                "coin pairs!"}));
    ASSERT_EQ(strat.cache.size(), 1u);
    // Long windows 20 .. 56 and short windows 4 and 8 share no window: 12 stored.
    EXPECT_EQ(stored_lengths(strat.cache.at("ETH/BTC"), "l").size(), 12u);
    EXPECT_EQ(strat.rangeindex.rangeidx().size(), 1u);

    // No range coin found: no index point, zero means.
    strat.strat_setrangecoins("MISSING/BTC");
    strat.setdebug(0);
    const RangeTrends none = run();
    EXPECT_EQ(none.trend_all_long, 0.0);
    EXPECT_EQ(none.trend_all_short_r2, 0.0);
    EXPECT_EQ(strat.rangeindex.rangeidx().size(), 1u);

    // Configuration errors come before anything is written.
    TradeNewStrategy fresh;
    fresh.strat_loadconfigdict(strat.config);
    EXPECT_THROW(fresh.calc_rangetrends(pairs), std::logic_error) << "range coins never set";
    fresh.strat_setrangecoins("ETH/BTC");
    fresh.config["trend_short_drop_limit"] = "short";
    EXPECT_THROW(fresh.calc_rangetrends(pairs), StratConfigError);
    fresh.config.erase("len_short_min");
    EXPECT_THROW(fresh.calc_rangetrends(pairs), std::out_of_range);
    EXPECT_TRUE(fresh.pairdata.empty());
    EXPECT_TRUE(fresh.cache.empty());
    EXPECT_TRUE(fresh.rangeindex.rangeidx().empty());
}

class NewQuadTrends : public testhelp::NewModuleTest {
protected:
    NewQuadTrends() {
        strat.strat_loadconfigdict(new_config());
        strat.strat_loadconfigdict({{"candle_length", "5m"}, {"check_every4buy", "5m"}, {"check_every4sell", "5m"}});
        for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
            pairs.insert({name, Market(name, testhelp::mix_series(40), {}, kT0, 300).pair()});
    }
    static constexpr std::int64_t kT0 = 1700000100;
    static constexpr std::int64_t kNewest = kT0 + 39 * 300;
    TradeNewStrategy strat;
    PairDict pairs;
};

TEST_F(NewQuadTrends, ThrottleOfAFifthOfACandle) {
    EXPECT_THROW(strat.calc_trends_quad(pairs), std::logic_error) << "no time table yet";
    strat.strat_getcrontab();

    struct Case {
        std::int64_t last;
        bool searches;
    };
    for (const Case& c : {Case{kNewest, false}, Case{kNewest - 60, false}, Case{kNewest + 60, false},
                          Case{kNewest - 61, true}, Case{kNewest + 61, true}, Case{0, true}}) {
        strat.pairdata.clear();
        strat.last_trendcheck_quad = c.last;
        strat.calc_trends_quad(pairs);
        EXPECT_EQ(strat.pairdata.size(), c.searches ? 3u : 0u) << kNewest - c.last;
        EXPECT_EQ(strat.last_trendcheck_quad, c.searches ? kNewest : c.last);
    }
    // The bounds are read after the throttle: a throttled call does not miss them.
    strat.config.erase("len_min");
    strat.calc_trends_quad(pairs);
    strat.last_trendcheck_quad = 1;
    EXPECT_THROW(strat.calc_trends_quad(pairs), std::out_of_range);
    EXPECT_EQ(strat.last_trendcheck_quad, 1);
}

TEST_F(NewQuadTrends, EveryPairsResultWithTheCache) {
    strat.strat_getcrontab();
    strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_min", "12"}, {"len_max", "8"}});
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_getpairdata("ETH/BTC")->trend_l = TrendLin{0.1, 0.2, 8, std::nullopt};
    pairs.at("ETH/BTC")->setamount(2.5);
    strat.setdebug(2);
    const std::string out = console_of([&] { strat.calc_trends_quad(pairs); });

    // len_max below len_min: both 12, one window per pair.
    const TrendQuad want = newstrat::checktrend_quad(*pairs.at("XRP/BTC"), {}, nullptr, 12, 12);
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"}) {
        const StratPairDataPtr pd = strat.strat_getpairdata(name);
        ASSERT_TRUE(pd && pd->trend_q) << name;
        EXPECT_EQ(pd->trend_q->len, 12);
        EXPECT_EQ(pd->trend_q->trend, want.trend);
        EXPECT_TRUE(strat.cache.at(name).contains("qs_" + std::to_string(kNewest) + "_12_12")) << name;
    }
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->len, 8) << "other keys stay";
    EXPECT_EQ(out, format("  - owning  2.5000 ETH/BTC: trend {:4.2f}, len 12, r2 {:5.3f} (allowed: 1)\n", want.trend,
                          want.r2));
}

}  // namespace
}  // namespace vt
