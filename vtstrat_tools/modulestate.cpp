/*
 * Gives each backtest run its own copies of the strategy module states. A thread-local pointer,
 * set and restored by Scope, routes bound_module_state to the bound run. state_for copies a
 * module's process-wide state once, under a shared mutex. follows and take later compare the
 * copies against the modules and fold them back under the same mutex.
 */
#include "vtstrat_tools/modulestate.hpp"

#include <mutex>

namespace vt {
namespace {

// Null while no run is bound; each thread has its own.
thread_local RunModuleStates* bound = nullptr;

// Guards the modules' process-wide states while runs copy them and results are taken in.
std::mutex& process_states_mutex() {
    static std::mutex mutex;
    return mutex;
}

CarriedRange carried_of(const StrategyModuleState& state) { return {state.range_cur, state.s_range}; }

}  // namespace

StrategyModuleState& bound_module_state(StrategyModuleState& process_state) {
    return bound ? bound->state_for(process_state) : process_state;
}

StrategyModuleState& RunModuleStates::state_for(StrategyModuleState& process_state) {
    // No lock here: entries_ belongs to the run's thread, and a module already seen gets its same
    // copy back.
    for (Entry& entry : entries_)
        if (entry.module == &process_state) return entry.state;
    std::lock_guard lock(process_states_mutex());
    // The range recorded as carried in and the copy are taken under one lock, so they come from
    // the same moment.
    Entry& entry = entries_.emplace_back(Entry{&process_state, carried_of(process_state), process_state});
    // The counters restart at 0 so that take() adds only this run's counts.
    entry.state.cache = CacheStats{};
    return entry.state;
}

bool RunModuleStates::follows() const {
    std::lock_guard lock(process_states_mutex());
    for (const Entry& entry : entries_)
        if (!(carried_of(*entry.module) == entry.carried_in)) return false;
    return true;
}

void RunModuleStates::take() const {
    std::lock_guard lock(process_states_mutex());
    for (const Entry& entry : entries_) {
        StrategyModuleState& module = *entry.module;
        module.cache.cache_new += entry.state.cache.cache_new;
        module.cache.cache_old += entry.state.cache.cache_old;
        module.range_cur = entry.state.range_cur;
        module.s_range = entry.state.s_range;
    }
}

// Keeps the outer binding and restores it on destruction, so nested Scopes unwind in order.
RunModuleStates::Scope::Scope(RunModuleStates& states) : previous_(bound) { bound = &states; }

RunModuleStates::Scope::~Scope() { bound = previous_; }

}  // namespace vt
