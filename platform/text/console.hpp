#pragma once
// The console of the programs: standard output, or, for the thread that binds one, a stream of
// its own. The backtester binds a buffer to each worker thread for the length of one run, so
// that the run's lines can be printed later in the order of the runs.
#include <ostream>
#include <string_view>

namespace vt {

// The console stream of the calling thread: the stream bound by the innermost ConsoleRedirect of
// this thread, else std::cout.
std::ostream& console();

// Writes `line` and a line end to the console of the calling thread and flushes it.
void console_line(std::string_view line);

// Binds `to` as the console of the calling thread for the life of the object; the binding before
// it comes back at the end. Other threads keep their own console.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::ostream& to);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

private:
    std::ostream* previous_;
};

}  // namespace vt
