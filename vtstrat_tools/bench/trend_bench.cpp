// Base line of the strategies' shared hot paths: the trend searches over one pair of 1000 candles
// with the bounds of a realistic configuration (1h candles, windows of 40 to 200 candles), without
// a cache, filling an empty cache, with a warm one and answered from the cache; the window fit
// itself (the QR fit of any abscissae against the window fit over 0 .. n-1).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/polyfit/polyfit.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace {

constexpr std::int64_t kLenMin = 40;
constexpr std::int64_t kLenMax = 200;

std::vector<double> prices(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(26000.0 + 300.0 * std::sin(i * 0.05) + 40.0 * std::sin(i * 0.9) + i);
    return out;
}

const vt::VTPair& pair() {
    static const auto p = vt::testhelp::pair_of("ETH/BTC", prices(1000));
    return *p;
}

enum Cache { none = 0, empty = 1, warm = 2 };

// One search per iteration, timed by hand so that preparing its cache is not counted: no cache,
// an empty cache that the search fills, or a cache that holds every window (but not the
// quadratic search entry, so the search reads its windows one by one).
template <class Search>
void run_search(benchmark::State& state, Search search) {
    const auto mode = static_cast<Cache>(state.range(0));
    vt::CacheStats stats;
    vt::CoinCache warmed;
    if (mode == warm) search(&warmed, stats, true);
    for (auto _ : state) {
        vt::CoinCache cache = mode == warm ? warmed : vt::CoinCache();
        const auto start = std::chrono::steady_clock::now();
        search(mode == none ? nullptr : &cache, stats, false);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}

void BM_LinearSearch(benchmark::State& state) {
    run_search(state, [](vt::CoinCache* cache, vt::CacheStats& stats, bool) {
        benchmark::DoNotOptimize(vt::trend_search_lin(pair(), kLenMin, kLenMax, cache, stats, vt::trendrules::ma3_lin));
    });
}
BENCHMARK(BM_LinearSearch)->ArgName("cache")->Arg(none)->Arg(empty)->Arg(warm)->UseManualTime();

// The same linear search again: answered from the result kept in the cache's memory.
void BM_LinearSearchAnswered(benchmark::State& state) {
    vt::CacheStats stats;
    vt::CoinCache cache;
    vt::trend_search_lin(pair(), kLenMin, kLenMax, &cache, stats, vt::trendrules::ma3_lin);
    for (auto _ : state)
        benchmark::DoNotOptimize(vt::trend_search_lin(pair(), kLenMin, kLenMax, &cache, stats, vt::trendrules::ma3_lin));
}
BENCHMARK(BM_LinearSearchAnswered);

void BM_QuadraticSearch(benchmark::State& state) {
    run_search(state, [](vt::CoinCache* cache, vt::CacheStats& stats, bool warming) {
        // Warming searches other bounds over the same windows, so its search entry does not answer.
        benchmark::DoNotOptimize(vt::trend_search_quad(pair(), kLenMin, kLenMax + (warming ? 1 : 0), cache, stats,
                                                       vt::trendrules::ma3_quad));
    });
}
BENCHMARK(BM_QuadraticSearch)->ArgName("cache")->Arg(none)->Arg(empty)->Arg(warm)->UseManualTime();

void BM_QuadraticSearchAnswered(benchmark::State& state) {
    vt::CacheStats stats;
    vt::CoinCache cache;
    vt::trend_search_quad(pair(), kLenMin, kLenMax, &cache, stats, vt::trendrules::ma3_quad);
    for (auto _ : state)
        benchmark::DoNotOptimize(vt::trend_search_quad(pair(), kLenMin, kLenMax, &cache, stats, vt::trendrules::ma3_quad));
}
BENCHMARK(BM_QuadraticSearchAnswered);

void BM_ParabolaQR(benchmark::State& state) {
    const std::vector<double> y = prices(static_cast<int>(state.range(0)));
    std::vector<double> x;
    for (std::size_t i = 0; i < y.size(); ++i) x.push_back(static_cast<double>(i));
    for (auto _ : state) benchmark::DoNotOptimize(vt::polyfit(x, y, 2));
}
BENCHMARK(BM_ParabolaQR)->Arg(120);

void BM_ParabolaWindow(benchmark::State& state) {
    const std::vector<double> y = prices(static_cast<int>(state.range(0)));
    std::vector<double> abc(3);
    for (auto _ : state) {
        vt::polyfit_grid(y, 2, abc);
        benchmark::DoNotOptimize(abc.data());
    }
}
BENCHMARK(BM_ParabolaWindow)->Arg(120);

}  // namespace

BENCHMARK_MAIN();
