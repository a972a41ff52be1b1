#pragma once
// The bot's configuration judged before the start makes its first request or its database file:
// every key of the bot's key table (configkeys.hpp) in [common], [exchange], [database] and
// [debug], the Telegram bridge's keys in [telegram], the strategy's section with the strategy's
// own load checks, the placeholders that no secret replaced, and the keys that nothing reads.
//
//   BotConfigReport report = vt::bot_config_check(config, secret_keys, "vtbot.ini");
//   for (const std::string& w : report.warnings) print("Warning - " + w);
//   for (const std::string& f : report.faults) print("Error in config 'vtbot.ini' - " + f);
//   for (const SectionKey& k : report.emptied) config[k.first][k.second] = "";
//
// A value that came from the secrets file is never shown: the texts give "***" in its place.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/ini.hpp"
#include "vthelper/config.hpp"

namespace vt {

// Section and key of a configuration value.
using SectionKey = std::pair<std::string, std::string>;
// The keys whose values the secrets file put in place of placeholders.
using SecretKeys = std::set<SectionKey>;

struct BotConfigReport {
    // Each as "[section] key is value: it must be ..." (or "... is missing: ..."), in the order of
    // the sections; none when the bot can start with the configuration.
    std::vector<std::string> faults;
    // Each a whole line that names the file, the section and the key: a key that nothing reads
    // ("[common] strat_firststratchek in 'vtbot.ini': nothing reads this key (did you mean
    // strat_firststratcheck?)."), a price-service key left as a placeholder. The start goes on.
    std::vector<std::string> warnings;
    // The price service's key where it holds a placeholder that no secret replaced: the start
    // takes it as empty (no key, with the warning notice for a missing key), never sends it.
    std::vector<SectionKey> emptied;
};

// Judges the configuration as the start hands it to the bot (secrets merged where use_secrets is
// 1); `configfile` is the file's name for the warnings. The strategy named by [common] strategy
// must be registered (strategies.hpp): its section is judged by the strategy's own load checks
// (values, and the counts it reads back from the candles that the bot keeps), its time table,
// and the bot's switch show_statuseachcandle. A use_secrets that is no whole number is a fault;
// where use_secrets is not 1, a credential that holds one of the sample's placeholders (the
// exchange's apikey, apisecret and, where it reads one, apipassphrase; the Telegram token while
// use_telegram is 1) is a fault as well.
BotConfigReport bot_config_check(const IniData& config, const SecretKeys& secret_keys, const std::string& configfile);

// What the placeholders without a secret mean for the start, where the secrets file was read. A
// placeholder in a credential (as above) is an error: the bot never sends a placeholder as a
// credential. In the price service's key it counts as no key, with a warning. Elsewhere the
// placeholder stays as the value, with a warning. Each text names the secrets file, the
// placeholder, the keys that hold it and the line that the secrets file lacks; a placeholder that
// a credential holds is named only where it is one of the sample's (any other may be the
// credential itself, written where a placeholder was expected).
struct SecretsReport {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};
SecretsReport missing_secrets_report(const std::vector<MissingSecret>& missing, const IniData& config,
                                     const std::string& configfile, const std::string& secretsfile);

// Whether `value` is one of the sample's placeholders (kSamplePlaceholders), in any letter case.
bool is_sample_placeholder(std::string_view value);

// Whether the value of `key` in `section` is a credential: the exchange's apikey, apisecret and
// apipassphrase, the price service's key and the Telegram token. No message, log record or notice
// shows such a value; the texts name the file, the section and the key. A sample placeholder
// (which is no secret) is the one value they show.
bool is_credential(std::string_view section, std::string_view key);

// The values of the configuration's credentials that may be secrets (all but the empty ones and
// the sample placeholders), for the log and the error texts to hide.
std::vector<std::string> credential_values(const IniData& config);

// The warning for a secrets file that other users may read or change (any group or other
// permission bit), naming its mode and the chmod that keeps it to its owner; none otherwise, and
// none when the file's mode cannot be read.
std::optional<std::string> secrets_mode_warning(const std::string& secretsfile);

}  // namespace vt
