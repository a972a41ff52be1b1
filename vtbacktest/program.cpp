// The backtest program from its command line to its last file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/log/log.hpp"
#include "platform/text/console.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/parallel.hpp"
#include "vtbacktest/outputs.hpp"
#include "vthelper/common.hpp"

namespace vt {
namespace {

constexpr char kLogFile[] = "vtbacktest.log";

// The program's log file, "vtbacktest.log" in the working directory, appended to, records from
// warnings up (the loaded modules write there through their loggers); detached at the end. A log
// file that cannot be opened is a self-reported error with the reason and what to do.
class LogFile {
public:
    LogFile() : handler_(open()) {
        handler_->set_level(log::WARNING);
        log::get_logger().set_level(log::WARNING);
        log::add_handler(handler_);
    }
    ~LogFile() { log::remove_handler(handler_); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

private:
    static std::shared_ptr<log::FileHandler> open() {
        try {
            return std::make_shared<log::FileHandler>(kLogFile);
        } catch (const std::runtime_error& e) {
            btdetail::fail_after_pause(
                format("\nError - {}. The backtester appends its log to 'vtbacktest.log' in the folder it runs in: run "
                       "it in a folder you may write to, where 'vtbacktest.log' is missing or a file you may write.\n",
                       e.what()));
        }
    }

    std::shared_ptr<log::FileHandler> handler_;
};

// The number of worker threads for the parameter sets: VT_THREADS, or every hardware thread. A
// value that is no number of threads is a self-reported error.
std::int64_t worker_threads() {
    const char* vt_threads = std::getenv("VT_THREADS");
    const std::optional<std::int64_t> threads = btdetail::thread_count(vt_threads, std::thread::hardware_concurrency());
    if (!threads)
        btdetail::fail_after_pause(format("\nError - VT_THREADS is '{}': give the number of threads for the parameter "
                                          "sets, a whole number from 1 to {}, or leave it unset to use every "
                                          "hardware thread.\n",
                                          vt_threads, btdetail::kMaxThreads));
    return *threads;
}

// The files that the command line names, and the log, looked at before anything is read or
// written: a file that is missing, cannot be read or is no regular file (a FIFO would block the
// reading without a word, a device never end), a log that is a FIFO without a reader (its opening
// would wait for one) and a folder of the outputs that is missing or cannot be written would
// otherwise end the program only after every candle is loaded (and downloads are tried), or after
// a whole optimization has run, or never.
void check_named_files(const CommandLine& cl) {
    struct stat info {};
    // The configuration: one that is missing is told as the configuration is read.
    {
        std::string why;
        const int fd = open_regular_file(cl.BacktestConfig, &why);
        if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
            btdetail::fail_after_pause(format("\nError - couldn't read config file '{}': {}.\n", cl.BacktestConfig, why));
        if (fd >= 0) ::close(fd);
    }

    // The log, which is appended to: a FIFO that no process reads would keep its opening waiting.
    if (fifo_without_reader(kLogFile))
        btdetail::refuse_name_taken("the backtester appends its log to", kLogFile, "a FIFO (named pipe) that no process reads");

    if (cl.prgmode == "runinput") {
        const std::string& file = cl.paramsfile_out;
        std::string why;
        const int fd = open_regular_file(file, &why);
        if (fd < 0 && errno == ENOENT)
            btdetail::fail_after_pause(format("\nError - couldn't find parameter file '{}' (option -r).\n", file));
        if (fd < 0)
            btdetail::fail_after_pause(format("\nError - couldn't read parameter file '{}' (option -r): {}.\n", file, why));
        ::close(fd);
    }

    // The folder of the outputs (-dlo writes none).
    if (cl.flag_downloadonly) return;
    const std::filesystem::path parent = std::filesystem::path(cl.outfile).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    const char* from = cl.prgmode == "runinput" ? ", from the -r file" : cl.outfile != "vtbacktest" ? ", from -o" : "";
    const auto refuse_folder = [&](const std::string& what) {
        btdetail::fail_after_pause(format("\nError - the folder '{}' of the output files (base name '{}'{}) {}: "
                                          "create it first or give another base name.\n",
                                          folder, cl.outfile, from, what));
    };
    if (::stat(folder.c_str(), &info) != 0)
        refuse_folder(errno == ENOENT || errno == ENOTDIR ? "does not exist"
                                                          : format("cannot be looked at ({})", std::strerror(errno)));
    if (!S_ISDIR(info.st_mode)) refuse_folder(format("is {}, not a folder", file_kind(info.st_mode)));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        btdetail::fail_after_pause(format("\nError - cannot write into the folder '{}' of the output files (base name "
                                          "'{}'{}): {}. Give a base name in a folder you may write to.\n",
                                          folder, cl.outfile, from, std::strerror(errno)));
}

}  // namespace

int backtest_main(const std::vector<std::string>& argv) {
    try {
        BacktestRun run;  // seeds the pseudo-random source with 42
        run.starttime_all = current_clock().now();
        if (wants_usage(argv)) {
            console() << usage_text(argv[0]) << std::flush;
            return 0;
        }
        run.cl = parse_command_line(argv);
        check_named_files(run.cl);
        LogFile logfile;
        btdetail::print(format("\nBacktest for Veltrane {}\n\n", VTBotVersion));
        // What killed runs left behind goes first, so that nothing of it is taken for this run's files
        // (those of the candle files and caches once the pairs are known).
        for (const std::string& line : btdetail::remove_left_temporaries(run.cl.outfile)) btdetail::print(line);
        // Only the modes that run parameter sets start worker threads.
        if (!run.generateonly() && !run.cl.flag_downloadonly) run.threads = worker_threads();

        load_configuration(run);
        btdetail::check_output_names(run);
        if (!run.generateonly()) {
            prepare_candles(run);
            setup_strategy(run);
        }
        setup_optimizer(run);
        // Sets of -r: a file without any can give no result.
        if (run.runinput() && run.no_combinations == 0)
            btdetail::fail_after_pause(format("\nError - parameter file '{}' (option -r) holds no parameter set: there "
                                              "is nothing to run.\n",
                                              run.cl.paramsfile_out));
        run_test_intervals(run);
        return 0;
    } catch (const ProgramExit& e) {
        console().flush();
        return e.status();
    }
}

int vtbacktest_program(int argc, char** argv) {
    tune_allocator_for_workers();
    std::vector<std::string> args(argv, argv + argc);
    if (args.empty()) args.emplace_back("vtbacktest");
    try {
        return backtest_main(args);
    } catch (const std::bad_alloc&) {
        console() << btdetail::out_of_memory_text() << std::flush;
        return 1;
    } catch (...) {
        console().flush();
        std::cerr << "\nvtbacktest: " << log::describe(std::current_exception()) << std::endl;
        try {
            throw;
        } catch (const CommandLineError&) {
            return 2;
        } catch (...) {
            return 1;
        }
    }
}

}  // namespace vt
