#pragma once
// What the networking layer needs of a transport: numbered connections carrying whole messages,
// reliably and in order, and events drained once a frame on the main thread.
//
// On the host, connections are the clients, numbered from 1 and never reused within a run. On a
// client, connection 0 is the host: the transport reports Connected(0) once the channel to the
// host is up (the layer then introduces itself) and Disconnected(0) when the host is gone.
// Stopped says the transport itself has ended (its relay gone, its socket dead): nothing more will
// come or go, and the layer stops.
#include <cstdint>
#include <span>
#include <vector>

namespace tetrad::netlayer {

struct TransportEvent {
    enum class Kind { Connected, Disconnected, Message, Stopped };
    Kind kind = Kind::Message;
    std::uint64_t connection = 0;
    std::vector<std::uint8_t> payload;  // Message only
};

class MessageTransport {
  public:
    virtual ~MessageTransport() = default;
    virtual bool IsHost() const = 0;
    // Queues one message for the connection; reliable and ordered. Unknown connections drop it.
    virtual void Send(std::uint64_t connection, std::span<const std::uint8_t> message) = 0;
    // Everything that happened since the last call, oldest first.
    virtual std::vector<TransportEvent> Poll() = 0;
    // Closes every connection; messages not yet sent are dropped. Poll returns nothing after it.
    virtual void Shutdown() = 0;
};

}  // namespace tetrad::netlayer
