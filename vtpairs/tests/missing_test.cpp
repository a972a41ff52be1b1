/*
 * Tests of checkmissingcandles, which compares a time window with a pair's grid and returns the
 * candles to fetch as half-open [from, to) time stamp ranges. In these cases it reports only the
 * first gap inside the grid. It then adds a range running to the window end, starting from the
 * grid end or from a gap that reaches the last examined row. The period asked for must match the
 * grid's, or it throws DiffPeriodsException.
 */
#include <gtest/gtest.h>

#include "vtpairs/tests/helpers.hpp"
#include "vthelper/vthelper.hpp"

namespace vt {
namespace {

using testhelp::candle;
using testhelp::console_of;
using testhelp::DebugLevel;
using testhelp::kNoMarkets;
using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

constexpr std::int64_t t0 = 1'700'000'040;  // a multiple of 60

// Pair on an 8-row grid from t0 with a price in the rows whose offsets are listed.
VTPair pair_with_rows(const std::vector<int>& present) {
    VTPair p("ETH/BTC", 8, kNoMarkets);
    p.createpricesarray(t0, t0 + 480, 60);
    std::vector<std::vector<double>> rows;
    for (int i : present) rows.push_back(candle(static_cast<double>(t0 + 60 * i), 1, 1, 1, 0.5, 1));
    // An empty list is skipped because addcandledata throws out_of_range on one; with offsets up
    // to 7 the wanted end never passes t0 + 480, so the grid never shifts.
    if (!rows.empty()) p.addcandledata(rows);
    return p;
}

TEST(MissingCandles, WorkedExampleOverThreeCalls) {
    VTPair p = pair_with_rows({0, 1, 2, 5, 7});
    // Rows 3 and 4 give [t0 + 180, t0 + 300), while the gap at row 6 is left for a later call; the
    // window part past the grid end t0 + 480 comes as a second range.
    EXPECT_EQ(p.checkmissingcandles(60, t0 + 120, t0 + 600), (Ranges{{t0 + 180, t0 + 300}, {t0 + 480, t0 + 600}}));

    // The caller fills both ranges; only the row at t0 + 360 is still missing.
    p.addcandledata(std::vector<std::vector<double>>{candle(t0 + 180, 1, 1, 1, 0.5, 1), candle(t0 + 240, 1, 1, 1, 0.5, 1),
                                                     candle(t0 + 480, 1, 1, 1, 0.5, 1),
                                                     candle(t0 + 540, 1, 1, 1, 0.5, 1)});
    // The candles at t0 + 480 and t0 + 540 moved the grid by two periods, so it now spans the
    // whole window.
    EXPECT_EQ(p.ts_start(), t0 + 120);
    EXPECT_EQ(p.ts_end(), t0 + 600);
    // The row at t0 + 360, skipped by the first call, is now the only gap.
    EXPECT_EQ(p.checkmissingcandles(60, t0 + 120, t0 + 600), (Ranges{{t0 + 360, t0 + 420}}));
    p.addcandledata(std::vector<std::vector<double>>{candle(t0 + 360, 1, 1, 1, 0.5, 1)});
    EXPECT_EQ(p.checkmissingcandles(60, t0 + 120, t0 + 600), Ranges{});
}

TEST(MissingCandles, WindowCases) {
    struct Case {
        const char* what;
        std::vector<int> present;
        std::int64_t from, to;
        Ranges expected;
    };
    // The start row is the one containing from (t0 + 90 falls in the row at t0 + 60), and the row
    // containing to is not examined, so the missing row at t0 + 300 counts for neither edge case.
    // A gap reaching the last examined row merges with the end range, which ends at to.
    const std::vector<Case> cases = {
        {"full array, same window", {0, 1, 2, 3, 4, 5, 6, 7}, t0, t0 + 480, {}},
        {"full array, window beyond the end", {0, 1, 2, 3, 4, 5, 6, 7}, t0, t0 + 600, {{t0 + 480, t0 + 600}}},
        {"missing up to the last row: open end only", {0, 1, 2, 3, 4}, t0, t0 + 600, {{t0 + 300, t0 + 600}}},
        {"two gaps: the first only, then the end", {0, 2, 4, 5, 6, 7}, t0, t0 + 540,
         {{t0 + 60, t0 + 120}, {t0 + 480, t0 + 540}}},
        {"window starting later skips earlier gaps", {0, 3, 4, 6, 7}, t0 + 180, t0 + 480, {{t0 + 300, t0 + 360}}},
        {"window at the array end examines nothing", {}, t0 + 480, t0 + 600, {{t0 + 480, t0 + 600}}},
        {"window after the array end", {}, t0 + 540, t0 + 600, {{t0 + 480, t0 + 600}}},
        {"window after the array end, not beyond it", {}, t0 + 480, t0 + 480, {}},
        {"window ending early: open range ends at ts_to", {0, 1, 5, 6, 7}, t0, t0 + 240, {{t0 + 120, t0 + 240}}},
        {"edges inside candles", {0, 1, 2, 3, 4, 6, 7}, t0 + 90, t0 + 330, {}},
        {"edges inside candles, gap in the first kept row", {0, 2, 3, 4, 5, 6, 7}, t0 + 90, t0 + 330,
         {{t0 + 60, t0 + 120}}},
    };
    for (const auto& c : cases) {
        const VTPair p = pair_with_rows(c.present);
        EXPECT_EQ(p.checkmissingcandles(60, c.from, c.to), c.expected) << c.what;
    }
}

TEST(MissingCandles, ArrayWithoutRowsAsksForTheWholeWindow) {
    VTPair p("ETH/BTC", 0, kNoMarkets);
    p.createpricesarray(t0, t0, 60);
    // With zero rows there is nothing to compare, so the whole window comes back, even the part
    // before the grid start.
    EXPECT_EQ(p.checkmissingcandles(60, t0 - 600, t0 + 60), (Ranges{{t0 - 600, t0 + 60}}));
}

TEST(MissingCandles, OtherPeriodRaisesDiffPeriods) {
    VTPair p = pair_with_rows({});
    // The grid has period 60, so asking with 300 throws. A pair without a grid throws the same,
    // and so does a cleared one, while period 0 is rejected with invalid_argument instead.
    EXPECT_THROW(p.checkmissingcandles(300, t0, t0 + 600), DiffPeriodsException);
    VTPair fresh("ETH/BTC", 8, kNoMarkets);  // no grid: period -1
    EXPECT_THROW(fresh.checkmissingcandles(60, t0, t0 + 600), DiffPeriodsException);
    fresh.createpricesarray(t0, t0 + 480, 60);
    fresh.clear();
    EXPECT_THROW(fresh.checkmissingcandles(60, t0, t0 + 600), DiffPeriodsException);
    EXPECT_THROW(p.checkmissingcandles(0, t0, t0 + 600), std::invalid_argument);
}

TEST(MissingCandles, ConsoleLines) {
    VTPair p = pair_with_rows({0, 1, 2, 5, 7});
    // At debug level 0 the search prints nothing.
    EXPECT_EQ(console_of([&] { p.checkmissingcandles(60, t0 + 120, t0 + 600); }), "");
    std::string out;
    {
        DebugLevel level(5);
        out = console_of([&] { p.checkmissingcandles(60, t0 + 120, t0 + 600); });
    }
    // At level 5 each range is printed when found and again in the summary; the candle count is
    // (t0 + 600 - (t0 + 120)) / 60 = 8.
    EXPECT_EQ(out,
              "checkmissingcandles() for ETH/BTC: search from 1700000160 to 1700000640 (8 candles)\n"
              "                      coin array from 1700000040 to 1700000520\n"
              "- adding between range from 1700000220 to 1700000340\n"
              "- adding bigger end range from 1700000520 to 1700000640\n"
              "checkmissingcandles() for ETH/BTC: found 2 missing ranges\n"
              "- missing range from ts 1700000220 to ts 1700000340 (2 candles)\n"
              "- missing range from ts 1700000520 to ts 1700000640 (2 candles)\n");
    {
        DebugLevel level(4);
        // The first two lines come before the period test.
        out = console_of([&] { EXPECT_THROW(p.checkmissingcandles(120, t0, t0 + 480), DiffPeriodsException); });
    }
    // With period 120 the count becomes 480 / 120 = 4.
    EXPECT_EQ(out,
              "checkmissingcandles() for ETH/BTC: search from 1700000040 to 1700000520 (4 candles)\n"
              "                      coin array from 1700000040 to 1700000520\n");
}

}  // namespace
}  // namespace vt
