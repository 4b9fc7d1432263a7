/*
 * Writes and parses the three-byte header of relay records; decoding copies no payload, so a
 * decoded frame is valid only as long as the record it came from.
 */
#include "platform/transport/RelayFrame.h"

#include "platform/transport/BigEndian.h"

namespace tetrad::transport {

void RelayFrame::EncodeTo(std::vector<std::uint8_t>& out) const {
    out.clear();
    out.reserve(kHeaderSize + payload.size());
    out.push_back(static_cast<std::uint8_t>(type));
    PutU16(out, connection);
    // A payload set on another type is left out, because Decode refuses such a record.
    if (type == RelayFrameType::Data) {
        out.insert(out.end(), payload.begin(), payload.end());
    }
}

std::optional<RelayFrame> RelayFrame::Decode(std::span<const std::uint8_t> record) {
    if (record.size() < kHeaderSize || record[0] < 1 || record[0] > 5) {
        return std::nullopt;
    }
    RelayFrame frame;
    frame.type = static_cast<RelayFrameType>(record[0]);
    frame.connection = GetU16(record.data() + 1);
    frame.payload = record.subspan(kHeaderSize);
    if (frame.type != RelayFrameType::Data && !frame.payload.empty()) {
        return std::nullopt;
    }
    return frame;
}

}  // namespace tetrad::transport
