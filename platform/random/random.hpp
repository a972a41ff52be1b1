#pragma once
// The project's one pseudo-random generator: MT19937 seeded from a whole number by the
// reference init_by_array method, doubles with 53 random bits.
// Seed 42 gives 0.6394267984578837, 0.025010755222666936, 0.27502931836911926.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vt {

class Random {
public:
    explicit Random(std::uint64_t seed = 0) { seed_with(seed); }

    // Reseeds: the number is split into 32-bit words, least significant first.
    void seed_with(std::uint64_t seed);
    // Next 32 random bits.
    std::uint32_t next_u32();
    // k random bits (k >= 0), the words least significant first.
    std::uint64_t getrandbits(int k);
    // Double in [0, 1) with 53 random bits.
    double random();
    // Moves on by `count` doubles of random() without making them: the draws after it are those
    // that follow `count` calls of random().
    void skip_randoms(std::size_t count);
    // Whole number in [0, n), n > 0, by rejection from bit_length(n) bits.
    std::uint64_t randbelow(std::uint64_t n);
    // Whole number in [a, b], both ends included.
    std::int64_t randint(std::int64_t a, std::int64_t b);
    // a + (b - a) * random()
    double uniform(double a, double b) { return a + (b - a) * random(); }

    template <typename T>
    const T& choice(const std::vector<T>& items) {
        if (items.empty()) throw std::out_of_range("cannot choose from an empty list");
        return items[randbelow(items.size())];
    }
    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i-- > 1;) std::swap(items[i], items[randbelow(i + 1)]);
    }

private:
    void twist();
    void init_genrand(std::uint32_t s);
    void init_by_array(const std::vector<std::uint32_t>& key);
    std::array<std::uint32_t, 624> mt_{};
    int mti_ = 625;
};

}  // namespace vt
