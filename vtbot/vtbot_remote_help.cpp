// /help [topic]: the overview of all commands or the detailed help of one topic. The texts are
// Telegram HTML ("&lt;" and "&gt;" show angle brackets). The topics that the texts name for
// /help are exactly those that have a text (kHelpTexts).
#include "platform/text/format.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/remote_common.hpp"
#include "vtbot/vtbot.hpp"

namespace vt {
namespace {

// Sent for a plain /help. The topic list it prints for /help must stay in step with the non-empty
// keys of kHelpTexts, so adding a topic means adding a text constant, a table row and a name here.
constexpr const char* kOverview =
    "\nRemote Control Commands are:\n"
    "\n"
    "Topic 'misc'\n"
    "  /hello\n"
    "  /help [topic]\n"
    "    (Topics: misc, balance, stoploss, trading1, trading2)\n"
    "  /status [topic]\n"
    "    (Topics: balance, exchange, strategy, stoploss)\n"
    "  /info [topic]\n"
    "    (Topics: trend, prices, bestpairs)\n"
    "  /showlog\n"
    "  /shutdown\n"
    "  /restart\n"
    "\n"
    "Topic 'balance'\n"
    "  /balance\n"
    "  /balance free\n"
    "  /balance locked\n"
    "\n"
    "Topic 'stoploss'\n"
    "  /stoploss no\n"
    "  /stoploss yes\n"
    "  /stoploss yes &lt;number&gt;\n"
    "  /stoploss yes &lt;number&gt;%\n"
    "\n"
    "Topic 'trading1'\n"
    "  /price &lt;coinpair&gt;\n"
    "  /buy &lt;coinpair&gt; &lt;amount&gt; market\n"
    "  /buy &lt;coinpair&gt; &lt;amount&gt; limit &lt;price&gt;\n"
    "  /sell &lt;coinpair&gt; &lt;amount&gt;[%] market\n"
    "  /sell &lt;coinpair&gt; &lt;amount&gt;[%] limit &lt;price&gt;\n"
    "  /sellmarket &lt;coin1&gt; [&lt;coin2&gt;] ...\n"
    "\n"
    "Topic 'trading2'\n"
    "  /history balance [&lt;no&gt;d]\n"
    "  /orders &lt;market&gt;\n"
    "  /orders &lt;coinpar&gt;\n"
    "  /delorder &lt;orderid&gt; &lt;pairname&gt;\n"
    "  /dontbuy &lt;duration&gt;\n"
    "  /dontbuy off\n"
    "  /dontsell &lt;duration&gt;\n"
    "  /dontsell off\n";

// The <i> tags are real Telegram HTML markup, while literal angle brackets stay written as
// entities. The exit codes 0 and 99 described here are the ones that remote_shutdown and
// remote_restart pass to stopbot.
constexpr const char* kTopicMisc =
    "\nRemote Control Commands for 'misc' are:\n"
    "\n"
    "/hello\n"
    "    check remote interface (like a ping)\n"
    "\n"
    "/help [topic]\n"
    "    get a detailled help for all commands of the topic\n"
    "    (Topics: misc, balance, stoploss, trading1, trading2)\n"
    "\n"
    "  /status\n"
    "    sends the complete status message\n"
    "  /status [topic]\n"
    "    Topics: <i>bal</i>ance, <i>exch</i>ange, <i>strat</i>egy, <i>stopl</i>oss\n"
    "    Shows only the corresponding part of the complete status\n"
    "    You need only to type the letters in <i>italics</i>\n"
    "\n"
    "/info [topic]\n"
    "    get the info message for the topic\n"
    "  (Topics: trend, prices, bestpairs)\n"
    "\n"
    "/showlog\n"
    "    shows the last 32 lines of the bot log file\n"
    "\n"
    "/shutdown\n"
    "    sends a shutdown command to the bot with exit code 0\n"
    "    (if you use pm2 or a script to start VTBot, make sure\n"
    "    that it DOESN'T restart the bot after exit code 0!)\n"
    "\n"
    "/restart\n"
    "    sends a shutdown command to the bot with exit code 99\n"
    "    (if you use pm2 or a script to start VTBot, make sure\n"
    "    that it RESTARTS the bot after exit code 99!)\n"
    "\n";

// remote_balance treats only the exact words "free" and "locked" as filters. Any other argument
// falls back to the total amounts, so this text lists every form that changes the output.
constexpr const char* kTopicBalance =
    "\nRemote Control Commands for 'balance' are:\n"
    "\n"
    "  /balance\n"
    "    returns the total balance of each coin\n"
    "  /balance free\n"
    "    returns the unlocked balance of each coin only\n"
    "  /balance locked\n"
    "    returns the locked balance of each coin only\n"
    "\n";

// The stoploss text is sent unchanged. Because it is HTML, the bold warning relies on the notice
// being delivered as Telegram HTML.
constexpr const char* kTopicStoploss =
    "\nRemote Control Commands for 'stoploss' are:\n"
    "\n"
    "All changes made by Telegram commands are temporary and <b>will be lost on next bot restart!</b>\n"
    "\n"
    "/stoploss no\n"
    "    Switch off usage of stop loss\n"
    "/stoploss yes\n"
    "    Allows the usage of stop loss\n"
    "/stoploss yes &lt;number&gt;\n"
    "    Allows the usage of stop loss\n"
    "    Sets sl_loss to &lt;number&gt; atr\n"
    "/stoploss yes &lt;number&gt;%\n"
    "    Allows the usage of stop loss\n"
    "    Sets sl_loss to &lt;number&gt; percent\n"
    "\n";

// A topic text for trading commands. It is only ever sent as a notice and never parsed, so
// changing its wording affects nothing but what the user reads.
constexpr const char* kTopicTrading1 =
    "\nRemote Control Commands for 'trading1' are:\n"
    "\n"
    "WARNING: There are no seatbelts here - make sure you know what you're doing!\n"
    "\n"
    "/price &lt;coinpair&gt;\n"
    "    show ask and bid price of coinpair\n"
    "\n"
    "/buy &lt;coinpair&gt; &lt;amount&gt; market\n"
    "    Buys the given coin via market order\n"
    "    &lt;amount&gt; is the number of coins to buy\n"
    "    (Warning: Buying without limit may be dangerous.)\n"
    "/buy &lt;coinpair&gt; &lt;amount&gt; limit &lt;price&gt;\n"
    "    Buys the given coin via limit order\n"
    "    &lt;amount&gt; is the number of coins to buy\n"
    "    &lt;price&gt; is the price for buying the coin\n"
    "    If the current coin price is higher than your price\n"
    "    a pending order is created\n"
    "\n"
    "/sell &lt;coinpair&gt; &lt;amount&gt;[%] market\n"
    "    Sells the given coin via market order\n"
    "    &lt;amount&gt; isthe number of coins to sell\n"
    "    You can use a percentage number like 50%\n"
    "    (Warning: Selling without limit may be dangerous.)\n"
    "/sell &lt;coinpair&gt; &lt;amount&gt;[%] limit &lt;price&gt;\n"
    "    Sells the given coin via limit order\n"
    "    &lt;amount&gt; is the number of coins to sell\n"
    "    You can use a percentage number like 50%\n"
    "    &lt;price&gt; is the price to sell the coin\n"
    "    If the current coin price is lower than your price\n"
    "    a pending order is created\n"
    "/sellmarket &lt;coin1&gt; [&lt;coin2&gt;] ...\n"
    "    Sells the given coin(s) via market order\n"
    "    (Shortcut for a bunch of /sell &lt;coin&gt; market commands,\n"
    "     usefull for panic sells)\n"
    "    You can use a pure coin name or coin/btc or coin/usdt\n"
    "    (Make sure that your combination exists!)\n"
    "    For a pure coin the combination coin/btc is assumed,\n"
    "    for btc the combination btc/usdt is assumed\n"
    "    (Warning: Selling without limit may be dangerous!)\n"
    "\n";

// The /history forms here follow remote_history. The word only has to start with "bal", the span
// is a number followed by "d", and no span means one day, which is 24 hourly lines of the equity
// CSV.
constexpr const char* kTopicTrading2 =
    "\nRemote Control Commands for 'trading2' are:\n"
    "\n"
    "WARNING: There are no seatbelts here - make sure you know what you're doing!\n"
    "\n"
    "/history balance\n"
    "    shows the balance of the last 24 candles and its change\n"
    "    (you can shorten 'balance' to 'bal')\n"
    "/history balance &lt;no&gt;d\n"
    "    shows the balance of the last &lt;no&gt; days and its change\n"
    "    (you can shorten 'balance' to 'bal')\n"
    "\n"
    "/orders &lt;market&gt;\n"
    "    get all open orders for given market coin,\n"
    "    e.g. /order btc or /order usdt\n"
    "/orders &lt;coinpar&gt;\n"
    "    get all open orders for given coin pair,\n"
    "    e.g. /orders ltc/usdt\n"
    "/delorder &lt;orderid&gt; &lt;pairname&gt;\n"
    "    cancel open order with given order id for given coin pair,\n"
    "    e.g. /order 206666220 ltc/usdt\n"
    "\n"
    "/dontbuy  &lt;duration&gt;\n"
    "    disable buying for the given duration\n"
    "    &lt;duration&gt; is the number of hours followed by 'h'\n"
    "    e.g. <i>/dontbuy 1h</i> or <i>/dontbuy 12h</i>\n"
    "/dontbuy off\n"
    "    buying is allowed again\n"
    "/dontsell &lt;duration&gt;\n"
    "    disable selling for the given duration\n"
    "    &lt;duration&gt; is the number of hours followed by 'h'\n"
    "    e.g. <i>/dontsell 1h</i> or <i>/dontsell 12h</i>\n"
    "/dontsell off\n"
    "    selling is allowed again\n"
    "\n";
// Pairs a topic key with its help text. Both are pointers to string literals with static lifetime,
// so the table owns nothing and can stay constexpr.
struct HelpText {
    // Compared exactly against the lowercased argument. A key containing an uppercase letter could
    // therefore never match any input.
    const char* topic;
    const char* text;
};

// Searched linearly, and the first equal key wins, so keys must be unique. The empty key is the
// overview: it answers a /help with no argument.
constexpr HelpText kHelpTexts[] = {
    {"", kOverview},
    {"misc", kTopicMisc},
    {"balance", kTopicBalance},
    {"stoploss", kTopicStoploss},
    {"trading1", kTopicTrading1},
    {"trading2", kTopicTrading2},
};

}  // namespace

// Lowercases only the first argument and ignores any further words. It then walks kHelpTexts and
// sends the matching text as an INFO notice headed by the bot name. For example, "/help Trading1
// extra" becomes "trading1" and sends kTopicTrading1.
void VTBot::remote_help(const std::vector<std::string>& remoteargs) {
    const std::string name = botname();
    // With no arguments the topic is the empty string, which matches the overview row. A typed
    // topic is never empty, because it is an element of the split command words.
    const std::string topic = remoteargs.empty() ? std::string() : to_lower(remoteargs[0]);
    for (const HelpText& help : kHelpTexts) {
        // A std::string compared with a const char* compares contents, not pointers, so the
        // literal keys match by text.
        if (topic == help.topic) {
            notice(format("{0:s}  -   [INFO]\n{1:s}", name, help.text));
            // Returning here keeps the unknown-topic warning below from following a successful
            // answer.
            return;
        }
    }
    // The topic is typed by the user and goes into an HTML notice, so it is escaped. For example,
    // "/help <x>" shows as "Unknown topic '&lt;x&gt;'" instead of breaking the markup. No overview
    // is attached, so the user must send /help again.
    notice(format("{0:s}  -   [WARN]\n{1:s}", name, format("Unknown topic '{}'", remote::esc(topic))));
}

}  // namespace vt
