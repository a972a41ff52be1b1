#pragma once
// Cache files of the strategies' regression results: one plain-text file per strategy, pair and
// candle length in the directory "cache", one line "key=value" (LF) per entry of the pair's
// cache. Keys are "<kind>_<time stamp>_…"; the loader reads the time stamp to keep only the
// entries of one test interval. Keys and values are copied unchanged.
#include <string>
#include <utility>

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

// Writes the cache file of every pair of `wholecache` (`filename` is the last part of the name),
// creating the directory "cache" when nothing of that name exists.
void vt_saveallcaches(const std::string& filename, const WholeCache& wholecache, const std::string& strategy);
// Writes `coincache` as the whole file `filename` (through a temporary file and a rename).
void vt_saveonecache(const std::string& filename, const CoinCache& coincache);

// Replaces the map of every pair of `wholecache` by the entries of its cache file that pass
// `testtimes` (an empty map when there is no file).
void vt_loadallcaches(const std::string& filename, WholeCache& wholecache, const std::string& strategy,
                      CacheTimes testtimes);
// The entries of the file `filename` whose key's time stamp lies within `testtimes` (all entries
// when its start is -1); an empty map when the file does not exist. A line whose time stamp
// cannot be read, or a kept line without "=", is reported and skipped. A later line with the
// same key replaces an earlier one. A file that exists but cannot be read throws.
CoinCache vt_loadonecache(const std::string& filename, CacheTimes testtimes);

}  // namespace vt
