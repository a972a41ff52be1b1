// The MA3 indicator pass: records per pair and candle, averages and filters, oscillators,
// volume flow and bands. Known answers come from an independent computation of the same
// formulas in plain doubles (same operations, same order), so they match bit for bit.
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_ma3/ma3_conditions.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {
namespace {

using testhelp::kHour;
using testhelp::kTs0;
using testhelp::Market;

StratConfig indi_config() {
    return {{"ma3_long", "20"},     {"ma3_short", "5"},       {"ema_long", "30"},     {"bb_sma", "10"},
            {"bull_osc_sell", "0.8"}, {"bull_osc_buy", "0.2"}, {"bull_osc_candles", "8"}, {"side_osc_sell", "0.7"},
            {"side_osc_buy", "0.3"},  {"side_osc_candles", "14"}, {"ar_candlecount", "12"}, {"vfi_ma", "9"},
            {"vfi_min", "0.2"},       {"vfi_max", "2.5"},      {"vfi_signal", "5"},    {"roof_min", "10"},
            {"roof_max", "48"},      {"len_max", "120"}};
}

std::vector<double> wave_closes(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(100 + 5 * std::sin(i * 0.4) + ((i * 7) % 5) * 0.3 + i * 0.1);
    return out;
}
std::vector<double> wave_volumes(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(1000 + ((i * 31) % 17) * 40.0);
    return out;
}

std::vector<double> values(const IndicatorRecord& r) {
    return {r.ma3_ma1.value(),   r.ma3_ma2.value(),    r.ma3_ma3.value(),       r.ema_long.value(),
            r.ar_close.value(),  r.vfi_vol.value(),    r.vfi.value(),           r.vfi_signal.value(),
            r.bull_rsi.value(),  r.bull_stoch.value(), r.bull_stochrsi.value(), r.side_rsi.value(),
            r.side_stoch.value(), r.side_stochrsi.value(), r.bb_sma.value(),    r.bb_stddev.value(),
            r.je_hp.value(),     r.je_close.value(),   r.lp_close.value()};
}

const IndicatorRecord& record(TradeMA3Strategy& strat, const std::string& pair, std::int64_t row) {
    return strat.strat_getpairdata(pair)->indicators->at(kTs0 + row * kHour);
}

class MA3Indicators : public ::testing::Test {
protected:
    MA3Indicators() { strat.strat_loadconfigdict(indi_config()); }
    // One pair over the closes (and volumes), all rows.
    PairDict one(const std::vector<double>& closes, const std::vector<double>& volumes = {}) {
        PairDict pairs;
        pairs.insert({"ETH/BTC", testhelp::pair_of("ETH/BTC", closes, volumes)});
        return pairs;
    }
    TradeMA3Strategy strat;
};

// A window of n candles is computed from the (n + 1)-th candle of the array on: the newest record
// of an array of 30 rows gets an oscillator of 29 candles and a band of 29, while windows of 30
// keep their defaults there. The load check refuses exactly those (30 rows: the bot's window of
// len_max 30).
TEST_F(MA3Indicators, AWindowFitsFromItsCountPlusOneRows) {
    for (const std::int64_t n : {29, 30}) {
        StratConfig config = indi_config();
        config["bull_osc_candles"] = std::to_string(n);
        config["bb_sma"] = std::to_string(n);
        TradeMA3Strategy s;
        s.strat_loadconfigdict(config);
        PairDict pairs = one(wave_closes(30), wave_volumes(30));
        s.calc_indis(pairs);
        const IndicatorRecord& newest = record(s, "ETH/BTC", 29);
        const bool computed = newest.bull_rsi.value() != 0.5 && newest.bb_stddev.value() != 0.0;
        EXPECT_EQ(computed, n == 29) << n;
        const std::string fault = s.strat_candlefault(
            {{"len_max", "30"}, {"bull_osc_candles", std::to_string(n)}, {"bb_sma", std::to_string(n)}},
            CandleHolder::bot);
        EXPECT_EQ(fault.empty(), n == 29) << fault;
    }
}

TEST_F(MA3Indicators, KnownAnswers) {
    PairDict pairs = one(wave_closes(60), wave_volumes(60));
    strat.calc_indis(pairs);
    const StratPairDataPtr pd = strat.strat_getpairdata("ETH/BTC");
    ASSERT_TRUE(pd && pd->indicators);
    EXPECT_FALSE(pd->trend_l || pd->trend_s || pd->trend_q || pd->trend_qs);
    EXPECT_EQ(pd->indicators->size(), 60u);
    for (const auto& [ts, rec] : *pd->indicators) EXPECT_NO_THROW(values(rec)) << ts;

    const std::map<std::int64_t, std::vector<double>> want = {
        {1, {100.25210397252793, 100.0840346575093, 101.05043321886637, 100.17078011042214, 0.40724487869896003,
             312.0, 780.0, 120.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 102.64709171154324, 0.0, 0.0, 0.0,
             102.64709171154324}},
        {2, {100.70302554223933, 100.29036495241931, 102.66316334388443, 100.48148981003992, 0.7045439347382554,
             537.6, 2124.0, 428.3076923076923, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 104.98678045449762, 0.0,
             -0.2936549848651643, -0.02351551471236195, 103.9231889214696}},
        {20, {102.49691002599533, 101.6970333937188, 106.29632402930889, 101.96602369524335, 1.2996734528501266,
              1311.7434674400863, 2044.0, 190.22394271941715, 0.9131115188797011, 1.0, 1.0, 0.4529332711691839,
              0.8279305746434025, 0.8646098411310544, 101.9598524319882, 4.298779724798889, 14.939415504268679,
              7.455395019127424, 104.05610909459298}},
        {59, {105.01845651011479, 105.46384623868461, 102.90285529940809, 104.7783225553334, 1.2756928231008255,
              1376.5082783203984, -1076.0, 455.7958252499319, 0.22167875747005605, 0.0, 0.0, 0.6381326181471071,
              0.4329276210584294, 0.7457109581535026, 106.48477872186061, 3.683788198071593, -7.156292661961398,
              -0.7289211027059352, 104.76797035207605}},
    };
    for (const auto& [row, expected] : want) EXPECT_EQ(values(record(strat, "ETH/BTC", row)), expected) << row;
    // The first candle.
    const double c0 = wave_closes(1)[0];
    EXPECT_EQ(values(record(strat, "ETH/BTC", 0)),
              (std::vector<double>{c0, c0, c0, c0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, c0, 0.0, 0.0,
                                   0.0, c0}));
}

TEST_F(MA3Indicators, AveragesAndFilters) {
    // A constant close keeps every average at it and the filters at 0.
    PairDict flat = one(std::vector<double>(30, 7.25));
    strat.calc_indis(flat);
    const IndicatorRecord& r = record(strat, "ETH/BTC", 29);
    for (double v : {r.ma3_ma1.value(), r.ma3_ma2.value(), r.ma3_ma3.value(), r.ema_long.value(), r.lp_close.value()})
        EXPECT_DOUBLE_EQ(v, 7.25);
    EXPECT_EQ(r.ar_close, 0.0);
    EXPECT_EQ(r.je_hp, 0.0);
    EXPECT_EQ(r.je_close, 0.0);

    // A step from v = 10 to w = 14 at row 1.
    TradeMA3Strategy step;
    step.strat_loadconfigdict(indi_config());
    std::vector<double> closes(10, 14.0);
    closes[0] = 10.0;
    PairDict pairs = one(closes);
    step.calc_indis(pairs);
    const IndicatorRecord& r1 = record(step, "ETH/BTC", 1);
    EXPECT_EQ(r1.ma3_ma1, (14.0 - 10.0) * (2.0 / 21.0) + 10.0);
    EXPECT_EQ(r1.ar_close, 4.0 * (2.0 / 13.0));
    EXPECT_EQ(r1.je_hp, 0.0);
    EXPECT_EQ(r1.je_close, 0.0);
    EXPECT_EQ(r1.lp_close, 14.0);
    // The MA3 weight of 20 and 5: lambda 4, alpha 4.75.
    EXPECT_EQ(r1.ma3_ma3, 5.75 * r1.ma3_ma1.value() - 4.75 * r1.ma3_ma2.value());
    // Row 2: c = c1 = w, c2 = v: k (v - w), k = (1 - alpha1 / 2)^2 for roof_max 48.
    EXPECT_DOUBLE_EQ(record(step, "ETH/BTC", 2).je_hp.value(), 0.9552769975293129 * (10.0 - 14.0));
    // A missing value (-1.0) is a close like any other.
    closes[1] = -1.0;
    TradeMA3Strategy missing;
    missing.strat_loadconfigdict(indi_config());
    PairDict gap = one(closes);
    missing.calc_indis(gap);
    EXPECT_EQ(record(missing, "ETH/BTC", 1).lp_close, -1.0);
    EXPECT_EQ(record(missing, "ETH/BTC", 1).ema_long, (-1.0 - 10.0) * (2.0 / 31.0) + 10.0);
}

TEST_F(MA3Indicators, Oscillators) {
    std::vector<double> up, down;
    for (int i = 0; i < 40; ++i) {
        up.push_back(100.0 + i);
        down.push_back(100.0 - i);
    }
    PairDict rising = one(up);
    strat.calc_indis(rising);
    for (std::int64_t row : {1, 7}) {
        const IndicatorRecord& r = record(strat, "ETH/BTC", row);
        EXPECT_EQ(r.bull_rsi, 0.5) << "below the bull window, row " << row;
        EXPECT_EQ(r.bull_stoch, 0.5);
        EXPECT_EQ(r.bull_stochrsi, 0.5);
        EXPECT_EQ(r.side_rsi, 0.5);
    }
    // First computed window: the other rows hold the default 0.5, the new strength is above.
    EXPECT_EQ(record(strat, "ETH/BTC", 8).bull_stochrsi, 1.0);
    const IndicatorRecord& r30 = record(strat, "ETH/BTC", 30);
    EXPECT_EQ(r30.bull_rsi, 1.0);
    EXPECT_EQ(r30.bull_stoch, 1.0);
    EXPECT_EQ(r30.bull_stochrsi, 0.5) << "every strength in the window is 1";
    EXPECT_EQ(r30.side_rsi, 1.0);

    TradeMA3Strategy falling;
    falling.strat_loadconfigdict(indi_config());
    PairDict pairs = one(down);
    falling.calc_indis(pairs);
    EXPECT_EQ(record(falling, "ETH/BTC", 30).bull_rsi, 0.0);
    EXPECT_EQ(record(falling, "ETH/BTC", 30).bull_stoch, 0.0);
    EXPECT_EQ(record(falling, "ETH/BTC", 8).bull_stochrsi, 0.0);

    // Windows of 0 or less are empty: strength and stochastics 0.5.
    TradeMA3Strategy empty_window;
    StratConfig config = indi_config();
    config["bull_osc_candles"] = "0";
    empty_window.strat_loadconfigdict(config);
    PairDict again = one(up);
    empty_window.calc_indis(again);
    EXPECT_EQ(record(empty_window, "ETH/BTC", 30).bull_rsi, 0.5);
    EXPECT_EQ(record(empty_window, "ETH/BTC", 30).bull_stoch, 0.5);
}

TEST_F(MA3Indicators, VolumeFlowAndBands) {
    // vfi_ma 9: prev vfi_vol 100 and a volume of 1000 give 280; with vfi_max 2.5 the volume taken
    // is 700. Row 1: volume 500 gives vfi_vol 100, capped at 250.
    StratConfig config = indi_config();
    config["vfi_min"] = "0";
    config["bb_sma"] = "3";
    strat.strat_loadconfigdict(config);
    PairDict rising = one({5.0, 1.0, 2.0, 3.0}, {0.0, 500.0, 1000.0, 1000.0});
    strat.calc_indis(rising);
    EXPECT_EQ(record(strat, "ETH/BTC", 1).vfi, -250.0) << "a falling close subtracts";
    const IndicatorRecord& r2 = record(strat, "ETH/BTC", 2);
    EXPECT_EQ(r2.vfi_vol, 280.0);
    EXPECT_EQ(r2.vfi, -250.0 + 700.0);
    // Bollinger values of the closes 1, 2, 3: mean 2, sample deviation 1.
    const IndicatorRecord& r3 = record(strat, "ETH/BTC", 3);
    EXPECT_EQ(r3.bb_sma, 2.0);
    EXPECT_EQ(r3.bb_stddev, 1.0);
    EXPECT_EQ(r2.bb_sma, 2.0) << "below the window the close";
    EXPECT_EQ(r2.bb_stddev, 0.0);

    // A threshold that no change reaches keeps vfi while its averages move; the signal line
    // follows ar_candlecount, not the key vfi_signal.
    TradeMA3Strategy still;
    config["vfi_min"] = "1000";
    config["vfi_signal"] = "99";
    still.strat_loadconfigdict(config);
    PairDict pairs = one({5.0, 1.0, 2.0, 3.0}, {0.0, 500.0, 1000.0, 1000.0});
    still.calc_indis(pairs);
    const IndicatorRecord& s2 = record(still, "ETH/BTC", 2);
    EXPECT_EQ(s2.vfi, 0.0);
    EXPECT_EQ(s2.vfi_vol, 280.0);
    EXPECT_EQ(record(still, "ETH/BTC", 1).vfi_signal, 0.0);
    TradeMA3Strategy signal;
    config["vfi_min"] = "0";
    signal.strat_loadconfigdict(config);
    PairDict same = one({5.0, 1.0, 2.0, 3.0}, {0.0, 500.0, 1000.0, 1000.0});
    signal.calc_indis(same);
    EXPECT_EQ(record(signal, "ETH/BTC", 2).vfi_signal, record(strat, "ETH/BTC", 2).vfi_signal);
    EXPECT_EQ(record(signal, "ETH/BTC", 1).vfi_signal, (-250.0 - 0.0) * (2.0 / 13.0) + 0.0);
}

TEST_F(MA3Indicators, OnlyNewCandlesAreComputed) {
    Market market("ETH/BTC", wave_closes(70), wave_volumes(70));
    PairDict pairs;
    pairs.insert({"ETH/BTC", market.pair(0, 60)});
    strat.strat_initbacktest(pairs);
    IndicatorMap& map = *strat.strat_getpairdata("ETH/BTC")->indicators;
    const IndicatorMap first = map;
    strat.calc_indis(pairs);
    EXPECT_EQ(map.size(), 60u);
    for (const auto& [ts, rec] : first) EXPECT_EQ(values(map.at(ts)), values(rec)) << "unchanged " << ts;

    // Three candles on: exactly three new records, computed from the stored ones; the records
    // of the three candles that left the rows are gone, the others are untouched.
    market.window(*pairs.at("ETH/BTC"), 3, 63);
    strat.calc_indis(pairs);
    EXPECT_EQ(map.size(), 60u);
    for (const auto& [ts, rec] : first) {
        if (ts < kTs0 + 3 * kHour) {
            EXPECT_EQ(map.count(ts), 0u) << "dropped " << ts;
        } else {
            EXPECT_EQ(values(map.at(ts)), values(rec)) << "kept " << ts;
        }
    }
    TradeMA3Strategy whole;
    whole.strat_loadconfigdict(indi_config());
    PairDict longer;
    longer.insert({"ETH/BTC", market.pair(0, 63)});
    whole.calc_indis(longer);
    for (std::int64_t row = 60; row < 63; ++row)
        EXPECT_EQ(values(record(strat, "ETH/BTC", row)), values(record(whole, "ETH/BTC", row))) << row;

    // A pair of one row gets only its first record.
    PairDict single = one({42.0});
    TradeMA3Strategy s1;
    s1.strat_loadconfigdict(indi_config());
    s1.calc_indis(single);
    EXPECT_EQ(s1.strat_getpairdata("ETH/BTC")->indicators->size(), 1u);
    EXPECT_EQ(record(s1, "ETH/BTC", 0).lp_close, 42.0);
}

// A bot moves its coin arrays on by a candle (or a few) between passes, for months: a pair keeps
// the records of its rows only (at least the newest three, which the sell and buy decisions
// read), and each newest record is the one that a pass over the whole history gives.
TEST_F(MA3Indicators, APairKeepsTheRecordsOfItsRowsOverManyCandles) {
    struct Case {
        std::int64_t rows;
        std::int64_t step;  // candles from one pass to the next
        std::size_t kept;
    };
    constexpr std::int64_t kCandles = 600;
    for (const Case c : {Case{40, 1, 40}, Case{40, 4, 40}, Case{2, 1, 3}, Case{3, 1, 3}}) {
        const std::string at = "rows " + std::to_string(c.rows) + ", step " + std::to_string(c.step);
        const Market market("ETH/BTC", wave_closes(kCandles + 40), wave_volumes(kCandles + 40));
        TradeMA3Strategy whole;
        whole.strat_loadconfigdict(indi_config());
        PairDict history;
        history.insert({"ETH/BTC", market.pair(0, kCandles + c.rows)});
        whole.calc_indis(history);

        TradeMA3Strategy rolling;
        rolling.strat_loadconfigdict(indi_config());
        rolling.candleseconds = kHour;
        PairDict pairs;
        pairs.insert({"ETH/BTC", market.pair(0, c.rows)});
        rolling.calc_indis(pairs);
        for (std::int64_t k = c.step; k <= kCandles; k += c.step) {
            market.window(*pairs.at("ETH/BTC"), k, k + c.rows);
            rolling.calc_indis(pairs);
            const StratPairDataPtr data = rolling.strat_getpairdata("ETH/BTC");
            ASSERT_EQ(data->indicators->size(), c.kept) << at << ", candle " << k;
            const std::int64_t newest = k + c.rows - 1;
            const ma3::CoinRecords read = ma3::records_at(*data, kTs0 + newest * kHour, kHour, "ETH/BTC", "test");
            EXPECT_TRUE(read.now->complete() && read.old->complete() && read.old2->complete()) << at;
            // Rows that cover the indicator windows give the records of the whole history.
            if (c.rows == 40) {
                EXPECT_EQ(values(*read.now), values(record(whole, "ETH/BTC", newest))) << at;
            }
        }
    }
}

// The pass remembers how far a pair's records are complete; a map changed by others, a window
// that moved back or rows off the grid make it look at every row again.
TEST_F(MA3Indicators, RecordsChangedByOthersAreLookedAtAgain) {
    Market market("ETH/BTC", wave_closes(70), wave_volumes(70));
    PairDict pairs;
    pairs.insert({"ETH/BTC", market.pair(0, 60)});
    strat.calc_indis(pairs);
    IndicatorMap& map = *strat.strat_getpairdata("ETH/BTC")->indicators;
    const std::vector<double> newest = values(map.at(kTs0 + 59 * kHour));
    map.erase(kTs0 + 59 * kHour);
    strat.calc_indis(pairs);
    EXPECT_EQ(values(map.at(kTs0 + 59 * kHour)), newest);

    market.window(*pairs.at("ETH/BTC"), 2, 62);
    strat.calc_indis(pairs);
    market.window(*pairs.at("ETH/BTC"), 0, 60);  // back again: the newest record is there
    strat.calc_indis(pairs);
    market.window(*pairs.at("ETH/BTC"), 3, 63);
    strat.calc_indis(pairs);
    EXPECT_EQ(map.size(), 60u);
    TradeMA3Strategy whole;
    whole.strat_loadconfigdict(indi_config());
    PairDict longer;
    longer.insert({"ETH/BTC", market.pair(0, 63)});
    whole.calc_indis(longer);
    EXPECT_EQ(values(record(strat, "ETH/BTC", 62)), values(record(whole, "ETH/BTC", 62)));

    // Rows off the grid: a gap of two hours before the newest row.
    Market gap("ETH/BTC", wave_closes(70), wave_volumes(70));
    gap.matrix_row_ts(69, kTs0 + 70 * kHour);
    TradeMA3Strategy uneven;
    uneven.strat_loadconfigdict(indi_config());
    PairDict g;
    g.insert({"ETH/BTC", gap.pair(0, 69)});
    uneven.calc_indis(g);
    gap.window(*g.at("ETH/BTC"), 1, 70);
    uneven.calc_indis(g);
    const IndicatorMap& gm = *uneven.strat_getpairdata("ETH/BTC")->indicators;
    EXPECT_EQ(gm.size(), 69u) << "the record of the candle that left the rows is dropped";
    EXPECT_TRUE(gm.at(kTs0 + 70 * kHour).complete());
    EXPECT_EQ(gm.count(kTs0 + 69 * kHour), 0u);
}

// A pair that is up to date does not end the pass: a later pair still gets its newest record.
TEST_F(MA3Indicators, ThePassGoesOnPastAPairThatIsUpToDate) {
    Market a("ADA/BTC", wave_closes(62));
    Market b("BNB/BTC", wave_closes(62));
    PairDict pairs;
    pairs.insert({"ADA/BTC", a.pair(0, 60)});
    pairs.insert({"BNB/BTC", b.pair(0, 60)});
    strat.calc_indis(pairs);
    b.window(*pairs.at("BNB/BTC"), 1, 61);
    strat.calc_indis(pairs);
    EXPECT_EQ(strat.strat_getpairdata("ADA/BTC")->indicators->size(), 60u);
    EXPECT_TRUE(record(strat, "BNB/BTC", 60).complete());
}

TEST_F(MA3Indicators, Errors) {
    PairDict pairs = one(wave_closes(20));
    StratConfig config = indi_config();
    // Set directly: loading would refuse these values.
    strat.config["ma3_short"] = "1";
    EXPECT_THROW(strat.calc_indis(pairs), std::domain_error);
    EXPECT_TRUE(strat.pairdata.empty()) << "before any record";
    strat.config = config;
    strat.config["roof_min"] = "0";
    EXPECT_THROW(strat.calc_indis(pairs), std::domain_error);
    strat.config = config;
    strat.config["bull_osc_candles"] = "1";
    EXPECT_THROW(strat.calc_indis(pairs), std::domain_error);
    strat.config = config;
    strat.config["bb_sma"] = "1";
    strat.pairdata.clear();
    EXPECT_THROW(strat.calc_indis(pairs), std::domain_error);
    strat.config = config;
    strat.config["vfi_ma"] = "-1";
    strat.pairdata.clear();
    EXPECT_THROW(strat.calc_indis(pairs), std::domain_error);
    strat.config = config;
    strat.config.erase("vfi_signal");
    EXPECT_THROW(strat.calc_indis(pairs), std::out_of_range);
    strat.config = config;
    strat.config["vfi_min"] = "x";
    EXPECT_THROW(strat.calc_indis(pairs), StratConfigError);
    strat.config = config;
    PairDict empty = one({});
    EXPECT_THROW(strat.calc_indis(empty), std::out_of_range);
    PairDict none;
    EXPECT_NO_THROW(strat.calc_indis(none));
}

}  // namespace
}  // namespace vt
