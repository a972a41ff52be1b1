#pragma once
// Module-wide vocabulary of the helper library: version and file-name constants, the module
// debug level, the bot and order states and the system's own exception classes.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// Version and file-name constants.
inline constexpr char VTBotVersion[] = "V0.8.0";
inline constexpr char VTBotVersion_long[] = "Veltrane 08";
inline constexpr char BotConfig[] = "vtbot.ini";
inline constexpr char BacktestConfig[] = "vtbacktest.ini";
// Upper bound (seconds) of the random delay after a candle boundary.
inline constexpr int VTRandomWaitTime = 60;

// Bot and order states. A type of its own: members compare only with members.
enum class State : int {
    APIERROR = -5,
    COINNOTALLOWED = -4,
    BALANCETOLOW = -3,
    NOTHING = 0,
    STOPPED = 1,
    RUNNING = 2,
    ENOUGHCOINS = 5,
    ORDERFILLED = 6,
    ORDERPARTIALLY = 7,
    ORDEROPEN = 8,
    COINALLOWED = 9,
};

// Debug level of this library (0 until set). Separate from the levels of other modules.
// A text is read as a decimal whole number (blanks around and a sign allowed); anything else
// throws vt::ParseError and leaves the level unchanged. A double is cut toward zero.
void hlpr_setdebug(std::string_view debug);
inline void hlpr_setdebug(const std::string& debug) { hlpr_setdebug(std::string_view(debug)); }
inline void hlpr_setdebug(const char* debug) { hlpr_setdebug(std::string_view(debug)); }
void hlpr_setdebug(std::int64_t debug);
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t>)
void hlpr_setdebug(T debug) { hlpr_setdebug(static_cast<std::int64_t>(debug)); }
void hlpr_setdebug(double debug);
int hlpr_getdebug();

// Root of the system's own exceptions. Deliberately not a std::exception: a handler that
// catches ordinary errors (catch (const std::exception&)) lets these pass; only catch (...)
// or a handler naming them stops them.
class SystemException {
public:
    SystemException() = default;
    explicit SystemException(std::string message) : message_(std::move(message)) {}
    virtual ~SystemException() = default;

    // The message, or the empty text when the exception carries none.
    const char* what() const noexcept { return message_ ? message_->c_str() : ""; }
    bool has_message() const noexcept { return message_.has_value(); }
    // Name of the class, for reports ("OperationalException").
    virtual const char* name() const noexcept { return "SystemException"; }

private:
    std::optional<std::string> message_;
};

// A precondition the caller assumed is not met (e.g. too little money on the account).
class DependencyException : public SystemException {
public:
    using SystemException::SystemException;
    const char* name() const noexcept override { return "DependencyException"; }
};

// An error that needs a person to intervene (e.g. an unsupported exchange id).
class OperationalException : public SystemException {
public:
    using SystemException::SystemException;
    const char* name() const noexcept override { return "OperationalException"; }
};

// A network problem that usually passes after a while.
class NetworkException : public SystemException {
public:
    using SystemException::SystemException;
    const char* name() const noexcept override { return "NetworkException"; }
};

// Candle data whose candle period differs from the one asked for.
class DiffPeriodsException : public SystemException {
public:
    using SystemException::SystemException;
    const char* name() const noexcept override { return "DiffPeriodsException"; }
};

}  // namespace vt
