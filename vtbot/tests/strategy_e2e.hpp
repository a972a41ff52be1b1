#pragma once
// What the end-to-end tests of a shipped strategy share: the test world's configuration with the
// strategy's section of the shipped vtbot.ini, and the wait for the first cycle of the bot.
#include <chrono>
#include <string>
#include <thread>

#include "vtbot/tests/bot_process.hpp"

namespace vt::testing {

// The test world's configuration for a paper run of `strategy` in place of the test strategy:
// the [<strategy>] section of the shipped vtbot.ini, the range coins ETH/BTC and XRP/BTC, the
// strategy run in the first cycle and the strategy module's debug level 1.
inline IniData shipped_strategy_config(const BotWorld& world, const std::string& strategy) {
    IniData config = world.config();
    config.erase("teststrat");
    config[strategy] = read_ini_file(std::string(VT_SOURCE_ROOT) + "/vtbot.ini").at(strategy);
    config["common"]["strategy"] = strategy;
    config["common"]["rangelist"] = "ETH/BTC XRP/BTC";
    config["common"]["strat_startupcheck"] = "yes";
    config["debug"]["debug_vtstrat_" + strategy] = "1";
    return config;
}

// Waits up to 60 s for the end of the bot's first cycle (its "<name>  -  next check" line); by
// then the cycle's orders are carried out, and up to 10 s more for the account notice sent after
// them. False when the cycle did not end.
inline bool wait_first_cycle(BotProcess& bot, const BotWorld& world, const std::string& name) {
    if (!bot.wait_for_output(name + "  -  next check\n", 60.0)) return false;
    auto account_sent = [&] {
        for (const auto& text : world.notices())
            if (text.rfind(name + "  -  [MONEY]", 0) == 0) return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!account_sent() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

}  // namespace vt::testing
