#pragma once
// The backtest program's tests: a small market written as candle files, a strategy whose result
// depends on its parameters, and a configuration for both.
//
// Market: BTC/USDT and ETH/BTC, hourly candles from 01-01-2026 00:00 UTC for 10 days. BTC/USDT
// stands at 40000 USDT until 03-01, rises by 0.25 % per candle until 05-01 (test interval a) and
// falls by 1.5 % per candle until 07-01 (test interval b), then stays. ETH/BTC stays at 0.05.
//
// Strategy ("new", registered by the test): at its first buy check it buys BTC for the share
// "reinvest" of its USDT balance and holds it; a share of 0 never trades. With its cache on it
// notes each buy in the cache of BTC/USDT ("buy_<time>_<share>").
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/format.hpp"
#include "vtbacktest/strategies.hpp"
#include "vtbacktest/tests/helpers.hpp"
#include "vtbacktest/tests/scripted_strategy.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt::bttest {

constexpr std::int64_t kMarketStart = 1767225600;  // 01-01-2026 00:00 UTC
constexpr int kMarketRows = 240;

inline double btc_price(int row) {
    double price = 40000.0;
    for (int r = 1; r <= row; ++r) {
        if (r > 48 && r <= 96) price *= 1.0025;
        if (r > 96 && r <= 144) price *= 0.985;
    }
    return price;
}

// Writes data/usdt_btc_1h.csv and data/btc_eth_1h.csv.
inline void write_market() {
    const std::string header = "timestamp,open,high,low,close,weightedAverage,volume,date\r\n";
    std::string btc = header, eth = header;
    for (int r = 0; r < kMarketRows; ++r) {
        const std::string ts = std::to_string(kMarketStart + 3600 * r);
        const std::string p = repr(btc_price(r));
        btc += format("{},{},{},{},{},{},1000.0,x\r\n", ts, p, p, p, p, p);
        eth += format("{},0.05,0.05,0.05,0.05,0.05,5000.0,x\r\n", ts);
    }
    write_file("data/usdt_btc_1h.csv", btc);
    write_file("data/btc_eth_1h.csv", eth);
}

// The time table comes from the scripted strategy of the engine's tests; its own decisions
// replace the script.
class ShareStrategy : public ScriptedStrategy {
public:
    StratInfoResult strat_getinfo(const std::string& infotype) override {
        if (infotype == "names") return StratNames{"Share", "Buys a share of its balance in BTC"};
        return {};
    }
    void strat_printparams(std::ostream& f) override {
        f << "Base Parameters:\n" << format("- reinvest = {}\n", cfg_text(config, "reinvest"));
    }
    TradeOrderList strat_checkstoploss(const PairList&, const std::string&, std::ostream*) override { return {}; }
    void strat_clearstrat() override {
        ScriptedStrategy::strat_clearstrat();
        bought_ = false;
    }
    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream*) override {
        if (!strattype_has(strattype, "buy") || bought_) return std::nullopt;
        bought_ = true;
        const double share = cfg_float(config, "reinvest");
        if (share <= 0) return std::nullopt;
        if (cache_enabled == 1) {
            const std::int64_t ts = std::get<0>(pairdict.at("BTC/USDT")->getlastprices());
            cache["BTC/USDT"].insert_or_assign(format("buy_{}_{}", ts, cfg_text(config, "reinvest")), "1");
        }
        return TradeOrderList{TradeOrder("BTC/USDT", "buy", -1, 0, share * cfg_float(config, "balance_usdt"), 0)};
    }

private:
    bool bought_ = false;
};

// Registers ShareStrategy as "new" for the life of the object.
class ShareStrategyRegistered {
public:
    ShareStrategyRegistered() {
        register_backtest_strategy("new", [] { return std::make_unique<ShareStrategy>(); });
    }
    ~ShareStrategyRegistered() { register_backtest_strategy("new", nullptr); }
};

// The configuration of the tests: section -> key -> value in file order; 8 combinations.
using IniText = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

inline IniText share_config() {
    return {{"test",
             {{"strategy", "new"},
              {"max_combinations", "6"},
              {"volume_min", "0"},
              {"price_min", "0"},
              {"a_startdate", "03-01-2026"},
              {"a_enddate", "05-01-2026"},
              {"b_startdate", "05-01-2026"},
              {"b_enddate", "07-01-2026"},
              {"dustlimit_usdt", "10"},
              {"startbalance_usdt", "1000"},
              {"fees", "0.1"},
              {"spread", "0.1"},
              {"cryptocompare_key", "secretkey"},
              {"cryptocompare_apiurl", "http://127.0.0.1:9"},  // never the real price service
              {"filter_keep_best", "80"},
              {"test_abort_at_maxdd", "0.4"}}},
            {"common", {{"pairslist", "ETH/BTC"}, {"rangelist", "ETH"}}},
            {"debug",
             {{"debug_vtbacktest", "0"}, {"debug_vthelper", "0"}, {"debug_vtstrat_new", "0"}}},
            {"new",
             {{"candle_length", "1h"},
              {"check_every4buy", "1h"},
              {"check_every4sell", "1h"},
              {"len_min", "12"},
              {"len_max", "24"},
              {"len_short_min", "6"},
              {"len_short_max", "12"},
              {"trend_short_min_r2", "0.5"},
              {"trend_short_drop_limit", "-0.5"},
              {"reinvest", "0 0.3 0.6 0.9"},
              {"market_bull_trend", "0.1 0.2"},
              {"market_side_trend", "0.0"},
              {"market_bear_trend", "-0.1"},
              {"sl_usage", "no"},
              {"kvo_slow", "2"}}}};
}

inline IniText with_value(IniText ini, const std::string& section, const std::string& key, const std::string& value) {
    for (auto& [name, keys] : ini) {
        if (name != section) continue;
        for (auto& [k, v] : keys)
            if (k == key) {
                v = value;
                return ini;
            }
        keys.emplace_back(key, value);
    }
    return ini;
}

inline std::string ini_text(const IniText& ini) {
    std::string text;
    for (const auto& [section, keys] : ini) {
        text += "[" + section + "]\n";
        for (const auto& [k, v] : keys) text += k + " = " + v + "\n";
        text += "\n";
    }
    return text;
}

}  // namespace vt::bttest
