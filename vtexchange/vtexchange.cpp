/*
 * Wraps one exchange-access client, made through a factory from the "exchange" section of the
 * settings, with market-data, balance, candle and order operations. Most operations catch the
 * client's failures, print and log them, and hand back an empty value instead of passing the
 * failure on. Candles come from the exchange first and, when that answer is rejected or fails and
 * the price service is enabled, from the service. Order execution takes each order through ticker,
 * settling, dust test, order book and checkorderbook, then executeoneorder in real mode or a
 * simulated fill in paper mode, books fills with bookfill and re-reads balances.
 */
#include "vtexchange/vtexchange.hpp"

#include "platform/core/typename.hpp"
#include "platform/text/strings.hpp"


#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

#include "platform/clock/clock.hpp"
#include "platform/log/log.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vthelper/pricesvc.hpp"

namespace vt {

namespace {

// The logger is looked up once, on the first call, and the same reference is returned on every
// later call.
log::Logger& logger() {
    static log::Logger& logger = log::get_logger("vtexchange");
    return logger;
}

// Domain of the price service as named in the candle messages: the host of its base URL.
std::string price_service_domain() {
    std::string url = hlpr_cc_getbaseurl();
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Every message ends with a newline, so a message that starts with "\n" shows as an empty line
// followed by its text; this is the empty first console line the tests expect.
void print(const std::string& text) { std::cout << text << '\n'; }

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every occurrence of `what` removed.
std::string remove_all(std::string text, std::string_view what) {
    // The next search starts where the cut was made, so text joined by a removal is not searched
    // again from its left part: removing "ab" from "aabb" leaves "ab".
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) text.erase(pos, what.size());
    return text;
}

// Type and message of the failure in flight; its trace line is the last line of a traceback,
// "Type: message" (the log record attaches the failure's description itself).
struct Failure {
    std::string type;
    std::string message;
    std::string trace() const { return type + ": " + message; }
};

// Rethrows the failure being handled, so it may only be called from inside a catch handler. A
// SystemException is matched first so that its own name() becomes the type; any other standard
// exception is named from its dynamic type.
Failure current_failure() {
    try {
        throw;
    } catch (const SystemException& e) {
        return {e.name(), e.what()};
    } catch (const std::exception& e) {
        return {type_name(typeid(e)), e.what()};
    } catch (...) {
        return {"unknown exception", ""};
    }
}

// Epoch seconds as local time "%Y%m%d_%H:%M:%S".
std::string local_time_text(std::int64_t seconds) { return vt::local_time_text(seconds, "%Y%m%d_%H:%M:%S"); }

std::string record_text(const xc::Order& order) { return xc::to_json(order).dump(); }

// "free" of a coin of the balance table; a coin the account has never held (or whose entry
// lacks "free") counts as 0.
double free_of(const xc::BalanceTable& balances, const std::string& coin) {
    auto it = balances.find(coin);
    return it == balances.end() ? 0.0 : it->second.free.value_or(0.0);
}

// A field of an order answer that the judging needs but the answer lacks.
class MissingField : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs `body`; an ordinary error or one of the system's own exceptions goes to `on_failure`
// (called inside the handler, so current_failure() sees it). Anything else (a program end, a
// user interruption) passes. True when the body ran through.
template <typename Body, typename OnFailure>
bool guarded(Body&& body, OnFailure&& on_failure) {
    try {
        body();
        return true;
    } catch (const std::exception&) {
        on_failure();
    } catch (const SystemException&) {
        on_failure();
    }
    return false;
}

double need(const std::optional<double>& value, const char* key) {
    // MissingField derives from std::runtime_error, so any handler for std::exception treats a
    // missing value like any other failure unless a handler for MissingField is nearer.
    if (!value) throw MissingField(format("order answer without a value for '{0:s}'", key));
    return *value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and settings

VTExchange::VTExchange(const IniData& cfg, double dust)
    : VTExchange(cfg, dust, [](std::string_view id, const xc::Config& c) { return xc::create_exchange(id, c); }) {}

// Reads the sections "exchange" and "common". papermode starts at 1, and only a trademode of
// exactly "real" sets it to 0.
VTExchange::VTExchange(const IniData& cfg, double dust, ClientFactory factory) : factory_(std::move(factory)) {
    dbg_module = 0;
    log::get_logger(xc::kLoggerName).set_level(log::INFO);
    config = cfg.at("exchange");
    dustlevel = dust;
    papermode = 1;
    if (cfg.at("common").at("trademode") == "real") {
        papermode = 0;
        logger().info("real trade mode enabled");
    } else {
        logger().info("papertrade mode enabled");
    }
    // exchg_name must be set before getexchange runs, because getexchange checks this field, not
    // its argument, when it decides whether to hand over the passphrase.
    exchg_name = config.at("exchange");
    exchg_market = config.at("market");

    const auto& supported = xc::exchanges();
    // The check against the supported list is case-sensitive, while the kucoin branch below
    // compares the lower-cased name.
    if (std::find(supported.begin(), supported.end(), exchg_name) == supported.end())
        throw OperationalException(format("Exchange {} is not supported", exchg_name));

    if (to_lower(exchg_name) == "kucoin") {
        const std::string& key = config.at("apikey");
        const std::string& secret = config.at("apisecret");
        const std::string& pwd = config.at("apipassphrase");
        myexchange = getexchange(exchg_name, key, secret, pwd);
        // Only the kucoin client is told to adjust for a clock difference.
        myexchange->options.adjustForTimeDifference = true;
    } else {
        const std::string& key = config.at("apikey");
        const std::string& secret = config.at("apisecret");
        myexchange = getexchange(exchg_name, key, secret);
    }
    print(format("- adding exchange '{0:s}' for market '{1:s}'...", exchg_name, exchg_market));
    myexchange->enableRateLimit = true;
    cc_key = "";
}

// A client refused for missing credentials is logged and printed, and a second client is then made
// with an empty configuration. Any other failure of the factory leaves this method. A factory that
// returns no client gives a runtime_error in both attempts.
std::unique_ptr<xc::ExchangeClient> VTExchange::getexchange(const std::string& exchg, const std::string& apikey,
                                                            const std::string& secret,
                                                            const std::optional<std::string>& apipwd) {
    xc::Config options;
    options.apiKey = apikey;
    options.secret = secret;
    if (to_lower(exchg_name) == "kucoin") options.password = apipwd;
    options.verbose = false;
    try {
        auto client = factory_(exchg, options);
        if (!client) throw std::runtime_error(format("no client for exchange '{}'", exchg));
        return client;
    } catch (const xc::MissingCredentials& e) {
        logger().exception(format("error initializing exchange '{}'", exchg));
        print(std::string("error: ") + e.what());
    }
    auto client = factory_(exchg, xc::Config{});
    if (!client) throw std::runtime_error(format("no client for exchange '{}'", exchg));
    return client;
}

// dbg_module is set to 0 before parsing, so a text that fails to parse or lies outside int leaves
// the level at 0, not at its former value.
void VTExchange::setdebug(std::string_view debug) {
    dbg_module = 0;
    std::int64_t level = parse_int(debug);
    if (level < INT_MIN || level > INT_MAX) throw std::out_of_range("debug level out of range");
    dbg_module = static_cast<int>(level);
}

void VTExchange::setdebug(std::int64_t debug) {
    dbg_module = 0;
    if (debug < INT_MIN || debug > INT_MAX) throw std::out_of_range("debug level out of range");
    dbg_module = static_cast<int>(debug);
}

// The fraction is cut toward zero: 4.9 gives 4 and -0.5 gives 0. NaN and infinities are refused
// before the range check.
void VTExchange::setdebug(double debug) {
    dbg_module = 0;
    if (!std::isfinite(debug)) throw std::invalid_argument("debug level is not a finite number");
    double cut = std::trunc(debug);
    if (cut < INT_MIN || cut > INT_MAX) throw std::out_of_range("debug level out of range");
    dbg_module = static_cast<int>(cut);
}

// ---------------------------------------------------------------------------------------------
// Market data and balances

const xc::MarketTable& VTExchange::getmarkets() { return myexchange->load_markets(); }

xc::TickerTable VTExchange::gettickers() { return myexchange->fetch_tickers(); }

xc::Ticker VTExchange::getoneticker(const std::string& pairname) { return myexchange->fetch_ticker(pairname); }

std::vector<std::string> VTExchange::getpairs() {
    std::vector<std::string> pairs;
    for (const auto& [symbol, market] : myexchange->markets()) pairs.push_back(symbol);
    print(format("-found {} pairs on exchange for all markets", pairs.size()));
    return pairs;
}

xc::BalanceTable VTExchange::getbalances() {
    xc::BalanceTable mybalances;
    guarded([&] { mybalances = myexchange->fetch_balance(); },
            [&] {
                Failure f = current_failure();
                print("\nERROR - got exception fetching balances from exchange");
                print(f.type);
                print(f.message);
                logger().exception("got exception fetching balances from exchange");
                logger().exception(f.type);
                logger().exception(f.message);
                // An empty table is this method's only failure signal; executeorders_impl treats
                // an empty answer as a failed read.
                mybalances.clear();
            });
    return mybalances;
}

// ---------------------------------------------------------------------------------------------
// Candles

FetchedCandles VTExchange::fetchcandles(const std::string& pairname, const std::string& timeframe,
                                        std::int64_t since, std::int64_t limit, std::int64_t candlesize_secs) {
    std::string source = exchg_name;
    const std::string exchange_name = myexchange->name();
    // The run's times in seconds and milliseconds must be representable.
    std::int64_t since_ms = 0, run_span = 0, run_end = 0, last_index = 0, last_span = 0, last_open = 0;
    // Example: since 1000, limit 3 and candles of 60 seconds give since_ms 1000000, run_end 1180
    // and last_open 1120, the open time of the third candle. Any overflow in these steps refuses
    // the request before the client is asked.
    if (__builtin_mul_overflow(since, std::int64_t{1000}, &since_ms) ||
        __builtin_mul_overflow(limit, candlesize_secs, &run_span) || __builtin_add_overflow(since, run_span, &run_end) ||
        __builtin_sub_overflow(limit, std::int64_t{1}, &last_index) ||
        __builtin_mul_overflow(last_index, candlesize_secs, &last_span) ||
        __builtin_add_overflow(since, last_span, &last_open))
        throw std::out_of_range(format("fetchcandles: no run of {} candles of {} seconds from {}", limit,
                                       candlesize_secs, since));

    auto exchange_attempt = [&]() -> std::optional<std::vector<ExchangeCandleRow>> {
        if (dbg_module >= 6)
            print(format("DBG - trying to fetch {} candles of {} for {} to {}", limit, pairname, since, run_end));
        // The client takes an int count, so a larger limit is clamped; the answer is still
        // compared with the unclamped limit below.
        int count = static_cast<int>(std::clamp<std::int64_t>(limit, INT_MIN, INT_MAX));
        std::vector<xc::Candle> answer = myexchange->fetch_ohlcv(pairname, timeframe, since_ms, count);
        std::vector<ExchangeCandleRow> rows;
        rows.reserve(answer.size());
        for (const auto& c : answer)
            rows.push_back({static_cast<double>(c.time) / 1000.0, c.open, c.high, c.low, c.close, c.volume});

        // Only a complete run is accepted: exactly limit rows whose first time, cut to whole
        // seconds, equals since. Anything else is logged and gives no rows, which sends control on
        // to the price service.
        if (static_cast<std::int64_t>(rows.size()) == limit && !rows.empty() &&
            static_cast<std::int64_t>(std::trunc(rows.front()[0])) == since) {
            if (dbg_module >= 6)
                print(format("DBG - ok - got {} of {} {} candles from {}", rows.size(), limit, pairname,
                             to_lower(exchange_name)));
            return rows;
        }
        FormatArg first = rows.empty() ? FormatArg(0) : FormatArg(rows.front()[0]);
        logger().warning(format("problem - got {} of {} {} candles, expected first ts = {}, got {}", rows.size(),
                                limit, pairname, since, first));
        if (dbg_module >= 1) {
            print(format("DBG - error fetching candles - exchg: got {} of {} {} candles, since = {}, expected {}",
                         rows.size(), limit, pairname, since, first));
            if (!rows.empty())
                print(format("got: start {}, end {}",
                             local_time_text(static_cast<std::int64_t>(std::trunc(rows.front()[0]))),
                             local_time_text(static_cast<std::int64_t>(std::trunc(rows.back()[0])))));
        }
        return std::nullopt;
    };

    auto report_exception = [&]() {
        Failure f = current_failure();
        logger().warning(format("exception fetching candles for {} from {}", pairname, to_lower(exchange_name)));
        print(format("- exception fetching candles for {} from {}", pairname, to_lower(exchange_name)));
        print(f.type);
        print(f.message);
    };

    // A thrown failure is reported and, like a rejected answer, falls through to the fallback; a
    // failure of any other kind leaves the method.
    try {
        if (auto rows = exchange_attempt()) return {std::move(*rows), source};
    } catch (const std::exception&) {
        report_exception();
    } catch (const SystemException&) {
        report_exception();
    }

    // Fallback to the price service, when configured.
    if (parse_int(config.at("cryptocompare")) != 1) return {{}, exchg_name};

    source = "cryptocompare";
    std::string retry = format("retry - fetch candles for {} now from ", pairname) + price_service_domain();
    logger().info(retry);
    if (dbg_module >= 1) print(retry);

    std::string coin;
    std::string market;
    // "/USDT" is tested first, so "BTC/USDT" gives coin "BTC" in market "USDT", and "ETH/BTC"
    // gives "ETH" in "BTC".
    if (contains(pairname, "/USDT")) {
        coin = remove_all(pairname, "/USDT");
        market = "USDT";
    } else if (contains(pairname, "/BTC")) {
        coin = remove_all(pairname, "/BTC");
        market = "BTC";
    }
    std::vector<CcCandle> ccrows;
    // A pair quoted in neither USDT nor BTC has no coin and market at the service: no rows.
    if (!market.empty())
        ccrows = hlpr_cc_getallprices(coin, market, to_upper(exchange_name), timeframe, limit,
                                      last_open, candlesize_secs, cc_key);
    std::size_t skip = 0;
    while (skip < ccrows.size() && ccrows[skip].time < since) ++skip;
    ccrows.erase(ccrows.begin(), ccrows.begin() + static_cast<std::ptrdiff_t>(skip));

    // Service times are already whole seconds, so they are compared with since directly.
    if (static_cast<std::int64_t>(ccrows.size()) == limit && !ccrows.empty() && ccrows.front().time == since) {
        if (dbg_module >= 6)
            print(format("DBG - ok - got {} {} candles from ", ccrows.size(), pairname) + price_service_domain());
        std::vector<ExchangeCandleRow> rows;
        rows.reserve(ccrows.size());
        for (const auto& c : ccrows)
            rows.push_back({static_cast<double>(c.time), c.open, c.high, c.low, c.close, c.volume});
        return {std::move(rows), source};
    }
    // The warning and the print for a rejected service answer appear only from debug level 4.
    if (dbg_module >= 4) {
        std::int64_t first = ccrows.empty() ? 0 : ccrows.front().time;
        logger().warning(format("another error - got {} of {} {} candles from cc, since = {}, expected {}",
                                ccrows.size(), limit, pairname, since, first));
        print(format("DBG - no - cc: got {} of {} {} candles from cc, since = {}, expected {}", ccrows.size(), limit,
                     pairname, since, first));
    }
    // A failed fallback returns no rows but names the price service as source, unlike the earlier
    // return, which names the exchange.
    return {{}, source};
}

void VTExchange::dbg_printcandles(const std::vector<xc::Candle>& candles) {
    // The first candle has no difference to print, so an empty list is refused rather than read at
    // index 0.
    if (candles.empty()) throw std::out_of_range("dbg_printcandles: no candle rows");
    auto date_of = [](std::int64_t ms) { return local_time_text(ms / 1000); };
    print(format("\n\n{0:3d}. candle: time is {1:s}", 0, date_of(candles[0].time)));
    for (std::size_t i = 1; i < candles.size(); ++i) {
        // The difference of two millisecond times may exceed 64 bits; in seconds it fits.
        const __int128 diff_ms = static_cast<__int128>(candles[i].time) - candles[i - 1].time;
        print(format("{0:3d}. candle: time is {1:s}, diff {2:d} secs", i, date_of(candles[i].time),
                     static_cast<std::int64_t>(diff_ms / 1000)));
    }
    print("\n\n");
}

// ---------------------------------------------------------------------------------------------
// Single orders

std::optional<nlohmann::ordered_json> VTExchange::cancelOrder(const std::string& orderid, const std::string& mypair) {
    auto report = [&]() {
        Failure f = current_failure();
        print(format("\nERROR - couldn't fetch open orders for {} from exchange", mypair));
        print(f.type);
        print(f.message);
        logger().exception(format("couldn't fetch open orders for {} from exchange", mypair));
        logger().exception(f.type);
        logger().exception(f.message);
    };
    try {
        // The pair is passed as given, without upper-casing, and an empty pair uses the client's
        // one-argument form.
        nlohmann::ordered_json answer = mypair.empty() ? myexchange->cancelOrder(orderid) : myexchange->cancelOrder(orderid, mypair);
        // A null answer and a caught failure both give no value, so a caller cannot tell them
        // apart.
        if (answer.is_null()) return std::nullopt;
        return answer;
    } catch (const std::exception&) {
        report();
    } catch (const SystemException&) {
        report();
    }
    return std::nullopt;
}

std::optional<xc::Order> VTExchange::fetchOneOrder(const std::string& orderid) {
    auto report = [&]() {
        Failure f = current_failure();
        print(format("\nERROR - couldn't fetch order for {} from exchange", orderid));
        print(f.type);
        print(f.message);
        logger().exception(format("couldn't fetch order for {} from exchange", orderid));
        logger().exception(f.type);
        logger().exception(f.message);
    };
    try {
        // Only the id is handed over; the client is called without a symbol.
        return myexchange->fetchOrder(orderid);
    } catch (const std::exception&) {
        report();
    } catch (const SystemException&) {
        report();
    }
    return std::nullopt;
}

std::vector<xc::Order> VTExchange::fetchOpenOrders(const std::string& mypair_in) {
    if (dbg_module >= 2)
        print(format("\nDBG  fetchOpenOrders: startup at {}", local_time_text(current_clock().now_seconds())));
    std::vector<xc::Order> resultlist;
    // The argument is upper-cased once, so "btc" and "BTC" select the same symbols. A '/' marks a
    // full pair; anything else is matched as a substring of each market symbol.
    const std::string mypair = to_upper(mypair_in);
    auto report = [&]() {
        Failure f = current_failure();
        print(format("\nERROR - couldn't fetch open orders for {} from exchange", mypair));
        print(f.type);
        print(f.message);
        logger().exception(format("couldn't fetch open orders for {} from exchange", mypair));
        logger().exception(f.type);
        logger().exception(f.message);
    };
    // A failure stops the remaining requests but keeps the orders gathered before it. A failure of
    // getmarkets means no request is made at all.
    try {
        if (contains(mypair, "/")) {
            for (auto& order : myexchange->fetchOpenOrders(mypair)) resultlist.push_back(std::move(order));
        } else {
            // The table is copied: a request below may reload the client's own table.
            std::vector<std::string> symbols;
            for (const auto& [symbol, market] : getmarkets()) symbols.push_back(symbol);
            for (const auto& symbol : symbols) {
                // This is a substring test: "BTC" matches both XRP/BTC and BTC/USDT, and an empty
                // argument matches every symbol.
                if (!contains(symbol, mypair)) continue;
                for (auto& order : myexchange->fetchOpenOrders(symbol)) resultlist.push_back(std::move(order));
            }
        }
    } catch (const std::exception&) {
        report();
    } catch (const SystemException&) {
        report();
    }
    if (dbg_module >= 2)
        print(format("\nDBG  fetchOpenOrders: finshed at {}\n", local_time_text(current_clock().now_seconds())));
    return resultlist;
}

// ---------------------------------------------------------------------------------------------
// Order-book check

OrderBookCheck VTExchange::checkorderbook(const xc::OrderBook& myorderbook, const TradeOrder& oneorder) {
    if (dbg_module >= 2) print("\nDBG  checkorderbook: startup");
    const std::string& orderpairname = oneorder.orderpairname;
    const std::string& ordertype = oneorder.ordertype;
    double orderamount = oneorder.orderamount;
    const double orderprice = oneorder.orderprice;
    // maxspread is read before the book is looked at, so a missing or unparsable value throws even
    // for an empty side.
    const double maxspread = parse_double(config.at("maxspread"));

    double newprice = -1.0;
    double real_spread = 9.9999999;
    // An amount of 0 is replaced by 1e-5, so the walk still takes a token amount and yields a
    // limit price; the caller's order keeps 0.
    if (orderamount == 0.0) orderamount = 1e-5;
    if (dbg_module >= 4)
        print(format("DBG  checkorderbook: order: coin {}, type {}, amount {}, price {}", orderpairname, ordertype,
                     orderamount, orderprice));

    double sumvol = 0.0;
    double sumprice = 0.0;
    // Only the exact texts "buy" and "sell" pick a side. Any other type walks nothing, which
    // leaves sumvol at 0 and newprice at -1.
    const std::vector<xc::OrderBookLevel>* side = nullptr;
    if (ordertype == "buy")
        side = &myorderbook.asks;
    else if (ordertype == "sell")
        side = &myorderbook.bids;
    if (side) {
        if (side->empty())
            throw std::out_of_range(format("checkorderbook: no {0:s} in the order book of {1:s}",
                                           ordertype == "buy" ? "asks" : "bids", orderpairname));
        for (const auto& level : *side) {
            const double price = level.price;
            double amount = level.amount;
            // The test is strict, so a level that brings the sum exactly to the amount goes to the
            // else branch and sets newprice. Example: with 2 of 4 already taken, a level of 2 at
            // 13 gives 2+2 = 4, which is not less than 4, so 13 becomes the limit price.
            if (sumvol + amount < orderamount) {
                sumvol += amount;
                sumprice += amount * price;
            } else {
                // Only the remainder is taken from the last level, and that level's price, the
                // worst one reached, becomes the limit price. If the levels run out first,
                // newprice stays -1 and sumvol stays below the amount.
                amount = orderamount - sumvol;
                sumvol += amount;
                sumprice += amount * price;
                newprice = price;
                break;
            }
        }
    }
    // A price of 0 means there is nothing to compare with, and the spread keeps 9.9999999.
    if (orderprice != 0.0) {
        // Without any amount taken there is no average fill price.
        if (sumvol == 0.0)
            throw std::domain_error(format("checkorderbook: division by zero - no amount taken from the order book "
                                           "of {0:s} for a {1:s} order",
                                           orderpairname, ordertype));
        // This is the relative distance of the average fill price from the order price: 48 spent
        // over 4 units against price 10 gives |12-10|/10 = 0.2.
        real_spread = std::fabs((sumprice / sumvol - orderprice) / orderprice);
    }
    if (dbg_module >= 4) {
        print("DBG checkorderbook:");
        // The debug verdict needs the amount met and a spread strictly below maxspread. A spread
        // equal to maxspread is printed as exceeded, although executeorders_impl accepts a buy at
        // exactly maxspread.
        if (sumvol >= orderamount && real_spread < maxspread) {
            print("DBG   ok - within limits:");
            print(format("DBG - orderamount = {}", orderamount));
            print(format("DBG - real spread = {0:4.2f}%", 100.0 * real_spread));
        } else {
            print("DBG   no - limits exceeded:");
            print(format("DBG - get amount = {}", sumvol));
            print(format("DBG - get spread = {0:4.2f}%", 100.0 * real_spread));
        }
    }
    if (dbg_module >= 2) print("DBG  checkorderbook: finished");
    // The caller takes newprice as the limit price; -1 means the side was too thin for the amount.
    return {real_spread, sumvol, newprice};
}

// ---------------------------------------------------------------------------------------------
// Single limit order

OneOrderResult VTExchange::executeoneorder(const TradeOrder& oneorder, double newprice, VTPair& /*onepair*/) {
    // waittime is read before the try block, so a missing or unparsable value leaves this method
    // as an exception instead of giving a NOTHING result.
    const std::int64_t waittime = parse_int(config.at("waittime"));
    const std::string pairname = oneorder.orderpairname;
    const std::string ordertype = oneorder.ordertype;
    const double orderamount = oneorder.orderamount;
    double wantedamount = 0.0;
    double filledamount = 0.0;
    State mystate = State::NOTHING;

    // Every failure that reaches the outer handlers ends with state NOTHING, while wantedamount
    // and filledamount keep whatever was read before the failure.
    auto outer_failure = [&]() {
        Failure f = current_failure();
        std::string text = format("got exception while sending {} order:", ordertype);
        logger().exception(text);
        print("");
        print(text);
        print(f.type);
        print(f.message);
        print(f.trace());
        mystate = State::NOTHING;
    };

    try {
        mystate = State::NOTHING;
        // Any type other than "buy" or "sell" is refused before anything is sent.
        if (ordertype != "buy" && ordertype != "sell")
            throw std::invalid_argument(format("unknown order type '{}'", ordertype));
        // The suffix names the quote coin, for the printed line only: "ETH/BTC" adds " btc", and a
        // pair in neither quote adds nothing.
        std::string currency = ends_with(pairname, "/USDT") ? " usdt" : ends_with(pairname, "/BTC") ? " btc" : "";
        std::string sending = format("- sending {0:s} order: {1:f} {2:s} for price {3:f} - sum {4:f}", ordertype,
                                     orderamount, pairname, newprice, orderamount * newprice) +
                              currency;
        print(sending);
        logger().info(sending);
        // The limit price is newprice from the order-book walk, not the order's own price.
        xc::Order answer = myexchange->createOrder(pairname, "limit", ordertype, orderamount, newprice);
        logger().info(record_text(answer));

        // Judge the answer. An order that the exchange accepted (it has an id) is never failed for
        // fields its answer lacks: its state is read once more below.
        const bool accepted = !answer.id.empty();
        try {
            // Open with nothing filled is ORDEROPEN, and open with filled below amount is
            // ORDERPARTIALLY. Closed with filled equal to amount is ORDERFILLED. Open with filled
            // at or above amount, closed with a different filled amount, and any other status stay
            // NOTHING.
            if (answer.status && *answer.status == "open") {
                if (!answer.filled || *answer.filled == 0.0) {
                    mystate = State::ORDEROPEN;
                    print("  order open and waiting for fullfillment");
                } else if (*answer.filled < need(answer.amount, "amount")) {
                    mystate = State::ORDERPARTIALLY;
                    print("  order filled partially");
                }
            } else if (answer.status && *answer.status == "closed") {
                if (need(answer.filled, "filled") == need(answer.amount, "amount")) {
                    mystate = State::ORDERFILLED;
                    print("  order filled completely");
                }
            }
        } catch (const MissingField&) {
            // A missing field in an answer without an id goes to the outer handler; for an
            // accepted order, only the state judgement is lost.
            if (!accepted) throw;
            mystate = State::NOTHING;
        }
        if (mystate == State::NOTHING) {
            print("  unknown order state:");
            print(record_text(answer));
        }
        // For an answer without an id, a missing amount or price throws here through need(). For
        // an accepted order, a missing amount or filled value is left at 0.
        if (answer.amount)
            wantedamount = *answer.amount;
        else if (!accepted)
            need(answer.amount, "amount");
        if (answer.filled) filledamount = *answer.filled;
        if (!accepted) need(answer.price, "price");

        // An accepted order that is not yet filled is looked at once more after waittime seconds;
        // an unaccepted one is never looked up.
        if (mystate != State::ORDERFILLED && accepted) {
            const std::string orderid = answer.id;
            // This refusal is raised outside the inner try, so it reaches the outer handler and
            // turns an ORDEROPEN or ORDERPARTIALLY state into NOTHING.
            if (waittime < 0) throw std::invalid_argument("waittime must not be negative");
            // The sleep goes through current_clock(), so a fake clock can skip the wait.
            current_clock().sleep(static_cast<double>(waittime));
            try {
                xc::Order second = myexchange->fetchOrder(orderid, pairname);
                logger().info(record_text(second));
                print(format("\n  result of fetchOrder after {} secs:", waittime));
                print(record_text(second));
                // A value that the second answer lacks ends the second look; what was read stays.
                if (second.filled && *second.filled == need(second.amount, "amount")) mystate = State::ORDERFILLED;
                // The reads run in the order amount, filled, price. A second answer that lacks
                // filled still updates wantedamount, and one that lacks amount changes nothing.
                // Failures of this second look are only logged and keep the first answer's
                // judgement.
                wantedamount = need(second.amount, "amount");
                filledamount = need(second.filled, "filled");
                need(second.price, "price");
            } catch (const std::exception&) {
                logger().exception("got exception fetching order - no problem, only info");
            } catch (const SystemException&) {
                logger().exception("got exception fetching order - no problem, only info");
            }
        }
    } catch (const std::exception&) {
        outer_failure();
    } catch (const SystemException&) {
        outer_failure();
    }
    // The fourth value is always 0.0; executeorders_impl stores it as orderprice, so bookfill then
    // takes newprice as the buy price.
    return {mystate, wantedamount, filledamount, 0.0};
}

// ---------------------------------------------------------------------------------------------
// Order-list execution

double VTExchange::bookfill(bool isbuy, const std::string& pairname, VTPair& onepair, VTPair& btcpair,
                            double filledamount, double orderprice, double newprice, double btcprice,
                            double balance_usdt) {
    // For a buy, the coin amount grows by the filled amount, and the buy price comes from
    // orderprice, or from newprice when orderprice is 0. For every pair other than BTC/USDT, that
    // price is multiplied by btcprice.
    if (isbuy) {
        onepair.setamount(onepair.getamount() + filledamount);
        const double p = orderprice != 0.0 ? orderprice : newprice;
        onepair.setbuyprice(pairname == "BTC/USDT" ? p : p * btcprice);
    } else {
        onepair.setamount(onepair.getamount() - filledamount);
        // A sell that empties the holding exactly also clears its buy price.
        if (onepair.getamount() == 0.0) onepair.setbuyprice(0.0);
    }
    // The quote coin moves the other way, at the price the order went out with.
    const double quote = isbuy ? -filledamount * newprice : filledamount * newprice;
    // Only /BTC pairs and BTC/USDT move a quote balance. The USDT balance changes only for
    // BTC/USDT and is returned so the caller can carry it forward.
    if (ends_with(pairname, "/BTC"))
        btcpair.setamount(btcpair.getamount() + quote);
    else if (pairname == "BTC/USDT")
        balance_usdt = balance_usdt + quote;
    return balance_usdt;
}

ExecuteResult VTExchange::executeorders_impl(std::vector<TradeOrder>& orderlist, const PairLookup& pairsdict,
                                             double balance_usdt) {
    if (dbg_module >= 2) print("\nDBG  executeorders: startup");
    std::vector<std::string> s_results;
    int flag_error = 0;
    // maxspread is read once for the whole list.
    const double maxspread = parse_double(config.at("maxspread"));
    // The BTC/USDT entry is looked up once and kept as a reference for the whole run; bookfill and
    // the balance reads update it.
    VTPair& btcpair = pairsdict("BTC/USDT");
    const std::string abort_text = "\nERROR - vtexchange:executeorders(): aborted - couldn't get exchange balances\n";

    // Up to five reads of the balances, 15 seconds apart; empty when all five come back empty.
    auto retried_balances = [this]() {
        xc::BalanceTable table;
        for (int attempt = 0; attempt < 5; ++attempt) {
            table = getbalances();
            if (!table.empty()) break;
            print("WARN - vtexchange:executeorders(): couldn't get exchange balances");
            logger().warning("vtexchange:executeorders(): couldn't get exchange balances");
            // The sleep follows every empty read, the fifth one too, so five empty answers cost 75
            // seconds before the run gives up.
            current_clock().sleep(15.0);
        }
        return table;
    };

    xc::BalanceTable mybalances;
    double balance_btc = 0.0;
    // In real mode, the exchange's free USDT and BTC replace the incoming USDT balance and the BTC
    // pair's amount. In paper mode, the BTC pair's amount is taken as the BTC balance.
    if (papermode == 0) {
        mybalances = retried_balances();
        if (mybalances.empty()) {
            print(abort_text);
            // A failed first read returns no results and the USDT balance as it was handed in.
            return {s_results, balance_usdt};
        }
        balance_usdt = free_of(mybalances, "USDT");
        balance_btc = free_of(mybalances, "BTC");
        btcpair.setamount(balance_btc);
    } else {
        balance_btc = btcpair.getamount();
    }
    const xc::Ticker btcticker = getoneticker("BTC/USDT");
    // A failing or incomplete BTC/USDT ticker here is not caught, so it ends the whole run with an
    // exception.
    if (!btcticker.bid || !btcticker.ask) throw xc::ExchangeError("the ticker of BTC/USDT has no bid or ask");
    // Mid price: a bid of 100 and an ask of 102 give btcprice 101, the factor that turns BTC
    // values into USDT.
    const double btcprice = (*btcticker.bid + *btcticker.ask) * 0.5;

    // balance_coin lives across orders, so in real mode a pair that is neither BTC/USDT nor quoted
    // in BTC keeps the value from the previous order.
    double balance_coin = 0.0;
    for (TradeOrder& oneorder : orderlist) {
        const std::string pairname = oneorder.orderpairname;
        const std::string ordertype = oneorder.ordertype;
        double orderamount = oneorder.orderamount;
        double orderprice = oneorder.orderprice;
        double ordercosts = oneorder.ordercosts;
        VTPair& onepair = pairsdict(pairname);
        const bool isbuy = ordertype == "buy";
        const bool issell = ordertype == "sell";
        if (dbg_module >= 4)
            print(format("\nDBG  1. order '{}': {} {} with price {}, whole costs {}", ordertype, orderamount, pairname,
                         orderprice, ordercosts));

        // Coin balance before the order.
        if (papermode == 0) {
            if (pairname == "BTC/USDT")
                balance_coin = balance_btc;
            else if (contains(pairname, "/BTC"))
                balance_coin = free_of(mybalances, remove_all(pairname, "/BTC"));
        } else {
            balance_coin = onepair.getamount();
        }

        // Ticker.
        double curbid = 0.0;
        double curask = 0.0;
        guarded(
            [&] {
                xc::Ticker ticker = getoneticker(pairname);
                curbid = ticker.bid.value_or(0.0);
                curask = ticker.ask.value_or(0.0);
                if (dbg_module >= 4) print(format("\nDBG  ticker data: curbid {}, curask {}", curbid, curask));
            },
            [&] {
                Failure f = current_failure();
                logger().exception(format("executeorders: got exception while fetching ticker for {}:", pairname));
                print(format("\nexecuteorders: got exception while fetching ticker for {}:", pairname));
                print(f.type);
                print(f.message);
                print(f.trace());
                curbid = curask = 0.0;
            });
        // Without a usable bid and ask, the order is skipped with no result line.
        if (curbid == 0.0 || curask == 0.0) continue;

        // Settle price, amount and costs; the reference price is the bid for a buy, the ask for a sell.
        if (isbuy || issell) {
            const double refprice = isbuy ? curbid : curask;
            // Settled values are written back into the order, because checkorderbook and
            // executeoneorder read them from there.
            if (orderprice == 0.0) oneorder.orderprice = orderprice = refprice;
            // A sell of amount 0 means the whole holding of the pair.
            if (orderamount == 0.0 && issell) oneorder.orderamount = orderamount = onepair.getamount();
            // -1 marks the value to derive. Costs 10 at reference price 2 give an amount of 5;
            // otherwise, an amount of 3 at price 2 gives costs of 6.
            if (orderamount == -1.0)
                oneorder.orderamount = orderamount = ordercosts / refprice;
            else if (ordercosts == -1.0)
                oneorder.ordercosts = ordercosts = orderamount * refprice;
        }
        if (dbg_module >= 4)
            print(format("\nDBG  2. order '{}': {} {} with price {}, whole costs {}", ordertype, oneorder.orderamount,
                         pairname, oneorder.orderprice, oneorder.ordercosts));

        // Dust test.
        double value = orderamount * orderprice;
        if (pairname != "BTC/USDT") value = value * btcprice;
        if (value <= dustlevel) {
            std::string skipping = format("- {} order for {} below dustlevel -> skipping", ordertype, pairname);
            print(skipping);
            logger().info(skipping);
            std::string result = format("<b>cancelled</b> {} order for {} below dustlevel", ordertype, pairname);
            print("- " + result);
            s_results.push_back(result);
            continue;
        }

        // Order book.
        xc::OrderBook myorderbook;
        bool have_book = guarded(
            [&] {
                // At most 50 levels per side are requested.
                myorderbook = myexchange->fetchOrderBook(pairname, 50);
                if (dbg_module >= 4) {
                    print(format("\nsize of orderbook asks: {}", myorderbook.asks.size()));
                    print(format("size of orderbook bids: {}\n", myorderbook.bids.size()));
                }
            },
            [&] {
                Failure f = current_failure();
                logger().exception(format("got exception while fetching orderbook for {}:", pairname));
                print(format("\ngot exception while fetching orderbook for {}:", pairname));
                print(f.type);
                print(f.message);
                print(f.trace());
            });
        // A failed book fetch skips the order with no result line.
        if (!have_book) continue;

        double spread_all = 0.0;
        double newprice = 0.0;
        State mystate = State::NOTHING;
        double wantedamount = 0.0;
        double filledamount = 0.0;

        // A book too thin for the amount gives no limit price: an order that passed its spread
        // test is then dropped instead of being placed (or booked) at that price.
        auto drop_thin = [&]() {
            std::string result = format("{0:s} order for {1:s} cancelled - not enough volume in order book",
                                        ordertype, pairname);
            print(format("Warn - not enough volume in order book for {0:s} {1:s}", ordertype, pairname));
            logger().warning(format("not enough volume in order book for {0:s} {1:s}", ordertype, pairname));
            print("- " + result);
            s_results.push_back(result);
        };

        if (isbuy) {
            // Budget cap against the free quote coin.
            std::optional<double> quote;
            if (contains(pairname, "/USDT"))
                quote = balance_usdt;
            else if (contains(pairname, "/BTC"))
                quote = balance_btc;
            // The costs are capped at 99.5% of the free quote coin, and the amount is recomputed
            // with a further 0.995 at the bid: quote 100 and costs 120 give costs 99.5 and an
            // amount of 99.0025 divided by the bid.
            if (quote && ordercosts >= 0.995 * *quote) {
                oneorder.ordercosts = ordercosts = 0.995 * *quote;
                oneorder.orderamount = 0.995 * ordercosts / curbid;
            }
            double maxamount = 0.0;
            std::tie(spread_all, maxamount, newprice) = checkorderbook(myorderbook, oneorder);
            // A buy passes at a spread up to and including maxspread.
            if (spread_all <= maxspread) {
                if (newprice <= 0.0) {
                    drop_thin();
                    continue;
                }
                // The amount is refitted to the costs at the limit price: costs 99.5 at newprice
                // 10 give 9.95.
                oneorder.orderamount = oneorder.ordercosts / newprice;
                if (dbg_module >= 4)
                    print(format("\nDBG  3. order '{}': {} {} with price {}, whole costs {}", ordertype,
                                 oneorder.orderamount, pairname, oneorder.orderprice, oneorder.ordercosts));
                if (papermode == 0) {
                    // Real mode places the order; the returned price of 0 replaces orderprice.
                    std::tie(mystate, wantedamount, filledamount, orderprice) =
                        executeoneorder(oneorder, newprice, onepair);
                } else {
                    // Paper mode counts the whole local amount as filled at newprice.
                    wantedamount = filledamount = orderamount;
                    orderprice = newprice;
                    mystate = State::ORDERFILLED;
                    logger().info(format("BOUGHT {0:f} {1:s} for price {2:f} - sum {3:f} btc", orderamount, pairname,
                                         newprice, orderamount * newprice));
                }
                // Only a complete fill is booked here. Open and partial orders show up only
                // through the balance read that follows in real mode.
                if (mystate == State::ORDERFILLED)
                    balance_usdt = bookfill(true, pairname, onepair, btcpair, filledamount, orderprice, newprice,
                                            btcprice, balance_usdt);
            } else {
                print(format("Warn - spread too big ({0:5.2f}%, limit {1:5.2f}%) for buying {2:s}", 100.0 * spread_all,
                             100.0 * maxspread, pairname));
                logger().warning(format("spread too big ({0:5.2f}%, limit {1:5.2f}%) for buying {2:s}",
                                        100.0 * spread_all, 100.0 * maxspread, pairname));
            }
        } else if (issell) {
            // Holding cap.
            if (pairname == "BTC/USDT") {
                balance_coin = balance_btc;
                // A BTC sell at or above the BTC balance is cut to 99.9% of it. In real mode, an
                // /BTC sell above the free coin is cut to exactly that amount, while paper-mode
                // sells of other pairs are not capped.
                if (orderamount >= balance_btc) oneorder.orderamount = orderamount = 0.999 * balance_btc;
            } else if (contains(pairname, "/BTC") && papermode == 0) {
                balance_coin = free_of(mybalances, remove_all(pairname, "/BTC"));
                if (orderamount > balance_coin) oneorder.orderamount = orderamount = balance_coin;
            }
            if (dbg_module >= 4)
                print(format("\nDBG  3. order '{}': {} {} with price {}, whole costs {}", ordertype,
                             oneorder.orderamount, pairname, oneorder.orderprice, oneorder.ordercosts));
            double maxamount = 0.0;
            std::tie(spread_all, maxamount, newprice) = checkorderbook(myorderbook, oneorder);
            // Sells get half as much room again: with maxspread 0.02, a spread up to 0.03 passes.
            // An IMMEDIATELY order passes at any spread.
            if (spread_all <= 1.5 * maxspread || oneorder.flags == TradeOrder::IMMEDIATELY) {
                if (newprice <= 0.0) {
                    drop_thin();
                    continue;
                }
                if (papermode == 0) {
                    std::tie(mystate, wantedamount, filledamount, orderprice) =
                        executeoneorder(oneorder, newprice, onepair);
                } else {
                    wantedamount = filledamount = orderamount;
                    orderprice = newprice;
                    mystate = State::ORDERFILLED;
                    logger().info(format("SOLD {0:f} {1:s} for price {2:f} - sum {3:f} btc", orderamount, pairname,
                                         newprice, orderamount * newprice));
                }
                if (mystate == State::ORDERFILLED)
                    balance_usdt = bookfill(false, pairname, onepair, btcpair, filledamount, orderprice, newprice,
                                            btcprice, balance_usdt);
            } else {
                print(format("Warn - spread too big ({0:5.2f}%, limit {1:5.2f}%) for selling {2:s}",
                             100.0 * spread_all, 100.0 * maxspread, pairname));
                logger().warning(format("spread too big ({0:5.2f}%, limit {1:5.2f}%) for selling {2:s}",
                                        100.0 * spread_all, 100.0 * maxspread, pairname));
            }
        }

        // Balances after the order.
        const double balance_coin_old = balance_coin;
        if (papermode == 0) {
            // This read follows every order that got this far, including one refused for its
            // spread. If all reads fail, the remaining orders are not handled and the run is
            // reported as aborted.
            mybalances = retried_balances();
            if (mybalances.empty()) {
                print(abort_text);
                flag_error = 1;
                break;
            }
            balance_usdt = free_of(mybalances, "USDT");
            balance_btc = free_of(mybalances, "BTC");
            btcpair.setamount(balance_btc);
            if (pairname == "BTC/USDT") {
                balance_coin = balance_btc;
            } else if (contains(pairname, "/BTC")) {
                balance_coin = free_of(mybalances, remove_all(pairname, "/BTC"));
                pairsdict(pairname).setamount(balance_coin);
            }
        } else {
            // In paper mode, the balances come from the pair entries that bookfill updated.
            balance_btc = btcpair.getamount();
            if (pairname == "BTC/USDT")
                balance_coin = balance_btc;
            else if (contains(pairname, "/BTC"))
                balance_coin = onepair.getamount();
        }

        // Result text.
        if (isbuy || issell) {
            // diff is the coin that actually moved: new minus old for a buy, old minus new for a
            // sell.
            const double diff = isbuy ? balance_coin - balance_coin_old : balance_coin_old - balance_coin;
            std::string result;
            // No movement and no wanted amount means the order never went out. A spread above
            // maxspread is named as the reason; otherwise the order is reported as not working.
            if (diff == 0.0 && wantedamount == 0.0) {
                if (spread_all > maxspread)
                    result = format("{0:s} order for {1:s} cancelled - spread too big", ordertype, pairname);
                else
                    result = format("{0:s} order for {1:s} didn't work", ordertype, pairname);
            } else {
                const char* verb = isbuy ? "<b>bought</b>" : "<b>sold</b>";
                std::string pattern;
                if (contains(pairname, "/USDT"))
                    pattern = "{0:s} {1:6.4f} of planned amount of {2:6.4f} {3:s} for ${4:9.7f}";
                else if (contains(pairname, "/BTC"))
                    pattern = "{0:s} {1:6.4f} of planned amount of {2:6.4f} {3:s} for {4:9.7f} btc";
                else if (isbuy)
                    pattern = "{0:s} {1:6.4f} of planned amount of {2:6.4f} {3:s} for {4:9.7f}";
                else
                    pattern = "{0:s} {1:6.4f} of planned amount of {2:6.4f} {3:s} for ${4:9.7f}";
                // The sum is diff times newprice, in USDT for /USDT pairs and in BTC for /BTC
                // pairs.
                result = format(pattern, verb, diff, wantedamount, pairname, diff * newprice);
            }
            print("- " + result);
            s_results.push_back(result);
        }
        print(format("- coin amount now {} {}", onepair.getamount(), pairname));
    }

    if (dbg_module >= 2)
        print(flag_error == 1 ? "DBG  executeorders: aborted because of errors" : "DBG  executeorders: finished");
    // Results keep the order of the list; the USDT balance is the last one read or booked.
    return {s_results, balance_usdt};
}

}  // namespace vt
