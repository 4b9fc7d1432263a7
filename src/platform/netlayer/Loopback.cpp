/*
 * Connects a host and its clients inside one process, with queues in place of sockets. The network
 * pairs endpoints, and each side of a pair holds a link naming its peer and the number the peer
 * uses for the connection. Send only queues a message at the sender; the sender's next Poll passes
 * it to the peer, whose own Poll returns it. Both endpoints must therefore be polled for traffic
 * to flow.
 */
#include "platform/netlayer/Loopback.h"

#include <algorithm>

namespace tetrad::netlayer {

std::shared_ptr<LoopbackNetwork> LoopbackNetwork::Create() {
    return std::shared_ptr<LoopbackNetwork>(new LoopbackNetwork());
}

// Clients created before the host are linked now, in the order they were created; those that have
// since been destroyed are skipped.
std::shared_ptr<LoopbackEndpoint> LoopbackNetwork::Host() {
    auto host = std::shared_ptr<LoopbackEndpoint>(new LoopbackEndpoint(true));
    host_ = host;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& weak : waiting) {
        if (auto client = weak.lock()) {
            Link(client);
        }
    }
    return host;
}

std::shared_ptr<LoopbackEndpoint> LoopbackNetwork::Client() {
    auto client = std::shared_ptr<LoopbackEndpoint>(new LoopbackEndpoint(false));
    auto host = host_.lock();
    if (host && !host->shutdown_) {
        Link(client);
    } else {
        waiting_.push_back(client);
    }
    return client;
}

// Numbers differ per side: for connection 7 the host stores {7, client, 0} and the client {0,
// host, 7}, so a client knows its host as 0.
void LoopbackNetwork::Link(const std::shared_ptr<LoopbackEndpoint>& client) {
    auto host = host_.lock();
    if (!host || host->shutdown_ || client->shutdown_) {
        return;
    }
    std::uint64_t number = nextConnection_++;
    host->links_.push_back({number, client, 0});
    client->links_.push_back({0, host, number});
    host->Deliver({TransportEvent::Kind::Connected, number, {}});
    client->Deliver({TransportEvent::Kind::Connected, 0, {}});
}

LoopbackEndpoint::Link* LoopbackEndpoint::Find(std::uint64_t connection) {
    for (auto& link : links_) {
        if (link.connection == connection) {
            return &link;
        }
    }
    return nullptr;
}

void LoopbackEndpoint::Send(std::uint64_t connection, std::span<const std::uint8_t> message) {
    if (shutdown_ || !Find(connection)) {
        return;
    }
    outbox_.push_back({connection, {message.begin(), message.end()}});
}

// Flushes the outbox before collecting the inbox. A message whose link or peer is gone is dropped
// silently.
std::vector<TransportEvent> LoopbackEndpoint::Poll() {
    if (shutdown_) {
        return {};
    }
    while (!outbox_.empty()) {
        Outgoing out = std::move(outbox_.front());
        outbox_.pop_front();
        Link* link = Find(out.connection);
        if (!link) {
            continue;
        }
        if (auto peer = link->peer.lock(); peer && !peer->shutdown_) {
            peer->Deliver(
                {TransportEvent::Kind::Message, link->peerConnection, std::move(out.payload)});
        }
    }
    std::vector<TransportEvent> events(std::make_move_iterator(inbox_.begin()),
                                       std::make_move_iterator(inbox_.end()));
    inbox_.clear();
    return events;
}

// Clears one side only, so callers handle the peer. Messages still queued for the connection are
// discarded.
void LoopbackEndpoint::Unlink(std::uint64_t connection, bool notifySelf) {
    auto it = std::find_if(links_.begin(), links_.end(),
                           [&](const Link& l) { return l.connection == connection; });
    if (it == links_.end()) {
        return;
    }
    std::erase_if(outbox_, [&](const Outgoing& o) { return o.connection == connection; });
    if (notifySelf && !shutdown_) {
        Deliver({TransportEvent::Kind::Disconnected, connection, {}});
    }
    links_.erase(it);
}

void LoopbackEndpoint::Drop(std::uint64_t connection) {
    Link* link = Find(connection);
    if (!link) {
        return;
    }
    // Both values are read before Unlink, which erases the element `link` points to.
    auto peer = link->peer.lock();
    std::uint64_t peerConnection = link->peerConnection;
    Unlink(connection, true);
    if (peer) {
        peer->Unlink(peerConnection, true);
    }
}

void LoopbackEndpoint::Kill() {
    if (shutdown_) {
        return;
    }
    // Iterates over a copy because Drop erases from links_.
    auto links = links_;
    for (const auto& link : links) {
        Drop(link.connection);
    }
    Deliver({TransportEvent::Kind::Stopped, 0, {}});
}

// Peers are told of the disconnection, but this endpoint receives no events: its queues are
// emptied, and Poll returns nothing from now on.
void LoopbackEndpoint::Shutdown() {
    if (shutdown_) {
        return;
    }
    shutdown_ = true;
    outbox_.clear();
    inbox_.clear();
    auto links = links_;
    for (const auto& link : links) {
        if (auto peer = link.peer.lock()) {
            peer->Unlink(link.peerConnection, true);
        }
    }
    links_.clear();
}

std::size_t LoopbackEndpoint::Unsent() const {
    return outbox_.size();
}

}  // namespace tetrad::netlayer
