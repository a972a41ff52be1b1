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
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ini/ini.hpp"
#include "platform/random/random.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/cmdline.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/optimizer.hpp"
#include "vtbacktest/pricematrix.hpp"

namespace vt {

// The run state of one backtest program run.
struct BacktestRun {
    CommandLine cl;          // what the command line set
    Random random{42};       // the program's pseudo-random source; only the optimizer draws
    double starttime_all = 0.0;
    std::int64_t threads = 1;  // worker threads for the parameter sets of an interval (VT_THREADS)
    // The room the memory's guard leaves beside the sets and their threads (fit_threads), for the
    // run files that the workers pack for the archive and the archive rewritten in memory; no
    // bound found: the largest number.
    std::uint64_t packed_room = UINT64_MAX;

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

    // ---- Candles and the price matrix (prepare_candles) ----
    std::string pairslist;                   // "BTC/USDT " and the configured pairs
    std::vector<std::string> list_coinnames;  // BTC/USDT first; in the end the pairs with candles
    std::int64_t lenmax = 0;                  // look-back in candles
    PairList dict_coinpairs;                  // one pair per name of list_coinnames, in its order
    std::vector<std::string> list_missing;    // pairs without candles, or with candles that do not fill the window
    std::vector<std::string> coins_left_out;  // coins left out for data errors (the end of the run names them)
    CandleDataMap candledata;                 // per pair: time stamp, close, volume
    CandleDataBtcMap candledata_btc;          // per pair: time stamp, open, high, low, close, volume
    WholeCache wholecache;                    // with caching on and -w: every pair's cache
    // With caching on: per pair, the candles that its cache's entries are computed from in this
    // run (made when first needed), and once the cache files are checked, the pairs whose cache
    // files are not used (written from other candles, or from candles no file records).
    std::map<std::string, CacheCandles> cache_candles;
    std::optional<std::set<std::string>> caches_not_used;
    std::int64_t arraysize = 0;
    double timestamp_first = 0.0;
    PriceMatrix coinprices;

    // ---- Strategy and optimizer (setup_strategy, setup_optimizer) ----
    std::unique_ptr<TradeAbstractStrategy> strat;
    std::optional<std::string> backtest_list;
    double filter_keep_best = 1.0;
    double test_abort_at_maxdd = 0.5;
    std::unique_ptr<Optimizer> myopt;
    std::string paramsfile_out;  // the parameter-set file of interval a, then the chain's current file
    std::string archivefile;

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

// Stage 2: reads the configuration file and sets the test-wide values. Everything a later stage
// reads is judged here, before any candle is loaded: the debug levels, the test intervals (a, b,
// ... each with both dates), the switches (yes or no), the keys a run needs, the candle length
// and every candidate of the strategy section as the strategy reads it; a key that nothing reads
// and a range coin outside the pair list are told in a warning line. In generate-only mode it
// stops after the strategy section, without the intervals' messages.
void load_configuration(BacktestRun& run);

// Stage 3: the pair list, the look-back, every pair's candles (loaded, or downloaded where the
// file does not cover the window), the pair objects, the caches with -w and the price matrix.
// Every pair must hold each candle of the window on the candle grid that a test interval's steps
// read, look-back included, one per matrix row (between two test intervals a pair may lack
// candles that no interval reads; the last row, the latest test end, only where the pair has it,
// see vt_neededrows; BTC/USDT also the end candle of every other interval, where the runs take
// their closing values): a coin that does not (or whose candles hold a price or volume that is
// negative or no finite number) is left out with an error line and a warning in the log, such a
// BTC/USDT (or one whose prices are discarded) ends the program (status 1). With -dlo the program
// ends after the candles: status 0 where every pair holds what it needs, else 1 naming the pairs
// that do not.
void prepare_candles(BacktestRun& run);

// Stage 4, first part (not in generate-only mode): the strategy object with its debug level,
// cache, range coins and backtest list.
void setup_strategy(BacktestRun& run);

// A new object of the configured strategy, set up as the program's own: its debug level, with
// caching on and -w the cache `wholecache`, its range coins. nullptr when this backtester holds
// no strategy of that name.
std::unique_ptr<TradeAbstractStrategy> new_backtest_strategy(const BacktestRun& run, WholeCache wholecache);

// Stage 4, second part: "\nStartup finished\n", the filter settings, the optimizer with its
// parameter space, the parameter sets (generated and saved, or with -r counted from the given
// file), the archive's name with an older archive set aside. Ends the program in generate-only
// mode once the files are saved.
void setup_optimizer(BacktestRun& run);

// A configuration value split at every single blank into candidate texts ("5 10" gives 5 and
// 10, "5  10" gives 5, the empty text and 10).
std::vector<std::string> split_candidates(const std::string& value);

// What every run of one test interval shares.
struct IntervalRuns {
    std::string testinterval;         // "a" ... "g"
    std::int64_t idx_start = 0;       // first matrix row of the interval
    std::int64_t idx_end = 0;         // the row after its last
    std::string outfile;              // "<outfile>__[t]_[i]"
    std::int64_t use_csvlogfiles = 1;
    std::int64_t count_max = 0;       // shown as the total in the progress lines
    double startbalance_usdt = 0.0;
};

// What the run of one parameter set gives back: its result and what it printed.
struct SetRun {
    BacktestResult result;
    std::string console;
};

// Runs the parameter set at position i of an interval with the strategy of `state`, the pairs
// and the run context given to it, and nothing else of the run state: the sets of one interval
// can so be handed to separate workers, each with its own strategy, pairs and context. The
// console text of the run is collected, not printed. The set receives the skip counts of the
// run.
SetRun run_parameter_set(const BacktestState& state, RunContext& ctx, const PairList& pairs, ParamSet& paramset,
                         const IntervalRuns& interval, std::int64_t i);

// Stage 5: every test interval with every parameter set, result files, the final ranking and
// the final result file, the archive, the caches with -w, and the duration line.
void run_test_intervals(BacktestRun& run);

// The backtest program: takes the arguments (the invocation name first) and returns the exit
// status (0 after -h and a normal end, 1 after a self-reported error, 2 for a refused command
// line). Other failures are exceptions for vtbacktest_program.
int backtest_main(const std::vector<std::string>& argv);

// Program entry: runs backtest_main and reports a failure that it did not report itself on
// standard error with status 1 (2 for a -g or -s value that is no whole number).
int vtbacktest_program(int argc, char** argv);

// Sets the C library's allocator up for the program's worker threads (VT_THREADS) under the
// memory limit that applies, once for the process and before any thread starts
// (vtbacktest_program does so; see btdetail::tune_allocator): the heap arenas bounded, and the
// heap's steps large where no limit of the process counts its address space.
void tune_allocator_for_workers();

}  // namespace vt
