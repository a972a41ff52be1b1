#include "vtbacktest/parallel.hpp"

#include <sstream>
#include <utility>

#include "platform/text/console.hpp"
#include "platform/text/numbers.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt::btdetail {
namespace {

// Every pair's cache of `whole` as a share.
WholeCache shares_of(const WholeCache& whole) {
    WholeCache out;
    for (const auto& [name, coincache] : whole) out.emplace(name, coincache.share());
    return out;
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

SetOutcome run_set(RunSlot& slot, ParamSet& paramset, const IntervalRuns& interval, std::int64_t i) {
    SetOutcome out;
    out.modules = std::make_unique<RunModuleStates>();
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
        out.records = records.take();
    }
    out.console = std::move(console_text).str();
    return out;
}

IntervalWorkers::IntervalWorkers(std::vector<RunSlot>& slots, std::vector<ParamSet*> sets,
                                 const IntervalRuns& interval, bool exact_ranges)
    : interval_(interval),
      exact_ranges_(exact_ranges),
      sets_(std::move(sets)),
      before_(sets_.size()),
      done_(sets_.size()) {
    const std::size_t workers = std::min(slots.size(), sets_.size());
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
}

void IntervalWorkers::work(RunSlot& slot) {
    while (true) {
        std::size_t i = 0;
        {
            std::lock_guard lock(mutex_);
            if (stop_ || next_ >= static_cast<std::int64_t>(sets_.size())) return;
            i = static_cast<std::size_t>(next_++);
        }
        ParamSet before;
        SetOutcome outcome;
        try {
            before = *sets_[i];
            outcome = run_set(slot, *sets_[i], interval_, static_cast<std::int64_t>(i));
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
        outcome = run_set(spare, *sets_[at], interval_, i);
    }
    before_[at] = ParamSet();
    return outcome;
}

}  // namespace vt::btdetail
