// The parameter listing of the rebalancing strategy in a backtest run log.
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "vtstrat_rebal/tests/helpers.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

// The fixed opening of every listing: market_bull_trend is printed with ':' where the others use
// '=', the skip_candles lines show the engine's integers loaded by the fixture, and the heading
// for buy and sell has no lines under it.
constexpr const char* kHead =
    "Base Parameters:\n"
    "- strategy            = rebal\n"
    "- len_min             = 20\n"
    "- len_max             = 60\n"
    "- len_short_min       = 8\n"
    "- len_short_max       = 20\n"
    "- trend_short_min_r2     = 0.2\n"
    "- trend_short_drop_limit = -0.3\n"
    "- skip_candles4buy    = 4\n"
    "- skip_candles4sell   = 1\n"
    "Parameters for market ranges:\n"
    "- market_bull_trend   : 0.2\n"
    "- market_side_trend   = 0.0\n"
    "- market_bear_trend   = -0.2\n"
    "Parameters needed for buy and sell:\n"
    "Parameters for StopLoss:\n";

class RebalParams : public ::testing::Test {
protected:
    RebalParams() {
        strat.strat_loadconfigdict(testhelp::rebal_config());
        // The engine's check intervals in candles are whole numbers.
        strat.strat_loadconfigdict({{"skip_candles4buy", ConfigValue(std::int64_t{4})},
                                    {"skip_candles4sell", ConfigValue(std::int64_t{1})}});
    }
    // Collects everything strat_printparams writes into a single string.
    std::string listing() {
        std::ostringstream out;
        strat.strat_printparams(out);
        return out.str();
    }
    TradeRebalStrategy strat;
};

// With every key present, the four stop-loss lines follow the head in the order sl_loss,
// sl_candlecount, sl_useatr, sl_loss_bull.
TEST_F(RebalParams, AllLines) {
    EXPECT_EQ(listing(), std::string(kHead) +
                             "- sl_loss             = 0.9\n"
                             "- sl_candlecount      = 12\n"
                             "- sl_useatr           = no\n"
                             "- sl_loss_bull        = 0.85\n");
}

// sl_useatr and sl_loss_bull are left out when absent, and values that are present are printed
// exactly as stored, including an empty value and surrounding spaces.
TEST_F(RebalParams, OptionalLinesAndValuesAsTheyAre) {
    strat.config.erase("sl_useatr");
    strat.config.erase("sl_loss_bull");
    EXPECT_EQ(listing(), std::string(kHead) + "- sl_loss             = 0.9\n- sl_candlecount      = 12\n");
    strat.config["sl_loss_bull"] = "";
    strat.config["market_bull_trend"] = " 0.25 ";
    const std::string text = listing();
    EXPECT_NE(text.find("- market_bull_trend   :  0.25 \n"), std::string::npos) << text;
    // The last two lines are 27 and 25 characters long, which gives 52.
    EXPECT_EQ(text.substr(text.size() - 52), "- sl_candlecount      = 12\n- sl_loss_bull        = \n");
}

// A missing required key throws out_of_range after the head has already been written, so the
// stream keeps the partial listing.
TEST_F(RebalParams, AMissingKeyEndsTheListing) {
    strat.config.erase("sl_loss");
    std::ostringstream out;
    try {
        strat.strat_printparams(out);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "missing configuration key 'sl_loss'");
    }
    EXPECT_EQ(out.str(), kHead);
}

}  // namespace
}  // namespace vt
