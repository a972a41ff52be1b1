// The remote trading commands against the fake exchange and the fake Bot API, in live and in
// paper mode: /buy, /sell and /sellmarket with fills, pending and partial orders, refusals,
// insufficient funds and bad input, and on paper booked into the run's own account; /delorder; the buy and sell pauses; the stop-loss settings.
#include <string>
#include <vector>

#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/tests/remote_test_support.hpp"

namespace vt::testing {
namespace {

using VtbotRemoteTrade = RemoteTest;

// ---------------------------------------------------------------------------------------------
// /buy

TEST_F(VtbotRemoteTrade, BuyMalformedCommandsOnlyWarn) {
    // Live mode, and no balances are set on the fake exchange, so any order that got through would
    // show up in the requests checked at the end.
    build(true);
    const std::string head = live + "  -  [WARN]\n";
    const std::string usage =
        "Usage: '/buy &lt;pairname&gt; &lt;amount&gt; market' or '/buy &lt;pairname&gt; &lt;amount&gt; limit "
        "&lt;price&gt;'.";
    // The command is case-sensitive about the order type: 'Market' is refused. The user's text is
    // HTML-escaped in the notice, so '<i>' comes back as '&lt;i&gt;'.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ETH/BTC", "0.5"}, usage},
        {{"ETH/BTC", "0.5", "Market"}, "Buys must be 'market' or 'limit', not 'Market'!\nUse '/help buy' for more infos."},
        {{"ETH/BTC", "0.5", "<i>"}, "Buys must be 'market' or 'limit', not '&lt;i&gt;'!\nUse '/help buy' for more infos."},
        {{"ETH/BTC", "0.5", "limit"}, "Need a limit price for buying!\nUse '/help buy' for more infos."},
    };
    // Each case starts from an empty outbox, so every malformed call must produce exactly one
    // warning notice and nothing else.
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_buy, args);
        // Streaming the argument count identifies which case failed, because the notice alone does
        // not show it.
        EXPECT_EQ(world.notices(), std::vector<std::string>{head + text}) << args.size();
    }
    // None of the malformed calls may produce a request of any kind, not only an order.
    EXPECT_TRUE(world.exchange.requests().empty());
}

// The BTC balance of 1.0 covers 0.5 ETH at the ETH/BTC prices of about 0.05, so the market buy is
// filled whole.
TEST_F(VtbotRemoteTrade, BuyAtMarketIsFilledAndRefreshesTheBalances) {
    world.exchange.set_balance("BTC", 1.0);
    build(true);
    // The pair is given in lower case and is expected on the exchange as ETH/BTC. The words after
    // 'market' ('0.01', 'more') have no effect, since the order amount stays 0.5.
    std::string console = call(&VTBot::remote_buy, {"eth/btc", "0.5", "market", "0.01", "more"});

    auto orders = world.exchange.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].symbol, "ETH/BTC");
    EXPECT_EQ(orders[0].side, "buy");
    EXPECT_EQ(orders[0].type, "market");
    EXPECT_EQ(orders[0].amount, 0.5);
    // Two notices in order: one before the order is sent, and the fill report 'bought <filled>
    // from <requested>'.
    EXPECT_EQ(world.notices(), (std::vector<std::string>{live + "  -  sending market buy order for 0.5 ETH/BTC ...",
                                                         live + "  -  [MONEY]\nbought 0.5 from 0.5 ETH/BTC"}));
    EXPECT_NE(console.find("\n-  sending MARKET buy order for 0.5 ETH/BTC ...\n   filled: 0.5\n"), std::string::npos)
        << console;
    // After the fill, the command refreshes the balances and then the prices from the exchange, in
    // that order.
    EXPECT_NE(console.find("\nGetting balances from exchange ...\nGetting prices from exchange ...\n"), std::string::npos);
    EXPECT_NE(logtext().find("INFO: buying 0.5 ETH/BTC via MARKET order for price 0.0499 ...\n"), std::string::npos);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.5);  // from the exchange's balances
}

TEST_F(VtbotRemoteTrade, BuyOutcomesPendingPartialAndFittedFill) {
    world.exchange.set_balance("BTC", 1.0);
    world.exchange.set_balance("USDT", 1000.0);
    build(true);

    // A BTC value on a BTC pair: coins = value / bid (not / limit price); the order rests.
    world.exchange.set_fill(FakeExchange::Fill::Open);
    // 'B0.01' is a value in BTC. 0.01 / bid 0.0499 gives 0.20040080160320642 coins, which the
    // console shows unrounded before the order is fitted.
    std::string console = call(&VTBot::remote_buy, {"ETH/BTC", "B0.01", "limit", "0.04"});
    EXPECT_NE(console.find("\n- sending LIMIT buy order for 0.20040080160320642 ETH/BTC at price 0.04 ...\n"),
              std::string::npos)
        << console;
    // Index 1 is the second notice. The first one is the 'sending' notice.
    EXPECT_EQ(world.notices().at(1), live + "  -  [MONEY]\nETH/BTC not bought - created pending order");
    ASSERT_EQ(world.exchange.orders().size(), 1u);
    EXPECT_EQ(world.exchange.orders()[0].price, 0.04);
    EXPECT_EQ(world.exchange.orders()[0].amount, 0.2004);  // fitted to the lot step 0.0001

    world.telegram.clear_sent();
    // With a partial fill of half, 0.5 requested yields 0.25 filled, reported as 'yet bought 0.25
    // from 0.5'.
    world.exchange.set_fill(FakeExchange::Fill::Partial, 0.5);
    call(&VTBot::remote_buy, {"ETH/BTC", "0.5", "limit", "0.04"});
    EXPECT_EQ(world.notices().at(1), live + "  -  [MONEY]\nyet bought 0.25 from 0.5 ETH/BTC - partial fill");

    // A USDT value: 100 / 1500 coins, cut to the lot step by the client and filled whole.
    world.telegram.clear_sent();
    // The '$' prefix requires a USDT pair. The notice shows the requested 0.06666666666666667 and
    // the filled 0.0666 side by side.
    call(&VTBot::remote_buy, {"ETH/USDT", "$100", "market"});
    EXPECT_EQ(world.notices(),
              (std::vector<std::string>{live + "  -  sending market buy order for 0.06666666666666667 ETH/USDT ...",
                                        live + "  -  [MONEY]\nbought 0.0666 from 0.06666666666666667 ETH/USDT"}));
}

// Only 0.01 BTC is held, so the 100 ETH case at about 0.05 BTC each (about 5 BTC) is refused by
// the exchange rather than by the bot.
TEST_F(VtbotRemoteTrade, BuyRefusalsPlaceNothing) {
    world.exchange.set_balance("BTC", 0.01);
    world.exchange.set_balance("USDT", 1000.0);
    build(true);
    const std::string head = live + "  -  [WARN]\n";
    // The generic failure notice for anything that throws while buying. It echoes the amount text
    // and the pair as given.
    auto failed = [&](const std::string& amount, const std::string& pair) {
        return head + "Something went wrong buying " + amount + " " + pair + " (see log for details)!";
    };
    // The amount echoes the raw text while it cannot be parsed ('abc', '$x<', escaped). Once it
    // has parsed, it is printed as a float ('100' becomes '100.0'). A bad limit price still shows
    // the parsed amount '0.5'.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ETH/BTC", "$10", "market"},
         head + "Buy value in $ with calculation of coin amount is only possible for coins to buy against usdt"},
        {{"ETH/USDT", "b0.1", "market"},
         head + "Buy value in b(tc) with calculation of coin amount is only possible for coins to buy against btc"},
        {{"XYZ/BTC", "1", "market"}, failed("1", "XYZ/BTC")},        // no such market
        {{"ETH/BTC", "abc", "market"}, failed("abc", "ETH/BTC")},    // no number
        {{"ETH/BTC", "0", "market"}, failed("0", "ETH/BTC")},        // not above 0
        {{"ETH/BTC", "-1", "market"}, failed("-1", "ETH/BTC")},
        {{"ETH/BTC", "nan", "market"}, failed("nan", "ETH/BTC")},
        {{"ETH/BTC", "inf", "market"}, failed("inf", "ETH/BTC")},
        {{"ETH/USDT", "$0", "market"}, failed("$0", "ETH/USDT")},
        {{"ETH/USDT", "$x<", "market"}, failed("$x&lt;", "ETH/USDT")},
        {{"ETH/BTC", "0.5", "limit", "abc"}, failed("0.5", "ETH/BTC")},  // limit price no number
        {{"ETH/BTC", "0.5", "limit", "-0.04"}, failed("0.5", "ETH/BTC")},
        {{"ETH/BTC", "0.5", "limit", "inf"}, failed("0.5", "ETH/BTC")},
        {{"ETH/BTC", "100", "market"}, failed("100.0", "ETH/BTC")},  // refused: insufficient funds
    };
    // Each case is checked on its own outbox. The amount argument is streamed so that a failure
    // names its case.
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        std::string console = call(&VTBot::remote_buy, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << args[1];
        // Only the thrown failures print an exception trace to the console. The two prefix-to-pair
        // mismatch warnings are returned as plain notices.
        if (text.find("went wrong") != std::string::npos) {
            // The console names the pair in upper case, so the expectation upper-cases the
            // argument ('XYZ/BTC' stays as is).
            EXPECT_NE(console.find("- exception buying " + to_upper(args[0]) + "\n"), std::string::npos) << console;
            EXPECT_NE(console.find("exception happened in line: "), std::string::npos);
        }
    }
    // Every case must end before an order is placed, including the one the exchange refuses for
    // lack of funds.
    EXPECT_TRUE(world.exchange.orders().empty());
    // The exchange's refusal of the 100 ETH buy reaches the log as this exception type name.
    EXPECT_NE(logtext().find("WARNING: vt::xc::InsufficientFunds\n"), std::string::npos);
}

// On paper a buy is booked into the run's own account at the ask (a limit buy only where its
// limit reaches the ask) and the figures are rebuilt from that account, never from the
// exchange's balances.
TEST_F(VtbotRemoteTrade, BuyInPaperModeBooksTheFillIntoTheRunsAccount) {
    // The exchange holds 1.0 BTC when the paper account is started, so the run starts with 1.0
    // BTC.
    world.exchange.set_balance("BTC", 1.0);
    build(false);
    start_account();
    world.exchange.set_balance("ETH", 7.0);  // the exchange account moves on; the run does not see it

    // A paper market buy: no fill mode is set on the fake exchange, and the booking comes from the
    // ask alone.
    std::string console = call(&VTBot::remote_buy, {"eth/btc", "0.5", "market"});
    EXPECT_NE(console.find("\n- [Paper Mode]  sending MARKET buy order for 0.5 ETH/BTC ...\n   filled: 0.5\n"),
              std::string::npos)
        << console;
    // Unlike live mode, the figures are refreshed from the paper account. Prices are still read
    // from the exchange.
    EXPECT_NE(console.find("\nTaking the balances of the paper account ...\nGetting prices from exchange ...\n"),
              std::string::npos);
    EXPECT_EQ(world.notices(), (std::vector<std::string>{paper + "  -  sending market buy order for 0.5 ETH/BTC ...",
                                                         paper + "  -  [MONEY]\nbought 0.5 from 0.5 ETH/BTC"}));
    EXPECT_TRUE(world.exchange.orders().empty());
    // Both counts are zero: on paper, nothing is posted and the exchange's accounts are never
    // read, which is why the 7.0 ETH set above stays unseen.
    EXPECT_EQ(requests("POST /api/v1/orders"), 0u);
    EXPECT_EQ(requests("GET /api/v1/accounts"), 0u);
    VTPair& eth = *bot->pairs.at("ETH/BTC");
    VTPair& btc = *bot->pairs.at("BTC/USDT");
    EXPECT_EQ(eth.getamount(), 0.5);
    // 1.0 - 0.5 * 0.0501 = 0.97495 BTC left. The expression is written in the same order as the
    // booking, because EXPECT_EQ compares doubles exactly.
    EXPECT_EQ(btc.getamount(), 1.0 - 0.5 * 0.0501);  // paid at the ask
    EXPECT_EQ(eth.getbuyprice(), 0.0501 * 30001.0);   // in USDT at the BTC mid price
    // The total is the BTC left times 30001, plus 0.5 ETH at the ETH/BTC mid (0.0499 + 0.0501) / 2
    // = 0.05 times 30001. That is 0.99995 * 30001 up to rounding.
    EXPECT_EQ(bot->balance_total, (1.0 - 0.5 * 0.0501) * 30001.0 + 0.5 * ((0.0499 + 0.0501) * 0.5 * 30001.0));
    // The booked fill is logged as JSON with the filled amount and the ask price.
    EXPECT_NE(logtext().find("INFO: {\"filled\":0.5,\"price\":0.0501}\n"), std::string::npos) << logtext();

    // A limit buy is booked only where the market reaches it, and then at the ask as a market
    // buy is; below the ask nothing is booked, nothing rests, and the account is as it was.
    world.telegram.clear_sent();
    // The balance report taken before the limit cases, used to prove that a refused limit leaves
    // the account exactly as it was.
    call(&VTBot::remote_balance, {});
    const std::vector<std::string> balance_before = world.notices();
    // The ask is 0.0501. 0.0500999 is just below it and refused, while 0.0501 itself and anything
    // higher are booked, always at the ask rather than at the limit.
    const std::vector<std::pair<std::string, std::vector<std::string>>> limits = {
        {"0.04", {paper + "  -  [WARN]\nETH/BTC not bought - the limit 0.04 is below the ask 0.0501: on paper a limit "
                          "order is booked only where the market reaches it, and no order rests"}},
        {"0.0500999", {paper + "  -  [WARN]\nETH/BTC not bought - the limit 0.0500999 is below the ask 0.0501: on "
                               "paper a limit order is booked only where the market reaches it, and no order rests"}},
        {"0.0501", {paper + "  -  sending limit buy order for 1.0 ETH/BTC ...", paper + "  -  [MONEY]\nbought 1.0 from 1.0 ETH/BTC"}},
        {"0.06", {paper + "  -  sending limit buy order for 1.0 ETH/BTC ...", paper + "  -  [MONEY]\nbought 1.0 from 1.0 ETH/BTC"}},
    };
    for (const auto& [limit, notices] : limits) {
        world.telegram.clear_sent();
        console = call(&VTBot::remote_buy, {"ETH/BTC", "1", "limit", limit});
        EXPECT_EQ(world.notices(), notices) << limit;
        // A single notice means refused. In that case the balances are not retaken, the ETH stays
        // at 0.5, and the /balance report is unchanged.
        if (notices.size() == 1) {
            EXPECT_EQ(console.find("Taking the balances"), std::string::npos) << limit;
            EXPECT_EQ(eth.getamount(), 0.5) << limit;
            world.telegram.clear_sent();
            call(&VTBot::remote_balance, {});
            EXPECT_EQ(world.notices(), balance_before) << limit;
        }
    }
    // 0.5 from the market buy, plus 1.0 for each of the two limits at or above the ask.
    EXPECT_EQ(eth.getamount(), 2.5);
    EXPECT_EQ(btc.getamount(), 1.0 - 0.5 * 0.0501 - 1.0 * 0.0501 - 1.0 * 0.0501);  // each at the ask
    EXPECT_NE(logtext().find("INFO: {\"filled\":1.0,\"price\":0.0501}\n"), std::string::npos) << logtext();

    // What the run cannot pay, and pairs that it does not trade, are refused and change nothing.
    const std::string head = paper + "  -  [WARN]\n";
    auto failed = [&](const std::string& amount, const std::string& pair) {
        return head + "Something went wrong buying " + amount + " " + pair + " (see log for details)!";
    };
    // The run holds about 0.92 BTC and no USDT. The ETH/USDT case shows the amount already worked
    // out from $100 / 1500, because it is refused only after conversion.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ETH/BTC", "100", "market"}, failed("100.0", "ETH/BTC")},                       // 5.01 BTC
        {{"BTC/USDT", "0.001", "market"}, failed("0.001", "BTC/USDT")},                   // no USDT
        {{"ETH/USDT", "$100", "market"}, failed("0.06666666666666667", "ETH/USDT")},      // not traded
        {{"LTC/BTC", "1", "limit", "0.002"}, failed("1.0", "LTC/BTC")},                   // blacklisted
    };
    // The pair is streamed to identify the failing case, since several cases share the same amount
    // text.
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_buy, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << args[0];
    }
    EXPECT_EQ(eth.getamount(), 2.5);
    EXPECT_EQ(btc.getamount(), 1.0 - 0.5 * 0.0501 - 1.0 * 0.0501 - 1.0 * 0.0501);
    // The run holds no USDT, which is why the BTC/USDT buy above cannot be paid.
    EXPECT_EQ(bot->balance_usdt, 0.0);
    // The held amount is formatted from the account itself, so the expected text matches however
    // the double prints.
    EXPECT_NE(logtext().find(format("WARNING: insufficient funds on paper: the buy order of ETH/BTC needs 5.01 BTC, the "
                                    "run holds {} BTC\n",
                                    btc.getamount())),
              std::string::npos)
        << logtext();
    EXPECT_NE(logtext().find("WARNING: ETH/USDT is not among the traded pairs: a paper order is booked only on them\n"),
              std::string::npos);
    // Even the refused paper buys make neither an order request nor an account read.
    EXPECT_EQ(requests("POST /api/v1/orders") + requests("GET /api/v1/accounts"), 0u);
}

// ---------------------------------------------------------------------------------------------
// /sell

TEST_F(VtbotRemoteTrade, SellShareOfTheFreeAmountAtMarket) {
    // 3.0 ETH on the exchange, so '50%' works out to 1.5.
    world.exchange.set_balance("ETH", 3.0);
    build(true);
    // The trailing '0.05' after 'market' has no effect on the order: its amount is the share of
    // the free ETH.
    std::string console = call(&VTBot::remote_sell, {"eth/btc", "50%", "market", "0.05"});
    auto orders = world.exchange.orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].side, "sell");
    EXPECT_EQ(orders[0].amount, 1.5);
    EXPECT_EQ(world.notices(), (std::vector<std::string>{live + "  -  sending market sell order for 1.5 ETH/BTC ...",
                                                         live + "  -  [MONEY]\nsold 1.5 from 1.5 ETH"}));
    // The console reports the free amount read and the amount to sell, then the order line.
    EXPECT_NE(console.find("\nHaving 3.0 ETH for selling\nTying to sell 1.5 ETH\n\n-  sending MARKET sell order for "
                           "1.5 ETH/BTC ...\n"),
              std::string::npos)
        << console;
    EXPECT_NE(logtext().find("INFO: selling 1.5 ETH/BTC via MARKET order for price 0.0501 ...\n"), std::string::npos);
    // 3.0 - 1.5, read back from the exchange's balances after the sale.
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 1.5);
}

TEST_F(VtbotRemoteTrade, SellLimitOrderRestsAndRefusalsWarn) {
    world.exchange.set_balance("ETH", 3.0);
    build(true);
    world.exchange.set_fill(FakeExchange::Fill::Open);
    // The trailing 'x' after the limit price has no effect. With the Open fill mode the sell order
    // rests at 0.06.
    call(&VTBot::remote_sell, {"ETH/BTC", "1", "limit", "0.06", "x"});
    EXPECT_EQ(world.notices(), (std::vector<std::string>{live + "  -  sending limit sell order for 1.0 ETH/BTC ...",
                                                         live + "  -  [MONEY]\nETH not sold - created pending order"}));
    ASSERT_EQ(world.exchange.orders().size(), 1u);
    EXPECT_EQ(world.exchange.orders()[0].price, 0.06);

    const std::string head = live + "  -  [WARN]\n";
    const std::string insufficient =
        head + "Error 'InsufficientFunds' - you wanted to sell more than you currently have as free coin amount!";
    auto failed = [&](const std::string& amount, const std::string& coin, const std::string& pair) {
        return head + "Something went wrong selling " + amount + " " + coin + " as " + pair + " (see log for details)!";
    };
    // With 1 ETH locked in the resting order, 2 of the 3 are free. The share cases are measured
    // against that free amount.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"ETH/BTC", "0.5"}, head + "Usage: '/sell &lt;pairname&gt; &lt;amount&gt; market' or '/sell &lt;pairname&gt; "
                                    "&lt;amount&gt; limit &lt;price&gt;'."},
        {{"ETH/BTC", "0.5", "Market"}, head + "Sells must be 'market' or 'limit', not 'Market'!\nUse '/help sell' for more infos."},
        {{"ETH/BTC", "0.5", "limit"}, head + "Need a limit price for selling!\nUse '/help sell' for more infos."},
        {{"ETH/BTC", "5", "market"}, insufficient},                    // 2 free after the resting order
        // A share above 100 % is more than the free amount: refused before the exchange.
        {{"ETH/BTC", "150%", "market"}, insufficient},
        {{"ETH/BTC", "100.5%", "limit", "0.06"}, insufficient},
        {{"ETH/BTC", "1e9%", "market"}, insufficient},
        {{"ETH/BTC", "0%", "market"}, failed("0%", "ETH", "ETH/BTC")},
        {{"ETH/BTC", "nan%", "market"}, failed("nan%", "ETH", "ETH/BTC")},
        {{"ETH/BTC", "inf%", "market"}, failed("inf%", "ETH", "ETH/BTC")},
        {{"ETH/BTC", "x%", "market"}, failed("x%", "ETH", "ETH/BTC")},
        {{"ETH/BTC", "-1", "market"}, failed("-1", "ETH", "ETH/BTC")},
        {{"ETH/BTC", "1", "limit", "0"}, failed("1.0", "ETH", "ETH/BTC")},
        {{"XYZ/BTC", "1", "market"}, failed("1", "XYZ", "XYZ/BTC")},   // a coin the account lacks
        {{"ETH/EUR", "1", "market"}, failed("1", "ETH/EUR", "ETH/EUR")},
    };
    // The amount argument is streamed to identify the case.
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_sell, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << args[1];
    }
    // Only the first resting order exists after all the refused cases.
    EXPECT_EQ(world.exchange.orders().size(), 1u);
}

// On paper a sale is booked into the run's own account at the bid (a limit sale only where its
// limit reaches the bid); more than the run holds is refused as the exchange refuses it, 100 %
// takes the whole holding.
TEST_F(VtbotRemoteTrade, SellInPaperModeBooksTheSaleIntoTheRunsAccount) {
    // The ETH held is 3.8189 when the paper account starts. The later rise to 10.0 on the exchange
    // is unseen by the run.
    world.exchange.set_balance("ETH", 3.8189);  // 100 % of it works out a hair above it
    world.exchange.set_balance("XRP", 1000.0);
    world.exchange.set_balance("LTC", 5.0);  // blacklisted: not traded
    build(false);
    start_account();
    world.exchange.set_balance("ETH", 10.0);
    VTPair& eth = *bot->pairs.at("ETH/BTC");
    VTPair& btc = *bot->pairs.at("BTC/USDT");
    // No BTC was set on the exchange, so every BTC later held comes from the paper sales.
    EXPECT_EQ(btc.getamount(), 0.0);  // the account holds no BTC

    // XRP/BTC sells 400 of the 1000 XRP held, at the bid 0.0000199.
    std::string console = call(&VTBot::remote_sell, {"XRP/BTC", "400", "market"});
    EXPECT_NE(console.find("\nHaving 1000.0 XRP for selling\nTying to sell 400.0 XRP\n\n- [Paper Mode]  sending "
                           "MARKET sell order for 400.0 XRP/BTC ...\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(world.notices(), (std::vector<std::string>{paper + "  -  sending market sell order for 400.0 XRP/BTC ...",
                                                         paper + "  -  [MONEY]\nsold 400.0 from 400.0 XRP"}));
    // 1000 - 400 XRP left.
    EXPECT_EQ(bot->pairs.at("XRP/BTC")->getamount(), 600.0);
    // 400 * 0.0000199 = 0.00796 BTC credited from the bid.
    EXPECT_EQ(btc.getamount(), 400.0 * 0.0000199);  // at the bid

    const std::string head = paper + "  -  [WARN]\n";
    const std::string insufficient =
        head + "Error 'InsufficientFunds' - you wanted to sell more than you currently have as free coin amount!";
    // The cases run in order and depend on each other: the 100 % limit sale at the bid empties the
    // ETH, so the later 0.1 sale finds nothing left.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"ETH/BTC", "5", "market"}, {insufficient}},
        // A limit sale above the bid books nothing and rests nowhere; at or below it, it is sold
        // at the bid.
        {{"ETH/BTC", "100%", "limit", "0.06"},
         {paper + "  -  [WARN]\nETH not sold - the limit 0.06 is above the bid 0.0499: on paper a limit order is "
                  "booked only where the market reaches it, and no order rests"}},
        {{"ETH/BTC", "100%", "limit", "0.0499"},
         {paper + "  -  sending limit sell order for 3.8189000000000006 ETH/BTC ...",
          paper + "  -  [MONEY]\nsold 3.8189000000000006 from 3.8189000000000006 ETH"}},
        {{"ETH/BTC", "0.1", "market"}, {insufficient}},  // nothing left
        {{"LTC/BTC", "1", "market"}, {head + "Something went wrong selling 1.0 LTC as LTC/BTC (see log for details)!"}},
    };
    // Each case is checked on its own outbox, labelled by its pair and amount.
    for (const auto& [args, notices] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_sell, args);
        EXPECT_EQ(world.notices(), notices) << args[0] << " " << args[1];
    }
    // The 100 % sale empties the holding even though its amount prints as 3.8189000000000006.
    EXPECT_EQ(eth.getamount(), 0.0);
    // The credit uses the 3.8189 held rather than the printed 3.8189000000000006, at the bid
    // 0.0499.
    EXPECT_EQ(btc.getamount(), 400.0 * 0.0000199 + 3.8189 * 0.0499);
    // No paper sale and no refusal reaches the exchange's order or account endpoints.
    EXPECT_EQ(requests("POST /api/v1/orders") + requests("GET /api/v1/accounts"), 0u);
    EXPECT_TRUE(world.exchange.orders().empty());
}

TEST_F(VtbotRemoteTrade, SellWithoutBalancesFromTheExchange) {
    world.exchange.set_balance("ETH", 3.0);
    build(true);
    // The exchange sends no balances: the refresh's own warning, then the failure.
    world.exchange.fail_next("/api/v1/accounts", 500, "500000", "down", 20);
    // The amount '1' is echoed raw in the failure notice, since the sale stops before it is parsed
    // into a float.
    call(&VTBot::remote_sell, {"ETH/BTC", "1", "market"});
    EXPECT_EQ(world.notices(),
              (std::vector<std::string>{
                  live + "  -  [WARN]\nExchange didn't send the coin balances,\nkeeping old data as guess",
                  live + "  -  [WARN]\nSomething went wrong selling 1 ETH as ETH/BTC (see log for details)!"}));
    // Without balances, no sell order is placed.
    EXPECT_TRUE(world.exchange.orders().empty());
}

// ---------------------------------------------------------------------------------------------
// /sellmarket

TEST_F(VtbotRemoteTrade, SellMarketSellsEachCoinAndReportsEachFailure) {
    world.exchange.set_balance("ETH", 2.0);
    world.exchange.set_balance("XRP", 1000.0);
    world.exchange.set_balance("BTC", 0.0);
    world.exchange.set_balance("USDT", 50.0);
    build(true);
    // Six arguments: a coin name, an unknown coin, a pair given in full, a zero balance, the quote
    // currency, and a repeat of ETH. They are handled left to right, each with its own notice.
    std::string console = call(&VTBot::remote_sellmarket, {"eth", "ada", "XRP/btc", "btc", "usdt", "eth"});

    auto orders = world.exchange.orders();
    // Only ETH and XRP produce orders. Each sells the whole balance read from the exchange.
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].symbol, "ETH/BTC");
    EXPECT_EQ(orders[0].amount, 2.0);
    EXPECT_EQ(orders[1].symbol, "XRP/BTC");
    EXPECT_EQ(orders[1].amount, 1000.0);
    const std::string warn = live + "  -  [WARN]\n";
    EXPECT_EQ(world.notices(),
              (std::vector<std::string>{
                  live + "  -  sending MARKET sell order for 2.0 ETH/BTC ...",
                  live + "  -  [MONEY]\nsold 2.0 from 2.0 ETH/BTC",
                  warn + "Coin ADA (ADA/BTC) not found in balances from exchange - skipping coin",
                  live + "  -  sending MARKET sell order for 1000.0 XRP/BTC ...",
                  live + "  -  [MONEY]\nsold 1000.0 from 1000.0 XRP/BTC",
                  warn + "Balance of coin BTC is zero - skipping coin",
                  warn + "Something went wrong selling 50.0 USDT as USDT/BTC (see log for details)!",
                  // The second ETH is tried with the free amount read at the start: refused.
                  warn + "Something went wrong selling 2.0 ETH as ETH/BTC (see log for details)!",
              }));
    // USDT is paired with BTC as USDT/BTC, which the exchange rejects with a BadSymbol exception.
    EXPECT_NE(console.find("- exception selling 50.0 USDT as USDT/BTC\nvt::xc::BadSymbol\n"), std::string::npos) << console;
    EXPECT_NE(logtext().find("INFO: selling 2.0 ETH/BTC via market order ...\n"), std::string::npos);
    // Over the whole six-coin command, the accounts endpoint is read exactly twice.
    EXPECT_EQ(requests("GET /api/v1/accounts"), 2u);
    // The first ETH sale emptied the ETH balance, which is why the repeat fails.
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
}

TEST_F(VtbotRemoteTrade, SellMarketInPaperModeBooksEachSale) {
    world.exchange.set_balance("ETH", 2.0);
    world.exchange.set_balance("BTC", 0.5);
    build(false);
    start_account();
    // 'eth/usdt' is tried first and refused. The plain 'eth' that follows then sells the same 2.0
    // ETH through ETH/BTC.
    std::string console = call(&VTBot::remote_sellmarket, {"eth/usdt", "eth"});
    EXPECT_NE(console.find("\nTaking the balances of the paper account ...\n"), std::string::npos) << console;
    EXPECT_NE(console.find("\n- sending MARKET sell order for 2.0 ETH/USDT ...\n"), std::string::npos);
    EXPECT_EQ(world.notices(),
              (std::vector<std::string>{
                  // The run holds its ETH in ETH/BTC: a sale for USDT cannot be booked.
                  paper + "  -  [WARN]\nSomething went wrong selling 2.0 ETH as ETH/USDT (see log for details)!",
                  paper + "  -  sending MARKET sell order for 2.0 ETH/BTC ...",
                  paper + "  -  [MONEY]\nsold 2.0 from 2.0 ETH/BTC"}));
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
    // 0.5 BTC held plus 2.0 * bid 0.0499 = 0.5998 BTC.
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.5 + 2.0 * 0.0499);  // at the bid

    world.telegram.clear_sent();
    // BTC is sold through BTC/USDT. ETH has been zero since the first call, so it is skipped.
    call(&VTBot::remote_sellmarket, {"btc", "eth"});
    EXPECT_EQ(world.notices(),
              (std::vector<std::string>{paper + "  -  sending MARKET sell order for 0.5998 BTC/USDT ...",
                                        paper + "  -  [MONEY]\nsold 0.5998 from 0.5998 BTC/USDT",
                                        paper + "  -  [WARN]\nBalance of coin ETH is zero - skipping coin"}));
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.0);
    // 0.5998 BTC at the BTC/USDT bid 30000 gives 17994 USDT.
    EXPECT_EQ(bot->balance_usdt, (0.5 + 2.0 * 0.0499) * 30000.0);
    // With all coins sold, USDT is the whole of the total.
    EXPECT_EQ(bot->balance_total, bot->balance_usdt);
    EXPECT_TRUE(world.exchange.orders().empty());
    // Neither call reads the exchange's accounts.
    EXPECT_EQ(requests("GET /api/v1/accounts"), 0u);
}

// ---------------------------------------------------------------------------------------------
// /delorder

TEST_F(VtbotRemoteTrade, DeleteOrder) {
    world.exchange.set_balance("BTC", 1.0);
    build(true);
    // The buy below rests on the exchange, which gives an order id to cancel.
    world.exchange.set_fill(FakeExchange::Fill::Open);
    call(&VTBot::remote_buy, {"ETH/BTC", "1", "limit", "0.04"});
    const std::string id = world.exchange.orders().at(0).id;
    world.telegram.clear_sent();
    // Clearing the requests means that only the /delorder calls are counted below.
    world.exchange.clear_requests();

    const std::string usage = live + "  -  [WARN]\nUsage: /delorder &lt;orderid&gt; &lt;pairname&gt;";
    // One argument and three arguments both get the usage notice: exactly two are required.
    for (const auto& args : std::vector<std::vector<std::string>>{{id}, {id, "eth/btc", "now"}}) {
        world.telegram.clear_sent();
        call(&VTBot::remote_delorder, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{usage});
    }
    EXPECT_TRUE(world.exchange.requests().empty());

    // Ids that the exchange does not know or that are not of its form: the error notice; a
    // malformed id or pair never reaches the exchange.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"65a1ffffffffffffffffffff", "ETH/BTC"}, {"5f3a9c<b>", "eth/btc"}, {id, "ETH/BTC/../x"}};
    // Only the first id has the exchange's form and reaches it as a DELETE. The markup id and the
    // path-like pair are rejected before any request.
    for (const auto& [badid, pair] : bad) {
        world.telegram.clear_sent();
        call(&VTBot::remote_delorder, {badid, pair});
        // The bad id is HTML-escaped in the notice, the same way the fixture's notices are.
        EXPECT_EQ(world.notices(), std::vector<std::string>{live + "  -  [WARN]\nThere was an error cancelling order '" +
                                                            telegram::html_escape(badid) +
                                                            "' - check log for more info"});
    }
    // The one DELETE comes from the well-formed but unknown id.
    EXPECT_EQ(requests("DELETE"), 1u);

    world.telegram.clear_sent();
    // The pair may be given in lower case. The resting order's status becomes 'canceled' on the
    // exchange.
    call(&VTBot::remote_delorder, {id, "eth/btc"});
    EXPECT_EQ(world.notices(), std::vector<std::string>{live + "  -  [INFO]\nOrder '" + id + "' was cancelled."});
    EXPECT_EQ(world.exchange.orders().at(0).status, "canceled");
}

// ---------------------------------------------------------------------------------------------
// /dontbuy and /dontsell

TEST_F(VtbotRemoteTrade, PausesSetReplaceAndLift) {
    // Paper mode, with no balances. The pause commands change only the bot's timestamps.
    build(false);
    const std::string info = paper + "  -   [INFO]\n";
    const std::string warn = paper + "  -  [WARN]\n";
    const std::string usage = warn + "Usage: /dontbuy &lt;number&gt;h, e.g. /dontbuy 6h";
    auto bad = [&](const std::string& word) { return warn + "'" + word + " is no correct duration, e.g. 1h or 12h"; };
    // t also counts the fake clock's advance since the start, so every expected pause is built
    // from it rather than from the start time.
    const double t = clock.now();  // kStart and the client's pacing since
    struct Case {
        std::string word;
        double ts;  // the buy pause afterwards
        std::string notice;
    };
    // Dates by hand: kStart is 2023-11-18 15:30:07 UTC.
    const std::vector<Case> cases = {
        {"off", -1, info + "Buying allowed again"},
        {"2H", t + 7200, info + "Buying temporarily disabled until 20231118_17:30:07"},
        {"OFF", t + 7200, usage},
        {"Off", t + 7200, usage},
        {"1m0m", t + 600, info + "Buying temporarily disabled until 20231118_15:40:07"},
        {"5d", t + 600, usage},
        {"12", t + 600, usage},
        {"1h30m", t + 600, bad("1h30m")},
        {"3hm", t + 600, bad("3hm")},
        {"1.5H", t + 600, bad("1.5h")},
        {"h", t + 600, bad("h")},
        {"+1h", t + 3600, info + "Buying temporarily disabled until 20231118_16:30:07"},
        {"99999999999h", t + 3600, bad("99999999999h")},  // beyond the year 9999
        {"99999999999999999999h", t + 3600, bad("99999999999999999999h")},
        {"-2h", t - 7200, info + "Buying temporarily disabled until 20231118_13:30:07"},
        {"off", -1, info + "Buying allowed again"},
    };
    for (const Case& c : cases) {
        world.telegram.clear_sent();
        // The second argument 'please' has no effect on any case.
        call(&VTBot::remote_dontbuy, {c.word, "please"});
        EXPECT_EQ(world.notices(), std::vector<std::string>{c.notice}) << c.word;
        // -1 means no pause. A refused word leaves the previous timestamp in place, as in the
        // cases after '2H'.
        EXPECT_EQ(bot->dontbuy_ts, c.ts) << c.word;
    }
    // None of the /dontbuy calls touches the sell pause.
    EXPECT_EQ(bot->dontsell_ts, -1);

    world.telegram.clear_sent();
    // 6h from t gives t + 21600, shown as 21:30:07.
    call(&VTBot::remote_dontsell, {"6h"});
    EXPECT_EQ(bot->dontsell_ts, t + 6 * 3600);
    EXPECT_EQ(world.notices(), std::vector<std::string>{info + "Selling temporarily disabled until 20231118_21:30:07\n"
                                                               "(Don't forget to adapt stop loss also;\n"
                                                               "/dontsell stops the strategy only!)"});
    world.telegram.clear_sent();
    // A word that is not a duration gets the /dontsell usage, not the 'no correct duration'
    // warning.
    call(&VTBot::remote_dontsell, {"x"});
    EXPECT_EQ(world.notices(), std::vector<std::string>{warn + "Usage: /dontsell &lt;number&gt;h, e.g. /dontsell 6h"});
}

// ---------------------------------------------------------------------------------------------
// /stoploss

TEST_F(VtbotRemoteTrade, StopLossSettingsInTheConfigurationAndTheStrategy) {
    build(false);
    // A fixed next-check time, so that the status text in the notices is predictable.
    bot->mydate_sloss = "20231118_16:00:45";
    const std::string head = paper + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     PAPER</pre>\n\n<pre>Remote Control: "
                                     "ON</pre>\n\n<pre>Stop Loss Settings</pre>";
    const std::string on = head + "\n<pre>- Checking for SL: ON</pre>\n<pre>- Check every:  1h</pre>\n<pre>  Next check:  "
                                  " 20231118_16:00:45</pre>";
    const std::string warn = paper + "  -   [WARN]\n";
    const std::string nonumber = warn + "Second parameter is sl_loss: expecting a number (maybe with an ending % character).";
    struct Case {
        std::vector<std::string> args;
        std::string usage, useatr, loss;  // the configuration section afterwards
        std::string notice;
    };
    // The cases run in order, each starting from the state the previous one left. A trailing '%'
    // selects percent (sl_useatr no), a bare number selects atr, and a level given with 'no' is
    // not stored.
    const std::vector<Case> cases = {
        {{"yes", "-5%"}, "yes", "no", "-5.0", on + "\n<pre>- SL distance in percent</pre>\n<pre>- SL distance: -5.0%</pre>"},
        {{"no", "-7%"}, "no", "no", "-5.0", head + "\n<pre>- Checking for stop loss: OFF</pre>"},
        {{"on", "-2", "extra"}, "yes", "yes", "-2.0", on + "\n<pre>- SL distance in atr</pre>\n<pre>- SL distance: -2.0 atr</pre>"},
        {{"off"}, "no", "yes", "-2.0", head + "\n<pre>- Checking for stop loss: OFF</pre>"},
        {{"yes"}, "yes", "yes", "-2.0", on + "\n<pre>- SL distance in atr</pre>\n<pre>- SL distance: -2.0 atr</pre>"},
        {{"yes", "-5%%"}, "yes", "no", "-5.0", on + "\n<pre>- SL distance in percent</pre>\n<pre>- SL distance: -5.0%</pre>"},
        {{"yes", "%-150%"}, "yes", "no", "-150.0", on + "\n<pre>- SL distance in percent</pre>\n<pre>- SL distance: -150.0%</pre>"},
        {{"yes", "0"}, "yes", "yes", "0.0", on + "\n<pre>- SL distance in atr</pre>\n<pre>- SL distance: 0.0 atr</pre>"},
        {{"no"}, "no", "yes", "0.0", head + "\n<pre>- Checking for stop loss: OFF</pre>"},
        // Refused levels leave the check switched on with its former unit and level.
        {{"yes", "3"}, "yes", "yes", "0.0", warn + "Your sl_loss (3.0) > 0 - sl_loss must be a negative number!"},
        {{"yes", "nan"}, "yes", "yes", "0.0", nonumber},
        {{"yes", "-inf%"}, "yes", "yes", "0.0", nonumber},
        {{"yes", "-5x"}, "yes", "yes", "0.0", nonumber},
        {{"YES", "-5%"}, "yes", "yes", "0.0", warn + "First parameter is sl_usage: expected 'yes' or 'no', got 'YES'"},
        {{"<no>"}, "yes", "yes", "0.0", warn + "First parameter is sl_usage: expected 'yes' or 'no', got '&lt;no&gt;'"},
    };
    // The same checks run after every case: the single notice, the three keys of the configuration
    // section, and the strategy's copy.
    for (const Case& c : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_stoploss, c.args);
        // A label of the first one or two arguments, printed with any failure.
        const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(world.notices(), std::vector<std::string>{c.notice}) << what;
        // The commands write into the fixture's own configuration object, which is the one the bot
        // was built from.
        const IniSection& section = config.at("teststrat");
        EXPECT_EQ(section.at("sl_usage"), c.usage) << what;
        EXPECT_EQ(section.at("sl_useatr"), c.useatr) << what;
        EXPECT_EQ(section.at("sl_loss"), c.loss) << what;
        // The strategy's own copy: texts for the switches, the level as a number (the file's
        // text until the first level is set).
        EXPECT_EQ(strat->config.at("sl_usage"), ConfigValue(c.usage)) << what;
        EXPECT_EQ(strat->config.at("sl_useatr"), ConfigValue(c.useatr)) << what;
        // The level is compared as a number, because the configuration holds it as text such as
        // '-5.0'.
        EXPECT_EQ(cfg_float(strat->config, "sl_loss"), parse_double(c.loss)) << what;
    }
    // After the last case, the strategy's level is held as a float rather than as text.
    EXPECT_TRUE(strat->config.at("sl_loss").is_number_float());
}

// The stop loss reads its candle count only when it runs: a count it cannot run with (the
// strategy's loader would end the bot, or the check would fail at every candle) keeps it off
// with a warning, and the configuration as it was. The bot keeps len_max 48 candles per pair.
TEST_F(VtbotRemoteTrade, StopLossStaysOffWhenItCannotRun) {
    const std::string warn = paper + "  -   [WARN]\nThe stop loss stays off: ";
    struct Case {
        std::string sl_candlecount;
        std::string notice;  // "" : switched on
    };
    const std::vector<Case> cases = {
        {"0", warn + "sl_candlecount is 0: the stop loss's mean of candle-to-candle changes needs 1 or more"},
        {"48", warn + "sl_candlecount is 48: the stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, "
                      "which holds 48 in the bot (its candle window, the look-back of len_max 48), so sl_candlecount "
                      "can be 47 at most"},
        {"47", ""},
    };
    // Each case builds a fresh bot, so the configuration starts again from sl_useatr no and
    // sl_loss -10.
    for (const Case& c : cases) {
        build(false, [&](IniData& ini) { ini["teststrat"]["sl_candlecount"] = c.sl_candlecount; });
        // With a refused candle count, nothing is written: sl_usage stays 'no' and sl_loss stays
        // '-10' in both copies.
        call(&VTBot::remote_stoploss, {"yes", "-5%"});
        const bool on = c.notice.empty();
        EXPECT_EQ(config.at("teststrat").at("sl_usage"), on ? "yes" : "no") << c.sl_candlecount;
        EXPECT_EQ(strat->config.at("sl_usage"), ConfigValue(on ? "yes" : "no")) << c.sl_candlecount;
        EXPECT_EQ(config.at("teststrat").at("sl_loss"), on ? "-5.0" : "-10") << c.sl_candlecount;
        // The accepted count 47 is not checked for a notice, only for the keys it sets.
        if (!on) {
            EXPECT_EQ(world.notices(), std::vector<std::string>{c.notice}) << c.sl_candlecount;
        }
        // Called after every case, before the next build.
        botmodule::reset_signals();
    }
}

}  // namespace
}  // namespace vt::testing
