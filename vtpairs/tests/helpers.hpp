#pragma once
// Shared helpers of the vtpairs tests.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vtpairs/vtpair.hpp"

namespace vt::testhelp {

inline const std::map<std::string, std::string> kNoMarkets;

// Sets the debug level of all pairs for one test and restores 0 afterwards.
class DebugLevel {
public:
    explicit DebugLevel(int level) { VTPair::setdebug(level); }
    ~DebugLevel() { VTPair::setdebug(0); }
};

// Console output of a piece of code.
template <typename Fn>
std::string console_of(Fn&& fn) {
    ::testing::internal::CaptureStdout();
    try {
        fn();
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
    return ::testing::internal::GetCapturedStdout();
}

// A candle row: time stamp, open, high, low, close, volume.
inline std::vector<double> candle(double ts, double open, double high, double low, double close, double volume) {
    return {ts, open, high, low, close, volume};
}

// Candle rows with time stamps ts0, ts0 + step, ...; close = base + i, open/high/low around it,
// volume = 100 + i.
inline std::vector<std::vector<double>> candles(double ts0, double step, int count, double base) {
    std::vector<std::vector<double>> out;
    for (int i = 0; i < count; ++i) {
        const double c = base + i;
        out.push_back(candle(ts0 + step * i, c - 0.5, c + 1.0, c - 1.0, c, 100.0 + i));
    }
    return out;
}

}  // namespace vt::testhelp
