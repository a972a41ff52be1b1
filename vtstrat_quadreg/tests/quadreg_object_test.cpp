// The quadratic-regression strategy object and its module: construction, module state,
// configuration and its refusals, time table, clearing, held pairs, switch candidates,
// information and the module functions.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/exit.hpp"
#include "vtstrat_quadreg/tests/helpers.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::pair_of;
using testhelp::quadreg_config;

// A new object starts with empty maps, the cache switched off, no time table and range "none". The
// module state behind quadreg::module_state() starts at range "side" with debug level 1. The
// search counters live in the module, so checktrend_quad and checktrend_lin add to them no matter
// which object exists.
TEST(QuadRegObject, NewObjectAndModuleState) {
    TradeQuadRegStrategy strat;
    EXPECT_TRUE(strat.config.empty());
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_TRUE(strat.get_cache().empty());
    EXPECT_EQ(strat.cache_enabled, 0);
    EXPECT_EQ(strat.last_trendcheck_quad, 0);
    EXPECT_EQ(strat.csvtrendfile, "cointrends.csv");
    EXPECT_EQ(strat.candleseconds, 0) << "no time table yet";
    EXPECT_EQ(strat.timetable.candleseconds, 0);
    EXPECT_FALSE(strat.rangecoins.has_value());
    EXPECT_EQ(strat.getdebug(), 0);
    EXPECT_EQ(strat.strat_getrange().s_range, "none");

    // module_state() returns a reference, so the later read of module.cache.cache_new sees every
    // count added after this line.
    quadreg::ModuleState& module = quadreg::module_state();
    EXPECT_EQ(module.range_cur, 0);
    EXPECT_EQ(module.s_range, "side");
    EXPECT_EQ(module.dbg_module, 1);
    EXPECT_EQ(quadreg::logger().name(), "vtstrat_quadreg");

    // The counters belong to the module: every object's searches count there.
    const auto before = quadreg::get_cache_stats();
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(100));
    // Passing nullptr for the third argument runs the search with no object attached. Its count
    // still lands in the module counters.
    quadreg::checktrend_quad(*pair, quadreg_config(), nullptr);  // bounds 20 .. 60 from the configuration
    // Building a second object between the two searches must not reset the module counters. The
    // expected sum below covers both searches.
    TradeQuadRegStrategy other;
    quadreg::checktrend_lin(*pair, quadreg_config(), nullptr);   // windows 20 .. 56
    const auto after = quadreg::get_cache_stats();
    // The quadratic search over 20 .. 60 adds 11 to the first counter and the linear search over
    // 20 .. 56 adds 10, so the difference is 21.
    EXPECT_EQ(after.first - before.first, 11 + 10);
    // The second counter does not move for these searches.
    EXPECT_EQ(after.second, before.second);
    // get_cache_stats().first is the module cache's cache_new field itself, not a copy kept per
    // object.
    EXPECT_EQ(after.first, module.cache.cache_new);
}

// strat_getcrontab turns candle_length into seconds ("1h" is 3600, "15m" is 900) and len_max into
// maxcandlecount. It writes the result both into the returned table and into the object's
// timetable and candleseconds.
TEST(QuadRegObject, TimeTable) {
    TradeQuadRegStrategy strat;
    strat.strat_loadconfigdict(quadreg_config());
    // len_max is set after loading, so the table reads the configuration at call time and not at
    // load time.
    strat.config["len_max"] = "120";
    const StratTimeTable table = strat.strat_getcrontab();
    EXPECT_EQ(table.candleseconds, 3600);
    EXPECT_EQ(strat.candleseconds, 3600);
    EXPECT_EQ(table.maxcandlecount, 120);
    // The buy check interval from the helper configuration comes out as 4 × 3600 = 14400 seconds;
    // the sell interval is one candle.
    EXPECT_EQ(table.checkeveryseconds4buy, 4 * 3600);
    EXPECT_EQ(table.checkeveryseconds4sell, 3600);
    EXPECT_EQ(strat.timetable.maxcandlecount, 120);
    EXPECT_EQ(strat.timetable.candlelength, "1h");

    // A second call recomputes every field, so the new len_max and candle length replace the
    // earlier 120 and 3600.
    strat.config["len_max"] = "200";
    strat.config["candle_length"] = "15m";
    strat.config["check_every4sell"] = "15m";
    EXPECT_EQ(strat.strat_getcrontab().maxcandlecount, 200);
    EXPECT_EQ(strat.timetable.maxcandlecount, 200);
    EXPECT_EQ(strat.candleseconds, 900);

    // A failing call keeps the table it had.
    strat.config["len_max"] = "120.5";
    // A len_max that is not a whole number is refused with StratConfigError and not truncated to
    // 120.
    EXPECT_THROW(strat.strat_getcrontab(), StratConfigError);
    // len_max is still "120.5" here, yet the missing check_every4buy key throws std::out_of_range.
    // The interval lookup therefore fails before len_max is parsed.
    strat.config.erase("check_every4buy");
    EXPECT_THROW(strat.strat_getcrontab(), std::out_of_range);
    // Neither failing call touched the stored table or candleseconds; they keep the 200 and 900
    // from the last successful call.
    EXPECT_EQ(strat.timetable.maxcandlecount, 200);
    EXPECT_EQ(strat.candleseconds, 900);
}

// strat_loadconfigdict merges each dictionary into the configuration and then re-derives
// cache_enabled from the merged result. Only the exact string "yes" turns the cache on: "Yes"
// turns it off.
TEST(QuadRegObject, ConfigurationAndItsRefusals) {
    TradeQuadRegStrategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_min", "20"}});
    EXPECT_EQ(strat.cache_enabled, 1);
    // This dictionary has no cache_enable key, so the value merged in earlier still decides the
    // flag.
    strat.strat_loadconfigdict({{"equity", 1234.5}});
    EXPECT_EQ(strat.cache_enabled, 1) << "the merged configuration still says yes";
    strat.strat_loadconfigdict({{"cache_enable", "Yes"}});
    EXPECT_EQ(strat.cache_enabled, 0);

    // config_fault returns every fault joined into one text. Loading refuses exactly the
    // configurations for which that text is not empty.
    struct Case {
        StratConfig values;
        std::string faults;  // empty: accepted
    };
    const std::string why = ": the trend windows need 4 candles or more (a shorter bound gives a window without "
                            "candles or a parabola through two points)";
    // 4 is the smallest accepted window bound. When both bounds fail, both faults appear, joined
    // by "; ". Non-numeric values such as "x" or "8.0" pass this check and are left to their
    // readers. len_max is not checked here.
    const std::vector<Case> cases = {
        {{{"len_min", "4"}, {"len_short_min", "4"}}, ""},
        {{{"len_min", "3"}, {"len_short_min", "8"}}, "len_min is 3" + why},
        {{{"len_min", "20"}, {"len_short_min", "2"}}, "len_short_min is 2" + why},
        {{{"len_min", "-4"}, {"len_short_min", "0"}}, "len_min is -4" + why + "; len_short_min is 0" + why},
        {{{"len_min", "x"}, {"len_short_min", "8.0"}}, ""},  // their readers report them
        {{{"len_max", "2"}}, ""},
        // The stop loss reads sl_candlecount only with sl_usage yes.
        {{{"sl_usage", "no"}, {"sl_candlecount", "0"}}, ""},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "0"}},
         "sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh object, so values merged by an earlier case cannot change the
        // result.
        TradeQuadRegStrategy s;
        EXPECT_EQ(quadreg::config_fault(c.values), c.faults);
        if (c.faults.empty()) {
            EXPECT_NO_THROW(s.strat_loadconfigdict(c.values));
            continue;
        }
        // A refused configuration prints its message to the console and throws ProgramExit with
        // status 1 instead of returning.
        const std::string out = console_of([&] {
            try {
                s.strat_loadconfigdict(c.values);
                ADD_FAILURE() << "accepted " << c.faults;
            } catch (const ProgramExit& e) {
                EXPECT_EQ(e.status(), 1);
            }
        });
        // The message starts with an empty line and ends with one newline after the joined faults.
        EXPECT_EQ(out, "\nError in the configuration of strategy QuadReg: " + c.faults + "\n");
    }

    // The same refusal for a parameter file.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "quadreg_object_test_params.json";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before it is read.
    std::ofstream(file) << "{\"len_min\": \"20\", \"len_short_min\": \"3\"}\n";
    TradeQuadRegStrategy fromfile;
    // Loading from a file goes through the same check: len_short_min 3 is refused and the program
    // exits.
    EXPECT_THROW(console_of([&] { fromfile.strat_loadconfigfile(file.string()); }), ProgramExit);
    std::filesystem::remove(file);
}

// strat_clearstrat empties the pair data and information and resets last_trendcheck_quad to 0. It
// leaves the trend cache, cache_enabled, the range and csvtrendfile as they were.
TEST(QuadRegObject, ClearingForgetsTheTrendCheckAndKeepsTheCache) {
    TradeQuadRegStrategy strat;
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.cache["ETH/BTC"].insert_or_assign("q_3600_8", "1.0,0.0,0.0,0.0");
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_addinfo("show_prices", std::string("x"));
    strat.last_trendcheck_quad = 1700000000;
    // Setting range 1 before clearing lets the check below show that clearing does not reset the
    // range.
    strat.strat_setrange(1, "bull", std::nullopt);
    strat.strat_clearstrat();
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_EQ(strat.last_trendcheck_quad, 0);
    EXPECT_EQ(strat.cache.at("ETH/BTC").size(), 1u);
    EXPECT_EQ(strat.cache_enabled, 1);
    EXPECT_EQ(strat.strat_getrange().i_range, 1);
    EXPECT_EQ(strat.csvtrendfile, "cointrends.csv");
}

// get_owned_pairs keeps, in input order, only the pairs with an amount above zero. Even the
// smallest positive denormal counts as held; 0 and -1 do not. An empty list gives an empty result.
TEST(QuadRegObject, OwnedPairs) {
    TradeQuadRegStrategy strat;
    EXPECT_TRUE(strat.get_owned_pairs({}).empty());
    PairList pairs;
    for (const char* name : {"XRP/BTC", "BTC/USDT", "ETH/BTC", "LTC/BTC"}) pairs.push_back(pair_of(name, {1.0, 2.0}));
    pairs[0]->setamount(3.0);
    pairs[1]->setamount(0.0);
    pairs[2]->setamount(std::numeric_limits<double>::denorm_min());
    pairs[3]->setamount(-1.0);
    const PairList owned = strat.get_owned_pairs(pairs);
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0], pairs[0]);
    EXPECT_EQ(owned[1], pairs[2]);
}

// get_switch_pairs returns the best unheld pair and the weakest held pair. The cases show the
// rules. A best pair has amount ≤ 0, trend above trend_sell, r2 above trend_min_r2, buying allowed
// and a positive newest price. A weakest pair has amount > 0 and a trend strictly between the two
// limits, with r2 not checked. The first pair wins on equal trends. When nothing qualifies, the
// trends stay at their starting values: -0.2 for best and 0.5 for weakest.
TEST(QuadRegObject, SwitchCandidates) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Coin {
        const char* name;
        double amount, trend, r2;
        bool allowbuy = true;
        double newest = 3.0;  // newest price
    };
    struct Case {
        const char* what;
        std::vector<Coin> coins;
        const char* best;  // "" for none
        double best_trend;
        const char* badest;
        double badest_trend;
    };
    // trend_buy 0.5, trend_sell -0.2, trend_min_r2 0.6
    const std::vector<Case> cases = {
        {"no pairs", {}, "", -0.2, "", 0.5},
        {"all held", {{"A/BTC", 1.0, 0.3, 0.9}, {"B/BTC", 1.0, 0.1, 0.9}}, "", -0.2, "B/BTC", 0.1},
        {"none held", {{"A/BTC", 0.0, 0.8, 0.9}, {"B/BTC", 0.0, 0.3, 0.9}}, "A/BTC", 0.8, "", 0.5},
        {"held at the limits", {{"A/BTC", 1.0, -0.2, 0.9}, {"B/BTC", 1.0, 0.5, 0.9}}, "", -0.2, "", 0.5},
        {"not held but at the sell limit, at the least r2 or not to be bought",
         {{"A/BTC", 0.0, -0.2, 0.9}, {"B/BTC", 0.0, 0.9, 0.6}, {"C/BTC", 0.0, 0.9, 0.9, false}}, "", -0.2, "", 0.5},
        {"between the limits", {{"A/BTC", 0.0, 0.1, 0.9}, {"B/BTC", 1.0, 0.9, 0.9}}, "A/BTC", 0.1, "", 0.5},
        {"the first of equals",
         {{"A/BTC", 0.0, 0.7, 0.9}, {"B/BTC", 0.0, 0.7, 0.9}, {"C/BTC", 2.0, 0.2, 0.1}, {"D/BTC", 2.0, 0.2, 0.9}},
         "A/BTC", 0.7, "C/BTC", 0.2},
        {"amount 0 is not held; BTC/USDT takes part", {{"BTC/USDT", 0.0, 0.9, 0.9}, {"A/BTC", -1.0, 0.8, 0.9}},
         "BTC/USDT", 0.9, "", 0.5},
        {"not a number never qualifies", {{"A/BTC", 0.0, nan, 0.9}, {"B/BTC", 1.0, nan, 0.9}, {"C/BTC", 0.0, 0.3, nan}},
         "", -0.2, "", 0.5},
        {"no newest price (missing or 0): neither",
         {{"A/BTC", 0.0, 0.9, 0.9, true, -1.0}, {"B/BTC", 0.0, 0.8, 0.9, true, 0.0}, {"C/BTC", 0.0, 0.3, 0.9},
          {"D/BTC", 1.0, -0.1, 0.9, true, -1.0}, {"E/BTC", 1.0, 0.2, 0.9}},
         "C/BTC", 0.3, "E/BTC", 0.2},
    };
    for (const Case& c : cases) {
        TradeQuadRegStrategy strat;
        PairList pairs;
        for (const Coin& coin : c.coins) {
            // The newest price is the last of three closes. The cases set it to -1 or 0 to take a
            // pair out of both choices.
            auto pair = pair_of(coin.name, {1.0, 2.0, coin.newest});
            pair->setamount(coin.amount);
            if (!coin.allowbuy) testhelp::forbid_buying(*pair);
            ASSERT_EQ(pair->allowbuy(), coin.allowbuy);
            // set_trend_q stores the long quadratic trend read by get_switch_pairs; the third
            // value is the window length.
            testhelp::set_trend_q(strat, coin.name, {coin.trend, coin.r2, 40, 0.0, 0.0});
            pairs.push_back(pair);
        }
        const SwitchPairs got = strat.get_switch_pairs(pairs, 0.5, -0.2, 0.6);
        EXPECT_EQ(got.best_pair ? got.best_pair->getname() : "", c.best) << c.what;
        EXPECT_EQ(got.best_trend, c.best_trend) << c.what;
        EXPECT_EQ(got.badest_pair ? got.badest_pair->getname() : "", c.badest) << c.what;
        EXPECT_EQ(got.badest_trend, c.badest_trend) << c.what;
    }

    TradeQuadRegStrategy strat;
    const PairList one = {pair_of("ETH/BTC", {1.0, 2.0})};
    // A pair with no pair data, or pair data without trend_q, makes the call throw
    // std::out_of_range rather than being skipped.
    EXPECT_THROW(strat.get_switch_pairs(one, 0.5, -0.2, 0.6), std::out_of_range) << "no pair data";
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    EXPECT_THROW(strat.get_switch_pairs(one, 0.5, -0.2, 0.6), std::out_of_range) << "no trend_q";
}

// strat_getinfo matches keys exactly, so "Names" and "" give a none result. "show" returns a
// pointer to the object's own stratinfo map.
TEST(QuadRegObject, Information) {
    TradeQuadRegStrategy strat;
    const StratInfoResult names = strat.strat_getinfo("names");
    ASSERT_NE(names.names(), nullptr);
    EXPECT_EQ(names.names()->name, "QuadReg");
    EXPECT_EQ(names.names()->details, "Trading by quadratic regression curves");
    EXPECT_TRUE(strat.strat_getinfo("Names").is_none());
    EXPECT_TRUE(strat.strat_getinfo("").is_none());
    EXPECT_EQ(strat.strat_getinfo("show").show(), &strat.stratinfo);

    // No statistics stored: the header alone, with new empty statistics that are not stored.
    const StratInfoResult empty = strat.strat_getinfo("buysell");
    ASSERT_NE(empty.buysell(), nullptr);
    EXPECT_EQ(empty.buysell()->text, "Overview about buys and sells:\n");
    EXPECT_TRUE(empty.buysell()->buysell->empty());
    EXPECT_TRUE(info_is_none(strat.stratinfo.at("buysell")));
    auto stats = std::make_shared<BuySellStats>();
    strat.strat_addinfo("buysell", stats);
    // A stored but empty statistics object also gives the header alone.
    EXPECT_EQ(strat.strat_getinfo("buysell").buysell()->text, "Overview about buys and sells:\n");
    stats->insert({"buy_bull,sell_bear", 3});
    stats->insert({",sell_side", 1});
    const StratInfoResult overview = strat.strat_getinfo("buysell");
    ASSERT_NE(overview.buysell(), nullptr);
    // Each statistics entry is written as "key: count" on its own line after the header.
    EXPECT_EQ(overview.buysell()->text, "Overview about buys and sells:\nbuy_bull,sell_bear: 3\n,sell_side: 1\n");
    EXPECT_EQ(overview.buysell()->buysell, stats) << "the statistics themselves";
}

// vt_addorder merges orders for the same pair. A sell of 0.3 followed by a buy of 0.5 on BTC/USDT
// becomes one buy of 0.5 - 0.3 = 0.2 at the first order's price of 200. The ETH/BTC order stays
// separate, giving 2 orders. At module debug level 1 the merge prints nothing.
TEST(QuadRegObject, OrderMergingStaysSilentAtTheModuleLevel) {
    TradeOrderList orders;
    const std::string out = console_of([&] {
        quadreg::vt_addorder(orders, TradeOrder("BTC/USDT", "sell", 0.3, 200.0, -1, TradeOrder::NOTHING));
        quadreg::vt_addorder(orders, TradeOrder("BTC/USDT", "buy", 0.5, 210.0, -1, TradeOrder::NOTHING));
        quadreg::vt_addorder(orders, TradeOrder("ETH/BTC", "buy", -1, 0.02, 0.04, TradeOrder::NOTHING));
    });
    EXPECT_EQ(out, "") << "debug level 1 prints no merge";
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].ordertype, "buy");
    EXPECT_EQ(orders[0].orderamount, 0.5 - 0.3);
    EXPECT_EQ(orders[0].orderprice, 200.0) << "the first order's price stays";
}

}  // namespace
}  // namespace vt
