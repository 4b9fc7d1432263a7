// tetrad-services: the online backend (HTTP API over a store) and, in the same process, the relay.
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/ApiServer.h"
#include "cli/ProgramCli.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Log.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"
#include "relay/WsRelayEntry.h"
#include "service/ServiceOptions.h"
#include "service/StaticFiles.h"
#include "store/Store.h"

namespace {

using tetrad::api::LogLevel;

// One line per entry on standard error: UTC time, level, text. Texts never hold tokens or keys.
// Everything the process logs passes here, what its libraries log through tetrad::Log too.
class ServiceLogSink : public tetrad::LogSink {
  public:
    // Runs on whichever thread logs, so it keeps its working data in locals and shares only
    // stderr.
    void Write(const tetrad::LogEntry& entry) override {
        const auto now = std::chrono::system_clock::now();
        const time_t t = std::chrono::system_clock::to_time_t(now);
        struct tm tm {};
        // gmtime_r fills the caller's struct. Plain gmtime returns a static one, which two threads
        // logging at once would overwrite.
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
        // One call per line: stdio keeps lines from several threads whole.
        std::fprintf(stderr, "%s %s %s\n", stamp, tetrad::LogLevelName(entry.level),
                     entry.msg.c_str());
        std::fflush(stderr);
    }
};

// A plain function with this signature can itself be handed on as a callback: main gives it to the
// relay's closing handler and to the API as its log.
void LogLine(LogLevel level, const std::string& text) {
    tetrad::Log::Write(level, text);
}

// Every HTTP connection holds a descriptor: the soft limit goes up to the hard
// one, and the operator hears when even that is below what the caps allow.
void RaiseFileLimit(long needed) {
    rlimit limit{};
    // Without a readable limit there is nothing to raise or compare, so startup goes on silently.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        // Works on a copy, so that when setrlimit fails `limit` still holds the value in force and
        // the check below judges that one. With soft 1024, hard 4096 and 2064 needed, the limit
        // becomes 4096 and no warning follows; with hard 1024 it stays and the warning is logged.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    // "Unlimited" has to be ruled out first: on Linux it is the largest unsigned value, which the
    // cast to long would turn into -1, below any need.
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < needed) {
        LogLine(LogLevel::Warning,
                "the open file limit is " + std::to_string(limit.rlim_cur) + ", below the " +
                    std::to_string(needed) +
                    " the connection caps need; raise it (LimitNOFILE= in the unit, ulimit -n) "
                    "or lower --max-connections");
    }
}

// What StartRelay takes from the service's options. main fills it by position, so the order of the
// fields is part of the contract: the three handshake caps are neighbouring ints, and swapping two
// of them would still compile. The same goes for the four budgets at the end.
struct RelaySettings {
    std::string host;
    std::uint16_t port = 0;
    std::uint16_t nodeNumber = 0;
    std::vector<std::uint8_t> secret;
    double idleTimeoutSeconds = 60;
    int maxHandshakes = 1024;
    int maxHandshakesPerAddress = 8;
    int maxHandshakesPerPrefix = 64;
    // An empty budget means that none was given; SetBudget then leaves the relay's own figure in
    // place.
    std::optional<tetrad::service::ServiceOptions::RelayBudget> sessionDatagrams, sessionBytes,
        addressDatagrams, addressBytes;
};

// A budget given on the command line, over the relay's default.
void SetBudget(const std::optional<tetrad::service::ServiceOptions::RelayBudget>& given,
               double& perSecond, double& burst) {
    // Rate and burst are replaced together or not at all, so a given rate is never paired with a
    // default burst.
    if (given) {
        perSecond = given->perSecond;
        burst = given->burst;
    }
}

// Starts this process's relay; `onAllocationClosed` is called (from the relay's thread) whenever a
// host's allocation ends. Throws when the relay cannot listen.
std::unique_ptr<tetrad::relay::RelayServer> StartRelay(
    const RelaySettings& settings,
    std::function<void(const tetrad::relay::AllocationTag&)> onAllocationClosed) {
    // Starts out with the relay's defaults; the budgets below are overwritten only where the
    // settings hold a value.
    tetrad::relay::RelayOptions options;
    options.listenHost = settings.host;
    options.port = settings.port;
    options.nodeNumber = settings.nodeNumber;
    options.secret = settings.secret;
    options.idleTimeoutSeconds = settings.idleTimeoutSeconds;
    // The caps must not be negative here: the cast to an unsigned type would turn -1 into a
    // practically unlimited cap.
    options.maxHandshakes = static_cast<std::size_t>(settings.maxHandshakes);
    options.maxHandshakesPerAddress = static_cast<std::size_t>(settings.maxHandshakesPerAddress);
    options.maxHandshakesPerPrefix = static_cast<std::size_t>(settings.maxHandshakesPerPrefix);
    // Datagrams and bytes are budgeted separately, once for a session and once for an address,
    // hence four calls that each fill one rate and burst pair.
    SetBudget(settings.sessionDatagrams, options.sessionBudget.datagramsPerSecond,
              options.sessionBudget.datagramBurst);
    SetBudget(settings.sessionBytes, options.sessionBudget.bytesPerSecond,
              options.sessionBudget.byteBurst);
    SetBudget(settings.addressDatagrams, options.addressBudget.datagramsPerSecond,
              options.addressBudget.datagramBurst);
    SetBudget(settings.addressBytes, options.addressBudget.bytesPerSecond,
              options.addressBudget.byteBurst);
    // Has to be set before the options are moved into the relay on the next line; afterwards this
    // local is no longer the relay's configuration.
    options.onAllocationClosed = std::move(onAllocationClosed);
    auto relay = std::make_unique<tetrad::relay::RelayServer>(std::move(options));
    // If this throws, the unique_ptr destroys the relay on the way out, and main logs the error
    // and exits with 1.
    relay->Start();
    return relay;
}

// The relay's counts beside the API's on GET /metrics.
void AddRelayMetrics(tetrad::api::ApiMetrics& metrics, const tetrad::relay::RelayServer& relay) {
    // The callbacks below keep this bare pointer and do not own the relay, so the relay must
    // outlive their last call. In main the server is declared after the relay and is therefore
    // destroyed first.
    const auto* r = &relay;
    // Each callback asks for stats() itself, so the figures of one answer need not come from the
    // same instant. Gauges may rise and fall and are passed as doubles; the counters further down
    // are running totals.
    metrics.AddGauge("tetrad_relay_sessions", "Relay DTLS sessions, handshaking ones included",
                     [r] { return static_cast<double>(r->stats().sessions); });
    metrics.AddGauge("tetrad_relay_hosts", "Relay sessions bound as a host",
                     [r] { return static_cast<double>(r->stats().hosts); });
    metrics.AddGauge("tetrad_relay_clients", "Relay sessions bound as a client",
                     [r] { return static_cast<double>(r->stats().clients); });
    metrics.AddGauge("tetrad_relay_handshakes_open",
                     "Relay handshakes past the cookie and not finished (half-open)",
                     [r] { return static_cast<double>(r->stats().handshaking); });
    metrics.AddCounter("tetrad_relay_datagrams_forwarded_total",
                       "Datagrams the relay forwarded between a host and its clients",
                       [r] { return r->stats().datagramsForwarded; });
    metrics.AddCounter("tetrad_relay_binds_refused_total",
                       "Relay binds refused: bad tokens, clients without their host",
                       [r] { return r->stats().bindsRefused; });
    metrics.AddCounter("tetrad_relay_handshakes_failed_total", "Relay DTLS handshakes that failed",
                       [r] { return r->stats().handshakesFailed; });
    metrics.AddCounter("tetrad_relay_handshakes_refused_total",
                       "Relay handshakes refused: their address or network had as many open as "
                       "it may, or no place could be freed",
                       [r] { return r->stats().handshakesRefused; });
    metrics.AddCounter("tetrad_relay_handshakes_evicted_total",
                       "Half-open relay handshakes ended for a new one when all places were taken",
                       [r] { return r->stats().handshakesEvicted; });
    metrics.AddCounter("tetrad_relay_datagrams_dropped_total",
                       "Datagrams the relay dropped: no DTLS record that could belong to a session",
                       [r] { return r->stats().datagramsDropped; });
    metrics.AddCounter("tetrad_relay_datagrams_over_budget_total",
                       "Datagrams the relay dropped undecrypted: their session's or address's "
                       "budget was spent",
                       [r] { return r->stats().datagramsOverBudget; });
    // Goes with the datagram count above: the two together show whether a few large or many small
    // datagrams were dropped.
    metrics.AddCounter("tetrad_relay_bytes_over_budget_total",
                       "UDP payload bytes of the datagrams dropped over budget",
                       [r] { return r->stats().bytesOverBudget; });
    metrics.AddCounter("tetrad_relay_received_bytes_total", "UDP payload bytes the relay received",
                       [r] { return r->stats().bytesReceived; });
    metrics.AddCounter("tetrad_relay_sent_bytes_total", "UDP payload bytes the relay sent",
                       [r] { return r->stats().bytesSent; });
}

// The socket entry's counts beside the relay's.
void AddSocketMetrics(tetrad::api::ApiMetrics& metrics, const tetrad::relay::WsRelayEntry& entry) {
    // As with the relay's counts, the callbacks hold a pointer without owning the entry, which has
    // to outlive them.
    const auto* e = &entry;
    metrics.AddGauge("tetrad_relay_sockets", "Relay WebSockets open, bound or not",
                     [e] { return static_cast<double>(e->stats().open); });
    metrics.AddGauge("tetrad_relay_sockets_bound", "Relay WebSockets bound to an allocation",
                     [e] { return static_cast<double>(e->stats().bound); });
    metrics.AddCounter("tetrad_relay_sockets_refused_total",
                       "Relay WebSockets closed at once: their address or the entry at its cap",
                       [e] { return e->stats().refusedCap; });
    metrics.AddCounter("tetrad_relay_socket_origins_refused_total",
                       "Relay WebSocket upgrades refused for their Origin",
                       [e] { return e->stats().refusedOrigin; });
    metrics.AddCounter("tetrad_relay_socket_binds_refused_total",
                       "Relay WebSocket binds refused: malformed, a bad token or key, expired",
                       [e] { return e->stats().refusedBind; });
    metrics.AddCounter("tetrad_relay_sockets_timed_out_total",
                       "Relay WebSockets not bound within the bind timeout",
                       [e] { return e->stats().timedOut; });
    metrics.AddCounter("tetrad_relay_socket_messages_dropped_total",
                       "Relay frames dropped for WebSocket peers that did not read them",
                       [e] { return e->stats().messagesDropped; });
}

// True for addresses that are fine to listen on but useless to a client as a destination. Callers
// use it to refuse handing out such an address.
bool IsWildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::" || host.empty();
}

// The page this process serves on its API address, as a browser names its origin.
std::vector<std::string> OwnPageOrigins(const std::string& host, std::uint16_t port) {
    const std::string p = std::to_string(port);
    // The port is kept apart from the host, so a colon can only mean an IPv6 literal, which a URL
    // needs in brackets.
    const bool v6 = host.find(':') != std::string::npos;
    std::vector<std::string> origins{"http://" + (v6 ? "[" + host + "]" : host) + ":" + p};
    if (host == "127.0.0.1" || host == "::1") {
        origins.push_back("http://localhost:" + p);
    }
    return origins;
}

// The entry lets in pages of the --cors-origin list, or by default the page this process serves
// on its API address; pages of the socket's own host always.
std::unique_ptr<tetrad::relay::WsRelayEntry> StartSocketEntry(
    const tetrad::service::ServiceOptions& o, tetrad::relay::RelayServer& relay) {
    tetrad::relay::SocketEntryOptions options;
    // relaySocketListen must hold a value here; main calls this function only after testing it.
    options.listenHost = o.relaySocketListen->host;
    options.port = o.relaySocketListen->port;
    options.nodeNumber = o.relayNode;
    // The same secret main gives to the relay and the API, so all three work with one key.
    options.secret = o.api.relaySecret;
    options.allowedOrigins = o.corsOrigins;  // by default, the page's own once the API is bound
    options.maxSocketsPerAddress = static_cast<std::size_t>(o.relaySocketMaxPerAddress);
    // Sockets that are not bound yet are limited by the same settings as the relay's handshakes;
    // changing those options moves both limits.
    options.maxUnbound = static_cast<std::size_t>(o.relayMaxHandshakes);
    options.maxUnboundPerAddress = static_cast<std::size_t>(o.relayMaxHandshakesPerAddress);
    // The entry works on the given relay, so the relay has to be running before it and must be
    // stopped after it.
    auto entry = std::make_unique<tetrad::relay::WsRelayEntry>(std::move(options), relay);
    entry->Start();
    return entry;
}

// Puts the socket entries into the endpoints that allocations hand out; the error, or "".
std::string HandOutSocketEntries(tetrad::service::ServiceOptions& o,
                                 const tetrad::relay::WsRelayEntry* local) {
    // The socket list runs parallel to relayEndpoints, index by index, so main must have filled
    // that list before calling this.
    const std::size_t nodes = o.api.relayEndpoints.size();
    auto& sockets = o.api.relaySocketEndpoints;
    if (!o.relaySocketEndpoints.empty()) {
        // A shorter or longer list could not be matched to the nodes by index.
        if (o.relaySocketEndpoints.size() != nodes) {
            return "--relay-socket-endpoint needs one entry for each relay node (" +
                   std::to_string(nodes) + ")";
        }
        // A list from the command line wins over the local entry, even when one is running.
        for (const auto& s : o.relaySocketEndpoints) {
            sockets.push_back({s.type, s.at.host, s.at.port});
        }
        return "";
    }
    // Neither a list nor a local entry: the socket list stays empty, which is not an error.
    if (local == nullptr) {
        return "";
    }
    if (IsWildcard(o.relaySocketListen->host)) {
        return "the relay socket entry listens on a wildcard address; give "
               "--relay-socket-endpoint with the address clients reach";
    }
    // Only this process's own node has a known entry. With three nodes and relayNode 1, the list
    // becomes blank, ws entry, blank; SocketOrigins passes over places without a host or port. A
    // node number past the end leaves the list empty.
    if (o.relayNode < nodes) {
        sockets.resize(nodes);
        sockets[o.relayNode] = {"ws", o.relaySocketListen->host, local->Port()};
    }
    return "";
}

// The origins of the socket entries allocations hand out: the page's only connections beyond
// its own origin.
std::vector<std::string> SocketOrigins(const std::vector<tetrad::api::RelaySocketEndpoint>& all) {
    std::vector<std::string> origins;
    for (const auto& s : all) {
        // Places of nodes without a socket entry are kept in the list only to hold their index.
        if (s.port == 0 || s.host.empty()) {
            continue;
        }
        const bool bare6 = s.host.find(':') != std::string::npos && s.host.front() != '[';
        const std::string host = bare6 ? "[" + s.host + "]" : s.host;
        const std::string origin = s.type + "://" + host + ":" + std::to_string(s.port);
        // Several nodes may share one entry; the first mention keeps its place and later ones are
        // dropped.
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(origin);
        }
    }
    return origins;
}

}  // namespace

// Brings the parts up in the order they depend on each other: store, secret, relay, socket entry,
// then the API, which needs the addresses of those before it. It then waits for a signal and takes
// them down again. Once the options are parsed, a setup that cannot work returns 2, a failure
// while starting or running returns 1, and a stop by SIGINT or SIGTERM returns 0.
int main(int argc, char** argv) {
    using namespace tetrad;
    const std::vector<std::string> args(argv + 1, argv + argc);
    service::ParseResult parsed = service::ParseServiceOptions(args, EnvironmentValue);
    if (!parsed.error.empty()) {
        return cli::UsageError("tetrad-services", parsed.error);
    }
    // A reference, because main keeps completing these options: the secret, the endpoints, the log
    // and the page handler are written into o.api before the server is built from it.
    service::ServiceOptions& o = parsed.options;
    if (o.help) {
        std::cout << service::ServiceUsage();
        return cli::FinishOutput("tetrad-services");
    }
    if (o.version) {
        std::cout << service::ServiceVersion();
        return cli::FinishOutput("tetrad-services");
    }

    // Signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);  // raised here when the API's listening loop dies
    // Must come before the first thread starts. A thread without this mask could receive SIGTERM
    // with its default action, which ends the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the peer has closed would otherwise kill the whole process; ignored,
    // the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    tetrad::Log::AddSink(std::make_shared<ServiceLogSink>());
    // Connections, the listening and relay sockets, the store's files and a margin.
    constexpr long kDescriptorsBesideConnections = 64;
    // Comes after the sink is added, since it may log a warning. With 4096 connections allowed it
    // asks for 4096 + 64 = 4160 descriptors.
    RaiseFileLimit(static_cast<long>(o.api.maxConnections) + kDescriptorsBesideConnections);

    std::error_code ec;
    // A directory that already exists is not an error for this overload, so a restart passes
    // through here unchanged.
    std::filesystem::create_directories(o.dataDir, ec);
    if (ec) {
        LogLine(LogLevel::Error,
                "cannot create the data directory " + o.dataDir.string() + ": " + ec.message());
        return 1;
    }
    ::chmod(o.dataDir.c_str(), 0700);

    // Declared before the relay and the API because both use it: the relay's closing handler and
    // the server each get *store.
    std::unique_ptr<store::Store> store;
    try {
        store = store::OpenStore(o.store, o.api.threads);
    } catch (const std::exception& e) {
        LogLine(LogLevel::Error, e.what());
        return 1;
    }

    // The secret is needed even without a relay in this process, as soon as allocations point to
    // relays elsewhere.
    const bool handsOutAllocations = o.relay || !o.relayEndpoints.empty();
    if (handsOutAllocations) {
        try {
            o.api.relaySecret = service::LoadRelaySecret(o.relaySecretFile, o.dataDir);
        } catch (const std::exception& e) {
            LogLine(LogLevel::Error, e.what());
            return 1;
        }
    }

    std::unique_ptr<relay::RelayServer> relay;
    if (o.relay) {
        try {
            // The values follow the order of RelaySettings' fields; a field added or moved there
            // has to be added or moved here too.
            relay = StartRelay(
                {o.relayListen.host, o.relayListen.port, o.relayNode, o.api.relaySecret,
                 o.relayIdleTimeoutSeconds, o.relayMaxHandshakes, o.relayMaxHandshakesPerAddress,
                 o.relayMaxHandshakesPerPrefix, o.relaySessionDatagrams, o.relaySessionBytes,
                 o.relayAddressDatagrams, o.relayAddressBytes},
                service::AllocationClosedHandler(*store, LogLine));
        } catch (const std::exception& e) {
            LogLine(LogLevel::Error, std::string("cannot start the relay: ") + e.what());
            return 1;
        }
        LogLine(LogLevel::Info, "relay node " + std::to_string(o.relayNode) + " on " +
                                    o.relayListen.host + ":" + std::to_string(relay->Port()));
    }
    // Endpoints given by the operator replace the relay's own address, so a relay listening on a
    // wildcard address is acceptable in this case.
    if (!o.relayEndpoints.empty()) {
        for (const auto& e : o.relayEndpoints) {
            o.api.relayEndpoints.push_back({e.host, e.port});
        }
    } else if (relay) {
        if (IsWildcard(o.relayListen.host)) {
            LogLine(LogLevel::Error,
                    "the relay listens on a wildcard address; give --relay-endpoint "
                    "with the address clients reach");
            // The relay is already running at this point, so each early return that follows a
            // failed check stops it first.
            relay->Stop();
            return 2;
        }
        // Uses the port the running relay reports, not the configured one, so clients get the port
        // that is really in use.
        o.api.relayEndpoints.push_back({o.relayListen.host, relay->Port()});
    }

    // The relay's WebSocket entry, for the game in a browser.
    std::unique_ptr<relay::WsRelayEntry> socketEntry;
    // The entry hands its traffic to this process's relay, so it is started only when there is
    // one.
    if (relay && o.relaySocketListen) {
        try {
            socketEntry = StartSocketEntry(o, *relay);
        } catch (const std::exception& e) {
            LogLine(LogLevel::Error, e.what());
            relay->Stop();
            return 1;
        }
        LogLine(LogLevel::Info, "relay socket entry on " + o.relaySocketListen->host + ":" +
                                    std::to_string(socketEntry->Port()));
    }
    // Has its place here: it counts the relay endpoints filled above and asks the entry for its
    // port, while the page's connect origins and the API below read its result.
    const std::string socketError = HandOutSocketEntries(o, socketEntry.get());
    if (!socketError.empty()) {
        LogLine(LogLevel::Error, socketError);
        if (socketEntry) {
            socketEntry->Stop();
        }
        if (relay) {
            relay->Stop();
        }
        return 2;
    }

    o.api.log = LogLine;
    o.api.corsOrigins = o.corsOrigins;
    if (!o.webRoot.empty()) {
        std::shared_ptr<service::StaticFiles> files;
        try {
            files = std::make_shared<service::StaticFiles>(o.webRoot);
            // Reads the finished endpoint list, so that the page may connect to the same socket
            // entries that allocations name.
            files->SetConnectOrigins(SocketOrigins(o.api.relaySocketEndpoints));
        } catch (const std::exception& e) {
            LogLine(LogLevel::Error, e.what());
            return 2;
        }
        LogLine(LogLevel::Info, "serving the game's page from " + files->Root().string());
        // The copied shared_ptr keeps the files alive for as long as the API holds this callback,
        // beyond the end of this block.
        o.api.files = [files](const api::HttpRequest& req) { return files->Answer(req); };
    }
    // o.api is complete here and nothing below changes it.
    api::ApiServer server(o.api, *store);
    if (relay) {
        // The counts are registered before Start, so the set of metrics does not change while
        // requests are served.
        AddRelayMetrics(server.Metrics(), *relay);
    }
    if (socketEntry) {
        AddSocketMetrics(server.Metrics(), *socketEntry);
    }
    std::uint16_t port = 0;
    try {
        // Binding is separate from starting so that the real port is known, and the socket entry's
        // origins can be set from it, before requests are served.
        port = server.Bind(o.listen.host, o.listen.port);
    } catch (const std::exception& e) {
        LogLine(LogLevel::Error, e.what());
        if (socketEntry) {
            socketEntry->Stop();
        }
        if (relay) {
            relay->Stop();
        }
        return 1;
    }
    // With no --cors-origin list the entry was started with an empty one, because the page's port
    // was not known until Bind. A given list is left as it is.
    if (socketEntry && o.corsOrigins.empty()) {
        socketEntry->SetAllowedOrigins(OwnPageOrigins(o.listen.host, port));
    }
    // The signal is blocked in all threads, so it stays pending for the process until sigwait
    // takes it, even if the loop dies before main gets there.
    server.Start([](const std::string&) { ::kill(::getpid(), SIGUSR1); });
    LogLine(LogLevel::Info, "listening on " + o.listen.host + ":" + std::to_string(port) +
                                ", store " + store->Describe());

    // Expired sign-ins, lobbies and allocations are removed now and then.
    std::mutex stopMutex;
    std::condition_variable stopped;
    // Guarded by stopMutex; set once by main and read by the maintenance thread.
    bool stopping = false;
    // Captures main's locals by reference, so it has to be joined before the store or the stop
    // variables go away.
    std::thread maintenance([&] {
        std::unique_lock lock(stopMutex);
        // wait_for returns false when 30 seconds pass without a stop, which leads to a pruning,
        // and true once stopping is set, which ends the loop. The first pruning therefore comes 30
        // seconds after the start.
        while (!stopped.wait_for(lock, std::chrono::seconds(30), [&] { return stopping; })) {
            // Pruning runs without the lock, so main can set the flag meanwhile; the join below
            // still waits for a pruning under way.
            lock.unlock();
            try {
                // The store is given the time in microseconds since the epoch: one round of 30
                // seconds moves it by 30,000,000.
                store->Prune(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
            } catch (const std::exception& e) {
                // An exception that left the thread would end the process. Caught here, it costs
                // one round, and the next attempt follows after the usual wait.
                LogLine(LogLevel::Warning, std::string("pruning failed: ") + e.what());
            }
            // wait_for needs the lock held when it is called again.
            lock.lock();
        }
    });

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    const bool listenerDied = signalNumber == SIGUSR1;
    if (listenerDied) {
        LogLine(LogLevel::Error, "the API no longer listens; stopping");
    } else {
        // Only three signals are in the set and SIGUSR1 is handled above, so whatever is not
        // SIGINT is SIGTERM.
        LogLine(LogLevel::Info,
                std::string("stopping on ") + (signalNumber == SIGINT ? "SIGINT" : "SIGTERM"));
    }
    // Stops in reverse order of starting: first the API, then the socket entry that feeds the
    // relay, then the relay, whose closing handler still uses the store.
    server.Stop();
    if (socketEntry) {
        socketEntry->Stop();
    }
    if (relay) {
        relay->Stop();
    }
    {
        // Setting the flag under the lock keeps the wake-up from falling between the thread's
        // check and its wait, where it would be lost and the stop delayed by up to 30 seconds.
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopped.notify_all();
    // Has to precede store.reset(), since a pruning may still be using the store.
    maintenance.join();
    // The store goes before the API: a batch it still commits tells the API's callbacks, which
    // must find the API there.
    store.reset();
    LogLine(LogLevel::Info, "stopped");
    // A dead listener gives a failure status, so that whatever supervises the process can tell it
    // from a requested stop.
    return listenerDied ? 1 : 0;
}
