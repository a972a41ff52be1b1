#include "vtbacktest/candles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <typeinfo>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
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

// Places of open, high, low, close and volume in a row of a candle file.
constexpr std::array<std::size_t, 5> kOhlcvFields = {1, 2, 3, 4, 6};
// The values of a candle row's fields as messages name them.
constexpr std::array<const char*, 7> kValueNames = {"timestamp", "open price", "high price", "low price",
                                                    "close price", "weighted average", "volume"};
constexpr char kColumnsToVolume[] = "timestamp, open, high, low, close, weightedAverage, volume";

// The line ends inside a row's fields (a quoted field may span lines): LF, CR LF and a lone CR
// each count once.
std::size_t line_ends_in(const CsvRow& fields) {
    std::size_t count = 0;
    for (const std::string& field : fields)
        for (std::size_t k = 0; k < field.size(); ++k)
            if (field[k] == '\n' || (field[k] == '\r' && (k + 1 == field.size() || field[k + 1] != '\n'))) ++count;
    return count;
}

// Calls fn(line, record, fields) for each row of the CSV file in order, as csv_read_file reads
// it: the line it starts on (1 for the first), its place (0 for the first) and its fields. Stops
// where fn returns false. Nothing for a file that cannot be read or is no well-formed CSV text.
template <typename Fn>
void for_each_file_record(const std::string& path, Fn&& fn) {
    std::vector<CsvRow> rows;
    try {
        rows = csv_read_file(path);
    } catch (const std::exception&) {
        return;
    }
    std::size_t line = 1;
    for (std::size_t record = 0; record < rows.size(); ++record) {
        if (!fn(line, record, rows[record])) return;
        // A row takes its own line and those its quoted fields run on to.
        line += 1 + line_ends_in(rows[record]);
    }
}

// A candle of the window, its time stamp and its open, high, low, close and volume, into both lists.
void append_candle(ConvertedCandles& out, double ts, const std::array<double, 5>& ohlcv) {
    const auto [open, high, low, close, volume] = ohlcv;
    out.candledata.push_back({ts, close, volume});
    out.candledata_btc.push_back({ts, open, high, low, close, volume});
}

// The time stamp of a row: field 0 as a whole number.
std::int64_t row_time(const CandleFileRow& row) {
    if (row.empty()) throw std::out_of_range("candle row without fields");
    return parse_int(row[0]);
}

// The time stamp of a row of the candle file `datafilename`; an error names the file.
std::int64_t file_row_time(const CandleFileRow& row, const std::string& datafilename) {
    try {
        return row_time(row);
    } catch (const ParseError& e) {
        throw ParseError(format("candle file '{}': {}", datafilename, e.what()));
    }
}

// A time stamp of a converted row as a whole number; nothing when it is none.
std::optional<std::int64_t> whole_time(double t) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::isfinite(t) && t == std::trunc(t) && t < kLimit && t >= -kLimit) return static_cast<std::int64_t>(t);
    return std::nullopt;
}

// A time stamp of a candle row with its UTC date (a whole number) or as it stands.
std::string time_text(double t) {
    const std::optional<std::int64_t> w = whole_time(t);
    return w ? candle_time_text(*w) : repr(t);
}

// Whether b lies less than (-1), exactly (0) or more than (1) one period after a; no overflow.
int step_after(std::int64_t a, std::int64_t b, std::int64_t period) {
    std::int64_t d = 0;
    if (__builtin_sub_overflow(b, a, &d)) return b > a ? 1 : -1;
    return d < period ? -1 : d == period ? 0 : 1;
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

// Candles of the price service inside the window [ts_start, ts_end] as rows in its layout: time
// stamp, open, high, low, close, volume. An answer that cannot be used (a malformed answer, a
// value that is no number) brings no rows. `why` receives the reason in words when a page brought
// no candle (and is left alone otherwise).
CandleFileRows fetch(const std::string& onecoin, const std::string& market, const std::string& interval,
                     std::int64_t count, std::int64_t enddate, std::int64_t period_secs, double ts_start,
                     double ts_end, std::string& why) {
    const std::string key = cc_key();
    std::vector<CcCandle> candles;
    try {
        candles = hlpr_cc_getallprices(onecoin, market, "", interval, count, enddate, period_secs, key, &why);
    } catch (const std::exception& e) {
        const std::string what = scrub_key(e.what(), key);
        print(format("  unusable answer of the price service ({}): {}", short_type_name(typeid(e)), what));
        why = "the price service's answer could not be used: " + what;
        return {};
    }
    CandleFileRows rows;
    rows.reserve(candles.size());
    for (const CcCandle& c : candles)
        if (btdetail::less_equal(ts_start, c.time) && btdetail::less_equal(c.time, ts_end))
            rows.push_back(
                {std::to_string(c.time), repr(c.open), repr(c.high), repr(c.low), repr(c.close), repr(c.volume)});
    if (rows.empty() && !candles.empty()) why = "none of the price service's candles lies within the window";
    return rows;
}

void print_row_exception(std::size_t i, const CandleFileRow& row, const std::exception& e) {
    print(format("vt_downloadcandles(): Exception in data row {}", i));
    print(repr(row));
    print(type_name(typeid(e)));
    print(e.what());
}

// The joined rows of a download, each marked whether it came from the price service.
struct JoinedRows {
    CandleFileRows rows;
    std::vector<char> fetched;
    std::vector<std::int64_t> times;  // filled by the time-order pass
};

// Keeps the rows in time order at least one period apart: a row less than one period after the
// row kept before it is dropped, a larger step is reported as a gap and kept. A row whose time
// cannot be read is reported and ends the download with an error naming the file, so no file is
// ever written from rows the pass has not put in order.
void time_order_pass(JoinedRows& joined, std::int64_t period_secs, const std::string& datafilename) {
    CandleFileRows& rows = joined.rows;
    JoinedRows kept;
    kept.rows.reserve(rows.size());
    kept.fetched.reserve(rows.size());
    kept.times.reserve(rows.size());
    std::int64_t time_kept = file_row_time(rows.front(), datafilename);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::int64_t t = time_kept;
        if (k > 0) {
            try {
                t = row_time(rows[k]);
            } catch (const std::exception& e) {
                print_row_exception(kept.rows.size(), rows[k], e);
                throw ParseError(format("candle file '{}': the time stamp of candle row {} is no whole number ({})",
                                        datafilename, kept.rows.size(), e.what()));
            }
            const int step = step_after(time_kept, t, period_secs);
            if (step < 0) continue;
            if (step > 0) print(format("  gap at {0:d}: old {1:d}, now {2:d} ...", kept.rows.size(), time_kept, t));
        }
        time_kept = t;
        kept.rows.push_back(std::move(rows[k]));
        kept.fetched.push_back(joined.fetched[k]);
        kept.times.push_back(t);
    }
    joined = std::move(kept);
}

// The candle file's text for the rows, each row first brought into the file layout (see
// vt_writecandlefile). Throws, naming the file, for a row that does not convert.
std::string candle_file_text(const std::string& datafilename, CandleFileRows& rows) {
    std::string text = csv_line(kHeader);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        CandleFileRow& row = rows[r];
        if (row.size() < 6)
            throw std::out_of_range(
                format("candle row {} for '{}' has {} fields, fewer than six", r, datafilename, row.size()));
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
    return text;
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
        throw CandleFileError(format("candle file '{}' holds no candle row, only empty lines", datafilename),
                              "no candle row, only empty lines");

    // The time stamps of the first and the last row; one that is no whole number is named with its line.
    const auto time_of = [&](const CandleFileRow& row) {
        if (const std::optional<std::int64_t> t = read_int(row[0])) return *t;
        const std::optional<std::size_t> line = vt_candlefileline(datafilename, row);
        const std::string reason = format("the timestamp '{}' is no whole number", shown_text(row[0]));
        throw CandleFileError(
            format("candle file '{}'{}: {}", datafilename, line ? format(", line {}", *line) : std::string(), reason),
            line ? format("line {}: {}", *line, reason) : reason);
    };
    const std::int64_t first = time_of(result.data.front());
    const std::int64_t last = time_of(result.data.back());
    if (btdetail::less_equal(first, ts_start) && btdetail::less_equal(ts_end, last)) {
        result.flg_download = 0;
        return result;
    }
    print(format("  file '{}' has too few candles ({})", datafilename, rows.size() - 1));
    return result;
}

std::optional<ConvertedCandles> vt_loadplaincandles(const std::string& datafilename_in, double ts_start, double ts_end,
                                                    double ts_needed, std::int64_t now) {
    const std::string datafilename = to_lower(datafilename_in);
    if (vt_getdebug() >= 4) return std::nullopt;  // the reading prints what it looks for
    std::string text;
    try {
        text = csv_file_text(datafilename);
    } catch (const std::exception&) {  // missing or unreadable: the general reading tells
        return std::nullopt;
    }
    if (text.find('"') != std::string::npos) return std::nullopt;
    for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1))
        if (cr + 1 == text.size() || text[cr + 1] != '\n') return std::nullopt;  // a lone CR ends a line too

    // The lines after the first, as the CSV reading splits the text into lines.
    const std::string_view all = text;
    std::size_t at = all.find('\n');
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
    // Each line's time stamp and place in the text (its end without the line end); the fields
    // are split again only for the lines of the window.
    struct Line {
        std::int64_t time;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Line> lines;
    lines.reserve(static_cast<std::size_t>(std::count(all.begin() + static_cast<std::ptrdiff_t>(at), all.end(), '\n')) + 1);
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? all.size() : end + 1;
        if (end == std::string_view::npos) end = all.size();
        if (end > at && all[end - 1] == '\r') --end;
        if (end == at) return std::nullopt;  // an empty line
        const std::size_t comma = all.substr(at, end - at).find(',');
        const std::optional<std::int64_t> time =
            read_int(all.substr(at, comma == std::string_view::npos ? end - at : comma));
        if (!time || *time > now) return std::nullopt;
        lines.push_back({*time, at, end});
        at = next;
    }
    if (lines.size() < 2) return std::nullopt;
    if (!(btdetail::less_equal(lines.front().time, ts_start) && btdetail::less_equal(ts_needed, lines.back().time)))
        return std::nullopt;

    // The window's lines, walked as the conversion walks them: the first line after ts_end ends
    // the walk (at `stop`), lines before ts_start are skipped.
    std::size_t stop = 0;
    std::size_t count = 0;
    for (; stop < lines.size() && !btdetail::less(ts_end, lines[stop].time); ++stop)
        if (!btdetail::less(lines[stop].time, ts_start)) ++count;
    ConvertedCandles out;
    out.candledata.reserve(count);
    out.candledata_btc.reserve(count);
    for (std::size_t i = 0; i < stop; ++i) {
        const Line& line = lines[i];
        if (btdetail::less(line.time, ts_start)) continue;
        constexpr std::size_t kFields = kOhlcvFields.back() + 1;  // up to the volume
        std::array<std::string_view, kFields> fields{};
        std::size_t n = 0;
        const std::string_view text_of_line = all.substr(line.begin, line.end - line.begin);
        for (std::size_t from = 0; n < kFields;) {
            const std::size_t comma = text_of_line.find(',', from);
            fields[n++] = text_of_line.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
        if (n < kFields) return std::nullopt;
        std::array<double, 5> ohlcv{};
        for (std::size_t k = 0; k < ohlcv.size(); ++k) {
            const std::optional<double> number = read_double(fields[kOhlcvFields[k]]);
            if (!number) return std::nullopt;
            ohlcv[k] = *number;
        }
        append_candle(out, static_cast<double>(line.time), ohlcv);
    }
    print(format("  loaded {} prices data from '{}'", lines.size(), datafilename));
    return out;
}

CandleFileError::CandleFileError(const std::string& what, std::string reason)
    : ParseError(what), reason_(std::move(reason)) {}

CandleRowError::CandleRowError(std::size_t row, std::string reason)
    : ParseError(format("vt_convertcandles(): candle row {}: {}", row, reason)), row_(row), reason_(std::move(reason)) {}

ConvertedCandles vt_convertcandles(const CandleFileRows& data_in, double ts_start, double ts_end) {
    ConvertedCandles out;
    for (std::size_t r = 0; r < data_in.size(); ++r) {
        const CandleFileRow& row = data_in[r];
        if (row.empty()) throw CandleRowError(r, "an empty row");
        const std::optional<std::int64_t> t = read_int(row[0]);
        if (!t) throw CandleRowError(r, format("the timestamp '{}' is no whole number", shown_text(row[0])));
        if (btdetail::less(*t, ts_start)) continue;
        if (btdetail::less(ts_end, *t)) break;
        if (row.size() <= kOhlcvFields.back()) {
            // Named by the first row that is too short, also before the window, with their count.
            const auto short_row = [](const CandleFileRow& x) { return !x.empty() && x.size() <= kOhlcvFields.back(); };
            const auto first = static_cast<std::size_t>(
                std::find_if(data_in.begin(), data_in.begin() + static_cast<std::ptrdiff_t>(r), short_row) -
                data_in.begin());
            const auto count = std::count_if(data_in.begin(), data_in.end(), short_row);
            throw CandleRowError(first, format("{} fields, fewer than the {} of a candle row up to its volume ({}){}",
                                               data_in[first].size(), kOhlcvFields.back() + 1, kColumnsToVolume,
                                               count > 1 ? format("; {} rows have too few", count) : std::string()));
        }
        std::array<double, 5> ohlcv{};
        for (std::size_t k = 0; k < ohlcv.size(); ++k) {
            const std::string& text = row[kOhlcvFields[k]];
            const std::optional<double> number = read_double(text);
            if (!number)
                throw CandleRowError(r, format("the {} '{}' is no number", kHeader[kOhlcvFields[k]], shown_text(text)));
            ohlcv[k] = *number;
        }
        append_candle(out, static_cast<double>(*t), ohlcv);
    }
    return out;
}

std::optional<std::size_t> vt_candlefileline(const std::string& datafilename, const CandleFileRow& row) {
    std::optional<std::size_t> found;
    for_each_file_record(datafilename, [&](std::size_t line, std::size_t record, const CsvRow& fields) {
        if (record > 0 && fields == row) found = line;
        return !found;
    });
    return found;
}

std::optional<std::string> vt_candlefieldtext(const std::string& datafilename, std::int64_t time, std::size_t field) {
    std::optional<std::string> found;
    bool met = false;
    for_each_file_record(datafilename, [&](std::size_t, std::size_t record, const CsvRow& fields) {
        if (record == 0 || fields.empty() || read_int(fields[0]) != time) return true;
        met = true;
        if (field < fields.size()) found = fields[field];
        return false;
    });
    return met ? found : std::nullopt;
}

std::optional<CandleFault> vt_candlesbeyondnow(const CandleFileRows& rows, std::int64_t now) {
    for (const CandleFileRow& row : rows) {
        if (row.empty()) continue;
        std::int64_t t = 0;
        try {
            t = parse_int(row[0]);
        } catch (const ParseError&) {
            continue;
        }
        if (t > now) return CandleFault{t, format("timestamp {} lies beyond the current time", candle_time_text(t))};
    }
    return std::nullopt;
}

NeededRows NeededRows::first(std::int64_t count) {
    NeededRows rows;
    rows.add(0, count);
    return rows;
}

void NeededRows::add(std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    // The spans that [from, to) meets or touches are joined with it into one.
    auto lo = std::lower_bound(spans_.begin(), spans_.end(), from, [](const Span& s, std::int64_t v) { return s.second < v; });
    auto hi = lo;
    while (hi != spans_.end() && hi->first <= to) {
        from = std::min(from, hi->first);
        to = std::max(to, hi->second);
        ++hi;
    }
    lo = spans_.erase(lo, hi);
    spans_.insert(lo, {from, to});
}

std::optional<std::int64_t> NeededRows::first_in(std::int64_t from, std::int64_t to) const {
    const auto it = std::lower_bound(spans_.begin(), spans_.end(), from, [](const Span& s, std::int64_t v) { return s.second <= v; });
    if (it == spans_.end()) return std::nullopt;
    const std::int64_t row = std::max(from, it->first);
    if (row < to) return row;
    return std::nullopt;
}

std::optional<CandleFault> vt_checkcandlegrid(const CandleCloseRows& rows, std::int64_t first, std::int64_t count,
                                              std::int64_t period_secs, const NeededRows& needed) {
    const auto expected = [&](std::int64_t j) {
        std::int64_t offset = 0;
        if (__builtin_mul_overflow(j, period_secs, &offset))
            throw std::overflow_error("candle time stamp out of range");
        return btdetail::add(first, offset, "candle time stamp");
    };
    // The rows of the window from `from` on that the candles lack up to row `to` (or the window's
    // end): a fault when one of them is needed.
    const CandleCloseRows::value_type* prev = nullptr;  // the last candle met
    const auto missing = [&](std::int64_t from, std::int64_t to, const double* next) -> std::optional<CandleFault> {
        const std::optional<std::int64_t> row = needed.first_in(from, std::min(to, count));
        if (!row) return std::nullopt;
        const std::int64_t e = expected(*row);
        if (next == nullptr && prev == nullptr)
            return CandleFault{e, format("no candle at timestamp {}: none lies within the window", candle_time_text(e))};
        if (next == nullptr)
            return CandleFault{e, format("no candle at timestamp {}: the candles end at {}", candle_time_text(e),
                                         time_text((*prev)[0]))};
        if (prev == nullptr)
            return CandleFault{e, format("no candle at timestamp {}: the candles begin at {}", candle_time_text(e),
                                         time_text(*next))};
        return CandleFault{e, format("no candle at timestamp {}: the candles jump from {} to {}", candle_time_text(e),
                                     time_text((*prev)[0]), time_text(*next))};
    };

    std::int64_t next_row = 0;  // the first row of the window after the candles met so far
    for (const auto& row : rows) {
        const double t = row[0];
        // The common case first: the candle of the row after the one before.
        if (next_row < count && t == static_cast<double>(expected(next_row))) {
            ++next_row;
            prev = &row;
            continue;
        }
        if (std::isnan(t)) continue;  // no candle (vt_padcandles)
        if (prev) {
            const double before = (*prev)[0];
            if (t == before) return CandleFault{whole_time(t).value_or(0), format("timestamp {} repeats", time_text(t))};
            if (t < before)
                return CandleFault{whole_time(t).value_or(0),
                                   format("timestamp {} follows {}, out of time order", time_text(t), time_text(before))};
        }
        // The row of the window that the candle's time stamp names.
        std::optional<std::int64_t> w = whole_time(t);
        std::int64_t from_first = 0;
        std::int64_t index = 0;
        if (w && !__builtin_sub_overflow(*w, first, &from_first)) {
            if (period_secs > 0 && floormod(from_first, period_secs) == 0)
                index = floordiv(from_first, period_secs);
            else if (period_secs <= 0)  // a window of one candle
                index = from_first == 0 ? 0 : from_first < 0 ? -1 : count;
            else
                w.reset();
        } else {
            w.reset();
        }
        if (!w)
            return CandleFault{whole_time(t).value_or(0),
                               format("timestamp {} is off the grid of {}-second candles", time_text(t), period_secs)};
        if (index < 0)
            return CandleFault{*w, format("timestamp {} lies before the window's first candle at {}", time_text(t),
                                          candle_time_text(first))};
        if (index > next_row)
            if (std::optional<CandleFault> fault = missing(next_row, index, &row[0])) return fault;
        if (index >= count)
            return CandleFault{
                *w, count == 0 ? format("timestamp {} has no place in a window of no candles", time_text(t))
                               : format("timestamp {} lies after the window's last candle at {}", time_text(t),
                                        candle_time_text(expected(count - 1)))};
        next_row = index + 1;
        prev = &row;
    }
    return missing(next_row, count, nullptr);
}

void vt_padcandles(ConvertedCandles& candles, std::int64_t first, std::int64_t period_secs) {
    CandleCloseRows& closes = candles.candledata;
    if (closes.empty() || period_secs <= 0) return;
    const auto row_of = [&](double t) {
        return btdetail::whole((t - static_cast<double>(first)) / static_cast<double>(period_secs), "window row");
    };
    const std::int64_t rows = row_of(closes.back()[0]) + 1;
    if (rows == static_cast<std::int64_t>(closes.size())) return;
    if (candles.candledata_btc.size() != closes.size())
        throw std::invalid_argument("vt_padcandles(): the two candle lists differ in length");
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    CandleCloseRows padded(static_cast<std::size_t>(rows), {kNone, kNone, kNone});
    CandleOhlcvRows padded_btc(static_cast<std::size_t>(rows), {kNone, kNone, kNone, kNone, kNone, kNone});
    for (std::size_t j = 0; j < closes.size(); ++j) {
        const auto r = static_cast<std::size_t>(row_of(closes[j][0]));
        padded.at(r) = closes[j];
        padded_btc.at(r) = candles.candledata_btc[j];
    }
    closes = std::move(padded);
    candles.candledata_btc = std::move(padded_btc);
}

std::optional<CandleFault> vt_checkcandlevalues(const CandleOhlcvRows& rows) {
    // One comparison pair per value: false for NaN, for the infinities and below 0.
    constexpr double kMax = std::numeric_limits<double>::max();
    const auto sound = [](double v) { return v >= 0.0 && v <= kMax; };
    for (const auto& row : rows) {
        if (sound(row[1]) & sound(row[2]) & sound(row[3]) & sound(row[4]) & sound(row[5])) continue;
        if (std::isnan(row[0])) continue;  // no candle (vt_padcandles)
        for (std::size_t k = 1; k < row.size(); ++k) {
            if (sound(row[k])) continue;
            return CandleFault{whole_time(row[0]).value_or(0),
                               format("{} {} at timestamp {} is {}", kValueNames[kOhlcvFields[k - 1]], row[k], time_text(row[0]),
                                      std::isfinite(row[k]) ? "below 0" : "no finite number"),
                               static_cast<int>(kOhlcvFields[k - 1]), row[k]};
        }
    }
    return std::nullopt;
}

CandleFault vt_namefieldtext(CandleFault fault, const std::string& datafilename) {
    if (fault.field < 0 || std::isfinite(fault.value)) return fault;
    const std::optional<std::string> text =
        vt_candlefieldtext(datafilename, fault.time, static_cast<std::size_t>(fault.field));
    if (!text || *text == repr(fault.value)) return fault;
    const bool digits = text->find_first_of("0123456789") != std::string::npos;
    fault.text = format("{} {} at timestamp {} {}", kValueNames.at(static_cast<std::size_t>(fault.field)),
                        shown_text(*text), candle_time_text(fault.time),
                        digits && std::isinf(fault.value) ? "lies beyond the range of numbers" : "is no finite number");
    return fault;
}

void vt_setcckey(const std::string& cc_key) {
    std::lock_guard lock(cc_key_mutex);
    cc_key_value = cc_key;
}

CandleFileRows vt_downloadcandles(const std::string& pairname, const std::string& datafilename, CandleFileRows data,
                                  double ts_start, double ts_end, const std::string& interval,
                                  std::int64_t period_secs) {
    DownloadOutcome outcome;
    return vt_downloadcandles(pairname, datafilename, std::move(data), ts_start, ts_end, interval, period_secs, outcome);
}

CandleFileRows vt_downloadcandles(const std::string& pairname, const std::string& datafilename, CandleFileRows data,
                                  double ts_start, double ts_end, const std::string& interval,
                                  std::int64_t period_secs, DownloadOutcome& outcome) {
    outcome = {};
    if (period_secs <= 0) throw std::invalid_argument(format("candle length of {} seconds", period_secs));
    std::string onecoin = "BTC", market = "USDT";
    if (pairname != "BTC/USDT") {
        onecoin = pairname;
        for (std::size_t pos = onecoin.find("/BTC"); pos != std::string::npos; pos = onecoin.find("/BTC", pos))
            onecoin.erase(pos, 4);
        market = "BTC";
    }

    // A row beyond the current time is no candle: such a file steers no request and stays as it is.
    if (const auto fault = vt_candlesbeyondnow(data, current_clock().now_seconds())) {
        print(format("  ERROR - {} in '{}': nothing downloaded", fault->text, datafilename));
        return data;
    }

    // Every candle of the window, both ends included: no request asks for more.
    const std::int64_t expected = candle_count(ts_end - ts_start, period_secs);
    JoinedRows joined;
    bool asked = false;  // a request went to the price service
    std::string why;     // why a request brought no candle
    if (data.empty()) {
        print(format("  trying to download {} candles", btdetail::add(expected, 1, "candle count")));
        asked = true;
        joined.rows = fetch(onecoin, market, interval, expected, whole(ts_end, "window end"), period_secs, ts_start,
                            ts_end, why);
        joined.fetched.assign(joined.rows.size(), 1);
    } else {
        joined.rows = std::move(data);
        joined.fetched.assign(joined.rows.size(), 0);
        // Older candles: those of the window before the first row, ending one period before it.
        const std::int64_t first = file_row_time(joined.rows.front(), datafilename);
        if (btdetail::less(ts_start, first)) {
            std::int64_t ts_end2 = btdetail::sub(first, period_secs, "candle time stamp");
            if (btdetail::less(ts_end, ts_end2)) ts_end2 = whole(ts_end, "window end");
            if (btdetail::less_equal(ts_start, ts_end2)) {
                const std::int64_t count = candle_count(static_cast<double>(ts_end2) - ts_start, period_secs);
                print(format("  trying to download {} candles", btdetail::add(count, 1, "candle count")));
                asked = true;
                CandleFileRows older =
                    fetch(onecoin, market, interval, count, ts_end2, period_secs, ts_start, ts_end, why);
                joined.fetched.insert(joined.fetched.begin(), older.size(), 1);
                joined.rows.insert(joined.rows.begin(), std::make_move_iterator(older.begin()),
                                   std::make_move_iterator(older.end()));
            }
        }
        // Newer candles: from the last row's own candle to the window end.
        const std::int64_t ts_start2 = file_row_time(joined.rows.back(), datafilename);
        if (btdetail::less(ts_start2, ts_end)) {
            const std::int64_t count =
                btdetail::less(ts_start2, ts_start)
                    ? expected
                    : std::min(candle_count(ts_end - static_cast<double>(ts_start2), period_secs), expected);
            print(format("  trying to download {} candles", btdetail::add(count, 1, "candle count")));
            asked = true;
            CandleFileRows newer = fetch(onecoin, market, interval, count, whole(ts_end, "window end"), period_secs,
                                         ts_start, ts_end, why);
            joined.fetched.insert(joined.fetched.end(), newer.size(), 1);
            joined.rows.insert(joined.rows.end(), std::make_move_iterator(newer.begin()),
                               std::make_move_iterator(newer.end()));
        }
    }

    // Only rows of the service rewrite the file, and only rows inside the window count.
    std::int64_t added = 0, got = 0;
    if (!joined.rows.empty()) {
        time_order_pass(joined, period_secs, datafilename);
        added = std::count(joined.fetched.begin(), joined.fetched.end(), 1);
        got = std::count_if(joined.times.begin(), joined.times.end(), [&](std::int64_t t) {
            return btdetail::less_equal(ts_start, t) && btdetail::less_equal(t, ts_end);
        });
        const std::string text = candle_file_text(datafilename, joined.rows);
        if (added > 0) {
            // The folder of the candle files is made by the first download into it.
            const std::filesystem::path folder = std::filesystem::path(datafilename).parent_path();
            if (!folder.empty() && !std::filesystem::exists(folder)) std::filesystem::create_directory(folder);
            write_file_replacing(datafilename, text);
            print(format("  downloaded {} price data and saved to '{}'", added, datafilename));
        }
    }
    if (got < expected) {
        // Said plainly when nothing came: that nothing was downloaded, why, and where the
        // candles counted come from.
        std::string reason;
        if (asked && added == 0) {
            reason = ": nothing was downloaded";
            if (!why.empty()) reason += " (" + why + ")";
            if (got > 0) reason += format("; the {} candles are those of '{}'", got, datafilename);
        } else if (!why.empty()) {
            reason = ": " + why;
        }
        print(format("  download failed (got {} candles, expected {}){}", got, expected, reason));
    }
    else if (added > 0)
        print(format("  downloaded enough candles (got {} of at least {})", got, expected));
    outcome.asked = asked;
    outcome.added = added;
    outcome.why = why;
    return std::move(joined.rows);
}

void vt_writecandlefile(const std::string& datafilename, CandleFileRows& rows) {
    write_file_replacing(datafilename, candle_file_text(datafilename, rows));
}

}  // namespace vt
