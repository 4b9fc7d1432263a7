/*
 * Moves messages from a queue into a window of numbered, unacknowledged ones and on to the link,
 * and puts arriving ones back in order for the handler. Send and Flush fill the window; OnDatagram
 * applies the peer's acknowledgements, takes in the data and then refills the window; Tick handles
 * resends, late acks and the timeout. Outgoing frames pass through SendFrame, which stamps the
 * receive state on them and so settles a pending ack. Once the state has left Open it never
 * returns there.
 */
#include "platform/transport/ReliableChannel.h"

#include "platform/transport/BigEndian.h"

#include <algorithm>
#include <cmath>

namespace tetrad::transport {

// Both times start at `now`, so a peer that never answers times out `timeoutSeconds` after
// creation and not on the first tick.
ReliableChannel::ReliableChannel(DatagramLink& link, ChannelOptions options,
                                 MessageHandler onMessage, double now)
    : link_(link),
      options_(options),
      onMessage_(std::move(onMessage)),
      lastSent_(now),
      lastReceived_(now) {
    // A wider window would send numbers that the receiver's reorder buffer cannot hold, and OnData
    // drops those.
    options_.window = std::clamp<std::size_t>(options_.window, 1, kReorderSlots);
    reorder_.resize(kReorderSlots);
    // At this size the largest message fits only as a plain Data frame, since a batch entry costs
    // two bytes more.
    if (options_.maxDatagramSize == 0) {
        options_.maxDatagramSize = ChannelFrame::kHeaderSize + options_.maxMessageSize;
    }
}

ReliableChannel::SendResult ReliableChannel::Send(std::span<const std::uint8_t> message, double now,
                                                  bool flush) {
    return Send(std::vector<std::uint8_t>(message.begin(), message.end()), now, flush);
}

ReliableChannel::SendResult ReliableChannel::Send(std::vector<std::uint8_t>&& message, double now,
                                                  bool flush) {
    if (state_ != State::Open) {
        return SendResult::NotOpen;
    }
    if (message.size() > options_.maxMessageSize) {
        return SendResult::TooLarge;
    }
    if (queue_.size() >= options_.maxQueued) {
        return SendResult::QueueFull;
    }
    // The buffer is moved from only here, so a refused message stays intact with a caller who
    // passed it as an rvalue.
    queue_.push_back(std::move(message));
    if (flush) {
        FillFromQueue(now);
    }
    return SendResult::Queued;
}

void ReliableChannel::Flush(double now) {
    if (state_ == State::Open) {
        FillFromQueue(now);
    }
}

void ReliableChannel::FillFromQueue(double now) {
    // The window is a range of sequence numbers from the oldest unacknowledged one, not a count:
    // a message whose acks were all lost must stay within the reach of the peer's ack bitfield.
    const auto windowOpen = [this] {
        // With a window of 256 and 10 the oldest unacknowledged, numbers up to 265 may go out,
        // even if 11 to 264 are acknowledged already.
        return inFlight_.empty() || SequenceDistance(nextSequence_, inFlight_.front().sequence) <
                                        static_cast<int>(options_.window);
    };
    const std::size_t first = inFlight_.size();
    while (!queue_.empty() && windowOpen()) {
        inFlight_.push_back(Outgoing{nextSequence_++, std::move(queue_.front()), now, now, false});
        queue_.pop_front();
    }
    // If the window admitted nothing, the range is empty and no datagram goes out.
    TransmitNew(first, now);
}

void ReliableChannel::TransmitNew(std::size_t first, double now) {
    SendRun(first, inFlight_.size(), now);
}

// Sends inFlight_[first, end), messages of consecutive sequence numbers, in as few datagrams as
// they fit.
void ReliableChannel::SendRun(std::size_t first, std::size_t end, double now) {
    std::size_t i = first;
    while (i < end) {
        std::size_t size = ChannelFrame::kHeaderSize;
        std::size_t last = i;
        // An entry costs its payload plus a two-byte length: three 100-byte messages need the
        // header plus 306 bytes.
        while (last < end &&
               size + 2 + inFlight_[last].payload.size() <= options_.maxDatagramSize) {
            size += 2 + inFlight_[last].payload.size();
            ++last;
        }
        // A single message goes as plain Data. That includes last == i, where not even one fits as
        // a batch entry: it is sent all the same, so the loop always advances.
        if (last - i < 2) {
            Transmit(inFlight_[i], now);
            ++i;
            continue;
        }
        batch_.clear();
        for (std::size_t k = i; k < last; ++k) {
            const auto& payload = inFlight_[k].payload;
            PutU16(batch_, static_cast<std::uint16_t>(payload.size()));
            batch_.insert(batch_.end(), payload.begin(), payload.end());
            inFlight_[k].lastSent = now;
        }
        ChannelFrame frame;
        frame.kind = FrameKind::Batch;
        // Only the first number travels and the receiver counts up from it, so a gap inside the
        // run would misnumber the messages after it.
        frame.sequence = inFlight_[i].sequence;
        frame.payload = batch_;
        SendFrame(frame, now);
        i = last;
    }
}

void ReliableChannel::StampAck(ChannelFrame& frame) const {
    // False until a first message is recorded, which keeps the initial zeros from acknowledging
    // the peer's message 0.
    frame.hasAck = haveReceived_;
    frame.ack = newestReceived_;
    frame.ackBits = receivedBits_;
    frame.next = nextDeliver_;
}

// Every datagram carries our acknowledgement state, so whatever goes out settles a due ack.
void ReliableChannel::SendFrame(ChannelFrame& frame, double now) {
    StampAck(frame);
    frame.EncodeTo(scratch_);
    lastSent_ = now;
    ackDue_ = false;
    unackedData_ = 0;
    unackedDatagrams_ = 0;
    ++stats_.datagramsSent;
    link_.SendDatagram(scratch_);
}

void ReliableChannel::Transmit(Outgoing& message, double now) {
    ChannelFrame frame;
    frame.kind = FrameKind::Data;
    frame.sequence = message.sequence;
    frame.payload = message.payload;
    message.lastSent = now;
    SendFrame(frame, now);
}

// These frames take no sequence number and are not kept in inFlight_, so a lost one is not resent.
void ReliableChannel::SendControl(FrameKind kind, double now) {
    ChannelFrame frame;
    frame.kind = kind;
    SendFrame(frame, now);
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
    // Acks come before the data, so a reply sent from the handler finds the window already moved
    // on.
    if (frame->hasAck) {
        OnAck(*frame, now);
    }
    // A batch counts as one datagram: after a single batch of 20 messages AckNow is still false,
    // and the ack waits for its delay or a second datagram.
    if (frame->kind == FrameKind::Data || frame->kind == FrameKind::Batch) {
        ++unackedDatagrams_;
    }
    switch (frame->kind) {
        case FrameKind::Data:
            OnData(frame->sequence, frame->payload, now);
            break;
        case FrameKind::Batch:
            if (!SplitBatch(frame->payload, split_)) {
                ++stats_.malformedDropped;
                break;
            }
            // The handler may close the channel in the middle of a batch, which ends delivery. The
            // cast below wraps the number: in a batch starting at 65535 the second message is 0.
            for (std::size_t k = 0; k < split_.size() && state_ == State::Open; ++k) {
                OnData(static_cast<std::uint16_t>(frame->sequence + k), split_[k], now);
            }
            break;
        case FrameKind::Close:
            state_ = State::PeerClosed;
            inFlight_.clear();
            queue_.clear();
            return;
        case FrameKind::Control:
            break;
    }
    // Uses the room the acks made. If the handler closed the channel, the queue is empty and
    // nothing is sent.
    FillFromQueue(now);
}

void ReliableChannel::OnAck(const ChannelFrame& frame, double now) {
    const std::uint16_t ack = frame.ack;
    const std::uint32_t bits = frame.ackBits;
    auto acked = [&](std::uint16_t sequence) {
        if (SequenceDistance(frame.next, sequence) > 0) {
            return true;  // before the first one the peer still misses
        }
        // With ack 40 and next 38, everything up to 37 is acknowledged by `next`, 40 by `ack`, and
        // 39 by bit 0; bit 1 stands for 38, still missing.
        const int back = SequenceDistance(ack, sequence);
        if (back == 0) {
            return true;
        }
        return back > 0 && back <= 32 && ((bits >> (back - 1)) & 1U) != 0;
    };
    // The removal keeps the order, so front() stays the oldest message, from which the window is
    // measured.
    const auto end = std::remove_if(inFlight_.begin(), inFlight_.end(), [&](const Outgoing& m) {
        if (!acked(m.sequence)) {
            return false;
        }
        // An ack for a resent message may answer either copy, so its time says nothing reliable
        // about the round trip.
        if (!m.retransmitted) {
            MeasureRoundTrip(now - m.firstSent);
        }
        return true;
    });
    // An ack that removes nothing leaves the backoff and the hold as they are.
    if (end != inFlight_.end()) {
        // The peer is there again: what it still misses goes out at the measured pace.
        for (auto m = inFlight_.begin(); m != end; ++m) {
            // `retransmitted` stays set: only the backoff starts afresh, and the message still
            // gives no round-trip sample.
            m->resends = 0;
        }
        resendHold_ = 0;
    }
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
    // Say 10 is the newest with 9 marked (bits 0b1) and 13 arrives, 3 ahead: 0b11 shifted by 2
    // gives 0b1100, which marks 10 and 9 and leaves 12 and 11 clear. From 33 ahead the old bits
    // are all out of reach, and the shift would be too wide for 32 bits.
    if (ahead > 0) {
        // Shift the old newest into the bitfield.
        receivedBits_ = ahead >= 33 ? 0 : ((receivedBits_ << 1 | 1U) << (ahead - 1));
        newestReceived_ = sequence;
    } else if (ahead < 0 && ahead >= -32) {
        // One behind the newest is bit 0. A message over 32 behind gets no bit; the peer learns of
        // it from `next` once the gap before it closes.
        receivedBits_ |= 1U << (-ahead - 1);
    }
}

void ReliableChannel::OnData(std::uint16_t sequence, std::span<const std::uint8_t> payload,
                             double now) {
    if (payload.size() > options_.maxMessageSize) {
        ++stats_.malformedDropped;  // the cap holds for what arrives, too
        return;
    }
    // The delay runs from the first unacknowledged arrival; later ones do not push it back.
    if (!ackDue_) {
        ackDue_ = true;
        ackDueSince_ = now;
    }
    ++unackedData_;
    const int ahead = SequenceDistance(sequence, nextDeliver_);
    if (ahead < 0) {
        // Delivered already: the peer missed our ack, which goes out again.
        ++stats_.duplicatesDropped;
        return;
    }
    if (ahead >= static_cast<int>(kReorderSlots)) {
        // Beyond what a well-behaved peer may have in flight.
        ++stats_.malformedDropped;
        return;
    }
    // `ahead` is 0 to 255 here, so different waiting messages never share a slot, and a full slot
    // means the same message again.
    Buffered& slot = reorder_[sequence % kReorderSlots];
    if (slot.present) {
        ++stats_.duplicatesDropped;
        return;
    }
    // Comes after the checks: acknowledging a message refused above would make the peer discard it
    // undelivered.
    RecordReceived(sequence);
    if (ahead == 0) {
        // In order, the usual case: delivered from the datagram, with no copy kept.
        ++nextDeliver_;
        onMessage_(payload);
    } else {
        slot.present = true;
        slot.payload.assign(payload.begin(), payload.end());
    }
    // If 5 was missing while 6 and 7 waited, the arrival of 5 delivers all three. After an
    // out-of-order arrival the next slot is empty and the loop ends at once.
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
    // The deviation is taken from the old average, so it must be updated first. With an average of
    // 0.100, a deviation of 0.050 and a sample of 0.140, they become 0.105 and 0.0475, a timeout
    // of 0.295.
    rttVar_ = 0.75 * rttVar_ + 0.25 * std::abs(srtt_ - sample);
    srtt_ = 0.875 * srtt_ + 0.125 * sample;
}

double ReliableChannel::RetransmitTimeout() const {
    const double rto = haveRtt_ ? srtt_ + 4 * rttVar_ : options_.initialRetransmitSeconds;
    return std::clamp(rto, options_.minRetransmitSeconds, options_.maxRetransmitSeconds);
}

// With an rto of 0.1 and the default cap, the waits are 0.1, 0.2, 0.4, 0.8 and then 1.0 seconds.
// The exponent stops at 16 to keep the shift within 32 bits.
double ReliableChannel::ResendDue(const Outgoing& message, double rto) const {
    // A power of two: the product is exact, and cheaper than ldexp over a full window.
    const double backedOff = rto * static_cast<double>(1U << std::min(message.resends, 16));
    return message.lastSent + std::min(backedOff, options_.maxRetransmitSeconds);
}

// Resends every message that is due, runs of consecutive ones together, at most so many
// datagrams a tick; the rest wait a little.
void ReliableChannel::Resend(double now) {
    if (now < resendHold_) {
        return;
    }
    due_.clear();
    const double rto = RetransmitTimeout();
    for (std::size_t i = 0; i < inFlight_.size(); ++i) {
        if (now >= ResendDue(inFlight_[i], rto)) {
            due_.push_back(i);
        }
    }
    const std::uint64_t before = stats_.datagramsSent;
    std::size_t k = 0;
    while (k < due_.size()) {
        if (stats_.datagramsSent - before >= options_.maxResendDatagramsPerTick) {
            // The messages left over are still due; without the hold NextWakeup would ask for
            // another tick at once.
            resendHold_ = now + options_.minRetransmitSeconds;
            return;
        }
        std::size_t run = k + 1;
        // Neighbours in inFlight_ need not have consecutive numbers: with 9 acknowledged, 7, 8 and
        // 10 stand side by side and go out as 7 to 8 and then 10.
        while (run < due_.size() && due_[run] == due_[run - 1] + 1 &&
               inFlight_[due_[run]].sequence ==
                   static_cast<std::uint16_t>(inFlight_[due_[run - 1]].sequence + 1)) {
            ++run;
        }
        for (std::size_t m = k; m < run; ++m) {
            Outgoing& message = inFlight_[due_[m]];
            message.retransmitted = true;
            ++message.resends;
            ++stats_.retransmissions;
        }
        SendRun(due_[k], due_[run - 1] + 1, now);
        k = run;
    }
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
    Resend(now);
    // Acks wait a little for more data to cover or a reply to ride on.
    const bool ackNow = ackDue_ && (now - ackDueSince_ >= options_.ackDelaySeconds || AckNow());
    // Checked after Resend, because a resent datagram already carries the ack and restarts the
    // keep-alive interval.
    if (ackNow || now - lastSent_ >= options_.keepAliveSeconds) {
        SendControl(FrameKind::Control, now);
    }
}

double ReliableChannel::NextWakeup() const {
    if (state_ != State::Open) {
        return lastSent_ + 3600;
    }
    if (ackDue_) {
        // ackDueSince_ is already past, which asks for a tick right away.
        return AckNow() ? ackDueSince_ : ackDueSince_ + options_.ackDelaySeconds;
    }
    double next =
        std::min(lastSent_ + options_.keepAliveSeconds, lastReceived_ + options_.timeoutSeconds);
    const double rto = RetransmitTimeout();
    for (const Outgoing& message : inFlight_) {
        // Waking before the hold ends would be useless, as Resend returns at once until then.
        next = std::min(next, std::max(ResendDue(message, rto), resendHold_));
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
        // No time is passed in, so the last send time stands in and lastSent_ keeps its value. A
        // second Close sends nothing.
        SendControl(FrameKind::Close, lastSent_);
    }
    state_ = State::Closed;
    inFlight_.clear();
    queue_.clear();
}

}  // namespace tetrad::transport
