#pragma once
// Sign-in tokens and ids. A token is 32 random bytes in unpadded base64url; the store keeps only
// its SHA-256, so a copy of the store cannot be used to act as a player.
#include <optional>
#include <string>
#include <string_view>

#include "store/Store.h"

namespace tetrad::api {

std::string NewToken();
// The hash the store keeps, or nothing when the text is not a token of ours.
std::optional<store::TokenHash> HashToken(std::string_view token);
// The token of an "Authorization: Bearer <token>" header value, or nothing.
std::optional<std::string_view> BearerToken(std::string_view header);

// A random (version 4) UUID as lower-case text.
std::string NewUuid();
// True for 8-4-4-4-12 hex text; ids from outside are checked before they reach a store.
bool IsUuid(std::string_view text);

// Six characters of an upper-case alphabet without look-alikes (no 0/O, 1/I/L).
std::string NewShortCode();
inline constexpr std::string_view kShortCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

}  // namespace tetrad::api
