// Every call of both exchange implementations against the fake exchange server.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock/clock.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/log/log.hpp"
#include "testsupport/fake_exchange.hpp"
#include "testsupport/local_server.hpp"

namespace xc = vt::xc;
using vt::testing::FakeExchange;

namespace {

// A fixed start on a whole hour, so candle times line up.
constexpr double kStart = 1700002800.0;
// kStart in milliseconds. Candle rows and the expected time stamps of signed requests (the
// kc-api-timestamp header, binance's timestamp= parameter) are built from it, so it must change
// together with kStart.
constexpr std::int64_t kStartMs = 1700002800000;

// ASCII lower-casing, so error texts can be searched without regard to case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Each TEST_P runs twice, once against a fake speaking the kucoin flavor and once against one
// speaking the binance flavor.
class ClientTest : public ::testing::TestWithParam<FakeExchange::Flavor> {
protected:
    // scoped installs the fake clock, so it needs clock already built. clock is declared before
    // scoped, and members are built in declaration order. The fake's waits are then recorded
    // rather than slept.
    ClientTest() : fake(GetParam()), scoped(clock) {}

    // The BTC/USDT checks show the field order as symbol, amount step, price step, a fourth value,
    // then min cost. OLD/BTC carries a false last field and is left out of the loaded table, which
    // marks it as not trading.
    void SetUp() override {
        fake.add_market({"BTC/USDT", 0.0001, 0.1, 0.0001, 1.0});
        fake.add_market({"ETH/BTC", 0.001, 0.000001});
        fake.add_market({"OLD/BTC", 1.0, 0.00000001, 0.0, 0.0, false});
        fake.add_market({"XRP/USDT", 1.0, 0.0001});
        fake.set_ticker("BTC/USDT", 30000.0, 30001.0);
        fake.set_ticker("ETH/BTC", 0.05, 0.0501);
        // XRP/USDT has neither bid nor ask, which covers a market without offers.
        fake.set_ticker("XRP/USDT", std::nullopt, std::nullopt);
        fake.set_balance("USDT", 1000.0);
        // BTC: 0.5 free and 0.1 used, as the balance checks read them back.
        fake.set_balance("BTC", 0.5, 0.1);
        // The fake must be started before its base URL is read. The client takes that URL from
        // set_base_url when it is created, so the order of these calls matters.
        fake.start();
        xc::set_base_url(id(), fake.base_url());
        client = xc::create_exchange(id(), keys());
    }
    // The endpoint settings are process-wide, so they are reset here; otherwise one test's base
    // URL or timeouts would reach the next test.
    void TearDown() override { xc::reset_endpoint_settings(); }

    std::string id() const { return fake.exchange_id(); }
    bool kucoin() const { return GetParam() == FakeExchange::Flavor::Kucoin; }
    xc::Config keys() const {
        xc::Config c;
        c.apiKey = fake.api_key();
        c.secret = fake.secret();
        if (kucoin()) c.password = fake.passphrase();
        return c;
    }
    // rfind(prefix, 0) == 0 is a starts-with test on the recorded path.
    std::vector<FakeExchange::Request> requests_to(const std::string& prefix) const {
        std::vector<FakeExchange::Request> out;
        for (const auto& r : fake.requests())
            if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
        return out;
    }
    std::string order_path() const { return kucoin() ? "/api/v1/orders" : "/api/v3/order"; }
    std::string ticker_path() const { return kucoin() ? "/api/v1/market/orderbook/level1" : "/api/v3/ticker/bookTicker"; }
    // An id of the exchange's form that the fake does not know.
    std::string unknown_order_id() const { return kucoin() ? "0123456789abcdef01234567" : "424242"; }

    // Built from GetParam() in the constructor, before the clock and the client.
    FakeExchange fake;
    vt::FakeClock clock{kStart};
    vt::ScopedClock scoped;
    std::unique_ptr<xc::ExchangeClient> client;
};

// Gives the instantiated tests a readable suffix, ".../kucoin" or ".../binance".
std::string flavor_name(const ::testing::TestParamInfo<FakeExchange::Flavor>& info) {
    return info.param == FakeExchange::Flavor::Kucoin ? "kucoin" : "binance";
}

INSTANTIATE_TEST_SUITE_P(Exchanges, ClientTest,
                         ::testing::Values(FakeExchange::Flavor::Kucoin, FakeExchange::Flavor::Binance), flavor_name);

}  // namespace

// The table lists only trading markets, in the order they were added to the fake. The request
// counts show that a second load_markets() is served from the cache and that load_markets(true)
// fetches again.
TEST_P(ClientTest, MarketsInExchangeOrderWithStepsAndOnlyTradingOnes) {
    const xc::MarketTable& markets = client->load_markets();
    std::vector<std::string> symbols;
    for (const auto& [symbol, m] : markets) symbols.push_back(symbol);
    EXPECT_EQ(symbols, (std::vector<std::string>{"BTC/USDT", "ETH/BTC", "XRP/USDT"}));
    const xc::Market& btc = markets.at("BTC/USDT");
    EXPECT_EQ(btc.id, kucoin() ? "BTC-USDT" : "BTCUSDT");
    EXPECT_EQ(btc.base, "BTC");
    EXPECT_EQ(btc.quote, "USDT");
    EXPECT_DOUBLE_EQ(btc.amount_step, 0.0001);
    EXPECT_DOUBLE_EQ(btc.price_step, 0.1);
    EXPECT_EQ(btc.min_cost, 1.0);
    // markets() hands out the very table that load_markets returned, which is checked by address.
    EXPECT_EQ(&client->markets(), &markets);
    // Loaded once; again only when asked.
    client->load_markets();
    EXPECT_EQ(requests_to(kucoin() ? "/api/v2/symbols" : "/api/v3/exchangeInfo").size(), 1u);
    client->load_markets(true);
    EXPECT_EQ(requests_to(kucoin() ? "/api/v2/symbols" : "/api/v3/exchangeInfo").size(), 2u);
    EXPECT_EQ(client->id(), id());
    EXPECT_EQ(client->name(), kucoin() ? "KuCoin" : "Binance");
}

TEST_P(ClientTest, TickersWithBidAndAskAndAMarketWithoutOffers) {
    xc::TickerTable all = client->fetch_tickers();
    ASSERT_EQ(all.size(), 3u);
    // begin() is BTC/USDT: the ticker table keeps the exchange's order rather than sorting its
    // keys.
    EXPECT_EQ(all.begin()->first, "BTC/USDT");
    EXPECT_EQ(all.at("BTC/USDT").bid, 30000.0);
    EXPECT_EQ(all.at("BTC/USDT").ask, 30001.0);
    EXPECT_EQ(all.at("ETH/BTC").bid, 0.05);
    EXPECT_FALSE(all.at("XRP/USDT").bid.has_value());
    EXPECT_FALSE(all.at("XRP/USDT").ask.has_value());

    xc::Ticker one = client->fetch_ticker("ETH/BTC");
    EXPECT_EQ(one.symbol, "ETH/BTC");
    EXPECT_EQ(one.bid, 0.05);
    EXPECT_EQ(one.ask, 0.0501);
    EXPECT_FALSE(client->fetch_ticker("XRP/USDT").ask.has_value());
}

// Requests are cleared after the markets load, so any request made by the four calls would be
// recorded. The symbols cover a wrong quote, a non-trading market, the wrong case, and texts that
// carry query or path characters. Each must throw BadSymbol with the fake seeing nothing.
TEST_P(ClientTest, SymbolsOutsideTheMarketTableAreRefusedBeforeAnyRequest) {
    client->load_markets();
    fake.clear_requests();
    for (const std::string symbol : {"BTC/EUR", "OLD/BTC", "btc/usdt", "BTC/USDT&x=1", "../../api/v3/account"}) {
        EXPECT_THROW(client->fetch_ticker(symbol), xc::BadSymbol) << symbol;
        EXPECT_THROW(client->fetchOrderBook(symbol, 50), xc::BadSymbol) << symbol;
        EXPECT_THROW(client->fetchOpenOrders(symbol), xc::BadSymbol) << symbol;
        EXPECT_THROW(client->createOrder(symbol, "limit", "buy", 1.0, 1.0), xc::BadSymbol) << symbol;
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_P(ClientTest, OrderBookIsCutToTheDepthAndMayBeEmpty) {
    std::vector<FakeExchange::Level> asks, bids;
    // Level i of the asks is 30001 + i with amount 0.1·(i+1), so the 50th (i = 49) is 30050 at
    // 5.0. The ten levels beyond the depth must be dropped.
    for (int i = 0; i < 60; ++i) {
        asks.push_back({30001.0 + i, 0.1 * (i + 1)});
        bids.push_back({30000.0 - i, 0.2});
    }
    fake.set_order_book("BTC/USDT", asks, bids);
    xc::OrderBook book = client->fetchOrderBook("BTC/USDT", 50);
    EXPECT_EQ(book.symbol, "BTC/USDT");
    ASSERT_EQ(book.asks.size(), 50u);
    ASSERT_EQ(book.bids.size(), 50u);
    EXPECT_EQ(book.asks[0], (xc::OrderBookLevel{30001.0, 0.1}));
    EXPECT_EQ(book.asks[49], (xc::OrderBookLevel{30050.0, 5.0}));
    EXPECT_EQ(book.bids[1], (xc::OrderBookLevel{29999.0, 0.2}));

    // Empty books on both sides come back as empty vectors rather than as an error.
    fake.set_order_book("ETH/BTC", {}, {});
    xc::OrderBook empty = client->fetchOrderBook("ETH/BTC", 50);
    EXPECT_TRUE(empty.asks.empty());
    EXPECT_TRUE(empty.bids.empty());
}

TEST_P(ClientTest, CandlesOfARunAcrossPagesOldestFirst) {
    // 3500 one-minute candles from kStartMs on; a run of 2600 from the 100th takes two pages
    // on kucoin (1500 per request) and three on binance (1000).
    std::vector<FakeExchange::Candle> rows;
    // Candle i opens at kStartMs + i minutes with open 100+i, high 101+i, low 99+i, close 100.5+i
    // and volume 10+i. The 100th candle is therefore {200, 201, 199, 200.5, 110}.
    for (int i = 0; i < 3500; ++i)
        rows.push_back({kStartMs + i * 60000LL, 100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 10.0 + i});
    fake.set_candles("BTC/USDT", "1m", rows);
    const std::int64_t since = kStartMs + 100 * 60000LL;
    std::vector<xc::Candle> got = client->fetch_ohlcv("BTC/USDT", "1m", since, 2600);
    ASSERT_EQ(got.size(), 2600u);
    EXPECT_EQ(got.front(), (xc::Candle{since, 200.0, 201.0, 199.0, 200.5, 110.0}));
    // Steps of exactly one minute show that the pages join in ascending order with no gap or
    // repeat at their borders. Each flavor uses its own page size: kucoin takes 1500 + 1100 rows,
    // binance 1000 + 1000 + 600.
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i].time - got[i - 1].time, 60000) << i;
    EXPECT_EQ(got.back().time, since + 2599 * 60000LL);
    EXPECT_EQ(requests_to(kucoin() ? "/api/v1/market/candles" : "/api/v3/klines").size(), kucoin() ? 2u : 3u);

    // A run that reaches past the last candle: only what exists.
    EXPECT_EQ(client->fetch_ohlcv("BTC/USDT", "1m", kStartMs + 3490 * 60000LL, 20).size(), 10u);
    // A market without candles.
    EXPECT_TRUE(client->fetch_ohlcv("ETH/BTC", "1m", since, 10).empty());
    // Without a start: the latest candles up to now (the clock stands at the 3000th minute).
    clock.set(kStart + 3000 * 60 + 30);
    // With no start, the five latest candles end at the one that opened at minute 3000. The clock
    // stands 30 seconds into that minute.
    std::vector<xc::Candle> latest = client->fetch_ohlcv("BTC/USDT", "1m", std::nullopt, 5);
    ASSERT_EQ(latest.size(), 5u);
    EXPECT_EQ(latest.back().time, kStartMs + 3000 * 60000LL);
    // "7m" is not a supported time frame and a limit of 0 asks for nothing; both are refused as
    // BadRequest.
    EXPECT_THROW(client->fetch_ohlcv("BTC/USDT", "7m", since, 5), xc::BadRequest);
    EXPECT_THROW(client->fetch_ohlcv("BTC/USDT", "1m", since, 0), xc::BadRequest);
}

TEST_P(ClientTest, BalancesAreSignedAndComplete) {
    xc::BalanceTable balances = client->fetch_balance();
    ASSERT_EQ(balances.size(), 2u);
    EXPECT_EQ(balances.begin()->first, "USDT");
    EXPECT_EQ(balances.at("USDT").free, 1000.0);
    EXPECT_EQ(balances.at("USDT").used, 0.0);
    EXPECT_EQ(balances.at("BTC").free, 0.5);
    EXPECT_EQ(balances.at("BTC").used, 0.1);
    ASSERT_TRUE(balances.at("BTC").total.has_value());
    // The total is free plus used, 0.5 + 0.1, which is not exact in binary, hence the
    // near-equality check.
    EXPECT_DOUBLE_EQ(*balances.at("BTC").total, 0.6);
    auto signed_requests = requests_to(kucoin() ? "/api/v1/accounts" : "/api/v3/account");
    ASSERT_EQ(signed_requests.size(), 1u);
    EXPECT_TRUE(signed_requests[0].signature_ok);
}

// The next answer at this path is replaced by the given body, and later answers come from the fake
// as usual.
TEST_P(ClientTest, BalanceAmountsMissingFromTheAnswerStayAbsent) {
    // ETH without its free amount, XRP without any, LTC complete.
    fake.respond_next(kucoin() ? "/api/v1/accounts" : "/api/v3/account", 200,
                      kucoin() ? R"({"code":"200000","data":[{"currency":"ETH","balance":"3","holds":"3"},)"
                                 R"({"currency":"XRP"},{"currency":"LTC","balance":"2","available":"1.5","holds":"0.5"}]})"
                               : R"({"balances":[{"asset":"ETH","locked":"3"},{"asset":"XRP"},)"
                                 R"({"asset":"LTC","free":"1.5","locked":"0.5"}]})");
    // Only fields that are present are read. kucoin's ETH entry has balance 3 and holds 3 but no
    // available amount, so free stays unknown while total is 3. binance's ETH has only locked 3,
    // so free and total both stay unknown.
    xc::BalanceTable balances = client->fetch_balance();
    ASSERT_EQ(balances.size(), 3u);
    EXPECT_EQ(balances.at("ETH").free, std::nullopt);
    EXPECT_EQ(balances.at("ETH").used, 3.0);
    // binance sends no total: without the free amount it is unknown too
    EXPECT_EQ(balances.at("ETH").total, kucoin() ? std::optional<double>(3.0) : std::nullopt);
    EXPECT_EQ(balances.at("XRP").free, std::nullopt);
    EXPECT_EQ(balances.at("XRP").total, std::nullopt);
    EXPECT_EQ(balances.at("LTC").free, 1.5);
    EXPECT_EQ(balances.at("LTC").total, 2.0);
    // Unknown amounts are written as JSON null rather than left out of the object.
    EXPECT_EQ(xc::to_json(balances.at("ETH")).dump(), kucoin() ? R"({"free":null,"used":3.0,"total":3.0})"
                                                                : R"({"free":null,"used":3.0,"total":null})");
}

TEST_P(ClientTest, LimitOrdersAreFittedToTheStepsAndReportTheirFill) {
    // Filled at once.
    xc::Order full = client->createOrder("BTC/USDT", "limit", "buy", 0.0123456, 30000.04);
    EXPECT_EQ(full.status, "closed");
    EXPECT_EQ(full.symbol, "BTC/USDT");
    EXPECT_EQ(full.side, "buy");
    EXPECT_EQ(full.type, "limit");
    EXPECT_EQ(full.amount, 0.0123);
    EXPECT_EQ(full.filled, 0.0123);
    EXPECT_EQ(full.price, 30000.0);
    // The ISO 8601 form of the fake clock's start time, kStartMs.
    EXPECT_EQ(full.datetime, "2023-11-14T23:00:00.000Z");
    ASSERT_FALSE(full.id.empty());
    auto sent = fake.orders();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].amount, 0.0123);
    EXPECT_EQ(sent[0].price, 30000.0);

    // Filled in part, then left open; both show up as open orders.
    fake.set_fill(FakeExchange::Fill::Partial, 0.5);
    fake.set_balance("ETH", 5.0);
    xc::Order partial = client->createOrder("ETH/BTC", "limit", "sell", 2.0, 0.06);
    EXPECT_EQ(partial.status, "open");
    EXPECT_EQ(partial.filled, 1.0);
    EXPECT_EQ(partial.remaining, 1.0);
    fake.set_balance("BTC", 0.5);
    fake.set_fill(FakeExchange::Fill::Open);
    xc::Order open = client->createOrder("ETH/BTC", "limit", "buy", 1.0, 0.04);
    EXPECT_EQ(open.status, "open");
    EXPECT_EQ(open.filled, 0.0);

    // Both open orders are listed, in the order they were placed. The other market has none.
    std::vector<xc::Order> listed = client->fetchOpenOrders("ETH/BTC");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, partial.id);
    EXPECT_EQ(listed[1].id, open.id);
    EXPECT_TRUE(client->fetchOpenOrders("BTC/USDT").empty());

    // The open order fills later; fetchOrder sees it.
    fake.fill_order(open.id, 1.0);
    xc::Order later = client->fetchOrder(open.id, "ETH/BTC");
    EXPECT_EQ(later.status, "closed");
    EXPECT_EQ(later.filled, 1.0);
    EXPECT_EQ(later.amount, 1.0);

    // Cancelling the partly filled one frees the rest.
    nlohmann::ordered_json answer = client->cancelOrder(partial.id, "ETH/BTC");
    EXPECT_FALSE(answer.is_null());
    EXPECT_EQ(client->fetchOrder(partial.id, "ETH/BTC").status, "canceled");
    EXPECT_TRUE(client->fetchOpenOrders("ETH/BTC").empty());
    EXPECT_EQ(fake.balance("ETH").used, 0.0);

    // Every signed request of the whole test, reads and order calls alike, must have carried a
    // signature the fake accepts.
    for (const auto& r : fake.requests())
        if (r.is_signed) {
            EXPECT_TRUE(r.signature_ok) << r.method << " " << r.target;
        }
}

TEST_P(ClientTest, MarketOrdersAndPricesGivenAsText) {
    // A market buy fills at the ask of 30001. It costs 0.01 × 30001 = 300.01 of the 1000 USDT.
    xc::Order market = client->createOrder("BTC/USDT", "market", "buy", 0.01, std::nullopt);
    EXPECT_EQ(market.status, "closed");
    EXPECT_EQ(market.type, "market");
    EXPECT_EQ(market.filled, 0.01);
    ASSERT_TRUE(market.price.has_value());
    EXPECT_DOUBLE_EQ(*market.price, 30001.0);  // the ask
    EXPECT_DOUBLE_EQ(fake.balance("USDT").free, 1000.0 - 300.01);

    // The price-as-text overload comes from ExchangeClient, made visible in RestExchange by its
    // using-declaration. "31000,5" with a comma and the empty text are both refused, and the order
    // count shows neither was sent.
    xc::Order limit = client->createOrder("BTC/USDT", "limit", "sell", 0.01, std::string("31000.5"));
    EXPECT_EQ(limit.price, 31000.5);
    const std::size_t placed = fake.orders().size();
    EXPECT_THROW(client->createOrder("BTC/USDT", "limit", "sell", 0.01, std::string("31000,5")), xc::InvalidOrder);
    EXPECT_THROW(client->createOrder("BTC/USDT", "limit", "sell", 0.01, std::string("")), xc::InvalidOrder);
    EXPECT_EQ(fake.orders().size(), placed);
}

// What goes on the wire, as the real exchanges document it: paths, parameter names and value
// forms (market ids, upper-case enums on binance, candle start and end in seconds on kucoin and
// milliseconds on binance), the authentication headers and where the signature goes.
TEST_P(ClientTest, RequestsCarryTheExchangesWireFormat) {
    // Three 1h candles from kStartMs. kucoin's end is in seconds, 1700002800 + 3·3600 =
    // 1700013600. binance's is in milliseconds and one below the next start, 1700002800000 +
    // 3·3600000 − 1 = 1700013599999.
    client->fetch_ohlcv("BTC/USDT", "1h", kStartMs, 3);
    client->fetchOrderBook("BTC/USDT", 50);
    client->fetch_balance();
    client->createOrder("BTC/USDT", "limit", "buy", 0.0123456, 30000.06);
    client->createOrder("BTC/USDT", "market", "sell", 0.01, std::nullopt);
    std::vector<std::string> targets;
    for (const auto& r : fake.requests()) targets.push_back(r.method + " " + r.target);
    auto sent = [&](const std::string& prefix) {
        return std::any_of(targets.begin(), targets.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
    };
    // The clock does not move in this test, so every binance signed query carries kStartMs as its
    // time stamp, followed by its signature.
    const std::string signed_tail = "recvWindow=5000&timestamp=" + std::to_string(kStartMs) + "&signature=";
    if (kucoin()) {
        for (const char* target : {"GET /api/v1/market/candles?symbol=BTC-USDT&type=1hour&startAt=1700002800&endAt=1700013600",
                                   "GET /api/v1/market/orderbook/level2_100?symbol=BTC-USDT",
                                   "GET /api/v1/accounts?type=trade"})
            EXPECT_TRUE(sent(target)) << target;
        auto posts = requests_to("/api/v1/orders");
        posts.erase(std::remove_if(posts.begin(), posts.end(), [](const auto& r) { return r.method != "POST"; }), posts.end());
        ASSERT_EQ(posts.size(), 2u);
        for (const auto& r : posts) {
            EXPECT_EQ(r.target, "/api/v1/orders");
            EXPECT_EQ(r.headers.at("kc-api-key"), fake.api_key());
            EXPECT_EQ(r.headers.at("kc-api-key-version"), "2");
            EXPECT_EQ(r.headers.at("kc-api-timestamp"), std::to_string(kStartMs));
            // With key version 2 the passphrase header holds its signed form, so it must differ
            // from the plain passphrase.
            EXPECT_NE(r.headers.at("kc-api-passphrase"), fake.passphrase());  // signed, never in the clear
            EXPECT_EQ(r.headers.at("content-type"), "application/json");
            EXPECT_TRUE(r.signature_ok);
        }
        auto limit = nlohmann::json::parse(posts[0].body);
        EXPECT_EQ(limit["symbol"], "BTC-USDT");
        EXPECT_EQ(limit["side"], "buy");
        EXPECT_EQ(limit["type"], "limit");
        // The size is fitted to the 0.0001 step, giving "0.0123". The price 30000.06 rounds to the
        // nearest 0.1 step, giving "30000.1".
        EXPECT_EQ(limit["size"], "0.0123");
        EXPECT_EQ(limit["price"], "30000.1");
        EXPECT_TRUE(limit["clientOid"].is_string());
        auto market = nlohmann::json::parse(posts[1].body);
        EXPECT_EQ(market["type"], "market");
        EXPECT_EQ(market["side"], "sell");
        // The market order's 0.01 is written with the step's four decimals, "0.0100", and carries
        // no price.
        EXPECT_EQ(market["size"], "0.0100");
        EXPECT_FALSE(market.contains("price"));
    } else {
        for (const std::string& target :
             {std::string("GET /api/v3/klines?symbol=BTCUSDT&interval=1h&startTime=1700002800000&endTime=1700013599999&limit=3"),
              std::string("GET /api/v3/depth?symbol=BTCUSDT&limit=50"), "GET /api/v3/account?" + signed_tail,
              "POST /api/v3/order?symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.0123&price=30000.1"
              "&newOrderRespType=FULL&" + signed_tail,
              "POST /api/v3/order?symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.0100&newOrderRespType=FULL&" + signed_tail})
            EXPECT_TRUE(sent(target)) << target;
        for (const auto& r : fake.requests())
            if (r.is_signed) {
                EXPECT_EQ(r.headers.at("x-mbx-apikey"), fake.api_key());
                // On binance every parameter of a signed request, the signature included, travels
                // in the query, so the body stays empty.
                EXPECT_TRUE(r.body.empty());
                EXPECT_TRUE(r.signature_ok) << r.target;
            }
    }
}

TEST_P(ClientTest, OrdersThatCannotBeSentAreRefusedByTheClient) {
    struct Case {
        const char* type;
        const char* side;
        double amount;
        std::optional<double> price;
    };
    // Each case fails on the client. 0.00004 cuts down to 0 at the 0.0001 step, and 0.04 rounds to
    // 0 at the 0.1 tick. Zero and negative amounts are refused, as are a limit order without a
    // price or with -1. "stop" is not an accepted type and "Buy" is not an accepted side, since
    // case counts.
    const Case cases[] = {
        {"limit", "buy", 0.00004, 30000.0},  // below the lot step
        {"limit", "buy", 0.0, 30000.0},
        {"limit", "buy", -1.0, 30000.0},
        {"limit", "buy", 0.01, std::nullopt},  // limit without price
        {"limit", "buy", 0.01, -1.0},          // the order-book check's "no price"
        {"limit", "buy", 0.01, 0.04},          // below the tick step
        {"stop", "buy", 0.01, 30000.0},
        {"limit", "Buy", 0.01, 30000.0},
    };
    for (const Case& c : cases)
        EXPECT_THROW(client->createOrder("BTC/USDT", c.type, c.side, c.amount, c.price), xc::InvalidOrder)
            << c.type << " " << c.side << " " << c.amount;
    // None of the eight cases reached the order endpoint.
    EXPECT_TRUE(requests_to(order_path()).empty());
}

TEST_P(ClientTest, MissingFundsRaiseInsufficientFundsWithTheExchangesText) {
    try {
        // One BTC at 30000 needs 30000 USDT against the 1000 held. The market sell of 0.6 BTC
        // exceeds the 0.5 free. Each error keeps the exchange's own message.
        client->createOrder("BTC/USDT", "limit", "buy", 1.0, 30000.0);
        FAIL() << "no error";
    } catch (const xc::InsufficientFunds& e) {
        const std::string text = e.what();
        EXPECT_NE(lower(text).find("insufficient"), std::string::npos) << text;
        EXPECT_NE(text.find(kucoin() ? "Balance insufficient!" : "Account has insufficient balance for requested action."),
                  std::string::npos)
            << text;
    }
    EXPECT_THROW(client->createOrder("BTC/USDT", "market", "sell", 0.6, std::nullopt), xc::InsufficientFunds);
    EXPECT_TRUE(fake.orders().empty());
    // An injected refusal in other words but with the exchange's code still counts as missing funds.
    if (kucoin()) {
        // The kucoin code 200004, sent here with HTTP 200, still maps to InsufficientFunds. The
        // message carries the word insufficient as well as the exchange's own "Not enough".
        fake.fail_next("/api/v1/orders", 200, "200004", "Not enough");
        try {
            client->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0);
            FAIL() << "no error";
        } catch (const xc::InsufficientFunds& e) {
            EXPECT_NE(lower(e.what()).find("insufficient"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Not enough"), std::string::npos) << e.what();
        }
    }
}

TEST_P(ClientTest, RefusalsKeepTheExchangesText) {
    // An HTTP 400 refusal of an order becomes InvalidOrder, with the exchange's text kept in the
    // message.
    fake.fail_next(order_path(), 400, kucoin() ? "400100" : "-1013", "Filter failure: something odd");
    try {
        client->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0);
        FAIL() << "no error";
    } catch (const xc::InvalidOrder& e) {
        EXPECT_NE(std::string(e.what()).find("Filter failure: something odd"), std::string::npos) << e.what();
    }
    // (as often as the client tries a read)
    fake.fail_next(ticker_path(), 503, kucoin() ? "503000" : "-1001", "Service unavailable", 4);
    EXPECT_THROW(client->fetch_ticker("BTC/USDT"), xc::NetworkError);
    fake.fail_next(ticker_path(), 429, kucoin() ? "429000" : "-1003", "Too many requests", 4);
    EXPECT_THROW(client->fetch_ticker("BTC/USDT"), xc::RateLimitExceeded);
    EXPECT_THROW(client->fetchOrder(unknown_order_id(), "BTC/USDT"), xc::OrderNotFound);
    EXPECT_THROW(client->cancelOrder(unknown_order_id(), "BTC/USDT"), xc::InvalidOrder);
    // The client stays usable.
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 30000.0);
}

TEST_P(ClientTest, DeeplyNestedAnswersAreMalformed) {
    // 50000 levels of nesting, as brackets opened and then closed. A depth like this must become a
    // NetworkError naming the unreadable answer and its status rather than bring the process down.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    client->load_markets();
    // Every kucoin call copies the answer's data; binance copies each market item.
    const std::string markets =
        kucoin() ? R"({"code":"200000","data":[{"symbol":"BTC-USDT","baseCurrency":"BTC","quoteCurrency":"USDT","x":)" +
                       nested(50000) + "}]}"
                 : R"({"symbols":[{"symbol":"BTCUSDT","status":"TRADING","baseAsset":"BTC","quoteAsset":"USDT","filters":)" +
                       nested(50000) + "}]}";
    fake.respond_next(kucoin() ? "/api/v2/symbols" : "/api/v3/exchangeInfo", 200, markets);
    EXPECT_THROW(client->load_markets(true), xc::NetworkError);
    const std::string ticker = kucoin() ? R"({"code":"200000","data":)" + nested(50000) + "}" : nested(50000);
    fake.respond_next(ticker_path(), 200, ticker);
    try {
        client->fetch_ticker("BTC/USDT");
        ADD_FAILURE() << "no error";
    } catch (const xc::NetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("answer is not readable JSON (HTTP 200)"), std::string::npos) << e.what();
    }
    // Nesting up to the bound is read as before.
    fake.respond_next(ticker_path(), 200,
                      kucoin() ? R"({"code":"200000","data":{"bestBid":"1","bestAsk":"2","x":)" + nested(60) + "}}"
                               : R"({"symbol":"BTCUSDT","bidPrice":"1","askPrice":"2","x":)" + nested(60) + "}");
    // Nesting 60 deep is still parsed, and the fields around it are read.
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").ask, 2.0);
    // respond_next covered one answer only, so this read gets the fake's normal ticker.
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 30000.0);
}

// ---------------------------------------------------------------------------------------------
// Repeated reads

struct LogLines {
    // Attaches to the process-wide log for the lifetime of the object and detaches in the
    // destructor. warnings() strips the 9-character "WARNING: " prefix.
    std::shared_ptr<vt::log::MemoryHandler> handler = std::make_shared<vt::log::MemoryHandler>();
    LogLines() { vt::log::add_handler(handler); }
    ~LogLines() { vt::log::remove_handler(handler); }
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& l : handler->lines())
            if (l.rfind("WARNING: ", 0) == 0) out.push_back(l.substr(9));
        return out;
    }
};

// Two failures and then a success mean three requests and waits of 1 and 2 seconds. Each repeat is
// logged with its try number out of 4 and its wait.
TEST_P(ClientTest, TransientFailuresOfReadsAreTriedAgainWithGrowingWaits) {
    client->load_markets();
    LogLines log;
    fake.clear_requests();
    fake.fail_next(ticker_path(), 500, kucoin() ? "500000" : "-1000", "Internal error", 2);
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 30000.0);
    EXPECT_EQ(requests_to(ticker_path()).size(), 3u);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.0, 2.0}));
    const std::string where = id() + " GET " + ticker_path() + " answered HTTP 500; try ";
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{where + "2 of 4 in 1 s", where + "3 of 4 in 2 s"}));

    // A signed read is signed anew for its next try.
    fake.clear_requests();
    // One failure, the default count. The repeat carries a fresh signature and time stamp:
    // kucoin's timestamp header and binance's query (which holds the timestamp) differ between the
    // two tries.
    fake.fail_next(kucoin() ? "/api/v1/accounts" : "/api/v3/account", 502, kucoin() ? "502000" : "-1000", "Bad gateway");
    EXPECT_EQ(client->fetch_balance().at("USDT").free, 1000.0);
    auto balance_reads = requests_to(kucoin() ? "/api/v1/accounts" : "/api/v3/account");
    ASSERT_EQ(balance_reads.size(), 2u);
    EXPECT_TRUE(balance_reads[1].signature_ok);
    if (kucoin())
        EXPECT_NE(balance_reads[0].headers.at("kc-api-timestamp"), balance_reads[1].headers.at("kc-api-timestamp"));
    else
        EXPECT_NE(balance_reads[0].target, balance_reads[1].target);

    // A failure that lasts ends after four tries with the error of the last answer.
    fake.clear_requests();
    fake.fail_next(ticker_path(), 503, kucoin() ? "503000" : "-1001", "Service unavailable", 100);
    EXPECT_THROW(client->fetch_ticker("BTC/USDT"), xc::NetworkError);
    EXPECT_EQ(requests_to(ticker_path()).size(), 4u);
    // The waits add up over the test: 1 and 2 from the first read, 1 from the balance read, then
    // 1, 2 and 4 between the four tries. No wait follows the last try.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.0, 2.0, 1.0, 1.0, 2.0, 4.0}));
}

TEST_P(ClientTest, RateLimitAnswersAreWaitedOutAsRetryAfterAsks) {
    client->load_markets();
    const std::string body = kucoin() ? R"({"code":"429000","msg":"Too many requests"})"
                                      : R"({"code":-1003,"msg":"Too many requests"})";
    // A Retry-After of 7 is longer than the first growing wait of 1, so 7 seconds are waited.
    fake.respond_next(ticker_path(), 429, body, {{"Retry-After", "7"}});
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 30000.0);
    EXPECT_EQ(clock.sleeps(), std::vector<double>{7.0});
    // Shorter than the growing wait, or not in seconds: the growing wait.
    fake.respond_next(ticker_path(), 429, body, {{"Retry-After", "0"}});
    fake.respond_next(ticker_path(), 429, body, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}});
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 30000.0);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{7.0, 1.0, 2.0}));
    // A wait beyond a minute is not taken: the refusal reaches the caller at once.
    fake.clear_requests();
    // 3600 seconds is beyond the 60-second cap, so the first answer is raised as it is, with one
    // request and no new wait.
    fake.respond_next(ticker_path(), 429, body, {{"Retry-After", "3600"}});
    EXPECT_THROW(client->fetch_ticker("BTC/USDT"), xc::RateLimitExceeded);
    EXPECT_EQ(requests_to(ticker_path()).size(), 1u);
    EXPECT_EQ(clock.sleeps().size(), 3u);
}

TEST_P(ClientTest, OrdersAreNeverSentTwice) {
    client->load_markets();
    fake.clear_requests();
    // POST answered with 500 and 504 and a DELETE answered with 429 are each sent once. The totals
    // are 3 POSTs (two failed, one placed), 1 DELETE, one order at the fake, and not a single
    // wait.
    fake.fail_next(order_path(), 500, kucoin() ? "500000" : "-1000", "Internal error");
    EXPECT_THROW(client->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0), xc::NetworkError);
    fake.fail_next(order_path(), 504, kucoin() ? "504000" : "-1000", "Gateway time-out");
    EXPECT_THROW(client->createOrder("BTC/USDT", "market", "sell", 0.001, std::nullopt), xc::NetworkError);
    const xc::Order placed = client->createOrder("BTC/USDT", "limit", "buy", 0.001, 20000.0);
    fake.respond_next(order_path(), 429, "{}", {{"Retry-After", "1"}});
    EXPECT_THROW(client->cancelOrder(placed.id, "BTC/USDT"), xc::RateLimitExceeded);
    int posts = 0, deletes = 0;
    for (const auto& r : requests_to(order_path())) {
        posts += r.method == "POST";
        deletes += r.method == "DELETE";
    }
    EXPECT_EQ(posts, 3);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(fake.orders().size(), 1u);
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_P(ClientTest, ConnectionFailuresOfReadsAreTriedAgain) {
    int port;
    {
        // The server ends with this block, so the client points at a port with nothing left to
        // answer there. Each try fails on the way: waits of 1, 2 and 4 seconds, three warnings,
        // then NetworkError.
        vt::testing::LocalServer closed;
        closed.start();
        port = closed.port();
    }
    client->base_url = "http://127.0.0.1:" + std::to_string(port);
    LogLines log;
    EXPECT_THROW(client->load_markets(), xc::NetworkError);
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.0, 2.0, 4.0}));
    ASSERT_EQ(log.warnings().size(), 3u);
    EXPECT_NE(log.warnings()[0].find(" failed: "), std::string::npos) << log.warnings()[0];
    // The exchange is back: the next read goes through.
    client->base_url = fake.base_url();
    EXPECT_EQ(client->load_markets().size(), 3u);
}

TEST_P(ClientTest, OrderIdsOfAnotherFormAreNeverSent) {
    client->load_markets();
    fake.clear_requests();
    // The ids cover empty, path, space, query and percent-escape texts, plus ids of the wrong form
    // for each flavor. kucoin's 24 hex characters are broken by a short "123" or a trailing "g";
    // binance's digits are broken by "abc" or a run of 21. All are refused as BadRequest with
    // nothing sent.
    for (const std::string bad : {"", "../accounts", "12 34", "abc?x=1", "1%2F2", kucoin() ? "123" : "abc",
                                  kucoin() ? "0123456789abcdef0123456g" : "123456789012345678901"}) {
        EXPECT_THROW(client->fetchOrder(bad, "BTC/USDT"), xc::BadRequest) << bad;
        EXPECT_THROW(client->cancelOrder(bad, "BTC/USDT"), xc::BadRequest) << bad;
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST_P(ClientTest, OrderLookupAndCancellationWithoutSymbol) {
    xc::Order placed = client->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0);
    // Only kucoin can look up and cancel by id alone. The cancel answer lists the cancelled id.
    if (kucoin()) {
        EXPECT_EQ(client->fetchOrder(placed.id).id, placed.id);
        fake.set_fill(FakeExchange::Fill::Open);
        xc::Order open = client->createOrder("BTC/USDT", "limit", "buy", 0.001, 29000.0);
        EXPECT_EQ(client->cancelOrder(open.id)["cancelledOrderIds"][0], open.id);
    } else {
        // Binance needs the symbol.
        EXPECT_THROW(client->fetchOrder(placed.id), xc::BadRequest);
        EXPECT_THROW(client->cancelOrder(placed.id), xc::BadRequest);
    }
}

TEST_P(ClientTest, WrongOrMissingKeysFailWithoutShowingThem) {
    // A wrong secret gets AuthenticationError without the secret in its text. Exactly one balance
    // request reached the fake, with a signature it rejected.
    xc::Config wrong = keys();
    wrong.secret = "wrong-secret-value-123";
    auto bad = xc::create_exchange(id(), wrong);
    try {
        bad->fetch_balance();
        FAIL() << "no error";
    } catch (const xc::AuthenticationError& e) {
        EXPECT_EQ(std::string(e.what()).find("wrong-secret-value-123"), std::string::npos);
    }
    auto reqs = requests_to(kucoin() ? "/api/v1/accounts" : "/api/v3/account");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].signature_ok);

    if (kucoin()) {
        xc::Config wrong_pass = keys();
        wrong_pass.password = "not-the-passphrase";
        EXPECT_THROW(xc::create_exchange(id(), wrong_pass)->fetch_balance(), xc::AuthenticationError);
    }

    // Without keys: public data work, signed calls fail before anything is sent.
    auto public_only = xc::create_exchange(id());
    EXPECT_EQ(public_only->fetch_ticker("BTC/USDT").ask, 30001.0);
    fake.clear_requests();
    EXPECT_THROW(public_only->fetch_balance(), xc::AuthenticationError);
    EXPECT_THROW(public_only->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0), xc::AuthenticationError);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_P(ClientTest, SecretsNeverAppearInErrorsLogsOrVerboseOutput) {
    // Verbose output and DEBUG logging are turned on, and the fake echoes the key and secret in
    // its error text. The error, stdout and log lines are then searched for each secret. The
    // logger is process-wide, so its level and handler are restored.
    auto memory = std::make_shared<vt::log::MemoryHandler>();
    vt::log::add_handler(memory);
    xc::ExchangeClient::logger().set_level(vt::log::DEBUG);
    xc::Config config = keys();
    config.verbose = true;
    auto noisy = xc::create_exchange(id(), config);
    const std::vector<std::string> secrets = {fake.api_key(), fake.secret(), fake.passphrase()};
    // An exchange that echoes the key in its error text.
    fake.fail_next(kucoin() ? "/api/v1/accounts" : "/api/v3/account", 400, kucoin() ? "400100" : "-1100",
                   "bad request for key " + fake.api_key() + " with " + fake.secret());
    ::testing::internal::CaptureStdout();
    std::string error;
    try {
        noisy->fetch_balance();
    } catch (const xc::ExchangeError& e) {
        error = e.what();
    }
    noisy->fetch_balance();
    noisy->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    vt::log::remove_handler(memory);
    xc::ExchangeClient::logger().set_level(vt::log::NOTSET);

    // The echoed key is masked in the exception text as "***".
    EXPECT_NE(error.find("bad request for key ***"), std::string::npos) << error;
    EXPECT_NE(out.find("request: GET"), std::string::npos) << out;
    std::string logged;
    for (const auto& line : memory->lines()) logged += line + "\n";
    EXPECT_FALSE(logged.empty());
    for (const auto& secret : secrets) {
        // An empty secret is skipped because find("") always matches at position 0.
        if (secret.empty()) continue;
        EXPECT_EQ(error.find(secret), std::string::npos) << secret;
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    // Nor in a URL: binance's signature goes in the query, the key in a header.
    for (const auto& r : fake.requests())
        for (const auto& secret : secrets)
            if (!secret.empty()) {
                EXPECT_EQ(r.target.find(secret), std::string::npos) << r.target;
            }
}

// With the fake an hour ahead, the unadjusted time stamp is refused as InvalidNonce. With
// adjustment on, the difference is measured through one server-time request and reused.
// load_markets(true) measures again.
TEST_P(ClientTest, ServerTimeAdjustment) {
    fake.set_time_offset_ms(3600 * 1000);  // the exchange runs an hour ahead
    EXPECT_THROW(client->fetch_balance(), xc::InvalidNonce);
    client->options.adjustForTimeDifference = true;
    EXPECT_EQ(client->fetch_balance().at("USDT").free, 1000.0);
    EXPECT_EQ(requests_to(kucoin() ? "/api/v1/timestamp" : "/api/v3/time").size(), 1u);
    // Measured once; a reload of the markets measures again.
    clock.advance(10);
    client->fetch_balance();
    EXPECT_EQ(requests_to(kucoin() ? "/api/v1/timestamp" : "/api/v3/time").size(), 1u);
    client->load_markets(true);
    EXPECT_EQ(requests_to(kucoin() ? "/api/v1/timestamp" : "/api/v3/time").size(), 2u);
}

TEST_P(ClientTest, RateLimitPacesRequestsOnTheClock) {
    client->load_markets();
    client->fetch_ticker("BTC/USDT");
    EXPECT_TRUE(clock.sleeps().empty());

    // Pacing is off by default, so the first reads did not wait. With rateLimit 0.5, three book
    // reads wait twice, 0.5 × cost each, and the first passes at once. binance weighs a book read
    // at 5, so its waits are 2.5 seconds.
    client->enableRateLimit = true;
    client->rateLimit = 0.5;
    for (int i = 0; i < 3; ++i) client->fetchOrderBook("BTC/USDT", 5);
    const double cost = kucoin() ? 1.0 : 5.0;  // binance weighs its book requests
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5 * cost, 0.5 * cost}));
    // A pause longer than the interval needs no wait.
    clock.advance(100);
    client->fetch_ticker("BTC/USDT");
    EXPECT_EQ(clock.sleeps().size(), 2u);
}

TEST_P(ClientTest, SlowAnswersTimeOut) {
    // A 3-second delay against a 0.05-second timeout per try ends in RequestTimeout. With the
    // delay removed and the timeout restored, the same client reads normally.
    fake.set_delay(ticker_path(), 3.0);
    client->timeout = 0.05;  // for each of the tries
    EXPECT_THROW(client->fetch_ticker("BTC/USDT"), xc::RequestTimeout);
    fake.set_delay(ticker_path(), 0);
    client->timeout = 60.0;
    EXPECT_EQ(client->fetch_ticker("BTC/USDT").bid, 30000.0);
}

TEST_P(ClientTest, CandleRunsBeyondTheTimeRangeAreRefusedBeforeAnyRequest) {
    client->load_markets();
    fake.clear_requests();
    // A start this close to INT64_MAX plus five hours overflows 64-bit milliseconds, so the run is
    // refused as BadRequest before any request.
    EXPECT_THROW(client->fetch_ohlcv("BTC/USDT", "1h", INT64_MAX - 3600000, 5), xc::BadRequest);
    EXPECT_TRUE(fake.requests().empty());
}

// Time stamps that no 64-bit whole number holds make an answer unusable; nothing is converted.
TEST(ClientAnswers, TimesOutsideTheRangeAreMalformed) {
    // Answers with impossible times. Server time is 1e300 for kucoin and -1e300 for binance, and
    // the candle rows carry times beyond the 64-bit range of milliseconds (binance's 1e19 exceeds
    // it). Both flavors share this one server.
    vt::FakeClock clock{kStart};
    vt::ScopedClock scoped(clock);
    vt::testing::LocalServer server;
    auto json_reply = [](const std::string& body) {
        return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    server.server.Get("/api/v1/timestamp", json_reply(R"({"code":"200000","data":1e300})"));
    server.server.Get("/api/v2/symbols", json_reply(R"({"code":"200000","data":[{"symbol":"BTC-USDT",)"
                                                    R"("baseCurrency":"BTC","quoteCurrency":"USDT"}]})"));
    server.server.Get("/api/v1/market/candles",
                      json_reply(R"({"code":"200000","data":[["9300000000000000","1","1","1","1","1","1"]]})"));
    server.server.Get("/api/v3/time", json_reply(R"({"serverTime":-1e300})"));
    server.server.Get("/api/v3/exchangeInfo", json_reply(R"({"symbols":[{"symbol":"BTCUSDT","status":"TRADING",)"
                                                         R"("baseAsset":"BTC","quoteAsset":"USDT"}]})"));
    server.server.Get("/api/v3/klines", json_reply(R"([[1e19,"1","1","1","1","1"]])"));
    server.start();
    for (const std::string id : {"kucoin", "binance"}) {
        SCOPED_TRACE(id);
        xc::set_base_url(id, server.base_url());
        auto client = xc::create_exchange(id);
        // The candle time alone makes the answer a NetworkError. Then, with adjustment on,
        // load_markets(true) measures the server time, and the out-of-range value fails it the
        // same way.
        EXPECT_THROW(client->fetch_ohlcv("BTC/USDT", "1h", kStartMs, 1), xc::NetworkError);
        client->options.adjustForTimeDifference = true;
        EXPECT_THROW(client->load_markets(true), xc::NetworkError);
    }
    xc::reset_endpoint_settings();
}

TEST(KucoinClient, AnOrderWhoseStateCannotBeReadStillReturnsItsId) {
    vt::FakeClock clock{kStart};
    vt::ScopedClock scoped(clock);
    FakeExchange fake(FakeExchange::Flavor::Kucoin);
    fake.add_market({"BTC/USDT", 0.0001, 0.1});
    fake.set_balance("USDT", 1000.0);
    fake.start();
    xc::set_base_url("kucoin", fake.base_url());
    auto client = xc::create_exchange("kucoin", {fake.api_key(), fake.secret(), fake.passphrase()});
    // The client already holds its base URL, so the settings can be reset before it is used.
    xc::reset_endpoint_settings();
    // The trailing "/" matches only the per-order state path, not the POST to "/api/v1/orders".
    // Its 4 failures cover every try of the follow-up read.
    fake.fail_next("/api/v1/orders/", 500, "500000", "Internal error", 4);  // every try of the state read
    xc::Order o = client->createOrder("BTC/USDT", "limit", "buy", 0.001, 30000.0);
    ASSERT_EQ(fake.orders().size(), 1u);
    EXPECT_EQ(o.id, fake.orders()[0].id);
    // The order was placed, so its id comes back. Status and fill stay unknown, while amount and
    // price come from what was sent.
    EXPECT_FALSE(o.status.has_value());
    EXPECT_FALSE(o.filled.has_value());
    EXPECT_EQ(o.amount, 0.001);
    EXPECT_EQ(o.price, 30000.0);
}

TEST(Factory, SupportedIdsCreationAndEndpointSettings) {
    // Ids are exact and case-sensitive, so "Kucoin" is not supported.
    EXPECT_EQ(xc::exchanges(), (std::vector<std::string>{"binance", "kucoin"}));
    EXPECT_THROW(xc::create_exchange("Kucoin"), xc::NotSupported);
    EXPECT_THROW(xc::create_exchange("kraken"), xc::NotSupported);
    EXPECT_THROW(xc::set_base_url("kraken", "http://x"), xc::NotSupported);

    xc::Config key_only;
    key_only.apiKey = "k";
    // An API key without a secret is refused at creation. kucoin also needs a passphrase; binance
    // does not.
    EXPECT_THROW(xc::create_exchange("binance", key_only), xc::MissingCredentials);
    xc::Config no_pass;
    no_pass.apiKey = "k";
    no_pass.secret = "s";
    EXPECT_THROW(xc::create_exchange("kucoin", no_pass), xc::MissingCredentials);
    EXPECT_NO_THROW(xc::create_exchange("binance", no_pass));
    // Empty texts are credentials too (the wrapper hands the configured texts on unchanged).
    xc::Config empty;
    empty.apiKey = "";
    empty.secret = "";
    empty.password = "";
    EXPECT_NO_THROW(xc::create_exchange("kucoin", empty));

    EXPECT_EQ(xc::base_url("kucoin"), "https://api.kucoin.com");
    EXPECT_EQ(xc::base_url("binance"), "https://api.binance.com");
    // The trailing slash is stripped from the stored URL. set_timeouts takes connect first, then
    // read: 1.0 becomes connect_timeout and 2.0 becomes timeout.
    xc::set_base_url("kucoin", "http://127.0.0.1:1234/");
    xc::set_timeouts("kucoin", 1.0, 2.0);
    auto client = xc::create_exchange("kucoin");
    EXPECT_EQ(client->base_url, "http://127.0.0.1:1234");
    EXPECT_EQ(client->timeout, 2.0);
    EXPECT_EQ(client->connect_timeout, 1.0);
    EXPECT_FALSE(client->enableRateLimit);
    EXPECT_FALSE(client->options.adjustForTimeDifference);
    // After a reset the defaults come back: the public URL, a 60-second timeout, pacing off and no
    // time adjustment.
    xc::reset_endpoint_settings();
    EXPECT_EQ(xc::base_url("kucoin"), "https://api.kucoin.com");
    EXPECT_EQ(xc::create_exchange("kucoin")->timeout, 60.0);
}

TEST(FakeExchangeSelf, HmacMatchesRfc4231) {
    // Checks the fake's own HMAC against two RFC 4231 vectors, so the signature_ok checks
    // elsewhere rest on a correct reference.
    const std::string mac = FakeExchange::hmac_sha256("Jefe", "what do ya want for nothing?");
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // Lower-case hex of the MAC, high nibble first, as to_hex produces.
    for (unsigned char c : mac) hex += {digits[c >> 4], digits[c & 15]};
    EXPECT_EQ(hex, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than a block is hashed first (RFC 4231 test case 6).
    const std::string mac6 = FakeExchange::hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First");
    hex.clear();
    for (unsigned char c : mac6) hex += {digits[c >> 4], digits[c & 15]};
    EXPECT_EQ(hex, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}
