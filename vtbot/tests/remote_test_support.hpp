#pragma once
// Fixture of the remote command tests: a bot built in live or paper mode with its pair list and
// candle arrays (no worker run), the start of its account, a call of one command with its
// console output, and the requests that reached the fake exchange.
#include <functional>
#include <string>
#include <vector>

#include "vtbot/tests/bot_test_support.hpp"

namespace vt::testing {

using Method = void (VTBot::*)(const std::vector<std::string>&);

class RemoteTest : public BotTest {
protected:
    const std::string live = "testbot (V0.8.0)";
    const std::string paper = "testbot (V0.8.0) [PAPER]";

    // The bot with the world's configuration, stop-loss keys complete, changed by `change`.
    void build(bool livemode, const std::function<void(IniData&)>& change = {}) {
        config = world.config();
        if (livemode) config["common"]["trademode"] = "real";
        config["teststrat"]["sl_useatr"] = "no";
        config["teststrat"]["sl_loss"] = "-10";
        if (change) change(config);
        StdoutCapture out;
        bot = make_bot(config);
        bot->getpairs();
        bot->createcandlearrays(bot->pairs, bot->timetable);
        strat = last_test_strategy();
        world.telegram.clear_sent();
        world.exchange.clear_requests();
    }

    // The start of the account as the worker's start-up makes it (on paper the start of the
    // simulated account): the exchange's balances, else 1000 USDT.
    void start_account() {
        StdoutCapture out;
        bot->startaccount(1000.0);
        world.telegram.clear_sent();
        world.exchange.clear_requests();
    }

    // Runs one command; returns its console output.
    std::string call(Method method, const std::vector<std::string>& args) {
        StdoutCapture out;
        (bot.get()->*method)(args);
        return out.take();
    }

    // Requests of the fake exchange whose "METHOD path" begins with `prefix`.
    std::size_t requests(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : world.exchange.requests())
            if ((r.method + " " + r.path).rfind(prefix, 0) == 0) ++n;
        return n;
    }

    IniData config;
    std::unique_ptr<VTBot> bot;
    TestStrategy* strat = nullptr;
};

}  // namespace vt::testing
