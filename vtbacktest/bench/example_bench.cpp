// Whole optimizations as the program runs them, in a fresh folder each time, with the parameter
// sets of each interval on 1, 2, 4 and all hardware threads (VT_THREADS):
//   - opt 0, example: examples/vtbacktest.ini (MA3 on the bundled sample market, six parameter
//     sets over test interval a, the kept ones over b);
//   - opt 1, large: the same market and strategy with more candidates in [ma3] (256 combinations,
//     200 of them drawn) over a month (a) and a fortnight (b);
//   - opt 2, mid-sized: the example with four candidates each for len_max and buyshare and three
//     for market_bull_trend (96 combinations with coin_bull_trend's two, 64 of them drawn) over
//     two one-month intervals.
// Each with the run protocols, run logs and archive as configured, and with -nof. The time is the
// wall time of the program; the counters give parameter-set steps per second, the CPU time of
// the process (every thread) and, against the same optimization on one thread run before in this
// process, the speed-up, the parallel efficiency (speed-up per thread) and the CPU time over one
// thread's.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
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

const Optimization& optimization(int which) {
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
    static const Optimization mid = [] {
        std::string ini = example.ini;
        // 4 × 4 × 3 × 2 = 96 combinations.
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"len_max", "72 120 144 168"},
                                         {"buyshare", "0.1 0.15 0.2 0.25"},
                                         {"market_bull_trend", "0.01 0.03 0.05"}})
            ini = with_key(ini, "ma3", key, value);
        ini = with_key(ini, "test", "max_combinations", "64");
        ini = with_key(ini, "test", "a_enddate", "15-02-2026");
        ini = with_key(ini, "test", "b_startdate", "15-02-2026");
        ini = with_key(ini, "test", "b_enddate", "15-03-2026");
        return Optimization{ini, 31 * 24, 28 * 24};
    }();
    return which == 1 ? larger : which == 2 ? mid : example;
}

// CPU time of the process so far, every thread, in seconds.
double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The wall and CPU time per iteration of each optimization on one thread: (opt, files) -> seconds.
struct OneThread {
    double wall = 0.0;
    double cpu = 0.0;
};
std::map<std::pair<int, bool>, OneThread>& one_thread() {
    static std::map<std::pair<int, bool>, OneThread> seconds;
    return seconds;
}

// Arguments: opt (0 example, 1 large, 2 mid-sized), files (1 as configured, 0 -nof), threads (0:
// all hardware threads).
void BM_Optimization(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool files = state.range(1) == 1;
    const auto threads = state.range(2) > 0 ? static_cast<unsigned>(state.range(2))
                                            : std::max(1u, std::thread::hardware_concurrency());
    const Optimization& opt = optimization(which);
    ::setenv("VT_THREADS", std::to_string(threads).c_str(), 1);
    const fs::path previous = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("vtbacktest_example_bench_" + std::to_string(::getpid()));
    double set_steps = 0.0;
    double sets = 0.0;
    double wall = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(kExamples / "data", dir / "data", fs::copy_options::recursive);
        std::ofstream(dir / "vtbacktest.ini", std::ios::binary) << opt.ini;
        fs::current_path(dir);
        std::ostringstream console;
        std::streambuf* previous_buf = std::cout.rdbuf(console.rdbuf());

        const double cpu_started = process_cpu_seconds();
        const auto started = std::chrono::steady_clock::now();
        const int status = files ? vt::backtest_main({"vtbacktest"}) : vt::backtest_main({"vtbacktest", "-nof"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpu += process_cpu_seconds() - cpu_started;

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
    const double cpu_per_iteration = cpu / static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["runs"] = benchmark::Counter(sets, benchmark::Counter::kAvgIterations);
    state.counters["set-steps/s"] = set_steps / wall;
    state.counters["cpu-s"] = cpu_per_iteration;
    auto& one = one_thread();
    if (threads == 1) one[{which, files}] = {per_iteration, cpu_per_iteration};
    if (const auto it = one.find({which, files}); it != one.end()) {
        const double speedup = it->second.wall / per_iteration;
        state.counters["speed-up"] = speedup;
        state.counters["efficiency"] = speedup / threads;
        state.counters["cpu-vs-1"] = cpu_per_iteration / it->second.cpu;
    }
}
BENCHMARK(BM_Optimization)
    ->ArgNames({"opt", "files", "threads"})
    ->ArgsProduct({{0}, {1, 0}, {1, 2, 4, 0}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Optimization)
    ->ArgNames({"opt", "files", "threads"})
    ->ArgsProduct({{1, 2}, {1, 0}, {1, 2, 4, 0}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    vt::register_builtin_backtest_strategies();
    vt::tune_allocator_for_workers();  // as the program does
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
