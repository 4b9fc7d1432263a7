/*
 * Runs a ServicesClient against a loopback backend, or a listener that does not answer, and checks
 * both ends: the result or ServicesError of the task, and the requests the backend recorded.
 * Routes are registered first, then the backend starts, and the client is set up and signed in
 * before other calls are expected to succeed. Calls return tasks that finish when the main-thread
 * queue is drained, so a test pumps that queue with Await or FailureOf before it reads a result.
 * Handlers run on the server's threads, so what they share with a test is guarded by a mutex.
 */
#include "platform/services/ServicesClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/MainThread.h"
#include "platform/engine/Routine.h"
#include "platform/engine/base/Base64.h"
#include "platform/engine/base/Log.h"
#include "services/FakeBackend.h"
#include "support/FreePort.h"

namespace tetrad::services {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using ::testing::HasSubstr;

// Distinctive enough that a plain substring search through logs and error texts finds any leak of
// it.
constexpr char kToken[] = "tok-3f9c1e-secret";
// Sign-in hands this id out, and calls that name a player must name this one; another id is
// refused as a bad argument.
constexpr char kPlayerId[] = "player-7";

// Counts up from first and wraps after 255, so Bytes(32, 0x40) is 0x40 to 0x5F. Giving each field
// its own start makes swapped fields show up in a comparison.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// Derives the fields from the id, so a test can tell which lobby it was given: "L2" has the code
// "CL2", the host "host-L2" and the relay join code "JCL2". The created value goes in as it is,
// and some routes pass a mere "3" or "1", so the client has to take it as text.
json LobbyJson(const std::string& id, const std::string& created) {
    return {
        {"id", id},
        {"lobbyCode", "C" + id},
        {"name", "新用户"},
        {"hostId", "host-" + id},
        {"maxPlayers", 2},
        {"availableSlots", 1},
        {"isPrivate", false},
        {"players", json::array({{{"id", "host-" + id}}})},
        {"data",
         {{"RelayJoinCode", {{"value", "JC" + id}, {"visibility", "public"}, {"index", "S1"}}}}},
        {"created", created}};
}

// The tag's sixteen bytes, 0 to 15, are the hex digits of allocationId. There is no
// hostRelayToken, because that belongs to the answer for a joining player, and the join route adds
// it.
json AllocationJson() {
    return {{"allocationId", "00010203-0405-0607-0809-0a0b0c0d0e0f"},
            {"allocationTag", EncodeBase64(Bytes(16, 0))},
            {"key", EncodeBase64(Bytes(32, 0x40))},
            {"relayToken", EncodeBase64(Bytes(wire::kRelayTokenBytes, 0x80))},
            {"servers",
             json::array({{{"connectionType", "udp"}, {"host", "127.0.0.1"}, {"port", 9000}},
                          {{"connectionType", "dtls"}, {"host", "127.0.0.1"}, {"port", 9001}}})}};
}

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Kept apart from ServeApi for tests that register their own versions of the other routes: the
// first matching route answers, so a canned one registered earlier would hide theirs.
void ServeSignIn(FakeBackend& backend) {
    backend.Post("/v1/auth/anonymous", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, {{"playerId", kPlayerId}, {"token", kToken}});
    });
}

// Every call of the API, with canned answers.
void ServeApi(FakeBackend& backend) {
    ServeSignIn(backend);
    FakeBackend& s = backend;
    // A pattern has to match the whole path, so this route does not swallow /v1/lobbies/query or
    // the join path.
    s.Post("/v1/lobbies", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 201, LobbyJson("L1", "2026-12-24T03:00:00Z"));
    });
    // L3 stands before L2 so that a client which sorted the results itself would be noticed.
    s.Post("/v1/lobbies/query", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, {{"results", json::array({LobbyJson("L3", "3"), LobbyJson("L2", "2")})}});
    });
    s.Post(R"(/v1/lobbies/([^/]+)/join)", [](const httplib::Request& req, httplib::Response& res) {
        // matches[1] is the id captured from the path, so the answer shows which lobby the client
        // really asked for.
        Reply(res, 200, LobbyJson(req.matches[1], "1"));
    });
    // A 204 has no body, so the client must count this call as a success without decoding
    // anything.
    s.Delete(R"(/v1/lobbies/([^/]+))",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/v1/relay/regions", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, {{"regions", json::array({{{"id", "local-1"}}, {{"id", "local-2"}}})}});
    });
    s.Post("/v1/relay/allocations", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, AllocationJson());
    });
    s.Post(R"(/v1/relay/allocations/([^/]+)/joincode)",
           [](const httplib::Request&, httplib::Response& res) {
               Reply(res, 200, {{"joinCode", "K7QX2M"}});
           });
    s.Post("/v1/relay/join", [](const httplib::Request&, httplib::Response& res) {
        json body = AllocationJson();
        // Starts at 0x10 where relayToken starts at 0x80, so mixing up the two tokens fails the
        // comparison.
        body["hostRelayToken"] = EncodeBase64(Bytes(wire::kRelayTokenBytes, 0x10));
        Reply(res, 200, body);
    });
}

// Runs the main-thread queue until the task is done, as the frame loop would.
template <class T>
void Await(const Task<T>& task, double seconds = 10.0) {
    // Without a deadline, a task that is never completed would hang the whole test run instead of
    // failing one test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!task.Done() && std::chrono::steady_clock::now() < deadline) {
        MainThread::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal assertion leaves just this helper, and the caller carries on. Code that goes on to
    // read the result has to check Done() itself, as FailureOf does.
    ASSERT_TRUE(task.Done()) << "the task did not complete within " << seconds << " s";
}

// Turns the expected failure into a value: it pumps the task to its end, lets Result() throw and
// returns a copy of the ServicesError. A timeout, a success or another exception records a test
// failure and gives nullopt, so callers assert the optional before they dereference it.
template <class T>
std::optional<ServicesError> FailureOf(const Task<T>& task) {
    Await(task);
    if (!task.Done()) {
        return std::nullopt;
    }
    try {
        // Handlers are tried in order, so the one for ServicesError has to stand before the
        // general one.
        task.Result();
    } catch (const ServicesError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not a ServicesError: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "the task succeeded";
    return std::nullopt;
}

class ServicesClientTest : public ::testing::Test {
  protected:
    // The test's thread plays the main thread. Draining first runs whatever an earlier test left
    // in the queue, so that it cannot run in the middle of this one.
    void SetUp() override {
        MainThread::MarkCurrentThreadAsMain();
        MainThread::Drain();
    }
    // Runs after the test body, when its local clients are gone but the backend still exists.
    void TearDown() override { MainThread::Drain(); }

    // Started backend first, so the client gets its port.
    std::unique_ptr<ServicesClient> SignedInClient(ServicesOptions options = {}) {
        // An empty address means the fixture's backend. A test that needs a path prefix passes its
        // own.
        if (options.baseUrl.empty()) {
            options.baseUrl = backend.Url();
        }
        auto client = std::make_unique<ServicesClient>(options);
        Task<> init = client->SetUpAsync();
        Await(init);
        // Result() rethrows a failure, so a broken setup ends the test here rather than in a
        // later, misleading check.
        init.Result();
        Task<> signIn = client->SignInAnonymouslyAsync();
        Await(signIn);
        signIn.Result();
        return client;
    }

    // As a member it outlives the clients, which are locals of the test bodies. Its handlers
    // outlive those locals too, so a handler that captures them by reference must not be running
    // once the body has ended.
    FakeBackend backend;
};

// Walks through the whole lobby path once: setup, sign-in, then four calls started back to back.
// The answers are checked first, and then what the backend received, including which requests
// carried the token.
TEST_F(ServicesClientTest, SignInKeepsTheTokenAndLobbyCallsCarryIt) {
    ServeApi(backend);
    backend.Start();
    ServicesClient client({.baseUrl = backend.Url()});
    EXPECT_FALSE(client.IsInitialized());
    Task<> init = client.SetUpAsync();
    Await(init);
    EXPECT_TRUE(client.IsInitialized());
    EXPECT_FALSE(client.IsSignedIn());

    Task<> signIn = client.SignInAnonymouslyAsync();
    Await(signIn);
    signIn.Result();
    EXPECT_TRUE(client.IsSignedIn());
    EXPECT_EQ(client.PlayerId(), kPlayerId);

    CreateLobbyOptions create;
    // The player is the signed-in one, as the client demands, yet the bodies expected below do not
    // contain it: it is checked but not sent.
    create.player = wire::LobbyPlayer{kPlayerId};
    create.data["RelayJoinCode"] = {"K7QX2M", "public", "S1"};
    Task<Lobby> created = client.CreateLobbyAsync("新用户", 2, create);
    QueryRequest query;
    query.filters.push_back({"AvailableSlots", "GT", "0"});
    query.order.push_back({"Created", false});
    query.count = 10;
    Task<QueryResponse> found = client.SearchLobbiesAsync(query);
    Task<Lobby> joined = client.JoinLobbyByIdAsync("L2", {wire::LobbyPlayer{kPlayerId}});
    Task<> deleted = client.DeleteLobbyAsync("L1");
    Await(deleted);  // one worker, in call order: the others are done too

    const Lobby& lobby = created.Result();
    EXPECT_EQ(lobby.id, "L1");
    EXPECT_EQ(lobby.lobbyCode, "CL1");
    EXPECT_EQ(lobby.name, "新用户");
    EXPECT_EQ(lobby.players, std::vector<wire::LobbyPlayer>{{"host-L1"}});
    EXPECT_EQ(lobby.data.at("RelayJoinCode"), (wire::DataObject{"JCL1", "public", "S1"}));
    EXPECT_EQ(lobby.created, "2026-12-24T03:00:00Z");
    ASSERT_EQ(found.Result().results.size(), 2u);
    EXPECT_EQ(found.Result().results[0].id, "L3");  // the backend's order kept
    EXPECT_EQ(found.Result().results[1].id, "L2");
    EXPECT_EQ(joined.Result().data.at("RelayJoinCode").value, "JCL2");
    // Nothing to compare, but the call rethrows if the deletion failed.
    deleted.Result();

    const auto requests = backend.Requests();
    // Sign-in plus four calls. This has to be fatal, since the loop below indexes the five
    // expected entries by the number of requests.
    ASSERT_EQ(requests.size(), 5u);
    struct Expected {
        const char* method;
        const char* target;
        bool withToken;
        json body;  // null: no body
    };
    // Sign-in goes out without a token, because there is none yet. The join and the deletion have
    // no body.
    const Expected expected[] = {
        {"POST", "/v1/auth/anonymous", false, nullptr},
        {"POST",
         "/v1/lobbies",
         true,
         {{"name", "新用户"},
          {"maxPlayers", 2},
          {"isPrivate", false},
          {"data",
           {{"RelayJoinCode", {{"value", "K7QX2M"}, {"visibility", "public"}, {"index", "S1"}}}}}}},
        {"POST",
         "/v1/lobbies/query",
         true,
         {{"filters", json::array({{{"field", "AvailableSlots"}, {"op", "GT"}, {"value", "0"}}})},
          {"order", json::array({{{"field", "Created"}, {"asc", false}}})},
          {"count", 10}}},
        {"POST", "/v1/lobbies/L2/join", true, nullptr},
        {"DELETE", "/v1/lobbies/L1", true, nullptr},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].target, expected[i].target);
        // A header that was not sent is recorded as an empty string, so this also proves that
        // sign-in carried no token.
        EXPECT_EQ(requests[i].authorization,
                  expected[i].withToken ? std::string("Bearer ") + kToken : "");
        if (expected[i].body.is_null()) {
            EXPECT_EQ(requests[i].body, "");
        } else {
            EXPECT_EQ(requests[i].contentType, "application/json");
            // Comparing parsed JSON keeps the order of the keys and the spacing out of the test.
            EXPECT_EQ(json::parse(requests[i].body), expected[i].body);
        }
    }
}

TEST_F(ServicesClientTest, RelayCallsDecodeTheirByteFields) {
    ServeApi(backend);
    backend.Start();
    auto client = SignedInClient();

    Task<std::vector<Region>> regions = client->ListRegionsAsync();
    Task<Allocation> allocation = client->CreateAllocationAsync(2, "local-1");
    Task<std::string> code = client->GetJoinCodeAsync("00010203-0405-0607-0809-0a0b0c0d0e0f");
    Task<Allocation> joined = client->JoinAllocationAsync("K7QX2M");
    // Waiting for the last call is enough, as calls are carried out one at a time in the order
    // they were made.
    Await(joined);

    EXPECT_EQ(regions.Result(), (std::vector<Region>{{"local-1"}, {"local-2"}}));
    const Allocation& a = allocation.Result();
    EXPECT_EQ(a.allocationId, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(a.allocationTag, Bytes(16, 0));
    EXPECT_EQ(a.key, Bytes(32, 0x40));
    EXPECT_EQ(a.relayToken, Bytes(wire::kRelayTokenBytes, 0x80));
    EXPECT_EQ(a.servers, (std::vector<wire::RelayServer>{{"udp", "127.0.0.1", 9000},
                                                         {"dtls", "127.0.0.1", 9001}}));
    EXPECT_EQ(code.Result(), "K7QX2M");
    // A copy, because the host token is cleared below: without it, the joined allocation must
    // equal the created one field for field.
    Allocation joinedWithoutHost = joined.Result();
    EXPECT_EQ(joinedWithoutHost.hostRelayToken, Bytes(wire::kRelayTokenBytes, 0x10));
    joinedWithoutHost.hostRelayToken.clear();
    EXPECT_EQ(joinedWithoutHost, a);

    const auto requests = backend.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/v1/relay/regions");
    EXPECT_EQ(requests[2].target, "/v1/relay/allocations");
    // The outer parentheses keep the commas between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(json::parse(requests[2].body), (json{{"maxConnections", 2}, {"region", "local-1"}}));
    EXPECT_EQ(requests[3].target,
              "/v1/relay/allocations/00010203-0405-0607-0809-0a0b0c0d0e0f/joincode");
    EXPECT_EQ(requests[4].target, "/v1/relay/join");
    EXPECT_EQ(json::parse(requests[4].body), (json{{"joinCode", "K7QX2M"}}));
    // Starts at 1 because request 0 is the sign-in, which has no token to show.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].authorization, std::string("Bearer ") + kToken);
    }
}

TEST_F(ServicesClientTest, IdsAreEscapedAndThePathPrefixKept) {
    ServeApi(backend);
    backend.Post(R"(/api/v1/auth/anonymous)", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, {{"playerId", kPlayerId}, {"token", kToken}});
    });
    // The wide pattern is needed because routes are matched against the decoded path, where the id
    // contains a slash that [^/]+ would not take.
    backend.Post(R"(/api/v1/lobbies/.*)", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 404, {{"error", "unknown lobby"}});
    });
    backend.Start();
    // The trailing slash must not be doubled: "/api/" and "/v1/auth/anonymous" join to
    // "/api/v1/auth/anonymous".
    auto client = SignedInClient({.baseUrl = backend.Url() + "/api/"});
    // Unescaped, this id would climb out of /lobbies. Dot, slash and space become %2E, %2F and
    // %20, so it stays a single path segment.
    auto failure = FailureOf(client->JoinLobbyByIdAsync("../x y"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->Status(), 404);
    const auto requests = backend.Requests();
    // A path without a route would be answered with 404 as well, but would not be recorded. The
    // count shows that the handler above gave the answer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/auth/anonymous");
    EXPECT_EQ(requests[1].target, "/api/v1/lobbies/%2E%2E%2Fx%20y/join");
}

TEST_F(ServicesClientTest, BackendErrorsFailTheTaskWithStatusAndText) {
    struct Case {
        int status;
        std::string body;
        ServicesError::Kind kind;
        std::string message;
    };
    // An error status takes its text from the "error" field, or from the raw body with the line
    // break turned into a space. A 200 that cannot be decoded is a BadResponse instead. In the
    // truncated body the bracket is byte 13, so the parser stops at byte 14, one past the end.
    const Case cases[] = {
        {401, R"({"error":"unknown or expired token"})", ServicesError::Kind::Http,
         "POST /v1/lobbies/query failed: HTTP 401: unknown or expired token"},
        {404, R"({"error":"no such lobby"})", ServicesError::Kind::Http,
         "POST /v1/lobbies/query failed: HTTP 404: no such lobby"},
        {409, R"({"error":"the lobby is full"})", ServicesError::Kind::Http,
         "POST /v1/lobbies/query failed: HTTP 409: the lobby is full"},
        {413, R"({"error":"request body too large"})", ServicesError::Kind::Http,
         "POST /v1/lobbies/query failed: HTTP 413: request body too large"},
        {502, "upstream\nbroke", ServicesError::Kind::Http,
         "POST /v1/lobbies/query failed: HTTP 502: upstream broke"},
        {200, R"({"results": [)", ServicesError::Kind::BadResponse,
         "POST /v1/lobbies/query failed: unexpected answer: malformed JSON at byte 14"},
        {200, R"({"results": [{"id": "L1"}]})", ServicesError::Kind::BadResponse,
         "POST /v1/lobbies/query failed: unexpected answer: field \"results[0].lobbyCode\": is "
         "missing"},
    };
    // Guards current, which the test's thread sets and a server thread reads.
    std::mutex mutex;
    const Case* current = nullptr;
    ServeSignIn(backend);
    backend.Post("/v1/lobbies/query", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        res.status = current->status;
        res.set_content(current->body, "application/json");
    });
    backend.Start();
    auto client = SignedInClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        {
            // The lock ends with this block. Held during the call, it would block the handler
            // while the test waits for the handler's answer.
            std::lock_guard lock(mutex);
            current = &c;
        }
        if (!client->IsSignedIn()) {  // the 401 case forgets the sign-in
            Task<> again = client->SignInAnonymouslyAsync();
            Await(again);
        }
        auto failure = FailureOf(client->SearchLobbiesAsync({}));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->GetKind(), c.kind);
        // The status is kept for HTTP failures alone: an undecodable answer reports 0, although
        // the backend sent 200.
        EXPECT_EQ(failure->Status(), c.kind == ServicesError::Kind::Http ? c.status : 0);
        EXPECT_STREQ(failure->what(), c.message.c_str());
        // A 401 means the token is no longer accepted, so the client drops it. The other failures
        // leave the sign-in as it was.
        EXPECT_EQ(client->IsSignedIn(), c.status != 401);
    }
}

// Checks the refusals in the order a client meets them: not set up, not signed in, bad options,
// bad arguments. The request count at the end shows that the bad arguments caused no traffic.
TEST_F(ServicesClientTest, RefusedBeforeSendingWithoutInitialisationSignInOrGoodArguments) {
    ServeApi(backend);
    backend.Start();
    {
        ServicesClient client({.baseUrl = backend.Url()});
        auto failure = FailureOf(client.SignInAnonymouslyAsync());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->GetKind(), ServicesError::Kind::NotInitialised);

        Task<> init = client.SetUpAsync();
        Await(init);
        failure = FailureOf(client.SearchLobbiesAsync({}));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->GetKind(), ServicesError::Kind::NotSignedIn);
        EXPECT_STREQ(failure->what(), "POST /v1/lobbies/query failed: not signed in");
    }
    // The constructor accepts these options, and SetUpAsync reports them. NaN has its own row
    // because it compares false with everything, so a check such as "timeout <= 0" would let it
    // through.
    const std::pair<ServicesOptions, const char*> badOptions[] = {
        {{.baseUrl = "ftp://example.org"}, "the scheme must be http or https"},
        {{.baseUrl = backend.Url(), .connectTimeoutSeconds = 0}, "the connect timeout must be"},
        {{.baseUrl = backend.Url(), .readTimeoutSeconds = std::nan("")},
         "the read timeout must be"},
        {{.baseUrl = backend.Url(), .maxAnswerBytes = 0}, "the answer size limit"},
    };
    for (const auto& [options, why] : badOptions) {
        SCOPED_TRACE(why);
        ServicesClient bad(options);
        auto failure = FailureOf(bad.SetUpAsync());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->GetKind(), ServicesError::Kind::NotInitialised);
        EXPECT_THAT(failure->what(), HasSubstr(why));
        EXPECT_FALSE(bad.IsInitialized());
    }
    auto client = SignedInClient();
    // Taken after sign-in, so that any request sent by the calls below raises the count.
    const std::size_t sentBefore = backend.Requests().size();
    auto failure =
        FailureOf(client->JoinLobbyByIdAsync("L1", {wire::LobbyPlayer{"somebody-else"}}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::BadArgument);
    failure = FailureOf(client->CreateLobbyAsync("name", 0, {}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::BadArgument);
    // An empty id would leave the path /v1/lobbies/ with nothing to name the lobby.
    failure = FailureOf(client->DeleteLobbyAsync(""));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::BadArgument);
    CreateLobbyOptions badText;
    // The bytes FF and FE occur in no valid UTF-8 text, so this cannot be written as JSON. It has
    // to end as a failed task, not as an exception from the serializer.
    badText.data["RelayJoinCode"] = {"\xff\xfe", "public", "S1"};
    failure = FailureOf(client->CreateLobbyAsync("name", 2, badText));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::BadArgument);
    EXPECT_STREQ(failure->what(), "POST /v1/lobbies failed: a text of the body is not valid UTF-8");
    EXPECT_EQ(backend.Requests().size(), sentBefore);
}

TEST_F(ServicesClientTest, ConnectionRefusedFailsTheTask) {
    // No backend is started for this port, so the attempt is refused at once, unlike the silent
    // listener further down, which ends in a timeout.
    const std::string url = "http://127.0.0.1:" + std::to_string(tetrad::testing::FreeTcpPort());
    ServicesClient client({.baseUrl = url});
    Task<> init = client.SetUpAsync();
    Await(init);
    auto failure = FailureOf(client.SignInAnonymouslyAsync());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::Connection);
    EXPECT_EQ(std::string(failure->what()),
              "POST /v1/auth/anonymous failed: cannot connect to " + url);
    EXPECT_FALSE(client.IsSignedIn());
}

// A listener that never accepts, its queue filled: the next connection attempt gets no answer.
class FullListener {
  public:
    FullListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays 0 from the zeroed struct, which lets the system choose a free one.
        // getsockname then writes the real port into addr, and the fillers connect to it.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // With a backlog of 0, Linux queues a single finished connection and leaves further
        // attempts unanswered instead of refusing them. Three fillers are therefore more than
        // enough.
        EXPECT_EQ(listen(fd_, 0), 0);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int& filler : fillers_) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // Non-blocking: each attempt is under way, queued or not.
            const int rc = connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            // A non-blocking connect normally reports EINPROGRESS, which is no error here.
            EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << "connect: errno " << errno;
        }
    }
    ~FullListener() {
        for (int filler : fillers_) {
            close(filler);
        }
        close(fd_);
    }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

// The limit of 0.25 s lies far below the 10 s of Await, so a client that ignored it would fail on
// the time limit of the test. The kind is Timeout, where a refused connection gives Connection.
TEST_F(ServicesClientTest, AnUnansweredConnectTimesOut) {
    FullListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port());
    ServicesClient client({.baseUrl = url, .connectTimeoutSeconds = 0.25});
    Task<> init = client.SetUpAsync();
    Await(init);
    auto failure = FailureOf(client.SignInAnonymouslyAsync());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::Timeout);
    EXPECT_EQ(std::string(failure->what()),
              "POST /v1/auth/anonymous failed: no connection to " + url + " within 0.25 s");
}

// A certificate for 127.0.0.1 that nobody vouches for, as a machine in the middle would present.
struct SelfSignedCertificate {
    // Both members are created before the constructor body runs and are owned by this struct.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SelfSignedCertificate() {
        // Version numbers are stored from zero, so 2 stands for X.509 version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name, which makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        // Signing comes last because the signature covers the fields set above; a later change
        // would invalidate it. The result is the signature's length, or 0 on failure.
        EXPECT_GT(X509_sign(cert, key, EVP_sha256()), 0);
    }
    ~SelfSignedCertificate() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Stands outside the fixture because it needs a TLS backend, so it has to mark the main thread
// itself.
TEST(ServicesClientTls, AnUnverifiedCertificateGetsNoRequest) {
    MainThread::MarkCurrentThreadAsMain();
    SelfSignedCertificate certificate;
    FakeBackend tls(certificate.cert, certificate.key);
    // The route exists so that a client which skipped verification would sign in and be recorded,
    // and the test would fail.
    ServeSignIn(tls);
    tls.Start();
    ServicesClient client({.baseUrl = tls.Url()});
    Task<> init = client.SetUpAsync();
    Await(init);
    auto failure = FailureOf(client.SignInAnonymouslyAsync());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::Connection);
    EXPECT_EQ(std::string(failure->what()), "POST /v1/auth/anonymous failed: the certificate of " +
                                                tls.Url() + " could not be verified");
    // The connection ends in the handshake, before any request is written.
    EXPECT_TRUE(tls.Requests().empty());
}

// Holds a handler until the test lets it go (or a few seconds pass).
class Gate {
  public:
    // Called by the handler. It reports its arrival before it waits, so WaitEntered can return
    // while the request is still held. The time limit matters when a test stops early: the
    // backend's destructor has to join the server, which a stuck handler would prevent.
    void WaitOpen() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return open_; });
    }
    // Returns without a word if nobody arrives within the limit, so the checks that follow have to
    // notice it.
    void WaitEntered() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        // One condition variable serves both waits, so waking a single thread could pick the wrong
        // one.
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Neither flag is reset, so a gate works once. As the waits test the flags, an Open() or an
    // arrival that came first is not missed.
    bool entered_ = false;
    bool open_ = false;
};

TEST_F(ServicesClientTest, ASilentBackendTimesOutInsteadOfHanging) {
    Gate gate;
    ServeSignIn(backend);
    backend.Get("/v1/relay/regions", [&](const httplib::Request&, httplib::Response& res) {
        gate.WaitOpen();
        Reply(res, 200, {{"regions", json::array()}});
    });
    backend.Start();
    // The read limit of 0.3 s runs out long before the gate's 5 s. A client without a limit would
    // get the late answer, and FailureOf would report that the task succeeded.
    auto client = SignedInClient({.readTimeoutSeconds = 0.3});
    auto failure = FailureOf(client->ListRegionsAsync());
    // Opened before the assertions, since a fatal one would leave the test with the handler still
    // held.
    gate.Open();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::Timeout);
    EXPECT_EQ(std::string(failure->what()),
              "GET /v1/relay/regions failed: no answer from " + backend.Url() + " within 0.3 s");
}

TEST_F(ServicesClientTest, AnOverlongAnswerFailsTheTask) {
    ServeSignIn(backend);
    backend.Get("/v1/relay/regions", [](const httplib::Request&, httplib::Response& res) {
        json regions = json::array();
        // The entries take 17 to 19 bytes, so the whole body comes to 3903 bytes, well over the
        // limit of 1000, while the sign-in answer stays below it.
        for (int i = 0; i < 200; ++i) {
            regions.push_back({{"id", "region-" + std::to_string(i)}});
        }
        Reply(res, 200, {{"regions", regions}});
    });
    backend.Start();
    auto client = SignedInClient({.maxAnswerBytes = 1000});
    auto failure = FailureOf(client->ListRegionsAsync());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->GetKind(), ServicesError::Kind::BadResponse);
    EXPECT_STREQ(failure->what(),
                 "GET /v1/relay/regions failed: the answer is longer than 1000 bytes");
}

Task<> RecordResume(Task<Lobby> task, std::thread::id* resumedOn, std::string* id) {
    // The coroutine is suspended here until the call completes, then notes the thread that resumed
    // it. It writes through the pointers, so the variables behind them must outlive the task.
    Lobby lobby = co_await task;
    *resumedOn = std::this_thread::get_id();
    *id = lobby.id;
}

TEST_F(ServicesClientTest, ContinuationsRunOnTheMainThreadInDrain) {
    ServeApi(backend);
    backend.Start();
    auto client = SignedInClient();
    std::thread::id resumedOn;
    std::string id;
    Task<> waiter = RecordResume(client->JoinLobbyByIdAsync("L9"), &resumedOn, &id);
    // Long enough for the answer to be in: without a drain nothing resumes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Counts the sign-in and the join. A request is recorded before its handler runs, so the count
    // alone does not mean the answer has arrived, hence the extra 100 ms below.
    while (backend.Requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The queue has not been drained since the call, so the coroutine must still be waiting even
    // though the answer is there.
    EXPECT_FALSE(waiter.Done());
    EXPECT_TRUE(id.empty());
    Await(waiter);
    EXPECT_EQ(id, "L9");
    // Await drained the queue on this thread, so the coroutine must have resumed here and not on
    // the client's worker.
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

// As a screen awaits a call: in a routine, which is destroyed with its owner.
Routine JoinInRoutine(Task<Lobby> task, std::string* id) {
    // If the call is never completed, the routine stays suspended on this line and id stays empty,
    // which is what the next test checks.
    Lobby lobby = co_await task;
    *id = lobby.id;
}

TEST_F(ServicesClientTest, NoContinuationRunsAfterTheClientIsDestroyed) {
    Gate gate;
    // Before the API's routes: the first match answers.
    backend.Get("/v1/relay/regions", [&](const httplib::Request&, httplib::Response& res) {
        gate.WaitOpen();
        Reply(res, 200, {{"regions", json::array()}});
    });
    ServeApi(backend);
    backend.Start();
    auto client = SignedInClient();

    // One answered but not yet drained, one in flight, one still queued behind it.
    RoutineRunner runner;
    std::string answeredId;
    runner.Start("join", JoinInRoutine(client->JoinLobbyByIdAsync("L1"), &answeredId));
    Task<std::vector<Region>> inFlight = client->ListRegionsAsync();
    Task<> queued = client->DeleteLobbyAsync("L1");
    // Calls go out one after another, so once the regions request has reached its handler, the
    // join has been answered and the deletion is still waiting its turn.
    gate.WaitEntered();

    const auto start = std::chrono::steady_clock::now();
    // Destroys the client with its three calls in three different states; none of them may
    // complete afterwards.
    client.reset();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Opened after the time was taken: the handler was held throughout the destructor, so a
    // destructor that waited for it would have gone past the 2 s limit.
    gate.Open();
    EXPECT_LT(took, 2.0) << "the destructor waited for the held request";

    // About 100 ms of drains and ticks give a stray continuation or a late answer the chance to
    // show itself.
    for (int i = 0; i < 20; ++i) {
        MainThread::Drain();
        runner.Tick(0.016f, 0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Abandoned calls neither succeed nor fail: the routine still waits, and the two tasks stay
    // unfinished.
    EXPECT_TRUE(runner.IsRunning("join"));
    EXPECT_TRUE(answeredId.empty());
    EXPECT_FALSE(inFlight.Done());
    EXPECT_FALSE(queued.Done());
    for (const auto& r : backend.Requests()) {
        EXPECT_NE(r.method, "DELETE") << "a queued call was still sent: " << r.target;
    }
}

TEST_F(ServicesClientTest, TheTokenIsNeverLoggedNorInErrorTexts) {
    // Placed before the client is created, so that messages from setup and sign-in are captured
    // too.
    ScopedLogCapture log;
    ServeSignIn(backend);
    backend.Post("/v1/lobbies", [](const httplib::Request&, httplib::Response& res) {
        Reply(res, 401, {{"error", "unknown token"}});
    });
    backend.Start();
    auto client = SignedInClient();
    std::vector<std::string> texts;
    // A failure that escapes an abandoned task is logged: it must not carry the token either.
    client->SearchLobbiesAsync({}).Detach();
    // The 401 makes the client forget its token, so the next call fails in a different way,
    // without being sent, and adds another text to search.
    auto failure = FailureOf(client->CreateLobbyAsync("n", 2, {}));
    ASSERT_TRUE(failure);
    texts.push_back(failure->what());
    failure = FailureOf(client->ListRegionsAsync());  // signed out by the 401
    ASSERT_TRUE(failure);
    texts.push_back(failure->what());
    // The detached search has nobody to collect its failure, so the queue is drained a few more
    // times for its log entry to arrive.
    for (int i = 0; i < 10; ++i) {
        MainThread::Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& entry : log->Entries()) {
        texts.push_back(entry.msg);
    }
    // Two error texts and at least one log entry. With nothing captured, the search below would
    // prove nothing about the log.
    EXPECT_GE(texts.size(), 3u);
    for (const auto& text : texts) {
        EXPECT_THAT(text, ::testing::Not(HasSubstr(kToken)));
    }
}

}  // namespace
}  // namespace tetrad::services
