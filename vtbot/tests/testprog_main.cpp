// The bot program as the process tests run it: the real program entry with the test strategy
// registered as "teststrat" in place of the product's strategies. With the
// environment variable VTBOT_TEST_FAKECLOCK=1 every sleep passes at once and moves the
// program's clock on instead, so start-up errors end without their waits.
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock/clock.hpp"
#include "vtbot/botmain.hpp"
#include "vtbot/tests/test_strategy.hpp"

namespace {

class FastClock final : public vt::Clock {
public:
    double now() override {
        std::lock_guard lock(mutex_);
        return vt::real_clock().now() + offset_;
    }
    void sleep(double seconds) override {
        {
            std::lock_guard lock(mutex_);
            if (seconds > 0) offset_ += seconds;
        }
        std::this_thread::yield();
    }

private:
    std::mutex mutex_;
    double offset_ = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
    static FastClock fast;
    const char* fake = std::getenv("VTBOT_TEST_FAKECLOCK");
    if (fake && std::string(fake) == "1") vt::set_current_clock(&fast);
    vt::testing::register_test_strategy();
    return vt::vtbot_program(argc, argv);
}
