// Strategy configuration: merging, the cache flag, value conversions, range coins and the
// parameter file loader with secrets.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "vtstrat_base/tests/test_strategy.hpp"

namespace {

using vt::ConfigValue;
using vt::StratConfig;
using vt::testing::TestStrategy;

// Merging adds keys that are new at the end and replaces keys that exist where they stand. Here
// the first load gives len_max, sl_loss; the second replaces sl_loss in second place and appends
// equity, so the order is len_max, sl_loss, equity.
TEST(StratConfig, MergeKeepsValuesAndOrder) {
    TestStrategy strat;
    // to_stratconfig turns the INI pairs into text values, which is why len_max is checked as a
    // string below.
    strat.strat_loadconfigdict(vt::to_stratconfig(vt::IniSection{{"len_max", "48"}, {"sl_loss", "-5"}}));
    StratConfig runtime;
    runtime["equity"] = 1234.5;
    runtime["sl_loss"] = -5.0;
    // sl_loss already exists, so it keeps its place and only its value changes from the text "-5"
    // to the number -5.0.
    strat.strat_loadconfigdict(runtime);

    std::vector<std::string> keys;
    for (const auto& [key, value] : strat.config) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"len_max", "sl_loss", "equity"}));
    EXPECT_TRUE(strat.config.at("len_max").is_string());
    EXPECT_TRUE(strat.config.at("sl_loss").is_number_float()) << "a number stays a number";
    EXPECT_EQ(vt::cfg_float(strat.config, "sl_loss"), -5.0);

    // Loading the text again replaces the number with a string; cfg_float reads both forms to the
    // same -5.0.
    strat.strat_loadconfigdict(vt::to_stratconfig(vt::IniSection{{"sl_loss", "-5"}}));
    EXPECT_TRUE(strat.config.at("sl_loss").is_string());
    EXPECT_EQ(vt::cfg_float(strat.config, "sl_loss"), -5.0) << "text and number read the same";

    // An empty merge leaves all three keys, so a load adds and overwrites but never clears.
    strat.strat_loadconfigdict(StratConfig{});
    EXPECT_EQ(strat.config.size(), 3u);
}

// Only the exact lower-case text "yes" turns the cache flag on; other case, a trailing space, the
// boolean true and the number 1 all give 0.
TEST(StratConfig, CacheFlagFollowsTheMergedConfiguration) {
    struct Case {
        ConfigValue value;
        int expected;
    };
    const std::vector<Case> cases = {
        {"yes", 1}, {"Yes", 0}, {"YES", 0}, {"no", 0}, {true, 0}, {1, 0}, {"yes ", 0},
    };
    // Each case uses a fresh strategy, so a flag set by one case cannot carry into the next.
    for (const auto& c : cases) {
        TestStrategy strat;
        StratConfig dict;
        dict["cache_enable"] = c.value;
        strat.strat_loadconfigdict(dict);
        // dump() prints the value so a failing case can be told apart.
        EXPECT_EQ(strat.cache_enabled, c.expected) << c.value.dump();
    }

    // The remaining steps share one strategy, so their order matters: the flag is forced to 1
    // first, and the empty merge must then bring it back to 0.
    TestStrategy strat;
    strat.cache_enabled = 1;
    // The merged configuration has no cache_enable, so the flag is 0 whatever it was before.
    strat.strat_loadconfigdict(StratConfig{});
    EXPECT_EQ(strat.cache_enabled, 0) << "absent means off";

    StratConfig section;
    section["cache_enable"] = "yes";
    // After this merge the configuration holds cache_enable "yes", so the flag becomes 1.
    strat.strat_loadconfigdict(section);
    StratConfig runtime;
    runtime["equity"] = 100.0;
    runtime["balance_usdt"] = 50.0;
    runtime["startbalance_usdt"] = 100.0;
    runtime["dustlimit_usdt"] = 1.0;
    // The run-time dictionary has no cache_enable, but the merged configuration still carries
    // "yes" from the earlier load, so the flag stays 1.
    strat.strat_loadconfigdict(runtime);
    EXPECT_EQ(strat.cache_enabled, 1) << "run-time values leave the flag";
    StratConfig off;
    off["cache_enable"] = "no";
    // Overwriting the merged value with "no" turns the flag off again.
    strat.strat_loadconfigdict(off);
    EXPECT_EQ(strat.cache_enabled, 0);
}

// cfgval_int takes integer text with surrounding spaces and integers as they are, and cuts floats
// toward zero: 3.9 gives 3 and -3.9 gives -3.
TEST(StratConfig, ValueConversions) {
    EXPECT_EQ(vt::cfgval_int(ConfigValue("4")), 4);
    EXPECT_EQ(vt::cfgval_int(ConfigValue(" -3 ")), -3);
    EXPECT_EQ(vt::cfgval_int(ConfigValue(12)), 12);
    EXPECT_EQ(vt::cfgval_int(ConfigValue(3.9)), 3);
    EXPECT_EQ(vt::cfgval_int(ConfigValue(-3.9)), -3);
    // Decimal text, trailing letters, empty text, booleans, null and infinity are each refused
    // with StratConfigError rather than converted.
    for (const ConfigValue& bad : {ConfigValue("4.0"), ConfigValue("4x"), ConfigValue(""), ConfigValue(true),
                                   ConfigValue(nullptr), ConfigValue(std::numeric_limits<double>::infinity())})
        EXPECT_THROW(vt::cfgval_int(bad, "len_max"), vt::StratConfigError) << bad.dump();

    // cfgval_float reads exponent and padded text and widens an integer, 7 giving 7.0.
    EXPECT_EQ(vt::cfgval_float(ConfigValue("1e-3")), 0.001);
    EXPECT_EQ(vt::cfgval_float(ConfigValue(" -2.5 ")), -2.5);
    EXPECT_EQ(vt::cfgval_float(ConfigValue(7)), 7.0);
    // A per cent sign makes the text unreadable here, as do letters; booleans and null are refused
    // too.
    for (const ConfigValue& bad : {ConfigValue("abc"), ConfigValue("-10%"), ConfigValue(true), ConfigValue(nullptr)})
        EXPECT_THROW(vt::cfgval_float(bad), vt::StratConfigError) << bad.dump();

    // The boolean true is not "yes", in line with the cache flag cases above.
    EXPECT_TRUE(vt::cfgval_isyes(ConfigValue("yes")));
    EXPECT_FALSE(vt::cfgval_isyes(ConfigValue(true)));
    EXPECT_EQ(vt::cfgval_text(ConfigValue("kucoin")), "kucoin");
    // cfgval_text refuses a number instead of turning it into text.
    EXPECT_THROW(vt::cfgval_text(ConfigValue(3)), vt::StratConfigError);

    // cfg_float tells two failures apart: an absent key raises std::out_of_range naming the key,
    // while a present but unreadable value raises StratConfigError with its own message.
    StratConfig config;
    config["sl_loss"] = "x";
    try {
        vt::cfg_float(config, "sl_candlecount");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "missing configuration key 'sl_candlecount'");
    }
    try {
        vt::cfg_float(config, "sl_loss");
        FAIL();
    } catch (const vt::StratConfigError& e) {
        EXPECT_STREQ(e.what(), "configuration value 'sl_loss' is not a decimal number");
    }
    // An absent switch reads as no rather than throwing.
    EXPECT_FALSE(vt::cfg_isyes(config, "sl_usage"));
}

// A text is read as a number when the value is made; the value keeps the text as written, a
// copy carries the readings and an assignment reads the new text.
TEST(StratConfig, ValuesCarryTheReadingsOfTheirText) {
    // A mebibyte of zeros before 72 makes a text of 1,048,578 characters; it must still read as 72
    // while the stored text stays exactly as written.
    const std::string padded = std::string(1 << 20, '0') + "72";
    StratConfig config;
    config["len_max"] = padded;
    // "4h" is no integer, but it reads as 14400 seconds, that is 4 × 3600.
    config["check_every4buy"] = "4h";
    config["sl_loss"] = nlohmann::ordered_json("-5.5");  // as a parameter file hands it over
    config["equity"] = 1000.0;
    // The copy is taken before any change, so the later assignments must leave its readings of the
    // old text untouched.
    const StratConfig copy = config;
    // The original and the copy must give the same readings.
    for (const StratConfig* c : {static_cast<const StratConfig*>(&config), &copy}) {
        EXPECT_EQ(c->at("len_max").text_as_int(), 72);
        EXPECT_EQ(c->at("len_max").text_as_double(), 72.0);
        EXPECT_EQ(c->at("len_max").get_ref<const std::string&>(), padded);
        EXPECT_EQ(vt::cfg_int(*c, "len_max"), 72);
        EXPECT_EQ(c->at("check_every4buy").text_as_seconds(), 14400);
        EXPECT_FALSE(c->at("check_every4buy").text_as_int().has_value());
        EXPECT_EQ(vt::cfg_float(*c, "sl_loss"), -5.5);
        // A numeric value has no text reading, yet cfg_float still reads the number itself.
        EXPECT_FALSE(c->at("equity").text_as_double().has_value()) << "a number has no text to read";
        EXPECT_EQ(vt::cfg_float(*c, "equity"), 1000.0);
    }
    // Assigning new text reads it again: "40.5" is a decimal but no whole number, so cfg_int
    // throws, while the copy still reads 72.
    config["len_max"] = "40.5";
    EXPECT_EQ(vt::cfg_float(config, "len_max"), 40.5);
    EXPECT_THROW(vt::cfg_int(config, "len_max"), vt::StratConfigError);
    EXPECT_EQ(vt::cfg_int(copy, "len_max"), 72);
    // Assigning an integer leaves no text reading, yet cfg_int reads the number 16.
    config["len_max"] = 16;
    EXPECT_EQ(vt::cfg_int(config, "len_max"), 16);
    EXPECT_FALSE(config.at("len_max").text_as_int().has_value());
}

// A value outside the range in which it means something is told with its key, its value (cut when
// long) and the range; a value that does not convert is the reader's fault, not the range's.
TEST(StratConfig, RangeFaultsNameTheKeyTheValueAndTheRange) {
    // The upper bound for "count"; the expected message for 2e12 below shows it as 1099511627776.
    constexpr double most = static_cast<double>(vt::kMaxConfigCandles);
    // The first list holds keys with a lower and an upper bound and a description used in the
    // messages; the boolean is true only for "count", the one key whose non-whole text is a
    // conversion fault. "level", in the second list, is refused only for nan.
    const vt::ConfigTable table = {
        {{"count", true, 1, most, "a count"},
         {"share", false, 0, 1, "a share"},
         {"band", false, 0, std::numeric_limits<double>::max(), "a band"},
         {"any", false, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), "a share"}},
        {{"level"}}};
    // An empty expected text means no fault of that kind.
    struct Case {
        const char* key;
        ConfigValue value;
        std::string range_fault, conversion_fault;
    };
    // Traces: "x" for count is no range fault but a conversion fault. The 72-character text ("-",
    // 70 zeros, "1") is shown as its first 64 characters, "...", and its length. "share" reports
    // -inf against its 0.0 to 1.0 range, while the keys bounded by the largest double report an
    // infinity as needing a finite number. nan is always "needs a number". "any" borrows the
    // description "a share", which shows in its messages. "level" takes -inf, and an unknown key
    // is not judged.
    const std::vector<Case> cases = {
        {"count", "1", "", ""},
        {"count", "0", "count is 0: a count needs 1 or more", ""},
        {"count", 2e12, "count is 2000000000000.0: a count needs 1099511627776 or less", ""},
        {"count", "x", "", "count is x: a count needs a whole number"},
        {"count", "-" + std::string(70, '0') + "1",
         "count is -" + std::string(63, '0') + "... (72 characters): a count needs 1 or more", ""},
        {"share", "1.5", "share is 1.5: a share needs 0.0 to 1.0", ""},
        {"share", "nan", "share is nan: a share needs a number", ""},
        {"share", "-inf", "share is -inf: a share needs 0.0 to 1.0", ""},
        {"band", "inf", "band is inf: a band needs a finite number", ""},
        {"band", "-1", "band is -1: a band needs 0.0 or more", ""},
        {"band", 5, "", ""},
        {"any", "-1e300", "", ""},
        {"any", "-inf", "any is -inf: a share needs a finite number", ""},
        {"any", "inf", "any is inf: a share needs a finite number", ""},
        {"any", "nan", "any is nan: a share needs a number", ""},
        {"level", "nan", "level is nan: a threshold needs a number", ""},
        {"level", "-inf", "", ""},
        {"other", "-1", "", ""},
    };
    for (const Case& c : cases) {
        // Each case is a one-key configuration, so each message belongs to that key alone.
        const StratConfig config{{c.key, c.value}};
        EXPECT_EQ(vt::config_range_faults(config, table), c.range_fault) << c.key << " " << c.value.dump();
        EXPECT_EQ(vt::config_conversion_faults(config, table), c.conversion_fault) << c.key << " " << c.value.dump();
    }
    // Faults of several keys are joined with "; " in the configuration's order.
    EXPECT_EQ(vt::config_range_faults({{"count", "0"}, {"share", "2"}}, table),
              "count is 0: a count needs 1 or more; share is 2: a share needs 0.0 to 1.0");
}

// The stop loss that the strategies inherit reads sl_candlecount only when it runs, with
// sl_usage "yes", and then the newest sl_candlecount + 1 candles of a pair: a pair holds
// len_max + 1 of them in a backtest step and len_max in the bot. A value that is no whole number
// is refused wherever it stands, and sl_usage takes only yes or no.
TEST(StratConfig, StopLossCountsAreJudgedWhereTheStopLossRuns) {
    struct Case {
        StratConfig values;
        std::string fault;                      // strat_configfault
        std::string backtest_fault, bot_fault;  // strat_candlefault
    };
    // The shared middle of the candle-fault messages.
    const std::string read = ": the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, which holds ";
    // With len_max 24, a backtest step holds 25 candles, so sl_candlecount + 1 ≤ 25 allows up to
    // 24, and the bot holds 24, allowing up to 23. So 24 fails only in the bot and 25 fails in
    // both. A count of 0 fails only with sl_usage yes, while "x" fails either way.
    const std::vector<Case> cases = {
        {{{"sl_usage", "yes"}, {"sl_candlecount", "0"}, {"len_max", "24"}},
         "sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more", "", ""},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "x"}},
         "sl_candlecount is x: the stop loss's mean of candle-to-candle changes needs a whole number", "", ""},
        {{{"sl_usage", "no"}, {"sl_candlecount", "x"}, {"len_max", "24"}},
         "sl_candlecount is x: the stop loss's mean of candle-to-candle changes needs a whole number", "", ""},
        {{{"sl_usage", "no"}, {"sl_candlecount", "0"}, {"len_max", "24"}}, "", "", ""},
        {{{"sl_usage", "YES"}, {"sl_candlecount", "0"}, {"len_max", "24"}}, "sl_usage is YES: a switch takes yes or no",
         "", ""},
        {{{"sl_candlecount", "0"}}, "", "", ""},  // a value alone: judged with its sl_usage
        {{{"sl_usage", "yes"}, {"sl_candlecount", "23"}, {"len_max", "24"}}, "", "", ""},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "24"}, {"len_max", "24"}},
         "",
         "",
         "sl_candlecount is 24" + read +
             "24 in the bot (its candle window, the look-back of len_max 24), so sl_candlecount can be 23 at most"},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "25"}, {"len_max", "24"}},
         "",
         "sl_candlecount is 25" + read +
             "25 in a backtest step (the look-back of len_max 24 and the step's candle), so sl_candlecount can be 24 "
             "at most",
         "sl_candlecount is 25" + read +
             "24 in the bot (its candle window, the look-back of len_max 24), so sl_candlecount can be 23 at most"},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "25"}}, "", "", ""},  // without a look-back nothing to judge
    };
    // One strategy serves all cases; the values are passed to each call rather than loaded.
    TestStrategy strat;
    for (const Case& c : cases) {
        // The dumped values name a failing case.
        const std::string name = ConfigValue(c.values).dump();
        EXPECT_EQ(strat.strat_configfault(c.values), c.fault) << name;
        EXPECT_EQ(strat.strat_candlefault(c.values, vt::CandleHolder::backtest), c.backtest_fault) << name;
        EXPECT_EQ(strat.strat_candlefault(c.values, vt::CandleHolder::bot), c.bot_fault) << name;
    }
}

// Every key that the strategy reads is judged in the form it is read in, wherever it stands:
// a switch takes only yes or no, a number must be one (also where this run does not read it),
// a check interval must suit the candle length.
TEST(StratConfig, ValuesTakeTheFormsOfTheirKeys) {
    struct Case {
        StratConfig values;
        std::string fault;
    };
    const std::string yesno = ": a switch takes yes or no";
    // Switches take only the lower-case texts yes and no, so "true", "1", "Yes", empty text and
    // JSON true are refused. Plain text that is no number gets "it needs a number", while nan gets
    // the threshold wording. A check interval needs a unit and must be a whole multiple of the
    // candle length: 90m with 1h candles and 0h both fail. Alone, it passes. A reinvest share out
    // of range is no fault because its readers hold it within 0 to 50. Only -inf% fails.
    const std::vector<Case> cases = {
        {{{"sl_usage", "yes"}}, ""},
        {{{"sl_usage", "no"}}, ""},
        {{{"sl_usage", "true"}}, "sl_usage is true" + yesno},
        {{{"sl_usage", "1"}}, "sl_usage is 1" + yesno},
        {{{"sl_usage", "Yes"}}, "sl_usage is Yes" + yesno},
        {{{"sl_usage", "ja"}}, "sl_usage is ja" + yesno},
        {{{"sl_usage", ""}}, "sl_usage is " + yesno},
        {{{"sl_usage", true}}, "sl_usage is true" + yesno},  // a parameter file's true
        {{{"cache_enable", "YES"}}, "cache_enable is YES" + yesno},
        {{{"sl_useatr", "on"}}, "sl_useatr is on" + yesno},
        {{{"sl_factor", "abc"}}, "sl_factor is abc: it needs a number"},
        {{{"sl_factor", "nan"}}, "sl_factor is nan: a threshold needs a number"},
        {{{"sl_skipcandles", "1.5"}},
         "sl_skipcandles is 1.5: the number of candles between two stop-loss checks needs a whole number"},
        // Thresholds: a text that is no number, and nan in the words of their range.
        {{{"market_bull_trend", "abc"}}, "market_bull_trend is abc: it needs a number"},
        {{{"market_bull_trend", "nan"}}, "market_bull_trend is nan: a threshold needs a number"},
        {{{"len_max", "abc"}},
         "len_max is abc: the longest trend window (the look-back) in candles needs a whole number"},
        {{{"candle_length", "7m"}}, "candle_length is 7m: a candle length is 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d"},
        {{{"check_every4buy", "4"}},
         "check_every4buy is 4: a check interval needs a whole number followed by m, h or d (30m, 4h, 1d)"},
        {{{"candle_length", "1h"}, {"check_every4buy", "4h"}, {"check_every4sell", "1h"}}, ""},
        {{{"candle_length", "1h"}, {"check_every4buy", "90m"}},
         "check_every4buy is 90m: the buy check runs every whole number of candles, so with candle_length 1h it needs "
         "1h or a multiple of it"},
        {{{"candle_length", "4h"}, {"check_every4sell", "1h"}},
         "check_every4sell is 1h: the sell check runs every whole number of candles, so with candle_length 4h it "
         "needs 4h or a multiple of it"},
        {{{"candle_length", "1h"}, {"check_every4sell", "0h"}},
         "check_every4sell is 0h: the sell check runs every whole number of candles, so with candle_length 1h it "
         "needs 1h or a multiple of it"},
        {{{"check_every4sell", "90m"}}, ""},  // judged with its candle length
        // reinvest: per cent with or without its sign, held within 0 .. 50 by its readers (its form
        // is judged by the strategies that read it).
        {{{"reinvest", "20%"}}, ""},
        {{{"reinvest", "80%"}}, ""},   // held at 50
        {{{"reinvest", "-20%"}}, ""},  // held at 0
        {{{"reinvest", "-inf%"}}, "reinvest is -inf%: the reinvest share needs a finite number of per cent"},
        // A key that nothing reads is not judged here.
        {{{"sl_candlecount_x", "abc"}}, ""},
    };
    TestStrategy strat;
    // Every case goes through strat_configfault with its own values.
    for (const Case& c : cases) EXPECT_EQ(strat.strat_configfault(c.values), c.fault) << ConfigValue(c.values).dump();
}

// The keys that a run reads and the configuration lacks: those read in every run, and the stop
// loss's where it runs.
TEST(StratConfig, MissingKeysAreToldWithWhatReadsThem) {
    TestStrategy strat;
    StratConfig values;
    // Every key marked as always needed gets "1", so only the stop loss keys can be missing below.
    for (const vt::ConfigKey& entry : strat.strat_configkeys())
        if (entry.need == vt::KeyNeed::always) values.insert_or_assign(std::string(entry.key), ConfigValue("1"));
    // With sl_usage no, the stop loss keys are not needed, so nothing is reported missing.
    values.insert_or_assign("sl_usage", ConfigValue("no"));
    EXPECT_EQ(strat.strat_missingfault(values, vt::CandleHolder::backtest), "");
    // With yes, four stop-loss keys are missing and are listed with "and" before the last one.
    values.insert_or_assign("sl_usage", ConfigValue("yes"));
    EXPECT_EQ(strat.strat_missingfault(values, vt::CandleHolder::backtest),
              "sl_candlecount, sl_loss, sl_side_tp and sl_side_sl are missing: the stop loss (sl_usage yes) reads "
              "them");
    values.insert_or_assign("sl_candlecount", ConfigValue("10"));
    values.insert_or_assign("sl_loss", ConfigValue("-5"));
    values.insert_or_assign("sl_side_sl", ConfigValue("-5"));
    // Three of the four stop-loss keys are now present and len_max is removed, so two groups are
    // reported, the always-read key first and the stop loss key second. They are joined by "; ",
    // each in the singular.
    values.erase("len_max");
    EXPECT_EQ(strat.strat_missingfault(values, vt::CandleHolder::backtest),
              "len_max is missing: every run of the strategy reads it; sl_side_tp is missing: the stop loss (sl_usage "
              "yes) reads it");
    // With an empty configuration in the bot the list is long, so only its first 120 characters
    // are compared.
    EXPECT_EQ(strat.strat_missingfault({}, vt::CandleHolder::bot).substr(0, 120),
              "candle_length, check_every4buy, check_every4sell, len_min, len_max, len_short_min, len_short_max, "
              "trend_short_min_r2, tr");
    // The list is cut after a number of keys and ends with a count of the rest, here 3.
    EXPECT_NE(strat.strat_missingfault({}, vt::CandleHolder::bot).find(" and 3 more are missing"), std::string::npos);
}

// Keys marked for a backtest's files keep their place, form and need.
TEST(StratConfig, InFilesMarksEntriesWhereTheyStand) {
    // in_files marks the named keys in a copy of the stop loss keys; the unknown name
    // "no_such_key" is ignored, so size and order stay the same.
    const vt::ConfigKeys marked = vt::in_files(vt::stoploss_config_keys(), {"sl_useatr", "sl_loss", "no_such_key"});
    const vt::ConfigKeys& base = vt::stoploss_config_keys();
    ASSERT_EQ(marked.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i) {
        EXPECT_EQ(marked[i].key, base[i].key);
        EXPECT_EQ(marked[i].form, base[i].form) << marked[i].key;
        EXPECT_EQ(marked[i].need, base[i].need) << marked[i].key;
        // Only the two named keys are marked; form and need are copied unchanged.
        EXPECT_EQ(marked[i].in_files, marked[i].key == "sl_useatr" || marked[i].key == "sl_loss") << marked[i].key;
    }
}

// nearest_key suggests a known key for a misspelling: two swapped letters, one dropped letter or
// one added letter count as near.
TEST(StratConfig, NearestKnownKey) {
    const std::vector<std::string_view> known = {"zip_logcsv", "sl_loss", "sl_loss_bull", "fees", "strategy"};
    EXPECT_EQ(vt::nearest_key("zip_logscv", known), "zip_logcsv");  // two letters swapped
    EXPECT_EQ(vt::nearest_key("sl_los", known), "sl_loss");
    EXPECT_EQ(vt::nearest_key("fee", known), "fees");
    EXPECT_EQ(vt::nearest_key("stratgey", known), "strategy");
    // An exact match, a key far from all, a two-letter key two edits away and a 300-character key
    // get no suggestion.
    EXPECT_EQ(vt::nearest_key("sl_loss", known), std::nullopt);  // known itself
    EXPECT_EQ(vt::nearest_key("volume", known), std::nullopt);
    EXPECT_EQ(vt::nearest_key("fe", known), std::nullopt);  // two letters away and only two long
    EXPECT_EQ(vt::nearest_key(std::string(300, 'x'), known), std::nullopt);
}

// The coin list is upper-cased with its spaces kept as they are, including leading and trailing
// ones; empty text stays empty.
TEST(StratConfig, RangeCoinsAreUpperCased) {
    TestStrategy strat;
    strat.strat_setrangecoins("eth/btc xrp/btc");
    EXPECT_EQ(strat.rangecoins.value(), "ETH/BTC XRP/BTC");
    strat.strat_setrangecoins("  ada/btc  ");
    EXPECT_EQ(strat.rangecoins.value(), "  ADA/BTC  ");
    strat.strat_setrangecoins("");
    EXPECT_EQ(strat.rangecoins.value(), "");
}

// Parameter files in a temporary folder; the clock is faked so the failure wait takes no time.
class ParameterFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so tests and concurrent runs
        // do not share files.
        dir_ = std::filesystem::temp_directory_path() /
               ("vtstrat_base_test_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // The folder and every file written in it are removed after each test.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& text) {
        const auto path = (dir_ / name).string();
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the path is returned.
        std::ofstream(path) << text;
        return path;
    }

    // Loads and returns the console output; `exit_status` gets the exit request's status or -1.
    std::string load(TestStrategy& strat, const std::string& path, int& exit_status) {
        // -1 stays when no exit is requested; standard output is captured for the whole load.
        exit_status = -1;
        ::testing::internal::CaptureStdout();
        try {
            strat.strat_loadconfigfile(path);
        } catch (const vt::ProgramExit& e) {
            exit_status = e.status();
        }
        // The exception is caught inside, so the capture is always ended and its text returned.
        return ::testing::internal::GetCapturedStdout();
    }

    std::filesystem::path dir_;
    vt::FakeClock clock_;
    // Installs clock_ for the fixture's lifetime; being declared after clock_, it is built after
    // it and destroyed before it.
    vt::ScopedClock scoped_{clock_};
};

// Loading a file replaces the whole configuration: the earlier equity is gone. # starts a comment
// outside text. The file's key order and its array are kept.
TEST_F(ParameterFile, LoadsWithCommentsAndReplacesTheConfiguration) {
    TestStrategy strat;
    StratConfig earlier;
    earlier["equity"] = 100.0;
    earlier["cache_enable"] = "no";
    strat.strat_loadconfigdict(earlier);
    // The flag is set to 0 by hand, so the check below shows that the file's "yes" does not turn
    // it on.
    strat.cache_enabled = 0;
    const auto path = write("params.json",
                            "# parameters of the test strategy\n"
                            "{\n"
                            "  \"len_max\": 48,   # candles\n"
                            "  \"sl_loss\": \"-10\",\n"
                            "  \"cache_enable\": \"yes\",\n"
                            "  \"flags\": [1, 2]\n"
                            "}\n");
    int status = 0;
    const std::string out = load(strat, path, status);
    // -1 means no exit was requested, and the load printed nothing.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(strat.config.size(), 4u);
    EXPECT_FALSE(strat.config.contains("equity")) << "earlier values are gone";
    EXPECT_EQ(vt::cfg_int(strat.config, "len_max"), 48);
    EXPECT_TRUE(strat.config.at("flags").is_array());
    EXPECT_EQ(strat.cache_enabled, 0) << "the file does not touch the cache flag";
    EXPECT_EQ(strat.config.begin()->first, "len_max");
}

TEST_F(ParameterFile, SubstitutesSecretsWhenAsked) {
    // The secrets live under "common" with lower-case keys: "secret_key" is found, "secret_Other"
    // cannot match a lower-cased lookup.
    const auto secrets = write("secrets.json", "{ \"common\": { \"secret_key\": \"abc123\", \"secret_Other\": \"x\" } }\n");
    struct Case {
        std::string use_secrets;  // JSON text of the member, or empty for none
        bool substituted;
        bool unknown_type_line;
    };
    // The text "1" substitutes quietly, while the number 1 substitutes and also prints the
    // unknown-type line. Nothing is substituted for 0, "0" or an absent member. The line is
    // expected only where substitution happens, so 0 and false print none.
    const std::vector<Case> cases = {
        {"1", true, true}, {"\"1\"", true, false}, {"0", false, true}, {"\"0\"", false, false}, {"", false, false},
        // A number is cut toward zero; true counts as 1 and false as 0.
        {"1.5", true, true}, {"true", true, true}, {"false", false, true},
    };
    for (const auto& c : cases) {
        TestStrategy strat;
        std::string text = "{ \"apikey\": \"secret_Key\", \"other\": \"secret_Other\"";
        if (!c.use_secrets.empty()) text += ", \"use_secrets\": " + c.use_secrets;
        // Without substitution the secrets file is never read: point at a missing one then.
        text += ", \"file_secrets\": \"" + (c.substituted ? secrets : (dir_ / "missing.json").string()) + "\" }";
        int status = 0;
        const std::string out = load(strat, write("p.json", text), status);
        EXPECT_EQ(status, -1) << c.use_secrets << out;
        // The placeholder "secret_Key" is looked up as "secret_key" and becomes "abc123".
        EXPECT_EQ(vt::cfg_text(strat.config, "apikey"), c.substituted ? "abc123" : "secret_Key") << c.use_secrets;
        // A placeholder with capitals is looked up lower-cased; "secret_Other" is not found so.
        EXPECT_EQ(vt::cfg_text(strat.config, "other"), "secret_Other");
        const bool unknown = out.find("cfg_mergesecrets(): unknown type of 'use_secrets'") != std::string::npos;
        EXPECT_EQ(unknown, c.unknown_type_line && c.substituted) << c.use_secrets << out;
    }
}

// Every failure ends the program with status 1, keeps the configuration loaded before, prints two
// lines and then a closing error line, and waits once for 5 seconds on the fake clock.
TEST_F(ParameterFile, FailuresEndTheProgramAndKeepTheConfiguration) {
    // The secrets file lacks its closing braces, so reading it fails; its secret value must never
    // be printed.
    const auto secrets_bad = write("bad_secrets.json", "{ \"common\": { \"secret_key\": \"hunter2-topsecret\" \n");
    const std::string missing = (dir_ / "nothere.json").string();
    struct Case {
        std::string name;
        std::string path;
    };
    // The failures: a missing file, invalid JSON, a hash inside a text, use_secrets given as
    // "yes", use_secrets with no file_secrets, a broken secrets file, and a top level that is not
    // an object.
    const std::vector<Case> cases = {
        {"missing file", missing},
        {"invalid JSON", write("bad.json", "{ \"a\": 1,, }")},
        {"hash inside a text", write("hash.json", "{ \"a\": \"x#y\" }")},
        {"use_secrets yes", write("yes.json", "{ \"use_secrets\": \"yes\", \"file_secrets\": \"s.json\" }")},
        {"no file_secrets", write("nofile.json", "{ \"use_secrets\": 1 }")},
        {"bad secrets file", write("badsec.json", "{ \"k\": \"secret_key\", \"use_secrets\": 1, \"file_secrets\": \"" +
                                                      secrets_bad + "\" }")},
        {"not an object", write("list.json", "[1, 2]")},
    };
    for (const auto& c : cases) {
        TestStrategy strat;
        StratConfig before;
        before["len_max"] = "48";
        strat.strat_loadconfigdict(before);
        // clock_ lives for the whole test, so its sleeps are counted before each case and compared
        // after.
        const std::size_t sleeps_before = clock_.sleeps().size();
        int status = 0;
        const std::string out = load(strat, c.path, status);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(strat.config.size(), 1u) << c.name;
        EXPECT_EQ(vt::cfg_text(strat.config, "len_max"), "48") << c.name;
        // The closing line names the file path.
        const std::string tail = "\nError in config '" + c.path + "' - check syntax (commas, brackets, ...!) ...\n";
        ASSERT_GE(out.size(), tail.size()) << c.name;
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << c.name;
        // The kind and the message come first, one line each.
        EXPECT_EQ(std::count(out.begin(), out.end() - static_cast<long>(tail.size()), '\n'), 2) << c.name << out;
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << "a secret never shows: " << out;
        ASSERT_EQ(clock_.sleeps().size(), sleeps_before + 1) << c.name;
        // Each failure waits 5.0 seconds, which the fake clock records instead of sleeping.
        EXPECT_EQ(clock_.sleeps().back(), 5.0);
    }
}

// The judgement at load agrees with the time table the strategy builds from the same texts: a
// candle length and check intervals in which it finds no fault are built, every other one is
// refused.
TEST(StratConfig, CheckIntervalsJudgedAtLoadAreWhatTheTimeTableTakes) {
    vt::FakeClock clock;
    vt::ScopedClock scoped{clock};
    struct Case {
        const char* length;
        const char* buy;
        const char* sell;
    };
    // Valid sets are mixed with refused ones: padded or signed text, a doubled unit, 3h candles
    // with 4h checks (no whole multiple), a missing unit, a decimal, a huge count, 90m with 1h
    // candles, a negative interval, and an unknown candle length with an unknown unit.
    const Case cases[] = {{"1h", "4h", "1d"},   {"5m", "1d", "10m"},   {"1h", " 4h", "+2h"},
                          {"1h", "4hh", "1h"},  {"3h", "4h", "4h"},    {"1h", "4", "4h"},
                          {"1h", "1.5h", "4h"}, {"1h", "999999999999999999d", "4h"},
                          {"1h", "4h", "90m"},  {"1h", "-2h", "30m"},  {"7m", "4h", "4x"}};
    for (const Case& c : cases) {
        const StratConfig values{{"candle_length", ConfigValue(c.length)},
                                 {"check_every4buy", ConfigValue(c.buy)},
                                 {"check_every4sell", ConfigValue(c.sell)}};
        // The load-time judgement is the form faults of the common keys joined with the common
        // faults.
        const std::string faults =
            vt::join_faults(vt::config_form_faults(values, vt::common_config_keys(), vt::common_config_table()),
                            vt::common_config_faults(values));
        ::testing::internal::CaptureStdout();
        bool built = true;
        try {
            vt::StratTimeTable(c.length, c.buy, c.sell, 1);
        } catch (...) {
            // Any exception counts as a refusal.
            built = false;
        }
        ::testing::internal::GetCapturedStdout();
        // A time table must be built exactly when the load-time judgement finds no fault.
        EXPECT_EQ(built, faults.empty()) << c.length << " " << c.buy << " " << c.sell << ": " << faults;
    }
}

}  // namespace
