// The wrapper on the real exchange client against the fake exchange server, in paper mode and in
// live mode, for both exchange formats: from construction to an executed order list.
#include <gtest/gtest.h>

#include "vtexchange/tests/harness.hpp"
// clang-format off
#include "platform/clock/clock.hpp"
#include "testsupport/fake_exchange.hpp"
// clang-format on

namespace vt {
namespace {

using testing::ConsoleCapture;
using testing::FakeExchange;
using testing::LogCapture;

// Serves both as the fake clock's start and as the open time of the first seeded candle, so the
// paper-mode download from kStart matches the seeded run exactly; the server keeps these times in
// milliseconds, hence the factor 1000 below.
constexpr std::int64_t kStart = 1700002800;  // a whole hour

using Pairs = tsl::ordered_map<std::string, std::shared_ptr<VTPair>>;

// Lower-cases byte by byte through unsigned char, so bytes above 127 never reach std::tolower as
// negative values; it lets one search match the refusal text of either flavor, whose spellings
// differ in case.
std::string lower_text(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Each TEST_P runs once per flavor; the fixture seeds one fake server and builds its
// configuration, and every test builds its own wrapper on it.
class VTExchangeOnFakeExchange : public ::testing::TestWithParam<FakeExchange::Flavor> {
protected:
    // fake_ is built here from the flavor; clock_ and scoped_ are declared before it, so the fake
    // clock is installed first and removed only after the server is gone.
    VTExchangeOnFakeExchange() : fake_(GetParam()) {}

    // Markets, tickers, books, balances and candles are all set before start(), and the client
    // library's base URL for the flavor's exchange id is pointed at the fake, so each request the
    // wrapper makes lands here.
    void SetUp() override {
        fake_.add_market({"BTC/USDT", 0.0001, 0.1});
        fake_.add_market({"ETH/BTC", 0.001, 0.000001});
        fake_.set_ticker("BTC/USDT", 30000.0, 30001.0);
        fake_.set_ticker("ETH/BTC", 0.05, 0.0501);
        fake_.set_order_book("BTC/USDT", {{30001.0, 2.0}}, {{30000.0, 2.0}});
        // ETH/BTC has two levels on each side; its best ask, 0.0501, is the price the live buy
        // below is sent at.
        fake_.set_order_book("ETH/BTC", {{0.0501, 10.0}, {0.0502, 10.0}}, {{0.05, 10.0}, {0.0499, 10.0}});
        fake_.set_balance("USDT", 1000.0);
        fake_.set_balance("BTC", 1.0);
        // Five hourly candles; the close rises by 0.0001 and the volume by 1 per candle, so the
        // last has close 0.0509 and volume 104.
        std::vector<FakeExchange::Candle> candles;
        for (int i = 0; i < 5; ++i)
            candles.push_back({(kStart + i * 3600) * 1000, 0.05, 0.051, 0.049, 0.0505 + i * 0.0001, 100.0 + i});
        fake_.set_candles("ETH/BTC", "1h", candles);
        fake_.start();
        xc::set_base_url(fake_.exchange_id(), fake_.base_url());
    }
    // Drops the base URL override, so the redirect set in SetUp doesn't reach later tests.
    void TearDown() override { xc::reset_endpoint_settings(); }

    bool kucoin() const { return GetParam() == FakeExchange::Flavor::Kucoin; }
    // Starts from the shared base configuration for the fake's id and swaps in the fake's own key,
    // secret and passphrase, so the signatures it checks can match.
    IniData config(const std::string& trademode) const {
        IniData cfg = testing::base_config(trademode, fake_.exchange_id());
        cfg["exchange"]["apikey"] = fake_.api_key();
        cfg["exchange"]["apisecret"] = fake_.secret();
        cfg["exchange"]["apipassphrase"] = fake_.passphrase();
        return cfg;
    }
    // Fresh pairs on each call; only BTC/USDT gets an amount, the BTC that pays for ETH/BTC buys.
    void make_pairs(double btc) {
        pairs_.clear();
        pairs_["BTC/USDT"] = testing::new_pair("BTC/USDT");
        pairs_["ETH/BTC"] = testing::new_pair("ETH/BTC");
        pairs_.at("BTC/USDT")->setamount(btc);
    }
    // The order endpoint differs per flavor; it is the path fail_next targets to refuse the next
    // order.
    std::string order_path() const { return kucoin() ? "/api/v1/orders" : "/api/v3/order"; }
    // No key, secret or passphrase in a text.
    void expect_no_secret(const std::string& text) const {
        EXPECT_EQ(text.find(fake_.secret()), std::string::npos);
        EXPECT_EQ(text.find(fake_.api_key()), std::string::npos);
        if (!fake_.passphrase().empty()) {
            EXPECT_EQ(text.find(fake_.passphrase()), std::string::npos);
        }
    }

    FakeClock clock_{static_cast<double>(kStart)};
    ScopedClock scoped_{clock_};
    FakeExchange fake_;
    Pairs pairs_;
};

std::string flavor_name(const ::testing::TestParamInfo<FakeExchange::Flavor>& info) {
    return info.param == FakeExchange::Flavor::Kucoin ? "kucoin" : "binance";
}

INSTANTIATE_TEST_SUITE_P(Exchanges, VTExchangeOnFakeExchange,
                         ::testing::Values(FakeExchange::Flavor::Kucoin, FakeExchange::Flavor::Binance), flavor_name);

TEST_P(VTExchangeOnFakeExchange, PaperModeBooksFillsWithoutSignedRequests) {
    ConsoleCapture console;
    VTExchange ex(config("paper"), 10.0);
    ex.getmarkets();
    EXPECT_EQ(ex.getpairs(), (std::vector<std::string>{"BTC/USDT", "ETH/BTC"}));
    // A complete run of five candles is taken from the exchange itself, so the source is the
    // exchange id and the rows are in seconds.
    auto [candles, source] = ex.fetchcandles("ETH/BTC", "1h", kStart, 5, 3600);
    EXPECT_EQ(source, fake_.exchange_id());
    ASSERT_EQ(candles.size(), 5u);
    EXPECT_EQ(candles[4], (ExchangeCandleRow{kStart + 4 * 3600.0, 0.05, 0.051, 0.049, 0.0505 + 4 * 0.0001, 104.0}));
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"- adding exchange '" + fake_.exchange_id() + "' for market 'BTC'...",
                                                         "-found 2 pairs on exchange for all markets"}));

    make_pairs(1.0);
    // The buy names only a sum, 0.1 btc, and the sell only an amount, 0.5 BTC; the wrapper works
    // out the field given as -1, as the texts below show.
    std::vector<TradeOrder> orders{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, TradeOrder::NOTHING),
                                   TradeOrder("BTC/USDT", "sell", 0.5, 0, -1, TradeOrder::NOTHING)};
    console.clear();
    // 1000.0 is the usdt held before; the 16000.0 returned adds the sale, 0.5 at the bid 30000.
    auto [texts, usdt] = ex.executeorders(orders, pairs_, 1000.0);
    EXPECT_EQ(texts, (std::vector<std::string>{"<b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1002000 btc",
                                               "<b>sold</b> 0.5000 of planned amount of 0.5000 BTC/USDT for $15000.0000000"}));
    EXPECT_EQ(usdt, 16000.0);
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "- <b>bought</b> 2.0000 of planned amount of 2.0000 ETH/BTC for 0.1002000 btc",
                                   "- coin amount now 2.0 ETH/BTC",
                                   "- <b>sold</b> 0.5000 of planned amount of 0.5000 BTC/USDT for $15000.0000000",
                                   "- coin amount now " + repr(1.0 - 2 * 0.0501 - 0.5) + " BTC/USDT"}));
    EXPECT_EQ(pairs_.at("ETH/BTC")->getamount(), 2.0);
    // The buy price is kept in USDT: the ETH/BTC ask 0.0501 times the BTC/USDT middle (30000 +
    // 30001) / 2 = 30000.5.
    EXPECT_DOUBLE_EQ(pairs_.at("ETH/BTC")->getbuyprice(), 0.0501 * 30000.5);
    // Paper fills touch nothing on the server: no signed request, no order, and the BTC balance
    // unchanged.
    for (const auto& r : fake_.requests()) EXPECT_FALSE(r.is_signed) << r.path;
    EXPECT_TRUE(fake_.orders().empty());
    EXPECT_EQ(fake_.balance("BTC").free, 1.0);
}

TEST_P(VTExchangeOnFakeExchange, LiveModePlacesLimitOrdersAndReadsBalances) {
    LogCapture logs;
    ConsoleCapture console;
    VTExchange ex(config("real"), 10.0);
    EXPECT_EQ(ex.papermode, 0);
    ex.getmarkets();
    // Pairs start at zero; after the order the BTC amount is taken from the server's balance, as
    // checked below.
    make_pairs(0.0);

    // Filled at once.
    fake_.set_fill(FakeExchange::Fill::Full);
    std::vector<TradeOrder> orders{TradeOrder("ETH/BTC", "buy", -1, 0, 0.1, TradeOrder::NOTHING)};
    console.clear();
    // The usdt passed in is 0.0, yet 1000.0 comes back, the fake's USDT balance.
    auto [texts, usdt] = ex.executeorders(orders, pairs_, 0.0);
    // The amount sent, 0.1 / 0.0501 = 1.996008, comes back filled as 1.996, and 1.996 * 0.0501 =
    // 0.0999996 btc.
    EXPECT_EQ(texts, std::vector<std::string>{"<b>bought</b> 1.9960 of planned amount of 1.9960 ETH/BTC for 0.0999996 btc"});
    EXPECT_EQ(usdt, 1000.0);
    auto lines = console.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "- sending buy order: 1.996008 ETH/BTC for price 0.050100 - sum 0.100000 btc");
    EXPECT_EQ(lines[1], "  order filled completely");
    EXPECT_EQ(lines[3], "- coin amount now 1.996 ETH/BTC");
    EXPECT_EQ(pairs_.at("ETH/BTC")->getamount(), 1.996);
    EXPECT_EQ(pairs_.at("BTC/USDT")->getamount(), fake_.balance("BTC").free);
    EXPECT_DOUBLE_EQ(pairs_.at("ETH/BTC")->getbuyprice(), 0.0501 * 30000.5);
    ASSERT_EQ(fake_.orders().size(), 1u);
    EXPECT_EQ(fake_.orders()[0].status, "closed");

    // Left open: the wrapper looks again after the wait and books nothing.
    fake_.set_fill(FakeExchange::Fill::Open);
    // Amount 1 shows as a planned 0.998 here and in the open order listed below.
    std::vector<TradeOrder> open{TradeOrder("ETH/BTC", "buy", 1, 0, -1, TradeOrder::NOTHING)};
    const std::size_t sleeps_before = clock_.sleeps().size();
    console.clear();
    auto [texts2, usdt2] = ex.executeorders(open, pairs_, 0.0);
    EXPECT_EQ(texts2, std::vector<std::string>{"<b>bought</b> 0.0000 of planned amount of 0.9980 ETH/BTC for 0.0000000 btc"});
    auto all_sleeps = clock_.sleeps();
    // Only sleeps from this call are searched; 10 seconds is the waittime of the base
    // configuration.
    EXPECT_NE(std::find(all_sleeps.begin() + static_cast<std::ptrdiff_t>(sleeps_before), all_sleeps.end(), 10.0),
              all_sleeps.end());
    EXPECT_NE(console.text().find("\n  result of fetchOrder after 10 secs:\n"), std::string::npos);

    // The open order is listed and cancelled.
    auto listed = ex.fetchOpenOrders("eth");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].symbol, "ETH/BTC");
    EXPECT_EQ(listed[0].amount, 0.998);
    EXPECT_TRUE(ex.cancelOrder(listed[0].id, "ETH/BTC").has_value());
    EXPECT_TRUE(ex.fetchOpenOrders("ETH/BTC").empty());
    if (kucoin()) {  // binance looks orders up by symbol and id only
        auto found = ex.fetchOneOrder(listed[0].id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->status, "canceled");
    }

    // Ids and symbols typed by a user are checked before anything is sent.
    const std::size_t requests_before = fake_.requests().size();
    console.clear();
    // A path-like id, a symbol with an extra query part and a symbol with '?' are each refused
    // before sending; the request count stays the same, and the refused symbol shows upper-cased
    // in the error line.
    EXPECT_FALSE(ex.cancelOrder("../../api/v1/accounts?x=1", "ETH/BTC").has_value());
    EXPECT_FALSE(ex.cancelOrder(listed[0].id, "ETH/BTC&symbol=BTC/USDT").has_value());
    EXPECT_TRUE(ex.fetchOpenOrders("eth/btc?x=1").empty());
    EXPECT_EQ(fake_.requests().size(), requests_before);
    EXPECT_NE(console.text().find("ERROR - couldn't fetch open orders for ETH/BTC?X=1 from exchange"), std::string::npos);

    // Refused for missing funds: reported as not working.
    fake_.fail_next(order_path(), 400, kucoin() ? "200004" : "-2010",
                    kucoin() ? "Balance insufficient!" : "Account has insufficient balance for requested action.");
    std::vector<TradeOrder> refused{TradeOrder("ETH/BTC", "sell", 1, 0, -1, TradeOrder::NOTHING)};
    console.clear();
    auto [texts3, usdt3] = ex.executeorders(refused, pairs_, 0.0);
    EXPECT_EQ(texts3, std::vector<std::string>{"sell order for ETH/BTC didn't work"});
    // Searched in lower case because the two flavors' texts spell the word in different cases.
    EXPECT_NE(lower_text(console.text()).find("insufficient"), std::string::npos);

    // Every signed request carried a valid signature; no secret reached console or log.
    std::size_t signed_requests = 0;
    for (const auto& r : fake_.requests()) {
        if (!r.is_signed) continue;
        ++signed_requests;
        EXPECT_TRUE(r.signature_ok) << r.method << " " << r.target;
    }
    // At least one signed request must have happened, or the loop above would check nothing.
    EXPECT_GT(signed_requests, 0u);
    expect_no_secret(console.text());
    for (const auto& r : logs.records()) expect_no_secret(r.message);
}

// A wrong secret doesn't stop construction; only the signed balance fetch fails.
TEST_P(VTExchangeOnFakeExchange, WrongKeysStillStartAndBalancesComeBackEmpty) {
    IniData cfg = config("real");
    cfg["exchange"]["apisecret"] = "not-the-secret";
    ConsoleCapture console;
    LogCapture logs;
    VTExchange ex(cfg, 10.0);
    EXPECT_TRUE(ex.getbalances().empty());
    EXPECT_EQ(console.lines().at(2), "ERROR - got exception fetching balances from exchange");
    expect_no_secret(console.text());
    EXPECT_EQ(console.text().find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace vt
