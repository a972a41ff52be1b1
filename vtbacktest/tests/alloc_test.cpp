// A run's steps allocate nothing of their own when no file is written: a run over 200 candles
// makes exactly as many allocations as one over 20 (the strategy here allocates nothing either).
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include "testsupport/alloc_counter.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/tests/scripted_strategy.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {
namespace {

// Checks that find nothing to do, and allocate nothing for it.
class SilentStrategy : public bttest::ScriptedStrategy {
public:
    TradeOrderList strat_checkstoploss(const PairList&, const std::string&, std::ostream*) override { return {}; }
    std::optional<TradeOrderList> strat_execute(PairDict&, const std::string&, std::ostream*) override {
        return std::nullopt;
    }
};

TEST(BacktestSteps, AllocateNothing) {
    constexpr PriceMatrix::Index kRows = 240, kCoins = 4;
    const std::vector<std::string> names = {"BTC/USDT", "AAA/BTC", "BBB/BTC", "CCC/BTC"};
    PriceMatrix m(kRows, kCoins);
    CandleDataMap candledata;
    CandleDataBtcMap candledata_btc;
    PairList pairs;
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
    SilentStrategy strat;
    BacktestState state;
    state.coinprices = &m;
    state.candledata = &candledata;
    state.candledata_btc = &candledata_btc;
    state.strat = &strat;
    state.medianvolume = 1000.0;
    RunContext ctx;
    ParamSet ps;
    for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
             {"idx", "1"}, {"sl_usage", "yes"}, {"market_bull_trend", "0.5"}, {"market_side_trend", "0.0"},
             {"market_bear_trend", "-0.5"}, {"trend_short_min_r2", "0.8"}, {"trend_short_drop_limit", "-2.0"},
             {"candle_length", "1h"}, {"check_every4buy", "2h"}, {"check_every4sell", "1h"}, {"len_max", "24"}})
        ps.insert_or_assign(k, ConfigValue(v));

    std::streambuf* console = std::cout.rdbuf(nullptr);
    auto allocations = [&](std::int64_t steps) {
        const long before = testsupport::allocations();
        dobacktest(state, ctx, "a", 0, ps, 1000.0, pairs, 24, 24 + steps, "x", 0, 1);
        return testsupport::allocations() - before;
    };
    allocations(200);  // the pairs' arrays grow to their size once
    const long long_run = allocations(200);
    const long short_run = allocations(20);
    std::cout.rdbuf(console);
    EXPECT_EQ(long_run, short_run);
    EXPECT_GT(short_run, 0);
}

}  // namespace
}  // namespace vt
