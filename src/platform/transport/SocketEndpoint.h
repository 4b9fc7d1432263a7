#pragma once
// A host's or a client's end of a relay allocation over a message socket (a WebSocket, WsLink)
// where a RelayEndpoint has DTLS: the same relay frames, the same reliable channel per peer, the
// same events and connection numbers, so its peers may be DTLS peers and the reverse. It binds
// with the allocation's token and key (SocketBind.h) at `config.socketUrl`.
//
// It has no thread, so it runs where there are none (the page): Poll() does its work, reading
// the socket's events, ticking the channels and pinging the relay, so the owner calls it often
// (every frame). Every call comes from the owner's one thread.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/transport/RelayEndpoint.h"
#include "platform/transport/SocketLink.h"

namespace tetrad::transport {

class SocketEndpoint : public PeerEndpoint {
  public:
    using Role = RelayEndpoint::Role;
    static constexpr std::uint16_t kHostConnection = RelayEndpoint::kHostConnection;

    // Throws std::invalid_argument for a configuration that cannot work (no socket address, no
    // key, no token). `maker` opens the socket; by default a WsLink.
    SocketEndpoint(Role role, RelayConfig config, EndpointOptions options = {},
                   SocketLinkMaker maker = {});
    ~SocketEndpoint() override;
    SocketEndpoint(const SocketEndpoint&) = delete;
    SocketEndpoint& operator=(const SocketEndpoint&) = delete;

    bool Send(std::uint16_t connection, std::span<const std::uint8_t> message) override;
    std::vector<EndpointEvent> Poll() override;
    void Shutdown() override;
    EndpointStats stats() const override;

    Role role() const { return role_; }
    std::size_t maxMessageSize() const;

  private:
    struct Impl;
    Role role_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tetrad::transport
