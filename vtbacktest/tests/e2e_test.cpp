// The program vtbacktest end to end: the example configurations (MA3, the quadratic-regression,
// the rebalancing and the experimental strategy on the bundled sample market) in a fresh folder,
// run as a user runs them, and the files they leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/optimizer.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/zip_reader.hpp"

extern char** environ;

namespace vt {
namespace {

using namespace bttest;
using Strings = std::vector<std::string>;

// Runs the program with these arguments in the working directory, its standard output into
// `out`; returns its exit status.
int run_program(const Strings& args, const std::string& out) {
    std::vector<std::string> words = {VTBACKTEST_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The environment with `extra` ("NAME=value") in place of variables of the same names.
std::vector<std::string> environment_with(const Strings& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || var.substr(0, var.find('=') + 1) == x.substr(0, x.find('=') + 1);
        if (!replaced) env.push_back(var);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> out;
    for (auto& w : words) out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// Runs the program with these arguments and environment variables under these resource limits
// (soft and hard), its standard output and error into `out`; returns its wait status.
int run_limited(const Strings& args, const Strings& env, const std::vector<std::pair<int, rlim_t>>& limits,
                const std::string& out) {
    std::vector<std::string> words = {VTBACKTEST_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = environment_with(env);
    std::vector<char*> argv = pointers(words), envp = pointers(vars);
    const pid_t pid = ::fork();
    if (pid == 0) {  // only calls that are safe after a fork
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(126);
        for (const auto& [resource, value] : limits) {
            const struct rlimit limit = {value, value};
            if (::setrlimit(resource, &limit) != 0) ::_exit(125);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// Tests that limit the program's address space: the sanitizers' shadow memory needs far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The rows of a result file as column -> text.
std::vector<std::map<std::string, std::string>> rows_of(const std::string& text, Strings* header = nullptr) {
    const std::vector<CsvRow> rows = csv_parse(text);
    std::vector<std::map<std::string, std::string>> out;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (std::size_t j = 0; j < rows[0].size(); ++j) row[rows[0][j]] = rows[r].at(j);
        out.push_back(row);
    }
    if (header) *header = rows.at(0);
    return out;
}

const fs::path examples = fs::path(VT_SOURCE_ROOT) / "examples";

// The working directory of a test: the sample market as "data" and the example configuration.
void copy_example(const std::string& ini) {
    fs::copy(examples / "data", "data", fs::copy_options::recursive);
    fs::copy_file(examples / ini, ini);
}

// The configuration file `ini` with `key` set to `value` (the key's line replaced).
void set_key(const std::string& ini, const std::string& key, const std::string& value) {
    const std::string text = read_file(ini);
    const std::regex line("(^|\n)" + key + " *=[^\n]*");
    ASSERT_TRUE(std::regex_search(text, line)) << key;
    write_file(ini, std::regex_replace(text, line, "$1" + key + " = " + value, std::regex_constants::format_first_only));
}

TEST(BtEndToEnd, ExampleBacktestLeavesItsResultsAndArchive) {
    TempWorkDir dir;
    copy_example("vtbacktest.ini");

    ASSERT_EQ(run_program({}, "console.txt"), 0) << read_file("console.txt");
    const std::string console = read_file("console.txt");
    for (const char* part : {"\nBacktest for Veltrane V0.8.0\n", "Backtesting MovingAverages3 with 1h candles\n",
                             "Added prices of 9 coins\n", "\nAdded strategy 'MA3' - Trading by Moving Averages V3\n",
                             "- saving 'vtbacktest_a_in.csv' with 6 parameter sets...\n",
                             "\nTest 'a'  -  from 15-01-2026 to 15-03-2026\n",
                             "\nTest 'b'  -  from 15-03-2026 to 15-05-2026\n",
                             "\nSaving final results in 'vtbacktest_end_out.csv'\n", "\nWhole test duration was "})
        EXPECT_NE(console.find(part), std::string::npos) << part << "\n---\n" << console;

    // On disk: the data, the configuration, the log file, the archive and the final results.
    Strings left;
    for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Strings{"console.txt", "data", "vtbacktest.ini", "vtbacktest.log", "vtbacktest.zip",
                             "vtbacktest_end_out.csv"}));

    // The archive: the run protocols and run logs of a (every set, by idx) and of b (the sets
    // that a kept), then the chain of set files, the configuration and the final results.
    const std::vector<ZipEntry> entries = zip_entries("vtbacktest.zip");
    std::map<std::string, std::string> content;
    Strings names;
    for (const auto& e : entries) {
        names.push_back(e.name);
        content[e.name] = e.content;
    }
    ASSERT_TRUE(content.contains("vtbacktest_a_in.csv") && content.contains("vtbacktest_a_out.csv") &&
                content.contains("vtbacktest_b_out.csv"))
        << ::testing::PrintToString(names);
    Strings header;
    const auto in = rows_of(content["vtbacktest_a_in.csv"], &header);
    const auto a_out = rows_of(content["vtbacktest_a_out.csv"]);
    const auto b_out = rows_of(content["vtbacktest_b_out.csv"]);
    ASSERT_EQ(in.size(), 6u);
    EXPECT_LE(a_out.size(), 5u);  // 6 × 0.8 = 4.8, rounded
    EXPECT_LE(b_out.size(), 4u);  // 4.8 × 0.8 = 3.84
    Strings expected;
    for (const auto& [t, sets] : {std::pair{"a", in}, std::pair{"b", a_out}})
        for (const auto& set : sets) {
            const std::string base = format("vtbacktest__{}_{:04d}", t, parse_int(set.at("idx")));
            expected.push_back(base + ".csv");
            expected.push_back(base + ".log");
        }
    for (const char* f : {"vtbacktest_a_in.csv", "vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest.ini",
                          "vtbacktest_end_out.csv"})
        expected.push_back(f);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(content["vtbacktest.ini"], read_file(examples / "vtbacktest.ini"));
    EXPECT_EQ(content["vtbacktest_end_out.csv"], read_file("vtbacktest_end_out.csv"));

    // Columns: the MA3 titles, the further keys of [ma3], the results, idx and the ranks.
    const std::vector<std::string>& fixed = strategy_titles("ma3");
    ASSERT_GT(header.size(), fixed.size());
    EXPECT_EQ(Strings(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(fixed.size())), fixed);
    EXPECT_EQ(Strings(header.end() - 5, header.end()), (Strings{"idx", "rank_a", "rank_b", "rank_all", "rank_bal"}));

    // A run protocol and run log of the first set.
    const std::string& protocol = content[expected[0]];
    EXPECT_TRUE(protocol.starts_with("time,date,equity,balance,coins,range,buyandhold,info\r\n")) << protocol;
    EXPECT_NE(content[expected[1]].find("\nList of Parameters:\n\n"), std::string::npos);
    EXPECT_NE(content[expected[1]].find("\nCoin Results:\n\n"), std::string::npos);

    // The final results: the survivors of b, ranked over both intervals, best first.
    const auto end = rows_of(read_file("vtbacktest_end_out.csv"));
    EXPECT_EQ(end.size(), b_out.size());
    for (std::size_t i = 1; i < end.size(); ++i)
        EXPECT_GE(parse_double(end[i - 1].at("rank_all")), parse_double(end[i].at("rank_all")));
    for (const auto& row : end) {
        EXPECT_NE(row.at("a_equity"), "0.0");
        EXPECT_NE(row.at("b_equity"), "0.0");
        EXPECT_LT(parse_double(row.at("b_maxdd")), 0.5);
        EXPECT_NE(row.at("skip_candles4buy"), "0");
    }
}

TEST(BtEndToEnd, QuadRegExampleTradesAndListsItsParameters) {
    TempWorkDir dir;
    copy_example("vtbacktest_quadreg.ini");

    ASSERT_EQ(run_program({"-c", "vtbacktest_quadreg.ini"}, "console.txt"), 0) << read_file("console.txt");
    const std::string console = read_file("console.txt");
    for (const char* part : {"Backtesting QuadReg with 1h candles\n",
                             "\nAdded strategy 'QuadReg' - Trading by quadratic regression curves\n",
                             "- saving 'vtbacktest_a_in.csv' with 6 parameter sets...\n",
                             "\nTest 'b'  -  from 15-03-2026 to 15-05-2026\n",
                             "\nSaving final results in 'vtbacktest_end_out.csv'\n"})
        EXPECT_NE(console.find(part), std::string::npos) << part << "\n---\n" << console;
    Strings left;
    for (const auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Strings{"console.txt", "data", "vtbacktest.log", "vtbacktest.zip", "vtbacktest_end_out.csv",
                             "vtbacktest_quadreg.ini"}));
    EXPECT_EQ(read_file("vtbacktest.log"), "") << "no warning, no error";

    std::map<std::string, std::string> content;
    for (const auto& e : zip_entries("vtbacktest.zip")) content[e.name] = e.content;
    EXPECT_EQ(content["vtbacktest_quadreg.ini"], read_file(examples / "vtbacktest_quadreg.ini"));
    Strings header;
    const auto in = rows_of(content["vtbacktest_a_in.csv"], &header);
    ASSERT_EQ(in.size(), 6u);
    const std::vector<std::string>& fixed = strategy_titles("quadreg");
    ASSERT_GT(header.size(), fixed.size());
    EXPECT_EQ(Strings(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(fixed.size())), fixed);

    // The first set's run log lists its parameters and counts its buys and sells; its protocol
    // names the market ranges the strategy saw.
    const std::string base = format("vtbacktest__a_{:04d}", parse_int(in[0].at("idx")));
    const std::string& runlog = content[base + ".log"];
    const std::string listing = format("Base Parameters:\n- strategy            = quadreg\n"
                                       "- len_min             = 24\n- len_max             = {}\n",
                                       in[0].at("len_max"));
    EXPECT_NE(runlog.find(listing), std::string::npos) << runlog.substr(0, 2000);
    EXPECT_NE(runlog.find("Parameters for Bear:\n- bear below trend    : -0.02\n- maxcoins            = ---\n"),
              std::string::npos);
    EXPECT_NE(runlog.find("\nOverview about buys and sells:\nbuy_"), std::string::npos);
    std::set<std::string> ranges;
    for (const auto& row : rows_of(content[base + ".csv"])) ranges.insert(row.at("range"));
    EXPECT_TRUE(ranges.contains("1")) << "bull";

    // The survivors of b traded and stayed within the drawdown limit.
    const auto end = rows_of(read_file("vtbacktest_end_out.csv"));
    ASSERT_FALSE(end.empty());
    for (const auto& row : end) {
        EXPECT_NE(row.at("a_equity"), "1000.0");
        EXPECT_NE(row.at("b_equity"), "1000.0");
        EXPECT_LT(parse_double(row.at("b_maxdd")), 0.5);
    }
}

// The experimental strategy places no orders of its own: every set ends with its start balance,
// while its market range moves with the market in the run protocols.
TEST(BtEndToEnd, ExperimentalStrategyExample) {
    TempWorkDir dir;
    copy_example("vtbacktest_new.ini");

    ASSERT_EQ(run_program({"-c", "vtbacktest_new.ini"}, "console.txt"), 0) << read_file("console.txt");
    const std::string console = read_file("console.txt");
    for (const char* part : {"Backtesting new ideas with 1h candles\n", "\nAdded strategy 'New' - Testing new ideas\n",
                             "- saving 'vtbacktest_a_in.csv' with 2 parameter sets...\n",
                             "\nTest 'b'  -  from 15-03-2026 to 15-05-2026\n",
                             "\nSaving final results in 'vtbacktest_end_out.csv'\n"})
        EXPECT_NE(console.find(part), std::string::npos) << part << "\n---\n" << console;
    EXPECT_EQ(read_file("vtbacktest.log"), "") << "no warning and no error";

    std::map<std::string, std::string> content;
    for (const auto& e : zip_entries("vtbacktest.zip")) content[e.name] = e.content;
    Strings header;
    const auto in = rows_of(content["vtbacktest_a_in.csv"], &header);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(Strings(header.begin(), header.begin() + 14), strategy_titles("new"));
    for (const auto& row : rows_of(read_file("vtbacktest_end_out.csv"))) {
        EXPECT_EQ(row.at("a_equity"), "1000.000");
        EXPECT_EQ(row.at("b_equity"), "1000.000");
    }

    for (const auto& set : in) {
        const std::string base = format("vtbacktest__a_{:04d}", parse_int(set.at("idx")));
        // The strategy's parameter listing in the run log, with the values of its set.
        const std::string listing = format(
            "Base Parameters:\n- strategy            = new\n- len_min             = 48\n"
            "- len_max             = {}\n- len_short_min       = 12\n- len_short_max       = 48\n"
            "- trend_short_min_r2     = 0.5\n- trend_short_drop_limit = 24\n- skip_candles4buy    = 4\n"
            "- skip_candles4sell   = 1\nParameters for market ranges:\n- market_bull_trend   : 0.03\n",
            set.at("len_max"));
        EXPECT_NE(content[base + ".log"].find(listing), std::string::npos) << base;
        EXPECT_NE(content[base + ".log"].find("- bb_sma_trend_candlecount = 3\nParameters for StopLoss:\n"
                                              "- sl_usage            = yes\n"),
                  std::string::npos);
        // The run protocol: the balance stays, the range is the strategy's.
        std::set<std::string> ranges;
        for (const CsvRow& row : csv_parse(content[base + ".csv"])) {
            if (row.at(0) == "time") continue;
            EXPECT_EQ(row.at(2), "1000.0");
            ranges.insert(row.at(5));
        }
        EXPECT_GT(ranges.size(), 1u) << base;
        for (const std::string& r : ranges) EXPECT_TRUE(r == "1" || r == "0" || r == "-1" || r == "-2") << r;
    }
}

TEST(BtEndToEnd, RebalancingExampleRebalancesItsPortfolio) {
    TempWorkDir dir;
    copy_example("vtbacktest_rebal.ini");

    ASSERT_EQ(run_program({"-c", "vtbacktest_rebal.ini"}, "console.txt"), 0) << read_file("console.txt");
    const std::string console = read_file("console.txt");
    for (const char* part : {"Backtesting Rebalancing with 1h candles\n",
                             "\nAdded strategy 'Rebalance' - Rebalancing Portfolio\n",
                             "- saving 'vtbacktest_a_in.csv' with 6 parameter sets...\n",
                             "\nTest 'b'  -  from 15-03-2026 to 15-05-2026\n",
                             "\nSaving final results in 'vtbacktest_end_out.csv'\n"})
        EXPECT_NE(console.find(part), std::string::npos) << part << "\n---\n" << console;
    EXPECT_EQ(read_file("vtbacktest.log"), "") << "every range coin found, no warning";

    std::map<std::string, std::string> content;
    for (const auto& e : zip_entries("vtbacktest.zip")) content[e.name] = e.content;
    Strings header;
    const auto in = rows_of(content["vtbacktest_a_in.csv"], &header);
    ASSERT_EQ(in.size(), 6u);
    // Columns: the strategy's twenty-one titles, then the further key sl_usage.
    const std::vector<std::string>& fixed = strategy_titles("rebal");
    ASSERT_GT(header.size(), fixed.size());
    EXPECT_EQ(Strings(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(fixed.size())), fixed);
    EXPECT_EQ(header[fixed.size()], "sl_usage");

    // The run log of the first set lists the strategy's parameters.
    const std::map<std::string, std::string>& set = in.at(0);
    const std::string base = format("vtbacktest__a_{:04d}", parse_int(set.at("idx")));
    const std::string& log = content[base + ".log"];
    EXPECT_NE(log.find("Base Parameters:\n"
                       "- strategy            = rebal\n"
                       "- len_min             = 48\n"
                       "- len_max             = 120\n"
                       "- len_short_min       = 12\n"
                       "- len_short_max       = 48\n"
                       "- trend_short_min_r2     = 0.5\n"
                       "- trend_short_drop_limit = -2.0\n"
                       "- skip_candles4buy    = 4\n"
                       "- skip_candles4sell   = 1\n"
                       "Parameters for market ranges:\n"
                       "- market_bull_trend   : 0.03\n"
                       "- market_side_trend   = -0.02\n"
                       "- market_bear_trend   = -0.1\n"
                       "Parameters needed for buy and sell:\n"
                       "Parameters for StopLoss:\n"
                       "- sl_loss             = -8\n"
                       "- sl_candlecount      = 24\n"
                       "- sl_useatr           = no\n"
                       "- sl_loss_bull        = -12\n"
                       "\nA CSV protocol is written to '"),
              std::string::npos)
        << log;
    // Its first buy check buys the variable coins: BTC, the first pair, in one BTC/USDT buy of
    // the USDT above the stable share (which pays for BTC's own share too) and the top-up, then
    // the coins with that BTC; its sell checks place nothing.
    const std::vector<std::string_view> variable = split_all(set.at("coins_var"), '_');
    std::string coins;
    for (std::string_view coin : variable) coins += (coins.empty() ? "" : ", ") + std::string(coin);
    EXPECT_NE(log.find("VTBot 0.7  -  checked sell strategy (-- no orders --)\n"
                       "VTBot 0.7  -  checked buy strategy (buys: " + coins + ")\n"),
              std::string::npos)
        << coins << "\n" << log.substr(0, 3000);
    EXPECT_EQ(log.find("checked sell strategy (sells"), std::string::npos);
    EXPECT_EQ(log.find("checked sell strategy (buys"), std::string::npos);

    // The protocol: after the first check every variable coin is held; the market range moves.
    const auto protocol = rows_of(content[base + ".csv"]);
    ASSERT_GT(protocol.size(), 100u);
    EXPECT_EQ(parse_int(protocol[0].at("coins")), static_cast<std::int64_t>(variable.size()));
    std::map<std::string, int> ranges;
    for (const auto& row : protocol) ++ranges[row.at("range")];
    EXPECT_GE(ranges.size(), 2u);
    for (const auto& [range, count] : ranges)
        EXPECT_TRUE(range == "1" || range == "0" || range == "-1" || range == "-2") << range;

    // The final results: the survivors of b, each with its equity of both intervals.
    const auto end = rows_of(read_file("vtbacktest_end_out.csv"));
    EXPECT_EQ(end.size(), rows_of(content["vtbacktest_b_out.csv"]).size());
    ASSERT_FALSE(end.empty());
    for (const auto& row : end) {
        EXPECT_GT(parse_double(row.at("a_equity")), 0.0);
        EXPECT_GT(parse_double(row.at("b_equity")), 0.0);
    }
}

// Drawing parameter sets takes about 16 KiB a set of the MA3 example's section: under an
// address-space limit of 3000000 KiB (ulimit -v) 300000 sets are refused at once, naming the
// limit, while 20000 sets are drawn and written.
TEST(BtEndToEnd, SetsBeyondTheAddressSpaceLimitAreRefusedBeforeDrawing) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    TempWorkDir dir;
    copy_example("vtbacktest.ini");
    // 16 × 10^4 × 9 combinations.
    set_key("vtbacktest.ini", "sl_loss", "-2 -3 -4 -5 -6 -7 -8 -9 -10 -11");
    set_key("vtbacktest.ini", "sl_factor", "1.0 1.2 1.4 1.6 1.8 2.0 2.2 2.4 2.6 2.8");
    set_key("vtbacktest.ini", "coin_bull_min_r2", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.95");
    set_key("vtbacktest.ini", "coin_side_min_r2", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.95");
    set_key("vtbacktest.ini", "bull_osc_buy", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9");
    const std::vector<std::pair<int, rlim_t>> limit = {{RLIMIT_AS, rlim_t{3000000} * 1024}};

    const auto started = std::chrono::steady_clock::now();
    const int refused = run_limited({"-g", "300000"}, {}, limit, "console.txt");
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << refused << read_file("console.txt");
    EXPECT_NE(read_file("console.txt")
                  .find("do not fit into memory (half of 2929 MiB, the address-space limit of the process (ulimit -v)): "
                        "please check max_combinations (300000) or the count given with -g.\n"),
              std::string::npos)
        << read_file("console.txt");
    EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "refused before drawing";

    const int drawn = run_limited({"-g", "20000"}, {}, limit, "console.txt");
    EXPECT_TRUE(WIFEXITED(drawn) && WEXITSTATUS(drawn) == 0) << drawn << read_file("console.txt");
    EXPECT_EQ(rows_of(read_file("vtbacktest_a_in.csv")).size(), 20000u);
}

// Worker threads that cannot start: a thread's stack takes as much address space as the stack
// limit says, so under an address-space limit only some of the threads asked for can start (the
// program carries on with those, says so once, and leaves what one thread leaves), or none
// (the program stops, naming VT_THREADS and the count that started, with the drawn sets kept).
TEST(BtEndToEnd, WorkerThreadsThatCannotStart) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    const rlim_t gib = rlim_t{1} << 30;
    // What one thread leaves: the results and the run protocols in the archive.
    std::map<std::string, std::string> one_thread;
    {
        TempWorkDir dir;
        copy_example("vtbacktest.ini");
        ASSERT_EQ(run_limited({}, {"VT_THREADS=1"}, {}, "console.txt"), 0) << read_file("console.txt");
        one_thread["vtbacktest_end_out.csv"] = read_file("vtbacktest_end_out.csv");
        for (const ZipEntry& e : zip_entries("vtbacktest.zip"))
            if (!e.name.ends_with(".log")) one_thread[e.name] = e.content;
    }
    struct Case {
        rlim_t stack;  // the stack limit, and so each thread's stack
        int status;
    };
    for (const Case c : {Case{gib, 0}, Case{4 * gib, 1}}) {
        SCOPED_TRACE(c.stack / gib);
        TempWorkDir dir;
        copy_example("vtbacktest.ini");
        const int status = run_limited({}, {"VT_THREADS=8"}, {{RLIMIT_AS, 3 * gib}, {RLIMIT_STACK, c.stack}}, "console.txt");
        const std::string console = read_file("console.txt");
        ASSERT_TRUE(WIFEXITED(status)) << status << console;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << console;
        EXPECT_EQ(console.find("terminate called"), std::string::npos) << console;
        if (c.status == 0) {
            // Six sets: up to six threads are asked for.
            const std::regex note(
                "vtbacktest: only [1-5] of the 6 worker threads for the parameter sets could start \\(Resource "
                "temporarily unavailable\\): the sets run on [1-5] threads \\(VT_THREADS sets the number\\)\\.\n");
            std::smatch found;
            ASSERT_TRUE(std::regex_search(console, found, note)) << console;
            EXPECT_EQ(console.find("worker threads", found.position() + found.length()), std::string::npos)
                << "told once";
            std::map<std::string, std::string> left;
            left["vtbacktest_end_out.csv"] = read_file("vtbacktest_end_out.csv");
            for (const ZipEntry& e : zip_entries("vtbacktest.zip"))
                if (!e.name.ends_with(".log")) left[e.name] = e.content;
            EXPECT_TRUE(left == one_thread);
        } else {
            EXPECT_NE(console.find("\nError - 0 of the 6 worker threads for the parameter sets could start (Resource "
                                   "temporarily unavailable): please give VT_THREADS a smaller number of threads (1 "
                                   "runs the sets one after the other).\n"),
                      std::string::npos)
                << console;
            EXPECT_EQ(rows_of(read_file("vtbacktest_a_in.csv")).size(), 6u);
        }
    }
}

// SIGINT or SIGTERM while the workers run the sets: the program ends as the signal ends it and
// leaves no temporary run file; what was on the disk before stays as it was (an earlier final
// result, a file of the user's that happens to carry a worker's temporary name). The program is
// held while it prints the first run (its console is a pipe that is not read), so the other
// sets' runs are under way or done, not taken in, when the signal comes.
TEST(BtEndToEnd, ASignalLeavesNoTemporaryRunFiles) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(::strsignal(sig));
        TempWorkDir dir;
        copy_example("vtbacktest.ini");
        set_key("vtbacktest.ini", "debug_vtbacktest", "2");  // each run prints every step: 97 KiB
        set_key("vtbacktest.ini", "a_enddate", "01-02-2026");
        write_file("vtbacktest_end_out.csv", "an earlier result\r\n");
        write_file("vtbacktest__a_0002.log.2.tmp", "the user's\n");

        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        std::vector<std::string> words = {VTBACKTEST_PROGRAM};
        std::vector<std::string> vars = environment_with({"VT_THREADS=4"});
        std::vector<char*> argv = pointers(words), envp = pointers(vars);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ASSERT_EQ(rc, 0);

        std::string console;
        char buffer[4096];
        for (ssize_t n; console.find("\nRun A-0000") == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            console.append(buffer, static_cast<std::size_t>(n));
        ASSERT_NE(console.find("\nRun A-0000"), std::string::npos) << console;
        // A worker's temporary run file.
        auto temporary = [] {
            for (const auto& e : fs::directory_iterator("."))
                if (const std::string name = e.path().filename().string();
                    name.ends_with(".tmp") && name != "vtbacktest__a_0002.log.2.tmp")
                    return true;
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!temporary() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(temporary());
        ASSERT_EQ(::kill(pid, sig), 0);
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) console.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << console.substr(console.size() - 500);
        Strings tmp;
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename().string().ends_with(".tmp")) tmp.push_back(e.path().filename().string());
        EXPECT_EQ(tmp, Strings{"vtbacktest__a_0002.log.2.tmp"});
        EXPECT_EQ(read_file("vtbacktest__a_0002.log.2.tmp"), "the user's\n");
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "an earlier result\r\n");
    }
}

}  // namespace
}  // namespace vt
