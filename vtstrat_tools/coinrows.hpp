#pragma once
// vt::CoinRows: read access to the candle rows of a pair's coin array as the strategies take them,
// without copies: time stamps, USDT closes, volumes and windows of closes as strided views.
// Rows are checked (std::out_of_range); the values are the array's own, -1.0 for a missing one.
#include <cstdint>

#include "platform/core/strided.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {

// A time stamp of a coin array as a whole number, its fraction cut off. A value that is not a
// finite number in the range of whole numbers: std::out_of_range.
std::int64_t ts_whole(double ts);

class CoinRows {
public:
    // Which rows of the coin array: the first coinarraysize rows, as the trend searches index
    // them, or the last coinarraysize rows, as getlastcandles gives them (the same rows while the
    // array holds coinarraysize rows). An array with fewer rows: std::out_of_range.
    enum class Take { first, last };
    CoinRows(const VTPair& pair, Take take);

    std::int64_t size() const noexcept { return rows_; }
    std::int64_t ts(std::int64_t row) const { return ts_whole(at(row, coincol::ts)); }
    double close(std::int64_t row) const { return at(row, coincol::price_usdt); }
    double volume(std::int64_t row) const { return at(row, coincol::volume); }
    // The spacing of the time stamps when the rows (2 or more) lie evenly spaced on whole
    // seconds, else 0.
    std::int64_t even_spacing() const;
    // USDT closes of the rows first .. first + count - 1 (count >= 1).
    StridedView closes(std::int64_t first, std::int64_t count) const {
        check(first);
        check(first + count - 1);
        return StridedView(data_ + first * cols_ + coincol::price_usdt, static_cast<std::size_t>(count), cols_);
    }

private:
    double at(std::int64_t row, std::int64_t col) const { return data_[check(row) * cols_ + col]; }
    std::int64_t check(std::int64_t row) const {
        if (row < 0 || row >= rows_) throw_row(row);
        return row;
    }
    [[noreturn]] void throw_row(std::int64_t row) const;

    const double* data_ = nullptr;
    std::int64_t rows_ = 0;
    std::int64_t cols_ = 0;
};

}  // namespace vt
