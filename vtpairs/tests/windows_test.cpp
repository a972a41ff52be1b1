/*
 * Tests of a pair's backtest windows. The first group builds windows from a price matrix whose
 * column 0 holds the time stamp and whose coin k fills columns 3k+1 to 3k+3 (BTC price, USDT
 * price, volume). It checks setbacktestprices, rollbacktestprices and prepared windows moved by
 * nextbacktestprices against windows computed here row by row, including refused arguments and the
 * debug lines of each level. The second group builds full-candle windows from three candle lists
 * and checks their columns, the failures that are absorbed or passed on, and the closing lines.
 */
#include <gtest/gtest.h>

#include <limits>

#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::DebugLevel;
using testhelp::kNoMarkets;

// ---------------------------------------------------------------------------------------------
// Windows over the backtest price matrix

// Price matrix of `rows` rows and `coins` coins (k = 0 is BTC/USDT) with distinct values.
CoinArray price_matrix(CoinArray::Index rows, CoinArray::Index coins) {
    CoinArray m(rows, 3 * coins + 1);
    for (CoinArray::Index r = 0; r < rows; ++r) {
        m(r, 0) = 1'600'000'000.0 + 3600.0 * static_cast<double>(r);
        for (CoinArray::Index k = 0; k < coins; ++k) {
            // Coin k's BTC price 0.001k + 1e-6 * row differs by coin and by row, so a window that
            // reads a wrong column or row cannot match. BTC's own price is 1.0.
            m(r, 3 * k + 1) = k == 0 ? 1.0 : 0.001 * static_cast<double>(k) + 1e-6 * static_cast<double>(r);
            m(r, 3 * k + 2) = k == 0 ? 30000.0 + static_cast<double>(r) : 999.0;  // coins' own USDT: never read
            // Volumes of 100k + row also tell coins and rows apart.
            m(r, 3 * k + 3) = 100.0 * static_cast<double>(k) + static_cast<double>(r);
        }
    }
    return m;
}

// The window row that matrix row m gives, by the column mapping.
std::vector<double> expected_row(const CoinArray& m, CoinArray::Index row, CoinArray::Index coinidx, bool is_btc) {
    // The tests pass btcidx 0, so BTC's columns are 1 to 3, and BTC/USDT always reads them.
    const CoinArray::Index k = is_btc ? 0 : coinidx;
    // A coin's USDT price is its BTC price times BTC's USDT price. For example, coin 2 at row 10
    // gives 0.00201 * 30010.
    const double usdt = is_btc ? m(row, 2) : m(row, 3 * k + 1) * m(row, 2);
    // Matrix windows leave the last four columns (open, high, low, close) at 0.
    return {m(row, 0), m(row, 3 * k + 1), usdt, m(row, 3 * k + 3), 0, 0, 0, 0};
}

CoinArray expected_window(const CoinArray& m, CoinArray::Index start, CoinArray::Index end, CoinArray::Index coinidx,
                          bool is_btc) {
    std::vector<std::vector<double>> rows;
    for (CoinArray::Index r = start; r < end; ++r) rows.push_back(expected_row(m, r, coinidx, is_btc));
    // An empty range gives an array of 8 columns and no rows.
    return rows.empty() ? CoinArray(0, 8) : CoinArray::from_rows(rows);
}

TEST(MatrixWindows, ColumnMapping) {
    // A one-row matrix of three coins. Coin 0 is BTC (1.0, 400.0, 12.5), and coin 2 sits in
    // columns 7 to 9 with 999.0 as its own USDT price.
    CoinArray m(1, 10, 0.0);
    const std::vector<double> values = {7200, 1.0, 400.0, 12.5, 0, 0, 0, 0.25, 999.0, 450.0};
    std::copy(values.begin(), values.end(), m.row(0).begin());
    VTPair btc("BTC/USDT", 1, kNoMarkets);
    btc.setbacktestprices(0, 2, m, 0, 1);
    EXPECT_EQ(btc.coinarray(), CoinArray::from_rows({{7200, 1.0, 400.0, 12.5, 0, 0, 0, 0}}));
    btc.setbacktestprices(0, 57, m, 0, 1);  // coinidx is not used for BTC/USDT
    EXPECT_EQ(btc.coinarray(), CoinArray::from_rows({{7200, 1.0, 400.0, 12.5, 0, 0, 0, 0}}));
    VTPair coin("XYZ/BTC", 1, kNoMarkets);
    // Coin 2's USDT price is 0.25 * 400 = 100, not its own 999.
    coin.setbacktestprices(0, 2, m, 0, 1);
    EXPECT_EQ(coin.coinarray(), CoinArray::from_rows({{7200, 0.25, 100.0, 450.0, 0, 0, 0, 0}}));
}

TEST(MatrixWindows, SetThenRollOneRow) {
    const CoinArray m = price_matrix(30, 3);
    VTPair p("ETH/BTC", 1, kNoMarkets);
    p.createpricesarray(0, 600, 60);
    // Matrix rows 10 to 20 make an 11-row window whose newest row is 10.
    p.setbacktestprices(0, 2, m, 10, 21);
    EXPECT_EQ(p.coinarraysize(), 11);
    EXPECT_EQ(p.newestindex(), 10);
    EXPECT_EQ(p.coinarray(), expected_window(m, 10, 21, 2, false));
    // Rolling to rows 11 to 21 moves the other rows up by one and puts matrix row 21 into window
    // row 10.
    p.rollbacktestprices(0, 2, m, 11, 22);
    EXPECT_EQ(p.coinarraysize(), 11);
    EXPECT_EQ(p.newestindex(), 10);
    EXPECT_EQ(p.coinarray(), expected_window(m, 11, 22, 2, false));
    EXPECT_EQ(std::get<0>(p.getlastprices()), static_cast<std::int64_t>(m(21, 0)));
    // The grid attributes are not touched.
    EXPECT_EQ(p.period(), 60);
    EXPECT_EQ(p.ts_start(), 0);
    EXPECT_EQ(p.ts_end(), 600);
}

// Many rolls give exactly the windows that a fresh build gives, for BTC/USDT and a coin, for
// short and long windows (through the reuse of the spare rows behind the window).
TEST(MatrixWindows, RollsEqualFreshWindows) {
    const CoinArray m = price_matrix(400, 3);
    for (CoinArray::Index width : {1, 2, 5, 70}) {
        for (bool is_btc : {true, false}) {
            VTPair p(is_btc ? "BTC/USDT" : "ETH/BTC", 1, kNoMarkets);
            p.clear();  // as the backtest engine does before the first window
            const CoinArray::Index first = width - 1;
            // The first window is rows 0 to width - 1. Each roll then moves it by one matrix row,
            // up to the end of the matrix.
            p.setbacktestprices(0, 1, m, first - width + 1, first + 1);
            for (CoinArray::Index i = first + 1; i < m.rows(); ++i) {
                p.rollbacktestprices(0, 1, m, i - width + 1, i + 1);
                ASSERT_EQ(p.coinarray(), expected_window(m, i - width + 1, i + 1, 1, is_btc))
                    << "width " << width << " step " << i;
            }
            EXPECT_EQ(p.newestindex(), width - 1);
            // Neither set nor roll turns buying back on after clear.
            EXPECT_FALSE(p.allowbuy());
        }
    }
}

TEST(MatrixWindows, EmptyWindow) {
    const CoinArray m = price_matrix(5, 2);
    VTPair p("ETH/BTC", 3, kNoMarkets);
    // A start equal to the end gives an empty window with no newest row.
    p.setbacktestprices(0, 1, m, 2, 2);
    EXPECT_EQ(p.coinarraysize(), 0);
    EXPECT_EQ(p.coinarray().rows(), 0);
    EXPECT_EQ(p.newestindex(), -1);
    EXPECT_THROW(p.rollbacktestprices(0, 1, m, 3, 3), std::invalid_argument);
    EXPECT_THROW(p.rollbacktestprices(0, 1, m, 2, 3), std::out_of_range);  // no row 0 to fill
}

TEST(MatrixWindows, BadArgumentsLeaveThePairUnchanged) {
    const CoinArray m = price_matrix(10, 2);  // 7 columns: coin indexes 0 and 1
    VTPair p("ETH/BTC", 1, kNoMarkets);
    // A 4-row window of rows 2 to 5 with newest row 3. Every refused call below must leave exactly
    // this.
    p.setbacktestprices(0, 1, m, 2, 6);
    const CoinArray before = p.coinarray();
    struct Case {
        const char* what;
        std::int64_t btcidx, coinidx, start, end;
    };
    // Coin 2 would need column 9 of 7, and btcidx 3 would need column 12. All checks run before
    // the array is touched.
    const std::vector<Case> set_cases = {{"negative start", 0, 1, -1, 3}, {"end before start", 0, 1, 5, 4},
                                         {"end beyond the matrix", 0, 1, 8, 11}, {"coin column outside", 0, 2, 0, 3},
                                         {"negative coin", 0, -1, 0, 3}, {"btc column outside", 3, 1, 0, 3}};
    for (const auto& c : set_cases) {
        EXPECT_ANY_THROW(p.setbacktestprices(c.btcidx, c.coinidx, m, c.start, c.end)) << c.what;
        EXPECT_EQ(p.coinarray(), before) << c.what;
        EXPECT_EQ(p.coinarraysize(), 4) << c.what;
        EXPECT_EQ(p.newestindex(), 3) << c.what;
    }
    // For a roll, an end equal to the start passes the matrix check but is refused right after it.
    // Rows 2 to 7 would put the new row at window row 4 of a 4-row window.
    const std::vector<Case> roll_cases = {{"negative start", 0, 1, -1, 3},     {"end not after start", 0, 1, 5, 5},
                                          {"end beyond the matrix", 0, 1, 7, 11}, {"coin column outside", 0, 2, 3, 7},
                                          {"row beyond the window", 0, 1, 2, 7}};
    for (const auto& c : roll_cases) {
        EXPECT_ANY_THROW(p.rollbacktestprices(c.btcidx, c.coinidx, m, c.start, c.end)) << c.what;
        EXPECT_EQ(p.coinarray(), before) << c.what;
    }
    // After clear the pair has no array, so a roll is a logic error.
    p.clear();
    EXPECT_THROW(p.rollbacktestprices(0, 1, m, 3, 7), std::logic_error);

    // The constructor's array has no newest row: the closing line at level 4 has no row to show,
    // and the call fails before the window moves.
    VTPair fresh("ETH/BTC", 4, kNoMarkets);
    DebugLevel level(4);
    // Rows 3 to 7 put the new row at window row 3, which exists, so only the newest index -1 stops
    // the call.
    console_of([&] { EXPECT_THROW(fresh.rollbacktestprices(0, 1, m, 3, 7), std::out_of_range); });
    EXPECT_EQ(fresh.coinarray(), CoinArray(4, 8, 0.0));
}

TEST(MatrixWindows, RollMessagesByLevel) {
    // A single BTC coin: time stamps 0, 3600, ..., BTC price 1.0, and USDT prices 100.0, 100.5,
    // 101.0, 101.5.
    CoinArray m(4, 4, 0.0);
    for (CoinArray::Index r = 0; r < 4; ++r) {
        m(r, 0) = 3600.0 * static_cast<double>(r);
        m(r, 1) = 1.0;
        m(r, 2) = 100.0 + static_cast<double>(r) / 2;
    }
    VTPair p("BTC/USDT", 1, kNoMarkets);
    // A window of matrix rows 0 and 1. Each roll writes the next matrix row into window row 1.
    p.setbacktestprices(0, 0, m, 0, 2);
    std::string quiet = console_of([&] {
        DebugLevel level(3);
        p.rollbacktestprices(0, 0, m, 1, 3);
    });
    // Below level 4 a roll prints nothing.
    EXPECT_EQ(quiet, "");
    std::string four = console_of([&] {
        DebugLevel level(5);
        p.rollbacktestprices(0, 0, m, 2, 4);
    });
    // Level 5 gives the header, with a double space before the end row, and the closing line for
    // newest row 1, which now holds matrix row 3 at 101.5. Both lines keep the setbacktestprices
    // name, and the closing line ends in a quote.
    EXPECT_EQ(four,
              "\nBTC/USDT.setbacktestprices(): setting prices for idx 2 to  4\n"
              "Coin BTC/USDT, last btc price 1.0, last usdt price 101.5\"\n");
    p.setbacktestprices(0, 0, m, 0, 2);
    std::string six = console_of([&] {
        DebugLevel level(6);
        p.rollbacktestprices(0, 0, m, 1, 3);
    });
    // At level 6, row 1 is shown before the move (matrix row 1, 100.5), and row 0 is shown after
    // it, since row 0 then holds the same values. The closing line shows matrix row 2 at 101.0.
    EXPECT_EQ(six,
              "\nBTC/USDT.setbacktestprices(): setting prices for idx 1 to  3\n"
              "\nbefore: ts 3600, price_btc 1.0, price_usdt 100.5\n"
              "after:  ts 3600, price_btc 1.0, price_usdt 100.5\n\n"
              "Coin BTC/USDT, last btc price 1.0, last usdt price 101.0\"\n");
}

// A prepared window moved on with nextbacktestprices holds, step after step, exactly the window
// of the literal roll (set once, then rollbacktestprices), and prints the same debug lines.
TEST(PreparedWindows, EqualTheLiteralRollBitForBit) {
    CoinArray m = price_matrix(60, 3);
    // BTC's USDT prices of 30000/7 plus steps of 0.1 have no exact binary form. The coin's USDT
    // products therefore round, which gives the bit-for-bit comparison something to catch.
    for (CoinArray::Index r = 0; r < m.rows(); ++r) m(r, 2) = 30000.0 / 7.0 + 0.1 * static_cast<double>(r);
    for (CoinArray::Index width : {1, 2, 5, 20}) {
        for (bool is_btc : {true, false}) {
            const std::string name = is_btc ? "BTC/USDT" : "ETH/BTC";
            VTPair rolled(name, 1, kNoMarkets), prepared(name, 1, kNoMarkets);
            // The prepared window holds matrix rows up to last, exclusive, which leaves room to
            // ask for one row beyond it.
            const CoinArray::Index first = width + 3, last = m.rows() - 2;
            rolled.setbacktestprices(0, 2, m, first - width, first);
            prepared.setbacktestprices(0, 2, m, first - width, first, last);
            ASSERT_EQ(prepared.coinarray(), rolled.coinarray());
            for (CoinArray::Index end = first + 1; end <= last; ++end) {
                // Levels 6 and 4 on some steps compare the debug lines too; the other steps run
                // silent.
                const int level = end % 7 == 0 ? 6 : (end % 5 == 0 ? 4 : 0);
                const std::string want = console_of([&] {
                    DebugLevel dbg(level);
                    rolled.rollbacktestprices(0, 2, m, end - width, end);
                });
                const std::string got = console_of([&] {
                    DebugLevel dbg(level);
                    prepared.nextbacktestprices(end - width, end);
                });
                ASSERT_EQ(got, want) << name << " width " << width << " end " << end;
                ASSERT_EQ(prepared.coinarray(), rolled.coinarray()) << name << " width " << width << " end " << end;
                ASSERT_EQ(prepared.getlastprices(), rolled.getlastprices());
                ASSERT_EQ(prepared.newestindex(), rolled.newestindex());
                ASSERT_EQ(prepared.coinarraysize(), rolled.coinarraysize());
            }
            // Past the prepared rows the window cannot move on.
            EXPECT_THROW(prepared.nextbacktestprices(last + 1 - width, last + 1), std::out_of_range);
            // The refused move leaves the window as it was.
            EXPECT_EQ(prepared.coinarray(), rolled.coinarray());
        }
    }
}

TEST(PreparedWindows, RefusedMoves) {
    const CoinArray m = price_matrix(20, 2);
    VTPair p("ETH/BTC", 1, kNoMarkets);
    EXPECT_THROW(p.nextbacktestprices(0, 1), std::logic_error);  // never prepared
    EXPECT_THROW(p.setbacktestprices(0, 1, m, 2, 6, 5), std::out_of_range);   // last row before the end
    EXPECT_THROW(p.setbacktestprices(0, 1, m, 2, 6, 21), std::out_of_range);  // beyond the matrix
    // A window of rows 2 to 5, with matrix rows 6 to 9 prepared behind it.
    p.setbacktestprices(0, 1, m, 2, 6, 10);
    const CoinArray before = p.coinarray();
    // Only the window one row on, rows 3 to 6, is accepted. Each pair here has the wrong end, or a
    // start that does not keep four rows.
    for (auto [start, end] : {std::pair{2, 6}, std::pair{3, 8}, std::pair{4, 8}, std::pair{2, 7}}) {
        EXPECT_THROW(p.nextbacktestprices(start, end), std::invalid_argument) << start << " " << end;
        EXPECT_EQ(p.coinarray(), before);
    }
    p.nextbacktestprices(3, 7);
    EXPECT_EQ(p.coinarray(), expected_window(m, 3, 7, 1, false));
    // Any other change of the array ends the preparation.
    p.rollbacktestprices(0, 1, m, 4, 8);
    EXPECT_THROW(p.nextbacktestprices(5, 9), std::logic_error);
    p.setbacktestprices(0, 1, m, 2, 6, 10);
    p.clear();
    EXPECT_THROW(p.nextbacktestprices(3, 7), std::logic_error);
    p.setbacktestprices(0, 1, m, 2, 6, 10);
    p.setbacktestprices(0, 1, m, 2, 6);
    EXPECT_THROW(p.nextbacktestprices(3, 7), std::logic_error);
    // A window without rows has nothing to move.
    p.setbacktestprices(0, 1, m, 4, 4, 8);
    EXPECT_THROW(p.nextbacktestprices(5, 5), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// Full-candle windows over the candle lists

struct Lists {
    std::vector<std::vector<double>> btcdata;         // ts, close in USDT, volume
    std::vector<std::vector<double>> candledata;      // ts, close, volume
    std::vector<std::vector<double>> candledata_btc;  // ts, open, high, low, close, volume
};

// Lists of `n` positions; the coin's close at position p is 0.5 + p, BTC's 40 + p.
Lists lists(int n, bool btc_pair) {
    // Positions are 1000 apart in time, and each list row has the columns named in the Lists
    // comments.
    Lists l;
    for (int p = 0; p < n; ++p) {
        const double ts = 1000.0 * p;
        const double btcclose = 40.0 + p;
        const double close = btc_pair ? btcclose : 0.5 + p;
        l.btcdata.push_back({ts, btcclose, 7.0 + p});
        l.candledata.push_back({ts, close, 3.0 + p});
        // The candle row is built around the close: open close - 0.25, high close + 1, low close -
        // 1, close close + 0.125, and volume 55.
        l.candledata_btc.push_back({ts, close - 0.25, close + 1, close - 1, close + 0.125, 55.0});
    }
    return l;
}

std::vector<double> full_row(const Lists& l, int p, bool btc_pair) {
    const auto& c = l.candledata[static_cast<std::size_t>(p)];
    const auto& f = l.candledata_btc[static_cast<std::size_t>(p)];
    // Only a coin's USDT price is a product: its close times BTC's close at the same position.
    const double usdt = btc_pair ? c[1] : c[1] * l.btcdata[static_cast<std::size_t>(p)][1];
    // The columns are ts, BTC price (1.0 for BTC/USDT), USDT price and volume, then open, high,
    // low and close from the full candle list.
    return {c[0], btc_pair ? 1.0 : c[1], usdt, c[2], f[1], f[2], f[3], f[4]};
}

TEST(FullWindows, BtcAndCoinColumns) {
    Lists b = lists(10, true);
    VTPair btc("BTC/USDT", 1, kNoMarkets);
    btc.setfullbacktestprices(std::vector<std::vector<double>>{}, b.candledata, b.candledata_btc, 3, 7);  // btcdata unread
    Lists c = lists(10, false);
    VTPair coin("ETH/BTC", 1, kNoMarkets);
    // Positions 3 to 6 make a 4-row window.
    coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 3, 7);
    for (int k = 0; k < 4; ++k) {
        const auto brow = btc.coinarray().row(k);
        EXPECT_EQ(std::vector<double>(brow.begin(), brow.end()), full_row(b, 3 + k, true));
        const auto crow = coin.coinarray().row(k);
        EXPECT_EQ(std::vector<double>(crow.begin(), crow.end()), full_row(c, 3 + k, false));
    }
    EXPECT_EQ(coin.coinarray()(0, 1), 3.5);
    // The coin's close at position 3 is 3.5 and BTC's is 43, so the USDT price is 150.5.
    EXPECT_EQ(coin.coinarray()(0, 2), 3.5 * 43.0);
    EXPECT_EQ(coin.coinarraysize(), 4);
    EXPECT_EQ(coin.newestindex(), 3);
    // A full window leaves the grid attributes at their constructor values.
    EXPECT_EQ(coin.period(), -1);
    EXPECT_EQ(coin.ts_start(), -1);
    EXPECT_EQ(coin.ts_end(), -1);
}

TEST(FullWindows, ShortListFailureIsAbsorbed) {
    Lists c = lists(6, false);
    VTPair coin("ETH/BTC", 1, kNoMarkets);
    // clear turns buying off, so the true below can only come from the absorbed failure.
    coin.clear();
    // Six positions cannot fill rows 3 to 6. Position 6 fails while row 3 is being filled, and the
    // failure is printed instead of thrown.
    const std::string out =
        console_of([&] { coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 3, 7); });
    EXPECT_EQ(out,
              "\nException caught in vtpairs:setfullbacktestprices()\n"
              "- coin:       ETH/BTC\n"
              "- startidx:   3\n"
              "- endidx:     7\n"
              "- end-start:  4\n"
              "- curr idx:   3\n");
    // The newest row is the last one filled. Row 3 stays zero because its time stamp, the first
    // field read, is what failed.
    EXPECT_EQ(coin.newestindex(), 2);
    EXPECT_TRUE(coin.allowbuy());
    EXPECT_EQ(coin.coinarraysize(), 4);
    const auto row3 = coin.coinarray().row(3);
    EXPECT_EQ(std::vector<double>(row3.begin(), row3.end()), std::vector<double>(8, 0.0));
}

TEST(FullWindows, BtcListEndingEarlyLeavesAPartialRow) {
    Lists c = lists(10, false);
    c.btcdata.resize(6);
    VTPair coin("ETH/BTC", 1, kNoMarkets);
    // With BTC's list ending at position 5, row 3 gets its time stamp and its BTC price. It then
    // fails on the USDT product, which stays 0.
    console_of([&] { coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 3, 7); });
    EXPECT_EQ(coin.newestindex(), 2);
    const auto row3 = coin.coinarray().row(3);
    EXPECT_EQ(std::vector<double>(row3.begin(), row3.end()), (std::vector<double>{6000, 6.5, 0, 0, 0, 0, 0, 0}));
}

TEST(FullWindows, FailuresBeforeTheFillReachTheCaller) {
    Lists c = lists(6, false);
    VTPair coin("ETH/BTC", 2, kNoMarkets);
    std::string out = console_of([&] {
        // Position 6 lies beyond the six-position list. This check comes before the fill, so the
        // error reaches the caller with no message, but the array has already been resized to
        // three zero rows.
        EXPECT_THROW(coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 6, 9), std::out_of_range);
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(coin.coinarraysize(), 3);
    EXPECT_EQ(coin.coinarray(), CoinArray(3, 8, 0.0));
    EXPECT_EQ(coin.newestindex(), -1);

    // A good 2-row window, followed by three refusals that must leave it as it is.
    coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 1, 3);
    const CoinArray before = coin.coinarray();
    EXPECT_THROW(coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, -1, 3), std::out_of_range);
    EXPECT_THROW(coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 3, 2), std::invalid_argument);
    // A window too large to be made at all.
    EXPECT_THROW(coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 0,
                                            std::numeric_limits<std::int64_t>::max() - 10),
                 std::length_error);
    EXPECT_EQ(coin.coinarray(), before);
    EXPECT_EQ(coin.coinarraysize(), 2);
    EXPECT_EQ(coin.newestindex(), 1);
}

TEST(FullWindows, EmptyWindowAndItsClosingLine) {
    Lists c = lists(6, false);
    VTPair coin("ETH/BTC", 2, kNoMarkets);
    // A start equal to the end, with position 4 present, gives an empty window whose newest index
    // is -1.
    coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 4, 4);
    EXPECT_EQ(coin.coinarraysize(), 0);
    EXPECT_EQ(coin.newestindex(), -1);
    // At level 4 the closing line has no row to show, so it throws.
    DebugLevel level(4);
    console_of([&] {
        EXPECT_THROW(coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 4, 4), std::out_of_range);
    });
}

TEST(FullWindows, MessagesAtLevelFour) {
    Lists c = lists(10, false);
    VTPair coin("ETH/BTC", 1, kNoMarkets);
    DebugLevel level(4);
    // The header keeps the setbacktestprices name. The closing line shows 0.5 and 0.5 * 40.
    EXPECT_EQ(console_of([&] { coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 0, 1); }),
              "\nETH/BTC.setbacktestprices(): setting prices for idx 0 to  1\n"
              "Coin ETH/BTC, last btc price 0.5, last usdt price 20.0\"\n");
    // Rolling to 1 to 2 puts position 1 into the only row, giving 1.5 and 1.5 * 41.
    EXPECT_EQ(console_of([&] { coin.rollfullbacktestprices(0, c.btcdata, c.candledata, c.candledata_btc, 1, 2); }),
              "\nETH/BTC.rollfullbacktestprices(): setting prices for idx 1 to  2\n"
              "Coin ETH/BTC, last btc price 1.5, last usdt price 61.5\"\n");
}

TEST(FullWindows, RollMovesByOnePosition) {
    Lists c = lists(12, false);
    VTPair coin("ETH/BTC", 1, kNoMarkets);
    coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 3, 7);
    // The roll does not read its first argument, which 12345 makes visible.
    coin.rollfullbacktestprices(12345, c.btcdata, c.candledata, c.candledata_btc, 4, 8);
    EXPECT_EQ(coin.coinarraysize(), 4);
    EXPECT_EQ(coin.newestindex(), 3);
    for (int k = 0; k < 4; ++k) {
        const auto row = coin.coinarray().row(k);
        EXPECT_EQ(std::vector<double>(row.begin(), row.end()), full_row(c, 4 + k, false));
    }
    // Further rolls keep matching a fresh window.
    for (int start = 5; start + 4 <= 12; ++start) {
        coin.rollfullbacktestprices(0, c.btcdata, c.candledata, c.candledata_btc, start, start + 4);
        VTPair fresh("ETH/BTC", 1, kNoMarkets);
        fresh.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, start, start + 4);
        EXPECT_EQ(coin.coinarray(), fresh.coinarray()) << start;
    }
}

TEST(FullWindows, RollErrorsLeaveTheWindowUnchanged) {
    Lists c = lists(8, false);
    VTPair coin("ETH/BTC", 1, kNoMarkets);
    coin.setfullbacktestprices(c.btcdata, c.candledata, c.candledata_btc, 2, 6);
    const CoinArray before = coin.coinarray();
    // Four cases are each refused before the move: start -1, an end equal to the start, a new row
    // at window row 4 of 4, and position 8 of an 8-position list.
    EXPECT_THROW(coin.rollfullbacktestprices(0, c.btcdata, c.candledata, c.candledata_btc, -1, 3), std::out_of_range);
    EXPECT_THROW(coin.rollfullbacktestprices(0, c.btcdata, c.candledata, c.candledata_btc, 4, 4),
                 std::invalid_argument);
    EXPECT_THROW(coin.rollfullbacktestprices(0, c.btcdata, c.candledata, c.candledata_btc, 0, 5), std::out_of_range);
    EXPECT_THROW(coin.rollfullbacktestprices(0, c.btcdata, c.candledata, c.candledata_btc, 5, 9), std::out_of_range);
    Lists shortbtc = c;
    shortbtc.btcdata.resize(6);
    // BTC's list lacks position 6, and the roll checks this before moving.
    EXPECT_THROW(coin.rollfullbacktestprices(0, shortbtc.btcdata, c.candledata, c.candledata_btc, 3, 7),
                 std::out_of_range);
    EXPECT_EQ(coin.coinarray(), before);
}

}  // namespace
}  // namespace vt
