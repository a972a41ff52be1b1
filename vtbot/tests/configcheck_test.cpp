// The judgement of the bot's configuration before the start: the shipped sample passes, secrets
// that the secrets file lacks stop the start only where they stand in a credential, and a value
// from the secrets file never shows in a fault.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ini/ini.hpp"
#include "vtbot/configcheck.hpp"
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

TEST_F(BotConfigCheck, TheShippedSampleHasNoFaultWithEitherStrategy) {
    SecretKeys keys;
    IniData config = sample(keys);
    EXPECT_EQ(keys.size(), 7u);
    EXPECT_EQ(bot_config_faults(config, keys), std::vector<std::string>{});
    config["common"]["strategy"] = "quadreg";
    EXPECT_EQ(bot_config_faults(config, keys), std::vector<std::string>{});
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
        {"price-service key", {{"secretCc", "exchange", "cryptocompare_key"}}, "kucoin", "1", 0, 1},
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
}

}  // namespace
}  // namespace vt::testing
