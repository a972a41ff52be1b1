#include "vtstrat_rebal/traderebalstrategy.hpp"

#include <string_view>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtstrat_tools/pairtools.hpp"

namespace vt {

namespace rebal {

StrategyModule& module() {
    static StrategyModule the_module("vtstrat_rebal", trendrules::rebal_lin);
    return the_module;
}

std::string config_fault(const StratConfig& config) {
    std::string faults;
    auto fault = [&](const std::string& text) { faults += (faults.empty() ? "" : "; ") + text; };
    if (const auto it = config.find("coin_stable"); it != config.end() && it->second.is_string()) {
        const std::string& stable = it->second.get_ref<const std::string&>();
        if (to_upper(stable) != "USDT")
            fault(format("coin_stable is {}: the stable coin is traded through BTC/USDT, so it must be USDT", stable));
    }
    if (const auto it = config.find("ema_short"); it != config.end()) {
        try {
            const std::int64_t ema_short = cfgval_int(it->second, "ema_short");
            if (ema_short < 0) fault(format("ema_short is {}: the moving average needs 0 or more candles", ema_short));
        } catch (const StratConfigError&) {
        }
    }
    return faults;
}

}  // namespace rebal

// ---- The strategy object ----

TradeRebalStrategy::TradeRebalStrategy() {
    csvtrendfile = "cointrends.csv";
    cache_enabled = 0;
    cache = WholeCache();
    TradeRebalStrategy::strat_clearstrat();
}

void TradeRebalStrategy::strat_clearstrat() {
    TradeAbstractStrategy::strat_clearstrat();
    rangeindex.clear();
}

StratInfoResult TradeRebalStrategy::strat_getinfo(const std::string& infotype) {
    if (infotype == "names") return StratNames{"Rebalance", "Rebalancing Portfolio"};
    if (infotype == "buysell") return {};
    if (infotype == "show") return StratInfoResult(stratinfo);
    return {};
}

StratTimeTable TradeRebalStrategy::strat_getcrontab() { return strat_timetable(*this); }

namespace {

void refuse_faulty_config(const StratConfig& config) { refuse_config_faults("Rebalance", rebal::config_fault(config)); }

}  // namespace

void TradeRebalStrategy::strat_loadconfigfile(const std::string& stratconfig) {
    TradeAbstractStrategy::strat_loadconfigfile(stratconfig);
    refuse_faulty_config(config);
}

void TradeRebalStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
    TradeAbstractStrategy::strat_loadconfigdict(stratdict);
    // The engine hands over its equity and balance at every candle: only a dictionary that
    // brings a judged key is judged.
    if (stratdict.find("coin_stable") != stratdict.end() || stratdict.find("ema_short") != stratdict.end())
        refuse_faulty_config(config);
}

void TradeRebalStrategy::strat_createinfos(PairDict& /*pairdict*/) { strat_clearinfo(); }

TradeOrderList TradeRebalStrategy::strat_checkstoploss(const PairList& /*ownedpairs*/,
                                                       const std::string& /*strattype*/, std::ostream* /*logfile*/) {
    return {};
}

TradeOrderList TradeRebalStrategy::strat_takeprofit(PairDict& /*pairdict*/, const std::string& /*strattype*/,
                                                    std::ostream* /*logfile*/) {
    return {};
}

}  // namespace vt
