// Cross-origin answers: the policy on its own (preflights, plain answers, answers that come
// later), then a real tetrad-services with --cors-origin, whose API and relay socket entry both
// let that page in and nobody else's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/Cors.h"
#include "server/relay_socket_support.h"

namespace tetrad::testing {
namespace {

using api::CorsPolicy;
using api::HttpRequest;
using api::HttpResponse;

// Names are compared exactly, case included, and the first match wins. A missing header comes back
// as an empty string, which is how the tests below assert that a header was not sent; a header
// present with an empty value would look the same.
std::string Header(const HttpResponse& r, const std::string& name) {
    for (const auto& [key, value] : r.headers) {
        if (key == name) {
            return value;
        }
    }
    return "";
}

// Always answers 200 whatever the request, so a 204 or 403 seen through the policy must have come
// from the policy itself and not from the handler.
HttpResponse Plain(const HttpRequest&) {
    return HttpResponse{200, R"({"ok":true})", {}, "/plain", {}};
}

TEST(Cors, OnlyListedOriginsGetHeadersAndPreflights) {
    const CorsPolicy policy({"https://games.example.org", "http://127.0.0.1:8080/"});
    struct Case {
        std::string origin;
        bool preflight;
        int status;
        std::string allowOrigin;
    };
    // Matching ignores letter case but the allowed origin is echoed as the request spelled it, and
    // a listed name that is merely a prefix of the origin does not count. An unlisted origin on a
    // plain request still gets the handler's 200, just without the header; only a preflight is
    // refused outright, with 403.
    const std::vector<Case> cases = {
        {"https://games.example.org", false, 200, "https://games.example.org"},
        {"HTTPS://Games.Example.org", false, 200, "HTTPS://Games.Example.org"},
        {"http://127.0.0.1:8080", false, 200, "http://127.0.0.1:8080"},
        {"https://games.example.org.evil.net", false, 200, ""},
        {"null", false, 200, ""},
        {"", false, 200, ""},
        {"https://games.example.org", true, 204, "https://games.example.org"},
        {"https://evil.example", true, 403, ""},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.method = c.preflight ? "OPTIONS" : "POST";
        request.origin = c.origin;
        request.preflight = c.preflight;
        const HttpResponse r = policy.Answer(request, Plain);
        EXPECT_EQ(r.status, c.status) << c.origin;
        EXPECT_EQ(Header(r, "Access-Control-Allow-Origin"), c.allowOrigin) << c.origin;
        // Checked for every case, so even a listed origin must not be given the credentials
        // header.
        EXPECT_EQ(Header(r, "Access-Control-Allow-Credentials"), "") << c.origin;
        if (c.status == 204) {
            EXPECT_NE(Header(r, "Access-Control-Allow-Headers").find("Authorization"),
                      std::string::npos);
            EXPECT_NE(Header(r, "Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
        }
    }
}

TEST(Cors, AnAnswerThatComesLaterCarriesTheHeaders) {
    const CorsPolicy policy({"https://games.example.org"});
    HttpRequest request;
    request.method = "POST";
    request.origin = "https://games.example.org";
    // The handler returns only a later callback, so there is no final answer yet to put headers
    // on. The policy has to wrap that callback so the headers are added when the real response is
    // delivered.
    const HttpResponse first = policy.Answer(request, [](const HttpRequest&) {
        HttpResponse r;
        r.later = [](api::AnswerLater take) { take(HttpResponse{200, "{}", {}, "/later", {}}); };
        return r;
    });
    ASSERT_TRUE(first.later);
    HttpResponse real;
    // The handler's callback calls take straight away, so real is filled in before this call
    // returns and capturing it by reference is enough.
    first.later([&real](HttpResponse r) { real = std::move(r); });
    EXPECT_EQ(real.status, 200);
    EXPECT_EQ(Header(real, "Access-Control-Allow-Origin"), "https://games.example.org");
}

TEST(CorsProcess, TheListedPageReachesTheApiAndTheRelaySocketOthersDoNot) {
    const std::string page = "https://games.example.org";
    SocketBackend backend({"--cors-origin", page});
    ASSERT_TRUE(backend.Ready()) << backend.Log();
    httplib::Client http("127.0.0.1", backend.Port());
    for (const std::string& origin : {page, std::string("https://evil.example")}) {
        const bool listed = origin == page;
        auto signIn = http.Post("/v1/auth/anonymous", {{"Origin", origin}}, "", "application/json");
        // The result is false when no response arrived, so this must pass before it is
        // dereferenced.
        ASSERT_TRUE(signIn);
        EXPECT_EQ(signIn->status, 200);
        EXPECT_EQ(signIn->get_header_value("Access-Control-Allow-Origin"), listed ? origin : "");
        auto preflight = http.Options("/v1/lobbies/query",
                                      {{"Origin", origin},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "authorization"}});
        ASSERT_TRUE(preflight);
        EXPECT_EQ(preflight->status, listed ? 204 : 403) << origin;
    }
    // The relay socket: the listed page opens one, the process's own page no longer by default.
    const AllocationPair pair = MakePair(backend.Port());
    struct Case {
        std::string origin;
        bool opens;
    };
    // All three cases use the same host socket URL, so the origin is the only thing that varies
    // between them.
    for (const Case& c : {Case{page, true}, Case{"https://evil.example", false},
                          Case{"http://127.0.0.1:" + std::to_string(backend.Port()), false}}) {
        transport::WsLink link({pair.host.socketUrl, c.origin});
        std::vector<transport::SocketEvent> events;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Stops at the first non-empty batch, so no events are overwritten by a later poll, and
        // gives up after five seconds rather than hanging.
        while (events.empty() && std::chrono::steady_clock::now() < end) {
            events = link.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Guards the call to front() below, which is undefined on an empty vector.
        ASSERT_FALSE(events.empty()) << c.origin;
        // Only the first event is judged: anything other than Open counts as the socket being
        // refused.
        EXPECT_EQ(events.front().type == transport::SocketEvent::Type::Open, c.opens) << c.origin;
    }
}

}  // namespace
}  // namespace tetrad::testing
