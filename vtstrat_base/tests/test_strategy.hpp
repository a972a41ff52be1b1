#pragma once
// A small concrete strategy for the tests of the strategy base: it implements the abstract
// operations in the plainest way and keeps nothing of its own.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt::testing {

class TestStrategy : public TradeAbstractStrategy {
public:
    TestStrategy() { cache_enabled = 0; }

    StratInfoResult strat_getinfo(const std::string& infotype) override {
        if (infotype == "names") return StratNames{"Test", "Strategy of the base tests"};
        if (infotype == "show") return StratInfoResult(stratinfo);
        if (infotype == "buysell") {
            auto stats = info_buysell(strat_getoneinfo("buysell"));
            if (!stats) return {};
            return BuySellOverview{buysell_overview_text(*stats), stats};
        }
        return {};
    }
    void strat_createinfos(PairDict& /*pairdict*/) override { strat_addinfo("show_prices", std::string("prices")); }
    StratTimeTable strat_getcrontab() override {
        timetable = StratTimeTable(cfg_text(config, "candle_length"), cfg_text(config, "check_every4buy"),
                                   cfg_text(config, "check_every4sell"), cfg_int(config, "len_max"));
        candleseconds = timetable.candleseconds;
        return timetable;
    }
    void strat_printparams(std::ostream& filehandle) override { filehandle << "Base Parameters:\n"; }
    RangeTrends calc_rangetrends(PairDict& /*pairdict*/) override { return {}; }
    std::optional<TradeOrderList> strat_execute(PairDict& /*pairdict*/, const std::string& /*strattype*/,
                                                std::ostream* /*logfile*/) override {
        return TradeOrderList{};
    }
};

// A pair whose coin array holds `usdt` as its USDT prices, one candle per `period` seconds,
// the newest at `t_end`.
inline std::shared_ptr<VTPair> make_pair(const std::string& name, const std::vector<double>& usdt, double amount,
                                         std::int64_t t_end, std::int64_t period = 3600) {
    const auto n = static_cast<CoinArray::Index>(usdt.size());
    // Price matrix: time stamp, BTC (price in BTC, in USDT, volume), the coin (same).
    CoinArray matrix(n, 7, 0.0);
    const bool is_btc = name == "BTC/USDT";
    for (CoinArray::Index r = 0; r < n; ++r) {
        matrix(r, 0) = static_cast<double>(t_end - (n - 1 - r) * period);
        matrix(r, 1) = 1.0;
        matrix(r, 2) = is_btc ? usdt[static_cast<std::size_t>(r)] : 1.0;
        matrix(r, 3) = 1.0;
        matrix(r, 4) = usdt[static_cast<std::size_t>(r)];
        matrix(r, 6) = 1.0;
    }
    auto pair = std::make_shared<VTPair>(name, static_cast<std::int64_t>(n), nlohmann::json::object());
    pair->setbacktestprices(0, 1, matrix, 0, n);
    pair->setamount(amount);
    return pair;
}

}  // namespace vt::testing
