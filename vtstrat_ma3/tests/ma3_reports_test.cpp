// The MA3 information answers, information texts and parameter listing. Known texts were worked
// out by hand or with an independent script (printf-style formats).
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;

// BTC/USDT and ETH/BTC over 25 hourly rows; the prices that the price text reads set apart.
PairDict report_pairs() {
    // The grid has 25 hourly rows at base prices, with chosen rows overridden. Row 24 is the
    // newest, row 23 is one hour back, row 18 six hours back and row 0 a day back.
    testhelp::PriceGrid grid(25, 1);
    // The BTC changes work out as follows: 25050.5 / 24900 = 1.0060 gives +0.6 %, 25050.5 / 25500
    // = 0.9824 gives −1.8 %, and 25050.5 / 24000 = 1.0438 gives +4.4 %.
    grid.prices(0, 25000.0, {{0, 24000.0}, {18, 25500.0}, {23, 24900.0}, {24, 25050.5}});
    // ETH in USDT is ETH/BTC times BTC/USDT. Now it is 0.0551 × 25050.5 = 1380.28; an hour back
    // 0.055 × 24900 = 1369.5 (+0.8 %), six hours back 0.06 × 25500 = 1530 (−9.8 %), and a day back
    // 0.05 × 24000 = 1200 (+15.0 %).
    grid.prices(1, 0.05, {{18, 0.06}, {23, 0.055}, {24, 0.0551}});
    PairDict pairs;
    pairs["BTC/USDT"] = grid.pair("BTC/USDT", 0);
    pairs["ETH/BTC"] = grid.pair("ETH/BTC", 1);
    return pairs;
}

class MA3Reports : public ::testing::Test {
protected:
    // ScopedClock installs the fake clock for the fixture's lifetime, which fixes the time stamp
    // in every text heading.
    MA3Reports() : clock(testhelp::kTs0 + 1234.5), scoped(clock) {
        // show_prices names BTC in lower case and ETH/USDT, which is not a pair of its own. The
        // price text still lists both, ETH through its BTC price.
        strat.strat_loadconfigdict({{"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "1h"},
                                    {"len_min", "12"}, {"len_max", "20"}, {"len_short_min", "8"},
                                    {"len_short_max", "10"}, {"market_bull_trend", "0.2"},
                                    {"market_side_trend", "0.0"}, {"market_bear_trend", "-0.3"},
                                    {"trend_short_drop_limit", "-0.5"}, {"coin_bull_trend", "1e9"},
                                    {"show_commontrend", "yes"}, {"show_bestpairs", "yes"},
                                    {"show_prices", "btc/usdt ETH/USDT"}});
        // A time table must exist before strat_createinfos, which otherwise throws
        // std::logic_error.
        strat.strat_getcrontab();
        // No range coin is among the pairs: the four means are 0.0.
        strat.strat_setrangecoins("NONE/BTC");
    }
    // Returns what strat_createinfos wrote to the console; the texts themselves go to stratinfo.
    std::string create() {
        return console_of([&] { strat.strat_createinfos(pairs); });
    }
    // Unwraps a stored info to its text. at() throws when the key was never stored.
    std::string info(const std::string& key) const { return *info_text(strat.stratinfo.at(key)); }

    FakeClock clock;
    ScopedClock scoped;
    TradeMA3Strategy strat;
    PairDict pairs = report_pairs();
};

// Both trends are 0.000 and the range is side: 0.0 is below market_bull_trend 0.2 and not below
// market_side_trend 0.0.
const char* const kCommonTrend =
    "INFO MESSAGE\n\n<pre>Current Market Trend (20231114_22:00)</pre>\n\n"
    "<pre>Common trend (longterm)   0.000</pre>\n<pre>Common trend (shortterm)  0.000</pre>\n"
    "<pre>Range:        side</pre>";
const char* const kNoBestPair =
    "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231114_22:00)</pre>\n"
    "\n<pre>--- (no pair above the min_r2 limit)</pre>";
// The three changes per coin are traced in report_pairs.
const char* const kPrices =
    "INFO MESSAGE\n\n<pre>Price Changes (20231114_22:00)</pre>\n\n"
    "<pre>BTC      : $25050.50</pre>\n<pre>+0.6% (1h), -1.8% (6h), +4.4% (24h)</pre>\n"
    "<pre>ETH      : $1380.28</pre>\n<pre>+0.8% (1h), -9.8% (6h), +15.0% (24h)</pre>\n"
    "<pre>Range:      side</pre>";

TEST_F(MA3Reports, TheThreeTextsInTheirOrder) {
    EXPECT_EQ(create(),
              "\nstrat_createinfos:\n- create info for: show_commontrend\n- create info for: show_bestpairs\n"
              "- create info for: show_prices\n\n\n");
    // stratinfo keeps insertion order; sorted by key, show_bestpairs would come before
    // show_commontrend.
    ASSERT_EQ(strat.stratinfo.size(), 3u);
    auto it = strat.stratinfo.begin();
    EXPECT_EQ((it++)->first, "show_commontrend");
    EXPECT_EQ((it++)->first, "show_bestpairs");
    EXPECT_EQ(it->first, "show_prices");
    EXPECT_EQ(info("show_commontrend"), kCommonTrend);
    EXPECT_EQ(info("show_bestpairs"), kNoBestPair);
    EXPECT_EQ(info("show_prices"), kPrices);
    // The best pairs refreshed the quadratic trends of every pair; the linear ones came first.
    for (const char* name : {"BTC/USDT", "ETH/BTC"}) {
        const StratPairDataPtr pd = strat.strat_getpairdata(name);
        ASSERT_TRUE(pd) << name;
        EXPECT_TRUE(pd->trend_l && pd->trend_s && pd->trend_q && pd->trend_qs) << name;
    }
    // The last linear trend check is the time of the newest candle, row 24 of the hourly grid,
    // which is kTs0 plus 24 hours.
    EXPECT_EQ(strat.last_trendcheck_lin, testhelp::kTs0 + 24 * testhelp::kHour);
    // The report range is the report's own: the strategy's market range stays.
    EXPECT_EQ(strat.strat_getrange().s_range, "none");

    // Again without clearing: the texts are replaced, not added.
    strat.strat_addinfo("show_commontrend", std::string("old"));
    create();
    EXPECT_EQ(strat.stratinfo.size(), 3u);
    EXPECT_EQ(info("show_commontrend"), kCommonTrend);
}

// The best pairs' short quadratic trend searches half of len_short_min .. len_short_max: below 8
// its first window would hold no candle. The report is left out, and says why the first time.
TEST_F(MA3Reports, BestPairsSayOnceWhyTheyAreLeftOut) {
    // The short lengths are halved: 6 / 2 = 3 candles, below the 4-candle minimum window. 8 / 2 =
    // 4 is the first length that works.
    const char* const kWhy = "len_short_min is 6, the best pairs need 8 or more (their short quadratic trend "
                             "searches windows of half the short lengths, from 4 candles on)";
    // This merges into the fixture's configuration, so only len_short_min changes.
    strat.strat_loadconfigdict({{"len_short_min", "6"}});
    // Captures the lines of the module logger from here on.
    testhelp::LogLines log("vtstrat_ma3");
    EXPECT_EQ(create(), std::string("\nstrat_createinfos:\n- create info for: show_commontrend\n- create info for: "
                                    "show_bestpairs\n- show_bestpairs left out: ") +
                            kWhy + "\n- create info for: show_prices\n\n\n");
    EXPECT_EQ(info("show_bestpairs"),
              std::string("INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231114_22:00)</pre>\n"
                          "\n<pre>--- left out: ") +
                  kWhy + "</pre>");
    // A single warning gives the reason, in the same words as the console line and the stored
    // text.
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("WARNING strat_createinfos: show_bestpairs left out: ") + kWhy});
    EXPECT_EQ(info("show_commontrend"), kCommonTrend) << "the other texts are made";
    EXPECT_EQ(info("show_prices"), kPrices);
    // The report is dropped before its search runs, so the quadratic trend stays unset.
    EXPECT_FALSE(strat.strat_getpairdata("ETH/BTC")->trend_q) << "no quadratic trend is searched";

    // The next cycles leave it out without a word.
    for (int cycle = 0; cycle < 2; ++cycle) {
        strat.strat_clearinfo();
        // After clearing, the console shows only the plain create lines. No best-pairs text is
        // stored and the explanation is not repeated.
        EXPECT_EQ(create(),
                  "\nstrat_createinfos:\n- create info for: show_commontrend\n- create info for: show_bestpairs\n"
                  "- create info for: show_prices\n\n\n");
        EXPECT_EQ(strat.stratinfo.count("show_bestpairs"), 0u);
        EXPECT_EQ(strat.stratinfo.size(), 2u);
    }
    // The warning from the first cycle is still the only log line.
    EXPECT_EQ(log.lines().size(), 1u);

    // From 8 on the report is made.
    strat.strat_loadconfigdict({{"len_short_min", "8"}});
    create();
    // With 8 the stored text is the regular one again, listing no pair.
    EXPECT_EQ(info("show_bestpairs"), kNoBestPair);
}

TEST_F(MA3Reports, SwitchesOffAndMissing) {
    // Any value other than exactly "yes", "Yes" and "None" included, switches a text off and is
    // echoed as a "setting for" line.
    strat.strat_loadconfigdict({{"show_commontrend", "no"}, {"show_bestpairs", "Yes"}, {"show_prices", "None"}});
    EXPECT_EQ(create(),
              "\nstrat_createinfos:\n- setting for show_commontrend: no\n- setting for show_bestpairs: Yes\n"
              "- setting for show_prices: None\n\n\n");
    EXPECT_TRUE(strat.stratinfo.empty());
    // With the best pairs off, the quadratic trends are not searched.
    EXPECT_FALSE(strat.strat_getpairdata("ETH/BTC")->trend_q) << "the quadratic trends are not refreshed";

    for (const char* key : {"show_commontrend", "show_bestpairs", "show_prices"}) strat.config.erase(key);
    // With the keys gone, nothing is printed between the header and the closing blank lines.
    EXPECT_EQ(create(), "\nstrat_createinfos:\n\n\n");
    EXPECT_TRUE(strat.stratinfo.empty());
}

TEST_F(MA3Reports, RangeOfTheReport) {
    // No range coin counts, so the report trend is 0.0, tested against the thresholds.
    struct Case {
        const char* bull;
        const char* side;
        const char* bear;
        const char* word;
    };
    // The word follows the first threshold that the trend 0.0 reaches, and each bound counts as
    // reached when equal. 0.0 ≥ bull 0.0 gives bull, 0.0 ≥ side −0.1 gives side, 0.0 ≥ bear 0.0
    // gives bear, and below bear 0.1 it is badbear.
    for (const Case& c : {Case{"0.0", "-1", "-2", "bull"}, Case{"0.1", "-0.1", "-2", "side"},
                          Case{"0.1", "0.05", "0.0", "bear"}, Case{"0.3", "0.2", "0.1", "badbear"}}) {
        // Turning show_bestpairs off leaves the two texts that carry the range word.
        strat.strat_loadconfigdict({{"market_bull_trend", c.bull}, {"market_side_trend", c.side},
                                    {"market_bear_trend", c.bear}, {"show_bestpairs", "no"}});
        create();
        // Both texts show the same word, with different padding after "Range:".
        EXPECT_EQ(info("show_prices").substr(info("show_prices").rfind("<pre>Range:")),
                  std::string("<pre>Range:      ") + c.word + "</pre>");
        EXPECT_NE(info("show_commontrend").find(std::string("<pre>Range:        ") + c.word + "</pre>"),
                  std::string::npos);
    }
}

TEST_F(MA3Reports, FailuresLeaveTheTextsStoredBefore) {
    // A report setting missing: nothing is done, not even the console line.
    strat.config.erase("coin_bull_trend");
    std::string console;
    // The missing key throws before the first console line, so console is never assigned and
    // nothing is stored.
    EXPECT_THROW(console = console_of([&] { strat.strat_createinfos(pairs); }), std::out_of_range);
    EXPECT_TRUE(strat.stratinfo.empty());
    // A value that does not convert to a number gives a StratConfigError, also before any text is
    // stored.
    strat.strat_loadconfigdict({{"coin_bull_trend", "high"}});
    EXPECT_THROW(console_of([&] { strat.strat_createinfos(pairs); }), StratConfigError);
    EXPECT_TRUE(strat.stratinfo.empty());
    strat.strat_loadconfigdict({{"coin_bull_trend", "1e9"}});

    // The price text fails (no candle_length): the two texts before it stay.
    strat.config.erase("candle_length");
    EXPECT_THROW(console_of([&] { strat.strat_createinfos(pairs); }), std::out_of_range);
    EXPECT_EQ(strat.stratinfo.size(), 2u);
    EXPECT_EQ(info("show_commontrend"), kCommonTrend);
    EXPECT_EQ(info("show_bestpairs"), kNoBestPair);

    // Without a time table, range coins or pairs.
    TradeMA3Strategy fresh;
    // The configuration is copied but there is no time table yet, so strat_createinfos throws
    // std::logic_error.
    fresh.strat_loadconfigdict(strat.config);
    EXPECT_THROW(fresh.strat_createinfos(pairs), std::logic_error);
    // candle_length was erased above and must come back before the time table can be read.
    fresh.strat_loadconfigdict({{"candle_length", "1h"}});
    fresh.strat_getcrontab();
    EXPECT_THROW(fresh.strat_createinfos(pairs), std::logic_error) << "range coins never set";
    fresh.strat_setrangecoins("ETH/BTC");
    PairDict none;
    // The empty pair map makes a lookup throw std::out_of_range.
    EXPECT_THROW(fresh.strat_createinfos(none), std::out_of_range);
}

TEST_F(MA3Reports, APairTooShortForThePriceText) {
    // The bot keeps 24 candles of 1h: the 24-hour change cannot be made, the pair shows as such.
    testhelp::PriceGrid grid(25, 1);
    grid.prices(0, 25000.0);
    grid.prices(1, 0.05);
    // The pair handed in has 24 candles, as the expected line shows, where the text needs 25.
    pairs["ETH/BTC"] = grid.pair("ETH/BTC", 1, 1);
    // Only ETH/BTC is listed, under its own name, and its line reports the shortfall instead of
    // prices.
    strat.strat_loadconfigdict({{"show_prices", "ETH/BTC"}, {"show_bestpairs", "no"}});
    create();
    EXPECT_EQ(info("show_prices"),
              "INFO MESSAGE\n\n<pre>Price Changes (20231114_22:00)</pre>\n\n"
              "<pre>ETH/BTC  : --- (not enough candles: 24 of 25)</pre>\n<pre>Range:      side</pre>");
}

TEST_F(MA3Reports, CandlesThatTheTextsNeed) {
    // The texts need one day of candles plus the current one: 24 + 1 = 25 at 1h, and 24 × 60 + 1 =
    // 1441 at 1m.
    EXPECT_EQ(strat.strat_infocandles(), 25);
    strat.strat_loadconfigdict({{"candle_length", "1m"}});
    // The time table is read again so the new candle length takes effect.
    strat.strat_getcrontab();
    EXPECT_EQ(strat.strat_infocandles(), 1441);
    // With the price text switched off, or its key gone, no candles are needed.
    strat.strat_loadconfigdict({{"show_prices", "NONE"}});
    EXPECT_EQ(strat.strat_infocandles(), 0);
    strat.config.erase("show_prices");
    EXPECT_EQ(strat.strat_infocandles(), 0);
    EXPECT_EQ(TradeMA3Strategy().strat_infocandles(), 0) << "no configuration, no time table";
}

TEST(MA3Info, BuySellOverview) {
    TradeMA3Strategy strat;
    // Without stored statistics, the overview is the header line alone.
    const StratInfoResult empty = strat.strat_getinfo("buysell");
    ASSERT_NE(empty.buysell(), nullptr);
    EXPECT_EQ(empty.buysell()->text, "Overview about buys and sells:\n");
    auto stats = std::make_shared<BuySellStats>();
    (*stats)["buy_bull,sell_sl"] = 2;
    strat.strat_addinfo("buysell", stats);
    EXPECT_EQ(strat.strat_getinfo("buysell").buysell()->text, "Overview about buys and sells:\nbuy_bull,sell_sl: 2\n");
}

// ---- Parameter listing ----

StratConfig listing_config() {
    // The two skip counts are numbers and the rest is text; the listing prints both as given.
    return {{"skip_candles4buy", 4}, {"skip_candles4sell", 1}, {"len_min", "40"}, {"len_max", "200"},
            {"len_short_min", "12"}, {"len_short_max", "40"}, {"trend_short_min_r2", "0.6"},
            {"trend_short_drop_limit", "-0.5"}, {"buyshare", "0.25"}, {"reinvest", "yes"},
            {"market_bull_trend", "0.1"}, {"market_side_trend", "-0.05"}, {"market_bear_trend", "-0.2"},
            {"bull_allcoins", "no"}, {"bull_maxcoins", "5"}, {"side_allcoins", "no"}, {"side_maxcoins", "3"},
            {"bear_allcoins", "no"}, {"bear_maxcoins", "0"}, {"ma3_long", "20"}, {"ma3_short", "5"},
            {"ema_long", "200"}, {"bb_sma", "20"}, {"coin_moon_trend", "1.5"}, {"coin_moon_min_r2", "0.9"},
            {"coin_bull_trend", "0.2"}, {"coin_bull_min_r2", "0.7"}, {"coin_bull_osc_type", "rsi"},
            {"bull_osc_buy", "0.3"}, {"bull_osc_buy_type", "below"}, {"bull_osc_sell", "0.8"},
            {"bull_osc_sell_type", "above"}, {"bull_osc_candles", "14"}, {"coin_side_trend", "-0.1"},
            {"coin_side_osc_type", "stochrsi"}, {"side_bblow_buyval", "0.05"}, {"side_osc_buy", "0.2"},
            {"side_osc_buy_type", "cross"}, {"side_bbhigh_sellval", "0.95"}, {"side_osc_sell", "0.8"},
            {"side_osc_sell_type", "cross"}, {"side_osc_candles", "28"}, {"sl_usage", "yes"}, {"sl_loss", "0.1"},
            {"sl_candlecount", "24"}, {"sl_useatr", "no"}, {"sl_loss_bull", "0.15"}, {"sl_takeprofit_side", "1.05"}};
}

// The four trend thresholds are printed with ':' where the other keys use '=', and the two
// trend_short lines are padded wider than the rest.
const char* const kListingHead =
    "Base Parameters:\n"
    "- strategy            = ma3\n"
    "- skip_candles4buy    = 4\n"
    "- skip_candles4sell   = 1\n"
    "- len_min             = 40\n"
    "- len_max             = 200\n"
    "- len_short_min       = 12\n"
    "- len_short_max       = 40\n"
    "- trend_short_min_r2     = 0.6\n"
    "- trend_short_drop_limit = -0.5\n"
    "- buyshare            = 0.25\n";
const char* const kListingMiddle =
    "Parameters for market ranges:\n"
    "- market_bull_trend   : 0.1\n"
    "- market_side_trend   = -0.05\n"
    "- market_bear_trend   = -0.2\n"
    "- bull_allcoins       = no\n"
    "- bull_maxcoins       = 5\n"
    "- side_allcoins       = no\n"
    "- side_maxcoins       = 3\n"
    "- bear_allcoins       = no\n"
    "- bear_maxcoins       = 0\n"
    "Parameters needed for moon and bull (coin):\n"
    "- ma3_long            = 20\n"
    "- ma3_short           = 5\n"
    "- ema_long            = 200\n"
    "- bb_sma              = 20\n"
    "Parameters for moon (coin):\n"
    "- coin_moon_trend     : 1.5\n"
    "- coin_moon_min_r2    = 0.9\n"
    "Parameters for bull (coin):\n"
    "- coin_bull_trend     : 0.2\n"
    "- coin_bull_min_r2    = 0.7\n"
    "- coin_bull_osc_type  = rsi\n"
    "- bull_osc_buy        = 0.3\n"
    "- bull_osc_buy_type   = below\n"
    "- bull_osc_sell       = 0.8\n"
    "- bull_osc_sell_type  = above\n"
    "- bull_osc_candles    = 14\n"
    "Parameters for side (coin):\n"
    "- coin_side_trend     : -0.1\n"
    "- coin_side_osc_type  = stochrsi\n"
    "- side_bblow_buyval   = 0.05\n"
    "- side_osc_buy        = 0.2\n"
    "- side_osc_buy_type   = cross\n"
    "- side_bbhigh_sellval = 0.95\n"
    "- side_osc_sell       = 0.8\n"
    "- side_osc_sell_type  = cross\n"
    "- side_osc_candles    = 28\n"
    "Parameters for StopLoss:\n"
    "- sl_usage            = yes\n"
    "- sl_loss             = 0.1\n"
    "- sl_candlecount      = 24\n";

// The listing writes straight into the given stream, so whatever was printed before a failure
// stays in it.
std::string listing(const StratConfig& config) {
    TradeMA3Strategy strat;
    strat.config = config;
    std::ostringstream out;
    strat.strat_printparams(out);
    return out.str();
}

TEST(MA3Listing, AllLinesAndTheOptionalOnes) {
    StratConfig config = listing_config();
    config["strategy"] = "quadreg";  // the strategy line always names ma3
    // The optional lines appear only when their keys exist: reinvest after buyshare, and the three
    // StopLoss extras at the end.
    EXPECT_EQ(listing(config), std::string(kListingHead) + "- reinvest            = yes\n" + kListingMiddle +
                                   "- sl_useatr           = no\n- sl_loss_bull        = 0.15\n"
                                   "- sl_takeprofit_side  = 1.05\n");

    for (const char* key : {"reinvest", "sl_useatr", "sl_loss_bull", "sl_takeprofit_side"}) config.erase(key);
    const std::string bare = listing(config);
    EXPECT_EQ(bare, std::string(kListingHead) + kListingMiddle);
    // That is eleven lines in the head and 41 in the middle part.
    EXPECT_EQ(std::count(bare.begin(), bare.end(), '\n'), 52);

    // An empty value prints as nothing after "= ", and a value is copied verbatim, spaces and
    // braces included.
    config["sl_takeprofit_side"] = "";
    config["len_min"] = " 40 {x}";
    std::string expected = std::string(kListingHead) + kListingMiddle + "- sl_takeprofit_side  = \n";
    // 27 is the length of the len_min line: 26 characters plus the newline.
    expected.replace(expected.find("- len_min             = 40\n"), 27, "- len_min             =  40 {x}\n");
    EXPECT_EQ(listing(config), expected);
}

TEST(MA3Listing, AMissingKeyEndsIt) {
    StratConfig config = listing_config();
    config.erase("bb_sma");
    TradeMA3Strategy strat;
    strat.config = config;
    std::ostringstream out;
    try {
        // The listing stops at the first missing key with std::out_of_range naming it.
        strat.strat_printparams(out);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "missing configuration key 'bb_sma'");
    }
    const std::string head = std::string(kListingHead) + "- reinvest            = yes\n" + kListingMiddle;
    // Every line before bb_sma has already been written, reinvest included.
    EXPECT_EQ(out.str(), head.substr(0, head.find("- bb_sma")));
}

}  // namespace
}  // namespace vt
