// One networking layer over a relay allocation in a process of its own, for tests that run two of
// them and kill one. It runs a frame loop at about 60 Hz, prints what it sees as lines on standard
// output and takes one command a line on standard input.
//
//   netrelay_peer host|client HOST PORT TOKEN_HEX KEY_HEX [--loss R] [--duplicate R]
//                 [--reorder R] [--seed N]
//
// Output lines:
//   bound                                  the relay accepted the bind
//   stopped                                the transport has ended
//   spawn ID owner OWNER [mine]            an object was spawned here
//   despawn ID
//   connected CLIENT | disconnected CLIENT silence SECONDS
//                                          SECONDS: since the last message from that connection
//                                          (-1 when none came)
//   host ID SEQ                            the call to the host ran on object ID with SEQ
//   clients ID SEQ inside|outside          the call to clients ran; inside: within our own send
//   change ID PREVIOUS CURRENT             the replicated value of object ID changed
//   refused WHAT                           a command the layer would not carry out
//   stats passed P dropped D duplicated U reordered R retransmissions T
//   log LEVEL MESSAGE                      every log entry
//
// Commands:
//   send N [K]    N calls, numbered on from the last: a client calls the host on its own object,
//                 the host calls the clients on its own; all at once, or K a frame
//   set ID V      writes object ID's replicated value
//   foreign ID    calls the host on object ID through the layer (refused unless it is ours)
//   forge ID      the same call as raw bytes past our own layer, for the host's owner check
//   stats         prints the transport's fault and retransmission counts
//   quit          shuts the layer down and exits (so does the end of standard input)
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/engine/base/Hex.h"
#include "platform/engine/base/Log.h"
#include "platform/netlayer/NetSession.h"
#include "platform/netrelay/RelayMessageTransport.h"
#include "relay/RelayToken.h"

namespace {

using namespace tetrad;
using netlayer::ReplicatedObject;
using netlayer::RpcTarget;

constexpr std::uint32_t kToHost = 1;     // (seq)
constexpr std::uint32_t kToClients = 2;  // (seq)
constexpr netlayer::RemoteCall<std::uint32_t> kHostCall{kToHost, netlayer::RpcTarget::Host};
constexpr netlayer::RemoteCall<std::uint32_t> kClientsCall{kToClients,
                                                           netlayer::RpcTarget::Clients};

std::mutex outMutex;

void Out(const std::string& line) {
    std::lock_guard lock(outMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class StdoutSink : public LogSink {
  public:
    void Write(const LogEntry& entry) override {
        Out(std::string("log ") + LogLevelName(entry.level) + " " + entry.msg);
    }
};

// Set while this process is inside its own call to the clients.
bool insideSend = false;

class Player : public ReplicatedObject {
  public:
    Player() {
        value.AddChangeHandler([this](const std::int32_t& previous, const std::int32_t& current) {
            Out("change " + Id() + " " + std::to_string(previous) + " " + std::to_string(current));
        });
        Handle(kHostCall,
               [this](std::uint32_t seq) { Out("host " + Id() + " " + std::to_string(seq)); });
        Handle(kClientsCall, [this](std::uint32_t seq) {
            Out("clients " + Id() + " " + std::to_string(seq) +
                (insideSend ? " inside" : " outside"));
        });
    }
    std::string TypeName() const override { return "NetrelayPeer"; }
    void OnNetworkSpawn() override {
        Out("spawn " + Id() + " owner " + std::to_string(OwnerNumber()) +
            (OwnedHere() ? " mine" : ""));
    }
    void OnNetworkGone() override { Out("despawn " + Id()); }

    bool Call(std::uint32_t rpc, std::uint32_t seq) {
        return Send(rpc == kToHost ? kHostCall : kClientsCall, seq);
    }

    netlayer::ReplicatedValue<std::int32_t> value{*this};

  private:
    std::string Id() const { return std::to_string(ObjectNumber()); }
};

// The relay transport, noting when each connection last brought a message.
class WatchedTransport : public netlayer::MessageTransport {
  public:
    explicit WatchedTransport(std::shared_ptr<netrelay::RelayMessageTransport> inner)
        : inner_(std::move(inner)) {}
    bool IsHost() const override { return inner_->IsHost(); }
    void Send(std::uint64_t connection, std::span<const std::uint8_t> message) override {
        inner_->Send(connection, message);
    }
    std::vector<netlayer::TransportEvent> Poll() override {
        auto events = inner_->Poll();
        const double now = Now();
        for (const auto& e : events) {
            if (e.kind == netlayer::TransportEvent::Kind::Message) {
                lastMessage_[e.connection] = now;
            }
        }
        return events;
    }
    void Shutdown() override { inner_->Shutdown(); }

    double Silence(std::uint64_t connection) const {
        auto it = lastMessage_.find(connection);
        return it == lastMessage_.end() ? -1 : Now() - it->second;
    }
    netrelay::RelayMessageTransport& inner() { return *inner_; }

  private:
    std::shared_ptr<netrelay::RelayMessageTransport> inner_;
    std::map<std::uint64_t, double> lastMessage_;
};

struct Arguments {
    bool host = false;
    transport::RelayConfig config;
    transport::EndpointOptions options;
};

bool ParseRate(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0 && out <= 1;
}

bool Parse(int argc, char** argv, Arguments& args) {
    if (argc < 6) {
        return false;
    }
    const std::string role = argv[1];
    if (role != "host" && role != "client") {
        return false;
    }
    args.host = role == "host";
    args.config.host = argv[2];
    const int port = std::atoi(argv[3]);
    const auto token = FromHex(argv[4]);
    const auto key = FromHex(argv[5]);
    if (port <= 0 || port > 65535 || !token || !key) {
        return false;
    }
    args.config.port = static_cast<std::uint16_t>(port);
    args.config.relayToken = *token;
    args.config.key = *key;
    transport::FaultOptions& faults = args.options.faults;
    for (int i = 6; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return false;
        }
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        if (flag == "--loss") {
            ok = ParseRate(value, faults.lossRate);
        } else if (flag == "--duplicate") {
            ok = ParseRate(value, faults.duplicateRate);
        } else if (flag == "--reorder") {
            ok = ParseRate(value, faults.reorderRate);
        } else if (flag == "--seed") {
            faults.seed = std::strtoull(value, nullptr, 10);
        } else {
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

class Peer {
  public:
    explicit Peer(Arguments args) : args_(std::move(args)) {
        net_.SetPlayerFactory([] { return std::make_shared<Player>(); });
        net_.AddConnectedHandler([](std::uint64_t id) { Out("connected " + std::to_string(id)); });
        net_.AddDisconnectedHandler([this](std::uint64_t id) {
            char silence[32];
            std::snprintf(silence, sizeof silence, "%.3f", transport_->Silence(id));
            Out("disconnected " + std::to_string(id) + " silence " + silence);
        });
    }

    bool Start() {
        auto relay = std::make_shared<netrelay::RelayMessageTransport>(
            args_.host ? netrelay::RelayMessageTransport::Role::Host
                       : netrelay::RelayMessageTransport::Role::Client,
            args_.config, args_.options);
        transport_ = std::make_shared<WatchedTransport>(relay);
        return args_.host ? net_.StartHost(transport_) : net_.StartClient(transport_);
    }

    void Frame() {
        net_.Update();
        if (toSend_ > 0) {
            const std::uint64_t now = std::min(toSend_, perFrame_);
            toSend_ -= now;
            Send(now);
        }
        if (!bound_ && transport_->inner().Started()) {
            bound_ = true;
            Out("bound");
        }
        if (!stopped_ && transport_->inner().Stopped()) {
            stopped_ = true;
            Out("stopped");
        }
    }

    // False when the peer should end.
    bool Command(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        std::uint64_t a = 0;
        if (verb == "quit") {
            return false;
        }
        if (verb == "stats") {
            const auto s = transport_->inner().stats();
            Out("stats passed " + std::to_string(s.faults.passed) + " dropped " +
                std::to_string(s.faults.dropped) + " duplicated " +
                std::to_string(s.faults.duplicated) + " reordered " +
                std::to_string(s.faults.reordered) + " retransmissions " +
                std::to_string(s.channels.retransmissions));
        } else if (verb == "send" && in >> a) {
            std::uint64_t perFrame = 0;
            if (!(in >> perFrame) || perFrame == 0) {
                Send(a);
            } else {
                toSend_ += a;
                perFrame_ = perFrame;
            }
        } else if (verb == "set" && in >> a) {
            std::int32_t v = 0;
            auto* object = ObjectOf(a);
            if (!(in >> v) || !object || !object->value.Set(v)) {
                Out("refused " + line);
            }
        } else if (verb == "foreign" && in >> a) {
            auto* object = ObjectOf(a);
            if (!object || !object->Call(kToHost, 1000000)) {
                Out("refused " + line);
            }
        } else if (verb == "forge" && in >> a) {
            netlayer::Writer args;
            args.U32(2000000);
            auto bytes = netlayer::Encode(netlayer::RpcMsg{a, kToHost, args.Take()});
            if (bytes) {
                transport_->Send(netlayer::kHostClientId, *bytes);
            }
        } else {
            Out("refused " + line);
        }
        return true;
    }

    void Stop() { net_.Shutdown(); }

  private:
    Player* ObjectOf(std::uint64_t id) const {
        auto object = net_.Find(id).lock();
        return static_cast<Player*>(object.get());
    }

    void Send(std::uint64_t count) {
        auto local = net_.LocalPlayer().lock();
        auto* player = static_cast<Player*>(local.get());
        if (!player) {
            Out("refused send: no local player yet");
            return;
        }
        const std::uint32_t rpc = args_.host ? kToClients : kToHost;
        for (std::uint64_t i = 0; i < count; ++i) {
            insideSend = true;
            const bool sent = player->Call(rpc, nextSeq_);
            insideSend = false;
            if (!sent) {
                Out("refused send " + std::to_string(nextSeq_));
                return;
            }
            ++nextSeq_;
        }
    }

    Arguments args_;
    netlayer::NetSession net_;
    std::shared_ptr<WatchedTransport> transport_;
    bool bound_ = false;
    bool stopped_ = false;
    std::uint32_t nextSeq_ = 0;
    std::uint64_t toSend_ = 0;  // calls still to make, perFrame_ a frame
    std::uint64_t perFrame_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!Parse(argc, argv, args)) {
        std::fprintf(stderr,
                     "usage: netrelay_peer host|client HOST PORT TOKEN_HEX KEY_HEX [--loss R] "
                     "[--duplicate R] [--reorder R] [--seed N]\n");
        return 2;
    }
    Log::ClearSinks();
    Log::AddSink(std::make_shared<StdoutSink>());
    Peer peer(std::move(args));
    try {
        if (!peer.Start()) {
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "netrelay_peer: %s\n", e.what());
        return 1;
    }

    constexpr double kFrame = 1.0 / 60;
    double nextFrame = Now();
    std::string input;
    bool running = true;
    while (running) {
        const double wait = nextFrame - Now();
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        if (poll(&fd, 1, wait > 0 ? static_cast<int>(wait * 1000) + 1 : 0) > 0) {
            char buffer[4096];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            input.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; running && (end = input.find('\n')) != std::string::npos;) {
                std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                running = line.empty() || peer.Command(line);
            }
        }
        if (Now() >= nextFrame) {
            peer.Frame();
            // A frame loop that fell behind starts again from now rather than racing to catch up.
            nextFrame = std::max(nextFrame + kFrame, Now());
        }
    }
    peer.Stop();
    return 0;
}
