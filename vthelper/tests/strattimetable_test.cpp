/*
 * Tests StratTimeTable, which turns a candle length and the buy and sell check intervals from the
 * config into seconds, and the text helpers timetext_seconds and is_candle_length. A fake clock
 * records the pause taken before a config error ends the program through ProgramExit. Debug output
 * at level 1 is captured and compared, and TearDown resets the level.
 */
#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/text/numbers.hpp"
#include "vthelper/vthelper.hpp"

namespace vt {
namespace {

class StratTimeTableTest : public ::testing::Test {
protected:
    void TearDown() override { hlpr_setdebug(0); }
    FakeClock clock;
    ScopedClock scoped{clock};
};

TEST_F(StratTimeTableTest, ValidTables) {
    StratTimeTable t("4h", "4h", "1d", 250);
    EXPECT_EQ(t.candlelength, "4h");
    EXPECT_EQ(t.candleseconds, 14400);
    EXPECT_EQ(t.checkevery4buy, "4h");
    EXPECT_EQ(t.checkeveryseconds4buy, 14400);
    EXPECT_EQ(t.checkevery4sell, "1d");
    EXPECT_EQ(t.checkeveryseconds4sell, 86400);
    EXPECT_EQ(t.maxcandlecount, 250);

    struct Case {
        const char* length;
        std::int64_t seconds;
    };
    // The eight accepted candle lengths and their seconds.
    for (Case c : {Case{"1m", 60}, Case{"5m", 300}, Case{"15m", 900}, Case{"30m", 1800}, Case{"1h", 3600},
                   Case{"2h", 7200}, Case{"4h", 14400}, Case{"1d", 86400}}) {
        EXPECT_EQ(StratTimeTable(c.length, "1d", "1d", 1).candleseconds, c.seconds) << c.length;
    }
    // The buy interval is read independently of the sell value, here 10m under a 5m candle.
    EXPECT_EQ(StratTimeTable("5m", "1d", "10m", 0).checkeveryseconds4buy, 86400);
    // A leading space or plus sign is accepted in a check interval.
    EXPECT_EQ(StratTimeTable("1h", " 4h", "+2h", 0).checkeveryseconds4buy, 14400);
    EXPECT_TRUE(clock.sleeps().empty());
}

// A time text's seconds as the table reads them, and none for a text that the table refuses.
TEST(TimeTexts, SecondsOfATimeText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // A number before a known unit is enough to give seconds, even with extra unit letters, a
    // leading letter, leading zeros or a minus sign. A missing number, a fraction, an upper-case
    // or unknown unit, or a count whose seconds overflow gives none.
    for (Case c : {Case{"4h", 14400}, Case{"1d", 86400}, Case{"15m", 900}, Case{" 4h", 14400}, Case{"+2h", 7200},
                   Case{"4hh", 14400}, Case{"h4h", 14400}, Case{"0004h", 14400}, Case{"-1h", -3600},
                   Case{"4", std::nullopt}, Case{"", std::nullopt}, Case{"h", std::nullopt},
                   Case{"4.5h", std::nullopt}, Case{"4H", std::nullopt}, Case{"4s", std::nullopt},
                   Case{"9223372036854775807m", std::nullopt}})
        EXPECT_EQ(timetext_seconds(c.text), c.seconds) << c.text;
}

// Only the eight lengths as written are candle lengths, not every time text of the same seconds.
TEST(TimeTexts, CandleLengthsAsWritten) {
    for (const char* text : {"1m", "5m", "15m", "30m", "1h", "2h", "4h", "1d"})
        EXPECT_TRUE(is_candle_length(text)) << text;
    // Equal seconds ("60m", "24h"), padding or a leading zero do not make a candle length.
    for (const char* text : {"", "2m", "60m", "01h", " 1h", "1h ", "4hh", "1H", "24h", "1w"})
        EXPECT_FALSE(is_candle_length(text)) << text;
}

TEST_F(StratTimeTableTest, InvalidValuesEndTheProgramAfterThreeSeconds) {
    struct Case {
        const char* length;
        const char* buy;
        const char* sell;
        const char* line;
    };
    // Each row expects one printed line and a program end. Zero or negative seconds fail the "same
    // or bigger" check, and the buy interval is checked before the sell interval, as the last row
    // shows.
    const Case cases[] = {
        {"3h", "4h", "4h", "Error in veltra config - unsupported  \"candle_length\": \"3h\""},
        {"1H", "4h", "4h", "Error in veltra config - unsupported  \"candle_length\": \"1H\""},
        {"1h", "4H", "4h", "Error in veltra config - \"check_every4buy\": \"4H\" is in wrong format"},
        {"1h", "4h ", "4h", "Error in veltra config - \"check_every4buy\": \"4h \" is in wrong format"},
        {"1h", "", "4h", "Error in veltra config - \"check_every4buy\": \"\" is in wrong format"},
        {"1h", "4h", "4x", "Error in veltra config - \"check_every4sell\": \"4x\" is in wrong format"},
        {"1h", "30m", "4h", "Error in veltra config - \"check_every4buy\": \"30m\" must be the same or bigger as \"candle_length\""},
        {"1h", "0m", "4h", "Error in veltra config - \"check_every4buy\": \"0m\" must be the same or bigger as \"candle_length\""},
        {"1h", "-2h", "4h", "Error in veltra config - \"check_every4buy\": \"-2h\" must be the same or bigger as \"candle_length\""},
        {"1h", "90m", "4h", "Error in veltra config - \"check_every4buy\": \"90m\" must be a multiple of \"candle_length\""},
        {"1h", "4h", "30m", "Error in veltra config - \"check_every4sell\": \"30m\" must be the same or bigger as \"candle_length\""},
        {"1h", "4h", "90m", "Error in veltra config - \"check_every4sell\": \"90m\" must be a multiple of \"candle_length\""},
        // Both intervals wrong: only the buy interval is reported.
        {"1h", "4X", "4Y", "Error in veltra config - \"check_every4buy\": \"4X\" is in wrong format"},
    };
    for (const Case& c : cases) {
        // A fresh clock for each case, so each shows exactly one 3-second pause.
        FakeClock local;
        ScopedClock scoped_local(local);
        ::testing::internal::CaptureStdout();
        int status = 0;
        try {
            StratTimeTable t(c.length, c.buy, c.sell, 10);
            ADD_FAILURE() << "no program end for " << c.line;
        } catch (const ProgramExit& e) {
            status = e.status();
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.line) + "\n");
        EXPECT_NE(status, 0) << "an error end must not report success";
        EXPECT_EQ(local.sleeps(), std::vector<double>{3.0}) << c.line;
    }
}

TEST_F(StratTimeTableTest, MalformedNumberFailsAtOnce) {
    // These texts fail with an exception at once: no message and no pause, unlike a text in the
    // wrong format.
    for (const char* bad : {"1.5h", "h", "4hx4h"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_THROW(StratTimeTable("1h", bad, "4h", 1), std::exception) << bad;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << bad;
    }
    // A day count whose seconds do not fit raises std::out_of_range.
    EXPECT_THROW(StratTimeTable("1h", "999999999999999999d", "4h", 1), std::out_of_range);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(StratTimeTableTest, DebugLines) {
    hlpr_setdebug(1);
    ::testing::internal::CaptureStdout();
    StratTimeTable("1h", "4h", "1d", 5);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nDBG  StratTimeTable\n- candlelength:     '1h'\n- check_every4buy:  '4h'\n- check_every4sell: '1d'\n"
              "- candlelength in secs:     '3600'\n- check_every4buy in secs:  '14400'\n"
              "- check_every4sell in secs: '86400'\n");

    ::testing::internal::CaptureStdout();
    // The three texts are printed before any check, so a failing table still shows them, but the
    // lines in seconds are never reached.
    EXPECT_THROW(StratTimeTable("1h", "4h", "4H", 5), ProgramExit);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nDBG  StratTimeTable\n- candlelength:     '1h'\n- check_every4buy:  '4h'\n- check_every4sell: '4H'\n"
              "Error in veltra config - \"check_every4sell\": \"4H\" is in wrong format\n");
}

}  // namespace
}  // namespace vt
