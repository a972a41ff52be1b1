// The whole example optimization (examples/vtbacktest.ini: MA3 on the bundled sample market,
// six parameter sets over test interval a, the kept ones over b) as the program runs it, in a
// fresh folder each time: parameter-set steps per second, with the run protocols, run logs and
// archive as configured, and with -nof.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "vtbacktest/driver.hpp"
#include "vtbacktest/strategies.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kStepsA = 59 * 24;  // 15-01-2026 .. 15-03-2026
constexpr double kStepsB = 61 * 24;  // 15-03-2026 .. 15-05-2026

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void BM_ExampleOptimization(benchmark::State& state) {
    const bool files = state.range(0) == 1;
    const fs::path examples = fs::path(VT_SOURCE_ROOT) / "examples";
    const fs::path previous = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("vtbacktest_example_bench_" + std::to_string(::getpid()));
    double set_steps = 0.0;
    double sets = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy(examples / "data", dir / "data", fs::copy_options::recursive);
        fs::copy_file(examples / "vtbacktest.ini", dir / "vtbacktest.ini");
        fs::current_path(dir);
        std::ostringstream console;
        std::streambuf* previous_buf = std::cout.rdbuf(console.rdbuf());
        state.ResumeTiming();

        const int status = files ? vt::backtest_main({"vtbacktest"}) : vt::backtest_main({"vtbacktest", "-nof"});

        state.PauseTiming();
        std::cout.rdbuf(previous_buf);
        fs::current_path(previous);
        if (status != 0) state.SkipWithError("the example backtest failed");
        const double runs_a = static_cast<double>(count_of(console.str(), "\nRun A-"));
        const double runs_b = static_cast<double>(count_of(console.str(), "\nRun B-"));
        set_steps += runs_a * kStepsA + runs_b * kStepsB;
        sets += runs_a + runs_b;
        state.ResumeTiming();
    }
    fs::remove_all(dir);
    state.counters["set-steps/s"] = benchmark::Counter(set_steps, benchmark::Counter::kIsRate);
    state.counters["runs"] = benchmark::Counter(sets, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ExampleOptimization)->ArgName("files")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(3);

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
