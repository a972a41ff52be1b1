// The trend cache of one pair: entries of the three key forms are held as numbers and give back
// the texts they came as; every other entry stays the text it came as.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_base/coincache.hpp"
#include "vtstrat_base/slotlock.hpp"

namespace {

using vt::CoinCache;
using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const CoinCache& cache) {
    Entries out;
    for (const auto& [key, value] : cache) out.emplace_back(key, value);
    return out;
}

TEST(CoinCache, EntriesOfTheKeyFormsAreNumbersThatGiveBackTheirTexts) {
    CoinCache cache;
    cache.insert_or_assign("l_1700000000_40", "0.5,0.9,123.25");
    cache.insert_or_assign("l_-3600_8", "-0.0,1.0,1e-05");
    cache.insert_or_assign("q_1700003600_12", "0.97,-1.5,-1.75,100.0,0.5,1e+16,nan");
    cache.insert_or_assign("qs_1700007200_41_120", "1.0,inf,-inf,48,-3.25");

    const std::optional<CoinCache::LinEntry> lin = cache.find_lin(1700000000, 40);
    ASSERT_TRUE(lin);
    EXPECT_EQ(lin->n, 3);
    EXPECT_EQ(lin->v[0], 0.5);
    EXPECT_EQ(lin->v[2], 123.25);
    const std::optional<CoinCache::LinEntry> neg = cache.find_lin(-3600, 8);
    ASSERT_TRUE(neg);
    EXPECT_TRUE(std::signbit(neg->v[0])) << "-0.0 keeps its sign";
    const std::optional<CoinCache::QuadEntry> quad = cache.find_quad(1700003600, 12);
    ASSERT_TRUE(quad);
    EXPECT_EQ(quad->n, 7);
    EXPECT_EQ(quad->v[5], 1e16);
    EXPECT_TRUE(std::isnan(quad->v[6]));
    const std::optional<CoinCache::QuadSumEntry> sum = cache.find_quadsum(1700007200, 41, 120);
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->len, 48);
    EXPECT_EQ(sum->trend, std::numeric_limits<double>::infinity());
    EXPECT_FALSE(cache.has_text_entries());

    EXPECT_EQ(cache.size(), 4u);
    EXPECT_EQ(cache.at("l_1700000000_40"), "0.5,0.9,123.25");
    EXPECT_EQ(cache.at("q_1700003600_12"), "0.97,-1.5,-1.75,100.0,0.5,1e+16,nan");
    EXPECT_EQ(cache.at("qs_1700007200_41_120"), "1.0,inf,-inf,48,-3.25");
    EXPECT_EQ(entries(cache), (Entries{{"l_1700000000_40", "0.5,0.9,123.25"},
                                       {"l_-3600_8", "-0.0,1.0,1e-05"},
                                       {"q_1700003600_12", "0.97,-1.5,-1.75,100.0,0.5,1e+16,nan"},
                                       {"qs_1700007200_41_120", "1.0,inf,-inf,48,-3.25"}}));
}

TEST(CoinCache, OtherEntriesStayTheTextTheyCameAs) {
    const Entries odd = {
        {"l_100_40", "0.50,0.9,123.25"},      // digits not in their shortest form
        {"l_200_40", "1,0.9,2.0"},            // a whole number without its point
        {"l_300_40", "0.5,0.9,123.25,7.0"},   // a fourth field
        {"l_400_40", "0.5,0.9,"},             // an empty field
        {"l_500_40", " 0.5,0.9,1.0"},         // a blank
        {"q_600_8", "0.9,1.0,1.0,2.0,x,1.0,1.0"},
        {"qs_700_8_12", "0.9,1.0,1.1,12.0,-0.5"},  // a length with a point
        {"qs_800_8_12", "0.9,1.0,1.1,12"},         // four fields
        {"l_+900_40", "0.5,0.9,1.0"},              // keys in another form
        {"l_0900_40", "0.5,0.9,1.0"},
        {"l_900_40_4", "0.5,0.9,1.0"},
        {"x_900_40", "anything=at all"},
        {"", ""},
    };
    CoinCache cache;
    for (const auto& [key, value] : odd) cache.insert_or_assign(key, value);
    EXPECT_TRUE(cache.has_text_entries());
    EXPECT_EQ(cache.size(), odd.size());
    EXPECT_EQ(entries(cache), odd);
    for (const auto& [key, value] : odd) {
        EXPECT_TRUE(cache.contains(key)) << key;
        EXPECT_EQ(cache.at(key), value) << key;
        EXPECT_EQ(cache.text_entry(key), value) << key;
    }
    EXPECT_FALSE(cache.find_lin(100, 40));
    EXPECT_FALSE(cache.find_quadsum(700, 8, 12));
    // A linear entry of two fields, as the other strategies write them, is in the number form.
    cache.insert_or_assign("l_1000_40", "0.5,0.9");
    ASSERT_TRUE(cache.find_lin(1000, 40));
    EXPECT_EQ(cache.find_lin(1000, 40)->n, 2);
}

TEST(CoinCache, AKeyHoldsOneEntryWhicheverFormItTakes) {
    CoinCache cache;
    cache.insert_or_assign("l_100_40", "0.50,0.9,1.0");
    cache.store_lin(100, 40, {{0.25, 0.5, 2.0}, 3});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.has_text_entries()) << "the text entry is replaced";
    EXPECT_EQ(cache.at("l_100_40"), "0.25,0.5,2.0");

    cache.insert_or_assign("l_100_40", "0.25,0.5,2.00");
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find_lin(100, 40)) << "the numbers are replaced";
    EXPECT_EQ(cache.at("l_100_40"), "0.25,0.5,2.00");

    cache.insert_or_assign("qs_1_2_3", "0.9,1.0,1.1,12,-0.5");
    cache.store_quadsum(1, 2, 3, {0.5, 0.25, 0.125, 8, 1.5});
    EXPECT_EQ(cache.at("qs_1_2_3"), "0.5,0.25,0.125,8,1.5");
    cache.insert_or_assign("q_5_4", "1.0,2.0,3.0,4.0");
    cache.store_quad(5, 4, {{0.5, 1.0, 1.5, 2.0, 0.1, 0.2, 0.3}, 7});
    EXPECT_EQ(cache.at("q_5_4"), "0.5,1.0,1.5,2.0,0.1,0.2,0.3");
    EXPECT_EQ(cache.size(), 3u);
}

TEST(CoinCache, LookupsOfAbsentKeys) {
    CoinCache cache;
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(cache.begin(), cache.end());
    EXPECT_FALSE(cache.contains("l_1_4"));
    EXPECT_EQ(cache.count("l_1_4"), 0u);
    EXPECT_THROW((void)cache.at("l_1_4"), std::out_of_range);
    EXPECT_FALSE(cache.find_lin(1, 4));
    EXPECT_FALSE(cache.text_entry("l_1_4"));
    EXPECT_EQ(CoinCache::lin_key(-5, 40), "l_-5_40");
    EXPECT_EQ(CoinCache::quad_key(1700000000, 12), "q_1700000000_12");
    EXPECT_EQ(CoinCache::quadsum_key(1700000000, 41, 120), "qs_1700000000_41_120");
}

TEST(CoinCache, ListsErasureAndEquality) {
    CoinCache cache = {{"l_1_40", "0.5,0.9,1.0"}, {"x", "text"}, {"qs_1_2_3", "0.9,1.0,1.1,12,-0.5"}};
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache, (CoinCache{{"x", "text"}, {"qs_1_2_3", "0.9,1.0,1.1,12,-0.5"}, {"l_1_40", "0.5,0.9,1.0"}}))
        << "the same entries in another order";
    EXPECT_NE(cache, (CoinCache{{"x", "text"}, {"qs_1_2_3", "0.9,1.0,1.1,12,-0.5"}, {"l_1_40", "0.5,0.9,2.0"}}));
    EXPECT_NE(cache, (CoinCache{{"x", "text"}, {"qs_1_2_3", "0.9,1.0,1.1,12,-0.5"}}));
    EXPECT_EQ(cache.erase("l_1_40"), 1u);
    EXPECT_EQ(cache.erase("l_1_40"), 0u);
    EXPECT_EQ(cache.erase("x"), 1u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache, (CoinCache{{"qs_1_2_3", "0.9,1.0,1.1,12,-0.5"}}));
    EXPECT_EQ(CoinCache(), CoinCache{});
}

// Shortest round-trip texts: every stored double comes back with the same bits.
TEST(CoinCache, NumbersRoundTripThroughTheirTexts) {
    const std::vector<double> values = {0.1 + 0.2, 1.0 / 3.0, -2.5e-300, 5e-324, 1.7976931348623157e308,
                                        123456789.12345678, 1e-4, 9.999999999999999e-05, 1e16, 9999999999999998.0};
    CoinCache source;
    for (std::size_t i = 0; i < values.size(); ++i)
        source.store_lin(static_cast<std::int64_t>(i), 4, {{values[i], -values[i], values[i] * 3}, 3});
    CoinCache copy;
    for (const auto& [key, value] : source) copy.insert_or_assign(key, value);
    EXPECT_FALSE(copy.has_text_entries());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto a = source.find_lin(static_cast<std::int64_t>(i), 4);
        const auto b = copy.find_lin(static_cast<std::int64_t>(i), 4);
        ASSERT_TRUE(a && b);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a->v[f]), std::bit_cast<std::uint64_t>(b->v[f])) << values[i];
    }
}

// A share works on the very entries of its cache; a copy, or a cache moved from, is a cache of
// its own.
TEST(CoinCache, SharesSeeEachOthersEntriesCopiesDoNot) {
    CoinCache cache = {{"l_1_40", "0.5,0.9,1.0"}};
    CoinCache share = cache.share();
    const CoinCache copy = cache;
    EXPECT_TRUE(share.shares_with(cache));
    EXPECT_FALSE(copy.shares_with(cache));
    share.store_lin(2, 40, {{0.25, 0.5, 2.0}, 3});
    cache.insert_or_assign("x", "text");
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(share.at("x"), "text");
    EXPECT_EQ(cache.at("l_2_40"), "0.25,0.5,2.0");
    EXPECT_EQ(copy.size(), 1u);

    CoinCache moved = std::move(cache);
    EXPECT_TRUE(moved.shares_with(share));
    EXPECT_TRUE(cache.empty());  // NOLINT(bugprone-use-after-move): left empty on purpose
    cache.insert_or_assign("y", "own");
    EXPECT_FALSE(share.contains("y"));
}

// Stores and lookups through shares on several threads at once, with an iteration going on
// (under ThreadSanitizer this is the test of the locking).
// Many stores, replacements and erasures of window entries: the cache holds what a list in the
// order of storing holds, in which a replaced key keeps its place and an erased key's place goes
// to the last entry (the order of the cache files).
TEST(CoinCache, OrderOfStoringThroughStoresReplacementsAndErasures) {
    CoinCache cache;
    Entries model;
    auto find = [&](const std::string& key) {
        for (std::size_t i = 0; i < model.size(); ++i)
            if (model[i].first == key) return i;
        return model.size();
    };
    std::uint64_t x = 12345;
    auto draw = [&](std::uint64_t n) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return (x >> 33) % n;
    };
    for (int step = 0; step < 20000; ++step) {
        const std::int64_t ts = 3600 * static_cast<std::int64_t>(draw(400));
        const std::int64_t len = 4 * static_cast<std::int64_t>(1 + draw(8));
        const std::string key = CoinCache::lin_key(ts, len);
        const std::size_t at = find(key);
        if (draw(4) == 0) {
            EXPECT_EQ(cache.erase(key), at < model.size() ? 1u : 0u);
            if (at < model.size()) {
                model[at] = model.back();
                model.pop_back();
            }
        } else {
            const std::string value = std::to_string(step) + ".0,0.5";
            cache.store_lin(ts, len, {{static_cast<double>(step), 0.5}, 2});
            if (at < model.size())
                model[at].second = value;
            else
                model.emplace_back(key, value);
        }
        if (step % 1000 == 999) {
            ASSERT_EQ(entries(cache), model) << "after step " << step;
        }
    }
    for (const auto& [key, value] : model) ASSERT_EQ(cache.at(key), value);
    EXPECT_FALSE(cache.find_lin(3600 * 400, 4));
    const CoinCache copy(cache);
    EXPECT_EQ(entries(copy), model);
}

TEST(CoinCache, SharesOnSeveralThreadsAtOnce) {
    // Each thread adds keys of its own (appends beside the others' lookups, through several
    // growths of the index and of the chunk directory), stores the same numbers under shared keys
    // and its own numbers under other shared keys (replacements), and reads the other threads'
    // keys while they are stored.
    constexpr std::int64_t kKeys = 3000;
    CoinCache cache;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, share = cache.share()]() mutable {
            for (std::int64_t i = 0; i < kKeys; ++i) {
                share.store_lin(i, 40 + t, {{double(i), 0.5, 1.0}, 3});
                CoinCache::Writer writer = share.write();
                writer.store_lin(i, 1000, {{double(i), 0.25}, 2});
                writer.store_lin(i, 2000, {{double(t), 0.25}, 2});
                if (i < 500) {
                    writer.store_quad(i, t, {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}, 7});
                    writer.store_quadsum(i, t, 8, {0.5, 0.25, 0.125, 8, 1.5});
                }
            }
            for (std::int64_t i = 0; i < kKeys; ++i) {
                const CoinCache::Reader reader = share.read();
                ASSERT_NE(reader.find_lin(i, 40 + t), nullptr);
                EXPECT_EQ(reader.find_lin(i, 40 + t)->v[0], double(i));
                const CoinCache::LinEntry* other = reader.find_lin(i, 40 + (t + 1) % 4);
                if (other) {
                    EXPECT_EQ(other->v[0], double(i));
                }
                ASSERT_NE(reader.find_lin(i, 1000), nullptr);
                EXPECT_EQ(reader.find_lin(i, 1000)->v[0], double(i));
                if (i < 500) {
                    EXPECT_NE(reader.find_quadsum(i, t, 8), nullptr);
                }
            }
        });
    std::size_t seen = 0;
    for (const auto& entry : cache) seen += entry.first.empty() ? 0 : 1;
    for (auto& thread : threads) thread.join();
    const std::size_t total = 4 * kKeys + 2 * kKeys + 4 * 500 * 2;
    EXPECT_LE(seen, total);
    EXPECT_EQ(cache.size(), total);
    EXPECT_EQ(cache.stores(), 4u * kKeys * 2u);  // each store_lin and each write() took a Writer
    for (std::int64_t i = 0; i < kKeys; ++i) {
        const std::optional<CoinCache::LinEntry> last = cache.find_lin(i, 2000);
        ASSERT_TRUE(last);
        EXPECT_TRUE(last->v[0] >= 0.0 && last->v[0] <= 3.0 && last->n == 2);
    }
    EXPECT_EQ(entries(CoinCache(cache)), entries(cache));
}

// While one thread stores, another keeps its entries back instead of waiting; they go in first
// with that thread's next Writer, when it stores what it kept, or when it ends, in the order it
// kept them.
TEST(CoinCache, EntriesKeptBackWhileAnotherThreadStores) {
    CoinCache cache, second;
    CoinCache share = cache.share(), second_share = second.share();
    std::optional<CoinCache::Writer> writer = cache.try_write();
    ASSERT_TRUE(writer);
    std::promise<void> kept, released, stored, checked;
    std::thread other([&] {
        EXPECT_FALSE(share.try_write());
        share.keep_lin(1, 40, {{1.0, 0.5}, 2});
        share.keep_quad(1, 41, {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0}, 7});
        share.keep_quadsum(1, 40, 48, {0.5, 0.25, 0.125, 44, 1.5});
        share.keep_lin(2, 40, {{2.0, 0.5}, 2});
        kept.set_value();
        released.get_future().wait();
        share.write().store_lin(4, 40, {{4.0, 0.5}, 2});  // the kept entries go in first
        share.keep_lin(5, 40, {{5.0, 0.5}, 2});
        second_share.keep_lin(6, 40, {{6.0, 0.5}, 2});
        CoinCache::store_kept();  // into both caches
        stored.set_value();
        checked.get_future().wait();
        share.keep_lin(7, 40, {{7.0, 0.5}, 2});  // in when the thread ends
    });
    kept.get_future().wait();
    writer->store_lin(3, 40, {{3.0, 0.5}, 2});
    writer.reset();
    EXPECT_EQ(cache.size(), 1u);  // kept on the other thread, not yet stored
    released.set_value();
    stored.get_future().wait();
    EXPECT_EQ(entries(cache), (Entries{{"l_3_40", "3.0,0.5"},
                                       {"l_1_40", "1.0,0.5"},
                                       {"l_2_40", "2.0,0.5"},
                                       {"l_4_40", "4.0,0.5"},
                                       {"l_5_40", "5.0,0.5"},
                                       {"q_1_41", "1.0,2.0,3.0,4.0,5.0,6.0,7.0"},
                                       {"qs_1_40_48", "0.5,0.25,0.125,44,1.5"}}));
    EXPECT_EQ(second.at("l_6_40"), "6.0,0.5");
    checked.set_value();
    other.join();
    EXPECT_EQ(cache.at("l_7_40"), "7.0,0.5");
}

// A search reads its windows through a Reader and stores its result through a Writer after the
// Reader has ended. When another thread changes the entries in between so that a window the
// search read may hold other numbers or none (a replacement, an erasure), the result is not kept;
// after a change that leaves every window as it was (a new key, even one that grows the index, or
// the very numbers stored again) it is. The search's thread and the other one take turns.
TEST(CoinCache, ASearchResultIsKeptOnlyIfTheEntriesItReadStayedTheSame) {
    struct Case {
        const char* what;
        std::function<void(CoinCache&)> change;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"nothing", [](CoinCache&) {}, true},
        {"other numbers over a window", [](CoinCache& c) { c.store_lin(3, 40, {{3.0, 0.75}, 2}); }, false},
        {"the window erased", [](CoinCache& c) { c.erase("l_3_40"); }, false},
        {"a new key", [](CoinCache& c) { c.store_lin(4, 40, {{4.0, 0.5}, 2}); }, true},
        {"new keys through a growth of the index",
         [](CoinCache& c) {
             for (std::int64_t ts = 100; ts < 200; ++ts) c.store_lin(ts, 40, {{1.0, 0.5}, 2});
         },
         true},
        {"the very numbers again", [](CoinCache& c) { c.store_lin(3, 40, {{3.0, 0.5}, 2}); }, true},
    };
    const CoinCache::LinSearchKey key{1, 40, 3, 40, 4, 2};
    for (const Case& c : cases) {
        CoinCache cache;
        for (std::int64_t ts = 1; ts <= 3; ++ts) cache.store_lin(ts, 40, {{double(ts), 0.5}, 2});
        std::promise<void> read, changed;
        std::thread other([&, share = cache.share()]() mutable {
            read.get_future().wait();
            c.change(share);
            changed.set_value();
        });
        std::uint64_t generation = 0;
        {
            const CoinCache::Reader reader = cache.read();
            generation = reader.generation();
            for (std::int64_t ts = 1; ts <= 3; ++ts) ASSERT_NE(reader.find_lin(ts, 40), nullptr);
        }
        read.set_value();
        changed.get_future().wait();
        other.join();
        cache.write().store_linsearch(key, {0.5, 0.5, 0.0, 40}, generation);
        EXPECT_EQ(cache.read().find_linsearch(key) != nullptr, c.kept) << c.what;
        // A search that reads the entries as they are now keeps its result.
        const std::uint64_t now = cache.read().generation();
        cache.write().store_linsearch(key, {0.5, 0.5, 0.0, 40}, now);
        EXPECT_NE(cache.read().find_linsearch(key), nullptr) << c.what;
    }
}

// Readers never see a writer's work half done, and writers exclude each other, with more threads
// than the lock has counters (under ThreadSanitizer this also checks the memory order).
TEST(SlotSharedMutex, ReadersSeeWholeWritesOnly) {
    vt::SlotSharedMutex mutex;
    std::int64_t first = 0, second = 0;  // equal outside a write
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 20; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((i + t) % 5 == 0) {
                    const std::unique_lock lock(mutex);
                    ++first;
                    ++second;
                } else {
                    const std::shared_lock lock(mutex);
                    if (first != second) ++torn;
                }
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(first, 20 * 400);
    EXPECT_EQ(second, first);
    // try_lock fails while a reader holds it, try_lock_shared while a writer does.
    {
        const std::shared_lock reader(mutex);
        EXPECT_FALSE(mutex.try_lock());
    }
    {
        const std::unique_lock writer(mutex);
        std::thread other([&] { EXPECT_FALSE(mutex.try_lock_shared()); });
        other.join();
    }
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
