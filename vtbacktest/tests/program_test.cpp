// The backtest program in-process on a small market with a strategy whose result follows its
// parameters: the chain of interval files, the final ranking, the archive, -g/-s, -r, -nof, -dlo
// and the program's own errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "testsupport/fake_price_service.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/program_support.hpp"
#include "vtbacktest/tests/zip_reader.hpp"

namespace vt {
namespace {

using namespace bttest;
using Strings = std::vector<std::string>;

// A result or parameter-set file as rows of column -> text.
struct Table {
    Strings header;
    std::vector<std::map<std::string, std::string>> rows;
    Strings column(const std::string& name) const {
        Strings out;
        for (const auto& r : rows) out.push_back(r.at(name));
        return out;
    }
};

Table read_table(const std::string& path) {
    const std::vector<CsvRow> rows = csv_read_file(path);
    Table t;
    t.header = rows.at(0);
    for (std::size_t r = 1; r < rows.size(); ++r) {
        std::map<std::string, std::string> row;
        for (std::size_t j = 0; j < t.header.size(); ++j) row[t.header[j]] = rows[r].at(j);
        t.rows.push_back(row);
    }
    return t;
}

Strings run_files(const std::string& t, const Strings& idx) {
    Strings out;
    for (const auto& i : idx) {
        const std::string name = format("vtbacktest__{}_{:04d}", t, parse_int(i));
        out.push_back(name + ".csv");
        out.push_back(name + ".log");
    }
    return out;
}

bool descending(const Strings& texts) {
    for (std::size_t i = 1; i < texts.size(); ++i)
        if (parse_double(texts[i - 1]) < parse_double(texts[i])) return false;
    return true;
}

class BtProgram : public ::testing::Test {
protected:
    TempWorkDir dir;
    ScopedTimeZone tz{"UTC"};
    FakeClock clock{kTestNow};
    ScopedClock scoped{clock};
    ShareStrategyRegistered registered;
    std::string console;

    void SetUp() override { write_market(); }
    void TearDown() override { vt_setdebug(0); }

    int run(const IniText& ini, Strings args = {}) {
        write_file("vtbacktest.ini", ini_text(ini));
        args.insert(args.begin(), "vtbacktest");
        int status = -1;
        console = console_of([&] { status = backtest_main(args); });
        return status;
    }
    bool printed(const std::string& part) const { return console.find(part) != std::string::npos; }
};

TEST_F(BtProgram, IntervalChainAndFinalRanking) {
    ASSERT_EQ(run(share_config()), 0) << console;
    // The console, in this order.
    std::size_t at = 0;
    for (const std::string& part :
         {std::string("\nBacktest for Veltrane V0.8.0\n\n\n"), std::string("Backtesting new ideas with 1h candles\n"),
          std::string("Added prices of 2 coins\n"), std::string("\nAdded strategy 'Share' - Buys a share of its balance in BTC\n"),
          std::string("\nStartup finished\n"), std::string("- saving 'vtbacktest_a_in.csv' with 6 parameter sets...\n"),
          std::string("\nTest 'a'  -  from 03-01-2026 to 05-01-2026\n"),
          std::string("Run A-0000 of 0006/idx:0000 ===========================================\n"),
          std::string("\nSaving results of run 'a' in 'vtbacktest_a_out.csv'\n"),
          std::string("\nTest 'b'  -  from 05-01-2026 to 07-01-2026\n"), std::string("Run B-0000 of 0005/idx:"),
          std::string("\nSaving results of run 'b' in 'vtbacktest_b_out.csv'\n"),
          std::string("\nSaving final results in 'vtbacktest_end_out.csv'\n"),
          std::string("\nWhole test duration was 0:00 min\n\n")}) {
        const std::size_t found = console.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n---\n" << console;
        at = found + part.size();
    }
    EXPECT_TRUE(console.ends_with("\nWhole test duration was 0:00 min\n\n"));

    // The parameter-set file: six of the eight combinations, numbered in draw order.
    const Table in = read_table("vtbacktest_a_in.csv");
    EXPECT_EQ(in.column("idx"), (Strings{"0", "1", "2", "3", "4", "5"}));
    const Strings tail = {"kvo_slow", "skip_candles4buy", "skip_candles4sell", "a_equity", "a_ath", "a_maxdd",
                          "a_proffact", "a_ulcer", "a_kelly", "b_equity", "b_ath", "b_maxdd", "b_proffact",
                          "b_ulcer", "b_kelly", "idx", "rank_a", "rank_b", "rank_all", "rank_bal"};
    ASSERT_EQ(in.header.size(), 14 + tail.size());
    EXPECT_EQ(Strings(in.header.begin() + 14, in.header.end()), tail);
    EXPECT_EQ(in.column("a_equity"), Strings(6, "0.0"));

    // Interval a: every set ran; 6 × 0.8 = 4.8 keeps five, best rank first.
    const Table a = read_table("vtbacktest_a_out.csv");
    ASSERT_EQ(a.rows.size(), 5u);
    EXPECT_TRUE(descending(a.column("rank_a")));
    for (const auto& row : a.rows) {
        EXPECT_EQ(row.at("skip_candles4buy"), "1");
        EXPECT_EQ(row.at("b_equity"), "0.0");
        EXPECT_EQ(row.at("rank_b"), "0");
        // BTC rose in a: the larger the share, the larger the equity.
        const double share = parse_double(row.at("reinvest"));
        EXPECT_EQ(parse_double(row.at("a_equity")) > 1000.0, share > 0) << row.at("reinvest");
    }
    // Interval b ran the five survivors. BTC fell by half: the sets that reached the limit of 0.4
    // are gone, the others are cut to 5 × 0.8 × 0.8 = 3.84, so four at most.
    const Table b = read_table("vtbacktest_b_out.csv");
    ASSERT_FALSE(b.rows.empty());
    EXPECT_LE(b.rows.size(), 4u);
    for (const auto& row : b.rows) EXPECT_LT(parse_double(row.at("b_maxdd")), 0.4) << row.at("reinvest");
    EXPECT_TRUE(descending(b.column("rank_b")));
    EXPECT_TRUE(printed(" results that reached the drawdown limit, ")) << console;

    // The final ranking: the survivors of b, by rank_all.
    const Table end = read_table("vtbacktest_end_out.csv");
    EXPECT_EQ(end.rows.size(), b.rows.size());
    EXPECT_TRUE(descending(end.column("rank_all")));
    for (const auto& row : end.rows)
        EXPECT_NEAR(parse_double(row.at("rank_all")),
                    std::sqrt(parse_double(row.at("rank_a")) * parse_double(row.at("rank_b"))), 0.0015);

    // Without the archive every file stays: the run files of both intervals by their idx.
    for (const auto& f : run_files("a", in.column("idx"))) EXPECT_TRUE(fs::exists(f)) << f;
    for (const auto& f : run_files("b", a.column("idx"))) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(read_file("vtbacktest__a_0000.csv").starts_with("time,date,equity,balance,coins,range,buyandhold,info\r\n"));
    EXPECT_FALSE(fs::exists("vtbacktest.zip"));
    EXPECT_FALSE(fs::exists("vtbacktest_end_out.csv.tmp"));
    EXPECT_TRUE(fs::exists("vtbacktest.log"));

    // The same configuration gives the same files again.
    const std::string first_end = read_file("vtbacktest_end_out.csv");
    ASSERT_EQ(run(share_config()), 0);
    EXPECT_EQ(read_file("vtbacktest_end_out.csv"), first_end);
}

TEST_F(BtProgram, ArchiveHoldsTheRunsOutputs) {
    write_file("vtbacktest.zip", "an older archive");
    ASSERT_EQ(run(with_value(share_config(), "test", "zip_logcsv", "yes")), 0) << console;
    // The older archive was set aside under its date.
    bool older = false;
    for (const auto& e : fs::directory_iterator("."))
        older |= e.path().filename().string().starts_with("vtbacktest__20") &&
                 read_file(e.path()) == "an older archive";
    EXPECT_TRUE(older);

    const Table end = read_table("vtbacktest_end_out.csv");
    Strings expected = run_files("a", {"0", "1", "2", "3", "4", "5"});
    // The run files of b are those of a's survivors, in the order of a's result file; that file
    // is in the archive, so read its idx column from the archive's order of runs.
    const Strings names = zip_names("vtbacktest.zip");
    ASSERT_GE(names.size(), 12u + 10u + 5u);
    EXPECT_EQ(Strings(names.begin(), names.begin() + 12), expected);
    for (std::size_t i = 12; i < 22; ++i) EXPECT_TRUE(names[i].starts_with("vtbacktest__b_")) << names[i];
    EXPECT_EQ(Strings(names.begin() + 22, names.end()),
              (Strings{"vtbacktest_a_in.csv", "vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest.ini",
                       "vtbacktest_end_out.csv"}));
    EXPECT_TRUE(printed("\nMoving 12 files to zip archive 'vtbacktest.zip' ...\nDeleted 12 archived files from harddisk.\n\n"));
    EXPECT_TRUE(printed("\nMoving 3 files to zip archive 'vtbacktest.zip' ...\nDeleted 3 archived files from harddisk.\n\n"));
    EXPECT_TRUE(printed("\nCopying 1 files to zip archive 'vtbacktest.zip' ...\n"));

    // On disk stay the archive, the final result file and the configuration.
    Strings left;
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string n = e.path().filename().string();
        if (n.starts_with("vtbacktest") && !n.starts_with("vtbacktest__20")) left.push_back(n);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Strings{"vtbacktest.ini", "vtbacktest.log", "vtbacktest.zip", "vtbacktest_end_out.csv"}));
    EXPECT_FALSE(end.rows.empty());
}

TEST_F(BtProgram, NoFilesPerRunWithNof) {
    ASSERT_EQ(run(with_value(share_config(), "test", "zip_logcsv", "yes"), {"-nof"}), 0) << console;
    EXPECT_EQ(zip_names("vtbacktest.zip"),
              (Strings{"vtbacktest_a_in.csv", "vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest.ini",
                       "vtbacktest_end_out.csv"}));
    EXPECT_FALSE(fs::exists("vtbacktest__a_0000.csv"));
    EXPECT_FALSE(printed("Moving 12 files"));
}

TEST_F(BtProgram, RunInputFileGoesIntoTheArchive) {
    ASSERT_EQ(run(share_config(), {"-g", "0"}), 0) << console;  // the configured six
    fs::create_directories("runs");
    fs::rename("vtbacktest_a_in.csv", "runs/mine_a_in.csv");
    const std::string input = read_file("runs/mine_a_in.csv");

    ASSERT_EQ(run(with_value(share_config(), "test", "zip_logcsv", "yes"), {"-r", "runs/mine_a_in.csv", "-nof"}), 0)
        << console;
    EXPECT_FALSE(printed("- saving"));
    EXPECT_TRUE(printed("Run A-0005 of 0006/idx:0005"));
    EXPECT_FALSE(fs::exists("runs/mine_a_in.csv"));
    EXPECT_TRUE(fs::exists("runs/mine_end_out.csv"));
    EXPECT_EQ(zip_names("runs/mine.zip"),
              (Strings{"runs/mine_a_in.csv", "runs/mine_a_out.csv", "runs/mine_b_out.csv", "vtbacktest.ini",
                       "runs/mine_end_out.csv"}));
    // The same sets as a run that generated them: the same final results.
    write_file("again_a_in.csv", input);
    ASSERT_EQ(run(share_config(), {"-r", "again_a_in.csv", "-nof"}), 0);
    ASSERT_EQ(run(share_config(), {"-nof"}), 0);
    EXPECT_EQ(read_file("again_end_out.csv"), read_file("vtbacktest_end_out.csv"));
}

TEST_F(BtProgram, RunInputRefusesRepeatedOrMissingIdx) {
    ASSERT_EQ(run(share_config(), {"-g", "3"}), 0);
    const std::string text = read_file("vtbacktest_a_in.csv");
    std::vector<CsvRow> rows = csv_parse(text);
    const auto idx_col = std::find(rows[0].begin(), rows[0].end(), "idx") - rows[0].begin();
    rows[2][idx_col] = "0";
    std::string twice;
    for (const auto& r : rows) twice += csv_line(r);
    write_file("twice_a_in.csv", twice);
    EXPECT_EQ(run(share_config(), {"-r", "twice_a_in.csv"}), 1);
    EXPECT_TRUE(printed("\nError - parameter file 'twice_a_in.csv' holds the idx 0 twice: each parameter set needs its "
                        "own number.\n"))
        << console;
    EXPECT_FALSE(fs::exists("twice_a_out.csv"));
    EXPECT_TRUE(fs::exists("twice_a_in.csv"));

    rows[2][idx_col] = "x7";
    std::string bad;
    for (const auto& r : rows) bad += csv_line(r);
    write_file("bad_a_in.csv", bad);
    EXPECT_EQ(run(share_config(), {"-r", "bad_a_in.csv"}), 1);
    EXPECT_TRUE(printed("the idx 'x7' of set 2 is no whole number")) << console;
}

// A set of the -r file with a value that makes no sense is refused before any set runs.
TEST_F(BtProgram, RunInputRefusesBadCandidates) {
    ASSERT_EQ(run(share_config(), {"-g", "3"}), 0);
    std::vector<CsvRow> rows = csv_parse(read_file("vtbacktest_a_in.csv"));
    const auto col = std::find(rows[0].begin(), rows[0].end(), "len_max") - rows[0].begin();
    rows[2][col] = "-24";
    std::string text;
    for (const auto& r : rows) text += csv_line(r);
    write_file("bad_a_in.csv", text);
    EXPECT_EQ(run(share_config(), {"-r", "bad_a_in.csv"}), 1);
    EXPECT_TRUE(printed("\nError - parameter file 'bad_a_in.csv', set 2 (idx 1): len_max is -24: the longest trend "
                        "window (the look-back) in candles needs 0 or more.\n"))
        << console;
    EXPECT_FALSE(printed("Run A-"));
    EXPECT_FALSE(fs::exists("bad_a_out.csv"));
    EXPECT_FALSE(fs::exists("bad_end_out.csv"));
}

// A directory where a file should be: the error names the file and the reason, and an earlier
// result stays.
TEST_F(BtProgram, DirectoriesInPlaceOfFilesAreNamed) {
    auto failure = [&](const IniText& ini, Strings args) {
        write_file("vtbacktest.ini", ini_text(ini));
        args.insert(args.begin(), "vtbacktest");
        std::string what;
        console = console_of([&] {
            try {
                backtest_main(args);
                what = "no error";
            } catch (const std::exception& e) {
                what = e.what();
            }
        });
        return what;
    };
    // The parameter file of -r.
    fs::create_directory("sets_a_in.csv");
    EXPECT_EQ(failure(share_config(), {"-r", "sets_a_in.csv"}),
              "cannot read 'sets_a_in.csv': it is a directory, not a file");
    // A candle file.
    fs::rename("data/btc_eth_1h.csv", "eth.csv");
    fs::create_directory("data/btc_eth_1h.csv");
    EXPECT_EQ(failure(share_config(), {"-nof"}), "cannot read 'data/btc_eth_1h.csv': it is a directory, not a file");
    fs::remove("data/btc_eth_1h.csv");
    fs::rename("eth.csv", "data/btc_eth_1h.csv");
    // A result file: the run ends with the reason and leaves no .tmp file; the earlier final
    // result stays.
    write_file("vtbacktest_end_out.csv", "earlier\r\n");
    fs::create_directory("vtbacktest_b_out.csv");
    EXPECT_EQ(failure(share_config(), {"-nof"}), "cannot write the result file 'vtbacktest_b_out.csv': Is a directory");
    EXPECT_FALSE(fs::exists("vtbacktest_b_out.csv.tmp"));
    EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier\r\n");
}

// Sets that would not fit into memory are refused before the first draw.
TEST_F(BtProgram, TooManySetsAreRefusedBeforeDrawing) {
    IniText ini = with_value(share_config(), "new", "kvo_slow", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
    for (const char* key : {"len_min", "len_max", "len_short_min", "len_short_max", "x1", "x2", "x3", "x4"})
        ini = with_value(ini, "new", key, "10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30");
    ini = with_value(ini, "test", "max_combinations", "9000000000000000000");
    EXPECT_EQ(run(ini, {"-g", "9000000000000000000"}), 1);
    EXPECT_TRUE(printed("parameter sets (") && printed("MiB while they are drawn) do not fit into memory (half of ") &&
                printed("): please check max_combinations (9000000000000000000) or the count given with -g."))
        << console;
    EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
}

TEST_F(BtProgram, GenerateOnlySplitsIntoFiles) {
    ASSERT_EQ(run(share_config(), {"-g", "5", "-s", "2"}), 0) << console;
    EXPECT_TRUE(printed("- saving 'vtbacktest_0000_a_in.csv' with 2 parameter sets...\n"
                        "- saving 'vtbacktest_0001_a_in.csv' with 2 parameter sets...\n"
                        "- saving 'vtbacktest_0002_a_in.csv' with 1 parameter sets...\n"
                        "\n3 parameter files saved.\n"))
        << console;
    EXPECT_FALSE(printed("Checking test intervals"));
    EXPECT_FALSE(printed("Added strategy"));
    EXPECT_EQ(read_table("vtbacktest_0001_a_in.csv").column("idx"), (Strings{"2", "3"}));
    EXPECT_EQ(read_table("vtbacktest_0002_a_in.csv").column("idx"), Strings{"4"});
    EXPECT_FALSE(fs::exists("data/../vtbacktest_a_out.csv"));

    // All eight combinations in files of four: two full files and a third of the header alone.
    ASSERT_EQ(run(share_config(), {"-g", "10", "-s", "4", "-o", "all"}), 0) << console;
    EXPECT_EQ(read_table("all_0000_a_in.csv").rows.size(), 4u);
    EXPECT_EQ(read_table("all_0001_a_in.csv").rows.size(), 4u);
    EXPECT_EQ(read_table("all_0002_a_in.csv").rows.size(), 0u);
    EXPECT_TRUE(printed("\n3 parameter files saved.\n"));
    // The eight sets differ.
    std::set<std::pair<std::string, std::string>> sets;
    for (const char* f : {"all_0000_a_in.csv", "all_0001_a_in.csv"})
        for (const auto& row : read_table(f).rows) sets.insert({row.at("reinvest"), row.at("market_bull_trend")});
    EXPECT_EQ(sets.size(), 8u);
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(BtProgram, CachesWithAndWithoutW) {
    const IniText cached = with_value(share_config(), "new", "cache_enable", "yes");
    // With -w: the whole caches once at start-up; written after the runs at positions 0 and 4 of
    // a (6 sets), 0 and 3 of b (5 sets) and at the end.
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    EXPECT_TRUE(printed("Cache enabled.\n"));
    EXPECT_EQ(count_of(console, "Loaded 2 coin caches in 0 seconds\n"), 1u);
    EXPECT_EQ(count_of(console, "\nSaving all coin caches ...\n"), 5u);
    EXPECT_LT(console.find("Loaded 2 coin caches"), console.find("Added strategy"));
    // The cache notes every buy by its time and share: those of the sets of a, then those of a's
    // survivors in b.
    const std::string btc_cache = read_file("cache/new_USDT_BTC_cache_1h.txt");
    std::set<std::string> expected;
    for (const auto& share : read_table("vtbacktest_a_in.csv").column("reinvest"))
        if (share != "0") expected.insert("buy_1767398400_" + share + "=1");
    for (const auto& share : read_table("vtbacktest_a_out.csv").column("reinvest"))
        if (share != "0") expected.insert("buy_1767571200_" + share + "=1");
    std::set<std::string> lines;
    for (std::size_t at = 0, nl; (nl = btc_cache.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.insert(btc_cache.substr(at, nl - at));
    EXPECT_EQ(lines, expected) << btc_cache;
    EXPECT_GE(lines.size(), 2u);
    EXPECT_EQ(read_file("cache/new_BTC_ETH_cache_1h.txt"), "");

    // Without -w: each interval loads the entries of its own dates; nothing is written.
    fs::remove_all("cache");
    write_file("cache/new_USDT_BTC_cache_1h.txt", btc_cache);
    ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
    EXPECT_EQ(count_of(console, "\nLoading all coin caches ...\nLoaded 2 coin caches in 0 seconds\n\nTest '"), 2u)
        << console;
    EXPECT_EQ(count_of(console, "Saving all coin caches"), 0u);
    EXPECT_EQ(read_file("cache/new_USDT_BTC_cache_1h.txt"), btc_cache);
    EXPECT_FALSE(fs::exists("cache/new_BTC_ETH_cache_1h.txt"));

    // Caching off: no cache message, whatever -w says.
    ASSERT_EQ(run(share_config(), {"-w", "-nof"}), 0);
    EXPECT_EQ(count_of(console, "coin caches"), 0u);
}

TEST_F(BtProgram, OneParameterSetRunsOnWhatItIsGiven) {
    write_file("vtbacktest.ini", ini_text(share_config()));
    BacktestRun run;
    run.cl = parse_command_line({"vtbacktest", "-nof"});
    console_of([&] {
        load_configuration(run);
        prepare_candles(run);
        setup_strategy(run);
        setup_optimizer(run);
    });
    ASSERT_EQ(run.myopt->loadparamsets(run.paramsfile_out), 6);

    // Its own strategy, pairs and context, as a worker of its own would have them.
    ShareStrategy strat;
    PairList pairs;
    for (const auto& p : run.dict_coinpairs) pairs.push_back(std::make_shared<VTPair>(p->getpairname(), 1, PairDict{}));
    BacktestState state;
    state.coinprices = &run.coinprices;
    state.candledata = &run.candledata;
    state.candledata_btc = &run.candledata_btc;
    state.strat = &strat;
    state.costs = {run.fees, run.spread};
    RunContext ctx;
    IntervalRuns interval{"a", 24, 72, "vtbacktest__[t]_[i]", 0, 6, 1000.0};

    ParamSet& set = run.myopt->getparamset(4);
    SetRun one;
    const std::string printed_meanwhile = console_of([&] { one = run_parameter_set(state, ctx, pairs, set, interval, 4); });
    EXPECT_EQ(printed_meanwhile, "");
    EXPECT_TRUE(one.console.starts_with("Run A-0004 of 0006/idx:0004 ====")) << one.console;
    EXPECT_TRUE(one.console.ends_with("Backtest needed 0 secs\n\n")) << one.console;
    EXPECT_EQ(set.at("skip_candles4buy"), ConfigValue(1));
    EXPECT_EQ(one.result.equity > 1000.0, set.at("reinvest") != "0");

    // A failing run prints what it printed so far, then fails.
    interval.idx_end = 100000;
    std::string out;
    EXPECT_THROW(out = console_of([&] { run_parameter_set(state, ctx, pairs, set, interval, 4); }), std::out_of_range);
}

TEST_F(BtProgram, IntervalWithoutSurvivorsLeavesEmptyFilesBehind) {
    ASSERT_EQ(run(with_value(share_config(), "test", "test_abort_at_maxdd", "0"), {"-nof"}), 0) << console;
    EXPECT_EQ(count_of(console, "\nNo results left: all of them reached the drawdown limit.\n\n"), 2u);
    EXPECT_FALSE(printed("Run B-"));
    const Strings header = read_table("vtbacktest_a_in.csv").header;
    for (const char* f : {"vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest_end_out.csv"}) {
        EXPECT_EQ(read_table(f).header, header) << f;
        EXPECT_TRUE(read_table(f).rows.empty()) << f;
    }
}

TEST_F(BtProgram, DownloadOnlyEndsAfterTheCandles) {
    ASSERT_EQ(run(share_config(), {"-dlo"}), 0);
    EXPECT_TRUE(console.ends_with("\nAll candles data found or downloaded - exiting ...\n")) << console;
    EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
}

// The lines of a candle file, its header first, and back.
Strings candle_lines(const std::string& path) {
    const std::string text = read_file(path);
    Strings lines;
    for (std::string_view line : split_all(text, '\n'))
        if (!line.empty()) lines.emplace_back(line.substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)));
    return lines;
}
void write_candle_lines(const std::string& path, const Strings& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    write_file(path, text);
}

// Line of market row r (r + 1, after the header) with its time stamp or its prices changed.
std::string row_time(std::int64_t r) { return std::to_string(kMarketStart + 3600 * r); }
void set_time(Strings& lines, std::int64_t r, const std::string& time) {
    lines.at(std::size_t(r + 1)) = time + lines[std::size_t(r + 1)].substr(lines[std::size_t(r + 1)].find(','));
}

// Candle files as users break them, each with a first time stamp at fault. The window runs from
// market row 24 (the look-back of 24 candles before 03-01) to row 144 (07-01).
struct BrokenCandles {
    const char* what;
    std::function<void(Strings&)> change;
    std::string fault;  // the text that names the first missing or wrong time stamp
};

std::vector<BrokenCandles> broken_candles() {
    return {
        {"starts late", [](Strings& l) { l.erase(l.begin() + 1, l.begin() + 30); },
         "no candle at timestamp " + row_time(24) + " (the candles begin at " + row_time(29) + ")"},
        {"has a gap", [](Strings& l) { l.erase(l.begin() + 61); },
         "no candle at timestamp " + row_time(60) + " (the candles jump from " + row_time(59) + " to " + row_time(61) +
             ")"},
        {"ends early", [](Strings& l) { l.resize(140); },
         "no candle at timestamp " + row_time(139) + " (the candles end at " + row_time(138) + ")"},
        {"off the grid", [](Strings& l) { set_time(l, 60, std::to_string(kMarketStart + 3600 * 60 + 1800)); },
         "timestamp " + std::to_string(kMarketStart + 3600 * 60 + 1800) + " is off the grid of 3600-second candles"},
        {"repeated",
         [](Strings& l) {
             const std::string row = l[61];
             l.insert(l.begin() + 61, row);
         },
         "timestamp " + row_time(60) + " repeats"},
        {"far future", [](Strings& l) { set_time(l, 0, row_time(500000)); },
         "timestamp " + row_time(500000) + " lies beyond the current time"},
        {"huge", [](Strings& l) { set_time(l, 100, "9223372036854775000"); },
         "timestamp 9223372036854775000 lies beyond the current time"},
    };
}

TEST_F(BtProgram, BrokenBtcCandlesEndTheProgramBeforeAnySet) {
    std::vector<BrokenCandles> cases = broken_candles();
    cases.push_back(
        {"one absurd close", [](Strings& l) { l.at(61) = row_time(60) + ",1e6,1e6,1e6,1e6,1e6,1000.0,x"; }, ""});
    const Strings market = candle_lines("data/usdt_btc_1h.csv");
    for (const BrokenCandles& c : cases) {
        Strings lines = market;
        c.change(lines);
        write_candle_lines("data/usdt_btc_1h.csv", lines);
        write_file("vtbacktest_end_out.csv", "earlier results");
        EXPECT_EQ(run(share_config()), 1) << c.what << "\n" << console;
        if (c.fault.empty())
            EXPECT_TRUE(printed("\nError - BTC/USDT was discarded: ")) << c.what << "\n" << console;
        else
            EXPECT_TRUE(printed("\nError - BTC/USDT cannot be used: " + c.fault + " in 'data/usdt_btc_1h.csv'. "))
                << c.what << "\n"
                << console;
        EXPECT_FALSE(printed("is differing")) << c.what;
        EXPECT_FALSE(printed("Startup finished")) << c.what;
        EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv")) << c.what;
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier results") << c.what;
        EXPECT_EQ(candle_lines("data/usdt_btc_1h.csv"), lines) << c.what;
    }
}

TEST_F(BtProgram, BrokenCoinCandlesDiscardTheCoin) {
    fs::copy_file("data/btc_eth_1h.csv", "data/btc_xrp_1h.csv");
    const IniText config = with_value(share_config(), "common", "pairslist", "ETH/BTC XRP/BTC");
    const Strings market = candle_lines("data/btc_eth_1h.csv");
    for (const BrokenCandles& c : broken_candles()) {
        Strings lines = market;
        c.change(lines);
        write_candle_lines("data/btc_eth_1h.csv", lines);
        EXPECT_EQ(run(config, {"-nof"}), 0) << c.what << "\n" << console;
        const std::string error =
            "  ERROR in ETH/BTC - " + c.fault + " in 'data/btc_eth_1h.csv'\n  discarding ETH/BTC ...\n";
        EXPECT_EQ(count_of(console, error), 1u) << c.what << "\n" << console;
        EXPECT_EQ(count_of(console, "ERROR"), 1u) << c.what << "\n" << console;
        EXPECT_TRUE(printed("Added prices of 2 coins\n")) << c.what;
        EXPECT_FALSE(printed("ETH/BTC - checking and adding candle data")) << c.what;
        EXPECT_FALSE(read_table("vtbacktest_end_out.csv").rows.empty()) << c.what;
        EXPECT_EQ(candle_lines("data/btc_eth_1h.csv"), lines) << c.what;
    }
}

TEST_F(BtProgram, LookBackBeforeTheFirstCandle) {
    // The look-back of 72 candles reaches a day before the market's first candle.
    const IniText config = with_value(share_config(), "new", "len_max", "72");
    const std::string btc = read_file("data/usdt_btc_1h.csv");
    const std::string missing =
        "no candle at timestamp " + row_time(-24) + " (the candles begin at " + row_time(0) + ")";

    // Without a price service, and with one that fails: status 1, the file as it was.
    testing::FakePriceService fake;
    fake.set_default(testing::FakePriceService::Answer::Http500);
    for (const std::string& url : {std::string("http://127.0.0.1:9"), fake.base_url()}) {
        EXPECT_EQ(run(with_value(config, "test", "cryptocompare_apiurl", url)), 1) << console;
        EXPECT_TRUE(printed("  trying to download 25 candles\n")) << console;
        EXPECT_TRUE(printed("  download failed (got 145 candles, expected 169)\n")) << console;
        EXPECT_FALSE(printed("downloaded")) << console;
        EXPECT_TRUE(printed("\nError - BTC/USDT cannot be used: " + missing + " in 'data/usdt_btc_1h.csv'. "))
            << console;
        EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
        EXPECT_EQ(read_file("data/usdt_btc_1h.csv"), btc);
    }

    // With the service: the missing day is downloaded and saved, and the run goes on.
    fake.set_default(testing::FakePriceService::Answer::Exact);
    fake.set_candles(
        [](std::int64_t time) { return testing::FakePriceService::Candle{time, 4e4, 4e4, 4e4, 4e4, 1.0, 25.0}; });
    Strings eth = candle_lines("data/btc_eth_1h.csv");
    for (std::int64_t r = -1; r >= -24; --r)
        eth.insert(eth.begin() + 1, row_time(r) + ",0.05,0.05,0.05,0.05,0.05,5000.0,x");
    write_candle_lines("data/btc_eth_1h.csv", eth);
    EXPECT_EQ(run(with_value(config, "test", "cryptocompare_apiurl", fake.base_url()), {"-nof"}), 0) << console;
    EXPECT_TRUE(
        printed("  downloaded 24 price data and saved to 'data/usdt_btc_1h.csv'\n"
                "  downloaded enough candles (got 169 of at least 169)\n"))
        << console;
    EXPECT_EQ(count_of(console, "ERROR"), 0u) << console;
    const Strings lines = candle_lines("data/usdt_btc_1h.csv");
    ASSERT_EQ(lines.size(), 265u);
    EXPECT_TRUE(lines[1].starts_with(row_time(-24) + ",40000.0,")) << lines[1];
    EXPECT_EQ(candle_lines("data/btc_eth_1h.csv"), eth);
}

TEST_F(BtProgram, WindowOffTheCandleGridTakesTheCandlesWithinIt) {
    // Local midnight in India is 18:30 UTC: the look-back starts half an hour before an hourly
    // candle. The matrix holds the 121 candles from the first one after it, the last included.
    ScopedTimeZone india("Asia/Kolkata");
    write_file("vtbacktest.ini", ini_text(share_config()));
    BacktestRun run;
    run.cl = parse_command_line({"vtbacktest", "-nof"});
    console = console_of([&] {
        load_configuration(run);
        prepare_candles(run);
    });
    EXPECT_EQ(count_of(console, "ERROR"), 0u) << console;
    ASSERT_EQ(run.coinprices.rows(), 121);
    EXPECT_EQ(run.coinprices.timestamp(0), double(kMarketStart + 19 * 3600));
    EXPECT_EQ(run.coinprices.timestamp(120), double(kMarketStart + 139 * 3600));
    EXPECT_EQ(run.coinprices.close_usdt(120, 0), btc_price(139));
    EXPECT_EQ(run.coinprices.close_btc(120, 1), 0.05);
}

TEST_F(BtProgram, SelfReportedErrorsEndWithStatus1) {
    // A strategy this backtester does not hold.
    IniText rebal = with_value(share_config(), "test", "strategy", "rebal");
    rebal.push_back({"rebal", {{"candle_length", "1h"}, {"len_max", "24"}}});
    EXPECT_EQ(run(rebal), 1);
    EXPECT_TRUE(printed("\nError - strategy 'rebal' is not built into this backtester yet.\n")) << console;
    // Too few pairs.
    EXPECT_EQ(run(with_value(share_config(), "common", "pairslist", "btc/usdt")), 1);
    EXPECT_TRUE(printed("\nError - to few pairs in 'pairlist' (btc/usdt)\n")) << console;
    // A candidate with two blanks.
    EXPECT_EQ(run(with_value(share_config(), "new", "reinvest", "0  0.3")), 1);
    EXPECT_TRUE(console.ends_with("\nError in strategy parameter 'reinvest'\nWrong value '' from ['0', '', '0.3'].\n"
                                  "(One space too much?)\n"))
        << console;
    // A section key that is one of the backtester's own columns.
    EXPECT_EQ(run(with_value(share_config(), "new", "idx", "5")), 1);
    EXPECT_TRUE(printed("\nError in strategy parameter 'idx'\nThe name 'idx' is used twice")) << console;
    // A mistyped year asks for a matrix beyond the memory: refused before any candle is loaded.
    IniText far = with_value(with_value(share_config(), "test", "a_startdate", "03-01-1026"), "new", "candle_length", "1m");
    EXPECT_EQ(run(with_value(far, "test", "b_enddate", "07-01-9999")), 1);
    EXPECT_TRUE(printed("does not fit into memory: please check the test dates (03-01-1026 to 07-01-9999)")) << console;
    EXPECT_FALSE(printed("- checking pair"));
    for (double s : clock.sleeps()) EXPECT_EQ(s, 3.0);
}

TEST_F(BtProgram, FailuresWithoutOwnMessageAreReportedWithStatus1) {
    write_file("vtbacktest.ini", ini_text(with_value(share_config(), "test", "fees", "one")));
    auto program = [](Strings args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        ::testing::internal::CaptureStderr();
        int status = -1;
        console_of([&] { status = vtbacktest_program(static_cast<int>(argv.size()), argv.data()); });
        return std::pair{status, ::testing::internal::GetCapturedStderr()};
    };
    EXPECT_EQ(program({"vtbacktest"}),
              std::pair(1, std::string("\nvtbacktest: Error: [test] fees = 'one' is no decimal number\n")));
    EXPECT_EQ(program({"vtbacktest", "-g", "ten"}),
              std::pair(2, std::string("\nvtbacktest: Error: the value 'ten' of -g is no whole number\n")));
    // A candle row that does not convert names its file.
    write_file("vtbacktest.ini", ini_text(share_config()));
    Strings eth = candle_lines("data/btc_eth_1h.csv");
    eth.at(61) = row_time(60) + ",0.05,0.05,0.05,five,0.05,5000.0,x";
    write_candle_lines("data/btc_eth_1h.csv", eth);
    const auto [status, error] = program({"vtbacktest"});
    EXPECT_EQ(status, 1);
    EXPECT_NE(error.find("candle file 'data/btc_eth_1h.csv': "), std::string::npos) << error;
    EXPECT_NE(error.find("'five'"), std::string::npos) << error;
}

TEST_F(BtProgram, UsageAndRefusedCommandLines) {
    EXPECT_EQ(run(share_config(), {"-h"}), 0);
    EXPECT_TRUE(console.starts_with("\nUsage:\nvtbacktest [-c <configfile>]")) << console;
    EXPECT_FALSE(fs::exists("vtbacktest.log"));
    EXPECT_EQ(run(share_config(), {"-r", "x_b_in.csv"}), 2);
    EXPECT_EQ(console, "\nSorry, only files ending with 'a_in.csv' are supported!\n");
    EXPECT_FALSE(fs::exists("vtbacktest.log"));
    EXPECT_EQ(run(share_config(), {"-s", "3"}), 2);
    // -g after -r would draw new sets over the user's file: refused, the file stays as it was.
    write_file("sets_a_in.csv", "idx\r\n0\r\n");
    EXPECT_EQ(run(share_config(), {"-r", "sets_a_in.csv", "-g", "3"}), 2);
    EXPECT_TRUE(console.starts_with("\nSorry, -g cannot follow -r: the generated parameter sets would overwrite the "
                                    "parameter file 'sets_a_in.csv'."))
        << console;
    EXPECT_EQ(read_file("sets_a_in.csv"), "idx\r\n0\r\n");
}

}  // namespace
}  // namespace vt
