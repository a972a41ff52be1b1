#include "vtstrat_quadreg/tradequadregstrategy.hpp"

#include <stdexcept>
#include <string_view>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_quadreg/internal.hpp"

namespace vt {

namespace quadreg {

StrategyModule& module() {
    static StrategyModule the_module("vtstrat_quadreg", trendrules::quadreg_lin, trendrules::quadreg_quad);
    return the_module;
}

std::string config_fault(const StratConfig& config) {
    std::string faults;
    for (std::string_view key : {"len_min", "len_short_min"}) {
        const auto it = config.find(std::string(key));
        if (it == config.end()) continue;
        std::int64_t value = 0;
        try {
            value = cfgval_int(it->second, key);
        } catch (const StratConfigError&) {
            continue;
        }
        if (value < 4)
            faults += format("{}{} is {}: the trend windows need 4 candles or more (a shorter bound gives a window "
                             "without candles or a parabola through two points)",
                             faults.empty() ? "" : "; ", key, value);
    }
    return faults;
}

TrendQuad trend_q_of(const TradeAbstractStrategy& strat, const std::string& pairname, const char* who) {
    const StratPairDataPtr record = strat.strat_getpairdata(pairname);
    if (!record) throw std::out_of_range(std::string(who) + ": no pair data for " + pairname);
    if (!record->trend_q) throw std::out_of_range(std::string(who) + ": no trend_q for " + pairname);
    return *record->trend_q;
}

bool has_newest_price(const VTPair& pair) {
    const auto [ts, price_btc, price_usdt] = pair.getlastprices();
    (void)ts;
    return price_btc > 0.0 && price_usdt > 0.0;
}

std::string date_text(std::int64_t ts) { return local_time_text(ts, "%Y%m%d_%H:%M:%S"); }

}  // namespace quadreg

TradeQuadRegStrategy::TradeQuadRegStrategy() {
    csvtrendfile = "cointrends.csv";
    cache = WholeCache();
    cache_enabled = 0;
    last_trendcheck_quad = 0;
}

void TradeQuadRegStrategy::strat_clearstrat() {
    TradeAbstractStrategy::strat_clearstrat();
    last_trendcheck_quad = 0;
}

void TradeQuadRegStrategy::refuse_faulty_config() const {
    refuse_config_faults("QuadReg", quadreg::config_fault(config));
}

void TradeQuadRegStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
    TradeAbstractStrategy::strat_loadconfigdict(stratdict);
    refuse_faulty_config();
}

void TradeQuadRegStrategy::strat_loadconfigfile(const std::string& stratconfig) {
    TradeAbstractStrategy::strat_loadconfigfile(stratconfig);
    refuse_faulty_config();
}

StratTimeTable TradeQuadRegStrategy::strat_getcrontab() { return strat_timetable(*this); }

PairList TradeQuadRegStrategy::get_owned_pairs(const PairList& sorted_pairs) const {
    PairList owned;
    for (const auto& onepair : sorted_pairs)
        if (onepair->getamount() > 0.0) owned.push_back(onepair);
    return owned;
}

SwitchPairs TradeQuadRegStrategy::get_switch_pairs(const PairList& sorted_pairs, double trend_buy, double trend_sell,
                                                   double trend_min_r2) const {
    SwitchPairs out{nullptr, trend_sell, nullptr, trend_buy};
    for (const auto& onepair : sorted_pairs) {
        const double amount = onepair->getamount();
        const TrendQuad trend_q = quadreg::trend_q_of(*this, onepair->getpairname(), "get_switch_pairs");
        const double trend = trend_q.trend;
        const double r2 = trend_q.r2;
        // A pair without a newest price is no candidate: its trends say nothing.
        if (!quadreg::has_newest_price(*onepair)) continue;
        // Every comparison is strict, so a trend or r2 that is not a number never qualifies.
        if (amount > 0.0) {
            if (trend > trend_sell && trend < out.badest_trend) {
                out.badest_pair = onepair;
                out.badest_trend = trend;
            }
        } else if (trend > out.best_trend && r2 > trend_min_r2 && onepair->allowbuy()) {
            out.best_pair = onepair;
            out.best_trend = trend;
        }
    }
    return out;
}

}  // namespace vt
