// The module state of a strategy module, per run where runs go side by side.
#include <gtest/gtest.h>

#include <thread>

#include "vtstrat_tools/modulestate.hpp"
#include "vtstrat_tools/strategymodule.hpp"

namespace vt {
namespace {

// One module's process-wide state, as a module keeps it, and its module_state().
StrategyModuleState& process_state() {
    static StrategyModuleState state;
    return state;
}
StrategyModuleState& module_state() { return bound_module_state(process_state()); }

class ModuleStateTest : public ::testing::Test {
protected:
    void SetUp() override { process_state() = StrategyModuleState{{100, 200}, -1, "bear", 3}; }
};

// A strategy run's range switch as the modules make it.
void switch_to(int range, const char* text) {
    StrategyModuleState& module = module_state();
    module.range_cur = range;
    module.s_range = text;
    module.cache.cache_new += 5;
    module.cache.cache_old += 7;
}

TEST_F(ModuleStateTest, UnboundCodeWorksOnTheModulesOwnState) {
    EXPECT_EQ(&module_state(), &process_state());
    switch_to(1, "bull");
    EXPECT_EQ(process_state().range_cur, 1);
    EXPECT_EQ(process_state().cache.cache_new, 105);
}

TEST_F(ModuleStateTest, ABoundRunWorksOnItsOwnCopy) {
    RunModuleStates run;
    {
        RunModuleStates::Scope scope(run);
        StrategyModuleState& copy = module_state();
        EXPECT_NE(&copy, &process_state());
        EXPECT_EQ(&module_state(), &copy);  // one copy per run and module
        // Counters from 0; the carried range and the settings as the module has them.
        EXPECT_EQ(copy.cache.cache_new, 0);
        EXPECT_EQ(copy.cache.cache_old, 0);
        EXPECT_EQ(copy.range_cur, -1);
        EXPECT_EQ(copy.s_range, "bear");
        EXPECT_EQ(copy.dbg_module, 3);
        switch_to(1, "bull");
        // Another thread with its own run, and one without any, are not touched.
        std::thread([] {
            RunModuleStates other;
            RunModuleStates::Scope other_scope(other);
            EXPECT_EQ(module_state().range_cur, -1);
            switch_to(0, "side");
        }).join();
        std::thread([] { EXPECT_EQ(&module_state(), &process_state()); }).join();
        EXPECT_EQ(module_state().s_range, "bull");
    }
    EXPECT_EQ(&module_state(), &process_state());
    EXPECT_EQ(process_state().range_cur, -1);
    EXPECT_EQ(process_state().cache.cache_new, 100);
    EXPECT_EQ(run.modules(), 1u);

    ASSERT_TRUE(run.follows());
    run.take();
    EXPECT_EQ(process_state().range_cur, 1);
    EXPECT_EQ(process_state().s_range, "bull");
    EXPECT_EQ(process_state().cache.cache_new, 105);
    EXPECT_EQ(process_state().cache.cache_old, 207);
    EXPECT_EQ(process_state().dbg_module, 3);
}

// Runs that started before the run ahead of them was taken in: such a run follows only when the
// range it started from is the one that the runs taken in left.
TEST_F(ModuleStateTest, ARunFollowsWhenItStartedFromTheRangeTheRunsBeforeItLeft) {
    auto run_to = [](RunModuleStates& run, int range, const char* text) {
        RunModuleStates::Scope scope(run);
        switch_to(range, text);
    };
    RunModuleStates first, second, idle;
    run_to(first, -2, "badbear");
    run_to(second, -2, "badbear");  // started from "bear", before the first was taken in
    EXPECT_TRUE(idle.follows());    // a run that used no module follows whatever came before
    ASSERT_TRUE(first.follows());
    first.take();
    EXPECT_FALSE(second.follows());

    RunModuleStates third;
    run_to(third, 1, "bull");  // started from "badbear", the first run's range
    RunModuleStates again;     // the second run carried out anew
    {
        RunModuleStates::Scope scope(again);
        EXPECT_EQ(module_state().range_cur, -2);
        switch_to(-2, "badbear");
    }
    ASSERT_TRUE(again.follows());
    again.take();
    EXPECT_TRUE(third.follows());  // the second run left "badbear" as well
    third.take();
    EXPECT_EQ(process_state().range_cur, 1);
    EXPECT_EQ(process_state().cache.cache_new, 115);
}

// A strategy module's functions work on the state that its module_state() hands out: the run's
// own copy while a run is bound to the thread.
TEST(StrategyModuleTest, ItsFunctionsWorkOnTheBoundState) {
    using Counts = std::pair<std::int64_t, std::int64_t>;
    StrategyModule module("vtstrat_test", trendrules::ma3_lin);
    StrategyModuleState& own = module.state();
    own.cache = {3, 4};
    own.dbg_module = 2;
    RunModuleStates run;
    {
        RunModuleStates::Scope scope(run);
        EXPECT_NE(&module.state(), &own);
        EXPECT_EQ(module.state().dbg_module, 2);
        EXPECT_EQ(module.cache_stats(), (Counts{0, 0}));
        module.state().cache.cache_new = 2;
        EXPECT_EQ(module.cache_stats(), (Counts{2, 0}));
    }
    EXPECT_EQ(&module.state(), &own);
    EXPECT_EQ(module.cache_stats(), (Counts{3, 4}));
    run.take();
    EXPECT_EQ(module.cache_stats(), (Counts{5, 4}));
    EXPECT_EQ(&module.logger(), &log::get_logger("vtstrat_test"));
}

}  // namespace
}  // namespace vt
