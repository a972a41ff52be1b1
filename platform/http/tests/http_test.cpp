/*
 * Tests the HTTP client against a local server that each test starts for itself. The cases cover
 * GET and POST with headers and status, a compressed answer, time-outs and refused connections
 * reported as HttpError with the URL masked, requests given up through the abort check, host names
 * that cannot be resolved, a library that cannot be loaded, and the URL helpers. The /slow handler
 * waits on a condition variable until release_slow is called or 5 seconds pass. That lets a test
 * make the client give up first and then free the handler before the server stops.
 */
#include "platform/http/http.hpp"

#include "platform/http/curl_library.hpp"

#include <gtest/gtest.h>
#include "testsupport/local_server.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Registers every handler on the base server's `server` and then calls start(), so no handler is
// added after the start.
struct LocalServer : vt::testing::LocalServer {
    LocalServer() {
        server.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hi " + req.get_param_value("name"), "text/plain");
        });
        // Answers only once the test lets it (after the client has given up), at the latest after
        // 5 seconds.
        server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            // The predicate guards against spurious wake-ups. The 5-second cap ends the handler
            // even if no test ever releases it.
            released.wait_for(lock, std::chrono::seconds(5), [this] { return slow_released; });
            res.set_content("late", "text/plain");
        });
        // As the real services send it: compressed for a client that accepts compression.
        server.Get("/candles", [](const httplib::Request&, httplib::Response& res) {
            std::string body = "[";
            // Each element is 30 characters, and all but the first are preceded by a comma, so the
            // body is 1 + 500 × 30 + 499 + 1 = 15501 characters.
            for (int i = 0; i < 500; ++i) body += (i ? "," : "") + std::string("[\"1700000000\",\"0.05\",\"1000.0\"]");
            res.set_content(body + "]", "application/json");
        });
        server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_header("X-Test", "yes");
            res.set_content(req.body + "|" + req.get_header_value("X-Key"), "text/plain");
        });
        start();
    }
    ~LocalServer() {
        // Released first, so a /slow handler that is still waiting returns at once instead of
        // after its 5 seconds.
        release_slow();
        stop();  // before the members that a late handler still uses go
    }
    std::string url(const std::string& path) { return base_url() + path; }
    void release_slow() {
        {
            // The flag is set under the mutex, so a handler between testing the predicate and
            // going to sleep cannot miss the notification.
            std::lock_guard lock(mutex);
            slow_released = true;
        }
        released.notify_all();
    }

    std::mutex mutex;
    std::condition_variable released;
    bool slow_released = false;
};

TEST(Http, GetPostAndHeaders) {
    LocalServer s;
    // url_encode turns "a b" into "a%20b". The server decodes the parameter back to "a b", so the
    // answer is "hi a b".
    auto r = vt::http::get(s.url("/hello?name=") + vt::http::url_encode("a b"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hi a b");
    vt::http::Request post;
    post.method = "POST";
    post.url = s.url("/echo");
    post.body = "payload";
    post.headers = {{"X-Key", "k"}};
    auto p = vt::http::perform(post);
    EXPECT_EQ(p.status, 201);
    EXPECT_EQ(p.body, "payload|k");
    EXPECT_EQ(p.header("x-test"), "yes");
    // An HTTP error status comes back as a normal Response, not as an HttpError.
    EXPECT_EQ(vt::http::get(s.url("/missing")).status, 404);

    auto candles = vt::http::get(s.url("/candles"));
    EXPECT_FALSE(candles.header("content-encoding").empty());
    // 2 + 500 × 31 − 1 = 15501, the length built by the /candles handler. An equal length shows
    // the body arrives decoded, though the content-encoding header says it was compressed.
    ASSERT_EQ(candles.body.size(), 2u + 500 * 31 - 1);
    EXPECT_EQ(candles.body.substr(0, 32), "[[\"1700000000\",\"0.05\",\"1000.0\"],");
}

TEST(Http, TimeoutAndRefusedAreErrorsWithMaskedUrl) {
    LocalServer s;
    vt::http::Request slow;
    slow.url = s.url("/slow?api_key=SECRET1&x=1");
    // 0.3 s is far below the handler's wait of up to 5 s, so the whole-request time-out must fire.
    slow.timeout = 0.3;
    try {
        vt::http::perform(slow);
        FAIL();
    } catch (const vt::http::HttpError& e) {
        EXPECT_EQ(e.kind(), vt::http::HttpError::Kind::Timeout);
        std::string what = e.what();
        EXPECT_EQ(what.find("SECRET1"), std::string::npos);
        // Only the value of the secret-named parameter is hidden; "x=1" stays as written.
        EXPECT_NE(what.find("api_key=***&x=1"), std::string::npos) << what;
    }
    // The port is read while the server runs. After stop() nothing listens there, so the next
    // request is refused.
    int port = s.port();
    s.release_slow();
    s.stop();
    try {
        // The path carries a bot token segment, which is the other form of URL masking.
        vt::http::get("http://127.0.0.1:" + std::to_string(port) + "/bot123:ABC/getMe");
        FAIL();
    } catch (const vt::http::HttpError& e) {
        EXPECT_EQ(e.kind(), vt::http::HttpError::Kind::Connection);
        EXPECT_EQ(e.cause(), vt::http::HttpError::Cause::NotConnected);
    }
}

// With the abort check saying so, a request under way is given up: the slow answer never comes.
TEST(Http, RequestsAreGivenUpWhenTheAbortCheckSaysSo) {
    // Static, so the lambda below needs no capture and converts to the plain function pointer
    // AbortCheck.
    static std::atomic<bool> stopping{false};
    // Its destructor removes the abort check on any way out of the test, so later tests run
    // without it.
    struct Restore {
        ~Restore() { vt::http::set_abort_check(nullptr); }
    } restore;
    vt::http::set_abort_check([]() noexcept { return stopping.load(); });
    LocalServer s;
    // While the check returns false, requests run normally.
    EXPECT_EQ(vt::http::get(s.url("/hello?name=x")).body, "hi x");
    stopping = true;
    vt::http::Request slow;
    slow.url = s.url("/slow?api_key=SECRET2");
    try {
        vt::http::perform(slow);
        FAIL() << "the slow answer came";
    } catch (const vt::http::HttpError& e) {
        EXPECT_EQ(e.kind(), vt::http::HttpError::Kind::Other);
        // The exact message names the method and the URL, with the api_key value masked.
        EXPECT_EQ(std::string(e.what()), "request given up: the program is stopping (GET " + s.url("/slow?api_key=***") + ")");
    }
    // Reset so that a repeated run of this test starts from false again.
    stopping = false;
}

// A host name that cannot be resolved (a label longer than 63 characters is refused by the
// resolver itself, so no name server is asked).
TEST(Http, HostNameThatCannotBeResolved) {
    try {
        // A 70-character label exceeds the 63-character limit for one label.
        vt::http::get("http://" + std::string(70, 'a') + ".invalid/data");
        FAIL();
    } catch (const vt::http::HttpError& e) {
        EXPECT_EQ(e.kind(), vt::http::HttpError::Kind::Connection);
        EXPECT_EQ(e.cause(), vt::http::HttpError::Cause::HostNotResolved) << e.what();
    }
}

// A library that is missing, or one without libcurl's functions, is an error that names it and
// says why.
TEST(Http, LibraryThatCannotBeLoadedIsAnError) {
    // Each case pairs a library name with a text that the error's reason must contain. A missing
    // file must be named, and libc.so.6 loads but lacks curl_global_init.
    const std::pair<std::string, std::string> cases[] = {
        {"libvt-no-such-library.so.4", "libvt-no-such-library.so.4"},
        {"libc.so.6", "curl_global_init"},
    };
    for (const auto& [name, reason] : cases) {
        try {
            vt::http::detail::load_curl_library(name);
            ADD_FAILURE() << name;
        } catch (const vt::http::HttpError& e) {
            EXPECT_EQ(e.kind(), vt::http::HttpError::Kind::Other);
            std::string what = e.what();
            // rfind with position 0 only matches at the start, so this checks the prefix.
            EXPECT_EQ(what.rfind("cannot load the HTTP library '" + name + "': ", 0), 0u) << what;
            // The search starts after "': ", so a name in the prefix does not count as the reason.
            // This matters in the first case, where reason and name are equal.
            EXPECT_NE(what.find(reason, what.find("': ")), std::string::npos) << what;
        }
    }
}

TEST(Http, MaskAndEncode) {
    // The bot token segment becomes "bot***", and chat_id, not a secret name, is kept.
    EXPECT_EQ(vt::http::mask_url("https://api.telegram.org/bot123:XYZ/sendMessage?chat_id=5"),
              "https://api.telegram.org/bot***/sendMessage?chat_id=5");
    EXPECT_EQ(vt::http::mask_url("https://x/data?fsym=BTC&api_key=abc&signature=def&limit=3"),
              "https://x/data?fsym=BTC&api_key=***&signature=***&limit=3");
    // '*' is not unreserved, so it becomes %2A.
    EXPECT_EQ(vt::http::url_encode("RDN*"), "RDN%2A");
    // In the value, '/' becomes %2F and the space becomes %20. Names and '=' / '&' are left as
    // they are.
    EXPECT_EQ(vt::http::build_query({{"a", "1"}, {"b", "x/y z"}}), "a=1&b=x%2Fy%20z");
}

TEST(Http, WebAddressesForBaseUrls) {
    for (const char* url : {"https://api.kucoin.com", "http://127.0.0.1:8080", "HTTPS://Example.org/v1/", "http://x"})
        EXPECT_TRUE(vt::http::is_web_address(url)) << url;
    for (const char* url : {"", "ftp://example.org", "https://", "http:///path", "https:/x", "api.kucoin.com",
                            "https://a b.org", "file:///etc/passwd", " https://x"})
        EXPECT_FALSE(vt::http::is_web_address(url)) << url;
}

}  // namespace
