// Writes the bundled sample market: hourly candle files of BTC/USDT and eight made-up coins
// quoted in BTC from 2026-01-01 00:00 to 2026-05-31 23:00 UTC, in the backtester's candle-file
// format and under the names its candle loader looks for.
//
//   gen_sample_market [directory]      (default: examples/data)
//
// Every price follows one market-wide sequence of flat, rising and falling phases, with a seeded
// random deviation that wanders around that path (the project's MT19937 generator, fixed seeds);
// prices are whole ticks (0.01 USDT, 1 satoshi), volumes grow with the size of the move. Only additions, multiplications and
// divisions of doubles are used, and the dates are written in UTC whatever the machine's time
// zone, so the files come out the same byte for byte on every run.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "platform/random/random.hpp"
#include "platform/text/format.hpp"
#include "vtbacktest/candles.hpp"

namespace {

constexpr std::int64_t kFirst = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kCandles = 151 * 24;  // to 2026-05-31 23:00:00 UTC
constexpr std::uint64_t kSeed = 20260101;

// The market's phases: length in days, the hourly drift of BTC in USDT, and the volume factor.
struct Phase {
    std::int64_t days;
    double drift;
    double volume;
};
const std::vector<Phase> kPhases = {
    {18, 0.0, 0.9},       // flat
    {27, 0.0004, 1.3},    // rising
    {15, 0.0, 0.9},       // flat
    {25, -0.0004, 1.2},   // falling
    {15, 0.0, 0.9},       // flat
    {25, 0.0005, 1.4},    // rising
    {15, -0.0008, 1.7},   // falling fast
    {11, 0.0, 1.0},       // flat
};

struct Market {
    const char* pair;
    double start;      // first open
    double ticks;      // ticks per unit of the quote currency
    double vol_ticks;  // volume steps per unit
    double sigma;      // size of the hourly random moves
    double beta;       // share of the market's drift (a coin's BTC price moves with it)
    double volume;     // typical hourly volume in the quote currency
};
const std::vector<Market> kMarkets = {
    {"BTC/USDT", 68000.0, 100.0, 100.0, 0.005, 1.0, 40000000.0},
    {"ALFA/BTC", 0.0521, 1e8, 1e4, 0.006, 0.8, 45.0},
    {"BRAVO/BTC", 0.00312, 1e8, 1e4, 0.008, 1.2, 12.0},
    {"CHARLIE/BTC", 0.000845, 1e8, 1e4, 0.009, 1.5, 6.0},
    {"DELTA/BTC", 0.0146, 1e8, 1e4, 0.007, 1.0, 20.0},
    {"ECHO/BTC", 0.000412, 1e8, 1e4, 0.010, 1.8, 4.0},
    {"FOXTROT/BTC", 0.00693, 1e8, 1e4, 0.007, 0.6, 15.0},
    {"GOLF/BTC", 0.00108, 1e8, 1e4, 0.009, 1.3, 5.0},
    {"HOTEL/BTC", 0.000231, 1e8, 1e4, 0.010, 2.0, 3.0},
};

const Phase& phase_of(std::int64_t candle) {
    std::int64_t day = candle / 24;
    for (const Phase& p : kPhases) {
        if (day < p.days) return p;
        day -= p.days;
    }
    return kPhases.back();
}

// A value rounded to whole ticks, as the shortest text of that many ticks (always above zero).
double to_ticks(double value, double ticks) {
    const double whole = std::nearbyint(value * ticks);
    return (whole < 1.0 ? 1.0 : whole) / ticks;
}

// About normally distributed, mean 0 and variance 1: twelve uniform draws less 6.
double standard_move(vt::Random& rng) {
    double sum = 0.0;
    for (int k = 0; k < 12; ++k) sum += rng.random();
    return sum - 6.0;
}

vt::CandleFileRows walk(const Market& m, std::uint64_t seed) {
    vt::Random rng(seed);
    const double own_drift = (rng.random() - 0.5) * 0.0001;  // each coin's own tendency
    vt::CandleFileRows rows;
    rows.reserve(kCandles);
    // The price is a trend path through the phases times (1 + a deviation that wanders around 0).
    double path = m.start;
    double deviation = 0.0;
    double open = to_ticks(m.start, m.ticks);
    for (std::int64_t k = 0; k < kCandles; ++k) {
        const Phase& phase = phase_of(k);
        path = path * (1.0 + m.beta * phase.drift + own_drift);
        const double shock = m.sigma * standard_move(rng);
        deviation = 0.985 * deviation + shock;
        const double close = to_ticks(path * (1.0 + deviation), m.ticks);
        const double top = open > close ? open : close;
        const double bottom = open < close ? open : close;
        const double high = to_ticks(top * (1.0 + rng.random() * 1.5 * m.sigma), m.ticks);
        const double low = to_ticks(bottom * (1.0 - rng.random() * 1.5 * m.sigma), m.ticks);
        const double size = (close - open) / open;
        const double volume = to_ticks(m.volume * phase.volume * (0.6 + 0.8 * rng.random()) *
                                           (1.0 + 25.0 * (size < 0.0 ? -size : size)),
                                       m.vol_ticks);
        rows.push_back({std::to_string(kFirst + k * kHour), vt::repr(open), vt::repr(high < top ? top : high),
                        vt::repr(low > bottom ? bottom : low), vt::repr(close), vt::repr(volume)});
        open = close;
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
        std::cerr << "usage: gen_sample_market [directory]   (default: examples/data)\n";
        return argc > 2 ? 2 : 0;
    }
    const std::string dir = argc == 2 ? argv[1] : "examples/data";
    ::setenv("TZ", "UTC", 1);  // the date column in UTC, whatever the machine's time zone
    ::tzset();
    try {
        std::filesystem::create_directories(dir);
        for (std::size_t k = 0; k < kMarkets.size(); ++k) {
            vt::CandleFileRows rows = walk(kMarkets[k], kSeed + k);
            const std::string file = vt::vt_candlefilename(dir, kMarkets[k].pair, "1h");
            vt::vt_writecandlefile(file, rows);
            std::cout << "wrote " << file << " (" << rows.size() << " candles)\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "gen_sample_market: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
