#pragma once
// The signals that ask a program to end (SIGHUP, SIGINT, SIGQUIT, SIGTERM) held while something
// must not be cut short: a file that is being saved (until it is complete under its name or its
// temporary file is removed), or the runs of an optimization (until they have ended at their next
// step and removed their files).
//
// While a hold is in place these signals are only noted (the handler sets an atomic flag; a
// signal ignored before stays ignored). When the outermost hold of the process ends, the former
// actions come back and a noted signal is raised again, so that the program then ends as the
// signal would have ended it, only later. Holds nest, also on several threads: only the
// outermost one changes the actions and raises.
#include <atomic>

namespace vt {

class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

    // The signal noted since the outermost hold began (0: none); what a run looks at to stop.
    static const std::atomic<int>& noted() noexcept;
};

// The name of a signal the holds note ("SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM"); "a signal" for
// any other.
const char* held_signal_name(int signum) noexcept;

}  // namespace vt
