/*
 * Builds and fills a matrix of candle closes with one time-stamp column and three columns per coin
 * group, for a back-test run. vt_arraysize sizes the matrix from the date range plus a look-back,
 * vt_createtimestamps writes row time stamps, and each vt_addprices call checks one pair's candles
 * and copies them into its group's columns. vt_addprices reads the time grid back out of the first
 * two stamps, so time stamps must be written before prices. Each non-zero group converts its close
 * using group 0's column at the same row, so group 0 should be added first; until then those cells
 * are still 0.0.
 */
#include "vtbacktest/pricematrix.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/text/format.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/internal.hpp"

namespace vt {

using btdetail::print;
using btdetail::whole;

namespace {

// Multiplies through the overflow builtin and throws std::overflow_error naming `what` instead of
// wrapping.
std::int64_t mul(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::overflow_error(format("{} out of range", what));
    return r;
}

}  // namespace

PriceMatrix::PriceMatrix(Index arraysize, Index coins) {
    if (arraysize < 0 || coins < 0)
        throw std::invalid_argument(format("price matrix of {} rows and {} coins", arraysize, coins));
    Index cols = 0;
    // Each coin takes three columns plus one shared column, so cols = 3 * coins + 1; both steps
    // are overflow-checked before any memory is allocated.
    if (__builtin_mul_overflow(coins, Index{3}, &cols) || __builtin_add_overflow(cols, Index{1}, &cols))
        throw std::length_error(format("price matrix of {} coins is too large", coins));
    cells_.assign(arraysize, cols, 0.0);
}

PriceMatrix::ColumnView PriceMatrix::column(Index c) const {
    if (c < 0 || c >= cols())
        throw std::out_of_range(format("price matrix: column {} outside a matrix of {} columns", c, cols()));
    // Neighbouring elements of a column lie cols() apart, so the view starts at offset c and steps
    // cols() cells for rows() entries without copying.
    return ColumnView(cells_.data() + c, rows(), Eigen::InnerStride<>(cols()));
}

PriceMatrix::Index PriceMatrix::coin_col(Index k, Index offset) const {
    if (k < 0 || k >= coins())
        throw std::out_of_range(format("price matrix: coin {} outside a matrix of {} coins", k, coins()));
    // Only k is checked, not offset; e.g. k = 2, offset 1 gives column 7.
    return 3 * k + offset;
}

std::int64_t vt_arraysize(double maxstartdate, double maxenddate, std::int64_t lenmax, std::int64_t period_secs) {
    if (period_secs <= 0) throw std::invalid_argument(format("candle length of {} seconds", period_secs));
    // The window opens lenmax candles before the latest start, e.g. 1000 - 2 * 100 = 800.
    const double window_start = maxstartdate - static_cast<double>(mul(lenmax, period_secs, "look-back"));
    // Counts both end points: with end 1500, (1500 - 800) / 100 = 7 periods give 8 rows.
    return btdetail::add(whole((maxenddate - window_start) / static_cast<double>(period_secs), "matrix size"), 1,
                         "matrix size");
}

// Drops the last row once there are two or more, e.g. 8 gives 7; 0 and 1 stay as they are.
std::int64_t vt_neededrows(std::int64_t arraysize) { return arraysize >= 2 ? arraysize - 1 : arraysize; }

void vt_createtimestamps(PriceMatrix& coinprices, double startdate, std::int64_t arraysize, std::int64_t period_secs) {
    // Fewer stamps than rows are allowed; the later rows keep their old time column.
    if (arraysize > coinprices.rows())
        throw std::out_of_range(format("vt_createtimestamps(): {} time stamps for a price matrix of {} rows", arraysize,
                                       coinprices.rows()));
    for (std::int64_t r = 0; r < arraysize; ++r)
        coinprices(r, PriceMatrix::col_ts) = startdate + static_cast<double>(mul(r, period_secs, "time stamp"));
}

bool vt_addprices(PriceMatrix& coinprices, const std::string& pairname, std::int64_t i, const CandleCloseRows& data) {
    // Checks only the first vt_neededrows() rows as needed.
    return vt_addprices(coinprices, pairname, i, data, NeededRows::first(vt_neededrows(coinprices.rows())));
}

bool vt_addprices(PriceMatrix& coinprices, const std::string& pairname, std::int64_t i, const CandleCloseRows& data,
                  const NeededRows& needed, std::string* why) {
    if (i < 0 || i >= coinprices.coins())
        throw std::out_of_range(format("vt_addprices(): coin group {} of {} outside a price matrix of {} coins", i,
                                       pairname, coinprices.coins()));
    print(format("{} - checking and adding candle data", pairname));
    // The reason of a discard and a detail (printed on a line of its own): the lines, and in `why`
    // the reason alone, the detail after a colon.
    const auto discard = [&](const std::string& reason, const std::string& detail = "") {
        print(format("  ERROR in {} - {}", pairname, reason));
        if (!detail.empty()) print("  " + detail);
        print(format("  discarding {} ...", pairname));
        if (why) *why = detail.empty() ? reason : reason + ": " + detail;
        return false;
    };
    if (data.empty()) return discard("no candle data");

    // Row j goes to matrix row j: the rows must be the matrix's own time stamps, one each, or the
    // coin's prices would stand at other times (or be missing) in the matrix. A row that no step
    // reads may be missing.
    const std::int64_t rows = coinprices.rows();
    // The grid is taken from the matrix itself: with fewer than two rows the period is 0, and with
    // no rows the start is 0 too.
    const std::int64_t first = rows > 0 ? whole(coinprices.timestamp(0), "time stamp") : 0;
    const std::int64_t period = rows > 1 ? whole(coinprices.timestamp(1), "time stamp") - first : 0;
    if (const std::optional<CandleFault> fault = vt_checkcandlegrid(data, first, rows, period, needed))
        return discard(fault->text);

    // Plausibility of the closes: no zero after a close above 0, no step beyond a factor of 5
    // from one candle to the next (a row without a candle ends such a step).
    double val_old = 0.0;
    // Starts true so the first candle, and each candle after a gap, compares with itself and never
    // counts as a step.
    bool restart = true;
    double factor_max = 1.0;
    // Leading zero closes are accepted until the first positive close; a zero after that discards
    // the pair.
    bool first_zeros = true;
    for (const auto& row : data) {
        if (std::isnan(row[0])) {
            restart = true;
            continue;
        }
        const double val_new = row[1];
        if (restart) val_old = val_new;
        restart = false;
        if (!std::isfinite(val_new))
            return discard(format("close price {} at timestamp {} is no finite number", val_new,
                                  candle_time_text(whole(row[0], "time stamp"))));
        if (val_new > 0) first_zeros = false;
        if (val_new == 0.0 && !first_zeros)
            return discard(format("unexpected zero values gap at timestamp {}", candle_time_text(whole(row[0], "time stamp"))));
        // A close below a fifth of the one before is a fall, e.g. 10 then 1.9 gives 0.19 and
        // reports factor about 5.3; a rise is the mirror case.
        const bool fall = val_old > 0 && val_new / val_old < 0.2;
        const bool rise = !fall && val_new > 0 && val_old > 0 && val_old / val_new < 0.2;
        if (fall || rise)
            return discard(format("extrem price change at timestamp {0:s} (factor {1:3.1})",
                                  candle_time_text(whole(row[0], "time stamp")), fall ? val_old / val_new : val_new / val_old),
                           format("close price before {}, now {}", val_old, val_new));
        // Tracks the largest ratio between consecutive positive closes, only for printing.
        if (val_new > 0 && val_old > 0) factor_max = std::max(factor_max, std::max(val_new, val_old) / std::min(val_new, val_old));
        val_old = val_new;
    }
    print(format("  max price change factor is {0:4.2f}", factor_max));

    // Row j of the coin goes to matrix row j.
    const PriceMatrix::Index c_btc = PriceMatrix::col_btc(i), c_usdt = PriceMatrix::col_usdt(i);
    const PriceMatrix::Index c_volume = PriceMatrix::col_volume(i);
    std::int64_t count = 0;
    for (std::size_t j = 0; j < data.size(); ++j) {
        // Matrix row j matches data row j, so a skipped row leaves a hole instead of shifting
        // later rows.
        if (std::isnan(data[j][0])) continue;  // no candle: its cells stay 0.0
        const auto r = static_cast<PriceMatrix::Index>(j);
        const double myclose = data[j][1];
        double myclose_usdt = myclose;
        coinprices(r, c_btc) = myclose;
        // Group 0 is the reference: its first column is set to 1.0 and its close is copied
        // unconverted into its second column, which later groups multiply by.
        if (i == 0)
            coinprices(r, c_btc) = 1.0;
        else
            myclose_usdt = myclose * coinprices(r, PriceMatrix::col_usdt(0));
        coinprices(r, c_usdt) = myclose_usdt;
        coinprices(r, c_volume) = data[j][2];
        ++count;
    }
    print(format("  added {} price data for '{}'", count, pairname));
    return true;
}

}  // namespace vt
