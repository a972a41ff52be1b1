// Base line of the MA3 indicator pass over one pair of 1000 candles, from scratch (as before a
// backtest run) and for one new candle (a backtest step).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace {

std::vector<double> prices(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(26000.0 + 300.0 * std::sin(i * 0.05) + 40.0 * std::sin(i * 0.9) + i);
    return out;
}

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
        // Recording the span by hand keeps the untimed strat_clearstrat call out of the reported
        // time. This only takes effect because the benchmark is registered with UseManualTime.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
}
BENCHMARK(BM_IndicatorPassFromScratch)->UseManualTime();

void BM_IndicatorPassOneNewCandle(benchmark::State& state) {
    constexpr std::int64_t kWindow = 1000;
    // The market holds 40000 candles, so each step's window of kWindow candles can slide forward
    // up to 39000 times before it has to wrap around.
    const vt::testhelp::Market market("ETH/BTC", prices(40000));
    vt::TradeMA3Strategy strat;
    strat.strat_loadconfigdict(indicator_config());
    vt::PairDict pairs;
    pairs.insert({"ETH/BTC", market.pair(0, kWindow)});
    vt::VTPair& pair = *pairs.at("ETH/BTC");
    // This untimed first pass covers candles 0 .. 999. Each timed pass after it therefore meets
    // only the one candle the window gained.
    strat.calc_indis(pairs);
    std::int64_t end = kWindow;
    for (auto _ : state) {
        // Once the window runs past the last candle, state is rebuilt untimed. For example, end
        // 40000 becomes 40001, so it is reset to 1001, the pair goes back to 0 .. 1000 and the
        // indicators are computed again.
        if (++end > 40000) {
            end = kWindow + 1;
            strat.strat_clearstrat();
            market.window(pair, 0, kWindow);
            strat.calc_indis(pairs);
        }
        // The pair is moved to the window [end - kWindow, end). For end 1001 that is candles 1 ..
        // 1000, one candle newer than the last pass.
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
