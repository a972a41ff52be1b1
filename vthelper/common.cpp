#include "vthelper/common.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/text/numbers.hpp"
#include "vthelper/internal.hpp"

namespace vt {
namespace {
// Set from the main thread at start-up; atomic so a stray reader on another thread is no race.
std::atomic<int> dbg_module{0};

int to_level(std::int64_t value) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw std::out_of_range("debug level out of range");
    return static_cast<int>(value);
}
}  // namespace

void hlpr_setdebug(std::string_view debug) { dbg_module = to_level(parse_int(debug)); }

void hlpr_setdebug(std::int64_t debug) { dbg_module = to_level(debug); }

void hlpr_setdebug(double debug) {
    double cut = std::trunc(debug);
    if (!std::isfinite(cut) || cut < std::numeric_limits<int>::min() || cut > std::numeric_limits<int>::max())
        throw std::out_of_range("debug level out of range");
    dbg_module = static_cast<int>(cut);
}

int hlpr_getdebug() { return dbg_module.load(); }

namespace detail {
log::Logger& helper_logger() {
    static log::Logger& logger = log::get_logger("vthelper");
    return logger;
}
}  // namespace detail

}  // namespace vt
