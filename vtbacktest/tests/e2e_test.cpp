// The program vtbacktest end to end: the example configurations (MA3, the quadratic-regression,
// the rebalancing and the experimental strategy on the bundled sample market) in a fresh folder,
// run as a user runs them, and the files they leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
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

// Drawing parameter sets takes a cell of 8 bytes for each parameter of several candidates: under an
// address-space limit of 3000000 KiB (ulimit -v) 30 million sets of 13 such cells are refused at
// once, naming the limit and what the program takes besides the sets, while 20000 sets are drawn
// and written.
TEST(BtEndToEnd, SetsBeyondTheAddressSpaceLimitAreRefusedBeforeDrawing) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    TempWorkDir dir;
    copy_example("vtbacktest.ini");
    // 16 × 10^7 × 9 combinations; a set of them takes 13 cells.
    for (const char* key : {"side_osc_buy", "bull_osc_sell", "side_osc_sell"})
        set_key("vtbacktest.ini", key, "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.95");
    set_key("vtbacktest.ini", "sl_loss", "-2 -3 -4 -5 -6 -7 -8 -9 -10 -11");
    set_key("vtbacktest.ini", "sl_factor", "1.0 1.2 1.4 1.6 1.8 2.0 2.2 2.4 2.6 2.8");
    set_key("vtbacktest.ini", "coin_bull_min_r2", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.95");
    set_key("vtbacktest.ini", "coin_side_min_r2", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 0.95");
    set_key("vtbacktest.ini", "bull_osc_buy", "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9");
    const std::vector<std::pair<int, rlim_t>> limit = {{RLIMIT_AS, rlim_t{3000000} * 1024}};

    const auto started = std::chrono::steady_clock::now();
    const int refused = run_limited({"-g", "30000000"}, {}, limit, "console.txt");
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << refused << read_file("console.txt");
    const std::regex refusal(
        "\nError - 30000000 parameter sets \\(3320 MiB while they are drawn\\) do not fit into memory \\(2929 MiB, the "
        "address-space limit of the process \\(ulimit -v\\), less [0-9]+ MiB that the program takes besides them\\): "
        "please check max_combinations \\(30000000\\) or the count given with -g.\n");
    EXPECT_TRUE(std::regex_search(read_file("console.txt"), refusal)) << read_file("console.txt");
    EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "refused before drawing";

    const int drawn = run_limited({"-g", "20000"}, {}, limit, "console.txt");
    EXPECT_TRUE(WIFEXITED(drawn) && WEXITSTATUS(drawn) == 0) << drawn << read_file("console.txt");
    EXPECT_EQ(rows_of(read_file("vtbacktest_a_in.csv")).size(), 20000u);
}

// The sets of a -r file are judged against the memory while the file is read, by what the part
// read takes: a file whose sets would not fit under the limit is refused after its first few
// thousand sets, naming it; under a larger limit the same file is read to its end (and then
// refused for what its sets lack, which is no matter here).
TEST(BtEndToEnd, SetsOfARunFileBeyondTheLimitAreRefusedWhileRead) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    TempWorkDir dir;
    copy_example("vtbacktest.ini");
    // 200000 sets of 51 cells that differ from set to set: 80 MiB as they are held, 20 MB of file.
    {
        std::ofstream out("sets_a_in.csv", std::ios::binary);
        out << "idx";
        for (int c = 0; c < 50; ++c) out << ",c" << c;
        out << "\r\n";
        std::string row;
        for (int r = 0; r < 200000; ++r) {
            row = std::to_string(r);
            for (int c = 0; c < 50; ++c) (row += ',') += static_cast<char>('0' + (r + c) % 10);
            out << row << "\r\n";
        }
    }
    const int refused =
        run_limited({"-r", "sets_a_in.csv", "-nof"}, {"VT_THREADS=1"}, {{RLIMIT_AS, rlim_t{110000} * 1024}}, "console.txt");
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << refused << read_file("console.txt");
    const std::regex refusal(
        "\nError - about 2[0-9]{5} parameter sets \\([0-9]+ MiB while they are read, and [0-9]+ MiB to run them\\) do "
        "not fit into memory \\([0-9]+ MiB, the address-space limit of the process \\(ulimit -v\\), less [0-9]+ MiB "
        "that the program takes besides them\\): please check the parameter file 'sets_a_in.csv' given with -r "
        "\\(split it into smaller files, or run it on a machine with more memory\\).\n");
    EXPECT_TRUE(std::regex_search(read_file("console.txt"), refusal)) << read_file("console.txt");

    const int read = run_limited({"-r", "sets_a_in.csv", "-nof"}, {"VT_THREADS=1"}, {{RLIMIT_AS, rlim_t{1000000} * 1024}},
                                 "console.txt");
    EXPECT_TRUE(WIFEXITED(read) && WEXITSTATUS(read) == 1) << read;
    EXPECT_NE(read_file("console.txt").find("\nError - parameter file 'sets_a_in.csv', set 1 (idx 0): candle_length, "),
              std::string::npos)
        << read_file("console.txt");
}

// The results of a run, to compare runs on one thread and on many: the final result file and the
// archive's run protocols (its run logs tell the seconds a run took).
std::map<std::string, std::string> results_here() {
    std::map<std::string, std::string> out;
    out["vtbacktest_end_out.csv"] = read_file("vtbacktest_end_out.csv");
    for (const ZipEntry& e : zip_entries("vtbacktest.zip"))
        if (!e.name.ends_with(".log")) out[e.name] = e.content;
    return out;
}

// The files of the working folder whose names hold ".tmp" (the temporary files of results, run
// files, caches and the archive) or look like the archive library's temporary file
// ("<archive>.XXXXXX"), sorted.
Strings temporary_files() {
    Strings out;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
        const std::string name = e.path().lexically_relative(".").string();
        if (name.find(".tmp") != std::string::npos || name.starts_with("vtbacktest.zip."))
            out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// 64 worker threads asked for under address-space and data limits (ulimit -v, -d): each thread
// takes what its runs touch, so the program runs where the limit leaves room for the sets' runs,
// on as many threads as fit (said in one line), and leaves what one thread leaves. No limit ends
// it by a signal (a thread's first use of its per-thread buffers once did, when the C library had
// no memory to note their destructors) or with a bare "std::bad_alloc".
TEST(BtEndToEnd, ManyThreadsUnderMemoryLimits) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
    // The example's 16 combinations over two intervals of five days.
    auto fixture = [] {
        copy_example("vtbacktest.ini");
        set_key("vtbacktest.ini", "max_combinations", "16");
        set_key("vtbacktest.ini", "a_enddate", "20-01-2026");
        set_key("vtbacktest.ini", "b_startdate", "20-01-2026");
        set_key("vtbacktest.ini", "b_enddate", "25-01-2026");
    };
    std::map<std::string, std::string> one_thread;
    {
        TempWorkDir dir;
        fixture();
        ASSERT_EQ(run_limited({}, {"VT_THREADS=1"}, {}, "console.txt"), 0) << read_file("console.txt");
        one_thread = results_here();
    }
    struct Case {
        int resource;
        rlim_t kib;
        const char* limit;  // as the program names it, where it runs on fewer threads
    };
    const Case cases[] = {
        {RLIMIT_AS, 400000, nullptr},
        {RLIMIT_AS, 60000, "the address-space limit of the process \\(ulimit -v\\)"},
        {RLIMIT_DATA, 40000, "the data limit of the process \\(ulimit -d\\)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(format("{} KiB", c.kib));
        TempWorkDir dir;
        fixture();
        const int status = run_limited({}, {"VT_THREADS=64"}, {{c.resource, c.kib * 1024}}, "console.txt");
        const std::string console = read_file("console.txt");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << console;
        EXPECT_TRUE(results_here() == one_thread);
        EXPECT_EQ(temporary_files(), Strings{});
        const std::regex fewer(
            "vtbacktest: the memory the program may use \\([0-9]+ MiB, (.*), less [0-9]+ MiB that the program takes "
            "besides them\\) has room for ([0-9]+) of the 16 worker threads for the parameter sets, about [0-9]+ MiB "
            "each beside the sets: the sets run on \\2 threads? \\(VT_THREADS sets the number\\)\\.\n");
        std::smatch found;
        if (c.limit) {
            ASSERT_TRUE(std::regex_search(console, found, fewer)) << console;
            EXPECT_TRUE(std::regex_match(found[1].str(), std::regex(c.limit))) << found[1];
            EXPECT_LT(std::stoi(found[2].str()), 16);
        } else {
            EXPECT_FALSE(std::regex_search(console, found, fewer)) << console;
        }
    }
}

// Where memory runs out all the same (the trend caches that the runs fill grow beyond what the
// limit leaves), the program ends with status 1 and a message that names the limit, VT_THREADS
// and the threads the sets ran on; what was on the disk stays (an earlier final result, a file of
// the user's named like a temporary file), and no temporary file is left.
TEST(BtEndToEnd, RunningOutOfMemoryIsToldAndLosesNothing) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limits leave";
    struct Case {
        int resource;
        rlim_t kib;
        const char* limit;
    };
    const Case cases[] = {
        {RLIMIT_AS, 80000, "78 MiB, the address-space limit of the process (ulimit -v)"},
        {RLIMIT_DATA, 60000, "58 MiB, the data limit of the process (ulimit -d)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        TempWorkDir dir;
        copy_example("vtbacktest.ini");
        write_file("vtbacktest_end_out.csv", "an earlier result\r\n");
        write_file("vtbacktest_end_out.csv.tmp", "the user's\n");
        const int status = run_limited({}, {"VT_THREADS=64"}, {{c.resource, c.kib * 1024}}, "console.txt");
        const std::string console = read_file("console.txt");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << console;
        const std::regex told("\nError - out of memory with the parameter sets on [0-9]+ worker threads "
                              "\\(VT_THREADS=64\\): the program may use ([^\n]*)\\. Please give VT_THREADS a smaller "
                              "number of threads \\(1 runs the sets one after the other\\), run fewer parameter sets "
                              "or give the program more memory\\.\n");
        std::smatch found;
        ASSERT_TRUE(std::regex_search(console, found, told)) << console;
        EXPECT_EQ(found[1].str(), c.limit);
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "an earlier result\r\n");
        EXPECT_EQ(read_file("vtbacktest_end_out.csv.tmp"), "the user's\n");
        EXPECT_EQ(temporary_files(), Strings{"vtbacktest_end_out.csv.tmp"});
    }
}

// The program started in the working directory with `threads` worker threads (and these resource
// limits, soft and hard), its standard output and error a pipe: run_to(cue) reads it until the
// cue has been printed (the program is held meanwhile whenever the pipe is full), then end(sig)
// sends the signal, reads the rest and waits. A program not ended so is killed with the object.
class PipedProgram {
public:
    PipedProgram(const Strings& args, const std::string& threads,
                 const std::vector<std::pair<int, rlim_t>>& limits = {}) {
        if (::pipe(out_) != 0) throw std::runtime_error("no pipe");
        std::vector<std::string> words = {VTBACKTEST_PROGRAM};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<std::string> vars = environment_with({"VT_THREADS=" + threads});
        std::vector<char*> argv = pointers(words), envp = pointers(vars);
        pid_ = ::fork();
        if (pid_ == 0) {  // only calls that are safe after a fork
            if (::dup2(out_[1], 1) < 0 || ::dup2(out_[1], 2) < 0) ::_exit(126);
            ::close(out_[0]);
            ::close(out_[1]);
            for (const auto& [resource, value] : limits) {
                const struct rlimit limit = {value, value};
                if (::setrlimit(resource, &limit) != 0) ::_exit(125);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out_[1]);
        if (pid_ < 0) throw std::runtime_error("cannot start the program");
    }
    ~PipedProgram() {
        if (out_[0] >= 0) ::close(out_[0]);
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    // True once the program has printed `cue` (false when it ended first, or after two minutes).
    bool run_to(const std::string& cue) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        char buffer[4096];
        while (console_.find(cue) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            struct pollfd ready = {out_[0], POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
            const ssize_t n = ::read(out_[0], buffer, sizeof buffer);
            if (n <= 0) break;
            console_.append(buffer, static_cast<std::size_t>(n));
        }
        return console_.find(cue) != std::string::npos;
    }
    // Sends `sig` (none: 0), reads the rest of the console and returns the wait status.
    int end(int sig) {
        if (sig != 0) ::kill(pid_, sig);
        char buffer[4096];
        for (ssize_t n; (n = ::read(out_[0], buffer, sizeof buffer)) > 0;) console_.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) status = -1;
        status_ = status;
        return status;
    }
    const std::string& console() const { return console_; }

private:
    int out_[2] = {-1, -1};
    pid_t pid_ = 0;
    int status_ = -1;
    std::string console_;
};

// The sets of a -r file run on as many worker threads as fit beside them: the workers hold what
// the runs of a few sets each give back, not a slot for every set of the file. 300000 sets under
// an address-space limit of 150000 KiB start their runs with VT_THREADS=4 on the threads that fit
// (said in one line; where each set had its slot, the program ran out of memory at its first
// run). Under 100000 KiB, where they do not fit beside one thread's runs, they are refused while
// the file is read, whatever VT_THREADS says. (The trend caches, which grow with the runs
// whatever the number of sets, are off.)
TEST(BtEndToEnd, SetsOfARunFileRunOnTheThreadsThatFit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    TempWorkDir dir;
    copy_example("vtbacktest.ini");
    set_key("vtbacktest.ini", "cache_enable", "no");
    // A million combinations.
    for (const char* key : {"buyshare", "market_bull_trend", "coin_bull_trend", "trend_short_min_r2"})
        set_key("vtbacktest.ini", key, "0.05 0.1 0.15 0.2 0.25 0.3 0.35 0.4 0.45 0.5");
    set_key("vtbacktest.ini", "len_max", "100 110 120 130 140 150 160 170 180 190");
    set_key("vtbacktest.ini", "bull_maxcoins", "1 2 3 4 5 6 7 8 9 10");
    ASSERT_EQ(run_program({"-g", "300000"}, "console.txt"), 0) << read_file("console.txt");
    const Strings args = {"-r", "vtbacktest_a_in.csv", "-nof"};
    const std::regex fewer(
        "vtbacktest: the memory the program may use \\([0-9]+ MiB, the address-space limit of the process \\(ulimit "
        "-v\\), less [0-9]+ MiB that the program takes besides them\\) has room for ([0-9]+) of the 4 worker threads "
        "for the parameter sets, about [0-9]+ MiB each beside the sets: the sets run on \\1 threads? \\(VT_THREADS sets "
        "the number\\)\\.\n");
    {
        PipedProgram program(args, "4", {{RLIMIT_AS, rlim_t{150000} * 1024}});
        EXPECT_TRUE(program.run_to("\nRun A-0003 of 300000")) << program.console();
        const int status = program.end(SIGTERM);
        const std::string& console = program.console();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << console;
        EXPECT_EQ(console.find("Error"), std::string::npos) << console;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(console, found, fewer)) << console;
        EXPECT_GE(std::stoi(found[1].str()), 2);
    }
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(format("VT_THREADS={}", threads));
        const auto started = std::chrono::steady_clock::now();
        const int refused =
            run_limited(args, {format("VT_THREADS={}", threads)}, {{RLIMIT_AS, rlim_t{100000} * 1024}}, "console.txt");
        EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) == 1) << refused << read_file("console.txt");
        EXPECT_NE(read_file("console.txt").find("do not fit into memory"), std::string::npos) << read_file("console.txt");
        EXPECT_NE(read_file("console.txt").find("please check the parameter file 'vtbacktest_a_in.csv' given with -r "
                                                "(split it into smaller files, or run it on a machine with more "
                                                "memory).\n"),
                  std::string::npos)
            << read_file("console.txt");
        // Refused after the first few thousand sets, not after the whole file (and the pause).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}

// SIGINT or SIGTERM while the sets run, on several threads or on one: the program ends as the
// signal ends it, once the runs under way have ended at their next candle step and their files
// are removed, and one line says what stays. No run file is left half-written under its name or
// as a temporary file, and what was on the disk before stays as it was (an earlier final result,
// a file of the user's that happens to carry a temporary name). The program is held while it
// prints the first run (its console is a pipe that is not read), so on several threads the other
// sets' runs are under way or done, not taken in, and on one thread the first run is under way.
TEST(BtEndToEnd, ASignalLeavesNoTemporaryRunFiles) {
    for (const char* threads : {"4", "1"}) {
        for (const int sig : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(format("{} on {} threads", ::strsignal(sig), threads));
            TempWorkDir dir;
            copy_example("vtbacktest.ini");
            set_key("vtbacktest.ini", "debug_vtbacktest", "2");  // each run prints every step: 97 KiB
            set_key("vtbacktest.ini", "a_enddate", "01-02-2026");
            write_file("vtbacktest_end_out.csv", "an earlier result\r\n");
            write_file("vtbacktest__a_0002.log.2.tmp", "the user's\n");

            PipedProgram program({}, threads);
            ASSERT_TRUE(program.run_to("\nRun A-0000")) << program.console();
            // A run's temporary run file.
            auto temporary = [] {
                for (const auto& e : fs::directory_iterator("."))
                    if (const std::string name = e.path().filename().string();
                        name.find(".tmp") != std::string::npos && name != "vtbacktest__a_0002.log.2.tmp")
                        return true;
                return false;
            };
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!temporary() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(temporary());
            const int status = program.end(sig);
            const std::string& console = program.console();

            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << console.substr(console.size() - 500);
            const std::regex told(format("\nOptimization interrupted by {} in test 'a' after [0-9] of 6 parameter sets: "
                                         "'vtbacktest_a_in.csv' \\(the parameter sets\\) stays, with the run files of "
                                         "the sets run\\.\n$",
                                         sig == SIGINT ? "SIGINT" : "SIGTERM"));
            EXPECT_TRUE(std::regex_search(console, told)) << console.substr(console.size() - 500);
            EXPECT_EQ(temporary_files(), Strings{"vtbacktest__a_0002.log.2.tmp"});
            EXPECT_EQ(read_file("vtbacktest__a_0002.log.2.tmp"), "the user's\n");
            EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "an earlier result\r\n");
            // The run files on the disk are those of the runs taken in, each complete.
            std::smatch found;
            std::regex_search(console, found, std::regex("after ([0-9]) of 6"));
            const std::size_t taken = found.empty() ? 0 : std::stoul(found[1].str());
            for (std::size_t k = 0; k < 6; ++k) {
                const std::string log = format("vtbacktest__a_{:04d}.log", k);
                EXPECT_EQ(fs::exists(log), k < taken) << log;
                if (k < taken) {
                    EXPECT_NE(read_file(log).find("\nCoin Results:\n"), std::string::npos) << log;
                }
            }
        }
    }
}

// Signals while the program saves its last files (a table of moments: the results of the last
// interval, the archive, the final results, the trend caches of -w; SIGINT, SIGTERM and SIGHUP, as
// a terminal that closes sends it): a file under way is completed or its temporary file removed
// before the signal ends the program, so no temporary file stays, every result file there is
// complete, and each trend cache has the record of its candles beside it. (Where exactly the
// signal lands depends on how far the program has come; the moments within an interval are held
// for certain in BtParallel.ASignalWhileAnIntervalsFilesAreSavedEndsTheProgramAfterThem.)
TEST(BtEndToEnd, ASignalWhileFilesAreSavedLeavesNoTemporary) {
    struct Moment {
        const char* cue;
        int sig;
    };
    const Moment moments[] = {
        {"\nSaving results of run 'b'", SIGTERM},
        {"\nMoving 3 files to zip archive 'vtbacktest.zip' ...", SIGINT},
        {"\nSaving final results in 'vtbacktest_end_out.csv'", SIGINT},
        {"\nWhole test duration", SIGTERM},
        {"\nSaving results of run 'b'", SIGHUP},
        {"\nMoving 3 files to zip archive 'vtbacktest.zip' ...", SIGHUP},
        {"\nSaving all coin caches ...", SIGHUP},
        {"\nSaving all coin caches ...", SIGTERM},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.cue);
        TempWorkDir dir;
        copy_example("vtbacktest.ini");
        set_key("vtbacktest.ini", "max_combinations", "2");
        set_key("vtbacktest.ini", "a_enddate", "18-01-2026");
        set_key("vtbacktest.ini", "b_startdate", "18-01-2026");
        set_key("vtbacktest.ini", "b_enddate", "21-01-2026");
        PipedProgram program({"-w"}, "2");
        ASSERT_TRUE(program.run_to(m.cue)) << program.console();
        const int status = program.end(m.sig);
        const std::string& console = program.console();
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == m.sig) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << status << console;
        EXPECT_EQ(temporary_files(), Strings{});
        for (const char* results : {"vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest_end_out.csv"}) {
            if (!fs::exists(results)) continue;
            const auto rows = rows_of(read_file(results));
            EXPECT_FALSE(rows.empty()) << results;
            for (const auto& row : rows) EXPECT_FALSE(row.at("rank_all").empty()) << results;
        }
        if (fs::exists("vtbacktest.zip")) {
            EXPECT_FALSE(zip_entries("vtbacktest.zip").empty());
        }
        if (fs::exists("cache")) {
            for (const auto& e : fs::directory_iterator("cache"))
                if (e.path().extension() == ".txt") {
                    EXPECT_TRUE(fs::exists(e.path().string() + ".candles")) << e.path();
                }
        }
    }
}

// Runs the command `words` (its program found on the PATH) in the working directory, its standard
// output and error into `out`; its exit status, -1 where it could not run or did not exit.
int run_command(Strings words, const std::string& out) {
    std::vector<char*> argv = pointers(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder shared with a run in another PID namespace (a container's, or as on another machine):
// that run cannot see the processes of this namespace, so it leaves their temporary files alone,
// a live run's as an ended run's; a run in this namespace removes the ended run's. The other
// namespace is made by unshare where this user may make one (unprivileged user namespaces).
TEST(BtEndToEnd, ARunInAnotherPidNamespaceLeavesTheTemporariesOfThisOne) {
    TempWorkDir dir;
    const Strings unshare = {"unshare", "--user", "--map-root-user", "--pid", "--fork"};
    Strings probe = unshare;
    probe.push_back("true");
    if (run_command(probe, "unshare.txt") != 0)
        GTEST_SKIP() << "no PID namespace can be made here: " << read_file("unshare.txt");
    copy_example("vtbacktest_new.ini");
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    // This process stands for a live run: it writes the parameter sets.
    const std::string live = temporary_file_name("vtbacktest_a_in.csv", 0);
    const std::string left = temporary_file_name("vtbacktest_end_out.csv", process_place(), ended, 0);
    write_file(live, "a live run's\n");
    write_file(left, "an ended run's\n");

    Strings elsewhere = unshare;
    for (const char* word : {VTBACKTEST_PROGRAM, "-c", "vtbacktest_new.ini", "-g", "2"}) elsewhere.push_back(word);
    ASSERT_EQ(run_command(elsewhere, "console.txt"), 0) << read_file("console.txt");
    EXPECT_EQ(read_file("console.txt").find("temporary file"), std::string::npos) << read_file("console.txt");
    EXPECT_EQ(read_file(live), "a live run's\n");
    EXPECT_EQ(read_file(left), "an ended run's\n");

    ASSERT_EQ(run_program({"-c", "vtbacktest_new.ini", "-g", "2"}, "console.txt"), 0) << read_file("console.txt");
    EXPECT_NE(read_file("console.txt").find("\nNote - removed 1 temporary file that ended runs left behind, whose "
                                            "processes no longer exist ('" + left + "').\n"),
              std::string::npos)
        << read_file("console.txt");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(read_file(live), "a live run's\n");
}

}  // namespace
}  // namespace vt
