#include "vtbacktest/candles.hpp"

#include <filesystem>
#include <mutex>
#include <typeinfo>

#include "platform/clock/clock.hpp"
#include "platform/core/typename.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/internal.hpp"
#include "vthelper/pricesvc.hpp"

namespace vt {

using btdetail::print;
using btdetail::whole;

namespace {

std::mutex cc_key_mutex;
std::string cc_key_value;

std::string cc_key() {
    std::lock_guard lock(cc_key_mutex);
    return cc_key_value;
}

const CandleFileRow kHeader = {"timestamp", "open", "high", "low", "close", "weightedAverage", "volume", "date"};

// The time stamp of a row: field 0 as a whole number.
std::int64_t row_time(const CandleFileRow& row) {
    if (row.empty()) throw std::out_of_range("candle row without fields");
    return parse_int(row[0]);
}

// Number of candles from the span and the candle length: trunc(span / period) + 1.
std::int64_t candle_count(double span, std::int64_t period_secs) {
    return btdetail::add(whole(span / static_cast<double>(period_secs), "candle count"), 1, "candle count");
}

std::string scrub_key(std::string text, const std::string& key) {
    if (key.empty()) return text;
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + 3))
        text.replace(pos, key.size(), "***");
    return text;
}

// Candles of the price service as rows in its layout: time stamp, open, high, low, close, volume.
// An answer that cannot be used (a malformed answer, a value that is no number) brings no rows.
CandleFileRows fetch(const std::string& onecoin, const std::string& market, const std::string& interval,
                     std::int64_t count, std::int64_t enddate, std::int64_t period_secs) {
    const std::string key = cc_key();
    std::vector<CcCandle> candles;
    try {
        candles = hlpr_cc_getallprices(onecoin, market, "", interval, count, enddate, period_secs, key);
    } catch (const std::exception& e) {
        print(format("  unusable answer of the price service ({}): {}", short_type_name(typeid(e)),
                     scrub_key(e.what(), key)));
        return {};
    }
    CandleFileRows rows;
    rows.reserve(candles.size());
    for (const CcCandle& c : candles)
        rows.push_back({std::to_string(c.time), repr(c.open), repr(c.high), repr(c.low), repr(c.close), repr(c.volume)});
    return rows;
}

void print_row_exception(std::size_t i, const CandleFileRow& row, const std::exception& e) {
    print(format("vt_downloadcandles(): Exception in data row {}", i));
    print(repr(row));
    print(type_name(typeid(e)));
    print(e.what());
}

// Keeps the rows in time order at least one period apart: a row less than one period after the
// row kept before it is dropped, a larger step is reported as a gap and kept. A row whose time
// cannot be read ends the pass; it and the rows behind it stay as they are.
CandleFileRows time_order_pass(CandleFileRows rows, std::int64_t period_secs) {
    std::int64_t time_kept = row_time(rows.front());
    std::int64_t timestamp_next = btdetail::add(time_kept, period_secs, "candle time stamp");
    CandleFileRows kept;
    kept.reserve(rows.size());
    kept.push_back(std::move(rows.front()));
    std::size_t k = 1;
    try {
        for (; k < rows.size(); ++k) {
            const std::int64_t t = row_time(rows[k]);
            if (t < timestamp_next) continue;
            if (t > timestamp_next)
                print(format("  gap at {0:d}: old {1:d}, now {2:d} ...", kept.size(), time_kept, t));
            timestamp_next = btdetail::add(t, period_secs, "candle time stamp");
            time_kept = t;
            kept.push_back(std::move(rows[k]));
        }
    } catch (const std::exception& e) {
        print_row_exception(kept.size(), rows[k], e);
        for (; k < rows.size(); ++k) kept.push_back(std::move(rows[k]));
    }
    return kept;
}

}  // namespace

std::string vt_candlefilename(const std::string& dir_data, const std::string& pairname, const std::string& period) {
    const std::string name = to_lower(pairname);
    const std::string coin = file_coin(name, "btc/usdt", "/btc");
    if (coin.empty()) return dir_data + "/usdt_btc_" + period + ".csv";
    return dir_data + "/btc_" + coin + "_" + period + ".csv";
}

LoadedCandles vt_loadcandledata(const std::string& datafilename_in, double ts_start, double ts_end) {
    const std::string datafilename = to_lower(datafilename_in);
    if (vt_getdebug() >= 4) print(format("  looking for file '{}'", datafilename));
    if (!std::filesystem::exists(datafilename)) {
        print(format("  file '{}' not found", datafilename));
        return {};
    }
    std::vector<CsvRow> rows = csv_read_file(datafilename);
    if (rows.size() <= 2) return {};  // the first row and at most one more

    LoadedCandles result;
    result.data.reserve(rows.size() - 1);
    for (std::size_t r = 1; r < rows.size(); ++r)
        if (!rows[r].empty()) result.data.push_back(std::move(rows[r]));
    print(format("  loaded {} prices data from '{}'", result.data.size(), datafilename));
    if (result.data.empty())
        throw std::runtime_error(format("candle file '{}' holds no candle row, only empty lines", datafilename));

    std::int64_t first = 0, last = 0;
    try {
        first = row_time(result.data.front());
        last = row_time(result.data.back());
    } catch (const ParseError& e) {
        throw ParseError(format("candle file '{}': {}", datafilename, e.what()));
    }
    if (btdetail::less_equal(first, ts_start) && btdetail::less_equal(ts_end, last)) {
        result.flg_download = 0;
        return result;
    }
    print(format("  file '{}' has too few candles ({})", datafilename, rows.size() - 1));
    return result;
}

ConvertedCandles vt_convertcandles(const CandleFileRows& data_in, double ts_start, double ts_end) {
    ConvertedCandles out;
    for (std::size_t r = 0; r < data_in.size(); ++r) {
        const CandleFileRow& row = data_in[r];
        try {
            const std::int64_t t = row_time(row);
            if (btdetail::less(t, ts_start)) continue;
            if (btdetail::less(ts_end, t)) break;
            if (row.size() < 7)
                throw std::out_of_range(format("{} fields, fewer than seven", row.size()));
            const double ts = static_cast<double>(t);
            const double open = parse_double(row[1]), high = parse_double(row[2]), low = parse_double(row[3]);
            const double close = parse_double(row[4]), volume = parse_double(row[6]);
            out.candledata.push_back({ts, close, volume});
            out.candledata_btc.push_back({ts, open, high, low, close, volume});
        } catch (const ParseError& e) {
            throw ParseError(format("vt_convertcandles(): candle row {}: {}", r, e.what()));
        } catch (const std::out_of_range& e) {
            throw std::out_of_range(format("vt_convertcandles(): candle row {}: {}", r, e.what()));
        }
    }
    return out;
}

void vt_setcckey(const std::string& cc_key) {
    std::lock_guard lock(cc_key_mutex);
    cc_key_value = cc_key;
}

CandleFileRows vt_downloadcandles(const std::string& pairname, const std::string& datafilename, CandleFileRows data,
                                  double ts_start, double ts_end, const std::string& interval,
                                  std::int64_t period_secs) {
    if (period_secs <= 0) throw std::invalid_argument(format("candle length of {} seconds", period_secs));
    std::string onecoin = "BTC", market = "USDT";
    if (pairname != "BTC/USDT") {
        onecoin = pairname;
        for (std::size_t pos = onecoin.find("/BTC"); pos != std::string::npos; pos = onecoin.find("/BTC", pos))
            onecoin.erase(pos, 4);
        market = "BTC";
    }

    if (data.empty()) {
        const std::int64_t count = candle_count(ts_end - ts_start, period_secs);
        print(format("  trying to download {} candles", btdetail::add(count, 1, "candle count")));
        data = fetch(onecoin, market, interval, count, whole(ts_end, "window end"), period_secs);
    } else {
        const std::int64_t first = row_time(data.front());
        if (btdetail::less(ts_start, first)) {  // older candles
            const std::int64_t ts_end2 = btdetail::sub(first, period_secs, "candle time stamp");
            const std::int64_t count = candle_count(static_cast<double>(ts_end2) - ts_start, period_secs);
            print(format("  trying to download {} candles", btdetail::add(count, 1, "candle count")));
            CandleFileRows older = fetch(onecoin, market, interval, count, ts_end2, period_secs);
            if (!older.empty()) {
                older.insert(older.end(), std::make_move_iterator(data.begin()), std::make_move_iterator(data.end()));
                data = std::move(older);
            }
        }
        const std::int64_t ts_start2 = row_time(data.back());
        if (btdetail::less(ts_start2, ts_end)) {  // newer candles
            const std::int64_t count = candle_count(ts_end - static_cast<double>(ts_start2), period_secs);
            print(format("  trying to download {} candles", btdetail::add(count, 1, "candle count")));
            CandleFileRows newer = fetch(onecoin, market, interval, count, whole(ts_end, "window end"), period_secs);
            data.insert(data.end(), std::make_move_iterator(newer.begin()), std::make_move_iterator(newer.end()));
        }
    }

    if (!data.empty()) {
        data = time_order_pass(std::move(data), period_secs);
        vt_writecandlefile(datafilename, data);
        print(format("  downloaded {} price data and saved to '{}'", data.size(), datafilename));
    }

    const std::int64_t expected = candle_count(ts_end - ts_start, period_secs);
    const std::int64_t got = static_cast<std::int64_t>(data.size());
    if (got < expected)
        print(format("  download failed (got {} candles, expected {})", got, expected));
    else
        print(format("  downloaded enough candles (got {} of at least {})", got, expected));
    return data;
}

void vt_writecandlefile(const std::string& datafilename, CandleFileRows& rows) {
    std::string text = csv_line(kHeader);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        CandleFileRow& row = rows[r];
        if (row.size() < 6)
            throw std::out_of_range(format("candle row {} for '{}' has {} fields, fewer than six", r, datafilename,
                                           row.size()));
        std::int64_t mytime = 0;
        double open = 0, high = 0, low = 0, close = 0;
        try {
            mytime = parse_int(row[0]);
            open = parse_double(row[1]);
            high = parse_double(row[2]);
            low = parse_double(row[3]);
            close = parse_double(row[4]);
        } catch (const ParseError& e) {
            throw ParseError(format("candle row {} for '{}': {}", r, datafilename, e.what()));
        }
        const double myweightedAverage = (((open + high) + low) + 2.0 * close) / 5.0;
        if (row.size() == 6)
            row.insert(row.begin() + 5, repr(myweightedAverage));
        else
            row[5] = repr(myweightedAverage);
        text += csv_line({std::to_string(mytime), row[1], row[2], row[3], row[4], row[5], row[6],
                          local_time_text(mytime, "%Y-%m-%d_%H:%M:%S")});
    }
    write_file_replacing(datafilename, text);
}

}  // namespace vt
