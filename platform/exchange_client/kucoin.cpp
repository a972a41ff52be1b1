// KuCoin spot REST API. Answers come as {"code": "200000", "data": ...}; any other code is a
// refusal with its text in "msg". Signed requests carry KC-API-KEY, KC-API-SIGN (base64 of the
// HMAC-SHA256 of timestamp + method + endpoint with query + body), KC-API-TIMESTAMP, the
// passphrase signed with the secret and KC-API-KEY-VERSION 2.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <regex>

#include "platform/exchange_client/exchanges.hpp"

#include "platform/text/strings.hpp"
#include "platform/exchange_client/rest_exchange.hpp"
#include "platform/exchange_client/signing.hpp"
#include "platform/text/numbers.hpp"

namespace vt::xc::detail {
namespace {

using json = nlohmann::ordered_json;

// Maps our time frame names to KuCoin's candle "type" values and returns nullptr for any other
// name, e.g. "2w", which fetch_candle_page turns into BadRequest. fetch_ohlcv first checks the
// name against timeframe_seconds, so a frame must be listed in both tables to work.
const char* kucoin_timeframe(const std::string& tf) {
    static const std::pair<const char*, const char*> table[] = {
        {"1m", "1min"},   {"3m", "3min"},   {"5m", "5min"},   {"15m", "15min"},  {"30m", "30min"},
        {"1h", "1hour"},  {"2h", "2hour"},  {"4h", "4hour"},  {"6h", "6hour"},   {"8h", "8hour"},
        {"12h", "12hour"}, {"1d", "1day"},  {"1w", "1week"}};
    for (const auto& [ours, theirs] : table)
        if (tf == ours) return theirs;
    return nullptr;
}

// Shared by every Kucoin instance and atomic, so orders placed at the same time in different
// threads still get distinct clientOid suffixes.
std::atomic<unsigned> client_oid_counter{0};

// Each public method builds a Call through call_public or call_signed. RestExchange::send then
// signs it with the sign override, throttles and retries it, and classifies it with is_error and
// raise_error, and data_of strips the {"code", "data"} envelope. The rate limit 0.1 is seconds per
// cost unit, so a cost-1 call keeps the next one 0.1 s away and the cost-2 market list keeps it
// 0.2 s away.
class Kucoin final : public RestExchange {
public:
    explicit Kucoin(const Config& config) : RestExchange("kucoin", "KuCoin", config, 0.1) {}

    // Markets are loaded first so symbol_of can turn exchange ids into symbols. A ticker whose id
    // maps to no loaded market, such as one dropped by fetch_markets because trading is disabled,
    // is skipped. The single "time" of the answer becomes the timestamp of every ticker.
    TickerTable fetch_tickers() override {
        load_markets(false);
        json data = call_public("/api/v1/market/allTickers", {});
        TickerTable out;
        // Read before the shape check, which does no harm because opt_number gives nullopt when
        // data is not an object.
        const std::optional<std::int64_t> time = opt_whole(opt_number(data, "time"));
        if (!data.is_object() || !data.contains("ticker") || !data["ticker"].is_array())
            fail<NetworkError>("GET /api/v1/market/allTickers: answer without a ticker list");
        for (const json& item : data["ticker"]) {
            std::string symbol = symbol_of(text(item, "symbol"));
            if (symbol.empty()) continue;
            Ticker t;
            t.symbol = symbol;
            t.bid = opt_number(item, "buy");
            t.ask = opt_number(item, "sell");
            t.last = opt_number(item, "last");
            t.timestamp = time;
            t.info = item;
            out[symbol] = std::move(t);
        }
        return out;
    }

    // Reads the best bid and ask from the level-1 book. Fields missing from the answer stay empty
    // rather than failing the call.
    Ticker fetch_ticker(const std::string& symbol) override {
        const Market& m = market(symbol);
        json data = call_public("/api/v1/market/orderbook/level1", {{"symbol", m.id}});
        Ticker t;
        t.symbol = m.symbol;
        t.bid = opt_number(data, "bestBid");
        t.ask = opt_number(data, "bestAsk");
        t.last = opt_number(data, "price");
        t.timestamp = opt_whole(opt_number(data, "time"));
        t.info = data;
        return t;
    }

    // A limit of 20 or less uses the 20-level endpoint and anything larger the 100-level one.
    // levels() then keeps the first `limit` entries, so a limit of 50 reads 100 levels and keeps
    // 50.
    OrderBook fetchOrderBook(const std::string& symbol, int limit) override {
        if (limit < 1 || limit > 100) fail<BadRequest>("fetchOrderBook limit must be 1 to 100, not " + std::to_string(limit));
        const Market& m = market(symbol);
        const std::string path = limit <= 20 ? "/api/v1/market/orderbook/level2_20" : "/api/v1/market/orderbook/level2_100";
        json data = call_public(path, {{"symbol", m.id}});
        OrderBook book;
        book.symbol = m.symbol;
        book.timestamp = opt_whole(opt_number(data, "time"));
        book.asks = levels(data, "asks", limit, path);
        book.bids = levels(data, "bids", limit, path);
        return book;
    }

    // Signed with a passphrase (call_signed calls require_credentials(true)). order_call is false,
    // so an unmatched refusal ends as BadRequest or ExchangeError, not InvalidOrder.
    BalanceTable fetch_balance() override {
        json data = call_signed("GET", "/api/v1/accounts", {{"type", "trade"}}, "", false);
        if (!data.is_array()) fail<NetworkError>("GET /api/v1/accounts: answer without an account list");
        BalanceTable out;
        // A coin's accounts are summed; an amount missing from one of them is missing from the sum.
        auto add = [](std::optional<double>& sum, std::optional<double> amount, bool first) {
            if (first)
                sum = amount;
            else if (sum && amount)
                *sum += *amount;
            else
                sum.reset();
        };
        for (const json& account : data) {
            std::string coin = text(account, "currency");
            if (coin.empty()) continue;
            // Must be computed before out[coin] below creates the entry, or every account would
            // count as a later one.
            const bool first = !out.contains(coin);
            Balance& b = out[coin];
            // Two USDT accounts with "available" 5 and 3 give free 8. If the second lacks "holds",
            // used becomes empty and stays empty for any later account of that coin.
            add(b.free, opt_number(account, "available"), first);
            add(b.used, opt_number(account, "holds"), first);
            add(b.total, opt_number(account, "balance"), first);
        }
        return out;
    }

    // The id is checked before any request. The symbol is only checked against the market table
    // (unknown ones raise BadSymbol) and is never sent, because the id alone locates the order.
    Order fetchOrder(const std::string& id, const std::string& symbol) override {
        check_order_id(id);
        if (!symbol.empty()) market(symbol);
        return order_by_id(id);
    }

    std::vector<Order> fetchOpenOrders(const std::string& symbol) override {
        const Market& m = market(symbol);
        std::vector<Order> out;
        // Pages of 500 are read until "totalPage" is missing or reached, a page comes back empty,
        // or page 1000 is read, so at most 500,000 orders are returned. Each page is a separate
        // GET that send may retry.
        for (int page = 1;; ++page) {
            json data = call_signed("GET", "/api/v1/orders",
                                    {{"status", "active"}, {"symbol", m.id}, {"currentPage", std::to_string(page)},
                                     {"pageSize", "500"}},
                                    "", false);
            if (!data.is_object() || !data.contains("items") || !data["items"].is_array())
                fail<NetworkError>("GET /api/v1/orders: answer without an order list");
            for (const json& item : data["items"]) out.push_back(parse_order(item));
            auto total = opt_number(data, "totalPage");
            if (!total || page >= *total || data["items"].empty() || page >= 1000) break;
        }
        return out;
    }

    // order_call is true, so send makes this DELETE only once and raise_error maps refusals it
    // cannot place otherwise to InvalidOrder. The raw "data" of the answer is returned unchanged.
    nlohmann::ordered_json cancelOrder(const std::string& id, const std::string& symbol) override {
        check_order_id(id);
        if (!symbol.empty()) market(symbol);
        return call_signed("DELETE", "/api/v1/orders/" + http::url_encode(id), {}, "", true);
    }

protected:
    MarketTable fetch_markets() override {
        // Cost 2.0 makes the throttle keep twice the usual gap after this call.
        json data = call_public("/api/v2/symbols", {}, 2.0);
        if (!data.is_array()) fail<NetworkError>("GET /api/v2/symbols: answer without a market list");
        MarketTable out;
        for (const json& item : data) {
            // Only an explicit false drops a market. A missing or non-boolean flag keeps it.
            if (item.contains("enableTrading") && item["enableTrading"].is_boolean() && !item["enableTrading"].get<bool>())
                continue;
            Market m;
            m.id = text(item, "symbol");
            m.base = text(item, "baseCurrency");
            m.quote = text(item, "quoteCurrency");
            if (m.id.empty() || m.base.empty() || m.quote.empty()) continue;
            // The symbol is BASE/QUOTE; load_markets keeps the exchange id (parse_order's fallback
            // assumes ids joined with '-') in symbol_by_id_ so answers can be mapped back. A
            // missing increment becomes 0, which fit_down and fit_nearest treat as no step.
            m.symbol = m.base + "/" + m.quote;
            m.amount_step = opt_number(item, "baseIncrement").value_or(0.0);
            m.price_step = opt_number(item, "priceIncrement").value_or(0.0);
            m.min_amount = opt_number(item, "baseMinSize");
            m.min_cost = opt_number(item, "minFunds");
            m.info = item;
            out[m.symbol] = std::move(m);
        }
        return out;
    }

    std::int64_t fetch_server_time() override {
        json data = call_public("/api/v1/timestamp", {});
        // The whole "data" value is the server time in milliseconds, so the value itself is read
        // rather than a key.
        auto t = opt_whole(opt_number(data));
        if (!t) fail<NetworkError>("GET /api/v1/timestamp: answer without a time");
        return *t;
    }

    // fetch_ohlcv splits a run into spans of 1500 candles and fetches one page for each span.
    int candle_page_limit() const override { return 1500; }

    std::vector<Candle> fetch_candle_page(const Market& m, const std::string& timeframe, std::int64_t start_ms,
                                          std::int64_t end_ms, int) override {
        const char* type = kucoin_timeframe(timeframe);
        if (!type) fail<BadRequest>("does not support the time frame '" + timeframe + "'");
        // Milliseconds become whole seconds: start is floored and end rounded up, so startAt never
        // moves later and endAt never moves earlier. start_ms 1500 and end_ms 2001 give startAt 1
        // and endAt 3. fetch_ohlcv drops candles outside the exact millisecond range.
        json data = call_public("/api/v1/market/candles",
                                {{"symbol", m.id},
                                 {"type", type},
                                 {"startAt", std::to_string(vt::floordiv(start_ms, 1000))},
                                 {"endAt", std::to_string(vt::floordiv(end_ms, 1000) + (vt::floormod(end_ms, 1000) != 0))}});
        if (!data.is_array()) fail<NetworkError>("GET /api/v1/market/candles: answer without a candle list");
        std::vector<Candle> rows;
        for (const json& row : data) {
            // [time (s), open, close, high, low, volume, turnover]
            if (!row.is_array() || row.size() < 6) fail<NetworkError>("GET /api/v1/market/candles: malformed candle");
            auto t = opt_number(row[0]), o = opt_number(row[1]), c = opt_number(row[2]), h = opt_number(row[3]),
                 l = opt_number(row[4]), v = opt_number(row[5]);
            const auto seconds = opt_whole(t);
            std::int64_t ms = 0;
            // A time whose millisecond value would overflow int64 counts as malformed instead of
            // wrapping.
            if (!seconds || !o || !c || !h || !l || !v || __builtin_mul_overflow(*seconds, std::int64_t{1000}, &ms))
                fail<NetworkError>("GET /api/v1/market/candles: malformed candle");
            rows.push_back(Candle{ms, *o, *h, *l, *c, *v});
        }
        return rows;
    }

    // amount_text and price_text come from createOrder already fitted to the market's steps. The
    // price is sent only for limit orders. The clientOid joins the current milliseconds and the
    // shared counter as "vt<ms>x<n>".
    Order place_order(const Market& m, const std::string& type, const std::string& side, const std::string& amount_text,
                      const std::string& price_text) override {
        json body;
        body["clientOid"] = "vt" + std::to_string(milliseconds()) + "x" + std::to_string(client_oid_counter++);
        body["side"] = side;
        body["symbol"] = m.id;
        body["type"] = type;
        if (type == "limit") body["price"] = price_text;
        body["size"] = amount_text;
        // order_call is true, so send makes this POST only once and never places the order twice.
        json data = call_signed("POST", "/api/v1/orders", {}, body.dump(), true);
        std::string order_id = text(data, "orderId");
        if (order_id.empty()) fail<InvalidOrder>("POST /api/v1/orders: the exchange returned no order id");
        // The answer holds only the id: read the order's state.
        try {
            return order_by_id(order_id);
        } catch (const ExchangeError& e) {
            logger().warning(id() + " order " + order_id + " was placed, but reading it failed: " + e.what());
        }
        Order o;
        o.id = order_id;
        o.symbol = m.symbol;
        o.type = type;
        o.side = side;
        o.amount = vt::parse_double(amount_text);
        if (!price_text.empty()) o.price = vt::parse_double(price_text);
        o.info = data;
        return o;
    }

    // Any HTTP status of 400 or more is an error. An answer without "code" is an error unless it
    // could not be parsed, which send then reports as unreadable JSON. With HTTP 200, any code
    // other than "200000" is still a refusal. text() renders a numeric code as digits, so 200000
    // and "200000" compare alike.
    bool is_error(long status, const json& answer) const override {
        if (status >= 400) return true;
        if (!answer.is_object() || !answer.contains("code")) return !answer.is_discarded();
        return text(answer, "code") != "200000";
    }

    // Checks run in order and the first match throws. For example, HTTP 404 on DELETE
    // /api/v1/orders/<id> without a listed code becomes OrderNotFound, while a refused POST
    // /api/v1/orders does not match the "/api/v1/orders/" prefix and, being an order call, becomes
    // InvalidOrder. Without "msg", the message is the status plus the first 200 characters of an
    // unparseable body or the dump of a parsed one.
    [[noreturn]] void raise_error(const Call& call, long status, const json& answer, const std::string& body) override {
        const std::string code = text(answer, "code");
        std::string message = text(answer, "msg");
        const std::string where = call.method + " " + call.path + ": ";
        if (message.empty())
            message = answer.is_discarded() || !answer.is_object() ? "HTTP " + std::to_string(status) + " " + body.substr(0, 200)
                                                                  : "HTTP " + std::to_string(status) + " " + answer.dump();
        const std::string full = where + message + (code.empty() ? "" : " (code " + code + ")");
        const std::string low = to_lower(message);
        if (code == "200004" || low.find("insufficient") != std::string::npos)
            fail<InsufficientFunds>(low.find("insufficient") != std::string::npos ? full : full + " - insufficient funds");
        if (code == "400002") fail<InvalidNonce>(full);
        if (code == "400001" || code == "400003" || code == "400004" || code == "400005" || code == "400006" ||
            code == "400007" || code == "411100" || status == 401 || status == 403)
            fail<AuthenticationError>(full);
        if (code == "429000" || status == 429) fail<RateLimitExceeded>(full);
        if (code == "900001") fail<BadSymbol>(full);
        // Reached for GETs only after send has used up its retries on a 5xx answer.
        if (status >= 500) fail<NetworkError>(full);
        // rfind at position 0 is a prefix test, so only calls on a single order's path can raise
        // OrderNotFound.
        if (call.path.rfind("/api/v1/orders/", 0) == 0 &&
            (status == 404 || low.find("not exist") != std::string::npos || low.find("not found") != std::string::npos))
            fail<OrderNotFound>(full);
        if (call.order_call) fail<InvalidOrder>(full);
        if (status == 400) fail<BadRequest>(full);
        fail<ExchangeError>(full);
    }

private:
    // KuCoin order ids are 24 hexadecimal digits; nothing else goes into a request.
    void check_order_id(const std::string& id) const {
        // regex_match needs the whole string to match, so 23 or 25 digits, or any surrounding
        // text, are rejected.
        static const std::regex form("[0-9a-fA-F]{24}");
        if (!std::regex_match(id, form)) fail<BadRequest>("order id '" + id + "' is not a kucoin order id");
    }

    // is_error has already rejected codes other than "200000", so only a missing "data" field
    // remains to check here.
    json data_of(const json& answer, const Call& call) const {
        if (!answer.is_object() || !answer.contains("data"))
            fail<NetworkError>(call.method + " " + call.path + ": answer without data");
        return answer["data"];
    }

    // Unsigned call. The cost scales the throttle gap that follows it.
    json call_public(const std::string& path, Params query, double cost = 1.0) {
        Call call;
        call.path = path;
        call.query = std::move(query);
        call.cost = cost;
        return data_of(send(call), call);
    }

    json call_signed(const std::string& method, const std::string& path, Params query, std::string body,
                     bool order_call) {
        // Missing key, secret or passphrase fails here with AuthenticationError before anything is
        // sent.
        require_credentials(true);
        Call call;
        call.method = method;
        call.path = path;
        call.query = std::move(query);
        call.body = std::move(body);
        call.order_call = order_call;
        call.is_signed = true;
        return data_of(send(call), call);
    }

    // send calls this on a fresh copy of the Call for every attempt, so each retry gets a new
    // timestamp. The signed endpoint uses the same build_query on the same query as perform uses
    // for the URL, and the two must stay identical or the signature will not match. nonce_ms
    // shifts the time by the measured server difference when adjustForTimeDifference is set.
    void sign(Call& call) override {
        std::string endpoint = call.path;
        if (!call.query.empty()) endpoint += "?" + http::build_query(call.query);
        const std::string timestamp = std::to_string(nonce_ms());
        const std::string prehash = signing::kucoin_prehash(timestamp, call.method, endpoint, call.body);
        call.headers = {{"KC-API-KEY", api_key()},
                        {"KC-API-SIGN", signing::kucoin_signature(secret(), prehash)},
                        {"KC-API-TIMESTAMP", timestamp},
                        {"KC-API-PASSPHRASE", signing::kucoin_passphrase(secret(), password())},
                        {"KC-API-KEY-VERSION", "2"},
                        {"Content-Type", "application/json"}};
    }

    // Keeps at most `limit` price/amount pairs from one side. One malformed level fails the whole
    // book rather than leaving a gap.
    std::vector<OrderBookLevel> levels(const json& data, const char* side, int limit, const std::string& path) const {
        std::vector<OrderBookLevel> out;
        if (!data.is_object() || !data.contains(side) || !data[side].is_array())
            fail<NetworkError>("GET " + path + ": answer without " + side);
        for (const json& level : data[side]) {
            if (static_cast<int>(out.size()) >= limit) break;
            if (!level.is_array() || level.size() < 2) fail<NetworkError>("GET " + path + ": malformed level");
            auto p = opt_number(level[0]), a = opt_number(level[1]);
            if (!p || !a) fail<NetworkError>("GET " + path + ": malformed level");
            out.push_back({*p, *a});
        }
        return out;
    }

    Order order_by_id(const std::string& order_id) {
        return parse_order(call_signed("GET", "/api/v1/orders/" + http::url_encode(order_id), {}, "", false));
    }

    // When the market id is not in the table, the symbol falls back to the id with '-' turned into
    // '/', e.g. "ABC-XYZ" becomes "ABC/XYZ". An active order is "open", an inactive one with
    // cancelExist is "canceled", and any other inactive one is "closed". Without "isActive" the
    // status stays empty.
    Order parse_order(const json& d) {
        Order o;
        o.id = text(d, "id");
        std::string market_id = text(d, "symbol");
        o.symbol = symbol_of(market_id);
        if (o.symbol.empty()) {
            o.symbol = market_id;
            std::replace(o.symbol.begin(), o.symbol.end(), '-', '/');
        }
        o.type = text(d, "type");
        o.side = text(d, "side");
        const bool active = d.is_object() && d.contains("isActive") && d["isActive"].is_boolean() && d["isActive"].get<bool>();
        const bool cancelled =
            d.is_object() && d.contains("cancelExist") && d["cancelExist"].is_boolean() && d["cancelExist"].get<bool>();
        if (d.is_object() && d.contains("isActive")) o.status = active ? "open" : (cancelled ? "canceled" : "closed");
        o.price = opt_number(d, "price");
        o.amount = opt_number(d, "size");
        o.filled = opt_number(d, "dealSize");
        o.cost = opt_number(d, "dealFunds");
        // A market order reports price 0 or none, so its price becomes the average fill instead:
        // dealFunds 100 over dealSize 4 gives 25. With nothing filled it stays empty.
        if (o.type == "market" && (!o.price || *o.price == 0.0)) {
            o.price.reset();
            if (o.filled && o.cost && *o.filled > 0) o.price = *o.cost / *o.filled;
        }
        // Clamped at 0 so an overfill never gives a negative remainder.
        if (o.amount && o.filled) o.remaining = std::max(0.0, *o.amount - *o.filled);
        if (auto t = opt_whole(opt_number(d, "createdAt"))) {
            o.timestamp = *t;
            o.datetime = iso8601(*o.timestamp);
        }
        o.info = d;
        return o;
    }
};

}  // namespace

// Factory used by create_exchange, which takes ownership of the new client.
std::unique_ptr<ExchangeClient> make_kucoin(const Config& config) { return std::make_unique<Kucoin>(config); }

}  // namespace vt::xc::detail
