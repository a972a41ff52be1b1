// One live limit order: sending, judging the answer and the second look after the wait.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/clock/clock.hpp"
#include "vtexchange/tests/harness.hpp"

namespace vt {
namespace {

using testing::base_config;
using testing::ConsoleCapture;
using testing::LogCapture;
using testing::order_answer;
using testing::Wrapped;

// A wrapper in real mode on a scripted client, with a fake clock so the wait after sending shows
// up in clock_.sleeps(); buy_ asks for 2.0 ETH/BTC at 0.05, a sum of 0.1.
class VTExchangeOneOrder : public ::testing::Test {
protected:
    // Returns state, wanted amount, filled amount and price; price defaults to the 0.05 of buy_.
    OneOrderResult send(const TradeOrder& order, double price = 0.05) { return w_.exchange->executeoneorder(order, price, pair_); }

    FakeClock clock_;
    ScopedClock scoped_{clock_};
    Wrapped w_{base_config("real")};
    VTPair pair_{"ETH/BTC", 0, None};
    TradeOrder buy_{"ETH/BTC", "buy", 2.0, 0.05, 0.1, TradeOrder::NOTHING};
};

TEST_F(VTExchangeOneOrder, JudgesAnswersAndLooksAgainOnce) {
    using O = std::optional<xc::Order>;
    struct Case {
        std::string name;
        xc::Order first;
        O second;
        State state;
        double wanted, filled;
        std::string judge_line;  // the console line after the sending text
    };
    // A closed, complete first answer ends at once; any other answer with an id gets one second
    // look after the 10-second waittime. The judge line comes from the first answer and the
    // amounts from the last, but the state changes only when the second answer shows the order
    // complete, so 0.0 then 0.5 of 2.0 stays ORDEROPEN with 0.5 filled.
    const std::vector<Case> cases = {
        {"closed and complete", order_answer("11", "closed", 2.0, 2.0), std::nullopt, State::ORDERFILLED, 2.0, 2.0,
         "  order filled completely"},
        {"open without fill, filled later", order_answer("12", "open", 2.0, std::nullopt),
         order_answer("12", "open", 2.0, 2.0), State::ORDERFILLED, 2.0, 2.0,
         "  order open and waiting for fullfillment"},
        {"open, zero fill, still open", order_answer("13", "open", 2.0, 0.0), order_answer("13", "open", 2.0, 0.5),
         State::ORDEROPEN, 2.0, 0.5, "  order open and waiting for fullfillment"},
        {"partly filled, more later", order_answer("14", "open", 1.0, 0.4), order_answer("14", "open", 1.0, 0.7),
         State::ORDERPARTIALLY, 1.0, 0.7, "  order filled partially"},
        {"open but full", order_answer("15", "open", 1.0, 1.0), order_answer("15", "closed", 1.0, 1.0),
         State::ORDERFILLED, 1.0, 1.0, "  unknown order state:"},
        {"closed short", order_answer("16", "closed", 1.0, 0.5), order_answer("16", "closed", 1.0, 0.5),
         State::NOTHING, 1.0, 0.5, "  unknown order state:"},
        {"canceled", order_answer("17", "canceled", 1.0, 0.0), order_answer("17", "canceled", 1.0, 0.0),
         State::NOTHING, 1.0, 0.0, "  unknown order state:"},
        // An accepted order whose answer holds only its id (as kucoin answers) is read again.
        {"id only", order_answer("18", std::nullopt, std::nullopt, std::nullopt),
         order_answer("18", "closed", 2.0, 2.0), State::ORDERFILLED, 2.0, 2.0, "  unknown order state:"},
        // Fields missing for the judging do not make an accepted order a failure.
        {"closed without amount", order_answer("19", "closed", std::nullopt, 2.0),
         order_answer("19", "closed", 2.0, 2.0), State::ORDERFILLED, 2.0, 2.0, "  unknown order state:"},
        {"no id: no second look", order_answer("", "open", 2.0, 0.0), std::nullopt, State::ORDEROPEN, 2.0, 0.0,
         "  order open and waiting for fullfillment"},
        // Without an id the answer must carry its amounts: a missing one is a failure.
        {"no id, open without amounts", order_answer("", "open", std::nullopt, std::nullopt), std::nullopt,
         State::NOTHING, 0.0, 0.0, "  order open and waiting for fullfillment"},
    };
    // client.calls is cleared for each case so calls_of sees only this case's requests, and sleeps
    // are counted from before the send.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& client = w_.client();
        client.calls.clear();
        // The answers capture c by reference; each is used within the same iteration, while c is
        // alive.
        client.create_answers.push_back([&] { return c.first; });
        if (c.second) client.fetch_answers.push_back([&] { return *c.second; });
        const std::size_t sleeps_before = clock_.sleeps().size();
        ConsoleCapture console;
        auto [state, wanted, filled, price] = send(buy_);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(wanted, c.wanted);
        EXPECT_EQ(filled, c.filled);
        // No case reports a price, so 0.0 comes back throughout.
        EXPECT_EQ(price, 0.0);
        auto lines = console.lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "- sending buy order: 2.000000 ETH/BTC for price 0.050000 - sum 0.100000 btc");
        EXPECT_EQ(lines[1], c.judge_line);
        EXPECT_EQ(client.calls_of("createOrder"),
                  std::vector<std::string>{"createOrder ETH/BTC limit buy 2.0 0.05"});
        if (c.second) {
            EXPECT_EQ(client.calls_of("fetchOrder"), std::vector<std::string>{"fetchOrder " + c.first.id + " ETH/BTC"});
            // Exactly one sleep, of the base configuration's waittime.
            EXPECT_EQ(clock_.sleeps().size(), sleeps_before + 1);
            EXPECT_EQ(clock_.sleeps().back(), 10.0);
            EXPECT_NE(console.text().find("\n\n  result of fetchOrder after 10 secs:\n"), std::string::npos);
        } else {
            EXPECT_TRUE(client.calls_of("fetchOrder").empty());
            EXPECT_EQ(clock_.sleeps().size(), sleeps_before);
        }
    }
}

TEST_F(VTExchangeOneOrder, SendingTextNamesTheQuoteCoin) {
    struct Case {
        std::string pair, side, text;
    };
    // The sum is named in lower case for btc and usdt quotes, and with no coin for EUR.
    const std::vector<Case> cases = {
        {"BTC/USDT", "buy", "- sending buy order: 0.500000 BTC/USDT for price 100.000000 - sum 50.000000 usdt"},
        {"ETH/BTC", "sell", "- sending sell order: 0.500000 ETH/BTC for price 100.000000 - sum 50.000000 btc"},
        {"ETH/EUR", "sell", "- sending sell order: 0.500000 ETH/EUR for price 100.000000 - sum 50.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair);
        LogCapture logs;
        w_.client().create_answers.push_back([] { return order_answer("1", "closed", 0.5, 0.5); });
        ConsoleCapture console;
        // The order's own price is 0; the text shows the price handed to send, 100, and the sum
        // 0.5 * 100 = 50.
        send(TradeOrder(c.pair, c.side, 0.5, 0, -1, 0), 100.0);
        EXPECT_EQ(console.lines().at(0), c.text);
        EXPECT_EQ(logs.lines().at(0), "INFO " + c.text);
    }
}

TEST_F(VTExchangeOneOrder, FailuresAreCaughtAfterTheFirstStep) {
    // A refused order.
    {
        LogCapture logs;
        w_.client().create_answers.push_back(
            []() -> xc::Order { throw xc::InsufficientFunds("kucoin insufficient balance"); });
        ConsoleCapture console;
        auto result = send(buy_);
        // A refused order returns all zeros; the console shows a blank line, the heading, the
        // type, the message and the type joined to the message.
        EXPECT_EQ(result, (OneOrderResult{State::NOTHING, 0.0, 0.0, 0.0}));
        EXPECT_EQ(console.lines(),
                  (std::vector<std::string>{"- sending buy order: 2.000000 ETH/BTC for price 0.050000 - sum 0.100000 btc",
                                            "", "got exception while sending buy order:", "vt::xc::InsufficientFunds",
                                            "kucoin insufficient balance",
                                            "vt::xc::InsufficientFunds: kucoin insufficient balance"}));
        EXPECT_EQ(logs.lines().back(), "ERROR got exception while sending buy order:");
    }
    // A type other than buy and sell sends nothing.
    {
        LogCapture logs;
        ConsoleCapture console;
        w_.client().calls.clear();
        // The type is matched with case: Buy isn't buy, so nothing reaches the client, and the
        // refusal is logged like a sending failure.
        auto result = send(TradeOrder("ETH/BTC", "Buy", 2.0, 0.05, 0.1, 0));
        EXPECT_EQ(std::get<0>(result), State::NOTHING);
        EXPECT_TRUE(w_.client().calls.empty());
        EXPECT_EQ(logs.lines(), std::vector<std::string>{"ERROR got exception while sending Buy order:"});
    }
    // A failing second look keeps what the first answer said.
    {
        LogCapture logs;
        w_.client().create_answers.push_back([] { return order_answer("21", "open", 1.0, 0.4); });
        // The second look throws, and the first answer's 0.4 of 1.0 stays as a partial fill.
        w_.client().fetch_answers.push_back([]() -> xc::Order { throw xc::NetworkError("kucoin 503"); });
        ConsoleCapture console;
        auto result = send(buy_);
        EXPECT_EQ(result, (OneOrderResult{State::ORDERPARTIALLY, 1.0, 0.4, 0.0}));
        EXPECT_EQ(logs.lines().back(), "ERROR got exception fetching order - no problem, only info");
    }
    // A second answer without a value it is read for ends the second look with a log record; the
    // values read before stay.
    {
        struct Case {
            std::string name;
            xc::Order second;
            OneOrderResult result;
        };
        // The cases show the reading order amount, filled, price: without amount nothing of the
        // second answer is kept; without filled the new amount 3.0 is kept; without price both
        // amounts are kept and the order counts as filled with price 0.0.
        const std::vector<Case> cases = {
            {"no filled", order_answer("22", "open", 3.0, std::nullopt), {State::ORDERPARTIALLY, 3.0, 0.4, 0.0}},
            {"no amount", order_answer("22", "closed", std::nullopt, 1.0), {State::ORDERPARTIALLY, 1.0, 0.4, 0.0}},
            {"no price", order_answer("22", "closed", 1.0, 1.0, std::nullopt), {State::ORDERFILLED, 1.0, 1.0, 0.0}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            LogCapture logs;
            w_.client().create_answers.push_back([] { return order_answer("22", "open", 1.0, 0.4); });
            w_.client().fetch_answers.push_back([&] { return c.second; });
            ConsoleCapture console;
            EXPECT_EQ(send(buy_), c.result);
            auto lines = logs.lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR got exception fetching order - no problem, only info"),
                      1);
            EXPECT_EQ(lines.back(), "ERROR got exception fetching order - no problem, only info");
        }
    }
    // The wait time is read first; a bad one fails before anything is sent.
    for (std::string bad : {"ten", "1.5", ""}) {
        SCOPED_TRACE(bad);
        w_.exchange->config["waittime"] = bad;
        w_.client().calls.clear();
        ConsoleCapture console;
        EXPECT_THROW(send(buy_), ParseError);
        EXPECT_EQ(console.text(), "");
        EXPECT_TRUE(w_.client().calls.empty());
    }
    w_.exchange->config.erase("waittime");
    // A missing waittime throws std::out_of_range instead.
    EXPECT_THROW(send(buy_), std::out_of_range);
}

}  // namespace
}  // namespace vt
