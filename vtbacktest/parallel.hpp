#pragma once
// The parameter sets of one test interval on worker threads; internal to the backtest program.
//
// Each worker has a RunSlot of its own (strategy, pairs, run context); the price matrix, the
// candle lists and the configuration are shared and only read. A worker takes the next set in
// the order of the interval's file and carries out its run with its console, its log records and
// its strategy module states bound to the thread. The program takes the runs in the order of the
// sets (IntervalWorkers::take): it prints each run's console and hands on its log records, so the
// program's output is that of the runs one after the other.
//
// What runs hand on to each other beyond their files is the market range that the strategy
// modules remember (modulestate.hpp): a run starts from the range of the runs taken in when it
// first asks for it. A run's decisions never depend on it, only what its strategy prints from
// debug level kCarriedRangeShownFrom on: at such a level a run that did not start from the range
// that the run before it left is carried out again, on a slot of the taking thread, now from
// that very range.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/log.hpp"
#include "platform/thread/thread.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/runfiles.hpp"
#include "vtstrat_tools/modulestate.hpp"

namespace vt::btdetail {

// The largest number of worker threads that VT_THREADS may ask for.
inline constexpr std::int64_t kMaxThreads = 1024;

// How many sets each worker may run ahead of the set taken in next (IntervalWorkers::window).
inline constexpr std::size_t kSetsAheadPerWorker = 8;

// The packed run files (pack_file) that the program holds for the archive take at most this many
// bytes, and no more than half the room the memory's guard leaves (BacktestRun::packed_room): packed on
// the workers, they wait for the archive until the next interval has begun. The
// files of a run whose packed forms would go beyond it are not kept packed, but compressed from
// the disk when they go into the archive (the same entries).
inline constexpr std::uint64_t kPackedBytesForArchive = std::uint64_t{256} << 20;

// The bytes the packed run files may take: kPackedBytesForArchive, unless a test set another.
std::uint64_t packed_bytes_for_archive();
void set_packed_bytes_for_archive(std::uint64_t bytes);

// The bytes that packed run files take while they wait for the archive, kept within a limit:
// shares are taken where they fit, by any thread, and given back when they go.
class PackedBudget {
public:
    explicit PackedBudget(std::uint64_t limit) : limit_(limit) {}
    PackedBudget(const PackedBudget&) = delete;
    PackedBudget& operator=(const PackedBudget&) = delete;

    // Bytes of the budget, given back when the share goes (the budget outlives its shares).
    class Share {
    public:
        Share() = default;
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
        Share& operator=(Share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::exchange(other.budget_, nullptr);
                bytes_ = std::exchange(other.bytes_, 0);
            }
            return *this;
        }
        ~Share() { release(); }
        std::uint64_t bytes() const noexcept { return bytes_; }
        // Takes over the bytes of `other`, a share of the same budget (or none).
        void absorb(Share&& other) noexcept;

    private:
        friend class PackedBudget;
        Share(PackedBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        void release() noexcept;
        PackedBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // A share of `bytes`, or none when it does not fit beside the shares held.
    std::optional<Share> take(std::uint64_t bytes);
    // The bytes of the shares held now, and whether no further byte fits.
    std::uint64_t held() const noexcept { return held_.load(); }
    bool full() const noexcept { return held() >= limit_; }

private:
    const std::uint64_t limit_;
    std::atomic<std::uint64_t> held_{0};
};

// From this strategy debug level on a strategy may leave a file of its own at every trend pass
// (the quadratic-regression strategy's trend file, named by the second): the file left is the
// last run's only when the runs go one after the other, so the sets run in the calling thread.
inline constexpr int kRunsOneByOneFromDebug = 7;

// The number of worker threads: `vt_threads` (the environment's VT_THREADS) as a whole number from
// 1 to kMaxThreads, or `hardware` (at least 1) when it is unset (nullptr) or empty. Any other
// value: std::nullopt.
std::optional<std::int64_t> thread_count(const char* vt_threads, unsigned hardware);

// What every run of the program reads besides its set: the price matrix, the candles, the
// strategy of the program, the costs and limits; a run ends at its next step once a held signal
// was noted.
BacktestState backtest_state(const BacktestRun& run);

// What one worker needs of its own to carry out runs.
struct RunSlot {
    std::unique_ptr<TradeAbstractStrategy> strat;
    PairList pairs;    // one new pair for each pair of the run, in its order
    RunContext ctx;
    BacktestState state;  // the program's, with this slot's strategy
    SetConfig config;     // the set of its run
};

// A slot for `run`: a new strategy set up as the program's own (debug level, the cache of -w
// shared with the program's strategy, the range coins), new pairs, a context of its own.
RunSlot make_run_slot(BacktestRun& run, const BacktestState& shared);

// The interval cache of the program's strategy, shared with the slot's strategy in the same way.
void share_interval_cache(BacktestRun& run, RunSlot& slot);

// The whole numbers a run stored into its set, under the keys of kRunStoredKeys (none where it
// stored nothing).
using StoredCounts = std::array<std::optional<std::int64_t>, std::size(kRunStoredKeys)>;

// Takes what the run stored into `config` out of it (the next load makes those values anew).
StoredCounts take_stored(SetConfig& holder, const StratConfig& config);

// Enters what a run stored into the set at `row`, where the sets have a column for it.
void store_counts(SetTable& sets, std::size_t row, const StoredCounts& stored);

// What a set's run gave back, from when it is taken in until it is entered into the sets (which
// waits until no worker reads them): one for every set of the interval.
struct TakenRun {
    BacktestResult result;
    StoredCounts stored;
};

// One run of a parameter set as the program takes it in.
struct SetOutcome {
    std::optional<BacktestResult> result;  // none when the run failed
    StoredCounts stored;                    // what the run stored into its set
    std::exception_ptr error;               // the failure
    std::string console;                    // what the run printed (up to its failure)
    std::vector<log::Record> records;       // its log records
    std::unique_ptr<RunModuleStates> modules;  // none when the run could not be carried out at all
    std::vector<std::string> files;         // the names of its run protocol and run log, with files on
    TempRunFiles temps{0};                  // the files the run created, until it is taken in
    std::vector<std::optional<PackedFile>> packed;  // the files packed, in the order of `files`
    PackedBudget::Share packed_share;               // what they take of the budget
    // Storing the trend cache entries that the run kept back failed (after the run, which stays
    // as it ended): the failure.
    std::exception_ptr cache_error;
};

// Runs the set at position i of `sets` on the slot with its console, log records and module
// states kept apart; with `temp_files` its files are new temporary files (TempRunFiles of
// position i) that the outcome holds, and with `pack` a run that ends well packs its files where
// they fit into that budget (all of them, or none).
SetOutcome run_set(RunSlot& slot, const SetTable& sets, const IntervalRuns& interval, std::int64_t i,
                   bool temp_files = false, PackedBudget* pack = nullptr);

// The worker threads could not all be started: how many could, of how many, and why not.
class WorkerThreadsShort : public std::runtime_error {
public:
    WorkerThreadsShort(std::size_t started, std::size_t wanted, const std::string& reason);
    std::size_t started() const noexcept { return started_; }
    std::size_t wanted() const noexcept { return wanted_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::size_t started_;
    std::size_t wanted_;
    std::string reason_;
};

// The runs of the sets of one interval on `slots.size()` worker threads, which start at once and
// take the sets in their order. The sets are the optimizer's, which the workers only read: what
// a run gives back (its result, what it stored into its set) is its outcome, which the caller
// enters once no worker reads the sets any more.
//
// Warming up: the first sets all start at the interval's first candle and walk it side by side,
// so each of them would fit the same new trend windows at the same moment, none finding them in
// the shared caches. With `warm_up` the workers first run one set, the first with the largest
// len_max (the one that fits the most windows), over as many parts of the interval as there are
// workers, each part on a copy of the set with its files off and its console, log records and
// module states dropped: the parts fit different windows side by side and leave them in the
// caches, from which the sets then read them. A window's entry is the same whoever fits it, so
// no output changes.
//
// A worker's run writes its run protocol and run log as new temporary files (TempRunFiles of
// the set's position in the interval); take() gives them their names, so the files on disk are
// those of the runs taken in, as when the sets run one after the other: the files of sets that
// were not taken in (after a failure or a signal) are removed when the workers end. Nothing else
// is ever renamed or removed.
//
// The workers keep within a window of the sets ahead of the one taken in next: a worker starts
// set i only while i lies less than window() sets beyond it, so the outcomes held (runs under way
// and runs done but not yet taken in) are at most window() at any time, a few for each worker
// whatever the number of sets. A run longer than the others lets the other workers go on by
// that many sets before they wait for it to be taken in.
//
// The workers start at once, as many as there are slots (and sets), each with a stack of
// worker_stack_bytes() and the held signals left to the program's main thread; those that cannot
// start are done without: threads() tells how many run. An exception never leaves a worker: a
// run's failure is its outcome, and a failure of the worker's own bookkeeping is thrown by take().
//
// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the caller holds them (SignalHold) while the workers run. One noted
// ends each run under way at its next candle step; no set starts or is taken in any more, and
// take() throws RunInterrupted.
class IntervalWorkers {
public:
    // `exact_ranges`: the strategy prints the range its runs start from (its debug level is
    // kCarriedRangeShownFrom or more). `pack` (none: nothing is packed): the run files go into
    // the archive, so each run packs its files for it (pack_file) on its worker, where they fit
    // into that budget. `warm_up`: the strategy keeps shared trend caches whose entries no file
    // records (see above). WorkerThreadsShort when no worker thread can start.
    IntervalWorkers(std::vector<RunSlot>& slots, const SetTable& sets, const IntervalRuns& interval,
                    bool exact_ranges, PackedBudget* pack, bool warm_up);
    // Lets no further set start, waits for the runs under way and removes the files of the runs
    // not taken in.
    ~IntervalWorkers();
    IntervalWorkers(const IntervalWorkers&) = delete;
    IntervalWorkers& operator=(const IntervalWorkers&) = delete;

    // The number of worker threads that run, and of those that were to run.
    std::size_t threads() const noexcept { return threads_.size(); }
    std::size_t wanted() const noexcept { return wanted_; }
    // Why the threads beyond threads() could not start (empty when all started).
    const std::string& start_failure() const noexcept { return start_failure_; }
    // How far the workers may run ahead of the set taken in next: kSetsAheadPerWorker for each
    // worker that was to run, at most the number of sets (at least 1).
    std::size_t window() const noexcept { return done_.size(); }
    // The outcomes done and not yet taken in, now.
    std::size_t held() const;

    // The run of set i, once done, taken in as the next one: i = 0, 1, ... in this order
    // (std::logic_error for another), its files under their names. With exact ranges, a run that
    // did not start from the range of the runs before it is carried out again on `spare`, in
    // this thread. std::runtime_error when a file cannot be given its name; RunInterrupted,
    // taking nothing in, once a signal was noted (SignalHold).
    SetOutcome take(std::int64_t i, RunSlot& spare);

private:
    // A part of the interval that a worker runs the warm-up set over before the sets run.
    struct WarmUp {
        std::int64_t set = 0;  // its position
        std::int64_t idx_start = 0;
        std::int64_t idx_end = 0;
    };
    void work(RunSlot& slot);
    void warm_up(RunSlot& slot, WarmUp& part);
    void stop();
    SetOutcome run(RunSlot& slot, std::size_t i);

    const IntervalRuns& interval_;
    const bool exact_ranges_;
    PackedBudget* const pack_;
    const SetTable& sets_;
    std::vector<WarmUp> warm_ups_;
    std::size_t next_warm_up_ = 0;
    // The outcomes of the window: set i's at i modulo its size, from its run's end until it is
    // taken in.
    std::vector<std::optional<SetOutcome>> done_;
    std::int64_t next_ = 0;   // the next set to start
    std::int64_t taken_ = 0;  // the next set to take in
    bool stop_ = false;
    std::exception_ptr failed_;  // a worker's own bookkeeping failed: no outcome of its set comes
    mutable std::mutex mutex_;
    std::condition_variable finished_;  // a run ended (or a worker)
    std::condition_variable room_;      // a run was taken in (or the workers are to stop)
    std::size_t wanted_ = 0;
    std::string start_failure_;
    std::vector<Thread> threads_;
};

}  // namespace vt::btdetail
