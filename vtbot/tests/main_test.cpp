// The bot's main in-process with a fake clock: command line, configuration and secrets files,
// the log file, the error reports and the exit codes of every way out.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/core/exit.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/botmain.hpp"
#include "vtbot/tests/bot_test_support.hpp"

namespace vt::testing {
namespace {

class VtbotMain : public BotTest {
protected:
    void TearDown() override {
        test_strategy_setup() = nullptr;
        BotTest::TearDown();
    }

    // Writes the configuration and runs main on it.
    int run_main(const IniData& config) {
        write_file(configfile, ini_text(config));
        return bot_main({"vtbot", "-c", configfile});
    }

    // The sleeps of a second or more: the exchange client's waits between tries, then the
    // bot's own waits (the pacing of requests sleeps a fraction of a second).
    std::vector<double> retry_waits() const {
        std::vector<double> out;
        for (double s : clock.sleeps())
            if (s >= 1.0) out.push_back(s);
        return out;
    }

    bool slept(double seconds) const {
        auto s = clock.sleeps();
        return std::find(s.begin(), s.end(), seconds) != s.end();
    }

    // Stops the run with a real SIGTERM while the first cycle runs.
    static void stop_in_first_cycle() {
        test_strategy_setup() = [](TestStrategy& s) {
            s.on_createinfos = [](int cycle) {
                if (cycle == 1) std::raise(SIGTERM);
            };
        };
    }

    std::string configfile = world.dir.file("vtbot_test.ini");
};

TEST_F(VtbotMain, CommandLineNamesTheConfigurationFile) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::string a = world.dir.file("a.ini");
    const std::string b = world.dir.file("b.ini");
    const Case cases[] = {
        {{"vtbot"}, "vtbot.ini"},
        {{"vtbot", "-c"}, "vtbot.ini"},
        {{"vtbot", "-c", a, b}, b},
        {{"vtbot", "x", "-c", a}, a},
        {{"vtbot", "-c", "-c", a}, a},
        {{"vtbot", "-c", a, "-c"}, a},
        {{"vtbot", a}, "vtbot.ini"},
    };
    // The default name is looked up in the working directory: run in the test's own folder.
    struct WorkingDir {
        std::filesystem::path previous = std::filesystem::current_path();
        explicit WorkingDir(const std::string& dir) { std::filesystem::current_path(dir); }
        ~WorkingDir() { std::filesystem::current_path(previous); }
    } in_test_dir(world.dir.file(""));
    ASSERT_FALSE(std::filesystem::exists("vtbot.ini"));
    for (const Case& c : cases) {
        StdoutCapture out;
        int status = -1;
        try {
            bot_main(c.args);
        } catch (const ProgramExit& e) {
            status = e.status();
        }
        EXPECT_EQ(status, 2);
        EXPECT_EQ(out.take(), "\nError - could not find config file '" + c.expected + "'!\n");
    }
    EXPECT_TRUE(slept(5.0));
    EXPECT_FALSE(std::filesystem::exists(world.dir.file("vtbot.log")));
}

TEST_F(VtbotMain, StopBySignalEndsTheRunInOrderWithExitCode1) {
    stop_in_first_cycle();
    StdoutCapture out;
    int code = run_main(world.config());
    std::string console = out.take();
    EXPECT_EQ(code, 1);

    const std::vector<std::string> in_order = {
        "\nCaught CTRL-C, terminating all bot processes ...\n",
        "Done.\n",
        "\n\ntelegram notice: bot stopped via CTRL-C ...\n\n",
        std::string(65, '-') + "\nbot shutdown because of errors (exit code 1) ...\n" + std::string(65, '-') +
            "\n\n\n",
        "Ending main(): exitcode = 1\n",
    };
    std::size_t pos = 0;
    for (const std::string& part : in_order) {
        std::size_t found = console.find(part, pos);
        EXPECT_NE(found, std::string::npos) << part;
        if (found != std::string::npos) pos = found + part.size();
    }
    auto notices = world.notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "testbot (V0.8.0) [PAPER]  -  [SHUTDOWN]\nshutdown");

    std::string logfile = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(logfile.find("  INFO: Stopping exchange modules ...\n"), std::string::npos);
    EXPECT_NE(logfile.find("  INFO: bot shutdown because of errors (exit code 1) ...\n"), std::string::npos);
    EXPECT_NE(logfile.find("  ERROR: worker: caught an exception"), std::string::npos);
    EXPECT_EQ(logfile.find("Fatal exception!"), std::string::npos);
}

TEST_F(VtbotMain, ShutdownAndRestartCommandsSetTheExitCode) {
    struct Case {
        std::string word;
        int code;
        std::string closing;
    };
    for (const Case& c : {Case{"shutdown", 0, "bot shutdown ..."}, Case{"restart", 99, "bot restart ..."}}) {
        test_strategy_setup() = [word = c.word, code = c.code](TestStrategy& s) {
            s.on_createinfos = [word, code](int cycle) {
                if (cycle != 1) return;
                VTBot* bot = botmodule::vtbot;
                bot->setremotemethod(word, [code](VTBot&, const std::vector<std::string>&) {
                    botmodule::exitcode = code;
                    std::raise(SIGTERM);
                });
                bot->vttelegram->postremotecommand(word, {});
            };
        };
        StdoutCapture out;
        int code = run_main(world.config());
        std::string console = out.take();
        EXPECT_EQ(code, c.code) << c.word;
        EXPECT_NE(console.find("\ngot telegram command '" + c.word + "' with args []\n"), std::string::npos);
        EXPECT_NE(console.find(std::string(65, '-') + "\n" + c.closing + "\n"), std::string::npos) << c.word;
        EXPECT_NE(console.find("Ending main(): exitcode = " + std::to_string(c.code)), std::string::npos);
        EXPECT_NE(read_file(world.dir.file("vtbot.log")).find("  INFO: " + c.closing + "\n"), std::string::npos);
        botmodule::reset_signals();
    }
}

TEST_F(VtbotMain, SecretsAreSubstitutedFromTheSecretsFile) {
    stop_in_first_cycle();
    IniData config = world.config();
    config["common"]["use_secrets"] = "1";
    config["common"]["file_secrets"] = world.dir.file("secrets.ini");
    config["telegram"]["telegram.bottoken"] = "secretTelegramToken";
    config["exchange"]["apisecret"] = "secretExchangeSecret";
    config["exchange"]["cryptocompare_key"] = "secretCryptocompareKey";
    write_private_file(world.dir.file("secrets.ini"), "[common]\nsecrettelegramtoken = " + world.telegram.token() +
                                                          "\nsecretexchangesecret = " + world.exchange.secret() + "\n");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    // The fake Bot API takes only its own token: the start-up notice proves the substitution.
    auto notices = world.notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), "testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup");
    // A placeholder without a secret outside the credentials is told with both files and the
    // missing line, and the start goes on.
    EXPECT_NE(console.find("Warning - the secrets file '" + world.dir.file("secrets.ini") +
                           "' holds no secret for the placeholder secretCryptocompareKey of [exchange] cryptocompare_key "
                           "in '" + configfile + "': the price service gets no key; add the line "
                           "\"secretcryptocomparekey = <your secret>\" to its section [common]\n"),
              std::string::npos)
        << console;
    // The placeholder is never sent: the price service's key is empty, with the notice for that.
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "testbot (V0.8.0) [PAPER]  -  [WARN]\nGet an cryptocompare api key in the near future and insert "
                        "it in [exchange]!\n"),
              notices.end());
    EXPECT_EQ(console.find("cfg_mergesecrets()"), std::string::npos);
    EXPECT_EQ(console.find("is open to other users"), std::string::npos);
    EXPECT_NE(console.find("Caught CTRL-C"), std::string::npos);
}

// A placeholder that the secrets file lacks in a credential ends the start before any request:
// the message names both files, the placeholder and its keys, never a value. A placeholder other
// than the sample's may be the credential itself: the message names its key alone.
TEST_F(VtbotMain, AMissingCredentialSecretStopsTheStartBeforeAnyRequest) {
    struct Case {
        std::string section, key, placeholder;
    };
    for (const Case& c : {Case{"exchange", "apisecret", "secretApiSecret"},
                          Case{"exchange", "apipassphrase", "secretApiPassphrase"},
                          Case{"exchange", "apipassphrase", "secretive-Passphrase1"},
                          Case{"telegram", "telegram.bottoken", "secretTelegramToken"}}) {
        IniData config = world.config();
        config["common"]["use_secrets"] = "1";
        config["common"]["file_secrets"] = world.dir.file("secrets.ini");
        config["exchange"]["apikey"] = "secretApiKey";
        config[c.section][c.key] = c.placeholder;
        write_private_file(world.dir.file("secrets.ini"), "[common]\nsecretapikey = KeyValue4711\n");
        StdoutCapture out;
        const int code = run_main(config);
        const std::string console = out.take();
        EXPECT_EQ(code, 1) << c.key;
        const std::string line =
            c.placeholder.find('-') == std::string::npos
                ? "\nError - the secrets file '" + world.dir.file("secrets.ini") + "' holds no secret for the placeholder " +
                      c.placeholder + " of [" + c.section + "] " + c.key + " in '" + configfile +
                      "': the bot never sends a placeholder as a credential; add the line \"" + to_lower(c.placeholder) +
                      " = <your secret>\" to its section [common]\n"
                : "\nError - the secrets file '" + world.dir.file("secrets.ini") + "' holds no secret for the placeholder of [" +
                      c.section + "] " + c.key + " in '" + configfile +
                      "' (with use_secrets = 1 a value that begins with \"secret\" is a placeholder; a credential's is "
                      "not shown): the bot never sends a placeholder as a credential; add to its section [common] the "
                      "line \"<the placeholder in lower case> = <your secret>\"\n";
        EXPECT_NE(console.find(line), std::string::npos) << console;
        EXPECT_TRUE(world.exchange.requests().empty()) << c.key;
        EXPECT_TRUE(world.notices().empty()) << c.key;
        EXPECT_FALSE(std::filesystem::exists(world.dir.file("vtbot.db"))) << c.key;
        const std::string all = console + read_file(world.dir.file("vtbot.log"));
        EXPECT_EQ(all.find("KeyValue4711"), std::string::npos);
        EXPECT_EQ(all.find("secretive"), std::string::npos);
    }
    EXPECT_FALSE(slept(5.0));
}

// No console line, log record or notice shows a credential's value, whatever becomes of it:
// written in the configuration itself and used as written (while use_secrets is not 1, a value
// that begins with "secret" is the user's own unless it is one of the sample's placeholders), or
// standing in place of a placeholder that the secrets file lacks (the start then ends before any
// request, or the price service gets no key). Every debug level is up, so that the debug lines
// are looked at too.
TEST_F(VtbotMain, NoOutputEverShowsACredential) {
    struct Case {
        std::string section, key;
        bool from_secrets;  // use_secrets = 1 with a secrets file that lacks the value
    };
    std::vector<Case> cases;
    for (bool from_secrets : {false, true})
        for (const auto& [section, key] : std::vector<std::pair<std::string, std::string>>{
                 {"exchange", "apikey"},
                 {"exchange", "apisecret"},
                 {"exchange", "apipassphrase"},
                 {"exchange", "cryptocompare_key"},
                 {"telegram", "telegram.bottoken"}})
            cases.push_back({section, key, from_secrets});
    const std::string key = world.exchange.api_key(), secret = world.exchange.secret(),
                      passphrase = world.exchange.passphrase();
    for (const Case& c : cases) {
        const std::string what = "[" + c.section + "] " + c.key + (c.from_secrets ? " from the secrets file" : "");
        // A value that the check once took for a placeholder. The Telegram token, whose form no
        // such value has, is the fake Bot API's own where it is written in the configuration.
        const bool token = c.key == "telegram.bottoken";
        const std::string value = token && !c.from_secrets ? world.telegram.token() : "secretive-Value4711";
        world.exchange.set_credentials(c.key == "apikey" ? value : key, c.key == "apisecret" ? value : secret,
                                       c.key == "apipassphrase" ? value : passphrase);
        world.exchange.clear_requests();
        world.telegram.clear_sent();
        log::clear_secrets();  // each run hides what it knows itself
        stop_in_first_cycle();
        IniData config = world.config();
        for (auto level = config["debug"].begin(); level != config["debug"].end(); ++level) level.value() = "9";
        config[c.section][c.key] = value;
        if (c.from_secrets) {
            config["common"]["use_secrets"] = "1";
            config["common"]["file_secrets"] = world.dir.file("secrets.ini");
            write_private_file(world.dir.file("secrets.ini"), "[common]\nsecretapikey = KeyValue4711\n");
        } else {
            config["common"]["use_secrets"] = "0";
        }
        const std::size_t log_before = read_file(world.dir.file("vtbot.log")).size();
        StdoutCapture out;
        EXPECT_EQ(run_main(config), 1) << what;
        const std::string console = out.take();
        botmodule::reset_signals();
        const std::vector<std::string> notices = world.notices();
        std::string all = console + read_file(world.dir.file("vtbot.log")).substr(log_before) + logtext();
        for (const std::string& notice : notices) all += notice;
        EXPECT_EQ(all.find(value), std::string::npos) << what << "\n" << console;

        const bool credential = c.key != "cryptocompare_key";
        if (c.from_secrets && credential) {
            // Taken for a placeholder without its secret: the start ends before any request.
            EXPECT_NE(console.find("holds no secret for the placeholder of [" + c.section + "] " + c.key + " in '"),
                      std::string::npos)
                << console;
            EXPECT_TRUE(world.exchange.requests().empty()) << what;
            EXPECT_TRUE(notices.empty()) << what;
            continue;
        }
        // The start went on to the first cycle, the value used as written (or, for the price
        // service's key without its secret, taken as no key).
        EXPECT_NE(console.find("Caught CTRL-C"), std::string::npos) << what << "\n" << console;
        EXPECT_EQ(console.find("a placeholder") == std::string::npos, !c.from_secrets) << what;
        bool accepted = false;
        for (const auto& request : world.exchange.requests()) accepted = accepted || (request.is_signed && request.signature_ok);
        EXPECT_TRUE(accepted) << what;
        const bool warned = std::find(notices.begin(), notices.end(),
                                      "testbot (V0.8.0) [PAPER]  -  [WARN]\nGet an cryptocompare api key in the near "
                                      "future and insert it in [exchange]!\n") != notices.end();
        EXPECT_EQ(warned, c.key == "cryptocompare_key" && c.from_secrets) << what;
        EXPECT_FALSE(notices.empty()) << what;
    }
    log::clear_secrets();
}

// A secrets file that other users may read or change gives one warning line with its mode.
TEST_F(VtbotMain, ASecretsFileOpenToOthersIsToldWithItsMode) {
    namespace fs = std::filesystem;
    struct Case {
        fs::perms perms;
        std::string mode;  // empty: no warning
    };
    for (const Case& c : {Case{fs::perms::owner_read | fs::perms::owner_write, ""},
                          Case{fs::perms::owner_read, ""},
                          Case{fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read,
                               "0644"},
                          Case{fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, "0620"}}) {
        IniData config = world.config();
        config["common"]["use_secrets"] = "1";
        config["common"]["file_secrets"] = world.dir.file("my secrets.ini");
        config["common"]["strategy"] = "nosuchstrategy";  // ends the start after the secrets step
        write_file(world.dir.file("my secrets.ini"), "[common]\nsecretx = y\n");
        fs::permissions(world.dir.file("my secrets.ini"), c.perms, fs::perm_options::replace);
        StdoutCapture out;
        EXPECT_EQ(run_main(config), 1);
        const std::string console = out.take();
        const std::string warning = "Warning - the secrets file '" + world.dir.file("my secrets.ini") +
                                    "' is open to other users (mode " + c.mode +
                                    "): keep it to yourself with chmod 600 '" + world.dir.file("my secrets.ini") + "'\n";
        EXPECT_EQ(count_of(console, "is open to other users"), c.mode.empty() ? 0 : 1) << console;
        if (!c.mode.empty()) {
            EXPECT_NE(console.find(warning), std::string::npos) << console;
        }
    }
}

TEST_F(VtbotMain, MalformedSecretsFileShowsNoSecret) {
    IniData config = world.config();
    config["common"]["use_secrets"] = "1";
    config["common"]["file_secrets"] = world.dir.file("secrets.ini");
    write_file(world.dir.file("secrets.ini"),
               "[common]\nsecretkey = SuperSecretValue123\nthis line is broken SuperSecretValue456\n");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("\nError in config '" + configfile + "' - check syntax (commas, brackets, ...!) ...\n"),
              std::string::npos);
    std::string all = console + read_file(world.dir.file("vtbot.log")) + logtext();
    EXPECT_EQ(all.find("SuperSecretValue"), std::string::npos) << all;
    EXPECT_NE(read_file(world.dir.file("vtbot.log")).find("  ERROR: Fatal exception!"), std::string::npos);
}

TEST_F(VtbotMain, AMalformedSecretValueIsNamedByItsKeyNeverShown) {
    IniData config = world.config();
    config["common"]["use_secrets"] = "1";
    config["common"]["file_secrets"] = world.dir.file("secrets.ini");
    config["telegram"]["telegram.chatid"] = "secretChatId";
    write_private_file(world.dir.file("secrets.ini"), "[common]\nsecretchatid = Chat4711SecretValue\n");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("Error in config '" + configfile +
                           "' - [telegram] telegram.chatid is *** (from the secrets file): it must be a whole number\n"),
              std::string::npos)
        << console;
    EXPECT_TRUE(world.notices().empty());
    std::string all = console + read_file(world.dir.file("vtbot.log")) + logtext();
    EXPECT_EQ(all.find("Chat4711SecretValue"), std::string::npos) << all;
}

// A credential under a key that is not UTF-8 (a Latin-1 no-break space typed after the key) is
// refused in a line that names the file, the section and the key; its value shows nowhere and
// nothing is sent.
TEST_F(VtbotMain, ACredentialUnderAKeyThatIsNotUtf8IsRefusedWithoutItsValue) {
    const std::pair<std::string, std::string> keys[] = {{"exchange", "apikey"}, {"telegram", "telegram.bottoken"}};
    for (const auto& [section, key] : keys) {
        IniData config = world.config();
        config[section].erase(key);
        config[section][key + "\xa0"] = "123456:ownKey-4711x";
        const std::size_t log_before = read_file(world.dir.file("vtbot.log")).size();
        StdoutCapture out;
        EXPECT_EQ(run_main(config), 1) << key;
        const std::string console = out.take();
        EXPECT_NE(console.find("Error in config '" + configfile + "' - [" + section + "] " + key +
                               "\\xA0: the key holds a byte that is not UTF-8 (shown as \\xA0): save the file as "
                               "UTF-8 text\n"),
                  std::string::npos)
            << console;
        const std::string all = console + read_file(world.dir.file("vtbot.log")).substr(log_before) + logtext();
        EXPECT_EQ(all.find("ownKey-4711x"), std::string::npos) << all;
        EXPECT_TRUE(world.exchange.requests().empty()) << key;
        EXPECT_TRUE(world.notices().empty()) << key;
    }
}

// Keys that nothing reads are told with the nearest known key and a price-service key that no
// secret replaces counts as none: the start goes on.
TEST_F(VtbotMain, UnknownKeysAndAPlaceholderPriceKeyAreToldAndTheStartGoesOn) {
    stop_in_first_cycle();
    IniData config = world.config();
    config["common"]["strat_firststratchek"] = "6h";
    config["teststrat"]["show_statuseachcandel"] = "no";
    config["exchange"]["cryptocompare_key"] = "secretCryptocompareKey";
    StdoutCapture out;
    EXPECT_EQ(run_main(config), 1);  // stopped by the signal in the first cycle
    const std::string console = out.take();
    for (const std::string& line :
         {"[common] strat_firststratchek in '" + configfile +
              "': nothing reads this key (did you mean strat_firststratcheck?).",
          "[teststrat] show_statuseachcandel in '" + configfile +
              "': nothing reads this key (did you mean show_statuseachcandle?).",
          "[exchange] cryptocompare_key in '" + configfile +
              "' is secretCryptocompareKey, a placeholder that nothing replaces while [common] use_secrets is not 1: "
              "the price service gets no key"}) {
        EXPECT_NE(console.find("Warning - " + line + "\n"), std::string::npos) << console;
        EXPECT_NE(read_file(world.dir.file("vtbot.log")).find("  WARNING: " + line + "\n"), std::string::npos) << line;
    }
    const std::vector<std::string> notices = world.notices();
    EXPECT_NE(std::find(notices.begin(), notices.end(),
                        "testbot (V0.8.0) [PAPER]  -  [WARN]\nGet an cryptocompare api key in the near future and insert "
                        "it in [exchange]!\n"),
              notices.end());
    EXPECT_NE(console.find("Caught CTRL-C"), std::string::npos);
}

TEST_F(VtbotMain, MissingSecretsFileEndsWithoutTheConfigurationReport) {
    IniData config = world.config();
    config["common"]["use_secrets"] = "1";
    config["common"]["file_secrets"] = world.dir.file("nosecrets.ini");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("\nError - could not find secrets file '" + world.dir.file("nosecrets.ini") +
                           "'!\nCopy vtbot-secrets.ini.sample (in the bot's checkout) to '" +
                           world.dir.file("nosecrets.ini") + "', the name that [common] file_secrets gives, put your "
                           "secrets in it and keep it to yourself (chmod 600).\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("Error in config"), std::string::npos);
    EXPECT_TRUE(slept(5.0));
    EXPECT_NE(read_file(world.dir.file("vtbot.log")).find("  ERROR: Fatal exception!"), std::string::npos);
    EXPECT_TRUE(world.notices().empty());
}

TEST_F(VtbotMain, UseSecretsOtherThanOneReadsNoSecretsFile) {
    for (std::optional<std::string> value : {std::optional<std::string>("0"), std::optional<std::string>("2"),
                                             std::optional<std::string>()}) {
        IniData config = world.config();
        if (value) config["common"]["use_secrets"] = *value;
        config["common"]["file_secrets"] = world.dir.file("nosecrets.ini");
        config["common"]["strategy"] = "nosuchstrategy";  // ends the start right after the secrets step
        StdoutCapture out;
        int code = run_main(config);
        std::string console = out.take();
        EXPECT_EQ(code, 1);
        EXPECT_EQ(console.find("could not find secrets file"), std::string::npos);
        EXPECT_NE(console.find("Error in config '" + configfile + "' - [common] strategy is nosuchstrategy: it must be "),
                  std::string::npos);
    }
}

TEST_F(VtbotMain, ConfigurationErrors) {
    struct Case {
        std::string what;
        std::function<void(IniData&)> change;
    };
    const Case cases[] = {
        {"no botlog", [](IniData& c) { c["common"].erase("botlog"); }},
        {"no common", [](IniData& c) { c.erase("common"); }},
    };
    for (const Case& c : cases) {
        IniData config = world.config();
        c.change(config);
        StdoutCapture out;
        int code = run_main(config);
        std::string console = out.take();
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_NE(console.find("Error type: "), std::string::npos) << c.what;
        EXPECT_NE(console.find("\nError in config '" + configfile + "' - check syntax (commas, brackets, ...!) ...\n"),
                  std::string::npos)
            << c.what;
        EXPECT_NE(console.find("bot shutdown because of errors (exit code 1) ..."), std::string::npos) << c.what;
        EXPECT_TRUE(world.notices().empty()) << c.what;
    }
    EXPECT_TRUE(slept(5.0));
}

TEST_F(VtbotMain, AShortExchangeHiccupAtTheStartIsRiddenOut) {
    // The first request (server time) is refused for a moment, the market list fails twice.
    world.exchange.respond_next("/api/v1/timestamp", 429, R"({"code":"429000","msg":"Too many requests"})",
                                {{"Retry-After", "3"}});
    world.exchange.fail_next("/api/v1/timestamp", 500, "500000", "Internal error");
    world.exchange.fail_next("/api/v2/symbols", 503, "503000", "Service unavailable", 2);
    test_strategy_setup() = [](TestStrategy& s) {
        s.on_createinfos = [](int cycle) {
            if (cycle != 1) return;
            botmodule::exitcode = 0;  // a clean stop once the first cycle runs
            std::raise(SIGTERM);
        };
    };
    StdoutCapture out;
    int code = run_main(world.config());
    std::string console = out.take();
    EXPECT_EQ(code, 0) << console;
    EXPECT_NE(console.find(" - next run ===="), std::string::npos);
    // The waits before the repeats (the pacing of the requests aside).
    std::vector<double> waits = retry_waits();
    ASSERT_GE(waits.size(), 4u);
    EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 4), (std::vector<double>{3.0, 2.0, 1.0, 2.0}));
    std::string logfile = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(logfile.find("kucoin GET /api/v2/symbols answered HTTP 503; try 3 of 4 in 2 s"), std::string::npos);
}

TEST_F(VtbotMain, AnExchangeThatStaysDownEndsTheStartAfterTheBoundedTries) {
    world.exchange.fail_next("/api/v2/symbols", 500, "500000", "Internal error", 1000);
    StdoutCapture out;
    int code = run_main(world.config());
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("\nError while initializing the bot ...\n"), std::string::npos);
    int reads = 0;
    for (const auto& r : world.exchange.requests()) reads += r.path == "/api/v2/symbols";
    EXPECT_EQ(reads, 4);
    std::vector<double> waits = retry_waits();
    ASSERT_GE(waits.size(), 3u);
    EXPECT_EQ(std::vector<double>(waits.begin(), waits.begin() + 3), (std::vector<double>{1.0, 2.0, 4.0}));
}

TEST_F(VtbotMain, ConstructionErrorEndsWithoutClean) {
    IniData config = world.config();
    config["database"]["dbfile"] = world.dir.file("notes.txt");  // a file, but no database: the store fails on it
    write_file(world.dir.file("notes.txt"), "These are no candles.\nNor coin data, at that.\n");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("\nError while initializing the bot ...\n"), std::string::npos);
    EXPECT_NE(console.find("Ending main(): exitcode = 1\n"), std::string::npos);
    std::string logfile = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(logfile.find("  ERROR: Fatal exception!"), std::string::npos);
    EXPECT_EQ(logfile.find("Stopping exchange modules"), std::string::npos);
    EXPECT_EQ(world.notices(), std::vector<std::string>{"testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup"});
}

// The test strategy raising a signal while the bot reads its time table (before the bot's
// handlers are installed), or while the worker's start-up hands it the balances (after them).
class SignalingStrategy : public TestStrategy {
public:
    SignalingStrategy(int signum, bool in_worker) : signum_(signum), in_worker_(in_worker) {}
    StratTimeTable strat_getcrontab() override {
        if (!in_worker_) std::raise(signum_);
        return TestStrategy::strat_getcrontab();
    }
    void strat_loadconfigdict(const StratConfig& stratdict) override {
        TestStrategy::strat_loadconfigdict(stratdict);
        if (in_worker_ && stratdict.contains("equity")) std::raise(signum_);
    }

private:
    int signum_;
    bool in_worker_;
};

// A signal anywhere in the start ends it at its next look point with one line that says so:
// no error report, no wait, no first cycle, exit code 1.
TEST_F(VtbotMain, SignalDuringTheStartEndsItWithOneLine) {
    struct Case {
        std::string what;
        int signum;
        bool in_worker;  // after the bot's handlers are installed and the bot is stored
    };
    for (const Case& c : {Case{"SIGINT in the construction", SIGINT, false},
                          Case{"SIGTERM in the construction", SIGTERM, false},
                          Case{"SIGTERM in the worker's start-up", SIGTERM, true}}) {
        register_strategy("sigstrat",
                          [c] { return std::make_unique<SignalingStrategy>(c.signum, c.in_worker); });
        IniData config = world.config();
        config["common"]["strategy"] = "sigstrat";
        config["sigstrat"] = config.at("teststrat");
        world.telegram.clear_sent();
        StdoutCapture out;
        int code = run_main(config);
        std::string console = out.take();
        unregister_strategy("sigstrat");
        botmodule::reset_signals();

        const std::string name = botmodule::signal_name(c.signum);
        EXPECT_EQ(code, 1) << c.what;
        EXPECT_EQ(count_of(console, "\nCaught " + name + " during the start, ending the bot ...\n"), 1) << console;
        EXPECT_EQ(console.find("Caught CTRL-C"), std::string::npos) << c.what;
        EXPECT_EQ(console.find("Error while initializing the bot"), std::string::npos) << c.what;
        EXPECT_EQ(console.find("Error type:"), std::string::npos) << c.what;
        EXPECT_NE(console.find("bot shutdown because of errors (exit code 1) ..."), std::string::npos) << c.what;
        std::string logfile = read_file(world.dir.file("vtbot.log"));
        EXPECT_NE(logfile.find("  INFO: " + name + " received, aborting ...\n"), std::string::npos) << c.what;
        EXPECT_EQ(logfile.find("Fatal exception!"), std::string::npos) << c.what;
        // clean runs only for a bot that main holds.
        EXPECT_EQ(logfile.find("Stopping exchange modules") != std::string::npos, c.in_worker) << c.what;
        for (const std::string& n : world.notices()) {
            EXPECT_EQ(n.find("checked stoplosses"), std::string::npos) << c.what;
            EXPECT_EQ(n.find("[SHUTDOWN]"), std::string::npos) << c.what;
        }
        EXPECT_FALSE(slept(5.0)) << c.what;
    }
}

// A clock that raises a signal at the first sleep of a given length (a wait between the
// exchange's tries, or the wait of an error report), on the fixture's fake clock.
class SignalAtSleep final : public Clock {
public:
    SignalAtSleep(Clock& inner, double seconds, int signum) : inner_(inner), seconds_(seconds), signum_(signum) {}
    double now() override { return inner_.now(); }
    void sleep(double seconds) override {
        if (!raised_ && seconds == seconds_) {
            raised_ = true;
            std::raise(signum_);
        }
        inner_.sleep(seconds);
    }

private:
    Clock& inner_;
    double seconds_;
    int signum_;
    bool raised_ = false;
};

// The exchange stays down: a signal during a wait between its tries, or during the wait of the
// error report that follows, ends the start at once.
TEST_F(VtbotMain, SignalDuringTheExchangeRetriesEndsTheStartAtOnce) {
    struct Case {
        double at_sleep;
        int signum;
        int tries;  // requests for the markets before the end
    };
    for (const Case& c : {Case{1.0, SIGTERM, 1}, Case{2.0, SIGINT, 2}, Case{5.0, SIGTERM, 4}}) {
        world.exchange.clear_requests();
        world.exchange.fail_next("/api/v2/symbols", 500, "500000", "Internal error", 1000);
        SignalAtSleep signalling(guard, c.at_sleep, c.signum);
        ScopedClock scoped_signalling(signalling);
        const std::size_t sleeps_before = clock.sleeps().size();
        StdoutCapture out;
        const int code = run_main(world.config());
        const std::string console = out.take();
        botmodule::reset_signals();
        EXPECT_EQ(code, 1) << c.at_sleep;
        EXPECT_NE(console.find("\nCaught " + botmodule::signal_name(c.signum) + " during the start, ending the bot ...\n"),
                  std::string::npos)
            << console;
        EXPECT_EQ(console.find("Error while initializing the bot") != std::string::npos, c.at_sleep == 5.0) << console;
        int reads = 0;
        for (const auto& r : world.exchange.requests()) reads += r.path == "/api/v2/symbols";
        EXPECT_EQ(reads, c.tries) << c.at_sleep;
        // The sleep in which the signal came is the last one of a second or more.
        std::vector<double> waits;
        const std::vector<double> sleeps = clock.sleeps();
        for (std::size_t i = sleeps_before; i < sleeps.size(); ++i)
            if (sleeps[i] >= 1.0) waits.push_back(sleeps[i]);
        ASSERT_FALSE(waits.empty());
        EXPECT_EQ(waits.back(), c.at_sleep);
    }
}

// Every fault of the configuration ends the start before the first request and before the
// database file is made, without a wait: the line names the file, the section, the key and the
// value. Several faults are told together.
TEST_F(VtbotMain, ConfigurationFaultsEndTheStartBeforeAnyRequest) {
    struct Case {
        std::string line;  // after "Error in config '<file>' - "; a line's start where it ends in "..."
        std::function<void(IniData&)> change;
    };
    const Case cases[] = {
        {"[common] strategy is ma4: it must be ...", [](IniData& c) { c["common"]["strategy"] = "ma4"; }},
        {"[teststrat] len_max is 240h: the longest trend window (the look-back) in candles needs a whole number",
         [](IniData& c) { c["teststrat"]["len_max"] = "240h"; }},
        {"[teststrat] sl_candlecount is 48: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, "
         "which holds 48 in the bot (its candle window, the look-back of len_max 48), so sl_candlecount can be 47 at "
         "most",
         [](IniData& c) {
             c["teststrat"]["sl_usage"] = "yes";
             c["teststrat"]["sl_candlecount"] = "48";
         }},
        {"[teststrat] candle_length is 7m: a candle length is 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d",
         [](IniData& c) { c["teststrat"]["candle_length"] = "7m"; }},
        {"[teststrat] check_every4buy is 90m: the buy check runs every whole number of candles, so with candle_length 1h it "
         "needs 1h or a multiple of it",
         [](IniData& c) { c["teststrat"]["check_every4buy"] = "90m"; }},
        {"[teststrat] sl_usage is ja: a switch takes yes or no", [](IniData& c) { c["teststrat"]["sl_usage"] = "ja"; }},
        {"[teststrat] len_max is missing: every run of the strategy reads it",
         [](IniData& c) { c["teststrat"].erase("len_max"); }},
        {"[teststrat] show_statuseachcandle is Yes: a switch takes yes or no",
         [](IniData& c) { c["teststrat"]["show_statuseachcandle"] = "Yes"; }},
        {"[common] strat_startupcheck is ja: it must be yes or no",
         [](IniData& c) { c["common"]["strat_startupcheck"] = "ja"; }},
        {"[common] strat_firststratcheck is 8H: it must be the hour (UTC) of the first strategy checks, a whole "
         "number such as 6h or 6 (24h and more count on into the following days)",
         [](IniData& c) { c["common"]["strat_firststratcheck"] = "8H"; }},
        {"[common] use_secrets is 1.0: it must be a whole number (1 reads the secrets file named by file_secrets)",
         [](IniData& c) { c["common"]["use_secrets"] = "1.0"; }},
        {"[common] dustlimit_usdt is ten: it must be a number (orders worth this many USDT or less are skipped)",
         [](IniData& c) { c["common"]["dustlimit_usdt"] = "ten"; }},
        {"[common] startbalance_usdt is missing: the bot reads it at every start; it must be a number (the start "
         "balance in USDT)",
         [](IniData& c) { c["common"].erase("startbalance_usdt"); }},
        {"[exchange] exchange is kraken: it must be one of the exchange ids ...",
         [](IniData& c) { c["exchange"]["exchange"] = "kraken"; }},
        {"[exchange] apisecret is missing: the bot reads it at every start; it must be the exchange's API secret "
         "(empty while the bot trades on paper without an account)",
         [](IniData& c) { c["exchange"].erase("apisecret"); }},
        {"[exchange] waittime is -1: it must be a whole number of seconds from 0 on (the wait for a live order to "
         "fill)",
         [](IniData& c) { c["exchange"]["waittime"] = "-1"; }},
        {"[exchange] apiurl is ftp://127.0.0.1: it must be a web address that begins with http:// or https:// (empty: "
         "the exchange's own)",
         [](IniData& c) { c["exchange"]["apiurl"] = "ftp://127.0.0.1"; }},
        {"[exchange] apikey is secretApiKey, a placeholder that nothing replaces while [common] use_secrets is not 1: "
         "the bot never sends a placeholder as a credential; set use_secrets = 1 and file_secrets to the secrets file "
         "that holds its secret, or write the value itself",
         [](IniData& c) { c["exchange"]["apikey"] = "secretApiKey"; }},
        {"[telegram] use_telegram is yes: it must be a whole number (1 sends notices)",
         [](IniData& c) { c["telegram"]["use_telegram"] = "yes"; }},
        {"[telegram] use_uc_symbols is 1: it must be yes or no", [](IniData& c) { c["telegram"]["use_uc_symbols"] = "1"; }},
        {"[telegram] telegram.apiurl is ftp://127.0.0.1: it must be a web address that begins with http:// or https:// "
         "(empty: the real Bot API)",
         [](IniData& c) { c["telegram"]["telegram.apiurl"] = "ftp://127.0.0.1"; }},
        {"[telegram] telegram.adminid is missing: the bot reads it at every start, also with use_telegram 0",
         [](IniData& c) { c["telegram"].erase("telegram.adminid"); }},
        {"[database] dbfile is empty: it must be the name of the database file, such as vtbot.db",
         [](IniData& c) { c["database"]["dbfile"] = ""; }},
        {"[debug] debug_vtbot is 2.5: it must be a whole number from -2147483648 to 2147483647 (0: quiet)",
         [](IniData& c) { c["debug"]["debug_vtbot"] = "2.5"; }},
        {"[debug] is missing: the bot reads the debug levels from it", [](IniData& c) { c.erase("debug"); }},
    };
    const std::string head = "Error in config '" + configfile + "' - ";
    auto expect_refused = [&](const std::string& console, const std::string& what) {
        EXPECT_TRUE(world.exchange.requests().empty()) << what;
        EXPECT_TRUE(world.notices().empty()) << what;
        EXPECT_FALSE(std::filesystem::exists(world.dir.file("vtbot.db"))) << what;
        EXPECT_NE(console.find("\nThe bot did not start: nothing was sent to the exchange or to Telegram, and no "
                               "database file was made.\n"),
                  std::string::npos)
            << what;
        EXPECT_NE(console.find("Ending main(): exitcode = 1\n"), std::string::npos) << what;
    };
    IniData all_at_once = world.config();
    for (const Case& c : cases) {
        IniData config = world.config();
        c.change(config);
        c.change(all_at_once);
        const double before = clock.now();
        StdoutCapture out;
        EXPECT_EQ(run_main(config), 1) << c.line;
        const std::string console = out.take();
        const bool open_end = c.line.ends_with("...");
        const std::string line = head + (open_end ? c.line.substr(0, c.line.size() - 3) : c.line + "\n");
        EXPECT_EQ(count_of(console, head), 1) << console;
        EXPECT_NE(console.find("\n" + line), std::string::npos) << console;
        EXPECT_LT(clock.now() - before, 2.0) << c.line;
        expect_refused(console, c.line);
        EXPECT_NE(read_file(world.dir.file("vtbot.log")).find("  ERROR: " + line), std::string::npos) << c.line;
    }
    StdoutCapture out;
    EXPECT_EQ(run_main(all_at_once), 1);
    const std::string console = out.take();
    // The strategy's section is judged only for a strategy the bot has: ma4 leaves 16 faults (the
    // placeholder is not judged while use_secrets is no whole number).
    EXPECT_EQ(count_of(console, head), 16) << console;
    expect_refused(console, "all at once");
}

// strat_firststratcheck 24 (or 24h), which a stored configuration may hold, starts the bot with its
// first checks at the next day's 00:00 UTC, where 0 puts them too.
TEST_F(VtbotMain, AFirstCheckAt24IsTheNextDaysMidnight) {
    const std::int64_t midnight = kStart - kStart % 86400 + 86400;
    const std::string next_checks = "- next buy check: " + local_time_text(midnight, "%Y%m%d_%H:%M:%S") +
                                    "\n- next sell check: " + local_time_text(midnight, "%Y%m%d_%H:%M:%S");
    for (const char* hour : {"24", "24h", "0h"}) {
        stop_in_first_cycle();
        IniData config = world.config();
        config["common"]["strat_firststratcheck"] = hour;
        StdoutCapture out;
        EXPECT_EQ(run_main(config), 1) << hour;  // stopped by the signal in the first cycle
        const std::string console = out.take();
        botmodule::reset_signals();
        EXPECT_EQ(console.find("Error in config"), std::string::npos) << console;
        EXPECT_NE(console.find(next_checks), std::string::npos) << hour << "\n" << console;
        EXPECT_NE(console.find("Caught CTRL-C"), std::string::npos) << hour;
    }
}

TEST_F(VtbotMain, WorkerStartUpFailureEndsThroughMain) {
    IniData config = world.config();
    // The first equity line fails: a folder takes the equity file's name after the start looked at it.
    test_strategy_setup() = [this](TestStrategy& s) {
        s.on_loadconfigdict = [this](const StratConfig& section) {
            if (section.contains("candle_length")) std::filesystem::create_directory(world.dir.file("equity.csv"));
        };
    };
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    std::string logfile = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(logfile.find("  ERROR: Fatal exception!"), std::string::npos);
    EXPECT_NE(logfile.find("  INFO: Stopping exchange modules ...\n"), std::string::npos);
    EXPECT_NE(logfile.find("equity.csv"), std::string::npos) << logfile;
    for (const auto& n : world.notices()) EXPECT_EQ(n.find("[SHUTDOWN]"), std::string::npos);
}

}  // namespace
}  // namespace vt::testing
