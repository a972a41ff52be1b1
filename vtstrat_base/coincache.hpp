#pragma once
// vt::CoinCache: one pair's trend cache (coincache). The trend searches keep here the result of
// every regression window they fit and of every quadratic search, under a key that names the
// window by a candle's time stamp, so that a window met again is read instead of fitted again.
//
// Entries, as texts (the form of the backtester's cache files, one "key=value" line each):
//   "l_<ts>_<len>"          one linear window: trend, r2[, curr_y]
//   "q_<ts>_<len>"          one quadratic window: r2, trend, trend2, curvature, a, b, c
//   "qs_<ts>_<min>_<max>"   one quadratic search: r2, trend, trend2, len (whole number), curvature
// Keys hold whole numbers in plain decimal digits, values numbers in their plain text form
// (vt::repr: the shortest text that reads back to the same double), joined by ",".
//
// In memory an entry of one of these forms is kept as numbers under a compact key (a backtest
// keeps millions of them), so the searches look windows up without making any text, and a value
// read back is the very double that was stored. The texts are made only where they are asked for
// (text lookups, iteration for the cache files). An entry that is not in this exact form (a
// hand-edited file, another field count, non-canonical digits, an unknown key) is kept as the
// text it came as and given back unchanged; the searches read it by the text rules.
//
// Beside the entries, and only in memory, the cache keeps the results of linear searches whose
// every window these entries hold (LinSearchKey), while no entry is held as text; any change of
// the entries other than a new key forgets them, and a result read from the entries before such
// a change is not kept after it (Reader::generation()).
//
// Sharing. A CoinCache owns its entries; a copy is a cache of its own with the same entries.
// share() gives another CoinCache on the very same entries, for a strategy on another thread:
// what one of them stores, the others find. Every operation is locked (lookups side by side and
// beside a store that adds a new key, stores one at a time), so shares may be used from several
// threads at once; the searches look up all windows of one search through one Reader and store
// their new entries through one Writer, which takes the lock once per search.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include <tsl/ordered_map.h>  // the entries held as text

#include "vtstrat_base/slotlock.hpp"

namespace vt {

class CoinCache {
    struct Store;  // the entries, their lock and the maps that hold them

public:
    // Numbers of a linear window entry: trend, r2 and, from the MA3 search, curr_y.
    struct LinEntry {
        std::array<double, 3> v{};
        std::uint8_t n = 0;  // fields held, 1 to 3
    };
    // Numbers of a quadratic window entry: r2, trend, trend2, curvature, a, b, c.
    struct QuadEntry {
        std::array<double, 7> v{};
        std::uint8_t n = 0;  // fields held, 1 to 7
    };
    // A quadratic search result.
    struct QuadSumEntry {
        double r2 = 0.0;
        double trend = 0.0;
        double trend2 = 0.0;
        std::int64_t len = 0;
        double curvature = 0.0;
    };

    // A whole linear search over evenly spaced windows, named by its first and its last window,
    // the step between their lengths and the fields it reads of each: these name every window
    // it looks at. Kept in memory only (no text form, not in size() or the iteration).
    struct LinSearchKey {
        std::int64_t ts_first = 0;
        std::int64_t len_first = 0;
        std::int64_t ts_last = 0;
        std::int64_t len_last = 0;
        std::int64_t step = 0;
        std::int64_t fields = 0;
        bool operator==(const LinSearchKey&) const = default;
    };
    // Its result: the window taken (len) and its numbers.
    struct LinSearchEntry {
        double trend = 0.0;
        double r2 = 0.0;
        double curr_y = 0.0;
        std::int64_t len = 0;
    };

    CoinCache();
    // Entries given as texts, as insert_or_assign takes them: {{"l_3600_40", "0.5,0.9,1.0"}, ...}.
    CoinCache(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);
    // A cache of its own with the entries of `other` (not a share).
    CoinCache(const CoinCache& other);
    CoinCache& operator=(const CoinCache& other);
    // Takes over the entries of `other`, and its shares with them; `other` is left empty.
    CoinCache(CoinCache&& other);
    CoinCache& operator=(CoinCache&& other);
    ~CoinCache();

    // Another CoinCache on these very entries.
    CoinCache share() const;
    bool shares_with(const CoinCache& other) const noexcept { return store_ == other.store_; }

    // ---- Numbers (the trend searches) ----
    // Lookups under one lock. The entries it hands out are valid and unchanged while it lives:
    // stores (through any share) that add a new key go on beside it, any other change waits until
    // it is gone, so one thread must not store while it holds one.
    class Reader {
    public:
        // The entry under the key of these numbers when it is held as numbers; nullptr
        // otherwise (no entry, or one held as text).
        const LinEntry* find_lin(std::int64_t ts, std::int64_t len) const noexcept;
        const QuadEntry* find_quad(std::int64_t ts, std::int64_t len) const noexcept;
        const QuadSumEntry* find_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max) const noexcept;
        // Starts loading what a lookup of that key will read, so that the lookups of many keys
        // wait for memory side by side: first every prefetch, then the lookups.
        void prefetch_lin(std::int64_t ts, std::int64_t len) const noexcept;
        void prefetch_quad(std::int64_t ts, std::int64_t len) const noexcept;
        // The result of a linear search whose every window these entries hold, while they are
        // unchanged (any change but a new key forgets every such result); nullptr otherwise.
        const LinSearchEntry* find_linsearch(const LinSearchKey& key) const noexcept;
        // For a search to come: starts loading the index line that find_linsearch of that key
        // reads first, or (once that line is loaded) the entry it names.
        void prefetch_linsearch(const LinSearchKey& key) const noexcept;
        void prefetch_linsearch_entry(const LinSearchKey& key) const noexcept;
        // Whether any entry is held as text; only then can a key of the three forms have one.
        bool has_text_entries() const noexcept;
        // The number of Writers done with these entries so far, read at this call (see stores()):
        // a Writer that only adds new keys goes on beside a Reader, so the number may grow while
        // the Reader lives.
        std::uint64_t stores() const noexcept;
        // The number of changes so far that forgot the search results (every change of the
        // entries but a new key): none comes while a Reader lives, so what it reads and this
        // number belong together. A search gives it to store_linsearch().
        std::uint64_t generation() const noexcept;
        // The entry held as text under `key`, or nullptr.
        const std::string* text_entry(std::string_view key) const;

    private:
        friend class CoinCache;
        explicit Reader(const CoinCache& cache);
        std::shared_lock<SlotSharedMutex> lock_;
        const Store* store_;
    };
    Reader read() const { return Reader(*this); }

    // Stores under one lock (one Writer at a time), each replacing an entry of the same key in
    // either form.
    class Writer {
    public:
        void store_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry);
        void store_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry);
        void store_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max, const QuadSumEntry& entry);
        // Keeps the result of a linear search whose every window these entries hold with the
        // numbers it took, read through a Reader whose generation() was `generation`. Not kept
        // when the entries have changed since (other than by new keys: through any share, or
        // through this Writer, by the entries it stored so far), for one of the windows may then
        // hold other numbers or none; nor while any entry is held as text. One kept under the
        // key already stays.
        void store_linsearch(const LinSearchKey& key, const LinSearchEntry& entry, std::uint64_t generation);
        // Starts loading what a store under that key will read: first every prefetch, then the
        // stores, so that the stores of many keys do not each wait for memory in turn.
        void prefetch_lin(std::int64_t ts, std::int64_t len) const noexcept;
        void prefetch_quad(std::int64_t ts, std::int64_t len) const noexcept;

    private:
        friend class CoinCache;
        explicit Writer(Store& store);
        Writer(Store& store, std::try_to_lock_t);
        void store_kept();  // this thread's entries kept back for these entries (keep_lin ...)

    public:
        Writer(Writer&&) = default;
        Writer& operator=(Writer&&) = delete;
        ~Writer();

    private:
        std::unique_lock<SpinMutex> lock_;
        Store* store_;
    };
    Writer write() { return Writer(*store_); }
    // A Writer when no other thread is storing into these entries at this moment, else none.
    std::optional<Writer> try_write();

    // Entries that this thread keeps back instead of waiting while another thread stores into
    // these entries: they go in first with this thread's next Writer on them, or with
    // store_kept(), in the order they were kept. A thread that keeps many waits and stores them.
    void keep_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry);
    void keep_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry);
    void keep_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max, const QuadSumEntry& entry);
    // Stores every entry this thread has kept back, in whichever caches they belong to (a thread
    // calls it when its run is done, so that what it fitted is in the caches for good).
    static void store_kept();

    // The number of Writers done with these entries so far (through any share), read without the
    // lock: a search that read the entries compares it with its Reader's count to learn whether
    // another thread may have stored the windows it has fitted meanwhile.
    std::uint64_t stores() const noexcept;

    // One lookup or store each, under a lock of its own.
    std::optional<LinEntry> find_lin(std::int64_t ts, std::int64_t len) const;
    std::optional<QuadEntry> find_quad(std::int64_t ts, std::int64_t len) const;
    std::optional<QuadSumEntry> find_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max) const;
    bool has_text_entries() const;
    std::optional<std::string> text_entry(std::string_view key) const;
    void store_lin(std::int64_t ts, std::int64_t len, const LinEntry& entry);
    void store_quad(std::int64_t ts, std::int64_t len, const QuadEntry& entry);
    void store_quadsum(std::int64_t ts, std::int64_t len_min, std::int64_t len_max, const QuadSumEntry& entry);

    // Key texts of the three forms.
    static std::string lin_key(std::int64_t ts, std::int64_t len);
    static std::string quad_key(std::int64_t ts, std::int64_t len);
    static std::string quadsum_key(std::int64_t ts, std::int64_t len_min, std::int64_t len_max);

    // ---- Texts (cache files) ----
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    bool contains(std::string_view key) const;
    std::size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
    // The value text under `key`; std::out_of_range when there is none.
    std::string at(std::string_view key) const;
    // Stores `value` under `key`, replacing an earlier entry (a later line of a file replaces an
    // earlier one). An entry of the forms above is taken as numbers when its text is exactly the
    // text those numbers give back; any other entry is kept as text.
    void insert_or_assign(std::string_view key, std::string_view value);
    // Removes the entry under `key`; the number of entries removed (0 or 1).
    std::size_t erase(std::string_view key);
    // The same entries, compared as texts.
    friend bool operator==(const CoinCache& a, const CoinCache& b);

    // Iteration over the entries as (key, value) texts: the linear windows, the quadratic
    // windows, the quadratic searches and the text entries, each in the order of storing.
    // for (const auto& [key, value] : coincache) ...
    // Each step takes the lock. While shares store, the iteration sees the entries stored before
    // it reached their place (and may miss a text entry that a store replaces meanwhile).
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::pair<std::string, std::string>;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        using pointer = void;

        const_iterator() = default;
        value_type operator*() const;
        const_iterator& operator++();
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const const_iterator& other) const {
            return cache_ == other.cache_ && part_ == other.part_ && index_ == other.index_;
        }

    private:
        friend class CoinCache;
        const_iterator(const CoinCache* cache, int part, std::size_t index);
        void settle();  // moves past exhausted parts

        const CoinCache* cache_ = nullptr;
        int part_ = 4;
        std::size_t index_ = 0;
    };
    const_iterator begin() const { return const_iterator(this, 0, 0); }
    const_iterator end() const { return const_iterator(this, 4, 0); }

private:
    struct KeptList;  // a thread's entries kept back, by cache

    std::shared_ptr<Store> store_;
};

// Whether two entries hold the same numbers, bit for bit: storing one over the other changes
// nothing.
bool same_numbers(const CoinCache::LinEntry& a, const CoinCache::LinEntry& b) noexcept;
bool same_numbers(const CoinCache::QuadEntry& a, const CoinCache::QuadEntry& b) noexcept;
bool same_numbers(const CoinCache::QuadSumEntry& a, const CoinCache::QuadSumEntry& b) noexcept;

}  // namespace vt
