/*
 * Searches a pair's closes for the window length whose fitted line or parabola gives the highest
 * r2. Both searches settle bounds and step in window_bounds, then walk lengths that are multiples
 * of the step. Each window is keyed in the coin cache by the time stamp of its first row and its
 * length, read as numbers or else as text, and otherwise fitted, stored and counted. The quadratic
 * search also keeps one summary per newest candle and bound pair, which answers a repeated search
 * without any fit.
 */
#include "vtstrat_ma3/tools/trendsearch.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/polyfit/polyfit.hpp"
#include "platform/text/numbers.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_ma3/tools/coinrows.hpp"
#include "vtstrat_ma3/tools/trendmath.hpp"

namespace vt {

namespace {

// Search bounds after window_bounds: every tried length is a multiple of step, and idx_cur is the
// index of the newest candle row, -1 for an empty array.
struct Bounds {
    std::int64_t len_min;
    std::int64_t len_max;
    std::int64_t step;
    std::int64_t idx_cur;
};

// The equal-bounds rule, the step and the cut to the array, in this order.
Bounds window_bounds(const VTPair& pair, std::int64_t len_min, std::int64_t len_max, const TrendSearchRules& rules) {
    if (len_min < -kTrendBoundLimit || len_min > kTrendBoundLimit || len_max < -kTrendBoundLimit ||
        len_max > kTrendBoundLimit)
        throw std::invalid_argument("trend search: window bounds " + std::to_string(len_min) + " and " +
                                    std::to_string(len_max) + " are out of range");
    // Equal or crossed bounds: with raise_by_one, 8 and 8 become 8 and 9, otherwise both stay 8;
    // the step is chosen afterwards, from this new span.
    if (len_max <= len_min) len_max = rules.equal_bounds == EqualBounds::raise_by_one ? len_min + 1 : len_min;
    const std::int64_t step = rules.step == WindowStep::two_under_span10 && len_max - len_min < 10 ? 2 : 4;
    const std::int64_t idx_cur = pair.coinarraysize() - 1;
    // A bound past the newest row is cut to a multiple of the step: idx_cur 99 with step 4 gives
    // 99 - 3 = 96.
    if (len_max > idx_cur) len_max = idx_cur - floormod(idx_cur, step);
    return {len_min, len_max, step, idx_cur};
}

void check_window(std::int64_t len) {
    // A len_min below the step makes the first candidate 0, which lands here.
    if (len < 1)
        throw std::invalid_argument("trend search: window of length " + std::to_string(len) +
                                    " (the shortest window must hold rows)");
}

// The first `count` numbers of an entry held as numbers; false when it holds fewer.
template <class Entry>
bool take_numbers(const Entry& entry, std::size_t count, double* out) {
    // An entry holding fewer numbers than asked, such as a line entry stored without curr_y,
    // counts as a miss.
    if (entry.n < count) return false;
    for (std::size_t i = 0; i < count; ++i) out[i] = entry.v[i];
    return true;
}

// The first `count` numbers of an entry held as text, by the reading rules: split at ",",
// fields beyond `count` ignored. False when there is no such entry, or a field is missing or
// is no number.
bool take_text(const CoinCache& cache, const std::string& key, std::size_t count, double* out) {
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
        // The text ends here: true only if this was the last field wanted, so "1.5,0.8" gives true
        // for two numbers and false for three.
        if (sep == std::string_view::npos) return i + 1 == count;
        rest.remove_prefix(sep + 1);
    }
    return true;
}

// The search entry held as text: r2, trend, trend2, len (a whole number), curvature. A text that
// does not read is an error.
CoinCache::QuadSumEntry read_quadsum_text(const std::string& key, const std::string& text) {
    CoinCache::QuadSumEntry e;
    std::array<std::string_view, 5> fields;
    std::string_view rest = text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t sep = rest.find(',');
        // Only the fifth field may lack a following comma; text after a fifth comma is not read.
        if (sep == std::string_view::npos && i + 1 < fields.size())
            throw std::invalid_argument("trend cache: search entry " + key + "=" + text + " has fewer than 5 fields");
        fields[i] = rest.substr(0, sep);
        if (sep != std::string_view::npos) rest.remove_prefix(sep + 1);
    }
    // Unlike a window entry, a summary text that does not read is not refitted but thrown as
    // std::invalid_argument.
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

std::int64_t trend_bound(const StratConfig& vtconfig, std::string_view key, std::int64_t value) {
    // -1 asks for the value of `key` in the config; a given value and a config value meet the same
    // range check.
    if (value == -1) value = cfg_int(vtconfig, key);
    if (value < -kTrendBoundLimit || value > kTrendBoundLimit)
        throw std::invalid_argument(std::string(key) + " " + std::to_string(value) + " is out of range");
    return value;
}

TrendLin trend_search_lin(const VTPair& onepair, std::int64_t len_min, std::int64_t len_max, CoinCache* coincache,
                          CacheStats& stats, const TrendSearchRules& rules) {
    const Bounds bounds = window_bounds(onepair, len_min, len_max, rules);
    TrendLin best;
    // curr_y is set only when the rules ask for it; otherwise it keeps TrendLin's default.
    if (rules.curr_y) best.curr_y = 0.0;
    // Lengths run from len_min rounded down to a step multiple up to, not including, len_max's: 8
    // .. 20 with step 4 tries 8, 12 and 16; a span under one step returns best as it is.
    const std::int64_t k_first = floordiv(bounds.len_min, bounds.step);
    const std::int64_t k_end = floordiv(bounds.len_max, bounds.step);
    if (k_first >= k_end) return best;

    const CoinRows rows(onepair, CoinRows::Take::first);
    const std::size_t fields = rules.curr_y ? 3 : 2;
    for (std::int64_t k = k_first; k < k_end; ++k) {
        const std::int64_t len = k * bounds.step;
        check_window(len);
        // The window's first row lies len rows before the newest, and its time stamp keys the
        // cache.
        const std::int64_t first = bounds.idx_cur - len;
        const std::int64_t ts = rows.ts(first);
        std::array<double, 3> result{};  // trend, r2, curr_y
        bool found = false;
        // A numeric entry wins; the text form is looked up only when no numeric entry exists, and
        // a hit counts in cache_old.
        if (coincache) {
            const CoinCache::LinEntry* entry = coincache->find_lin(ts, len);
            found = entry ? take_numbers(*entry, fields, result.data())
                          : coincache->has_text_entries() &&
                                take_text(*coincache, CoinCache::lin_key(ts, len), fields, result.data());
            if (found) ++stats.cache_old;
        }
        if (!found) {
            const StridedView y = rows.closes(first, len);
            const double last = y.back();
            double slope = 0.0;
            if (rules.line_fit == LineFit::moments) {
                const auto [b0, b1, cor, y_mean] = trendmath::coefficients(trendmath::WindowX{y.size()}, y);
                slope = b1;
                result[1] = cor;
                // The correlation stands in r2's place; curr_y is the fitted line's value at x =
                // len.
                result[2] = b1 * static_cast<double>(len) + b0;
            } else {
                std::array<double, 2> line{};
                polyfit_grid(y, 1, line);
                slope = line[0];
                result[1] = trendmath::r2_poly<1>(trendmath::WindowX{y.size()}, y, line[0], line[1], 0.0);
            }
            // Trend is the slope as a percent of the last close: slope 0.5 at a close of 50 gives
            // 1.0; a zero close gives 0.
            result[0] = last != 0.0 ? (100.0 * slope) / last : 0.0;
            if (coincache) {
                CoinCache::LinEntry entry;
                entry.v = result;
                entry.n = static_cast<std::uint8_t>(fields);
                coincache->store_lin(ts, len, entry);
            }
            // cache_new counts every fit, with or without a cache.
            ++stats.cache_new;
        }
        // >= lets a later, longer window of equal r2 replace an earlier one.
        if (result[1] >= best.r2) {
            best.trend = result[0];
            best.r2 = result[1];
            best.len = len;
            if (rules.curr_y) best.curr_y = result[2];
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
    // A summary for this newest candle and these bounds returns the stored best without touching
    // stats.
    if (coincache) {
        if (const CoinCache::QuadSumEntry* e = coincache->find_quadsum(ts_cur, bounds.len_min, bounds.len_max))
            return {e->trend, e->r2, e->len, e->trend2, e->curvature};
        if (coincache->has_text_entries()) {
            const std::string key = CoinCache::quadsum_key(ts_cur, bounds.len_min, bounds.len_max);
            if (const std::string* text = coincache->text_entry(key)) {
                const CoinCache::QuadSumEntry e = read_quadsum_text(key, *text);
                return {e.trend, e.r2, e.len, e.trend2, e.curvature};
            }
        }
    }

    TrendQuad best;
    const std::int64_t k_first = floordiv(bounds.len_min, bounds.step);
    const std::int64_t k_last = floordiv(bounds.len_max, bounds.step);
    // Unlike the line search, len_max's multiple is tried too: 8 .. 20 with step 4 tries 8 through
    // 20.
    for (std::int64_t k = k_first; k <= k_last; ++k) {
        const std::int64_t len = k * bounds.step;
        check_window(len);
        const std::int64_t ts = rows.ts(bounds.idx_cur - len);
        std::array<double, 4> result{};  // r2, trend, trend2, curvature
        bool found = false;
        if (coincache) {
            const CoinCache::QuadEntry* entry = coincache->find_quad(ts, len);
            found = entry ? take_numbers(*entry, result.size(), result.data())
                          : coincache->has_text_entries() &&
                                take_text(*coincache, CoinCache::quad_key(ts, len), result.size(), result.data());
            if (found) ++stats.cache_old;
        }
        if (!found) {
            // The fitted closes start one row after the key row.
            const StridedView y = rows.closes(bounds.idx_cur - len + 1, len);
            std::array<double, 3> abc{};
            polyfit_grid(y, 2, abc);
            const auto [a, b, c] = abc;
            result[0] = trendmath::r2_poly<2>(trendmath::WindowX{y.size()}, y, a, b, c);
            // The trend is taken at x = len and, as trend2, at len + 1, each as a percent of the
            // last close.
            const double slope1 = qtrend(a, b, static_cast<double>(len));
            const double slope2 = qtrend(a, b, static_cast<double>(len + 1));
            const double last = y.back();
            result[1] = last != 0.0 ? (100.0 * slope1) / last : 0.0;
            result[2] = last != 0.0 ? (100.0 * slope2) / last : 0.0;
            // Curvature is 200 x the quadratic coefficient; the stored entry holds the four
            // results plus a, b, c, seven numbers.
            result[3] = 200.0 * a;
            if (coincache)
                coincache->store_quad(ts, len, {{result[0], result[1], result[2], result[3], a, b, c}, 7});
            ++stats.cache_new;
        }
        if (result[0] >= best.r2) {
            best.r2 = result[0];
            best.trend = result[1];
            best.trend2 = result[2];
            best.len = len;
            best.curvature = result[3];
        }
    }
    // The summary goes under the bounds as window_bounds left them, the same keys the lookup above
    // uses.
    if (coincache)
        coincache->store_quadsum(ts_cur, bounds.len_min, bounds.len_max,
                                 {best.r2, best.trend, best.trend2, best.len, best.curvature});
    return best;
}

}  // namespace vt
