/*
 * Checks the generator against fixed expected outputs for chosen seeds, covering random(),
 * randint(), getrandbits(), shuffle() and choice(). It also checks that skip_randoms() matches
 * drawing and discarding, that randint() handles signed ranges too wide for a 64-bit count, and
 * that bad arguments throw. Any change to seeding, the bit order or the rejection step makes these
 * exact values fail.
 */
#include "platform/random/random.hpp"

#include <gtest/gtest.h>

#include <limits>

TEST(Random, ReferenceSequences) {
    vt::Random r(42);
    EXPECT_EQ(r.random(), 0.6394267984578837);
    EXPECT_EQ(r.random(), 0.025010755222666936);
    EXPECT_EQ(r.random(), 0.27502931836911926);

    vt::Random waits(7);
    std::vector<std::int64_t> got;
    // All eight draws come from one generator, so the list checks the order of results, not only
    // their range.
    for (int i = 0; i < 8; ++i) got.push_back(waits.randint(31, 60));
    EXPECT_EQ(got, (std::vector<std::int64_t>{41, 35, 43, 51, 32, 33, 57, 48}));

    vt::Random wide((1ULL << 40) + 5);  // seed of two 32-bit words
    EXPECT_EQ(wide.random(), 0.5043802970418443);
    EXPECT_EQ(wide.getrandbits(40), 727003120297u);
    EXPECT_EQ(wide.randint(0, 1000000000000), 34040994016);

    // The shuffle and the following choice share one generator, so choice() is checked from the
    // state the shuffle leaves behind.
    vt::Random zero(0);
    std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    zero.shuffle(items);
    EXPECT_EQ(items, (std::vector<int>{7, 8, 1, 5, 3, 4, 2, 0, 9, 6}));
    std::vector<char> letters{'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(zero.choice(letters), 'c');
}

// Skipping draws leaves the generator where the draws would have left it, across the ends of its
// state's blocks of 624 words too.
TEST(Random, SkippedDrawsAreThoseNotMade) {
    for (std::size_t skipped : {0u, 1u, 311u, 312u, 313u, 1000u, 5000u}) {
        vt::Random drawn(42), skipping(42);
        // Three rounds per count check that a skip made after earlier skips still matches, not
        // only one made right after seeding.
        for (int round = 0; round < 3; ++round) {
            for (std::size_t i = 0; i < skipped; ++i) drawn.random();
            skipping.skip_randoms(skipped);
            EXPECT_EQ(skipping.random(), drawn.random()) << skipped << " in round " << round;
        }
    }
}

// The first range holds highest - lowest + 1 = 2^64 values, the second 2^64 - 1 and the third 2^63
// + 1, all beyond what b - a can hold in std::int64_t.
TEST(Random, RangesWiderThanTheSignedType) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min(), highest = std::numeric_limits<std::int64_t>::max();
    struct Case { std::uint64_t seed; std::int64_t a, b; std::vector<std::int64_t> want; };
    for (const auto& c : {Case{42, lowest, highest, {-7169676182496904803, -4149976519821344517, 836864915349561680, -1440288104464612247}},
                          Case{42, lowest, highest - 1, {-7169676182496904803, 4455820328218073809, -4705914644782886313, -6649351642382313762}},
                          Case{5, lowest, 0, {-4511243184718316475, -2609559196002828135, -4629161420259339404}}}) {
        vt::Random r(c.seed);
        std::vector<std::int64_t> got;
        for (std::size_t i = 0; i < c.want.size(); ++i) got.push_back(r.randint(c.a, c.b));
        EXPECT_EQ(got, c.want) << "seed " << c.seed << " range " << c.a << ".." << c.b;
    }
}

TEST(Random, Errors) {
    vt::Random r(1);
    // a > b is rejected with std::invalid_argument; an empty range is never drawn from.
    EXPECT_THROW(r.randint(5, 4), std::invalid_argument);
    // Throws from choice() before randbelow() is reached, so no draw is used up.
    EXPECT_THROW(r.choice(std::vector<int>{}), std::out_of_range);
}
