#pragma once
// Strict number parsing and floor integer arithmetic.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace vt {

class ParseError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Whole number: optional blanks around, optional sign, digits only. "4.0", "4x", "" are errors.
std::int64_t parse_int(std::string_view text);
// Decimal: blanks around, sign, fraction, exponent, "nan", "inf", "infinity" (any case).
double parse_double(std::string_view text);
// The same readings without an error: none where parse_int or parse_double would throw.
std::optional<std::int64_t> read_int(std::string_view text);
std::optional<double> read_double(std::string_view text);

// Floor division and remainder: floordiv(-1, 4) == -1, floormod(-1, 4) == 3. A zero divisor throws
// std::domain_error; the one quotient outside the range (lowest value by -1) throws std::overflow_error.
std::int64_t floordiv(std::int64_t a, std::int64_t b);
std::int64_t floormod(std::int64_t a, std::int64_t b);
// Floor remainder of doubles, sign of the divisor (as the % operator of the bot's time arithmetic).
double floormod(double a, double b);

}  // namespace vt
