#pragma once
// The token that names a relay allocation. The backend hands it out as an allocation's connection
// data together with its key, HMAC-SHA256(relay secret, token); the relay rebuilds the key from the
// token alone, so it needs no shared state to authenticate a bind, and a peer without the key
// cannot complete the DTLS handshake (the key is the pre-shared key).
//
// Wire form, 44 bytes (the game takes connection data of exactly that size), big-endian:
//   0 u8 version (2) | 1 u8 role (0 host, 1 client) | 2 16B allocation id |
//   18 16B a client's host allocation id; a host's: u16 the clients it admits, 14 zero bytes |
//   34 u64 expiry, Unix seconds | 42 u16 relay node number
// Version 1 had the host's own id again at 18; such tokens still decode, their hosts admitting
// any number of clients as they did, until they expire.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad::relay {

using AllocationTag = std::array<std::uint8_t, 16>;
using TokenBytes = std::array<std::uint8_t, 44>;
using Key = std::array<std::uint8_t, 32>;

enum class Role : std::uint8_t { Host = 0, Client = 1 };

struct RelayToken {
    static constexpr std::uint8_t kVersion = 2;
    static constexpr std::size_t kSize = 44;
    static constexpr std::uint8_t kLegacyVersion = 1;
    static constexpr std::uint16_t kLegacyMaxClients = 65535;

    std::uint8_t version = kVersion;  // a first-version token encodes as it came
    Role role = Role::Host;
    AllocationTag allocationId{};
    AllocationTag hostAllocationTag{};
    std::uint64_t expiresAt = 0;  // Unix seconds
    std::uint16_t relayNode = 0;
    std::uint16_t maxClients =
        0;  // a host's allocation size: the clients it admits; 0 for a client

    TokenBytes Encode() const;
    // Nothing for a wrong size, version or role, or a host token naming another host.
    static std::optional<RelayToken> Decode(std::span<const std::uint8_t> bytes);

    bool operator==(const RelayToken&) const = default;
};

// HMAC-SHA256 of the encoded token under the relay secret.
Key DeriveKey(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> token);
// Compares in constant time.
bool KeysEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Fresh random bytes from OpenSSL's generator; throws std::runtime_error if it fails.
AllocationTag RandomAllocationTag();
std::vector<std::uint8_t> RandomBytes(std::size_t count);

// 8-4-4-4-12 lower-case UUID text of an allocation id, and back.
std::string ToUuid(const AllocationTag& id);
std::optional<AllocationTag> FromUuid(std::string_view text);

}  // namespace tetrad::relay
