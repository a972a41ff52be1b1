// VTBot::worker: the bot's one run. Start-up, check schedule, the per-candle cycles (account
// refresh, information texts, stop losses, strategy run, next checks, coin data) and the
// command wait that carries out the Telegram commands, and the orderly end.
#include <algorithm>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/schedule.hpp"
#include "vtbot/vtbot.hpp"

namespace vt {

using botmodule::print;

// Values of one run, kept by the one worker call.
struct VTBot::Run {
    // Prefix of every notice and console line of the run. It is read without a presence check,
    // unlike the optional keys below.
    std::string name_telegram;
    // True only when common/strat_startupcheck exists and equals "yes" exactly; a value such as
    // "Yes" counts as false. When true, the first cycle runs the strategy whatever its due times
    // say.
    bool strat_startupcheck = false;
    // Stays -1 when the key is absent. Otherwise the parsed value goes to
    // schedule::first_check_time, which sets both first due times.
    std::int64_t time_firststratcheck = -1;
    // When true, routine results (money, infos, empty stop-loss checks, next check times) also go
    // to Telegram. Checks that produce orders are sent either way.
    bool show_statuseachcandle = false;
    double startbalance_usdt = 0.0;
    std::int64_t candleseconds = 0;
    std::int64_t checkevery_secs4buy = 0;
    std::int64_t checkevery_secs4sell = 0;

    // Read once at the top of each cycle. The stop-loss scheduling and every strategy due test of
    // that cycle compare against this value, not the live clock.
    std::int64_t nowtime = 0;
    // True during the first cycle only. It skips the account refresh that start-up has just done,
    // lets strat_startupcheck force the strategy, and keeps the first due times from being
    // rescheduled.
    bool firstrun = false;
    // Empty until the first account refresh. cycle_strategy sends this money text only once it is
    // set.
    std::optional<std::string> s_equity_account;
    // Source line of the step that runs now, for the failure reports.
    int line = 0;
};

// Marks the source line of the statement that follows, for "Error on line {}".
#define VT_STEP(run) ((run).line = __LINE__)

namespace {

// The coin data record of a pair as the store takes it.
VTDatabase::CoinData to_coindata(const CoinDataRecord& record) {
    // Each field is converted by its JSON kind. The integer test precedes the general number test
    // because an integer also counts as a number, so 3 stays int64 and 1.5 becomes double.
    // Booleans, arrays and objects reach the last branch and are stored as their dumped JSON text.
    VTDatabase::CoinData out;
    for (const auto& [key, value] : record.items()) {
        if (value.is_string())
            out[key] = value.get<std::string>();
        else if (value.is_number_integer())
            out[key] = value.get<std::int64_t>();
        else if (value.is_number())
            out[key] = value.get<double>();
        else if (value.is_null())
            out[key] = std::monostate{};
        else
            out[key] = value.dump();
    }
    return out;
}

// Three ERROR records (a text naming the step, the failure's kind, its text), each followed by
// the reference to where the failure arose.
void log_failure(const std::string& step, const botmodule::ErrorInfo& info, int line) {
    // The three records carry the same trace line, so any single one found in the log points to
    // the failing step.
    log::Logger& logger = botmodule::logger();
    const std::string trace = format("Traceback: raised in the bot's worker, line {}", line);
    logger.error(step + "\n" + trace);
    logger.error(info.kind + "\n" + trace);
    logger.error(info.text + "\n" + trace);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

State VTBot::worker() {
    // Start-up and the first checks run outside the try block. Their failures leave the worker
    // directly, without worker_end's report, database close or Telegram stop.
    Run run;
    worker_startup(run);
    worker_firstchecks(run);

    run.firstrun = true;
    try {
        // The loop has no exit of its own. Only an exception ends it, a UserInterrupt from the
        // command wait included, and each such end passes through worker_end.
        for (;;) cycle(run);
    } catch (...) {
        worker_end(run, std::current_exception());
    }
    if (botmodule::dbg_module != 0) print("DBG  worker: finished");
    // Reached only when worker_end returns, that is when its report did not throw.
    return State::STOPPED;
}

// Reports the failure that ended the loop to the log, console and Telegram, then closes the
// database and stops Telegram, in that order. The ending exception itself is not rethrown; only a
// failure of the report escapes, after both closing steps.
void VTBot::worker_end(Run& run, std::exception_ptr error) {
    try {
        botmodule::ErrorInfo info = botmodule::describe_error(error);
        log_failure("worker: caught an exception", info, run.line);
        print(info.kind);
        print(info.text);
        print(format("(traceback: see the log file; raised in the bot's worker, line {})", run.line));
        notice(format("{0:s}  -  [SHUTDOWN]\nshutdown", run.name_telegram));
    } catch (...) {
        // The closing steps run also when the report fails; its failure passes on after them.
        try {
            db->db_close();
        } catch (...) {
        }
        try {
            stoptelegram();
        } catch (...) {
        }
        // Rethrows the report's own failure caught here, not the exception that ended the loop.
        throw;
    }
    db->db_close();
    stoptelegram();
}

// ---------------------------------------------------------------------------------------------
// Start-up

void VTBot::worker_startup(Run& run) {
    const int dbg = botmodule::dbg_module;
    if (dbg != 0) print("\nDBG  worker: startup");

    run.name_telegram = cfg(config, "telegram", "name_telegram");
    constexpr const BotKey& startupcheck = botkey("common", "strat_startupcheck");
    constexpr const BotKey& firststratcheck = botkey("common", "strat_firststratcheck");
    run.strat_startupcheck = cfg_has(config, startupcheck) && cfg(config, startupcheck) == "yes";
    run.time_firststratcheck =
        cfg_has(config, firststratcheck) ? schedule::parse_firststratcheck(cfg(config, firststratcheck)) : -1;
    run.show_statuseachcandle = cfg_has(config, strategy, "show_statuseachcandle") &&
                                cfg(config, strategy, "show_statuseachcandle") == "yes";
    print(format("showing status each candle: {}\n", run.show_statuseachcandle));

    // Until the start-up is done, SIGINT and SIGTERM end the start at each look point.
    exchange_markets = exchange->getmarkets();
    // Follows each long exchange step, so an interrupt during the start is acted on before the
    // next step begins.
    botmodule::check_startup_interrupt();
    getpairs();
    createcandlearrays(pairs, timetable);
    botmodule::check_startup_interrupt();
    getpairscandles(pairs, timetable);
    botmodule::check_startup_interrupt();
    print(format("{0:s}  -  all candles loaded", run.name_telegram));
    botmodule::flush();
    checkmedianslimits(1);

    run.startbalance_usdt = parse_double(cfg(config, botkey("common", "startbalance_usdt")));
    // The account is started before the first equity log, so the figures logged and sent come from
    // it.
    startaccount(run.startbalance_usdt);
    botmodule::check_startup_interrupt();
    const std::string s_equity = logequity(equitycsv, pairs);
    notice(format("{0:s}  -   [MONEY]\n{1:s}", run.name_telegram, s_equity));
    print(format("{0:s}  -  {1:s}", run.name_telegram, s_equity));
    check_aths(pairs);

    // Hands the account figures to the strategy once, before the loop.
    StratConfig stratdict;
    stratdict["equity"] = equity;
    stratdict["balance_usdt"] = balance_usdt;
    stratdict["startbalance_usdt"] = run.startbalance_usdt;
    stratdict["dustlimit_usdt"] = dustlimit_usdt;
    strat->strat_loadconfigdict(stratdict);

    run.candleseconds = timetable.candleseconds;
    run.checkevery_secs4buy = timetable.checkeveryseconds4buy;
    run.checkevery_secs4sell = timetable.checkeveryseconds4sell;
    if (dbg >= 4)
        print(format("worker function:\\candleseconds: {}, checkevery_secs: {}/{}\n", run.candleseconds,
                     run.checkevery_secs4buy, run.checkevery_secs4sell));
    botmodule::logger().info("starting main loop");
    botmodule::end_start();
}

void VTBot::worker_firstchecks(Run& run) {
    // Buy and sell checks get the same first due time; they diverge only after each has been
    // rescheduled in a later cycle.
    const std::int64_t nowtime = current_clock().now_seconds();
    const std::int64_t due = schedule::first_check_time(nowtime, run.time_firststratcheck, run.candleseconds);
    nexttime_strat4buy = due;
    nexttime_strat4sell = due;
    print("\n\nNext times for strat checks:\n");
    print(format("- next buy check: {}", vt::local_time_text(nexttime_strat4buy, "%Y%m%d_%H:%M:%S")));
    print(format("- next sell check: {}\n\n", vt::local_time_text(nexttime_strat4sell, "%Y%m%d_%H:%M:%S")));
}

// ---------------------------------------------------------------------------------------------
// One bot cycle

void VTBot::cycle(Run& run) {
    // The order of steps matters. Stop losses are checked before the strategy, and the next
    // stop-loss time is set before the strategy runs. The command wait runs until that time, so
    // each cycle starts once the next stop-loss time has come.
    VT_STEP(run);
    run.nowtime = current_clock().now_seconds();
    print(format("\n{} - next run =========================================",
                 vt::local_time_text(run.nowtime, "%Y%m%d_%H:%M:%S")));
    if (!run.firstrun) cycle_accountrefresh(run);
    cycle_infos(run);
    cycle_stoploss(run);
    VT_STEP(run);
    // A random wait from rng.randint, with lower bound 31, goes to the schedule together with the
    // candle length.
    nexttime_stoploss =
        schedule::next_stoploss_time(run.nowtime, run.candleseconds, rng.randint(31, VTRandomWaitTime));
    cycle_strategy(run);
    cycle_nextchecks(run);
    cycle_coindata(run);
    // Cleared before the wait, so the next cycle refreshes the account and reschedules strategy
    // checks.
    run.firstrun = false;
    cycle_commandwait(run);
}

// valueaccount runs first, so the equity text that is logged, kept in the run and maybe sent
// reflects the fresh valuation. Candles are then reloaded and the ATHs checked against them.
void VTBot::cycle_accountrefresh(Run& run) {
    VT_STEP(run);
    valueaccount();
    VT_STEP(run);
    run.s_equity_account = logequity(equitycsv, pairs);
    if (run.show_statuseachcandle) notice(format("{0:s}  -  [MONEY]\n{1:s}", run.name_telegram, *run.s_equity_account));
    print(format("{0:s}  -  {1:s}", run.name_telegram, *run.s_equity_account));
    VT_STEP(run);
    getpairscandles(pairs, timetable);
    VT_STEP(run);
    check_aths(pairs);
}

// Infos are rebuilt every cycle, even when they are not shown. Any failure here is logged and
// printed, and the cycle goes on with the stop losses.
void VTBot::cycle_infos(Run& run) {
    try {
        VT_STEP(run);
        strat->strat_clearinfo();
        VT_STEP(run);
        strat->strat_createinfos(pairs);
        if (!run.show_statuseachcandle) return;
        VT_STEP(run);
        StratInfoResult result = strat->strat_getinfo("show");
        StratInfoMap* stratinfo = result.show();
        if (!stratinfo) return;
        for (const auto& [oneinfo, value] : *stratinfo) {
            VT_STEP(run);
            const std::string* infotext = info_text(value);
            // An entry whose value gives no text, or an empty text, is skipped.
            if (!infotext || infotext->empty()) continue;
            notice(format("{0:s}  -  [INFO]\n{1:s}", run.name_telegram, *infotext));
            print(format("\n\n{0:s}\n{1:s}\n\n", run.name_telegram, *infotext));
        }
    } catch (...) {
        botmodule::ErrorInfo info = botmodule::describe_error(std::current_exception());
        log_failure("Caught an exception while creating telegram infos messages", info, run.line);
        print(info.kind);
        print(info.text);
        print(format("Error on line {}", run.line));
    }
}

void VTBot::cycle_stoploss(Run& run) {
    VT_STEP(run);
    // Outside the try block: a failure of this lookup ends the cycle and the run. Failures of the
    // check, its report or the execution are only logged.
    PairList ownedpairs = getownedpairslist();
    try {
        VT_STEP(run);
        TradeOrderList tradeorders = strat->strat_checkstoploss(ownedpairs, "stoploss/bot");
        VT_STEP(run);
        const std::string s_orders = hlp_orderlist2str(tradeorders);
        // An empty check reaches Telegram only with status each candle on. A check with orders is
        // always sent, marked [?!], and the console line is printed either way.
        if (tradeorders.empty()) {
            if (run.show_statuseachcandle)
                notice(format("{0:s}  -  [?]\nchecked stoplosses ({1:s})", run.name_telegram, s_orders));
        } else {
            notice(format("{0:s}  -  [?!]\nchecked stoplosses ({1:s})", run.name_telegram, s_orders));
        }
        print(format("{0:s}  -  checked stoplosses ({1:s})", run.name_telegram, s_orders));
        if (!tradeorders.empty()) executeandreport(run, tradeorders);
    } catch (...) {
        botmodule::ErrorInfo info = botmodule::describe_error(std::current_exception());
        log_failure("Caught an exception while checking stop losses", info, run.line);
        print(info.kind);
        print(info.text);
        print(format("Error on line {}", run.line));
    }
    // Runs also after a caught failure.
    botmodule::flush();
}

// Serves both the stop-loss and the strategy step. It executes the orders, sends each result line,
// then values the account again and sends the checked equity.
void VTBot::executeandreport(Run& run, TradeOrderList& tradeorders) {
    VT_STEP(run);
    auto [s_results, returned_usdt] = exchange->executeorders(tradeorders, pairs, balance_usdt);
    // On paper the executor's USDT is the run's own: the valuation below takes it from there.
    if (papermode == 1) balance_usdt = returned_usdt;
    for (const std::string& oneresult : s_results) {
        VT_STEP(run);
        notice(format("{0:s}  -  [EURO]\n{1:s}", run.name_telegram, oneresult));
        print(format("{0:s}  -  {1:s}", run.name_telegram, oneresult));
    }
    VT_STEP(run);
    valueaccount();
    VT_STEP(run);
    const std::string s_equity = checkequity(pairs);
    notice(format("{0:s}  -  [MONEY]\n{1:s}", run.name_telegram, s_equity));
}

void VTBot::cycle_strategy(Run& run) {
    const std::int64_t nowtime = run.nowtime;
    // Runs when strat_startupcheck forces the first cycle or the earlier due time has come.
    // Example: nowtime 1000, buy due 1200, sell due 900: the minimum 900 has passed, so it runs
    // and only the sell check is due.
    const bool due = (run.firstrun && run.strat_startupcheck) ||
                     nowtime >= std::min(nexttime_strat4buy, nexttime_strat4sell);
    if (!due) return;

    VT_STEP(run);
    checkmedianslimits();
    // A block time that has passed is reset to -1, so a flag is set only while its time lies ahead
    // of nowtime.
    if (static_cast<double>(nowtime) > dontbuy_ts) dontbuy_ts = -1;
    if (static_cast<double>(nowtime) > dontsell_ts) dontsell_ts = -1;
    const bool flag_dontbuy = dontbuy_ts > static_cast<double>(nowtime);
    const bool flag_dontsell = dontsell_ts > static_cast<double>(nowtime);

    // Starts as an engaged empty list, so a blocked branch still reports an empty check under
    // strattype "---".
    std::optional<TradeOrderList> tradeorders = TradeOrderList{};
    std::string strattype = "---";
    const bool sell_due = nowtime >= nexttime_strat4sell;
    const bool buy_due = nowtime >= nexttime_strat4buy;
    enum class Branch { Sell, Buy, Both } branch;
    VT_STEP(run);
    if (sell_due && !buy_due) {
        branch = Branch::Sell;
        if (!flag_dontsell) {
            strattype = "sell";
            tradeorders = strat->strat_execute(pairs, "sell");
        }
    } else if (!sell_due && buy_due) {
        branch = Branch::Buy;
        if (!flag_dontbuy) {
            strattype = "buy";
            tradeorders = strat->strat_execute(pairs, "buy");
        }
    } else {
        branch = Branch::Both;
        if (!flag_dontbuy && !flag_dontsell) {
            strattype = "sell/buy";
            tradeorders = strat->strat_execute(pairs, "sell/buy");
        }
    }

    // Each side of the branch taken is rescheduled to the start of the current candle plus its
    // check interval, even when a block flag kept the strategy from running. Nothing moves in the
    // first cycle.
    if (!run.firstrun) {
        const std::int64_t s = schedule::candle_start(nowtime, run.candleseconds);
        if (branch == Branch::Sell || branch == Branch::Both) nexttime_strat4sell = s + run.checkevery_secs4sell;
        if (branch == Branch::Buy || branch == Branch::Both) nexttime_strat4buy = s + run.checkevery_secs4buy;
    }

    if (tradeorders) {
        VT_STEP(run);
        const std::string s_orders = hlp_orderlist2str(*tradeorders);
        if (tradeorders->empty()) {
            // The refresh's money text goes along only when status each candle is off, past the
            // first cycle, and when the check gave no orders. With the status on, the refresh has
            // already sent it.
            if (!run.show_statuseachcandle && !run.firstrun && run.s_equity_account)
                notice(format("{0:s}  -  [MONEY]\n{1:s}", run.name_telegram, *run.s_equity_account));
            notice(format("{0:s}  -  [?]\nchecked {1:s} strategy ({2:s})", run.name_telegram, strattype, s_orders));
        } else {
            notice(format("{0:s}  -  [?!]\nchecked {1:s} strategy ({2:s})", run.name_telegram, strattype, s_orders));
        }
        print(format("{0:s}  -  checked strategy ({1:s})", run.name_telegram, s_orders));
        if (!tradeorders->empty()) executeandreport(run, *tradeorders);
    }
    botmodule::flush();
}

void VTBot::cycle_nextchecks(Run& run) {
    VT_STEP(run);
    // The formatted times stay in members; the stop-loss time shows seconds, the strategy times
    // minutes.
    mydate_sloss = vt::local_time_text(nexttime_stoploss, "%Y%m%d_%H:%M:%S");
    mydate_strat4buy = vt::local_time_text(nexttime_strat4buy, "%Y%m%d_%H:%M");
    mydate_strat4sell = vt::local_time_text(nexttime_strat4sell, "%Y%m%d_%H:%M");
    print(format("{0:s}  -  next check\nsl: {1:s}\nstrat-buy: {2:s}  / strat-sell: {3:s}\n", run.name_telegram,
                 mydate_sloss, mydate_strat4buy, mydate_strat4sell));
    if (run.show_statuseachcandle)
        notice(format("{0:s}  -  [WATCH]\nNext Check: \nstoploss: {1:s}\nstrat-buy: {2:s}  / strat-sell: {3:s}",
                      run.name_telegram, mydate_sloss, mydate_strat4buy, mydate_strat4sell));
    botmodule::flush();
}

void VTBot::cycle_coindata(Run& run) {
    // No try block here: a failing store ends the run through worker_end.
    for (auto& [name, pair] : pairs) {
        VT_STEP(run);
        db->storeCoinData(to_coindata(pair->getpairdata()));
    }
}

void VTBot::cycle_commandwait(Run& run) {
    Clock& clock = current_clock();
    // Polls every two seconds until nexttime_stoploss, handling pending signals and at most one
    // Telegram command per pass.
    while (clock.now() < static_cast<double>(nexttime_stoploss)) {
        VT_STEP(run);
        clock.sleep(2);
        // The work of signals received meanwhile (console lines, stop of the bridge).
        botmodule::run_pending_signals();
        // A stopped bridge ends the run: the UserInterrupt leaves cycle and the worker loop and
        // reaches worker_end.
        if (vttelegram->isstopped()) {
            print("\n\ntelegram notice: bot stopped via CTRL-C ...\n");
            botmodule::flush();
            throw UserInterrupt();
        }
        std::optional<RemoteCommand> cmd = vttelegram->getremotecommand();
        if (!cmd) continue;
        print(format("\ngot telegram command '{}' with args {}\n", cmd->command, cmd->args));
        botmodule::logger().info(format("got telegram command '{}' with args {}", cmd->command, cmd->args));
        // The first entry whose word matches takes the command; a word without an entry is dropped
        // without any message.
        for (const RemoteEntry& entry : remotecommands) {
            if (entry.word != cmd->command) continue;
            if (entry.method) {
                VT_STEP(run);
                // A command that throws is not caught here, so it ends the run through worker_end.
                entry.method(*this, cmd->args);
            } else {
                botmodule::logger().warning(
                    format("telegram command '{}' is not available in this version, dropped", cmd->command));
            }
            break;
        }
        // Cleared whether the command was run, refused or unknown, so the same command is not
        // taken again.
        vttelegram->clearremotecommand();
        botmodule::flush();
    }
}

}  // namespace vt
