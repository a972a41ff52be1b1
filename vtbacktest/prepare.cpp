// Stage 3 of the backtest program: pairs, candles and the backtest price matrix.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/log/log.hpp"
#include "platform/text/console.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "platform/thread/thread.hpp"
#include "vtbacktest/caches.hpp"
#include "vtbacktest/candles.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/outputs.hpp"
#include "vthelper/common.hpp"
#include "vthelper/pricesvc.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {
namespace {

using btdetail::fail_after_pause;
using btdetail::print;

// The look-back keys of a strategy's section and the factor of each.
std::vector<std::pair<const char*, std::int64_t>> lookback_keys(const std::string& strategy) {
    if (strategy == "ma3") return {{"ma3_long", 1}, {"ema_long", 1}, {"len_max", 1}};
    if (strategy == "new") return {{"kvo_slow", 3}, {"len_max", 1}};
    return {{"len_max", 1}};
}

std::int64_t lookback(const BacktestRun& run) {
    std::int64_t lenmax = 0;
    bool first = true;
    for (const auto& [key, factor] : lookback_keys(run.strategy)) {
        for (const std::string& word : split_candidates(run.cfg(run.strategy, key))) {
            std::int64_t value = 0;
            try {
                value = parse_int(word);
            } catch (const ParseError&) {
                throw std::invalid_argument(
                    format("[{}] {}: the look-back '{}' is no whole number", run.strategy, key, word));
            }
            if (__builtin_mul_overflow(value, factor, &value) || value > (std::int64_t{1} << 40))
                throw std::out_of_range(format("[{}] {}: the look-back {} is out of range", run.strategy, key, word));
            lenmax = first ? value : std::max(lenmax, value);
            first = false;
        }
    }
    return lenmax;
}

[[noreturn]] void matrix_too_large(const BacktestRun& run, double rows, double cols) {
    fail_after_pause(format("\nError - a price matrix of {} rows and {} columns ({} MiB) does not fit into memory: "
                            "please check the test dates ({} to {}) and the look-back of {} candles.\n",
                            static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols),
                            static_cast<std::int64_t>(rows * cols * 8.0 / 1048576.0),
                            local_time_text(static_cast<std::int64_t>(run.maxstartdate), "%d-%m-%Y"),
                            local_time_text(static_cast<std::int64_t>(run.maxenddate), "%d-%m-%Y"), run.lenmax));
}

// The candle window on the candle grid (whole multiples of the candle length): its first and
// last candle, one candle for each of the `arraysize` rows of the price matrix, and the last of
// the candles that every pair must hold from the first on: those that a step reads, up to the one
// before the last (vt_neededrows). The last candle, at the end of the latest test interval, is
// taken where a pair has it.
struct CandleWindow {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t rows = 0;         // candles of the window
    std::int64_t needed_last = 0;  // the last candle that every pair must hold
    std::int64_t period_secs = 0;
};

CandleWindow candle_window(double window_start, std::int64_t arraysize, std::int64_t period_secs) {
    const std::int64_t start = btdetail::whole(window_start, "window start");
    std::int64_t first = floordiv(start, period_secs);
    if (floormod(start, period_secs) != 0) first = btdetail::add(first, 1, "window start");
    const std::int64_t needed_rows = vt_neededrows(arraysize);
    std::int64_t span = 0, needed_span = 0;
    if (__builtin_mul_overflow(first, period_secs, &first) || __builtin_mul_overflow(arraysize - 1, period_secs, &span) ||
        __builtin_mul_overflow(needed_rows - 1, period_secs, &needed_span))
        throw std::overflow_error("candle window out of range");
    CandleWindow window;
    window.first = first;
    window.last = btdetail::add(first, span, "window end");
    window.rows = arraysize;
    window.needed_last = btdetail::add(first, needed_span, "window end");
    window.period_secs = period_secs;
    return window;
}

// The rows of the window that the pairs must hold: those that each test interval's steps read
// with their look-back, from its first step less the look-back to its last step (a run steps the
// rows before its end row); BTC/USDT also the end row of each interval, where the runs take their
// closing values, but for the window's last row (see vt_neededrows). Between the test intervals a
// pair may lack candles.
struct WindowNeeds {
    NeededRows coins;
    NeededRows btc;
    const NeededRows& of(const std::string& name) const { return name == kBtcUsdt ? btc : coins; }
};

WindowNeeds window_needs(const BacktestRun& run, const CandleWindow& window) {
    WindowNeeds needs;
    for (const std::string& t : run.list_testintervals) {
        const btdetail::IntervalRows rows = btdetail::interval_rows(run, t);
        const std::int64_t from = std::max<std::int64_t>(0, rows.start - run.lenmax);
        needs.coins.add(from, rows.end);
        needs.btc.add(from, rows.end);
        if (rows.end < window.rows - 1) needs.btc.add(rows.end, rows.end + 1);
    }
    if (window.rows == 1) {  // a window of one candle needs it
        needs.coins.add(0, 1);
        needs.btc.add(0, 1);
    }
    return needs;
}

// Whether the converted candles of a pair serve the window: nothing when they do, else the first
// fault (a needed candle missing, a candle at a wrong time, then a price or volume that is
// impossible).
std::optional<CandleFault> check_candles(const ConvertedCandles& converted, const CandleWindow& window,
                                         const NeededRows& needed) {
    if (std::optional<CandleFault> fault = vt_checkcandlegrid(converted.candledata, window.first, window.rows,
                                                              window.period_secs, needed))
        return fault;
    return vt_checkcandlevalues(converted.candledata_btc);
}

// The candle rows of the window as numbers into `out`. A row that does not convert is a fault of
// the pair's data, as a missing candle is, named by its line in the file.
std::optional<CandleFault> convert_file_rows(const std::string& datafilename, const CandleFileRows& rows,
                                             const CandleWindow& window, ConvertedCandles& out) {
    try {
        out = vt_convertcandles(rows, static_cast<double>(window.first), static_cast<double>(window.last));
        return std::nullopt;
    } catch (const CandleRowError& e) {
        const std::optional<std::size_t> line = vt_candlefileline(datafilename, rows.at(e.row()));
        CandleFault fault;
        fault.text = line ? format("line {}: {}", *line, e.reason())
                          : format("candle row {} (0 for the first after the header): {}", e.row(), e.reason());
        return fault;
    }
}

// A pair's candle file as read on a worker thread: its rows, and when they cover the window
// (no download), converted and checked on the grid; what the reading printed and logged, kept to
// be given out in the order of the pairs; the failure that ended it.
struct PairFile {
    LoadedCandles loaded;                       // the rows, only while they are still to be downloaded to
    std::optional<CandleFault> fault;           // rows beyond the current time, or a hole in the grid
    std::optional<ConvertedCandles> converted;  // the rows of a file that covers the window
    std::string console;
    std::vector<log::Record> records;
    std::exception_ptr error;
};

PairFile read_pair_file(const std::string& datafilename, const CandleWindow& window, const NeededRows& needed,
                        std::int64_t now) {
    PairFile file;
    std::ostringstream text;
    {
        const ConsoleRedirect redirect(text);
        log::RecordCapture records;
        try {
            // Most files cover the window as they stand: read straight into numbers.
            std::optional<ConvertedCandles> plain =
                vt_loadplaincandles(datafilename, static_cast<double>(window.first), static_cast<double>(window.last),
                                    static_cast<double>(window.needed_last), now);
            if (plain) {
                file.loaded.flg_download = 0;
                file.converted = std::move(*plain);
            } else {
                try {
                    file.loaded = vt_loadcandledata(datafilename, window.first, window.needed_last);
                } catch (const CandleFileError& e) {  // a fault of the file's rows: no download completes it
                    file.fault = CandleFault{0, e.reason()};
                    file.loaded.flg_download = 0;
                }
                // A row beyond the current time is no candle: the file is at fault and steers no download.
                if (!file.fault) file.fault = vt_candlesbeyondnow(file.loaded.data, now);
                if (!file.fault && file.loaded.flg_download == 0 && !file.loaded.data.empty()) {
                    ConvertedCandles converted;
                    file.fault = convert_file_rows(datafilename, file.loaded.data, window, converted);
                    if (!file.fault) {
                        file.converted = std::move(converted);
                        file.loaded.data = {};
                    }
                }
            }
            if (file.converted) file.fault = check_candles(*file.converted, window, needed);
        } catch (...) {
            file.error = std::current_exception();
        }
        file.records = records.take();
    }
    file.console = std::move(text).str();
    return file;
}

// The candle files of the pairs read ahead on `threads` threads at once, for the pairs whose file
// no pair before them names (a pair's download may add to its file); none on one thread. Reading
// changes no file: a file that needs a download is completed afterwards, in the order of the pairs.
std::vector<std::optional<PairFile>> read_ahead(const std::vector<std::string>& filenames,
                                                const std::vector<const NeededRows*>& needed, std::int64_t threads,
                                                const CandleWindow& window, std::int64_t now) {
    std::vector<std::optional<PairFile>> files(filenames.size());
    if (threads <= 1) return files;
    std::vector<std::size_t> ahead;
    std::set<std::string> named;
    for (std::size_t i = 0; i < filenames.size(); ++i)
        if (named.insert(to_lower(filenames[i])).second) ahead.push_back(i);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < ahead.size();) {
            try {
                files[ahead[k]] = read_pair_file(filenames[ahead[k]], window, *needed[ahead[k]], now);
            } catch (...) {  // no memory for what the reading keeps: the file is read again in its turn
                files[ahead[k]].reset();
            }
        }
    };
    // Each thread reads about three files: a thread's start (its stack, its own memory) costs about
    // as much as reading one, so that a thread for every file is slower than one for every three.
    constexpr std::size_t kFilesPerThread = 3;
    const std::size_t readers = std::max<std::size_t>(1, (ahead.size() + kFilesPerThread - 1) / kFilesPerThread);
    const std::size_t helpers = std::min(static_cast<std::size_t>(threads), readers) - 1;
    {
        // With the worker threads' stack: a thread's stack stays in the address space after it
        // ends (the C library keeps it for the next thread), where the guard finds it among what
        // the program takes besides the sets.
        std::vector<Thread> workers;
        try {
            workers.reserve(helpers);
            for (std::size_t w = 0; w < helpers; ++w) workers.emplace_back(btdetail::worker_stack_bytes(), work);
        } catch (const std::exception&) {  // no further thread: the others read the rest
        }
        work();
    }  // every reader has ended
    return files;
}

// BTC/USDT lacks the candle at the end of the latest test interval, which no step reads: the
// runs that end there take their closing price from the candle before it. Said once, on the
// console and in the log.
void note_missing_end_candle(const CandleWindow& window) {
    const std::string text = format(
        "BTC/USDT has no candle at {}, the end of the latest test interval, which no step reads: the runs that end "
        "there take their closing price from the candle before it at {}",
        candle_time_text(window.last), candle_time_text(window.needed_last));
    print("  " + text);
    log::get_logger("vtbacktest").warning(text);
}

// A coin left out of the run for its data: the reason goes to the log, and the end of the run
// counts it. (BTC/USDT is never left out: without it no backtest runs. With -dlo its reason is
// logged all the same.)
void leave_out(BacktestRun& run, const std::string& name, const std::string& reason) {
    if (name == kBtcUsdt) {
        log::get_logger("vtbacktest").warning(format("{} cannot be used, so no backtest can run: {}", name, reason));
        return;
    }
    run.coins_left_out.push_back(name);
    log::get_logger("vtbacktest").warning(format("{} is left out of the backtest: {}", name, reason));
}

// The candles the backtest needs of a pair, as a message names them: "from A to B" for each span.
std::string needed_text(const NeededRows& needed, const CandleWindow& window) {
    std::string text;
    for (const NeededRows::Span& span : needed.spans()) {
        if (!text.empty()) text += " and ";
        text += format("from {} to {}", candle_time_text(window.first + span.first * window.period_secs),
                       candle_time_text(window.first + (span.second - 1) * window.period_secs));
    }
    return text;
}

// What stands at the name of the candle files' folder.
enum class DataFolder { missing, folder, no_folder };

// How to come by candles where none was found and none could be downloaded.
std::string no_candles_hint(DataFolder data_folder) {
    const char* found = data_folder == DataFolder::folder  ? "The folder 'data' holds no candle file of these pairs"
                        : data_folder == DataFolder::missing ? "There is no folder 'data' here"
                                                             : "The name 'data' here is taken by something that "
                                                               "is no folder (move it aside: the candle files are "
                                                               "read from and downloaded into a folder 'data')";
    return format(
        "{}, and the downloads brought nothing. To try the backtester on the sample market, copy the folder "
        "examples/data of the Veltrane checkout as 'data' into this folder (cp -r /path/to/veltrane/examples/data "
        "data) and use a configuration of examples/; to download candles, give the price service's key in [test] "
        "cryptocompare_key and run where the price service can be reached.",
        found);
}

// Why a pair has no candles where its download brought nothing.
std::string no_candles_text(const std::string& datafilename, bool file_found) {
    return format("{} and nothing was downloaded",
                  file_found ? format("'{}' holds no candle", datafilename) : format("file '{}' not found", datafilename));
}

// With -w every pair's trend cache `cache/<strategy>_<pair>_<filename>` and its record of candles
// (`<that>.candles`) are written after the runs: where something that is no file stands at one of
// these names (or at the folder's), the save would fail at the end, so it is refused before.
void check_cache_names(const BacktestRun& run, const std::string& filename) {
    struct stat folder {};
    if (::stat(kDirCache, &folder) == 0 && !S_ISDIR(folder.st_mode))
        btdetail::refuse_name_taken("-w writes the trend caches into the folder", kDirCache, file_kind(folder.st_mode));
    for (const std::string& name : run.list_coinnames) {
        const std::string cachefile = vt_cachefilepath(filename, name, run.strategy);
        btdetail::refuse_unless_file("-w writes the trend cache", cachefile);
        btdetail::refuse_unless_file("-w writes the trend cache's record of candles", vt_cachecandlespath(cachefile));
    }
}

// The folder of the candle files: where it is there but cannot be read (its permissions, a link
// that leads nowhere it may go), every pair's candles would fail to load one after the other.
void check_data_folder() {
    struct stat info {};
    const char* why = nullptr;
    if (::stat(kDirData, &info) != 0) {
        if (errno != ENOENT) why = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode) && ::access(kDirData, R_OK | X_OK) != 0) {
        why = std::strerror(errno);
    }
    if (why) fail_after_pause(format("\nError - couldn't read the folder '{}' of the candle files: {}.\n", kDirData, why));
}

// The pair list: BTC/USDT first and once, the configured pairs in upper case, single blanks.
void read_pair_list(BacktestRun& run) {
    const std::string& configured = run.cfg("common", "pairslist");
    run.pairslist = "BTC/USDT " + replace_all(to_upper(configured), "BTC/USDT", "");
    for (std::size_t pos; (pos = run.pairslist.find("  ")) != std::string::npos;) run.pairslist.erase(pos, 1);
    run.list_coinnames.clear();
    for (const std::string& word : split_candidates(run.pairslist))
        if (!word.empty()) run.list_coinnames.push_back(word);
    if (run.list_coinnames.size() < 2) fail_after_pause(format("\nError - to few pairs in 'pairlist' ({})", configured));
}

// The temporary files of the candle files and (with -w) the trend caches of the pairs that ended
// runs left behind, before any of them is read or written.
void remove_left_temporaries_of_pairs(const BacktestRun& run) {
    std::vector<std::string> files;
    const bool writes_caches = run.cache_enable == 1 && run.cl.write_cache == 1;
    const std::string cachefile = format("cache_{}.txt", run.period);
    for (const std::string& name : run.list_coinnames) {
        files.push_back(vt_candlefilename(kDirData, name, run.period));
        if (!writes_caches) continue;
        files.push_back(vt_cachefilepath(cachefile, name, run.strategy));
        files.push_back(vt_cachecandlespath(files.back()));
    }
    for (const std::string& line : btdetail::remove_left_temporaries_of(files)) print(line);
}

// The price service's key (a secret of the log) and base URL.
void set_up_price_service(const BacktestRun& run) {
    const std::string& cc_key = run.cfg("test", "cryptocompare_key");
    log::add_secret(cc_key);
    vt_setcckey(cc_key);
    if (run.has("test", "cryptocompare_apiurl")) hlpr_cc_setbaseurl(run.cfg("test", "cryptocompare_apiurl"));
}

// The price matrix will hold one row per candle step of the window. A mistyped year would ask for
// more memory than the machine has (and for candles of centuries): refused with the dates before
// any candle is loaded.
void check_matrix_size(BacktestRun& run) {
    run.arraysize = vt_arraysize(run.maxstartdate, run.maxenddate, run.lenmax, run.period_secs);
    if (run.arraysize < 1)
        fail_after_pause(format("\nError - the test dates ({} to {}) leave no candle for the price matrix.\n",
                                local_time_text(static_cast<std::int64_t>(run.maxstartdate), "%d-%m-%Y"),
                                local_time_text(static_cast<std::int64_t>(run.maxenddate), "%d-%m-%Y")));
    const double cols = 3.0 * static_cast<double>(run.list_coinnames.size()) + 1.0;
    const double memory = btdetail::memory_limit().bytes;
    if (memory > 0 && static_cast<double>(run.arraysize) * cols * 8.0 > memory / 2)
        matrix_too_large(run, static_cast<double>(run.arraysize), cols);
}

// The candles of every pair, read (on several threads) and downloaded where a file lacks some,
// one pair after the other in the order of the pairs: what each pair's loading found.
class PairCandles {
public:
    PairCandles(BacktestRun& run, const CandleWindow& window, const WindowNeeds& needs)
        : run_(run), window_(window), needs_(needs) {}

    // Every pair's candles into run.candledata (and its pair into run.dict_coinpairs), or the
    // pair into run.list_missing, left out with the reason.
    void load() {
        const std::int64_t now = current_clock().now_seconds();
        run_.dict_coinpairs.clear();
        run_.list_missing.clear();
        run_.coins_left_out.clear();
        std::vector<std::string> filenames;
        std::vector<const NeededRows*> needed;
        std::error_code ec;
        for (const std::string& name : run_.list_coinnames) {
            filenames.push_back(vt_candlefilename(kDirData, name, run_.period));
            needed.push_back(&needs_.of(name));
            any_file_found_ = any_file_found_ || std::filesystem::exists(to_lower(filenames.back()), ec);
        }
        std::vector<std::optional<PairFile>> read = read_ahead(filenames, needed, run_.threads, window_, now);
        for (std::size_t i = 0; i < run_.list_coinnames.size(); ++i) {
            PairFile file = read[i] ? std::move(*read[i]) : read_pair_file(filenames[i], window_, *needed[i], now);
            take_pair(run_.list_coinnames[i], filenames[i], *needed[i], file);
            console().flush();
        }
    }

    // A candle file of some pair was there before any download; some pair had candle rows after
    // its download.
    bool any_file_found() const { return any_file_found_; }
    bool any_candles() const { return any_candles_; }

private:
    void take_pair(const std::string& name, const std::string& datafilename, const NeededRows& needed, PairFile& file) {
        print(format("- checking pair '{}' ...", to_lower(name)));
        for (const log::Record& record : file.records) log::dispatch(record);
        if (file.error) {
            console() << file.console << std::flush;
            std::rethrow_exception(file.error);
        }
        std::optional<CandleFault> fault = file.fault;
        ConvertedCandles converted;
        if (file.converted) {
            console() << file.console << std::flush;
            converted = std::move(*file.converted);  // converted and checked as it was read
        } else {
            LoadedCandles& loaded = file.loaded;
            bool told = false;  // the pair's lines are told in one
            if (!fault && loaded.flg_download == 1)
                told = download(name, datafilename, file);
            else
                console() << file.console << std::flush;
            if (loaded.data.empty() && !fault) {
                no_candles(name, datafilename, told);
                return;
            }
            if (!fault) fault = convert_file_rows(datafilename, loaded.data, window_, converted);
            if (!fault) fault = check_candles(converted, window_, needed);
            loaded.data = {};
        }
        any_candles_ = true;
        if (fault)
            discard(name, datafilename, needed, std::move(*fault));
        else
            keep(name, std::move(converted));
    }

    // Downloads what the file lacks into its rows. What the download prints is held until it is
    // known whether it failed as the one before it did: then one line tells it (true).
    bool download(const std::string& name, const std::string& datafilename, PairFile& file) {
        LoadedCandles& loaded = file.loaded;
        const bool had_rows = !loaded.data.empty();
        std::ostringstream held;
        DownloadOutcome outcome;
        try {
            const ConsoleRedirect redirect(held);
            loaded.data = vt_downloadcandles(name, datafilename, std::move(loaded.data), window_.first, window_.last,
                                             run_.period, run_.period_secs, outcome);
        } catch (...) {
            console() << file.console << held.str() << std::flush;
            throw;
        }
        const bool failed = outcome.asked && outcome.added == 0 && !outcome.why.empty();
        const bool told = failed && !had_rows && loaded.data.empty() && outcome.why == last_failure_;
        if (!told) console() << file.console << held.str() << std::flush;
        if (failed && !told) {
            last_failure_ = outcome.why;
            last_failure_pair_ = name;
        }
        return told;
    }

    // A pair without candles after its download.
    void no_candles(const std::string& name, const std::string& datafilename, bool told) {
        std::error_code exists_ec;
        const std::string what =
            no_candles_text(to_lower(datafilename), std::filesystem::exists(to_lower(datafilename), exists_ec));
        if (told)
            print(format("  error downloading candle data for {}: {}, for the same reason as for {}", to_lower(name),
                         what, to_lower(last_failure_pair_)));
        else
            print(format("  error downloading candle data for {}", to_lower(name)));
        run_.list_missing.push_back(name);
        if (name != kBtcUsdt || run_.cl.flag_downloadonly) leave_out(run_, name, "no candle data: " + what);
        console().flush();
    }

    // A pair whose candles cannot serve: left out, or without BTC/USDT no coin has a price in USDT.
    void discard(const std::string& name, const std::string& datafilename, const NeededRows& needed, CandleFault fault) {
        fault = vt_namefieldtext(std::move(fault), to_lower(datafilename));
        if (name == kBtcUsdt && !run_.cl.flag_downloadonly)
            fail_after_pause(format("\nError - BTC/USDT cannot be used: {} in '{}'. The backtest values every coin "
                                    "through BTC/USDT and needs each of its candles {}.\n",
                                    fault.text, datafilename, needed_text(needed, window_)));
        print(format("  ERROR in {} - {} in '{}'", name, fault.text, datafilename));
        print(format("  discarding {} ...", name));
        run_.list_missing.push_back(name);
        leave_out(run_, name, format("{} in '{}'", fault.text, datafilename));
    }

    // A pair whose candles serve: row j of its lists is row j of the price matrix, also across
    // candles that no step reads.
    void keep(const std::string& name, ConvertedCandles converted) {
        vt_padcandles(converted, window_.first, window_.period_secs);
        if (name == kBtcUsdt && static_cast<std::int64_t>(converted.candledata.size()) < window_.rows)
            note_missing_end_candle(window_);
        run_.candledata.insert_or_assign(name, std::move(converted.candledata));
        run_.candledata_btc.insert_or_assign(name, std::move(converted.candledata_btc));
        run_.dict_coinpairs.push_back(std::make_shared<VTPair>(name, run_.lenmax, PairDict{}));
    }

    BacktestRun& run_;
    const CandleWindow& window_;
    const WindowNeeds& needs_;
    bool any_file_found_ = false;
    bool any_candles_ = false;
    std::string last_failure_;       // why the last download that brought nothing failed
    std::string last_failure_pair_;  // and of which pair
};

// With -dlo the program ends once the candles are there: status 0 where every pair holds what it
// needs, else 1 naming the pairs that do not.
[[noreturn]] void end_download_only(const BacktestRun& run, const PairCandles& candles, DataFolder data_folder) {
    if (run.list_missing.empty()) {
        print("\nAll candles data found or downloaded - exiting ...");
        throw ProgramExit(0, "download only");
    }
    // The shares of an optimization would run without these coins (or not at all).
    std::string names;
    for (const std::string& name : run.list_missing) names += (names.empty() ? "" : ", ") + name;
    std::string message = format(
        "\nError - after the downloads the candles of {} of the {} pairs are still missing, short or faulty: {}. {} "
        "(the console above and vtbacktest.log say why).\n",
        run.list_missing.size(), run.list_coinnames.size(), names,
        std::find(run.list_missing.begin(), run.list_missing.end(), kBtcUsdt) != run.list_missing.end()
            ? "Without BTC/USDT no backtest can run"
            : "A backtest leaves these coins out");
    if (!candles.any_file_found() && !candles.any_candles()) message += no_candles_hint(data_folder) + "\n";
    fail_after_pause(message);
}

// The pairs without candles leave the list; without BTC/USDT nothing can run.
void drop_missing_pairs(BacktestRun& run, const PairCandles& candles, DataFolder data_folder) {
    for (const std::string& missing : run.list_missing) {
        const auto it = std::find(run.list_coinnames.begin(), run.list_coinnames.end(), missing);
        if (it != run.list_coinnames.end()) run.list_coinnames.erase(it);
    }
    if (!run.candledata.contains(kBtcUsdt))
        fail_after_pause(
            "\nError - no candle data for BTC/USDT: the backtest needs it to value every coin in USDT.\n" +
            (!candles.any_file_found() && !candles.any_candles() ? no_candles_hint(data_folder) + "\n" : std::string()));
}

// With -w every pair's whole trend cache, read once for every interval and written after the runs.
void load_caches_to_write(BacktestRun& run) {
    check_cache_names(run, format("cache_{}.txt", run.period));
    run.wholecache.clear();
    for (const std::string& name : run.list_coinnames) run.wholecache[name] = {};
    const double start = current_clock().now();
    btdetail::load_trend_caches(run, format("cache_{}.txt", run.period), run.wholecache, kNoCacheLimit);
    print(format("Loaded {} coin caches in {} seconds", run.wholecache.size(),
                 static_cast<std::int64_t>(current_clock().now() - start)));
}

// The price matrix: one row per candle step of the window, the prices of every pair; a coin whose
// prices are discarded is left out.
void build_price_matrix(BacktestRun& run, const WindowNeeds& needs) {
    const auto n = static_cast<PriceMatrix::Index>(run.list_coinnames.size());
    try {
        run.coinprices = PriceMatrix(run.arraysize, n);
    } catch (const std::bad_alloc&) {
        matrix_too_large(run, static_cast<double>(run.arraysize), 3.0 * static_cast<double>(n) + 1.0);
    }

    run.timestamp_first = run.candledata.at(kBtcUsdt).front()[0];
    vt_createtimestamps(run.coinprices, run.timestamp_first, run.arraysize, run.period_secs);
    print("");
    if (!vt_addprices(run.coinprices, kBtcUsdt, 0, run.candledata.at(kBtcUsdt), needs.btc))
        fail_after_pause(
            "\nError - BTC/USDT was discarded: the backtest values every coin through BTC/USDT and "
            "cannot run without its prices.\n");
    for (std::size_t i = 0; i < run.list_coinnames.size(); ++i) {
        const std::string& name = run.list_coinnames[i];
        if (name == kBtcUsdt) continue;
        std::string why;
        if (!vt_addprices(run.coinprices, name, static_cast<std::int64_t>(i), run.candledata.at(name), needs.coins, &why))
            leave_out(run, name, why);
    }
    print(format("Added prices of {} coins", n));
}

}  // namespace


std::vector<std::string> split_candidates(const std::string& value) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = value.find(' ', start);
        words.push_back(value.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return words;
}

void prepare_candles(BacktestRun& run) {
    hlpr_setdebug(run.cfg("debug", "debug_vthelper"));
    read_pair_list(run);
    check_data_folder();
    remove_left_temporaries_of_pairs(run);
    print(format("Checking candle data for pairs:\n{}\n", run.pairslist));
    // The folder of the candle files; a download makes it where it is missing, nothing else does.
    std::error_code ec;
    const DataFolder data_folder = !std::filesystem::exists(kDirData, ec)       ? DataFolder::missing
                                   : std::filesystem::is_directory(kDirData, ec) ? DataFolder::folder
                                                                                 : DataFolder::no_folder;
    run.lenmax = lookback(run);
    set_up_price_service(run);
    check_matrix_size(run);

    // The candle window: the look-back before the earliest test start up to the latest test end,
    // on the candle grid: one candle for every row of the price matrix, the first at or after the
    // look-back's start. Every pair must hold each of them that a test interval's steps read, so
    // that the matrix's rows are these times for every coin and the test intervals' rows fall on
    // their dates; the candles between two intervals that no step reads a pair may lack, and
    // the last, at the latest test end, it need not hold either.
    const double window_start = run.maxstartdate - static_cast<double>(run.lenmax * run.period_secs);
    const CandleWindow window = candle_window(window_start, run.arraysize, run.period_secs);
    const WindowNeeds needs = window_needs(run, window);
    PairCandles candles(run, window, needs);
    candles.load();

    if (run.cl.flag_downloadonly) end_download_only(run, candles, data_folder);
    drop_missing_pairs(run, candles, data_folder);
    if (run.cache_enable == 1 && run.cl.write_cache == 1) load_caches_to_write(run);
    build_price_matrix(run, needs);
}

btdetail::IntervalRows btdetail::interval_rows(const BacktestRun& run, const std::string& t) {
    // Whole candle steps from the start of the window (the look-back before the earliest test start).
    const double window_start = run.maxstartdate - static_cast<double>(run.lenmax * run.period_secs);
    const auto row_of = [&](const std::string& key) {
        const double time = parse_local_date(run.cfg("test", key));
        return btdetail::whole((time - window_start) / static_cast<double>(run.period_secs), "matrix row");
    };
    return {row_of(t + "_startdate"), row_of(t + "_enddate")};
}

std::string btdetail::coins_left_out_text(const BacktestRun& run) {
    std::vector<std::string> names;  // each once, in the order of the pairs
    for (const std::string& name : run.coins_left_out)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (names.empty()) return "";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return format("\n{} {} left out for data errors: {} (vtbacktest.log says why)", names.size(),
                  names.size() == 1 ? "coin" : "coins", list);
}

}  // namespace vt
