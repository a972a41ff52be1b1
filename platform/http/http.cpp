#include "platform/http/http.hpp"

#include "platform/text/strings.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace vt::http {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t write_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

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

bool secret_name(std::string_view name) {
    std::string n = to_lower(name);
    for (const char* word : {"key", "secret", "token", "signature", "passphrase", "password"})
        if (n.find(word) != std::string::npos) return true;
    return false;
}

}  // namespace

std::string Response::header(std::string_view name) const {
    std::string n = to_lower(name);
    for (const auto& [k, v] : headers)
        if (k == n) return v;
    return {};
}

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

Response perform(const Request& request) {
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl) throw HttpError(HttpError::Kind::Other, "cannot create an HTTP handle for " + mask_url(request.url));
    Response response;
    curl_slist* header_list = nullptr;
    for (const auto& [k, v] : request.headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "veltrane/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
        }
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(header_list);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        // No connection, or one that broke before any answer came back.
        const bool connection = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                                rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR;
        HttpError::Kind kind = rc == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::Timeout
                               : connection                   ? HttpError::Kind::Connection
                                                              : HttpError::Kind::Other;
        throw HttpError(kind, std::string(curl_easy_strerror(rc)) + " (" + request.method + " " + mask_url(request.url) + ")");
    }
    return response;
}

}  // namespace vt::http
