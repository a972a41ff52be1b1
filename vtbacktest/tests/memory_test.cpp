// The memory the backtest program may use (its control group's limit) and what drawing
// parameter sets takes of it.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/ini/ini.hpp"
#include "platform/random/random.hpp"
#include "platform/text/format.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/optimizer.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/parallel.hpp"
#include "vtbacktest/results.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using btdetail::cgroup_memory_limit;
using bttest::TempWorkDir;
using bttest::write_file;
namespace fs = std::filesystem;

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The limit of the control groups of /proc/self/cgroup's text, under a folder laid out as
// /sys/fs/cgroup: the group's own limit and those of the groups above it, the lowest.
TEST(BtMemory, ControlGroupLimit) {
    struct Case {
        const char* what;
        const char* proc_cgroup;
        std::vector<std::pair<std::string, std::string>> files;  // under the root
        std::optional<double> limit;
    };
    const std::string v1_none = "9223372036854771712\n";  // what v1 says of a group without a limit
    const std::vector<Case> cases = {
        {"v2, the own group", "0::/user/app\n", {{"user/app/memory.max", "1073741824\n"}, {"user/memory.max", "max\n"}},
         1 * kGiB},
        {"v2, a group above is lower", "0::/user/app\n",
         {{"user/app/memory.max", "max\n"}, {"user/memory.max", "2147483648\n"}}, 2 * kGiB},
        {"v2, the namespace's root", "0::/\n", {{"memory.max", "3221225472\n"}}, 3 * kGiB},
        {"v2 beside v1 (unified)", "1:name=systemd:/\n0::/a\n", {{"unified/a/memory.max", "1073741824\n"}}, 1 * kGiB},
        {"v1", "4:memory:/box/job\n2:cpu:/\n",
         {{"memory/box/job/memory.limit_in_bytes", v1_none}, {"memory/box/memory.limit_in_bytes", "1073741824\n"}},
         1 * kGiB},
        {"v1, controllers together", "5:cpu,memory:/job\n", {{"memory/job/memory.limit_in_bytes", "2147483648\n"}},
         2 * kGiB},
        {"v1 and v2: the lower", "4:memory:/x\n0::/x\n",
         {{"memory/x/memory.limit_in_bytes", "2147483648\n"}, {"x/memory.max", "1073741824\n"}}, 1 * kGiB},
        {"no limit", "0::/user/app\n", {{"user/app/memory.max", "max\n"}}, std::nullopt},
        {"no files", "0::/user/app\n4:memory:/\n", {}, std::nullopt},
        {"no memory controller", "3:cpu:/a\n", {{"memory/a/memory.limit_in_bytes", "1073741824\n"}}, std::nullopt},
        {"a file that is no number", "0::/a\n", {{"a/memory.max", "lots\n"}}, std::nullopt},
        {"lines of no form", "garbage\n0:/a\n\n", {{"a/memory.max", "1073741824\n"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        for (const auto& [path, text] : c.files) write_file(fs::path("cgroup") / path, text);
        EXPECT_EQ(cgroup_memory_limit(c.proc_cgroup, "cgroup"), c.limit);
    }
}

// The estimate covers what drawing holds (every set kept and the record of every combination
// drawn), but not by much beyond the blocks in which the file is written: for the four example
// strategies with larger parameter spaces, and for the sets of one file of a split.
TEST(BtMemory, DrawingEstimateCoversWhatTheDrawnSetsTake) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "measured through the C library's allocator";
#else
    const fs::path examples = fs::path(VT_SOURCE_ROOT) / "examples";
    constexpr std::int64_t kSets = 100000;
    constexpr double kWriting = 2.0 * 1024 * 1024;  // the file's text in blocks, and a row
    for (const char* ini : {"vtbacktest.ini", "vtbacktest_quadreg.ini", "vtbacktest_rebal.ini", "vtbacktest_new.ini"}) {
        for (const std::int64_t held : {kSets, kSets / 10}) {
            SCOPED_TRACE(format("{}, {} sets held", ini, held));
            const IniData config = read_ini_file((examples / ini).string());
            const std::string strategy = config.at("test").at("strategy");
            Random random(42);
            Optimizer opt(strategy, random);
            // The section as the program adds it, five decimals with ten candidates each.
            int widened = 0;
            for (const auto& [key, value] : config.at(strategy)) {
                std::vector<std::string> candidates = split_candidates(value);
                if (widened < 5 && candidates.size() == 1 && value.find('.') != std::string::npos &&
                    value.find(' ') == std::string::npos) {
                    ++widened;
                    for (int k = 1; k < 10; ++k) candidates.push_back(format("{}{}", value, k));
                }
                opt.addparam(key, candidates);
            }
            ASSERT_EQ(widened, 5);
            for (const char* t : {"a", "b"})
                for (const char* column : {"equity", "ath", "maxdd", "proffact", "ulcer", "kelly"})
                    opt.addparam(format("{}_{}", t, column), {"0.0"});
            for (const char* column :
                 {"rank_a", "rank_b", "rank_all", "rank_bal", "idx", "skip_candles4buy", "skip_candles4sell"})
                opt.addparam(column, {"0"});

            // The heap's blocks and the mappings of the large ones.
            auto in_use = [] {
                const struct mallinfo2 info = mallinfo2();
                return info.uordblks + info.hblkhd;
            };
            const std::size_t before = in_use();
            {
                SetTable sets;
                sets.reserve(static_cast<std::size_t>(held));
                for (std::int64_t i = 0; i < kSets; ++i) {
                    if (i > 0 && i % held == 0) {
                        sets.clear();
                        sets.reserve(static_cast<std::size_t>(held));
                    }
                    ASSERT_TRUE(opt.drawparamset(sets));
                    sets.set(sets.rows() - 1, *sets.find("idx"), sets.whole_cell(i));
                }
                const double taken = static_cast<double>(in_use() - before);
                const double estimate = opt.drawing_bytes(kSets, held);
                EXPECT_GE(estimate - kWriting, taken);
                EXPECT_LE(estimate - kWriting, 1.5 * taken);
            }
        }
    }
#endif
}

// What a cache file takes once read is covered by the estimate from its size, but not by much:
// files of linear and of quadratic entries (the two kinds the strategies keep most of).
TEST(BtMemory, CacheEstimateCoversWhatACacheFileTakes) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "measured through the C library's allocator";
#else
    TempWorkDir dir;
    struct Kind {
        const char* what;
        std::string (*line)(int);
    };
    const Kind kinds[] = {
        {"linear", [](int i) { return format("l_{}_{}=-0.12363274745260666,0.715474549170848,3472.6464421153914\n",
                                             1768262400 + 3600 * (i / 40), 48 + i % 40); }},
        {"quadratic",
         [](int i) {
             return format("q_{}_{}=0.715474549170848,-0.12363274745260666,0.0012363274745260666,-0.5,1.2e-05,"
                           "-0.12363274745260666,3472.6464421153914\n",
                           1768262400 + 3600 * (i / 40), 48 + i % 40);
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        std::string text;
        for (int i = 0; i < 100000; ++i) text += kind.line(i);
        write_file("cache.txt", text);
        auto in_use = [] {
            const struct mallinfo2 info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const std::size_t before = in_use();
        const CoinCache cache = vt_loadonecache("cache.txt", kNoCacheLimit);
        ASSERT_EQ(cache.size(), 100000u);
        const double taken = static_cast<double>(in_use() - before);
        const double estimate = btdetail::cache_file_bytes(static_cast<double>(text.size()));
        EXPECT_GE(estimate, taken);
        EXPECT_LE(estimate, 3.0 * taken);
    }
#endif
}

// The threads that fit count the trend caches that the runs will read from their files: the
// files there are (with caching on and without -w) are taken at what they take once read, and
// fewer threads fit beside them.
TEST(BtMemory, ThreadsThatFitCountTheTrendCachesToBeRead) {
    TempWorkDir dir;
    BacktestRun run;
    run.strategy = "ma3";
    run.period = "1h";
    run.cache_enable = 1;
    run.list_coinnames = {"BTC/USDT", "ALFA/BTC", "BRAVO/BTC"};
    fs::create_directory("cache");
    const double mib = 1024.0 * 1024.0;
    write_file(vt_cachefilepath("cache_1h.txt", "BTC/USDT", "ma3"), std::string(8 << 20, 'x'));
    write_file(vt_cachefilepath("cache_1h.txt", "ALFA/BTC", "ma3"), std::string(12 << 20, 'x'));
    EXPECT_EQ(btdetail::trend_cache_bytes(run), btdetail::cache_file_bytes(20 * mib));
    EXPECT_GE(btdetail::cache_file_bytes(20 * mib), 20 * mib);

    // Room for eight and a half threads' runs beside no sets.
    const double per_thread = btdetail::run_thread_bytes(run);
    btdetail::MemoryBudget budget;
    budget.limit = {1024 * mib, "the address-space limit of the process (ulimit -v)",
                    btdetail::MemoryLimit::Kind::address_space};
    budget.program = 1024 * mib - 8.5 * per_thread;
    auto threads = [&] {
        run.threads = 8;
        testing::internal::CaptureStderr();
        btdetail::fit_threads(run, budget, 0.0, 100);
        testing::internal::GetCapturedStderr();
        return run.threads;
    };
    EXPECT_EQ(threads(), static_cast<std::int64_t>((8.5 * per_thread - btdetail::cache_file_bytes(20 * mib)) / per_thread));
    EXPECT_LT(run.threads, 8);
    run.cl.write_cache = 1;  // the caches are in memory already, and counted as the program's
    EXPECT_EQ(btdetail::trend_cache_bytes(run), 0.0);
    EXPECT_EQ(threads(), 8);
    run.cl.write_cache = 0;
    run.cache_enable = 0;
    EXPECT_EQ(btdetail::trend_cache_bytes(run), 0.0);
}

// Sets that fit beside one thread's runs in the program's own thread are not refused for the heap
// arenas that worker threads would reserve: they run on the threads that fit, on one where no
// more do. Sets beyond that are refused, naming the file and the way out.
TEST(BtMemory, SetsThatFitBesideOneThreadAreNotRefusedForTheWorkersArenas) {
    FakeClock clock{1800000000.0};
    ScopedClock scoped(clock);
    const double mib = 1024.0 * 1024.0;
    BacktestRun run;
    run.cl.prgmode = "runinput";
    run.cl.paramsfile_out = "sets_a_in.csv";
    const double per_thread = btdetail::run_thread_bytes(run);
    btdetail::MemoryBudget budget;
    budget.limit = {1024 * mib, "the address-space limit of the process (ulimit -v)",
                    btdetail::MemoryLimit::Kind::address_space};
    budget.program = 100 * mib;
    budget.allocator = 128 * mib;
    budget.margin = 32 * mib;
    // Room for the sets and one thread's runs only without the arenas.
    const double sets = (1024 - 100 - 32) * mib - per_thread - mib;
    ASSERT_LT(budget.room(), sets + per_thread);
    const std::string quiet = bttest::console_of(
        [&] { btdetail::refuse_sets_beyond(run, budget, sets, 1000000, btdetail::SetsFrom::reading); });
    EXPECT_EQ(quiet, "");
    run.threads = 8;
    testing::internal::CaptureStderr();
    btdetail::fit_threads(run, budget, sets, 1000000);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("has room for 1 of the 8 worker threads"), std::string::npos);
    EXPECT_EQ(run.threads, 1);

    const std::string refused = bttest::console_of([&] {
        EXPECT_THROW(btdetail::refuse_sets_beyond(run, budget, sets + 2 * mib, 1000000, btdetail::SetsFrom::reading),
                     ProgramExit);
    });
    EXPECT_NE(refused.find("do not fit into memory (1024 MiB, the address-space limit of the process (ulimit -v), "
                           "less 132 MiB that the program takes besides them): please check the parameter file "
                           "'sets_a_in.csv' given with -r (split it into smaller files, or run it on a machine with "
                           "more memory)."),
              std::string::npos)
        << refused;
    EXPECT_EQ(clock.sleeps(), std::vector<double>{3.0});

    // Sets that fit but for what they keep for the archive: the way out names the run files.
    const std::string without_files = bttest::console_of([&] {
        EXPECT_THROW(btdetail::refuse_sets_beyond(run, budget, sets + 2 * mib, 1000000, btdetail::SetsFrom::reading,
                                                  0.0, 3 * mib),
                     ProgramExit);
    });
    EXPECT_NE(without_files.find("given with -r (split it into smaller files, run it with -nof or zip_logcsv = no, or "
                                 "run it on a machine with more memory)."),
              std::string::npos)
        << without_files;
}

// With run files written and zipped, what each set keeps for the archive is counted: its two
// names (as long as the widest set number makes them) and their places for packed forms, and
// what the archive's append takes. Without run files (-nof) or without the archive nothing is
// added. The packed files take only the room left beside the threads that run.
TEST(BtMemory, RunFilesForTheArchiveAreCountedPerSet) {
    BacktestRun run;
    run.cl.outfile = "vtbacktest";
    run.list_testintervals = {"a", "b"};
    run.filter_keep_best = 0.5;
    constexpr std::int64_t kSets = 20000;
    const std::size_t chars = btdetail::idx_width(kSets - 1);
    const double table = 1e6;
    const double base = btdetail::running_bytes(run, table, kSets, chars);  // zip off
    run.zip_use = 1;
    const double zipped = btdetail::running_bytes(run, table, kSets, chars);
    run.cl.use_csvlogfiles = 0;
    EXPECT_EQ(btdetail::running_bytes(run, table, kSets, chars), base);
    run.cl.use_csvlogfiles = 1;

    // The names as the interval keeps them, measured on the heap.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    auto in_use = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const std::size_t before = in_use();
    {
        std::vector<std::string> names;
        std::vector<std::optional<PackedFile>> places;
        names.reserve(2 * kSets);
        places.reserve(2 * kSets);
        for (std::int64_t idx = 0; idx < kSets; ++idx) {
            const std::string name = create_outfile_name("vtbacktest__[t]_[i]", idx, "a");
            names.push_back(name + ".csv");
            names.push_back(name + ".log");
        }
        places.resize(2 * kSets);
        EXPECT_GE(zipped - base, static_cast<double>(in_use() - before));
    }
#endif
    // Each set adds at least what its two names take; wider set numbers and longer base names more.
    const double doubled = btdetail::running_bytes(run, table, 2 * kSets, chars);
    EXPECT_GE(doubled - zipped, (zipped - base) * 0.99);
    EXPECT_GT(btdetail::running_bytes(run, table, kSets, 12), zipped);
    run.cl.outfile = "a_longer_name_of_the_outputs";
    EXPECT_GT(btdetail::running_bytes(run, table, kSets, chars), zipped);

    // Room for the sets and two and a half threads: two run, and the archive has the room of the
    // half; none where the threads fill the room.
    const double mib = 1024.0 * 1024.0;
    const double per_thread = btdetail::run_thread_bytes(run);
    btdetail::MemoryBudget budget;
    budget.limit = {1024 * mib, "the address-space limit of the process (ulimit -v)",
                    btdetail::MemoryLimit::Kind::address_space};
    for (const double half : {0.5 * per_thread, 0.0}) {
        budget.program = 1024 * mib - zipped - 2 * per_thread - half;
        run.threads = 8;
        testing::internal::CaptureStderr();
        btdetail::fit_threads(run, budget, zipped, kSets);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(run.threads, 2);
        EXPECT_NEAR(static_cast<double>(run.packed_room), half, 1.0);
    }
}

// Out of memory: fewer threads are advised only where the sets ran on several.
TEST(BtMemory, OutOfMemoryAdvisesFewerThreadsOnlyAfterSeveral) {
    struct Case {
        std::int64_t threads;
        std::string running;
        bool fewer_threads;
    };
    const std::vector<Case> cases = {
        {0, "out of memory before the parameter sets ran", false},
        {1, "out of memory with the parameter sets on 1 thread", false},
        {4, "out of memory with the parameter sets on 4 worker threads", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.threads);
        btdetail::note_set_threads(c.threads);
        const std::string text = btdetail::out_of_memory_text();
        EXPECT_NE(text.find(c.running), std::string::npos) << text;
        EXPECT_EQ(text.find("give VT_THREADS a smaller number") != std::string::npos, c.fewer_threads) << text;
        EXPECT_NE(text.find("run fewer parameter sets or give the program more memory.\n"), std::string::npos) << text;
    }
    btdetail::note_set_threads(0);
}

}  // namespace
}  // namespace vt
