// The remote report and control commands against the fake exchange and the fake Bot API:
// /status with its topics, /balance with its amount kinds, /orders, /price, /history over an
// equity CSV, /showlog with its escaping and the secrets mask, /info, /help, and /shutdown and
// /restart through the worker's command wait with their exit codes.
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/text/strings.hpp"
#include "vtbot/tests/remote_test_support.hpp"

namespace vt::testing {
namespace {

using VtbotRemoteReport = RemoteTest;

// ---------------------------------------------------------------------------------------------
// /status

TEST_F(VtbotRemoteReport, StatusWholeReportAndTopics) {
    build(false, [](IniData& c) {
        c["teststrat"]["sl_usage"] = "yes";
        c["teststrat"]["sl_useatr"] = "yes";
        c["teststrat"]["sl_loss"] = "-2.5";
    });
    const double now = clock.now();
    // The report rounds this to two decimals, so 1234.567 is shown as $1234.57 in the balance
    // block.
    bot->balance_total = 1234.567;
    bot->mydate_strat4buy = "20231118_16:00";
    bot->mydate_strat4sell = "20231118_17:00";
    bot->mydate_sloss = "20231118_16:00:45";
    bot->dontbuy_ts = now + 3 * 3600;  // paused until 18:30 (kStart is 15:30:07 UTC)
    bot->dontsell_ts = now - 10;       // passed, not yet put back by the worker

    // Every topic's reply begins with this head of trade mode and remote control state. The chosen
    // topic blocks follow it in the order balance, exchange, strategy, stop loss.
    const std::string head = paper + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     PAPER</pre>\n\n<pre>Remote Control: ON</pre>";
    const std::string balance = "\n\n<pre>Balance: $1234.57</pre>";
    const std::string exch = "\n\n<pre>Exchange: kucoin</pre>\n<pre>- Market: BTC</pre>\n<pre>- Max. Spread: 5.0%</pre>";
    // The buy check shows only its pause end, three hours after the start, because dontbuy_ts lies
    // in the future. The sell check's pause has already passed, so it shows mydate_strat4sell as
    // its next check instead.
    const std::string strategy =
        "\n\n<pre>Strategy: teststrat</pre>\n<pre>- Candle Length:    1h</pre>\n<pre>- Buy Check every:  1h</pre>\n"
        "<pre>  Disabled until:   20231118_18:30</pre>\n<pre>- Sell Check every: 1h</pre>\n"
        "<pre>  Next check:       20231118_17:00</pre>";
    // With sl_useatr on, the distance is labelled in atr and sl_loss is printed as written with
    // the unit atr. The next check is mydate_sloss with its seconds, as set above.
    const std::string sl = "\n\n<pre>Stop Loss Settings</pre>\n<pre>- Checking for SL: ON</pre>\n<pre>- Check every:  1h</pre>\n"
                           "<pre>  Next check:   20231118_16:00:45</pre>\n<pre>- SL distance in atr</pre>\n"
                           "<pre>- SL distance: -2.5 atr</pre>";
    const std::string all = head + balance + exch + strategy + sl;
    // No topic, or 'all', gives every block. 'balance', 'balx', 'exchange', 'stoploss' and the
    // other listed spellings each pick one block. 'stop', 's' and every upper-case word match
    // nothing and leave only the head.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, all},
        {{"all", "bal"}, all},
        {{"bal"}, head + balance},
        {{"balance"}, head + balance},
        {{"balx"}, head + balance},
        {{"exch"}, head + exch},
        {{"exchange"}, head + exch},
        {{"strat"}, head + strategy},
        {{"strategy"}, head + strategy},
        {{"sl"}, head + sl},
        {{"stopl"}, head + sl},
        {{"stoploss"}, head + sl},
        {{"stop"}, head},
        {{"s"}, head},
        {{"BAL"}, head},
        {{"ALL"}, head},
        {{"SL"}, head},
    };
    // Each case is measured alone: the sent messages are cleared first, and the first argument
    // labels a failing case.
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_status, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << (args.empty() ? "" : args[0]);
    }
    // No case made an exchange request, so the report is built from the bot's fields and the
    // configuration only.
    EXPECT_TRUE(world.exchange.requests().empty());
}

TEST_F(VtbotRemoteReport, StatusShowsTheConfigurationAsItStands) {
    build(false, [](IniData& c) {
        // 'Real' is shown upper-cased as REAL, and a remotecontrol value of '01' is shown as OFF.
        c["common"]["trademode"] = "Real";
        c["telegram"]["remotecontrol"] = "01";
        c["teststrat"]["sl_usage"] = "No";
    });
    bot->mydate_sloss = "20231118_16:00:45";
    const std::string head = paper + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     REAL</pre>\n\n<pre>Remote Control: OFF</pre>"
                                     "\n\n<pre>Stop Loss Settings</pre>";
    call(&VTBot::remote_status, {"sl"});
    // "No" is not "no": the check counts as on; the level -10 from the file is shown as written.
    EXPECT_EQ(world.notices().back(), head + "\n<pre>- Checking for SL: ON</pre>\n<pre>- Check every:  1h</pre>\n"
                                             "<pre>  Next check:   20231118_16:00:45</pre>\n"
                                             "<pre>- SL distance in percent</pre>\n<pre>- SL distance: -10%</pre>");
    // The configuration is read again on each call, so changing it after build changes the next
    // report.
    config["teststrat"]["sl_usage"] = "no";
    call(&VTBot::remote_status, {"stoploss"});
    EXPECT_EQ(world.notices().back(), head + "\n<pre>- Checking for stop loss: OFF</pre>");

    // A key missing from the configuration fails before anything is sent.
    config["exchange"].erase("maxspread");
    world.telegram.clear_sent();
    // The missing maxspread throws ConfigKeyError and no notice goes out. The balance topic needs
    // no exchange key and still reports.
    EXPECT_THROW(call(&VTBot::remote_status, {"exch"}), ConfigKeyError);
    EXPECT_TRUE(world.notices().empty());
    EXPECT_NO_THROW(call(&VTBot::remote_status, {"bal"}));
}

// ---------------------------------------------------------------------------------------------
// /balance

TEST_F(VtbotRemoteReport, BalanceListsTheCoinsAboveTheDustLimit) {
    // The free amount comes first and the locked one second. ETH thus holds 3 in total, 2 free and
    // 1 locked, as the free and locked cases below show.
    world.exchange.set_balance("USDT", 500.0);
    world.exchange.set_balance("ETH", 2.0, 1.0);   // partly locked
    world.exchange.set_balance("XRP", 0.0, 1000.0);  // wholly locked
    world.exchange.set_balance("LTC", 0.1);        // $6.0002: dust, but free
    build(true);
    // Mid prices: BTC 30001, ETH 0.05 BTC = $1500.05, XRP 0.00002 BTC = $0.60002, LTC $60.002.
    const std::string title = live + "  -   [MONEY]\n\n<pre>Current coins ({} amounts)</pre>\n";
    const std::string tail =
        "\n\n<pre>Account balance: $5606.17</pre>\n<pre>(locked or dust: $2100.07)</pre>"
        "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>";
    const std::string usdt = "\n<pre>    500.0000    USDT  ($500.00)</pre>";
    // The rows depend on the kind. 'free' shows 2 ETH and drops XRP, whose free amount is 0.
    // 'locked' drops USDT, which has nothing locked. The l/L mark follows the coin's lock state
    // whatever kind is shown, and LTC gets a row in no kind.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, format(title, "total") + usdt + "\n<pre>      3.0000l    ETH  ($4500.15)</pre>" +
                 "\n<pre>   1000.0000L    XRP  ($600.02)</pre>" + tail},
        {{"free"}, format(title, "free") + usdt + "\n<pre>      2.0000l    ETH  ($3000.10)</pre>" + tail},
        {{"locked", "x"}, format(title, "locked") + "\n<pre>      1.0000l    ETH  ($1500.05)</pre>" +
                              "\n<pre>   1000.0000L    XRP  ($600.02)</pre>" + tail},
    };
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        // remote_balance returns the console text, which carries the same totals on one line
        // whatever kind was asked for.
        std::string console = call(&VTBot::remote_balance, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << (args.empty() ? "" : args[0]);
        EXPECT_NE(console.find("Account balance: $5606.17 (locked or dust: $2100.07)\n"), std::string::npos);
    }
    // 'total', an unknown word and the capitalised 'Free' all fall back to the total report of the
    // first case.
    for (const std::string word : {"total", "Free", "xyz"}) {
        world.telegram.clear_sent();
        call(&VTBot::remote_balance, {word});
        EXPECT_EQ(world.notices(), std::vector<std::string>{cases[0].second}) << word;
    }
    // The refresh rebuilt the figures from the exchange.
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 2.0);
    // balance_total keeps the unrounded sum 5606.1702 behind the shown $5606.17.
    EXPECT_DOUBLE_EQ(bot->balance_total, 5606.1702);
}

// On paper /balance shows the run's own account: the free USDT and the coins as the run holds
// them (beside what the account held locked at the start), valued at the exchange's prices;
// what the exchange account holds meanwhile is not read. /status then shows that value.
TEST_F(VtbotRemoteReport, BalanceOnPaperShowsTheRunsAccount) {
    world.exchange.set_balance("USDT", 500.0);
    world.exchange.set_balance("ETH", 2.0, 1.0);  // partly locked at the start
    build(false);
    start_account();
    // The run's paper trades since the start (as the order execution books them): 1 ETH sold
    // for 200 USDT; the exchange account has changed on its own.
    bot->pairs.at("ETH/BTC")->setamount(1.0);
    bot->balance_usdt = 700.0;
    // These changes to the exchange account come after the start; the paper report must not pick
    // them up.
    world.exchange.set_balance("USDT", 5.0);
    world.exchange.set_balance("ETH", 9.0);

    const std::string title = paper + "  -   [MONEY]\n\n<pre>Current coins ({} amounts)</pre>\n";
    // 3700.10 is 700 USDT plus 2 ETH at 1500.05 each: the run's 1 ETH plus the 1 ETH locked at the
    // start. The locked part alone is 1500.05.
    const std::string tail =
        "\n\n<pre>Account balance: $3700.10</pre>\n<pre>(locked or dust: $1500.05)</pre>"
        "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>";
    // 'total' shows 2 ETH and 'free' shows only the run's 1 ETH. Both keep the l mark for the part
    // that was locked at the start.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"total", format(title, "total") + "\n<pre>    700.0000    USDT  ($700.00)</pre>" +
                      "\n<pre>      2.0000l    ETH  ($3000.10)</pre>" + tail},
        {"free", format(title, "free") + "\n<pre>    700.0000    USDT  ($700.00)</pre>" +
                     "\n<pre>      1.0000l    ETH  ($1500.05)</pre>" + tail},
    };
    for (const auto& [kind, text] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_balance, {kind});
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << kind;
    }
    // On paper no accounts request is made, and the report leaves the run's amounts and USDT as
    // they were.
    EXPECT_EQ(requests("GET /api/v1/accounts"), 0u);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 1.0);
    EXPECT_EQ(bot->balance_usdt, 700.0);

    world.telegram.clear_sent();
    call(&VTBot::remote_status, {"bal"});
    EXPECT_EQ(world.notices(),
              std::vector<std::string>{paper + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     PAPER</pre>\n\n<pre>Remote "
                                               "Control: ON</pre>\n\n<pre>Balance: $3700.10</pre>"});
}

TEST_F(VtbotRemoteReport, BalanceWithoutBalancesOrWithoutATicker) {
    // No balances are set on the fake exchange, so the refresh warns. The old balance_total of 77
    // stands as the account balance, all of it counted as locked or dust.
    build(true);
    bot->balance_total = 77.0;
    call(&VTBot::remote_balance, {});
    EXPECT_EQ(world.notices(),
              (std::vector<std::string>{
                  live + "  -  [WARN]\nExchange didn't send the coin balances,\nkeeping old data as guess",
                  live + "  -   [MONEY]\n\n<pre>Current coins (total amounts)</pre>\n"
                         "\n<pre>    (No entries found with total amount above zero)</pre>"
                         "\n\n<pre>Account balance: $77.00</pre>\n<pre>(locked or dust: $77.00)</pre>"
                         "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>"}));

    world.exchange.set_balance("USDT", 20.0);
    world.exchange.set_balance("ETH", 2.0);
    // A ticker without bid and ask leaves ETH unpriced. It gets no row, adds nothing to the $20.00
    // balance, and is named in the closing line instead.
    world.exchange.set_ticker("ETH/BTC", std::nullopt, std::nullopt);
    world.telegram.clear_sent();
    std::string console = call(&VTBot::remote_balance, {"free"});
    EXPECT_EQ(world.notices(), std::vector<std::string>{
                                   live + "  -   [MONEY]\n\n<pre>Current coins (free amounts)</pre>\n"
                                          "\n<pre>     20.0000    USDT  ($20.00)</pre>"
                                          "\n\n<pre>Account balance: $20.00</pre>\n<pre>(locked or dust: $0.00)</pre>"
                                          "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>"
                                          "\n\n<pre>(Couldn't get ticker prices for ETH/BTC)</pre>"});
    // The console lists USDT with its price in BTC, 1/30001 ≈ 0.000033, and $1.00 in USDT.
    EXPECT_NE(console.find("\nCurrent Coins (<i>free</i> amounts):\n      USDT: price_btc 0.000033, price_usdt $1.00, "
                           "amount "),
              std::string::npos)
        << console;
}

TEST_F(VtbotRemoteReport, BalanceCountsAMissingAmountAsZero) {
    // The exchange sends ETH without its free amount and XRP without any amount: the refresh
    // warns about both, and the report counts the missing free ETH as 0 (all of it locked).
    build(true);
    // ETH lacks its 'available' entry and XRP has no amounts at all; the call must not throw for
    // either.
    const std::string accounts =
        R"({"code":"200000","data":[{"currency":"USDT","balance":"500","available":"500","holds":"0"},)"
        R"({"currency":"ETH","balance":"3","holds":"3"},{"currency":"XRP"}]})";
    const std::string title = live + "  -   [MONEY]\n\n<pre>Current coins ({} amounts)</pre>\n";
    const std::string usdt = "\n<pre>    500.0000    USDT  ($500.00)</pre>";
    // With the free amount counted as 0, all 3 ETH are locked, so the row carries L and adds
    // $4500.15. The total is 500 + 4500.15 = 5000.15, and XRP never gets a row.
    const std::string eth = "\n<pre>      3.0000L    ETH  ($4500.15)</pre>";
    const std::string tail =
        "\n\n<pre>Account balance: $5000.15</pre>\n<pre>(locked or dust: $4500.15)</pre>"
        "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"total", format(title, "total") + usdt + eth + tail},
        {"free", format(title, "free") + usdt + tail},
        {"locked", format(title, "locked") + eth + tail},
    };
    for (const auto& [kind, text] : cases) {
        // The canned accounts reply is set before every call so that each refresh made by /balance
        // reads it.
        world.exchange.respond_next("/api/v1/accounts", 200, accounts);
        world.telegram.clear_sent();
        std::string console;
        EXPECT_NO_THROW(console = call(&VTBot::remote_balance, {kind})) << kind;
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << kind;
        EXPECT_NE(console.find("\nWarning - balance data of coin 'ETH' is missing entries\n"), std::string::npos)
            << console;
        EXPECT_NE(console.find("\nWarning - balance data of coin 'XRP' is missing entries\n"), std::string::npos);
    }
    // The same warning also reaches the log file, with the WARNING: prefix.
    EXPECT_NE(logtext().find("WARNING: Warning - balance data of coin 'ETH' is missing entries\n"), std::string::npos);

    // Without the USDT amounts nothing can be valued: the report warns and the run goes on.
    world.exchange.respond_next("/api/v1/accounts", 200,
                                R"({"code":"200000","data":[{"currency":"USDT","holds":"0"}]})");
    world.telegram.clear_sent();
    // Nothing is thrown: the failure becomes one warning notice plus a log line.
    EXPECT_NO_THROW(call(&VTBot::remote_balance, {}));
    EXPECT_EQ(world.notices(),
              std::vector<std::string>{live + "  -   [WARN]\nThe balances could not be read (see log for details)"});
    EXPECT_NE(logtext().find("couldn't refresh the balances for /balance"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// /orders

TEST_F(VtbotRemoteReport, OrdersOfAPairOrOfEveryMarketWithAWord) {
    world.exchange.set_balance("BTC", 1.0);
    world.exchange.set_balance("XRP", 500.0);
    // Fill::Open keeps the created orders open so that /orders has something to list.
    world.exchange.set_fill(FakeExchange::Fill::Open);
    build(true);
    // The orders are placed through the bot's own exchange client, so their ids and times come
    // from the fake exchange.
    bot->exchange->myexchange->createOrder("ETH/BTC", "limit", "buy", 1.0, 0.04);
    bot->exchange->myexchange->createOrder("XRP/BTC", "limit", "sell", 100.0, 0.00003);
    const auto orders = world.exchange.orders();
    ASSERT_EQ(orders.size(), 2u);
    // Clearing the requests here lets the count below include only the calls made by /orders.
    world.exchange.clear_requests();

    // The time is the client's date text of the order; only its form is checked here.
    auto shown = [&] {
        std::vector<std::string> out;
        for (const auto& n : world.notices())
            out.push_back(std::regex_replace(n, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"), "<time>"));
        return out;
    };
    // The patience notice comes only when a word without a slash makes the bot scan every market.
    // A full pair, known or not, is asked for directly.
    const std::string patience = live + "  -  [INFO]\nPlease be patient, this may take a little bit ...";
    const std::string eth = "\n<pre>ID: " + orders[0].id + "</pre>\n<pre>- Pair:     ETH/BTC</pre>\n<pre>- buy:      limit</pre>"
                            "\n<pre>- Price:    0.04</pre>\n<pre>- Amount:   1.0</pre>\n<pre>- Filled:   0.0</pre>"
                            "\n<pre>- Time:     <time></pre>\n";
    // The price 0.00003 is printed in short float form as 3e-05, while amounts keep one decimal.
    const std::string xrp = "\n<pre>ID: " + orders[1].id + "</pre>\n<pre>- Pair:     XRP/BTC</pre>\n<pre>- sell:     limit</pre>"
                            "\n<pre>- Price:    3e-05</pre>\n<pre>- Amount:   100.0</pre>\n<pre>- Filled:   0.0</pre>"
                            "\n<pre>- Time:     <time></pre>\n";

    // 'btc' matches both orders because both pairs quote in BTC. They are listed in market order,
    // ETH/BTC before XRP/BTC.
    call(&VTBot::remote_orders, {"btc"});
    EXPECT_EQ(shown(), (std::vector<std::string>{patience, live + "  -  [INFO]\n\nOpen Orders for 'btc'\n" + eth + xrp}));

    world.telegram.clear_sent();
    // Only the first word is used. ltc/btc is neither asked for nor reported, as the count of five
    // order requests shows.
    call(&VTBot::remote_orders, {"eth/btc", "ltc/btc"});
    EXPECT_EQ(shown(), std::vector<std::string>{live + "  -  [INFO]\n\nOpen Orders for 'eth/btc'\n" + eth});
    EXPECT_EQ(requests("GET /api/v1/orders"), 5u);  // BTC/USDT, ETH/BTC, XRP/BTC, LTC/BTC; then ETH/BTC

    // A market the exchange lacks gets no scan and no patience notice. The word is HTML-escaped in
    // every reply.
    const std::vector<std::pair<std::string, std::vector<std::string>>> none = {
        {"ltc", {patience, live + "  -  [INFO]\nNo open orders found for 'ltc'"}},
        {"XYZ/BTC", {live + "  -  [INFO]\nNo open orders found for 'XYZ/BTC'"}},  // no such market
        {"<b>", {patience, live + "  -  [INFO]\nNo open orders found for '&lt;b&gt;'"}},
    };
    for (const auto& [word, notices] : none) {
        world.telegram.clear_sent();
        call(&VTBot::remote_orders, {word});
        EXPECT_EQ(world.notices(), notices) << word;
    }
}

// ---------------------------------------------------------------------------------------------
// /price

TEST_F(VtbotRemoteReport, PriceOfAPair) {
    // A market quoted in USDC is added before build to show how quotes other than USDT are
    // printed.
    world.exchange.add_market({"BTC/USDC", 1e-6, 0.01});
    world.exchange.set_ticker("BTC/USDC", 30000.5, 30001.25);
    build(false);
    // Tickers set after build are read at call time; XRP/BTC gets an ask but no bid.
    world.exchange.set_ticker("XRP/BTC", std::nullopt, 0.0000201);
    world.exchange.set_ticker("LTC/BTC", 12.25, 12.5);
    const std::string info = paper + "  -  [INFO]\n";
    auto failed = [&](const std::string& pair) {
        return paper + "  -  [WARN]\n\nError getting price for '" + pair +
               "' - typing error?\nOr non existing coin pair on exchange?";
    };
    // USDT quotes print with $ and six decimals; other quotes print with eight decimals and the
    // lower-case quote name. The pair is shown upper-cased. A word without a slash, a missing bid
    // and a bad pair all give the same warning.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"eth/usdt", info + "\nCoin price for 'ETH/USDT':\n\n<code>- ask: $1501.000000</code>\n<code>- bid: $1500.000000</code>"},
        {"BTC/USDT", info + "\nCoin price for 'BTC/USDT':\n\n<code>- ask: $30002.000000</code>\n<code>- bid: $30000.000000</code>"},
        {"eth/btc", info + "\nCoin price for 'ETH/BTC':\n\n<code>- ask: 0.05010000 btc</code>\n<code>- bid: 0.04990000 btc</code>"},
        {"btc/usdc", info + "\nCoin price for 'BTC/USDC':\n\n<code>- ask: 30001.25000000 usdc</code>\n"
                            "<code>- bid: 30000.50000000 usdc</code>"},
        {"ltc/btc", info + "\nCoin price for 'LTC/BTC':\n\n<code>- ask: 12.50000000 btc</code>\n<code>- bid: 12.25000000 btc</code>"},
        {"eth", failed("ETH")},
        {"xrp/btc", failed("XRP/BTC")},  // no bid
        {"a<b", failed("A&lt;B")},
    };
    for (const auto& [word, text] : cases) {
        world.telegram.clear_sent();
        // The second word, eth/btc, never changes the reply; only the first word is priced.
        std::string console = call(&VTBot::remote_price, {word, "eth/btc"});
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << word;
        if (word == "eth") {
            EXPECT_NE(console.find("\nGot exception asking for price of 'ETH\nvt::xc::BadSymbol\n"), std::string::npos)
                << console;
        }
    }
    // In the log each line of the exception text gets its own WARNING: prefix.
    EXPECT_NE(logtext().find("WARNING: got exception asking for price of 'ETH\nWARNING: vt::xc::BadSymbol\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// /history

TEST_F(VtbotRemoteReport, HistoryOfTheEquity) {
    build(false);
    const std::string csv = world.dir.file("equity.csv");
    const std::string info = paper + "  -  [INFO]\n";
    const std::string closing = "\n\nThe percentages refer to the changes in relation to the first line.";

    // Before the CSV exists, the reply is a warning that names its path.
    call(&VTBot::remote_history, {"bal"});
    EXPECT_EQ(world.notices(), std::vector<std::string>{paper + "  -  [WARN]\nEquity CSV '" + csv + "' not found"});

    // The header, a line off the full hour, a line that is no equity line and one without a
    // number in its equity column are passed over.
    write_file(csv, "time,date,equity,balance,coins,info\r\n"
                    "1700308800.0,20231118_12:00:00,1000.0,1000.0,0,--- no coins ---\r\n"
                    "1700312400.0,20231118_13:00:00,1010.0,500.0,1,ETH $510  \r\n"
                    "1700314200.0,20231118_13:30:00,1005.0,500.0,1,ETH $505  \r\n"
                    "garbage\r\n"
                    "1700316000.0,20231118_14:00:00,990.5,500.0,1,ETH $490  \r\n"
                    "1700319600.0,20231118_15:00:00,n/a,500.0,1,ETH $490  \r\n"
                    "1700330400.0,20231118_18:00:00,1234.5,500.0,1,ETH $734  \r\n");
    // Percentages compare each line with the first kept line: 1010/1000 − 1 = 1.00%, 990.5/1000 −
    // 1 = −0.95%, 1234.5/1000 − 1 = 23.45%.
    const std::string l12 = "\n<code>20231118 12:00:   $1000.00,   0.00%</code>";
    const std::string l13 = "\n<code>20231118 13:00:   $1010.00,   1.00%</code>";
    const std::string l14 = "\n<code>20231118 14:00:    $990.50,  -0.95%</code>";
    const std::string l18 = "\n<code>20231118 18:00:   $1234.50,  23.45%</code>";
    const std::string bad = paper + "  -  [WARN]\n'{}' is no correct span, e.g. 1d or 7d";
    // The topic word is matched without regard to case and may carry a tail ('balx'). A span needs
    // whole digits and a trailing d or D. '2' without a d gives the 'last day' title, 0d and −1d
    // list no lines, and anything else is named in a warning.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"bal"}, info + "\nEquity history of last 1 days\n" + l12 + l13 + l14 + l18 + closing},
        {{"BALANCE", "2"}, info + "\nEquity history of last day\n" + l12 + l13 + l14 + l18 + closing},
        {{"balx", "7D"}, info + "\nEquity history of last 7 days\n" + l12 + l18 + closing},  // every 6 hours
        {{"bal", "0d"}, info + "\nEquity history of last 0 days\n" + closing},
        {{"bal", "-1d"}, info + "\nEquity history of last -1 days\n" + closing},
        {{"bal", "1.5d"}, format(bad, "1.5d")},
        {{"bal", "xd"}, format(bad, "xd")},
        {{"bal", "d"}, format(bad, "d")},
        {{"bal", "999999999999999999d"}, format(bad, "999999999999999999d")},  // hours beyond 64 bits
    };
    for (const auto& [args, text] : cases) {
        world.telegram.clear_sent();
        call(&VTBot::remote_history, args);
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << args[0] << " " << args.back();
    }
    // 'status' is no history topic and gets no reply at all.
    world.telegram.clear_sent();
    call(&VTBot::remote_history, {"status"});
    EXPECT_TRUE(world.notices().empty());
}

TEST_F(VtbotRemoteReport, HistoryWithoutNanOrInfAndWithAnUnreadableFile) {
    build(false);
    const std::string csv = world.dir.file("equity.csv");
    const std::string info = paper + "  -  [INFO]\n\nEquity history of last 1 days\n";
    const std::string closing = "\n\nThe percentages refer to the changes in relation to the first line.";
    const std::string zero = "\n\nThe first line's value is zero, so no changes in per cent are shown.";
    // Hour 12 gives 1700265600 + 12 × 3600 = 1700308800, the same 12:00 stamp the previous test
    // uses.
    auto csvline = [](int hour, const std::string& value) {
        return std::to_string(1700265600 + hour * 3600) + ".0,20231118_" + (hour < 10 ? "0" : "") + std::to_string(hour) +
               ":00:00," + value + ",500.0,1,ETH $490  \r\n";
    };
    // A first value of 0 gives no change in per cent on any line; values that are no finite
    // number are passed over like unreadable lines.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {csvline(12, "0.0") + csvline(13, "0.0") + csvline(14, "nan") + csvline(15, "1000.0"),
         info + "\n<code>20231118 12:00:      $0.00</code>\n<code>20231118 13:00:      $0.00</code>"
                "\n<code>20231118 15:00:   $1000.00</code>" + zero},
        {csvline(12, "0"), info + "\n<code>20231118 12:00:      $0.00</code>" + zero},
        {csvline(12, "inf") + csvline(13, "-inf") + csvline(14, "500.0") + csvline(15, "1000.0"),
         info + "\n<code>20231118 14:00:    $500.00,   0.00%</code>\n<code>20231118 15:00:   $1000.00, 100.00%</code>" +
             closing},
    };
    // In the first case 0 is the first line, so 1000 at 15:00 gets no percentage. In the last case
    // inf and −inf are skipped, 500 becomes the first line, and 1000 shows as 100.00%.
    for (const auto& [content, text] : cases) {
        write_file(csv, content);
        world.telegram.clear_sent();
        call(&VTBot::remote_history, {"bal"});
        EXPECT_EQ(world.notices(), std::vector<std::string>{text}) << content;
    }

    // A file that cannot be read is reported; the run goes on.
    for (const std::string& content : {std::string("1700308800.0,20231118_12:00:00,1000.0,\xff\r\n"), std::string()}) {
        // A stray 0xff byte and a directory in the file's place are both reported with the same
        // warning.
        std::filesystem::remove(csv);
        if (content.empty())
            std::filesystem::create_directory(csv);
        else
            write_file(csv, content);
        world.telegram.clear_sent();
        EXPECT_NO_THROW(call(&VTBot::remote_history, {"balance", "2d"}));
        EXPECT_EQ(world.notices(), std::vector<std::string>{paper + "  -  [WARN]\nEquity CSV '" + csv +
                                                            "' could not be read (see log for details)"});
    }

    // An equity file discarded to the null device holds no lines.
    config["common"]["equity_csv"] = "/dev/null";
    world.telegram.clear_sent();
    call(&VTBot::remote_history, {"bal"});
    // The reply has the title and the closing line only, taken from the changed configuration.
    EXPECT_EQ(world.notices(), std::vector<std::string>{info + closing});
}

// ---------------------------------------------------------------------------------------------
// /showlog

TEST_F(VtbotRemoteReport, ShowLogSendsTheLastLinesEscapedAndMasked) {
    build(false);
    const std::string logfile = world.dir.file("vtbot.log");
    const std::string warn = paper + "  -  [WARN]\n";
    // Before the log exists, the reply names the missing file.
    call(&VTBot::remote_showlog, {});
    EXPECT_EQ(world.notices(), std::vector<std::string>{warn + "Logfile '" + logfile + "' not found"});

    std::string text;
    for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
    // The last line holds HTML characters, the exchange API key and the bot token, and ends in
    // CRLF.
    text += "a <b> & \"c\" with key " + world.exchange.api_key() + " and token " + world.telegram.token() + "\r\n";
    write_file(logfile, text);
    world.telegram.clear_sent();
    // The words after /showlog change nothing.
    call(&VTBot::remote_showlog, {"all", "please"});
    std::string expected = paper + "  -  [INFO]\n\nLast 32 lines of logfile '" + logfile + "'\n";
    for (int i = 10; i <= 40; ++i) expected += "\n<code>line " + std::to_string(i) + "</code>";
    // The characters <, >, & and the double quote become entities, both secrets become ***, and
    // the trailing carriage return is dropped.
    expected += "\n<code>a &lt;b&gt; &amp; &quot;c&quot; with key *** and token ***</code>";
    EXPECT_EQ(world.notices(), std::vector<std::string>{expected});

    // An empty log gives the title line only.
    write_file(logfile, "");
    world.telegram.clear_sent();
    call(&VTBot::remote_showlog, {});
    EXPECT_EQ(world.notices(), std::vector<std::string>{paper + "  -  [INFO]\n\nLast 32 lines of logfile '" + logfile + "'\n"});

    // A log that cannot be read is reported; the run goes on.
    for (const std::string& content : {std::string("bad byte \xff here\n"), std::string()}) {
        // A stray 0xff byte and a directory in the log's place give the same warning.
        std::filesystem::remove(logfile);
        if (content.empty())
            std::filesystem::create_directory(logfile);
        else
            write_file(logfile, content);
        world.telegram.clear_sent();
        EXPECT_NO_THROW(call(&VTBot::remote_showlog, {}));
        EXPECT_EQ(world.notices(),
                  std::vector<std::string>{warn + "Logfile '" + logfile + "' could not be read (see log for details)"});
    }

    // A log discarded to the null device holds no lines.
    config["common"]["botlog"] = "/dev/null";
    world.telegram.clear_sent();
    call(&VTBot::remote_showlog, {});
    EXPECT_EQ(world.notices(), std::vector<std::string>{paper + "  -  [INFO]\n\nLast 32 lines of logfile '/dev/null'\n"});
}

// ---------------------------------------------------------------------------------------------
// /info

TEST_F(VtbotRemoteReport, InfoSendsTheStrategyTextsOfATopic) {
    build(false);
    // Texts are kept by key. The empty text and the None value below are never sent.
    strat->strat_addinfo("show_commontrend", std::string("<b>trend</b>"));
    strat->strat_addinfo("show_prices", std::string());
    strat->strat_addinfo("show_bestpairs", std::string("best"));
    strat->strat_addinfo("buysell", StratInfoValue(None));
    strat->strat_addinfo("ERROR/DUSTLIMIT", std::string("dust 1"));
    strat->strat_addinfo("Warning/DUSTLIMIT", std::string("dust 2"));
    const std::string info = paper + "  -  [INFO]\n";
    // A topic word selects the keys that contain it, case-sensitively, in the order the texts were
    // added. No word, or 'all', sends every non-empty text, and texts go out without HTML
    // escaping.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{}, {info + "<b>trend</b>", info + "best", info + "dust 1", info + "dust 2"}},
        {{"all"}, {info + "<b>trend</b>", info + "best", info + "dust 1", info + "dust 2"}},
        {{"trend", "x"}, {info + "<b>trend</b>"}},
        {{"show"}, {info + "<b>trend</b>", info + "best"}},
        {{"DUSTLIMIT"}, {info + "dust 1", info + "dust 2"}},
        {{"Trend"}, {}},
        {{"prices"}, {}},
        {{"buysell"}, {}},
    };
    for (const auto& [args, notices] : cases) {
        world.telegram.clear_sent();
        std::string console = call(&VTBot::remote_info, args);
        EXPECT_EQ(world.notices(), notices) << (args.empty() ? "" : args[0]);
        // Only the two-word case checks the console, where the text follows four line breaks and
        // the bare prefix.
        if (args.size() == 2) {
            EXPECT_NE(console.find("\n\n\n\n" + paper + "\n<b>trend</b>\n\n\n"), std::string::npos) << console;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// /help

TEST_F(VtbotRemoteReport, HelpTextsByTopic) {
    build(false);
    const std::string info = paper + "  -   [INFO]\n";
    // The topic is lower-cased for the title, and the second word is ignored.
    call(&VTBot::remote_help, {"Balance", "stoploss"});
    EXPECT_EQ(world.notices(), std::vector<std::string>{info +
                                                        "\nRemote Control Commands for 'balance' are:\n\n"
                                                        "  /balance\n    returns the total balance of each coin\n"
                                                        "  /balance free\n    returns the unlocked balance of each coin only\n"
                                                        "  /balance locked\n    returns the locked balance of each coin only\n\n"});

    // Each text: its first line, its last line, and its number of lines (pieces plus the
    // leading line break).
    struct Text {
        std::vector<std::string> args;
        std::string first, last;
        int lines;
    };
    const std::vector<Text> texts = {
        {{}, "\nRemote Control Commands are:\n", "  /dontsell off\n", 43},
        {{"MISC"}, "\nRemote Control Commands for 'misc' are:\n", "that it RESTARTS the bot after exit code 99!)\n\n", 34},
        {{"stoploss"}, "\nRemote Control Commands for 'stoploss' are:\n", "Sets sl_loss to &lt;number&gt; percent\n\n", 16},
        {{"trading1"}, "\nRemote Control Commands for 'trading1' are:\n", "(Warning: Selling without limit may be dangerous!)\n\n", 41},
        {{"Trading2"}, "\nRemote Control Commands for 'trading2' are:\n", "    selling is allowed again\n\n", 35},
    };
    for (const Text& t : texts) {
        world.telegram.clear_sent();
        call(&VTBot::remote_help, t.args);
        ASSERT_EQ(world.notices().size(), 1u);
        // The text is compared after the fixed prefix, whose length is that of info.
        const std::string text = world.notices()[0].substr(info.size());
        EXPECT_EQ(world.notices()[0].substr(0, info.size()), info);
        EXPECT_EQ(text.substr(0, t.first.size()), t.first);
        EXPECT_TRUE(text.ends_with(t.last)) << text;
        EXPECT_EQ(count_of(text, "\n"), t.lines) << t.first;
    }
    // These words are no help topics; the warning repeats the word lower-cased and HTML-escaped.
    for (const std::string word : {"status", "sell", "Buy", "<x>"}) {
        world.telegram.clear_sent();
        call(&VTBot::remote_help, {word});
        EXPECT_EQ(world.notices(), std::vector<std::string>{paper + "  -   [WARN]\nUnknown topic '" +
                                                            telegram::html_escape(to_lower(word)) + "'"});
    }
}

// The topics that the overview and the text of topic "misc" list for /help are exactly those
// that answer with a help text.
TEST_F(VtbotRemoteReport, EveryHelpTopicListedAnswers) {
    build(false);
    const std::string info = paper + "  -   [INFO]\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"misc"}}) {
        world.telegram.clear_sent();
        call(&VTBot::remote_help, args);
        ASSERT_EQ(world.notices().size(), 1u);
        const std::string text = world.notices()[0];
        // The topic list is searched for only after the /help line, so an earlier parenthesis
        // cannot be mistaken for it.
        const std::size_t help = text.find("/help [topic]\n");
        ASSERT_NE(help, std::string::npos) << text;
        // 9 is the length of '(Topics: ', so from points at the first topic name.
        const std::size_t from = text.find("(Topics: ", help) + 9;
        const std::string topics = text.substr(from, text.find(")\n", from) - from);
        EXPECT_EQ(topics, "misc, balance, stoploss, trading1, trading2");
        // Each listed topic, trimmed of the space after its comma, must answer with its own help
        // title.
        for (const std::string_view topic : split_all(topics, ',')) {
            world.telegram.clear_sent();
            call(&VTBot::remote_help, {std::string(strip(topic))});
            ASSERT_EQ(world.notices().size(), 1u);
            EXPECT_TRUE(world.notices()[0].starts_with(info + "\nRemote Control Commands for '" + std::string(strip(topic)) +
                                                       "' are:\n"))
                << topic << ": " << world.notices()[0];
        }
    }
}

// ---------------------------------------------------------------------------------------------
// /shutdown and /restart

TEST_F(VtbotRemoteReport, ShutdownAndRestartEndTheRunWithTheirExitCode) {
    struct Stop {
        std::string word;
        int exitcode;
        std::string console, notice;
    };
    const std::vector<Stop> stops = {
        {"shutdown", 0, "\nReceived '/shutdown', waiting for telegram bridge to exit ...\n",
         paper + " - stopping bot (shutdown, exit code 0) ..."},
        {"restart", 99, "\nReceived '/restart', waiting for telegram bridge to exit ...\n",
         paper + " - stopping bot  (restart, exit code 99) ..."},
    };
    for (const Stop& stop : stops) {
        build(false);
        // Starting from 1 shows that the command itself sets the exit code, 0 or 99.
        botmodule::exitcode = 1;
        // The module pointer names the running bot and is cleared again before that bot is
        // destroyed.
        botmodule::vtbot = bot.get();
        // The strategy hook posts the command, with extra words, during the first cycle.
        strat->on_createinfos = [this, word = stop.word](int cycle) {
            if (cycle == 1) bot->vttelegram->postremotecommand(word, {"now", "please"});
            if (cycle == 3) std::raise(SIGTERM);  // a safety stop: the command must end the run first
        };
        StdoutCapture out;
        // worker() returns STOPPED after one cycle, so the command ended the loop before the
        // SIGTERM of cycle 3 could.
        EXPECT_EQ(bot->worker(), State::STOPPED);
        const std::string console = out.take();
        EXPECT_EQ(botmodule::exitcode, stop.exitcode) << stop.word;
        EXPECT_EQ(strat->cycles, 1) << stop.word;
        // The console must show the command's message first, then the CTRL-C termination, then the
        // stop notice.
        const auto received = console.find(stop.console);
        const auto caught = console.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n");
        const auto stopped = console.find("\n\ntelegram notice: bot stopped via CTRL-C ...\n");
        ASSERT_NE(received, std::string::npos) << console;
        EXPECT_LT(received, caught);
        EXPECT_LT(caught, stopped);
        auto notices = world.notices();
        ASSERT_GE(notices.size(), 2u);
        // The stop notice with its exit code comes just before the final SHUTDOWN notice.
        EXPECT_EQ(notices[notices.size() - 2], stop.notice);
        EXPECT_EQ(notices.back(), paper + "  -  [SHUTDOWN]\nshutdown");
        botmodule::vtbot = nullptr;
        bot.reset();
        // Cleanup runs in this order so the pointer never outlives the bot it names, and the next
        // pass starts with its signal handling reset.
        botmodule::reset_signals();
    }
}

}  // namespace
}  // namespace vt::testing
