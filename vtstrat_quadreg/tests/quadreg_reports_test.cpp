// The information texts and the parameter listing of the quadratic-regression strategy. The
// pairs' quadratic trends (long and short windows) and the range coin's linear trends are
// answered by the trend cache, so every text is known exactly.
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "vtstrat_quadreg/tests/helpers.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::priced_pair;

// Each scripted series has 70 candles. The price test indexes from the newest at 69 back to 45.
constexpr int kRows = 70;
// Half past 19:00 on the day of the pairs' newest candle (20231117_19:00:00 UTC).
constexpr double kNow = 1700247600.0 + 1799.5;

// The fixture fixes the clock at kNow and loads the helper configuration with the cache on. It
// builds the time table, names ETH/BTC as the range coin and adds BTC/USDT (held, amount 1.0) and
// ETH/BTC flat at 0.05 BTC. It then scripts the market trends. Every trend a text reads comes from
// scripted cache entries.
class QuadRegReports : public ::testing::Test {
protected:
    // clock_ is declared before scoped_, so it is fully built when scoped_ is given it here.
    QuadRegReports() : scoped_(clock_) {
        strat.strat_loadconfigdict(testhelp::quadreg_config());
        strat.strat_loadconfigdict({{"cache_enable", "yes"},
                                    {"bull_trend", "0.5"},
                                    {"side_trend", "0.0"},
                                    {"market_bull_trend", "9.0"},  // no part in the texts
                                    {"market_side_trend", "9.0"},
                                    {"market_bear_trend", "-0.5"},
                                    {"trend_short_drop_limit", "-0.75"}});
        // Without a time table candleseconds stays 0, as CandlesOfThePriceText shows for a bare
        // object, so the table is built before any text.
        strat.strat_getcrontab();
        // ETH/BTC's linear trends, scripted by market(), become the common long and short trends
        // and decide the range.
        strat.strat_setrangecoins("ETH/BTC");
        // An empty BTC price list is given for BTC/USDT itself; its dollar price comes from the
        // USDT series.
        add("BTC/USDT", {}, 1.0, {0.1, 0.5, 40, 0.1, 0.0});
        add("ETH/BTC", std::vector<double>(kRows, 0.05), 0.0, {0.0, 0.0, 40, 0.0, 0.0});
        market(0.6, 0.9, 0.1, 0.5);
    }
    // A pair closing at `price_btc` BTC (BTC at 200 USDT) with its long quadratic trend and, when
    // given, its short-window result.
    std::shared_ptr<VTPair> add(const std::string& name, std::vector<double> price_btc, double amount,
                                const TrendQuad& trend_q, std::optional<TrendQuad> short_q = std::nullopt) {
        // Every pair also gets a BTC/USDT series of kRows closes at 200, which converts BTC prices
        // to dollars, for example 0.012 × 200 = $2.400.
        auto pair = priced_pair(name, price_btc, std::vector<double>(kRows, 200.0));
        pair->setamount(amount);
        pairs.insert_or_assign(name, pair);
        // The long result is placed in the cache for windows 20 .. 60 and the optional short
        // result for 8 .. 20. The strategy's searches then find these values instead of fitting
        // the flat prices.
        testhelp::script_quad(strat, *pair, 20, 60, trend_q);
        if (short_q) testhelp::script_quad(strat, *pair, 8, 20, *short_q);
        // last_trendcheck_quad is put back to 0 after each pair is added, the same value that
        // strat_clearstrat leaves.
        strat.last_trendcheck_quad = 0;
        return pair;
    }
    std::shared_ptr<VTPair> coin(const std::string& name, double amount, const TrendQuad& trend_q,
                                 std::optional<TrendQuad> short_q = TrendQuad{0.6, 0.9, 12, 0.6, 0.1}) {
        return add(name, std::vector<double>(kRows, 0.01), amount, trend_q, short_q);
    }
    // The long linear trend over 20 .. 60 and the short one over 8 .. 20 are the values printed as
    // the common long-term and short-term trends.
    void market(double long_trend, double long_r2, double short_trend, double short_r2) {
        const VTPair& eth = *pairs.at("ETH/BTC");
        testhelp::script_lin(strat, eth, 20, 60, long_trend, long_r2);
        testhelp::script_lin(strat, eth, 8, 20, short_trend, short_r2);
    }
    std::string text(const std::string& key) const {
        // A missing key gives "(none)", so a test can check that a text was not created.
        const auto it = strat.stratinfo.find(key);
        if (it == strat.stratinfo.end()) return "(none)";
        return *info_text(it->second);
    }
    std::string infos() {
        // The information is cleared first so each call shows only the texts this run creates. The
        // captured console lines are returned.
        strat.strat_clearinfo();
        return console_of([&] { strat.strat_createinfos(pairs); });
    }

    FakeClock clock_{kNow};
    ScopedClock scoped_;
    TradeQuadRegStrategy strat;
    PairDict pairs;
};

TEST_F(QuadRegReports, MarketRangeOfTheTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double trend_all, trend_all_short;
        quadreg::ReportRange want;
    };
    const std::vector<Case> cases = {
        {"bull at its trend, short trend at the drop limit", 0.5, -0.75, {"bull", 0.2, -0.1, 0.5}},
        {"short trend below the drop limit", 0.6, -0.76, {"bear", 99.9, -0.3, 1.0}},
        {"side", 0.25, 0.0, {"side", 0.4, -0.2, 0.7}},
        {"bear from market_bear_trend on, with the side limits", -0.5, 0.0, {"bear", 0.4, -0.2, 0.7}},
        {"below market_bear_trend", -0.6, 0.0, {"bear", 99.9, -0.3, 1.0}},
        {"short trend not a number", 0.6, nan, {"bear", 99.9, -0.3, 1.0}},
    };
    for (const Case& c : cases) {
        const quadreg::ReportRange got =
            quadreg::report_range(strat.config, c.trend_all, c.trend_all_short, -0.75, -0.5);
        EXPECT_EQ(got.s_range_cur, c.want.s_range_cur) << c.what;
        EXPECT_EQ(got.trend_buy, c.want.trend_buy) << c.what;
        EXPECT_EQ(got.trend_sell, c.want.trend_sell) << c.what;
        EXPECT_EQ(got.trend_min_r2, c.want.trend_min_r2) << c.what;
    }
    // Only the limits of the range taken are read.
    StratConfig config = strat.config;
    config.erase("bull_trend_buy");
    for (const char* key : {"side_trend_buy", "side_trend_sell", "side_trend_min_r2"}) config.erase(key);
    EXPECT_EQ(quadreg::report_range(config, -0.6, 0.0, -0.75, -0.5).s_range_cur, "bear");
    EXPECT_THROW(quadreg::report_range(config, 0.5, 0.0, -0.75, -0.5), std::out_of_range);
    EXPECT_THROW(quadreg::report_range(config, 0.25, 0.0, -0.75, -0.5), std::out_of_range);
    config.erase("side_trend");
    EXPECT_THROW(quadreg::report_range(config, -0.6, 0.0, -0.75, -0.5), std::out_of_range);
}

// A's price change over 1 hour compares index 69 with 68: 0.012 / 0.010 gives +20%. Over 6 hours
// it uses index 63: 0.012 / 0.008 gives +50%. Over 24 hours it uses index 45: 0.012 / 0.015 gives
// -20%.
TEST_F(QuadRegReports, AllFourTexts) {
    std::vector<double> a_prices(kRows, 0.01);
    a_prices[69] = 0.012;
    a_prices[68] = 0.010;
    a_prices[63] = 0.008;  // 6 hours back
    a_prices[45] = 0.015;  // 24 hours back
    add("A/BTC", a_prices, 0.0, {0.9, 0.85, 40, 0.9, 0.5}, TrendQuad{0.6, 0.9, 12, 0.6, 0.1});
    coin("B/BTC", 0.0, {0.8, 0.8, 40, 0.8, 0.5});                                    // r2 at 0.8
    coin("C/BTC", 12.5, {0.7, 0.9, 20, 0.7, 0.0}, TrendQuad{0.6, 0.9, 12, 0.5, 0.0});  // all at their bounds
    testhelp::forbid_buying(*coin("D/BTC", 0.0, {0.6, 0.9, 40, 0.6, 0.5}));
    coin("E/BTC", 0.0, {0.55, 0.9, 40, 0.55, 0.5}, TrendQuad{0.6, 0.9, 12, 0.4999, 0.1});  // short trend2 low
    coin("F/BTC", 0.0, {0.52, 0.9, 40, 0.52, 0.5}, TrendQuad{0.6, 0.9, 12, 0.6, -0.1});    // short curve down
    coin("G/BTC", 3.0, {0.0, 0.9, 40, 0.0, 0.5});                                         // trend 0 is listed
    coin("H/BTC", 0.0, {-0.01, 0.9, 40, -0.01, 0.5});
    coin("I/BTC", 0.0, {0.3, 0.9, 16, 0.3, 0.5});  // window below len_min
    coin("J/BTC", 0.0, {0.25, 0.9, 40, 0.25, -0.5});
    coin("K/BTC", 0.0, {0.95, 0.75, 40, 0.95, 0.5});  // r2 0.75: no best pair, no switch candidate
    strat.strat_loadconfigdict({{"show_commontrend", "yes"},
                                {"show_bestpairs", "yes"},
                                {"show_prices", "btc/usdt A/USDT eth/btc XX"},
                                {"show_pairswitch", "yes"}});
    // Only the three display keys print a "create info for" line; show_pairswitch makes its text
    // without one, so four texts are stored.
    EXPECT_EQ(infos(),
              "- create info for: show_commontrend\n"
              "- create info for: show_bestpairs\n"
              "- create info for: show_prices\n");
    ASSERT_EQ(strat.stratinfo.size(), 4u);
    EXPECT_EQ(strat.stratinfo.begin()->first, "show_commontrend");
    // The time shown is 19:00, the newest candle, although the clock stands at about 19:30.
    EXPECT_EQ(text("show_commontrend"),
              "INFO MESSAGE\n\n<pre>Current Market Trend (20231117_19:00)</pre>\n\n"
              "<pre>Common trend (longterm)   0.600</pre>\n<pre>Common trend (shortterm)  0.100</pre>\n"
              "<pre>Range:        bull</pre>");
    // Only A, C and G are listed, in falling trend order. The others fail on r2, window length,
    // buy permission, the short result or a negative trend. A trend of exactly 0 still appears.
    EXPECT_EQ(text("show_bestpairs"),
              "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231117_19:00)</pre>\n"
              "\n<pre>A/BTC     :  amount 0.000000</pre>\n<pre>   -   long trend 0.900, len  40, r2 0.850</pre>"
              "\n<pre>C/BTC     :  amount 12.500000</pre>\n<pre>   -   long trend 0.700, len  20, r2 0.900</pre>"
              "\n<pre>G/BTC     :  amount 3.000000</pre>\n<pre>   -   long trend 0.000, len  40, r2 0.900</pre>");
    // Price names are matched without regard to case. A/USDT prints A in dollars, eth/btc prints
    // ETH in BTC, and XX, not among the pairs, gets its own line.
    EXPECT_EQ(text("show_prices"),
              "INFO MESSAGE\n\n<pre>Price Changes (20231117_19:00)</pre>\n\n"
              "<pre>BTC      : $200.00</pre>\n<pre>+0.0% (1h), +0.0% (6h), +0.0% (24h)</pre>\n"
              "<pre>A        : $2.400</pre>\n<pre>+20.0% (1h), +50.0% (6h), -20.0% (24h)</pre>\n"
              "<pre>ETH      : 0.05000btc</pre>\n<pre>+0.0% (1h), +0.0% (6h), +0.0% (24h)</pre>\n"
              "<pre>XX       : --- (coin pair not in used pairs)</pre>\n"
              "<pre>Range:      bull</pre>");
    // The weakest held pair between -0.1 and 0.2 is G (BTC/USDT at 0.1 is higher); the best
    // unowned pair with an r2 above 0.8 is A.
    const std::string pairswitch =
        "INFO MESSAGE\n\n<pre>Pairs Switch (20231117_19:00)</pre>\n\n"
        "<pre>Best suitable of unowned pairs:   A/BTC</pre>\n"
        "<pre>Best suitable of owned pairs:     G/BTC</pre>\n<pre>Range:               bull</pre>";
    EXPECT_EQ(text("show_pairswitch"), pairswitch);

    // Without the best pairs the range's least r2 (0.5) names K.
    strat.config["show_bestpairs"] = "no";
    strat.config["show_prices"] = "None";
    strat.config["show_commontrend"] = "Yes";
    // A value other than exactly "yes" prints a "setting for" line and creates no text, leaving
    // only the pair-switch text.
    EXPECT_EQ(infos(),
              "- setting for show_commontrend: Yes\n"
              "- setting for show_bestpairs: no\n"
              "- setting for show_prices: None\n");
    ASSERT_EQ(strat.stratinfo.size(), 1u);
    std::string with_k = pairswitch;
    with_k.replace(with_k.find("A/BTC"), 5, "K/BTC");
    EXPECT_EQ(text("show_pairswitch"), with_k);

    // Bear: neither pair is named.
    market(-0.6, 0.9, 0.1, 0.5);
    infos();
    EXPECT_EQ(text("show_pairswitch"),
              "INFO MESSAGE\n\n<pre>Pairs Switch (20231117_19:00)</pre>\n\n"
              "<pre>Best suitable of unowned pairs:   None</pre>\n"
              "<pre>Best suitable of owned pairs:     None</pre>\n<pre>Range:               bear</pre>");
}

TEST_F(QuadRegReports, SwitchesAndEmptyLists) {
    // No keys: no texts, no console lines.
    EXPECT_EQ(infos(), "");
    EXPECT_TRUE(strat.stratinfo.empty());
    // A pair-switch value other than "yes" prints nothing either.
    strat.config["show_pairswitch"] = "YES";
    // The pair-switch text also needs exactly "yes"; "YES" creates nothing.
    EXPECT_EQ(infos(), "");
    EXPECT_TRUE(strat.stratinfo.empty());

    // No pair passes (ETH/BTC has r2 0, BTC/USDT 0.5); the short trend below the drop limit
    // gives bear; the trends need one and three blanks of padding.
    market(0.25, 0.9, -1.5, 0.5);
    strat.config["show_commontrend"] = "yes";
    strat.config["show_bestpairs"] = "yes";
    infos();
    EXPECT_EQ(text("show_commontrend"),
              "INFO MESSAGE\n\n<pre>Current Market Trend (20231117_19:00)</pre>\n\n"
              "<pre>Common trend (longterm)   0.250</pre>\n<pre>Common trend (shortterm) -1.500</pre>\n"
              "<pre>Range:        bear</pre>");
    EXPECT_EQ(text("show_bestpairs"),
              "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231117_19:00)</pre>\n"
              "\n<pre>--- (no pair above the min_r2 limit)</pre>");
}

// The texts are stored one at a time. A failure part way keeps the texts made before it and
// creates none after it.
TEST_F(QuadRegReports, FailuresKeepTheEarlierTexts) {
    strat.strat_loadconfigdict({{"show_commontrend", "yes"},
                                {"show_bestpairs", "yes"},
                                {"show_prices", "BTC/USDT"},
                                {"show_pairswitch", "yes"}});
    // The price text needs the candle length: the first two texts stay, the others are missing.
    strat.config.erase("candle_length");
    // The price text reads candle_length and throws std::out_of_range after the common-trend and
    // best-pair texts are stored.
    EXPECT_THROW(infos(), std::out_of_range);
    EXPECT_EQ(strat.stratinfo.size(), 2u);
    EXPECT_EQ(text("show_prices"), "(none)");
    EXPECT_EQ(text("show_pairswitch"), "(none)");
    // A failure before the sections leaves no text.
    strat.config["candle_length"] = "1h";
    strat.config.erase("market_bear_trend");
    // Without market_bear_trend the range cannot be found, which fails before any text is stored.
    EXPECT_THROW(infos(), std::out_of_range);
    EXPECT_TRUE(strat.stratinfo.empty());
}

// strat_infocandles gives 0 when show_prices is missing or "none" in any case, or when there is no
// time table. Otherwise it gives 25 for 1-hour candles and 2 for 1-day candles. Both fit one day's
// worth of candles plus one: 86400 / 3600 + 1 and 86400 / 86400 + 1.
TEST_F(QuadRegReports, CandlesOfThePriceText) {
    EXPECT_EQ(strat.strat_infocandles(), 0) << "no show_prices";
    strat.config["show_prices"] = "XRP/BTC";
    EXPECT_EQ(strat.strat_infocandles(), 25);
    strat.config["show_prices"] = "NoNe";
    EXPECT_EQ(strat.strat_infocandles(), 0);
    strat.config["show_prices"] = "XRP/BTC";
    strat.config["candle_length"] = "1d";
    strat.config["check_every4buy"] = "1d";
    strat.config["check_every4sell"] = "1d";
    // The new candle length takes effect only after strat_getcrontab rebuilds the time table.
    strat.strat_getcrontab();
    EXPECT_EQ(strat.strat_infocandles(), 2);
    EXPECT_EQ(TradeQuadRegStrategy().strat_infocandles(), 0) << "no time table";
}

// strat_printparams writes "quadreg" as the strategy whatever the configuration says. It prints
// values as stored, so " 0.0 " keeps its blanks and the integer 4 prints as 4. It writes "---" for
// the bear maxcoins.
TEST(QuadRegParams, Listing) {
    TradeQuadRegStrategy strat;
    strat.strat_loadconfigdict(testhelp::quadreg_config());
    strat.strat_loadconfigdict({{"strategy", "other"},
                                {"skip_candles4buy", 4},
                                {"skip_candles4sell", 1},
                                {"sell_all_at_dump", "yes"},
                                {"market_bull_trend", "0.5"},
                                {"market_side_trend", " 0.0 "},
                                {"market_bear_trend", "-0.5"},
                                {"sl_usage", "yes"},
                                {"sl_loss", ""},
                                {"sl_candlecount", "24"},
                                {"sl_takeprofit_side", "1.2"}});
    const std::string head =
        "Base Parameters:\n"
        "- strategy            = quadreg\n"
        "- len_min             = 20\n"
        "- len_max             = 60\n"
        "- len_short_min       = 8\n"
        "- len_short_max       = 20\n"
        "- trend_short_min_r2     = 0.2\n"
        "- trend_short_drop_limit = -0.3\n"
        "- skip_candles4buy    = 4\n"
        "- skip_candles4sell   = 1\n"
        "- sell_all_at_dump    = yes\n";
    const std::string rest =
        "Parameters for market ranges:\n"
        "- market_bull_trend   : 0.5\n"
        "- market_side_trend   =  0.0 \n"
        "- market_bear_trend   = -0.5\n"
        "Parameters for Bull:\n"
        "- bull above trend    : 0.3\n"
        "- maxcoins            = 5\n"
        "- trend_min_r2        = 0.5\n"
        "- trend_buy           = 0.2\n"
        "- trend_sell          = -0.1\n"
        "- difftrend_btc       = 0.1\n"
        "- difftrend_pair      = 0.1\n"
        "Parameters for Side:\n"
        "- side above trend    : 0.0\n"
        "- maxcoins            = 2\n"
        "- trend_min_r2        = 0.7\n"
        "- trend_buy           = 0.4\n"
        "- trend_sell          = -0.2\n"
        "- difftrend_btc       = 0.1\n"
        "- difftrend_pair      = 0.1\n"
        "Parameters for Bear:\n"
        "- bear below trend    : 0.0\n"
        "- maxcoins            = ---\n"
        "- trend_sell          = -0.3\n"
        "Parameters for StopLoss:\n"
        "- sl_usage            = yes\n"
        "- sl_loss             = \n"
        "- sl_candlecount      = 24\n"
        "- sl_takeprofit_side  = 1.2\n";
    std::ostringstream out;
    strat.strat_printparams(out);
    EXPECT_EQ(out.str(), head + rest);

    // The reinvest line and the other optional stop-loss lines, each where it belongs.
    strat.strat_loadconfigdict({{"reinvest", "10%"}, {"sl_useatr", "no"}, {"sl_loss_bull", "0.2"}});
    std::string all = head + "- reinvest            = 10%\n" + rest;
    all.insert(all.find("- sl_takeprofit_side"), "- sl_useatr           = no\n- sl_loss_bull        = 0.2\n");
    out.str("");
    strat.strat_printparams(out);
    EXPECT_EQ(out.str(), all);

    // A missing key ends the listing at its line, with the lines before it written.
    strat.config.erase("bear_trend_sell");
    out.str("");
    EXPECT_THROW(strat.strat_printparams(out), std::out_of_range);
    EXPECT_EQ(out.str(), all.substr(0, all.find("- trend_sell          = -0.3")));
    // Without len_max the listing stops right after len_min.
    strat.config.erase("len_max");
    out.str("");
    EXPECT_THROW(strat.strat_printparams(out), std::out_of_range);
    EXPECT_EQ(out.str(), "Base Parameters:\n- strategy            = quadreg\n- len_min             = 20\n");
}

}  // namespace
}  // namespace vt
