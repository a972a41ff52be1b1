// Time arithmetic of the run and the CSV line form.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "platform/csv/csv.hpp"
#include "platform/text/numbers.hpp"
#include "vtbot/schedule.hpp"

namespace vt {
namespace {

// 2023-11-14 00:00:00 UTC
constexpr std::int64_t kDay = 1699920000;
constexpr std::int64_t H = 3600;

TEST(VtbotSchedule, FirstCheckTimes) {
    struct Case {
        std::int64_t now;
        std::int64_t hour;  // -1: key absent
        std::int64_t candleseconds;
        std::int64_t expected;
    };
    const Case cases[] = {
        {kDay + 5 * H + 600, 6, H, kDay + 6 * H},            // later today
        {kDay + 7 * H, 6, H, kDay + 30 * H},                 // passed: tomorrow
        {kDay + 6 * H, 6, H, kDay + 6 * H},                  // exactly now: due at once
        {kDay + 7 * H, 30, H, kDay + 30 * H},                // 30h: no further shift
        {kDay + 10 * H + 1200, -1, H, kDay + 10 * H},        // 1h candles: start of the candle
        {kDay + 9 * H + 600, -1, 4 * H, kDay + 11 * H},      // 4h candles: candle start + 3h
        {kDay + 9 * H + 600, -1, 86400, kDay + 23 * H},      // 1d candles
        {kDay + 10 * H + 1200, -1, 300, kDay + 9 * H + 1500},    // short candles: one candle later only
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::first_check_time(c.now, c.hour, c.candleseconds), c.expected)
            << c.now << " " << c.hour << " " << c.candleseconds;
    // 24 gives the next day's 00:00, as 0 does once the day's 00:00 has passed.
    for (std::int64_t now : {kDay + 1, kDay + 5 * H + 600, kDay + 23 * H + 3599}) {
        EXPECT_EQ(schedule::first_check_time(now, 24, H), kDay + 24 * H) << now;
        EXPECT_EQ(schedule::first_check_time(now, 0, H), kDay + 24 * H) << now;
    }
    // An hour whose time does not fit in 64 bits is an error, not a wrapped time.
    for (std::int64_t hour : {INT64_MAX / 3600 + 1, INT64_MAX / 3600, INT64_MIN / 3600 - 1})
        EXPECT_THROW(schedule::first_check_time(kDay, hour, H), std::overflow_error) << hour;
}

TEST(VtbotSchedule, FirstStratCheckText) {
    EXPECT_EQ(schedule::parse_firststratcheck("7h"), 7);
    EXPECT_EQ(schedule::parse_firststratcheck("7"), 7);
    EXPECT_EQ(schedule::parse_firststratcheck("h7h"), 7);
    EXPECT_EQ(schedule::parse_firststratcheck("-1h"), -1);
    for (const char* bad : {"7H", "7.0", "", "h", "seven"})
        EXPECT_THROW(schedule::parse_firststratcheck(bad), ParseError) << bad;
}

TEST(VtbotSchedule, NextStopLossTimeIsTheNextBoundaryPlusTheWait) {
    const std::int64_t now = kDay + 12 * H + 45;
    EXPECT_EQ(schedule::next_stoploss_time(now, H, 31), kDay + 13 * H + 31);
    EXPECT_EQ(schedule::next_stoploss_time(now, H, 60), kDay + 13 * H + 60);
    EXPECT_EQ(schedule::next_stoploss_time(kDay + 13 * H, H, 31), kDay + 14 * H + 31);
}

TEST(VtbotSchedule, CandleWindowEndsWithTheRunningCandle) {
    // 22:15:23 UTC with 1h candles and 100 candles.
    auto w = schedule::candle_window(kDay + 22 * H + 923, H, 100);
    EXPECT_EQ(w.endtime, kDay + 23 * H);
    EXPECT_EQ(w.starttime, kDay + 23 * H - 100 * H);
    // On a boundary the candle that has just begun is the newest one.
    w = schedule::candle_window(kDay + 22 * H, H, 10);
    EXPECT_EQ(w.endtime, kDay + 23 * H);
    EXPECT_EQ(schedule::candle_start(-1, 4), -4);
    // A candle count from the strategy's configuration too large for 64-bit times.
    EXPECT_THROW(schedule::candle_window(kDay, H, INT64_MAX / H + 1), std::overflow_error);
    EXPECT_THROW(schedule::candle_window(kDay, H, INT64_MIN / H), std::overflow_error);
}

TEST(VtbotCsv, FieldsAreQuotedOnlyWhenNeededAndLinesEndWithCrLf) {
    EXPECT_EQ(csv_line({"time", "date", "equity"}), "time,date,equity\r\n");
    EXPECT_EQ(csv_line({"a,b", "say \"hi\"", "x\ny", "plain"}), "\"a,b\",\"say \"\"hi\"\"\",\"x\ny\",plain\r\n");
    EXPECT_EQ(csv_line({"ETH $2  XRP $4  "}), "ETH $2  XRP $4  \r\n");
}

}  // namespace
}  // namespace vt

// The sample configuration at the repository root holds every key that the bot reads, and the
// sample secrets file replaces every placeholder.
#include <fstream>
#include <iterator>

#include "platform/ini/ini.hpp"
#include "vthelper/config.hpp"

namespace vt {
namespace {

TEST(VtbotSampleConfiguration, HoldsEveryKeyTheBotReads) {
    const std::string root = std::string(VT_SOURCE_ROOT) + "/";
    IniData config = read_ini_file(root + "vtbot.ini");
    IniData secrets = read_ini_file(root + "vtbot-secrets.ini.sample");
    const std::vector<std::pair<std::string, std::vector<std::string>>> required = {
        {"common",
         {"strategy", "trademode", "botlog", "equity_csv", "dustlimit_usdt", "startbalance_usdt", "rangelist",
          "volume_min", "price_min", "use_secrets", "file_secrets"}},
        {"exchange",
         {"exchange", "market", "apikey", "apisecret", "apipassphrase", "cryptocompare", "cryptocompare_key",
          "maxspread", "waittime", "whitelist", "blacklist"}},
        {"telegram",
         {"use_telegram", "name_telegram", "telegram.bottoken", "telegram.chatid", "telegram.adminid",
          "remotecontrol", "use_uc_symbols"}},
        {"database", {"dbfile"}},
        {"debug",
         {"debug_vthelper", "debug_vtbot", "debug_vtexchange", "debug_vtdatabase", "debug_vttelegram",
          "debug_vtpairs"}},
    };
    for (const auto& [section, keys] : required) {
        ASSERT_TRUE(config.contains(section)) << section;
        for (const auto& key : keys) EXPECT_TRUE(config.at(section).contains(key)) << section << " " << key;
    }
    EXPECT_EQ(config.at("common").at("trademode"), "paper");
    const std::string strategy = config.at("common").at("strategy");
    ASSERT_TRUE(config.contains(strategy));
    for (const char* key : {"candle_length", "check_every4buy", "check_every4sell", "len_max"})
        EXPECT_TRUE(config.at(strategy).contains(key)) << key;

    cfg_mergesecrets(config, secrets);
    for (const auto& [section, entries] : config)
        for (const auto& [key, value] : entries) EXPECT_NE(value.rfind("secret", 0), 0u) << section << " " << key;
}

// The comment on the quadratic-regression coin limits tells what a limit of 0 does: no buys,
// and the pair switch, which runs only then, sells the weak coin without buying the better one.
TEST(VtbotSampleConfiguration, QuadRegCoinLimitCommentTellsWhatZeroDoes) {
    std::ifstream file(std::string(VT_SOURCE_ROOT) + "/vtbot.ini");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t section = text.find("\n[quadreg]\n");
    ASSERT_NE(section, std::string::npos);
    const std::size_t key = text.find("\nbull_trend = ", section);
    ASSERT_NE(key, std::string::npos);
    const std::size_t begin = text.rfind("\n# Bull market:", key);
    ASSERT_TRUE(begin != std::string::npos && begin > section);
    const std::string comment = text.substr(begin, key - begin);
    EXPECT_NE(comment.find("With bull_maxcoins = 0 nothing is bought"), std::string::npos) << comment;
    EXPECT_NE(comment.find("only then\n# the pair switch runs"), std::string::npos) << comment;
    EXPECT_NE(comment.find("but that better coin is not bought"), std::string::npos) << comment;
    EXPECT_EQ(comment.find("switched for a better one"), std::string::npos) << comment;
}

}  // namespace
}  // namespace vt
