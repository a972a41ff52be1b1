#pragma once
// VTBot: the bot's one object. It owns the Telegram bridge, the candle and coin-data store, the
// exchange wrapper and the strategy for the life of the process, keeps the traded pairs and
// the account figures, and runs the bot (worker): per-candle cycles with account refresh,
// information texts, stop losses, strategy runs, order execution and the command wait that
// carries out the Telegram commands.
//
//   vt::IniData config = vt::read_ini_file("vtbot.ini");
//   vt::VTBot bot(config, "vtbot.ini");     // keeps a reference to config
//   bot.worker();                           // one run; returns State::STOPPED
//   bot.clean();
//
// Time and sleeping go through vt::current_clock(); the random wait after a candle boundary
// comes from the bot's own generator `rng`. Everything runs on the thread that calls worker().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <tsl/ordered_map.h>

#include "platform/exchange_client/exchange_client.hpp"
#include "platform/ini/ini.hpp"
#include "platform/random/random.hpp"
#include "vtbot/configkeys.hpp"
#include "vtdatabase/vtdatabase.hpp"
#include "vtexchange/vtexchange.hpp"
#include "vthelper/vthelper.hpp"
#include "vtpairs/vtpair.hpp"
#include "vtstrat_base/tradeabstractstrategy.hpp"
#include "vttelegram/vttelegram.hpp"

namespace vt {

// A key or section that the configuration lacks.
class ConfigKeyError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// One valued coin of the account: its balance entry as the exchange sent it, its price in BTC
// and its price in USDT.
struct CoinBalance {
    xc::Balance balance;
    double price_btc = 0.0;
    double price_usdt = 0.0;
};

class VTBot {
public:
    // A remote command method: called with the command's argument list.
    using RemoteMethod = std::function<void(VTBot& bot, const std::vector<std::string>& remoteargs)>;
    struct RemoteEntry {
        std::string word;
        RemoteMethod method;  // empty until the command is built
    };

    // Builds the bot from the configuration, which it keeps by reference (the caller keeps the
    // configuration alive as long as the bot) and into which it writes the bot name. Installs
    // the signal handlers. Throws on any failure; what was built is released again.
    VTBot(IniData& config, const std::string& configfile);
    // Stops a Telegram bridge that is still running.
    ~VTBot();
    VTBot(const VTBot&) = delete;
    VTBot& operator=(const VTBot&) = delete;

    // ---- Configuration lookups (missing section or key: ConfigKeyError) ----
    static const std::string& cfg(const IniData& config, const std::string& section, const std::string& key);
    static std::string& cfg(IniData& config, const std::string& section, const std::string& key);
    static bool cfg_has(const IniData& config, const std::string& section, const std::string& key);
    // A key of the bot's own sections, named by its entry in the bot's key table:
    // cfg(config, botkey("exchange", "whitelist")) (configkeys.hpp).
    static const std::string& cfg(const IniData& config, const BotKey& key);
    static bool cfg_has(const IniData& config, const BotKey& key);

    // ---- Start-up and core ----
    void setsignalhander();
    void stoptelegram();
    // Creates the strategy named by [common] strategy, hands it its section and takes its time
    // table. A count that the strategy reads back from a pair's candles beyond the candle window
    // that the bot keeps is refused: the reason is printed and the start ends (ProgramExit 1).
    void initstrategies();
    // Builds `pairs`: BTC/USDT and the coins quoted in BTC that the white and black lists allow,
    // in the exchange's order.
    void getpairs();
    State checkwhiteblacklist(const std::string& pairname);
    // The held pairs (amount above 0) plus BTC/USDT, in the order of `pairs`.
    PairList getownedpairslist();
    void clean();

    // ---- Balances, candles and equity ----
    void createcandlearrays(PairDict& pairs, const StratTimeTable& timetable);
    void getpairscandles(PairDict& pairs, const StratTimeTable& timetable);
    void checkmedianslimits(int verbose = 0);
    void checkpairbalances(PairDict& pairsdict, const xc::BalanceTable& mybalances, int papermode);
    // The account at the start of a run: the exchange's balances, valued. On paper they are the
    // start of the simulated account that the run then trades (`startbalance_usdt` USDT and no
    // coins when the exchange sends none).
    void startaccount(double startbalance_usdt);
    std::string logequity(const std::string& equitycsv, PairDict& pairsdict);
    void check_aths(PairDict& pairs);
    std::string checkequity(PairDict& pairsdict);

    // ---- The run ----
    State worker();

    // ---- Remote commands ----
    // The command words of the dispatch table, in the order of the comparisons.
    static const std::vector<std::string>& remote_command_words();
    // Binds a method to a command word of the table (std::invalid_argument for other words).
    void setremotemethod(const std::string& word, RemoteMethod method);

    // The commands, each with the words typed after it. They answer with notices and return
    // nothing; a failure that a command does not expect passes to the worker, which ends the run.
    // Trading: orders placed directly on the exchange client (on paper booked into the run's
    // simulated account instead), order cancellation, pauses of the strategy's buy or sell
    // runs, stop-loss settings.
    void remote_buy(const std::vector<std::string>& remoteargs);
    void remote_sell(const std::vector<std::string>& remoteargs);
    void remote_sellmarket(const std::vector<std::string>& remoteargs);
    void remote_delorder(const std::vector<std::string>& remoteargs);
    void remote_dontbuy(const std::vector<std::string>& remoteargs);
    void remote_dontsell(const std::vector<std::string>& remoteargs);
    void remote_stoploss(const std::vector<std::string>& remoteargs);
    // Reports and control: status, balances (on paper those of the simulated account), open
    // orders, a price, the equity history, the log tail, the strategy's information texts, the
    // help texts, and the end of the run with exit code 0 (shutdown) or 99 (restart) through
    // SIGTERM to the bot's own process.
    void remote_status(const std::vector<std::string>& remoteargs);
    void remote_balance(const std::vector<std::string>& remoteargs);
    void remote_orders(const std::vector<std::string>& remoteargs);
    void remote_price(const std::vector<std::string>& remoteargs);
    void remote_history(const std::vector<std::string>& remoteargs);
    void remote_showlog(const std::vector<std::string>& remoteargs);
    void remote_info(const std::vector<std::string>& remoteargs);
    void remote_help(const std::vector<std::string>& remoteargs);
    void remote_shutdown(const std::vector<std::string>& remoteargs);
    void remote_restart(const std::vector<std::string>& remoteargs);

    // ---- Attributes ----
    State state = State::STOPPED;
    IniData& config;
    std::string strategy;
    int papermode = 1;
    std::unique_ptr<VTTelegram> vttelegram;
    double balance_usdt = 0.0;
    double equity = 0.0;
    std::string equitycsv;
    double dustlimit_usdt = 0.0;
    std::unique_ptr<VTDatabase> db;
    std::unique_ptr<VTExchange> exchange;
    xc::MarketTable exchange_markets;
    std::unique_ptr<TradeAbstractStrategy> strat;
    StratTimeTable timetable;
    tsl::ordered_map<std::string, double> cointicker;
    double dontbuy_ts = -1;
    double dontsell_ts = -1;

    PairDict pairs;
    double balance_total = 0.0;
    double balance_locked = 0.0;
    tsl::ordered_map<std::string, CoinBalance> coinbalances;
    std::string coins_without_ticker;
    std::int64_t nexttime_stoploss = 0;
    std::int64_t nexttime_strat4buy = 0;
    std::int64_t nexttime_strat4sell = 0;
    std::string mydate_sloss;
    std::string mydate_strat4buy;
    std::string mydate_strat4sell;

    // The dispatch table of the command wait (one entry per command word).
    std::vector<RemoteEntry> remotecommands;
    // Source of the random wait after a candle boundary.
    Random rng;

private:
    // Whether a balance table has ever been valued (until then BTC/USDT's amount is a placeholder).
    bool balances_valued_ = false;
    // On paper: the balance table that the run started from.
    xc::BalanceTable paper_start_;

    struct Run;
    void worker_startup(Run& run);
    void worker_firstchecks(Run& run);
    void cycle(Run& run);
    void cycle_accountrefresh(Run& run);
    void cycle_infos(Run& run);
    void cycle_stoploss(Run& run);
    void cycle_strategy(Run& run);
    void cycle_nextchecks(Run& run);
    void cycle_coindata(Run& run);
    void cycle_commandwait(Run& run);
    void executeandreport(Run& run, TradeOrderList& tradeorders);
    void worker_end(Run& run, std::exception_ptr error);
    void notice(const std::string& text);
    // Says on the console (and in the log) whether the bot trades for real or on paper, and on
    // which exchange.
    void saymode();
    // The bot name that heads every notice.
    const std::string& botname() const;
    // The balance table that the bot values, shows and trades: the exchange's in live trading;
    // on paper the simulated account (paperbalances), so no balances are asked of the exchange
    // after the start.
    xc::BalanceTable readbalances();
    // The account valued anew (each cycle's refresh, after executed orders, /balance):
    // readbalances() at the exchange's prices, in both modes, so that on paper the figures, the
    // equity line and /status follow the run's own fills.
    void valueaccount();
    // The simulated account of a paper run as a balance table: the start's table with the free
    // USDT and the amounts of the traded coins as the run holds them now.
    xc::BalanceTable paperbalances();
    // Rebuilds the balance figures from readbalances() (the console lines of the trading
    // commands come with it).
    void refreshbalances();
    // The console line before the commands read the balances (from the exchange or, on paper,
    // from the simulated account).
    void saybalances();
    // Books a paper order of a trading command into the simulated account as the order-list
    // execution books its fills (VTExchange::bookfill), at `price`. Only the traded pairs; an
    // order that needs more than the run holds is refused with xc::InsufficientFunds.
    void bookpaperorder(const std::string& side, const std::string& pairname, double amount, double price);
    void placehandorder(const std::string& side, const std::string& pair, const std::string& type, double amount,
                        double marketprice, const std::string& limitprice, double paperprice, const std::string& what,
                        int& line);
    void setpause(double& pause_ts, const std::vector<std::string>& remoteargs, bool buyside);
    void stopbot(int code, const char* console, const char* text);
    // Warns on the console and in a notice when the pairs keep fewer candles than the strategy's
    // information texts need.
    void warn_infocandles();
};

// The table of command words with the methods built so far.
std::vector<VTBot::RemoteEntry> remote_command_table();

}  // namespace vt
