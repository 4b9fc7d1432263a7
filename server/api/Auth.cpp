#include "api/Auth.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/engine/base/Base64.h"
#include "relay/RelayToken.h"

namespace tetrad::api {

std::string NewToken() {
    return EncodeBase64Url(relay::RandomBytes(32));
}

std::optional<store::TokenHash> HashToken(std::string_view token) {
    if (token.size() != 43) {
        return std::nullopt;
    }
    auto bytes = DecodeBase64Url(token);
    if (!bytes || bytes->size() != 32) {
        return std::nullopt;
    }
    store::TokenHash hash{};
    unsigned int length = 0;
    if (EVP_Digest(bytes->data(), bytes->size(), hash.data(), &length, EVP_sha256(), nullptr) !=
            1 ||
        length != hash.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hash;
}

std::optional<std::string_view> BearerToken(std::string_view header) {
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char a = header[i];
        const char b = kScheme[i];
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
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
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
            if (b < 248 && code.size() < 6) {
                code += kShortCodeAlphabet[b % kShortCodeAlphabet.size()];
            }
        }
    }
    return code;
}

}  // namespace tetrad::api
