// The stop-loss checks that the strategies inherit.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/exit.hpp"
#include "platform/polyfit/polyfit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/thread/threadowned.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/internal.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt {

namespace {

constexpr const char* kBtcUsdt = "BTC/USDT";

using detail::strat_print;

// The buy/sell statistics held under "buysell", or a new empty dictionary.
std::shared_ptr<BuySellStats> fetch_buysell(TradeAbstractStrategy& strat) {
    auto stats = info_buysell(strat.strat_getoneinfo("buysell"));
    return stats ? stats : std::make_shared<BuySellStats>();
}

// BTC/USDT first (every pair of that name is put in front), the others in list order.
// Without BTC/USDT (also for an empty list) the program is asked to end.
PairList order_pairs(const PairList& ownedpairs, std::shared_ptr<VTPair>& btcpair) {
    PairList ordered;
    ordered.reserve(ownedpairs.size());
    for (const auto& pair : ownedpairs) {
        if (pair->getpairname() == kBtcUsdt) {
            btcpair = pair;
            ordered.insert(ordered.begin(), pair);
        } else {
            ordered.push_back(pair);
        }
    }
    if (!btcpair) {
        strat_print("\nInternal error - didn't get BTC/USDT in the list 'ownedpairs'\n");
        throw ProgramExit(1, "stop-loss check without BTC/USDT in the owned pairs");
    }
    return ordered;
}

// n + 1 rows for a window of n candles; a count that cannot grow stays as it is (no array
// holds that many rows, so the pair is passed over as too short).
std::int64_t window_rows(std::int64_t n) {
    return n < std::numeric_limits<std::int64_t>::max() ? n + 1 : n;
}

// The newest `count` rows of the pair; when the array holds fewer than `needed` of them, the
// two error lines and no candles (the pair is then passed over).
bool last_candles(const VTPair& pair, std::int64_t count, std::int64_t needed, CoinArray& candles) {
    pair.getlastcandles(count, candles);
    if (candles.rows() < needed) {
        strat_print("\nError:\n");
        strat_print(format("strat_checkstoploss: got only {} last candles from expected {} for pair {}!\n",
                           static_cast<std::int64_t>(candles.rows()), needed, pair.getpairname()));
        return false;
    }
    return true;
}

// Mean absolute change of the USDT price per candle over the n newest changes of n + 1 rows.
double average_true_range(const CoinArray& candles, std::int64_t n) {
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i)
        sum += std::fabs(candles(i + 1, coincol::price_usdt) - candles(i, coincol::price_usdt));
    return sum / static_cast<double>(n);
}

// The candles of one pair at a time in a stop-loss check, kept per thread (the check runs at every
// candle).
struct PairCandles {
    CoinArray rows;
};

// Fit over x = 0 .. n-1 and the USDT prices of the newest n rows, oldest first (of n + 1 rows
// the oldest is left out; an array of only n rows gives all of them); degree 1 or 2. The points
// are gathered in buffers kept per thread, as the check runs at every candle.
std::array<double, 3> fit_newest(const CoinArray& candles, std::int64_t n, int degree) {
    struct Points {
        std::vector<double> x, y;
    };
    auto& [x, y] = thread_owned<Points>();
    const std::int64_t first = static_cast<std::int64_t>(candles.rows()) - n;
    x.resize(static_cast<std::size_t>(n));
    y.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        x[static_cast<std::size_t>(i)] = static_cast<double>(i);
        y[static_cast<std::size_t>(i)] = candles(first + i, coincol::price_usdt);
    }
    std::array<double, 3> coeffs{};
    polyfit(x, y, degree, std::span<double>(coeffs.data(), static_cast<std::size_t>(degree) + 1));
    return coeffs;
}

// Whether `nowtime` lies on the grid of every (skip + 1)-th candle. A step beyond the range of
// whole numbers is longer than any time stamp can be, and only 0 is a multiple of it.
bool on_check_grid(std::int64_t nowtime, std::int64_t skip, std::int64_t candleseconds) {
    std::int64_t step = 0;
    if (__builtin_add_overflow(skip, std::int64_t{1}, &step) || __builtin_mul_overflow(step, candleseconds, &step))
        return nowtime == 0;
    return floormod(nowtime, step) == 0;
}

void ensure_cache_entry(TradeAbstractStrategy& strat, const std::string& pairname) {
    if (strat.cache_enabled != 0 && strat.cache.find(pairname) == strat.cache.end()) strat.cache[pairname] = CoinCache();
}

void debug_stop_line(int dbg, const std::string& datetext, const std::string& pairname, double price,
                     double price_sl, double sl_coinloss, double ath) {
    if (dbg >= 6 || (dbg >= 4 && price < price_sl))
        strat_print(format("\nDBG  {0:s} - coin {1:10s}:\n- price {2:7.5f} below price_sl {3:7.5f} (sl limit {4:5.2f}, "
                           "ath {5:7.5f})",
                           datetext, pairname, price, price_sl, sl_coinloss, ath));
}

// Side take-profit of a coin bought in a side or weaker market while the market is side or
// weaker: at a gain of sl_side_tp percent over the buy price the stop moves just above the
// price. Writes the run-log lines of both checks.
void side_takeprofit(VTPair& pair, int i_range, int buyrange, double price, double sl_side_tp, double& price_sl,
                     std::string& sellinfo, std::ostream* logfile) {
    if (logfile)
        *logfile << format("- {0:10s}: market range {1:d}, coin range {2:d}\n", pair.getpairname(), i_range, buyrange);
    if (buyrange <= 0 && i_range <= 0) {
        const double buyprice = pair.getbuyprice();
        if (logfile)
            *logfile << format("- {0:10s}: buyprice {1:f}, coinprice {2:f}, sl {3:f}\n", " ", buyprice, price, price_sl);
        if (buyprice > 0 && price / buyprice >= 1 + sl_side_tp / 100) {
            price_sl = 1.001 * price;
            sellinfo = "sell_side_tp";
        }
    }
}

// Appends the coin's sell, writes its run-log line and counts it in the statistics.
void sell_coin(TradeOrderList& orders, BuySellStats& stats, VTPair& pair, const std::string& sellinfo, double price,
               double ath, double price_sl, double atr, double sl_coinloss, int dbg, std::ostream* logfile) {
    orders.emplace_back(pair.getpairname(), "sell", 0.0, price, -1, TradeOrder::IMMEDIATELY);
    if (logfile && dbg >= 4)
        *logfile << format("- sl'ing {}: ATH {}, SL {} (ATR {}, sl {}), price {}\n", pair.getpairname(), ath, price_sl,
                           atr, sl_coinloss, price);
    pair.setsellinfo(sellinfo);
    const std::string key = pair.getbuysellinfo().first + "," + sellinfo;
    auto it = stats.find(key);
    if (it == stats.end()) stats.insert({key, 1});
    else it.value() += 1;
}

// The BTC/USDT sell after any coin sell, or on its own when the BTC test asked for it and the
// holding is worth more than the dust limit; then the statistics and the closing lines.
TradeOrderList finish(TradeAbstractStrategy& strat, TradeOrderList orders, const std::shared_ptr<BuySellStats>& stats,
                      const VTPair& btcpair, bool btc_sell, double btc_sellprice, double dustlimit,
                      const std::string& strattype) {
    if (!orders.empty() || (btc_sell && btcpair.getamount() * btc_sellprice > dustlimit))
        orders.emplace_back(kBtcUsdt, "sell", 0.0, btc_sellprice, -1, TradeOrder::IMMEDIATELY);
    if (strattype_has(strattype, "backtest")) strat.strat_addinfo("buysell", stats);
    if (log::Logger& logger = detail::strat_logger(); logger.enabled_for(log::INFO))
        logger.info(format("strat_checkstoploss: finished with {} orders", orders.size()));
    if (strat.dbg_module >= 4) {
        strat_print(format("DBG  strat_checkstoploss: order queue has {} entries", orders.size()));
        strat_print("DBG  strat_checkstoploss: finished");
    }
    return orders;
}

void startup_lines(int dbg) {
    if (dbg >= 4) strat_print("\nDBG  strat_checkstoploss: startup");
    detail::strat_logger().info("strat_checkstoploss: startup");
}

// The time of the check: the newest candle of the first pair. An empty list is a list
// without BTC/USDT; an entry that holds no pair is an error of the caller.
std::int64_t newest_time(const PairList& ownedpairs) {
    for (const auto& pair : ownedpairs)
        if (!pair) throw std::invalid_argument("strat_checkstoploss: the owned-pairs list holds an empty entry");
    if (ownedpairs.empty()) {
        strat_print("\nInternal error - didn't get BTC/USDT in the list 'ownedpairs'\n");
        throw ProgramExit(1, "stop-loss check without owned pairs");
    }
    return std::get<0>(ownedpairs.front()->getlastprices());
}

// A key that must be present, whatever its value.
const ConfigValue& required_value(const StratConfig& config, const char* key) {
    auto it = config.find(key);
    if (it == config.end()) throw std::out_of_range(format("missing configuration key '{0:s}'", key));
    return it->second;
}

void require_at_least(std::int64_t value, std::int64_t minimum, const char* key) {
    if (value < minimum)
        throw StratConfigError(format("{0:s} must be at least {1:d}, got {2:d}", key, minimum, value));
}

}  // namespace

TradeOrderList TradeAbstractStrategy::strat_checkstoploss_old(const PairList& ownedpairs, const std::string& strattype,
                                                              std::ostream* logfile) {
    startup_lines(dbg_module);
    TradeOrderList orders;
    if (!cfgval_isyes(required_value(config, "sl_usage"))) return orders;

    const double dustlimit = cfg_float(config, "dustlimit_usdt");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const std::int64_t sl_candlecount = cfg_int(config, "sl_candlecount");
    const double sl_side_tp = cfg_float(config, "sl_side_tp");
    const std::int64_t sl_skipcandles = config.contains("sl_skipcandles") ? cfg_int(config, "sl_skipcandles") : 0;
    require_at_least(sl_candlecount, 1, "sl_candlecount");
    require_at_least(sl_skipcandles, 0, "sl_skipcandles");
    const std::shared_ptr<BuySellStats> stats = fetch_buysell(*this);

    const bool atr_mode = cfg_isyes(config, "sl_useatr");
    double sl_loss = cfg_float(config, "sl_loss");
    double sl_side_sl = cfg_float(config, "sl_side_sl");
    if (!atr_mode) {
        sl_loss = sl_loss * 0.01;
        sl_side_sl = sl_side_sl * 0.01;
    }
    const double sl_bull = config.contains("sl_factor") ? cfg_float(config, "sl_factor") * sl_loss : sl_loss * 1.5;

    const int range = strat_getrange().i_range;
    const double sl_coinloss = range >= 1 ? sl_bull : sl_loss;

    const std::int64_t nowtime = newest_time(ownedpairs);
    // Only the debug lines show the time (from level 2 on).
    const std::string datetext = dbg_module >= 2 ? detail::strat_datetext(nowtime) : std::string();
    if (dbg_module >= 2) strat_print(format("\n{} - check stoploss", datetext));

    if (range >= 1) {
        if (candleseconds <= 0)
            throw StratConfigError("the candle length is unknown: strat_getcrontab has not run");
        if (!on_check_grid(nowtime, sl_skipcandles, candleseconds)) {
            detail::strat_logger().info("strat_checkstoploss: skip sl check because of range bull");
            if (dbg_module >= 4) {
                strat_print("DBG  strat_checkstoploss: skip sl check because of range bull");
                strat_print("DBG  strat_checkstoploss: finished");
            }
            return orders;
        }
    }

    std::shared_ptr<VTPair> btcpair;
    const PairList pairs = order_pairs(ownedpairs, btcpair);
    bool btc_sell = false;
    double btc_sellprice = 0.0;
    // The candles of one pair at a time, in storage kept per thread (the check runs at every candle).
    CoinArray& candles = thread_owned<PairCandles>().rows;

    for (const auto& pairptr : pairs) {
        VTPair& pair = *pairptr;
        std::string sellinfo = "sell_sl";
        const std::string pairname = pair.getpairname();
        const double price = std::get<2>(pair.getlastprices());
        const double amount = pair.getamount();
        const bool is_btc = pairname == kBtcUsdt;
        if (amount * price <= dustlimit && !is_btc) continue;

        const double ath = pair.getath();
        const std::int64_t atr_rows = window_rows(sl_candlecount);
        if (!last_candles(pair, atr_rows, atr_rows, candles)) continue;
        const double atr = average_true_range(candles, sl_candlecount);

        double price_sl = 0.0;
        double price_sl_side_sl = 0.0;
        if (atr_mode) {
            price_sl = ath + atr * sl_coinloss;
            price_sl_side_sl = ath + atr * sl_side_sl;
        } else {
            price_sl = ath * (1 + sl_coinloss);
            price_sl_side_sl = ath * (1 + sl_side_sl);
        }
        debug_stop_line(dbg_module, datetext, pairname, price, price_sl, sl_coinloss, ath);

        if (is_btc) {
            ensure_cache_entry(*this, pairname);
            const std::array<double, 3> coeffs = fit_newest(candles, sl_candlecount, 2);
            const double a = coeffs[0];
            const double b = coeffs[1];
            const double btc_trend = 100 * (2 * a * static_cast<double>(sl_candlecount - 1) + b);
            const double btc_curve = 200 * a;
            if (dbg_module >= 6) strat_print(format("\nDBG  btc trend {}, len {}", btc_trend, sl_candlecount));
            const bool falling = btc_curve < 0 && ((range >= 1 && btc_trend < trend_short_drop_limit) ||
                                                   (range <= 0 && btc_trend < -0.025));
            if (price < price_sl || falling) {
                btc_sell = true;
                btc_sellprice = price;
            }
            continue;
        }

        const int buyrange = pair.getbuyrange();
        side_takeprofit(pair, range, buyrange, price, sl_side_tp, price_sl, sellinfo, logfile);
        if (price < price_sl || (buyrange <= 0 && price < price_sl_side_sl))
            sell_coin(orders, *stats, pair, sellinfo, price, ath, price_sl, atr, sl_coinloss, dbg_module, logfile);
    }
    return finish(*this, std::move(orders), stats, *btcpair, btc_sell, btc_sellprice, dustlimit, strattype);
}

TradeOrderList TradeAbstractStrategy::strat_checkstoploss_new(const PairList& ownedpairs, const std::string& strattype,
                                                              std::ostream* logfile) {
    startup_lines(dbg_module);
    TradeOrderList orders;
    if (!cfgval_isyes(required_value(config, "sl_usage"))) return orders;

    const double dustlimit = cfg_float(config, "dustlimit_usdt");
    const double trend_short_drop_limit = cfg_float(config, "trend_short_drop_limit");
    const double sl_side_tp = cfg_float(config, "sl_side_tp");
    const std::int64_t len_short_min = cfg_int(config, "len_short_min");
    const std::int64_t sl_trendcheckcandles = cfg_int(config, "sl_trendcheckcandles");
    const double sl_trendcheck_moon = cfg_float(config, "sl_trendcheck_moon");
    const double sl_trendcheck_bull = cfg_float(config, "sl_trendcheck_bull");
    require_at_least(len_short_min, 1, "len_short_min");
    require_at_least(sl_trendcheckcandles, 1, "sl_trendcheckcandles");
    const std::shared_ptr<BuySellStats> stats = fetch_buysell(*this);

    const bool atr_mode = cfg_isyes(config, "sl_useatr");
    double sl_loss = 0.0;
    if (atr_mode) {
        sl_loss = cfg_float(config, "sl_loss");
    } else {
        ConfigValue value = required_value(config, "sl_loss");
        if (value.is_string()) {
            std::string text = value.get<std::string>();
            std::erase(text, '%');
            value = text;
        }
        sl_loss = cfgval_float(value, "sl_loss") * 0.01;
    }
    const std::int64_t sl_candlecount = cfg_int(config, "sl_candlecount");
    const double sl_factor = cfg_float(config, "sl_factor");
    require_at_least(sl_candlecount, 1, "sl_candlecount");
    if (sl_factor == 0.0) throw StratConfigError("sl_factor must not be 0");

    const std::int64_t nowtime = newest_time(ownedpairs);
    // Only the debug lines show the time (from level 2 on).
    const std::string datetext = dbg_module >= 2 ? detail::strat_datetext(nowtime) : std::string();
    if (dbg_module >= 2) strat_print(format("\n{} - check stoploss", datetext));
    const int range = strat_getrange().i_range;

    std::shared_ptr<VTPair> btcpair;
    const PairList pairs = order_pairs(ownedpairs, btcpair);
    bool btc_sell = false;
    double btc_sellprice = 0.0;
    // The candles of one pair at a time, in storage kept per thread (the check runs at every candle).
    CoinArray& candles = thread_owned<PairCandles>().rows;

    for (const auto& pairptr : pairs) {
        VTPair& pair = *pairptr;
        std::string sellinfo = "sell_sl";
        const std::string pairname = pair.getpairname();
        const double price = std::get<2>(pair.getlastprices());
        const double amount = pair.getamount();
        const bool is_btc = pairname == kBtcUsdt;
        if (amount * price <= dustlimit && !is_btc) continue;

        // The pair's own trend: a parabola for BTC/USDT (its slope at the newest candle), a line
        // for the others (its slope); both 100 times the fitted USDT change per candle.
        const std::int64_t n = is_btc ? len_short_min : sl_trendcheckcandles;
        ensure_cache_entry(*this, pairname);
        // n + 1 rows are asked for and the newest n of them fitted, so n rows are enough.
        if (!last_candles(pair, window_rows(n), n, candles)) continue;
        double trend = 0.0;
        if (is_btc) {
            const std::array<double, 3> coeffs = fit_newest(candles, n, 2);
            trend = 100 * (2 * coeffs[0] * static_cast<double>(n - 1) + coeffs[1]);
        } else {
            const std::array<double, 3> coeffs = fit_newest(candles, n, 1);
            trend = 100 * coeffs[0];
        }

        int grade = 0;
        double sl_coinloss = 0.0;
        if (trend >= sl_trendcheck_moon) {
            grade = 2;
            sl_coinloss = sl_loss * sl_factor * sl_factor;
        } else if (trend >= sl_trendcheck_bull) {
            grade = 1;
            sl_coinloss = sl_loss * sl_factor;
        } else if (trend >= 0) {
            grade = 0;
            sl_coinloss = sl_loss;
        } else {
            grade = -1;
            sl_coinloss = sl_loss / sl_factor;
        }
        if (dbg_module >= 6)
            strat_print(format("\nDBG  {} - range {}, trend {}, len {}, sl_coinloss {}", pairname, grade, trend, n,
                               sl_coinloss));

        const double ath = pair.getath();
        const std::int64_t atr_rows = window_rows(sl_candlecount);
        if (!last_candles(pair, atr_rows, atr_rows, candles)) continue;
        const double atr = average_true_range(candles, sl_candlecount);
        double price_sl = atr_mode ? ath + atr * sl_coinloss : ath * (1 + sl_coinloss);
        debug_stop_line(dbg_module, datetext, pairname, price, price_sl, sl_coinloss, ath);

        if (is_btc) {
            if (dbg_module >= 6) strat_print(format("\nDBG  btc trend {}, len {}", trend, n));
            const bool falling = (range >= 1 && trend < trend_short_drop_limit) || (range <= 0 && trend <= 0);
            if (price < price_sl || falling) {
                btc_sell = true;
                btc_sellprice = price;
            }
            continue;
        }

        const int buyrange = pair.getbuyrange();
        side_takeprofit(pair, range, buyrange, price, sl_side_tp, price_sl, sellinfo, logfile);
        if (price < price_sl)
            sell_coin(orders, *stats, pair, sellinfo, price, ath, price_sl, atr, sl_coinloss, dbg_module, logfile);
    }
    return finish(*this, std::move(orders), stats, *btcpair, btc_sell, btc_sellprice, dustlimit, strattype);
}

}  // namespace vt
