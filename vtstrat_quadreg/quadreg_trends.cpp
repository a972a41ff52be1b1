// Quadratic-regression trends: every pair's quadratic trend with the trend file, the range coins'
// linear trends.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/strattrends.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {

namespace quadreg {

// Builds the quadratic-regression strategy's trend figures: a timestamped CSV of every pair's
// stored quadratic trend, a refresh of all pairs' quadratic trends, the range coins' trends, and
// long and short linear trends averaged over the range coins. calc_trends_quad reads the length
// bounds from config and runs the search with the module cache only when quadtrends_due returns a
// time. It records that time, and at debug level 7 or higher it writes the trend file from the
// freshly stored trend_q values. calc_trends_lin throws unless the range coins are set.
void vt_writetrendfile(const PairDict& coindict, const PairDataMap& pairdata, const std::string& filename) {
    std::vector<const VTPair*> pairs;
    pairs.reserve(coindict.size());
    for (const auto& entry : coindict) pairs.push_back(entry.second.get());
    // Orders rows by pair name, so the file does not depend on the dictionary's iteration order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const VTPair* a, const VTPair* b) { return a->getname() < b->getname(); });

    std::string text = csv_line({"coinpair", "trend", "len", "r2"});
    for (const VTPair* onepair : pairs) {
        const std::string& name = onepair->getpairname();
        const auto it = pairdata.find(name);
        // A pair without a data record or without trend_q aborts the whole file with out_of_range,
        // so no partial file is written.
        if (it == pairdata.end() || !it->second)
            throw std::out_of_range("vt_writetrendfile: no pair data for " + name);
        if (!it->second->trend_q) throw std::out_of_range("vt_writetrendfile: no trend_q for " + name);
        const TrendQuad& result = *it->second->trend_q;
        text += csv_line({name, repr(result.trend), std::to_string(result.len), repr(result.r2)});
    }
    const std::string stamp = local_time_text(current_clock().now_seconds(), "%Y%m%d_%H%M%S");
    // Every ".csv" in the name gets the stamp inserted before it, so trends.csv becomes
    // trends.<stamp>.csv; a name without ".csv" is overwritten unchanged.
    write_file_replacing(replace_all(filename, ".csv", "." + stamp + ".csv"), text);
}

}  // namespace quadreg

void TradeQuadRegStrategy::calc_trends_quad(PairDict& pairdict) {
    const std::int64_t len_min = trend_bound(config, "len_min");
    const std::int64_t len_max = trend_bound(config, "len_max");
    const std::optional<std::int64_t> ts_now = quadtrends_due(pairdict, timetable.candleseconds, last_trendcheck_quad);
    // No time means no check is due, so neither the cache nor last_trendcheck_quad changes.
    if (!ts_now) return;
    pairs_quadtrends(*this, pairdict, len_min, len_max, quadreg::module_state().cache, trendrules::quadreg_quad);
    // Stored only after the search returns, so a throwing search leaves the next call due again.
    last_trendcheck_quad = *ts_now;
    if (dbg_module >= 7) quadreg::vt_writetrendfile(pairdict, pairdata, csvtrendfile);
}

RangeTrends TradeQuadRegStrategy::calc_rangetrends(PairDict& pairdict) {
    return range_coin_trends(*this, pairdict, quadreg::module_state().cache, rangerules::quadreg, quadreg::logger());
}

std::pair<double, double> TradeQuadRegStrategy::calc_trends_lin(PairDict& pairdict) {
    const std::int64_t len_min = trend_bound(config, "len_min");
    const std::int64_t len_max = trend_bound(config, "len_max");
    const std::int64_t len_short_min = trend_bound(config, "len_short_min");
    const std::int64_t len_short_max = trend_bound(config, "len_short_max");
    if (!rangecoins) throw std::logic_error("calc_trends_lin: the range coins are not set");

    double trend_all = 0.0;
    double trend_all_short = 0.0;
    std::int64_t no_rangecoins = 0;
    for (const auto& entry : pairdict) {
        const std::shared_ptr<VTPair>& onepair = entry.second;
        const std::string& name_coin = onepair->getpairname();
        CoinCache* coincache = strat_coincache(*this, name_coin);
        const bool rangecoin = rangecoins_contain(name_coin);
        const TrendLin result_long = quadreg::checktrend_lin(*onepair, config, coincache, len_min, len_max);
        // A range coin whose long trend is exactly 0 is left out of both sums, so both averages
        // cover the same coins: long trends 0.4, 0 and 0.2 give a count of 2 and a long average of
        // 0.3.
        const bool counts = rangecoin && result_long.trend != 0.0;
        if (counts) {
            trend_all += result_long.trend;
            ++no_rangecoins;
        }
        const TrendLin result_short =
            quadreg::checktrend_lin(*onepair, config, coincache, len_short_min, len_short_max);
        if (counts) trend_all_short += result_short.trend;
    }
    // With no counting coin both averages are 0 rather than a division by zero.
    if (no_rangecoins == 0) return {0.0, 0.0};
    return {trend_all / static_cast<double>(no_rangecoins), trend_all_short / static_cast<double>(no_rangecoins)};
}

}  // namespace vt
