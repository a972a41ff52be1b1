// The judgement of the bot's configuration before the start: the shipped sample passes, each
// fault and warning names the section and the key, secrets that the secrets file lacks stop the
// start only where they stand in a credential, and a value from the secrets file never shows in a
// fault.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini/ini.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/configcheck.hpp"
#include "vtbot/configkeys.hpp"
#include "vtbot/strategies.hpp"
#include "vthelper/config.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"

namespace vt::testing {
namespace {

class BotConfigCheck : public ::testing::Test {
protected:
    void SetUp() override {
        register_strategy("ma3", [] { return std::make_unique<TradeMA3Strategy>(); });
        register_strategy("quadreg", [] { return std::make_unique<TradeQuadRegStrategy>(); });
    }
    void TearDown() override {
        unregister_strategy("ma3");
        unregister_strategy("quadreg");
    }

    // The shipped sample merged with the shipped secrets sample, and the keys the merge filled.
    static IniData sample(SecretKeys& keys) {
        const std::string root = VT_SOURCE_ROOT;
        IniData config = read_ini_file(root + "/vtbot.ini");
        const IniData before = config;
        std::vector<MissingSecret> missing;
        cfg_mergesecrets(config, read_ini_file(root + "/vtbot-secrets.ini.sample"), missing);
        EXPECT_TRUE(missing.empty());
        for (const auto& [section, entries] : config)
            for (const auto& [key, value] : entries)
                if (before.at(section).at(key) != value) keys.insert({section, key});
        return config;
    }
};

std::vector<std::string> bot_config_faults(const IniData& config, const SecretKeys& keys) {
    return bot_config_check(config, keys, "vtbot.ini").faults;
}

TEST_F(BotConfigCheck, TheShippedSampleHasNoFaultNorWarningWithEitherStrategy) {
    SecretKeys keys;
    IniData config = sample(keys);
    EXPECT_EQ(keys.size(), 7u);
    for (const char* strategy : {"ma3", "quadreg"}) {
        config["common"]["strategy"] = strategy;
        const BotConfigReport report = bot_config_check(config, keys, "vtbot.ini");
        EXPECT_EQ(report.faults, std::vector<std::string>{}) << strategy;
        EXPECT_EQ(report.warnings, std::vector<std::string>{}) << strategy;
        EXPECT_TRUE(report.emptied.empty()) << strategy;
    }
}

// Each case: what the check tells for one change of the shipped sample (secrets merged). A key
// that nothing reads is a warning with the nearest known key; a value the bot cannot take is a
// fault; the start goes on after warnings only.
TEST_F(BotConfigCheck, EachCaseNamesTheSectionAndTheKey) {
    struct Case {
        std::function<void(IniData&)> change;
        std::vector<std::string> faults;
        std::vector<std::string> warnings;
        std::vector<SectionKey> emptied = {};
    };
    const std::string web = "it must be a web address that begins with http:// or https:// ";
    const std::string hour =
        "it must be the hour (UTC) of the first strategy checks, a whole number such as 6h or 6 (24h and more count on "
        "into the following days)";
    const Case cases[] = {
        {[](IniData& c) { c["common"]["strat_firststratchek"] = "6h"; },
         {},
         {"[common] strat_firststratchek in 'vtbot.ini': nothing reads this key (did you mean strat_firststratcheck?)."}},
        {[](IniData& c) { c["ma3"]["show_prics"] = "none"; },
         {},
         {"[ma3] show_prics in 'vtbot.ini': nothing reads this key (did you mean show_prices?)."}},
        {[](IniData& c) { c["exchange"]["foo"] = "1"; },
         {},
         {"[exchange] foo in 'vtbot.ini': nothing reads this key (it is ignored)."}},
        {[](IniData& c) { c["telegram"]["telegram.chatd"] = "1"; },
         {},
         {"[telegram] telegram.chatd in 'vtbot.ini': nothing reads this key (did you mean telegram.chatid?)."}},
        {[](IniData& c) { c["debug"]["debug_vtstrat_ma4"] = "0"; },
         {},
         {"[debug] debug_vtstrat_ma4 in 'vtbot.ini': nothing reads this key (did you mean debug_vtstrat_ma3?)."}},
        {[](IniData& c) { c["database"]["dbfiles"] = "x.db"; },
         {},
         {"[database] dbfiles in 'vtbot.ini': nothing reads this key (did you mean dbfile?)."}},
        // Sections the bot does not read, the other strategy's included, are not looked at.
        {[](IniData& c) {
             c["quadreg"]["show_prics"] = "none";
             c["notes"]["anything"] = "1";
         },
         {},
         {}},
        // Any whole number of hours, as the first check times take it: 24 is the next day's 00:00
        // (what 0 gives once the day's 00:00 has passed), 30 its 06:00, 99 three days on.
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "99h"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "24"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "24h"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "30h"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "-2h"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "9999999999999999h"; },
         {"[common] strat_firststratcheck is 9999999999999999h: " + hour},
         {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "24H"; }, {"[common] strat_firststratcheck is 24H: " + hour}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "6.5h"; }, {"[common] strat_firststratcheck is 6.5h: " + hour}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = ""; }, {"[common] strat_firststratcheck is empty: " + hour}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "0h"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "23"; }, {}, {}},
        {[](IniData& c) { c["common"]["strat_firststratcheck"] = "-1"; }, {}, {}},  // as without the key
        {[](IniData& c) { c["exchange"]["apiurl"] = "ftp://api.kucoin.com"; },
         {"[exchange] apiurl is ftp://api.kucoin.com: " + web + "(empty: the exchange's own)"},
         {}},
        {[](IniData& c) { c["exchange"]["cryptocompare_apiurl"] = "min-api.cryptocompare.com"; },
         {"[exchange] cryptocompare_apiurl is min-api.cryptocompare.com: " + web + "(empty: the real price service)"},
         {}},
        {[](IniData& c) { c["telegram"]["telegram.apiurl"] = "file:///tmp/x"; },
         {"[telegram] telegram.apiurl is file:///tmp/x: " + web + "(empty: the real Bot API)"},
         {}},
        {[](IniData& c) {
             c["exchange"]["apiurl"] = "";
             c["exchange"]["cryptocompare_apiurl"] = "HTTP://127.0.0.1:8080/";
         },
         {},
         {}},
        {[](IniData& c) { c["common"]["use_secrets"] = "yes"; },
         {"[common] use_secrets is yes: it must be a whole number (1 reads the secrets file named by file_secrets)"},
         {}},
        // The strategy holds a reinvest share within 0 to 50 per cent, and says so.
        {[](IniData& c) { c["ma3"]["reinvest"] = "-5%"; },
         {},
         {"[ma3] reinvest in 'vtbot.ini': -5% is held at 0% (the reinvest share is 0 to 50 per cent)."}},
        {[](IniData& c) { c["ma3"]["reinvest"] = "80"; },
         {},
         {"[ma3] reinvest in 'vtbot.ini': 80 is held at 50% (the reinvest share is 0 to 50 per cent)."}},
        {[](IniData& c) { c["ma3"]["reinvest"] = "50%"; }, {}, {}},
        // A byte that is not UTF-8 is told with its key, shown as \xHH, before anything reads the
        // texts (a credential's value still never shown); UTF-8 text is taken.
        {[](IniData& c) { c["ma3"]["coin_bull_osc_type"] = "rs\xe9"; },
         {"[ma3] coin_bull_osc_type = rs\\xE9: the value holds a byte that is not UTF-8 (shown as \\xE9): save the file "
          "as UTF-8 text"},
         {}},
        // A key that is not UTF-8, or that nothing reads, may be a credential's key mistyped (a
        // Latin-1 no-break space typed after it): its value is never shown.
        {[](IniData& c) { c["ma3"]["len_m\xe4x"] = "240h"; },
         {"[ma3] len_m\\xE4x: the key holds a byte that is not UTF-8 (shown as \\xE4): save the file as UTF-8 text"},
         {}},
        {[](IniData& c) { c["exchange"]["apikey\xa0"] = "ownKey-4711x"; },
         {"[exchange] apikey\\xA0: the key holds a byte that is not UTF-8 (shown as \\xA0): save the file as UTF-8 "
          "text"},
         {}},
        {[](IniData& c) { c["telegram"]["telegram.bottoken\xa0"] = "123456:ownToken"; },
         {"[telegram] telegram.bottoken\\xA0: the key holds a byte that is not UTF-8 (shown as \\xA0): save the file "
          "as UTF-8 text"},
         {}},
        {[](IniData& c) { c["exchange"]["apikye"] = "own\xa0Key-4711x"; },
         {"[exchange] apikye: the value holds a byte that is not UTF-8 (shown as \\xA0): save the file as UTF-8 text"},
         {}},
        {[](IniData& c) { c["exchange"]["apisecret"] = "my\xffsecret"; },
         {"[exchange] apisecret = *** (from the secrets file): the value holds a byte that is not UTF-8 (shown as "
          "\\xFF): save the file as UTF-8 text"},
         {}},
        {[](IniData& c) { c["telegram"]["name_telegram"] = "Caf\xc3\xa9 bot"; }, {}, {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SecretKeys keys;
        IniData config = sample(keys);
        cases[i].change(config);
        const BotConfigReport report = bot_config_check(config, keys, "vtbot.ini");
        EXPECT_EQ(report.faults, cases[i].faults) << "case " << i;
        EXPECT_EQ(report.warnings, cases[i].warnings) << "case " << i;
        EXPECT_EQ(report.emptied, cases[i].emptied) << "case " << i;
    }
}

// Without a secrets file (use_secrets not 1) a credential that holds one of the sample's
// placeholders (in any letter case) ends the start; the price service's key holding one counts
// as no key. The placeholder is shown (it is no secret), and judged only where the value would be
// sent. Any other value is the user's own, also one that begins with "secret".
TEST_F(BotConfigCheck, APlaceholderThatNothingReplacesIsNeverSent) {
    const std::string tail =
        ", a placeholder that nothing replaces while [common] use_secrets is not 1: the bot never sends a placeholder "
        "as a credential; set use_secrets = 1 and file_secrets to the secrets file that holds its secret, or write the "
        "value itself";
    struct Case {
        std::string use_secrets;  // empty: no key
        std::function<void(IniData&)> change;
        std::vector<std::string> faults;
        std::vector<std::string> warnings;
        std::vector<SectionKey> emptied;
    };
    const Case cases[] = {
        {"0", [](IniData& c) { c["exchange"]["apikey"] = "secretApiKey"; }, {"[exchange] apikey is secretApiKey" + tail}, {}, {}},
        {"", [](IniData& c) { c["exchange"]["apisecret"] = "secretApiSecret"; }, {"[exchange] apisecret is secretApiSecret" + tail}, {}, {}},
        {"2", [](IniData& c) { c["exchange"]["apipassphrase"] = "SECRETAPIPASSPHRASE"; }, {"[exchange] apipassphrase is SECRETAPIPASSPHRASE" + tail}, {}, {}},
        {"0",
         [](IniData& c) {
             c["exchange"]["exchange"] = "binance";  // which reads no passphrase
             c["exchange"]["apipassphrase"] = "secretApiPassphrase";
         },
         {},
         {},
         {}},
        {"0", [](IniData& c) { c["telegram"]["telegram.bottoken"] = "secretTelegramToken"; }, {"[telegram] telegram.bottoken is secretTelegramToken" + tail}, {}, {}},
        {"0",
         [](IniData& c) {
             c["telegram"]["use_telegram"] = "0";
             c["telegram"]["telegram.bottoken"] = "secretTelegramToken";
         },
         {},
         {},
         {}},
        // The user's own values, used as written.
        {"0", [](IniData& c) { c["exchange"]["apipassphrase"] = "secretive-Passphrase1"; }, {}, {}, {}},
        {"", [](IniData& c) { c["exchange"]["apisecret"] = "secretApiSecret2"; }, {}, {}, {}},
        {"0", [](IniData& c) { c["exchange"]["cryptocompare_key"] = "secretX"; }, {}, {}, {}},
        {"0", [](IniData& c) { c["telegram"]["telegram.bottoken"] = "secret"; }, {}, {}, {}},
        {"0",
         [](IniData& c) { c["exchange"]["cryptocompare_key"] = "secretCryptocompareKey"; },
         {},
         {"[exchange] cryptocompare_key in 'vtbot.ini' is secretCryptocompareKey, a placeholder that nothing replaces while "
          "[common] use_secrets is not 1: the price service gets no key"},
         {{"exchange", "cryptocompare_key"}}},
        // Outside the credentials the text stays as written ("Secret" is no placeholder).
        {"0", [](IniData& c) { c["exchange"]["apikey"] = "SecretKey"; }, {}, {}, {}},
        // A use_secrets that is no whole number is told itself, not with every placeholder.
        {"yes",
         [](IniData& c) { c["exchange"]["apikey"] = "secretApiKey"; },
         {"[common] use_secrets is yes: it must be a whole number (1 reads the secrets file named by file_secrets)"},
         {},
         {}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SecretKeys ignored;
        IniData config = sample(ignored);
        if (cases[i].use_secrets.empty())
            config["common"].erase("use_secrets");
        else
            config["common"]["use_secrets"] = cases[i].use_secrets;
        cases[i].change(config);
        const BotConfigReport report = bot_config_check(config, {}, "vtbot.ini");
        EXPECT_EQ(report.faults, cases[i].faults) << "case " << i;
        EXPECT_EQ(report.warnings, cases[i].warnings) << "case " << i;
        EXPECT_EQ(report.emptied, cases[i].emptied) << "case " << i;
    }
    // With the secrets file read, a price-service key that it lacks counts as no key as well.
    SecretKeys keys;
    IniData config = sample(keys);
    config["exchange"]["cryptocompare_key"] = "secretNotThere";
    keys.erase({"exchange", "cryptocompare_key"});
    EXPECT_EQ(bot_config_check(config, keys, "vtbot.ini").emptied, (std::vector<SectionKey>{{"exchange", "cryptocompare_key"}}));
}

TEST_F(BotConfigCheck, AValueFromTheSecretsFileNeverShowsInAFault) {
    SecretKeys keys;
    IniData config = sample(keys);
    config["exchange"]["waittime"] = "Secret15x";
    config["ma3"]["len_max"] = "Secret240x";
    keys.insert({"exchange", "waittime"});
    keys.insert({"ma3", "len_max"});
    const std::vector<std::string> faults = bot_config_faults(config, keys);
    ASSERT_EQ(faults.size(), 2u);
    EXPECT_EQ(faults[0],
              "[exchange] waittime is *** (from the secrets file): it must be a whole number of seconds from 0 on (the "
              "wait for a live order to fill)");
    EXPECT_EQ(faults[1].rfind("[ma3] len_max is ***: ", 0), 0u) << faults[1];
    for (const std::string& fault : faults) EXPECT_EQ(fault.find("Secret"), std::string::npos) << fault;
}

// A fault that the strategy finds only with the numbers that the worker hands it at its start
// (the start balance under reinvest) is told before the start as well.
TEST_F(BotConfigCheck, TheStrategyIsJudgedWithTheNumbersOfItsStart) {
    SecretKeys keys;
    IniData config = sample(keys);
    config["common"]["startbalance_usdt"] = "0";
    const std::vector<std::string> faults = bot_config_faults(config, keys);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].rfind("[ma3] with the numbers of [common]: startbalance_usdt is 0.0: with reinvest ", 0), 0u)
        << faults[0];
}

TEST_F(BotConfigCheck, MissingSecretsStopTheStartOnlyInCredentials) {
    struct Case {
        std::string what;
        std::vector<MissingSecret> missing;
        std::string exchange, use_telegram;
        int errors, warnings;
    };
    const Case cases[] = {
        {"exchange key", {{"secretKey", "exchange", "apikey"}}, "kucoin", "1", 1, 0},
        {"passphrase on kucoin", {{"secretPass", "exchange", "apipassphrase"}}, "kucoin", "1", 1, 0},
        {"passphrase on binance, which reads none", {{"secretPass", "exchange", "apipassphrase"}}, "binance", "1", 0, 1},
        {"token with Telegram on", {{"secretTok", "telegram", "telegram.bottoken"}}, "kucoin", "1", 1, 0},
        {"token with Telegram off", {{"secretTok", "telegram", "telegram.bottoken"}}, "kucoin", "0", 0, 1},
        {"price-service key, which counts as none", {{"secretCc", "exchange", "cryptocompare_key"}}, "kucoin", "1", 0, 1},
        {"one placeholder in two keys",
         {{"secretId", "telegram", "telegram.chatid"}, {"secretId", "telegram", "telegram.adminid"}},
         "kucoin",
         "1",
         0,
         1},
        {"one placeholder in a credential and elsewhere",
         {{"secretK", "exchange", "apisecret"}, {"secretK", "exchange", "cryptocompare_key"}},
         "kucoin",
         "1",
         1,
         0},
    };
    for (const Case& c : cases) {
        IniData config;
        config["exchange"]["exchange"] = c.exchange;
        config["telegram"]["use_telegram"] = c.use_telegram;
        const SecretsReport report = missing_secrets_report(c.missing, config, "bot.ini", "s.ini");
        EXPECT_EQ(report.errors.size(), static_cast<std::size_t>(c.errors)) << c.what;
        EXPECT_EQ(report.warnings.size(), static_cast<std::size_t>(c.warnings)) << c.what;
    }
    IniData config;
    const SecretsReport two_keys = missing_secrets_report(
        {{"secretId", "telegram", "telegram.chatid"}, {"secretId", "telegram", "telegram.adminid"}}, config, "bot.ini",
        "s.ini");
    ASSERT_EQ(two_keys.warnings.size(), 1u);
    EXPECT_EQ(two_keys.warnings[0],
              "the secrets file 's.ini' holds no secret for the placeholder secretId of [telegram] telegram.chatid and "
              "[telegram] telegram.adminid in 'bot.ini': the placeholder stays as the value; add the line \"secretid = "
              "<your secret>\" to its section [common]");
    const SecretsReport price_key = missing_secrets_report({{"secretCryptocompareKey", "exchange", "cryptocompare_key"}},
                                                           config, "bot.ini", "s.ini");
    ASSERT_EQ(price_key.warnings.size(), 1u);
    EXPECT_EQ(price_key.warnings[0],
              "the secrets file 's.ini' holds no secret for the placeholder secretCryptocompareKey of [exchange] "
              "cryptocompare_key in 'bot.ini': the price service gets no key; add the line \"secretcryptocomparekey = "
              "<your secret>\" to its section [common]");
    // A credential's placeholder other than the sample's may be the credential itself: not shown.
    const SecretsReport own_key =
        missing_secrets_report({{"secretive-Key1", "exchange", "cryptocompare_key"}}, config, "bot.ini", "s.ini");
    ASSERT_EQ(own_key.warnings.size(), 1u);
    EXPECT_EQ(own_key.warnings[0],
              "the secrets file 's.ini' holds no secret for the placeholder of [exchange] cryptocompare_key in 'bot.ini' "
              "(with use_secrets = 1 a value that begins with \"secret\" is a placeholder; a credential's is not "
              "shown): the price service gets no key; add to its section [common] the line \"<the placeholder in "
              "lower case> = <your secret>\"");
}

// The placeholders of the sample configuration are those that the sample secrets file lists.
TEST(BotSamplePlaceholders, AreThoseOfTheSampleFiles) {
    const IniData secrets = read_ini_file(std::string(VT_SOURCE_ROOT) + "/vtbot-secrets.ini.sample");
    std::vector<std::string> listed;
    for (const auto& [key, value] : secrets.at("common")) listed.push_back(key);
    std::vector<std::string> known;
    for (std::string_view placeholder : kSamplePlaceholders) known.push_back(to_lower(placeholder));
    EXPECT_EQ(listed, known);
    const IniData config = read_ini_file(std::string(VT_SOURCE_ROOT) + "/vtbot.ini");
    for (const auto& [section, entries] : config) {
        for (const auto& [key, value] : entries) {
            if (value.starts_with("secret")) {
                EXPECT_TRUE(is_sample_placeholder(value)) << "[" << section << "] " << key << " = " << value;
            }
        }
    }
    EXPECT_TRUE(is_sample_placeholder("SecretApiKey"));
    EXPECT_FALSE(is_sample_placeholder("secretApiKey "));
    EXPECT_FALSE(is_sample_placeholder("secret"));
}

}  // namespace
}  // namespace vt::testing
