/*
 * Runs the trend passes that several strategies share over a pair dictionary and stores the
 * results in the strategy's pair data. range_coin_trends reads its bounds and thresholds from the
 * configuration and searches each range coin over a long and a short window. It sums the nonzero
 * results per side and keeps one of the two results as the coin's linear trend. quadtrends_due
 * only reports whether a quadratic pass is due and runs no search; pairs_quadtrends stores every
 * pair's quadratic result. Both passes share the strategy's coin caches through strat_coincache
 * and add to the caller's counters.
 */
#include "vtstrat_tools/strattrends.hpp"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"

namespace vt {

namespace {

// The pair data of a pair, made (not yet stored) when it has none.
StratPairDataPtr pairdata_of(const TradeAbstractStrategy& strat, const std::string& pairname) {
    StratPairDataPtr record = strat.strat_getpairdata(pairname);
    // A new record is returned unstored; callers set their one key and store it with
    // strat_setpairdata, so the other keys of an existing record stay.
    return record ? record : std::make_shared<StratPairData>();
}

}  // namespace

CoinCache* strat_coincache(TradeAbstractStrategy& strat, const std::string& pairname) {
    // With caching off the searches get nullptr; otherwise indexing adds an empty coin cache for a
    // pair seen for the first time, which the searches then fill.
    if (strat.cache_enabled == 0) return nullptr;
    return &strat.cache[pairname];
}

RangeTrends range_coin_trends(TradeAbstractStrategy& strat, PairDict& pairdict, CacheStats& stats,
                              const RangeTrendRules& rules, log::Logger& logger, const RangeCoinHook& on_coin) {
    if (strat.dbg_module >= 3)
        strat_say(format("\nDBG  calc_rangetrends(): startup (pairdict with {} elements)", pairdict.size()));
    const StratConfig& config = strat.config;
    const std::int64_t len_min = trend_bound(config, "len_min");
    const std::int64_t len_max = trend_bound(config, "len_max");
    const std::int64_t len_short_min = trend_bound(config, "len_short_min");
    const std::int64_t len_short_max = trend_bound(config, "len_short_max");
    const double trend_short_min_r2 = cfg_float(config, "trend_short_min_r2");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    // This check comes after the configuration reads, so a missing key raises its error before the
    // one for unset range coins.
    if (!strat.rangecoins) throw std::logic_error("calc_rangetrends: the range coins are not set");

    // The entries were split (and upper-cased) once, when the range coins were set.
    RangeSideSums longs, shorts;
    for (const std::string& name_coin : strat.rangecoin_list) {
        const auto found = pairdict.find(name_coin);
        if (found == pairdict.end()) {
            const std::string warning =
                format("warning in calc_rangetrends(): rangecoin '{}' not found in exchange coin pairs!", name_coin);
            strat_say(warning);
            logger.warning(warning);
        } else {
            const VTPair& onepair = *found->second;
            CoinCache* coincache = strat_coincache(strat, name_coin);
            // The hook runs before both searches, whatever they later return.
            if (on_coin) on_coin(name_coin, onepair);
            const TrendLin result_long = trend_search_lin(onepair, len_min, len_max, coincache, stats, rules.search);
            // add skips a result whose trend is 0.0, but that result can still be chosen below as
            // the coin's trend_l.
            longs.add(result_long);
            const TrendLin result_short =
                trend_search_lin(onepair, len_short_min, len_short_max, coincache, stats, rules.search);
            shorts.add(result_short);

            const double drop_value =
                rules.drop == ShortDrop::trend ? result_short.trend : static_cast<double>(result_short.len);
            // Example with ShortDrop::len: long r2 0.5, short r2 0.4, short length 12, drop limit
            // 20 and minimum r2 0.2. The first test fails (0.4 is not above 0.5), but 12 < 20 and
            // 0.4 > 0.2, so the short result is kept.
            const bool take_short = result_short.r2 > result_long.r2 ||
                                    (drop_value < trend_short_drop_limit && result_short.r2 > trend_short_min_r2);
            StratPairDataPtr record = pairdata_of(strat, name_coin);
            record->trend_l = take_short ? result_short : result_long;
            strat.strat_setpairdata(name_coin, std::move(record));
        }
    }
    // Each side's mean divides by the coins that counted on that side only.
    return range_means(longs, shorts);
}

std::optional<std::int64_t> quadtrends_due(const PairDict& pairdict, std::int64_t candleseconds,
                                           std::int64_t last_trendcheck) {
    if (pairdict.empty()) throw std::out_of_range("calc_trends_quad: the pair dictionary is empty");
    if (candleseconds <= 0) throw std::logic_error("calc_trends_quad: no time table yet (strat_getcrontab)");
    const std::int64_t ts_now = std::get<0>(pairdict.begin()->second->getlastprices());
    // Cut to whole seconds: with candleseconds 3601 the threshold is 720.2, cut to 720.
    const auto threshold = static_cast<std::int64_t>(0.2 * static_cast<double>(candleseconds));
    // The distance in unsigned arithmetic, exact for any two time stamps.
    const auto now = static_cast<std::uint64_t>(ts_now);
    const auto last = static_cast<std::uint64_t>(last_trendcheck);
    // The branch always subtracts the smaller stamp from the larger. Example: threshold 720 and
    // now 10000; a last check at 9500 gives 500, so no pass is due, while one at 9000 gives 1000,
    // so it is due.
    const std::uint64_t distance = ts_now >= last_trendcheck ? now - last : last - now;
    if (distance > static_cast<std::uint64_t>(threshold)) return ts_now;
    return std::nullopt;
}

void pairs_quadtrends(TradeAbstractStrategy& strat, PairDict& pairdict, std::int64_t len_min, std::int64_t len_max,
                      CacheStats& stats, const TrendSearchRules& rules) {
    for (const auto& [name_coin, onepair] : pairdict) {
        CoinCache* coincache = strat_coincache(strat, name_coin);
        // All pairs add to the same counters in stats.
        const TrendQuad result = trend_search_quad(*onepair, len_min, len_max, coincache, stats, rules);
        StratPairDataPtr record = pairdata_of(strat, name_coin);
        record->trend_q = result;
        strat.strat_setpairdata(name_coin, std::move(record));
        // The line is printed after the result is stored, and only for pairs with a positive
        // amount.
        if (strat.dbg_module >= 2 && onepair->getamount() > 0.0)
            strat_say(format("  - owning {0:7.4f} {1:s}: trend {2:4.2f}, len {3:d}, r2 {4:5.3f} (allowed: {5:b})",
                             onepair->getamount(), name_coin, result.trend, result.len, result.r2,
                             onepair->allowbuy()));
    }
}

}  // namespace vt
