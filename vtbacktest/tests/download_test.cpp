// Candle download through the (fake) price service: requests, paging and pauses, joining with the
// file's rows, the time-order pass, the rewritten file, failures and unusable answers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/text/numbers.hpp"
#include "testsupport/fake_price_service.hpp"
#include "vtbacktest/candles.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vthelper/pricesvc.hpp"

namespace vt {
namespace {

using namespace bttest;
using Answer = testing::FakePriceService::Answer;

constexpr std::int64_t kH = 3600;
constexpr std::int64_t kT = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr char kKey[] = "Pr1ce-K3y-S3cret";
constexpr char kFile[] = "data/btc_eth_1h.csv";
const std::string kHeader = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";

// A file row at t (hours after kT) with its own texts.
CandleFileRow file_row(std::int64_t hours) {
    return {std::to_string(kT + hours * kH), "0.4", "0.6", "0.3", "0.5", "0.46", "12.5", "old date"};
}
CandleFileRows file_rows(std::int64_t from_hour, std::int64_t to_hour) {
    CandleFileRows rows;
    for (std::int64_t h = from_hour; h <= to_hour; ++h) rows.push_back(file_row(h));
    return rows;
}

std::vector<std::int64_t> times_of(const CandleFileRows& rows) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows) out.push_back(parse_int(row.at(0)));
    return out;
}
std::vector<std::int64_t> hours(std::initializer_list<std::int64_t> offsets) {
    std::vector<std::int64_t> out;
    for (std::int64_t h : offsets) out.push_back(kT + h * kH);
    return out;
}

std::size_t lines_of(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2)) ++n;
    return n;
}

class BtDownload : public ::testing::Test {
protected:
    void SetUp() override {
        hlpr_cc_setbaseurl(fake.base_url());
        vt_setcckey(kKey);
        fs::create_directory("data");
    }
    void TearDown() override {
        hlpr_cc_setbaseurl(kPriceServiceDefaultUrl);
        vt_setcckey("");
    }

    // Runs the download of ETH/BTC on 1h candles and returns its console output.
    std::string download(CandleFileRows data, double ts_start, double ts_end, const std::string& pair = "ETH/BTC",
                         const std::string& file = kFile) {
        return console_of(
            [&] { result = vt_downloadcandles(pair, file, std::move(data), ts_start, ts_end, "1h", kH, outcome); });
    }

    // The rows of the candle file, without its header.
    static CandleFileRows candle_file_rows() {
        const std::vector<CsvRow> rows = csv_read_file(kFile);
        return CandleFileRows(rows.begin() + 1, rows.end());
    }

    TempWorkDir dir;
    testing::FakePriceService fake;
    FakeClock clock{kTestNow};
    ScopedClock scoped{clock};
    CandleFileRows result;
    DownloadOutcome outcome;  // of the last download
};

TEST_F(BtDownload, AllCandlesOfAPairWithoutRows) {
    const std::string out = download({}, kT, kT + 10 * kH);
    EXPECT_EQ(out, "  trying to download 12 candles\n"
                   "  downloaded 11 price data and saved to 'data/btc_eth_1h.csv'\n"
                   "  downloaded enough candles (got 11 of at least 11)\n");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/data/histohour");
    EXPECT_EQ(requests[0].param("fsym"), "ETH");
    EXPECT_EQ(requests[0].param("tsym"), "BTC");
    EXPECT_EQ(requests[0].param("limit"), "11");
    EXPECT_EQ(requests[0].param("toTs"), std::to_string(kT + 10 * kH));
    EXPECT_EQ(requests[0].param("api_key"), kKey);
    EXPECT_FALSE(requests[0].has("e"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{3.0});

    // The fake's candle at kT: open 102.25, high 103.5, low 101.25, close 102.5, volume 1537.5.
    ASSERT_EQ(result.size(), 11u);
    EXPECT_EQ(result[0], (CandleFileRow{"1704067200", "102.25", "103.5", "101.25", "102.5", "102.4", "1537.5"}));
    EXPECT_EQ(times_of(result).back(), kT + 10 * kH);
    const std::string text = read_file(kFile);
    EXPECT_EQ(text.substr(0, kHeader.size() + 71),
              kHeader + "1704067200,102.25,103.5,101.25,102.5,102.4,1537.5,2024-01-01_00:00:00\r\n");
    EXPECT_EQ(lines_of(text), 12u);
    // The converter reads the close and the volume of the returned rows.
    EXPECT_EQ(vt_convertcandles(result, kT, kT).candledata, (CandleCloseRows{{double(kT), 102.5, 1537.5}}));
}

TEST_F(BtDownload, SymbolsAskedFor) {
    struct Case {
        const char *pair, *fsym, *tsym;
    };
    for (const Case& c : {Case{"BTC/USDT", "BTC", "USD"}, Case{"XRP/BTC", "XRP", "BTC"}, Case{"ETH/USDT", "ETH/USDT", "BTC"}}) {
        fake.clear_requests();
        download({}, kT, kT, c.pair, "data/candles.csv");
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u) << c.pair;
        EXPECT_EQ(requests[0].param("fsym"), c.fsym);
        EXPECT_EQ(requests[0].param("tsym"), c.tsym);
        EXPECT_EQ(requests[0].param("limit"), "1");
        EXPECT_EQ(result.size(), 1u);
    }
}

TEST_F(BtDownload, PagesOfAThousandCandlesWithAPauseAfterEach) {
    const std::int64_t end = kT + 2500 * kH;
    const std::string out = download({}, kT, end);
    EXPECT_EQ(out, "  trying to download 2502 candles\n"
                   "  downloaded 2501 price data and saved to 'data/btc_eth_1h.csv'\n"
                   "  downloaded enough candles (got 2501 of at least 2501)\n");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::vector<std::pair<const char*, std::int64_t>> pages = {{"1000", end}, {"1000", end - 1000 * kH},
                                                                     {"501", end - 2000 * kH}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].param("limit"), pages[i].first);
        EXPECT_EQ(requests[i].param("toTs"), std::to_string(pages[i].second));
    }
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{3.0, 3.0, 3.0}));
    ASSERT_EQ(result.size(), 2501u);
    for (std::size_t i = 0; i < result.size(); ++i)
        ASSERT_EQ(parse_int(result[i][0]), kT + static_cast<std::int64_t>(i) * kH) << i;
    EXPECT_EQ(lines_of(read_file(kFile)), 2502u);
}

TEST_F(BtDownload, OlderAndNewerCandlesJoinTheFileRows) {
    // Window of 240 hours; the file holds hours 10 to 200. Ten older and forty newer candles come
    // from the service (the first newer one repeats the file's last row and is dropped).
    const std::string out = download(file_rows(10, 200), kT, kT + 240 * kH);
    EXPECT_EQ(out, "  trying to download 11 candles\n"
                   "  trying to download 42 candles\n"
                   "  downloaded 50 price data and saved to 'data/btc_eth_1h.csv'\n"
                   "  downloaded enough candles (got 241 of at least 241)\n");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].param("limit"), "10");
    EXPECT_EQ(requests[0].param("toTs"), std::to_string(kT + 9 * kH));
    EXPECT_EQ(requests[1].param("limit"), "41");
    EXPECT_EQ(requests[1].param("toTs"), std::to_string(kT + 240 * kH));
    ASSERT_EQ(result.size(), 241u);
    for (std::size_t i = 0; i < result.size(); ++i) ASSERT_EQ(parse_int(result[i][0]), kT + std::int64_t(i) * kH);
    // The file's rows keep their texts, also the last one that the newer download repeated.
    EXPECT_EQ(result[9][4], "130.0");  // downloaded (hour 9)
    EXPECT_EQ(result[10][4], "0.5");
    EXPECT_EQ(result[200][4], "0.5");
    EXPECT_NE(result[201][4], "0.5");
    EXPECT_EQ(lines_of(read_file(kFile)), 242u);
}

TEST_F(BtDownload, RowsCoveringTheWindowLeaveTheFileAsItIs) {
    // Rows that cover the window, and rows whose window start lies off the grid, less than one
    // candle before the first row: nothing is asked for, nothing printed, the file not touched.
    write_file(kFile, "previous content");
    const CandleFileRows rows = {{std::to_string(kT), "0.1", "0.2", "0.1", "0.1", "old", "5", "old date"},
                                 {std::to_string(kT + kH), "1e-05", "3e-05", "1e-05", "2e-05", "x", "7", "y", "extra"}};
    for (auto [start, end] : {std::pair{kT, kT + kH}, std::pair{kT - 1800, kT + kH}}) {
        EXPECT_EQ(download(rows, double(start), double(end)), "");
        EXPECT_EQ(fake.request_count(), 0u);
        EXPECT_EQ(read_file(kFile), "previous content");
        // The rows come back in the file layout.
        ASSERT_EQ(result.size(), 2u);
        EXPECT_EQ(result[0][4], "0.1");
        EXPECT_EQ(result[1][6], "7");
        EXPECT_FALSE(outcome.asked);
    }
}

TEST_F(BtDownload, RewrittenFileHoldsEveryRowOnceInTimeOrder) {
    // A repeated last row: the newer download starts from it; the repetitions are dropped. The
    // file's rows keep their texts, the weighted average and the date are computed afresh.
    const CandleFileRows rows = {{std::to_string(kT), "0.1", "0.2", "0.1", "0.1", "old", "5", "old date"},
                                 {std::to_string(kT + kH), "1e-05", "3e-05", "1e-05", "2e-05", "x", "7", "y", "extra"},
                                 {std::to_string(kT), "9", "9", "9", "9", "9", "9", "repeated"}};
    const std::string out = download(rows, kT, kT + 2 * kH);
    EXPECT_EQ(out, "  trying to download 4 candles\n"
                   "  downloaded 1 price data and saved to 'data/btc_eth_1h.csv'\n"
                   "  downloaded enough candles (got 3 of at least 3)\n");
    EXPECT_EQ(read_file(kFile), kHeader +
                                    "1704067200,0.1,0.2,0.1,0.1,0.12000000000000002,5,2024-01-01_00:00:00\r\n"
                                    "1704070800,1e-05,3e-05,1e-05,2e-05,1.8e-05,7,2024-01-01_01:00:00\r\n"
                                    "1704074400,113.75,115.0,112.75,114.0,113.9,4332.0,2024-01-01_02:00:00\r\n");
    EXPECT_EQ(times_of(result), hours({0, 1, 2}));
}

TEST_F(BtDownload, TimeOrderPassDropsRepeatsAndReportsGaps) {
    // A repeated row, an earlier row, three missing candles, and a row far ahead of its neighbours.
    CandleFileRows rows;
    for (std::int64_t h : {0, 1, 1, 2, 1, 3, 7, 8, 50, 9, 10, 51, 52}) rows.push_back(file_row(h));
    // Two newer candles complete the window's end, so the file is rewritten: sorted, each row once.
    const std::string out = download(rows, kT, kT + 54 * kH);
    EXPECT_EQ(out, "  trying to download 4 candles\n"
                   "  gap at 4: old 1704078000, now 1704092400 ...\n"
                   "  gap at 6: old 1704096000, now 1704247200 ...\n"
                   "  downloaded 2 price data and saved to 'data/btc_eth_1h.csv'\n"
                   "  download failed (got 11 candles, expected 55)\n");
    EXPECT_EQ(times_of(result), hours({0, 1, 2, 3, 7, 8, 50, 51, 52, 53, 54}));
    EXPECT_EQ(times_of(candle_file_rows()), times_of(result));
}

TEST_F(BtDownload, RequestsNeverReachBeyondTheWindow) {
    // Rows far after the window (but not after the current time) or far before it: the service is
    // asked for the window's eleven candles, never for the span up to the rows.
    struct Case {
        CandleFileRows rows;
        std::string toTs;
        std::vector<std::int64_t> times;
    };
    const std::vector<Case> cases = {
        {file_rows(2000, 2001), std::to_string(kT + 10 * kH), hours({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 2000, 2001})},
        {file_rows(-90000, -89999), std::to_string(kT + 10 * kH),
         hours({-90000, -89999, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
    };
    for (const Case& c : cases) {
        fake.clear_requests();
        const std::string out = download(c.rows, kT, kT + 10 * kH);
        EXPECT_NE(out.find("  trying to download 12 candles\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  downloaded 11 price data and saved to 'data/btc_eth_1h.csv'\n"), std::string::npos)
            << out;
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u) << out;
        EXPECT_EQ(requests[0].param("limit"), "11");
        EXPECT_EQ(requests[0].param("toTs"), c.toTs);
        EXPECT_EQ(times_of(result), c.times);
        EXPECT_EQ(times_of(candle_file_rows()), c.times);
    }
}

TEST_F(BtDownload, TimeStampBeyondTheCurrentTimeSteersNothing) {
    // A far-future first row would ask for centuries of older candles; a time stamp near the
    // largest whole number once ended the time-order pass and left the rows unsorted and
    // repeated in the rewritten file. Either is a fault of the file: no request, no rewrite.
    const std::int64_t far = kT + 500000 * kH;
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max() - 5;
    struct Case {
        CandleFileRows rows;
        std::int64_t bad;
    };
    CandleFileRows far_first = file_rows(0, 3);
    far_first[0][0] = std::to_string(far);
    CandleFileRows huge_middle = file_rows(0, 3);
    huge_middle.insert(huge_middle.begin() + 2, {std::to_string(huge), "1", "1", "1", "1", "1", "1", "x"});
    huge_middle.push_back(file_row(1));
    CandleFileRows huge_last = file_rows(0, 3);
    huge_last.back()[0] = std::to_string(huge);
    write_file(kFile, "previous content");
    for (const Case& c : {Case{far_first, far}, Case{huge_middle, huge}, Case{huge_last, huge}}) {
        EXPECT_EQ(download(c.rows, kT, kT + 10 * kH),
                  "  ERROR - timestamp " + candle_time_text(c.bad) +
                      " lies beyond the current time in 'data/btc_eth_1h.csv': nothing downloaded\n");
        EXPECT_EQ(fake.request_count(), 0u);
        EXPECT_EQ(read_file(kFile), "previous content");
        EXPECT_EQ(result, c.rows);
    }
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(BtDownload, TimeOrderPassHandlesTheLargestTimeStamps) {
    // With a clock at the end of time such rows reach the pass: they are put in order like any.
    clock.set(9223372036854774784.0);  // the last double below 2^63
    const std::int64_t huge = 9223372036854774000;
    CandleFileRows rows = file_rows(0, 2);
    rows.insert(rows.begin() + 1, {std::to_string(huge), "1", "1", "1", "1", "1", "1", "x"});
    rows.push_back({std::to_string(huge), "2", "2", "2", "2", "2", "2", "x"});
    const std::string out = download(rows, kT, kT + 2 * kH);
    EXPECT_EQ(out, "  gap at 1: old 1704067200, now 9223372036854774000 ...\n"
                   "  download failed (got 1 candles, expected 3)\n");
    EXPECT_EQ(times_of(result), (std::vector<std::int64_t>{kT, huge}));
}

TEST_F(BtDownload, FailingServiceAddsNoRows) {
    fake.set_default(Answer::Http500);
    // Rows present: the file stays as it is and the shortfall is reported.
    write_file(kFile, "previous content");
    std::string out = download(file_rows(0, 5), kT, kT + 10 * kH);
    EXPECT_EQ(out.rfind("  trying to download 7 candles\n", 0), 0u) << out;
    // Nothing came: said so, with the reason and where the candles counted come from.
    EXPECT_TRUE(out.ends_with("  WARNING: no usable answer of CryptoCompare for ETH/BTC (the price service answered with "
                              "HTTP status 500). Not able to monitor this pair.\n"
                              "  download failed (got 6 candles, expected 11): nothing was downloaded (the price "
                              "service answered with HTTP status 500); the 6 candles are those of "
                              "'data/btc_eth_1h.csv'\n"))
        << out;
    EXPECT_EQ(out.find("price data"), std::string::npos) << out;
    EXPECT_EQ(out.find(kKey), std::string::npos);
    EXPECT_EQ(times_of(result), hours({0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(read_file(kFile), "previous content");
    EXPECT_EQ(clock.sleeps(), std::vector<double>{3.0});
    EXPECT_TRUE(outcome.asked);
    EXPECT_EQ(outcome.added, 0);
    EXPECT_EQ(outcome.why, "the price service answered with HTTP status 500");

    // No rows at all: no file is written (an older one stays) and nothing is returned.
    write_file(kFile, kHeader + "1,2,3\r\n");
    out = download({}, kT, kT + 10 * kH);
    EXPECT_TRUE(out.ends_with("  download failed (got 0 candles, expected 11): nothing was downloaded (the price "
                              "service answered with HTTP status 500)\n"))
        << out;
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(read_file(kFile), kHeader + "1,2,3\r\n");
}

TEST_F(BtDownload, ShortHistoryGivesFewerRowsThatAreKept) {
    fake.set_history_start(kT + 5 * kH);
    const std::string out = download({}, kT, kT + 10 * kH);
    EXPECT_EQ(out, "  trying to download 12 candles\n"
                   "  downloaded 6 price data and saved to 'data/btc_eth_1h.csv'\n"
                   "  download failed (got 6 candles, expected 11): the price service answered without candles\n");
    EXPECT_EQ(times_of(result), hours({5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(lines_of(read_file(kFile)), 7u);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{3.0, 3.0}));
    EXPECT_TRUE(outcome.asked);
    EXPECT_EQ(outcome.added, 6);
    EXPECT_EQ(outcome.why, "the price service answered without candles");
}

TEST_F(BtDownload, AnswerWithRowsThatDoNotConvertCountsAsNoRows) {
    // A close that is no number (sent as null) in the second page of a download.
    const std::int64_t bad_time = kT + 100 * kH;
    fake.set_candles([bad_time](std::int64_t t) {
        auto c = testing::FakePriceService::default_candle(t);
        if (t == bad_time) c.close = std::numeric_limits<double>::quiet_NaN();
        return c;
    });
    write_file(kFile, "previous content");
    std::string out = download({}, kT, kT + 1500 * kH);
    EXPECT_EQ(out, "  trying to download 1502 candles\n"
                   "  unusable answer of the price service (runtime_error): price service candle value 'close' is "
                   "no number\n"
                   "  download failed (got 0 candles, expected 1501): nothing was downloaded (the price service's "
                   "answer could not be used: price service candle value 'close' is no number)\n");
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(read_file(kFile), "previous content");

    // Newer candles with the bad row: the file's rows stay alone.
    out = download(file_rows(0, 95), kT, kT + 105 * kH);
    EXPECT_NE(out.find("  unusable answer of the price service"), std::string::npos) << out;
    EXPECT_EQ(result.size(), 96u);
    EXPECT_EQ(read_file(kFile), "previous content");
    EXPECT_EQ(out.find(kKey), std::string::npos);
}

TEST_F(BtDownload, UnreadableRowTimeStopsThePassAndLeavesTheFile) {
    write_file(kFile, "previous content");
    CandleFileRows rows = {file_row(0), file_row(0), file_row(1), file_row(2), file_row(3)};
    rows[3][0] = "12ab";
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(vt_downloadcandles("ETH/BTC", kFile, rows, kT, kT + 3 * kH, "1h", kH), ParseError);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "vt_downloadcandles(): Exception in data row 2\n"
                   "['12ab', '0.4', '0.6', '0.3', '0.5', '0.46', '12.5', 'old date']\n"
                   "vt::ParseError\n"
                   "invalid whole number: '12ab'\n");
    EXPECT_EQ(read_file(kFile), "previous content");
    EXPECT_EQ(std::distance(fs::directory_iterator("data"), fs::directory_iterator()), 1);
}

TEST_F(BtDownload, DatesAreLocalTimeAcrossADaylightSavingChange) {
    ScopedTimeZone berlin("Europe/Berlin");
    const std::int64_t t0 = 1774742400;  // 2026-03-29 00:00 UTC; clocks go from 02:00 to 03:00 at 01:00 UTC
    download({}, double(t0), double(t0 + 2 * kH));
    const std::vector<CsvRow> rows = csv_read_file(kFile);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].at(7), "2026-03-29_01:00:00");
    EXPECT_EQ(rows[2].at(7), "2026-03-29_03:00:00");
    EXPECT_EQ(rows[3].at(7), "2026-03-29_04:00:00");
}

}  // namespace
}  // namespace vt
