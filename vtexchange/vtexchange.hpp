#pragma once
// VTExchange: the bot's access to one cryptocurrency spot exchange through the exchange-access
// client (platform/exchange_client). It decides between live trading and paper mode, serves
// markets, pair names, tickers, balances and candles (with the price service as fallback),
// checks orders against the order book, executes order lists (limit orders live, booked fills
// in paper mode) and lists, fetches and cancels single orders.
//
// Configuration: the whole bot configuration (vt::IniData); the wrapper keeps section
// [exchange]. Keys read: [common] trademode; [exchange] exchange, market, apikey, apisecret,
// apipassphrase (kucoin only), cryptocompare (candle fallback), maxspread (order checks),
// waittime (live orders). A missing key is a std::out_of_range where it is read.
//
// Console lines go to std::cout, log records to the logger "vtexchange". Waits go through
// vt::current_clock().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/exchange_client/exchange_client.hpp"
#include "platform/ini/ini.hpp"
#include "vthelper/vthelper.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {

// One candle row as fetchcandles returns it: time in epoch seconds, open, high, low, close,
// volume (the shape that VTDatabase::storeCandleData and VTPair::addcandledata take).
using ExchangeCandleRow = std::vector<double>;
// (rows, source): the source is the exchange id or "cryptocompare".
using FetchedCandles = std::pair<std::vector<ExchangeCandleRow>, std::string>;
// (mystate, wantedamount, filledamount, orderprice) of one live order.
using OneOrderResult = std::tuple<State, double, double, double>;
// (real_spread, sumvol, newprice) of the order-book check.
using OrderBookCheck = std::tuple<double, double, double>;
// (result texts, USDT balance) of an executed order list.
using ExecuteResult = std::pair<std::vector<std::string>, double>;

namespace vtexchange_detail {
// The VTPair behind a value of the bot's pair map: the pair itself or a pointer to it.
inline VTPair& pair_of(VTPair& pair) { return pair; }
inline VTPair& pair_of(VTPair* pair) { return *pair; }
template <typename Ptr>
auto pair_of(Ptr& ptr) -> std::enable_if_t<!std::is_same_v<std::decay_t<Ptr>, VTPair>, decltype(*ptr)> {
    return *ptr;
}
}  // namespace vtexchange_detail

class VTExchange {
public:
    // Makes the client for an id and a client configuration (default: xc::create_exchange).
    using ClientFactory =
        std::function<std::unique_ptr<xc::ExchangeClient>(std::string_view exchange_id, const xc::Config& config)>;
    // Looks up the pair of a name in the caller's pair map; throws std::out_of_range when absent.
    using PairLookup = std::function<VTPair&(const std::string& pairname)>;

    // Live trading only when [common] trademode is exactly "real". An id that the client does
    // not support: OperationalException "Exchange {} is not supported". A client that cannot be
    // made with the keys (missing credentials) is replaced by one without keys.
    VTExchange(const IniData& config, double dustlevel);
    // The same with another maker of clients (tests).
    VTExchange(const IniData& config, double dustlevel, ClientFactory factory);

    VTExchange(const VTExchange&) = delete;
    VTExchange& operator=(const VTExchange&) = delete;

    // ---- Settings ----
    // Level 0, then the whole number of the text (strict; anything else throws vt::ParseError
    // and leaves 0). A double is cut toward zero.
    void setdebug(std::string_view debug);
    void setdebug(const std::string& debug) { setdebug(std::string_view(debug)); }
    void setdebug(const char* debug) { setdebug(std::string_view(debug)); }
    void setdebug(std::int64_t debug);
    void setdebug(int debug) { setdebug(static_cast<std::int64_t>(debug)); }
    void setdebug(double debug);
    int getdebug() const { return dbg_module; }
    void set_cryptocompare_key(const std::string& key) { cc_key = key; }
    const std::string& get_exchangename() const { return exchg_name; }
    // The client for `exchg` with the keys (and, for kucoin, the passphrase); on missing
    // credentials a client without keys. Only the constructor calls it.
    std::unique_ptr<xc::ExchangeClient> getexchange(const std::string& exchg, const std::string& apikey,
                                                    const std::string& secret,
                                                    const std::optional<std::string>& apipwd = std::nullopt);

    // ---- Market data and balances (failures reach the caller, except getbalances) ----
    // The client's market table after loading it.
    const xc::MarketTable& getmarkets();
    xc::TickerTable gettickers();
    xc::Ticker getoneticker(const std::string& pairname);
    // Every symbol of the loaded market table in its order; prints the count line.
    std::vector<std::string> getpairs();
    // The balance table, or an empty one when the request fails (printed and logged).
    xc::BalanceTable getbalances();

    // ---- Candles ----
    // `limit` candles of `candlesize_secs` seconds opening at `since` (epoch seconds), from the
    // exchange, else (when [exchange] cryptocompare is 1) from the price service; empty rows
    // when neither delivers exactly that run. Never throws for a failed request.
    FetchedCandles fetchcandles(const std::string& pairname, const std::string& timeframe, std::int64_t since,
                                std::int64_t limit, std::int64_t candlesize_secs);
    // Lists candles (time in ms) with their spacing; at least one row.
    void dbg_printcandles(const std::vector<xc::Candle>& candles);

    // ---- Single orders (never throw for a failed request; no value then) ----
    std::optional<nlohmann::ordered_json> cancelOrder(const std::string& orderid, const std::string& mypair = "");
    std::optional<nlohmann::ordered_json> cancelOrder(std::int64_t orderid, const std::string& mypair = "") {
        return cancelOrder(std::to_string(orderid), mypair);
    }
    std::optional<xc::Order> fetchOneOrder(const std::string& orderid);
    std::optional<xc::Order> fetchOneOrder(std::int64_t orderid) { return fetchOneOrder(std::to_string(orderid)); }
    // Open orders of one symbol ("eth/btc") or of every symbol containing a coin ("eth").
    std::vector<xc::Order> fetchOpenOrders(const std::string& mypair);

    // ---- Order execution ----
    OrderBookCheck checkorderbook(const xc::OrderBook& myorderbook, const TradeOrder& oneorder);
    // Carries out the order list (writes settled prices, amounts and costs into the orders and
    // books fills into the pairs). `pairsdict` maps pair names to VTPair (or pointers to them)
    // and must hold "BTC/USDT" and the pair of every order.
    template <typename PairMap>
    ExecuteResult executeorders(std::vector<TradeOrder>& orderlist, PairMap& pairsdict, double balance_usdt) {
        PairLookup lookup = [&pairsdict](const std::string& name) -> VTPair& {
            return vtexchange_detail::pair_of(pairsdict.at(name));
        };
        return executeorders_impl(orderlist, lookup, balance_usdt);
    }
    ExecuteResult executeorders_impl(std::vector<TradeOrder>& orderlist, const PairLookup& pairsdict,
                                     double balance_usdt);
    // Places one limit order at `newprice` and reads its state (once more after [exchange]
    // waittime seconds when it is not filled at once).
    OneOrderResult executeoneorder(const TradeOrder& oneorder, double newprice, VTPair& onepair);
    // Books a filled order into the pairs, as the order-list execution does (and as paper
    // orders placed outside it must): the pair's holding grows by `filledamount` (buy) or
    // shrinks by it (sell); a buy sets the pair's buy price in USDT (`orderprice`, else
    // `newprice`; times `btcprice` for a pair quoted in BTC), a sale that empties the holding
    // clears it; the quote coin moves by `filledamount` x `newprice`: the holding of `btcpair`
    // for a pair quoted in BTC, the USDT balance for BTC/USDT (other pairs move none). No fee.
    // Returns the USDT balance.
    static double bookfill(bool isbuy, const std::string& pairname, VTPair& onepair, VTPair& btcpair,
                           double filledamount, double orderprice, double newprice, double btcprice,
                           double balance_usdt);

    // ---- Attributes ----
    int dbg_module = 0;
    IniSection config;      // section [exchange]
    double dustlevel = 0.0;  // order value in USDT at or below which an order is skipped
    int papermode = 1;       // 1 paper mode, 0 live trading
    std::string exchg_name;
    std::string exchg_market;
    std::unique_ptr<xc::ExchangeClient> myexchange;
    std::string cc_key;

private:
    ClientFactory factory_;
};

}  // namespace vt
