// The dispatch table of the worker's command wait: each command word leads to the remote
// command method of the same name, VTBot::remote_<word>. A word without a method (a test may
// unbind one) is logged by the command wait and dropped.
#include "vtbot/vtbot.hpp"

namespace vt {

std::vector<VTBot::RemoteEntry> remote_command_table() {
    using Method = void (VTBot::*)(const std::vector<std::string>&);
    static const std::pair<const char*, Method> methods[] = {
        {"help", &VTBot::remote_help},         {"balance", &VTBot::remote_balance},
        {"buy", &VTBot::remote_buy},           {"delorder", &VTBot::remote_delorder},
        {"dontbuy", &VTBot::remote_dontbuy},   {"dontsell", &VTBot::remote_dontsell},
        {"history", &VTBot::remote_history},   {"info", &VTBot::remote_info},
        {"orders", &VTBot::remote_orders},     {"price", &VTBot::remote_price},
        {"restart", &VTBot::remote_restart},   {"sell", &VTBot::remote_sell},
        {"sellmarket", &VTBot::remote_sellmarket}, {"status", &VTBot::remote_status},
        {"showlog", &VTBot::remote_showlog},   {"shutdown", &VTBot::remote_shutdown},
        {"stoploss", &VTBot::remote_stoploss},
    };
    std::vector<VTBot::RemoteEntry> table;
    for (const std::string& word : VTBot::remote_command_words()) {
        VTBot::RemoteEntry entry{word, {}};
        for (const auto& [w, method] : methods)
            if (word == w) entry.method = [m = method](VTBot& bot, const std::vector<std::string>& args) { (bot.*m)(args); };
        table.push_back(std::move(entry));
    }
    return table;
}

}  // namespace vt
