// The remote report and control commands: /status, /balance, /orders, /price, /history,
// /showlog, /info, and /shutdown and /restart, which set the exit code and end the run through
// SIGTERM to the bot's own process (the signal handler stops the Telegram bridge, the command
// wait then ends the run). The help texts of /help are in vtbot_remote_help.cpp.
//
// Values from outside (typed words, exchange records, file contents) are HTML-escaped in the
// notices; the strategy's information texts are Telegram HTML already and go out as they are.
#include <csignal>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "platform/clock/clock.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/remote_common.hpp"
#include "vtbot/vtbot.hpp"

namespace vt {

using botmodule::print;
using remote::esc;

namespace {

bool path_exists(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(name, ec);
}

// The last lines of the log or the equity file; the null device, where the user discards the
// file, holds none.
std::vector<std::string> kept_lastlines(const std::string& filename, std::int64_t count) {
    if (is_null_device(filename)) return {};
    return hlpr_loadlastlines(filename, count);
}

// A number of the equity CSV, or none for a text that is no number.
std::optional<double> csv_number(std::string_view text) {
    try {
        return parse_double(text);
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// /status [topic]

void VTBot::remote_status(const std::vector<std::string>& remoteargs) {
    const std::string topic = remoteargs.empty() ? std::string("all") : remoteargs[0];
    const bool all = topic == "all";
    const std::string name = botname();
    const StratTimeTable& tt = strat->timetable;
    const double now = current_clock().now();

    std::string text = "STATUS";
    text += format("\n\n<pre>Trade Mode:     {}</pre>", esc(to_upper(cfg(config, botkey("common", "trademode")))));
    text += format("\n\n<pre>Remote Control: {}</pre>", cfg(config, "telegram", "remotecontrol") == "1" ? "ON" : "OFF");
    if (all || topic.starts_with("bal")) text += format("\n\n<pre>Balance: ${0:.2f}</pre>", balance_total);
    if (all || topic.starts_with("exch")) {
        text += format("\n\n<pre>Exchange: {}</pre>", esc(cfg(config, botkey("exchange", "exchange"))));
        text += format("\n<pre>- Market: {}</pre>", esc(cfg(config, botkey("exchange", "market"))));
        text += format("\n<pre>- Max. Spread: {}%</pre>", parse_double(cfg(config, botkey("exchange", "maxspread"))) * 100);
    }
    if (all || topic.starts_with("strat")) {
        auto check = [&](double pause_ts, const std::string& nextcheck) {
            if (pause_ts < now) return format("\n<pre>  Next check:       {}</pre>", nextcheck);
            return format("\n<pre>  Disabled until:   {}</pre>",
                          vt::local_time_text(static_cast<std::int64_t>(pause_ts), "%Y%m%d_%H:%M"));
        };
        text += format("\n\n<pre>Strategy: {0:s}</pre>", esc(strategy));
        text += format("\n<pre>- Candle Length:    {}</pre>", esc(tt.candlelength));
        text += format("\n<pre>- Buy Check every:  {}</pre>", esc(tt.checkevery4buy));
        text += check(dontbuy_ts, mydate_strat4buy);
        text += format("\n<pre>- Sell Check every: {}</pre>", esc(tt.checkevery4sell));
        text += check(dontsell_ts, mydate_strat4sell);
    }
    if (all || topic == "sl" || topic.starts_with("stopl")) {
        text += "\n\n<pre>Stop Loss Settings</pre>";
        if (cfg(config, strategy, "sl_usage") == "no") {
            text += "\n<pre>- Checking for stop loss: OFF</pre>";
        } else {
            const bool atr = cfg(config, strategy, "sl_useatr") == "yes";
            text += "\n<pre>- Checking for SL: ON</pre>";
            text += format("\n<pre>- Check every:  {}</pre>", esc(tt.candlelength));
            text += format("\n<pre>  Next check:   {}</pre>", mydate_sloss);
            text += atr ? "\n<pre>- SL distance in atr</pre>" : "\n<pre>- SL distance in percent</pre>";
            text += format("\n<pre>- SL distance: {}{}</pre>", esc(cfg(config, strategy, "sl_loss")), atr ? " atr" : "%");
        }
    }
    notice(format("{0:s}  -   [INFO]\n{1:s}", name, text));
}

// ---------------------------------------------------------------------------------------------
// /balance [free|locked]

void VTBot::remote_balance(const std::vector<std::string>& remoteargs) {
    const double dustlimit = parse_double(cfg(config, botkey("common", "dustlimit_usdt")));
    const std::string name = botname();
    std::string kind = "total";
    if (!remoteargs.empty() && (remoteargs[0] == "free" || remoteargs[0] == "locked")) kind = remoteargs[0];

    try {
        // The exchange's account; on paper the run's simulated account, valued at the
        // exchange's prices.
        valueaccount();
    } catch (const std::exception&) {
        // Balances that cannot be valued (a USDT entry without its amounts) are no reason for a
        // report to end the bot's run: the next cycle's refresh meets them on its own.
        botmodule::log_exception(botmodule::logger(), "couldn't refresh the balances for /balance",
                                 std::current_exception());
        notice(format("{0:s}  -   [WARN]\n{1:s}", name, "The balances could not be read (see log for details)"));
        return;
    }

    print(format("\nCurrent Coins (<i>{}</i> amounts):", kind));
    std::string text = format("\n<pre>Current coins ({} amounts)</pre>\n", kind);
    double freevalue = 0.0;
    int count = 0;
    for (const auto& [coin, cb] : coinbalances) {
        // An amount that the exchange left out counts as 0 (the balance refresh has warned about
        // the entry): a read-only report never ends the run.
        const double total = remote::or_zero(cb.balance.total);
        const double free = remote::or_zero(cb.balance.free);
        const double locked = total - free;
        const double price = cb.price_usdt;
        const char* flag = " ";
        if (total > 0 && total - free == total)
            flag = "L";
        else if (total > 0 && locked > 0)
            flag = "l";
        print(format("{0:>10s}: price_btc {1:f}, price_usdt ${2:.2f}, amount {3}", coin, cb.price_btc, price,
                     xc::to_json(cb.balance).dump()));
        freevalue += free * price;
        if (!(total * price > dustlimit)) continue;
        const double amount = kind == "free" ? free : kind == "locked" ? locked : total;
        if (!(amount > 0)) continue;
        text += format("\n<pre>{0:12.4f}{1} {2:>6s}  ({3:s})</pre>", amount, flag, esc(coin),
                       format("${0:.2f}", amount * price));
        ++count;
    }
    if (count == 0) {
        text += format("\n<pre>    (No entries found with {} amount above zero)</pre>", kind);
        print(format("\n(No entries found with {} amount above zero)", kind));
    }
    print(format("Account balance: ${0:.2f} (locked or dust: ${1:.2f})", balance_total, balance_total - freevalue));
    text += format("\n\n<pre>Account balance: ${0:.2f}</pre>\n<pre>(locked or dust: ${1:.2f})</pre>", balance_total,
                   balance_total - freevalue);
    text += "\n\n<pre>(L: complete amount is locked; l: part of amount is locked)</pre>";
    if (!coins_without_ticker.empty())
        text += format("\n\n<pre>(Couldn't get ticker prices for {})</pre>", esc(coins_without_ticker));
    notice(format("{0:s}  -   [MONEY]\n{1:s}", name, text));
}

// ---------------------------------------------------------------------------------------------
// /orders <pair> | /orders <coin or market coin>

void VTBot::remote_orders(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    const std::string& word = remoteargs.at(0);
    if (word.find('/') == std::string::npos)
        notice(format("{0:s}  -  [INFO]\n{1:s}", name, "Please be patient, this may take a little bit ..."));
    const std::vector<xc::Order> openorders = exchange->fetchOpenOrders(word);

    std::string text;
    if (openorders.empty()) {
        text = format("No open orders found for '{}'", esc(word));
    } else {
        text = format("\nOpen Orders for '{}'\n", esc(word));
        for (const xc::Order& o : openorders) {
            text += format("\n<pre>ID: {}</pre>", esc(o.id));
            text += format("\n<pre>- Pair:     {}</pre>", esc(o.symbol));
            text += format("\n<pre>- {}:{}     {}</pre>", esc(o.side), o.side == "buy" ? " " : "", esc(o.type));
            text += format("\n<pre>- Price:    {}</pre>", repr(o.price));
            text += format("\n<pre>- Amount:   {}</pre>", repr(o.amount));
            text += format("\n<pre>- Filled:   {}</pre>", repr(o.filled));
            text += format("\n<pre>- Time:     {}</pre>", esc(o.datetime.value_or("None")));
            text += "\n";
        }
    }
    notice(format("{0:s}  -  [INFO]\n{1:s}", name, text));
}

// ---------------------------------------------------------------------------------------------
// /price <pair>

void VTBot::remote_price(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    const std::string pair = to_upper(remoteargs.at(0));
    try {
        const xc::Ticker ticker = exchange->getoneticker(pair);
        if (!ticker.ask || !ticker.bid) throw std::out_of_range(format("ticker of {} has no ask or no bid", pair));
        const double ask = *ticker.ask;
        const double bid = *ticker.bid;
        std::string text = format("\nCoin price for '{}':\n", esc(pair));
        if (pair.ends_with("/USDT")) {
            text += format("\n<code>- ask: ${0:f}</code>", ask);
            text += format("\n<code>- bid: ${0:f}</code>", bid);
        } else {
            const std::size_t slash = pair.find('/');
            const std::string quote = esc(to_lower(slash == std::string::npos ? pair : pair.substr(slash + 1)));
            text += format("\n<code>- ask: {0:10.8f} {1:s}</code>", ask, quote);
            text += format("\n<code>- bid: {0:10.8f} {1:s}</code>", bid, quote);
        }
        notice(format("{0:s}  -  [INFO]\n{1:s}", name, text));
    } catch (...) {
        const botmodule::ErrorInfo info = botmodule::describe_error(std::current_exception());
        notice(format("{0:s}  -  [WARN]\n{1:s}", name,
                      format("\nError getting price for '{}' - typing error?\nOr non existing coin pair on exchange?",
                             esc(pair))));
        botmodule::logger().warning(format("got exception asking for price of '{}", pair));
        botmodule::logger().warning(info.kind);
        print(format("\nGot exception asking for price of '{}", pair));
        print(info.kind);
        print(info.text);
        print("");
    }
}

// ---------------------------------------------------------------------------------------------
// /history balance [<no>d]

void VTBot::remote_history(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    if (!to_lower(remoteargs.at(0)).starts_with("bal")) return;
    const std::string filename = cfg(config, botkey("common", "equity_csv"));

    // Span: H hours (and as many lines), 24 a day.
    const std::string spanword = remoteargs.size() < 2 ? std::string("1d") : to_lower(remoteargs[1]);
    std::int64_t hours = 24;
    std::string period = "last day";
    if (spanword.ends_with('d')) {
        std::int64_t days = 0;
        bool ok = true;
        try {
            days = parse_int(replace_all(spanword, "d", ""));
        } catch (const ParseError&) {
            ok = false;
        }
        if (!ok || __builtin_mul_overflow(days, std::int64_t{24}, &hours)) {
            notice(format("{0:s}  -  [WARN]\n{1:s}", name,
                          format("'{}' is no correct span, e.g. 1d or 7d", esc(spanword))));
            return;
        }
        period = format("last {} days", days);
    }
    // Sampling step S in hours: the first row whose bound H does not exceed.
    static constexpr std::pair<std::int64_t, std::int64_t> kSteps[] = {{30, 1},   {60, 2},    {90, 3},
                                                                       {120, 4},  {180, 6},   {432, 12},
                                                                       {1080, 24}, {1728, 48}};
    std::int64_t step = 96;
    for (const auto& [bound, s] : kSteps) {
        if (hours <= bound) {
            step = s;
            break;
        }
    }

    if (!path_exists(filename)) {
        notice(format("{0:s}  -  [WARN]\n{1:s}", name, format("Equity CSV '{}' not found", esc(filename))));
        return;
    }
    std::vector<std::string> lines;
    try {
        lines = kept_lastlines(filename, hours);
    } catch (const std::exception&) {
        // A file that cannot be read (a directory, bytes that are no UTF-8) is no reason to end
        // the bot's run.
        botmodule::log_exception(botmodule::logger(), format("couldn't read the equity CSV '{}'", filename),
                                 std::current_exception());
        notice(format("{0:s}  -  [WARN]\n{1:s}", name,
                      format("Equity CSV '{}' could not be read (see log for details)", esc(filename))));
        return;
    }

    std::string text = format("\nEquity history of {}\n", period);
    double first = -1.0;
    bool without_change = false;
    for (const std::string& line : lines) {
        const std::vector<std::string_view> fields = split_all(line, ',');
        // Lines that are no equity line (the header, a line cut by the reading, an equity that
        // is no finite number) are skipped.
        const std::optional<double> t = csv_number(fields[0]);
        if (!t || !(*t > -9.2e18 && *t < 9.2e18) || fields.size() < 3) continue;
        if (static_cast<std::int64_t>(*t) % (3600 * step) != 0) continue;
        const std::optional<double> value = csv_number(fields[2]);
        if (!value || !std::isfinite(*value)) continue;
        if (first == -1.0) first = *value;
        const std::string date = replace_all(fields[1].substr(0, 14), "_", " ");
        const std::string amount = format("${0:.2f}", *value);
        // A first value of zero is no base for a change in per cent: the line shows none.
        const double change = (*value - first) * 100 / first;
        if (!std::isfinite(change)) {
            without_change = true;
            text += "\n<code>" + format("{0:s}: {1:>10s}", esc(date), amount) + "</code>";
            continue;
        }
        const std::string percent = format("{0:.2f}%", change);
        text += "\n<code>" + format("{0:s}: {1:>10s}, {2:>7s}", esc(date), amount, percent) + "</code>";
    }
    text += without_change ? "\n\nThe first line's value is zero, so no changes in per cent are shown."
                           : "\n\nThe percentages refer to the changes in relation to the first line.";
    notice(format("{0:s}  -  [INFO]\n{1:s}", name, text));
}

// ---------------------------------------------------------------------------------------------
// /showlog: the last 32 lines of the bot's log file

void VTBot::remote_showlog(const std::vector<std::string>& /*remoteargs*/) {
    constexpr std::int64_t kLines = 32;
    const std::string name = botname();
    const std::string filename = cfg(config, botkey("common", "botlog"));
    if (!path_exists(filename)) {
        notice(format("{0:s}  -  [WARN]\n{1:s}", name, format("Logfile '{}' not found", esc(filename))));
        return;
    }
    std::vector<std::string> lines;
    try {
        lines = kept_lastlines(filename, kLines);
    } catch (const std::exception&) {
        // A log that cannot be read (a directory, bytes that are no UTF-8) is no reason to end
        // the bot's run.
        botmodule::log_exception(botmodule::logger(), format("couldn't read the log file '{}'", filename),
                                 std::current_exception());
        notice(format("{0:s}  -  [WARN]\n{1:s}", name,
                      format("Logfile '{}' could not be read (see log for details)", esc(filename))));
        return;
    }
    std::string text = format("\nLast {} lines of logfile '{}'\n", kLines, esc(filename));
    for (const std::string& line : lines)
        text += "\n<code>" + replace_all(esc(log::mask_secrets(line)), "\n", "") + "</code>";
    notice(format("{0:s}  -  [INFO]\n{1:s}", name, text));
}

// ---------------------------------------------------------------------------------------------
// /info [topic]

void VTBot::remote_info(const std::vector<std::string>& remoteargs) {
    const std::string topic = remoteargs.empty() ? std::string("all") : remoteargs[0];
    const std::string name = botname();
    StratInfoMap* stratinfo = strat->strat_getinfo("show").show();
    if (!stratinfo) throw std::logic_error("the strategy gives no information map");
    for (const auto& [infoname, value] : *stratinfo) {
        if (topic != "all" && infoname.find(topic) == std::string::npos) continue;
        std::string infotext;
        if (const std::string* t = info_text(value))
            infotext = *t;
        else if (auto stats = info_buysell(value))
            infotext = esc(repr_map(*stats));
        if (infotext.empty()) continue;
        notice(format("{0:s}  -  [INFO]\n{1:s}", name, infotext));
        print(format("\n\n{0:s}\n{1:s}\n\n", name, infotext));
    }
}

// ---------------------------------------------------------------------------------------------
// /shutdown and /restart

void VTBot::remote_shutdown(const std::vector<std::string>& /*remoteargs*/) {
    stopbot(0, "\nReceived '/shutdown', waiting for telegram bridge to exit ...",
                "{0:s} - stopping bot (shutdown, exit code 0) ...");
}

void VTBot::remote_restart(const std::vector<std::string>& /*remoteargs*/) {
    stopbot(99, "\nReceived '/restart', waiting for telegram bridge to exit ...",
                "{0:s} - stopping bot  (restart, exit code 99) ...");
}

void VTBot::stopbot(int code, const char* console, const char* text) {
    const std::string name = botname();
    print(console);
    botmodule::exitcode = code;
    notice(format(text, name));
    botmodule::flush();
    // The stop takes the road of a SIGTERM from outside: the handler only counts it, the command
    // wait stops the Telegram bridge and ends the run.
    ::kill(::getpid(), SIGTERM);
}

}  // namespace vt
