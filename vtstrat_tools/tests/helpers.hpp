#pragma once
// Pairs for the toolkit and MA3 tests: coin arrays made from a list of USDT closes through the
// backtest windows of VTPair, so they hold what a strategy reads in a backtest.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "vthelper/tradeorder.hpp"
#include "vtpairs/tests/helpers.hpp"  // console_of
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/coincache.hpp"

namespace vt::testhelp {

inline constexpr std::int64_t kTs0 = 1699999200;  // a whole hour
inline constexpr std::int64_t kHour = 3600;

// Time stamp of row r of a pair made here.
inline std::int64_t ts_of(std::int64_t row) { return kTs0 + row * kHour; }

// A double equal to a known answer of an exact computation up to the rounding of the fit.
inline void expect_near_rel(double got, double want, const std::string& what) {
    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << what;
}

// The price matrix of one coin: time stamp, BTC (price in BTC, in USDT, volume) and the coin
// (price in BTC, unused, volume). BTC/USDT costs 1 USDT, so a coin's USDT close is its close.
// A pair named "BTC/USDT" takes the closes as its own.
class Market {
public:
    Market(std::string name, std::vector<double> closes, std::vector<double> volumes = {},
           std::int64_t ts0 = kTs0, std::int64_t period = kHour)
        : name_(std::move(name)), matrix_(static_cast<CoinArray::Index>(closes.size()), 7, 0.0) {
        const bool is_btc = name_ == "BTC/USDT";
        for (std::size_t r = 0; r < closes.size(); ++r) {
            const auto i = static_cast<CoinArray::Index>(r);
            const double volume = r < volumes.size() ? volumes[r] : 100.0;
            matrix_(i, 0) = static_cast<double>(ts0 + static_cast<std::int64_t>(r) * period);
            matrix_(i, 1) = 1.0;
            matrix_(i, 2) = is_btc ? closes[r] : 1.0;
            matrix_(i, 3) = is_btc ? volume : 1.0;
            matrix_(i, 4) = closes[r];
            matrix_(i, 6) = volume;
        }
    }
    // A pair whose window holds the matrix rows [start, end); all rows when end is -1.
    std::shared_ptr<VTPair> pair(std::int64_t start = 0, std::int64_t end = -1) const {
        if (end < 0) end = matrix_.rows();
        auto p = std::make_shared<VTPair>(name_, end - start, nlohmann::json::object());
        if (end > start) window(*p, start, end);
        return p;
    }
    // Moves an existing pair's window to the rows [start, end).
    void window(VTPair& p, std::int64_t start, std::int64_t end) const { p.setbacktestprices(0, 1, matrix_, start, end); }
    const CoinArray& matrix() const { return matrix_; }
    // Gives matrix row r another time stamp.
    void matrix_row_ts(CoinArray::Index r, std::int64_t ts) { matrix_(r, 0) = static_cast<double>(ts); }

private:
    std::string name_;
    CoinArray matrix_;
};

// The records of one logger while the object lives, that logger at level DEBUG: "LEVEL message".
class LogLines {
public:
    explicit LogLines(std::string logger) : logger_(std::move(logger)), handler_(std::make_shared<log::MemoryHandler>()) {
        log::get_logger(logger_).set_level(log::DEBUG);
        log::add_handler(handler_);
    }
    ~LogLines() {
        log::remove_handler(handler_);
        log::get_logger(logger_).set_level(log::NOTSET);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : handler_->records())
            if (r.logger == logger_) out.push_back(std::string(log::level_name(r.level)) + " " + r.message);
        return out;
    }
    void clear() { handler_->clear(); }

private:
    std::string logger_;
    std::shared_ptr<log::MemoryHandler> handler_;
};

// The window lengths stored in a coin cache by entries of one kind ("q" or "l"), ascending.
inline std::vector<std::int64_t> stored_lengths(const CoinCache& cache, const std::string& kind) {
    std::vector<std::int64_t> out;
    for (const auto& [key, value] : cache)
        if (key.rfind(kind + "_", 0) == 0) out.push_back(std::stoll(key.substr(key.rfind('_') + 1)));
    std::sort(out.begin(), out.end());
    return out;
}

inline std::shared_ptr<VTPair> pair_of(const std::string& name, std::vector<double> closes,
                                         std::vector<double> volumes = {}) {
    return Market(name, std::move(closes), std::move(volumes)).pair();
}

// The closes of the known-answer series (the same formulas give the references).
inline std::vector<double> mix_series(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(1000 + ((i * 37 + 11) % 101) * 0.25 + i * 0.5);
    return out;
}
inline std::vector<double> wave_series(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(500 + ((i * 29 + 3) % 53) * 0.5 - i * 0.75);
    return out;
}
inline std::vector<double> hump_series(int n) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(2000 - 0.125 * (i - 60) * (i - 60) + ((i * 13) % 7) * 0.5);
    return out;
}

// One expected order of a strategy's order list; costs -1 for none.
struct OrderRow {
    std::string pair;
    std::string type;
    double amount;
    double price;
    double costs = -1.0;
};

// The order list equals `expected` exactly, every number to the bit (flags NOTHING, flag value
// 0). `what` names the case in a failure.
inline void expect_orders(const TradeOrderList& orders, const std::vector<OrderRow>& expected,
                          const std::string& what = {}) {
    ASSERT_EQ(orders.size(), expected.size()) << what;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const TradeOrder& o = orders[i];
        const OrderRow& e = expected[i];
        const std::string at = what + " order " + std::to_string(i) + " " + o.orderpairname;
        EXPECT_EQ(o.orderpairname, e.pair) << at;
        EXPECT_EQ(o.ordertype, e.type) << at;
        EXPECT_EQ(o.orderamount, e.amount) << at;
        EXPECT_EQ(o.orderprice, e.price) << at;
        EXPECT_EQ(o.ordercosts, e.costs) << at;
        EXPECT_EQ(o.flags, TradeOrder::NOTHING) << at;
        EXPECT_EQ(o.flag_value, 0.0) << at;
    }
}

// A price matrix of BTC/USDT and coins on an hourly grid from kTs0: coin group 0 is BTC/USDT
// (1.0, its USDT price, volume), coin group k a coin (price in BTC, unused, volume), so a coin's
// USDT price is its BTC price times the BTC/USDT price of the row.
class PriceGrid {
public:
    PriceGrid(std::int64_t rows, std::int64_t coins) : matrix_(rows, 1 + 3 * (coins + 1), 0.0) {
        for (CoinArray::Index r = 0; r < rows; ++r) {
            matrix_(r, 0) = static_cast<double>(kTs0 + r * kHour);
            matrix_(r, 1) = 1.0;
            for (std::int64_t k = 0; k <= coins; ++k) matrix_(r, 3 * k + 3) = 100.0;
        }
    }
    // Every row's price of group k, then the rows named in `at` (row, price).
    void prices(std::int64_t k, double all, std::vector<std::pair<std::int64_t, double>> at = {}) {
        const CoinArray::Index col = k == 0 ? 2 : 3 * k + 1;
        for (CoinArray::Index r = 0; r < matrix_.rows(); ++r) matrix_(r, col) = all;
        for (const auto& [r, price] : at) matrix_(r, col) = price;
    }
    // The pair of group k over the rows [start, rows).
    std::shared_ptr<VTPair> pair(const std::string& name, std::int64_t k, std::int64_t start = 0) const {
        auto p = std::make_shared<VTPair>(name, matrix_.rows() - start, nlohmann::json::object());
        p->setbacktestprices(0, k, matrix_, start, matrix_.rows());
        return p;
    }

private:
    CoinArray matrix_;
};

}  // namespace vt::testhelp
