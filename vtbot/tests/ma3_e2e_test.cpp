// End to end: the real vtbot program in paper mode with the MA3 strategy of the shipped sample,
// against the fake exchange and the fake Bot API on a rising market. Its start-up check runs the
// strategy in the first cycle: a BTC top-up and two coin buys, carried out on paper.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.hpp"
#include "vtbot/tests/bot_world.hpp"
#include "vtbot/tests/ma3_market.hpp"

extern char** environ;

namespace vt::testing {
namespace {

// The vtbot program as a child process, its output going to a file; killed at the end.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::string& outfile) : outfile_(outfile) {
        std::vector<std::string> argv_s = args;
        std::vector<std::string> env = {"TZ=UTC"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("TZ=", 0) != 0) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args.front());
    }
    ~Program() {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    std::string output() const { return read_file(outfile_); }

    // Waits (real time, the program's own work) until `done` holds; false when the program ends
    // or the time runs out first.
    template <class Done>
    bool wait_until(Done done, double seconds = 60.0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return done();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string outfile_;
    pid_t pid_ = -1;
};

TEST(VtbotMA3EndToEnd, PaperRunBuysOnARisingMarket) {
    // 290 hourly candles up to the current one: BTC/USDT rising slowly to 30000 USDT, ETH and XRP
    // (the range coins) 0.2 % an hour to 0.05 and 0.00002 BTC; then 10 more at these prices, in
    // case the hour turns while the test runs.
    const std::int64_t now = static_cast<std::int64_t>(real_clock().now());
    const std::int64_t first = now - now % 3600 - 289 * 3600;
    auto candles = [first](double last, double pct, double volume) {
        std::vector<double> closes = ma3_closes(290, 290, last, pct);
        closes.insert(closes.end(), 10, last);
        return ma3_candles(closes, first, volume);
    };
    BotWorld world(first, 300);
    world.exchange.set_candles("BTC/USDT", "1h", candles(30000.0, 0.01, 50.0));
    world.exchange.set_candles("ETH/BTC", "1h", candles(0.05, 0.2, 1000.0));
    world.exchange.set_candles("XRP/BTC", "1h", candles(0.00002, 0.2, 1e6));

    // The test world's configuration with the shipped [ma3] section; a rising coin is bought
    // while its oscillator stands above 0.5, and the strategy runs in the first cycle.
    IniData config = world.config();
    config.erase("teststrat");
    config["ma3"] = read_ini_file(std::string(VT_SOURCE_ROOT) + "/vtbot.ini").at("ma3");
    config["ma3"]["bull_osc_buy_type"] = "above";
    config["ma3"]["len_max"] = "100";  // fewer candles to fetch
    config["common"]["strategy"] = "ma3";
    config["common"]["rangelist"] = "ETH/BTC XRP/BTC";
    config["common"]["strat_startupcheck"] = "yes";
    config["debug"]["debug_vtstrat_ma3"] = "1";
    write_file(world.dir.file("bot.ini"), ini_text(config));

    Program bot({VTBOT_PROGRAM, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"));
    const std::string name = "testbot (V0.8.0) [PAPER]";
    auto notice_count = [&](const std::string& prefix) {
        int n = 0;
        for (const auto& text : world.notices()) n += text.rfind(name + prefix, 0) == 0 ? 1 : 0;
        return n;
    };
    // The three orders carried out, then the account after them.
    ASSERT_TRUE(bot.wait_until([&] { return notice_count("  -  [MONEY]") >= 1; })) << bot.output();

    const std::vector<std::string> notices = world.notices();
    ASSERT_GE(notices.size(), 8u) << bot.output();
    EXPECT_EQ(notices[0], name + "  -  [STARTUP]\nstartup");
    EXPECT_EQ(notices[1], name + "  -  [INFO]\nUsing strategy 'ma3' with 1h candles\n");
    EXPECT_EQ(notices[2].rfind(name + "  -   [MONEY]\n<b>whole account: $1000.00\ncurrent usdt: $1000.00\n", 0), 0u);
    EXPECT_EQ(notices[3], name + "  -  [?!]\nchecked sell/buy strategy (buys: BTC, ETH, XRP)");
    for (int i = 4; i < 7; ++i)
        EXPECT_EQ(notices[static_cast<std::size_t>(i)].rfind(name + "  -  [EURO]\n<b>bought</b> ", 0), 0u)
            << notices[static_cast<std::size_t>(i)];
    EXPECT_NE(notices[4].find("BTC/USDT"), std::string::npos);
    EXPECT_NE(notices[5].find("ETH/BTC"), std::string::npos);
    EXPECT_NE(notices[6].find("XRP/BTC"), std::string::npos);

    // The strategy's own lines (debug level 1): 100 USDT per coin, ETH at 1500 and XRP at 0.6
    // USDT, each 1/300 BTC; the top-up of 2/300 BTC plus 0.5 % costs 201 USDT.
    const std::string out = bot.output();
    for (const char* line : {"- we need 0.00667 btc to do 2 buys (having 0.00000 btc already)\n",
                             "- [tr=0.01] buying 0.00670 BTC/USDT (price    3e+04 usdt) at 201.00 usdt\n",
                             "- buying 0.06667 ETH/BTC at 100.00 usd\n", "- buying 166.66667 XRP/BTC at 100.00 usd\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace
}  // namespace vt::testing
