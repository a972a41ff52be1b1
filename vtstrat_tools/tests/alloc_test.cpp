// The trend searches are the backtester's hot path: fitting windows and reading a cache that
// holds them allocate nothing. Every allocation of this test program is counted.
#include <gtest/gtest.h>

#include "testsupport/alloc_counter.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_base/tests/test_strategy.hpp"
#include "vtstrat_tools/rangeindex.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {
namespace {

TEST(SearchAllocations, FitsAndCacheReadsAllocateNothing) {
    const long probe = testsupport::allocations();
    ::operator delete(::operator new(16));
    ASSERT_GT(testsupport::allocations(), probe);  // the counter sees allocations

    const auto pair = testhelp::pair_of("ETH/BTC", testhelp::mix_series(1000));
    CacheStats stats;
    CoinCache cache;
    trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::ma3_lin);
    trend_search_quad(*pair, 40, 200, &cache, stats, trendrules::ma3_quad);
    trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::quadreg_lin);

    const long before = testsupport::allocations();
    for (int round = 0; round < 3; ++round) {
        trend_search_lin(*pair, 40, 200, nullptr, stats, trendrules::ma3_lin);
        trend_search_lin(*pair, 40, 200, nullptr, stats, trendrules::rebal_lin);
        trend_search_quad(*pair, 40, 200, nullptr, stats, trendrules::quadreg_quad);
        trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::ma3_lin);
        trend_search_quad(*pair, 40, 200, &cache, stats, trendrules::ma3_quad);
    }
    EXPECT_EQ(testsupport::allocations() - before, 0);
    EXPECT_GT(stats.cache_old, 0);
}

TEST(SearchAllocations, PairsQuadraticTrendsFromAWarmCacheAllocateNothing) {
    testing::TestStrategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    PairDict pairs;
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
        pairs.insert({name, testhelp::pair_of(name, testhelp::mix_series(300))});
    CacheStats stats;
    pairs_quadtrends(strat, pairs, 40, 200, stats, trendrules::quadreg_quad);  // fills the caches

    const long before = testsupport::allocations();
    for (int round = 0; round < 3; ++round) pairs_quadtrends(strat, pairs, 40, 200, stats, trendrules::quadreg_quad);
    EXPECT_EQ(testsupport::allocations() - before, 0);
}

// The range coins' work and the market index allocate nothing; only the pass's configuration
// reads may (a key longer than a short text is looked up through a copy).
TEST(SearchAllocations, RangeTrendsWithTheMarketIndexAllocateNothingPerCoin) {
    testing::TestStrategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_min", "40"}, {"len_max", "200"},
                                {"len_short_min", "8"}, {"len_short_max", "40"}, {"trend_short_min_r2", "0.2"},
                                {"trend_short_drop_limit", "20"}});
    PairDict pairs;
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
        pairs.insert({name, testhelp::pair_of(name, testhelp::mix_series(300))});
    CacheStats stats;
    RangeIndex index;
    const RangeTrendRules rules{trendrules::quadreg_lin, ShortDrop::len};
    auto pass_allocations = [&](const char* rangecoins) {
        strat.strat_setrangecoins(rangecoins);
        range_trends_indexed(strat, pairs, stats, rules, log::get_logger("alloc"), index);  // warms the caches
        const long before = testsupport::allocations();
        range_trends_indexed(strat, pairs, stats, rules, log::get_logger("alloc"), index);
        return testsupport::allocations() - before;
    };
    for (int i = 0; i < 30; ++i) index.addrangeindex(i, 0.01);  // a full index
    EXPECT_EQ(pass_allocations("ETH/BTC BTC/USDT XRP/BTC ETH/BTC"), pass_allocations("ETH/BTC"));

    const long before = testsupport::allocations();
    for (int i = 0; i < 30; ++i) index.addrangeindex(i, 0.01);
    EXPECT_EQ(testsupport::allocations() - before, 0);
    EXPECT_EQ(index.rangeidx().size(), 24u);
}

}  // namespace
}  // namespace vt
