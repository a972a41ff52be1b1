#include "platform/clock/clock.hpp"

#include <chrono>
#include <ctime>
#include <thread>

namespace vt {

double RealClock::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void RealClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void append_local_time(std::string& out, std::int64_t epoch_seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(epoch_seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        out += std::to_string(epoch_seconds);
        return;
    }
    char buf[128];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    out.append(buf, n);
}

std::string local_time_text(std::int64_t epoch_seconds, const char* format) {
    std::string out;
    append_local_time(out, epoch_seconds, format);
    return out;
}

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

namespace {
std::atomic<Clock*> installed_clock{nullptr};
}

Clock& current_clock() {
    Clock* c = installed_clock.load();
    return c ? *c : real_clock();
}

void set_current_clock(Clock* clock) { installed_clock.store(clock == &real_clock() ? nullptr : clock); }

double FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleep(double seconds) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
    if (seconds > 0) now_ += seconds;
}

void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
}

void FakeClock::set(double t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

std::vector<double> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace vt
