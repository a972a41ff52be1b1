// The dispatch table of the worker's command wait: each command word leads to the remote
// command method of the same name, VTBot::remote_<word>. A word whose method is not bound yet
// is logged by the command wait and dropped.
#include "vtbot/vtbot.hpp"

namespace vt {

std::vector<VTBot::RemoteEntry> remote_command_table() {
    std::vector<VTBot::RemoteEntry> table;
    for (const std::string& word : VTBot::remote_command_words()) table.push_back({word, {}});
    // The remote commands bind their methods here as they are built, e.g.
    //   bind("shutdown", [](VTBot& bot, const std::vector<std::string>& args) { bot.remote_shutdown(args); });
    return table;
}

}  // namespace vt
