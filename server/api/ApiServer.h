#pragma once
// The backend's HTTP/1.1 + JSON API: anonymous sign-in, lobbies and the relay's allocations,
// served by HttpServer. Handlers are synchronous but for the sign-in, which is answered once its
// token is committed without holding a thread meanwhile; the store does the deciding, so any
// number of nodes can answer any call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiMetrics.h"
#include "api/Auth.h"
#include "api/Cors.h"
#include "api/HttpServer.h"
#include "platform/engine/base/Log.h"
#include "store/Store.h"

namespace tetrad::relay {
struct RelayToken;
}  // namespace tetrad::relay

namespace tetrad::api {

class RateLimiter;

struct RelayEndpoint {
    std::string host;
    std::uint16_t port = 0;
};

// A relay node's WebSocket entry, handed out beside its DTLS address.
struct RelaySocketEndpoint {
    std::string type;  // "ws" or "wss"
    std::string host;
    std::uint16_t port = 0;  // 0: the node has none
};

// The levels of the game's own log, so both name a level the same way (LogLevelName).
using tetrad::LogLevel;
using LogSink = std::function<void(LogLevel, const std::string&)>;

// Which answers get a log line: every one, those with a status of 400 or more, or none.
enum class RequestLogging { All, Errors, None };

struct ApiOptions {
    std::size_t maxBodyBytes = std::size_t{16} * 1024;
    double ratePerSecond = 20;  // per client address; 0 turns limiting off
    double rateBurst = 40;
    double lobbyLifetimeSeconds = 120;
    double allocationLifetimeSeconds = 3600;
    double tokenLifetimeSeconds = 24 * 3600;
    int maxQueryCount = 100;
    // A query may read this many lobbies (expired and filtered-out ones included) before it is
    // refused with 400; past inlineQueryLobbies it moves off the event loop to one of
    // queryThreads, and more than maxWaitingQueries waiting there get 503.
    std::int64_t maxQueryLobbies = 20000;
    std::int64_t inlineQueryLobbies = 1000;
    int queryThreads = 4;
    int maxWaitingQueries = 256;
    // A query's answer, as every reader who is no member of its lobbies sees it, is kept this long
    // and given again to the same query (0: never), until the store's lobbies change (on any node)
    // or one of its lobbies expires.
    double queryCacheSeconds = 0.1;
    int maxLobbiesPerPlayer = 10;      // live lobbies one player may host; 0: no limit
    double healthDeadlineSeconds = 1;  // longest /healthz waits for the store's answer
    int threads = 16;                  // run the requests; an open connection holds none
    double headerTimeoutSeconds = 10;  // a request's header, idle keep-alive time included
    double bodyTimeoutSeconds = 10;
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 128;
    int maxConnectionsPerPrefix = 1024;  // from one IPv4 /24 or IPv6 /64
    std::vector<std::string> regions = {"local"};
    std::vector<RelayEndpoint> relayEndpoints;              // relay node number = index
    std::vector<std::uint8_t> relaySecret;                  // 32 bytes
    std::vector<RelaySocketEndpoint> relaySocketEndpoints;  // by relay node, where there is one
    std::vector<std::string> corsOrigins;  // pages of other origins that may call the API
    // Sign-in keys: the first signs new tokens, every one is accepted (keys being rotated in or
    // out). Empty: a key drawn from the relay secret; without that either, tokens are kept in the
    // store, one row a sign-in.
    std::vector<TokenSigner::Key> signInKeys;
    bool logRequests = true;  // false: as RequestLogging::None
    RequestLogging requestLogging = RequestLogging::All;
    // With All: of the answers below 400, one in this many is logged (errors always are).
    int requestLogSample = 1;
    // Answers a GET no API route takes (the game's page, --web-root); nothing: the API's 404.
    std::function<std::optional<HttpResponse>(const HttpRequest&)> files;
    LogSink log;                           // default: standard error
    std::function<store::Micros()> clock;  // default: the system clock
};

class ApiServer {
  public:
    ApiServer(ApiOptions options, store::Store& store);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Binds the address (port 0: any free port) and returns the port; throws std::runtime_error
    // when the address cannot be bound.
    std::uint16_t Bind(const std::string& host, std::uint16_t port);
    // Serves on the server's threads until Stop. `onListenerFailure` is called (from one of them)
    // when the listening loop ends without Stop.
    void Start(std::function<void(const std::string&)> onListenerFailure = {});
    // Stops accepting, lets running requests finish and joins the thread. Safe to call twice.
    void Stop();
    std::uint16_t Port() const { return port_; }

    const ApiOptions& Options() const { return options_; }
    const HttpCounters& Connections() const { return http_->Counters(); }
    // The program adds what it knows besides the API (the relay) before Start.
    ApiMetrics& Metrics() { return metrics_; }

    // Answers one request: routing, rate limit, sign-in check and the handler. Public so that
    // the routing is testable without sockets.
    HttpResponse Handle(const HttpRequest& request);
    // Returns once every request line logged so far has reached the log sink (they are handed
    // to it by a thread of their own, so that a slow sink never holds up a request).
    void FlushRequestLog();

  private:
    struct Route;
    class RequestLog;
    class QueryPool;
    class AnswerCache;
    HttpResponse QueryAnswer(const wire::QueryRequest& query, int limit, const std::string& player,
                             std::int64_t maxLobbies, const std::string& cacheKey,
                             std::uint64_t lobbyChanges);
    void AddRoutes();
    void Log(LogLevel level, const std::string& message) const;
    void LogAnswer(const HttpRequest& request, const HttpResponse& response);
    void AddConnectionMetrics();
    HttpResponse Dispatch(const HttpRequest& request);
    HttpResponse Answer(const Route& route, const std::string& id, const HttpRequest& request);
    // With `lobbyChanges`, also the store's count of lobby changes, read in the same round trip.
    std::optional<std::string> SignedInPlayer(const HttpRequest& request,
                                              std::uint64_t* lobbyChanges = nullptr);
    bool StoreHealthy();
    store::Micros Now() const;
    store::Micros NextCreated();

    // Handlers, each given the signed-in player (the sign-in itself gets none).
    HttpResponse SignIn();
    HttpResponse SignOut(const HttpRequest& req);
    // The answer to a request that failed with `error` (thrown, or from the store later).
    HttpResponse Failure(const std::string& method, const std::string& path,
                         std::exception_ptr error);
    HttpResponse CreateLobby(const std::string& player, const HttpRequest& req);
    HttpResponse InsertLobbyLater(store::LobbyRecord lobby, const std::string& player);
    void TryInsert(std::shared_ptr<store::LobbyRecord> lobby, const std::string& player,
                   int attempt, AnswerLater answer);
    HttpResponse SearchLobbies(const std::string& player, const HttpRequest& req,
                               std::uint64_t lobbyChanges);
    HttpResponse GetLobby(const std::string& player, const std::string& id);
    HttpResponse JoinLobby(const std::string& player, const std::string& id);
    HttpResponse DeleteLobby(const std::string& player, const std::string& id);
    HttpResponse Regions() const;
    HttpResponse OpenAllocation(const std::string& player, const HttpRequest& req);
    HttpResponse JoinCode(const std::string& player, const std::string& id);
    HttpResponse JoinRelay(const std::string& player, const HttpRequest& req);
    HttpResponse NoFreeCode(const std::string& what) const;
    wire::Allocation IssueAllocation(const std::string& player, relay::RelayToken token,
                                     const std::string& region, store::Micros now);

    ApiOptions options_;
    store::Store& store_;
    TokenSigner signer_;
    std::unique_ptr<RequestLog> requestLog_;
    std::unique_ptr<QueryPool> queryPool_;
    std::unique_ptr<AnswerCache> answers_;
    std::atomic<std::uint64_t> answersSeen_{0};
    ApiMetrics metrics_;
    CorsPolicy cors_;
    std::unique_ptr<RateLimiter> limiter_;
    std::vector<Route> routes_;
    std::unique_ptr<HttpServer> http_;
    std::uint16_t port_ = 0;
    std::function<void(const std::string&)> onListenerFailure_;
    std::atomic<store::Micros> lastCreated_{0};
    std::atomic<std::uint32_t> nextRelayNode_{0};
    // The store's health is probed (a write) at most once a second, whatever polls /healthz, on
    // a thread of its own: a probe that has not answered within the deadline counts as a failure,
    // so that a store that hangs (a frozen Redis) shows at once instead of holding the check.
    std::mutex healthMutex_;
    std::condition_variable healthProbed_;
    std::chrono::steady_clock::time_point lastHealthProbe_{};
    bool probing_ = false;
    std::thread prober_;
    std::atomic<bool> storeHealthy_{true};
};

// The lobby as a reader sees it: the host sees every entry, members the public and member ones,
// everybody else the public ones.
wire::Lobby LobbyView(const store::LobbyRecord& lobby, const std::string& reader);

}  // namespace tetrad::api
