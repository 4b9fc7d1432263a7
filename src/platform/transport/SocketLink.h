#pragma once
// A message socket to the relay (a WebSocket): whole binary messages, reliable and in order while
// it is open. Beneath a SocketEndpoint, as a DTLS session is beneath a RelayEndpoint. WsLink is the
// implementation of each platform; tests may bring their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tetrad::transport {

struct SocketEvent {
    enum class Type { Open, Message, Closed };
    Type type = Type::Message;
    std::vector<std::uint8_t> data;  // Message only
    std::string reason;              // Closed only
};

class SocketLink {
  public:
    virtual ~SocketLink() = default;
    // Queues one binary message; dropped before Open and after Closed.
    virtual void Send(std::span<const std::uint8_t> message) = 0;
    // Every event since the last call, oldest first; never blocks. Closed is the last.
    virtual std::vector<SocketEvent> Poll() = 0;
    // Ends the socket; no event follows.
    virtual void Close() = 0;
};

// Makes the link to one socket address (ws://HOST:PORT/PATH or wss://...); throws
// std::invalid_argument for an address it cannot reach.
using SocketLinkMaker = std::function<std::unique_ptr<SocketLink>(const std::string& url)>;

}  // namespace tetrad::transport
