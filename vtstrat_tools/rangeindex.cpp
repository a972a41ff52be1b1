/*
 * Implements the range-coin market index: clear resets the point list and its two limits,
 * addrangeindex chains each new point from the last one, RangeIndexChange sums the relative USDT
 * changes of the coins of one pass, and range_trends_indexed feeds it through the per-coin
 * callback of range_coin_trends and then adds at most one point.
 */
#include "vtstrat_tools/rangeindex.hpp"

#include <tuple>

#include "vtpairs/vtpair.hpp"

namespace vt {

void RangeIndex::clear() {
    rangeidx_.clear();
    idxsize2keep_ = 24;
    idx_ema_ = 3;
    // One slot above the limit lets the push that precedes the trim fit without a reallocation.
    rangeidx_.reserve(static_cast<std::size_t>(idxsize2keep_) + 1);
}

void RangeIndex::addrangeindex(double ts_now, double idx_change) {
    if (rangeidx_.empty()) {
        rangeidx_.push_back({ts_now, 100.0, 0.0, 100.0});
    } else {
        const RangeIndexPoint& last = rangeidx_.back();
        const double index = last.index * (1.0 + idx_change);
        const double n = static_cast<double>(idx_ema_);
        // With idx_ema_ 3, a last index and average of 100.0 and a change of 0.03: index 103.0,
        // average 2/3 * 100.0 + 103.0/3 = 101.0.
        const double ema = (static_cast<double>(idx_ema_ - 1) / n) * last.ema + index / n;
        rangeidx_.push_back({ts_now, index, idx_change, ema});
    }
    // At 25 points against a limit of 24, the erase runs from begin to end - 24 and drops the
    // single oldest point.
    if (static_cast<std::int64_t>(rangeidx_.size()) > idxsize2keep_)
        rangeidx_.erase(rangeidx_.begin(), rangeidx_.end() - idxsize2keep_);
}

void RangeIndexChange::add(const VTPair& onepair) {
    const auto diff = onepair.getpricediff(1);  // ts, price_btc, its change, price_usdt, its change
    const double price_usdt = std::get<3>(diff);
    const double usdt_diff = std::get<4>(diff);
    // Set even for a coin whose price is not positive, so such a pass still yields a point with
    // change 0.0 and that coin's time stamp.
    any_ = true;
    ts_now_ = std::get<0>(diff);
    if (price_usdt > 0.0) {
        // A price of 50.0 that rose by 1.0 adds 0.02.
        sum_ += usdt_diff / price_usdt;
        ++no_coins_;
    }
}

RangeTrends range_trends_indexed(TradeAbstractStrategy& strat, PairDict& pairdict, CacheStats& stats,
                                 const RangeTrendRules& rules, log::Logger& logger, RangeIndex& index) {
    RangeIndexChange change;
    const RangeTrends means = range_coin_trends(strat, pairdict, stats, rules, logger,
                                                [&change](const std::string&, const VTPair& onepair) { change.add(onepair); });
    // The callback runs inside range_coin_trends, so a throw there leaves before this line and the
    // index gets no point.
    if (change.any()) index.addrangeindex(change.ts_now(), change.idx_change());
    return means;
}

}  // namespace vt
