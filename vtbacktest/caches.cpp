#include "vtbacktest/caches.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/csv/csv.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {

using btdetail::print;

namespace {

// Calls fn(line) for every line of the file, read in blocks; LF, CR LF and CR each end a line.
// A line end after the last line starts no further line.
template <typename Fn>
void for_each_line(const std::string& path, Fn&& fn) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot open '" + path + "' for reading: " + std::strerror(errno));
    std::vector<char> block(1 << 16);
    std::string line;
    bool after_cr = false;
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file.get())) > 0) {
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
    if (std::ferror(file.get())) throw std::runtime_error("cannot read '" + path + "'");
    if (!line.empty()) fn(std::string_view(line));
}

}  // namespace

std::string vt_cachefilepath(const std::string& filename, const std::string& pairname, const std::string& strategy) {
    const std::string coin = file_coin(pairname, "BTC/USDT", "/BTC");
    const std::string tag = coin.empty() ? "USDT_BTC" : "BTC_" + coin;
    return std::string(kDirCache) + "/" + strategy + "_" + tag + "_" + filename;
}

void vt_saveallcaches(const std::string& filename, const WholeCache& wholecache, const std::string& strategy) {
    print("\nSaving all coin caches ...\n");
    std::vector<std::string> paths;  // every name checked before anything is written
    for (const auto& entry : wholecache) paths.push_back(vt_cachefilepath(filename, entry.first, strategy));
    if (!std::filesystem::exists(kDirCache)) std::filesystem::create_directory(kDirCache);
    auto path = paths.begin();
    for (const auto& entry : wholecache) vt_saveonecache(*path++, entry.second);
}

void vt_saveonecache(const std::string& filename, const CoinCache& coincache) {
    std::string text;
    for (const auto& [key, value] : coincache) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    write_file_replacing(filename, text);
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
    if (!std::filesystem::exists(filename)) return coincache;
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

}  // namespace vt
