#pragma once
// How a peer on a message socket (a WebSocket) binds to the relay, where a DTLS peer would
// handshake. Its first message is the bind:
//   u8 version (1) | 44 bytes the allocation's relay token | 32 bytes the allocation's key
// The relay rebuilds the key from the token and its secret and compares; the socket runs inside
// TLS (wss://) wherever it leaves the machine, so the key travels as it did in the API's answer.
// The relay answers an accepted bind with the one-byte message kSocketBindAccepted and from then
// on both sides send relay frames (RelayFrame.h), one a message. A refused bind is closed.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tetrad::transport {

struct SocketBind {
    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kTokenSize = 44;
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kSize = 1 + kTokenSize + kKeySize;

    std::array<std::uint8_t, kTokenSize> token{};
    std::array<std::uint8_t, kKeySize> key{};

    std::vector<std::uint8_t> Encode() const;
    // Nothing for another size or version.
    static std::optional<SocketBind> Decode(std::span<const std::uint8_t> message);
};

// No relay frame is one byte long, so this never reads as one.
inline constexpr std::uint8_t kSocketBindAccepted = 0xB1;

// The path the relay's socket entry serves.
inline constexpr const char* kRelaySocketPath = "/v1/relay/socket";

}  // namespace tetrad::transport
