// Strategy cache files: names, saving, loading with and without a time limit, bad lines.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vt
