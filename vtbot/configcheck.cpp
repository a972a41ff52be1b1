#include "vtbot/configcheck.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

#include "platform/exchange_client/exchange_client.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/schedule.hpp"
#include "vtbot/strategies.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vttelegram/vttelegram.hpp"

namespace vt {
namespace {

// The faults of one configuration, collected key by key.
class Judge {
public:
    Judge(const IniData& config, const SecretKeys& secret_keys) : config_(config), secret_keys_(secret_keys) {}

    // The section, or none after telling that it is missing.
    const IniSection* section(const std::string& name, const std::string& what) {
        const auto it = config_.find(name);
        if (it != config_.end()) return &it->second;
        add(format("[{}] is missing: the bot reads {} from it", name, what));
        return nullptr;
    }

    // The value of a key that the bot reads at every start, or none after telling that it is
    // missing; `what` says what it must be.
    const std::string* required(const IniSection& values, const std::string& section, const std::string& key,
                                const std::string& what) {
        const auto it = values.find(key);
        if (it != values.end()) return &it->second;
        add(format("[{}] {} is missing: the bot reads it at every start; it must be {}", section, key, what));
        return nullptr;
    }

    const std::string* optional(const IniSection& values, const std::string& key) {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    }

    void wrong(const std::string& section, const std::string& key, const std::string& value, const std::string& what) {
        add(format("[{}] {} is {}: it must be {}", section, key, shown(section, key, value), what));
    }

    // A required key holding a finite number.
    void number(const IniSection& values, const std::string& section, const std::string& key, const std::string& what) {
        const std::string* text = required(values, section, key, what);
        if (!text) return;
        const std::optional<double> value = read_double(*text);
        if (!value || !std::isfinite(*value)) wrong(section, key, *text, what);
    }

    // A required key holding a whole number from `lowest` on.
    void whole(const IniSection& values, const std::string& section, const std::string& key, const std::string& what,
               std::int64_t lowest = INT64_MIN, std::int64_t highest = INT64_MAX) {
        const std::string* text = required(values, section, key, what);
        if (!text) return;
        const std::optional<std::int64_t> value = read_int(*text);
        if (!value || *value < lowest || *value > highest) wrong(section, key, *text, what);
    }

    void yesno(const IniSection& values, const std::string& section, const std::string& key) {
        const std::string* text = optional(values, key);
        if (text && !read_yesno(*text)) wrong(section, key, *text, std::string(kYesNoWords));
    }

    // The value as a message shows it: "***" for a secret, "empty" for nothing.
    std::string shown(const std::string& section, const std::string& key, const std::string& value) const {
        if (secret_keys_.contains({section, key})) return "*** (from the secrets file)";
        if (value.empty()) return "empty";
        return shown_text(value);
    }

    // A fault text made elsewhere (the strategy's), with the secret values of `section` hidden.
    std::string hidden(const std::string& section, std::string text) const {
        const auto it = config_.find(section);
        if (it == config_.end()) return text;
        for (const auto& [key, value] : it->second)
            if (!value.empty() && secret_keys_.contains({section, key})) text = replace_all(text, value, "***");
        return text;
    }

    void add(std::string fault) { faults_.push_back(std::move(fault)); }
    std::vector<std::string> take() { return std::move(faults_); }

private:
    const IniData& config_;
    const SecretKeys& secret_keys_;
    std::vector<std::string> faults_;
};

constexpr const char* kDebugLevel = "a whole number from -2147483648 to 2147483647 (0: quiet)";

void judge_common(Judge& judge, const IniSection& common) {
    const std::string s = "common";
    judge.required(common, s, "trademode", "a text (real trades for real, any other text on paper)");
    const std::string* equity_csv = judge.required(common, s, "equity_csv", "the name of the equity file");
    if (equity_csv && equity_csv->empty()) judge.wrong(s, "equity_csv", *equity_csv, "the name of the equity file");
    judge.number(common, s, "dustlimit_usdt", "a number (orders worth this many USDT or less are skipped)");
    judge.required(common, s, "rangelist", "the pairs whose trend decides the market range, separated by blanks");
    judge.number(common, s, "startbalance_usdt", "a number (the start balance in USDT)");
    judge.number(common, s, "volume_min", "a number (the minimum volume of a coin to buy)");
    judge.number(common, s, "price_min", "a number (the minimum price in BTC of a coin to buy)");
    judge.yesno(common, s, "strat_startupcheck");
    if (const std::string* first = judge.optional(common, "strat_firststratcheck")) {
        if (!read_int(schedule::firststratcheck_digits(*first)))
            judge.wrong(s, "strat_firststratcheck", *first, "the hour of the first strategy checks, such as 6h or 6");
    }
}

// Whether the bot hands [exchange] apipassphrase to the exchange: for KuCoin (in any case) and
// when [exchange] names no exchange.
bool uses_passphrase(const std::string* exchange_id) { return !exchange_id || to_lower(*exchange_id) == "kucoin"; }

void judge_exchange(Judge& judge, const IniSection& exchange) {
    const std::string s = "exchange";
    const std::vector<std::string>& ids = xc::exchanges();
    const std::string supported = format("one of the exchange ids {} (so written)", listed(ids, " or "));
    if (const std::string* id = judge.required(exchange, s, "exchange", supported)) {
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) judge.wrong(s, "exchange", *id, supported);
    }
    judge.required(exchange, s, "market", "the market coin of the account, such as BTC");
    const std::string credential = "the exchange's {} (empty while the bot trades on paper without an account)";
    judge.required(exchange, s, "apikey", format(credential, "API key"));
    judge.required(exchange, s, "apisecret", format(credential, "API secret"));
    if (uses_passphrase(judge.optional(exchange, "exchange")))
        judge.required(exchange, s, "apipassphrase", format(credential, "API passphrase"));
    judge.whole(exchange, s, "cryptocompare", "a whole number (1 fetches missing candles from the price service)");
    judge.required(exchange, s, "cryptocompare_key", "the price service's key (empty gives a warning)");
    judge.number(exchange, s, "maxspread", "a number (the largest spread, a share of the price, such as 0.005)");
    judge.whole(exchange, s, "waittime", "a whole number of seconds from 0 on (the wait for a live order to fill)", 0);
    judge.required(exchange, s, "whitelist", "the coins the bot trades (ALL for every coin)");
    judge.required(exchange, s, "blacklist", "the coins the bot never trades (empty for none)");
}

void judge_telegram(Judge& judge, const IniSection& telegram) {
    for (const TelegramKeyFault& fault : VTTelegram::config_faults(telegram)) {
        if (fault.missing)
            judge.add(format("[telegram] {} is missing: the bot reads it at every start, also with use_telegram 0",
                             fault.key));
        else
            judge.wrong("telegram", fault.key, telegram.at(fault.key), fault.needs);
    }
}

void judge_debug(Judge& judge, const IniSection& debug, const std::string& strategy) {
    const std::string s = "debug";
    for (const char* key : {"debug_vthelper", "debug_vtbot", "debug_vtexchange", "debug_vtdatabase", "debug_vtpairs"})
        judge.whole(debug, s, key, kDebugLevel, INT_MIN, INT_MAX);
    judge.required(debug, s, "debug_vttelegram", "a text (0: quiet)");
    const std::string strat_key = "debug_vtstrat_" + strategy;
    if (!strategy.empty() && judge.optional(debug, strat_key)) judge.whole(debug, s, strat_key, kDebugLevel, INT_MIN, INT_MAX);
}

// The strategy's section: the strategy's own load checks on it as the bot hands it over (the keys
// its runs read and the bot's show_statuseachcandle, their forms, the check intervals against the
// candle length, the counts it reads back from the candles the bot keeps), then with the start
// balance and dust limit that the worker adds at its start.
void judge_strategy(Judge& judge, const IniData& config, const std::string& strategy, TradeAbstractStrategy& strat) {
    const IniSection* section = judge.section(strategy, format("the settings of strategy {}", strategy));
    if (!section) return;
    StratConfig values = to_stratconfig(*section);
    const std::string faults = join_faults(join_faults(strat.strat_missingfault(values, CandleHolder::bot),
                                                       strat.strat_configfault(values)),
                                           strat.strat_candlefault(values, CandleHolder::bot));
    if (!faults.empty()) {
        judge.add(judge.hidden(strategy, format("[{}] {}", strategy, faults)));
    } else if (const auto common = config.find("common"); common != config.end()) {
        // The worker hands the strategy these numbers at its start; a fault they cause is told
        // here rather than after the candles are loaded.
        for (const char* key : {"startbalance_usdt", "dustlimit_usdt"}) {
            const auto it = common->second.find(key);
            const std::optional<double> number = it == common->second.end() ? std::nullopt : read_double(it->second);
            if (number) values.insert_or_assign(key, ConfigValue(*number));
        }
        const std::string with_balances = strat.strat_configfault(values);
        if (!with_balances.empty())
            judge.add(judge.hidden(strategy, format("[{}] with the numbers of [common]: {}", strategy, with_balances)));
    }
}

// 'text' with the blanks and quotes a shell would take apart kept together.
std::string shell_quoted(const std::string& text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

}  // namespace

std::vector<std::string> bot_config_faults(const IniData& config, const SecretKeys& secret_keys) {
    Judge judge(config, secret_keys);
    std::string strategy;
    std::unique_ptr<TradeAbstractStrategy> strat;
    if (const IniSection* common = judge.section("common", "the bot's common settings")) {
        std::vector<std::string> names = registered_strategies();
        const std::string what = format("{}, a strategy of the bot", listed(names, " or "));
        if (const std::string* name = judge.required(*common, "common", "strategy", what)) {
            strat = create_strategy(*name);
            if (strat)
                strategy = *name;
            else
                judge.wrong("common", "strategy", *name, what);
        }
        judge_common(judge, *common);
    }
    if (const IniSection* exchange = judge.section("exchange", "the exchange's settings")) judge_exchange(judge, *exchange);
    if (const IniSection* telegram = judge.section("telegram", "the Telegram settings")) judge_telegram(judge, *telegram);
    if (const IniSection* database = judge.section("database", "the name of the database file")) {
        const std::string what = "the name of the database file, such as vtbot.db";
        const std::string* dbfile = judge.required(*database, "database", "dbfile", what);
        if (dbfile && dbfile->empty()) judge.wrong("database", "dbfile", *dbfile, what);
    }
    if (const IniSection* debug = judge.section("debug", "the debug levels")) judge_debug(judge, *debug, strategy);
    if (!strategy.empty()) judge_strategy(judge, config, strategy, *strat);
    return judge.take();
}

SecretsReport missing_secrets_report(const std::vector<MissingSecret>& missing, const IniData& config,
                                     const std::string& configfile, const std::string& secretsfile) {
    auto value_of = [&](const std::string& section, const std::string& key) -> const std::string* {
        const auto s = config.find(section);
        if (s == config.end()) return nullptr;
        const auto k = s->second.find(key);
        return k == s->second.end() ? nullptr : &k->second;
    };
    // Keys that hand their value to the exchange or to Telegram as a credential.
    auto credential = [&](const MissingSecret& m) {
        if (m.section == "exchange" && (m.key == "apikey" || m.key == "apisecret")) return true;
        if (m.section == "exchange" && m.key == "apipassphrase")
            return uses_passphrase(value_of("exchange", "exchange"));
        if (m.section == "telegram" && m.key == "telegram.bottoken") {
            const std::string* use = value_of("telegram", "use_telegram");
            const std::optional<std::int64_t> on = use ? read_int(*use) : std::nullopt;
            return !on || *on == 1;
        }
        return false;
    };
    SecretsReport report;
    std::vector<std::string> done;
    for (const MissingSecret& first : missing) {
        if (std::find(done.begin(), done.end(), first.placeholder) != done.end()) continue;
        done.push_back(first.placeholder);
        std::vector<std::string> keys;
        bool in_credential = false;
        for (const MissingSecret& m : missing) {
            if (m.placeholder != first.placeholder) continue;
            keys.push_back(format("[{}] {}", m.section, m.key));
            in_credential = in_credential || credential(m);
        }
        const std::string head = format("the secrets file '{}' holds no secret for the placeholder {} of {} in '{}'",
                                        secretsfile, first.placeholder, listed(keys, " and "), configfile);
        const std::string line = format("add the line \"{} = <your secret>\" to its section [common]", to_lower(first.placeholder));
        if (in_credential)
            report.errors.push_back(format("{}: the bot never sends a placeholder as a credential; {}", head, line));
        else
            report.warnings.push_back(format("{}: the placeholder stays as the value; {}", head, line));
    }
    return report;
}

std::optional<std::string> secrets_mode_warning(const std::string& secretsfile) {
    struct stat st {};
    if (::stat(secretsfile.c_str(), &st) != 0) return std::nullopt;
    const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777u;
    if ((mode & 077u) == 0) return std::nullopt;
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode);
    return format("the secrets file '{}' is open to other users (mode {}): keep it to yourself with chmod 600 {}",
                  secretsfile, octal, shell_quoted(secretsfile));
}

}  // namespace vt
