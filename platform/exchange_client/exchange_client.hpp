#pragma once
// Access to cryptocurrency spot exchanges over their public REST APIs: one interface, one
// implementation per exchange ("kucoin", "binance"). Symbols are "BASE/QUOTE" texts such as
// "BTC/USDT"; amounts are in the base coin, prices in the quote coin, times in epoch
// milliseconds.
//
// A client is used from one thread at a time. Every request goes through the client's rate
// limiter (when enableRateLimit is true) and the clock handed in at creation (default: the
// process's current clock), so tests run the pacing in no time with a vt::FakeClock.
//
// Keys, secrets and passphrases never appear in console output, log lines or error texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tsl/ordered_map.h>

#include "platform/clock/clock.hpp"
#include "platform/log/log.hpp"

namespace vt::xc {

// ---------------------------------------------------------------------------------------------
// Errors. Every message keeps the exchange's own text where the exchange sent one.

class ExchangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The exchange id is not one of exchanges().
class NotSupported : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// Creation with an incomplete set of credentials (for example an API key without its secret):
// the missing-key failure after which a caller may fall back to a client without keys.
class MissingCredentials : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// Keys refused, missing for a signed call, signature or passphrase wrong, no permission.
class AuthenticationError : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// The request's time stamp lies outside the exchange's window (clock difference).
class InvalidNonce : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// A symbol that is not in the market table, or that the exchange does not list.
class BadSymbol : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// An argument that the client or the exchange refuses (time frame, order id form, missing
// symbol where the exchange needs one).
class BadRequest : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// An order refused by the exchange or by the client's own checks (amount below the lot step).
class InvalidOrder : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
// Not enough funds for an order; the message always contains "insufficient" (lower case).
class InsufficientFunds : public InvalidOrder {
public:
    using InvalidOrder::InvalidOrder;
};
// The exchange knows no such order.
class OrderNotFound : public InvalidOrder {
public:
    using InvalidOrder::InvalidOrder;
};
// No usable answer: transport failure, HTTP 5xx, an answer that is not the expected JSON.
class NetworkError : public ExchangeError {
public:
    using ExchangeError::ExchangeError;
};
class RequestTimeout : public NetworkError {
public:
    using NetworkError::NetworkError;
};
class RateLimitExceeded : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// ---------------------------------------------------------------------------------------------
// Records

// One market. The steps are what amounts and prices are fitted to before an order is sent.
struct Market {
    std::string symbol;  // "BTC/USDT"
    std::string id;      // the exchange's own name: "BTC-USDT" (kucoin), "BTCUSDT" (binance)
    std::string base;    // "BTC"
    std::string quote;   // "USDT"
    bool active = true;
    double amount_step = 0.0;  // lot step of the base amount (0: none known)
    double price_step = 0.0;   // tick step of the price (0: none known)
    std::optional<double> min_amount;
    std::optional<double> min_cost;  // smallest amount x price the exchange accepts
    nlohmann::ordered_json info;             // the exchange's raw record
};
// Symbol to market, in the exchange's order.
using MarketTable = tsl::ordered_map<std::string, Market>;

struct Ticker {
    std::string symbol;
    std::optional<double> bid;  // absent for a market without offers
    std::optional<double> ask;
    std::optional<double> last;
    std::optional<std::int64_t> timestamp;  // ms
    nlohmann::ordered_json info;
};
// Symbol to ticker, in the exchange's order.
using TickerTable = tsl::ordered_map<std::string, Ticker>;

// The amounts of one coin; an amount that the exchange's entry lacks is absent, so that a
// caller can tell it from 0.
struct Balance {
    std::optional<double> free;
    std::optional<double> used;
    std::optional<double> total;
};
// Coin ("BTC") to its balance, in the exchange's order; only coins, no summary entries.
using BalanceTable = tsl::ordered_map<std::string, Balance>;

// One candle: open time in epoch milliseconds, then open, high, low, close, volume.
struct Candle {
    std::int64_t time = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    bool operator==(const Candle&) const = default;
};

struct OrderBookLevel {
    double price = 0.0;
    double amount = 0.0;
    bool operator==(const OrderBookLevel&) const = default;
};
struct OrderBook {
    std::string symbol;
    std::vector<OrderBookLevel> asks;  // lowest price first
    std::vector<OrderBookLevel> bids;  // highest price first
    std::optional<std::int64_t> timestamp;
};

// One order as the exchange reports it.
struct Order {
    std::string id;                         // the exchange's order id, as text
    std::optional<std::string> status;      // "open", "closed", "canceled", "expired", "rejected"
    std::string symbol;                     // "BTC/USDT"
    std::string type;                       // "limit", "market"
    std::string side;                       // "buy", "sell"
    std::optional<double> price;            // limit price (average fill price of a market order)
    std::optional<double> amount;           // ordered base amount
    std::optional<double> filled;           // base amount filled so far
    std::optional<double> remaining;
    std::optional<double> cost;             // quote amount filled so far
    std::optional<std::int64_t> timestamp;  // ms
    std::optional<std::string> datetime;    // ISO 8601 in UTC: "2024-01-09T09:34:31.000Z"
    nlohmann::ordered_json info;                    // the exchange's raw answer
};

// The records as JSON objects for log lines (absent values are null; "info" holds the raw
// answer).
nlohmann::ordered_json to_json(const Order& order);
nlohmann::ordered_json to_json(const Ticker& ticker);
nlohmann::ordered_json to_json(const Balance& balance);

// ---------------------------------------------------------------------------------------------
// Creation

// What a client is created with. Without keys it serves public data only; a signed call then
// fails with AuthenticationError.
struct Config {
    std::optional<std::string> apiKey;
    std::optional<std::string> secret;
    std::optional<std::string> password;  // kucoin's API passphrase
    bool verbose = false;                 // print each request and answer (secrets masked)
    Clock* clock = nullptr;               // nullptr: vt::current_clock() at each call
};

// The settings map of a client ("options").
struct Options {
    // Measure the difference between the local and the exchange's clock (at load_markets and
    // before the first signed request) and sign with the exchange's time.
    bool adjustForTimeDifference = false;
    // binance: how long a signed request stays valid after its time stamp, in ms.
    std::int64_t recvWindow = 5000;
};

// The supported exchange ids: "binance", "kucoin".
const std::vector<std::string>& exchanges();

// Process-wide endpoint settings per exchange id, read when a client is created. The base URL
// defaults to the real exchange ("https://api.kucoin.com", "https://api.binance.com"); tests
// point it at a fake server on 127.0.0.1. Time-outs default to 15 s connect, 60 s total.
// An unknown id raises NotSupported.
void set_base_url(std::string_view exchange_id, std::string url);
std::string base_url(std::string_view exchange_id);
void set_timeouts(std::string_view exchange_id, double connect_seconds, double total_seconds);
// Back to the defaults for every exchange.
void reset_endpoint_settings();

class ExchangeClient;

// The client for `exchange_id` (exact, case-sensitive). Unknown id: NotSupported. Credentials
// given in part (a key without its secret, or kucoin without its passphrase): MissingCredentials.
std::unique_ptr<ExchangeClient> create_exchange(std::string_view exchange_id, const Config& config = {});

// Name of the logger that every client writes to.
inline constexpr const char* kLoggerName = "vtxclient";

// ---------------------------------------------------------------------------------------------
// The client

class ExchangeClient {
public:
    virtual ~ExchangeClient() = default;
    ExchangeClient(const ExchangeClient&) = delete;
    ExchangeClient& operator=(const ExchangeClient&) = delete;

    // Id ("kucoin") and display name ("KuCoin").
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }

    // Settings, changeable at any time.
    Options options;
    bool enableRateLimit = false;
    // Seconds between two requests of weight 1: kucoin 0.1, binance 0.05 (binance requests
    // carry the exchange's weights, e.g. 5 for an order book, 20 for the account).
    double rateLimit = 0.1;
    std::string base_url;        // from set_base_url at creation
    double connect_timeout = 15.0;
    double timeout = 60.0;
    bool verbose = false;

    // The client's logger (kLoggerName).
    static vt::log::Logger& logger();

    // Loads the market table once (again with reload) and returns it.
    virtual const MarketTable& load_markets(bool reload = false) = 0;
    // The table of the last load_markets (empty before).
    const MarketTable& markets() const { return markets_; }

    // Public data. A symbol must be in the market table (loaded on demand), else BadSymbol.
    virtual TickerTable fetch_tickers() = 0;
    virtual Ticker fetch_ticker(const std::string& symbol) = 0;
    // Candles oldest first whose open time lies in [since, since + limit candles); without
    // since the latest `limit` candles. Time frames: "1m" "3m" "5m" "15m" "30m" "1h" "2h" "4h"
    // "6h" "8h" "12h" "1d" "1w"; another one is a BadRequest.
    virtual std::vector<Candle> fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                            std::optional<std::int64_t> since = std::nullopt,
                                            std::optional<int> limit = std::nullopt) = 0;
    // At most `limit` levels per side.
    virtual OrderBook fetchOrderBook(const std::string& symbol, int limit = 50) = 0;

    // Signed calls.
    virtual BalanceTable fetch_balance() = 0;
    // type "limit" or "market", side "buy" or "sell". The amount is cut down to the market's lot
    // step and a limit price rounded to its tick step; a market order ignores the price.
    // Refusals: InvalidOrder / InsufficientFunds with the exchange's text.
    virtual Order createOrder(const std::string& symbol, const std::string& type, const std::string& side,
                              double amount, std::optional<double> price = std::nullopt) = 0;
    // The same with the price as a decimal text ("0.0123"); a text that is no number: InvalidOrder.
    Order createOrder(const std::string& symbol, const std::string& type, const std::string& side, double amount,
                      const std::string& price);
    // An empty symbol means none given (binance needs one: BadRequest). An id that does not
    // have the exchange's id form: BadRequest, nothing is sent.
    virtual Order fetchOrder(const std::string& id, const std::string& symbol = "") = 0;
    virtual std::vector<Order> fetchOpenOrders(const std::string& symbol) = 0;
    // The exchange's answer to the cancellation, unchanged.
    virtual nlohmann::ordered_json cancelOrder(const std::string& id, const std::string& symbol = "") = 0;

protected:
    ExchangeClient(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
    MarketTable markets_;

private:
    std::string id_;
    std::string name_;
};

}  // namespace vt::xc
