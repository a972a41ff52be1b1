// The oscillator and band conditions of the MA3 decisions, on both sides.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/exit.hpp"
#include "vtstrat_ma3/ma3_conditions.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt::ma3 {
namespace {

// Builds an OscTriple whose fourth field is the plain mean of the three readings, which the test
// later reads as osc_sma; e.g. triple(30, 20, 10) gives 20, so osc_new 30 lies above it.
OscTriple triple(double osc_new, double osc_old, double osc_old2) {
    return {osc_new, osc_old, osc_old2, (osc_new + osc_old + osc_old2) / 3.0};
}

// One case on both sides: whether it holds, and the texts of the sell and the buy side.
struct OscCase {
    // Passed unchanged to osc_condition, which matches it exactly, as TypesAreComparedExactly
    // checks.
    const char* type;
    // The oscabovesma and oscbelowsma cases pass 0 here.
    double limit;
    OscTriple osc;
    // One expectation serves both sides: in every listed case sell and buy agree on whether the
    // condition holds, and only their texts differ.
    bool holds;
    // For the limit types a failing sell reads "---" while a failing buy names the type with NOT
    // fulfilled; the two sma types use one text for both sides.
    const char* sell_text;
    const char* buy_text;
};

// Every case runs through both sides over the same triple, so a side mix-up shows as a text or
// holds mismatch.
TEST(MA3Conditions, OscillatorConditionOfEveryTypeOnBothSides) {
    const std::vector<OscCase> cases = {
        {"up", 50, triple(60, 40, 10), true, "osc up fulfilled, sell", "osc up fulfilled, buy"},
        {"up", 50, triple(60, 50, 10), false, "---", "osc up NOT fulfilled"},  // old at the limit
        {"up", 50, triple(50, 40, 10), false, "---", "osc up NOT fulfilled"},
        {"down", 50, triple(40, 60, 90), true, "osc down fulfilled, sell", "osc down fulfilled, buy"},
        {"down", 50, triple(50, 60, 90), false, "---", "osc down NOT fulfilled"},
        {"crossup", 50, triple(60, 55, 40), true, "osc crossup fulfilled, sell", "osc crossup fulfilled, buy"},
        {"crossup", 50, triple(60, 40, 45), false, "---", "osc crossup NOT fulfilled"},  // not rising throughout
        {"crossup", 50, triple(60, 55, 50), false, "---", "osc crossup NOT fulfilled"},  // old2 at the limit
        {"crossdown", 50, triple(40, 45, 60), true, "osc crossdown fulfilled, sell", "osc crossdown fulfilled, buy"},
        {"crossdown", 50, triple(40, 45, 45), false, "---", "osc crossdown NOT fulfilled"},
        {"above", 50, triple(50.5, 0, 0), true, "osc above fulfilled, sell", "osc above fulfilled, buy"},
        {"above", 50, triple(50, 90, 90), false, "---", "osc above NOT fulfilled"},
        {"below", 50, triple(49.5, 90, 90), true, "osc below fulfilled, sell", "osc below fulfilled, buy"},
        {"below", 50, triple(50, 0, 0), false, "---", "osc below NOT fulfilled"},
        {"hill", 50, triple(55, 60, 40), true, "osc hill fulfilled, sell", "osc hill fulfilled, buy"},
        {"hill", 50, triple(55, 60, 60), false, "---", "osc hill NOT fulfilled"},  // old2 equal to old
        {"hill", 50, triple(55, 50, 40), false, "---", "osc hill NOT fulfilled"},
        {"valley", 50, triple(45, 40, 60), true, "osc valley fulfilled, sell", "osc valley fulfilled, buy"},
        {"valley", 50, triple(40, 40, 60), false, "---", "osc valley NOT fulfilled"},
        {"oscabovesma", 0, triple(30, 20, 10), true, "osc rising and above osc_sma", "osc rising and above osc_sma"},
        {"oscabovesma", 0, triple(30, 20, 20), false, "oscabovesma NOT fulfilled", "oscabovesma NOT fulfilled"},
        {"oscbelowsma", 0, triple(10, 20, 30), true, "osc falling and below osc_sma", "osc falling and below osc_sma"},
        {"oscbelowsma", 0, triple(10, 20, 20), false, "oscbelowsma NOT fulfilled", "oscbelowsma NOT fulfilled"},
    };
    for (const OscCase& c : cases) {
        const auto sell = osc_condition(Side::sell, c.type, c.limit, c.osc);
        const auto buy = osc_condition(Side::buy, c.type, c.limit, c.osc);
        // Every listed type is known, so both results must be present; ASSERT stops before the
        // empty result would be dereferenced below.
        ASSERT_TRUE(sell && buy) << c.type;
        // osc_new goes into the message to tell apart the several cases of one type.
        EXPECT_EQ(sell->holds, c.holds) << c.type << " " << c.osc.osc_new;
        EXPECT_EQ(buy->holds, c.holds) << c.type << " " << c.osc.osc_new;
        EXPECT_EQ(sell->text, c.sell_text) << c.type;
        EXPECT_EQ(buy->text, c.buy_text) << c.type;
    }
    // "off": never on the sell side, always on the buy side, whatever the values.
    const auto sell_off = osc_condition(Side::sell, "off", 0.0, triple(0, 0, 0));
    // "off" depends on the side alone: the all-zero triple cannot make it hold or fail.
    const auto buy_off = osc_condition(Side::buy, "off", 0.0, triple(0, 0, 0));
    EXPECT_FALSE(sell_off->holds);
    EXPECT_EQ(sell_off->text, "---");
    EXPECT_TRUE(buy_off->holds);
    EXPECT_EQ(buy_off->text, "osc off always fulfilled, buy");
}

// Matching is case- and space-sensitive, so capitalised, padded, empty and unlisted names are all
// refused.
TEST(MA3Conditions, TypesAreComparedExactly) {
    for (const char* type : {"Up", "UP", " up", "", "oscAboveSma", "none"}) {
        // An unknown type gives an empty result on either side, not a condition that fails.
        EXPECT_FALSE(osc_condition(Side::sell, type, 50, triple(60, 40, 10))) << type;
        EXPECT_FALSE(osc_condition(Side::buy, type, 50, triple(60, 40, 10))) << type;
        EXPECT_FALSE(known_osc_type(type)) << type;
    }
    // The eleven accepted types in this order; the same list appears in the configuration fault
    // texts of the run tests.
    EXPECT_EQ(osc_type_names(),
              "up, down, crossup, crossdown, above, below, hill, valley, oscabovesma, oscbelowsma, off");

    // unknown_osc_condition prints its reason before it ends the program, so stdout is captured to
    // check that line.
    testing::internal::CaptureStdout();
    try {
        unknown_osc_condition("Up");
        // Reached only if the call returns instead of throwing ProgramExit.
        ADD_FAILURE() << "no end";
    } catch (const ProgramExit& e) {
        // Exit status 1, and the reason quotes the type exactly as given.
        EXPECT_EQ(e.status(), 1);
        EXPECT_EQ(e.reason(), "unknown osc condition 'Up'");
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown osc condition 'Up'\n");
}

TEST(MA3Conditions, BandConditionOfSideCoinsOnBothSides) {
    // bb_mid 100, stddev 5: bands 110 and 90. Sell threshold at 10 %: 110 - 0.1 * 20 = 108;
    // buy threshold at 10 %: 90 + 0.1 * 20 = 92.
    struct Case {
        Side side;
        double price;
        bool holds;
        const char* text;
    };
    // The second and fourth cases sit exactly on a threshold and fail, so both comparisons are
    // strict; the failing sell text is "---" while the buy side names the failure.
    const std::vector<Case> cases = {
        {Side::sell, 108.5, true, "price above side_bbhigh_sellval, buy"},
        {Side::sell, 108.0, false, "---"},
        {Side::buy, 91.9, true, "price below side_bblow_buyval, buy"},
        {Side::buy, 92.0, false, "price ABOVE side_bblow_buyval"},
    };
    for (const Case& c : cases) {
        // Side, coin range 0 (side), price, upper band 110, lower band 90 and the percentage 10
        // that yields the 108 and 92 thresholds traced above.
        const Condition r = band_condition(c.side, 0, c.price, 110.0, 90.0, 10.0);
        EXPECT_EQ(r.holds, c.holds) << c.price;
        EXPECT_EQ(r.text, c.text) << c.price;
    }
    // A band without width: a side coin passes only above (sell) or below (buy) the middle line.
    EXPECT_TRUE(band_condition(Side::sell, 0, 100.5, 100.0, 100.0, 10.0).holds);
    // Upper and lower band equal 100, so both thresholds are 100 and a price on the line fails
    // either side.
    EXPECT_FALSE(band_condition(Side::sell, 0, 100.0, 100.0, 100.0, 10.0).holds);
    EXPECT_TRUE(band_condition(Side::buy, 0, 99.5, 100.0, 100.0, 10.0).holds);
    EXPECT_FALSE(band_condition(Side::buy, 0, 100.0, 100.0, 100.0, 10.0).holds);
    // Percentages outside 0 .. 100 move the threshold outside the band.
    EXPECT_FALSE(band_condition(Side::buy, 0, 89.0, 110.0, 90.0, -10.0).holds);  // threshold 88
    // At -10 % the sell threshold is 110 - (-0.1 * 20) = 112, which 113 passes, and the buy
    // threshold 90 + (-2) = 88, which 89 misses.
    EXPECT_TRUE(band_condition(Side::sell, 0, 113.0, 110.0, 90.0, -10.0).holds);  // threshold 112
    // Every coin that is not side passes, whatever its price.
    for (int range_coin : {2, 1, -1})
        for (Side side : {Side::sell, Side::buy}) {
            // A price of 1e9 would fail any buy band check, so a buy that holds here shows the
            // band is skipped for ranges 2, 1 and -1.
            const Condition r = band_condition(side, range_coin, 1e9, 110.0, 90.0, 10.0);
            EXPECT_TRUE(r.holds);
            EXPECT_EQ(r.text, "coin not in side, doesn't matter");
        }
}

TEST(MA3Conditions, CoinResultsAreReadWithChecks) {
    // A default strategy has no time table yet, so pairdata_of finds no pair data and throws
    // out_of_range.
    TradeMA3Strategy strat;  // no time table yet
    EXPECT_THROW(pairdata_of(strat, "ETH/BTC", "who"), std::out_of_range);
    StratPairData data;
    data.indicators.emplace();
    IndicatorRecord r;
    // Only bull_stoch is set, which is why the side_stoch lookup further down fails.
    r.bull_stoch = 0.25;
    (*data.indicators)[7200] = r;
    (*data.indicators)[3600] = r;
    // With a step of 3600 the records sought lie at 7200, 3600 and 0; only 0 is missing, which the
    // message names, and a step of 0 is refused as a configuration error instead.
    EXPECT_THROW(records_at(data, 7200, 0, "ETH/BTC", "who"), StratConfigError);
    try {
        records_at(data, 7200, 3600, "ETH/BTC", "who");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "who: no indicator record of ETH/BTC at 0");
    }
    (*data.indicators)[0] = r;
    // With a record at 0 added, all three times are present and the lookup succeeds.
    const CoinRecords recs = records_at(data, 7200, 3600, "ETH/BTC", "who");
    // true selects bull_stoch; the three records are the same, so the new reading and their mean
    // are both 0.25.
    const OscTriple t = osc_triple(recs, osc_key("stoch", true, "coin_bull_osc_type"), "ETH/BTC", "who");
    EXPECT_EQ(t.osc_new, 0.25);
    EXPECT_EQ(t.osc_sma, 0.25);
    try {
        // false selects side_stoch, which the record lacks; the message names both the pair and
        // the missing field.
        osc_triple(recs, osc_key("stoch", false, "coin_side_osc_type"), "ETH/BTC", "who");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "who: the indicator record of ETH/BTC holds no side_stoch");
    }
    try {
        // Oscillator names are also case-sensitive: "RSI" is refused, and the error names the
        // configuration key that held it.
        osc_key("RSI", true, "coin_bull_osc_type");
        ADD_FAILURE();
    } catch (const StratConfigError& e) {
        EXPECT_STREQ(e.what(), "coin_bull_osc_type is 'RSI': it must be rsi, stoch or stochrsi");
    }
}

}  // namespace
}  // namespace vt::ma3
