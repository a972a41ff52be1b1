/*
 * Stands in for the exchange-access client in the wrapper's tests: every override first appends a
 * text record of its call to calls, then answers from the script fields the test filled in. Queued
 * answers for balances, created orders and fetched orders are consumed front first. Each answer is
 * a function, so it can return a value or throw. An empty queue for createOrder or fetchOrder
 * throws logic_error, while balances fall back to a fixed table. Missing symbols give BadSymbol,
 * and free helpers build tickers, books and order answers for the script.
 */
#pragma once
// An in-memory exchange-access client for the wrapper's tests: every answer is scripted, every
// call is recorded. A scripted failure is a function that throws.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/exchange_client/exchange_client.hpp"
#include "platform/text/format.hpp"

namespace vt::testing {

class ScriptedClient final : public xc::ExchangeClient {
public:
    using Fail = std::function<void()>;

    // With the defaults the client presents itself as kucoin; the BadSymbol messages below name
    // kucoin whatever id is given.
    explicit ScriptedClient(std::string id = "kucoin", std::string name = "KuCoin", xc::Config config = {})
        : ExchangeClient(std::move(id), std::move(name)), config(std::move(config)) {}

    using ExchangeClient::createOrder;

    xc::Config config;            // what the client was created with
    std::vector<std::string> calls;  // "fetch_ticker ETH/BTC", ...

    // ---- Script ----
    std::vector<std::string> market_symbols;
    std::map<std::string, xc::Ticker> tickers;  // missing symbol: BadSymbol
    std::map<std::string, xc::OrderBook> books;  // missing symbol: BadSymbol
    std::deque<std::function<xc::BalanceTable()>> balance_answers;  // used front first
    xc::BalanceTable balances;                                      // when no scripted answer is left
    std::function<std::vector<xc::Candle>()> ohlcv;
    std::deque<std::function<xc::Order()>> create_answers;
    std::deque<std::function<xc::Order()>> fetch_answers;
    std::map<std::string, std::vector<xc::Order>> open_orders;
    std::map<std::string, Fail> open_orders_fail;  // symbol -> failure
    // By default a cancel answers with an empty JSON object, which the wrapper passes on as a
    // value; a function that returns null JSON makes the wrapper give no value.
    std::function<nlohmann::ordered_json()> cancel_answer = [] { return nlohmann::ordered_json::object(); };
    Fail fail_markets;
    Fail fail_tickers;

    // The message is captured by value, so the returned function throws the same ExchangeError
    // each time it runs.
    static Fail raise(std::string message) {
        return [message] { throw xc::ExchangeError(message); };
    }

    // ---- Client ----
    const xc::MarketTable& load_markets(bool reload = false) override {
        calls.push_back("load_markets");
        (void)reload;
        // The reload flag is ignored, and a scripted failure is raised only after the call is
        // recorded. The market table is rebuilt from market_symbols on every call, and each market
        // carries only its symbol.
        if (fail_markets) fail_markets();
        markets_.clear();
        for (const auto& s : market_symbols) {
            xc::Market m;
            m.symbol = s;
            markets_[s] = m;
        }
        return markets_;
    }
    xc::TickerTable fetch_tickers() override {
        calls.push_back("fetch_tickers");
        if (fail_tickers) fail_tickers();
        xc::TickerTable out;
        // The answer is a fresh table, so later edits to tickers do not change an answer already
        // returned.
        for (const auto& [s, t] : tickers) out[s] = t;
        return out;
    }
    xc::Ticker fetch_ticker(const std::string& symbol) override {
        calls.push_back("fetch_ticker " + symbol);
        auto it = tickers.find(symbol);
        if (it == tickers.end()) throw xc::BadSymbol("kucoin does not have market symbol " + symbol);
        return it->second;
    }
    std::vector<xc::Candle> fetch_ohlcv(const std::string& symbol, const std::string& timeframe,
                                        std::optional<std::int64_t> since, std::optional<int> limit) override {
        // An absent since or limit is recorded as -1.
        calls.push_back(format("fetch_ohlcv {} {} {} {}", symbol, timeframe, since.value_or(-1), limit.value_or(-1)));
        // Without a candle script, the call fails with NetworkError.
        if (!ohlcv) throw xc::NetworkError("no candles scripted");
        return ohlcv();
    }
    xc::OrderBook fetchOrderBook(const std::string& symbol, int limit) override {
        calls.push_back(format("fetchOrderBook {} {}", symbol, limit));
        auto it = books.find(symbol);
        if (it == books.end()) throw xc::BadSymbol("kucoin does not have market symbol " + symbol);
        return it->second;
    }
    xc::BalanceTable fetch_balance() override {
        calls.push_back("fetch_balance");
        // Scripted answers are used first, one per call; once the queue is empty, every further
        // call returns the fixed balances table.
        if (!balance_answers.empty()) {
            auto answer = balance_answers.front();
            balance_answers.pop_front();
            return answer();
        }
        return balances;
    }
    xc::Order createOrder(const std::string& symbol, const std::string& type, const std::string& side,
                          double amount, std::optional<double> price) override {
        // An absent price is recorded as -1.
        calls.push_back(format("createOrder {} {} {} {} {}", symbol, type, side, amount, price.value_or(-1.0)));
        // A call that no test scripted fails with logic_error rather than inventing an order.
        if (create_answers.empty()) throw std::logic_error("unexpected createOrder");
        auto answer = create_answers.front();
        create_answers.pop_front();
        return answer();
    }
    xc::Order fetchOrder(const std::string& id, const std::string& symbol = "") override {
        // The symbol is recorded only when one is given, so "fetchOrder 77" shows a call without
        // it.
        calls.push_back(symbol.empty() ? "fetchOrder " + id : "fetchOrder " + id + " " + symbol);
        if (fetch_answers.empty()) throw std::logic_error("unexpected fetchOrder");
        auto answer = fetch_answers.front();
        fetch_answers.pop_front();
        return answer();
    }
    std::vector<xc::Order> fetchOpenOrders(const std::string& symbol) override {
        calls.push_back("fetchOpenOrders " + symbol);
        // A scripted failure for the symbol is raised after the call is recorded, so the failing
        // request still shows in calls.
        if (auto f = open_orders_fail.find(symbol); f != open_orders_fail.end()) f->second();
        auto it = open_orders.find(symbol);
        // A symbol without entries has no open orders rather than failing.
        return it == open_orders.end() ? std::vector<xc::Order>{} : it->second;
    }
    nlohmann::ordered_json cancelOrder(const std::string& id, const std::string& symbol = "") override {
        // Same recording rule as fetchOrder; the answer is whatever cancel_answer returns or
        // throws.
        calls.push_back(symbol.empty() ? "cancelOrder " + id : "cancelOrder " + id + " " + symbol);
        return cancel_answer();
    }

    // Calls whose text starts with `prefix`.
    std::vector<std::string> calls_of(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
};

// Only bid and ask are set; every other ticker field keeps its default.
inline xc::Ticker ticker(double bid, double ask) {
    xc::Ticker t;
    t.bid = bid;
    t.ask = ask;
    return t;
}

inline xc::OrderBook book(std::vector<xc::OrderBookLevel> asks, std::vector<xc::OrderBookLevel> bids) {
    xc::OrderBook b;
    b.asks = std::move(asks);
    b.bids = std::move(bids);
    return b;
}

// status, amount and filled may be left empty to script an incomplete answer; price defaults to
// 0.05.
inline xc::Order order_answer(std::string id, std::optional<std::string> status, std::optional<double> amount,
                              std::optional<double> filled, std::optional<double> price = 0.05) {
    xc::Order o;
    o.id = std::move(id);
    o.status = std::move(status);
    o.amount = amount;
    o.filled = filled;
    o.price = price;
    return o;
}

}  // namespace vt::testing
