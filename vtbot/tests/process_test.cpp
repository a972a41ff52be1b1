// The bot program as a real process (the program entry with the test strategy registered):
// exit codes 2, 1 and the stop by signal, and one run end to end in paper mode against the
// fake exchange and the fake Bot API, stopped with SIGTERM during the command wait.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.hpp"
#include "vtbot/tests/bot_world.hpp"
#include "vtdatabase/vtdatabase.hpp"

extern char** environ;

namespace vt::testing {
namespace {

// One child process running the bot program, its output going to a file.
class BotProcess {
public:
    BotProcess(const std::vector<std::string>& args, const std::string& outfile, bool fast_clock) : outfile_(outfile) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("VTBOT_TEST_FAKECLOCK=", 0) != 0) env.emplace_back(*e);
        if (fast_clock) env.emplace_back("VTBOT_TEST_FAKECLOCK=1");
        env.emplace_back("TZ=UTC");
        std::vector<std::string> argv_s = {VTBOT_TESTPROG};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start the bot program");
    }
    ~BotProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
    }

    std::string output() const { return read_file(outfile_); }

    // Waits (real time) until the output holds `text`.
    bool wait_for_output(const std::string& text, double timeout_seconds = 30.0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (output().find(text) != std::string::npos) return true;
            if (poll_exit()) return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, or -1000 - signal number for a process ended by a signal, or nullopt when
    // the process did not end within the time.
    std::optional<int> wait_exit(double timeout_seconds = 30.0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
        while (!poll_exit()) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    void signal(int signum) { kill(pid_, signum); }

private:
    bool poll_exit() {
        if (exited_) return true;
        int st = 0;
        if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
        exited_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1000 - WTERMSIG(st);
        return true;
    }

    std::string outfile_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    auto pos = t.rfind('\n');
    return pos == std::string::npos ? t : t.substr(pos + 1);
}

std::int64_t hour_now() {
    auto now = static_cast<std::int64_t>(real_clock().now());
    return now - now % 3600;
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
    BotProcess bot({"-c", dir.file("missing.ini")}, dir.file("out.txt"), true);
    EXPECT_EQ(bot.wait_exit(), 2);
    EXPECT_EQ(bot.output(), "\nError - could not find config file '" + dir.file("missing.ini") + "'!\n");
}

TEST(VtbotProcess, UnknownStrategyEndsWithExitCode1) {
    BotWorld world(hour_now() - 100 * 3600, 200);
    IniData config = world.config();
    config["common"]["strategy"] = "ma3";  // no strategy module registered in this program
    write_file(world.dir.file("bot.ini"), ini_text(config));
    BotProcess bot({"-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"), true);
    EXPECT_EQ(bot.wait_exit(), 1);
    std::string out = bot.output();
    EXPECT_NE(out.find("\nError while initializing the bot ...\n"), std::string::npos);
    EXPECT_EQ(last_line(out), "Last exit before OS: exitcode = 1");
}

TEST(VtbotProcess, SignalsStopTheRunWithExitCode1) {
    for (int signum : {SIGINT, SIGABRT}) {
        BotWorld world(hour_now() - 100 * 3600, 300);
        IniData config = world.config();
        write_file(world.dir.file("bot.ini"), ini_text(config));
        BotProcess bot({"-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"), true);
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
    BotProcess bot({"-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"), false);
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
