#pragma once
// The system's text forms of values.
//
//   vt::repr(1.0)                -> "1.0"   shortest text that reads back to the same double
//   vt::format("{0:s} {1:5.2f}", name, price)
//
// format() follows the replacement-field and format-spec language
// ([[fill]align][sign][#][0][width][,|_][.precision][type]) with these readings:
//   - a double without a type letter and without precision prints its plain text form;
//   - a double without a type letter but with precision p prints like 'g', keeps at least one
//     digit after the point in fixed form and switches to exponent form when the decimal
//     exponent is at least p - 1 (45.3 with "8.2" -> " 4.5e+01", 2.0 -> "     2.0");
//   - widths and precisions of texts count code points of UTF-8 text, not bytes;
//   - the 0 flag makes zeros the fill (after the sign for numbers without an alignment);
//   - the alternate form # applies to whole numbers only ("#x" -> "0x1f"); with a floating-point
//     value or a text it is a FormatError;
//   - booleans print True/False (as 1/0 with a non-empty spec), an absent value None;
//   - lists and maps print in bracket form: ['a', 'b'], {'a': 1}.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vt {

struct NoneType {};
inline constexpr NoneType None{};

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Plain text form of a double: shortest round-trip digits, always a point or an exponent,
// exponent form below 1e-4 and from 1e16 on, "nan", "inf", "-inf".
std::string repr(double value);
// Quoted form of a text as it appears inside a list or map text: 'abc'.
std::string repr(std::string_view text);
std::string repr(const char* text);
std::string repr(const std::string& text);
inline std::string repr(bool value) { return value ? "True" : "False"; }
inline std::string repr(NoneType) { return "None"; }
template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string repr(T value) { return std::to_string(value); }
template <typename T>
std::string repr(const std::optional<T>& value) { return value ? repr(*value) : std::string("None"); }

template <typename T>
std::string repr(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += repr(items[i]);
    }
    return out + "]";
}

// Map text in the order the container iterates: {'a': 1, 'b': 'x'}.
template <typename Map>
auto repr_map(const Map& items) -> decltype(items.begin()->first, std::string()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : items) {
        if (!first) out += ", ";
        first = false;
        out += repr(key);
        out += ": ";
        out += repr(value);
    }
    return out + "}";
}
template <typename K, typename V>
std::string repr(const std::map<K, V>& items) { return repr_map(items); }

// One argument of format().
class FormatArg {
public:
    enum class Kind { Int, Double, Text, Bool, None };

    FormatArg(bool v) : kind_(Kind::Bool), int_(v ? 1 : 0) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    FormatArg(T v) : kind_(Kind::Int), int_(static_cast<std::int64_t>(v)) {}
    FormatArg(double v) : kind_(Kind::Double), double_(v) {}
    FormatArg(float v) : kind_(Kind::Double), double_(v) {}
    FormatArg(const char* v) : kind_(Kind::Text), text_(v) {}
    FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
    FormatArg(NoneType) : kind_(Kind::None) {}
    template <typename T>
    FormatArg(const std::optional<T>& v) : FormatArg(v ? FormatArg(*v) : FormatArg(None)) {}
    template <typename T>
    FormatArg(const std::vector<T>& v) : kind_(Kind::Text), text_(repr(v)) {}
    template <typename K, typename V>
    FormatArg(const std::map<K, V>& v) : kind_(Kind::Text), text_(repr(v)) {}

    Kind kind() const { return kind_; }
    std::int64_t as_int() const { return int_; }
    double as_double() const { return double_; }
    const std::string& as_text() const { return text_; }

private:
    Kind kind_;
    std::int64_t int_ = 0;
    double double_ = 0.0;
    std::string text_;
};

// One value with one format spec (the part after the colon), e.g. format_value(2.5, "8.2f").
std::string format_value(const FormatArg& value, std::string_view spec);

std::string vformat(std::string_view pattern, const std::vector<FormatArg>& args);

template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
    return vformat(pattern, std::vector<FormatArg>{FormatArg(args)...});
}

// Appending forms for loops that write many lines: each appends to `out` exactly the text of the
// form named, without a temporary text.
//   append_repr(out, v)               repr(v)
//   append_fixed(out, v, p, w)        format_value(v, "<w>.<p>f"), "<w>" left out for w 0
//   append_int(out, n, w)             format_value(n, "<w>d"), "<w>" left out for w 0
void append_repr(std::string& out, double value);
void append_fixed(std::string& out, double value, int precision, int width = 0);
void append_int(std::string& out, std::int64_t value, int width = 0);

// Plain text form of any formattable value: the same as format("{}", value).
template <typename T>
std::string str(const T& value) { return format_value(FormatArg(value), ""); }

}  // namespace vt
