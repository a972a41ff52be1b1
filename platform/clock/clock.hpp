#pragma once
// Wall-clock time and sleeping, injected so that tests run the bot's waits in no time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace vt {

class Clock {
public:
    virtual ~Clock() = default;
    // Epoch seconds with fraction.
    virtual double now() = 0;
    // Whole epoch seconds (truncated).
    std::int64_t now_seconds() { return static_cast<std::int64_t>(now()); }
    virtual void sleep(double seconds) = 0;
};

class RealClock final : public Clock {
public:
    double now() override;
    void sleep(double seconds) override;
};

// Epoch seconds as local time in a strftime format ("%Y%m%d_%H:%M:%S"); the number itself
// when the time cannot be represented.
std::string local_time_text(std::int64_t epoch_seconds, const char* format);
// The same text appended to `out`.
void append_local_time(std::string& out, std::int64_t epoch_seconds, const char* format);
// Epoch seconds as UTC time in a strftime format, whatever the local time zone; the number itself
// when the time cannot be represented.
std::string utc_time_text(std::int64_t epoch_seconds, const char* format);

// The process-wide real clock.
Clock& real_clock();

// The clock that library code uses when no clock is handed to it: the real clock unless a
// test (or a program at start-up) installs another one. Install before threads start.
Clock& current_clock();
void set_current_clock(Clock* clock);  // nullptr restores the real clock

// Installs a clock for the life of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : previous_(&current_clock()) { set_current_clock(&clock); }
    ~ScopedClock() { set_current_clock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* previous_;
};

// A clock that only moves when told to or when slept on; remembers every sleep.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start = 1700000000.0) : now_(start) {}
    double now() override;
    void sleep(double seconds) override;
    void advance(double seconds);
    void set(double t);
    std::vector<double> sleeps() const;

private:
    mutable std::mutex mutex_;
    double now_;
    std::vector<double> sleeps_;
};

}  // namespace vt
