#pragma once
// The backtest price matrix: one table of prices for a whole backtest program run, one row per
// candle step of the backtest window, laid out as one contiguous row-major block of doubles.
//
//   column 0        time stamp of the row, epoch seconds (a whole value)
//   column 3k + 1   coin k's close in BTC (1.0 for BTC/USDT, coin 0)
//   column 3k + 2   coin k's close in USDT (for k >= 1: its close in BTC times column 2)
//   column 3k + 3   coin k's volume in its quote currency
//
// Coin k is the pair at position k of the run's pair list, BTC/USDT first. Cells that nothing
// fills stay 0.0 (among them all three columns of a coin whose closes fail the plausibility
// tests). Once filled the matrix is only read: const access has no side effects, so any number
// of threads may read one matrix at a time. Row views and column views point into the block
// (no copies) and stay valid as long as the matrix is neither assigned nor destroyed.
#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <string>

#include "vtbacktest/candles.hpp"
#include "vtpairs/coinarray.hpp"

namespace vt {

class PriceMatrix {
public:
    using Index = CoinArray::Index;
    // A strided view of one column.
    using ColumnView = Eigen::Map<const Eigen::VectorXd, 0, Eigen::InnerStride<>>;

    static constexpr Index col_ts = 0;
    static constexpr Index col_btc(Index k) { return 3 * k + 1; }
    static constexpr Index col_usdt(Index k) { return 3 * k + 2; }
    static constexpr Index col_volume(Index k) { return 3 * k + 3; }

    // No rows, no coins.
    PriceMatrix() = default;
    // `arraysize` rows and 1 + 3 × `coins` columns, every cell 0.0. Negative sizes throw
    // std::invalid_argument.
    PriceMatrix(Index arraysize, Index coins);

    Index rows() const noexcept { return cells_.rows(); }
    Index cols() const noexcept { return cells_.cols(); }
    Index coins() const noexcept { return cells_.cols() > 0 ? (cells_.cols() - 1) / 3 : 0; }

    // Bounds-checked cells (std::out_of_range outside the matrix).
    double operator()(Index r, Index c) const { return cells_(r, c); }
    double& operator()(Index r, Index c) { return cells_(r, c); }
    double timestamp(Index r) const { return cells_(r, col_ts); }
    double close_btc(Index r, Index k) const { return cells_(r, coin_col(k, 1)); }
    double close_usdt(Index r, Index k) const { return cells_(r, coin_col(k, 2)); }
    double volume(Index r, Index k) const { return cells_(r, coin_col(k, 3)); }

    // Row r (bounds-checked).
    std::span<const double> row(Index r) const { return cells_.row(r); }
    // Column c (bounds-checked).
    ColumnView column(Index c) const;

    // The cells as the project's 2-D array, as the pairs' backtest windows read them.
    const CoinArray& array() const noexcept { return cells_; }

private:
    Index coin_col(Index k, Index offset) const;

    CoinArray cells_;
};

// Rows of the matrix for the test intervals from `maxstartdate` to `maxenddate` (epoch
// seconds) with a look-back of `lenmax` candles of `period_secs` seconds:
// trunc((maxenddate - (maxstartdate - lenmax × period_secs)) / period_secs) + 1.
std::int64_t vt_arraysize(double maxstartdate, double maxenddate, std::int64_t lenmax, std::int64_t period_secs);

// The rows of a price matrix of `arraysize` rows that every pair must fill with its candles: all
// but the last. The last row is the end of the latest test interval: no step reads it (a run
// steps the rows before its end row), only the run's closing row is stamped with its time, its
// price taken from the last candle before it where BTC/USDT has none. A matrix of one row needs
// that row.
std::int64_t vt_neededrows(std::int64_t arraysize);

// Sets column 0 of rows 0 to arraysize - 1 to startdate + r × period_secs. Throws
// std::out_of_range, writing nothing, when the matrix has fewer rows.
void vt_createtimestamps(PriceMatrix& coinprices, double startdate, std::int64_t arraysize, std::int64_t period_secs);

// Tests the closes of coin group `i` (0: BTC/USDT, the bridge to USDT, added before any other
// coin) and writes its three columns from `data` (time stamp, close, volume; row j to matrix row
// j). A coin is discarded, its columns left at 0.0, when its rows are not the matrix's time
// stamps one by one (a candle missing, repeated, out of order or off the grid: one error line
// names the first; the matrix's last row may lack its candle, see vt_neededrows, and then keeps
// 0.0 in the coin's columns), or when its closes jump by more than a factor of 5 between two
// rows, fall to 0 after a close above 0, or are not finite numbers. Prints its checks and
// results and returns whether the coin was written. A coin group outside the matrix throws
// std::out_of_range.
bool vt_addprices(PriceMatrix& coinprices, const std::string& pairname, std::int64_t i, const CandleCloseRows& data);
// The same where the coin must hold only the `needed` rows of the matrix (those that the test
// intervals' steps and look-backs read): a row that holds no candle (vt_padcandles) keeps 0.0 in
// the coin's columns, and the closes on either side of it are not compared. `why`, when given,
// receives the reason of a discard.
bool vt_addprices(PriceMatrix& coinprices, const std::string& pairname, std::int64_t i, const CandleCloseRows& data,
                  const NeededRows& needed, std::string* why = nullptr);

}  // namespace vt
