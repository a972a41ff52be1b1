// Stage 5 of the backtest program: the test intervals, the final ranking and the archive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/csv/csv.hpp"
#include "platform/log/log.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "platform/thread/signalhold.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/parallel.hpp"
#include "vtbacktest/results.hpp"

namespace vt {
namespace {

using btdetail::print;

// Collects what the calling thread prints in its scope. Should that code fail, what it printed
// so far is printed after all, before the failure goes on.
class ConsoleCapture {
public:
    ConsoleCapture() : redirect_(std::in_place, buffer_) {}
    ~ConsoleCapture() {
        if (redirect_) {
            redirect_.reset();
            console() << buffer_.view() << std::flush;  // without a copy, which could fail
        }
    }
    std::string take() {
        redirect_.reset();
        return buffer_.str();
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    std::ostringstream buffer_;
    std::optional<ConsoleRedirect> redirect_;
};

// Prints what a run printed and hands on its log records.
void print_run(const std::string& text, const std::vector<log::Record>& records) {
    console() << text << std::flush;
    for (const log::Record& record : records) log::dispatch(record);
}

// Writes the optimizer's sets as the result file `name`, replacing a file of that name (the user
// asked for that name), through a new temporary file beside it (write_file_replacing: never a
// name that something already holds, and no temporary file stays). When the file cannot be
// written (a directory holds the name, say) the reason is told.
void save_result_file(Optimizer& myopt, const std::string& name) {
    try {
        myopt.saveresultsets(name);
    } catch (const FileWriteError& e) {
        throw std::runtime_error(format("cannot write the result file '{}': {}", name, e.reason()));
    }
}

// The run of set i on the calling thread. Its files are new temporary files, given their names
// once it has ended (also when it failed, as on several threads); those of a run cut short by a
// signal are removed.
BacktestResult run_here(BacktestState& state, RunContext& ctx, StratConfig& paramset, const IntervalRuns& interval,
                        const PairList& pairs, std::int64_t i) {
    TempRunFiles temps(i);
    state.runfile_temps = &temps;
    // The run's state no longer names the files once the run has ended, however it ended.
    const struct Forget {
        BacktestState& state;
        ~Forget() { state.runfile_temps = nullptr; }
    } forget{state};
    BacktestResult result;
    try {
        result = dobacktest(state, ctx, interval.testinterval, i, paramset, interval.startbalance_usdt, pairs,
                            interval.idx_start, interval.idx_end, interval.outfile, interval.use_csvlogfiles,
                            interval.count_max);
    } catch (const RunInterrupted&) {
        throw;
    } catch (...) {
        temps.commit();
        throw;
    }
    temps.commit();
    return result;
}

// The line that tells an interruption of the optimization by `signum` during test `t`, with
// `taken` of its `count` sets taken in (or, with `saved`, after its results were saved): which
// results stay, the file `results` that the last interval completed left (`done`: its letter;
// none: the parameter sets that the program began with), the run files of the runs taken in, and
// with `archive` what the archive holds.
std::string interrupted_text(int signum, const std::string& t, std::int64_t taken, std::int64_t count, bool saved,
                             const std::string& results, const std::string& done, bool run_files, bool archive) {
    const std::string when = saved ? format("after test '{}' (all {} parameter sets run)", t, count)
                                   : format("in test '{}' after {} of {} parameter sets", t, taken, count);
    const std::string what = done.empty() ? std::string("the parameter sets") : format("the results up to test '{}'", done);
    return format("\nOptimization interrupted by {} {}: '{}' ({}) stays{}{}.", held_signal_name(signum), when,
                  results, what, run_files ? ", with the run files of the sets run" : "",
                  archive ? " and what the archive holds" : "");
}

// The result file of interval t: the name of its input file with t's ending in place of the
// ending before ("_a_in.csv" -> "_a_out.csv", "_a_out.csv" -> "_b_out.csv", ...).
std::string result_file_name(const std::string& paramsfile_in, const std::string& t) {
    const std::string before = t == "a" ? "_a_in.csv" : format("_{}_out.csv", std::string(1, static_cast<char>(t[0] - 1)));
    return with_ending(paramsfile_in, before, format("_{}_out.csv", t));
}

// What a set's run gave back, until it is entered into the sets.
struct TakenRun {
    BacktestResult result;
    btdetail::StoredCounts stored;
};

// Whether the run files go into the archive.
bool zips_run_files(const BacktestRun& run) { return run.zip_use == 1 && run.cl.use_csvlogfiles == 1; }

// The start of test interval `t`: the interval's caches (without -w), its rows and its sets,
// and with more than one thread the workers, which begin on the sets at once. The number of sets.
std::int64_t start_interval(BacktestRun& run, const std::string& t, const std::string& cachefilename,
                            std::vector<btdetail::RunSlot>& slots, std::optional<btdetail::RunSlot>& spare,
                            std::int64_t threads, IntervalRuns& interval,
                            std::optional<btdetail::IntervalWorkers>& workers) {
    Optimizer& myopt = *run.myopt;
    if (run.cache_enable == 1 && run.cl.write_cache == 0) {
        const double teststartdate = parse_local_date(run.cfg("test", t + "_startdate"));
        const double testenddate = parse_local_date(run.cfg("test", t + "_enddate"));
        // Without -w each interval gets the cache entries of its own dates, and nothing is written.
        WholeCache wholecache;
        for (const std::string& name : run.list_coinnames) wholecache[name] = {};
        const double started = current_clock().now();
        btdetail::load_trend_caches(run, cachefilename, wholecache, {teststartdate, testenddate});
        print(format("Loaded {} coin caches in {} seconds", wholecache.size(),
                     static_cast<std::int64_t>(current_clock().now() - started)));
        const std::string& cache_enable = run.cfg(run.strategy, "cache_enable");
        if (cache_enable == "yes") {
            run.strat->strat_loadconfigdict(StratConfig{{"cache_enable", ConfigValue(cache_enable)}});
            run.strat->set_cache(std::move(wholecache));
            for (btdetail::RunSlot& slot : slots) btdetail::share_interval_cache(run, slot);
            if (spare) btdetail::share_interval_cache(run, *spare);
        }
    }

    const btdetail::IntervalRows rows = btdetail::interval_rows(run, t);
    interval.testinterval = t;
    interval.idx_start = rows.start;
    interval.idx_end = rows.end;
    interval.outfile = run.cl.outfile + "__[t]_[i]";
    interval.use_csvlogfiles = run.cl.use_csvlogfiles;

    print(format("\nTest '{}'  -  from {} to {}\n", t, run.cfg("test", t + "_startdate"),
                 run.cfg("test", t + "_enddate")));
    const std::string paramsfile_in = run.paramsfile_out;
    run.paramsfile_out = result_file_name(paramsfile_in, t);
    // A signal ends the reading of a long file too.
    const std::int64_t count =
        myopt.loadparamsets(paramsfile_in, [](const Optimizer::ReadProgress&) { btdetail::stop_if_signalled(); });
    interval.count_max = std::min(count, myopt.getmaxcount());

    // The sets one after the other in the calling thread, or on the workers and taken in in their order.
    if (threads > 1 && count > 0) {
        interval.startbalance_usdt = run.cfg_double("test", "startbalance_usdt");
        // Written caches (-w) keep only the windows that the sets themselves met: no warm-up.
        try {
            workers.emplace(slots, myopt.sets(), interval, run.strat->getdebug() >= kCarriedRangeShownFrom,
                            zips_run_files(run), run.cache_enable == 1 && run.cl.write_cache == 0);
        } catch (const btdetail::WorkerThreadsShort& e) {
            btdetail::fail_after_pause(format("\nError - {} of the {} worker threads for the parameter sets could start "
                                              "({}): please give VT_THREADS a smaller number of threads (1 runs the "
                                              "sets one after the other).\n",
                                              e.started(), e.wanted(), e.reason()));
        }
        if (workers->threads() < workers->wanted()) {
            // Told once: the threads that did not start are not tried again (see run_test_intervals).
            std::cerr << format("vtbacktest: only {} of the {} worker threads for the parameter sets could start ({}): "
                                "the sets run on {} thread{} (VT_THREADS sets the number).\n",
                                workers->threads(), workers->wanted(), workers->start_failure(), workers->threads(),
                                workers->threads() == 1 ? "" : "s")
                      << std::flush;
        }
    }
    return count;
}

}  // namespace

SetRun run_parameter_set(const BacktestState& state, RunContext& ctx, const PairList& pairs, ParamSet& paramset,
                         const IntervalRuns& interval, std::int64_t i) {
    ConsoleCapture capture;
    BacktestResult result = dobacktest(state, ctx, interval.testinterval, i, paramset, interval.startbalance_usdt,
                                       pairs, interval.idx_start, interval.idx_end, interval.outfile,
                                       interval.use_csvlogfiles, interval.count_max);
    return {result, capture.take()};
}

void run_test_intervals(BacktestRun& run) {
    Optimizer& myopt = *run.myopt;
    const std::string cachefilename = format("cache_{}.txt", run.period);
    std::vector<std::string> results_to_zip = {run.paramsfile_out};
    std::string testinterval_max;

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
    btdetail::note_set_threads(0);
    // The runs' files show the date of every step.
    std::optional<RowTimeTexts> row_times;
    if (run.cl.use_csvlogfiles == 1) state.row_times = &row_times.emplace(run.coinprices);
    RunContext ctx;
    ctx.equity = run.equity;
    SetConfig config;  // the set of a run in this thread
    // With more than one thread: a slot of its own for each worker, and one for runs carried out
    // again in this thread.
    const std::int64_t threads = run.strat->getdebug() >= btdetail::kRunsOneByOneFromDebug ? 1 : run.threads;
    std::vector<btdetail::RunSlot> slots;
    std::optional<btdetail::RunSlot> spare;
    if (threads > 1) {
        for (std::int64_t w = 0; w < threads; ++w) slots.push_back(btdetail::make_run_slot(run, state));
        spare.emplace(btdetail::make_run_slot(run, state));
    }

    // The run files of the interval before, moved into the archive while the workers start on
    // the sets of the next interval (what that start prints is held back and printed after the
    // archive's lines, as if they had come one after the other).
    std::vector<std::string> files_pending;
    std::vector<std::optional<PackedFile>> packed_pending;
    auto archive_pending = [&] {
        if (files_pending.empty()) return;
        const std::vector<std::string> files = std::exchange(files_pending, {});
        const std::vector<std::optional<PackedFile>> packed = std::exchange(packed_pending, {});
        move_files_to_zip(run.archivefile, files, 1, packed);
    };

    // One test interval: its start, every set's run, the filter and its result file. `taken`
    // counts the sets taken in. RunInterrupted once a signal was noted (see below).
    auto run_interval = [&](const std::string& t, std::int64_t& count, std::int64_t& taken) {
        IntervalRuns interval;
        std::optional<btdetail::IntervalWorkers> workers;
        {
            std::ostringstream held_text;
            std::optional<ConsoleRedirect> held;
            std::optional<log::RecordCapture> held_records;
            if (!files_pending.empty()) {
                held.emplace(held_text);
                held_records.emplace();
            }
            auto archive_then_print_held = [&] {
                if (!held) return;
                held.reset();
                const std::vector<log::Record> records = held_records->take();
                held_records.reset();
                archive_pending();
                print_run(held_text.str(), records);
            };
            try {
                count = start_interval(run, t, cachefilename, slots, spare, threads, interval, workers);
            } catch (...) {
                // The archive goes first, as it did before this interval began.
                archive_then_print_held();
                throw;
            }
            archive_then_print_held();
        }
        btdetail::note_set_threads(workers ? static_cast<std::int64_t>(workers->threads()) : 1);
        const bool zip_runfiles = zips_run_files(run);
        std::vector<std::string> files_to_zip;
        std::vector<std::optional<PackedFile>> packed_to_zip;  // packed by the workers, in that order
        // What the runs give back, entered into the sets once no worker reads them any more.
        std::vector<TakenRun> taken_runs;
        taken_runs.reserve(static_cast<std::size_t>(count));
        const SetTable& sets = myopt.sets();
        const std::optional<std::size_t> idx_column = sets.find("idx");
        for (std::int64_t i = 0; i < count; ++i) {
            TakenRun& taken_run = taken_runs.emplace_back();
            BacktestResult& result = taken_run.result;
            std::vector<std::optional<PackedFile>> packed;
            if (workers) {
                btdetail::SetOutcome one = workers->take(i, *spare);
                print_run(one.console, one.records);
                if (one.error) std::rethrow_exception(one.error);
                one.modules->take();
                result = *one.result;
                taken_run.stored = one.stored;
                packed = std::move(one.packed);
                if (one.cache_error)
                    throw std::runtime_error(format("the run {}-{:04d} ended and its files are kept, but the trend "
                                                    "caches could not take the entries it had kept back ({})",
                                                    to_upper(t), i, log::describe(one.cache_error)));
            } else {
                interval.startbalance_usdt = run.cfg_double("test", "startbalance_usdt");
                StratConfig& paramset = config.load(sets, static_cast<std::size_t>(i));
                try {
                    result = run_here(state, ctx, paramset, interval, run.dict_coinpairs, i);
                } catch (...) {
                    config.changed(kRunStoredKeys);
                    throw;
                }
                taken_run.stored = btdetail::take_stored(config, paramset);
            }
            ++taken;
            if (zip_runfiles) {
                // The run has read its idx as a whole number (its files are named by it).
                const std::string name =
                    create_outfile_name(interval.outfile, parse_int(sets.text(sets.at(static_cast<std::size_t>(i), *idx_column))), t);
                files_to_zip.push_back(name + ".csv");
                files_to_zip.push_back(name + ".log");
                packed.resize(2);
                for (std::optional<PackedFile>& file : packed) packed_to_zip.push_back(std::move(file));
            }
            if (run.cache_enable == 1 && run.cl.write_cache == 1 && count > 4) {
                const std::int64_t n = static_cast<std::int64_t>(0.75 * static_cast<double>(count));
                if (i % n == 0) btdetail::save_trend_caches(run, cachefilename);
            }
        }
        // The slots of threads that could not start go: the next intervals start no more threads.
        const std::size_t started = workers && workers->threads() < workers->wanted() ? workers->threads() : slots.size();
        workers.reset();
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(started), slots.end());
        for (std::size_t i = 0; i < taken_runs.size(); ++i) {
            myopt.fillresult(static_cast<std::int64_t>(i), taken_runs[i].result.record(), t);
            btdetail::store_counts(myopt.sets(), i, taken_runs[i].stored);
        }
        taken_runs = {};

        run.no_combinations *= run.filter_keep_best;
        myopt.filterresults(t, run.no_combinations, interval.startbalance_usdt);
        print(format("\nSaving results of run '{}' in '{}'", t, run.paramsfile_out));
        save_result_file(myopt, run.paramsfile_out);
        results_to_zip.push_back(run.paramsfile_out);
        if (run.zip_use == 1 && !files_to_zip.empty()) {
            files_pending = std::move(files_to_zip);
            packed_pending = std::move(packed_to_zip);
        }
    };

    int interrupted_by = 0;
    std::string done;  // the last interval whose results were saved
    for (const std::string& t : run.list_testintervals) {
        testinterval_max = t;
        if (t < run.cl.start_testinterval) continue;
        // The held signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT), on one thread as on several, end the
        // runs under way at their next candle step (their files removed, those of the runs taken
        // in kept); a line then says what stays, and the hold's end lets the signal end the
        // program. A signal while the interval's results are saved waits for the file, and ends the
        // program after this interval.
        const SignalHold hold;
        const std::string results_before = run.paramsfile_out;
        std::int64_t count = 0, taken = 0;
        bool cut_short = false;
        try {
            run_interval(t, count, taken);
        } catch (const RunInterrupted&) {
            cut_short = true;
        }
        if (!cut_short) done = t;
        interrupted_by = SignalHold::noted().load();
        if (interrupted_by == 0) continue;
        print(interrupted_text(interrupted_by, t, taken, count, !cut_short, cut_short ? results_before : run.paramsfile_out,
                               done, run.cl.use_csvlogfiles == 1,
                               run.zip_use == 1 && std::filesystem::exists(run.archivefile)));
        break;
    }
    // Here only when the signal's former action let the program go on (a handler of its own).
    if (interrupted_by != 0) throw ProgramExit(128 + interrupted_by, "interrupted by a signal");
    archive_pending();

    if (run.zip_use == 1) {
        move_files_to_zip(run.archivefile, results_to_zip, 1);
        move_files_to_zip(run.archivefile, {run.cl.BacktestConfig}, 0);
    }
    myopt.endsort(testinterval_max);
    run.paramsfile_out = with_ending(run.archivefile, ".zip", "_end_out.csv");
    print(format("\nSaving final results in '{}'", run.paramsfile_out));
    save_result_file(myopt, run.paramsfile_out);
    if (run.zip_use == 1) move_files_to_zip(run.archivefile, {run.paramsfile_out}, 0);
    if (run.cache_enable == 1 && run.cl.write_cache == 1) btdetail::save_trend_caches(run, cachefilename);

    if (const std::string left_out = btdetail::coins_left_out_text(run); !left_out.empty()) print(left_out);
    const auto duration = static_cast<std::int64_t>(current_clock().now() - run.starttime_all);
    print(format("\nWhole test duration was {0:d}:{1:02d} min\n", duration / 60, duration % 60));
}

}  // namespace vt
