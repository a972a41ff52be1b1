// The trend caches of a backtest program run and the candles their entries are computed from.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/text/format.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/candles.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {
namespace {

using btdetail::print;

// The candles that the entries of a pair's cache are computed from in this run: every row of its
// own candle file and, for a coin, of BTC/USDT's (its prices in USDT), as the files hold them (they
// do not change once the candles are prepared). Made once for each file.
const CacheCandles& candles_of(BacktestRun& run, const std::string& pairname) {
    if (const auto it = run.cache_candles.find(pairname); it != run.cache_candles.end()) return it->second;
    CacheCandles candles{vt_candlefingerprint(vt_candlefilename(kDirData, pairname, run.period))};
    if (pairname != kBtcUsdt) candles.push_back(candles_of(run, kBtcUsdt).front());
    return run.cache_candles.emplace(pairname, std::move(candles)).first->second;
}

// Fingerprints of recorded spans of candle files (file, first, last), each file and span read
// once while the caches are checked: every coin's record holds a span of BTC/USDT's.
using SpanFingerprints = std::map<std::tuple<std::string, std::int64_t, std::int64_t>, CandleFingerprint>;

// Why the cache file `cachepath` of a pair cannot serve this run: its record of candles is
// missing or cannot be read, or the rows it records have changed. Nothing when it can serve (or
// when there is no cache file).
std::optional<std::string> cache_fault(BacktestRun& run, const std::string& cachepath, const std::string& pairname,
                                       SpanFingerprints& spans) {
    if (!std::filesystem::exists(cachepath)) return std::nullopt;
    const std::string recordpath = vt_cachecandlespath(cachepath);
    std::optional<CacheCandles> recorded;
    try {
        recorded = vt_loadcachecandles(recordpath);
    } catch (const std::exception& e) {
        return format("the record of the candles its entries were computed from cannot be read ({})", e.what());
    }
    if (!recorded)
        return format("nothing records the candles its entries were computed from (no file '{}', as for a cache "
                      "written before these records were kept)",
                      recordpath);
    const CacheCandles& now = candles_of(run, pairname);
    if (recorded->size() != now.size())
        return format("'{}' records {} candle files where its entries read {}", recordpath, recorded->size(), now.size());
    for (const CandleFingerprint& current : now) {
        const CandleFingerprint* then = nullptr;
        for (const CandleFingerprint& fp : *recorded)
            if (fp.file == current.file) then = &fp;
        if (!then) return format("'{}' records no rows of '{}'", recordpath, current.file);
        // The rows recorded, as the file holds them now: rows added before or after them change nothing.
        const CandleFingerprint* rows = &current;
        if (then->first != current.first || then->last != current.last) {
            auto key = std::tuple{current.file, then->first, then->last};
            auto it = spans.find(key);
            if (it == spans.end())
                it = spans.emplace(std::move(key), vt_candlefingerprint(current.file, std::pair{then->first, then->last}))
                         .first;
            rows = &it->second;
        }
        if (rows->rows != then->rows || rows->hash != then->hash)
            return format("the candles of '{}' from {} to {} changed since its entries were computed", current.file,
                          candle_time_text(then->first), candle_time_text(then->last));
    }
    return std::nullopt;
}

}  // namespace

void btdetail::load_trend_caches(BacktestRun& run, const std::string& filename, WholeCache& wholecache,
                                 CacheTimes testtimes) {
    std::vector<std::string> lines;
    if (!run.caches_not_used) {
        std::set<std::string> not_used;
        SpanFingerprints spans;
        for (const auto& entry : wholecache) {
            const std::string path = vt_cachefilepath(filename, entry.first, run.strategy);
            if (const std::optional<std::string> why = cache_fault(run, path, entry.first, spans)) {
                not_used.insert(entry.first);
                lines.push_back(format("  trend cache '{}' not used: {}; {}", path, *why,
                                       run.cl.write_cache == 1 ? "it is written anew"
                                                               : "a run with -w writes it anew"));
            }
        }
        run.caches_not_used = std::move(not_used);
    }
    // Only the caches that can serve are read; the others start empty.
    std::vector<std::string> set_aside;
    for (const std::string& pairname : *run.caches_not_used)
        if (wholecache.erase(pairname) > 0) set_aside.push_back(pairname);
    vt_loadallcaches(filename, wholecache, run.strategy, testtimes);
    for (const std::string& pairname : set_aside) wholecache[pairname] = CoinCache();
    for (const std::string& line : lines) print(line);
}

void btdetail::save_trend_caches(BacktestRun& run, const std::string& filename) {
    const WholeCache& wholecache = run.strat->get_cache();
    std::vector<std::pair<std::string, const CacheCandles*>> records;
    for (const auto& entry : wholecache)
        records.emplace_back(vt_cachecandlespath(vt_cachefilepath(filename, entry.first, run.strategy)),
                             &candles_of(run, entry.first));
    // A cache file without its record is not used: the records go before the caches are written
    // and come back after them, so that a cache whose writing was cut short is never taken for
    // one of the candles its record names.
    for (const auto& record : records) {
        std::error_code ec;
        std::filesystem::remove(record.first, ec);
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            throw std::runtime_error(format("cannot remove '{}': {}", record.first, ec.message()));
    }
    vt_saveallcaches(filename, wholecache, run.strategy);
    for (const auto& [path, candles] : records) vt_savecachecandles(path, *candles);
}

}  // namespace vt
