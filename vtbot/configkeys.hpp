#pragma once
// The keys of the bot's own sections [common], [exchange], [database] and [debug]: every key that
// the bot reads there, or that a module it hands the section to reads (the exchange wrapper reads
// [exchange], the store [database]), with the form in which its value is read and when it is
// read. It is the one list of these keys:
// - the code that reads a key names it through botkey(), which finds its entry while the program
//   is compiled, so that a key the table lacks does not compile;
// - the configuration check (configcheck.hpp) judges every entry, and tells a key of these
//   sections that the table lacks as one that nothing reads.
// [telegram] has the Telegram bridge's table (VTTelegram::config_keys), the strategy's section
// the strategy's (strat_configkeys). The debug level of the strategy, [debug] debug_vtstrat_
// followed by the strategy's name, is the one key whose name the table cannot hold.
//
//   const std::string& whitelist = VTBot::cfg(config, botkey("exchange", "whitelist"));
#include <string_view>

namespace vt {

// The form in which a key's value is read.
enum class BotKeyForm {
    text,         // a text as it stands, also empty
    name,         // a text that is not empty (a file name)
    yesno,        // a switch: exactly "yes" or "no"
    whole,        // a whole number
    seconds,      // a whole number from 0 on
    decimal,      // a finite number
    hour,         // a whole number of hours, with or without "h", whose time fits (-1: as without the key)
    web_address,  // empty (the real service) or a web address that begins with http:// or https://
    exchange_id,  // one of the exchange ids that the exchange client speaks, so written
    strategy,     // the name of a strategy of the bot
    debug_level,  // a whole number that an int holds
};

// When a key is read, and so whether a configuration must hold it.
enum class BotKeyNeed {
    always,      // at every start
    optional,    // where it is present; its absence has a meaning of its own
    passphrase,  // where the exchange takes a passphrase (kucoin, or where no exchange is named)
    secrets,     // where [common] use_secrets is 1
};

// What a key's value is to the outside services. Both kinds never show in a log record.
enum class BotKeySecret {
    none,
    credential,   // sent to the exchange as a credential: a placeholder without its secret ends the start
    service_key,  // the price service's key: a placeholder without its secret counts as no key
};

struct BotKey {
    std::string_view section;
    std::string_view key;
    BotKeyForm form;
    BotKeyNeed need;
    // What the value must be, as the check's messages say it; empty where the form says it
    // (a switch, an exchange id, a strategy).
    std::string_view what;
    BotKeySecret secret = BotKeySecret::none;
};

inline constexpr std::string_view kDebugLevelText = "a whole number from -2147483648 to 2147483647 (0: quiet)";

inline constexpr BotKey kBotKeys[] = {
    // [common]
    {"common", "strategy", BotKeyForm::strategy, BotKeyNeed::always, ""},
    {"common", "trademode", BotKeyForm::text, BotKeyNeed::always,
     "a text (real trades for real, any other text on paper)"},
    {"common", "botlog", BotKeyForm::name, BotKeyNeed::always, "the name of the log file"},
    {"common", "equity_csv", BotKeyForm::name, BotKeyNeed::always, "the name of the equity file"},
    {"common", "dustlimit_usdt", BotKeyForm::decimal, BotKeyNeed::always,
     "a number (orders worth this many USDT or less are skipped)"},
    {"common", "rangelist", BotKeyForm::text, BotKeyNeed::always,
     "the pairs whose trend decides the market range, separated by blanks"},
    {"common", "startbalance_usdt", BotKeyForm::decimal, BotKeyNeed::always, "a number (the start balance in USDT)"},
    {"common", "volume_min", BotKeyForm::decimal, BotKeyNeed::always, "a number (the minimum volume of a coin to buy)"},
    {"common", "price_min", BotKeyForm::decimal, BotKeyNeed::always,
     "a number (the minimum price in BTC of a coin to buy)"},
    {"common", "strat_startupcheck", BotKeyForm::yesno, BotKeyNeed::optional, ""},
    {"common", "strat_firststratcheck", BotKeyForm::hour, BotKeyNeed::optional,
     "the hour (UTC) of the first strategy checks, a whole number such as 6h or 6 (24h and more count on into the "
     "following days)"},
    {"common", "use_secrets", BotKeyForm::whole, BotKeyNeed::optional,
     "a whole number (1 reads the secrets file named by file_secrets)"},
    {"common", "file_secrets", BotKeyForm::name, BotKeyNeed::secrets, "the name of the secrets file"},
    // [exchange]
    {"exchange", "exchange", BotKeyForm::exchange_id, BotKeyNeed::always, ""},
    {"exchange", "market", BotKeyForm::text, BotKeyNeed::always, "the market coin of the account, such as BTC"},
    {"exchange", "apikey", BotKeyForm::text, BotKeyNeed::always,
     "the exchange's API key (empty while the bot trades on paper without an account)", BotKeySecret::credential},
    {"exchange", "apisecret", BotKeyForm::text, BotKeyNeed::always,
     "the exchange's API secret (empty while the bot trades on paper without an account)", BotKeySecret::credential},
    {"exchange", "apipassphrase", BotKeyForm::text, BotKeyNeed::passphrase,
     "the exchange's API passphrase (empty while the bot trades on paper without an account)", BotKeySecret::credential},
    {"exchange", "cryptocompare", BotKeyForm::whole, BotKeyNeed::always,
     "a whole number (1 fetches missing candles from the price service)"},
    {"exchange", "cryptocompare_key", BotKeyForm::text, BotKeyNeed::always,
     "the price service's key (empty gives a warning)", BotKeySecret::service_key},
    {"exchange", "maxspread", BotKeyForm::decimal, BotKeyNeed::always,
     "a number (the largest spread, a share of the price, such as 0.005)"},
    {"exchange", "waittime", BotKeyForm::seconds, BotKeyNeed::always,
     "a whole number of seconds from 0 on (the wait for a live order to fill)"},
    {"exchange", "whitelist", BotKeyForm::text, BotKeyNeed::always, "the coins the bot trades (ALL for every coin)"},
    {"exchange", "blacklist", BotKeyForm::text, BotKeyNeed::always, "the coins the bot never trades (empty for none)"},
    {"exchange", "apiurl", BotKeyForm::web_address, BotKeyNeed::optional,
     "a web address that begins with http:// or https:// (empty: the exchange's own)"},
    {"exchange", "cryptocompare_apiurl", BotKeyForm::web_address, BotKeyNeed::optional,
     "a web address that begins with http:// or https:// (empty: the real price service)"},
    // [database]
    {"database", "dbfile", BotKeyForm::name, BotKeyNeed::always, "the name of the database file, such as vtbot.db"},
    // [debug]
    {"debug", "debug_vthelper", BotKeyForm::debug_level, BotKeyNeed::always, kDebugLevelText},
    {"debug", "debug_vtbot", BotKeyForm::debug_level, BotKeyNeed::always, kDebugLevelText},
    {"debug", "debug_vtexchange", BotKeyForm::debug_level, BotKeyNeed::always, kDebugLevelText},
    {"debug", "debug_vtdatabase", BotKeyForm::debug_level, BotKeyNeed::always, kDebugLevelText},
    {"debug", "debug_vttelegram", BotKeyForm::text, BotKeyNeed::always, "a text (0: quiet)"},
    {"debug", "debug_vtpairs", BotKeyForm::debug_level, BotKeyNeed::always, kDebugLevelText},
};

// The placeholders that the sample secrets file (vtbot-secrets.ini.sample) lists, as the sample
// configuration writes them. While [common] use_secrets is not 1, a value counts as a placeholder
// that nothing replaces only where it is one of these (in any letter case): any other value, one
// that begins with "secret" as well, is the user's own and is used as written.
inline constexpr std::string_view kSamplePlaceholders[] = {
    "secretApiKey",        "secretApiSecret",     "secretApiPassphrase",  "secretCryptocompareKey",
    "secretTelegramToken", "secretTelegramChatId", "secretTelegramAdminId",
};

// The entry of `key` in `section`. Evaluated while the program is compiled: a key that the
// table lacks is an error of the compilation.
consteval const BotKey& botkey(std::string_view section, std::string_view key) {
    for (const BotKey& entry : kBotKeys)
        if (entry.section == section && entry.key == key) return entry;
    throw "the bot's key table (kBotKeys) has no such key";
}

// The start of [debug]'s key for the strategy's debug level ("debug_vtstrat_ma3").
inline constexpr std::string_view kStrategyDebugPrefix = "debug_vtstrat_";

}  // namespace vt
