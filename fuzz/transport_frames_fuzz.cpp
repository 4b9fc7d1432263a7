// Channel packets from the network: the decoder and a channel fed with whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/transport/ChannelFrame.h"
#include "platform/transport/ReliableChannel.h"

namespace {

using namespace tetrad::transport;

// The link throws the datagrams away and counts them, so no peer ever answers the channel; acks
// can come from the fuzz input alone.
struct NullLink : DatagramLink {
    std::size_t sent = 0;
    void SendDatagram(std::span<const std::uint8_t>) override { ++sent; }
};

// Compares the two decoded frames field by field, not byte by byte, so an input may differ from
// its own encoding as long as the fields survive. The ack fields count only when hasAck is set,
// and payloads are compared by size.
void CheckRoundTrip(std::span<const std::uint8_t> bytes) {
    const auto frame = ChannelFrame::Decode(bytes);
    if (!frame) {
        return;
    }
    std::vector<std::uint8_t> encoded;
    frame->EncodeTo(encoded);
    const auto again = ChannelFrame::Decode(encoded);
    if (!again || again->kind != frame->kind || again->hasAck != frame->hasAck ||
        again->sequence != frame->sequence ||
        (frame->hasAck && (again->ack != frame->ack || again->ackBits != frame->ackBits)) ||
        again->payload.size() != frame->payload.size()) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    CheckRoundTrip(input);

    // The input as a run of datagrams, each led by its length byte, with time moving on.
    NullLink link;
    std::size_t delivered = 0;
    ChannelOptions options;
    ReliableChannel channel(
        link, options,
        [&delivered, &options](std::span<const std::uint8_t> m) {
            if (m.size() > options.maxMessageSize) {
                std::abort();
            }
            ++delivered;
        },
        0.0);
    const std::uint8_t message[] = {1, 2, 3};
    double now = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        // The length is cut to what is left: a length byte of 200 with 10 bytes remaining gives a
        // datagram of 10. A length of 0 gives an empty datagram, and the loop still advances past
        // the length byte.
        const auto datagram = input.subspan(at, std::min(length, size - at));
        at += datagram.size();
        channel.OnDatagram(datagram, now);
        // The input itself decides when to send (lengths 0, 3, 6 and so on), which mixes outgoing
        // messages with arriving acks and keeps a failing input repeatable.
        if (length % 3 == 0) {
            channel.Send(message, now);
        }
        // Simulated time moves 10 ms per datagram, so the channel's timing does not depend on the
        // speed of the machine.
        now += 0.01;
        channel.Tick(now);
        if (channel.InFlight() > options.window) {
            std::abort();
        }
    }
    return 0;
}
