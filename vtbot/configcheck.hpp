#pragma once
// The bot's configuration judged before the start makes its first request or its database file:
// every key that the start and the run read from [common], [exchange], [telegram], [database],
// [debug] and the strategy's section, with the strategy's own load checks, and what the secrets
// file lacks or shows to other users.
//
//   std::vector<std::string> faults = vt::bot_config_faults(config, secret_keys);
//   for (const std::string& f : faults) print("Error in config 'vtbot.ini' - " + f);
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

// The faults of the bot's configuration, each as "[section] key is value: what it must be" (or
// "... is missing: ..."), in the order of the sections; none when the bot can start with it.
// The strategy named by [common] strategy must be registered (strategies.hpp): its section is
// judged by the strategy's own load checks (values, and the counts it reads back from the
// candles that the bot keeps), its time table, and the bot's switch show_statuseachcandle.
std::vector<std::string> bot_config_faults(const IniData& config, const SecretKeys& secret_keys);

// What the placeholders without a secret mean for the start. A placeholder in a credential (the
// exchange's apikey, apisecret and, for kucoin, apipassphrase; the Telegram token while
// use_telegram is 1) is an error: the bot never sends a placeholder as a credential. Elsewhere
// the placeholder stays as the value, with a warning. Each text names the secrets file, the
// placeholder, the keys that hold it and the line that the secrets file lacks.
struct SecretsReport {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};
SecretsReport missing_secrets_report(const std::vector<MissingSecret>& missing, const IniData& config,
                                     const std::string& configfile, const std::string& secretsfile);

// The warning for a secrets file that other users may read or change (any group or other
// permission bit), naming its mode and the chmod that keeps it to its owner; none otherwise, and
// none when the file's mode cannot be read.
std::optional<std::string> secrets_mode_warning(const std::string& secretsfile);

}  // namespace vt
