#pragma once
// Trend passes that several strategies run in the same way over their pairs: the trends of the
// range coins with their four means, and every pair's quadratic trend, computed at most once per
// candle. What the strategies do differently is given as parameters; each strategy module keeps
// its own counters, logger and throttle time and hands them in.
//
// Both passes use the strategy's trend cache while caching is on (cache_enabled not 0): a pair
// without a coin cache gets an empty one in `cache`, which the searches fill. They read the
// strategy's configuration, range coins, debug level and pair data and write only the pair data
// keys named below.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/log/log.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {

// The strategy's coin cache of a pair while caching is on (an empty one is added for a pair that
// has none), else nullptr.
CoinCache* strat_coincache(TradeAbstractStrategy& strat, const std::string& pairname);

// ---- Range-coin trends ----

// The trends and r2 of range coins on one side (long or short windows): a result counts when its
// trend is not 0.0; the means are 0.0 while none counts.
struct RangeSideSums {
    double trend = 0.0;
    double r2 = 0.0;
    std::int64_t count = 0;

    void add(const TrendLin& result) {
        if (result.trend == 0.0) return;
        trend += result.trend;
        r2 += result.r2;
        ++count;
    }
    double mean_trend() const { return count > 0 ? trend / static_cast<double>(count) : 0.0; }
    double mean_r2() const { return count > 0 ? r2 / static_cast<double>(count) : 0.0; }
};

// The four means of the long and the short side.
inline RangeTrends range_means(const RangeSideSums& longs, const RangeSideSums& shorts) {
    return {longs.mean_trend(), longs.mean_r2(), shorts.mean_trend(), shorts.mean_r2()};
}

// What the short result of a range coin is compared with trend_short_drop_limit by, when it is
// kept as the coin's "trend_l" for a drop.
enum class ShortDrop {
    trend,  // the short trend (quadratic-regression and rebalancing strategies)
    len     // the short window's length in candles (experimental strategy)
};

struct RangeTrendRules {
    TrendSearchRules search;  // the linear trend search of the strategy
    ShortDrop drop;
};

namespace rangerules {
inline constexpr RangeTrendRules quadreg{trendrules::quadreg_lin, ShortDrop::trend};
inline constexpr RangeTrendRules newstrat{trendrules::new_lin, ShortDrop::len};  // experimental strategy
inline constexpr RangeTrendRules rebal{trendrules::rebal_lin, ShortDrop::trend};     // rebalancing strategy
}  // namespace rangerules

// Called for each range coin found, after its coin cache is chosen and before its searches (the
// strategies with a market index take the coin's price change here).
using RangeCoinHook = std::function<void(const std::string& name_coin, const VTPair& onepair)>;

// The range coins' trends. With debug level 3 or more the start line "\nDBG  calc_rangetrends():
// startup (pairdict with N elements)" is printed first. Then len_min, len_max, len_short_min and
// len_short_max (whole numbers) and trend_short_min_r2 and trend_short_drop_limit (decimals) are
// read, in this order. The range coins are the upper-cased `rangecoins` split at every single
// blank, in text order (empty and repeated entries stay). An entry that is no key of `pairdict`
// is warned about on the console and in `logger` ("warning in calc_rangetrends(): rangecoin 'X'
// not found in exchange coin pairs!") and skipped. For every other entry:
//   - the long search (len_min .. len_max) and the short search (len_short_min .. len_short_max);
//     a search whose trend is not 0.0 adds its trend and r2 to the long or short sums;
//   - "trend_l" of its pair data (made when missing; other keys stay) becomes the short result
//     when its r2 is above the long r2, or when its drop value (see ShortDrop) is below
//     trend_short_drop_limit and its r2 above trend_short_min_r2 (all strict), else the long one.
// Returns the means of the long trends and r2 and of the short trends and r2, each over the
// coins that counted on its side (0.0 and 0.0 when none did). Range coins never set:
// std::logic_error; a configuration key missing: std::out_of_range; a value that does not
// convert: StratConfigError; errors of a search reach the caller.
RangeTrends range_coin_trends(TradeAbstractStrategy& strat, PairDict& pairdict, CacheStats& stats,
                              const RangeTrendRules& rules, log::Logger& logger, const RangeCoinHook& on_coin = {});

// ---- Every pair's quadratic trend ----

// The time stamp of the newest candle of the first pair of `pairdict` (0 for a pair without
// rows) when the pairs' quadratic trends are due: when it lies more than a fifth of a candle
// (0.2 * candleseconds cut to whole seconds) away from `last_trendcheck`, before or after it;
// none otherwise. An empty pair dictionary: std::out_of_range; no time table yet (candleseconds
// not above 0): std::logic_error.
std::optional<std::int64_t> quadtrends_due(const PairDict& pairdict, std::int64_t candleseconds,
                                           std::int64_t last_trendcheck);

// Every pair's quadratic trend over the windows len_min .. len_max, stored as "trend_q" of its
// pair data (made when missing; other keys stay), in the order of `pairdict`. With debug level 2
// or more each held pair (amount above 0) prints "  - owning {0:7.4f} {1:s}: trend {2:4.2f},
// len {3:d}, r2 {4:5.3f} (allowed: {5:b})" with its amount, name, trend, window length, r2 and
// allowbuy. An error of a pair ends the pass; the pairs before it keep their new results.
void pairs_quadtrends(TradeAbstractStrategy& strat, PairDict& pairdict, std::int64_t len_min, std::int64_t len_max,
                      CacheStats& stats, const TrendSearchRules& rules);

}  // namespace vt
