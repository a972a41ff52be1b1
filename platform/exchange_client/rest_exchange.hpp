#pragma once
// The machinery that the exchange implementations share: HTTP with pacing, JSON answers,
// server-time adjustment, market look-up, fitting to lot and tick steps, masking of secrets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/exchange_client/exchange_client.hpp"
#include "platform/http/http.hpp"

namespace vt::xc::detail {

using Params = std::vector<std::pair<std::string, std::string>>;

// A number from a JSON value: a number as it is, a text through the strict decimal parser.
// Null, a missing value or anything else: nullopt.
std::optional<double> opt_number(const nlohmann::ordered_json& value);
std::optional<double> opt_number(const nlohmann::ordered_json& object, const char* key);
// The same, but a missing or unreadable value is a NetworkError (an answer we cannot use).
double number(const nlohmann::ordered_json& object, const char* key, std::string_view what);
std::string text(const nlohmann::ordered_json& object, const char* key);  // "" when missing or null
// The whole number of a value (fraction cut) when it lies in the 64-bit range, else nullopt:
// time stamps from an answer are converted through it.
std::optional<std::int64_t> opt_whole(std::optional<double> value);

// "2024-01-09T09:34:31.000Z" of epoch milliseconds.
std::string iso8601(std::int64_t ms);

// Decimal places of a step such as 0.001 (3); 0 for steps of 1 and more.
int step_decimals(double step);
// Amount cut down to a whole number of steps; price rounded to the nearest step (step 0: as is).
double fit_down(double value, double step);
double fit_nearest(double value, double step);
// Fixed-point text with the step's number of decimals ("0.123"), or the shortest text that
// reads back to the value when no step is known.
std::string decimal_text(double value, double step);

// Seconds of a time frame text ("5m" -> 300); 0 when the text is not one of the supported ones.
std::int64_t timeframe_seconds(std::string_view timeframe);

class RestExchange : public ExchangeClient {
public:
    using ExchangeClient::createOrder;

    const MarketTable& load_markets(bool reload) override;
    std::vector<Candle> fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                    std::optional<std::int64_t> since, std::optional<int> limit) override;
    Order createOrder(const std::string& symbol, const std::string& type, const std::string& side, double amount,
                      std::optional<double> price) override;

protected:
    RestExchange(std::string id, std::string name, const Config& config, double rate_limit);

    struct Call {
        std::string method = "GET";
        std::string path;     // "/api/v1/orders"
        Params query;         // encoded into the URL
        std::string body;     // sent as it is
        http::Headers headers;
        double cost = 1.0;    // in units of rateLimit
        bool order_call = false;  // refusals become InvalidOrder
        bool is_signed = false;   // signed by sign() before every try, with a fresh time stamp
    };
    // Paces, sends and parses; an error answer goes to raise_error, which must throw.
    //
    // A GET (a read: markets, server time, tickers, candles, balances, order book, order state,
    // open orders) that fails on the way (no connection, a dropped connection, a time-out) or is
    // answered with HTTP 5xx or 429 is sent again, up to kRequestTries tries in all, after waits
    // of 1, 2 and 4 seconds on the client's clock; a longer Retry-After (in seconds) of the
    // answer is waited instead, and one beyond kMaxRetryAfter ends the tries. Each repeat and its
    // reason go to the log; the last failure is raised as usual. A request that places or
    // cancels an order (POST, DELETE) is sent exactly once.
    nlohmann::ordered_json send(const Call& call);
    static constexpr int kRequestTries = 4;
    static constexpr double kFirstRetryWait = 1.0;  // seconds, doubled for each further try
    static constexpr double kMaxRetryAfter = 60.0;  // seconds
    // Adds the signature of a signed call (headers or query parameters) to the call.
    virtual void sign(Call& call);
    [[noreturn]] virtual void raise_error(const Call& call, long status, const nlohmann::ordered_json& answer,
                                          const std::string& body) = 0;
    // Whether an answer with this status and JSON is an error (default: status >= 400).
    virtual bool is_error(long status, const nlohmann::ordered_json& answer) const;

    // Per exchange work.
    virtual MarketTable fetch_markets() = 0;
    virtual std::int64_t fetch_server_time() = 0;
    // One page of candles of at most `count` rows starting at `start` (ms), any order.
    virtual std::vector<Candle> fetch_candle_page(const Market& market, const std::string& timeframe,
                                                  std::int64_t start_ms, std::int64_t end_ms, int count) = 0;
    virtual int candle_page_limit() const = 0;
    // Places an order whose amount and price are already fitted and formatted.
    virtual Order place_order(const Market& market, const std::string& type, const std::string& side,
                              const std::string& amount_text, const std::string& price_text) = 0;

    Clock& clock() const;
    std::int64_t milliseconds() const;
    // Time stamp for signed requests: the local time, adjusted by the measured difference when
    // options.adjustForTimeDifference is on (measured once if not yet measured).
    std::int64_t nonce_ms();
    void load_time_difference();

    // The market of a symbol (the table is loaded on demand); not listed: BadSymbol.
    const Market& market(const std::string& symbol);
    // The symbol of an exchange market id, or "" when the table has none.
    std::string symbol_of(const std::string& market_id);

    // Throws AuthenticationError when a key, the secret (or, when asked, the passphrase) is missing.
    void require_credentials(bool passphrase) const;
    const std::string& api_key() const { return api_key_; }
    const std::string& secret() const { return secret_; }
    const std::string& password() const { return password_; }

    // The text with every key, secret and passphrase of this client replaced by "***".
    std::string redact(std::string text) const;
    // Throws E with "<id> " + message, secrets masked.
    template <typename E>
    [[noreturn]] void fail(const std::string& message) const {
        throw E(redact(id() + " " + message));
    }

private:
    void throttle(double cost);
    // One try of a call: paced, sent, the answer as it came (HttpError when none came).
    http::Response perform(const Call& call);

    Config config_;
    std::string api_key_;
    std::string secret_;
    std::string password_;
    bool markets_loaded_ = false;
    std::optional<std::int64_t> time_difference_;
    double next_request_ = 0.0;
    tsl::ordered_map<std::string, std::string> symbol_by_id_;
};

}  // namespace vt::xc::detail
