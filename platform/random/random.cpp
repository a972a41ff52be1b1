/*
 * Implements an MT19937 generator: a 624-word state in mt_ and a read index mti_, refilled by
 * twist() whenever the index reaches the end, with each word tempered as it is handed out.
 * Doubles, bit draws, bounded integers and skipping all take words through that one index, so the
 * sequence depends on the exact order of calls.
 */
#include "platform/random/random.hpp"

#include <algorithm>
#include <limits>

namespace vt {
namespace {
constexpr int N = 624;
constexpr int M = 397;
constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;
constexpr std::uint32_t UPPER_MASK = 0x80000000U;
constexpr std::uint32_t LOWER_MASK = 0x7fffffffU;

int bit_length(std::uint64_t n) {
    int bits = 0;
    while (n) {
        ++bits;
        n >>= 1;
    }
    return bits;
}

// MT19937's tempering of a word of the state.
std::uint32_t tempered(std::uint32_t y) {
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

// A double in [0, 1) from 53 bits of two words.
double from_words(std::uint32_t a, std::uint32_t b) {
    // The top 27 bits of a and the top 26 bits of b make a 53-bit integer, which is then divided
    // by 2^53.
    return ((a >> 5) * 67108864.0 + (b >> 6)) * (1.0 / 9007199254740992.0);
}

}  // namespace

void Random::init_genrand(std::uint32_t s) {
    mt_[0] = s;
    // Leaves mti_ at N, so the first draw after seeding twists the state.
    for (mti_ = 1; mti_ < N; ++mti_)
        mt_[mti_] = 1812433253U * (mt_[mti_ - 1] ^ (mt_[mti_ - 1] >> 30)) + static_cast<std::uint32_t>(mti_);
}

void Random::init_by_array(const std::vector<std::uint32_t>& key) {
    init_genrand(19650218U);
    int i = 1;
    std::size_t j = 0;
    const int key_length = static_cast<int>(key.size());
    // Runs max(N, key length) times. i wraps from the end back to 1, copying the last word to
    // mt_[0], and j cycles through the key.
    for (int k = N > key_length ? N : key_length; k; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1664525U)) + key[j] + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
        if (j >= key.size()) j = 0;
    }
    for (int k = N - 1; k; --k) {
        mt_[i] = (mt_[i] ^ ((mt_[i - 1] ^ (mt_[i - 1] >> 30)) * 1566083941U)) - static_cast<std::uint32_t>(i);
        ++i;
        if (i >= N) {
            mt_[0] = mt_[N - 1];
            i = 1;
        }
    }
    mt_[0] = 0x80000000U;
}

void Random::seed_with(std::uint64_t seed) {
    std::vector<std::uint32_t> key;
    // A zero seed still yields one key word, so the key passed on is never empty.
    if (seed == 0) key.push_back(0);
    while (seed) {
        key.push_back(static_cast<std::uint32_t>(seed & 0xffffffffU));
        seed >>= 32;
    }
    init_by_array(key);
}

void Random::twist() {
    static constexpr std::uint32_t mag01[2] = {0x0U, MATRIX_A};
    int kk = 0;
    for (; kk < N - M; ++kk) {
        std::uint32_t y = (mt_[kk] & UPPER_MASK) | (mt_[kk + 1] & LOWER_MASK);
        mt_[kk] = mt_[kk + M] ^ (y >> 1) ^ mag01[y & 0x1U];
    }
    // From here kk + M passes the end, so the partner word is taken M - N places away, wrapping
    // round the array.
    for (; kk < N - 1; ++kk) {
        std::uint32_t y = (mt_[kk] & UPPER_MASK) | (mt_[kk + 1] & LOWER_MASK);
        mt_[kk] = mt_[kk + (M - N)] ^ (y >> 1) ^ mag01[y & 0x1U];
    }
    std::uint32_t y = (mt_[N - 1] & UPPER_MASK) | (mt_[0] & LOWER_MASK);
    mt_[N - 1] = mt_[M - 1] ^ (y >> 1) ^ mag01[y & 0x1U];
    mti_ = 0;
}

std::uint32_t Random::next_u32() {
    if (mti_ >= N) twist();
    return tempered(mt_[mti_++]);
}

double Random::random() {
    const std::uint32_t a = next_u32();
    return from_words(a, next_u32());
}

void Random::skip_randoms(std::size_t count) {
    // Two words a double; the words are only taken, not tempered.
    std::size_t words = 2 * count;
    while (words > 0) {
        if (mti_ >= N) twist();
        // Takes at most the words left before the next twist, so the state is twisted at the same
        // points as a run of random() calls would twist it, and ends in the same state.
        const std::size_t taken = std::min(words, static_cast<std::size_t>(N - mti_));
        mti_ += static_cast<int>(taken);
        words -= taken;
    }
}

std::uint64_t Random::getrandbits(int k) {
    if (k < 0 || k > 64) throw std::invalid_argument("getrandbits: number of bits must be in 0..64");
    if (k == 0) return 0;
    if (k <= 32) return next_u32() >> (32 - k);
    std::uint64_t low = next_u32();
    // Beyond 32 bits, the first word fills the low half and the top k - 32 bits of a second word
    // fill the high half: k = 40 keeps 8 bits of it.
    std::uint64_t high = next_u32() >> (64 - k);
    return low | (high << 32);
}

std::uint64_t Random::randbelow(std::uint64_t n) {
    if (n == 0) throw std::invalid_argument("randbelow: empty range");
    int k = bit_length(n);
    std::uint64_t r = getrandbits(k);
    while (r >= n) r = getrandbits(k);
    return r;
}

std::int64_t Random::randint(std::int64_t a, std::int64_t b) {
    if (b < a) throw std::invalid_argument("randint: empty range");
    // The width and the sum are taken modulo 2^64, so ranges wider than the signed type stay exact.
    std::uint64_t span = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    std::uint64_t offset;
    // span + 1 would wrap to 0 here and randbelow would refuse it, so the full 64-bit range is
    // drawn separately.
    if (span == std::numeric_limits<std::uint64_t>::max()) {
        // 2^64 values: 65 random bits, drawn again while the highest is set
        do {
            offset = getrandbits(64);
        } while (next_u32() >> 31);
    } else {
        // With a = -2 and b = 3: span 5, offset in 0..5, result in -2..3.
        offset = randbelow(span + 1);
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + offset);
}

}  // namespace vt
