#pragma once
// The bot's candle and coin-data store: one SQLite database file with eight candle tables
// (candles_1m ... candles_1d, one per candle length) and the coin-data tables coindata
// (current value of every field of every pair) and coindata_hist (every value ever stored).
//
// Only the table names of the fixed set below ever reach a statement text; pair names, field
// names and all values are bound parameters.
//
// Transactions: an INSERT or DELETE opens a deferred write transaction when none is open;
// every storing call commits once at its end, db_close() commits before closing. A store
// that is destroyed without db_close() loses its uncommitted writes.
//
// The store is used from one thread only and takes no lock.
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <tsl/ordered_map.h>

#include "platform/ini/ini.hpp"

struct sqlite3;

namespace vt {

// An error reported by SQLite (or a closed store). code() is SQLite's primary result code
// (SQLITE_CONSTRAINT, SQLITE_NOTADB, ...), extended_code() the extended one.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, int extended_code, const std::string& message)
        : std::runtime_error(message), code_(code), extended_code_(extended_code) {}
    int code() const noexcept { return code_; }
    int extended_code() const noexcept { return extended_code_; }

private:
    int code_;
    int extended_code_;
};

/**
    Database class for VTBot
    */
class VTDatabase {
public:
    // A candle row as handed in: time stamp (epoch seconds), open, high, low, close, volume;
    // further elements are ignored.
    using CandleRow = std::vector<double>;
    // A candle row as read back: time stamp, open, high, low, close, volume.
    using Candle = std::array<double, 6>;

    // One value of a coin data record, bound as it is: null, whole number, real or text.
    using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;
    // A coin data record: field name -> value, stored in insertion order; must hold "pairname".
    using CoinData = tsl::ordered_map<std::string, FieldValue>;
    // Current values as read back: field name -> stored text (nullopt for a stored null).
    using StoredCoinData = tsl::ordered_map<std::string, std::optional<std::string>>;

    // The candle table of a candle length in seconds, or nullopt when there is none
    // (60 -> "candles_1m", ..., 86400 -> "candles_1d").
    static std::optional<std::string> candleTableName(std::int64_t period);

    // Opens the file named by config["dbfile"] (created when missing) and creates the tables
    // that it lacks. Throws std::out_of_range without "dbfile", DatabaseError on SQLite errors.
    explicit VTDatabase(const IniSection& config);
    ~VTDatabase();
    VTDatabase(const VTDatabase&) = delete;
    VTDatabase& operator=(const VTDatabase&) = delete;

    // Debug level: a whole number, or a text holding one (blanks and a sign allowed), or a
    // real cut toward zero. A text that is not a whole number throws and keeps the level.
    void setdebug(std::string_view debug);
    void setdebug(const char* debug) { setdebug(std::string_view(debug)); }
    void setdebug(const std::string& debug) { setdebug(std::string_view(debug)); }
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    void setdebug(T debug) {
        if constexpr (std::is_floating_point_v<T>)
            setdebug_real(static_cast<double>(debug));
        else
            dbg_module = static_cast<std::int64_t>(debug);
    }
    std::int64_t getdebug() const { return dbg_module; }

    // Opens the connection on config["dbfile"]; the constructor calls it. Throws when open.
    void db_open();
    // Commits and closes. Throws when the store is closed or the commit fails (then it stays open).
    void db_close();

    // True when the file holds a table of exactly this name (case-sensitive).
    bool doesTableExist(const std::string& tablename);
    // Creates each of the ten tables (with its index) that the file lacks.
    void checkForTables();
    // Creates one candle table with its index; tablename must be one of the eight candle tables.
    void createTable_candles(const std::string& tablename);
    void createTable_coindata();
    void createTable_coindata_hist();

    // Stores the candles whose time stamp (truncated) is a multiple of period, keeping the first
    // stored row of every pair name and time stamp; returns the number of rows inserted. A candle
    // that cannot be inserted (short row, value not finite, SQLite error) is reported on the
    // console and in the log and skipped. Throws for a candle without a usable time stamp and
    // for a period without a table (as soon as one candle is on its grid); commits once.
    int storeCandleData(const std::string& pairname, const std::vector<CandleRow>& candledata,
                        std::int64_t period, const std::string& source);
    // The pair's candles with ts_from <= time stamp < ts_to, oldest first.
    std::vector<Candle> retrieveCandleData(const std::string& pairname, std::int64_t ts_from,
                                           std::int64_t ts_to, std::int64_t period);

    // Replaces the pair's current value of every field of the record and appends a history row
    // for each, all with the time of the call; commits once. Throws std::out_of_range without
    // "pairname"; on a database error nothing of the record stays and the error is rethrown.
    void storeCoinData(const CoinData& coindata);
    // The same for a record held as a JSON object (the pair class's nlohmann::ordered_json):
    // null, booleans (as 0/1), whole numbers, reals and texts; any other value throws
    // std::invalid_argument before anything is written.
    template <typename Json>
        requires requires(const Json& j) {
            j.is_object();
            j.is_number_float();
            j.items();
        }
    void storeCoinData(const Json& coindata) {
        storeCoinData(coinDataFromJson(coindata));
    }
    // The pair's current values.
    StoredCoinData retrieveCoinData(const std::string& pairname);

private:
    template <typename Json>
    static CoinData coinDataFromJson(const Json& record) {
        if (!record.is_object()) throw std::invalid_argument("storeCoinData(): the coin data record is not a mapping");
        CoinData out;
        for (const auto& item : record.items()) {
            const auto& value = item.value();
            FieldValue field;
            if (value.is_null())
                field = std::monostate{};
            else if (value.is_boolean())
                field = std::int64_t{value.template get<bool>() ? 1 : 0};
            else if (value.is_number_unsigned() && value.template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                throw std::invalid_argument("storeCoinData(): the value of '" + std::string(item.key()) + "' is too large");
            else if (value.is_number_integer())
                field = value.template get<std::int64_t>();
            else if (value.is_number_float())
                field = value.template get<double>();
            else if (value.is_string())
                field = value.template get<std::string>();
            else
                throw std::invalid_argument("storeCoinData(): the value of '" + std::string(item.key()) + "' cannot be stored");
            out.insert_or_assign(std::string(item.key()), std::move(field));
        }
        return out;
    }

    void setdebug_real(double debug);
    sqlite3* connection(const char* operation) const;
    void commit();

    std::int64_t dbg_module = 0;
    IniSection config;
    sqlite3* con = nullptr;
    std::string dbfile;
};

}  // namespace vt
