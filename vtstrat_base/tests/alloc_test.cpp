// What the strategy checks do at every candle allocates nothing from the heap: configuration
// lookups, and the indicator records, which come from a pool that reuses the records of the runs
// before, whichever thread freed them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>

#include "testsupport/alloc_counter.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {
namespace {

TEST(StrategyAllocations, ConfigurationLookupsAllocateNothing) {
    // Keys longer than a text's own buffer: a lookup that made a text of its key would allocate.
    StratConfig config{{"trend_short_drop_limit", ConfigValue("-2.5")},
                       {"sl_candlecount_for_the_stop", ConfigValue(12)},
                       {"use_the_oscillator_filter", ConfigValue("yes")}};
    const long before = testsupport::allocations();
    double sum = 0.0;
    for (int i = 0; i < 100; ++i) {
        sum += cfg_float(config, "trend_short_drop_limit");
        sum += static_cast<double>(cfg_int(config, "sl_candlecount_for_the_stop"));
        sum += cfg_isyes(config, "use_the_oscillator_filter") ? 1.0 : 0.0;
        sum += config.contains("a_key_that_is_not_in_the_configuration") ? 1.0 : 0.0;
    }
    EXPECT_EQ(testsupport::allocations() - before, 0);
    EXPECT_DOUBLE_EQ(sum, 100 * (-2.5 + 12 + 1));
}

// A run's records: one per candle, all freed at its end.
std::unique_ptr<IndicatorMap> records_of_a_run(int candles) {
    auto map = std::make_unique<IndicatorMap>();
    for (int t = 0; t < candles; ++t) (*map)[3600 * t].ma3_ma3 = t;
    return map;
}

// Where a run's records lie.
std::set<const IndicatorRecord*> places(const IndicatorMap& map) {
    std::set<const IndicatorRecord*> out;
    for (const auto& [t, record] : map) out.insert(&record);
    return out;
}

bool within(const std::set<const IndicatorRecord*>& some, const std::set<const IndicatorRecord*>& all) {
    return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

constexpr int kCandles = 2000;

TEST(StrategyAllocations, IndicatorRecordsTakeNoHeapMemoryAndALaterRunReusesThoseOfTheRunBefore) {
    std::set<const IndicatorRecord*> first;
    std::set<const IndicatorRecord*> later;
    long made = -1;
    std::thread([&] {  // a thread of its own: nothing freed before on it
        const long before = testsupport::allocations();
        std::unique_ptr<IndicatorMap> map = records_of_a_run(kCandles);
        made = testsupport::allocations() - before;
        first = places(*map);
        map.reset();
        map = records_of_a_run(kCandles);
        later = places(*map);
        EXPECT_EQ(map->rbegin()->second.ma3_ma3, kCandles - 1);
    }).join();
    EXPECT_LT(made, 10);  // the map object and the pool's own notes, none for a record
    EXPECT_EQ(first.size(), static_cast<std::size_t>(kCandles));
    EXPECT_EQ(later, first);
}

TEST(StrategyAllocations, RecordsFreedOnAnotherThreadServeIt) {
    std::unique_ptr<IndicatorMap> made_there;
    std::thread([&] { made_there = records_of_a_run(kCandles); }).join();
    const std::set<const IndicatorRecord*> there = places(*made_there);
    std::set<const IndicatorRecord*> here;
    std::thread([&] {
        made_there.reset();  // freed on this thread
        here = places(*records_of_a_run(kCandles));
    }).join();
    EXPECT_EQ(here, there);
}

TEST(StrategyAllocations, RecordsThatAThreadKeptAtItsEndServeALaterThread) {
    // As the workers of one test interval end and those of the next start.
    // More records than any thread before has kept: a new thread takes up the fullest list.
    std::set<const IndicatorRecord*> kept;
    std::thread([&] {
        std::unique_ptr<IndicatorMap> map = records_of_a_run(4 * kCandles);
        kept = places(*map);
    }).join();
    std::set<const IndicatorRecord*> later;
    long made = -1;
    std::thread([&] {
        const long before = testsupport::allocations();
        const std::unique_ptr<IndicatorMap> map = records_of_a_run(kCandles);
        made = testsupport::allocations() - before;
        later = places(*map);
    }).join();
    EXPECT_LT(made, 10);  // none for a record (the heap may hand the same places out again)
    EXPECT_EQ(later.size(), static_cast<std::size_t>(kCandles));
    EXPECT_TRUE(within(later, kept));
}

// Records that a thread frees, and makes, while it ends (after it has passed its own on).
struct AtThreadEnd {
    std::unique_ptr<IndicatorMap> records;
    std::set<const IndicatorRecord*>* freed = nullptr;
    ~AtThreadEnd() {
        *freed = places(*records);
        records.reset();
        const std::unique_ptr<IndicatorMap> more = records_of_a_run(3);  // and freed again
        EXPECT_EQ(more->size(), 3u);
    }
};

TEST(StrategyAllocations, RecordsFreedWhileAThreadEndsServeALaterThread) {
    std::set<const IndicatorRecord*> freed;
    std::thread([&] {
        thread_local AtThreadEnd at_end;  // made before the thread's first record: ends after the pool's end
        at_end.freed = &freed;
        at_end.records = records_of_a_run(kCandles);
    }).join();
    std::set<const IndicatorRecord*> later;
    std::thread([&] { later = places(*records_of_a_run(kCandles)); }).join();
    EXPECT_EQ(freed.size(), static_cast<std::size_t>(kCandles));
    EXPECT_TRUE(within(later, freed));
}

}  // namespace
}  // namespace vt
