#pragma once
// Sign-in tokens and ids. A token is signed: it carries the player id, its issue time and expiry
// under an HMAC-SHA256 with the service's sign-in key, so a sign-in writes nothing and any node
// holding the key checks it; the store keeps only the revoked ones. Tokens of the earlier form
// (32 random bytes whose SHA-256 the store keeps) still open the API until they expire. Both are
// unpadded base64url.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/Store.h"

namespace tetrad::api {

// A stored token of the earlier form: 32 random bytes.
std::string NewToken();
// The hash the store keeps of such a token, or nothing when the text is not one.
std::optional<store::TokenHash> HashToken(std::string_view token);

// Signed tokens, 69 bytes (92 characters), big-endian:
//   0 u8 form (1) | 1 4B key id | 5 16B player id | 21 i64 issued, µs | 29 i64 expiry, µs |
//   37 32B HMAC-SHA256 of bytes 0..36 under the key the id names
// The key id is the start of the key's SHA-256, so keys can be told apart without naming them.
class TokenSigner {
  public:
    using Key = std::array<std::uint8_t, 32>;
    struct Claims {
        std::string playerId;  // UUID text
        store::Micros issued = 0;
        store::Micros expiresAt = 0;
        store::TokenHash hash{};  // what a revocation names
    };

    // The first key signs; every key is accepted (the others are being rotated in or out).
    explicit TokenSigner(const std::vector<Key>& keys);
    bool CanSign() const { return !keys_.empty(); }
    // Throws std::logic_error without a key; `playerId` is UUID text.
    std::string Issue(const std::string& playerId, store::Micros issued,
                      store::Micros expiresAt) const;
    // The token's claims when its form and signature are good (expiry is the caller's to check).
    std::optional<Claims> Check(std::string_view token) const;

    static constexpr std::size_t kBytes = 69;
    static constexpr std::size_t kChars = 92;

  private:
    struct Entry {
        Key key;
        std::array<std::uint8_t, 4> id;
    };
    std::vector<Entry> keys_;
};

// The sign-in key drawn from the relay secret when no key of its own is set: one secret to keep,
// while a token can never stand in for a relay key or the other way round.
TokenSigner::Key SignInKeyFromRelaySecret(std::span<const std::uint8_t> secret);
// The token of an "Authorization: Bearer <token>" header value, or nothing.
std::optional<std::string_view> BearerToken(std::string_view header);

// A random (version 4) UUID as lower-case text.
std::string NewUuid();
// A UUID that starts with the time in milliseconds (version 7; 74 random bits follow): ids made
// one after another sort together, so a store's index of them grows at its end instead of
// dirtying a random page with every insert.
std::string NewTimeOrderedUuid(std::int64_t unixMicros);
// True for 8-4-4-4-12 hex text; ids from outside are checked before they reach a store.
bool IsUuid(std::string_view text);

// Six characters of an upper-case alphabet without look-alikes (no 0/O, 1/I/L).
std::string NewShortCode();
inline constexpr std::string_view kShortCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

}  // namespace tetrad::api
