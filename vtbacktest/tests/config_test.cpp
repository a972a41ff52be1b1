// Stage 2 of the backtest program: configuration file, test intervals and test-wide values.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/csv/csv.hpp"
#include "platform/ini/ini.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/strategies.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {
namespace {

using namespace bttest;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// "[ma3] in 'bt.ini': ", as the refusals of a strategy section begin.
std::string in_bt(const std::string& section) { return "[" + section + "] in 'bt.ini': "; }

// A configuration as section -> key -> value; "" as a value removes the key.
using Ini = std::map<std::string, std::map<std::string, std::string>>;

// A strategy section that holds every key the strategy reads, with values that no judgement of
// the tests below finds fault with: the example configuration's section with one candidate per
// key, the stop loss off, short trend windows and small counts, so that a case's own values
// decide what is refused.
std::map<std::string, std::string> full_section(const std::string& strategy) {
    const std::string file = strategy == "ma3" ? "vtbacktest.ini" : "vtbacktest_" + strategy + ".ini";
    const IniData example = read_ini_file(std::string(VT_SOURCE_ROOT) + "/examples/" + file);
    std::map<std::string, std::string> section;
    for (const auto& [key, value] : example.at(strategy)) section[key] = value.substr(0, value.find(' '));
    const std::map<std::string, std::string> neutral = {
        {"sl_usage", "no"}, {"sl_candlecount", "1"}, {"len_min", "8"}, {"len_max", "120"},
        {"len_short_min", "4"}, {"len_short_max", "8"}, {"coin_bull_candlecount_b", "1"},
        {"coin_bull_candlecount_s", "1"}, {"bull_osc_candles", "0"}, {"side_osc_candles", "0"}, {"kvo_slow", "0"}};
    for (const auto& [key, value] : neutral)
        if (section.contains(key)) section[key] = value;
    if (strategy == "ma3") section["bb_sma"] = "2";
    return section;
}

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
              {"spread", "0.1"},
              {"filter_keep_best", "80"},
              {"test_abort_at_maxdd", "0.5"},
              {"cryptocompare_key", "none"}}},
            {"common", {{"pairslist", "BTC/USDT ETH/BTC"}, {"rangelist", "ETH/BTC"}}},
            {"debug",
             {{"debug_vtbacktest", "0"},
              {"debug_vthelper", "0"},
              {"debug_vtstrat_ma3", "0"},
              {"debug_vtstrat_quadreg", "0"},
              {"debug_vtstrat_rebal", "0"},
              {"debug_vtstrat_new", "0"}}},
            {"ma3", full_section("ma3")}};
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
    for (const Case& c : {Case{"test", "zip_logcsv", "no", 0, 1, 0}, Case{"test", "zip_logcsv", "yes", 1, 1, 0},
                          Case{"ma3", "cache_enable", "no", 0, 0, 0}, Case{"ma3", "cache_enable", "", 0, 0, 0},
                          Case{"test", "strat_firststratcheck", "4", 0, 1, 4},
                          Case{"test", "strat_firststratcheck", "hh12h", 0, 1, 12}}) {
        Ini ini = with(base_config(), c.section, c.key, c.value);
        if (c.value.empty()) ini[c.section].erase(c.key);
        load(ini);
        ASSERT_FALSE(exit_status) << c.key << " " << c.value << console;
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

// The strategies built into the backtester, registered for a test.
struct BuiltinStrategies {
    BuiltinStrategies() { register_builtin_backtest_strategies(); }
    ~BuiltinStrategies() {
        for (const char* name : {"ma3", "quadreg", "rebal", "new"}) register_backtest_strategy(name, nullptr);
    }
};

// A yes/no switch takes yes or no (or its absence, where that has a meaning); any other word is
// refused at load with the section, the file, the key, the value and both words, for every
// candidate of a list and in generate-only mode too. Before, such a word ran as "no".
TEST_F(BtConfig, YesNoSwitchesTakeOnlyYesOrNo) {
    BuiltinStrategies builtin;
    struct Case {
        std::string strategy, section, key, value;
        std::string message;  // "" : taken
    };
    const std::string words = ": a switch takes yes or no.";
    const std::vector<Case> cases = {
        {"ma3", "test", "zip_logcsv", "Yes", "[test] zip_logcsv = Yes in 'bt.ini'" + words},
        {"ma3", "test", "zip_logcsv", "true", "[test] zip_logcsv = true in 'bt.ini'" + words},
        {"ma3", "ma3", "sl_usage", "true", "[ma3] in 'bt.ini': sl_usage is true" + words},
        // A candidate of several: the value as written too; a "#" after a value belongs to it.
        {"ma3", "ma3", "sl_usage", "no 1", "[ma3] in 'bt.ini': sl_usage is 1 (a candidate of sl_usage = no 1)" + words},
        {"ma3", "ma3", "sl_usage", "yes # note",
         "[ma3] in 'bt.ini': sl_usage is # (a candidate of sl_usage = yes # note; a '#' after a value belongs to the "
         "value: only a line that begins with '#' or ';' is a comment)" + words},
        {"ma3", "test", "zip_logcsv", "yes ; archive",
         "[test] zip_logcsv = yes ; archive in 'bt.ini': a switch takes yes or no (a ';' after a value belongs to the "
         "value: only a line that begins with '#' or ';' is a comment)."},
        {"ma3", "ma3", "sl_usage", "no yes", ""},
        {"ma3", "ma3", "cache_enable", "Yes", "[ma3] in 'bt.ini': cache_enable is Yes" + words},
        {"ma3", "ma3", "use_oscfilter", "ja", "[ma3] in 'bt.ini': use_oscfilter is ja" + words},
        {"ma3", "ma3", "use_vfi", "on", "[ma3] in 'bt.ini': use_vfi is on" + words},
        {"ma3", "ma3", "sl_useatr", "YES", "[ma3] in 'bt.ini': sl_useatr is YES" + words},
        {"ma3", "ma3", "show_bestpairs", "1", "[ma3] in 'bt.ini': show_bestpairs is 1" + words},
        {"ma3", "ma3", "show_statuseachcandle", "y", "[ma3] in 'bt.ini': show_statuseachcandle is y" + words},
        {"quadreg", "quadreg", "sell_all_at_dump", "no", ""},
        {"quadreg", "quadreg", "sell_all_at_dump", "nein", "[quadreg] in 'bt.ini': sell_all_at_dump is nein" + words},
        {"quadreg", "quadreg", "show_pairswitch", "true", "[quadreg] in 'bt.ini': show_pairswitch is true" + words},
        {"rebal", "rebal", "use_drop_check", "yes", ""},
        {"rebal", "rebal", "use_drop_check", "No", "[rebal] in 'bt.ini': use_drop_check is No" + words},
        {"new", "new", "sl_usage", "false", "[new] in 'bt.ini': sl_usage is false" + words},
    };
    for (const std::string mode : {"", "generateonly"})
        for (const Case& c : cases) {
            Ini ini = base_config();
            ini["test"]["strategy"] = c.strategy;
            ini[c.strategy] = full_section(c.strategy);
            ini[c.section][c.key] = c.value;
            CommandLine cl;
            cl.prgmode = mode;
            load(ini, cl);
            const std::string name = mode + " [" + c.section + "] " + c.key + " = " + c.value;
            if (c.message.empty()) {
                EXPECT_FALSE(exit_status) << name << console;
                continue;
            }
            EXPECT_EQ(exit_status, 1) << name;
            EXPECT_TRUE(console.ends_with("\nError - " + c.message + "\n\n")) << name << console;
        }
}

// The test intervals run from a on without a letter left out, each with both dates: a date
// without the other, or an interval after a letter left out, is refused at load naming the keys
// (before, such an interval was dropped without a word).
TEST_F(BtConfig, TestIntervalsAreTheUnbrokenRunFromA) {
    struct Case {
        std::map<std::string, std::string> dates;  // "" removes the key
        std::string message;                       // "" : taken
    };
    const std::vector<Case> cases = {
        {{{"c_startdate", "01-05-2018"}, {"c_enddate", "01-06-2018"}}, ""},
        {{{"b_startdate", ""}, {"b_enddate", ""}, {"c_startdate", "01-05-2018"}, {"c_enddate", "01-06-2018"}},
         "[test] c_startdate and c_enddate in 'bt.ini' follow no b_startdate and b_enddate: the test intervals run "
         "from a on without a letter left out, so interval c would not be tested."},
        {{{"a_startdate", ""}, {"a_enddate", ""}},
         "[test] b_startdate and b_enddate in 'bt.ini' follow no a_startdate and a_enddate: the test intervals run "
         "from a on without a letter left out, so interval b would not be tested."},
        {{{"b_enddate", ""}}, "[test] b_startdate in 'bt.ini' has no b_enddate: a test interval needs both dates."},
        {{{"c_enddate", "01-06-2018"}}, "[test] c_enddate in 'bt.ini' has no c_startdate: a test interval needs both "
                                        "dates."},
        {{{"a_startdate", ""}}, "[test] a_enddate in 'bt.ini' has no a_startdate: a test interval needs both dates."},
    };
    for (const Case& c : cases) {
        Ini ini = base_config();
        std::string name;
        for (const auto& [key, value] : c.dates) {
            ini["test"][key] = value;
            name += key + " = " + value + " ";
        }
        load(ini);
        if (c.message.empty()) {
            EXPECT_FALSE(exit_status) << name << console;
            continue;
        }
        EXPECT_EQ(exit_status, 1) << name;
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + "\n\n")) << name << console;
    }
    load(with(with(base_config(), "test", "c_startdate", "01-05-2018"), "test", "c_enddate", "01-06-2018"));
    EXPECT_EQ(run.list_testintervals, (std::vector<std::string>{"a", "b", "c"}));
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
    for (const char* key : {"a_startdate", "a_enddate", "b_startdate", "b_enddate"}) no_a["test"][key] = "";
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
        // Keys that later stages read are required at load, before any candle.
        {"debug", "debug_vthelper", "", "no key 'debug_vthelper' in section [debug]"},
        {"debug", "debug_vtstrat_ma3", "", "no key 'debug_vtstrat_ma3' in section [debug]"},
        {"common", "rangelist", "", "no key 'rangelist' in section [common]"},
        {"test", "filter_keep_best", "", "no key 'filter_keep_best' in section [test]"},
        {"test", "max_combinations", "5e2", "[test] max_combinations = '5e2' in 'bt.ini' is no whole number"},
        {"test", "a_startdate", "2018-03-01",
         "[test] a_startdate in 'bt.ini': '2018-03-01' is no date of the form day-month-year (31-12-2024)"},
        {"test", "b_enddate", "31-02-2018", "[test] b_enddate in 'bt.ini': '31-02-2018' is no date"},
        {"test", "strat_firststratcheck", "4m", "strat_firststratcheck = '4m'"},
        {"ma3", "candle_length", "", "no key 'candle_length' in section [ma3]"},
        {"test", "fees", "0,075", "[test] fees = '0,075' in 'bt.ini' is no decimal number"},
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
    const std::string abort = ": the drawdown limit needs a finite fraction of the all-time high of 0 or more (0.5 "
    "for 50 per cent; from 1 on no run is aborted).";
    const std::string keep = ": the share of sets kept after each interval needs a finite number of per cent (held "
    "within 60 .. 100).";
    const std::vector<Case> cases = {
        {"test", "fees", "-0.1", "[test] fees = -0.1 in 'bt.ini'" + cost},
        {"test", "fees", "nan", "[test] fees = nan in 'bt.ini'" + cost},
        {"test", "spread", "inf", "[test] spread = inf in 'bt.ini'" + cost},
        {"test", "fees", "99.95", "[test] fees = 99.95 in 'bt.ini'" + cost},  // with spread 0.1: nothing left of a fill
        {"test", "fees", "0", ""},
        {"test", "dustlimit_usdt", "-1",
         "[test] dustlimit_usdt = -1 in 'bt.ini': the dust limit needs a number of USDT of 0 or more."},
        {"test", "startbalance_usdt", "0",
         "[test] startbalance_usdt = 0 in 'bt.ini': the start balance needs a number of USDT above 0."},
        {"test", "volume_min", "nan",
         "[test] volume_min = nan in 'bt.ini': the least median volume needs a finite number."},
        {"test", "volume_min", "-inf",
         "[test] volume_min = -inf in 'bt.ini': the least median volume needs a finite number."},
        {"test", "price_min", "inf",
         "[test] price_min = inf in 'bt.ini': the least median price needs a finite number."},
        // The median tests are strict: a negative limit lets candles without volume or price pass.
        {"test", "volume_min", "-1", ""},
        {"test", "price_min", "-1e-6", ""},
        {"test", "max_combinations", "-5",
         "[test] max_combinations = -5 in 'bt.ini': the number of parameter sets needs 1 or more (no set gives no result)."},
        {"test", "max_combinations", "0",
         "[test] max_combinations = 0 in 'bt.ini': the number of parameter sets needs 1 or more (no set gives no result)."},
        {"test", "max_combinations", "1", ""},
        {"test", "filter_keep_best", "nan", "[test] filter_keep_best = nan in 'bt.ini'" + keep},
        {"test", "filter_keep_best", "-inf", "[test] filter_keep_best = -inf in 'bt.ini'" + keep},
        {"test", "filter_keep_best", "150", ""},  // held at 100 when it is read
        {"test", "test_abort_at_maxdd", "-0.1", "[test] test_abort_at_maxdd = -0.1 in 'bt.ini'" + abort},
        {"test", "test_abort_at_maxdd", "0", ""},  // every drawdown aborts the run
        {"test", "test_abort_at_maxdd", "nan", "[test] test_abort_at_maxdd = nan in 'bt.ini'" + abort},
        {"test", "test_abort_at_maxdd", "inf", "[test] test_abort_at_maxdd = inf in 'bt.ini'" + abort},
        {"test", "test_abort_at_maxdd", "1", ""},
        {"test", "test_abort_at_maxdd", "50", ""},  // taken as it is: no run is aborted
        {"test", "a_enddate", "01-02-2018",
         "test interval a: its end date 01-02-2018 is before its start date 01-03-2018, so it holds no day to test "
         "(the end day itself is not tested)."},
        {"test", "b_enddate", "1-1-2018",
         "test interval b: its end date 1-1-2018 is the same as its start date 1-1-2018, so it holds no day to test "
         "(the end day itself is not tested)."},
        {"ma3", "len_max", "120 -5",
         in_bt("ma3") + "len_max is -5 (a candidate of len_max = 120 -5): the longest trend window (the look-back) in "
                        "candles needs 0 or more."},
        {"ma3", "len_max", "abc",
         in_bt("ma3") + "len_max is abc: the longest trend window (the look-back) in candles needs a whole number."},
        {"ma3", "buyshare", "0.1 nan",
         in_bt("ma3") + "buyshare is nan (a candidate of buyshare = 0.1 nan): the share of the start balance bought "
                        "per coin needs a number."},
        {"ma3", "buyshare", "-0.1",
         in_bt("ma3") + "buyshare is -0.1: the share of the start balance bought per coin needs 0.0 or more."},
        {"ma3", "buyshare", "inf",
         in_bt("ma3") + "buyshare is inf: the share of the start balance bought per coin needs a finite number."},
        {"ma3", "buyshare", "1.5", ""},  // a factor of the buy balance
        {"ma3", "bull_maxcoins", "-1", in_bt("ma3") + "bull_maxcoins is -1: a number of coins needs 0 or more."},
        {"ma3", "bull_maxcoins", "0", ""},  // buys nothing in a bull market
        {"ma3", "coin_bull_candlecount_b", "9223372036854775807",
         in_bt("ma3") + "coin_bull_candlecount_b is 9223372036854775807: the price-jump mean needs 1099511627776 or "
         "less."},
        {"ma3", "coin_bull_candlecount_s", "0",
         in_bt("ma3") + "coin_bull_candlecount_s is 0: the price-jump mean needs 1 or more."},
        // Read by the stop loss only, which runs only with sl_usage yes (see SetsThatCannotRunAreRefusedAtLoad).
        {"ma3", "sl_candlecount", "-24", ""},
        {"ma3", "market_bull_trend", "0.05 nan",
         in_bt("ma3") + "market_bull_trend is nan (a candidate of market_bull_trend = 0.05 nan): a threshold "
         "needs a number."},
        {"ma3", "reinvest", "inf%",
         in_bt("ma3") + "reinvest is inf%: the reinvest share needs a finite number of per cent."},
        {"ma3", "reinvest", "80%", ""},  // held at 50 % when it is read
        // A long value is shown cut.
        {"ma3", "len_max", "-" + std::string(99, '0') + "5",
         in_bt("ma3") + "len_max is -" + std::string(63, '0') + "... (101 characters): the longest trend window (the "
         "look-back) in candles needs 0 or more."},
        {"ma3", "coin_bull_osc_type", std::string(100, 'x'),
         in_bt("ma3") + "coin_bull_osc_type is \"" + std::string(63, 'x') + "... (102 characters): it must be rsi, "
         "stoch or stochrsi."},
        // The keys and values of the strategy's section are texts of the parameter sets: a byte that
        // is not UTF-8 (a file saved as Latin-1) is refused with the section, the key and the file,
        // in a word the strategy judges, a candidate of several and a key that nothing reads. UTF-8
        // is taken, and the other sections are not the sets'.
        {"ma3", "coin_bull_osc_type", "rs\xe9",
         "[ma3] coin_bull_osc_type = rs\\xE9 in 'bt.ini': the value holds a byte that is not UTF-8 (shown as \\xE9): "
         "save the file as UTF-8 text."},
        {"ma3", "bull_osc_buy_type", "rsi st\xf6" "ch",
         "[ma3] bull_osc_buy_type = rsi st\\xF6ch in 'bt.ini': the value holds a byte that is not UTF-8 (shown as "
         "\\xF6): save the file as UTF-8 text."},
        {"ma3", "coin_n\xe9w", "1",
         "[ma3] coin_n\\xE9w = 1 in 'bt.ini': the key holds a byte that is not UTF-8 (shown as \\xE9): save the "
         "file as UTF-8 text."},
        {"ma3", "coin_note", "r\xc3\xa9sum\xc3\xa9", ""},
        {"test", "zip_prg", "z\xe9", ""},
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
    BuiltinStrategies builtin;
    struct Case {
        std::string strategy;
        std::map<std::string, std::string> values;
        std::string message;  // "" : taken
        std::string mode = "";
    };
    // The keys of several candidates, as written.
    const auto drawn = [](const std::string& written) {
        return " (the optimizer can draw these candidates into one set: " + written + ")";
    };
    const std::string step = " in a backtest step (the look-back of len_max ";
    const std::vector<Case> cases = {
        // The price-jump test reads its count + 1 candles: with len_max 120 a pair holds 121.
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "169"}},
         in_bt("ma3") + "coin_bull_candlecount_b is 169: the price-jump test of a bull market reads "
         "coin_bull_candlecount_b + 1 candles of a pair, which holds 121" + step + "120 and the step's candle), so "
         "coin_bull_candlecount_b can be 120 at most" + drawn("len_max = 120 168")},
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "120"}}, ""},
        {"ma3", {{"len_max", "120"}, {"coin_bull_candlecount_s", "12 121"}},
         in_bt("ma3") + "coin_bull_candlecount_s is 121: the price-jump test outside a bull market reads "
         "coin_bull_candlecount_s + 1 candles of a pair, which holds 121" + step + "120 and the step's candle), so "
         "coin_bull_candlecount_s can be 120 at most" + drawn("coin_bull_candlecount_s = 12 121")},
        // Indicator windows: a window of n is computed from the (n + 1)-th candle on.
        {"ma3", {{"len_max", "120 168"}, {"bull_osc_candles", "14 121"}},
         in_bt("ma3") + "bull_osc_candles is 121: the bull oscillator window reads bull_osc_candles + 1 candles of a "
         "pair, which holds 121" + step + "120 and the step's candle), so bull_osc_candles can be 120 at most" +
             drawn("bull_osc_candles = 14 121, len_max = 120 168")},
        {"ma3", {{"len_max", "120 168"}, {"side_osc_candles", "120"}, {"bb_sma", "20 120"}}, ""},
        // The sell and buy rules read the indicators of the newest candle and the two before.
        {"ma3", {{"len_max", "1 120"}},
         in_bt("ma3") + "the look-back of len_max 1 is too short: the indicator check of the sell and buy rules "
         "reads the newest 3 candles of a pair, which holds 2 in a backtest step (the look-back and the step's "
         "candle), so the look-back must be 2 candles or more" + drawn("len_max = 1 120")},
        {"ma3", {{"len_max", "2"}, {"len_short_max", "4"}}, ""},  // its short search then takes no window
        // The stop loss reads sl_candlecount + 1 candles, and only with sl_usage yes.
        {"ma3", {{"len_max", "20"}, {"sl_usage", "yes"}, {"sl_candlecount", "24"}},
         in_bt("ma3") + "sl_candlecount is 24: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a "
         "pair, which holds 21" + step + "20 and the step's candle), so sl_candlecount can be 20 at most"},
        {"ma3", {{"len_max", "20"}, {"sl_usage", "yes"}, {"sl_candlecount", "20"}}, ""},
        {"ma3", {{"len_max", "20"}, {"sl_usage", "no"}, {"sl_candlecount", "500"}}, ""},
        {"ma3", {{"len_max", "20 30"}, {"sl_usage", "no yes"}, {"sl_candlecount", "21"}},
         in_bt("ma3") + "sl_candlecount is 21: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a "
         "pair, which holds 21" + step + "20 and the step's candle), so sl_candlecount can be 20 at most" +
             drawn("sl_usage = no yes, len_max = 20 30")},
        {"ma3", {{"sl_usage", "yes"}, {"sl_candlecount", "24 0"}},
         in_bt("ma3") + "sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more" +
             drawn("sl_candlecount = 24 0")},
        {"ma3", {{"sl_usage", "yes"}, {"sl_candlecount", "abc"}},
         in_bt("ma3") + "sl_candlecount is abc: the stop loss's mean of candle-to-candle changes needs a whole number"},
        {"ma3", {{"sl_usage", "no"}, {"sl_candlecount", "0"}}, ""},
        // A count that is no whole number is refused also where the stop loss does not read it, and
        // a switch takes yes or no.
        {"ma3", {{"sl_usage", "no"}, {"sl_candlecount", "abc"}},
         in_bt("ma3") + "sl_candlecount is abc: the stop loss's mean of candle-to-candle changes needs a whole number"},
        {"ma3", {{"sl_usage", "Yes"}}, in_bt("ma3") + "sl_usage is Yes: a switch takes yes or no"},
        // A trend search takes a window when the rows hold its shortest one (and, for a line,
        // the step beyond it and the newest row); its longest windows are cut to the rows.
        {"ma3", {{"len_max", "20"}, {"len_short_min", "24"}, {"len_short_max", "48"}},
         in_bt("ma3") + "len_short_min is 24: the short trend search needs 29 candles of a pair to take its shortest "
         "window, which holds 21" + step + "20 and the step's candle), so len_short_min can be 19 at most"},
        {"ma3", {{"len_max", "20"}, {"len_short_min", "19"}, {"len_short_max", "48"}}, ""},
        {"ma3", {{"len_min", "44 48"}, {"len_max", "48"}}, ""},  // 48 is raised to 49: no window whatever the rows
        // Quadratic regression's parabolas: 13 rows hold the window of 12 that len_min 13 starts with.
        {"quadreg", {{"len_min", "20"}, {"len_max", "12 16"}},
         in_bt("quadreg") + "len_min is 20: the quadratic trend search needs 21 candles of a pair to take its "
         "shortest window, which holds 13" + step + "12 and the step's candle), so len_min can be 13 at most" +
             drawn("len_max = 12 16")},
        // Without draws the sets of the -r file are judged; -g draws and judges.
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "169"}}, "", "runinput"},
        {"ma3", {{"len_max", "120 168"}, {"coin_bull_candlecount_b", "169"}},
         in_bt("ma3") + "coin_bull_candlecount_b is 169: the price-jump test of a bull market reads "
         "coin_bull_candlecount_b + 1 candles of a pair, which holds 121" + step + "120 and the step's candle), so "
         "coin_bull_candlecount_b can be 120 at most" + drawn("len_max = 120 168"),
         "generateonly"},
        // Quadratic regression: a count beyond the candles only in its stop loss.
        {"quadreg", {{"len_max", "8"}, {"sl_usage", "yes"}, {"sl_candlecount", "9"}},
         in_bt("quadreg") + "sl_candlecount is 9: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a "
         "pair, which holds 9" + step + "8 and the step's candle), so sl_candlecount can be 8 at most"},
        {"quadreg", {{"len_max", "8"}, {"sl_usage", "no"}}, ""},
        // The experimental strategy looks back the larger of len_max and 3 * kvo_slow.
        {"new", {{"len_max", "10"}, {"kvo_slow", "10"}, {"sl_usage", "yes"}, {"sl_candlecount", "30"}}, ""},
        {"new", {{"len_max", "10"}, {"kvo_slow", "10 20"}, {"sl_usage", "yes"}, {"sl_candlecount", "31"}},
         in_bt("new") + "sl_candlecount is 31: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a "
         "pair, which holds 31 in a backtest step (the look-back of len_max 10 and kvo_slow 10 (the larger of "
         "len_max and 3 times kvo_slow) and the step's candle), so sl_candlecount can be 30 at most" +
             drawn("kvo_slow = 10 20")},
        {"new", {{"len_max", "0"}, {"kvo_slow", "0"}},
         in_bt("new") + "the look-back of len_max 0 and kvo_slow 0 (the larger of len_max and 3 times kvo_slow) is "
         "too short: the market index reads the newest 2 candles of a pair, which holds 1 in a backtest step (the "
         "look-back and the step's candle), so the look-back must be 1 candle or more"},
        // Its trend searches step by 4 candles: a shortest bound below gives a window without candles.
        {"new", {{"len_min", "3"}},
         in_bt("new") + "len_min is 3: the trend windows step by 4 candles, so len_min needs 4 or more (a shorter "
         "bound gives a window without candles)"},
        {"new", {{"len_short_min", "4"}}, ""},
        // Rebalancing: no stop loss reads candles; its trend windows step by 2 below a span of
        // 10, else by 4.
        {"rebal", {{"len_max", "20"}, {"sl_usage", "yes"}, {"sl_candlecount", "0 500"}}, ""},
        {"rebal", {{"len_min", "3"}, {"len_max", "20"}},
         in_bt("rebal") + "len_min is 3: with len_max 20 the trend windows step by 4 candles, so len_min needs 4 or "
         "more (a shorter bound gives a window without candles)"},
        {"rebal", {{"len_min", "3"}, {"len_max", "12"}}, ""},
        {"rebal", {{"len_min", "4 3"}, {"len_max", "12 20"}},
         in_bt("rebal") + "len_min is 3: with len_max 20 the trend windows step by 4 candles, so len_min needs 4 or "
         "more (a shorter bound gives a window without candles)" + drawn("len_min = 4 3, len_max = 12 20")},
        {"rebal", {{"len_short_min", "2"}, {"len_short_max", "2"}}, ""},  // one window of 2 candles
        {"rebal", {{"len_short_min", "1"}, {"len_short_max", "8"}},
         in_bt("rebal") + "len_short_min is 1: with len_short_max 8 the short trend windows step by 2 candles, so "
         "len_short_min needs 2 or more (a shorter bound gives a window without candles)"},
        {"rebal", {{"len_max", "0 20"}},
         in_bt("rebal") + "the look-back of len_max 0 is too short: the market index reads the newest 2 candles of a "
         "pair, which holds 1 in a backtest step (the look-back and the step's candle), so the look-back must be 1 "
         "candle or more" + drawn("len_max = 0 20")},
    };
    for (const Case& c : cases) {
        Ini ini = base_config();
        ini["test"]["strategy"] = c.strategy;
        ini[c.strategy] = full_section(c.strategy);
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

// The columns of a strategy's parameter files are keys that its section must hold: a backtest
// needs each of them, and each takes its form when the configuration is read.
TEST(BtStrategyKeys, ParameterFileColumnsAreKeysABacktestNeeds) {
    BuiltinStrategies builtin;
    for (const char* name : kBacktestStrategies) {
        const std::unique_ptr<TradeAbstractStrategy> strat = create_backtest_strategy(name);
        ASSERT_TRUE(strat) << name;
        for (const std::string& title : strategy_titles(name)) {
            const ConfigKey* entry = find_config_key(strat->strat_configkeys(), title);
            ASSERT_NE(entry, nullptr) << name << " " << title;
            EXPECT_TRUE(entry->need == KeyNeed::always || entry->in_files) << name << " " << title;
        }
    }
}

// A key that nothing reads, in a section that the program reads, is told in one line with the
// known key nearest to it, and nothing is refused for it; a section the program does not read
// (another strategy's) is not looked at. In the strategy's section such a key is a column of every
// drawn set and takes a draw of each, so the sets drawn differ: the line says so (with -r, whose
// sets come from the file, it is ignored).
TEST_F(BtConfig, UnknownKeysAreToldWithTheNearestKnownKey) {
    BuiltinStrategies builtin;
    Ini ini = base_config();
    ini["test"]["zip_logscv"] = "yes";
    ini["test"]["fee"] = "0.5";
    ini["common"]["ranglist"] = "ETH/BTC";
    ini["debug"]["debug_vtbot"] = "0";
    ini["ma3"]["sl_los"] = "-5 -8";
    ini["ma3"]["kvo_slow"] = "34";  // the experimental strategy's
    ini["ma3"]["foo"] = "1 2";
    ini["quadreg"]["anything"] = "1";
    load(ini);
    EXPECT_FALSE(exit_status) << console;
    const std::string in = " in 'bt.ini': nothing reads this key";
    const std::string drawn = ", yet it is a column of every parameter set and takes a draw of its own for each set, "
                              "so the draw takes other sets than without it";
    for (const std::string& line :
         {"Warning - [test] fee" + in + " (did you mean fees?).\n",
          "Warning - [test] zip_logscv" + in + " (did you mean zip_logcsv?).\n",
          "Warning - [common] ranglist" + in + " (did you mean rangelist?).\n",
          "Warning - [debug] debug_vtbot" + in + " (it is ignored).\n", "Warning - [ma3] kvo_slow" + in + drawn + ".\n",
          "Warning - [ma3] foo" + in + drawn + " (its 2 candidates make sets that differ in this key alone and run "
                                               "alike).\n",
          "Warning - [ma3] sl_los" + in + drawn + " (its 2 candidates make sets that differ in this key alone and run "
                                                  "alike; did you mean sl_loss?).\n"})
        EXPECT_EQ(count_of(console, line), 1u) << line << console;
    EXPECT_EQ(count_of(console, "Warning - "), 7u) << console;
    // What the line says: the key is a column of the sets drawn, and they are other sets.
    const auto drawn_sets = [&](const Ini& with_keys) {
        CommandLine generate;
        generate.prgmode = "generateonly";
        load(with(with_keys, "test", "max_combinations", "8"), generate);
        console_of([&] { EXPECT_THROW(setup_optimizer(run), ProgramExit); });
        return csv_read_file("vtbacktest_a_in.csv");
    };
    const Ini candidates = with(with(base_config(), "ma3", "buyshare", "0.1 0.2 0.3 0.4"), "ma3", "bull_maxcoins",
                                "1 2 3 4");
    const std::vector<CsvRow> plain = drawn_sets(candidates);
    const std::vector<CsvRow> with_foo = drawn_sets(with(candidates, "ma3", "foo", "1"));
    ASSERT_EQ(plain.size(), with_foo.size());
    const auto foo = std::find(with_foo[0].begin(), with_foo[0].end(), "foo");
    ASSERT_NE(foo, with_foo[0].end());
    std::vector<CsvRow> without_foo = with_foo;
    for (CsvRow& row : without_foo) row.erase(row.begin() + (foo - with_foo[0].begin()));
    EXPECT_NE(without_foo, plain);
    // With -r the sets and their columns come from the file: the key is ignored.
    CommandLine input;
    input.prgmode = "runinput";
    input.paramsfile_out = "r_a_in.csv";
    load(with(base_config(), "ma3", "foo", "1"), input);
    EXPECT_EQ(count_of(console, "Warning - [ma3] foo" + in + " (it is ignored).\n"), 1u) << console;
    // Every key of the example configurations is read by something.
    for (const char* file :
         {"vtbacktest.ini", "vtbacktest_quadreg.ini", "vtbacktest_rebal.ini", "vtbacktest_new.ini"}) {
        write_file("example.ini", read_file(std::string(VT_SOURCE_ROOT) + "/examples/" + file));
        run = BacktestRun{};
        run.cl.BacktestConfig = "example.ini";
        console = console_of([&] { load_configuration(run); });
        EXPECT_EQ(count_of(console, "Warning"), 0u) << file << console;
    }
}

// A range coin that the pair list does not hold: the strategies judge the market range without
// it, as they do, and the user is told once.
TEST_F(BtConfig, RangeCoinsOutsideThePairListAreTold) {
    load(with(base_config(), "common", "rangelist", "eth/btc xrp/btc ada/btc xrp/btc"));
    EXPECT_FALSE(exit_status) << console;
    EXPECT_EQ(count_of(console, "Warning - [common] rangelist in 'bt.ini' names XRP/BTC and ADA/BTC, which [common] "
                                "pairslist does not hold: the market range is judged without them.\n"),
              1u)
        << console;
    load(with(base_config(), "common", "rangelist", "btc/usdt eth/btc"));
    EXPECT_EQ(count_of(console, "Warning"), 0u) << console;
}

// A key that the strategy's runs read, or that its parameter files and run logs hold, missing
// from the section: refused at load (before, after every candle file was loaded), also in
// generate-only mode, whose files need the key as a column.
TEST_F(BtConfig, MissingStrategyKeysAreRefusedAtLoad) {
    BuiltinStrategies builtin;
    struct Case {
        std::string strategy;
        std::vector<std::string> gone;
        std::map<std::string, std::string> values;
        std::string fault;  // "" : taken
    };
    const std::vector<Case> cases = {
        {"ma3", {"buyshare"}, {}, "buyshare is missing: every run of the strategy reads it"},
        {"ma3", {"coin_moon_trend", "use_vfi"}, {}, "use_vfi and coin_moon_trend are missing: every run of the "
                                                    "strategy reads them"},
        {"ma3", {"sl_side_tp"}, {}, "sl_side_tp is missing: the parameter files and run logs of a backtest hold it"},
        {"ma3", {"use_oscfilter", "cache_enable"}, {}, ""},  // without them: off
        {"quadreg", {"sl_side_tp"}, {}, ""},
        {"quadreg", {"sl_side_tp"}, {{"sl_usage", "no yes"}},
         "sl_side_tp is missing: the stop loss (sl_usage yes) reads it"},
        {"rebal", {"coins_var"}, {}, "coins_var is missing: every run of the strategy reads it"},
        {"new", {"kvo_signal"}, {}, "kvo_signal is missing: the parameter files and run logs of a backtest hold it"},
    };
    for (const std::string mode : {"", "generateonly"})
        for (const Case& c : cases) {
            Ini ini = base_config();
            ini["test"]["strategy"] = c.strategy;
            ini[c.strategy] = full_section(c.strategy);
            for (const std::string& key : c.gone) ini[c.strategy].erase(key);
            for (const auto& [key, value] : c.values) ini[c.strategy][key] = value;
            CommandLine cl;
            cl.prgmode = mode;
            load(ini, cl);
            const std::string name = mode + " " + c.strategy + " without " + c.gone.front();
            if (c.fault.empty()) {
                EXPECT_FALSE(exit_status) << name << console;
                continue;
            }
            EXPECT_EQ(exit_status, 1) << name;
            EXPECT_TRUE(console.ends_with("\nError - [" + c.strategy + "] in 'bt.ini': " + c.fault + ".\n\n"))
                << name << console;
        }
}

// Sets that can never trade are refused as counts are, naming the key and the bound: a buy share
// whose buy balance no backtest budget reaches, a stable coin's share outside the portfolio.
// reinvest above 50 per cent is held at 50 and told once; below 0 it is refused. A start balance
// whose final ranking would overflow is refused with the largest one that ranks.
TEST_F(BtConfig, SetsThatCanNeverTradeAndSharesOutsideTheirRange) {
    BuiltinStrategies builtin;
    struct Case {
        std::string strategy, section, key, value;
        std::string message;  // "" : taken
    };
    const std::string bound = "the final ranking multiplies the end balances of the 2 test intervals (rank_bal), "
                              "which must stay a finite number where each grows a millionfold, so the start balance "
                              "can be 1e+148 USDT at most.";
    const std::vector<Case> cases = {
        {"ma3", "ma3", "buyshare", "0.1 1.99", ""},
        {"ma3", "ma3", "buyshare", "0.1 2",
         "[ma3] in 'bt.ini': buyshare is 2 (a candidate of buyshare = 0.1 2): a buy needs a budget above half the buy "
         "balance (buyshare x startbalance_usdt), and a backtest run starts with startbalance_usdt and nothing "
         "bought, so no buy can happen: buyshare must be below 2."},
        {"new", "new", "buyshare", "5", ""},  // its runs place no buy of their own
        {"rebal", "rebal", "coin_stable_share", "30 100", ""},
        {"rebal", "rebal", "coin_stable_share", "30 150",
         "[rebal] in 'bt.ini': coin_stable_share is 150 (a candidate of coin_stable_share = 30 150): the stable "
         "coin's share in per cent needs 0.0 to 100.0."},
        {"rebal", "rebal", "coin_stable_share", "-1",
         "[rebal] in 'bt.ini': coin_stable_share is -1: the stable coin's share in per cent needs 0.0 to 100.0."},
        {"ma3", "ma3", "reinvest", "-20%", ""},  // held at 0 %, told (below)
        {"quadreg", "quadreg", "reinvest", "20% abc",
         "[quadreg] in 'bt.ini': reinvest is abc (a candidate of reinvest = 20% abc): it needs a number of per cent "
         "(20% or 20)."},
        {"ma3", "test", "startbalance_usdt", "1e148", ""},
        {"ma3", "test", "startbalance_usdt", "1e155", "[test] startbalance_usdt = 1e155 in 'bt.ini': " + bound},
    };
    for (const Case& c : cases) {
        Ini ini = base_config();
        ini["test"]["strategy"] = c.strategy;
        ini[c.strategy] = full_section(c.strategy);
        ini[c.section][c.key] = c.value;
        load(ini);
        const std::string name = c.strategy + " " + c.key + " = " + c.value;
        if (c.message.empty()) {
            EXPECT_FALSE(exit_status) << name << console;
            continue;
        }
        EXPECT_EQ(exit_status, 1) << name;
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + "\n\n")) << name << console;
    }
    // One interval: the bound is far higher.
    Ini one = base_config();
    one["test"].erase("b_startdate");
    one["test"].erase("b_enddate");
    load(with(one, "test", "startbalance_usdt", "1e155"));
    EXPECT_FALSE(exit_status) << console;
    // reinvest above 50 per cent: one line for the candidates held.
    load(with(base_config(), "ma3", "reinvest", "20% 80% 50 90"));
    EXPECT_FALSE(exit_status) << console;
    EXPECT_EQ(count_of(console, "Warning - [ma3] reinvest in 'bt.ini': 80% and 90 are held at 50% (the reinvest share "
                                "is 0 to 50 per cent).\n"),
              1u)
        << console;
    EXPECT_EQ(count_of(console, "Warning"), 1u) << console;
    // Below 0 per cent it is held at 0, in the same line (its readers take it as 0: see the
    // strategies' tests); -0 is 0.
    Ini quadreg = with(base_config(), "test", "strategy", "quadreg");
    quadreg["quadreg"] = full_section("quadreg");
    load(with(quadreg, "quadreg", "reinvest", "-0 80% -20% 20 -5"));
    EXPECT_FALSE(exit_status) << console;
    EXPECT_EQ(count_of(console, "Warning - [quadreg] reinvest in 'bt.ini': -20% and -5 are held at 0%; 80% is held at "
                                "50% (the reinvest share is 0 to 50 per cent).\n"),
              1u)
        << console;
    EXPECT_EQ(count_of(console, "Warning"), 1u) << console;
}

// The sets of a -r file are judged as the configuration's candidates are: reinvest above 50 per
// cent and below 0 is told once for the file (held at 50 and 0), one that is no finite number is
// refused with the file and the set.
TEST_F(BtConfig, RunInputReinvestOutsideItsRange) {
    BuiltinStrategies builtin;
    const Ini ini = with(with(base_config(), "ma3", "reinvest", "20% 80% 90%"), "test", "max_combinations", "6");
    CommandLine generate;
    generate.prgmode = "generateonly";
    load(ini, generate);
    ASSERT_FALSE(exit_status) << console;
    console_of([&] { EXPECT_THROW(setup_optimizer(run), ProgramExit); });
    const std::string sets = read_file("vtbacktest_a_in.csv");
    auto run_input = [&](const std::string& text) {
        write_file("r_a_in.csv", text);
        CommandLine input;
        input.prgmode = "runinput";
        input.paramsfile_out = "r_a_in.csv";
        load(ini, input);
        if (exit_status) return;
        run.lenmax = 168;  // as the candles would make it
        console = console_of([&] {
            try {
                setup_strategy(run);
                setup_optimizer(run);
            } catch (const ProgramExit& e) {
                exit_status = e.status();
            }
        });
    };
    run_input(sets);
    EXPECT_FALSE(exit_status) << console;
    EXPECT_EQ(count_of(console, "Warning - parameter file 'r_a_in.csv': reinvest 90% and 80% are held at 50% (the "
                                "reinvest share is 0 to 50 per cent).\n"),
              1u)
        << console;
    run_input(replace_all(sets, ",20%,", ",-20%,"));
    EXPECT_FALSE(exit_status) << console;
    EXPECT_EQ(count_of(console, "Warning - parameter file 'r_a_in.csv': reinvest -20% is held at 0%; 90% and 80% are "
                                "held at 50% (the reinvest share is 0 to 50 per cent).\n"),
              1u)
        << console;
    run_input(replace_all(sets, ",20%,", ",-inf%,"));
    EXPECT_EQ(exit_status, 1);
    EXPECT_NE(console.find("\nError - parameter file 'r_a_in.csv', set "), std::string::npos) << console;
    EXPECT_NE(console.find("reinvest is -inf%: the reinvest share needs a finite number of per cent."),
              std::string::npos)
        << console;
}

// A value of megabytes is not echoed whole.
TEST_F(BtConfig, LongValuesAreShownCut) {
    const std::string huge = "0." + std::string(10 << 20, '5') + "x";
    try {
        load(with(base_config(), "test", "fees", huge));
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[test] fees = '" + huge.substr(0, 64) + "... (10485763 characters)' in 'bt.ini' is no decimal number");
    }
}

// Debug levels are whole numbers an int holds, refused at load with the key (before, "abc" was an
// "invalid whole number" without one).
TEST_F(BtConfig, DebugLevelsAreRefusedWithTheirKeys) {
    const std::string needs = " in 'bt.ini': a debug level needs a whole number from -2147483648 to 2147483647.";
    struct Case {
        std::string key, value, message;
    };
    for (const Case& c : {Case{"debug_vtbacktest", "abc", "[debug] debug_vtbacktest = abc" + needs},
                          Case{"debug_vtbacktest", "2.0", "[debug] debug_vtbacktest = 2.0" + needs},
                          Case{"debug_vtbacktest", "-3", ""},
                          Case{"debug_vtstrat_ma3", "99999999999", "[debug] debug_vtstrat_ma3 = 99999999999" + needs},
                          Case{"debug_vtstrat_new", "x", "[debug] debug_vtstrat_new = x" + needs},
                          Case{"debug_vthelper", "2147483648", "[debug] debug_vthelper = 2147483648" + needs}}) {
        load(with(base_config(), "debug", c.key, c.value));
        if (c.message.empty()) {
            EXPECT_FALSE(exit_status) << c.key << console;
            continue;
        }
        EXPECT_EQ(exit_status, 1) << c.key;
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + "\n\n")) << c.key << console;
    }
}

TEST_F(BtConfig, GenerateOnlyStopsAfterTheIntervalsWithoutTheirMessages) {
    CommandLine cl;
    cl.prgmode = "generateonly";
    Ini ini = base_config();
    ini["test"]["fees"] = "";
    load(ini, cl);
    ASSERT_FALSE(exit_status) << console;
    EXPECT_EQ(console, "Loading backtest config from file 'bt.ini' ...\n\n");
    EXPECT_EQ(run.list_testintervals, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(run.maxstartdate, 1514764800.0);
    // A candle length that no run can take is refused: the sets would be written for nothing.
    load(with(base_config(), "ma3", "candle_length", "7h"), cl);
    EXPECT_EQ(exit_status, 1);
    EXPECT_TRUE(console.ends_with("\nError - unknown period '7h' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([ma3] "
                                  "candle_length in 'bt.ini')\n"))
        << console;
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
