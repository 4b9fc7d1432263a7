#include "api/ApiServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <variant>

#include "api/Auth.h"
#include "api/RateLimiter.h"
#include "platform/engine/base/Utf8.h"
#include "relay/RelayToken.h"

namespace tetrad::api {

// The allocation's connection data is the relay token the game hands back to the relay.
static_assert(wire::kRelayTokenBytes == relay::RelayToken::kSize);

namespace {

constexpr int kCodeAttempts = 32;

HttpResponse Reply(int status, const nlohmann::json& body) {
    return HttpResponse{status, wire::Dump(body), {}, {}, {}};
}

HttpResponse Error(int status, const std::string& text) {
    return HttpResponse{status, ErrorBody(text), {}, {}, {}};
}

// The request body as T, or the 400 answer that says what is wrong with it.
template <typename T>
std::variant<T, HttpResponse> DecodeBody(const HttpRequest& req) {
    auto decoded = wire::Decode<T>(req.body);
    if (!decoded) {
        return Error(400, decoded.error);
    }
    return std::move(*decoded.value);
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

// A route: method and path segments, "{}" standing for one id; `player` is empty for the routes
// that need no sign-in.
struct ApiServer::Route {
    std::string method;
    std::vector<std::string> pattern;
    bool signedIn = true;
    std::function<HttpResponse(const std::string& player, const std::string& id,
                               const HttpRequest& req)>
        handler;

    // Health and metrics: polled by machines, never rate-limited.
    bool IsProbe() const { return pattern.size() == 1; }

    // "/v1/lobbies/{id}/join"
    std::string Label() const {
        std::string label;
        for (const auto& segment : pattern) {
            label += "/" + (segment == "{}" ? std::string("{id}") : segment);
        }
        return label;
    }

    // The id the path carries ("" when none), or nothing when the route does not match.
    std::optional<std::string> Match(const HttpRequest& req) const {
        if (req.segments.size() != pattern.size()) {
            return std::nullopt;
        }
        std::string id;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] == "{}") {
                if (req.segments[i].empty()) {
                    return std::nullopt;
                }
                id = req.segments[i];
            } else if (pattern[i] != req.segments[i]) {
                return std::nullopt;
            }
        }
        return id;
    }
};

ApiServer::ApiServer(ApiOptions options, store::Store& store)
    : options_(std::move(options)),
      store_(store),
      cors_(options_.corsOrigins),
      limiter_(std::make_unique<RateLimiter>(options_.ratePerSecond, options_.rateBurst)) {
    if (options_.regions.empty()) {
        options_.regions = {"local"};
    }
    AddRoutes();
    HttpLimits limits;
    limits.maxBodyBytes = options_.maxBodyBytes;
    limits.headerTimeoutSeconds = options_.headerTimeoutSeconds;
    limits.bodyTimeoutSeconds = options_.bodyTimeoutSeconds;
    limits.maxConnections = options_.maxConnections;
    limits.maxConnectionsPerAddress = options_.maxConnectionsPerAddress;
    limits.threads = options_.threads;
    http_ = std::make_unique<HttpServer>(
        limits,
        [this](const HttpRequest& req) {
            return cors_.Answer(req, [this](const HttpRequest& r) { return Handle(r); });
        },
        [this](const HttpRequest& req, const HttpResponse& res, double seconds) {
            metrics_.CountAnswer(res.route, res.status, seconds);
            LogAnswer(req, res);
        },
        [this](const std::string& why) {
            Log(LogLevel::Error, why + "; no longer serving");
            if (onListenerFailure_) {
                onListenerFailure_(why);
            }
        });
    AddConnectionMetrics();
}

void ApiServer::AddConnectionMetrics() {
    const HttpCounters& c = http_->Counters();
    metrics_.AddGauge("tetrad_http_connections", "Open HTTP connections",
                      [&c] { return static_cast<double>(c.open.load()); });
    metrics_.AddCounter(
        "tetrad_http_connections_refused_total",
        "Connections refused for the per-address or the total cap", [&c] {
            return static_cast<std::uint64_t>(c.refusedPerAddress.load() + c.refusedTotal.load());
        });
    metrics_.AddCounter("tetrad_http_connections_timed_out_total",
                        "Connections cut because a header or body deadline passed",
                        [&c] { return static_cast<std::uint64_t>(c.timedOut.load()); });
    metrics_.AddCounter("tetrad_http_received_bytes_total", "Bytes of requests read",
                        [&c] { return static_cast<std::uint64_t>(c.bytesIn.load()); });
    metrics_.AddCounter("tetrad_http_sent_bytes_total", "Bytes of answers written",
                        [&c] { return static_cast<std::uint64_t>(c.bytesOut.load()); });
    metrics_.AddGauge("tetrad_open_lobbies", "Lobbies with a free place", [this] {
        try {
            return static_cast<double>(store_.CountOpenLobbies(Now()));
        } catch (const std::exception&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
    });
}

ApiServer::~ApiServer() {
    Stop();
}

// Every line passes here escaped: paths, methods and store errors carry text from requests.
void ApiServer::Log(LogLevel level, const std::string& message) const {
    const std::string line = EscapeForLog(message);
    if (options_.log) {
        options_.log(level, line);
        return;
    }
    std::cerr << LogLevelName(level) << ": " << line << std::endl;
}

// Method, path, status and peer only: headers and bodies carry tokens and keys.
void ApiServer::LogAnswer(const HttpRequest& req, const HttpResponse& res) const {
    if (options_.logRequests) {
        Log(LogLevel::Info, req.remoteAddress + " " + req.method + " " + req.path + " " +
                                std::to_string(res.status));
    }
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
    port_ = http_->Bind(host, port);
    return port_;
}

void ApiServer::Start(std::function<void(const std::string&)> onListenerFailure) {
    onListenerFailure_ = std::move(onListenerFailure);
    http_->Start();
}

void ApiServer::Stop() {
    if (http_) {
        http_->Stop();
    }
}

void ApiServer::AddRoutes() {
    using Req = const HttpRequest&;
    using Id = const std::string&;
    using Player = const std::string&;
    auto add = [this](std::string method, std::vector<std::string> pattern, bool signedIn,
                      decltype(Route::handler) handler) {
        routes_.push_back({std::move(method), std::move(pattern), signedIn, std::move(handler)});
    };
    add("GET", {"healthz"}, false, [this](Player, Id, Req) {
        const bool ok = StoreHealthy();
        return Reply(ok ? 200 : 503, {{"status", ok ? "ok" : "store unavailable"}});
    });
    add("GET", {"metrics"}, false, [this](Player, Id, Req) {
        return HttpResponse{200,
                            metrics_.Scrape(),
                            {{"Content-Type", "text/plain; version=0.0.4; charset=utf-8"}},
                            {},
                            {}};
    });
    add("POST", {"v1", "auth", "anonymous"}, false, [this](Player, Id, Req) { return SignIn(); });
    add("POST", {"v1", "lobbies"}, true,
        [this](Player p, Id, Req req) { return CreateLobby(p, req); });
    add("POST", {"v1", "lobbies", "query"}, true,
        [this](Player p, Id, Req req) { return SearchLobbies(p, req); });
    add("GET", {"v1", "lobbies", "{}"}, true,
        [this](Player p, Id id, Req) { return GetLobby(p, id); });
    add("POST", {"v1", "lobbies", "{}", "join"}, true,
        [this](Player p, Id id, Req) { return JoinLobby(p, id); });
    add("DELETE", {"v1", "lobbies", "{}"}, true,
        [this](Player p, Id id, Req) { return DeleteLobby(p, id); });
    add("GET", {"v1", "relay", "regions"}, true, [this](Player, Id, Req) { return Regions(); });
    add("POST", {"v1", "relay", "allocations"}, true,
        [this](Player p, Id, Req req) { return OpenAllocation(p, req); });
    add("POST", {"v1", "relay", "allocations", "{}", "joincode"}, true,
        [this](Player p, Id id, Req) { return JoinCode(p, id); });
    add("POST", {"v1", "relay", "join"}, true,
        [this](Player p, Id, Req req) { return JoinRelay(p, req); });
}

bool ApiServer::StoreHealthy() {
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(healthMutex_, std::try_to_lock);
    if (lock.owns_lock() && now - lastHealthProbe_ >= std::chrono::seconds(1)) {
        storeHealthy_ = store_.Healthy();
        lastHealthProbe_ = now;
    }
    return storeHealthy_;
}

// The signed-in player of the request's bearer token, or nothing.
std::optional<std::string> ApiServer::SignedInPlayer(const HttpRequest& req) {
    auto token = BearerToken(req.authorization);
    if (!token) {
        return std::nullopt;
    }
    auto hash = HashToken(*token);
    return hash ? store_.PlayerOfToken(*hash, Now()) : std::nullopt;
}

HttpResponse ApiServer::Dispatch(const HttpRequest& req) {
    for (const Route& route : routes_) {
        if (route.method != req.method) {
            continue;
        }
        if (const auto id = route.Match(req)) {
            HttpResponse res = Answer(route, *id, req);
            res.route = route.Label();
            return res;
        }
    }
    if (!limiter_->Allow(req.remoteAddress)) {
        return Error(429, "too many requests; slow down");
    }
    if (options_.files && req.method == "GET") {
        if (std::optional<HttpResponse> file = options_.files(req)) {
            file->route = "files";
            return std::move(*file);
        }
    }
    return Error(404, "no such resource");
}

HttpResponse ApiServer::Answer(const Route& route, const std::string& id, const HttpRequest& req) {
    if (!route.IsProbe() && !limiter_->Allow(req.remoteAddress)) {
        HttpResponse res = Error(429, "too many requests; slow down");
        res.headers.emplace_back("Retry-After", std::to_string(limiter_->RetryAfterSeconds()));
        return res;
    }
    if (!route.signedIn) {
        return route.handler({}, id, req);
    }
    if (!BearerToken(req.authorization)) {
        return Error(401, "missing bearer token; sign in first");
    }
    const auto player = SignedInPlayer(req);
    if (!player) {
        return Error(401, "unknown or expired token; sign in again");
    }
    return route.handler(*player, id, req);
}

HttpResponse ApiServer::Handle(const HttpRequest& req) {
    try {
        return Dispatch(req);
    } catch (...) {
        return Failure(req.method, req.path, std::current_exception());
    }
}

HttpResponse ApiServer::Failure(const std::string& method, const std::string& path,
                                std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const store::StoreError& e) {
        Log(LogLevel::Error, "store failed on " + method + " " + path + ": " + e.what());
        // Health says so at once, until a probe finds the store taking writes again.
        storeHealthy_ = false;
        return Error(503, "storage unavailable; try again");
    } catch (const std::exception& e) {
        Log(LogLevel::Error, "failed on " + method + " " + path + ": " + e.what());
        return Error(500, "internal error");
    } catch (...) {
        return Error(500, "internal error");
    }
}

// Every one of kCodeAttempts random codes was in use: the code space is (nearly) full.
HttpResponse ApiServer::NoFreeCode(const std::string& what) const {
    Log(LogLevel::Error, "no free " + what + " after " + std::to_string(kCodeAttempts) + " draws");
    return Error(503, "no free " + what + "; try again");
}

// Answered once the token is committed, without holding a request thread while it waits. The
// answer is made beforehand: the store tells sign-ins one after another on its commit thread.
HttpResponse ApiServer::SignIn() {
    const std::string token = NewToken();
    const std::string player = NewUuid();
    const store::TokenHash hash = *HashToken(token);
    const store::Micros expiresAt = Now() + Seconds(options_.tokenLifetimeSeconds);
    HttpResponse res;
    res.later = [this, hash, expiresAt, player,
                 signedIn = Reply(200, wire::ToJson(wire::SignInResponse{player, token}))](
                    AnswerLater answer) mutable {
        store_.PutTokenThen(hash, player, expiresAt,
                            [this, signedIn = std::move(signedIn),
                             answer = std::move(answer)](std::exception_ptr e) mutable {
                                if (e) {
                                    answer(Failure("POST", "/v1/auth/anonymous", e));
                                    return;
                                }
                                metrics_.CountSignIn();
                                answer(std::move(signedIn));
                            });
    };
    return res;
}

HttpResponse ApiServer::CreateLobby(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::CreateLobbyRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    auto& request = std::get<wire::CreateLobbyRequest>(decoded);
    store::LobbyRecord lobby;
    lobby.id = NewUuid();
    lobby.name = request.name;
    lobby.hostId = player;
    lobby.maxPlayers = request.maxPlayers;
    lobby.isPrivate = request.isPrivate;
    lobby.players = {player};
    lobby.data = std::move(request.data);
    lobby.created = NextCreated();
    lobby.expiresAt = lobby.created + Seconds(options_.lobbyLifetimeSeconds);
    // The game names its relay allocation by join code; knowing it lets the lobby end with it.
    if (auto entry = lobby.data.find("RelayJoinCode"); entry != lobby.data.end()) {
        auto allocation = store_.AllocationOfJoinCode(Upper(entry->second.value), lobby.created);
        if (allocation && allocation->ownerId == player) {
            lobby.hostAllocationTag = allocation->id;
            lobby.expiresAt = std::min(lobby.expiresAt, allocation->expiresAt);
        }
    }
    for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
        lobby.code = NewShortCode();
        switch (store_.InsertLobby(lobby, options_.maxLobbiesPerPlayer)) {
            case store::InsertStatus::Inserted:
                return Reply(201, wire::ToJson(LobbyView(lobby, player)));
            case store::InsertStatus::HostHasTooMany:
                return Error(409, "you host " + std::to_string(options_.maxLobbiesPerPlayer) +
                                      " open lobbies already; delete one first");
            case store::InsertStatus::CodeTaken:
                break;
        }
    }
    return NoFreeCode("lobby code");
}

HttpResponse ApiServer::SearchLobbies(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::QueryRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    const auto& request = std::get<wire::QueryRequest>(decoded);
    const int limit = std::min(request.count, std::max(1, options_.maxQueryCount));
    wire::QueryResponse response;
    for (const auto& lobby : store_.SearchLobbies(request, limit, Now())) {
        response.results.push_back(LobbyView(lobby, player));
    }
    return Reply(200, wire::ToJson(response));
}

HttpResponse ApiServer::GetLobby(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    auto lobby = id.empty() ? std::nullopt : store_.GetLobby(id, Now());
    const bool member = lobby && std::find(lobby->players.begin(), lobby->players.end(), player) !=
                                     lobby->players.end();
    // A private lobby is as unknown to outsiders as one that does not exist.
    if (!lobby || (lobby->isPrivate && !member)) {
        return Error(404, "no such lobby");
    }
    return Reply(200, wire::ToJson(LobbyView(*lobby, player)));
}

HttpResponse ApiServer::JoinLobby(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        return Error(404, "no such lobby");
    }
    auto result = store_.JoinLobby(id, player, Now());
    switch (result.status) {
        case store::JoinStatus::Joined:
        case store::JoinStatus::AlreadyMember:
            return Reply(200, wire::ToJson(LobbyView(*result.lobby, player)));
        case store::JoinStatus::Full:
            return Error(409, "lobby is full");
        case store::JoinStatus::NotFound:
            break;
    }
    return Error(404, "no such lobby");
}

HttpResponse ApiServer::DeleteLobby(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        return Error(404, "no such lobby");
    }
    switch (store_.DeleteLobby(id, player, Now())) {
        case store::DeleteStatus::Deleted:
            return HttpResponse{204, {}, {}, {}, {}};
        case store::DeleteStatus::NotHost:
            return Error(403, "only the lobby's host may delete it");
        case store::DeleteStatus::NotFound:
            break;
    }
    return Error(404, "no such lobby");
}

HttpResponse ApiServer::Regions() const {
    wire::RegionsResponse response;
    for (const auto& r : options_.regions) {
        response.regions.push_back({r});
    }
    return Reply(200, wire::ToJson(response));
}

namespace {

wire::Allocation AllocationView(const relay::RelayToken& token, const relay::Key& key,
                                const RelayEndpoint& endpoint, const RelaySocketEndpoint* socket,
                                const std::string& region) {
    const relay::TokenBytes bytes = token.Encode();
    wire::Allocation a;
    a.allocationId = relay::ToUuid(token.allocationId);
    a.allocationTag.assign(token.allocationId.begin(), token.allocationId.end());
    a.key.assign(key.begin(), key.end());
    a.relayToken.assign(bytes.begin(), bytes.end());
    a.servers.push_back({"dtls", endpoint.host, endpoint.port});
    if (socket != nullptr && socket->port != 0) {
        a.servers.push_back({socket->type, socket->host, socket->port});
    }
    a.region = region;
    return a;
}

}  // namespace

// Gives `token` (role, host and relay node set) a fresh id and its expiry, records it as
// `player`'s allocation and returns what the owner is told, its key included.
wire::Allocation ApiServer::IssueAllocation(const std::string& player, relay::RelayToken token,
                                            const std::string& region, store::Micros now) {
    token.allocationId = relay::RandomAllocationTag();
    if (token.role == relay::Role::Host) {
        token.hostAllocationTag = token.allocationId;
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
    const auto& sockets = options_.relaySocketEndpoints;
    const RelaySocketEndpoint* socket =
        token.relayNode < sockets.size() ? &sockets[token.relayNode] : nullptr;
    return AllocationView(token, key, options_.relayEndpoints.at(token.relayNode), socket, region);
}

HttpResponse ApiServer::OpenAllocation(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::CreateAllocationRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    const auto& request = std::get<wire::CreateAllocationRequest>(decoded);
    std::string region = request.region.empty() ? options_.regions.front() : request.region;
    if (std::find(options_.regions.begin(), options_.regions.end(), region) ==
        options_.regions.end()) {
        return Error(400, "field \"region\": is not a region of this service");
    }
    if (options_.relayEndpoints.empty() || options_.relaySecret.empty()) {
        return Error(503, "no relay server is configured");
    }
    relay::RelayToken token;
    token.role = relay::Role::Host;
    token.maxClients = static_cast<std::uint16_t>(request.maxConnections);
    token.relayNode =
        static_cast<std::uint16_t>(nextRelayNode_.fetch_add(1) % options_.relayEndpoints.size());
    return Reply(200, wire::ToJson(IssueAllocation(player, token, region, Now())));
}

HttpResponse ApiServer::JoinCode(const std::string& player, const std::string& rawId) {
    const std::string id = CanonicalId(rawId);
    if (id.empty()) {
        return Error(404, "no such allocation");
    }
    for (int attempt = 0; attempt < kCodeAttempts; ++attempt) {
        auto result = store_.SetJoinCode(id, player, NewShortCode(), Now());
        switch (result.status) {
            case store::JoinCodeStatus::Created:
            case store::JoinCodeStatus::Existing:
                return Reply(200, wire::ToJson(wire::JoinCodeResponse{result.code}));
            case store::JoinCodeStatus::NotFound:
                return Error(404, "no such allocation");
            case store::JoinCodeStatus::NotOwner:
                return Error(403, "only the allocation's owner may ask for its join code");
            case store::JoinCodeStatus::NotHost:
                return Error(403, "a joined allocation has no join code of its own");
            case store::JoinCodeStatus::CodeTaken:
                break;
        }
    }
    return NoFreeCode("join code");
}

HttpResponse ApiServer::JoinRelay(const std::string& player, const HttpRequest& req) {
    auto decoded = DecodeBody<wire::JoinRelayRequest>(req);
    if (auto* refusal = std::get_if<HttpResponse>(&decoded)) {
        return std::move(*refusal);
    }
    const auto& request = std::get<wire::JoinRelayRequest>(decoded);
    const store::Micros now = Now();
    auto host = store_.AllocationOfJoinCode(Upper(request.joinCode), now);
    if (!host) {
        return Error(404, "no allocation has this join code");
    }
    // The code is published in a lobby: only those who joined it (and the host) may use it.
    if (host->ownerId != player) {
        const auto lobbies = store_.LobbiesOfAllocation(host->id, now);
        const bool member = std::any_of(lobbies.begin(), lobbies.end(), [&](const auto& lobby) {
            return std::find(lobby.players.begin(), lobby.players.end(), player) !=
                   lobby.players.end();
        });
        if (!member) {
            return Error(403, "join the lobby that publishes this join code first");
        }
    }
    auto hostToken = relay::RelayToken::Decode(host->token);
    if (!hostToken || host->relayNode < 0 ||
        static_cast<std::size_t>(host->relayNode) >= options_.relayEndpoints.size() ||
        options_.relaySecret.empty()) {
        Log(LogLevel::Error, "allocation " + host->id + " names relay node " +
                                 std::to_string(host->relayNode) + ", which is not configured");
        return Error(503, "the host's relay server is not configured here");
    }
    relay::RelayToken token;
    token.role = relay::Role::Client;
    token.hostAllocationTag = hostToken->allocationId;
    token.relayNode = hostToken->relayNode;
    wire::Allocation view = IssueAllocation(player, token, host->region, now);
    view.hostRelayToken = host->token;
    return Reply(200, wire::ToJson(view));
}

}  // namespace tetrad::api
