#pragma once
// Internal to the HTTP client: the programs do not link libcurl. The client loads its runtime
// with dlopen at the first request, so a run that makes none never loads libcurl and the
// libraries it needs (TLS, Kerberos, LDAP, SSH, ...), which would add to every program start.
#include <memory>
#include <string>

namespace vt::http::detail {

// The soname of the libcurl runtime the client loads.
inline constexpr const char* curl_library_name = "libcurl.so.4";

// The libcurl functions the client calls, looked up in a loaded library.
struct CurlLibrary;
struct CurlLibraryDelete {
    void operator()(const CurlLibrary* library) const;  // also unloads the library
};
using CurlLibraryPtr = std::unique_ptr<const CurlLibrary, CurlLibraryDelete>;

// Loads the library `name` and looks up every function the client calls, without initialising
// libcurl. Throws HttpError (Kind::Other) "cannot load the HTTP library '<name>': <reason>" when
// it cannot be loaded or lacks one of them.
CurlLibraryPtr load_curl_library(const std::string& name);

}  // namespace vt::http::detail
