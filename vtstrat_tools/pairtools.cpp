/*
 * Shared helpers of the strategies: merging an order into the queue, ordering pairs by trend,
 * finding BTC/USDT, reading the reinvest share, classifying and switching the market range,
 * printing run balances, building the time table and stopping on configuration faults. Output goes
 * through strat_say, and most debug lines depend on dbg_module. The range switch writes into
 * whatever module state the caller passes.
 */
#include "vtstrat_tools/pairtools.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"

namespace vt {

TradeOrderList& vt_addorder(TradeOrderList& orderlist, const TradeOrder& neworder, int dbg_module) {
    // Only the last queued order can be merged with, and only when it is for the same pair;
    // otherwise the new order is appended.
    if (orderlist.empty() || orderlist.back().orderpairname != neworder.orderpairname) {
        orderlist.push_back(neworder);
        return orderlist;
    }
    TradeOrder& queued = orderlist.back();
    if (dbg_module >= 4) {
        strat_say("DBG - combine two orders");
        strat_say(format("      old order: {} / {} / {}", queued.orderpairname, queued.ordertype, queued.orderamount));
        strat_say(format("      new order: {} / {} / {}", neworder.orderpairname, neworder.ordertype, neworder.orderamount));
    }
    if ((queued.ordertype == "buy" && neworder.ordertype == "buy") ||
        (queued.ordertype == "sell" && neworder.ordertype == "sell")) {
        queued.orderamount += neworder.orderamount;
        return orderlist;
    }
    // Opposite sides net out, and the larger side wins. For example, a queued buy of 5 with a new
    // sell of 7 becomes a sell of 2.
    if (queued.orderamount > neworder.orderamount) {
        queued.orderamount = queued.orderamount - neworder.orderamount;
    } else if (queued.orderamount < neworder.orderamount) {
        queued.orderamount = neworder.orderamount - queued.orderamount;
        queued.ordertype = neworder.ordertype;
    } else {
        // Equal opposite amounts cancel, so the queued order is removed and the new one is not
        // added.
        orderlist.pop_back();
        if (dbg_module >= 4) strat_say("      combined order: --- (both orders extinct each other)");
        return orderlist;
    }
    if (dbg_module >= 4)
        strat_say(format("      combined order: {} / {} / {}", queued.orderpairname, queued.ordertype, queued.orderamount));
    return orderlist;
}

PairList vt_sorttrends(const PairDict& coindict, const PairDataMap& pairdata) {
    std::vector<std::pair<const PairDict::value_type*, double>> entries;
    entries.reserve(coindict.size());
    for (const auto& entry : coindict) {
        // Every pair of the dict needs pair data with a trend_q; the first one that lacks it
        // throws before anything is sorted.
        const auto it = pairdata.find(entry.first);
        if (it == pairdata.end() || !it->second)
            throw std::out_of_range("vt_sorttrends: no pair data for " + entry.first);
        if (!it->second->trend_q) throw std::out_of_range("vt_sorttrends: no trend_q for " + entry.first);
        entries.emplace_back(&entry, it->second->trend_q->trend);
    }
    // Ascending, a trend that is not a number lowest: a strict weak order also with NaN.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (std::isnan(a.second)) return !std::isnan(b.second);
        return !std::isnan(b.second) && a.second < b.second;
    });
    PairList out;
    out.reserve(entries.size());
    // Walking the ascending order backwards gives the highest trend first and NaN last. For
    // example, 0.3, NaN and 0.1 come out as 0.3, 0.1, NaN; equal trends come out in the reverse of
    // their dict order.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) out.push_back(it->first->second);
    return out;
}

VTPair& btcpair_of(const PairDict& pairdict, std::string_view who) {
    const auto it = pairdict.find("BTC/USDT");
    if (it == pairdict.end() || !it->second) throw std::out_of_range(format("{}: the pairs hold no BTC/USDT", who));
    return *it->second;
}

double reinvest_fraction(const StratConfig& config) {
    const auto it = config.find("reinvest");
    if (it == config.end()) return 0.0;
    double fraction = 0.0;
    // A string such as "30%" loses its percent signs before parsing. Either form is a percentage,
    // so "30%" gives 0.3.
    if (it->second.is_string()) {
        std::string text = it->second.get<std::string>();
        std::erase(text, '%');
        fraction = cfgtext_float(text, "reinvest") / 100.0;
    } else {
        fraction = cfgval_float(it->second, "reinvest") / 100.0;
    }
    // The share is held to 0 .. 0.5; for example, 80 gives 0.5. A missing key gives 0.
    if (fraction > 0.5) return 0.5;
    if (fraction < 0.0) return 0.0;
    return fraction;
}

// The thresholds are tried from bull down to bear, and a trend equal to a threshold takes the
// higher range. For example, with 0.5, 0 and -0.5, a trend of 0.2 is side and -0.5 is bear.
MarketRange market_range(double trend_all, double bull_trend, double side_trend, double bear_trend) {
    if (trend_all >= bull_trend) return {1, "bull"};
    if (trend_all >= side_trend) return {0, "side"};
    if (trend_all >= bear_trend) return {-1, "bear"};
    return {-2, "badbear"};
}

bool switch_market_range(StrategyModuleState& module, int dbg_module, double trend_all, double bull_trend,
                         double side_trend, double bear_trend) {
    const MarketRange range = market_range(trend_all, bull_trend, side_trend, bear_trend);
    // An unchanged range prints nothing and returns false.
    if (range.i_range == module.range_cur) return false;
    // The old range is printed by its number and the new one by its text.
    if (dbg_module >= 2) strat_say(format("Switching range from {} to {}", module.range_cur, range.s_range));
    module.range_cur = range.i_range;
    module.s_range = range.s_range;
    return true;
}

void say_run_balances(int dbg_module, double equity, double balance_usdt, double startbalance_usdt,
                      std::optional<double> reinvest) {
    // Only from debug level 4 on.
    if (dbg_module < 4) return;
    strat_say("\nDBG - strat_execute:");
    strat_say(format("      equity:             {}", equity));
    strat_say(format("      balance_usdt:       {}", balance_usdt));
    strat_say(format("      startbalance_usdt:  {}", startbalance_usdt));
    // The reinvest factor is given as a fraction and printed as a percentage, and only when one is
    // passed.
    if (reinvest) strat_say(format("      reinvest factor:    {}%", *reinvest * 100));
}

StratTimeTable strat_timetable(TradeAbstractStrategy& strat) {
    const std::string candle_length = cfg_text(strat.config, "candle_length");
    const std::string check_every4buy = cfg_text(strat.config, "check_every4buy");
    const std::string check_every4sell = cfg_text(strat.config, "check_every4sell");
    const std::int64_t len_max = cfg_int(strat.config, "len_max");
    // The strategy keeps the time table and its candle seconds; the caller gets a copy of the
    // table.
    strat.timetable = StratTimeTable(candle_length, check_every4buy, check_every4sell, len_max);
    strat.candleseconds = strat.timetable.candleseconds;
    return strat.timetable;
}

void refuse_config_faults(std::string_view strategy_name, const std::string& faults) {
    // An empty fault text means the configuration passed. Otherwise the faults are printed and the
    // program exits with code 1 through ProgramExit.
    if (faults.empty()) return;
    strat_say(format("\nError in the configuration of strategy {}: {}", strategy_name, faults));
    throw ProgramExit(1, format("configuration of strategy {}: {}", strategy_name, faults));
}

}  // namespace vt
