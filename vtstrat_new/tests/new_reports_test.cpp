// The experimental strategy's parameter listing in the backtest run log.
#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "vtstrat_new/tests/helpers.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {
namespace {

// The expected listing, byte for byte: the separators, the padding and the text values appear
// exactly as strat_printparams writes them.
constexpr const char* kListing =
    "Base Parameters:\n"
    "- strategy            = new\n"
    "- len_min             = 8\n"
    "- len_max             = 16\n"
    "- len_short_min       = 4\n"
    "- len_short_max       = 8\n"
    "- trend_short_min_r2     = 0.50\n"
    "- trend_short_drop_limit = 5\n"
    "- skip_candles4buy    = 4\n"
    "- skip_candles4sell   = 1\n"
    "Parameters for market ranges:\n"
    "- market_bull_trend   : 0.5\n"
    "- bull_maxcoins       = 5\n"
    "- market_side_trend   = 0.0\n"
    "- side_maxcoins       = 2\n"
    "- market_bear_trend   = -0.5\n"
    "- bear_maxcoins       = 1\n"
    "Parameters for all indicators:\n"
    "- roof_min            = 10\n"
    "- roof_max            = 48\n"
    "- ema_use             = yes\n"
    "- ema_fast            = 12\n"
    "- ema_slow            = 26\n"
    "- osc_type            =  rsi and more \n"
    "- osc_candles         = 14\n"
    "- kvo_slow            = 5\n"
    "- kvo_fast_factor     = 0.5\n"
    "- kvo_signal          = 13\n"
    "- kvo_mindiff         = 0.1\n"
    "- bb_sma              = 20\n"
    "- bb_minwidth         = 0.02\n"
    "- bb_sma_trend_bull   = 0.1\n"
    "- bb_sma_trend_bear   = -0.1\n"
    "- bb_sma_trend_candlecount = 3\n"
    "Parameters for StopLoss:\n"
    "- sl_usage            = no\n";

TEST(NewParamListing, TheLinesOfARunLog) {
    TradeNewStrategy strat;
    // new_config gives every key the listing reads.
    strat.strat_loadconfigdict(testhelp::new_config());
    // As the engine stores them: the skip counts as whole numbers; texts stay as they are.
    strat.strat_loadconfigdict({{"skip_candles4buy", 4}, {"skip_candles4sell", 1}, {"strategy", "ma3"},
                                {"trend_short_min_r2", "0.50"}, {"osc_type", " rsi and more "}});
    std::ostringstream log;
    strat.strat_printparams(log);
    // The listing prints strategy = new although the configuration holds ma3, and it writes
    // osc_type's surrounding spaces unchanged.
    EXPECT_EQ(log.str(), kListing);
    // Each call writes the listing again with the values of its moment.
    strat.config["sl_usage"] = "yes";
    strat.strat_printparams(log);
    std::string twice = std::string(kListing) + kListing;
    // The listing ends in "no\n": size - 3 points at the n, and the two letters become "yes".
    twice.replace(twice.size() - 3, 2, "yes");
    EXPECT_EQ(log.str(), twice);
}

TEST(NewParamListing, AMissingKeyEndsTheListingThere) {
    TradeNewStrategy strat;
    strat.strat_loadconfigdict(testhelp::new_config());
    strat.strat_loadconfigdict({{"skip_candles4buy", 4}, {"skip_candles4sell", 1}});
    // bb_minwidth is the 31st line of the listing.
    strat.config.erase("bb_minwidth");
    std::ostringstream log;
    try {
        strat.strat_printparams(log);
        // Reached only if the listing finished without throwing.
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "missing configuration key 'bb_minwidth'");
    }
    const std::string text = log.str();
    // The 30 lines before the missing key are already in the stream when the error is thrown, and
    // nothing is written after them.
    EXPECT_TRUE(text.ends_with("\n- bb_sma              = 20\n")) << "lines 1 to 30";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
}

}  // namespace
}  // namespace vt
