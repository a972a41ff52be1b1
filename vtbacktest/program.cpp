// The backtest program from its command line to its last file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/log/log.hpp"
#include "platform/text/console.hpp"
#include "platform/text/format.hpp"
#include "vtbacktest/driver.hpp"
#include "vtbacktest/driver_internal.hpp"
#include "vtbacktest/internal.hpp"
#include "vtbacktest/memory.hpp"
#include "vtbacktest/parallel.hpp"
#include "vthelper/common.hpp"

namespace vt {
namespace {

// The program's log file, "vtbacktest.log" in the working directory, appended to, records from
// warnings up (the loaded modules write there through their loggers); detached at the end.
class LogFile {
public:
    LogFile() : handler_(std::make_shared<log::FileHandler>("vtbacktest.log")) {
        handler_->set_level(log::WARNING);
        log::get_logger().set_level(log::WARNING);
        log::add_handler(handler_);
    }
    ~LogFile() { log::remove_handler(handler_); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

private:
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

// The parameter file of -r, looked at before the configuration and the candles are: a file that
// is missing or cannot be read would otherwise end the program only after every candle is loaded
// (and downloads are tried).
void check_parameter_file(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            btdetail::fail_after_pause(format("\nError - couldn't find parameter file '{}' (option -r).\n", file));
        btdetail::fail_after_pause(
            format("\nError - couldn't read parameter file '{}' (option -r): {}.\n", file, std::strerror(error)));
    }
    struct stat info {};
    const bool directory = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    ::close(fd);
    if (directory)
        btdetail::fail_after_pause(format(
            "\nError - couldn't read parameter file '{}' (option -r): it is a directory, not a file.\n", file));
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
        LogFile logfile;
        btdetail::print(format("\nBacktest for Veltrane {}\n\n", VTBotVersion));
        if (run.runinput()) check_parameter_file(run.cl.paramsfile_out);
        // Only the modes that run parameter sets start worker threads.
        if (!run.generateonly() && !run.cl.flag_downloadonly) run.threads = worker_threads();

        load_configuration(run);
        if (!run.generateonly()) {
            prepare_candles(run);
            setup_strategy(run);
        }
        setup_optimizer(run);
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
