#pragma once
// The backtest program vtbacktest: its run state and its stages, in the order the program runs
// them:
//
//   1. start-up and command line (cmdline.hpp): modes, output names, flags;
//   2. configuration and test intervals (load_configuration);
//   3. candles and the backtest price matrix (prepare_candles);
//   4. strategy, optimizer and parameter sets (setup_strategy, setup_optimizer);
//   5. the test intervals with every parameter set, the final ranking and the archive
//      (run_test_intervals).
//
// The stages hand their results to each other through one BacktestRun. A self-reported error
// prints its message (most after a pause of 3 seconds) and ends the program with status 1
// (vt::ProgramExit); -h and a normal end return 0, a refused command line 2. Any other failure
// (a missing key, a value that does not convert, a file that cannot be read or written) is an
// exception that reaches the program entry, which reports it and returns 1.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ini/ini.hpp"
#include "platform/random/random.hpp"
#include "vtbacktest/cmdline.hpp"

namespace vt {

// The run state of one backtest program run.
struct BacktestRun {
    CommandLine cl;          // what the command line set
    Random random{42};       // the program's pseudo-random source; only the optimizer draws
    double starttime_all = 0.0;

    // ---- Configuration (load_configuration) ----
    IniData config;
    std::string strategy;
    std::int64_t max_combinations = 0;
    double no_combinations = 0.0;  // sets to keep after the next interval; shrinks interval by interval
    double medianvolume = 0.0;
    double medianprice = 0.0;
    std::vector<std::string> list_testintervals = {"a", "b", "c", "d", "e", "f", "g"};
    double maxstartdate = -1.0;  // earliest start and latest end of the test intervals
    double maxenddate = -1.0;
    std::int64_t testtime_offset = 0;
    std::string period;          // candle length text ("1h")
    std::int64_t period_secs = 0;
    int zip_use = 0;
    double dustlimit_usdt = 0.0;
    double startbalance_usdt = 1000.0;
    double equity = 1000.0;
    double fees = 0.0;  // fractions
    double spread = 0.0;
    int cache_enable = 0;

    bool generateonly() const { return cl.prgmode == "generateonly"; }
    bool runinput() const { return cl.prgmode == "runinput"; }
    // The configuration text of [section] key; std::out_of_range naming both when it is missing.
    const std::string& cfg(const std::string& section, const std::string& key) const;
    bool has(const std::string& section, const std::string& key) const;
    // The text as a whole number or a decimal; an error naming section and key when it is none.
    std::int64_t cfg_int(const std::string& section, const std::string& key) const;
    double cfg_double(const std::string& section, const std::string& key) const;
};

// A date "%d-%m-%Y" (one-digit day and month accepted) as the epoch seconds of local midnight at
// the beginning of that day. std::invalid_argument for any other text or a day the calendar does
// not have.
double parse_local_date(const std::string& text);

// Stage 2: reads the configuration file and sets the test-wide values. In generate-only mode it
// stops after the test intervals, without their messages.
void load_configuration(BacktestRun& run);

}  // namespace vt
