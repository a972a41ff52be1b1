// The quadratic-regression strategy's trends: its two searches, every pair's quadratic trend with
// the candle throttle and the trend file, and the range coins' trends. Known answers come from an
// independent computation (exact rational least squares with the strategy's window rules); the
// trend file's values are scripted through the trend cache, so its text is known exactly.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "vtstrat_quadreg/tests/helpers.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt {
namespace {

using testhelp::console_of;
using testhelp::expect_near_rel;
using testhelp::pair_of;
using testhelp::stored_lengths;
using testhelp::ts_of;
using testhelp::wave_series;

// Opens the file in binary mode so the "\r\n" line ends are read exactly as written, and reads it
// whole into one string for exact comparison.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- The searches ----

TEST(QuadRegSearches, KnownAnswers) {
    // The cache statistics are process-wide, so the test takes a snapshot here and checks only
    // differences. Judged by the checks below, the first count is windows computed and the second
    // is windows answered from a cache.
    const auto before = quadreg::get_cache_stats();
    CoinCache cache;
    const auto mix = pair_of("ETH/BTC", testhelp::mix_series(200));
    // The bounds 40 and 100 are 60 apart, so the search steps by 4 and computes 16 windows: 40,
    // 44, …, 100, as the stored lengths below confirm.
    const TrendQuad q = quadreg::checktrend_quad(*mix, {}, &cache, 40, 100);
    expect_near_rel(q.trend, 0.04449350882554762, "trend");
    expect_near_rel(q.r2, 0.7952820359065387, "r2");
    EXPECT_EQ(q.len, 100);
    expect_near_rel(q.trend2, 0.04447481941794056, "trend2");
    expect_near_rel(q.curvature, -0.02055367601586089, "curvature");
    // stored_lengths lists the window lengths cached under the "q" prefix. Each window of the
    // search gets its own entry beside the search entry.
    EXPECT_EQ(stored_lengths(cache, "q"), (std::vector<std::int64_t>{40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84,
                                                                     88, 92, 96, 100}));
    // The search entry's key is the newest candle's time stamp plus both bounds. It holds the
    // whole result, so the same search at the same candle needs no window.
    EXPECT_TRUE(cache.contains("qs_" + std::to_string(ts_of(199)) + "_40_100"));

    // Bounds less than 10 apart: steps of 2.
    CoinCache wave_cache;
    const auto wave = pair_of("XRP/BTC", wave_series(150));
    // The bounds 30 and 38 are 8 apart, so the search steps by 2. That gives 5 windows: 30, 32,
    // 34, 36 and 38.
    const TrendQuad w = quadreg::checktrend_quad(*wave, {}, &wave_cache, 30, 38);
    expect_near_rel(w.trend, -0.12321568130595342, "trend");
    expect_near_rel(w.r2, 0.558929823443383, "r2");
    EXPECT_EQ(w.len, 38);
    expect_near_rel(w.trend2, -0.11962477010546099, "trend2");
    expect_near_rel(w.curvature, 1.4498303971988182, "curvature");
    EXPECT_EQ(stored_lengths(wave_cache, "q"), (std::vector<std::int64_t>{30, 32, 34, 36, 38}));

    // The linear search: windows of 4 that end one candle before the newest.
    const TrendLin l = quadreg::checktrend_lin(*wave, {}, &wave_cache, 20, 60);
    expect_near_rel(l.trend, -0.1978372504688294, "lin trend");
    expect_near_rel(l.r2, 0.7203158386700469, "lin r2");
    EXPECT_EQ(l.len, 56);
    EXPECT_FALSE(l.curr_y.has_value());
    EXPECT_EQ(stored_lengths(wave_cache, "l"), (std::vector<std::int64_t>{20, 24, 28, 32, 36, 40, 44, 48, 52, 56}));

    auto after = quadreg::get_cache_stats();
    // The three searches computed 16, 5 and 10 windows, 31 in all. None came from the cache,
    // because every window was new.
    EXPECT_EQ(after.first - before.first, 16 + 5 + 10);
    EXPECT_EQ(after.second, before.second);
    // The same search again: answered by its search entry, no window counted. Other bounds:
    // the windows 40 .. 60 come from the cache.
    EXPECT_EQ(quadreg::checktrend_quad(*mix, {}, &cache, 40, 100).len, 100);
    // The bounds 20 .. 60 with a step of 4 give 11 windows. The 5 below 40 are new. The 6 from 40
    // to 60 were stored by the first search and count as hits.
    quadreg::checktrend_quad(*mix, {}, &cache, 20, 60);
    const auto last = quadreg::get_cache_stats();
    EXPECT_EQ(last.first - after.first, 5) << "windows 20 .. 36";
    EXPECT_EQ(last.second - after.second, 6) << "windows 40 .. 60";
}

// ---- Every pair's quadratic trend ----

class QuadRegTrends : public ::testing::Test {
protected:
    // The fixture builds the time table, which calc_trends_quad needs; the Errors test shows a
    // logic_error without it. BTC/USDT and LTC/BTC share one series, so their expected results are
    // identical.
    QuadRegTrends() {
        strat.strat_loadconfigdict(testhelp::quadreg_config());
        strat.strat_getcrontab();
        pairs.insert({"BTC/USDT", pair_of("BTC/USDT", testhelp::hump_series(120))});
        pairs.insert({"ETH/BTC", pair_of("ETH/BTC", testhelp::mix_series(120))});
        pairs.insert({"XRP/BTC", pair_of("XRP/BTC", wave_series(120))});
        pairs.insert({"LTC/BTC", pair_of("LTC/BTC", testhelp::hump_series(120))});
    }
    // Whether a call computed: it stores "trend_q" into emptied pair data.
    bool computes() {
        // Clearing the pair data first makes the presence of an ETH/BTC record a direct sign that
        // this call computed rather than being throttled.
        strat.pairdata.clear();
        strat.calc_trends_quad(pairs);
        return strat.strat_getpairdata("ETH/BTC") != nullptr;
    }

    TradeQuadRegStrategy strat;
    PairDict pairs;
};

TEST_F(QuadRegTrends, EveryPairGetsItsQuadraticTrend) {
    // Caching is turned on over the fixture's config. XRP/BTC gets a record with a trend_l of
    // length 8 beforehand, to show that computing replaces only trend_q.
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    testhelp::set_trend_q(strat, "XRP/BTC", {});
    strat.strat_getpairdata("XRP/BTC")->trend_l = TrendLin{0.1, 0.2, 8, std::nullopt};
    pairs.at("ETH/BTC")->setamount(1.5);
    pairs.at("XRP/BTC")->setamount(0.25);
    // At debug level 2 one line is printed per pair with an amount above zero. So only ETH/BTC
    // (1.5) and XRP/BTC (0.25) appear, with their amounts shown to four decimals.
    strat.setdebug(2);
    const std::string out = console_of([&] { strat.calc_trends_quad(pairs); });
    EXPECT_EQ(out,
              "  - owning  1.5000 ETH/BTC: trend 0.05, len 60, r2 0.615 (allowed: 1)\n"
              "  - owning  0.2500 XRP/BTC: trend -0.16, len 60, r2 0.744 (allowed: 1)\n");
    struct Want {
        const char* name;
        double trend, r2;
        std::int64_t len;
        double trend2, curvature;
    };
    const std::vector<Want> wants = {
        {"BTC/USDT", -0.9602452517869563, 0.9999440587145113, 60, -0.976273228606237, -25.08178022507179},
        {"ETH/BTC", 0.05077036320464952, 0.6153192616925941, 60, 0.05082252299507235, 0.05618913423299823},
        {"XRP/BTC", -0.15579762127164692, 0.7436760497380529, 60, -0.15491793147816452, 0.3652911867435677},
        {"LTC/BTC", -0.9602452517869563, 0.9999440587145113, 60, -0.976273228606237, -25.08178022507179},
    };
    for (const Want& w : wants) {
        const StratPairDataPtr pd = strat.strat_getpairdata(w.name);
        ASSERT_TRUE(pd && pd->trend_q) << w.name;
        expect_near_rel(pd->trend_q->trend, w.trend, w.name);
        expect_near_rel(pd->trend_q->r2, w.r2, w.name);
        EXPECT_EQ(pd->trend_q->len, w.len) << w.name;
        expect_near_rel(pd->trend_q->trend2, w.trend2, w.name);
        expect_near_rel(pd->trend_q->curvature, w.curvature, w.name);
        // Every pair's cache holds a search entry for bounds 20 and 60 at the newest candle. Those
        // are the config's len_min and len_max.
        EXPECT_TRUE(strat.cache.at(w.name).contains("qs_" + std::to_string(ts_of(119)) + "_20_60")) << w.name;
    }
    EXPECT_EQ(strat.strat_getpairdata("XRP/BTC")->trend_l->len, 8) << "other keys stay";
    // The throttle stamp becomes the newest candle's time stamp.
    EXPECT_EQ(strat.last_trendcheck_quad, ts_of(119));

    // Without caching the cache stays as it is.
    TradeQuadRegStrategy plain;
    plain.strat_loadconfigdict(testhelp::quadreg_config());
    plain.strat_getcrontab();
    plain.setdebug(1);
    EXPECT_EQ(console_of([&] { plain.calc_trends_quad(pairs); }), "");
    EXPECT_TRUE(plain.cache.empty());
    EXPECT_EQ(plain.strat_getpairdata("ETH/BTC")->trend_q->len, 60);
}

TEST_F(QuadRegTrends, AtMostOncePerCandle) {
    const std::int64_t ts = ts_of(119);
    EXPECT_TRUE(computes());
    EXPECT_EQ(strat.last_trendcheck_quad, ts);
    EXPECT_FALSE(computes()) << "same candle";
    EXPECT_EQ(strat.last_trendcheck_quad, ts);
    // 1h candles: the threshold is 720 seconds, either way.
    strat.last_trendcheck_quad = ts - 720;
    EXPECT_FALSE(computes());
    EXPECT_EQ(strat.last_trendcheck_quad, ts - 720);
    strat.last_trendcheck_quad = ts - 721;
    EXPECT_TRUE(computes());
    strat.last_trendcheck_quad = ts + 3600;
    EXPECT_TRUE(computes());
    EXPECT_EQ(strat.last_trendcheck_quad, ts);

    // Clearing the strategy lets the next call compute (a run after a run needs "trend_q").
    strat.strat_clearstrat();
    strat.calc_trends_quad(pairs);
    EXPECT_TRUE(strat.strat_getpairdata("BTC/USDT")->trend_q.has_value());

    // A first pair without rows gives the time stamp 0: nothing to do for a new object.
    TradeQuadRegStrategy fresh;
    fresh.strat_loadconfigdict(testhelp::quadreg_config());
    fresh.strat_getcrontab();
    PairDict empty_first;
    empty_first.insert({"ETH/BTC", std::make_shared<VTPair>("ETH/BTC", 0, nlohmann::json::object())});
    empty_first.insert({"XRP/BTC", pairs.at("XRP/BTC")});
    fresh.calc_trends_quad(empty_first);
    EXPECT_TRUE(fresh.pairdata.empty());
    EXPECT_EQ(fresh.last_trendcheck_quad, 0);
}

TEST_F(QuadRegTrends, Errors) {
    strat.calc_trends_quad(pairs);
    // The bounds are read first, also when the call then has nothing to do.
    strat.config["len_max"] = "60.0";
    EXPECT_THROW(strat.calc_trends_quad(pairs), StratConfigError);
    // A missing len_min throws std::out_of_range, as a keyed lookup would.
    strat.config.erase("len_min");
    EXPECT_THROW(strat.calc_trends_quad(pairs), std::out_of_range);
    strat.config["len_min"] = "20";
    strat.config["len_max"] = "60";
    PairDict none;
    // An empty dictionary has no first pair to take the time stamp from and throws
    // std::out_of_range.
    EXPECT_THROW(strat.calc_trends_quad(none), std::out_of_range);
    TradeQuadRegStrategy no_table;
    no_table.strat_loadconfigdict(testhelp::quadreg_config());
    EXPECT_THROW(no_table.calc_trends_quad(pairs), std::logic_error);
    EXPECT_TRUE(no_table.pairdata.empty());

    // A pair that fails keeps the throttle time, so the next call computes again.
    strat.strat_clearstrat();
    pairs.insert({"NEW/BTC", std::make_shared<VTPair>("NEW/BTC", 0, nlohmann::json::object())});
    EXPECT_THROW(strat.calc_trends_quad(pairs), std::out_of_range);
    EXPECT_EQ(strat.last_trendcheck_quad, 0);
    EXPECT_TRUE(strat.strat_getpairdata("LTC/BTC")->trend_q.has_value()) << "pairs before it keep their results";
}

// ---- Trend file ----

class TrendFile : public ::testing::Test {
protected:
    // The fake clock is installed for the fixture's lifetime, so every file name carries that one
    // time. Each test gets its own directory, named after the test, which is wiped before and
    // after.
    TrendFile() : clock(1700000000.0), scoped(clock) {
        dir = std::filesystem::temp_directory_path() /
              ("quadreg_trendfile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~TrendFile() override { std::filesystem::remove_all(dir); }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    FakeClock clock;  // 2023-11-14 22:13:20 UTC
    ScopedClock scoped;
    std::filesystem::path dir;
};

TEST_F(TrendFile, RecordsSortedByPairName) {
    PairDict pairs;
    PairDataMap data;
    // Each pair gets a two-candle series and a record holding the given trend_q. The fields are in
    // the order trend, r2, len, trend2, curvature.
    auto add = [&](const std::string& name, TrendQuad q) {
        pairs.insert({name, pair_of(name, {1.0, 2.0})});
        data.insert({name, std::make_shared<StratPairData>()});
        data.at(name)->trend_q = q;
    };
    add("XRP/BTC", {1e-05, 1.0, 12, 9.0, 9.0});
    add("ETH/BTC", {0.25, 0.9, 48, 0.3, 0.1});
    add("BTC/USDT", {-0.5, 0.0, 0, 0.0, 0.0});
    add("ADA/BTC", {0.0, 0.75, 8, 0.0, 0.0});
    // The time stamp is inserted before ".csv", so "cointrends.csv" becomes
    // "cointrends.20231114_221320.csv".
    quadreg::vt_writetrendfile(pairs, data, (dir / "cointrends.csv").string());
    EXPECT_EQ(files(), (std::vector<std::string>{"cointrends.20231114_221320.csv"}));
    // Rows are sorted by pair name and end in "\r\n". Only trend, len and r2 are written. Whole
    // numbers keep a ".0", and 1e-05 stays in exponent form.
    EXPECT_EQ(file_text(dir / "cointrends.20231114_221320.csv"),
              "coinpair,trend,len,r2\r\n"
              "ADA/BTC,0.0,8,0.75\r\n"
              "BTC/USDT,-0.5,0,0.0\r\n"
              "ETH/BTC,0.25,48,0.9\r\n"
              "XRP/BTC,1e-05,12,1.0\r\n");

    // Within the same second the later file replaces the earlier one.
    data.at("ETH/BTC")->trend_q->trend = 2.5;
    quadreg::vt_writetrendfile(pairs, data, (dir / "cointrends.csv").string());
    EXPECT_EQ(files().size(), 1u);
    EXPECT_NE(file_text(dir / "cointrends.20231114_221320.csv").find("ETH/BTC,2.5,48,0.9\r\n"), std::string::npos);

    // A pair without "trend_q": no file at all.
    clock.advance(1.0);
    data.at("ADA/BTC")->trend_q.reset();
    EXPECT_THROW(quadreg::vt_writetrendfile(pairs, data, (dir / "cointrends.csv").string()), std::out_of_range);
    data.erase("ADA/BTC");
    EXPECT_THROW(quadreg::vt_writetrendfile(pairs, data, (dir / "cointrends.csv").string()), std::out_of_range);
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(TrendFile, FileNames) {
    const PairDict none;
    // Every ".csv" in the name receives the stamp, as "a.csv.b.csv" shows. A name without ".csv"
    // is kept unchanged. With no pairs, only the header line is written.
    quadreg::vt_writetrendfile(none, {}, (dir / "a.csv.b.csv").string());
    quadreg::vt_writetrendfile(none, {}, (dir / "trends").string());
    EXPECT_EQ(files(), (std::vector<std::string>{"a.20231114_221320.csv.b.20231114_221320.csv", "trends"}));
    EXPECT_EQ(file_text(dir / "trends"), "coinpair,trend,len,r2\r\n") << "no pairs: the header alone";
    // A directory that does not exist makes the write throw std::runtime_error.
    EXPECT_THROW(quadreg::vt_writetrendfile(none, {}, (dir / "missing" / "cointrends.csv").string()),
                 std::runtime_error);

    // The strategy's own name is written into the working directory.
    const auto cwd = std::filesystem::current_path();
    // The default name "cointrends.csv" is relative, so the working directory is switched to the
    // test directory for the write and then restored.
    std::filesystem::current_path(dir);
    quadreg::vt_writetrendfile(none, {}, TradeQuadRegStrategy().csvtrendfile);
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::exists(dir / "cointrends.20231114_221320.csv"));
}

TEST_F(TrendFile, WrittenByEveryComputationAtLevel7) {
    TradeQuadRegStrategy strat;
    strat.strat_loadconfigdict(testhelp::quadreg_config());
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.strat_getcrontab();
    strat.csvtrendfile = (dir / "cointrends.csv").string();
    PairDict pairs;
    // The scripted values fill the search entries at the newest candle for bounds 20 .. 60, so the
    // computation answers from them without fitting any window. Judged by the file below, the
    // first field lands as r2, the second as trend and the fourth as len.
    const std::vector<std::pair<const char*, const char*>> scripted = {
        {"XRP/BTC", "0.5,-0.125,-0.25,40,1.5"}, {"BTC/USDT", "0.875,0.0625,0.0,20,-3.0"}};
    for (const auto& [name, value] : scripted) {
        pairs.insert({name, pair_of(name, testhelp::mix_series(100))});
        strat.cache[name].insert_or_assign("qs_" + std::to_string(ts_of(99)) + "_20_60", value);
    }
    // Debug level 6 computes but writes no file.
    strat.setdebug(6);
    strat.calc_trends_quad(pairs);
    EXPECT_TRUE(files().empty()) << "below level 7";

    strat.setdebug(7);
    // The stamp is reset so that the same candle computes again, this time at level 7.
    strat.last_trendcheck_quad = 0;
    strat.calc_trends_quad(pairs);
    EXPECT_EQ(file_text(dir / "cointrends.20231114_221320.csv"),
              "coinpair,trend,len,r2\r\nBTC/USDT,0.0625,20,0.875\r\nXRP/BTC,-0.125,40,0.5\r\n");
    // Sixty seconds later the candle is unchanged, so the throttle skips the call. A write would
    // have produced a second file under a new name.
    clock.advance(60.0);
    strat.calc_trends_quad(pairs);
    EXPECT_EQ(files().size(), 1u) << "a skipped call writes none";
}

// ---- Range coins ----

TEST_F(QuadRegTrends, RangeCoinTrends) {
    // The range coins are separated by spaces. The lowercase "xrp/btc" still finds XRP/BTC, which
    // gets a trend_l below. ADA/BTC has no pair and yields one warning, both on the console and in
    // the log.
    strat.strat_setrangecoins("ETH/BTC xrp/btc LTC/BTC ADA/BTC");
    testhelp::LogLines logs("vtstrat_quadreg");
    RangeTrends r;
    const std::string out = console_of([&] { r = strat.calc_rangetrends(pairs); });
    EXPECT_EQ(out, "warning in calc_rangetrends(): rangecoin 'ADA/BTC' not found in exchange coin pairs!\n");
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"WARNING warning in calc_rangetrends(): rangecoin 'ADA/BTC' not "
                                                      "found in exchange coin pairs!"}));
    expect_near_rel(r.trend_all_long, -0.2949470444934448, "long");
    expect_near_rel(r.trend_all_long_r2, 0.7530838671046562, "long r2");
    expect_near_rel(r.trend_all_short, -0.376917864578662, "short");
    expect_near_rel(r.trend_all_short_r2, 0.4882845167247529, "short r2");
    // ETH keeps its long result; XRP's short trend drops below -0.3 with an r2 above 0.2;
    // LTC's short r2 beats its long one.
    const TrendLin eth = *strat.strat_getpairdata("ETH/BTC")->trend_l;
    expect_near_rel(eth.trend, 0.0486176586879163, "ETH");
    // A length of 56 comes from the long search over 20 .. 60. The lengths 8 and 12 for XRP and
    // LTC come from the short search.
    EXPECT_EQ(eth.len, 56);
    const TrendLin xrp = *strat.strat_getpairdata("XRP/BTC")->trend_l;
    expect_near_rel(xrp.trend, -0.39914330218068533, "XRP");
    EXPECT_EQ(xrp.len, 8);
    const TrendLin ltc = *strat.strat_getpairdata("LTC/BTC")->trend_l;
    expect_near_rel(ltc.r2, 0.9988006442737144, "LTC");
    EXPECT_EQ(ltc.len, 12);
    // BTC/USDT is not in the range text, so it gets no pair data.
    EXPECT_EQ(strat.strat_getpairdata("BTC/USDT"), nullptr);
    EXPECT_TRUE(strat.cache.empty()) << "caching is off";
}

TEST_F(QuadRegTrends, MeanLinearTrendsOfTheRangeText) {
    strat.strat_loadconfigdict({{"cache_enable", "yes"}});
    strat.strat_setrangecoins("ETH/BTC LTC/BTCX");  // LTC/BTC is part of LTC/BTCX
    // The two results are the long and the short mean linear trend of the pairs the range text
    // names.
    const auto [trend_all, trend_all_short] = strat.calc_trends_lin(pairs);
    expect_near_rel(trend_all, -0.3606428695234635, "long");
    expect_near_rel(trend_all_short, -0.36580514577765044, "short");
    // All four pairs get a cache, so every pair is searched, including XRP/BTC and BTC/USDT, which
    // the text does not name. Yet no pair data is stored.
    EXPECT_EQ(strat.cache.size(), 4u) << "every pair is searched";
    EXPECT_TRUE(strat.pairdata.empty());

    strat.strat_setrangecoins("ADA/BTC");
    // When no pair matches the range text, both means are 0.0.
    const auto none = strat.calc_trends_lin(pairs);
    EXPECT_EQ(none.first, 0.0);
    EXPECT_EQ(none.second, 0.0);
}

}  // namespace
}  // namespace vt
