// What the strategy checks do at every candle allocates nothing: configuration lookups, and the
// indicator records of a run once a run before it on the same thread, or on a thread that has
// ended, has freed its own.
#include <gtest/gtest.h>

#include <memory>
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

TEST(StrategyAllocations, IndicatorRecordsOfALaterRunComeFromTheThreadsFreedOnes) {
    constexpr int kCandles = 2000;
    records_of_a_run(kCandles).reset();
    const long before = testsupport::allocations();
    std::unique_ptr<IndicatorMap> map = records_of_a_run(kCandles);
    EXPECT_EQ(testsupport::allocations() - before, 1);  // the map object alone
    EXPECT_EQ(map->size(), static_cast<std::size_t>(kCandles));
    EXPECT_EQ(map->rbegin()->second.ma3_ma3, kCandles - 1);

    // Records made on a thread that has ended are freed on this one and then serve it; what the
    // thread kept is left to a later thread (the sanitizer builds check that nothing is freed twice).
    std::unique_ptr<IndicatorMap> other;
    std::thread([&] {
        records_of_a_run(kCandles).reset();
        other = records_of_a_run(kCandles / 2);  // half of the freed records kept at the thread's end
    }).join();
    map.reset();
    other.reset();
    const long again = testsupport::allocations();
    map = records_of_a_run(kCandles + kCandles / 2);
    EXPECT_EQ(testsupport::allocations() - again, 1);
    EXPECT_EQ(map->size(), static_cast<std::size_t>(kCandles + kCandles / 2));
}

TEST(StrategyAllocations, RecordsThatAThreadKeptAtItsEndServeALaterThread) {
    // As the workers of one test interval end and those of the next start.
    constexpr int kCandles = 2000;
    std::thread([] { records_of_a_run(kCandles).reset(); }).join();
    long made = -1;
    std::size_t size = 0;
    std::thread([&] {
        const long before = testsupport::allocations();
        const std::unique_ptr<IndicatorMap> map = records_of_a_run(kCandles);
        made = testsupport::allocations() - before;
        size = map->size();
    }).join();
    EXPECT_EQ(made, 1);  // the map object alone
    EXPECT_EQ(size, static_cast<std::size_t>(kCandles));
}

}  // namespace
}  // namespace vt
