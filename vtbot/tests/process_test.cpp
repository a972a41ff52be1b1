// The bot program as a real process (the program entry with the test strategy registered):
// exit codes 2, 1 and the stop by signal, the files of the start refused before any request, and
// one run end to end in paper mode against the fake exchange and the fake Bot API, stopped with
// SIGTERM during the command wait.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/clock/clock.hpp"
#include "vtbot/tests/bot_process.hpp"
#include "vtdatabase/vtdatabase.hpp"

namespace vt::testing {
namespace {

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    auto pos = t.rfind('\n');
    return pos == std::string::npos ? t : t.substr(pos + 1);
}

std::string date_text(std::int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d_%H:%M:%S", &tm);
    return buf;
}

TEST(VtbotProcess, MissingConfigurationFileEndsWithExitCode2) {
    TempDir dir;
    BotProcess bot({VTBOT_TESTPROG, "-c", dir.file("missing.ini")}, dir.file("out.txt"), {"VTBOT_TEST_FAKECLOCK=1"});
    EXPECT_EQ(bot.wait_exit(), 2);
    EXPECT_EQ(bot.output(), "\nError - could not find config file '" + dir.file("missing.ini") + "'!\n");
}

TEST(VtbotProcess, UnknownStrategyEndsWithExitCode1) {
    BotWorld world(hour_now() - 100 * 3600, 200);
    IniData config = world.config();
    config["common"]["strategy"] = "ma3";  // no strategy module registered in this program
    write_file(world.dir.file("bot.ini"), ini_text(config));
    BotProcess bot({VTBOT_TESTPROG, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"), {"VTBOT_TEST_FAKECLOCK=1"});
    EXPECT_EQ(bot.wait_exit(), 1);
    std::string out = bot.output();
    EXPECT_NE(out.find("\nError in config '" + world.dir.file("bot.ini") +
                       "' - [common] strategy is ma3: it must be teststrat, a strategy of the bot\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(last_line(out), "Last exit before OS: exitcode = 1");
    EXPECT_TRUE(world.exchange.requests().empty());
}

// Every file that the bot names is looked at before its first request: the configuration and the
// secrets file (read), the log, the equity file and the database (read and written, made where
// missing). One that cannot serve ends the start at once with one line that names it, the key
// that names it and what keeps it from use, exit code 1, nothing sent to the exchange or Telegram
// and no database file made (before, a FIFO blocked the reading deaf to SIGTERM, /dev/zero grew
// without end, and a database that was no file failed only after Telegram's first requests, with
// SQLite's words and without its name). The clock runs fast: a wait of an error report would
// pass at once, so the report's own words tell it.
TEST(VtbotProcess, EveryFileOfTheStartThatCannotServeIsRefusedBeforeAnyRequest) {
    BotWorld world(hour_now() - 100 * 3600, 200);
    const TempDir files;
    const std::string fifo = files.file("fifo"), folder = files.file("folder"), null = files.file("null"),
                      loop = files.file("loop"), locked = files.file("locked"), lost = files.file("lost/file"),
                      to_lost = files.file("to-lost");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink("/dev/null", null);
    std::filesystem::create_symlink(lost, to_lost);  // a link that leads nowhere the file can be made
    std::filesystem::create_symlink(loop, loop);  // a link to itself: its name cannot be looked at
    write_file(locked, "[common]\n");
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    // Permission bits do not stop the superuser: the rows of the locked file then go.
    const bool bits_hold = ::geteuid() != 0;
    if (!bits_hold) std::cout << "[   NOTE   ] run as root: the locked file's rows are left out\n";

    struct File {
        std::string role;  // what the line calls it, and the key that names it
        std::string key;
        bool kept;              // read and written, made where missing
        std::string read_back;  // why it must be a file, for what stands at its name and is none
    };
    const File roles[] = {{"read config file", "", false, ""},
                          {"read secrets file", "", false, ""},
                          {"open database file", "[database] dbfile", true, ""},
                          {"write log file", "[common] botlog", true, ": the bot reads its log back (/showlog)"},
                          {"write equity file", "[common] equity_csv", true,
                           ": the bot reads its equity file back (/history)"}};
    struct Kind {
        std::string path, why;
        bool for_read, for_kept;
        bool no_file;    // something stands at the name that is no file
        bool discarded;  // the null device: taken for the log and the equity file
    };
    const std::vector<Kind> kinds = {
        {fifo, "it is a FIFO (named pipe), not a file", true, true, true, false},
        {folder, "it is a directory, not a file", true, true, true, false},
        {null, "it is a character device, not a file", true, true, true, true},
        {"/dev/zero", "it is a character device, not a file", true, true, true, false},
        {loop, "Too many levels of symbolic links", true, true, false, false},
        {locked, "Permission denied", bits_hold, bits_hold, false, false},
        {lost, "its folder '" + files.file("lost") + "' does not exist", false, true, false, false},
        {to_lost, "it is a link to '" + lost + "', and its folder '" + files.file("lost") + "' does not exist", false,
         true, false, false},
    };
    for (const File& role : roles) {
        for (const Kind& kind : kinds) {
            if (!(role.kept ? kind.for_kept : kind.for_read)) continue;
            if (kind.discarded && !role.read_back.empty()) continue;
            const std::string line = "Error - cannot " + role.role + " '" + kind.path + "'" +
                                     (role.key.empty() ? "" : " (" + role.key + ")") + ": " + kind.why +
                                     (kind.no_file ? role.read_back : "") + "!";
            IniData config = world.config();
            std::string configfile = world.dir.file("bot.ini");
            if (role.role == "read config file") configfile = kind.path;
            if (role.role == "read secrets file") {
                config["common"]["use_secrets"] = "1";
                config["common"]["file_secrets"] = kind.path;
            }
            if (role.key == "[database] dbfile") config["database"]["dbfile"] = kind.path;
            if (role.key == "[common] botlog") config["common"]["botlog"] = kind.path;
            if (role.key == "[common] equity_csv") config["common"]["equity_csv"] = kind.path;
            write_file(world.dir.file("bot.ini"), ini_text(config));
            BotProcess bot({VTBOT_TESTPROG, "-c", configfile}, world.dir.file("out.txt"), {"VTBOT_TEST_FAKECLOCK=1"});
            EXPECT_EQ(bot.wait_exit(10.0), std::optional<int>(1)) << line;
            const std::string out = bot.output();
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << out;
            EXPECT_NE(out.find("\nThe bot did not start: nothing was sent to the exchange or to Telegram, and no "
                               "database file was made.\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(out.find("check syntax"), std::string::npos) << out;
            EXPECT_EQ(last_line(out), "Last exit before OS: exitcode = 1") << out;
            EXPECT_TRUE(world.exchange.requests().empty()) << line;
            EXPECT_TRUE(world.telegram.methods_called().empty()) << line;
            EXPECT_FALSE(std::filesystem::exists(world.dir.file("vtbot.db"))) << line;
        }
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// What the user chose is taken: the null device discards the log and the equity file, and a link
// that leads to a file not made yet is used as its plain name would be, the file made where it
// leads (the log and the equity file on their first lines, the database on its opening).
TEST(VtbotProcess, TheNullDeviceAndLinksToFilesNotYetMadeAreTaken) {
    BotWorld world(hour_now() - 100 * 3600, 200);
    const TempDir files;
    std::filesystem::create_directory(files.file("kept"));
    const std::string log = files.file("kept/vtbot.log"), equity = files.file("kept/equity.csv"),
                      db = files.file("kept/vtbot.db");
    std::filesystem::create_symlink(log, files.file("log-link"));
    std::filesystem::create_symlink("kept/equity.csv", files.file("equity-link"));  // relative to the link
    std::filesystem::create_symlink(db, files.file("db-link"));
    struct Case {
        std::string botlog, equity_csv, dbfile;
    };
    const Case cases[] = {{"/dev/null", "/dev/null", world.dir.file("vtbot.db")},
                          {files.file("log-link"), files.file("equity-link"), files.file("db-link")}};
    for (const Case& c : cases) {
        IniData config = world.config();
        config["common"]["botlog"] = c.botlog;
        config["common"]["equity_csv"] = c.equity_csv;
        config["database"]["dbfile"] = c.dbfile;
        write_file(world.dir.file("bot.ini"), ini_text(config));
        BotProcess bot({VTBOT_TESTPROG, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"),
                       {"VTBOT_TEST_FAKECLOCK=1"});
        ASSERT_TRUE(bot.wait_for_output("  -  next check\n")) << c.botlog << "\n" << bot.output();
        bot.signal(SIGTERM);
        EXPECT_EQ(bot.wait_exit(), 1) << c.botlog;
        const std::string out = bot.output();
        EXPECT_EQ(out.find("cannot"), std::string::npos) << out;
        EXPECT_NE(out.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), std::string::npos) << out;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(files.file("log-link")));
    EXPECT_NE(read_file(log).find("  INFO: starting main loop\n"), std::string::npos);
    EXPECT_EQ(read_file(equity).rfind("time,date,equity,balance,coins,info\r\n", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_regular_file(db));
    EXPECT_FALSE(std::filesystem::exists(world.dir.file("vtbot.log")));
    EXPECT_FALSE(std::filesystem::exists(world.dir.file("equity.csv")));
}

// The supervisor script names the program it cannot find, instead of looping on exit code 127.
TEST(VtbotProcess, TheSupervisorScriptNamesAMissingProgram) {
    TempDir dir;
    BotProcess script({"/bin/sh", VT_SOURCE_ROOT "/vtbot/run_vtbot.sh", dir.file("bot.ini")}, dir.file("out.txt"),
                      {"VTBOT=" + dir.file("no-vtbot")});
    EXPECT_EQ(script.wait_exit(), 2);
    EXPECT_EQ(script.output(), "no vtbot program at '" + dir.file("no-vtbot") +
                                   "': build it (scripts/setup.sh vtbot in the checkout) or name it in VTBOT\n");
}

// SIGINT and SIGTERM while the start waits between the exchange's tries end the bot at once with
// exit code 1 and one line that says so. The console goes into a pipe, as into a supervisor's
// log: every line arrives while the bot runs, none is lost at the end.
TEST(VtbotProcess, ASignalDuringTheStartsRetriesEndsTheBotWithItsLinesInThePipe) {
    for (int signum : {SIGINT, SIGTERM}) {
        BotWorld world;
        world.exchange.fail_next("/api/v2/symbols", 503, "503000", "Service unavailable", 1000);
        IniData config = world.config();
        config["telegram"]["use_telegram"] = "0";
        write_file(world.dir.file("bot.ini"), ini_text(config));
        BotProcess bot({VTBOT_TESTPROG, "-c", world.dir.file("bot.ini")}, BotProcess::pipe_output);
        // Written before the first request and not flushed by the bot: it reaches the pipe only
        // because the console is line-buffered.
        ASSERT_TRUE(bot.wait_for_output("Initializing exchange account ...\n", 10.0)) << bot.output();
        auto symbol_reads = [&] {
            int n = 0;
            for (const auto& r : world.exchange.requests()) n += r.path == "/api/v2/symbols";
            return n;
        };
        for (int i = 0; i < 500 && symbol_reads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(symbol_reads(), 1);  // the bot now waits 1 s before its second try
        bot.signal(signum);
        ASSERT_EQ(bot.wait_exit(2.0), 1) << bot.output();
        const std::string out = bot.output();
        const std::string name = signum == SIGINT ? "SIGINT" : "SIGTERM";
        EXPECT_NE(out.find("Initializing exchange account ...\n- adding exchange 'kucoin' for market 'BTC'...\n\nCaught " +
                           name + " during the start, ending the bot ...\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(last_line(out), "Last exit before OS: exitcode = 1");
        EXPECT_EQ(symbol_reads(), 1);
    }
}

TEST(VtbotProcess, SignalsStopTheRunWithExitCode1) {
    for (int signum : {SIGINT, SIGABRT}) {
        BotWorld world(hour_now() - 100 * 3600, 300);
        IniData config = world.config();
        write_file(world.dir.file("bot.ini"), ini_text(config));
        BotProcess bot({VTBOT_TESTPROG, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"), {"VTBOT_TEST_FAKECLOCK=1"});
        ASSERT_TRUE(bot.wait_for_output("  -  next check\n")) << bot.output();
        bot.signal(signum);
        EXPECT_EQ(bot.wait_exit(), 1) << signum;
        std::string out = bot.output();
        EXPECT_NE(out.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), std::string::npos);
        EXPECT_NE(out.find("\n\ntelegram notice: bot stopped via CTRL-C ...\n"), std::string::npos);
        EXPECT_EQ(last_line(out), "Last exit before OS: exitcode = 1");
        auto notices = world.notices();
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.back(), "testbot (V0.8.0) [PAPER]  -  [SHUTDOWN]\nshutdown");
    }
}

// The whole program with the real clock: start-up and first cycle, then SIGTERM in the command
// wait, which the bot notices after its current 2-second step.
TEST(VtbotProcess, EndToEndPaperRunStoppedBySigterm) {
    BotWorld world(hour_now() - 100 * 3600, 110);
    IniData config = world.config();
    write_file(world.dir.file("bot.ini"), ini_text(config));
    const std::int64_t started_hour = hour_now();
    BotProcess bot({VTBOT_TESTPROG, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"));
    ASSERT_TRUE(bot.wait_for_output("testbot (V0.8.0) [PAPER]  -  next check\n")) << bot.output();
    bot.signal(SIGTERM);
    ASSERT_EQ(bot.wait_exit(10.0), 1) << bot.output();
    std::string out = bot.output();
    EXPECT_EQ(last_line(out), "Last exit before OS: exitcode = 1");
    EXPECT_NE(out.find("\n\ntelegram notice: bot stopped via CTRL-C ...\n"), std::string::npos);

    const std::string name = "testbot (V0.8.0) [PAPER]";
    const std::string money = name + "  -   [MONEY]\n<b>whole account: $1000.00\ncurrent usdt: $1000.00\n"
                                     "available coins: --- no coins ---\ndust or in orders: $0.00</b>";
    std::vector<std::string> notices = world.notices();
    ASSERT_GE(notices.size(), 7u);
    EXPECT_EQ(notices[0], name + "  -  [STARTUP]\nstartup");
    EXPECT_EQ(notices[1], name + "  -  [INFO]\nUsing strategy 'teststrat' with 1h candles\n");
    EXPECT_EQ(notices[2], money);
    EXPECT_EQ(notices[3], name + "  -  [?]\nchecked stoplosses (-- no orders --)");
    EXPECT_EQ(notices[4], name + "  -  [?]\nchecked sell/buy strategy (-- no orders --)");
    EXPECT_EQ(notices[5].rfind(name + "  -  [WATCH]\nNext Check: \nstoploss: ", 0), 0u) << notices[5];
    EXPECT_EQ(notices.back(), name + "  -  [SHUTDOWN]\nshutdown");

    // Equity CSV: the header and the line of the start-up, stamped with the start of its candle.
    std::string csv = read_file(world.dir.file("equity.csv"));
    const std::string header = "time,date,equity,balance,coins,info\r\n";
    ASSERT_EQ(csv.rfind(header, 0), 0u) << csv;
    const std::int64_t h = std::stoll(csv.substr(header.size()));
    EXPECT_TRUE(h == started_hour || h == hour_now()) << csv;
    EXPECT_EQ(csv, header + std::to_string(h) + ".0," + date_text(h) + ",1000.0,1000.0,0,--- no coins ---\r\n");

    // Database: the candles of the window and the coin data of every pair.
    VTDatabase db(IniSection{{"dbfile", world.dir.file("vtbot.db")}});
    auto candles = db.retrieveCandleData("BTC/USDT", h - 47 * 3600, h + 3600, 3600);
    EXPECT_EQ(candles.size(), 48u);
    for (const char* pair : {"BTC/USDT", "ETH/BTC", "XRP/BTC"}) {
        auto data = db.retrieveCoinData(pair);
        ASSERT_TRUE(data.contains("pairname")) << pair;
        EXPECT_EQ(data.at("pairname"), std::optional<std::string>(pair));
    }
    EXPECT_TRUE(db.retrieveCoinData("LTC/BTC").empty());
    db.db_close();

    std::string logfile = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(logfile.find("  INFO: starting main loop\n"), std::string::npos);
    EXPECT_NE(logfile.find("  INFO: Stopping exchange modules ...\n"), std::string::npos);
}

}  // namespace
}  // namespace vt::testing
