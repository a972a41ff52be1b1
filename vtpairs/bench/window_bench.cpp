// Cost of one backtest step of a pair's window: rollbacktestprices moves the window by one
// matrix row. Compared with rolling a window that has no spare rows (a full in-place rotate).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "vtpairs/vtpair.hpp"

namespace {

constexpr vt::CoinArray::Index kMatrixRows = 20000;
constexpr vt::CoinArray::Index kCoins = 40;

const vt::CoinArray& matrix() {
    static const vt::CoinArray m = [] {
        vt::CoinArray a(kMatrixRows, 3 * kCoins + 1);
        for (vt::CoinArray::Index r = 0; r < a.rows(); ++r)
            for (vt::CoinArray::Index c = 0; c < a.cols(); ++c) a(r, c) = static_cast<double>(r + c);
        return a;
    }();
    return m;
}

void BM_RollBacktestWindow(benchmark::State& state) {
    const std::int64_t width = state.range(0);
    const vt::CoinArray& m = matrix();
    vt::VTPair pair("ETH/BTC", 1, std::map<std::string, std::string>{});
    std::int64_t i = width - 1;
    pair.setbacktestprices(0, 5, m, i - width + 1, i + 1);
    for (auto _ : state) {
        if (++i == m.rows()) {
            state.PauseTiming();
            i = width - 1;
            pair.setbacktestprices(0, 5, m, i - width + 1, i + 1);
            state.ResumeTiming();
            continue;
        }
        pair.rollbacktestprices(0, 5, m, i - width + 1, i + 1);
        benchmark::DoNotOptimize(pair.coinarray().data());
    }
}
BENCHMARK(BM_RollBacktestWindow)->Arg(101)->Arg(1001)->Arg(5001);

void BM_RollWithoutSpareRows(benchmark::State& state) {
    vt::CoinArray a(state.range(0), 8, 1.0);
    for (auto _ : state) {
        a.roll_up(1);
        benchmark::DoNotOptimize(a.data());
    }
}
BENCHMARK(BM_RollWithoutSpareRows)->Arg(101)->Arg(1001)->Arg(5001);

}  // namespace

BENCHMARK_MAIN();
