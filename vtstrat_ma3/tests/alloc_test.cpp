// The trend searches are the backtester's hot path: fitting windows and reading a cache that
// holds them allocate nothing. Every allocation of this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vtstrat_ma3/tests/helpers.hpp"
#include "vtstrat_ma3/tools/trendsearch.hpp"

namespace {
std::atomic<long> g_allocations{0};
}

// The replacements pair malloc with free; GCC cannot see that through inlined callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace vt {
namespace {

TEST(SearchAllocations, FitsAndCacheReadsAllocateNothing) {
    const long probe = g_allocations.load();
    ::operator delete(::operator new(16));
    ASSERT_GT(g_allocations.load(), probe);  // the counter sees allocations

    const auto pair = testhelp::pair_of("ETH/BTC", testhelp::mix_series(1000));
    CacheStats stats;
    CoinCache cache;
    trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::ma3_lin);
    trend_search_quad(*pair, 40, 200, &cache, stats, trendrules::ma3_quad);
    trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::quadreg_lin);

    const long before = g_allocations.load();
    for (int round = 0; round < 3; ++round) {
        trend_search_lin(*pair, 40, 200, nullptr, stats, trendrules::ma3_lin);
        trend_search_lin(*pair, 40, 200, nullptr, stats, trendrules::rebal_lin);
        trend_search_quad(*pair, 40, 200, nullptr, stats, trendrules::quadreg_quad);
        trend_search_lin(*pair, 40, 200, &cache, stats, trendrules::ma3_lin);
        trend_search_quad(*pair, 40, 200, &cache, stats, trendrules::ma3_quad);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_GT(stats.cache_old, 0);
}

}  // namespace
}  // namespace vt
