// The backtest program in-process on a small market with a strategy whose result follows its
// parameters: the chain of interval files, the final ranking, the archive, -g/-s, -r, -nof, -dlo
// and the program's own errors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "platform/thread/signalhold.hpp"
#include "testsupport/fake_price_service.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/program_support.hpp"
#include "vtbacktest/tests/zip_reader.hpp"
#include "vthelper/common.hpp"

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

// Makes `path` a file that this process cannot read, the opening failing with "Permission
// denied": its permission bits where they bind the process; for root, whom they do not bind, a
// link to a write-only attribute of the kernel's (which root cannot open for reading either).
// False, with a note, where neither can be had.
bool make_unreadable(const std::string& path) {
    if (::geteuid() != 0) {
        write_file(path, "unreadable\n");
        fs::permissions(path, fs::perms::none);
        return true;
    }
    for (const char* attribute : {"/sys/bus/platform/uevent", "/sys/bus/pci/uevent", "/sys/bus/cpu/uevent"}) {
        struct stat info {};
        if (::stat(attribute, &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const int fd = ::open(attribute, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno != EACCES) continue;
        fs::create_symlink(attribute, path);
        return true;
    }
    std::cout << "[  NOTE    ] no file that root cannot read is at hand: the case of '" << path << "' is left out\n";
    return false;
}

// Should the program wait for a reader of the FIFO `path` (what its refusal prevents), a reader
// comes after 10 seconds, so that the test fails instead of waiting for ever.
class FifoReaderLater {
public:
    explicit FifoReaderLater(std::string path)
        : path_(std::move(path)), thread_([this] {
              std::unique_lock lock(mutex_);
              if (done_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
              fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          }) {}
    ~FifoReaderLater() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    FifoReaderLater(const FifoReaderLater&) = delete;
    FifoReaderLater& operator=(const FifoReaderLater&) = delete;
    // Whether the program waited for the reader (until the object ends).
    bool waited() {
        const std::lock_guard lock(mutex_);
        return fd_ >= 0;
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    int fd_ = -1;
    std::thread thread_;
};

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

// -nof, also given twice (as a wrapper that adds it to the user's options does).
TEST_F(BtProgram, NoFilesPerRunWithNof) {
    for (const Strings& args : {Strings{"-nof"}, Strings{"-nof", "-nof"}}) {
        fs::remove("vtbacktest.zip");
        ASSERT_EQ(run(with_value(share_config(), "test", "zip_logcsv", "yes"), args), 0) << console;
        EXPECT_EQ(zip_names("vtbacktest.zip"),
                  (Strings{"vtbacktest_a_in.csv", "vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest.ini",
                           "vtbacktest_end_out.csv"}));
        EXPECT_FALSE(fs::exists("vtbacktest__a_0000.csv"));
        EXPECT_FALSE(printed("Moving 12 files"));
    }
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

// The names of the results come from the base name with the program's endings at its end: a
// ".zip", ".csv" or "_a_in.csv" inside a folder or a name stays as it is. Each run gives the
// final results of the run under the default names.
TEST_F(BtProgram, ResultNamesKeepWhatTheBaseNameHolds) {
    const IniText zipped = with_value(share_config(), "test", "zip_logcsv", "yes");
    ASSERT_EQ(run(zipped, {"-g", "0"}), 0) << console;
    const std::string sets = read_file("vtbacktest_a_in.csv");
    ASSERT_EQ(run(zipped, {"-nof"}), 0) << console;
    const std::string right = read_file("vtbacktest_end_out.csv");
    fs::create_directories("res.zip.d");
    fs::create_directories("runs.zip.d");
    struct Case {
        Strings args;
        std::string base;  // of the archive and the final results
    };
    for (const Case& c : {Case{{"-o", "my.zipper"}, "my.zipper"}, Case{{"-o", "res.zip.d/run"}, "res.zip.d/run"},
                          Case{{"-o", "my.csvdata"}, "my.csvdata"}, Case{{"-o", "out.log.csv"}, "out"},
                          Case{{"-o", "x_a_in.csv.d"}, "x_a_in.csv.d"},
                          Case{{"-r", "runs.zip.d/sets_a_in.csv"}, "runs.zip.d/sets"}}) {
        const std::string name = ::testing::PrintToString(c.args);
        for (int again = 0; again < 2; ++again) {  // the second run sets the first one's archive aside
            write_file("runs.zip.d/sets_a_in.csv", sets);
            Strings args = c.args;
            args.push_back("-nof");
            ASSERT_EQ(run(zipped, args), 0) << name << console;
            EXPECT_TRUE(printed("\nSaving final results in '" + c.base + "_end_out.csv'\n")) << name << console;
            EXPECT_EQ(read_file(c.base + "_end_out.csv"), right) << name;
            EXPECT_TRUE(fs::exists(c.base + ".zip")) << name;
        }
        bool set_aside = false;
        const fs::path folder = fs::path(c.base).parent_path();
        for (const auto& e : fs::directory_iterator(folder.empty() ? fs::path(".") : folder))
            set_aside |= e.path().filename().string().starts_with(fs::path(c.base).filename().string() + "__20") &&
                         e.path().extension() == ".zip";
        EXPECT_TRUE(set_aside) << name;
    }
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

// A -r file as a spreadsheet saves it runs as the plain file: a byte-order mark before its header
// ("CSV UTF-8"), and empty cells after the header's last column on its rows (one, or as many as
// its widest row has, on some rows or all). The console and every file of the run are those of
// the plain file's run.
TEST_F(BtProgram, RunInputAsASpreadsheetSavesItRunsAsThePlainFile) {
    ASSERT_EQ(run(share_config(), {"-g", "0"}), 0) << console;
    const std::string plain = read_file("vtbacktest_a_in.csv");
    // The text with `commas` commas more at the end of every data row, or of every other one.
    const auto with_commas = [&](std::size_t commas, bool every) {
        std::string text;
        std::size_t line = 0;
        for (std::size_t at = 0, end; (end = plain.find("\r\n", at)) != std::string::npos; at = end + 2, ++line) {
            text += plain.substr(at, end - at);
            if (line > 0 && (every || line % 2 == 1)) text += std::string(commas, ',');
            text += "\r\n";
        }
        return text;
    };
    // The console and the files of a run of `text` as "sets_a_in.csv" (the files then removed).
    const auto run_of = [&](const std::string& text) {
        write_file("sets_a_in.csv", text);
        std::map<std::string, std::string> outputs;
        EXPECT_EQ(run(share_config(), {"-r", "sets_a_in.csv"}), 0) << console;
        outputs["console"] = console;
        for (const auto& e : fs::directory_iterator(".")) {
            const std::string name = e.path().filename().string();
            if (!name.starts_with("sets") || name == "sets_a_in.csv") continue;
            outputs[name] = read_file(name);
            fs::remove(name);
        }
        return outputs;
    };
    const std::map<std::string, std::string> expected = run_of(plain);
    ASSERT_TRUE(expected.contains("sets_end_out.csv"));
    ASSERT_TRUE(expected.contains("sets__b_0000.csv") || expected.contains("sets__b_0001.csv"));
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string what, text;
    };
    for (const Case& c : {Case{"a byte-order mark", bom + plain}, Case{"an empty cell more", with_commas(1, true)},
                          Case{"three on every other row", with_commas(3, false)},
                          Case{"a mark and empty cells", bom + with_commas(2, true)}}) {
        const std::map<std::string, std::string> outputs = run_of(c.text);
        EXPECT_EQ(read_file("sets_a_in.csv"), c.text) << c.what;
        EXPECT_EQ(outputs.size(), expected.size()) << c.what;
        for (const auto& [name, content] : expected) {
            ASSERT_TRUE(outputs.contains(name)) << c.what << ": " << name;
            EXPECT_EQ(outputs.at(name), content) << c.what << ": " << name;
        }
    }
}

// Sets of about 1 MiB, a line of the user's file at most: those of a -r file whose lines are 16
// bytes short of it, and those drawn from a configuration value of 1 MiB. The files the program
// writes for them (their results added) are read back: the run goes on to its end, and the long
// value comes through whole.
TEST_F(BtProgram, SetsOfAboutAMegabyteRunToTheEnd) {
    ASSERT_EQ(run(share_config(), {"-g", "0"}), 0) << console;
    const std::vector<CsvRow> generated = csv_parse(read_file("vtbacktest_a_in.csv"));
    std::string text = csv_line(generated[0]);
    text.insert(text.size() - 2, ",note");
    for (std::size_t r = 1; r < generated.size(); ++r) {
        CsvRow row = generated[r];
        row.push_back(std::string((std::size_t{1} << 20) - 16 - csv_line(row).size() - 1, 'x'));
        ASSERT_EQ(csv_line(row).size(), (std::size_t{1} << 20) - 16);
        text += csv_line(row);
    }
    write_file("near_a_in.csv", text);
    const std::string megabyte(std::size_t{1} << 20, 'x');
    struct Case {
        std::string what;
        IniText ini;
        Strings args;
        std::string end;      // the final results
        std::size_t at_least;  // of the long value
    };
    for (const Case& c : {Case{"-r", share_config(), {"-r", "near_a_in.csv", "-nof"}, "near_end_out.csv", (1u << 20) - 1024},
                          Case{"the configuration", with_value(share_config(), "new", "note", megabyte), {"-nof"},
                               "vtbacktest_end_out.csv", megabyte.size()}}) {
        EXPECT_EQ(run(c.ini, c.args), 0) << c.what << console.substr(0, 2000);
        EXPECT_TRUE(printed("\nSaving results of run 'b' in ")) << c.what;
        const std::vector<CsvRow> end = csv_parse(read_file(c.end));
        ASSERT_GE(end.size(), 2u) << c.what;
        const std::size_t note = static_cast<std::size_t>(std::find(end[0].begin(), end[0].end(), "note") - end[0].begin());
        ASSERT_LT(note, end[0].size()) << c.what;
        for (std::size_t r = 1; r < end.size(); ++r) {
            EXPECT_GE(end[r].at(note).size(), c.at_least) << c.what;
            EXPECT_EQ(end[r].at(note).find_first_not_of('x'), std::string::npos) << c.what;
        }
    }
}

// A -r file whose rows would not run as written is refused before any set runs, naming the file,
// the line and what is wrong (a cell at fault with its set, idx and column): a title given twice
// (idx too: a set would keep only the later cell, under both titles), a row with a cell more that
// holds text (it would be dropped from every result file) or a cell less, a byte that is not
// UTF-8 in a cell or a title, a line longer than any set (a file without line ends is not read to
// its end). Status 1, nothing run, no file written, the -r file as it was.
TEST_F(BtProgram, RunInputRefusesRowsThatWouldNotRunAsWritten) {
    ASSERT_EQ(run(share_config(), {"-g", "3"}), 0) << console;
    const std::vector<CsvRow> generated = csv_parse(read_file("vtbacktest_a_in.csv"));
    const std::size_t columns = generated[0].size();
    const auto column = [&](const std::string& title) {
        return static_cast<std::size_t>(std::find(generated[0].begin(), generated[0].end(), title) -
                                        generated[0].begin());
    };
    const auto text_of = [](const std::vector<CsvRow>& rows) {
        std::string text;
        for (const auto& r : rows) text += csv_line(r);
        return text;
    };
    const auto with_column = [&](const std::string& title, const std::string& value) {
        std::vector<CsvRow> rows = generated;
        rows[0].push_back(title);
        for (std::size_t r = 1; r < rows.size(); ++r) rows[r].push_back(value);
        return text_of(rows);
    };
    const auto with_cell = [&](std::size_t at, const std::string& value) {
        std::vector<CsvRow> rows = generated;
        rows[2][at] = value;
        return text_of(rows);
    };
    std::vector<CsvRow> more = generated, less = generated;
    more[2].push_back("0.9");
    less[2].pop_back();
    const std::string set2 = format("line 3 (set 2, idx {})", generated[2][column("idx")]);
    struct Case {
        std::string text, message;
    };
    const std::vector<Case> cases = {
        {with_column("reinvest", "0.9"),
         format("has the column title 'reinvest' twice in its header (line 1, fields {} and {}): each column holds one "
                "value of a set",
                column("reinvest") + 1, columns + 1)},
        {with_column("idx", "5"), format("has the column title 'idx' twice in its header (line 1, fields {} and {}): "
                                         "each column holds one value of a set",
                                         column("idx") + 1, columns + 1)},
        {text_of(more), format("has {} fields in line 3, its header {}", columns + 1, columns)},
        {text_of(less), format("has {} fields in line 3, its header {}", columns - 1, columns)},
        {with_cell(column("sl_usage"), "n\xf6"),
         "has a byte that is not UTF-8 in " + set2 + ", column 'sl_usage': n\\xF6"},
        {with_column("not\xe9", "1"),
         format("has a byte that is not UTF-8 in its header (line 1), field {}: not\\xE9", columns + 1)},
        {csv_line(generated[0]) + std::string(std::size_t{3} << 20, '0'),
         "has a line longer than 1048576 bytes: line 2 (a line holds one parameter set, which takes a few kilobytes)"},
    };
    write_file("vtbacktest.ini", ini_text(share_config()));
    for (const Case& c : cases) {
        write_file("bad_a_in.csv", c.text);
        std::vector<std::string> args = {"vtbacktest", "-r", "bad_a_in.csv"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        ::testing::internal::CaptureStderr();
        int status = -1;
        console = console_of([&] { status = vtbacktest_program(static_cast<int>(argv.size()), argv.data()); });
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1) << c.message;
        EXPECT_EQ(errors, "\nvtbacktest: Error: the parameter file 'bad_a_in.csv' " + c.message + "\n");
        EXPECT_FALSE(printed("Run A-")) << c.message;
        for (const char* file : {"bad_a_out.csv", "bad_b_out.csv", "bad_end_out.csv", "bad__a_0000.csv", "bad.zip"})
            EXPECT_FALSE(fs::exists(file)) << file << " " << c.message;
        EXPECT_EQ(read_file("bad_a_in.csv"), c.text) << c.message;
    }
}

// A set of the -r file that cannot run is refused before any set runs, naming the file, the set
// and the key: a value that makes no sense, a candle length other than the configuration's (the
// candles and the price matrix are made for that one), a look-back beyond the price matrix's
// and a count beyond the candles that a pair holds with the set's look-back (here the stop
// loss's: sl_candlecount + 1 candles of len_max 24 + 1). Sets that fit run.
TEST_F(BtProgram, RunInputRefusesSetsThatCannotRun) {
    const IniText config = with_value(share_config(), "new", "sl_candlecount", "24");
    ASSERT_EQ(run(config, {"-g", "3"}), 0);
    const std::vector<CsvRow> generated = csv_parse(read_file("vtbacktest_a_in.csv"));
    struct Case {
        std::map<std::string, std::string> set2;  // column -> value of the second set
        std::string fault;                        // "" : the sets run
    };
    const std::vector<Case> cases = {
        {{{"len_max", "-24"}}, "len_max is -24: the longest trend window (the look-back) in candles needs 0 or more"},
        {{{"candle_length", "4h"}, {"check_every4buy", "4h"}, {"check_every4sell", "4h"}},
         "candle_length is 4h: the candles and the price matrix are made for the configuration's candle_length 1h"},
        // Check intervals that do not suit the candle length, a switch other than yes or no and a
        // count that is no number (also where the stop loss that reads it does not run).
        {{{"check_every4buy", "90m"}},
         "check_every4buy is 90m: the buy check runs every whole number of candles, so with candle_length 1h it needs "
         "1h or a multiple of it"},
        {{{"sl_usage", "true"}}, "sl_usage is true: a switch takes yes or no"},
        {{{"sl_usage", "no"}, {"sl_candlecount", "abc"}},
         "sl_candlecount is abc: the stop loss's mean of candle-to-candle changes needs a whole number"},
        {{{"len_max", "25"}},
         "the look-back of len_max 25 is 25 candles, but the price matrix looks back 24 candles (the configuration's "
         "largest look-back candidate)"},
        // The largest whole number: told by its range, with no sum that overflows.
        {{{"sl_usage", "yes"}, {"len_max", "9223372036854775807"}},
         "len_max is 9223372036854775807: the longest trend window (the look-back) in candles needs 1099511627776 or "
         "less; the look-back of len_max 9223372036854775807 is 9223372036854775807 candles, but the price matrix "
         "looks back 24 candles (the configuration's largest look-back candidate)"},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "25"}},
         "sl_candlecount is 25: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, which holds "
         "25 in a backtest step (the look-back of len_max 24 and the step's candle), so sl_candlecount can be 24 at "
         "most"},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "0"}},
         "sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more"},
        {{{"sl_usage", "no"}, {"sl_candlecount", "0"}}, ""},
        {{{"sl_usage", "yes"}, {"sl_candlecount", "24"}}, ""},  // at the bound
        {{{"sl_usage", "yes"}, {"sl_candlecount", "20"}, {"len_max", "20"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<CsvRow> rows = generated;
        std::string name;
        for (const auto& [column, value] : c.set2) {
            const auto col = std::find(rows[0].begin(), rows[0].end(), column) - rows[0].begin();
            ASSERT_LT(col, static_cast<std::ptrdiff_t>(rows[0].size())) << column;
            rows[2][static_cast<std::size_t>(col)] = value;
            name += column + " = " + value + " ";
        }
        std::string text;
        for (const auto& r : rows) text += csv_line(r);
        write_file("bad_a_in.csv", text);
        fs::remove("bad_a_out.csv");
        if (c.fault.empty()) {
            EXPECT_EQ(run(config, {"-r", "bad_a_in.csv", "-nof"}), 0) << name << console;
            EXPECT_TRUE(printed("Run A-0001 of 0003/idx:0001")) << name;
            continue;
        }
        EXPECT_EQ(run(config, {"-r", "bad_a_in.csv"}), 1) << name;
        EXPECT_TRUE(printed("\nError - parameter file 'bad_a_in.csv', set 2 (idx 1): " + c.fault + ".\n"))
            << name << console;
        EXPECT_FALSE(printed("Run A-")) << name;
        EXPECT_FALSE(fs::exists("bad_a_out.csv")) << name;
        EXPECT_FALSE(fs::exists("bad_end_out.csv")) << name;
    }
}

// Settings refused at load end the program with status 1 before any candle is loaded or any file
// written: an earlier final result stays byte-identical.
TEST_F(BtProgram, RefusedSettingsLeaveAnEarlierResultAsItWas) {
    struct Case {
        IniText ini;
        std::string message;
    };
    IniText no_end = share_config();
    for (auto& [name, keys] : no_end)
        if (name == "test") std::erase_if(keys, [](const auto& kv) { return kv.first == "b_enddate"; });
    IniText no_key = share_config();
    for (auto& [name, keys] : no_key)
        if (name == "new") std::erase_if(keys, [](const auto& kv) { return kv.first == "market_side_trend"; });
    const std::string in = " in 'vtbacktest.ini'";
    const std::vector<Case> cases = {
        {with_value(share_config(), "new", "sl_usage", "no true"),
         "[new]" + in + ": sl_usage is true (a candidate of sl_usage = no true): a switch takes yes or no."},
        {with_value(share_config(), "test", "zip_logcsv", "ja"),
         "[test] zip_logcsv = ja" + in + ": a switch takes yes or no."},
        {no_end, "[test] b_startdate" + in + " has no b_enddate: a test interval needs both dates."},
        {with_value(share_config(), "new", "check_every4buy", "90m"),
         "[new]" + in + ": check_every4buy is 90m: the buy check runs every whole number of candles, so with "
                        "candle_length 1h it needs 1h or a multiple of it."},
        {no_key, "[new]" + in + ": market_side_trend is missing: every run of the strategy reads it."},
        {with_value(share_config(), "debug", "debug_vtbacktest", "abc"),
         "[debug] debug_vtbacktest = abc" + in +
             ": a debug level needs a whole number from -2147483648 to 2147483647."},
        {with_value(share_config(), "test", "startbalance_usdt", "1e160"),
         "[test] startbalance_usdt = 1e160" + in + ": the final ranking multiplies the end balances of the 2 test "
                                                   "intervals (rank_bal), which must stay a finite number where each "
                                                   "grows a millionfold, so the start balance can be 1e+148 USDT at "
                                                   "most."},
    };
    const std::string earlier = "an earlier final result\r\n";
    for (const Case& c : cases) {
        write_file("vtbacktest_end_out.csv", earlier);
        EXPECT_EQ(run(c.ini), 1) << c.message;
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + "\n\n")) << console;
        EXPECT_FALSE(printed("- checking pair")) << c.message;
        EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv")) << c.message;
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), earlier) << c.message;
    }
}

// A -r file made for another strategy lacks keys that the strategy reads: refused before any set
// runs, naming the file, the set and the keys (before, "missing configuration key" came from the
// first run, without either).
TEST_F(BtProgram, RunInputOfAnotherStrategyIsRefusedNamingTheFileAndTheSet) {
    ASSERT_EQ(run(share_config(), {"-g", "2"}), 0) << console;
    std::vector<CsvRow> rows = csv_parse(read_file("vtbacktest_a_in.csv"));
    for (const char* gone : {"market_side_trend", "check_every4sell"}) {
        const auto col = std::find(rows[0].begin(), rows[0].end(), gone) - rows[0].begin();
        ASSERT_LT(col, static_cast<std::ptrdiff_t>(rows[0].size())) << gone;
        for (CsvRow& row : rows) row.erase(row.begin() + col);
    }
    std::string text;
    for (const auto& r : rows) text += csv_line(r);
    write_file("other_a_in.csv", text);
    EXPECT_EQ(run(share_config(), {"-r", "other_a_in.csv"}), 1);
    EXPECT_TRUE(printed("\nError - parameter file 'other_a_in.csv', set 1 (idx 0): check_every4sell and "
                        "market_side_trend are missing: every run of the strategy reads them (a parameter file made "
                        "for another strategy than new?).\n"))
        << console;
    EXPECT_FALSE(printed("Run A-"));
    EXPECT_FALSE(fs::exists("other_a_out.csv"));
}

// A directory, a FIFO or a device where a file should be: the error names the file and the
// reason at once (a FIFO would block the reading, /dev/zero never end), and an earlier result
// stays.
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
    // (The parameter file of -r is told before anything else: NamedFilesThatCannotServeAreRefusedFirst.)
    // A candle file.
    fs::rename("data/btc_eth_1h.csv", "eth.csv");
    struct Thing {
        std::function<void(const std::string&)> make;
        const char* is;
    };
    const Thing things[] = {
        {[](const std::string& p) { fs::create_directory(p); }, "a directory"},
        {[](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO (named pipe)"},
        {[](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "a character device"},
    };
    for (const Thing& t : things) {
        t.make("data/btc_eth_1h.csv");
        EXPECT_EQ(failure(share_config(), {"-nof"}),
                  std::string("cannot read 'data/btc_eth_1h.csv': it is ") + t.is + ", not a file");
        fs::remove("data/btc_eth_1h.csv");
    }
    // One that cannot be read ends the run the same way, with the reason.
    if (make_unreadable("data/btc_eth_1h.csv")) {
        EXPECT_EQ(failure(share_config(), {"-nof"}), "cannot read 'data/btc_eth_1h.csv': Permission denied");
    }
    fs::remove("data/btc_eth_1h.csv");
    fs::rename("eth.csv", "data/btc_eth_1h.csv");
}

// The result files are written through new temporary files: a file of the user's named as a
// result file plus ".tmp" (or as the temporary file of an earlier program) stays as it was, and
// the results are written all the same.
TEST_F(BtProgram, ResultFilesLeaveFilesOfTheirTemporaryNamesAlone) {
    const Strings users = {"vtbacktest_a_out.csv.tmp", "vtbacktest_b_out.csv.tmp", "vtbacktest_end_out.csv.tmp",
                           "vtbacktest_end_out.csv.tmp1_0"};
    for (const std::string& name : users) write_file(name, "the user's " + name + "\n");
    ASSERT_EQ(run(share_config(), {"-nof"}), 0) << console;
    for (const std::string& name : users) EXPECT_EQ(read_file(name), "the user's " + name + "\n");
    EXPECT_EQ(read_table("vtbacktest_end_out.csv").rows.size(), read_table("vtbacktest_b_out.csv").rows.size());
    for (const auto& e : fs::directory_iterator(".")) {
        if (e.path().filename().string().find(".tmp") == std::string::npos) continue;
        EXPECT_NE(std::find(users.begin(), users.end(), e.path().filename().string()), users.end()) << e.path();
    }
}

// A run in a folder that holds an earlier run's files under its names says so in one line at the
// start: those it writes again are replaced, the others stay beside its own (here the run files
// of sets the second run draws no longer, and a result file of an interval it does not have);
// with the archive on, the earlier archive is set aside under the name told. Files of other names
// are not counted, and nothing is removed that the run did not write.
TEST_F(BtProgram, EarlierRunFilesAreToldAtTheStart) {
    const std::string start_note = "\nStartup finished\n\nNote - ";
    ASSERT_EQ(run(share_config()), 0) << console;
    EXPECT_FALSE(printed("Note - ")) << "an empty folder: nothing to tell";
    write_file("vtbacktest_c_out.csv", "an earlier interval c\r\n");
    write_file("vtbacktest_notes.txt", "mine\n");
    write_file("vtbacktest__a_12.log.bak", "mine\n");
    const std::string leftover = read_file("vtbacktest__a_0005.log");

    ASSERT_EQ(run(with_value(share_config(), "test", "max_combinations", "3")), 0) << console;
    EXPECT_TRUE(printed(start_note +
                        "27 files of an earlier run here carry this run's names ('vtbacktest__a_0000.csv', "
                        "'vtbacktest__a_0000.log', 'vtbacktest__a_0001.csv', …): this run replaces those that it "
                        "writes again and leaves the others beside its own.\n"))
        << console;
    EXPECT_EQ(read_file("vtbacktest__a_0005.log"), leftover);
    EXPECT_EQ(read_file("vtbacktest_c_out.csv"), "an earlier interval c\r\n");
    EXPECT_EQ(read_file("vtbacktest_notes.txt"), "mine\n");
    EXPECT_EQ(read_table("vtbacktest_a_in.csv").rows.size(), 3u);

    // With the archive on: the earlier archive is set aside, under the name told.
    const IniText zipped = with_value(share_config(), "test", "zip_logcsv", "yes");
    ASSERT_EQ(run(zipped), 0) << console;
    ASSERT_EQ(run(zipped, {"-nof"}), 0) << console;
    const std::size_t at = console.find("; the archive 'vtbacktest.zip' is set aside as '");
    ASSERT_NE(at, std::string::npos) << console;
    const std::size_t from = at + std::string("; the archive 'vtbacktest.zip' is set aside as '").size();
    const std::string aside = console.substr(from, console.find('\'', from) - from);
    EXPECT_TRUE(aside.starts_with("vtbacktest__") && aside.ends_with(".zip")) << aside;
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_TRUE(fs::exists("vtbacktest.zip"));
}

// A process that exists until the object ends (its id is the id of a live process).
class LiveProcess {
public:
    LiveProcess() : pid_(::fork()) {
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~LiveProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// The id of a process that has ended.
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The temporary files that killed runs left (each named after its process and where it lives) are
// removed at the start, and one line counts them: those of the outputs in their folder, and once
// the pairs are known those of the candle files and (with -w) of the caches and their records.
// What a live process writes stays, and so does everything whose process cannot be judged here
// (another host's, another PID namespace's, the older form that named no place) and everything
// that only looks alike: another base name that begins with this one, another file name, another
// pair's candle file, a name without the temporary's number, a folder or a link of such a name, the
// files of other folders.
TEST_F(BtProgram, TemporariesOfEndedRunsAreRemovedAndCounted) {
    const LiveProcess live;
    const pid_t ended = ended_process();
    const auto temp = [](const std::string& file, pid_t pid, int n) {
        return temporary_file_name(file, process_place(), pid, static_cast<unsigned>(n));
    };
    const std::string place = process_place();
    const std::string pid_namespace = place.substr(place.rfind('-') + 1);
    const std::string other_namespace = place.substr(0, place.rfind('-') + 1) + std::to_string(std::stoull(pid_namespace) + 1);
    const Strings left_outputs = {
        temp("vtbacktest_a_out.csv", ended, 0),
        temp("vtbacktest__a_0001.csv.1", ended, 0),
        temp("vtbacktest__a_0001.log.1", ended, 2),
        temp("vtbacktest.zip", ended, 3),
    };
    const Strings left_pairs = {
        temp("cache/new_BTC_ETH_cache_1h.txt", ended, 4),
        temp("cache/new_BTC_ETH_cache_1h.txt.candles", ended, 5),
        temp("data/btc_eth_1h.csv", ended, 6),
    };
    const Strings stay = {
        temp("vtbacktest_a_out.csv", live.pid(), 0),
        temp("cache/new_BTC_ETH_cache_1h.txt", live.pid(), 1),
        temp("data/btc_eth_1h.csv", live.pid(), 2),
        temporary_file_name("vtbacktest_end_out.csv", "another-host-" + pid_namespace, ended, 0),
        temporary_file_name("data/usdt_btc_1h.csv", other_namespace, ended, 0),
        "vtbacktest_b_out.csv.tmp" + std::to_string(ended) + "_0",
        temp("notes.csv", ended, 0),
        temp("vtbacktest_notes.csv", ended, 0),
        temp("vtbacktest2_end_out.csv", ended, 0),
        "vtbacktest_b_out.csv.tmp",
        temp("cache/notes", ended, 0),
        temp("cache/new_BTC_ETH_cache_4h.txt", ended, 0),
        temp("data/notes.csv", ended, 0),
        temp("data/btc_xrp_1h.csv", ended, 0),
        temp("runs/vtbacktest_a_out.csv", ended, 0),
    };
    for (const Strings* names : {&left_outputs, &left_pairs})
        for (const std::string& name : *names) write_file(name, "left\n");
    for (const std::string& name : stay) write_file(name, "mine\n");
    fs::create_directory(temp("vtbacktest_b_out.csv", ended, 0));
    write_file("precious.txt", "mine\n");
    fs::create_symlink("precious.txt", temp("vtbacktest_end_out.csv", ended, 0));

    const IniText cached = with_value(share_config(), "new", "cache_enable", "yes");
    ASSERT_EQ(run(cached, {"-nof", "-w"}), 0) << console;
    EXPECT_TRUE(printed(format("\nBacktest for Veltrane {}\n\n\nNote - removed 4 temporary files that ended runs left "
                               "behind, whose processes no longer exist ('{}', '{}', '{}', …).\n",
                               VTBotVersion, left_outputs[3], left_outputs[1], left_outputs[2])))
        << console;
    EXPECT_TRUE(printed(format("\nNote - removed 3 temporary files that ended runs left behind, whose processes no "
                               "longer exist ('{}', '{}', '{}').\nChecking candle data for pairs:\n",
                               left_pairs[1], left_pairs[0], left_pairs[2])))
        << console;
    for (const Strings* names : {&left_outputs, &left_pairs})
        for (const std::string& name : *names) EXPECT_FALSE(fs::exists(name)) << name;
    for (const std::string& name : stay) EXPECT_EQ(read_file(name), "mine\n") << name;
    EXPECT_TRUE(fs::is_directory(temp("vtbacktest_b_out.csv", ended, 0)));
    EXPECT_TRUE(fs::is_symlink(temp("vtbacktest_end_out.csv", ended, 0)));
    EXPECT_EQ(read_file("precious.txt"), "mine\n");

    // Without -w the caches are not written, and their temporaries are not looked at.
    write_file(left_pairs[0], "left\n");
    ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
    EXPECT_FALSE(printed("temporary file")) << console;
    EXPECT_TRUE(fs::exists(left_pairs[0]));

    // In another folder of the outputs, the temporaries there.
    ASSERT_EQ(run(share_config(), {"-nof", "-o", "runs/vtbacktest"}), 0) << console;
    EXPECT_TRUE(printed("\nNote - removed 1 temporary file that ended runs left behind, whose processes no longer "
                        "exist ('" + stay.back() + "').\n"))
        << console;
    EXPECT_FALSE(fs::exists(stay.back()));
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

// A signal that arrives while a parameter file is written ends the writing between its sets: no
// temporary file stays, an older file of that name is as it was, and the signal, held while the
// file was open, ends the program (here, where it is counted, the program ends with 128 + its
// number once the hold of the test lets it through).
TEST_F(BtProgram, ASignalWhileTheParameterFileIsWrittenLeavesTheOlderFile) {
    write_file("vtbacktest_a_in.csv", "older\r\n");
    const CountedSignals counted;
    int status = -1;
    {
        const SignalHold noted;  // the signal is noted before the file is opened
        ::kill(::getpid(), SIGTERM);
        status = run(share_config(), {"-g", "5"});
        EXPECT_EQ(g_signals_raised.load(), 0);
    }
    EXPECT_EQ(g_signals_raised.load(), 1);
    EXPECT_EQ(status, 128 + SIGTERM) << console;
    EXPECT_FALSE(printed("- saving")) << console;
    EXPECT_EQ(read_file("vtbacktest_a_in.csv"), "older\r\n");
    Strings names;
    for (const auto& entry : fs::directory_iterator(".")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"data", "vtbacktest.ini", "vtbacktest.log", "vtbacktest_a_in.csv"}));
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
    const std::string btc_candles = read_file("cache/new_USDT_BTC_cache_1h.txt.candles");
    fs::remove_all("cache");
    write_file("cache/new_USDT_BTC_cache_1h.txt", btc_cache);
    write_file("cache/new_USDT_BTC_cache_1h.txt.candles", btc_candles);
    ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
    EXPECT_EQ(count_of(console, "\nLoading all coin caches ...\nLoaded 2 coin caches in 0 seconds\n\nTest '"), 2u)
        << console;
    EXPECT_EQ(count_of(console, "Saving all coin caches"), 0u);
    EXPECT_EQ(read_file("cache/new_USDT_BTC_cache_1h.txt"), btc_cache);
    EXPECT_FALSE(fs::exists("cache/new_BTC_ETH_cache_1h.txt"));

    // Caching off: no cache is kept or written, and with -w one line says so.
    for (const auto& [off, has] : std::vector<std::pair<IniText, std::string>>{
             {share_config(), "no cache_enable"},
             {with_value(share_config(), "new", "cache_enable", "no"), "cache_enable = no"}}) {
        fs::remove_all("cache");
        ASSERT_EQ(run(off, {"-w", "-nof"}), 0) << console;
        EXPECT_EQ(count_of(console, "coin caches"), 0u);
        EXPECT_FALSE(fs::exists("cache"));
        EXPECT_EQ(count_of(console, "\nWarning - -w writes no trend cache: [new] in 'vtbacktest.ini' has " + has +
                                        " (the runs keep and -w writes the trend caches only with cache_enable = "
                                        "yes).\n"),
                  1u)
            << console;
    }
    ASSERT_EQ(run(share_config(), {"-nof"}), 0) << console;
    EXPECT_FALSE(printed("-w writes")) << console;
}

// With -w the trend caches and their records of candles are written after the runs: something
// that is no file at one of their names (or at the folder's) is refused before anything runs,
// naming it; an earlier result stays as it was.
TEST_F(BtProgram, WithWNamesThatCannotBeWrittenAreRefusedFirst) {
    const IniText cached = with_value(share_config(), "new", "cache_enable", "yes");
    const std::string cache = "cache/new_BTC_ETH_cache_1h.txt";
    struct Case {
        std::function<void()> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { fs::create_directories(cache); },
         "-w writes the trend cache '" + cache + "', but a directory stands at that name"},
        {[&] { fs::create_directories(cache + ".candles/inside"); },
         "-w writes the trend cache's record of candles '" + cache + ".candles', but a directory stands at that name"},
        // An empty folder, too (the save would remove it without a word).
        {[&] { fs::create_directories("cache/new_USDT_BTC_cache_1h.txt.candles"); },
         "-w writes the trend cache's record of candles 'cache/new_USDT_BTC_cache_1h.txt.candles', but a directory "
         "stands at that name"},
        {[&] { fs::create_directories("cache"); ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0); },
         "-w writes the trend cache '" + cache + "', but a FIFO (named pipe) stands at that name"},
        {[&] { fs::create_directories("cache"); fs::create_symlink("/dev/zero", cache + ".candles"); },
         "-w writes the trend cache's record of candles '" + cache + ".candles', but a character device stands at "
         "that name"},
        {[&] { write_file("cache", "mine"); },
         "-w writes the trend caches into the folder 'cache', but a file stands at that name"},
    };
    for (const Case& c : cases) {
        fs::remove_all("cache");
        c.make();
        write_file("vtbacktest_end_out.csv", "earlier");
        EXPECT_EQ(run(cached, {"-w", "-nof"}), 1) << c.message;
        EXPECT_TRUE(printed("\nError - " + c.message + ": please move it aside (nothing has run yet).\n")) << console;
        EXPECT_FALSE(printed("Run A-")) << console;
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier");
    }
    fs::remove_all("cache");
    // Without -w nothing is written there: the runs go on (a cache that cannot be read is told).
    fs::create_directories("cache/new_BTC_ETH_cache_1h.txt.candles");
    EXPECT_EQ(run(cached, {"-nof"}), 0) << console;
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

    ParamSet set = run.myopt->getparamset(4);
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
    EXPECT_EQ(count_of(console, "\nNo results left: all of them reached the drawdown limit.\n\n"), 1u);
    EXPECT_EQ(count_of(console, "\nNo results left: no parameter set was left to run in this test interval.\n\n"), 1u);
    EXPECT_FALSE(printed("Run B-"));
    const Strings header = read_table("vtbacktest_a_in.csv").header;
    for (const char* f : {"vtbacktest_a_out.csv", "vtbacktest_b_out.csv", "vtbacktest_end_out.csv"}) {
        EXPECT_EQ(read_table(f).header, header) << f;
        EXPECT_TRUE(read_table(f).rows.empty()) << f;
    }
}

// No parameter set gives no result: a configuration or a -r file without sets is refused as it is
// read (an earlier result stays); sets that the filter cuts to none are told so, not as
// drawdowns.
TEST_F(BtProgram, NoSetsAreToldTruly) {
    write_file("vtbacktest_end_out.csv", "earlier results\r\n");
    EXPECT_EQ(run(with_value(share_config(), "test", "max_combinations", "0"), {"-nof"}), 1);
    EXPECT_TRUE(console.ends_with("\nError - [test] max_combinations = 0 in 'vtbacktest.ini': the number of parameter sets "
                                  "needs 1 or more (no set gives no result).\n\n"))
        << console;
    EXPECT_FALSE(printed("- checking pair"));
    ASSERT_EQ(run(share_config(), {"-g", "1"}), 0) << console;
    const std::string header = read_file("vtbacktest_a_in.csv").substr(0, read_file("vtbacktest_a_in.csv").find("\r\n") + 2);
    write_file("none_a_in.csv", header);
    EXPECT_EQ(run(share_config(), {"-r", "none_a_in.csv", "-nof"}), 1);
    EXPECT_TRUE(console.ends_with("\nError - parameter file 'none_a_in.csv' (option -r) holds no parameter set: there is "
                                  "nothing to run.\n\n"))
        << console;
    EXPECT_FALSE(printed("Test 'a'"));
    EXPECT_FALSE(fs::exists("none_a_out.csv"));
    EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier results\r\n");

    // One set, 60 % kept after each interval: 0.6 rounds to one set after a, 0.36 to none after b.
    IniText one = with_value(share_config(), "test", "max_combinations", "1");
    one = with_value(one, "test", "filter_keep_best", "60");
    ASSERT_EQ(run(one, {"-nof"}), 0) << console;
    EXPECT_EQ(read_table("vtbacktest_a_out.csv").rows.size(), 1u);
    EXPECT_TRUE(printed("\nNo results left: the number of sets kept after this test interval ([test] max_combinations, "
                        "reduced by filter_keep_best after each interval) is 0.36, less than half a set.\n"))
        << console;
    EXPECT_FALSE(printed("drawdown limit")) << console;
    EXPECT_TRUE(read_table("vtbacktest_end_out.csv").rows.empty());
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
// The time of row r as messages show it, with its UTC date.
std::string when(std::int64_t r) { return candle_time_text(kMarketStart + 3600 * r); }
void set_time(Strings& lines, std::int64_t r, const std::string& time) {
    lines.at(std::size_t(r + 1)) = time + lines[std::size_t(r + 1)].substr(lines[std::size_t(r + 1)].find(','));
}

// Field k of market row r set to `text`.
void set_field(Strings& lines, std::int64_t r, std::size_t k, const std::string& text) {
    std::string& line = lines.at(std::size_t(r + 1));
    std::size_t begin = 0;
    for (std::size_t f = 0; f < k; ++f) begin = line.find(',', begin) + 1;
    line.replace(begin, line.find(',', begin) - begin, text);
}

// Candle files as users break them, each with a first time stamp or value at fault. The window
// runs from market row 24 (the look-back of 24 candles before 03-01) to row 144 (07-01).
struct BrokenCandles {
    const char* what;
    std::function<void(Strings&)> change;
    std::string fault;  // the text that names the first missing or wrong time stamp
};

std::vector<BrokenCandles> broken_candles() {
    return {
        {"starts late", [](Strings& l) { l.erase(l.begin() + 1, l.begin() + 30); },
         "no candle at timestamp " + when(24) + ": the candles begin at " + when(29)},
        {"has a gap", [](Strings& l) { l.erase(l.begin() + 61); },
         "no candle at timestamp " + when(60) + ": the candles jump from " + when(59) + " to " + when(61)},
        {"ends early", [](Strings& l) { l.resize(140); },
         "no candle at timestamp 1767726000 (2026-01-06 19:00 UTC): the candles end at " + when(138)},
        {"off the grid", [](Strings& l) { set_time(l, 60, std::to_string(kMarketStart + 3600 * 60 + 1800)); },
         "timestamp " + candle_time_text(kMarketStart + 3600 * 60 + 1800) + " is off the grid of 3600-second candles"},
        {"repeated",
         [](Strings& l) {
             const std::string row = l[61];
             l.insert(l.begin() + 61, row);
         },
         "timestamp " + when(60) + " repeats"},
        {"far future", [](Strings& l) { set_time(l, 0, row_time(500000)); },
         "timestamp " + when(500000) + " lies beyond the current time"},
        {"huge", [](Strings& l) { set_time(l, 100, "9223372036854775000"); },
         "timestamp 9223372036854775000 lies beyond the current time"},
        {"negative open", [](Strings& l) { set_field(l, 60, 1, "-0.05"); },
         "open price -0.05 at timestamp " + when(60) + " is below 0"},
        {"infinite high", [](Strings& l) { set_field(l, 24, 2, "inf"); },
         "high price inf at timestamp " + when(24) + " is no finite number"},
        {"negative low in a quoted file",  // read the general way
         [](Strings& l) {
             set_field(l, 90, 3, "-1e-05");
             set_field(l, 30, 7, "\"x\"");
         },
         "low price -1e-05 at timestamp " + when(90) + " is below 0"},
        {"negative close", [](Strings& l) { set_field(l, 100, 4, "-2.0"); },
         "close price -2.0 at timestamp " + when(100) + " is below 0"},
        {"volume nan", [](Strings& l) { set_field(l, 70, 6, "nan"); },
         "volume nan at timestamp " + when(70) + " is no finite number"},
        {"close of a mebibyte of digits", [](Strings& l) { set_field(l, 80, 4, std::string(1 << 20, '9')); },
         "close price " + std::string(64, '9') + "... (1048576 characters) at timestamp " + when(80) +
             " lies beyond the range of numbers"},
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
    const std::string missing = "no candle at timestamp " + when(-24) + ": the candles begin at " + when(0);

    // Without a price service (its name not resolved, no connection) and with one that fails:
    // status 1, the file as it was, and the download says that nothing came and why.
    testing::FakePriceService fake;
    fake.set_default(testing::FakePriceService::Answer::Http500);
    const std::string host = std::string(70, 'n') + ".invalid";  // refused by the resolver itself
    struct Case {
        std::string url, why;
    };
    for (const Case& c :
         {Case{"http://" + host, "the price service's name '" + host + "' could not be resolved"},
          Case{"http://127.0.0.1:9", "the price service at '127.0.0.1:9' refused the connection or cannot be reached"},
          Case{fake.base_url(), "the price service answered with HTTP status 500"}}) {
        EXPECT_EQ(run(with_value(config, "test", "cryptocompare_apiurl", c.url)), 1) << console;
        EXPECT_TRUE(printed("  trying to download 25 candles\n")) << console;
        EXPECT_TRUE(printed("  WARNING: no usable answer of CryptoCompare for BTC/USD (" + c.why +
                            "). Not able to monitor this pair.\n"))
            << console;
        EXPECT_TRUE(printed("  download failed (got 145 candles, expected 169): nothing was downloaded (" + c.why +
                            "); the 145 candles are those of 'data/usdt_btc_1h.csv'\n"))
            << console;
        EXPECT_FALSE(printed("price data")) << console;
        EXPECT_FALSE(printed("not found")) << console;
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

// Every output of the program in the working folder but its log: name -> text.
std::map<std::string, std::string> output_files() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.starts_with("vtbacktest_") && !name.ends_with(".ini"))
            files[name] = read_file(e.path());
    }
    return files;
}
void remove_outputs() {
    for (const auto& [name, text] : output_files()) fs::remove(name);
    fs::remove("vtbacktest.log");
}

// The natural "through the 10th" setting, b_enddate 11-01-2026, with candles to 10-01 23:00: the
// candle at the end (row 240) is read by no step. Wherever it is missing the program runs as it
// does with it, downloads nothing and discards nothing; where BTC/USDT lacks it, the closing rows
// of interval b keep the end's time and date and take the price of the last candle before it,
// and the log says so once. With it, every file is what it was before.
TEST_F(BtProgram, EndCandleThatNoStepReadsMayBeMissing) {
    const IniText config = with_value(share_config(), "test", "b_enddate", "11-01-2026");
    const std::string btc = read_file("data/usdt_btc_1h.csv"), eth = read_file("data/btc_eth_1h.csv");
    const std::string p = repr(btc_price(240));
    const std::string btc_end = btc + format("{},{},{},{},{},{},1000.0,x\r\n", row_time(240), p, p, p, p, p);
    const std::string eth_end = eth + row_time(240) + ",0.05,0.05,0.05,0.05,0.05,5000.0,x\r\n";

    write_file("data/usdt_btc_1h.csv", btc_end);
    write_file("data/btc_eth_1h.csv", eth_end);
    remove_outputs();
    ASSERT_EQ(run(config), 0) << console;
    const std::map<std::string, std::string> with_end = output_files();
    ASSERT_TRUE(with_end.contains("vtbacktest__b_0000.csv"));
    EXPECT_FALSE(printed("has no candle at"));

    // A closing row at the end row (row 240) with the price of row 239.
    const std::string buyandhold_239 = repr(1000.0 / btc_price(96) * btc_price(239));
    const auto closing_from_239 = [&](const std::string& protocol) {
        const std::size_t last = protocol.rfind("\r\n", protocol.size() - 3) + 2;
        std::vector<std::string> fields;
        for (std::string_view f : split_all(std::string_view(protocol).substr(last, protocol.size() - 2 - last), ','))
            fields.emplace_back(f);
        if (fields.at(0) != row_time(240)) return protocol;  // an aborted run without a closing row
        fields[6] = buyandhold_239;
        std::string row;
        for (const std::string& f : fields) row += (row.empty() ? "" : ",") + f;
        return protocol.substr(0, last) + row + "\r\n";
    };

    struct Case {
        const char* what;
        bool btc_lacks;
        bool eth_lacks;
    };
    for (const Case c : {Case{"BTC/USDT lacks it", true, false}, Case{"ETH/BTC lacks it", false, true},
                         Case{"both lack it", true, true}}) {
        write_file("data/usdt_btc_1h.csv", c.btc_lacks ? btc : btc_end);
        write_file("data/btc_eth_1h.csv", c.eth_lacks ? eth : eth_end);
        remove_outputs();
        ASSERT_EQ(run(config), 0) << c.what << "\n" << console;
        EXPECT_EQ(count_of(console, "ERROR"), 0u) << c.what << "\n" << console;
        EXPECT_FALSE(printed("discarding")) << c.what;
        EXPECT_FALSE(printed("too few candles")) << c.what;
        EXPECT_FALSE(printed("download")) << c.what;
        EXPECT_TRUE(printed("Added prices of 2 coins\n")) << c.what;
        const std::string note = "BTC/USDT has no candle at " + row_time(240) +
                                 " (2026-01-11 00:00 UTC), the end of the latest test interval, which no step reads: "
                                 "the runs that end there take their closing price from the candle before it at " +
                                 row_time(239) + " (2026-01-10 23:00 UTC)";
        EXPECT_EQ(count_of(console, "\n  " + note + "\n"), c.btc_lacks ? 1u : 0u) << c.what << "\n" << console;
        EXPECT_EQ(count_of(read_file("vtbacktest.log"), "WARNING: " + note + "\n"), c.btc_lacks ? 1u : 0u) << c.what;

        const std::map<std::string, std::string> files = output_files();
        ASSERT_EQ(files.size(), with_end.size()) << c.what;
        for (const auto& [name, text] : with_end) {
            const bool b_protocol = name.starts_with("vtbacktest__b_") && name.ends_with(".csv");
            EXPECT_EQ(files.at(name), c.btc_lacks && b_protocol ? closing_from_239(text) : text)
                << c.what << ": " << name;
        }
    }
}

// Candles that a download brings are checked as a file's are: a negative volume from the price
// service for the look-back's missing day ends the program, naming the file and the candle's time.
TEST_F(BtProgram, DownloadedCandlesWithImpossibleNumbers) {
    testing::FakePriceService fake;
    fake.set_default(testing::FakePriceService::Answer::Exact);
    fake.set_candles([](std::int64_t time) {
        const double volume = time == kMarketStart - 10 * 3600 ? -25.0 : 25.0;
        return testing::FakePriceService::Candle{time, 4e4, 4e4, 4e4, 4e4, 1.0, volume};
    });
    IniText config = with_value(share_config(), "new", "len_max", "72");
    config = with_value(config, "test", "cryptocompare_apiurl", fake.base_url());
    EXPECT_EQ(run(config), 1) << console;
    EXPECT_TRUE(printed("  downloaded 24 price data and saved to 'data/usdt_btc_1h.csv'\n")) << console;
    EXPECT_TRUE(printed("\nError - BTC/USDT cannot be used: volume -25.0 at timestamp " + when(-10) +
                        " is below 0 in 'data/usdt_btc_1h.csv'. "))
        << console;
    EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
}

// A folder without data/: nothing makes it but the first download that brings candles (a run whose
// downloads fail leaves none behind, see NoCandlesAnywhereTellsWhereTheyComeFrom).
TEST_F(BtProgram, TheFirstDownloadMakesTheDataFolder) {
    fs::remove_all("data");
    testing::FakePriceService fake;
    fake.set_default(testing::FakePriceService::Answer::Exact);
    fake.set_candles(
        [](std::int64_t time) { return testing::FakePriceService::Candle{time, 1.0, 1.0, 1.0, 1.0, 1.0, 25.0}; });
    const IniText config = with_value(share_config(), "test", "cryptocompare_apiurl", fake.base_url());
    EXPECT_EQ(run(config, {"-dlo"}), 0) << console;
    EXPECT_TRUE(printed("\nAll candles data found or downloaded - exiting ...\n")) << console;
    EXPECT_TRUE(fs::is_regular_file("data/usdt_btc_1h.csv"));
    EXPECT_TRUE(fs::is_regular_file("data/btc_eth_1h.csv"));
}

// Test intervals with a gap between them (a 02-01..03-01, b 06-01..08-01, a look-back of 24
// candles): no step and no look-back reads the candles of 03-01 01:00 .. 04-01 23:00 (rows 49 to
// 95), nor a coin's at 03-01 00:00, where only the runs of a take BTC/USDT's closing values. A pair
// may lack them: the program runs, and every file is what it is with them.
TEST_F(BtProgram, GapBetweenTestIntervalsNeedsNoCandles) {
    IniText config = with_value(share_config(), "test", "a_startdate", "02-01-2026");
    config = with_value(config, "test", "a_enddate", "03-01-2026");
    config = with_value(config, "test", "b_startdate", "06-01-2026");
    config = with_value(config, "test", "b_enddate", "08-01-2026");
    const Strings btc = candle_lines("data/usdt_btc_1h.csv"), eth = candle_lines("data/btc_eth_1h.csv");
    const auto without = [](Strings lines, std::int64_t from, std::int64_t to) {  // market rows from .. to
        lines.erase(lines.begin() + 1 + from, lines.begin() + 2 + to);
        return lines;
    };
    remove_outputs();
    ASSERT_EQ(run(config), 0) << console;
    const std::map<std::string, std::string> whole = output_files();
    ASSERT_TRUE(whole.contains("vtbacktest__b_0000.csv"));

    struct Case {
        const char* what;
        Strings btc, eth;
        std::string fault;  // of the pair that cannot be used; empty: runs as with every candle
    };
    const std::vector<Case> cases = {
        {"ETH/BTC lacks the gap", btc, without(eth, 48, 95), ""},
        {"both lack the gap", without(btc, 49, 95), without(eth, 48, 95), ""},
        {"ETH/BTC lacks the candle of b's look-back", btc, without(eth, 48, 96),
         "no candle at timestamp " + when(96) + ": the candles jump from " + when(47) + " to " + when(97)},
        {"ETH/BTC lacks the last step of a", btc, without(eth, 47, 95),
         "no candle at timestamp " + when(47) + ": the candles jump from " + when(46) + " to " + when(96)},
        {"BTC/USDT lacks the end candle of a", without(btc, 48, 95), eth,
         "no candle at timestamp " + when(48) + ": the candles jump from " + when(47) + " to " + when(96)},
    };
    for (const Case& c : cases) {
        write_candle_lines("data/usdt_btc_1h.csv", c.btc);
        write_candle_lines("data/btc_eth_1h.csv", c.eth);
        remove_outputs();
        const int status = run(config);
        EXPECT_FALSE(printed("download")) << c.what;
        if (c.fault.empty()) {
            ASSERT_EQ(status, 0) << c.what << "\n" << console;
            EXPECT_EQ(count_of(console, "ERROR"), 0u) << c.what << "\n" << console;
            EXPECT_EQ(output_files(), whole) << c.what;
        } else if (c.btc.size() < btc.size()) {
            EXPECT_EQ(status, 1) << c.what;
            EXPECT_TRUE(printed("\nError - BTC/USDT cannot be used: " + c.fault +
                                " in 'data/usdt_btc_1h.csv'. The backtest values every coin through BTC/USDT and "
                                "needs each of its candles from " +
                                when(0) + " to " + when(48) + " and from " + when(96) + " to " + when(167) + ".\n"))
                << c.what << "\n"
                << console;
        } else {
            EXPECT_EQ(status, 0) << c.what;
            EXPECT_TRUE(printed("  ERROR in ETH/BTC - " + c.fault + " in 'data/btc_eth_1h.csv'\n")) << c.what << "\n"
                                                                                                  << console;
        }
    }
}

// -dlo ends with status 0 only where every pair holds what the backtest needs; otherwise with 1,
// naming the pairs, and an earlier result stays as it was.
TEST_F(BtProgram, DownloadOnlyNamesThePairsStillMissing) {
    fs::copy_file("data/btc_eth_1h.csv", "data/btc_xrp_1h.csv");
    const IniText config = with_value(share_config(), "common", "pairslist", "ETH/BTC XRP/BTC");
    Strings eth = candle_lines("data/btc_eth_1h.csv");
    eth.erase(eth.begin() + 61);
    write_candle_lines("data/btc_eth_1h.csv", eth);
    fs::remove("data/btc_xrp_1h.csv");
    write_file("vtbacktest_end_out.csv", "earlier results");
    EXPECT_EQ(run(config, {"-dlo"}), 1) << console;
    EXPECT_TRUE(console.ends_with(
        "\nError - after the downloads the candles of 2 of the 3 pairs are still missing, short or faulty: ETH/BTC, "
        "XRP/BTC. A backtest leaves these coins out (the console above and vtbacktest.log say why).\n\n"))
        << console;
    EXPECT_FALSE(printed("All candles data found or downloaded"));
    const std::string log = read_file("vtbacktest.log");
    EXPECT_EQ(count_of(log, "WARNING: ETH/BTC is left out of the backtest: no candle at timestamp " + when(60) +
                                ": the candles jump from " + when(59) + " to " + when(61) +
                                " in 'data/btc_eth_1h.csv'\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "WARNING: XRP/BTC is left out of the backtest: no candle data: file "
                            "'data/btc_xrp_1h.csv' not found and nothing was downloaded\n"),
              1u)
        << log;
    EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier results");

    // Without BTC/USDT no backtest runs.
    write_market();
    Strings btc = candle_lines("data/usdt_btc_1h.csv");
    set_field(btc, 30, 4, "-1.0");
    write_candle_lines("data/usdt_btc_1h.csv", btc);
    EXPECT_EQ(run(share_config(), {"-dlo"}), 1) << console;
    EXPECT_TRUE(printed("  ERROR in BTC/USDT - close price -1.0 at timestamp " + when(30) +
                        " is below 0 in 'data/usdt_btc_1h.csv'\n  discarding BTC/USDT ...\n"))
        << console;
    EXPECT_TRUE(console.ends_with("still missing, short or faulty: BTC/USDT. Without BTC/USDT no backtest can run (the "
                                  "console above and vtbacktest.log say why).\n\n"))
        << console;
}

// Without any candle file and without the price service: one request's failure is told in full,
// every further pair that fails for the same reason in one line, and the end says where candles
// come from.
TEST_F(BtProgram, NoCandlesAnywhereTellsWhereTheyComeFrom) {
    fs::remove_all("data");
    const IniText config = with_value(share_config(), "common", "pairslist", "ETH/BTC XRP/BTC");
    for (const bool download_only : {false, true}) {
        EXPECT_EQ(run(config, download_only ? Strings{"-dlo"} : Strings{}), 1) << console;
        EXPECT_EQ(count_of(console, "cc_getjsondata - exception"), 2u) << console;  // BTC/USDT's two requests
        EXPECT_EQ(count_of(console, "  error downloading candle data for btc/usdt\n"), 1u) << console;
        for (const std::string coin : {"eth", "xrp"})
            EXPECT_TRUE(printed("- checking pair '" + coin + "/btc' ...\n  error downloading candle data for " + coin +
                                "/btc: file 'data/btc_" + coin +
                                "_1h.csv' not found and nothing was downloaded, for the same reason as for btc/usdt\n"))
                << console;
        // Nothing was downloaded, so the first run has made no folder 'data': the second is told the same.
        EXPECT_FALSE(fs::exists("data")) << download_only;
        const std::string hint = std::string("There is no folder 'data' here") +
                                 ", and the downloads brought nothing. To try the backtester on the sample market, "
                                 "copy the folder examples/data of the Veltrane checkout as 'data' into this folder "
                                 "(cp -r /path/to/veltrane/examples/data data) and use a configuration of examples/; "
                                 "to download candles, give the price service's key in [test] cryptocompare_key and "
                                 "run where the price service can be reached.\n\n";
        EXPECT_TRUE(console.ends_with(hint)) << console;
        const std::size_t lines = count_of(console.substr(console.find("Checking candle data")), "\n");
        EXPECT_LE(lines, 30u) << console;
    }
    // A plain file named 'data' is told as such.
    write_file("data", "");
    EXPECT_EQ(run(config, {"-dlo"}), 1) << console;
    EXPECT_TRUE(printed("\nThe name 'data' here is taken by something that is no folder (move it aside: the candle "
                        "files are read from and downloaded into a folder 'data'), and the downloads brought nothing."))
        << console;
    fs::remove("data");
    // Where a candle file exists the hint is not given.
    write_market();
    fs::remove("data/btc_eth_1h.csv");
    EXPECT_EQ(run(with_value(config, "common", "pairslist", "ETH/BTC"), {"-dlo"}), 1) << console;
    EXPECT_FALSE(printed("examples/data")) << console;
}

// A coin left out for its data is named on the console where it is found, in vtbacktest.log, and
// counted at the end of the run.
TEST_F(BtProgram, CoinsLeftOutAreLoggedAndCounted) {
    fs::copy_file("data/btc_eth_1h.csv", "data/btc_xrp_1h.csv");
    fs::copy_file("data/btc_eth_1h.csv", "data/btc_ltc_1h.csv");
    const IniText config = with_value(share_config(), "common", "pairslist", "ETH/BTC XRP/BTC LTC/BTC");
    ASSERT_EQ(run(config, {"-nof"}), 0) << console;
    EXPECT_FALSE(printed("left out")) << console;
    EXPECT_EQ(read_file("vtbacktest.log"), "");

    Strings eth = candle_lines("data/btc_eth_1h.csv");
    set_field(eth, 50, 4, "-0.05");
    write_candle_lines("data/btc_eth_1h.csv", eth);
    Strings xrp = candle_lines("data/btc_xrp_1h.csv");
    set_field(xrp, 60, 4, "0.5");
    write_candle_lines("data/btc_xrp_1h.csv", xrp);
    ASSERT_EQ(run(config, {"-nof"}), 0) << console;
    EXPECT_TRUE(printed("\n2 coins left out for data errors: ETH/BTC, XRP/BTC (vtbacktest.log says why)\n\nWhole test "
                        "duration was"))
        << console;
    const std::string log = read_file("vtbacktest.log");
    EXPECT_EQ(count_of(log, "WARNING: ETH/BTC is left out of the backtest: close price -0.05 at timestamp " +
                                when(50) + " is below 0 in 'data/btc_eth_1h.csv'\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "WARNING: XRP/BTC is left out of the backtest: extrem price change at timestamp " +
                                when(60) + " (factor 1e+01): close price before 0.05, now 0.5\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "WARNING"), 2u) << log;
}

// Candle rows that do not convert are a fault of the pair's data, as a missing candle is: a coin is
// left out (named on the console and in vtbacktest.log with its file and line), BTC/USDT ends the
// program. A file of six columns (no weighted average, no date) is named by its first short row,
// the lines before it (an empty one among them) counted, also where the window starts later.
TEST_F(BtProgram, CandleRowsThatDoNotConvertLeaveTheCoinOut) {
    const auto six_columns = [](const std::string& file) {
        Strings lines = candle_lines(file);
        for (std::string& line : lines) {  // fields 0 to 4 and 6
            const std::vector<std::string_view> f = split_all(line, ',');
            line = format("{},{},{},{},{},{}", f.at(0), f.at(1), f.at(2), f.at(3), f.at(4), f.at(6));
        }
        lines.insert(lines.begin() + 1, "");
        write_candle_lines(file, lines);
        return lines;
    };
    const std::string short_rows = "line 3: 6 fields, fewer than the 7 of a candle row up to its volume (timestamp, "
                                   "open, high, low, close, weightedAverage, volume); 240 rows have too few";
    const IniText config = with_value(share_config(), "common", "pairslist", "ETH/BTC XRP/BTC");
    fs::copy_file("data/btc_eth_1h.csv", "data/btc_xrp_1h.csv");
    const Strings eth = six_columns("data/btc_eth_1h.csv");
    ASSERT_EQ(eth[1], "");
    ASSERT_EQ(eth[2], row_time(0) + ",0.05,0.05,0.05,0.05,5000.0");  // the window starts at row 24 (line 27)
    Strings xrp = candle_lines("data/btc_xrp_1h.csv");
    xrp.at(61) = row_time(60) + ",0.05,0.05,0.05,five,0.05,5000.0,x";
    write_candle_lines("data/btc_xrp_1h.csv", xrp);
    ASSERT_EQ(run(config, {"-nof"}), 0) << console;
    EXPECT_TRUE(printed("  ERROR in ETH/BTC - " + short_rows + " in 'data/btc_eth_1h.csv'\n  discarding ETH/BTC ...\n"))
        << console;
    EXPECT_TRUE(printed("  ERROR in XRP/BTC - line 62: the close 'five' is no number in 'data/btc_xrp_1h.csv'\n"))
        << console;
    EXPECT_TRUE(printed("\n2 coins left out for data errors: ETH/BTC, XRP/BTC (vtbacktest.log says why)\n")) << console;
    const std::string log = read_file("vtbacktest.log");
    EXPECT_EQ(
        count_of(log, "WARNING: ETH/BTC is left out of the backtest: " + short_rows + " in 'data/btc_eth_1h.csv'\n"),
        1u)
        << log;
    // BTC/USDT's candles are needed: the program ends, naming the file and the line.
    write_market();
    six_columns("data/usdt_btc_1h.csv");
    EXPECT_EQ(run(share_config(), {"-nof"}), 1) << console;
    EXPECT_TRUE(printed("\nError - BTC/USDT cannot be used: " + short_rows + " in 'data/usdt_btc_1h.csv'. The backtest "
                        "values every coin through BTC/USDT"))
        << console;
}

// With -w the trend caches record the candles of their entries. A cache whose candles changed
// since is not used: one line tells it, and it is written anew; candles added after the rows it
// recorded keep it. A cache without such a record (written before they were kept) is not used.
TEST_F(BtProgram, TrendCacheOfOtherCandlesIsNotUsed) {
    const IniText cached = with_value(share_config(), "new", "cache_enable", "yes");
    const std::string eth_cache = "cache/new_BTC_ETH_cache_1h.txt", btc_cache = "cache/new_USDT_BTC_cache_1h.txt";
    const std::string planted = "l_1767225600_12=0.5,0.9\n";  // an entry the runs never make themselves
    const auto not_used = [&](const std::string& file, const std::string& why, bool written) {
        return "  trend cache '" + file + "' not used: " + why + (written ? "; it is written anew\n" : "; a run with -w writes it anew\n");
    };
    const std::string changed = "changed since its entries were computed";
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    EXPECT_TRUE(read_file(eth_cache + ".candles").starts_with("data/btc_eth_1h.csv=" + row_time(0) + "," + row_time(239) + ",240,"))
        << read_file(eth_cache + ".candles");
    write_file(eth_cache, planted);

    // The same candles: the cache is used and keeps what it held.
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    EXPECT_FALSE(printed("not used")) << console;
    EXPECT_EQ(read_file(eth_cache), planted);

    // A corrected price of ETH/BTC: its cache is not used and written anew, BTC/USDT's is kept.
    const std::string btc_entries = read_file(btc_cache);
    Strings eth = candle_lines("data/btc_eth_1h.csv");
    set_field(eth, 30, 4, "0.051");
    write_candle_lines("data/btc_eth_1h.csv", eth);
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    EXPECT_TRUE(printed("\nLoading all coin caches ...\n" +
                        not_used(eth_cache,
                                 "the candles of 'data/btc_eth_1h.csv' from " + when(0) + " to " + when(239) + " " + changed,
                                 true) +
                        "Loaded 2 coin caches in 0 seconds\n"))
        << console;
    EXPECT_EQ(count_of(console, "not used"), 1u) << console;
    EXPECT_EQ(read_file(eth_cache), "");
    EXPECT_EQ(read_file(btc_cache), btc_entries);

    // Candles added after the last one recorded (a later download) keep the cache.
    write_file(eth_cache, planted);
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;  // records the corrected candles
    for (std::int64_t r = 240; r < 250; ++r) eth.push_back(row_time(r) + ",0.05,0.05,0.05,0.05,0.05,5000.0,x");
    write_candle_lines("data/btc_eth_1h.csv", eth);
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    EXPECT_FALSE(printed("not used")) << console;
    EXPECT_EQ(read_file(eth_cache), planted);

    // A corrected price of BTC/USDT changes every coin's prices in USDT; without -w nothing is written.
    Strings btc = candle_lines("data/usdt_btc_1h.csv");
    set_field(btc, 100, 4, "39999.0");
    write_candle_lines("data/usdt_btc_1h.csv", btc);
    ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
    const std::string btc_why =
        "the candles of 'data/usdt_btc_1h.csv' from " + when(0) + " to " + when(239) + " " + changed;
    EXPECT_EQ(count_of(console, not_used(btc_cache, btc_why, false)), 1u) << console;
    EXPECT_EQ(count_of(console, not_used(eth_cache, btc_why, false)), 1u) << console;
    EXPECT_EQ(count_of(console, "not used"), 2u) << console;  // once, not for each interval
    EXPECT_EQ(read_file(eth_cache), planted);

    // A cache without its record.
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    write_file(eth_cache, planted);
    fs::remove(eth_cache + ".candles");
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    EXPECT_EQ(count_of(console, not_used(eth_cache,
                                         "nothing records the candles its entries were computed from (no file '" +
                                             eth_cache + ".candles', as for a cache written before these records were "
                                                         "kept, or whose saving did not come to its end)",
                                         true)),
              1u)
        << console;
    EXPECT_EQ(read_file(eth_cache), "");
    EXPECT_TRUE(fs::exists(eth_cache + ".candles"));
}

// A trend cache or its record of candles whose name holds no file (a FIFO, a link to /dev/zero, a
// folder) is not used, told at once with its name and what it is, and the run goes on (-w, which
// would write there, refuses it before the runs: WithWNamesThatCannotBeWrittenAreRefusedFirst).
TEST_F(BtProgram, TrendCachesThatAreNoFilesAreNotUsed) {
    const IniText cached = with_value(share_config(), "new", "cache_enable", "yes");
    const std::string eth_cache = "cache/new_BTC_ETH_cache_1h.txt", record = eth_cache + ".candles";
    ASSERT_EQ(run(cached, {"-w", "-nof"}), 0) << console;
    const std::string entries = read_file(eth_cache), candles = read_file(record);
    struct Case {
        std::string name;  // what is no file
        std::function<void(const std::string&)> make;
        std::string why;
    };
    const auto record_unread = [&](const std::string& is) {
        return "the record of the candles its entries were computed from cannot be read (cannot read '" + record +
               "': it is " + is + ", not a file)";
    };
    const std::vector<Case> cases = {
        {record, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, record_unread("a FIFO (named pipe)")},
        {record, [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, record_unread("a character device")},
        {eth_cache, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO (named pipe), not a file"},
        {eth_cache, [](const std::string& p) { fs::create_symlink("/dev/zero", p); }, "it is a character device, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove(c.name);
        c.make(c.name);
        ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
        EXPECT_EQ(count_of(console, "  trend cache '" + eth_cache + "' not used: " + c.why +
                                        "; a run with -w writes it anew\n"),
                  1u)
            << console;
        EXPECT_EQ(count_of(console, "not used"), 1u) << console;
        fs::remove(c.name);
        write_file(eth_cache, entries);
        write_file(record, candles);
    }
    // Nor is one that cannot be read.
    fs::remove(eth_cache);
    if (make_unreadable(eth_cache)) {
        ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
        EXPECT_TRUE(printed("  trend cache '" + eth_cache + "' not used: it cannot be read (Permission denied); a run "
                            "with -w writes it anew\n"))
            << console;
        EXPECT_EQ(count_of(console, "not used"), 1u) << console;
    }
    // A folder (which -w cannot replace) is not used either.
    fs::remove(eth_cache);
    fs::create_directory(eth_cache);
    ASSERT_EQ(run(cached, {"-nof"}), 0) << console;
    EXPECT_TRUE(printed("  trend cache '" + eth_cache + "' not used: it is a directory, not a file; a run with -w "
                        "writes it anew\n"))
        << console;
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
    rebal = with_value(rebal, "debug", "debug_vtstrat_rebal", "0");
    EXPECT_EQ(run(rebal), 1);
    EXPECT_TRUE(printed("\nError - strategy 'rebal' is not built into this backtester yet.\n")) << console;
    // Too few pairs.
    EXPECT_EQ(run(with_value(share_config(), "common", "pairslist", "btc/usdt")), 1);
    EXPECT_TRUE(printed("\nError - to few pairs in 'pairlist' (btc/usdt)\n")) << console;
    // A candidate with two blanks: told with its section and file as the configuration is read,
    // before any candle is loaded or any set drawn, also in generate-only mode.
    for (const Strings& args : {Strings{}, Strings{"-g", "3"}}) {
        EXPECT_EQ(run(with_value(share_config(), "new", "reinvest", "0  0.3"), args), 1);
        EXPECT_TRUE(console.ends_with("\nError in strategy parameter 'reinvest' (section [new] of 'vtbacktest.ini')\n"
                                      "Wrong value '' from ['0', '', '0.3'].\n(One space too much?)\n"))
            << console;
        EXPECT_FALSE(printed("- checking pair"));
        EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
    }
    // An unknown strategy, with the names there are; an unknown candle length, with its key.
    EXPECT_EQ(run(with_value(share_config(), "test", "strategy", "ma4")), 1);
    EXPECT_TRUE(console.ends_with("\nError - unknown strategy 'ma4' ([test] strategy in 'vtbacktest.ini'; the "
                                  "strategies are quadreg, ma3, rebal and new)\n"))
        << console;
    EXPECT_EQ(run(with_value(share_config(), "new", "candle_length", "7m")), 1);
    EXPECT_TRUE(console.ends_with("\nError - unknown period '7m' - expected 1m, 5m, 15m, 30m, 1h, 2h, 4h or 1d ([new] "
                                  "candle_length in 'vtbacktest.ini')\n"))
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
              std::pair(1, std::string("\nvtbacktest: Error: [test] fees = 'one' in 'vtbacktest.ini' is no decimal "
                                       "number\n")));
    EXPECT_EQ(program({"vtbacktest", "-g", "ten"}),
              std::pair(2, std::string("\nvtbacktest: Error: the value 'ten' of -g is no whole number\n")));
    // A date that is none names its key and the file.
    write_file("vtbacktest.ini", ini_text(with_value(share_config(), "test", "b_startdate", "2026-01-05")));
    EXPECT_EQ(program({"vtbacktest"}),
              std::pair(1, std::string("\nvtbacktest: Error: [test] b_startdate in 'vtbacktest.ini': '2026-01-05' is no "
                                       "date of the form day-month-year (31-12-2024)\n")));
}

TEST_F(BtProgram, UsageAndRefusedCommandLines) {
    // The usage text wherever a help word stands: nothing else is done.
    for (const Strings& args : {Strings{"-h"}, Strings{"-c", "vtbacktest.ini", "-h"}, Strings{"--help", "-nof"},
                                Strings{"-r", "x_b_in.csv", "-help"}}) {
        EXPECT_EQ(run(share_config(), args), 0) << ::testing::PrintToString(args);
        EXPECT_EQ(console, usage_text("vtbacktest")) << ::testing::PrintToString(args);
        EXPECT_FALSE(fs::exists("vtbacktest.log"));
    }
    EXPECT_EQ(run(share_config(), {"-r", "x_b_in.csv"}), 2);
    EXPECT_EQ(console, "\nSorry, only files ending with 'a_in.csv' are supported!\n");
    EXPECT_FALSE(fs::exists("vtbacktest.log"));
    EXPECT_EQ(run(share_config(), {"-s", "3"}), 2);
    // -g after -r would draw new sets over the user's file: refused, the file stays as it was.
    write_file("sets_a_in.csv", "idx\r\n0\r\n");
    EXPECT_EQ(run(share_config(), {"-r", "sets_a_in.csv", "-g", "3"}), 2);
    EXPECT_TRUE(console.starts_with("\nSorry, -g and -r cannot be used together: -g only draws parameter sets and "
                                    "writes them, -r runs the sets of the file 'sets_a_in.csv': nothing was run.\n"))
        << console;
    EXPECT_EQ(read_file("sets_a_in.csv"), "idx\r\n0\r\n");
    // A negative number of sets.
    EXPECT_EQ(run(share_config(), {"-g", "-5"}), 2);
    EXPECT_EQ(console, "\nSorry, -g needs a number of parameter sets of 0 or more (0: as many as [test] "
                       "max_combinations), not -5.\n");
    EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv"));
}

// A command line that is not taken as written runs nothing: a mistyped option, a word that is no
// option and no value right after one, an option without its value, one with a value given
// twice, -s below 1, -g with -r. The results of an earlier run stay as they were, and not even the
// log file is written. (The messages themselves: BtCommandLine.WordsThatAreNoOptionOrValueAreRefused.)
TEST_F(BtProgram, MistypedOptionRunsNothing) {
    ASSERT_EQ(run(share_config(), {"-nof"}), 0) << console;
    const std::string earlier = read_file("vtbacktest_end_out.csv");
    const std::string earlier_in = read_file("vtbacktest_a_in.csv");
    write_file("other.ini", ini_text(with_value(share_config(), "test", "max_combinations", "2")));
    fs::remove("vtbacktest.log");
    struct Case {
        Strings args;
        std::string word;  // named in the message
    };
    for (const Case& c :
         {Case{{"-x"}, "'-x'"}, Case{{"-nofiles"}, "'-nofiles'"}, Case{{"-nof", "-dl0"}, "'-dl0'"},
          Case{{"--nof"}, "'--nof'"}, Case{{"-c", "vtbacktest.ini", "-C", "other.ini"}, "'-C'"},
          Case{{"-g", "10", "-S", "5"}, "'-S'"}, Case{{"other.ini"}, "'other.ini'"}, Case{{"nof"}, "'nof'"},
          Case{{"help"}, "'help'"}, Case{{"-"}, "'-'"}, Case{{"--"}, "'--'"}, Case{{"-5"}, "'-5'"},
          Case{{"\u2014nof"}, "'\u2014nof'"}, Case{{"-nof", "other.ini"}, "'other.ini'"},
          Case{{"-c", "other.ini", "-nof", "vtbacktest.ini"}, "'vtbacktest.ini'"}, Case{{"-nof", "-c"}, "-c needs"},
          Case{{"-o"}, "-o needs"}, Case{{"-g"}, "-g needs"}, Case{{"-s"}, "-s needs"}, Case{{"-r"}, "-r needs"},
          Case{{"-c", "vtbacktest.ini", "-c", "other.ini"}, "-c is given twice"},
          Case{{"-c", "-nof", "other.ini"}, "-c needs a configuration file right after it, not the option -nof"},
          Case{{"-g", "5", "-s", "0"}, "-s needs"}, Case{{"-g", "5", "-s", "-1"}, "-s needs"},
          Case{{"-g", "3", "-r", "vtbacktest_a_in.csv"}, "-g and -r"},
          Case{{"-r", "vtbacktest_a_in.csv", "-g", "3"}, "-g and -r"}}) {
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(run(share_config(), c.args), 2) << name;
        EXPECT_TRUE(console.starts_with("\nSorry, ")) << console;
        EXPECT_TRUE(printed(c.word)) << name << console;
        EXPECT_TRUE(console.ends_with(usage_text("vtbacktest"))) << console;
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), earlier) << name;
        EXPECT_EQ(read_file("vtbacktest_a_in.csv"), earlier_in) << name;
        EXPECT_FALSE(fs::exists("vtbacktest.log")) << name;
        EXPECT_FALSE(fs::exists("vtbacktest__a_0000.csv")) << name;
    }
}

// The files that the command line names are looked at before anything is read or written: a
// parameter file of -r that is missing or no file, a configuration that is no file (a FIFO would
// block its reading, /dev/zero never end), a folder of the outputs that is missing or no folder,
// and a log file that cannot be opened. Each is named with the reason, after the pause, status 1;
// an earlier result stays as it was.
TEST_F(BtProgram, NamedFilesThatCannotServeAreRefusedFirst) {
    fs::create_directory("dir_a_in.csv");
    ASSERT_EQ(::mkfifo("fifo_a_in.csv", 0600), 0);
    ASSERT_EQ(::mkfifo("fifo.ini", 0600), 0);
    write_file("plain", "x");
    write_file("vtbacktest_end_out.csv", "earlier results\r\n");
    struct Case {
        Strings args;
        std::string message;
    };
    const std::string create = ": create it first or give another base name.\n";
    const std::vector<Case> cases = {
        {{"-r", "missing_a_in.csv"}, "\nError - couldn't find parameter file 'missing_a_in.csv' (option -r).\n"},
        {{"-r", "nodir/sets_a_in.csv"}, "\nError - couldn't find parameter file 'nodir/sets_a_in.csv' (option -r).\n"},
        {{"-r", "dir_a_in.csv"},
         "\nError - couldn't read parameter file 'dir_a_in.csv' (option -r): it is a directory, not a file.\n"},
        {{"-r", "fifo_a_in.csv"},
         "\nError - couldn't read parameter file 'fifo_a_in.csv' (option -r): it is a FIFO (named pipe), not a file.\n"},
        {{"-c", "fifo.ini"}, "\nError - couldn't read config file 'fifo.ini': it is a FIFO (named pipe), not a file.\n"},
        {{"-c", "/dev/zero"}, "\nError - couldn't read config file '/dev/zero': it is a character device, not a file.\n"},
        {{"-c", "data", "-nof"}, "\nError - couldn't read config file 'data': it is a directory, not a file.\n"},
        {{"-o", "missing/run"},
         "\nError - the folder 'missing' of the output files (base name 'missing/run', from -o) does not exist" + create},
        {{"-g", "3", "-o", "missing/deeper/run"},
         "\nError - the folder 'missing/deeper' of the output files (base name 'missing/deeper/run', from -o) does not "
         "exist" + create},
        {{"-o", "plain/run"},
         "\nError - the folder 'plain' of the output files (base name 'plain/run', from -o) is a file, not a folder" +
             create},
    };
    for (const Case& c : cases) {
        const std::string name = ::testing::PrintToString(c.args);
        const std::size_t sleeps = clock.sleeps().size();
        EXPECT_EQ(run(share_config(), c.args), 1) << name;
        EXPECT_EQ(console, c.message + "\n") << name;
        EXPECT_EQ(clock.sleeps().size(), sleeps + 1) << name;
        EXPECT_FALSE(fs::exists("vtbacktest.log")) << name;
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier results\r\n") << name;
    }
    // -dlo writes no output: the folder of -o is not looked at.
    EXPECT_EQ(run(share_config(), {"-dlo", "-o", "missing/run"}), 0) << console;
    fs::remove("vtbacktest.log");

    // A log file that cannot be opened: the reason and what to do.
    fs::create_directory("vtbacktest.log");
    EXPECT_EQ(run(share_config(), {"-nof"}), 1);
    EXPECT_EQ(console, "\nError - cannot open log file 'vtbacktest.log': Is a directory. The backtester appends its log "
                       "to 'vtbacktest.log' in the folder it runs in: run it in a folder you may write to, where "
                       "'vtbacktest.log' is missing or a file you may write.\n\n");
    EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier results\r\n");
    fs::remove("vtbacktest.log");

    // A folder that cannot be written (the permissions bind all but root).
    if (::geteuid() != 0) {
        fs::create_directory("readonly");
        fs::permissions("readonly", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(run(share_config(), {"-o", "readonly/run"}), 1);
        EXPECT_EQ(console, "\nError - cannot write into the folder 'readonly' of the output files (base name "
                           "'readonly/run', from -o): Permission denied. Give a base name in a folder you may write "
                           "to.\n\n");
        fs::permissions("readonly", fs::perms::owner_all);
    }
}

// Every name that the run writes, and every file and folder it reads, is judged before anything
// runs: something that is no file at an output's name (the archive with the archive on, the log,
// the parameter-set, result and final result files, the run protocols and logs of the sets that
// run) and a configuration or candle folder that cannot be read are refused in one line naming it
// and what stands there; an earlier result stays as it was and the thing as it stands. Names that
// the run does not write are no obstacle.
TEST_F(BtProgram, NamesThatTheRunCannotTakeAreRefusedBeforeTheWork) {
    const IniText zipped = with_value(share_config(), "test", "zip_logcsv", "yes");
    const auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
    const auto folder = [](const std::string& p) { fs::create_directories(p + "/inside"); };
    const auto null_link = [](const std::string& p) { fs::create_symlink("/dev/null", p); };
    const auto zero_link = [](const std::string& p) { fs::create_symlink("/dev/zero", p); };
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        IniText ini;
        Strings args;
        std::string message;  // "" where the run goes on
    };
    const std::string aside = ": please move it aside (nothing has run yet).\n";
    const std::vector<Case> cases = {
        {"vtbacktest.zip", fifo, zipped, {"-nof"},
         "the run writes its archive 'vtbacktest.zip', but a FIFO (named pipe) stands at that name"},
        {"vtbacktest.zip", folder, zipped, {}, "the run writes its archive 'vtbacktest.zip', but a directory stands at that name"},
        {"vtbacktest.zip", null_link, zipped, {},
         "the run writes its archive 'vtbacktest.zip', but a character device stands at that name"},
        {"vtbacktest.zip", zero_link, zipped, {"-nof"},
         "the run writes its archive 'vtbacktest.zip', but a character device stands at that name"},
        {"vtbacktest.log", fifo, share_config(), {"-g", "2"},
         "the backtester appends its log to 'vtbacktest.log', but a FIFO (named pipe) that no process reads stands "
         "at that name"},
        {"vtbacktest_end_out.csv.d", folder, share_config(), {"-nof"}, ""},
        {"vtbacktest_b_out.csv", folder, share_config(), {"-nof"},
         "the run writes the result file 'vtbacktest_b_out.csv', but a directory stands at that name"},
        {"vtbacktest_a_out.csv", fifo, share_config(), {"-nof"},
         "the run writes the result file 'vtbacktest_a_out.csv', but a FIFO (named pipe) stands at that name"},
        {"vtbacktest_c_out.csv", folder, share_config(), {"-nof"}, ""},
        {"vtbacktest_a_in.csv", folder, share_config(), {"-g", "2"},
         "the run writes its parameter sets to 'vtbacktest_a_in.csv', but a directory stands at that name"},
        {"vtbacktest_0001_a_in.csv", folder, share_config(), {"-g", "4", "-s", "2"},
         "the run writes its parameter sets to 'vtbacktest_0001_a_in.csv', but a directory stands at that name"},
        {"vtbacktest_0002_a_in.csv", folder, share_config(), {"-g", "4", "-s", "2"}, ""},
        {"vtbacktest__a_0001.csv", folder, share_config(), {},
         "the run writes the run protocol 'vtbacktest__a_0001.csv', but a directory stands at that name"},
        {"vtbacktest__b_0005.log", zero_link, share_config(), {},
         "the run writes the run log 'vtbacktest__b_0005.log', but a character device stands at that name"},
        {"vtbacktest__a_0001.csv", folder, share_config(), {"-nof"}, ""},
        {"vtbacktest__a_0006.csv", folder, share_config(), {}, ""},
        {"vtbacktest__c_0001.csv", folder, share_config(), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + ::testing::PrintToString(c.args));
        for (const auto& e : fs::directory_iterator("."))
            if (e.path().filename() != "data") fs::remove_all(e.path());
        write_file("vtbacktest_end_out.csv", "earlier results\r\n");
        c.make(c.name);
        const std::size_t sleeps = clock.sleeps().size();
        if (c.message.empty()) {
            EXPECT_EQ(run(c.ini, c.args), 0) << console;
            continue;
        }
        {
            FifoReaderLater reader(c.name);
            EXPECT_EQ(run(c.ini, c.args), 1) << console;
            EXPECT_FALSE(reader.waited()) << "the program waited for a reader";
        }
        EXPECT_TRUE(console.ends_with("\nError - " + c.message + aside + "\n")) << console;
        EXPECT_EQ(count_of(console, "Error"), 1u) << console;
        EXPECT_FALSE(printed("\nTest 'a'")) << console;
        EXPECT_FALSE(printed("- saving")) << console;
        EXPECT_EQ(clock.sleeps().size(), sleeps + 1);
        EXPECT_EQ(read_file("vtbacktest_end_out.csv"), "earlier results\r\n");
        EXPECT_FALSE(fs::exists("vtbacktest_a_in.csv") && c.name != "vtbacktest_a_in.csv");
        struct stat info {};
        EXPECT_EQ(::lstat(c.name.c_str(), &info), 0) << "where it stood";
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_FALSE(e.path().filename().string().starts_with("vtbacktest__2")) << e.path() << ": set aside";
    }

    // The sets of a -r file: the run files of their numbers, judged once the file is read; the
    // earlier archive stays where it is.
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename() != "data") fs::remove_all(e.path());
    ASSERT_EQ(run(zipped, {"-g", "3", "-o", "sets"}), 0) << console;
    write_file("sets.zip", "an earlier archive\n");
    fs::create_directory("sets__b_0002.log");
    EXPECT_EQ(run(zipped, {"-r", "sets_a_in.csv"}), 1) << console;
    EXPECT_TRUE(console.ends_with("\nError - the run writes the run log 'sets__b_0002.log', but a directory stands at "
                                  "that name" + aside + "\n"))
        << console;
    EXPECT_EQ(read_file("sets.zip"), "an earlier archive\n");
    EXPECT_EQ(read_table("sets_a_in.csv").rows.size(), 3u);

    // A log that a process reads takes the log as a file does.
    for (const auto& e : fs::directory_iterator("."))
        if (e.path().filename() != "data") fs::remove_all(e.path());
    ASSERT_EQ(::mkfifo("vtbacktest.log", 0600), 0);
    const int reader = ::open("vtbacktest.log", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run(share_config(), {"-nof"}), 0) << console;
    ::close(reader);
    fs::remove("vtbacktest.log");

    // A configuration and a folder of the candle files that cannot be read.
    if (make_unreadable("unreadable.ini")) {
        EXPECT_EQ(run(share_config(), {"-c", "unreadable.ini"}), 1) << console;
        EXPECT_EQ(console, "\nError - couldn't read config file 'unreadable.ini': Permission denied.\n\n");
    }
    fs::rename("data", "market");
    std::string reason = "Too many levels of symbolic links";
    if (::geteuid() != 0) {  // the permission bits bind all but root
        fs::create_directory("data");
        fs::permissions("data", fs::perms::owner_write);
        reason = "Permission denied";
    } else {
        fs::create_symlink("data", "data");
    }
    EXPECT_EQ(run(share_config(), {"-nof"}), 1) << console;
    EXPECT_TRUE(console.ends_with("\nError - couldn't read the folder 'data' of the candle files: " + reason + ".\n\n"))
        << console;
    EXPECT_FALSE(printed("- checking pair")) << console;
    if (::geteuid() != 0) fs::permissions("data", fs::perms::owner_all);
    fs::remove("data");
    fs::rename("market", "data");
}

// More sets asked for than the candidates give: the files hold every combination once, and the
// console says how many sets and files that made, and why.
TEST_F(BtProgram, GenerationBeyondTheParameterSpaceIsTold) {
    struct Case {
        Strings args;
        std::string told;  // "": nothing told
    };
    const std::string why = "the candidates of section [new] give 8 combinations, fewer than the ";
    for (const Case& c :
         {Case{{"-g", "20"}, "\nOnly 8 parameter sets written, in 1 file: " + why + "20 sets asked for.\n\n1 parameter "
                             "files saved.\n"},
          Case{{"-g", "20", "-s", "3"}, "\nOnly 8 parameter sets written, in 3 files: " + why + "20 sets asked for.\n"},
          Case{{"-g", "10", "-s", "4"}, "\nOnly 8 parameter sets written, in 3 files: " + why +
                                            "10 sets asked for. The last file, 'vtbacktest_0002_a_in.csv', holds no "
                                            "set.\n\n3 parameter files saved.\n"},
          Case{{"-g", "0"}, ""},  // the configured six
          Case{{"-g", "8", "-s", "4"}, ""}}) {
        const std::string name = ::testing::PrintToString(c.args);
        ASSERT_EQ(run(share_config(), c.args), 0) << name << console;
        if (c.told.empty())
            EXPECT_FALSE(printed("Only ")) << name << console;
        else
            EXPECT_TRUE(printed(c.told)) << name << console;
    }
    ASSERT_EQ(run(with_value(share_config(), "test", "max_combinations", "12"), {"-g", "0"}), 0);
    EXPECT_TRUE(printed("\nOnly 8 parameter sets written, in 1 file: " + why + "12 sets asked for.\n")) << console;
}

// A filter_keep_best outside 60 .. 100 per cent is held at the nearer end, and the console says so.
TEST_F(BtProgram, FilterKeepBestOutsideItsRangeIsTold) {
    struct Case {
        std::string value;
        std::string held;  // "": nothing told
    };
    for (const Case& c : {Case{"50", "60"}, Case{"0", "60"}, Case{"-10", "60"}, Case{"59.99", "60"}, Case{"60", ""},
                          Case{"80", ""}, Case{"100", ""}, Case{"100.5", "100"}, Case{"250", "100"}}) {
        ASSERT_EQ(run(with_value(share_config(), "test", "filter_keep_best", c.value), {"-g", "1"}), 0) << c.value;
        const std::string told = "Warning - [test] filter_keep_best = " + c.value + " is held at " + c.held +
                                 ": between 60 and 100 per cent of the sets are kept after each test interval.\n";
        EXPECT_EQ(printed(told), !c.held.empty()) << c.value << console;
        EXPECT_EQ(count_of(console, "filter_keep_best"), c.held.empty() ? 0u : 1u) << c.value << console;
    }
    // Held at 60 %: six sets keep round(6 × 0.6) = 4 after interval a, not 3.
    ASSERT_EQ(run(with_value(share_config(), "test", "filter_keep_best", "50"), {"-nof"}), 0) << console;
    EXPECT_EQ(read_table("vtbacktest_a_out.csv").rows.size(), 4u);
}

}  // namespace
}  // namespace vt
