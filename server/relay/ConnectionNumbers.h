#pragma once
// A host's connection numbers: its clients are 1..65535 in the order they bind (0 is the host
// itself). A long-lived host whose clients come and go wraps round, so the next number passes over
// the ones still held: two live clients must never share one, or the relay would mix their data.
#include <cstdint>
#include <optional>

namespace tetrad::relay {

// The first number from `next` on (wrapping round past 65535 to 1) that `held` does not hold, and
// `next` moved past it; nothing when every number is held. `held` is any map or set keyed by
// number.
template <class Held>
std::optional<std::uint16_t> TakeConnectionNumber(const Held& held, std::uint16_t& next) {
    constexpr int kNumbers = 65535;
    for (int tried = 0; tried < kNumbers; ++tried) {
        if (next == 0) {
            next = 1;
        }
        const std::uint16_t candidate = next++;
        if (held.count(candidate) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace tetrad::relay
