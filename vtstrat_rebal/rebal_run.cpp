// The run of the rebalancing strategy: market range, indicators and the rebalancing orders of a
// buy check.
#include <stdexcept>
#include <tuple>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_ma3/tools/console.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {

namespace {

struct MarketRange {
    int i_range;
    const char* s_range;
};

// The range of a market trend, each threshold belonging to the range above it; a trend that is
// not a number is badbear.
MarketRange classify(double trend, double bull_trend, double side_trend, double bear_trend) {
    if (trend >= bull_trend) return {1, "bull"};
    if (trend >= side_trend) return {0, "side"};
    if (trend >= bear_trend) return {-1, "bear"};
    return {-2, "badbear"};
}

}  // namespace

std::optional<TradeOrderList> TradeRebalStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                                std::ostream* logfile) {
    log::Logger& logger = rebal::logger();
    if (dbg_module >= 3) strat_say("\nDBG  strat_execute: startup");
    logger.info("strat_execute: startup");
    double balance_usdt = cfg_float(config, "balance_usdt");
    if (!strattype_has(strattype, "buy")) return TradeOrderList();

    const auto btc = pairdict.find("BTC/USDT");
    if (btc == pairdict.end()) throw std::out_of_range("strat_execute: no pair BTC/USDT in the pair dictionary");
    const VTPair& btcpair = *btc->second;
    if (dbg_module >= 2)
        strat_say(format("\n{} - check strategy 'rebalance'",
                         local_time_text(std::get<0>(btcpair.getlastprices()), "%Y%m%d_%H:%M:%S")));

    const double equity = cfg_float(config, "equity");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const double market_bull_trend = cfg_float(config, "market_bull_trend");
    const double market_side_trend = cfg_float(config, "market_side_trend");
    const double market_bear_trend = cfg_float(config, "market_bear_trend");
    const double startbalance_usdt = cfg_float(config, "startbalance_usdt");
    if (dbg_module >= 4) {
        strat_say("\nDBG - strat_execute:");
        strat_say(format("      equity:             {}", equity));
        strat_say(format("      balance_usdt:       {}", balance_usdt));
        strat_say(format("      startbalance_usdt:  {}", startbalance_usdt));
        strat_say("\nDBG - strat_execute: calculating the trends of all range coins ...");
    }

    // The market range: the short mean trend when the market drops, else the long one.
    const RangeTrends trends = calc_rangetrends(pairdict);
    const double trend_market =
        trends.trend_all_short < trend_short_drop_limit ? trends.trend_all_short : trends.trend_all_long;
    const MarketRange range = classify(trend_market, market_bull_trend, market_side_trend, market_bear_trend);
    rebal::ModuleState& module = rebal::module_state();
    if (module.range_cur != range.i_range) {
        if (dbg_module >= 2) strat_say(format("Switching range from {} to {}", module.range_cur, range.s_range));
        module.range_cur = range.i_range;
        module.s_range = range.s_range;
    }
    strat_setrange(module.range_cur, module.s_range, std::nullopt);

    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the indicators of all coins ...");
    calc_indis(pairdict);

    const double balance_btc = btcpair.getamount();
    if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin selling");
    const SharesResult shares = strat_check_shares(pairdict, balance_usdt, balance_btc, logfile);
    if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin buying");
    RebalancingResult rebalancing =
        strat_calc_rebalancing(pairdict, balance_usdt, shares.shares, shares.portfolio_bal, logfile);
    balance_usdt = rebalancing.balance_usdt;
    config.insert_or_assign("balance_usdt", ConfigValue(balance_usdt));

    if (strattype_has(strattype, "backtest")) strat_addinfo("buysell", None);
    const std::size_t orders = rebalancing.orderlist.size();
    if (logger.enabled_for(log::INFO)) logger.info(format("strat_execute: finished with {} orders", orders));
    if (dbg_module >= 3) {
        strat_say(format("DBG  strat_execute: order queue has {} entries", orders));
        strat_say("DBG  strat_execute: finished");
    }
    return std::move(rebalancing.orderlist);
}

}  // namespace vt
