#pragma once
// Wire form of one reliable-channel packet, integers big-endian:
//   u8 version << 4 | kind | u8 flags (bit 0: the ack fields are valid) | u16 sequence |
//   u16 ack (newest sequence received) | u32 ack bits (bit i: sequence ack - 1 - i received) |
//   u16 next (every sequence before it has been received) | payload (Data only)
// Every packet carries the sender's acknowledgement state, so keep-alives double as acks. The
// cumulative `next` covers what has fallen out of the bitfield's reach, so more than 33 messages
// may be in flight.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tetrad::transport {

enum class FrameKind : std::uint8_t {
    Data = 1,     // one message, sent reliably
    Control = 2,  // acknowledgements and keep-alive, nothing to deliver
    Close = 3,    // the sender has shut its end down
    Batch = 4,    // consecutive messages from `sequence` on, each led by its u16 length
};

struct ChannelFrame {
    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::size_t kHeaderSize = 12;

    FrameKind kind = FrameKind::Control;
    bool hasAck = false;
    std::uint16_t sequence = 0;
    std::uint16_t ack = 0;
    std::uint32_t ackBits = 0;
    std::uint16_t next = 0;
    std::span<const std::uint8_t> payload;  // points into the decoded buffer

    void EncodeTo(std::vector<std::uint8_t>& out) const;
    // Nothing for a short packet, another version, an unknown kind or flag, or a payload on a
    // packet that carries none.
    static std::optional<ChannelFrame> Decode(std::span<const std::uint8_t> bytes);
};

// The messages of a Batch payload; false when the lengths do not add up or there are fewer than
// two messages.
bool SplitBatch(std::span<const std::uint8_t> payload,
                std::vector<std::span<const std::uint8_t>>& messages);

// Sequence numbers wrap at 2^16: a is newer than b when it lies less than half the space ahead.
constexpr bool SequenceNewer(std::uint16_t a, std::uint16_t b) {
    return a != b && static_cast<std::uint16_t>(a - b) < 0x8000;
}
// Signed distance from b to a, in (-32768, 32767].
constexpr int SequenceDistance(std::uint16_t a, std::uint16_t b) {
    const auto d = static_cast<std::uint16_t>(a - b);
    return d < 0x8000 ? static_cast<int>(d) : static_cast<int>(d) - 0x10000;
}

}  // namespace tetrad::transport
