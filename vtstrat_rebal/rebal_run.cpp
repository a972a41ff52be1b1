// The run of the rebalancing strategy: market range, indicators and the rebalancing orders of a
// buy check.
#include <tuple>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_rebal/traderebalstrategy.hpp"

namespace vt {

// One check of the rebalancing strategy. Without "buy" in strattype it returns an empty list
// before any pair is read; otherwise it sets the market range, computes the indicators, builds the
// coin-share table, turns it into orders and writes the new USDT balance back into config.
std::optional<TradeOrderList> TradeRebalStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                                std::ostream* logfile) {
    log::Logger& logger = rebal::logger();
    if (dbg_module >= 3) strat_say("\nDBG  strat_execute: startup");
    logger.info("strat_execute: startup");
    double balance_usdt = cfg_float(config, "balance_usdt");
    // A sell-only or empty strattype gives no orders, and the balance read above stays unused.
    if (!strattype_has(strattype, "buy")) return TradeOrderList();

    const VTPair& btcpair = btcpair_of(pairdict, "strat_execute");
    if (dbg_module >= 2)
        strat_say(format("\n{} - check strategy 'rebalance'",
                         local_time_text(std::get<0>(btcpair.getlastprices()), "%Y%m%d_%H:%M:%S")));

    const double equity = cfg_float(config, "equity");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const double market_bull_trend = cfg_float(config, "market_bull_trend");
    const double market_side_trend = cfg_float(config, "market_side_trend");
    const double market_bear_trend = cfg_float(config, "market_bear_trend");
    const double startbalance_usdt = cfg_float(config, "startbalance_usdt");
    say_run_balances(dbg_module, equity, balance_usdt, startbalance_usdt);
    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the trends of all range coins ...");

    // The market range: the short mean trend when the market drops, else the long one.
    const RangeTrends trends = calc_rangetrends(pairdict);
    // With trend_short_drop_limit -1.0, a short mean of -1.5 decides the range; a short mean of
    // -0.5 leaves it to the long mean.
    const double trend_market =
        trends.trend_all_short < trend_short_drop_limit ? trends.trend_all_short : trends.trend_all_long;
    rebal::ModuleState& module = rebal::module_state();
    // The new range is kept in the module state and then stored on the object by strat_setrange.
    switch_market_range(module, dbg_module, trend_market, market_bull_trend, market_side_trend, market_bear_trend);
    strat_setrange(module.range_cur, module.s_range, std::nullopt);

    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the indicators of all coins ...");
    calc_indis(pairdict);

    // strat_check_shares ignores this value; the BTC holding enters the table through the BTC/USDT
    // pair's amount.
    const double balance_btc = btcpair.getamount();
    if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin selling");
    // The table values the USDT balance plus every held or portfolio coin at its newest USDT
    // price; portfolio_bal is that total.
    const SharesResult shares = strat_check_shares(pairdict, balance_usdt, balance_btc, logfile);
    if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin buying");
    RebalancingResult rebalancing =
        strat_calc_rebalancing(pairdict, balance_usdt, shares.shares, shares.portfolio_bal, logfile);
    balance_usdt = rebalancing.balance_usdt;
    // Only the stable coin's BTC/USDT orders change the balance, and the next check starts from
    // it.
    config.insert_or_assign("balance_usdt", ConfigValue(balance_usdt));

    // A backtest run stores no buy/sell statistics for this strategy, only None.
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
