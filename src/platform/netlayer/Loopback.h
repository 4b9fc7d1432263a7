#pragma once
// An in-memory transport: one host and any number of clients in one process, for tests and for
// running two layers side by side. A message sent stays in its sender's outbox until the sender
// polls (the frame's flush), so a shutdown before that drops it, as a real transport drops what
// it has not put on the wire yet.
#include <deque>
#include <memory>
#include <vector>

#include "platform/netlayer/Transport.h"

namespace tetrad::netlayer {

class LoopbackEndpoint;

class LoopbackNetwork : public std::enable_shared_from_this<LoopbackNetwork> {
  public:
    static std::shared_ptr<LoopbackNetwork> Create();

    // The host end; one per network.
    std::shared_ptr<LoopbackEndpoint> Host();
    // A new client end. It connects to the host at once if there is one (the host's next poll
    // reports Connected with the next connection number, the client's reports Connected(0));
    // otherwise it waits and reports nothing until the host comes.
    std::shared_ptr<LoopbackEndpoint> Client();

  private:
    friend class LoopbackEndpoint;
    LoopbackNetwork() = default;
    void Link(const std::shared_ptr<LoopbackEndpoint>& client);

    std::weak_ptr<LoopbackEndpoint> host_;
    std::vector<std::weak_ptr<LoopbackEndpoint>> waiting_;
    std::uint64_t nextConnection_ = 1;
};

class LoopbackEndpoint : public MessageTransport {
  public:
    bool IsHost() const override { return isHost_; }
    void Send(std::uint64_t connection, std::span<const std::uint8_t> message) override;
    std::vector<TransportEvent> Poll() override;
    void Shutdown() override;

    // The peer of a connection vanishes as a killed process would: both ends see Disconnected,
    // and what either had not sent yet is lost.
    void Drop(std::uint64_t connection);
    // The transport itself dies (its relay gone): every peer sees this end leave, and this end's
    // next poll reports each connection gone and then Stopped.
    void Kill();
    bool IsShutdown() const { return shutdown_; }
    // Messages queued and not yet flushed.
    std::size_t Unsent() const;
    // Nothing queued either way.
    bool Idle() const { return outbox_.empty() && inbox_.empty(); }

  private:
    friend class LoopbackNetwork;
    struct Link {
        std::uint64_t connection = 0;  // this end's number for the peer
        std::weak_ptr<LoopbackEndpoint> peer;
        std::uint64_t peerConnection = 0;  // the peer's number for this end
    };
    struct Outgoing {
        std::uint64_t connection = 0;
        std::vector<std::uint8_t> payload;
    };
    explicit LoopbackEndpoint(bool isHost) : isHost_(isHost) {}
    Link* Find(std::uint64_t connection);
    void Deliver(TransportEvent event) { inbox_.push_back(std::move(event)); }
    void Unlink(std::uint64_t connection, bool notifySelf);

    bool isHost_;
    bool shutdown_ = false;
    std::vector<Link> links_;
    std::deque<Outgoing> outbox_;
    std::deque<TransportEvent> inbox_;
};

}  // namespace tetrad::netlayer
