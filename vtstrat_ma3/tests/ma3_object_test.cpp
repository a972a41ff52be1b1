// The MA3 strategy object and its module: construction, configuration and its refusals, time
// table, clearing, trend cache, parameter file, module state and the module functions.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/exit.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {
namespace {

// A complete MA3 configuration that passes every check.
StratConfig good_config() {
    // Every value is given as text, numbers included. Each refusal case below changes one key of
    // this set, so the set itself must pass all checks.
    return {{"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "1h"},
            {"len_min", "40"},       {"len_max", "120"},        {"len_short_min", "12"},
            {"len_short_max", "40"}, {"ma3_long", "20"},        {"ma3_short", "5"},
            {"ema_long", "200"},     {"bb_sma", "20"},          {"bull_osc_candles", "14"},
            {"side_osc_candles", "28"}, {"ar_candlecount", "12"}, {"vfi_ma", "9"},
            {"roof_min", "10"},      {"roof_max", "48"},        {"coin_bull_osc_type", "rsi"},
            {"coin_side_osc_type", "stochrsi"}};
}

// A new object starts with empty maps, zero counters and the range "none". The module state holds
// values that every object in the process shares.
TEST(MA3Object, NewObjectAndModuleState) {
    TradeMA3Strategy strat;
    EXPECT_TRUE(strat.config.empty());
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_TRUE(strat.get_cache().empty());
    EXPECT_EQ(strat.cache_enabled, 0);
    EXPECT_EQ(strat.last_trendcheck_lin, 0);
    EXPECT_EQ(strat.lastcheck_buy, 0);
    EXPECT_EQ(strat.lastcheck_sell, 0);
    EXPECT_EQ(strat.strat_getrange().i_range, 0);
    EXPECT_EQ(strat.strat_getrange().s_range, "none");
    EXPECT_EQ(strat.candleseconds, 0) << "no time table yet";
    EXPECT_EQ(strat.getdebug(), 0);

    // This is a reference, not a copy. A later test writes dbg_module through it and sets it back,
    // because each test in the binary sees the same module state.
    ma3::ModuleState& module = ma3::module_state();
    EXPECT_EQ(module.range_cur, 0);
    EXPECT_EQ(module.s_range, "side");
    EXPECT_EQ(module.dbg_module, 1);
    // A search counts in the module; another object resets nothing.
    const auto before = ma3::get_cache_stats();
    // mix_series(100) gives 100 rows, fewer than the len_max of 120.
    const auto pair = testhelp::pair_of("ETH/BTC", testhelp::mix_series(100));
    ma3::checktrend_lin(*pair, good_config(), nullptr);  // bounds from the configuration: 40 .. 120
    // The object is built after the search, so its constructor would show in the counters if it
    // reset or touched the module cache.
    TradeMA3Strategy other;
    const auto after = ma3::get_cache_stats();
    // The 14 new cache entries fit windows of 40, 44, … 92 candles, one every four: (92 − 40) / 4
    // + 1 = 14.
    EXPECT_EQ(after.first - before.first, 14) << "windows 40 .. 92 of 100 rows";
    EXPECT_EQ(after.second, before.second);
    // The first counter equals module.cache.cache_new, so get_cache_stats reports the module's own
    // field.
    EXPECT_EQ(after.first, module.cache.cache_new);
    EXPECT_EQ(ma3::logger().name(), "vtstrat_ma3");
}

// The cache flag is recomputed from the merged configuration on each load. Only exactly "yes"
// gives 1, so "Yes" turns the flag off again.
TEST(MA3Object, ConfigurationMergesAndSetsTheCacheFlag) {
    TradeMA3Strategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_min", "40"}});
    EXPECT_EQ(strat.cache_enabled, 1);
    // Numbers merge as well as text. A load without cache_enable leaves the earlier "yes" in
    // place.
    strat.strat_loadconfigdict({{"equity", 1234.5}, {"balance_usdt", 100.0}});
    EXPECT_EQ(strat.cache_enabled, 1) << "the merged configuration still says yes";
    EXPECT_EQ(strat.config.at("len_min"), "40");
    strat.strat_loadconfigdict({{"cache_enable", "Yes"}});
    EXPECT_EQ(strat.cache_enabled, 0);

    // With ma3_long, ema_long and len_max must be whole numbers.
    TradeMA3Strategy missing;
    // Giving ma3_long brings in the check of ema_long and len_max. ema_long is absent here, so the
    // lookup throws std::out_of_range rather than a configuration error.
    EXPECT_THROW(missing.strat_loadconfigdict({{"ma3_long", "20"}, {"len_max", "120"}}), std::out_of_range);
    EXPECT_EQ(missing.config.at("ma3_long"), "20") << "the values are merged before the check";
    TradeMA3Strategy fraction;
    // All three keys are present but len_max is not whole, which gives a StratConfigError, not a
    // program exit.
    EXPECT_THROW(fraction.strat_loadconfigdict({{"ma3_long", "20"}, {"ema_long", "200"}, {"len_max", "120.5"}}),
                 StratConfigError);
    TradeMA3Strategy no_ma3;
    // Without ma3_long the whole-number check is skipped, so a fractional len_max loads.
    EXPECT_NO_THROW(no_ma3.strat_loadconfigdict({{"len_max", "120.5"}}));
}

// Each refusal ends the program through ProgramExit with status 1. Its reason begins with
// "configuration of strategy MA3: ".
TEST(MA3Object, ValuesThatWouldDivideByZeroOrChooseNothingAreRefused) {
    struct Case {
        const char* key;
        ConfigValue value;
        const char* reason;
    };
    // Each value sits one step below its allowed minimum. The checks read numbers as well as text
    // (side_osc_candles 1, coin_side_osc_type 2), and the oscillator kind is case-sensitive, so
    // "RSI" fails.
    const std::vector<Case> cases = {
        {"len_min", "3", "len_min is 3: the shortest trend window needs 4 or more"},
        {"len_short_min", "0", "len_short_min is 0: the shortest short trend window needs 4 or more"},
        {"ma3_short", "1", "ma3_short is 1: the MA3 weight needs 2 or more"},
        {"ma3_long", "0", "ma3_long is 0: a moving average needs 1 or more"},
        {"ema_long", "-1", "ema_long is -1: a moving average needs 1 or more"},
        {"ar_candlecount", "0", "ar_candlecount is 0: a moving average needs 1 or more"},
        {"vfi_ma", "-1", "vfi_ma is -1: a moving average needs 1 or more"},
        {"bb_sma", "1", "bb_sma is 1: the Bollinger deviation needs 2 or more"},
        {"roof_min", "0", "roof_min is 0: the smoothing filter needs 1 or more"},
        {"roof_max", "0", "roof_max is 0: the roofing filter needs 1 or more"},
        {"bull_osc_candles", "1", "bull_osc_candles is 1: a relative strength needs 2 or more candles"},
        {"side_osc_candles", 1, "side_osc_candles is 1: a relative strength needs 2 or more candles"},
        {"coin_bull_osc_type", "RSI", "coin_bull_osc_type is \"RSI\": it must be rsi, stoch or stochrsi"},
        {"coin_side_osc_type", 2, "coin_side_osc_type is 2: it must be rsi, stoch or stochrsi"},
    };
    // Each case gets a fresh object and a fresh copy of the good set, so only the one changed key
    // can cause the refusal.
    for (const auto& c : cases) {
        TradeMA3Strategy strat;
        StratConfig config = good_config();
        config[c.key] = c.value;
        std::string console;
        try {
            // Reaching the next line means no exit happened. The catch checks the status and the
            // reason.
            console = testhelp::console_of([&] { strat.strat_loadconfigdict(config); });
            ADD_FAILURE() << c.key << " accepted";
        } catch (const ProgramExit& e) {
            EXPECT_EQ(e.status(), 1);
            EXPECT_EQ(e.reason(), std::string("configuration of strategy MA3: ") + c.reason);
        }
    }
    // The printed error, and two faults at once.
    TradeMA3Strategy strat;
    StratConfig config = good_config();
    config["bb_sma"] = "0";
    config["roof_max"] = "-3";
    // Both faults are collected and joined with "; " into one message, printed after a blank line,
    // instead of stopping at the first.
    testing::internal::CaptureStdout();
    EXPECT_THROW(strat.strat_loadconfigdict(config), ProgramExit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nError in the configuration of strategy MA3: bb_sma is 0: the Bollinger deviation needs 2 or more; "
              "roof_max is -3: the roofing filter needs 1 or more\n");
    // The best-pairs report, whose short quadratic trend takes half of len_short_min, leaves
    // itself out below 8: the strategy still starts.
    TradeMA3Strategy best;
    config = good_config();
    config["show_bestpairs"] = "yes";
    // 4 is the lowest len_short_min the general check accepts, yet half of it is too short for the
    // report.
    config["len_short_min"] = "4";
    EXPECT_NO_THROW(best.strat_loadconfigdict(config));
    // Values that do not convert are left to their readers; zero and negative oscillator
    // windows make an empty window, not a division.
    TradeMA3Strategy lenient;
    config = good_config();
    config["len_min"] = "forty";
    config["bull_osc_candles"] = "0";
    EXPECT_NO_THROW(lenient.strat_loadconfigdict(config));
}

// Reading the time table also stores candleseconds and the check intervals on the object: "1h"
// becomes 3600 seconds and "4h" becomes 14400.
TEST(MA3Object, TimeTableClearingAndCache) {
    TradeMA3Strategy strat;
    StratConfig config = good_config();
    strat.strat_loadconfigdict(config);
    const StratTimeTable table = strat.strat_getcrontab();
    EXPECT_EQ(table.maxcandlecount, 120) << "len_max, also when ema_long is longer";
    EXPECT_EQ(table.candleseconds, 3600);
    EXPECT_EQ(strat.candleseconds, 3600);
    EXPECT_EQ(strat.timetable.checkeveryseconds4buy, 4 * 3600);

    TradeMA3Strategy no_len;
    no_len.config = {{"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "1h"}};
    // The time table reads len_max from the configuration, and the missing key surfaces as
    // std::out_of_range.
    EXPECT_THROW(no_len.strat_getcrontab(), std::out_of_range);

    // One cached entry for ETH/BTC is stored before the flag is switched on, to show that clearing
    // keeps the cache contents.
    WholeCache loaded;
    loaded["ETH/BTC"].insert_or_assign("l_1_2", "0.5,0.9,1.0");
    strat.set_cache(std::move(loaded));
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_addinfo("show_prices", std::string("text"));
    strat.last_trendcheck_lin = 5;
    strat.lastcheck_buy = 6;
    strat.lastcheck_sell = 7;
    // Clearing resets the per-run data: pair data, info texts and the three check times. It keeps
    // the configuration, the cache flag, the candle length and the cache.
    strat.strat_clearstrat();
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_EQ(strat.last_trendcheck_lin, 0);
    EXPECT_EQ(strat.lastcheck_buy, 0);
    EXPECT_EQ(strat.lastcheck_sell, 0);
    EXPECT_EQ(strat.cache_enabled, 1);
    EXPECT_EQ(strat.config.at("len_max"), "120");
    EXPECT_EQ(strat.candleseconds, 3600);
    EXPECT_EQ(strat.get_cache().at("ETH/BTC").at("l_1_2"), "0.5,0.9,1.0");
    // get_cache hands out the member itself, so callers see and change the same map.
    EXPECT_EQ(&strat.get_cache(), &strat.cache);
}

TEST(MA3Object, ParameterFileReplacesTheConfiguration) {
    const std::filesystem::path dir = std::filesystem::path(VT_BINARY_DIR) / "ma3_object_test";
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.json").string();
    const std::string bad = (dir / "bad.json").string();
    // The good file holds a '#' comment line inside the JSON object and a bare number for len_min.
    // The bad file has len_min 2, below the minimum of 4.
    std::ofstream(good) << "{\n  # MA3 parameters\n  \"len_min\": 40,\n  \"cache_enable\": \"yes\"\n}\n";
    std::ofstream(bad) << "{\n  \"len_min\": 2\n}\n";
    TradeMA3Strategy strat;
    strat.strat_loadconfigdict({{"ma3_short", "5"}});
    // Loading a file replaces the configuration instead of merging it, so ma3_short from the
    // earlier load is gone.
    strat.strat_loadconfigfile(good);
    EXPECT_EQ(strat.config.size(), 2u) << "earlier keys are gone";
    // The number stays a number: it compares equal to 40, not to "40".
    EXPECT_EQ(strat.config.at("len_min"), 40);
    EXPECT_EQ(strat.cache_enabled, 0) << "the file does not switch the cache";
    // The file goes through the same range checks as a dictionary and exits the same way.
    EXPECT_THROW(testhelp::console_of([&] { strat.strat_loadconfigfile(bad); }), ProgramExit);
}

TEST(MA3Object, NamesAndTheOperationsOfTheStrategyRun) {
    TradeMA3Strategy strat;
    // strat_getinfo answers by key. "names" gives the name record and "show" a pointer to the
    // object's stratinfo map; other keys such as "Names" give an empty result.
    const StratInfoResult names = strat.strat_getinfo("names");
    ASSERT_NE(names.names(), nullptr);
    EXPECT_EQ(names.names()->name, "MA3");
    EXPECT_EQ(names.names()->details, "Trading by Moving Averages V3");
    EXPECT_EQ(strat.strat_getinfo("show").show(), &strat.stratinfo);
    EXPECT_TRUE(strat.strat_getinfo("Names").is_none());
    PairDict pairs;
    // On a fresh object with no time table and no pairs, strat_execute throws std::logic_error.
    EXPECT_THROW(strat.strat_execute(pairs, "sell"), std::logic_error);
}

TEST(MA3Object, OrderMergingAtTheModuleDebugLevel) {
    TradeOrderList list;
    const TradeOrder buy("ETH/BTC", "buy", 2.0, 0.0, -1.0, TradeOrder::NOTHING);
    EXPECT_EQ(testhelp::console_of([&] {
                  // Identical buys merge: the second adds its amount, so one order of 2.0 + 2.0 =
                  // 4.0 remains.
                  ma3::vt_addorder(list, buy);
                  ma3::vt_addorder(list, buy);
              }),
              "") << "the module level is 1";
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().orderamount, 4.0);
    // At level 4 the merge prints. The level is set back to 1 at once because every test in the
    // process shares it.
    ma3::module_state().dbg_module = 4;
    EXPECT_NE(testhelp::console_of([&] { ma3::vt_addorder(list, buy); }), "");
    ma3::module_state().dbg_module = 1;
}

}  // namespace
}  // namespace vt
