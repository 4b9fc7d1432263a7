#include "platform/transport/RelayEndpoint.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

#include "platform/engine/base/Hex.h"
#include "platform/transport/DtlsClient.h"
#include "platform/transport/RelayFrame.h"

namespace tetrad::transport {
namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct RelayEndpoint::Impl {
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

    RelayEndpoint& owner;
    std::unique_ptr<DtlsClient> dtls;
    std::map<std::uint16_t, std::unique_ptr<Peer>> peers;
    // A client's messages to its host until the host answers: a refused bind is tried again
    // with a fresh channel, and these go out again on it.
    std::vector<std::vector<std::uint8_t>> unconfirmed;
    double bindStarted = 0;
    double retryAt = -1;  // a client waiting to bind again
    std::vector<std::uint8_t> frame;
    bool started = false;    // this bind's handshake is done
    bool announced = false;  // Started has been reported
    bool ended = false;
    double now = 0;
    double lastFromRelay = 0;
    double nextPing = 0;

    // What peers that have gone did, so that the totals never go down.
    EndpointStats retired;

    explicit Impl(RelayEndpoint& o) : owner(o) {}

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

    void PublishStats() {
        EndpointStats total = retired;
        for (const auto& [connection, peer] : peers) {
            Add(total, *peer);
        }
        std::lock_guard lock(owner.mutex_);
        owner.stats_ = total;
    }

    void WriteFrame(RelayFrameType type, std::uint16_t connection,
                    std::span<const std::uint8_t> payload = {}) {
        RelayFrame{type, connection, payload}.EncodeTo(frame);
        dtls->Write(frame);
    }

    // Events wait here while the thread works and reach the owner's queue in one go.
    std::vector<EndpointEvent> pending;

    void Push(EndpointEvent event) { pending.push_back(std::move(event)); }

    void Publish() {
        if (pending.empty()) {
            return;
        }
        std::lock_guard lock(owner.mutex_);
        for (EndpointEvent& event : pending) {
            PublishOne(std::move(event));
        }
        pending.clear();
        owner.eventReady_.notify_all();
    }

    void PublishOne(EndpointEvent event) {
        if (event.type == EndpointEvent::Type::Connected) {
            owner.sendable_.insert(event.connection);
        } else if (event.type == EndpointEvent::Type::Disconnected) {
            owner.sendable_.erase(event.connection);
        } else if (event.type == EndpointEvent::Type::Stopped) {
            owner.sendable_.clear();
            owner.stopped_ = true;
        }
        owner.events_.push_back(std::move(event));
    }

    Peer& AddPeer(std::uint16_t connection) {
        auto peer = std::make_unique<Peer>();
        peer->link.impl = this;
        peer->link.connection = connection;
        DatagramLink* link = &peer->link;
        if (owner.options_.faults.Any()) {
            FaultOptions faults = owner.options_.faults;
            faults.seed += connection;
            peer->shim = std::make_unique<FaultShim>(peer->link, faults);
            peer->shim->Advance(now);
            link = peer->shim.get();
        }
        peer->channel = std::make_unique<ReliableChannel>(
            *link, owner.options_.channel,
            [this, connection](std::span<const std::uint8_t> message) {
                // The peer's first datagram may be this message, its keep-alive lost: the
                // owner hears of the connection before what came over it.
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
        Push({EndpointEvent::Type::Stopped, 0, {}, reason});
    }

    void OnRecord(std::span<const std::uint8_t> record) {
        lastFromRelay = now;
        const auto f = RelayFrame::Decode(record);
        if (!f) {
            return;
        }
        const bool host = owner.role_ == Role::Host;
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
                    } else if (now - bindStarted + 0.25 < owner.options_.hostWaitSeconds) {
                        // The host may still be binding: try again shortly.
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

    void OnStarted() {
        started = true;
        lastFromRelay = now;
        nextPing = now;
        if (!announced) {
            announced = true;
            Push({EndpointEvent::Type::Started, 0, {}, {}});
        }
        if (owner.role_ == Role::Client) {
            Peer& host = AddPeer(kHostConnection);
            host.channel->SendKeepAlive(now);
            for (const auto& message : unconfirmed) {
                host.channel->Send(message, now, false);
            }
            host.channel->Flush(now);
        }
    }

    void TakeOutbox() {
        std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> outbox;
        {
            std::lock_guard lock(owner.mutex_);
            outbox.swap(owner.outbox_);
        }
        for (auto& [connection, message] : outbox) {
            const auto it = peers.find(connection);
            const bool waitingForHost =
                owner.role_ == Role::Client && (it == peers.end() || !it->second->reported);
            if (it != peers.end()) {
                it->second->channel->Send(message, now, false);
            }
            if (waitingForHost) {
                unconfirmed.push_back(std::move(message));
            }
        }
        // Together, so that messages sent in one go share datagrams.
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
            if (owner.role_ == Role::Client) {
                End(reason);
                return;
            }
            DropPeer(connection, reason);
        }
    }

    bool Connect() {
        RetireAll();
        started = false;
        retryAt = -1;
        dtls.reset();
        try {
            dtls = std::make_unique<DtlsClient>(DtlsClientOptions{
                owner.config_.host, owner.config_.port, ToHex(owner.config_.relayToken),
                owner.config_.key, owner.options_.linkMtu});
        } catch (const std::exception& e) {
            End(e.what());
            return false;
        }
        return true;
    }

    double Deadline(double startedAt) const {
        double next = now + 0.1;
        if (ended || !dtls) {
            return next;  // nothing to drive; waits for Shutdown
        }
        if (retryAt >= 0) {
            return std::min(next, retryAt);
        }
        if (!started) {
            next = std::min(next, startedAt + owner.options_.handshakeTimeoutSeconds);
            const double dtlsTimer = dtls->NextTimeout();
            if (dtlsTimer >= 0) {
                next = std::min(next, now + dtlsTimer);
            }
            return next;
        }
        next = std::min({next, nextPing, lastFromRelay + owner.options_.relayTimeoutSeconds});
        for (const auto& [connection, peer] : peers) {
            next = std::min(next, peer->channel->NextWakeup());
            if (peer->shim) {
                next = std::min(next, peer->shim->NextRelease());
            }
        }
        return next;
    }
};

RelayEndpoint::RelayEndpoint(Role role, RelayConfig config, EndpointOptions options)
    : role_(role), config_(std::move(config)), options_(options) {
    if (config_.host.empty() || config_.port == 0) {
        throw std::invalid_argument("relay endpoint: no relay host and port");
    }
    if (config_.key.empty() || config_.relayToken.empty()) {
        throw std::invalid_argument("relay endpoint: no allocation key or connection data");
    }
    // What is left of a datagram after IPv6 and UDP (48), the DTLS record with its explicit nonce
    // and tag (37), the relay frame and the channel's packet header.
    const std::size_t room = options_.linkMtu > 200
                                 ? static_cast<std::size_t>(options_.linkMtu) - 48 - 37 -
                                       RelayFrame::kHeaderSize - ChannelFrame::kHeaderSize
                                 : 0;
    if (room == 0) {
        throw std::invalid_argument("relay endpoint: link MTU too small");
    }
    options_.channel.maxMessageSize = std::min(options_.channel.maxMessageSize, room);
    options_.channel.maxDatagramSize = room + ChannelFrame::kHeaderSize;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        throw std::runtime_error("relay endpoint: no event descriptor");
    }
    if (role_ == Role::Client) {
        sendable_.insert(kHostConnection);
    }
    impl_ = std::make_unique<Impl>(*this);
    thread_ = std::thread([this] { Run(); });
}

RelayEndpoint::~RelayEndpoint() {
    Shutdown();
    close(wakeFd_);
}

bool RelayEndpoint::Send(std::uint16_t connection, std::span<const std::uint8_t> message) {
    if (message.size() > options_.channel.maxMessageSize) {
        return false;
    }
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || stopRequested_ || sendable_.count(connection) == 0) {
            return false;
        }
        wake = outbox_.empty();  // otherwise the thread has been woken already
        outbox_.emplace_back(connection, std::vector<std::uint8_t>(message.begin(), message.end()));
    }
    if (!wake) {
        return true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    return true;
}

EndpointStats RelayEndpoint::stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

std::vector<EndpointEvent> RelayEndpoint::Poll() {
    std::lock_guard lock(mutex_);
    std::vector<EndpointEvent> events(std::make_move_iterator(events_.begin()),
                                      std::make_move_iterator(events_.end()));
    events_.clear();
    return events;
}

bool RelayEndpoint::WaitForEvent(double seconds) {
    std::unique_lock lock(mutex_);
    return eventReady_.wait_for(lock, std::chrono::duration<double>(seconds),
                                [this] { return !events_.empty(); });
}

void RelayEndpoint::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) {
            return;
        }
        stopRequested_ = true;
        outbox_.clear();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RelayEndpoint::Run() {
    Impl& impl = *impl_;
    impl.now = Now();
    impl.bindStarted = impl.now;
    double handshakeStarted = impl.now;
    if (!impl.Connect()) {
        impl.Publish();
        return;
    }
    while (true) {
        impl.Publish();
        impl.PublishStats();
        impl.now = Now();
        const double wait = std::max(0.0, impl.Deadline(handshakeStarted) - impl.now);
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(wait);
        timeout.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
        // An ended or refused session is not read any more.
        const bool reading = !impl.ended && impl.retryAt < 0;
        pollfd fds[2] = {{reading ? impl.dtls->fd() : -1, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ppoll(fds, 2, &timeout, nullptr);
        impl.now = Now();
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = read(wakeFd_, &count, sizeof count);
        }
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) {
                break;
            }
        }
        if (impl.ended) {
            continue;  // waits for Shutdown
        }
        impl.TakeOutbox();
        if (impl.retryAt >= 0) {
            if (impl.now >= impl.retryAt) {
                handshakeStarted = impl.now;
                if (!impl.Connect()) {
                    continue;
                }
            } else {
                continue;
            }
        }
        DtlsClient& dtls = *impl.dtls;
        dtls.OnReadable([&impl](std::span<const std::uint8_t> record) { impl.OnRecord(record); });
        if (impl.ended || impl.retryAt >= 0) {
            continue;
        }
        if (!impl.started) {
            dtls.OnTimer();
            if (dtls.state() == DtlsClient::State::Open) {
                impl.OnStarted();
            } else if (dtls.state() == DtlsClient::State::Handshaking &&
                       impl.now - handshakeStarted > options_.handshakeTimeoutSeconds) {
                impl.End("the relay did not complete the handshake in time");
            }
        }
        if (dtls.state() == DtlsClient::State::Failed ||
            dtls.state() == DtlsClient::State::Closed) {
            impl.End(dtls.reason());
            continue;
        }
        if (!impl.started || impl.ended) {
            continue;
        }
        impl.TickPeers();
        if (impl.now >= impl.nextPing) {
            impl.WriteFrame(RelayFrameType::Ping, 0);
            impl.nextPing = impl.now + options_.relayPingSeconds;
        }
        if (impl.now - impl.lastFromRelay > options_.relayTimeoutSeconds) {
            impl.End("the relay stopped answering");
        }
    }
    impl.pending.clear();  // no events after Shutdown
    // Shutdown: tell the peers and the relay, drop the rest.
    for (auto& [connection, peer] : impl.peers) {
        peer->channel->Close();
        if (peer->shim) {
            peer->shim->Advance(impl.now + 3600);
        }
    }
    impl.RetireAll();
    impl.PublishStats();
    if (impl.dtls) {
        impl.dtls->Close();
    }
}

}  // namespace tetrad::transport
