// Base line of the strategies' hot paths: the trend searches over one pair of 1000 candles with
// the bounds of a realistic configuration (1h candles, windows of 40 to 200 candles), without a
// cache, filling an empty cache and with a warm one; the window fit itself (the QR fit of any
// abscissae against the window fit over 0 .. n-1); the MA3 indicator pass over one pair of 1000
// candles, from scratch (as before a backtest run) and for one new candle (a backtest step).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "platform/polyfit/polyfit.hpp"
#include "vtstrat_ma3/tests/helpers.hpp"
#include "vtstrat_ma3/tools/trendsearch.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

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

vt::StratConfig indicator_config() {
    return {{"ma3_long", "20"},     {"ma3_short", "5"},       {"ema_long", "200"},      {"bb_sma", "20"},
            {"bull_osc_sell", "0.8"}, {"bull_osc_buy", "0.2"}, {"bull_osc_candles", "14"}, {"side_osc_sell", "0.7"},
            {"side_osc_buy", "0.3"},  {"side_osc_candles", "28"}, {"ar_candlecount", "12"}, {"vfi_ma", "9"},
            {"vfi_min", "0.2"},       {"vfi_max", "2.5"},      {"vfi_signal", "5"},      {"roof_min", "10"},
            {"roof_max", "48"},       {"len_max", "200"}};
}

void BM_IndicatorPassFromScratch(benchmark::State& state) {
    vt::TradeMA3Strategy strat;
    strat.strat_loadconfigdict(indicator_config());
    vt::PairDict pairs;
    pairs.insert({"ETH/BTC", vt::testhelp::pair_of("ETH/BTC", prices(1000))});
    for (auto _ : state) {
        strat.strat_clearstrat();
        const auto start = std::chrono::steady_clock::now();
        strat.calc_indis(pairs);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_IndicatorPassFromScratch)->UseManualTime();

void BM_IndicatorPassOneNewCandle(benchmark::State& state) {
    constexpr std::int64_t kWindow = 1000;
    const vt::testhelp::Market market("ETH/BTC", prices(40000));
    vt::TradeMA3Strategy strat;
    strat.strat_loadconfigdict(indicator_config());
    vt::PairDict pairs;
    pairs.insert({"ETH/BTC", market.pair(0, kWindow)});
    vt::VTPair& pair = *pairs.at("ETH/BTC");
    strat.calc_indis(pairs);
    std::int64_t end = kWindow;
    for (auto _ : state) {
        if (++end > 40000) {
            end = kWindow + 1;
            strat.strat_clearstrat();
            market.window(pair, 0, kWindow);
            strat.calc_indis(pairs);
        }
        pair.rollbacktestprices(0, 1, market.matrix(), end - kWindow, end);
        const auto start = std::chrono::steady_clock::now();
        strat.calc_indis(pairs);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_IndicatorPassOneNewCandle)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
