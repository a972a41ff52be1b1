/*
 * Keeps a process-wide table of base URLs and time-outs per exchange, guarded by one mutex, and
 * builds clients from it. create_exchange copies an exchange's settings under the lock and checks
 * that credentials are given in full. It then calls that exchange's factory and sets the URL,
 * time-outs and verbosity on the new client, so later setting changes reach only clients created
 * afterwards. The rest turns records into JSON, with absent values as null, and parses a text
 * price for createOrder.
 */
#include "platform/exchange_client/exchange_client.hpp"

#include <mutex>

#include "platform/exchange_client/exchanges.hpp"
#include "platform/text/numbers.hpp"

namespace vt::xc {
namespace {

// default_url is kept beside url so reset_endpoint_settings can restore it. The time-out defaults
// here equal the ones reset_endpoint_settings writes back.
struct Endpoint {
    std::string default_url;
    std::string url;
    double connect_timeout = 15.0;
    double timeout = 60.0;
};

// Guards every read and write of the endpoint table.
std::mutex settings_mutex;

tsl::ordered_map<std::string, Endpoint>& endpoints() {
    // The table is filled once, on first use. Each exchange gets its default URL as both its
    // default and its current value.
    static tsl::ordered_map<std::string, Endpoint> table = [] {
        tsl::ordered_map<std::string, Endpoint> t;
        t["binance"] = Endpoint{"https://api.binance.com", "https://api.binance.com"};
        t["kucoin"] = Endpoint{"https://api.kucoin.com", "https://api.kucoin.com"};
        return t;
    }();
    return table;
}

Endpoint& endpoint_of(std::string_view exchange_id) {
    auto it = endpoints().find(std::string(exchange_id));
    if (it == endpoints().end()) throw NotSupported("exchange '" + std::string(exchange_id) + "' is not supported");
    // value() gives a mutable reference, since a tsl::ordered_map iterator's ->second is
    // read-only.
    return it.value();
}

template <typename T>
nlohmann::ordered_json opt(const std::optional<T>& value) {
    // An absent optional becomes JSON null, and a present one becomes its value.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

const std::vector<std::string>& exchanges() {
    static const std::vector<std::string> ids{"binance", "kucoin"};
    return ids;
}

void set_base_url(std::string_view exchange_id, std::string url) {
    std::lock_guard lock(settings_mutex);
    while (!url.empty() && url.back() == '/') url.pop_back();
    endpoint_of(exchange_id).url = std::move(url);
}

std::string base_url(std::string_view exchange_id) {
    std::lock_guard lock(settings_mutex);
    return endpoint_of(exchange_id).url;
}

void set_timeouts(std::string_view exchange_id, double connect_seconds, double total_seconds) {
    std::lock_guard lock(settings_mutex);
    Endpoint& e = endpoint_of(exchange_id);
    e.connect_timeout = connect_seconds;
    e.timeout = total_seconds;
}

void reset_endpoint_settings() {
    std::lock_guard lock(settings_mutex);
    // Restores each exchange's default URL and the 15 s connect and 60 s total time-outs, all
    // under the lock.
    for (auto it = endpoints().begin(); it != endpoints().end(); ++it) {
        it.value().url = it->second.default_url;
        it.value().connect_timeout = 15.0;
        it.value().timeout = 60.0;
    }
}

std::unique_ptr<ExchangeClient> create_exchange(std::string_view exchange_id, const Config& config) {
    Endpoint endpoint;
    {
        std::lock_guard lock(settings_mutex);
        // The copy is taken under the lock, and the lock is released before the client is built.
        // An unknown id throws NotSupported here, before any credential check.
        endpoint = endpoint_of(exchange_id);
    }
    bool has_key = config.apiKey.has_value(), has_secret = config.secret.has_value();
    // A key without a secret, or a secret without a key, is refused. With both absent, the client
    // serves public data only.
    if (has_key != has_secret)
        throw MissingCredentials(std::string(exchange_id) + " requires \"" + (has_key ? "secret" : "apiKey") +
                                 "\" together with \"" + (has_key ? "apiKey" : "secret") + "\"");
    std::unique_ptr<ExchangeClient> client;
    // endpoint_of has already rejected unknown ids, so every other id reaching this branch is
    // binance.
    if (exchange_id == "kucoin") {
        if (has_key && !config.password.has_value())
            throw MissingCredentials("kucoin requires \"password\" (the API passphrase) together with \"apiKey\"");
        client = detail::make_kucoin(config);
    } else {
        client = detail::make_binance(config);
    }
    client->base_url = endpoint.url;
    client->connect_timeout = endpoint.connect_timeout;
    client->timeout = endpoint.timeout;
    client->verbose = config.verbose;
    return client;
}

vt::log::Logger& ExchangeClient::logger() { return vt::log::get_logger(kLoggerName); }

Order ExchangeClient::createOrder(const std::string& symbol, const std::string& type, const std::string& side,
                                  double amount, const std::string& price) {
    double value = 0.0;
    // A text that parse_double rejects becomes InvalidOrder naming the text. A parsed value goes
    // on to the overload that takes an optional price.
    try {
        value = vt::parse_double(price);
    } catch (const std::exception&) {
        throw InvalidOrder(id() + " price '" + price + "' is not a number");
    }
    return createOrder(symbol, type, side, amount, std::optional<double>(value));
}

nlohmann::ordered_json to_json(const Order& o) {
    nlohmann::ordered_json j;
    // Fields are set in a fixed order, and ordered_json keeps that order in the output.
    j["id"] = o.id;
    j["datetime"] = opt(o.datetime);
    j["timestamp"] = opt(o.timestamp);
    j["status"] = opt(o.status);
    j["symbol"] = o.symbol;
    j["type"] = o.type;
    j["side"] = o.side;
    j["price"] = opt(o.price);
    j["amount"] = opt(o.amount);
    j["filled"] = opt(o.filled);
    j["remaining"] = opt(o.remaining);
    j["cost"] = opt(o.cost);
    j["info"] = o.info;
    return j;
}

nlohmann::ordered_json to_json(const Ticker& t) {
    nlohmann::ordered_json j;
    j["symbol"] = t.symbol;
    j["timestamp"] = opt(t.timestamp);
    j["bid"] = opt(t.bid);
    j["ask"] = opt(t.ask);
    j["last"] = opt(t.last);
    j["info"] = t.info;
    return j;
}

nlohmann::ordered_json to_json(const Balance& b) {
    nlohmann::ordered_json j;
    j["free"] = opt(b.free);
    j["used"] = opt(b.used);
    j["total"] = opt(b.total);
    return j;
}

}  // namespace vt::xc
