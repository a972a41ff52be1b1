#pragma once
// A cpp-httplib server on 127.0.0.1 with an ephemeral port, running on its own thread for the
// life of the object. Fakes of outside services build on it: register routes on `server`
// before start(), then point the client's base URL at base_url().
#include <httplib.h>
// <resolv.h>, pulled in by httplib, defines _res as a macro, which breaks later headers (Eigen)
// that use the name.
#ifdef _res
#undef _res
#endif

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace vt::testing {

// The content type of the fakes' JSON answers. cpp-httplib compresses an answer whose content
// type is exactly one of a few ("application/json" among them, and every "text/" type) for a
// client that accepts compression, as libcurl does, with brotli at its highest quality: some
// milliseconds for a short answer, a third of a second for a page of candles. With the charset
// named the answer goes out as it is, as from many a real service. The clients' handling of
// compressed answers is tested with the HTTP client.
inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

class LocalServer {
public:
    LocalServer() = default;
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer() { stop(); }

    httplib::Server server;

    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a local test server");
        thread_ = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void stop() {
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace vt::testing
