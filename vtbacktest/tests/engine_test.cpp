// The backtest engine on a small fixed market: three pairs (BTC/USDT, AAA/BTC, BBB/BTC), 24
// hourly candles from 2026-01-01 00:00 UTC, a look-back of 3 candles, the test interval rows 4
// to 20, and a scripted strategy. The expected run protocol, run log and console were worked out
// independently of this code, from the written rules, and are kept under tests/data/engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "platform/csv/csv.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/results.hpp"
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

// A drawdown above the abort limit ends the steps after the step's own lines; the run still
// sells off and books, reports -1 for its three figures, and, its drawdown being below 0.5,
// writes the closing row stamped with the interval's end.
TEST(Backtest, AbortedRun) {
    TempWorkDir dir;
    Bench b;
    b.state.test_abort_at_maxdd = 0.03;
    BacktestResult result;
    const std::string console = console_of([&] { result = b.run(); });
    EXPECT_EQ(read_file("run__a_0007.csv"), expected("abort3.csv"));
    EXPECT_EQ(read_file("run__a_0007.log"), expected("abort3.log"));
    EXPECT_EQ(console, expected("abort3.console"));
    EXPECT_EQ(result.record().dump(),
              R"({"equity":"9761.594763533536","ath":10141.671617074539,"maxdd":"0.031738251719243805",)"
              R"("proffact":-1.0,"ulcer":-1.0,"kelly":-1.0})");
}

// BTC bought with the whole balance (no fee) at 100, then 80, X, 60, 120: the drawdown at the
// third step decides between going on, aborting with the closing row and aborting without it.
TEST(Backtest, DrawdownLimitsAndTheClosingRow) {
    struct Case {
        const char* name;
        double third_price;
        double abort_limit;
        const char* record;
    };
    const std::vector<Case> cases = {
        // 0.5 exactly: neither an abort nor a closing row; all wins and no costs: 7.77 and 1.0.
        {"crash50", 50.0, 0.5,
         R"({"equity":"1188.0","ath":1200.0,"maxdd":"0.5","proffact":7.77,"ulcer":30.0,"kelly":1.0})"},
        {"crash40", 40.0, 0.5,
         R"({"equity":"396.0","ath":1000.0,"maxdd":"0.6","proffact":-1.0,"ulcer":-1.0,"kelly":-1.0})"},
        {"crash60", 60.0, 0.3,
         R"({"equity":"594.0","ath":1000.0,"maxdd":"0.4","proffact":-1.0,"ulcer":-1.0,"kelly":-1.0})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkDir dir;
        Market market({"BTC/USDT", "CCC/BTC"},
                      {{100, 100, 100, 100, 100, 80, c.third_price, 60, 120, 110, 100, 90}, std::vector<double>(12, 0.01)});
        ScriptedStrategy strat({{{"buy/backtest", T(4)}, {std::nullopt, {order("BTC/USDT", "buy", 0.0, 0.0, -1.0)}}}});
        BacktestState state;
        state.coinprices = &market.coinprices;
        state.candledata = &market.candledata;
        state.candledata_btc = &market.candledata_btc;
        state.strat = &strat;
        state.dustlimit_usdt = 10.0;
        state.test_abort_at_maxdd = c.abort_limit;
        RunContext ctx;
        ParamSet ps = paramset();
        BacktestResult result;
        const std::string console = console_of(
            [&] { result = dobacktest(state, ctx, "a", 3, ps, 1000.0, market.pairs, 4, 9, "run__[t]_[i]", 1, 12); });
        EXPECT_EQ(read_file("run__a_0007.csv"), expected(std::string(c.name) + ".csv"));
        EXPECT_EQ(read_file("run__a_0007.log"), expected(std::string(c.name) + ".log"));
        EXPECT_EQ(console, expected(std::string(c.name) + ".console"));
        EXPECT_EQ(result.record().dump(), c.record);
    }
}

// An interval without steps: the banner, the resets and the strategy's preparation still
// happen; ulcer 0.0 and a closing row with the strategy's initial range.
TEST(Backtest, IntervalWithoutSteps) {
    TempWorkDir dir;
    Bench b;
    BacktestResult result;
    const std::string console = console_of([&] { result = b.run(1, 4, 4); });
    EXPECT_EQ(read_file("run__a_0007.csv"), expected("nostep.csv"));
    EXPECT_EQ(read_file("run__a_0007.log"), expected("nostep.log"));
    EXPECT_EQ(console, expected("nostep.console"));
    EXPECT_EQ(result.record().dump(),
              R"({"equity":"10000.0","ath":10000.0,"maxdd":"0.0","proffact":1.0,"ulcer":0.0,"kelly":0.0})");
    EXPECT_EQ(b.strat.clears, 1);
    EXPECT_EQ(b.strat.full_arrays.at("BTC/USDT"), std::make_tuple(std::int64_t{3}, double(T(1)), double(T(3))));
    EXPECT_EQ(b.strat.strat_getrange().s_range, "side");
}

// The closing row stands at the end row; where BTC/USDT's candles end right before it (the
// matrix's last row, which no step reads, without its candle) it takes the row before: its time,
// date and price. Every other line and the result stay as they are.
TEST(Backtest, ClosingRowWithoutTheEndCandle) {
    struct Case {
        std::int64_t idx_end;
        bool end_candle;    // the last row (23) holds its candles
        std::int64_t row;   // of the closing row
    };
    const std::vector<Case> cases = {{23, true, 23}, {23, false, 22}, {20, false, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idx_end);
        SCOPED_TRACE(c.end_candle);
        TempWorkDir dir;
        Bench b;
        BacktestResult full;
        console_of([&] { full = b.run(1, 4, c.idx_end); });
        const std::string with_end = read_file("run__a_0007.csv");
        if (!c.end_candle) {
            for (PriceMatrix::Index k = 0; k < 3; ++k)
                for (PriceMatrix::Index col : {PriceMatrix::col_btc(k), PriceMatrix::col_usdt(k), PriceMatrix::col_volume(k)})
                    b.market.coinprices(23, col) = 0.0;
            for (auto it = b.market.candledata.begin(); it != b.market.candledata.end(); ++it) it.value().pop_back();
            for (auto it = b.market.candledata_btc.begin(); it != b.market.candledata_btc.end(); ++it)
                it.value().pop_back();
        }
        Bench again;
        again.market = b.market;
        BacktestResult result;
        console_of([&] { result = again.run(1, 4, c.idx_end); });
        EXPECT_EQ(result.record().dump(), full.record().dump());
        const std::string csv = read_file("run__a_0007.csv");
        const std::size_t last = with_end.rfind("\r\n", with_end.size() - 3) + 2;
        ASSERT_EQ(csv.substr(0, last), with_end.substr(0, last));
        // The closing row with the end row's time and date, and the buy-and-hold value of c.row.
        std::vector<std::string> fields;
        for (std::string_view f : split_all(std::string_view(with_end).substr(last, with_end.size() - 2 - last), ','))
            fields.emplace_back(f);
        ASSERT_EQ(fields.size(), 8u);
        EXPECT_EQ(fields[0], std::to_string(T(c.idx_end)));
        EXPECT_EQ(fields[1], local_time_text(T(c.idx_end), "%Y%m%d_%H:%M:%S"));
        EXPECT_EQ(fields[4], "0");
        EXPECT_EQ(fields[7], "---");
        fields[6] = repr(10000.0 / kBtc[4] * kBtc[std::size_t(c.row)]);
        std::string row;
        for (const std::string& f : fields) row += (row.empty() ? "" : ",") + f;
        EXPECT_EQ(csv.substr(last), row + "\r\n");
    }
}

// A failure in a step ends the run with that error; the files keep what was written up to it.
TEST(Backtest, FailingRunKeepsWhatWasWritten) {
    TempWorkDir dir;
    Bench b;
    b.strat.on_call = [](const std::string& kind, std::int64_t ts, const PairList&) {
        if (kind == "stoploss/backtest" && ts == T(8)) throw std::runtime_error("strategy failed");
    };
    console_of([&] { EXPECT_THROW(b.run(), std::runtime_error); });
    const std::string csv = expected("run__a_0007.csv");
    std::size_t rows_end = 0;
    for (int line = 0; line < 5; ++line) rows_end = csv.find("\r\n", rows_end) + 2;  // header and 04:00 to 07:00
    EXPECT_EQ(read_file("run__a_0007.csv"), csv.substr(0, rows_end));
    const std::string log = expected("run__a_0007.log");
    const std::string head = "\n--- 20260101_08:00:00 --------------------------------------------\n";
    EXPECT_EQ(read_file("run__a_0007.log"), log.substr(0, log.find(head) + head.size()));
}

// A worker's run creates its files as new temporary files named after its process, whatever holds
// their first names (a folder, a file or a link of the user's, which stay as they were); once
// given their names they are the files of a run on one thread, and files not given their names
// are removed.
TEST(Backtest, AWorkersRunFilesAreNewTemporaryFiles) {
    // The run protocol's temporary names, in the order they are tried.
    const auto temp = [](int k) { return temporary_file_name("run__a_0007.csv.3", static_cast<unsigned>(k)); };
    struct Case {
        const char* what;
        std::function<void()> before;  // what the user has on disk
        std::string csv_temp;          // the run protocol's temporary file
    };
    const Case cases[] = {
        {"nothing", [] {}, temp(0)},
        {"a folder", [&] { fs::create_directories(temp(0) + "/inside"); }, temp(1)},
        {"a file", [&] { bttest::write_file(temp(0), "mine\n"); }, temp(1)},
        {"a link to a file",
         [&] {
             bttest::write_file("precious.txt", "mine\n");
             fs::create_symlink("precious.txt", temp(0));
         },
         temp(1)},
        {"two names",
         [&] {
             bttest::write_file(temp(0), "mine\n");
             bttest::write_file(temp(1), "mine\n");
         },
         temp(2)},
        {"the names of before", [] { bttest::write_file("run__a_0007.csv.3.tmp", "mine\n"); }, temp(0)},
    };
    for (const bool given_names : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (given_names ? ", given names" : ", not taken in"));
            TempWorkDir dir;
            c.before();
            std::map<std::string, std::string> users;
            for (const auto& e : fs::recursive_directory_iterator("."))
                users[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "";
            {
                Bench b;
                TempRunFiles temps(3);
                b.state.runfile_temps = &temps;
                console_of([&] { b.run(); });
                EXPECT_EQ(read_file(c.csv_temp), expected("run__a_0007.csv"));
                ASSERT_NE(temps.path_of("run__a_0007.csv"), nullptr);
                EXPECT_EQ(*temps.path_of("run__a_0007.csv"), c.csv_temp);
                EXPECT_FALSE(fs::exists("run__a_0007.csv"));
                if (given_names) temps.commit();
            }
            std::map<std::string, std::string> left;
            for (const auto& e : fs::recursive_directory_iterator("."))
                left[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "";
            if (given_names) {
                EXPECT_EQ(left.extract("./run__a_0007.csv").mapped(), expected("run__a_0007.csv"));
                EXPECT_EQ(left.extract("./run__a_0007.log").mapped(), expected("run__a_0007.log"));
            }
            EXPECT_EQ(left, users);
        }
    }
}

// A run with a stop signal ends at the step after the one in which the signal was set; its
// files keep what was written up to then.
TEST(Backtest, StopSignalEndsTheRunAtItsNextStep) {
    TempWorkDir dir;
    Bench b;
    std::atomic<int> stop{0};
    b.state.interrupt = &stop;
    b.strat.on_call = [&](const std::string& kind, std::int64_t ts, const PairList&) {
        if (kind == "sell/backtest" && ts == T(8)) stop = 2;
        EXPECT_LE(ts, T(8));
    };
    console_of([&] { EXPECT_THROW(b.run(), RunInterrupted); });
    const std::string csv = expected("run__a_0007.csv");
    std::size_t rows_end = 0;
    for (int line = 0; line < 6; ++line) rows_end = csv.find("\r\n", rows_end) + 2;  // header and 04:00 to 08:00
    EXPECT_EQ(read_file("run__a_0007.csv"), csv.substr(0, rows_end));
}

// Bad arguments end the run with a clear error; those found before the files are opened leave
// no file behind, and a start balance not above 0 changes nothing at all.
TEST(Backtest, RefusedRuns) {
    struct Case {
        const char* what;
        std::function<void(Bench&)> change;
        std::int64_t idx_start, idx_end;
        bool changes_nothing;
    };
    const std::vector<Case> cases = {
        {"start balance 0", [](Bench&) {}, 4, 20, true},
        {"no market_bull_trend", [](Bench& b) { b.ps.erase("market_bull_trend"); }, 4, 20, false},
        {"trend not a number", [](Bench& b) { b.ps["trend_short_min_r2"] = ConfigValue("high"); }, 4, 20, false},
        {"idx not whole", [](Bench& b) { b.ps["idx"] = ConfigValue("7.0"); }, 4, 20, false},
        {"no sl_usage", [](Bench& b) { b.ps.erase("sl_usage"); }, 4, 20, false},
        {"end beyond the matrix", [](Bench&) {}, 4, 24, false},
        {"end before start", [](Bench&) {}, 5, 4, false},
        {"look-back before the matrix", [](Bench&) {}, 2, 20, false},
        {"files in a missing folder", [](Bench& b) { b.ps["idx"] = ConfigValue("8"); }, 4, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        Bench b;
        c.change(b);
        const double balance = c.changes_nothing ? 0.0 : 10000.0;
        const std::string outfile = std::string(c.what) == "files in a missing folder" ? "nodir/run__[t]_[i]" : "run__[t]_[i]";
        console_of([&] {
            EXPECT_ANY_THROW(dobacktest(b.state, b.ctx, "a", 3, b.ps, balance, b.market.pairs, c.idx_start, c.idx_end,
                                        outfile, 1, 12));
        });
        EXPECT_TRUE(fs::is_empty(dir.path()));
        EXPECT_EQ(b.ps.count("skip_candles4buy"), c.changes_nothing ? 0u : 1u);
        EXPECT_EQ(b.strat.config.empty(), c.changes_nothing);
    }
    Bench b;
    EXPECT_THROW(dobacktest(b.state, b.ctx, "a", 3, b.ps, -1.0, b.market.pairs, 4, 20, "x", 0, 12),
                 std::invalid_argument);
    EXPECT_THROW(dobacktest(b.state, b.ctx, "a", 3, b.ps, std::nan(""), b.market.pairs, 4, 20, "x", 0, 12),
                 std::invalid_argument);
    EXPECT_THROW(dobacktest(b.state, b.ctx, "a", 3, b.ps, 10000.0, b.market.pairs, 5, 4, "x", 0, 12),
                 std::invalid_argument);
}

// Files much larger than the blocks in which they are written keep every line in its place,
// the strategy's own lines between the engine's: 2000 steps on a still market, an empty stop-loss
// check and a sell check each step, the latter returning one order of no known type (which fills
// nothing) and writing its line.
TEST(Backtest, LongRunFilesKeepEveryLineInOrder) {
    TempWorkDir dir;
    constexpr std::int64_t kRows = 2004, kStart = 3, kEnd = kRows - 1;
    Market market({"BTC/USDT", "AAA/BTC", "BBB/BTC"},
                  {std::vector<double>(kRows, 40000.0), std::vector<double>(kRows, 0.001),
                   std::vector<double>(kRows, 0.0005)});
    ScriptedStrategy::Script script;
    for (std::int64_t r = kStart; r < kEnd; ++r)
        script[{"sell/backtest", T(r)}] = {std::nullopt, {order("AAA/BTC", "hold", 1.0, 0.0, -1.0)}};
    Bench b;
    ScriptedStrategy strat(script);
    b.state.strat = &strat;
    b.state.coinprices = &market.coinprices;
    b.state.candledata = &market.candledata;
    b.state.candledata_btc = &market.candledata_btc;
    console_of([&] {
        dobacktest(b.state, b.ctx, "a", 3, b.ps, 10000.0, market.pairs, kStart, kEnd, "run__[t]_[i]", 1, 12);
    });

    std::string csv = "time,date,equity,balance,coins,range,buyandhold,info\r\n";
    std::string steps;
    for (std::int64_t r = kStart; r < kEnd; ++r) {
        const std::string date = local_time_text(T(r), "%Y%m%d_%H:%M:%S");
        csv += std::to_string(T(r)) + "," + date + ",10000.0,10000.0,0,0,10000.0,USDT $10000  \r\n";
        steps += "\n--- " + date + " --------------------------------------------\n" +
                 "VTBot 0.7  -  checked stoplosses (-- no orders --)\n"
                 "  scripted sell/backtest at " + std::to_string(T(r)) +
                 ": equity 10000.0, balance 10000.0, 1 orders\n"
                 "VTBot 0.7  -  checked sell strategy (-- no orders --)\n"
                 "VTBot 0.7  -  current equity: $10000.00, current coins: --- no coins ---\n\n"
                 "VTBot 0.7  -  current equity: $10000.00 (ATH $10000.00, diff  0.0%)\n"
                 "VTBot 0.7  -  coins: USDT $10000  \n\n";
    }
    csv += std::to_string(T(kEnd)) + "," + local_time_text(T(kEnd), "%Y%m%d_%H:%M:%S") +
           ",10000.0,10000.0,0,0,10000.0,---\r\n";
    EXPECT_EQ(read_file("run__a_0007.csv"), csv);

    const std::string log = read_file("run__a_0007.log");
    ASSERT_GT(steps.size(), std::size_t{600000});
    const std::size_t first = log.find("\n--- ");
    const std::size_t selloff = log.find("\nFinal selling of all remaining coins ...\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(selloff, std::string::npos);
    const std::string got = log.substr(first, selloff - first);
    const auto diff = std::mismatch(got.begin(), got.end(), steps.begin(), steps.end());
    EXPECT_TRUE(got == steps) << "the step lines differ from byte " << (diff.first - got.begin()) << ": '"
                              << got.substr(static_cast<std::size_t>(diff.first - got.begin()), 200) << "' want '"
                              << steps.substr(static_cast<std::size_t>(diff.second - steps.begin()), 200) << "'";
    EXPECT_EQ(log.substr(0, 20), "\nList of Parameters:");
    EXPECT_NE(log.find("\nCoin Results:\n\n- BBB/BTC   :   0 trades", selloff), std::string::npos);
}

// The run protocol is created first: a run log that cannot be created leaves it with its header.
TEST(Backtest, RunLogThatCannotBeCreated) {
    TempWorkDir dir;
    fs::create_directory("run__a_0007.log");
    Bench b;
    console_of([&] { EXPECT_THROW(b.run(), std::runtime_error); });
    EXPECT_EQ(read_file("run__a_0007.csv"), "time,date,equity,balance,coins,range,buyandhold,info\r\n");
}

// A pair list without BTC/USDT fails before any strategy call of the run initialisation.
TEST(Backtest, PairListWithoutBtc) {
    Bench b;
    PairList coins(b.market.pairs.begin() + 1, b.market.pairs.end());
    console_of([&] {
        EXPECT_THROW(dobacktest(b.state, b.ctx, "a", 3, b.ps, 10000.0, coins, 4, 20, "x", 0, 12), std::out_of_range);
    });
    EXPECT_EQ(b.strat.clears, 0);
}

// The sell and buy grids start at the interval's first row, shifted by testtime_offset; a
// negative distance that is a multiple counts too. sl_usage other than "yes" (exactly) runs no
// stop-loss check. The offset goes into the parameter set, not to the strategy; backtest_list
// goes to the strategy.
TEST(Backtest, CheckGrids) {
    struct Case {
        std::int64_t offset;
        std::vector<std::int64_t> sells;  // steps from idx_start
    };
    for (const Case& c : std::vector<Case>{{0, {0, 4, 8}}, {1, {1, 5, 9}}, {6, {2, 6}}}) {
        SCOPED_TRACE(c.offset);
        Bench b;
        b.ps["check_every4sell"] = ConfigValue("4h");
        b.ps["check_every4buy"] = ConfigValue("3h");
        b.ps["sl_usage"] = ConfigValue("Yes");
        b.state.testtime_offset = c.offset;
        b.state.backtest_list = "AAA,BBB";
        std::vector<std::int64_t> sells, buys;
        int stoplosses = 0;
        b.strat.on_call = [&](const std::string& kind, std::int64_t ts, const PairList&) {
            const std::int64_t step = (ts - T(4)) / 3600;
            if (kind == "sell/backtest") sells.push_back(step);
            if (kind == "buy/backtest") buys.push_back(step);
            if (kind == "stoploss/backtest") ++stoplosses;
        };
        console_of([&] { b.run(0, 4, 14); });
        EXPECT_EQ(sells, c.sells);
        std::vector<std::int64_t> want_buys;
        for (std::int64_t s = 0; s < 10; ++s)
            if ((s - c.offset) % 3 == 0) want_buys.push_back(s);
        EXPECT_EQ(buys, want_buys);
        EXPECT_EQ(stoplosses, 0);
        EXPECT_EQ(b.ps.at("skip_candles4sell"), ConfigValue(4));
        EXPECT_EQ(b.ps.at("skip_candles4buy"), ConfigValue(3));
        if (c.offset != 0)
            EXPECT_EQ(b.ps.at("strat_firststratcheck"), ConfigValue(c.offset));
        else
            EXPECT_EQ(b.ps.count("strat_firststratcheck"), 0u);
        EXPECT_EQ(b.strat.config.count("strat_firststratcheck"), 0u);
        EXPECT_EQ(b.strat.config.at("backtest_list"), ConfigValue("AAA,BBB"));
    }
}

// The run's duration on the console: whole seconds, the fraction dropped.
TEST(Backtest, Duration) {
    Bench b;
    b.strat.on_call = [&](const std::string&, std::int64_t, const PairList&) { b.clock.advance(0.26); };
    // 16 stop-loss, 16 sell and 8 buy checks: 10.4 seconds.
    const std::string console = console_of([&] { b.run(0); });
    EXPECT_NE(console.find("\nBacktest needed 10 secs\n\n"), std::string::npos);
}

// The step windows are views over prepared rows, yet step after step every pair holds bit for
// bit the window of the literal roll (built in the first step, then rolled by one row), and the
// daily median test runs at the time of day of the interval's first candle (every sixth step with
// candles of four hours), as a literal replay with its own schedule shows.
TEST(Backtest, StepWindowsEqualTheLiteralRoll) {
    const std::int64_t rows = 40, period = 14400;
    std::vector<std::vector<double>> closes(3), volumes(3);
    for (std::int64_t r = 0; r < rows; ++r) {
        const double x = static_cast<double>(r);
        closes[0].push_back(30000.0 / 7.0 + 37.5 * std::sin(x / 3));
        closes[1].push_back(0.001 + 1e-5 * std::cos(x / 2));
        closes[2].push_back(0.0003 + 1e-6 * x);
        volumes[0].push_back(1000.0);
        volumes[1].push_back((r / 5) % 2 == 0 ? 600.0 : 100.0);
        volumes[2].push_back((r / 3) % 2 == 0 ? 600.0 : 100.0);
    }
    Market market({"BTC/USDT", "AAA/BTC", "BBB/BTC"}, closes, period, volumes);
    ScriptedStrategy strat({{{"buy/backtest", kTs0 + 7 * period}, {std::nullopt, {order("BTC/USDT", "buy", 0, 0, -1)}}},
                            {{"buy/backtest", kTs0 + 9 * period}, {std::nullopt, {order("AAA/BTC", "buy", 0, 0, 0.1)}}}});
    struct Seen {
        std::vector<CoinArray> windows;
        std::vector<bool> allowbuy;
    };
    std::vector<Seen> seen;
    strat.on_call = [&](const std::string& kind, std::int64_t, const PairList& pairs) {
        if (kind != "sell/backtest") return;
        Seen s;
        for (const auto& p : pairs) {
            s.windows.push_back(p->coinarray());
            s.allowbuy.push_back(p->allowbuy());
        }
        seen.push_back(std::move(s));
    };
    BacktestState state;
    state.coinprices = &market.coinprices;
    state.candledata = &market.candledata;
    state.candledata_btc = &market.candledata_btc;
    state.strat = &strat;
    state.medianvolume = 1800.0;  // 300 per candle of four hours
    RunContext ctx;
    ParamSet ps = paramset();
    ps["candle_length"] = ConfigValue("4h");
    ps["check_every4sell"] = ConfigValue("4h");
    ps["check_every4buy"] = ConfigValue("8h");
    const std::int64_t idx_start = 5, idx_end = 38, len_max = 3;
    console_of([&] { dobacktest(state, ctx, "b", 0, ps, 5000.0, market.pairs, idx_start, idx_end, "x", 0, 1); });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(idx_end - idx_start));

    std::vector<VTPair> literal;
    for (const auto& p : market.pairs) literal.emplace_back(p->getpairname(), 1, nlohmann::json::object());
    for (auto& p : literal) p.clear();
    bool flipped = false;
    for (std::int64_t i = idx_start; i < idx_end; ++i) {
        const Seen& s = seen[static_cast<std::size_t>(i - idx_start)];
        for (std::size_t j = 0; j < literal.size(); ++j) {
            VTPair& p = literal[j];
            const auto k = static_cast<std::int64_t>(j);
            if (i == idx_start)
                p.setbacktestprices(0, k, market.coinprices.array(), i - len_max, i + 1);
            else
                p.rollbacktestprices(0, k, market.coinprices.array(), i - len_max, i + 1);
            if ((i - idx_start) % 6 == 0) p.checkmedians(state.medianvolume, state.medianprice, period);
            const CoinArray& want = p.coinarray();
            const CoinArray& got = s.windows[j];
            ASSERT_EQ(got.rows(), want.rows());
            ASSERT_EQ(got.cols(), want.cols());
            ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof(double) * static_cast<std::size_t>(want.size())), 0)
                << "pair " << j << " step " << i;
            ASSERT_EQ(s.allowbuy[j], p.allowbuy()) << "pair " << j << " step " << i;
            if (i > idx_start && s.allowbuy[j] != seen[static_cast<std::size_t>(i - idx_start - 1)].allowbuy[j])
                flipped = true;
        }
    }
    EXPECT_TRUE(flipped);  // the schedule was seen at work
    EXPECT_GT(ctx.no_alltrades, 0);
}

// ---------------------------------------------------------------------------------------------
// Run file names and the order of the coin results

TEST(RunResults, OutfileNames) {
    EXPECT_EQ(create_outfile_name("vtbacktest__[t]_[i]", 7, "a"), "vtbacktest__a_0007");
    EXPECT_EQ(create_outfile_name("out/[t][t]_[i]", 12345, "b"), "out/bb_12345");
    EXPECT_EQ(create_outfile_name("plain", 7, "a"), "plain");
    EXPECT_EQ(create_outfile_name("x_[i]", 7, "[i]"), "x_0007");  // the interval first, then the index
    EXPECT_EQ(create_outfile_name("x_[i]_[i]", 0, "a"), "x_0000_0000");
}

// One name of a program run's files from another: only the ending at the end changes.
TEST(RunResults, NamesFromTheEndingTheProgramAdded) {
    struct Case {
        const char* name;
        const char* ending;
        const char* replacement;
        const char* gives;
    };
    for (const Case& c : {Case{"vtbacktest_a_in.csv", "_a_in.csv", ".zip", "vtbacktest.zip"},
                          Case{"my.zipper.zip", ".zip", "_end_out.csv", "my.zipper_end_out.csv"},
                          Case{"res.zip.d/run.zip", ".zip", "_end_out.csv", "res.zip.d/run_end_out.csv"},
                          Case{"runs_a_in.csv.d/sets_a_in.csv", "_a_in.csv", "_a_out.csv", "runs_a_in.csv.d/sets_a_out.csv"},
                          Case{"x_a_out.csv_a_out.csv", "_a_out.csv", "_b_out.csv", "x_a_out.csv_b_out.csv"},
                          Case{"sets_a_in.csv", "_a_in.csv", "", "sets"}})
        EXPECT_EQ(with_ending(c.name, c.ending, c.replacement), c.gives) << c.name;
    EXPECT_THROW(with_ending("run.zip.d/x", ".zip", "_end_out.csv"), std::logic_error);
}

TEST(RunResults, CoinResultOrder) {
    CoinResults results;
    for (const auto& [name, total] : std::vector<std::pair<std::string, double>>{
             {"A", 5.0}, {"B", -3.0}, {"C", 12.0}, {"D", 5.0}, {"E", 0.0}, {"F", std::nan("")}, {"G", -0.0}})
        results.insert_or_assign(name, CoinResult{name, 0.0, 0.0, total, 0});
    std::vector<std::string> order;
    for (const CoinResult* r : cr_sort(results)) order.push_back(r->pairname);
    EXPECT_EQ(order, (std::vector<std::string>{"F", "C", "D", "A", "G", "E", "B"}));
    EXPECT_EQ(cr_sort(results)[1], &results.at("C"));  // the records themselves
    EXPECT_TRUE(cr_sort(CoinResults{}).empty());
}

// The rows' date texts made once for the runs' files: each as a run formats it (here in a zone
// with daylight-saving time, across its change), none for a time stamp that is no whole number.
TEST(Backtest, RowTimeTextsAsTheStepsFormatThem) {
    bttest::ScopedTimeZone tz("Europe/Berlin");
    const double spring = 1774746000.0;  // 29-03-2026 01:00 UTC, the clocks go forward
    PriceMatrix matrix(5, 1);
    for (PriceMatrix::Index r = 0; r < 5; ++r) matrix(r, PriceMatrix::col_ts) = spring - 3600.0 + 3600.0 * r;
    matrix(3, PriceMatrix::col_ts) = spring + 0.5;
    matrix(4, PriceMatrix::col_ts) = std::nan("");
    const RowTimeTexts texts(matrix);
    EXPECT_EQ(texts.at(0), std::optional<std::string_view>("20260329_01:00:00"));
    EXPECT_EQ(texts.at(1), std::optional<std::string_view>("20260329_03:00:00"));
    EXPECT_EQ(texts.at(2), std::optional<std::string_view>(local_time_text(1774749600, "%Y%m%d_%H:%M:%S")));
    for (const PriceMatrix::Index r : {3, 4, 5, -1}) EXPECT_FALSE(texts.at(r).has_value()) << r;
}

}  // namespace
}  // namespace vt
