/*
 * Keeps a name-to-factory table guarded by one mutex. Registering adds or replaces a name's entry,
 * or erases it when the factory is empty. Creating looks a name up and calls a copy of its
 * factory. The built-in registration installs four lambdas, each making a new strategy object.
 */
#include "vtbacktest/strategies.hpp"

#include <map>
#include <mutex>

#include "vtstrat_ma3/tradema3strategy.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {
namespace {

// Name to factory; registration happens at start-up, creation later (also from several threads).
std::mutex factories_mutex;
// A function-local static is built on its first call, so registering at start-up never meets an
// unconstructed table.
std::map<std::string, BacktestStrategyFactory>& factories() {
    static std::map<std::string, BacktestStrategyFactory> table;
    return table;
}

}  // namespace

void register_backtest_strategy(const std::string& name, BacktestStrategyFactory factory) {
    std::lock_guard lock(factories_mutex);
    if (factory)
        factories()[name] = std::move(factory);
    else
        factories().erase(name);
}

std::unique_ptr<TradeAbstractStrategy> create_backtest_strategy(const std::string& name) {
    BacktestStrategyFactory factory;
    {
        std::lock_guard lock(factories_mutex);
        const auto it = factories().find(name);
        if (it == factories().end()) return nullptr;
        // The factory is copied so that it runs after the lock is released; a factory that itself
        // registered would otherwise deadlock on the non-recursive mutex.
        factory = it->second;
    }
    return factory();
}

void register_builtin_backtest_strategies() {
    register_backtest_strategy("ma3", [] { return std::make_unique<TradeMA3Strategy>(); });
    register_backtest_strategy("quadreg", [] { return std::make_unique<TradeQuadRegStrategy>(); });
    register_backtest_strategy("rebal", [] { return std::make_unique<TradeRebalStrategy>(); });
    register_backtest_strategy("new", [] { return std::make_unique<TradeNewStrategy>(); });
}

}  // namespace vt
