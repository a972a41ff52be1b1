/*
 * Turns values into text for vformat and format_value. parse_spec reads the spec into a Spec, and
 * the argument kind then selects format_int, format_double or format_text. Each of these builds a
 * body without its sign and passes it, with the sign or prefix, to pad, which applies width,
 * alignment, fill and zero-filled digit groups. Doubles go through double_body, which uses
 * std::to_chars for fixed form and snprintf for the other forms, while repr rearranges to_chars'
 * shortest scientific digits. The append_* functions write the same texts straight into a caller's
 * string.
 */
#include "platform/text/format.hpp"

#include "platform/text/strings.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vt {
namespace {

// Parsed spec: -1 in width or precision means not given, sign '-' is the default (only negatives
// get a sign), and type 0 means no type letter.
struct Spec {
    char fill = ' ';
    bool fill_given = false;
    char align = 0;  // '<', '>', '^', '=' or 0 for the type's default
    char sign = '-';
    bool alternate = false;
    bool zero = false;
    int width = -1;
    char grouping = 0;  // ',' or '_'
    int precision = -1;
    char type = 0;
};

bool is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Reads digits from i onward and advances i past them; gives -1 when no digit is there, so a
// missing number differs from 0. Stops with an error once the value passes 100000, which keeps the
// int in range and bounds pad sizes.
int read_number(std::string_view s, std::size_t& i) {
    int value = -1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value = (value < 0 ? 0 : value) * 10 + (s[i] - '0');
        if (value > 100000) throw FormatError("format width or precision too big");
        ++i;
    }
    return value;
}

// Fields are read in one fixed order, each optional: "08.2f" gives the zero flag, width 8,
// precision 2 and type 'f'.
Spec parse_spec(std::string_view s) {
    Spec spec;
    std::size_t i = 0;
    // A fill is taken only when an alignment character follows it, so "0<" is fill '0' aligned
    // left and "<<" is fill '<' aligned left.
    if (s.size() >= 2 && is_align(s[1])) {
        spec.fill = s[0];
        spec.fill_given = true;
        spec.align = s[1];
        i = 2;
    } else if (!s.empty() && is_align(s[0])) {
        spec.align = s[0];
        i = 1;
    }
    if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) spec.sign = s[i++];
    if (i < s.size() && s[i] == '#') {
        spec.alternate = true;
        ++i;
    }
    // The '0' flag is taken before the width, so "010" is the flag with width 10, while "10" is
    // width 10 without the flag.
    if (i < s.size() && s[i] == '0') {
        spec.zero = true;
        ++i;
    }
    spec.width = read_number(s, i);
    if (i < s.size() && (s[i] == ',' || s[i] == '_')) spec.grouping = s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        spec.precision = read_number(s, i);
        // A point with no digits after it makes read_number give -1.
        if (spec.precision < 0) throw FormatError("Format specifier missing precision");
    }
    if (i < s.size()) spec.type = s[i++];
    // Only one type character is allowed: "5dx" reads type 'd' and then fails on the leftover 'x'.
    if (i != s.size()) throw FormatError("Invalid format specifier '" + std::string(s) + "'");
    // The 0 flag makes zeros the fill unless a fill is given; numbers without an alignment
    // then pad after the sign (see number_spec), texts keep their left alignment.
    if (spec.zero && !spec.fill_given) spec.fill = '0';
    return spec;
}

// Numbers align right; with the 0 flag and no alignment the zeros go after the sign.
Spec number_spec(Spec spec) {
    // Only when no alignment is given: '=' puts the zeros between sign and digits, so -5 with "05"
    // gives "-0005".
    if (spec.zero && !spec.fill_given && spec.align == 0) spec.align = '=';
    return spec;
}

// Code points of a UTF-8 text (bytes that do not continue a sequence).
std::size_t text_length(std::string_view text) {
    std::size_t n = 0;
    // Counts the bytes whose top two bits are not 10, so the two bytes of "é" count once.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Byte length of the first `count` code points of a UTF-8 text.
std::size_t text_prefix_bytes(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        // Stops at the lead byte of code point number count + 1, whose offset is the prefix
        // length. "héllo" with count 2 has lead bytes at 0, 1 and 3, so it gives 3 ("hé"). A
        // shorter text gives its whole size.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return i;
}

// Groups of three digits from the right: "1234567" -> "1,234,567" (digits: the integer part only).
std::string group_digits(const std::string& digits, char sep) {
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before digit i when the digits left from i are a multiple of three. For
        // "1234567" that is i = 1 (6 left) and i = 4 (3 left). Any base's digit string is grouped
        // the same way.
        if (i && (digits.size() - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

// Pads `body` (without sign) with `sign_text` in front as the format asks; a text body counts
// its code points, a number body its characters.
std::string pad(const std::string& sign_text, std::string body, const Spec& spec, char default_align,
                bool is_text = false) {
    char align = spec.align ? spec.align : default_align;
    // nan and inf start with a letter, which keeps them out of the zero-grouping branch.
    bool digits_first = !body.empty() && body[0] >= '0' && body[0] <= '9';  // not nan or inf
    // Zero fill with grouping cannot just put zeros in front, since the zeros need separators too,
    // so the digits are widened and grouped again.
    if (spec.grouping && align == '=' && spec.fill == '0' && spec.width > 0 && digits_first) {
        // zero padding goes into the digit groups: 1 with "010," gives 00,000,001
        std::size_t end = 0;
        while (end < body.size() && ((body[end] >= '0' && body[end] <= '9') || body[end] == spec.grouping)) ++end;
        std::string digits, rest = body.substr(end);
        for (std::size_t i = 0; i < end; ++i)
            if (body[i] != spec.grouping) digits += body[i];
        // Room left for digits after the sign and any fraction or exponent, clamped at zero. For 1
        // with "010,", needed is 10; n grows to 8 (8 + 7/3 = 10), so "00000001" groups to
        // "00,000,001".
        std::size_t needed = static_cast<std::size_t>(spec.width) - std::min<std::size_t>(spec.width, sign_text.size() + rest.size());
        // the fewest digits whose grouped form (n digits, (n - 1) / 3 separators) fills the room
        std::size_t n = digits.size();
        while (n + (n - 1) / 3 < needed) ++n;
        // digits_first guarantees at least one digit, so n starts at 1 or more and (n - 1) / 3
        // never wraps.
        digits.insert(0, n - digits.size(), '0');
        return sign_text + group_digits(digits, spec.grouping) + rest;
    }
    // Counts the sign or prefix as well, and code points for text.
    std::size_t len = sign_text.size() + (is_text ? text_length(body) : body.size());
    // A body already as wide as the width, or no width at all, is returned as it is and never cut.
    if (spec.width < 0 || len >= static_cast<std::size_t>(spec.width)) return sign_text + body;
    std::size_t fill = spec.width - len;
    switch (align) {
        case '<': return sign_text + body + std::string(fill, spec.fill);
        // The odd fill goes to the right: 3 fill characters give 1 before and 2 after.
        case '^': return std::string(fill / 2, spec.fill) + sign_text + body + std::string(fill - fill / 2, spec.fill);
        // The fill goes after the sign and prefix: 31 with "#06x" gives prefix "0x", body "1f",
        // and 2 zeros, so "0x001f".
        case '=': return sign_text + std::string(fill, spec.fill) + body;
        default: return std::string(fill, spec.fill) + sign_text + body;
    }
}

// A negative value always gets "-"; otherwise '+' gives "+", ' ' gives a space, and '-' gives
// nothing.
std::string sign_of(bool negative, char sign) {
    if (negative) return "-";
    if (sign == '+') return "+";
    if (sign == ' ') return " ";
    return "";
}

// Applies digit grouping to the integer part of a number body ("1234.5" -> "1,234.5").
std::string apply_grouping(const std::string& body, char sep) {
    // Only the leading decimal digits are grouped; the fraction and exponent stay as they are:
    // "1234.5" gives "1,234.5".
    if (!sep) return body;
    std::size_t end = 0;
    while (end < body.size() && body[end] >= '0' && body[end] <= '9') ++end;
    return group_digits(body.substr(0, end), sep) + body.substr(end);
}

// Room for any finite double in fixed form with up to kFixedPrecisionMax digits after the point
// (309 integer digits at most).
constexpr int kFixedPrecisionMax = 100;
// 320 characters cover the up to 309 integer digits of a double plus the point; larger precisions
// go to snprintf instead of into this buffer.
constexpr std::size_t kFixedRoom = 320 + kFixedPrecisionMax;

// printf's "%.<precision>f" of a finite v ≥ 0 (or -0.0) into buf, which holds kFixedRoom
// characters; the end of the text. std::to_chars rounds the exact binary value half to even,
// as printf does.
char* fixed_to(char* buf, double v, int precision) {
    return std::to_chars(buf, buf + kFixedRoom, v, std::chars_format::fixed, precision).ptr;
}

// conv is "f", "e" or "g". Only finite 'f' within kFixedPrecisionMax takes the to_chars path;
// other cases build a printf format such as "%.6e".
std::string printf_double(const char* conv, int precision, double v) {
    if (conv[0] == 'f' && precision <= kFixedPrecisionMax && std::isfinite(v)) {
        char buf[kFixedRoom];
        return std::string(buf, fixed_to(buf, v, precision));
    }
    char fmt[16];
    std::snprintf(fmt, sizeof fmt, "%%.%d%s", precision, conv);
    // A first call with no buffer gives the length. The second call's size of out.size() + 1 lets
    // snprintf write its terminating zero into the string's own terminator slot.
    int n = std::snprintf(nullptr, 0, fmt, v);
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, fmt, v);
    return out;
}

std::string exponent_text(int exponent) {
    char buf[16];
    // The exponent has at least two digits: -5 gives "e-05" and 123 gives "e+123".
    std::snprintf(buf, sizeof buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return buf;
}

// Room for the plain text of any double: 17 digits, the point, and either up to four leading
// zeros or an exponent.
constexpr std::size_t kReprRoom = 32;

// Plain text of |v| for a finite v into buf (kReprRoom characters); the end of the text.
char* repr_abs_to(char* buf, double v) {
    // 0.0 and -0.0 both give "0.0"; callers add the sign from signbit.
    if (v == 0.0) {
        std::memcpy(buf, "0.0", 3);
        return buf + 3;
    }
    // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
    char sci[kReprRoom];
    char* sci_end = std::to_chars(sci, sci + sizeof sci, std::fabs(v), std::chars_format::scientific).ptr;
    const char* e = std::find(sci, sci_end, 'e');
    int exp = 0;
    // Skips a '+', which from_chars does not take: "1.5e+20" gives 20, while a '-' is read as part
    // of the number.
    std::from_chars(e + 1 + (e[1] == '+'), sci_end, exp);
    char digits[20];
    int n = 0;
    // Keeps the mantissa digits without the point: "1.2345e+03" gives "12345", n = 5.
    for (const char* c = sci; c != e; ++c)
        if (*c != '.') digits[n++] = *c;
    char* p = buf;
    // Fixed form for decimal exponents -4 to 15, exponent form outside them, as repr promises.
    if (exp >= -4 && exp < 16) {
        // exp -3 with digits "15" gives "0." then -exp - 1 = 2 zeros, so "0.0015".
        if (exp < 0) {
            *p++ = '0';
            *p++ = '.';
            p = std::fill_n(p, -exp - 1, '0');
            p = std::copy_n(digits, n, p);
        } else if (n <= exp + 1) {
            // All digits are integer digits: digits "15" with exp 3 gives "1500.0".
            p = std::copy_n(digits, n, p);
            p = std::fill_n(p, exp + 1 - n, '0');
            *p++ = '.';
            *p++ = '0';
        } else {
            // The point falls inside the digits: "12345" with exp 1 gives "12.345".
            p = std::copy_n(digits, exp + 1, p);
            *p++ = '.';
            p = std::copy(digits + exp + 1, digits + n, p);
        }
        return p;
    }
    *p++ = digits[0];
    // A single digit gets no point: 1e16 gives "1e+16", and 1.5e20 gives "1.5e+20".
    if (n > 1) {
        *p++ = '.';
        p = std::copy(digits + 1, digits + n, p);
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    const int mag = std::abs(exp);
    // Pads the exponent to two digits: 1e-5 gives "1e-05".
    if (mag < 10) *p++ = '0';
    return std::to_chars(p, buf + kReprRoom, mag).ptr;
}

// Plain text of |v| for a finite v.
std::string repr_abs(double v) {
    char buf[kReprRoom];
    return std::string(buf, repr_abs_to(buf, v));
}

// Cuts the zeros that end a fraction. With keep_one: "2.000" gives "2.0" and "45" gives "45.0";
// without it, "2.000" gives "2" and "2.500" gives "2.5".
void strip_fraction_zeros(std::string& mantissa, bool keep_one) {
    std::size_t dot = mantissa.find('.');
    if (dot == std::string::npos) {
        if (keep_one) mantissa += ".0";
        return;
    }
    std::size_t last = mantissa.find_last_not_of('0');
    if (last == dot) {
        mantissa.erase(keep_one ? dot + 2 : dot);
        // A text that ended in the point itself ("2.") gets its '0' here.
        if (keep_one && mantissa.size() == dot + 1) mantissa += '0';
    } else {
        mantissa.erase(last + 1);
    }
}

// Body (no sign) of |v| for finite v and the given spec.
std::string double_body(double a, const Spec& spec) {
    // Receives |v|; the caller adds the sign.
    char type = spec.type;
    int p = spec.precision;
    switch (type) {
        case 'f':
        case 'F': return printf_double("f", p < 0 ? 6 : p, a);
        case 'e':
        case 'E': {
            std::string s = printf_double("e", p < 0 ? 6 : p, a);
            return type == 'E' ? to_upper(s) : s;
        }
        // Scales by 100 and prints in fixed form: 0.256 with ".1%" gives "25.6%".
        case '%': return printf_double("f", p < 0 ? 6 : p, a * 100.0) + "%";
        case 'g':
        case 'G':
        case 'n': {
            // Precision 0 counts as 1 significant digit; 'n' is printed exactly like 'g'.
            std::string s = printf_double("g", p < 0 ? 6 : (p == 0 ? 1 : p), a);
            return type == 'G' ? to_upper(s) : s;
        }
        // Without precision this is the shortest text. With precision p it gives p significant
        // digits: 45.3 with p 2 has exp 1, not below p - 1, so "4.5e+01"; 2.0 has exp 0, so fixed
        // "2.0".
        case 0: {
            if (p < 0) return repr_abs(a);
            if (p == 0) p = 1;
            std::string sci = printf_double("e", p - 1, a);
            std::size_t e = sci.find('e');
            // The exponent is read after rounding, so 9.99 with p 2 gives "1.0e+01" and exp 1.
            int exp = std::atoi(sci.c_str() + e + 1);
            if (exp >= -4 && exp < p - 1) {
                // p - 1 - exp digits after the point make p significant digits in all.
                std::string fixed = printf_double("f", p - 1 - exp, a);
                strip_fraction_zeros(fixed, true);
                return fixed;
            }
            std::string mant = sci.substr(0, e);
            strip_fraction_zeros(mant, false);
            return mant + exponent_text(exp);
        }
        default: throw FormatError(std::string("Unknown format code '") + type + "' for a floating-point value");
    }
}

std::string format_double(double v, const Spec& given) {
    // The alternate form of floating-point values is not used anywhere and not supported.
    if (given.alternate) throw FormatError("Alternate form (#) not allowed in floating-point format specifier");
    Spec spec = number_spec(given);
    // signbit makes -0.0 print as "-0.0"; nan never gets a sign.
    bool negative = std::signbit(v) && !std::isnan(v);
    std::string body;
    if (std::isnan(v) || std::isinf(v)) {
        bool upper = spec.type == 'F' || spec.type == 'E' || spec.type == 'G';
        body = std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        // '%' on nan or inf only appends the sign, with nothing to scale.
        if (spec.type == '%') body += "%";
    } else {
        body = apply_grouping(double_body(std::fabs(v), spec), spec.grouping);
    }
    return pad(sign_of(negative, spec.sign), body, spec, '>');
}

std::string format_int(std::int64_t v, const Spec& given) {
    // Floating-point type letters turn the integer into a double, so "5.2f" works on whole
    // numbers.
    switch (given.type) {
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
            return format_double(static_cast<double>(v), given);
        case 0: case 'd': case 'n': case 'x': case 'X': case 'o': case 'b': case 'c': break;
        default: throw FormatError(std::string("Unknown format code '") + given.type + "' for a whole number");
    }
    Spec spec = number_spec(given);
    // Only reached for integer types, so a precision such as ".2d" is refused.
    if (spec.precision >= 0) throw FormatError("Precision not allowed in integer format specifier");
    bool negative = v < 0;
    // Negates in unsigned arithmetic, so INT64_MIN gives 9223372036854775808 without signed
    // overflow.
    std::uint64_t mag = negative ? (~static_cast<std::uint64_t>(v) + 1) : static_cast<std::uint64_t>(v);
    std::string body;
    if (spec.type == 'c') {
        // 'c' takes the low byte of the value as one character and drops any sign or prefix.
        body = std::string(1, static_cast<char>(v));
        return pad("", body, spec, '>');
    }
    int base = spec.type == 'x' || spec.type == 'X' ? 16 : spec.type == 'o' ? 8 : spec.type == 'b' ? 2 : 10;
    // 72 bytes hold the 64 binary digits of the largest magnitude.
    char buf[72];
    auto res = std::to_chars(buf, buf + sizeof buf, mag, base);
    body.assign(buf, res.ptr);
    if (spec.type == 'X') body = to_upper(body);
    if (spec.grouping) body = group_digits(body, spec.grouping);
    std::string prefix = sign_of(negative, spec.sign);
    // The prefix follows the sign: -31 with "#x" gives "-0x1f".
    if (spec.alternate && base != 10) prefix += base == 16 ? (spec.type == 'X' ? "0X" : "0x") : base == 8 ? "0o" : "0b";
    return pad(prefix, body, spec, '>');
}

std::string format_text(const std::string& v, const Spec& spec) {
    if (spec.type != 0 && spec.type != 's') throw FormatError(std::string("Unknown format code '") + spec.type + "' for a text");
    if (spec.sign != '-') throw FormatError("Sign not allowed in string format specifier");
    if (spec.alternate) throw FormatError("Alternate form (#) not allowed in string format specifier");
    if (spec.align == '=') throw FormatError("'=' alignment not allowed in string format specifier");
    // widths and precisions of texts count code points (coin names and user words are UTF-8)
    std::string body = spec.precision >= 0 ? v.substr(0, text_prefix_bytes(v, static_cast<std::size_t>(spec.precision))) : v;
    return pad("", body, spec, '<', true);
}

}  // namespace

// -0.0 keeps its sign: "-0.0".
std::string repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return (std::signbit(value) ? "-" : "") + repr_abs(value);
}

void append_repr(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += repr(value);
        return;
    }
    // One byte more than kReprRoom for the minus sign.
    char buf[kReprRoom + 1];
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    out.append(buf, repr_abs_to(p, value));
}

void append_fixed(std::string& out, double value, int precision, int width) {
    // Other cases go through format_value with a spec such as "8.2f", or ".2f" when width is not
    // positive, so the text matches that form.
    if (!std::isfinite(value) || precision < 0 || precision > kFixedPrecisionMax || width < 0) {
        out += format_value(value, (width > 0 ? std::to_string(width) : "") + "." + std::to_string(precision) + "f");
        return;
    }
    char buf[kFixedRoom + 1];
    char* p = buf;
    if (std::signbit(value)) *p++ = '-';
    p = fixed_to(p, std::fabs(value), precision);
    const auto len = static_cast<int>(p - buf);
    // Pads with spaces on the left to the width, as the '>' default for numbers does.
    if (len < width) out.append(static_cast<std::size_t>(width - len), ' ');
    out.append(buf, p);
}

void append_int(std::string& out, std::int64_t value, int width) {
    // 24 bytes hold the 20 characters of INT64_MIN.
    char buf[24];
    char* p = std::to_chars(buf, buf + sizeof buf, value).ptr;
    const auto len = static_cast<int>(p - buf);
    if (len < width) out.append(static_cast<std::size_t>(width - len), ' ');
    out.append(buf, p);
}

std::string repr(std::string_view text) {
    bool has_single = text.find('\'') != std::string_view::npos;
    bool has_double = text.find('"') != std::string_view::npos;
    // Double quotes only when the text has single quotes and no double quotes: it's gives "it's".
    // With both kinds it uses single quotes and escapes them.
    char quote = has_single && !has_double ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(quote)) { out += '\\'; out += quote; }
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    out += quote;
    return out;
}
std::string repr(const char* text) { return repr(std::string_view(text)); }
std::string repr(const std::string& text) { return repr(std::string_view(text)); }

// An empty spec gives the plain forms; with a spec a Bool is formatted as its 1 or 0.
std::string format_value(const FormatArg& value, std::string_view spec_text) {
    using Kind = FormatArg::Kind;
    if (spec_text.empty()) {
        switch (value.kind()) {
            case Kind::Int: return std::to_string(value.as_int());
            case Kind::Double: return repr(value.as_double());
            case Kind::Text: return value.as_text();
            case Kind::Bool: return value.as_int() ? "True" : "False";
            case Kind::None: return "None";
        }
    }
    Spec spec = parse_spec(spec_text);
    switch (value.kind()) {
        case Kind::Int:
        case Kind::Bool: return format_int(value.as_int(), spec);
        case Kind::Double: return format_double(value.as_double(), spec);
        case Kind::Text: return format_text(value.as_text(), spec);
        case Kind::None: throw FormatError("unsupported format string passed to None");
    }
    return {};
}

std::string vformat(std::string_view pattern, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(pattern.size() + 16 * args.size());
    std::size_t next_auto = 0;
    bool used_auto = false, used_manual = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // "}}" writes one '}'; any other '}' outside a field is an error.
        if (c == '}') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
                out += '}';
                ++i;
                continue;
            }
            throw FormatError("Single '}' encountered in format string");
        }
        if (c != '{') {
            out += c;
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
            out += '{';
            ++i;
            continue;
        }
        // The field runs to the first '}', so a spec cannot contain braces itself.
        std::size_t close = pattern.find('}', i + 1);
        if (close == std::string_view::npos) throw FormatError("Single '{' encountered in format string");
        std::string_view field = pattern.substr(i + 1, close - i - 1);
        i = close;
        std::string_view spec, name = field;
        char conversion = 0;
        // The spec starts at the first ':', and the '!' is searched for only in the part before
        // it.
        if (auto colon = field.find(':'); colon != std::string_view::npos) {
            name = field.substr(0, colon);
            spec = field.substr(colon + 1);
        }
        if (auto bang = name.find('!'); bang != std::string_view::npos) {
            // The conversion is one character at the end of the name: "{0!r:>8}".
            if (bang + 2 != name.size()) throw FormatError("Invalid conversion in format string");
            conversion = name[bang + 1];
            name = name.substr(0, bang);
        }
        std::size_t index;
        if (name.empty()) {
            // Mixing automatic and numbered fields fails whichever comes first, checked across the
            // whole pattern.
            if (used_manual) throw FormatError("cannot switch from numbered fields to automatic field numbering");
            used_auto = true;
            index = next_auto++;
        } else {
            if (used_auto) throw FormatError("cannot switch from automatic field numbering to numbered fields");
            used_manual = true;
            index = 0;
            for (char d : name) {
                if (d < '0' || d > '9') throw FormatError("Only positional fields are supported: '" + std::string(name) + "'");
                index = index * 10 + static_cast<std::size_t>(d - '0');
            }
        }
        if (index >= args.size()) throw FormatError("Replacement index " + std::to_string(index) + " out of range for positional args tuple");
        const FormatArg& arg = args[index];
        // !r quotes texts, gives other kinds their plain form, then applies the spec as a text
        // spec: "ab" with "{!r:>6}" gives "  'ab'".
        if (conversion == 'r') {
            std::string text;
            switch (arg.kind()) {
                case FormatArg::Kind::Text: text = repr(arg.as_text()); break;
                default: text = format_value(arg, ""); break;
            }
            out += format_value(FormatArg(text), spec);
        } else if (conversion == 's' || conversion == 0) {
            // !s turns the value into its plain text first, so the spec works as a text spec: 1.5
            // with "{!s:>5}" gives "  1.5".
            out += conversion == 's' ? format_value(FormatArg(format_value(arg, "")), spec) : format_value(arg, spec);
        } else {
            throw FormatError(std::string("Unknown conversion specifier ") + conversion);
        }
    }
    return out;
}

}  // namespace vt
