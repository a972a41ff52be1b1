#pragma once
// Fixture of the in-process bot tests: the fake world, a fake clock installed for the whole
// test, the test strategy registered, console capture, and the bot module's state reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock/clock.hpp"
#include "platform/log/log.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/tests/bot_world.hpp"
#include "vtbot/tests/test_strategy.hpp"
#include "vtbot/vtbot.hpp"

namespace vt::testing {

// Captures what the process writes to its standard output.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
        active_ = true;
    }
    ~StdoutCapture() {
        if (active_) take();
    }
    std::string take() {
        std::cout.flush();
        std::fflush(stdout);
        active_ = false;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool active_ = false;
};

// Number of times `part` occurs in `text`.
inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// The clock of the in-process bot tests: the fixture's fake clock, guarded against a bot that
// runs on where the test expected it to end (a start that was to be refused, a stop that did
// not come). A bot that runs on sleeps on this clock in its command wait, cycle after cycle.
// Once the test's thread has slept `limit_seconds` on it, the test fails, and every later
// sleep of that thread throws RunGuard::Stop: the worker ends its run on it as on any failed
// cycle, the start as on any failure. The test then ends within moments, not at its time-out.
// Sleeps of other threads (the Telegram client's) only pass.
class RunGuard final : public Clock {
public:
    // No std::exception: the handlers for ordinary errors let it pass.
    struct Stop {};

    RunGuard(Clock& inner, double limit_seconds)
        : inner_(inner), limit_(limit_seconds), owner_(std::this_thread::get_id()) {}

    double now() override { return inner_.now(); }
    void sleep(double seconds) override {
        inner_.sleep(seconds);
        if (std::this_thread::get_id() != owner_) return;
        if (seconds > 0) slept_ += seconds;
        if (slept_ < limit_) return;
        if (!tripped_) {
            tripped_ = true;
            ADD_FAILURE() << "the bot slept " << slept_ << " s on the test's clock, more than the " << limit_
                          << " s the test allows: it ran on where the test expected it to end, and is ended";
        }
        throw Stop{};
    }
    double slept() const { return slept_; }

private:
    Clock& inner_;
    double limit_;
    std::thread::id owner_;
    double slept_ = 0.0;
    bool tripped_ = false;
};

class BotTest : public ::testing::Test {
protected:
    // 30 minutes and 7 seconds after a full hour, 200 hours after the first fake candle.
    static constexpr std::int64_t kStart = BotWorld::kFirstCandle + 200 * 3600 + 1807;

    // What the bots of a test sleep in all on the test's clock, at most: two days, ten times what
    // the longest test needs.
    static constexpr double kSleepLimit = 2 * 86400.0;

    BotTest() : clock(static_cast<double>(kStart)), guard(clock, kSleepLimit), scoped(guard) {
        register_test_strategy();
    }

    void SetUp() override {
        botmodule::reset_signals();
        botmodule::vtbot = nullptr;
        botmodule::exitcode = 0;
        botmodule::dbg_module = 0;
        memlog = std::make_shared<log::MemoryHandler>();
        log::get_logger().set_level(log::DEBUG);
        log::add_handler(memlog);
    }
    void TearDown() override {
        log::remove_handler(memlog);
        botmodule::reset_signals();
        botmodule::vtbot = nullptr;
        botmodule::exitcode = 0;
        botmodule::dbg_module = 0;
    }

    // The log records of the test as "LEVEL: message".
    std::string logtext() const {
        std::string out;
        for (const auto& line : memlog->lines()) out += line + "\n";
        return out;
    }

    std::unique_ptr<VTBot> make_bot(IniData& config) { return std::make_unique<VTBot>(config, "test.ini"); }

    FakeClock clock;
    RunGuard guard;
    ScopedClock scoped;
    BotWorld world;
    std::shared_ptr<log::MemoryHandler> memlog;
};

}  // namespace vt::testing
