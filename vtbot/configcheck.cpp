#include "vtbot/configcheck.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>

#include "platform/clock/clock.hpp"
#include "platform/exchange_client/exchange_client.hpp"
#include "platform/http/http.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbot/configkeys.hpp"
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

    // The value as a message shows it: "***" for a secret, "empty" for nothing.
    std::string shown(const std::string& section, const std::string& key, const std::string& value) const {
        if (secret_keys_.contains({section, key})) return "*** (from the secrets file)";
        if (value.empty()) return "empty";
        if (is_credential(section, key) && !is_sample_placeholder(value)) return "*** (a credential is never shown)";
        return shown_bytes(value);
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

// The bot's sections besides the strategy's, and what the bot reads from each.
struct SectionUse {
    const char* name;
    const char* what;
};
constexpr SectionUse kSections[] = {{"common", "the bot's common settings"},
                                    {"exchange", "the exchange's settings"},
                                    {"telegram", "the Telegram settings"},
                                    {"database", "the name of the database file"},
                                    {"debug", "the debug levels"}};

const std::string* value_of(const IniData& config, std::string_view section, std::string_view key) {
    const auto s = config.find(std::string(section));
    if (s == config.end()) return nullptr;
    const auto k = s->second.find(std::string(key));
    return k == s->second.end() ? nullptr : &k->second;
}

// A text in the form of a secret placeholder.
bool is_placeholder(const std::string& text) { return text.starts_with("secret"); }

// Whether the exchange wrapper hands [exchange] apipassphrase to the exchange: for KuCoin (in any
// case) and when [exchange] names no exchange.
bool uses_passphrase(const IniData& config) {
    const std::string* id = value_of(config, "exchange", "exchange");
    return !id || to_lower(*id) == "kucoin";
}

// Whether the bridge starts its Telegram client, which sends the token: use_telegram 1 (and, for
// the judgement of a placeholder, a use_telegram that cannot be read).
bool telegram_on(const IniData& config) {
    const std::string* use = value_of(config, "telegram", "use_telegram");
    const std::optional<std::int64_t> on = use ? read_int(*use) : std::nullopt;
    return !on || *on == 1;
}

const BotKey* find_botkey(std::string_view section, std::string_view key) {
    for (const BotKey& entry : kBotKeys)
        if (entry.section == section && entry.key == key) return &entry;
    return nullptr;
}

// Whether the value of `key` in `section` goes out as a credential with this configuration.
bool sent_as_credential(const IniData& config, std::string_view section, std::string_view key) {
    if (section == "telegram" && key == "telegram.bottoken") return telegram_on(config);
    const BotKey* entry = find_botkey(section, key);
    return entry && entry->secret == BotKeySecret::credential &&
           (entry->need != BotKeyNeed::passphrase || uses_passphrase(config));
}

bool is_service_key(std::string_view section, std::string_view key) {
    const BotKey* entry = find_botkey(section, key);
    return entry && entry->secret == BotKeySecret::service_key;
}

// What [common] use_secrets says: the secrets file was read (1), was not (any other whole number
// or no key), or the key holds no whole number.
enum class SecretsUse { read, unread, faulty };
SecretsUse secrets_use(const IniData& config) {
    const std::string* text = value_of(config, "common", "use_secrets");
    if (!text) return SecretsUse::unread;
    const std::optional<std::int64_t> use = read_int(*text);
    if (!use) return SecretsUse::faulty;
    return *use == 1 ? SecretsUse::read : SecretsUse::unread;
}

// What a key of the table must be, as its messages say it.
std::string what_of(const BotKey& entry) {
    switch (entry.form) {
        case BotKeyForm::yesno: return std::string(kYesNoWords);
        case BotKeyForm::exchange_id:
            return format("one of the exchange ids {} (so written)", listed(xc::exchanges(), " or "));
        case BotKeyForm::strategy:
            return format("{}, a strategy of the bot", listed(registered_strategies(), " or "));
        default: return std::string(entry.what);
    }
}

// Whether the value takes the key's form; the strategy is judged where it is made.
bool takes_form(BotKeyForm form, const std::string& value) {
    switch (form) {
        case BotKeyForm::text:
        case BotKeyForm::strategy: return true;
        case BotKeyForm::name: return !value.empty();
        case BotKeyForm::yesno: return read_yesno(value).has_value();
        case BotKeyForm::whole: return read_int(value).has_value();
        case BotKeyForm::seconds: {
            const std::optional<std::int64_t> n = read_int(value);
            return n && *n >= 0;
        }
        case BotKeyForm::decimal: {
            const std::optional<double> x = read_double(value);
            return x && std::isfinite(*x);
        }
        case BotKeyForm::hour: {
            // Any whole number: hour N of the current UTC day, a day later where that has passed
            // (24 is the next day's 00:00, 30 its 06:00), as long as the time fits.
            const std::optional<std::int64_t> hour = read_int(schedule::firststratcheck_digits(value));
            if (!hour) return false;
            try {
                schedule::first_check_time(current_clock().now_seconds(), *hour, 3600);
                return true;
            } catch (const std::overflow_error&) {
                return false;
            }
        }
        case BotKeyForm::web_address: return value.empty() || http::is_web_address(value);
        case BotKeyForm::exchange_id: {
            const std::vector<std::string>& ids = xc::exchanges();
            return std::find(ids.begin(), ids.end(), value) != ids.end();
        }
        case BotKeyForm::debug_level: {
            const std::optional<std::int64_t> n = read_int(value);
            return n && *n >= INT_MIN && *n <= INT_MAX;
        }
    }
    return true;
}

// Whether the configuration must hold the key.
bool needed(const BotKey& entry, const IniData& config) {
    switch (entry.need) {
        case BotKeyNeed::always: return true;
        case BotKeyNeed::optional: return false;
        case BotKeyNeed::passphrase: return uses_passphrase(config);
        case BotKeyNeed::secrets: return secrets_use(config) == SecretsUse::read;
    }
    return true;
}

// The keys of the table in `section`, judged.
void judge_table(Judge& judge, const IniData& config, const IniSection& values, std::string_view section) {
    const std::string s(section);
    for (const BotKey& entry : kBotKeys) {
        if (entry.section != section) continue;
        const std::string key(entry.key);
        const std::string* value = needed(entry, config) ? judge.required(values, s, key, what_of(entry))
                                                         : judge.optional(values, key);
        if (value && !takes_form(entry.form, *value)) judge.wrong(s, key, *value, what_of(entry));
    }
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

// The sample's placeholders that no secrets file replaced because none was read (use_secrets is
// not 1): in a credential a fault, in the price service's key a warning (the start takes it as no
// key). Any other value is the user's own.
void judge_unread_placeholders(Judge& judge, const IniData& config, BotConfigReport& report,
                               const std::string& configfile) {
    auto look_at = [&](std::string_view section, std::string_view key) {
        const std::string* value = value_of(config, section, key);
        if (!value || !is_sample_placeholder(*value)) return;
        const std::string s(section), k(key);
        if (sent_as_credential(config, section, key)) {
            judge.add(format("[{}] {} is {}, a placeholder that nothing replaces while [common] use_secrets is not 1: "
                             "the bot never sends a placeholder as a credential; set use_secrets = 1 and file_secrets "
                             "to the secrets file that holds its secret, or write the value itself",
                             s, k, shown_text(*value)));
        } else if (is_service_key(section, key)) {
            report.warnings.push_back(format("[{}] {} in '{}' is {}, a placeholder that nothing replaces while "
                                             "[common] use_secrets is not 1: the price service gets no key",
                                             s, k, configfile, shown_text(*value)));
            report.emptied.push_back({s, k});
        }
    };
    for (const BotKey& entry : kBotKeys)
        if (entry.secret != BotKeySecret::none) look_at(entry.section, entry.key);
    look_at("telegram", "telegram.bottoken");
}

// The keys that something reads in `section` of the bot's configuration.
std::vector<std::string> known_keys(const std::string& section, const std::string& strategy,
                                    const TradeAbstractStrategy* strat) {
    std::vector<std::string> known;
    if (section == strategy) {
        if (strat)
            for (const ConfigKey& entry : strat->strat_configkeys()) known.emplace_back(entry.key);
        return known;
    }
    if (section == "telegram") {
        for (const TelegramKey& entry : VTTelegram::config_keys()) known.emplace_back(entry.key);
        return known;
    }
    for (const BotKey& entry : kBotKeys)
        if (entry.section == section) known.emplace_back(entry.key);
    // The debug level of the strategy that runs is read; those of the others may stand in a
    // configuration shared by several strategies.
    if (section == "debug")
        for (const std::string& name : registered_strategies())
            known.push_back(std::string(kStrategyDebugPrefix) + name);
    return known;
}

// A byte that is not UTF-8 in a section name, key or value: the bot's notices, its requests and
// the strategy's checks carry these texts as UTF-8, so each such text is told and nothing else is
// judged. A message names the section and the key; it shows a value only of a key that the bot
// reads (a credential's never): a key that is not UTF-8, or one that nothing reads, may be a
// credential's key mistyped, and its value the credential itself.
bool judge_utf8(Judge& judge, const IniData& config, const std::string& strategy, const TradeAbstractStrategy* strat) {
    bool faulty = false;
    for (const auto& [section, values] : config) {
        if (utf8_fault_at(section)) {
            judge.add(format("the section name [{}] holds a byte that is not UTF-8: save the file as UTF-8 text",
                             shown_bytes(section)));
            faulty = true;
            continue;
        }
        std::optional<std::vector<std::string>> known;
        for (const auto& [key, value] : values) {
            const std::optional<std::size_t> in_key = utf8_fault_at(key);
            const std::optional<std::size_t> in_value = in_key ? in_key : utf8_fault_at(value);
            if (!in_value) continue;
            const auto byte = static_cast<unsigned char>(in_key ? key[*in_key] : value[*in_value]);
            if (!known) known = known_keys(section, strategy, strat);
            const bool read = !in_key && std::find(known->begin(), known->end(), key) != known->end();
            judge.add(format("[{}] {}{}: the {} holds a byte that is not UTF-8 (shown as \\x{:02X}): save the file as "
                             "UTF-8 text",
                             section, shown_bytes(key), read ? " = " + judge.shown(section, key, value) : "",
                             in_key ? "key" : "value", byte));
            faulty = true;
        }
    }
    return faulty;
}

// A key that nothing reads, in a section that the bot reads, is told in one line with the known
// key nearest to it; it is not refused. The strategy's section is looked at where the strategy is
// one of the bot's.
void warn_unknown_keys(const IniData& config, const std::string& strategy, const TradeAbstractStrategy* strat,
                       const std::string& configfile, std::vector<std::string>& warnings) {
    std::vector<std::string> sections;
    for (const SectionUse& use : kSections) sections.emplace_back(use.name);
    if (strat) sections.push_back(strategy);
    for (const std::string& name : sections) {
        const auto section = config.find(name);
        if (section == config.end()) continue;
        const std::vector<std::string> known = known_keys(name, strategy, strat);
        const std::vector<std::string_view> known_views(known.begin(), known.end());
        for (const auto& [key, value] : section->second) {
            if (std::find(known.begin(), known.end(), key) != known.end()) continue;
            const std::optional<std::string_view> nearest = nearest_key(key, known_views);
            const std::string hint = nearest ? format(" (did you mean {}?)", *nearest) : " (it is ignored)";
            warnings.push_back(
                format("[{}] {} in '{}': nothing reads this key{}.", name, shown_text(key), configfile, hint));
        }
    }
}

// A reinvest share below 0 or above 50 per cent, which the strategy holds at 0 or 50 per cent, is
// told in one line; the start goes on.
void warn_reinvest_held(const IniData& config, const std::string& strategy, const TradeAbstractStrategy& strat,
                        const std::string& configfile, std::vector<std::string>& warnings) {
    const std::string* value = value_of(config, strategy, "reinvest");
    if (!value) return;
    ReinvestHeld held;
    held.add(strat.strat_configkeys(), *value);
    if (!held.empty()) warnings.push_back(format("[{}] reinvest in '{}': {}.", strategy, configfile, held.text()));
}

// 'text' with the blanks and quotes a shell would take apart kept together.
std::string shell_quoted(const std::string& text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

}  // namespace

BotConfigReport bot_config_check(const IniData& config, const SecretKeys& secret_keys, const std::string& configfile) {
    Judge judge(config, secret_keys);
    BotConfigReport report;
    std::string strategy;
    std::unique_ptr<TradeAbstractStrategy> strat;
    const std::string* strategy_name = value_of(config, "common", "strategy");
    if (strategy_name && !utf8_fault_at(*strategy_name)) {
        strat = create_strategy(*strategy_name);
        if (strat) strategy = *strategy_name;
    }
    if (judge_utf8(judge, config, strategy, strat.get())) {
        report.faults = judge.take();
        return report;
    }
    for (const SectionUse& use : kSections) {
        const IniSection* section = judge.section(use.name, use.what);
        if (!section) continue;
        if (std::string_view(use.name) == "common" && strategy_name && !strat)
            judge.wrong("common", "strategy", *strategy_name, what_of(botkey("common", "strategy")));
        if (std::string_view(use.name) == "telegram")
            judge_telegram(judge, *section);
        else
            judge_table(judge, config, *section, use.name);
        if (std::string_view(use.name) == "debug" && strat) {
            const std::string key = std::string(kStrategyDebugPrefix) + strategy;
            const std::string* level = judge.optional(*section, key);
            if (level && !takes_form(BotKeyForm::debug_level, *level))
                judge.wrong("debug", key, *level, std::string(kDebugLevelText));
        }
    }
    if (strat) {
        judge_strategy(judge, config, strategy, *strat);
        warn_reinvest_held(config, strategy, *strat, configfile, report.warnings);
    }
    if (secrets_use(config) == SecretsUse::unread) judge_unread_placeholders(judge, config, report, configfile);
    if (secrets_use(config) == SecretsUse::read) {
        // The merge told the placeholders it could not fill; the price service's key is then no key.
        for (const BotKey& entry : kBotKeys) {
            const std::string* value = value_of(config, entry.section, entry.key);
            const SectionKey at{std::string(entry.section), std::string(entry.key)};
            if (entry.secret == BotKeySecret::service_key && value && is_placeholder(*value) &&
                !secret_keys.contains(at))
                report.emptied.push_back(at);
        }
    }
    warn_unknown_keys(config, strategy, strat.get(), configfile, report.warnings);
    report.faults = judge.take();
    return report;
}

SecretsReport missing_secrets_report(const std::vector<MissingSecret>& missing, const IniData& config,
                                     const std::string& configfile, const std::string& secretsfile) {
    SecretsReport report;
    std::vector<std::string> done;
    for (const MissingSecret& first : missing) {
        if (std::find(done.begin(), done.end(), first.placeholder) != done.end()) continue;
        done.push_back(first.placeholder);
        std::vector<std::string> keys;
        bool in_credential = false;
        bool in_credential_key = false;
        bool only_service_keys = true;
        for (const MissingSecret& m : missing) {
            if (m.placeholder != first.placeholder) continue;
            keys.push_back(format("[{}] {}", m.section, m.key));
            in_credential_key = in_credential_key || is_credential(m.section, m.key);
            in_credential = in_credential || sent_as_credential(config, m.section, m.key);
            only_service_keys = only_service_keys && is_service_key(m.section, m.key);
        }
        // A credential's value may be the credential itself: shown only as the sample's placeholder.
        const bool named = !in_credential_key || is_sample_placeholder(first.placeholder);
        const std::string head =
            named ? format("the secrets file '{}' holds no secret for the placeholder {} of {} in '{}'", secretsfile,
                           first.placeholder, listed(keys, " and "), configfile)
                  : format("the secrets file '{}' holds no secret for the placeholder of {} in '{}' (with use_secrets "
                           "= 1 a value that begins with \"secret\" is a placeholder; a credential's is not shown)",
                           secretsfile, listed(keys, " and "), configfile);
        const std::string line =
            named ? format("add the line \"{} = <your secret>\" to its section [common]", to_lower(first.placeholder))
                  : std::string("add to its section [common] the line \"<the placeholder in lower case> = <your "
                                "secret>\"");
        if (in_credential)
            report.errors.push_back(format("{}: the bot never sends a placeholder as a credential; {}", head, line));
        else if (only_service_keys)
            report.warnings.push_back(format("{}: the price service gets no key; {}", head, line));
        else
            report.warnings.push_back(format("{}: the placeholder stays as the value; {}", head, line));
    }
    return report;
}

bool is_sample_placeholder(std::string_view value) {
    const std::string lower = to_lower(value);
    for (std::string_view placeholder : kSamplePlaceholders)
        if (lower == to_lower(placeholder)) return true;
    return false;
}

bool is_credential(std::string_view section, std::string_view key) {
    if (section == "telegram" && key == "telegram.bottoken") return true;
    const BotKey* entry = find_botkey(section, key);
    return entry && entry->secret != BotKeySecret::none;
}

std::vector<std::string> credential_values(const IniData& config) {
    std::vector<std::string> values;
    for (const auto& [section, entries] : config)
        for (const auto& [key, value] : entries)
            if (!value.empty() && is_credential(section, key) && !is_sample_placeholder(value)) values.push_back(value);
    return values;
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
