/*
 * Reads whole numbers and decimals strictly from text, and does floor division and remainder. One
 * digit scan in read_int_into serves two callers: parse_int turns its outcome into a ParseError,
 * and read_int turns any failure into none. read_double checks the whole shape of the text before
 * strtod converts it, and parse_double throws where it gives none. Both scans first drop the
 * blanks around the text with strip.
 */
#include "platform/text/numbers.hpp"

#include "platform/text/strings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vt {

namespace {

// Kept as three outcomes so that parse_int can report a text too long for 64 bits apart from one
// that is no number at all.
enum class IntReading { ok, invalid, out_of_range };

IntReading read_int_into(std::string_view text, std::int64_t& out) {
    std::string_view digits = strip(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return IntReading::invalid;
    std::uint64_t value = 0;
    // The negative side reaches one further, to 2^63, so "-9223372036854775808" is accepted while
    // the same digits without a minus sign are refused.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (std::size_t i = 0; i < digits.size(); ++i) {
        char c = digits[i];
        if (c < '0' || c > '9') return IntReading::invalid;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // This stops before value * 10 + d passes the limit, and the check itself cannot overflow.
        // For "9223372036854775808" the last step has value 922337203685477580 and d 8, and (limit
        // - 8) / 10 is 922337203685477579, so the text is out of range.
        if (value > (limit - d) / 10) return IntReading::out_of_range;
        value = value * 10 + d;
    }
    // 2^63 has no positive int64 to negate, so the lowest value is stored directly.
    if (negative) out = value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    else out = static_cast<std::int64_t>(value);
    return IntReading::ok;
}

}  // namespace

std::int64_t parse_int(std::string_view text) {
    std::int64_t value = 0;
    switch (read_int_into(text, value)) {
        case IntReading::ok: return value;
        case IntReading::invalid: throw ParseError("invalid whole number: '" + std::string(text) + "'");
        case IntReading::out_of_range: break;
    }
    throw ParseError("whole number out of range: '" + std::string(text) + "'");
}

std::optional<std::int64_t> read_int(std::string_view text) {
    std::int64_t value = 0;
    if (read_int_into(text, value) != IntReading::ok) return std::nullopt;
    return value;
}

std::optional<double> read_double(std::string_view text) {
    std::string_view mag = strip(text);
    const std::string_view s = mag;
    bool negative = false;
    if (!mag.empty() && (mag.front() == '+' || mag.front() == '-')) {
        negative = mag.front() == '-';
        mag.remove_prefix(1);
    }
    // Only "nan", "inf" and "infinity" are words: a longer text need not be lowered.
    const std::string word = mag.size() <= 8 ? to_lower(mag) : std::string();
    if (word == "nan") return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // digits [. digits] [e [sign] digits], at least one digit in the mantissa
    std::size_t i = 0, n = mag.size(), mantissa_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(mag[i]))) ++i, ++mantissa_digits;
    if (i < n && mag[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(mag[i]))) ++i, ++mantissa_digits;
    }
    // A lone "." or "e5" has no mantissa digit and is refused. An exponent mark needs at least one
    // digit after its optional sign, so "1e" and "1e+" are refused too.
    bool ok = mantissa_digits > 0;
    if (ok && i < n && (mag[i] == 'e' || mag[i] == 'E')) {
        ++i;
        if (i < n && (mag[i] == '+' || mag[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(mag[i]))) ++i, ++exp_digits;
        ok = exp_digits > 0;
    }
    // i != n refuses anything left over, such as "1.5x", "0x10" or a blank inside the text.
    if (!ok || i != n) return std::nullopt;
    // strtod reads the stripped text with its sign, from a copy that ends in a terminating null,
    // which a view does not give.
    const std::string body(s);
    return std::strtod(body.c_str(), nullptr);  // overflow gives inf, underflow 0, as wanted
}

double parse_double(std::string_view text) {
    const std::optional<double> value = read_double(text);
    if (!value) throw ParseError("invalid decimal: '" + std::string(text) + "'");
    return *value;
}

std::int64_t floordiv(std::int64_t a, std::int64_t b) {
    if (b == 0) throw std::domain_error("integer division by zero");
    // This is the one quotient an int64 cannot hold.
    if (b == -1 && a == std::numeric_limits<std::int64_t>::min())
        throw std::overflow_error("integer division result out of range");
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so when there is a remainder and the signs differ, one
    // less gives the floor: -1 / 4 is 0, which becomes -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t floormod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw std::domain_error("integer modulo by zero");
    if (b == -1) return 0;  // the lowest value divided by -1 would trap
    std::int64_t r = a % b;
    // The remainder is moved to the divisor's sign: -1 % 4 is -1, plus 4 gives 3.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

double floormod(double a, double b) {
    if (b == 0.0) throw std::domain_error("float modulo by zero");
    double r = std::fmod(a, b);
    // A zero remainder, -0.0 included, takes the divisor's sign: fmod(-4.0, 2.0) ends as 0.0, and
    // with a divisor of -2.0 it ends as -0.0.
    if (r != 0.0) {
        // fmod keeps the dividend's sign, and adding b moves the result to the divisor's side:
        // fmod(-1.0, 4.0) is -1.0, which becomes 3.0.
        if ((b < 0) != (r < 0)) r += b;
    } else {
        r = std::copysign(0.0, b);
    }
    return r;
}

}  // namespace vt
