// The bot's main in-process with a fake clock: command line, configuration and secrets files,
// the log file, the error reports and the exit codes of every way out.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/exit.hpp"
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
    config["exchange"]["cryptocompare_key"] = "secretNotInTheFile";
    write_file(world.dir.file("secrets.ini"), "[common]\nsecrettelegramtoken = " + world.telegram.token() +
                                                  "\nsecretexchangesecret = " + world.exchange.secret() + "\n");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    // The fake Bot API takes only its own token: the start-up notice proves the substitution.
    auto notices = world.notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front(), "testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup");
    // A placeholder without a secret is reported and the start goes on.
    EXPECT_NE(console.find("cfg_mergesecrets(): exception"), std::string::npos);
    EXPECT_NE(console.find("Caught CTRL-C"), std::string::npos);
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
    write_file(world.dir.file("secrets.ini"), "[common]\nsecretchatid = Chat4711SecretValue\n");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("Error value: [telegram] telegram.chatid is not a whole number: '***'\n"), std::string::npos)
        << console;
    EXPECT_NE(console.find("\nError while initializing the bot ...\n"), std::string::npos);
    std::string all = console + read_file(world.dir.file("vtbot.log")) + logtext();
    EXPECT_EQ(all.find("Chat4711SecretValue"), std::string::npos) << all;
}

TEST_F(VtbotMain, ASecretsFileThatCannotBeReadEndsTheStart) {
    IniData config = world.config();
    config["common"]["use_secrets"] = "1";
    config["common"]["file_secrets"] = world.dir.file("secrets.d");
    config["exchange"]["apisecret"] = "secretExchangeSecret";
    std::filesystem::create_directory(world.dir.file("secrets.d"));
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("Error value: cannot read '" + world.dir.file("secrets.d") + "': Is a directory\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("bot shutdown because of errors (exit code 1) ..."), std::string::npos);
    // The bot never ran with the placeholders as its credentials.
    EXPECT_TRUE(world.notices().empty());
    EXPECT_TRUE(world.exchange.requests().empty());
}

TEST_F(VtbotMain, MissingSecretsFileEndsWithoutTheConfigurationReport) {
    IniData config = world.config();
    config["common"]["use_secrets"] = "1";
    config["common"]["file_secrets"] = world.dir.file("nosecrets.ini");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    EXPECT_NE(console.find("\nError - could not find secrets file '" + world.dir.file("nosecrets.ini") + "'!\n"),
              std::string::npos);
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
        EXPECT_NE(console.find("\nError while initializing the bot ...\n"), std::string::npos);
    }
}

TEST_F(VtbotMain, ConfigurationErrors) {
    struct Case {
        std::string what;
        std::function<void(IniData&)> change;
    };
    const Case cases[] = {
        {"use_secrets yes", [](IniData& c) { c["common"]["use_secrets"] = "yes"; }},
        {"use_secrets 1.0", [](IniData& c) { c["common"]["use_secrets"] = "1.0"; }},
        {"no botlog", [](IniData& c) { c["common"].erase("botlog"); }},
        {"no common", [](IniData& c) { c.erase("common"); }},
        {"log file in a missing folder", [this](IniData& c) { c["common"]["botlog"] = world.dir.file("no/such.log"); }},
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
    config["common"]["strategy"] = "nosuchstrategy";  // no strategy of this name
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

// The test strategy raising a signal while the bot reads its time table.
class SignalingStrategy : public TestStrategy {
public:
    explicit SignalingStrategy(int signum) : signum_(signum) {}
    StratTimeTable strat_getcrontab() override {
        std::raise(signum_);
        return TestStrategy::strat_getcrontab();
    }

private:
    int signum_;
};

TEST_F(VtbotMain, SignalDuringTheConstructionFailsTheStart) {
    struct Case {
        std::string what;
        int signum;
        bool handlers_in_place;  // the bot's handlers take the signal (else: the start-up's SIGINT)
    };
    for (const Case& c : {Case{"SIGINT before the handlers", SIGINT, false},
                          Case{"signal taken by the handler before main stored the bot", SIGTERM, true}}) {
        register_strategy("sigstrat", [signum = c.signum] { return std::make_unique<SignalingStrategy>(signum); });
        IniData config = world.config();
        config["common"]["strategy"] = "sigstrat";
        config["sigstrat"] = config.at("teststrat");
        world.telegram.clear_sent();
        if (c.handlers_in_place) botmodule::install_signal_handlers();
        StdoutCapture out;
        int code = run_main(config);
        std::string console = out.take();
        unregister_strategy("sigstrat");
        botmodule::reset_signals();

        EXPECT_EQ(code, 1) << c.what;
        EXPECT_EQ(console.find("\nCaught CTRL-C, terminating all bot processes ...\n") != std::string::npos,
                  c.handlers_in_place)
            << c.what;
        EXPECT_EQ(console.find("Done."), std::string::npos) << c.what;
        EXPECT_NE(console.find("\nError while initializing the bot ...\n"), std::string::npos) << c.what;
        EXPECT_NE(console.find("bot shutdown because of errors (exit code 1) ..."), std::string::npos) << c.what;
        std::string logfile = read_file(world.dir.file("vtbot.log"));
        EXPECT_NE(logfile.find("  ERROR: Fatal exception!"), std::string::npos) << c.what;
        EXPECT_EQ(logfile.find("Stopping exchange modules"), std::string::npos) << c.what;
        auto notices = world.notices();
        ASSERT_FALSE(notices.empty()) << c.what;
        EXPECT_EQ(notices.front(), "testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup") << c.what;
        // Only a construction that got past its strategy set-up names the strategy.
        EXPECT_EQ(notices.size(), c.handlers_in_place ? 2u : 1u) << c.what;
    }
}

TEST_F(VtbotMain, TimeTableRejectedByItsOwnCheckEndsTheStart) {
    IniData config = world.config();
    config["teststrat"]["candle_length"] = "7m";
    StdoutCapture out;
    int code = run_main(config);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(slept(3.0));
    EXPECT_NE(out.take().find("\nError while initializing the bot ...\n"), std::string::npos);
}

TEST_F(VtbotMain, WorkerStartUpFailureEndsThroughMain) {
    IniData config = world.config();
    config["common"].erase("startbalance_usdt");
    StdoutCapture out;
    int code = run_main(config);
    std::string console = out.take();
    EXPECT_EQ(code, 1);
    std::string logfile = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(logfile.find("  ERROR: Fatal exception!"), std::string::npos);
    EXPECT_NE(logfile.find("  INFO: Stopping exchange modules ...\n"), std::string::npos);
    for (const auto& n : world.notices()) EXPECT_EQ(n.find("[SHUTDOWN]"), std::string::npos);
}

}  // namespace
}  // namespace vt::testing
