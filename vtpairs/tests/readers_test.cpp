/*
 * Tests of the readers of a filled coin array: the last prices, the last rows in the four-column
 * and six-column layouts, and the price difference against an earlier row. They run on a BTC/USDT
 * and an ETH/BTC pair whose ten-row grids are filled in full. Further cases cover new, empty and
 * partly filled arrays.
 */
#include <gtest/gtest.h>

#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

using testhelp::candles;
using testhelp::kNoMarkets;

// BTC/USDT and ETH/BTC on a 10-row grid of 60 s from 600, every candle present.
class Readers : public testing::Test {
protected:
    void SetUp() override {
        btc.createpricesarray(600, 1200, 60);
        eth.createpricesarray(600, 1200, 60);
        const auto btcrows = candles(600, 60, 10, 400.0);  // closes 400 .. 409
        btc.addcandledata(btcrows);
        // For BTC/USDT the BTC candles set price_btc to 1.0 and price_usdt to the BTC close.
        btc.addbtccandledata(btcrows);
        auto ethrows = candles(600, 60, 10, 0.0);
        for (auto& r : ethrows) r[4] = 0.5 + 0.25 * (r[0] - 600) / 60;  // closes 0.5, 0.75, ...
        eth.addcandledata(ethrows);
        // ETH's USDT price is its close times the BTC close of the same row, read back from BTC's
        // six-column rows.
        eth.addbtccandledata(btc.getlastbtccandles(0));
    }
    VTPair btc{"BTC/USDT", 10, kNoMarkets};
    VTPair eth{"ETH/BTC", 10, kNoMarkets};
};

TEST_F(Readers, LastPricesFromLastRow) {
    EXPECT_EQ(btc.getlastprices(), std::make_tuple(std::int64_t{1140}, 1.0, 409.0));
    // Row 9 holds the ETH close 0.5 + 0.25 * 9 = 2.75 and the BTC close 409.
    EXPECT_EQ(eth.getlastprices(), std::make_tuple(std::int64_t{1140}, 2.75, 2.75 * 409.0));
}

TEST_F(Readers, LastCandlesCountsAndColumns) {
    const CoinArray three = eth.getlastcandles(3);
    ASSERT_EQ(three.rows(), 3);
    ASSERT_EQ(three.cols(), 4);
    for (CoinArray::Index r = 0; r < 3; ++r)
        for (CoinArray::Index c = 0; c < 4; ++c) EXPECT_EQ(three(r, c), eth.coinarray()(7 + r, c));
    // A count of 0, or one beyond the array size, gives every row.
    for (std::int64_t count : {0, 10, 25}) EXPECT_EQ(eth.getlastcandles(count).rows(), 10) << count;
    EXPECT_THROW(eth.getlastcandles(-1), std::invalid_argument);
}

TEST_F(Readers, LastBtcCandlesAreCandleRows) {
    const CoinArray two = btc.getlastbtccandles(2);
    ASSERT_EQ(two.cols(), 6);
    ASSERT_EQ(two.rows(), 2);
    // ts, open, high, low, close, volume; column 1 is the open, not the 1.0 of the coin array.
    EXPECT_EQ(two.row(0)[0], 1080.0);
    EXPECT_EQ(two.row(0)[1], 407.5);
    EXPECT_EQ(two.row(0)[4], 408.0);
    EXPECT_EQ(two.row(1)[4], 409.0);
    EXPECT_EQ(two.row(1)[5], 109.0);
    EXPECT_EQ(btc.getlastbtccandles(0).rows(), 10);
}

TEST_F(Readers, ReturnedArraysAreCopies) {
    CoinArray rows = eth.getlastcandles(2);
    rows(1, 1) = 99.0;
    CoinArray btcrows = btc.getlastbtccandles(2);
    btcrows(1, 4) = 99.0;
    EXPECT_EQ(eth.coinarray()(9, 1), 2.75);
    EXPECT_EQ(btc.coinarray()(9, 7), 409.0);
}

TEST_F(Readers, PriceDiffAgainstEarlierRow) {
    // Compares newest row 9 with row 8. ETH changes by 2.75 - 2.5 = 0.25, and USDT by 2.75 * 409 -
    // 2.5 * 408.
    const auto [ts, btcp, dbtc, usdt, dusdt] = eth.getpricediff(1);
    EXPECT_EQ(ts, 1140.0);
    EXPECT_EQ(btcp, 2.75);
    EXPECT_EQ(dbtc, 0.25);
    EXPECT_EQ(usdt, 2.75 * 409.0);
    EXPECT_EQ(dusdt, 2.75 * 409.0 - 2.5 * 408.0);

    const auto four = eth.getpricediff(4);  // row 9 against row 5
    EXPECT_EQ(std::get<2>(four), 2.75 - 1.75);
    const auto zero = eth.getpricediff(0);
    EXPECT_EQ(std::get<2>(zero), 0.0);
    EXPECT_EQ(std::get<4>(zero), 0.0);
    // A reference row before row 0 (count = array size) and a negative count are errors.
    EXPECT_THROW(eth.getpricediff(10), std::out_of_range);
    EXPECT_THROW(eth.getpricediff(50), std::out_of_range);
    EXPECT_THROW(eth.getpricediff(-1), std::invalid_argument);
}

TEST(ReadersEdge, EmptyAndNewPairs) {
    VTPair fresh("ETH/BTC", 5, kNoMarkets);
    // The constructor's zero array gives a last row of zeros, and no grid is needed for that.
    EXPECT_EQ(fresh.getlastprices(), std::make_tuple(std::int64_t{0}, 0.0, 0.0));
    EXPECT_THROW(fresh.getpricediff(1), std::out_of_range);  // newestindex is still -1

    VTPair empty("ETH/BTC", 0, kNoMarkets);
    // With size 0 the readers return nothing instead of throwing.
    EXPECT_EQ(empty.getlastprices(), std::make_tuple(std::int64_t{0}, 0.0, 0.0));
    EXPECT_EQ(empty.getlastcandles(3).rows(), 0);
    EXPECT_EQ(empty.getlastbtccandles(0).rows(), 0);
}

TEST(ReadersEdge, MissingValuesAreReturnedAsTheyAre) {
    VTPair p("ETH/BTC", 3, kNoMarkets);
    p.createpricesarray(780, 960, 60);
    p.addcandledata(std::vector<std::vector<double>>{{900, 0.4, 0.6, 0.3, 0.5, 7}});
    // Only the coin candle arrived, so the USDT price of row 900 keeps the missing value -1.0.
    EXPECT_EQ(p.getlastprices(), std::make_tuple(std::int64_t{900}, 0.5, -1.0));
    EXPECT_EQ(p.getlastcandles(1), CoinArray::from_rows({{900, 0.5, -1.0, 7}}));
}

}  // namespace
}  // namespace vt
