#pragma once
// The one HTTP client of the system (libcurl): TLS verification on, connect time-out 15 s and
// total time-out 60 s unless the request says otherwise. A transport failure or time-out is an
// HttpError; an HTTP error status is a normal Response. Every error text shows the URL masked:
// secret query values as "***" and a bot token path segment as "/bot***/".
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    double connect_timeout = 15.0;  // seconds
    double timeout = 60.0;          // seconds, whole request
};

struct Response {
    long status = 0;
    std::string body;
    Headers headers;  // names lower-cased
    std::string header(std::string_view name) const;
};

class HttpError : public std::runtime_error {
public:
    // Connection: none could be made, or it broke before any answer came back.
    enum class Kind { Timeout, Connection, Other };
    // What stopped a connection, where it is known: the host's name could not be resolved, or
    // no connection to the host could be made (refused, or no route to it).
    enum class Cause { Other, HostNotResolved, NotConnected };
    HttpError(Kind kind, const std::string& message, Cause cause = Cause::Other)
        : std::runtime_error(message), kind_(kind), cause_(cause) {}
    Kind kind() const { return kind_; }
    Cause cause() const { return cause_; }

private:
    Kind kind_;
    Cause cause_;
};

// Performs one request. Throws HttpError on failure to get any answer, also (Kind::Other) when
// libcurl, which the first request loads, cannot be loaded.
Response perform(const Request& request);

inline Response get(const std::string& url, Headers headers = {}) {
    Request r;
    r.url = url;
    r.headers = std::move(headers);
    return perform(r);
}

// A test whether the requests under way are to be given up (the program is stopping). libcurl
// calls it on the request's thread about once a second, more often while data flows, also while
// it connects; when it returns true the request ends with HttpError (Kind::Other, "request given
// up"). It must be safe to call from any thread. nullptr, the default: requests run their course.
using AbortCheck = bool (*)() noexcept;
void set_abort_check(AbortCheck check);

// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - . _ ~
std::string url_encode(std::string_view text);
// "a=1&b=x%20y" from name/value pairs, values percent-encoded.
std::string build_query(const std::vector<std::pair<std::string, std::string>>& params);
// Whether `url` is a web address that the client takes as a base URL: "http://" or "https://"
// (in any letter case) followed by a host, without blanks or control characters.
bool is_web_address(std::string_view url);
// The URL with secret parts hidden: values of query parameters whose name contains
// key, secret, token, signature, passphrase or password, and "/bot<token>/" path segments.
std::string mask_url(std::string_view url);

}  // namespace vt::http
