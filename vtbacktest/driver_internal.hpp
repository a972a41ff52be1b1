#pragma once
// Helpers shared by the stages of the backtest program; not part of its interface.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vtbacktest/caches.hpp"

namespace vt {
struct BacktestRun;
class TradeAbstractStrategy;
}

namespace vt::btdetail {

// Prints a self-reported error, waits 3 seconds and ends the program (vt::ProgramExit 1).
[[noreturn]] void fail_after_pause(const std::string& message);

// Ends the program before anything has run where `kind` (what file_kind tells, "a directory")
// stands at `path`, a name that the run writes and cannot write there: "\nError - <writes>
// '<path>', but <kind> stands at that name: please move it aside (nothing has run yet).\n", where
// `writes` says what the run writes there ("-w writes the trend cache").
[[noreturn]] void refuse_name_taken(const std::string& writes, const std::string& path, const std::string& kind);
// The same where `path` holds something that is no file (a folder, a FIFO, a device or a link to
// one); nothing where it holds a file or nothing.
void refuse_unless_file(const std::string& writes, const std::string& path);

// The rows of the price matrix of test interval `t`: its first step and its end (the row after
// its last step, where a run takes its closing values).
struct IntervalRows {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
IntervalRows interval_rows(const BacktestRun& run, const std::string& t);

// Loads the trend caches of the pairs of `wholecache` from the cache files `filename` within
// `testtimes` (vt_loadallcaches), except those whose entries were computed from other candles
// than this run's (or from candles that nothing records): these pairs start with an empty cache,
// and one console line for each tells why. The cache files are checked once a run.
void load_trend_caches(BacktestRun& run, const std::string& filename, WholeCache& wholecache, CacheTimes testtimes);

// Writes the strategy's trend caches to the cache files `filename` (vt_saveallcaches) and beside
// each the record of the candles its entries are computed from. The records go first and come
// last: a cache file whose writing was cut short has none and is not used.
void save_trend_caches(BacktestRun& run, const std::string& filename);

// The coins left out of the run for data errors, as the end of a run tells them; nothing when
// none was.
std::string coins_left_out_text(const BacktestRun& run);

}  // namespace vt::btdetail
