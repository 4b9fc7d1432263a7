/*
 * Draws from one seeded generator whether a datagram is lost or doubled, then how long each copy
 * waits. A copy goes straight to the next link or into a heap ordered by due time and send order.
 * Held copies leave through Advance, which moves a clock that cannot run backwards, so the caller
 * has to keep calling it.
 */
#include "platform/transport/FaultShim.h"

#include <algorithm>

namespace tetrad::transport {
namespace {

// The standard heap functions keep the greatest element in front; with "later" as the ordering,
// that is the earliest due. Equal times fall back to send order.
bool Later(const auto& a, const auto& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
}

}  // namespace

FaultShim::FaultShim(DatagramLink& next, FaultOptions options)
    : next_(next), options_(options), random_(options.seed) {}

void FaultShim::SendDatagram(std::span<const std::uint8_t> datagram) {
    if (unit_(random_) < options_.lossRate) {
        ++stats_.dropped;
        return;
    }
    const int copies = unit_(random_) < options_.duplicateRate ? 2 : 1;
    if (copies == 2) {
        ++stats_.duplicated;
    }
    for (int i = 0; i < copies; ++i) {
        double delay = options_.minDelaySeconds;
        if (options_.maxDelaySeconds > options_.minDelaySeconds) {
            delay += unit_(random_) * (options_.maxDelaySeconds - options_.minDelaySeconds);
        }
        if (unit_(random_) < options_.reorderRate) {
            ++stats_.reordered;
            delay += options_.reorderDelaySeconds;
        }
        Schedule(datagram, delay);
    }
}

void FaultShim::Schedule(std::span<const std::uint8_t> datagram, double delay) {
    // Nothing held and nothing to wait for: straight through, keeping the order.
    if (delay <= 0 && held_.empty()) {
        ++stats_.passed;
        next_.SendDatagram(datagram);
        return;
    }
    held_.push_back(Pending{now_ + delay, order_++, {datagram.begin(), datagram.end()}});
    std::push_heap(held_.begin(), held_.end(),
                   [](const Pending& a, const Pending& b) { return Later(a, b); });
    // A copy without delay still queues behind held ones; it is due at once, so this releases it
    // after those due no later.
    if (delay <= 0) {
        Advance(now_);
    }
}

void FaultShim::Advance(double now) {
    now_ = std::max(now_, now);
    const auto later = [](const Pending& a, const Pending& b) { return Later(a, b); };
    while (!held_.empty() && held_.front().due <= now_) {
        std::pop_heap(held_.begin(), held_.end(), later);
        Pending due = std::move(held_.back());
        held_.pop_back();
        ++stats_.passed;
        next_.SendDatagram(due.bytes);
    }
}

double FaultShim::NextRelease() const {
    return held_.empty() ? 1e300 : held_.front().due;
}

}  // namespace tetrad::transport
