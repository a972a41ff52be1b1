#include "vtbacktest/caches.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/csv/csv.hpp"
#include "platform/text/files.hpp"
#include "platform/text/strings.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/thread/signalhold.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/engine.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {

using btdetail::print;

namespace {

// Calls fn(line) for every line of the file, read in blocks; LF, CR LF and CR each end a line.
// A line end after the last line starts no further line. False, and nothing read, when there is
// no such file. A name that holds no regular file (a FIFO, a device, a folder), or a file that
// cannot be read, throws std::runtime_error naming it; a signal noted stops the reading (see
// btdetail::stop_if_signalled).
template <typename Fn>
bool for_each_line(const std::string& path, Fn&& fn) {
    const std::optional<ReadableFile> file = ReadableFile::if_there(path);
    if (!file) return false;
    const int fd = file->fd();
    std::vector<char> block(1 << 16);
    std::string line;
    bool after_cr = false;
    for (;;) {
        btdetail::stop_if_signalled();
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
        }
        if (got == 0) break;
        const std::size_t n = static_cast<std::size_t>(got);
        std::size_t i = 0;
        if (after_cr && block[0] == '\n') i = 1;  // the LF of a CR LF split between two blocks
        after_cr = false;
        while (i < n) {
            std::size_t j = i;
            while (j < n && block[j] != '\n' && block[j] != '\r') ++j;
            line.append(block.data() + i, j - i);
            if (j == n) break;
            fn(std::string_view(line));
            line.clear();
            if (block[j] == '\r') {
                if (j + 1 == n) after_cr = true;
                else if (block[j + 1] == '\n') ++j;
            }
            i = j + 1;
        }
    }
    if (!line.empty()) fn(std::string_view(line));
    return true;
}

// The text of a cache file: "key=value" and LF for each entry.
std::string cache_text(const CoinCache& coincache) {
    std::string text;
    for (const auto& [key, value] : coincache) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

// The text of a record of candles: "<candle file>=<first>,<last>,<rows>,<hash>" and LF for each.
std::string candles_text(const CacheCandles& candles) {
    std::string text;
    for (const CandleFingerprint& fp : candles) {
        std::string hex(16, '0');
        for (std::size_t d = 0; d < 16; ++d) hex[15 - d] = "0123456789abcdef"[(fp.hash >> (4 * d)) & 0xf];
        text += format("{}={},{},{},{}\n", fp.file, fp.first, fp.last, fp.rows, hex);
    }
    return text;
}

// A rename whose failure is told as FileWriteError of `name`; false (nothing moved) where `from`
// does not exist and `missing_ok` is set.
bool rename_or_fail(const std::string& from, const std::string& to, const std::string& name, bool missing_ok = false) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (missing_ok && errno == ENOENT) return false;
    throw FileWriteError(name, std::strerror(errno));
}

// Gives the file `path` a second name, `aside` (a name of the saving's own, reserved beside it,
// which this takes over): a hard link, so that the file keeps its own name as well, or a copy
// where the file system makes no hard link to it (FAT, some network shares, a file of another
// user's under protected hard links). False, and `aside` left without a file, where `path` does
// not exist; FileWriteError of `path` when neither can be made.
bool keep_aside(const std::string& path, const std::string& aside) {
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) throw FileWriteError(path, std::strerror(errno));
    if (::link(path.c_str(), aside.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    if (errno != EPERM && errno != EMLINK && errno != EOPNOTSUPP && errno != ENOSYS)
        throw FileWriteError(path, std::strerror(errno));
    std::error_code ec;
    if (std::filesystem::copy_file(path, aside, ec)) return true;
    if (ec == std::errc::no_such_file_or_directory) return false;
    throw FileWriteError(path, "it cannot be copied aside: " + ec.message());
}

// Gives a pair's new cache and record (none where `record_temp` is empty) their names. The earlier
// cache keeps its name until the new one is renamed onto it, a second name `cache_aside` holding
// it meanwhile; its record is first renamed onto `record_aside` (the names are files of the
// saving's own, reserved beside them), and the new record takes its name after the new cache. So
// the cache's name holds the earlier cache or the new one at every moment, and the record's name
// nothing or the record of the cache there: a kill between the renames leaves the earlier cache
// without a record (not used, and told, by the next run) or the new one without its record. Where
// a rename fails, the pair's earlier files go back to their names and FileWriteError names the
// file that failed; should that too fail, the pair is left without a record rather than with one
// that is not its cache's. The temporary names that keep no file are cleared; the caller removes
// the others (a second name of the earlier cache goes, the cache keeping its own).
void take_names(const std::string& cache, const std::string& record, std::string& cache_temp, std::string& record_temp,
                std::string& cache_aside, std::string& record_aside) {
    bool cache_kept = false, record_set_aside = false, cache_replaced = false;
    try {
        cache_kept = keep_aside(cache, cache_aside);
        if (!cache_kept) cache_aside.clear();
        record_set_aside = rename_or_fail(record, record_aside, record, true);
        rename_or_fail(cache_temp, cache, cache);
        cache_temp.clear();
        cache_replaced = true;
        if (!record_temp.empty()) {
            rename_or_fail(record_temp, record, record);
            record_temp.clear();
        }
    } catch (const FileWriteError&) {
        // Back to the earlier files: the earlier cache (or none), and only then its record.
        bool cache_back = true;
        if (cache_replaced) {
            cache_back = cache_kept ? std::rename(cache_aside.c_str(), cache.c_str()) == 0
                                    : ::unlink(cache.c_str()) == 0 || errno == ENOENT;
            if (cache_back) cache_aside.clear();
        }
        if (cache_back && record_set_aside && std::rename(record_aside.c_str(), record.c_str()) == 0) record_aside.clear();
        throw;
    }
}

// 64-bit FNV-1a.
class Fnv1a {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            hash_ ^= static_cast<unsigned char>(c);
            hash_ *= 0x100000001b3ULL;
        }
    }
    void add_byte(unsigned char c) {
        hash_ ^= c;
        hash_ *= 0x100000001b3ULL;
    }
    std::uint64_t value() const noexcept { return hash_; }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Calls fn(fields) for the fields of every line after the first (the header) of a candle file's
// text, as string views; a file with quotes is read by the CSV rules.
template <typename Fn>
void for_each_candle_row(const std::string& text, Fn&& fn) {
    std::vector<std::string_view> fields;
    if (text.find('"') != std::string::npos) {
        const std::vector<CsvRow> rows = csv_parse(text);
        for (std::size_t r = 1; r < rows.size(); ++r) {
            fields.assign(rows[r].begin(), rows[r].end());
            fn(fields);
        }
        return;
    }
    bool header = true;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + at, end - at);
        at = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        if (header) {
            header = false;
            continue;
        }
        fields.clear();
        if (!line.empty())
            for (std::size_t from = 0;;) {
                const std::size_t comma = line.find(',', from);
                fields.push_back(line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
        fn(fields);
    }
}

}  // namespace

std::string vt_cachefilepath(const std::string& filename, const std::string& pairname, const std::string& strategy) {
    const std::string coin = file_coin(pairname, "BTC/USDT", "/BTC");
    const std::string tag = coin.empty() ? "USDT_BTC" : "BTC_" + coin;
    return std::string(kDirCache) + "/" + strategy + "_" + tag + "_" + filename;
}

void vt_saveallcaches(const std::string& filename, const WholeCache& wholecache, const std::string& strategy,
                      const std::map<std::string, const CacheCandles*>& records) {
    // A signal that would end the program waits until every file has its name, or until the
    // temporary files are removed (the hold is made first, so that it ends last).
    const SignalHold hold;
    print("\nSaving all coin caches ...\n");
    // Each pair's files: the cache, its record, their temporary files until they take their names,
    // and the names that the earlier cache and record are set aside under meanwhile (files made
    // here, so that a rename onto them replaces nothing of the user's).
    struct PairFiles {
        std::string cache, record;
        std::string cache_temp, record_temp;
        std::string cache_aside, record_aside;
    };
    std::vector<PairFiles> files;  // every name checked before anything is written
    files.reserve(wholecache.size());
    for (const auto& entry : wholecache) {
        const std::string path = vt_cachefilepath(filename, entry.first, strategy);
        files.push_back({path, vt_cachecandlespath(path), {}, {}, {}, {}});
    }
    const struct Discard {
        std::vector<PairFiles>& files;
        ~Discard() {
            for (const PairFiles& f : files)
                for (const std::string* temp : {&f.cache_temp, &f.record_temp, &f.cache_aside, &f.record_aside})
                    if (!temp->empty()) ::unlink(temp->c_str());
        }
    } discard{files};
    if (!std::filesystem::exists(kDirCache)) std::filesystem::create_directory(kDirCache);

    // Every file is written whole beside its name first. A signal noted meanwhile ends the saving
    // here: the temporary files go, and the earlier files stay as they were.
    auto f = files.begin();
    for (const auto& [pairname, coincache] : wholecache) {
        PairFiles& pair = *f++;
        const auto it = records.find(pairname);
        for (int k = 0; k < 2; ++k) {
            if (k == 1 && it == records.end()) break;
            if (const int signum = SignalHold::noted().load(); signum != 0) {
                print(format("Saving the coin caches stopped by {}: the cache files and their records stay as they "
                             "were.",
                             held_signal_name(signum)));
                throw RunInterrupted{signum};
            }
            if (k == 0) pair.cache_temp = write_temporary_file(pair.cache, cache_text(coincache));
            else pair.record_temp = write_temporary_file(pair.record, candles_text(*it->second));
        }
        pair.cache_aside = reserve_temporary_name(pair.cache);
        pair.record_aside = reserve_temporary_name(pair.record);
    }
    // All complete: they take their names, pair after pair. A cache is never taken for the candles
    // of a record that is not its own: the earlier record is set aside before the cache is
    // replaced, and the new one takes its name after it; the earlier cache keeps its name until
    // the new one replaces it. A rename that fails (a failing disk) puts the pair's earlier files
    // back, so that every cache keeps a record that matches it: the pairs before it saved, it and
    // those after it as they were.
    for (PairFiles& pair : files) take_names(pair.cache, pair.record, pair.cache_temp, pair.record_temp,
                                             pair.cache_aside, pair.record_aside);
}

void vt_saveonecache(const std::string& filename, const CoinCache& coincache) {
    write_file_replacing(filename, cache_text(coincache));
}

void vt_loadallcaches(const std::string& filename, WholeCache& wholecache, const std::string& strategy,
                      CacheTimes testtimes) {
    print("\nLoading all coin caches ...");
    std::vector<std::string> paths;  // every name checked before any map is replaced
    for (const auto& entry : wholecache) paths.push_back(vt_cachefilepath(filename, entry.first, strategy));
    auto path = paths.begin();
    for (auto& entry : wholecache) entry.second = vt_loadonecache(*path++, testtimes);
}

CoinCache vt_loadonecache(const std::string& filename, CacheTimes testtimes) {
    CoinCache coincache;
    const bool no_limit = testtimes.first == -1.0;
    for_each_line(filename, [&](std::string_view line) {
        const std::size_t eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        bool bad = false;
        try {
            const std::size_t first = key.find('_');
            if (first == std::string_view::npos) throw ParseError("no time stamp in the key");
            const std::size_t second = key.find('_', first + 1);
            const std::int64_t t = parse_int(key.substr(first + 1, second == std::string_view::npos
                                                                       ? std::string_view::npos
                                                                       : second - first - 1));
            if (no_limit || (btdetail::less_equal(testtimes.first, t) && btdetail::less_equal(t, testtimes.second))) {
                if (eq == std::string_view::npos) throw ParseError("no '=' in the line");
                const std::size_t eq2 = line.find('=', eq + 1);
                const std::string_view value =
                    line.substr(eq + 1, eq2 == std::string_view::npos ? std::string_view::npos : eq2 - eq - 1);
                coincache.insert_or_assign(std::string(key), std::string(value));
            }
        } catch (const ParseError&) {
            bad = true;
        }
        if (bad) {
            print(format("\nError reading cache line of file '{}'", filename));
            print(format("  line: {}", line));
        }
    });
    return coincache;
}

CandleFingerprint vt_candlefingerprint(const std::string& path,
                                       std::optional<std::pair<std::int64_t, std::int64_t>> span) {
    const std::string text = csv_file_text(path);
    CandleFingerprint fp;
    fp.file = path;
    if (span) {
        fp.first = span->first;
        fp.last = span->second;
    }
    Fnv1a hash;
    bool any = false;
    for_each_candle_row(text, [&](const std::vector<std::string_view>& fields) {
        if (fields.empty()) return;
        const std::optional<std::int64_t> t = read_int(fields[0]);
        if (!t) return;
        if (span && (*t < span->first || *t > span->second)) return;
        if (!span) {
            fp.first = any ? std::min(fp.first, *t) : *t;
            fp.last = any ? std::max(fp.last, *t) : *t;
        }
        any = true;
        ++fp.rows;
        for (int b = 0; b < 8; ++b) hash.add_byte(static_cast<unsigned char>(static_cast<std::uint64_t>(*t) >> (8 * b)));
        for (const std::size_t k : {1u, 2u, 3u, 4u, 6u}) {
            if (k < fields.size()) hash.add(fields[k]);
            hash.add_byte(0x1f);  // ends a field
        }
        hash.add_byte(0x1e);  // ends a row
    });
    fp.hash = hash.value();
    return fp;
}

std::string vt_cachecandlespath(const std::string& cachepath) { return cachepath + ".candles"; }

void vt_savecachecandles(const std::string& path, const CacheCandles& candles) {
    write_file_replacing(path, candles_text(candles));
}

std::optional<CacheCandles> vt_loadcachecandles(const std::string& path) {
    CacheCandles candles;
    std::size_t number = 0;
    const bool found = for_each_line(path, [&](std::string_view line) {
        ++number;
        const auto bad = [&] {
            return std::runtime_error(format("'{}', line {}: '{}' is no '<candle file>=<first>,<last>,<rows>,<hash>'",
                                             path, number, shown_text(line)));
        };
        const std::size_t eq = line.rfind('=');
        if (eq == std::string_view::npos || eq == 0) throw bad();
        const std::vector<std::string_view> parts = split_all(line.substr(eq + 1), ',');
        if (parts.size() != 4 || parts[3].size() != 16) throw bad();
        CandleFingerprint fp;
        fp.file = std::string(line.substr(0, eq));
        const std::optional<std::int64_t> first = read_int(parts[0]), last = read_int(parts[1]), rows = read_int(parts[2]);
        if (!first || !last || !rows) throw bad();
        fp.first = *first;
        fp.last = *last;
        fp.rows = *rows;
        for (const char c : parts[3]) {
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) throw bad();
            fp.hash = (fp.hash << 4) | static_cast<std::uint64_t>(digit);
        }
        candles.push_back(std::move(fp));
    });
    if (!found) return std::nullopt;
    return candles;
}

}  // namespace vt
