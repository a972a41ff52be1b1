#pragma once
// Configurations and portfolios for the rebalancing strategy's tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/tests/helpers.hpp"

namespace vt::testhelp {

// A complete parameter set of the strategy, with the run-time values of the backtest engine.
inline StratConfig rebal_config() {
    return {{"candle_length", "1h"},           {"check_every4buy", "4h"},       {"check_every4sell", "1h"},
            {"len_min", "20"},                 {"len_max", "60"},               {"len_short_min", "8"},
            {"len_short_max", "20"},           {"trend_short_min_r2", "0.2"},   {"trend_short_drop_limit", "-0.3"},
            {"market_bull_trend", "0.2"},      {"market_side_trend", "0.0"},    {"market_bear_trend", "-0.2"},
            {"sl_useatr", "no"},               {"sl_candlecount", "12"},        {"sl_loss", "0.9"},
            {"sl_loss_bull", "0.85"},          {"coins_var", "eth_xrp"},        {"coin_stable", "usdt"},
            {"coin_stable_share", "50"},       {"coins_max_diff", "10"},        {"ema_short", "3"},
            {"sl_usage", "no"},                {"equity", 1000.0},              {"balance_usdt", 1000.0},
            {"startbalance_usdt", 1000.0},     {"dustlimit_usdt", 10.0}};
}

// Prices of the scripted portfolios: BTC in USDT, the coins in BTC (ETH 150 USDT, XRP 0.5 USDT,
// LTC 100 USDT).
inline constexpr double kBtc = 20000.0;
inline constexpr double kEth = 0.0075;
inline constexpr double kXrp = 0.000025;
inline constexpr double kLtc = 0.005;

// A holding of a scripted portfolio: a pair at one price in BTC and the amount held.
struct Holding {
    std::string name;
    double amount;
    double price_btc;  // not used for BTC/USDT
};

// The pairs of a portfolio while BTC costs `btc_usdt` USDT, in the order of the holdings, each
// with three candles at its price.
inline PairDict portfolio(const std::vector<Holding>& holdings, double btc_usdt) {
    PriceGrid grid(3, static_cast<std::int64_t>(holdings.size()));
    grid.prices(0, btc_usdt);
    PairDict pairs;
    std::int64_t k = 0;
    for (const Holding& h : holdings) {
        const bool is_btc = h.name == "BTC/USDT";
        if (!is_btc) grid.prices(++k, h.price_btc);
        auto pair = grid.pair(h.name, is_btc ? 0 : k);
        pair->setamount(h.amount);
        pairs.insert({h.name, pair});
    }
    return pairs;
}

// A pair without candles.
inline std::shared_ptr<VTPair> pair_without_candles(const std::string& name) {
    return PriceGrid(0, 1).pair(name, name == "BTC/USDT" ? 0 : 1);
}

// Replaces a pair of the portfolio by one without candles, holding the same amount.
inline void without_candles(PairDict& pairs, const std::string& name) {
    auto pair = pair_without_candles(name);
    pair->setamount(pairs.at(name)->getamount());
    pairs.insert_or_assign(name, pair);
}


}  // namespace vt::testhelp
