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

// The result file of interval t: the name of its input file with t's ending in place of the
// ending before ("_a_in.csv" -> "_a_out.csv", "_a_out.csv" -> "_b_out.csv", ...).
std::string result_file_name(const std::string& paramsfile_in, const std::string& t) {
    const std::string before = t == "a" ? "_a_in.csv" : format("_{}_out.csv", std::string(1, static_cast<char>(t[0] - 1)));
    return with_ending(paramsfile_in, before, format("_{}_out.csv", t));
}

// Whether the run files go into the archive.
bool zips_run_files(const BacktestRun& run) { return run.zip_use == 1 && run.cl.use_csvlogfiles == 1; }

// The start of test interval `t`: the interval's caches (without -w), its rows and its sets,
// and with more than one thread the workers, which begin on the sets at once. The number of sets.
std::int64_t start_interval(BacktestRun& run, const std::string& t, const std::string& cachefilename,
                            std::vector<btdetail::RunSlot>& slots, std::optional<btdetail::RunSlot>& spare,
                            std::int64_t threads, btdetail::PackedBudget& packed_budget, IntervalRuns& interval,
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
    // A signal ends the reading of a long file too. The sets of -r come from the user's file, read
    // (and judged) once more; every later file, and every one without -r, is the program's own,
    // read back whatever its lines take.
    const Optimizer::SetsFile whose = run.runinput() && paramsfile_in == run.cl.paramsfile_out
                                          ? Optimizer::SetsFile::users
                                          : Optimizer::SetsFile::programs;
    const std::int64_t count = myopt.loadparamsets(
        paramsfile_in, [](const Optimizer::ReadProgress&) { btdetail::stop_if_signalled(); }, whose);
    interval.count_max = std::min(count, myopt.getmaxcount());

    // The sets one after the other in the calling thread, or on the workers and taken in in their order.
    if (threads > 1 && count > 0) {
        interval.startbalance_usdt = run.cfg_double("test", "startbalance_usdt");
        // Written caches (-w) keep only the windows that the sets themselves met: no warm-up.
        try {
            workers.emplace(slots, myopt.sets(), interval, run.strat->getdebug() >= kCarriedRangeShownFrom,
                            zips_run_files(run) ? &packed_budget : nullptr,
                            run.cache_enable == 1 && run.cl.write_cache == 0);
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

// The test intervals one after the other, each with every set, then the final results.
class IntervalLoop {
public:
    explicit IntervalLoop(BacktestRun& run)
        : run_(run), myopt_(*run.myopt), cachefilename_(format("cache_{}.txt", run.period)),
          results_to_zip_{run.paramsfile_out}, state_(btdetail::backtest_state(run)) {
        btdetail::note_set_threads(0);
        // The runs' files show the date of every step.
        if (run.cl.use_csvlogfiles == 1) state_.row_times = &row_times_.emplace(run.coinprices);
        ctx_.equity = run.equity;
        // With more than one thread: a slot of its own for each worker, and one for runs carried
        // out again in this thread.
        threads_ = run.strat->getdebug() >= btdetail::kRunsOneByOneFromDebug ? 1 : run.threads;
        if (threads_ > 1) {
            for (std::int64_t w = 0; w < threads_; ++w) slots_.push_back(btdetail::make_run_slot(run, state_));
            spare_.emplace(btdetail::make_run_slot(run, state_));
        }
    }

    // Every test interval from the one the command line starts with. The held signals (SIGINT,
    // SIGTERM, SIGHUP, SIGQUIT), on one thread as on several, end the runs under way at their next
    // candle step (their files removed, those of the runs taken in kept); a line then says what
    // stays, and the hold's end lets the signal end the program. A signal while the interval's
    // results are saved waits for the file, and ends the program after this interval.
    void run_all() {
        int interrupted_by = 0;
        std::string done;  // the last interval whose results were saved
        for (const std::string& t : run_.list_testintervals) {
            testinterval_max_ = t;
            if (t < run_.cl.start_testinterval) continue;
            const SignalHold hold;
            const std::string results_before = run_.paramsfile_out;
            Progress progress;
            bool cut_short = false;
            try {
                run_interval(t, progress);
            } catch (const RunInterrupted&) {
                cut_short = true;
            }
            if (!cut_short) done = t;
            interrupted_by = SignalHold::noted().load();
            if (interrupted_by == 0) continue;
            print(interrupted_text(interrupted_by, t, progress, !cut_short,
                                   cut_short ? results_before : run_.paramsfile_out, done,
                                   run_.cl.use_csvlogfiles == 1,
                                   run_.zip_use == 1 && std::filesystem::exists(run_.archivefile)));
            break;
        }
        // Here only when the signal's former action let the program go on (a handler of its own).
        if (interrupted_by != 0) throw ProgramExit(128 + interrupted_by, "interrupted by a signal");
    }

    // The archive, the final ranking and its file, the caches of -w and the closing lines.
    void finish() {
        archive_pending();
        if (run_.zip_use == 1) {
            move_files_to_zip(run_.archivefile, results_to_zip_, 1, {}, zip_in_memory_);
            move_files_to_zip(run_.archivefile, {run_.cl.BacktestConfig}, 0, {}, zip_in_memory_);
        }
        myopt_.endsort(testinterval_max_);
        run_.paramsfile_out = with_ending(run_.archivefile, ".zip", "_end_out.csv");
        print(format("\nSaving final results in '{}'", run_.paramsfile_out));
        save_result_file(myopt_, run_.paramsfile_out);
        if (run_.zip_use == 1) move_files_to_zip(run_.archivefile, {run_.paramsfile_out}, 0, {}, zip_in_memory_);
        if (run_.cache_enable == 1 && run_.cl.write_cache == 1) btdetail::save_trend_caches(run_, cachefilename_);

        if (const std::string left_out = btdetail::coins_left_out_text(run_); !left_out.empty()) print(left_out);
        const auto duration = static_cast<std::int64_t>(current_clock().now() - run_.starttime_all);
        print(format("\nWhole test duration was {0:d}:{1:02d} min\n", duration / 60, duration % 60));
    }

private:
    // How far an interval came, for the line that tells an interruption.
    struct Progress {
        std::optional<std::int64_t> count;  // the sets of the interval, once they are read
        std::int64_t taken = 0;             // the runs taken in
    };

    // The line that tells an interruption of the optimization by `signum` during test `t` (or,
    // with `saved`, after its results were saved): which results stay, the file `results` that the
    // last interval completed left (`done`: its letter; none: the parameter sets that the program
    // began with), the run files of the runs taken in, and with `archive` what the archive holds.
    static std::string interrupted_text(int signum, const std::string& t, const Progress& progress, bool saved,
                                        const std::string& results, const std::string& done, bool run_files,
                                        bool archive) {
        const std::int64_t count = progress.count.value_or(0);
        const std::string when = saved             ? format("after test '{}' (all {} parameter sets run)", t, count)
                                 : progress.count ? format("in test '{}' after {} of {} parameter sets", t,
                                                           progress.taken, count)
                                                  : format("in test '{}' before its parameter sets ran", t);
        const std::string what =
            done.empty() ? std::string("the parameter sets") : format("the results up to test '{}'", done);
        return format("\nOptimization interrupted by {} {}: '{}' ({}) stays{}{}.", held_signal_name(signum), when,
                      results, what, run_files ? ", with the run files of the sets run" : "",
                      archive ? " and what the archive holds" : "");
    }

    // The run files of the interval before, moved into the archive while the workers start on
    // the sets of the next interval. Their packed forms go with them, and give their bytes back
    // to the budget.
    void archive_pending() {
        if (files_pending_.empty()) return;
        const std::vector<std::string> files = std::exchange(files_pending_, {});
        const std::vector<std::optional<PackedFile>> packed = std::exchange(packed_pending_, {});
        const btdetail::PackedBudget::Share share = std::exchange(packed_share_pending_, {});
        move_files_to_zip(run_.archivefile, files, 1, packed, zip_in_memory_);
    }

    // The start of interval t (start_interval): what it prints is held back while run files of the
    // interval before wait for the archive, and printed after the archive's lines, as if they had
    // come one after the other. The number of sets.
    std::int64_t start(const std::string& t, IntervalRuns& interval, std::optional<btdetail::IntervalWorkers>& workers) {
        std::ostringstream held_text;
        std::optional<ConsoleRedirect> held;
        std::optional<log::RecordCapture> held_records;
        if (!files_pending_.empty()) {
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
        std::int64_t count = 0;
        try {
            count = start_interval(run_, t, cachefilename_, slots_, spare_, threads_, packed_budget_, interval,
                                   workers);
        } catch (...) {
            // The archive goes first, as it did before this interval began.
            archive_then_print_held();
            throw;
        }
        archive_then_print_held();
        return count;
    }

    // The run of set i on the workers or in this thread, taken in: its result and what it stored;
    // its packed files into `packed`, and what they take of the budget added to `packed_share`.
    btdetail::TakenRun take(std::int64_t i, IntervalRuns& interval, std::optional<btdetail::IntervalWorkers>& workers,
                            std::vector<std::optional<PackedFile>>& packed,
                            btdetail::PackedBudget::Share& packed_share) {
        btdetail::TakenRun taken;
        if (workers) {
            btdetail::SetOutcome one = workers->take(i, *spare_);
            print_run(one.console, one.records);
            if (one.error) std::rethrow_exception(one.error);
            one.modules->take();
            taken.result = *one.result;
            taken.stored = one.stored;
            packed = std::move(one.packed);
            packed_share.absorb(std::move(one.packed_share));
            if (one.cache_error)
                throw std::runtime_error(format("the run {}-{:04d} ended and its files are kept, but the trend "
                                                "caches could not take the entries it had kept back ({})",
                                                to_upper(interval.testinterval), i, log::describe(one.cache_error)));
            return taken;
        }
        interval.startbalance_usdt = run_.cfg_double("test", "startbalance_usdt");
        StratConfig& paramset = config_.load(myopt_.sets(), static_cast<std::size_t>(i));
        try {
            taken.result = run_here(state_, ctx_, paramset, interval, run_.dict_coinpairs, i);
        } catch (...) {
            config_.changed(kRunStoredKeys);
            throw;
        }
        taken.stored = btdetail::take_stored(config_, paramset);
        return taken;
    }

    // One test interval: its start, every set's run, the results entered, the filter and its
    // result file. RunInterrupted once a signal was noted.
    void run_interval(const std::string& t, Progress& progress) {
        IntervalRuns interval;
        std::optional<btdetail::IntervalWorkers> workers;
        const std::int64_t count = start(t, interval, workers);
        progress.count = count;
        btdetail::note_set_threads(workers ? static_cast<std::int64_t>(workers->threads()) : 1);
        const bool zip_runfiles = zips_run_files(run_);
        // The names of the run files for the archive, and where the workers packed them their
        // packed forms, in that order (on one thread nothing is packed). Room for every set's is
        // made at once, which is what the memory's guard counts.
        std::vector<std::string> files_to_zip;
        std::vector<std::optional<PackedFile>> packed_to_zip;
        btdetail::PackedBudget::Share packed_share;  // what the packed forms take of the budget
        if (zip_runfiles) {
            files_to_zip.reserve(2 * static_cast<std::size_t>(count));
            if (workers) packed_to_zip.reserve(2 * static_cast<std::size_t>(count));
        }
        // What the runs give back, entered into the sets once no worker reads them any more.
        std::vector<btdetail::TakenRun> taken_runs;
        taken_runs.reserve(static_cast<std::size_t>(count));
        const SetTable& sets = myopt_.sets();
        const std::optional<std::size_t> idx_column = sets.find("idx");
        for (std::int64_t i = 0; i < count; ++i) {
            std::vector<std::optional<PackedFile>> packed;
            taken_runs.push_back(take(i, interval, workers, packed, packed_share));
            ++progress.taken;
            if (zip_runfiles) {
                // The run has read its idx as a whole number (its files are named by it).
                const std::int64_t idx = parse_int(sets.text(sets.at(static_cast<std::size_t>(i), *idx_column)));
                const std::string name = create_outfile_name(interval.outfile, idx, t);
                files_to_zip.push_back(name + ".csv");
                files_to_zip.push_back(name + ".log");
                if (workers) {
                    packed.resize(2);
                    for (std::optional<PackedFile>& file : packed) packed_to_zip.push_back(std::move(file));
                }
            }
            if (run_.cache_enable == 1 && run_.cl.write_cache == 1 && count > 4) {
                const std::int64_t n = static_cast<std::int64_t>(0.75 * static_cast<double>(count));
                if (i % n == 0) btdetail::save_trend_caches(run_, cachefilename_);
            }
        }
        // The slots of threads that could not start go: the next intervals start no more threads.
        const std::size_t started =
            workers && workers->threads() < workers->wanted() ? workers->threads() : slots_.size();
        workers.reset();
        slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(started), slots_.end());
        for (std::size_t i = 0; i < taken_runs.size(); ++i) {
            myopt_.fillresult(static_cast<std::int64_t>(i), taken_runs[i].result.record(), t);
            btdetail::store_counts(myopt_.sets(), i, taken_runs[i].stored);
        }
        taken_runs = {};

        run_.no_combinations *= run_.filter_keep_best;
        myopt_.filterresults(t, run_.no_combinations, interval.startbalance_usdt);
        print(format("\nSaving results of run '{}' in '{}'", t, run_.paramsfile_out));
        save_result_file(myopt_, run_.paramsfile_out);
        results_to_zip_.push_back(run_.paramsfile_out);
        if (run_.zip_use == 1 && !files_to_zip.empty()) {
            files_pending_ = std::move(files_to_zip);
            packed_pending_ = std::move(packed_to_zip);
            packed_share_pending_ = std::move(packed_share);
        }
    }

    BacktestRun& run_;
    Optimizer& myopt_;
    const std::string cachefilename_;
    std::vector<std::string> results_to_zip_;
    std::string testinterval_max_;
    BacktestState state_;
    std::optional<RowTimeTexts> row_times_;
    RunContext ctx_;
    SetConfig config_;  // the set of a run in this thread
    std::int64_t threads_ = 1;
    std::vector<btdetail::RunSlot> slots_;
    std::optional<btdetail::RunSlot> spare_;
    // The room the memory's guard left beside the sets and their threads: half of it for the packed
    // run files, from their packing until they are in the archive, and a quarter for the archive
    // rewritten in memory (which may hold it twice).
    btdetail::PackedBudget packed_budget_{std::min(btdetail::packed_bytes_for_archive(), run_.packed_room / 2)};
    std::uint64_t zip_in_memory_ = std::min(kZipInMemoryLimit, run_.packed_room / 4);
    std::vector<std::string> files_pending_;
    std::vector<std::optional<PackedFile>> packed_pending_;
    btdetail::PackedBudget::Share packed_share_pending_;
};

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
    IntervalLoop loop(run);
    loop.run_all();
    loop.finish();
}

}  // namespace vt
