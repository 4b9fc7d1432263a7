#pragma once
// The unreliable datagram path beneath the reliable channel: a DTLS session to the relay in the
// product, a fault-injecting shim or an in-memory pipe in tests.
#include <cstdint>
#include <span>

namespace tetrad::transport {

class DatagramLink {
  public:
    virtual ~DatagramLink() = default;
    // Hands one datagram on; it may be lost, duplicated or reordered on the way.
    virtual void SendDatagram(std::span<const std::uint8_t> datagram) = 0;
};

}  // namespace tetrad::transport
