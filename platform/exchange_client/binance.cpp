// Binance spot REST API (/api/v3). Refusals come with an HTTP error status and
// {"code": -2010, "msg": "..."}. Signed requests carry recvWindow and timestamp in the query,
// then signature = hex HMAC-SHA256 of the query under the secret, and the key in X-MBX-APIKEY.
#include <algorithm>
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

// A positive price: a book side without offers shows 0.
std::optional<double> price_or_none(const json& object, const char* key) {
    auto v = opt_number(object, key);
    if (v && *v > 0) return v;
    return std::nullopt;
}

class Binance final : public RestExchange {
public:
    // Passes the id and display name to RestExchange. Each request below gives its own cost, which
    // is the exchange's weight for that endpoint.
    explicit Binance(const Config& config) : RestExchange("binance", "Binance", config, 0.05) {}

    TickerTable fetch_tickers() override {
        // Markets are loaded first because symbol_of maps the exchange ids in the answer, such as
        // "BTCUSDT", to table symbols. An id that yields an empty symbol drops that ticker.
        load_markets(false);
        json data = call_public("/api/v3/ticker/bookTicker", {}, 4.0);
        if (!data.is_array()) fail<NetworkError>("GET /api/v3/ticker/bookTicker: answer without a ticker list");
        TickerTable out;
        for (const json& item : data) {
            std::string symbol = symbol_of(text(item, "symbol"));
            if (symbol.empty()) continue;
            out[symbol] = ticker(symbol, item);
        }
        return out;
    }

    Ticker fetch_ticker(const std::string& symbol) override {
        const Market& m = market(symbol);
        // market() resolves the symbol to its table entry. The request sends the exchange id, and
        // the ticker is labelled with the table symbol.
        return ticker(m.symbol, call_public("/api/v3/ticker/bookTicker", {{"symbol", m.id}}, 2.0));
    }

    OrderBook fetchOrderBook(const std::string& symbol, int limit) override {
        // Only these depths are requested, so the limit is rounded up to the next one and levels()
        // cuts off the surplus. For a limit of 60, asked is 100, the request costs 5, and each
        // side is cut to 60 levels.
        static const int valid[] = {5, 10, 20, 50, 100, 500, 1000, 5000};
        if (limit < 1 || limit > 5000) fail<BadRequest>("fetchOrderBook limit must be 1 to 5000, not " + std::to_string(limit));
        int asked = 5000;
        for (int v : valid)
            if (v >= limit) {
                asked = v;
                break;
            }
        const Market& m = market(symbol);
        json data = call_public("/api/v3/depth", {{"symbol", m.id}, {"limit", std::to_string(asked)}},
                                asked <= 100 ? 5.0 : asked <= 500 ? 25.0 : asked <= 1000 ? 50.0 : 250.0);
        OrderBook book;
        book.symbol = m.symbol;
        book.asks = levels(data, "asks", limit);
        book.bids = levels(data, "bids", limit);
        return book;
    }

    BalanceTable fetch_balance() override {
        // This is not an order call, so raise_error never classes a refusal here as InvalidOrder.
        json data = call_signed("GET", "/api/v3/account", {}, 20.0, false);
        if (!data.is_object() || !data.contains("balances") || !data["balances"].is_array())
            fail<NetworkError>("GET /api/v3/account: answer without balances");
        BalanceTable out;
        for (const json& item : data["balances"]) {
            std::string coin = text(item, "asset");
            if (coin.empty()) continue;
            // The total is free plus locked; without either amount it is unknown.
            Balance& b = out[coin];
            b.free = opt_number(item, "free");
            b.used = opt_number(item, "locked");
            if (b.free && b.used) b.total = *b.free + *b.used;
        }
        return out;
    }

    Order fetchOrder(const std::string& id, const std::string& symbol) override {
        // Both checks run before any request. A missing symbol or a malformed id fails with
        // BadRequest and nothing is sent.
        if (symbol.empty()) fail<BadRequest>("fetchOrder() requires a symbol argument");
        check_order_id(id);
        const Market& m = market(symbol);
        return parse_order(call_signed("GET", "/api/v3/order", {{"symbol", m.id}, {"orderId", id}}, 4.0, false));
    }

    std::vector<Order> fetchOpenOrders(const std::string& symbol) override {
        const Market& m = market(symbol);
        json data = call_signed("GET", "/api/v3/openOrders", {{"symbol", m.id}}, 6.0, false);
        if (!data.is_array()) fail<NetworkError>("GET /api/v3/openOrders: answer without an order list");
        std::vector<Order> out;
        // Each entry goes through the same parse_order as a single-order answer, so statuses and
        // derived prices match fetchOrder.
        for (const json& item : data) out.push_back(parse_order(item));
        return out;
    }

    nlohmann::ordered_json cancelOrder(const std::string& id, const std::string& symbol) override {
        if (symbol.empty()) fail<BadRequest>("cancelOrder() requires a symbol argument");
        check_order_id(id);
        const Market& m = market(symbol);
        // The raw answer is returned unchanged. Passing order_call true lets a refusal surface as
        // InvalidOrder or OrderNotFound.
        return call_signed("DELETE", "/api/v3/order", {{"symbol", m.id}, {"orderId", id}}, 1.0, true);
    }

protected:
    // Only symbols whose status is TRADING and that name an id, base and quote are kept. The
    // symbol is "BASE/QUOTE", so baseAsset BTC with quoteAsset USDT gives "BTC/USDT".
    MarketTable fetch_markets() override {
        json data = call_public("/api/v3/exchangeInfo", {}, 20.0);
        if (!data.is_object() || !data.contains("symbols") || !data["symbols"].is_array())
            fail<NetworkError>("GET /api/v3/exchangeInfo: answer without a market list");
        MarketTable out;
        for (const json& item : data["symbols"]) {
            if (text(item, "status") != "TRADING") continue;
            Market m;
            m.id = text(item, "symbol");
            m.base = text(item, "baseAsset");
            m.quote = text(item, "quoteAsset");
            if (m.id.empty() || m.base.empty() || m.quote.empty()) continue;
            m.symbol = m.base + "/" + m.quote;
            // A missing tickSize or stepSize leaves the step at 0, which the Market record reads
            // as no step known. A minimum of 0 or less leaves its optional empty.
            if (item.contains("filters") && item["filters"].is_array()) {
                for (const json& f : item["filters"]) {
                    const std::string type = text(f, "filterType");
                    if (type == "PRICE_FILTER") {
                        m.price_step = opt_number(f, "tickSize").value_or(0.0);
                    } else if (type == "LOT_SIZE") {
                        m.amount_step = opt_number(f, "stepSize").value_or(0.0);
                        auto min = opt_number(f, "minQty");
                        if (min && *min > 0) m.min_amount = min;
                    } else if (type == "MIN_NOTIONAL" || type == "NOTIONAL") {
                        auto min = opt_number(f, "minNotional");
                        if (min && *min > 0) m.min_cost = min;
                    }
                }
            }
            m.info = item;
            // A later symbol with the same BASE/QUOTE text replaces the earlier entry.
            out[m.symbol] = std::move(m);
        }
        return out;
    }

    std::int64_t fetch_server_time() override {
        json data = call_public("/api/v3/time", {});
        // opt_whole yields nothing for a serverTime it cannot hold as a whole millisecond count,
        // and that case fails as NetworkError.
        auto t = opt_whole(number(data, "serverTime", "GET /api/v3/time"));
        if (!t) fail<NetworkError>("GET /api/v3/time: server time out of range");
        return *t;
    }

    int candle_page_limit() const override { return 1000; }

    std::vector<Candle> fetch_candle_page(const Market& m, const std::string& timeframe, std::int64_t start_ms,
                                          std::int64_t end_ms, int count) override {
        // Passing end_ms - 1 as endTime keeps end_ms exclusive. Two pages that share a boundary
        // then do not both return the candle opening there.
        json data = call_public("/api/v3/klines",
                                {{"symbol", m.id},
                                 {"interval", timeframe},
                                 {"startTime", std::to_string(start_ms)},
                                 {"endTime", std::to_string(end_ms - 1)},
                                 {"limit", std::to_string(count)}},
                                2.0);
        if (!data.is_array()) fail<NetworkError>("GET /api/v3/klines: answer without a candle list");
        std::vector<Candle> rows;
        for (const json& row : data) {
            // [open time (ms), open, high, low, close, volume, close time, ...]
            if (!row.is_array() || row.size() < 6) fail<NetworkError>("GET /api/v3/klines: malformed candle");
            auto t = opt_number(row[0]), o = opt_number(row[1]), h = opt_number(row[2]), l = opt_number(row[3]),
                 c = opt_number(row[4]), v = opt_number(row[5]);
            // The open time must be a whole millisecond count. Any field that is not a number
            // fails the whole page rather than skipping the row.
            const auto ms = opt_whole(t);
            if (!ms || !o || !h || !l || !c || !v) fail<NetworkError>("GET /api/v3/klines: malformed candle");
            rows.push_back(Candle{*ms, *o, *h, *l, *c, *v});
        }
        return rows;
    }

    Order place_order(const Market& m, const std::string& type, const std::string& side, const std::string& amount_text,
                      const std::string& price_text) override {
        // Side and type are sent upper case, so "buy" and "limit" become BUY and LIMIT. The
        // parameters keep this order because the signature is later computed over the query as
        // built.
        Params params{{"symbol", m.id}, {"side", to_upper(side)}, {"type", to_upper(type)}};
        // Only a limit order carries timeInForce GTC and a price. A market order sends the
        // quantity alone, and price_text goes unused.
        if (type == "limit") params.emplace_back("timeInForce", "GTC");
        params.emplace_back("quantity", amount_text);
        if (type == "limit") params.emplace_back("price", price_text);
        // This asks for the full order record, which parse_order reads for status, fills and cost.
        params.emplace_back("newOrderRespType", "FULL");
        return parse_order(call_signed("POST", "/api/v3/order", std::move(params), 1.0, true));
    }

    // The checks run in a fixed order and the first match wins. An "insufficient" message becomes
    // InsufficientFunds even on an order call, and a 5xx status becomes NetworkError before the
    // order-call fallback can make it InvalidOrder. Only a leftover 400 outside an order call is
    // BadRequest; anything else is ExchangeError.
    [[noreturn]] void raise_error(const Call& call, long status, const json& answer, const std::string& body) override {
        std::string message = text(answer, "msg");
        std::string code = text(answer, "code");
        const std::string where = call.method + " " + call.path + ": ";
        // Without a msg, the status and the first 200 characters of the body become the message,
        // for example "HTTP 502 <html>...".
        if (message.empty()) message = "HTTP " + std::to_string(status) + " " + body.substr(0, 200);
        const std::string full = where + message + (code.empty() ? "" : " (code " + code + ")");
        // The match is done in lower case, so "Insufficient" and "insufficient" both count.
        const std::string low = to_lower(message);
        if (low.find("insufficient") != std::string::npos) fail<InsufficientFunds>(full);
        if (code == "-2011" || code == "-2013") fail<OrderNotFound>(full);
        if (code == "-1021") fail<InvalidNonce>(full);
        // Key, signature and permission codes, as well as a 401 or 403 status, all become
        // AuthenticationError.
        if (code == "-1022" || code == "-2014" || code == "-2015" || code == "-2008" || status == 401 || status == 403)
            fail<AuthenticationError>(full);
        // Status 418 is grouped with 429, so both map to RateLimitExceeded.
        if (code == "-1003" || status == 429 || status == 418) fail<RateLimitExceeded>(full);
        if (code == "-1121") fail<BadSymbol>(full);
        if (status >= 500) fail<NetworkError>(full);
        if (call.order_call) fail<InvalidOrder>(full);
        if (status == 400) fail<BadRequest>(full);
        fail<ExchangeError>(full);
    }

private:
    // Binance order ids are whole numbers; nothing else goes into a request.
    void check_order_id(const std::string& id) const {
        // The whole id must be 1 to 20 digits. "123" passes, while "12a", "" or "-5" fail before
        // any request is built.
        static const std::regex form("[0-9]{1,20}");
        if (!std::regex_match(id, form)) fail<BadRequest>("order id '" + id + "' is not a binance order id");
    }

    // This builds an unsigned call and leaves the method at Call's default. A cost of 1 applies
    // where no weight is given, as for /api/v3/time.
    json call_public(const std::string& path, Params query, double cost = 1.0) {
        Call call;
        call.path = path;
        call.query = std::move(query);
        call.cost = cost;
        return send(call);
    }

    json call_signed(const std::string& method, const std::string& path, Params query, double cost, bool order_call) {
        // Credentials are checked before the call is built, so a client without keys fails without
        // sending anything.
        require_credentials(false);
        Call call;
        call.method = method;
        call.path = path;
        call.query = std::move(query);
        call.cost = cost;
        call.order_call = order_call;
        call.is_signed = true;
        return send(call);
    }

    void sign(Call& call) override {
        // recvWindow and timestamp are appended before the signature is computed, so both are
        // covered by it. The signature itself goes last, outside what it signs.
        call.query.emplace_back("recvWindow", std::to_string(options.recvWindow));
        call.query.emplace_back("timestamp", std::to_string(nonce_ms()));
        call.query.emplace_back("signature", signing::binance_signature(secret(), http::build_query(call.query)));
        // Assignment replaces any headers the call already had.
        call.headers = {{"X-MBX-APIKEY", api_key()}};
    }

    Ticker ticker(const std::string& symbol, const json& item) const {
        Ticker t;
        t.symbol = symbol;
        // A 0 price on a side gives an absent bid or ask. This endpoint does not set last.
        t.bid = price_or_none(item, "bidPrice");
        t.ask = price_or_none(item, "askPrice");
        t.info = item;
        return t;
    }

    std::vector<OrderBookLevel> levels(const json& data, const char* side, int limit) const {
        if (!data.is_object() || !data.contains(side) || !data[side].is_array())
            fail<NetworkError>(std::string("GET /api/v3/depth: answer without ") + side);
        std::vector<OrderBookLevel> out;
        for (const json& level : data[side]) {
            // The loop stops at the caller's limit because the request asked for the rounded-up
            // depth. Each level must hold at least a numeric price and amount, or the whole book
            // fails.
            if (static_cast<int>(out.size()) >= limit) break;
            if (!level.is_array() || level.size() < 2) fail<NetworkError>("GET /api/v3/depth: malformed level");
            auto p = opt_number(level[0]), a = opt_number(level[1]);
            if (!p || !a) fail<NetworkError>("GET /api/v3/depth: malformed level");
            out.push_back({*p, *a});
        }
        return out;
    }

    Order parse_order(const json& d) {
        Order o;
        o.id = text(d, "orderId");
        std::string market_id = text(d, "symbol");
        o.symbol = symbol_of(market_id);
        // When symbol_of cannot map the id, the raw exchange id is kept as the symbol.
        if (o.symbol.empty()) o.symbol = market_id;
        o.type = to_lower(text(d, "type"));
        o.side = to_lower(text(d, "side"));
        const std::string status = text(d, "status");
        // A status not listed here leaves o.status absent.
        if (status == "NEW" || status == "PARTIALLY_FILLED") o.status = "open";
        else if (status == "FILLED") o.status = "closed";
        else if (status == "CANCELED" || status == "PENDING_CANCEL") o.status = "canceled";
        else if (status == "REJECTED") o.status = "rejected";
        else if (status == "EXPIRED" || status == "EXPIRED_IN_MATCH") o.status = "expired";
        o.price = opt_number(d, "price");
        o.amount = opt_number(d, "origQty");
        o.filled = opt_number(d, "executedQty");
        o.cost = opt_number(d, "cummulativeQuoteQty");
        // A 0 price, as a market order reports, is replaced by the average fill price cost /
        // filled when something filled. Filled 0.5 with cost 100 gives 200; with nothing filled
        // the price stays absent.
        if (o.price && *o.price == 0.0) {
            o.price.reset();
            if (o.filled && o.cost && *o.filled > 0) o.price = *o.cost / *o.filled;
        }
        // The remainder is clamped at 0 so it is never negative. Amount 1 with filled 0.4 gives
        // 0.6.
        if (o.amount && o.filled) o.remaining = std::max(0.0, *o.amount - *o.filled);
        // The first of these keys that holds a whole number sets both timestamp and datetime.
        // Later keys are not consulted.
        for (const char* key : {"time", "transactTime", "updateTime"}) {
            if (auto t = opt_whole(opt_number(d, key))) {
                o.timestamp = *t;
                o.datetime = iso8601(*o.timestamp);
                break;
            }
        }
        o.info = d;
        return o;
    }
};

}  // namespace

// create_exchange calls this factory, while the Binance type itself stays in the anonymous
// namespace.
std::unique_ptr<ExchangeClient> make_binance(const Config& config) { return std::make_unique<Binance>(config); }

}  // namespace vt::xc::detail
