// The backtest price matrix: its size, time stamps, the plausibility tests and the filling of the
// coin groups, and its row and column views.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vtbacktest/common.hpp"
#include "vtbacktest/pricematrix.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using namespace bttest;

// One hour in seconds: the spacing of the rows that closes() makes and of the matrix time stamps
// in most tests.
constexpr std::int64_t kH = 3600;
constexpr std::int64_t kT = 1704067200;  // 2024-01-01 00:00:00 UTC
// Non-finite closes: the plausibility test discards a coin with either, whether it stands in the
// middle or alone.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows (time stamp, close, volume) one hour apart from kT + first_hour, volume 7.0.
CandleCloseRows closes(std::vector<double> values, std::int64_t first_hour = 0) {
    CandleCloseRows rows;
    // Each close gets volume 7.0, so coin_cells can check the volume column of a kept coin against
    // one constant.
    for (std::size_t j = 0; j < values.size(); ++j)
        rows.push_back({double(kT + (first_hour + std::int64_t(j)) * kH), values[j], 7.0});
    return rows;
}

// A matrix of `rows` hourly rows from kT for BTC/USDT and one coin, BTC/USDT filled at 2.0.
PriceMatrix matrix_with_btc(std::int64_t rows) {
    // Two coins give 7 columns: the time stamp, then close in BTC, close in USDT and volume for
    // each coin.
    PriceMatrix m(rows, 2);
    // Time stamps must come first: vt_addprices places each candle at its own matrix row and
    // checks it against that row's time.
    vt_createtimestamps(m, double(kT), rows, kH);
    // The bridge close of 2.0 makes every coin's USDT close twice its BTC close, which
    // PlausibilityOfTheCloses checks in its kept cases.
    std::vector<double> btc(static_cast<std::size_t>(rows), 2.0);
    // Only the bridge's console lines are dropped here; the tests compare just the coin's own
    // lines.
    console_of([&] { vt_addprices(m, "BTC/USDT", 0, closes(btc)); });
    return m;
}

// Flattens coin k row by row as (BTC close, USDT close, volume), so the result holds 3 × rows
// values and a whole coin compares in one step.
std::vector<double> coin_cells(const PriceMatrix& m, PriceMatrix::Index k) {
    std::vector<double> out;
    for (PriceMatrix::Index r = 0; r < m.rows(); ++r)
        for (PriceMatrix::Index c : {PriceMatrix::col_btc(k), PriceMatrix::col_usdt(k), PriceMatrix::col_volume(k)})
            out.push_back(m(r, c));
    return out;
}

TEST(BtPriceMatrix, RowsCoverTheLookBackAndTheTestIntervals) {
    const double start = double(kT);
    // 240 hourly candles of span, plus 200 look-back candles, plus the end row gives 441.
    EXPECT_EQ(vt_arraysize(start, start + 240 * kH, 200, kH), 441);  // 240 + 200 + 1
    // The extra half hour does not complete a candle, so the count stays 441.
    EXPECT_EQ(vt_arraysize(start, start + 240 * kH + 1800, 200, kH), 441);
    EXPECT_EQ(vt_arraysize(start, start, 0, 86400), 1);
    // Six days of 4-hour candles give 36, plus 5 look-back candles, plus 1, so 42.
    EXPECT_EQ(vt_arraysize(start, start + 6 * 86400, 5, 4 * kH), 6 * 6 + 5 + 1);
    // A candle length of zero cannot divide the span and is refused.
    EXPECT_THROW(vt_arraysize(start, start, 1, 0), std::invalid_argument);
}

TEST(BtPriceMatrix, BridgeAndCoinColumns) {
    PriceMatrix m(3, 2);
    // 1 time-stamp column + 3 × 2 coins = 7.
    EXPECT_EQ(m.cols(), 7);
    EXPECT_EQ(m.coins(), 2);
    vt_createtimestamps(m, double(kT), 3, kH);
    const CandleCloseRows btc = {{double(kT), 40000.5, 10.0}, {double(kT + kH), 41000.0, 11.0}, {double(kT + 2 * kH), 42000.0, 12.0}};
    const CandleCloseRows eth = {{double(kT), 0.05, 100.0}, {double(kT + kH), 0.051, 101.0}, {double(kT + 2 * kH), 0.0499, 102.0}};
    const std::string out = console_of([&] {
        vt_addprices(m, "BTC/USDT", 0, btc);
        vt_addprices(m, "ETH/BTC", 1, eth);
    });
    // The factor is printed with two decimals: BTC's 41000 / 40000.5 ≈ 1.025 shows as 1.02.
    EXPECT_EQ(out, "BTC/USDT - checking and adding candle data\n"
                   "  max price change factor is 1.02\n"
                   "  added 3 price data for 'BTC/USDT'\n"
                   "ETH/BTC - checking and adding candle data\n"
                   "  max price change factor is 1.02\n"
                   "  added 3 price data for 'ETH/BTC'\n");
    // Coin 0 is the bridge: its BTC close is 1.0 and its USDT close is the candle close. Coin 1's
    // USDT close is its BTC close times the bridge, e.g. 0.05 × 40000.5 = 2000.025.
    const std::vector<std::vector<double>> expected = {
        {double(kT), 1.0, 40000.5, 10.0, 0.05, 2000.025, 100.0},
        {double(kT + kH), 1.0, 41000.0, 11.0, 0.051, 2091.0, 101.0},
        {double(kT + 2 * kH), 1.0, 42000.0, 12.0, 0.0499, 2095.8, 102.0},
    };
    for (PriceMatrix::Index r = 0; r < 3; ++r) {
        const auto row = m.row(r);
        EXPECT_EQ(std::vector<double>(row.begin(), row.end()), expected[std::size_t(r)]) << r;
    }
    EXPECT_EQ(m.timestamp(2), double(kT + 2 * kH));
    EXPECT_EQ(m.close_btc(1, 1), 0.051);
    // 0.051 × 41000.0 = 2091.0, the ETH close of row 1 valued through row 1 of the bridge.
    EXPECT_EQ(m.close_usdt(1, 1), 2091.0);
    EXPECT_EQ(m.volume(1, 0), 11.0);
}

TEST(BtPriceMatrix, PlausibilityOfTheCloses) {
    struct Case {
        std::vector<double> closes;
        std::string lines;  // what follows the first line
        bool kept;
    };
    const std::string t1 = "1704070800 (2024-01-01 01:00 UTC)";
    const std::string discard = "  discarding ETH/BTC ...\n";
    // Leading zeros are accepted, but a zero after a price is a gap. A factor of exactly 5 passes
    // and anything above fails in either direction: 1.0 → 0.19 is about 5.26. The reported factor
    // shows a single digit, so 14.6 / 2.0 = 7.3 appears as 7e+00.
    const std::vector<Case> cases = {
        {{0.0, 0.0, 2.0, 2.1}, "  max price change factor is 1.05\n  added 4 price data for 'ETH/BTC'\n", true},
        {{2.0, 0.0, 2.0}, "  ERROR in ETH/BTC - unexpected zero values gap at timestamp " + t1 + "\n" + discard, false},
        {{1.0, 5.0}, "  max price change factor is 5.00\n  added 2 price data for 'ETH/BTC'\n", true},
        {{2.0, 1.0}, "  max price change factor is 2.00\n  added 2 price data for 'ETH/BTC'\n", true},
        {{1.0, 5.01},
         "  ERROR in ETH/BTC - extrem price change at timestamp " + t1 + " (factor 5e+00)\n"
         "  close price before 1.0, now 5.01\n" + discard, false},
        {{1.0, 0.19},
         "  ERROR in ETH/BTC - extrem price change at timestamp " + t1 + " (factor 5e+00)\n"
         "  close price before 1.0, now 0.19\n" + discard, false},
        {{2.0, 14.6},
         "  ERROR in ETH/BTC - extrem price change at timestamp " + t1 + " (factor 7e+00)\n"
         "  close price before 2.0, now 14.6\n" + discard, false},
        {{3.0}, "  max price change factor is 1.00\n  added 1 price data for 'ETH/BTC'\n", true},
        {{1.0, kNan, 1.0}, "  ERROR in ETH/BTC - close price nan at timestamp " + t1 + " is no finite number\n" + discard, false},
        {{1.0, kInf}, "  ERROR in ETH/BTC - close price inf at timestamp " + t1 + " is no finite number\n" + discard, false},
        {{kNan}, "  ERROR in ETH/BTC - close price nan at timestamp " + candle_time_text(kT) + " is no finite number\n" + discard, false},
        {{}, "  ERROR in ETH/BTC - no candle data\n" + discard, false},
    };
    for (const Case& c : cases) {
        // An empty candle list still needs a matrix, so the empty case uses 4 rows.
        const std::int64_t rows = c.closes.empty() ? 4 : std::int64_t(c.closes.size());
        PriceMatrix m = matrix_with_btc(rows);
        bool written = false;
        // console_of returns only the printed text, so the return value is captured through the
        // lambda.
        const std::string out = console_of([&] { written = vt_addprices(m, "ETH/BTC", 1, closes(c.closes)); });
        EXPECT_EQ(out, "ETH/BTC - checking and adding candle data\n" + c.lines) << c.lines;
        EXPECT_EQ(written, c.kept) << c.lines;
        const std::vector<double> cells = coin_cells(m, 1);
        if (c.kept) {
            // Only row 0 is checked; in the leading-zeros case this is 0.0 in both close columns.
            EXPECT_EQ(cells[0], c.closes[0]);
            EXPECT_EQ(cells[1], c.closes[0] * 2.0);
            EXPECT_EQ(cells[2], 7.0);
        } else {
            // A discarded coin leaves no partial writes: all 3 × rows cells stay 0.0, even when
            // the fault lies in a later row.
            EXPECT_EQ(cells, std::vector<double>(std::size_t(3 * rows), 0.0)) << c.lines;
        }
    }
}

TEST(BtPriceMatrix, RowsOffTheMatrixTimesDiscardTheCoin) {
    // Row j goes to matrix row j, so a coin whose rows are not the matrix's time stamps one by one
    // would stand at other times, or leave rows of 0.0: it is discarded with one line.
    const auto at = [](std::int64_t hour) { return candle_time_text(kT + hour * kH); };
    struct Case {
        CandleCloseRows rows;
        std::string error;
    };
    // The cases cover candles that start late, end early, run past the last row, repeat a time
    // stamp, and fall 60 s off the hourly grid.
    const std::vector<Case> cases = {
        {closes({0.5, 0.25, 0.5, 0.5}, 1), "no candle at timestamp " + at(0) + ": the candles begin at " + at(1)},
        {closes({0.5, 0.25}), "no candle at timestamp " + at(2) + ": the candles end at " + at(1)},
        {closes({0.5, 0.5, 0.5, 0.5, 0.5}), "timestamp " + at(4) + " lies after the window's last candle at " + at(3)},
        {{{double(kT), 0.5, 7.0},
          {double(kT + kH), 0.5, 7.0},
          {double(kT + kH), 0.5, 7.0},
          {double(kT + 2 * kH), 0.5, 7.0},
          {double(kT + 3 * kH), 0.5, 7.0}},
         "timestamp " + at(1) + " repeats"},
        {{{double(kT), 0.5, 7.0},
          {double(kT + 60), 0.5, 7.0},
          {double(kT + 2 * kH), 0.5, 7.0},
          {double(kT + 3 * kH), 0.5, 7.0}},
         "timestamp " + candle_time_text(kT + 60) + " is off the grid of 3600-second candles"},
    };
    for (const Case& c : cases) {
        PriceMatrix m = matrix_with_btc(4);
        // Starting at true proves that false comes from vt_addprices and not from the initial
        // value.
        bool written = true;
        const std::string out = console_of([&] { written = vt_addprices(m, "ETH/BTC", 1, c.rows); });
        EXPECT_EQ(out, "ETH/BTC - checking and adding candle data\n  ERROR in ETH/BTC - " + c.error +
                           "\n  discarding ETH/BTC ...\n");
        EXPECT_FALSE(written);
        EXPECT_EQ(coin_cells(m, 1), std::vector<double>(12, 0.0)) << c.error;
    }
}

TEST(BtPriceMatrix, LastRowWithoutItsCandle) {
    // No step reads the matrix's last row: a coin whose candles end before it is written and keeps
    // 0.0 there; a matrix of one row needs its row.
    EXPECT_EQ(vt_neededrows(4), 3);
    EXPECT_EQ(vt_neededrows(2), 1);
    EXPECT_EQ(vt_neededrows(1), 1);
    PriceMatrix m = matrix_with_btc(4);
    bool written = false;
    const std::string out = console_of([&] { written = vt_addprices(m, "ETH/BTC", 1, closes({0.5, 0.25, 0.5})); });
    EXPECT_EQ(out, "ETH/BTC - checking and adding candle data\n  max price change factor is 2.00\n"
                   "  added 3 price data for 'ETH/BTC'\n");
    EXPECT_TRUE(written);
    // Row 3 keeps 0.0 in all three columns because the three candles fill only rows 0 to 2.
    EXPECT_EQ(coin_cells(m, 1), (std::vector<double>{0.5, 1.0, 7.0, 0.25, 0.5, 7.0, 0.5, 1.0, 7.0, 0.0, 0.0, 0.0}));
}

// Between two test intervals a coin may lack candles that no step reads: its rows there hold no
// candle, its cells stay 0.0 and its closes on either side of them are not compared.
TEST(BtPriceMatrix, RowsWithoutACandleBetweenTheNeededOnes) {
    PriceMatrix m = matrix_with_btc(7);
    NeededRows needed;
    // Judging by the cells expected below, add(0, 2) covers rows 0 and 1 and add(4, 6) covers rows
    // 4 and 5. Row 2 lacks its candle without error, and row 3 becomes needed only through add(3,
    // 4).
    needed.add(0, 2);
    needed.add(4, 6);
    // Rows 2 and 3 lack their candle, and the close goes from 0.5 to 4.0 across them.
    ConvertedCandles eth;
    for (const auto& [hour, close] : std::vector<std::pair<std::int64_t, double>>{{0, 0.5}, {1, 0.5}, {4, 4.0}, {5, 3.0}}) {
        eth.candledata.push_back({double(kT + hour * kH), close, 7.0});
        eth.candledata_btc.push_back({double(kT + hour * kH), close, close, close, close, 7.0});
    }
    vt_padcandles(eth, kT, kH);
    bool written = false;
    std::string why;
    const std::string out = console_of([&] { written = vt_addprices(m, "ETH/BTC", 1, eth.candledata, needed, &why); });
    // 1.33 is 4.0 → 3.0 between rows 4 and 5. The 0.5 → 4.0 step (factor 8) spans the unneeded
    // rows, so it is not compared and does not discard the coin.
    EXPECT_EQ(out, "ETH/BTC - checking and adding candle data\n  max price change factor is 1.33\n"
                   "  added 4 price data for 'ETH/BTC'\n");
    EXPECT_TRUE(written);
    EXPECT_EQ(why, "");
    // Rows 2, 3 and 6 hold no candle and stay 0.0. The USDT cells double the closes through the
    // bridge of 2.0.
    EXPECT_EQ(coin_cells(m, 1), (std::vector<double>{0.5, 1.0, 7.0, 0.5, 1.0, 7.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 4.0,
                                                     8.0, 7.0, 3.0, 6.0, 7.0, 0.0, 0.0, 0.0}));

    // A needed row without its candle, or a jump between two candles in a row, discards the coin
    // with the reason given.
    needed.add(3, 4);
    // Column 1 already holds ETH; this call is made for its return value and its reason in `why`.
    EXPECT_FALSE(console_of([&] { written = vt_addprices(m, "XRP/BTC", 1, eth.candledata, needed, &why); }).empty());
    EXPECT_FALSE(written);
    // `why` carries the reason without the console's "ERROR in <pair> - " prefix.
    EXPECT_EQ(why, "no candle at timestamp " + candle_time_text(kT + 3 * kH) + ": the candles jump from " +
                       candle_time_text(kT + kH) + " to " + candle_time_text(kT + 4 * kH));
    // With a candle in every row, 0.5 → 4.0 at row 3 now lies inside the needed rows, and its
    // factor of 8 discards the coin.
    EXPECT_FALSE(console_of([&] { written = vt_addprices(m, "XRP/BTC", 1, closes({0.5, 0.5, 0.5, 4.0, 4.0, 4.0}), needed, &why); })
                     .empty());
    EXPECT_EQ(why, "extrem price change at timestamp " + candle_time_text(kT + 3 * kH) +
                       " (factor 8e+00): close price before 0.5, now 4.0");
}

TEST(BtPriceMatrix, DiscardedBridgeLeavesEveryUsdtPriceZero) {
    PriceMatrix m(2, 2);
    vt_createtimestamps(m, double(kT), 2, kH);
    console_of([&] {
        // 40000 → 1000 is a factor of 40, so the bridge itself is discarded and its cells stay
        // 0.0.
        vt_addprices(m, "BTC/USDT", 0, closes({40000.0, 1000.0}));
        vt_addprices(m, "ETH/BTC", 1, closes({0.05, 0.05}));
    });
    EXPECT_EQ(coin_cells(m, 0), std::vector<double>(6, 0.0));
    // ETH keeps its BTC closes and volume, but each USDT close is 0.05 × a bridge of 0.0 = 0.0.
    EXPECT_EQ(coin_cells(m, 1), (std::vector<double>{0.05, 0.0, 7.0, 0.05, 0.0, 7.0}));
}

TEST(BtPriceMatrix, CoinsOutsideTheMatrixAreErrors) {
    PriceMatrix m = matrix_with_btc(2);
    for (std::int64_t k : {-1, 2})
        EXPECT_THROW(console_of([&] { vt_addprices(m, "ETH/BTC", k, closes({1.0})); }), std::out_of_range) << k;
    // Three time stamps do not fit a matrix of 2 rows.
    EXPECT_THROW(vt_createtimestamps(m, double(kT), 3, kH), std::out_of_range);
    EXPECT_THROW(PriceMatrix(-1, 2), std::invalid_argument);
}

TEST(BtPriceMatrix, ViewsPointIntoTheOneBlock) {
    PriceMatrix m(4, 2);
    // Time stamps start at 100 and step by 60, so row 3 holds 100 + 3 × 60 = 280.
    vt_createtimestamps(m, 100.0, 4, 60);
    m(2, PriceMatrix::col_usdt(1)) = 9.5;
    const PriceMatrix& cm = m;
    // Rows follow each other in one block.
    EXPECT_EQ(cm.row(1).data(), cm.row(0).data() + cm.cols());
    EXPECT_EQ(cm.row(3).data(), cm.array().data() + 3 * cm.cols());
    const auto ts = cm.column(PriceMatrix::col_ts);
    ASSERT_EQ(ts.size(), 4);
    EXPECT_EQ(ts[3], 280.0);
    // The column view strides by a whole row. Element 2 of the time-stamp column is therefore the
    // first value of row 2, which places col_ts at column 0.
    EXPECT_EQ(ts.data() + 2 * ts.innerStride(), cm.row(2).data());
    EXPECT_EQ(cm.column(PriceMatrix::col_usdt(1))[2], 9.5);
    // Column 7 lies one past the last of the 7 columns (0 to 6).
    EXPECT_THROW(cm.column(7), std::out_of_range);
    EXPECT_THROW(cm.row(4), std::out_of_range);
    EXPECT_THROW(cm(0, 7), std::out_of_range);
    // Coin 2 lies past the two coins of this matrix.
    EXPECT_THROW(cm.close_btc(0, 2), std::out_of_range);
    EXPECT_THROW(cm.volume(-1, 0), std::out_of_range);
}

}  // namespace
}  // namespace vt
