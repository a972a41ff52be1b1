#include "vtstrat_tools/trendsearch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/polyfit/polyfit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/thread/threadowned.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/coinrows.hpp"
#include "vtstrat_tools/trendmath.hpp"

namespace vt {

std::optional<TrendSearchSpan> trend_search_span(std::int64_t len_min, std::int64_t len_max,
                                                 const TrendSearchRules& rules) {
    if (len_min < -kTrendBoundLimit || len_min > kTrendBoundLimit || len_max < -kTrendBoundLimit ||
        len_max > kTrendBoundLimit)
        return std::nullopt;
    if (len_max <= len_min) len_max = rules.equal_bounds == EqualBounds::raise_by_one ? len_min + 1 : len_min;
    return TrendSearchSpan{len_min, len_max,
                           rules.step == WindowStep::two_under_span10 && len_max - len_min < 10 ? 2 : 4};
}

namespace {

struct Bounds {
    std::int64_t len_min;
    std::int64_t len_max;
    std::int64_t step;
    std::int64_t idx_cur;
};

// The equal-bounds rule, the step and the cut to the array, in this order.
Bounds window_bounds(const VTPair& pair, std::int64_t len_min, std::int64_t len_max, const TrendSearchRules& rules) {
    const std::optional<TrendSearchSpan> span = trend_search_span(len_min, len_max, rules);
    if (!span)
        throw std::invalid_argument("trend search: window bounds " + std::to_string(len_min) + " and " +
                                    std::to_string(len_max) + " are out of range");
    const std::int64_t idx_cur = pair.coinarraysize() - 1;
    len_max = span->len_max;
    if (len_max > idx_cur) len_max = idx_cur - floormod(idx_cur, span->step);
    return {len_min, len_max, span->step, idx_cur};
}

void check_window(std::int64_t len) {
    if (len < 1)
        throw std::invalid_argument("trend search: window of length " + std::to_string(len) +
                                    " (the shortest window must hold rows)");
}

// The first `count` numbers of an entry held as numbers; false when it holds fewer.
template <class Entry>
bool take_numbers(const Entry& entry, std::size_t count, double* out) {
    if (entry.n < count) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = entry.v[i];
    return true;
}

// The first `count` numbers of an entry held as text, by the reading rules: split at ",",
// fields beyond `count` ignored. False when there is no such entry, or a field is missing or
// is no number.
bool take_text(const CoinCache::Reader& cache, const std::string& key, std::size_t count, double* out) {
    const std::string* text = cache.text_entry(key);
    if (text == nullptr) return false;
    std::string_view rest = *text;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t sep = rest.find(',');
        try {
            out[i] = parse_double(rest.substr(0, sep));
        } catch (const ParseError&) {
            return false;
        }
        if (sep == std::string_view::npos) return i + 1 == count;
        rest.remove_prefix(sep + 1);
    }
    return true;
}

// One window of a search with a cache: found in the cache, or to be fitted and stored.
struct CachedWindow {
    std::int64_t ts = 0;
    std::int64_t len = 0;
    std::array<double, 7> v{};  // the entry's numbers: read, or as fitted
    bool found = false;
    bool stored = false;  // fitted, and stored with the same numbers by another thread meanwhile
};

// Marks the fitted windows that another thread has stored with the very numbers fitted here
// (`entry_of` gives a window's entry) since the search read the cache (with `stores_seen`
// Writers then): storing them again would change nothing, and the Writer it saves is what keeps
// the other threads' lookups waiting when several threads fit the same new windows side by side.
// The number of windows still to store.
template <typename Find, typename EntryOf>
std::size_t drop_stored_meanwhile(const CoinCache& coincache, std::uint64_t stores_seen,
                                  std::vector<CachedWindow>& windows, Find find, EntryOf entry_of) {
    std::size_t missing = 0;
    for (const CachedWindow& w : windows) missing += w.found ? 0 : 1;
    if (missing == 0 || coincache.stores() == stores_seen) return missing;
    const CoinCache::Reader cache = coincache.read();
    for (CachedWindow& w : windows) {
        if (w.found) continue;
        const auto* entry = find(cache, w);
        if (entry && same_numbers(*entry, entry_of(w))) {
            w.stored = true;
            --missing;
        }
    }
    return missing;
}

// The windows of the search running on this thread; kept, so that a search allocates only
// when it meets more windows than one before it on the thread.
std::vector<CachedWindow>& window_scratch() {
    struct Windows {
        std::vector<CachedWindow> list;
    };
    return thread_owned<Windows>().list;
}

// The search entry held as text: r2, trend, trend2, len (a whole number), curvature. A text that
// does not read is an error.
CoinCache::QuadSumEntry read_quadsum_text(const std::string& key, const std::string& text) {
    CoinCache::QuadSumEntry e;
    std::array<std::string_view, 5> fields;
    std::string_view rest = text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t sep = rest.find(',');
        if (sep == std::string_view::npos && i + 1 < fields.size())
            throw std::invalid_argument("trend cache: search entry " + key + "=" + text + " has fewer than 5 fields");
        fields[i] = rest.substr(0, sep);
        if (sep != std::string_view::npos) rest.remove_prefix(sep + 1);
    }
    try {
        e.r2 = parse_double(fields[0]);
        e.trend = parse_double(fields[1]);
        e.trend2 = parse_double(fields[2]);
        e.len = parse_int(fields[3]);
        e.curvature = parse_double(fields[4]);
    } catch (const ParseError& err) {
        throw std::invalid_argument("trend cache: search entry " + key + "=" + text + " does not read: " + err.what());
    }
    return e;
}

}  // namespace

std::optional<std::int64_t> trend_search_rows(std::int64_t len_min, std::int64_t len_max, const TrendSearchRules& rules,
                                              TrendFit fit) {
    // As window_bounds: the equal-bounds rule and the step; the cut to the array comes last.
    const std::optional<TrendSearchSpan> span = trend_search_span(len_min, len_max, rules);
    if (!span) return std::nullopt;
    const bool line = fit == TrendFit::line;
    const std::int64_t k_first = floordiv(span->len_min, span->step);
    const std::int64_t k_bound = floordiv(span->len_max, span->step);
    if (k_first < 1 || (line ? k_first >= k_bound : k_first > k_bound)) return std::nullopt;
    // With idx_cur = rows - 1 the cut bound holds floordiv(idx_cur, step) steps: the linear
    // search needs k_first + 1 of them, the quadratic search k_first.
    return (line ? k_first + 1 : k_first) * span->step + 1;
}

namespace {

// How far below the rows held the largest shortest bound that fits is looked for. The rows a
// search needs exceed its shortest bound by at most two steps and the newest row (9 with a step
// of 4), and a bound whose windows the equal-bounds rule or the longest bound leave out is
// followed by one that takes a window within a step or two: 64 tries reach well below both.
constexpr std::int64_t kShortestBoundsTried = 64;

}  // namespace

void add_trend_search_read(CandleReads& reads, const StratConfig& values, TrendSearchKeys keys,
                           const TrendSearchRules& rules, TrendFit fit, std::string_view reader, UpperBound upper) {
    const std::optional<std::int64_t> len_min = cfg_whole(values, keys.min_key);
    std::optional<std::int64_t> len_max = cfg_whole(values, keys.max_key);
    if (!len_min || !len_max) return;
    const bool at_least_shortest = upper == UpperBound::at_least_shortest;
    if (at_least_shortest) len_max = std::max(*len_max, *len_min);
    const std::optional<std::int64_t> rows = trend_search_rows(*len_min, *len_max, rules, fit);
    if (!rows) return;
    auto largest = [len_min = *len_min, len_max = *len_max, rules, fit,
                    at_least_shortest](std::int64_t held) -> std::optional<std::int64_t> {
        // The rows grow with the shortest bound a step at a time, and a bound may give no window at
        // all (the equal-bounds rule): the largest one that fits lies within a few steps below the
        // rows held.
        for (std::int64_t v = std::min(len_min - 1, held), tried = 0; v >= 1 && tried < kShortestBoundsTried;
             --v, ++tried) {
            const std::optional<std::int64_t> need =
                trend_search_rows(v, at_least_shortest ? std::max(len_max, v) : len_max, rules, fit);
            if (need && *need <= held) return v;
        }
        return std::nullopt;
    };
    reads.add_window({keys.min_key, *len_min, *rows, reader, largest});
}

std::string trend_step_fault(const StratConfig& values, TrendSearchKeys keys, const TrendSearchRules& rules,
                             std::string_view windows) {
    const std::optional<std::int64_t> len_min = cfg_whole(values, keys.min_key);
    if (!len_min) return "";
    // Where the step is the same for every pair of bounds the longest one is not needed.
    const bool step_by_bounds = rules.step == WindowStep::two_under_span10;
    const std::optional<std::int64_t> len_max = step_by_bounds ? cfg_whole(values, keys.max_key) : len_min;
    // Bounds beyond the range of counts are refused by their ranges.
    const auto out_of_range = [](std::int64_t v) { return v < -kMaxConfigCandles || v > kMaxConfigCandles; };
    if (!len_max || out_of_range(*len_min) || out_of_range(*len_max)) return "";
    const std::optional<TrendSearchSpan> span = trend_search_span(*len_min, *len_max, rules);
    if (!span || *len_min >= span->step) return "";
    const std::string bounds = step_by_bounds ? format("with {} {} ", keys.max_key, *len_max) : std::string();
    return format("{} is {}: {}the {} step by {} candles, so {} needs {} or more (a shorter bound gives a window "
                  "without candles)",
                  keys.min_key, *len_min, bounds, windows, span->step, keys.min_key, span->step);
}

std::int64_t trend_bound(const StratConfig& vtconfig, std::string_view key, std::int64_t value) {
    if (value == -1) value = cfg_int(vtconfig, key);
    if (value < -kTrendBoundLimit || value > kTrendBoundLimit)
        throw std::invalid_argument(std::string(key) + " " + std::to_string(value) + " is out of range");
    return value;
}

TrendLin trend_search_lin(const VTPair& onepair, std::int64_t len_min, std::int64_t len_max, CoinCache* coincache,
                          CacheStats& stats, const TrendSearchRules& rules) {
    const Bounds bounds = window_bounds(onepair, len_min, len_max, rules);
    TrendLin best;
    if (rules.curr_y) best.curr_y = 0.0;
    const std::int64_t k_first = floordiv(bounds.len_min, bounds.step);
    const std::int64_t k_end = floordiv(bounds.len_max, bounds.step);
    if (k_first >= k_end) return best;

    const CoinRows rows(onepair, CoinRows::Take::first);
    const std::size_t fields = rules.curr_y ? 3 : 2;
    // trend, r2, curr_y of one window, fitted.
    auto fit = [&](std::int64_t first, std::int64_t len, double* result) {
        const StridedView y = rows.closes(first, len);
        const double last = y.back();
        double slope = 0.0;
        if (rules.line_fit == LineFit::moments) {
            const auto [b0, b1, cor, y_mean] = trendmath::coefficients(trendmath::WindowX{y.size()}, y);
            slope = b1;
            result[1] = cor;
            result[2] = b1 * static_cast<double>(len) + b0;
        } else {
            std::array<double, 2> line{};
            polyfit_grid(y, 1, line);
            slope = line[0];
            result[1] = trendmath::r2_poly<1>(trendmath::WindowX{y.size()}, y, line[0], line[1], 0.0);
        }
        result[0] = last != 0.0 ? (100.0 * slope) / last : 0.0;
        ++stats.cache_new;
    };
    auto take = [&](std::int64_t len, const double* result) {
        if (result[1] >= best.r2) {
            best.trend = result[0];
            best.r2 = result[1];
            best.len = len;
            if (rules.curr_y) best.curr_y = result[2];
        }
    };

    if (!coincache) {
        for (std::int64_t k = k_first; k < k_end; ++k) {
            const std::int64_t len = k * bounds.step;
            check_window(len);
            std::array<double, 3> result{};
            fit(bounds.idx_cur - len, len, result.data());
            take(len, result.data());
        }
        return best;
    }

    // With a cache: the result of the same search read before, else every window looked up under
    // one lock, the missing ones fitted, and stored under one lock, in the order of the windows.
    std::vector<CachedWindow>& windows = window_scratch();
    windows.clear();
    for (std::int64_t k = k_first; k < k_end; ++k) {
        const std::int64_t len = k * bounds.step;
        check_window(len);
        windows.push_back({rows.ts(bounds.idx_cur - len), len, {}, false});
    }
    // The windows' starts lie evenly spaced (no gap among the candles they begin at): then the
    // first and the last window name them all, and so the search.
    bool even = true;
    for (std::size_t i = 2; i < windows.size() && even; ++i)
        even = windows[i - 1].ts - windows[i].ts == windows[0].ts - windows[1].ts;
    const CoinCache::LinSearchKey search_key{windows.front().ts,
                                             windows.front().len,
                                             windows.back().ts,
                                             windows.back().len,
                                             bounds.step,
                                             static_cast<std::int64_t>(fields)};
    std::size_t missing = 0;
    std::uint64_t stores_seen = 0;
    std::uint64_t generation = 0;  // of the windows read, for the result kept
    bool texts = false;
    {
        const CoinCache::Reader cache = coincache->read();
        texts = cache.has_text_entries();
        if (even && !texts) {
            // The same search one candle later (its windows one candle on) most often comes next
            // for this pair. Its entry is loaded meanwhile, through the index line that the search
            // before loaded for it, and the index line of the search after it.
            if (windows.size() >= 2 && bounds.step > 0) {
                const std::int64_t spacing = windows[0].ts - windows[1].ts;
                if (spacing % bounds.step == 0) {
                    const std::int64_t candle = spacing / bounds.step;
                    CoinCache::LinSearchKey next = search_key;
                    next.ts_first += candle;
                    next.ts_last += candle;
                    cache.prefetch_linsearch_entry(next);
                    next.ts_first += candle;
                    next.ts_last += candle;
                    cache.prefetch_linsearch(next);
                }
            }
            if (const CoinCache::LinSearchEntry* e = cache.find_linsearch(search_key)) {
                stats.cache_old += static_cast<std::int64_t>(windows.size());
                best.trend = e->trend;
                best.r2 = e->r2;
                best.len = e->len;
                if (rules.curr_y) best.curr_y = e->curr_y;
                return best;
            }
        }
        // Read only now, before the windows are looked up: a search found whole needs no count,
        // and the counter's line, which every store writes, stays out of this core's way. The
        // generation stands on that line.
        stores_seen = cache.stores();
        generation = cache.generation();
        for (const CachedWindow& w : windows) cache.prefetch_lin(w.ts, w.len);
        for (CachedWindow& w : windows) {
            const CoinCache::LinEntry* entry = cache.find_lin(w.ts, w.len);
            w.found = entry ? take_numbers(*entry, fields, w.v.data())
                            : texts && take_text(cache, CoinCache::lin_key(w.ts, w.len), fields, w.v.data());
            if (w.found)
                ++stats.cache_old;
            else
                ++missing;
        }
    }
    for (CachedWindow& w : windows)
        if (!w.found) fit(bounds.idx_cur - w.len, w.len, w.v.data());
    for (const CachedWindow& w : windows) take(w.len, w.v.data());
    auto entry_of = [fields](const CachedWindow& w) {
        CoinCache::LinEntry entry;
        std::copy_n(w.v.begin(), entry.v.size(), entry.v.begin());
        entry.n = static_cast<std::uint8_t>(fields);
        return entry;
    };
    if (missing > 0)
        missing = drop_stored_meanwhile(
            *coincache, stores_seen, windows,
            [](const CoinCache::Reader& cache, const CachedWindow& w) { return cache.find_lin(w.ts, w.len); },
            entry_of);
    // The search's result is kept for the next one once the cache holds every window with the
    // numbers taken here: read, stored meanwhile by another thread, or stored now. The windows
    // were read under a lock that has ended since: a change meanwhile (by another thread, or by
    // the entries this thread kept back, which its Writer stores first) may have replaced or
    // erased one, and then the cache does not keep the result (the generation read tells).
    const bool keep_result = even && !texts;
    if (missing > 0 || keep_result) {
        // While another thread stores into this cache the entries are kept back rather than
        // waited for: they go in with this thread's next stores (and the result waits for a
        // search that finds them all).
        if (std::optional<CoinCache::Writer> cache = coincache->try_write()) {
            for (const CachedWindow& w : windows)
                if (!w.found && !w.stored) cache->prefetch_lin(w.ts, w.len);
            for (const CachedWindow& w : windows)
                if (!w.found && !w.stored) cache->store_lin(w.ts, w.len, entry_of(w));
            if (keep_result)
                cache->store_linsearch(search_key, {best.trend, best.r2, best.curr_y.value_or(0.0), best.len},
                                       generation);
        } else {
            for (const CachedWindow& w : windows)
                if (!w.found && !w.stored) coincache->keep_lin(w.ts, w.len, entry_of(w));
        }
    }
    return best;
}

TrendQuad trend_search_quad(const VTPair& onepair, std::int64_t len_min, std::int64_t len_max, CoinCache* coincache,
                            CacheStats& stats, const TrendSearchRules& rules) {
    const Bounds bounds = window_bounds(onepair, len_min, len_max, rules);
    if (bounds.idx_cur < 0)
        throw std::out_of_range("trend search: the coin array of " + onepair.getpairname() + " has no rows");
    const CoinRows rows(onepair, CoinRows::Take::first);
    const std::int64_t ts_cur = rows.ts(bounds.idx_cur);
    const std::int64_t k_first = floordiv(bounds.len_min, bounds.step);
    const std::int64_t k_last = floordiv(bounds.len_max, bounds.step);
    // A search key names the bounds, not the step. A search under a key takes the step that its
    // bounds give, unless the cut to the array narrowed the bounds of a search that steps by 2
    // below a span of 10: its step came from the wider bounds. When its windows then differ
    // from those of the step that the key gives, the search neither reads nor stores its search
    // entry, so that an entry always holds what a search of its bounds finds.
    bool keyed = true;
    if (rules.step == WindowStep::two_under_span10) {
        const std::int64_t key_step = bounds.len_max - bounds.len_min < 10 ? 2 : 4;
        auto windows_of = [&](std::int64_t step) {
            const std::int64_t first = floordiv(bounds.len_min, step);
            const std::int64_t last = floordiv(bounds.len_max, step);
            if (first > last) return std::array<std::int64_t, 3>{0, 0, -1};  // none
            return std::array<std::int64_t, 3>{first * step, last * step, first == last ? 0 : step};
        };
        keyed = key_step == bounds.step || windows_of(key_step) == windows_of(bounds.step);
    }

    // r2, trend, trend2, curvature, a, b, c of one window, fitted.
    auto fit = [&](std::int64_t len, double* result) {
        const StridedView y = rows.closes(bounds.idx_cur - len + 1, len);
        std::array<double, 3> abc{};
        polyfit_grid(y, 2, abc);
        const auto [a, b, c] = abc;
        result[0] = trendmath::r2_poly<2>(trendmath::WindowX{y.size()}, y, a, b, c);
        const double slope1 = qtrend(a, b, static_cast<double>(len));
        const double slope2 = qtrend(a, b, static_cast<double>(len + 1));
        const double last = y.back();
        result[1] = last != 0.0 ? (100.0 * slope1) / last : 0.0;
        result[2] = last != 0.0 ? (100.0 * slope2) / last : 0.0;
        result[3] = 200.0 * a;
        result[4] = a;
        result[5] = b;
        result[6] = c;
        ++stats.cache_new;
    };
    TrendQuad best;
    auto take = [&](std::int64_t len, const double* result) {
        if (result[0] >= best.r2) {
            best.r2 = result[0];
            best.trend = result[1];
            best.trend2 = result[2];
            best.len = len;
            best.curvature = result[3];
        }
    };

    if (!coincache) {
        for (std::int64_t k = k_first; k <= k_last; ++k) {
            const std::int64_t len = k * bounds.step;
            check_window(len);
            std::array<double, 7> result{};
            fit(len, result.data());
            take(len, result.data());
        }
        return best;
    }

    // With a cache: the search entry, else every window looked up under one lock, the missing
    // ones fitted, and stored with the search entry under one lock, in the order of the windows.
    std::vector<CachedWindow>& windows = window_scratch();
    windows.clear();
    std::uint64_t stores_seen = 0;
    {
        const CoinCache::Reader cache = coincache->read();
        if (keyed) {
            if (const CoinCache::QuadSumEntry* e = cache.find_quadsum(ts_cur, bounds.len_min, bounds.len_max))
                return {e->trend, e->r2, e->len, e->trend2, e->curvature};
            if (cache.has_text_entries()) {
                const std::string key = CoinCache::quadsum_key(ts_cur, bounds.len_min, bounds.len_max);
                if (const std::string* text = cache.text_entry(key)) {
                    const CoinCache::QuadSumEntry e = read_quadsum_text(key, *text);
                    return {e.trend, e.r2, e.len, e.trend2, e.curvature};
                }
            }
        }
        stores_seen = cache.stores();  // read before the windows are, as in the linear search
        const bool texts = cache.has_text_entries();
        for (std::int64_t k = k_first; k <= k_last; ++k) {
            const std::int64_t len = k * bounds.step;
            check_window(len);
            const CachedWindow& w = windows.emplace_back(CachedWindow{rows.ts(bounds.idx_cur - len), len, {}, false});
            cache.prefetch_quad(w.ts, w.len);
        }
        for (CachedWindow& w : windows) {
            const CoinCache::QuadEntry* entry = cache.find_quad(w.ts, w.len);
            w.found = entry ? take_numbers(*entry, 4, w.v.data())
                            : texts && take_text(cache, CoinCache::quad_key(w.ts, w.len), 4, w.v.data());
            if (w.found) ++stats.cache_old;
        }
    }
    for (CachedWindow& w : windows)
        if (!w.found) fit(w.len, w.v.data());
    for (const CachedWindow& w : windows) take(w.len, w.v.data());
    const CoinCache::QuadSumEntry sum{best.r2, best.trend, best.trend2, best.len, best.curvature};
    const std::size_t missing = drop_stored_meanwhile(
        *coincache, stores_seen, windows,
        [](const CoinCache::Reader& cache, const CachedWindow& w) { return cache.find_quad(w.ts, w.len); },
        [](const CachedWindow& w) { return CoinCache::QuadEntry{w.v, 7}; });
    // A search entry that another thread has stored meanwhile with these very numbers needs no
    // store either.
    const bool sum_stored = [&] {
        if (!keyed || missing > 0 || coincache->stores() == stores_seen) return !keyed;
        const std::optional<CoinCache::QuadSumEntry> e = coincache->find_quadsum(ts_cur, bounds.len_min, bounds.len_max);
        return e && same_numbers(*e, sum);
    }();
    if (missing > 0 || !sum_stored) {
        // While another thread stores into this cache the entries are kept back rather than
        // waited for: they go in with this thread's next stores.
        if (std::optional<CoinCache::Writer> cache = coincache->try_write()) {
            for (const CachedWindow& w : windows)
                if (!w.found && !w.stored) cache->prefetch_quad(w.ts, w.len);
            for (const CachedWindow& w : windows)
                if (!w.found && !w.stored) cache->store_quad(w.ts, w.len, {w.v, 7});
            if (keyed) cache->store_quadsum(ts_cur, bounds.len_min, bounds.len_max, sum);
        } else {
            for (const CachedWindow& w : windows)
                if (!w.found && !w.stored) coincache->keep_quad(w.ts, w.len, {w.v, 7});
            if (keyed) coincache->keep_quadsum(ts_cur, bounds.len_min, bounds.len_max, sum);
        }
    }
    return best;
}

}  // namespace vt
