// The rebalancing strategy object and its module: construction, module state and functions,
// information answers, empty stop-loss and take-profit checks, clearing, configuration with its
// refusals, and the time table.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/exit.hpp"
#include "vtstrat_rebal/tests/helpers.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::rebal_config;

// Checks a fresh object against the module-wide state: the range index starts empty, keeping 24
// points with an EMA over 3, the object's range is 0 and "none", and raising the object's debug
// level leaves the module's dbg_module at 1.
TEST(RebalObject, NewObjectAndModuleState) {
    TradeRebalStrategy strat;
    EXPECT_TRUE(strat.config.empty());
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_TRUE(strat.get_cache().empty());
    EXPECT_EQ(strat.cache_enabled, 0);
    EXPECT_EQ(strat.getdebug(), 0);
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty());
    EXPECT_EQ(strat.rangeindex.idxsize2keep(), 24);
    EXPECT_EQ(strat.rangeindex.idx_ema(), 3);
    EXPECT_EQ(strat.csvtrendfile, "cointrends.csv");
    EXPECT_FALSE(strat.rangecoins.has_value());
    const StratRange range = strat.strat_getrange();
    EXPECT_EQ(range.i_range, 0);
    EXPECT_EQ(range.s_range, "none");
    EXPECT_FALSE(range.o_range.has_value());

    // The reference points at state shared by every object of the module, not at this object;
    // tests that change it set it back to range 0 and "side".
    rebal::ModuleState& module = rebal::module_state();
    EXPECT_EQ(module.dbg_module, 1);
    EXPECT_EQ(rebal::logger().name(), "vtstrat_rebal");
    // The level is given as text here and as a number elsewhere, and "5" reads as 5.
    strat.setdebug("5");
    EXPECT_EQ(strat.getdebug(), 5);
    EXPECT_EQ(module.dbg_module, 1) << "the object's level is not the module's";
}

// Checks that the trend search counts and caches one entry per window and reads them back on a
// second search over the same windows.
TEST(RebalObject, TrendSearchOfTheModule) {
    // The module's search: windows in steps of 2 below a span of 10, counted in the module's
    // counters, cached as trend and r2.
    const auto pair = testhelp::pair_of("ETH/BTC", testhelp::mix_series(200));
    const auto before = rebal::get_cache_stats();
    StratConfig config = rebal_config();
    config["len_min"] = "20";
    config["len_max"] = "28";
    CoinCache cache;
    const TrendLin first = rebal::checktrend_lin(*pair, config, &cache);  // windows 20, 22, 24, 26
    auto after = rebal::get_cache_stats();
    // The first counter of get_cache_stats counts new cache entries and the second counts reads,
    // so the four windows add four new entries and no reads.
    EXPECT_EQ(after.first - before.first, 4);
    EXPECT_EQ(after.second, before.second);
    // The counter is module_state().cache.cache_new itself, so every object and free call adds to
    // the same count.
    EXPECT_EQ(after.first, rebal::module_state().cache.cache_new);
    EXPECT_FALSE(first.curr_y.has_value());
    ASSERT_EQ(cache.size(), 4u);
    // The window of 20 rows ends one row before the newest (row 198) and starts at row 179.
    const std::string key = CoinCache::lin_key(testhelp::ts_of(179), 20);
    ASSERT_TRUE(cache.contains(key));
    const std::string value = cache.at(key);  // trend and r2
    // A single comma means the cached text holds exactly two numbers.
    EXPECT_EQ(std::count(value.begin(), value.end(), ','), 1) << value;

    // Bounds 20 and 28 passed directly give the same four windows as the configuration, so all
    // four are read from the cache and the result matches the first search.
    const TrendLin again = rebal::checktrend_lin(*pair, config, &cache, 20, 28);
    after = rebal::get_cache_stats();
    EXPECT_EQ(after.second - before.second, 4) << "read from the cache";
    EXPECT_EQ(again.trend, first.trend);
    EXPECT_EQ(again.len, first.len);

    EXPECT_EQ(rebal::checktrend_lin(*pair, config, nullptr, 20, 20).len, 0) << "raised to 21: no window";
    EXPECT_EQ(rebal::checktrend_lin(*pair, config, nullptr, 21, 10).len, 20) << "raised to 22: one window";
    config.erase("len_min");
    // Without explicit bounds the search reads len_min with a checked lookup, so a missing key
    // throws instead of falling back to a default.
    EXPECT_THROW(rebal::checktrend_lin(*pair, config, nullptr), std::out_of_range);
}

TEST(RebalObject, Information) {
    TradeRebalStrategy strat;
    // The "names" answer is built anew on each call, so two calls hand out different objects.
    const StratInfoResult names = strat.strat_getinfo("names");
    ASSERT_NE(names.names(), nullptr);
    EXPECT_EQ(names.names()->name, "Rebalance");
    EXPECT_EQ(names.names()->details, "Rebalancing Portfolio");
    EXPECT_NE(names.names(), strat.strat_getinfo("names").names()) << "a new answer each time";

    // "show" answers with the object's own stratinfo, not a copy.
    EXPECT_EQ(strat.strat_getinfo("show").show(), &strat.stratinfo);
    // Keys must match exactly: a different case, a trailing space, the empty string or another key
    // all answer none.
    for (const char* other : {"buysell", "name", "", "Names", "show "})
        EXPECT_TRUE(strat.strat_getinfo(other).is_none()) << other;
    // Storing a "buysell" item does not make it answerable, because only "names" and "show" are
    // answered.
    strat.strat_addinfo("buysell", None);
    EXPECT_TRUE(strat.strat_getinfo("buysell").is_none());

    strat.strat_addinfo("x", std::string("text"));
    PairDict pairs;
    // With an empty pair dict, strat_createinfos leaves stratinfo empty, so the items added before
    // are gone.
    strat.strat_createinfos(pairs);
    EXPECT_TRUE(strat.stratinfo.empty());
}

// Even with sl_usage set to "yes", both checks return empty lists for owned pairs and for an empty
// list, with or without a log stream, and write nothing to it.
TEST(RebalObject, NoStopLossesOrTakeProfits) {
    TradeRebalStrategy strat;
    strat.strat_loadconfigdict(rebal_config());
    strat.config["sl_usage"] = "yes";
    PairDict pairs = testhelp::portfolio({{"BTC/USDT", 1.0, 1.0}, {"ETH/BTC", 5.0, 0.01}}, 20000.0);
    const PairList owned = {pairs.at("BTC/USDT"), pairs.at("ETH/BTC")};
    std::ostringstream log;
    EXPECT_TRUE(strat.strat_checkstoploss(owned, "stoploss/backtest", &log).empty());
    EXPECT_TRUE(strat.strat_checkstoploss(owned, "stoploss/backtest").empty());
    EXPECT_TRUE(strat.strat_checkstoploss({}, "stoploss/backtest").empty());
    EXPECT_TRUE(strat.strat_takeprofit(pairs, "sell/backtest", &log).empty());
    EXPECT_TRUE(log.str().empty());
}

// Checks that strat_clearstrat drops the per-run state but keeps the configuration, the cache
// switch, the cached trends, the debug level and the module's range.
TEST(RebalObject, ClearingForANewRun) {
    TradeRebalStrategy strat;
    strat.strat_loadconfigdict(rebal_config());
    // A second load merges into the first: coins_var stays, and cache_enable "yes" sets
    // cache_enabled to 1.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.setdebug(2);
    strat.cache["ETH/BTC"].insert_or_assign("l_1_20", "0.5,0.25");
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_addinfo("buysell", None);
    strat.addrangeindex(1.0, 0.0);
    strat.addrangeindex(2.0, 0.5);
    // The module's range gets values other than 0 and "side" so that a reset by clearing would
    // show.
    rebal::module_state().range_cur = -1;
    rebal::module_state().s_range = "bear";

    strat.strat_clearstrat();
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty());
    EXPECT_EQ(strat.rangeindex.idxsize2keep(), 24);
    EXPECT_EQ(strat.rangeindex.idx_ema(), 3);
    EXPECT_EQ(strat.config.at("coins_var"), "eth_xrp");
    EXPECT_EQ(strat.cache_enabled, 1);
    EXPECT_EQ(strat.cache.at("ETH/BTC").at("l_1_20"), "0.5,0.25");
    EXPECT_EQ(strat.getdebug(), 2);
    EXPECT_EQ(rebal::module_state().range_cur, -1) << "the module's range is never reset";
    EXPECT_EQ(rebal::module_state().s_range, "bear");
    // Restores the module's range so that later tests start from 0 and "side".
    rebal::module_state().range_cur = 0;
    rebal::module_state().s_range = "side";
}

TEST(RebalObject, RefusedConfigurations) {
    struct Case {
        const char* key;
        const char* value;
        const char* fault;  // empty: taken
        const char* key2 = nullptr;
        const char* value2 = nullptr;
    };
    // Each case is judged twice: by config_fault on the dictionary alone, and by loading it into a
    // new object. The cases show coin_stable compared without regard to case but not trimmed,
    // ema_short refused only below 0, coin_stable_share taken from 0 to 100 inclusive with nan
    // given its own message, and len_min refused below the step of the trend windows.
    for (const Case& c : std::vector<Case>{
             {"coin_stable", "usdt", ""},
             {"coin_stable", "USDT", ""},
             {"coin_stable", "EUR",
              "coin_stable is EUR: the stable coin is traded through BTC/USDT, so it must be USDT"},
             {"coin_stable", " USDT",
              "coin_stable is  USDT: the stable coin is traded through BTC/USDT, so it must be USDT"},
             {"ema_short", "1", ""},
             {"ema_short", "0", ""},
             {"ema_short", "-1", "ema_short is -1: the moving average needs 0 or more candles"},
             {"ema_short", "-3", "ema_short is -3: the moving average needs 0 or more candles"},
             {"ema_short", "3.5", ""},  // not judged: the reader reports it
             // The trend searches (len_max 60, len_short_max 20) step by 4 candles: a shortest
             // window below the step holds no candles. Below a span of 10 they step by 2.
             {"len_min", "3",
              "len_min is 3: with len_max 60 the trend windows step by 4 candles, so len_min needs 4 or more (a "
              "shorter bound gives a window without candles)"},
             {"len_min", "4", ""},
             {"len_min", "3", "", "len_max", "12"},
             {"len_min", "1",
              "len_min is 1: with len_max 8 the trend windows step by 2 candles, so len_min needs 2 or more (a "
              "shorter bound gives a window without candles)",
              "len_max", "8"},
             {"len_min", "2", "", "len_max", "0"},  // the longest raised to 3: one window of 2 candles
             {"len_short_min", "3",
              "len_short_min is 3: with len_short_max 20 the short trend windows step by 4 candles, so len_short_min "
              "needs 4 or more (a shorter bound gives a window without candles)"},
             // Only listed: the strategy has no stop loss.
             {"sl_candlecount", "0", "", "sl_usage", "yes"},
             {"sl_candlecount", "abc", "", "sl_usage", "yes"},
             // The stable coin's share is a part of the whole portfolio: above 100 or below 0 the
             // plan never reaches its targets.
             {"coin_stable_share", "150",
              "coin_stable_share is 150: the stable coin's share in per cent needs 0.0 to 100.0"},
             {"coin_stable_share", "-20",
              "coin_stable_share is -20: the stable coin's share in per cent needs 0.0 to 100.0"},
             {"coin_stable_share", "100", ""},
             {"coin_stable_share", "0", ""},
             {"coin_stable_share", "inf",
              "coin_stable_share is inf: the stable coin's share in per cent needs 0.0 to 100.0"},
             {"coin_stable_share", "nan", "coin_stable_share is nan: the stable coin's share in per cent needs a number"},
             // The most negative whole number: its range tells it (no absolute value is taken).
             {"len_min", "-9223372036854775808",
              "len_min is -9223372036854775808: the shortest trend window in candles needs 0 or more"},
         }) {
        TradeRebalStrategy strat;
        StratConfig config = rebal_config();
        config[c.key] = c.value;
        // A second key changes what the first is judged against: len_min 3 with len_max 12 spans 9
        // candles, below 10, so the windows step by 2 and 3 passes, while len_max 8 with len_min 1
        // gives the same step and 1 is refused.
        if (c.key2) config[c.key2] = c.value2;
        // The free check and the object's load must agree: an empty text means the load goes
        // through.
        EXPECT_EQ(rebal::config_fault(config), c.fault) << c.key << "=" << c.value;
        // A refused load prints its message, which console_of captures, and ends in ProgramExit.
        if (*c.fault == '\0')
            EXPECT_NO_THROW(strat.strat_loadconfigdict(config)) << c.key << "=" << c.value;
        else
            EXPECT_THROW(console_of([&] { strat.strat_loadconfigdict(config); }), ProgramExit)
                << c.key << "=" << c.value;
    }
    // All faults are reported together in one text, joined by "; ".
    EXPECT_EQ(rebal::config_fault({{"coin_stable", "EUR"}, {"ema_short", "-2"}}),
              "coin_stable is EUR: the stable coin is traded through BTC/USDT, so it must be USDT; "
              "ema_short is -2: the moving average needs 0 or more candles");

    // The refusal is printed, and ends the program with status 1.
    TradeRebalStrategy strat;
    ::testing::internal::CaptureStdout();
    // The new object holds no configuration, so this dictionary is judged on its own and only the
    // coin_stable fault is reported.
    try {
        strat.strat_loadconfigdict({{"coin_stable", "EUR"}});
        // Reached only when the load does not end the program.
        ADD_FAILURE() << "EUR taken";
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status(), 1);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "\nError in the configuration of strategy Rebalance: coin_stable is EUR: the stable coin is traded "
              "through BTC/USDT, so it must be USDT\n");

    // The engine's values of every candle are not judged again.
    TradeRebalStrategy running;
    // ema_short is written straight into the configuration, bypassing the load, and loading only
    // equity and balance_usdt afterwards brings no refusal.
    running.config["ema_short"] = "-1";
    EXPECT_NO_THROW(running.strat_loadconfigdict({{"equity", 1.0}, {"balance_usdt", 1.0}}));

    // A parameter file is judged as a whole.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "rebal_object_test_params.json";
    // The file holds lowercase "eur" and a '#' comment; loading it ends in ProgramExit just as the
    // same values would from a dictionary.
    std::ofstream(file) << "{\"coin_stable\": \"eur\", # the stable coin\n \"ema_short\": \"3\"}\n";
    TradeRebalStrategy from_file;
    EXPECT_THROW(console_of([&] { from_file.strat_loadconfigfile(file.string()); }), ProgramExit);
    // EXPECT_THROW does not stop the test, so the temporary file is removed in either case.
    std::filesystem::remove(file);
}

// Checks that "1h" candles become 3600 seconds in both the table and the object, that
// check_every4buy "4h" becomes 14400 seconds, and that maxcandlecount equals len_max 60 in this
// configuration.
TEST(RebalObject, TimeTable) {
    TradeRebalStrategy strat;
    strat.strat_loadconfigdict(rebal_config());
    const StratTimeTable table = strat.strat_getcrontab();
    EXPECT_EQ(table.candleseconds, 3600);
    EXPECT_EQ(strat.candleseconds, 3600);
    EXPECT_EQ(table.maxcandlecount, 60);
    EXPECT_EQ(table.checkeveryseconds4buy, 4 * 3600);
    EXPECT_EQ(table.checkeveryseconds4sell, 3600);
    EXPECT_EQ(strat.timetable.candlelength, "1h");
    strat.config.erase("check_every4sell");
    // The time table reads every interval with a checked lookup, so a missing key throws.
    EXPECT_THROW(strat.strat_getcrontab(), std::out_of_range);
}

}  // namespace
}  // namespace vt
