// Market data, balances and the candle download with its price-service fallback.
#include <gtest/gtest.h>

// The wrapper's headers (Eigen) come before the fake server's (httplib): <resolv.h> defines a
// macro named _res that Eigen uses as a parameter name.
#include "vtexchange/tests/harness.hpp"
// clang-format off
#include "platform/clock/clock.hpp"
#include "testsupport/fake_price_service.hpp"
#include "vthelper/pricesvc.hpp"
// clang-format on

namespace vt {
namespace {

using testing::base_config;
using testing::ConsoleCapture;
using testing::FakePriceService;
using testing::LogCapture;
using testing::Wrapped;

// Every symbol is listed in the order the client's table gives it, whatever its quote coin, though
// the configured market is BTC; an empty table still prints its count line.
TEST(VTExchangeMarketData, PairsListEverySymbolInTableOrder) {
    Wrapped w(base_config());
    w.client().market_symbols = {"XRP/BTC", "BTC/USDT", "ETH/EUR", "ETH/BTC"};
    ConsoleCapture console;
    EXPECT_EQ(w.exchange->getmarkets().size(), 4u);
    EXPECT_EQ(w.exchange->getpairs(), (std::vector<std::string>{"XRP/BTC", "BTC/USDT", "ETH/EUR", "ETH/BTC"}));
    EXPECT_EQ(console.text(), "-found 4 pairs on exchange for all markets\n");

    w.client().market_symbols.clear();
    console.clear();
    w.exchange->getmarkets();
    EXPECT_TRUE(w.exchange->getpairs().empty());
    EXPECT_EQ(console.text(), "-found 0 pairs on exchange for all markets\n");
}

// Markets, one ticker and all tickers pass exceptions straight on, the unknown symbol as
// BadSymbol, and print nothing on the way.
TEST(VTExchangeMarketData, ForwardingCallsLetFailuresThrough) {
    Wrapped w(base_config());
    w.client().tickers["BTC/USDT"] = testing::ticker(100.0, 101.0);
    EXPECT_EQ(w.exchange->getoneticker("BTC/USDT").bid, 100.0);
    EXPECT_EQ(w.exchange->gettickers().size(), 1u);
    ConsoleCapture console;
    EXPECT_THROW(w.exchange->getoneticker("NOPE/BTC"), xc::BadSymbol);
    w.client().fail_markets = testing::ScriptedClient::raise("exchange down");
    EXPECT_THROW(w.exchange->getmarkets(), xc::ExchangeError);
    w.client().fail_tickers = testing::ScriptedClient::raise("exchange down");
    EXPECT_THROW(w.exchange->gettickers(), xc::ExchangeError);
    EXPECT_EQ(console.text(), "");
}

TEST(VTExchangeMarketData, BalancesFailureGivesEmptyTableAndReport) {
    Wrapped w(base_config());
    w.client().balances["BTC"] = xc::Balance{1.0, 0.0, 1.0};
    EXPECT_EQ(w.exchange->getbalances().at("BTC").free, 1.0);

    LogCapture logs;
    ConsoleCapture console;
    // The scripted answer throws an authentication error; getbalances catches it, prints a blank
    // line, the error, the exception's type and its message, and logs the last three as ERROR
    // records.
    w.client().balance_answers.push_back([]() -> xc::BalanceTable { throw xc::AuthenticationError("kucoin key refused"); });
    EXPECT_TRUE(w.exchange->getbalances().empty());
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"", "ERROR - got exception fetching balances from exchange",
                                                         "vt::xc::AuthenticationError", "kucoin key refused"}));
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"ERROR got exception fetching balances from exchange",
                                                      "ERROR vt::xc::AuthenticationError", "ERROR kucoin key refused"}));

    // An empty answer is handed on quietly.
    console.clear();
    // An empty table is told apart from a failure only by the silence: both return empty.
    w.client().balance_answers.push_back([] { return xc::BalanceTable{}; });
    EXPECT_TRUE(w.exchange->getbalances().empty());
    EXPECT_EQ(console.text(), "");
}

// ---- Candles ----

constexpr std::int64_t kHour = 3600;
// Start of every download below; the expected texts spell it out as 1700002800.
constexpr std::int64_t kSince = 1700002800;  // a whole hour

// count hourly candles from first, in milliseconds plus extra_ms; candle i has open 1+i, high 2+i,
// low 0.5+i, close 1.5+i and volume 10*i, so the first has volume 0.
std::vector<xc::Candle> exchange_candles(std::int64_t first, std::int64_t count, std::int64_t extra_ms = 0) {
    std::vector<xc::Candle> out;
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t t = first + i * kHour;
        out.push_back({t * 1000 + extra_ms, 1.0 + i, 2.0 + i, 0.5 + i, 1.5 + i, 10.0 * i});
    }
    return out;
}

// Points the price-service helper at the fake service for each test and restores the old base URL
// after; the wrapper is built in paper mode for kucoin with the fallback on.
class VTExchangeCandles : public ::testing::Test {
protected:
    void SetUp() override {
        old_url_ = hlpr_cc_getbaseurl();
        hlpr_cc_setbaseurl(service_.base_url());
    }
    void TearDown() override { hlpr_cc_setbaseurl(old_url_); }

    // Asks for limit hourly candles from kSince, in seconds.
    FetchedCandles fetch(std::int64_t limit = 5, const std::string& pair = "ETH/BTC") {
        return w_.exchange->fetchcandles(pair, "1h", kSince, limit, kHour);
    }
    // The host and port without the scheme, as the retry log line names the service.
    std::string domain() const { return service_.base_url().substr(std::string("http://").size()); }

    FakeClock clock_;
    ScopedClock scoped_{clock_};
    FakePriceService service_;
    std::string old_url_;
    Wrapped w_{base_config()};
};

// The 500 ms added to each timestamp survives as 0.5 s, so rows keep fractions of seconds; the
// client is asked with since in milliseconds, 1700002800000.
TEST_F(VTExchangeCandles, ExactExchangeRunIsTakenInSeconds) {
    LogCapture logs;
    ConsoleCapture console;
    w_.client().ohlcv = [] { return exchange_candles(kSince, 5, 500); };
    auto [rows, source] = fetch();
    EXPECT_EQ(source, "kucoin");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (ExchangeCandleRow{kSince + 0.5, 1.0, 2.0, 0.5, 1.5, 0.0}));
    EXPECT_EQ(rows[4][0], kSince + 4 * kHour + 0.5);
    EXPECT_EQ(w_.client().calls_of("fetch_ohlcv"),
              std::vector<std::string>{"fetch_ohlcv ETH/BTC 1h 1700002800000 5"});
    EXPECT_EQ(service_.request_count(), 0u);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(console.text(), "");
}

TEST_F(VTExchangeCandles, RejectedExchangeRunFallsBackToPriceService) {
    struct Case {
        std::string name;
        std::vector<xc::Candle> answer;
        std::string warning;
    };
    // Three ways a run is rejected: fewer candles than asked, a first candle one hour late, and
    // none at all, which reports the first time as 0.
    const std::vector<Case> cases = {
        {"short", exchange_candles(kSince, 4),
         "WARNING problem - got 4 of 5 ETH/BTC candles, expected first ts = 1700002800, got 1700002800.0"},
        {"late", exchange_candles(kSince + kHour, 5),
         "WARNING problem - got 5 of 5 ETH/BTC candles, expected first ts = 1700002800, got 1700006400.0"},
        {"empty", {}, "WARNING problem - got 0 of 5 ETH/BTC candles, expected first ts = 1700002800, got 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_.clear_requests();
        w_.client().ohlcv = [&] { return c.answer; };
        LogCapture logs;
        ConsoleCapture console;
        auto [rows, source] = fetch();
        EXPECT_EQ(source, "cryptocompare");
        ASSERT_EQ(rows.size(), 5u);
        auto expected = service_.candle_at(kSince);
        // The fallback rows take their volume from the service's volumeto.
        EXPECT_EQ(rows[0], (ExchangeCandleRow{double(kSince), expected.open, expected.high, expected.low,
                                              expected.close, expected.volumeto}));
        EXPECT_EQ(logs.lines(),
                  (std::vector<std::string>{c.warning, "INFO retry - fetch candles for ETH/BTC now from " + domain()}));
        EXPECT_EQ(console.text(), "");  // debug level 0
        ASSERT_GE(service_.request_count(), 1u);
        // The service is asked for hours up to the last wanted candle, kSince + 4 * 3600 =
        // 1700017200, on the exchange named in upper case.
        auto req = service_.requests()[0];
        EXPECT_EQ(req.path, "/data/histohour");
        EXPECT_EQ(req.param("fsym"), "ETH");
        EXPECT_EQ(req.param("tsym"), "BTC");
        EXPECT_EQ(req.param("e"), "KUCOIN");
        EXPECT_EQ(req.param("toTs"), std::to_string(kSince + 4 * kHour));
    }
}

TEST_F(VTExchangeCandles, FailedRequestIsReportedAndFallbackAsksForBtcInUsdt) {
    LogCapture logs;
    ConsoleCapture console;
    // A thrown request error prints the context line, the type and the message, is logged as a
    // warning, and then the fallback is used as for a rejected run.
    w_.client().ohlcv = []() -> std::vector<xc::Candle> { throw xc::RequestTimeout("kucoin GET timed out"); };
    auto [rows, source] = fetch(3, "BTC/USDT");
    EXPECT_EQ(source, "cryptocompare");
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"- exception fetching candles for BTC/USDT from kucoin",
                                                         "vt::xc::RequestTimeout", "kucoin GET timed out"}));
    EXPECT_EQ(logs.lines().at(0), "WARNING exception fetching candles for BTC/USDT from kucoin");
    EXPECT_EQ(service_.requests().at(0).param("fsym"), "BTC");
    // The service's client names the market in the service's own spelling (USDT may become USD).
    EXPECT_EQ(service_.requests().at(0).param("tsym").rfind("USD", 0), 0u);
}

// With the fallback off, a short run returns no rows and keeps the exchange as source, without
// asking the service.
TEST_F(VTExchangeCandles, FallbackOffOrIncompleteGivesEmptyRows) {
    w_.client().ohlcv = [] { return exchange_candles(kSince, 4); };
    w_.exchange->config["cryptocompare"] = "0";
    {
        ConsoleCapture console;
        auto [rows, source] = fetch();
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(source, "kucoin");
        EXPECT_EQ(service_.request_count(), 0u);
    }
    // A candle missing inside the service's run: nothing is returned, reported from level 4 on.
    w_.exchange->config["cryptocompare"] = "1";
    // The service is set to leave a candle out; the rows are empty at either level, and only level
    // 4 logs the warning and prints the debug line.
    for (int level : {3, 4}) {
        SCOPED_TRACE(level);
        w_.exchange->setdebug(level);
        service_.set_default(FakePriceService::Answer::MissingCandle);
        LogCapture logs;
        ConsoleCapture console;
        auto [rows, source] = fetch();
        EXPECT_TRUE(rows.empty());
        EXPECT_EQ(source, "cryptocompare");
        bool reported = false;
        for (const auto& l : logs.lines())
            if (l.rfind("WARNING another error - got ", 0) == 0) reported = true;
        EXPECT_EQ(reported, level >= 4);
        bool printed = console.text().find("DBG - no - cc: got ") != std::string::npos;
        EXPECT_EQ(printed, level >= 4);
    }
}

// The fallback setting is read only once the exchange run is rejected: a complete run passes
// without it, while a short one fails on the missing key.
TEST_F(VTExchangeCandles, MissingFallbackSettingMattersOnlyAfterRejection) {
    w_.exchange->config.erase("cryptocompare");
    w_.client().ohlcv = [] { return exchange_candles(kSince, 5); };
    EXPECT_EQ(fetch().first.size(), 5u);
    w_.client().ohlcv = [] { return exchange_candles(kSince, 4); };
    ConsoleCapture console;
    EXPECT_THROW(fetch(), std::out_of_range);
}

// Bounds are checked before the client is called: INT64_MAX / 10 seconds no longer fits once
// multiplied by 1000 into milliseconds, and INT64_MAX / 2 candles times 3600 seconds overflows the
// end of the range.
TEST_F(VTExchangeCandles, RunOutsideTheTimeRangeIsAnError) {
    w_.client().ohlcv = [] { return exchange_candles(kSince, 5); };
    EXPECT_THROW(w_.exchange->fetchcandles("ETH/BTC", "1h", INT64_MAX / 10, 5, kHour), std::out_of_range);
    EXPECT_THROW(w_.exchange->fetchcandles("ETH/BTC", "1h", kSince, INT64_MAX / 2, kHour), std::out_of_range);
    EXPECT_TRUE(w_.client().calls_of("fetch_ohlcv").empty());
}

// With three candles asked, the printed range ends at 1700002800 + 3 * 3600 = 1700013600; the two
// candles got are then given by their first and last time.
TEST_F(VTExchangeCandles, DebugLinesOfRejectedRun) {
    w_.exchange->setdebug(6);
    w_.exchange->config["cryptocompare"] = "0";
    w_.client().ohlcv = [] { return exchange_candles(kSince, 2); };
    ConsoleCapture console;
    fetch(3);
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{
                  "DBG - trying to fetch 3 candles of ETH/BTC for 1700002800 to 1700013600",
                  "DBG - error fetching candles - exchg: got 2 of 3 ETH/BTC candles, since = 1700002800, expected "
                  "1700002800.0",
                  "got: start 20231114_23:00:00, end 20231115_00:00:00"}));
}

TEST_F(VTExchangeCandles, PrintCandlesListsSpacing) {
    ConsoleCapture console;
    // Each line gives the index, the time and, from the second on, the seconds since the previous
    // candle; blank lines surround the list.
    w_.exchange->dbg_printcandles(exchange_candles(kSince, 3));
    EXPECT_EQ(console.text(),
              "\n\n  0. candle: time is 20231114_23:00:00\n"
              "  1. candle: time is 20231115_00:00:00, diff 3600 secs\n"
              "  2. candle: time is 20231115_01:00:00, diff 3600 secs\n\n\n\n");
    // An empty list has no first candle to print and throws.
    EXPECT_THROW(w_.exchange->dbg_printcandles({}), std::out_of_range);
    // Times far apart: the difference is taken without overflow.
    console.clear();
    // The two times are 1.8e19 ms apart, beyond the int64 range, yet the printed difference is
    // 18000000000000000 seconds.
    w_.exchange->dbg_printcandles({xc::Candle{-9000000000000000000, 1, 1, 1, 1, 1},
                                   xc::Candle{9000000000000000000, 1, 1, 1, 1, 1}});
    EXPECT_NE(console.text().find(", diff 18000000000000000 secs\n"), std::string::npos);
}

}  // namespace
}  // namespace vt
