#pragma once
// VTPair: one trading pair ("BTC/USDT" or a coin quoted in BTC) with its holding, prices, flags,
// labels and its coin array (vtpairs/coinarray.hpp): in the bot a live grid of candles, in the
// backtester a window over the backtest data.
//
// Attributes are read through const accessors named like them (pair.allowbuy(),
// pair.coinarraysize(), pair.coinarray()(r, c)); they change only through the operations below.
// Errors are ordinary std::exception subclasses, except checkmissingcandles' DiffPeriodsException
// (vthelper). Console output is gated by the debug level of all pairs (setdebug).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vtpairs/coinarray.hpp"

namespace vt {

// Read-only view over a list of candle rows, whatever container holds them: rows of doubles
// (std::vector<std::vector<double>>, std::vector<std::array<double, N>>), the rows of a
// CoinArray (such as getlastbtccandles' result). The list must outlive the view.
// at(i, j) is field j of row i; a row or field that is not there throws std::out_of_range.
class CandleRows {
public:
    CandleRows(const std::vector<std::vector<double>>& rows);
    CandleRows(const CoinArray& rows);
    template <std::size_t N>
    CandleRows(const std::vector<std::array<double, N>>& rows)
        : list_(&rows), rows_(rows.size()), field_(&array_field<N>), width_(&array_width<N>) {}

    std::size_t size() const noexcept { return rows_; }
    bool empty() const noexcept { return rows_ == 0; }
    // Number of fields of row i.
    std::size_t row_size(std::size_t i) const;
    double at(std::size_t i, std::size_t j) const;

private:
    using FieldFn = double (*)(const void*, std::size_t, std::size_t);
    using WidthFn = std::size_t (*)(const void*, std::size_t);
    template <std::size_t N>
    static double array_field(const void* list, std::size_t i, std::size_t j) {
        return (*static_cast<const std::vector<std::array<double, N>>*>(list))[i][j];
    }
    template <std::size_t N>
    static std::size_t array_width(const void*, std::size_t) { return N; }

    const void* list_;
    std::size_t rows_;
    FieldFn field_;
    WidthFn width_;
};

// Candle rows whose fields may be missing (null), as the bulk initialisation takes them.
using NullableCandleRows = std::vector<std::vector<std::optional<double>>>;

// Coin data record: ordered object {"pairname", "ath", "buyprice", "buyinfo", "sellinfo"}.
using CoinDataRecord = nlohmann::ordered_json;

class VTPair {
public:
    // `myname` the pair symbol, `len_max` the rows of the initial all-zero array (negative:
    // std::invalid_argument); `pairdict` is accepted and not used (the markets, or nothing).
    template <typename PairDict>
    VTPair(std::string myname, std::int64_t len_max, const PairDict& /*pairdict*/)
        : VTPair(std::move(myname), len_max) {}
    VTPair(std::string myname, std::int64_t len_max, const nlohmann::json& /*pairdict*/)
        : VTPair(std::move(myname), len_max) {}

    // ---- Debug level of all pairs of the process (0 at start). ----
    static void setdebug(std::int64_t debug);
    static void setdebug(int debug) { setdebug(static_cast<std::int64_t>(debug)); }
    static void setdebug(double debug);           // truncated toward zero
    static void setdebug(const std::string& debug);  // strict whole number text
    static void setdebug(const char* debug) { setdebug(std::string(debug)); }
    static int getdebug();

    // ---- Accessors ----
    const std::string& getname() const { return name_; }
    const std::string& getpairname() const { return name_; }
    const std::string& getcoinname() const { return coinname_; }
    double getamount() const { return coinamount_; }
    void setamount(double newamount);
    double getamount_ori() const { return coinamount_ori_; }
    double getbuyprice() const { return buyprice_; }
    void setbuyprice(double buyprice);
    double getbuyprice_tp() const { return buyprice_tp_; }
    void setbuyprice_tp(double buyprice_tp) { buyprice_tp_ = buyprice_tp; }
    double getath() const { return ath_; }
    void setath(double newath);
    void clearath() { ath_ = 0.0; }
    void setbuyinfo(std::string s_info) { buyinfo_ = std::move(s_info); }
    void setsellinfo(std::string s_info) { sellinfo_ = std::move(s_info); }
    std::pair<std::string, std::string> getbuysellinfo() const { return {buyinfo_, sellinfo_}; }
    void setbuyrange(int market_range) { buy_range_ = market_range; }
    int getbuyrange() const { return buy_range_; }
    void setbuystrat(std::string strat) { buy_strat_ = std::move(strat); }
    const std::string& getbuystrat() const { return buy_strat_; }
    void setdonttrade(bool flag) { donttrade_ = flag; }
    bool getdonttrade() const { return donttrade_; }

    // The coin data record (a new object, keys in the order above).
    CoinDataRecord getpairdata() const;
    // Takes "ath", "buyprice" (numbers or decimal texts), "buyinfo", "sellinfo" (texts) where
    // present, in that order; other keys are ignored. A value that does not fit throws at its
    // key; the keys taken before it keep their new values.
    void setpairdata(const CoinDataRecord& coindata);

    // Resets medians, newestindex, flags, the grid and the labels and drops the coin array
    // (coinarraysize keeps its value; the array readers throw until a new array is built). The
    // array's memory is kept for the next array, so a backtest run that builds and drops its
    // arrays again and again allocates only while they grow.
    void clear();

    // ---- Attributes, read-only ----
    const std::string& name() const { return name_; }
    const std::string& coinname() const { return coinname_; }
    double coinamount() const { return coinamount_; }
    double coinamount_ori() const { return coinamount_ori_; }
    double buyprice() const { return buyprice_; }
    double buyprice_tp() const { return buyprice_tp_; }
    double ath() const { return ath_; }
    double medianvolume() const { return medianvolume_; }
    double medianprice() const { return medianprice_; }
    std::int64_t period() const { return period_; }
    std::int64_t ts_start() const { return ts_start_; }
    std::int64_t ts_end() const { return ts_end_; }
    std::int64_t newestindex() const { return newestindex_; }
    bool allowbuy() const { return allowbuy_; }
    bool donttrade() const { return donttrade_; }
    std::int64_t coinarraysize() const { return coinarraysize_; }
    // False after clear() until a new array is built.
    bool has_coinarray() const { return has_coinarray_; }
    // The coin array; std::logic_error when clear() dropped it.
    const CoinArray& coinarray() const;
    double newtrend() const { return newtrend_; }
    double newr2() const { return newr2_; }
    double newlen() const { return newlen_; }
    const std::string& buyinfo() const { return buyinfo_; }
    const std::string& sellinfo() const { return sellinfo_; }
    const std::string& buy_strat() const { return buy_strat_; }
    int buy_range() const { return buy_range_; }

    // ---- Coin array readers ----
    // (time stamp of the last row, price in BTC, price in USDT); (0, 0.0, 0.0) when
    // coinarraysize <= 0.
    std::tuple<std::int64_t, double, double> getlastprices() const;
    // The last n rows (n = candlecount, or all rows for 0 or a count above coinarraysize), as a
    // new array with columns ts, price_btc, price_usdt, volume. Negative count: invalid_argument.
    CoinArray getlastcandles(std::int64_t candlecount) const;
    // The same rows written into `out`, whose storage is reused when it is large enough.
    void getlastcandles(std::int64_t candlecount, CoinArray& out) const;
    // The same rows as candle rows: ts, open, high, low, close, volume.
    CoinArray getlastbtccandles(std::int64_t candlecount) const;
    // (ts, price_btc, its change over candlecount rows, price_usdt, its change) at newestindex.
    // A reference row before row 0 throws std::out_of_range.
    std::tuple<double, double, double, double, double> getpricediff(std::int64_t candlecount) const;

    // ---- Live candle grid ----
    // New grid of trunc((ts_to - ts_from) / period) rows: column 0 the row's time stamp, -1.0
    // elsewhere. period <= 0 or ts_to < ts_from: std::invalid_argument.
    void createpricesarray(std::int64_t ts_from, std::int64_t ts_to, std::int64_t period);
    // Moves the grid forward by whole periods towards the end `ts_end` (never backward).
    void shiftcoinarray(std::int64_t ts_end);
    // Moves the grid to end one period after the last row, then writes every row on the grid
    // (fields: ts, open, high, low, close, volume, ...). An empty list: std::out_of_range.
    void addcandledata(const CandleRows& altdata);
    // Fills the price in USDT from BTC/USDT candle rows; never moves the grid.
    void addbtccandledata(const CandleRows& btcdata);

    // ---- Missing-candle detection ----
    // Ranges (from, to exclusive) of the window [ts_from, ts_to) the array cannot supply yet.
    // `period` differing from the grid's: DiffPeriodsException.
    std::vector<std::pair<std::int64_t, std::int64_t>> checkmissingcandles(std::int64_t period,
                                                                           std::int64_t ts_from,
                                                                           std::int64_t ts_to) const;

    // ---- Median volume and price test (switches allowbuy) ----
    void checkmedians(double medianvolume, double medianprice, std::int64_t period);

    // ---- Backtest windows over the price matrix ----
    // Window of matrix rows [startidx, endidx), columns ts, price_btc, price_usdt, volume.
    void setbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const CoinArray& allcoinsarray,
                           std::int64_t startidx, std::int64_t endidx);
    // Moves the window on by one row and fills row endidx - 1 - startidx from matrix row
    // endidx - 1. Does not allocate.
    void rollbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const CoinArray& allcoinsarray,
                            std::int64_t startidx, std::int64_t endidx);
    // The window of setbacktestprices, with the rows of matrix rows endidx to lastidx - 1 (endidx
    // <= lastidx <= the matrix's rows, else std::out_of_range) prepared behind it, so that a
    // backtest run can move it on with nextbacktestprices up to lastidx.
    void setbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const CoinArray& allcoinsarray,
                           std::int64_t startidx, std::int64_t endidx, std::int64_t lastidx);
    // Moves a window prepared by the six-argument setbacktestprices on by one row, to matrix
    // rows [startidx, endidx): bit for bit the window, and the debug lines, of
    // rollbacktestprices(btcidx, coinidx, allcoinsarray, startidx, endidx), but nothing is
    // copied or computed: the next prepared row becomes the last row. (startidx, endidx) must be
    // the current window one row on (std::invalid_argument) with a prepared row left
    // (std::out_of_range); any other change of the coin array ends the preparation
    // (std::logic_error).
    void nextbacktestprices(std::int64_t startidx, std::int64_t endidx);

    // ---- Bulk initialisation ----
    // Fills the existing array row by row (missing open/high/low/close become 0.0, also in the
    // given lists). Fewer candles than rows: two error lines and clear(); more: out_of_range.
    void initprices(NullableCandleRows& candles, NullableCandleRows& btccandles);

    // ---- Full-candle backtest windows ----
    // btcdata and candledata rows: ts, close, volume; candledata_btc rows: ts, open, high, low,
    // close, volume. Window of list positions [startidx, endidx), all eight columns.
    void setfullbacktestprices(const CandleRows& btcdata, const CandleRows& candledata,
                               const CandleRows& candledata_btc, std::int64_t startidx, std::int64_t endidx);
    // Moves such a window on by one position (btcidx is not used).
    void rollfullbacktestprices(std::int64_t btcidx, const CandleRows& btcdata, const CandleRows& candledata,
                                const CandleRows& candledata_btc, std::int64_t startidx, std::int64_t endidx);

private:
    VTPair(std::string myname, std::int64_t len_max);
    void require_array(const char* what) const;
    void require_grid(const char* what) const;
    void print_dump() const;
    void end_prepared() { window_end_ = prepared_end_ = -1; }
    void fill_full_row(std::int64_t row, std::int64_t pos, bool is_btc, const CandleRows& btcdata,
                       const CandleRows& candledata, const CandleRows& candledata_btc);

    std::string name_;
    std::string coinname_;
    double coinamount_ = 0.0;
    double coinamount_ori_ = 0.0;
    double buyprice_ = 0.0;
    double buyprice_tp_ = 0.0;
    double ath_ = 0.0;
    double medianvolume_ = 0.0;
    double medianprice_ = 0.0;
    std::int64_t period_ = -1;
    std::int64_t ts_start_ = -1;
    std::int64_t ts_end_ = -1;
    std::int64_t newestindex_ = -1;
    bool allowbuy_ = true;
    bool donttrade_ = false;
    std::int64_t coinarraysize_ = 0;
    CoinArray coinarray_;
    bool has_coinarray_ = true;
    // A prepared backtest window (nextbacktestprices): the matrix row after the window and the
    // matrix row after the last prepared row; both -1 when the coin array is no such window.
    std::int64_t window_end_ = -1;
    std::int64_t prepared_end_ = -1;
    double newtrend_ = 0.0;
    double newr2_ = 0.0;
    double newlen_ = 0.0;
    std::string buyinfo_;
    std::string sellinfo_;
    std::string buy_strat_;
    int buy_range_ = -99;
};

}  // namespace vt
