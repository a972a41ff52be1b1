/*
 * A thread_local pointer holds each thread's bound stream, and console() falls back to std::cout
 * when it is null. Each redirect restores the pointer it replaced, so nested redirects must end
 * innermost first.
 */
#include "platform/text/console.hpp"

#include <iostream>

namespace vt {
namespace {
thread_local std::ostream* bound = nullptr;
}  // namespace

std::ostream& console() { return bound ? *bound : std::cout; }

void console_line(std::string_view line) { console() << line << '\n' << std::flush; }

ConsoleRedirect::ConsoleRedirect(std::ostream& to) : previous_(bound) { bound = &to; }

ConsoleRedirect::~ConsoleRedirect() { bound = previous_; }

}  // namespace vt
