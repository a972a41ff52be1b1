// The strategy base's shared state: debug level, information texts, pair data, market range,
// clearing, and the buy/sell overview.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vtstrat_base/tests/test_strategy.hpp"

namespace {

using vt::testing::TestStrategy;

// An indicator value holds every double, NaN and infinities among them, and tells none apart
// from each of them; none reads as an empty optional does.
TEST(StrategyBase, IndicatorValuesHoldEveryDoubleApartFromNone) {
    // The bit pattern is the one IndicatorValue keeps for none; given as a value it must still
    // read as present, stored with the quiet bit added, so it lands in the NaN branch below.
    const double quiet_nan = std::numeric_limits<double>::quiet_NaN();
    const double none_pattern = std::bit_cast<double>(std::uint64_t{0x7ff0'0000'0000'0001});
    for (const double v : {0.0, -0.0, 1.5, -1e308, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min(), quiet_nan, -quiet_nan, none_pattern}) {
        // Each failing check then names the double under test.
        SCOPED_TRACE(v);
        vt::IndicatorValue value = v;
        ASSERT_TRUE(value.has_value());
        // NaN never equals itself, so NaN inputs are checked by isnan and by == being false, not
        // by comparing values.
        if (std::isnan(v)) {
            EXPECT_TRUE(std::isnan(value.value()));
            EXPECT_FALSE(value == v);
        } else {
            // Bits are compared, not values, so -0.0 must come back as -0.0 and not as 0.0, which
            // == alone would accept.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(value.value()), std::bit_cast<std::uint64_t>(v));
            EXPECT_TRUE(value == v);
            EXPECT_EQ(value.optional(), std::optional<double>(v));
        }
        // After a value, none must again read as none, and value_or must give the fallback.
        value = std::nullopt;
        EXPECT_FALSE(value.has_value());
        EXPECT_EQ(value.value_or(2.5), 2.5);
    }
    vt::IndicatorRecord record;
    EXPECT_FALSE(record.ma3_ma3);
    EXPECT_THROW((void)record.bb_stddev.value(), std::bad_optional_access);
    EXPECT_EQ(record.bull_rsi.optional(), std::nullopt);
    EXPECT_TRUE(record.vfi == vt::IndicatorValue());
    EXPECT_FALSE(record.vfi == vt::IndicatorValue(0.0));
    // Twenty IndicatorValue fields at eight bytes each; a std::optional<double> per field would
    // double this size.
    EXPECT_EQ(sizeof(vt::IndicatorRecord), 20 * sizeof(double));
}

TEST(StrategyBase, NewObjectState) {
    TestStrategy strat;
    const vt::StratRange range = strat.strat_getrange();
    EXPECT_EQ(range.i_range, 0);
    EXPECT_EQ(range.s_range, "none");
    EXPECT_FALSE(range.o_range.has_value());
    EXPECT_TRUE(strat.strat_getallpairdata().empty());
    EXPECT_TRUE(strat.config.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    // A new strategy starts at debug level 0.
    EXPECT_EQ(strat.getdebug(), 0);
    EXPECT_EQ(strat.cache_enabled, 0);
    EXPECT_FALSE(strat.rangecoins.has_value());
    EXPECT_THROW((void)strat.rangecoins.value(), std::bad_optional_access);
    // The names come from TestStrategy's own strat_getinfo.
    EXPECT_EQ(strat.strat_getinfo("names").names()->name, "Test");
}

TEST(StrategyBase, SetDebugTakesTextsAndNumbersAndResetsOnBadInput) {
    TestStrategy strat;
    // A text of digits, with blanks around it, converts.
    strat.setdebug("3");
    EXPECT_EQ(strat.getdebug(), 3);
    strat.setdebug(" 7 ");
    EXPECT_EQ(strat.getdebug(), 7);
    strat.setdebug(5);
    EXPECT_EQ(strat.getdebug(), 5);
    // A double is cut toward zero: 2.9 gives 2.
    strat.setdebug(2.9);
    EXPECT_EQ(strat.getdebug(), 2);
    // setdebug sets 0 before it converts, so a failed conversion leaves 0 rather than the earlier
    // 5.
    EXPECT_THROW(strat.setdebug("x"), vt::StratConfigError);
    EXPECT_EQ(strat.getdebug(), 0);
    strat.setdebug(4);
    // "4.0" is no whole-number text, so the earlier level 4 is lost and 0 remains.
    EXPECT_THROW(strat.setdebug("4.0"), vt::StratConfigError);
    EXPECT_EQ(strat.getdebug(), 0);
}

TEST(StrategyBase, PairDataIsSharedAndNoneIsKept) {
    TestStrategy strat;
    // Unlike strat_getoneinfo, a pair-data lookup of a missing name inserts nothing.
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC"), nullptr);
    EXPECT_TRUE(strat.pairdata.empty()) << "a lookup stores nothing";

    auto data = std::make_shared<vt::StratPairData>();
    data->trend_q = vt::TrendQuad{1.5, 0.9, 24, 1.6, -0.2};
    strat.strat_setpairdata("ETH/BTC", data);
    auto stored = strat.strat_getpairdata("ETH/BTC");
    ASSERT_EQ(stored, data);
    // The pointer handed out is the stored object, so this assignment shows up on the next lookup.
    stored->trend_l = vt::TrendLin{0.3, 0.8, 12, std::nullopt};
    EXPECT_TRUE(strat.strat_getpairdata("ETH/BTC")->trend_l.has_value()) << "changes reach the stored data";
    EXPECT_FALSE(strat.strat_getpairdata("ETH/BTC")->indicators.has_value());

    // A null pointer is stored as an entry of its own: the lookup answers null, yet the key is
    // counted.
    strat.strat_setpairdata("XRP/BTC", nullptr);
    EXPECT_EQ(strat.strat_getpairdata("XRP/BTC"), nullptr);
    EXPECT_EQ(strat.strat_getallpairdata().count("XRP/BTC"), 1u);
    // The map keeps insertion order, so the first pair set stays first.
    EXPECT_EQ(strat.strat_getallpairdata().begin()->first, "ETH/BTC");
}

TEST(StrategyBase, InformationEntries) {
    TestStrategy strat;
    // A missing entry is stored as none and answered as none.
    EXPECT_TRUE(vt::info_is_none(strat.strat_getoneinfo("buysell")));
    ASSERT_EQ(strat.stratinfo.count("buysell"), 1u);
    EXPECT_TRUE(vt::info_is_none(strat.stratinfo.at("buysell")));

    strat.strat_addinfo("show_prices", std::string("<b>old</b>"));
    // The second add replaces the first; the map then holds only "buysell" (from the lookup above)
    // and "show_prices".
    strat.strat_addinfo("show_prices", std::string("<b>new</b>"));
    EXPECT_EQ(*vt::info_text(strat.strat_getoneinfo("show_prices")), "<b>new</b>");
    EXPECT_EQ(strat.stratinfo.size(), 2u);

    // Statistics are shared: counting through a fetched entry counts in place.
    auto stats = std::make_shared<vt::BuySellStats>();
    strat.strat_addinfo("buysell", stats);
    (*vt::info_buysell(strat.strat_getoneinfo("buysell")))["buy_bull,sell_sl"] += 1;
    EXPECT_EQ(stats->at("buy_bull,sell_sl"), 1);

    // "show" is the map itself.
    vt::StratInfoResult show = strat.strat_getinfo("show");
    ASSERT_NE(show.show(), nullptr);
    EXPECT_EQ(show.show(), &strat.stratinfo);
    // Any name outside "names", "show" and "buysell" answers none.
    EXPECT_TRUE(strat.strat_getinfo("anything").is_none());
}

TEST(StrategyBase, ClearInfoAndClearStrat) {
    TestStrategy strat;
    // cache_enable "yes" sets cache_enabled to 1; "x" is kept as a key even though nothing reads
    // it.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}, {"x", "1"}});
    strat.setdebug(3);
    strat.strat_setrange(-2, "badbear", std::nullopt);
    // The text is stored upper-cased, as checked below.
    strat.strat_setrangecoins("eth/btc");
    strat.cache["ETH/BTC"].insert_or_assign("l_1_2", "0.5,0.9,1.0");
    strat.strat_setpairdata("ETH/BTC", std::make_shared<vt::StratPairData>());
    strat.strat_addinfo("show_prices", std::string("text"));

    strat.strat_clearinfo();
    EXPECT_TRUE(strat.stratinfo.empty());
    // strat_clearinfo empties only stratinfo.
    EXPECT_EQ(strat.pairdata.size(), 1u) << "clearinfo leaves the pair data";

    strat.strat_addinfo("show_prices", std::string("text"));
    // strat_clearstrat empties pair data and information but keeps config, debug level, range,
    // range coins and trend cache.
    strat.strat_clearstrat();
    EXPECT_TRUE(strat.pairdata.empty());
    EXPECT_TRUE(strat.stratinfo.empty());
    EXPECT_EQ(strat.config.size(), 2u);
    EXPECT_EQ(strat.cache_enabled, 1);
    EXPECT_EQ(strat.getdebug(), 3);
    EXPECT_EQ(strat.strat_getrange().i_range, -2);
    EXPECT_EQ(strat.strat_getrange().s_range, "badbear");
    EXPECT_EQ(strat.rangecoins.value(), "ETH/BTC");
    EXPECT_EQ(strat.get_cache().at("ETH/BTC").at("l_1_2"), "0.5,0.9,1.0");
}

TEST(StrategyBase, MarketRangeIsStoredUnchecked) {
    TestStrategy strat;
    // Any number and text are stored as given; nothing ties i_range to s_range.
    strat.strat_setrange(1, "side", vt::RangeTrends{0.5, 0.8, -0.1, 0.7});
    auto [i_range, s_range, o_range] = strat.strat_getrange();
    EXPECT_EQ(i_range, 1);
    EXPECT_EQ(s_range, "side");
    ASSERT_TRUE(o_range.has_value());
    EXPECT_EQ(o_range->trend_all_short, -0.1);
    // Passing none replaces the earlier trends.
    strat.strat_setrange(0, "side", std::nullopt);
    EXPECT_FALSE(strat.strat_getrange().o_range.has_value());
}

TEST(StrategyBase, CacheIsReplacedWhole) {
    TestStrategy strat;
    vt::WholeCache loaded;
    loaded["BTC/USDT"].insert_or_assign("qs_1700000000_10_20", "0.9,1.0,1.1,12,-0.5");
    strat.set_cache(loaded);
    EXPECT_EQ(strat.get_cache().size(), 1u);
    // get_cache returns a reference, so operator[] inserts an empty cache for the pair into the
    // strategy itself.
    strat.get_cache()["ETH/BTC"];
    EXPECT_EQ(strat.cache.size(), 2u);
}

TEST(StrategyBase, BuySellOverviewText) {
    vt::BuySellStats stats;
    stats.insert({"buy_side,sell_sl", 3});
    stats.insert({"buy_bull,sell_side_tp", 1});
    // Lines follow insertion order, not key order.
    EXPECT_EQ(vt::buysell_overview_text(stats),
              "Overview about buys and sells:\nbuy_side,sell_sl: 3\nbuy_bull,sell_side_tp: 1\n");
    // Empty statistics give the heading alone.
    EXPECT_EQ(vt::buysell_overview_text({}), "Overview about buys and sells:\n");
}

TEST(StrategyBase, RunKindTexts) {
    EXPECT_TRUE(vt::strattype_has("sell/buy", "buy"));
    EXPECT_TRUE(vt::strattype_has("sell/backtest", "sell"));
    // A substring test: "stoploss/bot" holds no "backtest".
    EXPECT_FALSE(vt::strattype_has("stoploss/bot", "backtest"));
    EXPECT_TRUE(vt::strattype_has("stoploss/backtest", "backtest"));
}

}  // namespace
