/*
 * Checks that the fake clock moves only when slept on or advanced, that the real clock reads epoch
 * seconds and that ScopedClock installs a clock and then restores the real one. The time-text
 * tests compare against strftime and localtime_r directly. They set TZ to Europe/Berlin, then
 * restore the caller's TZ or unset it, calling tzset after each change.
 */
#include "platform/clock/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

TEST(Clock, FakeClockMovesOnlyWhenSleptOrAdvanced) {
    vt::FakeClock clock(1000.5);
    EXPECT_EQ(clock.now(), 1000.5);
    // Expects now_seconds to truncate 1000.5 to 1000.
    EXPECT_EQ(clock.now_seconds(), 1000);
    clock.sleep(2);
    clock.advance(0.5);
    // Expects 1000.5 + 2 slept + 0.5 advanced = 1003.0, with only the sleep recorded.
    EXPECT_EQ(clock.now(), 1003.0);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{2.0});
}

TEST(Clock, RealClockIsEpochSeconds) {
    double t = vt::real_clock().now();
    EXPECT_GT(t, 1.6e9);
}

TEST(Clock, ScopedClockInstallsAndRestores) {
    vt::FakeClock fake(5.0);
    {
        vt::ScopedClock scope(fake);
        vt::current_clock().sleep(3);
        EXPECT_EQ(vt::current_clock().now(), 8.0);
    }
    EXPECT_EQ(&vt::current_clock(), &vt::real_clock());
}

// Local time texts as strftime writes them, the numeric conversions written directly included:
// random times from year 1 to 9999 in every form the programs use and a few others.
TEST(Clock, LocalTimeTextIsStrftimes) {
    const char* previous = std::getenv("TZ");
    // Copies the value, since setenv may overwrite the string getenv pointed to.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Europe/Berlin", 1);  // daylight-saving time as well
    ::tzset();
    std::mt19937_64 rng(7);
    // Includes "%a", "%y", "%" and "%Y%", which the direct writer rejects, so they exercise the
    // strftime fallback; "" must give empty text.
    const char* formats[] = {"%Y%m%d_%H:%M:%S", "%Y%m%d_%H:%M", "%d-%m-%Y", "%Y-%m-%d %H:%M:%S", "100%% %Y",
                             "%a %d.%m.%Y", "%y%m%d", "", "%", "%Y%"};
    for (int i = 0; i < 20000; ++i) {
        // Uses 315537897600 seconds, the span of years 1 through 9999, and -62135596800, which is
        // 0001-01-01 00:00 UTC; years below 1000 also take the fallback.
        const std::int64_t t = static_cast<std::int64_t>(rng() % 315537897600ULL) - 62135596800LL;  // years 1..9999
        const char* format = formats[i % std::size(formats)];
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        ASSERT_NE(localtime_r(&tt, &tm), nullptr);
        char buf[128];
        const std::string want(buf, std::strftime(buf, sizeof buf, format, &tm));
        // Starts from "head" to check that appending keeps existing text, including after a
        // rejected format rolls back.
        std::string got = "head";
        vt::append_local_time(got, t, format);
        ASSERT_EQ(got, "head" + want) << t << " '" << format << "'";
        ASSERT_EQ(vt::local_time_text(t, format), want);
    }
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(Clock, UtcTimeTextIgnoresTheLocalZone) {
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    EXPECT_EQ(vt::utc_time_text(1767225600, "%Y-%m-%d %H:%M"), "2026-01-01 00:00");
    // Expects Berlin to read one hour later, at UTC+1 in January.
    EXPECT_EQ(vt::local_time_text(1767225600, "%Y-%m-%d %H:%M"), "2026-01-01 01:00");
    EXPECT_EQ(vt::utc_time_text(1751328000, "%Y-%m-%d %H:%M UTC"), "2025-07-01 00:00 UTC");
    // Checks the second before the epoch, a negative input.
    EXPECT_EQ(vt::utc_time_text(-1, "%Y-%m-%d %H:%M:%S"), "1969-12-31 23:59:59");
    if (previous) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}
