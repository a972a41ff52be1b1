#pragma once
// A strategy for the engine's tests: fixed order lists at fixed candle times.
//
// The script maps (run kind, candle time of the BTC/USDT window's newest row) to an entry: a
// market range to store (or none) and an order list. A sell or buy check without an entry
// returns none; a stop-loss check without one returns an empty list. When it returns orders it
// writes one line of its own into the run log, showing the equity and balance its configuration
// holds, and counts the orders of its sell and buy checks in its buy/sell statistics (key: the
// run kind).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt::bttest {

class ScriptedStrategy : public TradeAbstractStrategy {
public:
    struct Entry {
        std::optional<int> range;
        TradeOrderList orders;
    };
    using Script = std::map<std::pair<std::string, std::int64_t>, Entry>;

    explicit ScriptedStrategy(Script script = {}) : script_(std::move(script)) {}

    // Called at every strategy call with the run kind, the candle time and the pairs it sees.
    std::function<void(const std::string&, std::int64_t, const PairList&)> on_call;
    // Rows, first and last time stamp of every pair's full candle array at strat_initbacktest.
    std::map<std::string, std::tuple<std::int64_t, double, double>> full_arrays;
    int clears = 0;
    int overviews = 0;  // buy/sell overviews asked for

    StratInfoResult strat_getinfo(const std::string& infotype) override {
        if (infotype == "names") return StratNames{"Scripted", "Fixed orders at fixed times"};
        if (infotype == "buysell") {
            ++overviews;
            auto it = stratinfo.find("buysell");
            if (it == stratinfo.end()) return {};
            auto stats = info_buysell(it->second);
            return BuySellOverview{buysell_overview_text(*stats), stats};
        }
        return {};
    }
    void strat_createinfos(PairDict& /*pairdict*/) override {}
    // It reads the keys every strategy's section holds; its stop loss is its script, judged with
    // the stop loss's count. The tests' sections also hold a look-back widener and a reinvest
    // column, which the program's tests read as a share when a run buys: taken as any text at
    // load, so that a value that is no number fails a run.
    const ConfigKeys& strat_configkeys() const override {
        static const ConfigKeys keys =
            with_keys(common_config_keys(), {{"sl_candlecount", KeyForm::whole, KeyNeed::optional},
                                             {"reinvest", KeyForm::text, KeyNeed::optional},
                                             {"kvo_slow", KeyForm::whole, KeyNeed::optional}});
        return keys;
    }
    StratTimeTable strat_getcrontab() override {
        timetable = StratTimeTable(cfg_text(config, "candle_length"), cfg_text(config, "check_every4buy"),
                                   cfg_text(config, "check_every4sell"), cfg_int(config, "len_max"));
        candleseconds = timetable.candleseconds;
        return timetable;
    }
    void strat_printparams(std::ostream& filehandle) override {
        filehandle << "Base Parameters:\n"
                   << format("- skip_candles4buy  = {}\n", cfg_int(config, "skip_candles4buy"))
                   << format("- skip_candles4sell = {}\n", cfg_int(config, "skip_candles4sell"))
                   << format("- sl_usage          = {}\n", cfg_text(config, "sl_usage"));
    }
    RangeTrends calc_rangetrends(PairDict& /*pairdict*/) override { return {}; }
    void strat_clearstrat() override {
        TradeAbstractStrategy::strat_clearstrat();
        ++clears;
    }
    void strat_initbacktest(PairDict& pairdict) override {
        full_arrays.clear();
        for (const auto& [name, pair] : pairdict) {
            const CoinArray& a = pair->coinarray();
            full_arrays[name] = {a.rows(), a(0, 0), a(a.rows() - 1, 0)};
        }
    }
    TradeOrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                       std::ostream* logfile) override {
        std::shared_ptr<VTPair> btc;
        for (const auto& p : ownedpairs)
            if (p->getpairname() == "BTC/USDT") btc = p;
        auto orders = run(strattype, std::get<0>(btc->getlastprices()), ownedpairs, logfile);
        return orders ? *orders : TradeOrderList{};
    }
    std::optional<TradeOrderList> strat_execute(PairDict& pairdict, const std::string& strattype,
                                                std::ostream* logfile) override {
        PairList pairs;
        for (const auto& [name, pair] : pairdict) pairs.push_back(pair);
        return run(strattype, std::get<0>(pairdict.at("BTC/USDT")->getlastprices()), pairs, logfile);
    }

private:
    std::optional<TradeOrderList> run(const std::string& strattype, std::int64_t ts, const PairList& pairs,
                                      std::ostream* logfile) {
        if (on_call) on_call(strattype, ts, pairs);
        const auto it = script_.find({strattype, ts});
        if (it == script_.end()) return std::nullopt;
        const Entry& entry = it->second;
        if (entry.range) strat_setrange(*entry.range, "scripted", std::nullopt);
        const TradeOrderList& orders = entry.orders;
        if (!orders.empty() && logfile)
            *logfile << format("  scripted {} at {}: equity {}, balance {}, {} orders\n", strattype, ts,
                               cfg_float(config, "equity"), cfg_float(config, "balance_usdt"), orders.size());
        if (strattype != "stoploss/backtest" && !orders.empty()) {
            auto it_stats = stratinfo.find("buysell");
            if (it_stats == stratinfo.end())
                it_stats = stratinfo.insert({"buysell", std::make_shared<BuySellStats>()}).first;
            auto stats = info_buysell(it_stats->second);
            (*stats)[strattype] += static_cast<std::int64_t>(orders.size());
        }
        return orders;
    }

    Script script_;
};

}  // namespace vt::bttest
