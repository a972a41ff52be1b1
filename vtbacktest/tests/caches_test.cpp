// Strategy cache files: names, saving, loading with and without a time limit, bad lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vtbacktest/caches.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using namespace bttest;

constexpr char kSuffix[] = "cache_1h.txt";
constexpr char kFile[] = "cache/ma3_BTC_ETH_cache_1h.txt";

TEST(BtCaches, FileNames) {
    EXPECT_EQ(vt_cachefilepath("cache_1h.txt", "BTC/USDT", "ma3"), "cache/ma3_USDT_BTC_cache_1h.txt");
    EXPECT_EQ(vt_cachefilepath("cache_4h.txt", "ETH/BTC", "quadreg"), "cache/quadreg_BTC_ETH_cache_4h.txt");
    for (const char* bad : {"ETH/USDT", "eth/btc", "../ETH/BTC", "/BTC", "BTC/USDT/BTC"})
        EXPECT_THROW(vt_cachefilepath(kSuffix, bad, "ma3"), PairNameError) << bad;
}

TEST(BtCaches, SavedMapsLoadBack) {
    TempWorkDir dir;
    WholeCache whole = {{"BTC/USDT", {}},
                        {"ETH/BTC", {{"l_1700000000_20", "0.5,0.9,1e-05"}, {"qs_1700003600_10_50", "0.8,1.5,-0.25,30,2.0"}}}};
    std::string out = console_of([&] { vt_saveallcaches(kSuffix, whole, "ma3"); });
    EXPECT_EQ(out, "\nSaving all coin caches ...\n\n");
    EXPECT_TRUE(fs::is_directory("cache"));
    EXPECT_EQ(read_file("cache/ma3_USDT_BTC_cache_1h.txt"), "");
    const std::string text = read_file(kFile);
    EXPECT_TRUE(text == "l_1700000000_20=0.5,0.9,1e-05\nqs_1700003600_10_50=0.8,1.5,-0.25,30,2.0\n" ||
                text == "qs_1700003600_10_50=0.8,1.5,-0.25,30,2.0\nl_1700000000_20=0.5,0.9,1e-05\n")
        << text;

    WholeCache loaded = {{"BTC/USDT", {{"stale", "x"}}}, {"ETH/BTC", {}}};
    out = console_of([&] { vt_loadallcaches(kSuffix, loaded, "ma3", kNoCacheLimit); });
    EXPECT_EQ(out, "\nLoading all coin caches ...\n");
    EXPECT_EQ(loaded, whole);
    // Saving again replaces the files.
    whole["ETH/BTC"].erase("l_1700000000_20");
    console_of([&] { vt_saveallcaches(kSuffix, whole, "ma3"); });
    EXPECT_EQ(read_file(kFile), "qs_1700003600_10_50=0.8,1.5,-0.25,30,2.0\n");
}

TEST(BtCaches, MissingDirectoryOrFileGivesEmptyMaps) {
    TempWorkDir dir;
    WholeCache whole = {{"BTC/USDT", {{"a_1_2", "x"}}}, {"XRP/BTC", {}}};
    const std::string out = console_of([&] { vt_loadallcaches(kSuffix, whole, "new", {1.0, 2.0}); });
    EXPECT_EQ(out, "\nLoading all coin caches ...\n");
    EXPECT_EQ(whole, (WholeCache{{"BTC/USDT", {}}, {"XRP/BTC", {}}}));
}

TEST(BtCaches, TimeLimitKeepsTheIntervalBothEndsIncluded) {
    TempWorkDir dir;
    write_file(kFile, "q_999_5=before\nq_1000_5=start\nq_1500_5=inside\nq_2000_5=end\nq_2001_5=after\n"
                      "qs_2000_10_20=search\nl_-5_3=negative\n");
    CoinCache cache = vt_loadonecache(kFile, {1000, 2000});
    EXPECT_EQ(cache, (CoinCache{{"q_1000_5", "start"}, {"q_1500_5", "inside"}, {"q_2000_5", "end"}, {"qs_2000_10_20", "search"}}));
    // Without a limit every line, whatever the second element says.
    EXPECT_EQ(vt_loadonecache(kFile, {-1, 5}).size(), 7u);
    EXPECT_EQ(vt_loadonecache(kFile, {-1, -1}).at("l_-5_3"), "negative");
}

TEST(BtCaches, BadLinesAreReportedAndSkipped) {
    TempWorkDir dir;
    write_file(kFile, "q_1000_5=a=b\n"    // value up to the second "="
                      "q_1000_6\n"        // no "=" inside the limits: bad
                      "q_5000_6\n"        // no "=" outside the limits: dropped silently
                      "\n"                // empty line: bad
                      "q_1.5_6=x\n"       // time stamp no whole number: bad
                      "q_abc=x\n"         // a word: bad
                      "single=x\n"        // a key of one field: bad
                      "q_1000_7=first\n"
                      "q_1000_7=second\n" // the later line counts
                      "q_ 1200 _8=blanks\n");
    std::string out;
    CoinCache cache;
    out = console_of([&] { cache = vt_loadonecache(kFile, {1000, 2000}); });
    EXPECT_EQ(cache, (CoinCache{{"q_1000_5", "a"}, {"q_1000_7", "second"}, {"q_ 1200 _8", "blanks"}}));
    const std::string head = "\nError reading cache line of file 'cache/ma3_BTC_ETH_cache_1h.txt'\n";
    EXPECT_EQ(out, head + "  line: q_1000_6\n" + head + "  line: \n" + head + "  line: q_1.5_6=x\n" + head +
                       "  line: q_abc=x\n" + head + "  line: single=x\n");
    // The same lines without a limit: the line without "=" outside the limits is bad now too.
    out = console_of([&] { cache = vt_loadonecache(kFile, kNoCacheLimit); });
    EXPECT_NE(out.find("  line: q_5000_6\n"), std::string::npos);
    EXPECT_EQ(cache.size(), 3u);
}

TEST(BtCaches, AnyLineEndLoadsTheSame) {
    TempWorkDir dir;
    const CoinCache expected = {{"l_1_2", "a"}, {"l_3_4", "b"}, {"l_5_6", "c"}};
    for (const char* text : {"l_1_2=a\nl_3_4=b\nl_5_6=c\n", "l_1_2=a\r\nl_3_4=b\r\nl_5_6=c", "l_1_2=a\rl_3_4=b\rl_5_6=c\r"}) {
        write_file(kFile, text);
        EXPECT_EQ(console_of([&] { EXPECT_EQ(vt_loadonecache(kFile, kNoCacheLimit), expected) << text; }), "");
    }
    // A CR LF that falls across the reader's 64 KiB blocks ends one line, not two.
    const std::string first = "l_7_8=" + std::string(65535 - 6, 'x');  // its CR is the block's last byte
    write_file(kFile, first + "\r\nl_9_10=y\r\n");
    std::string out;
    CoinCache cache;
    out = console_of([&] { cache = vt_loadonecache(kFile, kNoCacheLimit); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("l_7_8").size(), 65535u - 6u);
    EXPECT_EQ(cache.at("l_9_10"), "y");
}

TEST(BtCaches, APlainFileNamedCacheMakesSavingFail) {
    TempWorkDir dir;
    write_file("cache", "not a directory");
    EXPECT_THROW(console_of([] { vt_saveallcaches(kSuffix, WholeCache{{"ETH/BTC", {}}}, "ma3"); }), std::runtime_error);
    EXPECT_EQ(read_file("cache"), "not a directory");
    // A name that is no pair of the backtest never becomes a path, and no other file is written.
    TempWorkDir other;
    EXPECT_THROW(console_of([] { vt_saveallcaches(kSuffix, WholeCache{{"../x/BTC", {}}, {"ETH/BTC", {}}}, "ma3"); }),
                 PairNameError);
    EXPECT_FALSE(fs::exists("cache"));
}

// The fingerprint of a candle file's rows: what a later download adds before or after them, and
// the texts that every rewrite computes afresh, leave it as it was; a changed candle does not.
TEST(BtCaches, CandleFingerprintCoversTheRowsRecorded) {
    TempWorkDir dir;
    const std::string header = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";
    const auto row = [](std::int64_t hour, const std::string& close = "0.5", const std::string& tail = "0.42,12.5,d") {
        return std::to_string(1700000000 + 3600 * hour) + ",0.4,0.6,0.3," + close + "," + tail + "\r\n";
    };
    write_file("data/c.csv", header + row(1) + row(2) + row(3));
    const CandleFingerprint recorded = vt_candlefingerprint("data/c.csv");
    EXPECT_EQ(recorded.file, "data/c.csv");
    EXPECT_EQ(recorded.first, 1700003600);
    EXPECT_EQ(recorded.last, 1700010800);
    EXPECT_EQ(recorded.rows, 3);
    const std::pair span{recorded.first, recorded.last};
    struct Case {
        std::string text;
        bool same;  // the recorded rows unchanged
    };
    const std::vector<Case> cases = {
        {header + row(0) + row(1) + row(2) + row(3) + row(4), true},                 // downloaded before and after
        {header + row(1) + row(2, "0.5", "0.5,12.5,other date") + row(3), true},    // average and date rewritten
        {"timestamp\n" + row(1) + row(2) + row(3), true},                           // another header, LF
        {header + row(1) + "1700007200,\"0.4\",0.6,0.3,0.5,0.42,12.5,d\r\n" + row(3), true},  // quoted
        {header + row(1) + row(2, "0.55") + row(3), false},                          // a corrected close
        {header + row(1) + row(2, "0.5", "0.42,13.0,d") + row(3), false},            // a corrected volume
        {header + row(1) + row(3), false},                                           // a candle gone
        {header + row(1) + row(2) + row(2) + row(3), false},                         // a candle repeated
        {header + row(1) + row(2), false},                                           // cut short
    };
    for (const Case& c : cases) {
        write_file("data/c.csv", c.text);
        const CandleFingerprint now = vt_candlefingerprint("data/c.csv", span);
        EXPECT_EQ(now.rows == recorded.rows && now.hash == recorded.hash, c.same) << c.text;
    }
    EXPECT_THROW(vt_candlefingerprint("data/none.csv"), std::runtime_error);
}

TEST(BtCaches, CandleRecordsLoadBack) {
    TempWorkDir dir;
    EXPECT_EQ(vt_cachecandlespath(kFile), "cache/ma3_BTC_ETH_cache_1h.txt.candles");
    EXPECT_EQ(vt_loadcachecandles("cache/none.candles"), std::nullopt);
    const CacheCandles candles = {{"data/btc_eth_1h.csv", 1700000000, 1700036000, 11, 0xfedcba9876543210ULL},
                                  {"data/usdt_btc_1h.csv", 1699996400, 1700036000, 12, 0x1ULL}};
    fs::create_directory("cache");
    vt_savecachecandles("cache/x.candles", candles);
    EXPECT_EQ(read_file("cache/x.candles"),
              "data/btc_eth_1h.csv=1700000000,1700036000,11,fedcba9876543210\n"
              "data/usdt_btc_1h.csv=1699996400,1700036000,12,0000000000000001\n");
    EXPECT_EQ(vt_loadcachecandles("cache/x.candles"), candles);
    for (const char* bad : {"data/c.csv=1,2,3", "data/c.csv=1,2,3,00000000000000000", "=1,2,3,0000000000000001",
                            "data/c.csv=1,x,3,0000000000000001", "data/c.csv=1,2,3,000000000000000g"}) {
        write_file("cache/x.candles", std::string(bad) + "\n");
        EXPECT_THROW(vt_loadcachecandles("cache/x.candles"), std::runtime_error) << bad;
    }
}

}  // namespace
}  // namespace vt
