#pragma once
// Markets and strategy results for the tests of the MA3 strategy run and its decisions: a price
// matrix of BTC/USDT and coins quoted in BTC, as the backtester hands it to the pairs; a complete
// MA3 configuration; indicator records and trends set by hand; exact order lists.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/tests/helpers.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt::testhelp {

// BTC/USDT (closes in USDT) and coins (closes in BTC) on one grid of candles. A coin's price in
// USDT is its close in BTC times the BTC/USDT close, as the pairs compute it.
class PriceMatrix {
public:
    explicit PriceMatrix(std::vector<double> btc_usdt, std::int64_t ts0 = kTs0, std::int64_t period = kHour)
        : btc_(std::move(btc_usdt)), ts0_(ts0), period_(period) {}

    PriceMatrix& coin(std::string name, std::vector<double> closes_btc, std::vector<double> volumes = {}) {
        coins_.push_back({std::move(name), std::move(closes_btc), std::move(volumes)});
        return *this;
    }

    std::int64_t rows() const { return static_cast<std::int64_t>(btc_.size()); }
    std::int64_t ts(std::int64_t row) const { return ts0_ + row * period_; }

    // BTC/USDT first, then the coins in the order added; each pair's window holds the rows
    // [start, end) (all rows when end is -1).
    PairDict pairs(std::int64_t start = 0, std::int64_t end = -1) {
        build();
        if (end < 0) end = rows();
        PairDict out;
        out.insert({"BTC/USDT", window("BTC/USDT", 0, start, end)});
        for (std::size_t k = 0; k < coins_.size(); ++k)
            out.insert({coins_[k].name, window(coins_[k].name, static_cast<std::int64_t>(k) + 1, start, end)});
        return out;
    }

    // Moves the windows of `pairs` (made by pairs()) to the rows [start, end).
    void move(PairDict& pairs, std::int64_t start, std::int64_t end) {
        std::int64_t k = 0;
        for (auto& entry : pairs) entry.second->setbacktestprices(0, k++, matrix_, start, end);
    }

private:
    struct Coin {
        std::string name;
        std::vector<double> closes;
        std::vector<double> volumes;
    };

    void build() {
        const auto n = static_cast<CoinArray::Index>(btc_.size());
        matrix_ = CoinArray(n, 1 + 3 * (static_cast<CoinArray::Index>(coins_.size()) + 1), 0.0);
        for (CoinArray::Index r = 0; r < n; ++r) {
            const auto i = static_cast<std::size_t>(r);
            matrix_(r, 0) = static_cast<double>(ts(r));
            matrix_(r, 1) = 1.0;
            matrix_(r, 2) = btc_[i];
            matrix_(r, 3) = 100.0;
            for (std::size_t k = 0; k < coins_.size(); ++k) {
                const auto c = static_cast<CoinArray::Index>(3 * (k + 1));
                const Coin& coin = coins_[k];
                matrix_(r, c + 1) = coin.closes.at(i);
                matrix_(r, c + 2) = coin.closes.at(i) * btc_[i];
                matrix_(r, c + 3) = i < coin.volumes.size() ? coin.volumes[i] : 1000.0;
            }
        }
    }

    std::shared_ptr<VTPair> window(const std::string& name, std::int64_t k, std::int64_t start, std::int64_t end) {
        auto p = std::make_shared<VTPair>(name, end - start, nlohmann::json::object());
        p->setbacktestprices(0, k, matrix_, start, end);
        return p;
    }

    std::vector<double> btc_;
    std::int64_t ts0_;
    std::int64_t period_;
    std::vector<Coin> coins_;
    CoinArray matrix_;
};

// n closes that end in `last` and change by `step` from candle to candle.
inline std::vector<double> ramp(int n, double last, double step) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i) out.push_back(last - step * (n - 1 - i));
    return out;
}

// A complete MA3 configuration with the run-time values the callers hand over: hourly candles,
// buy and sell checks every candle, 100 USDT per coin buy (buyshare 0.1 of 1000), dust limit 10.
inline StratConfig ma3_config() {
    return {{"candle_length", "1h"},        {"check_every4buy", "1h"},      {"check_every4sell", "1h"},
            {"len_min", "20"},              {"len_max", "60"},              {"len_short_min", "8"},
            {"len_short_max", "20"},        {"trend_short_min_r2", "0.5"},  {"trend_short_drop_limit", "-0.5"},
            {"ma3_long", "20"},             {"ma3_short", "5"},             {"ema_long", "50"},
            {"bb_sma", "20"},               {"bull_osc_candles", "14"},     {"side_osc_candles", "14"},
            {"ar_candlecount", "12"},       {"vfi_ma", "9"},                {"vfi_min", "0.2"},
            {"vfi_max", "2.5"},             {"vfi_signal", "5"},            {"vfi_mingrow", "0"},
            {"vfi_growcount", "2"},         {"roof_min", "10"},             {"roof_max", "48"},
            {"buyshare", "0.1"},            {"market_bull_trend", "0.2"},   {"market_side_trend", "-0.1"},
            {"market_bear_trend", "-0.4"},  {"bull_maxcoins", "2"},         {"bull_allcoins", "4"},
            {"side_maxcoins", "1"},         {"side_allcoins", "3"},         {"bear_maxcoins", "1"},
            {"bear_allcoins", "2"},         {"coin_moon_trend", "1.0"},     {"coin_moon_min_r2", "0.9"},
            {"coin_bull_trend", "0.2"},     {"coin_bull_min_r2", "0.8"},    {"coin_bull_maxatr_b", "2.5"},
            {"coin_bull_maxatr_s", "2"},    {"coin_bull_candlecount_b", "5"}, {"coin_bull_candlecount_s", "5"},
            {"coin_bull_osc_type", "rsi"},  {"bull_osc_sell", "0.3"},       {"bull_osc_sell_type", "below"},
            {"bull_osc_buy", "0.5"},        {"bull_osc_buy_type", "above"}, {"coin_side_trend", "-0.1"},
            {"coin_side_min_r2", "0.5"},    {"coin_side_osc_type", "stochrsi"}, {"side_bbhigh_sellval", "10"},
            {"side_osc_sell", "0.8"},       {"side_osc_sell_type", "off"},  {"side_bblow_buyval", "20"},
            {"side_osc_buy", "0.2"},        {"side_osc_buy_type", "off"},   {"use_vfi", "no"},
            {"use_oscfilter", "no"},        {"side_below_min", "1"},        {"equity", 1000.0},
            {"balance_usdt", 1000.0},       {"startbalance_usdt", 1000.0},  {"dustlimit_usdt", 10.0}};
}

// An indicator record with every value the decisions read: the three bull and the three side
// oscillators (each kind the same value), MA3 and long EMA, Bollinger middle and deviation, and
// the volume flow signal.
inline IndicatorRecord indi(double bull_osc, double side_osc, double ma3 = 1.0, double ema = 1.0, double bb_sma = 1.0,
                            double bb_stddev = 0.0, double vfi_signal = 0.0) {
    IndicatorRecord r;
    r.bull_rsi = r.bull_stoch = r.bull_stochrsi = bull_osc;
    r.side_rsi = r.side_stoch = r.side_stochrsi = side_osc;
    r.ma3_ma3 = ma3;
    r.ema_long = ema;
    r.bb_sma = bb_sma;
    r.bb_stddev = bb_stddev;
    r.vfi_signal = vfi_signal;
    return r;
}

// Sets a pair's linear trends and its indicator records at `nowtime` and the two candles
// before it (records: oldest first).
inline void set_results(TradeAbstractStrategy& strat, const std::string& name, TrendLin trend_long,
                        TrendLin trend_short, std::int64_t nowtime, const std::vector<IndicatorRecord>& records,
                        std::int64_t period = kHour) {
    auto data = std::make_shared<StratPairData>();
    data->trend_l = trend_long;
    data->trend_s = trend_short;
    data->indicators.emplace();
    const auto n = static_cast<std::int64_t>(records.size());
    for (std::int64_t i = 0; i < n; ++i)
        (*data->indicators)[nowtime - (n - 1 - i) * period] = records[static_cast<std::size_t>(i)];
    strat.strat_setpairdata(name, data);
}

}  // namespace vt::testhelp
