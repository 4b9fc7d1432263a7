// What a relay reads from the network before and after a bind: the PSK identity text with the
// allocation token in it, and the relay frames of an open session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "platform/engine/base/Hex.h"
#include "platform/transport/RelayFrame.h"
#include "relay/RelayToken.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tetrad;
    const std::span<const std::uint8_t> input(data, size);

    if (const auto frame = transport::RelayFrame::Decode(input)) {
        std::vector<std::uint8_t> encoded;
        frame->EncodeTo(encoded);
        // Every byte of a valid frame is a field: encoding gives the input back.
        if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) {
            std::abort();
        }
    }

    if (const auto token = relay::RelayToken::Decode(input)) {
        const auto encoded = token->Encode();
        if (size != encoded.size() || !std::equal(encoded.begin(), encoded.end(), data)) {
            std::abort();
        }
    }

    // The identity arrives as text.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = tetrad::FromHex(text)) {
        if (bytes->size() * 2 != size) {
            std::abort();
        }
        if (const auto token = relay::RelayToken::Decode(*bytes)) {
            const auto key = relay::DeriveKey(std::vector<std::uint8_t>(32, 7), token->Encode());
            if (relay::KeysEqual(
                    key, relay::DeriveKey(std::vector<std::uint8_t>(32, 8), token->Encode()))) {
                std::abort();
            }
        }
    }
    if (const auto id = relay::FromUuid(text)) {
        if (relay::FromUuid(relay::ToUuid(*id)) != id) {
            std::abort();
        }
    }
    return 0;
}
