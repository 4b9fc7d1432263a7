/*
 * Packs relay tokens into a fixed big-endian byte layout, parses them back strictly, and derives
 * each token's key from a secret. The key is an HMAC over the token's bytes, so Encode and
 * DeriveKey must see exactly the same layout on both ends. The remaining helpers compare keys,
 * draw random allocation tags and convert tags to and from UUID text. Nothing here keeps state
 * between calls.
 */
#include "relay/RelayToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/engine/base/Hex.h"

namespace tetrad::relay {
namespace {

// Fills from the last byte backwards, so 258 in two bytes becomes 0x01, 0x02. Bits that don't fit
// in the given width are dropped silently.
void PutBigEndian(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::uint64_t GetBigEndian(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | in[i];
    }
    return value;
}

}  // namespace

TokenBytes RelayToken::Encode() const {
    TokenBytes out{};
    // Anything but the legacy version is written as the current one, so a token never goes out
    // with a version Decode refuses.
    out[0] = version == kLegacyVersion ? kLegacyVersion : kVersion;
    out[1] = static_cast<std::uint8_t>(role);
    std::copy(allocationId.begin(), allocationId.end(), out.begin() + 2);
    if (role == Role::Host && version == kLegacyVersion) {
        std::copy(allocationId.begin(), allocationId.end(), out.begin() + 18);
    } else if (role == Role::Host) {
        // Only bytes 18 and 19 are used here; 20 to 33 stay zero from the initialiser, and Decode
        // insists on that.
        PutBigEndian(out.data() + 18, maxClients, 2);
    } else {
        std::copy(hostAllocationTag.begin(), hostAllocationTag.end(), out.begin() + 18);
    }
    PutBigEndian(out.data() + 34, expiresAt, 8);
    PutBigEndian(out.data() + 42, relayNode, 2);
    return out;
}

std::optional<RelayToken> RelayToken::Decode(std::span<const std::uint8_t> bytes) {
    // Size is checked first because the version and role bytes are read right after it. A role
    // above 1 is refused before the cast to Role.
    if (bytes.size() != kSize || (bytes[0] != kVersion && bytes[0] != kLegacyVersion) ||
        bytes[1] > 1) {
        return std::nullopt;
    }
    RelayToken token;
    token.version = bytes[0];
    token.role = static_cast<Role>(bytes[1]);
    std::copy(bytes.begin() + 2, bytes.begin() + 18, token.allocationId.begin());
    token.expiresAt = GetBigEndian(bytes.data() + 34, 8);
    token.relayNode = static_cast<std::uint16_t>(GetBigEndian(bytes.data() + 42, 2));
    if (token.role == Role::Client) {
        std::copy(bytes.begin() + 18, bytes.begin() + 34, token.hostAllocationTag.begin());
        return token;
    }
    // A host's tag is its own allocation id, so callers can read hostAllocationTag for either
    // role.
    token.hostAllocationTag = token.allocationId;
    if (bytes[0] == kLegacyVersion) {
        // The host named itself here; its clients were not counted.
        if (!std::equal(bytes.begin() + 18, bytes.begin() + 34, token.allocationId.begin())) {
            return std::nullopt;
        }
        token.maxClients = kLegacyMaxClients;
        return token;
    }
    // Refusing non-zero padding leaves one accepted encoding per host token.
    if (std::any_of(bytes.begin() + 20, bytes.begin() + 34,
                    [](std::uint8_t b) { return b != 0; })) {
        return std::nullopt;
    }
    token.maxClients = static_cast<std::uint16_t>(GetBigEndian(bytes.data() + 18, 2));
    return token;
}

Key DeriveKey(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> token) {
    Key key{};
    unsigned int length = 0;
    // HMAC takes the key length as an int, so a larger secret must be refused before the cast.
    if (secret.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), token.data(),
             token.size(), key.data(), &length) == nullptr ||
        length != key.size()) {
        throw std::runtime_error("relay key derivation failed");
    }
    return key;
}

bool KeysEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // CRYPTO_memcmp takes the same time wherever the bytes differ; only a length mismatch returns
    // early.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // Failure throws, so callers never receive the zero-filled buffer as if it were random.
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("no random bytes from the system");
    }
    return bytes;
}

AllocationTag RandomAllocationTag() {
    AllocationTag id{};
    const auto bytes = RandomBytes(id.size());
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

std::string ToUuid(const AllocationTag& id) {
    const std::string hex = ToHex(id);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::optional<AllocationTag> FromUuid(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    std::string hex;
    for (char c : text) {
        if (c != '-')
            hex.push_back(c);
    }
    const auto bytes = FromHex(hex);
    // Extra hyphens pass the position checks above but are caught here: two of them leave 30
    // digits, or 15 bytes.
    if (!bytes || bytes->size() != 16) {
        return std::nullopt;
    }
    AllocationTag id{};
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return id;
}

}  // namespace tetrad::relay
