#include "vtstrat_rebal/traderebalstrategy.hpp"

#include <limits>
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

namespace {

// The lengths and shares the strategy reads and its thresholds (with the keys every strategy
// reads); the lower bound of ema_short is judged with its own reason in config_fault.
const ConfigTable& config_table() {
    constexpr double most = static_cast<double>(kMaxConfigCandles);
    static const ConfigTable table = with_common({
        {
            {"ema_short", true, -std::numeric_limits<double>::infinity(), most, "a moving average"},
            {"coin_stable_share", false, 0, 100, "the stable coin's share in per cent"},
            {"coins_max_diff", false, 0, std::numeric_limits<double>::max(), "the tolerance band in per cent"},
        },
        {{"sl_loss_bull"}},
    });
    return table;
}

}  // namespace

std::string config_fault(const StratConfig& config) {
    std::string faults;
    auto fault = [&](const std::string& text) { faults += (faults.empty() ? "" : "; ") + text; };
    if (const auto it = config.find("coin_stable"); it != config.end() && it->second.is_string()) {
        const std::string& stable = it->second.get_ref<const std::string&>();
        if (to_upper(stable) != "USDT")
            fault(format("coin_stable is {}: the stable coin is traded through BTC/USDT, so it must be USDT",
                         shown_text(stable)));
    }
    if (const auto it = config.find("ema_short"); it != config.end()) {
        try {
            const std::int64_t ema_short = cfgval_int(it->second, "ema_short");
            if (ema_short < 0) fault(format("ema_short is {}: the moving average needs 0 or more candles", ema_short));
        } catch (const StratConfigError&) {
        }
    }
    return join_faults(faults, common_config_faults(config, config_table()));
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
    // The engine hands over its equity and balance at every candle: they change nothing that is
    // judged.
    if (!only_balances(stratdict)) refuse_faulty_config(config);
}

std::string TradeRebalStrategy::strat_configfault(const StratConfig& values) const {
    return join_faults(config_conversion_faults(values, rebal::config_table()), rebal::config_fault(values));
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
