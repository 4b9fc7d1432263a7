/*
 * Tests a message channel that delivers reliably and in order over lossy datagrams, from its
 * 16-bit sequence arithmetic and packet encoding up to two live channels talking to each other. In
 * the paired tests a message goes from Send through the sender's fault shim, which may drop, copy
 * or delay it, into that side's wire queue, and Run hands it to the other channel. The clock is
 * simulated and moves only inside Run, so calls made between two Runs share one instant and a
 * timeout needs no real waiting. Open has to come first in each paired test, because shim and
 * channel are null until then.
 */
#include "platform/transport/ReliableChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/transport/ChannelFrame.h"
#include "platform/transport/FaultShim.h"

namespace tetrad::transport {
namespace {

TEST(Sequence, ComparesAcrossTheWrap) {
    struct Case {
        std::uint16_t a, b;
        bool newer;
        int distance;
    };
    // Distance is a - b modulo 65536, read as a signed 16-bit number: 5 - 65530 is -65525, which
    // wraps to 11. Exactly half the range apart, 32768 against 0, reads as -32768 and so counts as
    // not newer, while 32767 is the farthest that still does.
    const Case cases[] = {
        {1, 0, true, 1},         {0, 1, false, -1},         {0, 65535, true, 1},
        {65535, 0, false, -1},   {5, 65530, true, 11},      {100, 100, false, 0},
        {32767, 0, true, 32767}, {32768, 0, false, -32768}, {40000, 7233, true, 32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(SequenceNewer(c.a, c.b), c.newer);
        EXPECT_EQ(SequenceDistance(c.a, c.b), c.distance);
    }
}

TEST(ChannelFrame, RoundTripsAndRefusesMalformedPackets) {
    const std::uint8_t payload[] = {7, 8, 9};
    ChannelFrame frame;
    frame.kind = FrameKind::Data;
    frame.hasAck = true;
    frame.sequence = 0xABCD;
    frame.ack = 0x1234;
    // The top and bottom bits are both set, so a shift or a sign extension that loses either end
    // of the 32 bits shows up.
    frame.ackBits = 0x80000001;
    frame.next = 0x1200;
    // The frame only views its payload, so the array has to outlive the call to EncodeTo.
    frame.payload = payload;
    std::vector<std::uint8_t> bytes;
    frame.EncodeTo(bytes);
    ASSERT_EQ(bytes.size(), ChannelFrame::kHeaderSize + 3);
    EXPECT_EQ(bytes[2], 0xAB);  // big-endian sequence
    const auto back = ChannelFrame::Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, FrameKind::Data);
    EXPECT_TRUE(back->hasAck);
    EXPECT_EQ(back->sequence, 0xABCD);
    EXPECT_EQ(back->ack, 0x1234);
    EXPECT_EQ(back->ackBits, 0x80000001u);
    EXPECT_EQ(back->next, 0x1200);
    EXPECT_EQ(std::vector<std::uint8_t>(back->payload.begin(), back->payload.end()),
              std::vector<std::uint8_t>({7, 8, 9}));

    struct Bad {
        const char* why;
        std::vector<std::uint8_t> bytes;
    };
    // The first byte carries the version in its high half and the kind in its low half, so 0x21
    // differs from a good 0x11 only in version. The short case has 11 bytes, one less than a
    // header; the others have a full header of 12, so length is not what refuses them.
    const Bad bad[] = {
        {"empty", {}},
        {"short", {0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"other version", {0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 0", {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"kind 5", {0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown flag", {0x12, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"payload on a control packet", {0x12, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(ChannelFrame::Decode(b.bytes)) << b.why;
    }

    std::vector<std::span<const std::uint8_t>> messages;
    // Each message in a batch follows its own two-byte length, high byte first: 0, 2 introduces
    // "ab", and 0, 0 is a message of no bytes, which is legal inside a batch.
    const std::vector<std::uint8_t> two = {0, 2, 'a', 'b', 0, 0};
    ASSERT_TRUE(SplitBatch(two, messages));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].size(), 2u);
    EXPECT_EQ(messages[0][1], 'b');
    EXPECT_TRUE(messages[1].empty());
    // A batch holds at least two messages, so a well-formed single one is refused too. In the
    // second case the length 5 has only one byte behind it; in the third, one byte is left where a
    // length needs two.
    const Bad badBatches[] = {
        {"one message", {0, 1, 'a'}},
        {"length beyond the end", {0, 1, 'a', 0, 5, 'b'}},
        {"half a length", {0, 1, 'a', 0}},
        {"empty", {}},
    };
    for (const Bad& b : badBatches) {
        EXPECT_FALSE(SplitBatch(b.bytes, messages)) << b.why;
    }
}

TEST(FaultShim, SameSeedSameFaultsAndTheRatesItWasGiven) {
    struct Sink : DatagramLink {
        std::vector<int> got;
        void SendDatagram(std::span<const std::uint8_t> d) override {
            // Puts the counter back together from its two bytes, low byte first: 1000 was sent as
            // 232, 3 and comes back as 232 + 3 * 256.
            got.push_back(d[0] | d[1] << 8);
        }
    };
    auto run = [](std::uint64_t seed) {
        Sink sink;
        FaultShim shim(sink, {0.2, 0.1, 0.2, 0, 0.002, 0.01, seed});
        double now = 0;
        for (int i = 0; i < 4000; ++i) {
            const std::uint8_t d[] = {static_cast<std::uint8_t>(i),
                                      static_cast<std::uint8_t>(i >> 8)};
            shim.SendDatagram(d);
            now += 0.001;
            shim.Advance(now);
        }
        // A jump of a whole second is far longer than any delay configured above, so everything
        // still held comes out before the totals are compared.
        shim.Advance(now + 1);
        EXPECT_EQ(shim.Held(), 0u);
        const FaultStats& st = shim.stats();
        EXPECT_NEAR(static_cast<double>(st.dropped) / 4000, 0.2, 0.03);
        // Duplication is measured against the datagrams that survive the loss, 80% of 4000 = 3200.
        // With 800 dropped and 320 duplicated, the sink would hold 4000 - 800 + 320 = 3520.
        EXPECT_NEAR(static_cast<double>(st.duplicated) / 3200, 0.1, 0.03);
        EXPECT_EQ(sink.got.size(), 4000 - st.dropped + st.duplicated);
        return sink.got;
    };
    const auto a = run(5);
    EXPECT_EQ(a, run(5));
    EXPECT_NE(a, run(6));
    int overtaken = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        // Counts each arrival whose number is below the one just before it. Two copies side by
        // side are equal and add nothing.
        overtaken += a[i] < a[i - 1] ? 1 : 0;
    }
    EXPECT_GT(overtaken, 100);
}

// Two channels joined by an in-memory wire, each sending through its own fault shim. The wire
// queues datagrams so that a delivery never re-enters the sender.
class ChannelPair : public ::testing::Test {
  protected:
    struct Wire : DatagramLink {
        std::deque<std::vector<std::uint8_t>> packets;
        void SendDatagram(std::span<const std::uint8_t> d) override {
            packets.emplace_back(d.begin(), d.end());
        }
    };
    // The shim keeps sending into `wire` and the channel into `shim`, so the members are declared
    // in that order: destruction runs backwards and each goes before what it sends through.
    struct Side {
        Wire wire;
        std::unique_ptr<FaultShim> shim;
        std::unique_ptr<ReliableChannel> channel;
        std::vector<std::string> received;
    };

    // `windows`: each side's own, 0 for the options' (peers of different releases differ).
    void Open(FaultOptions faults, ChannelOptions options = {},
              std::array<std::size_t, 2> windows = {}) {
        for (int i = 0; i < 2; ++i) {
            Side& s = side_[i];
            // `faults` is a local copy, so the first side gets the seed as given and the second
            // gets seed + 1; the two directions then do not suffer identical faults.
            faults.seed += static_cast<std::uint64_t>(i);
            s.shim = std::make_unique<FaultShim>(s.wire, faults);
            ChannelOptions own = options;
            if (windows[static_cast<std::size_t>(i)] != 0) {
                own.window = windows[static_cast<std::size_t>(i)];
            }
            s.channel = std::make_unique<ReliableChannel>(
                *s.shim, own,
                [&s](std::span<const std::uint8_t> m) {
                    s.received.emplace_back(m.begin(), m.end());
                },
                now_);
        }
    }

    // Advances the clock in 1 ms steps, carrying every due datagram across.
    void Run(double seconds, bool aliveA = true, bool aliveB = true) {
        const double end = now_ + seconds;
        while (now_ < end) {
            now_ += 0.001;
            for (int i = 0; i < 2; ++i) {
                // Datagrams that have fallen due move from the shim to the wire first, so the loop
                // below can deliver them in this same step.
                side_[i].shim->Advance(now_);
                const bool alive = i == 0 ? aliveA : aliveB;
                const bool peerAlive = i == 0 ? aliveB : aliveA;
                auto& packets = side_[i].wire.packets;
                while (!packets.empty()) {
                    // With either side down, packets in both directions are lost, yet they are
                    // still popped; otherwise they would all arrive at once when the side came
                    // back.
                    if (alive && peerAlive) {
                        // Any reply goes out through the receiver's own shim and wire, so the
                        // queue being drained here does not change under the loop.
                        side_[1 - i].channel->OnDatagram(packets.front(), now_);
                    }
                    packets.pop_front();
                }
            }
            for (int i = 0; i < 2; ++i) {
                // A side that is down is not ticked either, so it sends no keep-alives or resends
                // and does not notice time passing until it is back.
                if (i == 0 ? aliveA : aliveB) {
                    side_[i].channel->Tick(now_);
                }
            }
        }
    }

    // A view, not a copy: when called on a temporary string it is good only until the end of that
    // full expression, which covers the Send it is passed to.
    static std::span<const std::uint8_t> Bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    double now_ = 100.0;
    Side side_[2];
};

TEST_F(ChannelPair, DeliversEveryMessageOnceAndInOrderUnderFaults) {
    struct Case {
        const char* name;
        FaultOptions faults;
        int messages;
        bool batched;                          // a burst shares datagrams
        std::array<std::size_t, 2> windows{};  // 0: the default
    };
    // 70000 messages exceed the 65536 values of a 16-bit sequence, so those cases pass the wrap
    // once in each direction.
    const Case cases[] = {
        {"clean", {}, 1000, false},
        {"clean, batched", {}, 1000, true},
        {"20% loss, duplication, reordering", {0.2, 0.1, 0.2, 0.001, 0.005, 0.01, 7}, 1000, false},
        {"batched, 20% loss, duplication, reordering",
         {0.2, 0.1, 0.2, 0.001, 0.005, 0.01, 8},
         1000,
         true},
        {"across the sequence wrap, 2% loss", {0.02, 0.02, 0.05, 0, 0.001, 0.003, 3}, 70000, true},
        // A peer of the last release keeps 128 in flight; one with 256 sends it more than that.
        {"windows of 256 and 128, batched, 20% loss",
         {0.2, 0.1, 0.2, 0.001, 0.005, 0.01, 9},
         3000,
         true,
         {256, 128}},
        {"windows of 256 and 128 across the wrap, 5% loss",
         {0.05, 0.02, 0.05, 0, 0.001, 0.003, 4},
         70000,
         true,
         {256, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.faults, {}, c.windows);
        // Open replaces shim and channel but leaves `received` alone, so the previous case's
        // messages have to be cleared here.
        side_[0].received.clear();
        side_[1].received.clear();
        int sent = 0;
        std::size_t mostInFlight = 0;
        while (sent < c.messages) {
            // Feed in bursts, both ways at once.
            for (int k = 0; k < 50 && sent < c.messages; ++k, ++sent) {
                const std::string m = "m" + std::to_string(sent);
                // The last argument asks for the message to go out at once; when false it waits
                // for the Flush after the burst, which lets messages share a datagram.
                ASSERT_EQ(side_[0].channel->Send(Bytes(m), now_, !c.batched),
                          ReliableChannel::SendResult::Queued);
                ASSERT_EQ(side_[1].channel->Send(Bytes(m), now_, !c.batched),
                          ReliableChannel::SendResult::Queued);
            }
            side_[0].channel->Flush(now_);
            side_[1].channel->Flush(now_);
            // Sampled before Run, because acknowledgements arriving there would shrink the number.
            mostInFlight = std::max(mostInFlight, side_[0].channel->InFlight());
            Run(0.005);
            EXPECT_LE(side_[0].channel->InFlight(), side_[0].channel->options().window);
        }
        if (c.windows[0] > c.windows[1]) {
            EXPECT_GT(mostInFlight, c.windows[1]);  // the wider window was used
        }
        // Gives losses up to 300 simulated seconds to be made good, and stops as soon as both
        // sides have everything.
        for (int i = 0; i < 3000 && (side_[0].received.size() < std::size_t(c.messages) ||
                                     side_[1].received.size() < std::size_t(c.messages));
             ++i) {
            Run(0.1);
        }
        for (const Side& s : side_) {
            // The exact count together with the text at each index rules out loss, repeats and
            // reordering at once. It is an ASSERT because the loop below indexes by it.
            ASSERT_EQ(s.received.size(), std::size_t(c.messages));
            for (int i = 0; i < c.messages; ++i) {
                ASSERT_EQ(s.received[i], "m" + std::to_string(i));
            }
            EXPECT_TRUE(s.channel->IsOpen());
        }
        const auto datagrams = side_[0].channel->stats().datagramsSent;
        if (c.faults.lossRate == 0) {
            // Bursts of 50 share datagrams; one at a time, each message has its own.
            if (c.batched) {
                // 1000 messages in bursts of 50 make 20 bursts; the limit of 200 datagrams leaves
                // room for acknowledgements and keep-alives.
                EXPECT_LT(datagrams, std::uint64_t(c.messages) / 5);
            } else {
                EXPECT_GE(datagrams, std::uint64_t(c.messages));
            }
        }
        if (c.faults.lossRate > 0) {
            EXPECT_GT(side_[0].channel->stats().retransmissions, 0u);
            EXPECT_GT(side_[0].shim->stats().dropped, 0u);
            EXPECT_GT(side_[0].shim->stats().duplicated, 0u);
            EXPECT_GT(side_[0].shim->stats().reordered, 0u);
            EXPECT_GT(side_[1].channel->stats().duplicatesDropped, 0u);
        }
    }
}

// The peer answered within a few milliseconds, then fell silent with a full window of messages
// in flight: the resends back off and share datagrams instead of going out one by one every
// minimum timeout.
TEST_F(ChannelPair, ASilentPeerCostsAFewDatagramsASecond) {
    Open({});
    // Spaced 10 ms apart so that each is answered before the next, giving the channel a short
    // measured round trip and hence a short resend timeout to start from.
    for (int i = 0; i < 20; ++i) {
        side_[0].channel->Send(Bytes("rtt " + std::to_string(i)), now_);
        Run(0.01);
    }
    ASSERT_LT(side_[0].channel->SmoothedRoundTrip(), 0.01);
    const std::size_t window = side_[0].channel->options().window;
    for (std::size_t i = 0; i < window; ++i) {
        side_[0].channel->Send(Bytes("lost " + std::to_string(i)), now_, false);
    }
    side_[0].channel->Flush(now_);
    // Taken after the Flush, so the first transmission of the window is not counted, only what the
    // silence causes.
    const auto before = side_[0].channel->stats().datagramsSent;
    constexpr double kSilence = 4.5;  // short of the 5 s timeout
    Run(kSilence, true, false);
    ASSERT_TRUE(side_[0].channel->IsOpen());
    const double perSecond =
        static_cast<double>(side_[0].channel->stats().datagramsSent - before) / kSilence;
    // Keep-alives alone are ten a second.
    EXPECT_LT(perSecond, 30) << "datagrams a second";
    // Resends are counted per message, not per datagram: more than a whole window of them had to
    // fit in fewer than 30 * 4.5 = 135 datagrams.
    EXPECT_GT(side_[0].channel->stats().retransmissions, window);

    // Once the peer is back, everything arrives.
    Run(2.0);
    EXPECT_EQ(side_[1].received.size(), 20 + window);
    EXPECT_TRUE(side_[0].channel->IsOpen());
}

TEST_F(ChannelPair, RefusesOversizedMessagesAndHoldsBackBeyondTheWindow) {
    ChannelOptions options;
    options.maxMessageSize = 16;
    options.maxQueued = 40;
    options.window = 32;
    Open({}, options);
    const std::string big(17, 'x');
    EXPECT_EQ(side_[0].channel->Send(Bytes(big), now_), ReliableChannel::SendResult::TooLarge);
    const std::string exact(16, 'x');
    EXPECT_EQ(side_[0].channel->Send(Bytes(exact), now_), ReliableChannel::SendResult::Queued);
    // With the 16-byte message this makes 72, exactly the 32 in flight plus the 40 queued. No Run
    // comes in between, so nothing is acknowledged and the next Send finds the queue full. The
    // refused 17-byte message took no place.
    for (int i = 0; i < 71; ++i) {
        EXPECT_EQ(side_[0].channel->Send(Bytes("a"), now_), ReliableChannel::SendResult::Queued);
    }
    EXPECT_EQ(side_[0].channel->InFlight(), 32u);
    EXPECT_EQ(side_[0].channel->Queued(), 40u);
    EXPECT_EQ(side_[0].channel->Send(Bytes("a"), now_), ReliableChannel::SendResult::QueueFull);
    Run(0.5);
    EXPECT_EQ(side_[1].received.size(), 72u);
    EXPECT_EQ(side_[0].channel->InFlight() + side_[0].channel->Queued(), 0u);
}

TEST_F(ChannelPair, KeepAlivesHoldAnIdleChannelOpenAndSilenceTimesItOut) {
    ChannelOptions options;
    options.timeoutSeconds = 2.0;
    Open({}, options);
    Run(10.0);
    EXPECT_TRUE(side_[0].channel->IsOpen());
    EXPECT_TRUE(side_[1].channel->IsOpen());
    EXPECT_TRUE(side_[0].channel->HeardFromPeer());
    const auto sentBefore = side_[0].channel->stats().datagramsSent;
    Run(1.0);
    // About ten keep-alives a second when there is nothing else to send.
    EXPECT_NEAR(static_cast<double>(side_[0].channel->stats().datagramsSent - sentBefore), 10, 2);

    // 1.9 s of silence stays under the 2 s timeout, and the further 0.2 s takes it to 2.1 s, past
    // the limit.
    Run(1.9, true, false);  // B falls silent
    EXPECT_TRUE(side_[0].channel->IsOpen());
    Run(0.2, true, false);
    EXPECT_EQ(side_[0].channel->state(), ReliableChannel::State::TimedOut);
    EXPECT_EQ(side_[0].channel->Send(Bytes("late"), now_), ReliableChannel::SendResult::NotOpen);
}

TEST_F(ChannelPair, CloseTellsThePeerAndDropsWhatIsUnsent) {
    Open({0.0, 0, 0, 0.01, 0.01, 0, 1});  // 10 ms on the way, so the message is still unsent
    ASSERT_EQ(side_[0].channel->Send(Bytes("never"), now_), ReliableChannel::SendResult::Queued);
    // Closes before the message can arrive, so it reaches a channel that is already closed and is
    // not delivered. The side that calls Close ends as Closed, the side that is told ends as
    // PeerClosed and gives up what it had in flight.
    side_[1].channel->Close();
    Run(0.1);
    EXPECT_EQ(side_[0].channel->state(), ReliableChannel::State::PeerClosed);
    EXPECT_EQ(side_[1].channel->state(), ReliableChannel::State::Closed);
    EXPECT_TRUE(side_[1].received.empty());
    EXPECT_EQ(side_[0].channel->InFlight(), 0u);
}

TEST_F(ChannelPair, IgnoresGarbageOversizedMessagesAndSequencesOutsideTheWindow) {
    Open({});
    const std::vector<std::uint8_t> garbage = {0xFF, 0x00, 0x13};
    // Handed straight to the channel, past shim and wire, so the bytes arrive exactly as written.
    side_[1].channel->OnDatagram(garbage, now_);
    // A forged data packet far ahead of the window must not be buffered or delivered.
    ChannelFrame forged;
    forged.kind = FrameKind::Data;
    forged.sequence = 1000;
    const std::uint8_t payload[] = {1};
    forged.payload = payload;
    std::vector<std::uint8_t> bytes;
    forged.EncodeTo(bytes);
    side_[1].channel->OnDatagram(bytes, now_);
    // And one over the message size cap.
    const std::vector<std::uint8_t> big(side_[1].channel->options().maxMessageSize + 1, 'x');
    // Back to sequence 0, so that the size, not the distance from the window, is the reason to
    // refuse this one.
    forged.sequence = 0;
    forged.payload = big;
    forged.EncodeTo(bytes);
    side_[1].channel->OnDatagram(bytes, now_);
    // One count for each of the three packets: the garbage, the far sequence and the oversized
    // payload.
    EXPECT_EQ(side_[1].channel->stats().malformedDropped, 3u);
    ASSERT_EQ(side_[0].channel->Send(Bytes("real"), now_), ReliableChannel::SendResult::Queued);
    Run(0.1);
    // Exactly one message, so none of the refused packets was delivered late or took the place of
    // the real one.
    ASSERT_EQ(side_[1].received.size(), 1u);
    EXPECT_EQ(side_[1].received[0], "real");
}

}  // namespace
}  // namespace tetrad::transport
