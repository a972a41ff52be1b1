// Whole optimizations as the program runs them, in a fresh folder each time, with the parameter
// sets of each interval on 1, 2, 4 and all hardware threads (VT_THREADS):
//   - example: examples/vtbacktest.ini (MA3 on the bundled sample market, six parameter sets over
//     test interval a, the kept ones over b);
//   - large: the same market and strategy with more candidates in [ma3] (256 combinations, 200 of
//     them drawn) over a month (a) and a fortnight (b).
// Each with the run protocols, run logs and archive as configured, and with -nof. The time is the
// wall time of the program; the counters give parameter-set steps per second and, against the
// same optimization on one thread run before in this process, the speed-up and the parallel
// efficiency (speed-up per thread).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "vtbacktest/driver.hpp"
#include "vtbacktest/strategies.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(VT_SOURCE_ROOT) / "examples";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `ini` with the line "key = ..." of `section` replaced by "key = value".
std::string with_key(std::string ini, const std::string& section, const std::string& key, const std::string& value) {
    const std::size_t head = ini.find("\n[" + section + "]\n");
    const std::size_t end = head == std::string::npos ? head : std::min(ini.find("\n[", head + 1), ini.size());
    const std::size_t at = head == std::string::npos ? head : ini.find("\n" + key + " = ", head);
    if (at == std::string::npos || at > end) throw std::invalid_argument("no key " + key + " in [" + section + "]");
    const std::size_t nl = ini.find('\n', at + 1);
    return ini.replace(at + 1, nl - at - 1, key + " = " + value);
}

// One optimization: its configuration and the candle steps of its test intervals a and b.
struct Optimization {
    std::string ini;
    double steps_a = 0;
    double steps_b = 0;
};

const Optimization& optimization(bool large) {
    static const Optimization example{read_text(kExamples / "vtbacktest.ini"), 59 * 24, 61 * 24};
    static const Optimization larger = [] {
        std::string ini = example.ini;
        // 2^8 = 256 combinations.
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"len_max", "120 168"},
                                         {"buyshare", "0.1 0.2"},
                                         {"market_bull_trend", "0.03 0.05"},
                                         {"coin_bull_trend", "0.05 0.1"},
                                         {"side_maxcoins", "2 3"},
                                         {"ma3_short", "5 8"},
                                         {"bull_osc_buy", "0.5 0.6"},
                                         {"sl_loss", "-8 -6"}})
            ini = with_key(ini, "ma3", key, value);
        ini = with_key(ini, "test", "max_combinations", "200");
        ini = with_key(ini, "test", "a_enddate", "15-02-2026");
        ini = with_key(ini, "test", "b_startdate", "15-02-2026");
        ini = with_key(ini, "test", "b_enddate", "01-03-2026");
        return Optimization{ini, 31 * 24, 14 * 24};
    }();
    return large ? larger : example;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The wall time per iteration of each optimization on one thread: (large, files) -> seconds.
std::map<std::pair<bool, bool>, double>& one_thread_seconds() {
    static std::map<std::pair<bool, bool>, double> seconds;
    return seconds;
}

// Arguments: large (0 example, 1 large), files (1 as configured, 0 -nof), threads (0: all
// hardware threads).
void BM_Optimization(benchmark::State& state) {
    const bool large = state.range(0) == 1;
    const bool files = state.range(1) == 1;
    const auto threads = state.range(2) > 0 ? static_cast<unsigned>(state.range(2))
                                            : std::max(1u, std::thread::hardware_concurrency());
    const Optimization& opt = optimization(large);
    ::setenv("VT_THREADS", std::to_string(threads).c_str(), 1);
    const fs::path previous = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("vtbacktest_example_bench_" + std::to_string(::getpid()));
    double set_steps = 0.0;
    double sets = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(kExamples / "data", dir / "data", fs::copy_options::recursive);
        std::ofstream(dir / "vtbacktest.ini", std::ios::binary) << opt.ini;
        fs::current_path(dir);
        std::ostringstream console;
        std::streambuf* previous_buf = std::cout.rdbuf(console.rdbuf());

        const auto started = std::chrono::steady_clock::now();
        const int status = files ? vt::backtest_main({"vtbacktest"}) : vt::backtest_main({"vtbacktest", "-nof"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        std::cout.rdbuf(previous_buf);
        fs::current_path(previous);
        state.SetIterationTime(seconds);
        if (status != 0) {
            state.SkipWithError("the backtest failed");
            break;
        }
        wall += seconds;
        const double runs_a = static_cast<double>(count_of(console.str(), "\nRun A-"));
        const double runs_b = static_cast<double>(count_of(console.str(), "\nRun B-"));
        set_steps += runs_a * opt.steps_a + runs_b * opt.steps_b;
        sets += runs_a + runs_b;
    }
    fs::remove_all(dir);
    ::unsetenv("VT_THREADS");
    if (state.iterations() == 0 || wall <= 0.0) return;
    const double per_iteration = wall / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["runs"] = benchmark::Counter(sets, benchmark::Counter::kAvgIterations);
    state.counters["set-steps/s"] = set_steps / wall;
    auto& one = one_thread_seconds();
    if (threads == 1) one[{large, files}] = per_iteration;
    if (const auto it = one.find({large, files}); it != one.end()) {
        const double speedup = it->second / per_iteration;
        state.counters["speed-up"] = speedup;
        state.counters["efficiency"] = speedup / threads;
    }
}
BENCHMARK(BM_Optimization)
    ->ArgNames({"large", "files", "threads"})
    ->ArgsProduct({{0}, {1, 0}, {1, 2, 4, 0}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Optimization)
    ->ArgNames({"large", "files", "threads"})
    ->ArgsProduct({{1}, {1, 0}, {1, 2, 4, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    vt::register_builtin_backtest_strategies();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
