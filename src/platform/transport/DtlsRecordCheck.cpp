/*
 * Walks a datagram record by record through the headers alone and accepts it only when whole
 * records fill it to the last byte.
 */
#include "platform/transport/DtlsRecordCheck.h"

namespace tetrad::transport {
namespace {

constexpr std::size_t kHeaderSize = 13;  // type, version, epoch, 48-bit sequence, length

bool KnownContentType(std::uint8_t type) {
    // change_cipher_spec, alert, handshake, application_data
    return type >= 20 && type <= 23;
}

bool DtlsVersion(std::uint8_t major, std::uint8_t minor) {
    // DTLS 1.2, or 1.0 as a first ClientHello may say.
    return major == 0xFE && (minor == 0xFD || minor == 0xFF);
}

}  // namespace

bool PlausibleDtlsDatagram(std::span<const std::uint8_t> datagram) {
    if (datagram.empty()) {
        return false;
    }
    std::size_t at = 0;
    while (at < datagram.size()) {
        if (datagram.size() - at < kHeaderSize) {
            return false;
        }
        const std::uint8_t* h = datagram.data() + at;
        const unsigned epoch = static_cast<unsigned>(h[3]) << 8 | h[4];
        const std::size_t length = static_cast<std::size_t>(h[11]) << 8 | h[12];
        if (!KnownContentType(h[0]) || !DtlsVersion(h[1], h[2]) ||
            length > datagram.size() - at - kHeaderSize ||
            (epoch != 0 && length < kMinEncryptedRecordBody)) {
            return false;
        }
        // The length was checked above, so `at` never passes the end. In a 50-byte datagram, a
        // first length of 24 moves it to 37, and the 13 bytes left pass only as an epoch 0 record
        // with an empty body.
        at += kHeaderSize + length;
    }
    return true;
}

}  // namespace tetrad::transport
