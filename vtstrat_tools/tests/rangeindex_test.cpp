// The market index of the range coins: its points with the moving average and the limit of 24,
// the mean price change of the range coins, and the range-trend pass that moves it. Known
// answers are worked by hand from the index rule (checked in a separate scratch computation).
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_base/tests/test_strategy.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_tools/rangeindex.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::Market;
using testhelp::ts_of;

constexpr int kRows = 30;

void expect_point(const RangeIndexPoint& p, double ts, double index, double change, double ema, const std::string& what) {
    EXPECT_EQ(p.ts, ts) << what;
    EXPECT_EQ(p.index, index) << what;
    EXPECT_EQ(p.change, change) << what;
    EXPECT_EQ(p.ema, ema) << what;
}

TEST(RangeIndex, PointsAndMovingAverage) {
    RangeIndex idx;
    EXPECT_TRUE(idx.rangeidx().empty());
    EXPECT_EQ(idx.idxsize2keep(), 24);
    EXPECT_EQ(idx.idx_ema(), 3);

    idx.addrangeindex(10.0, 0.5);  // the first point ignores the change
    idx.addrangeindex(20.0, 0.03);
    idx.addrangeindex(30.0, -0.01);
    ASSERT_EQ(idx.rangeidx().size(), 3u);
    expect_point(idx.rangeidx()[0], 10.0, 100.0, 0.0, 100.0, "first");
    // 100 * 1.03 = 103; 2/3 * 100 + 103 / 3 = 101
    expect_point(idx.rangeidx()[1], 20.0, 103.0, 0.03, 101.0, "second");
    // 103 * 0.99 = 101.97; 2/3 * 101 + 101.97 / 3 = 101.32333...
    expect_point(idx.rangeidx()[2], 30.0, 101.97, -0.01, 101.32333333333332, "third");

    idx.clear();
    EXPECT_TRUE(idx.rangeidx().empty());
    idx.addrangeindex(40.0, 0.2);
    expect_point(idx.rangeidx()[0], 40.0, 100.0, 0.0, 100.0, "first after clear");
}

TEST(RangeIndex, NoChangeAndTotalLoss) {
    RangeIndex flat;
    for (int i = 0; i < 5; ++i) flat.addrangeindex(i, 0.0);
    for (const RangeIndexPoint& p : flat.rangeidx()) {
        EXPECT_EQ(p.index, 100.0);
        EXPECT_EQ(p.ema, 100.0);
    }

    // A change of -1 sets the index to 0; the average then falls to 2/3 of itself per point.
    RangeIndex crash;
    crash.addrangeindex(0.0, 0.0);
    for (int i = 1; i <= 3; ++i) crash.addrangeindex(i, -1.0);
    const std::vector<double> emas = {66.66666666666666, 44.444444444444436, 29.629629629629623};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(crash.rangeidx()[i].index, 0.0);
        EXPECT_EQ(crash.rangeidx()[i].ema, emas[i - 1]);
    }
    crash.addrangeindex(4.0, 0.5);
    EXPECT_EQ(crash.rangeidx().back().index, 0.0) << "a zero index stays zero";
}

TEST(RangeIndex, KeepsTheNewest24Points) {
    RangeIndex idx;
    for (int i = 1; i <= 24; ++i) idx.addrangeindex(i, 0.01);
    ASSERT_EQ(idx.rangeidx().size(), 24u);
    EXPECT_EQ(idx.rangeidx().front().ts, 1.0);
    const double index24 = idx.rangeidx().back().index;

    idx.addrangeindex(25.0, 0.01);
    ASSERT_EQ(idx.rangeidx().size(), 24u);
    EXPECT_EQ(idx.rangeidx().front().ts, 2.0) << "the oldest point is gone";
    EXPECT_EQ(idx.rangeidx().back().index, index24 * (1.0 + 0.01)) << "the chain goes on";

    // Equal time stamps give two points.
    idx.addrangeindex(25.0, 0.0);
    EXPECT_EQ(idx.rangeidx()[22].ts, 25.0);
    EXPECT_EQ(idx.rangeidx()[23].ts, 25.0);
    EXPECT_EQ(idx.rangeidx().front().ts, 3.0);
}

// A pair of kRows rows whose last two USDT closes are `before` and `newest`.
std::shared_ptr<VTPair> moved_pair(const std::string& name, double before, double newest,
                                   std::int64_t ts0 = testhelp::kTs0) {
    std::vector<double> closes;
    for (int i = 0; i < kRows - 2; ++i) closes.push_back(100.0 + (i % 3));
    closes.push_back(before);
    closes.push_back(newest);
    return Market(name, closes, {}, ts0).pair();
}

TEST(RangeIndexChange, MeanOverPositivePrices) {
    RangeIndexChange none;
    EXPECT_FALSE(none.any());
    EXPECT_EQ(none.idx_change(), 0.0);

    // 90 -> 100 and 55 -> 50 give +0.1 and -0.1: relative to the newest price.
    RangeIndexChange pairwise;
    pairwise.add(*moved_pair("ETH/BTC", 90.0, 100.0));
    pairwise.add(*moved_pair("XRP/BTC", 55.0, 50.0));
    EXPECT_EQ(pairwise.idx_change(), 0.0);

    // 80 -> 100 gives 0.2, not 0.25; a newest price of 0 or -1 (missing) does not count but
    // gives the time stamp.
    RangeIndexChange c;
    c.add(*moved_pair("LTC/BTC", 80.0, 100.0));
    c.add(*moved_pair("ZRO/BTC", 50.0, 0.0));
    c.add(*moved_pair("NEG/BTC", 50.0, -1.0, testhelp::kTs0 + 7200));
    EXPECT_TRUE(c.any());
    EXPECT_EQ(c.idx_change(), 0.2);
    EXPECT_EQ(c.ts_now(), static_cast<double>(ts_of(kRows - 1) + 7200));

    RangeIndexChange zero;
    zero.add(*moved_pair("ZRO/BTC", 50.0, 0.0));
    EXPECT_TRUE(zero.any());
    EXPECT_EQ(zero.idx_change(), 0.0);

    RangeIndexChange one_row;
    EXPECT_THROW(one_row.add(*Market("ONE/BTC", {5.0}).pair()), std::out_of_range);
    EXPECT_FALSE(one_row.any());
}

class RangeTrendsIndexed : public ::testing::Test {
protected:
    RangeTrendsIndexed() {
        strat.strat_loadconfigdict({{"len_min", "8"}, {"len_max", "16"}, {"len_short_min", "4"},
                                    {"len_short_max", "8"}, {"trend_short_min_r2", "0.2"},
                                    {"trend_short_drop_limit", "5"}});
        pairs.insert({"BTC/USDT", moved_pair("BTC/USDT", 100.0, 100.0)});
        pairs.insert({"ETH/BTC", moved_pair("ETH/BTC", 90.0, 100.0)});
        pairs.insert({"XRP/BTC", moved_pair("XRP/BTC", 55.0, 50.0)});
        pairs.insert({"LTC/BTC", moved_pair("LTC/BTC", 80.0, 100.0, testhelp::kTs0 + 7200)});
    }
    RangeTrends run() {
        RangeTrends r;
        console_of([&] { r = range_trends_indexed(strat, pairs, stats, rules, log::get_logger("rangeindex_test"), idx); });
        return r;
    }
    testing::TestStrategy strat;
    PairDict pairs;
    CacheStats stats;
    RangeIndex idx;
    const RangeTrendRules rules{trendrules::quadreg_lin, ShortDrop::len};
};

TEST_F(RangeTrendsIndexed, OnePointPerPass) {
    strat.strat_setrangecoins("eth/btc MISSING/BTC XRP/BTC LTC/BTC");
    run();
    ASSERT_EQ(idx.rangeidx().size(), 1u);
    // The time stamp of the last range coin found (LTC/BTC, two hours later than the others).
    expect_point(idx.rangeidx()[0], static_cast<double>(ts_of(kRows - 1) + 7200), 100.0, 0.0, 100.0, "first");

    const RangeTrends r = run();
    ASSERT_EQ(idx.rangeidx().size(), 2u);
    // (0.1 - 0.1 + 0.2) / 3
    const double change = 0.06666666666666667;
    EXPECT_EQ(idx.rangeidx()[1].change, change);
    EXPECT_EQ(idx.rangeidx()[1].index, 100.0 * (1.0 + change));
    // The trends are those of the pass without the index.
    testing::TestStrategy plain;
    plain.config = strat.config;
    plain.strat_setrangecoins("eth/btc MISSING/BTC XRP/BTC LTC/BTC");
    RangeTrends want;
    console_of([&] { want = range_coin_trends(plain, pairs, stats, rules, log::get_logger("rangeindex_test")); });
    EXPECT_EQ(r.trend_all_long, want.trend_all_long);
    EXPECT_EQ(r.trend_all_short_r2, want.trend_all_short_r2);
}

TEST_F(RangeTrendsIndexed, NoRangeCoinFoundAddsNoPoint) {
    for (const char* text : {"", "MISSING/BTC", "eth/usdt"}) {
        strat.strat_setrangecoins(text);
        const RangeTrends r = run();
        EXPECT_TRUE(idx.rangeidx().empty()) << text;
        EXPECT_EQ(r.trend_all_long, 0.0);
        EXPECT_EQ(r.trend_all_long_r2, 0.0);
        EXPECT_EQ(r.trend_all_short, 0.0);
        EXPECT_EQ(r.trend_all_short_r2, 0.0);
    }
}

TEST_F(RangeTrendsIndexed, AFailedPassAddsNoPoint) {
    strat.strat_setrangecoins("ETH/BTC");
    run();
    ASSERT_EQ(idx.rangeidx().size(), 1u);

    strat.config["len_short_max"] = "8.5";
    EXPECT_THROW(run(), StratConfigError);
    strat.config["len_short_max"] = "8";
    pairs.insert({"ONE/BTC", Market("ONE/BTC", {5.0}).pair()});
    strat.strat_setrangecoins("ETH/BTC ONE/BTC");
    EXPECT_THROW(run(), std::out_of_range) << "a coin with one row has no price change";
    EXPECT_EQ(idx.rangeidx().size(), 1u);
}

}  // namespace
}  // namespace vt
