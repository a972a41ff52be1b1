// End to end: the bot program vtbot as a real process with the MA3 strategy, driven through the
// fake Bot API as a user would, against the fake exchange. The trading commands in live mode,
// checked in the fake exchange's order book; the report commands, then /restart under the
// supervisor script (which starts the bot again) and /shutdown, with their exit codes.
//
// The program runs on the real clock: its command wait looks at the Telegram bridge every 2
// seconds, so each command costs those 2 seconds and its own work. The MA3 section is trimmed
// so that the strategy does as little as it can: short trend windows, two range coins, only the
// market trend among the information texts, and its checks due twelve hours after the start.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/exchange_client/exchange_client.hpp"
#include "vtbot/tests/bot_process.hpp"

namespace vt::testing {
namespace {

IniData e2e_config(const BotWorld& world, bool live) {
    IniData c = world.config();
    c.erase("teststrat");
    c["common"]["strategy"] = "ma3";
    c["common"]["trademode"] = live ? "real" : "paper";
    c["common"]["rangelist"] = "ETH/BTC XRP/BTC";
    // The first strategy checks at the UTC hour twelve hours on: no strategy run (and no order
    // of its own) while the test runs.
    const std::int64_t now = static_cast<std::int64_t>(real_clock().now());
    c["common"]["strat_firststratcheck"] = std::to_string((now % 86400 / 3600 + 12) % 24) + "h";
    c["debug"]["debug_vtbot"] = "2";  // the end of the balance refresh shows on the console

    IniSection& ma3 = c["ma3"] = read_ini_file(std::string(VT_SOURCE_ROOT) + "/vtbot.ini").at("ma3");
    for (const auto& [key, value] : IniSection{{"show_statuseachcandle", "no"},
                                               {"show_commontrend", "yes"},
                                               {"show_bestpairs", "no"},
                                               {"show_prices", "none"},
                                               {"len_min", "8"},
                                               {"len_max", "24"},  // also the candles kept per pair
                                               {"len_short_min", "4"},
                                               {"len_short_max", "8"},
                                               // Counts that fit into the 24 candles kept.
                                               {"coin_bull_candlecount_b", "12"},
                                               {"side_osc_candles", "14"},
                                               {"sl_candlecount", "12"},
                                               {"sl_usage", "no"},
                                               {"sl_useatr", "no"},
                                               {"sl_loss", "-10"}})
        ma3[key] = value;
    return c;
}

// The user's side of the chat.
class Chat {
public:
    Chat(BotWorld& world, BotProcess& bot) : world_(world), bot_(bot), logfile_(world.dir.file("vtbot.log")) {}

    // Sends `command` as the authorised user and returns the notices that arrived after it, up
    // to the first that holds `answer` (none when it does not come within the time).
    //
    // The bot has one mailbox slot and empties it after each command, so a command that arrives
    // while the bot still finishes the one before (its answer is out, its last steps are not) is
    // lost, as it would be for a user. The bot looks at the slot again only after a 2-second
    // sleep that begins when the command before has ended, so a short pause before sending
    // costs nothing and keeps clear of that end. A command that the bot has not taken (its log
    // line "got telegram command") within 10 seconds is sent again: it was lost, or it still
    // waits in the slot, where the same command replaces it. A command whose answer comes before
    // its end (the buys and sells, which refresh the balances last) is waited for until the
    // refresh has ended.
    std::vector<std::string> send(const std::string& command, const std::string& answer, bool refreshes = false) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::size_t before = world_.notices().size();
        const std::size_t output_before = bot_.output().size();
        const std::size_t log_before = read_file(logfile_).size();
        auto taken = [&] { return read_file(logfile_).find("INFO: got telegram command '", log_before) != std::string::npos; };
        for (int attempt = 0; attempt < 3 && !taken(); ++attempt) {
            world_.telegram.queue_message(command, {kChatId, "Ann", "ann"});
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!taken() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> answered;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (answered.empty() && std::chrono::steady_clock::now() < until) {
            const std::vector<std::string> notices = world_.notices();
            for (std::size_t i = before; i < notices.size() && answered.empty(); ++i)
                if (notices[i].find(answer) != std::string::npos)
                    answered.assign(notices.begin() + static_cast<std::ptrdiff_t>(before),
                                    notices.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        while (refreshes && !answered.empty() && std::chrono::steady_clock::now() < until) {
            const std::string out = bot_.output();
            const std::size_t refresh = out.find("Getting prices from exchange ...\n", output_before);
            if (refresh != std::string::npos && out.find("DBG  checkpairbalances: finished", refresh) != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return answered;
    }

private:
    BotWorld& world_;
    BotProcess& bot_;
    std::string logfile_;
};

TEST(VtbotEndToEnd, TradingCommandsInLiveMode) {
    BotWorld world(hour_now() - 100 * 3600, 110);
    world.exchange.set_balance("BTC", 1.0);
    world.exchange.set_balance("ETH", 2.0);
    world.exchange.set_fill(FakeExchange::Fill::Open);  // limit orders rest on the book
    write_file(world.dir.file("bot.ini"), ini_text(e2e_config(world, true)));
    BotProcess bot({VTBOT_PROGRAM, "-c", world.dir.file("bot.ini")}, world.dir.file("out.txt"));
    const std::string name = "testbot (V0.8.0)";
    ASSERT_TRUE(bot.wait_for_output(name + "  -  next check\n")) << bot.output();
    Chat chat(world, bot);

    EXPECT_EQ(chat.send("/buy eth/btc 0.5 market", "[MONEY]", true),
              (std::vector<std::string>{name + "  -  sending market buy order for 0.5 ETH/BTC ...",
                                        name + "  -  [MONEY]\nbought 0.5 from 0.5 ETH/BTC"}));
    EXPECT_EQ(chat.send("/buy ETH/BTC 1 limit 0.04", "[MONEY]", true),
              (std::vector<std::string>{name + "  -  sending limit buy order for 1.0 ETH/BTC ...",
                                        name + "  -  [MONEY]\nETH/BTC not bought - created pending order"}));
    EXPECT_EQ(chat.send("/sell eth/btc 50% market", "[MONEY]", true),
              (std::vector<std::string>{name + "  -  sending market sell order for 1.25 ETH/BTC ...",
                                        name + "  -  [MONEY]\nsold 1.25 from 1.25 ETH"}));
    EXPECT_EQ(chat.send("/buy eth/btc -1 market", "[WARN]"),
              std::vector<std::string>{name + "  -  [WARN]\nSomething went wrong buying -1 ETH/BTC (see log for details)!"});
    EXPECT_EQ(chat.send("/sell eth/btc 9 market", "[WARN]"),
              std::vector<std::string>{name + "  -  [WARN]\nError 'InsufficientFunds' - you wanted to sell more than you "
                                              "currently have as free coin amount!"});

    std::vector<FakeExchange::Order> orders = world.exchange.orders();
    ASSERT_EQ(orders.size(), 3u);
    const std::string id = orders[1].id;
    EXPECT_EQ(chat.send("/delorder " + id + " eth/btc", "cancel"),
              std::vector<std::string>{name + "  -  [INFO]\nOrder '" + id + "' was cancelled."});
    EXPECT_EQ(chat.send("/delorder 12345 eth/btc", "cancel"),
              std::vector<std::string>{name + "  -  [WARN]\nThere was an error cancelling order '12345' - check log for "
                                              "more info"});
    // The malformed id never reached the exchange: one cancel request, the good one.
    std::size_t cancels = 0;
    for (const FakeExchange::Request& request : world.exchange.requests()) cancels += request.method == "DELETE";
    EXPECT_EQ(cancels, 1u);

    const std::vector<std::string> stoploss = chat.send("/sl yes -5%", "Stop Loss");
    ASSERT_EQ(stoploss.size(), 1u);
    EXPECT_EQ(stoploss[0].rfind(name + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     REAL</pre>\n\n<pre>Remote Control: "
                                       "ON</pre>\n\n<pre>Stop Loss Settings</pre>\n<pre>- Checking for SL: ON</pre>",
                                0),
              0u)
        << stoploss[0];
    EXPECT_TRUE(stoploss[0].ends_with("<pre>- SL distance in percent</pre>\n<pre>- SL distance: -5.0%</pre>"));
    EXPECT_EQ(chat.send("/stoploss yes 3", "[WARN]"),
              std::vector<std::string>{name + "  -   [WARN]\nYour sl_loss (3.0) > 0 - sl_loss must be a negative number!"});

    // The order book: the market buy, the cancelled limit buy, the market sell; nothing else.
    orders = world.exchange.orders();
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[0].side + " " + orders[0].type + " " + orders[0].status, "buy market closed");
    EXPECT_EQ(orders[0].filled, 0.5);
    EXPECT_EQ(orders[1].side + " " + orders[1].type + " " + orders[1].status, "buy limit canceled");
    EXPECT_EQ(orders[1].price, 0.04);
    EXPECT_EQ(orders[2].side + " " + orders[2].type + " " + orders[2].status, "sell market closed");
    EXPECT_EQ(orders[2].filled, 1.25);
    EXPECT_EQ(world.exchange.balance("ETH").free, 1.25);

    EXPECT_EQ(chat.send("/shutdown", "[SHUTDOWN]").size(), 2u);
    EXPECT_EQ(bot.wait_exit(), 0) << bot.output();
    const std::string log = read_file(world.dir.file("vtbot.log"));
    EXPECT_NE(log.find("  INFO: buying 0.5 ETH/BTC via MARKET order for price 0.0499 ...\n"), std::string::npos);
    EXPECT_EQ(log.find(world.exchange.api_key()), std::string::npos);
    EXPECT_EQ(log.find(world.exchange.secret()), std::string::npos);
}

TEST(VtbotEndToEnd, ReportCommandsThenRestartUnderTheSupervisorAndShutdown) {
    BotWorld world(hour_now() - 100 * 3600, 110);
    world.exchange.set_balance("USDT", 500.0);
    world.exchange.set_balance("ETH", 2.0);
    world.exchange.set_fill(FakeExchange::Fill::Open);
    // An open order on the account, placed from elsewhere.
    xc::set_base_url(world.exchange.exchange_id(), world.exchange.base_url());
    auto client = xc::create_exchange(world.exchange.exchange_id(),
                                      {world.exchange.api_key(), world.exchange.secret(), world.exchange.passphrase()});
    const xc::Order placed = client->createOrder("ETH/BTC", "limit", "sell", 0.5, 0.06);
    xc::reset_endpoint_settings();

    write_file(world.dir.file("bot.ini"), ini_text(e2e_config(world, false)));
    const std::vector<std::string> environment = {std::string("VTBOT=") + VTBOT_PROGRAM, "VTBOT_RESTART_DELAY=0"};
    const std::int64_t started = hour_now();
    BotProcess supervisor({"/bin/sh", VT_SOURCE_ROOT "/vtbot/run_vtbot.sh", world.dir.file("bot.ini")},
                          world.dir.file("out.txt"), environment);
    const std::string name = "testbot (V0.8.0) [PAPER]";
    ASSERT_TRUE(supervisor.wait_for_output(name + "  -  next check\n")) << supervisor.output();
    Chat chat(world, supervisor);

    const std::vector<std::string> status = chat.send("/status", "STATUS");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].rfind(name + "  -   [INFO]\nSTATUS\n\n<pre>Trade Mode:     PAPER</pre>\n\n<pre>Remote Control: "
                                     "ON</pre>\n\n<pre>Balance: $3500.10</pre>\n\n<pre>Exchange: kucoin</pre>\n<pre>- "
                                     "Market: BTC</pre>\n<pre>- Max. Spread: 5.0%</pre>\n\n<pre>Strategy: "
                                     "ma3</pre>\n<pre>- Candle Length:    1h</pre>",
                              0),
              0u)
        << status[0];

    EXPECT_EQ(chat.send("/bal", "[MONEY]"),
              std::vector<std::string>{name + "  -   [MONEY]\n\n<pre>Current coins (total amounts)</pre>\n"
                                              "\n<pre>    500.0000    USDT  ($500.00)</pre>"
                                              "\n<pre>      2.0000l    ETH  ($3000.10)</pre>"
                                              "\n\n<pre>Account balance: $3500.10</pre>\n<pre>(locked or dust: $750.03)</pre>"
                                              "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>"});

    const std::vector<std::string> orders = chat.send("/orders eth/btc", "Open Orders");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_NE(orders[0].find("\n<pre>ID: " + placed.id + "</pre>\n<pre>- Pair:     ETH/BTC</pre>\n<pre>- sell:     "
                             "limit</pre>\n<pre>- Price:    0.06</pre>\n<pre>- Amount:   0.5</pre>\n<pre>- Filled:   "
                             "0.0</pre>\n<pre>- Time:     " + placed.datetime.value_or("?") + "</pre>\n"),
              std::string::npos)
        << orders[0];

    EXPECT_EQ(chat.send("/price eth/btc", "Coin price"),
              std::vector<std::string>{name + "  -  [INFO]\n\nCoin price for 'ETH/BTC':\n\n<code>- ask: 0.05010000 "
                                              "btc</code>\n<code>- bid: 0.04990000 btc</code>"});

    // The equity CSV holds its header and the line of the start-up, at a full hour.
    const std::vector<std::string> history = chat.send("/hist bal", "Equity history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].rfind(name + "  -  [INFO]\n\nEquity history of last 1 days\n\n<code>", 0), 0u) << history[0];
    EXPECT_NE(history[0].find(":   $3500.10,   0.00%</code>\n\nThe percentages refer to the changes in relation to the "
                              "first line."),
              std::string::npos)
        << history[0];

    const std::vector<std::string> showlog = chat.send("/showlog", "Last 32 lines");
    ASSERT_EQ(showlog.size(), 1u);
    EXPECT_EQ(showlog[0].rfind(name + "  -  [INFO]\n\nLast 32 lines of logfile '" + world.dir.file("vtbot.log") + "'\n", 0),
              0u);
    EXPECT_NE(showlog[0].find("  INFO: got telegram command 'history' with args ['bal']</code>"), std::string::npos)
        << showlog[0];

    // MA3's one information text: the market trend of the range coins. Their BTC prices stand
    // still, so in dollars they rise with BTC/USDT by 1 in 30000 an hour, 0.0033 % a candle in
    // both windows: a side market. The text is made at the start of the bot's cycle, in the hour
    // of the start (or of a later cycle when an hour has turned meanwhile).
    const std::vector<std::string> info = chat.send("/info", "Current Market Trend");
    ASSERT_EQ(info.size(), 1u);
    auto trend_text = [&](std::int64_t hour) {
        return name + "  -  [INFO]\nINFO MESSAGE\n\n<pre>Current Market Trend (" + local_time_text(hour, "%Y%m%d_%H:%M") +
               ")</pre>\n\n<pre>Common trend (longterm)   0.003</pre>\n<pre>Common trend (shortterm)  0.003</pre>\n"
               "<pre>Range:        side</pre>";
    };
    EXPECT_TRUE(info[0] == trend_text(started) || info[0] == trend_text(hour_now())) << info[0];
    const std::vector<std::string> help = chat.send("/help", "Remote Control Commands");
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].rfind(name + "  -   [INFO]\n\nRemote Control Commands are:\n\nTopic 'misc'\n", 0), 0u);

    // /restart: exit code 99, and the supervisor starts the bot again.
    EXPECT_EQ(chat.send("/restart", "[SHUTDOWN]"),
              (std::vector<std::string>{name + " - stopping bot  (restart, exit code 99) ...",
                                        name + "  -  [SHUTDOWN]\nshutdown"}));
    ASSERT_TRUE(supervisor.wait_for_output("Last exit before OS: exitcode = 99\n"
                                           "vtbot asked for a restart (exit code 99), starting it again in 0 seconds ...\n"))
        << supervisor.output();
    ASSERT_TRUE(supervisor.wait_for_output(name + "  -  next check\n", 30.0, 2)) << supervisor.output();
    int startups = 0;
    for (const std::string& n : world.notices()) startups += n == name + "  -  [STARTUP]\nstartup";
    EXPECT_EQ(startups, 2);

    // /shutdown: exit code 0, and the supervisor ends with it.
    EXPECT_EQ(chat.send("/shutdown please", "[SHUTDOWN]"),
              (std::vector<std::string>{name + " - stopping bot (shutdown, exit code 0) ...",
                                        name + "  -  [SHUTDOWN]\nshutdown"}));
    EXPECT_EQ(supervisor.wait_exit(), 0) << supervisor.output();
    EXPECT_TRUE(supervisor.output().ends_with("bot shutdown ...\n" + std::string(65, '-') + "\n\n\n"
                                              "Ending main(): exitcode = 0\nLast exit before OS: exitcode = 0\n"
                                              "vtbot ended with exit code 0\n"))
        << supervisor.output();
}

}  // namespace
}  // namespace vt::testing
