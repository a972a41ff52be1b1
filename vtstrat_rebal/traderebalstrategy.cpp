#include "vtstrat_rebal/traderebalstrategy.hpp"

#include <array>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/trendsearch.hpp"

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
            {"coin_stable_share", false, -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
             "the stable coin's share in per cent"},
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
    // The trend search steps by 4 candles, or by 2 when its bounds (the longest raised to the
    // shortest + 1 when it is not above it) span less than 10; its first window is the shortest
    // bound rounded down to the step, so a shortest bound below the step gives a window without
    // candles.
    constexpr std::array<std::array<std::string_view, 3>, 2> kSearches = {
        {{"len_min", "len_max", "trend windows"}, {"len_short_min", "len_short_max", "short trend windows"}}};
    for (const auto& [min_key, max_key, windows] : kSearches) {
        const std::optional<std::int64_t> len_min = cfg_whole(config, min_key);
        const std::optional<std::int64_t> len_max = cfg_whole(config, max_key);
        // Bounds beyond the range of counts are refused by their ranges.
        if (!len_min || !len_max || std::abs(*len_min) > kMaxConfigCandles || std::abs(*len_max) > kMaxConfigCandles)
            continue;
        const std::int64_t step = trend_search_span(*len_min, *len_max, trendrules::rebal_lin)->step;
        if (*len_min < step)
            fault(format("{} is {}: with {} {} the {} step by {} candles, so {} needs {} or more (a shorter bound "
                         "gives a window without candles)",
                         min_key, *len_min, max_key, *len_max, windows, step, min_key, step));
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

void TradeRebalStrategy::strat_candlereads(const StratConfig& values, std::vector<CandleRead>& reads) const {
    reads.push_back({"", 0, 2, "the market index", 0, {}});
    add_trend_search_read(reads, values, "len_min", "len_max", trendrules::rebal_lin, true, "the long trend search");
    add_trend_search_read(reads, values, "len_short_min", "len_short_max", trendrules::rebal_lin, true,
                          "the short trend search");
}

std::vector<JointKeys> TradeRebalStrategy::strat_jointkeys() const {
    return trend_window_jointkeys();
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
