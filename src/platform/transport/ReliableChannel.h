#pragma once
// A reliable, ordered message channel over an unreliable datagram link. It is a plain state
// machine without sockets, threads or clock of its own: the owner passes the time (seconds on any
// monotonic scale) into every call, feeds it the datagrams that arrive and calls Tick often enough
// (NextWakeup says when it must be called next).
//
// Each message travels in one datagram with a 16-bit wrapping sequence number; every datagram
// carries the newest sequence received, a 32-bit bitfield of the 32 before it and the first
// sequence not yet received. Unacknowledged messages are sent again after a retransmission timeout
// of the measured round trip plus four deviations, doubled for every resend of the same message
// (up to `maxRetransmitSeconds`) until the peer acknowledges anything again; resends that fall
// due together share datagrams, and a tick stops resending once it has sent
// `maxResendDatagramsPerTick`, so a silent peer costs a few datagrams a second. At most `window`
// sequence numbers from the oldest unacknowledged message are in flight; later messages wait in a
// queue. Duplicates are dropped and messages are delivered in the order sent. With nothing else to
// send, a keep-alive goes out every `keepAliveSeconds`; when nothing has arrived for
// `timeoutSeconds`, the peer counts as gone.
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
    // Sequence numbers in flight, 1..256. Every receiver, the last release's too, keeps 256
    // out-of-order messages, so peers with different windows play together unchanged on the
    // wire. 256 is the faster through the relay (relay_bench).
    std::size_t window = 256;

    std::size_t maxQueued = 65536;  // messages waiting behind the window
    double minRetransmitSeconds = 0.02;
    double maxRetransmitSeconds = 1.0;
    double initialRetransmitSeconds = 0.1;  // before the first round trip is measured
    std::size_t maxResendDatagramsPerTick = 8;
    double ackDelaySeconds = 0.001;  // an ack with nothing to ride on waits at most this long
    // Largest datagram the link takes; 0: one packet header plus the largest message.
    std::size_t maxDatagramSize = 0;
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

    // With `flush` false the message only joins the queue, so that several sent together can
    // share a datagram; Flush (or the next Tick or arrival) sends them.
    SendResult Send(std::span<const std::uint8_t> message, double now, bool flush = true);
    // The same, keeping the caller's buffer instead of a copy.
    SendResult Send(std::vector<std::uint8_t>&& message, double now, bool flush = true);
    void Flush(double now);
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
        int resends = 0;
    };
    struct Buffered {
        bool present = false;
        std::vector<std::uint8_t> payload;
    };

    void FillFromQueue(double now);
    void Transmit(Outgoing& message, double now);
    void TransmitNew(std::size_t first, double now);
    void Deliver(std::uint16_t sequence, std::span<const std::uint8_t> payload, double now);
    void SendControl(FrameKind kind, double now);
    void StampAck(ChannelFrame& frame) const;
    void SendFrame(ChannelFrame& frame, double now);
    void OnAck(const ChannelFrame& frame, double now);
    void OnData(std::uint16_t sequence, std::span<const std::uint8_t> payload, double now);
    void RecordReceived(std::uint16_t sequence);
    void MeasureRoundTrip(double sample);
    double RetransmitTimeout() const;
    // When `message` is due again: the timeout `rto` doubled for each time it has been resent.
    double ResendDue(const Outgoing& message, double rto) const;
    void Resend(double now);
    void SendRun(std::size_t first, std::size_t end, double now);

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
    double resendHold_ = 0;  // the per-tick cap was reached: no resends before this
    std::vector<std::size_t> due_;

    // Receiving side.
    bool haveReceived_ = false;
    std::uint16_t newestReceived_ = 0;
    std::uint32_t receivedBits_ = 0;
    std::uint16_t nextDeliver_ = 0;

  public:
    // Also the most a peer may have in flight: indexed by sequence % 256, and 256 divides 2^16,
    // so the slots stay put across the wrap.
    static constexpr std::size_t kReorderSlots = 256;

  private:
    std::vector<Buffered> reorder_;
    // An ack goes out at once after this many messages in at least so many datagrams: one a
    // datagram when bursts are packed would double what the relay forwards.
    static constexpr int kAckEvery = 16;
    static constexpr int kAckEveryDatagrams = 2;
    bool AckNow() const {
        return unackedData_ >= kAckEvery && unackedDatagrams_ >= kAckEveryDatagrams;
    }
    bool ackDue_ = false;
    double ackDueSince_ = 0;
    int unackedData_ = 0;
    int unackedDatagrams_ = 0;
    bool heardFromPeer_ = false;
    double lastReceived_;

    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> batch_;
    std::vector<std::span<const std::uint8_t>> split_;
    ChannelStats stats_;
};

}  // namespace tetrad::transport
