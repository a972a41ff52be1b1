/*
 * Reads the candle rows of a pair's coin array in place, with checks. The constructor fixes a
 * window of coinarraysize rows at the start or end of the array and refuses sizes the array cannot
 * hold. ts_whole turns a stored time stamp into an int64 only when it is finite and within range.
 * even_spacing confirms exact, regular spacing by adding the step row after row. The inline
 * accessors throw row errors through throw_row.
 */
#include "vtstrat_tools/coinrows.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/text/format.hpp"

namespace vt {

std::int64_t ts_whole(double ts) {
    // 2^63 is exact as a double, and the cast of anything at or above it would overflow, so the
    // upper bound is exclusive; -2^63 itself still fits.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(ts) || ts >= kLimit || ts < -kLimit)
        throw std::out_of_range("time stamp " + repr(ts) + " is not a whole number in range");
    return static_cast<std::int64_t>(std::trunc(ts));
}

CoinRows::CoinRows(const VTPair& pair, Take take) {
    const CoinArray& array = pair.coinarray();
    // rows_ must lie within the array's rows, and the array needs a volume column, since volume()
    // reads it on every row.
    rows_ = pair.coinarraysize();
    if (rows_ < 0 || rows_ > array.rows() || array.cols() <= coincol::volume)
        throw std::out_of_range("the coin array of " + pair.getpairname() + " holds " + std::to_string(array.rows()) +
                                " rows of " + std::to_string(array.cols()) + " columns, " + std::to_string(rows_) +
                                " candle rows expected");
    cols_ = array.cols();
    // For example, with 1000 rows, coinarraysize 200 and Take::last, data_ starts at row 800; with
    // Take::first it starts at row 0.
    data_ = array.data() + (take == Take::last ? (array.rows() - rows_) * cols_ : 0);
}

std::int64_t CoinRows::even_spacing() const {
    if (rows_ < 2) return 0;
    const std::int64_t first = ts(0);
    const std::int64_t spacing = ts(1) - first;
    // ts() cuts fractions off, so comparing the whole number back to the stored double rejects a
    // first stamp that is not on a whole second.
    if (spacing <= 0 || static_cast<double>(first) != data_[coincol::ts]) return 0;
    // Whole numbers far below 2^53: the sums are exact, so equal doubles are equal time stamps.
    if (first > (std::int64_t{1} << 52) || first < -(std::int64_t{1} << 52) || spacing > (std::int64_t{1} << 32))
        return 0;
    const double step = static_cast<double>(spacing);
    double expected = static_cast<double>(first);
    // Every row must equal the first stamp plus r steps exactly; one row off by any amount gives
    // 0. For example, 3600, 7200 and 10800 give 3600.
    for (std::int64_t r = 1; r < rows_; ++r) {
        expected += step;
        if (data_[r * cols_ + coincol::ts] != expected) return 0;
    }
    return spacing;
}

void CoinRows::throw_row(std::int64_t row) const {
    throw std::out_of_range("candle row " + std::to_string(row) + " outside " + std::to_string(rows_) + " rows");
}

}  // namespace vt
