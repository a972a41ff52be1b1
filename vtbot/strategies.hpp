#pragma once
// The strategies that the bot can run, by the name in [common] strategy. The product registers
// its built-in strategies once at start-up (register_builtin_strategies); tests register their
// own. Names are compared exactly (case-sensitive).
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vt {

class TradeAbstractStrategy;

using StrategyFactory = std::function<std::unique_ptr<TradeAbstractStrategy>()>;

// Adds or replaces the factory of a name.
void register_strategy(const std::string& name, StrategyFactory factory);
void unregister_strategy(const std::string& name);
// A new strategy of that name, or nullptr when no strategy has that name.
std::unique_ptr<TradeAbstractStrategy> create_strategy(const std::string& name);
// The registered names in ascending order.
std::vector<std::string> registered_strategies();

// Registers the strategies built into the bot: "quadreg" (TradeQuadRegStrategy) and "ma3"
// (TradeMA3Strategy).
void register_builtin_strategies();

}  // namespace vt
