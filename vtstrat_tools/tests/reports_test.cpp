// The report toolkit: information answers, candle time, report trend and range, the switches,
// the common-trend, best-pairs and price-change texts, and the table-driven parameter listing.
// Known texts were worked out by hand or with an independent script (printf-style formats).
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_tools/reports.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::PriceGrid;

// A strategy that holds information texts and nothing else.
class InfoOnly : public TradeAbstractStrategy {
public:
    // The answer is built by the shared report helper from the strategy and its name and details.
    StratInfoResult strat_getinfo(const std::string& infotype) override {
        return reports::strategy_info(*this, infotype, {"Info", "Information only"});
    }
    // Empty overrides: only the information answers are exercised here.
    void strat_createinfos(PairDict&) override {}
    StratTimeTable strat_getcrontab() override { return timetable; }
    void strat_printparams(std::ostream&) override {}
    RangeTrends calc_rangetrends(PairDict&) override { return {}; }
    std::optional<TradeOrderList> strat_execute(PairDict&, const std::string&, std::ostream*) override { return {}; }
};

// Only the exact lower-case word "names" gives a names record; other spellings, an empty text and
// a trailing space give an empty answer.
TEST(Reports, InformationAnswers) {
    InfoOnly strat;
    const StratInfoResult first = strat.strat_getinfo("names");
    const StratInfoResult second = strat.strat_getinfo("names");
    ASSERT_NE(first.names(), nullptr);
    EXPECT_EQ(first.names()->name, "Info");
    EXPECT_EQ(first.names()->details, "Information only");
    EXPECT_NE(first.names(), second.names()) << "a new record each time";
    for (const char* other : {"Names", "NAMES", "", "show ", "info"})
        EXPECT_TRUE(strat.strat_getinfo(other).is_none()) << other;

    // "show": the live map, so later texts are seen through an earlier answer.
    const StratInfoResult show = strat.strat_getinfo("show");
    // The answer points at the strategy's own stratinfo map, so texts added later are visible
    // through it.
    ASSERT_EQ(show.show(), &strat.stratinfo);
    strat.strat_addinfo("show_prices", std::string("text"));
    EXPECT_EQ(*info_text(show.show()->at("show_prices")), "text");

    // "buysell" without statistics: the header line alone; the placeholder stays in the map.
    strat.strat_clearinfo();
    // After clearing, asking for "buysell" gives the header alone and an empty statistics object,
    // and stores a none placeholder under "buysell".
    const StratInfoResult none = strat.strat_getinfo("buysell");
    ASSERT_NE(none.buysell(), nullptr);
    EXPECT_EQ(none.buysell()->text, "Overview about buys and sells:\n");
    ASSERT_NE(none.buysell()->buysell, nullptr);
    EXPECT_TRUE(none.buysell()->buysell->empty());
    ASSERT_EQ(strat.stratinfo.count("buysell"), 1u);
    EXPECT_TRUE(info_is_none(strat.stratinfo.at("buysell")));

    // With statistics: one line per key in their order, and the statistics themselves.
    auto stats = std::make_shared<BuySellStats>();
    (*stats)["buy_bull,sell_sl"] = 3;
    (*stats)["buy_side,sell_bear"] = 12;
    strat.strat_addinfo("buysell", stats);
    // One "key: count" line per statistics entry follows the header, and the answer holds the same
    // statistics object that was added.
    const StratInfoResult two = strat.strat_getinfo("buysell");
    ASSERT_NE(two.buysell(), nullptr);
    EXPECT_EQ(two.buysell()->text, "Overview about buys and sells:\nbuy_bull,sell_sl: 3\nbuy_side,sell_bear: 12\n");
    EXPECT_EQ(two.buysell()->buysell, stats);
}

// Candle starts are the time floored to a multiple of the candle length in UTC. 1699999200 is a
// multiple of 3600, so 3599.75 s later stays in that candle. For days it floors to 1699920000 =
// 19675 * 86400. -1.5 floors to -60, not 0. With 900 s candles, 1234.5 s lands in the second
// quarter, 22:15. A length of 0 throws.
TEST(Reports, CandleTimeIsTheStartOfTheCandleInLocalTime) {
    // 1699999200 is 2023-11-14 22:00:00 UTC.
    EXPECT_EQ(reports::candle_start(1699999200.0 + 3599.75, 3600), 1699999200.0);
    EXPECT_EQ(reports::candle_start(1699999200.0, 3600), 1699999200.0);
    EXPECT_EQ(reports::candle_start(1699999200.0 + 1234.5, 86400), 1699920000.0);
    EXPECT_EQ(reports::candle_start(-1.5, 60), -60.0) << "the floored remainder";
    EXPECT_EQ(reports::candle_time_text(1699999200.0 + 1234.5, 3600), "20231114_22:00");
    EXPECT_EQ(reports::candle_time_text(1699999200.0 + 1234.5, 900), "20231114_22:15");
    EXPECT_THROW(reports::candle_start(1699999200.0, 0), std::logic_error) << "no time table";

    // Candles are aligned in UTC; the text shows local time (a zone with half hours).
    const char* old = std::getenv("TZ");
    // TZ is saved and restored before the check, so a failing check leaves the process zone as it
    // was.
    const std::string previous = old ? old : "";
    ::setenv("TZ", "IST-5:30", 1);
    ::tzset();
    const std::string local = reports::candle_time_text(1699999200.0 + 1234.5, 3600);
    if (old)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // 22:00 UTC plus 5:30 is 03:30 on the next day; the candle start itself stays UTC-aligned.
    EXPECT_EQ(local, "20231115_03:30");
}

// The cases show the choice: the short trend wins when it lies below the drop limit or has the
// better r2. At the limit with equal r2 the long trend is reported. All zeros give 0.
TEST(Reports, ReportTrendAndRangeWord) {
    struct Case {
        RangeTrends trends;
        double drop_limit;
        double want;
    };
    for (const Case& c : {
             Case{{0.3, 0.5, -0.2, 0.4}, -0.1, -0.2},  // short below the drop limit, worse r2
             Case{{0.3, 0.5, -0.1, 0.5}, -0.1, 0.3},   // short equal to the limit, equal r2: long
             Case{{0.3, 0.5, 0.1, 0.6}, -0.1, 0.1},    // better short r2
             Case{{0.0, 0.0, 0.0, 0.0}, -0.1, 0.0},    // no range coin counts
         })
        EXPECT_EQ(reports::report_trend(c.trends, c.drop_limit), c.want) << c.want;

    struct Range {
        double trend;
        const char* word;
    };
    // With bull 0.2, side 0.0 and bear -0.3: at least 0.2 is bull, at least 0.0 side, at least
    // -0.3 bear, anything lower badbear. NaN fails every comparison and so lands on badbear.
    for (const Range& r : {Range{0.5, "bull"}, Range{0.2, "bull"}, Range{0.19, "side"}, Range{0.0, "side"},
                           Range{-0.01, "bear"}, Range{-0.3, "bear"}, Range{-0.31, "badbear"},
                           Range{std::nan(""), "badbear"}})
        EXPECT_EQ(reports::range_word(r.trend, 0.2, 0.0, -0.3), r.word) << r.trend;
    // Thresholds need no order: they are tested from bull downwards.
    EXPECT_EQ(reports::range_word(0.0, -1.0, 1.0, 2.0), "bull");
}

TEST(Reports, SwitchesAndTheirConsoleLines) {
    // Keys a to e feed report_switch and p to t feed prices_switch; x is missing for both.
    const StratConfig config{{"a", "yes"}, {"b", "Yes"}, {"c", "no"}, {"d", ""},      {"e", 5},
                             {"p", "NoNe"}, {"q", "none"}, {"r", ""}, {"s", "BTC/USDT"}, {"t", 5}};
    struct Case {
        const char* key;
        bool on;
        const char* console;
    };
    // report_switch is on only for the exact text "yes". "Yes" and non-strings print the setting
    // line and stay off, and a missing key prints nothing.
    for (const Case& c : {Case{"a", true, "- create info for: a\n"}, Case{"b", false, "- setting for b: Yes\n"},
                          Case{"c", false, "- setting for c: no\n"}, Case{"d", false, "- setting for d: \n"},
                          Case{"e", false, "- setting for e: 5\n"}, Case{"x", false, ""}}) {
        // Starting from the opposite value proves that the call's result was assigned.
        bool on = !c.on;
        EXPECT_EQ(console_of([&] { on = reports::report_switch(config, c.key); }), c.console) << c.key;
        EXPECT_EQ(on, c.on) << c.key;
    }
    // prices_switch is off for "none" in any case and on for any other text, including an empty
    // one. A number ("t") throws StratConfigError.
    for (const Case& c : {Case{"p", false, "- setting for p: NoNe\n"}, Case{"q", false, "- setting for q: none\n"},
                          Case{"r", true, "- create info for: r\n"}, Case{"s", true, "- create info for: s\n"},
                          Case{"x", false, ""}}) {
        bool on = !c.on;
        EXPECT_EQ(console_of([&] { on = reports::prices_switch(config, c.key); }), c.console) << c.key;
        EXPECT_EQ(on, c.on) << c.key;
    }
    EXPECT_THROW(reports::prices_switch(config, "t"), StratConfigError);

    // Strings come back verbatim, braces and spaces included; true prints as "True" and null as
    // "None".
    EXPECT_EQ(reports::config_value_text(ConfigValue(" a {} ")), " a {} ");
    EXPECT_EQ(reports::config_value_text(ConfigValue(4)), "4");
    EXPECT_EQ(reports::config_value_text(ConfigValue(0.5)), "0.5");
    EXPECT_EQ(reports::config_value_text(ConfigValue(true)), "True");
    EXPECT_EQ(reports::config_value_text(ConfigValue(nullptr)), "None");
}

// Both trends get three decimals, right-aligned, so 123.4567 shows as 123.457 and the columns line
// up.
TEST(Reports, CommonTrendText) {
    EXPECT_EQ(reports::commontrend_text("20231114_22:00", 0.25, -1.5, "side"),
              "INFO MESSAGE\n\n<pre>Current Market Trend (20231114_22:00)</pre>\n\n"
              "<pre>Common trend (longterm)   0.250</pre>\n<pre>Common trend (shortterm) -1.500</pre>\n"
              "<pre>Range:        side</pre>");
    EXPECT_EQ(reports::commontrend_text("20231114_22:00", 123.4567, -10.0, "badbear"),
              "INFO MESSAGE\n\n<pre>Current Market Trend (20231114_22:00)</pre>\n\n"
              "<pre>Common trend (longterm)  123.457</pre>\n<pre>Common trend (shortterm) -10.000</pre>\n"
              "<pre>Range:        badbear</pre>");
}

// ---- Best pairs ----

struct BestPair {
    std::string name;
    // Field order: trend, r2, len, trend2, curvature.
    TrendQuad q;                     // trend, r2, len, trend2, curvature
    std::optional<TrendQuad> qs;     // the short window
    double amount = 0.0;
    // False makes the fixture clear the pair's buy permission.
    bool allowbuy = true;
};

// Every pair gets the same 30 flat rows, so only the trend data, amount and buy permission tell
// the pairs apart.
struct BestPairsFixture {
    PairList pairs;
    PairDataMap pairdata;

    explicit BestPairsFixture(const std::vector<BestPair>& list) {
        const testhelp::Market market("ANY/BTC", std::vector<double>(30, 1.0));
        for (const BestPair& b : list) {
            auto p = std::make_shared<VTPair>(b.name, 30, nlohmann::json::object());
            market.window(*p, 0, 30);
            p->setamount(b.amount);
            // Checking medians against a limit of 1e18 clears the buy permission, as the next line
            // checks; the console text is swallowed.
            if (!b.allowbuy) console_of([&] { p->checkmedians(1e18, 0.0, 3600); });
            EXPECT_EQ(p->allowbuy(), b.allowbuy);
            auto data = std::make_shared<StratPairData>();
            data->trend_q = b.q;
            data->trend_qs = b.qs;
            pairdata[b.name] = data;
            pairs.push_back(p);
        }
    }
    // Defaults: the window must be at least 40 long and the short trend2 at least 0.5.
    std::string text(double len_min = 40, double coin_bull_trend = 0.5) const {
        return reports::bestpairs_text("20231114_22:00", pairs, pairdata, {len_min, coin_bull_trend});
    }
};

const char* const kBestHeader =
    "INFO MESSAGE\n\n<pre>Best Pairs (guessed by quadratic regression, 20231114_22:00)</pre>\n";

// All twelve pairs pass, but only the first ten in list order are listed. Names are padded to ten
// characters before escaping: "X&Y/BTC" gets three spaces and then shows as "X&amp;Y/BTC". Longer
// names are not padded. Amounts get six decimals and lengths a width of three.
TEST(Reports, BestPairsListsTheFirstTenThatPass) {
    std::vector<BestPair> list;
    const std::vector<std::string> names = {"C01/BTC", "C02/BTC", "X&Y/BTC", "LONGNAME12/BTC", "C05/BTC", "C06/BTC",
                                            "C07/BTC", "C08/BTC", "C09/BTC", "C10/BTC", "C11/BTC", "C12/BTC"};
    const double r2[] = {0.81, 0.82, 0.83, 0.84, 0.85, 0.86, 0.87, 0.88, 0.89, 0.90, 0.91, 0.92};
    for (int i = 0; i < 12; ++i)
        list.push_back(
            {names[i], {12.5 - i, r2[i], 40 + 10 * i, 0.0, 0.1}, TrendQuad{-9.0, 0.0, 8, 0.5, 0.0}, i * 0.5});
    // The last two are never looked at: without short results they would fail.
    list[10].qs.reset();
    list[11].qs.reset();
    EXPECT_EQ(BestPairsFixture(list).text(),
              std::string(kBestHeader) +
                  "\n<pre>C01/BTC   :  amount 0.000000</pre>\n<pre>   -   long trend 12.500, len  40, r2 0.810</pre>"
                  "\n<pre>C02/BTC   :  amount 0.500000</pre>\n<pre>   -   long trend 11.500, len  50, r2 0.820</pre>"
                  "\n<pre>X&amp;Y/BTC   :  amount 1.000000</pre>"
                  "\n<pre>   -   long trend 10.500, len  60, r2 0.830</pre>"
                  "\n<pre>LONGNAME12/BTC:  amount 1.500000</pre>\n<pre>   -   long trend 9.500, len  70, r2 0.840</pre>"
                  "\n<pre>C05/BTC   :  amount 2.000000</pre>\n<pre>   -   long trend 8.500, len  80, r2 0.850</pre>"
                  "\n<pre>C06/BTC   :  amount 2.500000</pre>\n<pre>   -   long trend 7.500, len  90, r2 0.860</pre>"
                  "\n<pre>C07/BTC   :  amount 3.000000</pre>\n<pre>   -   long trend 6.500, len 100, r2 0.870</pre>"
                  "\n<pre>C08/BTC   :  amount 3.500000</pre>\n<pre>   -   long trend 5.500, len 110, r2 0.880</pre>"
                  "\n<pre>C09/BTC   :  amount 4.000000</pre>\n<pre>   -   long trend 4.500, len 120, r2 0.890</pre>"
                  "\n<pre>C10/BTC   :  amount 4.500000</pre>\n<pre>   -   long trend 3.500, len 130, r2 0.900</pre>");
}

// From the marks: the long trend must be at least 0 and its r2 strictly above 0.8. The length must
// be at least len_min and the long curvature at least 0, and buying must be allowed. The short
// trend2 must reach coin_bull_trend with a short curvature of at least 0. D's r2 prints rounded as
// 0.800, and NaN prints as "  nan".
TEST(Reports, BestPairsTestsAtTheirLimits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const TrendQuad good_s{0.0, 0.0, 8, 0.5, 0.0};  // trend2 equal to coin_bull_trend, flat curve
    const std::vector<BestPair> list = {
        {"A/BTC", {0.0, 0.9, 50, 0.0, 0.0}, good_s},                 // trend 0, curvature 0: listed
        {"B/BTC", {-0.001, 0.9, 50, 0.0, 0.0}, good_s},              // falling
        {"C/BTC", {1.0, 0.8, 50, 0.0, 0.0}, good_s},                 // r2 at the limit
        {"D/BTC", {1.0, 0.8000001, 50, 0.0, 0.0}, good_s},           // just above it: listed
        {"E/BTC", {1.0, 0.9, 40, 0.0, 0.0}, good_s},                 // window of len_min: listed
        {"F/BTC", {1.0, 0.9, 39, 0.0, 0.0}, good_s},                 // shorter
        {"H/BTC", {1.0, 0.9, 50, 0.0, -1e-9}, std::nullopt},         // bending down (short never read)
        {"I/BTC", {1.0, 0.9, 50, 0.0, 0.0}, good_s, 0.0, false},     // buying not allowed
        {"K/BTC", {1.0, 0.9, 50, 0.0, 0.0}, TrendQuad{0, 0, 8, 0.4999, 0.0}},  // short trend2 too low
        {"M/BTC", {1.0, 0.9, 50, 0.0, 0.0}, TrendQuad{0, 0, 8, 0.6, -0.1}},    // short bending down
        {"N/BTC", {nan, nan, 50, nan, nan}, TrendQuad{0, 0, 8, nan, nan}},       // no number fails no test
    };
    EXPECT_EQ(BestPairsFixture(list).text(),
              std::string(kBestHeader) +
                  "\n<pre>A/BTC     :  amount 0.000000</pre>\n<pre>   -   long trend 0.000, len  50, r2 0.900</pre>"
                  "\n<pre>D/BTC     :  amount 0.000000</pre>\n<pre>   -   long trend 1.000, len  50, r2 0.800</pre>"
                  "\n<pre>E/BTC     :  amount 0.000000</pre>\n<pre>   -   long trend 1.000, len  40, r2 0.900</pre>"
                  "\n<pre>N/BTC     :  amount 0.000000</pre>\n<pre>   -   long trend   nan, len  50, r2   nan</pre>");

    // No pair passes: the header, an empty line and the no-pair line.
    const std::vector<BestPair> none = {list[1], list[7]};
    EXPECT_EQ(BestPairsFixture(none).text(),
              std::string(kBestHeader) + "\n<pre>--- (no pair above the min_r2 limit)</pre>");
    EXPECT_EQ(BestPairsFixture({}).text(),
              std::string(kBestHeader) + "\n<pre>--- (no pair above the min_r2 limit)</pre>");

    // A passing pair without short results, or a pair without data: an error naming the pair.
    BestPairsFixture no_short({{"S/BTC", {1.0, 0.9, 50, 0.0, 0.0}, std::nullopt}});
    EXPECT_THROW(no_short.text(), std::out_of_range);
    // With the pair data cleared, the error text must name the pair.
    BestPairsFixture no_data({list[0]});
    no_data.pairdata.clear();
    try {
        no_data.text();
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("A/BTC"), std::string::npos) << e.what();
    }
}

// ---- Price changes ----

TEST(Reports, PriceAndChangeForms) {
    struct Price {
        double price;
        const char* text;
    };
    // Prices above 10 get two decimals. From 10 down to 0.00001, five significant digits (10.0
    // shows 10.000, 0.00001 shows 0.000010000). Smaller prices, zero and negatives get eight
    // decimals.
    for (const Price& p : {Price{6500.0, "6500.00"}, Price{10.000001, "10.00"}, Price{10.0, "10.000"},
                           Price{1.0, "1.0000"}, Price{0.1, "0.10000"}, Price{0.01, "0.010000"},
                           Price{0.001, "0.0010000"}, Price{0.0001, "0.00010000"}, Price{0.00001, "0.000010000"},
                           Price{0.000001, "0.00000100"}, Price{0.0, "0.00000000"}, Price{-1.0, "-1.00000000"}})
        EXPECT_EQ(reports::price_text(p.price), p.text) << p.price;

    const double inf = std::numeric_limits<double>::infinity();
    struct Change {
        double change;
        const char* text;
    };
    // One decimal; a plus sign goes before any value that is not below zero. So -0.0 gets a plus
    // in front of its printed "-0.0", and NaN gets no sign. 0.45 is stored slightly above 0.45, so
    // it rounds up to 0.5.
    for (const Change& c : {Change{0.0, "+0.0"}, Change{-0.04, "-0.0"}, Change{-0.0, "+-0.0"}, Change{0.45, "+0.5"},
                            Change{-12.25, "-12.2"}, Change{150.0, "+150.0"}, Change{inf, "+inf"},
                            Change{-inf, "-inf"}, Change{std::nan(""), "nan"}, Change{-std::nan(""), "nan"}})
        EXPECT_EQ(reports::change_text(c.change), c.text) << c.change;

    // One day of candles plus one: 86400 / 60 + 1 = 1441, 86400 / 3600 + 1 = 25, 86400 / 86400 + 1
    // = 2. A length of 0 throws.
    EXPECT_EQ(reports::prices_candles_needed(60), 1441);
    EXPECT_EQ(reports::prices_candles_needed(3600), 25);
    EXPECT_EQ(reports::prices_candles_needed(14400), 7);
    EXPECT_EQ(reports::prices_candles_needed(86400), 2);
    EXPECT_THROW(reports::prices_candles_needed(0), std::logic_error);
    const StratConfig on{{"show_prices", "BTC/USDT"}}, off{{"show_prices", "None"}};
    // 86400 / 300 + 1 = 289 when the switch is on; "None", a missing key or a zero candle length
    // give 0.
    EXPECT_EQ(reports::prices_candles_wanted(on, "show_prices", 300), 289);
    EXPECT_EQ(reports::prices_candles_wanted(off, "show_prices", 300), 0);
    EXPECT_EQ(reports::prices_candles_wanted({}, "show_prices", 300), 0);
    EXPECT_EQ(reports::prices_candles_wanted(on, "show_prices", 0), 0) << "no time table yet";
}

// BTC/USDT and five coins over 25 hourly rows, the prices that the text reads set apart.
PairDict price_pairs() {
    PriceGrid grid(25, 5);
    grid.prices(0, 25000.0, {{0, 24000.0}, {18, 25500.0}, {23, 24900.0}, {24, 25050.5}});
    grid.prices(1, 0.05, {{18, 0.06}, {23, 0.055}, {24, 0.0551}});              // ETH
    grid.prices(2, 0.00002, {{18, 0.00001234}, {23, 0.0}, {24, 0.00001234}});  // XRP: old price 0
    grid.prices(3, 0.0);                                                       // ZERO: 0 / 0
    grid.prices(4, 1.0, {{0, 2.0}, {18, -1.0}, {23, 0.0}, {24, -1.0}});        // MISS: missing marks
    grid.prices(5, 0.000003);                                                  // DOGE: 24 rows only
    PairDict pairs;
    pairs["BTC/USDT"] = grid.pair("BTC/USDT", 0);
    pairs["ETH/BTC"] = grid.pair("ETH/BTC", 1);
    pairs["XRP/BTC"] = grid.pair("XRP/BTC", 2);
    pairs["ZERO/BTC"] = grid.pair("ZERO/BTC", 3);
    pairs["MISS/BTC"] = grid.pair("MISS/BTC", 4);
    pairs["DOGE/BTC"] = grid.pair("DOGE/BTC", 5, 1);
    return pairs;
}

// Names are upper-cased, and USDT pairs without their own data are derived through the coin's BTC
// pair: ETH is 0.0551 * 25050.5 = 1380.28. The figures match (new - old) / old against rows 23, 18
// and 0. BTC 1h: 25050.5 / 24900 - 1 = +0.6%. An old price of 0 gives inf, 0 / 0 gives nan and
// MISS's -1 against -1 gives -0.0. The double space yields an empty entry; "<" is escaped after
// padding.
TEST(Reports, PriceChangeText) {
    const PairDict pairs = price_pairs();
    const StratConfig config{{"candle_length", "1h"}};
    const std::string text =
        reports::prices_text("20231114_22:00",
                             "btc/usdt ETH/USDT eth/btc  XRP/BTC ZERO/BTC MISS/BTC DOGE/BTC "
                             "ADA/USDT a<b LongCoinName/BTC",
                             pairs, 3600, config, "bull");
    EXPECT_EQ(text,
              "INFO MESSAGE\n\n<pre>Price Changes (20231114_22:00)</pre>\n\n"
              "<pre>BTC      : $25050.50</pre>\n<pre>+0.6% (1h), -1.8% (6h), +4.4% (24h)</pre>\n"
              "<pre>ETH      : $1380.28</pre>\n<pre>+0.8% (1h), -9.8% (6h), +15.0% (24h)</pre>\n"
              "<pre>ETH      : 0.05510btc</pre>\n<pre>+0.2% (1h), -8.2% (6h), +10.2% (24h)</pre>\n"
              "<pre>         : --- (coin pair not in used pairs)</pre>\n"
              "<pre>XRP      : 0.00001234btc</pre>\n<pre>+inf% (1h), +0.0% (6h), -38.3% (24h)</pre>\n"
              "<pre>ZERO     : 0.00000000btc</pre>\n<pre>nan% (1h), nan% (6h), nan% (24h)</pre>\n"
              "<pre>MISS     : -1.00000000btc</pre>\n<pre>-inf% (1h), +-0.0% (6h), -150.0% (24h)</pre>\n"
              "<pre>DOGE/BTC : --- (not enough candles: 24 of 25)</pre>\n"
              "<pre>ADA/BTC  : --- (coin pair not in used pairs)</pre>\n"
              "<pre>A&lt;B      : --- (coin pair not in used pairs)</pre>\n"
              "<pre>LONGCOINNAME/BTC: --- (coin pair not in used pairs)</pre>\n"
              "<pre>Range:      bull</pre>");

    // The same name twice gives two blocks; an empty value one empty entry.
    EXPECT_EQ(reports::prices_text("T", "BTC/USDT BTC/USDT", pairs, 3600, config, "side"),
              "INFO MESSAGE\n\n<pre>Price Changes (T)</pre>\n\n"
              "<pre>BTC      : $25050.50</pre>\n<pre>+0.6% (1h), -1.8% (6h), +4.4% (24h)</pre>\n"
              "<pre>BTC      : $25050.50</pre>\n<pre>+0.6% (1h), -1.8% (6h), +4.4% (24h)</pre>\n"
              "<pre>Range:      side</pre>");
    // An empty value still gives one empty, not-found entry.
    EXPECT_EQ(reports::prices_text("T", "", pairs, 3600, config, "bear"),
              "INFO MESSAGE\n\n<pre>Price Changes (T)</pre>\n\n"
              "<pre>         : --- (coin pair not in used pairs)</pre>\n<pre>Range:      bear</pre>");

    // candle_length is read at the first pair found.
    EXPECT_NO_THROW(reports::prices_text("T", "ADA/BTC", pairs, 3600, {}, "bull"));
    EXPECT_THROW(reports::prices_text("T", "ADA/BTC ETH/BTC", pairs, 3600, {}, "bull"), std::out_of_range);
}

// 4h candles: 110 / 105 - 1 = +4.8% over one candle, and 110 / 100 - 1 = +10.0% from six candles
// back for 24h. One row short of 7 gives the not-enough line.
TEST(Reports, PriceChangesFollowTheCandleLength) {
    // 4h candles: no 6-hour change, the 24-hour change from the first of 7 rows.
    PriceGrid four(7, 0);
    four.prices(0, 103.0, {{0, 100.0}, {5, 105.0}, {6, 110.0}});
    PairDict pairs4{{"BTC/USDT", four.pair("BTC/USDT", 0)}};
    EXPECT_EQ(reports::prices_text("T", "BTC/USDT", pairs4, 14400, {{"candle_length", "4h"}}, "bull"),
              "INFO MESSAGE\n\n<pre>Price Changes (T)</pre>\n\n"
              "<pre>BTC      : $110.00</pre>\n<pre>+4.8% (4h), +10.0% (24h)</pre>\n<pre>Range:      bull</pre>");
    PairDict short4{{"BTC/USDT", four.pair("BTC/USDT", 0, 1)}};
    EXPECT_EQ(reports::prices_text("T", "BTC/USDT", short4, 14400, {{"candle_length", "4h"}}, "bull"),
              "INFO MESSAGE\n\n<pre>Price Changes (T)</pre>\n\n"
              "<pre>BTC/USDT : --- (not enough candles: 6 of 7)</pre>\n<pre>Range:      bull</pre>");

    // 1d candles: the candle change alone.
    PriceGrid day(2, 0);
    // 150 / 200 - 1 = -25.0% over the single day candle.
    day.prices(0, 200.0, {{1, 150.0}});
    PairDict pairs1d{{"BTC/USDT", day.pair("BTC/USDT", 0)}};
    EXPECT_EQ(reports::prices_text("T", "BTC/USDT", pairs1d, 86400, {{"candle_length", "1d"}}, "badbear"),
              "INFO MESSAGE\n\n<pre>Price Changes (T)</pre>\n\n"
              "<pre>BTC      : $150.00</pre>\n<pre>-25.0% (1d)</pre>\n<pre>Range:      badbear</pre>");
    PairDict one_row{{"BTC/USDT", day.pair("BTC/USDT", 0, 1)}};
    EXPECT_EQ(reports::prices_text("T", "BTC/USDT", one_row, 86400, {{"candle_length", "1d"}}, "bull"),
              "INFO MESSAGE\n\n<pre>Price Changes (T)</pre>\n\n"
              "<pre>BTC/USDT : --- (not enough candles: 1 of 2)</pre>\n<pre>Range:      bull</pre>");
}

// ---- Parameter listing ----

// A stream whose writes fail from the n-th line on.
class FailingBuffer : public std::streambuf {
public:
    // Counts down complete lines: after good_lines newlines every further character is refused.
    explicit FailingBuffer(int good_lines) : left_(good_lines) {}
    std::string written;

protected:
    // No put area is set, so every character arrives here. Returning eof marks the write as failed
    // to the owning stream.
    int_type overflow(int_type c) override {
        if (left_ <= 0) return traits_type::eof();
        written += static_cast<char>(c);
        if (c == '\n') --left_;
        return c;
    }

private:
    int left_;
};

// A heading is written verbatim and a fixed line uses its own value, ignoring the config's
// "strategy". A key line reads the config and throws when the key is missing; an if-found line is
// skipped when its key is missing. A value's "{}" is inserted as text, not read as a placeholder.
TEST(Reports, ParameterListingFromATable) {
    using namespace reports;
    static constexpr ParamLine lines[] = {
        param_heading("Head:\n"),
        param_fixed("- strategy = {}\n", "demo"),
        param_key("- a        = {}\n", "a"),
        param_if_found("- b        = {}\n", "b"),
        param_heading("- maxcoins = ---\n"),
        param_key("- c        : {}\n", "c"),
    };
    std::ostringstream out;
    write_paramlisting(out, {{"a", " x {} "}, {"c", 7}, {"strategy", "other"}}, lines);
    EXPECT_EQ(out.str(), "Head:\n- strategy = demo\n- a        =  x {} \n- maxcoins = ---\n- c        : 7\n");

    std::ostringstream with_b;
    write_paramlisting(with_b, {{"a", ""}, {"b", ""}, {"c", "z"}}, lines);
    EXPECT_EQ(with_b.str(),
              "Head:\n- strategy = demo\n- a        = \n- b        = \n- maxcoins = ---\n- c        : z\n");

    std::ostringstream missing;
    try {
        write_paramlisting(missing, {{"a", "1"}}, lines);
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "missing configuration key 'c'");
    }
    // The lines before the missing key have already been written when the error is thrown.
    EXPECT_EQ(missing.str(), "Head:\n- strategy = demo\n- a        = 1\n- maxcoins = ---\n");

    FailingBuffer buffer(2);
    std::ostream failing(&buffer);
    // With two good lines, the third line's write fails and the listing raises
    // std::ios_base::failure; only the first two lines reach the buffer.
    EXPECT_THROW(write_paramlisting(failing, {{"a", "1"}, {"c", "2"}}, lines), std::ios_base::failure);
    EXPECT_EQ(buffer.written, "Head:\n- strategy = demo\n");
}

}  // namespace
}  // namespace vt
