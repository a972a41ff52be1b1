#pragma once
// Fixture of the in-process bot tests: the fake world, a fake clock installed for the whole
// test, the test strategy registered, console capture, and the bot module's state reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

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

class BotTest : public ::testing::Test {
protected:
    // 30 minutes and 7 seconds after a full hour, 200 hours after the first fake candle.
    static constexpr std::int64_t kStart = BotWorld::kFirstCandle + 200 * 3600 + 1807;

    BotTest() : clock(static_cast<double>(kStart)), scoped(clock) { register_test_strategy(); }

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
    ScopedClock scoped;
    BotWorld world;
    std::shared_ptr<log::MemoryHandler> memlog;
};

}  // namespace vt::testing
