#pragma once
// Configurations and module-state guards for the experimental strategy's tests.
#include <gtest/gtest.h>

#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt::testhelp {

// Every key the strategy reads, as a backtest parameter set and the engine's values give them.
inline StratConfig new_config() {
    return {{"candle_length", "1h"},
            {"check_every4buy", "4h"},
            {"check_every4sell", "1h"},
            {"len_min", "8"},
            {"len_max", "16"},
            {"len_short_min", "4"},
            {"len_short_max", "8"},
            {"trend_short_min_r2", "0.2"},
            {"trend_short_drop_limit", "5"},
            {"market_bull_trend", "0.5"},
            {"bull_maxcoins", "5"},
            {"market_side_trend", "0.0"},
            {"side_maxcoins", "2"},
            {"market_bear_trend", "-0.5"},
            {"bear_maxcoins", "1"},
            {"buyshare", "0.2"},
            {"roof_min", "10"},
            {"roof_max", "48"},
            {"ema_use", "yes"},
            {"ema_fast", "12"},
            {"ema_slow", "26"},
            {"osc_type", "rsi"},
            {"osc_candles", "14"},
            {"kvo_slow", "5"},
            {"kvo_fast_factor", "0.5"},
            {"kvo_signal", "13"},
            {"kvo_mindiff", "0.1"},
            {"bb_sma", "20"},
            {"bb_minwidth", "0.02"},
            {"bb_sma_trend_bull", "0.1"},
            {"bb_sma_trend_bear", "-0.1"},
            {"bb_sma_trend_candlecount", "3"},
            {"sl_usage", "no"},
            {"equity", 1000.0},
            {"balance_usdt", 1000.0},
            {"startbalance_usdt", 1000.0},
            {"dustlimit_usdt", 10.0}};
}

// Keeps the module-wide state of vtstrat_new as it was before a test, so that every test sees
// the state of a freshly loaded module whatever ran before it in the same process.
class NewModuleTest : public ::testing::Test {
protected:
    NewModuleTest() : saved_(newstrat::module_state()) { newstrat::module_state() = newstrat::ModuleState{}; }
    ~NewModuleTest() override { newstrat::module_state() = saved_; }

private:
    newstrat::ModuleState saved_;
};

}  // namespace vt::testhelp
