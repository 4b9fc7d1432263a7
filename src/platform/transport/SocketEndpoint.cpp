#include "platform/transport/SocketEndpoint.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "platform/transport/RelayFrame.h"
#include "platform/transport/SocketBind.h"
#include "platform/transport/WsLink.h"

namespace tetrad::transport {
namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct SocketEndpoint::Impl {
    // Wraps a channel's datagrams into relay Data frames for one connection.
    struct Link : DatagramLink {
        Impl* impl = nullptr;
        std::uint16_t connection = 0;
        void SendDatagram(std::span<const std::uint8_t> datagram) override {
            impl->WriteFrame(RelayFrameType::Data, connection, datagram);
        }
    };
    struct Peer {
        Link link;
        std::unique_ptr<FaultShim> shim;
        std::unique_ptr<ReliableChannel> channel;
        bool reported = false;
    };

    Role role;
    RelayConfig config;
    EndpointOptions options;
    SocketLinkMaker maker;
    std::unique_ptr<SocketLink> socket;
    std::map<std::uint16_t, std::unique_ptr<Peer>> peers;
    std::vector<std::vector<std::uint8_t>> unconfirmed;  // a client's, until its host answers
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> outbox;
    std::set<std::uint16_t> sendable;
    std::vector<EndpointEvent> pending;
    std::vector<std::uint8_t> frame;
    double now = 0;
    double bindStarted = 0;    // the first bind: the host wait counts from here
    double socketStarted = 0;  // this socket's
    double retryAt = -1;
    double lastFromRelay = 0;
    double nextPing = 0;
    bool started = false;
    bool announced = false;
    bool ended = false;
    bool shut = false;
    EndpointStats retired;

    static void Add(EndpointStats& into, const Peer& peer) {
        const ChannelStats& c = peer.channel->stats();
        into.channels.datagramsSent += c.datagramsSent;
        into.channels.retransmissions += c.retransmissions;
        into.channels.duplicatesDropped += c.duplicatesDropped;
        into.channels.malformedDropped += c.malformedDropped;
        if (peer.shim) {
            const FaultStats& f = peer.shim->stats();
            into.faults.passed += f.passed;
            into.faults.dropped += f.dropped;
            into.faults.duplicated += f.duplicated;
            into.faults.reordered += f.reordered;
        }
    }

    void RetireAll() {
        for (const auto& [connection, peer] : peers) {
            Add(retired, *peer);
        }
        peers.clear();
    }

    void WriteFrame(RelayFrameType type, std::uint16_t connection,
                    std::span<const std::uint8_t> payload = {}) {
        if (!socket || !started) {
            return;
        }
        RelayFrame{type, connection, payload}.EncodeTo(frame);
        socket->Send(frame);
    }

    void Push(EndpointEvent event) {
        if (event.type == EndpointEvent::Type::Connected) {
            sendable.insert(event.connection);
        } else if (event.type == EndpointEvent::Type::Disconnected) {
            sendable.erase(event.connection);
        } else if (event.type == EndpointEvent::Type::Stopped) {
            sendable.clear();
        }
        pending.push_back(std::move(event));
    }

    Peer& AddPeer(std::uint16_t connection) {
        auto peer = std::make_unique<Peer>();
        peer->link.impl = this;
        peer->link.connection = connection;
        DatagramLink* link = &peer->link;
        if (options.faults.Any()) {
            FaultOptions faults = options.faults;
            faults.seed += connection;
            peer->shim = std::make_unique<FaultShim>(peer->link, faults);
            peer->shim->Advance(now);
            link = peer->shim.get();
        }
        peer->channel = std::make_unique<ReliableChannel>(
            *link, options.channel,
            [this, connection](std::span<const std::uint8_t> message) {
                const auto it = peers.find(connection);
                if (it != peers.end()) {
                    ReportConnected(connection, *it->second);
                }
                Push({EndpointEvent::Type::Message,
                      connection,
                      {message.begin(), message.end()},
                      {}});
            },
            now);
        Peer& added = *peer;
        peers[connection] = std::move(peer);
        return added;
    }

    void ReportConnected(std::uint16_t connection, Peer& peer) {
        if (peer.reported) {
            return;
        }
        peer.reported = true;
        unconfirmed.clear();
        Push({EndpointEvent::Type::Connected, connection, {}, {}});
    }

    void DropPeer(std::uint16_t connection, const std::string& reason) {
        const auto it = peers.find(connection);
        if (it == peers.end()) {
            return;
        }
        if (it->second->reported) {
            Push({EndpointEvent::Type::Disconnected, connection, {}, reason});
        }
        Add(retired, *it->second);
        peers.erase(it);
    }

    void CloseSocket() {
        if (socket) {
            socket->Close();
            socket.reset();
        }
    }

    void End(const std::string& reason) {
        if (ended) {
            return;
        }
        ended = true;
        for (auto& [connection, peer] : peers) {
            if (peer->reported) {
                Push({EndpointEvent::Type::Disconnected, connection, {}, reason});
            }
        }
        RetireAll();
        CloseSocket();
        Push({EndpointEvent::Type::Stopped, 0, {}, reason});
    }

    void Connect() {
        RetireAll();
        CloseSocket();
        started = false;
        retryAt = -1;
        socketStarted = now;
        try {
            socket = maker(config.socketUrl);
        } catch (const std::exception& e) {
            End(e.what());
        }
    }

    void OnStarted() {
        started = true;
        lastFromRelay = now;
        nextPing = now;
        if (!announced) {
            announced = true;
            Push({EndpointEvent::Type::Started, 0, {}, {}});
        }
        if (role == Role::Client) {
            Peer& host = AddPeer(kHostConnection);
            host.channel->SendKeepAlive(now);
            for (const auto& message : unconfirmed) {
                host.channel->Send(message, now, false);
            }
            host.channel->Flush(now);
        }
    }

    void OnRecord(std::span<const std::uint8_t> record) {
        lastFromRelay = now;
        const auto f = RelayFrame::Decode(record);
        if (!f) {
            return;
        }
        const bool host = role == Role::Host;
        switch (f->type) {
            case RelayFrameType::Data: {
                const auto it = peers.find(host ? f->connection : kHostConnection);
                if (it != peers.end()) {
                    it->second->channel->OnDatagram(f->payload, now);
                }
                break;
            }
            case RelayFrameType::Connected:
                if (host && f->connection != kHostConnection) {
                    DropPeer(f->connection, "replaced by a new client with its number");
                    Peer& peer = AddPeer(f->connection);
                    peer.reported = true;
                    peer.channel->SendKeepAlive(now);
                    Push({EndpointEvent::Type::Connected, f->connection, {}, {}});
                }
                break;
            case RelayFrameType::Disconnected:
                if (host) {
                    DropPeer(f->connection, "the client left the relay");
                } else if (f->connection == kHostConnection) {
                    const auto it = peers.find(kHostConnection);
                    if (it != peers.end() && it->second->reported) {
                        End("the host left");
                    } else if (now - bindStarted + 0.25 < options.hostWaitSeconds) {
                        // The host may still be binding: try again shortly, on a new socket.
                        RetireAll();
                        CloseSocket();
                        started = false;
                        retryAt = now + 0.25;
                    } else {
                        End("the host is not on the relay");
                    }
                }
                break;
            case RelayFrameType::Ping:
                WriteFrame(RelayFrameType::Pong, 0);
                break;
            case RelayFrameType::Pong:
                break;
        }
    }

    void OnSocket() {
        if (!socket) {
            return;
        }
        for (SocketEvent& e : socket->Poll()) {
            if (ended || !socket) {
                return;
            }
            switch (e.type) {
                case SocketEvent::Type::Open: {
                    SocketBind bind;
                    std::copy_n(config.relayToken.begin(), SocketBind::kTokenSize,
                                bind.token.begin());
                    std::copy_n(config.key.begin(), SocketBind::kKeySize, bind.key.begin());
                    socket->Send(bind.Encode());
                    break;
                }
                case SocketEvent::Type::Message:
                    if (started) {
                        OnRecord(e.data);
                    } else if (e.data.size() == 1 && e.data[0] == kSocketBindAccepted) {
                        OnStarted();
                    }
                    break;
                case SocketEvent::Type::Closed:
                    End(started ? "the relay socket closed: " + e.reason
                                : "the relay refused the bind: " + e.reason);
                    return;
            }
        }
    }

    void TakeOutbox() {
        for (auto& [connection, message] : outbox) {
            const auto it = peers.find(connection);
            const bool waitingForHost =
                role == Role::Client && (it == peers.end() || !it->second->reported);
            if (it != peers.end()) {
                it->second->channel->Send(message, now, false);
            }
            if (waitingForHost) {
                unconfirmed.push_back(std::move(message));
            }
        }
        outbox.clear();
        for (auto& [connection, peer] : peers) {
            peer->channel->Flush(now);
        }
    }

    void TickPeers() {
        std::vector<std::pair<std::uint16_t, std::string>> gone;
        for (auto& [connection, peer] : peers) {
            if (peer->shim) {
                peer->shim->Advance(now);
            }
            ReliableChannel& channel = *peer->channel;
            channel.Tick(now);
            if (channel.HeardFromPeer() && channel.IsOpen()) {
                ReportConnected(connection, *peer);
            }
            if (channel.state() == ReliableChannel::State::TimedOut) {
                gone.emplace_back(connection, "nothing heard from the peer for too long");
            } else if (channel.state() == ReliableChannel::State::PeerClosed) {
                gone.emplace_back(connection, "the peer closed the connection");
            }
        }
        for (auto& [connection, reason] : gone) {
            if (role == Role::Client) {
                End(reason);
                return;
            }
            DropPeer(connection, reason);
        }
    }

    void Step() {
        if (retryAt >= 0) {
            if (now < retryAt) {
                return;
            }
            Connect();
        }
        OnSocket();
        if (ended || retryAt >= 0) {
            return;
        }
        if (!started) {
            if (now - socketStarted > options.handshakeTimeoutSeconds) {
                End("the relay did not accept the bind in time");
            }
            return;
        }
        TakeOutbox();
        TickPeers();
        if (ended) {
            return;
        }
        if (now >= nextPing) {
            WriteFrame(RelayFrameType::Ping, 0);
            nextPing = now + options.relayPingSeconds;
        }
        if (now - lastFromRelay > options.relayTimeoutSeconds) {
            End("the relay stopped answering");
        }
    }
};

SocketEndpoint::SocketEndpoint(Role role, RelayConfig config, EndpointOptions options,
                               SocketLinkMaker maker)
    : role_(role), impl_(std::make_unique<Impl>()) {
    if (config.socketUrl.empty()) {
        throw std::invalid_argument("socket endpoint: no relay socket address");
    }
    if (config.key.size() != SocketBind::kKeySize ||
        config.relayToken.size() != SocketBind::kTokenSize) {
        throw std::invalid_argument("socket endpoint: no allocation key or connection data");
    }
    // The same room as a DTLS peer's, so what this end sends fits the datagrams of a DTLS peer
    // at the other.
    const std::size_t room = options.linkMtu > 200
                                 ? static_cast<std::size_t>(options.linkMtu) - 48 - 37 -
                                       RelayFrame::kHeaderSize - ChannelFrame::kHeaderSize
                                 : 0;
    if (room == 0) {
        throw std::invalid_argument("socket endpoint: link MTU too small");
    }
    options.channel.maxMessageSize = std::min(options.channel.maxMessageSize, room);
    options.channel.maxDatagramSize = room + ChannelFrame::kHeaderSize;
    if (!maker) {
        maker = [](const std::string& url) -> std::unique_ptr<SocketLink> {
            return std::make_unique<WsLink>(WsLinkOptions{url, {}});
        };
    }
    Impl& impl = *impl_;
    impl.role = role;
    impl.config = std::move(config);
    impl.options = options;
    impl.maker = std::move(maker);
    if (role == Role::Client) {
        impl.sendable.insert(kHostConnection);
    }
    impl.now = Now();
    impl.bindStarted = impl.now;
    impl.Connect();
}

SocketEndpoint::~SocketEndpoint() {
    Shutdown();
}

std::size_t SocketEndpoint::maxMessageSize() const {
    return impl_->options.channel.maxMessageSize;
}

bool SocketEndpoint::Send(std::uint16_t connection, std::span<const std::uint8_t> message) {
    Impl& impl = *impl_;
    if (impl.shut || impl.ended || message.size() > impl.options.channel.maxMessageSize ||
        impl.sendable.count(connection) == 0) {
        return false;
    }
    impl.outbox.emplace_back(connection, std::vector<std::uint8_t>(message.begin(), message.end()));
    return true;
}

std::vector<EndpointEvent> SocketEndpoint::Poll() {
    Impl& impl = *impl_;
    if (!impl.shut) {
        impl.now = Now();
        if (!impl.ended) {
            impl.Step();
        }
    }
    std::vector<EndpointEvent> out;
    out.swap(impl.pending);
    return out;
}

void SocketEndpoint::Shutdown() {
    Impl& impl = *impl_;
    if (impl.shut) {
        return;
    }
    impl.shut = true;
    impl.outbox.clear();
    for (auto& [connection, peer] : impl.peers) {
        peer->channel->Close();
        if (peer->shim) {
            peer->shim->Advance(impl.now + 3600);
        }
    }
    impl.RetireAll();
    impl.CloseSocket();
    impl.pending.clear();
}

EndpointStats SocketEndpoint::stats() const {
    EndpointStats total = impl_->retired;
    for (const auto& [connection, peer] : impl_->peers) {
        Impl::Add(total, *peer);
    }
    return total;
}

}  // namespace tetrad::transport
