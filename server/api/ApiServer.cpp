#include "api/ApiServer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <regex>
#include <stdexcept>

#include "api/Auth.h"
#include "api/RateLimiter.h"
#include "relay/RelayToken.h"

namespace tetrad::api {

using httplib::Request;
using httplib::Response;

namespace {

constexpr int kCodeAttempts = 32;
constexpr const char* kJson = "application/json";

void Reply(Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), kJson);
}

void Error(Response& res, int status, const std::string& text) {
    Reply(res, status, wire::ToJson(wire::ErrorResponse{text}));
}

// The request body as T, or nothing after answering 400 with the reason.
template <typename T>
std::optional<T> DecodeBody(const Request& req, Response& res) {
    auto decoded = wire::Decode<T>(req.body);
    if (!decoded) {
        Error(res, 400, decoded.error);
        return std::nullopt;
    }
    return std::move(decoded.value);
}

store::Micros Seconds(double seconds) {
    return static_cast<store::Micros>(std::llround(seconds * 1e6));
}

// An id from a path in its canonical lower-case form, or "" when it is no UUID.
std::string CanonicalId(const std::string& text) {
    auto id = relay::FromUuid(text);
    return id ? relay::ToUuid(*id) : std::string();
}

std::string Upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

}  // namespace

wire::Lobby LobbyView(const store::LobbyRecord& lobby, const std::string& reader) {
    const bool isHost = reader == lobby.hostId;
    const bool isMember = isHost || std::find(lobby.players.begin(), lobby.players.end(), reader) !=
                                        lobby.players.end();
    wire::Lobby view;
    view.id = lobby.id;
    view.lobbyCode = lobby.code;
    view.name = lobby.name;
    view.hostId = lobby.hostId;
    view.maxPlayers = lobby.maxPlayers;
    view.availableSlots = std::max(0, lobby.AvailableSlots());
    view.isPrivate = lobby.isPrivate;
    for (const auto& p : lobby.players) {
        view.players.push_back({p});
    }
    for (const auto& [key, entry] : lobby.data) {
        const bool visible = entry.visibility == wire::kVisibilityPublic ||
                             (entry.visibility == wire::kVisibilityMember && isMember) || isHost;
        if (visible) {
            view.data.emplace(key, entry);
        }
    }
    view.created = wire::FormatTimestamp(lobby.created);
    return view;
}

ApiServer::ApiServer(ApiOptions options, store::Store& store)
    : options_(std::move(options)),
      store_(store),
      http_(std::make_unique<httplib::Server>()),
      limiter_(std::make_unique<RateLimiter>(options_.ratePerSecond, options_.rateBurst)) {
    if (options_.regions.empty()) {
        options_.regions = {"local"};
    }
    Route();
}

ApiServer::~ApiServer() {
    Stop();
}

void ApiServer::Log(LogLevel level, const std::string& message) const {
    if (options_.log) {
        options_.log(level, message);
        return;
    }
    std::cerr << LogLevelName(level) << ": " << message << std::endl;
}

store::Micros ApiServer::Now() const {
    if (options_.clock) {
        return options_.clock();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Creation times strictly increase on one node, so "newest first" never ties here.
store::Micros ApiServer::NextCreated() {
    const store::Micros now = Now();
    store::Micros last = lastCreated_.load();
    store::Micros next = std::max(now, last + 1);
    while (!lastCreated_.compare_exchange_weak(last, next)) {
        next = std::max(now, last + 1);
    }
    return next;
}

std::uint16_t ApiServer::Bind(const std::string& host, std::uint16_t port) {
    int bound = -1;
    if (port == 0) {
        bound = http_->bind_to_any_port(host);
    } else if (http_->bind_to_port(host, port)) {
        bound = port;
    }
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
    // httplib listens with a backlog of 5, so a burst of new connections overflows the queue
    // and waits a second for the SYN to be sent again; Linux lets a second listen() enlarge it.
    if (listenSocket_ >= 0) {
        ::listen(listenSocket_, SOMAXCONN);
    }
    port_ = static_cast<std::uint16_t>(bound);
    return port_;
}

void ApiServer::Start() {
    loopEnded_ = false;
    thread_ = std::thread([this] {
        if (!http_->listen_after_bind()) {
            Log(LogLevel::Error, "the listening socket failed; no longer serving");
        }
        loopEnded_ = true;
    });
    // httplib ignores a stop that comes before its loop runs; wait for the loop (or its end).
    while (!http_->is_running() && !loopEnded_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ApiServer::Stop() {
    if (http_) {
        http_->stop();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ApiServer::Route() {
    auto& http = *http_;
    const int threads = std::max(1, options_.threads);
    http.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<size_t>(threads));
    };
    http.set_payload_max_length(options_.maxBodyBytes);
    http.set_keep_alive_max_count(1000);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    http.set_tcp_nodelay(true);
    http.set_socket_options([this](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenSocket_ = sock;
    });

    http.set_pre_routing_handler([this](const Request& req, Response& res) {
        if (req.path == "/healthz") {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (!limiter_->Allow(req.remote_addr)) {
            res.set_header("Retry-After", std::to_string(limiter_->RetryAfterSeconds()));
            Error(res, 429, "too many requests; slow down");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A POST without Content-Length or Transfer-Encoding has an empty body, but httplib would
        // wait for one until its read timeout; such requests are routed here at once.
        if (req.method == "POST" && !req.has_header("Content-Length") &&
            !req.has_header("Transfer-Encoding")) {
            Request bodiless = req;
            for (const auto& [pattern, handler] : posts_) {
                if (std::regex_match(bodiless.path, bodiless.matches, pattern)) {
                    handler(bodiless, res);
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            Error(res, 404, "no such resource");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Every refusal that httplib makes itself (unknown path, oversized body) is JSON as well.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
        if (!res.body.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        std::string text = "request failed";
        switch (res.status) {
            case 400:
                text = "malformed request";
                break;
            case 404:
                text = "no such resource";
                break;
            case 413:
                text = "request body too large";
                break;
            case 414:
                text = "request line too long";
                break;
            default:
                break;
        }
        Error(res, res.status, text);
        return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([this](const Request& req, Response& res, std::exception_ptr ep) {
        try {
            std::rethrow_exception(ep);
        } catch (const store::StoreError& e) {
            Log(LogLevel::Error,
                std::string("store failed on ") + req.method + " " + req.path + ": " + e.what());
            Error(res, 503, "storage unavailable; try again");
        } catch (const std::exception& e) {
            Log(LogLevel::Error,
                std::string("failed on ") + req.method + " " + req.path + ": " + e.what());
            Error(res, 500, "internal error");
        } catch (...) {
            Error(res, 500, "internal error");
        }
    });
    if (options_.logRequests) {
        // Method, path, status and peer only: headers and bodies carry tokens and keys.
        http.set_logger([this](const Request& req, const Response& res) {
            Log(LogLevel::Info, req.remote_addr + " " + req.method + " " + req.path + " " +
                                    std::to_string(res.status));
        });
    }

    // Runs a handler for a signed-in player; 401 without a valid token.
    using Authed = std::function<void(const std::string&, const Request&, Response&)>;
    auto authed = [this](Authed handler) {
        return [this, handler](const Request& req, Response& res) {
            auto header = req.get_header_value("Authorization");
            auto token = BearerToken(header);
            if (!token) {
                Error(res, 401, "missing bearer token; sign in first");
                return;
            }
            auto hash = HashToken(*token);
            std::optional<std::string> player;
            if (hash) {
                player = store_.PlayerOfToken(*hash, Now());
            }
            if (!player) {
                Error(res, 401, "unknown or expired token; sign in again");
                return;
            }
            handler(*player, req, res);
        };
    };

    auto post = [this, &http](const std::string& pattern, httplib::Server::Handler handler) {
        posts_.emplace_back(std::regex(pattern), handler);
        http.Post(pattern, std::move(handler));
    };

    http.Get("/healthz", [this](const Request&, Response& res) {
        const bool ok = store_.Healthy();
        Reply(res, ok ? 200 : 503, {{"status", ok ? "ok" : "store unavailable"}});
    });
    post("/v1/auth/anonymous", [this](const Request& req, Response& res) { SignIn(req, res); });
    post("/v1/lobbies", authed([this](const std::string& p, const Request& req, Response& res) {
             CreateLobby(p, req, res);
         }));
    post("/v1/lobbies/query", authed([this](const std::string& p, const Request& req,
                                            Response& res) { QueryLobbies(p, req, res); }));
    http.Get(R"(/v1/lobbies/([^/]+))",
             authed([this](const std::string& p, const Request& req, Response& res) {
                 GetLobby(p, req.matches[1], res);
             }));
    post(R"(/v1/lobbies/([^/]+)/join)",
         authed([this](const std::string& p, const Request& req, Response& res) {
             JoinLobby(p, req.matches[1], res);
         }));
    http.Delete(R"(/v1/lobbies/([^/]+))",
                authed([this](const std::string& p, const Request& req, Response& res) {
                    DeleteLobby(p, req.matches[1], res);
                }));
    http.Get("/v1/relay/regions",
             authed([this](const std::string&, const Request&, Response& res) { Regions(res); }));
    post("/v1/relay/allocations", authed([this](const std::string& p, const Request& req,
                                                Response& res) { CreateAllocation(p, req, res); }));
    post(R"(/v1/relay/allocations/([^/]+)/joincode)",
         authed([this](const std::string& p, const Request& req, Response& res) {
             JoinCode(p, req.matches[1], res);
         }));
    post("/v1/relay/join", authed([this](const std::string& p, const Request& req, Response& res) {
             JoinRelay(p, req, res);
         }));
}

// Every one of kCodeAttempts random codes was in use: the code space is (nearly) full.
void ApiServer::NoFreeCode(const std::string& what, Response& res) const {
    Log(LogLevel::Error, "no free " + what + " after " + std::to_string(kCodeAttempts) + " draws");
    Error(res, 503, "no free " + what + "; try again");
}

void ApiServer::SignIn(const Request&, Response& res) {
    const std::string token = NewToken();
    const std::string player = NewUuid();
    store_.PutToken(*HashToken(token), player, Now() + Seconds(options_.tokenLifetimeSeconds));
    Reply(res, 200, wire::ToJson(wire::SignInResponse{player, token}));
}

void ApiServer::CreateLobby(const std::string& player, const Request& req, Response& res) {
    auto request = DecodeBody<wire::CreateLobbyRequest>(req, res);
    if (!request) {
        return;
    }
    store::LobbyRecord lobby;
    lobby.id = NewUuid();
    lobby.name = request->name;
    lobby.hostId = player;
    lobby.maxPlayers = request->maxPlayers;
    lobby.isPrivate = request->isPrivate;
    lobby.players = {player};
    lobby.data = std::move(request->data);
    lobby.created = NextCreated();
    lobby.expiresAt = lobby.created + Seconds(options_.lobbyLifetimeSeconds);
    // The game names its relay allocation by join code; knowing it lets the lobby end with it.
    if (auto entry = lobby.data.find("RelayJoinCode"); entry != lobby.data.end()) {
        auto allocation = store_.AllocationOfJoinCode(Upper(entry->second.value), lobby.created);
        if (allocation && allocation->ownerId == player) {
            lobby.hostAllocationId = allocation->id;
            lobby.expiresAt = std::min(lobby.expiresAt, allocation->expiresAt);
        }
    }
    for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
        lobby.code = NewShortCode();
        switch (store_.InsertLobby(lobby, options_.maxLobbiesPerPlayer)) {
            case store::InsertStatus::Inserted:
                Reply(res, 201, wire::ToJson(LobbyView(lobby, player)));
                return;
            case store::InsertStatus::HostHasTooMany:
                Error(res, 409,
                      "you host " + std::to_string(options_.maxLobbiesPerPlayer) +
                          " open lobbies already; delete one first");
                return;
            case store::InsertStatus::CodeTaken:
                break;
        }
    }
    NoFreeCode("lobby code", res);
}

void ApiServer::QueryLobbies(const std::string& player, const Request& req, Response& res) {
    auto request = DecodeBody<wire::QueryRequest>(req, res);
    if (!request) {
        return;
    }
    const int limit = std::min(request->count, std::max(1, options_.maxQueryCount));
    wire::QueryResponse response;
    for (const auto& lobby : store_.QueryLobbies(*request, limit, Now())) {
        response.results.push_back(LobbyView(lobby, player));
    }
    Reply(res, 200, wire::ToJson(response));
}

void ApiServer::GetLobby(const std::string& player, const std::string& rawId, Response& res) {
    const std::string id = CanonicalId(rawId);
    auto lobby = id.empty() ? std::nullopt : store_.GetLobby(id, Now());
    const bool member = lobby && std::find(lobby->players.begin(), lobby->players.end(), player) !=
                                     lobby->players.end();
    // A private lobby is as unknown to outsiders as one that does not exist.
    if (!lobby || (lobby->isPrivate && !member)) {
        Error(res, 404, "no such lobby");
        return;
    }
    Reply(res, 200, wire::ToJson(LobbyView(*lobby, player)));
}

void ApiServer::JoinLobby(const std::string& player, const std::string& rawId, Response& res) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        Error(res, 404, "no such lobby");
        return;
    }
    auto result = store_.JoinLobby(id, player, Now());
    switch (result.status) {
        case store::JoinStatus::Joined:
        case store::JoinStatus::AlreadyMember:
            Reply(res, 200, wire::ToJson(LobbyView(*result.lobby, player)));
            return;
        case store::JoinStatus::Full:
            Error(res, 409, "lobby is full");
            return;
        case store::JoinStatus::NotFound:
            break;
    }
    Error(res, 404, "no such lobby");
}

void ApiServer::DeleteLobby(const std::string& player, const std::string& rawId, Response& res) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        Error(res, 404, "no such lobby");
        return;
    }
    switch (store_.DeleteLobby(id, player, Now())) {
        case store::DeleteStatus::Deleted:
            res.status = 204;
            return;
        case store::DeleteStatus::NotHost:
            Error(res, 403, "only the lobby's host may delete it");
            return;
        case store::DeleteStatus::NotFound:
            break;
    }
    Error(res, 404, "no such lobby");
}

void ApiServer::Regions(Response& res) {
    wire::RegionsResponse response;
    for (const auto& r : options_.regions) {
        response.regions.push_back({r});
    }
    Reply(res, 200, wire::ToJson(response));
}

namespace {

wire::Allocation AllocationView(const relay::RelayToken& token, const relay::Key& key,
                                const RelayEndpoint& endpoint, const std::string& region) {
    const relay::TokenBytes bytes = token.Encode();
    wire::Allocation a;
    a.allocationId = relay::ToUuid(token.allocationId);
    a.allocationIdBytes.assign(token.allocationId.begin(), token.allocationId.end());
    a.key.assign(key.begin(), key.end());
    a.connectionData.assign(bytes.begin(), bytes.end());
    a.servers.push_back({"dtls", endpoint.host, endpoint.port});
    a.region = region;
    return a;
}

}  // namespace

// Gives `token` (role, host and relay node set) a fresh id and its expiry, records it as
// `player`'s allocation and returns what the owner is told, its key included.
wire::Allocation ApiServer::IssueAllocation(const std::string& player, relay::RelayToken token,
                                            const std::string& region, store::Micros now) {
    token.allocationId = relay::RandomAllocationId();
    if (token.role == relay::Role::Host) {
        token.hostAllocationId = token.allocationId;
    }
    const store::Micros expiresAt = now + Seconds(options_.allocationLifetimeSeconds);
    token.expiresAt = static_cast<std::uint64_t>(expiresAt / 1000000);
    const relay::TokenBytes bytes = token.Encode();

    store::AllocationRecord record;
    record.id = relay::ToUuid(token.allocationId);
    record.ownerId = player;
    record.token.assign(bytes.begin(), bytes.end());
    record.relayNode = token.relayNode;
    record.isHost = token.role == relay::Role::Host;
    record.region = region;
    record.expiresAt = expiresAt;
    store_.PutAllocation(record);

    const relay::Key key = relay::DeriveKey(options_.relaySecret, bytes);
    return AllocationView(token, key, options_.relayEndpoints.at(token.relayNode), region);
}

void ApiServer::CreateAllocation(const std::string& player, const Request& req, Response& res) {
    auto request = DecodeBody<wire::CreateAllocationRequest>(req, res);
    if (!request) {
        return;
    }
    std::string region = request->region.empty() ? options_.regions.front() : request->region;
    if (std::find(options_.regions.begin(), options_.regions.end(), region) ==
        options_.regions.end()) {
        Error(res, 400, "field \"region\": is not a region of this service");
        return;
    }
    if (options_.relayEndpoints.empty() || options_.relaySecret.empty()) {
        Error(res, 503, "no relay server is configured");
        return;
    }
    relay::RelayToken token;
    token.role = relay::Role::Host;
    token.maxClients = static_cast<std::uint16_t>(request->maxConnections);
    token.relayNode =
        static_cast<std::uint16_t>(nextRelayNode_.fetch_add(1) % options_.relayEndpoints.size());
    Reply(res, 200, wire::ToJson(IssueAllocation(player, token, region, Now())));
}

void ApiServer::JoinCode(const std::string& player, const std::string& rawId, Response& res) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        Error(res, 404, "no such allocation");
        return;
    }
    for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
        auto result = store_.SetJoinCode(id, player, NewShortCode(), Now());
        switch (result.status) {
            case store::JoinCodeStatus::Created:
            case store::JoinCodeStatus::Existing:
                Reply(res, 200, wire::ToJson(wire::JoinCodeResponse{result.code}));
                return;
            case store::JoinCodeStatus::NotFound:
                Error(res, 404, "no such allocation");
                return;
            case store::JoinCodeStatus::NotOwner:
                Error(res, 403, "only the allocation's owner may ask for its join code");
                return;
            case store::JoinCodeStatus::NotHost:
                Error(res, 403, "a joined allocation has no join code of its own");
                return;
            case store::JoinCodeStatus::CodeTaken:
                break;
        }
    }
    NoFreeCode("join code", res);
}

void ApiServer::JoinRelay(const std::string& player, const Request& req, Response& res) {
    auto request = DecodeBody<wire::JoinRelayRequest>(req, res);
    if (!request) {
        return;
    }
    const store::Micros now = Now();
    auto host = store_.AllocationOfJoinCode(Upper(request->joinCode), now);
    if (!host) {
        Error(res, 404, "no allocation has this join code");
        return;
    }
    // The code is published in a lobby: only those who joined it (and the host) may use it.
    if (host->ownerId != player) {
        const auto lobbies = store_.LobbiesOfAllocation(host->id, now);
        const bool member = std::any_of(lobbies.begin(), lobbies.end(), [&](const auto& lobby) {
            return std::find(lobby.players.begin(), lobby.players.end(), player) !=
                   lobby.players.end();
        });
        if (!member) {
            Error(res, 403, "join the lobby that publishes this join code first");
            return;
        }
    }
    auto hostToken = relay::RelayToken::Decode(host->token);
    if (!hostToken || host->relayNode < 0 ||
        static_cast<std::size_t>(host->relayNode) >= options_.relayEndpoints.size() ||
        options_.relaySecret.empty()) {
        Log(LogLevel::Error, "allocation " + host->id + " names relay node " +
                                 std::to_string(host->relayNode) + ", which is not configured");
        Error(res, 503, "the host's relay server is not configured here");
        return;
    }
    relay::RelayToken token;
    token.role = relay::Role::Client;
    token.hostAllocationId = hostToken->allocationId;
    token.relayNode = hostToken->relayNode;
    wire::Allocation view = IssueAllocation(player, token, host->region, now);
    view.hostConnectionData = host->token;
    Reply(res, 200, wire::ToJson(view));
}

}  // namespace tetrad::api
