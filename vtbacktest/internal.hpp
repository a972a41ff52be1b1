#pragma once
// Helpers shared by the sources of the backtester library; not part of its interface.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace vt::btdetail {

// Prints one line (text + "\n") to standard output and flushes it.
void print(std::string_view text);

// A double cut toward zero to a whole number; a value that is not finite or does not fit is an
// error (std::out_of_range naming `what`).
std::int64_t whole(double value, const char* what);

// Exact comparisons of a whole number with a double (false when the double is nan).
inline bool less(std::int64_t a, double b) { return static_cast<long double>(a) < static_cast<long double>(b); }
inline bool less(double a, std::int64_t b) { return static_cast<long double>(a) < static_cast<long double>(b); }
inline bool less_equal(double a, std::int64_t b) { return static_cast<long double>(a) <= static_cast<long double>(b); }
inline bool less_equal(std::int64_t a, double b) { return static_cast<long double>(a) <= static_cast<long double>(b); }

// RunInterrupted (carrying the signal) once a signal held by a SignalHold was noted: long work
// that runs while the runs' hold is in place (the trend caches read between the test intervals,
// say) looks at this between its pieces, so that the signal need not wait for all of it.
void stop_if_signalled();

// The bytes of the heap block that holds `bytes` (the C library's: 8 bytes of its own, in steps
// of 16, at least 32).
inline double heap_block(double bytes) { return std::max(32.0, std::ceil((bytes + 8.0) / 16.0) * 16.0); }

// a + b and a - b, std::overflow_error naming `what` when the result does not fit.
std::int64_t add(std::int64_t a, std::int64_t b, const char* what);
std::int64_t sub(std::int64_t a, std::int64_t b, const char* what);

}  // namespace vt::btdetail
