/*
 * Implements the SQLite candle and coin-data store on one connection handle, `con`. The
 * constructor opens it with db_open() and then runs checkForTables(). Every public operation first
 * fetches the handle through connection(), which throws once the store is closed. Statement wraps
 * one prepared statement and turns any failing SQLite call into a DatabaseError through
 * throwSqlite(). Store methods open a write transaction with beginWrite() at their first change
 * and end with commit(), so a caller's open transaction is simply joined. dbg_module at 4 or more
 * turns on console tracing.
 */
#include "vtdatabase/vtdatabase.hpp"

#include "platform/core/typename.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <typeinfo>
#include <utility>

#include <sqlite3.h>

#include "platform/clock/clock.hpp"
#include "platform/log/log.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"

namespace vt {

namespace {

// The function-local static fetches the logger once, on first use, and hands out the same
// reference afterwards.
vt::log::Logger& logger() {
    static vt::log::Logger& logger = vt::log::get_logger("vtdatabase");
    return logger;
}

// Pairs a candle length in seconds with the name of its table.
struct CandleTable {
    std::int64_t seconds;
    const char* name;
};

// Looked up in this order; the first equal length wins.
constexpr std::array<CandleTable, 8> kCandleTables{{
    {3600, "candles_1h"},
    {7200, "candles_2h"},
    {14400, "candles_4h"},
    {1800, "candles_30m"},
    {900, "candles_15m"},
    {300, "candles_5m"},
    {86400, "candles_1d"},
    {60, "candles_1m"},
}};

// The order in which a new file gets its candle tables.
constexpr std::array<const char*, 8> kCandleTablesToCreate{
    "candles_1d", "candles_4h", "candles_2h", "candles_1h",
    "candles_30m", "candles_15m", "candles_5m", "candles_1m"};

// createTable_candles() uses this to refuse any name outside the fixed set before the name is
// formatted into SQL text.
bool isCandleTable(std::string_view name) {
    for (const auto& t : kCandleTables)
        if (name == t.name) return true;
    return false;
}

// With a connection, the extended code and message come from it; with db null, both come from rc
// alone. Masking with 0xff turns an extended code into its primary code, e.g.
// SQLITE_CONSTRAINT_UNIQUE 2067 & 0xff = 19, SQLITE_CONSTRAINT, which storeCandleData() tests for.
[[noreturn]] void throwSqlite(sqlite3* db, int rc, std::string_view sql) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw DatabaseError(rc & 0xff, extended, vt::format("{} (statement: {})", message, sql));
}

// One prepared statement; finalized when it goes out of scope.
class Statement {
public:
    // A length of -1 makes SQLite read the SQL up to its NUL byte. When the constructor throws,
    // the destructor does not run, so a failed prepare finalizes its handle here.
    Statement(sqlite3* db, std::string sql) : db_(db), sql_(std::move(sql)) {
        int rc = sqlite3_prepare_v2(db_, sql_.c_str(), -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            throwSqlite(db_, rc, sql_);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter indexes are 1-based, as in SQLite's API; a failed bind throws through check().
    void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
    void bind(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }
    void bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text at bind time. The explicit length keeps
        // embedded NUL bytes.
        check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    }
    // std::monostate binds SQL NULL; every other alternative goes to the typed overloads above.
    void bind(int index, const VTDatabase::FieldValue& value) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                    check(sqlite3_bind_null(stmt_, index));
                else
                    bind(index, v);
            },
            value);
    }

    // True while a result row is available.
    bool step() {
        // Callers loop until this returns false; any code other than ROW or DONE throws with the
        // statement text.
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throwSqlite(db_, rc, sql_);
    }

    int columnType(int col) const { return sqlite3_column_type(stmt_, col); }
    std::int64_t columnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double columnDouble(int col) const { return sqlite3_column_double(stmt_, col); }
    // Column indexes are 0-based. The byte count is read after sqlite3_column_text, so it matches
    // the converted text; SQL NULL yields an empty string.
    std::string columnText(int col) const {
        const unsigned char* text = sqlite3_column_text(stmt_, col);
        int size = sqlite3_column_bytes(stmt_, col);
        return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) throwSqlite(db_, rc, sql_);
    }

    sqlite3* db_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs one statement to completion and discards any rows; used for DDL and transaction control.
void execute(sqlite3* db, const std::string& sql) {
    Statement st(db, sql);
    while (st.step()) {
    }
}

// Opens a deferred write transaction unless one is open.
void beginWrite(sqlite3* db) {
    // A nonzero autocommit flag is how SQLite reports that no transaction is open, so a second
    // call within one transaction does nothing.
    if (sqlite3_get_autocommit(db)) execute(db, "BEGIN");
}

// Renders a field value for console messages; a null shows as the text of vt::None.
std::string fieldText(const VTDatabase::FieldValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return vt::str(vt::None);
            else
                return vt::str(v);
        },
        value);
}

// Element 0 of a candle row as a whole number of seconds, truncated toward zero.
std::int64_t wholeTimestamp(const VTDatabase::CandleRow& row) {
    // An empty row is rejected here, before any element is read.
    if (row.empty()) throw std::invalid_argument("storeCandleData(): candle row without a time stamp");
    double ts = row[0];
    // 2^63: every double below it in magnitude converts without overflow.
    if (!std::isfinite(ts) || std::fabs(std::trunc(ts)) >= 9223372036854775808.0)
        throw std::invalid_argument(vt::format("storeCandleData(): candle time stamp {} is not a whole number", ts));
    // Truncation toward zero: 1700000000.9 gives 1700000000, and -5.5 gives -5.
    return static_cast<std::int64_t>(std::trunc(ts));
}

// Console output goes to stdout, separately from the logger.
void print(const std::string& line) { std::cout << line << '\n'; }

}  // namespace

// Linear scan of kCandleTables, e.g. 900 gives "candles_15m" and 120 gives nullopt.
std::optional<std::string> VTDatabase::candleTableName(std::int64_t period) {
    for (const auto& t : kCandleTables)
        if (t.seconds == period) return std::string(t.name);
    return std::nullopt;
}

VTDatabase::VTDatabase(const IniSection& config_) : dbg_module(0), config(config_), con(nullptr) {
    try {
        // The tables can only be checked once the connection is open, hence this order.
        db_open();
        checkForTables();
    } catch (...) {
        // No object is made, so nothing else could ever close the connection.
        if (con) sqlite3_close_v2(con);
        con = nullptr;
        // Rethrows the original exception unchanged.
        throw;
    }
}

VTDatabase::~VTDatabase() {
    // Without db_close() an open write transaction is rolled back, as when the process ends.
    if (con) sqlite3_close_v2(con);
}

// dbg_module changes only if vt::parse_int returns normally.
void VTDatabase::setdebug(std::string_view debug) { dbg_module = vt::parse_int(debug); }

// The same range check as wholeTimestamp(): NaN, the infinities and magnitudes of 2^63 or more
// throw before the cast; 4.9 gives 4 and -4.9 gives -4.
void VTDatabase::setdebug_real(double debug) {
    if (!std::isfinite(debug) || std::fabs(std::trunc(debug)) >= 9223372036854775808.0)
        throw std::invalid_argument(vt::format("setdebug(): {} is not a whole number", debug));
    dbg_module = static_cast<std::int64_t>(std::trunc(debug));
}

// A closed store throws DatabaseError with SQLITE_MISUSE as both codes and the caller's operation
// name in the message.
sqlite3* VTDatabase::connection(const char* operation) const {
    if (!con) throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, vt::format("{}: the database is closed", operation));
    return con;
}

// When no transaction is open this does nothing, so create and store methods can call it
// unconditionally.
void VTDatabase::commit() {
    sqlite3* db = connection("commit");
    if (!sqlite3_get_autocommit(db)) execute(db, "COMMIT");
}

void VTDatabase::db_open() {
    if (con) throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, "db_open(): the database is already open");
    auto it = config.find("dbfile");
    if (it == config.end()) throw std::out_of_range("database configuration has no key 'dbfile'");
    // dbfile is kept before the open so the error message can name the file.
    dbfile = it->second;
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can hand back a handle even on failure; it is closed below so it does not
    // leak. `con` is set only on success.
    int rc = sqlite3_open_v2(dbfile.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        int extended = db ? sqlite3_extended_errcode(db) : rc;
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw DatabaseError(rc & 0xff, extended, vt::format("cannot open database file '{}': {}", dbfile, message));
    }
    con = db;
}

void VTDatabase::db_close() {
    sqlite3* db = connection("db_close()");
    // Pending writes are committed first. If COMMIT throws, `con` stays set and the store remains
    // usable.
    commit();
    // Plain sqlite3_close fails with SQLITE_BUSY while statements are still unfinalized; it then
    // throws and `con` stays open.
    int rc = sqlite3_close(db);
    if (rc != SQLITE_OK) throwSqlite(db, rc, "close");
    con = nullptr;
}

bool VTDatabase::doesTableExist(const std::string& tablename) {
    // Every table name in sqlite_master is compared in C++, byte for byte, against tablename.
    Statement st(connection("doesTableExist()"), "SELECT name FROM sqlite_master WHERE type='table';");
    while (st.step())
        if (st.columnText(0) == tablename) return true;
    return false;
}

void VTDatabase::checkForTables() {
    // The candle tables come first, in kCandleTablesToCreate order, then coindata and
    // coindata_hist. Each create commits, so a failure keeps the tables made before it.
    for (const char* name : kCandleTablesToCreate)
        if (!doesTableExist(name)) createTable_candles(name);
    if (!doesTableExist("coindata")) createTable_coindata();
    if (!doesTableExist("coindata_hist")) createTable_coindata_hist();
}

void VTDatabase::createTable_candles(const std::string& tablename) {
    // Table names never come from outside: only the fixed candle tables are created here.
    if (!isCandleTable(tablename))
        throw std::invalid_argument(vt::format("createTable_candles(): '{}' is not a candle table", tablename));
    sqlite3* db = connection("createTable_candles()");
    // The name can be formatted into the statement because isCandleTable() limited it to the fixed
    // set. The unique index below makes a second row with the same pairname and timestamp fail
    // with SQLITE_CONSTRAINT.
    execute(db, vt::format("CREATE TABLE {} ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp INTEGER NOT NULL, "
                           "open REAL NULL, high REAL NULL, low REAL NULL, close REAL NOT NULL, volume REAL NULL, "
                           "source text NOT NULL)",
                           tablename));
    execute(db, vt::format("CREATE UNIQUE INDEX {}_idx0 on {}(pairname,timestamp)", tablename, tablename));
    commit();
}

void VTDatabase::createTable_coindata() {
    sqlite3* db = connection("createTable_coindata()");
    execute(db, "CREATE TABLE coindata ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
                "fieldname text REAL NULL, fieldvalue text REAL NULL)");
    // The index is not unique; storeCoinData() keeps one current row per pair and field by
    // deleting before it inserts.
    execute(db, "CREATE INDEX coindata_idx0 on coindata(pairname,fieldname)");
    commit();
}

void VTDatabase::createTable_coindata_hist() {
    sqlite3* db = connection("createTable_coindata_hist()");
    execute(db, "CREATE TABLE coindata_hist ( id INTEGER PRIMARY KEY, pairname TEXT NOT NULL, timestamp REAL NOT NULL, "
                "fieldname text REAL NULL, fieldvalue text REAL NULL)");
    // Same layout as coindata; storeCoinData() only ever appends to it.
    execute(db, "CREATE INDEX coindata_hist_idx0 on coindata_hist(pairname,fieldname)");
    commit();
}

int VTDatabase::storeCandleData(const std::string& pairname, const std::vector<CandleRow>& candledata,
                                std::int64_t period, const std::string& source) {
    sqlite3* db = connection("storeCandleData()");
    // The table is looked up once; a missing table throws only when a candle falls on the grid.
    const std::optional<std::string> tablename = candleTableName(period);
    int no_inserted = 0;

    for (const CandleRow& row : candledata) {
        // The time stamp is checked before the period. An empty candledata therefore returns 0
        // even for period 0.
        const std::int64_t ts_now = wholeTimestamp(row);
        if (period == 0) throw std::invalid_argument("storeCandleData(): candle length of 0 seconds");
        // period -1 would overflow the remainder of the smallest time stamp; every number is on its grid.
        if (period != -1 && ts_now % period != 0) continue;
        if (!tablename)
            throw std::invalid_argument(vt::format("storeCandleData(): no candle table for a candle length of {} seconds", period));

        try {
            // The count query lives in an inner block so it is finalized before the insert is
            // prepared.
            std::int64_t count = 0;
            {
                Statement query(db, vt::format("SELECT count(*) FROM {} WHERE pairname=? AND timestamp=?", *tablename));
                query.bind(1, pairname);
                query.bind(2, ts_now);
                if (query.step()) count = query.columnInt64(0);
            }
            if (count == 0) {
                // Only new rows are validated. The invalid_argument thrown here reaches the
                // std::exception handler, which reports the candle and moves on.
                if (row.size() < 6)
                    throw std::invalid_argument(vt::format("candle row has {} elements, at least 6 are needed", row.size()));
                // A value that is not finite would be stored as NULL (or inf) and break every later read.
                for (std::size_t i = 1; i < 6; ++i)
                    if (!std::isfinite(row[i]))
                        throw std::invalid_argument(vt::format("candle value {} at index {} is not a finite number", row[i], i));
                // The transaction opens at the first real insert, so a call that inserts nothing
                // opens none.
                beginWrite(db);
                Statement insert(db, vt::format("INSERT INTO {} (pairname,timestamp,open,high,low,close,volume,source) "
                                                "VALUES (?,?,?,?,?,?,?,?)",
                                                *tablename));
                insert.bind(1, pairname);
                insert.bind(2, ts_now);
                // Elements 1 to 5 (open, high, low, close, volume) go to parameters 3 to 7.
                for (int i = 1; i <= 5; ++i) insert.bind(i + 2, row[static_cast<std::size_t>(i)]);
                insert.bind(8, source);
                insert.step();
                ++no_inserted;
            } else if (dbg_module >= 4) {
                print(vt::format("- data record for {} and {} already exists", pairname, ts_now));
            }
        } catch (const DatabaseError& e) {
            // A constraint error, such as the unique index refusing a duplicate, counts as an
            // existing record and is reported only at debug level 4.
            if (e.code() == SQLITE_CONSTRAINT) {
                if (dbg_module >= 4) print(vt::format("- data record for {} and {} already exists", pairname, ts_now));
            } else {
                // Any other error is printed and logged, and the loop carries on with the next
                // candle.
                print(vt::format("\nERROR - couldn't insert candle data into table {}\ncandledata: {}", *tablename, row));
                print(type_name(typeid(e)));
                print(e.what());
                logger().exception(vt::format("couldn't insert candle data into table {}", *tablename));
                logger().exception(type_name(typeid(e)));
            }
        } catch (const std::exception& e) {
            print(vt::format("\nERROR - couldn't insert candle data into table {}\ncandledata: {}", *tablename, row));
            print(type_name(typeid(e)));
            print(e.what());
            logger().exception(vt::format("couldn't insert candle data into table {}", *tablename));
            logger().exception(type_name(typeid(e)));
        }
    }

    // One commit covers the whole batch.
    commit();
    if (dbg_module >= 4)
        print(vt::format("storeCandleData(): stored {} unique of {} candles for {}", no_inserted, candledata.size(), pairname));
    return no_inserted;
}

std::vector<VTDatabase::Candle> VTDatabase::retrieveCandleData(const std::string& pairname, std::int64_t ts_from,
                                                               std::int64_t ts_to, std::int64_t period) {
    sqlite3* db = connection("retrieveCandleData()");
    const std::optional<std::string> tablename = candleTableName(period);
    // Period 0 is rejected before the debug block divides by it.
    if (period == 0) throw std::invalid_argument("retrieveCandleData(): candle length of 0 seconds");

    if (dbg_module >= 4) {
        // Computed in double so ts_to - ts_from cannot overflow int64; from 0 to 3600 with period
        // 300 this gives 12. It is printed as an integer only when it fits.
        double theoretical = std::trunc((static_cast<double>(ts_to) - static_cast<double>(ts_from)) / static_cast<double>(period));
        print("retrieveCandleData():");
        print(vt::format("- pairname: {}", pairname));
        print(vt::format("- ts_from:  {}", ts_from));
        print(vt::format("- ts_to:    {}", ts_to));
        print(vt::format("- period:   {}", period));
        if (std::fabs(theoretical) < 9223372036854775808.0)
            print(vt::format("- theoretically {} candles", static_cast<std::int64_t>(theoretical)));
        else
            print(vt::format("- theoretically {} candles", theoretical));
    }
    // Checked after the debug block, so the trace still shows an unsupported period.
    if (!tablename)
        throw std::invalid_argument(vt::format("retrieveCandleData(): no candle table for a candle length of {} seconds", period));

    // The unique index on (pairname, timestamp) answers this in time order; ORDER BY keeps that
    // promise even for a table that lost its index.
    Statement query(db, vt::format("SELECT timestamp, open, high, low, close, volume, source FROM {} "
                                   "WHERE pairname=? AND timestamp>=? AND timestamp<? ORDER BY timestamp",
                                   *tablename));
    // The range is half-open: ts_from is included and ts_to is not.
    query.bind(1, pairname);
    query.bind(2, ts_from);
    query.bind(3, ts_to);

    // These names are used only in the error message below.
    static constexpr std::array<const char*, 6> kColumns{"timestamp", "open", "high", "low", "close", "volume"};
    std::vector<Candle> result;
    while (query.step()) {
        Candle candle{};
        for (int col = 0; col < 6; ++col) {
            int type = query.columnType(col);
            // Both storage classes are accepted and read as double. NULL or text throws
            // SQLITE_MISMATCH and aborts the whole retrieval.
            if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
                throw DatabaseError(SQLITE_MISMATCH, SQLITE_MISMATCH,
                                    vt::format("retrieveCandleData(): {} holds a row for {} whose {} is {}", *tablename,
                                               pairname, kColumns[static_cast<std::size_t>(col)],
                                               type == SQLITE_NULL ? "empty" : "not a number"));
            candle[static_cast<std::size_t>(col)] = query.columnDouble(col);
        }
        result.push_back(candle);
    }

    if (dbg_module >= 4)
        print(vt::format("retrieveCandleData(): retrieved {} candles for {} from {} to {}", result.size(), pairname, ts_from,
                         ts_to));
    return result;
}

void VTDatabase::storeCoinData(const CoinData& coindata) {
    sqlite3* db = connection("storeCoinData()");
    // One time stamp is shared by every field of the record.
    const double now = vt::current_clock().now();
    auto it = coindata.find("pairname");
    if (it == coindata.end()) throw std::out_of_range("storeCoinData(): the coin data record has no entry 'pairname'");
    // pairname is bound as the variant it holds, so a numeric pair name is stored as a number. The
    // "pairname" entry itself is also stored as a field by the loop.
    const FieldValue& pairname = it->second;

    // A savepoint makes the record one unit: a failure part-way undoes this call's deletes and
    // inserts (so no current value goes without its replacement) and keeps any earlier work
    // of the open transaction.
    static const std::string kSavepoint = "vtdatabase_storecoindata";
    // BEGIN comes before SAVEPOINT so that RELEASE only merges into the open transaction instead
    // of committing it.
    beginWrite(db);
    execute(db, "SAVEPOINT " + kSavepoint);
    try {
        // For each field: the current row is deleted, a new current row is inserted, and a history
        // row is appended.
        for (const auto& [fieldname, value] : coindata) {
            {
                Statement del(db, "DELETE FROM coindata WHERE pairname=? AND fieldname=?");
                del.bind(1, pairname);
                del.bind(2, fieldname);
                del.step();
            }
            {
                Statement ins(db, "INSERT into coindata (pairname,timestamp, fieldname, fieldvalue) VALUES (?, ?, ?, ?)");
                ins.bind(1, pairname);
                ins.bind(2, now);
                ins.bind(3, fieldname);
                ins.bind(4, value);
                ins.step();
            }
            {
                Statement ins(db, "INSERT into coindata_hist (pairname, timestamp, fieldname, fieldvalue) VALUES (?, ?, ?, ?)");
                ins.bind(1, pairname);
                ins.bind(2, now);
                ins.bind(3, fieldname);
                ins.bind(4, value);
                ins.step();
            }
        }
        // RELEASE keeps the changes inside the open transaction; commit() below makes them
        // durable.
        execute(db, "RELEASE " + kSavepoint);
    } catch (...) {
        // SQLite may already have rolled back the whole transaction (a full disk, for one).
        if (!sqlite3_get_autocommit(db)) {
            try {
                // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE
                // then removes it.
                execute(db, "ROLLBACK TO " + kSavepoint);
                execute(db, "RELEASE " + kSavepoint);
            } catch (const std::exception&) {
                // The original error is the one to report.
            }
        }
        // The caller sees the first error, not any error from the rollback.
        throw;
    }
    commit();

    if (dbg_module >= 4)
        print(vt::format("storeCoinData(): stored {} entries for {} into db", coindata.size(), fieldText(pairname)));
}

VTDatabase::StoredCoinData VTDatabase::retrieveCoinData(const std::string& pairname) {
    // Without ORDER BY, rows come in no set order. Numbers stored in fieldvalue come back as
    // SQLite's text form, and a NULL becomes nullopt. If two rows share a field name, the one read
    // last wins.
    Statement query(connection("retrieveCoinData()"), "SELECT fieldname, fieldvalue FROM coindata WHERE pairname=?");
    query.bind(1, pairname);
    StoredCoinData result;
    while (query.step()) {
        std::string fieldname = query.columnText(0);
        std::optional<std::string> value;
        if (query.columnType(1) != SQLITE_NULL) value = query.columnText(1);
        result[fieldname] = std::move(value);
    }
    if (dbg_module >= 4)
        print(vt::format("retrieveCoinData(): retrieved {} entries for {} from db", result.size(), pairname));
    return result;
}

}  // namespace vt
