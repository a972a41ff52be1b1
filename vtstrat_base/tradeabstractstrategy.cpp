/*
 * Implements the non-virtual and default parts of the strategy base: the debug level, access to
 * the information map, merging and loading of the configuration with optional secrets, range-coin
 * lookup, the market range, clearing of run state, the pair-data store and the stop-loss dispatch.
 * All of it works on the shared members declared in the header. strat_setrangecoins must run
 * before rangecoins_contain, and it clears the lookup memo that rangecoins_contain fills. A failed
 * parameter-file load leaves config unchanged and ends the program.
 */
#include "vtstrat_base/tradeabstractstrategy.hpp"

#include "platform/core/typename.hpp"
#include "platform/text/console.hpp"
#include "platform/text/strings.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cstdlib>
#include <limits>
#include <memory>
#include <typeinfo>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "vthelper/common.hpp"
#include "vthelper/config.hpp"
#include "vtstrat_base/internal.hpp"

namespace vt {

namespace detail {

log::Logger& strat_logger() {
    // The function-local static reference fetches the logger only on the first call.
    static log::Logger& logger = log::get_logger("vtstrat_base");
    return logger;
}

void strat_print(std::string_view text) {
    console_line(text);
}

std::string strat_datetext(std::int64_t epoch_seconds) {
    return local_time_text(epoch_seconds, "%Y%m%d_%H:%M:%S");
}

}  // namespace detail

// ---- Debug level ----

void TradeAbstractStrategy::setdebug(const ConfigValue& debug) {
    // Set to 0 first, so a throw from cfgval_int leaves the level at 0.
    dbg_module = 0;
    const std::int64_t level = cfgval_int(debug, "debug");
    // Numbers beyond int are refused instead of being narrowed by the cast: 2^40 throws and the
    // level stays 0.
    if (level < std::numeric_limits<int>::min() || level > std::numeric_limits<int>::max())
        throw StratConfigError("debug level out of range");
    dbg_module = static_cast<int>(level);
}

// ---- Information texts ----

void TradeAbstractStrategy::strat_clearinfo() { stratinfo = StratInfoMap(); }

StratInfoValue TradeAbstractStrategy::strat_getoneinfo(const std::string& infotype) {
    auto it = stratinfo.find(infotype);
    // The missing entry is stored as none, so later lookups and the "show" map see the key; the
    // returned copy of a stats entry shares its object.
    if (it == stratinfo.end()) it = stratinfo.insert({infotype, StratInfoValue(None)}).first;
    return it->second;
}

void TradeAbstractStrategy::strat_addinfo(const std::string& infotype, StratInfoValue infotext) {
    stratinfo.insert_or_assign(infotype, std::move(infotext));
}

// ---- Configuration ----

void TradeAbstractStrategy::strat_loadconfigdict(const StratConfig& stratdict) {
    // Keys absent from stratdict keep their values.
    for (const auto& [key, value] : stratdict) config.insert_or_assign(key, value);
    // Recomputed from the merged config each time: a later cache_enable "no" resets it to 0.
    cache_enabled = 0;
    if (cfg_isyes(config, "cache_enable")) cache_enabled = 1;
}

void TradeAbstractStrategy::strat_setrangecoins(const std::string& rangecoins_text) {
    rangecoins = to_upper(rangecoins_text);
    rangecoin_list.clear();
    for (std::string_view entry : split_all(*rangecoins, ' ')) rangecoin_list.emplace_back(entry);
    // Cached answers belong to the old text and are dropped.
    rangecoin_memo_.clear();
}

bool TradeAbstractStrategy::rangecoins_contain(const std::string& pairname) const {
    if (!rangecoins) throw std::logic_error("the range coins are not set");
    const auto it = rangecoin_memo_.find(pairname);
    if (it != rangecoin_memo_.end()) return it->second;
    // Any substring counts: "BTC" is found in "ETH/BTC USDT".
    const bool contained = rangecoins->find(pairname) != std::string::npos;
    // The memo is mutable, so this const method can fill it.
    rangecoin_memo_.emplace(pairname, contained);
    return contained;
}

void TradeAbstractStrategy::strat_loadconfigfile(const std::string& stratconfig) {
    // While the secrets file is read its parser's error texts may quote its content, so they
    // are not shown.
    bool reading_secrets = false;
    std::string secretsfile;
    std::string kind;
    std::string message;
    try {
        // Thrown exceptions end up in the handlers below, which leave config untouched.
        nlohmann::ordered_json newconfig = cfg_loadconfig(stratconfig);
        if (!newconfig.is_object())
            throw StratConfigError("the parameter file does not hold one JSON object");
        if (newconfig.contains("use_secrets")) {
            // A whole number, a number cut toward zero, a text of digits, or true (1) and false (0).
            const ConfigValue& flag = newconfig["use_secrets"];
            const std::int64_t use_secrets =
                flag.is_boolean() ? (flag.get<bool>() ? 1 : 0) : cfgval_int(flag, "use_secrets");
            if (use_secrets == 1) {
                if (!newconfig.contains("file_secrets"))
                    throw std::out_of_range("missing configuration key 'file_secrets'");
                secretsfile = cfgval_text(newconfig["file_secrets"], "file_secrets");
                // The flag stays true if cfg_loadconfig throws, so the error handler shows a fixed
                // message instead of the parser's text.
                reading_secrets = true;
                const nlohmann::ordered_json secretconfig = cfg_loadconfig(secretsfile);
                reading_secrets = false;
                cfg_mergesecrets(newconfig, secretconfig);
            }
        }
        // The new map is built apart and moved in only after everything succeeded; it replaces
        // config whole, unlike strat_loadconfigdict's merge.
        StratConfig loaded;
        loaded.reserve(newconfig.size());
        for (auto& [key, value] : newconfig.items()) loaded.insert_or_assign(key, value);
        config = std::move(loaded);
        return;
    } catch (const std::exception& e) {
        kind = short_type_name(typeid(e));
        message = e.what();
    } catch (const SystemException& e) {
        kind = e.name();
        message = e.what();
    } catch (...) {
        kind = "unknown error";
        message = "";
    }
    // Hides the parser's message, which may quote secret values.
    if (reading_secrets) message = "the secrets file '" + secretsfile + "' could not be read (details not shown)";
    detail::strat_print(kind);
    detail::strat_print(message);
    detail::strat_print(format("\nError in config '{}' - check syntax (commas, brackets, ...!) ...", stratconfig));
    // Waits 5 seconds on the program clock before ending the program with code 1.
    current_clock().sleep(5.0);
    throw ProgramExit(1, "strategy parameter file '" + stratconfig + "' could not be loaded");
}

// ---- Market range ----

void TradeAbstractStrategy::strat_setrange(int i_range_new, const std::string& s_range_new,
                                           std::optional<RangeTrends> data) {
    // Stored unchecked.
    i_range = i_range_new;
    s_range = s_range_new;
    o_range = data;
}

// ---- Run state ----

void TradeAbstractStrategy::strat_clearstrat() {
    // Config, debug level, range, range coins and trend cache stay as they are.
    pairdata = PairDataMap();
    strat_clearinfo();
}

// The default does nothing for strategies that need no backtest preparation.
void TradeAbstractStrategy::strat_initbacktest(PairDict& /*pairdict*/) {}

// ---- Strategy pair data ----

void TradeAbstractStrategy::strat_setpairdata(const std::string& pairname, StratPairDataPtr data) {
    // A null pointer is kept as an entry.
    pairdata.insert_or_assign(pairname, std::move(data));
}

StratPairDataPtr TradeAbstractStrategy::strat_getpairdata(const std::string& pairname) const {
    auto it = pairdata.find(pairname);
    // find, not operator[], so a miss stores nothing.
    return it == pairdata.end() ? nullptr : it->second;
}

// ---- Stop loss ----

TradeOrderList TradeAbstractStrategy::strat_checkstoploss(const PairList& ownedpairs, const std::string& strattype,
                                                          std::ostream* logfile) {
    // strat_checkstoploss_new is not reached from here.
    return strat_checkstoploss_old(ownedpairs, strattype, logfile);
}

}  // namespace vt
