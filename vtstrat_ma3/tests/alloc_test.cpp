// The trend searches are the backtester's hot path: fitting windows and reading a cache that
// holds them allocate nothing. Every allocation of this test program is counted.
#include <gtest/gtest.h>

#include "testsupport/alloc_counter.hpp"
#include "vtstrat_ma3/tests/helpers.hpp"
#include "vtstrat_base/tests/test_strategy.hpp"
#include "vtstrat_ma3/tools/strattrends.hpp"
#include "vtstrat_ma3/tools/trendsearch.hpp"

namespace vt {
namespace {

TEST(SearchAllocations, FitsAndCacheReadsAllocateNothing) {
    // A new/delete pair must raise the counter first; otherwise the zero-count checks below would
    // pass without counting anything.
    const long probe = testsupport::allocations();
    ::operator delete(::operator new(16));
    ASSERT_GT(testsupport::allocations(), probe);  // the counter sees allocations

    const auto pair = testhelp::pair_of("ETH/BTC", testhelp::mix_series(1000));
    CacheStats stats;
    CoinCache cache;
    // These warm-up searches fill the cache and make any first-use allocations before the baseline
    // is taken.
    trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::ma3_lin);
    trend_search_quad(*pair, 40, 200, &cache, stats, trendrules::ma3_quad);
    trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::quadreg_lin);

    // The counted rounds mix searches without a cache and reads from the warm one.
    const long before = testsupport::allocations();
    for (int round = 0; round < 3; ++round) {
        trend_search_lin(*pair, 40, 200, nullptr, stats, trendrules::ma3_lin);
        trend_search_lin(*pair, 40, 200, nullptr, stats, trendrules::rebal_lin);
        trend_search_quad(*pair, 40, 200, nullptr, stats, trendrules::quadreg_quad);
        trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::ma3_lin);
        trend_search_quad(*pair, 40, 200, &cache, stats, trendrules::ma3_quad);
    }
    EXPECT_EQ(testsupport::allocations() - before, 0);
    // At least one result must have come from the cache, so the cache path was really measured.
    EXPECT_GT(stats.cache_old, 0);
}

TEST(SearchAllocations, PairsQuadraticTrendsFromAWarmCacheAllocateNothing) {
    testing::TestStrategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    PairDict pairs;
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
        pairs.insert({name, testhelp::pair_of(name, testhelp::mix_series(300))});
    CacheStats stats;
    // With cache_enable set, the first pass over the three pairs fills each pair's cache. The
    // three repeat passes must then allocate nothing.
    pairs_quadtrends(strat, pairs, 40, 200, stats, trendrules::quadreg_quad);  // fills the caches

    const long before = testsupport::allocations();
    for (int round = 0; round < 3; ++round) pairs_quadtrends(strat, pairs, 40, 200, stats, trendrules::quadreg_quad);
    EXPECT_EQ(testsupport::allocations() - before, 0);
}

}  // namespace
}  // namespace vt
