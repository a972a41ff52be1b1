#pragma once
// The market index of the range coins, kept by the strategies that judge the market by it: a
// chained index that starts at 100 and moves on every range-trend pass by the mean relative
// one-candle change of the range coins' USDT prices, with an exponential moving average of the
// index. It belongs to the strategy object and starts afresh with every backtest run.
#include <cstdint>
#include <vector>

#include "platform/log/log.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/strattrends.hpp"

namespace vt {

// One point of the index.
struct RangeIndexPoint {
    double ts = 0.0;       // time stamp of the newest candle, as the coin array holds it
    double index = 0.0;    // 100.0 in the first point
    double change = 0.0;   // the relative change that moved the index to this point (0.01 = +1 %)
    double ema = 0.0;      // moving average of the index, 100.0 in the first point
};

class RangeIndex {
public:
    RangeIndex() { clear(); }

    // No points; at most 24 kept, a moving average over 3 points (the reset of strat_clearstrat).
    void clear();

    // Appends one point. The first point is (ts_now, 100.0, 0.0, 100.0), whatever the change.
    // Every later point takes the last one's index times (1.0 + idx_change) and the average
    // ((idx_ema - 1) / idx_ema) * last average + new index / idx_ema. Then only the newest
    // idxsize2keep points stay. Points are never merged by time stamp. Allocates nothing once
    // the list has been full.
    void addrangeindex(double ts_now, double idx_change);

    // The points, oldest first.
    const std::vector<RangeIndexPoint>& rangeidx() const noexcept { return rangeidx_; }
    std::int64_t idxsize2keep() const noexcept { return idxsize2keep_; }
    std::int64_t idx_ema() const noexcept { return idx_ema_; }

private:
    std::vector<RangeIndexPoint> rangeidx_;
    std::int64_t idxsize2keep_ = 24;
    std::int64_t idx_ema_ = 3;
};

// The change of the market index over the range coins of one pass: the mean, over the coins
// whose newest USDT price is above 0.0, of their one-candle USDT price change divided by that
// newest price, and the time stamp of the last coin taken.
class RangeIndexChange {
public:
    // Takes a range coin: its newest row and the row before (getpricediff(1)). A pair with fewer
    // than two rows: the error of getpricediff.
    void add(const VTPair& onepair);

    // Whether a coin was taken (only then is there a time stamp for a point).
    bool any() const noexcept { return any_; }
    double ts_now() const noexcept { return ts_now_; }
    // The mean change, 0.0 when no coin counted.
    double idx_change() const noexcept { return no_coins_ > 0 ? sum_ / static_cast<double>(no_coins_) : 0.0; }

private:
    bool any_ = false;
    double ts_now_ = 0.0;
    double sum_ = 0.0;
    std::int64_t no_coins_ = 0;
};

// The range coins' trends (range_coin_trends) together with the market index: every range coin
// found adds its price change, and after the last one `index` gets one point with the mean
// change and the time stamp of the last range coin found. When no range coin is found the index
// gets no point (there is no time stamp for it) and the four means are 0.0. An error of the pass
// leaves the index as it was.
RangeTrends range_trends_indexed(TradeAbstractStrategy& strat, PairDict& pairdict, CacheStats& stats,
                                 const RangeTrendRules& rules, log::Logger& logger, RangeIndex& index);

}  // namespace vt
