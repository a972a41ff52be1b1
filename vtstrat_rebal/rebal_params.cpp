// The parameter listing of the rebalancing strategy in a backtest run log.
#include <array>

#include "vtstrat_ma3/tools/reports.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {

namespace {

using reports::param_fixed;
using reports::param_heading;
using reports::param_if_found;
using reports::param_key;

// The listing, line by line: its portfolio and indicator keys are not listed.
constexpr std::array kRebalParamLines{
    param_heading("Base Parameters:\n"),
    param_fixed("- strategy            = {}\n", "rebal"),
    param_key("- len_min             = {}\n", "len_min"),
    param_key("- len_max             = {}\n", "len_max"),
    param_key("- len_short_min       = {}\n", "len_short_min"),
    param_key("- len_short_max       = {}\n", "len_short_max"),
    param_key("- trend_short_min_r2     = {}\n", "trend_short_min_r2"),
    param_key("- trend_short_drop_limit = {}\n", "trend_short_drop_limit"),
    param_key("- skip_candles4buy    = {}\n", "skip_candles4buy"),
    param_key("- skip_candles4sell   = {}\n", "skip_candles4sell"),
    param_heading("Parameters for market ranges:\n"),
    param_key("- market_bull_trend   : {}\n", "market_bull_trend"),
    param_key("- market_side_trend   = {}\n", "market_side_trend"),
    param_key("- market_bear_trend   = {}\n", "market_bear_trend"),
    param_heading("Parameters needed for buy and sell:\n"),
    param_heading("Parameters for StopLoss:\n"),
    param_key("- sl_loss             = {}\n", "sl_loss"),
    param_key("- sl_candlecount      = {}\n", "sl_candlecount"),
    param_if_found("- sl_useatr           = {}\n", "sl_useatr"),
    param_if_found("- sl_loss_bull        = {}\n", "sl_loss_bull"),
};

}  // namespace

void TradeRebalStrategy::strat_printparams(std::ostream& filehandle) {
    reports::write_paramlisting(filehandle, config, kRebalParamLines);
}

}  // namespace vt
