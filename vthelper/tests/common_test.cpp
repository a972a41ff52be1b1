/*
 * Pins the helper's fixed constants and State values, the parsing of the global debug level, and
 * the exception hierarchy that stands outside std::exception.
 */
#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vthelper/vthelper.hpp"

namespace vt {
namespace {

TEST(HelperConstants, Values) {
    EXPECT_STREQ(VTBotVersion, "V0.8.0");
    EXPECT_STREQ(VTBotVersion_long, "Veltrane 08");
    EXPECT_STREQ(BotConfig, "vtbot.ini");
    EXPECT_STREQ(BacktestConfig, "vtbacktest.ini");
    EXPECT_EQ(VTRandomWaitTime, 60);
    // VTBotVersion is a C string, so it joins a std::string with + and formats as plain text under
    // both {0} and {0:s}.
    EXPECT_EQ(std::string("bot (") + VTBotVersion + ")", "bot (V0.8.0)");
    EXPECT_EQ(format("{0} / {0:s}", VTBotVersion), "V0.8.0 / V0.8.0");
}

TEST(HelperState, FixedValuesAndOwnType) {
    // State is a scoped type: its numbers are reached only through an explicit cast, which the
    // checks below use to pin each value.
    static_assert(!std::is_convertible_v<State, int>, "State must not compare with plain numbers");
    EXPECT_EQ(static_cast<int>(State::APIERROR), -5);
    EXPECT_EQ(static_cast<int>(State::COINNOTALLOWED), -4);
    EXPECT_EQ(static_cast<int>(State::BALANCETOLOW), -3);
    EXPECT_EQ(static_cast<int>(State::NOTHING), 0);
    EXPECT_EQ(static_cast<int>(State::STOPPED), 1);
    EXPECT_EQ(static_cast<int>(State::RUNNING), 2);
    EXPECT_EQ(static_cast<int>(State::ENOUGHCOINS), 5);
    EXPECT_EQ(static_cast<int>(State::ORDERFILLED), 6);
    EXPECT_EQ(static_cast<int>(State::ORDERPARTIALLY), 7);
    EXPECT_EQ(static_cast<int>(State::ORDEROPEN), 8);
    EXPECT_EQ(static_cast<int>(State::COINALLOWED), 9);
}

class HelperDebug : public ::testing::Test {
protected:
    // The debug level is global, so each test resets it to 0; the next test's first check relies
    // on this.
    void TearDown() override { hlpr_setdebug(0); }
};

// Text is trimmed and may be negative; a floating value is cut toward zero, so 6.9 gives 6 and
// -1.5 gives -1.
TEST_F(HelperDebug, StartsAtZeroAndReadsWholeNumbers) {
    EXPECT_EQ(hlpr_getdebug(), 0);
    hlpr_setdebug("2");
    EXPECT_EQ(hlpr_getdebug(), 2);
    hlpr_setdebug(" 4 ");
    EXPECT_EQ(hlpr_getdebug(), 4);
    hlpr_setdebug("-3");
    EXPECT_EQ(hlpr_getdebug(), -3);
    hlpr_setdebug(7);
    EXPECT_EQ(hlpr_getdebug(), 7);
    hlpr_setdebug(6.9);
    EXPECT_EQ(hlpr_getdebug(), 6);
    hlpr_setdebug(-1.5);
    EXPECT_EQ(hlpr_getdebug(), -1);
}

TEST_F(HelperDebug, BadTextFailsAndKeepsLevel) {
    hlpr_setdebug(3);
    // A decimal, empty, word or trailing-letter text throws ParseError and leaves the previous
    // level 3 in place.
    for (const char* bad : {"4.0", "", "three", "4x"}) {
        EXPECT_THROW(hlpr_setdebug(bad), ParseError) << bad;
        EXPECT_EQ(hlpr_getdebug(), 3) << bad;
    }
}

TEST(HelperExceptions, NotOrdinaryErrorsAndCarryMessage) {
    // SystemException and its subclasses do not derive from std::exception, so an ordinary-error
    // handler lets them through, as the nested try below shows.
    static_assert(!std::is_base_of_v<std::exception, SystemException>);
    static_assert(std::is_base_of_v<SystemException, DependencyException>);
    static_assert(std::is_base_of_v<SystemException, OperationalException>);
    static_assert(std::is_base_of_v<SystemException, NetworkException>);
    static_assert(std::is_base_of_v<SystemException, DiffPeriodsException>);

    // An ordinary-error handler lets it pass; a catch-all stops it.
    bool passed = false;
    try {
        try {
            throw OperationalException("Exchange foo is not supported");
        } catch (const std::exception&) {
            FAIL() << "caught as ordinary error";
        }
    } catch (...) {
        passed = true;
    }
    EXPECT_TRUE(passed);

    try {
        throw OperationalException("Exchange foo is not supported");
    } catch (const SystemException& e) {
        EXPECT_STREQ(e.what(), "Exchange foo is not supported");
        EXPECT_TRUE(e.has_message());
        EXPECT_STREQ(e.name(), "OperationalException");
    }
    try {
        // Without a message, what() is empty and has_message() is false, while name() still gives
        // the class name.
        throw DiffPeriodsException();
    } catch (const SystemException& e) {
        EXPECT_STREQ(e.what(), "");
        EXPECT_FALSE(e.has_message());
        EXPECT_STREQ(e.name(), "DiffPeriodsException");
    }
}

}  // namespace
}  // namespace vt
