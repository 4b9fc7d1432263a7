#pragma once
// A reliable, ordered message channel over an unreliable datagram link. It is a plain state
// machine without sockets, threads or clock of its own: the owner passes the time (seconds on any
// monotonic scale) into every call, feeds it the datagrams that arrive and calls Tick often enough
// (NextWakeup says when it must be called next).
//
// Each message travels in one datagram with a 16-bit wrapping sequence number; every datagram
// carries the newest sequence received and a 32-bit bitfield of the 32 before it. Unacknowledged
// messages are sent again after a retransmission timeout derived from the measured round trip. At
// most `window` (≤ 32) messages are in flight, so the bitfield always covers every one of them;
// later messages wait in a queue. Duplicates are dropped and messages are delivered in the order
// sent. With nothing else to send, a keep-alive goes out every `keepAliveSeconds`; when nothing has
// arrived for `timeoutSeconds`, the peer counts as gone.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

#include "platform/transport/ChannelFrame.h"
#include "platform/transport/DatagramLink.h"

namespace tetrad::transport {

struct ChannelOptions {
    double keepAliveSeconds = 0.1;
    double timeoutSeconds = 5.0;
    std::size_t maxMessageSize = 1024;
    std::size_t window = 32;        // messages in flight, 1..32
    std::size_t maxQueued = 65536;  // messages waiting behind the window
    double minRetransmitSeconds = 0.02;
    double maxRetransmitSeconds = 1.0;
};

struct ChannelStats {
    std::uint64_t datagramsSent = 0;
    std::uint64_t retransmissions = 0;
    std::uint64_t duplicatesDropped = 0;
    std::uint64_t malformedDropped = 0;
};

class ReliableChannel {
  public:
    enum class State { Open, TimedOut, PeerClosed, Closed };
    enum class SendResult { Queued, TooLarge, QueueFull, NotOpen };

    using MessageHandler = std::function<void(std::span<const std::uint8_t>)>;

    // `onMessage` receives every message once, in order, from inside OnDatagram.
    ReliableChannel(DatagramLink& link, ChannelOptions options, MessageHandler onMessage,
                    double now);

    SendResult Send(std::span<const std::uint8_t> message, double now);
    void OnDatagram(std::span<const std::uint8_t> datagram, double now);
    // Retransmits, sends due acknowledgements and keep-alives, and notices a silent peer.
    void Tick(double now);
    // The latest time at which Tick must run next.
    double NextWakeup() const;
    // Sends the acknowledgement state at once, so a new peer hears from us without waiting.
    void SendKeepAlive(double now);
    // Tells the peer that this end is gone and drops everything not yet delivered to it.
    void Close();

    State state() const { return state_; }
    bool IsOpen() const { return state_ == State::Open; }
    // True once the peer has shown that it is there (any valid datagram arrived).
    bool HeardFromPeer() const { return heardFromPeer_; }
    std::size_t InFlight() const { return inFlight_.size(); }
    std::size_t Queued() const { return queue_.size(); }
    double SmoothedRoundTrip() const { return srtt_; }
    const ChannelStats& stats() const { return stats_; }
    const ChannelOptions& options() const { return options_; }

  private:
    struct Outgoing {
        std::uint16_t sequence;
        std::vector<std::uint8_t> payload;
        double firstSent;
        double lastSent;
        bool retransmitted;
    };
    struct Buffered {
        bool present = false;
        std::vector<std::uint8_t> payload;
    };

    void FillFromQueue(double now);
    void Transmit(Outgoing& message, double now);
    void SendControl(FrameKind kind, double now);
    void StampAck(ChannelFrame& frame) const;
    void OnAck(std::uint16_t ack, std::uint32_t bits, double now);
    void OnData(std::uint16_t sequence, std::span<const std::uint8_t> payload);
    void RecordReceived(std::uint16_t sequence);
    void MeasureRoundTrip(double sample);
    double RetransmitTimeout() const;

    DatagramLink& link_;
    ChannelOptions options_;
    MessageHandler onMessage_;
    State state_ = State::Open;

    // Sending side.
    std::uint16_t nextSequence_ = 0;
    std::deque<Outgoing> inFlight_;  // oldest first
    std::deque<std::vector<std::uint8_t>> queue_;
    double lastSent_;
    double srtt_ = 0;
    double rttVar_ = 0;
    bool haveRtt_ = false;

    // Receiving side.
    bool haveReceived_ = false;
    std::uint16_t newestReceived_ = 0;
    std::uint32_t receivedBits_ = 0;
    std::uint16_t nextDeliver_ = 0;
    // Indexed by sequence % 32; 32 divides 2^16, so the slots stay put across the wrap.
    static constexpr std::size_t kReorderSlots = 32;
    std::vector<Buffered> reorder_;
    bool ackDue_ = false;
    bool heardFromPeer_ = false;
    double lastReceived_;

    std::vector<std::uint8_t> scratch_;
    ChannelStats stats_;
};

}  // namespace tetrad::transport
