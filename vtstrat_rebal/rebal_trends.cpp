// The rebalancing strategy's view of the market: the range coins' trends with the market index,
// and the short EMA of every pair.
#include <algorithm>
#include <iterator>
#include <memory>

#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/coinrows.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_tools/trendmath.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {

RangeTrends TradeRebalStrategy::calc_rangetrends(PairDict& pairdict) {
    return range_trends_indexed(*this, pairdict, rebal::module_state().cache, rangerules::rebal, rebal::logger(),
                                rangeindex);
}

void TradeRebalStrategy::calc_indis(PairDict& pairdict) {
    const std::int64_t ema_short = cfg_int(config, "ema_short");
    if (ema_short < 0) return;  // refused when the configuration is loaded
    const double factor = ema_factor(ema_short);

    for (const auto& [pairname, onepair] : pairdict) {
        if (onepair->coinarraysize() <= 0) continue;  // no candle to start from
        // The newest ema_short candles (all of them when the pair has fewer); for 0 all candles
        // are fetched and only the oldest gets a value.
        const CoinRows rows(*onepair, CoinRows::Take::last);
        const std::int64_t fetched = ema_short == 0 ? rows.size() : std::min(ema_short, rows.size());
        const std::int64_t first = rows.size() - fetched;
        const std::int64_t count = ema_short == 0 ? 1 : fetched;

        StratPairDataPtr data = strat_getpairdata(pairname);
        if (!data) data = std::make_shared<StratPairData>();
        if (!data->indicators) data->indicators.emplace();
        IndicatorMap& indis = *data->indicators;

        // The oldest candle keeps its value, or starts the average at its own close.
        auto prev = indis.try_emplace(rows.ts(first)).first;
        if (!prev->second.ema_short) prev->second.ema_short = rows.close(first);
        for (std::int64_t i = first + 1; i < first + count; ++i) {
            // Candles follow each other, so the record of a candle is mostly the one after the
            // record of the candle before.
            const std::int64_t ts = rows.ts(i);
            const auto next = std::next(prev);
            const auto cur = next != indis.end() && next->first == ts ? next : indis.try_emplace(next, ts);
            if (!cur->second.ema_short)
                cur->second.ema_short = ema_step(rows.close(i), *prev->second.ema_short, factor);
            prev = cur;
        }
        strat_setpairdata(pairname, std::move(data));
    }
}

}  // namespace vt
