#include "vtbacktest/parallel.hpp"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtbacktest/results.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/coincache.hpp"

namespace vt::btdetail {
namespace {

namespace fs = std::filesystem;

// Every pair's cache of `whole` as a share.
WholeCache shares_of(const WholeCache& whole) {
    WholeCache out;
    for (const auto& [name, coincache] : whole) out.emplace(name, coincache.share());
    return out;
}

// The position of the first set with the largest len_max (the look-back of the trend windows),
// whose runs fit the most windows; 0 when no set holds a whole number there.
std::size_t longest_look_back(const std::vector<ParamSet*>& sets) {
    std::size_t longest = 0;
    std::optional<std::int64_t> most;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        try {
            const std::int64_t len_max = cfg_int(*sets[i], "len_max");
            if (!most || len_max > *most) {
                most = len_max;
                longest = i;
            }
        } catch (const std::exception&) {  // no such key, or no whole number: the set's own run tells
        }
    }
    return longest;
}

}  // namespace

std::optional<std::int64_t> thread_count(const char* vt_threads, unsigned hardware) {
    if (vt_threads == nullptr || *vt_threads == '\0') return hardware > 0 ? static_cast<std::int64_t>(hardware) : 1;
    try {
        const std::int64_t n = parse_int(vt_threads);
        if (n >= 1 && n <= kMaxThreads) return n;
    } catch (const ParseError&) {
    }
    return std::nullopt;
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
    return slot;
}

void share_interval_cache(BacktestRun& run, RunSlot& slot) {
    const std::string& cache_enable = run.cfg(run.strategy, "cache_enable");
    slot.strat->strat_loadconfigdict(StratConfig{{"cache_enable", ConfigValue(cache_enable)}});
    slot.strat->set_cache(shares_of(run.strat->get_cache()));
}

SetOutcome run_set(RunSlot& slot, ParamSet& paramset, const IntervalRuns& interval, std::int64_t i,
                   const std::string& file_suffix, bool pack) {
    SetOutcome out;
    out.modules = std::make_unique<RunModuleStates>();
    if (interval.use_csvlogfiles == 1) {
        // The names the run gives its files; a set without a number fails before it makes any.
        try {
            const std::string name = create_outfile_name(interval.outfile, cfg_int(paramset, "idx"), interval.testinterval);
            out.files = {name + ".csv", name + ".log"};
            out.file_suffix = file_suffix;
        } catch (const std::exception&) {
        }
    }
    slot.state.runfile_suffix = file_suffix;
    std::ostringstream console_text;
    {
        ConsoleRedirect console(console_text);
        log::RecordCapture records;
        RunModuleStates::Scope modules(*out.modules);
        try {
            out.result = dobacktest(slot.state, slot.ctx, interval.testinterval, i, paramset, interval.startbalance_usdt,
                                    slot.pairs, interval.idx_start, interval.idx_end, interval.outfile,
                                    interval.use_csvlogfiles, interval.count_max);
        } catch (...) {
            out.error = std::current_exception();
        }
        // What the run kept back of the trend caches goes in before its results are taken in.
        CoinCache::store_kept();
        out.records = records.take();
    }
    out.console = std::move(console_text).str();
    if (pack && out.result) {
        // A file that cannot be packed here goes into the archive from the disk, which reports it.
        for (const std::string& file : out.files) {
            try {
                out.packed.push_back(pack_file(file + file_suffix));
            } catch (const std::exception&) {
                out.packed.push_back(std::nullopt);
            }
        }
    }
    return out;
}

IntervalWorkers::IntervalWorkers(std::vector<RunSlot>& slots, std::vector<ParamSet*> sets,
                                 const IntervalRuns& interval, bool exact_ranges, bool pack, bool warm_up)
    : interval_(interval),
      exact_ranges_(exact_ranges),
      pack_(pack),
      sets_(std::move(sets)),
      before_(sets_.size()),
      done_(sets_.size()) {
    const std::size_t workers = std::min(slots.size(), sets_.size());
    // Parts of at least two candles each.
    const auto parts = static_cast<std::int64_t>(workers);
    const std::int64_t rows = interval_.idx_end - interval_.idx_start;
    if (warm_up && workers > 1 && rows >= 2 * parts) {
        const ParamSet& set = *sets_[longest_look_back(sets_)];
        for (std::int64_t k = 0; k < parts; ++k)
            warm_ups_.push_back({set, interval_.idx_start + k * rows / parts, interval_.idx_start + (k + 1) * rows / parts});
    }
    try {
        for (std::size_t w = 0; w < workers; ++w) threads_.emplace_back([this, &slot = slots[w]] { work(slot); });
    } catch (...) {
        stop();
        throw;
    }
}

IntervalWorkers::~IntervalWorkers() { stop(); }

void IntervalWorkers::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    for (std::thread& thread : threads_)
        if (thread.joinable()) thread.join();
    // Only the files of the runs taken in stay, as when the sets run one after the other.
    for (std::optional<SetOutcome>& outcome : done_) {
        if (!outcome) continue;
        for (const std::string& file : outcome->files) {
            std::error_code ec;
            fs::remove(file + outcome->file_suffix, ec);
        }
        outcome.reset();
    }
}

SetOutcome IntervalWorkers::run(RunSlot& slot, std::size_t i) {
    return run_set(slot, *sets_[i], interval_, static_cast<std::int64_t>(i), format(kRunFileSuffix, i), pack_);
}

void IntervalWorkers::warm_up(RunSlot& slot, WarmUp& part) {
    IntervalRuns over = interval_;
    over.idx_start = part.idx_start;
    over.idx_end = part.idx_end;
    over.use_csvlogfiles = 0;
    try {
        (void)run_set(slot, part.set, over, 0);
    } catch (...) {  // the set's own run meets whatever failed here, and reports it
    }
}

void IntervalWorkers::work(RunSlot& slot) {
    while (true) {
        std::size_t i = 0;
        WarmUp* part = nullptr;
        bool all_taken = false;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            if (next_warm_up_ < warm_ups_.size())
                part = &warm_ups_[next_warm_up_++];
            else if (next_ >= static_cast<std::int64_t>(sets_.size()))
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
        ParamSet before;
        SetOutcome outcome;
        try {
            before = *sets_[i];
            outcome = run(slot, i);
        } catch (...) {  // no memory left for the run's own bookkeeping
            outcome.error = std::current_exception();
            outcome.modules = std::make_unique<RunModuleStates>();
        }
        {
            std::lock_guard lock(mutex_);
            before_[i] = std::move(before);
            done_[i] = std::move(outcome);
        }
        finished_.notify_all();
    }
}

SetOutcome IntervalWorkers::take(std::int64_t i, RunSlot& spare) {
    const auto at = static_cast<std::size_t>(i);
    SetOutcome outcome;
    {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return done_.at(at).has_value(); });
        outcome = std::move(*done_[at]);
        done_[at].reset();
    }
    if (exact_ranges_ && !outcome.modules->follows()) {
        *sets_[at] = std::move(before_[at]);
        outcome = run(spare, at);
    }
    before_[at] = ParamSet();
    for (const std::string& file : outcome.files) {
        const std::string from = file + outcome.file_suffix;
        std::error_code ec;
        if (!fs::exists(from, ec)) continue;  // the run failed before it made the file
        fs::rename(from, file, ec);
        if (ec) throw std::runtime_error(format("cannot move '{}' onto '{}': {}", from, file, ec.message()));
    }
    return outcome;
}

}  // namespace vt::btdetail
