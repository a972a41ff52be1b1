#include "vtbacktest/parallel.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <utility>

#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/thread/signalhold.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/results.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/coincache.hpp"

namespace vt::btdetail {
namespace {

// How long take() waits before it looks at the noted signal again (the handler cannot wake it).
constexpr std::chrono::milliseconds kInterruptLook{100};

bool interrupted() noexcept { return SignalHold::noted().load(std::memory_order_relaxed) != 0; }

// Every pair's cache of `whole` as a share.
WholeCache shares_of(const WholeCache& whole) {
    WholeCache out;
    for (const auto& [name, coincache] : whole) out.emplace(name, coincache.share());
    return out;
}

// The position of the first set with the largest len_max (the look-back of the trend windows),
// whose runs fit the most windows; 0 when no set holds a whole number there (the set's own run
// tells what is wrong with it).
std::size_t longest_look_back(const SetTable& sets) {
    const std::optional<std::size_t> column = sets.find("len_max");
    if (!column) return 0;
    std::size_t longest = 0;
    std::optional<std::int64_t> most;
    for (std::size_t i = 0; i < sets.rows(); ++i) {
        const SetTable::Cell cell = sets.at(i, *column);
        if (cell == SetTable::kAbsent) continue;
        const std::optional<std::int64_t> len_max = read_int(sets.text(cell));
        if (len_max && (!most || *len_max > *most)) {
            most = len_max;
            longest = i;
        }
    }
    return longest;
}

std::atomic<std::uint64_t> g_packed_bytes{kPackedBytesForArchive};

}  // namespace

std::uint64_t packed_bytes_for_archive() { return g_packed_bytes.load(); }

void set_packed_bytes_for_archive(std::uint64_t bytes) { g_packed_bytes = bytes; }

void PackedBudget::Share::absorb(Share&& other) noexcept {
    if (!other.budget_) return;
    if (!budget_) budget_ = other.budget_;
    bytes_ += std::exchange(other.bytes_, 0);
    other.budget_ = nullptr;
}

void PackedBudget::Share::release() noexcept {
    if (budget_) budget_->held_.fetch_sub(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

std::optional<PackedBudget::Share> PackedBudget::take(std::uint64_t bytes) {
    std::uint64_t held = held_.load();
    do {
        if (bytes > limit_ || held > limit_ - bytes) return std::nullopt;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return Share(this, bytes);
}

std::optional<std::int64_t> thread_count(const char* vt_threads, unsigned hardware) {
    if (vt_threads == nullptr || *vt_threads == '\0') return hardware > 0 ? static_cast<std::int64_t>(hardware) : 1;
    try {
        const std::int64_t n = parse_int(vt_threads);
        if (n >= 1 && n <= kMaxThreads) return n;
    } catch (const ParseError&) {
    }
    return std::nullopt;
}

BacktestState backtest_state(const BacktestRun& run) {
    BacktestState state;
    state.coinprices = &run.coinprices;
    state.candledata = &run.candledata;
    state.candledata_btc = &run.candledata_btc;
    state.strat = run.strat.get();
    state.costs = {run.fees, run.spread};
    state.dustlimit_usdt = run.dustlimit_usdt;
    state.medianvolume = run.medianvolume;
    state.medianprice = run.medianprice;
    state.testtime_offset = run.testtime_offset;
    state.backtest_list = run.backtest_list;
    state.test_abort_at_maxdd = run.test_abort_at_maxdd;
    state.interrupt = &SignalHold::noted();  // a run ends at its next step once a signal was noted
    return state;
}

RunSlot make_run_slot(BacktestRun& run, const BacktestState& shared) {
    RunSlot slot;
    slot.strat = new_backtest_strategy(run, shares_of(run.strat->get_cache()));
    if (!slot.strat) throw std::logic_error("the strategy '" + run.strategy + "' is no longer registered");
    for (const auto& pair : run.dict_coinpairs)
        slot.pairs.push_back(std::make_shared<VTPair>(pair->getpairname(), run.lenmax, PairDict{}));
    slot.ctx.equity = run.equity;
    slot.state = shared;
    slot.state.strat = slot.strat.get();
    slot.state.interrupt = &SignalHold::noted();
    return slot;
}

void share_interval_cache(BacktestRun& run, RunSlot& slot) {
    const std::string& cache_enable = run.cfg(run.strategy, "cache_enable");
    slot.strat->strat_loadconfigdict(StratConfig{{"cache_enable", ConfigValue(cache_enable)}});
    slot.strat->set_cache(shares_of(run.strat->get_cache()));
}

StoredCounts take_stored(SetConfig& holder, const StratConfig& config) {
    StoredCounts stored;
    for (std::size_t k = 0; k < std::size(kRunStoredKeys); ++k) {
        const auto it = config.find(kRunStoredKeys[k]);
        if (it != config.end() && it->second.is_number_integer()) stored[k] = it->second.get<std::int64_t>();
    }
    holder.changed(kRunStoredKeys);
    return stored;
}

void store_counts(SetTable& sets, std::size_t row, const StoredCounts& stored) {
    for (std::size_t k = 0; k < std::size(kRunStoredKeys); ++k) {
        if (!stored[k]) continue;
        // A key that is no column of the sets is not written to any file: it is left out.
        if (const std::optional<std::size_t> column = sets.find(kRunStoredKeys[k]))
            sets.set(row, *column, sets.whole_cell(*stored[k]));
    }
}

SetOutcome run_set(RunSlot& slot, const SetTable& sets, const IntervalRuns& interval, std::int64_t i, bool temp_files,
                   PackedBudget* pack) {
    SetOutcome out;
    out.modules = std::make_unique<RunModuleStates>();
    StratConfig& paramset = slot.config.load(sets, static_cast<std::size_t>(i));
    if (interval.use_csvlogfiles == 1) {
        // The names the run gives its files; a set without a number fails before it makes any.
        try {
            const std::string name = create_outfile_name(interval.outfile, cfg_int(paramset, "idx"), interval.testinterval);
            out.files = {name + ".csv", name + ".log"};
        } catch (const std::exception&) {
        }
    }
    // Whatever ends the run, the files it created are removed with `temps` unless handed on.
    TempRunFiles temps(i);
    std::ostringstream console_text;
    {
        ConsoleRedirect console(console_text);
        log::RecordCapture records;
        RunModuleStates::Scope modules(*out.modules);
        slot.state.runfile_temps = temp_files ? &temps : nullptr;
        try {
            out.result = dobacktest(slot.state, slot.ctx, interval.testinterval, i, paramset, interval.startbalance_usdt,
                                    slot.pairs, interval.idx_start, interval.idx_end, interval.outfile,
                                    interval.use_csvlogfiles, interval.count_max);
        } catch (...) {
            out.error = std::current_exception();
        }
        out.stored = take_stored(slot.config, paramset);
        slot.state.runfile_temps = nullptr;
        // What the run kept back of the trend caches goes in before its results are taken in. A
        // store that fails (no memory left for the caches) changes nothing of the run, which is
        // taken in as it ended; the failure is told on its own.
        try {
            CoinCache::store_kept();
        } catch (...) {
            out.cache_error = std::current_exception();
        }
        out.records = records.take();
    }
    out.console = std::move(console_text).str();
    out.temps = std::move(temps);
    if (pack && out.result && !pack->full()) {
        // A file that cannot be packed here goes into the archive from the disk, which reports it.
        std::uint64_t bytes = 0;
        for (const std::string& file : out.files) {
            const std::string* path = out.temps.path_of(file);
            try {
                out.packed.push_back(path ? std::optional(pack_file(*path)) : std::nullopt);
            } catch (const std::exception&) {
                out.packed.push_back(std::nullopt);
            }
            if (out.packed.back()) bytes += out.packed.back()->deflated.capacity();
        }
        // Beyond the budget the run keeps none: its files go into the archive from the disk.
        if (std::optional<PackedBudget::Share> share = pack->take(bytes))
            out.packed_share = std::move(*share);
        else
            out.packed.clear();
    }
    return out;
}

WorkerThreadsShort::WorkerThreadsShort(std::size_t started, std::size_t wanted, const std::string& reason)
    : std::runtime_error(format("only {} of {} worker threads could start: {}", started, wanted, reason)),
      started_(started),
      wanted_(wanted),
      reason_(reason) {}

IntervalWorkers::IntervalWorkers(std::vector<RunSlot>& slots, const SetTable& sets, const IntervalRuns& interval,
                                 bool exact_ranges, PackedBudget* pack, bool warm_up)
    : interval_(interval), exact_ranges_(exact_ranges), pack_(pack), sets_(sets) {
    wanted_ = std::min(slots.size(), sets_.rows());
    done_.resize(std::max<std::size_t>(1, std::min(sets_.rows(), kSetsAheadPerWorker * wanted_)));
    // Parts of at least two candles each.
    const auto parts = static_cast<std::int64_t>(wanted_);
    const std::int64_t rows = interval_.idx_end - interval_.idx_start;
    if (warm_up && wanted_ > 1 && rows >= 2 * parts) {
        const auto set = static_cast<std::int64_t>(longest_look_back(sets_));
        for (std::int64_t k = 0; k < parts; ++k)
            warm_ups_.push_back({set, interval_.idx_start + k * rows / parts, interval_.idx_start + (k + 1) * rows / parts});
    }
    // A thread that cannot start (the process's limits, no memory for its stack) is done
    // without: the threads started take the sets.
    try {
        threads_.reserve(wanted_);
        for (std::size_t w = 0; w < wanted_; ++w)
            threads_.emplace_back(worker_stack_bytes(), [this, &slot = slots[w]] {
                try {
                    work(slot);
                } catch (...) {
                    std::lock_guard lock(mutex_);
                    if (!failed_) failed_ = std::current_exception();
                }
                finished_.notify_all();
            });
    } catch (const std::exception& e) {
        try {
            start_failure_ = e.what();
        } catch (...) {
        }
    }
    if (threads_.empty() && wanted_ > 0) throw WorkerThreadsShort(0, wanted_, start_failure_);
}

IntervalWorkers::~IntervalWorkers() { stop(); }

void IntervalWorkers::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    for (Thread& thread : threads_) thread.join();
    // Only the files of the runs taken in stay, as when the sets run one after the other: the
    // outcomes of the others remove theirs.
    for (std::optional<SetOutcome>& outcome : done_) outcome.reset();
}

SetOutcome IntervalWorkers::run(RunSlot& slot, std::size_t i) {
    return run_set(slot, sets_, interval_, static_cast<std::int64_t>(i), true, pack_);
}

void IntervalWorkers::warm_up(RunSlot& slot, WarmUp& part) {
    try {
        IntervalRuns over = interval_;
        over.idx_start = part.idx_start;
        over.idx_end = part.idx_end;
        over.use_csvlogfiles = 0;
        (void)run_set(slot, sets_, over, part.set);
    } catch (...) {  // the set's own run meets whatever failed here, and reports it
    }
}

void IntervalWorkers::work(RunSlot& slot) {
    while (true) {
        std::size_t i = 0;
        WarmUp* part = nullptr;
        bool all_taken = false;
        {
            std::unique_lock lock(mutex_);
            // A set a whole window ahead of the one to be taken in waits for room (the signal
            // handler wakes no one: the wait looks at the noted signal now and then).
            const auto rows = static_cast<std::int64_t>(sets_.rows());
            const auto window = static_cast<std::int64_t>(done_.size());
            while (!stop_ && !interrupted() && next_warm_up_ >= warm_ups_.size() && next_ < rows &&
                   next_ - taken_ >= window)
                room_.wait_for(lock, kInterruptLook);
            if (stop_ || interrupted()) return;
            if (next_warm_up_ < warm_ups_.size())
                part = &warm_ups_[next_warm_up_++];
            else if (next_ >= rows)
                all_taken = true;
            else
                i = static_cast<std::size_t>(next_++);
        }
        if (all_taken) {
            // The data of the worker's last run is freed here, beside the other workers, rather
            // than by the thread that ends the program; every run starts from a cleared strategy.
            try {
                slot.strat->strat_clearstrat();
            } catch (...) {
            }
            return;
        }
        if (part) {
            warm_up(slot, *part);
            continue;
        }
        SetOutcome outcome;
        try {
            outcome = run(slot, i);
        } catch (...) {  // no memory left for the run's own bookkeeping: the failure is its outcome
            outcome.error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            done_[i % done_.size()] = std::move(outcome);
        }
        finished_.notify_all();
    }
}

std::size_t IntervalWorkers::held() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(done_.begin(), done_.end(), [](const std::optional<SetOutcome>& o) { return o.has_value(); }));
}

SetOutcome IntervalWorkers::take(std::int64_t i, RunSlot& spare) {
    SetOutcome outcome;
    {
        std::unique_lock lock(mutex_);
        if (i != taken_ || i >= static_cast<std::int64_t>(sets_.rows()))
            throw std::logic_error(format("the run of set {} is taken in as the next one, which is set {}", i, taken_));
        std::optional<SetOutcome>& done = done_[static_cast<std::size_t>(i) % done_.size()];
        // The signal handler wakes no one: the wait looks at the noted signal now and then.
        while (!done && !failed_ && !interrupted()) finished_.wait_for(lock, kInterruptLook);
        if (interrupted()) throw RunInterrupted{};
        if (!done) std::rethrow_exception(failed_);
        outcome = std::move(*done);
        done.reset();
        ++taken_;
    }
    room_.notify_all();
    if (exact_ranges_ && outcome.modules && !outcome.modules->follows()) {
        outcome.temps.discard();
        outcome = run(spare, static_cast<std::size_t>(i));
        if (interrupted()) throw RunInterrupted{};
    }
    outcome.temps.commit();
    return outcome;
}

}  // namespace vt::btdetail
