// Candle file names, the reader and the converter; the module's debug level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/numbers.hpp"
#include "vtbacktest/candles.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using namespace bttest;

constexpr std::int64_t kH = 3600;
constexpr std::int64_t kT = 1704067200;  // 2024-01-01 00:00:00 UTC

const std::string kHeader = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";

// A candle line of a file as the download writes it, at time t with close c.
std::string line(std::int64_t t, const std::string& close = "0.5") {
    return std::to_string(t) + ",0.4," + close + ",0.3," + close + ",0.42,12.5,some date\r\n";
}

// A header and hourly candle lines from `first` to `last` (both included).
std::string hourly(std::int64_t first, std::int64_t last) {
    std::string text = kHeader;
    for (std::int64_t t = first; t <= last; t += kH) text += line(t);
    return text;
}

TEST(BtCandleFiles, NamesComeFromValidPairNamesOnly) {
    EXPECT_EQ(vt_candlefilename("data", "BTC/USDT", "4h"), "data/usdt_btc_4h.csv");
    EXPECT_EQ(vt_candlefilename("data", "ETH/BTC", "1h"), "data/btc_eth_1h.csv");
    EXPECT_EQ(vt_candlefilename("data", "Xrp2/bTc", "15m"), "data/btc_xrp2_15m.csv");
    EXPECT_EQ(vt_candlefilename("data", "btc/usdt", "1d"), "data/usdt_btc_1d.csv");
    for (const char* bad : {"ETH/USDT", "/BTC", "ETH", "", "../../etc/BTC", "ETH/BTC/BTC", "ET H/BTC", "ETH-1/BTC",
                            "ETH/BTC ", "\xc3\x89TH/BTC", "USDT/BTC/USDT"}) {
        EXPECT_THROW(vt_candlefilename("data", bad, "1h"), PairNameError) << bad;
    }
}

TEST(BtCandleFiles, MissingFileAsksForADownload) {
    TempWorkDir dir;
    for (int level : {3, 4}) {
        DebugLevel debug(level);
        LoadedCandles loaded;
        const std::string out = console_of([&] { loaded = vt_loadcandledata("data/BTC_ETH_1h.csv", kT, kT + kH); });
        const std::string missing = "  file 'data/btc_eth_1h.csv' not found\n";
        EXPECT_EQ(out, level == 4 ? "  looking for file 'data/btc_eth_1h.csv'\n" + missing : missing);
        EXPECT_EQ(loaded.flg_download, 1);
        EXPECT_TRUE(loaded.data.empty());
    }
}

TEST(BtCandleFiles, FilesWithoutTwoCandlesGiveNoRowsSilently) {
    TempWorkDir dir;
    for (const std::string& text : {std::string(), kHeader, kHeader + line(kT)}) {
        write_file("data/btc_eth_1h.csv", text);
        LoadedCandles loaded;
        EXPECT_EQ(console_of([&] { loaded = vt_loadcandledata("data/btc_eth_1h.csv", kT, kT); }), "");
        EXPECT_EQ(loaded.flg_download, 1);
        EXPECT_TRUE(loaded.data.empty());
    }
}

TEST(BtCandleFiles, WindowCoverageDecidesTheDownload) {
    TempWorkDir dir;
    // Capital letters in the name given: the lower-case file is read and named.
    write_file("data/btc_eth_1h.csv", hourly(kT, kT + 10 * kH));
    LoadedCandles loaded;
    std::string out = console_of([&] { loaded = vt_loadcandledata("DATA/BTC_ETH_1h.csv", kT, kT + 10 * kH); });
    EXPECT_EQ(out, "  loaded 11 prices data from 'data/btc_eth_1h.csv'\n");
    EXPECT_EQ(loaded.flg_download, 0);
    ASSERT_EQ(loaded.data.size(), 11u);
    EXPECT_EQ(loaded.data[0], (CandleFileRow{std::to_string(kT), "0.4", "0.5", "0.3", "0.5", "0.42", "12.5", "some date"}));

    // The window starts one candle earlier, or ends one candle later.
    for (auto [start, end] : {std::pair{kT - kH, kT + 10 * kH}, std::pair{kT, kT + 11 * kH}}) {
        out = console_of([&] { loaded = vt_loadcandledata("data/btc_eth_1h.csv", start, end); });
        EXPECT_EQ(out, "  loaded 11 prices data from 'data/btc_eth_1h.csv'\n"
                       "  file 'data/btc_eth_1h.csv' has too few candles (11)\n");
        EXPECT_EQ(loaded.flg_download, 1);
        EXPECT_EQ(loaded.data.size(), 11u);
    }
    // Window bounds between two candles (the driver passes doubles).
    loaded = vt_loadcandledata("data/btc_eth_1h.csv", kT + 0.5, kT + 10 * kH - 0.5);
    EXPECT_EQ(loaded.flg_download, 0);
}

TEST(BtCandleFiles, BlankLinesAndLineEnds) {
    TempWorkDir dir;
    // LF, CR LF and CR line ends; two blank lines: left out of the rows and of the "loaded" count,
    // counted in the "too few" count. Only the last row's time is tested, not the order.
    write_file("data/usdt_btc_1h.csv", "timestamp,open\n" + std::to_string(kT + kH) + ",1,2,3,4,5,6,d\r\n\n" +
                                           std::to_string(kT) + ",1,2,3,4,5,6,d\r\r" + std::to_string(kT + 2 * kH) +
                                           ",1,2,3,4,5,6,d\n");
    LoadedCandles loaded;
    const std::string out = console_of([&] { loaded = vt_loadcandledata("data/usdt_btc_1h.csv", kT, kT + 2 * kH); });
    EXPECT_EQ(out, "  loaded 3 prices data from 'data/usdt_btc_1h.csv'\n"
                   "  file 'data/usdt_btc_1h.csv' has too few candles (5)\n");
    EXPECT_EQ(loaded.flg_download, 1);  // the first row is one hour late
    ASSERT_EQ(loaded.data.size(), 3u);
    EXPECT_EQ(loaded.data[1][0], std::to_string(kT));
}

TEST(BtCandleFiles, UnreadableTimeStampsAndEmptyRowsAreErrors) {
    TempWorkDir dir;
    const auto error = [] {
        try {
            console_of([] { vt_loadcandledata("data/btc_eth_1h.csv", kT, kT); });
        } catch (const ParseError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    write_file("data/btc_eth_1h.csv", kHeader + line(kT) + "\r\n12x,1,2\r\n");
    EXPECT_EQ(error(), "candle file 'data/btc_eth_1h.csv', line 4: the timestamp '12x' is no whole number");
    write_file("data/btc_eth_1h.csv", kHeader + "1.5e9,1\r\n" + line(kT));
    EXPECT_EQ(error(), "candle file 'data/btc_eth_1h.csv', line 2: the timestamp '1.5e9' is no whole number");
    // Rows in the middle are not read here.
    write_file("data/btc_eth_1h.csv", kHeader + line(kT) + "junk\r\n" + line(kT + kH));
    EXPECT_EQ(vt_loadcandledata("data/btc_eth_1h.csv", kT, kT + kH).flg_download, 0);

    write_file("data/btc_eth_1h.csv", kHeader + "\r\n\r\n");
    std::string out;
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(vt_loadcandledata("data/btc_eth_1h.csv", kT, kT), CandleFileError);  // a fault of its data
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "  loaded 0 prices data from 'data/btc_eth_1h.csv'\n");

    fs::create_directories("data/btc_dir_1h.csv");  // exists, but no file to read
    EXPECT_THROW(vt_loadcandledata("data/btc_dir_1h.csv", kT, kT), std::runtime_error);
}

TEST(BtCandleFiles, ConversionKeepsTheClosedWindow) {
    auto row = [](std::int64_t t, const char* close, const char* wavg, const char* volume) {
        return CandleFileRow{std::to_string(t), "1.5", "2.5", "0.5", close, wavg, volume, "date"};
    };
    const CandleFileRows rows = {
        row(kT - kH, "9.0", "9", "9"),           // before the window: skipped
        row(kT, "1e-05", "7.0", "3.25"),         // exactly at the start
        row(kT + kH, "2.0", "bad", "4"),         // weighted average never read
        row(kT + 2 * kH, "3.0", "7.0", "2E+3"),  // exactly at the end
        row(kT + 3 * kH, "x", "x", "x"),         // after the window: the walk ends here
        row(kT + kH, "y", "y", "y"),             // inside again, never looked at
    };
    const CandleFileRows copy = rows;
    const ConvertedCandles out = vt_convertcandles(rows, kT, kT + 2 * kH);
    EXPECT_EQ(rows, copy);
    const double t = static_cast<double>(kT), h = static_cast<double>(kH);
    EXPECT_EQ(out.candledata, (CandleCloseRows{{t, 1e-05, 3.25}, {t + h, 2.0, 4.0}, {t + 2 * h, 3.0, 2000.0}}));
    EXPECT_EQ(out.candledata_btc, (CandleOhlcvRows{{t, 1.5, 2.5, 0.5, 1e-05, 3.25},
                                                   {t + h, 1.5, 2.5, 0.5, 2.0, 4.0},
                                                   {t + 2 * h, 1.5, 2.5, 0.5, 3.0, 2000.0}}));
    EXPECT_TRUE(vt_convertcandles({}, kT, kT).candledata.empty());
}

TEST(BtCandleFiles, ConversionErrors) {
    const std::string t = std::to_string(kT);
    const CandleFileRow sound = {t, "1", "2", "3", "4", "5", "6"};
    struct Case {
        CandleFileRow row;
        std::string reason;
    };
    const std::vector<Case> bad = {
        {{t, "1", "2", "3", "4", "5"},
         "6 fields, fewer than the 7 of a candle row up to its volume (timestamp, open, high, low, close, "
         "weightedAverage, volume)"},
        {{t, "1", "2", "3", "4.x", "5", "6"}, "the close '4.x' is no number"},
        {{t, "1", "2", "3", "4", "5", ""}, "the volume '' is no number"},
        {{t, std::string(100, '#'), "2", "3", "4", "5", "6"},
         "the open '" + std::string(64, '#') + "... (100 characters)' is no number"},
        {{"17e8", "1", "2", "3", "4", "5", "6"}, "the timestamp '17e8' is no whole number"},
        {{}, "an empty row"},
    };
    for (const Case& c : bad) {
        try {
            vt_convertcandles({sound, c.row}, kT, kT);
            ADD_FAILURE() << c.reason;
        } catch (const CandleRowError& e) {
            EXPECT_EQ(e.row(), 1u);
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(std::string(e.what()), "vt_convertcandles(): candle row 1: " + c.reason);
        }
    }
    // A short row before the window is skipped like any other.
    EXPECT_TRUE(vt_convertcandles({{std::to_string(kT - 1), "1"}}, kT, kT).candledata.empty());
}

// A message points into the candle file: the line of a row counts the header, empty lines and
// the line ends inside quoted fields, which the rows read leave out.
TEST(BtCandleFiles, RowsAndFieldsAreFoundInTheirFile) {
    TempWorkDir dir;
    const std::string t0 = std::to_string(kT), t1 = std::to_string(kT + kH), t2 = std::to_string(kT + 2 * kH);
    write_file("data/c.csv", kHeader + t0 + ",1,2,3,4,5,6,\"a\r\nb\"\r\n\r\n\n" + t1 + ",1,2,3,4,5\r\r" + t2 +
                                 ",1,2,3,\"4\",5,6,x");
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t0, "1", "2", "3", "4", "5", "6", "a\r\nb"}), 2u);
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t1, "1", "2", "3", "4", "5"}), 6u);
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t2, "1", "2", "3", "4", "5", "6", "x"}), 8u);
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t2}), std::nullopt);
    EXPECT_EQ(vt_candlefileline("data/none.csv", {t2}), std::nullopt);
    EXPECT_EQ(vt_candlefieldtext("data/c.csv", kT + 2 * kH, 4), "4");
    EXPECT_EQ(vt_candlefieldtext("data/c.csv", kT + kH, 6), std::nullopt);
    EXPECT_EQ(vt_candlefieldtext("data/c.csv", kT + 3 * kH, 0), std::nullopt);
}

// A quote inside a field is text, as the rows are read: it opens no quoted part that would carry
// the following lines into its row.
TEST(BtCandleFiles, AQuoteInsideAFieldOpensNoQuotedPart) {
    TempWorkDir dir;
    const std::string t0 = std::to_string(kT), t1 = std::to_string(kT + kH);
    write_file("data/c.csv", kHeader + t0 + ",1,2,3,4,5,6,x\"y\r\n" + t1 + ",1,2,3,4,5,6,\"a\nb\"\r\n" + t1 + ",9\r\n");
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t0, "1", "2", "3", "4", "5", "6", "x\"y"}), 2u);
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t1, "1", "2", "3", "4", "5", "6", "a\nb"}), 3u);
    EXPECT_EQ(vt_candlefileline("data/c.csv", {t1, "9"}), 5u);
    EXPECT_EQ(vt_candlefieldtext("data/c.csv", kT + kH, 7), "a\nb");
}

// A number beyond the range of doubles reads as inf: the fault tells what the file holds there.
TEST(BtCandleFiles, ImpossibleNumbersAreToldAsTheFileWritesThem) {
    TempWorkDir dir;
    const auto first_fault = [](const std::string& text, std::int64_t rows) {
        write_file("data/c.csv", kHeader + text);
        LoadedCandles loaded;
        console_of([&] { loaded = vt_loadcandledata("data/c.csv", kT, kT); });
        const std::optional<CandleFault> fault =
            vt_checkcandlevalues(vt_convertcandles(loaded.data, kT, kT + (rows - 1) * kH).candledata_btc);
        return fault ? *fault : CandleFault{};
    };
    // A close of a mebibyte of digits (the program tells one of 10 MiB the same way).
    const CandleFault huge =
        first_fault(line(kT) + std::to_string(kT + kH) + ",0.4,0.5,0.3," + std::string(1 << 20, '9') + ",0.42,12.5,x\r\n", 2);
    EXPECT_EQ(huge.text, "close price inf at timestamp " + candle_time_text(kT + kH) + " is no finite number");
    EXPECT_EQ(vt_namefieldtext(huge, "data/c.csv").text,
              "close price " + std::string(64, '9') + "... (1048576 characters) at timestamp " +
                  candle_time_text(kT + kH) + " lies beyond the range of numbers");

    const std::string t0 = std::to_string(kT);
    struct Case {
        std::string row;
        std::string text;  // the fault as told
    };
    const std::vector<Case> cases = {
        {t0 + ",-1e999,0.5,0.3,0.5,0.42,12.5,x\r\n", "open price -1e999 at timestamp " + candle_time_text(kT) +
                                                         " lies beyond the range of numbers"},
        {t0 + ",0.4,0.5,0.3,0.5,0.42,+inf,x\r\n", "volume +inf at timestamp " + candle_time_text(kT) + " is no finite number"},
        {t0 + ",0.4,0.5,0.3,inf,0.42,12.5,x\r\n", "close price inf at timestamp " + candle_time_text(kT) + " is no finite number"},
    };
    for (const Case& c : cases) {
        const CandleFault fault = first_fault(c.row + line(kT + kH), 2);
        EXPECT_EQ(vt_namefieldtext(fault, "data/c.csv").text, c.text);
    }
    // Faults of another kind, and files that do not hold the row, are told as they are.
    const CandleFault negative{kT, "open price -1.0 at timestamp ...", 1, -1.0};
    EXPECT_EQ(vt_namefieldtext(negative, "data/c.csv").text, negative.text);
    EXPECT_EQ(vt_namefieldtext(huge, "data/none.csv").text, huge.text);
}

TEST(BtCandleFiles, GridCheckNamesTheFirstFault) {
    // The window: four hourly candles from kT. Each time stamp is told with its UTC date.
    EXPECT_EQ(candle_time_text(kT + kH), "1704070800 (2024-01-01 01:00 UTC)");
    const auto at = [](std::int64_t hour) { return candle_time_text(kT + hour * kH); };
    struct Case {
        std::vector<double> hours;
        double time;  // in hours after kT
        std::string text;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, 0,
         "no candle at timestamp 1704067200 (2024-01-01 00:00 UTC): the candles begin at 1704070800 (2024-01-01 01:00 "
         "UTC)"},
        {{0, 1, 3}, 2, "no candle at timestamp " + at(2) + ": the candles jump from " + at(1) + " to " + at(3)},
        {{0, 1, 2}, 3, "no candle at timestamp " + at(3) + ": the candles end at " + at(2)},
        {{}, 0, "no candle at timestamp " + at(0) + ": none lies within the window"},
        {{0, 1, 1, 2, 3}, 1, "timestamp " + at(1) + " repeats"},
        {{0, 1, 2, 3, 3}, 3, "timestamp " + at(3) + " repeats"},
        {{0, 1, 2, 1}, 1, "timestamp " + at(1) + " follows " + at(2) + ", out of time order"},
        {{0, 1.5, 2, 3}, 1.5, "timestamp 1704072600 (2024-01-01 01:30 UTC) is off the grid of 3600-second candles"},
        {{0, 1, 2, 3, 4}, 4, "timestamp " + at(4) + " lies after the window's last candle at " + at(3)},
        {{-1, 0, 1, 2}, -1, "timestamp " + at(-1) + " lies before the window's first candle at " + at(0)},
    };
    for (const Case& c : cases) {
        CandleCloseRows rows;
        for (double h : c.hours) rows.push_back({double(kT) + h * double(kH), 1.0, 1.0});
        const std::optional<CandleFault> fault = vt_checkcandlegrid(rows, kT, 4, kH);
        ASSERT_TRUE(fault) << c.text;
        EXPECT_EQ(fault->text, c.text);
        EXPECT_EQ(double(fault->time), double(kT) + c.time * double(kH)) << c.text;
    }
    CandleCloseRows full;
    for (std::int64_t h = 0; h < 4; ++h) full.push_back({double(kT + h * kH), 1.0, 1.0});
    EXPECT_FALSE(vt_checkcandlegrid(full, kT, 4, kH));
}

TEST(BtCandleFiles, GridCheckTakesTheCandlesAfterTheNeededOnesWherePresent) {
    // The window: four hourly candles from kT, of which the first three are needed.
    const auto at = [](std::int64_t hour) { return candle_time_text(kT + hour * kH); };
    struct Case {
        std::vector<double> hours;
        std::string text;  // empty: the rows serve the window
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3}, ""},
        {{0, 1, 2}, ""},
        {{0, 1}, "no candle at timestamp " + at(2) + ": the candles end at " + at(1)},
        {{0, 1, 3}, "no candle at timestamp " + at(2) + ": the candles jump from " + at(1) + " to " + at(3)},
        {{0, 1, 2, 2}, "timestamp " + at(2) + " repeats"},
        {{0, 1, 2, 3.5}, "timestamp " + candle_time_text(kT + 3 * kH + 1800) + " is off the grid of 3600-second candles"},
        {{0, 1, 2, 3, 4}, "timestamp " + at(4) + " lies after the window's last candle at " + at(3)},
    };
    for (const Case& c : cases) {
        CandleCloseRows rows;
        for (double h : c.hours) rows.push_back({double(kT) + h * double(kH), 1.0, 1.0});
        const std::optional<CandleFault> fault = vt_checkcandlegrid(rows, kT, 4, kH, 3);
        EXPECT_EQ(fault ? fault->text : "", c.text) << c.hours.size();
    }
}

// Between two test intervals no step reads: a pair may lack those candles, and only those.
TEST(BtCandleFiles, GridCheckLetsThePairLackTheCandlesNoStepReads) {
    NeededRows needed;  // of a window of ten candles: 0 .. 2 and 6 .. 8 (the last row is not needed)
    needed.add(7, 9);
    needed.add(0, 2);
    needed.add(6, 7);
    needed.add(1, 3);
    needed.add(4, 4);
    EXPECT_EQ(needed.spans(), (std::vector<NeededRows::Span>{{0, 3}, {6, 9}}));
    EXPECT_EQ(needed.first_in(3, 10), 6);
    EXPECT_EQ(needed.first_in(3, 6), std::nullopt);
    EXPECT_EQ(needed.last(), 8);

    const auto at = [](std::int64_t hour) { return candle_time_text(kT + hour * kH); };
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> hours;  // NaN: a row without a candle
        std::string text;           // empty: the rows serve the window
    };
    const std::vector<Case> cases = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, ""},
        {{0, 1, 2, 6, 7, 8}, ""},
        {{0, 1, 2, 4, 6, 7, 8, 9}, ""},
        {{0, 1, 2, kNone, kNone, kNone, 6, 7, 8}, ""},
        {{0, 1, 2, 7, 8}, "no candle at timestamp " + at(6) + ": the candles jump from " + at(2) + " to " + at(7)},
        {{0, 1, kNone, 6, 7, 8}, "no candle at timestamp " + at(2) + ": the candles jump from " + at(1) + " to " + at(6)},
        {{1, 2, 6, 7, 8}, "no candle at timestamp " + at(0) + ": the candles begin at " + at(1)},
        {{0, 1, 2, 4}, "no candle at timestamp " + at(6) + ": the candles end at " + at(4)},
        {{0, 1, 2, 4, 4, 6, 7, 8}, "timestamp " + at(4) + " repeats"},
        {{0, 1, 2, 4.5, 6, 7, 8}, "timestamp " + candle_time_text(kT + 4 * kH + 1800) + " is off the grid of 3600-second candles"},
        {{0, 1, 2, 6, 7, 8, 10}, "timestamp " + at(10) + " lies after the window's last candle at " + at(9)},
        {{kNone}, "no candle at timestamp " + at(0) + ": none lies within the window"},
    };
    for (const Case& c : cases) {
        CandleCloseRows rows;
        for (double h : c.hours) rows.push_back({std::isnan(h) ? kNone : double(kT) + h * double(kH), 1.0, 1.0});
        const std::optional<CandleFault> fault = vt_checkcandlegrid(rows, kT, 10, kH, needed);
        EXPECT_EQ(fault ? fault->text : "", c.text) << c.hours.size();
    }
}

// The rows a pair lacks come back as rows without a candle, so that row j is the window's row j.
TEST(BtCandleFiles, PaddingPutsEveryCandleInItsRow) {
    ConvertedCandles candles;
    for (const std::int64_t h : {0, 1, 4, 5}) {
        candles.candledata.push_back({double(kT + h * kH), double(h), 10.0});
        candles.candledata_btc.push_back({double(kT + h * kH), 1.0, 2.0, 0.5, double(h), 10.0});
    }
    vt_padcandles(candles, kT, kH);
    ASSERT_EQ(candles.candledata.size(), 6u);
    ASSERT_EQ(candles.candledata_btc.size(), 6u);
    for (std::size_t r = 0; r < 6; ++r) {
        const bool lacking = r == 2 || r == 3;
        EXPECT_EQ(std::isnan(candles.candledata[r][0]), lacking) << r;
        EXPECT_EQ(std::isnan(candles.candledata[r][1]), lacking) << r;
        EXPECT_EQ(std::isnan(candles.candledata_btc[r][4]), lacking) << r;
        if (!lacking) {
            EXPECT_EQ(candles.candledata[r][0], double(kT + std::int64_t(r) * kH)) << r;
        }
    }
    // The checks pass over the rows without a candle.
    EXPECT_FALSE(vt_checkcandlevalues(candles.candledata_btc));
    NeededRows needed;
    needed.add(0, 2);
    needed.add(4, 6);
    EXPECT_FALSE(vt_checkcandlegrid(candles.candledata, kT, 6, kH, needed));
    // Candles without a gap stay as they are.
    candles.candledata.resize(2);
    candles.candledata_btc.resize(2);
    const CandleCloseRows two = candles.candledata;
    vt_padcandles(candles, kT, kH);
    EXPECT_EQ(candles.candledata, two);
}

TEST(BtCandleFiles, ValueCheckNamesTheFirstImpossibleNumber) {
    // Three sound candles from kT (zeros are sound: a coin not yet traded, an hour without trades),
    // then one value of the second (or the values given) changed.
    const std::string t1 = candle_time_text(kT + kH);
    const auto rows = [](std::vector<std::pair<std::size_t, double>> changes) {
        CandleOhlcvRows out = {{double(kT), 0.4, 0.5, 0.3, 0.5, 12.5},
                               {double(kT + kH), 0.0, 0.0, 0.0, 0.0, 0.0},
                               {double(kT + 2 * kH), 0.5, 0.5, -0.0, 0.5, 1e300}};
        for (const auto& [k, v] : changes) out[k / 10][k % 10] = v;  // row k / 10, field k % 10
        return out;
    };
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<std::pair<std::size_t, double>> changes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{{11, -0.5}}, "open price -0.5 at timestamp " + t1 + " is below 0"},
        {{{12, kNan}}, "high price nan at timestamp " + t1 + " is no finite number"},
        {{{13, -kInf}}, "low price -inf at timestamp " + t1 + " is no finite number"},
        {{{14, kInf}}, "close price inf at timestamp " + t1 + " is no finite number"},
        {{{15, -3.0}}, "volume -3.0 at timestamp " + t1 + " is below 0"},
        {{{15, -1e-300}}, "volume -1e-300 at timestamp " + t1 + " is below 0"},
        {{{15, kNan}, {13, -1.0}}, "low price -1.0 at timestamp " + t1 + " is below 0"},    // the first value
        {{{25, kNan}, {14, -1.0}}, "close price -1.0 at timestamp " + t1 + " is below 0"},  // the first candle
    };
    for (const Case& c : cases) {
        const std::optional<CandleFault> fault = vt_checkcandlevalues(rows(c.changes));
        ASSERT_TRUE(fault) << c.text;
        EXPECT_EQ(fault->text, c.text);
        EXPECT_EQ(fault->time, kT + kH) << c.text;
    }
    EXPECT_FALSE(vt_checkcandlevalues(rows({})));
    EXPECT_FALSE(vt_checkcandlevalues({}));
}

TEST(BtCandleFiles, TimeStampsBeyondTheCurrentTime) {
    // Rows whose time is no whole number are left to the reader and the converter.
    const CandleFileRows rows = {{"5", "1"}, {"x"}, {}, {"20", "1"}, {"30"}};
    const std::optional<CandleFault> fault = vt_candlesbeyondnow(rows, 10);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->time, 20);
    EXPECT_EQ(fault->text, "timestamp 20 (1970-01-01 00:00 UTC) lies beyond the current time");
    // A time stamp beyond the calendar stays a number.
    EXPECT_EQ(vt_candlesbeyondnow({{"9223372036854775807"}}, 10)->text,
              "timestamp 9223372036854775807 lies beyond the current time");
    EXPECT_FALSE(vt_candlesbeyondnow(rows, 30));
}

// The direct reading of a plain file gives what the general reading, the check for time stamps
// beyond now and the conversion give, printing the same; any other file it leaves to them. The
// window's last candle is not needed: a file that ends before it is read as far as it goes.
TEST(BtCandleFiles, PlainFilesReadDirectlyAsTheGeneralReadingWould) {
    TempWorkDir dir;
    const std::int64_t now = kT + 100 * kH;
    const std::string a = std::to_string(kT - kH), b = std::to_string(kT), c = std::to_string(kT + kH),
                      d = std::to_string(kT + 2 * kH);
    struct Case {
        std::string text;
        bool plain;             // must be read directly
        std::size_t rows = 3;   // of the window, when read
    };
    const std::vector<Case> cases = {
        {hourly(kT - 2 * kH, kT + 3 * kH), true},
        {"timestamp,open\n" + a + ",1,2,3,4,5,6\n" + b + ",1,2,3,4,5,6,d,e\n" + c + ",1e-5,2,3,4,x,6\n" + d + ",1,2,3,4,5,6", true},
        {hourly(kT, kT + kH) + "junk\r\n" + line(kT + 2 * kH), false},      // a row before the window's end unread
        {hourly(kT, kT + kH) + "\r\n" + line(kT + 2 * kH), false},          // an empty line
        {hourly(kT, kT + kH) + a + ",1,\"2\",3,4,5,6\r\n" + line(kT + 2 * kH), false},  // a quoted field
        {hourly(kT, kT + kH) + b + ",1,2,3,4,5,6\r" + line(kT + 2 * kH), false},        // a lone CR
        {hourly(kT, kT + kH) + c + ",1,2,3,4,5\r\n" + line(kT + 2 * kH), false},        // a short row in the window
        {hourly(kT, kT + kH) + c + ",1,2,3,x,5,6\r\n" + line(kT + 2 * kH), false},      // a close that is no number
        {hourly(kT, kT + 2 * kH) + line(now + 1), false},                    // beyond now
        {hourly(kT + kH, kT + 2 * kH), false},                               // to be completed by a download
        {hourly(kT - kH, kT + kH), true, 2},                                 // without the window's last candle
        {hourly(kT - kH, kT), false},                                        // without a needed candle
        {kHeader + line(kT), false},                                         // one candle
        {hourly(kT, kT + 2 * kH) + "x,1\r\n", false},  // after the window, never read as a time in general
    };
    for (const Case& cs : cases) {
        write_file("data/btc_eth_1h.csv", cs.text);
        std::optional<ConvertedCandles> direct;
        const std::string direct_out =
            console_of([&] { direct = vt_loadplaincandles("data/btc_eth_1h.csv", kT, kT + 2 * kH, kT + kH, now); });
        EXPECT_EQ(bool(direct), cs.plain) << cs.text;
        if (!direct) {
            EXPECT_EQ(direct_out, "") << cs.text;
            continue;
        }
        LoadedCandles loaded;
        const std::string general_out =
            console_of([&] { loaded = vt_loadcandledata("data/btc_eth_1h.csv", kT, kT + kH); });
        EXPECT_EQ(direct_out, general_out);
        ASSERT_EQ(loaded.flg_download, 0);
        EXPECT_FALSE(vt_candlesbeyondnow(loaded.data, now));
        const ConvertedCandles general = vt_convertcandles(loaded.data, kT, kT + 2 * kH);
        EXPECT_EQ(direct->candledata, general.candledata) << cs.text;
        EXPECT_EQ(direct->candledata_btc, general.candledata_btc) << cs.text;
        EXPECT_EQ(direct->candledata.size(), cs.rows) << cs.text;
    }
    // Missing, and at debug level 4 (where the reading tells what it looks for): left to the general reading.
    EXPECT_EQ(console_of([&] { EXPECT_FALSE(vt_loadplaincandles("data/btc_xrp_1h.csv", kT, kT, kT, now)); }), "");
    DebugLevel debug(4);
    EXPECT_EQ(console_of([&] { EXPECT_FALSE(vt_loadplaincandles("data/btc_eth_1h.csv", kT, kT, kT, now)); }), "");
}

TEST(BtCandleFiles, DebugLevel) {
    DebugLevel reset(0);
    vt_setdebug("4");
    EXPECT_EQ(vt_getdebug(), 4);
    vt_setdebug(" -2 ");
    EXPECT_EQ(vt_getdebug(), -2);
    vt_setdebug(7);
    EXPECT_THROW(vt_setdebug("4.0"), ParseError);
    EXPECT_THROW(vt_setdebug("x"), ParseError);
    EXPECT_EQ(vt_getdebug(), 7);
}

}  // namespace
}  // namespace vt
