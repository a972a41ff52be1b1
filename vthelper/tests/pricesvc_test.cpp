/*
 * Tests the price download against a fake price service that records each request and plays queued
 * or default answers. hlpr_cc_getprices fetches one page of candles, and hlpr_cc_getallprices
 * pages backwards from an end time. A fake clock installed through ScopedClock records pauses
 * instead of sleeping. Standard output is captured from SetUp until console(), and a memory
 * handler collects the vthelper log lines. The checks cover the request URL, which answers are
 * refused and asked again, the console error texts with the API key masked, and how pages are
 * joined, cleaned and reported.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/log/log.hpp"
#include "testsupport/fake_price_service.hpp"
#include "testsupport/local_server.hpp"
#include "vthelper/vthelper.hpp"

namespace vt {
namespace {

using Answer = testing::FakePriceService::Answer;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kEnd = 1700002800;  // a whole hour
constexpr char kKey[] = "K3y-Secr3t";

// Counts occurrences of part in text. Each search restarts one character after the last hit, so
// overlapping occurrences are counted too.
int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
}

// Returns the candle the fake serves for time t, in CcCandle field order, with volumeto as the
// volume.
CcCandle expected_row(const testing::FakePriceService& fake, std::int64_t t) {
    auto c = fake.candle_at(t);
    return CcCandle{t, c.open, c.high, c.low, c.close, c.volumeto};
}

// Fake service, fake clock, captured console and log for each test.
class PriceServiceTest : public ::testing::Test {
protected:
    // Points the helper at the fake, lets debug-level vthelper records reach the memory handler
    // and starts capturing stdout. TearDown undoes each of these and resets the debug level to 0,
    // so no setting carries into the next test.
    void SetUp() override {
        hlpr_cc_setbaseurl(fake.base_url());
        log::get_logger("vthelper").set_level(log::DEBUG);
        log::add_handler(logs);
        ::testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // GetCapturedStdout may only be called while a capture runs, so it is skipped when
        // console() has already ended it.
        if (capturing_) ::testing::internal::GetCapturedStdout();
        log::remove_handler(logs);
        log::get_logger("vthelper").set_level(log::NOTSET);
        hlpr_cc_setbaseurl(kPriceServiceDefaultUrl);
        hlpr_setdebug(0);
    }
    // Ends the capture and returns what was printed. Call it only once, unless a new capture is
    // started and capturing_ is set again, as ProgressLinesFromLevelSix does.
    std::string console() {
        capturing_ = false;
        return ::testing::internal::GetCapturedStdout();
    }
    std::string domain() const { return fake.base_url().substr(7); }

    testing::FakePriceService fake;
    FakeClock clock;
    ScopedClock scoped{clock};
    std::shared_ptr<log::MemoryHandler> logs = std::make_shared<log::MemoryHandler>();
    bool capturing_ = true;
};

TEST_F(PriceServiceTest, RequestForms) {
    struct Case {
        const char *coin, *market, *exchange, *interval, *key;
        const char *path, *fsym, *tsym, *aggregate, *e;  // e nullptr: no exchange in the request
    };
    // Each row pairs the call's arguments with the request they must produce. The rows show the
    // symbol mappings: IOTA becomes IOT on binance with USDT, BCC becomes BCH on Bittrex, STR
    // becomes XLM and RDN becomes RDN*. They also show that USDT is kept only on binance, that the
    // interval number is sent as written ("02"), and that the exchange is upper-cased and omitted
    // when empty.
    const Case cases[] = {
        {"IOTA", "usdt", "binance", "1h", "", "/data/histohour", "IOT", "USDT", "1", "BINANCE"},
        {"ETH", "USDT", "kucoin", "15m", kKey, "/data/histominute", "ETH", "USD", "15", "KUCOIN"},
        {"BCC", "USDT", "", "1d", "", "/data/histoday", "BCC", "USD", "1", nullptr},
        {"IOTA", "BTC", "bittrex", "4h", "", "/data/histohour", "IOTA", "BTC", "4", "BITTREX"},
        {"BCC", "btc", "Bittrex", "4h", "", "/data/histohour", "BCH", "BTC", "4", "BITTREX"},
        {"STR", "BTC", "poloniex", "02h", "", "/data/histohour", "XLM", "BTC", "02", "POLONIEX"},
        {"RDN", "BTC", "binance", "5m", "", "/data/histominute", "RDN*", "BTC", "5", "BINANCE"},
    };
    for (const Case& c : cases) {
        // Cleared for each case so that requests() holds only this call's request.
        fake.clear_requests();
        auto rows = hlpr_cc_getprices(c.coin, c.market, c.exchange, c.interval, 5, kEnd, c.key);
        EXPECT_EQ(rows.size(), 5u) << c.coin;
        auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u) << c.coin;
        const auto& r = requests[0];
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.param("fsym"), c.fsym);
        EXPECT_EQ(r.param("tsym"), c.tsym);
        EXPECT_EQ(r.param("limit"), "5");
        EXPECT_EQ(r.param("aggregate"), c.aggregate);
        EXPECT_EQ(r.param("toTs"), std::to_string(kEnd));
        EXPECT_EQ(r.has("e"), c.e != nullptr) << c.coin;
        if (c.e) {
            EXPECT_EQ(r.param("e"), c.e);
        }
        // The key is sent only when it is non-empty.
        EXPECT_EQ(r.has("api_key"), *c.key != '\0');
        if (*c.key) {
            EXPECT_EQ(r.param("api_key"), c.key);
            // The target ends with "api_key=" followed by the key, so the key is always the last
            // parameter.
            EXPECT_EQ(r.target.substr(r.target.size() - 8 - std::string(kKey).size()), std::string("api_key=") + kKey);
        }
    }
    // Query values are percent-encoded on the way and arrive unchanged.
    EXPECT_NE(fake.requests()[0].target.find("fsym=RDN%2A&"), std::string::npos);
    EXPECT_EQ(console(), "");
}

TEST_F(PriceServiceTest, AcceptedPageIsConverted) {
    // With no answer queued, the first page is accepted at once: three rows oldest first, ending
    // at kEnd, with no pause and nothing logged.
    auto rows = hlpr_cc_getprices("ETH", "BTC", "binance", "1h", 3, kEnd, "");
    ASSERT_EQ(rows.size(), 3u);
    // Row i is the candle at kEnd - (2 - i) hours, so rows[0] lies two hours back.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rows[i], expected_row(fake, kEnd - static_cast<std::int64_t>(2 - i) * kHour));
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_TRUE(logs->lines().empty());
}

TEST_F(PriceServiceTest, ImplausibleCandlesAreRepaired) {
    fake.set_candles([](std::int64_t t) {
        testing::FakePriceService::Candle c;
        c.time = t;
        switch ((t / kHour) % 3) {
            case 0: c.open = 10, c.high = 12, c.low = 11, c.close = 10.5; break;  // close up to low
            case 1: c.open = 10, c.high = 10, c.low = 1, c.close = 4; break;      // close 5, then low 2.5
            default: c.open = 10, c.high = 10, c.low = 4, c.close = 5; break;     // close of half the open stays
        }
        c.volumeto = 7;
        return c;
    });
    // The end time of 3002 hours places the three candles on hours 3000, 3001 and 3002. Their
    // residues modulo 3 are 0, 1 and 2, one for each case above.
    auto rows = hlpr_cc_getprices("ETH", "BTC", "", "1h", 3, 3 * kHour * 1000 + 2 * kHour, "");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (CcCandle{3 * kHour * 1000, 10, 12, 11, 11, 7}));
    EXPECT_EQ(rows[1], (CcCandle{3 * kHour * 1000 + kHour, 10, 10, 2.5, 5, 7}));
    EXPECT_EQ(rows[2], (CcCandle{3 * kHour * 1000 + 2 * kHour, 10, 10, 4, 5, 7}));
}

TEST_F(PriceServiceTest, RefusedFirstAnswerFallsBackToTheAggregate) {
    // Wrong row count (the real service's limit + 1): the request without exchange is accepted
    // whatever its row count.
    fake.set_default(Answer::OneMore);
    // With limit 4 and OneMore, each answer has five rows. The request with e=KUCOIN is refused,
    // and the request without exchange is taken with all five rows and no pause.
    auto rows = hlpr_cc_getprices("ETH", "BTC", "kucoin", "1h", 4, kEnd, "");
    EXPECT_EQ(rows.size(), 5u);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].has("e"));
    EXPECT_FALSE(requests[1].has("e"));
    EXPECT_TRUE(clock.sleeps().empty());

    // Without exchange the same request is simply repeated.
    fake.clear_requests();
    fake.set_default(Answer::Exact);
    // Only the first answer is short; the repeat gets the default Exact page of 20 rows.
    fake.queue({Answer::Short});
    rows = hlpr_cc_getprices("BCC", "USDT", "", "1h", 20, kEnd, "");
    EXPECT_EQ(rows.size(), 20u);
    requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, requests[1].target);
    EXPECT_EQ(console(), "");
}

TEST_F(PriceServiceTest, RateLimitWaitsSixtySecondsFirst) {
    // One rate-limit answer: the helper prints and logs the error, pauses 60 seconds and asks
    // again, and the second request gets a normal page.
    fake.queue({Answer::RateLimit});
    auto rows = hlpr_cc_getprices("ETH", "BTC", "binance", "1h", 2, kEnd, kKey);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{60.0});
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(console(),
              "  ERROR: Limit of maximal API calls exceeded on CryptoCompare\n"
              "         waiting for 60 seconds ...\n");
    EXPECT_EQ(logs->lines(), std::vector<std::string>{"INFO: ERROR: Limit of maximal API calls exceeded on CryptoCompare"});
}

TEST_F(PriceServiceTest, OtherErrorAnswerRetriesAtOnce) {
    fake.queue({Answer::ResponseError});
    // An error answer that is not a rate limit gets a second request with no pause.
    EXPECT_EQ(hlpr_cc_getprices("ETH", "BTC", "binance", "1h", 2, kEnd, "").size(), 2u);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(console(), "");
}

TEST_F(PriceServiceTest, BothRequestsFailing) {
    // The request with exchange gets HTTP 500, and the request without it gets a body that is not
    // JSON, so no rows come back.
    fake.queue({Answer::Http500, Answer::NonJson});
    auto rows = hlpr_cc_getprices("ada", "usdt", "kucoin", "1h", 2, kEnd, kKey);
    EXPECT_TRUE(rows.empty());
    std::string out = console();
    // The coin stays "ada" as passed, while usdt on kucoin becomes USD. The first request adds
    // e=KUCOIN, and both print the key only as ***.
    std::string base = fake.base_url() + "/data/histohour?fsym=ada&tsym=USD&limit=2&aggregate=1&toTs=" + std::to_string(kEnd);
    std::string first = "\ncc_getjsondata - exception:\n\nHTTPError\nHTTP status 500\n" + base + "&e=KUCOIN&api_key=***\n";
    std::string second = "\ncc_getjsondata - exception:\n\nJSONDecodeError\n";
    // No answer that can be read says nothing about the pair: no "not found".
    std::string last = "\n" + base + "&api_key=***\n"
                       "  WARNING: no usable answer of CryptoCompare for ada/USD (the price service's answer is no "
                       "JSON). Not able to monitor this pair.\n";
    ASSERT_EQ(out.substr(0, first.size() + second.size()), first + second) << out;
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    // Between them one line: the JSON reader's message.
    std::string message = out.substr(first.size() + second.size(), out.size() - last.size() - first.size() - second.size());
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(out.find(kKey), std::string::npos);
    // There are two log lines: the error heading and an empty API return, since no answer could be
    // read.
    EXPECT_EQ(logs->lines(), (std::vector<std::string>{"INFO: ERROR  - couldn't get any historic prices for coin ada - API return was:",
                                                       "INFO: "}));
}

TEST_F(PriceServiceTest, DeeplyNestedAnswersAreUnreadable) {
    // Two answers nested past the reader's depth limit of 64 both fail as JSONDecodeError instead
    // of being parsed.
    fake.queue({Answer::DeeplyNested, Answer::DeeplyNested});
    EXPECT_TRUE(hlpr_cc_getprices("ETH", "BTC", "binance", "1h", 2, kEnd, kKey).empty());
    std::string out = console();
    EXPECT_EQ(count_of(out, "\ncc_getjsondata - exception:\n\nJSONDecodeError\n"), 2) << out.substr(0, 400);
    EXPECT_NE(out.find("nested deeper than 64 levels"), std::string::npos) << out.substr(0, 400);
}

TEST_F(PriceServiceTest, UnusableSecondAnswerIsLogged) {
    fake.set_default(Answer::ResponseError);
    std::string why;
    // Every answer is a Response Error body, so both requests are refused. The pair is reported as
    // not found, and why receives the service's message.
    EXPECT_TRUE(hlpr_cc_getprices("ETH", "BTC", "", "1d", 2, kEnd, kKey, &why).empty());
    EXPECT_EQ(console(), "  WARNING: ETH/BTC not found on CryptoCompare. Not able to monitor this pair.\n");
    EXPECT_EQ(why, "the price service answered 'There is no data for the symbol ETH .'");
    auto lines = logs->lines();
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 matches only at the start, so this checks that the second log line
    // begins with the raw JSON answer.
    EXPECT_EQ(lines[1].rfind("INFO: {\"Response\":\"Error\",\"Message\":\"There is no data for the symbol ETH .\"", 0), 0u)
        << lines[1];
}

TEST_F(PriceServiceTest, NoServiceAtAll) {
    // Starting and stopping the server yields the URL of a port that has no listener afterwards.
    testing::LocalServer closed;  // a port that nobody listens on
    closed.start();
    std::string url = closed.base_url();
    closed.stop();
    hlpr_cc_setbaseurl(url);
    std::string why;
    EXPECT_TRUE(hlpr_cc_getallprices("ETH", "BTC", "", "1h", 2, kEnd, kHour, kKey, &why).empty());
    std::string out = console();
    EXPECT_NE(out.find("ConnectionError\n"), std::string::npos) << out;
    // The URL in the exception block carries the key only as ***.
    EXPECT_NE(out.find("&api_key=***\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(kKey), std::string::npos) << out;
    const std::string told = "the price service at '" + url.substr(7) + "' refused the connection or cannot be reached";
    EXPECT_EQ(why, told);
    EXPECT_TRUE(out.ends_with("  WARNING: no usable answer of CryptoCompare for ETH/BTC (" + told +
                              "). Not able to monitor this pair.\n"))
        << out;
}

// A host name that cannot be resolved: said so, and the pair is not "not found". (A label longer
// than 63 characters is refused by the resolver itself: no name server is asked.)
TEST_F(PriceServiceTest, HostNameNotResolved) {
    const std::string host = std::string(70, 'a') + ".invalid";
    hlpr_cc_setbaseurl("http://" + host);
    std::string why;
    EXPECT_TRUE(hlpr_cc_getallprices("ETH", "BTC", "", "1h", 2, kEnd, kHour, kKey, &why).empty());
    const std::string told = "the price service's name '" + host + "' could not be resolved";
    EXPECT_EQ(why, told);
    const std::string out = console();
    EXPECT_TRUE(out.ends_with("  WARNING: no usable answer of CryptoCompare for ETH/BTC (" + told +
                              "). Not able to monitor this pair.\n"))
        << out;
    // An unresolved name says nothing about the pair, so no "not found" is printed.
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
}

// What a short page or an answer without candles tells.
TEST_F(PriceServiceTest, WhyAnAcceptedAnswerBroughtNoCandles) {
    // A history that starts an hour after kEnd makes the accepted answer hold no candles.
    fake.set_history_start(kEnd + kHour);
    std::string why;
    EXPECT_TRUE(hlpr_cc_getallprices("ETH", "BTC", "", "1h", 3, kEnd, kHour, "", &why).empty());
    EXPECT_EQ(why, "the price service answered without candles");
    // A download that got its candles leaves the reason alone.
    fake.set_history_start(std::nullopt);
    why = "unchanged";
    EXPECT_EQ(hlpr_cc_getallprices("ETH", "BTC", "", "1h", 3, kEnd, kHour, "", &why).size(), 3u);
    EXPECT_EQ(why, "unchanged");
}

TEST_F(PriceServiceTest, WrongUnitEndsTheProgram) {
    for (const char* interval : {"1w", "4H", "2h30m"}) {
        // A fresh clock for each interval, so each one shows exactly its own 5-second pause before
        // ProgramExit.
        FakeClock local;
        ScopedClock scoped_local(local);
        int status = 0;
        try {
            hlpr_cc_getprices("ETH", "BTC", "", interval, 2, kEnd, "");
            ADD_FAILURE() << interval;
        } catch (const ProgramExit& e) {
            status = e.status();
        }
        EXPECT_NE(status, 0);
        EXPECT_EQ(local.sleeps(), std::vector<double>{5.0}) << interval;
    }
    // The same two-part error is printed once per interval, and no request is made for any of
    // them.
    EXPECT_EQ(console(),
              "\nError:\nWrong value for 'xxxx_interval' in config file - must be 'xxd' or 'xxh' or 'xxm'\n"
                  "(xx as number, d for day, h for hour, m for minute)\n\n"
                  "\nError:\nWrong value for 'xxxx_interval' in config file - must be 'xxd' or 'xxh' or 'xxm'\n"
                  "(xx as number, d for day, h for hour, m for minute)\n\n"
                  "\nError:\nWrong value for 'xxxx_interval' in config file - must be 'xxd' or 'xxh' or 'xxm'\n"
                  "(xx as number, d for day, h for hour, m for minute)\n\n");
    EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(PriceServiceTest, IntervalWithoutNumberOrUnitIsAnError) {
    // A missing number or unit throws std::invalid_argument with no message, no pause and no
    // request, unlike a wrong unit.
    for (const char* interval : {"h", "60", ""}) EXPECT_THROW(hlpr_cc_getprices("ETH", "BTC", "", interval, 2, kEnd, ""), std::invalid_argument);
    EXPECT_EQ(console(), "");
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
}

// A price service that answers one fixed body.
class FixedAnswer {
public:
    // Answers every GET under /data/ with the same body, whatever the query. The server is started
    // in the constructor, so base_url() is usable right away.
    explicit FixedAnswer(std::string body) {
        server.server.Get(R"(/data/.*)", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
        server.start();
    }
    testing::LocalServer server;
};

TEST_F(PriceServiceTest, MalformedAcceptedAnswers) {
    {
        // A fractional time is cut to 7200, and a close given as the string "1.5" is read as the
        // number 1.5.
        FixedAnswer service(R"({"Response":"Success","Data":[{"time":7200.9,"open":1,"high":2,"low":1,"close":"1.5","volumeto":3}]})");
        hlpr_cc_setbaseurl(service.server.base_url());
        auto rows = hlpr_cc_getprices("ETH", "BTC", "", "1h", 1, kEnd, "");
        EXPECT_EQ(rows, (std::vector<CcCandle>{{7200, 1, 2, 1, 1.5, 3}}));
    }
    {
        // A candle without volumeto cannot be converted and throws std::runtime_error instead of
        // yielding a partial row.
        FixedAnswer service(R"({"Response":"Success","Data":[{"time":7200,"open":1,"high":2,"low":1,"close":1.5}]})");
        hlpr_cc_setbaseurl(service.server.base_url());
        EXPECT_THROW(hlpr_cc_getprices("ETH", "BTC", "", "1h", 1, kEnd, ""), std::runtime_error);
    }
    {
        // A null close throws in the same way.
        FixedAnswer service(R"({"Response":"Success","Data":[{"time":7200,"open":1,"high":2,"low":1,"close":null,"volumeto":1}]})");
        hlpr_cc_setbaseurl(service.server.base_url());
        EXPECT_THROW(hlpr_cc_getprices("ETH", "BTC", "", "1h", 1, kEnd, ""), std::runtime_error);
    }
}

// ---- paged download ----

TEST_F(PriceServiceTest, PagesOfAThousandGoingBack) {
    // 2500 rows come in pages of at most 1000, with limits 1000, 1000 and 500. Each page ends 1000
    // hours before the previous one, and the lower-case symbols are sent upper-cased.
    auto rows = hlpr_cc_getallprices("eth", "btc", "", "1h", 2500, kEnd, kHour, "");
    ASSERT_EQ(rows.size(), 2500u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].time, kEnd - static_cast<std::int64_t>(2499 - i) * kHour) << i;
    EXPECT_EQ(rows.back(), expected_row(fake, kEnd));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::int64_t limits[] = {1000, 1000, 500};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(requests[k].param("limit"), std::to_string(limits[k]));
        EXPECT_EQ(requests[k].param("toTs"), std::to_string(kEnd - k * 1000 * kHour));
        EXPECT_EQ(requests[k].param("fsym"), "ETH");
        EXPECT_EQ(requests[k].param("tsym"), "BTC");
        EXPECT_FALSE(requests[k].has("e"));
    }
    // One 3-second pause per page.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{3.0, 3.0, 3.0}));
    EXPECT_EQ(console(), "");
}

TEST_F(PriceServiceTest, RealServiceOneRowMore) {
    // The real service answers limit + 1 rows: every page is refused once and then taken whole,
    // so the count falls by the rows received and the result holds more than asked for.
    fake.set_default(Answer::OneMore);
    auto rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 2500, kEnd, kHour, "");
    // Each page is asked twice: the first OneMore answer is refused and the repeat is taken with
    // 1001 rows. The count falls from 2500 to 1499 and then 498, and the last page brings 499
    // rows, so 1001 + 1001 + 499 = 2501.
    EXPECT_EQ(rows.size(), 2501u);
    for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(rows[i].time - rows[i - 1].time, kHour) << i;
    EXPECT_EQ(rows.back().time, kEnd);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 6u);
    // Requests 0 and 1 form page one. Request 2 starts page two 1001 hours back, just before the
    // rows already received.
    EXPECT_EQ(requests[2].param("toTs"), std::to_string(kEnd - 1001 * kHour));
    EXPECT_EQ(requests[4].param("limit"), "498");
    EXPECT_EQ(console(), "");
}

TEST_F(PriceServiceTest, ShortPageContinuesFromItsStart) {
    fake.set_short_by(10);
    fake.queue({Answer::Short, Answer::Exact});  // the short first answer is refused, the repeat taken
    // One refused short answer and its repeat for the first page, plus one request for the 500
    // rows left, make three requests.
    auto rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 1500, kEnd, kHour, "");
    EXPECT_EQ(rows.size(), 1500u);
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    fake.clear_requests();

    // Short pages that stay short: the download asks the remainder from an earlier end.
    fake.set_default(Answer::Short);
    rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 1500, kEnd, kHour, "");
    // 990 of 1000 (refused, then taken), 500 of 510 (likewise), 0 of 10: the end.
    requests = fake.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[2].param("limit"), "510");
    // The second page ends 990 hours back, where the 990 rows of the first page began.
    EXPECT_EQ(requests[2].param("toTs"), std::to_string(kEnd - 990 * kHour));
    // 990 + 500 + 0 = 1490: the empty third page stops the download short of 1500.
    EXPECT_EQ(rows.size(), 1490u);
    EXPECT_EQ(console(), "");
}

TEST_F(PriceServiceTest, EmptyPageEndsTheDownload) {
    // Page one is taken whole, but both requests for page two get error answers. The download
    // stops with the first 1000 rows and prints the not-found warning.
    fake.queue({Answer::Exact, Answer::ResponseError, Answer::ResponseError});
    auto rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 1500, kEnd, kHour, "");
    EXPECT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows.back().time, kEnd);
    // One pause per page, including the page that failed.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{3.0, 3.0}));
    EXPECT_EQ(console(), "  WARNING: ETH/BTC not found on CryptoCompare. Not able to monitor this pair.\n");
}

TEST_F(PriceServiceTest, NothingFetched) {
    // A count of 0 returns before any request or pause.
    EXPECT_TRUE(hlpr_cc_getallprices("ETH", "BTC", "", "1h", 0, kEnd, kHour, "").empty());
    EXPECT_EQ(fake.request_count(), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
    hlpr_setdebug(2);
    // A negative count also yields nothing.
    EXPECT_TRUE(hlpr_cc_getallprices("ETH", "BTC", "", "1h", -5, kEnd, kHour, "").empty());
    fake.set_default(Answer::Http500);
    // At debug level 2, with every answer an HTTP 500, the download takes one 3-second pause. It
    // prints "couldn't get any prices" with the host as both the first and the last text of the
    // output.
    EXPECT_TRUE(hlpr_cc_getallprices("ETH", "BTC", "", "1h", 10, kEnd, kHour, kKey).empty());
    EXPECT_EQ(clock.sleeps(), std::vector<double>{3.0});
    std::string out = console();
    std::string message = "\nERROR - couldn't get any prices from " + domain() + "\n\n";
    EXPECT_EQ(out.substr(0, message.size()), message);
    EXPECT_EQ(out.substr(out.size() - message.size()), message);
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

TEST_F(PriceServiceTest, MissingCandleIsReportedAndKept) {
    // The fake leaves out slot 2 in one answer, so row 2 lies two hours after row 1. The gap is
    // printed with both times, and the rows are kept as they are, not filled in.
    fake.set_missing_slot(2);
    fake.queue({Answer::MissingCandle});
    auto rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 5, kEnd, kHour, "");
    ASSERT_EQ(rows.size(), 5u);
    std::int64_t first = kEnd - 5 * kHour;
    EXPECT_EQ(rows[2].time, first + 3 * kHour);
    EXPECT_EQ(console(), "gap at 2: old " + std::to_string(first + kHour) + ", now " + std::to_string(first + 3 * kHour) + " ...\n");
}

TEST_F(PriceServiceTest, ProgressLinesFromLevelSix) {
    // Level 5 prints no progress lines; they begin at level 6.
    hlpr_setdebug(5);
    hlpr_cc_getallprices("ETH", "BTC", "", "1h", 3, kEnd, kHour, "");
    EXPECT_EQ(console(), "");
    ::testing::internal::CaptureStdout();
    // A new capture is running for the second call, so TearDown must end it.
    capturing_ = true;
    hlpr_setdebug(6);
    fake.queue({Answer::Exact, Answer::ResponseError, Answer::ResponseError});
    hlpr_cc_getallprices("ETH", "BTC", "", "1h", 1003, kEnd, kHour, "");
    auto t = [](std::int64_t v) { return std::to_string(v); };
    // The "fetching" range begins one candle before the first row received, so page two ends at
    // kEnd - 1000 hours, where page one's fetch began.
    EXPECT_EQ(console(), "fetching 1000 candles from timestamps " + t(kEnd - 1000 * kHour) + " to " + t(kEnd) + "\n" +
                             "ok - got 1000 lines of data from timestamps " + t(kEnd - 999 * kHour) + " to " + t(kEnd) + "\n" +
                             "fetching 3 candles from timestamps " + t(kEnd - 1003 * kHour) + " to " + t(kEnd - 1000 * kHour) + "\n" +
                             "  WARNING: ETH/BTC not found on CryptoCompare. Not able to monitor this pair.\n");
}

TEST_F(PriceServiceTest, DuplicatesAndStepsBackAreRemoved) {
    {
        // There are two rows for 3600: the second is dropped and the first kept, as rows[1].open
        // shows. The step from 7200 to 14400 is reported as a gap at index 3.
        FixedAnswer service(R"({"Response":"Success","Data":[
            {"time":0,"open":1,"high":1,"low":1,"close":1,"volumeto":1},
            {"time":3600,"open":1,"high":1,"low":1,"close":1,"volumeto":1},
            {"time":3600,"open":2,"high":2,"low":2,"close":2,"volumeto":2},
            {"time":7200,"open":1,"high":1,"low":1,"close":1,"volumeto":1},
            {"time":14400,"open":1,"high":1,"low":1,"close":1,"volumeto":1}]})");
        hlpr_cc_setbaseurl(service.server.base_url());
        auto rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 5, 14400, kHour, "");
        std::vector<std::int64_t> times;
        for (const auto& r : rows) times.push_back(r.time);
        EXPECT_EQ(times, (std::vector<std::int64_t>{0, 3600, 7200, 14400}));
        EXPECT_EQ(rows[1].open, 1.0);
    }
    {
        // 3600 after 7200 steps back and is dropped, leaving 0, 7200 and 10800, with a gap at
        // index 1.
        FixedAnswer service(R"({"Response":"Success","Data":[
            {"time":0,"open":1,"high":1,"low":1,"close":1,"volumeto":1},
            {"time":7200,"open":1,"high":1,"low":1,"close":1,"volumeto":1},
            {"time":3600,"open":1,"high":1,"low":1,"close":1,"volumeto":1},
            {"time":10800,"open":1,"high":1,"low":1,"close":1,"volumeto":1}]})");
        hlpr_cc_setbaseurl(service.server.base_url());
        auto rows = hlpr_cc_getallprices("ETH", "BTC", "", "1h", 4, 10800, kHour, "");
        std::vector<std::int64_t> times;
        for (const auto& r : rows) times.push_back(r.time);
        EXPECT_EQ(times, (std::vector<std::int64_t>{0, 7200, 10800}));
    }
    // Gap indexes count rows after duplicates and steps back are removed.
    EXPECT_EQ(console(), "gap at 3: old 7200, now 14400 ...\ngap at 1: old 0, now 7200 ...\n");
}

}  // namespace
}  // namespace vt
