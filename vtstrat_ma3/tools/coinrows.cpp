/*
 * Views a pair's candle rows with checked bounds; the constructor checks the candle count against
 * the coin array and starts at its first or last rows, and throw_row reports a row outside them.
 */
#include "vtstrat_ma3/tools/coinrows.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/text/format.hpp"

namespace vt {

std::int64_t ts_whole(double ts) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // 2^63 is exact in a double, so this check keeps the cast within int64; a fraction is cut
    // toward zero, -2.7 giving -2.
    if (!std::isfinite(ts) || ts >= kLimit || ts < -kLimit)
        throw std::out_of_range("time stamp " + repr(ts) + " is not a whole number in range");
    return static_cast<std::int64_t>(std::trunc(ts));
}

CoinRows::CoinRows(const VTPair& pair, Take take) {
    const CoinArray& array = pair.coinarray();
    rows_ = pair.coinarraysize();
    if (rows_ < 0 || rows_ > array.rows() || array.cols() <= coincol::volume)
        throw std::out_of_range("the coin array of " + pair.getpairname() + " holds " + std::to_string(array.rows()) +
                                " rows of " + std::to_string(array.cols()) + " columns, " + std::to_string(rows_) +
                                " candle rows expected");
    cols_ = array.cols();
    // Take::last skips the leading rows: 100 array rows holding 80 candles of 6 columns start at
    // element 20 x 6 = 120.
    data_ = array.data() + (take == Take::last ? (array.rows() - rows_) * cols_ : 0);
}

void CoinRows::throw_row(std::int64_t row) const {
    throw std::out_of_range("candle row " + std::to_string(row) + " outside " + std::to_string(rows_) + " rows");
}

}  // namespace vt
