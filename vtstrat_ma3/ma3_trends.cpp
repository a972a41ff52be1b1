// MA3 linear trends and the market trend of the range coins; MA3 quadratic trends.
#include <memory>
#include <stdexcept>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {

// The range trends are the linear trends of calc_trends_lin.
RangeTrends TradeMA3Strategy::calc_rangetrends(PairDict& pairdict) {
    if (dbg_module >= 3)
        strat_say(format("\nDBG  calc_rangetrends(): startup (pairdict with {} elements)", pairdict.size()));
    return calc_trends_lin(pairdict);
}

RangeTrends TradeMA3Strategy::calc_trends_lin(PairDict& pairdict) {
    if (dbg_module >= 3)
        strat_say(format("\nDBG  calc_trends_lin(): startup (pairdict with {} elements)", pairdict.size()));
    const std::int64_t len_min_range = trend_bound(config, "len_min");
    const std::int64_t len_max_range = trend_bound(config, "len_max");
    const std::int64_t len_short_min_range = trend_bound(config, "len_short_min");
    const std::int64_t len_short_max_range = trend_bound(config, "len_short_max");
    if (!rangecoins) throw std::logic_error("calc_trends_lin: the range coins are not set");
    if (pairdict.empty()) throw std::out_of_range("calc_trends_lin: the pair dictionary is empty");
    // The first pair's newest timestamp stands for the current candle of all pairs.
    const std::int64_t ts_now = std::get<0>(pairdict.begin()->second->getlastprices());

    RangeSideSums longs, shorts;
    // Trends are fitted once per candle. A second call on the same candle only averages the stored
    // results again.
    if (ts_now != last_trendcheck_lin) {
        for (const auto& [name_coin, onepair] : pairdict) {
            CoinCache* coincache = coincache_for(name_coin);
            const TrendLin result_long =
                ma3::checktrend_lin(*onepair, config, coincache, len_min_range, len_max_range);
            // Every pair gets its trends stored, but only range coins enter the long and short
            // means.
            const bool rangecoin = rangecoins_contain(name_coin);
            if (rangecoin) longs.add(result_long);
            const TrendLin result_short =
                ma3::checktrend_lin(*onepair, config, coincache, len_short_min_range, len_short_max_range);
            if (rangecoin) shorts.add(result_short);
            StratPairDataPtr record = strat_getpairdata(name_coin);
            // Pair data is created when absent. An existing record keeps its other fields, such as
            // the quadratic trends of calc_trends_quad.
            if (!record) record = std::make_shared<StratPairData>();
            record->trend_l = result_long;
            record->trend_s = result_short;
            strat_setpairdata(name_coin, record);
        }
        last_trendcheck_lin = ts_now;
        return range_means(longs, shorts);
    }

    // The same candle as the last computation: the stored results are averaged again.
    for (const auto& entry : pairdict) {
        const std::string& name_coin = entry.first;
        if (!rangecoins_contain(name_coin)) continue;
        const StratPairDataPtr record = strat_getpairdata(name_coin);
        if (!record) {
            // In the repeat path a missing record is reported and left out of the means instead of
            // throwing.
            strat_say(format("   {} - no pairdata found!", name_coin));
            continue;
        }
        if (record->trend_l) longs.add(*record->trend_l);
        if (record->trend_s) shorts.add(*record->trend_s);
    }
    return range_means(longs, shorts);
}

// Unlike the linear trends, the quadratic trends are fitted again at every call, with no check of
// the candle.
void TradeMA3Strategy::calc_trends_quad(PairDict& pairdict) {
    std::int64_t short_min = trend_bound(config, "len_short_min");
    std::int64_t short_max = trend_bound(config, "len_short_max");
    if (short_max <= short_min) short_max = short_min + 1;
    std::int64_t long_min = trend_bound(config, "len_min");
    std::int64_t long_max = trend_bound(config, "len_max");
    // The long search is pushed above the short one. With short bounds 12..40 and long 20..100,
    // long_min becomes 41. After halving, the short search covers 6..20.
    if (long_min < short_max) long_min = short_max + 1;
    if (long_max <= long_min) long_max = long_min + 1;
    // The short search covers half the configured short lengths.
    short_min >>= 1;
    short_max >>= 1;

    for (const auto& [name_coin, onepair] : pairdict) {
        CoinCache* coincache = coincache_for(name_coin);
        const TrendQuad result_long = ma3::checktrend_quad(*onepair, config, coincache, long_min, long_max);
        StratPairDataPtr record = strat_getpairdata(name_coin);
        if (!record) record = std::make_shared<StratPairData>();
        record->trend_q = result_long;
        record->trend_qs = ma3::checktrend_quad(*onepair, config, coincache, short_min, short_max);
        strat_setpairdata(name_coin, record);
        if (dbg_module >= 2 && onepair->getamount() > 0.0)
            strat_say(format("  - owning {0:7.4f} {1:s}: trend {2:4.2f}, len {3:d}, r2 {4:5.3f} (allowed: {5:b})",
                             onepair->getamount(), name_coin, result_long.trend, result_long.len, result_long.r2,
                             onepair->allowbuy()));
    }
}

}  // namespace vt
