// The bundled sample market: the committed files are exactly what the generator writes, and the
// backtester takes every pair of them over the whole period without a download or a discard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vtbacktest/candles.hpp"
#include "vtbacktest/pricematrix.hpp"
#include "vtbacktest/tests/helpers.hpp"

namespace vt {
namespace {

using namespace bttest;

// Sets the start of the covered period to midnight UTC on the first day.
constexpr std::int64_t kFirst = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr std::int64_t kLast = 1780268400;   // 2026-05-31 23:00:00 UTC
// Counts the hourly candles from kFirst to kLast inclusive: (1780268400 − 1767225600) / 3600 + 1 =
// 3623 + 1 = 3624, which is 151 days of 24 candles.
constexpr std::int64_t kCandles = 3624;

// Fixes an order the checks depend on: index 0 is the only USDT pair and is skipped by the coin
// checks, and matrix column k is filled from kPairs[k].
const std::vector<std::string> kPairs = {"BTC/USDT", "ALFA/BTC",  "BRAVO/BTC", "CHARLIE/BTC", "DELTA/BTC",
                                         "ECHO/BTC", "FOXTROT/BTC", "GOLF/BTC",  "HOTEL/BTC"};

// Keeps only ".csv" entries and sorts them, so the comparison with the expected names ignores
// other files and the order of directory iteration.
std::vector<std::string> file_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".csv") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the generator into `dir` in another time zone; returns its exit status.
int run_generator(const std::string& dir) {
    // GEN_SAMPLE_MARKET serves both as argv[0] and as the path posix_spawn runs, so it must be a
    // path to the executable; posix_spawn does not search PATH.
    std::vector<std::string> args = {GEN_SAMPLE_MARKET, dir};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Gives the child an environment holding only TZ, in a zone away from UTC, so the committed
    // files can match only if the generator writes UTC dates whatever the zone.
    std::string tz = "TZ=America/New_York";
    char* envp[] = {tz.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the generator's "wrote ..." lines to /dev/null; its stderr stays attached, so an error
    // message still shows.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    // Returns -1 for a failed spawn, a failed wait and a child ended by a signal, so the caller's
    // comparison with 0 fails in each case.
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SampleMarket, CommittedFilesAreWhatTheGeneratorWrites) {
    TempWorkDir dir;
    ASSERT_EQ(run_generator("regenerated"), 0);
    const fs::path committed = fs::path(VT_SOURCE_ROOT) / "examples" / "data";
    const std::vector<std::string> names = file_names(committed);
    std::vector<std::string> expected;
    // Takes the expected names from vt_candlefilename itself, keeping only the file name part, so
    // the loader's naming scheme is not repeated here.
    for (const auto& pair : kPairs) expected.push_back(fs::path(vt_candlefilename(".", pair, "1h")).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(file_names("regenerated"), expected);
    std::uintmax_t total = 0;
    for (const auto& name : names) {
        total += fs::file_size(committed / name);
        // Requires every committed file to equal its regenerated twin byte for byte.
        EXPECT_TRUE(read_file(committed / name) == read_file(fs::path("regenerated") / name)) << name;
    }
    // Keeps the committed files under 5 MiB in total.
    EXPECT_LT(total, 5u * 1024 * 1024);
}

TEST(SampleMarket, EveryPairCoversThePeriodAndPassesThePlausibilityTests) {
    const fs::path previous = fs::current_path();
    // Moves the working directory into the source tree's examples directory, because the file
    // names are built from kDirData.
    fs::current_path(fs::path(VT_SOURCE_ROOT) / "examples");
    PriceMatrix matrix(kCandles, static_cast<PriceMatrix::Index>(kPairs.size()));
    vt_createtimestamps(matrix, double(kFirst), kCandles, 3600);
    std::string out;
    for (std::size_t k = 0; k < kPairs.size(); ++k) {
        const std::string file = vt_candlefilename(kDirData, kPairs[k], "1h");
        LoadedCandles loaded;
        // Appends the console text of the load to out, which is later searched for "ERROR" and
        // "too few".
        out += console_of([&] { loaded = vt_loadcandledata(file, double(kFirst), double(kLast)); });
        EXPECT_EQ(loaded.flg_download, 0) << file;
        ASSERT_EQ(loaded.data.size(), std::size_t(kCandles)) << file;
        const ConvertedCandles rows = vt_convertcandles(loaded.data, double(kFirst), double(kLast));
        for (const auto& row : rows.candledata_btc) {
            // Coins: above the bot's sample minimum price and daily volume (1e-6 BTC, 10 BTC a day).
            if (k > 0) {
                // Compares volume against 10 / 24 ≈ 0.417 because the limit of 10 BTC a day is
                // spread over 24 hourly rows.
                ASSERT_GT(row[4], 1e-6) << file;
                ASSERT_GT(row[5], 10.0 / 24.0) << file;
            }
            // Requires the low to be at or below both open and close, and the high at or above
            // both.
            ASSERT_TRUE(row[3] <= std::min(row[1], row[4]) && row[2] >= std::max(row[1], row[4])) << file << " " << row[0];
        }
        out += console_of([&] { vt_addprices(matrix, kPairs[k], std::int64_t(k), rows.candledata); });
        // Confirms by the console line that all 3624 rows of each pair were added.
        EXPECT_NE(out.find("  added 3624 price data for '" + kPairs[k] + "'"), std::string::npos) << out;
    }
    fs::current_path(previous);
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("too few"), std::string::npos) << out;
    EXPECT_GT(matrix.close_usdt(kCandles - 1, 8), 0.0);
}

}  // namespace
}  // namespace vt
