/*
 * Keeps one trading pair's record and its price array, whose coincol columns hold time stamp, BTC
 * price, USDT price, volume, open, high, low and close. Live data goes through a candle grid:
 * createpricesarray lays out time stamps with missing values, addcandledata shifts the grid up to
 * its newest candle and writes the coin's prices, and addbtccandledata then derives USDT prices,
 * so it needs the coin rows first. Backtests instead take windows from a price matrix (set, roll,
 * or a prepared window moved by nextbacktestprices) or from candle lists. has_coinarray_ and the
 * prepared-window marks decide which calls are allowed, and one debug level serves every pair.
 */
#include "vtpairs/vtpair.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/log/log.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vthelper/vthelper.hpp"

namespace vt {

namespace {

// The debug level of every VTPair in the process. Relaxed atomic access is used because no other
// data is handed over through this value.
std::atomic<int> dbg_module{0};

int dbg() { return dbg_module.load(std::memory_order_relaxed); }

// Writes one line to the console; flush_console ends a block of debug lines.
void say(const std::string& line) { console() << line << '\n'; }
void flush_console() { console().flush(); }

// The one pair whose BTC price is 1.0 and whose USDT price is read directly. Every other pair
// multiplies its BTC price by BTC's USDT price.
const std::string kBtcPair = "BTC/USDT";

// A double cut toward zero to a whole number; what does not fit is an error.
std::int64_t whole(double value, const char* what) {
    // 2^63 as a double; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    // NaN, infinities and values outside the int64 range throw instead of reaching a cast with no
    // defined result. For example, 4.9 gives 4 and -2.7 gives -2.
    if (!std::isfinite(value) || value >= kLimit || value < -kLimit)
        throw std::invalid_argument(vt::format("{} is not a whole number in range: {}", what, vt::repr(value)));
    return static_cast<std::int64_t>(std::trunc(value));
}

// a / b divided as real numbers and truncated toward zero.
std::int64_t trunc_div(std::int64_t a, std::int64_t b) {
    // Divides in doubles and then cuts toward zero: 90 / 60 gives 1 and -90 / 60 gives -1. A zero
    // divisor gives an infinity or NaN, which whole refuses.
    return whole(static_cast<double>(a) / static_cast<double>(b), "quotient");
}

// (to - from) / period as real numbers, truncated toward zero.
std::int64_t span_periods(std::int64_t to, std::int64_t from, std::int64_t period) {
    std::int64_t diff;
    // For example, (1200 - 600) / 60 gives 10 periods. A difference outside int64 throws before
    // the division.
    if (__builtin_sub_overflow(to, from, &diff)) throw std::overflow_error("time stamp arithmetic overflows");
    return trunc_div(diff, period);
}

std::int64_t checked_add(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) throw std::overflow_error("time stamp arithmetic overflows");
    return out;
}
std::int64_t checked_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out)) throw std::overflow_error("time stamp arithmetic overflows");
    return out;
}

// Spare rows kept behind a backtest window so that moving it by one row neither allocates nor
// copies the whole window (see CoinArray::roll_up).
CoinArray::Index roll_slack(std::int64_t rows) {
    // For example, 11 rows get 64 spare rows, 500 get 500, and 10000 get 4096. An empty window
    // gets none.
    if (rows <= 0) return 0;
    return std::clamp<CoinArray::Index>(rows, 64, 4096);
}

// Shows a candle row as [a, b, ...] with each field in repr form, for the level-7 debug output.
std::string row_text(const CandleRows& rows, std::size_t i) {
    std::string out = "[";
    for (std::size_t j = 0; j < rows.row_size(i); ++j) {
        if (j) out += ", ";
        out += vt::repr(rows.at(i, j));
    }
    return out + "]";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CandleRows

namespace {
// These four adapters let CandleRows read nested vectors or a CoinArray through one pair of
// function pointers. They do no bounds checks; CandleRows::row_size and at do those first.
double nested_field(const void* list, std::size_t i, std::size_t j) {
    return (*static_cast<const std::vector<std::vector<double>>*>(list))[i][j];
}
std::size_t nested_width(const void* list, std::size_t i) {
    return (*static_cast<const std::vector<std::vector<double>>*>(list))[i].size();
}
double coinarray_field(const void* list, std::size_t i, std::size_t j) {
    return (*static_cast<const CoinArray*>(list))(static_cast<CoinArray::Index>(i), static_cast<CoinArray::Index>(j));
}
// A CoinArray has one width for all of its rows.
std::size_t coinarray_width(const void* list, std::size_t) {
    return static_cast<std::size_t>(static_cast<const CoinArray*>(list)->cols());
}
}  // namespace

// The view stores a pointer to the list, so the list must outlive the CandleRows. The row count is
// fixed at construction.
CandleRows::CandleRows(const std::vector<std::vector<double>>& rows)
    : list_(&rows), rows_(rows.size()), field_(&nested_field), width_(&nested_width) {}

CandleRows::CandleRows(const CoinArray& rows)
    : list_(&rows), rows_(static_cast<std::size_t>(rows.rows())), field_(&coinarray_field), width_(&coinarray_width) {}

std::size_t CandleRows::row_size(std::size_t i) const {
    // Every access passes through this row check.
    if (i >= rows_)
        throw std::out_of_range(vt::format("candle list of {} rows has no row {}", rows_, i));
    return width_(list_, i);
}

double CandleRows::at(std::size_t i, std::size_t j) const {
    // Checks the row through row_size and then the field, so a short row throws out_of_range
    // instead of being read past its end.
    if (j >= row_size(i))
        throw std::out_of_range(vt::format("candle row {} has no field {}", i, j));
    return field_(list_, i, j);
}

// ---------------------------------------------------------------------------------------------
// Pair record

VTPair::VTPair(std::string myname, std::int64_t len_max) : name_(std::move(myname)) {
    // The coin name is the pair name without a /USDT or /BTC suffix: ETH/BTC gives ETH, while XYZ
    // and ABC/EUR stay whole.
    if (name_.ends_with("/USDT"))
        coinname_ = name_.substr(0, name_.size() - 5);
    else if (name_.ends_with("/BTC"))
        coinname_ = name_.substr(0, name_.size() - 4);
    else
        coinname_ = name_;
    // Checked before any array is built.
    if (len_max < 0)
        throw std::invalid_argument(vt::format("VTPair {}: negative array length {}", name_, len_max));
    coinarraysize_ = len_max;
    // A zero-filled array of the asked rows, which is not yet a grid; createpricesarray lays one
    // out.
    coinarray_ = CoinArray(len_max, coincol::count, 0.0);
}

void VTPair::setdebug(std::int64_t debug) {
    // The level is stored as an int, so wider values are refused and the old level stays.
    if (debug < std::numeric_limits<int>::min() || debug > std::numeric_limits<int>::max())
        throw std::out_of_range(vt::format("debug level {} out of range", debug));
    dbg_module.store(static_cast<int>(debug), std::memory_order_relaxed);
}

// The double is cut toward zero first: 4.9 gives 4, -2.7 gives -2, and NaN throws in whole.
void VTPair::setdebug(double debug) { setdebug(whole(debug, "debug level")); }

// The text must parse as an integer. A parse failure throws before the level changes.
void VTPair::setdebug(const std::string& debug) { setdebug(vt::parse_int(debug)); }

int VTPair::getdebug() { return dbg(); }

void VTPair::setamount(double newamount) {
    // coinamount_ori_ is the highest amount since the last zero: amounts 5, 3, 0, 2, -1 leave it
    // at 5, 5, 0, 2, 2.
    coinamount_ = newamount;
    if (newamount == 0.0)
        coinamount_ori_ = 0.0;
    else if (newamount > coinamount_ori_)
        coinamount_ori_ = newamount;
}

void VTPair::setbuyprice(double buyprice) {
    // The all-time high never stays below a buy price. A lower buy price, 0 included, leaves it as
    // it is.
    buyprice_ = buyprice;
    if (buyprice > ath_) ath_ = buyprice;
}

void VTPair::setath(double newath) {
    // This only raises the mark. clearath lowers it, and setpairdata overwrites it directly.
    if (newath > ath_) ath_ = newath;
}

CoinDataRecord VTPair::getpairdata() const {
    // An object filled key by key; the tests show it dumps its keys in this order.
    CoinDataRecord record = CoinDataRecord::object();
    record["pairname"] = name_;
    record["ath"] = ath_;
    record["buyprice"] = buyprice_;
    record["buyinfo"] = buyinfo_;
    record["sellinfo"] = sellinfo_;
    return record;
}

void VTPair::setpairdata(const CoinDataRecord& coindata) {
    // Anything but a dictionary is refused before a key is read.
    if (!coindata.is_object())
        throw std::invalid_argument(vt::format("setpairdata() for {}: the coin data is no dictionary", name_));
    // Numbers are taken as they are and texts are parsed as numbers. Anything else, booleans
    // included, throws invalid_argument naming the key.
    auto number = [this](const CoinDataRecord& value, const char* key) {
        if (value.is_number()) return value.get<double>();
        if (value.is_string()) return vt::parse_double(value.get<std::string>());
        throw std::invalid_argument(vt::format("setpairdata() for {}: \"{}\" is not a number", name_, key));
    };
    auto text = [this](const CoinDataRecord& value, const char* key) {
        if (!value.is_string())
            throw std::invalid_argument(vt::format("setpairdata() for {}: \"{}\" is not a text", name_, key));
        return value.get<std::string>();
    };
    // Keys are applied in this fixed order, whatever the record's order, and each is stored before
    // the next is read, so a failure keeps the keys before it. ath is set directly and can fall,
    // and buyprice does not raise it. pairname and unknown keys are ignored.
    if (auto it = coindata.find("ath"); it != coindata.end()) ath_ = number(*it, "ath");
    if (auto it = coindata.find("buyprice"); it != coindata.end()) buyprice_ = number(*it, "buyprice");
    if (auto it = coindata.find("buyinfo"); it != coindata.end()) buyinfo_ = text(*it, "buyinfo");
    if (auto it = coindata.find("sellinfo"); it != coindata.end()) sellinfo_ = text(*it, "sellinfo");
}

void VTPair::clear() {
    // Keeps the holdings, the buy price, ath, the buy range and coinarraysize_. Drops the array
    // and the grid, turns buying and the no-trade flag off, and ends any prepared window.
    medianvolume_ = 0.0;
    medianprice_ = 0.0;
    newestindex_ = -1;
    allowbuy_ = false;
    donttrade_ = false;
    // The emptied array together with has_coinarray_ false makes every reader that calls
    // require_array throw logic_error instead of reading a stale window.
    coinarray_.assign(0, 0);
    has_coinarray_ = false;
    end_prepared();
    period_ = -1;
    ts_start_ = -1;
    ts_end_ = -1;
    buyinfo_.clear();
    sellinfo_.clear();
}

const CoinArray& VTPair::coinarray() const {
    require_array("coinarray");
    return coinarray_;
}

// Guards readers and writers against the array that clear dropped.
void VTPair::require_array(const char* what) const {
    if (!has_coinarray_)
        throw std::logic_error(vt::format("{}() for {}: the pair has no coin array (cleared)", what, name_));
}

void VTPair::require_grid(const char* what) const {
    require_array(what);
    // Only createpricesarray sets a positive period, and clear sets it back to -1. A pair without
    // a laid-out grid cannot take candles.
    if (period_ <= 0)
        throw std::logic_error(vt::format("{}() for {}: no candle grid laid out (period {})", what, name_, period_));
}

// Prints only the first three columns: time stamp, BTC price and USDT price.
void VTPair::print_dump() const {
    for (CoinArray::Index r = 0; r < coinarray_.rows(); ++r)
        say(vt::format("    [{}, {}, {}]", vt::repr(coinarray_(r, 0)), vt::repr(coinarray_(r, 1)),
                       vt::repr(coinarray_(r, 2))));
}

// ---------------------------------------------------------------------------------------------
// Coin array readers

std::tuple<std::int64_t, double, double> VTPair::getlastprices() const {
    // With a size of 0 this returns the zero triple, even on a cleared pair. Otherwise it reads
    // the array's last row, not newestindex_, so a fresh pair's zero array also gives (0, 0.0,
    // 0.0).
    if (coinarraysize_ <= 0) return {0, 0.0, 0.0};
    require_array("getlastprices");
    const CoinArray::Index r = coinarray_.rows() - 1;
    // The time stamp is cut to a whole number, and a non-finite one throws.
    return {whole(coinarray_(r, coincol::ts), "time stamp"), coinarray_(r, coincol::price_btc),
            coinarray_(r, coincol::price_usdt)};
}

namespace {
// Copies the chosen columns of the last rows into out. A count of 0, or one above coinarraysize_,
// means coinarraysize_ rows, counted back from the array's last row. With 10 rows a count of 3
// copies rows 7 to 9.
void last_rows(const CoinArray& array, std::int64_t coinarraysize, std::int64_t candlecount,
               std::initializer_list<CoinArray::Index> columns, const std::string& name, const char* what,
               CoinArray& out) {
    if (candlecount < 0)
        throw std::invalid_argument(vt::format("{}() for {}: negative candle count {}", what, name, candlecount));
    std::int64_t n = candlecount;
    if (candlecount > coinarraysize || candlecount == 0) n = coinarraysize;
    const CoinArray::Index first = array.rows() - n;
    // This happens only when coinarraysize_ exceeds the rows the array holds.
    if (first < 0)
        throw std::out_of_range(vt::format("{}() for {}: {} rows asked of an array of {} rows", what, name, n,
                                           array.rows()));
    // out is reshaped to n rows by the number of asked columns and filled field by field, so later
    // changes to it leave the pair's array alone.
    out.assign(n, static_cast<CoinArray::Index>(columns.size()));
    for (CoinArray::Index r = 0; r < n; ++r) {
        const auto src = array.row(first + r);
        CoinArray::Index c = 0;
        for (CoinArray::Index col : columns) out(r, c++) = src[static_cast<std::size_t>(col)];
    }
}
}  // namespace

CoinArray VTPair::getlastcandles(std::int64_t candlecount) const {
    CoinArray out;
    // The four-column form: ts, BTC price, USDT price, volume.
    getlastcandles(candlecount, out);
    return out;
}

// Writes into an array the caller passes instead of returning a new one.
void VTPair::getlastcandles(std::int64_t candlecount, CoinArray& out) const {
    require_array("getlastcandles");
    last_rows(coinarray_, coinarraysize_, candlecount,
              {coincol::ts, coincol::price_btc, coincol::price_usdt, coincol::volume}, name_, "getlastcandles", out);
}

CoinArray VTPair::getlastbtccandles(std::int64_t candlecount) const {
    // Six columns in candle order: ts, open, high, low, close, volume. Column 1 is the open, not
    // the BTC price.
    require_array("getlastbtccandles");
    CoinArray out;
    last_rows(coinarray_, coinarraysize_, candlecount,
              {coincol::ts, coincol::open, coincol::high, coincol::low, coincol::close, coincol::volume}, name_,
              "getlastbtccandles", out);
    return out;
}

std::tuple<double, double, double, double, double> VTPair::getpricediff(std::int64_t candlecount) const {
    require_array("getpricediff");
    if (candlecount < 0)
        throw std::invalid_argument(vt::format("getpricediff() for {}: negative candle count {}", name_, candlecount));
    // Counts above the size are cut to it. For a full window whose newest row is size - 1, they
    // reach row -1 and throw.
    if (candlecount > coinarraysize_) candlecount = coinarraysize_;
    // Compares newestindex_ with the row candlecount before it; newest 9 with count 4 uses rows 9
    // and 5. A new pair's newest index of -1 fails here.
    const std::int64_t r = newestindex_;
    const std::int64_t s = r - candlecount;
    if (r < 0 || r >= coinarray_.rows() || s < 0)
        throw std::out_of_range(vt::format("getpricediff() for {}: rows {} and {} outside an array of {} rows", name_,
                                           r, s, coinarray_.rows()));
    const double btc = coinarray_(r, coincol::price_btc);
    const double usdt = coinarray_(r, coincol::price_usdt);
    // Returns ts, the BTC price and its change, and the USDT price and its change. A count of 0
    // gives changes of 0.
    return {coinarray_(r, coincol::ts), btc, btc - coinarray_(s, coincol::price_btc), usdt,
            usdt - coinarray_(s, coincol::price_usdt)};
}

// ---------------------------------------------------------------------------------------------
// Live candle grid

void VTPair::createpricesarray(std::int64_t ts_from, std::int64_t ts_to, std::int64_t period) {
    // This debug line comes before the checks, so a refused call can still print it.
    if (dbg() >= 4) say(vt::format("\ncreatepricesarray() for {} from {} to {}", getpairname(), ts_from, ts_to));
    if (period <= 0)
        throw std::invalid_argument(
            vt::format("createpricesarray() for {}: candle period {} is not positive", name_, period));
    if (ts_to < ts_from)
        throw std::invalid_argument(
            vt::format("createpricesarray() for {}: end {} lies before start {}", name_, ts_to, ts_from));
    // Rows cover [ts_from, ts_to) in whole periods, cut toward zero. 600 to 840 by 60 gives four
    // rows, and so does 600 to 870, with ts_end_ still 870.
    const std::int64_t rows = span_periods(ts_to, ts_from, period);
    // Every field but the time stamp starts as kMissingValue, which lets addcandledata,
    // addbtccandledata and checkmissingcandles tell which candles arrived.
    CoinArray grid(rows, coincol::count, kMissingValue);
    for (std::int64_t i = 0; i < rows; ++i) grid(i, coincol::ts) = static_cast<double>(ts_from + i * period);

    // State changes only after every check and the new grid have succeeded, so a refused call
    // leaves the old array.
    ts_start_ = ts_from;
    ts_end_ = ts_to;
    period_ = period;
    coinarraysize_ = rows;
    coinarray_ = std::move(grid);
    has_coinarray_ = true;
    // Replacing the array ends any prepared window, and the newest row is the grid's last.
    end_prepared();
    newestindex_ = rows - 1;
    if (dbg() >= 4) {
        say(vt::format("createpricesarray() - finished creating array for {} candles", coinarraysize_));
        flush_console();
    }
}

void VTPair::shiftcoinarray(std::int64_t ts_end) {
    if (dbg() >= 4) say(vt::format("    shiftcoinarray(): old {}, new {}", ts_end_, ts_end));
    // An end that is not later needs no shift. This return comes before require_grid, so it also
    // happens on a pair without a grid.
    if (ts_end <= ts_end_) {
        if (dbg() >= 6) say("    -> no shift neccessary.");
        return;
    }
    require_grid("shiftcoinarray");
    // The number of periods the grid moves; 840 to 960 by 60 gives 2.
    const std::int64_t n = span_periods(ts_end, ts_end_, period_);
    if (dbg() >= 4) say(vt::format("    shiftcoinarray(): old {}, new {} - diff {}", ts_end_, ts_end, n));
    if (dbg() >= 7) {
        say("    before shifting:");
        print_dump();
    }
    const std::int64_t rows = coinarray_.rows();
    if (rows == 0)
        throw std::out_of_range(vt::format("shiftcoinarray() for {}: the grid has no rows to move", name_));
    // Overflowing time stamps throw before anything moves.
    const std::int64_t move = checked_mul(n, period_);
    const std::int64_t new_start = checked_add(ts_start_, move);
    const std::int64_t new_end = checked_add(ts_end_, move);
    // The kept rows are rotated to the top. n % rows keeps the rotation inside the array, and when
    // n is at least rows, every row is renewed below anyway.
    coinarray_.roll_up(n % rows);
    end_prepared();
    ts_start_ = new_start;
    ts_end_ = new_end;
    // Renewed rows keep the grid: row r holds ts_start + r * period.
    for (std::int64_t r = rows - std::min(n, rows); r < rows; ++r) {
        auto row = coinarray_.row(r);
        row[coincol::ts] = static_cast<double>(ts_start_ + r * period_);
        std::fill(row.begin() + 1, row.end(), kMissingValue);
    }
    if (dbg() >= 7) {
        say("    after shifting:");
        print_dump();
    }
}

void VTPair::addcandledata(const CandleRows& altdata) {
    require_grid("addcandledata");
    if (dbg() >= 4) {
        say(vt::format("addcandledata() for {}", getpairname()));
        if (coinarray_.rows() > 0)
            say(vt::format("  array range from {} to {}", whole(coinarray_(0, coincol::ts), "time stamp"),
                           whole(coinarray_(coinarray_.rows() - 1, coincol::ts), "time stamp")));
        else
            say("  array range from - to - (no rows)");
    }
    // An empty list is refused before any change, since its last time stamp is needed.
    if (altdata.empty())
        throw std::out_of_range(vt::format("addcandledata() for {}: empty candle list", name_));
    // The list's last row is taken as its newest. The grid shifts so that this candle's row
    // exists, because ts_end_ is exclusive: a last candle at 1140 on a grid ending at 1200 needs
    // no shift, while one at 1200 moves the grid by one row.
    const std::int64_t last_ts = whole(altdata.at(altdata.size() - 1, 0), "candle time stamp");
    shiftcoinarray(checked_add(last_ts, period_));

    std::int64_t added = 0;
    const std::int64_t rows = coinarray_.rows();
    for (std::size_t i = 0; i < altdata.size(); ++i) {
        // Each row needs six fields: ts, open, high, low, close and volume. A short row throws
        // midway and keeps the rows already written.
        if (altdata.row_size(i) < 6)
            throw std::out_of_range(
                vt::format("addcandledata() for {}: candle row {} has fewer than six fields", name_, i));
        const std::int64_t t = whole(altdata.at(i, 0), "candle time stamp");
        if (dbg() >= 7)
            say(vt::format("- idx {}:  ts_now {}, self.ts_start {}, self.ts_end {}", i, t, ts_start_, ts_end_));
        // Skips time stamps off the period (floormod, so negatives work too) and those outside the
        // grid. Skipped rows count as discarded.
        if (vt::floormod(t, period_) != 0 || t < ts_start_ || t >= ts_end_) continue;
        const std::int64_t idx = span_periods(t, ts_start_, period_);
        if (idx >= rows) continue;  // behind the last row of a grid that is no whole number of periods
        auto row = coinarray_.row(idx);
        // The close fills both price_btc and close. The USDT price is left for addbtccandledata.
        row[coincol::price_btc] = altdata.at(i, 4);
        row[coincol::close] = altdata.at(i, 4);
        row[coincol::open] = altdata.at(i, 1);
        row[coincol::high] = altdata.at(i, 2);
        row[coincol::low] = altdata.at(i, 3);
        row[coincol::volume] = altdata.at(i, 5);
        ++added;
    }
    if (dbg() >= 4) {
        if (dbg() >= 7) print_dump();
        say(vt::format("addcandledata() - finished with {} added candles and {} discarded candles", added,
                       static_cast<std::int64_t>(altdata.size()) - added));
        flush_console();
    }
}

void VTPair::addbtccandledata(const CandleRows& btcdata) {
    require_grid("addbtccandledata");
    if (dbg() >= 4) say(vt::format("addbtccandledata() for {}", getpairname()));
    const bool is_btc = name_ == kBtcPair;
    std::int64_t added = 0;
    const std::int64_t rows = coinarray_.rows();
    // The grid is not shifted here, so BTC candles outside it are discarded. addcandledata should
    // run first for the same time range.
    for (std::size_t i = 0; i < btcdata.size(); ++i) {
        if (btcdata.row_size(i) < 6)
            throw std::out_of_range(
                vt::format("addbtccandledata() for {}: candle row {} has fewer than six fields", name_, i));
        if (dbg() >= 7) say(row_text(btcdata, i));
        const std::int64_t t = whole(btcdata.at(i, 0), "candle time stamp");
        if (vt::floormod(t, period_) != 0 || t < ts_start_ || t >= ts_end_) continue;
        const std::int64_t idx = span_periods(t, ts_start_, period_);
        if (idx >= rows) continue;
        auto row = coinarray_.row(idx);
        const double close = btcdata.at(i, 4);
        if (is_btc) {
            // For BTC/USDT the BTC candle is its own: BTC price 1.0 and USDT price the close,
            // unless the close is missing.
            if (close == kMissingValue) continue;
            row[coincol::price_btc] = 1.0;
            row[coincol::price_usdt] = close;
        } else {
            // For a coin the USDT price is its BTC price times BTC's close, for example 2.75 *
            // 409. A row whose coin candle has not arrived, or a missing BTC close, is skipped.
            if (row[coincol::price_btc] == kMissingValue || close == kMissingValue) continue;
            row[coincol::price_usdt] = row[coincol::price_btc] * close;
        }
        ++added;
    }
    if (dbg() >= 4) {
        if (dbg() >= 7) print_dump();
        say(vt::format("addbtccandledata() - finished with {} added candles and {} discarded candles", added,
                       static_cast<std::int64_t>(btcdata.size()) - added));
        flush_console();
    }
}

// ---------------------------------------------------------------------------------------------
// Missing-candle detection

std::vector<std::pair<std::int64_t, std::int64_t>> VTPair::checkmissingcandles(std::int64_t period,
                                                                               std::int64_t ts_from,
                                                                               std::int64_t ts_to) const {
    if (period <= 0)
        throw std::invalid_argument(
            vt::format("checkmissingcandles() for {}: candle period {} is not positive", name_, period));
    if (dbg() >= 4) {
        say(vt::format("checkmissingcandles() for {}: search from {} to {} ({} candles)", name_, ts_from, ts_to,
                       span_periods(ts_to, ts_from, period)));
        say(vt::format("                      coin array from {} to {}", ts_start_, ts_end_));
        flush_console();
    }
    // The search uses the grid's own period. A different one throws before any row is read, even
    // for an empty array.
    if (period != period_) throw DiffPeriodsException();

    std::vector<std::pair<std::int64_t, std::int64_t>> missing;
    // With no rows the whole asked interval is missing.
    if (coinarraysize_ == 0) {
        missing.emplace_back(ts_from, ts_to);
        if (dbg() >= 5)
            say(vt::format("checkmissingcandles() for {}: currently no candles - appending whole interval", name_));
    } else {
        require_array("checkmissingcandles");
        const std::int64_t rows = coinarray_.rows();
        std::int64_t idx_start = 0;
        std::int64_t idx_end = rows;
        // The search is cut to the grid, from the row of ts_from (or row 0) up to the row of ts_to
        // (or the last row). ts_from 660 on a grid from 600 by 60 starts at row 1.
        if (ts_from > ts_start_) idx_start = span_periods(ts_from, ts_start_, period);
        if (ts_to < ts_end_) idx_end = span_periods(ts_to, ts_start_, period);
        idx_start = std::max<std::int64_t>(idx_start, 0);
        idx_end = std::min(idx_end, rows);

        std::int64_t range_from = -1;
        std::int64_t range_to = -1;
        for (std::int64_t idx = idx_start; idx < idx_end; ++idx) {
            const auto row = coinarray_.row(idx);
            if (dbg() >= 7)
                say(vt::format("- idx {}: ts {}, btc price {}, usdt price {}", idx,
                               whole(row[coincol::ts], "time stamp"), row[coincol::price_btc],
                               row[coincol::price_usdt]));
            const std::int64_t row_time = ts_start_ + idx * period;
            // A row without a BTC price opens a missing range at its time stamp, and a later row
            // with a price closes it. For example, grid rows 600, 660, 720 and 780 with 660 and
            // 720 missing, searched from 600 to 840, give [660, 780).
            if (row[coincol::price_btc] == kMissingValue) {
                if (range_from == -1 && range_to == -1) range_from = row_time;
            } else if (range_from > 0 && range_to == -1) {
                range_to = row_time;
                if (dbg() >= 5) say(vt::format("- adding between range from {} to {}", range_from, range_to));
                missing.emplace_back(range_from, range_to);
                range_from = -1;
            }
        }
        // A range still open at the end runs to ts_to. Otherwise, when ts_to lies past the grid,
        // [ts_end_, ts_to) is added.
        if (range_from != -1) {
            if (dbg() >= 5) say(vt::format("- adding open end range from {} to {}", range_from, ts_to));
            missing.emplace_back(range_from, ts_to);
        } else if (ts_to > ts_end_) {
            if (dbg() >= 5) say(vt::format("- adding bigger end range from {} to {}", ts_end_, ts_to));
            missing.emplace_back(ts_end_, ts_to);
        }
    }
    if (dbg() >= 4) {
        say(vt::format("checkmissingcandles() for {}: found {} missing ranges", name_, missing.size()));
        for (const auto& [from, to] : missing)
            say(vt::format("- missing range from ts {} to ts {} ({} candles)", from, to, span_periods(to, from, period)));
        flush_console();
    }
    return missing;
}

// ---------------------------------------------------------------------------------------------
// Median volume and price test

void VTPair::checkmedians(double medianvolume, double medianprice, std::int64_t period) {
    // A window of only one row turns buying off at once, even before the period is checked.
    if (newestindex_ == 0) {
        allowbuy_ = false;
        return;
    }
    if (period <= 0)
        throw std::invalid_argument(vt::format("checkmedians() for {}: candle period {} is not positive", name_, period));
    // The days looked back are 3 for periods up to 15 minutes, 5 up to 2 hours, and 10 above.
    // Period 300 gives 3 * 86400 / 300 = 864 rows, cut to the rows up to newestindex_.
    const std::int64_t no_of_days = period <= 900 ? 3 : (period <= 7200 ? 5 : 10);
    std::int64_t no_of_periods = trunc_div(no_of_days * 86400, period);
    if (no_of_periods > newestindex_ + 1) no_of_periods = newestindex_ + 1;
    // The daily median volume spread over a day's candles: 8640 at period 300 (288 candles a day)
    // gives 30 per candle.
    const double medianvolume_candle = medianvolume / (86400.0 / static_cast<double>(period));

    std::int64_t medianvolume_over = 0;
    std::int64_t medianvolume_under = 0;
    std::int64_t medianprice_over = 0;
    std::int64_t medianprice_under = 0;
    if (no_of_periods > 0) {
        require_array("checkmedians");
        // Counts, for each limit, the rows above it and the rows at or below it. A newest index of
        // -1 leaves no rows, so every count is 0 and allowbuy_ stays as it was.
        for (std::int64_t i = newestindex_ + 1 - no_of_periods; i <= newestindex_; ++i) {
            const auto row = coinarray_.row(i);
            if (row[coincol::volume] > medianvolume_candle)
                ++medianvolume_over;
            else
                ++medianvolume_under;
            if (row[coincol::price_btc] > medianprice)
                ++medianprice_over;
            else
                ++medianprice_under;
        }
    }
    if (dbg() >= 4)
        say(vt::format("checkmedians of {0:s}: mean candle vol {1:3.1f}: above {2:d} : below {3:d}, median price "
                       "{4:f}: above {5:d} : below {6:d}",
                       coinname_, medianvolume_candle, medianvolume_over, medianvolume_under, medianprice,
                       medianprice_over, medianprice_under));

    // Buying turns off when either count of rows above falls under 0.9 times the count below. It
    // turns on only when both counts above exceed 1.1 times the counts below, and in between it
    // stays. For example, 60 above and 40 below enables, while 35 above and 65 below disables.
    const bool volume_low = static_cast<double>(medianvolume_over) < 0.9 * static_cast<double>(medianvolume_under);
    const bool price_low = static_cast<double>(medianprice_over) < 0.9 * static_cast<double>(medianprice_under);
    std::string s_text;
    if (allowbuy_) {
        if (volume_low || price_low) {
            allowbuy_ = false;
            s_text = vt::format("- disabling coin {}: ", name_);
        }
    } else if (static_cast<double>(medianvolume_over) > 1.1 * static_cast<double>(medianvolume_under) &&
               static_cast<double>(medianprice_over) > 1.1 * static_cast<double>(medianprice_under)) {
        allowbuy_ = true;
        s_text = vt::format("- enabling coin {}: ", name_);
    }
    // Only a change of state is logged, with both verdicts.
    if (!s_text.empty()) {
        s_text += volume_low ? "volume below limit  -  " : "volume above limit  -  ";
        s_text += price_low ? "price below limit" : "price above limit";
        vt::log::get_logger("vtpairs").info(s_text);
    }
}

// ---------------------------------------------------------------------------------------------
// Backtest windows over the price matrix

namespace {
// Checks the matrix rows [startidx, endidx) and the columns of the coins that a window reads.
void check_matrix_window(const std::string& name, const char* what, bool is_btc, std::int64_t btcidx,
                         std::int64_t coinidx, const CoinArray& matrix, std::int64_t startidx, std::int64_t endidx) {
    // These checks run before the callers change anything, so a refused window leaves the pair as
    // it was.
    if (startidx < 0)
        throw std::out_of_range(vt::format("{}() for {}: negative start row {}", what, name, startidx));
    if (endidx < startidx)
        throw std::invalid_argument(vt::format("{}() for {}: end row {} before start row {}", what, name, endidx,
                                               startidx));
    if (endidx > matrix.rows())
        throw std::out_of_range(vt::format("{}() for {}: end row {} beyond a price matrix of {} rows", what, name,
                                           endidx, matrix.rows()));
    auto check_coin = [&](std::int64_t k, const char* which) {
        // Coin k reads columns 3k+1 to 3k+3, so 3k+3 must be a column; with 7 columns k may be 0
        // or 1. k > cols is tested first so that 3k+3 cannot overflow.
        if (k < 0 || k > matrix.cols() || 3 * k + 3 >= matrix.cols())
            throw std::out_of_range(vt::format("{}() for {}: {} {} outside a price matrix of {} columns", what, name,
                                               which, k, matrix.cols()));
    };
    check_coin(btcidx, "btcidx");
    // BTC/USDT reads only btcidx's columns, so its coinidx is not checked.
    if (!is_btc) check_coin(coinidx, "coinidx");
}

// Columns 0 to 3 of one window row from one matrix row.
inline void fill_matrix_row(double* dst, const double* src, bool is_btc, std::int64_t btcidx, std::int64_t coinidx) {
    dst[coincol::ts] = src[0];
    if (is_btc) {
        dst[coincol::price_btc] = src[3 * btcidx + 1];
        dst[coincol::price_usdt] = src[3 * btcidx + 2];
        dst[coincol::volume] = src[3 * btcidx + 3];
    } else {
        dst[coincol::price_btc] = src[3 * coinidx + 1];
        // A coin's USDT price is its BTC price times BTC's USDT price, and the coin's own USDT
        // column is never read. Columns open to close are not written.
        dst[coincol::price_usdt] = src[3 * coinidx + 1] * src[3 * btcidx + 2];
        dst[coincol::volume] = src[3 * coinidx + 3];
    }
}

// Moves a window up by one row; at debug level 6 or more shows row r before the move and the
// row that then holds its values.
void roll_window_up(CoinArray& window, std::int64_t r, std::int64_t rows, int level) {
    if (level >= 6)
        say(vt::format("\nbefore: ts {}, price_btc {}, price_usdt {}", whole(window(r, 0), "time stamp"), window(r, 1),
                       window(r, 2)));
    window.roll_up(1);
    if (level >= 6) {
        // After roll_up(1), the values of row r sit one row higher, and those of row 0 sit in the
        // last row, which is the row shown here.
        const std::int64_t shown = r == 0 ? rows - 1 : r - 1;
        say(vt::format("after:  ts {}, price_btc {}, price_usdt {}\n", whole(window(shown, 0), "time stamp"),
                       window(shown, 1), window(shown, 2)));
    }
}

// Matrix rows [startidx, endidx) into the window rows from `dst` on.
void fill_matrix_rows(double* dst, const CoinArray& matrix, bool is_btc, std::int64_t btcidx, std::int64_t coinidx,
                      std::int64_t startidx, std::int64_t endidx) {
    const std::int64_t mcols = matrix.cols();
    // Walks the matrix by its width and the window by coincol::count per row.
    const double* src = matrix.data() + startidx * mcols;
    for (std::int64_t r = startidx; r < endidx; ++r, src += mcols, dst += coincol::count)
        fill_matrix_row(dst, src, is_btc, btcidx, coinidx);
}
}  // namespace

void VTPair::setbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const CoinArray& allcoinsarray,
                               std::int64_t startidx, std::int64_t endidx) {
    const bool is_btc = name_ == kBtcPair;
    // All checks come first, so a refused window leaves the pair unchanged.
    check_matrix_window(name_, "setbacktestprices", is_btc, btcidx, coinidx, allcoinsarray, startidx, endidx);
    const std::int64_t n = endidx - startidx;
    // n rows with roll_slack(n) spare rows behind them; rows 10 to 20 give 11 rows and 64 spare.
    // The fill then writes columns 0 to 3 of each row.
    coinarray_.assign(n, coincol::count, 0.0, roll_slack(n));
    coinarraysize_ = n;
    has_coinarray_ = true;
    end_prepared();
    fill_matrix_rows(coinarray_.data(), allcoinsarray, is_btc, btcidx, coinidx, startidx, endidx);
    // The newest row is the window's last, or -1 for an empty window.
    newestindex_ = n - 1;
}

void VTPair::setbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const CoinArray& allcoinsarray,
                               std::int64_t startidx, std::int64_t endidx, std::int64_t lastidx) {
    const bool is_btc = name_ == kBtcPair;
    check_matrix_window(name_, "setbacktestprices", is_btc, btcidx, coinidx, allcoinsarray, startidx, endidx);
    // lastidx is exclusive. It may equal endidx, with nothing prepared, or run up to the end of
    // the matrix.
    if (lastidx < endidx || lastidx > allcoinsarray.rows())
        throw std::out_of_range(vt::format("setbacktestprices() for {}: last row {} outside rows {} to {}", name_,
                                           lastidx, endidx, allcoinsarray.rows()));
    const std::int64_t n = endidx - startidx;
    // The spare rows are exactly the prepared ones, lastidx - endidx of them. Rows 2 to 5 with
    // last 10 give a 4-row window and 4 prepared rows.
    coinarray_.assign(n, coincol::count, 0.0, lastidx - endidx);
    coinarraysize_ = n;
    has_coinarray_ = true;
    // The window and the prepared rows behind it are one block of the buffer.
    fill_matrix_rows(coinarray_.data(), allcoinsarray, is_btc, btcidx, coinidx, startidx, lastidx);
    newestindex_ = n - 1;
    // window_end_ and prepared_end_ let nextbacktestprices move the window. Every other array
    // writer calls end_prepared, after which nextbacktestprices refuses to move.
    window_end_ = endidx;
    prepared_end_ = lastidx;
}

void VTPair::nextbacktestprices(std::int64_t startidx, std::int64_t endidx) {
    const int level = dbg();
    // The header comes before the checks, so refused moves print it at level 4 too. It keeps the
    // setbacktestprices name, so a move prints what a roll prints.
    if (level >= 4)
        say(vt::format("\n{}.setbacktestprices(): setting prices for idx {} to  {}", name_, startidx, endidx));
    require_array("nextbacktestprices");
    if (window_end_ < 0)
        throw std::logic_error(vt::format("nextbacktestprices() for {}: the coin array is no prepared window", name_));
    const std::int64_t rows = coinarray_.rows();
    // Only the next window of the same width is accepted. After a 4-row window ending at 6, that
    // is just 3 to 7.
    if (endidx != window_end_ + 1 || startidx != endidx - rows)
        throw std::invalid_argument(vt::format("nextbacktestprices() for {}: rows {} to {} are not the window of {} "
                                               "rows after the one that ends at row {}",
                                               name_, startidx, endidx, rows, window_end_));
    // The new last row must be one of the prepared rows.
    if (endidx > prepared_end_)
        throw std::out_of_range(vt::format("nextbacktestprices() for {}: row {} was not prepared (prepared up to {})",
                                           name_, endidx - 1, prepared_end_));
    // At level 4 the closing line reads newestindex_, so it is checked before the window moves.
    if (level >= 4 && (newestindex_ < 0 || newestindex_ >= rows))
        throw std::out_of_range(vt::format("nextbacktestprices() for {}: newest row {} outside a window of {} rows",
                                           name_, newestindex_, rows));
    if (level >= 6) {
        // The newest row before the move; after it the row before the newest holds the same values
        // (with a window of one row, as in a roll, the shown row keeps them).
        const std::string values = vt::format("ts {}, price_btc {}, price_usdt {}",
                                              whole(coinarray_(rows - 1, 0), "time stamp"), coinarray_(rows - 1, 1),
                                              coinarray_(rows - 1, 2));
        say("\nbefore: " + values);
        coinarray_.advance();
        say("after:  " + values + "\n");
    } else {
        // advance moves the window one row on into the prepared rows.
        coinarray_.advance();
    }
    // The next call must end one row later.
    window_end_ = endidx;
    if (level >= 4)
        say(vt::format("Coin {}, last btc price {}, last usdt price {}\"", name_, coinarray_(newestindex_, 1),
                       coinarray_(newestindex_, 2)));
}

void VTPair::rollbacktestprices(std::int64_t btcidx, std::int64_t coinidx, const CoinArray& allcoinsarray,
                                std::int64_t startidx, std::int64_t endidx) {
    const int level = dbg();
    // Printed before any check, as in nextbacktestprices.
    if (level >= 4)
        say(vt::format("\n{}.setbacktestprices(): setting prices for idx {} to  {}", name_, startidx, endidx));
    require_array("rollbacktestprices");
    const bool is_btc = name_ == kBtcPair;
    check_matrix_window(name_, "rollbacktestprices", is_btc, btcidx, coinidx, allcoinsarray, startidx, endidx);
    // check_matrix_window allows a start equal to the end, but a roll needs a row to write.
    if (endidx == startidx)
        throw std::invalid_argument(
            vt::format("rollbacktestprices() for {}: end row {} not after start row {}", name_, endidx, startidx));
    // r is the window row that gets matrix row endidx - 1. With an 11-row window, rows 11 to 21
    // give r = 10, the last row.
    const std::int64_t r = endidx - 1 - startidx;
    const std::int64_t rows = coinarray_.rows();
    if (r < 0 || r >= rows)
        throw std::out_of_range(vt::format("rollbacktestprices() for {}: window row {} outside a window of {} rows",
                                           name_, r, rows));
    // The closing line shows row newestindex; check it before the window moves.
    if (level >= 4 && (newestindex_ < 0 || newestindex_ >= rows))
        throw std::out_of_range(vt::format("rollbacktestprices() for {}: newest row {} outside a window of {} rows",
                                           name_, newestindex_, rows));
    // Only now does the window move, after every check. Matrix row endidx - 1 then fills columns 0
    // to 3 of row r.
    roll_window_up(coinarray_, r, rows, level);
    // A roll is not a prepared move, so any preparation ends.
    end_prepared();
    fill_matrix_row(coinarray_.row(r).data(), allcoinsarray.row(endidx - 1).data(), is_btc, btcidx, coinidx);
    if (level >= 4)
        say(vt::format("Coin {}, last btc price {}, last usdt price {}\"", name_, coinarray_(newestindex_, 1),
                       coinarray_(newestindex_, 2)));
}

// ---------------------------------------------------------------------------------------------
// Bulk initialisation

void VTPair::initprices(NullableCandleRows& candles, NullableCandleRows& btccandles) {
    const std::int64_t n = static_cast<std::int64_t>(candles.size());
    // Too few candles are not an error: the pair is cleared and the call returns.
    if (n < coinarraysize_) {
        say("\nError - VTPairs - initprices()");
        say(vt::format("{} - got only {} data candles instead of needed {} ...", name_, n, coinarraysize_));
        clear();
        return;
    }
    // Too many candles throw instead.
    if (n > coinarraysize_)
        throw std::out_of_range(
            vt::format("initprices() for {}: {} candles for a coin array of {} rows", name_, n, coinarraysize_));
    require_array("initprices");
    if (static_cast<std::int64_t>(btccandles.size()) < n)
        throw std::out_of_range(vt::format("initprices() for {}: {} BTC candles for {} candles", name_,
                                           btccandles.size(), n));
    const bool is_btc = name_ == kBtcPair;
    // Check every row before anything changes.
    for (std::int64_t i = 0; i < n; ++i) {
        const auto& b = btccandles[static_cast<std::size_t>(i)];
        if (b.size() < 6)
            throw std::out_of_range(vt::format("initprices() for {}: BTC candle {} has fewer than six fields", name_, i));
        // BTC/USDT takes its own candle from the BTC list; its candle list serves only for the
        // count.
        const auto& own = is_btc ? b : candles[static_cast<std::size_t>(i)];
        if (own.size() < 6)
            throw std::out_of_range(vt::format("initprices() for {}: candle {} has fewer than six fields", name_, i));
        // The time stamp and volume must be present, while open to close may be null.
        if (!own[0] || !own[5])
            throw std::invalid_argument(
                vt::format("initprices() for {}: candle {} lacks its time stamp or volume", name_, i));
    }
    // Null open, high, low or close fields become 0.0 in the caller's rows, which are passed by
    // reference and changed.
    auto fill_missing = [](std::vector<std::optional<double>>& row) {
        for (std::size_t j = 1; j <= 4; ++j)
            if (!row[j]) row[j] = 0.0;
    };
    for (std::int64_t i = 0; i < n; ++i) {
        auto& b = btccandles[static_cast<std::size_t>(i)];
        auto row = coinarray_.row(i);
        if (is_btc) {
            fill_missing(b);
            row[coincol::ts] = *b[0];
            row[coincol::price_btc] = 1.0;
            row[coincol::price_usdt] = *b[4];
            row[coincol::volume] = *b[5];
            row[coincol::open] = *b[1];
            row[coincol::high] = *b[2];
            row[coincol::low] = *b[3];
            row[coincol::close] = *b[4];
            continue;
        }
        auto& c = candles[static_cast<std::size_t>(i)];
        // Differing time stamps only raise an alert, and the coin's own time stamp is kept.
        if (c[0] != b[0])
            say(vt::format("- ALERT - {} - differing timestamp at candle {}: alt {}, btc {}", coinname_, i,
                           vt::str(c[0]), vt::str(b[0])));
        fill_missing(c);
        fill_missing(b);
        row[coincol::ts] = *c[0];
        row[coincol::price_btc] = *c[4];
        // For example, a coin close of 0.5 and a BTC close of 40 give 20.
        row[coincol::price_usdt] = *b[4] * *c[4];
        row[coincol::volume] = *c[5];
        row[coincol::open] = *c[1];
        row[coincol::high] = *c[2];
        row[coincol::low] = *c[3];
        row[coincol::close] = *c[4];
    }
    newestindex_ = n - 1;
}

// ---------------------------------------------------------------------------------------------
// Full-candle backtest windows

void VTPair::fill_full_row(std::int64_t row, std::int64_t pos, bool is_btc, const CandleRows& btcdata,
                           const CandleRows& candledata, const CandleRows& candledata_btc) {
    // Column by column, so that a failure leaves the columns before it written.
    const auto p = static_cast<std::size_t>(pos);
    auto dst = coinarray_.row(row);
    dst[coincol::ts] = candledata.at(p, 0);
    // BTC/USDT reads no btcdata, so its list may be empty.
    if (is_btc) {
        dst[coincol::price_btc] = 1.0;
        dst[coincol::price_usdt] = candledata.at(p, 1);
    } else {
        dst[coincol::price_btc] = candledata.at(p, 1);
        // The product is computed before it is stored, so a short BTC list leaves price_usdt
        // untouched.
        dst[coincol::price_usdt] = candledata.at(p, 1) * btcdata.at(p, 1);
    }
    dst[coincol::volume] = candledata.at(p, 2);
    // The full candle list gives open, high, low and close from its columns 1 to 4.
    dst[coincol::open] = candledata_btc.at(p, 1);
    dst[coincol::high] = candledata_btc.at(p, 2);
    dst[coincol::low] = candledata_btc.at(p, 3);
    dst[coincol::close] = candledata_btc.at(p, 4);
}

namespace {
void print_full_closing_line(const std::string& name, const CoinArray& array, std::int64_t newestindex) {
    // An empty window has no row to show and throws, even after the window was set.
    if (array.rows() == 0)
        throw std::out_of_range(vt::format("{}: the window has no rows to show", name));
    // A newest index of -1 shows the last row.
    const std::int64_t r = newestindex == -1 ? array.rows() - 1 : newestindex;
    say(vt::format("Coin {}, last btc price {}, last usdt price {}\"", name, array(r, 1), array(r, 2)));
}
}  // namespace

void VTPair::setfullbacktestprices(const CandleRows& btcdata, const CandleRows& candledata,
                                   const CandleRows& candledata_btc, std::int64_t startidx, std::int64_t endidx) {
    if (dbg() >= 4)
        say(vt::format("\n{}.setbacktestprices(): setting prices for idx {} to  {}", name_, startidx, endidx));
    // Both checks come before any change of state.
    if (startidx < 0)
        throw std::out_of_range(vt::format("setfullbacktestprices() for {}: negative start index {}", name_, startidx));
    if (endidx < startidx)
        throw std::invalid_argument(vt::format("setfullbacktestprices() for {}: end index {} before start index {}",
                                               name_, endidx, startidx));
    const bool is_btc = name_ == kBtcPair;
    const std::int64_t n = endidx - startidx;
    // No spare rows behind the window: a backtest run follows it with the prepared window of its
    // test interval, which has as many rows and so takes over this buffer. Spare rows here would
    // be zeroed and never used, in the fresh memory of every worker. A roll of this window moves
    // its rows in place instead (rollfullbacktestprices), still without allocating.
    coinarray_.assign(n, coincol::count, 0.0);
    // From here on the pair holds n zero rows, even if the next check throws.
    coinarraysize_ = n;
    has_coinarray_ = true;
    end_prepared();
    candledata.at(static_cast<std::size_t>(startidx), 0);  // the first position must be there

    // k lives outside the try so that the handler can report the row that failed and use it.
    std::int64_t k = 0;
    try {
        // Rows are filled in order. A failure in row k leaves the rows before it complete, row k
        // partly written and the rest zero.
        for (; k < n; ++k) fill_full_row(k, startidx + k, is_btc, btcdata, candledata, candledata_btc);
        newestindex_ = n - 1;
    } catch (const std::exception&) {
        say("\nException caught in vtpairs:setfullbacktestprices()");
        say(vt::format("- coin:       {}", name_));
        say(vt::format("- startidx:   {}", startidx));
        say(vt::format("- endidx:     {}", endidx));
        say(vt::format("- end-start:  {}", n));
        say(vt::format("- curr idx:   {}", k));
        // The failure is absorbed: the newest row becomes the last complete one and buying is
        // turned on. Six positions with window 3 to 7 give k = 3 and newest row 2.
        newestindex_ = k - 1;
        allowbuy_ = true;
    }
    // An empty window also reaches the closing line, where print_full_closing_line throws.
    if (dbg() >= 4) print_full_closing_line(name_, coinarray_, newestindex_);
}

void VTPair::rollfullbacktestprices(std::int64_t /*btcidx*/, const CandleRows& btcdata, const CandleRows& candledata,
                                    const CandleRows& candledata_btc, std::int64_t startidx, std::int64_t endidx) {
    const int level = dbg();
    if (level >= 4)
        say(vt::format("\n{}.rollfullbacktestprices(): setting prices for idx {} to  {}", name_, startidx, endidx));
    require_array("rollfullbacktestprices");
    if (startidx < 0)
        throw std::out_of_range(vt::format("rollfullbacktestprices() for {}: negative start index {}", name_, startidx));
    // A roll needs at least one row.
    if (endidx <= startidx)
        throw std::invalid_argument(vt::format(
            "rollfullbacktestprices() for {}: end index {} not after start index {}", name_, endidx, startidx));
    // r is the window row that gets position endidx - 1, for example 3 for 4 to 8 on a 4-row
    // window.
    const std::int64_t r = endidx - 1 - startidx;
    const std::int64_t rows = coinarray_.rows();
    if (r >= rows)
        throw std::out_of_range(vt::format("rollfullbacktestprices() for {}: window row {} outside a window of {} rows",
                                           name_, r, rows));
    const bool is_btc = name_ == kBtcPair;
    // Every value of the new row must be there before the window moves.
    const auto p = static_cast<std::size_t>(endidx - 1);
    // at checks the row and then the field, so reading the farthest field of each list proves that
    // its row and every field before it exist. BTC/USDT skips the BTC list.
    candledata.at(p, 2);
    candledata_btc.at(p, 4);
    if (!is_btc) btcdata.at(p, 1);

    // Only now does the window move. fill_full_row can no longer fail on a missing field.
    roll_window_up(coinarray_, r, rows, level);
    // Moving rows in place ends any prepared window.
    end_prepared();
    fill_full_row(r, endidx - 1, is_btc, btcdata, candledata, candledata_btc);
    if (level >= 4) print_full_closing_line(name_, coinarray_, newestindex_);
}

}  // namespace vt
