// The MA3 strategy run: due checks, market range, buy balance, trends and indicators, then the
// sell and the buy decision in the order the run kind asks for.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_ma3/ma3_conditions.hpp"
#include "vtstrat_tools/console.hpp"
#include "vtstrat_tools/pairtools.hpp"
#include "vtstrat_ma3/tradema3strategy.hpp"

namespace vt {

namespace {

// The dust texts of a buy balance too near the dust limit, as printed and logged; the
// information entries (Telegram HTML) hold them escaped.
constexpr const char* kDustError =
    "\nERROR: <startbalance_usdt> is too small for <maxcoins> - order would be below <dustlimit_usdt>!\n";
// Printed, logged and stored when the buy balance lies above the dust limit but at most 1.25 times
// it. Like the error, it never stops the run.
constexpr const char* kDustWarning =
    "Warning: <startbalance_usdt> is small for <maxcoins> - order is near <dustlimit_usdt>!";

// The check interval under `key` in seconds: a whole number followed by "d", "h" or "m" (every
// such letter is dropped before the number is read).
std::int64_t interval_seconds(const StratConfig& config, const char* key) {
    // A text that reads so was read when the value was made; the others are told below.
    if (const auto it = config.find(key); it != config.end() && it->second.is_string())
        if (const std::optional<std::int64_t>& seconds = it->second.text_as_seconds()) return *seconds;
    // Reached when the value is not a string or its text gave no seconds. The text is read by hand
    // here, so that a bad value ends in a StratConfigError that names the key.
    std::string text = cfg_text(config, key);
    std::int64_t unit = 0;
    char letter = 0;
    // Only the last character picks the unit. For example, "4h" gives unit 3600 and letter 'h',
    // and "4x" or an empty text is refused.
    if (!text.empty() && text.back() == 'd') {
        unit = 86400;
        letter = 'd';
    } else if (!text.empty() && text.back() == 'h') {
        unit = 3600;
        letter = 'h';
    } else if (!text.empty() && text.back() == 'm') {
        unit = 60;
        letter = 'm';
    } else {
        throw StratConfigError(
            format("{} is '{}': a check interval is a number followed by d, h or m", key, shown_text(text)));
    }
    // For "4h" this leaves "4", so count is 4 and the interval is 4 × 3600 = 14400 seconds.
    std::erase(text, letter);
    const std::int64_t count = cfgval_int(ConfigValue(text), key);
    std::int64_t seconds = 0;
    // An interval whose seconds do not fit in 64 bits is refused rather than wrapped. The error
    // shows the text as configured, not the stripped one.
    if (__builtin_mul_overflow(count, unit, &seconds))
        throw StratConfigError(format("{} is '{}': the interval is too long", key, shown_text(cfg_text(config, key))));
    return seconds;
}

// The time stamp from which a check is due again: the last check plus the interval, refused on
// overflow rather than wrapped.
std::int64_t due_time(std::int64_t lastcheck, std::int64_t interval, const char* key) {
    std::int64_t due = 0;
    if (__builtin_add_overflow(lastcheck, interval, &due))
        throw StratConfigError(format("{}: the next check lies beyond the range of time stamps", key));
    return due;
}

}  // namespace

// Gives no value when neither the buy nor the sell check is due yet. Otherwise it gives the orders
// of the due decisions, which may be none.
std::optional<TradeOrderList> TradeMA3Strategy::strat_execute(PairDict& pairdict, const std::string& strattype,
                                                              std::ostream* logfile) {
    ma3::ModuleState& module = ma3::module_state();
    log::Logger& logger = ma3::logger();
    if (dbg_module >= 3) strat_say("\nDBG  strat_execute: startup");
    logger.info("strat_execute: startup");

    // The newest candle of the BTC pair is the clock of the run: both due checks compare against
    // its time stamp.
    VTPair& btcpair = btcpair_of(pairdict, "strat_execute");
    const std::int64_t ts_newest = std::get<0>(btcpair.getlastprices());
    if (dbg_module >= 2)
        strat_say(format("\n{} (newest candle) - check strategy 'ma3'", local_time_text(ts_newest, "%Y%m%d_%H:%M:%S")));

    TradeOrderList orderlist;
    const double equity = cfg_float(config, "equity");
    double balance_usdt = cfg_float(config, "balance_usdt");
    double dustlimit_usdt = cfg_float(config, "dustlimit_usdt");
    const double buyshare = cfg_float(config, "buyshare");
    (void)cfg_int(config, "len_min");
    (void)cfg_int(config, "len_max");
    (void)cfg_float(config, "trend_short_min_r2");
    (void)cfg_float(config, "trend_short_drop_limit");

    // Both due times are worked out before anything changes. A bad interval therefore throws while
    // the config, the market range and the BTC amount are still untouched.
    const std::int64_t nexttime4buy =
        due_time(lastcheck_buy, interval_seconds(config, "check_every4buy"), "check_every4buy");
    const std::int64_t nexttime4sell =
        due_time(lastcheck_sell, interval_seconds(config, "check_every4sell"), "check_every4sell");
    // Example: lastcheck_sell 1000 and an interval of 3600 give 4600. A newest candle at 4000 that
    // is also before the buy time returns here with nothing changed.
    if (ts_newest < nexttime4buy && ts_newest < nexttime4sell) return std::nullopt;

    const double market_bull_trend = cfg_float(config, "market_bull_trend");
    const double market_side_trend = cfg_float(config, "market_side_trend");
    const double market_bear_trend = cfg_float(config, "market_bear_trend");
    // Takes the stored buy/sell statistics if the "buysell" information gives them, or else starts
    // from empty ones.
    std::shared_ptr<BuySellStats> buysell = info_buysell(strat_getoneinfo("buysell"));
    if (!buysell) buysell = std::make_shared<BuySellStats>();

    dustlimit_usdt = cfg_float(config, "dustlimit_usdt");
    const double startbalance_usdt = cfg_float(config, "startbalance_usdt");
    const double reinvest = reinvest_fraction(config);
    say_run_balances(dbg_module, equity, balance_usdt, startbalance_usdt, reinvest);

    // Market range from the mean long trend of the range coins.
    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the lin trends of all range coins ...");
    const RangeTrends trends = calc_trends_lin(pairdict);
    const double trend_all = trends.trend_all_long;
    (void)ma3::trend_long_of(*this, ma3::kBtcUsdt, "strat_execute");
    if (dbg_module >= 4)
        strat_say(format("    - long trend: {0:4.2f} / r2 {1:4.2f}, short trend: {2:4.2f} / r2 {3:4.2f}", trend_all,
                         trends.trend_all_long_r2, trends.trend_all_short, trends.trend_all_short_r2));
    // The market range is switched from the mean long trend against the three limits.
    // module.range_cur and module.s_range are read from here on.
    switch_market_range(module, dbg_module, trend_all, market_bull_trend, market_side_trend, market_bear_trend);
    strat_setrange(module.range_cur, module.s_range, trends);

    // USDT amount of one coin buy.
    double buybalance_usdt = 0.0;
    // At range_cur -2 or below the buy balance stays 0.
    if (module.range_cur > -2) {
        // Example: buyshare 0.1 and a startbalance_usdt of 1000 give 100 USDT per buy.
        buybalance_usdt = buyshare * startbalance_usdt;
        const double buybalance_base = buybalance_usdt;
        // The dust checks use the balance before reinvest scaling. With dustlimit_usdt 10, a
        // balance of 10 or less is an error and one up to 12.5 a warning.
        if (buybalance_usdt <= dustlimit_usdt) {
            strat_say(kDustError);
            logger.error(kDustError);
            strat_addinfo("ERROR/DUSTLIMIT", html_escape(kDustError));
        } else if (buybalance_usdt <= dustlimit_usdt * 1.25) {
            strat_say(kDustWarning);
            logger.error(kDustWarning);
            strat_addinfo("Warning/DUSTLIMIT", html_escape(kDustWarning));
        }
        if (reinvest > 0.0) {
            // The negated test also refuses a start balance that is NaN, not just one of 0 or
            // below.
            if (!(startbalance_usdt > 0.0))
                throw StratConfigError(format("startbalance_usdt is {}: with reinvest the buy balance is scaled by "
                                              "equity / startbalance_usdt, which needs a start balance above 0",
                                              startbalance_usdt));
            // Example: equity 1500, start 1000 and reinvest 0.5 give 100 × √1.5 ≈ 122.5 USDT. With
            // reinvest 1 the result is 150.
            buybalance_usdt = buybalance_usdt * std::pow(equity / startbalance_usdt, reinvest);
        }
        if (dbg_module >= 4)
            strat_say(format("Reinvest: factor {0:2.0f}, buybalance {1:4.1f}, new buybalance {2:4.1f}", reinvest,
                             buybalance_base, buybalance_usdt));
    }

    if (dbg_module >= 4) strat_say("\nDBG - strat_execute: calculating the indicators of all coins ...");
    // The indicators are brought up to date before either decision, since both read the newest
    // records.
    calc_indis(pairdict);

    // The decisions may change the BTC amount (the sell decision credits or sells BTC); it is
    // set back afterwards, also when a decision fails, since their orders then never reach the
    // caller.
    const double btcamount_save = btcpair.getamount();
    const double balance_btc = btcamount_save;
    try {
        // Sell runs before buy, so that the buy decision starts from the USDT balance the sell
        // decision left.
        if (strattype_has(strattype, "sell") && ts_newest >= nexttime4sell) {
            if (dbg_module >= 4) {
                strat_say("DBG  strat_execute_sell: checking for coin selling");
                strat_say(format("     balance_usdt {}, balance_btc {}", balance_usdt, balance_btc));
            }
            balance_usdt = strat_execute_sell(pairdict, balance_usdt, balance_btc, orderlist, *buysell, logfile)
                               .balance_usdt;
        }
        if (strattype_has(strattype, "buy") && ts_newest >= nexttime4buy) {
            if (dbg_module >= 4) strat_say("DBG  strat_execute_buy: checking for coin buying");
            balance_usdt =
                strat_execute_buy(pairdict, balance_usdt, balance_btc, buybalance_usdt, orderlist, logfile).balance_usdt;
        }
    } catch (...) {
        // Restores the BTC amount before passing the failure on.
        btcpair.setamount(btcamount_save);
        throw;
    }
    // Only a run whose decisions both ended normally stores its USDT balance for the next run.
    config["balance_usdt"] = balance_usdt;
    btcpair.setamount(btcamount_save);
    // The statistics are handed back as information only in backtest runs.
    if (strattype_has(strattype, "backtest")) strat_addinfo("buysell", buysell);

    if (logger.enabled_for(log::INFO)) logger.info(format("strat_execute: finished with {} orders", orderlist.size()));
    if (dbg_module >= 3) {
        strat_say(format("DBG  strat_execute: order queue has {} entries", orderlist.size()));
        strat_say("DBG  strat_execute: finished");
    }
    return orderlist;
}

}  // namespace vt
