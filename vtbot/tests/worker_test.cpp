// The bot's run in-process with a fake clock: start-up in paper mode, the check schedule, many
// cycles with account refresh, stop losses, strategy runs and pauses, the command wait with
// its dispatch, failures inside a cycle and the orderly end.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/exit.hpp"
#include "platform/text/numbers.hpp"
#include "vtbot/tests/bot_test_support.hpp"

namespace vt::testing {
namespace {

class VtbotWorker : public BotTest {
protected:
    static constexpr std::int64_t kHour = kStart - kStart % 3600;
    const std::string name = "testbot (V0.8.0) [PAPER]";

    void build(const std::function<void(IniData&)>& change = {}) {
        config = world.config();
        if (change) change(config);
        StdoutCapture out;
        bot = make_bot(config);
        bot->rng.seed_with(42);
        botmodule::vtbot = bot.get();
        strat = last_test_strategy();
        world.telegram.clear_sent();
    }

    // Stops the bot (as a signal would) during cycle n; `each` runs at the start of every cycle.
    void stop_in_cycle(int n, std::function<void(int)> each = {}) {
        strat->on_createinfos = [this, n, each](int cycle) {
            if (cycle == n) std::raise(SIGTERM);
            if (each) each(cycle);
        };
    }

    std::string run() {
        StdoutCapture out;
        State s = bot->worker();
        EXPECT_EQ(s, State::STOPPED);
        return out.take();
    }

    std::vector<std::string> executes() const {
        std::vector<std::string> out;
        for (const auto& c : strat->calls)
            if (c.rfind("execute:", 0) == 0) out.push_back(c.substr(8));
            else if (c == "createinfos") out.push_back("|");
        return out;
    }

    std::vector<std::string> notices_with(const std::string& tag) const {
        std::vector<std::string> out;
        for (const auto& n : world.notices())
            if (n.find(tag) != std::string::npos) out.push_back(n);
        return out;
    }

    // Times of the cycles from the "next run" console lines.
    static std::vector<std::string> cycle_dates(const std::string& console) {
        std::vector<std::string> out;
        const std::string marker = " - next run =========================================\n";
        for (std::size_t pos = console.find(marker); pos != std::string::npos; pos = console.find(marker, pos + 1)) {
            std::size_t start = console.rfind('\n', pos - 1);
            out.push_back(console.substr(start + 1, pos - start - 1));
        }
        return out;
    }

    IniData config;
    std::unique_ptr<VTBot> bot;
    TestStrategy* strat = nullptr;
};

TEST_F(VtbotWorker, PaperStartUpWithTheStartBalance) {
    build();
    stop_in_cycle(1);
    std::string console = run();

    EXPECT_NE(console.find("showing status each candle: True\n\n"), std::string::npos);
    EXPECT_NE(console.find(name + "  -  all candles loaded\n"), std::string::npos);
    EXPECT_EQ(bot->balance_usdt, 1000.0);
    EXPECT_EQ(bot->balance_total, 1000.0);
    EXPECT_EQ(bot->equity, 1000.0);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.0);
    const std::string money = name + "  -   [MONEY]\n<b>whole account: $1000.00\ncurrent usdt: $1000.00\n"
                                     "available coins: --- no coins ---\ndust or in orders: $0.00</b>";
    auto notices = world.notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices[0], money);
    for (const char* key : {"equity", "balance_usdt", "startbalance_usdt"})
        EXPECT_EQ(strat->config.at(key), ConfigValue(1000.0)) << key;
    EXPECT_EQ(strat->config.at("dustlimit_usdt"), ConfigValue(10.0));
    EXPECT_NE(logtext().find("INFO: starting main loop"), std::string::npos);
    EXPECT_NE(console.find("\n\nNext times for strat checks:\n\n- next buy check: " +
                           vt::local_time_text(kHour, "%Y%m%d_%H:%M:%S") + "\n- next sell check: " +
                           vt::local_time_text(kHour, "%Y%m%d_%H:%M:%S") + "\n\n\n"),
              std::string::npos);
}

TEST_F(VtbotWorker, PaperStartUpTakesTheExchangeBalancesWhenThereAreAny) {
    world.exchange.set_balance("USDT", 200.0);
    world.exchange.set_balance("ETH", 2.0);
    build();
    stop_in_cycle(1);
    run();
    EXPECT_EQ(bot->balance_usdt, 200.0);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 2.0);
    // No BTC entry: the run holds no BTC (not the amount that the pair list gives BTC/USDT).
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.0);
    const std::string money = world.notices().at(0);
    EXPECT_EQ(money.rfind(name + "  -   [MONEY]\n<b>whole account: $3200.10\ncurrent usdt: $200.00\n"
                                 "available coins: ETH $",
                          0),
              0u)
        << money;
    EXPECT_EQ(money.find("BTC $"), std::string::npos) << money;
}

// The issue of a paper run whose /balance read the exchange's coins back: the stop loss sells
// BTC on paper, /balance follows, and the next check finds nothing left to sell, although the
// exchange account still holds the BTC. The equity lines record the run's account.
TEST_F(VtbotWorker, PaperSaleStaysSoldAfterBalance) {
    world.exchange.set_balance("USDT", 100.0);
    world.exchange.set_balance("BTC", 0.01);
    build();
    const TradeOrder sell_btc("BTC/USDT", "sell", 0, 0, -1, TradeOrder::IMMEDIATELY);  // the whole holding
    strat->stoploss_results = {TradeOrderList{sell_btc}, TradeOrderList{sell_btc}};
    stop_in_cycle(3, [this](int cycle) {
        if (cycle != 1) return;
        // /balance from the user's chat, waiting in the bridge's mailbox for the command wait.
        world.telegram.queue_message("/balance", {kChatId, "Ann", "ann"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!bot->vttelegram->isremotecommand() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(bot->vttelegram->isremotecommand());
    });
    run();

    // One sale; the second check's order is below the dust limit (what the cap left).
    EXPECT_EQ(notices_with("[EURO]"),
              (std::vector<std::string>{
                  name + "  -  [EURO]\n<b>sold</b> 0.0100 of planned amount of 0.0100 BTC/USDT for $299.7000000",
                  name + "  -  [EURO]\n<b>cancelled</b> sell order for BTC/USDT below dustlevel"}));
    EXPECT_EQ(notices_with("Current coins"),
              std::vector<std::string>{name + "  -   [MONEY]\n\n<pre>Current coins (total amounts)</pre>\n"
                                              "\n<pre>    399.7000    USDT  ($399.70)</pre>"
                                              "\n\n<pre>Account balance: $400.00</pre>\n<pre>(locked or dust: $0.00)</pre>"
                                              "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>"});
    const double usdt = 100.0 + (0.999 * 0.01) * 30000.0;
    const double btc = 0.01 - 0.999 * 0.01;
    EXPECT_EQ(bot->balance_usdt, usdt);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), btc);
    // The lines of cycles 2 and 3: the run's account, as /balance showed it.
    const std::string line = "," + repr(usdt + btc * 30001.0) + "," + repr(usdt) + ",0,--- no coins ---\r\n";
    EXPECT_EQ(count_of(read_file(world.dir.file("equity.csv")), line), 2) << read_file(world.dir.file("equity.csv"));
}

// Paper trades of the commands: /buy and /sell change the run's account, /balance shows it, and
// the equity lines after them record it (the exchange sends no balances: the start balance).
TEST_F(VtbotWorker, PaperTradesOfTheCommandsShowInBalanceAndInTheEquityLines) {
    build();
    stop_in_cycle(5, [this](int cycle) {
        if (cycle == 1) bot->vttelegram->postremotecommand("buy", {"btc/usdt", "$600", "market"});
        if (cycle == 2) bot->vttelegram->postremotecommand("balance", {});
        if (cycle == 3) bot->vttelegram->postremotecommand("sell", {"btc/usdt", "50%", "market"});
        if (cycle == 4) bot->vttelegram->postremotecommand("balance", {});
    });
    run();

    const std::string head = name + "  -   [MONEY]\n\n<pre>Current coins (total amounts)</pre>\n";
    const std::string tail = "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>";
    EXPECT_EQ(notices_with("Current coins"),
              (std::vector<std::string>{
                  head + "\n<pre>    399.9600    USDT  ($399.96)</pre>\n<pre>      0.0200     BTC  ($600.02)</pre>"
                         "\n\n<pre>Account balance: $999.98</pre>\n<pre>(locked or dust: $0.00)</pre>" + tail,
                  head + "\n<pre>    699.9600    USDT  ($699.96)</pre>\n<pre>      0.0100     BTC  ($300.01)</pre>"
                         "\n\n<pre>Account balance: $999.97</pre>\n<pre>(locked or dust: $0.00)</pre>" + tail}));
    EXPECT_EQ(notices_with("  -  [MONEY]\nbought ").size(), 1u);
    EXPECT_EQ(notices_with("  -  [MONEY]\nsold ").size(), 1u);

    // A buy at the ask (the amount from the bid), a sale at the bid.
    const double bought = 600.0 / 30000.0;
    const double usdt1 = 1000.0 - bought * 30002.0;
    const double sold = 50.0 * bought / 100;
    const double usdt2 = usdt1 + sold * 30000.0;
    EXPECT_EQ(bot->balance_usdt, usdt2);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), bought - sold);
    // Cycles 2 and 3 after the buy, cycles 4 and 5 after the sale: equity, free USDT, one coin.
    const std::string csv = read_file(world.dir.file("equity.csv"));
    EXPECT_EQ(count_of(csv, "," + repr(usdt1 + bought * 30001.0) + "," + repr(usdt1) + ",1,BTC $"), 2) << csv;
    EXPECT_EQ(count_of(csv, "," + repr(usdt2 + (bought - sold) * 30001.0) + "," + repr(usdt2) + ",1,BTC $"), 2) << csv;
    EXPECT_EQ(world.exchange.orders().size(), 0u);
}

// A paper sale of the strategy after BTC has fallen from 30001 to 20001: the account summary
// after the orders, the equity lines of the next cycles and /status show the run's loss (the
// USDT of the sale and the BTC it kept, valued at the exchange's prices), never the account of
// the start; and no balances are asked of the exchange after the start.
TEST_F(VtbotWorker, PaperSaleOfTheStrategyShowsInTheEquityLinesAndStatus) {
    world.exchange.set_balance("USDT", 100.0);
    world.exchange.set_balance("BTC", 0.01);
    build();
    // The whole holding (the executor sells 99.9 per cent of it) in the first strategy run.
    strat->execute_results = {TradeOrderList{TradeOrder("BTC/USDT", "sell", 0, 0, -1, TradeOrder::IMMEDIATELY)}};
    double start_equity = 0.0;
    stop_in_cycle(3, [&](int cycle) {
        if (cycle == 1) {
            start_equity = bot->equity;
            world.exchange.set_ticker("BTC/USDT", 20000.0, 20002.0);
            world.exchange.set_order_book("BTC/USDT", {{20002.0, 10.0}}, {{20000.0, 10.0}});
        }
        if (cycle == 2) bot->vttelegram->postremotecommand("status", {"bal"});
    });
    run();

    const double usdt = 100.0 + (0.999 * 0.01) * 20000.0;
    const double btc = 0.01 - 0.999 * 0.01;
    const double valued = usdt + btc * 20001.0;
    ASSERT_EQ(format("{:.2f}", valued), "300.00");
    EXPECT_EQ(notices_with("[EURO]"),
              std::vector<std::string>{name + "  -  [EURO]\n<b>sold</b> 0.0100 of planned amount of 0.0100 BTC/USDT "
                                              "for $199.8000000"});
    // The summary after the orders, the account texts of cycles 2 and 3, /status in cycle 2.
    EXPECT_EQ(notices_with("current equity"),
              std::vector<std::string>{name + "  -  [MONEY]\n<b>whole account: $300.00\ncurrent equity: $300.00\n"
                                              "current coins: --- no coins ---</b>"});
    const auto accounts = notices_with("  -  [MONEY]\n<b>whole account: $300.00\ncurrent usdt: $299.80\n"
                                       "available coins: --- no coins ---\n");
    EXPECT_EQ(accounts.size(), 2u);
    EXPECT_EQ(notices_with("<pre>Balance: $"), std::vector<std::string>{name + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:  "
                                                                               "   PAPER</pre>\n\n<pre>Remote Control: "
                                                                               "ON</pre>\n\n<pre>Balance: $300.00</pre>"});
    EXPECT_EQ(bot->balance_total, valued);
    EXPECT_EQ(bot->balance_usdt, usdt);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), btc);

    // The start's line (the exchange's account at 30001), then the run's account in cycles 2
    // and 3: equity column the valuation, balance column the USDT of the sale.
    const std::string csv = read_file(world.dir.file("equity.csv"));
    auto line = [](std::int64_t t, double equity, double balance, const std::string& coins) {
        return repr(static_cast<double>(t)) + "," + vt::local_time_text(t, "%Y%m%d_%H:%M:%S") + "," + repr(equity) +
               "," + repr(balance) + "," + coins + "\r\n";
    };
    const std::string start = line(kHour, 100.0 + 0.01 * 30001.0, 100.0, "1,BTC $");
    EXPECT_EQ(csv.find("time,date,equity,balance,coins,info\r\n" + start.substr(0, start.size() - 2)), 0u) << csv;
    EXPECT_NE(csv.find(line(kHour + 3600, valued, usdt, "0,--- no coins ---")), std::string::npos) << csv;
    EXPECT_NE(csv.find(line(kHour + 7200, valued, usdt, "0,--- no coins ---")), std::string::npos) << csv;
    EXPECT_EQ(count_of(csv, "\r\n"), 4) << csv;

    // The balances were read once, at the start; the strategy keeps the start's equity.
    std::size_t balance_reads = 0;
    for (const auto& r : world.exchange.requests()) balance_reads += r.path == "/api/v1/accounts";
    EXPECT_EQ(balance_reads, 1u);
    EXPECT_EQ(strat->config.at("equity"), ConfigValue(start_equity));
    EXPECT_EQ(world.exchange.orders().size(), 0u);
}

TEST_F(VtbotWorker, LiveStartUpWithoutBalancesWarnsAndGoesOnWithoutTheStartBalance) {
    // The balance read fails for good (every try of the client).
    world.exchange.fail_next("/api/v1/accounts", 500, "500000", "Internal error", 1000);
    build([](IniData& c) { c["common"]["trademode"] = "real"; });
    stop_in_cycle(1);
    const std::string console = run();
    EXPECT_NE(console.find("\nERROR - got exception fetching balances from exchange\n"), std::string::npos);
    const std::string live = "testbot (V0.8.0)";
    EXPECT_EQ(bot->balance_usdt, 0.0);
    EXPECT_EQ(bot->balance_total, 0.0);
    // The pair list's amount of BTC/USDT was a placeholder, not a holding of the account.
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.0);
    auto notices = world.notices();
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[0], live + "  -  [WARN]\nExchange didn't send the coin balances,\nkeeping old data as guess");
    // The figures keep their starting values, and no BTC shows that the account does not hold.
    EXPECT_EQ(notices[1], live + "  -   [MONEY]\n<b>whole account: $0.00\ncurrent usdt: $0.00\n"
                                 "available coins: --- no coins ---\ndust or in orders: $0.00</b>");
    EXPECT_NE(read_file(world.dir.file("equity.csv"))
                  .find("," + vt::local_time_text(kHour, "%Y%m%d_%H:%M:%S") + ",0.0,0.0,0,--- no coins ---\r\n"),
              std::string::npos);
    EXPECT_EQ(bot->equity, 0.0);
    EXPECT_EQ(strat->config.at("startbalance_usdt"), ConfigValue(1000.0));
    EXPECT_EQ(strat->config.at("balance_usdt"), ConfigValue(0.0));
    EXPECT_EQ(notices.back(), live + "  -  [SHUTDOWN]\nshutdown");
}

TEST_F(VtbotWorker, CyclesFollowTheCandlesAndTheCheckSchedule) {
    build([](IniData& c) {
        c["teststrat"]["check_every4buy"] = "4h";
        c["teststrat"]["check_every4sell"] = "2h";
    });
    stop_in_cycle(6);
    std::string console = run();

    // The first cycle runs at once, every later one 31 to 60 s (plus one 2-second step) after a boundary.
    auto dates = cycle_dates(console);
    ASSERT_EQ(dates.size(), 6u);
    EXPECT_EQ(dates[0], vt::local_time_text(kStart, "%Y%m%d_%H:%M:%S"));
    for (int k = 1; k < 6; ++k) {
        const std::string hour = vt::local_time_text(kHour + 3600 * k, "%Y%m%d_%H:%M:");
        ASSERT_EQ(dates[k].substr(0, hour.size()), hour) << dates[k];
        int sec = std::stoi(dates[k].substr(hour.size()));
        EXPECT_GE(sec, 31);
        EXPECT_LE(sec, 62);
    }

    // Due at the start: sell/buy in the first cycle and again in the second (nothing advances in
    // the first); then sell every 2 hours and buy every 4 hours from the second cycle's candle.
    EXPECT_EQ(executes(), (std::vector<std::string>{"|", "sell/buy", "|", "sell/buy", "|", "|", "sell", "|", "|",
                                                    "sell/buy"}));
    EXPECT_EQ(bot->nexttime_strat4sell, kHour + 5 * 3600 + 2 * 3600);
    EXPECT_EQ(bot->nexttime_strat4buy, kHour + 5 * 3600 + 4 * 3600);
    EXPECT_EQ(bot->mydate_strat4buy, vt::local_time_text(kHour + 9 * 3600, "%Y%m%d_%H:%M"));

    // Stop losses every cycle with the owned pairs.
    EXPECT_EQ(std::count(strat->calls.begin(), strat->calls.end(), "stoploss:stoploss/bot:BTC/USDT"), 6);

    // Equity CSV: the start-up line and one line per later cycle, each at its candle's start.
    std::string csv = read_file(world.dir.file("equity.csv"));
    EXPECT_EQ(count_of(csv, "\r\n"), 1 + 6);
    for (int k = 0; k < 6; ++k)
        EXPECT_NE(csv.find("\r\n" + std::to_string(kHour + 3600 * k) + ".0," +
                           vt::local_time_text(kHour + 3600 * k, "%Y%m%d_%H:%M:%S") +
                           ",1000.0,1000.0,0,--- no coins ---\r\n"),
                  std::string::npos)
            << k;

    // Candle refresh in the later cycles: one new candle per pair.
    EXPECT_EQ(count_of(console, "- got 1 of 1 candles for ETH/BTC\n"), 5);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->coinarray()(47, coincol::ts), static_cast<double>(kHour + 5 * 3600));

    // Notices of a cycle with show_statuseachcandle.
    EXPECT_EQ(notices_with("[?]\nchecked stoplosses (-- no orders --)").size(), 6u);
    EXPECT_EQ(notices_with("[?]\nchecked sell strategy (-- no orders --)").size(), 1u);
    EXPECT_EQ(notices_with("[WATCH]\nNext Check: \nstoploss: ").size(), 6u);
    EXPECT_EQ(notices_with("  -  [MONEY]\n<b>whole account: $1000.00").size(), 5u);  // later cycles
    EXPECT_EQ(notices_with("[SHUTDOWN]").size(), 1u);

    // Coin data of every pair, and the end of the run.
    VTDatabase db(IniSection{{"dbfile", world.dir.file("vtbot.db")}});
    for (const char* pair : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
        EXPECT_EQ(db.retrieveCoinData(pair).at("pairname"), std::optional<std::string>(pair));
    EXPECT_TRUE(bot->vttelegram->isstopped());
}

TEST_F(VtbotWorker, NextCheckTextsAndFirstCheckHour) {
    build([](IniData& c) {
        c["common"]["strat_firststratcheck"] = "6h";
        c["teststrat"]["show_statuseachcandle"] = "no";
    });
    stop_in_cycle(1);
    std::string console = run();
    // The hour 6 of today has passed (unless the start lies before it): tomorrow.
    const std::int64_t day = kStart - kStart % 86400;
    std::int64_t due = day + 6 * 3600;
    if (due < kStart) due += 86400;
    EXPECT_EQ(bot->nexttime_strat4buy, due);
    EXPECT_TRUE(executes() == std::vector<std::string>{"|"});
    EXPECT_GE(bot->nexttime_stoploss, kHour + 3600 + 31);
    EXPECT_LE(bot->nexttime_stoploss, kHour + 3600 + 60);
    const std::string line = format("{0:s}  -  next check\nsl: {1:s}\nstrat-buy: {2:s}  / strat-sell: {3:s}\n\n", name,
                                    vt::local_time_text(bot->nexttime_stoploss, "%Y%m%d_%H:%M:%S"),
                                    vt::local_time_text(due, "%Y%m%d_%H:%M"),
                                    vt::local_time_text(due, "%Y%m%d_%H:%M"));
    EXPECT_NE(console.find(line), std::string::npos) << console;
    EXPECT_EQ(bot->mydate_sloss, vt::local_time_text(bot->nexttime_stoploss, "%Y%m%d_%H:%M:%S"));
    // Without show_statuseachcandle: no WATCH, no stop-loss report, no information texts.
    EXPECT_TRUE(notices_with("[WATCH]").empty());
    EXPECT_TRUE(notices_with("checked stoplosses").empty());
}

TEST_F(VtbotWorker, StartUpCheckRunsTheStrategyInTheFirstCycleWithoutMovingTheDueTimes) {
    build([](IniData& c) {
        c["common"]["strat_firststratcheck"] = "h" + std::to_string((kStart % 86400) / 3600 + 2) + "h";
        c["common"]["strat_startupcheck"] = "yes";
    });
    stop_in_cycle(1);
    run();
    EXPECT_EQ(executes(), (std::vector<std::string>{"|", "sell/buy"}));
    EXPECT_EQ(bot->nexttime_strat4buy, kHour + 2 * 3600);
    EXPECT_EQ(bot->nexttime_strat4sell, kHour + 2 * 3600);
}

TEST_F(VtbotWorker, EmptyOrderListsAreReportedAfterTheAccountTextWithoutStatusEachCandle) {
    build([](IniData& c) { c["teststrat"]["show_statuseachcandle"] = "no"; });
    strat->execute_results = {TradeOrderList{}, TradeOrderList{}, std::nullopt};
    stop_in_cycle(3);
    run();
    auto notices = world.notices();
    // Start-up account, first cycle's report, then per later cycle the account text and the report.
    ASSERT_GE(notices.size(), 5u);
    EXPECT_EQ(notices[0].rfind(name + "  -   [MONEY]\n", 0), 0u);
    EXPECT_EQ(notices[1], name + "  -  [?]\nchecked sell/buy strategy (-- no orders --)");
    EXPECT_EQ(notices[2].rfind(name + "  -  [MONEY]\n<b>whole account: $1000.00", 0), 0u);
    EXPECT_EQ(notices[3], name + "  -  [?]\nchecked sell/buy strategy (-- no orders --)");
    // The third run returns no list: no report at all; the due times advance all the same.
    EXPECT_EQ(notices[4], name + "  -  [SHUTDOWN]\nshutdown");
    EXPECT_EQ(notices.size(), 5u);
    EXPECT_EQ(bot->nexttime_strat4sell, kHour + 2 * 3600 + 3600);
}

TEST_F(VtbotWorker, PausesCancelTheirSideAndExpire) {
    build();
    bot->setremotemethod("dontbuy", [](VTBot& b, const std::vector<std::string>& args) {
        b.dontbuy_ts = current_clock().now() + 3600.0 * std::stoi(args.at(0));
    });
    // Cycle 1 queues /dontbuy 2 (taken in its wait); the sell pause has already passed.
    stop_in_cycle(4, [this](int cycle) {
        if (cycle == 1) {
            bot->vttelegram->postremotecommand("dontbuy", {"2"});
            bot->dontsell_ts = static_cast<double>(kStart - 10);
        }
    });
    std::string console = run();
    EXPECT_NE(console.find("\ngot telegram command 'dontbuy' with args ['2']\n"), std::string::npos);
    EXPECT_NE(logtext().find("INFO: got telegram command 'dontbuy' with args ['2']"), std::string::npos);
    // Both checks due every hour: the buy pause cancels the whole run in cycles 2 and 3.
    EXPECT_EQ(executes(), (std::vector<std::string>{"|", "sell/buy", "|", "|", "|", "sell/buy"}));
    EXPECT_EQ(notices_with("[?]\nchecked --- strategy (-- no orders --)").size(), 2u);
    EXPECT_EQ(bot->dontsell_ts, -1);
    EXPECT_EQ(bot->dontbuy_ts, -1);
    EXPECT_EQ(bot->nexttime_strat4buy, kHour + 3 * 3600 + 3600);  // advanced also in the cancelled runs
}

TEST_F(VtbotWorker, StopLossOrdersAreExecutedAndReported) {
    world.exchange.set_balance("USDT", 500.0);
    world.exchange.set_balance("BTC", 0.1);
    world.exchange.set_balance("ETH", 2.0);
    build();
    strat->stoploss_results = {TradeOrderList{TradeOrder("ETH/BTC", "sell", 0, 0, -1, TradeOrder::IMMEDIATELY)}};
    stop_in_cycle(1);
    std::string console = run();

    EXPECT_EQ(strat->calls.at(1), "stoploss:stoploss/bot:BTC/USDT,ETH/BTC");
    auto notices = world.notices();
    auto at = std::find(notices.begin(), notices.end(), name + "  -  [?!]\nchecked stoplosses (sells: ETH)");
    ASSERT_NE(at, notices.end());
    ASSERT_GE(notices.end() - at, 3);
    EXPECT_EQ(at[1].rfind(name + "  -  [EURO]\n<b>sold</b> ", 0), 0u) << at[1];
    EXPECT_EQ(at[2].rfind(name + "  -  [MONEY]\n<b>whole account: $", 0), 0u) << at[2];
    EXPECT_NE(console.find(name + "  -  checked stoplosses (sells: ETH)\n"), std::string::npos);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
    EXPECT_DOUBLE_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.1 + 2.0 * 0.0499);
    // checkequity valued the account after the orders: USDT plus BTC at the mid price.
    EXPECT_DOUBLE_EQ(bot->equity, 500.0 + (0.1 + 2.0 * 0.0499) * 30001.0);
}

TEST_F(VtbotWorker, StrategyOrdersAreReportedThenExecuted) {
    world.exchange.set_balance("USDT", 500.0);
    world.exchange.set_balance("BTC", 0.1);
    build();
    strat->execute_results = {TradeOrderList{TradeOrder("ETH/BTC", "buy", -1, 0, 0.05, TradeOrder::NOTHING),
                                             TradeOrder("XRP/BTC", "buy", -1, 0, 0.01, TradeOrder::NOTHING)}};
    stop_in_cycle(1);
    std::string console = run();
    auto notices = world.notices();
    auto at = std::find(notices.begin(), notices.end(), name + "  -  [?!]\nchecked sell/buy strategy (buys: ETH, XRP)");
    ASSERT_NE(at, notices.end());
    EXPECT_EQ(at[1].rfind(name + "  -  [EURO]\n<b>bought</b> ", 0), 0u) << at[1];
    EXPECT_EQ(at[2].rfind(name + "  -  [EURO]\n<b>bought</b> ", 0), 0u) << at[2];
    EXPECT_EQ(at[3].rfind(name + "  -  [MONEY]\n<b>whole account: $", 0), 0u) << at[3];
    EXPECT_NE(console.find(name + "  -  checked strategy (buys: ETH, XRP)\n"), std::string::npos);
    EXPECT_GT(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
    EXPECT_GT(bot->pairs.at("XRP/BTC")->getamount(), 0.0);
}

TEST_F(VtbotWorker, InformationTextsAreSentInOrderAndTheirFailureIsLogged) {
    build();
    strat->infos = {{"show_a", "first text"}, {"show_empty", ""}, {"show_b", "second text"}};
    stop_in_cycle(2, [this](int cycle) {
        if (cycle == 2) throw std::runtime_error("infos broke");
    });
    std::string console = run();
    auto infos = notices_with("  -  [INFO]\n");
    EXPECT_EQ(infos, (std::vector<std::string>{name + "  -  [INFO]\nfirst text", name + "  -  [INFO]\nsecond text"}));
    EXPECT_NE(console.find("\n\n" + name + "\nfirst text\n\n\n"), std::string::npos);
    // The failure in cycle 2 is logged and the cycle goes on with the stop losses.
    EXPECT_NE(logtext().find("ERROR: Caught an exception while creating telegram infos messages"), std::string::npos);
    EXPECT_NE(console.find("std::runtime_error\ninfos broke\nError on line "), std::string::npos) << console;
    EXPECT_EQ(std::count(strat->calls.begin(), strat->calls.end(), "stoploss:stoploss/bot:BTC/USDT"), 2);
}

TEST_F(VtbotWorker, StopLossFailureIsLoggedAndTheCycleGoesOn) {
    build();
    // An order for a pair the bot does not trade makes the execution fail inside the step.
    strat->stoploss_results = {TradeOrderList{TradeOrder("NOPE/BTC", "sell", 1, 0, -1, TradeOrder::IMMEDIATELY)}};
    stop_in_cycle(1);
    std::string console = run();
    EXPECT_NE(logtext().find("ERROR: Caught an exception while checking stop losses"), std::string::npos);
    EXPECT_NE(console.find("Error on line "), std::string::npos);
    EXPECT_EQ(executes(), (std::vector<std::string>{"|", "sell/buy"}));  // the strategy still ran
    EXPECT_EQ(notices_with("[SHUTDOWN]").size(), 1u);
}

TEST_F(VtbotWorker, FailureInTheStrategyRunEndsTheRunInOrder) {
    build();
    strat->on_execute = [this](const std::string&) {
        if (strat->cycles == 2) throw std::runtime_error("strategy broke");
    };
    std::string console = run();
    EXPECT_EQ(strat->cycles, 2);
    std::string log = logtext();
    EXPECT_NE(log.find("ERROR: worker: caught an exception\nTraceback: "), std::string::npos);
    EXPECT_NE(log.find("ERROR: std::runtime_error\n"), std::string::npos);
    EXPECT_NE(log.find("ERROR: strategy broke\n"), std::string::npos);
    EXPECT_NE(console.find("std::runtime_error\nstrategy broke\n"), std::string::npos);
    EXPECT_EQ(world.notices().back(), name + "  -  [SHUTDOWN]\nshutdown");
    EXPECT_TRUE(bot->vttelegram->isstopped());
    EXPECT_THROW(bot->db->retrieveCoinData("ETH/BTC"), DatabaseError);  // closed
    // The coin data of cycle 1 was stored; cycle 2 ended before its store.
}

TEST_F(VtbotWorker, StopDuringACycleTakesEffectInTheFollowingWait) {
    build([](IniData& c) { c["debug"]["debug_vtbot"] = "1"; });
    stop_in_cycle(2);
    std::string console = run();
    EXPECT_EQ(strat->cycles, 2);
    // The cycle ran to its end: next check texts and coin data, then the stop in the first step.
    const auto stop = console.find("\n\ntelegram notice: bot stopped via CTRL-C ...\n");
    ASSERT_NE(stop, std::string::npos);
    EXPECT_LT(console.rfind(name + "  -  next check\n"), stop);
    EXPECT_LT(console.find("\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), stop);
    EXPECT_NE(console.find("UserInterrupt\n\n"), std::string::npos);
    EXPECT_NE(console.find("DBG  worker: finished\n"), std::string::npos);
    EXPECT_EQ(notices_with("[SHUTDOWN]").size(), 1u);
    botmodule::dbg_module = 0;
}

TEST_F(VtbotWorker, TwoSignalsStopOnce) {
    build();
    strat->on_createinfos = [](int cycle) {
        if (cycle == 1) {
            std::raise(SIGTERM);
            std::raise(SIGINT);
        }
    };
    std::string console = run();
    EXPECT_EQ(count_of(console, "\nCaught CTRL-C, terminating all bot processes ...\nDone.\n"), 2);
    EXPECT_EQ(notices_with("[SHUTDOWN]").size(), 1u);
}

TEST_F(VtbotWorker, CommandWaitDispatch) {
    build();
    std::vector<std::vector<std::string>> status_calls;
    bot->setremotemethod("status", [&](VTBot&, const std::vector<std::string>& args) { status_calls.push_back(args); });
    bot->setremotemethod("balance", {});
    strat->on_createinfos = [this](int cycle) {
        if (cycle == 1) bot->vttelegram->postremotecommand("Status", {});  // wrong case: no method
        if (cycle == 2) bot->vttelegram->postremotecommand("balance", {"free"});  // method unbound
        if (cycle == 3) bot->vttelegram->postremotecommand("status", {"all", "x"});
        if (cycle == 4) std::raise(SIGTERM);
    };
    std::string console = run();
    EXPECT_NE(console.find("\ngot telegram command 'Status' with args []\n"), std::string::npos);
    EXPECT_NE(console.find("\ngot telegram command 'balance' with args ['free']\n"), std::string::npos);
    EXPECT_EQ(status_calls, (std::vector<std::vector<std::string>>{{"all", "x"}}));
    EXPECT_NE(logtext().find("WARNING: telegram command 'balance' is not available in this version, dropped"),
              std::string::npos);
    EXPECT_FALSE(bot->vttelegram->isremotecommand());
}

TEST_F(VtbotWorker, FailingCommandMethodEndsTheRun) {
    build();
    bot->setremotemethod("orders", [](VTBot&, const std::vector<std::string>&) {
        throw std::runtime_error("orders broke");
    });
    strat->on_createinfos = [this](int cycle) {
        if (cycle == 1) bot->vttelegram->postremotecommand("orders", {"eth"});
    };
    run();
    EXPECT_EQ(strat->cycles, 1);
    EXPECT_NE(logtext().find("ERROR: orders broke\n"), std::string::npos);
    EXPECT_EQ(notices_with("[SHUTDOWN]").size(), 1u);
}

TEST_F(VtbotWorker, ACycleThatOverrunsItsEndStartsTheNextAtOnce) {
    build();
    stop_in_cycle(2, [this](int cycle) {
        if (cycle == 1) clock.advance(2 * 3600);  // the cycle outlasts its next start
    });
    std::string console = run();
    auto dates = cycle_dates(console);
    ASSERT_EQ(dates.size(), 2u);
    // No sleep between the cycles: the second starts at the time the first one ended.
    EXPECT_EQ(dates[1].substr(0, 15), vt::local_time_text(kStart + 2 * 3600, "%Y%m%d_%H:%M:%S").substr(0, 15));
}

TEST_F(VtbotWorker, DeeplyNestedAnswersAreLoggedAsMalformedAndTheBotRunsOn) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Live trading: its cycles read the exchange's balances (a paper run values its own account).
    build([](IniData& c) { c["common"]["trademode"] = "real"; });
    stop_in_cycle(3, [&](int cycle) {
        if (cycle != 1) return;
        // The exchange's answer to the next balance read, the Bot API's to the next poll.
        world.exchange.respond_next("/api/v1/accounts", 200, R"({"code":"200000","data":)" + deep + "}");
        const std::size_t polls = world.telegram.long_polls();
        world.telegram.answer_raw("getUpdates", 200, R"({"ok":true,"result":)" + deep + "}");
        // The polling thread takes the hostile answer and polls on.
        EXPECT_TRUE(world.telegram.wait_for_long_polls(polls + 2, 10.0));
        EXPECT_EQ(world.telegram.raw_answers(), 1u);
    });
    std::string console = run();
    EXPECT_EQ(strat->cycles, 3);
    EXPECT_NE(console.find("\nERROR - got exception fetching balances from exchange\nvt::xc::NetworkError\n"
                           "kucoin GET /api/v1/accounts: answer is not readable JSON (HTTP 200): {\"code\":\"200000\",\"data\":[[["),
              std::string::npos)
        << console;
    const std::string log = logtext();
    EXPECT_NE(log.find("WARNING: Telegram polling: Telegram getUpdates failed: unreadable answer (HTTP 200"),
              std::string::npos)
        << log;
    EXPECT_EQ(notices_with("[SHUTDOWN]").size(), 1u);
}

TEST_F(VtbotWorker, StartUpFailurePassesToTheCallerWithoutShutdownNotice) {
    build([](IniData& c) { c["common"]["strat_firststratcheck"] = "6H"; });
    StdoutCapture out;
    EXPECT_THROW(bot->worker(), ParseError);
    EXPECT_TRUE(notices_with("[SHUTDOWN]").empty());
    EXPECT_FALSE(bot->vttelegram->isstopped());
}

}  // namespace
}  // namespace vt::testing
