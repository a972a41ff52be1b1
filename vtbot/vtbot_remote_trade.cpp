// The remote trading commands. /buy, /sell and /sellmarket place their orders directly on the
// exchange client (outside the strategy's order lists) and then rebuild the balance figures
// from the exchange. On paper nothing is placed: the orders are booked into the run's simulated
// account as the strategy's paper fills are, at the market's price and only where the market
// reaches them, and the figures are rebuilt from that account, so that a paper run shows and
// records its own results; /delorder cancels one order through the exchange wrapper; /dontbuy
// and /dontsell pause the strategy's runs of one side; /stoploss changes the stop-loss settings
// in the configuration and in the strategy.
//
// Pair names and order ids typed by the user reach the exchange only through the client, which
// checks them against its market table and the exchange's id form. Amounts, shares and prices
// typed by the user must be finite numbers above 0; anything else is answered with the
// command's warning and places nothing (a share above 100 % with the insufficient-funds
// warning). Typed words and exchange values are HTML-escaped in the notices.
#include <cmath>

#include "platform/clock/clock.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/remote_common.hpp"
#include "vtbot/vtbot.hpp"

namespace vt {

using botmodule::print;
using remote::esc;
using json = nlohmann::ordered_json;

namespace {

// A number typed by the user: a finite decimal above 0.
double typed_number(const std::string& text, const char* what) {
    double value = 0.0;
    try {
        value = parse_double(text);
    } catch (const ParseError&) {
        throw std::invalid_argument(format("{} '{}' is no number", what, text));
    }
    if (!std::isfinite(value) || !(value > 0.0))
        throw std::invalid_argument(format("{} must be a finite number above 0, not '{}'", what, text));
    return value;
}

// An amount worked out from typed values (a value divided by the bid, a share of the free
// amount): a finite number above 0.
double worked_amount(double amount, const char* what) {
    if (!std::isfinite(amount) || !(amount > 0.0))
        throw std::invalid_argument(format("{} must be a finite number above 0, not {}", what, amount));
    return amount;
}

// The bid or ask of a ticker; a market without offers has none.
double ticker_price(const std::optional<double>& price, const char* side, const std::string& pair) {
    if (!price) throw std::out_of_range(format("ticker of {} has no {}", pair, side));
    return *price;
}

// "filled" of an order record as the record holds it; a record without it is a failure.
const json& filled_field(const json& record) {
    auto it = record.find("filled");
    if (it == record.end() || it->is_null()) throw std::out_of_range("order record without \"filled\"");
    return *it;
}

std::string filled_text(const json& record) {
    const json& filled = filled_field(record);
    if (filled.is_number()) return repr(filled.get<double>());
    if (filled.is_string()) return filled.get<std::string>();
    return filled.dump();
}

double filled_number(const json& record) {
    const json& filled = filled_field(record);
    if (filled.is_number()) return filled.get<double>();
    if (filled.is_string()) return parse_double(filled.get<std::string>());
    throw std::invalid_argument("order record with \"filled\" that is no number: " + filled.dump());
}

// The outcome of a buy or sell order for the [MONEY] notice. A fill is complete once it
// reaches the amount the exchange took (the record's "amount": the ordered amount fitted to
// the market's lot step), else the amount ordered.
std::string fill_outcome(const json& record, double amount, const std::string& what, const char* done) {
    const double filled = filled_number(record);
    double target = amount;
    if (auto it = record.find("amount"); it != record.end() && it->is_number()) target = it->get<double>();
    if (filled == 0.0) return format("{0} not {1} - created pending order", esc(what), done);
    if (filled < target)
        return format("yet {0} {1} from {2} {3} - partial fill", done, esc(filled_text(record)), amount, esc(what));
    return format("{0} {1} from {2} {3}", done, esc(filled_text(record)), amount, esc(what));
}

// The words that /buy and /sell both need: a pair, an amount, the order type "market" or
// "limit" (compared exactly) and, for "limit", the limit price. Warns and returns false when
// they are not there.
template <typename Warn>
bool handorder_words(const std::vector<std::string>& remoteargs, const std::string& side, const Warn& warn) {
    if (remoteargs.size() < 3) {
        warn(format("Usage: '/{0} &lt;pairname&gt; &lt;amount&gt; market' or '/{0} &lt;pairname&gt; &lt;amount&gt; "
                    "limit &lt;price&gt;'.",
                    side));
        return false;
    }
    const std::string& ordertype = remoteargs[2];
    if (ordertype != "market" && ordertype != "limit") {
        warn(format("{0} must be 'market' or 'limit', not '{1}'!\nUse '/help {2}' for more infos.",
                    side == "buy" ? "Buys" : "Sells", esc(ordertype), side));
        return false;
    }
    if (ordertype == "limit" && remoteargs.size() < 4) {
        warn(format("Need a limit price for {0}!\nUse '/help {1}' for more infos.", side == "buy" ? "buying" : "selling",
                    side));
        return false;
    }
    return true;
}

// The console and log lines of a caught failure of a trading command.
void report_failure(const std::string& headline, int line) {
    botmodule::ErrorInfo info = botmodule::describe_error(std::current_exception());
    botmodule::logger().warning(info.kind);
    botmodule::logger().warning(info.text);
    print(headline);
    print(info.kind);
    print(info.text);
    print(format("exception happened in line: {}", line));
    botmodule::flush();
}

}  // namespace

void VTBot::saybalances() {
    print(papermode == 0 ? "\nGetting balances from exchange ..." : "\nTaking the balances of the paper account ...");
}

void VTBot::refreshbalances() {
    saybalances();
    xc::BalanceTable mybalances = readbalances();
    print("Getting prices from exchange ...");
    checkpairbalances(pairs, mybalances, 0);
}

// A buy or sell order of /buy or /sell: placed on the exchange client outside paper mode,
// shown on the console and in the log, announced in the sending notice and the [MONEY] notice
// with its outcome (`what` names the bought or sold coin there), then the balance refresh.
// On paper it is booked into the simulated account at `paperprice`, the price the market gives
// an order of this side now (a buy the ask, a sale the bid), with a made-up record filled whole.
// No order rests on paper: a limit order is booked only where the market reaches its price (a
// buy's limit at or above the ask, a sale's at or below the bid); any other books nothing and is
// answered with one notice that names the market's price. `line` follows the steps for a failure
// report.
void VTBot::placehandorder(const std::string& side, const std::string& pair, const std::string& type, double amount,
                           double marketprice, const std::string& limitprice, double paperprice,
                           const std::string& what, int& line) {
    const std::string name = botname();
    VT_REMOTE_AT(line);
    json record;
    if (papermode != 0) {
        const bool isbuy = side == "buy";
        // (A pair that the run does not trade is refused as the booking refuses it.)
        if (type == "limit" && pairs.find(pair) != pairs.end()) {
            const double limit = typed_number(limitprice, "limit price");
            if (isbuy ? limit < paperprice : limit > paperprice) {
                const std::string text =
                    format("{0} not {1} - the limit {2} is {3} the {4} {5}: on paper a limit order is booked only "
                           "where the market reaches it, and no order rests",
                           what, isbuy ? "bought" : "sold", limitprice, isbuy ? "below" : "above",
                           isbuy ? "ask" : "bid", paperprice);
                print("   " + text);
                botmodule::logger().info(text);
                notice(format("{0:s}  -  [WARN]\n{1}", name, esc(text)));
                return;
            }
        }
        bookpaperorder(side, pair, amount, paperprice);
        record = json{{"filled", amount}, {"price", paperprice}};
    } else if (type == "market")
        record = xc::to_json(exchange->myexchange->createOrder(pair, type, side, amount, marketprice));
    else
        record = xc::to_json(exchange->myexchange->createOrder(pair, type, side, amount, limitprice));
    VT_REMOTE_AT(line);
    print(format("   filled: {}", filled_text(record)));
    botmodule::logger().info(record.dump());
    notice(format("{0:s}  -  sending {1} {2} order for {3} {4} ...", name, type, side, amount, esc(pair)));
    VT_REMOTE_AT(line);
    notice(format("{0:s}  -  [MONEY]\n{1}", name, fill_outcome(record, amount, what, side == "buy" ? "bought" : "sold")));
    VT_REMOTE_AT(line);
    refreshbalances();
}

// ---------------------------------------------------------------------------------------------
// /buy <pair> <amount> market | /buy <pair> <amount> limit <price>

void VTBot::remote_buy(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    auto warn = [&](const std::string& text) { notice(format("{0:s}  -  [WARN]\n{1}", name, text)); };
    if (!handorder_words(remoteargs, "buy", warn)) return;
    const std::string pair = to_upper(remoteargs[0]);
    const std::string amountword = to_lower(remoteargs[1]);
    const std::string& ordertype = remoteargs[2];
    const std::string limitprice = ordertype == "limit" ? remoteargs[3] : std::string();
    const bool quote_btc = pair.ends_with("/BTC");
    const bool quote_usdt = !quote_btc && pair.ends_with("/USDT");

    // The amount as far as it has been worked out, for the failure notice.
    std::string amount_shown = amountword;
    int line = 0;
    try {
        VT_REMOTE_AT(line);
        const xc::Ticker ticker = exchange->getoneticker(pair);
        const double bid = ticker_price(ticker.bid, "bid", pair);
        double amount = 0.0;
        const bool in_usdt = amountword.starts_with('$');
        if (in_usdt || amountword.starts_with('b')) {
            if (in_usdt && !quote_usdt) {
                warn("Buy value in $ with calculation of coin amount is only possible for coins to buy against usdt");
                return;
            }
            if (!in_usdt && !quote_btc) {
                warn("Buy value in b(tc) with calculation of coin amount is only possible for coins to buy against btc");
                return;
            }
            VT_REMOTE_AT(line);
            const double value = typed_number(replace_all(amountword, in_usdt ? "$" : "b", ""), "buy value");
            amount_shown = repr(value);
            VT_REMOTE_AT(line);
            amount = worked_amount(value / bid, "coin amount (value / bid)");
        } else {
            VT_REMOTE_AT(line);
            amount = typed_number(amountword, "buy amount");
        }
        amount_shown = repr(amount);
        VT_REMOTE_AT(line);
        // A limit price that is no number above 0 is refused before anything is sent or booked.
        if (ordertype == "limit") typed_number(limitprice, "limit price");
        // On paper a buy is filled at the ask (a limit buy only where its limit reaches it).
        const double paperprice = papermode != 0 ? ticker_price(ticker.ask, "ask", pair) : 0.0;
        const std::string pricetext = ordertype == "market" ? repr(bid) : limitprice;

        if (ordertype == "market")
            print(format("\n- {0} sending MARKET buy order for {1} {2} ...", papermode != 0 ? "[Paper Mode] " : "",
                         amount, pair));
        else
            print(format("\n- sending LIMIT buy order for {0} {1} at price {2} ...", amount, pair, limitprice));
        botmodule::logger().info(
            format("buying {0} {1} via {2} order for price {3} ...", amount, pair, to_upper(ordertype), pricetext));

        placehandorder("buy", pair, ordertype, amount, bid, limitprice, paperprice, pair, line);
    } catch (...) {
        report_failure(format("- exception buying {}", pair), line);
        warn(format("Something went wrong buying {0} {1} (see log for details)!", esc(amount_shown), esc(pair)));
    }
}

// ---------------------------------------------------------------------------------------------
// /sell <pair> <amount>[%] market | /sell <pair> <amount>[%] limit <price>

void VTBot::remote_sell(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    auto warn = [&](const std::string& text) { notice(format("{0:s}  -  [WARN]\n{1}", name, text)); };
    if (!handorder_words(remoteargs, "sell", warn)) return;
    const std::string coinpair = to_upper(remoteargs[0]);
    const std::string& amountword = remoteargs[1];
    const std::string& selltype = remoteargs[2];
    std::string coinprice = selltype == "limit" ? remoteargs[3] : std::string();
    const std::string coinonly = replace_all(replace_all(coinpair, "/USDT", ""), "/BTC", "");

    std::string amount_shown = amountword;
    int line = 0;
    try {
        VT_REMOTE_AT(line);
        xc::BalanceTable mybalances = readbalances();
        checkpairbalances(pairs, mybalances, 0);
        VT_REMOTE_AT(line);
        auto entry = mybalances.find(coinonly);
        if (entry == mybalances.end()) throw std::out_of_range(format("no balance of {} from the exchange", coinonly));
        const double coinamount_free = remote::required(entry->second.free, "free");
        print(format("\nHaving {} {} for selling", coinamount_free, coinonly));

        VT_REMOTE_AT(line);
        double coinamount = 0.0;
        if (amountword.ends_with('%')) {
            const double share = typed_number(replace_all(amountword, "%", ""), "share");
            // More than the whole free amount: answered as the exchange's refusal would be.
            if (share > 100.0)
                throw std::invalid_argument(
                    format("insufficient free amount: a share of {}% is more than the free amount", share));
            coinamount = worked_amount(share * coinamount_free / 100, "coin amount (share of the free amount)");
        } else {
            coinamount = typed_number(amountword, "sell amount");
        }
        amount_shown = repr(coinamount);
        print(format("Tying to sell {} {}", coinamount, coinonly));

        VT_REMOTE_AT(line);
        double ask = 0.0;
        // On paper a sale is filled at the bid (a limit sale only where its limit reaches it).
        double paperprice = 0.0;
        if (selltype == "market") {
            const xc::Ticker ticker = exchange->getoneticker(coinpair);
            ask = ticker_price(ticker.ask, "ask", coinpair);
            if (papermode != 0) paperprice = ticker_price(ticker.bid, "bid", coinpair);
            coinprice = repr(ask);
            print(format("\n- {0} sending MARKET sell order for {1} {2} ...", papermode != 0 ? "[Paper Mode] " : "",
                         coinamount, coinpair));
        } else {
            typed_number(coinprice, "limit price");  // refused before anything is sent or booked
            if (papermode != 0) paperprice = ticker_price(exchange->getoneticker(coinpair).bid, "bid", coinpair);
            print(format("\n- sending LIMIT sell order for {0} {1} at price {2} ...", coinamount, coinpair, coinprice));
        }
        botmodule::logger().info(format("selling {0} {1} via {2} order for price {3} ...", coinamount, coinpair,
                                        to_upper(selltype), coinprice));

        placehandorder("sell", coinpair, selltype, coinamount, ask, coinprice, paperprice, coinonly, line);
    } catch (...) {
        const std::string message = botmodule::describe_error(std::current_exception()).text;
        report_failure(format("- exception selling {}", coinpair), line);
        if (to_lower(message).find("insufficient") != std::string::npos)
            warn("Error 'InsufficientFunds' - you wanted to sell more than you currently have as free coin amount!");
        else
            warn(format("Something went wrong selling {0} {1} as {2} (see log for details)!", esc(amount_shown),
                        esc(coinonly), esc(coinpair)));
    }
}

// ---------------------------------------------------------------------------------------------
// /sellmarket <coin1> [<coin2>] ...: each coin's whole free amount at market, coin after coin

void VTBot::remote_sellmarket(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    auto warn = [&](const std::string& text) { notice(format("{0:s}  -  [WARN]\n{1}", name, text)); };
    log::Logger& logger = botmodule::logger();

    saybalances();
    const xc::BalanceTable mybalances = readbalances();
    for (const std::string& word : remoteargs) {
        std::string onecoinpair = to_upper(word);
        if (onecoinpair.find('/') == std::string::npos) onecoinpair += onecoinpair == "BTC" ? "/USDT" : "/BTC";
        std::string coinonly;
        if (onecoinpair.ends_with("/USDT"))
            coinonly = replace_all(onecoinpair, "/USDT", "");
        else if (onecoinpair.ends_with("/BTC"))
            coinonly = replace_all(onecoinpair, "/BTC", "");
        else
            coinonly = onecoinpair.substr(0, onecoinpair.find('/'));

        auto skip = [&](const std::string& text) {
            print(text);
            logger.info(text);
            warn(esc(text));
        };
        auto entry = mybalances.find(coinonly);
        if (entry == mybalances.end()) {
            skip(format("Coin {0} ({1}) not found in balances from exchange - skipping coin", coinonly, onecoinpair));
            continue;
        }
        const double coinamount = remote::or_zero(entry->second.free);
        if (coinamount == 0.0) {
            skip(format("Balance of coin {0} is zero - skipping coin", coinonly));
            continue;
        }

        int line = 0;
        try {
            VT_REMOTE_AT(line);
            const double coinprice = ticker_price(exchange->getoneticker(onecoinpair).bid, "bid", onecoinpair);
            print(format("\n- sending MARKET sell order for {0} {1} ...", coinamount, onecoinpair));
            json record;
            if (papermode != 0) {
                // Nothing is placed: the sale is booked into the simulated account at the bid and
                // reported as filled, as /sell does in paper mode.
                VT_REMOTE_AT(line);
                bookpaperorder("sell", onecoinpair, coinamount, coinprice);
                record = json{{"filled", coinamount}, {"price", coinprice}};
            } else {
                logger.info(format("selling {0} {1} via market order ...", coinamount, onecoinpair));
                VT_REMOTE_AT(line);
                record = xc::to_json(
                    exchange->myexchange->createOrder(onecoinpair, "market", "sell", coinamount, coinprice));
                VT_REMOTE_AT(line);
                print(format("   filled: {0}", filled_text(record)));
                logger.info(record.dump());
            }
            VT_REMOTE_AT(line);
            notice(format("{0:s}  -  sending MARKET sell order for {1} {2} ...", name, coinamount, esc(onecoinpair)));
            notice(format("{0:s}  -  [MONEY]\n{1}", name,
                          format("sold {0} from {1} {2}", esc(filled_text(record)), coinamount, esc(onecoinpair))));
        } catch (...) {
            report_failure(format("- exception selling {0} {1} as {2}", coinamount, coinonly, onecoinpair), line);
            warn(format("Something went wrong selling {0} {1} as {2} (see log for details)!", coinamount,
                        esc(coinonly), esc(onecoinpair)));
        }
    }
    refreshbalances();
}

// ---------------------------------------------------------------------------------------------
// /delorder <orderid> <pairname>

void VTBot::remote_delorder(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    if (remoteargs.size() != 2) {
        notice(format("{0:s}  -  [WARN]\n{1:s}", name, "Usage: /delorder &lt;orderid&gt; &lt;pairname&gt;"));
        return;
    }
    const std::string& orderid = remoteargs[0];
    const std::string pairname = to_upper(remoteargs[1]);
    std::optional<json> result = exchange->cancelOrder(orderid, pairname);
    if (result) {
        print(result->dump());
        notice(format("{0:s}  -  [INFO]\n{1:s}", name, format("Order '{}' was cancelled.", esc(orderid))));
    } else {
        notice(format("{0:s}  -  [WARN]\n{1:s}", name,
                      format("There was an error cancelling order '{}' - check log for more info", esc(orderid))));
    }
}

// ---------------------------------------------------------------------------------------------
// /dontbuy <number>m|h|off and /dontsell <number>m|h|off

namespace {

// A pause end beyond this time (the last day of the year 9999 in UTC) cannot be shown with a
// four-digit year in every time zone: longer durations are refused.
constexpr double kLastPauseEnd = 253402214400.0;

// At least one decimal digit with an optional sign before it, nothing else.
bool is_whole_number(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

void VTBot::remote_dontbuy(const std::vector<std::string>& remoteargs) { setpause(dontbuy_ts, remoteargs, true); }

void VTBot::remote_dontsell(const std::vector<std::string>& remoteargs) {
    setpause(dontsell_ts, remoteargs, false);
}

void VTBot::setpause(double& pause_ts, const std::vector<std::string>& remoteargs, bool buyside) {
    const std::string name = botname();
    auto confirm = [&](const std::string& text) { notice(format("{0:s}  -   [INFO]\n{1:s}", name, text)); };
    auto warn = [&](const std::string& text) { notice(format("{0:s}  -  [WARN]\n{1:s}", name, text)); };
    const std::string word = remoteargs.empty() ? std::string() : remoteargs[0];
    if (word == "off") {
        pause_ts = -1;
        confirm(buyside ? "Buying allowed again" : "Selling allowed again");
        return;
    }
    const std::string lword = to_lower(word);
    double unit = 0.0;
    std::string number;
    if (lword.ends_with('m')) {
        unit = 60.0;
        number = replace_all(lword, "m", "");
    } else if (lword.ends_with('h')) {
        unit = 3600.0;
        number = replace_all(lword, "h", "");
    } else {
        warn(buyside ? "Usage: /dontbuy &lt;number&gt;h, e.g. /dontbuy 6h" : "Usage: /dontsell &lt;number&gt;h, e.g. /dontsell 6h");
        return;
    }
    double end = -1.0;
    if (is_whole_number(number)) {
        try {
            end = current_clock().now() + static_cast<double>(parse_int(number)) * unit;
        } catch (const ParseError&) {
            end = -1.0;  // beyond 64 bits
        }
    }
    if (!(end >= 0.0 && end < kLastPauseEnd)) {
        warn(format("'{} is no correct duration, e.g. 1h or 12h", esc(lword)));
        return;
    }
    pause_ts = end;
    const std::string until = vt::local_time_text(static_cast<std::int64_t>(end), "%Y%m%d_%H:%M:%S");
    confirm(buyside ? format("Buying temporarily disabled until {}", until)
                    : format("Selling temporarily disabled until {}", until) +
                          "\n(Don't forget to adapt stop loss also;\n/dontsell stops the strategy only!)");
}

// ---------------------------------------------------------------------------------------------
// /stoploss no|off | /stoploss yes|on [<number>[%]]

void VTBot::remote_stoploss(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    auto warn = [&](const std::string& text) { notice(format("{0:s}  -   [WARN]\n{1:s}", name, text)); };
    IniSection& section = config.at(strategy);
    const std::string first = remoteargs.empty() ? std::string() : remoteargs[0];

    if (first == "no" || first == "off") {
        section["sl_usage"] = "no";
        strat->strat_loadconfigdict(StratConfig{{"sl_usage", "no"}});
        remote_status({"stoploss"});
        return;
    }
    if (first != "yes" && first != "on") {
        warn(format("First parameter is sl_usage: expected 'yes' or 'no', got '{}'", esc(first)));
        return;
    }
    // The stop loss reads its settings only when it runs: a setting that it cannot run with
    // keeps it off (the strategy would refuse it and end the bot, or the check would fail at
    // every candle).
    StratConfig with_stoploss = strat->config;
    with_stoploss.insert_or_assign("sl_usage", ConfigValue("yes"));
    const std::string fault = join_faults(strat->strat_configfault(with_stoploss),
                                          strat->strat_candlefault(with_stoploss, CandleHolder::bot));
    if (!fault.empty()) {
        warn(format("The stop loss stays off: {}", esc(fault)));
        return;
    }
    section["sl_usage"] = "yes";
    strat->strat_loadconfigdict(StratConfig{{"sl_usage", "yes"}});
    if (remoteargs.size() >= 2) {
        const std::string word = to_lower(remoteargs[1]);
        const bool percent = word.ends_with('%');
        const std::string unit = percent ? "no" : "yes";
        double sl_loss = 0.0;
        try {
            sl_loss = parse_double(percent ? replace_all(word, "%", "") : word);
        } catch (const ParseError&) {
            sl_loss = NAN;
        }
        if (!std::isfinite(sl_loss)) {
            warn("Second parameter is sl_loss: expecting a number (maybe with an ending % character).");
            return;
        }
        if (sl_loss > 0) {
            warn(format("Your sl_loss ({}) > 0 - sl_loss must be a negative number!", sl_loss));
            return;
        }
        strat->strat_loadconfigdict(StratConfig{{"sl_useatr", unit}, {"sl_loss", sl_loss}});
        // The configuration holds texts: the level in its plain number form.
        section["sl_useatr"] = unit;
        section["sl_loss"] = repr(sl_loss);
    }
    remote_status({"stoploss"});
}

}  // namespace vt
