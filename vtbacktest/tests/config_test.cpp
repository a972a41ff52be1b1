// Stage 2 of the backtest program: configuration file, test intervals and test-wide values.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/strategies.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {
namespace {

using namespace bttest;

// A configuration as section -> key -> value; "" as a value removes the key.
using Ini = std::map<std::string, std::map<std::string, std::string>>;

Ini base_config() {
    return {{"test",
             {{"strategy", "ma3"},
              {"max_combinations", "500"},
              {"volume_min", "10"},
              {"price_min", "0.000001"},
              {"a_startdate", "01-03-2018"},
              {"a_enddate", "01-04-2018"},
              {"b_startdate", "1-1-2018"},
              {"b_enddate", "01-02-2018"},
              {"dustlimit_usdt", "10"},
              {"startbalance_usdt", "1000"},
              {"fees", "0.075"},
              {"spread", "0.1"}}},
            {"debug", {{"debug_vtbacktest", "0"}}},
            {"ma3", {{"candle_length", "1h"}, {"cache_enable", "yes"}}}};
}

class BtConfig : public ::testing::Test {
protected:
    TempWorkDir dir;
    FakeClock clock;
    ScopedClock scoped{clock};
    ScopedTimeZone tz{"UTC"};
    BacktestRun run;
    std::string console;
    std::optional<int> exit_status;

    void TearDown() override { vt_setdebug(0); }

    // Writes the configuration (keys with the value "" left out) and runs the stage.
    void load(const Ini& ini, CommandLine cl = {}) {
        std::string text;
        for (const auto& [section, keys] : ini) {
            text += "[" + section + "]\n";
            for (const auto& [k, v] : keys)
                if (!v.empty()) text += k + " = " + v + "\n";
        }
        write_file("bt.ini", text);
        cl.BacktestConfig = "bt.ini";
        run = BacktestRun{};
        run.cl = cl;
        exit_status.reset();
        console = console_of([&] {
            try {
                load_configuration(run);
            } catch (const ProgramExit& e) {
                exit_status = e.status();
            }
        });
    }
    static Ini with(Ini ini, const std::string& section, const std::string& key, const std::string& value) {
        ini[section][key] = value;
        return ini;
    }
};

TEST_F(BtConfig, ReadsTheTestWideValues) {
    load(base_config());
    ASSERT_FALSE(exit_status) << console;
    EXPECT_EQ(console,
              "Loading backtest config from file 'bt.ini' ...\n\n"
              "Checking test intervals\n"
              "- found teststartdate = 01-03-2018, testenddate = 01-04-2018\n"
              "- found teststartdate = 1-1-2018, testenddate = 01-02-2018\n"
              "Enclosing time interval:\n- maxstartdate = 01-01-2018, maxenddate = 01-04-2018\n\n"
              "Backtesting MovingAverages3 with 1h candles\n\n"
              "Cache enabled.\n\n");
    EXPECT_EQ(run.strategy, "ma3");
    EXPECT_EQ(run.max_combinations, 500);
    EXPECT_EQ(run.no_combinations, 500.0);
    EXPECT_EQ(run.medianvolume, 10.0);
    EXPECT_EQ(run.medianprice, 0.000001);
    EXPECT_EQ(run.list_testintervals, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run.maxstartdate, 1514764800.0);  // 01-01-2018 00:00 UTC
    EXPECT_EQ(run.maxenddate, 1522540800.0);    // 01-04-2018 00:00 UTC
    EXPECT_EQ(run.testtime_offset, 0);
    EXPECT_EQ(run.period, "1h");
    EXPECT_EQ(run.period_secs, 3600);
    EXPECT_EQ(run.zip_use, 0);
    EXPECT_EQ(run.dustlimit_usdt, 10.0);
    EXPECT_EQ(run.startbalance_usdt, 1000.0);
    EXPECT_EQ(run.equity, 1000.0);
    EXPECT_EQ(run.fees, 0.075 / 100.0);
    EXPECT_EQ(run.spread, 0.001);
    EXPECT_EQ(run.cache_enable, 1);
    EXPECT_TRUE(clock.sleeps().empty());

    // Keys are matched whatever their case; values are taken as written.
    load(with(with(base_config(), "test", "ZIP_LOGCSV", "yes"), "test", "strat_firststratcheck", "4h"));
    EXPECT_EQ(run.zip_use, 1);
    EXPECT_EQ(run.testtime_offset, 4);
}

TEST_F(BtConfig, SwitchesAndOffsets) {
    struct Case {
        std::string section, key, value;
        int zip_use, cache_enable;
        std::int64_t offset;
    };
    for (const Case& c : {Case{"test", "zip_logcsv", "Yes", 0, 1, 0}, Case{"ma3", "cache_enable", "Yes", 0, 0, 0},
                          Case{"ma3", "cache_enable", "no", 0, 0, 0}, Case{"test", "strat_firststratcheck", "4", 0, 1, 4},
                          Case{"test", "strat_firststratcheck", "hh12h", 0, 1, 12}}) {
        load(with(base_config(), c.section, c.key, c.value));
        ASSERT_FALSE(exit_status) << c.key << " " << c.value;
        EXPECT_EQ(run.zip_use, c.zip_use) << c.key << " " << c.value;
        EXPECT_EQ(run.cache_enable, c.cache_enable) << c.key << " " << c.value;
        EXPECT_EQ(run.testtime_offset, c.offset) << c.key << " " << c.value;
    }
    // The split size raises the numbers of sets only when it is larger.
    CommandLine cl;
    cl.no_split = 1000;
    load(base_config(), cl);
    EXPECT_EQ(run.max_combinations, 1000);
    EXPECT_EQ(run.no_combinations, 1000.0);
    cl.no_split = 200;
    load(base_config(), cl);
    EXPECT_EQ(run.max_combinations, 500);
}

TEST_F(BtConfig, TestIntervalsAreTheUnbrokenRunFromA) {
    // a and c given, b missing: only a.
    Ini ini = base_config();
    ini["test"]["b_startdate"] = "";
    ini["test"]["c_startdate"] = "01-05-2018";
    ini["test"]["c_enddate"] = "01-06-2018";
    load(ini);
    EXPECT_EQ(run.list_testintervals, std::vector<std::string>{"a"});
    EXPECT_EQ(run.maxstartdate, 1519862400.0);  // 01-03-2018
    // Intervals in any order: the enclosing interval runs from the earliest start to the latest end.
    // (A start after its own end is refused: NonsenseSettingsAreRefusedAtLoad.)
    load(with(with(base_config(), "test", "b_startdate", "01-03-2019"), "test", "b_enddate", "01-05-2019"));
    EXPECT_EQ(run.list_testintervals, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run.maxstartdate, 1519862400.0);  // 01-03-2018
    EXPECT_EQ(run.maxenddate, 1556668800.0);    // 01-05-2019
}

TEST_F(BtConfig, SelfReportedErrorsPauseAndEndWithStatus1) {
    struct Case {
        Ini ini;
        std::string tail;  // the console's end
        bool pause;
    };
    Ini no_a = base_config();
    no_a["test"]["a_enddate"] = "";  // b to g would not count either
    Ini no_volume = base_config();
    no_volume["test"]["volume_min"] = "";
    Ini bad_both = with(no_volume, "test", "strategy", "MA3");
    const std::vector<Case> cases = {
        {with(base_config(), "test", "strategy", "ma4"),
         "\nError - unknown strategy 'ma4' ([test] strategy in 'bt.ini'; the strategies are quadreg, ma3, rebal and "
         "new)\n",
         true},
        {bad_both,
         "\nError - unknown strategy 'MA3' ([test] strategy in 'bt.ini'; the strategies are quadreg, ma3, rebal and "
         "new)\n",
         true},
        {no_volume, "\nError - section [test] misses fields 'volume_min' or/and 'price_min'.\n\n", true},
        {no_a,
         "\nError - no test interval found: section [test] needs a_startdate and a_enddate (then b_startdate and "
         "b_enddate and so on up to g).\n\n",
         true},
        {with(base_config(), "ma3", "candle_length", "1H"),
         "\nError - unknown period '1H' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([ma3] candle_length in "
         "'bt.ini')\n",
         false},
        {with(base_config(), "ma3", "candle_length", "1h 4h"),
         "\nError - unknown period '1h 4h' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([ma3] candle_length in "
         "'bt.ini')\n",
         false},
        {with(base_config(), "ma3", "candle_length", "7m"),
         "\nError - unknown period '7m' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([ma3] candle_length in "
         "'bt.ini')\n",
         false},
        // Two blanks in a row give an empty candidate: told at load with the section and the file.
        {with(base_config(), "ma3", "len_max", "24  48"),
         "\nError in strategy parameter 'len_max' (section [ma3] of 'bt.ini')\nWrong value '' from ['24', '', "
         "'48'].\n(One space too much?)\n",
         false},
    };
    for (const Case& c : cases) {
        const std::size_t sleeps = clock.sleeps().size();
        load(c.ini);
        EXPECT_EQ(exit_status, 1) << c.tail;
        EXPECT_TRUE(console.ends_with(c.tail)) << console;
        EXPECT_EQ(clock.sleeps().size(), sleeps + (c.pause ? 1 : 0)) << c.tail;
        if (c.pause) {
            EXPECT_EQ(clock.sleeps().back(), 3.0);
        }
    }
    CommandLine cl;
    cl.BacktestConfig = "none.ini";
    run = BacktestRun{};
    run.cl = cl;
    console = console_of([&] { EXPECT_THROW(load_configuration(run), ProgramExit); });
    EXPECT_EQ(console, "\nError - couldn't find config file 'none.ini'.\n\n");
}

TEST_F(BtConfig, FaultsWithoutOwnMessageAreErrorsThatNameTheValue) {
    struct Case {
        std::string section, key, value, what;
    };
    const std::vector<Case> cases = {
        {"debug", "debug_vtbacktest", "", "no key 'debug_vtbacktest' in section [debug]"},
        {"debug", "debug_vtbacktest", "2.0", ""},
        {"test", "max_combinations", "5e2", "[test] max_combinations = '5e2' is no whole number"},
        {"test", "a_startdate", "2018-03-01",
         "[test] a_startdate in 'bt.ini': '2018-03-01' is no date of the form day-month-year (31-12-2024)"},
        {"test", "b_enddate", "31-02-2018", "[test] b_enddate in 'bt.ini': '31-02-2018' is no date"},
        {"test", "strat_firststratcheck", "4m", "strat_firststratcheck = '4m'"},
        {"ma3", "candle_length", "", "no key 'candle_length' in section [ma3]"},
        {"test", "fees", "0,075", "[test] fees = '0,075' is no decimal number"},
        {"test", "spread", "", "no key 'spread' in section [test]"},
    };
    for (const Case& c : cases) {
        Ini ini = with(base_config(), c.section, c.key, c.value);
        if (c.value.empty()) ini[c.section].erase(c.key);
        write_file("bt.ini", "");
        try {
            load(ini);
            ADD_FAILURE() << c.key << " " << c.value;
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
        }
    }
}

// Settings that make no sense are refused at load, before any candle or set: the key, the value
// and what it needs, after the pause, status 1. The strategy judges its own candidates.
TEST_F(BtConfig, NonsenseSettingsAreRefusedAtLoad) {
    register_backtest_strategy("ma3", [] { return std::make_unique<TradeMA3Strategy>(); });
    struct Case {
        std::string section, key, value;
        std::string message;  // "" : taken
    };
    const std::string cost = ": a cost in per cent needs a number of 0 or more, fees and spread together below 100.";
    const std::string abort = ": the drawdown limit needs a finite fraction of the all-time high of 0 or more (0.5 for "
                              "50 per cent; from 1 on no run is aborted).";
    const std::string keep = ": the share of sets kept after each interval needs a finite number of per cent (held "
                             "within 60 .. 100).";
    const std::vector<Case> cases = {
        {"test", "fees", "-0.1", "[test] fees = -0.1" + cost},
        {"test", "fees", "nan", "[test] fees = nan" + cost},
        {"test", "spread", "inf", "[test] spread = inf" + cost},
        {"test", "fees", "99.95", "[test] fees = 99.95" + cost},  // with spread 0.1: nothing left of a fill
        {"test", "fees", "0", ""},
        {"test", "dustlimit_usdt", "-1", "[test] dustlimit_usdt = -1: the dust limit needs a number of USDT of 0 or more."},
        {"test", "startbalance_usdt", "0", "[test] startbalance_usdt = 0: the start balance needs a number of USDT above 0."},
        {"test", "volume_min", "nan", "[test] volume_min = nan: the least median volume needs a finite number."},
        {"test", "volume_min", "-inf", "[test] volume_min = -inf: the least median volume needs a finite number."},
        {"test", "price_min", "inf", "[test] price_min = inf: the least median price needs a finite number."},
        // The median tests are strict: a negative limit lets candles without volume or price pass.
        {"test", "volume_min", "-1", ""},
        {"test", "price_min", "-1e-6", ""},
        {"test", "max_combinations", "-5",
         "[test] max_combinations = -5: the number of parameter sets needs 1 or more (no set gives no result)."},
        {"test", "max_combinations", "0",
         "[test] max_combinations = 0: the number of parameter sets needs 1 or more (no set gives no result)."},
        {"test", "max_combinations", "1", ""},
        {"test", "filter_keep_best", "nan", "[test] filter_keep_best = nan" + keep},
        {"test", "filter_keep_best", "-inf", "[test] filter_keep_best = -inf" + keep},
        {"test", "filter_keep_best", "150", ""},  // held at 100 when it is read
        {"test", "test_abort_at_maxdd", "-0.1", "[test] test_abort_at_maxdd = -0.1" + abort},
        {"test", "test_abort_at_maxdd", "0", ""},  // every drawdown aborts the run
        {"test", "test_abort_at_maxdd", "nan", "[test] test_abort_at_maxdd = nan" + abort},
        {"test", "test_abort_at_maxdd", "inf", "[test] test_abort_at_maxdd = inf" + abort},
        {"test", "test_abort_at_maxdd", "1", ""},
        {"test", "test_abort_at_maxdd", "50", ""},  // taken as it is: no run is aborted
        {"test", "a_enddate", "01-02-2018",
         "test interval a: its end date 01-02-2018 is before its start date 01-03-2018, so it holds no day to test (the "
         "end day itself is not tested)."},
        {"test", "b_enddate", "1-1-2018",
         "test interval b: its end date 1-1-2018 is the same as its start date 1-1-2018, so it holds no day to test "
         "(the end day itself is not tested)."},
        {"ma3", "len_max", "120 -5", "[ma3] len_max is -5: the longest trend window (the look-back) in candles needs 0 or more."},
        {"ma3", "len_max", "abc", "[ma3] len_max is abc: the longest trend window (the look-back) in candles needs a whole number."},
        {"ma3", "buyshare", "0.1 nan", "[ma3] buyshare is nan: the share of the start balance bought per coin needs a number."},
        {"ma3", "buyshare", "-0.1", "[ma3] buyshare is -0.1: the share of the start balance bought per coin needs 0.0 or more."},
        {"ma3", "buyshare", "inf", "[ma3] buyshare is inf: the share of the start balance bought per coin needs a finite number."},
        {"ma3", "buyshare", "1.5", ""},  // a factor of the buy balance
        {"ma3", "bull_maxcoins", "-1", "[ma3] bull_maxcoins is -1: a number of coins needs 0 or more."},
        {"ma3", "bull_maxcoins", "0", ""},  // buys nothing in a bull market
        {"ma3", "coin_bull_candlecount_b", "9223372036854775807",
         "[ma3] coin_bull_candlecount_b is 9223372036854775807: the price-jump mean needs 1099511627776 or less."},
        {"ma3", "coin_bull_candlecount_s", "0", "[ma3] coin_bull_candlecount_s is 0: the price-jump mean needs 1 or more."},
        // Read by the stop loss only, which runs only with sl_usage yes (see SetsThatCannotRunAreRefusedAtLoad).
        {"ma3", "sl_candlecount", "-24", ""},
        {"ma3", "market_bull_trend", "0.05 nan", "[ma3] market_bull_trend is nan: a threshold needs a number."},
        {"ma3", "reinvest", "inf%", "[ma3] reinvest is inf%: the reinvest share needs a finite number of per cent."},
        {"ma3", "reinvest", "80%", ""},  // held at 50 % when it is read
        // A long value is shown cut.
        {"ma3", "len_max", "-" + std::string(99, '0') + "5",
         "[ma3] len_max is -" + std::string(63, '0') + "... (101 characters): the longest trend window (the "
         "look-back) in candles needs 0 or more."},
        {"ma3", "coin_bull_osc_type", std::string(100, 'x'),
         "[ma3] coin_bull_osc_type is \"" + std::string(63, 'x') + "... (102 characters): it must be rsi, stoch or "
         "stochrsi."},
    };
    for (const Case& c : cases) {
        const std::size_t sleeps = clock.sleeps().size();
        Ini ini = with(with(base_config(), "test", "filter_keep_best", "80"), "test", "test_abort_at_maxdd", "0.5");
        load(with(ini, c.section, c.key, c.value));
        const std::string name = c.section + " " + c.key + " = " + c.value;
        if (c.message.empty()) {
            EXPECT_FALSE(exit_status) << name << console;
            continue;
        }
        EXPECT_EQ(exit_status, 1) << name;
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + "\n\n")) << name << console;
        EXPECT_EQ(clock.sleeps().size(), sleeps + 1) << name;
    }
    register_backtest_strategy("ma3", nullptr);
}

// The keys that a strategy reads together are judged for every combination of candidates that
// the optimizer can draw into one set, before any candle is loaded: a count beyond the candles a
// pair holds in a backtest step (the look-back + 1), sl_candlecount where the stop loss runs, a
// rebalancing window below the step of its search. A value that fits is taken, also at the
// very bound; with -r only the sets of the file are judged (later, before they run).
TEST_F(BtConfig, SetsThatCannotRunAreRefusedAtLoad) {
    register_builtin_backtest_strategies();
    struct Unregister {
        ~Unregister() {
            for (const char* name : {"ma3", "quadreg", "rebal", "new"}) register_backtest_strategy(name, nullptr);
        }
    } unregister;
    struct Case {
        std::string strategy;
        std::map<std::string, std::string> values;
        std::string message;  // "" : taken
        std::string mode = "";
    };
    const std::string drawn = " (the optimizer can draw these candidates into one set)";
    const std::string step = " in a backtest step (the look-back of len_max ";
    const std::vector<Case> cases = {
        // The price-jump test reads its count + 1 candles: with len_max 120 a pair holds 121.
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "169"}},
         "[ma3] coin_bull_candlecount_b is 169: the price-jump test of a bull market reads coin_bull_candlecount_b + 1 "
         "candles of a pair, which holds 121" + step + "120 and the step's candle), so coin_bull_candlecount_b can "
         "be 120 at most" + drawn},
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "120"}}, ""},
        {"ma3", {{"len_max", "120"}, {"coin_bull_candlecount_s", "12 121"}},
         "[ma3] coin_bull_candlecount_s is 121: the price-jump test outside a bull market reads "
         "coin_bull_candlecount_s + 1 candles of a pair, which holds 121" + step + "120 and the step's candle), so "
         "coin_bull_candlecount_s can be 120 at most" + drawn},
        // Indicator windows: a window of n is computed from the (n + 1)-th candle on.
        {"ma3", {{"len_max", "120 168"}, {"bull_osc_candles", "14 121"}},
         "[ma3] bull_osc_candles is 121: the bull oscillator window reads bull_osc_candles + 1 candles of a pair, "
         "which holds 121" + step + "120 and the step's candle), so bull_osc_candles can be 120 at most" + drawn},
        {"ma3", {{"len_max", "120 168"}, {"side_osc_candles", "120"}, {"bb_sma", "20 120"}}, ""},
        // The sell and buy rules read the indicators of the newest candle and the two before.
        {"ma3", {{"len_max", "1 120"}},
         "[ma3] the look-back of len_max 1 is too short: the indicator check of the sell and buy rules reads the "
         "newest 3 candles of a pair, which holds 2 in a backtest step (the look-back and the step's candle), so the "
         "look-back must be 2 candles or more" + drawn},
        {"ma3", {{"len_max", "2"}}, ""},
        // The stop loss reads sl_candlecount + 1 candles, and only with sl_usage yes.
        {"ma3", {{"len_max", "20"}, {"sl_usage", "yes"}, {"sl_candlecount", "24"}},
         "[ma3] sl_candlecount is 24: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, which "
         "holds 21" + step + "20 and the step's candle), so sl_candlecount can be 20 at most"},
        {"ma3", {{"len_max", "20"}, {"sl_usage", "yes"}, {"sl_candlecount", "20"}}, ""},
        {"ma3", {{"len_max", "20"}, {"sl_usage", "no"}, {"sl_candlecount", "500"}}, ""},
        {"ma3", {{"len_max", "20 30"}, {"sl_usage", "no yes"}, {"sl_candlecount", "21"}},
         "[ma3] sl_candlecount is 21: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, which "
         "holds 21" + step + "20 and the step's candle), so sl_candlecount can be 20 at most" + drawn},
        {"ma3", {{"sl_usage", "yes"}, {"sl_candlecount", "24 0"}},
         "[ma3] sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more" + drawn},
        {"ma3", {{"sl_usage", "yes"}, {"sl_candlecount", "abc"}},
         "[ma3] sl_candlecount is abc: the stop loss's mean of candle-to-candle changes needs a whole number"},
        {"ma3", {{"sl_usage", "no"}, {"sl_candlecount", "0"}}, ""},
        {"ma3", {{"sl_usage", "Yes"}, {"sl_candlecount", "abc"}}, ""},  // the stop loss runs only with "yes"
        // A trend search takes a window when the rows hold its shortest one (and, for a line,
        // the step beyond it and the newest row); its longest windows are cut to the rows.
        {"ma3", {{"len_max", "20"}, {"len_short_min", "24"}, {"len_short_max", "48"}},
         "[ma3] len_short_min is 24: the short trend search needs 29 candles of a pair to take its shortest window, "
         "which holds 21" + step + "20 and the step's candle), so len_short_min can be 19 at most"},
        {"ma3", {{"len_max", "20"}, {"len_short_min", "19"}, {"len_short_max", "48"}}, ""},
        {"ma3", {{"len_min", "44 48"}, {"len_max", "48"}}, ""},  // 48 is raised to 49: no window whatever the rows
        // Quadratic regression's parabolas: 13 rows hold the window of 12 that len_min 13 starts with.
        {"quadreg", {{"len_min", "20"}, {"len_max", "12 16"}},
         "[quadreg] len_min is 20: the quadratic trend search needs 21 candles of a pair to take its shortest window, "
         "which holds 13" + step + "12 and the step's candle), so len_min can be 13 at most" + drawn},
        // Without draws the sets of the -r file are judged; -g draws and judges.
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "169"}}, "", "runinput"},
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "169"}},
         "[ma3] coin_bull_candlecount_b is 169: the price-jump test of a bull market reads coin_bull_candlecount_b + 1 "
         "candles of a pair, which holds 121" + step + "120 and the step's candle), so coin_bull_candlecount_b can "
         "be 120 at most" + drawn,
         "generateonly"},
        // Quadratic regression: a count beyond the candles only in its stop loss.
        {"quadreg", {{"len_max", "0"}, {"sl_usage", "yes"}, {"sl_candlecount", "1"}},
         "[quadreg] sl_candlecount is 1: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, "
         "which holds 1" + step + "0 and the step's candle), so sl_candlecount can be 0 at most"},
        {"quadreg", {{"len_max", "0"}, {"sl_usage", "no"}}, ""},
        // The experimental strategy looks back the larger of len_max and 3 * kvo_slow.
        {"new", {{"len_max", "10"}, {"kvo_slow", "10"}, {"sl_usage", "yes"}, {"sl_candlecount", "30"}}, ""},
        {"new", {{"len_max", "10"}, {"kvo_slow", "10 20"}, {"sl_usage", "yes"}, {"sl_candlecount", "31"}},
         "[new] sl_candlecount is 31: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, which "
         "holds 31 in a backtest step (the look-back of len_max 10 and kvo_slow 10 (the larger of len_max and 3 times "
         "kvo_slow) and the step's candle), so sl_candlecount can be 30 at most" + drawn},
        {"new", {{"len_max", "0"}, {"kvo_slow", "0"}},
         "[new] the look-back of len_max 0 and kvo_slow 0 (the larger of len_max and 3 times kvo_slow) is too short: "
         "the market index reads the newest 2 candles of a pair, which holds 1 in a backtest step (the look-back and "
         "the step's candle), so the look-back must be 1 candle or more"},
        // Its trend searches step by 4 candles: a shortest bound below gives a window without candles.
        {"new", {{"len_min", "3"}},
         "[new] len_min is 3: the trend windows step by 4 candles, so len_min needs 4 or more (a shorter bound gives a "
         "window without candles)"},
        {"new", {{"len_short_min", "4"}}, ""},
        // Rebalancing: no stop loss reads candles; its trend windows step by 2 below a span of
        // 10, else by 4.
        {"rebal", {{"len_max", "20"}, {"sl_usage", "yes"}, {"sl_candlecount", "0 500"}}, ""},
        {"rebal", {{"len_min", "3"}, {"len_max", "20"}},
         "[rebal] len_min is 3: with len_max 20 the trend windows step by 4 candles, so len_min needs 4 or more (a "
         "shorter bound gives a window without candles)"},
        {"rebal", {{"len_min", "3"}, {"len_max", "12"}}, ""},
        {"rebal", {{"len_min", "4 3"}, {"len_max", "12 20"}},
         "[rebal] len_min is 3: with len_max 20 the trend windows step by 4 candles, so len_min needs 4 or more (a "
         "shorter bound gives a window without candles)" + drawn},
        {"rebal", {{"len_short_min", "2"}, {"len_short_max", "2"}}, ""},  // one window of 2 candles
        {"rebal", {{"len_short_min", "1"}, {"len_short_max", "8"}},
         "[rebal] len_short_min is 1: with len_short_max 8 the short trend windows step by 2 candles, so "
         "len_short_min needs 2 or more (a shorter bound gives a window without candles)"},
        {"rebal", {{"len_max", "0 20"}},
         "[rebal] the look-back of len_max 0 is too short: the market index reads the newest 2 candles of a pair, "
         "which holds 1 in a backtest step (the look-back and the step's candle), so the look-back must be 1 candle "
         "or more" + drawn},
    };
    for (const Case& c : cases) {
        Ini ini = base_config();
        ini["test"]["strategy"] = c.strategy;
        ini[c.strategy]["candle_length"] = "1h";
        for (const auto& [key, value] : c.values) ini[c.strategy][key] = value;
        CommandLine cl;
        cl.prgmode = c.mode;
        const std::size_t sleeps = clock.sleeps().size();
        load(ini, cl);
        std::string name = c.strategy + (c.mode.empty() ? "" : " -" + c.mode);
        for (const auto& [key, value] : c.values) name += " " + key + " = " + value;
        if (c.message.empty()) {
            EXPECT_FALSE(exit_status) << name << console;
            continue;
        }
        EXPECT_EQ(exit_status, 1) << name;
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + ".\n\n")) << name << console;
        EXPECT_EQ(clock.sleeps().size(), sleeps + 1) << name;
    }
}

// A value of megabytes is not echoed whole.
TEST_F(BtConfig, LongValuesAreShownCut) {
    const std::string huge = "0." + std::string(10 << 20, '5') + "x";
    try {
        load(with(base_config(), "test", "fees", huge));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[test] fees = '" + huge.substr(0, 64) + "... (10485763 characters)' is no decimal number");
    }
}

TEST_F(BtConfig, GenerateOnlyStopsAfterTheIntervalsWithoutTheirMessages) {
    CommandLine cl;
    cl.prgmode = "generateonly";
    Ini ini = with(base_config(), "ma3", "candle_length", "7h");
    ini["test"]["fees"] = "";
    load(ini, cl);
    ASSERT_FALSE(exit_status) << console;
    EXPECT_EQ(console, "Loading backtest config from file 'bt.ini' ...\n\n");
    EXPECT_EQ(run.list_testintervals, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run.maxstartdate, 1514764800.0);
    // The dates must still be dates.
    EXPECT_THROW(load(with(base_config(), "test", "b_startdate", "2018-01-01"), cl), std::invalid_argument);
}

TEST(BtDates, LocalMidnight) {
    ScopedTimeZone utc("UTC");
    EXPECT_EQ(parse_local_date("01-06-2018"), 1527811200.0);
    EXPECT_EQ(parse_local_date("1-6-2018"), 1527811200.0);
    EXPECT_EQ(parse_local_date("29-02-2024"), 1709164800.0);
    for (const char* bad : {"29-02-2023", "00-01-2024", "32-01-2024", "01-13-2024", "01-00-2024", "1-1-24", "01/01/2024",
                            "01-01-2024 ", "001-01-2024", "", "01-01"})
        EXPECT_THROW(parse_local_date(bad), std::invalid_argument) << bad;
    // Local time decides: midnight in Berlin, before and after the change to summer time.
    ScopedTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(parse_local_date("31-03-2024"), 1711839600.0);  // 30-03-2024 23:00 UTC (CET)
    EXPECT_EQ(parse_local_date("01-04-2024"), 1711922400.0);  // 31-03-2024 22:00 UTC (CEST)
}

}  // namespace
}  // namespace vt
