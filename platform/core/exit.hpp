#pragma once
// Program-end requests. They are not std::exception, so a handler that catches
// ordinary errors lets them pass up to main, which turns them into the exit status.
#include <string>
#include <utility>

namespace vt {

// Ends the program with `status` once it unwinds to main.
class ProgramExit {
public:
    explicit ProgramExit(int status, std::string reason = {}) : status_(status), reason_(std::move(reason)) {}
    int status() const noexcept { return status_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    int status_;
    std::string reason_;
};

// The user interrupted a wait (SIGINT).
class UserInterrupt {
public:
    UserInterrupt() = default;
};

}  // namespace vt
