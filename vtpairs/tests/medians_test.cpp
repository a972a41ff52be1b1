/*
 * Tests of checkmedians, which counts how many of a pair's newest rows lie above and below a
 * volume limit and a price limit, then switches allowbuy from those counts. The daily volume limit
 * is scaled to one candle by period / 86400, and the number of rows it looks back depends on the
 * period. The fixture captures records of the "vtpairs" logger to check the enable and disable
 * messages. The debug line goes to the console.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/log/log.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/tests/helpers.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::DebugLevel;
using testhelp::kNoMarkets;

// Limits of the tests: a daily volume of 288 is 1.0 per 5-minute candle; price limit 0.001 BTC.
constexpr double kVolumeMin = 288.0;
// A price equal to this limit counts as below, as the debug line test shows with 0.001.
constexpr double kPriceMin = 0.001;
// Twice the per-candle limit at period 300, which is 288 * 300 / 86400 = 1.0.
constexpr double kAbove = 2.0;
constexpr double kBelow = 1.0;  // exactly at the volume limit: counts as below

// Gives the pair a backtest window of `volumes.size()` rows with these volumes and prices.
void set_rows(VTPair& pair, const std::vector<double>& volumes, const std::vector<double>& prices) {
    // Seven columns 300 s apart, with price in column 4 and volume in column 6; prices must hold
    // at least as many values as volumes, since row r reads prices[r].
    CoinArray matrix(static_cast<CoinArray::Index>(volumes.size()), 7, 0.0);
    for (CoinArray::Index r = 0; r < matrix.rows(); ++r) {
        matrix(r, 0) = 1'700'000'000.0 + 300.0 * static_cast<double>(r);
        matrix(r, 1) = 1.0;
        matrix(r, 2) = 400.0;
        matrix(r, 4) = prices[static_cast<std::size_t>(r)];
        matrix(r, 6) = volumes[static_cast<std::size_t>(r)];
    }
    pair.setbacktestprices(0, 1, matrix, 0, matrix.rows());
}

// `above` rows above the volume limit then `below` rows at it; prices above or below the limit.
void set_counts(VTPair& pair, int above, int below, int price_above, int price_below) {
    // above + below rows in all, so the two price counts must add up to at least that many.
    std::vector<double> volumes(static_cast<std::size_t>(above), kAbove);
    volumes.resize(static_cast<std::size_t>(above + below), kBelow);
    std::vector<double> prices(static_cast<std::size_t>(price_above), 0.01);
    prices.resize(static_cast<std::size_t>(price_above + price_below), 0.0005);
    set_rows(pair, volumes, prices);
}

class Medians : public testing::Test {
protected:
    // The logger is set to INFO for each test and back to NOTSET afterwards, so the handler sees
    // the messages of checkmedians only while the test runs.
    void SetUp() override {
        log::add_handler(handler);
        log::get_logger("vtpairs").set_level(log::INFO);
    }
    void TearDown() override {
        log::remove_handler(handler);
        log::get_logger("vtpairs").set_level(log::NOTSET);
    }
    // Returns the logged messages in order and checks that each came from the vtpairs logger at
    // INFO.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : handler->records()) {
            EXPECT_EQ(r.logger, "vtpairs");
            EXPECT_EQ(r.level, log::INFO);
            out.push_back(r.message);
        }
        return out;
    }
    std::shared_ptr<log::MemoryHandler> handler = std::make_shared<log::MemoryHandler>();
    VTPair pair{"XYZ/BTC", 1, kNoMarkets};
};

TEST_F(Medians, SwitchesWithABandBetweenOffAndOn) {
    set_counts(pair, 400, 464, 864, 0);  // 400 < 0.9 * 464 = 417.6
    // At period 300 all 864 rows are examined. Buying goes off when the above count is under 0.9
    // times the below count and on only above 1.1 times it; counts in between keep the last state.
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_FALSE(pair.allowbuy());
    set_counts(pair, 440, 424, 864, 0);  // 440 is not > 1.1 * 424 = 466.4
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_FALSE(pair.allowbuy());
    set_counts(pair, 460, 404, 864, 0);  // 460 > 444.4
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_TRUE(pair.allowbuy());
    set_counts(pair, 420, 444, 864, 0);  // 420 is not < 399.6
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_TRUE(pair.allowbuy());
    // Only the two changes of state are logged, not the two calls that kept it.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "- disabling coin XYZ/BTC: volume below limit  -  price above limit",
                              "- enabling coin XYZ/BTC: volume above limit  -  price above limit"}));
    // The medians are limits here, not results: the attributes stay 0.0.
    EXPECT_EQ(pair.medianvolume(), 0.0);
    EXPECT_EQ(pair.medianprice(), 0.0);
}

TEST_F(Medians, PriceBelowWithVolumeAbove) {
    // All 10 volumes are above, but 2 prices above against 8 below still switch buying off.
    set_counts(pair, 10, 0, 2, 8);
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_FALSE(pair.allowbuy());
    EXPECT_EQ(messages(),
              std::vector<std::string>{"- disabling coin XYZ/BTC: volume above limit  -  price below limit"});
}

TEST_F(Medians, EqualCountsChangeNothing) {
    for (bool start : {true, false}) {
        VTPair p("XYZ/BTC", 1, kNoMarkets);
        // clear() leaves allowbuy false, so both starting states are tried; 5 against 5 lies
        // inside the band for volume and price.
        if (!start) p.clear();
        set_counts(p, 5, 5, 5, 5);
        p.checkmedians(kVolumeMin, kPriceMin, 300);
        EXPECT_EQ(p.allowbuy(), start);
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(Medians, AllAboveSwitchesOn) {
    pair.clear();
    set_counts(pair, 3, 0, 3, 0);
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_TRUE(pair.allowbuy());
    // The second call finds buying already on and logs nothing, so there is one message in all.
    pair.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_TRUE(pair.allowbuy());
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(Medians, NewestRowFirstRowSwitchesOffSilently) {
    set_counts(pair, 1, 0, 1, 0);  // one row: newestindex 0
    std::string out;
    {
        DebugLevel level(4);
        // With newestindex 0 the call switches buying off without printing the level 4 line or
        // logging anything.
        out = console_of([&] { pair.checkmedians(kVolumeMin, kPriceMin, 300); });
    }
    EXPECT_FALSE(pair.allowbuy());
    EXPECT_EQ(out, "");
    EXPECT_TRUE(messages().empty());
}

TEST_F(Medians, NoNewestRowKeepsTheFlag) {
    VTPair fresh("XYZ/BTC", 5, kNoMarkets);  // newestindex -1
    std::string out;
    {
        DebugLevel level(4);
        // With newestindex -1 no row is read: the counts are all zero, the line is still printed,
        // and allowbuy stays true.
        out = console_of([&] { fresh.checkmedians(kVolumeMin, kPriceMin, 300); });
    }
    EXPECT_TRUE(fresh.allowbuy());
    EXPECT_EQ(out,
              "checkmedians of XYZ: mean candle vol 1.0: above 0 : below 0, median price 0.001000: above 0 : below 0\n");
    fresh.clear();  // no array at all, newestindex -1: still nothing read
    fresh.checkmedians(kVolumeMin, kPriceMin, 300);
    EXPECT_FALSE(fresh.allowbuy());
    EXPECT_TRUE(messages().empty());
}

TEST_F(Medians, LookBackByCandleLength) {
    struct Case {
        std::int64_t period;
        int examined;
    };
    // 3 days up to 900 s, 5 days up to 7200 s, 10 days above; at most newestindex + 1 rows.
    const std::vector<Case> cases = {{300, 864},  {900, 288}, {901, 479},   {1800, 240},
                                     {7200, 60},  {7201, 119}, {86400, 10}, {60, 1000}};
    // Look-backs round down: 5 * 86400 / 901 = 479.5 gives 479, 10 * 86400 / 7201 gives 119, and
    // period 60 would want 4320 rows but is held to the 1000 rows there are.
    for (const auto& c : cases) {
        set_counts(pair, 1000, 0, 1000, 0);
        std::string out;
        {
            DebugLevel level(4);
            out = console_of([&] { pair.checkmedians(kVolumeMin, kPriceMin, c.period); });
        }
        EXPECT_TRUE(out.ends_with(vt::format("median price 0.001000: above {} : below 0\n", c.examined)))
            << c.period << ": " << out;
    }
}

TEST_F(Medians, DebugLineFormat) {
    set_rows(pair, {kAbove, kBelow, kAbove}, {0.01, 0.0001, 0.001});
    std::string out;
    {
        DebugLevel level(4);
        // The daily limit 86400 * 1234.56 / 900 at period 900 gives a per-candle limit of 1234.56,
        // printed with one decimal, and all three volumes fall below it.
        out = console_of([&] { pair.checkmedians(86400.0 * 1234.56 / 900.0, kPriceMin, 900); });
    }
    EXPECT_EQ(out,
              "checkmedians of XYZ: mean candle vol 1234.6: above 0 : below 3, median price 0.001000: above 1 : "
              "below 2\n");
    // At debug level 0 the same call writes nothing to the console.
    EXPECT_EQ(console_of([&] { pair.checkmedians(kVolumeMin, kPriceMin, 300); }), "");
}

TEST_F(Medians, BadPeriodIsAnError) {
    set_counts(pair, 3, 0, 3, 0);
    // A zero or negative period throws invalid_argument.
    EXPECT_THROW(pair.checkmedians(kVolumeMin, kPriceMin, 0), std::invalid_argument);
    EXPECT_THROW(pair.checkmedians(kVolumeMin, kPriceMin, -300), std::invalid_argument);
}

}  // namespace
}  // namespace vt
