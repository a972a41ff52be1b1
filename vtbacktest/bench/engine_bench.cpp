// One backtest run over the bundled sample market (BTC/USDT and eight coins, hourly candles from
// January to May 2026): steps per second and pair-steps per second, with and without the run
// protocol and run log. And the reading of the market's nine candle files as the program's start
// reads a file that covers the window: straight into numbers, then checked.
//
// Two strategies: a trend reader that looks at every pair's window in each check (the mean of
// the last 12 closes against the mean of the whole window of 49) and trades on it, and a silent
// one that returns nothing, which leaves the engine's own cost per step.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "vtbacktest/candles.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/pricematrix.hpp"
#include "vtpairs/vtpair.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vt;

// A sample market is loaded once and shared by the whole process. Each engine case builds its own
// pairs and backtest state over it, silences the console and calls dobacktest once per benchmark
// iteration, so only the run itself is timed. The candle-file case reads the same nine files again
// in every iteration without the engine. The engine counters come from the window's fixed step
// count and not from counted steps, so they change only with the time per iteration.
constexpr std::int64_t kFirst = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kLast = 1780268400;   // 2026-05-31 23:00:00 UTC
// Hourly rows from the first to the last candle, both ends included: the span in seconds over
// 3600, plus one.
constexpr std::int64_t kRows = (kLast - kFirst) / 3600 + 1;
// The first row a run starts from, so the rows before it fill the look-back window; it matches the
// len_max of 48 that each parameter set below carries.
constexpr std::int64_t kLenMax = 48;
const std::vector<std::string> kPairs = {"BTC/USDT", "ALFA/BTC",  "BRAVO/BTC", "CHARLIE/BTC", "DELTA/BTC",
                                         "ECHO/BTC", "FOXTROT/BTC", "GOLF/BTC",  "HOTEL/BTC"};

struct SampleMarket {
    // Sized kRows by the number of pairs; each pair's prices are added under its position in
    // kPairs.
    PriceMatrix coinprices{kRows, static_cast<PriceMatrix::Index>(kPairs.size())};
    CandleDataMap candledata;
    CandleDataBtcMap candledata_btc;

    SampleMarket() {
        std::streambuf* console = std::cout.rdbuf(nullptr);  // the loaders report every file
        const std::string dir = std::string(VT_SOURCE_ROOT) + "/examples/data";
        vt_createtimestamps(coinprices, double(kFirst), kRows, 3600);
        for (std::size_t k = 0; k < kPairs.size(); ++k) {
            // vt_addprices reads the converted candles before they are moved into the maps, since
            // the move leaves converted.candledata empty.
            const LoadedCandles loaded = vt_loadcandledata(vt_candlefilename(dir, kPairs[k], "1h"), kFirst, kLast);
            ConvertedCandles converted = vt_convertcandles(loaded.data, kFirst, kLast);
            vt_addprices(coinprices, kPairs[k], static_cast<std::int64_t>(k), converted.candledata);
            candledata[kPairs[k]] = std::move(converted.candledata);
            candledata_btc[kPairs[k]] = std::move(converted.candledata_btc);
        }
        std::cout.rdbuf(console);
    }
};

const SampleMarket& market() {
    // A function-local static, so the files are read when the first case needs them and only once
    // for every case.
    static const SampleMarket m;
    return m;
}

class BenchStrategy : public TradeAbstractStrategy {
public:
    // With trade false, strat_execute returns no orders at all, which leaves only the engine's own
    // work.
    explicit BenchStrategy(bool trade) : trade_(trade) {}

    StratInfoResult strat_getinfo(const std::string&) override { return {}; }
    void strat_createinfos(PairDict&) override {}
    StratTimeTable strat_getcrontab() override {
        // The timetable is built from the parameter set's configuration keys and is stored in
        // timetable and candleseconds as well as returned.
        timetable = StratTimeTable(cfg_text(config, "candle_length"), cfg_text(config, "check_every4buy"),
                                   cfg_text(config, "check_every4sell"), cfg_int(config, "len_max"));
        candleseconds = timetable.candleseconds;
        return timetable;
    }
    void strat_printparams(std::ostream& f) override { f << "Base Parameters:\n"; }
    RangeTrends calc_rangetrends(PairDict&) override { return {}; }
    TradeOrderList strat_checkstoploss(const PairList&, const std::string&, std::ostream*) override { return {}; }

    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream*) override {
        if (!trade_) return std::nullopt;
        TradeOrderList orders;
        const bool sell = strattype_has(strattype, "sell");
        // A buy check first turns USDT above 10 into BTC, so the coin buy below has BTC to spend.
        if (!sell && cfg_float(config, "balance_usdt") > 10.0) orders.emplace_back("BTC/USDT", "buy", 0, 0, -1, 0);
        std::string best;
        // Only a coin whose recent mean beats the window mean by more than 0.2% is bought, and
        // only the highest one: with ratios 1.001, 1.005 and 1.004, the 1.005 coin is chosen.
        double best_ratio = 1.002;
        for (const auto& [name, pair] : pairdict) {
            if (name == "BTC/USDT") continue;
            const double ratio = trend(pair->coinarray());
            const bool held = pair->getamount() > 0;
            // A held coin is sold in a sell check once its recent mean falls below the window
            // mean.
            if (sell && held && ratio < 1.0) orders.emplace_back(name, "sell", 0, 0, -1, 0);
            if (!sell && !held && ratio > best_ratio) {
                best_ratio = ratio;
                best = name;
            }
        }
        if (!best.empty()) {
            const double btc = pairdict.at("BTC/USDT")->getamount();
            // The chosen coin is bought with a quarter of the BTC held at this check.
            orders.emplace_back(best, "buy", -1, 0, 0.25 * btc, 0);
        }
        return orders;
    }

private:
    // Mean USDT price of the last 12 rows over the mean of the whole window.
    static double trend(const CoinArray& window) {
        const auto col = window.eigen().col(coincol::price_usdt);
        const double all = col.mean();
        const double recent = col.tail(12).mean();
        // A non-positive window mean gives 1.0, which neither passes the buy threshold nor falls
        // below the sell one.
        return all > 0 ? recent / all : 1.0;
    }

    bool trade_;
};

void run_bench(benchmark::State& state, bool trade) {
    // Argument 1 has the run write its protocol and log files; 0 runs without them.
    const bool files = state.range(0) == 1;
    const SampleMarket& m = market();
    BenchStrategy strat(trade);
    PairList pairs;
    // The pairs are built once per case and passed to every iteration of it.
    for (const auto& name : kPairs) pairs.push_back(std::make_shared<VTPair>(name, 1, nlohmann::json::object()));
    BacktestState bt;
    bt.coinprices = &m.coinprices;
    bt.candledata = &m.candledata;
    bt.candledata_btc = &m.candledata_btc;
    bt.strat = &strat;
    bt.costs = {0.001, 0.002};
    bt.dustlimit_usdt = 10.0;
    RunContext ctx;
    // Output goes to a folder named by the process id, removed after the timing loop; the name
    // pattern is passed to dobacktest unchanged.
    const fs::path dir = fs::temp_directory_path() / ("vtbacktest_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string outfile = (dir / "bench__[t]_[i]").string();
    // From row kLenMax to the last row, which gives kRows - 1 - 48 steps for the counters below.
    const std::int64_t idx_start = kLenMax, idx_end = kRows - 1;

    std::ofstream devnull("/dev/null");
    std::streambuf* console = std::cout.rdbuf(devnull.rdbuf());
    double equity = 0.0;
    for (auto _ : state) {
        // The parameter set is built inside the loop, so every iteration starts from the same
        // values.
        ParamSet ps;
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"idx", "1"}, {"sl_usage", "yes"}, {"market_bull_trend", "0.5"}, {"market_side_trend", "0.0"},
                 {"market_bear_trend", "-0.5"}, {"trend_short_min_r2", "0.8"}, {"trend_short_drop_limit", "-2.0"},
                 {"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "1h"}, {"len_max", "48"}})
            ps.insert_or_assign(k, ConfigValue(v));
        const BacktestResult r =
            dobacktest(bt, ctx, "a", 0, ps, 10000.0, pairs, idx_start, idx_end, outfile, files ? 1 : 0, 1);
        // Only the last iteration's equity is kept for the final_equity counter.
        equity = r.equity;
    }
    std::cout.rdbuf(console);
    fs::remove_all(dir);

    const double steps = static_cast<double>(idx_end - idx_start);
    // kIsIterationInvariantRate multiplies the per-run steps by the iterations and divides by the
    // total time, which gives steps per second.
    state.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pair-steps/s"] = benchmark::Counter(steps * static_cast<double>(kPairs.size()),
                                                        benchmark::Counter::kIsIterationInvariantRate);
    state.counters["trades"] = static_cast<double>(ctx.no_alltrades);
    state.counters["final_equity"] = equity;
}

// The nine candle files read straight into the window's numbers and checked, as the program's
// start takes each file that covers the window.
void BM_LoadCandleFiles(benchmark::State& state) {
    const std::string dir = std::string(VT_SOURCE_ROOT) + "/examples/data";
    std::vector<std::string> files;
    for (const auto& name : kPairs) files.push_back(vt_candlefilename(dir, name, "1h"));
    // A time one day past the last candle, passed as the loader's present.
    const std::int64_t now = kLast + 86400;
    std::ofstream devnull("/dev/null");
    std::streambuf* console = std::cout.rdbuf(devnull.rdbuf());
    std::size_t rows = 0;
    for (auto _ : state) {
        for (const std::string& file : files) {
            std::optional<ConvertedCandles> converted = vt_loadplaincandles(file, kFirst, kLast, kLast, now);
            // A failed load or a nonzero result from either check stops the case with an error.
            if (!converted || vt_checkcandlegrid(converted->candledata, kFirst, kRows, 3600) ||
                vt_checkcandlevalues(converted->candledata_btc)) {
                state.SkipWithError("a sample candle file did not load");
                break;
            }
            // Rows add up over every iteration, so with kIsRate rows/s is the total rows over the
            // total time.
            rows += converted->candledata.size();
            benchmark::DoNotOptimize(converted);
        }
    }
    std::cout.rdbuf(console);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadCandleFiles)->Unit(benchmark::kMillisecond);

void BM_RunTrendReader(benchmark::State& state) { run_bench(state, true); }
void BM_RunSilentStrategy(benchmark::State& state) { run_bench(state, false); }
// Each strategy is timed twice, without files (0) and with them (1).
BENCHMARK(BM_RunTrendReader)->ArgName("files")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunSilentStrategy)->ArgName("files")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
