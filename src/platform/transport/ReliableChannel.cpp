#include "platform/transport/ReliableChannel.h"

#include <algorithm>
#include <cmath>

namespace tetrad::transport {

ReliableChannel::ReliableChannel(DatagramLink& link, ChannelOptions options,
                                 MessageHandler onMessage, double now)
    : link_(link),
      options_(options),
      onMessage_(std::move(onMessage)),
      lastSent_(now),
      lastReceived_(now) {
    options_.window = std::clamp<std::size_t>(options_.window, 1, 32);
    reorder_.resize(kReorderSlots);
}

ReliableChannel::SendResult ReliableChannel::Send(std::span<const std::uint8_t> message,
                                                  double now) {
    if (state_ != State::Open) {
        return SendResult::NotOpen;
    }
    if (message.size() > options_.maxMessageSize) {
        return SendResult::TooLarge;
    }
    if (queue_.size() >= options_.maxQueued) {
        return SendResult::QueueFull;
    }
    queue_.emplace_back(message.begin(), message.end());
    FillFromQueue(now);
    return SendResult::Queued;
}

void ReliableChannel::FillFromQueue(double now) {
    // The window is a range of sequence numbers from the oldest unacknowledged one, not a count:
    // a message whose acks were all lost must stay within the reach of the peer's ack bitfield.
    const auto windowOpen = [this] {
        return inFlight_.empty() || SequenceDistance(nextSequence_, inFlight_.front().sequence) <
                                        static_cast<int>(options_.window);
    };
    while (!queue_.empty() && windowOpen()) {
        inFlight_.push_back(Outgoing{nextSequence_++, std::move(queue_.front()), now, now, false});
        queue_.pop_front();
        Transmit(inFlight_.back(), now);
    }
}

void ReliableChannel::StampAck(ChannelFrame& frame) const {
    frame.hasAck = haveReceived_;
    frame.ack = newestReceived_;
    frame.ackBits = receivedBits_;
}

void ReliableChannel::Transmit(Outgoing& message, double now) {
    ChannelFrame frame;
    frame.kind = FrameKind::Data;
    frame.sequence = message.sequence;
    frame.payload = message.payload;
    StampAck(frame);
    frame.EncodeTo(scratch_);
    message.lastSent = now;
    lastSent_ = now;
    ackDue_ = false;
    ++stats_.datagramsSent;
    link_.SendDatagram(scratch_);
}

void ReliableChannel::SendControl(FrameKind kind, double now) {
    ChannelFrame frame;
    frame.kind = kind;
    StampAck(frame);
    frame.EncodeTo(scratch_);
    lastSent_ = now;
    ackDue_ = false;
    ++stats_.datagramsSent;
    link_.SendDatagram(scratch_);
}

void ReliableChannel::OnDatagram(std::span<const std::uint8_t> datagram, double now) {
    if (state_ != State::Open) {
        return;
    }
    const auto frame = ChannelFrame::Decode(datagram);
    if (!frame) {
        ++stats_.malformedDropped;
        return;
    }
    heardFromPeer_ = true;
    lastReceived_ = now;
    if (frame->hasAck) {
        OnAck(frame->ack, frame->ackBits, now);
    }
    switch (frame->kind) {
        case FrameKind::Data:
            OnData(frame->sequence, frame->payload);
            break;
        case FrameKind::Close:
            state_ = State::PeerClosed;
            inFlight_.clear();
            queue_.clear();
            return;
        case FrameKind::Control:
            break;
    }
    FillFromQueue(now);
}

void ReliableChannel::OnAck(std::uint16_t ack, std::uint32_t bits, double now) {
    auto acked = [&](std::uint16_t sequence) {
        const int back = SequenceDistance(ack, sequence);
        if (back == 0) {
            return true;
        }
        return back > 0 && back <= 32 && ((bits >> (back - 1)) & 1U) != 0;
    };
    const auto end = std::remove_if(inFlight_.begin(), inFlight_.end(), [&](const Outgoing& m) {
        if (!acked(m.sequence)) {
            return false;
        }
        if (!m.retransmitted) {
            MeasureRoundTrip(now - m.firstSent);
        }
        return true;
    });
    inFlight_.erase(end, inFlight_.end());
}

void ReliableChannel::RecordReceived(std::uint16_t sequence) {
    if (!haveReceived_) {
        haveReceived_ = true;
        newestReceived_ = sequence;
        receivedBits_ = 0;
        return;
    }
    const int ahead = SequenceDistance(sequence, newestReceived_);
    if (ahead > 0) {
        // Shift the old newest into the bitfield.
        receivedBits_ = ahead >= 33 ? 0 : ((receivedBits_ << 1 | 1U) << (ahead - 1));
        newestReceived_ = sequence;
    } else if (ahead < 0 && ahead >= -32) {
        receivedBits_ |= 1U << (-ahead - 1);
    }
}

void ReliableChannel::OnData(std::uint16_t sequence, std::span<const std::uint8_t> payload) {
    if (payload.size() > options_.maxMessageSize) {
        ++stats_.malformedDropped;  // the cap holds for what arrives, too
        return;
    }
    ackDue_ = true;
    const int ahead = SequenceDistance(sequence, nextDeliver_);
    if (ahead < 0) {
        // Delivered already: the peer missed our ack, which goes out again.
        ++stats_.duplicatesDropped;
        return;
    }
    if (ahead >= static_cast<int>(options_.window)) {
        // Beyond what a well-behaved peer may have in flight.
        ++stats_.malformedDropped;
        return;
    }
    Buffered& slot = reorder_[sequence % kReorderSlots];
    if (slot.present) {
        ++stats_.duplicatesDropped;
        return;
    }
    RecordReceived(sequence);
    slot.present = true;
    slot.payload.assign(payload.begin(), payload.end());
    while (state_ == State::Open) {
        Buffered& next = reorder_[nextDeliver_ % kReorderSlots];
        if (!next.present) {
            break;
        }
        next.present = false;
        std::vector<std::uint8_t> message = std::move(next.payload);
        next.payload.clear();
        ++nextDeliver_;
        onMessage_(message);
    }
}

void ReliableChannel::MeasureRoundTrip(double sample) {
    sample = std::max(sample, 0.0);
    if (!haveRtt_) {
        srtt_ = sample;
        rttVar_ = sample / 2;
        haveRtt_ = true;
        return;
    }
    rttVar_ = 0.75 * rttVar_ + 0.25 * std::abs(srtt_ - sample);
    srtt_ = 0.875 * srtt_ + 0.125 * sample;
}

double ReliableChannel::RetransmitTimeout() const {
    const double rto = haveRtt_ ? srtt_ + 4 * rttVar_ : 0.1;
    return std::clamp(rto, options_.minRetransmitSeconds, options_.maxRetransmitSeconds);
}

void ReliableChannel::Tick(double now) {
    if (state_ != State::Open) {
        return;
    }
    if (now - lastReceived_ > options_.timeoutSeconds) {
        state_ = State::TimedOut;
        inFlight_.clear();
        queue_.clear();
        return;
    }
    const double rto = RetransmitTimeout();
    for (Outgoing& message : inFlight_) {
        if (now - message.lastSent >= rto) {
            message.retransmitted = true;
            ++stats_.retransmissions;
            Transmit(message, now);
        }
    }
    if (ackDue_ || now - lastSent_ >= options_.keepAliveSeconds) {
        SendControl(FrameKind::Control, now);
    }
}

double ReliableChannel::NextWakeup() const {
    if (state_ != State::Open) {
        return lastSent_ + 3600;
    }
    if (ackDue_) {
        return lastSent_;
    }
    double next =
        std::min(lastSent_ + options_.keepAliveSeconds, lastReceived_ + options_.timeoutSeconds);
    const double rto = RetransmitTimeout();
    for (const Outgoing& message : inFlight_) {
        next = std::min(next, message.lastSent + rto);
    }
    return next;
}

void ReliableChannel::SendKeepAlive(double now) {
    if (state_ == State::Open) {
        SendControl(FrameKind::Control, now);
    }
}

void ReliableChannel::Close() {
    if (state_ == State::Open) {
        SendControl(FrameKind::Close, lastSent_);
    }
    state_ = State::Closed;
    inFlight_.clear();
    queue_.clear();
}

}  // namespace tetrad::transport
