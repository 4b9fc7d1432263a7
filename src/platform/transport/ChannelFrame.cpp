/*
 * Turns channel packets into bytes and back, and cuts a batch payload into its messages. Decode
 * checks the header alone, so the payload of a Batch still has to go through SplitBatch. Both hand
 * out views into the received buffer, which must outlive them.
 */
#include "platform/transport/ChannelFrame.h"

#include "platform/transport/BigEndian.h"

namespace tetrad::transport {
namespace {

constexpr std::uint8_t kFlagAck = 0x01;

}  // namespace

// Replaces what `out` held, so one buffer can serve many packets; `payload` must not point into
// it.
void ChannelFrame::EncodeTo(std::vector<std::uint8_t>& out) const {
    out.clear();
    out.reserve(kHeaderSize + payload.size());
    // Version 1 with Data gives 0x11, with Batch 0x14.
    out.push_back(static_cast<std::uint8_t>((kVersion << 4) | static_cast<std::uint8_t>(kind)));
    out.push_back(hasAck ? kFlagAck : 0);
    PutU16(out, sequence);
    PutU16(out, hasAck ? ack : 0);
    const std::uint32_t bits = hasAck ? ackBits : 0;
    PutU16(out, static_cast<std::uint16_t>(bits >> 16));
    PutU16(out, static_cast<std::uint16_t>(bits));
    PutU16(out, hasAck ? next : 0);
    if (kind == FrameKind::Data || kind == FrameKind::Batch) {
        out.insert(out.end(), payload.begin(), payload.end());
    }
}

std::optional<ChannelFrame> ChannelFrame::Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize || (bytes[0] >> 4) != kVersion || (bytes[1] & ~kFlagAck) != 0) {
        return std::nullopt;
    }
    ChannelFrame frame;
    const std::uint8_t kind = bytes[0] & 0x0F;
    if (kind < 1 || kind > 4) {
        return std::nullopt;
    }
    frame.kind = static_cast<FrameKind>(kind);
    frame.hasAck = (bytes[1] & kFlagAck) != 0;
    frame.sequence = GetU16(bytes.data() + 2);
    // The ack fields are read even when the flag is clear, so callers must look at hasAck first.
    frame.ack = GetU16(bytes.data() + 4);
    frame.ackBits =
        (static_cast<std::uint32_t>(GetU16(bytes.data() + 6)) << 16) | GetU16(bytes.data() + 8);
    frame.next = GetU16(bytes.data() + 10);
    frame.payload = bytes.subspan(kHeaderSize);
    const bool carries = frame.kind == FrameKind::Data || frame.kind == FrameKind::Batch;
    if (!carries && !frame.payload.empty()) {
        return std::nullopt;
    }
    return frame;
}

// The bytes 00 01 AA 00 02 BB CC give two messages, of one and two bytes. Empty messages are
// allowed. After a false, `messages` may hold those read so far.
bool SplitBatch(std::span<const std::uint8_t> payload,
                std::vector<std::span<const std::uint8_t>>& messages) {
    messages.clear();
    std::size_t at = 0;
    while (at < payload.size()) {
        if (payload.size() - at < 2) {
            return false;
        }
        const std::size_t length = GetU16(payload.data() + at);
        at += 2;
        if (payload.size() - at < length) {
            return false;
        }
        messages.push_back(payload.subspan(at, length));
        at += length;
    }
    return messages.size() >= 2;
}

}  // namespace tetrad::transport
