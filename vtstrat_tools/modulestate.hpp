#pragma once
// The module-wide state of a strategy module: each strategy module keeps one per process, shared
// by every object of its strategy and touched neither by strat_clearstrat nor by making another
// object. A module hands it out through its module_state(), which returns
// bound_module_state(<the process-wide state>) (StrategyModule::state, strategymodule.hpp), so
// that backtest runs on worker threads each work on a copy of their own (RunModuleStates below).
//
// Its values are of three kinds:
//   - counters (cache): each run counts for itself, and the counts are added to the module's;
//   - the market range that the last strategy run left (range_cur, s_range): carried from one
//     run to the next, so a run starts from the range of the run before it;
//   - settings (dbg_module): set before the runs and only read by them.
//
// A strategy run replaces the carried range by the range it finds and decides by that one; the
// range it started from shows only in what the strategy prints from its debug level
// kCarriedRangeShownFrom on (the range switch line, "Switching range from <old> to <new>", and
// what a strategy prints about the switch). Every strategy module keeps to this rule.
#include <deque>
#include <string>

#include "vtstrat_tools/trendsearch.hpp"

namespace vt {

struct StrategyModuleState {
    CacheStats cache;              // cache_new, cache_old: windows fitted and read by the searches
    int range_cur = 0;             // last market range: 1 bull, 0 side, -1 bear, -2 badbear
    std::string s_range = "side";  // its text
    int dbg_module = 1;            // debug level of the module functions (vt_addorder)
};

// The strategy debug level from which the range a run started from shows in what it prints.
inline constexpr int kCarriedRangeShownFrom = 2;

// What one run hands on to the next: the remembered market range.
struct CarriedRange {
    int range_cur = 0;
    std::string s_range;
    bool operator==(const CarriedRange&) const = default;
};

// The module state that the calling thread works on: the run's own copy while a
// RunModuleStates is bound to the thread, else `process_state` itself.
StrategyModuleState& bound_module_state(StrategyModuleState& process_state);

// The module states of one backtest run, for runs that go side by side on worker threads while
// their results are taken in the order of the runs.
//
// While a Scope binds it to a thread, the first module_state() of a module on that thread makes
// the run's own copy of the module's state: counters at 0, the settings and the carried range
// as the module has them at that moment. A run thereby starts from the range of the run before
// it in the order of the runs only when that run was taken in already; otherwise it starts from
// the range of an earlier one, which follows() finds out. Such a run printed what it would have
// printed after the run before it unless its strategy's debug level is kCarriedRangeShownFrom
// or more; then it must be carried out again.
//
// Taking the runs in, in their order (take), keeps the modules' own states exactly as runs one
// after the other leave them: the counts added up, the range of the last run.
//
// The run's thread uses the object while it is bound; follows() and take() belong to the thread
// that takes the runs in, after the run. Reading and changing the modules' process-wide states
// is locked.
class RunModuleStates {
public:
    RunModuleStates() = default;
    RunModuleStates(const RunModuleStates&) = delete;
    RunModuleStates& operator=(const RunModuleStates&) = delete;

    // The run's copy of the module whose process-wide state is `process_state`, made at the
    // first call.
    StrategyModuleState& state_for(StrategyModuleState& process_state);

    // Whether every module that the run used had, when the run took its copy, the range that it
    // holds now: true when the run started as it would have after the runs taken in so far.
    bool follows() const;
    // Takes the run in: its counts are added to the modules' states and its last ranges become
    // theirs.
    void take() const;
    // The number of modules that the run used.
    std::size_t modules() const { return entries_.size(); }

    // Binds the states to the calling thread for the life of the object (nests).
    class Scope {
    public:
        explicit Scope(RunModuleStates& states);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        RunModuleStates* previous_;
    };

private:
    struct Entry {
        StrategyModuleState* module;  // the module's process-wide state
        CarriedRange carried_in;      // the range the run started from
        StrategyModuleState state;    // the run's own state
    };
    std::deque<Entry> entries_;  // in the order of first use; the addresses stay
};

}  // namespace vt
