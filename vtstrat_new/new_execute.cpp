// The strategy run of the experimental strategy: range-coin trends and market index, quadratic
// trends, market range, buy budget, then the indicator, sell and buy steps.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_new/tradenewstrategy.hpp"

namespace vt {

// Unlike a run that first checks whether buy or sell is due, this one always runs and always
// returns an order list, empty when no step adds orders. Errors from the configuration reads and
// the BTC pair lookup are thrown before the range, the range index or any pair data change.
std::optional<TradeOrderList> TradeNewStrategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                              std::ostream* logfile) {
    newstrat::ModuleState& module = newstrat::module_state();
    log::Logger& logger = newstrat::logger();
    if (dbg_module >= 3) strat_say("\nDBG  strat_execute: startup");
    logger.info("strat_execute: startup");

    // A dictionary without BTC/USDT throws std::out_of_range here, and the run stops before
    // anything is stored.
    VTPair& btcpair = btcpair_of(pairdict, "strat_execute");
    // The newest BTC/USDT timestamp is the run's time. A BTC pair without candles gives 0, which
    // prints as 19700101_00:00.
    const std::int64_t nowtime = std::get<0>(btcpair.getlastprices());
    if (dbg_module >= 2) strat_say(format("\n{} - check strategy 'new'", local_time_text(nowtime, "%Y%m%d_%H:%M")));

    TradeOrderList orderlist;
    // Each key is read here even when its value goes unused. A missing key (std::out_of_range) or
    // a value that does not convert (StratConfigError) therefore stops the run before the trends,
    // the range and the index are touched.
    const double equity = cfg_float(config, "equity");
    double balance_usdt = cfg_float(config, "balance_usdt");
    const double buyshare = cfg_float(config, "buyshare");
    (void)cfg_int(config, "len_min");
    (void)cfg_int(config, "len_max");
    (void)cfg_float(config, "trend_short_min_r2");
    (void)cfg_float(config, "trend_short_drop_limit");
    const std::int64_t bull_maxcoins = cfg_int(config, "bull_maxcoins");
    const std::int64_t side_maxcoins = cfg_int(config, "side_maxcoins");
    const std::int64_t bear_maxcoins = cfg_int(config, "bear_maxcoins");
    // This is the coin limit to use when the range does not switch. With limits 5, 2 and 1 it is
    // 5.
    std::int64_t maxcoins = std::max({bull_maxcoins, side_maxcoins, bear_maxcoins});

    // The statistics come from the stored "buysell" entry. When that entry holds no value, an
    // empty set is made and passed to the steps.
    std::shared_ptr<BuySellStats> info_buysell = vt::info_buysell(strat_getoneinfo("buysell"));
    if (!info_buysell) info_buysell = std::make_shared<BuySellStats>();

    const double market_bull_trend = cfg_float(config, "market_bull_trend");
    const double market_side_trend = cfg_float(config, "market_side_trend");
    const double market_bear_trend = cfg_float(config, "market_bear_trend");
    (void)cfg_float(config, "dustlimit_usdt");
    const double startbalance_usdt = cfg_float(config, "startbalance_usdt");
    // The budget check below comes after every read and before any state changes, so a refused
    // start balance leaves the range and the index as they were.
    const double reinvest = reinvest_fraction(config);
    // With reinvest the budget is scaled by equity / startbalance_usdt.
    if (reinvest > 0.0 && !(startbalance_usdt > 0.0))
        throw StratConfigError(format("startbalance_usdt is {}: with reinvest the buy budget is scaled by equity / "
                                      "startbalance_usdt, which needs a start balance above 0",
                                      startbalance_usdt));

    say_run_balances(dbg_module, equity, balance_usdt, startbalance_usdt, reinvest);
    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the trends of all range coins ...");
    // This computes the range coins' linear trends and their mean long and short trends. In the
    // tests, each call adds one point to the range index, even when two runs share a candle.
    const RangeTrends trends = calc_rangetrends(pairdict);

    const bool sell = strattype_has(strattype, "sell");
    const bool buy = strattype_has(strattype, "buy");
    if (sell || buy) {
        if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the quad trends of all coins ...");
        // The quadratic trends are computed only when a decision step will run. A second run on
        // the same candle fits nothing again.
        calc_trends_quad(pairdict);
    }

    // The market range; a range kept from the run before leaves the largest coin limit.
    if (switch_market_range(module, dbg_module, trends.trend_all_long, market_bull_trend, market_side_trend,
                            market_bear_trend))
        maxcoins = module.range_cur == 1 ? bull_maxcoins : module.range_cur == 0 ? side_maxcoins : bear_maxcoins;
    // The range name stays as before unless switch_market_range switched it. With trend 0.25 and
    // range 0 kept, no switch happens and maxcoins stays 5.
    strat_setrange(module.range_cur, module.s_range, trends);

    double buybalance_usdt = 0.0;
    // A coin limit of 0 leaves the budget at 0 and prints no budget line. With buyshare 0.3 and
    // start balance 1000, the budget is 300. With reinvest 0.25 and equity 2000, it becomes 300 *
    // 2^0.25 = 356.8. The line's middle value is startbalance_usdt / maxcoins, e.g. 1000 / 5 =
    // 200.
    if (maxcoins > 0) {
        buybalance_usdt = buyshare * startbalance_usdt;
        if (reinvest > 0.0) buybalance_usdt = buybalance_usdt * std::pow(equity / startbalance_usdt, reinvest);
        if (dbg_module >= 4)
            strat_say(format("Reinvest: factor {0:2.0f}, buybalance {1:4.1f}, new buybalance {2:4.1f}", reinvest,
                             startbalance_usdt / static_cast<double>(maxcoins), buybalance_usdt));
    }

    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the indicators of all coins ...");
    calc_indis(pairdict);

    // The BTC/USDT amount is restored after both steps, whatever amounts the sell and buy steps
    // set on the pair.
    const double btcamount_save = btcpair.getamount();
    const double balance_btc = btcamount_save;
    // Each step returns a reference to the list it filled. The next step and the return both use
    // that reference, so sell orders reach the buy step.
    TradeOrderList* orders = &orderlist;
    if (sell) {
        if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin selling");
        NewStepResult r = strat_execute_sell(pairdict, balance_usdt, balance_btc, *orders, info_buysell, logfile);
        balance_usdt = r.balance_usdt;
        orders = &r.orderlist.get();
        // The statistics object passes from step to step. The buy step receives the one that the
        // sell step returned.
        info_buysell = std::move(r.info_buysell);
    }
    if (buy) {
        if (dbg_module >= 4) strat_say("DBG  strat_execute: checking for coin buying");
        NewStepResult r = strat_execute_buy(pairdict, balance_usdt, balance_btc, maxcoins, buybalance_usdt, *orders,
                                            info_buysell, logfile);
        balance_usdt = r.balance_usdt;
        orders = &r.orderlist.get();
        info_buysell = std::move(r.info_buysell);
    }
    // This stores a floating-point number, even when the configuration held the balance as text
    // such as "750.5".
    config["balance_usdt"] = balance_usdt;
    btcpair.setamount(btcamount_save);
    // Only backtest runs store the statistics. Any other run reads them and leaves the stored
    // entry as it was.
    if (strattype_has(strattype, "backtest")) strat_addinfo("buysell", info_buysell);

    if (logger.enabled_for(log::INFO)) logger.info(format("strat_execute: finished with {} orders", orders->size()));
    if (dbg_module >= 3) {
        strat_say(format("DBG  strat_execute: order queue has {} entries", orders->size()));
        strat_say("DBG  strat_execute: finished");
    }
    // The list that the last step returned is moved out; with no step, that is the local list.
    return std::move(*orders);
}

}  // namespace vt
