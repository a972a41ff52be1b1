// The rebalancing strategy's view of the market: the range coins' trends with the market index,
// and the short EMA of every pair. The EMA answers are worked by hand (factor 2 / (N + 1)).
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_rebal/tests/helpers.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::LogLines;
using testhelp::Market;
using testhelp::ts_of;

// ---- Short EMA ----

class ShortEma : public ::testing::Test {
protected:
    ShortEma() { strat.strat_loadconfigdict(testhelp::rebal_config()); }  // ema_short 3: factor 0.5

    // The pair's "ema_short" values by candle time stamp.
    std::map<std::int64_t, double> emas(const std::string& name) const {
        std::map<std::int64_t, double> out;
        const StratPairDataPtr data = strat.strat_getpairdata(name);
        if (!data || !data->indicators) return out;
        for (const auto& [ts, record] : *data->indicators) out[ts] = record.ema_short.value();
        return out;
    }

    TradeRebalStrategy strat;
};

TEST_F(ShortEma, ContinuesFromCallToCall) {
    const Market market("ETH/BTC", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100});
    PairDict pairs{{"ETH/BTC", market.pair(0, 5)}};
    strat.calc_indis(pairs);
    // The newest three candles: 30; (40 - 30) * 0.5 + 30 = 35; (50 - 35) * 0.5 + 35 = 42.5.
    EXPECT_EQ(emas("ETH/BTC"), (std::map<std::int64_t, double>{{ts_of(2), 30.0}, {ts_of(3), 35.0}, {ts_of(4), 42.5}}));
    const StratPairDataPtr data = strat.strat_getpairdata("ETH/BTC");
    EXPECT_FALSE(data->trend_l.has_value()) << "only the indicators";

    strat.calc_indis(pairs);
    EXPECT_EQ(emas("ETH/BTC").size(), 3u) << "no new candle, nothing new";

    // One new candle continues the average: (60 - 42.5) * 0.5 + 42.5.
    market.window(*pairs.at("ETH/BTC"), 1, 6);
    strat.calc_indis(pairs);
    EXPECT_EQ(emas("ETH/BTC"), (std::map<std::int64_t, double>{
                                   {ts_of(2), 30.0}, {ts_of(3), 35.0}, {ts_of(4), 42.5}, {ts_of(5), 51.25}}));

    // Four new candles, more than the period: the oldest fetched starts again at its own close
    // (80), and the candle between gets no value.
    market.window(*pairs.at("ETH/BTC"), 5, 10);
    strat.calc_indis(pairs);
    const auto after = emas("ETH/BTC");
    EXPECT_EQ(after.size(), 7u);
    EXPECT_EQ(after.count(ts_of(6)), 0u);
    EXPECT_EQ(after.at(ts_of(7)), 80.0);
    EXPECT_EQ(after.at(ts_of(8)), 85.0);
    EXPECT_EQ(after.at(ts_of(9)), 92.5);
}

TEST_F(ShortEma, PeriodsAndPrices) {
    PairDict pairs{{"BTC/USDT", testhelp::pair_of("BTC/USDT", {10, 20, 30, 40})},
                   {"ETH/BTC", testhelp::pair_of("ETH/BTC", {5, 10, -1, 0})}};
    // A period longer than the candles walks them all, with the factor 2 / 11.
    strat.config["ema_short"] = "10";
    strat.calc_indis(pairs);
    EXPECT_EQ(emas("BTC/USDT"),
              (std::map<std::int64_t, double>{
                  {ts_of(0), 10.0}, {ts_of(1), 11.818181818181818}, {ts_of(2), 15.12396694214876},
                  {ts_of(3), 19.64688204357626}}));

    // Missing (-1) and zero prices take part: 10; (-1 - 10) * 0.5 + 10 = 4.5; (0 - 4.5) * 0.5 + 4.5.
    strat.strat_clearstrat();
    strat.config["ema_short"] = "3";
    strat.calc_indis(pairs);
    EXPECT_EQ(emas("ETH/BTC"), (std::map<std::int64_t, double>{{ts_of(1), 10.0}, {ts_of(2), 4.5}, {ts_of(3), 2.25}}));

    // A period of 1: the newest candle at its own close.
    strat.strat_clearstrat();
    strat.config["ema_short"] = 1;
    strat.calc_indis(pairs);
    EXPECT_EQ(emas("BTC/USDT"), (std::map<std::int64_t, double>{{ts_of(3), 40.0}}));

    // A period of 0: all candles are fetched, and only the oldest gets a value, its own close;
    // from a window of the coin array, the oldest candle of the window.
    for (const char* zero : {"0", " 0"}) {
        strat.strat_clearstrat();
        strat.config["ema_short"] = zero;
        strat.calc_indis(pairs);
        EXPECT_EQ(emas("BTC/USDT"), (std::map<std::int64_t, double>{{ts_of(0), 10.0}})) << zero;
        EXPECT_EQ(emas("ETH/BTC"), (std::map<std::int64_t, double>{{ts_of(0), 5.0}})) << zero;
    }
    const Market market("ETH/BTC", {10, 20, 30, 40, 50, 60});
    PairDict window{{"ETH/BTC", market.pair(2, 6)}};
    strat.strat_clearstrat();
    strat.calc_indis(window);
    EXPECT_EQ(emas("ETH/BTC"), (std::map<std::int64_t, double>{{ts_of(2), 30.0}}));
}

TEST_F(ShortEma, KeepsWhatIsThere) {
    PairDict pairs{{"ETH/BTC", testhelp::pair_of("ETH/BTC", {10, 20, 30, 40})}};
    auto data = std::make_shared<StratPairData>();
    data->trend_l = TrendLin{0.5, 0.9, 20, std::nullopt};
    data->indicators.emplace();
    (*data->indicators)[ts_of(2)].ema_short = 99.0;  // a value once set never changes
    strat.strat_setpairdata("ETH/BTC", data);
    strat.calc_indis(pairs);
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC"), data) << "the same pair data, changed in place";
    EXPECT_EQ(data->trend_l->trend, 0.5);
    // 20; 99 kept; (40 - 99) * 0.5 + 99 = 69.5.
    EXPECT_EQ(emas("ETH/BTC"), (std::map<std::int64_t, double>{{ts_of(1), 20.0}, {ts_of(2), 99.0}, {ts_of(3), 69.5}}));
}

TEST_F(ShortEma, PassedOverAndErrors) {
    PairDict pairs{{"BTC/USDT", testhelp::pair_of("BTC/USDT", {10, 20})},
                   {"NEW/BTC", testhelp::pair_without_candles("NEW/BTC")},  // no candles
                   {"ETH/BTC", testhelp::pair_of("ETH/BTC", {10, 20})}};
    strat.calc_indis(pairs);
    EXPECT_EQ(strat.strat_getpairdata("NEW/BTC"), nullptr);
    EXPECT_EQ(emas("ETH/BTC").size(), 2u);

    for (const int period : {-1, -2}) {  // refused at load; a run passes every pair over
        TradeRebalStrategy other;
        other.config["ema_short"] = period;
        other.calc_indis(pairs);
        EXPECT_TRUE(other.pairdata.empty()) << period;
    }
    TradeRebalStrategy other;
    EXPECT_THROW(other.calc_indis(pairs), std::out_of_range);
    other.config["ema_short"] = "2.5";
    EXPECT_THROW(other.calc_indis(pairs), StratConfigError);
    EXPECT_TRUE(other.pairdata.empty()) << "the period is read before any pair is touched";
}

// ---- Range trends and the market index ----

// Closes that rise steadily for 60 rows and then scatter around a falling line: the long
// windows fit better than the short ones, while the short trend falls.
std::vector<double> rise_then_scatter() {
    std::vector<double> closes;
    for (int i = 0; i < 60; ++i) closes.push_back(100.0 + i);
    for (int i = 0; i < 20; ++i) closes.push_back(159.0 - 0.5 * i + ((i * 7) % 5) * 1.5);
    return closes;
}

class RangeTrendsIndex : public ::testing::Test {
protected:
    RangeTrendsIndex() {
        strat.strat_loadconfigdict(testhelp::rebal_config());
        pairs.insert({"BTC/USDT", testhelp::pair_of("BTC/USDT", testhelp::mix_series(80))});
        pairs.insert({"ETH/BTC", testhelp::pair_of("ETH/BTC", rise_then_scatter())});
        pairs.insert({"XRP/BTC", testhelp::pair_of("XRP/BTC", testhelp::wave_series(80))});
    }
    RangeTrends run() {
        RangeTrends r;
        console = console_of([&] { r = strat.calc_rangetrends(pairs); });
        return r;
    }

    TradeRebalStrategy strat;
    PairDict pairs;
    std::string console;
};

TEST_F(RangeTrendsIndex, ShortTrendKeptOnADrop) {
    const TrendLin lng = rebal::checktrend_lin(*pairs.at("ETH/BTC"), strat.config, nullptr, 20, 60);
    const TrendLin shrt = rebal::checktrend_lin(*pairs.at("ETH/BTC"), strat.config, nullptr, 8, 20);
    ASSERT_GT(lng.r2, shrt.r2);
    ASSERT_LT(shrt.trend, 0.0);
    ASSERT_NE(lng.trend, 0.0);

    // The short trend is compared with the drop limit (not its window length).
    strat.strat_setrangecoins("eth/btc");
    strat.config["trend_short_min_r2"] = shrt.r2 - 0.01;
    strat.config["trend_short_drop_limit"] = std::nextafter(shrt.trend, 1.0);
    RangeTrends r = run();
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->trend, shrt.trend);
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->len, shrt.len);
    EXPECT_EQ(r.trend_all_long, lng.trend);
    EXPECT_EQ(r.trend_all_long_r2, lng.r2);
    EXPECT_EQ(r.trend_all_short, shrt.trend);
    EXPECT_EQ(r.trend_all_short_r2, shrt.r2);

    strat.config["trend_short_drop_limit"] = shrt.trend;  // not below: the long result
    run();
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->trend, lng.trend);
    EXPECT_EQ(strat.strat_getpairdata("ETH/BTC")->trend_l->len, lng.len);
}

TEST_F(RangeTrendsIndex, MarketIndexAndWarnings) {
    LogLines log("vtstrat_rebal");
    strat.strat_setrangecoins("ETH/BTC MISSING/BTC  xrp/btc");
    run();
    EXPECT_EQ(console,
              "warning in calc_rangetrends(): rangecoin 'MISSING/BTC' not found in exchange coin pairs!\n"
              "warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!\n");
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "WARNING warning in calc_rangetrends(): rangecoin 'MISSING/BTC' not found in exchange coin pairs!",
                  "WARNING warning in calc_rangetrends(): rangecoin '' not found in exchange coin pairs!"}));
    EXPECT_NE(strat.strat_getpairdata("XRP/BTC"), nullptr);
    EXPECT_EQ(strat.strat_getpairdata("BTC/USDT"), nullptr);
    ASSERT_EQ(strat.rangeindex.rangeidx().size(), 1u);
    EXPECT_EQ(strat.rangeindex.rangeidx()[0].ts, static_cast<double>(ts_of(79)));
    EXPECT_EQ(strat.rangeindex.rangeidx()[0].index, 100.0);

    // Every call adds a point, moved by the mean relative change of the newest candle.
    run();
    const std::vector<double> eth = rise_then_scatter();
    const std::vector<double> xrp = testhelp::wave_series(80);
    const double change = ((eth[79] - eth[78]) / eth[79] + (xrp[79] - xrp[78]) / xrp[79]) / 2.0;
    ASSERT_EQ(strat.rangeindex.rangeidx().size(), 2u);
    EXPECT_EQ(strat.rangeindex.rangeidx()[1].change, change);
    EXPECT_EQ(strat.rangeindex.rangeidx()[1].index, 100.0 * (1.0 + change));

    strat.strat_clearstrat();
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty()) << "each run starts a new index";
}

TEST_F(RangeTrendsIndex, NoRangeCoinAndTheCache) {
    strat.strat_setrangecoins("SOL/BTC");
    const RangeTrends none = run();
    EXPECT_TRUE(strat.rangeindex.rangeidx().empty()) << "no time stamp, no point";
    EXPECT_EQ(none.trend_all_long, 0.0);
    EXPECT_EQ(none.trend_all_long_r2, 0.0);
    EXPECT_EQ(none.trend_all_short, 0.0);
    EXPECT_EQ(none.trend_all_short_r2, 0.0);

    // With the cache on, a range coin's windows go into its coin cache.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.strat_setrangecoins("ETH/BTC SOL/BTC");
    run();
    ASSERT_EQ(strat.cache.count("ETH/BTC"), 1u);
    EXPECT_FALSE(strat.cache.at("ETH/BTC").empty());
    EXPECT_EQ(strat.cache.count("SOL/BTC"), 0u);

    TradeRebalStrategy unset;
    unset.config = strat.config;
    EXPECT_THROW(unset.calc_rangetrends(pairs), std::logic_error) << "range coins never set";
}

}  // namespace
}  // namespace vt
