#include "vtbot/botmain.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include "platform/clock/clock.hpp"
#include "platform/core/exit.hpp"
#include "platform/ini/ini.hpp"
#include "platform/log/log.hpp"
#include "platform/text/files.hpp"
#include "platform/text/format.hpp"
#include "platform/text/numbers.hpp"
#include "vtbot/botmodule.hpp"
#include "vtbot/configcheck.hpp"
#include "vtbot/configkeys.hpp"
#include "vtbot/vtbot.hpp"
#include "vthelper/vthelper.hpp"

namespace vt {

using botmodule::print;

namespace {

// Names of the platform loggers whose levels the bot sets.
constexpr char kHttpLoggerName[] = "vthttp";
constexpr char kTelegramClientLoggerName[] = "vttgclient";

const std::string kHyphens(65, '-');

// Whether something has that name (links followed); a name that cannot be looked at (a folder on
// its way that this user may not enter, a loop of links) counts as there, for the look at the
// file to tell why it cannot be used.
bool path_exists(const std::string& name) {
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The keys whose placeholders the secrets file replaced, and their values (never to be shown).
struct Substituted {
    SecretKeys keys;
    std::vector<std::string> values;
};
Substituted substituted(const IniData& before, const IniData& after) {
    Substituted out;
    for (const auto& [section, entries] : after) {
        auto old_section = before.find(section);
        if (old_section == before.end()) continue;
        for (const auto& [key, value] : entries) {
            auto old = old_section->second.find(key);
            if (old == old_section->second.end() || old->second == value) continue;
            out.keys.insert({section, key});
            if (!value.empty()) out.values.push_back(value);
        }
    }
    return out;
}

// The three lines that describe a caught error: its kind, its text and where it was caught.
// Values from the secrets file never show: an error that quotes one (a malformed chat id, say)
// still names its key, with "***" for the value.
void print_error_lines(std::exception_ptr error, const char* where, const std::vector<std::string>& secrets = {}) {
    botmodule::ErrorInfo info = botmodule::describe_error(error);
    for (const std::string& secret : secrets)
        for (std::size_t pos = info.text.find(secret); pos != std::string::npos; pos = info.text.find(secret, pos + 3))
            info.text.replace(pos, secret.size(), "***");
    print(format("Error type: {}", info.kind));
    print(format("Error value: {}", info.text));
    print(format("Error trace: caught in {}", where));
}

const std::string& section_value(const IniData& config, const BotKey& key) { return VTBot::cfg(config, key); }

// The log file of the process, kept until main ends.
class LogFileSetup {
public:
    void open(const std::string& path) {
        handler_ = std::make_shared<log::FileHandler>(path);
        log::get_logger().set_level(log::DEBUG);
        log::add_handler(handler_);
    }
    ~LogFileSetup() {
        if (handler_) log::remove_handler(handler_);
    }

private:
    std::shared_ptr<log::FileHandler> handler_;
};

// Releases the bot object (the destructor stops a Telegram bridge that is still running) and
// the module's reference to it.
struct BotHolder {
    std::unique_ptr<VTBot> bot;
    ~BotHolder() {
        botmodule::vtbot = nullptr;
        bot.reset();
    }
};

// The start of main until main ends (see botmodule::begin_start).
struct StartScope {
    StartScope() { botmodule::begin_start(); }
    ~StartScope() { botmodule::finish_start(); }
    StartScope(const StartScope&) = delete;
    StartScope& operator=(const StartScope&) = delete;
};

// A wait of the start's error reports; a signal during it only cuts it short.
void pause_before_exit(Clock& clock, double seconds) {
    try {
        clock.sleep(seconds);
    } catch (const UserInterrupt&) {
    }
}

const char kDidNotStart[] =
    "\nThe bot did not start: nothing was sent to the exchange or to Telegram, and no database file was made.";

// Ends the start for a file that it names and cannot take: the line names the file and what it
// is, at once and without a wait.
[[noreturn]] void refuse_named_file(const std::string& error) {
    print("\nError - " + error);
    botmodule::logger().error(error);
    print(kDidNotStart);
    botmodule::flush();
    throw ProgramExit(1, "a file of the start cannot be read");
}

// A file that the bot names and uses: read whole (the configuration, the secrets), or kept (the
// log and the equity file appended to and read back, the database read and written), made where
// it is missing. The log and the equity file may be the null device, where the user discards
// them.
struct StartFile {
    const char* what;        // "read config file"
    const char* key;         // the key that names it, "[common] botlog"; none for -c and the secrets
    FileUse use;
    const char* reads_back;  // why it must be a file where something else stands at its name
};
constexpr StartFile kConfigFile{"read config file", nullptr, FileUse::read, nullptr};
constexpr StartFile kSecretsFile{"read secrets file", nullptr, FileUse::read, nullptr};
constexpr StartFile kLogFile{"write log file", "[common] botlog", FileUse::keep_or_discard,
                             "the bot reads its log back (/showlog)"};
constexpr StartFile kEquityFile{"write equity file", "[common] equity_csv", FileUse::keep_or_discard,
                                "the bot reads its equity file back (/history)"};
constexpr StartFile kDatabaseFile{"open database file", "[database] dbfile", FileUse::keep, nullptr};

// The one line that refuses the file at `path`, naming it and what keeps it from its use: a FIFO
// would block the reading until some process writes to it (or the appending until one reads
// it), a device such as /dev/zero never end, a folder hold no text, a link lead where the file
// cannot be made; none where it serves.
std::optional<std::string> file_fault(const StartFile& file, const std::string& path) {
    std::optional<std::string> why = file_unusable(path, file.use);
    if (!why) return std::nullopt;
    if (file.reads_back && not_a_regular_file(path)) *why += std::string(": ") + file.reads_back;
    if (file.key) return format("cannot {} '{}' ({}): {}!", file.what, path, file.key, *why);
    return format("cannot {} '{}': {}!", file.what, path, *why);
}

void refuse_unusable(const StartFile& file, const std::string& path) {
    if (std::optional<std::string> fault = file_fault(file, path)) refuse_named_file(*fault);
}

// Ends the start when the configuration holds faults: each is printed (and logged) with the
// file's name, before anything is sent or stored. The errors of the secrets and of the files
// that the configuration names name their own files.
void refuse_faulty_configuration(const std::string& botconfig, const std::vector<std::string>& errors,
                                 const std::vector<std::string>& faults) {
    if (errors.empty() && faults.empty()) return;
    log::Logger& logger = botmodule::logger();
    print("");
    for (const std::string& error : errors) {
        print("Error - " + error);
        logger.error(error);
    }
    for (const std::string& fault : faults) {
        const std::string line = format("Error in config '{}' - {}", botconfig, fault);
        print(line);
        logger.error(line);
    }
    print(kDidNotStart);
    botmodule::flush();
    throw ProgramExit(1, "configuration error");
}

void warn(const std::string& warning) {
    print("Warning - " + warning);
    botmodule::logger().warning(warning);
}

}  // namespace

void set_loggers() {
    log::get_logger(kHttpLoggerName).set_level(log::WARNING);
    log::get_logger(kTelegramClientLoggerName).set_level(log::INFO);
}

int bot_main(const std::vector<std::string>& sysargv) {
    using botmodule::exitcode;
    log::Logger& logger = botmodule::logger();
    // SIGINT and SIGTERM end the start from here on; the start's sleeps look for them.
    StartScope start;
    Clock& clock = current_clock();

    // 1. Command line: every entry after the first "-c" that is not "-c" names the file.
    botmodule::BotConfig = vt::BotConfig;
    bool argmode = false;
    for (const std::string& arg : sysargv) {
        if (arg == "-c")
            argmode = true;
        else if (argmode)
            botmodule::BotConfig = arg;
    }
    const std::string& botconfig = botmodule::BotConfig;

    // 2. Existence test.
    if (!path_exists(botconfig)) {
        print(format("\nError - could not find config file '{}'!", botconfig));
        botmodule::flush();
        pause_before_exit(clock, 5);
        throw ProgramExit(2, "configuration file missing");
    }

    // 3.
    botmodule::vtbot = nullptr;
    exitcode = 1;

    LogFileSetup logfile;
    // The configuration that the bot receives and keeps; it outlives the bot object.
    auto config = std::make_shared<IniData>();
    Substituted secrets;
    std::vector<std::string> secret_errors;
    BotHolder holder;

    try {
        // 4. Configuration step.
        refuse_unusable(kConfigFile, botconfig);
        try {
            *config = read_ini_file(botconfig);
            botmodule::check_startup_interrupt();
            IniData myconfig = *config;
            const std::string& botlog = section_value(*config, botkey("common", "botlog"));
            refuse_unusable(kLogFile, botlog);
            logfile.open(botlog);
            set_loggers();
            botmodule::check_startup_interrupt();
            const IniSection& common = config->at("common");
            auto use_it = common.find("use_secrets");
            // A use_secrets that is no whole number reads no secrets file: the check below tells it.
            if (use_it != common.end() && read_int(use_it->second) == 1) {
                std::string secrets_configfile = section_value(myconfig, botkey("common", "file_secrets"));
                if (!path_exists(secrets_configfile)) {
                    print(format("\nError - could not find secrets file '{}'!", secrets_configfile));
                    print(format("Copy vtbot-secrets.ini.sample (in the bot's checkout) to '{}', the name that [common] "
                                 "file_secrets gives, put your secrets in it and keep it to yourself (chmod 600).",
                                 secrets_configfile));
                    botmodule::flush();
                    pause_before_exit(clock, 5);
                    botmodule::check_startup_interrupt();
                    throw ProgramExit(exitcode, "secrets file missing");
                }
                refuse_unusable(kSecretsFile, secrets_configfile);
                if (std::optional<std::string> warning = secrets_mode_warning(secrets_configfile)) warn(*warning);
                IniData mysecretconfig = read_ini_file(secrets_configfile);
                std::vector<MissingSecret> missing;
                cfg_mergesecrets(myconfig, mysecretconfig, missing);
                SecretsReport report = missing_secrets_report(missing, *config, botconfig, secrets_configfile);
                secrets = substituted(*config, myconfig);
                *config = std::move(myconfig);
                for (const std::string& warning : report.warnings) warn(warning);
                secret_errors = std::move(report.errors);
                botmodule::check_startup_interrupt();
            }
        } catch (const ProgramExit&) {
            throw;
        } catch (const UserInterrupt&) {
            throw;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            botmodule::check_startup_interrupt();
            print_error_lines(error, "the configuration step", secrets.values);
            print(format("\nError in config '{}' - check syntax (commas, brackets, ...!) ...", botconfig));
            botmodule::flush();
            clock.sleep(5);
            throw ProgramExit(exitcode, "configuration error");
        }

        // Every key that the start and the run read is judged before the first request and
        // before the database file is made; a key that nothing reads is told, and the start goes on.
        // So are the files that the bot makes or opens later: the database and the equity file.
        BotConfigReport report = bot_config_check(*config, secrets.keys, botconfig);
        for (const std::string& warning : report.warnings) warn(warning);
        std::vector<std::string> errors = std::move(secret_errors);
        for (const auto& [file, key] : {std::pair{&kDatabaseFile, botkey("database", "dbfile")},
                                        std::pair{&kEquityFile, botkey("common", "equity_csv")}}) {
            if (!VTBot::cfg_has(*config, key) || VTBot::cfg(*config, key).empty()) continue;  // a fault of the check
            if (std::optional<std::string> fault = file_fault(*file, VTBot::cfg(*config, key)))
                errors.push_back(std::move(*fault));
        }
        refuse_faulty_configuration(botconfig, errors, report.faults);
        // A placeholder is never sent: the price service's key that no secret replaced is no key.
        for (const auto& [section, key] : report.emptied) VTBot::cfg(*config, section, key).clear();
        botmodule::check_startup_interrupt();

        // 5. Construction step.
        try {
            auto bot = std::make_unique<VTBot>(*config, botconfig);
            botmodule::check_startup_interrupt();
            holder.bot = std::move(bot);
            botmodule::vtbot = holder.bot.get();
        } catch (const UserInterrupt&) {
            throw;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A failure that a signal caused (a request given up) is the signal's end.
            botmodule::check_startup_interrupt();
            print_error_lines(error, "the construction of the bot", secrets.values);
            print("\nError while initializing the bot ...");
            botmodule::flush();
            clock.sleep(5);
            throw ProgramExit(exitcode, "bot initialisation failed");
        }

        // 6. Run loop.
        std::optional<State> state;
        while (state != State::STOPPED) state = holder.bot->worker();
    } catch (const UserInterrupt&) {
        const int signum = botmodule::start_stop_signal();
        if (signum != 0) {
            print(format("\nCaught {} during the start, ending the bot ...", botmodule::signal_name(signum)));
            botmodule::flush();
        }
        logger.info(format("{} received, aborting ...", botmodule::signal_name(signum != 0 ? signum : SIGINT)));
    } catch (...) {
        botmodule::log_exception(logger, "Fatal exception!", std::current_exception());
    }

    // 7. Closing step.
    if (holder.bot) holder.bot->clean();

    // 8. Closing lines.
    print(kHyphens);
    logger.info(kHyphens);
    std::string closing;
    if (exitcode == 0)
        closing = "bot shutdown ...";
    else if (exitcode == 99)
        closing = "bot restart ...";
    else
        closing = format("bot shutdown because of errors (exit code {}) ...", exitcode);
    print(closing);
    logger.info(closing);
    print(kHyphens + "\n\n");
    logger.info(kHyphens);
    print(format("Ending main(): exitcode = {}", exitcode));
    botmodule::flush();

    // 9.
    return exitcode;
}

int vtbot_program(int argc, char** argv) {
    // Every console line reaches a pipe or a file (a supervisor's log) as soon as it is written,
    // also when the process is then ended by a signal it does not handle.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    int status;
    try {
        status = bot_main(args);
    } catch (const ProgramExit& e) {
        botmodule::flush();
        return e.status();
    } catch (...) {
        // An error of main's closing steps.
        botmodule::ErrorInfo info = botmodule::describe_error(std::current_exception());
        print(format("\nError while ending the bot: {}: {}", info.kind, info.text));
        status = botmodule::exitcode != 0 && botmodule::exitcode != 99 ? botmodule::exitcode : 1;
    }
    botmodule::exitcode = status;
    print(format("Last exit before OS: exitcode = {}", status));
    botmodule::flush();
    return status;
}

}  // namespace vt
