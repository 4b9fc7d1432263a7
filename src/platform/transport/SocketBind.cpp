/*
 * Turns a bind into its fixed 77-byte message and back, the decoder reading the fields at the
 * offsets where the encoder put them.
 */
#include "platform/transport/SocketBind.h"

#include <algorithm>

namespace tetrad::transport {

std::vector<std::uint8_t> SocketBind::Encode() const {
    std::vector<std::uint8_t> out;
    out.reserve(kSize);
    out.push_back(kVersion);
    out.insert(out.end(), token.begin(), token.end());
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

std::optional<SocketBind> SocketBind::Decode(std::span<const std::uint8_t> message) {
    // The size is tested first, so an empty message never reaches message[0].
    if (message.size() != kSize || message[0] != kVersion) {
        return std::nullopt;
    }
    SocketBind bind;
    std::copy_n(message.begin() + 1, kTokenSize, bind.token.begin());
    std::copy_n(message.begin() + 1 + kTokenSize, kKeySize, bind.key.begin());
    return bind;
}

}  // namespace tetrad::transport
