#pragma once
// What every strategy module offers over its module state, written once. A module keeps one
// StrategyModule (made at its first use) with the module's process-wide state, its logger and
// the rules of its trend searches; its module functions (module_state, logger, get_cache_stats,
// vt_addorder, checktrend_lin, checktrend_quad) hand on to it.
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/log/log.hpp"
#include "vtstrat_tools/modulestate.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {

class StrategyModule {
public:
    // The module whose logger is named `logger_name` and whose searches keep to `lin_rules` and
    // `quad_rules` (a module without a quadratic search leaves them as they are).
    explicit StrategyModule(std::string_view logger_name, const TrendSearchRules& lin_rules,
                            const TrendSearchRules& quad_rules = {});
    StrategyModule(const StrategyModule&) = delete;
    StrategyModule& operator=(const StrategyModule&) = delete;

    // The module state that the calling thread works on: bound_module_state of the module's
    // process-wide state (a backtest run on a worker thread works on its own copy).
    StrategyModuleState& state() { return bound_module_state(process_state_); }
    log::Logger& logger() const { return logger_; }

    // (cache_new, cache_old) of the module.
    std::pair<std::int64_t, std::int64_t> cache_stats();
    // Order merging at the module's debug level.
    TradeOrderList& addorder(TradeOrderList& orderlist, const TradeOrder& neworder);
    // The module's trend searches with the module's counters. A bound of -1 is taken from
    // `vtconfig` ("len_min", "len_max").
    TrendLin trend_lin(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache, std::int64_t len_min,
                       std::int64_t len_max);
    TrendQuad trend_quad(const VTPair& onepair, const StratConfig& vtconfig, CoinCache* coincache, std::int64_t len_min,
                         std::int64_t len_max);
    // The quadratic search over the bounds as given.
    TrendQuad trend_quad(const VTPair& onepair, CoinCache* coincache, std::int64_t len_min, std::int64_t len_max);

private:
    StrategyModuleState process_state_;
    log::Logger& logger_;
    TrendSearchRules lin_rules_;
    TrendSearchRules quad_rules_;
};

}  // namespace vt
