/*
 * Keeps one reliable channel for each peer on a relay allocation and turns what happens on them
 * into events in `pending`. Messages go from TakeOutbox into a peer's channel, then through its
 * link, behind a shim when faults are set, to WriteFrame and the carrier. Records from the relay
 * enter at OnRecord, and the messages they complete leave the channel as Message events. A bind
 * runs from Rebind to OnStarted, after which Tick does the timed work until End reports Stopped.
 */
#include "platform/transport/EndpointCore.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace tetrad::transport {

namespace {
constexpr std::uint16_t kHost = RelayEndpoint::kHostConnection;
}  // namespace

EndpointCore::EndpointCore(bool host, const EndpointOptions& options, FrameCarrier& carrier)
    : host_(host), options_(options), carrier_(carrier) {}

void EndpointCore::FitChannel(EndpointOptions& options, const char* who) {
    // What is left of a datagram after IPv6 and UDP (48), the DTLS record with its explicit nonce
    // and tag (37), the relay frame and the channel's packet header.
    const std::size_t room = options.linkMtu > 200
                                 ? static_cast<std::size_t>(options.linkMtu) - 48 - 37 -
                                       RelayFrame::kHeaderSize - ChannelFrame::kHeaderSize
                                 : 0;
    if (room == 0) {
        throw std::invalid_argument(std::string(who) + ": link MTU too small");
    }
    // The message limit is only lowered, while the datagram limit is overwritten. With a link MTU
    // of 1200, 1115 bytes are left after the two fixed costs, and both frame headers still come
    // off that.
    options.channel.maxMessageSize = std::min(options.channel.maxMessageSize, room);
    options.channel.maxDatagramSize = room + ChannelFrame::kHeaderSize;
}

double EndpointCore::Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EndpointCore::Add(EndpointStats& into, const Peer& peer) {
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

EndpointStats EndpointCore::Stats() const {
    EndpointStats total = retired_;
    for (const auto& [connection, peer] : peers_) {
        Add(total, *peer);
    }
    return total;
}

// Keeps the counts but pushes no event, so a caller that owes the owner a Disconnected must push
// it first, as End does.
void EndpointCore::RetireAll() {
    for (const auto& [connection, peer] : peers_) {
        Add(retired_, *peer);
    }
    peers_.clear();
}

void EndpointCore::WriteFrame(RelayFrameType type, std::uint16_t connection,
                              std::span<const std::uint8_t> payload) {
    RelayFrame{type, connection, payload}.EncodeTo(frame_);
    carrier_.SendFrame(frame_);
}

EndpointCore::Peer& EndpointCore::AddPeer(std::uint16_t connection) {
    // The peer is on the heap so that its link keeps its address when the map takes over the
    // pointer; the shim holds a reference to that link.
    auto peer = std::make_unique<Peer>();
    peer->link.core = this;
    peer->link.connection = connection;
    DatagramLink* link = &peer->link;
    if (options_.faults.Any()) {
        FaultOptions faults = options_.faults;
        faults.seed += connection;
        peer->shim = std::make_unique<FaultShim>(peer->link, faults);
        // The shim schedules from the time last given to it, so it must know `now` before the
        // channel can send.
        peer->shim->Advance(now);
        link = peer->shim.get();
    }
    peer->channel = std::make_unique<ReliableChannel>(
        *link, options_.channel,
        [this, connection](std::span<const std::uint8_t> message) {
            // The peer's first datagram may be this message, its keep-alive lost: the owner
            // hears of the connection before what came over it.
            const auto it = peers_.find(connection);
            if (it != peers_.end()) {
                ReportConnected(connection, *it->second);
            }
            Push({EndpointEvent::Type::Message, connection, {message.begin(), message.end()}, {}});
        },
        now);
    Peer& added = *peer;
    peers_[connection] = std::move(peer);
    return added;
}

// Later calls for the same peer do nothing. Once its host has been heard, a client ends rather
// than binds again when the host goes, so the messages kept for another bind can be let go.
void EndpointCore::ReportConnected(std::uint16_t connection, Peer& peer) {
    if (peer.reported) {
        return;
    }
    peer.reported = true;
    unconfirmed_.clear();
    Push({EndpointEvent::Type::Connected, connection, {}, {}});
}

// The owner hears Disconnected only for a peer it was told of. This erases from `peers_`, so it
// must not be called from a loop over that map.
void EndpointCore::DropPeer(std::uint16_t connection, const std::string& reason) {
    const auto it = peers_.find(connection);
    if (it == peers_.end()) {
        return;
    }
    if (it->second->reported) {
        Push({EndpointEvent::Type::Disconnected, connection, {}, reason});
    }
    Add(retired_, *it->second);
    peers_.erase(it);
}

void EndpointCore::End(const std::string& reason) {
    if (ended) {
        return;
    }
    ended = true;
    for (auto& [connection, peer] : peers_) {
        if (peer->reported) {
            Push({EndpointEvent::Type::Disconnected, connection, {}, reason});
        }
    }
    RetireAll();
    carrier_.Release();
    Push({EndpointEvent::Type::Stopped, 0, {}, reason});
}

// `unconfirmed_` and `announced_` are left alone, so waiting messages reach the new channel and
// Started is not reported twice.
void EndpointCore::Rebind() {
    RetireAll();
    started = false;
    retryAt = -1;
}

void EndpointCore::OnStarted() {
    started = true;
    lastFromRelay = now;
    nextPing = now;
    if (!announced_) {
        announced_ = true;
        Push({EndpointEvent::Type::Started, 0, {}, {}});
    }
    if (!host_) {
        Peer& host = AddPeer(kHost);
        host.channel->SendKeepAlive(now);
        // Sent as copies, since this bind may be refused too; the list is kept until the host is
        // reported.
        for (const auto& message : unconfirmed_) {
            host.channel->Send(message, now, false);
        }
        host.channel->Flush(now);
    }
}

void EndpointCore::OnRecord(std::span<const std::uint8_t> record) {
    // Set before decoding, so even a record that is no valid frame counts as a sign of life.
    lastFromRelay = now;
    const auto f = RelayFrame::Decode(record);
    if (!f) {
        return;
    }
    switch (f->type) {
        case RelayFrameType::Data: {
            const auto it = peers_.find(host_ ? f->connection : kHost);
            if (it != peers_.end()) {
                it->second->channel->OnDatagram(f->payload, now);
            }
            break;
        }
        case RelayFrameType::Connected:
            if (host_ && f->connection != kHost) {
                DropPeer(f->connection, "replaced by a new client with its number");
                Peer& peer = AddPeer(f->connection);
                peer.reported = true;
                peer.channel->SendKeepAlive(now);
                Push({EndpointEvent::Type::Connected, f->connection, {}, {}});
            }
            break;
        case RelayFrameType::Disconnected:
            if (host_) {
                DropPeer(f->connection, "the client left the relay");
            } else if (f->connection == kHost) {
                const auto it = peers_.find(kHost);
                // With a host wait of 5 seconds, a refusal 4.7 seconds after `bindStarted` is
                // tried again (4.95 < 5), and one at 4.8 ends the endpoint.
                if (it != peers_.end() && it->second->reported) {
                    End("the host left");
                } else if (now - bindStarted + 0.25 < options_.hostWaitSeconds) {
                    // The host may still be binding: try again shortly, on a new bind.
                    RetireAll();
                    carrier_.Release();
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

void EndpointCore::TakeOutbox(
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& outbox) {
    for (auto& [connection, message] : outbox) {
        const auto it = peers_.find(connection);
        // Until its host is reported, a client both sends a message on the channel it has, if
        // there is one, and keeps it for a later bind. A host's message for a peer that has gone
        // is dropped.
        const bool waitingForHost = !host_ && (it == peers_.end() || !it->second->reported);
        if (waitingForHost) {
            if (it != peers_.end()) {
                it->second->channel->Send(message, now, false);
            }
            unconfirmed_.push_back(std::move(message));
        } else if (it != peers_.end()) {
            it->second->channel->Send(std::move(message), now, false);
        }
    }
    outbox.clear();
    for (auto& [connection, peer] : peers_) {
        peer->channel->Flush(now);
    }
}

void EndpointCore::TickPeers() {
    // Dropping a peer erases it from the map, so the lost ones are collected here and handled
    // after the loop.
    std::vector<std::pair<std::uint16_t, std::string>> gone;
    for (auto& [connection, peer] : peers_) {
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
        if (!host_) {
            End(reason);
            return;
        }
        DropPeer(connection, reason);
    }
}

void EndpointCore::Tick() {
    TickPeers();
    if (ended) {
        return;
    }
    if (now >= nextPing) {
        WriteFrame(RelayFrameType::Ping, 0);
        // Counted from now, not from the missed time, so a late Tick sends one ping and not
        // several.
        nextPing = now + options_.relayPingSeconds;
    }
    if (now - lastFromRelay > options_.relayTimeoutSeconds) {
        End("the relay stopped answering");
    }
}

void EndpointCore::CloseAll() {
    for (auto& [connection, peer] : peers_) {
        peer->channel->Close();
        if (peer->shim) {
            // An hour ahead is enough to let out whatever the shim holds with a shorter delay, the
            // closing datagram included; RetireAll then destroys the shim.
            peer->shim->Advance(now + 3600);
        }
    }
    RetireAll();
}

// A shim holding nothing answers with a very large time and so does not shorten the wait.
double EndpointCore::NextWakeup(double next) const {
    for (const auto& [connection, peer] : peers_) {
        next = std::min(next, peer->channel->NextWakeup());
        if (peer->shim) {
            next = std::min(next, peer->shim->NextRelease());
        }
    }
    return next;
}

}  // namespace tetrad::transport
