// The bot object built against the fake exchange, the fake Bot API and a temporary database:
// construction, bot name and paper mode, notices, strategy selection, debug levels, the pair
// list with its white and black lists, and the owned-pairs list.
#include <csignal>
#include <string>
#include <vector>

#include "platform/core/exit.hpp"
#include "vtbot/tests/bot_test_support.hpp"

namespace vt::testing {
namespace {

using VtbotCore = BotTest;

// The default test configuration builds a paper-mode bot. The test checks the fields that the
// constructor fills, the two notices it sends and its console and log lines.
TEST_F(VtbotCore, BuildsInPaperModeAndSendsTheStartNotices) {
    IniData config = world.config();
    // The capture starts before make_bot so that it holds every console line of the start, and
    // take() hands them over as one string.
    StdoutCapture out;
    auto bot = make_bot(config);
    std::string console = out.take();

    EXPECT_EQ(bot->papermode, 1);
    EXPECT_EQ(config["telegram"]["name_telegram"], "testbot (V0.8.0) [PAPER]");
    // The bot keeps the caller's configuration object itself, not an equal one. That is why later
    // tests can edit config after the build and the bot sees the new white and black lists.
    EXPECT_EQ(&bot->config, &config);
    EXPECT_EQ(bot->state, State::STOPPED);
    EXPECT_EQ(bot->strategy, "teststrat");
    EXPECT_EQ(bot->equitycsv, world.dir.file("equity.csv"));
    EXPECT_EQ(bot->dustlimit_usdt, 10.0);
    EXPECT_EQ(bot->dontbuy_ts, -1);
    EXPECT_EQ(bot->dontsell_ts, -1);
    // 3600 seconds per candle matches the "1h candles" of the INFO notice, and 48 is the candle
    // window that later tests call len_max 48.
    EXPECT_EQ(bot->timetable.candleseconds, 3600);
    EXPECT_EQ(bot->timetable.maxcandlecount, 48);
    EXPECT_TRUE(bot->exchange_markets.contains("ETH/BTC"));
    EXPECT_EQ(bot->exchange->cc_key, "cc-test-key");
    EXPECT_EQ(bot->exchange->papermode, 1);
    EXPECT_EQ(bot->strat->rangecoins, std::optional<std::string>("ETH,XRP"));
    // The handlers are installed only when the start got through. The failing-start tests below
    // expect them to be absent.
    EXPECT_TRUE(botmodule::signal_handlers_installed());

    // Order matters: the STARTUP notice comes before the strategy notice. Name and tag are joined
    // by two spaces, a dash and two spaces.
    EXPECT_EQ(world.notices(), (std::vector<std::string>{
                                   "testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup",
                                   "testbot (V0.8.0) [PAPER]  -  [INFO]\nUsing strategy 'teststrat' with 1h candles\n",
                               }));
    // Each console line is searched for rather than compared whole, so other output between these
    // lines does not break the test.
    EXPECT_NE(console.find("\nVTBot V0.8.0\n\n"), std::string::npos);
    EXPECT_NE(console.find("Loading config values from 'test.ini' ..."), std::string::npos);
    EXPECT_NE(console.find("\nAdded strategy 'Test' - Strategy of the tests\n"), std::string::npos);
    EXPECT_NE(console.find("\nStartup finished\n"), std::string::npos);
    EXPECT_NE(logtext().find("INFO: Starting of VTBot V0.8.0 --------------------------------------------"),
              std::string::npos);
}

// Only the exact lower-case text "real" turns paper mode off. "Real", "REAL" and an empty value
// all stay in paper mode, and the bot and its exchange must carry the same flag.
TEST_F(VtbotCore, TradeModeAndBotName) {
    struct Case {
        std::string trademode;
        int papermode;
        std::string name;
    };
    for (const Case& c : {Case{"real", 0, "testbot (V0.8.0)"}, Case{"Real", 1, "testbot (V0.8.0) [PAPER]"},
                          Case{"REAL", 1, "testbot (V0.8.0) [PAPER]"}, Case{"", 1, "testbot (V0.8.0) [PAPER]"}}) {
        IniData config = world.config();
        config["common"]["trademode"] = c.trademode;
        StdoutCapture out;
        auto bot = make_bot(config);
        EXPECT_EQ(bot->papermode, c.papermode) << c.trademode;
        EXPECT_EQ(bot->exchange->papermode, c.papermode) << c.trademode;
        EXPECT_EQ(config["telegram"]["name_telegram"], c.name) << c.trademode;
        // One console line says the mode and the exchange, before anything is sent.
        const std::string mode =
            c.papermode == 0
                ? "Trading mode: REAL trading on exchange kucoin: orders go to the exchange ([common] trademode = real)"
                : "Trading mode: paper trading on exchange kucoin: no order reaches it ([common] trademode = " +
                      (c.trademode.empty() ? "(empty)" : c.trademode) + "; only the exact text real trades for real)";
        // The mode line must appear exactly once on the console.
        const std::string console = out.take();
        EXPECT_EQ(count_of(console, "Trading mode: "), 1) << console;
        // A missing mode line gives npos, the largest value, so EXPECT_LT also fails when the line
        // is absent. If the line is present, it must come before the Telegram set-up.
        EXPECT_LT(console.find("\n" + mode + "\n"), console.find("Initializing Telegram")) << console;
        // Each successful build installs the handlers, so they are reset before the next case
        // builds another bot.
        botmodule::reset_signals();
    }
}

// The constructor writes the decorated name back into the shared config. A second bot built from
// that config decorates it again: "testbot" becomes "testbot (V0.8.0) [PAPER]", and then the
// suffix is appended once more.
TEST_F(VtbotCore, ASecondBotFromTheSameConfigurationAppendsTheNameAgain) {
    IniData config = world.config();
    StdoutCapture out;
    auto first = make_bot(config);
    // The first bot is destroyed before the second is built. The config still keeps the first
    // bot's edit of the name.
    first.reset();
    auto second = make_bot(config);
    EXPECT_EQ(config["telegram"]["name_telegram"], "testbot (V0.8.0) [PAPER] (V0.8.0) [PAPER]");
}

TEST_F(VtbotCore, EmptyPriceServiceKeyWarnsAndHandsNoKey) {
    IniData config = world.config();
    config["exchange"]["cryptocompare_key"] = "";
    StdoutCapture out;
    auto bot = make_bot(config);
    EXPECT_EQ(bot->exchange->cc_key, "");
    auto notices = world.notices();
    // With no price-service key, the exchange gets an empty key and a WARN notice appears right
    // after STARTUP. That makes three notices instead of the usual two.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[1],
              "testbot (V0.8.0) [PAPER]  -  [WARN]\nGet an cryptocompare api key in the near future and insert it in "
              "[exchange]!\n");
}

// A need of 48 candles equals the 48 candles kept and passes silently. 49 exceeds the window by
// one and gives the same text three times: as a WARN notice, on the console after "Warning: " and
// in the log after "WARNING: ".
TEST_F(VtbotCore, WarnsWhenThePairsKeepTooFewCandlesForTheInformationTexts) {
    IniData config = world.config();
    config["teststrat"]["infocandles"] = "48";  // as many as the pairs keep (len_max 48)
    {
        StdoutCapture out;
        auto bot = make_bot(config);
        EXPECT_EQ(world.notices().size(), 2u);
        EXPECT_EQ(out.take().find("Warning: "), std::string::npos);
    }
    // Sent notices and installed handlers are cleared, so the second build is checked on its own.
    world.telegram.clear_sent();
    botmodule::reset_signals();
    IniData more = world.config();
    more["teststrat"]["infocandles"] = "49";
    StdoutCapture out;
    auto bot = make_bot(more);
    const std::string text =
        "The bot keeps 48 candles per pair, but the information texts of strategy 'teststrat' need 49: pairs with "
        "fewer are reported as missing. Set len_max to 49 or more.";
    EXPECT_EQ(world.notices(), (std::vector<std::string>{
                                   "testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup",
                                   "testbot (V0.8.0) [PAPER]  -  [INFO]\nUsing strategy 'teststrat' with 1h candles\n",
                                   "testbot (V0.8.0) [PAPER]  -  [WARN]\n" + text + "\n",
                               }));
    EXPECT_NE(out.take().find("\nWarning: " + text + "\n"), std::string::npos);
    EXPECT_NE(logtext().find("WARNING: " + text), std::string::npos);
}

// A count that the strategy reads back from a pair's candles must fit into the candle window
// that the bot keeps (len_max 48 rows): the stop loss reads sl_candlecount + 1 of them, and only
// with sl_usage yes. Beyond it the start ends with the reason.
TEST_F(VtbotCore, CountsBeyondTheCandleWindowEndTheStart) {
    struct Case {
        std::string sl_usage, sl_candlecount;
        bool starts;
    };
    // With sl_usage yes, 47 needs 47 + 1 = 48 rows and fits the 48-row window, while 48 needs 49
    // and ends the start. With sl_usage no the count is not checked at all, so even 500 starts.
    for (const Case& c : std::vector<Case>{{"yes", "47", true}, {"yes", "48", false}, {"no", "500", true}}) {
        IniData config = world.config();
        config["teststrat"]["sl_usage"] = c.sl_usage;
        config["teststrat"]["sl_candlecount"] = c.sl_candlecount;
        StdoutCapture out;
        if (c.starts) {
            EXPECT_NO_THROW(make_bot(config)) << c.sl_candlecount;
        } else {
            // A refused start leaves through ProgramExit with status 1. If make_bot returns
            // instead, ADD_FAILURE marks the case as failed.
            try {
                make_bot(config);
                ADD_FAILURE() << "started with sl_candlecount " << c.sl_candlecount;
            } catch (const ProgramExit& e) {
                EXPECT_EQ(e.status(), 1);
            }
            EXPECT_NE(out.take().find("\nError in the configuration of strategy teststrat: sl_candlecount is 48: the "
                                      "stop loss (sl_usage yes) reads sl_candlecount + 1 candles of a pair, which holds "
                                      "48 in the bot (its candle window, the look-back of len_max 48), so "
                                      "sl_candlecount can be 47 at most\n"),
                      std::string::npos);
            // The start ends before the signal handlers are installed.
            EXPECT_FALSE(botmodule::signal_handlers_installed());
        }
        // Handlers and sent notices are cleared after every case, so each case starts from the
        // same state.
        botmodule::reset_signals();
        world.telegram.clear_sent();
    }
}

// "TestStrat" differs from the working "teststrat" only in case and still throws invalid_argument.
// This happens after the STARTUP notice, before any "Added strategy" line and before the handlers
// are installed.
TEST_F(VtbotCore, UnknownStrategyFailsAfterTheStartNoticeWithoutSignalHandlers) {
    IniData config = world.config();
    config["common"]["strategy"] = "TestStrat";
    StdoutCapture out;
    EXPECT_THROW(make_bot(config), std::invalid_argument);
    std::string console = out.take();
    EXPECT_EQ(world.notices(), std::vector<std::string>{"testbot (V0.8.0) [PAPER]  -  [STARTUP]\nstartup"});
    EXPECT_EQ(console.find("Added strategy"), std::string::npos);
    EXPECT_FALSE(botmodule::signal_handlers_installed());
}

// The strategy is added first, and only then is its section read. Removing the section therefore
// throws ConfigKeyError after the "Added strategy" line.
TEST_F(VtbotCore, MissingStrategySectionFailsAfterTheAddedLine) {
    IniData config = world.config();
    config.erase("teststrat");
    StdoutCapture out;
    EXPECT_THROW(make_bot(config), ConfigKeyError);
    EXPECT_NE(out.take().find("\nAdded strategy 'Test' - Strategy of the tests\n"), std::string::npos);
}

// Each module reads its own debug key, and the strategy's key is debug_vtstrat_ followed by the
// strategy name. The bridge reads back 1 for a configured 2, and the test holds that value.
TEST_F(VtbotCore, DebugLevels) {
    IniData config = world.config();
    config["debug"]["debug_vtbot"] = "3";
    config["debug"]["debug_vtexchange"] = "2";
    config["debug"]["debug_vtdatabase"] = "1";
    config["debug"]["debug_vttelegram"] = "2";
    config["debug"]["debug_vtstrat_teststrat"] = "5";
    StdoutCapture out;
    auto bot = make_bot(config);
    EXPECT_EQ(botmodule::dbg_module, 3);
    EXPECT_EQ(bot->exchange->getdebug(), 2);
    EXPECT_EQ(bot->db->getdebug(), 1);
    EXPECT_EQ(bot->vttelegram->getdebug(), 1);
    EXPECT_EQ(bot->strat->getdebug(), 5);
    // The pair level is set through a static call, so it outlives the bot. It is set back to 0 so
    // that later tests do not inherit it.
    VTPair::setdebug(0);
}

// A missing strategy debug key leaves the level at 0 rather than failing. A missing module key
// such as debug_vtexchange, in the next test, fails instead.
TEST_F(VtbotCore, StrategyDebugLevelStaysZeroWithoutItsKey) {
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    EXPECT_EQ(bot->strat->getdebug(), 0);
    EXPECT_EQ(bot->vttelegram->getdebug(), 0);
}

// A non-integer or missing level throws. handlers_installed shows the point of failure:
// debug_vtbot and debug_vtexchange fail after the handlers are in place, debug_vthelper fails
// before.
TEST_F(VtbotCore, BadOrMissingDebugLevelsFailTheConstruction) {
    struct Case {
        std::string key;
        std::optional<std::string> value;  // none: key removed
        bool handlers_installed;
    };
    for (const Case& c : {Case{"debug_vtbot", "2.5", true}, Case{"debug_vtexchange", std::nullopt, true},
                          Case{"debug_vthelper", std::nullopt, false}, Case{"debug_vthelper", "x", false}}) {
        IniData config = world.config();
        // A case without a value removes the key instead of setting it.
        if (c.value)
            config["debug"][c.key] = *c.value;
        else
            config["debug"].erase(c.key);
        StdoutCapture out;
        bool failed = false;
        try {
            make_bot(config);
        } catch (const std::exception&) {
            failed = true;
        }
        EXPECT_TRUE(failed) << c.key;
        EXPECT_EQ(botmodule::signal_handlers_installed(), c.handlers_installed) << c.key;
        botmodule::reset_signals();
    }
}

// With use_telegram 0 not a single notice is sent, yet the bridge reports itself as running until
// stoptelegram is called.
TEST_F(VtbotCore, TelegramSwitchedOffSendsNothing) {
    IniData config = world.config();
    config["telegram"]["use_telegram"] = "0";
    StdoutCapture out;
    auto bot = make_bot(config);
    EXPECT_FALSE(bot->vttelegram->flag_telegram());
    EXPECT_FALSE(bot->vttelegram->isstopped());
    EXPECT_TRUE(world.notices().empty());
    bot->stoptelegram();
    EXPECT_TRUE(bot->vttelegram->isstopped());
}

// clean moves a running bot back to STOPPED and writes the stop of the exchange modules to the
// log.
TEST_F(VtbotCore, CleanLogsAndMarksTheBotStopped) {
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    bot->state = State::RUNNING;
    bot->clean();
    EXPECT_EQ(bot->state, State::STOPPED);
    EXPECT_NE(logtext().find("INFO: Stopping exchange modules ...\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// White and black lists

TEST_F(VtbotCore, WhiteAndBlackLists) {
    struct Case {
        std::string whitelist, blacklist, pair;
        State expected;
    };
    // The rule these cases trace: the lists are upper-cased and "/BTC" is removed once from the
    // pair. The coin is allowed when the white list is exactly ALL or contains the coin as a
    // substring, unless the black list contains it. For example, black "ETHOS" contains "ETH", so
    // ETH/BTC is refused. "X//BTCBTC" becomes "X/BTC", which black "X" does not contain.
    const Case cases[] = {
        {"ALL", "", "ETH/BTC", State::COINALLOWED},
        {"all", "", "ETH/BTC", State::COINALLOWED},
        {"All", "", "ETH/BTC", State::COINALLOWED},
        {"ALL,ETH", "", "XRP/BTC", State::COINNOTALLOWED},  // not exactly ALL: substring test
        {"ALL,ETH", "", "ETH/BTC", State::COINALLOWED},
        {"", "", "ETH/BTC", State::COINNOTALLOWED},
        {"ETH,XRP", "", "ETH/BTC", State::COINALLOWED},
        {"ETHXRP", "", "XRP/BTC", State::COINALLOWED},  // no separator needed
        {"ETH,XRP", "", "ETHOS/BTC", State::COINNOTALLOWED},
        {"ETH,XRP", "", "ET/BTC", State::COINALLOWED},  // part of a listed name
        {"ETH,XRP", "", "RP/BTC", State::COINALLOWED},
        {"eth", "", "ETH/BTC", State::COINALLOWED},  // upper-cased before the test
        {"ALL", "ETHOS", "ETHOS/BTC", State::COINNOTALLOWED},
        {"ALL", "ETHOS", "ETH/BTC", State::COINNOTALLOWED},
        {"ETH", "eth", "ETH/BTC", State::COINNOTALLOWED},  // named in both lists
        {"ALL", "XRP", "ETH/BTC", State::COINALLOWED},
        {"XYZB", "", "XYZ/BTCB", State::COINALLOWED},  // "/BTC" removed wherever it stands
        {"XYZ", "", "XYZ/BTCB", State::COINNOTALLOWED},
        {"ALL", "X", "X//BTCBTC", State::COINALLOWED},  // one pass: the coin name is X/BTC
    };
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    for (const Case& c : cases) {
        // The lists are edited in the shared config after the build. Each call reads them afresh,
        // so one bot serves every case.
        config["exchange"]["whitelist"] = c.whitelist;
        config["exchange"]["blacklist"] = c.blacklist;
        EXPECT_EQ(bot->checkwhiteblacklist(c.pair), c.expected)
            << "white '" << c.whitelist << "' black '" << c.blacklist << "' " << c.pair;
    }
}

// Collects the pair names in the dictionary's iteration order. The tests below compare that order
// with the exchange's listing.
std::vector<std::string> pair_names(const PairDict& pairs) {
    std::vector<std::string> out;
    for (const auto& [name, pair] : pairs) out.push_back(name);
    return out;
}

// The default markets give BTC/USDT, ETH/BTC and XRP/BTC, with LTC counted as excluded. ETH/USDT
// is neither loaded nor counted. BTC/USDT starts with an amount of 1, the coins with 0, and each
// pair holds 48 candles.
TEST_F(VtbotCore, PairListKeepsTheExchangeOrderAndCountsExcludedCoins) {
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    // The build's console text is taken first, so out2 holds only what getpairs prints.
    out.take();
    StdoutCapture out2;
    bot->getpairs();
    std::string console = out2.take();
    // LTC is black-listed, ETH/USDT is no coin quoted in BTC.
    EXPECT_EQ(pair_names(bot->pairs), (std::vector<std::string>{"BTC/USDT", "ETH/BTC", "XRP/BTC"}));
    EXPECT_NE(console.find("-loaded 3 pairs from kucoin (1 coins excluded by whitelist and blacklist)\n\n"),
              std::string::npos);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 1.0);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->coinarraysize(), 48);

    // An empty white list leaves BTC/USDT alone; a black list naming BTC does not touch it.
    config["exchange"]["whitelist"] = "";
    // An empty white list excludes all three BTC-quoted coins: 1 pair is loaded and 3 coins are
    // excluded. The earlier pairs are replaced, not kept.
    config["exchange"]["blacklist"] = "BTC";
    StdoutCapture out3;
    bot->getpairs();
    console = out3.take();
    EXPECT_EQ(pair_names(bot->pairs), std::vector<std::string>{"BTC/USDT"});
    EXPECT_NE(console.find("-loaded 1 pairs from kucoin (3 coins excluded by whitelist and blacklist)\n"),
              std::string::npos);
}

// Of the nine markets, the BTC-quoted ADA, ETH and XYZ/BTCB are kept, and LTC and DOT are
// black-listed, which gives 2 excluded. The three USDT-quoted coins are not counted, and BTC/USDT
// takes its exchange position after ADA.
TEST_F(VtbotCore, PairListFollowsTheExchangeOrderWhereverItListsBtcUsdt) {
    // Another exchange: BTC/USDT in the middle, five coins quoted in BTC (two black-listed, one
    // quoted in BTCB) and three coins quoted in USDT.
    FakeExchange other(FakeExchange::Flavor::Kucoin);
    for (const char* symbol : {"ADA/BTC", "ETH/USDT", "DOT/BTC", "BTC/USDT", "ETH/BTC", "XRP/USDT", "LTC/BTC",
                               "XYZ/BTCB", "SOL/USDT"})
        other.add_market({symbol});
    other.start();
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    config["exchange"]["blacklist"] = "LTC,DOT";
    // The fake's URL is set before the new exchange is built, so it reads the other fake's
    // markets. The bot's market list is refreshed from it as well.
    xc::set_base_url(other.exchange_id(), other.base_url());
    bot->exchange = std::make_unique<VTExchange>(config, bot->dustlimit_usdt);
    bot->exchange_markets = bot->exchange->getmarkets();
    out.take();
    StdoutCapture out2;
    bot->getpairs();
    std::string console = out2.take();
    EXPECT_EQ(pair_names(bot->pairs), (std::vector<std::string>{"ADA/BTC", "BTC/USDT", "ETH/BTC", "XYZ/BTCB"}));
    EXPECT_NE(console.find("-loaded 4 pairs from kucoin (2 coins excluded by whitelist and blacklist)\n\n"),
              std::string::npos)
        << console;
    // Giving ETH an amount makes it owned. ADA holds nothing and is left out, and BTC/USDT heads
    // the list because it precedes ETH/BTC.
    bot->pairs.at("ETH/BTC")->setamount(2.0);
    PairList owned = bot->getownedpairslist();
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0]->getpairname(), "BTC/USDT");
    EXPECT_EQ(owned[1]->getpairname(), "ETH/BTC");
}

TEST_F(VtbotCore, OwnedPairsHoldBtcUsdtAndTheHeldCoinsInPairOrder) {
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    bot->getpairs();
    // BTC/USDT is listed even at amount 0, while ETH/BTC at 0 is absent. The held XRP follows in
    // pair order.
    bot->pairs.at("BTC/USDT")->setamount(0.0);
    bot->pairs.at("XRP/BTC")->setamount(100.0);
    PairList owned = bot->getownedpairslist();
    ASSERT_EQ(owned.size(), 2u);
    EXPECT_EQ(owned[0]->getpairname(), "BTC/USDT");
    EXPECT_EQ(owned[1]->getpairname(), "XRP/BTC");
    EXPECT_EQ(owned[1].get(), bot->pairs.at("XRP/BTC").get());  // the same objects, no copies
    // Each call builds a new list, but its entries point to the same pair objects as the earlier
    // list.
    PairList again = bot->getownedpairslist();
    EXPECT_NE(&again, &owned);
    EXPECT_EQ(again[1].get(), owned[1].get());
}

// ---------------------------------------------------------------------------------------------
// Signals during construction and the stop of the bridge

TEST_F(VtbotCore, SignalWithoutABotFailsAfterItsFirstLine) {
    // No bot is stored, so the handler only counts. Running the pending signal prints the first
    // line and then throws runtime_error before "Done.", and the bridge keeps running.
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    out.take();
    std::raise(SIGTERM);  // handled: only counted
    EXPECT_EQ(botmodule::signals_received(), 1u);
    StdoutCapture out2;
    EXPECT_THROW(botmodule::run_pending_signals(), std::runtime_error);
    std::string console = out2.take();
    EXPECT_NE(console.find("\nCaught CTRL-C, terminating all bot processes ..."), std::string::npos);
    EXPECT_EQ(console.find("Done."), std::string::npos);
    EXPECT_FALSE(bot->vttelegram->isstopped());
}

TEST_F(VtbotCore, EachSignalStopsTheBridgeOfTheStoredBot) {
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    // The stored pointer does not own the bot, and the bot stays alive until the test ends.
    botmodule::vtbot = bot.get();
    out.take();
    std::raise(SIGINT);
    std::raise(SIGABRT);
    StdoutCapture out2;
    botmodule::run_pending_signals();
    std::string console = out2.take();
    // Two signals give two full runs, each with its "Caught" line and its "Done." line, and the
    // stored bot's bridge ends up stopped.
    EXPECT_EQ(count_of(console, "\nCaught CTRL-C, terminating all bot processes ...\n"), 2);
    EXPECT_EQ(count_of(console, "Done.\n"), 2);
    EXPECT_TRUE(bot->vttelegram->isstopped());
}

// During the start SIGINT and SIGTERM only count: the start's next look point ends it, and so
// does every later one, the start's sleeps included. Once the start is over, a signal waits for
// the running bot's look (the command wait) and ends nothing by itself.
TEST_F(VtbotCore, ASignalDuringTheStartEndsItAtEveryLookPoint) {
    for (int signum : {SIGINT, SIGTERM}) {
        // The first sleep comes before any signal, so it completes and is recorded.
        botmodule::begin_start();
        EXPECT_NO_THROW(botmodule::check_startup_interrupt());
        EXPECT_NO_THROW(current_clock().sleep(1.0));
        std::raise(signum);
        EXPECT_THROW(botmodule::check_startup_interrupt(), UserInterrupt);
        // The interrupt does not wear off after the first check: every later look point throws
        // too.
        EXPECT_THROW(botmodule::check_startup_interrupt(), UserInterrupt);
        // The sleep throws instead of sleeping, so it is not recorded among the clock's sleeps.
        EXPECT_THROW(current_clock().sleep(2.0), UserInterrupt);
        EXPECT_EQ(botmodule::start_stop_signal(), signum);
        // Finishing the start clears the interrupt, and the look point passes again.
        botmodule::finish_start();
        EXPECT_NO_THROW(botmodule::check_startup_interrupt());
        botmodule::reset_signals();
    }
    botmodule::begin_start();
    // After end_start, a signal neither throws at a look point nor stops a sleep, and
    // start_stop_signal stays 0.
    botmodule::end_start();
    std::raise(SIGTERM);
    EXPECT_NO_THROW(botmodule::check_startup_interrupt());
    EXPECT_NO_THROW(current_clock().sleep(2.0));
    EXPECT_EQ(botmodule::start_stop_signal(), 0);
    botmodule::finish_start();
    // The sleeps before the signals and the one after the start; those after a signal never began.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{1.0, 1.0, 2.0}));
}

TEST_F(VtbotCore, RemoteMethodsBindOnlyToWordsOfTheTable) {
    IniData config = world.config();
    StdoutCapture out;
    auto bot = make_bot(config);
    // Each of the 17 table entries is bound to a method after the build.
    ASSERT_EQ(bot->remotecommands.size(), 17u);
    for (const auto& entry : bot->remotecommands) EXPECT_TRUE(entry.method) << entry.word;
    EXPECT_NO_THROW(bot->setremotemethod("status", [](VTBot&, const std::vector<std::string>&) {}));
    // Only words in the table can be bound. "hello" and "bal" both throw invalid_argument, while
    // "status" is accepted.
    EXPECT_THROW(bot->setremotemethod("hello", [](VTBot&, const std::vector<std::string>&) {}), std::invalid_argument);
    EXPECT_THROW(bot->setremotemethod("bal", [](VTBot&, const std::vector<std::string>&) {}), std::invalid_argument);
}

}  // namespace
}  // namespace vt::testing
