#pragma once
// The trend searches of the strategies. Over a range of window lengths each search fits the
// least-squares line (linear search) or parabola (quadratic search) through the newest USDT
// closes of a pair and keeps the window whose fit has the best r2, the longest one among equal
// r2 (a window whose r2 is not a number is never taken). One implementation serves every
// strategy; what the strategies do differently is given as TrendSearchRules.
//
// Windows. idx_cur is the newest row of the pair's coin array (coinarraysize - 1); L is the
// window length, a multiple of the step. After the equal-bounds rule (len_max <= len_min) the step
// is chosen, then len_max is cut to the largest multiple of the step not above idx_cur.
//   linear:    L = step * k for k = len_min div step .. len_max div step - 1; the window holds
//              the rows idx_cur - L .. idx_cur - 1 (the newest row belongs to no window)
//   quadratic: L = step * k for k = len_min div step .. len_max div step; the window holds the
//              rows idx_cur - L + 1 .. idx_cur
// (div and mod are floor operations). A window length below 1 is an error (std::invalid_argument),
// as is a window too short for its fit.
//
// Trend cache (vt::CoinCache, the key and value forms are listed there). With a cache every
// window fitted is stored and a stored window is read instead of fitted again; the quadratic
// search also stores its result under a search key of the newest time stamp and the bounds,
// which answers the same search again at once (not for a search whose bounds the cut to the array
// narrowed below a span of 10 while it steps by 4: under the same key a search steps by 2, so
// such a search neither reads nor stores the key). A linear search whose windows begin at evenly
// spaced rows keeps its result in the cache's memory (not in its entries) once the cache holds
// all its windows, which answers the same search again until an entry changes other than by a new
// key (a search that such a change meets while it runs keeps no result). A window entry that
// does not read (too few fields, a field that is no number) is fitted again and replaced; a
// search entry that does not read is an error that reaches the caller. A key names a window only
// by a time stamp and a length, so a stored result stands for the window even when its candles
// changed later.
// stats.cache_new counts every window fitted (with or without a cache), stats.cache_old every
// window read from a cache, and the windows of a linear search answered from memory; a quadratic
// search entry that answers counts in neither.
//
// Reading a cache that holds only numbers (see CoinCache) and fitting a window allocate nothing
// and make no text; a value read back is the very double that a fit gave. A search with a cache
// looks up its windows under one lock and stores the new ones under one lock (the cache may be
// shared with searches on other threads), in the order of the windows.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

class VTPair;

// The trend-cache counters of one strategy module: windows fitted and windows read.
struct CacheStats {
    std::int64_t cache_new = 0;
    std::int64_t cache_old = 0;
};

// Step between window lengths.
enum class WindowStep {
    four,             // always 4
    two_under_span10  // 2 when len_max - len_min < 10 (after the equal-bounds rule), else 4
};
// What len_max becomes when it is not above len_min.
enum class EqualBounds {
    raise_by_one,  // len_min + 1
    keep           // len_min
};
// How the linear search fits its line.
enum class LineFit {
    moments,  // slope and r2 from the moments (coefficients, r2_metric)
    polyfit   // least-squares fit of degree 1 and r2_metric_lin
};

struct TrendSearchRules {
    WindowStep step = WindowStep::four;
    EqualBounds equal_bounds = EqualBounds::raise_by_one;
    LineFit line_fit = LineFit::moments;  // linear search only
    bool curr_y = true;  // linear search only: the result and the "l_" entry carry curr_y
};

// The strategies' rules.
namespace trendrules {
inline constexpr TrendSearchRules ma3_lin{WindowStep::four, EqualBounds::raise_by_one, LineFit::moments, true};
inline constexpr TrendSearchRules ma3_quad{WindowStep::four, EqualBounds::raise_by_one, LineFit::moments, false};
inline constexpr TrendSearchRules quadreg_lin{WindowStep::four, EqualBounds::raise_by_one, LineFit::polyfit, false};
inline constexpr TrendSearchRules quadreg_quad{WindowStep::two_under_span10, EqualBounds::keep, LineFit::polyfit,
                                               false};
inline constexpr TrendSearchRules rebal_lin{WindowStep::two_under_span10, EqualBounds::raise_by_one,
                                            LineFit::polyfit, false};
inline constexpr TrendSearchRules new_lin = quadreg_lin;
inline constexpr TrendSearchRules new_quad{WindowStep::four, EqualBounds::keep, LineFit::polyfit, false};
}  // namespace trendrules

// Window bounds are whole numbers of candles within +-2^48; a bound outside is refused
// (std::invalid_argument), which keeps the window arithmetic inside the range of whole numbers.
inline constexpr std::int64_t kTrendBoundLimit = std::int64_t{1} << 48;

// A search's bounds before the cut to a pair's rows: len_max after the equal-bounds rule, and
// the step between its windows (whose first is len_min rounded down to the step). None when a
// bound lies beyond kTrendBoundLimit.
struct TrendSearchSpan {
    std::int64_t len_min;
    std::int64_t len_max;
    std::int64_t step;
};
std::optional<TrendSearchSpan> trend_search_span(std::int64_t len_min, std::int64_t len_max,
                                                 const TrendSearchRules& rules);

// The fit of a search: a line through windows that end before the newest row (its upper bound
// is not taken), or a parabola through windows that end at the newest row.
enum class TrendFit { line, parabola };

// The fewest rows that a pair's coin array needs for a search over len_min .. len_max to take a
// window at all (the cut to the array leaves its first window): for the quadratic search the
// first window's length + 1 (len_max is cut to idx_cur), for the linear search also the step
// beyond it. None when the bounds give no window whatever the rows, when the first window is
// below 1 candle (an error of the search) or the bounds are out of range.
std::optional<std::int64_t> trend_search_rows(std::int64_t len_min, std::int64_t len_max, const TrendSearchRules& rules,
                                              TrendFit fit);

// The configuration keys of a search's shortest and longest bound ("len_min", "len_max").
struct TrendSearchKeys {
    std::string_view min_key;
    std::string_view max_key;
};
// The upper bound a search takes: the configured one, or at least the shortest bound (the
// experimental strategy's quadratic search).
enum class UpperBound { as_configured, at_least_shortest };

// Appends the read of a search over the bounds under `keys` of `values` to `reads` (see
// WindowRead): the rows of trend_search_rows. Nothing when a bound is missing or does not
// convert, or the search takes no window whatever the rows.
void add_trend_search_read(CandleReads& reads, const StratConfig& values, TrendSearchKeys keys,
                           const TrendSearchRules& rules, TrendFit fit, std::string_view reader,
                           UpperBound upper = UpperBound::as_configured);

// A search's first window is its shortest bound rounded down to its step (trend_search_span), so a
// shortest bound below the step gives a window without candles: the fault of the bounds under
// `keys` of `values` where that is so, "" otherwise (also when a bound the step depends on is
// missing, does not convert or is out of range). `windows` names the search's windows ("trend
// windows"); where the step depends on the bounds the message names the longest one.
std::string trend_step_fault(const StratConfig& values, TrendSearchKeys keys, const TrendSearchRules& rules,
                             std::string_view windows);

// A bound as the searches take it: `value`, or the whole number configured under `key` when
// `value` is -1 (a missing key: std::out_of_range; a value that is no whole number:
// StratConfigError; one out of range: std::invalid_argument).
std::int64_t trend_bound(const StratConfig& vtconfig, std::string_view key, std::int64_t value = -1);

// The linear trend search: (trend, r2, len[, curr_y]) of the best window. trend is the slope in
// percent of the window's last close per candle (0.0 when that close is 0), curr_y the line's
// value at the newest row. (0.0, 0.0, 0[, 0.0]) when no window is searched or taken.
TrendLin trend_search_lin(const VTPair& onepair, std::int64_t len_min, std::int64_t len_max, CoinCache* coincache,
                          CacheStats& stats, const TrendSearchRules& rules);

// The quadratic trend search: (trend, r2, len, trend2, curvature) of the best window. trend and
// trend2 are the parabola's slopes one and two candles after the newest row in percent of the
// newest close (0.0 when it is 0), curvature 200 a. A pair without rows: std::out_of_range.
TrendQuad trend_search_quad(const VTPair& onepair, std::int64_t len_min, std::int64_t len_max, CoinCache* coincache,
                            CacheStats& stats, const TrendSearchRules& rules);

}  // namespace vt
