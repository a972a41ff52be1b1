// The experimental strategy's information answers and its parameter listing.
#include <array>

#include "vtstrat_tools/reports.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {

namespace {

using reports::param_heading;
using reports::param_key;
namespace blocks = reports::paramblocks;

// The parameter listing, line by line.
constexpr auto kNewParamLines = reports::param_lines(
    blocks::base("new"), blocks::trend_windows, blocks::skip_candles,
    std::array{
        param_heading("Parameters for market ranges:\n"),
        param_key("- market_bull_trend   : {}\n", "market_bull_trend"),
        param_key("- bull_maxcoins       = {}\n", "bull_maxcoins"),
        param_key("- market_side_trend   = {}\n", "market_side_trend"),
        param_key("- side_maxcoins       = {}\n", "side_maxcoins"),
        param_key("- market_bear_trend   = {}\n", "market_bear_trend"),
        param_key("- bear_maxcoins       = {}\n", "bear_maxcoins"),
        param_heading("Parameters for all indicators:\n"),
        param_key("- roof_min            = {}\n", "roof_min"),
        param_key("- roof_max            = {}\n", "roof_max"),
        param_key("- ema_use             = {}\n", "ema_use"),
        param_key("- ema_fast            = {}\n", "ema_fast"),
        param_key("- ema_slow            = {}\n", "ema_slow"),
        param_key("- osc_type            = {}\n", "osc_type"),
        param_key("- osc_candles         = {}\n", "osc_candles"),
        param_key("- kvo_slow            = {}\n", "kvo_slow"),
        param_key("- kvo_fast_factor     = {}\n", "kvo_fast_factor"),
        param_key("- kvo_signal          = {}\n", "kvo_signal"),
        param_key("- kvo_mindiff         = {}\n", "kvo_mindiff"),
        param_key("- bb_sma              = {}\n", "bb_sma"),
        param_key("- bb_minwidth         = {}\n", "bb_minwidth"),
        param_key("- bb_sma_trend_bull   = {}\n", "bb_sma_trend_bull"),
        param_key("- bb_sma_trend_bear   = {}\n", "bb_sma_trend_bear"),
        param_key("- bb_sma_trend_candlecount = {}\n", "bb_sma_trend_candlecount"),
        param_heading("Parameters for StopLoss:\n"),
        param_key("- sl_usage            = {}\n", "sl_usage"),
    });

}  // namespace

// The infotype goes to the shared report helper with this strategy's name, "New", and its
// description. What each infotype answers is decided there.
StratInfoResult TradeNewStrategy::strat_getinfo(const std::string& infotype) {
    return reports::strategy_info(*this, infotype, StratNames{"New", "Testing new ideas"});
}

// This writes the listing from config in the order of kNewParamLines. That order is the shared
// base block for "new", the trend windows, the skipped candles, then the market-range thresholds
// and coin limits, the indicator settings and the stop loss usage. Each key line formats the value
// of its key, and a heading line prints its text alone.
void TradeNewStrategy::strat_printparams(std::ostream& filehandle) {
    reports::write_paramlisting(filehandle, config, kNewParamLines);
}

}  // namespace vt
