/*
 * Keeps one process-wide map from names to strategy factories, guarded by a single mutex.
 * Registering replaces any entry of the same name. Creation copies the factory under the lock and
 * calls it only after the lock is released, so a factory's own work never runs while the registry
 * is locked.
 */
#include "vtbot/strategies.hpp"

#include <map>
#include <mutex>

#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, StrategyFactory> factories;
};

Registry& registry() {
    // A function-local static is constructed on first use, so registration from any start-up code
    // finds the registry ready.
    static Registry r;
    return r;
}

}  // namespace

void register_strategy(const std::string& name, StrategyFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factories[name] = std::move(factory);
}

void unregister_strategy(const std::string& name) {
    std::lock_guard lock(registry().mutex);
    registry().factories.erase(name);
}

std::unique_ptr<TradeAbstractStrategy> create_strategy(const std::string& name) {
    StrategyFactory factory;
    {
        std::lock_guard lock(registry().mutex);
        auto it = registry().factories.find(name);
        // An entry holding an empty std::function counts as absent and yields nullptr instead of a
        // failed call.
        if (it == registry().factories.end() || !it->second) return nullptr;
        factory = it->second;
    }
    return factory();
}

std::vector<std::string> registered_strategies() {
    std::lock_guard lock(registry().mutex);
    std::vector<std::string> names;
    // std::map iterates in key order, which gives the ascending, case-sensitive name order.
    for (const auto& [name, f] : registry().factories) names.push_back(name);
    return names;
}

void register_builtin_strategies() {
    register_strategy("quadreg", [] { return std::make_unique<TradeQuadRegStrategy>(); });
    register_strategy("ma3", [] { return std::make_unique<TradeMA3Strategy>(); });
}

}  // namespace vt
