#pragma once
// Cache files of the strategies' regression results: one plain-text file per strategy, pair and
// candle length in the directory "cache", one line "key=value" (LF) per entry of the pair's
// cache. Keys are "<kind>_<time stamp>_…"; the loader reads the time stamp to keep only the
// entries of one test interval. Keys and values are copied unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

// The directory of the cache files, relative to the working directory.
inline constexpr char kDirCache[] = "cache";

// (start, end) in epoch seconds, both included; a start of -1 means no limit.
using CacheTimes = std::pair<double, double>;
inline constexpr CacheTimes kNoCacheLimit{-1.0, -1.0};

// "cache/<strategy>_<tag>_<filename>", the tag being "USDT_BTC" for "BTC/USDT" and
// "BTC_<COIN>" for "<COIN>/BTC" (cache/ma3_BTC_ETH_cache_1h.txt). Any other pair name throws
// PairNameError.
std::string vt_cachefilepath(const std::string& filename, const std::string& pairname, const std::string& strategy);

// (The cache files of every pair are written with the records of their candles: vt_saveallcaches
// below.)

// Writes `coincache` as the whole file `filename` (through a temporary file and a rename).
void vt_saveonecache(const std::string& filename, const CoinCache& coincache);

// Replaces the map of every pair of `wholecache` by the entries of its cache file that pass
// `testtimes` (an empty map when there is no file).
void vt_loadallcaches(const std::string& filename, WholeCache& wholecache, const std::string& strategy,
                      CacheTimes testtimes);
// The entries of the file `filename` whose key's time stamp lies within `testtimes` (all entries
// when its start is -1); an empty map when the file does not exist. A line whose time stamp
// cannot be read, or a kept line without "=", is reported and skipped. A later line with the
// same key replaces an earlier one. A file that exists but cannot be read, or a name that holds
// no regular file (a FIFO, a device, a folder), throws std::runtime_error naming it, before
// anything is read; a signal held by a SignalHold and noted stops the reading (RunInterrupted).
CoinCache vt_loadonecache(const std::string& filename, CacheTimes testtimes);

// ---- The candles that a cache's entries were computed from ----
// A cache file is only as good as the candles its entries were fitted to. Beside it a small file
// records them, one fingerprint per candle file: the entries of a pair read its own candles and,
// for a coin, those of BTC/USDT (its prices in USDT). A cache whose candles changed since (a
// corrected download, an edited file) is not used. Candles added before the first or after the
// last row recorded (a later download) leave it valid.

// The rows of one candle file: the time stamps of the first and the last row covered, the number
// of rows and a 64-bit FNV-1a hash of their fields 0 to 4 and 6 (time stamp, open, high, low,
// close, volume, as texts; the weighted average and the local date are recomputed whenever the
// file is written and left out).
struct CandleFingerprint {
    std::string file;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t rows = 0;
    std::uint64_t hash = 0;
    bool operator==(const CandleFingerprint&) const = default;
};
using CacheCandles = std::vector<CandleFingerprint>;

// The fingerprint of the rows of the candle file `path` whose time stamp lies in [span.first,
// span.second], or of every row (first and last then being the smallest and the largest time
// stamp), in file order. A row whose time stamp is no whole number is left out. A file that
// cannot be read throws std::runtime_error.
CandleFingerprint vt_candlefingerprint(const std::string& path,
                                       std::optional<std::pair<std::int64_t, std::int64_t>> span = std::nullopt);

// The file that records the candles of the cache file `cachepath`: "<cachepath>.candles".
std::string vt_cachecandlespath(const std::string& cachepath);
// Writes the fingerprints as the whole file `path`, one line each (LF):
// "<candle file>=<first>,<last>,<rows>,<hash as 16 hexadecimal digits>".
void vt_savecachecandles(const std::string& path, const CacheCandles& candles);
// Reads such a file; nothing when it does not exist. A line of another form, a file that cannot
// be read or a name that holds no regular file throws std::runtime_error naming the file.
std::optional<CacheCandles> vt_loadcachecandles(const std::string& path);

// Writes the cache file of every pair of `wholecache` (`filename` is the last part of the name),
// creating the directory "cache" when nothing of that name exists, and beside it the record of
// the candles its entries were computed from, where `records` holds one for the pair (a pair
// without one is left without a record, so that its cache is not used again). The files are saved
// as one: each is first written whole to a new temporary file beside its name; only when all of
// them are complete do they take their names, pair after pair, a pair's earlier record set aside
// before its new cache takes its name and its new record taking its name after it. A cache file
// never leaves its name: it holds the earlier cache until the new one is renamed onto it, so that
// a kill at any moment (SIGKILL, a power cut) leaves each pair's earlier or new cache under its
// name, with its own record or (between the renames of its pair) none. The signals
// that SignalHold holds are held meanwhile; one noted before all files are complete ends the
// saving with a line that says so and RunInterrupted (carrying the signal), the temporary files
// removed and the earlier files as they were. A file that cannot be written throws
// FileWriteError, its temporary files removed; where a rename fails, the pairs before it are
// saved and the others stay as they were, each cache with the record that matches it.
void vt_saveallcaches(const std::string& filename, const WholeCache& wholecache, const std::string& strategy,
                      const std::map<std::string, const CacheCandles*>& records = {});

}  // namespace vt
