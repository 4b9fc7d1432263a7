/*
 * Makes and checks the credentials and ids the API hands out: random tokens, signed tokens, UUIDs
 * and short codes. TokenSigner::Issue packs the claims into a fixed byte layout and appends a MAC.
 * Check undoes this with the same offsets, so the two must change together. The keys are fixed at
 * construction and both methods are const. Bad input from a client yields an empty optional, while
 * a caller's mistake or a failed digest throws.
 */
#include "api/Auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/engine/base/Base64.h"
#include "relay/RelayToken.h"

namespace tetrad::api {

namespace {

constexpr std::uint8_t kSignedForm = 1;
// Form 1 + key id 4 + player id 16 + two times of 8 = 37 bytes under the MAC; the 32-byte MAC
// brings the token to kBytes, 69.
constexpr std::size_t kSignedPart = 37;

store::TokenHash Sha256(std::span<const std::uint8_t> bytes) {
    store::TokenHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), hash.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != hash.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hash;
}

void PutInt64(std::uint8_t* out, store::Micros value) {
    // Unsigned, so that the shifts work on the plain bit pattern and a negative value survives the
    // round trip through GetInt64.
    const auto v = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        // The shift runs 56, 48, ... 0, which puts the highest byte first.
        out[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    }
}

store::Micros GetInt64(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 8) | in[i];
    }
    return static_cast<store::Micros>(v);
}

}  // namespace

std::string NewToken() {
    return EncodeBase64Url(relay::RandomBytes(32));
}

std::optional<store::TokenHash> HashToken(std::string_view token) {
    // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
    if (token.size() != 43) {
        return std::nullopt;
    }
    auto bytes = DecodeBase64Url(token);
    if (!bytes || bytes->size() != 32) {
        return std::nullopt;
    }
    // The hash covers the decoded bytes, not the text.
    return Sha256(*bytes);
}

// Keeps the order of `keys`, since Issue signs with the front one. Each id is the first four bytes
// of the key's SHA-256.
TokenSigner::TokenSigner(const std::vector<Key>& keys) {
    for (const Key& key : keys) {
        const store::TokenHash digest = Sha256(key);
        Entry entry{key, {}};
        std::copy_n(digest.begin(), entry.id.size(), entry.id.begin());
        keys_.push_back(entry);
    }
}

std::string TokenSigner::Issue(const std::string& playerId, store::Micros issued,
                               store::Micros expiresAt) const {
    if (keys_.empty()) {
        throw std::logic_error("no sign-in key");
    }
    const auto player = relay::FromUuid(playerId);
    if (!player) {
        throw std::logic_error("a player id is a UUID");
    }
    std::array<std::uint8_t, kBytes> bytes{};
    bytes[0] = kSignedForm;
    std::copy(keys_.front().id.begin(), keys_.front().id.end(), bytes.begin() + 1);
    std::copy(player->begin(), player->end(), bytes.begin() + 5);
    PutInt64(bytes.data() + 21, issued);
    PutInt64(bytes.data() + 29, expiresAt);
    // Runs only after every field is in place, because the MAC covers bytes 0 to 36 as they stand
    // here.
    const relay::Key mac = relay::DeriveKey(keys_.front().key, std::span(bytes).first(kSignedPart));
    std::copy(mac.begin(), mac.end(), bytes.begin() + kSignedPart);
    return EncodeBase64Url(bytes);
}

std::optional<TokenSigner::Claims> TokenSigner::Check(std::string_view token) const {
    if (token.size() != kChars) {
        return std::nullopt;
    }
    const auto bytes = DecodeBase64Url(token);
    if (!bytes || bytes->size() != kBytes || (*bytes)[0] != kSignedForm) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> all(*bytes);
    for (const Entry& entry : keys_) {
        // The id only selects a key; it proves nothing until the MAC has been compared.
        if (std::memcmp(entry.id.data(), all.data() + 1, entry.id.size()) != 0) {
            continue;
        }
        const relay::Key mac = relay::DeriveKey(entry.key, all.first(kSignedPart));
        if (!relay::KeysEqual(mac, all.subspan(kSignedPart))) {
            // The first key with a matching id decides: a wrong MAC ends the check and no later
            // key is tried.
            return std::nullopt;
        }
        relay::AllocationTag player{};
        std::copy_n(all.begin() + 5, player.size(), player.begin());
        Claims claims;
        claims.playerId = relay::ToUuid(player);
        claims.issued = GetInt64(all.data() + 21);
        claims.expiresAt = GetInt64(all.data() + 29);
        // Taken over all 69 bytes, MAC included, so a revocation names this one token and not the
        // player.
        claims.hash = Sha256(all);
        return claims;
    }
    return std::nullopt;
}

TokenSigner::Key SignInKeyFromRelaySecret(std::span<const std::uint8_t> secret) {
    // The label goes into the derivation, so changing one character yields another key, and tokens
    // signed with the former one fail Check unless that key is still listed.
    constexpr std::string_view kLabel = "tetrad sign-in token key 1";
    const relay::Key derived = relay::DeriveKey(
        secret, std::span(reinterpret_cast<const std::uint8_t*>(kLabel.data()), kLabel.size()));
    TokenSigner::Key key{};
    std::copy(derived.begin(), derived.end(), key.begin());
    return key;
}

// The result is a view into `header`, so it must not outlive the text behind it.
std::optional<std::string_view> BearerToken(std::string_view header) {
    constexpr std::string_view kScheme = "Bearer ";
    // Also keeps header[i] in range in the loop below.
    if (header.size() <= kScheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char a = header[i];
        const char b = kScheme[i];
        // Setting bit 0x20 folds the case of ASCII letters: 'B' (0x42) and 'b' (0x62) both give
        // 0x62.
        if ((a | 0x20) != (b | 0x20)) {
            return std::nullopt;
        }
    }
    std::string_view token = header.substr(kScheme.size());
    while (!token.empty() && token.front() == ' ') {
        token.remove_prefix(1);
    }
    while (!token.empty() && token.back() == ' ') {
        token.remove_suffix(1);
    }
    if (token.empty()) {
        return std::nullopt;
    }
    return token;
}

std::string NewUuid() {
    auto bytes = relay::RandomBytes(16);
    relay::AllocationTag id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    // The high half of byte 6 holds the version, 4, and the top two bits of byte 8 the variant,
    // binary 10; the other 122 bits stay random.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return relay::ToUuid(id);
}

std::string NewTimeOrderedUuid(std::int64_t unixMicros) {
    auto bytes = relay::RandomBytes(16);
    relay::AllocationTag id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    // Times before 1970 count as 0; a negative number turned unsigned would become a huge one and
    // sort last.
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, unixMicros / 1000));
    for (int i = 0; i < 6; ++i) {
        // The low 48 bits of the milliseconds go in highest byte first, so comparing the text
        // compares the times. Ids from the same millisecond fall in random order.
        id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    }
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x70);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return relay::ToUuid(id);
}

bool IsUuid(std::string_view text) {
    return relay::FromUuid(text).has_value();
}

std::string NewShortCode() {
    // 31 letters: draw bytes below the largest multiple of 31 so that every letter is as likely.
    std::string code;
    while (code.size() < 6) {
        for (std::uint8_t b : relay::RandomBytes(16)) {
            // 248 is 8 * 31, so each letter has eight byte values; taking 248 to 255 too would
            // give the first eight letters a ninth. Skipped bytes can leave a batch short, hence
            // the outer loop.
            if (b < 248 && code.size() < 6) {
                code += kShortCodeAlphabet[b % kShortCodeAlphabet.size()];
            }
        }
    }
    return code;
}

}  // namespace tetrad::api
