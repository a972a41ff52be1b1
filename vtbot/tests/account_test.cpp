// Balances, candles and equity of the bot against the fake exchange and a temporary database:
// candle arrays from the database, candle refresh from the exchange, median limits, account
// valuation at mid prices, the equity line and CSV, all-time highs and the account summary.
#include <filesystem>
#include <string>
#include <vector>

#include "vtbot/tests/bot_test_support.hpp"

namespace vt::testing {
namespace {

// The bot is built from the test world's configuration and its pair list is read before each test.
// Changes to `config` made after SetUp reach the bot, as the median-limit test relies on.
class VtbotAccount : public BotTest {
protected:
    void SetUp() override {
        BotTest::SetUp();
        config = world.config();
        // Silences the console output of building the bot and reading its pairs.
        StdoutCapture out;
        bot = make_bot(config);
        bot->getpairs();
        // Drops the notices sent during set-up so that each test sees only its own.
        world.telegram.clear_sent();
    }

    // The hour of the fake clock's candle.
    static constexpr std::int64_t kHour = kStart - kStart % 3600;

    // A pair with one candle row at kHour: its price in BTC (the close) and the BTC close.
    static std::shared_ptr<VTPair> priced_pair(const std::string& name, double close, double btc_close) {
        auto pair = std::make_shared<VTPair>(name, 1, nlohmann::json::object());
        // A window of exactly one candle, so the single row added below is the pair's newest row.
        pair->createpricesarray(kHour, kHour + 3600, 3600);
        const double t = static_cast<double>(kHour);
        // Each row is the time, four prices all equal to the close, and volume 10. The BTC row
        // gives the USDT price, so price_usdt works out to close * btc_close.
        std::vector<std::vector<double>> rows = {{t, close, close, close, close, 10.0}};
        std::vector<std::vector<double>> btc = {{t, btc_close, btc_close, btc_close, btc_close, 10.0}};
        pair->addcandledata(rows);
        pair->addbtccandledata(btc);
        return pair;
    }

    // The bot's configuration; tests change its [common] entries in place.
    IniData config;
    std::unique_ptr<VTBot> bot;
};

// ---------------------------------------------------------------------------------------------
// Candle arrays

TEST_F(VtbotAccount, CandleArraysFromAnEmptyDatabaseHoldOnlyTimeStamps) {
    bot->createcandlearrays(bot->pairs, bot->timetable);
    for (const auto& [name, pair] : bot->pairs) {
        const CoinArray& a = pair->coinarray();
        // The configured window holds 48 hourly candles, oldest first, from kHour - 47 * 3600 to
        // kHour.
        ASSERT_EQ(a.rows(), 48) << name;
        EXPECT_EQ(a(47, coincol::ts), static_cast<double>(kHour)) << name;  // the running candle is the newest row
        EXPECT_EQ(a(0, coincol::ts), static_cast<double>(kHour - 47 * 3600)) << name;
        // Every column after the time stamp holds -1, the marker of a missing value.
        for (CoinArray::Index r = 0; r < a.rows(); ++r)
            for (CoinArray::Index c = 1; c < 8; ++c) ASSERT_EQ(a(r, c), -1.0) << name << " " << r << " " << c;
    }
}

TEST_F(VtbotAccount, CandleArraysTakeTheStoredCandlesOfTheWindow) {
    // Time of row 0 of the window.
    const double first = static_cast<double>(kHour - 47 * 3600);
    auto rows = [](double t0, int n, double close) {
        std::vector<VTDatabase::CandleRow> out;
        // Each row holds the time, then close, close+1, close-1, close+i and volume 5. The arrays
        // take the fifth value (close+i) as the price, so the stored price rises by 1 each hour.
        for (int i = 0; i < n; ++i) out.push_back({t0 + 3600.0 * i, close, close + 1, close - 1, close + i, 5.0});
        return out;
    };
    // BTC/USDT: one candle before the window, the window without its first two rows, one at the end.
    bot->db->storeCandleData("BTC/USDT", rows(first - 3600, 1, 100.0), 3600, "test");
    bot->db->storeCandleData("BTC/USDT", rows(first + 2 * 3600, 46, 20000.0), 3600, "test");
    // Past the window: row 47 must keep 20045 and not take 100.
    bot->db->storeCandleData("BTC/USDT", rows(static_cast<double>(kHour + 3600), 1, 100.0), 3600, "test");
    bot->db->storeCandleData("ETH/BTC", rows(first, 48, 0.05), 3600, "test");
    bot->createcandlearrays(bot->pairs, bot->timetable);

    const CoinArray& btc = bot->pairs.at("BTC/USDT")->coinarray();
    // Rows 0 and 1 had no stored candle and stay -1. From row 2 on, BTC/USDT's BTC price is 1 and
    // its USDT price is 20000 + (row - 2), which gives 20045 at row 47.
    EXPECT_EQ(btc(0, coincol::price_btc), -1.0);
    EXPECT_EQ(btc(1, coincol::price_usdt), -1.0);
    EXPECT_EQ(btc(2, coincol::price_btc), 1.0);
    EXPECT_EQ(btc(2, coincol::price_usdt), 20000.0);
    EXPECT_EQ(btc(47, coincol::price_usdt), 20045.0);

    const CoinArray& eth = bot->pairs.at("ETH/BTC")->coinarray();
    EXPECT_EQ(eth(0, coincol::price_btc), 0.05);
    EXPECT_EQ(eth(0, coincol::price_usdt), -1.0);  // no BTC candle in that row
    EXPECT_EQ(eth(2, coincol::price_btc), 0.05 + 2);
    // The USDT price of a BTC pair is its BTC price times the BTC/USDT price of the same row.
    EXPECT_EQ(eth(2, coincol::price_usdt), (0.05 + 2) * 20000.0);
    const CoinArray& xrp = bot->pairs.at("XRP/BTC")->coinarray();
    // No candles were stored for XRP/BTC, so its rows stay empty.
    EXPECT_EQ(xrp(10, coincol::price_btc), -1.0);
}

TEST_F(VtbotAccount, CandleRefreshFetchesTheMissingRangesStoresThemAndMovesForward) {
    bot->createcandlearrays(bot->pairs, bot->timetable);
    StdoutCapture out;
    // Every pair lacks all 48 candles. One summary line and one line per pair are printed while
    // the candles are fetched from the fake exchange.
    bot->getpairscandles(bot->pairs, bot->timetable);
    std::string console = out.take();
    EXPECT_NE(console.find("- fetching 48 candles for intervall 1h for all 3 coins\n\n  sorry, but this takes a while ...\n\n"),
              std::string::npos);
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
        EXPECT_EQ(count_of(console, std::string("- got 48 of 48 candles for ") + name + "\n"), 1) << console;
    EXPECT_NE(console.find("\n  done\n\n\n"), std::string::npos);
    EXPECT_NE(logtext().find("INFO: - fetching 48 candles for intervall 1h"), std::string::npos);

    // Fake candles: BTC/USDT closes at 30000 + hours since the first fake candle, ETH/BTC at 0.05.
    const double btc_now = 30000.0 + static_cast<double>((kHour - BotWorld::kFirstCandle) / 3600);
    const CoinArray& eth = bot->pairs.at("ETH/BTC")->coinarray();
    EXPECT_EQ(eth(47, coincol::price_usdt), 0.05 * btc_now);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->coinarray()(47, coincol::price_usdt), btc_now);
    // The fetched candles are also written to the database, all 48 of the window.
    EXPECT_EQ(bot->db->retrieveCandleData("ETH/BTC", kHour - 47 * 3600, kHour + 3600, 3600).size(), 48u);

    // One candle later only the new candle is missing.
    clock.advance(3600);
    StdoutCapture out2;
    bot->getpairscandles(bot->pairs, bot->timetable);
    console = out2.take();
    for (const char* name : {"BTC/USDT", "ETH/BTC", "XRP/BTC"})
        EXPECT_EQ(count_of(console, std::string("- got 1 of 1 candles for ") + name + "\n"), 1) << console;
    // The newest fake candle closes 1 higher, and the window's last row now carries kHour + 3600.
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->coinarray()(47, coincol::price_usdt), btc_now + 1);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->coinarray()(47, coincol::ts), static_cast<double>(kHour + 3600));
}

TEST_F(VtbotAccount, UndeliverableCandlesEndAfterThreePassesAlsoForBtcUsdt) {
    // Empty candle lists make these two pairs' fetches return nothing.
    world.exchange.set_candles("BTC/USDT", "1h", {});
    world.exchange.set_candles("XRP/BTC", "1h", {});
    bot->createcandlearrays(bot->pairs, bot->timetable);
    StdoutCapture out;
    bot->getpairscandles(bot->pairs, bot->timetable);
    std::string console = out.take();
    // Pairs that get nothing are tried again, three passes in all, while ETH/BTC is fetched only
    // once.
    EXPECT_EQ(count_of(console, "- got 0 of 48 candles for BTC/USDT\n"), 3);
    EXPECT_EQ(count_of(console, "- got 0 of 48 candles for XRP/BTC\n"), 3);
    EXPECT_EQ(count_of(console, "- got 48 of 48 candles for ETH/BTC\n"), 1);
    // XRP/BTC keeps the no-data marker in its newest row.
    EXPECT_EQ(bot->pairs.at("XRP/BTC")->coinarray()(47, coincol::price_btc), -1.0);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->coinarray()(47, coincol::price_btc), 0.05);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->coinarray()(47, coincol::price_usdt), -1.0);  // no BTC price
}

TEST_F(VtbotAccount, MissingBtcUsdtFailsTheCandleSetUp) {
    bot->pairs.erase("BTC/USDT");
    // USDT prices are derived from BTC/USDT, so the set-up needs that pair and throws without it.
    EXPECT_THROW(bot->createcandlearrays(bot->pairs, bot->timetable), std::out_of_range);
}

// ---------------------------------------------------------------------------------------------
// Median limits

TEST_F(VtbotAccount, MedianLimitsReport) {
    bot->createcandlearrays(bot->pairs, bot->timetable);
    {
        StdoutCapture out;
        // Fills the arrays with candles before the limits are checked.
        bot->getpairscandles(bot->pairs, bot->timetable);
    }
    {
        StdoutCapture out;
        // With the default limits no pair is excluded, so argument 1 prints only the heading.
        bot->checkmedianslimits(1);
        EXPECT_EQ(out.take(), "\nChecking pairs for volume and price minimum limits:\n\n");
    }
    // ETH/BTC trades 1000 per hour: 30000 per day is the limit it misses.
    config["common"]["volume_min"] = "30000";
    {
        StdoutCapture out;
        // Without argument 1 nothing is printed, even when a pair is excluded.
        bot->checkmedianslimits();
        bot->checkmedianslimits(2);
        EXPECT_EQ(out.take(), "");
    }
    // The exclusion shows as the pair no longer allowing buys.
    EXPECT_FALSE(bot->pairs.at("ETH/BTC")->allowbuy());
    StdoutCapture out;
    // With argument 1 the exclusion is reported together with the limits, here volume 30000 and
    // price 0.
    bot->checkmedianslimits(1);
    std::string console = out.take();
    EXPECT_NE(console.find("- exclude - pair ETH/BTC with mean volume 0.0 and mean price 0.0 below limits (30000/0)\n"),
              std::string::npos);
    config["common"]["price_min"] = "x";
    // A limit that is not a number makes the check throw std::invalid_argument.
    EXPECT_THROW(bot->checkmedianslimits(), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Balances and valuation

TEST_F(VtbotAccount, ValuationAtMidPrices) {
    // A TUSD market exists, but TUSD is no traded pair; it is valued at a USDT price of 1.0, as
    // asserted below.
    world.exchange.add_market({"TUSD/BTC", 1.0, 1e-8});
    xc::BalanceTable table;
    // Entries are {free, used, total}.
    table["USDT"] = {80.0, 20.0, 100.0};
    table["BTC"] = {0.5, 0.2, 0.7};
    table["ETH"] = {2.0, 1.0, 3.0};
    table["TUSD"] = {100.0, 0.0, 100.0};
    table["XRP"] = {0.0, 0.0, 0.0};
    table["abc"] = {1.0, 0.0, 1.0};
    // XRP's balance total is 0, so this amount must be overwritten with 0.
    bot->pairs.at("XRP/BTC")->setamount(5.0);
    StdoutCapture out;
    bot->checkpairbalances(bot->pairs, table, 0);
    std::string console = out.take();

    const double btc = 30001.0;          // (30000 + 30002) / 2
    const double eth = 0.05 * btc;       // (0.0499 + 0.0501) / 2 in BTC
    EXPECT_EQ(bot->balance_usdt, 80.0);
    // The total adds each coin's total at its USDT mid price: USDT and TUSD at 1, BTC at 30001,
    // and ETH at 0.05 * 30001.
    EXPECT_DOUBLE_EQ(bot->balance_total, 100.0 + 0.7 * btc + 3.0 * eth + 100.0);
    // Locked is each coin's total minus its free amount; USDT contributes its 20.
    EXPECT_DOUBLE_EQ(bot->balance_locked, 20.0 + (0.7 - 0.5) * btc + 1.0 * eth);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.5);  // the free amount
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 2.0);
    EXPECT_EQ(bot->pairs.at("XRP/BTC")->getamount(), 0.0);  // total 0: amount set, no valuation

    std::vector<std::string> coins;
    for (const auto& [coin, cb] : bot->coinbalances) coins.push_back(coin);
    // Only coins with a nonzero total and a price get a record: XRP (total 0) and "abc" (no
    // ticker) have none.
    EXPECT_EQ(coins, (std::vector<std::string>{"USDT", "BTC", "ETH", "TUSD"}));
    // USDT's BTC price is the inverse of the BTC mid price.
    EXPECT_EQ(bot->coinbalances.at("USDT").price_btc, 1.0 / btc);
    EXPECT_EQ(bot->coinbalances.at("BTC").price_usdt, btc);
    EXPECT_DOUBLE_EQ(bot->coinbalances.at("ETH").price_btc, 0.05);
    EXPECT_EQ(bot->coinbalances.at("TUSD").price_usdt, 1.0);
    // cointicker holds USDT prices keyed by pair, the one for ETH/BTC included.
    EXPECT_EQ(bot->cointicker.at("BTC/USDT"), btc);
    EXPECT_DOUBLE_EQ(bot->cointicker.at("ETH/BTC"), eth);
    EXPECT_FALSE(bot->cointicker.contains("XRP/BTC"));

    // "abc" has no pair and no market: listed without a ticker, valued at 0.
    EXPECT_EQ(bot->coins_without_ticker, "ABC/BTC");
    EXPECT_NE(console.find("coin 'abc' not in list of traded pairs\n"), std::string::npos);
    EXPECT_NE(console.find("\nERROR - couldn't fetch ticker for ABC/BTC from exchange\n"), std::string::npos);
    EXPECT_NE(console.find("\nWarning - couldn't get ticker prices from the exchange for the coins:\nABC/BTC\n"),
              std::string::npos);
    EXPECT_NE(logtext().find("ERROR: couldn't get ticker prices from the exchange for the coins:\nABC/BTC"),
              std::string::npos);
    // The missing ticker is only printed and logged, not sent as a notice.
    EXPECT_TRUE(world.notices().empty());
}

TEST_F(VtbotAccount, FailedTickersFallBackToTheNewestCandle) {
    // The pairs are replaced by ones with a single candle, so the newest candle prices are known:
    // BTC/USDT at $20000 and ETH/BTC at 0.04 BTC ($800).
    bot->pairs["BTC/USDT"] = priced_pair("BTC/USDT", 20000.0, 20000.0);
    bot->pairs["ETH/BTC"] = priced_pair("ETH/BTC", 0.04, 20000.0);
    bot->pairs["XRP/BTC"] = std::make_shared<VTPair>("XRP/BTC", 0, nlohmann::json::object());  // no candle rows
    // A ticker without bid and ask fails the lookup. One with only a bid or only an ask also falls
    // back to the candle, as ETH/BTC's 0.04 instead of 0.05 shows.
    world.exchange.set_ticker("BTC/USDT", std::nullopt, std::nullopt);
    world.exchange.set_ticker("ETH/BTC", 0.05, std::nullopt);
    world.exchange.set_ticker("XRP/BTC", std::nullopt, 0.00002);
    xc::BalanceTable table;
    table["BTC"] = {1.0, 0.0, 1.0};
    table["ETH"] = {10.0, 0.0, 10.0};
    table["XRP"] = {100.0, 0.0, 100.0};
    StdoutCapture out;
    bot->checkpairbalances(bot->pairs, table, 0);
    std::string console = out.take();
    EXPECT_NE(console.find("\nERROR - couldn't fetch ticker for BTC/USDT from exchange\n"), std::string::npos);
    EXPECT_EQ(bot->cointicker.at("BTC/USDT"), 20000.0);
    EXPECT_EQ(bot->coinbalances.at("ETH").price_usdt, 0.04 * 20000.0);
    // XRP/BTC has no candle rows and no full ticker, so it is priced 0 and gets no cointicker
    // entry.
    EXPECT_EQ(bot->coinbalances.at("XRP").price_usdt, 0.0);
    EXPECT_EQ(bot->cointicker.at("ETH/BTC"), 0.04 * 20000.0);
    EXPECT_FALSE(bot->cointicker.contains("XRP/BTC"));
    // The total is 1 BTC at 20000 plus 10 ETH at 800; XRP adds 0.
    EXPECT_EQ(bot->balance_total, 20000.0 + 10 * 0.04 * 20000.0);
    // BTC/USDT, though its ticker failed as well, is not listed; the listed pairs are joined by
    // two spaces.
    EXPECT_EQ(bot->coins_without_ticker, "ETH/BTC  XRP/BTC");
}

TEST_F(VtbotAccount, NoBalancesKeepTheOldFiguresAndWarn) {
    xc::BalanceTable table;
    table["USDT"] = {50.0, 0.0, 50.0};
    table["ETH"] = {2.0, 0.0, 2.0};
    {
        StdoutCapture out;
        bot->checkpairbalances(bot->pairs, table, 0);
    }
    // Figures of the first, successful call, kept for comparison.
    const double total = bot->balance_total;
    StdoutCapture out;
    // An empty table keeps the old figures and amounts, clears the coin records and sends a WARN
    // notice.
    bot->checkpairbalances(bot->pairs, {}, 0);
    std::string console = out.take();
    // rfind at position 0 checks that the console output starts with the error.
    EXPECT_EQ(console.rfind("\nError - got no balances from exchange!\n\n", 0), 0u) << console;
    EXPECT_EQ(bot->balance_usdt, 50.0);
    EXPECT_EQ(bot->balance_total, total);
    EXPECT_TRUE(bot->coinbalances.empty());
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 2.0);
    EXPECT_EQ(world.notices(), std::vector<std::string>{"testbot (V0.8.0) [PAPER]  -  [WARN]\nExchange didn't send the "
                                                        "coin balances,\nkeeping old data as guess"});
    EXPECT_NE(logtext().find("ERROR: \nError - got no balances from exchange!\n"), std::string::npos);
}

TEST_F(VtbotAccount, NoBalancesEverReadShowNoPlaceholderBtc) {
    bot->pairs["BTC/USDT"] = priced_pair("BTC/USDT", 20000.0, 20000.0);
    // A fresh pair list gives BTC/USDT the amount 1 before any balance is read.
    bot->pairs.at("BTC/USDT")->setamount(1);  // the pair list's placeholder
    {
        StdoutCapture out;
        bot->checkpairbalances(bot->pairs, {}, 0);
    }
    // With no balance ever read, the empty table resets that amount to 0, so the summary below
    // shows no BTC.
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 0.0);
    std::string summary;
    {
        StdoutCapture out;
        summary = bot->logequity(world.dir.file("equity.csv"), bot->pairs);
    }
    EXPECT_EQ(summary, "<b>whole account: $0.00\ncurrent usdt: $0.00\navailable coins: --- no coins ---\n"
                       "dust or in orders: $0.00</b>");
    // Once balances were read, an empty table keeps the amounts, the BTC of a table without a BTC
    // entry included.
    xc::BalanceTable table;
    table["USDT"] = {50.0, 0.0, 50.0};
    bot->pairs.at("BTC/USDT")->setamount(1);
    StdoutCapture out;
    // Neither a table without a BTC entry nor a following empty table changes BTC's amount of 1.
    bot->checkpairbalances(bot->pairs, table, 0);
    bot->checkpairbalances(bot->pairs, {}, 0);
    EXPECT_EQ(bot->pairs.at("BTC/USDT")->getamount(), 1.0);
}

TEST_F(VtbotAccount, BalanceEntriesMissingAmountsAreWarnedAbout) {
    xc::BalanceTable table;
    table["USDT"] = {80.0, 0.0, 100.0};
    table["ETH"] = {std::nullopt, 0.0, 3.0};  // no "free": all of it counts as not free
    table["XRP"] = {7.0, 0.0, std::nullopt};  // no "total": left alone
    bot->pairs.at("ETH/BTC")->setamount(1.0);
    bot->pairs.at("XRP/BTC")->setamount(5.0);
    StdoutCapture out;
    bot->checkpairbalances(bot->pairs, table, 0);
    std::string console = out.take();
    const double eth = 0.05 * 30001.0;
    // A missing free amount reads as 0, so ETH's amount becomes 0 and all 3 ETH count as locked.
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
    // The entry without a total is skipped: the amount stays 5 and XRP gets no coin record.
    EXPECT_EQ(bot->pairs.at("XRP/BTC")->getamount(), 5.0);
    EXPECT_DOUBLE_EQ(bot->balance_total, 100.0 + 3.0 * eth);
    // Locked is USDT's total of 100 less its free 80, plus the 3 ETH.
    EXPECT_DOUBLE_EQ(bot->balance_locked, 20.0 + 3.0 * eth);
    EXPECT_TRUE(bot->coinbalances.contains("ETH"));
    EXPECT_FALSE(bot->coinbalances.contains("XRP"));
    // The warning prints the entry as it arrived, with only the fields present.
    EXPECT_NE(console.find("\nWarning - balance data of coin 'ETH' is missing entries\n{'used': 0.0, 'total': 3.0}\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("\nWarning - balance data of coin 'XRP' is missing entries\n{'free': 7.0, 'used': 0.0}\n"),
              std::string::npos)
        << console;
    const std::string log = logtext();
    EXPECT_NE(log.find("WARNING: Warning - balance data of coin 'ETH' is missing entries\n"), std::string::npos);
    EXPECT_NE(log.find("WARNING: Warning - balance data of coin 'XRP' is missing entries\n"), std::string::npos);

    // The "USDT" entry cannot do without its amounts: the call fails.
    table["USDT"] = {std::nullopt, 0.0, 100.0};
    // USDT's amounts are required, so its missing free amount throws std::out_of_range.
    EXPECT_THROW(bot->checkpairbalances(bot->pairs, table, 0), std::out_of_range);
}

TEST_F(VtbotAccount, PaperModeLeavesTheFiguresButEmptiesTheCoinRecords) {
    xc::BalanceTable table;
    table["USDT"] = {50.0, 0.0, 50.0};
    {
        StdoutCapture out;
        bot->checkpairbalances(bot->pairs, table, 0);
    }
    ASSERT_FALSE(bot->coinbalances.empty());
    table["USDT"] = {999.0, 0.0, 999.0};
    table["ETH"] = {2.0, 0.0, 2.0};
    StdoutCapture out;
    // Mode 1 prints nothing and empties the coin records, but takes neither USDT nor the ETH
    // amount from the table.
    bot->checkpairbalances(bot->pairs, table, 1);
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(bot->coinbalances.empty());
    EXPECT_EQ(bot->balance_usdt, 50.0);
    EXPECT_EQ(bot->pairs.at("ETH/BTC")->getamount(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Equity line and CSV

TEST_F(VtbotAccount, EquityLineAndSummary) {
    // A fresh pair list with one candle per pair, each priced in USDT via BTC at 20000.
    bot->pairs = PairDict();
    bot->pairs["BTC/USDT"] = priced_pair("BTC/USDT", 20000.0, 20000.0);
    bot->pairs["ETH/BTC"] = priced_pair("ETH/BTC", 0.0001, 20000.0);   // $2 a coin
    bot->pairs["XRP/BTC"] = priced_pair("XRP/BTC", 0.000175, 20000.0); // $3.5 a coin
    bot->pairs["DOT/BTC"] = priced_pair("DOT/BTC", 0.00005, 20000.0);  // $1 a coin
    bot->pairs["BTC/USDT"]->setamount(0.0);
    bot->pairs["ETH/BTC"]->setamount(1.25);  // $2.5: shown as $2
    bot->pairs["XRP/BTC"]->setamount(1.0);   // $3.5: shown as $4
    bot->pairs["DOT/BTC"]->setamount(1.0);   // exactly $1: not counted
    bot->balance_usdt = 100.0;
    // Set by hand; it appears in the summary and the CSV but does not enter the equity.
    bot->balance_total = 110.0;
    const std::string csvfile = world.dir.file("equity.csv");

    StdoutCapture out;
    std::string summary = bot->logequity(csvfile, bot->pairs);
    std::string console = out.take();
    // Equity is USDT 100 plus the coins worth more than $1: 100 + 2.5 + 3.5 = 106. DOT at exactly
    // $1 and BTC at 0 are left out.
    EXPECT_EQ(bot->equity, 106.0);
    // "dust or in orders" is the whole account minus the equity: 110 - 106 = 4.
    EXPECT_EQ(summary, "<b>whole account: $110.00\ncurrent usdt: $100.00\navailable coins: ETH $2  XRP $4  \n"
                       "dust or in orders: $4.00</b>");
    EXPECT_NE(console.find("\nwhole account  110.00, equity  106.00, balance_usdt  100.00\nhaving ETH $2  XRP $4  \n\n"),
              std::string::npos);
    EXPECT_NE(logtext().find("INFO: whole account  110.00, equity  106.00, balance_usdt  100.00\nINFO: having ETH $2  XRP $4  \n"),
              std::string::npos);

    const std::string date = vt::local_time_text(kHour, "%Y%m%d_%H:%M:%S");
    // The CSV row holds the candle time with ".0", the local date, the whole account, the USDT
    // balance, the coin count and the coin text, ended by CR LF.
    const std::string row = std::to_string(kHour) + ".0," + date + ",110.0,100.0,2,ETH $2  XRP $4  \r\n";
    // A file that does not exist yet gets the header line first.
    EXPECT_EQ(read_file(csvfile), "time,date,equity,balance,coins,info\r\n" + row);

    // The next line of the same candle: same time, no second header.
    bot->balance_total = 0.1;
    // With a total of 0.1, below the equity of 100, the dust figure turns negative: -99.90.
    bot->pairs["ETH/BTC"]->setamount(0.0);
    bot->pairs["XRP/BTC"]->setamount(0.0);
    StdoutCapture out2;
    summary = bot->logequity(csvfile, bot->pairs);
    out2.take();
    EXPECT_EQ(read_file(csvfile), "time,date,equity,balance,coins,info\r\n" + row + std::to_string(kHour) + ".0," +
                                      date + ",0.1,100.0,0,--- no coins ---\r\n");
    EXPECT_EQ(bot->equity, 100.0);
    EXPECT_EQ(summary, "<b>whole account: $0.10\ncurrent usdt: $100.00\navailable coins: --- no coins ---\n"
                       "dust or in orders: $-99.90</b>");
}

TEST_F(VtbotAccount, EquityPricesFromTheTickerOnlyWhenTheCandlePriceIsZero) {
    bot->pairs = PairDict();
    bot->pairs["BTC/USDT"] = priced_pair("BTC/USDT", 20000.0, 20000.0);
    bot->pairs["BTC/USDT"]->setamount(0.0);
    bot->pairs["ETH/BTC"] = std::make_shared<VTPair>("ETH/BTC", 0, nlohmann::json::object());  // price 0.0
    bot->pairs["XRP/BTC"] = priced_pair("XRP/BTC", 0.0001, -1.0);  // USDT price missing: -1.0
    bot->pairs["ETH/BTC"]->setamount(2.0);
    bot->pairs["XRP/BTC"]->setamount(2.0);
    // Only ETH/BTC, whose candle price is 0, is priced from its ticker. XRP/BTC's -1 keeps it out
    // of the equity and leaves its ticker unused.
    bot->cointicker["ETH/BTC"] = 1500.0;
    bot->cointicker["XRP/BTC"] = 1.0;
    bot->balance_usdt = 0.0;
    const std::string csvfile = world.dir.file("empty.csv");
    write_file(csvfile, "");  // exists, empty: no header
    StdoutCapture out;
    bot->logequity(csvfile, bot->pairs);
    // 2 ETH at the ticker's 1500 give 3000, and the row's coin count is 1.
    EXPECT_EQ(bot->equity, 3000.0);
    const std::string text = read_file(csvfile);
    EXPECT_EQ(text.rfind(std::to_string(kHour) + ".0,", 0), 0u) << text;
    EXPECT_NE(text.find(",1,ETH $3000  \r\n"), std::string::npos) << text;
}

TEST_F(VtbotAccount, EquityCsvThatCannotBeOpenedFails) {
    StdoutCapture out;
    // The append fails on a path whose directory does not exist and throws std::runtime_error.
    EXPECT_THROW(bot->logequity(world.dir.file("no/such/dir.csv"), bot->pairs), std::runtime_error);
}

// ---------------------------------------------------------------------------------------------
// All-time highs

TEST_F(VtbotAccount, AllTimeHighsFollowHeldCoinsAndClearOtherwise) {
    bot->pairs = PairDict();
    bot->pairs["BTC/USDT"] = priced_pair("BTC/USDT", 20000.0, 20000.0);
    bot->pairs["ETH/BTC"] = priced_pair("ETH/BTC", 0.05, 20000.0);  // $1000
    bot->pairs["XRP/BTC"] = priced_pair("XRP/BTC", 0.0001, -1.0);   // no USDT price
    bot->pairs["BTC/USDT"]->setamount(0.5);
    bot->pairs["ETH/BTC"]->setamount(1.0);
    bot->pairs["ETH/BTC"]->setath(900.0);
    bot->pairs["XRP/BTC"]->setamount(3.0);
    bot->pairs["XRP/BTC"]->setath(5.0);
    // A held coin with a USDT price raises its all-time high to the current price: BTC to 20000,
    // ETH from 900 to 1000. XRP has no USDT price and keeps 5.
    bot->check_aths(bot->pairs);
    EXPECT_EQ(bot->pairs["BTC/USDT"]->getath(), 20000.0);
    EXPECT_EQ(bot->pairs["ETH/BTC"]->getath(), 1000.0);
    EXPECT_EQ(bot->pairs["XRP/BTC"]->getath(), 5.0);
    // A higher stored high stays, and a coin no longer held has its high cleared to 0.
    bot->pairs["ETH/BTC"]->setath(2000.0);
    bot->pairs["XRP/BTC"]->setamount(0.0);
    bot->check_aths(bot->pairs);
    EXPECT_EQ(bot->pairs["ETH/BTC"]->getath(), 2000.0);
    EXPECT_EQ(bot->pairs["XRP/BTC"]->getath(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Account summary after orders

TEST_F(VtbotAccount, SummaryAfterOrdersUsesFreshTickers) {
    world.exchange.set_ticker("ETH/BTC", 0.00003, 0.00005);   // mid 0.00004 BTC: $1.20 a coin
    world.exchange.set_ticker("XRP/BTC", 0.00001, 0.00002);   // mid $0.45 a coin
    bot->pairs.at("BTC/USDT")->setamount(0.01);               // $300.01
    bot->pairs.at("ETH/BTC")->setamount(1.0);
    bot->pairs.at("XRP/BTC")->setamount(2.0);                 // $0.90: counted, not named
    bot->balance_usdt = 10.0;
    bot->balance_total = 500.0;
    StdoutCapture out;
    // Each held pair is priced from a fresh ticker mid, BTC/USDT at 30001.
    std::string summary = bot->checkequity(bot->pairs);
    std::string console = out.take();
    const double btc = 30001.0;
    const double expected = 10.0 + 0.01 * btc + (0.00005 + 0.00003) * btc * 0.5 + 2.0 * (0.00002 + 0.00001) * btc * 0.5;
    EXPECT_DOUBLE_EQ(bot->equity, expected);
    // The whole account is balance_total as set. Coins under $1 (XRP at $0.90) count in the equity
    // but are not named.
    EXPECT_EQ(summary, format("<b>whole account: $500.00\ncurrent equity: ${0:.2f}\ncurrent coins: BTC $300  ETH $1  </b>",
                              expected));
    EXPECT_NE(console.find("having BTC $300  ETH $1  \n\n"), std::string::npos);

    // A held pair without a ticker fails and leaves the equity as it was.
    bot->pairs.at("XRP/BTC")->setamount(0.0);
    // LTC/BTC is not held and is passed over. ZZZ/BTC is held but gets no ticker, so the call
    // throws before the equity is stored.
    bot->pairs["LTC/BTC"] = std::make_shared<VTPair>("LTC/BTC", 0, nlohmann::json::object());
    bot->pairs["ZZZ/BTC"] = std::make_shared<VTPair>("ZZZ/BTC", 0, nlohmann::json::object());
    bot->pairs["ZZZ/BTC"]->setamount(1.0);
    const double before = bot->equity;
    StdoutCapture out2;
    EXPECT_THROW(bot->checkequity(bot->pairs), std::out_of_range);
    EXPECT_EQ(bot->equity, before);
}

TEST_F(VtbotAccount, SummaryWithoutCoins) {
    bot->pairs.at("BTC/USDT")->setamount(0.0);
    bot->balance_usdt = 25.0;
    StdoutCapture out;
    // With only USDT, the equity is the USDT balance, and the whole account shows the untouched
    // balance_total of 0.
    EXPECT_EQ(bot->checkequity(bot->pairs),
              "<b>whole account: $0.00\ncurrent equity: $25.00\ncurrent coins: --- no coins ---</b>");
    EXPECT_EQ(bot->equity, 25.0);
}

}  // namespace
}  // namespace vt::testing
