// The experimental strategy object and its module: construction, module state, configuration,
// time table, clearing, information and the steps that leave everything as they find it.
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "vtstrat_new/tests/helpers.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {
namespace {

using testhelp::new_config;
using testhelp::pair_of;

// Adds nothing of its own; every test below gets its setup from the shared base fixture.
class NewObject : public testhelp::NewModuleTest {};

// Checks what a freshly built object holds, then the module-wide state, which is a separate,
// shared record with its own defaults and debug level.
TEST_F(NewObject, NewObjectAndModuleState) {
    TradeNewStrategy strat;
    EXPECT_TRUE(strat.config.empty());
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_TRUE(strat.get_cache().empty());
    // The cache stays off until a configuration sets cache_enable to yes.
    EXPECT_EQ(strat.cache_enabled, 0);
    EXPECT_EQ(strat.csvtrendfile, "cointrends.csv");
    EXPECT_EQ(strat.last_trendcheck_quad, 0);
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty());
    EXPECT_EQ(strat.rangeindex.idxsize2keep(), 24);
    EXPECT_EQ(strat.rangeindex.idx_ema(), 3);
    // Stays 0 until strat_getcrontab fills the time table and copies its candle seconds.
    EXPECT_EQ(strat.candleseconds, 0) << "no time table yet";
    EXPECT_FALSE(strat.rangecoins.has_value());
    EXPECT_EQ(strat.getdebug(), 0);
    // Before any strat_setrange the object reports range 0 named "none", while the module's own
    // state says "side".
    const StratRange range = strat.strat_getrange();
    EXPECT_EQ(range.i_range, 0);
    EXPECT_EQ(range.s_range, "none");
    EXPECT_FALSE(range.o_range.has_value());

    const newstrat::ModuleState& module = newstrat::module_state();
    EXPECT_EQ(module.range_cur, 0);
    EXPECT_EQ(module.s_range, "side");
    EXPECT_EQ(module.dbg_module, 1);
    // The pair counts windows fitted and windows read from a cache, as the trends tests show;
    // nothing has run yet, so both are 0.
    EXPECT_EQ(newstrat::get_cache_stats(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(newstrat::logger().name(), "vtstrat_new");

    // The level is given here as text and parsed to 3; other tests pass it as a number.
    strat.setdebug("3");
    EXPECT_EQ(strat.getdebug(), 3);
    EXPECT_EQ(module.dbg_module, 1) << "the module's level is not the object's";

    // The module state is shared: a later object sees what an earlier one left.
    newstrat::module_state().range_cur = -1;
    newstrat::module_state().s_range = "bear";
    // Building another object leaves the module state as it was.
    TradeNewStrategy later;
    EXPECT_EQ(newstrat::module_state().range_cur, -1);
    EXPECT_EQ(newstrat::module_state().s_range, "bear");
}

TEST_F(NewObject, ModuleSearchesCountInTheModule) {
    const auto pair = pair_of("ETH/BTC", testhelp::mix_series(100));
    StratConfig config = new_config();
    config["len_min"] = "20";
    config["len_max"] = "60";
    // Three arguments: both bounds from the configuration, windows 20 .. 56 (the newest row in none).
    const TrendLin lin = newstrat::checktrend_lin(*pair, config, nullptr);
    // Passing the bounds explicitly gives the same search as taking them from the configuration.
    const TrendLin same = newstrat::checktrend_lin(*pair, config, nullptr, 20, 60);
    EXPECT_EQ(lin.trend, same.trend);
    EXPECT_EQ(lin.len, same.len);
    EXPECT_FALSE(lin.curr_y.has_value());
    // The quadratic search does not read the configuration: an empty one serves.
    newstrat::checktrend_quad(*pair, StratConfig{}, nullptr, 20, 60);  // windows 20 .. 60
    // Without a cache every window is fitted: 10 per linear call, twice, plus 11 quadratic windows
    // (20 .. 60 by 4), and nothing is read.
    EXPECT_EQ(newstrat::get_cache_stats(), (std::pair<std::int64_t, std::int64_t>{10 + 10 + 11, 0}));
    // The three-argument form needs len_min in the configuration, so an empty one throws.
    EXPECT_THROW(newstrat::checktrend_lin(*pair, StratConfig{}, nullptr), std::out_of_range);
}

TEST_F(NewObject, ConfigurationAndTimeTable) {
    TradeNewStrategy strat;
    // The test configuration does not set cache_enable to yes, so the cache stays off.
    strat.strat_loadconfigdict(new_config());
    EXPECT_EQ(strat.cache_enabled, 0);
    // A load merges into the stored configuration, so one key can be changed alone.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    EXPECT_EQ(strat.cache_enabled, 1);
    EXPECT_EQ(strat.config.at("len_max"), "16") << "other keys stay";

    // With ma3_long, ema_long and len_max must be whole numbers; the values are merged first.
    EXPECT_THROW(strat.strat_loadconfigdict({{"ma3_long", "10"}}), std::out_of_range);
    EXPECT_EQ(strat.config.at("ma3_long"), "10");
    // ema_long is now given, so the check reaches len_max, and 16.5 is not a whole number.
    EXPECT_THROW(strat.strat_loadconfigdict({{"ema_long", "20"}, {"len_max", "16.5"}}), StratConfigError);
    // ma3_long stays stored, so every later load checks the three keys again; len_max must stay
    // whole.
    strat.strat_loadconfigdict({{"len_max", "16"}});

    // Each case expects the larger of len_max and three times kvo_slow.
    struct Case {
        const char* len_max;
        const char* kvo_slow;
        std::int64_t maxcandlecount;
    };
    // Traced: 100 against 120 gives 120, 120 against 120 gives 120, 150 against 120 gives 150;
    // kvo_slow 0 gives 0 and -50 gives -150, so 100 wins both times.
    for (const Case& c : {Case{"100", "40", 120}, Case{"120", "40", 120}, Case{"150", "40", 150},
                          Case{"100", "0", 100}, Case{"100", "-50", 100}}) {
        strat.strat_loadconfigdict({{"len_max", c.len_max}, {"kvo_slow", c.kvo_slow}});
        EXPECT_EQ(strat.strat_getcrontab().maxcandlecount, c.maxcandlecount) << c.len_max << " " << c.kvo_slow;
        EXPECT_EQ(strat.timetable.maxcandlecount, c.maxcandlecount);
    }
    // 5m is 300 seconds and 20m is 1200.
    strat.strat_loadconfigdict({{"candle_length", "5m"}, {"check_every4buy", "20m"}, {"check_every4sell", "5m"}});
    const StratTimeTable table = strat.strat_getcrontab();
    EXPECT_EQ(table.candleseconds, 300);
    EXPECT_EQ(strat.candleseconds, 300);
    EXPECT_EQ(strat.timetable.checkeveryseconds4buy, 1200);
    EXPECT_EQ(strat.timetable.candlelength, "5m");

    // A failing call keeps the table it had.
    strat.config["kvo_slow"] = "40.5";
    // 40.5 is not a whole number.
    EXPECT_THROW(strat.strat_getcrontab(), StratConfigError);
    strat.config["kvo_slow"] = "";
    EXPECT_THROW(strat.strat_getcrontab(), StratConfigError);
    strat.config["kvo_slow"] = "4611686018427387904";  // 2^62: three times it is no whole number here
    EXPECT_THROW(strat.strat_getcrontab(), StratConfigError);
    strat.config.erase("kvo_slow");
    // A missing key throws out_of_range, unlike a malformed value.
    EXPECT_THROW(strat.strat_getcrontab(), std::out_of_range);
    strat.config["kvo_slow"] = "5";
    strat.config.erase("check_every4sell");
    // kvo_slow passes, but the missing sell interval throws before the table is replaced.
    EXPECT_THROW(strat.strat_getcrontab(), std::out_of_range);
    EXPECT_EQ(strat.candleseconds, 300);
    // Both values are still those of the last successful call (len_max 100 against -150).
    EXPECT_EQ(strat.timetable.maxcandlecount, 100);
}

TEST_F(NewObject, StepsGiveBackWhatTheyGet) {
    TradeNewStrategy strat;
    PairDict pairs;
    // An empty dictionary is accepted.
    strat.calc_indis(pairs);
    pairs.insert({"BTC/USDT", pair_of("BTC/USDT", testhelp::mix_series(20))});
    strat.strat_initbacktest(pairs);
    EXPECT_TRUE(strat.pairdata.empty()) << "the indicator step changes nothing";

    TradeOrderList orders{TradeOrder("ETH/BTC", "buy", 1.0, 0.0, -1.0, TradeOrder::NOTHING)};
    auto stats = std::make_shared<BuySellStats>();
    stats->insert({"buy_bull,sell_sl", 2});
    // The sell step hands back the balance, the very same order list and the same statistics
    // pointer.
    const NewStepResult sold = strat.strat_execute_sell(pairs, 123.5, 0.25, orders, stats, nullptr);
    EXPECT_EQ(sold.balance_usdt, 123.5);
    EXPECT_EQ(&sold.orderlist.get(), &orders);
    EXPECT_EQ(sold.info_buysell, stats);
    // The buy step also ignores the coin limit and the buy balance.
    const NewStepResult bought = strat.strat_execute_buy(pairs, 99.0, 0.25, 3, 50.0, orders, stats, nullptr);
    EXPECT_EQ(bought.balance_usdt, 99.0);
    EXPECT_EQ(&bought.orderlist.get(), &orders);
    EXPECT_EQ(bought.info_buysell, stats);
    // Neither step touched the order or the counts.
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].orderamount, 1.0);
    EXPECT_EQ(stats->at("buy_bull,sell_sl"), 2);
}

TEST_F(NewObject, InformationAndClearing) {
    TradeNewStrategy strat;
    const StratInfoResult names = strat.strat_getinfo("names");
    ASSERT_NE(names.names(), nullptr);
    EXPECT_EQ(names.names()->name, "New");
    EXPECT_EQ(names.names()->details, "Testing new ideas");
    // Gives a pointer to the object's own information map, not a copy.
    EXPECT_EQ(strat.strat_getinfo("show").show(), &strat.stratinfo);
    EXPECT_TRUE(strat.strat_getinfo("other").is_none());

    auto stats = std::make_shared<BuySellStats>();
    stats->insert({"buy_side,sell_sl", 3});
    strat.strat_addinfo("buysell", stats);
    const StratInfoResult overview = strat.strat_getinfo("buysell");
    ASSERT_NE(overview.buysell(), nullptr);
    // One line per entry, "key: count", after a fixed heading.
    EXPECT_EQ(overview.buysell()->text, "Overview about buys and sells:\nbuy_side,sell_sl: 3\n");
    EXPECT_EQ(overview.buysell()->buysell, stats);

    PairDict pairs;
    // The dictionary is not read; the map is replaced by an empty one, dropping the buysell entry
    // too.
    strat.strat_createinfos(pairs);
    EXPECT_TRUE(strat.stratinfo.empty()) << "the statistics go too";

    // strat_clearstrat resets the run state and keeps configuration and cache.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"len_min", "8"}});
    strat.cache["ETH/BTC"].insert_or_assign("l_1_4", "0.1,0.2");
    strat.strat_setpairdata("ETH/BTC", std::make_shared<StratPairData>());
    strat.strat_addinfo("x", std::string("y"));
    strat.last_trendcheck_quad = 1700000000;
    strat.addrangeindex(1.0, 0.0);
    strat.addrangeindex(2.0, 0.1);
    strat.strat_setrange(1, "bull", RangeTrends{});
    strat.strat_clearstrat();
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_EQ(strat.last_trendcheck_quad, 0);
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty());
    EXPECT_EQ(strat.config.at("len_min"), "8");
    EXPECT_EQ(strat.cache.at("ETH/BTC").size(), 1u);
    EXPECT_EQ(strat.cache_enabled, 1);
    EXPECT_EQ(strat.strat_getrange().i_range, 1) << "the range stays until the engine sets it";
    strat.addrangeindex(3.0, 0.5);
    // The first index point after clearing starts the index again from 100.
    EXPECT_EQ(strat.rangeindex.rangeidx()[0].index, 100.0) << "the next index starts at 100";
}

}  // namespace
}  // namespace vt
