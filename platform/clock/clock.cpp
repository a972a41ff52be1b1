/*
 * Provides a real clock built on the system clock and thread sleep, and a fake clock whose time,
 * guarded by a mutex, moves only through sleep, advance and set. An atomic pointer selects the
 * process-wide clock, with null standing for the real one. It also formats epoch seconds as local
 * or UTC text: %Y, %m, %d, %H, %M, %S and %% are written directly, and any other format falls back
 * to strftime on the same broken-down time.
 */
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
    // Returns at once for zero or negative durations.
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

namespace {

// The text of `format` for `tm` when it holds only the conversions %Y (years 1000 to 9999), %m,
// %d, %H, %M, %S and %%, as strftime writes them; false (and `out` as it was) for any other.
bool append_numeric_time(std::string& out, const std::tm& tm, const char* format) {
    // Remembers the length so that a rejected format can leave out exactly as it was.
    const std::size_t size = out.size();
    auto two = [&out](int v) {
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
    };
    for (const char* c = format; *c; ++c) {
        if (*c != '%') {
            out += *c;
            continue;
        }
        // Handles a lone '%' at the end of format: c then points at the terminator, which falls to
        // default and rejects the format, so nothing past the end is read.
        switch (*++c) {
            case 'Y': {
                const int year = tm.tm_year + 1900;
                // Leaves years outside 1000..9999 to strftime; break leads to the rejection below.
                if (year < 1000 || year > 9999) break;
                // Writes 2026, for example, as "20" followed by "26".
                two(year / 100);
                two(year % 100);
                continue;
            }
            case 'm': two(tm.tm_mon + 1); continue;
            case 'd': two(tm.tm_mday); continue;
            case 'H': two(tm.tm_hour); continue;
            case 'M': two(tm.tm_min); continue;
            case 'S': two(tm.tm_sec); continue;
            case '%': out += '%'; continue;
            default: break;
        }
        out.resize(size);
        return false;
    }
    return true;
}

}  // namespace

void append_local_time(std::string& out, std::int64_t epoch_seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(epoch_seconds);
    std::tm tm{};
    // Writes a time that localtime_r cannot convert as the plain number.
    if (localtime_r(&t, &tm) == nullptr) {
        out += std::to_string(epoch_seconds);
        return;
    }
    if (append_numeric_time(out, tm, format)) return;
    char buf[128];
    // Appends nothing when strftime returns 0, which it does when the text would not fit in 128
    // bytes.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    out.append(buf, n);
}

std::string utc_time_text(std::int64_t epoch_seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(epoch_seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return std::to_string(epoch_seconds);
    std::string out;
    if (append_numeric_time(out, tm, format)) return out;
    char buf[128];
    return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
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
// Uses null to stand for the real clock.
std::atomic<Clock*> installed_clock{nullptr};
}

Clock& current_clock() {
    Clock* c = installed_clock.load();
    return c ? *c : real_clock();
}

// Stores null when given the real clock, so the real clock always has a single representation.
void set_current_clock(Clock* clock) { installed_clock.store(clock == &real_clock() ? nullptr : clock); }

double FakeClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleep(double seconds) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
    // Records every sleep, including zero and negative ones, but only positive ones move the time.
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
