#include "vtbacktest/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <thread>
#include <utility>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/parallel.hpp"
#include "vtbacktest/results.hpp"
#include "vtbacktest/settable.hpp"

namespace vt::btdetail {
namespace {

// The first line of a control group file as a number of bytes; none for "max", a missing file
// or anything else.
std::optional<double> limit_file(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const std::optional<std::int64_t> bytes = read_int(line);
    if (!bytes || *bytes <= 0) return std::nullopt;
    return static_cast<double>(*bytes);
}

// The process's soft limit of `resource` in bytes; none when unlimited.
std::optional<double> rlimit_bytes(int resource) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<double>(limit.rlim_cur);
}

}  // namespace

std::optional<double> cgroup_memory_limit(const std::string& proc_cgroup, const std::string& root) {
    std::optional<double> lowest;
    auto take = [&](const std::string& path) {
        const std::optional<double> bytes = limit_file(path);
        if (bytes && (!lowest || *bytes < *lowest)) lowest = bytes;
    };
    // The group's own file and those of the groups above it, up to the mount's root.
    auto up_from = [&](const std::string& base, std::string path, const char* file) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        for (;;) {
            take(base + path + "/" + file);
            const std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) break;
            path.erase(slash);
        }
    };
    std::size_t at = 0;
    while (at < proc_cgroup.size()) {
        std::size_t end = proc_cgroup.find('\n', at);
        if (end == std::string::npos) end = proc_cgroup.size();
        const std::string line = proc_cgroup.substr(at, end - at);
        at = end + 1;
        // "<hierarchy id>:<controllers>:<path>"
        const std::size_t c1 = line.find(':');
        const std::size_t c2 = c1 == std::string::npos ? std::string::npos : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1);
        const std::string path = line.substr(c2 + 1);
        if (path.empty() || path.front() != '/') continue;
        if (line.substr(0, c1) == "0" && controllers.empty()) {
            up_from(root, path, "memory.max");
            up_from(root + "/unified", path, "memory.max");
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            up_from(root + "/memory", path, "memory.limit_in_bytes");
        }
    }
    return lowest;
}

MemoryLimit memory_limit() {
    using Kind = MemoryLimit::Kind;
    MemoryLimit out;
    auto take = [&](std::optional<double> bytes, const char* what, Kind kind) {
        if (bytes && *bytes > 0 && (out.bytes == 0.0 || *bytes < out.bytes)) {
            out.bytes = *bytes;
            out.what = what;
            out.kind = kind;
        }
    };
    const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0)
        take(static_cast<double>(pages) * static_cast<double>(page_size), "the physical memory", Kind::physical);
    take(rlimit_bytes(RLIMIT_AS), "the address-space limit of the process (ulimit -v)", Kind::address_space);
    take(rlimit_bytes(RLIMIT_DATA), "the data limit of the process (ulimit -d)", Kind::data);
    std::ifstream in("/proc/self/cgroup");
    const std::string proc_cgroup((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    take(cgroup_memory_limit(proc_cgroup, "/sys/fs/cgroup"), "the memory limit of its control group", Kind::cgroup);
    return out;
}

double memory_in_use(const MemoryLimit& limit) {
    const char* field = limit.kind == MemoryLimit::Kind::address_space ? "VmSize:"
                        : limit.kind == MemoryLimit::Kind::data        ? "VmData:"
                                                                       : "VmRSS:";
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(field)) continue;
        // "VmSize:\t  123456 kB"
        std::size_t at = std::strlen(field);
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t end = line.find(' ', at);
        const std::optional<std::int64_t> kib = read_int(line.substr(at, end == std::string::npos ? end : end - at));
        return kib && *kib > 0 ? static_cast<double>(*kib) * 1024.0 : 0.0;
    }
    return 0.0;
}

namespace {

constexpr double kMiB = 1048576.0;

// A worker thread's runs besides their steps and pairs, and what a step and pair adds (see
// worker_thread_bytes).
constexpr double kRunBaseBytes = 10.0 * kMiB;
constexpr double kStepPairBytes = 160.0;
// What the kernel adds below a thread's stack (its guard page).
constexpr double kStackGuardBytes = 4096.0;

// The address space one of the C library's heap arenas reserves at a time (on 64-bit systems).
constexpr double kArenaReserve = 64.0 * kMiB;
// The heap's step without an own limit (see tune_allocator).
constexpr int kHeapStep = 64 << 20;

// What a cache file's byte takes in memory once read, at the most: an entry's line of 45 to 150
// characters becomes a record of its numbers and key in an ordered table, 0.8 to 0.95 times the
// line's bytes (measured over files of linear and of quadratic entries), and while the table
// grows it is held twice for a moment.
constexpr double kCacheBytesPerFileByte = 1.5;

// The part of an own limit kept free: for what the estimates leave out (the heap's growth while
// the sets are written or read back, buffers of the files, the console).
constexpr double kMarginShare = 1.0 / 32.0;

std::atomic<int> g_arenas{0};
std::atomic<std::size_t> g_worker_stack{kWorkerStackBytes};
std::atomic<std::int64_t> g_set_threads{0};

std::int64_t mib(double bytes) { return static_cast<std::int64_t>(bytes / kMiB); }

}  // namespace

std::size_t worker_stack_bytes() { return g_worker_stack.load(); }

void set_worker_stack_bytes(std::size_t bytes) { g_worker_stack = bytes; }

double worker_thread_bytes(std::int64_t steps, std::int64_t pairs) {
    return static_cast<double>(worker_stack_bytes()) + kStackGuardBytes + kRunBaseBytes +
           kStepPairBytes * static_cast<double>(std::max<std::int64_t>(0, steps)) *
               static_cast<double>(std::max<std::int64_t>(0, pairs));
}

int tune_allocator(std::int64_t threads, unsigned hardware, const MemoryLimit& limit) {
#if defined(__GLIBC__)
    std::int64_t arenas = std::min<std::int64_t>(std::max<std::int64_t>(1, threads), std::max(1u, hardware)) + 1;
    const bool process_limit =
        limit.kind == MemoryLimit::Kind::address_space || limit.kind == MemoryLimit::Kind::data;
    if (process_limit) {
        arenas = std::min<std::int64_t>(arenas, 1 + static_cast<std::int64_t>(limit.bytes / (1024.0 * kMiB)));
    } else {
        mallopt(M_TOP_PAD, kHeapStep);
    }
    mallopt(M_ARENA_MAX, static_cast<int>(arenas));
    g_arenas = static_cast<int>(arenas);
    return static_cast<int>(arenas);
#else
    (void)threads;
    (void)hardware;
    (void)limit;
    return 0;
#endif
}

double arena_reserve() { return static_cast<double>(std::max(0, g_arenas.load() - 1)) * kArenaReserve; }

double MemoryBudget::room() const {
    if (limit.bytes <= 0) return 0.0;
    if (!limit.own()) return limit.bytes / 2;
    return std::max(0.0, limit.bytes - program - allocator - margin);
}

std::string MemoryBudget::text() const {
    if (!limit.own()) return format("half of {} MiB, {}", mib(limit.bytes), limit.what);
    return format("{} MiB, {}, less {} MiB that the program takes besides them", mib(limit.bytes), limit.what,
                  mib(limit.bytes - room()));
}

MemoryBudget memory_budget(bool worker_threads) {
    MemoryBudget budget;
    budget.limit = memory_limit();
    if (budget.limit.own()) {
        budget.program = memory_in_use(budget.limit);
        if (worker_threads && budget.limit.kind == MemoryLimit::Kind::address_space) budget.allocator = arena_reserve();
        budget.margin = kMarginShare * budget.limit.bytes;
    }
    return budget;
}

std::int64_t threads_that_fit(const MemoryBudget& budget, double sets_bytes, double per_thread, std::int64_t wanted) {
    wanted = std::max<std::int64_t>(1, wanted);
    const double room = budget.room();
    if (room <= 0 && budget.limit.bytes <= 0) return wanted;  // nothing tells
    if (per_thread <= 0) return wanted;
    const double fit = std::floor((room - sets_bytes) / per_thread);
    if (!(fit >= 1)) return 1;
    return fit >= static_cast<double>(wanted) ? wanted : static_cast<std::int64_t>(fit);
}

double running_bytes(const BacktestRun& run, double table_bytes, std::int64_t count, std::size_t idx_chars) {
    // Per set: what its run gave back until it is entered (the worker threads hold the outcomes
    // of a few sets each, whatever the number of sets: see IntervalWorkers), and the cells of the
    // columns an interval fills (six results, the rank, two skip counts; while the kept sets are
    // gathered after the ranking, each column twice).
    constexpr double kPerSet = static_cast<double>(sizeof(TakenRun)) + 2.0 * 9.0 * SetTable::kCellBytes;
    return table_bytes + kPerSet * static_cast<double>(std::max<std::int64_t>(0, count)) +
           zipped_run_files_bytes(run, count, idx_chars);
}

double zipped_run_files_bytes(const BacktestRun& run, std::int64_t count, std::size_t idx_chars) {
    if (run.zip_use != 1 || run.cl.use_csvlogfiles != 1 || count <= 0) return 0.0;
    // The longest names: those of the widest set number (the interval is one letter), as the
    // loop holds them and as the archive names them.
    const std::size_t chars = std::clamp<std::size_t>(idx_chars, 4, 20);
    std::int64_t idx = std::numeric_limits<std::int64_t>::min();  // "-9223372036854775808", the widest
    if (chars < 20) idx = chars == 4 ? 0 : static_cast<std::int64_t>(std::pow(10.0, static_cast<double>(chars - 1)));
    const std::string file = create_outfile_name(run.cl.outfile + "__[t]_[i]", idx, "a") + ".csv";
    std::size_t length = file.size();
    try {
        length = std::max(length, zip_entry_name(file).size());
    } catch (const std::invalid_argument&) {  // a name of no file, which the archive refuses
    }
    const double name = static_cast<double>(sizeof(std::string)) +
                        (length > 15 ? heap_block(static_cast<double>(length) + 1.0) : 0.0);
    // The loop's names and places for the packed forms, made for every set of an interval at
    // once; the first interval has the most sets.
    const double per_set = 2.0 * (name + static_cast<double>(sizeof(std::optional<PackedFile>)));
    const double names = per_set * static_cast<double>(count);

    // The archive's appends: each takes the run files of one interval into the archive, which
    // holds those of the intervals before. Later intervals run the sets the filter kept: at most
    // those of the interval before, and no more than the share of no_combinations it keeps.
    double appends = 0.0;
    double sets = static_cast<double>(count);
    double entries = 0.0;
    double keep = std::max(static_cast<double>(count), run.no_combinations);
    bool first = true;
    for (const std::string& t : run.list_testintervals) {
        if (t < run.cl.start_testinterval) continue;
        if (!std::exchange(first, false)) {
            keep *= run.filter_keep_best;
            sets = std::min(sets, std::trunc(keep + 0.5));
        }
        if (sets <= 0.0) break;
        appends = std::max(appends, zip_held_bytes(static_cast<std::uint64_t>(2.0 * sets),
                                                   static_cast<std::uint64_t>(entries), length));
        entries += 2.0 * sets;
    }
    return names + appends;
}

std::size_t idx_width(std::int64_t idx) { return create_outfile_name("[i]", idx, "").size(); }

std::size_t idx_width(const SetTable& sets, std::size_t from, std::size_t widest) {
    const std::optional<std::size_t> column = sets.find("idx");
    if (!column) return widest;
    // A whole number as written has at least the digits and the minus sign of its own form.
    std::string text;
    for (std::size_t row = from; row < sets.rows(); ++row) {
        text.clear();
        sets.append_text(text, sets.at(row, *column));
        widest = std::max(widest, text.size());
    }
    return widest;
}

double cache_file_bytes(double file_bytes) {
    return kCacheBytesPerFileByte * file_bytes;
}

double trend_cache_bytes(const BacktestRun& run) {
    if (run.cache_enable != 1 || run.cl.write_cache == 1) return 0.0;
    const std::string filename = format("cache_{}.txt", run.period);
    double bytes = 0.0;
    for (const std::string& pairname : run.list_coinnames) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(vt_cachefilepath(filename, pairname, run.strategy), ec);
        if (!ec) bytes += cache_file_bytes(static_cast<double>(size));
    }
    return bytes;
}

double run_thread_bytes(const BacktestRun& run) {
    std::int64_t steps = 0;
    if (run.period_secs > 0)
        for (const std::string& t : run.list_testintervals) {
            if (!run.has("test", t + "_startdate") || !run.has("test", t + "_enddate")) break;
            const double span = parse_local_date(run.cfg("test", t + "_enddate")) -
                                parse_local_date(run.cfg("test", t + "_startdate"));
            steps = std::max(steps, static_cast<std::int64_t>(span / static_cast<double>(run.period_secs)));
        }
    return worker_thread_bytes(steps, static_cast<std::int64_t>(run.list_coinnames.size()));
}

void refuse_sets_beyond(const BacktestRun& run, const MemoryBudget& budget, double sets_bytes, std::int64_t count,
                        SetsFrom from, double while_running, double run_files) {
    if (budget.limit.bytes <= 0) return;
    const bool runs = !run.generateonly();
    const double per_thread = runs ? run_thread_bytes(run) : 0.0;
    // Drawn sets that take more while they run than while they are drawn are judged by that.
    const bool more_running = runs && while_running > sets_bytes;
    // Sets that fit beside one thread's runs are not refused: fit_threads then lets them run one
    // after the other in the program's own thread, which takes no heap arenas of worker threads.
    MemoryBudget one_thread = budget;
    one_thread.allocator = 0.0;
    const double judged = more_running ? while_running : sets_bytes;
    if (judged + per_thread <= one_thread.room()) return;
    // Where the run files kept for the archive make the difference, the sets run without them.
    const bool without_files = runs && run_files > 0.0 && judged - run_files + per_thread <= one_thread.room();
    const std::string source =
        from == SetsFrom::drawing
            ? format("please check max_combinations ({}) or the count given with -g{}", run.max_combinations,
                     without_files ? ", or run the sets with -nof or zip_logcsv = no" : "")
            : format("please check the parameter file '{}' given with -r (split it into smaller files, {}or run it on "
                     "a machine with more memory)",
                     run.cl.paramsfile_out, without_files ? "run it with -nof or zip_logcsv = no, " : "");
    fail_after_pause(format("\nError - {}{} parameter sets ({} MiB while they are {}{}{}) do not fit into memory ({}): "
                            "{}.\n",
                            from == SetsFrom::reading ? "about " : "", count, mib(sets_bytes),
                            from == SetsFrom::drawing ? "drawn" : "read",
                            more_running ? format(", {} MiB while they run", mib(while_running)) : std::string(),
                            runs ? format(", and {} MiB to run them", mib(per_thread)) : std::string(),
                            one_thread.text(), source));
}

void fit_threads(BacktestRun& run, const MemoryBudget& budget, double held_bytes, std::int64_t count) {
    if (run.generateonly() || budget.limit.bytes <= 0) return;
    const std::int64_t wanted = std::max<std::int64_t>(1, std::min(run.threads, count));
    const double per_thread = run_thread_bytes(run);
    // Beside the sets, the trend caches that the runs read from their files.
    const double held = held_bytes + trend_cache_bytes(run);
    const std::int64_t fit = threads_that_fit(budget, held, per_thread, wanted);
    // The archive (the run files that the workers pack for it, its rewrite in memory) takes what
    // room is left beside the threads that run, and no thread's.
    const double left = budget.room() - held - static_cast<double>(fit) * per_thread;
    run.packed_room = left > 0.0 ? static_cast<std::uint64_t>(std::min(left, 0x1p62)) : 0;
    if (fit >= wanted) return;
    std::cerr << format("vtbacktest: the memory the program may use ({}) has room for {} of the {} worker threads for "
                        "the parameter sets, about {} MiB each beside the sets: the sets run on {} thread{} "
                        "(VT_THREADS sets the number).\n",
                        budget.text(), fit, wanted, mib(per_thread), fit, fit == 1 ? "" : "s")
              << std::flush;
    run.threads = fit;
}

void note_set_threads(std::int64_t threads) { g_set_threads = threads; }

std::string out_of_memory_text() {
    const MemoryLimit limit = memory_limit();
    const std::int64_t threads = g_set_threads.load();
    const char* vt_threads = std::getenv("VT_THREADS");
    const std::string setting = vt_threads && *vt_threads ? format("VT_THREADS={}", vt_threads)
                                                          : std::string("VT_THREADS unset: every hardware thread");
    const std::string running = threads <= 0   ? std::string("before the parameter sets ran")
                                : threads == 1 ? std::string("with the parameter sets on 1 thread")
                                               : format("with the parameter sets on {} worker threads", threads);
    const std::string may_use =
        limit.bytes > 0 ? format("{} MiB, {}", mib(limit.bytes), limit.what) : std::string("no limit known");
    // Fewer threads help only where the sets ran on several.
    const std::string fewer_threads =
        threads > 1 ? "give VT_THREADS a smaller number of threads (1 runs the sets one after the other), " : "";
    return format("\nError - out of memory {} ({}): the program may use {}. Please {}run fewer parameter sets or give "
                  "the program more memory.\n",
                  running, setting, may_use, fewer_threads);
}

}  // namespace vt::btdetail

namespace vt {

void tune_allocator_for_workers() {
    const unsigned hardware = std::thread::hardware_concurrency();
    const std::optional<std::int64_t> threads = btdetail::thread_count(std::getenv("VT_THREADS"), hardware);
    btdetail::tune_allocator(threads.value_or(std::max(1u, hardware)), hardware, btdetail::memory_limit());
}

}  // namespace vt
