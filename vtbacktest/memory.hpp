#pragma once
// The memory the backtest program may use, and what drawing parameter sets takes of it; internal
// to the backtest program (its guards refuse, before they begin, what would not fit).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt {
struct BacktestRun;
class SetTable;
}

namespace vt::btdetail {

// The bytes of memory the program may use and which limit tells them.
struct MemoryLimit {
    enum class Kind { none, physical, address_space, data, cgroup };
    double bytes = 0.0;     // 0 when nothing tells
    std::string what;       // "the physical memory", "the address-space limit of the process (ulimit -v)", ...
    Kind kind = Kind::none;
    // A limit of the process (ulimit -v, -d) or of its control group: the program's own, which it
    // may fill up to what it needs besides the sets. The physical memory is the machine's, shared.
    bool own() const { return kind == Kind::address_space || kind == Kind::data || kind == Kind::cgroup; }
};

// The lowest of the machine's physical memory, the process's address-space and data limits
// (RLIMIT_AS, RLIMIT_DATA) and the memory limit of its control group (cgroup_memory_limit of
// /proc/self/cgroup under /sys/fs/cgroup).
MemoryLimit memory_limit();

// What the process takes now of what `limit` counts: its address space (VmSize) against an
// address-space limit, its data segment (VmData) against a data limit, its resident memory
// (VmRSS) against the physical memory and a control group's limit. 0 when /proc does not tell.
double memory_in_use(const MemoryLimit& limit);

// The lowest memory limit that the control groups of `proc_cgroup` (the text of
// /proc/<pid>/cgroup) set, their own and the groups above them, read under `root` (where the
// control group file systems are mounted): cgroup v2's memory.max under `root` or `root`/unified
// ("max": none), v1's memory.limit_in_bytes under `root`/memory. None when no group sets one.
std::optional<double> cgroup_memory_limit(const std::string& proc_cgroup, const std::string& root);

// ---- Worker threads ----

// The stack of a worker thread. Measured (its pages touched, the stack filled with a pattern
// before), the deepest a run reached was 18 KiB, with every debug level at 6 (the threads that read
// the candle files reach 77 KiB); 512 KiB leaves more than six times the deepest. The sanitizers'
// checks take far more of the stack, so their builds keep the usual 8 MiB.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kWorkerStackBytes = std::size_t{8} << 20;
#else
inline constexpr std::size_t kWorkerStackBytes = std::size_t{512} << 10;
#endif

// The stack of the program's worker threads: kWorkerStackBytes unless a test set another (to see
// threads that cannot start, say).
std::size_t worker_stack_bytes();
void set_worker_stack_bytes(std::size_t bytes);

// What one more worker thread takes besides the sets and what the threads share, for runs over
// `steps` candle steps of `pairs` pairs: its stack and the heap its runs hold at their peak (its
// own strategy, pairs and indicator records, the pool it takes them from, its console and its
// files' buffers). Measured as the growth of the program's peak from one thread to sixteen (or as
// many as there are sets), over the four example strategies and intervals of 744 and 3250 steps of
// 9 pairs: 2.3 to 10 MiB a thread of resident memory, 4 to 13.6 MiB of data segment under a data
// limit (the arenas shared), growing by about 100 to 200 bytes a step and pair. The estimate takes
// 10 MiB and 160 bytes a step and pair.
double worker_thread_bytes(std::int64_t steps, std::int64_t pairs);

// Sets the C library's allocator up for the worker threads, once for the process and before any
// thread starts (tune_allocator_for_workers of the program calls it with VT_THREADS and the
// hardware threads):
// - The heap arenas (each thread that allocates beside others gets an arena of its own, up to
//   8 per hardware thread, and each arena reserves 64 MiB of address space at a time, of which a
//   thread touches a few MiB) are bounded to one per worker thread that can run at once, and one
//   for the main thread: min(threads, hardware threads) + 1. Under an address-space or data limit
//   (ulimit -v, -d) at most 1 + one per whole GiB of the limit, so that the arenas' reserved and
//   unused address space stays within 1/16 of it (1 under 1 GiB: every thread allocates from the
//   main heap, which grows with what is used).
// - Without such a limit the heap grows in steps of 64 MiB (M_TOP_PAD: threads that allocate side
//   by side then rarely change the address space, which the kernel serialises against every
//   thread's page faults; memory is still taken only where it is written). Under such a limit it
//   grows in the C library's own steps (128 KiB), so that the address space and the data
//   segment grow with the memory touched.
// Returns the number of arenas set (0: nothing set, no C library of that kind).
int tune_allocator(std::int64_t threads, unsigned hardware, const MemoryLimit& limit);
// The address space that the arenas set by tune_allocator may reserve beyond what they hold: 64
// MiB for each but the main heap; 0 before it was called.
double arena_reserve();

// ---- The guard: what fits into the memory the program may use ----

struct MemoryBudget {
    MemoryLimit limit;
    double program = 0.0;    // what the program takes besides the sets and the worker threads
    double allocator = 0.0;  // the address space the heap arenas of worker threads may reserve
    double margin = 0.0;     // kept free: 1/32 of an own limit

    // The bytes the sets and the worker threads may take: half of the physical memory where no
    // limit of the process or its control group applies; otherwise that limit less what the
    // program takes, what the allocator's arenas may reserve, and the margin. 0 (nothing tells): no
    // bound.
    double room() const;
    // The limit as the messages tell it: "half of 15880 MiB, the physical memory" or "2929 MiB,
    // the address-space limit of the process (ulimit -v), less 131 MiB that the program takes
    // besides them".
    std::string text() const;
};

// The budget now: the limit that applies, and what the program takes of it at this moment (what
// it holds besides the sets: its libraries, candles, price matrix, strategy and caches), with
// `worker_threads` the address space of their heap arenas (arena_reserve) against an
// address-space limit.
MemoryBudget memory_budget(bool worker_threads);

// The number of worker threads, of `wanted`, whose runs fit into the budget beside `sets_bytes`
// (the parameter sets held while they run), each taking `per_thread`: at least 1 (the sets then
// run one after the other in the main thread), at most `wanted`.
std::int64_t threads_that_fit(const MemoryBudget& budget, double sets_bytes, double per_thread, std::int64_t wanted);

// What the sets of one test interval take while they run, besides the `table_bytes` of the
// sets themselves: what each run gives back until it is entered (TakenRun), the result and rank
// columns that the interval fills, and with run files written and zipped what they hold for the
// archive (zipped_run_files_bytes, with set numbers of `idx_chars` characters at the most). The
// same on any number of threads.
double running_bytes(const BacktestRun& run, double table_bytes, std::int64_t count, std::size_t idx_chars);

// Where the run files are written and go into the archive (zip_use 1, no -nof): what the run
// files of the sets hold until they are in the archive, at most, for `count` sets in the first
// interval run and as many as the filter keeps in the later ones. Of each set of an interval, the
// names of its run protocol and run log and a place for their packed forms, kept until the next
// interval has begun; what the archive's append holds for the interval's files and for the
// entries of the intervals before (zip_held_bytes). The packed forms themselves are not counted
// here: they take only the room that fit_threads leaves them. The names hold set numbers of
// `idx_chars` characters (idx_width). 0 without run files or archive.
double zipped_run_files_bytes(const BacktestRun& run, std::int64_t count, std::size_t idx_chars);

// The characters of the set number `idx` in the names of its run files.
std::size_t idx_width(std::int64_t idx);
// The characters of the set numbers of the sets from row `from` on in the names of their run
// files, at the most (judged by the idx as written: a number in its own form takes no more), or
// `widest` where that is more.
std::size_t idx_width(const SetTable& sets, std::size_t from, std::size_t widest);

// What one worker thread's runs take (worker_thread_bytes) for the runs of this program: over the
// longest test interval, with every pair.
double run_thread_bytes(const BacktestRun& run);

// What the trend caches take that the runs of one test interval read from the cache files (with
// caching on and without -w, which reads them before the guard): each file's entries, judged by
// its size, all of them, although an interval reads only those of its own dates. 0 when the runs
// read none.
double trend_cache_bytes(const BacktestRun& run);
// What a cache file of that many bytes takes in memory once read, at the most.
double cache_file_bytes(double file_bytes);

// Where the parameter sets come from, for the guard's messages.
enum class SetsFrom { drawing, reading };

// The guard of the program's set-up, before the parameter sets are drawn (`sets_bytes`: what
// drawing `count` sets takes at its peak; `while_running`: what they take once drawn while they
// run, where that is more) or while the -r file is read (`sets_bytes`: what its sets take while
// they run, judged by the part read): sets that do not fit into the budget `budget` (taken before
// they are drawn or read) beside one thread's runs (none with -g), in the program's own thread
// without the heap arenas of worker threads, are refused (status 1, after the pause) with a
// message that names them and their source, and -nof or zip_logcsv = no where the sets fit
// without the `run_files` bytes that they count for the run files kept for the archive
// (zipped_run_files_bytes). Sets that fit so run on the worker threads that fit beside them
// (fit_threads), on one thread where no more do.
void refuse_sets_beyond(const BacktestRun& run, const MemoryBudget& budget, double sets_bytes, std::int64_t count,
                        SetsFrom from, double while_running = 0.0, double run_files = 0.0);

// Once the sets are known (drawn, or read from the -r file): they run on as many of run.threads
// worker threads as fit beside `held_bytes` (what the sets take while they run; one line on the
// standard error when that is fewer than the sets would use): run.threads is set to that number,
// and run.packed_room to the room left beside them for the archive (packed run files, the archive
// rewritten in memory).
void fit_threads(BacktestRun& run, const MemoryBudget& budget, double held_bytes, std::int64_t count);

// ---- Out of memory ----

// The number of threads the parameter sets run on from now (0: none ran yet), for
// out_of_memory_text.
void note_set_threads(std::int64_t threads);
// What the program says when it runs out of memory anyway: the limit that applies (physical
// memory, ulimit -v or -d, the control group), VT_THREADS and the number of threads the sets ran
// on, and what to change.
std::string out_of_memory_text();

}  // namespace vt::btdetail
