/*
 * Shared helpers for the backtester. It keeps the module's debug level in an atomic. It formats
 * candle times as text and maps pair names to the coin part of a file name. In btdetail, it
 * converts doubles and adds or subtracts int64 values, throwing instead of wrapping, and turns a
 * noted signal into RunInterrupted.
 */
#include "vtbacktest/common.hpp"

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/clock/clock.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/thread/signalhold.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {
namespace {
// Set once by the driver at start-up; atomic so that readers on other threads see no race.
std::atomic<int> dbg_module{0};

// Only ASCII letters and digits pass, so a coin can never carry '/', '.' or another path
// character; an empty text fails too.
bool is_coin_symbol(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}
}  // namespace

// A text that parse_int refuses throws before the int64 overload runs, so the stored level stays
// as it was.
void vt_setdebug(std::string_view debug) { vt_setdebug(parse_int(debug)); }

void vt_setdebug(std::int64_t debug) {
    // Example: 3000000000 lies above the int maximum and throws here, before the store.
    if (debug < std::numeric_limits<int>::min() || debug > std::numeric_limits<int>::max())
        throw std::out_of_range(format("debug level {} out of range", debug));
    dbg_module = static_cast<int>(debug);
}

int vt_getdebug() { return dbg_module.load(std::memory_order_relaxed); }

std::string candle_time_text(std::int64_t epoch_seconds) {
    const std::string number = std::to_string(epoch_seconds);
    const std::string date = utc_time_text(epoch_seconds, "%Y-%m-%d %H:%M");
    // A time beyond the calendar's reach stays a number.
    return date == number ? number : format("{} ({} UTC)", number, date);
}

std::string file_coin(std::string_view pairname, std::string_view btc_pair, std::string_view btc_suffix) {
    if (pairname == btc_pair) return {};
    // Example: "ETH/BTC" with suffix "/BTC" gives "ETH"; "/BTC" alone fails the size test.
    if (pairname.size() > btc_suffix.size() && pairname.ends_with(btc_suffix)) {
        const std::string_view coin = pairname.substr(0, pairname.size() - btc_suffix.size());
        if (is_coin_symbol(coin)) return std::string(coin);
    }
    throw PairNameError(format("the pair name '{}' cannot name a file: the backtester takes BTC/USDT and coins of "
                               "letters and digits quoted in BTC, such as ETH/BTC",
                               pairname));
}

namespace btdetail {

void print(std::string_view text) { console_line(text); }

std::int64_t whole(double value, const char* what) {
    // 2^63 as a double; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    // -kLimit is exactly the int64 minimum, so it passes; NaN and infinities are refused.
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit)
        throw std::out_of_range(format("{} {} is no whole number in range", what, repr(value)));
    // trunc rounds toward zero: -2.7 gives -2.
    return static_cast<std::int64_t>(std::trunc(value));
}

void stop_if_signalled() {
    // A nonzero number is the signal noted; throwing unwinds the run at this checkpoint.
    if (const int signum = SignalHold::noted().load(std::memory_order_relaxed); signum != 0) throw RunInterrupted{signum};
}

std::int64_t add(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r;
    // On overflow the builtin leaves a wrapped value in r, which the throw keeps from any caller.
    if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error(format("{} out of range", what));
    return r;
}

std::int64_t sub(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw std::overflow_error(format("{} out of range", what));
    return r;
}

}  // namespace btdetail
}  // namespace vt
