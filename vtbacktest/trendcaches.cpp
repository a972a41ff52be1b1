// The trend caches of a backtest program run and the candles their entries are computed from.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/core/exit.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "platform/thread/signalhold.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/candles.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/engine.hpp"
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
    // A cache that cannot be read (no regular file, its permissions) would end the run once its
    // interval loads it.
    std::string why;
    const int fd = open_regular_file(cachepath, &why);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        if (errno == EINVAL) return why;  // "it is a FIFO (named pipe), not a file"
        return format("it cannot be read ({})", why);
    }
    ::close(fd);
    const std::string recordpath = vt_cachecandlespath(cachepath);
    std::optional<CacheCandles> recorded;
    try {
        recorded = vt_loadcachecandles(recordpath);
    } catch (const std::exception& e) {
        return format("the record of the candles its entries were computed from cannot be read ({})", e.what());
    }
    if (!recorded)
        return format("nothing records the candles its entries were computed from (no file '{}', as for a cache "
                      "written before these records were kept, or whose saving did not come to its end)",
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
            btdetail::stop_if_signalled();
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
    // The candles of each pair, read before any file is written.
    std::map<std::string, const CacheCandles*> records;
    for (const auto& entry : wholecache) {
        btdetail::stop_if_signalled();
        records.emplace(entry.first, &candles_of(run, entry.first));
    }
    // A cache file without its record is not used: the caches and their records take their names
    // together, once all are written, so that a saving cut short leaves the earlier ones whole.
    try {
        vt_saveallcaches(filename, wholecache, run.strategy, records);
    } catch (const RunInterrupted& e) {
        // Between the sets the runs' hold is in place: its end lets the signal end the program.
        if (SignalHold::noted().load() != 0) throw;
        // Here only when the signal's former action let the program go on (a handler of its own).
        throw ProgramExit(128 + e.signum, "interrupted by a signal");
    }
}

}  // namespace vt
