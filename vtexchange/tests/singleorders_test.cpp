// Open orders, order lookup and cancellation.
#include <gtest/gtest.h>

#include "platform/clock/clock.hpp"
#include "vtexchange/tests/harness.hpp"

namespace vt {
namespace {

using testing::base_config;
using testing::ConsoleCapture;
using testing::LogCapture;
using testing::order_answer;
using testing::ScriptedClient;
using testing::Wrapped;

// Each test starts from three markets with four open orders: one under XRP/BTC, two under BTC/USDT
// and one under ETH/BTC.
class VTExchangeSingleOrders : public ::testing::Test {
protected:
    void SetUp() override {
        auto& c = w_.client();
        c.market_symbols = {"XRP/BTC", "BTC/USDT", "ETH/BTC"};
        c.open_orders["XRP/BTC"] = {order_answer("1", "open", 10, 0)};
        c.open_orders["BTC/USDT"] = {order_answer("2", "open", 1, 0), order_answer("3", "open", 2, 1)};
        c.open_orders["ETH/BTC"] = {order_answer("4", "open", 3, 0)};
    }
    // Order ids, in the order the orders were returned.
    std::vector<std::string> ids(const std::vector<xc::Order>& orders) {
        std::vector<std::string> out;
        for (const auto& o : orders) out.push_back(o.id);
        return out;
    }

    Wrapped w_{base_config()};
};

TEST_F(VTExchangeSingleOrders, OpenOrdersOfASymbolOrOfEverySymbolWithACoin) {
    struct Case {
        std::string arg;
        std::vector<std::string> requests;
        std::vector<std::string> ids;
    };
    // A '/' in the argument means one pair. Otherwise every market symbol containing the
    // upper-cased argument is asked: "btc" reaches all three markets, "xrp" one, "doge" none, and
    // an empty argument, contained in every symbol, all of them.
    const std::vector<Case> cases = {
        {"btc/usdt", {"fetchOpenOrders BTC/USDT"}, {"2", "3"}},
        {"btc", {"fetchOpenOrders XRP/BTC", "fetchOpenOrders BTC/USDT", "fetchOpenOrders ETH/BTC"}, {"1", "2", "3", "4"}},
        {"xrp", {"fetchOpenOrders XRP/BTC"}, {"1"}},
        {"doge", {}, {}},
        {"", {"fetchOpenOrders XRP/BTC", "fetchOpenOrders BTC/USDT", "fetchOpenOrders ETH/BTC"}, {"1", "2", "3", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.arg + "'");
        // The record is cleared for each case, so each case sees only its own requests.
        w_.client().calls.clear();
        ConsoleCapture console;
        auto orders = w_.exchange->fetchOpenOrders(c.arg);
        EXPECT_EQ(ids(orders), c.ids);
        EXPECT_EQ(w_.client().calls_of("fetchOpenOrders"), c.requests);
        // Successful lookups at debug level 0 print nothing.
        EXPECT_EQ(console.text(), "");
    }
}

TEST_F(VTExchangeSingleOrders, OpenOrdersFailureKeepsWhatWasGathered) {
    // ETH/BTC is asked last for "BTC", so its failure comes after orders 1, 2 and 3 have been
    // gathered.
    w_.client().open_orders_fail["ETH/BTC"] = ScriptedClient::raise("kucoin 503 busy");
    LogCapture logs;
    ConsoleCapture console;
    auto orders = w_.exchange->fetchOpenOrders("BTC");
    EXPECT_EQ(ids(orders), (std::vector<std::string>{"1", "2", "3"}));
    // The leading empty line comes from the "\n" that starts the printed error text.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"", "ERROR - couldn't fetch open orders for BTC from exchange",
                                                         "vt::xc::ExchangeError", "kucoin 503 busy"}));
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"ERROR couldn't fetch open orders for BTC from exchange",
                                                      "ERROR vt::xc::ExchangeError", "ERROR kucoin 503 busy"}));
    // A failing market table: nothing is asked.
    w_.client().fail_markets = ScriptedClient::raise("down");
    w_.client().calls.clear();
    // The coin search needs the market table first; when that fails, the failure is reported and
    // no open-orders request is made.
    EXPECT_TRUE(w_.exchange->fetchOpenOrders("eth").empty());
    EXPECT_TRUE(w_.client().calls_of("fetchOpenOrders").empty());
}

TEST_F(VTExchangeSingleOrders, OpenOrdersDebugLines) {
    // A fixed clock makes both debug lines carry the same time stamp.
    FakeClock clock(1700000000.0);
    ScopedClock scoped(clock);
    w_.exchange->setdebug(2);
    ConsoleCapture console;
    w_.exchange->fetchOpenOrders("xrp");
    EXPECT_EQ(console.text(),
              "\nDBG  fetchOpenOrders: startup at 20231114_22:13:20\n"
              "\nDBG  fetchOpenOrders: finshed at 20231114_22:13:20\n\n");
}

TEST_F(VTExchangeSingleOrders, CancelHandsOverIdAndPair) {
    auto& c = w_.client();
    c.cancel_answer = [] { return nlohmann::ordered_json{{"cancelledOrderIds", {"abc"}}}; };
    // Without a pair, the client's one-argument form is used and recorded without a symbol.
    auto answer = w_.exchange->cancelOrder("abc");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)["cancelledOrderIds"][0], "abc");
    // An empty pair is treated like no pair.
    w_.exchange->cancelOrder("abc", "");
    // The pair is handed over as written, not upper-cased.
    w_.exchange->cancelOrder("abc", "eth/btc");
    // A numeric id is handed over as its decimal text.
    w_.exchange->cancelOrder(std::int64_t{12345}, "ETH/BTC");
    EXPECT_EQ(c.calls_of("cancelOrder"), (std::vector<std::string>{"cancelOrder abc", "cancelOrder abc",
                                                                     "cancelOrder abc eth/btc",
                                                                     "cancelOrder 12345 ETH/BTC"}));
    // An answer of no value is no value.
    c.cancel_answer = [] { return nlohmann::ordered_json(); };
    // A null JSON answer gives no value, the same as a failure.
    EXPECT_FALSE(w_.exchange->cancelOrder("abc", "ETH/BTC").has_value());
}

TEST_F(VTExchangeSingleOrders, CancelAndLookupFailuresAreReported) {
    auto& c = w_.client();
    // A cancel that throws is caught: there is no value, the console shows three lines after an
    // empty one, and the log holds three records.
    c.cancel_answer = []() -> nlohmann::ordered_json { throw xc::OrderNotFound("kucoin order does not exist"); };
    {
        LogCapture logs;
        ConsoleCapture console;
        EXPECT_FALSE(w_.exchange->cancelOrder("abc").has_value());
        EXPECT_EQ(console.lines(), (std::vector<std::string>{"", "ERROR - couldn't fetch open orders for  from exchange",
                                                             "vt::xc::OrderNotFound", "kucoin order does not exist"}));
        EXPECT_EQ(logs.lines().at(0), "ERROR couldn't fetch open orders for  from exchange");
        EXPECT_EQ(logs.lines().size(), 3u);
    }
    {
        ConsoleCapture console;
        EXPECT_FALSE(w_.exchange->cancelOrder("abc", "BTC/USDT").has_value());
        EXPECT_EQ(console.lines().at(1), "ERROR - couldn't fetch open orders for BTC/USDT from exchange");
    }
    {
        // The queued fetch answer throws, so the lookup reports it and gives no value.
        c.fetch_answers.push_back([]() -> xc::Order { throw xc::BadRequest("kucoin order id '1 2' is not valid"); });
        LogCapture logs;
        ConsoleCapture console;
        EXPECT_FALSE(w_.exchange->fetchOneOrder(std::int64_t{77}).has_value());
        EXPECT_EQ(console.lines().at(1), "ERROR - couldn't fetch order for 77 from exchange");
        EXPECT_EQ(logs.lines().at(0), "ERROR couldn't fetch order for 77 from exchange");
    }
    // The next queued answer succeeds; the lookup passes the id without a symbol, as the last
    // recorded call shows.
    c.fetch_answers.push_back([] { return order_answer("77", "closed", 1, 1); });
    auto found = w_.exchange->fetchOneOrder("77");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "77");
    EXPECT_EQ(c.calls.back(), "fetchOrder 77");
}

}  // namespace
}  // namespace vt
