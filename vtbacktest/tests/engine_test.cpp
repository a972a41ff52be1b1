// The backtest engine on a small fixed market: three pairs (BTC/USDT, AAA/BTC, BBB/BTC), 24
// hourly candles from 2026-01-01 00:00 UTC, a look-back of 3 candles, the test interval rows 4
// to 20, and a scripted strategy. The expected run protocol, run log and console were worked out
// independently of this code, from the written rules, and are kept under tests/data/engine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/scripted_strategy.hpp"
#include "vthelper/common.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {
namespace {

using bttest::console_of;
using bttest::DebugLevel;
using bttest::read_file;
using bttest::ScriptedStrategy;
using bttest::TempWorkDir;
namespace fs = std::filesystem;

constexpr std::int64_t kTs0 = 1767225600;  // 2026-01-01 00:00 UTC
const std::vector<double> kBtc = {40000, 40100, 40250, 40200, 40400, 40500, 40800, 41000, 40700, 40300, 39800, 39500,
                                  39900, 40200, 40600, 41200, 41500, 41300, 41000, 40900, 41100, 41400, 41600, 41800};
const std::vector<double> kAaa = {0.00100, 0.00102, 0.00101, 0.00103, 0.00105, 0.00104, 0.00106, 0.00110,
                                  0.00112, 0.00108, 0.00104, 0.00100, 0.00103, 0.00107, 0.00111, 0.00115,
                                  0.00118, 0.00116, 0.00120, 0.00122, 0.00121, 0.00125, 0.00127, 0.00130};
const std::vector<double> kBbb = {0.000500, 0.000505, 0.000510, 0.000508, 0.000512, 0.000515, 0.000511, 0.000505,
                                  0.000498, 0.000490, 0.000480, 0.000470, 0.000465, 0.000460, 0.000462, 0.000458,
                                  0.000455, 0.000450, 0.000452, 0.000449, 0.000447, 0.000445, 0.000440, 0.000438};

std::int64_t T(std::int64_t row) { return kTs0 + 3600 * row; }

// The price matrix, the candle lists and the pairs of a market: closes in BTC per coin (BTC/USDT
// first, its "closes" the USDT prices), volume 1000 (k + 1) + 10 r unless given.
struct Market {
    PriceMatrix coinprices;
    CandleDataMap candledata;
    CandleDataBtcMap candledata_btc;
    PairList pairs;

    Market(const std::vector<std::string>& names, const std::vector<std::vector<double>>& closes,
           std::int64_t period = 3600, std::vector<std::vector<double>> volumes = {}) {
        const auto rows = static_cast<PriceMatrix::Index>(closes[0].size());
        const auto coins = static_cast<PriceMatrix::Index>(names.size());
        coinprices = PriceMatrix(rows, coins);
        for (PriceMatrix::Index k = 0; k < coins; ++k) {
            const std::string& name = names[static_cast<std::size_t>(k)];
            CandleCloseRows& rows_c = candledata[name];
            CandleOhlcvRows& rows_o = candledata_btc[name];
            for (PriceMatrix::Index r = 0; r < rows; ++r) {
                const double ts = static_cast<double>(kTs0 + period * r);
                const double close = closes[static_cast<std::size_t>(k)][static_cast<std::size_t>(r)];
                const double btc = closes[0][static_cast<std::size_t>(r)];
                const double volume = volumes.empty() ? 1000.0 * static_cast<double>(k + 1) + 10.0 * static_cast<double>(r)
                                                      : volumes[static_cast<std::size_t>(k)][static_cast<std::size_t>(r)];
                coinprices(r, 0) = ts;
                coinprices(r, PriceMatrix::col_btc(k)) = k == 0 ? 1.0 : close;
                coinprices(r, PriceMatrix::col_usdt(k)) = k == 0 ? close : close * btc;
                coinprices(r, PriceMatrix::col_volume(k)) = volume;
                rows_c.push_back({ts, close, volume});
                rows_o.push_back({ts, close, close, close, close, volume});
            }
            pairs.push_back(std::make_shared<VTPair>(name, 1, nlohmann::json::object()));
        }
    }
};

Market small_market() {
    return Market({"BTC/USDT", "AAA/BTC", "BBB/BTC"}, {kBtc, kAaa, kBbb});
}

TradeOrder order(const char* pair, const char* type, double amount, double price, double costs) {
    return TradeOrder(pair, type, amount, price, costs, TradeOrder::NOTHING);
}

ScriptedStrategy::Script scenario() {
    return {
        {{"sell/backtest", T(4)}, {std::nullopt, {}}},
        {{"buy/backtest", T(4)}, {std::nullopt, {order("BTC/USDT", "buy", -1.0, 0.0, 6000.0)}}},
        {{"buy/backtest", T(6)},
         {std::nullopt,
          {order("AAA/BTC", "buy", 0.0, 0.0, 0.05), order("BBB/BTC", "buy", 40.0, 0.0, -1.0),
           order("AAA/BTC", "hold", 5.0, 0.0, -1.0), order("BBB/BTC", "buy", 0.0, 0.0, 0.0)}}},
        {{"stoploss/backtest", T(9)}, {std::nullopt, {order("BBB/BTC", "sell", 0.0, 0.0, -1.0)}}},
        {{"sell/backtest", T(10)}, {1, {order("AAA/BTC", "sell", 20.0, 0.00123, -1.0)}}},
        {{"buy/backtest", T(10)}, {std::nullopt, {order("BBB/BTC", "buy", -1.0, 0.0, 0.01)}}},
        {{"sell/backtest", T(13)}, {-1, {order("BTC/USDT", "sell", 0.02, 0.0, -1.0)}}},
        {{"sell/backtest", T(15)}, {std::nullopt, {order("BBB/BTC", "sell", 0.0, 0.0, -1.0)}}},
        {{"buy/backtest", T(16)}, {0, {}}},
    };
}

ParamSet paramset() {
    ParamSet ps;
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"idx", "7"}, {"sl_usage", "yes"}, {"market_bull_trend", "0.5"}, {"market_side_trend", "0.0"},
             {"market_bear_trend", "-0.5"}, {"trend_short_min_r2", "0.8"}, {"trend_short_drop_limit", "-2.0"},
             {"candle_length", "1h"}, {"check_every4buy", "2h"}, {"check_every4sell", "1h"}, {"len_max", "3"}})
        ps.insert_or_assign(k, ConfigValue(v));
    return ps;
}

// One engine set-up: the market, the strategy, the state and the context of a run.
struct Bench {
    Market market = small_market();
    ScriptedStrategy strat{scenario()};
    BacktestState state;
    RunContext ctx;
    ParamSet ps = paramset();
    FakeClock clock{1800000000.0};
    ScopedClock scoped{clock};

    Bench() {
        state.coinprices = &market.coinprices;
        state.candledata = &market.candledata;
        state.candledata_btc = &market.candledata_btc;
        state.strat = &strat;
        state.costs = {0.001, 0.002};
        state.dustlimit_usdt = 10.0;
    }
    BacktestResult run(std::int64_t use_files = 1, std::int64_t idx_start = 4, std::int64_t idx_end = 20) {
        return dobacktest(state, ctx, "a", 3, ps, 10000.0, market.pairs, idx_start, idx_end, "run__[t]_[i]", use_files,
                          12);
    }
};

std::string expected(const std::string& name) {
    const fs::path path = fs::path(VT_TEST_DATA_DIR) / "engine" / name;
    if (!fs::exists(path)) throw std::runtime_error("missing expected file " + path.string());
    return read_file(path);
}

const char* kSummary =
    "Final balance now 10091.55, ATH 10178.46, MaxDD  4.1%, profit factor 2.27, ulcer index 1.75, kelly criterion "
    "0.28\n"
    "- win:    3 trades, avg $81.42, sum $244.27\n"
    "- loss:   3 trades, avg $35.92, sum $-107.77\n";

void expect_scenario_result(const BacktestResult& r) {
    EXPECT_EQ(r.record().dump(),
              R"({"equity":"10091.545077132385","ath":10178.459089772423,"maxdd":"0.041083553344570777",)"
              R"("proffact":2.2666676664204757,"ulcer":1.7546779564874275,"kelly":0.2794118620002197})");
}

// The whole run at debug level 2: run protocol, run log, console, result, books and pairs.
TEST(Backtest, ScenarioFilesConsoleAndResult) {
    TempWorkDir dir;
    Bench b;
    DebugLevel level(2);
    BacktestResult result;
    const std::string console = console_of([&] { result = b.run(); });
    ASSERT_TRUE(fs::exists("run__a_0007.csv"));
    EXPECT_EQ(read_file("run__a_0007.csv"), expected("run__a_0007.csv"));
    EXPECT_EQ(read_file("run__a_0007.log"), expected("run__a_0007.log"));
    EXPECT_EQ(console, expected("run__a_0007.console"));
    expect_scenario_result(result);

    EXPECT_EQ(b.ctx.sum_win, 244.27013016321058);
    EXPECT_EQ(b.ctx.sum_loss, 107.7661863633332);
    EXPECT_EQ(b.ctx.no_wintrades, 3);
    EXPECT_EQ(b.ctx.no_alltrades, 6);
    EXPECT_EQ(b.ctx.sumsq, 49.26231569572631);
    EXPECT_EQ(b.ctx.equity, 10106.194785099824);  // the last equity check, at 15:00

    // The sell-off cleared the sold pairs and left holdings and buy prices; the skip counts went
    // into the parameter set; the strategy saw its full arrays over the look-back and interval.
    const VTPair& btc = *b.market.pairs[0];
    EXPECT_FALSE(btc.has_coinarray());
    EXPECT_EQ(btc.getamount(), 0.09763101557533002);
    EXPECT_EQ(btc.getbuyprice(), 40222.53219028665);
    EXPECT_EQ(btc.getath(), 41500.0);
    EXPECT_EQ(b.market.pairs[1]->getamount(), 27.028301886792455);
    EXPECT_TRUE(b.market.pairs[2]->has_coinarray());  // nothing held at the end: not sold, not cleared
    EXPECT_EQ(b.ps.at("skip_candles4buy"), ConfigValue(2));
    EXPECT_EQ(b.ps.at("skip_candles4sell"), ConfigValue(1));
    EXPECT_EQ(b.ps.count("strat_firststratcheck"), 0u);
    EXPECT_EQ(b.strat.full_arrays.at("AAA/BTC"), std::make_tuple(std::int64_t{19}, double(T(1)), double(T(19))));
    EXPECT_EQ(b.strat.clears, 1);
    // The strategy keeps the last step's figures.
    EXPECT_EQ(b.strat.config.at("equity"), ConfigValue(10144.962744578168));
    EXPECT_EQ(b.strat.config.at("balance_usdt"), ConfigValue(4803.196));
    EXPECT_EQ(b.strat.config.at("startbalance_usdt"), ConfigValue(10000.0));
    EXPECT_EQ(b.strat.config.at("dustlimit_usdt"), ConfigValue(10.0));
}

// Without files: nothing is written, the strategy's overview is not asked for, the console has
// the banner, the summary and the duration, and the result and the books are the same.
TEST(Backtest, WithoutFilesTheSameRun) {
    TempWorkDir dir;
    Bench b;
    BacktestResult result;
    const std::string console = console_of([&] {
        DebugLevel level(5);  // no step line without the run log, whatever the level
        result = b.run(0);
    });
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(b.strat.overviews, 0);
    // At level 5 only the step valuation lines go to the console (they need no run log).
    EXPECT_NE(console.find("VTBot 0.7  -  current equity: $9994.00 (ATH $10000.00, diff -0.1%)\n"), std::string::npos);
    EXPECT_EQ(console.find("checked"), std::string::npos);
    EXPECT_EQ(console.find("Final selling"), std::string::npos);
    expect_scenario_result(result);
    EXPECT_EQ(b.ctx.sumsq, 49.26231569572631);

    Bench quiet;
    const std::string plain = console_of([&] { result = quiet.run(0); });
    EXPECT_EQ(plain, std::string("Run A-0003 of 0012/idx:0007 ===========================================\n") +
                         kSummary + "Backtest needed 0 secs\n\n");
    expect_scenario_result(result);
}

}  // namespace
}  // namespace vt
