/*
 * Sets up the rebalancing strategy's shared module, the checks that refuse a faulty configuration,
 * and the strategy object's life-cycle and configuration members. Every load first merges the
 * values through the base class and then judges the whole merged configuration with
 * rebal::config_fault, the same check that strat_configfault reports to a caller. The stop-loss
 * and take-profit members return empty lists, and the information texts stay empty.
 */
#include "vtstrat_rebal/traderebalstrategy.hpp"

#include <limits>
#include <optional>
#include <string_view>

#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_tools/trendsearch.hpp"

namespace vt {

namespace rebal {

// One module object per process, built on first use; every strategy object reaches the shared
// state, logger and trend search through it.
StrategyModule& module() {
    static StrategyModule the_module("vtstrat_rebal", trendrules::rebal_lin);
    return the_module;
}

namespace {

// The lengths and shares the strategy reads and its thresholds (with the keys every strategy
// reads); the lower bound of ema_short is judged with its own reason in config_fault.
const ConfigTable& config_table() {
    // The upper bound for ema_short: a period can ask for no more candles than a configuration may
    // read.
    constexpr double most = static_cast<double>(kMaxConfigCandles);
    static const ConfigTable table = with_common({
        {
            {"ema_short", true, -std::numeric_limits<double>::infinity(), most, "a moving average"},
            // Above 100 the stable coin's target exceeds the whole portfolio, below 0 it is a debt:
            // the plan then never reaches its targets.
            {"coin_stable_share", false, 0, 100, "the stable coin's share in per cent"},
            {"coins_max_diff", false, 0, std::numeric_limits<double>::max(), "the tolerance band in per cent"},
        },
        {{"sl_loss_bull"}},
    });
    return table;
}

}  // namespace

// Collects every fault as text, joined by "; ", so one refusal can name them all; an empty string
// means nothing was found.
std::string config_fault(const StratConfig& config) {
    std::string faults;
    auto fault = [&](const std::string& text) { faults += (faults.empty() ? "" : "; ") + text; };
    // Only a string value is judged, and the comparison ignores case, so "usdt" passes.
    if (const auto it = config.find("coin_stable"); it != config.end() && it->second.is_string()) {
        const std::string& stable = it->second.get_ref<const std::string&>();
        if (to_upper(stable) != "USDT")
            fault(format("coin_stable is {}: the stable coin is traded through BTC/USDT, so it must be USDT",
                         shown_text(stable)));
    }
    // A value that cfgval_int cannot read as a whole number throws StratConfigError; it is
    // swallowed here so that the reader of the key reports it instead. The table's lower bound of
    // minus infinity leaves negatives to this check.
    if (const auto it = config.find("ema_short"); it != config.end()) {
        try {
            const std::int64_t ema_short = cfgval_int(it->second, "ema_short");
            if (ema_short < 0) fault(format("ema_short is {}: the moving average needs 0 or more candles", ema_short));
        } catch (const StratConfigError&) {
        }
    }
    // The trend search steps by 4 candles, or by 2 when its bounds span less than 10.
    faults =
        join_faults(faults, trend_step_fault(config, {"len_min", "len_max"}, trendrules::rebal_lin, "trend windows"));
    // Both trend searches are judged the same way, each with its own pair of bounds and its own
    // label in the text.
    faults = join_faults(faults, trend_step_fault(config, {"len_short_min", "len_short_max"}, trendrules::rebal_lin,
                                                  "short trend windows"));
    // The range checks of the table and the common keys come last, after the strategy's own
    // reasons.
    return join_faults(faults, common_config_faults(config, config_table()));
}

}  // namespace rebal

// ---- The strategy object ----

TradeRebalStrategy::TradeRebalStrategy() {
    // The stable defaults are set before strat_clearstrat so that a new object starts with no
    // cache, no pair results and an empty market index.
    csvtrendfile = "cointrends.csv";
    cache_enabled = 0;
    cache = WholeCache();
    // Qualified, so that this class's clearing, including the market index, runs during
    // construction.
    TradeRebalStrategy::strat_clearstrat();
}

void TradeRebalStrategy::strat_clearstrat() {
    TradeAbstractStrategy::strat_clearstrat();
    // The base clearing leaves the index alone, so each run would otherwise continue the previous
    // run's points.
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

// The file is merged first; the refusal then judges the whole resulting configuration, not only
// the file's keys.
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

// Unlike the loads this only reports: the form faults of the keys come first, then the strategy's
// own reasons.
std::string TradeRebalStrategy::strat_configfault(const StratConfig& values) const {
    return join_faults(config_form_faults(values, strat_configkeys(), rebal::config_table()),
                       rebal::config_fault(values));
}

const ConfigKeys& TradeRebalStrategy::strat_configkeys() const {
    // No stop loss runs; its keys below are the parameter file's columns and the run log's
    // listing.
    static const ConfigKeys keys = with_keys(
        common_config_keys(),
        {
            {"coins_var", KeyForm::text, KeyNeed::always},
            {"coin_stable", KeyForm::text, KeyNeed::always},
            {"coin_stable_share", KeyForm::decimal, KeyNeed::always},
            {"coins_max_diff", KeyForm::decimal, KeyNeed::always},
            {"ema_short", KeyForm::whole, KeyNeed::always},
            {"use_drop_check", KeyForm::yesno, KeyNeed::optional},
            {"sl_useatr", KeyForm::yesno, KeyNeed::optional, true},
            {"sl_candlecount", KeyForm::whole, KeyNeed::optional, true},
            {"sl_loss", KeyForm::decimal, KeyNeed::optional, true},
            {"sl_loss_bull", KeyForm::decimal, KeyNeed::optional, true},
        });
    return keys;
}

void TradeRebalStrategy::strat_candlereads(const StratConfig& values, CandleReads& reads) const {
    // Two rows: the newest candle and the one before, whose relative change moves the index.
    reads.add_fixed(2, "the market index");
    add_trend_search_read(reads, values, {"len_min", "len_max"}, trendrules::rebal_lin, TrendFit::line,
                          "the long trend search");
    add_trend_search_read(reads, values, {"len_short_min", "len_short_max"}, trendrules::rebal_lin, TrendFit::line,
                          "the short trend search");
}

std::vector<JointKeys> TradeRebalStrategy::strat_jointkeys() const {
    // The trend window groups come first, then the time-table groups, moved over rather than
    // copied.
    std::vector<JointKeys> groups = trend_window_jointkeys();
    for (JointKeys& group : timetable_jointkeys()) groups.push_back(std::move(group));
    return groups;
}

// Only clears; the pairs are not read.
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
