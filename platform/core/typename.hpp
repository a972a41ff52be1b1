#pragma once
// Readable names of C++ types, for error lines that name the kind of an error.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

namespace vt {

// The demangled name with its namespaces: "std::invalid_argument", "vt::xc::InsufficientFunds".
inline std::string type_name(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The demangled name without its namespaces: "invalid_argument".
inline std::string short_type_name(const std::type_info& type) {
    std::string text = type_name(type);
    const auto colon = text.rfind("::");
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

}  // namespace vt
