// Stage 4 of the backtest program: the strategy, the optimizer and the parameter sets.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "platform/core/exit.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/results.hpp"
#include "vtbacktest/archive.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/outputs.hpp"
#include "vtbacktest/strategies.hpp"

namespace vt {
namespace {

using btdetail::fail_after_pause;
using btdetail::print;

// The six result columns of an interval, as the optimizer's parameters.
constexpr const char* kResultColumns[] = {"{}_equity", "{}_ath", "{}_maxdd", "{}_proffact", "{}_ulcer", "{}_kelly"};

// Every set of the -r file must carry its own whole-number idx: the run protocols and run logs
// are named by it, and two sets of one number would share (and overwrite) their files.
void check_input_idx(const BacktestRun& run) {
    const SetTable& sets = run.myopt->sets();
    const std::optional<std::size_t> column = sets.find("idx");
    std::unordered_set<std::int64_t> seen;
    seen.reserve(sets.rows());
    for (std::size_t row = 0; row < sets.rows(); ++row) {
        const SetTable::Cell cell = column ? sets.at(row, *column) : SetTable::kAbsent;
        const std::optional<std::int64_t> idx = cell == SetTable::kAbsent ? std::nullopt : read_int(sets.text(cell));
        if (!idx)
            fail_after_pause(format("\nError - parameter file '{}': the idx '{}' of set {} is no whole number.\n",
                                    run.cl.paramsfile_out, sets.text(cell), row + 1));
        if (!seen.insert(*idx).second)
            fail_after_pause(format("\nError - parameter file '{}' holds the idx {} twice: each parameter set needs its "
                                    "own number.\n",
                                    run.cl.paramsfile_out, *idx));
    }
}

// Where a set of the -r file disagrees with what the candles and the price matrix were made
// for: its candle_length must be the configuration's, and its look-back must lie within the
// matrix's (the configuration's largest look-back candidate). "" when it agrees.
std::string grid_fault(const BacktestRun& run, const ParamSet& set) {
    std::string faults;
    const auto length = set.find("candle_length");
    if (length == set.end())
        faults = format("it holds no candle_length: the candles and the price matrix are made for {} candles",
                        run.period);
    else if (!length->second.is_string() || length->second.get_ref<const std::string&>() != run.period)
        faults = format("candle_length is {}: the candles and the price matrix are made for the configuration's "
                        "candle_length {}",
                        length->second.is_string() ? shown_text(length->second.get_ref<const std::string&>())
                                                   : shown_text(length->second.dump()),
                        run.period);
    const std::optional<CandleLookback> lookback = run.strat->strat_lookback(set);
    if (lookback && lookback->candles > run.lenmax)
        faults = join_faults(faults, format("the look-back of {} is {} candles, but the price matrix looks back {} "
                                            "candles (the configuration's largest look-back candidate)",
                                            lookback->source, lookback->candles, run.lenmax));
    return faults;
}

// Every set of the -r file judged as the strategy reads its values, before any set runs: a key
// that the strategy reads and the set lacks (a file made for another strategy), a count, length
// or share that makes no sense, a switch other than yes or no, a number that is none, a value with
// which no run can trade, a count beyond the candles a pair holds with the set's look-back, and a
// set that does not agree with the candle grid or the price matrix are refused with the set, its
// key and its value. reinvest below 0 or above 50 per cent, which its readers hold at 0 or 50, is
// told once.
void check_input_values(const BacktestRun& run) {
    const SetTable& sets = run.myopt->sets();
    SetConfig config;
    ReinvestHeld held;
    for (std::size_t i = 0; i < sets.rows(); ++i) {
        const StratConfig& set = config.load(sets, i);
        std::string fault = run.strat->strat_missingfault(set, CandleHolder::backtest);
        if (!fault.empty()) {
            fault += format(" (a parameter file made for another strategy than {}?)", run.strategy);
        } else {
            fault = join_faults(join_faults(join_faults(run.strat->strat_configfault(set), run.strat->strat_backtestfault(set)),
                                            grid_fault(run, set)),
                                run.strat->strat_candlefault(set, CandleHolder::backtest));
        }
        if (!fault.empty())
            // check_input_idx has made sure that every set holds its idx as a text.
            fail_after_pause(format("\nError - parameter file '{}', set {} (idx {}): {}.\n", run.cl.paramsfile_out,
                                    i + 1, set.at("idx").get<std::string>(), fault));
        if (const auto it = set.find("reinvest"); it != set.end() && it->second.is_string())
            held.add(run.strat->strat_configkeys(), it->second.get_ref<const std::string&>());
    }
    if (held.empty()) return;
    print(format("Warning - parameter file '{}': reinvest {}.", run.cl.paramsfile_out, held.text()));
}

}  // namespace

std::unique_ptr<TradeAbstractStrategy> new_backtest_strategy(const BacktestRun& run, WholeCache wholecache) {
    std::unique_ptr<TradeAbstractStrategy> strat = create_backtest_strategy(run.strategy);
    if (!strat) return nullptr;
    strat->setdebug(ConfigValue(run.cfg("debug", "debug_vtstrat_" + run.strategy)));
    if (run.cl.write_cache == 1 && run.has(run.strategy, "cache_enable") &&
        read_yesno(run.cfg(run.strategy, "cache_enable")) == true) {
        strat->strat_loadconfigdict(StratConfig{{"cache_enable", ConfigValue(run.cfg(run.strategy, "cache_enable"))}});
        strat->set_cache(std::move(wholecache));
    }
    strat->strat_setrangecoins(run.cfg("common", "rangelist"));
    return strat;
}

void setup_strategy(BacktestRun& run) {
    run.strat = new_backtest_strategy(run, std::move(run.wholecache));
    run.wholecache.clear();
    if (!run.strat)
        fail_after_pause(format("\nError - strategy '{}' is not built into this backtester yet.\n", run.strategy));
    run.backtest_list.reset();
    if (run.has("common", "backtest_list")) run.backtest_list = to_upper(run.cfg("common", "backtest_list"));

    const StratInfoResult info = run.strat->strat_getinfo("names");
    if (!info.names()) throw std::logic_error(format("the strategy '{}' does not tell its name", run.strategy));
    print(format("\nAdded strategy '{}' - {}\n", info.names()->name, info.names()->details));
}

void setup_optimizer(BacktestRun& run) {
    print("\nStartup finished\n");
    btdetail::note_earlier_output(run);
    console().flush();

    const double keep_best = run.cfg_double("test", "filter_keep_best") / 100.0;
    run.filter_keep_best = std::clamp(keep_best, 0.6, 1.0);
    if (keep_best != run.filter_keep_best)
        print(format("Warning - [test] filter_keep_best = {} is held at {}: between 60 and 100 per cent of the sets are "
                     "kept after each test interval.",
                     shown_text(run.cfg("test", "filter_keep_best")), run.filter_keep_best < 1.0 ? 60 : 100));
    run.test_abort_at_maxdd = run.cfg_double("test", "test_abort_at_maxdd");

    run.myopt = std::make_unique<Optimizer>(run.strategy, run.random);
    run.myopt->set_testintervals(run.list_testintervals);
    run.myopt->set_abort_at_maxdd(run.test_abort_at_maxdd);
    const auto section = run.config.find(run.strategy);
    if (section == run.config.end())
        throw std::out_of_range(
            format("the configuration file '{}' has no section [{}]", run.cl.BacktestConfig, run.strategy));
    Optimizer& myopt = *run.myopt;
    for (const auto& [key, value] : section->second) myopt.addparam(key, split_candidates(value));
    for (const std::string& t : run.list_testintervals)
        for (const char* column : kResultColumns) myopt.addparam(format(column, t), {"0.0"});
    for (const std::string& t : run.list_testintervals) myopt.addparam("rank_" + t, {"0"});
    for (const char* column : {"rank_all", "rank_bal", "idx", "skip_candles4buy", "skip_candles4sell"})
        myopt.addparam(column, {"0"});

    const std::int64_t no_split = run.cl.no_split;
    std::int64_t cnt_split = 0;
    if (run.cl.no_gen > 0) run.max_combinations = run.cl.no_gen;
    if (!run.runinput()) {
        btdetail::check_run_file_names(run);
        // The sets are drawn and held in memory before they are written: a number of sets that
        // would not fit is refused before the first draw.
        const std::int64_t count = std::min(run.max_combinations, run.myopt->getmaxcount());
        const std::int64_t held_at_most = no_split > 0 ? std::min(no_split, count) : count;
        const btdetail::MemoryBudget budget = btdetail::memory_budget(!run.generateonly() && run.threads > 1);
        // The sets are numbered from 0 on.
        const std::size_t idx_chars = btdetail::idx_width(std::max<std::int64_t>(0, count - 1));
        const double running = btdetail::running_bytes(run, run.myopt->drawing_bytes(count, count), count, idx_chars);
        btdetail::refuse_sets_beyond(run, budget, run.myopt->drawing_bytes(count, held_at_most), count,
                                     btdetail::SetsFrom::drawing, running,
                                     btdetail::zipped_run_files_bytes(run, count, idx_chars));
        btdetail::fit_threads(run, budget, running, count);
        auto split_name = [&] { return format("{}_{:04d}_a_in.csv", run.cl.outfile, cnt_split); };
        SetTable list_params;
        auto save = [&](const std::string& name) {
            // A held signal ends the writing of a long file between its sets: the temporary file
            // goes, and a file of that name stays as it was.
            try {
                run.myopt->saveparamsets(name, list_params, btdetail::stop_if_signalled);
            } catch (const RunInterrupted& e) {
                throw ProgramExit(128 + e.signum, "interrupted by a signal");
            }
            print(format("- saving '{}' with {} parameter sets...", name, list_params.rows()));
        };
        list_params.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, held_at_most)));
        std::int64_t drawn = 0;
        for (std::int64_t i = 0; i < run.max_combinations; ++i) {
            if (no_split > 0 && i > 0 && i % no_split == 0) {
                run.paramsfile_out = split_name();
                save(run.paramsfile_out);
                list_params.clear();
                list_params.reserve(static_cast<std::size_t>(held_at_most));
                ++cnt_split;
            }
            if (!run.myopt->drawparamset(list_params)) break;
            list_params.set(list_params.rows() - 1, *list_params.find("idx"), list_params.whole_cell(i));
            ++drawn;
        }
        run.paramsfile_out = no_split == 0 ? run.cl.outfile + "_a_in.csv" : split_name();
        save(run.paramsfile_out);
        if (run.generateonly() && drawn < run.max_combinations) {
            // Every combination has been drawn: fewer sets, and perhaps fewer files, than asked for.
            const std::int64_t files = cnt_split + 1;
            print(format("\nOnly {} parameter sets written, in {} file{}: the candidates of section [{}] give {} "
                         "combinations, fewer than the {} sets asked for.{}",
                         drawn, files, files == 1 ? "" : "s", run.strategy, run.myopt->getmaxcount(),
                         run.max_combinations,
                         list_params.rows() == 0 && files > 1
                             ? format(" The last file, '{}', holds no set.", run.paramsfile_out)
                             : std::string()));
        }
        if (run.generateonly()) {
            print(format("\n{} parameter files saved.", cnt_split + 1));
            throw ProgramExit(0, "parameter files generated");
        }
    } else {
        run.paramsfile_out = run.cl.paramsfile_out;
    }

    run.archivefile = with_ending(run.paramsfile_out, "_a_in.csv", ".zip");

    if (run.runinput()) {
        // The sets of the file are judged against the memory while they are read, by what the part
        // read of the file takes.
        const btdetail::MemoryBudget budget = btdetail::memory_budget(run.threads > 1);
        // The widest set number of the part read names the run files; the rest of the file, were
        // its numbers different, holds at least as wide ones. Once the file is read (the watch's
        // last call comes after the last set), the widest of all.
        std::size_t idx_chars = 0;
        std::size_t idx_rows = 0;
        run.no_combinations = static_cast<double>(run.myopt->loadparamsets(
            run.paramsfile_out, [&](const Optimizer::ReadProgress& progress) {
                const std::int64_t count = progress.projected_sets();
                if (progress.table) {
                    idx_chars = btdetail::idx_width(*progress.table, idx_rows, idx_chars);
                    idx_rows = progress.table->rows();
                }
                const std::size_t chars =
                    std::max(idx_chars, btdetail::idx_width(std::max<std::int64_t>(0, count - 1)));
                btdetail::refuse_sets_beyond(run, budget,
                                             btdetail::running_bytes(run, progress.projected_bytes(), count, chars),
                                             count, btdetail::SetsFrom::reading, 0.0,
                                             btdetail::zipped_run_files_bytes(run, count, chars));
            }));
        check_input_idx(run);
        check_input_values(run);
        btdetail::check_run_file_names(run);
        const auto count = static_cast<std::int64_t>(run.no_combinations);
        btdetail::fit_threads(run, budget, btdetail::running_bytes(run, run.myopt->sets().bytes(), count, idx_chars),
                              count);
    }
    // An earlier archive is set aside once the sets are known to run (a refused -r file leaves it).
    setaside_archive(run.archivefile);
}

}  // namespace vt
