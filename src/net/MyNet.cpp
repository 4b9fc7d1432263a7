#include "net/MyNet.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "net/NetMatchScreen.h"
#include "net/NetPlayer.h"
#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/base/Context.h"
#include "platform/engine/base/Log.h"
#include "platform/netrelay/RelayMessageTransport.h"
#include "platform/services/ServicesClient.h"
#include "platform/transport/SocketEndpoint.h"
#include "platform/transport/WsLink.h"
#include "profile/Rms.h"
#include "shell/Menu.h"

namespace tetrad {
namespace {

using wire::Allocation;
using wire::Lobby;
using Player = wire::LobbyPlayer;
using wire::QueryResponse;

constexpr const char* kJoinCodeKey = wire::kRelayJoinCodeKey;

struct NetState {
    std::string servicesUrl = MyNet::kDefaultServicesUrl;
    std::unique_ptr<services::ServicesClient> client;
    std::unique_ptr<netlayer::NetSession> manager;  // one for the whole run
    netlayer::NetSession::PlayerFactory factory = [] { return std::make_shared<NetPlayer>(); };
    MyNet::TransportMaker transportMaker;
    transport::EndpointOptions endpointOptions;
#ifdef __EMSCRIPTEN__
    bool relayBySocket = true;  // a page has no UDP
#else
    bool relayBySocket = false;
#endif

    std::optional<Lobby> currentLobby;
    std::optional<Player> loggedInPlayer;
    bool handlersRegistered = false;

    // The transport's relay configuration, as the last set-up left it.
    std::optional<transport::RelayConfig> relay;
    bool relayIsHost = false;

    // Changes with every CloseServer: work begun before it must not act after it.
    std::uint64_t epoch = 0;
    int inFlight = 0;  // asynchronous operations begun and not yet ended
};

EngineLocal<std::shared_ptr<NetState>> gState{nullptr};

NetState& S() {
    std::shared_ptr<NetState>& s = gState.Get();
    if (!s) {
        s = std::make_shared<NetState>();
    }
    return *s;
}

// Runs the layer once a frame from the engine's main-thread queue, for as long as the state lives.
// Without an engine there is no frame to run it in (and a queue that always has work would never
// drain empty).
void Pump(std::weak_ptr<NetState> weak) {
    if (!Engine::Current()) {
        return;
    }
    MainThread::Post([weak] {
        if (std::shared_ptr<NetState> s = weak.lock()) {
            if (s->manager) {
                s->manager->Update();
            }
            Pump(weak);
        }
    });
}

netlayer::NetSession& Manager() {
    NetState& s = S();
    if (!s.manager) {
        s.manager = std::make_unique<netlayer::NetSession>();
        s.manager->SetPlayerFactory(s.factory);
        // A match is two players: a third device that reaches the host is never let in.
        s.manager->SetClientLimit(MyNet::m_MaxConnections - 1);
        Pump(gState.Get());
    }
    return *s.manager;
}

// Once per run: the layer stays the same object, so its handlers stay too.
void RegisterConnectionHandlers() {
    NetState& s = S();
    if (!s.handlersRegistered) {
        Manager().AddConnectedHandler(&MyNet::ConnectClientCallBack);
        Manager().AddDisconnectedHandler(&MyNet::DisConnCallBack);
        s.handlersRegistered = true;
    }
}

class NetClosed : public std::runtime_error {
  public:
    NetClosed() : std::runtime_error("networking was closed meanwhile") {}
};

void ThrowIfClosed(std::uint64_t epoch) {
    if (S().epoch != epoch) {
        throw NetClosed();
    }
}

// Counts an operation of this engine's online play from its start to its end, so the app can let
// what is still on its way (a lobby deletion after a close) finish before it goes.
class InFlight {
  public:
    InFlight() : state_(gState.Get()) {
        if (std::shared_ptr<NetState> s = state_.lock()) {
            ++s->inFlight;
        }
    }
    ~InFlight() {
        if (std::shared_ptr<NetState> s = state_.lock()) {
            --s->inFlight;
        }
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    std::weak_ptr<NetState> state_;
};

const wire::RelayServer& DtlsEndpoint(const Allocation& allocation) {
    for (const wire::RelayServer& server : allocation.servers) {
        if (server.connectionType == "dtls") {
            return server;
        }
    }
    throw std::runtime_error("the relay allocation has no \"dtls\" endpoint");
}

// The relay's WebSocket entry: the first "wss" or "ws" endpoint.
std::string SocketEndpointUrl(const Allocation& allocation) {
    for (const wire::RelayServer& server : allocation.servers) {
        if (server.connectionType == "wss" || server.connectionType == "ws") {
            return transport::RelaySocketUrl(server.connectionType, server.host, server.port);
        }
    }
    throw std::runtime_error("the relay allocation has no WebSocket endpoint");
}

transport::RelayConfig RelayConfigOf(const Allocation& allocation) {
    transport::RelayConfig config;
    if (S().relayBySocket) {
        config.socketUrl = SocketEndpointUrl(allocation);
    } else {
        const wire::RelayServer& server = DtlsEndpoint(allocation);
        config.host = server.host;
        config.port = static_cast<std::uint16_t>(server.port);  // 1..65535, checked by the codec
    }
    config.allocationId = allocation.allocationTag;
    config.key = allocation.key;
    config.relayToken = allocation.relayToken;
    return config;
}

}  // namespace

void MyNet::SetServicesUrl(std::string url) {
    S().servicesUrl = std::move(url);
}

std::string MyNet::ServicesUrl() {
    return S().servicesUrl;
}

void MyNet::SetPlayerFactory(netlayer::NetSession::PlayerFactory factory) {
    NetState& s = S();
    s.factory = std::move(factory);
    if (s.manager) {
        s.manager->SetPlayerFactory(s.factory);
    }
}

void MyNet::SetEndpointOptions(transport::EndpointOptions options) {
    S().endpointOptions = options;
}

void MyNet::SetRelayBySocket(bool on) {
    S().relayBySocket = on;
}

void MyNet::SetTransportMaker(TransportMaker maker) {
    S().transportMaker = std::move(maker);
    if (S().transportMaker) {
        RegisterConnectionHandlers();
    }
}

const std::optional<Lobby>& MyNet::currentLobby() {
    return S().currentLobby;
}

const std::optional<Player>& MyNet::loggedInPlayer() {
    return S().loggedInPlayer;
}

const std::optional<transport::RelayConfig>& MyNet::RelayConfiguration() {
    return S().relay;
}

bool MyNet::RelayConfiguredAsHost() {
    return S().relay && S().relayIsHost;
}

int MyNet::OperationsInFlight() {
    return S().inFlight;
}

services::ServicesClient& MyNet::Services() {
    NetState& s = S();
    if (!s.client) {
        s.client = std::make_unique<services::ServicesClient>(
            services::ServicesOptions{.baseUrl = s.servicesUrl});
    }
    return *s.client;
}

// ---- sign-in and lobbies ----

Task<bool> MyNet::AuthenticatingAsync() {
    const InFlight busy;
    // A bad services address fails the whole operation, uncaught.
    co_await Services().SetUpAsync();
    if (Services().IsSignedIn()) {
        co_return true;
    }
    bool ok = false;
    std::string failure;
    try {
        co_await Services().SignInAnonymouslyAsync();
        NetState& s = S();
        s.loggedInPlayer = Player{Services().PlayerId()};
        Log::Info("login ok:player id=" + s.loggedInPlayer->id);
        // A later sign-in (after the backend forgot the token) must not register them again.
        RegisterConnectionHandlers();
        ok = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!ok) {
        if (Menu::instance) {
            Menu::instance->ShowErrInfo("登陆失败!请重试", 3.0f);
        }
        Log::Warning(failure);
    }
    co_return ok;
}

Task<std::optional<Lobby>> MyNet::CreateLobby(std::string jointCode) {
    const InFlight busy;
    services::CreateLobbyOptions options;
    options.isPrivate = false;
    options.player = S().loggedInPlayer;
    options.data[kJoinCodeKey] =
        wire::DataObject{std::move(jointCode), std::string(wire::kVisibilityPublic), "S1"};
    const std::string name = Rms::UserName();
    try {
        Lobby lobby = co_await Services().CreateLobbyAsync(name, m_MaxConnections, options);
        Log::Info("Created new lobby " + lobby.name + " (" + lobby.id + ")");
        S().currentLobby = std::move(lobby);
    } catch (const std::exception& e) {
        Log::Error(std::string("create lobby fail:") + e.what());
    }
    co_return S().currentLobby;
}

Task<void> MyNet::DeleteLobby() {
    const InFlight busy;
    if (!S().currentLobby) {
        co_return;
    }
    const std::string id = S().currentLobby->id;
    bool deleted = false;
    try {
        co_await Services().DeleteLobbyAsync(id);
        deleted = true;
    } catch (const services::ServicesError& e) {
        // Gone already: the backend drops a host's lobbies when its relay allocation ends, which
        // the shutdown just before this call does.
        deleted = e.GetKind() == services::ServicesError::Kind::Http && e.Status() == 404;
    } catch (const std::exception&) {
        // Nobody is told; the backend lets the lobby expire.
    }
    if (deleted) {
        Log::Info("delect lobby");
        // A newer lobby made while this deletion was pending stays.
        NetState& s = S();
        if (s.currentLobby && s.currentLobby->id == id) {
            s.currentLobby.reset();
        }
    }
}

Task<QueryResponse> MyNet::QueryAllLobbies() {
    const InFlight busy;
    wire::QueryRequest options;
    options.filters.push_back({std::string(wire::kFieldAvailableSlots), "GT", "0"});
    options.order.push_back({std::string(wire::kFieldCreated), false});
    options.count = 10;
    QueryResponse response = co_await Services().SearchLobbiesAsync(options);
    co_return response;
}

Task<std::vector<std::string>> MyNet::GetLobbysName() {
    const InFlight busy;
    QueryResponse response = co_await QueryAllLobbies();
    std::vector<std::string> codes;
    codes.reserve(response.results.size());
    for (const Lobby& lobby : response.results) {
        codes.push_back(lobby.lobbyCode);
    }
    co_return codes;
}

namespace {

// A decoy lobby (no join code, a code that is not its host's, a host that is gone) must not end
// match-making: so many of the newest open lobbies are tried before this device hosts instead.
constexpr std::size_t kLobbiesTried = 3;

// Joins the lobby `id` as client: true once the client has started, false (logged) otherwise.
Task<bool> JoinOneLobby(std::string id) {
    const InFlight busy;
    const std::uint64_t epoch = S().epoch;
    services::JoinLobbyByIdOptions options;
    options.player = S().loggedInPlayer;
    try {
        Lobby lobby = co_await MyNet::Services().JoinLobbyByIdAsync(id, options);
        const auto entry = lobby.data.find(kJoinCodeKey);
        if (entry == lobby.data.end()) {
            throw std::runtime_error("lobby " + lobby.id + " has no " + kJoinCodeKey);
        }
        const std::string code = entry->second.value;
        Log::Info("Joined lobby " + lobby.name + " (" + lobby.id + ")");
        Log::Info("from lobby getRelayJoinCode=" + code);
        ThrowIfClosed(epoch);
        co_await MyNet::SetClient_Relay(code);
        ThrowIfClosed(epoch);
        MyNet::StartClient();
        co_return true;
    } catch (const NetClosed&) {
        Log::Info("join dropped: networking was closed meanwhile");
    } catch (const std::exception&) {
        Log::Info("join lobby err!");
    }
    co_return false;
}

}  // namespace

Task<void> MyNet::JoinLobby(std::string id) {
    const InFlight busy;
    co_await JoinOneLobby(std::move(id));
}

// True only when a join succeeded: a lobby whose join fails is passed over for the next one, and
// after a few this device hosts (its caller does) rather than wait for nobody.
Task<bool> MyNet::IntoVs() {
    const InFlight busy;
    const std::uint64_t epoch = S().epoch;
    QueryResponse response = co_await QueryAllLobbies();
    ThrowIfClosed(epoch);
    if (response.results.empty()) {
        co_return false;
    }
    const std::size_t tries = std::min(kLobbiesTried, response.results.size());
    for (std::size_t i = 0; i < tries; ++i) {
        const Lobby& lobby = response.results[i];
        if (i > 0) {
            Log::Info("trying the next open lobby (" + std::to_string(i + 1) + " of " +
                      std::to_string(tries) + ")");
        }
        Log::Info("lobby id=" + lobby.id);
        if (i == 0) {
            Log::Info("lobby count=" + std::to_string(response.results.size()));
        }
        const bool joined = co_await JoinOneLobby(lobby.id);
        ThrowIfClosed(epoch);
        if (joined) {
            co_return true;
        }
    }
    Log::Info("no open lobby could be joined (" + std::to_string(tries) +
              " tried); hosting instead");
    co_return false;
}

// ---- match-making and the relay ----

Task<void> MyNet::StartNetGame() {
    const InFlight busy;
    const std::uint64_t epoch = S().epoch;
    try {
        const bool joined = co_await IntoVs();
        if (joined) {
            Log::Info("choosed :add to Lobby");
            co_return;
        }
        ThrowIfClosed(epoch);
        co_await StartHost_Relay();
        Log::Info("choosed :startHost");
    } catch (const NetClosed&) {
        Log::Info("match-making dropped: networking was closed meanwhile");
    } catch (const std::exception& e) {
        Log::Info(std::string("err:") + e.what());
    }
}

Task<void> MyNet::StartHost_Relay() {
    const InFlight busy;
    const std::uint64_t epoch = S().epoch;
    co_await SetHost_Relay();
    ThrowIfClosed(epoch);
    StartHost();
}

Task<void> MyNet::SetHost_Relay() {
    const InFlight busy;
    const std::uint64_t epoch = S().epoch;
    Allocation allocation = co_await CreateRelayAllocation();
    ThrowIfClosed(epoch);
    std::string code = co_await GetJoinCode(allocation);
    ThrowIfClosed(epoch);
    std::optional<Lobby> lobby = co_await CreateLobby(code);
    if (S().epoch != epoch) {
        // Made for an attempt that is over: nobody is going to host it.
        if (lobby) {
            DeleteLobby().Detach();
        }
        throw NetClosed();
    }
    if (!lobby) {
        Log::Error("create lobby fail!");
        co_return;
    }
    transport::RelayConfig config = RelayConfigOf(allocation);
    NetState& s = S();
    s.relay = std::move(config);
    s.relayIsHost = true;
}

Task<Allocation> MyNet::CreateRelayAllocation() {
    const InFlight busy;
    try {
        std::vector<wire::Region> regions = co_await Services().ListRegionsAsync();
        if (regions.empty()) {
            throw std::runtime_error("the relay service lists no region");
        }
        const std::string region = regions.front().id;
        Allocation allocation = co_await Services().CreateAllocationAsync(m_MaxConnections, region);
        Log::Info("open relay server ok:region=" + region);
        co_return allocation;
    } catch (const std::exception& e) {
        Log::Error(std::string("Relay create allocation request failed ") + e.what());
        throw;
    }
}

Task<std::string> MyNet::GetJoinCode(Allocation allocation) {
    const InFlight busy;
    try {
        std::string code = co_await Services().GetJoinCodeAsync(allocation.allocationId);
        Log::Info("get relay joinCode=" + code);
        co_return code;
    } catch (const std::exception&) {
        Log::Error("Get Relay code fail!");
        throw;
    }
}

Task<void> MyNet::SetClient_Relay(std::string joinCode) {
    const InFlight busy;
    std::optional<Allocation> joined;
    try {
        joined = co_await Services().JoinAllocationAsync(joinCode);
    } catch (const std::exception&) {
        Log::Error("To Relay with join code request failed:joniCode=" + joinCode);
        throw;
    }
    transport::RelayConfig config = RelayConfigOf(*joined);
    config.hostRelayToken = joined->hostRelayToken;
    NetState& s = S();
    s.relay = std::move(config);
    s.relayIsHost = false;
}

namespace {

// The layer's transport on the relay configuration of the last set-up, over DTLS or the socket.
std::shared_ptr<netrelay::RelayMessageTransport> RelayTransport(
    netrelay::RelayMessageTransport::Role role) {
    NetState& s = S();
    if (s.relayBySocket) {
        Log::Info("relay through its socket entry " + s.relay->socketUrl);
        return std::make_shared<netrelay::RelayMessageTransport>(
            role, std::make_unique<transport::SocketEndpoint>(role, *s.relay, s.endpointOptions));
    }
    return std::make_shared<netrelay::RelayMessageTransport>(role, *s.relay, s.endpointOptions);
}

}  // namespace

bool MyNet::StartHost() {
    Log::Info("start host----------------------");
    NetState& s = S();
    if (s.transportMaker) {
        return Manager().StartHost(s.transportMaker(true));
    }
    if (!s.relay || !s.relayIsHost) {
        Log::Error("start host: the transport has no relay host configuration");
        return false;
    }
    std::shared_ptr<netrelay::RelayMessageTransport> relay;
    try {
        relay = RelayTransport(netrelay::RelayMessageTransport::Role::Host);
    } catch (const std::exception& e) {
        Log::Error(std::string("start host: ") + e.what());
        return false;
    }
    return Manager().StartHost(relay);
}

void MyNet::StartClient() {
    NetState& s = S();
    std::shared_ptr<netlayer::MessageTransport> relay;
    if (s.transportMaker) {
        relay = s.transportMaker(false);
    } else if (!s.relay || s.relayIsHost) {
        throw std::runtime_error("the transport has no relay client configuration");
    } else {
        relay = RelayTransport(netrelay::RelayMessageTransport::Role::Client);
    }
    if (!Manager().StartClient(relay)) {
        throw std::runtime_error("the networking layer did not start as client");
    }
    Log::Info("start client------------------------");
}

void MyNet::CloseServer() {
    ++S().epoch;
    DeleteLobby().Detach();
    Manager().Shutdown();
    Log::Info("close net");
}

void MyNet::ConnectClientCallBack(std::uint64_t id) {
    Log::Info("conn client id=" + std::to_string(id));
}

void MyNet::DisConnCallBack(std::uint64_t id) {
    Log::Info("disConn id=" + std::to_string(id));
    const int side = id >= 2 ? 1 : static_cast<int>(id);
    if (NetMatchScreen* screen = NetMatchScreen::current) {
        screen->PlayerLeft(side);
    }
}

// ---- queries ----

netlayer::NetSession& MyNet::GetNetManager() {
    return Manager();
}

bool MyNet::IsServer() {
    return Manager().IsServer();
}

bool MyNet::IsClient() {
    return !Manager().IsServer() && Manager().IsClient();
}

std::weak_ptr<netlayer::ReplicatedObject> MyNet::GetLocalClient() {
    return Manager().LocalPlayer();
}

const netlayer::NetSession::ObjectMap& MyNet::GetNetObjs() {
    return Manager().LiveObjects();
}

std::uint64_t MyNet::GetLocalClientId() {
    return Manager().LocalClientId();
}

}  // namespace tetrad
