// The backtest program with the parameter sets of each interval on worker threads: the console
// transcript and every file it leaves are those of VT_THREADS=1, byte for byte. The program runs
// in-process on the injected clock, so the durations it prints are the same in every run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/thread/signalhold.hpp"
#include "testsupport/fake_price_service.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/parallel.hpp"
#include "vtbacktest/strategies.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/program_support.hpp"
#include "vtbacktest/tests/zip_reader.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"
#include "vtstrat_quadreg/tradequadregstrategy.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {
namespace {

using namespace bttest;
using Strings = std::vector<std::string>;

const fs::path kExamples = fs::path(VT_SOURCE_ROOT) / "examples";

// Sets an environment variable for the life of the object and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// What one program run leaves: its status, its console, its failure, and every file of its
// folder but the candles (an archive by its entries, the log by its messages).
struct Outputs {
    int status = -1;
    std::string console;
    std::string failure;
    std::map<std::string, std::string> files;
};

// The log file's lines without their time, which is the wall clock's.
std::string log_messages(const std::string& text) {
    std::string out;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = text.substr(at, nl - at);
        out += (line.size() > 25 ? line.substr(25) : line) + "\n";
    }
    return out;
}

// Every file of the working folder but the candles into `out` (an archive by its entries, the
// log by its messages).
void take_files(Outputs& out) {
    for (const auto& entry : fs::recursive_directory_iterator(".")) {
        const std::string name = entry.path().lexically_relative(".").string();  // a link by its own name
        if (!entry.is_regular_file() || name.starts_with("data/")) continue;
        if (name.ends_with(".zip")) {
            std::string listing;
            for (const ZipEntry& e : zip_entries(name)) {
                listing += e.name + "\n";
                out.files[name + ":" + e.name] = e.content;
            }
            out.files[name] = listing;
        } else if (name == "vtbacktest.log") {
            out.files[name] = log_messages(read_file(name));
        } else {
            out.files[name] = read_file(name);
        }
    }
}

// A cue in the program's console: `act` is done once, as soon as the program has printed `text`.
struct Cue {
    std::string text;
    std::function<void()> act;
};

// A console that does the act of its cue once the cue has been printed (and flushed).
class CueBuffer : public std::stringbuf {
public:
    explicit CueBuffer(Cue cue) : cue_(std::move(cue)) {}

protected:
    int sync() override {
        if (cue_.act && str().find(cue_.text) != std::string::npos) std::exchange(cue_.act, nullptr)();
        return std::stringbuf::sync();
    }

private:
    Cue cue_;
};

// Runs the program with `args` on `threads` worker threads in a fresh folder holding the example
// candles and the configuration `ini`, as a program started anew: the strategy modules' states as
// they are before any run. With `change_candles` (called in the folder before the program runs),
// the candle files it leaves are among the outputs too. With a `cue`, its act is done in the
// folder when the program prints its text.
Outputs run_program(const std::string& ini, const Strings& args, const char* threads,
                    const std::function<void()>& change_candles = {}, const std::optional<Cue>& cue = {}) {
    ma3::module_state() = ma3::ModuleState{};
    quadreg::module_state() = quadreg::ModuleState{};
    rebal::module_state() = rebal::ModuleState{};
    newstrat::module_state() = newstrat::ModuleState{};
    TempWorkDir dir;
    ScopedTimeZone tz("UTC");
    FakeClock clock{kTestNow};
    ScopedClock scoped(clock);
    ScopedEnv env("VT_THREADS", threads);
    fs::copy(kExamples / "data", "data", fs::copy_options::recursive);
    write_file("vtbacktest.ini", ini);
    if (change_candles) change_candles();

    Outputs out;
    Strings argv = {"vtbacktest"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = [&] {
        try {
            out.status = backtest_main(argv);
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
    };
    if (cue) {
        CueBuffer buffer(*cue);
        std::ostream stream(&buffer);
        {
            const ConsoleRedirect redirect(stream);
            run();
        }
        out.console = buffer.str();
    } else {
        out.console = console_of(run);
    }
    take_files(out);
    if (change_candles)
        for (const auto& entry : fs::directory_iterator("data"))
            out.files[entry.path().string()] = read_file(entry.path().string());
    return out;
}

// Runs the program without options in the current folder and takes what it leaves.
Outputs run_here() {
    Outputs out;
    out.console = console_of([&] {
        try {
            out.status = backtest_main({"vtbacktest"});
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
    });
    take_files(out);
    return out;
}

// The two runs left the same console, failure and files.
void expect_same(const Outputs& one, const Outputs& many) {
    EXPECT_EQ(one.status, many.status);
    EXPECT_EQ(one.failure, many.failure);
    EXPECT_TRUE(one.console == many.console) << "the console transcripts differ";
    Strings names_one, names_many;
    for (const auto& f : one.files) names_one.push_back(f.first);
    for (const auto& f : many.files) names_many.push_back(f.first);
    ASSERT_EQ(names_one, names_many);
    for (const auto& [name, content] : one.files) EXPECT_TRUE(many.files.at(name) == content) << name << " differs";
}

// The cache files with their lines sorted: what a save finds depends on which windows the runs
// had fitted by then, so with several threads the same entries come in another order.
void sort_cache_lines(Outputs& out) {
    for (auto& [name, content] : out.files) {
        if (!name.starts_with("cache/")) continue;
        Strings lines;
        for (std::size_t at = 0, nl; (nl = content.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(content.substr(at, nl - at));
        std::sort(lines.begin(), lines.end());
        content.clear();
        for (const auto& l : lines) content += l + "\n";
    }
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// An INI text with `key` of `section` set to `value` (added at the section's end when missing).
std::string with_key(std::string ini, const std::string& section, const std::string& key, const std::string& value) {
    const std::size_t head = ini.find("\n[" + section + "]\n");
    if (head == std::string::npos) throw std::invalid_argument("no section " + section);
    const std::size_t end = std::min(ini.find("\n[", head + 1), ini.size());
    const std::size_t at = ini.find("\n" + key + " = ", head);
    if (at != std::string::npos && at < end) {
        const std::size_t nl = ini.find('\n', at + 1);
        return ini.replace(at + 1, nl - at - 1, key + " = " + value);
    }
    return ini.insert(end, "\n" + key + " = " + value);
}

class BtParallel : public ::testing::Test {
protected:
    void SetUp() override { register_builtin_backtest_strategies(); }
    std::string example = read_file(kExamples / "vtbacktest.ini");
};

// The example optimization (MA3 on the sample market, six sets over interval a, the kept ones
// over b, run protocols, run logs and the archive).
TEST_F(BtParallel, ExampleOptimizationOnFourThreadsLeavesWhatOneThreadLeaves) {
    const Outputs one = run_program(example, {}, "1");
    ASSERT_EQ(one.status, 0) << one.failure << one.console;
    EXPECT_EQ(count_of(one.console, "\nRun A-"), 6u);
    EXPECT_TRUE(one.files.contains("vtbacktest.zip:vtbacktest__a_0005.log"));
    EXPECT_TRUE(one.files.contains("vtbacktest_end_out.csv"));
    expect_same(one, run_program(example, {}, "4"));
}

// The example optimization on four threads with less room for the packed run files than they
// take (none, or about two runs' worth of the archive's entries): the files beyond it go into the
// archive from the disk, and everything is as on one thread.
TEST_F(BtParallel, RunFilesBeyondThePackedBudgetLeaveWhatOneThreadLeaves) {
    const Outputs one = run_program(example, {}, "1");
    ASSERT_EQ(one.status, 0) << one.failure << one.console;
    for (const std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{64} << 10}) {
        SCOPED_TRACE(bytes);
        const struct Budget {
            explicit Budget(std::uint64_t bytes) { btdetail::set_packed_bytes_for_archive(bytes); }
            ~Budget() { btdetail::set_packed_bytes_for_archive(btdetail::kPackedBytesForArchive); }
        } budget(bytes);
        expect_same(one, run_program(example, {}, "4"));
    }
}

// The archive cannot take the run files of interval a (a folder has taken its name by then): the
// program ends with the reason and the files stay on the disk. The sets of interval b, which the
// workers begin while the files of a go into the archive, leave nothing: as on one thread.
TEST_F(BtParallel, AnArchiveFailureAfterAnIntervalEndsTheProgramAsWithOneThread) {
    const Cue cue{"Saving results of run 'a'", [] { fs::create_directory("vtbacktest.zip"); }};
    const Outputs one = run_program(example, {}, "1", {}, cue);
    EXPECT_EQ(one.status, -1);
    EXPECT_NE(one.failure.find("vtbacktest.zip"), std::string::npos) << one.failure;
    EXPECT_TRUE(one.console.ends_with("Moving 12 files to zip archive 'vtbacktest.zip' ...\n")) << one.console;
    EXPECT_TRUE(one.files.contains("vtbacktest__a_0005.log"));
    for (const auto& [name, content] : one.files) EXPECT_FALSE(name.starts_with("vtbacktest__b_")) << name;
    expect_same(one, run_program(example, {}, "4", {}, cue));
}

// The strategy prints its range switches (debug level 2), the sets end in other market ranges
// (each run starts from the range of the run before it), and the caches are written with -w.
TEST_F(BtParallel, RangeSwitchLinesAndCachesAsWithOneThread) {
    std::string ini = with_key(example, "debug", "debug_vtstrat_ma3", "2");
    ini = with_key(ini, "ma3", "market_bear_trend", "-0.1 -10");
    ini = with_key(ini, "test", "max_combinations", "10");
    ini = with_key(ini, "test", "a_enddate", "25-01-2026");
    ini = with_key(ini, "test", "b_startdate", "25-01-2026");
    ini = with_key(ini, "test", "b_enddate", "05-02-2026");
    Outputs one = run_program(ini, {"-w", "-nof"}, "1");
    ASSERT_EQ(one.status, 0) << one.failure << one.console;
    // The runs do not all start from the same range.
    std::set<std::string> first_switches;
    for (std::size_t at = one.console.find("\nRun "); at != std::string::npos; at = one.console.find("\nRun ", at + 1)) {
        const std::size_t line = one.console.find("Switching range from ", at);
        first_switches.insert(one.console.substr(line, one.console.find('\n', line) - line));
    }
    EXPECT_GE(first_switches.size(), 3u) << one.console.substr(0, 2000);

    Outputs many = run_program(ini, {"-w", "-nof"}, "4");
    sort_cache_lines(one);
    sort_cache_lines(many);
    EXPECT_TRUE(one.files.contains("cache/ma3_USDT_BTC_cache_1h.txt"));
    expect_same(one, many);
}

// Parameter sets that differ in the keys whose effects a strategy object, its pairs, its
// configuration or the run context could carry from one run into the next: the check intervals
// (last check times), the look-back (coin arrays, trend windows), the stop loss (buy price and
// range of the pairs), reinvest (equity), the coins of a rebalancing set. On four threads each
// worker runs another sequence of sets than the one thread, and every output is the same.
TEST_F(BtParallel, SetsDifferingInCarriedKeysLeaveWhatOneThreadLeaves) {
    using Keys = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string ini;
        std::string strategy;
        Keys keys;
    };
    const Keys checks = {{"check_every4buy", "1h 4h"}, {"check_every4sell", "1h 2h"}};
    const Case cases[] = {
        {"vtbacktest.ini", "ma3", {{"len_max", "72 168"}, {"sl_usage", "yes no"}, {"reinvest", "0% 50%"}}},
        {"vtbacktest_quadreg.ini", "quadreg", {{"len_max", "48 120"}, {"sl_usage", "yes no"}, {"reinvest", "0% 50%"}}},
        {"vtbacktest_rebal.ini", "rebal", {{"len_max", "72 120"}, {"ema_short", "6 12"}}},
        {"vtbacktest_new.ini", "new", {{"len_max", "48 120"}, {"kvo_slow", "20 34"}, {"reinvest", "0% 50%"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strategy);
        std::string ini = read_file(kExamples / c.ini);
        for (const Keys& keys : {checks, c.keys})
            for (const auto& [key, value] : keys) ini = with_key(ini, c.strategy, key, value);
        ini = with_key(ini, "test", "max_combinations", "8");
        ini = with_key(ini, "test", "a_enddate", "25-01-2026");
        ini = with_key(ini, "test", "b_startdate", "25-01-2026");
        ini = with_key(ini, "test", "b_enddate", "01-02-2026");
        const Outputs one = run_program(ini, {}, "1");
        ASSERT_EQ(one.status, 0) << one.failure << one.console;
        EXPECT_EQ(count_of(one.console, "\nRun A-"), 8u);
        expect_same(one, run_program(ini, {}, "4"));
    }
}

// A set that fails in the middle of the interval (its share is no number): the sets before it and
// its own output up to the failure, then the failure; nothing of the sets after it, which were
// under way on other threads: no console, no run files, and an older file of a later set's name
// is left as it was. The same when the first set fails, whose failure the workers meet first in
// the parts of the interval they run it over before the sets (warming up the caches).
TEST_F(BtParallel, AFailingSetEndsTheProgramAsWithOneThread) {
    ShareStrategyRegistered registered;
    std::string market_usdt, market_eth;
    {
        TempWorkDir dir;
        write_market();
        market_usdt = read_file("data/usdt_btc_1h.csv");
        market_eth = read_file("data/btc_eth_1h.csv");
    }
    struct Case {
        const char* reinvest;
        const char* last_banner;  // the banner of the failing set
        const char* file_before;  // a run protocol of a set before it, or nullptr
        const char* file_after;   // the run protocol of the set after it
    };
    const Case cases[] = {
        // The set at position 3 draws "x".
        {"0 x 0.6 0.9", "\nRun A-0003 of 0006/idx:0003 ===========================================\n",
         "vtbacktest__a_0002.csv", "vtbacktest__a_0004.csv"},
        {"x", "\nRun A-0000 of 0002/idx:0000 ===========================================\n", nullptr,
         "vtbacktest__a_0001.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reinvest);
        // With trend caches on, the workers warm them up.
        const std::string ini =
            ini_text(with_value(with_value(share_config(), "new", "reinvest", c.reinvest), "new", "cache_enable", "yes"));
        auto run = [&](const char* threads) {
            TempWorkDir dir;
            ScopedTimeZone tz("UTC");
            FakeClock clock{kTestNow};
            ScopedClock scoped(clock);
            ScopedEnv env("VT_THREADS", threads);
            write_file("data/usdt_btc_1h.csv", market_usdt);
            write_file("data/btc_eth_1h.csv", market_eth);
            write_file("vtbacktest.ini", ini);
            write_file("vtbacktest__a_0004.log", "a log of an earlier program run\n");
            return run_here();
        };
        const Outputs one = run("1");
        EXPECT_NE(one.failure.find("reinvest"), std::string::npos) << one.failure;
        EXPECT_TRUE(one.console.ends_with(c.last_banner)) << one.console;
        if (c.file_before) {
            EXPECT_TRUE(one.files.contains(c.file_before));
        }
        EXPECT_FALSE(one.files.contains(c.file_after));
        EXPECT_EQ(one.files.at("vtbacktest__a_0004.log"), "a log of an earlier program run\n");
        expect_same(one, run("4"));
    }
}

// Things of the user's that happen to carry a worker's temporary names (a folder, a file, a link
// to a file): the runs' files take other temporary names, everything is as on one thread, and
// those things stay as they were.
TEST_F(BtParallel, ThingsOfTheTemporaryNamesAreLeftAlone) {
    // The first temporary name of a run file (the program runs in this process).
    const auto temp = [](const char* file, int position) {
        return temporary_file_name(format("vtbacktest__a_{:04d}.{}.{}", position, file, position), 0);
    };
    const auto users = [&] {
        fs::create_directory(temp("csv", 1));
        write_file(temp("csv", 1) + "/inside.txt", "a file in a folder of mine\n");
        write_file(temp("log", 2), "a file of mine\n");
        write_file("precious.txt", "what the link points to\n");
        fs::create_symlink("precious.txt", temp("csv", 3));
    };
    std::string ini = with_key(example, "test", "a_enddate", "25-01-2026");
    ini = with_key(ini, "test", "b_startdate", "25-01-2026");
    ini = with_key(ini, "test", "b_enddate", "01-02-2026");
    const Outputs one = run_program(ini, {}, "1", users);
    ASSERT_EQ(one.status, 0) << one.failure << one.console;
    const Outputs many = run_program(ini, {}, "4", users);
    expect_same(one, many);
    EXPECT_EQ(many.files.at(temp("csv", 1) + "/inside.txt"), "a file in a folder of mine\n");
    EXPECT_EQ(many.files.at(temp("log", 2)), "a file of mine\n");
    EXPECT_EQ(many.files.at(temp("csv", 3)), "what the link points to\n");
    EXPECT_EQ(many.files.at("precious.txt"), "what the link points to\n");
    EXPECT_TRUE(many.files.contains("vtbacktest.zip:vtbacktest__a_0001.csv"));
    for (const auto& [name, content] : many.files)
        EXPECT_TRUE(name.find(".tmp") == std::string::npos || name.starts_with("vtbacktest__a_000")) << name;
}

// Storing the trend cache entries that a run kept back fails (the strategy keeps one that no
// cache takes, where a store under memory exhaustion would fail): the run is taken in as it
// ended, its console and its files under their names, and the program then ends with the store's
// failure, told as such; no temporary file stays.
TEST_F(BtParallel, AFailingCacheStoreKeepsTheRunAndIsToldAsSuch) {
    // With a cache, a set of reinvest 0.9 keeps an entry of no fields back at its buy checks.
    class KeepingStrategy : public ShareStrategy {
    public:
        std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                    std::ostream* log) override {
            if (cache_enabled == 1 && strattype_has(strattype, "buy") && cfg_text(config, "reinvest") == "0.9")
                cache["BTC/USDT"].keep_lin(std::get<0>(pairdict.at("BTC/USDT")->getlastprices()), 1, {});
            return ShareStrategy::strat_execute(pairdict, strattype, log);
        }
    };
    register_backtest_strategy("new", [] { return std::make_unique<KeepingStrategy>(); });
    struct Unregister {
        ~Unregister() { register_backtest_strategy("new", nullptr); }
    } unregister;
    TempWorkDir dir;
    ScopedTimeZone tz("UTC");
    FakeClock clock{kTestNow};
    ScopedClock scoped(clock);
    ScopedEnv env("VT_THREADS", "4");
    write_market();
    write_file("vtbacktest.ini", ini_text(with_value(share_config(), "new", "cache_enable", "yes")));
    Outputs out = run_here();
    // The failing set: the first whose run log shows reinvest 0.9.
    std::string base;
    for (const auto& [name, content] : out.files)
        if (base.empty() && name.ends_with(".log") && content.find("- reinvest = 0.9\n") != std::string::npos)
            base = name.substr(0, name.size() - 4);
    ASSERT_FALSE(base.empty()) << out.failure << out.console;
    const std::string position = out.console.substr(out.console.rfind("\nRun A-") + 7, 4);
    EXPECT_EQ(out.failure, "the run A-" + position +
                               " ended and its files are kept, but the trend caches could not take the entries it "
                               "had kept back (Error: CoinCache: linear entry of no fields)");
    EXPECT_TRUE(out.console.ends_with("Backtest needed 0 secs\n\n")) << out.console;
    EXPECT_NE(out.files.at(base + ".log").find("\nCoin Results:\n"), std::string::npos);
    EXPECT_TRUE(out.files.contains(base + ".csv"));
    for (const auto& [name, content] : out.files) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// A signal while an interval's files are saved (a table of moments, on one thread and on two):
// its results, the archive that takes the run files of the interval before, the trend caches of
// -w. The file is completed (the same as without the signal), the runs under way end at their
// next step, a line says what stays, and the signal is raised again once no file is left half
// written: the program ends as the signal would (here it returns 128 + the signal's number, its
// former action being a handler of the test's). No temporary file stays.
TEST_F(BtParallel, ASignalWhileAnIntervalsFilesAreSavedEndsTheProgramAfterThem) {
    std::string ini = with_key(example, "test", "a_enddate", "18-01-2026");
    ini = with_key(ini, "test", "b_startdate", "18-01-2026");
    ini = with_key(ini, "test", "b_enddate", "21-01-2026");
    const Outputs whole = run_program(ini, {"-w"}, "1");
    ASSERT_EQ(whole.status, 0) << whole.failure << whole.console;
    struct Moment {
        const char* cue;
        int sig;
        const char* threads;
        const char* told;
        const char* complete;  // a file the moment saves, complete as in the run without a signal
    };
    const Moment moments[] = {
        {"\nSaving results of run 'a' in 'vtbacktest_a_out.csv'", SIGINT, "2",
         "\nOptimization interrupted by SIGINT after test 'a' (all 6 parameter sets run): 'vtbacktest_a_out.csv' (the "
         "results up to test 'a') stays, with the run files of the sets run.\n",
         "vtbacktest_a_out.csv"},
        {"\nMoving 12 files to zip archive 'vtbacktest.zip' ...", SIGTERM, "2",
         "\nOptimization interrupted by SIGTERM in test 'b' after 0 of 5 parameter sets: 'vtbacktest_a_out.csv' (the "
         "results up to test 'a') stays, with the run files of the sets run and what the archive holds.\n",
         "vtbacktest.zip:vtbacktest__a_0005.csv"},
        {"\nSaving all coin caches ...\n", SIGTERM, "1",
         "\nOptimization interrupted by SIGTERM in test 'a' after 1 of 6 parameter sets: 'vtbacktest_a_in.csv' (the "
         "parameter sets) stays, with the run files of the sets run.\n",
         nullptr},
        // SIGHUP (a terminal that closes) and SIGQUIT are held as SIGINT and SIGTERM are.
        {"\nSaving results of run 'a' in 'vtbacktest_a_out.csv'", SIGHUP, "1",
         "\nOptimization interrupted by SIGHUP after test 'a' (all 6 parameter sets run): 'vtbacktest_a_out.csv' (the "
         "results up to test 'a') stays, with the run files of the sets run.\n",
         "vtbacktest_a_out.csv"},
        {"\nMoving 12 files to zip archive 'vtbacktest.zip' ...", SIGQUIT, "2",
         "\nOptimization interrupted by SIGQUIT in test 'b' after 0 of 5 parameter sets: 'vtbacktest_a_out.csv' (the "
         "results up to test 'a') stays, with the run files of the sets run and what the archive holds.\n",
         "vtbacktest.zip:vtbacktest__a_0005.csv"},
        // The caches saved between the sets: not at all, the earlier ones (here none) stay.
        {"\nSaving all coin caches ...\n", SIGHUP, "2",
         "\nSaving all coin caches ...\n\nSaving the coin caches stopped by SIGHUP: the cache files and their records "
         "stay as they were.\n\nOptimization interrupted by SIGHUP in test 'a' after 1 of 6 parameter sets: "
         "'vtbacktest_a_in.csv' (the parameter sets) stays, with the run files of the sets run.\n",
         nullptr},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.cue);
        const CountedSignals counted;
        const Outputs cut = run_program(ini, {"-w"}, m.threads, {}, Cue{m.cue, [&] { std::raise(m.sig); }});
        EXPECT_EQ(cut.status, 128 + m.sig) << cut.failure << cut.console;
        EXPECT_EQ(g_signals_raised.load(), 1);
        EXPECT_TRUE(cut.console.ends_with(m.told)) << cut.console.substr(cut.console.size() - std::min<std::size_t>(cut.console.size(), 600));
        if (m.complete) {
            const std::string file = m.complete;
            const std::string as_saved =
                whole.files.contains(file) ? whole.files.at(file) : whole.files.at("vtbacktest.zip:" + file);
            EXPECT_EQ(cut.files.at(file), as_saved);
        }
        for (const auto& [name, content] : cut.files) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            EXPECT_FALSE(name.starts_with("vtbacktest.zip.")) << name;
            if (name.starts_with("cache/")) {
                EXPECT_TRUE(content.empty() || content.ends_with("\n")) << name;
            }
        }
    }
}

// A signal when the trend caches are saved at the end of an optimization with -w (SIGTERM, or a
// terminal's SIGHUP): the caches and their records that an earlier save left stay as they were,
// each cache with its record, so that the next run takes every one of them; no temporary file
// stays, and the program ends as the signal would.
TEST_F(BtParallel, ASignalWhileTheCachesAreSavedLeavesEachWithItsRecord) {
    std::string ini = with_key(example, "test", "a_enddate", "18-01-2026");
    ini = with_key(ini, "test", "b_startdate", "18-01-2026");
    ini = with_key(ini, "test", "b_enddate", "21-01-2026");
    // The cache files of the folder.
    const auto caches_here = [] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator("cache")) out[e.path().string()] = read_file(e.path());
        return out;
    };
    for (const auto& [sig, threads] : {std::pair{SIGTERM, "1"}, std::pair{SIGHUP, "2"}}) {
        SCOPED_TRACE(::strsignal(sig));
        const CountedSignals counted;
        std::map<std::string, std::string> before;  // the caches when the last saving begins
        const Cue last_save{"\nSaving final results in 'vtbacktest_end_out.csv'\n\nCopying 1 files to zip archive "
                            "'vtbacktest.zip' ...\n\nSaving all coin caches ...\n",
                            [&] {
                                before = caches_here();
                                std::raise(sig);
                            }};
        const Outputs cut = run_program(ini, {"-w"}, threads, {}, last_save);
        EXPECT_EQ(cut.status, 128 + sig) << cut.failure << cut.console;
        EXPECT_EQ(g_signals_raised.load(), 1);
        EXPECT_TRUE(cut.console.ends_with(format("\nSaving all coin caches ...\n\nSaving the coin caches stopped by {}: "
                                                 "the cache files and their records stay as they were.\n",
                                                 held_signal_name(sig))))
            << cut.console.substr(cut.console.size() - std::min<std::size_t>(cut.console.size(), 600));
        std::map<std::string, std::string> after;
        for (const auto& [name, content] : cut.files) {
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            if (name.starts_with("cache/")) after[name] = content;
        }
        ASSERT_FALSE(before.empty());
        EXPECT_TRUE(after == before) << "the caches changed";
        // The next run takes every cache that the earlier save left.
        const Outputs next = run_program(ini, {}, threads, [&] {
            for (const auto& [name, content] : after) write_file(name, content);
        });
        EXPECT_EQ(next.status, 0) << next.failure << next.console;
        EXPECT_EQ(count_of(next.console, "Loading all coin caches"), 2u) << next.console;
        EXPECT_EQ(count_of(next.console, "not used"), 0u) << next.console;
    }
}

// A signal while an interval reads its trend caches (between the test intervals the runs' hold is
// in place): the reading stops at once, nothing is run, and the program ends as the signal would.
TEST_F(BtParallel, ASignalWhileTheCachesAreReadStopsTheReading) {
    std::string ini = with_key(example, "test", "a_enddate", "18-01-2026");
    ini = with_key(ini, "test", "b_startdate", "18-01-2026");
    ini = with_key(ini, "test", "b_enddate", "21-01-2026");
    const Outputs written = run_program(ini, {"-w"}, "1");
    ASSERT_EQ(written.status, 0) << written.failure << written.console;
    const auto plant = [&] {
        for (const auto& [name, content] : written.files)
            if (name.starts_with("cache/")) write_file(name, content);
    };
    const CountedSignals counted;
    const Outputs cut = run_program(ini, {}, "2", plant, Cue{"\nLoading all coin caches ...", [] { std::raise(SIGTERM); }});
    EXPECT_EQ(cut.status, 128 + SIGTERM) << cut.failure << cut.console;
    EXPECT_EQ(g_signals_raised.load(), 1);
    EXPECT_TRUE(cut.console.ends_with("\nLoading all coin caches ...\n\nOptimization interrupted by SIGTERM in test 'a' "
                                      "before its parameter sets ran: 'vtbacktest_a_in.csv' (the parameter sets) "
                                      "stays, with the run files of the sets run.\n"))
        << cut.console.substr(cut.console.size() - std::min<std::size_t>(cut.console.size(), 600));
    for (const auto& [name, content] : cut.files) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

// Worker threads that cannot start (here each takes a stack of 1 GiB, and once the program starts
// interval a, an address-space limit leaves room for two such stacks, or none): the program
// carries on with the threads that started, says so once on the standard error, and leaves what
// one thread leaves; when none starts it stops with a message that names VT_THREADS and the count
// that started, the drawn sets kept.
TEST_F(BtParallel, WorkerThreadsThatCannotStart) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
    constexpr std::size_t kStack = std::size_t{1} << 30;
    struct Stacks {
        Stacks() { btdetail::set_worker_stack_bytes(kStack); }
        ~Stacks() { btdetail::set_worker_stack_bytes(btdetail::kWorkerStackBytes); }
    } stacks;
    struct rlimit unlimited {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &unlimited), 0);
    struct Restore {
        const struct rlimit& limit;
        ~Restore() { ::setrlimit(RLIMIT_AS, &limit); }
    } restore{unlimited};
    // What the standard error shows meanwhile.
    std::ostringstream errors;
    struct Errors {
        std::streambuf* before;
        ~Errors() { std::cerr.rdbuf(before); }
    } bound{std::cerr.rdbuf(errors.rdbuf())};

    std::string ini = with_key(example, "test", "a_enddate", "25-01-2026");
    ini = with_key(ini, "test", "b_startdate", "25-01-2026");
    ini = with_key(ini, "test", "b_enddate", "01-02-2026");
    const Outputs one = run_program(ini, {}, "1");
    ASSERT_EQ(one.status, 0) << one.failure << one.console;
    for (const double stacks_room : {2.5, 1.5, 0.5}) {
        SCOPED_TRACE(stacks_room);
        errors.str("");
        const Cue limit_at_a{"\nTest 'a'", [&] {
                                 btdetail::MemoryLimit space;
                                 space.kind = btdetail::MemoryLimit::Kind::address_space;
                                 struct rlimit limit = unlimited;
                                 limit.rlim_cur = static_cast<rlim_t>(btdetail::memory_in_use(space) +
                                                                      stacks_room * static_cast<double>(kStack));
                                 ASSERT_EQ(::setrlimit(RLIMIT_AS, &limit), 0);
                             }};
        const Outputs many = run_program(ini, {}, "6", {}, limit_at_a);
        ::setrlimit(RLIMIT_AS, &unlimited);
        if (stacks_room > 1) {
            const std::string started = stacks_room > 2 ? "2" : "1";
            EXPECT_EQ(errors.str(), "vtbacktest: only " + started + " of the 6 worker threads for the parameter sets "
                                    "could start (Resource temporarily unavailable): the sets run on " + started +
                                    (started == "1" ? " thread" : " threads") + " (VT_THREADS sets the number).\n");
            expect_same(one, many);
        } else {
            EXPECT_EQ(many.status, 1) << many.failure;
            EXPECT_NE(many.console.find("\nError - 0 of the 6 worker threads for the parameter sets could start "
                                        "(Resource temporarily unavailable): please give VT_THREADS a smaller number "
                                        "of threads (1 runs the sets one after the other).\n"),
                      std::string::npos)
                << many.console;
            EXPECT_EQ(many.files.at("vtbacktest_a_in.csv"), one.files.at("vtbacktest.zip:vtbacktest_a_in.csv"));
        }
    }
}

// The candle files are read on the worker threads before the pairs are checked one after the
// other: what each pair prints comes in the order of the pairs, a file that needs a download is
// completed in its turn, and everything is as on one thread: a coin whose file starts too late
// (downloaded from the price service and saved), a coin with a gap (discarded), a row that does
// not convert (discarded too).
TEST_F(BtParallel, CandleFilesReadOnSeveralThreadsAsOnOne) {
    testing::FakePriceService fake;
    fake.set_default(testing::FakePriceService::Answer::Exact);
    fake.set_candles([](std::int64_t time) {
        return testing::FakePriceService::Candle{time, 0.05, 0.05, 0.05, 0.05, 1.0, 25.0};
    });
    std::string ini = with_key(example, "test", "max_combinations", "2");
    ini = with_key(ini, "test", "cryptocompare_apiurl", fake.base_url());
    // A candle file with its lines (the header first) changed.
    auto change_lines = [](const std::string& path, const std::function<void(Strings&)>& change) {
        Strings lines;
        const std::string text = read_file(path);
        for (std::size_t from = 0, nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
            lines.push_back(text.substr(from, nl - from));
        change(lines);
        std::string out;
        for (const std::string& line : lines) out += line + "\n";
        write_file(path, out);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* discarded;
    };
    const Case cases[] = {
        {"a download and a gap",
         [&] {
             change_lines("data/btc_alfa_1h.csv", [](Strings& l) { l.erase(l.begin() + 1, l.begin() + 301); });
             change_lines("data/btc_bravo_1h.csv", [](Strings& l) { l.erase(l.begin() + 1000); });
         },
         "BRAVO/BTC"},
        {"a row that does not convert",
         [&] {
             change_lines("data/btc_delta_1h.csv", [](Strings& l) {
                 l.at(500) = l.at(500).substr(0, l.at(500).find(',')) + ",x,x,x,x,x,x,x";
             });
         },
         "DELTA/BTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&](const char* threads) { return run_program(ini, {"-nof"}, threads, c.change); };
        const Outputs one = run("1");
        EXPECT_EQ(one.status, 0) << one.failure << one.console;
        expect_same(one, run("4"));
        EXPECT_NE(one.console.find("  discarding " + std::string(c.discarded) + " ...\n"), std::string::npos)
            << one.console;
        if (std::string(c.discarded) == "BRAVO/BTC")
            EXPECT_NE(one.console.find("  downloaded 164 price data and saved to 'data/btc_alfa_1h.csv'\n"),
                      std::string::npos)
                << one.console;
        else
            EXPECT_NE(one.console.find("  ERROR in DELTA/BTC - line 501: the open 'x' is no number in "
                                       "'data/btc_delta_1h.csv'\n"),
                      std::string::npos)
                << one.console;
    }
}

// The share strategy of the program's tests, whose run of the set with idx 0 waits at its start
// until the gate opens, and which counts the runs begun.
std::atomic<int> g_runs_begun{0};
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void set(bool state) {
        {
            std::lock_guard lock(mutex);
            open = state;
        }
        opened.notify_all();
    }
};
Gate g_gate;
class GatedShareStrategy : public ShareStrategy {
public:
    void strat_loadconfigdict(const StratConfig& config) override {
        ShareStrategy::strat_loadconfigdict(config);
        const auto idx = config.find("idx");
        if (idx == config.end()) return;  // not a run's set
        ++g_runs_begun;
        if (idx->second.get<std::string>() == "0") g_gate.wait();
    }
};

// The sets of the share strategy with `reinvest` candidates, `count` of them drawn, ready for the
// worker pool over interval a: two slots and a spare, with the run files written where `files`.
struct WorkerSetup {
    WorkerSetup(const std::string& reinvest, int count, bool files) {
        IniText ini = with_value(share_config(), "new", "reinvest", reinvest);
        ini = with_value(ini, "test", "max_combinations", std::to_string(count));
        write_file("vtbacktest.ini", ini_text(ini));
        console_of([&] {
            run.cl = files ? parse_command_line({"vtbacktest"}) : parse_command_line({"vtbacktest", "-nof"});
            load_configuration(run);
            prepare_candles(run);
            setup_strategy(run);
            setup_optimizer(run);
            run.myopt->loadparamsets(run.paramsfile_out);
        });
        state = btdetail::backtest_state(run);
        for (int w = 0; w < 2; ++w) slots.push_back(btdetail::make_run_slot(run, state));
        spare = btdetail::make_run_slot(run, state);
        const btdetail::IntervalRows rows = btdetail::interval_rows(run, "a");
        interval.testinterval = "a";
        interval.idx_start = rows.start;
        interval.idx_end = rows.end;
        interval.outfile = "vtbacktest__[t]_[i]";
        interval.use_csvlogfiles = files ? 1 : 0;
        interval.count_max = count;
        interval.startbalance_usdt = 1000.0;
    }
    WorkerSetup(const WorkerSetup&) = delete;
    WorkerSetup& operator=(const WorkerSetup&) = delete;

    BacktestRun run;
    BacktestState state;
    std::vector<btdetail::RunSlot> slots;
    btdetail::RunSlot spare;
    IntervalRuns interval;
};

// A watch of the takes of a test: should one wait longer than `limit` for its run (workers that
// ran beyond their window have put another set's outcome into its place, and its own never comes),
// a SIGINT is raised, which the hold of the runs notes and the waiting take answers with
// RunInterrupted. The test then fails instead of waiting for ever. A SignalHold must be in place
// for as long as the watch.
class TakeWatch {
public:
    explicit TakeWatch(std::chrono::seconds limit)
        : limit_(limit), thread_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  const std::int64_t seen = takes_;
                  if (!changed_.wait_for(lock, limit_, [&] { return done_ || takes_ != seen; })) {
                      std::raise(SIGINT);
                      return;
                  }
              }
          }) {}
    ~TakeWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    TakeWatch(const TakeWatch&) = delete;
    TakeWatch& operator=(const TakeWatch&) = delete;

    // The run of set i taken in, or a failure that says which take waited in vain.
    std::optional<btdetail::SetOutcome> take(btdetail::IntervalWorkers& workers, std::int64_t i,
                                             btdetail::RunSlot& spare) {
        try {
            btdetail::SetOutcome outcome = workers.take(i, spare);
            {
                std::lock_guard lock(mutex_);
                ++takes_;
            }
            changed_.notify_all();
            return outcome;
        } catch (const RunInterrupted&) {
            ADD_FAILURE() << "take(" << i << ") waited " << limit_.count() << " s for the run of its set";
            return std::nullopt;
        }
    }

private:
    const std::chrono::seconds limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t takes_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// The workers run ahead of the set taken in next by a window of a few sets each, whatever the
// number of sets: while the run of set 0 waits, the other worker runs the sets after it up to the
// window's end and waits too, holding that many outcomes; taken in one by one, the runs are those
// of the sets one after the other. Workers that did not wait for room in the window would put a
// later set's outcome in the place of one not taken in yet: the take of that set fails within
// the watch's limit instead of waiting for ever.
TEST(BtWorkers, RunsKeepWithinAWindowAheadOfTheSetTakenIn) {
    TempWorkDir dir;
    ScopedTimeZone tz("UTC");
    FakeClock clock{kTestNow};
    ScopedClock scoped(clock);
    struct Registered {
        Registered() { register_backtest_strategy("new", [] { return std::make_unique<GatedShareStrategy>(); }); }
        ~Registered() { register_backtest_strategy("new", nullptr); }
    } registered;
    write_market();
    WorkerSetup setup("0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0.09 0.1 0.11 0.12 0.13 0.14 0.15 0.16 0.17 0.18 0.19 0.2",
                      40, false);
    const SetTable& sets = setup.run.myopt->sets();
    ASSERT_EQ(sets.rows(), 40u);
    std::vector<btdetail::RunSlot>& slots = setup.slots;
    btdetail::RunSlot& spare = setup.spare;
    const IntervalRuns& interval = setup.interval;

    g_runs_begun = 0;
    g_gate.set(false);
    std::vector<btdetail::SetOutcome> taken;
    {
        // The hold notes the watch's signal (and raises it again at its end, counted).
        const CountedSignals counted;
        const SignalHold hold;
        TakeWatch watch(std::chrono::seconds(30));
        btdetail::IntervalWorkers workers(slots, sets, interval, false, nullptr, false);
        // Whatever fails, the run that waits goes on before the workers are stopped.
        const struct Open {
            ~Open() { g_gate.set(true); }
        } open_at_end;
        ASSERT_EQ(workers.threads(), 2u);
        const std::size_t window = workers.window();
        EXPECT_EQ(window, 2 * btdetail::kSetsAheadPerWorker);
        ASSERT_LT(window, sets.rows());
        const auto waited = std::chrono::steady_clock::now();
        while (workers.held() < window - 1 && std::chrono::steady_clock::now() - waited < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Time for a worker that would not wait to run on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(workers.held(), window - 1);
        EXPECT_EQ(g_runs_begun.load(), static_cast<int>(window));
        EXPECT_THROW(workers.take(1, spare), std::logic_error);
        g_gate.set(true);
        for (std::int64_t i = 0; i < 40; ++i) {
            std::optional<btdetail::SetOutcome> one = watch.take(workers, i, spare);
            if (!one) return;
            taken.push_back(std::move(*one));
            EXPECT_LE(workers.held(), window);
            EXPECT_LE(g_runs_begun.load(), i + 1 + static_cast<std::int64_t>(window));
        }
        EXPECT_THROW(workers.take(40, spare), std::logic_error);
    }
    for (std::int64_t i = 0; i < 40; ++i) {
        const btdetail::SetOutcome one = btdetail::run_set(spare, sets, interval, i);
        ASSERT_TRUE(one.result && taken[i].result) << i;
        EXPECT_EQ(taken[i].result->record(), one.result->record()) << i;
        EXPECT_EQ(taken[i].console, one.console) << i;
    }
}

// The runs of an interval on two workers with their files on, packed for the archive within a
// budget that has room for the packed files of two runs: the runs that would go beyond it keep
// none (never one file of a run without the other), what is kept never passes the budget, and
// every byte comes back once the outcomes go. The archive of the run files is the same, byte for
// byte, whether each file comes packed, packed where the budget allowed, or from the disk.
TEST(BtWorkers, PackedRunFilesKeepWithinTheirBudget) {
    TempWorkDir dir;
    ScopedTimeZone tz("UTC");
    FakeClock clock{kTestNow};
    ScopedClock scoped(clock);
    ShareStrategyRegistered registered;
    write_market();
    WorkerSetup setup("0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08 0.09 0.1", 10, true);
    const SetTable& sets = setup.run.myopt->sets();
    ASSERT_EQ(sets.rows(), 10u);
    std::vector<btdetail::RunSlot>& slots = setup.slots;
    btdetail::RunSlot& spare = setup.spare;
    const IntervalRuns& interval = setup.interval;

    // The outcomes of every set, taken in with the packed files of the runs that fit.
    auto take_all = [&](btdetail::PackedBudget& budget) {
        std::vector<btdetail::SetOutcome> taken;
        btdetail::IntervalWorkers workers(slots, sets, interval, false, &budget, false);
        for (std::int64_t i = 0; i < 10; ++i) taken.push_back(workers.take(i, spare));
        return taken;
    };
    auto packed_bytes = [](const btdetail::SetOutcome& one) {
        std::uint64_t bytes = 0;
        for (const std::optional<PackedFile>& file : one.packed) bytes += file ? file->deflated.capacity() : 0;
        return bytes;
    };
    // With room for all: each run keeps both files packed, at what they take.
    std::uint64_t largest = 0, all = 0;
    {
        btdetail::PackedBudget budget(std::uint64_t{1} << 30);
        const std::vector<btdetail::SetOutcome> taken = take_all(budget);
        for (const btdetail::SetOutcome& one : taken) {
            ASSERT_EQ(one.packed.size(), 2u);
            ASSERT_TRUE(one.packed[0] && one.packed[1]);
            EXPECT_EQ(one.packed_share.bytes(), packed_bytes(one));
            largest = std::max(largest, packed_bytes(one));
            all += packed_bytes(one);
        }
        EXPECT_EQ(budget.held(), all);
    }

    btdetail::PackedBudget budget(2 * largest);
    std::vector<btdetail::SetOutcome> taken = take_all(budget);
    std::size_t kept = 0;
    std::uint64_t kept_bytes = 0;
    std::vector<std::string> files;
    std::vector<std::optional<PackedFile>> packed;
    for (btdetail::SetOutcome& one : taken) {
        ASSERT_EQ(one.files.size(), 2u);
        EXPECT_TRUE(one.packed.empty() || (one.packed.size() == 2 && one.packed[0] && one.packed[1]));
        EXPECT_EQ(one.packed_share.bytes(), packed_bytes(one));
        kept += one.packed.empty() ? 0 : 1;
        kept_bytes += packed_bytes(one);
        one.packed.resize(2);
        for (std::size_t f = 0; f < 2; ++f) {
            files.push_back(one.files[f]);
            packed.push_back(std::move(one.packed[f]));
        }
    }
    EXPECT_GE(kept, 1u);
    EXPECT_LT(kept, 10u);
    EXPECT_LE(kept_bytes, 2 * largest);
    EXPECT_EQ(budget.held(), kept_bytes);
    taken.clear();
    EXPECT_EQ(budget.held(), 0u);

    std::vector<std::optional<PackedFile>> every;
    for (const std::string& file : files) every.push_back(pack_file(file));
    console_of([&] {
        move_files_to_zip("within.zip", files, 0, packed);
        move_files_to_zip("every.zip", files, 0, every);
        move_files_to_zip("disk.zip", files, 0);
    });
    EXPECT_TRUE(read_file("within.zip") == read_file("every.zip"));
    EXPECT_TRUE(read_file("disk.zip") == read_file("every.zip"));
    EXPECT_EQ(zip_entries("within.zip").size(), 20u);
}

TEST(BtThreads, ThreadCountFromVtThreads) {
    using btdetail::thread_count;
    EXPECT_EQ(thread_count(nullptr, 8), 8);
    EXPECT_EQ(thread_count("", 6), 6);
    EXPECT_EQ(thread_count(nullptr, 0), 1);  // the hardware does not tell
    EXPECT_EQ(thread_count("1", 8), 1);
    EXPECT_EQ(thread_count(" 12 ", 8), 12);
    EXPECT_EQ(thread_count("1024", 8), 1024);
    for (const char* bad : {"0", "-2", "1025", "4.0", "four", "4x", " ", "99999999999999999999"})
        EXPECT_EQ(thread_count(bad, 8), std::nullopt) << bad;
}

// A bad VT_THREADS refuses the modes that run parameter sets, before anything is written; -g
// and -dlo start no thread and do not look at it.
TEST_F(BtParallel, ABadThreadCountIsRefusedWhereSetsRun) {
    ShareStrategyRegistered registered;
    struct Case {
        Strings args;
        int status;
        const char* file;  // left by the program
    };
    const Case cases[] = {
        {{}, 1, nullptr},
        {{"-nof"}, 1, nullptr},
        {{"-g", "3"}, 0, "vtbacktest_a_in.csv"},
        {{"-dlo"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        TempWorkDir dir;
        FakeClock clock{kTestNow};
        ScopedClock scoped(clock);
        ScopedEnv env("VT_THREADS", "0");
        write_market();
        write_file("vtbacktest.ini", ini_text(share_config()));
        Strings argv = {"vtbacktest"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        int status = -1;
        const std::string console = console_of([&] { status = backtest_main(argv); });
        EXPECT_EQ(status, c.status) << console;
        if (c.status == 1) {
            EXPECT_EQ(console,
                      "\nBacktest for Veltrane V0.8.0\n\n\n"
                      "\nError - VT_THREADS is '0': give the number of threads for the parameter sets, a whole "
                      "number from 1 to 1024, or leave it unset to use every hardware thread.\n\n");
            EXPECT_EQ(clock.sleeps(), std::vector<double>{3.0});
            EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
        } else {
            EXPECT_EQ(console.find("VT_THREADS"), std::string::npos) << console;
        }
        if (c.file) {
            EXPECT_TRUE(fs::exists(c.file));
        }
    }
}

}  // namespace
}  // namespace vt
