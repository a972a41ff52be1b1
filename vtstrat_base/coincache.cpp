#include "vtstrat_base/coincache.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/thread/threadowned.hpp"

namespace vt {

namespace {

enum class KeyKind { lin, quad, quadsum, other };

struct ParsedKey {
    KeyKind kind = KeyKind::other;
    std::int64_t f[3] = {0, 0, 0};
};

// A whole number exactly as the key forms write it: plain decimal digits, a minus sign for a
// negative number, no plus sign, no leading zeros, no blanks.
bool canonical_int(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || ptr != end) return false;
    char buf[24];
    const auto [bend, bec] = std::to_chars(buf, buf + sizeof buf, out);
    return bec == std::errc() && std::string_view(buf, static_cast<std::size_t>(bend - buf)) == text;
}

ParsedKey parse_key(std::string_view key) {
    ParsedKey parsed;
    std::size_t fields = 0;
    KeyKind kind = KeyKind::other;
    if (key.starts_with("l_")) {
        kind = KeyKind::lin;
        fields = 2;
        key.remove_prefix(2);
    } else if (key.starts_with("q_")) {
        kind = KeyKind::quad;
        fields = 2;
        key.remove_prefix(2);
    } else if (key.starts_with("qs_")) {
        kind = KeyKind::quadsum;
        fields = 3;
        key.remove_prefix(3);
    } else {
        return parsed;
    }
    for (std::size_t i = 0; i < fields; ++i) {
        const std::size_t sep = key.find('_');
        const bool last = i + 1 == fields;
        if (last != (sep == std::string_view::npos)) return parsed;
        if (!canonical_int(key.substr(0, sep), parsed.f[i])) return parsed;
        if (!last) key.remove_prefix(sep + 1);
    }
    parsed.kind = kind;
    return parsed;
}

// A number exactly in its plain text form.
bool canonical_double(std::string_view field, double& out) {
    if (field.empty()) return false;
    try {
        out = parse_double(field);
    } catch (const ParseError&) {
        return false;
    }
    return repr(out) == field;
}

// Splits a value text at "," into at most N fields. False when there are more, or when a field
// is not a number in its plain text form.
template <std::size_t N>
bool canonical_numbers(std::string_view value, std::array<double, N>& out, std::size_t& n) {
    n = 0;
    while (true) {
        const std::size_t sep = value.find(',');
        if (n == N || !canonical_double(value.substr(0, sep), out[n])) return false;
        ++n;
        if (sep == std::string_view::npos) return true;
        value.remove_prefix(sep + 1);
    }
}

// r2, trend, trend2, len, curvature: five fields, the length a whole number.
bool canonical_quadsum(std::string_view value, CoinCache::QuadSumEntry& e) {
    std::array<std::string_view, 5> fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t sep = value.find(',');
        const bool last = i + 1 == fields.size();
        if (last != (sep == std::string_view::npos)) return false;
        fields[i] = value.substr(0, sep);
        if (!last) value.remove_prefix(sep + 1);
    }
    return canonical_double(fields[0], e.r2) && canonical_double(fields[1], e.trend) &&
           canonical_double(fields[2], e.trend2) && canonical_int(fields[3], e.len) &&
           canonical_double(fields[4], e.curvature);
}

std::string join_numbers(const double* v, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        out += repr(v[i]);
    }
    return out;
}

std::string quadsum_text(const CoinCache::QuadSumEntry& e) {
    return repr(e.r2) + ',' + repr(e.trend) + ',' + repr(e.trend2) + ',' + std::to_string(e.len) + ',' +
           repr(e.curvature);
}

std::uint64_t mix(std::uint64_t x) noexcept {
    // splitmix64 finaliser: every input bit reaches the low bits that pick the bucket.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

struct WinKey {
    std::int64_t ts;
    std::int64_t len;
    bool operator==(const WinKey&) const = default;
};
struct SumKey {
    std::int64_t ts;
    std::int64_t len_min;
    std::int64_t len_max;
    bool operator==(const SumKey&) const = default;
};
struct KeyHash {
    std::size_t operator()(const WinKey& k) const noexcept {
        return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(k.ts) ^ mix(static_cast<std::uint64_t>(k.len))));
    }
    std::size_t operator()(const SumKey& k) const noexcept {
        return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(k.ts) ^
                                            mix(static_cast<std::uint64_t>(k.len_min) ^
                                                mix(static_cast<std::uint64_t>(k.len_max)))));
    }
    // Every search looks its key up, and asks ahead for the next: each field is spread by an odd
    // constant of its own (products that do not wait for each other), then all are mixed once.
    std::size_t operator()(const CoinCache::LinSearchKey& k) const noexcept {
        const auto u = [](std::int64_t f) { return static_cast<std::uint64_t>(f); };
        const std::uint64_t h = (u(k.ts_first) * 0x9e3779b97f4a7c15ULL) ^ (u(k.len_first) * 0xc2b2ae3d27d4eb4fULL) ^
                                (u(k.ts_last) * 0x165667b19e3779f9ULL) ^ (u(k.len_last) * 0xd6e8feb86659fd93ULL) ^
                                (u(k.step) * 0xff51afd7ed558ccdULL) ^ (u(k.fields) * 0xc4ceb9fe1a85ec53ULL);
        return static_cast<std::size_t>(mix(h));
    }
};
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// A sequence in chunks of a fixed size that one thread appends to while others read it: growing
// it never moves or copies what it holds, and an entry appended is written before its position
// is handed out (by the size, and by the index slot that names it), so readers never meet an
// entry being written. Only a full directory of chunks moves (`needs_move()`), which the caller
// does while no reader is inside.
template <class T>
class ChunkedVector {
public:
    ChunkedVector() = default;
    ChunkedVector(const ChunkedVector& other) {
        const std::size_t n = other.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (needs_move()) move_directory();
            emplace_back(other[i]);
        }
    }
    ChunkedVector& operator=(const ChunkedVector&) = delete;

    std::size_t size() const noexcept { return size_.load(std::memory_order_acquire); }
    const T& operator[](std::size_t i) const noexcept { return dir_[i / kChunk].get()[i % kChunk]; }
    T& operator[](std::size_t i) noexcept { return dir_[i / kChunk].get()[i % kChunk]; }
    T& back() noexcept { return (*this)[size() - 1]; }

    // Whether the next append must move the directory of chunks.
    bool needs_move() const noexcept {
        const std::size_t n = size_.load(std::memory_order_relaxed);
        return n == chunks_ * kChunk && chunks_ == dir_size_;
    }
    // Moves the directory into one twice as large (no reader may be inside).
    void move_directory() {
        const std::size_t larger = std::max<std::size_t>(8, dir_size_ * 2);
        auto dir = std::make_unique<Chunk[]>(larger);
        for (std::size_t c = 0; c < chunks_; ++c) dir[c] = std::move(dir_[c]);
        dir_ = std::move(dir);
        dir_size_ = larger;
    }
    // Appends at the end (the directory must not need a move): the entry is whole before the
    // size that includes it is seen.
    template <class... Args>
    void emplace_back(Args&&... args) {
        const std::size_t n = size_.load(std::memory_order_relaxed);
        if (n == chunks_ * kChunk) dir_[chunks_++] = Chunk(std::allocator<T>().allocate(kChunk));
        std::construct_at(&(*this)[n], std::forward<Args>(args)...);
        size_.store(n + 1, std::memory_order_release);
    }
    // Drops every entry (no reader may be inside).
    void clear() noexcept {
        dir_.reset();
        dir_size_ = 0;
        chunks_ = 0;
        size_.store(0, std::memory_order_release);
    }
    // Drops the last entry (no reader may be inside).
    void pop_back() noexcept { size_.store(size_.load(std::memory_order_relaxed) - 1, std::memory_order_release); }

private:
    static constexpr std::size_t kChunk = 1024;
    // A chunk's memory, of which only the entries below the size are made (and touched): a small
    // table costs the memory it uses. Entries need no destruction.
    static_assert(std::is_trivially_destructible_v<T>);
    struct FreeChunk {
        void operator()(T* chunk) const noexcept { std::allocator<T>().deallocate(chunk, kChunk); }
    };
    using Chunk = std::unique_ptr<T, FreeChunk>;
    std::unique_ptr<Chunk[]> dir_;
    std::size_t dir_size_ = 0;  // places in the directory
    // Written at every append: on a cache line of their own, apart from the directory and from
    // what follows the sequence, which every lookup of every thread reads. (On one line with
    // them, each append by one thread would take that line from the caches of all the others.)
    alignas(64) std::size_t chunks_ = 0;  // chunks allocated
    std::atomic<std::size_t> size_{0};
};

// Entries under number keys in the order of storing, found through a flat hash index: open
// addressing with linear probing over slots of 8 bytes (the entry's position and 32 bits of
// its key's hash), at most half of them used. A lookup reads one slot, most often, and the
// entry; prefetch() starts loading the slot of a key that a lookup will ask for soon, so the
// lookups of one search wait for memory side by side.
//
// Order: a new key goes to the end, a stored key keeps its place; erasing moves the last entry
// into the place of the erased one.
//
// Threads: one writer at a time. Lookups may run while the writer appends a new key
// (`appends_alone()`): the entry is written first and its slot is published after it. Everything
// else (a stored key's new value, an erasure, a growth of the index or of the chunk directory)
// changes what a lookup may be reading, and is done while no lookup is inside.
template <class Key, class Value>
class OrderedTable {
    // A slot: the entry's position + 1 in the low half (0: a free slot), the high half of the
    // key's hash in the high half.
    using Slot = std::atomic<std::uint64_t>;

public:
    OrderedTable() = default;
    OrderedTable(const OrderedTable& other) : entries_(other.entries_) {
        if (other.capacity_ != 0) adopt(index_with(other.capacity_));
    }
    OrderedTable& operator=(const OrderedTable&) = delete;

    std::size_t size() const noexcept { return entries_.size(); }
    const std::pair<Key, Value>& at_position(std::size_t i) const { return entries_[i]; }

    // Inlined: a call of it returns nothing and has no effect the compiler would keep.
    [[gnu::always_inline]] inline void prefetch(const Key& key) const noexcept {
        if (capacity_ == 0) return;
        __builtin_prefetch(slots_.get() + (KeyHash()(key) & mask_), 0, 3);
    }

    // Starts loading the entry that a lookup of `key` compares first: worth it when the slot's
    // line has been loaded before (prefetch()), so that finding it does not wait for memory.
    void prefetch_entry(const Key& key) const noexcept {
        const std::size_t hash = KeyHash()(key);
        const std::uint32_t tag = tag_of(hash);
        const std::size_t slot = probe(hash, [&](std::uint64_t s) { return tag_in(s) == tag; });
        if (slot != kNone)
            __builtin_prefetch(&entries_[index_of(slots_[slot].load(std::memory_order_acquire)) - 1], 0, 3);
    }

    const Value* find(const Key& key) const noexcept {
        const std::size_t slot = find_slot(key, KeyHash()(key));
        return slot == kNone ? nullptr : &entries_[index_of(slots_[slot].load(std::memory_order_acquire)) - 1].second;
    }

    // Appends `key`, which appends_alone() has found to be new.
    void append_new(const Key& key, const Value& value) {
        entries_.emplace_back(key, value);
        place(KeyHash()(key), static_cast<std::uint32_t>(entries_.size()));
    }

    // Whether storing `key` only appends a new entry, which lookups may run beside.
    bool appends_alone(const Key& key) const noexcept {
        if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return false;  // refused below
        if (2 * (entries_.size() + 1) > capacity_ || entries_.needs_move()) return false;
        return find_slot(key, KeyHash()(key)) == kNone;
    }

    // Whether a new key would first grow the index.
    bool index_full() const noexcept { return 2 * (entries_.size() + 1) > capacity_; }

    // The index grown for one more key: made by the writer while lookups go on in the present
    // index (no entry is added meanwhile), and taken in by adopt() while no lookup is inside.
    struct Index {
        std::unique_ptr<Slot[]> slots;
        std::size_t capacity = 0;
    };
    Index grown_index() const { return index_with(std::max<std::size_t>(16, capacity_ * 2)); }
    void adopt(Index&& index) noexcept {
        slots_ = std::move(index.slots);
        capacity_ = index.capacity;
        mask_ = capacity_ - 1;
    }

    void insert_or_assign(const Key& key, const Value& value) {
        const std::size_t hash = KeyHash()(key);
        if (const std::size_t slot = find_slot(key, hash); slot != kNone) {
            entries_[index_of(slots_[slot].load(std::memory_order_relaxed)) - 1].second = value;
            return;
        }
        if (entries_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
            throw std::length_error("trend cache: too many entries");
        if (2 * (entries_.size() + 1) > capacity_) grow();
        if (entries_.needs_move()) entries_.move_directory();
        entries_.emplace_back(key, value);
        place(hash, static_cast<std::uint32_t>(entries_.size()));
    }

    // Drops every entry and the index (no reader may be inside).
    void clear() noexcept {
        entries_.clear();
        slots_.reset();
        capacity_ = 0;
        mask_ = 0;
    }

    std::size_t unordered_erase(const Key& key) {
        const std::size_t slot = find_slot(key, KeyHash()(key));
        if (slot == kNone) return 0;
        const std::uint32_t index = index_of(slots_[slot].load(std::memory_order_relaxed));
        remove_slot(slot);
        if (index != entries_.size()) {
            // The last entry takes the erased one's place.
            const std::size_t last = find_slot(entries_.back().first, KeyHash()(entries_.back().first));
            slots_[last].store(pack(index, tag_of(KeyHash()(entries_.back().first))), std::memory_order_relaxed);
            entries_[index - 1] = std::move(entries_.back());
        }
        entries_.pop_back();
        return 1;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static std::uint32_t tag_of(std::size_t hash) noexcept { return static_cast<std::uint32_t>(hash >> 32); }
    static std::uint64_t pack(std::uint32_t index, std::uint32_t tag) noexcept {
        return (static_cast<std::uint64_t>(tag) << 32) | index;
    }
    static std::uint32_t index_of(std::uint64_t slot) noexcept { return static_cast<std::uint32_t>(slot); }

    static std::uint32_t tag_in(std::uint64_t slot) noexcept { return static_cast<std::uint32_t>(slot >> 32); }

    // The first slot of the probe run of `hash` that `matches`, or kNone when the run ends first.
    template <class Matches>
    std::size_t probe(std::size_t hash, Matches matches) const noexcept {
        if (capacity_ == 0) return kNone;
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const std::uint64_t s = slots_[at].load(std::memory_order_acquire);
            if (index_of(s) == 0) return kNone;
            if (matches(s)) return at;
        }
    }

    std::size_t find_slot(const Key& key, std::size_t hash) const noexcept {
        const std::uint32_t tag = tag_of(hash);
        return probe(hash, [&](std::uint64_t s) { return tag_in(s) == tag && entries_[index_of(s) - 1].first == key; });
    }

    // Publishes the entry at `index` (written before) in a free slot of its probe run.
    void place(std::size_t hash, std::uint32_t index) noexcept { place_in(slots_.get(), mask_, hash, index); }
    static void place_in(Slot* slots, std::size_t mask, std::size_t hash, std::uint32_t index) noexcept {
        std::size_t at = hash & mask;
        while (index_of(slots[at].load(std::memory_order_relaxed)) != 0) at = (at + 1) & mask;
        slots[at].store(pack(index, tag_of(hash)), std::memory_order_release);
    }

    // Frees a slot, moving later slots of the probe run back so that no lookup stops early.
    void remove_slot(std::size_t hole) noexcept {
        for (std::size_t at = (hole + 1) & mask_; index_of(slots_[at].load(std::memory_order_relaxed)) != 0;
             at = (at + 1) & mask_) {
            const std::uint64_t s = slots_[at].load(std::memory_order_relaxed);
            const std::size_t home = KeyHash()(entries_[index_of(s) - 1].first) & mask_;
            // The slot may move to the hole when its home does not lie in (hole, at].
            if (((at - home) & mask_) >= ((at - hole) & mask_)) {
                slots_[hole].store(s, std::memory_order_relaxed);
                hole = at;
            }
        }
        slots_[hole].store(0, std::memory_order_relaxed);
    }

    // An index of `capacity` slots (a power of two) that holds every entry.
    Index index_with(std::size_t capacity) const {
        Index index;
        index.capacity = capacity;
        index.slots = std::make_unique<Slot[]>(capacity);
        for (std::size_t i = 0; i < capacity; ++i) index.slots[i].store(0, std::memory_order_relaxed);
        for (std::size_t i = 0; i < entries_.size(); ++i)
            place_in(index.slots.get(), capacity - 1, KeyHash()(entries_[i].first), static_cast<std::uint32_t>(i + 1));
        return index;
    }

    void grow() { adopt(grown_index()); }

    ChunkedVector<std::pair<Key, Value>> entries_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t mask_ = 0;
};
}  // namespace

namespace {

template <class Entry>
bool same_fields(const Entry& a, const Entry& b) noexcept {
    return a.n == b.n && std::memcmp(a.v.data(), b.v.data(), a.n * sizeof(double)) == 0;
}

}  // namespace

bool same_numbers(const CoinCache::LinEntry& a, const CoinCache::LinEntry& b) noexcept { return same_fields(a, b); }

bool same_numbers(const CoinCache::QuadEntry& a, const CoinCache::QuadEntry& b) noexcept { return same_fields(a, b); }

bool same_numbers(const CoinCache::QuadSumEntry& a, const CoinCache::QuadSumEntry& b) noexcept {
    const double x[4] = {a.r2, a.trend, a.trend2, a.curvature}, y[4] = {b.r2, b.trend, b.trend2, b.curvature};
    return a.len == b.len && std::memcmp(x, y, sizeof x) == 0;
}

struct CoinCache::Store {
    // Lookups hold `mutex` shared; a change that a lookup must not meet holds it exclusively. It
    // stands on cache lines of its own: every lookup of every thread writes it (each thread a line
    // of its own), while the tables' own fields are mostly only read.
    alignas(64) mutable SlotSharedMutex mutex;
    // Every change holds `writing` (one writer at a time, beside the lookups), and `mutex` as
    // well unless it only appends a new key (store()).
    alignas(64) mutable SpinMutex writing;
    // Writers done so far: counted under `writing`, read by searches without it.
    alignas(64) std::atomic<std::uint64_t> stores{0};
    // Changes that forget the search results so far (forget_searches()): advanced under `writing`
    // and `mutex` held exclusively, so it is read under either. A search reads it beside its
    // windows and stores its result only while it is unchanged. On the line of `stores`, which a
    // search that may store reads at the same point: the lookups touch no line more for it.
    std::uint64_t generation = 0;
    alignas(64) OrderedTable<WinKey, LinEntry> lin;
    OrderedTable<WinKey, QuadEntry> quad;
    OrderedTable<SumKey, QuadSumEntry> quadsum;
    tsl::ordered_map<std::string, std::string, TextHash, TextEqual> text;
    // Results of linear searches whose every window `lin` holds, while it holds only numbers.
    // A result stands while the windows it read keep their numbers: a change of `lin` or of the
    // texts other than a new key forgets them all (forget_searches(), under `mutex`), and a
    // result read from windows before such a change is not stored after it (store_linsearch()).
    OrderedTable<CoinCache::LinSearchKey, LinSearchEntry> linsearch;

    Store() = default;
    // The entries of `other`, which the caller keeps locked; the search results are not copied.
    Store(const Store& other) : lin(other.lin), quad(other.quad), quadsum(other.quadsum), text(other.text) {}

    // Held exclusively, under `writing`: no lookup is inside. Also tells the searches that have
    // read windows before it (and store their results after it) that those windows may have
    // changed.
    void forget_searches() noexcept {
        ++generation;
        if (linsearch.size() != 0) linsearch.clear();
    }

    std::size_t size() const noexcept { return lin.size() + quad.size() + quadsum.size() + text.size(); }

    const LinEntry* find_lin(std::int64_t ts, std::int64_t len) const noexcept {
        return lin.find(WinKey{ts, len});
    }
    const QuadEntry* find_quad(std::int64_t ts, std::int64_t len) const noexcept {
        return quad.find(WinKey{ts, len});
    }
    const QuadSumEntry* find_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max) const noexcept {
        return quadsum.find(SumKey{ts, len_min, len_max});
    }
    const std::string* text_entry(std::string_view key) const {
        const auto it = text.find(key);
        return it == text.end() ? nullptr : &it->second;
    }

    // Stores under `writing`, replacing an entry of the same key in either form: a new key is
    // appended beside the lookups; anything else waits until no lookup is inside.
    template <class Table, class Key, class Value, class TextKey>
    void store(Table& table, const Key& key, const Value& value, TextKey text_key) {
        if (text.empty()) {
            if (table.appends_alone(key)) {
                table.append_new(key, value);
                return;
            }
            // The very numbers held already (another thread stored them): nothing would change.
            const Value* held = table.find(key);
            if (held && same_numbers(*held, value)) return;
            if (!held) {
                add_new(table, key, value);
                return;
            }
        }
        const std::unique_lock lock(mutex);
        table.insert_or_assign(key, value);
        if (!text.empty()) text.unordered_erase(text_key());
        forget_searches();
    }
    // A new key that the table cannot take beside the lookups (its index is full, or its chunk
    // directory must move): a larger index is made beside them, and taken in with the key only
    // while none is inside. Nothing held changes, so no search result is forgotten.
    template <class Table, class Key, class Value>
    void add_new(Table& table, const Key& key, const Value& value) {
        std::optional<typename Table::Index> index;
        if (table.index_full()) index = table.grown_index();
        const std::unique_lock lock(mutex);
        if (index) table.adopt(std::move(*index));
        table.insert_or_assign(key, value);
    }
    // Under `writing`. `generation_read`: the generation beside the windows the result was read
    // from; a change since (by any thread, or by this Writer: its kept entries, its windows)
    // may have replaced or erased one of them, and the result is not kept.
    void store_linsearch(const LinSearchKey& key, const LinSearchEntry& entry, std::uint64_t generation_read) {
        if (!text.empty() || generation != generation_read) return;
        if (linsearch.appends_alone(key)) {
            linsearch.append_new(key, entry);
            return;
        }
        if (linsearch.find(key)) return;  // read from the same entries: the same result
        add_new(linsearch, key, entry);
    }
    void store_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry) {
        if (entry.n < 1 || entry.n > entry.v.size()) throw std::invalid_argument("CoinCache: linear entry of no fields");
        store(lin, WinKey{ts, len}, entry, [&] { return lin_key(ts, len); });
    }
    void store_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry) {
        if (entry.n < 1 || entry.n > entry.v.size())
            throw std::invalid_argument("CoinCache: quadratic entry of no fields");
        store(quad, WinKey{ts, len}, entry, [&] { return quad_key(ts, len); });
    }
    void store_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max, const QuadSumEntry& entry) {
        store(quadsum, SumKey{ts, len_min, len_max}, entry, [&] { return quadsum_key(ts, len_min, len_max); });
    }

    bool contains(const ParsedKey& k, std::string_view key) const {
        switch (k.kind) {
            case KeyKind::lin:
                if (find_lin(k.f[0], k.f[1])) return true;
                break;
            case KeyKind::quad:
                if (find_quad(k.f[0], k.f[1])) return true;
                break;
            case KeyKind::quadsum:
                if (find_quadsum(k.f[0], k.f[1], k.f[2])) return true;
                break;
            case KeyKind::other:
                break;
        }
        return text_entry(key) != nullptr;
    }

    std::size_t erase_numbers(const ParsedKey& k) {
        switch (k.kind) {
            case KeyKind::lin: return lin.unordered_erase(WinKey{k.f[0], k.f[1]});
            case KeyKind::quad: return quad.unordered_erase(WinKey{k.f[0], k.f[1]});
            case KeyKind::quadsum: return quadsum.unordered_erase(SumKey{k.f[0], k.f[1], k.f[2]});
            case KeyKind::other: break;
        }
        return 0;
    }
};

CoinCache::CoinCache() : store_(std::make_shared<Store>()) {}

CoinCache::CoinCache(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) : CoinCache() {
    for (const auto& [key, value] : entries) insert_or_assign(key, value);
}

CoinCache::CoinCache(const CoinCache& other) {
    const std::lock_guard writing(other.store_->writing);
    store_ = std::make_shared<Store>(*other.store_);
}

CoinCache& CoinCache::operator=(const CoinCache& other) {
    if (this != &other) *this = CoinCache(other);
    return *this;
}

CoinCache::CoinCache(CoinCache&& other) : store_(std::exchange(other.store_, std::make_shared<Store>())) {}

CoinCache& CoinCache::operator=(CoinCache&& other) {
    if (this != &other) store_ = std::exchange(other.store_, std::make_shared<Store>());
    return *this;
}

CoinCache::~CoinCache() = default;

CoinCache CoinCache::share() const {
    CoinCache out;
    out.store_ = store_;
    return out;
}

// ---- Numbers ----

CoinCache::Reader::Reader(const CoinCache& cache) : lock_(cache.store_->mutex), store_(cache.store_.get()) {}

const CoinCache::LinEntry* CoinCache::Reader::find_lin(std::int64_t ts, std::int64_t len) const noexcept {
    return store_->find_lin(ts, len);
}

const CoinCache::QuadEntry* CoinCache::Reader::find_quad(std::int64_t ts, std::int64_t len) const noexcept {
    return store_->find_quad(ts, len);
}

const CoinCache::QuadSumEntry* CoinCache::Reader::find_quadsum(std::int64_t ts, std::int64_t len_min,
                                                               std::int64_t len_max) const noexcept {
    return store_->find_quadsum(ts, len_min, len_max);
}

void CoinCache::Reader::prefetch_lin(std::int64_t ts, std::int64_t len) const noexcept {
    store_->lin.prefetch(WinKey{ts, len});
}

void CoinCache::Reader::prefetch_quad(std::int64_t ts, std::int64_t len) const noexcept {
    store_->quad.prefetch(WinKey{ts, len});
}

const CoinCache::LinSearchEntry* CoinCache::Reader::find_linsearch(const LinSearchKey& key) const noexcept {
    return store_->linsearch.find(key);
}

void CoinCache::Reader::prefetch_linsearch(const LinSearchKey& key) const noexcept { store_->linsearch.prefetch(key); }

void CoinCache::Reader::prefetch_linsearch_entry(const LinSearchKey& key) const noexcept {
    store_->linsearch.prefetch_entry(key);
}

bool CoinCache::Reader::has_text_entries() const noexcept { return !store_->text.empty(); }

std::uint64_t CoinCache::Reader::stores() const noexcept { return store_->stores.load(std::memory_order_relaxed); }

std::uint64_t CoinCache::Reader::generation() const noexcept { return store_->generation; }

std::uint64_t CoinCache::stores() const noexcept { return store_->stores.load(std::memory_order_acquire); }

const std::string* CoinCache::Reader::text_entry(std::string_view key) const { return store_->text_entry(key); }

namespace {

// An entry kept back by a thread (CoinCache::keep_lin ...): its key's numbers and its value.
struct KeptEntry {
    std::int64_t f[3] = {0, 0, 0};
    std::variant<CoinCache::LinEntry, CoinCache::QuadEntry, CoinCache::QuadSumEntry> value;
};

// A thread's kept entries for one cache's entries; the cache's entries live while they wait.
template <class Store>
struct Kept {
    std::shared_ptr<Store> store;
    std::vector<KeptEntry> entries;
};

// A thread that keeps this many entries for one cache waits to store them.
constexpr std::size_t kMostKept = 4096;

}  // namespace

struct CoinCache::KeptList {
    std::vector<Kept<Store>> lists;
    // The memory of a list stored and emptied, for the next list: a thread keeps entries back
    // again and again while others store.
    std::vector<KeptEntry> spare;

    KeptList() = default;
    KeptList(const KeptList&) = delete;
    KeptList& operator=(const KeptList&) = delete;
    // A thread that ends stores what it still keeps.
    ~KeptList() {
        try {
            store_kept();
        } catch (...) {
        }
    }

    // This thread's list: one per thread, empty but for the times another thread was storing.
    static KeptList& of_this_thread() { return thread_owned<KeptList>(); }
    // Keeps `entry` back for the entries of `cache`; with too many kept waits and stores them.
    static void keep(CoinCache& cache, const KeptEntry& entry) {
        KeptList& kept = of_this_thread();
        std::vector<KeptEntry>* entries = nullptr;
        for (Kept<Store>& k : kept.lists)
            if (k.store == cache.store_) entries = &k.entries;
        if (!entries) entries = &kept.lists.emplace_back(Kept<Store>{cache.store_, std::move(kept.spare)}).entries;
        entries->push_back(entry);
        if (entries->size() >= kMostKept) cache.write();  // takes them in
    }
};

CoinCache::Writer::Writer(Store& store) : lock_(store.writing), store_(&store) { store_kept(); }

CoinCache::Writer::Writer(Store& store, std::try_to_lock_t) : lock_(store.writing, std::try_to_lock), store_(&store) {
    if (lock_.owns_lock()) store_kept();
}

void CoinCache::Writer::store_kept() {
    KeptList& kept = KeptList::of_this_thread();
    if (kept.lists.empty()) return;
    for (auto it = kept.lists.begin(); it != kept.lists.end(); ++it) {
        if (it->store.get() != store_) continue;
        // Taken out first: a store that fails leaves no entry to be stored twice.
        std::vector<KeptEntry> entries = std::move(it->entries);
        kept.lists.erase(it);
        for (const KeptEntry& e : entries) {
            if (const LinEntry* lin = std::get_if<LinEntry>(&e.value))
                store_->store_lin(e.f[0], e.f[1], *lin);
            else if (const QuadEntry* quad = std::get_if<QuadEntry>(&e.value))
                store_->store_quad(e.f[0], e.f[1], *quad);
            else
                store_->store_quadsum(e.f[0], e.f[1], e.f[2], std::get<QuadSumEntry>(e.value));
        }
        entries.clear();
        if (entries.capacity() > kept.spare.capacity()) kept.spare = std::move(entries);
        return;
    }
}

std::optional<CoinCache::Writer> CoinCache::try_write() {
    Writer writer(*store_, std::try_to_lock);
    if (!writer.lock_.owns_lock()) return std::nullopt;
    return std::optional<Writer>(std::move(writer));
}

void CoinCache::keep_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry) {
    KeptList::keep(*this, {{ts, len, 0}, entry});
}

void CoinCache::keep_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry) {
    KeptList::keep(*this, {{ts, len, 0}, entry});
}

void CoinCache::keep_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max, const QuadSumEntry& entry) {
    KeptList::keep(*this, {{ts, len_min, len_max}, entry});
}

void CoinCache::store_kept() {
    KeptList& kept = KeptList::of_this_thread();
    while (!kept.lists.empty()) {
        const std::shared_ptr<Store> store = kept.lists.front().store;  // lives while its entries go in
        const Writer writer(*store);                                    // takes them in
    }
}

CoinCache::Writer::~Writer() {
    // Counted once its entries are all in: a search that sees the count sees them.
    if (lock_.owns_lock()) store_->stores.fetch_add(1, std::memory_order_release);
}

void CoinCache::Writer::prefetch_lin(std::int64_t ts, std::int64_t len) const noexcept {
    store_->lin.prefetch(WinKey{ts, len});
}

void CoinCache::Writer::prefetch_quad(std::int64_t ts, std::int64_t len) const noexcept {
    store_->quad.prefetch(WinKey{ts, len});
}

void CoinCache::Writer::store_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry) {
    store_->store_lin(ts, len, entry);
}

void CoinCache::Writer::store_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry) {
    store_->store_quad(ts, len, entry);
}

void CoinCache::Writer::store_linsearch(const LinSearchKey& key, const LinSearchEntry& entry,
                                        std::uint64_t generation) {
    store_->store_linsearch(key, entry, generation);
}

void CoinCache::Writer::store_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max,
                                      const QuadSumEntry& entry) {
    store_->store_quadsum(ts, len_min, len_max, entry);
}

std::optional<CoinCache::LinEntry> CoinCache::find_lin(std::int64_t ts, std::int64_t len) const {
    const Reader reader = read();
    const LinEntry* e = reader.find_lin(ts, len);
    return e ? std::optional(*e) : std::nullopt;
}

std::optional<CoinCache::QuadEntry> CoinCache::find_quad(std::int64_t ts, std::int64_t len) const {
    const Reader reader = read();
    const QuadEntry* e = reader.find_quad(ts, len);
    return e ? std::optional(*e) : std::nullopt;
}

std::optional<CoinCache::QuadSumEntry> CoinCache::find_quadsum(std::int64_t ts, std::int64_t len_min,
                                                               std::int64_t len_max) const {
    const Reader reader = read();
    const QuadSumEntry* e = reader.find_quadsum(ts, len_min, len_max);
    return e ? std::optional(*e) : std::nullopt;
}

bool CoinCache::has_text_entries() const { return read().has_text_entries(); }

std::optional<std::string> CoinCache::text_entry(std::string_view key) const {
    const Reader reader = read();
    const std::string* text = reader.text_entry(key);
    return text ? std::optional(*text) : std::nullopt;
}

void CoinCache::store_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry) { write().store_lin(ts, len, entry); }

void CoinCache::store_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry) {
    write().store_quad(ts, len, entry);
}

void CoinCache::store_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max,
                              const QuadSumEntry& entry) {
    write().store_quadsum(ts, len_min, len_max, entry);
}

std::string CoinCache::lin_key(std::int64_t ts, std::int64_t len) {
    return "l_" + std::to_string(ts) + '_' + std::to_string(len);
}

std::string CoinCache::quad_key(std::int64_t ts, std::int64_t len) {
    return "q_" + std::to_string(ts) + '_' + std::to_string(len);
}

std::string CoinCache::quadsum_key(std::int64_t ts, std::int64_t len_min, std::int64_t len_max) {
    return "qs_" + std::to_string(ts) + '_' + std::to_string(len_min) + '_' + std::to_string(len_max);
}

// ---- Texts ----

std::size_t CoinCache::size() const {
    std::shared_lock lock(store_->mutex);
    return store_->size();
}

bool CoinCache::contains(std::string_view key) const {
    const ParsedKey k = parse_key(key);
    std::shared_lock lock(store_->mutex);
    return store_->contains(k, key);
}

std::string CoinCache::at(std::string_view key) const {
    const ParsedKey k = parse_key(key);
    std::shared_lock lock(store_->mutex);
    const Store& st = *store_;
    switch (k.kind) {
        case KeyKind::lin:
            if (const LinEntry* e = st.find_lin(k.f[0], k.f[1])) return join_numbers(e->v.data(), e->n);
            break;
        case KeyKind::quad:
            if (const QuadEntry* e = st.find_quad(k.f[0], k.f[1])) return join_numbers(e->v.data(), e->n);
            break;
        case KeyKind::quadsum:
            if (const QuadSumEntry* e = st.find_quadsum(k.f[0], k.f[1], k.f[2])) return quadsum_text(*e);
            break;
        case KeyKind::other:
            break;
    }
    if (const std::string* text = st.text_entry(key)) return *text;
    throw std::out_of_range("trend cache: no entry '" + std::string(key) + "'");
}

std::size_t CoinCache::erase(std::string_view key) {
    const ParsedKey k = parse_key(key);
    const std::lock_guard writing(store_->writing);
    const std::unique_lock lock(store_->mutex);
    Store& st = *store_;
    st.forget_searches();
    if (st.erase_numbers(k) == 1) return 1;
    const auto it = st.text.find(key);
    if (it == st.text.end()) return 0;
    st.text.unordered_erase(it);
    return 1;
}

bool operator==(const CoinCache& a, const CoinCache& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a)
        if (!b.contains(key) || b.at(key) != value) return false;
    return true;
}

void CoinCache::insert_or_assign(std::string_view key, std::string_view value) {
    const ParsedKey k = parse_key(key);
    std::size_t n = 0;
    switch (k.kind) {
        case KeyKind::lin: {
            LinEntry e;
            if (canonical_numbers(value, e.v, n)) {
                e.n = static_cast<std::uint8_t>(n);
                store_lin(k.f[0], k.f[1], e);
                return;
            }
            break;
        }
        case KeyKind::quad: {
            QuadEntry e;
            if (canonical_numbers(value, e.v, n)) {
                e.n = static_cast<std::uint8_t>(n);
                store_quad(k.f[0], k.f[1], e);
                return;
            }
            break;
        }
        case KeyKind::quadsum: {
            QuadSumEntry e;
            if (canonical_quadsum(value, e)) {
                store_quadsum(k.f[0], k.f[1], k.f[2], e);
                return;
            }
            break;
        }
        case KeyKind::other:
            break;
    }
    const std::lock_guard writing(store_->writing);
    const std::unique_lock lock(store_->mutex);
    store_->forget_searches();
    store_->erase_numbers(k);
    store_->text.insert_or_assign(std::string(key), std::string(value));
}

// ---- Iteration ----

CoinCache::const_iterator::const_iterator(const CoinCache* cache, int part, std::size_t index)
    : cache_(cache), part_(part), index_(index) {
    settle();
}

void CoinCache::const_iterator::settle() {
    if (part_ >= 4) {
        index_ = 0;
        return;
    }
    const Store& st = *cache_->store_;
    std::shared_lock lock(st.mutex);
    while (part_ < 4) {
        std::size_t count = 0;
        switch (part_) {
            case 0: count = st.lin.size(); break;
            case 1: count = st.quad.size(); break;
            case 2: count = st.quadsum.size(); break;
            default: count = st.text.size(); break;
        }
        if (index_ < count) return;
        ++part_;
        index_ = 0;
    }
    index_ = 0;
}

CoinCache::const_iterator::value_type CoinCache::const_iterator::operator*() const {
    const auto i = static_cast<std::ptrdiff_t>(index_);
    const Store& st = *cache_->store_;
    std::shared_lock lock(st.mutex);
    switch (part_) {
        case 0: {
            if (index_ >= st.lin.size()) break;
            const auto& [k, e] = st.lin.at_position(index_);
            return {lin_key(k.ts, k.len), join_numbers(e.v.data(), e.n)};
        }
        case 1: {
            if (index_ >= st.quad.size()) break;
            const auto& [k, e] = st.quad.at_position(index_);
            return {quad_key(k.ts, k.len), join_numbers(e.v.data(), e.n)};
        }
        case 2: {
            if (index_ >= st.quadsum.size()) break;
            const auto& [k, e] = st.quadsum.at_position(index_);
            return {quadsum_key(k.ts, k.len_min, k.len_max), quadsum_text(e)};
        }
        case 3: {
            if (index_ >= st.text.size()) break;
            const auto& [k, v] = *(st.text.begin() + i);
            return {k, v};
        }
        default:
            break;
    }
    throw std::out_of_range("trend cache: iterator at the end");
}

CoinCache::const_iterator& CoinCache::const_iterator::operator++() {
    ++index_;
    settle();
    return *this;
}

}  // namespace vt
