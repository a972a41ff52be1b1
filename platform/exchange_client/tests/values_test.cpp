// Fitting to lot and tick steps, decimal texts, time frames and dates.
#include <gtest/gtest.h>

#include "platform/exchange_client/rest_exchange.hpp"

using namespace vt::xc::detail;

// Each case is checked twice: fit_down must cut the value down to a whole number of steps and
// fit_nearest must round it to the closest one, both printed by decimal_text with as many decimals
// as the step has. So 157 with step 10 gives 150 and 160, and 0.00004 with step 0.0001 prints
// "0.0000" in both cases. For 0.3 with step 0.1, a plain floor of the quotient would give 0.2, so
// fit_down has to allow for quotients just under a whole number.
TEST(StepFitting, AmountsAreCutDownAndPricesRoundedToTheStep) {
    struct Case {
        double value, step;
        const char* down;     // decimal_text(fit_down)
        const char* nearest;  // decimal_text(fit_nearest)
    };
    const Case cases[] = {
        {0.123456789, 0.0001, "0.1234", "0.1235"},
        {0.3, 0.1, "0.3", "0.3"},  // 0.3 / 0.1 is 2.9999999999999996 in doubles
        {0.7, 0.1, "0.7", "0.7"},
        {30000.04, 0.1, "30000.0", "30000.0"},
        {30000.06, 0.1, "30000.0", "30000.1"},
        {0.00004, 0.0001, "0.0000", "0.0000"},
        {12.0, 1.0, "12", "12"},
        {157.0, 10.0, "150", "160"},
        {0.000012345678, 0.00000001, "0.00001234", "0.00001235"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decimal_text(fit_down(c.value, c.step), c.step), c.down) << c.value << " step " << c.step;
        EXPECT_EQ(decimal_text(fit_nearest(c.value, c.step), c.step), c.nearest) << c.value << " step " << c.step;
    }
    // Without a known step the value stays and prints without exponent or trailing zeros.
    EXPECT_EQ(fit_down(0.123456789, 0.0), 0.123456789);
    // With step 0.0 the text is the shortest decimal form: no exponent for 0.00001 and no ".0" for
    // 100.
    EXPECT_EQ(decimal_text(0.00001, 0.0), "0.00001");
    EXPECT_EQ(decimal_text(2.5, 0.0), "2.5");
    EXPECT_EQ(decimal_text(100.0, 0.0), "100");
}

// step_decimals counts the decimal places of a step: steps of 1 and above give 0, 0.25 gives 2,
// and a zero step gives 0.
TEST(StepFitting, StepDecimals) {
    EXPECT_EQ(step_decimals(1.0), 0);
    EXPECT_EQ(step_decimals(10.0), 0);
    EXPECT_EQ(step_decimals(0.1), 1);
    EXPECT_EQ(step_decimals(0.25), 2);
    EXPECT_EQ(step_decimals(0.00000001), 8);
    EXPECT_EQ(step_decimals(0.0), 0);
}

// opt_number takes a number or a text holding one. A null, a non-numeric text, a boolean or a
// missing key gives nullopt. number reports the same unreadable value as a NetworkError, and its
// third argument names the request.
TEST(Values, NumbersFromJsonTextsAndNumbers) {
    nlohmann::ordered_json j = {{"a", "0.5"}, {"b", 2}, {"c", nullptr}, {"d", "x1"}, {"e", true}};
    EXPECT_EQ(opt_number(j, "a"), 0.5);
    EXPECT_EQ(opt_number(j, "b"), 2.0);
    EXPECT_EQ(opt_number(j, "c"), std::nullopt);
    EXPECT_EQ(opt_number(j, "d"), std::nullopt);
    EXPECT_EQ(opt_number(j, "e"), std::nullopt);
    EXPECT_EQ(opt_number(j, "missing"), std::nullopt);
    EXPECT_THROW(number(j, "d", "GET /x"), vt::xc::NetworkError);
}

// timeframe_seconds gives 0 for a frame it does not know, such as "7m" or an empty text. iso8601
// takes milliseconds since the epoch and prints UTC with three decimals of seconds.
TEST(Values, TimeFramesAndDates) {
    EXPECT_EQ(timeframe_seconds("1m"), 60);
    EXPECT_EQ(timeframe_seconds("4h"), 14400);
    EXPECT_EQ(timeframe_seconds("1d"), 86400);
    EXPECT_EQ(timeframe_seconds("1w"), 604800);
    EXPECT_EQ(timeframe_seconds("7m"), 0);
    EXPECT_EQ(timeframe_seconds(""), 0);
    EXPECT_EQ(iso8601(1547026471000), "2019-01-09T09:34:31.000Z");
    EXPECT_EQ(iso8601(1499827319559), "2017-07-12T02:41:59.559Z");
    EXPECT_EQ(iso8601(0), "1970-01-01T00:00:00.000Z");
}

// opt_whole cuts toward zero, so -2.9 gives -2. It accepts -2^63 but not 2^63, which is one past
// INT64_MAX and exact in a double. Values outside the int64 range, and nullopt, give nullopt.
TEST(Values, WholeNumbersOnlyWithinTheRange) {
    EXPECT_EQ(opt_whole(1700000000123.0), 1700000000123);
    EXPECT_EQ(opt_whole(-2.9), -2);
    EXPECT_EQ(opt_whole(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(opt_whole(9223372036854775808.0), std::nullopt);
    EXPECT_EQ(opt_whole(1e300), std::nullopt);
    EXPECT_EQ(opt_whole(-1e300), std::nullopt);
    EXPECT_EQ(opt_whole(std::nullopt), std::nullopt);
}
