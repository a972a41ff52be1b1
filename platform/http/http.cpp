/*
 * Sends HTTP requests through libcurl functions looked up at run time. curl_library loads and
 * initialises the library once into a function-local static, and perform then builds one easy
 * handle per request. Two callbacks fill the Response with the body and with lower-cased, trimmed
 * headers, and curl error codes become HttpError kinds with a masked URL. An abort check stored in
 * a global atomic lets a progress callback give up running transfers. url_encode, build_query,
 * is_web_address and mask_url are text helpers for building and logging addresses.
 */
#include "platform/http/http.hpp"

#include "platform/http/curl_library.hpp"
#include "platform/text/strings.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <type_traits>

namespace vt::http {

namespace detail {

// The pointer types are those of the declarations in <curl/curl.h>; curl_easy_setopt and
// curl_easy_getinfo keep their variadic form.
struct CurlLibrary {
    // The dlopen handle, closed by CurlLibraryDelete.
    void* handle = nullptr;
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// A null pointer is ignored; otherwise the library is unloaded before the table of its functions
// is freed.
void CurlLibraryDelete::operator()(const CurlLibrary* library) const {
    if (!library) return;
    dlclose(library->handle);
    delete library;
}

CurlLibraryPtr load_curl_library(const std::string& name) {
    auto fail = [&name](const char* reason) {
        return HttpError(HttpError::Kind::Other,
                         "cannot load the HTTP library '" + name + "': " + (reason ? reason : "unknown reason"));
    };
    // RTLD_NOW resolves every symbol of libcurl and its dependencies at load time, so a broken
    // install fails here instead of at a later call. RTLD_LOCAL keeps libcurl's symbols out of the
    // global namespace.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw fail(dlerror());
    // The handle is owned at once, so a throw from find below also unloads the library.
    std::unique_ptr<CurlLibrary, CurlLibraryDelete> library(new CurlLibrary{.handle = handle});
    auto find = [&](auto& function, const char* symbol) {
        // Clears any earlier error so that the dlerror after dlsym reports this lookup only.
        dlerror();
        void* address = dlsym(handle, symbol);
        if (!address) throw fail(dlerror());
        // function is a reference to a member, so removing the reference gives the member's own
        // pointer type for the cast.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
    };
    find(library->global_init, "curl_global_init");
    find(library->easy_init, "curl_easy_init");
    find(library->easy_setopt, "curl_easy_setopt");
    find(library->easy_perform, "curl_easy_perform");
    find(library->easy_getinfo, "curl_easy_getinfo");
    find(library->easy_cleanup, "curl_easy_cleanup");
    find(library->easy_strerror, "curl_easy_strerror");
    find(library->slist_append, "curl_slist_append");
    find(library->slist_free_all, "curl_slist_free_all");
    return library;
}

}  // namespace detail

namespace {

// libcurl, loaded and initialised once per process at the first request and kept loaded for
// the life of the process; if that fails, every request fails with the same text.
const detail::CurlLibrary& curl_library(const Request& request) {
    struct Loaded {
        const detail::CurlLibrary* library = nullptr;
        std::string error;
    };
    // A function-local static is initialised once, even with concurrent first calls. A load
    // failure is kept as text and never retried.
    static const Loaded loaded = [] {
        Loaded result;
        try {
            // The library is released from its owner and never unloaded.
            result.library = detail::load_curl_library(detail::curl_library_name).release();
            result.library->global_init(CURL_GLOBAL_DEFAULT);
        } catch (const HttpError& e) {
            result.error = e.what();
        }
        return result;
    }();
    // Every request after a failed load throws the stored text with its own method and masked URL
    // appended.
    if (!loaded.library)
        throw HttpError(HttpError::Kind::Other, loaded.error + " (" + request.method + " " + mask_url(request.url) + ")");
    return *loaded.library;
}

// Returning the full byte count tells libcurl that all data was taken; returning less would end
// the transfer with an error.
std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Called once per received header line, including the status line and the blank closing line;
// these have no colon and are skipped. Names are lower-cased so Response::header can match any
// case. Repeated headers are all kept, in order.
std::size_t write_header(char* data, std::size_t size, std::size_t n, void* user) {
    std::string_view line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        static_cast<Headers*>(user)->emplace_back(to_lower(line.substr(0, colon)), std::string(value));
    }
    return size * n;
}

// A case-insensitive substring test, so names such as "apiKey" or "X-MBX-APIKEY" also count as
// secret.
bool secret_name(std::string_view name) {
    std::string n = to_lower(name);
    for (const char* word : {"key", "secret", "token", "signature", "passphrase", "password"})
        if (n.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

// The first header with the name wins. A missing header gives an empty text, the same as a header
// with an empty value.
std::string Response::header(std::string_view name) const {
    std::string n = to_lower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return {};
}

// Only RFC 3986 unreserved characters stay as they are; every other byte becomes %XX with
// upper-case hex. For example, a space gives %20, and each byte of a UTF-8 character is escaped on
// its own. The reserve covers the worst case of three bytes per input byte.
std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Pairs are joined in the order given, without sorting, so a signature over the result depends on
// that order. An empty list gives an empty text.
std::string build_query(const std::vector<std::pair<std::string, std::string>>& params) {
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        out += url_encode(name);
        out += '=';
        out += url_encode(value);
    }
    return out;
}

bool is_web_address(std::string_view url) {
    const std::string head = to_lower(url.substr(0, 8));
    const std::size_t scheme = head.starts_with("https://") ? 8 : head.starts_with("http://") ? 7 : 0;
    if (scheme == 0 || url.size() == scheme || url[scheme] == '/') return false;
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    return true;
}

std::string mask_url(std::string_view url) {
    std::string out(url);
    // path segment /bot<token>/
    for (std::size_t pos = out.find("/bot"); pos != std::string::npos; pos = out.find("/bot", pos + 1)) {
        std::size_t end = out.find_first_of("/?#", pos + 4);
        if (end == std::string::npos || out[end] != '/' || end == pos + 4) continue;
        out.replace(pos + 4, end - (pos + 4), "***");
    }
    std::size_t q = out.find('?');
    if (q == std::string::npos) return out;
    std::string result = out.substr(0, q + 1);
    std::string_view query = std::string_view(out).substr(q + 1);
    bool first = true;
    while (true) {
        std::size_t amp = query.find('&');
        std::string_view part = query.substr(0, amp);
        if (!first) result += '&';
        first = false;
        std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && secret_name(part.substr(0, eq))) {
            result += part.substr(0, eq + 1);
            result += "***";
        } else {
            result += part;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return result;
}

namespace {

// Atomic so that set_abort_check can run on another thread while transfers are in progress.
std::atomic<AbortCheck> abort_check{nullptr};

// libcurl's progress callback: a non-zero result gives the transfer up.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const AbortCheck check = abort_check.load();
    return check && check() ? 1 : 0;
}

}  // namespace

void set_abort_check(AbortCheck check) { abort_check.store(check); }

// Any status libcurl received is returned as a Response, including 4xx and 5xx; only transport
// failures throw. The header list and the handle are freed before the error is built, so a failed
// transfer leaks neither.
Response perform(const Request& request) {
    const detail::CurlLibrary& lib = curl_library(request);
    CURL* curl = lib.easy_init();
    if (!curl) throw HttpError(HttpError::Kind::Other, "cannot create an HTTP handle for " + mask_url(request.url));
    Response response;
    curl_slist* header_list = nullptr;
    for (const auto& [k, v] : request.headers) header_list = lib.slist_append(header_list, (k + ": " + v).c_str());
    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Stops libcurl from using signals for its timeouts, which is needed when several threads make
    // requests.
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Timeouts are given in seconds and passed in milliseconds; for example, 2.5 gives 2500, and
    // fractions of a millisecond are cut off.
    lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout * 1000));
    lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000));
    // An empty text asks for every encoding libcurl supports and lets it decompress the body.
    lib.easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    lib.easy_setopt(curl, CURLOPT_USERAGENT, "veltrane/1.0");
    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
    lib.easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    if (header_list) lib.easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    // The callback is only installed when a check is already set as the transfer starts.
    if (abort_check.load()) {
        lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    if (request.method == "POST") {
        lib.easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy POSTFIELDS, so request.body must stay unchanged until easy_perform
        // returns, which holds for the reference kept here.
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    } else if (request.method != "GET") {
        lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
            lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        }
    }
    CURLcode rc = lib.easy_perform(curl);
    if (rc == CURLE_OK) lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    lib.slist_free_all(header_list);
    lib.easy_cleanup(curl);
    if (rc != CURLE_OK) {
        // No connection, or one that broke before any answer came back.
        const bool connection = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                                rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
        HttpError::Kind kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::Timeout
                               : connection                   ? HttpError::Kind::Connection
                                                              : HttpError::Kind::Other;
        const HttpError::Cause cause = rc == CURLE_COULDNT_RESOLVE_HOST ? HttpError::Cause::HostNotResolved
                                       : rc == CURLE_COULDNT_CONNECT    ? HttpError::Cause::NotConnected
                                                                        : HttpError::Cause::Other;
        // A transfer that the abort check gave up ends as Kind::Other with a text of its own
        // instead of libcurl's.
        const std::string what = rc == CURLE_ABORTED_BY_CALLBACK ? std::string("request given up: the program is stopping")
                                                                 : std::string(lib.easy_strerror(rc));
        throw HttpError(kind, what + " (" + request.method + " " + mask_url(request.url) + ")", cause);
    }
    return response;
}

}  // namespace vt::http
