/*
 * Runs one backtest of one parameter set over one test interval and returns its result. dobacktest
 * builds a Run, whose go() calls setup (strategy configuration, skip counts, row checks, files),
 * initialise (pairs, price windows, strategy start values), then one step per matrix row from
 * idx_start_ to idx_end_, then selloff and finish. Each step slides every pair's price window,
 * runs the stop-loss, sell and buy checks on their grids, fills orders through executeOrders, and
 * tracks equity, all-time high, drawdown and the squared drawdowns kept in the shared RunContext.
 * With use_csvlogfiles 1 a RunFiles writes the CSV protocol and the text log through two
 * BlockFiles, which gather text in memory and write it in blocks. RowTimeTexts formats the date of
 * each matrix row once, for all runs that share it.
 */
#include "vtbacktest/engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/clock/clock.hpp"
#include "platform/csv/csv.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "platform/text/strings.hpp"
#include "vtbacktest/common.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/results.hpp"
#include "vthelper/common.hpp"
#include "vtpairs/vtpair.hpp"

namespace vt {

// equity and maxdd go through repr; the other four values are stored as they are.
nlohmann::ordered_json BacktestResult::record() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["equity"] = repr(equity);
    out["ath"] = ath;
    out["maxdd"] = repr(maxdd);
    out["proffact"] = proffact;
    out["ulcer"] = ulcer;
    out["kelly"] = kelly;
    return out;
}

namespace {

using btdetail::print;
using btdetail::whole;

// The strategy-type texts that step_checks hands to strat_checkstoploss and strat_execute.
const std::string kStratStoploss = "stoploss/backtest";
const std::string kStratSell = "sell/backtest";
const std::string kStratBuy = "buy/backtest";

// A file written in blocks: its text gathers in memory and goes to the file whenever a block is
// full. The engine appends its lines to text(); as a stream buffer the file also takes what the
// strategy writes through a std::ostream, in the same order. The file is created or emptied and
// written without newline translation; a write that fails throws. Closed or destroyed, however
// the run ends, it writes what it holds.
class BlockFile final : public std::streambuf {
public:
    // 65536 bytes: written() sends the buffer to the file once it holds at least this much.
    static constexpr std::size_t kBlock = std::size_t{1} << 16;

    // The file `name`, or with `temps` a new temporary file for it; named `name` in error
    // messages. `head` is the file's first text, kept even when a later step of the set-up fails.
    BlockFile(const std::string& name, TempRunFiles* temps, const char* what, std::string_view head = {})
        : name_(name), what_(what) {
        // The memory first: nothing that could fail comes after the file is made, so that a file
        // made is always closed by this object (and a temporary one removed by `temps`).
        text_.reserve(std::max(kBlock + kBlock / 16, head.size()));  // a block and the lines that fill it up
        // The head goes into memory before the file exists, so it is the first text written
        // however the later steps go.
        text_ += head;
        // With temps the temporary file comes from TempRunFiles::create; without, the file is
        // opened for writing, created with mode 0666 (before the umask) or truncated, and closed
        // on exec.
        if (temps) {
            fd_ = temps->create(name, what);
        } else {
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0)
                throw std::runtime_error(format("cannot create the {} '{}': {}", what, name, std::strerror(errno)));
        }
    }
    // Not copyable: two copies would write the same text and close the same descriptor twice.
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile() override {
        // fd_ is -1 only after close(); a constructor that throws never reaches this destructor.
        if (fd_ < 0) return;
        try {
            // What is still in memory is written before the descriptor is closed; an error here is
            // swallowed.
            write_out();
        } catch (const std::exception&) {
            // the error that ends the run is already on its way; this one would hide it
        }
        ::close(fd_);
    }

    // Callers append to this text directly and must call written() afterwards so that full blocks
    // reach the file.
    std::string& text() { return text_; }
    // A full block goes to the file.
    void written() {
        // The whole buffer is written, not just one block: at 65600 bytes all 65600 go out and the
        // text is emptied.
        if (text_.size() >= kBlock) write_out();
    }
    // If write_out throws, fd_ stays set, so the destructor tries once more and then closes the
    // descriptor.
    void close() {
        write_out();
        const int fd = fd_;
        // fd_ is reset before ::close, so a failing close is reported here and the destructor does
        // not close again.
        fd_ = -1;
        if (::close(fd) != 0)
            throw std::runtime_error(format("cannot close the {} '{}': {}", what_, name_, std::strerror(errno)));
    }

protected:
    // Single characters from the std::ostream land in the same text_ as the engine's lines, so
    // both keep their order; EOF is passed over and answered with a non-EOF value.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            text_ += traits_type::to_char_type(c);
            written();
        }
        return traits_type::not_eof(c);
    }
    // Reports all n characters taken; a block write inside written() may throw instead.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text_.append(s, static_cast<std::size_t>(n));
        written();
        return n;
    }

private:
    void write_out() {
        std::size_t done = 0;
        // Loops because ::write may take only part of the text; an EINTR interruption is retried.
        while (done < text_.size()) {
            const ssize_t n = ::write(fd_, text_.data() + done, text_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The part already written is dropped before throwing, so a later retry (close or
                // destructor) writes only the rest, never a line twice.
                text_.erase(0, done);
                throw std::runtime_error(format("cannot write the {} '{}': {}", what_, name_,
                                                n < 0 ? std::strerror(errno) : "nothing written"));
            }
            done += static_cast<std::size_t>(n);
        }
        text_.clear();
    }

    // name_ is used only in error messages; what_ points at the caller's text ("run protocol",
    // "run log") and must outlive this object.
    std::string name_;
    const char* what_;
    int fd_ = -1;
    std::string text_;
};

// The run protocol (CSV, CR LF) and the run log (text, LF) of one run: the protocol is created
// with its header first, then the log, each under its name or as a temporary file of `temps`.
class RunFiles {
public:
    // csv_ is declared before log_, so the protocol with its header is created first; log_stream_
    // is declared after log_ because it points at it.
    RunFiles(const std::string& csvfilename, const std::string& logfilename, TempRunFiles* temps)
        : csv_(csvfilename, temps, "run protocol", "time,date,equity,balance,coins,range,buyandhold,info\r\n"),
          log_(logfilename, temps, "run log") {
        // With badbit set, an exception that the block file throws while the stream writes reaches
        // the caller rather than only marking the stream bad.
        log_stream_.exceptions(std::ios::badbit | std::ios::failbit);
    }

    // The run log as a stream, for the strategy's lines and the set-up's listing.
    std::ostream& log_stream() { return log_stream_; }
    // The raw texts; RunFiles::written() must follow a step's appends.
    std::string& log() { return log_.text(); }
    std::string& csv() { return csv_.text(); }
    // After a step's lines: full blocks go to the files.
    void written() {
        csv_.written();
        log_.written();
    }
    // finish closes the protocol first and the log last, since it keeps writing to the log after
    // the protocol is done.
    void close_csv() { csv_.close(); }
    void close_log() { log_.close(); }

private:
    BlockFile csv_;
    BlockFile log_;
    std::ostream log_stream_{&log_};
};

// One run of dobacktest: its arguments and the values its phases hand on to each other.
class Run {
public:
    // Holds references to state, ctx, testinterval, paramset, coinlist and outfile; these must
    // outlive the Run, as they do in dobacktest, where the Run is a local.
    Run(const BacktestState& state, RunContext& ctx, const std::string& testinterval, std::int64_t i_run,
        ParamSet& paramset, double startbalance_usdt, const PairList& coinlist, std::int64_t idx_start,
        std::int64_t idx_end, const std::string& outfile, std::int64_t use_csvlogfiles, std::int64_t count_max)
        : state_(state),
          ctx_(ctx),
          testinterval_(testinterval),
          i_run_(i_run),
          paramset_(paramset),
          startbalance_usdt_(startbalance_usdt),
          coinlist_(coinlist),
          idx_start_(idx_start),
          idx_end_(idx_end),
          outfile_(outfile),
          use_csvlogfiles_(use_csvlogfiles),
          count_max_(count_max) {}

    // setup must come first: it fills len_max_, the skip counts and the files that initialise and
    // the steps read.
    BacktestResult go() {
        setup();
        initialise();
        for (std::int64_t i = idx_start_; i < idx_end_; ++i) {
            // Checked before each step with a relaxed load; the exception leaves through the
            // destructors, so the BlockFiles still write what they hold.
            if (state_.interrupt && state_.interrupt->load(std::memory_order_relaxed) != 0) throw RunInterrupted{};
            step_head(i);
            step_checks(i);
            // An abort by maximum drawdown only ends the steps; selloff and finish still run.
            if (step_close(i)) break;
        }
        selloff();
        return finish();
    }

private:
    // ---- Set-up: strategy configuration, the run's own values, the files and their heads ----
    void setup() {
        // Written as !(x > 0) so that NaN is refused too.
        if (!(startbalance_usdt_ > 0))
            throw std::invalid_argument(
                format("the start balance of a backtest run must be above 0 USDT, not {}", startbalance_usdt_));
        if (!state_.strat || !state_.coinprices || !state_.candledata || !state_.candledata_btc)
            throw std::invalid_argument(
                "the backtest state lacks the strategy, the price matrix or the candle lists");
        strat_ = state_.strat;
        coinprices_ = state_.coinprices;
        dbg_ = vt_getdebug();

        // The parameter set is loaded first because the crontab read next comes from the
        // strategy's configuration.
        strat_->strat_loadconfigdict(paramset_);
        mytimetable_ = strat_->strat_getcrontab();
        len_max_ = mytimetable_.maxcandlecount;
        skip_candles4buy_ = skip_count(mytimetable_.checkeveryseconds4buy, "buy");
        skip_candles4sell_ = skip_count(mytimetable_.checkeveryseconds4sell, "sell");
        // The skip counts go back into the parameter set, so the caller's set carries them, and
        // into the strategy.
        paramset_.insert_or_assign("skip_candles4buy", ConfigValue(skip_candles4buy_));
        paramset_.insert_or_assign("skip_candles4sell", ConfigValue(skip_candles4sell_));
        strat_->strat_loadconfigdict(StratConfig{{"skip_candles4buy", ConfigValue(skip_candles4buy_)},
                                                 {"skip_candles4sell", ConfigValue(skip_candles4sell_)}});
        // A non-zero offset is recorded in the parameter set only; step_checks uses the offset
        // from state_ itself.
        if (state_.testtime_offset != 0)
            paramset_.insert_or_assign("strat_firststratcheck", ConfigValue(state_.testtime_offset));
        if (state_.backtest_list)
            strat_->strat_loadconfigdict(StratConfig{{"backtest_list", ConfigValue(*state_.backtest_list)}});

        // These keys are read for the call alone; the values are not kept.
        for (const char* key : {"market_bull_trend", "market_side_trend", "market_bear_trend", "trend_short_min_r2",
                                "trend_short_drop_limit"})
            cfg_float(paramset_, key);
        idx_ori_ = cfg_int(paramset_, "idx");
        balance_usdt_ = startbalance_usdt_;
        const auto sl_usage = paramset_.find("sl_usage");
        if (sl_usage == paramset_.end()) throw std::out_of_range("missing configuration key 'sl_usage'");
        // check_stoploss_ holds the negation of sl_usage: step_checks runs the stop-loss check
        // where it is false, that is where sl_usage is yes.
        check_stoploss_ = !cfgval_isyes(sl_usage->second);

        const std::string outfile2 = create_outfile_name(outfile_, idx_ori_, testinterval_);
        const std::string logfilename = outfile2 + ".log";
        const std::string csvfilename = outfile2 + ".csv";

        // Needs len_max_ from the crontab, and must come before closing_price_row and the date
        // texts, which read the row idx_end_.
        check_rows();
        closing_price_row_ = closing_price_row();
        const std::string date_start =
            local_time_text(whole(coinprices_->timestamp(idx_start_), "time stamp"), "%Y%m%d_%H:%M");
        const std::string date_end =
            local_time_text(whole(coinprices_->timestamp(idx_end_), "time stamp"), "%Y%m%d_%H:%M");

        // Only the value 1 opens files; with files_ empty every log and protocol line is skipped
        // and mylog_ stays null.
        if (use_csvlogfiles_ == 1) {
            files_.emplace(csvfilename, logfilename, state_.runfile_temps);
            std::ostream& log = files_->log_stream();
            log << "\nList of Parameters:\n\n"
                << "Original parameter set:\n"
                << format("- idx                 = {}\n", idx_ori_)
                << format("- lookback period     = {}\n", len_max_) << "Common parameters:\n"
                << format("- equity              = {}\n", startbalance_usdt_)
                << format("- fees                = {}%\n", state_.costs.fees * 100)
                << format("- spread              = {}%\n", state_.costs.spread * 100);
            strat_->strat_printparams(log);
            log << format("\nA CSV protocol is written to '{}'\n", csvfilename)
                << format("\nTest from {} to {}\n\n", date_start, date_end);
            // The strategy's check calls receive this pointer; without files they receive nullptr.
            mylog_ = &log;
        }
        // The clock value that elapsed_seconds measures the run duration from.
        simulationstarttime_ = current_clock().now();
    }

    // Candles from one check to the next: the check interval over the candle length.
    std::int64_t skip_count(std::int64_t checkeveryseconds, const char* side) const {
        // The check interval in seconds over the candle length: checks every 3600 seconds on
        // 900-second candles give 4.
        const std::int64_t skip = whole(static_cast<double>(checkeveryseconds) /
                                            static_cast<double>(mytimetable_.candleseconds),
                                        "check interval in candles");
        // A count below 1 is refused because step_checks takes the step offset modulo this count.
        if (skip < 1)
            throw std::invalid_argument(format("the {} check interval of {} seconds is shorter than a candle of {} "
                                               "seconds",
                                               side, checkeveryseconds, mytimetable_.candleseconds));
        return skip;
    }

    // The test interval and its look-back must lie within the price matrix.
    void check_rows() const {
        // idx_end_ must also be below rows, since setup and finish read the time stamp of the end
        // row: with 1000 rows, an end of 999 passes and 1000 is refused.
        const auto rows = coinprices_->rows();
        if (idx_start_ < 0 || idx_start_ >= rows || idx_end_ < 0 || idx_end_ >= rows)
            throw std::out_of_range(format("the test rows {} to {} lie outside the price matrix of {} rows",
                                           idx_start_, idx_end_, rows));
        if (idx_end_ < idx_start_)
            throw std::invalid_argument(
                format("the test interval ends at row {} before its start at row {}", idx_end_, idx_start_));
        // The first row the pairs read is idx_start_ - len_max_: a look-back of 100 candles needs
        // a start at row 100 or later.
        if (idx_start_ < len_max_)
            throw std::out_of_range(format("the look-back of {} candles before row {} starts before the price matrix",
                                           len_max_, idx_start_));
    }

    // The row of the run's closing price: its end row, or, where BTC/USDT has no candle there
    // (the matrix's last row may lack it, see vt_neededrows), the row of its last candle before it.
    std::int64_t closing_price_row() const {
        const auto btc = state_.candledata->find(kBtcUsdt);
        // A BTC/USDT candle list of exactly idx_end_ entries stops just before the end row: with
        // idx_end_ 1000 and 1000 candles, the closing price comes from row 999.
        if (btc != state_.candledata->end() && idx_end_ > 0 && static_cast<std::int64_t>(btc->second.size()) == idx_end_)
            return idx_end_ - 1;
        return idx_end_;
    }

    // ---- Run initialisation ----
    void initialise() {
        // Interval letter in upper case, run number, total and the set's idx, each at least four
        // digits wide.
        print(format("Run {0:s}-{1:04d} of {2:04d}/idx:{3:04d} ===========================================",
                     to_upper(testinterval_), i_run_, count_max_, idx_ori_));
        // The all-time high starts at the start balance; the context's accumulators are cleared
        // because one RunContext serves run after run.
        ath_ = startbalance_usdt_;
        maxdd_ = 0.0;
        ctx_.reset_accumulators();

        // pairdict_ is keyed by pair name: of two pairs with one name the later stays; an empty
        // entry is refused.
        for (const auto& pair : coinlist_) {
            if (!pair) throw std::invalid_argument("the pair list holds an empty entry");
            pairdict_.insert_or_assign(pair->getpairname(), pair);
        }
        const auto btc = pairdict_.find(kBtcUsdt);
        if (btc == pairdict_.end()) throw std::out_of_range("the pair list holds no BTC/USDT");
        // The BTC/USDT pair supplies each step's time for the daily median check.
        btcpair_ = btc->second.get();

        // The strategy is cleared before the pairs receive their full price windows, from the
        // first look-back row to the end row, and only then sees pairdict_ in strat_initbacktest.
        strat_->strat_clearstrat();
        for (const auto& pair : coinlist_) {
            const std::string& name = pair->getpairname();
            pair->setfullbacktestprices(candle_rows(*state_.candledata, kBtcUsdt, "candledata"),
                                        candle_rows(*state_.candledata, name, "candledata"),
                                        candle_rows(*state_.candledata_btc, name, "candledata_btc"),
                                        idx_start_ - len_max_, idx_end_);
        }
        strat_->strat_initbacktest(pairdict_);

        // After strat_initbacktest every pair starts empty, with amount 0 and a fresh coin result.
        for (const auto& pair : coinlist_) {
            pair->clear();
            pair->setamount(0.0);
            coin_results_.insert_or_assign(pair->getpairname(), CoinResult{pair->getpairname()});
        }
        // Buy-and-hold in BTC: a start balance of 1000 at a BTC close of 25000 gives 0.04 BTC,
        // valued each step at that row's BTC close.
        buyandhold_btc_ = startbalance_usdt_ / coinprices_->close_usdt(idx_start_, 0);
        // At the start, equity and balance both equal the start balance.
        strat_->strat_loadconfigdict(StratConfig{{"equity", ConfigValue(balance_usdt_)},
                                                 {"balance_usdt", ConfigValue(balance_usdt_)},
                                                 {"startbalance_usdt", ConfigValue(startbalance_usdt_)},
                                                 {"dustlimit_usdt", ConfigValue(state_.dustlimit_usdt)}});
        // The range is set to side; i_range_ is read back only where the protocol needs it.
        strat_->strat_setrange(0, "side", std::nullopt);
        if (files_) i_range_ = strat_->strat_getrange().i_range;

        // The time of day of the first row: a start at 14:00 gives 50400, and the medians are
        // checked each step whose BTC time has that remainder, once a day.
        median_time_of_day_ = floormod(whole(coinprices_->timestamp(idx_start_), "time stamp"), 86400);
        // Built once and reused: step_close overwrites its two entries by position each step
        // instead of building a new config.
        stepconfig_ = StratConfig{{"equity", ConfigValue(0.0)}, {"balance_usdt", ConfigValue(0.0)}};
        ownedpairs_.reserve(coinlist_.size());
    }

    // The candles of `name` from one of the state's candle maps; a missing pair throws
    // std::out_of_range naming the map.
    template <typename Map>
    static CandleRows candle_rows(const Map& map, const std::string& name, const char* what) {
        const auto it = map.find(name);
        if (it == map.end()) throw std::out_of_range(format("{} holds no candles of {}", what, name));
        return CandleRows(it->second);
    }

    // ---- Candle step: head ----
    void step_head(std::int64_t i) {
        const CoinArray& matrix = coinprices_->array();
        for (std::size_t j = 0; j < coinlist_.size(); ++j) {
            VTPair& onepair = *coinlist_[j];
            // The first step binds pair j to column j of the matrix with the window [i - len_max_,
            // i + 1); later steps only slide that window by one row.
            if (i == idx_start_)
                onepair.setbacktestprices(0, static_cast<std::int64_t>(j), matrix, i - len_max_, i + 1, idx_end_);
            else
                onepair.nextbacktestprices(i - len_max_, i + 1);
            // A held pair updates its high from the third value of its last prices; a pair not
            // held has its high cleared.
            if (onepair.getamount() > 0.0)
                onepair.setath(std::get<2>(onepair.getlastprices()));
            else
                onepair.clearath();
        }
        const std::int64_t cur_ts = std::get<0>(btcpair_->getlastprices());
        // Once a day, at the start's time of day, every pair checks itself against the median
        // volume and price.
        if (floormod(cur_ts, 86400) == median_time_of_day_)
            for (const auto& pair : coinlist_)
                pair->checkmedians(state_.medianvolume, state_.medianprice, mytimetable_.candleseconds);
        // The step's date is only formatted when a line asks for it through mydate().
        mydate_.clear();
        myrow_ = i;
        mytime_ = whole(coinprices_->timestamp(i), "time stamp");
        if (files_) {
            std::string& text = files_->log();
            text += "\n--- ";
            text += mydate();
            text += " --------------------------------------------\n";
        }
    }

    // The step's date, formatted when a line needs it.
    const std::string& mydate() {
        // An empty mydate_ means not yet formatted for this step.
        if (mydate_.empty()) append_date(mydate_, myrow_, mytime_);
        return mydate_;
    }
    // The date text of a matrix row and its time: made once for all runs, or formatted here.
    void append_date(std::string& out, std::int64_t row, std::int64_t time) const {
        // Uses the shared RowTimeTexts where the state has them and the row has a text; otherwise
        // formats the time here in the same layout.
        if (state_.row_times) {
            if (const std::optional<std::string_view> text = state_.row_times->at(row)) {
                out += *text;
                return;
            }
        }
        append_local_time(out, time, "%Y%m%d_%H:%M:%S");
    }

    void log(std::string_view text) { files_->log() += text; }
    // `line` and a line end into the run log; to the console as well from debug level 2.
    void log_line(const std::string& line, bool show) {
        std::string& text = files_->log();
        text += line;
        text += '\n';
        if (show && dbg_ >= 2) print(line);
    }

    // ---- Candle step: stop-loss, sell and buy checks ----
    void step_checks(std::int64_t i) {
        if (!check_stoploss_) {
            getownedpairslist(coinlist_, ownedpairs_);
            const TradeOrderList tradeorders = strat_->strat_checkstoploss(ownedpairs_, kStratStoploss, mylog_);
            report_check("checked stoplosses", tradeorders);
            if (!tradeorders.empty()) execute(tradeorders, true);
        }
        // The checks run where the step offset, less the configured offset, is a multiple of the
        // skip count: with skip 4 and offset 2, at steps 2, 6, 10 and so on.
        const std::int64_t offset = btdetail::sub(i - idx_start_, state_.testtime_offset, "check grid offset");
        // Sell is checked before buy within a step.
        if (offset % skip_candles4sell_ == 0) strategy_check(kStratSell, "checked sell strategy");
        if (offset % skip_candles4buy_ == 0) strategy_check(kStratBuy, "checked buy strategy");
    }

    void strategy_check(const std::string& strattype, const char* what) {
        const std::optional<TradeOrderList> tradeorders = strat_->strat_execute(pairdict_, strattype, mylog_);
        // No order list means the strategy made no check this step: no line is written.
        if (!tradeorders) return;
        report_check(what, *tradeorders);
        if (!tradeorders->empty()) execute(*tradeorders, false);
    }

    // The check line with the order list's summary. The summary is made only where it is shown
    // (at vthelper's debug level 1 making it prints the orders).
    void report_check(const char* what, const TradeOrderList& tradeorders) {
        // Returns at once where the summary would be neither written nor printed; at vthelper's
        // debug level 1 it is made even without files, for its printing.
        if (!files_ && hlpr_getdebug() != 1) return;
        const std::string s_orders = hlp_orderlist2str(tradeorders);
        if (!files_) return;
        line_.assign(name_telegram).append("  -  ").append(what).append(" (").append(s_orders).append(")");
        log_line(line_, true);
    }

    // Fills a non-empty order list and reports the results and the account.
    void execute(const TradeOrderList& tradeorders, bool stoploss) {
        // executeOrders fills the orders against the account and pairs and returns the new
        // balance; the last argument asks for result texts only where files exist.
        ExecutionResult filled = executeOrders(ctx_, state_.costs, balance_usdt_, pairdict_, tradeorders,
                                               coin_results_, files_.has_value());
        balance_usdt_ = filled.balance_usdt;
        for (const std::string& oneresult : filled.s_results) {
            line_.assign(name_telegram).append("  -  ").append(oneresult);
            log_line(line_, !stoploss);
        }
        // Called whether or not files exist; its text is used only with files.
        const std::string s_equity = checkequity(ctx_, coinlist_, balance_usdt_, files_.has_value());
        if (!files_) return;
        line_.assign(name_telegram).append("  -  ").append(s_equity);
        log_line(line_, stoploss);
        if (!stoploss) log("\n");
    }

    // ---- Candle step: equity, protocol row, all-time high, drawdown, abort rule ----
    // True when the abort rule ends the steps.
    bool step_close(std::int64_t i) {
        // Equity is the balance plus each held coin at this row's close in its column k, the same
        // position as in coinlist_: 400 USDT and 0.01 BTC at 30000 give 700.
        double equity = balance_usdt_;
        std::int64_t coin_pos = 0;
        const bool coin_text = files_ || dbg_ >= 2;
        s_coins_.clear();
        if (coin_text && balance_usdt_ > 0.0) append_coin_value(s_coins_, "USDT", balance_usdt_);
        for (std::size_t k = 0; k < coinlist_.size(); ++k) {
            const VTPair& onepair = *coinlist_[k];
            const double amount_coin = onepair.getamount();
            if (!(amount_coin > 0)) continue;
            const double price_coin_usdt = coinprices_->close_usdt(i, static_cast<PriceMatrix::Index>(k));
            equity = equity + amount_coin * price_coin_usdt;
            if (coin_text) append_coin_value(s_coins_, onepair.getcoinname(), amount_coin * price_coin_usdt);
            ++coin_pos;
        }
        if (coin_text && s_coins_.empty()) s_coins_ = "---";

        // The strategy learns each step's equity and balance through the reused stepconfig_.
        stepconfig_.begin().value() = equity;
        std::next(stepconfig_.begin()).value() = balance_usdt_;
        strat_->strat_loadconfigdict(stepconfig_);

        if (files_) {
            i_range_ = strat_->strat_getrange().i_range;
            protocol_row(mytime_, mydate(), equity, balance_usdt_, coin_pos,
                         buyandhold_btc_ * coinprices_->close_usdt(i, 0), s_coins_);
        }

        // A new high resets the ATH; otherwise the percentage below it is squared into sumsq: ATH
        // 1000 and equity 900 give -10 and add 100.
        if (equity > ath_) {
            ath_ = equity;
        } else {
            const double below = 100 * (equity / ath_ - 1);
            ctx_.sumsq = ctx_.sumsq + below * below;
        }
        // The drawdown as a fraction of the ATH: 900 against 1000 gives 0.1, kept in maxdd_ when
        // larger.
        const double drawdown = (ath_ - equity) / ath_;
        if (drawdown > maxdd_) maxdd_ = drawdown;

        if (coin_text) {
            line_.assign(name_telegram).append("  -  current equity: $");
            append_fixed(line_, equity, 2, 4);
            line_ += " (ATH $";
            append_fixed(line_, ath_, 2, 4);
            line_ += ", diff ";
            append_fixed(line_, 100 * (equity / ath_ - 1.0), 1, 4);
            line_ += "%)";
            line2_.assign(name_telegram).append("  -  coins: ").append(s_coins_).append("\n");
            if (files_) {
                log_line(line_, false);
                log_line(line2_, false);
            }
            if (dbg_ >= 2) {
                print(line_);
                print(line2_);
            }
        }
        if (files_) files_->written();

        // Written as !(>) so that a NaN drawdown does not abort; a limit of 0.5 aborts once equity
        // is more than half below the ATH.
        if (!(maxdd_ > state_.test_abort_at_maxdd)) return false;
        const std::string line = format("{0:s}  -  aborted on {1:s} because maxdd > {2:.0f}%", name_telegram, mydate(),
                                        100.0 * state_.test_abort_at_maxdd);
        print(line);
        if (files_) {
            log(line);
            log("\n");
        }
        return true;
    }

    // ---- Final sell-off and run statistics ----
    void selloff() {
        if (files_) {
            log("\nFinal selling of all remaining coins ...\n");
            if (dbg_ >= 2) print("\nFinal selling of all remaining coins ...");
        }
        // Iterates pairdict_ in its own order; every held coin is sold at its last close, counting
        // 0.99 of its amount: 2 coins at 10 bought at 8 give 19.8 USDT and a gain of 3.96.
        for (const auto& [pairname, pair] : pairdict_) {
            VTPair& onepair = *pair;
            const std::string& name_coin = onepair.getname();
            const double amount_coin = onepair.getamount();
            if (!(amount_coin > 0)) continue;
            const double coinprice_usdt = std::get<2>(onepair.getlastprices());
            const double soldusdt = (0.99 * amount_coin) * coinprice_usdt;
            const double gain_usdt = (0.99 * amount_coin) * (coinprice_usdt - onepair.getbuyprice());
            balance_usdt_ = balance_usdt_ + soldusdt;
            onepair.clear();
            // A gain of exactly 0 is counted on the loss side, adding nothing to sum_loss, and not
            // as a win.
            if (gain_usdt > 0.0) {
                ctx_.sum_win = ctx_.sum_win + gain_usdt;
                ctx_.no_wintrades = ctx_.no_wintrades + 1;
            } else {
                ctx_.sum_loss = ctx_.sum_loss - gain_usdt;
            }
            ctx_.no_alltrades = ctx_.no_alltrades + 1;
            if (files_) {
                const std::string line = format("- selling {0:7.5f} {1:s} at {2:6.2f}, usdt_gain {3:4.2f}",
                                                amount_coin, name_coin, soldusdt, gain_usdt);
                log(line);
                log("\n");
                if (dbg_ >= 2) print(line);
            }
        }

        const double sum_win = ctx_.sum_win;
        const double sum_loss = ctx_.sum_loss;
        const std::int64_t no_wintrades = ctx_.no_wintrades;
        const std::int64_t no_alltrades = ctx_.no_alltrades;
        // With no losses the profit factor is 7.77 where something was won and 1 where nothing
        // was.
        if (sum_loss > 0)
            proffac_ = sum_win / sum_loss;
        else
            proffac_ = sum_win > 0.0 ? 7.77 : 1.0;

        const std::int64_t no_losstrades = no_alltrades - no_wintrades;
        // Kelly from the win rate and the ratio of average win to average loss: 6 wins of 10, 600
        // won and 200 lost give averages 100 and 50, ratio 2, and 0.6 - 0.4 / 2 = 0.4.
        if (no_losstrades > 0 && sum_win > 0 && sum_loss != 0.0 && no_alltrades > 0) {
            const double probwin = static_cast<double>(no_wintrades) / static_cast<double>(no_alltrades);
            const double winlossration = (sum_win / static_cast<double>(no_wintrades)) /
                                         (sum_loss / static_cast<double>(no_losstrades));
            if (winlossration > 0.0)
                kelly_ = probwin - (1 - probwin) / winlossration;
            else
                kelly_ = sum_loss > 0 ? -1.0 : 0.0;
        } else {
            // Wins without any loss give 1; every other case without both wins and losses gives 0.
            kelly_ = no_wintrades > 0 && sum_loss == 0.0 ? 1.0 : 0.0;
        }

        // An interval without steps has no drawdown to average: its ulcer index is 0.
        const std::int64_t steps = idx_end_ - idx_start_;
        // The root of the mean squared drawdown over the interval's steps: sumsq 400 over 100
        // steps gives 2.
        ulcer_ = steps > 0 ? std::sqrt(ctx_.sumsq / static_cast<double>(steps)) : 0.0;

        // An aborted run is marked with -1 for profit factor, kelly and ulcer index, which the
        // result carries.
        if (maxdd_ > state_.test_abort_at_maxdd) {
            proffac_ = -1.0;
            kelly_ = -1.0;
            ulcer_ = -1.0;
        }

        const std::string summary = format(
            "Final balance now {0:7.2f}, ATH {1:7.2f}, MaxDD {2:4.1f}%, profit factor {3:4.2f}, ulcer index {4:4.2f}, "
            "kelly criterion {5:4.2f}",
            balance_usdt_, ath_, 100.0 * maxdd_, proffac_, ulcer_, kelly_);
        // The averages are computed only with a non-zero count; both lines are printed with or
        // without files.
        const std::string winline =
            no_wintrades > 0
                ? format("- win:  {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", no_wintrades,
                         sum_win / static_cast<double>(no_wintrades), sum_win)
                : format("- win:  {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", 0, 0.0, sum_win);
        const std::string lossline =
            no_losstrades > 0
                ? format("- loss: {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", no_losstrades,
                         sum_loss / static_cast<double>(no_losstrades), -sum_loss)
                : format("- loss: {0:3d} trades, avg ${1:4.2f}, sum ${2:4.2f}", 0, 0.0, -sum_loss);
        print(summary);
        print(winline);
        print(lossline);
        if (files_) {
            log("\n" + summary + "\n");
            log(winline + "\n");
            log(lossline + "\n");
        }
    }

    // ---- Run end: closing row, coin results, duration, overview, the result ----
    BacktestResult finish() {
        // The closing row is stamped with the end of the interval, its price taken where there is one.
        const std::int64_t mytime = whole(coinprices_->timestamp(idx_end_), "time stamp");
        // The closing row is written only while maxdd_ is below 0.5; after the sell-off all is
        // balance, so equity and balance are equal and no coins are held.
        if (files_ && maxdd_ < 0.5) {
            std::string date;
            append_date(date, idx_end_, mytime);
            protocol_row(mytime, date, balance_usdt_, balance_usdt_, 0,
                         buyandhold_btc_ * coinprices_->close_usdt(closing_price_row_, 0), "---");
        }
        // The coin results in cr_sort's order, for the log's listing.
        const std::vector<const CoinResult*> coin_resultlist = cr_sort(coin_results_);
        print(format("Backtest needed {0:d} secs\n", elapsed_seconds()));
        if (files_) {
            // The protocol is complete here; the duration, coin results and overview still go to
            // the log.
            files_->close_csv();
            log(format("\nBacktest needed {0:d} secs\n\n", elapsed_seconds()));
            log("\nCoin Results:\n\n");
            for (const CoinResult* onecoin : coin_resultlist)
                log(format("- {0:10s}: {1:3d} trades, total {2:6.0f}$, win {3:6.0f}$, loss {4:6.0f}$\n",
                           onecoin->pairname, onecoin->trades, onecoin->total, onecoin->win, onecoin->loss));
            // A none answer adds nothing; any answer other than a buy/sell overview is refused.
            const StratInfoResult stratinfo = strat_->strat_getinfo("buysell");
            if (!stratinfo.is_none()) {
                const BuySellOverview* overview = stratinfo.buysell();
                if (!overview) throw std::runtime_error("the strategy answered the buy/sell overview with another kind");
                log("\n" + overview->text);
            }
            files_->close_log();
        }
        // The console is flushed so that the run's printed lines are out before the result is
        // returned.
        console().flush();
        return BacktestResult{balance_usdt_, ath_, maxdd_, proffac_, ulcer_, kelly_};
    }

    // One row of the run protocol, the range as the strategy last reported it.
    void protocol_row(std::int64_t time, std::string_view date, double equity, double balance, std::int64_t coins,
                      double buyandhold, std::string_view info) {
        // The fields follow the protocol's header: time, date, equity, balance, coins, range,
        // buy-and-hold, info; the two text fields go through csv_append_field, and the row ends in
        // CR LF.
        std::string& row = files_->csv();
        append_int(row, time);
        row += ',';
        csv_append_field(row, date);
        row += ',';
        append_repr(row, equity);
        row += ',';
        append_repr(row, balance);
        row += ',';
        append_int(row, coins);
        row += ',';
        append_int(row, i_range_);
        row += ',';
        append_repr(row, buyandhold);
        row += ',';
        csv_append_field(row, info);
        row += "\r\n";
    }

    std::int64_t elapsed_seconds() const {
        // The clock difference as whole seconds, through whole.
        return whole(current_clock().now() - simulationstarttime_, "run duration");
    }

    // Arguments and shared state.
    const BacktestState& state_;
    RunContext& ctx_;
    const std::string& testinterval_;
    const std::int64_t i_run_;
    ParamSet& paramset_;
    const double startbalance_usdt_;
    const PairList& coinlist_;
    const std::int64_t idx_start_;
    const std::int64_t idx_end_;
    const std::string& outfile_;
    const std::int64_t use_csvlogfiles_;
    const std::int64_t count_max_;
    // The state's strategy and matrix; the strategy is reconfigured by each run, so concurrent
    // runs need one state each.
    TradeAbstractStrategy* strat_ = nullptr;
    const PriceMatrix* coinprices_ = nullptr;
    // vt_getdebug() at set-up; it decides which lines go to the console.
    int dbg_ = 0;

    // Set-up.
    StratTimeTable mytimetable_;
    std::int64_t len_max_ = 0;
    std::int64_t skip_candles4buy_ = 1;
    std::int64_t skip_candles4sell_ = 1;
    std::int64_t idx_ori_ = 0;
    std::int64_t closing_price_row_ = 0;  // the row of the closing price (closing_price_row)
    // Starts true until setup sets it from sl_usage.
    bool check_stoploss_ = true;
    // Empty where use_csvlogfiles_ is not 1.
    std::optional<RunFiles> files_;
    // The log stream inside files_, or null.
    std::ostream* mylog_ = nullptr;
    double simulationstarttime_ = 0.0;

    // Run values.
    double balance_usdt_ = 0.0;
    double ath_ = 0.0;
    double maxdd_ = 0.0;
    PairDict pairdict_;
    VTPair* btcpair_ = nullptr;
    CoinResults coin_results_;
    double buyandhold_btc_ = 0.0;
    // The strategy's range as last read, written into each protocol row.
    int i_range_ = 0;
    std::int64_t median_time_of_day_ = 0;
    double proffac_ = 0.0;
    double ulcer_ = 0.0;
    double kelly_ = 0.0;

    // Per step, kept across the steps so that a step allocates no more than its lines need.
    std::int64_t myrow_ = 0;
    std::int64_t mytime_ = 0;
    std::string mydate_;
    std::string s_coins_;
    std::string line_;
    std::string line2_;
    StratConfig stepconfig_;
    PairList ownedpairs_;
};

}  // namespace

// All row texts live in one string; ends_[r] is where row r's text ends, so row r spans from the
// previous end to its own.
RowTimeTexts::RowTimeTexts(const PriceMatrix& matrix) {
    const PriceMatrix::Index rows = matrix.rows();
    ends_.reserve(static_cast<std::size_t>(rows));
    for (PriceMatrix::Index r = 0; r < rows; ++r) {
        const double time = matrix.timestamp(r);
        // A whole number in range; another row gets no text (a time text is never empty).
        if (std::isfinite(time) && std::trunc(time) == time && std::fabs(time) < 9.2e18)
            append_local_time(texts_, static_cast<std::int64_t>(time), "%Y%m%d_%H:%M:%S");
        ends_.push_back(texts_.size());
    }
}

// Out of range or an empty span gives nullopt, so callers fall back to formatting.
std::optional<std::string_view> RowTimeTexts::at(PriceMatrix::Index r) const noexcept {
    if (r < 0 || static_cast<std::size_t>(r) >= ends_.size()) return std::nullopt;
    const std::size_t begin = r == 0 ? 0 : ends_[static_cast<std::size_t>(r) - 1];
    const std::size_t end = ends_[static_cast<std::size_t>(r)];
    if (begin == end) return std::nullopt;
    return std::string_view(texts_).substr(begin, end - begin);
}

// Builds a Run on the stack, so the references it keeps stay valid for its whole run, and returns
// go()'s result.
BacktestResult dobacktest(const BacktestState& state, RunContext& ctx, const std::string& testinterval,
                          std::int64_t i_run, ParamSet& paramset, double startbalance_usdt, const PairList& coinlist,
                          std::int64_t idx_start, std::int64_t idx_end, const std::string& outfile,
                          std::int64_t use_csvlogfiles, std::int64_t count_max) {
    Run run(state, ctx, testinterval, i_run, paramset, startbalance_usdt, coinlist, idx_start, idx_end, outfile,
            use_csvlogfiles, count_max);
    return run.go();
}

}  // namespace vt
