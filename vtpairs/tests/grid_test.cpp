/*
 * Tests of the live price grid of a VTPair. createpricesarray lays out empty rows one period
 * apart, and shiftcoinarray moves that window forward in whole periods. addcandledata writes coin
 * candles into rows with matching time stamps, and addbtccandledata fills the BTC-derived column.
 * The tests check how each call changes ts_start, ts_end, newestindex and the rows, and which
 * console lines each debug level prints. A row holds time stamp, close, a column written only by
 * addbtccandledata, volume, open, high, low and close; -1 marks a value not yet set.
 */
#include <gtest/gtest.h>

#include <array>

#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

using testhelp::candle;
using testhelp::candles;
using testhelp::console_of;
using testhelp::DebugLevel;
using testhelp::kNoMarkets;

// A grid row that holds only its time stamp.
std::vector<double> empty_row(double ts) { return {ts, -1, -1, -1, -1, -1, -1, -1}; }

// Builds the expected grid for the comparisons below from plain row vectors.
CoinArray grid_rows(std::vector<std::vector<double>> rows) { return CoinArray::from_rows(rows); }

TEST(LiveGrid, CreateLaysOutEmptyRows) {
    VTPair p("ETH/BTC", 10, kNoMarkets);
    // (840 - 600) / 60 gives 4 rows at 600, 660, 720 and 780, and newestindex is the last row
    // index, 3.
    p.createpricesarray(600, 840, 60);
    EXPECT_EQ(p.coinarray(), grid_rows({empty_row(600), empty_row(660), empty_row(720), empty_row(780)}));
    EXPECT_EQ(p.coinarraysize(), 4);
    EXPECT_EQ(p.newestindex(), 3);
    EXPECT_EQ(p.ts_start(), 600);
    EXPECT_EQ(p.ts_end(), 840);
    EXPECT_EQ(p.period(), 60);

    // 4.5 periods: 4 rows, the end stays where it was asked.
    p.createpricesarray(600, 870, 60);
    EXPECT_EQ(p.coinarraysize(), 4);
    EXPECT_EQ(p.ts_end(), 870);

    // An empty span gives zero rows and newestindex -1, a grid that the shift and add calls later
    // reject with out_of_range.
    p.createpricesarray(600, 600, 60);
    EXPECT_EQ(p.coinarraysize(), 0);
    EXPECT_EQ(p.newestindex(), -1);
}

TEST(LiveGrid, CreateRejectsBadPeriodAndSpanWithoutChange) {
    VTPair p("ETH/BTC", 10, kNoMarkets);
    p.createpricesarray(600, 840, 60);
    // A zero or negative period and an end before the start each throw invalid_argument, and the
    // checks below show the earlier 4-row grid with period 60 survives every one.
    EXPECT_THROW(p.createpricesarray(600, 840, 0), std::invalid_argument);
    EXPECT_THROW(p.createpricesarray(600, 840, -60), std::invalid_argument);
    EXPECT_THROW(p.createpricesarray(600, 590, 60), std::invalid_argument);
    EXPECT_EQ(p.coinarraysize(), 4);
    EXPECT_EQ(p.period(), 60);
}

TEST(LiveGrid, ShiftMovesRowsUpAndRenewsTheEnd) {
    VTPair p("ETH/BTC", 10, kNoMarkets);
    p.createpricesarray(600, 840, 60);
    p.addcandledata(candles(600, 60, 4, 1.0));
    // Snapshot to show that the three calls below leave the grid as it is.
    const CoinArray before = p.coinarray();

    p.shiftcoinarray(840);  // not later: nothing changes
    p.shiftcoinarray(700);
    p.shiftcoinarray(899);  // less than one period later: nothing moves
    EXPECT_EQ(p.coinarray(), before);
    EXPECT_EQ(p.ts_end(), 840);

    // 960 - 840 = 120 s is two periods: the start moves from 600 to 720, rows 2 and 3 become rows
    // 0 and 1, and empty rows at 840 and 900 follow, while the row count and newestindex stay.
    p.shiftcoinarray(960);  // two periods
    EXPECT_EQ(p.ts_start(), 720);
    EXPECT_EQ(p.ts_end(), 960);
    EXPECT_EQ(p.newestindex(), 3);
    EXPECT_EQ(p.coinarray(), grid_rows({std::vector<double>(before.row(2).begin(), before.row(2).end()),
                                        std::vector<double>(before.row(3).begin(), before.row(3).end()),
                                        empty_row(840), empty_row(900)}));
}

TEST(LiveGrid, ShiftByWholeGridOrMoreRenewsEveryRow) {
    // 4 periods already pass the whole 4-row grid; 5 and 11 check that larger jumps give the same
    // result.
    for (std::int64_t periods : {4, 5, 11}) {
        VTPair p("ETH/BTC", 10, kNoMarkets);
        p.createpricesarray(600, 840, 60);
        p.addcandledata(candles(600, 60, 4, 1.0));
        // The extra 30 s is less than a period and is dropped: for 5 periods the target 1170 gives
        // end 1140 and start 900.
        p.shiftcoinarray(840 + periods * 60 + 30);
        const double start = 600 + periods * 60;
        EXPECT_EQ(p.ts_start(), start);
        EXPECT_EQ(p.ts_end(), 840 + periods * 60);
        EXPECT_EQ(p.coinarray(), grid_rows({empty_row(start), empty_row(start + 60), empty_row(start + 120),
                                            empty_row(start + 180)}))
            << periods;
    }
}

TEST(LiveGrid, ShiftErrors) {
    VTPair fresh("ETH/BTC", 4, kNoMarkets);  // no grid laid out yet
    // Without createpricesarray there is no grid, reported as logic_error; a grid of zero rows
    // instead gives out_of_range, for shifting and adding alike.
    EXPECT_THROW(fresh.shiftcoinarray(1000), std::logic_error);
    VTPair empty("ETH/BTC", 4, kNoMarkets);
    empty.createpricesarray(600, 600, 60);
    EXPECT_THROW(empty.shiftcoinarray(1000), std::out_of_range);
    EXPECT_THROW(empty.addcandledata(candles(600, 60, 1, 1.0)), std::out_of_range);
}

TEST(LiveGrid, AddCandlesWritesOwnColumnsAndCounts) {
    VTPair p("ETH/BTC", 4, kNoMarkets);
    p.createpricesarray(600, 840, 60);
    std::string out;
    {
        DebugLevel level(4);
        // At debug level 4 addcandledata prints the first and last row times, the end it asks the
        // shift for and its counts; that end, printed as 780, is before 840, so nothing moves.
        out = console_of([&] {
            p.addcandledata(std::vector<std::vector<double>>{
                candle(540, 1, 1, 1, 1, 1),                  // before the grid
                candle(630, 1, 1, 1, 1, 1),                  // off the grid
                candle(660, 0.49, 0.52, 0.47, 0.5, 12.5),    // taken
                candle(720, 0.5, 0.6, 0.4, 0.55, 3.0),       // taken, then replaced below
                candle(720.7, 0.5, 0.6, 0.4, 0.56, 4.0),     // same time stamp: the later one wins
            });
        });
    }
    // 540 lies before the grid and 630 between rows, so both are discarded; the other three count
    // as added even though 720.7 overwrites the row at 720.
    EXPECT_EQ(out,
              "addcandledata() for ETH/BTC\n"
              "  array range from 600 to 780\n"
              "    shiftcoinarray(): old 840, new 780\n"
              "addcandledata() - finished with 3 added candles and 2 discarded candles\n");
    // The 660 candle (open 0.49, high 0.52, low 0.47, close 0.5, volume 12.5) becomes close, -1,
    // volume, open, high, low, close; the row for 720.7 keeps the time stamp 720.
    EXPECT_EQ(p.coinarray(), grid_rows({empty_row(600), {660, 0.5, -1, 12.5, 0.49, 0.52, 0.47, 0.5},
                                        {720, 0.56, -1, 4.0, 0.5, 0.6, 0.4, 0.56}, empty_row(780)}));
    EXPECT_EQ(p.ts_end(), 840);
}

TEST(LiveGrid, AddCandlesMovesTheGridToTheLastCandle) {
    VTPair p("ETH/BTC", 4, kNoMarkets);
    p.createpricesarray(600, 840, 60);
    // Last row off the grid at 875: the wanted end 935 moves the grid by one period to 900, and
    // the row at 875 itself is discarded.
    p.addcandledata(std::vector<std::vector<double>>{candle(840, 1, 2, 0.5, 1.5, 9), candle(875, 1, 1, 1, 1, 1)});
    // The wanted end 875 + 60 = 935 is 95 s past 840, one whole period, so the grid runs 660 to
    // 900 and the 840 candle lands in the last row, index 3.
    EXPECT_EQ(p.ts_start(), 660);
    EXPECT_EQ(p.ts_end(), 900);
    EXPECT_EQ(p.coinarray(), grid_rows({empty_row(660), empty_row(720), empty_row(780),
                                        {840, 1.5, -1, 9, 1, 2, 0.5, 1.5}}));
    // The grid moves even when every row is discarded afterwards.
    p.addcandledata(std::vector<std::vector<double>>{candle(990, 1, 1, 1, 1, 1)});
    // The wanted end 990 + 60 = 1050 is 150 s past 900, two whole periods, so the end becomes 1020
    // and the last row 960, while 990 itself matches no row.
    EXPECT_EQ(p.ts_end(), 1020);
    EXPECT_EQ(p.coinarray()(3, 0), 960.0);
}

TEST(LiveGrid, AddCandlesAcceptsOtherRowContainers) {
    VTPair a("ETH/BTC", 4, kNoMarkets);
    VTPair b("ETH/BTC", 4, kNoMarkets);
    VTPair c("ETH/BTC", 4, kNoMarkets);
    for (VTPair* p : {&a, &b, &c}) p->createpricesarray(600, 840, 60);
    const auto rows = candles(600, 60, 4, 2.0);
    std::vector<std::array<double, 7>> arrays;  // a seventh field is ignored
    for (const auto& r : rows) arrays.push_back({r[0], r[1], r[2], r[3], r[4], r[5], 42.0});
    // A vector of vectors, fixed arrays with an unused seventh value, and a CoinArray built from
    // the same rows must fill identical grids.
    a.addcandledata(rows);
    b.addcandledata(arrays);
    c.addcandledata(CoinArray::from_rows(rows));
    EXPECT_EQ(a.coinarray(), b.coinarray());
    EXPECT_EQ(a.coinarray(), c.coinarray());
}

TEST(LiveGrid, AddCandlesErrors) {
    VTPair p("ETH/BTC", 4, kNoMarkets);
    p.createpricesarray(600, 840, 60);
    const CoinArray before = p.coinarray();
    // An empty list throws out_of_range before anything changes, not even the end.
    EXPECT_THROW(p.addcandledata(std::vector<std::vector<double>>{}), std::out_of_range);
    EXPECT_EQ(p.coinarray(), before);
    EXPECT_EQ(p.ts_end(), 840);
    // A short row fails at that row; the rows before it stay written.
    EXPECT_THROW(p.addcandledata(std::vector<std::vector<double>>{candle(600, 1, 1, 1, 1, 1), {660, 1, 1}}),
                 std::out_of_range);
    EXPECT_EQ(p.coinarray()(0, 1), 1.0);
    // A NaN time stamp is rejected with invalid_argument, and a pair without a grid with
    // logic_error.
    EXPECT_THROW(p.addcandledata(std::vector<std::vector<double>>{candle(std::nan(""), 1, 1, 1, 1, 1)}),
                 std::invalid_argument);
    VTPair fresh("ETH/BTC", 4, kNoMarkets);
    EXPECT_THROW(fresh.addcandledata(candles(600, 60, 1, 1.0)), std::logic_error);
}

TEST(LiveGrid, GridNotAWholeNumberOfPeriodsNeverWritesOutsideTheRows) {
    VTPair p("ETH/BTC", 4, kNoMarkets);
    p.createpricesarray(600, 870, 60);  // rows 600 .. 780, end 870
    // The last candle 810 wants end 870, which equals ts_end, so nothing shifts; 780 is written to
    // row 3 and 810 falls between rows.
    p.addcandledata(std::vector<std::vector<double>>{candle(780, 1, 1, 1, 1, 1), candle(810, 1, 1, 1, 1, 1)});
    // 840 lies inside [ts_start, ts_end) but behind the last row: discarded.
    p.addbtccandledata(std::vector<std::vector<double>>{candle(840, 1, 1, 1, 400, 1)});
    // Row 3 keeps the coin close 1.0, and its column 2 stays -1 because the BTC candle at 840 has
    // no row to go to.
    EXPECT_EQ(p.coinarray()(3, 1), 1.0);
    EXPECT_EQ(p.coinarray()(3, 2), -1.0);
}

TEST(LiveGrid, BtcCandlesOnBtcUsdt) {
    VTPair btc("BTC/USDT", 4, kNoMarkets);
    btc.createpricesarray(600, 840, 60);
    // The row at 660 has close -1, and the one at 840 lies behind the last row, 780.
    const std::vector<std::vector<double>> rows = {candle(600, 1, 1, 1, 400, 5), candle(660, 1, 1, 1, -1.0, 5),
                                                   candle(720, 1, 1, 1, 402, 5), candle(840, 1, 1, 1, 404, 5)};
    // Only the first three rows go in through addcandledata; addbtccandledata then gets all four.
    btc.addcandledata(std::vector<std::vector<double>>(rows.begin(), rows.begin() + 3));
    EXPECT_EQ(btc.coinarray()(0, 1), 400.0);  // the close, until addbtccandledata puts 1.0 there
    std::string out;
    {
        DebugLevel level(4);
        out = console_of([&] { btc.addbtccandledata(rows); });
    }
    // 600 and 720 are added; 660, with its -1 close, and 840 are the two discarded.
    EXPECT_EQ(out,
              "addbtccandledata() for BTC/USDT\n"
              "addbtccandledata() - finished with 2 added candles and 2 discarded candles\n");
    // For added rows column 1 becomes 1.0 and column 2 the BTC close; volume, open, high, low and
    // close stay as addcandledata wrote them, and row 660 keeps -1 in both columns.
    EXPECT_EQ(btc.coinarray(), grid_rows({{600, 1, 400, 5, 1, 1, 1, 400}, {660, -1, -1, 5, 1, 1, 1, -1},
                                          {720, 1, 402, 5, 1, 1, 1, 402}, empty_row(780)}));
    EXPECT_EQ(btc.ts_end(), 840);  // never moves the grid
}

TEST(LiveGrid, BtcCandlesOnCoinMatchByTimeStamp) {
    VTPair eth("ETH/BTC", 4, kNoMarkets);
    eth.createpricesarray(600, 840, 60);
    eth.addcandledata(std::vector<std::vector<double>>{candle(660, 1, 1, 1, 0.5, 1), candle(720, 1, 1, 1, 0.25, 1)});
    // BTC rows start elsewhere and are longer: each USDT price uses the row of its own time.
    const auto btcrows = candles(480, 60, 8, 400.0);  // 480: 400, ..., 660: 403, 720: 404, 780: 405
    eth.addbtccandledata(btcrows);
    // Column 2 is the coin close times the BTC close of the same time stamp: 0.5 * 403 and 0.25 *
    // 404, not the BTC row at the same index.
    EXPECT_EQ(eth.coinarray()(1, 2), 0.5 * 403.0);
    EXPECT_EQ(eth.coinarray()(2, 2), 0.25 * 404.0);
    EXPECT_EQ(eth.coinarray()(0, 2), -1.0);  // no own price there
    EXPECT_EQ(eth.coinarray()(3, 2), -1.0);

    std::string out;
    {
        DebugLevel level(4);
        // Unlike in addcandledata, an empty list is no error here; it only prints zero counts.
        out = console_of([&] { eth.addbtccandledata(std::vector<std::vector<double>>{}); });
    }
    EXPECT_EQ(out,
              "addbtccandledata() for ETH/BTC\n"
              "addbtccandledata() - finished with 0 added candles and 0 discarded candles\n");
}

TEST(LiveGrid, MessagesAtHigherLevels) {
    VTPair p("ETH/BTC", 4, kNoMarkets);
    std::string out;
    {
        DebugLevel level(6);
        out = console_of([&] {
            // At level 6 createpricesarray also prints its range and row count, and each shift
            // says whether it moves; 780 - 720 = 60 is a difference of one period.
            p.createpricesarray(600, 720, 60);
            p.shiftcoinarray(700);
            p.shiftcoinarray(780);
        });
    }
    EXPECT_EQ(out,
              "\ncreatepricesarray() for ETH/BTC from 600 to 720\n"
              "createpricesarray() - finished creating array for 2 candles\n"
              "    shiftcoinarray(): old 720, new 700\n"
              "    -> no shift neccessary.\n"
              "    shiftcoinarray(): old 720, new 780\n"
              "    shiftcoinarray(): old 720, new 780 - diff 1\n");
    // Once DebugLevel has restored 0, the same kind of call prints nothing.
    EXPECT_EQ(console_of([&] { p.shiftcoinarray(900); }), "");
}

}  // namespace
}  // namespace vt
