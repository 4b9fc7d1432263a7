// GET /metrics of a running tetrad-services with its relay: what an operator scrapes, checked by
// Prometheus' own promtool.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "platform/transport/RelayEndpoint.h"
#include "platform/wire/Wire.h"
#include "server/delay_proxy.h"
#include "server/dtls_peer.h"
#include "server/server_support.h"
#include "support/HalfOpenHandshakes.h"
#include "support/WaitUntil.h"

namespace tetrad::testing {
namespace {

// TETRAD_SERVICES_BINARY in the environment picks another build of the program.
std::string Binary() {
    const char* other = std::getenv("TETRAD_SERVICES_BINARY");
    return other != nullptr && *other != '\0' ? other : TETRAD_SERVICES_BINARY;
}

// The value of the sample `series` (name and labels as written), or -1 when it is not there.
double Sample(const std::string& scrape, const std::string& series) {
    const std::size_t at = scrape.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::atof(scrape.c_str() + at + series.size() + 2);
}

TEST(Metrics, AScrapeCountsAnswersSignInsLobbiesAndTheRelayAndPassesPromtool) {
    TempDir dir;
    ServiceNode node(Binary(),
                     {"--data-dir", dir / "data", "--relay-listen", "127.0.0.1:0", "--rate", "0"},
                     dir / "services.log");
    ASSERT_TRUE(node.Ready());
    ApiClient player(node.Port());
    ASSERT_TRUE(player.SignIn());
    ASSERT_EQ(player.CreateLobby("新用户", 2).status, 201);
    ASSERT_EQ(player.Get("00000000-0000-4000-8000-000000000000").status, 404);
    ASSERT_EQ(player.Call("GET", "/nowhere").status, 404);
    const Answer allocation = player.Post("/v1/relay/allocations", {{"maxConnections", 2}});
    ASSERT_EQ(allocation.status, 200);
    HalfOpenHandshakes strangers(allocation.body["servers"][0]["port"].get<std::uint16_t>());
    ASSERT_TRUE(strangers.Start(LoopbackAddress(0)));
    ASSERT_TRUE(strangers.Start(LoopbackAddress(1)));

    httplib::Client http("127.0.0.1", node.Port());
    // An answer is counted once it has gone out, and the relay counts a handshake a moment after
    // its flight: scrape until the last of them shows.
    int status = 0;
    std::string contentType, body, text;
    for (int i = 0; i < 100; ++i) {
        const auto scrape = http.Get("/metrics");
        ASSERT_TRUE(scrape);
        status = scrape->status;
        contentType = scrape->get_header_value("Content-Type");
        body = scrape->body;
        text = "\n" + body;
        if (Sample(text,
                   R"(tetrad_http_requests_total{route="/v1/relay/allocations",status="200"})") ==
                1 &&
            Sample(text, "tetrad_relay_handshakes_open") == 2) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status, 200);
    EXPECT_EQ(contentType, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(Sample(text, "tetrad_sign_ins_total"), 1);
    EXPECT_EQ(
        Sample(text, R"(tetrad_http_requests_total{route="/v1/auth/anonymous",status="200"})"), 1);
    EXPECT_EQ(Sample(text, R"(tetrad_http_requests_total{route="/v1/lobbies",status="201"})"), 1);
    EXPECT_EQ(Sample(text, R"(tetrad_http_requests_total{route="/v1/lobbies/{id}",status="404"})"),
              1);
    EXPECT_EQ(Sample(text, R"(tetrad_http_requests_total{route="none",status="404"})"), 1);
    EXPECT_EQ(Sample(text, R"(tetrad_http_request_duration_seconds_count{route="/v1/lobbies"})"),
              1);
    EXPECT_EQ(Sample(text, "tetrad_open_lobbies"), 1);
    EXPECT_GE(Sample(text, "tetrad_http_connections"), 1);
    EXPECT_EQ(Sample(text, "tetrad_relay_sessions"), 2);
    EXPECT_EQ(Sample(text, "tetrad_relay_handshakes_open"), 2);
    EXPECT_EQ(Sample(text, "tetrad_relay_hosts"), 0);
    EXPECT_GT(Sample(text, "tetrad_relay_received_bytes_total"), 0);
    EXPECT_GE(Sample(text, "tetrad_http_received_bytes_total"), 100);

    if (std::system("command -v promtool > /dev/null") != 0) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    const std::string file = dir / "scrape.txt";
    std::ofstream(file) << body;
    const std::string output = dir / "promtool.txt";
    const int checked =
        std::system(("promtool check metrics < '" + file + "' > '" + output + "' 2>&1").c_str());
    std::ifstream in(output);
    const std::string complaints((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    EXPECT_EQ(checked, 0) << complaints;
}

// A pair that floods its relay session, against the program: the flood is held to the session's
// budget and counted in the metrics, and another pair's frames all get through meanwhile.
TEST(Metrics, AFloodingPairIsHeldToItsBudgetAndCountedWhileAnotherPairGetsThrough) {
    TempDir dir;
    ServiceNode node(Binary(),
                     {"--data-dir", dir / "data", "--relay-listen", "127.0.0.1:0", "--rate", "0"},
                     dir / "services.log");
    ASSERT_TRUE(node.Ready());
    // A host with a lobby for its allocation, and a client that joined it: both peers bound.
    struct Pair {
        std::unique_ptr<DtlsPeer> host, client;
        std::uint16_t number = 0;
    };
    const auto pair = [&node](const char* hostFrom, const char* clientFrom) {
        Pair p;
        ApiClient host(node.Port()), client(node.Port());
        EXPECT_TRUE(host.SignIn() && client.SignIn());
        const auto mine = wire::Decode<wire::Allocation>(
            host.Post("/v1/relay/allocations", {{"maxConnections", 2}}).raw);
        EXPECT_TRUE(mine);
        if (!mine) {
            return p;
        }
        const std::string code =
            host.Post("/v1/relay/allocations/" + mine.value->allocationId + "/joincode",
                      nlohmann::json::object())
                .body.value("joinCode", "");
        const Answer lobby =
            host.CreateLobby("l", 2, false, {{"RelayJoinCode", {{"value", code}}}});
        EXPECT_EQ(client.Join(lobby.body.value("id", "")).status, 200);
        const auto theirs =
            wire::Decode<wire::Allocation>(client.Post("/v1/relay/join", {{"joinCode", code}}).raw);
        EXPECT_TRUE(theirs);
        if (!theirs) {
            return p;
        }
        const auto port = static_cast<std::uint16_t>(mine.value->servers.at(0).port);
        p.host =
            std::make_unique<DtlsPeer>(port, mine.value->relayToken, mine.value->key, hostFrom);
        p.client = std::make_unique<DtlsPeer>(port, theirs.value->relayToken, theirs.value->key,
                                              clientFrom);
        EXPECT_TRUE(p.host->Handshake(5) && p.client->Handshake(5));
        for (auto f = p.host->Receive(5); f; f = p.host->Receive(5)) {
            if (f->type == transport::RelayFrameType::Connected) {
                p.number = f->connection;
                break;
            }
        }
        return p;
    };
    Pair flood = pair("127.0.0.31", "127.0.0.32");
    Pair other = pair("127.0.0.33", "127.0.0.34");
    ASSERT_NE(flood.number, 0);
    ASSERT_NE(other.number, 0);

    // More than the session's burst (4000) and a second's rate (2000), as fast as it goes.
    const std::vector<std::uint8_t> big(1000, 0xAB);
    int arrived = 0;
    for (int i = 0; i < 40; ++i) {
        for (int flooded = 0; flooded < 400; ++flooded) {
            flood.client->Send(transport::RelayFrameType::Data, 0, big);
        }
        const std::uint8_t seq[1] = {static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(other.client->Send(transport::RelayFrameType::Data, 0, seq));
        const auto f = other.host->Receive(2);
        arrived +=
            f && f->connection == other.number && f->payload == std::vector<std::uint8_t>{seq[0]};
    }
    EXPECT_EQ(arrived, 40) << "the other pair lost frames to the flood";

    httplib::Client http("127.0.0.1", node.Port());
    double over = 0;
    for (int i = 0; i < 100 && over <= 0; ++i) {
        const auto scrape = http.Get("/metrics");
        ASSERT_TRUE(scrape);
        over = Sample("\n" + scrape->body, "tetrad_relay_datagrams_over_budget_total");
        if (over <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_GT(over, 1000) << "the flood was forwarded whole";
}

// A stranger keeps every half-open handshake place taken from two networks while a host 200 ms
// away binds through the program's relay: the flood's places give way to the host's network only,
// and the host's own is kept for its round trips. Before, each new flood handshake pushed out the
// oldest, the host's among them, and a peer that far never bound.
TEST(Metrics, AHostFarAwayBindsWhileAHandshakeFloodHoldsEveryPlace) {
    TempDir dir;
    ServiceNode node(Binary(),
                     {"--data-dir", dir / "data", "--relay-listen", "127.0.0.1:0", "--rate", "0",
                      "--relay-max-handshakes", "32"},
                     dir / "services.log");
    ASSERT_TRUE(node.Ready());
    ApiClient player(node.Port());
    ASSERT_TRUE(player.SignIn());
    const auto allocation = wire::Decode<wire::Allocation>(
        player.Post("/v1/relay/allocations", {{"maxConnections", 2}}).raw);
    ASSERT_TRUE(allocation);
    const auto relayPort = static_cast<std::uint16_t>(allocation.value->servers.at(0).port);

    std::atomic<bool> stop{false};
    std::atomic<int> passed{0};
    std::thread flood([&] {
        HalfOpenHandshakes handshakes(relayPort, 20);
        for (int i = 0; !stop; ++i) {
            passed += handshakes.Start(LoopbackAddress(i % 500)) ? 1 : 0;  // two /24s
        }
    });
    if (!WaitUntil([&] { return passed >= 64; }, 60)) {
        stop = true;
        flood.join();
        FAIL() << "the flood never took the places: " << passed << " handshakes";
    }
    DelayProxy far(relayPort, 100);
    transport::RelayConfig config;
    config.host = "127.0.0.1";
    config.port = far.Port();
    config.key = allocation.value->key;
    config.relayToken = allocation.value->relayToken;
    transport::RelayEndpoint host(transport::RelayEndpoint::Role::Host, config);
    bool bound = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!bound && std::chrono::steady_clock::now() < end) {
        host.WaitForEvent(0.05);
        for (const auto& e : host.Poll()) {
            bound = bound || e.type == transport::EndpointEvent::Type::Started;
        }
    }
    stop = true;
    flood.join();
    EXPECT_TRUE(bound) << "the host 200 ms away never bound during the flood";
    EXPECT_GT(passed, 64) << "the flood did not go on meanwhile";
}

}  // namespace
}  // namespace tetrad::testing
