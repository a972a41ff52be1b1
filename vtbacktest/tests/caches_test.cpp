// Strategy cache files: names, saving, loading with and without a time limit, bad lines, names
// that hold no file, and the caches and their records saved as one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"
#include "platform/thread/signalhold.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/tests/helpers.hpp"

// Renames that fail on purpose, as on a failing disk: while `g_failing_from` is 0 or more, the
// rename calls of the process are counted from 0 and the one of that number fails with EIO (with
// `g_failing_on`, every later one too). Otherwise every call is the system's.
namespace {
std::atomic<int> g_failing_from{-1};
std::atomic<bool> g_failing_on{false};
std::atomic<int> g_renames{0};
}  // namespace

// A look at the files before each rename and hard link, while it is set (see
// EachCacheKeepsItsNameAtEveryMomentOfTheSaving), and hard links that fail with the error
// `g_links_fail_with` while it is not 0, as on a file system without them.
namespace {
void (*g_before_rename_or_link)() = nullptr;
std::atomic<int> g_links_fail_with{0};
std::atomic<int> g_links{0};
}  // namespace

extern "C" int link(const char* from, const char* to) {
    using Link = int (*)(const char*, const char*);
    static const Link system_link = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "link"));
    if (g_before_rename_or_link) g_before_rename_or_link();
    g_links.fetch_add(1);
    if (const int error = g_links_fail_with.load(); error != 0) {
        errno = error;
        return -1;
    }
    return system_link(from, to);
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static const Rename system_rename = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    if (g_before_rename_or_link) g_before_rename_or_link();
    const int failing_from = g_failing_from.load();
    if (failing_from >= 0) {
        const int call = g_renames.fetch_add(1);
        if (call == failing_from || (call > failing_from && g_failing_on.load())) {
            errno = EIO;
            return -1;
        }
    }
    return system_rename(from, to);
}

namespace vt {
namespace {

using namespace bttest;

// The renames from here on fail from the one of number `from` (counted from 0): that one alone, or
// with `on` every later one too; until the object ends.
class FailingRenames {
public:
    FailingRenames(int from, bool on) {
        g_renames = 0;
        g_failing_on = on;
        g_failing_from = from;
    }
    ~FailingRenames() { g_failing_from = -1; }
    FailingRenames(const FailingRenames&) = delete;
    FailingRenames& operator=(const FailingRenames&) = delete;
    int calls() const { return g_renames.load(); }
};

constexpr char kSuffix[] = "cache_1h.txt";
constexpr char kFile[] = "cache/ma3_BTC_ETH_cache_1h.txt";

TEST(BtCaches, FileNames) {
    EXPECT_EQ(vt_cachefilepath("cache_1h.txt", "BTC/USDT", "ma3"), "cache/ma3_USDT_BTC_cache_1h.txt");
    EXPECT_EQ(vt_cachefilepath("cache_4h.txt", "ETH/BTC", "quadreg"), "cache/quadreg_BTC_ETH_cache_4h.txt");
    for (const char* bad : {"ETH/USDT", "eth/btc", "../ETH/BTC", "/BTC", "BTC/USDT/BTC"})
        EXPECT_THROW(vt_cachefilepath(kSuffix, bad, "ma3"), PairNameError) << bad;
}

TEST(BtCaches, SavedMapsLoadBack) {
    TempWorkDir dir;
    WholeCache whole = {{"BTC/USDT", {}},
                        {"ETH/BTC", {{"l_1700000000_20", "0.5,0.9,1e-05"}, {"qs_1700003600_10_50", "0.8,1.5,-0.25,30,2.0"}}}};
    std::string out = console_of([&] { vt_saveallcaches(kSuffix, whole, "ma3"); });
    EXPECT_EQ(out, "\nSaving all coin caches ...\n\n");
    EXPECT_TRUE(fs::is_directory("cache"));
    EXPECT_EQ(read_file("cache/ma3_USDT_BTC_cache_1h.txt"), "");
    const std::string text = read_file(kFile);
    EXPECT_TRUE(text == "l_1700000000_20=0.5,0.9,1e-05\nqs_1700003600_10_50=0.8,1.5,-0.25,30,2.0\n" ||
                text == "qs_1700003600_10_50=0.8,1.5,-0.25,30,2.0\nl_1700000000_20=0.5,0.9,1e-05\n")
        << text;

    WholeCache loaded = {{"BTC/USDT", {{"stale", "x"}}}, {"ETH/BTC", {}}};
    out = console_of([&] { vt_loadallcaches(kSuffix, loaded, "ma3", kNoCacheLimit); });
    EXPECT_EQ(out, "\nLoading all coin caches ...\n");
    EXPECT_EQ(loaded, whole);
    // Saving again replaces the files.
    whole["ETH/BTC"].erase("l_1700000000_20");
    console_of([&] { vt_saveallcaches(kSuffix, whole, "ma3"); });
    EXPECT_EQ(read_file(kFile), "qs_1700003600_10_50=0.8,1.5,-0.25,30,2.0\n");
}

TEST(BtCaches, MissingDirectoryOrFileGivesEmptyMaps) {
    TempWorkDir dir;
    WholeCache whole = {{"BTC/USDT", {{"a_1_2", "x"}}}, {"XRP/BTC", {}}};
    const std::string out = console_of([&] { vt_loadallcaches(kSuffix, whole, "new", {1.0, 2.0}); });
    EXPECT_EQ(out, "\nLoading all coin caches ...\n");
    EXPECT_EQ(whole, (WholeCache{{"BTC/USDT", {}}, {"XRP/BTC", {}}}));
}

TEST(BtCaches, TimeLimitKeepsTheIntervalBothEndsIncluded) {
    TempWorkDir dir;
    write_file(kFile, "q_999_5=before\nq_1000_5=start\nq_1500_5=inside\nq_2000_5=end\nq_2001_5=after\n"
                      "qs_2000_10_20=search\nl_-5_3=negative\n");
    CoinCache cache = vt_loadonecache(kFile, {1000, 2000});
    EXPECT_EQ(cache, (CoinCache{{"q_1000_5", "start"}, {"q_1500_5", "inside"}, {"q_2000_5", "end"}, {"qs_2000_10_20", "search"}}));
    // Without a limit every line, whatever the second element says.
    EXPECT_EQ(vt_loadonecache(kFile, {-1, 5}).size(), 7u);
    EXPECT_EQ(vt_loadonecache(kFile, {-1, -1}).at("l_-5_3"), "negative");
}

TEST(BtCaches, BadLinesAreReportedAndSkipped) {
    TempWorkDir dir;
    write_file(kFile, "q_1000_5=a=b\n"    // value up to the second "="
                      "q_1000_6\n"        // no "=" inside the limits: bad
                      "q_5000_6\n"        // no "=" outside the limits: dropped silently
                      "\n"                // empty line: bad
                      "q_1.5_6=x\n"       // time stamp no whole number: bad
                      "q_abc=x\n"         // a word: bad
                      "single=x\n"        // a key of one field: bad
                      "q_1000_7=first\n"
                      "q_1000_7=second\n" // the later line counts
                      "q_ 1200 _8=blanks\n");
    std::string out;
    CoinCache cache;
    out = console_of([&] { cache = vt_loadonecache(kFile, {1000, 2000}); });
    EXPECT_EQ(cache, (CoinCache{{"q_1000_5", "a"}, {"q_1000_7", "second"}, {"q_ 1200 _8", "blanks"}}));
    const std::string head = "\nError reading cache line of file 'cache/ma3_BTC_ETH_cache_1h.txt'\n";
    EXPECT_EQ(out, head + "  line: q_1000_6\n" + head + "  line: \n" + head + "  line: q_1.5_6=x\n" + head +
                       "  line: q_abc=x\n" + head + "  line: single=x\n");
    // The same lines without a limit: the line without "=" outside the limits is bad now too.
    out = console_of([&] { cache = vt_loadonecache(kFile, kNoCacheLimit); });
    EXPECT_NE(out.find("  line: q_5000_6\n"), std::string::npos);
    EXPECT_EQ(cache.size(), 3u);
}

TEST(BtCaches, AnyLineEndLoadsTheSame) {
    TempWorkDir dir;
    const CoinCache expected = {{"l_1_2", "a"}, {"l_3_4", "b"}, {"l_5_6", "c"}};
    for (const char* text : {"l_1_2=a\nl_3_4=b\nl_5_6=c\n", "l_1_2=a\r\nl_3_4=b\r\nl_5_6=c", "l_1_2=a\rl_3_4=b\rl_5_6=c\r"}) {
        write_file(kFile, text);
        EXPECT_EQ(console_of([&] { EXPECT_EQ(vt_loadonecache(kFile, kNoCacheLimit), expected) << text; }), "");
    }
    // A CR LF that falls across the reader's 64 KiB blocks ends one line, not two.
    const std::string first = "l_7_8=" + std::string(65535 - 6, 'x');  // its CR is the block's last byte
    write_file(kFile, first + "\r\nl_9_10=y\r\n");
    std::string out;
    CoinCache cache;
    out = console_of([&] { cache = vt_loadonecache(kFile, kNoCacheLimit); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("l_7_8").size(), 65535u - 6u);
    EXPECT_EQ(cache.at("l_9_10"), "y");
}

TEST(BtCaches, APlainFileNamedCacheMakesSavingFail) {
    TempWorkDir dir;
    write_file("cache", "not a directory");
    EXPECT_THROW(console_of([] { vt_saveallcaches(kSuffix, WholeCache{{"ETH/BTC", {}}}, "ma3"); }), std::runtime_error);
    EXPECT_EQ(read_file("cache"), "not a directory");
    // A name that is no pair of the backtest never becomes a path, and no other file is written.
    TempWorkDir other;
    EXPECT_THROW(console_of([] { vt_saveallcaches(kSuffix, WholeCache{{"../x/BTC", {}}, {"ETH/BTC", {}}}, "ma3"); }),
                 PairNameError);
    EXPECT_FALSE(fs::exists("cache"));
}

// A cache file or a record of candles whose name holds no regular file is refused at once, named
// with what it is: a FIFO would block the reading, a device never end.
TEST(BtCaches, NamesThatHoldNoFileAreRefusedAtOnce) {
    TempWorkDir dir;
    fs::create_directory("cache");
    struct Thing {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* is;
    };
    const Thing things[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO (named pipe)"},
        {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "a character device"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "a directory"},
    };
    for (const Thing& t : things) {
        SCOPED_TRACE(t.what);
        const std::string record = vt_cachecandlespath(kFile);
        t.make(kFile);
        t.make(record);
        const auto started = std::chrono::steady_clock::now();
        for (const std::string& path : {std::string(kFile), record}) {
            try {
                if (path == kFile) vt_loadonecache(path, kNoCacheLimit);
                else vt_loadcachecandles(path);
                ADD_FAILURE() << "no error for " << path;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "cannot read '" + path + "': it is " + t.is + ", not a file");
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        fs::remove(kFile);
        fs::remove(record);
    }
}

// The files of cache/ (by name; a folder by its name alone) and every other file of the working folder
// whose name holds ".tmp".
std::map<std::string, std::string> cache_files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator("."))
        if (const std::string name = e.path().lexically_relative(".").string();
            name.starts_with("cache/") || name.find(".tmp") != std::string::npos)
            out[name] = e.is_regular_file() ? read_file(e.path()) : "";
    return out;
}

// The caches and their records are saved as one: each file is written whole to a temporary file
// first, and only when all of them are complete do they take their names. A failure or a signal
// before that leaves every earlier cache and record as it was, and no temporary file; a pair given
// no record is left without its earlier one.
TEST(BtCaches, CachesAndTheirRecordsAreSavedAsOne) {
    const WholeCache earlier = {{"BTC/USDT", {{"l_1700000000_20", "1.0"}}}, {"ETH/BTC", {{"l_1700000000_20", "2.0"}}}};
    const CacheCandles earlier_btc = {{"data/usdt_btc_1h.csv", 1, 2, 2, 0x1ULL}};
    const CacheCandles earlier_eth = {{"data/btc_eth_1h.csv", 1, 2, 2, 0x2ULL}, earlier_btc.front()};
    WholeCache later = {{"BTC/USDT", {{"l_1700003600_20", "3.0"}}}, {"ETH/BTC", {}}};
    // The second pair's cache is larger than the limit of the failing case lets a file grow.
    for (int k = 0; k < 2000; ++k) later["ETH/BTC"].insert_or_assign(format("l_{}_20", 1700000000 + 3600 * k), "0.5,0.9,1e-05");
    const CacheCandles later_btc = {{"data/usdt_btc_1h.csv", 1, 3, 3, 0x3ULL}};
    const CacheCandles later_eth = {{"data/btc_eth_1h.csv", 1, 3, 3, 0x4ULL}, later_btc.front()};
    const std::map<std::string, const CacheCandles*> earlier_records = {{"BTC/USDT", &earlier_btc},
                                                                        {"ETH/BTC", &earlier_eth}};
    const std::map<std::string, const CacheCandles*> later_records = {{"BTC/USDT", &later_btc},
                                                                      {"ETH/BTC", &later_eth}};
    const std::string btc_record = "cache/ma3_USDT_BTC_cache_1h.txt.candles", eth_record = std::string(kFile) + ".candles";

    struct Case {
        const char* what;
        std::function<void()> save;  // the saving of `later`, with its failure or signal
        bool saved;
    };
    const Case cases[] = {
        {"saved", [&] { console_of([&] { vt_saveallcaches(kSuffix, later, "ma3", later_records); }); }, true},
        {"a file that cannot be written",
         [&] {
             // Room for the first cache, none for the second (the disk is full).
             rlimit before{};
             ::getrlimit(RLIMIT_FSIZE, &before);
             const auto handler = ::signal(SIGXFSZ, SIG_IGN);
             rlimit limit = before;
             limit.rlim_cur = 4096;
             ::setrlimit(RLIMIT_FSIZE, &limit);
             EXPECT_THROW(console_of([&] { vt_saveallcaches(kSuffix, later, "ma3", later_records); }), FileWriteError);
             ::setrlimit(RLIMIT_FSIZE, &before);
             ::signal(SIGXFSZ, handler);
         },
         false},
        {"a signal noted before",
         [&] {
             const CountedSignals counted;
             std::string out;
             {
                 const SignalHold runs;  // as between the sets of an interval
                 ::kill(::getpid(), SIGTERM);
                 out = console_of([&] {
                     try {
                         vt_saveallcaches(kSuffix, later, "ma3", later_records);
                         ADD_FAILURE() << "saved";
                     } catch (const RunInterrupted& e) {
                         EXPECT_EQ(e.signum, SIGTERM);
                     }
                 });
                 EXPECT_EQ(g_signals_raised.load(), 0);
             }
             EXPECT_EQ(g_signals_raised.load(), 1);
             EXPECT_EQ(out, "\nSaving all coin caches ...\n\nSaving the coin caches stopped by SIGTERM: the cache files "
                            "and their records stay as they were.\n");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        console_of([&] { vt_saveallcaches(kSuffix, earlier, "ma3", earlier_records); });
        EXPECT_EQ(read_file(kFile), "l_1700000000_20=2.0\n");
        EXPECT_EQ(vt_loadcachecandles(eth_record), earlier_eth);
        const std::map<std::string, std::string> before = cache_files();
        c.save();
        if (!c.saved) {
            EXPECT_EQ(cache_files(), before);
            continue;
        }
        EXPECT_EQ(read_file("cache/ma3_USDT_BTC_cache_1h.txt"), "l_1700003600_20=3.0\n");
        EXPECT_EQ(vt_loadcachecandles(btc_record), later_btc);
        EXPECT_EQ(vt_loadcachecandles(eth_record), later_eth);
        EXPECT_EQ(vt_loadonecache(kFile, kNoCacheLimit).size(), 2000u);
        EXPECT_EQ(cache_files().size(), 4u) << "no temporary file";
        // Saved without records: the earlier records go, so that the caches are not taken for their candles.
        console_of([&] { vt_saveallcaches(kSuffix, earlier, "ma3"); });
        EXPECT_FALSE(fs::exists(btc_record));
        EXPECT_FALSE(fs::exists(eth_record));
        EXPECT_EQ(read_file(kFile), "l_1700000000_20=2.0\n");
    }
}

// A signal from outside while many caches are saved: whenever it lands, each cache keeps its own
// record (the earlier pair of files or the new one), and no temporary file stays.
TEST(BtCaches, ASignalDuringTheSavingLeavesEachCacheWithItsRecord) {
    TempWorkDir dir;
    WholeCache whole;
    std::map<std::string, CacheCandles> candles;
    std::map<std::string, const CacheCandles*> records;
    const auto fill = [&](const std::string& value, std::uint64_t hash) {
        for (int p = 0; p < 24; ++p) {
            const std::string pair = format("C{}/BTC", p);
            for (int k = 0; k < 500; ++k) whole[pair].insert_or_assign(format("l_{}_20", 1700000000 + 3600 * k), value);
            candles[pair] = {{format("data/btc_c{}_1h.csv", p), 1, 2, 2, hash}};
            records[pair] = &candles[pair];
        }
    };
    fill("earlier", 1);
    console_of([&] { vt_saveallcaches(kSuffix, whole, "ma3", records); });
    fill("later", 2);
    const CountedSignals counted;
    // SIGTERM once the first temporary file of the saving is there.
    std::atomic<bool> saving_done{false};
    std::thread sender([&] {
        while (!saving_done.load()) {
            for (const auto& e : fs::directory_iterator("cache"))
                if (e.path().filename().string().find(".tmp") != std::string::npos) {
                    ::kill(::getpid(), SIGTERM);
                    return;
                }
        }
    });
    console_of([&] {
        try {
            vt_saveallcaches(kSuffix, whole, "ma3", records);
        } catch (const RunInterrupted&) {
        }
    });
    saving_done = true;
    sender.join();
    std::size_t caches = 0;
    for (const auto& e : fs::directory_iterator("cache")) {
        const std::string name = e.path().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
        if (!name.ends_with(".txt")) continue;
        ++caches;
        const std::optional<CacheCandles> record = vt_loadcachecandles(vt_cachecandlespath(name));
        ASSERT_TRUE(record) << name;
        const bool later = (*vt_loadonecache(name, kNoCacheLimit).begin()).second == "later";
        EXPECT_EQ(record->front().hash, later ? 2u : 1u) << name;
    }
    EXPECT_EQ(caches, 24u);
}

// The state of a pair's cache saved with the value "earlier" and the record hash 1, then with
// "later" and 2: "earlier", "later" (cache and record that match), or what is wrong.
std::string state_of(const std::string& pair) {
    const std::string path = vt_cachefilepath(kSuffix, pair, "ma3");
    const bool cache = fs::exists(path);
    std::optional<CacheCandles> record;
    try {
        record = vt_loadcachecandles(vt_cachecandlespath(path));
    } catch (const std::exception& e) {
        return std::string("a record that cannot be read: ") + e.what();
    }
    if (!cache) return record ? "a record without its cache" : "no cache";
    const std::string value = vt_loadonecache(path, kNoCacheLimit).at("l_1700000000_20");
    if (!record) return value + " without a record";
    const std::string recorded = record->front().hash == 1 ? "earlier" : "later";
    return value == recorded ? value : value + " with the record of " + recorded;
}

// The caches of three pairs, each saved with one value and a record of one hash.
struct ThreePairs {
    static inline const std::vector<std::string> pairs = {"BTC/USDT", "ETH/BTC", "XRP/BTC"};
    WholeCache whole;
    std::map<std::string, CacheCandles> candles;
    std::map<std::string, const CacheCandles*> records;

    void fill(const std::string& value, std::uint64_t hash) {
        for (const std::string& pair : pairs) {
            whole[pair] = {{"l_1700000000_20", value}};
            candles[pair] = {{"data/" + pair.substr(0, 3) + ".csv", 1, 2, 2, hash}};
            records[pair] = &candles[pair];
        }
    }
    void save() { vt_saveallcaches(kSuffix, whole, "ma3", records); }
};

// A rename that fails while the caches take their names (an I/O error): the pairs before it are
// saved and the others stay as they were, each cache with the record that matches it; the saving
// ends with the failure, naming the file, and leaves no temporary file. Should the renames that
// put the failing pair's files back fail as well, no record is left that claims a cache it does
// not describe. Every rename of the saving is made to fail in turn.
TEST(BtCaches, ARenameThatFailsLeavesEachCacheWithItsRecord) {
    const std::vector<std::string>& pairs = ThreePairs::pairs;
    ThreePairs saves;
    for (const bool restoring_fails : {false, true}) {
        bool saved = false;
        int failing = 0;
        for (; !saved; ++failing) {
            SCOPED_TRACE(format("rename {} fails{}", failing, restoring_fails ? ", and every one after it" : ""));
            ASSERT_LT(failing, 100);
            TempWorkDir dir;
            saves.fill("earlier", 1);
            console_of([&] { saves.save(); });
            saves.fill("later", 2);
            std::string failure;
            {
                const FailingRenames renames(failing, restoring_fails);
                console_of([&] {
                    try {
                        saves.save();
                        saved = true;
                    } catch (const FileWriteError& e) {
                        failure = e.what();
                    }
                });
            }
            std::vector<std::string> states;
            for (const std::string& pair : pairs) states.push_back(state_of(pair));
            if (saved) {
                EXPECT_EQ(states, std::vector<std::string>(pairs.size(), "later"));
            } else {
                EXPECT_TRUE(failure.starts_with("cannot write 'cache/ma3_") && failure.ends_with(": Input/output error"))
                    << failure;
                // The pairs before the failing one are saved, the others as they were.
                std::size_t k = 0;
                while (k < states.size() && states[k] == "later") ++k;
                for (std::size_t j = k; j < states.size(); ++j) {
                    if (restoring_fails && j == k) {
                        // Its files could not go back: whatever stays, no record claims another cache.
                        EXPECT_TRUE(states[j] == "earlier" || states[j] == "later" || states[j] == "no cache" ||
                                    states[j].ends_with(" without a record") || states[j] == "a record without its cache")
                            << states[j];
                        continue;
                    }
                    EXPECT_EQ(states[j], "earlier") << pairs[j];
                }
            }
            for (const auto& e : fs::directory_iterator("cache"))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        }
        // At least each pair's cache and record took their names by a rename that failed in turn.
        EXPECT_GT(failing, static_cast<int>(2 * pairs.size()));
    }
}

// The names of the caches at every moment of a saving, where a kill (SIGKILL, a power cut) could
// end it: before each rename and hard link it makes, and after the last. Each cache keeps its
// name throughout, holding the earlier cache or the new one, and a record there is that cache's
// (between the renames of its pair there is none). So too on a file system without hard links,
// where the earlier cache is copied aside; a pair that had no cache gets its new one. A hard link
// that fails otherwise (an I/O error) ends the saving with the failure, naming the cache, before
// anything took a name.
TEST(BtCaches, EachCacheKeepsItsNameAtEveryMomentOfTheSaving) {
    const std::vector<std::string>& pairs = ThreePairs::pairs;
    ThreePairs saves;
    // The states of the pairs at each moment.
    static std::vector<std::vector<std::string>> moments;
    const auto look = [] {
        std::vector<std::string>& states = moments.emplace_back();
        for (const std::string& pair : ThreePairs::pairs) states.push_back(state_of(pair));
    };
    struct Case {
        const char* what;
        int link_error;  // of every hard link
        bool earlier_xrp;  // whether XRP/BTC had a cache before
    };
    for (const Case& c : {Case{"hard links", 0, true}, Case{"no hard links", EPERM, true},
                          Case{"a pair without an earlier cache", 0, false}, Case{"failing hard links", EIO, true}}) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        saves.fill("earlier", 1);
        console_of([&] { saves.save(); });
        if (!c.earlier_xrp) {
            fs::remove(vt_cachefilepath(kSuffix, "XRP/BTC", "ma3"));
            fs::remove(vt_cachecandlespath(vt_cachefilepath(kSuffix, "XRP/BTC", "ma3")));
        }
        saves.fill("later", 2);
        moments.clear();
        g_links = 0;
        g_links_fail_with = c.link_error;
        g_before_rename_or_link = +look;
        std::string failure;
        console_of([&] {
            try {
                saves.save();
            } catch (const FileWriteError& e) {
                failure = e.what();
            }
        });
        g_before_rename_or_link = nullptr;
        g_links_fail_with = 0;
        look();
        if (c.link_error == EIO) {
            EXPECT_EQ(failure, "cannot write 'cache/ma3_USDT_BTC_cache_1h.txt': Input/output error");
            EXPECT_EQ(moments, std::vector<std::vector<std::string>>(2, {"earlier", "earlier", "earlier"}));
        } else {
            EXPECT_EQ(failure, "");
            // A hard link and three renames for each pair, and the end.
            EXPECT_EQ(g_links.load(), 3);
            ASSERT_EQ(moments.size(), 4 * pairs.size() + 1);
            EXPECT_EQ(moments.back(), std::vector<std::string>(3, "later"));
        }
        for (const std::vector<std::string>& states : moments)
            for (std::size_t p = 0; p < pairs.size(); ++p) {
                const std::string& state = states[p];
                const bool none_yet = pairs[p] == "XRP/BTC" && !c.earlier_xrp;
                EXPECT_TRUE(state == "earlier" || state == "later" || state == "earlier without a record" ||
                            state == "later without a record" || (none_yet && state == "no cache"))
                    << pairs[p] << ": " << state;
            }
        for (const auto& e : fs::directory_iterator("cache"))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// The fingerprint of a candle file's rows: what a later download adds before or after them, and
// the texts that every rewrite computes afresh, leave it as it was; a changed candle does not.
TEST(BtCaches, CandleFingerprintCoversTheRowsRecorded) {
    TempWorkDir dir;
    const std::string header = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";
    const auto row = [](std::int64_t hour, const std::string& close = "0.5", const std::string& tail = "0.42,12.5,d") {
        return std::to_string(1700000000 + 3600 * hour) + ",0.4,0.6,0.3," + close + "," + tail + "\r\n";
    };
    write_file("data/c.csv", header + row(1) + row(2) + row(3));
    const CandleFingerprint recorded = vt_candlefingerprint("data/c.csv");
    EXPECT_EQ(recorded.file, "data/c.csv");
    EXPECT_EQ(recorded.first, 1700003600);
    EXPECT_EQ(recorded.last, 1700010800);
    EXPECT_EQ(recorded.rows, 3);
    const std::pair span{recorded.first, recorded.last};
    struct Case {
        std::string text;
        bool same;  // the recorded rows unchanged
    };
    const std::vector<Case> cases = {
        {header + row(0) + row(1) + row(2) + row(3) + row(4), true},                 // downloaded before and after
        {header + row(1) + row(2, "0.5", "0.5,12.5,other date") + row(3), true},    // average and date rewritten
        {"timestamp\n" + row(1) + row(2) + row(3), true},                           // another header, LF
        {header + row(1) + "1700007200,\"0.4\",0.6,0.3,0.5,0.42,12.5,d\r\n" + row(3), true},  // quoted
        {header + row(1) + row(2, "0.55") + row(3), false},                          // a corrected close
        {header + row(1) + row(2, "0.5", "0.42,13.0,d") + row(3), false},            // a corrected volume
        {header + row(1) + row(3), false},                                           // a candle gone
        {header + row(1) + row(2) + row(2) + row(3), false},                         // a candle repeated
        {header + row(1) + row(2), false},                                           // cut short
    };
    for (const Case& c : cases) {
        write_file("data/c.csv", c.text);
        const CandleFingerprint now = vt_candlefingerprint("data/c.csv", span);
        EXPECT_EQ(now.rows == recorded.rows && now.hash == recorded.hash, c.same) << c.text;
    }
    EXPECT_THROW(vt_candlefingerprint("data/none.csv"), std::runtime_error);
}

TEST(BtCaches, CandleRecordsLoadBack) {
    TempWorkDir dir;
    EXPECT_EQ(vt_cachecandlespath(kFile), "cache/ma3_BTC_ETH_cache_1h.txt.candles");
    EXPECT_EQ(vt_loadcachecandles("cache/none.candles"), std::nullopt);
    const CacheCandles candles = {{"data/btc_eth_1h.csv", 1700000000, 1700036000, 11, 0xfedcba9876543210ULL},
                                  {"data/usdt_btc_1h.csv", 1699996400, 1700036000, 12, 0x1ULL}};
    fs::create_directory("cache");
    vt_savecachecandles("cache/x.candles", candles);
    EXPECT_EQ(read_file("cache/x.candles"),
              "data/btc_eth_1h.csv=1700000000,1700036000,11,fedcba9876543210\n"
              "data/usdt_btc_1h.csv=1699996400,1700036000,12,0000000000000001\n");
    EXPECT_EQ(vt_loadcachecandles("cache/x.candles"), candles);
    for (const char* bad : {"data/c.csv=1,2,3", "data/c.csv=1,2,3,00000000000000000", "=1,2,3,0000000000000001",
                            "data/c.csv=1,x,3,0000000000000001", "data/c.csv=1,2,3,000000000000000g"}) {
        write_file("cache/x.candles", std::string(bad) + "\n");
        EXPECT_THROW(vt_loadcachecandles("cache/x.candles"), std::runtime_error) << bad;
    }
}

}  // namespace
}  // namespace vt
