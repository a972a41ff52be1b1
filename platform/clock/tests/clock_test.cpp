#include "platform/clock/clock.hpp"

#include <gtest/gtest.h>

TEST(Clock, FakeClockMovesOnlyWhenSleptOrAdvanced) {
    vt::FakeClock clock(1000.5);
    EXPECT_EQ(clock.now(), 1000.5);
    EXPECT_EQ(clock.now_seconds(), 1000);
    clock.sleep(2);
    clock.advance(0.5);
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
