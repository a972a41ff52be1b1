// The trend cache of one pair: entries of the three key forms are held as numbers and give back
// the texts they came as; every other entry stays the text it came as.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vtstrat_base/coincache.hpp"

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

    const CoinCache::LinEntry* lin = cache.find_lin(1700000000, 40);
    ASSERT_NE(lin, nullptr);
    EXPECT_EQ(lin->n, 3);
    EXPECT_EQ(lin->v[0], 0.5);
    EXPECT_EQ(lin->v[2], 123.25);
    const CoinCache::LinEntry* neg = cache.find_lin(-3600, 8);
    ASSERT_NE(neg, nullptr);
    EXPECT_TRUE(std::signbit(neg->v[0])) << "-0.0 keeps its sign";
    const CoinCache::QuadEntry* quad = cache.find_quad(1700003600, 12);
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->n, 7);
    EXPECT_EQ(quad->v[5], 1e16);
    EXPECT_TRUE(std::isnan(quad->v[6]));
    const CoinCache::QuadSumEntry* sum = cache.find_quadsum(1700007200, 41, 120);
    ASSERT_NE(sum, nullptr);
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
        ASSERT_NE(cache.text_entry(key), nullptr) << key;
    }
    EXPECT_EQ(cache.find_lin(100, 40), nullptr);
    EXPECT_EQ(cache.find_quadsum(700, 8, 12), nullptr);
    // A linear entry of two fields, as the other strategies write them, is in the number form.
    cache.insert_or_assign("l_1000_40", "0.5,0.9");
    ASSERT_NE(cache.find_lin(1000, 40), nullptr);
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
    EXPECT_EQ(cache.find_lin(100, 40), nullptr) << "the numbers are replaced";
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
    EXPECT_EQ(cache.find_lin(1, 4), nullptr);
    EXPECT_EQ(cache.text_entry("l_1_4"), nullptr);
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
        const auto* a = source.find_lin(static_cast<std::int64_t>(i), 4);
        const auto* b = copy.find_lin(static_cast<std::int64_t>(i), 4);
        ASSERT_NE(b, nullptr);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a->v[f]), std::bit_cast<std::uint64_t>(b->v[f])) << values[i];
    }
}

}  // namespace
