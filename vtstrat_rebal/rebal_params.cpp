// The parameter listing of the rebalancing strategy in a backtest run log.
#include <array>

#include "vtstrat_tools/reports.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {

namespace {

using reports::param_heading;
using reports::param_if_found;
using reports::param_key;
namespace blocks = reports::paramblocks;

// The listing, line by line: its portfolio and indicator keys are not listed.
constexpr auto kRebalParamLines = reports::param_lines(
    blocks::base("rebal"), blocks::trend_windows, blocks::skip_candles, blocks::market_ranges,
    std::array{
        param_heading("Parameters needed for buy and sell:\n"),
        param_heading("Parameters for StopLoss:\n"),
        param_key("- sl_loss             = {}\n", "sl_loss"),
        param_key("- sl_candlecount      = {}\n", "sl_candlecount"),
        param_if_found("- sl_useatr           = {}\n", "sl_useatr"),
        param_if_found("- sl_loss_bull        = {}\n", "sl_loss_bull"),
    });

}  // namespace

void TradeRebalStrategy::strat_printparams(std::ostream& filehandle) {
    reports::write_paramlisting(filehandle, config, kRebalParamLines);
}

}  // namespace vt
