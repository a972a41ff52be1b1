#pragma once
// A fake spot exchange on 127.0.0.1 that speaks the REST formats of kucoin or binance, for the
// tests of the exchange client, the exchange wrapper and the bot. It checks the key, the
// passphrase, the time stamp and the signature of every signed request (with its own
// HMAC-SHA256, independent of the client's), holds markets, tickers, balances, candles and
// order books that the test sets, accepts orders (filled, partly filled or left open, with the
// balances moved accordingly), refuses orders that the balance does not cover or whose amount
// or price is off the market's steps, and can answer with injected errors or late (time-outs).
//
//   vt::testing::FakeExchange fake(vt::testing::FakeExchange::Flavor::Kucoin);
//   fake.add_market({"BTC/USDT", 0.0001, 0.1});
//   fake.set_ticker("BTC/USDT", 30000.0, 30001.0);
//   fake.set_balance("USDT", 1000.0);
//   fake.start();
//   vt::xc::set_base_url(fake.exchange_id(), fake.base_url());
//   auto client = vt::xc::create_exchange("kucoin", {fake.api_key(), fake.secret(), fake.passphrase()});
//
// The exchange's clock is vt::current_clock() plus set_time_offset_ms. All setters may be
// called before or after start(), from the test's thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vt::testing {

class FakeExchange {
public:
    enum class Flavor { Kucoin, Binance };
    // How a new limit order is answered: filled at once, filled in part (partial_fraction of
    // the amount) or left open. Market orders are always filled at once.
    enum class Fill { Full, Partial, Open };

    struct Market {
        std::string symbol;         // "BTC/USDT"
        double amount_step = 1e-8;  // lot step
        double price_step = 1e-8;   // tick step
        double min_amount = 0.0;
        double min_cost = 0.0;
        bool trading = true;  // false: listed, but not trading (the client leaves it out)
    };
    struct Level {
        double price = 0.0;
        double amount = 0.0;
    };
    struct Candle {
        std::int64_t time_ms = 0;
        double open = 0, high = 0, low = 0, close = 0, volume = 0;
    };
    struct Order {
        std::string id;
        std::string symbol;
        std::string side;  // "buy", "sell"
        std::string type;  // "limit", "market"
        double amount = 0.0;
        double price = 0.0;
        double filled = 0.0;
        std::string status;  // "open", "closed", "canceled"
        std::int64_t created_ms = 0;
    };
    struct Balance {
        double free = 0.0;
        double used = 0.0;
    };
    // One request as received.
    struct Request {
        std::string method;
        std::string path;
        std::string target;  // path with the raw query
        std::string body;
        std::map<std::string, std::string> headers;  // names lower-cased
        bool is_signed = false;     // a private endpoint
        bool signature_ok = false;  // key, passphrase, time stamp and signature all accepted
    };

    explicit FakeExchange(Flavor flavor = Flavor::Kucoin);
    ~FakeExchange();
    FakeExchange(const FakeExchange&) = delete;
    FakeExchange& operator=(const FakeExchange&) = delete;

    void start();
    std::string base_url() const;
    Flavor flavor() const { return flavor_; }
    // "kucoin" or "binance": the client's id for this flavor.
    std::string exchange_id() const;

    // The credentials that the fake accepts (defaults are fixed test values).
    void set_credentials(std::string api_key, std::string secret, std::string passphrase = "");
    std::string api_key() const;
    std::string secret() const;
    std::string passphrase() const;

    void add_market(const Market& market);
    // Absent bid or ask: a market without offers.
    void set_ticker(const std::string& symbol, std::optional<double> bid, std::optional<double> ask);
    void set_balance(const std::string& coin, double free, double used = 0.0);
    Balance balance(const std::string& coin) const;
    // Asks lowest first, bids highest first; empty lists are an empty book.
    void set_order_book(const std::string& symbol, std::vector<Level> asks, std::vector<Level> bids);
    void set_candles(const std::string& symbol, const std::string& timeframe, std::vector<Candle> rows);

    void set_fill(Fill mode, double partial_fraction = 0.5);
    // Fills an open order up to `filled_total` (all when it reaches the amount).
    void fill_order(const std::string& id, double filled_total);
    std::vector<Order> orders() const;

    // The exchange's clock runs this far ahead of vt::current_clock() (negative: behind).
    void set_time_offset_ms(std::int64_t offset);
    // The next `times` requests whose path starts with `path_prefix` (after the signature check)
    // are answered with this HTTP status and the exchange's error body with `code` and `message`.
    void fail_next(const std::string& path_prefix, int http_status, const std::string& code, const std::string& message,
                   int times = 1);
    // The next `times` requests whose path starts with `path_prefix` (after the signature check)
    // get exactly this HTTP status, body and headers: answers the exchange itself never gives
    // (deeply nested, an HTML error page, 429 with "Retry-After").
    void respond_next(const std::string& path_prefix, int http_status, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers = {}, int times = 1);
    // Requests whose path starts with `path_prefix` are answered `seconds` late (real time);
    // 0 removes the delay.
    void set_delay(const std::string& path_prefix, double seconds);

    std::vector<Request> requests() const;
    void clear_requests();

    // HMAC-SHA256 of the fake itself (exposed for its own tests).
    static std::string hmac_sha256(const std::string& key, const std::string& data);

private:
    struct State;
    Flavor flavor_;
    std::unique_ptr<State> state_;
};

}  // namespace vt::testing
