#pragma once
// A small strategy for the bot's tests: its time table comes from its section (candle_length,
// check_every4buy, check_every4sell, len_max) and the candles of its texts (infocandles), its stop-loss and strategy results are scripted
// by the test, and it records every call the bot makes.
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vtbot/strategies.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"

namespace vt::testing {

class TestStrategy : public TradeAbstractStrategy {
public:
    // Calls in their order: "createinfos", "stoploss:<strattype>:<owned pair names>",
    // "execute:<strattype>".
    std::vector<std::string> calls;
    // Scripted results, taken front first; an empty queue gives an empty list.
    std::deque<TradeOrderList> stoploss_results;
    std::deque<std::optional<TradeOrderList>> execute_results;
    // Information texts added by every strat_createinfos (name, text), after those of the
    // section's keys "testinfo_<name>" (the process tests configure them there).
    std::vector<std::pair<std::string, std::string>> infos;
    // Hooks run at the start of the calls (a hook may throw to simulate a failure).
    std::function<void(int cycle)> on_createinfos;
    std::function<void(const std::string& strattype)> on_execute;
    std::function<void(const StratConfig& stratdict)> on_loadconfigdict;
    int cycles = 0;

    void strat_loadconfigdict(const StratConfig& stratdict) override {
        TradeAbstractStrategy::strat_loadconfigdict(stratdict);
        if (on_loadconfigdict) on_loadconfigdict(stratdict);
    }

    StratInfoResult strat_getinfo(const std::string& infotype) override {
        if (infotype == "names") return StratNames{"Test", "Strategy of the tests"};
        if (infotype == "show") return StratInfoResult(stratinfo);
        return {};
    }

    void strat_createinfos(PairDict& /*pairdict*/) override {
        ++cycles;
        calls.push_back("createinfos");
        if (on_createinfos) on_createinfos(cycles);
        for (const auto& [key, value] : config)
            if (key.rfind("testinfo_", 0) == 0) strat_addinfo(key.substr(9), cfgval_text(value, key));
        for (const auto& [name, text] : infos) strat_addinfo(name, text);
    }

    StratTimeTable strat_getcrontab() override {
        timetable = StratTimeTable(cfg_text(config, "candle_length"), cfg_text(config, "check_every4buy"),
                                   cfg_text(config, "check_every4sell"), cfg_int(config, "len_max"));
        candleseconds = timetable.candleseconds;
        return timetable;
    }

    // The keys it reads: the time table, its look-back, the stop loss's switch and count (its
    // stop loss is its script), the bot's show_statuseachcandle and its own infocandles.
    const ConfigKeys& strat_configkeys() const override {
        static const ConfigKeys keys = {{"candle_length", KeyForm::period, KeyNeed::always},
                                        {"check_every4buy", KeyForm::interval, KeyNeed::always},
                                        {"check_every4sell", KeyForm::interval, KeyNeed::always},
                                        {"len_max", KeyForm::whole, KeyNeed::always},
                                        {"sl_usage", KeyForm::yesno, KeyNeed::always},
                                        {"sl_candlecount", KeyForm::whole, KeyNeed::optional},
                                        {"show_statuseachcandle", KeyForm::yesno, KeyNeed::optional},
                                        {"infocandles", KeyForm::whole, KeyNeed::optional}};
        return keys;
    }

    // The candles its information texts need: the section's infocandles, else none.
    std::int64_t strat_infocandles() const override {
        return config.find("infocandles") == config.end() ? 0 : cfg_int(config, "infocandles");
    }

    void strat_printparams(std::ostream& /*filehandle*/) override {}

    RangeTrends calc_rangetrends(PairDict& /*pairdict*/) override { return {}; }

    TradeOrderList strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                       std::ostream* /*logfile*/ = nullptr) override {
        std::string names;
        for (const auto& p : ownedpairs) names += (names.empty() ? "" : ",") + p->getpairname();
        calls.push_back("stoploss:" + strattype + ":" + names);
        if (stoploss_results.empty()) return {};
        TradeOrderList out = stoploss_results.front();
        stoploss_results.pop_front();
        return out;
    }

    std::optional<TradeOrderList> strat_execute(PairDict& /*pairdict*/, const std::string& strattype,
                                                std::ostream* /*logfile*/ = nullptr) override {
        calls.push_back("execute:" + strattype);
        if (on_execute) on_execute(strattype);
        if (execute_results.empty()) return TradeOrderList{};
        std::optional<TradeOrderList> out = execute_results.front();
        execute_results.pop_front();
        return out;
    }
};

// The latest test strategy made by the registry.
inline TestStrategy*& last_test_strategy() {
    static TestStrategy* p = nullptr;
    return p;
}

// Run on every new test strategy (tests that build the bot inside main set their hooks here).
inline std::function<void(TestStrategy&)>& test_strategy_setup() {
    static std::function<void(TestStrategy&)> f;
    return f;
}

// Registers TestStrategy as "teststrat".
inline void register_test_strategy() {
    register_strategy("teststrat", [] {
        auto s = std::make_unique<TestStrategy>();
        last_test_strategy() = s.get();
        if (test_strategy_setup()) test_strategy_setup()(*s);
        return s;
    });
}

}  // namespace vt::testing
