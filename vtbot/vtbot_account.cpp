// VTBot: candle arrays from the database and the exchange, median limits, balances and account
// valuation at mid prices, the equity line and CSV, all-time highs and the account summary
// after orders.
#include <cmath>
#include <filesystem>
#include <set>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/strings.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/schedule.hpp"
#include "vtbot/vtbot.hpp"

namespace vt {

using botmodule::print;

namespace {

std::string now_text() {
    return vt::local_time_text(current_clock().now_seconds(), "%Y%m%d_%H:%M:%S");
}

VTPair& pair_at(PairDict& pairs, const std::string& name) {
    auto it = pairs.find(name);
    if (it == pairs.end()) throw ConfigKeyError(format("pair '{}' is not in the list of traded pairs", name));
    return *it->second;
}

// Mid price of a ticker; a ticker without bid or ask is an error.
double mid_price(const xc::Ticker& ticker) {
    if (!ticker.bid || !ticker.ask)
        throw std::runtime_error(format("ticker of {} has no bid or no ask", ticker.symbol));
    return (*ticker.bid + *ticker.ask) * 0.5;
}

// A balance entry as the exchange sent it: the amounts it holds, in the order free, used, total.
std::string balance_text(const xc::Balance& b) {
    std::string out;
    for (const auto& [name, amount] : {std::pair{"free", b.free}, std::pair{"used", b.used}, std::pair{"total", b.total}})
        if (amount) out += format("{}'{}': {}", out.empty() ? "" : ", ", name, *amount);
    return "{" + out + "}";
}

// An amount of the "USDT" entry, which the valuation cannot do without.
double required_amount(const std::optional<double>& amount, const std::string& coin, const char* name) {
    if (!amount) throw std::out_of_range(format("balance entry of coin '{}' has no '{}'", coin, name));
    return *amount;
}

// The pair of a coin of a balance table: its code in capitals with "/BTC", else with "/USDT"
// (BTC's pair BTC/USDT); no pair for a coin that the bot does not trade (the name is then the
// one with "/BTC").
std::pair<std::string, std::shared_ptr<VTPair>> traded_pair(PairDict& pairsdict, const std::string& coin) {
    const std::string coin_upper = to_upper(coin);
    if (auto it = pairsdict.find(coin_upper + "/BTC"); it != pairsdict.end()) return {it->first, it->second};
    if (auto it = pairsdict.find(coin_upper + "/USDT"); it != pairsdict.end()) return {it->first, it->second};
    return {coin_upper + "/BTC", nullptr};
}

// The account's totals and coins, on the console and in the log.
void report_account(double balance_total, double equity, double balance_usdt, const std::string& s_coins) {
    const std::string totals =
        format("whole account {0:7.2f}, equity {1:7.2f}, balance_usdt {2:7.2f}", balance_total, equity, balance_usdt);
    print("\n" + totals);
    print(format("having {}\n", s_coins));
    botmodule::logger().info(totals);
    botmodule::logger().info(format("having {}", s_coins));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Candle arrays from the database

void VTBot::createcandlearrays(PairDict& pairs_in, const StratTimeTable& tt) {
    const std::int64_t candleseconds = tt.candleseconds;
    const std::int64_t maxcandlecount = tt.maxcandlecount;
    const auto window = schedule::candle_window(current_clock().now_seconds(), candleseconds, maxcandlecount);

    VTPair& btc = pair_at(pairs_in, "BTC/USDT");
    btc.createpricesarray(window.starttime, window.endtime, candleseconds);
    std::size_t len_btccandles = 0;
    {
        auto rows = db->retrieveCandleData(btc.getpairname(), window.starttime, window.endtime, candleseconds);
        if (!rows.empty()) {
            btc.addcandledata(rows);
            btc.addbtccandledata(rows);
            len_btccandles = rows.size();
        }
    }
    for (auto& [name, pair] : pairs_in) {
        if (name == "BTC/USDT") continue;
        pair->createpricesarray(window.starttime, window.endtime, candleseconds);
        auto rows = db->retrieveCandleData(pair->getpairname(), window.starttime, window.endtime, candleseconds);
        if (!rows.empty()) pair->addcandledata(rows);
    }
    if (len_btccandles == 0) return;
    CoinArray btccandles = btc.getlastbtccandles(maxcandlecount);
    for (auto& [name, pair] : pairs_in) pair->addbtccandledata(btccandles);
}

// ---------------------------------------------------------------------------------------------
// Candle refresh from the exchange

void VTBot::getpairscandles(PairDict& pairs_in, const StratTimeTable& tt) {
    const int dbg = botmodule::dbg_module;
    if (dbg >= 2) print(format("\n{}  -  DBG  getpairscandles: startup", now_text()));
    const std::int64_t candleseconds = tt.candleseconds;
    const std::int64_t maxcandlecount = tt.maxcandlecount;
    const auto window = schedule::candle_window(current_clock().now_seconds(), candleseconds, maxcandlecount);

    print(format("- fetching {} candles for intervall {} for all {} coins", maxcandlecount, tt.candlelength,
                 pairs_in.size()));
    print("\n  sorry, but this takes a while ...\n");
    botmodule::flush();
    botmodule::logger().info(format("- fetching {} candles for intervall {}", maxcandlecount, tt.candlelength));

    // At most three fetch passes per pair: a range that cannot be delivered stays missing until
    // the next refresh instead of being asked for without end.
    constexpr int kMaxPasses = 3;
    auto fetch_passes = [&](const std::string& pairname, VTPair& pair, const CoinArray* btccandles) {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            auto ranges = pair.checkmissingcandles(candleseconds, window.starttime, window.endtime);
            if (ranges.empty()) return;
            for (const auto& [from, to] : ranges) {
                botmodule::check_startup_interrupt();  // a signal ends the start between two fetches
                const std::int64_t count = (to - from) / candleseconds;
                auto [candles, source] = exchange->fetchcandles(pairname, tt.candlelength, from, count, candleseconds);
                print(format("- got {} of {} candles for {}", candles.size(), count, pairname));
                if (!candles.empty()) {
                    db->storeCandleData(pairname, candles, candleseconds, source);
                    pair.addcandledata(candles);
                    if (btccandles)
                        pair.addbtccandledata(*btccandles);
                    else
                        pair.addbtccandledata(candles);
                }
                if (btccandles && dbg >= 1) botmodule::flush();
            }
        }
    };

    VTPair& btc = pair_at(pairs_in, "BTC/USDT");
    fetch_passes("BTC/USDT", btc, nullptr);

    const std::int64_t n = (window.endtime + candleseconds - window.starttime) / candleseconds;
    CoinArray btccandles = btc.getlastbtccandles(n);
    if (dbg >= 2) print("\nNow creating all USDT prices ...\n");
    for (auto& [name, pair] : pairs_in) {
        if (name == "BTC/USDT") {
            pair->addbtccandledata(btccandles);
            continue;
        }
        fetch_passes(name, *pair, &btccandles);
    }
    print("\n  done\n\n");
    botmodule::flush();
    if (dbg >= 2) print(format("DBG  getpairscandles: finished ({})", now_text()));
}

// ---------------------------------------------------------------------------------------------
// Median limits

void VTBot::checkmedianslimits(int verbose) {
    if (verbose == 1) print("\nChecking pairs for volume and price minimum limits:");
    for (auto& [name, pair] : pairs) {
        const double volume_min = parse_double(cfg(config, botkey("common", "volume_min")));
        const double price_min = parse_double(cfg(config, botkey("common", "price_min")));
        pair->checkmedians(volume_min, price_min, timetable.candleseconds);
        if (verbose == 1 && !pair->allowbuy())
            print(format("- exclude - pair {} with mean volume {} and mean price {} below limits ({}/{})", name,
                         pair->medianvolume(), pair->medianprice(), cfg(config, botkey("common", "volume_min")),
                         cfg(config, botkey("common", "price_min"))));
    }
    if (verbose == 1) print("");
}

// ---------------------------------------------------------------------------------------------
// Balances and account valuation

void VTBot::checkpairbalances(PairDict& pairsdict, const xc::BalanceTable& mybalances, int papermode_in) {
    log::Logger& logger = botmodule::logger();
    const int dbg = botmodule::dbg_module;
    if (dbg >= 2) print(format("\nDBG  checkpairbalances: startup ({})", now_text()));

    coinbalances.clear();
    auto finished = [&] {
        if (dbg >= 2) print(format("DBG  checkpairbalances: finished ({})", now_text()));
    };
    if (papermode_in != 0) {
        finished();
        return;
    }
    if (dbg >= 4) print("\ncheckpairbalances: Checking balances of each coin:");
    if (dbg >= 6) {
        std::string table = "{";
        bool first = true;
        for (const auto& [coin, bal] : mybalances) {
            if (!first) table += ", ";
            first = false;
            table += repr(coin) + ": " + balance_text(bal);
        }
        print(table + "}");
        print("");
    }
    logger.info("checking coin balances");

    if (mybalances.empty()) {
        print("\nError - got no balances from exchange!\n");
        logger.error("\nError - got no balances from exchange!\n");
        notice(format("{0:s}  -  [WARN]\n{1:s}", cfg(config, "telegram", "name_telegram"),
                      "Exchange didn't send the coin balances,\nkeeping old data as guess"));
        // Before any balances were read the BTC/USDT amount is only the pair list's placeholder,
        // no holding: it must not show as BTC in the account, the equity line or the stop losses.
        if (!balances_valued_)
            if (auto btc = pairsdict.find("BTC/USDT"); btc != pairsdict.end()) btc->second->setamount(0.0);
        return;
    }

    balances_valued_ = true;
    balance_usdt = 0.0;
    balance_total = 0.0;
    balance_locked = 0.0;
    coins_without_ticker.clear();

    // BTC price in USDT: the ticker's mid price, else the newest candle of BTC/USDT. A price
    // that is not above 0 (no candle either) counts as unknown: 0.0.
    double btcprice = 0.0;
    try {
        xc::Ticker ticker = exchange->getoneticker("BTC/USDT");
        btcprice = mid_price(ticker);
        cointicker["BTC/USDT"] = btcprice;
        if (dbg >= 4)
            print(format("\nBTC/USDT ticker: bid {}, ask {}, price {}\n", *ticker.bid, *ticker.ask, btcprice));
    } catch (const UserInterrupt&) {
        throw;  // a signal that ends the start
    } catch (...) {
        auto info = botmodule::describe_error(std::current_exception());
        print(format("\nERROR - couldn't fetch ticker for {} from exchange", "BTC/USDT"));
        print(info.kind);
        print(info.text);
        botmodule::log_exception(logger, format("couldn't fetch ticker for {} from exchange", "BTC/USDT"),
                                 std::current_exception());
        btcprice = std::get<2>(pair_at(pairsdict, "BTC/USDT").getlastprices());
        if (!(btcprice > 0.0)) btcprice = 0.0;
        cointicker["BTC/USDT"] = btcprice;
    }
    // Price of a coin in BTC for 1 USDT; unknown (0.0) without a BTC price.
    const double usdt_in_btc = btcprice > 0.0 ? 1.0 / btcprice : 0.0;

    if (auto it = mybalances.find("USDT"); it != mybalances.end()) {
        const xc::Balance& entry = it->second;
        const double usdt_total = required_amount(entry.total, "USDT", "total");
        const double usdt_free = required_amount(entry.free, "USDT", "free");
        balance_total += usdt_total;
        balance_locked += usdt_total - usdt_free;
        balance_usdt = usdt_free;
        coinbalances["USDT"] = CoinBalance{entry, usdt_in_btc, 1.0};
    }

    for (const auto& [coin, entry] : mybalances) {
        if (coin == "used" || coin == "free" || coin == "info" || coin == "total" || coin == "USDT") continue;
        double bal_coin_free = 0.0;
        double bal_coin_total = 0.0;
        if (entry.free && entry.total) {
            bal_coin_free = *entry.free;
            bal_coin_total = *entry.total;
        } else {
            print(format("\nWarning - balance data of coin '{}' is missing entries", coin));
            print(balance_text(entry));
            logger.warning(format("Warning - balance data of coin '{}' is missing entries", coin));
            // Without a total the coin is left alone; with one, all of it counts as not free.
            if (!entry.total) continue;
            bal_coin_total = *entry.total;
        }
        const double bal_coin_locked = bal_coin_total - bal_coin_free;
        if (dbg >= 4 && bal_coin_total > 0.0)
            print(format("DBG   coin {}, balance free {}, locked {} ", coin, bal_coin_free, bal_coin_locked));

        auto [pairname, onepair] = traded_pair(pairsdict, coin);
        if (onepair)
            onepair->setamount(bal_coin_free);
        else
            print(format("coin '{}' not in list of traded pairs", coin));
        if (bal_coin_total == 0.0) continue;

        double coinprice = 0.0;
        double price_usdt = 0.0;
        try {
            if (coin == "TUSD") {
                price_usdt = 1.0;
                coinprice = usdt_in_btc;
            } else if (pairname == "BTC/USDT") {
                coinprice = 1.0;
                price_usdt = btcprice;
            } else {
                coinprice = mid_price(exchange->getoneticker(pairname));
                price_usdt = coinprice * btcprice;
                cointicker[pairname] = price_usdt;
            }
            coinbalances[coin] = CoinBalance{entry, coinprice, price_usdt};
        } catch (const UserInterrupt&) {
            throw;  // a signal that ends the start
        } catch (...) {
            print(format("\nERROR - couldn't fetch ticker for {} from exchange", pairname));
            botmodule::log_exception(logger, format("couldn't fetch ticker for {} from exchange", pairname),
                                     std::current_exception());
            coins_without_ticker += pairname + "  ";
            price_usdt = 0.0;
            if (onepair) {
                auto [ts, pbtc, pusdt] = onepair->getlastprices();
                // A newest row without a price (-1.0) values the coin at 0.0.
                coinprice = pbtc > 0.0 ? pbtc : 0.0;
                price_usdt = pusdt > 0.0 ? pusdt : 0.0;
                if (price_usdt > 0.0) cointicker[pairname] = price_usdt;
                coinbalances[coin] = CoinBalance{entry, coinprice, price_usdt};
            }
        }
        balance_total += (bal_coin_free + bal_coin_locked) * price_usdt;
        balance_locked += bal_coin_locked * price_usdt;
        if (dbg >= 4)
            print(format("      coin {0:s}, free amount {1}, price {2}, free balance ${3:.2f}", coin, bal_coin_free,
                         price_usdt, bal_coin_free * price_usdt));
    }

    // Leading and trailing white space removed.
    auto first = coins_without_ticker.find_first_not_of(" \t\r\n");
    auto last = coins_without_ticker.find_last_not_of(" \t\r\n");
    coins_without_ticker = first == std::string::npos ? std::string() : coins_without_ticker.substr(first, last - first + 1);
    if (!coins_without_ticker.empty()) {
        print(format("\nWarning - couldn't get ticker prices from the exchange for the coins:\n{}", coins_without_ticker));
        logger.error(format("couldn't get ticker prices from the exchange for the coins:\n{}", coins_without_ticker));
    }
    if (dbg >= 2) {
        print("\nSum of currently owned coins:\n");
        for (const auto& [coin, cb] : coinbalances)
            print(format("{0:>10s}: price_btc {1:f}, price_usdt ${2:.2f}, amount {3}", coin, cb.price_btc,
                         cb.price_usdt, balance_text(cb.balance)));
        print("Done.\n");
    }
    finished();
}

// ---------------------------------------------------------------------------------------------
// The account at the start of a run, and the simulated account of a paper run

void VTBot::startaccount(double startbalance_usdt) {
    xc::BalanceTable mybalances = exchange->getbalances();
    botmodule::check_startup_interrupt();
    if (mybalances.empty() && papermode == 1) {
        mybalances["USDT"] = xc::Balance{startbalance_usdt, 0.0, startbalance_usdt};
        mybalances["BTC"] = xc::Balance{0.0, 0.0, 0.0};
    }
    if (papermode != 0) {
        // A paper run trades the account as it stands: without a BTC entry it holds no BTC
        // (not the amount that the pair list gives BTC/USDT before any balances are read).
        if (!mybalances.contains("BTC")) mybalances["BTC"] = xc::Balance{0.0, 0.0, 0.0};
        paper_start_ = mybalances;
    }
    checkpairbalances(pairs, mybalances, 0);
}

xc::BalanceTable VTBot::paperbalances() {
    // A coin as the run holds it now: its simulated amount free, beside what the account held
    // locked at the start (orders of the exchange account, which no paper order touches).
    auto holding = [](double free, const xc::Balance* start) {
        double locked = 0.0;
        if (start && start->total) locked = *start->total - start->free.value_or(0.0);
        return xc::Balance{free, locked, free + locked};
    };
    xc::BalanceTable table;
    std::set<std::string> counted;  // the traded pairs that the table holds
    for (const auto& [coin, start] : paper_start_) {
        if (coin == "USDT") {
            table[coin] = holding(balance_usdt, &start);
            continue;
        }
        auto [pairname, onepair] = traded_pair(pairs, coin);
        if (onepair && counted.insert(pairname).second)
            table[coin] = holding(onepair->getamount(), &start);
        else
            table[coin] = start;  // a coin that the run does not trade keeps its start
    }
    if (!table.contains("USDT")) table["USDT"] = holding(balance_usdt, nullptr);
    // Coins that the run has bought since the start.
    for (const auto& [pairname, pair] : pairs)
        if (!counted.contains(pairname) && pair->getamount() != 0.0)
            table[pair->getcoinname()] = holding(pair->getamount(), nullptr);
    return table;
}

xc::BalanceTable VTBot::readbalances() {
    return papermode == 0 ? exchange->getbalances() : paperbalances();
}

void VTBot::valueaccount() {
    checkpairbalances(pairs, readbalances(), 0);
}

void VTBot::bookpaperorder(const std::string& side, const std::string& pairname, double amount, double price) {
    auto it = pairs.find(pairname);
    if (it == pairs.end())
        throw std::invalid_argument(
            format("{} is not among the traded pairs: a paper order is booked only on them", pairname));
    if (!std::isfinite(price) || !(price > 0.0))
        throw std::invalid_argument(format("no price to book the paper order of {} at: {}", pairname, price));
    VTPair& onepair = *it->second;
    VTPair& btcpair = pair_at(pairs, "BTC/USDT");
    const bool isbuy = side == "buy";
    const bool quote_btc = pairname.ends_with("/BTC");

    // What the order takes from the simulated account: the quote coin for a buy, the coin for a
    // sale. More than it holds is refused as an exchange refuses it; an excess within the
    // rounding of a share or a value (100 % of the holding) takes the whole holding.
    const double needed = isbuy ? amount * price : amount;
    const double held = isbuy ? (quote_btc ? btcpair.getamount() : balance_usdt) : onepair.getamount();
    const std::string coin = isbuy ? (quote_btc ? "BTC" : "USDT") : onepair.getcoinname();
    constexpr double kRounding = 1e-12;
    if (needed > held + std::abs(held) * kRounding)
        throw xc::InsufficientFunds(format("insufficient funds on paper: the {} order of {} needs {} {}, the run "
                                           "holds {} {}",
                                           side, pairname, needed, coin, held, coin));
    const double filled = isbuy ? amount : std::min(amount, held);
    // A buy's price in USDT takes the BTC price of the moment for a pair quoted in BTC.
    const double btcprice = isbuy && quote_btc ? mid_price(exchange->getoneticker("BTC/USDT")) : 0.0;
    balance_usdt =
        VTExchange::bookfill(isbuy, pairname, onepair, btcpair, filled, price, price, btcprice, balance_usdt);
    // What rounding leaves of a quote coin spent whole is nothing.
    if (isbuy && quote_btc && btcpair.getamount() < 0.0) btcpair.setamount(0.0);
    if (isbuy && !quote_btc && balance_usdt < 0.0) balance_usdt = 0.0;
}

// ---------------------------------------------------------------------------------------------
// Equity line and equity CSV

std::string VTBot::logequity(const std::string& equitycsv_in, PairDict& pairsdict) {
    const int dbg = botmodule::dbg_module;
    if (dbg >= 2) print(format("\nDBG  logequity: startup ({})", now_text()));
    if (dbg >= 4) print("\nlogequity: adding next line to equity.csv:");

    std::error_code ec;
    const bool file_exists = std::filesystem::exists(equitycsv_in, ec);
    double sum_equity = balance_usdt;
    std::string s_coins;
    // The file is opened and written at once; without it the header is written first.
    csv_append(equitycsv_in, file_exists ? std::vector<std::vector<std::string>>{}
                                         : std::vector<std::vector<std::string>>{
                                               {"time", "date", "equity", "balance", "coins", "info"}});

    const double c = static_cast<double>(timetable.candleseconds);
    double t = current_clock().now();
    t = t - floormod(t, c);

    int coincount = 0;
    for (auto& [pairname, pair] : pairsdict) {
        const std::string& coinname = pair->getcoinname();
        const double amount = pair->getamount();
        double price = std::get<2>(pair->getlastprices());
        if (price == 0.0) {
            auto it = cointicker.find(pairname);
            if (it != cointicker.end()) price = it->second;
        }
        if (dbg >= 4 && amount > 0.0)
            print(format("  - having {} {} at {} = {} usdt", amount, pairname, price, price * amount));
        const double value = amount * price;
        if (value > 1.0) {
            sum_equity += value;
            s_coins += format("{0:s} ${1:.0f}  ", coinname, value);
            ++coincount;
        }
    }
    equity = sum_equity;
    if (s_coins.empty()) s_coins = "--- no coins ---";

    report_account(balance_total, equity, balance_usdt, s_coins);

    const std::string mydate = vt::local_time_text(static_cast<std::int64_t>(t), "%Y%m%d_%H:%M:%S");
    csv_append(equitycsv_in, {{repr(t), mydate, repr(balance_total), repr(balance_usdt), std::to_string(coincount), s_coins}});

    std::string summary = format(
        "<b>whole account: ${0:.2f}\ncurrent usdt: ${1:.2f}\navailable coins: {2:s}\ndust or in orders: ${3:.2f}</b>",
        balance_total, balance_usdt, s_coins, balance_total - equity);
    if (dbg >= 2) print(format("DBG  logequity: finished ({})", now_text()));
    return summary;
}

// ---------------------------------------------------------------------------------------------
// All-time highs

void VTBot::check_aths(PairDict& /*pairs_in*/) {
    for (auto& [name, pair] : pairs) {
        if (pair->getamount() > 0.0)
            pair->setath(std::get<2>(pair->getlastprices()));
        else
            pair->clearath();
    }
}

// ---------------------------------------------------------------------------------------------
// Account summary after orders

std::string VTBot::checkequity(PairDict& pairsdict) {
    const int dbg = botmodule::dbg_module;
    if (dbg >= 2) print(format("\ncheckequity: checking balances and coins after orders ({})", now_text()));
    double sum_equity = balance_usdt;
    std::string s_coins;
    xc::TickerTable mytickers = exchange->gettickers();
    auto ticker_of = [&](const std::string& name) -> const xc::Ticker& {
        auto it = mytickers.find(name);
        if (it == mytickers.end()) throw std::out_of_range(format("no ticker for {}", name));
        return it->second;
    };
    const double btcusdprice = mid_price(ticker_of("BTC/USDT"));
    for (auto& [pairname, pair] : pairsdict) {
        const std::string& coinname = pair->getcoinname();
        const double amount_coin = pair->getamount();
        if (!(amount_coin > 0)) continue;
        double price_usdt;
        if (pairname == "BTC/USDT") {
            price_usdt = btcusdprice;
        } else if (pairname.size() >= 4 && pairname.compare(pairname.size() - 4, 4, "/BTC") == 0) {
            const xc::Ticker& t = ticker_of(pairname);
            if (!t.bid || !t.ask) throw std::runtime_error(format("ticker of {} has no bid or no ask", pairname));
            price_usdt = (*t.ask + *t.bid) * btcusdprice * 0.5;
        } else {
            continue;  // the pair list holds no other kind of pair
        }
        const double value = amount_coin * price_usdt;
        sum_equity += value;
        if (value > 1) s_coins += format("{0:s} ${1:.0f}  ", coinname, value);
    }
    equity = sum_equity;
    if (s_coins.empty()) s_coins = "--- no coins ---";
    report_account(balance_total, equity, balance_usdt, s_coins);
    std::string s_result = format("<b>whole account: ${0:.2f}\ncurrent equity: ${1:.2f}\ncurrent coins: {2:s}</b>",
                                  balance_total, equity, s_coins);
    if (dbg >= 2) print(format("\ncheckequity: finished ({})", now_text()));
    return s_result;
}

}  // namespace vt
