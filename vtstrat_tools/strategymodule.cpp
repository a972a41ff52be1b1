/*
 * Hands a strategy module's shared services on to the toolkit functions. Each method but the
 * constructor reads the module state through state(), so a thread bound to a run works on that
 * run's copy and not on the process-wide state. The trend searches pass their window bounds
 * through trend_bound with the configuration keys, then search with the module's stored rules and
 * the bound state's counters.
 */
#include "vtstrat_tools/strategymodule.hpp"

#include "vtstrat_tools/pairtools.hpp"

namespace vt {

StrategyModule::StrategyModule(std::string_view logger_name, const TrendSearchRules& lin_rules,
                               const TrendSearchRules& quad_rules)
    : logger_(log::get_logger(logger_name)), lin_rules_(lin_rules), quad_rules_(quad_rules) {}

std::pair<std::int64_t, std::int64_t> StrategyModule::cache_stats() {
    // The reference points into the bound state; both counters are copied into the returned pair.
    const CacheStats& stats = state().cache;
    return {stats.cache_new, stats.cache_old};
}

TradeOrderList& StrategyModule::addorder(TradeOrderList& orderlist, const TradeOrder& neworder) {
    // The debug level comes from the bound state, so a run's copy merges orders at the level that
    // copy holds.
    return vt_addorder(orderlist, neworder, state().dbg_module);
}

TrendLin StrategyModule::trend_lin(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                                   std::int64_t len_min, std::int64_t len_max) {
    len_min = trend_bound(vtconfig, "len_min", len_min);
    len_max = trend_bound(vtconfig, "len_max", len_max);
    return trend_search_lin(onepair, len_min, len_max, coincache, state().cache, lin_rules_);
}

TrendQuad StrategyModule::trend_quad(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache,
                                     std::int64_t len_min, std::int64_t len_max) {
    len_min = trend_bound(vtconfig, "len_min", len_min);
    len_max = trend_bound(vtconfig, "len_max", len_max);
    // Hands on to the overload below, so both quadratic paths count their cache reads in the same
    // bound state.
    return trend_quad(onepair, coincache, len_min, len_max);
}

TrendQuad StrategyModule::trend_quad(const VTPair& onepair, CoinCache* coincache, std::int64_t len_min,
                                     std::int64_t len_max) {
    return trend_search_quad(onepair, len_min, len_max, coincache, state().cache, quad_rules_);
}

}  // namespace vt
