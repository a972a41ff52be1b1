#pragma once
// Named loggers with levels; records go to the handlers of the root logger.
// File records read "2026-12-13 18:05:13,042  WARNING: text".
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vt::log {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

const char* level_name(int level);

struct Record {
    std::string logger;
    int level;
    double time;  // epoch seconds
    std::string message;
};

// "%(asctime)s  %(levelname)s: %(message)s"
std::string format_record(const Record& record);

class Handler {
public:
    virtual ~Handler() = default;
    virtual void emit(const Record& record) = 0;
    void set_level(int level) { level_ = level; }
    int level() const { return level_; }

private:
    std::atomic<int> level_{NOTSET};
};

// Appends formatted records to a file (created when missing), one flush per record. A file that
// cannot be opened throws std::runtime_error "cannot open log file '<path>': <reason>".
class FileHandler final : public Handler {
public:
    explicit FileHandler(const std::string& path);
    ~FileHandler() override;
    void emit(const Record& record) override;

private:
    std::mutex mutex_;
    std::FILE* file_;
};

// Keeps formatted records in memory (for tests and for reading back).
class MemoryHandler final : public Handler {
public:
    void emit(const Record& record) override;
    std::vector<std::string> lines() const;
    std::vector<Record> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void set_level(int level) { level_ = level; }
    int level() const { return level_; }
    // The logger's own level, or the root's when its own is NOTSET.
    int effective_level() const;
    bool enabled_for(int level) const { return level >= effective_level(); }

    void log(int level, std::string_view message);
    void debug(std::string_view m) { log(DEBUG, m); }
    void info(std::string_view m) { log(INFO, m); }
    void warning(std::string_view m) { log(WARNING, m); }
    void error(std::string_view m) { log(ERROR, m); }
    void critical(std::string_view m) { log(CRITICAL, m); }
    // ERROR record of `message` followed by the error's description on the next line.
    void exception(std::string_view message, std::exception_ptr error = std::current_exception());

private:
    std::string name_;
    std::atomic<int> level_{NOTSET};
};

// Keeps back the records that the loggers make on the calling thread, for the life of the object,
// instead of handing them to the handlers (the backtester keeps those of each run, to hand them
// on in the order of the runs). Captures nest; other threads are not touched.
class RecordCapture {
public:
    RecordCapture();
    ~RecordCapture();
    RecordCapture(const RecordCapture&) = delete;
    RecordCapture& operator=(const RecordCapture&) = delete;
    // The records kept so far, in the order they were made; the capture starts empty again.
    std::vector<Record> take();

private:
    friend class Logger;
    std::vector<Record> records_;
    RecordCapture* previous_;
};

// Hands a record to every handler whose level it reaches, as a logger does with the records it
// makes.
void dispatch(const Record& record);

// The logger of a name; the empty name is the root logger (level WARNING until configured). A
// logger lives as long as the program: a reference to it may be kept.
Logger& get_logger(std::string_view name = {});

void add_handler(std::shared_ptr<Handler> handler);
void remove_handler(const std::shared_ptr<Handler>& handler);
void remove_all_handlers();

// Secrets that no record may show (API keys, the bot token): before the handlers see a record,
// every occurrence of a secret in its message is replaced by "***". Texts shorter than 4
// characters are not taken, since they would hide ordinary words. Process-wide and thread-safe.
void add_secret(std::string_view secret);
void clear_secrets();
// The text with every secret replaced by "***" (longer secrets first), as records show it.
std::string mask_secrets(std::string_view text);

// Root level and a file handler appending to `path`, as a program configures its log once.
void basic_config(const std::string& path, int level);

// Text of an exception in flight or stored, for log lines: "Type: message" where known.
std::string describe(std::exception_ptr error);

}  // namespace vt::log
