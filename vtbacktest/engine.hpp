#pragma once
// The backtest engine: dobacktest, one run of a strategy with one parameter set over one test
// interval of the backtest price matrix, candle step by candle step, with the simulated
// exchange, the equity statistics, the abort rule, the run protocol (CSV) and the run log.
//
// What a run reads comes in through a BacktestState that the driver owns: the price matrix and
// the candle lists (read only, so any number of runs may share them), the fees, the limits, and
// the strategy object. What a run changes lives in the pairs of its pair list, in its strategy
// and in its RunContext. Runs that are to go side by side each need their own strategy, pairs
// and context; one state may then be copied per worker with its own strategy.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tsl/ordered_map.h>

#include "vtbacktest/candles.hpp"
#include "vtbacktest/pricematrix.hpp"
#include "vtbacktest/runfiles.hpp"
#include "vtbacktest/simexchange.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

// The prefix of the engine's step lines.
inline constexpr char name_telegram[] = "VTBot 0.7";

// Candle lists of every pair of the run, row r belonging to row r of the price matrix.
using CandleDataMap = tsl::ordered_map<std::string, CandleCloseRows>;     // ts, close, volume
using CandleDataBtcMap = tsl::ordered_map<std::string, CandleOhlcvRows>;  // ts, open, high, low, close, volume

// A parameter set: column name to value, texts as the optimizer made or read them; a run
// stores its skip counts (and the first-check offset) into it as whole numbers.
using ParamSet = StratConfig;

// The keys under which a run stores whole numbers into its set (see dobacktest).
inline constexpr std::string_view kRunStoredKeys[] = {"skip_candles4buy", "skip_candles4sell", "strat_firststratcheck"};

// The local date and time texts ("%Y%m%d_%H:%M:%S") of the rows of a price matrix, made once for
// the runs' files: the runs then format no time of their own, which the C library does under one
// process-wide lock that runs on several threads would queue on.
class RowTimeTexts {
public:
    explicit RowTimeTexts(const PriceMatrix& matrix);
    // The text of row r; none for a row whose time stamp is no whole number, or beyond the rows.
    std::optional<std::string_view> at(PriceMatrix::Index r) const noexcept;

private:
    std::string texts_;
    std::vector<std::size_t> ends_;  // where each row's text ends in texts_ (a row without one: empty)
};

// What a run reads besides its arguments.
struct BacktestState {
    const PriceMatrix* coinprices = nullptr;        // the backtest price matrix
    const CandleDataMap* candledata = nullptr;      // "BTC/USDT" and every pair of the pair list
    const CandleDataBtcMap* candledata_btc = nullptr;
    TradeAbstractStrategy* strat = nullptr;         // the strategy the run drives
    SimFees costs;                                  // fee and spread, fractions
    double dustlimit_usdt = 0.0;                    // handed to the strategy at the start of a run
    double medianvolume = 0.0;                      // limits of the daily median test
    double medianprice = 0.0;
    std::int64_t testtime_offset = 0;               // shifts the sell and buy check grids (candles)
    std::optional<std::string> backtest_list;       // handed to the strategy when present
    double test_abort_at_maxdd = 0.5;               // a drawdown above it ends the steps
    const RowTimeTexts* row_times = nullptr;        // the matrix rows' texts; none: each run formats its own
    // The program's runs (on a worker or on the main thread) create their run protocol and run
    // log here, as new temporary files that the program gives their names when it takes the run
    // in (their texts and the errors name them by their names); none: under their names.
    TempRunFiles* runfile_temps = nullptr;
    // A run ends at its next candle step (throwing RunInterrupted) once this holds a value other
    // than 0; none: it runs to its end.
    const std::atomic<int>* interrupt = nullptr;
};

// What a run throws when BacktestState::interrupt ends it, and the reading and saving of the trend
// caches when a held signal was noted (`signum`, where known). Not an ordinary error
// (std::exception), like the program-end requests.
struct RunInterrupted {
    int signum = 0;
};

// What a run returns.
struct BacktestResult {
    double equity = 0.0;    // USDT balance after the final sell-off
    double ath = 0.0;       // all-time high of the step equity
    double maxdd = 0.0;     // maximum drawdown, a fraction of the all-time high
    double proffact = 0.0;  // profit factor (-1 for an aborted run)
    double ulcer = 0.0;     // ulcer index (-1 for an aborted run)
    double kelly = 0.0;     // Kelly criterion (-1 for an aborted run)

    // The result record as the optimizer takes it, entries in this order: "equity" (the number's
    // plain text), "ath", "maxdd" (plain text), "proffact", "ulcer", "kelly".
    nlohmann::ordered_json record() const;
};

// One run of state.strat with `paramset` over the matrix rows [idx_start, idx_end), starting
// with `startbalance_usdt` USDT and the pairs of `coinlist` (BTC/USDT first, pair k owning the
// matrix columns 3k+1 to 3k+3). `testinterval` (a letter), `i_run` and `count_max` name the run
// in its console banner; `outfile` is the pattern of its file names ("[t]" and "[i]" are filled
// in); with `use_csvlogfiles` 1 it writes the run protocol "<name>.csv" and the run log
// "<name>.log", with any other value no file. The closing row of the run protocol (after the
// final sell-off) stands at row idx_end; where BTC/USDT's candle list ends right before that row
// (the matrix's last row, which no step reads, may lack its candle) it is the row before it, with
// that row's time and BTC/USDT price.
//
// The run stores "skip_candles4buy" and "skip_candles4sell" (and "strat_firststratcheck" when
// state.testtime_offset is not 0) into `paramset`, configures and clears the strategy, rebuilds
// and empties the pairs, and resets and fills `ctx`. Nothing is caught: an error ends the run
// where it struck and reaches the caller, the run's files closed with what was written so far.
// A start balance that is not above 0 is refused (std::invalid_argument) before anything
// changes; matrix rows outside the matrix, an interval that ends before it starts or one that
// starts before the strategy's look-back are refused before any file is created.
BacktestResult dobacktest(const BacktestState& state, RunContext& ctx, const std::string& testinterval,
                          std::int64_t i_run, ParamSet& paramset, double startbalance_usdt, const PairList& coinlist,
                          std::int64_t idx_start, std::int64_t idx_end, const std::string& outfile,
                          std::int64_t use_csvlogfiles, std::int64_t count_max);

}  // namespace vt
