#pragma once
// Candle files of the backtester: one CSV file per pair and candle length in the directory
// "data", read at start-up, completed through the price service where the backtest window
// needs it, and converted into the rows from which the price matrix and the pairs' candle
// arrays are filled.
//
// A candle file: CR LF lines, the header
//   timestamp,open,high,low,close,weightedAverage,volume,date
// and one line per candle, oldest first: the time stamp in epoch seconds, the prices in the
// pair's quote currency (USDT for BTC/USDT, BTC for every other pair), the weighted average
// (open + high + low + 2 × close) / 5, the volume in the quote currency and the local date
// "%Y-%m-%d_%H:%M:%S". Numbers are written in their shortest round-trip form.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/csv/csv.hpp"
#include "platform/text/numbers.hpp"

namespace vt {

// The directory of the candle files, relative to the working directory.
inline constexpr char kDirData[] = "data";

// One row of a candle file, its fields as texts (as read or as they will be written).
using CandleFileRow = CsvRow;
using CandleFileRows = std::vector<CandleFileRow>;
// Converted rows: (time stamp, close, volume) and (time stamp, open, high, low, close, volume).
using CandleCloseRows = std::vector<std::array<double, 3>>;
using CandleOhlcvRows = std::vector<std::array<double, 6>>;

// The candle file of a pair: "<dir>/usdt_btc_<period>.csv" for BTC/USDT and
// "<dir>/btc_<coin>_<period>.csv" for "<COIN>/BTC", the name lower-cased (ETH/BTC, 1h gives
// data/btc_eth_1h.csv). Any other pair name throws PairNameError.
std::string vt_candlefilename(const std::string& dir_data, const std::string& pairname, const std::string& period);

struct LoadedCandles {
    int flg_download = 1;  // 1 when the caller has to download, 0 when the file covers the window
    CandleFileRows data;   // the file's rows without its first row and without empty rows
};

// Reads the candle file (its name lower-cased) and tells whether it covers the window
// [ts_start, ts_end]: its first row at or before ts_start and its last row at or after ts_end.
// A missing file, or one with at most one row after the header, gives (1, no rows). Prints what
// it found. A file that cannot be read throws; a first or last time stamp that is no whole number,
// or rows that are all empty, throw CandleFileError.
LoadedCandles vt_loadcandledata(const std::string& datafilename, double ts_start, double ts_end);

struct ConvertedCandles {
    CandleCloseRows candledata;     // time stamp, close, volume
    CandleOhlcvRows candledata_btc; // time stamp, open, high, low, close, volume
};

// A candle file read straight into numbers, for the file that covers the window as it stands:
// every line after the first plain (no quotes, no empty line, line ends LF or CR LF), every time
// stamp a whole number and none beyond `now`, the first at or before ts_start and the last at or
// after ts_needed (the last candle the window cannot do without, at most ts_end), and the rows of
// the window converting. Its rows of the window [ts_start, ts_end] as vt_convertcandles gives
// them, after printing what vt_loadcandledata(datafilename, ts_start, ts_needed) prints for the
// file. Nothing, and nothing printed, for any other file (missing, unreadable, short, to be
// completed by a download, with a fault): vt_loadcandledata and the checks after it then read it
// and tell.
std::optional<ConvertedCandles> vt_loadplaincandles(const std::string& datafilename, double ts_start, double ts_end,
                                                    double ts_needed, std::int64_t now);

// A fault of a candle file's content (a time stamp that is no whole number, no candle row at all):
// what() names the file, reason() tells the fault without it ("line 4: the timestamp '12x' is no
// whole number").
class CandleFileError : public ParseError {
public:
    CandleFileError(const std::string& what, std::string reason);
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// A candle row that does not convert: its position among the rows converted (0 for the first)
// and what is wrong with it, such as "6 fields, fewer than the 7 of a candle row up to its volume"
// or "the close '4.x' is no number". what() is "vt_convertcandles(): candle row <row>: <reason>".
class CandleRowError : public ParseError {
public:
    CandleRowError(std::size_t row, std::string reason);
    std::size_t row() const noexcept { return row_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::size_t row_;
    std::string reason_;
};

// The rows of `data_in` (ascending in time; time stamp, open, high, low, close at positions 0 to
// 4, the volume at 6) whose time stamp lies in [ts_start, ts_end], as doubles. Rows before the
// window are skipped; the first row after it ends the walk. A short row or a field that is no
// number throws CandleRowError; for a short row it names the first row of `data_in` with too few
// fields (which may lie before the window) and how many rows have too few.
ConvertedCandles vt_convertcandles(const CandleFileRows& data_in, double ts_start, double ts_end);

// The line of the candle file `datafilename` (1 for its header) that holds `row` (the fields as
// read, the first such row after the header), for a message that points into the file; nothing
// when the file cannot be read (or is no well-formed CSV text) or holds no such row. Reads the
// whole file: for messages only.
std::optional<std::size_t> vt_candlefileline(const std::string& datafilename, const CandleFileRow& row);

// The text of field `field` (0 for the time stamp) of the first row of the candle file whose time
// stamp is `time`; nothing when the file cannot be read or has no such field. For messages only.
std::optional<std::string> vt_candlefieldtext(const std::string& datafilename, std::int64_t time, std::size_t field);

// Why the candles of a pair cannot serve the backtest window: the time stamp at fault (the
// first missing one, or the first one that is wrong) and the cause in words, each time stamp with
// its UTC date, such as "no candle at timestamp 1704070800 (2024-01-01 01:00 UTC): the candles
// begin at 1704074400 (2024-01-01 02:00 UTC)".
struct CandleFault {
    std::int64_t time = 0;
    std::string text;
    // For an impossible number: its field in the candle file's row (1 to 4 for the prices, 6 for
    // the volume) and the number; -1 otherwise.
    int field = -1;
    double value = 0.0;
};

// The rows of the backtest window (0 for its first candle) that a pair must hold: sorted spans
// [from, to) that neither overlap nor touch. The rows that no span reaches a pair may lack, as
// between two test intervals, where no step and no look-back reads.
class NeededRows {
public:
    using Span = std::pair<std::int64_t, std::int64_t>;
    NeededRows() = default;
    // The first `count` rows.
    static NeededRows first(std::int64_t count);
    // Adds the rows [from, to), joining the spans it meets (nothing when to <= from).
    void add(std::int64_t from, std::int64_t to);
    // The first needed row in [from, to), if any.
    std::optional<std::int64_t> first_in(std::int64_t from, std::int64_t to) const;
    // The last needed row; -1 when none is.
    std::int64_t last() const noexcept { return spans_.empty() ? -1 : spans_.back().second - 1; }
    const std::vector<Span>& spans() const noexcept { return spans_; }
    bool operator==(const NeededRows&) const = default;

private:
    std::vector<Span> spans_;
};

// The first row of `rows` (file rows, in file order) whose time stamp lies beyond `now`: such a
// row cannot be a candle, so the file is at fault. Rows whose time stamp is no whole number are
// passed over here (the reader and the converter report them).
std::optional<CandleFault> vt_candlesbeyondnow(const CandleFileRows& rows, std::int64_t now);

// Whether `rows` are candles of the window's `count` candles at first, first + period_secs, ...
// in time order, one each, among them every `needed` one. Nothing when they are, else the first
// row at fault (a needed candle missing at the start, in between or at the end, a time stamp
// repeated, out of time order, off the candle grid, before or after the window). A row whose time
// stamp is NaN holds no candle (see vt_padcandles) and counts as missing.
std::optional<CandleFault> vt_checkcandlegrid(const CandleCloseRows& rows, std::int64_t first, std::int64_t count,
                                              std::int64_t period_secs, const NeededRows& needed);
// The same with the first `needed` candles of the window needed.
inline std::optional<CandleFault> vt_checkcandlegrid(const CandleCloseRows& rows, std::int64_t first,
                                                     std::int64_t count, std::int64_t period_secs,
                                                     std::int64_t needed) {
    return vt_checkcandlegrid(rows, first, count, period_secs, NeededRows::first(needed));
}
// The same with every candle of the window needed: exactly the `count` candles.
inline std::optional<CandleFault> vt_checkcandlegrid(const CandleCloseRows& rows, std::int64_t first,
                                                     std::int64_t count, std::int64_t period_secs) {
    return vt_checkcandlegrid(rows, first, count, period_secs, count);
}

// Puts a row in for every candle of the window that `candles` lack between two they hold, so that
// row j of both lists is row j of the window (and of the price matrix): its time stamp and values
// NaN. Such a row holds no candle: the checks pass over it, the price matrix leaves its cells at
// 0.0, and no step reads it where the candles passed vt_checkcandlegrid for the rows that the
// steps read. The candles must lie on the grid of the window, in time order (as that check
// makes sure); nothing changes where none is lacking.
void vt_padcandles(ConvertedCandles& candles, std::int64_t first, std::int64_t period_secs);

// The first candle of `rows` (time stamp, open, high, low, close, volume) with an impossible
// number: a price or the volume that is no finite number or below 0, such as "volume -3.0 at
// timestamp 1704070800 is below 0". Such a candle is a fault of its pair's data, as a missing one
// is. Nothing when every candle is sound. One pass over the rows; it allocates only to name a
// fault.
std::optional<CandleFault> vt_checkcandlevalues(const CandleOhlcvRows& rows);

// A fault of vt_checkcandlevalues for a number that is no finite number, told with what the candle
// file holds in its place (cut where long, shown_text) where that is no word for such a number
// (such as "inf" or "nan"): digits too many for a double are told as written, as beyond the range
// of numbers, not as "inf". Any other fault comes back as it is.
CandleFault vt_namefieldtext(CandleFault fault, const std::string& datafilename);

// The price-service key that the downloads send (never printed). Set before the candles are
// prepared.
void vt_setcckey(const std::string& cc_key);

// What a download of vt_downloadcandles did: whether it asked the price service, how many of the
// service's candles it added, and why a request brought no candle (the reason in words, empty when
// none failed).
struct DownloadOutcome {
    bool asked = false;
    std::int64_t added = 0;
    std::string why;
};

// Completes the rows of one pair (taken over from vt_loadcandledata) for the window
// [ts_start, ts_end] through the price service: all candles when there are no rows, else the
// candles missing before the first and after the last row; never more candles than the window
// holds, and of the service's rows only those inside the window are taken. Joins them in time
// order, at least one candle period apart (repeated and earlier rows dropped, gaps reported and
// kept). When rows of the service were added, rewrites the candle file with every row and says
// how many candles were downloaded and whether the window now holds enough; a file that nothing
// was added to stays as it is. A shortfall in the window is reported in any case, and when the
// price service was asked and nothing came, the report says so, why (the reason the price
// service's client gives) and where the candles counted come from. Returns the
// rows, each in the file layout up to the volume at position 6; empty when nothing could be
// had. An answer of the price service that cannot be used counts as no rows. Rows with a time
// stamp beyond the current time steer nothing: no request is made and the rows come back as
// they are. A time stamp that is no whole number throws, naming the file; the file then stays
// as it was.
CandleFileRows vt_downloadcandles(const std::string& pairname, const std::string& datafilename, CandleFileRows data,
                                  double ts_start, double ts_end, const std::string& interval,
                                  std::int64_t period_secs);
// The same, telling what the download did in `outcome`.
CandleFileRows vt_downloadcandles(const std::string& pairname, const std::string& datafilename, CandleFileRows data,
                                  double ts_start, double ts_end, const std::string& interval,
                                  std::int64_t period_secs, DownloadOutcome& outcome);

// Writes the rows as the whole candle file `datafilename` (through a temporary file and a rename,
// so an older file stays whole until the new one is complete). Each row is first brought into
// the file layout: a row of six fields (time stamp, open, high, low, close, volume) gets the
// weighted average put in before the volume, a longer row gets it at position 5. Throws, with
// the file left as it was, for a row of fewer than six fields or a value that is no number.
void vt_writecandlefile(const std::string& datafilename, CandleFileRows& rows);

}  // namespace vt
