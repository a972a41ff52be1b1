// The MA3 buy decision on strategy results set by hand: coin limits and held coins, budget and
// screening, coin ranges, filter, range rule, oscillator, band and volume flow conditions,
// sizing, BTC top-up and buy orders.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/exit.hpp"
#include "vtstrat_ma3/tests/run_helpers.hpp"

namespace vt {
namespace {

using testhelp::indi;
using testhelp::OrderRow;

// Eight hourly candles: BTC/USDT at `btc` USDT and coins at their BTC closes, an MA3 strategy
// with the test configuration, and the buy decision's arguments.
class BuyWorld {
public:
    explicit BuyWorld(const std::vector<std::pair<std::string, std::vector<double>>>& coins, double btc = 16384.0) {
        strat.strat_loadconfigdict(testhelp::ma3_config());
        strat.strat_getcrontab();
        testhelp::PriceMatrix m(std::vector<double>(8, btc));
        for (const auto& [name, closes] : coins) m.coin(name, closes);
        pairs = m.pairs();
        nowtime = m.ts(7);
        testhelp::set_results(strat, "BTC/USDT", {0.05, 0.9, 60, 0.0}, {0.05, 0.9, 20, 0.0}, nowtime,
                              {indi(0.5, 0.5), indi(0.5, 0.5), indi(0.5, 0.5)});
        range(1, 0.3);
    }

    // The market range of the run and the mean long trend of the range coins.
    void range(int range_cur, double trend_all_long) {
        strat.strat_setrange(range_cur, "", RangeTrends{trend_all_long, 0.9, trend_all_long, 0.9});
    }
    // A coin's trends (long: trend, r2; short: trend, r2) and records (oldest first).
    void coin(const std::string& name, double trend_long, double r2_long, double trend_short, double r2_short,
              const std::vector<IndicatorRecord>& records) {
        testhelp::set_results(strat, name, {trend_long, r2_long, 40, 0.0}, {trend_short, r2_short, 12, 0.0}, nowtime,
                              records);
    }
    double buy(double balance_usdt = 1000.0, double buybalance_usdt = 100.0) {
        return strat.strat_execute_buy(pairs, balance_usdt, 0.0, buybalance_usdt, orders, nullptr).balance_usdt;
    }
    std::vector<std::string> lines() const { return log.lines(); }

    testhelp::LogLines log{"vtstrat_ma3"};
    TradeMA3Strategy strat;
    PairDict pairs;
    std::int64_t nowtime = 0;
    TradeOrderList orders;
};

std::vector<double> flat(double price) { return std::vector<double>(8, price); }

// The conditions line of a candidate's debug report (the line after its first line).
std::string report_of(const std::string& console, const std::string& name) {
    const std::size_t first = console.find(name + ": range_common");
    if (first == std::string::npos) return "(no report)";
    const std::size_t start = console.find('\n', first) + 1;
    std::string line = console.substr(start, console.find('\n', start) - start);
    const std::string indent(16, ' ');
    return line.rfind(indent, 0) == 0 ? line.substr(indent.size()) : line;
}

// Three records alike: bull and side oscillator, MA3 and EMA, Bollinger middle and deviation.
std::vector<IndicatorRecord> same(double bull, double side, double ma3 = 1.01, double ema = 1.0, double bb_sma = 280.0,
                                  double bb_stddev = 10.0) {
    const IndicatorRecord r = indi(bull, side, ma3, ema, bb_sma, bb_stddev);
    return {r, r, r};
}

const std::string kBullBuy =
    "'coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy'  AND  'osc above fulfilled, buy'  AND  'coin "
    "not in side, doesn't matter'";
const std::string kSideBuy =
    "'coin range side, coin sufficiently below bb_mid, buy'  AND  'osc off always fulfilled, buy'  AND  'price below "
    "side_bblow_buyval, buy'";

TEST(MA3Buy, CoinRangesAndTheirRules) {
    // ETH/BTC at 1/64 BTC: 256 USDT. Thresholds: moon 1.0 (short r2 0.9), bull 0.2 (long r2 0.8),
    // side -0.1. Bull buys "above" 0.5; side buys "off" with 20 % of the band and 1 % below the
    // middle line (bb 280 +- 20 gives the threshold 268).
    struct Case {
        const char* what;
        int range_cur;
        double trend_all;
        double trend_long, r2_long, trend_short, r2_short;
        std::vector<IndicatorRecord> records;
        const char* report;  // the conditions of the debug report
        const char* bought;  // the buy conditions when the coin is chosen, or nullptr
        const char* buyinfo;
        int buyrange;
    };
    const std::vector<Case> cases = {
        {"moon: both trends at the moon level, short r2 at its minimum", 1, 0.3, 1.0, 0.1, 1.0, 0.9, same(0.6, 0.5),
         "(coin range moon, NO BUY / osc off always fulfilled, buy)", nullptr, "", -99},
        {"moon trends without the short r2: bull", 1, 0.3, 1.0, 0.9, 1.0, 0.85, same(0.6, 0.5),
         "(coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy / osc above fulfilled, buy)",
         kBullBuy.c_str(), "buy_bull", 1},
        {"bull at the bull thresholds", 0, 0.0, 0.2, 0.8, 0.2, 0.0, same(0.6, 0.5),
         "(coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy / osc above fulfilled, buy)",
         kBullBuy.c_str(), "buy_bull", 1},
        {"bull with the oscillator at its limit", 1, 0.3, 0.5, 0.9, 0.5, 0.9, same(0.5, 0.5),
         "(coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy / osc above NOT fulfilled)", nullptr, "",
         -99},
        {"bull with ma3 equal to ema", 1, 0.3, 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5, 1.0, 1.0),
         "(--- / osc above fulfilled, buy)", nullptr, "", -99},
        {"bull long trend, short trend at the side level: side", 1, 0.3, 0.5, 0.9, -0.1, 0.9, same(0.6, 0.5),
         "(coin range side, coin sufficiently below bb_mid, buy / osc off always fulfilled, buy)", kSideBuy.c_str(),
         "buy_side", 0},
        {"bull long trend, short trend below side: bear", 1, 0.3, 0.5, 0.9, -0.2, 0.9, same(0.6, 0.5),
         "(coin range BEAR / osc off always fulfilled, buy)", nullptr, "", -99},
        {"side market, long trend at the side level", 0, 0.0, -0.1, 0.1, 0.1, 0.1, same(0.6, 0.5),
         "(coin range side, coin sufficiently below bb_mid, buy / osc off always fulfilled, buy)", kSideBuy.c_str(),
         "buy_side", 0},
        {"side market, short trend at the bull level: moon", 0, 0.0, -0.1, 0.1, 0.2, 0.1, same(0.6, 0.5),
         "(coin range moon, NO BUY / osc off always fulfilled, buy)", nullptr, "", -99},
        {"bull market, long trend between side and bull: bear", 1, 0.3, 0.1, 0.9, 0.1, 0.9, same(0.6, 0.5),
         "(coin range BEAR / osc off always fulfilled, buy)", nullptr, "", -99},
        {"bear market: every coin is bear", -1, -0.2, 2.0, 1.0, 2.0, 1.0, same(0.6, 0.5),
         "(coin range BEAR / osc off always fulfilled, buy)", nullptr, "", -99},
        {"side coin not far enough below the middle line", 0, 0.0, 0.0, 0.1, 0.1, 0.1, same(0.6, 0.5, 1, 1, 258.0),
         "(coin range side, coin NOT sufficiently below bb_mid / osc off always fulfilled, buy)", nullptr, "", -99},
    };
    for (const Case& c : cases) {
        BuyWorld w({{"ETH/BTC", flat(1.0 / 64)}});
        w.range(c.range_cur, c.trend_all);
        w.coin("ETH/BTC", c.trend_long, c.r2_long, c.trend_short, c.r2_short, c.records);
        w.strat.setdebug(3);
        testing::internal::CaptureStdout();
        const double balance = w.buy();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(report_of(console, "ETH/BTC"), c.report) << c.what << "\n" << console;
        const VTPair& eth = *w.pairs.at("ETH/BTC");
        EXPECT_EQ(eth.getbuysellinfo().first, c.buyinfo) << c.what;
        EXPECT_EQ(eth.getbuyrange(), c.buyrange) << c.what;
        if (!c.bought) {
            EXPECT_TRUE(w.orders.empty()) << c.what;
            EXPECT_EQ(balance, 1000.0) << c.what;
            continue;
        }
        // 100 USDT of ETH: 0.390625 coins, 0.006103515625 BTC; the BTC top-up of 0.5 % more
        // costs 100.49999999999999 USDT.
        testhelp::expect_orders(w.orders, {{"BTC/USDT", "buy", 0.006134033203124999, 16384.0, -1},
                                           {"ETH/BTC", "buy", -1, 1.0 / 64, 0.006103515625}});
        EXPECT_EQ(balance, 899.5) << c.what;
        EXPECT_NE(console.find("  buy conditions: " + std::string(c.bought) + "\n"), std::string::npos) << c.what;
    }
}

TEST(MA3Buy, LinesOfAChosenCoin) {
    BuyWorld w({{"ETH/BTC", flat(1.0 / 64)}});
    w.coin("ETH/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
    w.strat.setdebug(1);
    testing::internal::CaptureStdout();
    w.buy();
    const std::string console = testing::internal::GetCapturedStdout();
    const std::vector<std::string> log = {
        "INFO trying to buy ETH/BTC: osc_new 0.60, osc_old 0.60 [limit: 0.50, type above]",
        "INFO   buy conditions: " + kBullBuy,
        "INFO - we need 0.00610 btc to do 1 buys (having 0.00000 btc already)",
        "INFO - [tr=0.05] buying 0.00613 BTC/USDT (price  1.6e+04 usdt) at 100.50 usdt",
        "INFO - buying 0.39062 ETH/BTC at 100.00 usd"};
    EXPECT_EQ(w.lines(), log);
    EXPECT_EQ(console, "  trying to buy ETH/BTC: osc_new 0.60, osc_old 0.60 [limit: 0.50, type above]\n"
                       "  buy conditions: " + kBullBuy + "\n"
                       "\n- we need 0.00610 btc to do 1 buys (having 0.00000 btc already)\n"
                       "- [tr=0.05] buying 0.00613 BTC/USDT (price  1.6e+04 usdt) at 100.50 usdt\n\n"
                       "- buying 0.39062 ETH/BTC at 100.00 usd\n");
}

TEST(MA3Buy, PriceJump) {
    // USDT closes 100, 101, 100, 102, 101, 104 (oldest first): changes 1, 1, 2, 1, 3, mean 1.6,
    // newest change 3. The limit is 2 x 1.6 = 3.2 (passes) or 1.5 x 1.6 = 2.4 (a jump).
    const double b = 1.0 / 16384;
    const std::vector<double> closes = {100 * b, 100 * b, 100 * b, 101 * b, 100 * b, 102 * b, 101 * b, 104 * b};
    struct Case {
        int range_cur;
        StratConfig changes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {1, {{"coin_bull_maxatr_b", "2"}}, "coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy"},
        {1, {{"coin_bull_maxatr_b", "1.5"}}, "coin jump above bull_maxatr, NO BUY"},
        {1, {{"coin_bull_maxatr_b", "1.875"}}, "coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy"},
        {0, {{"coin_bull_maxatr_s", "1.5"}, {"coin_bull_maxatr_b", "9"}}, "coin jump above side_maxatr, NO BUY"},
        // In a side market the side candle count decides: 2 changes (1, 3) with mean 2, so the
        // limit 1.5 x 2 equals the jump of 3, which passes.
        {0, {{"coin_bull_maxatr_s", "1.5"}, {"coin_bull_candlecount_s", "2"}},
         "coin range bull, short_trend bull, ma3 above ema, pricediff ok, buy"},
    };
    for (const Case& c : cases) {
        BuyWorld w({{"ETH/BTC", closes}});
        for (const auto& [key, value] : c.changes) w.strat.config[key] = value;
        w.range(c.range_cur, c.range_cur == 1 ? 0.3 : 0.0);
        w.coin("ETH/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
        w.strat.setdebug(3);
        testing::internal::CaptureStdout();
        w.buy();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(report_of(console, "ETH/BTC"), std::string("(") + c.text + " / osc above fulfilled, buy)")
            << c.text << "\n" << console;
    }

    // Fewer candles than the test needs: the coin is passed over with a warning.
    BuyWorld w({{"ETH/BTC", closes}});
    w.strat.config["coin_bull_candlecount_b"] = "8";
    w.coin("ETH/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
    EXPECT_EQ(w.buy(), 1000.0);
    EXPECT_TRUE(w.orders.empty());
    const std::vector<std::string> warning = {
        "WARNING strat_execute_buy: ETH/BTC has 8 candles, the price-jump test needs 9 - not bought"};
    EXPECT_EQ(w.lines(), warning);
    // The load check refuses exactly the counts that the test cannot serve: 8 rows are what the
    // bot keeps with len_max 8 (and a backtest step with len_max 7).
    EXPECT_EQ(w.strat.strat_candlefault({{"len_max", "8"}, {"coin_bull_candlecount_b", "8"}}, CandleHolder::bot),
              "coin_bull_candlecount_b is 8: the price-jump test of a bull market reads coin_bull_candlecount_b + 1 "
              "candles of a pair, which holds 8 in the bot (its candle window, the look-back of len_max 8), so "
              "coin_bull_candlecount_b can be 7 at most");
    EXPECT_NE(w.strat.strat_candlefault({{"len_max", "7"}, {"coin_bull_candlecount_b", "8"}}, CandleHolder::backtest),
              "");
    EXPECT_EQ(w.strat.strat_candlefault({{"len_max", "7"}, {"coin_bull_candlecount_b", "7"}}, CandleHolder::backtest),
              "");
    w.strat.config["coin_bull_candlecount_b"] = "7";
    w.buy();  // tested, and a jump: 3 against the mean change 8 / 7
    const std::vector<std::string> lines = w.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning.front()), 1) << "no second warning";
    w.strat.config["coin_bull_candlecount_b"] = "0";
    EXPECT_THROW(w.buy(), StratConfigError);
}

TEST(MA3Buy, SideCoinDistanceBelowTheMiddleLine) {
    // Price 100 USDT; side_below_min 2 (%): 102 lies exactly 2 % above it and is not enough.
    struct Case {
        StratConfig changes;
        double bb_sma;
        bool bought;
    };
    const std::vector<Case> cases = {{{{"side_below_min", "2"}}, 102.0, false},
                                     {{{"side_below_min", "2"}}, 102.1, true},
                                     {{}, 100.0, false},
                                     {{}, 100.001, true}};
    for (const Case& c : cases) {
        BuyWorld w({{"ETH/BTC", flat(100.0 / 16384)}});
        w.strat.config.erase("side_below_min");
        for (const auto& [key, value] : c.changes) w.strat.config[key] = value;
        w.strat.config["side_bblow_buyval"] = "100";  // the band condition always holds below bb_hi
        w.range(0, 0.0);
        w.coin("ETH/BTC", 0.0, 0.5, 0.0, 0.5, same(0.5, 0.5, 1, 1, c.bb_sma, 1.0));
        w.buy();
        EXPECT_EQ(!w.orders.empty(), c.bought) << c.bb_sma;
    }
}

TEST(MA3Buy, OscillatorFilterAndVolumeFlow) {
    auto records = [](double n, double o, double o2, double vfi_now, double vfi_old) {
        std::vector<IndicatorRecord> r = {indi(o2, o2), indi(o, o), indi(n, n)};
        r[1].vfi_signal = vfi_old;
        r[2].vfi_signal = vfi_now;
        for (auto& x : r) {
            x.ma3_ma3 = 1.01;
            x.bb_sma = 280.0;
            x.bb_stddev = 10.0;
        }
        return r;
    };
    struct Case {
        const char* what;
        double trend_short;  // 0.5 bull, 0.0 side
        std::vector<IndicatorRecord> records;
        StratConfig changes;
        bool bought;
    };
    const std::vector<Case> cases = {
        {"filter: falling below the mean", 0.0, records(0.30, 0.40, 0.50, 0, 0), {{"use_oscfilter", "yes"}}, false},
        {"filter: not falling throughout", 0.0, records(0.30, 0.40, 0.40, 0, 0), {{"use_oscfilter", "yes"}}, true},
        {"filter off", 0.0, records(0.30, 0.40, 0.50, 0, 0), {}, true},
        {"volume flow level: a bull coin fails", 0.5, records(0.6, 0.6, 0.6, 2, 2), {{"use_vfi", "yes"}}, false},
        {"volume flow rising: a bull coin passes", 0.5, records(0.6, 0.6, 0.6, 2.5, 2), {{"use_vfi", "yes"}}, true},
        {"volume flow level: a side coin passes", 0.0, records(0.6, 0.6, 0.6, 2, 2), {{"use_vfi", "yes"}}, true},
        {"use_vfi Yes is off", 0.5, records(0.6, 0.6, 0.6, 2, 2), {{"use_vfi", "Yes"}}, true},
    };
    for (const Case& c : cases) {
        BuyWorld w({{"ETH/BTC", flat(1.0 / 64)}});
        for (const auto& [key, value] : c.changes) w.strat.config[key] = value;
        w.coin("ETH/BTC", 0.5, 0.9, c.trend_short, 0.9, c.records);
        w.buy();
        EXPECT_EQ(!w.orders.empty(), c.bought) << c.what;
    }
}

TEST(MA3Buy, LimitsHeldCoinsAndScreening) {
    // Five coins at 256 USDT, all bull candidates.
    auto world = [] {
        auto w = std::make_unique<BuyWorld>(std::vector<std::pair<std::string, std::vector<double>>>{
            {"ETH/BTC", flat(1.0 / 64)},
            {"XRP/BTC", flat(1.0 / 64)},
            {"ADA/BTC", flat(1.0 / 64)},
            {"LTC/BTC", flat(1.0 / 64)},
            {"DOT/BTC", flat(1.0 / 64)}});
        for (const char* name : {"ETH/BTC", "XRP/BTC", "ADA/BTC", "LTC/BTC", "DOT/BTC"})
            w->coin(name, 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
        return w;
    };
    auto bought = [](const BuyWorld& w) {
        std::vector<std::string> names;
        for (const TradeOrder& o : w.orders)
            if (o.orderpairname != "BTC/USDT") names.push_back(o.orderpairname);
        return names;
    };
    using Names = std::vector<std::string>;

    // Bull limits: 2 per run, 4 held. BTC worth more than the dust limit and ETH take two places;
    // XRP worth exactly the dust limit is not counted, but not bought either; ADA is not allowed.
    {
        auto w = world();
        w->pairs.at("BTC/USDT")->setamount(0.001);  // 16.384 USDT
        w->pairs.at("ETH/BTC")->setamount(1.0);
        w->pairs.at("XRP/BTC")->setamount(10.0 / 256);
        w->pairs.at("ADA/BTC")->checkmedians(1e12, 0.0, 3600);
        ASSERT_FALSE(w->pairs.at("ADA/BTC")->allowbuy());
        w->strat.setdebug(4);
        testing::internal::CaptureStdout();
        w->buy();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bought(*w), (Names{"LTC/BTC", "DOT/BTC"}));
        // Budget: 1000 + 0.98 x 0.001 x 16384 = 1016.05632 USDT.
        EXPECT_NE(console.find("DBG  possible usdt balance to buy:    1e+03 usdt (max_coins: 2)\n"), std::string::npos)
            << console;
        EXPECT_NE(console.find("DBG   ETH/BTC   : owning amount 1.00000, no need to buy\n"), std::string::npos);
        EXPECT_NE(console.find("DBG   XRP/BTC   : owning amount 0.03906, no need to buy\n"), std::string::npos);
        EXPECT_NE(console.find("DBG   ADA/BTC   : owning amount 0.00000, no need to buy\n"), std::string::npos);
    }
    // Three held coins leave one place.
    {
        auto w = world();
        for (const char* name : {"ETH/BTC", "XRP/BTC"}) w->pairs.at(name)->setamount(1.0);
        w->pairs.at("BTC/USDT")->setamount(1.0);
        w->buy();
        EXPECT_EQ(bought(*w), (Names{"ADA/BTC"}));
    }
    // No place left: no buy and no top-up, not even a look at the candidates.
    {
        auto w = world();
        for (const char* name : {"ETH/BTC", "XRP/BTC", "ADA/BTC", "LTC/BTC"}) w->pairs.at(name)->setamount(1.0);
        w->strat.pairdata.erase("DOT/BTC");
        EXPECT_EQ(w->buy(), 1000.0);
        EXPECT_TRUE(w->orders.empty());
        EXPECT_TRUE(w->lines().empty());
    }
    // Market classes by the mean long trend: side 1 per run, bear 1; badbear none, and neither
    // is the candidates' pair data read.
    struct Limit {
        int range_cur;
        double trend_all;
        std::size_t coins;
    };
    for (const Limit& l : {Limit{1, 0.2, 2}, Limit{0, 0.19, 1}, Limit{0, -0.1, 1}, Limit{-2, -0.41, 0}}) {
        auto w = world();
        w->range(l.range_cur, l.trend_all);
        if (l.range_cur < -1) w->strat.pairdata.erase("ETH/BTC");
        w->buy();
        EXPECT_EQ(bought(*w).size(), l.coins) << l.trend_all;
    }
    // The limits follow the mean trend, not range_cur: a bear class in a side range buys 1 coin.
    {
        auto w = world();
        w->range(0, -0.4);
        for (const char* name : {"ETH/BTC", "XRP/BTC"}) w->coin(name, -0.1, 0.1, 0.1, 0.1, same(0.6, 0.5));
        w->buy();
        EXPECT_EQ(bought(*w), (Names{"ETH/BTC"}));
    }
}

TEST(MA3Buy, BudgetAndSizing) {
    auto world = [] {
        auto w = std::make_unique<BuyWorld>(std::vector<std::pair<std::string, std::vector<double>>>{
            {"ETH/BTC", flat(1.0 / 64)}, {"XRP/BTC", flat(1.0 / 128)}, {"ADA/BTC", flat(1.0 / 256)}});
        for (const char* name : {"ETH/BTC", "XRP/BTC", "ADA/BTC"}) w->coin(name, 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
        w->strat.config["bull_maxcoins"] = "3";
        return w;
    };
    // 250 USDT: two buys of 100 USDT, then 50 <= 0.5 x 100 ends the loop before ADA.
    {
        auto w = world();
        w->strat.setdebug(3);
        testing::internal::CaptureStdout();
        w->buy(250.0, 100.0);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("DBG   no more money to buy ...\n\n"), std::string::npos);
        EXPECT_EQ(console.find("ADA/BTC"), std::string::npos) << "ADA is not looked at";
        // 100/256 ETH and 100/128 XRP cost 100/16384 BTC each, topped up by 0.5 %.
        testhelp::expect_orders(w->orders, {{"BTC/USDT", "buy", 0.012268066406249998, 16384.0, -1},
                                            {"ETH/BTC", "buy", -1, 1.0 / 64, 0.006103515625},
                                            {"XRP/BTC", "buy", -1, 1.0 / 128, 0.006103515625}});
    }
    // A budget of exactly 100 spends 98: 0.3828125 ETH.
    {
        auto w = world();
        w->buy(100.0, 100.0);
        ASSERT_EQ(w->orders.size(), 2u);
        EXPECT_EQ(w->orders[1].ordercosts, 98.0 / 256 / 64);
    }
    // A budget at half the buy balance buys nothing and places no top-up.
    {
        auto w = world();
        EXPECT_EQ(w->buy(50.0, 100.0), 50.0);
        EXPECT_TRUE(w->orders.empty());
    }
    // BTC held counts into the budget at 98 % of its price: 100/16384 BTC give 98 USDT, one
    // coin of 0.98 x 98 USDT, which the BTC held covers.
    {
        auto w = world();
        w->pairs.at("BTC/USDT")->setamount(100.0 / 16384);
        EXPECT_EQ(w->buy(0.0, 100.0), 0.0);
        testhelp::expect_orders(w->orders, {{"ETH/BTC", "buy", -1, 1.0 / 64, 0.0058618164062499995}});
    }
}

TEST(MA3Buy, PricesThatBuyNothing) {
    // XRP's newest close is missing (-1.0); ETH has no valid price in BTC at all (0.0).
    std::vector<double> xrp = flat(1.0 / 64);
    xrp.back() = -1.0;
    std::vector<double> eth = flat(1.0 / 64);
    eth.back() = 0.0;
    BuyWorld w({{"XRP/BTC", xrp}, {"ETH/BTC", eth}});
    w.coin("XRP/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
    w.coin("ETH/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
    w.strat.setdebug(4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(w.buy(), 1000.0);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(w.orders.empty());
    EXPECT_NE(console.find("DBG   XRP/BTC   : no valid price, only -16384.0\n"), std::string::npos) << console;
    EXPECT_NE(console.find("DBG   ETH/BTC   : no valid price, only 0.0\n"), std::string::npos);
}

TEST(MA3Buy, TopUp) {
    // BTC at 20000 USDT; ETH at 0.005 BTC (100 USDT): a buy of 200 USDT needs 0.01 BTC.
    auto world = [](double btc_close_last) {
        auto w = std::make_unique<BuyWorld>(
            std::vector<std::pair<std::string, std::vector<double>>>{{"ETH/BTC", flat(0.005)}}, 20000.0);
        w->coin("ETH/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5, 1.01, 1.0, 120.0, 5.0));
        if (btc_close_last != 20000.0) {
            std::vector<double> btc(8, 20000.0);
            btc.back() = btc_close_last;
            w->pairs.at("BTC/USDT") = testhelp::Market("BTC/USDT", btc).pair();
        }
        return w;
    };
    // 0.01 BTC short: 0.01005 BTC for 201 USDT.
    {
        auto w = world(20000.0);
        EXPECT_EQ(w->buy(1000.0, 200.0), 799.0);
        testhelp::expect_orders(w->orders,
                                {{"BTC/USDT", "buy", 0.01005, 20000.0, -1}, {"ETH/BTC", "buy", -1, 0.005, 0.01}});
    }
    // The BTC held covers the buy exactly: no top-up.
    {
        auto w = world(20000.0);
        w->pairs.at("BTC/USDT")->setamount(0.01);
        EXPECT_EQ(w->buy(1000.0, 200.0), 1000.0);
        testhelp::expect_orders(w->orders, {{"ETH/BTC", "buy", -1, 0.005, 0.01}});
    }
    // 0.0001 BTC short is worth less than the dust limit: the top-up is worth exactly 10 USDT.
    {
        auto w = world(20000.0);
        EXPECT_EQ(w->buy(1000.0, 2.0), 990.0);
        testhelp::expect_orders(w->orders,
                                {{"BTC/USDT", "buy", 0.0005, 20000.0, -1}, {"ETH/BTC", "buy", -1, 0.005, 0.0001}});
    }
    // A BTC sale queued last by the sell decision is netted with the top-up.
    {
        auto w = world(20000.0);
        w->orders.emplace_back("BTC/USDT", "sell", 0.05, 20000.0, -1, TradeOrder::NOTHING);
        w->buy(1000.0, 200.0);
        testhelp::expect_orders(w->orders,
                                {{"BTC/USDT", "sell", 0.03995, 20000.0, -1}, {"ETH/BTC", "buy", -1, 0.005, 0.01}});
    }
    // Without a BTC price above 0 there is no top-up, and the buys it would pay for are dropped.
    for (double price : {0.0, -1.0}) {
        auto w = world(price);
        w->orders.emplace_back("XRP/BTC", "sell", 5.0, 0.0001, -1, TradeOrder::NOTHING);
        testing::internal::CaptureStdout();
        EXPECT_EQ(w->buy(1000.0, 200.0), 1000.0);
        const std::string console = testing::internal::GetCapturedStdout();
        testhelp::expect_orders(w->orders, {{"XRP/BTC", "sell", 5.0, 0.0001, -1}});
        const std::string text = "ERROR: no valid BTC/USDT price (" + str(price) +
                                 ") for the BTC top-up - dropping the buys of 1 coins";
        EXPECT_EQ(console, text + "\n");
        EXPECT_EQ(w->lines().back(), "ERROR " + text);
    }
}

TEST(MA3Buy, BtcUsdtAsACandidateIsBoughtThroughTheTopUp) {
    BuyWorld w({}, 20000.0);
    w.coin("BTC/USDT", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
    EXPECT_EQ(w.buy(1000.0, 100.0), 899.5);
    testhelp::expect_orders(w.orders, {{"BTC/USDT", "buy", 0.005025, 20000.0, -1}});
    EXPECT_EQ(w.pairs.at("BTC/USDT")->getbuysellinfo().first, "buy_bull");
}

TEST(MA3Buy, Failures) {
    // Settings are read in their order; the first missing one is named, also the ones that take
    // no part.
    for (const char* key : {"coin_side_min_r2", "vfi_mingrow", "buyshare", "use_vfi", "ma3_short"}) {
        BuyWorld w({});
        w.strat.config.erase(key);
        try {
            w.buy();
            ADD_FAILURE() << key;
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(std::string(e.what()), std::string("missing configuration key '") + key + "'");
        }
    }
    {
        BuyWorld w({});
        w.strat.config["bull_maxcoins"] = "3.0";
        EXPECT_THROW(w.buy(), StratConfigError);
        w.strat.config["bull_maxcoins"] = 3.7;  // a number is cut toward zero
        EXPECT_NO_THROW(w.buy());
    }
    // A buy type outside the table ends the program like a sell type (the sibling behaviour).
    {
        BuyWorld w({{"ETH/BTC", flat(1.0 / 64)}});
        w.strat.config["bull_osc_buy_type"] = "Above";
        w.coin("ETH/BTC", 0.5, 0.9, 0.5, 0.9, same(0.6, 0.5));
        testing::internal::CaptureStdout();
        EXPECT_THROW(w.buy(), ProgramExit);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "unknown osc condition 'Above'\n");
    }
    // No range trends stored yet, no BTC/USDT, a candidate without pair data.
    {
        BuyWorld w({{"ETH/BTC", flat(1.0 / 64)}});
        w.strat.strat_setrange(1, "bull", std::nullopt);
        EXPECT_THROW(w.buy(), std::invalid_argument);
        w.range(1, 0.3);
        EXPECT_THROW(w.buy(), std::out_of_range) << "ETH/BTC has no pair data";
        w.pairs.erase("BTC/USDT");
        EXPECT_THROW(w.buy(), std::out_of_range);
    }
}

}  // namespace
}  // namespace vt
