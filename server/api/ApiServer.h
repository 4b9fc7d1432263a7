#pragma once
// The backend's HTTP/1.1 + JSON API: anonymous sign-in, lobbies and the relay's allocations.
// Handlers are synchronous on cpp-httplib's thread pool; the store does the deciding, so any
// number of nodes can answer any call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/base/Log.h"
#include "store/Store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tetrad::relay {
struct RelayToken;
}  // namespace tetrad::relay

namespace tetrad::api {

class RateLimiter;

struct RelayEndpoint {
    std::string host;
    std::uint16_t port = 0;
};

// The levels of the game's own log, so both name a level the same way (LogLevelName).
using tetrad::LogLevel;
using LogSink = std::function<void(LogLevel, const std::string&)>;

struct ApiOptions {
    std::size_t maxBodyBytes = 16 * 1024;
    double ratePerSecond = 20;  // per client address; 0 turns limiting off
    double rateBurst = 40;
    double lobbyLifetimeSeconds = 120;
    double allocationLifetimeSeconds = 3600;
    double tokenLifetimeSeconds = 24 * 3600;
    int maxQueryCount = 100;
    int maxLobbiesPerPlayer = 10;  // live lobbies one player may host; 0: no limit
    int threads = 64;              // each open connection holds one while it is open
    std::vector<std::string> regions = {"local"};
    std::vector<RelayEndpoint> relayEndpoints;  // relay node number = index
    std::vector<std::uint8_t> relaySecret;      // 32 bytes
    bool logRequests = true;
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
    // Serves on its own thread until Stop.
    void Start();
    // Stops accepting, lets running requests finish and joins the thread. Safe to call twice.
    void Stop();
    std::uint16_t Port() const { return port_; }

    const ApiOptions& Options() const { return options_; }

  private:
    void Route();
    void Log(LogLevel level, const std::string& message) const;
    store::Micros Now() const;
    store::Micros NextCreated();

    // Handlers, each given the signed-in player (the sign-in itself gets none).
    void SignIn(const httplib::Request& req, httplib::Response& res);
    void CreateLobby(const std::string& player, const httplib::Request& req,
                     httplib::Response& res);
    void QueryLobbies(const std::string& player, const httplib::Request& req,
                      httplib::Response& res);
    void GetLobby(const std::string& player, const std::string& id, httplib::Response& res);
    void JoinLobby(const std::string& player, const std::string& id, httplib::Response& res);
    void DeleteLobby(const std::string& player, const std::string& id, httplib::Response& res);
    void Regions(httplib::Response& res);
    void CreateAllocation(const std::string& player, const httplib::Request& req,
                          httplib::Response& res);
    void JoinCode(const std::string& player, const std::string& id, httplib::Response& res);
    void JoinRelay(const std::string& player, const httplib::Request& req, httplib::Response& res);
    void NoFreeCode(const std::string& what, httplib::Response& res) const;
    wire::Allocation IssueAllocation(const std::string& player, relay::RelayToken token,
                                     const std::string& region, store::Micros now);

    ApiOptions options_;
    store::Store& store_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<RateLimiter> limiter_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    int listenSocket_ = -1;
    std::atomic<bool> loopEnded_{false};
    // The POST routes again, for requests that come without a body (see Route).
    std::vector<
        std::pair<std::regex, std::function<void(const httplib::Request&, httplib::Response&)>>>
        posts_;
    std::atomic<store::Micros> lastCreated_{0};
    std::atomic<std::uint32_t> nextRelayNode_{0};
};

// The lobby as a reader sees it: the host sees every entry, members the public and member ones,
// everybody else the public ones.
wire::Lobby LobbyView(const store::LobbyRecord& lobby, const std::string& reader);

}  // namespace tetrad::api
