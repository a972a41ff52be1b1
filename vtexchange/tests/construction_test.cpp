// Construction, client creation and settings of the exchange wrapper.
#include <gtest/gtest.h>

#include "platform/text/numbers.hpp"
#include "vtexchange/tests/harness.hpp"

namespace vt {
namespace {

using testing::base_config;
using testing::ClientMaker;
using testing::ConsoleCapture;
using testing::LogCapture;

TEST(VTExchangeConstruction, TradeModeOnlyExactRealIsLive) {
    struct Case {
        std::string trademode;
        int papermode;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"real", 0, "INFO real trade mode enabled"},      {"Real", 1, "INFO papertrade mode enabled"},
        {"REAL", 1, "INFO papertrade mode enabled"},      {"real ", 1, "INFO papertrade mode enabled"},
        {"", 1, "INFO papertrade mode enabled"},          {"paper", 1, "INFO papertrade mode enabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trademode '" + c.trademode + "'");
        LogCapture logs;
        ConsoleCapture console;
        ClientMaker maker;
        // The dust level passed as the second argument is stored unchanged in dustlevel, here
        // 12.5.
        VTExchange ex(base_config(c.trademode), 12.5, maker.factory());
        EXPECT_EQ(ex.papermode, c.papermode);
        EXPECT_EQ(logs.lines(), std::vector<std::string>{c.line});
        // The console line names the exchange and market that base_config supplies, and appears
        // once per construction.
        EXPECT_EQ(console.text(), "- adding exchange 'kucoin' for market 'BTC'...\n");
        EXPECT_EQ(ex.dustlevel, 12.5);
        EXPECT_EQ(ex.dbg_module, 0);
        EXPECT_EQ(ex.cc_key, "");
        EXPECT_EQ(ex.get_exchangename(), "kucoin");
        EXPECT_EQ(ex.exchg_market, "BTC");
        EXPECT_EQ(ex.config.at("maxspread"), "0.01");
    }
}

TEST(VTExchangeConstruction, KucoinGetsPassphraseTimeAdjustmentAndRateLimit) {
    ConsoleCapture console;
    ClientMaker maker;
    VTExchange ex(base_config(), 10.0, maker.factory());
    // Exactly one config was recorded, so the factory was called once and no fallback attempt was
    // made.
    ASSERT_EQ(maker.configs.size(), 1u);
    const xc::Config& c = maker.configs[0];
    EXPECT_EQ(maker.ids[0], "kucoin");
    EXPECT_EQ(c.apiKey, "my-key");
    EXPECT_EQ(c.secret, "my-secret");
    EXPECT_EQ(c.password, "my-pass");
    EXPECT_FALSE(c.verbose);
    EXPECT_TRUE(ex.myexchange->options.adjustForTimeDifference);
    EXPECT_TRUE(ex.myexchange->enableRateLimit);
    // The wrapper holds the same client object the factory returned, not a different one.
    EXPECT_EQ(ex.myexchange.get(), maker.client);
}

TEST(VTExchangeConstruction, OtherIdsNeedNoPassphrase) {
    // With binance as the id, the passphrase entry is removed to show that the constructor does
    // not read it for other ids.
    IniData cfg = base_config("real", "binance");
    cfg["exchange"].erase("apipassphrase");
    ConsoleCapture console;
    ClientMaker maker;
    VTExchange ex(cfg, 10.0, maker.factory());
    ASSERT_EQ(maker.configs.size(), 1u);
    EXPECT_EQ(maker.configs[0].apiKey, "my-key");
    // The password is left unset, time adjustment stays off outside kucoin, and rate limiting is
    // enabled for every id.
    EXPECT_FALSE(maker.configs[0].password.has_value());
    EXPECT_FALSE(ex.myexchange->options.adjustForTimeDifference);
    EXPECT_TRUE(ex.myexchange->enableRateLimit);
    EXPECT_EQ(console.text(), "- adding exchange 'binance' for market 'BTC'...\n");
}

TEST(VTExchangeConstruction, UnsupportedIdIsRefusedBeforeAnyClient) {
    // The id check is case-sensitive, so "KuCoin" is refused, and an empty id is refused as well.
    for (std::string id : {"KuCoin", "bitstamp", ""}) {
        SCOPED_TRACE(id);
        ConsoleCapture console;
        ClientMaker maker;
        try {
            VTExchange ex(base_config("paper", id), 10.0, maker.factory());
            FAIL() << "no exception";
        } catch (const OperationalException& e) {
            EXPECT_STREQ(e.what(), ("Exchange " + id + " is not supported").c_str());
        }
        // The refusal happens before the factory is called and before the exchange is announced on
        // the console.
        EXPECT_TRUE(maker.configs.empty());
        EXPECT_EQ(console.text(), "");
    }
}

TEST(VTExchangeConstruction, MissingCredentialsFallBackToPublicClient) {
    LogCapture logs;
    ConsoleCapture console;
    ClientMaker maker;
    // The hook makes only the first attempt fail, so the constructor's retry goes through.
    maker.before = [](int attempt, const xc::Config&) {
        if (attempt == 1) throw xc::MissingCredentials("kucoin needs a passphrase");
    };
    VTExchange ex(base_config(), 10.0, maker.factory());
    // The second config is the retry, and it carries no key, secret or password, so the client is
    // public.
    ASSERT_EQ(maker.configs.size(), 2u);
    EXPECT_FALSE(maker.configs[1].apiKey.has_value());
    EXPECT_FALSE(maker.configs[1].secret.has_value());
    EXPECT_FALSE(maker.configs[1].password.has_value());
    // The error line comes before the announcement, so the exchange is announced only after a
    // client has been created.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"error: kucoin needs a passphrase",
                                                         "- adding exchange 'kucoin' for market 'BTC'..."}));
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO papertrade mode enabled",
                                                      "ERROR error initializing exchange 'kucoin'"}));
    EXPECT_TRUE(ex.myexchange->options.adjustForTimeDifference);
    EXPECT_TRUE(ex.myexchange->enableRateLimit);
    EXPECT_EQ(ex.myexchange.get(), maker.client);
}

// Any failure other than MissingCredentials leaves the constructor with no retry (one config) and
// nothing printed.
TEST(VTExchangeConstruction, OtherCreationFailuresEndTheConstruction) {
    ConsoleCapture console;
    ClientMaker maker;
    maker.before = [](int, const xc::Config&) { throw xc::NetworkError("no route"); };
    EXPECT_THROW(VTExchange(base_config(), 10.0, maker.factory()), xc::NetworkError);
    EXPECT_EQ(maker.configs.size(), 1u);
    EXPECT_EQ(console.text(), "");
}

// Each removed section or key makes the constructor throw std::out_of_range, and the client logger
// is already back at INFO when it throws.
TEST(VTExchangeConstruction, MissingEntriesFailAndClientLoggerIsSetFirst) {
    const std::vector<std::pair<std::string, std::string>> missing = {
        {"common", ""},          {"exchange", ""},       {"common", "trademode"}, {"exchange", "exchange"},
        {"exchange", "market"},  {"exchange", "apikey"}, {"exchange", "apisecret"}, {"exchange", "apipassphrase"},
    };
    for (const auto& [section, key] : missing) {
        SCOPED_TRACE(section + " " + key);
        // The level is raised to DEBUG before every case so the check below can see the
        // constructor set it back to INFO.
        log::get_logger(xc::kLoggerName).set_level(log::DEBUG);
        IniData cfg = base_config();
        // An empty key means the whole section is removed.
        if (key.empty())
            cfg.erase(section);
        else
            cfg[section].erase(key);
        ConsoleCapture console;
        ClientMaker maker;
        EXPECT_THROW(VTExchange(cfg, 10.0, maker.factory()), std::out_of_range);
        EXPECT_EQ(log::get_logger(xc::kLoggerName).level(), log::INFO);
    }
}

// setdebug parses strings as integers with surrounding spaces allowed, truncates doubles toward
// zero (4.9 gives 4), and takes ints as they are.
TEST(VTExchangeConstruction, SetDebugConvertsStrictly) {
    testing::Wrapped w(base_config());
    VTExchange& ex = *w.exchange;
    ex.setdebug("3");
    EXPECT_EQ(ex.getdebug(), 3);
    ex.setdebug(" -2 ");
    EXPECT_EQ(ex.getdebug(), -2);
    ex.setdebug(4.9);
    EXPECT_EQ(ex.getdebug(), 4);
    ex.setdebug(7);
    EXPECT_EQ(ex.getdebug(), 7);
    for (const char* bad : {"4.0", "", "x", "3x"}) {
        // The level is set to 5 first, so the check below shows that a rejected string leaves 0,
        // not the earlier value.
        ex.setdebug(5);
        EXPECT_THROW(ex.setdebug(bad), ParseError) << bad;
        EXPECT_EQ(ex.getdebug(), 0) << bad;
    }
    // The cryptocompare key is stored exactly as given.
    ex.set_cryptocompare_key("cc");
    EXPECT_EQ(ex.cc_key, "cc");
}

}  // namespace
}  // namespace vt
