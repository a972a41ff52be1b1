/*
 * Logging with named loggers kept in a registry for the life of the process. Each record is first
 * masked against the registered secret texts. It is then either held by the thread's innermost
 * RecordCapture or handed to every registered handler whose level it reaches. Handlers are copied
 * under the registry lock and called without it. Secrets are shared under a shared mutex with a
 * generation counter, so each thread re-copies them only after a change. A logger with level
 * NOTSET takes the root logger's level, and the root's own NOTSET counts as WARNING.
 */
#include "platform/log/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "platform/thread/threadowned.hpp"

namespace vt::log {
namespace {

struct Registry {
    std::mutex mutex;
    // std::less<> lets find() take a string_view without building a string.
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    // Held by shared_ptr, so a copy taken for dispatching keeps a handler alive even if it is
    // removed meanwhile.
    std::vector<std::shared_ptr<Handler>> handlers;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: loggers outlive static objects
    return *r;
}

struct Secrets {
    std::shared_mutex mutex;
    // Longest first, so a secret that contains a shorter one is masked whole. With "abcd" and
    // "abcdef", masking "abcd" first would leave "***ef".
    std::vector<std::string> texts;  // longest first
    // Changed (under the mutex) with every change of `texts`: a thread that masks a record
    // compares it with that of its own copy of the texts, and takes a new copy only when it
    // differs, so that records made side by side on many threads need no common lock.
    std::atomic<std::uint64_t> generation{0};
};

Secrets& secrets() {
    static Secrets* s = new Secrets();  // never destroyed, like the registry
    return *s;
}

// The innermost RecordCapture of this thread; each one remembers the one it replaced.
thread_local RecordCapture* capture = nullptr;

double wall_time() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Any other number gives "Level", and format_record then adds the number itself.
const char* level_name(int level) {
    switch (level) {
        case DEBUG: return "DEBUG";
        case INFO: return "INFO";
        case WARNING: return "WARNING";
        case ERROR: return "ERROR";
        case CRITICAL: return "CRITICAL";
        case NOTSET: return "NOTSET";
        default: return "Level";
    }
}

std::string format_record(const Record& record) {
    std::time_t secs = static_cast<std::time_t>(record.time);
    // For a time of 1700000000.1234, secs is 1700000000 and millis is 123. The clamps keep the
    // value within three digits.
    int millis = static_cast<int>((record.time - static_cast<double>(secs)) * 1000.0);
    if (millis < 0) millis = 0;
    if (millis > 999) millis = 999;
    std::tm tm{};
    // localtime_r fills the caller's own tm, so threads formatting at once do not share a buffer.
    localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", millis);
    std::string out = stamp;
    out += ms;
    out += "  ";
    const char* name = level_name(record.level);
    out += name;
    if (std::string_view(name) == "Level") out += " " + std::to_string(record.level);
    out += ": ";
    out += record.message;
    return out;
}

namespace {

// The log file opened for appending (made where missing). Opened so that nothing can make the
// opening wait: a FIFO that no process reads is an error, where a plain opening would wait for a
// reader without end.
std::FILE* open_for_appending(const std::string& path) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO instead of waiting.
    // O_CLOEXEC keeps the descriptor out of executed programs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        throw std::runtime_error("cannot open log file '" + path + "': " +
                                 (error == ENXIO ? std::string("it is a FIFO (named pipe) that no process reads")
                                                 : std::string(std::strerror(error))));
    }
    // Written as any file is, each line waiting for its room.
    const int flags = ::fcntl(fd, F_GETFL);
    // If fcntl or fdopen fails, errno still holds that call's error for the message below. After a
    // successful fdopen, the FILE owns the descriptor.
    std::FILE* file = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ? nullptr : ::fdopen(fd, "a");
    if (!file) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error("cannot open log file '" + path + "': " + std::strerror(error));
    }
    return file;
}

}  // namespace

FileHandler::FileHandler(const std::string& path) : file_(open_for_appending(path)) {}

FileHandler::~FileHandler() {
    if (file_) std::fclose(file_);
}

// The line is formatted outside the lock. Writing and flushing happen under it, so lines from
// different threads never mix, and each record reaches the file at once.
void FileHandler::emit(const Record& record) {
    std::string line = format_record(record);
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

void MemoryHandler::emit(const Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<std::string> MemoryHandler::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // A short "LEVEL: message" form without the time stamp.
    for (const auto& r : records_) out.push_back(std::string(level_name(r.level)) + ": " + r.message);
    return out;
}

std::vector<Record> MemoryHandler::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void MemoryHandler::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

int Logger::effective_level() const {
    // NOTSET means the level comes from the root logger.
    int own = level_;
    if (own != NOTSET) return own;
    // The root logger lives as long as the process: looked up once, not at every record.
    static Logger& root = get_logger();
    // A root logger left at NOTSET counts as WARNING.
    if (&root == this) return WARNING;
    return root.effective_level();
}

void Logger::log(int level, std::string_view message) {
    // Checked first, so a record below the level is neither time-stamped nor masked.
    if (!enabled_for(level)) return;
    Record record{name_, level, wall_time(), mask_secrets(message)};
    // A capture on this thread takes the record instead of the handlers.
    if (capture)
        capture->records_.push_back(std::move(record));
    else
        dispatch(record);
}

void dispatch(const Record& record) {
    // Handlers are copied under the lock and called without it. A handler's emit can therefore
    // log, or add and remove handlers, without deadlocking on the registry mutex.
    std::vector<std::shared_ptr<Handler>> handlers;
    {
        std::lock_guard lock(registry().mutex);
        handlers = registry().handlers;
    }
    for (const auto& h : handlers)
        if (record.level >= h->level()) h->emit(record);
}

// Captures nest per thread. They must end in reverse order of creation, or `capture` would point
// at one already destroyed.
RecordCapture::RecordCapture() : previous_(capture) { capture = this; }

RecordCapture::~RecordCapture() { capture = previous_; }

// Returns the captured records and leaves the capture empty.
std::vector<Record> RecordCapture::take() { return std::exchange(records_, {}); }

void Logger::exception(std::string_view message, std::exception_ptr error) {
    std::string text(message);
    // The description is added only for a non-null error. The text then goes through log, so it is
    // masked like any record.
    if (error) text += "\n" + describe(error);
    log(ERROR, text);
}

Logger& get_logger(std::string_view name) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    // Loggers are created on first request and never erased, so the returned references stay
    // valid.
    if (it == r.loggers.end()) it = r.loggers.emplace(std::string(name), std::make_unique<Logger>(std::string(name))).first;
    return *it->second;
}

void add_handler(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(registry().mutex);
    registry().handlers.push_back(std::move(handler));
}

void remove_handler(const std::shared_ptr<Handler>& handler) {
    std::lock_guard lock(registry().mutex);
    auto& hs = registry().handlers;
    // Removes every entry pointing at this handler; other handlers keep their order.
    std::erase(hs, handler);
}

void remove_all_handlers() {
    std::lock_guard lock(registry().mutex);
    registry().handlers.clear();
}

void add_secret(std::string_view secret) {
    // Texts shorter than 4 characters are ignored, and so are never masked. A text already present
    // is not added twice.
    if (secret.size() < 4) return;
    Secrets& s = secrets();
    std::unique_lock lock(s.mutex);
    if (std::find(s.texts.begin(), s.texts.end(), secret) != s.texts.end()) return;
    s.texts.emplace_back(secret);
    // Stable, so texts of equal length keep the order in which they were added.
    std::stable_sort(s.texts.begin(), s.texts.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    // Raised under the lock. Its release order pairs with the acquire load in mask_secrets.
    s.generation.fetch_add(1, std::memory_order_release);
}

void clear_secrets() {
    Secrets& s = secrets();
    std::unique_lock lock(s.mutex);
    s.texts.clear();
    s.generation.fetch_add(1, std::memory_order_release);
}

std::string mask_secrets(std::string_view text) {
    struct Copy {
        std::uint64_t generation = 0;
        std::vector<std::string> texts;
    };
    Copy& copy = thread_owned<Copy>();
    Secrets& s = secrets();
    // If nothing changed, only one atomic load is needed and no lock is taken.
    if (copy.generation != s.generation.load(std::memory_order_acquire)) {
        std::shared_lock lock(s.mutex);
        copy.texts = s.texts;
        // Read under the shared lock. Writers change texts and generation together under the
        // unique lock, so the copy and its number match.
        copy.generation = s.generation.load(std::memory_order_relaxed);
    }
    std::string out(text);
    for (const std::string& secret : copy.texts) {
        // Searching resumes right after the inserted "***". With secret "abcd", "abcdabcd" becomes
        // "***abcd" and then "******".
        for (std::size_t pos = out.find(secret); pos != std::string::npos; pos = out.find(secret, pos + 3))
            out.replace(pos, secret.size(), "***");
    }
    return out;
}

void basic_config(const std::string& path, int level) {
    // The file is opened before the level is set, so a failed opening throws without changing
    // anything.
    auto handler = std::make_shared<FileHandler>(path);
    get_logger().set_level(level);
    add_handler(std::move(handler));
}

std::string describe(std::exception_ptr error) {
    // A null pointer gives a fixed text instead of an exception.
    if (!error) return "NoneType: None";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // A std::exception gives its what() text; anything else gives a fixed text.
        return std::string("Error: ") + e.what();
    } catch (...) {
        return "Error: unknown exception";
    }
}

}  // namespace vt::log
