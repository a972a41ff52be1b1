#pragma once
// Hourly candles of a scripted market for the bot's MA3 tests: straight-line closes that end in a
// chosen price, as fake-exchange candles.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "testsupport/fake_exchange.hpp"

namespace vt::testing {

// n closes ending in `last`: constant for the first n - linear, then changing by `pct` per cent
// of `last` per candle.
inline std::vector<double> ma3_closes(int n, int linear, double last, double pct) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(last * (1.0 - pct / 100.0 * std::min(n - 1 - i, linear - 1)));
    return out;
}

// Hourly candles of these closes (open, high and low equal to the close) from `first` on.
inline std::vector<FakeExchange::Candle> ma3_candles(const std::vector<double>& closes, std::int64_t first,
                                                     double volume) {
    std::vector<FakeExchange::Candle> out;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const double c = closes[i];
        out.push_back({(first + 3600 * static_cast<std::int64_t>(i)) * 1000, c, c, c, c, volume});
    }
    return out;
}

}  // namespace vt::testing
