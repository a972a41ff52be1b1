/*
 * Tests of initprices, which fills a pair's preallocated rows from two lists of nullable candles,
 * one for the coin and one for BTC, matched by index. Each row gets the time stamp, coin close,
 * coin close times BTC close, volume, open, high, low and close. For BTC/USDT the values come from
 * the BTC list and column 1 is 1.0. The tests also cover missing values, differing time stamps,
 * too few candles, and lists that make the call fail before anything is written.
 */
#include <gtest/gtest.h>

#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::kNoMarkets;
using Row = std::vector<std::optional<double>>;

// n candles a minute apart from ts0 with close close0 + i, open 0.5 below it, high and low 1 above
// and below, and volume 10 + i.
NullableCandleRows rows(int n, double ts0, double close0) {
    NullableCandleRows out;
    for (int i = 0; i < n; ++i) {
        const double c = close0 + i;
        out.push_back(Row{ts0 + 60.0 * i, c - 0.5, c + 1, c - 1, c, 10.0 + i});
    }
    return out;
}

TEST(InitPrices, CoinRowsFromBothLists) {
    // The second argument is the row count: fewer candles clear the pair, more candles throw.
    VTPair p("ETH/BTC", 3, kNoMarkets);
    NullableCandleRows coin = rows(3, 600, 0.5);
    NullableCandleRows btc = rows(4, 600, 400.0);
    EXPECT_EQ(console_of([&] { p.initprices(coin, btc); }), "");
    EXPECT_EQ(p.newestindex(), 2);
    EXPECT_EQ(p.coinarray(), CoinArray::from_rows({{600, 0.5, 0.5 * 400, 10, 0, 1.5, -0.5, 0.5},
                                                   {660, 1.5, 1.5 * 401, 11, 1, 2.5, 0.5, 1.5},
                                                   {720, 2.5, 2.5 * 402, 12, 2, 3.5, 1.5, 2.5}}));
    EXPECT_EQ(p.coinarraysize(), 3);
    // initprices sets no period, so it stays -1, and allowbuy is true once every row is filled.
    EXPECT_EQ(p.period(), -1);
    EXPECT_TRUE(p.allowbuy());
}

TEST(InitPrices, BtcUsdtTakesEverythingFromBtcRows) {
    VTPair p("BTC/USDT", 2, kNoMarkets);
    NullableCandleRows coin(2, Row{});  // only counted
    NullableCandleRows btc = rows(2, 600, 400.0);
    p.initprices(coin, btc);
    EXPECT_EQ(p.coinarray(), CoinArray::from_rows({{600, 1, 400, 10, 399.5, 401, 399, 400},
                                                   {660, 1, 401, 11, 400.5, 402, 400, 401}}));
    EXPECT_EQ(p.newestindex(), 1);
}

TEST(InitPrices, MissingPricesBecomeZeroAlsoInTheLists) {
    VTPair p("ETH/BTC", 2, kNoMarkets);
    NullableCandleRows coin = rows(2, 600, 0.5);
    NullableCandleRows btc = rows(2, 600, 400.0);
    // Missing values become 0.0 inside both lists, which initprices changes in place; so row 0
    // gets column 2 = 0 * 400, and row 1 gets 1.5 * 0.
    coin[0][4].reset();  // coin close
    btc[1][4].reset();   // BTC close
    btc[1][1].reset();
    p.initprices(coin, btc);
    EXPECT_EQ(coin[0][4], 0.0);
    EXPECT_EQ(btc[1][4], 0.0);
    EXPECT_EQ(btc[1][1], 0.0);
    EXPECT_EQ(p.coinarray()(0, 1), 0.0);
    EXPECT_EQ(p.coinarray()(0, 2), 0.0);
    EXPECT_EQ(p.coinarray()(0, 7), 0.0);
    EXPECT_EQ(p.coinarray()(1, 1), 1.5);
    EXPECT_EQ(p.coinarray()(1, 2), 0.0);
}

TEST(InitPrices, DifferingTimeStampIsReported) {
    VTPair p("ETH/BTC", 6, kNoMarkets);
    NullableCandleRows coin = rows(6, 0, 0.5);
    NullableCandleRows btc = rows(6, 0, 400.0);
    // Only the last candle's time stamps differ; the alert names the part of the pair before the
    // slash, and the row takes the coin's time stamp.
    coin[5][0] = 120.0;
    btc[5][0] = 180.0;
    EXPECT_EQ(console_of([&] { p.initprices(coin, btc); }),
              "- ALERT - ETH - differing timestamp at candle 5: alt 120.0, btc 180.0\n");
    EXPECT_EQ(p.coinarray()(5, 0), 120.0);
}

TEST(InitPrices, TooFewCandlesClearThePair) {
    VTPair p("ETH/BTC", 3, kNoMarkets);
    NullableCandleRows coin = rows(2, 600, 0.5);
    NullableCandleRows btc = rows(2, 600, 400.0);
    // Two candles for three rows print an error and clear the pair: no array, newestindex -1 and
    // allowbuy false.
    EXPECT_EQ(console_of([&] { p.initprices(coin, btc); }),
              "\nError - VTPairs - initprices()\nETH/BTC - got only 2 data candles instead of needed 3 ...\n");
    EXPECT_FALSE(p.has_coinarray());
    EXPECT_EQ(p.newestindex(), -1);
    EXPECT_FALSE(p.allowbuy());

    VTPair empty("ETH/BTC", 0, kNoMarkets);
    NullableCandleRows none;
    // Zero rows with two empty lists are no error; the array stays, and newestindex is -1.
    empty.initprices(none, none);
    EXPECT_EQ(empty.newestindex(), -1);
    EXPECT_TRUE(empty.has_coinarray());
}

TEST(InitPrices, BadListsFailWithoutChange) {
    struct Case {
        const char* what;
        int coins, btcs;
        int bad_row;  // row whose field is removed, -1 for none
        bool in_btc;
        std::size_t field;
    };
    const std::vector<Case> cases = {
        {"more candles than rows", 4, 4, -1, false, 0},
        {"BTC list shorter", 3, 2, -1, false, 0},
        {"coin time stamp missing", 3, 3, 1, false, 0},
        {"coin volume missing", 3, 3, 2, false, 5},
    };
    for (const auto& c : cases) {
        VTPair p("ETH/BTC", 3, kNoMarkets);
        NullableCandleRows coin = rows(c.coins, 600, 0.5);
        NullableCandleRows btc = rows(c.btcs, 600, 400.0);
        // Every case also removes coin[0][4], so the last check shows no value was replaced by 0.0
        // before the call failed.
        coin[0][4].reset();
        if (c.bad_row >= 0) (c.in_btc ? btc : coin)[static_cast<std::size_t>(c.bad_row)][c.field].reset();
        EXPECT_ANY_THROW(p.initprices(coin, btc)) << c.what;
        // The pair keeps the 3 x 8 array of zeros a fresh pair has, and newestindex -1.
        EXPECT_EQ(p.coinarray(), CoinArray(3, 8, 0.0)) << c.what;
        EXPECT_EQ(p.newestindex(), -1) << c.what;
        EXPECT_FALSE(coin[0][4].has_value()) << c.what;  // nothing replaced either
    }
    VTPair cleared("ETH/BTC", 3, kNoMarkets);
    cleared.clear();
    NullableCandleRows coin = rows(3, 600, 0.5);
    NullableCandleRows btc = rows(3, 600, 400.0);
    // A cleared pair throws logic_error instead of filling rows.
    EXPECT_THROW(cleared.initprices(coin, btc), std::logic_error);
}

}  // namespace
}  // namespace vt
