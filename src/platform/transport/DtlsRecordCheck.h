#pragma once
// A cheap look at a datagram before OpenSSL reads it. DTLS discards a record that fails its tag
// and goes on, but OpenSSL 3.0 ends the whole session on a few malformed ones (an encrypted
// record too short to hold its nonce and tag is a fatal internal error), so one forged datagram
// from a peer's address could end a match. Both ends of a relay session drop such datagrams here.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tetrad::transport {

// The smallest encrypted record body of our only cipher, AES-128-GCM: 8-byte explicit nonce and
// 16-byte tag.
constexpr std::size_t kMinEncryptedRecordBody = 8 + 16;

// True when every record of the datagram has a whole header, a known content type, a DTLS
// version, a body within the datagram, and (past epoch 0) room for the nonce and tag.
bool PlausibleDtlsDatagram(std::span<const std::uint8_t> datagram);

}  // namespace tetrad::transport
