#pragma once
// Pairs and configurations for the quadratic-regression strategy's tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vtstrat_tools/tests/helpers.hpp"

namespace vt::testhelp {

// A complete configuration of the strategy's trends and buy decision.
inline StratConfig quadreg_config() {
    return {{"candle_length", "1h"},       {"check_every4buy", "4h"},     {"check_every4sell", "1h"},
            {"len_min", "20"},             {"len_max", "60"},             {"len_short_min", "8"},
            {"len_short_max", "20"},       {"trend_short_min_r2", "0.2"}, {"trend_short_drop_limit", "-0.3"},
            {"dustlimit_usdt", "10.0"},    {"bull_trend", "0.3"},         {"bull_maxcoins", "5"},
            {"bull_trend_sell", "-0.1"},   {"bull_trend_buy", "0.2"},     {"bull_trend_min_r2", "0.5"},
            {"bull_difftrend_btc", "0.1"}, {"bull_difftrend_pair", "0.1"}, {"side_trend", "0.0"},
            {"side_maxcoins", "2"},        {"side_trend_sell", "-0.2"},   {"side_trend_buy", "0.4"},
            {"side_trend_min_r2", "0.7"},  {"side_difftrend_btc", "0.1"}, {"side_difftrend_pair", "0.1"},
            {"bear_trend_sell", "-0.3"}};
}

// A pair whose candle rows r = 0, 1, ... start at kTs0 + r hours and close at price_btc[r] in
// BTC while BTC costs btc_usdt[r] USDT (the last value of a shorter list repeats), so that its
// USDT close is price_btc[r] * btc_usdt[r]. A pair named "BTC/USDT" closes at btc_usdt[r] USDT.
inline std::shared_ptr<VTPair> priced_pair(const std::string& name, const std::vector<double>& price_btc,
                                           const std::vector<double>& btc_usdt) {
    const bool is_btc = name == "BTC/USDT";
    const std::size_t n = is_btc ? btc_usdt.size() : price_btc.size();
    CoinArray matrix(static_cast<CoinArray::Index>(n), 7, 0.0);
    for (std::size_t r = 0; r < n; ++r) {
        const auto i = static_cast<CoinArray::Index>(r);
        matrix(i, 0) = static_cast<double>(kTs0 + static_cast<std::int64_t>(r) * kHour);
        matrix(i, 1) = 1.0;
        matrix(i, 2) = btc_usdt[std::min(r, btc_usdt.size() - 1)];
        matrix(i, 3) = 100.0;
        matrix(i, 4) = is_btc ? 1.0 : price_btc[r];
        matrix(i, 6) = 100.0;
    }
    auto pair = std::make_shared<VTPair>(name, static_cast<std::int64_t>(n), nlohmann::json::object());
    pair->setbacktestprices(0, 1, matrix, 0, static_cast<std::int64_t>(n));
    return pair;
}

// Switches off buying of a pair (through its median test with a volume it cannot reach).
inline void forbid_buying(VTPair& pair) {
    console_of([&] { pair.checkmedians(1e15, 0.0, 3600); });
}

// Scripts the strategy's linear trend search of a pair made by priced_pair over the bounds
// len_min .. len_max: every window (lengths in steps of 4, ending one candle before the newest)
// reads (trend, r2) from the pair's trend cache, so the search gives (trend, r2) and its longest
// window. Caching must be on.
inline void script_lin(TradeAbstractStrategy& strat, const VTPair& pair, std::int64_t len_min, std::int64_t len_max,
                       double trend, double r2) {
    const std::int64_t idx_cur = pair.coinarraysize() - 1;
    CoinCache::LinEntry entry;
    entry.v = {trend, r2, 0.0};
    entry.n = 2;
    for (std::int64_t len = (len_min / 4) * 4; len < (len_max / 4) * 4; len += 4)
        strat.cache[pair.getname()].store_lin(ts_of(idx_cur - len), len, entry);
}

// Scripts the strategy's quadratic trend search of a pair made by priced_pair over the bounds
// len_min .. len_max (as the search takes them) at its newest candle. Caching must be on.
inline void script_quad(TradeAbstractStrategy& strat, const VTPair& pair, std::int64_t len_min, std::int64_t len_max,
                        const TrendQuad& result) {
    CoinCache::QuadSumEntry entry{result.r2, result.trend, result.trend2, result.len, result.curvature};
    strat.cache[pair.getname()].store_quadsum(ts_of(pair.coinarraysize() - 1), len_min, len_max, entry);
}

// Stores a quadratic trend result as the pair's "trend_q", keeping its other keys.
inline void set_trend_q(TradeAbstractStrategy& strat, const std::string& name, const TrendQuad& trend_q) {
    StratPairDataPtr record = strat.strat_getpairdata(name);
    if (!record) record = std::make_shared<StratPairData>();
    record->trend_q = trend_q;
    strat.strat_setpairdata(name, record);
}

}  // namespace vt::testhelp
