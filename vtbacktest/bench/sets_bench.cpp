// Large optimizations: the parameter sets of the MA3 example widened to a million combinations
// (six keys of ten candidates: buyshare, market_bull_trend, coin_bull_trend, trend_short_min_r2,
// len_max, bull_maxcoins), each case in a process of its own so that its peak memory is its own:
//   - generate/N: `vtbacktest -g N`, the sets drawn and written (seed 42);
//   - read/N: the N sets of a parameter file (the million drawn, then copies of them with numbers of
//     their own) read as a -r file is read, before its sets are checked and run.
// The program is the backtester itself (and for reading this one, asked to read a file).
// Counters: microseconds a set, the process's peak resident memory, and for comparison the
// figures of the same cases with the sets held as one dictionary each (before the sets were held
// as one table; 8 cores, 23 GB):
//   generate/20000     2.13 s   329 MiB peak  (106 us a set)
//   generate/80000     7.62 s  1282 MiB peak  (95 us a set, 16 KiB a set)
//   generate/1000000   refused or out of memory on that machine (about 16 GB)
//   read/1360000       still reading after 3.5 minutes at 20.7 GB resident
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/random/random.hpp"
#include "vtbacktest/optimizer.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(VT_SOURCE_ROOT) / "examples";
const fs::path kDir = fs::temp_directory_path() / ("vtbacktest_sets_bench_" + std::to_string(::getpid()));

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example's configuration with the six keys widened to ten candidates each.
std::string widened_ini() {
    std::string ini = read_text(kExamples / "vtbacktest.ini");
    const std::map<std::string, std::string> wide = {
        {"buyshare", "0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.45 0.5"},
        {"market_bull_trend", "0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0.09 0.1"},
        {"coin_bull_trend", "0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0.09 0.1"},
        {"trend_short_min_r2", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.95"},
        {"len_max", "100 110 120 130 140 150 160 170 180 190"},
        {"bull_maxcoins", "1 2 3 4 5 6 7 8 9 10"}};
    std::istringstream lines(ini);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find(" = ");
        if (eq != std::string::npos && !line.starts_with("#"))
            if (const auto it = wide.find(line.substr(0, eq)); it != wide.end()) line = it->first + " = " + it->second;
        out += line + "\n";
    }
    return out;
}

// A fresh folder with the widened configuration and the sample market.
void fresh_folder() {
    fs::remove_all(kDir);
    fs::create_directories(kDir);
    fs::copy(kExamples / "data", kDir / "data", fs::copy_options::recursive);
    std::ofstream(kDir / "vtbacktest.ini", std::ios::binary) << widened_ini();
}

// Runs a program (its words) as a new process in kDir, its output gone: its wall time and peak
// resident memory (which counts this process's peak as well, so this one stays small).
struct Measured {
    double seconds = 0.0;
    double peak_mib = 0.0;
    int status = -1;
};
Measured run_program(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const fs::path previous = fs::current_path();
    fs::current_path(kDir);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    fs::current_path(previous);
    Measured m;
    rusage usage{};
    if (rc != 0 || ::wait4(pid, &m.status, 0, &usage) != pid) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    m.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return m;
}

// This program, which reads the sets of a file when asked (see main).
std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

void report(benchmark::State& state, const Measured& m, double sets) {
    state.SetIterationTime(m.seconds);
    if (!WIFEXITED(m.status) || WEXITSTATUS(m.status) != 0) state.SkipWithError("the child failed");
    state.counters["us/set"] = 1e6 * m.seconds / sets;
    state.counters["peak-MiB"] = m.peak_mib;
}

void BM_Generate(benchmark::State& state) {
    const std::int64_t sets = state.range(0);
    for (auto _ : state) {
        fresh_folder();
        const Measured m = run_program({VTBACKTEST_PROGRAM, "-g", std::to_string(sets)});
        report(state, m, static_cast<double>(sets));
        state.counters["file-bytes/set"] =
            static_cast<double>(fs::file_size(kDir / "vtbacktest_a_in.csv")) / static_cast<double>(sets);
    }
}
BENCHMARK(BM_Generate)->Arg(20000)->Arg(80000)->Arg(1000000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Writes "big_a_in.csv": the sets of "vtbacktest_a_in.csv", and after them copies of them under
// numbers of their own, `sets` in all. In a process of its own: a process started by another
// counts the other's peak memory as its own.
int copy_sets(std::int64_t sets) {
    std::ifstream in("vtbacktest_a_in.csv", std::ios::binary);
    std::ofstream out("big_a_in.csv", std::ios::binary);
    std::string header, line;
    std::getline(in, header);
    out << header << "\n";
    std::vector<std::string> rows;
    while (std::getline(in, line)) rows.push_back(line);
    // The column of idx: the number of commas before it.
    const std::size_t idx_column =
        static_cast<std::size_t>(std::count(header.begin(), header.begin() + header.find(",idx,") + 1, ','));
    for (std::int64_t r = 0; r < sets; ++r) {
        std::string row = rows[static_cast<std::size_t>(r) % rows.size()];
        if (r >= static_cast<std::int64_t>(rows.size())) {
            std::size_t begin = 0;
            for (std::size_t c = 0; c < idx_column; ++c) begin = row.find(',', begin) + 1;
            row.replace(begin, row.find(',', begin) - begin, std::to_string(r));
        }
        out << row << "\n";
    }
    return out ? 0 : 1;
}

void BM_Read(benchmark::State& state) {
    const std::int64_t sets = state.range(0);
    for (auto _ : state) {
        fresh_folder();
        // The million drawn, then copies of them under numbers of their own.
        if (run_program({VTBACKTEST_PROGRAM, "-g", "1000000"}).status != 0) {
            state.SkipWithError("drawing failed");
            break;
        }
        if (run_program({self(), "--copy-sets", std::to_string(sets)}).status != 0) {
            state.SkipWithError("the file could not be made");
            break;
        }
        const Measured m = run_program({self(), "--read-sets", "big_a_in.csv"});
        report(state, m, static_cast<double>(sets));
    }
}
BENCHMARK(BM_Read)->Arg(1360000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // The work of a process of its own (see run_program).
    if (argc == 3 && std::string(argv[1]) == "--read-sets") {
        vt::Random random(42);
        vt::Optimizer opt("ma3", random);
        return opt.loadparamsets(argv[2]) > 0 ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--copy-sets") return copy_sets(std::stoll(argv[2]));
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(kDir);
    return 0;
}
