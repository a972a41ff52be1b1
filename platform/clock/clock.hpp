#pragma once
// Wall-clock time and sleeping, injected so that tests run the bot's waits in no time.
#include <atomic>
#include <cstdint>
#include <mutex>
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

// The process-wide real clock.
Clock& real_clock();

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
