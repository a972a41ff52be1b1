// VTBot: construction, strategy selection, pair list with white and black lists, signals and
// stopping.
#include "vtbot/vtbot.hpp"

#include <algorithm>
#include <random>

#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/configcheck.hpp"
#include "vtbot/strategies.hpp"
#include "vthelper/pricesvc.hpp"

namespace vt {

using botmodule::print;

namespace {

// Builds the 64-bit seed for rng from two draws of std::random_device: the first draw is shifted
// into the upper 32 bits and the second is XORed into the lower bits.
std::uint64_t random_seed() {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// Optional base URLs of the outside services, for test set-ups and private endpoints:
// [exchange] apiurl (the exchange's REST API) and [exchange] cryptocompare_apiurl (the price
// service). Without them the real services are used.
void apply_service_urls(const IniData& config) {
    constexpr const BotKey& cc_url = botkey("exchange", "cryptocompare_apiurl");
    constexpr const BotKey& exchange_url = botkey("exchange", "apiurl");
    constexpr const BotKey& exchange_id = botkey("exchange", "exchange");
    // The price service URL is set only when the key exists and is non-empty, so an empty value
    // keeps the default service.
    if (VTBot::cfg_has(config, cc_url)) {
        const std::string& url = VTBot::cfg(config, cc_url);
        if (!url.empty()) hlpr_cc_setbaseurl(url);
    }
    // The exchange override needs both [exchange] apiurl and [exchange] exchange, and it is
    // applied only when the id is one of xc::exchanges(). In any other case the exchange's default
    // base URL stays.
    if (VTBot::cfg_has(config, exchange_url) && VTBot::cfg_has(config, exchange_id)) {
        const std::string& url = VTBot::cfg(config, exchange_url);
        const std::string& id = VTBot::cfg(config, exchange_id);
        const auto& ids = xc::exchanges();
        // An unsupported id is reported by the exchange wrapper itself.
        if (!url.empty() && std::find(ids.begin(), ids.end(), id) != ids.end()) xc::set_base_url(id, url);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Configuration lookups

const std::string& VTBot::cfg(const IniData& config, const std::string& section, const std::string& key) {
    // Looks up the section first and then the key, and throws ConfigKeyError naming whichever is
    // missing. The returned reference points into config and stays valid only while that entry
    // exists.
    auto sit = config.find(section);
    if (sit == config.end()) throw ConfigKeyError(format("configuration has no section [{}]", section));
    auto kit = sit->second.find(key);
    if (kit == sit->second.end())
        throw ConfigKeyError(format("configuration has no key '{}' in section [{}]", key, section));
    return kit->second;
}

// Does the same lookup as the const overload but returns a writable reference through value(), so
// a caller can edit the stored text in place, as the constructor does with the bot name.
std::string& VTBot::cfg(IniData& config, const std::string& section, const std::string& key) {
    auto sit = config.find(section);
    if (sit == config.end()) throw ConfigKeyError(format("configuration has no section [{}]", section));
    auto kit = sit.value().find(key);
    if (kit == sit.value().end())
        throw ConfigKeyError(format("configuration has no key '{}' in section [{}]", key, section));
    return kit.value();
}

// Never throws. It is true only when both the section and the key exist, and an empty value still
// counts as present.
bool VTBot::cfg_has(const IniData& config, const std::string& section, const std::string& key) {
    auto sit = config.find(section);
    return sit != config.end() && sit->second.find(key) != sit->second.end();
}

// Copies the section and key of the BotKey into strings and delegates, so it throws the same
// ConfigKeyError as the string overload.
const std::string& VTBot::cfg(const IniData& config, const BotKey& key) {
    return cfg(config, std::string(key.section), std::string(key.key));
}

bool VTBot::cfg_has(const IniData& config, const BotKey& key) {
    return cfg_has(config, std::string(key.section), std::string(key.key));
}

// Returns the whole section by reference. It throws only when the section is missing, so an empty
// section is accepted.
static const IniSection& cfg_section(const IniData& config, const std::string& section) {
    auto sit = config.find(section);
    if (sit == config.end()) throw ConfigKeyError(format("configuration has no section [{}]", section));
    return sit->second;
}

// ---------------------------------------------------------------------------------------------
// Construction

VTBot::VTBot(IniData& config_in, const std::string& configfile)
    : config(config_in), remotecommands(remote_command_table()), rng(random_seed()) {
    log::Logger& logger = botmodule::logger();

    print("\n\n---------------------------------------------------------");
    print(format("\nVTBot {0:s}\n\n", VTBotVersion));
    logger.info(format("Starting of VTBot {} --------------------------------------------", VTBotVersion));
    // The bot starts in STOPPED.
    state = State::STOPPED;
    print(format("Loading config values from '{}' ...", configfile));
    logger.info(format("loading config values from '{}' ...", configfile));

    // The credentials never show in a log record (nor in the log tail that /showlog sends).
    for (const std::string& value : credential_values(config)) log::add_secret(value);

    // The strategy name must be read here, because saymode, initstrategies and the strategy debug
    // key below all depend on it.
    strategy = cfg(config, botkey("common", "strategy"));
    hlpr_setdebug(cfg(config, botkey("debug", "debug_vthelper")));
    // Paper mode is the default. Only the exact, case-sensitive text "real" switches to real
    // trading, so "Real" or "REAL " still trades on paper.
    papermode = 1;
    if (cfg(config, botkey("common", "trademode")) == "real") papermode = 0;
    // saymode reads papermode, so it has to run after the two lines above.
    saymode();

    // The bot name, written into the configuration before the bridge reads it.
    std::string& name_ref = cfg(config, "telegram", "name_telegram");
    // The name is edited inside config before VTTelegram receives the section. For example,
    // "mybot" becomes "mybot (<version>) [PAPER]" in paper mode.
    name_ref += format(" ({})", VTBotVersion);
    if (papermode != 0) name_ref += " [PAPER]";

    print("\nInitializing Telegram ...");
    // notice needs vttelegram, so no notice can be sent before this line.
    vttelegram = std::make_unique<VTTelegram>(cfg_section(config, "telegram"));
    // These checks sit between the slow startup steps, so an interrupt can end startup before the
    // next step begins.
    botmodule::check_startup_interrupt();
    // This copy is taken after the suffixes were appended, so every startup message carries the
    // full name.
    const std::string name_telegram = cfg(config, "telegram", "name_telegram");
    notice(format("{0:s}  -  [STARTUP]\nstartup", name_telegram));

    balance_usdt = 0.0;
    equity = 0.0;
    equitycsv = cfg(config, botkey("common", "equity_csv"));
    // The dust limit is parsed once here and handed to VTExchange below.
    dustlimit_usdt = parse_double(cfg(config, botkey("common", "dustlimit_usdt")));

    db = std::make_unique<VTDatabase>(cfg_section(config, "database"));
    botmodule::check_startup_interrupt();

    print("Initializing exchange account ...");
    // Service URLs must be set before VTExchange is built, so that the exchange talks to the
    // overridden endpoints from its first call.
    apply_service_urls(config);
    exchange = std::make_unique<VTExchange>(config, dustlimit_usdt);
    botmodule::check_startup_interrupt();
    // getpairs later reads this cache with at(), which throws std::out_of_range for any symbol the
    // exchange lists as a pair but not as a market.
    exchange_markets = exchange->getmarkets();
    botmodule::check_startup_interrupt();

    const std::string& cc_key = cfg(config, botkey("exchange", "cryptocompare_key"));
    // Without a cryptocompare key, startup continues and only a warning notice is sent.
    if (!cc_key.empty())
        exchange->set_cryptocompare_key(cc_key);
    else
        notice(format("{0:s}  -  [WARN]\nGet an cryptocompare api key in the near future and insert it in [exchange]!\n",
                      name_telegram));

    // initstrategies fills strat and timetable. Both are used by the notice, by warn_infocandles
    // and by strat_setrangecoins, so it must run before them.
    initstrategies();
    botmodule::check_startup_interrupt();
    notice(format("{0:s}  -  [INFO]\nUsing strategy '{1:s}' with {2:s} candles\n", name_telegram, strategy,
                  timetable.candlelength));
    warn_infocandles();

    setsignalhander();
    strat->strat_setrangecoins(cfg(config, botkey("common", "rangelist")));
    cointicker.clear();
    dontbuy_ts = -1;
    dontsell_ts = -1;

    // Debug levels, each converted by its receiver.
    botmodule::dbg_module = static_cast<int>(parse_int(cfg(config, botkey("debug", "debug_vtbot"))));
    exchange->setdebug(cfg(config, botkey("debug", "debug_vtexchange")));
    db->setdebug(cfg(config, botkey("debug", "debug_vtdatabase")));
    vttelegram->setdebug(cfg(config, botkey("debug", "debug_vttelegram")));
    VTPair::setdebug(cfg(config, botkey("debug", "debug_vtpairs")));
    // A strategy debug level is optional: the key is the prefix followed by the strategy name, and
    // it is applied only when present.
    const std::string strat_debugkey = std::string(kStrategyDebugPrefix) + strategy;
    if (cfg_has(config, "debug", strat_debugkey)) strat->setdebug(ConfigValue(cfg(config, "debug", strat_debugkey)));

    print("\nStartup finished\n");
    botmodule::flush();
}

VTBot::~VTBot() {
    // The global pointer is cleared only if it still points at this bot, so a newer bot registered
    // there is left alone.
    if (botmodule::vtbot == this) botmodule::vtbot = nullptr;
    if (vttelegram) {
        try {
            // Exceptions from stopping the bridge are swallowed, because a destructor must not
            // throw.
            vttelegram->stoptelegram();
        } catch (...) {
        }
    }
}

void VTBot::saymode() {
    constexpr const BotKey& exchange_key = botkey("exchange", "exchange");
    // The exchange key is optional here, while trademode is required, so a missing trademode
    // throws ConfigKeyError.
    const std::string exchange_id =
        cfg_has(config, exchange_key) ? shown_text(cfg(config, exchange_key)) : "(none named)";
    const std::string& mode_text = cfg(config, botkey("common", "trademode"));
    const std::string trademode = mode_text.empty() ? std::string("(empty)") : shown_text(mode_text);
    const std::string line =
        papermode == 0
            ? format("Trading mode: REAL trading on exchange {}: orders go to the exchange ([common] trademode = {})",
                     exchange_id, trademode)
            : format("Trading mode: paper trading on exchange {}: no order reaches it ([common] trademode = {}; only "
                     "the exact text real trades for real)",
                     exchange_id, trademode);
    print(line);
    botmodule::logger().info(line);
}

// Sends through the Telegram bridge, so it must not be called before vttelegram is created.
void VTBot::notice(const std::string& text) { vttelegram->telegram_msg(text); }

// Returns the name with the version and paper suffixes that the constructor appended.
const std::string& VTBot::botname() const { return cfg(config, "telegram", "name_telegram"); }

void VTBot::warn_infocandles() {
    const std::int64_t needed = strat->strat_infocandles();
    // A warning is given only when the strategy needs more rows than are kept: with maxcandlecount
    // 100, a need of 100 passes and a need of 101 warns.
    if (needed <= timetable.maxcandlecount) return;
    const std::string text =
        format("The bot keeps {0:d} candles per pair, but the information texts of strategy '{1:s}' need {2:d}: "
               "pairs with fewer are reported as missing. Set len_max to {2:d} or more.",
               timetable.maxcandlecount, strategy, needed);
    print("Warning: " + text);
    botmodule::logger().warning(text);
    notice(format("{0:s}  -  [WARN]\n{1:s}\n", botname(), text));
}

void VTBot::initstrategies() {
    // create_strategy returning null means the name is unknown.
    strat = create_strategy(strategy);
    if (!strat) throw std::invalid_argument(format("unknown strategy '{}' in [common] strategy", strategy));
    StratInfoResult names = strat->strat_getinfo("names");
    if (!names.names()) throw std::logic_error(format("strategy '{}' gives no names", strategy));
    print(format("\nAdded strategy '{}' - {}\n", names.names()->name, names.names()->details));
    // The strategy's settings come from the section named after the strategy, and cfg_section
    // throws if that section is missing.
    strat->strat_loadconfigdict(to_stratconfig(cfg_section(config, strategy)));
    timetable = strat->strat_getcrontab();
    // Every count that the strategy reads back from a pair's candles must fit into the candle
    // window that the bot keeps (maxcandlecount rows): a count beyond it would never buy or
    // never stop a loss, without a word but in the log.
    const std::string candlefault = strat->strat_candlefault(strat->config, CandleHolder::bot);
    // An empty fault text means every count fits. Any other text ends the program with exit code
    // 1.
    if (!candlefault.empty()) {
        print(format("\nError in the configuration of strategy {}: {}", strategy, candlefault));
        throw ProgramExit(1, format("configuration of strategy {}: {}", strategy, candlefault));
    }
}

// ---------------------------------------------------------------------------------------------
// Pair list

void VTBot::getpairs() {
    // The dictionary is rebuilt from scratch, so pairs dropped by the exchange or newly
    // blacklisted disappear on each call.
    pairs = PairDict();
    int nocoins = 0;
    const std::int64_t len_max = timetable.maxcandlecount;
    std::vector<std::string> symbols = exchange->getpairs();
    const int dbg = botmodule::dbg_module;
    if (dbg >= 5) {
        print(str(symbols));
        print("");
    }
    for (const std::string& symbol : symbols) {
        // BTC/USDT is always added, bypassing both lists, and its amount is set to 1.
        if (symbol == "BTC/USDT") {
            auto pair = std::make_shared<VTPair>(symbol, len_max, exchange_markets.at(symbol));
            pairs[symbol] = pair;
            pair->setamount(1);
            if (dbg >= 4) print(format("- adding pair {}", symbol));
        } else if (symbol.find("/BTC") != std::string::npos) {
            if (checkwhiteblacklist(symbol) == State::COINALLOWED) {
                pairs[symbol] = std::make_shared<VTPair>(symbol, len_max, exchange_markets.at(symbol));
                if (dbg >= 5) print(format("- adding pair {}", symbol));
            } else {
                ++nocoins;
                if (dbg >= 6) print(format("- skipping pair {}", symbol));
            }
        } else if (dbg >= 6) {
            print(format("- skipping pair {}", symbol));
        }
    }
    print(format("-loaded {} pairs from {} ({} coins excluded by whitelist and blacklist)\n", pairs.size(),
                 cfg(config, botkey("exchange", "exchange")), nocoins));
}

State VTBot::checkwhiteblacklist(const std::string& pairname) {
    // Both lists are upper-cased but the pair name is not, and matching is a substring search in
    // the list text. For example, whitelist "eth,ltc" becomes "ETH,LTC", the coin "ETH" from
    // "ETH/BTC" is found, and with an empty blacklist the coin is allowed.
    const std::string whitelist = to_upper(cfg(config, botkey("exchange", "whitelist")));
    const std::string blacklist = to_upper(cfg(config, botkey("exchange", "blacklist")));
    const std::string onlycoin = replace_all(pairname, "/BTC", "");
    // A whitelist of "ALL", in any case, allows every coin. The blacklist is checked only after
    // the whitelist has passed.
    if (whitelist != "ALL" && whitelist.find(onlycoin) == std::string::npos) return State::COINNOTALLOWED;
    if (!blacklist.empty() && blacklist.find(onlycoin) != std::string::npos) return State::COINNOTALLOWED;
    return State::COINALLOWED;
}

PairList VTBot::getownedpairslist() {
    PairList owned;
    // BTC/USDT is listed even with a zero amount. The order follows the iteration order of pairs.
    for (const auto& [name, pair] : pairs)
        if (pair->getamount() > 0 || pair->getpairname() == "BTC/USDT") owned.push_back(pair);
    return owned;
}

// ---------------------------------------------------------------------------------------------
// Signals and stopping

void VTBot::setsignalhander() { botmodule::install_signal_handlers(); }

void VTBot::stoptelegram() { vttelegram->stoptelegram(); }

// Only logs and sets STOPPED. It does not stop the Telegram bridge, which stoptelegram or the
// destructor does.
void VTBot::clean() {
    botmodule::logger().info("Stopping exchange modules ...\n");
    state = State::STOPPED;
}

// ---------------------------------------------------------------------------------------------
// Remote command table

const std::vector<std::string>& VTBot::remote_command_words() {
    // Built once on first use and shared by every caller.
    static const std::vector<std::string> words = {
        "help",    "balance", "buy",     "delorder",   "dontbuy", "dontsell", "history",  "info",    "orders",
        "price",   "restart", "sell",    "sellmarket", "status",  "showlog",  "shutdown", "stoploss"};
    return words;
}

void VTBot::setremotemethod(const std::string& word, RemoteMethod method) {
    // Replaces the method of the first entry whose word matches. Since remotecommands is filled
    // from remote_command_table in the constructor, only words already in that table can be given
    // a method, and any other word throws.
    for (auto& entry : remotecommands) {
        if (entry.word == word) {
            entry.method = std::move(method);
            return;
        }
    }
    throw std::invalid_argument(format("'{}' is no command word of the dispatch table", word));
}

}  // namespace vt
