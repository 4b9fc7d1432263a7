#pragma once
// A datagram link that loses, duplicates, delays and reorders what passes through it, from a seeded
// generator so that a failing run can be repeated. Tests put it between a channel and its real
// link.
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "platform/transport/DatagramLink.h"

namespace tetrad::transport {

struct FaultOptions {
    double lossRate = 0;       // share of datagrams dropped
    double duplicateRate = 0;  // share sent twice
    double reorderRate = 0;    // share held back by reorderDelaySeconds so later ones overtake
    double minDelaySeconds = 0;
    double maxDelaySeconds = 0;
    double reorderDelaySeconds = 0.01;
    std::uint64_t seed = 1;

    bool Any() const {
        return lossRate > 0 || duplicateRate > 0 || reorderRate > 0 || maxDelaySeconds > 0;
    }
};

struct FaultStats {
    std::uint64_t passed = 0;
    std::uint64_t dropped = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t reordered = 0;
};

class FaultShim : public DatagramLink {
  public:
    FaultShim(DatagramLink& next, FaultOptions options);

    // Datagrams sent now are scheduled from the time last given to Advance.
    void SendDatagram(std::span<const std::uint8_t> datagram) override;
    // Releases every datagram due by `now`, in the order of their release times.
    void Advance(double now);
    // When the next held datagram is due; a very large time when none is held.
    double NextRelease() const;
    std::size_t Held() const { return held_.size(); }
    const FaultStats& stats() const { return stats_; }

  private:
    struct Pending {
        double due;
        std::uint64_t order;
        std::vector<std::uint8_t> bytes;
    };
    void Schedule(std::span<const std::uint8_t> datagram, double delay);

    DatagramLink& next_;
    FaultOptions options_;
    std::mt19937_64 random_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    double now_ = 0;
    std::uint64_t order_ = 0;
    std::vector<Pending> held_;  // a small heap by (due, order)
    FaultStats stats_;
};

}  // namespace tetrad::transport
