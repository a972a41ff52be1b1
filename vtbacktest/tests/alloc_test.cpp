// What a run allocates: its steps allocate nothing of their own when no file is written (a run over
// 200 candles makes exactly as many allocations as one over 20; the strategy here allocates
// nothing either), and a shortage of memory at any point of a run leaves no file and no open
// descriptor behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <new>

#include "testsupport/alloc_counter.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/runfiles.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/scripted_strategy.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Checks that find nothing to do, and allocate nothing for it.
class SilentStrategy : public bttest::ScriptedStrategy {
public:
    TradeOrderList strat_checkstoploss(const PairList&, const std::string&, std::ostream*) override { return {}; }
    std::optional<TradeOrderList> strat_execute(PairDict&, const std::string&, std::ostream*) override {
        return std::nullopt;
    }
};

// A market of four pairs over 240 hourly candles, the silent strategy and a parameter set.
struct SilentRun {
    static constexpr PriceMatrix::Index kRows = 240, kCoins = 4;
    PriceMatrix m{kRows, kCoins};
    CandleDataMap candledata;
    CandleDataBtcMap candledata_btc;
    PairList pairs;
    SilentStrategy strat;
    BacktestState state;
    RunContext ctx;
    ParamSet ps;

    SilentRun() {
        const std::vector<std::string> names = {"BTC/USDT", "AAA/BTC", "BBB/BTC", "CCC/BTC"};
        for (PriceMatrix::Index k = 0; k < kCoins; ++k) {
            const std::string& name = names[static_cast<std::size_t>(k)];
            for (PriceMatrix::Index r = 0; r < kRows; ++r) {
                const double ts = 1767225600.0 + 3600.0 * static_cast<double>(r);
                const double close = k == 0 ? 40000 + 500 * std::sin(0.1 * static_cast<double>(r))
                                            : 0.001 * static_cast<double>(k) * (1.1 + std::cos(0.05 * static_cast<double>(r)));
                m(r, 0) = ts;
                m(r, PriceMatrix::col_btc(k)) = k == 0 ? 1.0 : close;
                m(r, PriceMatrix::col_usdt(k)) = k == 0 ? close : close * m(r, 2);
                m(r, PriceMatrix::col_volume(k)) = 100.0 + static_cast<double>(r % 7);
                candledata[name].push_back({ts, close, 100.0});
                candledata_btc[name].push_back({ts, close, close, close, close, 100.0});
            }
            pairs.push_back(std::make_shared<VTPair>(name, 1, nlohmann::json::object()));
        }
        state.coinprices = &m;
        state.candledata = &candledata;
        state.candledata_btc = &candledata_btc;
        state.strat = &strat;
        state.medianvolume = 1000.0;
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"idx", "1"}, {"sl_usage", "yes"}, {"market_bull_trend", "0.5"}, {"market_side_trend", "0.0"},
                 {"market_bear_trend", "-0.5"}, {"trend_short_min_r2", "0.8"}, {"trend_short_drop_limit", "-2.0"},
                 {"candle_length", "1h"}, {"check_every4buy", "2h"}, {"check_every4sell", "1h"}, {"len_max", "24"}})
            ps.insert_or_assign(k, ConfigValue(v));
    }

    BacktestResult run(std::int64_t steps, std::int64_t use_csvlogfiles) {
        return dobacktest(state, ctx, "a", 0, ps, 1000.0, pairs, 24, 24 + steps, "x__[t]_[i]", use_csvlogfiles, 1);
    }
};

TEST(BacktestSteps, AllocateNothing) {
    SilentRun r;
    std::streambuf* console = std::cout.rdbuf(nullptr);
    auto allocations = [&](std::int64_t steps) {
        const long before = testsupport::allocations();
        r.run(steps, 0);
        return testsupport::allocations() - before;
    };
    allocations(200);  // the pairs' arrays grow to their size once
    const long long_run = allocations(200);
    const long short_run = allocations(20);
    std::cout.rdbuf(console);
    EXPECT_EQ(long_run, short_run);
    EXPECT_GT(short_run, 0);
}

// The number of the process's open file descriptors.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A run whose files are temporary files (as on the workers and one thread) meets no memory from
// its k-th allocation on, for every k up to a whole run's: whatever failed, the files it made are
// closed and removed, nothing else is left, and the failure is an ordinary std::bad_alloc.
TEST(BacktestFiles, NoMemoryAtAnyPointLeavesNoFile) {
    bttest::TempWorkDir dir;
    SilentRun r;
    std::streambuf* console = std::cout.rdbuf(nullptr);
    // A whole run's allocations (the second run: the pairs' arrays grow to their size once).
    long whole = 0;
    for (int pass = 0; pass < 2; ++pass) {
        TempRunFiles temps(0);
        r.state.runfile_temps = &temps;
        const long before = testsupport::allocations();
        r.run(20, 1);
        whole = testsupport::allocations() - before;
        r.state.runfile_temps = nullptr;
    }
    ASSERT_GT(whole, 0);
    const std::size_t descriptors = open_descriptors();
    long failed = 0;
    for (long k = 0; k <= whole; ++k) {
        SCOPED_TRACE(k);
        try {
            TempRunFiles temps(0);
            r.state.runfile_temps = &temps;
            testsupport::g_allocations_left = k;
            r.run(20, 1);
            testsupport::g_allocations_left = -1;
        } catch (const std::bad_alloc&) {
            testsupport::g_allocations_left = -1;
            ++failed;
        }
        r.state.runfile_temps = nullptr;
        EXPECT_TRUE(fs::is_empty(".")) << fs::directory_iterator(".")->path();
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    std::cout.rdbuf(console);
    EXPECT_GT(failed, 0);
}

}  // namespace
}  // namespace vt
