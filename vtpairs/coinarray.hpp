#pragma once
// vt::CoinArray: the project's dense row-major 2-D array of doubles (coin arrays, candle tables,
// the backtest price matrix).
//
// As a pair's coin array (VTPair::coinarray()) it holds one row per candle, oldest row first and
// newest row last (row rows() - 1), and eight columns (names in vt::coincol):
//   0 ts          start of the candle, epoch seconds (a whole value held as a double)
//   1 price_btc   close in BTC; 1.0 for "BTC/USDT"
//   2 price_usdt  close in USDT (a coin pair: column 1 times the BTC/USDT close of that time)
//   3 volume      volume as the source gives it
//   4..7          open, high, low, close in the pair's quote currency (BTC, or USDT for BTC/USDT)
// In the bot's live grid -1.0 (vt::kMissingValue) marks a missing value in columns 1..7. Backtest
// windows are created with 0.0 and carry no missing mark; windows cut from the backtest price
// matrix fill columns 0..3 only and leave 4..7 at 0.0.
//
// Element access a(r, c) / a.at(r, c) is bounds-checked and throws std::out_of_range; negative
// indexes are errors. Rows are contiguous (row r starts at data() + r * cols()), so row(r),
// data() and eigen() give direct views; they stay valid until the array is reshaped, assigned
// or rolled.
#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vt {

// Column numbers of a coin array.
namespace coincol {
inline constexpr std::ptrdiff_t ts = 0;
inline constexpr std::ptrdiff_t price_btc = 1;
inline constexpr std::ptrdiff_t price_usdt = 2;
inline constexpr std::ptrdiff_t volume = 3;
inline constexpr std::ptrdiff_t open = 4;
inline constexpr std::ptrdiff_t high = 5;
inline constexpr std::ptrdiff_t low = 6;
inline constexpr std::ptrdiff_t close = 7;
inline constexpr std::ptrdiff_t count = 8;
}  // namespace coincol

// The mark of a missing value in a live coin array.
inline constexpr double kMissingValue = -1.0;

class CoinArray {
public:
    using Index = std::ptrdiff_t;
    using EigenArray = Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    using EigenMap = Eigen::Map<EigenArray>;
    using ConstEigenMap = Eigen::Map<const EigenArray>;

    // An array of 0 rows by 0 columns.
    CoinArray() = default;
    CoinArray(const CoinArray&) = default;
    CoinArray& operator=(const CoinArray&) = default;
    // A moved-from array is left with 0 rows by 0 columns, so its bounds checks still hold.
    CoinArray(CoinArray&& other) noexcept
        : buf_(std::move(other.buf_)),
          rows_(std::exchange(other.rows_, 0)),
          cols_(std::exchange(other.cols_, 0)),
          offset_(std::exchange(other.offset_, 0)),
          cap_rows_(std::exchange(other.cap_rows_, 0)) {
        other.buf_.clear();
    }
    CoinArray& operator=(CoinArray&& other) noexcept {
        if (this != &other) {
            buf_ = std::move(other.buf_);
            other.buf_.clear();
            rows_ = std::exchange(other.rows_, 0);
            cols_ = std::exchange(other.cols_, 0);
            offset_ = std::exchange(other.offset_, 0);
            cap_rows_ = std::exchange(other.cap_rows_, 0);
        }
        return *this;
    }
    // `rows` x `cols`, every cell `fill`. Negative sizes throw std::invalid_argument.
    CoinArray(Index rows, Index cols, double fill = 0.0) { assign(rows, cols, fill); }

    // From rows of equal length (std::invalid_argument otherwise).
    static CoinArray from_rows(const std::vector<std::vector<double>>& rows) {
        CoinArray out;
        const Index ncols = rows.empty() ? 0 : static_cast<Index>(rows.front().size());
        out.assign(static_cast<Index>(rows.size()), ncols, 0.0);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (static_cast<Index>(rows[r].size()) != ncols)
                throw std::invalid_argument("CoinArray::from_rows: rows of different length");
            std::copy(rows[r].begin(), rows[r].end(), out.row_begin(static_cast<Index>(r)));
        }
        return out;
    }
    static CoinArray from_rows(std::initializer_list<std::initializer_list<double>> rows) {
        std::vector<std::vector<double>> v;
        v.reserve(rows.size());
        for (const auto& r : rows) v.emplace_back(r);
        return from_rows(v);
    }
    // Copy of any Eigen matrix or array expression.
    template <typename Derived>
    static CoinArray from_eigen(const Eigen::DenseBase<Derived>& values) {
        CoinArray out(values.rows(), values.cols());
        out.eigen() = values.derived().array();
        return out;
    }

    // Replaces the shape and content: `rows` x `cols`, every cell `fill`. `roll_slack` spare rows
    // are reserved behind the data so that roll_up(1) later moves the rows without allocating
    // and without copying the whole array (see roll_up). Reuses the buffer when it is big enough.
    // A size whose cell count does not fit an Index throws std::length_error.
    void assign(Index rows, Index cols, double fill = 0.0, Index roll_slack = 0) {
        if (rows < 0 || cols < 0 || roll_slack < 0)
            throw std::invalid_argument("CoinArray: negative size " + std::to_string(rows) + " x " +
                                        std::to_string(cols));
        Index cap_rows = 0;
        Index cells = 0;
        if (__builtin_add_overflow(rows, roll_slack, &cap_rows) || __builtin_mul_overflow(cap_rows, cols, &cells))
            throw std::length_error("CoinArray: size " + std::to_string(rows) + " x " + std::to_string(cols) +
                                    " is too large");
        buf_.assign(static_cast<std::size_t>(cells), fill);
        rows_ = rows;
        cols_ = cols;
        offset_ = 0;
        cap_rows_ = cap_rows;
    }

    Index rows() const noexcept { return rows_; }
    Index cols() const noexcept { return cols_; }
    Index size() const noexcept { return rows_ * cols_; }
    bool empty() const noexcept { return size() == 0; }

    // Bounds-checked element access.
    double& operator()(Index r, Index c) { return buf_[flat(r, c)]; }
    double operator()(Index r, Index c) const { return buf_[flat(r, c)]; }
    double& at(Index r, Index c) { return buf_[flat(r, c)]; }
    double at(Index r, Index c) const { return buf_[flat(r, c)]; }

    // One row (bounds-checked row number).
    std::span<double> row(Index r) { return {row_begin(check_row(r)), static_cast<std::size_t>(cols_)}; }
    std::span<const double> row(Index r) const {
        return {row_begin(check_row(r)), static_cast<std::size_t>(cols_)};
    }
    // Copy of one column.
    std::vector<double> col(Index c) const {
        check_col(c);
        std::vector<double> out(static_cast<std::size_t>(rows_));
        for (Index r = 0; r < rows_; ++r) out[static_cast<std::size_t>(r)] = row_begin(r)[c];
        return out;
    }
    // Copy of rows [begin, end).
    CoinArray slice_rows(Index begin, Index end) const {
        if (begin < 0 || end < begin || end > rows_)
            throw std::out_of_range("CoinArray::slice_rows: rows " + std::to_string(begin) + " to " +
                                    std::to_string(end) + " outside an array of " + std::to_string(rows_) +
                                    " rows");
        CoinArray out(end - begin, cols_);
        if (out.size() > 0) std::copy_n(row_begin(begin), out.size(), out.data());
        return out;
    }

    // Row-major contiguous cells: rows() * cols() doubles starting at row 0.
    double* data() noexcept { return buf_.data() + offset_ * cols_; }
    const double* data() const noexcept { return buf_.data() + offset_ * cols_; }

    // Eigen view of the cells (unchecked indexing; slicing, column sums and so on).
    EigenMap eigen() { return EigenMap(data(), rows_, cols_); }
    ConstEigenMap eigen() const { return ConstEigenMap(data(), rows_, cols_); }

    void fill(double value) { std::fill_n(data(), size(), value); }

    // Moves the rows up by n with wrap-around: row r + n becomes row r and the first n rows go to
    // the end (n >= rows() wraps modulo rows()). Never allocates. roll_up(1) on an array with
    // reserved slack (assign) copies one row and moves the window start; only when the slack is
    // used up are the rows moved back to the front. An array without rows throws
    // std::out_of_range; a negative n throws std::invalid_argument.
    void roll_up(Index n) {
        if (n < 0) throw std::invalid_argument("CoinArray::roll_up: negative row count");
        if (rows_ == 0) throw std::out_of_range("CoinArray::roll_up: the array has no rows");
        n %= rows_;
        if (n == 0 || cols_ == 0) return;
        if (n == 1 && cap_rows_ > rows_) {
            if (offset_ + rows_ == cap_rows_) {
                std::memmove(buf_.data(), data(), static_cast<std::size_t>(size()) * sizeof(double));
                offset_ = 0;
            }
            std::copy_n(row_begin(0), cols_, row_begin(rows_));
            ++offset_;
            return;
        }
        std::rotate(data(), data() + n * cols_, data() + size());
    }

    // Rows reserved behind the data (assign's roll_slack) that the array has not moved into yet.
    Index spare_rows() const noexcept { return cap_rows_ - offset_ - rows_; }
    // Spare row k (0 is the row right behind the last row), to be filled before advance() takes
    // it in. std::out_of_range when there is no such spare row.
    std::span<double> spare_row(Index k) {
        if (k < 0 || k >= spare_rows())
            throw std::out_of_range("CoinArray: spare row " + std::to_string(k) + " outside " +
                                    std::to_string(spare_rows()) + " spare rows");
        return {row_begin(rows_ + k), static_cast<std::size_t>(cols_)};
    }
    // Moves the array on by one row into its spare rows: row r + 1 becomes row r and the first
    // spare row, with what it holds, becomes the last row. Copies nothing and never allocates;
    // the row that leaves the front is no longer part of the array. std::out_of_range when no
    // spare row is left or the array has no rows.
    void advance() {
        if (rows_ == 0) throw std::out_of_range("CoinArray::advance: the array has no rows");
        if (spare_rows() <= 0) throw std::out_of_range("CoinArray::advance: no spare row left");
        ++offset_;
    }

    // Same shape and the same cells (compared as doubles).
    friend bool operator==(const CoinArray& a, const CoinArray& b) {
        return a.rows_ == b.rows_ && a.cols_ == b.cols_ && std::equal(a.data(), a.data() + a.size(), b.data());
    }

private:
    Index check_row(Index r) const {
        if (r < 0 || r >= rows_)
            throw std::out_of_range("CoinArray: row " + std::to_string(r) + " outside an array of " +
                                    std::to_string(rows_) + " rows");
        return r;
    }
    void check_col(Index c) const {
        if (c < 0 || c >= cols_)
            throw std::out_of_range("CoinArray: column " + std::to_string(c) + " outside an array of " +
                                    std::to_string(cols_) + " columns");
    }
    std::size_t flat(Index r, Index c) const {
        check_row(r);
        check_col(c);
        return static_cast<std::size_t>((offset_ + r) * cols_ + c);
    }
    double* row_begin(Index r) { return buf_.data() + (offset_ + r) * cols_; }
    const double* row_begin(Index r) const { return buf_.data() + (offset_ + r) * cols_; }

    std::vector<double> buf_;
    Index rows_ = 0;
    Index cols_ = 0;
    Index offset_ = 0;    // row of buf_ that holds row 0
    Index cap_rows_ = 0;  // rows that buf_ can hold
};

}  // namespace vt
