#pragma once
// The strategies that the backtest program can run, by the name in [test] strategy ("quadreg",
// "ma3", "rebal" or "new"). The program registers its built-in strategies once at start-up
// (register_builtin_backtest_strategies); tests register their own under one of these names.
#include <functional>
#include <memory>
#include <string>

namespace vt {

class TradeAbstractStrategy;

using BacktestStrategyFactory = std::function<std::unique_ptr<TradeAbstractStrategy>()>;

// Adds or replaces the factory of a name; an empty factory removes it.
void register_backtest_strategy(const std::string& name, BacktestStrategyFactory factory);
// A new strategy object of that name, or nullptr when none is registered.
std::unique_ptr<TradeAbstractStrategy> create_backtest_strategy(const std::string& name);

// Registers the strategies built into the backtester: "ma3" (TradeMA3Strategy), "quadreg"
// (TradeQuadRegStrategy), "rebal" (TradeRebalStrategy) and "new" (TradeNewStrategy).
void register_builtin_backtest_strategies();

}  // namespace vt
