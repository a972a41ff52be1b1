/*
 * Tests VTDatabase against real SQLite files: table creation and reuse, opening failures, debug
 * levels, candle storage with half-open retrieval, and coin data kept as current values plus
 * history. Each fixture test has its own file in the temp directory, removed together with its
 * journal before and after the test, and a memory log handler that collects the store's records.
 * rawQuery and rawExec open a connection of their own, so they see only what the store has
 * committed. FakeClock under ScopedClock fixes the time stamps the store writes.
 */
#include "vtdatabase/vtdatabase.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include "platform/clock/clock.hpp"
#include "platform/log/log.hpp"
#include "platform/text/numbers.hpp"

namespace {

using vt::VTDatabase;
using Rows = std::vector<std::vector<std::string>>;

// Reads a database file through a connection of its own, as another process would.
Rows rawQuery(const std::string& path, const std::string& sql) {
    // Each column is read as text, and a SQL NULL becomes the string "NULL", so every row compares
    // as strings. A statement that fails to prepare adds a non-fatal failure and returns no rows.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    sqlite3_stmt* st = nullptr;
    Rows rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* text = sqlite3_column_text(st, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(row);
        }
    } else {
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Opens with SQLITE_OPEN_CREATE, so a test can seed a file before VTDatabase first sees it. The
// ASSERT on opening returns from this void helper at once when the open fails.
void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
}

// The default condition "1" counts every row. The result stays text, as rawQuery gives it, and
// at(0) throws when the query returned no row.
std::string count(const std::string& path, const std::string& table, const std::string& where = "1") {
    return rawQuery(path, "SELECT count(*) FROM " + table + " WHERE " + where).at(0).at(0);
}

// The path joins suite name, test name and process id, so two processes running the tests never
// share a file.
class DatabaseFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = ::testing::TempDir() + "vtdatabase_" + info->test_suite_name() + "_" + info->name() + "_" +
               std::to_string(::getpid()) + ".db";
        // Drops any file a crashed earlier run left behind, so every test starts without a
        // database.
        removeFiles();
        log = std::make_shared<vt::log::MemoryHandler>();
        vt::log::add_handler(log);
    }
    void TearDown() override {
        vt::log::remove_handler(log);
        removeFiles();
    }
    // The rollback journal sits next to the file under the "-journal" suffix, so both are removed.
    void removeFiles() {
        std::remove(path.c_str());
        std::remove((path + "-journal").c_str());
    }
    vt::IniSection config() const { return vt::IniSection{{"dbfile", path}}; }
    // The debug level is set after construction, so anything the constructor prints happens at the
    // default level.
    std::unique_ptr<VTDatabase> open(int debug = 0) {
        auto db = std::make_unique<VTDatabase>(config());
        db->setdebug(debug);
        return db;
    }
    // Keeps every record of the "vtdatabase" logger, whatever its level.
    std::vector<vt::log::Record> errorRecords() const {
        std::vector<vt::log::Record> out;
        for (const auto& r : log->records())
            if (r.logger == "vtdatabase") out.push_back(r);
        return out;
    }

    std::string path;
    std::shared_ptr<vt::log::MemoryHandler> log;
};

// ---------------------------------------------------------------- schema and connection

TEST(VTDatabaseTables, CandleLengthSelectsTable) {
    // Only the eight listed lengths have a table; 600 and 120 seconds, zero and negative lengths
    // give nullopt.
    const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases{
        {60, "candles_1m"},   {300, "candles_5m"},  {900, "candles_15m"},  {1800, "candles_30m"},
        {3600, "candles_1h"}, {7200, "candles_2h"}, {14400, "candles_4h"}, {86400, "candles_1d"},
        {600, std::nullopt},  {120, std::nullopt},  {0, std::nullopt},     {-3600, std::nullopt},
    };
    for (const auto& [period, table] : cases) EXPECT_EQ(VTDatabase::candleTableName(period), table) << period;
}

using VTDatabaseSchema = DatabaseFile;

// sqlite_master in rowid order shows the creation order: the candle tables from 1d down to 1m,
// then coindata and coindata_hist, each table directly followed by its index.
TEST_F(VTDatabaseSchema, MissingFileIsCreatedWithTenTablesAndIndexesInOrder) {
    auto db = open();
    EXPECT_EQ(db->getdebug(), 0);

    Rows objects = rawQuery(path, "SELECT type, name FROM sqlite_master ORDER BY rowid");
    Rows expected;
    for (std::string t : {"candles_1d", "candles_4h", "candles_2h", "candles_1h", "candles_30m", "candles_15m",
                          "candles_5m", "candles_1m", "coindata", "coindata_hist"}) {
        expected.push_back({"table", t});
        expected.push_back({"index", t + "_idx0"});
    }
    EXPECT_EQ(objects, expected);

    EXPECT_EQ(rawQuery(path, "SELECT sql FROM sqlite_master WHERE name IN ('candles_1m', 'candles_1m_idx0') ORDER BY rowid"),
              (Rows{{"CREATE TABLE candles_1m ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                     "open REAL NULL, high REAL NULL, low REAL NULL, close REAL NOT NULL, volume REAL NULL, source text NOT NULL)"},
                    {"CREATE UNIQUE INDEX candles_1m_idx0 on candles_1m(pairname,timestamp)"}}));
    EXPECT_EQ(rawQuery(path, "SELECT sql FROM sqlite_master WHERE name LIKE 'coindata%' ORDER BY rowid"),
              (Rows{{"CREATE TABLE coindata ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
                     "fieldname text REAL NULL, fieldvalue text REAL NULL)"},
                    {"CREATE INDEX coindata_idx0 on coindata(pairname,fieldname)"},
                    {"CREATE TABLE coindata_hist ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
                     "fieldname text REAL NULL, fieldvalue text REAL NULL)"},
                    {"CREATE INDEX coindata_hist_idx0 on coindata_hist(pairname,fieldname)"}}));

    EXPECT_TRUE(db->doesTableExist("coindata_hist"));
    // doesTableExist tests tables only, and by exact name: a differently cased name is not found.
    EXPECT_FALSE(db->doesTableExist("coindata_hist_idx0"));  // an index is no table
    EXPECT_FALSE(db->doesTableExist("Candles_1h"));
}

// Only the nine missing tables and their indexes are added. The existing candles_1h keeps its rows
// and gets no index.
TEST_F(VTDatabaseSchema, FileLackingTablesGetsOnlyThoseAndKeepsItsRows) {
    // An older file: one candle table without its index, holding candles out of time order.
    rawExec(path,
            "CREATE TABLE candles_1h ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp INTEGER NOT NULL, "
            "open REAL NULL, high REAL NULL, low REAL NULL, close REAL NOT NULL, volume REAL NULL, source text NOT NULL);"
            "INSERT INTO candles_1h (pairname,timestamp,open,high,low,close,volume,source) VALUES "
            "('ETH/BTC', 10800, 3, 3, 3, 3, 30, 'old'), ('ETH/BTC', 3600, 1, 1, 1, 1, 10, 'old'),"
            "('ETH/BTC', 7200, 2, 2, 2, 2, 20, 'old');");

    auto db = open();
    EXPECT_EQ(rawQuery(path, "SELECT count(*) FROM sqlite_master WHERE type='table'"), (Rows{{"10"}}));
    EXPECT_EQ(rawQuery(path, "SELECT count(*) FROM sqlite_master WHERE name='candles_1h_idx0'"), (Rows{{"0"}}));
    EXPECT_EQ(count(path, "candles_1h"), "3");

    // Without the index the newest candle must still come last.
    auto candles = db->retrieveCandleData("ETH/BTC", 0, 86400, 3600);
    ASSERT_EQ(candles.size(), 3u);
    EXPECT_EQ(candles[0][0], 3600.0);
    EXPECT_EQ(candles[1][0], 7200.0);
    EXPECT_EQ(candles[2], (VTDatabase::Candle{10800.0, 3.0, 3.0, 3.0, 3.0, 30.0}));
}

TEST_F(VTDatabaseSchema, ExistingFileIsReopenedWithItsRows) {
    {
        // The fixed clock gives the coin rows a known time stamp.
        vt::FakeClock clock(1700000000.5);
        vt::ScopedClock scoped(clock);
        auto db = open();
        EXPECT_EQ(db->storeCandleData("BTC/USDT", {{3600, 1, 2, 0.5, 1.5, 100}, {7200, 1.5, 2.5, 1.25, 2, 80}}, 3600, "binance"),
                  2);
        db->storeCoinData({{"pairname", std::string("BTC/USDT")}, {"ath", 65000.5}, {"buyinfo", std::string("bull")}});
        db->db_close();
    }
    std::string schema_before = rawQuery(path, "SELECT group_concat(name) FROM sqlite_master").at(0).at(0);

    // Reopening adds no table or index: the list of names stays as it was.
    auto db = open();
    EXPECT_EQ(rawQuery(path, "SELECT group_concat(name) FROM sqlite_master").at(0).at(0), schema_before);
    EXPECT_EQ(db->retrieveCandleData("BTC/USDT", 0, 86400, 3600),
              (std::vector<VTDatabase::Candle>{{3600, 1, 2, 0.5, 1.5, 100}, {7200, 1.5, 2.5, 1.25, 2, 80}}));
    auto coin = db->retrieveCoinData("BTC/USDT");
    EXPECT_EQ(coin.size(), 3u);
    // Coin values come back as text, so the double 65000.5 reads "65000.5".
    EXPECT_EQ(coin.at("ath"), "65000.5");
    EXPECT_EQ(rawQuery(path, "SELECT source FROM candles_1h"), (Rows{{"binance"}, {"binance"}}));
}

// Each opening failure reaches the caller as its own kind. A missing key throws std::out_of_range.
// A missing directory throws DatabaseError with SQLITE_CANTOPEN, and a text file throws it with
// SQLITE_NOTADB.
TEST_F(VTDatabaseSchema, OpeningFailuresReachTheCaller) {
    // No "dbfile" key.
    EXPECT_THROW(VTDatabase(vt::IniSection{{"file", path}}), std::out_of_range);

    // A directory that does not exist.
    try {
        VTDatabase db(vt::IniSection{{"dbfile", ::testing::TempDir() + "no_such_dir_vtdb/x.db"}});
        // Reached only when the constructor did not throw.
        ADD_FAILURE() << "opened a file in a missing directory";
    } catch (const vt::DatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_CANTOPEN);
    }

    // A file that is no database.
    { std::ofstream(path) << "this is not an SQLite database, just some text that is long enough to have a header\n"; }
    try {
        VTDatabase db(config());
        ADD_FAILURE() << "opened a text file";
    } catch (const vt::DatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_NOTADB);
    }
    removeFiles();

    // A table that differs only in letter case is not recognised, and SQLite refuses the wanted one.
    rawExec(path, "CREATE TABLE Candles_1h (x INTEGER)");
    EXPECT_THROW(VTDatabase{config()}, vt::DatabaseError);
    // The tables created before candles_1h stay in the file, so creation follows the fixed order
    // and stops at the refused table.
    EXPECT_EQ(rawQuery(path, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY rowid"),
              (Rows{{"Candles_1h"}, {"candles_1d"}, {"candles_4h"}, {"candles_2h"}}));
}

// String levels are trimmed and may carry a sign, as in " -2 ". Decimals, empty text, words and
// trailing characters throw ParseError and leave the previous level.
TEST_F(VTDatabaseSchema, DebugLevel) {
    auto db = open();
    EXPECT_EQ(db->getdebug(), 0);
    db->setdebug("4");
    EXPECT_EQ(db->getdebug(), 4);
    db->setdebug(" -2 ");
    EXPECT_EQ(db->getdebug(), -2);
    db->setdebug(std::string("7"));
    EXPECT_EQ(db->getdebug(), 7);
    for (const char* bad : {"4.0", "", "four", "4x"}) {
        EXPECT_THROW(db->setdebug(bad), vt::ParseError) << bad;
        EXPECT_EQ(db->getdebug(), 7);
    }
    // A double is cut to its whole part: 4.9 gives 4, and NaN is refused with invalid_argument.
    db->setdebug(4.9);
    EXPECT_EQ(db->getdebug(), 4);
    db->setdebug(3);
    EXPECT_EQ(db->getdebug(), 3);
    EXPECT_THROW(db->setdebug(std::nan("")), std::invalid_argument);
    EXPECT_EQ(db->getdebug(), 3);
}

// Only the fixed candle names are accepted. A name with a second statement appended is refused
// before any SQL runs, so coindata is still there.
TEST_F(VTDatabaseSchema, CreatingTablesTakesOnlyTheFixedCandleNames) {
    auto db = open();
    EXPECT_THROW(db->createTable_candles("candles_1h; DROP TABLE coindata"), std::invalid_argument);
    EXPECT_THROW(db->createTable_candles("candles_10m"), std::invalid_argument);
    EXPECT_TRUE(db->doesTableExist("coindata"));
}

TEST_F(VTDatabaseSchema, WritesBecomeDurableAtCommitAndCloseOnly) {
    auto db = open();
    // The time stamp of the second candle is unusable: the call fails before its commit, so the
    // first candle waits in the open transaction.
    EXPECT_THROW(db->storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}, {std::nan(""), 1, 1, 1, 1, 1}}, 3600, "x"),
                 std::invalid_argument);
    EXPECT_EQ(count(path, "candles_1h"), "0");

    db->db_close();
    // Closing commits the pending 3600 candle, so the other connection now counts one row.
    EXPECT_EQ(count(path, "candles_1h"), "1");

    // Closed: nothing works any more, a second close included.
    EXPECT_THROW(db->db_close(), vt::DatabaseError);
    EXPECT_THROW(db->storeCandleData("ETH/BTC", {}, 3600, "x"), vt::DatabaseError);
    EXPECT_THROW(db->retrieveCoinData("ETH/BTC"), vt::DatabaseError);
    EXPECT_THROW(db->doesTableExist("coindata"), vt::DatabaseError);

    // A store that ends without db_close loses what it had not committed.
    {
        auto other = open();
        // An empty candle row throws, unlike the short rows that a later test sees skipped. The
        // 7200 candle before it stays uncommitted.
        EXPECT_THROW(other->storeCandleData("ETH/BTC", {{7200, 1, 1, 1, 1, 1}, {}}, 3600, "x"), std::invalid_argument);
    }
    // Destroying the store without db_close drops its pending 7200 candle: the count stays at the
    // 3600 row.
    EXPECT_EQ(count(path, "candles_1h"), "1");
}

// ---------------------------------------------------------------- candles

using VTDatabaseCandles = DatabaseFile;

TEST_F(VTDatabaseCandles, StoringFollowsTheGridAndKeepsTheFirstCopy) {
    struct Case {
        const char* what;
        std::vector<VTDatabase::CandleRow> candles;
        int inserted;
        std::string console;  // at debug level 4
    };
    // The time stamp must lie on the period's grid: 3601 is skipped without a message but still
    // counted among the candles. 7200.9 is stored as 7200, and values past the sixth (99, 98) are
    // dropped. A second copy of a stored time stamp keeps the first copy and is reported at level
    // 4.
    const std::vector<Case> cases{
        {"empty list", {}, 0, "storeCandleData(): stored 0 unique of 0 candles for BTC/USDT\n"},
        {"off the grid", {{3601, 1, 1, 1, 1, 1}}, 0, "storeCandleData(): stored 0 unique of 1 candles for BTC/USDT\n"},
        {"time stamp truncated",
         {{7200.9, 1, 2, 0.5, 1.5, 10, 99, 98}},
         1,
         "storeCandleData(): stored 1 unique of 1 candles for BTC/USDT\n"},
        {"twice in one list",
         {{10800, 1, 1, 1, 1, 1}, {10800, 5, 5, 5, 5, 5}},
         1,
         "- data record for BTC/USDT and 10800 already exists\n"
         "storeCandleData(): stored 1 unique of 2 candles for BTC/USDT\n"},
        {"stored before, other prices",
         {{7200, 9, 9, 9, 9, 9}},
         0,
         "- data record for BTC/USDT and 7200 already exists\n"
         "storeCandleData(): stored 0 unique of 1 candles for BTC/USDT\n"},
    };
    // The cases share one file in order, so "stored before" meets the 7200 row that the truncation
    // case wrote.
    auto db = open(4);
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(db->storeCandleData("BTC/USDT", c.candles, 3600, "binance"), c.inserted) << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console) << c.what;
    }
    // Time stamps are stored as integers and prices as reals, so a price of 1 reads back as "1.0".
    EXPECT_EQ(rawQuery(path, "SELECT pairname, timestamp, typeof(timestamp), open, high, low, close, typeof(close), volume, "
                             "source FROM candles_1h ORDER BY timestamp"),
              (Rows{{"BTC/USDT", "7200", "integer", "1.0", "2.0", "0.5", "1.5", "real", "10.0", "binance"},
                    {"BTC/USDT", "10800", "integer", "1.0", "1.0", "1.0", "1.0", "real", "1.0", "binance"}}));

    // The same time stamp under another pair name and another candle length gives new rows.
    db->setdebug(0);
    // The key is pair name plus time stamp within one table: another pair at 7200 adds a row, and
    // another period goes to candles_2h.
    EXPECT_EQ(db->storeCandleData("ETH/BTC", {{7200, 1, 1, 1, 1, 1}}, 3600, "cryptocompare"), 1);
    EXPECT_EQ(db->storeCandleData("BTC/USDT", {{7200, 1, 1, 1, 1, 1}}, 7200, "binance"), 1);
    EXPECT_EQ(count(path, "candles_1h", "timestamp=7200"), "2");
    EXPECT_EQ(count(path, "candles_2h"), "1");
    // Duplicates and off-grid rows write no log records.
    EXPECT_TRUE(errorRecords().empty());
}

TEST_F(VTDatabaseCandles, CandleThatCannotBeInsertedIsReportedAndSkipped) {
    struct Case {
        const char* what;
        VTDatabase::CandleRow bad;
        std::string console;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases{
        {"five elements", {7200, 1, 2, 0.5, 1.5},
         "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [7200.0, 1.0, 2.0, 0.5, 1.5]\n"
         "std::invalid_argument\ncandle row has 5 elements, at least 6 are needed\n"},
        {"close not a number", {7200, 1, 2, 0.5, nan, 10},
         "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [7200.0, 1.0, 2.0, 0.5, nan, 10.0]\n"
         "std::invalid_argument\ncandle value nan at index 4 is not a finite number\n"},
        {"volume infinite", {7200, 1, 2, 0.5, 1.5, inf},
         "\nERROR - couldn't insert candle data into table candles_1h\ncandledata: [7200.0, 1.0, 2.0, 0.5, 1.5, inf]\n"
         "std::invalid_argument\ncandle value inf at index 5 is not a finite number\n"},
    };
    // A fresh file and a cleared log per case make the counts start from zero.
    for (const auto& c : cases) {
        removeFiles();
        log->clear();
        auto db = open(0);
        ::testing::internal::CaptureStdout();
        // The bad row between two good ones is reported and skipped. The call returns 2 and stores
        // both neighbours.
        EXPECT_EQ(db->storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}, c.bad, {10800, 3, 3, 3, 3, 3}}, 3600, "x"), 2)
            << c.what;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.console) << c.what;

        auto records = errorRecords();
        ASSERT_EQ(records.size(), 2u) << c.what;
        EXPECT_EQ(records[0].level, vt::log::ERROR);
        // Takes the console's last line, the exception text. For a console text ending
        // "std::invalid_argument\ncandle row has 5 elements, at least 6 are needed\n", rfind from
        // size-2 finds the newline before that last line. The first log record must end with this
        // text, minus its newline.
        const std::string detail = c.console.substr(c.console.rfind('\n', c.console.size() - 2) + 1);
        EXPECT_EQ(records[0].message, "couldn't insert candle data into table candles_1h\nError: " + detail.substr(0, detail.size() - 1));
        EXPECT_EQ(records[1].level, vt::log::ERROR);
        // The second record begins with the exception's type name.
        EXPECT_EQ(records[1].message.substr(0, records[1].message.find('\n')), "std::invalid_argument");

        // The good candles around it were committed, and every later start can read the table.
        EXPECT_EQ(count(path, "candles_1h"), "2") << c.what;
        auto candles = db->retrieveCandleData("ETH/BTC", 0, 86400, 3600);
        ASSERT_EQ(candles.size(), 2u);
        EXPECT_EQ(candles[1][0], 10800.0);
    }
}

// With the 120-second period, which has no table, an empty list and an off-grid row (241) still
// return 0, while the on-grid 240 throws. Period 0, non-finite or huge time stamps and an empty
// row also throw. None of these writes a log record.
TEST_F(VTDatabaseCandles, PeriodWithoutTableAndUnusableTimeStampsReachTheCaller) {
    auto db = open();
    EXPECT_EQ(db->storeCandleData("ETH/BTC", {}, 120, "x"), 0);
    EXPECT_EQ(db->storeCandleData("ETH/BTC", {{241, 1, 1, 1, 1, 1}}, 120, "x"), 0);  // off its grid
    EXPECT_THROW(db->storeCandleData("ETH/BTC", {{240, 1, 1, 1, 1, 1}}, 120, "x"), std::invalid_argument);
    EXPECT_THROW(db->storeCandleData("ETH/BTC", {{240, 1, 1, 1, 1, 1}}, 0, "x"), std::invalid_argument);
    for (double ts : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_THROW(db->storeCandleData("ETH/BTC", {{ts, 1, 1, 1, 1, 1}}, 3600, "x"), std::invalid_argument) << ts;
    EXPECT_THROW(db->storeCandleData("ETH/BTC", {{}}, 3600, "x"), std::invalid_argument);
    EXPECT_TRUE(errorRecords().empty());
}

// Pair names and sources are bound as values: the quote-laden name is stored and found literally,
// and source "a'b" comes back unchanged. The raw query doubles each quote to match them.
TEST_F(VTDatabaseCandles, PairNamesAreValuesNotStatementText) {
    auto db = open();
    const std::string hostile = "X' OR '1'='1";
    EXPECT_EQ(db->storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}}, 3600, "x"), 1);
    EXPECT_EQ(db->storeCandleData(hostile, {{3600, 2, 2, 2, 2, 2}}, 3600, "a'b"), 1);
    EXPECT_EQ(db->retrieveCandleData(hostile, 0, 7200, 3600), (std::vector<VTDatabase::Candle>{{3600, 2, 2, 2, 2, 2}}));
    EXPECT_EQ(rawQuery(path, "SELECT source FROM candles_1h WHERE pairname='X'' OR ''1''=''1'"), (Rows{{"a'b"}}));
}

TEST_F(VTDatabaseCandles, RetrievalWindowIsHalfOpen) {
    auto db = open();
    db->storeCandleData("BTC/USDT", {{3600, 1, 1, 1, 1, 1}, {7200, 2.5, 3, 2, 2.75, 1234.5}, {10800, 3, 3, 3, 3, 3}}, 3600,
                        "binance");
    db->setdebug(4);

    ::testing::internal::CaptureStdout();
    // The window includes its start and excludes its end: 7200 to 10800 returns the 7200 candle
    // but not the one at 10800.
    EXPECT_EQ(db->retrieveCandleData("BTC/USDT", 7200, 10800, 3600),
              (std::vector<VTDatabase::Candle>{{7200.0, 2.5, 3.0, 2.0, 2.75, 1234.5}}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "retrieveCandleData():\n- pairname: BTC/USDT\n- ts_from:  7200\n- ts_to:    10800\n- period:   3600\n"
              "- theoretically 1 candles\nretrieveCandleData(): retrieved 1 candles for BTC/USDT from 7200 to 10800\n");

    struct Case {
        std::string pair;
        std::int64_t from, to;
        std::size_t rows;
        std::string theoretical;
    };
    // The count is (to - from) / period with the fraction dropped. 3601..10800 gives 7199/3600 =
    // 1, 0..10801 gives 3, and a reversed window gives -2 with no rows. ETH/BTC has no rows
    // whatever its count.
    for (const Case& c : std::vector<Case>{{"BTC/USDT", 7200, 7200, 0, "- theoretically 0 candles\n"},
                                           {"BTC/USDT", 3601, 10800, 1, "- theoretically 1 candles\n"},
                                           {"BTC/USDT", 0, 10801, 3, "- theoretically 3 candles\n"},
                                           {"BTC/USDT", 10800, 3600, 0, "- theoretically -2 candles\n"},
                                           {"ETH/BTC", 0, 86400, 0, "- theoretically 24 candles\n"}}) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(db->retrieveCandleData(c.pair, c.from, c.to, 3600).size(), c.rows) << c.from << " " << c.to;
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.theoretical), std::string::npos) << out;
    }

    // No table for 600 seconds: the debug lines come first, then the error.
    ::testing::internal::CaptureStdout();
    // For the 600-second period the debug block prints, count 2 included, before the
    // invalid_argument.
    EXPECT_THROW(db->retrieveCandleData("BTC/USDT", 0, 1200, 600), std::invalid_argument);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "retrieveCandleData():\n- pairname: BTC/USDT\n- ts_from:  0\n- ts_to:    1200\n- period:   600\n"
              "- theoretically 2 candles\n");

    // At level 3 neither retrieval nor storing prints anything, the duplicate message included.
    db->setdebug(3);
    ::testing::internal::CaptureStdout();
    db->retrieveCandleData("BTC/USDT", 0, 86400, 3600);
    db->storeCandleData("BTC/USDT", {{3600, 1, 1, 1, 1, 1}}, 3600, "binance");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A NULL open price fails the whole retrieval with DatabaseError; the row is not skipped.
TEST_F(VTDatabaseCandles, RowWithEmptyValueFailsTheRetrieval) {
    auto db = open();
    rawExec(path, "INSERT INTO candles_1h (pairname,timestamp,open,high,low,close,volume,source) "
                  "VALUES ('ETH/BTC', 3600, NULL, 1, 1, 1, 1, 'x')");
    EXPECT_THROW(db->retrieveCandleData("ETH/BTC", 0, 7200, 3600), vt::DatabaseError);
}

// ---------------------------------------------------------------- coin data

using VTDatabaseCoinData = DatabaseFile;
using CoinMap = std::map<std::string, std::optional<std::string>>;

// The query asks for no order, so the current values are compared as a set of fields.
CoinMap asMap(const VTDatabase::StoredCoinData& stored) { return CoinMap(stored.begin(), stored.end()); }

// Five fields with the pair name among them, so each store writes five rows per table.
VTDatabase::CoinData record(const std::string& pair, double ath, double buyprice, const std::string& buyinfo,
                            const std::string& sellinfo) {
    return {{"pairname", pair}, {"ath", ath}, {"buyprice", buyprice}, {"buyinfo", buyinfo}, {"sellinfo", sellinfo}};
}

TEST_F(VTDatabaseCoinData, CurrentValuesAreReplacedAndHistoryAppended) {
    vt::FakeClock clock(1700000000.25);
    vt::ScopedClock scoped(clock);
    auto db = open(4);

    ::testing::internal::CaptureStdout();
    // Each field becomes one text row in coindata and a copy in coindata_hist. The row carries the
    // clock's time with its fraction.
    db->storeCoinData(record("ETH/BTC", 0.05, 0.04, "bull", ""));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "storeCoinData(): stored 5 entries for ETH/BTC into db\n");

    EXPECT_EQ(rawQuery(path, "SELECT pairname, timestamp, fieldname, fieldvalue, typeof(fieldvalue) FROM coindata ORDER BY id"),
              (Rows{{"ETH/BTC", "1700000000.25", "pairname", "ETH/BTC", "text"},
                    {"ETH/BTC", "1700000000.25", "ath", "0.05", "text"},
                    {"ETH/BTC", "1700000000.25", "buyprice", "0.04", "text"},
                    {"ETH/BTC", "1700000000.25", "buyinfo", "bull", "text"},
                    {"ETH/BTC", "1700000000.25", "sellinfo", "", "text"}}));
    EXPECT_EQ(rawQuery(path, "SELECT pairname, timestamp, fieldname, fieldvalue FROM coindata_hist ORDER BY id"),
              rawQuery(path, "SELECT pairname, timestamp, fieldname, fieldvalue FROM coindata ORDER BY id"));

    // Next pair of the same cycle: its own time.
    clock.advance(0.5);
    db->setdebug(3);
    ::testing::internal::CaptureStdout();
    db->storeCoinData(record("BTC/USDT", 65000.0, 60000.5, "", "bear"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(count(path, "coindata", "pairname='BTC/USDT' AND timestamp=1700000000.75"), "5");

    // Next cycle: a record without "sellinfo".
    clock.advance(3600);
    // The four fields given replace their current rows under the new time. The missing sellinfo
    // keeps its old row and time, monostate becomes SQL NULL and the integer 0 is written as "0".
    db->storeCoinData({{"pairname", std::string("ETH/BTC")}, {"ath", 0.06}, {"buyprice", std::int64_t{0}},
                       {"buyinfo", std::monostate{}}});
    EXPECT_EQ(rawQuery(path, "SELECT timestamp, fieldname, fieldvalue FROM coindata WHERE pairname='ETH/BTC' ORDER BY fieldname"),
              (Rows{{"1700003600.75", "ath", "0.06"},
                    {"1700003600.75", "buyinfo", "NULL"},
                    {"1700003600.75", "buyprice", "0"},
                    {"1700003600.75", "pairname", "ETH/BTC"},
                    {"1700000000.25", "sellinfo", ""}}));
    // History only grows: ETH/BTC holds 5 + 4 = 9 rows, and with BTC/USDT's 5 the table holds 14.
    EXPECT_EQ(count(path, "coindata_hist", "pairname='ETH/BTC'"), "9");
    EXPECT_EQ(count(path, "coindata_hist"), "14");

    db->setdebug(4);
    ::testing::internal::CaptureStdout();
    auto current = db->retrieveCoinData("ETH/BTC");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "retrieveCoinData(): retrieved 5 entries for ETH/BTC from db\n");
    // The NULL reads back as nullopt, and the kept sellinfo still counts among the five entries.
    EXPECT_EQ(asMap(current), (CoinMap{{"pairname", "ETH/BTC"},
                                       {"ath", "0.06"},
                                       {"buyprice", "0"},
                                       {"buyinfo", std::nullopt},
                                       {"sellinfo", ""}}));
    db->setdebug(0);
    // A double without fraction is written with ".0", as "65000.0".
    EXPECT_EQ(db->retrieveCoinData("BTC/USDT").at("ath"), "65000.0");
    // An unknown pair gives an empty result and no error.
    EXPECT_TRUE(db->retrieveCoinData("XRP/BTC").empty());
}

TEST_F(VTDatabaseCoinData, RecordWithoutPairNameWritesNothing) {
    auto db = open();
    // The missing pair name throws before any row is written, so even the commit by db_close
    // leaves both tables empty.
    EXPECT_THROW(db->storeCoinData({{"ath", 1.0}, {"buyprice", 2.0}}), std::out_of_range);
    db->db_close();
    EXPECT_EQ(count(path, "coindata"), "0");
    EXPECT_EQ(count(path, "coindata_hist"), "0");
}

TEST_F(VTDatabaseCoinData, RecordAsJsonObject) {
    vt::FakeClock clock(1700000000.0);
    vt::ScopedClock scoped(clock);
    auto db = open();
    // Fields keep the object's order. null becomes SQL NULL, 3 becomes "3", true becomes "1", and
    // 1.5e-05 keeps that text.
    nlohmann::ordered_json record{{"pairname", "ADA/BTC"}, {"ath", 1.5e-05}, {"buyprice", 0.0},
                                  {"buyinfo", "quadreg"}, {"sellinfo", nullptr}, {"count", 3}, {"flag", true}};
    db->storeCoinData(record);
    EXPECT_EQ(rawQuery(path, "SELECT fieldname, fieldvalue FROM coindata ORDER BY id"),
              (Rows{{"pairname", "ADA/BTC"}, {"ath", "1.5e-05"}, {"buyprice", "0.0"}, {"buyinfo", "quadreg"},
                    {"sellinfo", "NULL"}, {"count", "3"}, {"flag", "1"}}));

    // An array value, an unsigned number past the int64 range and a record that is no object throw
    // invalid_argument.
    for (const nlohmann::ordered_json& bad :
         {nlohmann::ordered_json{{"pairname", "ADA/BTC"}, {"ath", 2.0}, {"list", {1, 2}}},
          nlohmann::ordered_json{{"pairname", "ADA/BTC"}, {"ath", 2.0}, {"big", 18446744073709551615u}},
          nlohmann::ordered_json::array({"ADA/BTC"})})
        EXPECT_THROW(db->storeCoinData(bad), std::invalid_argument) << bad.dump();
    EXPECT_THROW(db->storeCoinData(nlohmann::ordered_json{{"ath", 2.0}}), std::out_of_range);
    // No rejected record wrote a row: history keeps its first 7 rows, and ath still holds 1.5e-05.
    EXPECT_EQ(count(path, "coindata_hist"), "7");
    EXPECT_EQ(count(path, "coindata", "fieldname='ath' AND fieldvalue='1.5e-05'"), "1");
}

// A failure inside one coin record undoes all of that record's rows, but leaves other pending work
// in place.
TEST_F(VTDatabaseCoinData, FailurePartWayRollsTheRecordBack) {
    vt::FakeClock clock(1700000000.0);
    vt::ScopedClock scoped(clock);
    auto db = open();
    db->storeCoinData(record("ETH/BTC", 0.05, 0.04, "bull", "side"));

    // The history insert of ETH/BTC's "buyinfo" fails, after "pairname", "ath" and "buyprice"
    // were replaced and the current "buyinfo" row deleted.
    rawExec(path, "CREATE TRIGGER hist_full BEFORE INSERT ON coindata_hist "
                  "WHEN NEW.pairname='ETH/BTC' AND NEW.fieldname='buyinfo' "
                  "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
    // Pending from a candle call that failed before its commit: not the coin store's work.
    EXPECT_THROW(db->storeCandleData("ETH/BTC", {{3600, 1, 1, 1, 1, 1}, {}}, 3600, "x"), std::invalid_argument);

    clock.advance(3600);
    try {
        db->storeCoinData(record("ETH/BTC", 0.07, 0.06, "bear", "moon"));
        ADD_FAILURE() << "store did not fail";
    } catch (const vt::DatabaseError& e) {
        // The trigger's message reaches the caller inside the DatabaseError text.
        EXPECT_NE(std::string(e.what()).find("disk trouble"), std::string::npos) << e.what();
    }

    // Another pair stores and commits normally afterwards.
    db->storeCoinData(record("BTC/USDT", 65000.0, 60000.0, "", ""));
    db->db_close();

    auto reopened = open();
    // After reopening, ETH/BTC shows the first store's values and time. The failed store left
    // nothing in either table.
    EXPECT_EQ(asMap(reopened->retrieveCoinData("ETH/BTC")),
              (CoinMap{{"pairname", "ETH/BTC"}, {"ath", "0.05"}, {"buyprice", "0.04"}, {"buyinfo", "bull"}, {"sellinfo", "side"}}));
    EXPECT_EQ(count(path, "coindata", "pairname='ETH/BTC' AND timestamp=1700000000.0"), "5");
    EXPECT_EQ(count(path, "coindata_hist", "pairname='ETH/BTC'"), "5");
    EXPECT_EQ(count(path, "coindata_hist", "pairname='BTC/USDT'"), "5");
    // The 3600 candle left pending by the failed candle call survived the coin rollback and was
    // committed by db_close.
    EXPECT_EQ(reopened->retrieveCandleData("ETH/BTC", 0, 7200, 3600).size(), 1u);
}

}  // namespace
