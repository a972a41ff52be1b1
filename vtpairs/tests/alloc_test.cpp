// The backtest step must not allocate: count every allocation of this test program while the
// windows move.
#include <gtest/gtest.h>

#include "testsupport/alloc_counter.hpp"
#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

TEST(WindowStep, RollsDoNotAllocate) {
    // This probe confirms that the counter really sees a new/delete pair, so the zero count
    // checked later cannot come from a counter that counts nothing.
    const long probe = testsupport::allocations();
    ::operator delete(::operator new(16));
    ASSERT_GT(testsupport::allocations(), probe);  // the counter sees allocations

    CoinArray m(3000, 7, 0.0);
    for (CoinArray::Index r = 0; r < m.rows(); ++r)
        for (CoinArray::Index c = 0; c < m.cols(); ++c) m(r, c) = static_cast<double>(r * 7 + c + 1);
    std::vector<std::vector<double>> closes, full;
    for (int p = 0; p < 3000; ++p) {
        closes.push_back({1.0 * p, 0.5, 3.0});
        full.push_back({1.0 * p, 1, 2, 3, 4, 5});
    }
    // A width of 1 tests the smallest possible window; 200 tests a wide one.
    for (std::int64_t width : {1, 9, 200}) {
        VTPair coin("ETH/BTC", 1, testhelp::kNoMarkets);
        VTPair btc("BTC/USDT", 1, testhelp::kNoMarkets);
        VTPair fullcoin("ETH/BTC", 1, testhelp::kNoMarkets);
        VTPair prepared("ETH/BTC", 1, testhelp::kNoMarkets);
        prepared.setbacktestprices(0, 1, m, 0, width, m.rows());
        coin.setbacktestprices(0, 1, m, 0, width);
        btc.setbacktestprices(0, 1, m, 0, width);
        fullcoin.setfullbacktestprices(closes, closes, full, 0, width);
        // The CandleRows are built before the count starts, so their own allocations are not
        // counted.
        const CandleRows closerows(closes), fullrows(full);
        const long before = testsupport::allocations();
        // Each step moves every window on by one row, ending at end. The last window finishes at
        // the matrix's final row.
        for (std::int64_t end = width + 1; end <= m.rows(); ++end) {
            coin.rollbacktestprices(0, 1, m, end - width, end);
            btc.rollbacktestprices(0, 1, m, end - width, end);
            fullcoin.rollfullbacktestprices(0, closerows, closerows, fullrows, end - width, end);
            prepared.nextbacktestprices(end - width, end);
        }
        EXPECT_EQ(testsupport::allocations() - before, 0) << "width " << width;
        EXPECT_EQ(coin.coinarray()(width - 1, 0), m(m.rows() - 1, 0));
        // The last window ends at row 2999 of closes, and that row's first value is 2999.
        EXPECT_EQ(fullcoin.coinarray()(width - 1, 0), 2999.0);
        // The window stepped by nextbacktestprices must hold exactly the same cells as the one
        // rolled by rollbacktestprices.
        EXPECT_EQ(prepared.coinarray(), coin.coinarray());
    }
}

}  // namespace
}  // namespace vt
