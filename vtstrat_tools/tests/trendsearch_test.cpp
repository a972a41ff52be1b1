// The trend searches of every strategy's rules and their trend cache. Known answers come from an
// independent computation: the MA3 line from the moments in plain doubles, the other fits from
// exact rational least squares; the window lengths are worked by hand.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/polyfit/polyfit.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_tools/trendmath.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {
namespace {

using testhelp::kHour;
using testhelp::kTs0;
using testhelp::pair_of;
using testhelp::Market;

std::vector<double> constant(int n, double v) { return std::vector<double>(static_cast<std::size_t>(n), v); }

std::vector<double> counting(int n) {  // row i closes at i + 1
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(i + 1.0);
    return out;
}

// Time stamp of row r of a pair made by make_pair.
std::int64_t ts_of(std::int64_t row) { return kTs0 + row * kHour; }

// The window lengths a search fitted, read from the window keys it stored: the key's time stamp
// names the row before (quadratic) or the first row of (linear) the window, so the length
// follows from the newest row.
std::vector<std::int64_t> stored_lengths(const CoinCache& cache, char kind) {
    std::vector<std::int64_t> out;
    for (const auto& [key, value] : cache)
        if (key[0] == kind && key[1] == '_') out.push_back(std::stoll(key.substr(key.rfind('_') + 1)));
    return out;
}

void expect_near_rel(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// ---- Rows a search needs ----

// trend_search_rows is the fewest rows with which the search itself takes a window: one row
// fewer and the cut to the array leaves it none. Cases of every rule: the steps of 4 and 2, the
// equal-bounds rules, bounds the array cuts and bounds it does not.
TEST(TrendSearchRows, TheFewestRowsWithWhichTheSearchTakesAWindow) {
    struct Case {
        std::int64_t len_min, len_max;
        TrendSearchRules rules;
        TrendFit fit;
        std::optional<std::int64_t> rows;
    };
    const std::vector<Case> cases = {
        {48, 120, trendrules::ma3_lin, TrendFit::line, 53},        // first window 48, then the step of 4 and the newest row
        {49, 120, trendrules::ma3_lin, TrendFit::line, 53},        // the same first window
        {44, 48, trendrules::ma3_lin, TrendFit::line, 49},         // 48 rows (the bot's len_max 48) take no window
        {12, 48, trendrules::quadreg_quad, TrendFit::parabola, 13},   // a parabola of 12 rows, from idx_cur 12 on
        {20, 28, trendrules::rebal_lin, TrendFit::line, 23},       // span 8: step 2
        {3, 12, trendrules::rebal_lin, TrendFit::line, 5},         // a first window of 2 candles
        {7, 7, trendrules::ma3_lin, TrendFit::line, 9},            // raised to 8: one window of 4
        {8, 8, trendrules::ma3_lin, TrendFit::line, std::nullopt}, // raised to 9: no window whatever the rows
        {20, 20, trendrules::new_quad, TrendFit::parabola, 21},       // kept: one window of 20
        {3, 20, trendrules::ma3_lin, TrendFit::line, std::nullopt},  // a window of 0 candles: refused elsewhere
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.len_min) + " .. " + std::to_string(c.len_max);
        EXPECT_EQ(trend_search_rows(c.len_min, c.len_max, c.rules, c.fit), c.rows) << name;
        if (!c.rows) continue;
        CacheStats stats;
        for (const std::int64_t rows : {*c.rows - 1, *c.rows}) {
            const auto pair = pair_of("ETH/BTC", testhelp::mix_series(static_cast<int>(rows)));
            const std::int64_t len = c.fit == TrendFit::line
                                         ? trend_search_lin(*pair, c.len_min, c.len_max, nullptr, stats, c.rules).len
                                         : trend_search_quad(*pair, c.len_min, c.len_max, nullptr, stats, c.rules).len;
            EXPECT_EQ(len > 0, rows == *c.rows) << name << " with " << rows << " rows";
        }
    }
}

// The read of a search names its shortest bound and the largest one that still takes a window.
TEST(TrendSearchRows, ReadOfASearch) {
    CandleReads reads;
    add_trend_search_read(reads, {{"len_min", "44"}, {"len_max", "48"}}, {"len_min", "len_max"}, trendrules::ma3_lin,
                          TrendFit::line, "the long trend search");
    EXPECT_TRUE(reads.counts.empty());
    ASSERT_EQ(reads.windows.size(), 1u);
    EXPECT_EQ(reads.windows[0].key, "len_min");
    EXPECT_EQ(reads.windows[0].count, 44);
    EXPECT_EQ(reads.windows[0].rows, 49);
    ASSERT_TRUE(reads.windows[0].largest);
    EXPECT_EQ(reads.windows[0].largest(48), 43);  // first window 40, 45 rows
    EXPECT_EQ(reads.windows[0].largest(8), std::nullopt);
    // A bound missing, not converting, or bounds without any window: no read.
    for (const StratConfig& values : std::vector<StratConfig>{
             {{"len_min", "44"}}, {{"len_min", "x"}, {"len_max", "48"}}, {{"len_min", "8"}, {"len_max", "8"}}})
        add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::ma3_lin, TrendFit::line,
                              "the long trend search");
    EXPECT_EQ(reads.windows.size(), 1u);
    // The experimental strategy's quadratic search reaches at least to its shortest bound.
    add_trend_search_read(reads, {{"len_min", "20"}, {"len_max", "8"}}, {"len_min", "len_max"}, trendrules::new_quad,
                          TrendFit::parabola, "the quadratic trend search", UpperBound::at_least_shortest);
    ASSERT_EQ(reads.windows.size(), 2u);
    EXPECT_EQ(reads.windows[1].rows, 21);
}

// A search's first window is its shortest bound rounded down to its step: one rule for every
// strategy, with the step the search's rules give (fixed, or by the span of the bounds).
TEST(TrendSearchRows, ShortestBoundBelowTheStep) {
    struct Case {
        StratConfig values;
        TrendSearchRules rules;
        std::string fault;
    };
    const std::string no_candles = " (a shorter bound gives a window without candles)";
    const std::vector<Case> cases = {
        {{{"len_min", "3"}, {"len_max", "20"}}, trendrules::rebal_lin,
         "len_min is 3: with len_max 20 the trend windows step by 4 candles, so len_min needs 4 or more" + no_candles},
        {{{"len_min", "3"}, {"len_max", "12"}}, trendrules::rebal_lin, ""},  // span 9: step 2
        {{{"len_min", "1"}, {"len_max", "8"}}, trendrules::rebal_lin,
         "len_min is 1: with len_max 8 the trend windows step by 2 candles, so len_min needs 2 or more" + no_candles},
        {{{"len_min", "3"}}, trendrules::rebal_lin, ""},  // the step waits for its longest bound
        {{{"len_min", "3"}}, trendrules::new_lin,
         "len_min is 3: the trend windows step by 4 candles, so len_min needs 4 or more" + no_candles},
        {{{"len_min", "4"}, {"len_max", "x"}}, trendrules::new_quad, ""},
        {{{"len_min", "abc"}}, trendrules::new_lin, ""},  // its conversion is told elsewhere
        {{{"len_min", "-9223372036854775808"}, {"len_max", "20"}}, trendrules::rebal_lin, ""},  // and its range
    };
    for (const Case& c : cases)
        EXPECT_EQ(trend_step_fault(c.values, {"len_min", "len_max"}, c.rules, "trend windows"), c.fault)
            << c.values.begin()->second.dump();
}

// ---- Linear search ----

TEST(TrendSearchLin, MA3KnownAnswers) {
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(200));
    CacheStats stats;
    CoinCache cache;
    const TrendLin r = trend_search_lin(*pair, 40, 80, &cache, stats, trendrules::ma3_lin);
    // The moments in plain doubles give the very same bits.
    EXPECT_EQ(r.trend, 0.04689200533889593);
    EXPECT_EQ(r.r2, 0.7155156909568378);
    EXPECT_EQ(r.len, 76);
    ASSERT_TRUE(r.curr_y.has_value());
    EXPECT_EQ(*r.curr_y, 1112.9597368421053);
    EXPECT_EQ(stored_lengths(cache, 'l'), (std::vector<std::int64_t>{40, 44, 48, 52, 56, 60, 64, 68, 72, 76}));
    EXPECT_EQ(stats.cache_new, 10);
    EXPECT_EQ(stats.cache_old, 0);
    // The entry of the longest window: first row 199 - 76, trend, r2, curr_y.
    const std::string key = "l_" + std::to_string(ts_of(123)) + "_76";
    EXPECT_EQ(cache.at(key), "0.04689200533889593,0.7155156909568378,1112.9597368421053");

    const TrendLin s = trend_search_lin(*pair, 12, 30, nullptr, stats, trendrules::ma3_lin);
    EXPECT_EQ(s.trend, 0.051304542752161245);
    EXPECT_EQ(s.r2, 0.23716088517070608);
    EXPECT_EQ(s.len, 24);
    EXPECT_EQ(*s.curr_y, 1113.3813405797102);
    EXPECT_EQ(stats.cache_new, 14) << "windows 12, 16, 20, 24 without a cache still count";
}

TEST(TrendSearchLin, WindowLengthsAndBounds) {
    struct Case {
        int rows;
        std::int64_t len_min, len_max;
        TrendSearchRules rules;
        std::vector<std::int64_t> lengths;
    };
    const std::vector<Case> cases = {
        {1000, 40, 80, trendrules::ma3_lin, {40, 44, 48, 52, 56, 60, 64, 68, 72, 76}},
        {1000, 40, 40, trendrules::ma3_lin, {}},  // len_max becomes 41
        {1000, 43, 50, trendrules::ma3_lin, {40, 44}},
        {60, 40, 100, trendrules::ma3_lin, {40, 44, 48, 52}},  // len_max cut to 56
        {44, 40, 80, trendrules::ma3_lin, {}},                 // a window of 40 needs 45 rows
        {45, 40, 80, trendrules::ma3_lin, {40}},
        {0, 40, 80, trendrules::ma3_lin, {}},
        {300, 20, 50, trendrules::quadreg_lin, {20, 24, 28, 32, 36, 40, 44}},
        {300, 20, 29, trendrules::quadreg_lin, {20, 24}},  // its step stays 4
        {41, 20, 50, trendrules::quadreg_lin, {20, 24, 28, 32, 36}},
        {300, 19, 10, trendrules::quadreg_lin, {16}},
        {200, 20, 100, trendrules::rebal_lin, {20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96}},
        {200, 20, 28, trendrules::rebal_lin, {20, 22, 24, 26}},  // span 8: step 2
        {200, 20, 20, trendrules::rebal_lin, {}},                // 21, step 2
        {200, 21, 10, trendrules::rebal_lin, {20}},              // 22, step 2
        {50, 20, 100, trendrules::rebal_lin, {20, 24, 28, 32, 36, 40, 44}},
        {21, 20, 100, trendrules::rebal_lin, {}},
    };
    for (const auto& c : cases) {
        const auto pair = pair_of("ETH/BTC", testhelp::mix_series(c.rows));
        CoinCache cache;
        CacheStats stats;
        const TrendLin r = trend_search_lin(*pair, c.len_min, c.len_max, &cache, stats, c.rules);
        std::vector<std::int64_t> got = stored_lengths(cache, 'l');
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.lengths) << c.rows << " rows, " << c.len_min << ".." << c.len_max;
        EXPECT_EQ(stats.cache_new, static_cast<std::int64_t>(c.lengths.size()));
        if (c.lengths.empty()) {
            EXPECT_EQ(r.trend, 0.0);
            EXPECT_EQ(r.r2, 0.0);
            EXPECT_EQ(r.len, 0);
            EXPECT_EQ(r.curr_y.has_value(), c.rules.curr_y);
        }
    }
    // 60 rows: the longest window (52) starts at row 7.
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(60));
    CoinCache cache;
    CacheStats stats;
    trend_search_lin(*pair, 40, 100, &cache, stats, trendrules::ma3_lin);
    EXPECT_TRUE(cache.contains("l_" + std::to_string(ts_of(7)) + "_52"));
}

TEST(TrendSearchLin, OtherStrategiesKnownAnswers) {
    CacheStats stats;
    CoinCache cache;
    const auto p300 = pair_of("ETH/BTC", testhelp::mix_series(300));
    const TrendLin q = trend_search_lin(*p300, 20, 50, &cache, stats, trendrules::quadreg_lin);
    expect_near_rel(q.trend, 0.04130028457098547, "quadreg trend");
    expect_near_rel(q.r2, 0.41248872823141075, "quadreg r2");
    EXPECT_EQ(q.len, 44);
    EXPECT_FALSE(q.curr_y.has_value());
    // Two fields, trend first.
    const std::string value = cache.at("l_" + std::to_string(ts_of(299 - 44)) + "_44");
    EXPECT_EQ(std::count(value.begin(), value.end(), ','), 1);

    const auto p200 = pair_of("ETH/BTC", testhelp::mix_series(200));
    const TrendLin b = trend_search_lin(*p200, 20, 28, nullptr, stats, trendrules::rebal_lin);
    expect_near_rel(b.trend, 0.051304542752161245, "rebal trend");
    expect_near_rel(b.r2, 0.23716088517070608, "rebal r2");
    EXPECT_EQ(b.len, 24);
}

TEST(TrendSearchLin, SpecialPrices) {
    CacheStats stats;
    // Flat closes: every window scores 1 and the longest wins.
    const TrendLin flat = trend_search_lin(*pair_of("ETH/BTC", constant(200, 5.0)), 40, 60, nullptr, stats,
                                           trendrules::ma3_lin);
    EXPECT_EQ(flat.trend, 0.0);
    EXPECT_EQ(flat.r2, 1.0);
    EXPECT_EQ(flat.len, 56);
    EXPECT_EQ(*flat.curr_y, 5.0);
    // Closes 1, 2, 3, ...: both windows fit exactly, the longer wins; its last close is 999.
    const TrendLin rising = trend_search_lin(*pair_of("ETH/BTC", counting(1000)), 40, 48, nullptr, stats,
                                             trendrules::ma3_lin);
    EXPECT_EQ(rising.r2, 1.0);
    EXPECT_EQ(rising.len, 44);
    EXPECT_EQ(rising.trend, 100.0 * 1.0 / 999.0);
    EXPECT_EQ(*rising.curr_y, 1000.0);
    // A window whose last close (row idx_cur - 1) is 0: trend 0 whatever the slope.
    std::vector<double> zero_last = counting(100);
    zero_last[98] = 0.0;
    const TrendLin z = trend_search_lin(*pair_of("ETH/BTC", zero_last), 40, 44, nullptr, stats,
                                        trendrules::ma3_lin);
    EXPECT_EQ(z.len, 40);
    EXPECT_EQ(z.trend, 0.0);
    EXPECT_GT(z.r2, 0.0);
    // A window whose r2 is not a number is never taken.
    std::vector<double> with_nan = counting(100);
    with_nan[72] = std::numeric_limits<double>::quiet_NaN();
    const TrendLin n = trend_search_lin(*pair_of("ETH/BTC", with_nan), 20, 36, nullptr, stats,
                                        trendrules::ma3_lin);
    EXPECT_EQ(n.len, 24) << "windows 28 and 32 reach the NaN at row 72";
    EXPECT_EQ(n.r2, 1.0);
}

TEST(TrendSearchLin, Errors) {
    CacheStats stats;
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(100));
    EXPECT_THROW(trend_search_lin(*pair, 2, 40, nullptr, stats, trendrules::ma3_lin), std::invalid_argument)
        << "a window of length 0";
    EXPECT_THROW(trend_search_lin(*pair, -8, 40, nullptr, stats, trendrules::ma3_lin), std::invalid_argument);
    EXPECT_THROW(trend_search_lin(*pair, std::numeric_limits<std::int64_t>::max(), 40, nullptr, stats,
                                  trendrules::ma3_lin),
                 std::invalid_argument);
    EXPECT_EQ(stats.cache_new, 0);

    StratConfig config{{"len_min", "40"}, {"len_max", "4.0"}};
    EXPECT_EQ(trend_bound(config, "len_min", -1), 40);
    EXPECT_EQ(trend_bound(config, "len_min", 12), 12);
    EXPECT_EQ(trend_bound(config, "len_max", 80), 80) << "not read unless -1";
    EXPECT_THROW(trend_bound(config, "len_max", -1), StratConfigError);
    EXPECT_THROW(trend_bound(config, "len_short_min", -1), std::out_of_range);
    config["len_short_min"] = "9223372036854775807";
    EXPECT_THROW(trend_bound(config, "len_short_min"), std::invalid_argument) << "no window length";
}

// ---- Quadratic search ----

TEST(TrendSearchQuad, KnownAnswersOfEveryRule) {
    struct Case {
        const char* name;
        std::vector<double> closes;
        std::int64_t len_min, len_max;
        TrendSearchRules rules;
        std::vector<std::int64_t> lengths;
        std::int64_t key_min, key_max;
        double trend, r2;
        std::int64_t len;
        double trend2, curvature;
    };
    const std::vector<Case> cases = {
        {"ma3", testhelp::hump_series(120), 10, 50, trendrules::ma3_quad,
         {8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48}, 10, 50,
         -0.960108442752585, 0.9999384335337007, 48, -0.976130712399484, -25.072849213691025},
        {"quadreg", testhelp::hump_series(120), 20, 29, trendrules::quadreg_quad, {20, 22, 24, 26, 28}, 20, 29,
         -0.960501723204484, 0.9998901112834727, 28, -0.9764774401147803, -25.0},
        {"new", testhelp::hump_series(120), 26, 50, trendrules::new_quad, {24, 28, 32, 36, 40, 44, 48}, 26, 50,
         -0.960108442752585, 0.9999384335337007, 48, -0.976130712399484, -25.072849213691025},
        {"new, noisy", testhelp::mix_series(200), 24, 60, trendrules::new_quad,
         {24, 28, 32, 36, 40, 44, 48, 52, 56, 60}, 24, 60,
         0.03928788041118307, 0.5696581520033275, 60, 0.039134602481927336, -0.16856740269899467},
    };
    for (const auto& c : cases) {
        const auto pair = pair_of("ETH/BTC", c.closes);
        CoinCache cache;
        CacheStats stats;
        const TrendQuad r = trend_search_quad(*pair, c.len_min, c.len_max, &cache, stats, c.rules);
        expect_near_rel(r.trend, c.trend, c.name);
        expect_near_rel(r.r2, c.r2, c.name);
        EXPECT_EQ(r.len, c.len) << c.name;
        expect_near_rel(r.trend2, c.trend2, c.name);
        expect_near_rel(r.curvature, c.curvature, c.name);
        std::vector<std::int64_t> got = stored_lengths(cache, 'q');
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.lengths) << c.name;
        EXPECT_EQ(stats.cache_new, static_cast<std::int64_t>(c.lengths.size())) << c.name;
        const std::int64_t idx = static_cast<std::int64_t>(c.closes.size()) - 1;
        ASSERT_TRUE(cache.contains("qs_" + std::to_string(ts_of(idx)) + "_" + std::to_string(c.key_min) + "_" +
                                   std::to_string(c.key_max)))
            << c.name;
        // The window key carries the row before the window and the length L.
        EXPECT_TRUE(cache.contains("q_" + std::to_string(ts_of(idx - c.len)) + "_" + std::to_string(c.len)));
    }
}

TEST(TrendSearchQuad, WindowLengthsAndSearchKeys) {
    struct Case {
        int rows;
        std::int64_t len_min, len_max;
        TrendSearchRules rules;
        std::vector<std::int64_t> lengths;
        std::int64_t key_min, key_max;
    };
    const std::vector<Case> cases = {
        {200, 10, 50, trendrules::ma3_quad, {8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48}, 10, 50},
        {100, 40, 40, trendrules::ma3_quad, {40}, 40, 41},
        {30, 40, 48, trendrules::ma3_quad, {}, 40, 28},
        {200, 20, 29, trendrules::quadreg_quad, {20, 22, 24, 26, 28}, 20, 29},
        {200, 20, 30, trendrules::quadreg_quad, {20, 24, 28}, 20, 30},
        {200, 10, 40, trendrules::quadreg_quad, {8, 12, 16, 20, 24, 28, 32, 36, 40}, 10, 40},
        {200, 40, 30, trendrules::quadreg_quad, {40}, 40, 40},  // len_max becomes 40, step 2
        {101, 20, 100, trendrules::quadreg_quad,
         {20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100}, 20, 100},
        {100, 20, 100, trendrules::quadreg_quad,
         {20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96}, 20, 96},
        {30, 40, 100, trendrules::quadreg_quad, {}, 40, 28},
        {100, 24, 200, trendrules::new_quad,
         {24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96}, 24, 96},
        {100, 26, 50, trendrules::new_quad, {24, 28, 32, 36, 40, 44, 48}, 26, 50},
        {100, 48, 20, trendrules::new_quad, {48}, 48, 48},
    };
    for (const auto& c : cases) {
        const auto pair = pair_of("ETH/BTC", testhelp::mix_series(c.rows));
        CoinCache cache;
        CacheStats stats;
        const TrendQuad r = trend_search_quad(*pair, c.len_min, c.len_max, &cache, stats, c.rules);
        std::vector<std::int64_t> got = stored_lengths(cache, 'q');
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.lengths) << c.rows << " rows, " << c.len_min << ".." << c.len_max;
        const std::string sumkey = "qs_" + std::to_string(ts_of(c.rows - 1)) + "_" + std::to_string(c.key_min) + "_" +
                                   std::to_string(c.key_max);
        ASSERT_TRUE(cache.contains(sumkey)) << sumkey;
        if (c.lengths.empty()) {
            EXPECT_EQ(cache.at(sumkey), "0.0,0.0,0.0,0,0.0") << "r2 first";
            EXPECT_EQ(r.len, 0);
            EXPECT_EQ(stats.cache_new, 0);
        }
    }
    // 101 rows: the window of 100 takes the time stamp of row 0 in its key.
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(101));
    CoinCache cache;
    CacheStats stats;
    trend_search_quad(*pair, 20, 100, &cache, stats, trendrules::quadreg_quad);
    EXPECT_TRUE(cache.contains("q_" + std::to_string(ts_of(0)) + "_100"));
}

TEST(TrendSearchQuad, SpecialPrices) {
    CacheStats stats;
    // Newest four closes 100, 101.5, 104, 107.5: a = 0.5, b = 1, c = 100.
    std::vector<double> closes = {7, 3, 9, 1, 5, 2, 100.0, 101.5, 104.0, 107.5};
    const TrendQuad r = trend_search_quad(*pair_of("ETH/BTC", closes), 4, 4, nullptr, stats, trendrules::ma3_quad);
    EXPECT_NEAR(r.r2, 1.0, 1e-12);
    EXPECT_NEAR(r.trend, 100.0 * 5.0 / 107.5, 1e-9);
    EXPECT_NEAR(r.trend2, 100.0 * 6.0 / 107.5, 1e-9);
    EXPECT_EQ(r.len, 4);
    EXPECT_NEAR(r.curvature, 100.0, 1e-9);
    // Flat closes: r2 exactly 1 everywhere, the longest window wins.
    const TrendQuad flat = trend_search_quad(*pair_of("ETH/BTC", constant(100, 2.0)), 10, 50, nullptr, stats,
                                             trendrules::ma3_quad);
    EXPECT_EQ(flat.r2, 1.0);
    EXPECT_EQ(flat.len, 48);
    EXPECT_NEAR(flat.trend, 0.0, 1e-9);
    EXPECT_NEAR(flat.trend2, 0.0, 1e-9);
    // Newest close 0: trends 0, curvature as usual.
    closes.back() = 0.0;
    const TrendQuad z = trend_search_quad(*pair_of("ETH/BTC", closes), 4, 4, nullptr, stats, trendrules::ma3_quad);
    EXPECT_EQ(z.trend, 0.0);
    EXPECT_EQ(z.trend2, 0.0);
    EXPECT_NE(z.curvature, 0.0);
    // Errors: no rows, a window of length 0, a window too short for a parabola.
    EXPECT_THROW(trend_search_quad(*pair_of("ETH/BTC", {}), 4, 8, nullptr, stats, trendrules::ma3_quad),
                 std::out_of_range);
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(50));
    EXPECT_THROW(trend_search_quad(*pair, 2, 8, nullptr, stats, trendrules::ma3_quad), std::invalid_argument);
    EXPECT_THROW(trend_search_quad(*pair, -1, -1, nullptr, stats, trendrules::quadreg_quad), std::invalid_argument);
    EXPECT_THROW(trend_search_quad(*pair, 2, 3, nullptr, stats, trendrules::quadreg_quad), PolyfitError);
}

// ---- The windows the searches fit are the trend maths' own ----

TEST(TrendSearch, FitsAreBitForBitThoseOfTheTrendMaths) {
    const std::vector<double> closes = testhelp::mix_series(120);
    const auto pair = pair_of("ETH/BTC", closes);
    CacheStats stats;
    for (std::int64_t len : {4, 8, 40, 100}) {
        const std::int64_t idx = 119;
        const std::vector<double> lin_y(closes.begin() + (idx - len), closes.begin() + idx);
        std::vector<double> x;
        std::vector<std::int64_t> xi;
        for (std::int64_t i = 0; i < len; ++i) {
            x.push_back(static_cast<double>(i));
            xi.push_back(i);
        }
        const auto [b0, b1, cor, ym] = coefficients(x, lin_y);
        const TrendLin lin = trend_search_lin(*pair, len, len + 4, nullptr, stats, trendrules::ma3_lin);
        EXPECT_TRUE(same_bits(lin.r2, cor)) << len;
        EXPECT_TRUE(same_bits(lin.trend, 100.0 * b1 / lin_y.back())) << len;
        EXPECT_TRUE(same_bits(*lin.curr_y, b1 * static_cast<double>(len) + b0)) << len;

        std::vector<double> line(2);
        polyfit_grid(lin_y, 1, line);
        const TrendLin lin2 = trend_search_lin(*pair, len, len + 4, nullptr, stats, trendrules::quadreg_lin);
        EXPECT_TRUE(same_bits(lin2.r2, r2_metric_lin(xi, lin_y, line))) << len;

        const std::vector<double> quad_y(closes.begin() + (idx - len + 1), closes.end());
        std::vector<double> abc(3);
        polyfit_grid(quad_y, 2, abc);
        const TrendQuad quad = trend_search_quad(*pair, len, len, nullptr, stats, trendrules::new_quad);
        EXPECT_TRUE(same_bits(quad.r2, r2_metric_quad(xi, quad_y, abc))) << len;
        EXPECT_TRUE(same_bits(quad.trend, 100.0 * qtrend(abc[0], abc[1], len) / quad_y.back())) << len;
        EXPECT_TRUE(same_bits(quad.curvature, 200.0 * abc[0])) << len;
    }
}

// ---- Trend cache ----

class TrendCacheUse : public ::testing::Test {
protected:
    // One linear window of 40 (rows 59 .. 98) and one quadratic window of 40 (rows 60 .. 99).
    std::shared_ptr<VTPair> pair = pair_of("ETH/BTC", testhelp::mix_series(100));
    std::string lin_key = "l_" + std::to_string(ts_of(59)) + "_40";
    std::string quad_key = "q_" + std::to_string(ts_of(59)) + "_40";
    std::string sum_key = "qs_" + std::to_string(ts_of(99)) + "_40_41";
    CoinCache cache;
    CacheStats stats;

    TrendLin lin() { return trend_search_lin(*pair, 40, 44, &cache, stats, trendrules::ma3_lin); }
    TrendQuad quad() { return trend_search_quad(*pair, 40, 40, &cache, stats, trendrules::ma3_quad); }
};

TEST_F(TrendCacheUse, LinearEntriesAreReadByTheirFields) {
    cache.insert_or_assign(lin_key, "0.5,0.9,123.25");
    TrendLin r = lin();
    EXPECT_EQ(r.trend, 0.5);
    EXPECT_EQ(r.r2, 0.9);
    EXPECT_EQ(*r.curr_y, 123.25);
    EXPECT_EQ(stats.cache_old, 1);
    EXPECT_EQ(stats.cache_new, 0);

    cache.insert_or_assign(lin_key, " 0.5,0.9,123.25,junk");  // text form, a fourth field
    r = lin();
    EXPECT_EQ(r.trend, 0.5);
    EXPECT_EQ(stats.cache_old, 2);

    for (const char* bad : {"0.5,0.9", "0.5,x,1.0", "", "0.5;0.9;1.0"}) {
        cache.insert_or_assign(lin_key, bad);
        r = lin();
        EXPECT_NE(r.trend, 0.5) << bad;
        EXPECT_NE(cache.at(lin_key), bad) << "refitted and overwritten";
        EXPECT_TRUE(cache.find_lin(ts_of(59), 40));
    }
    EXPECT_EQ(stats.cache_old, 2);
    EXPECT_EQ(stats.cache_new, 4);
    // The other strategies' entries of two fields read for their own searches.
    cache.insert_or_assign(lin_key, "0.25,0.5");
    const TrendLin q = trend_search_lin(*pair, 40, 44, &cache, stats, trendrules::quadreg_lin);
    EXPECT_EQ(q.trend, 0.25);
    EXPECT_EQ(stats.cache_old, 3);
}

TEST_F(TrendCacheUse, QuadraticWindowAndSearchEntries) {
    cache.insert_or_assign(quad_key, "0.75,1.5,1.75,-2.0");  // four fields read in full
    TrendQuad r = quad();
    EXPECT_EQ(r.r2, 0.75);
    EXPECT_EQ(r.trend, 1.5);
    EXPECT_EQ(r.trend2, 1.75);
    EXPECT_EQ(r.curvature, -2.0);
    EXPECT_EQ(r.len, 40);
    EXPECT_EQ(stats.cache_old, 1);
    EXPECT_EQ(cache.at(sum_key), "0.75,1.5,1.75,40,-2.0");
    EXPECT_EQ(cache.at(quad_key), "0.75,1.5,1.75,-2.0") << "a read entry is not rewritten";

    // The search entry answers at once, even after the candles changed; no counter moves.
    cache.insert_or_assign(sum_key, "0.5,0.25,0.125,12,3.0");
    r = quad();
    EXPECT_EQ(r.trend, 0.25);
    EXPECT_EQ(r.len, 12);
    EXPECT_EQ(stats.cache_old, 1);
    EXPECT_EQ(stats.cache_new, 0);
    cache.insert_or_assign(sum_key, "0.5,0.25,0.125,12.0,3.0,extra");
    EXPECT_THROW(quad(), std::invalid_argument) << "a length that is no whole number";
    cache.insert_or_assign(sum_key, "0.5,0.25,0.125,12");
    EXPECT_THROW(quad(), std::invalid_argument) << "four fields";
    cache.insert_or_assign(sum_key, "0.5,x,0.125,12,3.0");
    EXPECT_THROW(quad(), std::invalid_argument);

    // A window entry of three fields is fitted again and replaced.
    CoinCache fresh;
    fresh.insert_or_assign(quad_key, "0.75,1.5,1.75");
    const TrendQuad f = trend_search_quad(*pair, 40, 40, &fresh, stats, trendrules::ma3_quad);
    EXPECT_NE(f.r2, 0.75);
    EXPECT_EQ(stats.cache_new, 1);
    ASSERT_TRUE(fresh.find_quad(ts_of(59), 40));
    EXPECT_EQ(fresh.find_quad(ts_of(59), 40)->n, 7);
}

TEST_F(TrendCacheUse, AStoredEntryStandsForItsWindowAfterTheCandlesChange) {
    const TrendLin first = lin();
    Market other("ETH/BTC", testhelp::hump_series(100));
    pair = other.pair();  // same time stamps, other closes
    const TrendLin again = lin();
    EXPECT_EQ(again.trend, first.trend);
    EXPECT_EQ(stats.cache_old, 1);
}

// A value read back from the cache, or from the texts of a cache file, is the fresh fit bit
// for bit; a second search fits nothing.
TEST(TrendCacheReuse, ReadBackIsTheFreshFitBitForBit) {
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(300));
    CacheStats fresh_stats;
    const TrendLin lin0 = trend_search_lin(*pair, 20, 120, nullptr, fresh_stats, trendrules::ma3_lin);
    const TrendQuad quad0 = trend_search_quad(*pair, 20, 120, nullptr, fresh_stats, trendrules::ma3_quad);

    CoinCache cache;
    CacheStats stats;
    trend_search_lin(*pair, 20, 120, &cache, stats, trendrules::ma3_lin);
    trend_search_quad(*pair, 16, 120, &cache, stats, trendrules::ma3_quad);  // other bounds: no search entry
    EXPECT_EQ(stats.cache_new, 25 + 27);
    CoinCache from_texts;
    for (const auto& [key, value] : cache) from_texts.insert_or_assign(key, value);
    EXPECT_FALSE(from_texts.has_text_entries());

    for (CoinCache* c : {&cache, &from_texts}) {
        CacheStats s;
        const TrendLin lin = trend_search_lin(*pair, 20, 120, c, s, trendrules::ma3_lin);
        const TrendQuad quad = trend_search_quad(*pair, 20, 120, c, s, trendrules::ma3_quad);
        EXPECT_EQ(s.cache_new, 0);
        EXPECT_EQ(s.cache_old, 25 + 26);
        EXPECT_TRUE(same_bits(lin.trend, lin0.trend) && same_bits(lin.r2, lin0.r2) && lin.len == lin0.len &&
                    same_bits(*lin.curr_y, *lin0.curr_y));
        EXPECT_TRUE(same_bits(quad.trend, quad0.trend) && same_bits(quad.r2, quad0.r2) && quad.len == quad0.len &&
                    same_bits(quad.trend2, quad0.trend2) && same_bits(quad.curvature, quad0.curvature));
        // Now the search entry answers.
        const TrendQuad again = trend_search_quad(*pair, 20, 120, c, s, trendrules::ma3_quad);
        EXPECT_EQ(s.cache_old, 25 + 26);
        EXPECT_TRUE(same_bits(again.r2, quad0.r2));
    }
}

// A search key names bounds, not a step. The quadratic-regression rule steps by 2 below a span of
// 10: a search of 36 .. 60 on 48 rows steps by 4 and is cut to 36 .. 44 (windows 36, 40, 44), the
// bounds under which a search of 36 .. 44 steps by 2 (36, 38, ..., 44). The first search
// therefore stores no search entry, and the second finds what it finds fresh, whichever ran
// first.
TEST(TrendCacheReuse, ASearchCutToTheBoundsOfAnotherStepKeepsNoSearchEntry) {
    const Market market("ETH/BTC", testhelp::mix_series(48));
    const auto pair = market.pair();
    CacheStats stats;
    const TrendQuad wide = trend_search_quad(*pair, 36, 60, nullptr, stats, trendrules::quadreg_quad);
    const TrendQuad narrow = trend_search_quad(*pair, 36, 44, nullptr, stats, trendrules::quadreg_quad);
    ASSERT_EQ(wide.len, 44);
    ASSERT_EQ(narrow.len, 42);

    CoinCache cache;
    const std::string key = CoinCache::quadsum_key(ts_of(47), 36, 44);
    const TrendQuad wide_cached = trend_search_quad(*pair, 36, 60, &cache, stats, trendrules::quadreg_quad);
    EXPECT_TRUE(same_bits(wide_cached.r2, wide.r2) && wide_cached.len == wide.len);
    EXPECT_FALSE(cache.contains(key));
    const TrendQuad narrow_cached = trend_search_quad(*pair, 36, 44, &cache, stats, trendrules::quadreg_quad);
    EXPECT_TRUE(same_bits(narrow_cached.r2, narrow.r2) && narrow_cached.len == narrow.len);
    EXPECT_TRUE(cache.contains(key));
    const TrendQuad wide_again = trend_search_quad(*pair, 36, 60, &cache, stats, trendrules::quadreg_quad);
    EXPECT_TRUE(same_bits(wide_again.r2, wide.r2) && wide_again.len == wide.len);
}

// Bits of a linear result, for comparisons.
void expect_same_lin(const TrendLin& got, const TrendLin& want, const std::string& what) {
    EXPECT_TRUE(same_bits(got.trend, want.trend) && same_bits(got.r2, want.r2) && got.len == want.len &&
                got.curr_y.has_value() == want.curr_y.has_value() &&
                (!got.curr_y || same_bits(*got.curr_y, *want.curr_y)))
        << what << ": len " << got.len << " against " << want.len;
}

// A linear search, once the cache holds its windows, answers the same search again at once, as
// read windows are counted; after any change of the entries but a new one, the next search reads
// the windows again. The answer expected is the search on a copy of the cache, which keeps no
// search results.
TEST(TrendCacheReuse, ALinearSearchAnswersAgainUntilAnEntryChanges) {
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(200));
    CoinCache cache;
    CacheStats stats;
    auto search = [&] { return trend_search_lin(*pair, 40, 80, &cache, stats, trendrules::ma3_lin); };
    auto on_a_copy = [&] {
        CoinCache copy(cache);
        CacheStats none;
        return trend_search_lin(*pair, 40, 80, &copy, none, trendrules::ma3_lin);
    };
    const TrendLin first = search();  // fits the 10 windows
    expect_same_lin(search(), first, "answered");
    expect_same_lin(search(), first, "answered again");
    EXPECT_EQ(stats.cache_new, 10);
    EXPECT_EQ(stats.cache_old, 20);

    const std::string shortest = CoinCache::lin_key(ts_of(159), 40);
    const std::string taken = CoinCache::lin_key(ts_of(123), 76);
    struct Change {
        const char* what;
        std::function<void()> change;
        std::int64_t len;  // the window the next search takes
    };
    const std::vector<Change> changes = {
        {"numbers stored over an entry", [&] { cache.store_lin(ts_of(159), 40, {{0.5, 0.99, 7.0}, 3}); }, 40},
        {"an entry erased (fitted again)", [&] { cache.erase(shortest); }, 76},
        {"numbers given as text", [&] { cache.insert_or_assign(shortest, "0.25,0.995,8.0"); }, 40},
        {"an entry held as text", [&] { cache.insert_or_assign(taken, " 0.5,0.999,9.0"); }, 76},
        {"numbers over the text", [&] { cache.insert_or_assign(taken, "0.5,0.75,9.0"); }, 40},
    };
    for (const Change& c : changes) {
        c.change();
        const std::int64_t fitted = stats.cache_new;
        const TrendLin after = search();
        EXPECT_EQ(after.len, c.len) << c.what;
        expect_same_lin(after, on_a_copy(), c.what);
        expect_same_lin(search(), after, c.what);
        expect_same_lin(search(), after, c.what);
        EXPECT_EQ(stats.cache_new - fitted, c.what == changes[1].what ? 1 : 0) << c.what;
    }
}

// The linear search over windows 40 .. 80 that the tests of changed windows make again and again.
TrendLin search_40_80(const VTPair& pair, CoinCache& cache) {
    CacheStats stats;
    return trend_search_lin(pair, 40, 80, &cache, stats, trendrules::ma3_lin);
}

// A search reads its windows under one lock and stores under another, and between the two the
// entries may change. Here the change is forced through the entries this thread kept back (as
// while another thread was storing), which its next Writer, the search's own, stores before the
// search's result: a kept entry with other numbers replaces a window the search read (the
// shortest, which then has the best r2). The result read from the old window is then not kept,
// and the next search answers as the windows held give it: as on a copy of the cache, which
// keeps no search results. Kept entries that change none of the windows (the very numbers held,
// a window of another search) leave the result kept.
TEST(TrendCacheReuse, AResultReadBeforeAWindowChangedIsNotKept) {
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(200));
    auto search = [&](CoinCache& cache) { return search_40_80(*pair, cache); };
    CoinCache fitted;
    const TrendLin fresh = search(fitted);  // windows 40 .. 76, the shortest beginning at row 159
    const CoinCache::LinEntry shortest = *fitted.find_lin(ts_of(159), 40);
    ASSERT_NE(fresh.len, 40);
    const CoinCache::LinSearchKey key{ts_of(159), 40, ts_of(123), 76, 4, 3};
    ASSERT_NE(fitted.read().find_linsearch(key), nullptr);

    struct Case {
        const char* what;
        std::int64_t ts, len;
        CoinCache::LinEntry kept;
        bool result_kept;
        std::int64_t len_next;  // the window the next search takes
    };
    const std::vector<Case> cases = {
        {"other numbers over a window read", ts_of(159), 40, {{0.5, 0.999, 7.0}, 3}, false, 40},
        {"the very numbers of a window read", ts_of(159), 40, shortest, true, fresh.len},
        {"a window of another search", ts_of(100), 40, {{0.5, 0.999, 7.0}, 3}, true, fresh.len},
    };
    for (const Case& c : cases) {
        CoinCache cache(fitted);  // the windows without the result
        cache.keep_lin(c.ts, c.len, c.kept);
        expect_same_lin(search(cache), fresh, c.what);  // read before the kept entry went in
        EXPECT_TRUE(same_numbers(*cache.find_lin(c.ts, c.len), c.kept)) << c.what;
        EXPECT_EQ(cache.read().find_linsearch(key) != nullptr, c.result_kept) << c.what;
        CoinCache copy(cache);
        const TrendLin next = search(cache);
        EXPECT_EQ(next.len, c.len_next) << c.what;
        expect_same_lin(next, search(copy), c.what);
    }
}

// Windows that begin at unevenly spaced rows are not named by their first and last window: a
// search over them keeps no result for a search over other windows between the same two.
TEST(TrendCacheReuse, WindowsAcrossAGapKeepNoSearchResult) {
    // Linear windows 40 .. 76 of 200 rows begin at rows 159, 155, ..., 123. The first market's
    // row 151 and the second's row 143 come half an hour late; the second's closes lie on a line.
    Market gap_at_151("ETH/BTC", testhelp::mix_series(200));
    gap_at_151.matrix_row_ts(151, ts_of(151) + 1800);
    Market gap_at_143("ETH/BTC", counting(200));
    gap_at_143.matrix_row_ts(143, ts_of(143) + 1800);
    const auto first = gap_at_151.pair();
    const auto second = gap_at_143.pair();

    CoinCache cache;
    CacheStats stats;
    trend_search_lin(*first, 40, 80, &cache, stats, trendrules::ma3_lin);
    trend_search_lin(*first, 40, 80, &cache, stats, trendrules::ma3_lin);
    CoinCache copy(cache);
    const TrendLin shared = trend_search_lin(*second, 40, 80, &cache, stats, trendrules::ma3_lin);
    const TrendLin own = trend_search_lin(*second, 40, 80, &copy, stats, trendrules::ma3_lin);
    // The second market's own windows 48 and 56 lie on its line (r2 1): the longer one is taken.
    EXPECT_EQ(own.len, 56);
    expect_same_lin(shared, own, "the second market");
}

// Strategies on several threads, each with its share of one cache and its own pairs, searching
// the same windows at once: every result is the fresh fit bit for bit, and the cache ends up
// holding every window once.
TEST(TrendCacheShared, SearchesOnSharesFromSeveralThreadsGiveTheFreshNumbers) {
    const Market market("ETH/BTC", testhelp::mix_series(260));
    struct Result {
        TrendLin lin;
        TrendQuad quad;
    };
    auto search_all = [&](CoinCache* cache, CacheStats& stats) {
        std::vector<Result> out;
        for (std::int64_t end = 130; end <= 260; end += 2) {
            const auto pair = market.pair(end - 121, end);
            out.push_back({trend_search_lin(*pair, 12 + end % 8, 120, cache, stats, trendrules::ma3_lin),
                           trend_search_quad(*pair, 20, 120 - end % 12, cache, stats, trendrules::ma3_quad)});
        }
        return out;
    };
    CacheStats fresh_stats;
    const std::vector<Result> fresh = search_all(nullptr, fresh_stats);

    CoinCache cache;
    std::vector<CacheStats> stats(4);
    std::vector<std::vector<Result>> got(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t, share = cache.share()]() mutable { got[t] = search_all(&share, stats[t]); });
    for (auto& thread : threads) thread.join();

    for (std::size_t t = 0; t < got.size(); ++t) {
        ASSERT_EQ(got[t].size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const Result& a = got[t][i];
            const Result& b = fresh[i];
            EXPECT_TRUE(same_bits(a.lin.trend, b.lin.trend) && same_bits(a.lin.r2, b.lin.r2) && a.lin.len == b.lin.len &&
                        same_bits(*a.lin.curr_y, *b.lin.curr_y))
                << t << " " << i;
            EXPECT_TRUE(same_bits(a.quad.trend, b.quad.trend) && same_bits(a.quad.r2, b.quad.r2) &&
                        a.quad.len == b.quad.len && same_bits(a.quad.trend2, b.quad.trend2) &&
                        same_bits(a.quad.curvature, b.quad.curvature))
                << t << " " << i;
        }
    }
    // Each window and search once: as many entries as one thread alone leaves.
    CoinCache alone;
    CacheStats alone_stats;
    search_all(&alone, alone_stats);
    EXPECT_EQ(cache.size(), alone.size());
    for (const auto& [key, value] : alone) EXPECT_EQ(cache.at(key), value) << key;
}

// Searches on two threads while a third replaces one of their windows again and again, with
// numbers that make it the best window and numbers that make it the worst: every search answers
// with one of the two, and once the replacements end the searches answer as the windows held
// give it (a result read before a replacement and kept after it would not). Under
// ThreadSanitizer, the test of the searches beside changes of their windows.
TEST(TrendCacheShared, SearchesBesideReplacementsOfTheirWindows) {
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(200));
    auto search = [&](CoinCache& cache) { return search_40_80(*pair, cache); };
    CoinCache cache;
    const TrendLin fresh = search(cache);
    ASSERT_NE(fresh.len, 40);
    const CoinCache::LinEntry best{{0.5, 0.999, 7.0}, 3};
    const CoinCache::LinEntry worst{{-0.5, 0.0, 7.0}, 3};
    const TrendLin with_best{0.5, 0.999, 40, 7.0};

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, share = cache.share()]() mutable {
            do {
                const TrendLin got = search(share);
                if (got.len == 40)
                    expect_same_lin(got, with_best, "with the best numbers");
                else
                    expect_same_lin(got, fresh, "with the worst numbers");
            } while (!done.load());
        });
    threads.emplace_back([&, share = cache.share()]() mutable {
        for (int i = 0; i < 2000; ++i) share.store_lin(ts_of(159), 40, i % 2 == 0 ? worst : best);
        done.store(true);
    });
    for (auto& thread : threads) thread.join();
    CoinCache copy(cache);
    expect_same_lin(search(cache), with_best, "at the end");
    expect_same_lin(search(copy), with_best, "at the end, on a copy");
}

}  // namespace
}  // namespace vt
